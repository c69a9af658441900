#!/usr/bin/env python3
"""Every end-to-end case, examples included, on the machine (tern-machine) and
in DOSBox: the outputs must be identical byte for byte, and each run must end
as the case expects (the machine's exit status 0 and the expected output).

Usage: test_differential.py --ternc PATH --translator PATH --machine PATH
Exits 77 (skipped) where dosbox or nasm is missing."""

import argparse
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
    ap.add_argument("--machine", required=True)
    ap.add_argument("--keep", action="store_true")
    args = ap.parse_args()
    missing = cases.dosrun.missing_tools()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="tern-machine-diff-")
    built, failures = cases.build_all(args.ternc, args.translator, work)
    on_machine = {}
    for entry in built:
        r = subprocess.run(cases.machine_command(args.machine, entry), input=entry["input"],
                           capture_output=True, timeout=60)
        on_machine[entry["stem"]] = r
    results, stopped, log = cases.dosrun.run_batch(work, [(e["stem"], e["input"]) for e in built], 300, 20)
    for entry in built:
        name, stem = entry["name"], entry["stem"]
        machine = on_machine[stem]
        dosbox = results[stem]
        if stem in stopped or dosbox is None:
            failures.append(f"{name}: DOSBox did not finish it")
        elif machine.stdout != dosbox:
            failures.append(f"{name}: outputs differ\n  machine {machine.stdout!r}\n  DOSBox  {dosbox!r}")
        if machine.returncode != 0:
            failures.append(f"{name}: the machine stopped it ({machine.returncode}): "
                            f"{machine.stderr.decode('latin-1').strip()}")
        elif machine.stdout != entry["expected"]:
            failures.append(f"{name}: the machine's output is not the expected one\n"
                            f"  expected {entry['expected']!r}\n  got      {machine.stdout!r}")
    failed = {failure.split(":")[0] for failure in failures}
    print(f"{len(built) - len(failed)} of {len(built)} cases alike on the machine and in DOSBox")
    if failures:
        for failure in failures:
            print("FAIL " + failure)
        print(f"work folder kept: {work}")
        return 1
    if args.keep:
        print(f"work folder kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
