#!/usr/bin/env python3
"""Every end-to-end case stepped on the machine to its end, back to the start
one instruction at a time and forward again, with the same state at every
step (machine_step_check); the two longest again with a small history cap,
so that the steps back go through checkpoints.

Usage: test_steps.py --ternc PATH --translator PATH --checker PATH
Exits 77 (skipped) where nasm is missing."""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

import cases

SKIP = 77


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ternc", required=True)
    ap.add_argument("--translator", required=True)
    ap.add_argument("--checker", required=True)
    args = ap.parse_args()
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="tern-machine-steps-")
    built, failures = cases.build_all(args.ternc, args.translator, work)
    steps = {}
    for entry in built:
        input_path = os.path.join(work, entry["stem"] + ".IN")
        with open(input_path, "wb") as f:
            f.write(entry["input"])
        entry["input_path"] = input_path
        lines = [entry["listing"], entry["asm"], entry["map"]] if entry["asm"] else []
        entry["arguments"] = [entry["com"], input_path] + lines
        r = subprocess.run([args.checker] + entry["arguments"], capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            failures.append(f"{entry['name']}: {r.stdout.strip()}{r.stderr.strip()}")
        else:
            steps[entry["name"]] = int(r.stdout.split()[0])
    # A cap of 64 KiB holds a few thousand steps: the two longest cases (tens
    # of thousands) cross it.
    longest = sorted(built, key=lambda e: -steps.get(e["name"], 0))[:2]
    for entry in longest:
        r = subprocess.run([args.checker, "--cap", "65536"] + entry["arguments"], capture_output=True,
                           text=True, timeout=300)
        if r.returncode != 0 or "through checkpoints" not in r.stdout:
            failures.append(f"{entry['name']} with a small cap: {r.stdout.strip()}{r.stderr.strip()}")
    print(f"{len(steps)} of {len(built)} cases step back and forward alike "
          f"({sum(steps.values())} steps); with a small cap: {', '.join(e['name'] for e in longest)}")
    if failures:
        for failure in failures:
            print("FAIL " + failure)
        print(f"work folder kept: {work}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
