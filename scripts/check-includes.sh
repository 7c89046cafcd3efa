#!/usr/bin/env bash
# The engine's folders are layers: a file may include headers of its own layer and of the layers
# below it, never of a layer above. The writer and the reader stand side by side and do not include
# each other. Prints each include that goes the wrong way and exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/../archive"

declare -A rank=(
  [base]=0 [fs]=1 [streams]=2 [crypto]=3 [codecs]=4 [format]=5 [detect]=6 [zipcommon]=7
  [writer]=8 [reader]=8
)

bad=0
while IFS= read -r file; do
  layer=${file%%/*}
  [ -n "${rank[$layer]:-}" ] || { echo "archive/$file: folder '$layer' is not a known layer"; bad=1; continue; }
  while IFS= read -r inc; do
    target=${inc%%/*}
    [ -n "${rank[$target]:-}" ] || continue
    if [ "${rank[$target]}" -gt "${rank[$layer]}" ] ||
       { [ "${rank[$target]}" -eq "${rank[$layer]}" ] && [ "$target" != "$layer" ]; }; then
      echo "archive/$file includes $inc: $layer may not depend on $target"
      bad=1
    fi
  done < <(sed -n 's/^#include "\([^"]*\/[^"]*\)".*/\1/p' "$file")
done < <(find . -mindepth 2 \( -name '*.h' -o -name '*.cpp' \) -printf '%P\n' | sort)
exit $bad
