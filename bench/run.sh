#!/usr/bin/env bash
# Builds ternc (Release, in build-bench/) and the I/O floor, generates the
# programs into bench/out/, and prints the timing table. Options: see run.py --help.
set -euo pipefail
exec python3 "$(dirname "$0")/run.py" "$@"
