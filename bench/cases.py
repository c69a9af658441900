#!/usr/bin/env python3
"""Cases per second of tern-test for a class: 100 programs written for one
exercise ("read numbers until a 0 and write their sum"), 10 cases each.

    bench/cases.py [--tern-test PATH] [--repeats N] [--jobs LIST] [--endless N] [--save FILE]

Run from anywhere; by hand, not part of the test suite. The class is made
in a fresh temporary folder: 90 right programs in a dozen styles with their
own names and spacing, 6 wrong ones (off by one number, the first number
twice, the first one dropped), 2 that do not compile and 2 that never end
on most inputs (--endless 0 makes them right ones), so the budget of the
cases is part of what is timed. For each
--jobs value it prints the median wall time of whole runs (build and run of
every program, 1000 cases), the cases per second that makes, and the cases
per second of the runs that ended alone (each case's time from the JUnit
report, without those stopped by the budget).
"""

import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

# SUM and VAL stand for each student's own names.
RIGHT = [
    "SUM = 0\nread VAL\nwhile VAL {\n  SUM = SUM + VAL\n  read VAL\n}\nwrite SUM\n",
    "read VAL\nSUM = 0\nwhile VAL {\nSUM = VAL + SUM\nread VAL\n}\nwrite SUM\n",
    "SUM=0 read VAL while VAL { SUM=SUM+VAL read VAL } write SUM",
    "SUM = 0\nmore = 1\nwhile more {\n  read VAL\n  if VAL {\n    SUM = SUM + VAL\n  } else {\n    more = 0\n  }\n}\n"
    "write SUM\n",
    "read VAL\nSUM = VAL\nwhile VAL {\n  read VAL\n  SUM = SUM + VAL\n}\nwrite SUM\n",
    "SUM = 0\nread VAL\nwhile (VAL < 0) + (0 < VAL) {\n  SUM = SUM + VAL\n  read VAL\n}\nwrite SUM\n",
]
WRONG = [
    "read x\ns = x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n",   # the first number twice
    "s = 0\nread x\nwhile x {\n  read x\n  s = s + x\n}\nwrite s\n",   # skips the first number
    "s = 1\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n",   # off by one
]
BROKEN = ["s = 0\nread x\nwhile x {\n  s = s +\n}\nwrite s +\n", "read x\nwrite x\ns\n"]
# Ends only when the first number is 0.
ENDLESS = "s = 0\nread x\nwhile x {\n  s = s + x\n}\nwrite s\n"


def make_class(folder, rng, endless):
    programs = []
    for k in range(90):
        text = RIGHT[k % len(RIGHT)]
        text = text.replace("SUM", rng.choice(["s", "sum", "total", "acc", "t"]) + str(k % 7))
        programs.append(text.replace("VAL", rng.choice(["x", "n", "value", "v", "number"])))
    programs += [WRONG[k % len(WRONG)] for k in range(6)] + BROKEN
    programs += [ENDLESS] * endless + [RIGHT[0].replace("SUM", "s").replace("VAL", "x")] * (2 - endless)
    paths = []
    for k, text in enumerate(programs):
        path = os.path.join(folder, f"student{k:03d}.tern")
        with open(path, "w") as f:
            f.write(text)
        paths.append(path)
    cases = ["# sum: read numbers until a 0 and write their sum\n"]
    for k in range(10):
        numbers = [rng.randint(-500, 500) for _ in range(rng.randint(0, 30))]
        numbers = [n for n in numbers if n != 0]
        if k == 9:
            numbers = []
        cases.append(f"=== case{k}\n--- in\n{' '.join(map(str, numbers + [0]))}\n--- out\n{sum(numbers)}\n\n")
    cases_path = os.path.join(folder, "sum.cases")
    with open(cases_path, "w") as f:
        f.write("".join(cases))
    return cases_path, paths


def build_times(args, folder, programs):
    """Milliseconds per build: tern-test --jobs 1 on the class against one case
    (input 0, output 0: a run of a few instructions), its wall time over the
    number of programs; and nasm alone on one of the programs, as tern-test
    starts it (the least a build with nasm as a child takes)."""
    one = os.path.join(folder, "one.cases")
    with open(one, "w") as f:
        f.write("=== zero\n--- in\n0\n--- out\n0\n")
    testers = [("tern-test", args.tern_test)] + ([("against", args.against)] if args.against else [])
    tools = os.path.dirname(args.tern_test)
    nsm = os.path.join(folder, "prog.nsm")
    asm = subprocess.run([os.path.join(tools, "ternc"), programs[0]], capture_output=True, check=True).stdout
    with open(os.path.join(folder, "prog.asm"), "wb") as f:
        f.write(asm)
    with open(nsm, "wb") as f:
        f.write(subprocess.run([os.path.join(tools, "tern-masm2nasm"), os.path.join(folder, "prog.asm"),
                                os.path.join(REPO, "runtime", "io.asm")], capture_output=True, check=True).stdout)
    nasm = [shutil.which("nasm") or "nasm", "-f", "bin", "-o", os.path.join(folder, "prog.bin"), "-l",
            os.path.join(folder, "prog.lst"), nsm]
    ternc = [os.path.join(tools, "ternc"), "-W", "--map", os.path.join(folder, "prog.map"), programs[0]]
    times = {label: [] for label, _ in testers}
    for _ in range(max(args.repeats, 3)):
        for label, tester in testers:
            start = time.monotonic()
            subprocess.run([tester, "--jobs", "1", one, *programs], capture_output=True, cwd=folder)
            times[label].append((time.monotonic() - start) / len(programs) * 1000)
    # nasm and ternc started as tern-test starts them (spawned, not through python), interleaved.
    sys.path.insert(0, HERE)
    import startup
    lines = subprocess.run([startup.build_timer(), "200", *nasm, ";", *ternc], capture_output=True, text=True,
                           check=True).stdout.split()
    spawned = {0: [], 1: []}
    for at in range(0, len(lines), 6):
        spawned[int(lines[at + 1])].append(int(lines[at + 2]) / 1e6)
    rows = ["ms per build (--jobs 1, one case of a few instructions; medians, interleaved)"]
    for label, tester in testers:
        rows.append(f"  {label:10s} {statistics.median(times[label]):6.2f}  {os.path.relpath(tester, REPO)}")
    rows.append(f"  {'nasm':10s} {statistics.median(spawned[0]):6.2f}  (nasm -f bin -l on one program, spawned alone)")
    rows.append(f"  {'ternc':10s} {statistics.median(spawned[1]):6.2f}  (ternc -W --map on it, spawned alone)")
    return rows


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tern-test", default=os.path.join(REPO, "build", "tern-test"))
    ap.add_argument("--repeats", type=int, default=5)
    ap.add_argument("--jobs", default="1,4,8")
    ap.add_argument("--endless", type=int, choices=[0, 1, 2], default=2,
                    help="how many of the programs never end (the others are right)")
    ap.add_argument("--save", help="also write the table to this file")
    ap.add_argument("--against", help="another tern-test whose build time is timed with this one's, interleaved")
    args = ap.parse_args()
    args.tern_test = os.path.abspath(args.tern_test)
    if args.against:
        args.against = os.path.abspath(args.against)
    if not os.access(args.tern_test, os.X_OK):
        sys.exit(f"no tern-test at {args.tern_test} (build it, or give --tern-test)")
    folder = tempfile.mkdtemp(prefix="tern-bench-cases-")
    try:
        cases_path, programs = make_class(folder, random.Random(1), args.endless)
        junit = os.path.join(folder, "junit.xml")
        lines = [f"date: {time.strftime('%Y-%m-%d %H:%M')}  class: {len(programs)} programs x 10 cases  "
                 f"endless: {args.endless}  repeats: {args.repeats}  cpus: {os.cpu_count()}", "",
                 "jobs  wall s (median)  cases/s whole run  cases/s ended runs alone  result",
                 "-" * 70]
        for jobs in [int(j) for j in args.jobs.split(",")]:
            walls, alone = [], []
            summary = ""
            for _ in range(args.repeats):
                start = time.monotonic()
                r = subprocess.run([args.tern_test, "--jobs", str(jobs), "--junit", junit, cases_path, *programs],
                                   capture_output=True, text=True, cwd=folder)
                walls.append(time.monotonic() - start)
                if r.returncode not in (0, 1, 3):
                    sys.exit(f"tern-test failed ({r.returncode}):\n{r.stderr}")
                summary = [line for line in r.stdout.splitlines() if "programs passed" in line][0]
                suites = ET.parse(junit).getroot()
                # Cases that ran to their end: not those of programs that did not compile,
                # nor those stopped by the budget.
                ended = [float(c.get("time")) for c in suites.iter("testcase") if c.find("error") is None]
                alone.append(len(ended) / max(sum(ended), 1e-9))
            wall = statistics.median(walls)
            total = len(programs) * 10
            lines.append(f"{jobs:4d}  {wall:15.3f}  {total / wall:17.0f}  {statistics.median(alone):24.0f}  {summary}")
        lines += [""] + build_times(args, folder, programs)
        text = "\n".join(lines) + "\n"
        print(text, end="")
        if args.save:
            with open(args.save, "w") as f:
                f.write(text)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
