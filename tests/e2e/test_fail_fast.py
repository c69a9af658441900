#!/usr/bin/env python3
"""A case that never ends must stop on its own step budget, named, and a
divide error with its source line, while the cases after them in the same
file still run and are judged.

Usage: test_fail_fast.py TERN_TEST
Exit status: 0 passed, 1 failed, 77 nasm missing.
"""

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The whole file, an endless loop of 1,000,000 steps included, takes well
# under a second; this bound only catches a run that waits on something.
BOUND = 20


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        return 77
    start = time.monotonic()
    r = subprocess.run([sys.argv[1], os.path.join(HERE, "fixtures", "hang.cases")],
                       capture_output=True, text=True)
    elapsed = time.monotonic() - start
    print(r.stdout + r.stderr)
    problems = []
    if r.returncode != 1:
        problems.append(f"exit status {r.returncode}, expected 1")
    verdicts = [line for line in r.stdout.splitlines() if line.startswith(("PASS", "FAIL", "ERROR"))]
    expected = ["PASS  before",
                "ERROR endless: stopped after 1000000 instructions: the program did not end (it was at line 2)",
                "ERROR divide-by-zero: divide error at line 1: division by zero, or a quotient that does not "
                "fit in a word",
                "PASS  after",
                "FAIL  after-wrong"]
    if verdicts != expected:
        problems.append(f"verdicts {verdicts}, expected {expected}")
    if "2 of 5 passed, 2 of 5 points" not in r.stdout:
        problems.append("expected exactly 'before' and 'after' to pass")
    if elapsed > BOUND:
        problems.append(f"took {elapsed:.1f} s, expected under {BOUND} s")
    for p in problems:
        print("FAIL " + p)
    print(f"fail-fast run took {elapsed:.1f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
