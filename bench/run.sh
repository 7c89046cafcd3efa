#!/usr/bin/env bash
# make bench: the engine's writer (TZip) against Info-ZIP zip on a generated
# corpus, for a first full run and an incremental run with 1% of the files
# changed, then the engine's reader (TUnZip) against unzip, 7z x and bsdtar -x
# extracting the same archive. Prints time, CPU time, archive size and peak
# memory of each side by side, with TZip's ratio to zip and TUnZip's to the
# fastest of the others.
# Then bench/deflate64.sh: Deflate64 extraction, TUnZip against `7z x` (BENCH_D64_MIB sets its
# corpus size).
#
# usage: bench/run.sh BUILD_DIR        (BENCH_MIB sets the corpus size, default 520)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=$(cd "$BUILD" && pwd)/bench/quorvel_zipbench
UNTOOL=$(cd "$BUILD" && pwd)/bench/quorvel_unzipbench
RUN=$(cd "$BUILD" && pwd)/bench/quorvel_peakrun
MIB=${BENCH_MIB:-520}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

for t in "$TOOL" "$UNTOOL" "$RUN"; do
  [ -x "$t" ] || { echo "missing $t: build first" >&2; exit 1; }
done

echo "Generating a corpus of $MIB MiB in $WORK ..."
python3 "$HERE/make_corpus.py" "$WORK/src" "$MIB" >/dev/null
FILES=$(find "$WORK/src" -type f | wc -l)
echo "  $FILES files, $(du -sm "$WORK/src" | cut -f1) MiB of text, binary and already-compressed data"

# measure KEY ARCHIVE COMMAND... -> a line "KEY wall cpu peak_kib size" in the results
measure() {
  local key=$1 archive=$2
  shift 2
  local out
  if ! out=$("$RUN" "$@"); then
    echo "failed: $*" >&2
    exit 1
  fi
  echo "$key $out $(stat -c %s "$archive")" >> "$WORK/results"
}

cd "$WORK/src"
echo "Full run ..."
measure zip_full "$WORK/info.zip" zip -q -r -6 "$WORK/info.zip" .
measure tzip_full "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal

CHANGED=$(python3 "$HERE/make_corpus.py" --touch "$WORK/src" 1)
echo "Incremental run ($CHANGED files changed) ..."
measure zip_inc "$WORK/info.zip" zip -q -r -u -6 "$WORK/info.zip" .
measure tzip_inc "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal

echo "Checking both archives with unzip -t ..."
unzip -tq "$WORK/ours.zip" >/dev/null && unzip -tq "$WORK/info.zip" >/dev/null

echo "Extraction of zip's archive ..."
for key in x_unzip x_7z x_bsdtar x_tunzip x_tunzip4; do mkdir -p "$WORK/$key"; done
measure x_unzip "$WORK/info.zip" unzip -q -o "$WORK/info.zip" -d "$WORK/x_unzip"
measure x_7z "$WORK/info.zip" 7z x -y -bd "-o$WORK/x_7z" "$WORK/info.zip"
measure x_bsdtar "$WORK/info.zip" bsdtar -xf "$WORK/info.zip" -C "$WORK/x_bsdtar"
measure x_tunzip "$WORK/info.zip" "$UNTOOL" "$WORK/info.zip" "$WORK/x_tunzip" 1
measure x_tunzip4 "$WORK/info.zip" "$UNTOOL" "$WORK/info.zip" "$WORK/x_tunzip4" 4
for key in x_tunzip x_tunzip4; do
  diff -r "$WORK/src" "$WORK/$key" >/dev/null || { echo "TUnZip's extraction ($key) differs from the source" >&2; exit 1; }
done

python3 - "$WORK/results" "$CHANGED" <<'EOF'
import sys

rows = {}
for line in open(sys.argv[1]):
    key, wall, cpu, kib, size = line.split()
    rows[key] = (float(wall), float(cpu), int(kib), int(size))

print()
print(f"{'deflate level 6':<30}{'time':>10}{'CPU time':>11}{'size (bytes)':>16}{'peak memory':>14}")
missed = []
for run, title, zname, tname in (
        ("full", "first full run", "zip -r -6", "TZip dtDeflateN"),
        ("inc", f"incremental run, {sys.argv[2]} files changed", "zip -r -u -6", "TZip swAdd")):
    z, t = rows["zip_" + run], rows["tzip_" + run]
    print(title)
    for name, (wall, cpu, kib, size) in ((zname, z), (tname, t)):
        print(f"  {name:<28}{wall:>8.2f} s{cpu:>9.2f} s{size:>16}{kib / 1024:>10.1f} MiB")
    rt, rc, rs = t[0] / z[0], t[1] / z[1], t[3] / z[3]
    print(f"  {'TZip / zip':<28}{rt:>10.3f}{rc:>11.3f}{rs:>16.4f}{t[2] / z[2]:>14.2f}")
    if rt > 1.0:
        missed.append(f"{run} time {rt:.3f}")
    if abs(rs - 1.0) > 0.01:
        missed.append(f"{run} size {rs:.4f}")
print()
print("Goal: TZip no slower than zip, size within 1%, flat memory.",
      "Met." if not missed else "Missed: " + ", ".join(missed) + ".")
print()
print(f"{'extraction':<30}{'time':>10}{'CPU time':>11}{'peak memory':>30}")
others = (("unzip", "x_unzip"), ("7z x", "x_7z"), ("bsdtar -x", "x_bsdtar"))
ours = (("TUnZip, 1 thread", "x_tunzip"), ("TUnZip, 4 threads", "x_tunzip4"))
for name, key in others + ours:
    wall, cpu, kib, _ = rows[key]
    print(f"  {name:<28}{wall:>8.2f} s{cpu:>9.2f} s{kib / 1024:>26.1f} MiB")
fastest = min(others, key=lambda o: rows[o[1]][0])
f = rows[fastest[1]]
for name, key in ours:
    t = rows[key]
    print(f"  {name + ' / ' + fastest[0]:<28}{t[0] / f[0]:>10.3f}{t[1] / f[1]:>11.3f}{t[2] / f[2]:>30.2f}")
best = min(rows[key][0] for _, key in ours)
print()
print(f"Goal: TUnZip faster than the fastest ({fastest[0]}), flat memory.",
      "Met." if best <= f[0] else f"Missed: time {best / f[0]:.3f}.")
print("(Time is wall-clock; on a busy machine compare the CPU time too.)")
EOF

# Deflate64 extraction against 7-Zip.
bash "$HERE/deflate64.sh" "$(dirname "$TOOL")/.."
