#!/usr/bin/env python3
"""End-to-end check: compile each case with ternc, assemble it with the
runtime, run it under DOSBox and compare its output byte for byte.

Case files hold cases like this (text after "#" lines at the top is ignored):

    === name
    write 2 * 3
    --- in
    --- out
    6

"=== name file=../../examples/gcd.tern" takes the program from that file
(relative to the cases file) instead of the lines that follow. The format is
that of tern-cases(5): settings such as "compare=bytes" or "points=2" may stand
on a "===" line or, for the whole file, before the first case; this runner
always compares the bytes (as compare=bytes does) and ignores the others. Input is given to the
program with CR LF line ends; expected output is compared with CR LF line
ends, as DOS writes them. "--- in" may be left out when there is no input.
Empty lines at the end of a part are dropped; a line holding only "\\"
stands for an empty line that counts (needed only at the end). In the input,
"\\t", "\\r", "\\n" and "\\z" (DOS end-of-file mark, ^Z) stand for those bytes,
and a line ending in "\\c" gets no CR LF.

"=== name nasm=FILE.nasm" runs a hand-written NASM driver linked
with the runtime alone, to check the runtime from assembly.

All cases of a file run in one DOSBox session; a program still running
after --case-timeout seconds is stopped and reported, and the cases after it
run on in a fresh session.

Exit status: 0 all passed, 1 a case failed, 77 DOSBox or nasm missing.
"""

import argparse
import os
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import dosrun  # noqa: E402

SKIP = 77


SETTINGS = ("points", "steps", "compare")


def parse_cases(path):
    folder = os.path.dirname(os.path.abspath(path))
    cases = []
    current = None
    part = None
    with open(path) as f:
        text = f.read()
    for n, line in enumerate(text.split("\n"), 1):
        if line.startswith("=== "):
            words = line[4:].split()
            if not words:
                raise SystemExit(f"{path}:{n}: case without a name")
            current = {"name": words[0], "line": n, "program": [], "in": [], "out": [],
                       "file": None, "nasm": None, "seen": set()}
            for w in words[1:]:
                if w.startswith("file="):
                    current["file"] = os.path.join(folder, w[5:])
                elif w.startswith("nasm="):
                    current["nasm"] = os.path.join(folder, w[5:])
                elif w.split("=")[0] in SETTINGS:
                    pass
                else:
                    raise SystemExit(f"{path}:{n}: unknown option {w!r}")
            cases.append(current)
            part = "program"
        elif line in ("--- in", "--- out"):
            if current is None or line[4:] in current["seen"]:
                raise SystemExit(f"{path}:{n}: misplaced {line!r}")
            part = line[4:]
            current["seen"].add(part)
        elif current is None:
            settings = line.split()
            if settings and all(w.split("=")[0] in SETTINGS and "=" in w for w in settings):
                continue
            if line.strip() and not line.startswith("#"):
                raise SystemExit(f"{path}:{n}: text before the first case")
        else:
            current[part].append(line)
    names = set()
    for case in cases:
        if case["name"] in names:
            raise SystemExit(f"{path}:{case['line']}: duplicate case {case['name']}")
        names.add(case["name"])
        if "out" not in case["seen"]:
            raise SystemExit(f"{path}:{case['line']}: case {case['name']} has no '--- out'")
        # Blank lines closing a part only separate cases.
        for key in ("program", "in", "out"):
            while case[key] and not case[key][-1].strip():
                case[key].pop()
            case[key] = ["" if l == "\\" else l for l in case[key]]
        if (case["file"] or case["nasm"]) and any(l.strip() for l in case["program"]):
            raise SystemExit(f"{path}:{case['line']}: both a file and program text")
    return cases


_ESCAPES = {"t": b"\t", "r": b"\r", "n": b"\n", "z": b"\x1a", "\\": b"\\"}


def dos_input(lines):
    data = b""
    for line in lines:
        end = b"\r\n"
        if line.endswith("\\c"):
            line, end = line[:-2], b""
        parts = line.split("\\")
        data += parts[0].encode("ascii")
        for part in parts[1:]:
            if not part or part[0] not in _ESCAPES:
                raise SystemExit(f"bad escape in input line {line!r}")
            data += _ESCAPES[part[0]] + part[1:].encode("ascii")
        data += end
    return data


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--ternc", required=True)
    ap.add_argument("--translator", required=True, help="the tern-masm2nasm program")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--timeout", type=float, default=120, help="seconds for the whole file")
    ap.add_argument("--case-timeout", type=float, default=10, help="seconds for one program")
    ap.add_argument("cases", nargs="+")
    args = ap.parse_args()

    cases = []
    for path in args.cases:
        cases += parse_cases(path)
    missing = dosrun.missing_tools()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed; cannot run programs under DOS")
        return SKIP
    library = os.path.join(REPO, "runtime", "io.asm")

    work = tempfile.mkdtemp(prefix="tern-e2e-")
    failures = []
    runs = []
    by_stem = {}
    for k, case in enumerate(cases, 1):
        stem = f"P{k:03d}"
        if case["nasm"]:
            try:
                dosrun.build_driver_com(args.translator, case["nasm"],
                                        library, work, stem)
            except dosrun.BuildError as e:
                failures.append(f"{case['name']}: {e}")
                continue
            runs.append((stem, dos_input(case["in"])))
            by_stem[stem] = case
            continue
        if case["file"]:
            source = case["file"]
        else:
            source = os.path.join(work, f"{stem}.tern")
            with open(source, "w") as f:
                f.write("\n".join(case["program"]) + "\n")
        try:
            asm = dosrun.compile_tern(args.ternc, source)
            asm_path = os.path.join(work, f"{stem}.asm")
            with open(asm_path, "w") as f:
                f.write(asm)
            dosrun.build_com(args.translator, asm_path, library, work, stem)
        except dosrun.BuildError as e:
            failures.append(f"{case['name']}: {e}")
            continue
        runs.append((stem, dos_input(case["in"])))
        by_stem[stem] = case

    results, stopped, log = (dosrun.run_batch(work, runs, args.timeout, args.case_timeout)
                             if runs else ({}, [], ""))
    for stem, _ in runs:
        case = by_stem[stem]
        want = "".join(line + "\r\n" for line in case["out"]).encode("ascii")
        got = results[stem]
        if stem in stopped:
            failures.append(f"{case['name']}: stopped after {args.case_timeout:g} s "
                            f"(endless loop or crash?); output so far {got!r}")
        elif got is None:
            failures.append(f"{case['name']}: no output file (not run"
                            f"{'; the file ran out of time' if stopped else ''})")
        elif got != want:
            failures.append(f"{case['name']}: output differs\n  expected {want!r}\n  got      {got!r}")
    passed = len(cases) - len(failures)
    print(f"{passed} of {len(cases)} cases passed ({', '.join(args.cases)})")
    if failures:
        for f in failures:
            print("FAIL " + f)
        if stopped:
            print("DOSBox log:\n" + log[-3000:])
        print(f"work folder kept: {work}")
        return 1
    if args.keep:
        print(f"work folder kept: {work}")
    else:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
