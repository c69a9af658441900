#!/usr/bin/env bash
# Coverage-guided fuzzing of the whole compiler with AFL++.
#
#   bash tests/fuzz/run.sh [SECONDS]      (default 60)
#
# Builds ternc with AFL instrumentation plus AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (override with TERN_FUZZ_BUILD),
# fuzzes the binary as a process (the input file is passed as its argument)
# starting from tests/fuzz/corpus with the token dictionary tests/fuzz/tern.dict,
# and exits non-zero if any crash or hang was found, or if the fuzzer did not
# run at all. A fatal message with exit status 1 is an ordinary result; only
# signals (sanitizer reports abort) and timeouts count as findings.
#
# Needs (Debian): afl++ clang libclang-rt-14-dev cmake make, plus coreutils and
# awk. Findings are left in <build>/findings/default/.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: $0 [SECONDS]" >&2
    exit 2
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${TERN_FUZZ_BUILD:-$root/build-fuzz}
findings=$build/findings

fail() {
    echo "fuzz: FAILED: $*" >&2
    exit 1
}

command -v afl-fuzz >/dev/null || fail "afl-fuzz not found (install the afl++ package)"
compiler=
for candidate in afl-clang-fast++ afl-g++-fast afl-c++; do
    if command -v "$candidate" >/dev/null; then
        compiler=$candidate
        break
    fi
done
[[ -n $compiler ]] || fail "no AFL++ C++ compiler wrapper found"

# Warnings are not the fuzzer's business; the regular builds keep -Werror.
echo "fuzz: building instrumented ternc with $compiler in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERN_SANITIZE=ON -DTERN_TESTS=OFF -DTERN_WERROR=OFF >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; fail "configure failed"; }
cmake --build "$build" -j "$(nproc 2>/dev/null || echo 2)" --target ternc ||
    fail "build failed"
target=$build/ternc
[[ -x $target ]] || fail "no binary at $target"

# Sanitizer reports must end in abort() so afl-fuzz sees a signal, not the exit
# status 1 that ordinary fatal messages also use. Leak checks are off: a fatal
# message exits without freeing, by design. symbolize=0 is required by afl-fuzz.
export ASAN_OPTIONS=abort_on_error=1:symbolize=0:detect_leaks=0:allocator_may_return_null=1:handle_abort=0
export UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=0
# CI runs as root in a container: no CPU frequency control, no core pinning,
# possibly a piped core_pattern, and no one watching a terminal UI.
export AFL_NO_UI=1
export AFL_SKIP_CPUFREQ=1
export AFL_NO_AFFINITY=1
export AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES=1
export AFL_SKIP_CRASHES=0
unset AFL_NO_FORKSRV || true

rm -rf "$findings"
mkdir -p "$findings"

# The compiler reserves a large thread stack and ASan a large shadow, so no
# memory limit (-m none). Each run gets 2 s before it counts as a hang. With
# -W the messages' places, the warnings and the checks after the parse run
# too; the output is the same as without it.
# timeout is a backstop in case afl-fuzz ignores -V.
echo "fuzz: running afl-fuzz for $seconds s"
status=0
timeout --kill-after=30 $((seconds + 120)) \
    afl-fuzz -i "$here/corpus" -o "$findings" -x "$here/tern.dict" \
    -m none -t 2000 -V "$seconds" -- "$target" -W @@ >"$findings/afl.log" 2>&1 || status=$?

stats=$findings/default/fuzzer_stats
if [[ ! -f $stats ]]; then
    tail -n 40 "$findings/afl.log" >&2 || true
    fail "afl-fuzz did not start (status $status); log: $findings/afl.log"
fi
if ((status != 0)); then
    tail -n 40 "$findings/afl.log" >&2 || true
    fail "afl-fuzz ended with status $status; log: $findings/afl.log"
fi

statOf() { awk -F' *: *' -v key="$1" '$1 == key { print $2 }' "$stats"; }
execs=$(statOf execs_done)
paths=$(statOf corpus_count)
[[ -z $paths ]] && paths=$(statOf paths_total)
echo "fuzz: $execs runs, $paths inputs in the queue, $(statOf bitmap_cvg) coverage"
if [[ -z $execs || $execs -lt 100 ]]; then
    fail "afl-fuzz ran only ${execs:-0} inputs; the setup is broken (log: $findings/afl.log)"
fi

shopt -s nullglob
crashes=("$findings"/default/crashes/id:*)
hangs=("$findings"/default/hangs/id:*)
if ((${#crashes[@]} == 0 && ${#hangs[@]} == 0)); then
    echo "fuzz: no crashes, no hangs"
    exit 0
fi

for input in "${crashes[@]}"; do
    echo "fuzz: crash: $input"
    # Show the sanitizer's report, symbolized, for the record.
    ASAN_OPTIONS=abort_on_error=1:detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
        timeout 10 "$target" "$input" 2>&1 >/dev/null | grep -v '^error(\|missing identifier' | head -n 30 || true
done
for input in "${hangs[@]}"; do
    echo "fuzz: hang: $input"
done
fail "${#crashes[@]} crash(es) and ${#hangs[@]} hang(s) found"
