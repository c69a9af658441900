#!/usr/bin/env bash
# Builds the playground into OUTDIR for the page tests, or skips (77) with
# the reason where a tool it needs is not installed.
set -euo pipefail
out=$1
for tool in emcc node npm; do
    if ! command -v "$tool" >/dev/null; then
        echo "SKIP: $tool is not installed (Debian: tools/install-deps --web)"
        exit 77
    fi
done
repo=$(cd "$(dirname "$0")/../.." && pwd)
exec "$repo/tools/build-web" "$out"
