#!/usr/bin/env bash
# make bench: the engine's writer (TZip) against Info-ZIP zip on a generated
# corpus, for a first full run and an incremental run with 1% of the files
# changed. Prints time, CPU time, archive size and peak memory of each side by
# side, with TZip's ratio to zip. Then bench/deflate64.sh: Deflate64 extraction, TUnZip against
# `7z x` (BENCH_D64_MIB sets its corpus size).
#
# usage: bench/run.sh BUILD_DIR        (BENCH_MIB sets the corpus size, default 520)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=$(cd "$BUILD" && pwd)/bench/quorvel_zipbench
RUN=$(cd "$BUILD" && pwd)/bench/quorvel_peakrun
MIB=${BENCH_MIB:-520}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

for t in "$TOOL" "$RUN"; do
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
print("(Time is wall-clock; on a busy machine compare the CPU time too.)")
EOF

# Deflate64 extraction against 7-Zip.
bash "$HERE/deflate64.sh" "$(dirname "$TOOL")/.."
