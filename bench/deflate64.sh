#!/usr/bin/env bash
# make bench, Deflate64 part: one archive that 7-Zip writes with Deflate64 over a generated corpus,
# extracted by TUnZip and by `7z x`. Prints time, CPU time and peak memory side by side, with
# TUnZip's ratio to 7-Zip, and checks that both trees are the same.
#
# usage: bench/deflate64.sh BUILD_DIR        (BENCH_D64_MIB sets the corpus size, default 200)
set -euo pipefail

. "$(dirname "$0")/tools.sh" "${1:-build}" qvbench64
TOOL=$UNTOOL
MIB=${BENCH_D64_MIB:-200}

echo "Deflate64: generating a corpus of $MIB MiB and a 7-Zip Deflate64 archive of it ..."
python3 "$HERE/make_corpus.py" "$WORK/src" "$MIB" >/dev/null
(cd "$WORK/src" && 7z a -tzip -mm=Deflate64 -mx=5 "$WORK/d64.zip" . >/dev/null)
echo "  $(find "$WORK/src" -type f | wc -l) files; archive $(du -m "$WORK/d64.zip" | cut -f1) MiB"

measure() {
  local key=$1
  shift
  local out
  if ! out=$("$RUN" "$@"); then
    echo "failed: $*" >&2
    exit 1
  fi
  echo "$key $out" >> "$WORK/results"
}

echo "Extracting ..."
measure sevenzip 7z x -y -bd "-o$WORK/7z" "$WORK/d64.zip"
measure tunzip "$TOOL" "$WORK/d64.zip" "$WORK/ours"
echo "Comparing the extracted trees ..."
diff -r "$WORK/7z" "$WORK/ours" >/dev/null

python3 - "$WORK/results" <<'PY'
import sys

rows = {}
for line in open(sys.argv[1]):
    key, wall, cpu, kib = line.split()
    rows[key] = (float(wall), float(cpu), int(kib))
s, t = rows["sevenzip"], rows["tunzip"]
print()
print(f"{'Deflate64 extraction':<30}{'time':>10}{'CPU time':>11}{'peak memory':>14}")
for name, (wall, cpu, kib) in (("7z x", s), ("TUnZip", t)):
    print(f"  {name:<28}{wall:>8.2f} s{cpu:>9.2f} s{kib / 1024:>10.1f} MiB")
print(f"  {'TUnZip / 7z x':<28}{t[0] / s[0]:>10.3f}{t[1] / s[1]:>11.3f}{t[2] / s[2]:>14.2f}")
print("Goal: TUnZip no slower than 7z x, flat memory.", "Met." if t[0] <= s[0] else "Missed.")
print("(Time is wall-clock; on a busy machine compare the CPU time too.)")
PY
