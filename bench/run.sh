#!/usr/bin/env bash
# make bench: the engine's writer (TZip) against Info-ZIP zip and 7-Zip (`7z a -tzip -mx=5 -mmt`) on a
# generated corpus, for a first full run, an incremental run with 1% of the files changed, and a
# single large file (BENCH_BIG_MIB, default 1024 MiB); then the engine's reader (TUnZip) against
# unzip, 7z x and bsdtar -x extracting zip's archive, and against unzip on an archive of 1,000,000
# small entries (BENCH_MANY sets the count). Prints time, CPU time, archive size and peak
# memory of each tool side by side (peak memory: the largest resident size of the tool's process,
# as /usr/bin/time -v reports it, measured by quorvel_peakrun), and checks the goals.
# Then bench/deflate64.sh: Deflate64 extraction, TUnZip against `7z x` (BENCH_D64_MIB sets its
# corpus size). Last bench/aes.sh: many small files enciphered with AES-256, TZip and TUnZip against
# 7-Zip (BENCH_AES_FILES sets the count).
#
# usage: bench/run.sh BUILD_DIR        (BENCH_MIB sets the corpus size, default 520)
set -euo pipefail

. "$(dirname "$0")/tools.sh" "${1:-build}" qvbench
TOOL=$ZIPTOOL
MIB=${BENCH_MIB:-520}
BIG_MIB=${BENCH_BIG_MIB:-1024}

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

SEVENZ=(7z a -tzip -mx=5 -mmt -bd -bso0)
cd "$WORK/src"
echo "Full run ..."
measure zip_full "$WORK/info.zip" zip -q -r -6 "$WORK/info.zip" .
measure 7z_full "$WORK/7z.zip" "${SEVENZ[@]}" "$WORK/7z.zip" .
measure tzip_full "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal
measure tzip1_full "$WORK/ours1.zip" "$TOOL" "$WORK/ours1.zip" "$WORK/src" normal 1

CHANGED=$(python3 "$HERE/make_corpus.py" --touch "$WORK/src" 1)
echo "Incremental run ($CHANGED files changed) ..."
measure zip_inc "$WORK/info.zip" zip -q -r -u -6 "$WORK/info.zip" .
measure 7z_inc "$WORK/7z.zip" 7z u -tzip -mx=5 -mmt -bd -bso0 "$WORK/7z.zip" .
measure tzip_inc "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal
measure tzip1_inc "$WORK/ours1.zip" "$TOOL" "$WORK/ours1.zip" "$WORK/src" normal 1

echo "Checking the archives with unzip -t ..."
for a in ours ours1 info 7z; do unzip -tq "$WORK/$a.zip" >/dev/null; done

echo "One file of $BIG_MIB MiB ..."
mkdir -p "$WORK/big"
python3 "$HERE/make_corpus.py" --big "$WORK/big/large.bin" "$BIG_MIB"
cd "$WORK/big"
measure zip_big "$WORK/big-info.zip" zip -q -6 "$WORK/big-info.zip" large.bin
measure 7z_big "$WORK/big-7z.zip" "${SEVENZ[@]}" "$WORK/big-7z.zip" large.bin
measure tzip_big "$WORK/big-ours.zip" "$TOOL" "$WORK/big-ours.zip" "$WORK/big" normal
measure tzip1_big "$WORK/big-ours1.zip" "$TOOL" "$WORK/big-ours1.zip" "$WORK/big" normal 1
for a in big-ours big-ours1; do unzip -tq "$WORK/$a.zip" >/dev/null; done
rm -f "$WORK"/big-*.zip "$WORK/big/large.bin"
cd "$WORK/src"

# measure_best KEY COMMAND... -> the fastest of three extractions into the empty folder $WORK/KEY
measure_best() {
  local key=$1 best="" out
  shift
  for _ in 1 2 3; do
    rm -rf "${WORK:?}/$key" && mkdir -p "$WORK/$key"
    if ! out=$("$RUN" "$@"); then
      echo "failed: $*" >&2
      exit 1
    fi
    if [ -z "$best" ] || awk -v a="${out%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$out; fi
  done
  echo "$key $best $(stat -c %s "$WORK/info.zip")" >> "$WORK/results"
}

echo "Extraction of zip's archive (the fastest of three runs each) ..."
measure_best x_unzip unzip -q -o "$WORK/info.zip" -d "$WORK/x_unzip"
measure_best x_7z 7z x -y -bd "-o$WORK/x_7z" "$WORK/info.zip"
measure_best x_bsdtar bsdtar -xf "$WORK/info.zip" -C "$WORK/x_bsdtar"
measure_best x_tunzip "$UNTOOL" "$WORK/info.zip" "$WORK/x_tunzip" 1
measure_best x_tunzipn "$UNTOOL" "$WORK/info.zip" "$WORK/x_tunzipn"
for key in x_tunzip x_tunzipn; do
  diff -r "$WORK/src" "$WORK/$key" >/dev/null || { echo "TUnZip's extraction ($key) differs from the source" >&2; exit 1; }
done

# Many small entries (BENCH_MANY, default 1,000,000): an archive written straight away, extracted
# once by unzip and once by TUnZip into empty folders.
MANY=${BENCH_MANY:-1000000}
echo "Extraction of $MANY small entries ..."
python3 "$HERE/make_many.py" "$WORK/many.zip" "$MANY"
for key in x_many_unzip x_many_tunzip; do
  rm -rf "${WORK:?}/$key" && mkdir -p "$WORK/$key"
done
measure x_many_unzip "$WORK/many.zip" unzip -q -o "$WORK/many.zip" -d "$WORK/x_many_unzip"
measure x_many_tunzip "$WORK/many.zip" "$UNTOOL" "$WORK/many.zip" "$WORK/x_many_tunzip"
diff -r "$WORK/x_many_unzip" "$WORK/x_many_tunzip" >/dev/null || { echo "TUnZip's extraction of the many entries differs from unzip's" >&2; exit 1; }
rm -rf "${WORK:?}/x_many_unzip" "${WORK:?}/x_many_tunzip" "$WORK/many.zip"

python3 - "$WORK/results" "$CHANGED" "$MANY" <<'EOF'
import sys

rows = {}
for line in open(sys.argv[1]):
    key, wall, cpu, kib, size = line.split()
    rows[key] = (float(wall), float(cpu), int(kib), int(size))

print()
print(f"{'deflate':<34}{'time':>10}{'CPU time':>11}{'size (bytes)':>16}{'peak memory':>14}")
missed = []
tools = (("zip", "zip -6"), ("7z", "7z -tzip -mx=5 -mmt"), ("tzip", "TZip, every core"),
         ("tzip1", "TZip, 1 thread"))
for run, title in (("full", "first full run"), ("inc", f"incremental run, {sys.argv[2]} files changed"),
                   ("big", "one large file")):
    print(title)
    for key, name in tools:
        wall, cpu, kib, size = rows[f"{key}_{run}"]
        print(f"  {name:<32}{wall:>8.2f} s{cpu:>9.2f} s{size:>16}{kib / 1024:>10.1f} MiB")
    z, s7, t = rows["zip_" + run], rows["7z_" + run], rows["tzip_" + run]
    for name, other in (("TZip / zip", z), ("TZip / 7z", s7)):
        print(f"  {name:<32}{t[0] / other[0]:>10.3f}{t[1] / other[1]:>11.3f}{t[3] / other[3]:>16.4f}"
              f"{t[2] / other[2]:>14.2f}")
    if t[2] >= 256 * 1024:
        missed.append(f"{run} peak memory {t[2] / 1024:.0f} MiB")
full_7z = rows["tzip_full"][0] / rows["7z_full"][0]
full_size = rows["tzip_full"][3] / rows["zip_full"][3]
big_zip = rows["zip_big"][0] / rows["tzip_big"][0]
big_size = rows["tzip_big"][3] / rows["zip_big"][3]
if full_7z > 1 / 1.5:
    missed.append(f"full run {1 / full_7z:.2f} times as fast as 7z")
if full_size > 1.0:
    missed.append(f"full run size {full_size:.4f} of zip's")
if big_zip < 4.0:
    missed.append(f"large file {big_zip:.2f} times as fast as zip")
if abs(big_size - 1.0) > 0.01:
    missed.append(f"large file size {big_size:.4f} of zip's")
print()
print("Goals: full run at least 1.5 times as fast as 7z at a size no larger than zip's; one large file",
      "at least 4 times as fast as zip at a size within 1% of zip's; peak memory below 256 MiB.")
print("Met." if not missed else "Missed: " + "; ".join(missed) + ".")
print()
print(f"{'extraction':<30}{'time':>10}{'CPU time':>11}{'peak memory':>30}")
others = (("unzip", "x_unzip"), ("7z x", "x_7z"), ("bsdtar -x", "x_bsdtar"))
ours = (("TUnZip, 1 thread", "x_tunzip"), ("TUnZip, default", "x_tunzipn"))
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
print("(Time is wall-clock, the fastest of three runs; on a busy machine compare the CPU time too.)")

print()
print(f"{'extraction of ' + sys.argv[3] + ' small entries':<40}{'time':>10}{'CPU time':>11}{'peak memory':>20}")
for name, key in (("unzip", "x_many_unzip"), ("TUnZip, default", "x_many_tunzip")):
    wall, cpu, kib, _ = rows[key]
    print(f"  {name:<38}{wall:>8.2f} s{cpu:>9.2f} s{kib / 1024:>16.1f} MiB")
u, t = rows["x_many_unzip"], rows["x_many_tunzip"]
missed = []
if t[0] > u[0]:
    missed.append(f"time {t[0] / u[0]:.3f} of unzip's")
if t[2] >= 64 * 1024:
    missed.append(f"peak memory {t[2] / 1024:.1f} MiB")
print("Goal: as fast as unzip or faster, peak memory under 64 MiB.",
      "Met." if not missed else "Missed: " + "; ".join(missed) + ".")
EOF

# Deflate64 extraction against 7-Zip.
bash "$HERE/deflate64.sh" "$(dirname "$TOOL")/.."

# AES-256 over many small files against 7-Zip.
bash "$HERE/aes.sh" "$(dirname "$TOOL")/.."
