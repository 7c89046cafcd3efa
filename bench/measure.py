#!/usr/bin/env python3
"""Runs one command and prints 'SECONDS PEAK_RSS_KIB' on the last line of stderr."""
import resource
import subprocess
import sys
import time

start = time.monotonic()
rc = subprocess.call(sys.argv[1:], stdout=subprocess.DEVNULL)
elapsed = time.monotonic() - start
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
print(f"{elapsed:.2f} {peak}", file=sys.stderr)
sys.exit(rc)
