#!/usr/bin/env bash
# make bench: the engine's writer (TZip) against Info-ZIP zip on a generated
# corpus, for a first full run and an incremental run with 1% of the files
# changed. Prints time, archive size and peak memory of each side by side.
#
# usage: bench/run.sh BUILD_DIR        (BENCH_MIB sets the corpus size, default 520)
set -euo pipefail

BUILD=${1:-build}
HERE=$(cd "$(dirname "$0")" && pwd)
TOOL=$(cd "$BUILD" && pwd)/bench/quorvel_zipbench
MIB=${BENCH_MIB:-520}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/qvbench.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

[ -x "$TOOL" ] || { echo "missing $TOOL: build first" >&2; exit 1; }

echo "Generating a corpus of $MIB MiB in $WORK ..."
python3 "$HERE/make_corpus.py" "$WORK/src" "$MIB" >/dev/null
FILES=$(find "$WORK/src" -type f | wc -l)
echo "  $FILES files, $(du -sm "$WORK/src" | cut -f1) MiB"

# measure NAME ARCHIVE COMMAND... -> one line of the table
measure() {
  local name=$1 archive=$2
  shift 2
  local out
  out=$( { python3 "$HERE/measure.py" "$@" ; } 2>&1 >/dev/null | tail -1)
  local secs=${out% *} kib=${out#* }
  local size
  size=$(stat -c %s "$archive")
  printf "%-28s %9s s %14s bytes %9s MiB\n" "$name" "$secs" "$size" "$((kib / 1024))"
  echo "$secs $size" > "$WORK/last"
}

ratio() {  # ratio A B -> A/B with two decimals
  python3 -c "print(f'{float($1)/float($2):.3f}')"
}

cd "$WORK/src"
echo
printf "%-28s %11s %20s %13s\n" "run (deflate level 6)" "time" "size" "peak memory"
measure "zip -r -6 (full)" "$WORK/info.zip" zip -q -r -6 "$WORK/info.zip" .
read -r zt zs < "$WORK/last"
measure "TZip dtDeflateN (full)" "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal
read -r ot os < "$WORK/last"

CHANGED=$(python3 "$HERE/make_corpus.py" --touch "$WORK/src" 1)
echo "-- $CHANGED files changed --"
measure "zip -r -u -6 (incremental)" "$WORK/info.zip" zip -q -r -u -6 "$WORK/info.zip" .
read -r zit zis < "$WORK/last"
measure "TZip swAdd (incremental)" "$WORK/ours.zip" "$TOOL" "$WORK/ours.zip" "$WORK/src" normal
read -r oit ois < "$WORK/last"

echo
echo "TZip / zip: full time $(ratio "$ot" "$zt"), full size $(ratio "$os" "$zs"),"\
     "incremental time $(ratio "$oit" "$zit"), incremental size $(ratio "$ois" "$zis")"
echo "Checking both archives with unzip -t ..."
unzip -tq "$WORK/ours.zip" && unzip -tq "$WORK/info.zip"
