#!/usr/bin/env bash
# Prints why each test of the last ctest run in a build folder was skipped: ctest lists skipped
# tests but shows the output of failed ones only.
# usage: scripts/skip-reasons.sh BUILD_DIR
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '/^\[ RUN      \] / { test = $4 }
     /: Skipped$/ { getline reason; if (reason ~ /^\[/) reason = "(no reason given)"
                    print "Skipped " test ": " reason }' "$log"
