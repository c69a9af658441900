#!/usr/bin/env python3
"""tern-test for a course: hidden cases and a student's feedback, exercise
links, the compiler's places and warnings in every report, budget stops with
their line, reads past the end of the input, the lines diff and a course
folder graded into a gradebook.

Usage: test_course.py TERN_TEST
Exit status: 0 passed, 1 failed, 77 nasm missing.
"""

import base64
import csv
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import urllib.parse
import xml.etree.ElementTree as ET

from checks import check, report, run

GCD_CASES = """\
# gcd: read two numbers, write their greatest common divisor
=== two small points=2
--- in
12 18
--- out
6

=== a hidden pair hidden=yes points=3
--- in
1071 462
--- out
21
"""

SUM_CASES = """\
input=strict
=== three numbers
--- in
3 4 5 0
--- out
12
"""

GCD = "read a\nread b\nwhile b > 0 {\n  r = a - (a / b) * b\n  a = b\n  b = r\n}\nwrite a\n"
# Right on both cases, but reads a third number that is not there.
GCD_READS_MORE = "read a\nread b\nread c\nwhile b > 0 {\n  r = a - (a / b) * b\n  a = b\n  b = r\n}\nwrite a\n"
# Wrong: writes the smaller number.
GCD_WRONG = "read a\nread b\nif a < b {\n  write a\n} else {\n  write b\n}\n"
# The if has no block: ternc -W warns at 3:2.
WARNED = "read a\nread b\nif a > b\n  write a\nwrite b\n"
# "%" is no operator (a warning at 4:9), then "expecting '='" at 5:3.
NOT_COMPILING = "read a\nread b\nwhile b > 0 {\n  r = a % b\n  a = b\n  b = r\n}\nwrite a\n"
SUM = "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n"

def write(folder, name, text):
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def read(folder, name):
    with open(os.path.join(folder, name)) as f:
        return f.read()


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    tern_test = os.path.abspath(sys.argv[1])
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        return 77
    work = tempfile.mkdtemp(prefix="tern-course-")
    try:
        for name, text in [("gcd.cases", GCD_CASES), ("sum.cases", SUM_CASES), ("gcd.tern", GCD),
                           ("more.tern", GCD_READS_MORE), ("wrong.tern", GCD_WRONG), ("warned.tern", WARNED),
                           ("broken.tern", NOT_COMPILING), ("sum.tern", SUM)]:
            write(work, name, text)
        hidden_feedback(tern_test, work)
        links(tern_test, work)
        places_and_warnings(tern_test, work)
        budget_and_reads(tern_test, work)
        reading_rules(tern_test, work)
        lines_diff(tern_test, work)
        course(tern_test, work)
        with_the_limits(tern_test, work)
        not_built_scores_nothing(tern_test, work)
        feedback_over_an_input(tern_test, work)
        any_bytes_in_feedback(tern_test, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return report()


def hidden_feedback(tern_test, work):
    secrets = ["1071", "462", "21"]
    # The teacher's report shows the hidden case in full.
    r = run(tern_test, "wrong.tern", "gcd.cases", cwd=work)
    check(r.returncode == 1 and "FAIL  a hidden pair\n  number 1: expected 21, got 462" in r.stdout,
          "the teacher's report shows a hidden case's diff", r.stdout + r.stderr)
    for form in ["text", "markdown", "json"]:
        out = os.path.join(work, "feedback-" + form)
        r = run(tern_test, "--feedback", out, "--feedback-format", form, "gcd.cases", "wrong.tern", "gcd.tern",
                cwd=work)
        check(r.returncode == 1, f"feedback {form}: status 1", r.stdout + r.stderr)
        ext = {"text": ".txt", "markdown": ".md", "json": ".json"}[form]
        check(sorted(os.listdir(out)) == ["gcd" + ext, "wrong" + ext], f"feedback {form}: a file per program",
              str(os.listdir(out)))
        wrong = read(out, "wrong" + ext)
        for secret in secrets:
            check(secret not in wrong, f"feedback {form}: the hidden case's {secret} is not shown", wrong)
        if form == "json":
            data = json.loads(wrong)
            hidden = data["cases"][1]
            check(hidden["hidden"] is True and "input" not in hidden and "expected" not in hidden,
                  "feedback json: the hidden case without input or expected output", json.dumps(hidden))
            check(data["cases"][0]["input"] == "12 18\r\n" and data["cases"][0]["expected"] == "6\n",
                  "feedback json: a visible case with both", json.dumps(data["cases"][0]))
            check(data["programs"][0]["results"][1] == {"case": "a hidden pair", "result": "FAIL", "points": 0},
                  "feedback json: a hidden result is its verdict and points", json.dumps(data["programs"][0]))
        else:
            check("FAIL a hidden pair (0 of 3 points), a hidden case" in wrong,
                  f"feedback {form}: the hidden case's name, verdict and points", wrong)
            check("number 1: expected 6, got 12" in wrong and "12 18" in wrong,
                  f"feedback {form}: the visible case's diff and input", wrong)
        right = read(out, "gcd" + ext)
        check("21" not in right and "1071" not in right, f"feedback {form}: a pass shows nothing hidden", right)


def from_base64url(field):
    return base64.urlsafe_b64decode(field + "=" * (-len(field) % 4)).decode("utf-8")


def numbers_form(text):
    """The compared form of numbers: the words in their plain form, one space apart."""
    words = []
    for word in text.split():
        sign, digits = (word[0], word[1:]) if word[0] in "+-" and len(word) > 1 else ("", word)
        if digits.isdigit():
            digits = digits.lstrip("0") or "0"
            word = "-" + digits if sign == "-" and digits != "0" else digits
        words.append(word)
    return " ".join(words)


def links(tern_test, work):
    write(work, "task.txt", "Write the greatest common divisor of two numbers.\nUse only - and /.\n")
    r = run(tern_test, "--link", "gcd.cases", "gcd.tern", "--task", "task.txt", "--url", "https://tern.test/",
            cwd=work)
    check(r.returncode == 0 and r.stderr == "", "--link: status 0", r.stdout + r.stderr)
    link = r.stdout.strip()
    check(link.startswith("https://tern.test/#source="), "--link: the page's address and the fragment", link)
    params = urllib.parse.parse_qs(link.split("#", 1)[1])
    check(from_base64url(params["source"][0]) == GCD, "--link: the starting program", link)
    check(from_base64url(params["task"][0]) == "Write the greatest common divisor of two numbers.\nUse only - and /.",
          "--link: the whole task, every line of it", from_base64url(params["task"][0]))
    cases = json.loads(from_base64url(params["cases"][0]))
    check(cases[0] == {"name": "two small", "teacher": True, "input": "12 18\n", "expected": "6\n", "points": 2,
                       "compare": "numbers", "steps": 1000000}, "--link: a visible case", json.dumps(cases[0]))
    hidden = cases[1]
    plain = {key: value for key, value in hidden.items() if key not in ("salt", "hash")}
    check(hidden.get("hidden") is True and "expected" not in hidden and "21" not in json.dumps(plain) and
          hidden["input"] == "1071 462\n", "--link: a hidden case has its input but not its output",
          json.dumps(hidden))
    # The page checks an output by hashing its compared form with the salt.
    program_output = "\r\n\r\n21\r\n"
    check(hidden["hash"] == hashlib.sha256((hidden["salt"] + numbers_form(program_output)).encode()).hexdigest(),
          "--link: the hash is of the salt and the compared form of a right output", json.dumps(hidden))
    check(hidden["hash"] != hashlib.sha256((hidden["salt"] + "22").encode()).hexdigest(),
          "--link: a wrong output hashes otherwise")
    again = run(tern_test, "--link", "gcd.cases", cwd=work).stdout.strip()
    salt2 = json.loads(from_base64url(urllib.parse.parse_qs(again.split("#", 1)[1])["cases"][0]))[1]["salt"]
    check(again.startswith("#source=&input=&cases=") and salt2 != hidden["salt"],
          "--link without a program or address: the fragment, with a salt of its own", again)

    # An exercise file brings its own task and starting program; the command line's win.
    write(work, "exercise.cases", "# an exercise\n--- task\nAdd two numbers.\nBoth are small.\n--- start\nread a\n\n" +
          GCD_CASES.split("\n", 1)[1])
    fragment = run(tern_test, "--link", "exercise.cases", cwd=work).stdout.strip()
    params = urllib.parse.parse_qs(fragment.split("#", 1)[1])
    check(from_base64url(params["source"][0]) == "read a\n" and
          from_base64url(params["task"][0]) == "Add two numbers.\nBoth are small.",
          "--link: the file's own task and starting program", fragment)
    fragment = run(tern_test, "--link", "exercise.cases", "gcd.tern", "--task", "task.txt", cwd=work).stdout.strip()
    params = urllib.parse.parse_qs(fragment.split("#", 1)[1])
    check(from_base64url(params["source"][0]) == GCD and from_base64url(params["task"][0]).startswith("Write the"),
          "--link: a program and task named on the command line come first", fragment)

    write(work, "own.cases", "=== own\nwrite 1\n--- out\n1\n")
    for args, message in [(["--link", "own.cases"], "case own brings its own program"),
                          (["--link", "gcd.cases", "a.tern", "b.tern"], "at most one starting program"),
                          (["--task", "task.txt", "gcd.tern", "gcd.cases"], "--task and --url go with --link"),
                          (["--link", "gcd.cases", "missing.tern"], "cannot read the starting program")]:
        r = run(tern_test, *args, cwd=work)
        check(r.returncode == 2 and r.stdout == "" and message in r.stderr, f"--link refuses {args}",
              f"{r.returncode} {r.stdout!r} {r.stderr!r}")


def places_and_warnings(tern_test, work):
    r = run(tern_test, "--json", "w.json", "--junit", "w.xml", "--feedback", "wfb", "warned.tern", "gcd.cases",
            cwd=work)
    check("warned.tern: warnings:\n  warned.tern:4:3: warning: no '{' follows the condition" in r.stdout,
          "terminal: the warning with its line and column", r.stdout)
    data = json.load(open(os.path.join(work, "w.json")))
    diagnostics = data["programs"][0]["diagnostics"]
    check(len(diagnostics) == 1 and diagnostics[0]["line"] == 4 and diagnostics[0]["column"] == 3 and
          diagnostics[0]["kind"] == "warning", "JSON: the warning's place", json.dumps(diagnostics))
    suite = ET.parse(os.path.join(work, "w.xml")).getroot()[0]
    check("warned.tern:4:3: warning:" in (suite.findtext("system-err") or ""), "JUnit: the warning",
          ET.tostring(suite, encoding="unicode")[:600])
    check("warned.tern:4:3: warning:" in read(os.path.join(work, "wfb"), "warned.md"), "feedback: the warning")

    r = run(tern_test, "--json", "b.json", "--junit", "b.xml", "broken.tern", "gcd.cases", cwd=work)
    check(r.returncode == 3 and "broken.tern:4:9: warning: '%' is no letter" in r.stdout and
          "ERROR two small: the program did not compile: broken.tern:5:3: error: expecting '='" in r.stdout,
          "terminal: a compile error with its place, the warning that explains it first", r.stdout)
    data = json.load(open(os.path.join(work, "b.json")))
    places = [(d["line"], d["column"], d["kind"]) for d in data["programs"][0]["diagnostics"]]
    check(places == [(4, 9, "warning"), (4, 9, "help"), (5, 3, "error")], "JSON: each message's place, help too",
          str(places))
    error = ET.parse(os.path.join(work, "b.xml")).getroot()[0].find("testcase/error")
    check(error is not None and "broken.tern:4:9: warning" in error.text and "broken.tern:5:3: error" in error.text,
          "JUnit: the messages with their places", ET.tostring(error, encoding="unicode") if error is not None else "")


def budget_and_reads(tern_test, work):
    write(work, "slow.cases", "=== slow steps=20000\nwrite 1\nwrite 2\nx = 1\nwhile x {\n  x = 1\n}\n--- out\n1 2\n")
    r = run(tern_test, "slow.cases", cwd=work)
    check(r.stdout.startswith("ERROR slow: stopped after 20000 instructions: the program did not end "
                              "(it was at line 5)\n  output so far: \"1\\r\\n2\\r\\n\"\n"),
          "a budget stop shows the output so far and the line", r.stdout)

    r = run(tern_test, "--json", "more.json", "more.tern", "gcd.cases", cwd=work)
    check(r.returncode == 0 and r.stdout.count("  note: read past the end of the input at line 3; the read gave 0") == 2,
          "a read past the end is noted, with its line, and the case still passes", r.stdout)
    data = json.load(open(os.path.join(work, "more.json")))
    check(data["programs"][0]["results"][0]["notes"] == ["read past the end of the input at line 3; the read gave 0"],
          "JSON: the note", json.dumps(data["programs"][0]["results"][0]))
    r = run(tern_test, "gcd.tern", "gcd.cases", cwd=work)
    check("note:" not in r.stdout, "a program that reads what is there gets no note", r.stdout)

    # sum.cases is input=strict: reading past its 0 is an error.
    write(work, "sum-more.tern", SUM + "read y\n")
    r = run(tern_test, "sum-more.tern", "sum.cases", cwd=work)
    check(r.returncode == 1 and r.stdout.startswith(
        "ERROR three numbers: read past the end of the input at line 8; the read gave 0 (input=strict)\n"),
        "input=strict: a read past the end is an error", r.stdout)
    r = run(tern_test, "sum.tern", "sum.cases", cwd=work)
    check(r.returncode == 0, "input=strict: a program that stops at the 0 passes", r.stdout)


# What read does with each input, as tern(7) and tern-cases(5) describe it:
# (input, the three numbers read, whether a read met the end).
READING_RULES = [
    ("+4 7", "0 4 7", False),             # "+" is no sign: a non-digit, consumed, gives 0
    ("70000 40000 -3", "4464 -25536 -3", False),  # the value wraps to 16 bits
    ("12,13 x5", "12 13 0", False),      # the byte after the digits is consumed; "x" gives 0
    ("- 5 1", "0 5 1", False),           # a "-" without digits gives 0
    ("7\\c", "7 0 0", True),             # the end of the input: the digits so far, then 0
    ("1 2\\z3", "1 2 3", False),          # ^Z ends the number, and the next read goes on after it
    ("\\z5 6", "0 5 6", True),            # a ^Z before any digit: the read gives 0
]


def reading_rules(tern_test, work):
    cases = ""
    for k, (given, numbers, _) in enumerate(READING_RULES):
        cases += f"=== rule {k}\n--- in\n{given}\n--- out\n{numbers}\n"
    write(work, "rules.cases", cases)
    write(work, "read3.tern", "read a\nread b\nread c\nwrite a\nwrite b\nwrite c\n")
    r = run(tern_test, "read3.tern", "rules.cases", cwd=work)
    check(r.returncode == 0, "the reading rules are what the runtime does", r.stdout + r.stderr)
    noted = [k for k, block in enumerate(r.stdout.split("PASS  rule ")[1:]) if "read past the end" in block]
    check(noted == [k for k, rule in enumerate(READING_RULES) if rule[2]],
          "a read past the end is noted where the input ran out, and only there", r.stdout)


def lines_diff(tern_test, work):
    # read prints an empty line; then "1" where nothing more is expected.
    write(work, "lines.cases", "=== empty compare=lines\n--- in\n5\n--- out\n\\\n")
    write(work, "one.tern", "read x\nwrite 1\n")
    r = run(tern_test, "one.tern", "lines.cases", cwd=work)
    check(r.stdout.startswith("FAIL  empty\n  line 2: expected the end of the output, got \"1\"\n"),
          "the lines diff names the first line that differs", r.stdout)
    check("  got:\n    1 \"\"\n  > 2 \"1\"\n    (the end)\n" in r.stdout, "the lines diff shows lines around it",
          r.stdout)


def course(tern_test, work):
    folder = os.path.join(work, "course")
    write(folder, "gcd.cases", GCD_CASES)
    write(folder, "sum.cases", SUM_CASES)
    write(folder, "alice/gcd.tern", GCD)
    write(folder, "alice/sum.tern", SUM)
    write(folder, "bob/gcd.tern", GCD_WRONG)       # sum.tern missing
    write(folder, "carol/gcd.tern", NOT_COMPILING)
    write(folder, "carol/sum.tern", SUM)
    write(folder, "carol/notes.txt", "not a program\n")
    r = run(tern_test, "--course", "course", "--csv", "book.csv", "--feedback", "fb", "--jobs", "2", cwd=work)
    check(r.returncode == 3, "--course with a program that does not compile: status 3", r.stdout + r.stderr)
    rows = [line.split("  ") for line in r.stdout.splitlines()]
    rows = [[cell.strip() for cell in row if cell.strip()] for row in rows]
    check(rows == [["student", "gcd", "sum", "total"],
                   ["alice", "5/5", "1/1", "6 of 6 points"],
                   ["bob", "0/5", "missing", "0 of 6 points"],
                   ["carol", "0/5 (did not compile)", "1/1", "1 of 6 points"],
                   ["3 students, 2 exercises"]], "the gradebook: student by exercise, points and a total", r.stdout)
    with open(os.path.join(work, "book.csv"), newline="") as f:
        table = list(csv.reader(f))
    check(table == [["student", "gcd", "sum", "points", "max_points", "missing"],
                    ["alice", "5", "1", "6", "6", ""],
                    ["bob", "0", "0", "0", "6", "sum"],
                    ["carol", "0", "1", "1", "6", ""]], "the CSV gradebook", str(table))
    check(sorted(os.listdir(os.path.join(work, "fb"))) == ["alice.md", "bob.md", "carol.md"],
          "--course --feedback: a file per student", str(os.listdir(os.path.join(work, "fb"))))
    bob = read(os.path.join(work, "fb"), "bob.md")
    check(bob.startswith("# bob: 0 of 6 points\n") and "# sum.tern: missing" in bob and
          "FAIL two small (0 of 2 points)" in bob and "1071" not in bob,
          "a student's feedback covers every exercise, missing ones too, hidden cases held back", bob)
    check("expecting '='" in read(os.path.join(work, "fb"), "carol.md"), "feedback: why it did not compile")

    r = run(tern_test, "--course", "nowhere", cwd=work)
    check(r.returncode == 2 and "nowhere: not a folder" in r.stderr, "--course: not a folder", r.stderr)


# Reads a number, then writes it without end.
ECHO_FOREVER = "read x\nwhile 1 {\n  write x\n}\n"


def with_the_limits(tern_test, work):
    """A hidden case stopped by the output limit shows in the feedback by its
    verdict alone; the teacher's report keeps the start of its output."""
    write(work, "limit.cases", "output=64\n=== shown\n--- in\n5\n--- out\n5\n"
                               "=== held back hidden=yes\n--- in\n4242\n--- out\n4242\n")
    write(work, "echo.tern", ECHO_FOREVER)
    r = run(tern_test, "--json", "limit.json", "--feedback", "fb-limit", "--feedback-format", "json",
            "limit.cases", "echo.tern", cwd=work)
    check(r.returncode == 1, "output limit: status 1", r.stdout + r.stderr)
    teacher = json.loads(read(work, "limit.json"))["programs"][0]["results"]
    check([got["stop"] for got in teacher] == ["output", "output"] and
          all(0 < got["output_bytes"] <= 64 and len(got["output"]) <= 64 for got in teacher) and
          "4242\r\n4242" in teacher[1]["output"],
          "output limit: the teacher's report has both stops and the output so far", json.dumps(teacher))
    student = read(os.path.join(work, "fb-limit"), "echo.json")
    results = json.loads(student)["programs"][0]["results"]
    check(results[1] == {"case": "held back", "result": "ERROR", "points": 0} and "4242" not in student,
          "output limit: the hidden case's output is not in the feedback", student)
    check(results[0]["stop"] == "output" and "output limit" in results[0]["reason"] and
          "5\r\n5" in results[0]["output"], "output limit: the visible case says why", student)
    for form, ext in [("text", ".txt"), ("markdown", ".md")]:
        r = run(tern_test, "--feedback", "fb-limit", "--feedback-format", form, "limit.cases", "echo.tern",
                cwd=work)
        text = read(os.path.join(work, "fb-limit"), "echo" + ext)
        check("4242" not in text and "ERROR held back (0 of 1 points), a hidden case" in text and
              "output limit" in text, f"output limit: the {form} feedback", text)


def not_built_scores_nothing(tern_test, work):
    """A program that did not build scores nothing in the gradebook and the
    feedback, also on a case that brings a program of its own."""
    folder = os.path.join(work, "built")
    write(folder, "given.tern", "write 5\n")
    write(folder, "five.cases", "=== own\n--- in\n2 3 0\n--- out\n5\n"
                                "=== given file=given.tern points=4\n--- out\n5\n")
    write(folder, "dave/five.tern", SUM)
    write(folder, "erin/five.tern", NOT_COMPILING)
    r = run(tern_test, "--course", "built", "--csv", "built.csv", "--feedback", "fb-built", cwd=work)
    check(r.returncode == 3, "not built: --course status 3", r.stdout + r.stderr)
    check("erin" in r.stdout and "0/5 (did not compile)" in r.stdout and "dave" in r.stdout and "5/5" in r.stdout,
          "not built: the gradebook gives 0", r.stdout)
    with open(os.path.join(work, "built.csv"), newline="") as f:
        table = list(csv.reader(f))
    check(table[1:] == [["dave", "5", "5", "5", ""], ["erin", "0", "0", "5", ""]], "not built: the CSV gradebook",
          str(table))
    erin = read(os.path.join(work, "fb-built"), "erin.md")
    check(erin.startswith("# erin: 0 of 5 points\n") and "PASS" not in erin, "not built: the course feedback", erin)
    r = run(tern_test, "--feedback", "fb-one", "--feedback-format", "json", "built/five.cases",
            "built/erin/five.tern", cwd=work)
    data = json.loads(read(os.path.join(work, "fb-one"), "built_erin_five.json"))["programs"][0]
    check(r.returncode == 3 and data["points"] == 0 and
          all(got["result"] == "ERROR" and got["points"] == 0 and got["stop"] == "not built"
              for got in data["results"]), "not built: the feedback JSON", json.dumps(data))


def feedback_over_an_input(tern_test, work):
    """Feedback and the gradebook are not written over an input, and are
    written to a new file renamed into place."""
    folder = os.path.join(work, "over")
    write(folder, "sum.cases", SUM_CASES)
    write(folder, "ann/sum.tern", SUM)
    inputs = {name: read(folder, name) for name in ("sum.cases", "ann/sum.tern")}
    os.makedirs(os.path.join(work, "fb-over"), exist_ok=True)
    os.symlink("../over/ann/sum.tern", os.path.join(work, "fb-over", "over_ann_sum.md"))
    os.makedirs(os.path.join(work, "fb-course"), exist_ok=True)
    os.link(os.path.join(folder, "sum.cases"), os.path.join(work, "fb-course", "ann.md"))
    for args in (["--feedback", "fb-over", "over/sum.cases", "over/ann/sum.tern"],
                 ["--course", "over", "--feedback", "fb-course"],
                 ["--course", "over", "--csv", "over/ann/sum.tern"]):
        r = run(tern_test, *args, cwd=work)
        check(r.returncode == 2 and "a report is not written over an input" in r.stderr,
              f"over an input: {' '.join(args)} refused", f"{r.returncode} {r.stdout} {r.stderr}")
        for name, text in inputs.items():
            check(read(folder, name) == text, f"over an input: {name} kept after {' '.join(args)}")
    # A feedback file that is a second name of some other file is replaced,
    # not written through: that other file keeps what it held.
    write(work, "keep.txt", "kept\n")
    os.makedirs(os.path.join(work, "fb-new"), exist_ok=True)
    os.link(os.path.join(work, "keep.txt"), os.path.join(work, "fb-new", "ann.md"))
    r = run(tern_test, "--course", "over", "--feedback", "fb-new", cwd=work)
    check(r.returncode == 0 and read(os.path.join(work, "fb-new"), "ann.md").startswith("# ann: ") and
          read(work, "keep.txt") == "kept\n", "feedback: written to a new file and renamed",
          r.stdout + r.stderr + read(work, "keep.txt"))
    check(os.listdir(os.path.join(work, "fb-new")) == ["ann.md"], "feedback: no temporary file left",
          str(os.listdir(os.path.join(work, "fb-new"))))


def any_bytes_in_feedback(tern_test, work):
    """Feedback JSON and the cases' input and expected output stay valid
    JSON: a Latin-1 program name, a ^Z in the input, a 0xFF in the output."""
    write(work, "ff.nasm", "        mov dx, byte_ff\n        mov cx, 1\n        mov bx, 1\n        mov ah, 40h\n"
                           "        int 21h\n        mov ax, 4C00h\n        int 21h\nbyte_ff: db 0FFh\n")
    write(work, "bytes.cases", "=== one\n--- in\n7\\z\n--- out\nd\u00e9j\u00e0 7\n"
                               "=== ff nasm=ff.nasm compare=bytes\n--- out\nx\n")
    name = b"caf\xe9.tern"
    with open(os.path.join(work.encode(), name), "wb") as f:
        f.write(b"read x\nwrite x\n")
    r = subprocess.run([tern_test.encode(), b"--json", b"bytes.json", b"--feedback", b"fb-bytes",
                        b"--feedback-format", b"json", b"bytes.cases", name], capture_output=True, cwd=work)
    check(r.returncode == 1, "bytes: status 1", r.stdout.decode(errors="replace") + r.stderr.decode(errors="replace"))
    with open(os.path.join(work, "bytes.json"), "rb") as f:
        teacher = json.loads(f.read().decode("utf-8"))
    check(teacher["cases"][0]["input"] == "7\x1a\r\n" and teacher["cases"][0]["expected"] == "d\u00e9j\u00e0 7\n",
          "bytes: the input and expected output in the JSON report", json.dumps(teacher["cases"]))
    with open(os.path.join(work.encode(), b"fb-bytes", b"caf\xe9.json"), "rb") as f:
        student = json.loads(f.read().decode("utf-8"))
    program = student["programs"][0]
    check(program["program"] == "caf\u00e9.tern" and program["results"][1]["output"] == "\u00ff" and
          student["cases"][0]["input"] == "7\x1a\r\n", "bytes: the feedback JSON", json.dumps(student))


if __name__ == "__main__":
    sys.exit(main())
