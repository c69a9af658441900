#!/usr/bin/env python3
"""tern-test as a user runs it: a program against a cases file, a class of
programs, the reports, the exit statuses and the messages for bad input.

Usage: test_tern_test.py TERN_TEST
Exit status: 0 passed, 1 failed, 77 nasm missing.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

from checks import check, report, run

SUM_CASES = """\
# read numbers until 0, write their sum
=== three
--- in
3 4 5 0
--- out
12

=== with-negative points=2
--- in
10 -4 0
--- out
6

=== only-zero
--- in
0
--- out
0
"""

PROGRAMS = {
    # A right answer: the empty lines that read prints do not count.
    "right.tern": "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n",
    # Adds the first number twice: right only for "0".
    "twice.tern": "read x\ns = x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n",
    # Never ends on any input but "0" ... and then divides by zero.
    "loops.tern": "read x\nwhile x { y = 1 }\nwrite 1 / x\n",
    "broken.tern": "read x\nwrite x +\ny 5\n",
}

def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tern_test = os.path.abspath(sys.argv[1])
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        return 77
    work = tempfile.mkdtemp(prefix="tern-test-")
    try:
        for name, text in PROGRAMS.items():
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
        with open(os.path.join(work, "sum.cases"), "w") as f:
            f.write(SUM_CASES)
        one_program(tern_test, work)
        comparisons(tern_test, work)
        a_class(tern_test, work)
        bad_input(tern_test, work)
        in_process(tern_test, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report()


def one_program(tern_test, work):
    r = run(tern_test, "right.tern", "sum.cases", cwd=work)
    check(r.returncode == 0, "a right program: status 0", r.stdout + r.stderr)
    check(r.stdout == "PASS  three\nPASS  with-negative\nPASS  only-zero\n3 of 3 passed, 4 of 4 points\n",
          "a right program: one line per case and the summary", r.stdout)
    check(r.stderr == "", "a right program: nothing on standard error", r.stderr)

    r = run(tern_test, "twice.tern", "sum.cases", cwd=work)
    check(r.returncode == 1, "a wrong program: status 1", r.stdout + r.stderr)
    check(r.stdout == "FAIL  three\n"
                      "  number 1: expected 12, got 15\n"
                      "  expected: 12\n"
                      "  got:      15\n"
                      "FAIL  with-negative\n"
                      "  number 1: expected 6, got 16\n"
                      "  expected: 6\n"
                      "  got:      16\n"
                      "PASS  only-zero\n"
                      "1 of 3 passed, 1 of 4 points\n",
          "a wrong program: expected against got", r.stdout)

    r = run(tern_test, "loops.tern", "sum.cases", cwd=work)
    lines = r.stdout.splitlines()
    verdicts = [line for line in lines if not line.startswith("  ")]
    check(r.returncode == 1, "stops: status 1", r.stdout + r.stderr)
    check(lines[:2] == ["ERROR three: stopped after 1000000 instructions: the program did not end (it was at line 2)",
                        '  output so far: "\\r\\n"'],
          "the budget stops a case and says so, with the line and the output so far", r.stdout)
    check(len(verdicts) == 4 and verdicts[2].startswith("ERROR only-zero: divide error at line 3"),
          "a divide error names its source line", r.stdout)
    check(lines[-1:] == ["0 of 3 passed, 0 of 4 points"], "stops: the summary", r.stdout)

    r = run(tern_test, "broken.tern", "sum.cases", cwd=work)
    check(r.returncode == 3, "a program that does not compile: status 3", r.stdout + r.stderr)
    check(r.stdout.startswith("broken.tern: did not compile:\n  ") and
          "ERROR three: the program did not compile: " in r.stdout and
          r.stdout.endswith("0 of 3 passed, 0 of 4 points\n"),
          "a program that does not compile: its messages, then why each case did not run", r.stdout)


def comparisons(tern_test, work):
    # One program, each comparison: numbers ignore the empty lines, lines and
    # exact count them, bytes wants CR LF.
    cases = """\
=== numbers
read x
write x
--- in
7
--- out
7
=== lines-without-empty compare=lines
read x
write x
--- in
7
--- out
7
=== lines-with-empty compare=lines
read x
write x
--- in
7
--- out
\\
7
=== exact compare=exact
read x
write x
--- in
7
--- out
\\
7
=== bytes-lf compare=bytes
write 7
--- out
7\\n\\c
=== bytes steps=50000 compare=bytes
write 7
--- out
7
"""
    with open(os.path.join(work, "modes.cases"), "w") as f:
        f.write(cases)
    r = run(tern_test, "modes.cases", cwd=work)
    check(r.returncode == 1, "comparisons: status 1", r.stdout + r.stderr)
    results = [line.split()[0] + " " + line.split()[1] for line in r.stdout.splitlines()
               if line.startswith(("PASS", "FAIL", "ERROR"))]
    check(results == ["PASS numbers", "FAIL lines-without-empty", "PASS lines-with-empty", "PASS exact",
                      "FAIL bytes-lf", "PASS bytes"], "each comparison counts what it should", r.stdout)


def a_class(tern_test, work):
    programs = ["right.tern", "twice.tern", "loops.tern", "broken.tern"]
    reports = ["--csv", "marks.csv", "--json", "marks.json", "--junit", "junit.xml"]
    r = run(tern_test, *reports, "--jobs", "3", "sum.cases", *programs, cwd=work)
    check(r.returncode == 3, "a class with a program that does not compile: status 3", r.stdout + r.stderr)
    lines = r.stdout.splitlines()
    check(lines[0].split() == ["program", "three", "with-negative", "only-zero", "result"],
          "the table's head: a column per case", r.stdout)
    rows = {line.split()[0]: line.split()[1:4] for line in lines[1:5]}
    check(rows == {"right.tern": ["PASS", "PASS", "PASS"], "twice.tern": ["FAIL", "FAIL", "PASS"],
                   "loops.tern": ["ERROR", "ERROR", "ERROR"], "broken.tern": ["ERROR", "ERROR", "ERROR"]},
          "the table: a row per program", r.stdout)
    check(lines[1].endswith("3 of 3 passed, 4 of 4 points") and lines[5] == "1 of 4 programs passed every case",
          "the table: each program's summary and the class's", r.stdout)

    with open(os.path.join(work, "marks.csv"), newline="") as f:
        table = list(csv.reader(f))
    check(table[0] == ["program", "compiled", "passed", "cases", "points", "max_points",
                       "three", "with-negative", "only-zero"], "CSV head", str(table))
    check(table[2] == ["twice.tern", "yes", "1", "3", "1", "4", "FAIL", "FAIL", "PASS"] and
          table[4][:2] == ["broken.tern", "no"], "CSV rows", str(table))

    with open(os.path.join(work, "marks.json")) as f:
        data = json.load(f)
    check([c["name"] for c in data["cases"]] == ["three", "with-negative", "only-zero"] and
          data["cases"][1]["points"] == 2, "JSON cases", json.dumps(data["cases"]))
    twice = data["programs"][1]
    check(twice["program"] == "twice.tern" and twice["points"] == 1 and twice["max_points"] == 4 and
          twice["results"][0]["result"] == "FAIL" and twice["results"][0]["output"] == "\r\n\r\n\r\n\r\n15\r\n"
          and "expected 12, got 15" in twice["results"][0]["reason"], "JSON results", json.dumps(twice))
    check(data["programs"][3]["compiled"] is False and data["programs"][3]["messages"] != "",
          "JSON: a program that did not compile", json.dumps(data["programs"][3]))

    suites = ET.parse(os.path.join(work, "junit.xml")).getroot()
    check(suites.tag == "testsuites" and suites.get("tests") == "12" and suites.get("failures") == "2" and
          suites.get("errors") == "6", "JUnit totals", ET.tostring(suites, encoding="unicode")[:400])
    check([s.get("name") for s in suites] == programs, "JUnit: a suite per program")
    twice_cases = suites[1].findall("testcase")
    check(twice_cases[0].find("failure") is not None and twice_cases[2].find("failure") is None,
          "JUnit: failures where the cases failed")

    # Running side by side gives the same results as one at a time.
    r1 = run(tern_test, "--jobs", "1", "sum.cases", *programs, cwd=work)
    check(r1.stdout == r.stdout, "--jobs does not change the results", r1.stdout + "\n" + r.stdout)

    r = run(tern_test, "sum.cases", "right.tern", "right.tern", cwd=work)
    check(r.returncode == 0, "a class that passes: status 0", r.stdout + r.stderr)


def bad_input(tern_test, work):
    def write(name, data):
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)

    write("latin1.cases", "=== caf\xe9\n--- out\n1\n".encode("latin-1"))
    write("noout.cases", b"=== a\n--- out\n1\n\n=== b\n--- in\n1\n")
    write("empty.cases", b"")
    for args, message in [
        (["right.tern", "latin1.cases"], "tern-test: latin1.cases:1: not UTF-8 text\n"),
        (["right.tern", "noout.cases"], "tern-test: noout.cases:5: case b has no '--- out'\n"),
        (["right.tern", "empty.cases"], "tern-test: empty.cases: no cases (a case begins '=== NAME')\n"),
        (["missing.tern", "sum.cases"], "tern-test: missing.tern: no such file\n"),
        (["sum.cases", "right.tern", "gone.tern"], "tern-test: gone.tern: no such file\n"),
        (["right.tern", "nothing.cases"], "tern-test: nothing.cases: cannot open the cases file\n"),
        (["sum.cases"], "tern-test: sum.cases:2: case three has no program of its own; "
                        "name the program: tern-test PROG.tern sum.cases\n"),
    ]:
        r = run(tern_test, *args, cwd=work)
        check(r.returncode == 2 and r.stdout == "" and r.stderr == message,
              f"bad input {args}: only its message, status 2",
              f"status {r.returncode}\nstdout {r.stdout!r}\nstderr {r.stderr!r}")
    for args in [[], ["--jobs", "0", "sum.cases"], ["--frobnicate", "sum.cases"], ["--csv"]]:
        r = run(tern_test, *args, cwd=work)
        check(r.returncode == 2 and r.stdout == "" and "usage: tern-test" in r.stderr,
              f"usage error {args}: status 2 and the usage", r.stdout + r.stderr)
    r = run(tern_test, "--help", cwd=work)
    check(r.returncode == 0 and r.stdout.startswith("usage: tern-test") and "--junit FILE" in r.stdout,
          "--help", r.stdout)


# Programs that fail to compile, or compile with something to say: tern-test
# compiles them in its own process, and must say exactly what it says when
# ternc compiles them as a child (TERNC set).
IN_PROCESS = [
    ("fatal.tern", b"read x\nwrite x +\ny 5\n"),
    ("fatal-after-reports.tern", b"x = 99999999\ny = 1 +\nz 2\n"),
    ("reports.tern", b"x = 99999999\nwrite x +\n"),
    ("warnings.tern", b"read x\nif x { write x } Else { write 0 }\nwrite x - x - x\n"),
    ("stray.tern", b"x = 1 # 2\nwrite x\n"),
    ("deep.tern", b"x = " + b"(" * 3000 + b"1" + b")" * 3000 + b"\nwrite x\n"),
    # Past the nesting ternc takes under the build's memory limit.
    ("too-deep.tern", b"x = " + b"(" * 100_000 + b"1\n"),
    ("empty.tern", b""),
    ("long-names.tern", b"".join(b"%s = 1\n" % (b"n" * 300 + b"%d" % i) for i in range(3)) + b"write y +\n"),
]


def in_process(tern_test, work):
    ternc = os.path.join(os.path.dirname(tern_test), "ternc")
    names = []
    for name, text in IN_PROCESS:
        with open(os.path.join(work, name), "wb") as f:
            f.write(text)
        names.append(name)
    # A case that brings its own program, one that compiles after reports and one that does not.
    with open(os.path.join(work, "own.cases"), "w") as f:
        f.write("=== reported\nx = 99999999\nwrite 1 +\n--- out\n1\n\n"
                "=== fatal\nwrite 1\nx 1\n--- out\n1\n\n=== right\nwrite 1\n--- out\n1\n")
    for args in [["sum.cases", *names], *[[name, "sum.cases"] for name in names], ["own.cases"],
                 ["--json", "-", "sum.cases", "fatal.tern", "warnings.tern"]]:
        here = run(tern_test, *args, cwd=work)
        child = subprocess.run([tern_test, *args], capture_output=True, text=True, cwd=work,
                               env=dict(os.environ, TERNC=ternc))
        check((here.returncode, here.stdout, here.stderr) == (child.returncode, child.stdout, child.stderr),
              f"compiled in tern-test's process, {args}: the same as with ternc as a child",
              f"in process: status {here.returncode}\n{here.stdout}{here.stderr}\n"
              f"ternc as a child: status {child.returncode}\n{child.stdout}{child.stderr}")
        check(here.returncode in (1, 3) or args == ["own.cases"], f"{args}: a failed compile fails",
              f"status {here.returncode}")


if __name__ == "__main__":
    sys.exit(main())
