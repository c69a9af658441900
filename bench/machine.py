#!/usr/bin/env python3
"""The DOS machine's speed (run by hand from the repository root):

    python3 bench/machine.py [--repeats N] [--build DIR]

It builds ternc, the translator, tern-machine and tern-run in Release into
build-bench-machine/ (or uses the tools in --build DIR as they are).

1. tern-run on the machine against tern-run --dosbox on every example with its
   sample input (the first case of each in tests/e2e/examples.cases), each
   timed as a whole command (compile, translate, assemble, run), interleaved,
   medians of wall, user and system time; and the run alone: tern-machine on
   the built program against one DOSBox session running it.
2. tern-machine against the Unicorn emulator (bench/unicorn_dos.py, with
   python3-unicorn: tools/install-deps --bench) on the same programs, a
   countdown from 30000 and a loop of about 50 million instructions,
   interleaved: instructions per second without and with the step history
   (the machine's whole process; Unicorn's time inside its emulator only).

The figures in Chromium and node come from bench/machine-web.mjs."""

import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(REPO, "tools"))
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


COUNTDOWN = "n = 30000\nwhile n > 0 { n = n - 1 }\nwrite n\n"


def timed(command, data):
    """(wall, user, system) seconds of COMMAND and its result."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    r = subprocess.run(command, input=data, capture_output=True)
    wall = time.perf_counter() - started
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (wall, after.ru_utime - before.ru_utime, after.ru_stime - before.ru_stime), r


def medians(samples):
    return tuple(statistics.median(s[k] for s in samples) for k in range(3))


def unicorn_python():
    """A Python that has the unicorn module (Debian's python3-unicorn is for
    /usr/bin/python3), or None."""
    for python in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([python, "-c", "import unicorn"], capture_output=True).returncode == 0:
            return python
    return None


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
                        "tern-machine", "tern-run"], check=True, stdout=subprocess.DEVNULL)
    ternc = os.path.join(args.build, "ternc")
    translator = os.path.join(args.build, "tern-masm2nasm")
    machine = os.path.join(args.build, "tern-machine")
    tern_run = os.path.join(args.build, "tern-run")
    env = dict(os.environ, TERNC=ternc)

    # One sample input per example: the first case of each in examples.cases.
    samples = {}
    for case in run_e2e.parse_cases(os.path.join(REPO, "tests", "e2e", "examples.cases")):
        if case["file"] and case["file"] not in samples:
            samples[case["file"]] = run_e2e.dos_input(case["in"])
    print("tern-run as a whole command (medians: wall, user and system seconds), and the run alone (wall)")
    print(f"{'example':<14} {'machine wall/user/sys':>23} {'dosbox wall/user/sys':>23} {'ratio':>6}   "
          f"{'run: machine':>12} {'dosbox':>7} {'ratio':>6}")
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
            t, r = timed([tern_run, source], data)
            on_machine.append(t)
            expected = r.stdout
            t, r = timed([tern_run, "--dosbox", source], data)
            in_dosbox.append(t)
            if r.stdout != expected or r.returncode != 0:
                print(f"{source}: outputs differ between the machine and DOSBox", file=sys.stderr)
                return 1
            t, _ = timed([machine, os.path.join(work, stem + ".EXE")], data)
            run_machine.append(t[0])
            started = time.perf_counter()
            dosrun.run_batch(work, [(stem, data)], 60)
            run_dosbox.append(time.perf_counter() - started)
        m, d = medians(on_machine), medians(in_dosbox)
        rm, rd = statistics.median(run_machine), statistics.median(run_dosbox)
        ratios.append(d[0] / m[0])
        run_ratios.append(rd / rm)
        print(f"{os.path.basename(source):<14} {m[0]:>7.4f} {m[1]:>7.4f} {m[2]:>7.4f} "
              f"{d[0]:>7.3f} {d[1]:>7.3f} {d[2]:>7.3f} {d[0] / m[0]:>6.1f}   "
              f"{rm:>12.4f} {rd:>7.3f} {rd / rm:>6.0f}")
    print(f"{'median ratio':<14} {'':>23} {'':>23} {statistics.median(ratios):>6.1f}   "
          f"{'':>12} {'':>7} {statistics.median(run_ratios):>6.0f}")
    shutil.rmtree(work, ignore_errors=True)

    python = unicorn_python()
    with tempfile.TemporaryDirectory(prefix="tern-bench-machine-") as work:
        print()
        print("tern-machine against Unicorn (its time inside the emulator), interleaved; medians. The machine's")
        print("wall, user and system time are its whole process; run s, M instr/s and /unicorn (speed over")
        print("Unicorn's) are of its run: the wall time less its start-up (the same process stopped after one")
        print("instruction); cpu/unicorn the same ratio of CPU times (user and system; Unicorn's process time)")
        print(f"{'program':<10} {'instructions':>12} {'run':<8} {'wall s':>7} {'user s':>7} {'sys s':>7} "
              f"{'run s':>7} {'M instr/s':>9} {'/unicorn':>8} {'cpu/unicorn':>11}")
        for name, text in (("countdown", COUNTDOWN), ("loop", LOOP)):
            source = os.path.join(work, name + ".tern")
            with open(source, "w") as f:
                f.write(text)
            asm_path = os.path.join(work, name + ".asm")
            with open(asm_path, "w") as f:
                f.write(dosrun.compile_tern(ternc, source))
            dosrun.build_exe(translator, asm_path, os.path.join(REPO, "runtime", "io.asm"), work, name)
            program = os.path.join(work, name + ".EXE")
            samples = {"plain": [], "history": [], "unicorn": [], "start-up": []}
            count = 0
            for _ in range(args.repeats):
                # The process alone: start, load the program, one instruction.
                t, _ = timed([machine, "--steps", "1", program], b"")
                samples["start-up"].append(t)
                for label, options in (("plain", []), ("history", ["--history"])):
                    t, r = timed([machine, "--steps", "0", "--count"] + options + [program], b"")
                    samples[label].append(t)
                    count = int(r.stderr.split()[0])
                    expected = r.stdout
                if python:
                    _, r = timed([python, os.path.join(REPO, "bench", "unicorn_dos.py"), program], b"")
                    seconds, cpu, out = r.stdout.decode().split(" ", 2)
                    if out.strip() != repr(expected):
                        print(f"{name}: Unicorn's output differs: {out.strip()}", file=sys.stderr)
                        return 1
                    samples["unicorn"].append((float(seconds), float(cpu), 0.0))
            unicorn = statistics.median(s[0] for s in samples["unicorn"]) if python else None
            unicorn_cpu = statistics.median(s[1] for s in samples["unicorn"]) if python else None
            start = statistics.median(s[0] for s in samples["start-up"])
            start_cpu = statistics.median(s[1] + s[2] for s in samples["start-up"])
            runs = {}
            for label in ("start-up", "plain", "history", "unicorn"):
                if not samples[label]:
                    print(f"{name:<10} {count:>12} {label:<8} (python3-unicorn is not installed)")
                    continue
                wall, user, system = medians(samples[label])
                if label == "start-up":
                    print(f"{name:<10} {1:>12} {label:<8} {wall:>7.4f} {user:>7.4f} {system:>7.4f}")
                    continue
                run = wall - start if label != "unicorn" else wall
                runs[label] = run
                cpu = statistics.median(s[1] + s[2] for s in samples[label]) - start_cpu \
                    if label != "unicorn" else unicorn_cpu
                speed = f"{unicorn / run:>8.2f} {unicorn_cpu / cpu:>11.2f}" if unicorn else f"{'-':>8} {'-':>11}"
                times = f"{wall:>7.3f} {user:>7.3f} {system:>7.3f}" if label != "unicorn" else \
                    f"{'-':>7} {'-':>7} {'-':>7}"
                print(f"{name:<10} {count:>12} {label:<8} {times} {run:>7.4f} {count / run / 1e6:>9.1f} {speed}")
            print(f"{name:<10} history costs {runs['history'] / runs['plain']:.2f}x the plain run's time "
                  f"({statistics.median(s[0] for s in samples['history']) / statistics.median(s[0] for s in samples['plain']):.2f}x "
                  f"as whole processes)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
