#!/usr/bin/env bash
# run.sh build OUTDIR | run.sh node SCRIPT ARGS...: run one wasm test step,
# or report it skipped (status 77) with the reason where a tool is missing.
set -euo pipefail
step=$1
shift
if ! command -v node >/dev/null; then
  echo "skipped: node is not installed (Debian package nodejs)"
  exit 77
fi
case $step in
build)
  if ! command -v emcc >/dev/null || ! command -v emcmake >/dev/null; then
    echo "skipped: emcc is not installed (Debian package emscripten)"
    exit 77
  fi
  exec "$(dirname "$0")/../../tools/build-wasm" "$1"
  ;;
node)
  exec node "$@"
  ;;
*)
  echo "run.sh: unknown step $step" >&2
  exit 2
  ;;
esac
