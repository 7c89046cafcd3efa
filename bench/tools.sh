# Sourced by the bench scripts: "$1" is the build folder, "$2" the name of the work folder. Sets
# HERE (this folder), ZIPTOOL, UNTOOL and RUN (the bench tools, which must be built) and WORK (a
# folder in the temporary folder, removed at exit).
BUILD=${1:-build}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ZIPTOOL=$(cd "$BUILD" && pwd)/bench/quorvel_zipbench
UNTOOL=$(cd "$BUILD" && pwd)/bench/quorvel_unzipbench
RUN=$(cd "$BUILD" && pwd)/bench/quorvel_peakrun
for t in "$ZIPTOOL" "$UNTOOL" "$RUN"; do
  [ -x "$t" ] || { echo "missing $t: build first" >&2; exit 1; }
done
WORK=$(mktemp -d "${TMPDIR:-/tmp}/$2.XXXXXX")
trap 'rm -rf "$WORK"' EXIT
