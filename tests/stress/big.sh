#!/usr/bin/env bash
# The stress cases at sizes too large for CI, to run by hand:
#
#   bash tests/stress/big.sh [TERNC] [CASE...]
#
# TERNC defaults to build/ternc; CASE defaults to all of them. Sizes: 10,000,000
# statements, 1,000,000 operators per chain, nesting right up to the 1,000,000
# level limit (blocks, if, while and parentheses), 50 MB names and numbers,
# 10 MB operator files, and a program of 600,000 lines through pipes.
# Expect minutes and several GB of memory; a sanitized build needs far more.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ternc=${1:-$here/../../build/ternc}
shift || true
[[ -x $ternc ]] || { echo "big.sh: no compiler at $ternc (build it first)" >&2; exit 2; }
(($# > 0)) || set -- all
exec python3 "$here/stress.py" --big --ternc "$ternc" "$@"
