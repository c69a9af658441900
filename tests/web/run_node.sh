#!/usr/bin/env sh
# Runs a node test file, or skips (77) where node is not installed.
if ! command -v node >/dev/null 2>&1; then
    echo "SKIP: node is not installed (Debian package nodejs)"
    exit 77
fi
exec node "$@"
