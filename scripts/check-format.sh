#!/usr/bin/env bash
# Lists every C++ file of the repository that .clang-format would change, and exits 1 when there is
# one. `make format` formats them.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v clang-format >/dev/null || { echo "clang-format is not installed (scripts/install-deps.sh)"; exit 1; }
unformatted=$(git ls-files -z '*.cpp' '*.h' |
  { xargs -0 -P "$(nproc)" -n 32 clang-format --dry-run -Werror 2>&1 || true; } |
  sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' | sort -u)
if [ -n "$unformatted" ]; then
  echo "Not formatted by .clang-format (run make format):"
  echo "$unformatted" | sed 's/^/  /'
  exit 1
fi
