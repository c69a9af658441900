#!/usr/bin/env bash
# tools/build-wasm and tools/build-nasm-wasm, where a tool they need is not
# installed: they stop with a non-zero status and name the Debian packages.
# Each case runs with a PATH that holds only the basic commands and stand-ins
# for the tools that case has.
set -uo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
# check NAME SCRIPT "STAND-INS" "PACKAGES THE MESSAGE NAMES" ["PACKAGES IT MUST NOT NAME"]
check() {
  local name=$1 script=$2 present=$3 named=$4 unnamed=${5:-}
  local bin=$work/bin-$RANDOM
  mkdir -p "$bin"
  for tool in bash dirname mkdir cat grep; do
    ln -s "$(command -v "$tool")" "$bin/$tool"
  done
  for tool in $present; do
    printf '#!/bin/sh\necho "stand-in $0 run" >&2\nexit 1\n' >"$bin/$tool"
    chmod +x "$bin/$tool"
  done
  local out status
  out=$(PATH=$bin "$bin/bash" "$repo/tools/$script" "$work/out-$RANDOM" 2>&1)
  status=$?
  local problems=()
  [ $status -ne 0 ] || problems+=("exit status 0")
  for package in $named; do
    grep -qw -- "$package" <<<"$out" || problems+=("does not name $package")
  done
  for package in $unnamed; do
    ! grep -qw -- "$package" <<<"$out" || problems+=("names $package, which is there")
  done
  grep -q "stand-in" <<<"$out" && problems+=("ran a tool before checking for the others")
  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name"
  else
    failed=1
    echo "FAIL $name: ${problems[*]}"
    echo "     output: $out"
  fi
}

check "build-wasm: neither emscripten nor node" build-wasm "cmake" "emscripten nodejs"
check "build-wasm: node missing" build-wasm "emcc emcmake cmake" "nodejs" "emscripten"
check "build-wasm: emscripten missing" build-wasm "node cmake" "emscripten" "nodejs"
check "build-nasm-wasm: emscripten missing" build-nasm-wasm "apt-get dpkg-source make" "emscripten" "dpkg-dev"
check "build-nasm-wasm: dpkg-source missing" build-nasm-wasm "emcc apt-get make" "dpkg-dev" "emscripten"
exit $failed
