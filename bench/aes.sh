#!/usr/bin/env bash
# make bench, AES part: a tree of many small files (BENCH_AES_FILES, default 10,000) enciphered
# with WinZip AES-256, where every entry pays for its own key derivation. 7-Zip writes the archive
# (`7z a -tzip -mem=AES256`) and TZip writes one of the same tree; then TUnZip restores 7-Zip's
# archive against `7z x`. Prints time and CPU time of each (the fastest of BENCH_AES_RUNS runs,
# default 3), checks both archives with `7z t` and the extracted trees against the source.
#
# The tools use the processors this script may run on: `taskset -c 0,1 bench/aes.sh build` compares
# them on two cores (our tools are given as many threads as `nproc` counts).
#
# usage: bench/aes.sh BUILD_DIR
set -euo pipefail

. "$(dirname "$0")/tools.sh" "${1:-build}" qvbenchaes
FILES=${BENCH_AES_FILES:-10000}
RUNS=${BENCH_AES_RUNS:-3}
PASSWORD="bench secret 31"
CORES=$(nproc)

echo "AES-256: generating $FILES small files ..."
python3 "$HERE/make_corpus.py" --small "$WORK/src" "$FILES"
echo "  $(du -sm --apparent-size "$WORK/src" | cut -f1) MiB; $CORES processors"

# best KEY SETUP COMMAND...: the fastest of RUNS runs of COMMAND, each after `eval SETUP`, as a
# line "KEY wall cpu peak_kib" in the results
best() {
  local key=$1 setup=$2 fastest="" out
  shift 2
  for _ in $(seq "$RUNS"); do
    eval "$setup"
    if ! out=$("$RUN" "$@"); then
      echo "failed: $*" >&2
      exit 1
    fi
    if [ -z "$fastest" ] || awk -v a="${out%% *}" -v b="${fastest%% *}" 'BEGIN { exit !(a < b) }'; then
      fastest=$out
    fi
  done
  echo "$key $fastest" >> "$WORK/results"
}

cd "$WORK/src"
echo "Writing ..."
best write_7z 'rm -f "$WORK/7z.zip"' 7z a -tzip -mem=AES256 "-p$PASSWORD" -mx=5 -bd -bso0 "$WORK/7z.zip" .
best write_tzip 'rm -f "$WORK/ours.zip"' "$ZIPTOOL" "$WORK/ours.zip" "$WORK/src" normal "$CORES" "$PASSWORD"
echo "Checking both archives with 7z t ..."
for a in 7z ours; do
  7z t "-p$PASSWORD" "$WORK/$a.zip" >/dev/null || { echo "7z t refuses $a.zip" >&2; exit 1; }
done

echo "Restoring 7-Zip's archive ..."
fresh='rm -rf "${WORK:?}/x" && mkdir "$WORK/x"'
best x_7z "$fresh" 7z x -y -bd -bso0 "-p$PASSWORD" "-o$WORK/x" "$WORK/7z.zip"
best x_tunzip "$fresh" "$UNTOOL" "$WORK/7z.zip" "$WORK/x" "$CORES" "$PASSWORD"
diff -r "$WORK/src" "$WORK/x" >/dev/null || { echo "TUnZip's restore differs from the source" >&2; exit 1; }
best x_tunzip1 "$fresh" "$UNTOOL" "$WORK/7z.zip" "$WORK/x" 1 "$PASSWORD"

python3 - "$WORK/results" "$FILES" "$CORES" <<'PY'
import sys

rows = {}
for line in open(sys.argv[1]):
    key, wall, cpu, kib = line.split()
    rows[key] = (float(wall), float(cpu), int(kib))
print()
print(f"{'AES-256, ' + sys.argv[2] + ' small files, ' + sys.argv[3] + ' processors':<40}{'time':>10}"
      f"{'CPU time':>11}{'peak memory':>14}")
missed = []
for title, theirs, ours in (("writing", ("7z a -mem=AES256", "write_7z"), (("TZip", "write_tzip"),)),
                            ("restoring 7-Zip's archive", ("7z x", "x_7z"),
                             (("TUnZip", "x_tunzip"), ("TUnZip, 1 thread", "x_tunzip1")))):
    print(title)
    for name, key in (theirs,) + ours:
        wall, cpu, kib = rows[key]
        print(f"  {name:<38}{wall:>8.2f} s{cpu:>9.2f} s{kib / 1024:>10.1f} MiB")
    s = rows[theirs[1]]
    name, key = ours[0]
    t = rows[key]
    print(f"  {name + ' / ' + theirs[0]:<38}{t[0] / s[0]:>10.3f}{t[1] / s[1]:>11.3f}{t[2] / s[2]:>14.2f}")
    if t[0] > s[0] or t[1] > s[1]:
        missed.append(f"{title} {t[0] / s[0]:.3f} of the time, {t[1] / s[1]:.3f} of the CPU time")
print("Goal: TZip and TUnZip no slower than 7-Zip, in time and CPU time.",
      "Met." if not missed else "Missed: " + "; ".join(missed) + ".")
print("(Time is wall-clock, the fastest of the runs; on a busy machine compare the CPU time too.)")
PY
