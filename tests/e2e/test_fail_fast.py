#!/usr/bin/env python3
"""A DOS case that never ends must fail on its own time limit, named, while
the cases after it in the same file still run and are judged.

Usage: test_fail_fast.py --ternc PATH --translator PATH
Exit status: 0 passed, 1 failed, 77 DOSBox or nasm missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CASE_TIMEOUT = 3
# Far below the whole-file limit given to run_e2e.py, which a batch that
# waited for the file's limit would reach.
FILE_TIMEOUT = 100
BOUND = 40


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ternc", required=True)
    ap.add_argument("--translator", required=True)
    args = ap.parse_args()
    start = time.monotonic()
    r = subprocess.run([sys.executable, os.path.join(HERE, "run_e2e.py"),
                        "--ternc", args.ternc, "--translator", args.translator,
                        "--case-timeout", str(CASE_TIMEOUT), "--timeout", str(FILE_TIMEOUT),
                        os.path.join(HERE, "fixtures", "hang.cases")],
                       capture_output=True, text=True)
    elapsed = time.monotonic() - start
    print(r.stdout + r.stderr)
    if r.returncode == 77:
        return 77
    for line in r.stdout.splitlines():
        if line.startswith("work folder kept: "):
            shutil.rmtree(line[len("work folder kept: "):], ignore_errors=True)
    fails = [line for line in r.stdout.splitlines() if line.startswith("FAIL ")]
    problems = []
    if r.returncode != 1:
        problems.append(f"exit status {r.returncode}, expected 1")
    if "2 of 5 cases passed" not in r.stdout:
        problems.append("expected exactly 'before' and 'after' to pass")
    # The loop and the divide error (which DOSBox never ends) are each stopped
    # with the output they wrote; the wrong output after them is still judged.
    expected = [f"FAIL endless: stopped after {CASE_TIMEOUT} s (endless loop or crash?); "
                "output so far b'2\\r\\n'",
                f"FAIL divide-by-zero: stopped after {CASE_TIMEOUT} s",
                "FAIL after-wrong: output differs"]
    if len(fails) != len(expected) or not all(f.startswith(e) for f, e in zip(fails, expected)):
        problems.append(f"failures {fails}, expected them to start with {expected}")
    if elapsed > BOUND:
        problems.append(f"took {elapsed:.1f} s, expected under {BOUND} s")
    for p in problems:
        print("FAIL " + p)
    print(f"fail-fast run took {elapsed:.1f} s")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
