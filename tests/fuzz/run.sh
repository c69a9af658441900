#!/usr/bin/env bash
# Coverage-guided fuzzing with AFL++: the whole compiler (ternc, as a
# process, the input file its argument) and the harnesses of this folder
# (in-process, persistent): the machine, its history, its listing loader
# (--lines), its line map, the cases reader with the reports, and the
# translator.
#
#   bash tests/fuzz/run.sh [SECONDS] [TARGET...]      (default 60, every target)
#
# TARGET is ternc, machine, history, lines, linemap, cases or translator.
# Each target runs for SECONDS; TERN_FUZZ_PARALLEL of them at once (default
# 2). Builds with AFL instrumentation plus AddressSanitizer and
# UndefinedBehaviorSanitizer in build-fuzz/ (override with TERN_FUZZ_BUILD),
# starts from tests/fuzz/corpus (ternc, with the token dictionary
# tern.dict) or tests/fuzz/seeds/TARGET, and exits non-zero if any target
# found a crash or a hang, or did not run at all. A fatal message with exit
# status 1 is an ordinary result; only signals (sanitizer reports abort)
# and timeouts count as findings. Each target's summary line goes to
# <build>/findings/TARGET/summary.
#
# Needs (Debian): afl++ clang libclang-rt-14-dev cmake make nasm, plus
# coreutils and awk. Findings are left in <build>/findings/TARGET/default/.
set -euo pipefail

seconds=${1:-60}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds < 1)); then
    echo "usage: $0 [SECONDS] [TARGET...]" >&2
    exit 2
fi
shift || true
all_targets=(ternc machine history lines linemap cases translator)
targets=("$@")
((${#targets[@]})) || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
    [[ " ${all_targets[*]} " == *" $t "* ]] || { echo "$0: unknown target $t (${all_targets[*]})" >&2; exit 2; }
done
parallel=${TERN_FUZZ_PARALLEL:-2}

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
echo "fuzz: building instrumented ternc and harnesses with $compiler in $build"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DTERN_SANITIZE=ON -DTERN_TESTS=OFF -DTERN_WERROR=OFF -DTERN_FUZZ=ON >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log" >&2; fail "configure failed"; }
build_targets=(ternc tern-masm2nasm)
for t in "${targets[@]}"; do
    [[ $t == ternc ]] || build_targets+=("fuzz_$t" "fuzz_${t}_replay")
done
cmake --build "$build" -j "${TERN_FUZZ_JOBS:-4}" --target "${build_targets[@]}" || fail "build failed"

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

# The seeds of the harnesses, made from the repository's examples and cases
# with the tools just built: programs as the machine loads them, their
# listings, line maps and assembly, the cases files.
seeds=$build/seeds
rm -rf "$seeds"
mkdir -p "$seeds"/{machine,history,lines,linemap,cases,translator} "$seeds/program"
export TERN_IO_ASM=$root/runtime/io.asm
export TERN_FUZZ_SEED=$seeds/program
seed_ok=1
for source in "$root"/examples/*.tern; do
    stem=$(basename "$source" .tern)
    work=$seeds/work-$stem
    mkdir -p "$work"
    if "$build/ternc" --map "$work/prog.map" "$source" >"$work/prog.asm" 2>/dev/null &&
        "$build/tern-masm2nasm" "$work/prog.asm" "$TERN_IO_ASM" >"$work/prog.nsm" 2>/dev/null &&
        nasm -f bin -o "$work/prog.exe" -l "$work/prog.lst" "$work/prog.nsm" 2>/dev/null; then
        cp "$work/prog.exe" "$seeds/machine/$stem.exe"
        { printf '\x2a'; cat "$work/prog.exe"; } >"$seeds/history/$stem.exe"
        cp "$work/prog.lst" "$seeds/lines/$stem.lst"
        cp "$work/prog.map" "$seeds/linemap/$stem.map"
        cp "$work/prog.asm" "$seeds/translator/$stem.asm"
        [[ -f $TERN_FUZZ_SEED/prog.exe ]] || cp "$work"/prog.{exe,lst,asm,map} "$TERN_FUZZ_SEED/"
    else
        seed_ok=0
    fi
done
((seed_ok)) || fail "the examples did not build into seeds (is nasm installed?)"
# Small programs of the machine's own: the divisions it guards, a printer.
printf '\xd4\x00' >"$seeds/machine/aam0.com"
printf '\xba\x00\x80\x31\xc0\xbb\xff\xff\xf7\xfb' >"$seeds/machine/idiv.com"
printf '\xb4\x02\xb2\x41\xcd\x21\xeb\xfa' >"$seeds/machine/printer.com"
cp "$root/tests/e2e/regcheck.nasm" "$seeds/translator/"
for cases in "$root"/tests/e2e/*.cases "$root"/examples/*.cases; do
    # AFL++ wants small seeds: the first cases of the larger files.
    head -c 4000 "$cases" >"$seeds/cases/$(basename "$cases")"
done

# One target for SECONDS: its findings in $findings/TARGET, its summary
# line in $findings/TARGET/summary, status 0 only when it ran and found nothing.
fuzz_one() {
    local name=$1 out=$findings/$1 status=0
    mkdir -p "$out"
    local -a command
    if [[ $name == ternc ]]; then
        # The compiler reserves a large thread stack and ASan a large shadow,
        # so no memory limit (-m none). With -W the messages' places, the
        # warnings and the checks after the parse run too.
        command=(afl-fuzz -i "$here/corpus" -o "$out" -x "$here/tern.dict" -m none -t 2000 -V "$seconds"
                 -- "$build/ternc" -W @@)
    else
        command=(afl-fuzz -i "$seeds/$name" -o "$out" -m none -t 2000 -V "$seconds" -- "$build/tests/fuzz/fuzz_$name")
    fi
    # timeout is a backstop in case afl-fuzz ignores -V.
    timeout --kill-after=30 $((seconds + 120)) "${command[@]}" >"$out/afl.log" 2>&1 || status=$?
    local stats=$out/default/fuzzer_stats
    if [[ ! -f $stats ]]; then
        echo "$name: afl-fuzz did not start (status $status); log: $out/afl.log" | tee "$out/summary"
        return 1
    fi
    if ((status != 0)); then
        echo "$name: afl-fuzz ended with status $status; log: $out/afl.log" | tee "$out/summary"
        return 1
    fi
    statOf() { awk -F' *: *' -v key="$1" '$1 == key { print $2 }' "$stats"; }
    local execs paths crashes hangs
    execs=$(statOf execs_done)
    paths=$(statOf corpus_count)
    [[ -z $paths ]] && paths=$(statOf paths_total)
    crashes=$(find "$out/default/crashes" -name 'id:*' 2>/dev/null | wc -l)
    hangs=$(find "$out/default/hangs" -name 'id:*' 2>/dev/null | wc -l)
    echo "$name: $execs runs in $seconds s, $paths inputs in the queue, $(statOf bitmap_cvg) coverage," \
        "$crashes crash(es), $hangs hang(s)" | tee "$out/summary"
    if [[ -z $execs || $execs -lt 100 ]]; then
        echo "$name: afl-fuzz ran only ${execs:-0} inputs; the setup is broken (log: $out/afl.log)"
        return 1
    fi
    local input replay=$build/tests/fuzz/fuzz_${name}_replay
    [[ $name == ternc ]] && replay="$build/ternc"
    for input in "$out"/default/crashes/id:*; do
        [[ -f $input ]] || continue
        echo "$name: crash: $input"
        # The sanitizer's report, symbolized, for the record.
        ASAN_OPTIONS=abort_on_error=1:detect_leaks=0 \
            UBSAN_OPTIONS=halt_on_error=1:abort_on_error=1:print_stacktrace=1 \
            timeout 10 "$replay" "$input" 2>&1 >/dev/null | grep -v '^error(\|missing identifier' | head -n 30 || true
    done
    for input in "$out"/default/hangs/id:*; do
        [[ -f $input ]] && echo "$name: hang: $input"
    done
    ((crashes == 0 && hangs == 0))
}

echo "fuzz: ${targets[*]}, $seconds s each, $parallel at once"
failed=()
running=()
names=()
for t in "${targets[@]}"; do
    fuzz_one "$t" &
    running+=($!)
    names+=("$t")
    if ((${#running[@]} >= parallel)); then
        wait "${running[0]}" || failed+=("${names[0]}")
        running=("${running[@]:1}")
        names=("${names[@]:1}")
    fi
done
for k in "${!running[@]}"; do
    wait "${running[$k]}" || failed+=("${names[$k]}")
done
if ((${#failed[@]})); then
    fail "findings or a broken run in: ${failed[*]}"
fi
echo "fuzz: no crashes, no hangs"
