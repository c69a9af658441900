#!/usr/bin/env python3
"""Builds every end-to-end case for the machine into OUTDIR and runs each on
the native tern-machine, for the node test of the WebAssembly machine:
OUTDIR/manifest.json lists, per case, its files (program, input, listing,
assembly, line map) and the native run (output file, exit status, stop
message, instruction count).

Usage: build_cases.py --ternc PATH --translator PATH --machine PATH OUTDIR"""

import argparse
import json
import os
import subprocess
import sys

import cases

# Programs that stop, beside the cases (which all end): each with its input
# and a budget of instructions.
STOPPING = [
    ("stop-divide-by-zero", "read a\nwrite 10\nwrite a / (a - a)\n", b"4\r\n"),
    ("stop-quotient-too-large", "a = 0 - 32767\na = a - 1\nb = 0 - 1\nwrite a / b\n", b""),
    ("stop-budget", "write 7\nwhile 1 { }\n", b""),
]
BUDGET = 100000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ternc", required=True)
    ap.add_argument("--translator", required=True)
    ap.add_argument("--machine", required=True)
    ap.add_argument("out")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    built, failures = cases.build_all(args.ternc, args.translator, args.out)
    stopping = os.path.join(args.out, "stopping.cases")
    with open(stopping, "w") as f:
        for name, program, _ in STOPPING:
            f.write(f"=== {name}\n{program}--- out\n")
    os.makedirs(os.path.join(args.out, "stopping"), exist_ok=True)
    extra, more_failures = cases.build_all(args.ternc, args.translator, os.path.join(args.out, "stopping"),
                                           [stopping])
    for entry, (_, _, data) in zip(extra, STOPPING):
        entry["input"] = data
    failures += more_failures
    if failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    manifest = []
    for entry in built + extra:
        stem = entry["stem"]
        budget = BUDGET if entry in extra else 0
        input_path = os.path.join(os.path.dirname(entry["com"]), stem + ".IN")
        with open(input_path, "wb") as f:
            f.write(entry["input"])
        options = ["--count"] + (["--steps", str(budget)] if budget else [])
        r = subprocess.run(cases.machine_command(args.machine, entry, *options), input=entry["input"],
                           capture_output=True, timeout=60)
        output_path = os.path.join(os.path.dirname(entry["com"]), stem + ".OUT")
        with open(output_path, "wb") as f:
            f.write(r.stdout)
        report = r.stderr.decode("latin-1").splitlines()
        message = report[0][len("tern-machine: "):] if len(report) > 1 else ""
        manifest.append({"name": entry["name"], "program": entry["com"], "input": input_path,
                         "listing": entry["listing"], "assembly": entry["asm"], "lineMap": entry["map"],
                         "budget": budget, "native": {"output": output_path, "status": r.returncode, "message": message,
                                    "count": int(report[-1].split()[0])}})
    with open(os.path.join(args.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main())
