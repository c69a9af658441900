#!/usr/bin/env python3
"""The DOS machine's speed (run by hand from the repository root):

    python3 bench/machine.py [--repeats N] [--build DIR]

It builds ternc, the translator and tern-machine in Release into
build-bench-machine/ (or uses the tools in --build DIR as they are).

1. tern-run on the machine against tern-run --dosbox on every example with its
   sample input (the first case of each in tests/e2e/examples.cases), each
   timed as a whole command (compile, translate, assemble, run), interleaved,
   medians; and the run alone: tern-machine on the built program against one
   DOSBox session running it.
2. Instructions per second of tern-machine on a long loop (about 60 million
   instructions), without and with the step history.

The figures in Chromium and node come from bench/machine-web.mjs."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import dosrun  # noqa: E402
import run_e2e  # noqa: E402

# About 60 million instructions: 20,000 times an inner loop of 100.
LOOP = """n = 0
while n < 20000 {
  i = 0
  while i < 100 { i = i + 1 }
  n = n + 1
}
write n
"""


def timed(command, data):
    started = time.perf_counter()
    r = subprocess.run(command, input=data, capture_output=True)
    return time.perf_counter() - started, r


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--build", help="a build folder to take the tools from, as it is")
    args = ap.parse_args()
    if args.build is None:
        args.build = os.path.join(REPO, "build-bench-machine")
        subprocess.run(["cmake", "-S", REPO, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release", "-DTERN_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "ternc", "tern-masm2nasm",
                        "tern-machine"], check=True, stdout=subprocess.DEVNULL)
    ternc = os.path.join(args.build, "ternc")
    translator = os.path.join(args.build, "tern-masm2nasm")
    machine = os.path.join(args.build, "tern-machine")
    tern_run = os.path.join(REPO, "tools", "tern-run")
    env = dict(os.environ, TERNC=ternc)

    # One sample input per example: the first case of each in examples.cases.
    samples = {}
    for case in run_e2e.parse_cases(os.path.join(REPO, "tests", "e2e", "examples.cases")):
        if case["file"] and case["file"] not in samples:
            samples[case["file"]] = run_e2e.dos_input(case["in"])
    print(f"{'':<16} {'tern-run, whole command':^30} {'the run alone':^30}")
    print(f"{'example':<16} {'machine s':>10} {'dosbox s':>10} {'ratio':>7}   "
          f"{'machine s':>10} {'dosbox s':>10} {'ratio':>7}")
    ratios, run_ratios = [], []
    work = tempfile.mkdtemp(prefix="tern-bench-runs-")
    for k, (source, data) in enumerate(sorted(samples.items())):
        stem = f"P{k:03d}"
        asm_path = os.path.join(work, stem + ".asm")
        with open(asm_path, "w") as f:
            f.write(dosrun.compile_tern(ternc, source))
        dosrun.build_exe(translator, asm_path, os.path.join(REPO, "runtime", "io.asm"), work, stem)
        on_machine, in_dosbox, run_machine, run_dosbox = [], [], [], []
        for _ in range(args.repeats):
            t, r = timed([sys.executable, tern_run, source], data)
            on_machine.append(t)
            expected = r.stdout
            t, r = timed([sys.executable, tern_run, "--dosbox", source], data)
            in_dosbox.append(t)
            if r.stdout != expected or r.returncode != 0:
                print(f"{source}: outputs differ between the machine and DOSBox", file=sys.stderr)
                return 1
            t, _ = timed([machine, os.path.join(work, stem + ".EXE")], data)
            run_machine.append(t)
            started = time.perf_counter()
            dosrun.run_batch(work, [(stem, data)], 60)
            run_dosbox.append(time.perf_counter() - started)
        m, d = statistics.median(on_machine), statistics.median(in_dosbox)
        rm, rd = statistics.median(run_machine), statistics.median(run_dosbox)
        ratios.append(d / m)
        run_ratios.append(rd / rm)
        print(f"{os.path.basename(source):<16} {m:>10.3f} {d:>10.3f} {d / m:>7.1f}   "
              f"{rm:>10.4f} {rd:>10.3f} {rd / rm:>7.0f}")
    print(f"{'median ratio':<16} {'':>10} {'':>10} {statistics.median(ratios):>7.1f}   "
          f"{'':>10} {'':>10} {statistics.median(run_ratios):>7.0f}")
    shutil.rmtree(work, ignore_errors=True)

    with tempfile.TemporaryDirectory(prefix="tern-bench-machine-") as work:
        source = os.path.join(work, "loop.tern")
        with open(source, "w") as f:
            f.write(LOOP)
        asm = dosrun.compile_tern(ternc, source)
        asm_path = os.path.join(work, "P.asm")
        with open(asm_path, "w") as f:
            f.write(asm)
        dosrun.build_exe(translator, asm_path, os.path.join(REPO, "runtime", "io.asm"), work, "P")
        program = os.path.join(work, "P.EXE")
        print()
        print(f"{'tern-machine on the loop':<32} {'instructions':>13} {'median s':>9} {'M instr/s':>10}")
        for label, options in (("plain run", []), ("with the step history", ["--history"])):
            times, count = [], 0
            for _ in range(args.repeats):
                t, r = timed([machine, "--steps", "0", "--count"] + options + [program], b"")
                times.append(t)
                count = int(r.stderr.split()[0])
            t = statistics.median(times)
            print(f"{label:<32} {count:>13} {t:>9.3f} {count / t / 1e6:>10.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
