#!/usr/bin/env python3
"""A class run under load: tern-test on PROGRAMS programs x CASES cases, a
mix of right readers, printers that never stop, programs that never end,
readers that read past the end of their input, and one that does not
compile; it reports tern-test's wall, user and system time, its peak
memory (resident set) and the size of each report.

    bench/load.py [--tern-test PATH] [--programs 300] [--cases 20] [--jobs 4]
                  [--max-rss-mb 500] [--max-report-mb 20]

By hand, not part of the suite (tests/e2e/test_grader_promise.py runs a
smaller one). Exits 1 when the peak memory or a report passes its bound,
77 without nasm.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)

KINDS = [
    # name, program, share of the class
    ("right", "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n", 4),
    ("printer", "x = 12345\nwhile 1 {\n  write x\n}\n", 2),
    ("endless", "x = 0\nwhile 1 {\n  x = x + 1\n}\n", 2),
    ("reader", "while 1 {\n  read x\n  write x\n}\n", 2),
]
BROKEN = "s = 0\nread x\nwhile x {\n  s = s +\n}\n"


def make_class(folder, programs, cases):
    paths = []
    weights = [(name, text) for name, text, share in KINDS for _ in range(share)]
    for k in range(programs):
        name, text = weights[k % len(weights)] if k != programs - 1 else ("broken", BROKEN)
        path = os.path.join(folder, f"p{k:03d}-{name}.tern")
        with open(path, "w") as f:
            f.write(text.replace("x", f"x{k % 7}"))
        paths.append(path)
    with open(os.path.join(folder, "load.cases"), "w") as f:
        for c in range(cases):
            numbers = [c + 1, 2 * c + 3, 7, 0]
            f.write(f"=== c{c}\n--- in\n{' '.join(map(str, numbers))}\n--- out\n{sum(numbers)}\n")
    return os.path.join(folder, "load.cases"), paths


def run_class(tern_test, cases_path, programs, jobs, folder):
    reports = {name: os.path.join(folder, f"report.{name}") for name in ("json", "xml", "csv")}
    command = [tern_test, "--jobs", str(jobs), "--json", reports["json"], "--junit", reports["xml"],
               "--csv", reports["csv"], cases_path, *programs]
    start = time.monotonic()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    sizes = {name: os.path.getsize(path) for name, path in reports.items()}
    return code, wall, usage, sizes


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tern-test", default=os.path.join(REPO, "build", "tern-test"))
    ap.add_argument("--programs", type=int, default=300)
    ap.add_argument("--cases", type=int, default=20)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--max-rss-mb", type=float, default=500)
    ap.add_argument("--max-report-mb", type=float, default=20)
    args = ap.parse_args()
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        sys.exit(77)
    tern_test = os.path.abspath(args.tern_test)
    with tempfile.TemporaryDirectory() as folder:
        cases_path, programs = make_class(folder, args.programs, args.cases)
        code, wall, usage, sizes = run_class(tern_test, cases_path, programs, args.jobs, folder)
    rss = usage.ru_maxrss / 1024
    print(f"{args.programs} programs x {args.cases} cases, --jobs {args.jobs}: status {code}")
    print(f"wall {wall:.2f} s, user {usage.ru_utime:.2f} s, system {usage.ru_stime:.2f} s")
    print(f"peak RSS {rss:.1f} MB (bound {args.max_rss_mb:g})")
    for name, size in sizes.items():
        print(f"report {name}: {size / 1e6:.2f} MB (bound {args.max_report_mb:g})")
    ok = code == 3 and rss < args.max_rss_mb and all(s < args.max_report_mb * 1e6 for s in sizes.values())
    if not ok:
        print("FAILED: status other than 3 (one program does not compile), or a bound passed")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
