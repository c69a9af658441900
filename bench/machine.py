#!/usr/bin/env python3
"""The DOS machine's speed (run by hand from the repository root):

    python3 bench/machine.py [--repeats N] [--build DIR] [--debian DIR] [--against NAME=DIR] [--no-dosbox]

It builds ternc, the translator, tern-machine and tern-run in Release into
build-bench-machine/ (or uses the tools in --build DIR as they are), the
machine on libx86emu built from Debian's source without the time stamp
counter read after every instruction (the default build), and a second
tern-machine into build-bench-machine-debian/ linked with Debian's
libx86emu-dev as installed (TERN_BUILD_X86EMU=OFF; or --debian DIR, a build
folder made so).

1. tern-run on the machine against tern-run --dosbox on every example with its
   sample input (the first case of each in tests/e2e/examples.cases), each
   timed as a whole command (compile, translate, assemble, run), interleaved,
   medians of wall, user and system time; and the run alone: tern-machine on
   the built program against one DOSBox session running it (--no-dosbox
   leaves this part out).
2. tern-machine against the Unicorn emulator (bench/unicorn_dos.py, with
   python3-unicorn: tools/install-deps --bench) on the same programs, a
   countdown from 30000 and a loop of about 50 million instructions: each
   tern-machine (the two above, and any --against, e.g. main's build folder)
   without and with the step history, and Unicorn. Every round runs them all
   on one processor, the next round on the next one: on a virtual machine one
   processor can be much slower than another for a while, so the ratios are
   taken within each round and their median is shown.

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


def timed(command, data, cpu=None):
    """(wall, user, system) seconds of COMMAND and its result; on processor CPU when given."""
    pin = None if cpu is None else (lambda: os.sched_setaffinity(0, {cpu}))
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    started = time.perf_counter()
    r = subprocess.run(command, input=data, capture_output=True, preexec_fn=pin)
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


def run_against_dosbox(args, ternc, translator, machine, tern_run):
    """The first table: tern-run on the machine against tern-run --dosbox, and the runs alone."""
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
    return 0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--build", help="a build folder to take the tools from, as it is")
    ap.add_argument("--debian", help="a build folder whose tern-machine is linked with Debian's libx86emu "
                                     "as installed, as it is (none: leave it out)")
    ap.add_argument("--against", action="append", default=[], metavar="NAME=DIR",
                    help="another build folder's tern-machine, timed in the same rounds")
    ap.add_argument("--no-dosbox", action="store_true", help="only the machine against Unicorn")
    args = ap.parse_args()
    targets = ["ternc", "tern-masm2nasm", "tern-machine", "tern-run"]
    if args.build is None:
        args.build = os.path.join(REPO, "build-bench-machine")
        subprocess.run(["cmake", "-S", REPO, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release", "-DTERN_TESTS=OFF"],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.build, "-j4", "--target"] + targets, check=True,
                       stdout=subprocess.DEVNULL)
    if args.debian is None:
        args.debian = os.path.join(REPO, "build-bench-machine-debian")
        subprocess.run(["cmake", "-S", REPO, "-B", args.debian, "-DCMAKE_BUILD_TYPE=Release", "-DTERN_TESTS=OFF",
                        "-DTERN_BUILD_X86EMU=OFF", "-DTERN_X86EMU_DIR="],
                       check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", args.debian, "-j4", "--target", "tern-machine"], check=True,
                       stdout=subprocess.DEVNULL)
    ternc = os.path.join(args.build, "ternc")
    translator = os.path.join(args.build, "tern-masm2nasm")
    machine = os.path.join(args.build, "tern-machine")
    tern_run = os.path.join(args.build, "tern-run")

    if not args.no_dosbox and run_against_dosbox(args, ternc, translator, machine, tern_run) != 0:
        return 1

    python = unicorn_python()
    machines = [(os.path.basename(os.path.normpath(args.build)), machine)]
    if args.debian != "none":
        machines.append((os.path.basename(os.path.normpath(args.debian)), os.path.join(args.debian, "tern-machine")))
    for named in args.against:
        name, _, folder = named.rpartition("=")
        machines.append((name or os.path.basename(os.path.normpath(folder)), os.path.join(folder, "tern-machine")))
    cpus = sorted(os.sched_getaffinity(0))
    with tempfile.TemporaryDirectory(prefix="tern-bench-machine-") as work:
        print()
        print("tern-machine against Unicorn (its time inside the emulator), in rounds that each run everything on")
        print("one processor (the next round the next one); medians. A machine's wall, user and system time are")
        print("its whole process; run s and M instr/s are of its run: the wall time less its start-up (the same")
        print("process stopped after one instruction); /unicorn is Unicorn's time over the run's, and history the")
        print("run with the history over the run without it, both the median of the rounds' own ratios")
        print(f"{'program':<10} {'tern-machine':<26} {'run':<8} {'wall s':>7} {'user s':>7} {'sys s':>7} "
              f"{'run s':>7} {'M instr/s':>9} {'/unicorn':>8} {'history':>7}")
        for name, text in (("countdown", COUNTDOWN), ("loop", LOOP)):
            source = os.path.join(work, name + ".tern")
            with open(source, "w") as f:
                f.write(text)
            asm_path = os.path.join(work, name + ".asm")
            with open(asm_path, "w") as f:
                f.write(dosrun.compile_tern(ternc, source))
            dosrun.build_exe(translator, asm_path, os.path.join(REPO, "runtime", "io.asm"), work, name)
            program = os.path.join(work, name + ".EXE")
            samples = {}
            ratios = {}
            unicorn_runs = []
            count = 0
            expected = None
            for round_number in range(args.repeats):
                cpu = cpus[round_number % len(cpus)]
                runs = {}
                for label, path in machines:
                    # The process alone: start, load the program, one instruction.
                    t, _ = timed([path, "--steps", "1", program], b"", cpu)
                    samples.setdefault((label, "start-up"), []).append(t)
                    runs[label, "start-up"] = t[0]
                    for run, options in (("plain", []), ("history", ["--history"])):
                        t, r = timed([path, "--steps", "0", "--count"] + options + [program], b"", cpu)
                        samples.setdefault((label, run), []).append(t)
                        runs[label, run] = t[0]
                        count = int(r.stderr.split()[0])
                        if expected is not None and r.stdout != expected:
                            print(f"{name}: {label} wrote other output", file=sys.stderr)
                            return 1
                        expected = r.stdout
                if python:
                    _, r = timed([python, os.path.join(REPO, "bench", "unicorn_dos.py"), program], b"", cpu)
                    seconds, cpu_seconds, out = r.stdout.decode().split(" ", 2)
                    if out.strip() != repr(expected):
                        print(f"{name}: Unicorn's output differs: {out.strip()}", file=sys.stderr)
                        return 1
                    unicorn_runs.append((float(seconds), float(cpu_seconds)))
                for label, _ in machines:
                    plain = runs[label, "plain"] - runs[label, "start-up"]
                    history = runs[label, "history"] - runs[label, "start-up"]
                    ratios.setdefault((label, "history"), []).append(history / plain)
                    if python:
                        for run, seconds in (("plain", plain), ("history", history)):
                            ratios.setdefault((label, run, "unicorn"), []).append(unicorn_runs[-1][0] / seconds)
            for label, _ in machines:
                start = statistics.median(s[0] for s in samples[label, "start-up"])
                wall, user, system = medians(samples[label, "start-up"])
                print(f"{name:<10} {label:<26} {'start-up':<8} {wall:>7.4f} {user:>7.4f} {system:>7.4f}")
                for run in ("plain", "history"):
                    wall, user, system = medians(samples[label, run])
                    speed = f"{statistics.median(ratios[label, run, 'unicorn']):>8.2f}" if python else f"{'-':>8}"
                    cost = f"{statistics.median(ratios[label, 'history']):>6.2f}x" if run == "history" else ""
                    print(f"{name:<10} {label:<26} {run:<8} {wall:>7.4f} {user:>7.4f} {system:>7.4f} "
                          f"{wall - start:>7.4f} {count / (wall - start) / 1e6:>9.1f} {speed} {cost:>7}")
            if python:
                wall = statistics.median(s[0] for s in unicorn_runs)
                cpu_time = statistics.median(s[1] for s in unicorn_runs)
                print(f"{name:<10} {'unicorn':<26} {'':<8} {'-':>7} {cpu_time:>7.4f} {'-':>7} "
                      f"{wall:>7.4f} {count / wall / 1e6:>9.1f} {1.0:>8.2f}")
            else:
                print(f"{name:<10} {'unicorn':<26} (python3-unicorn is not installed)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
