#!/usr/bin/env python3
"""ternc -W: every message and warning on its token (PATH:LINE:COL), the
source line and caret line under it, the status with and without -Werror,
and the same output as without -W, byte for byte. The example programs and
the DOS test programs get no diagnostic, but for the few DOS cases that
show a trap on purpose. ternc --diagnostics=json: the same messages and
warnings at the same places as -W, the plain run's lines, output and status.

Usage: test_diagnostics.py --ternc PATH [unittest options]
"""

import glob
import json
import os
import re
import resource
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import run_e2e  # noqa: E402  (its reader of the .cases files)

TERNC = None

# The start of each diagnostic's text, to name it in the table below.
KINDS = {
    "expect": "error: expecting '='",
    "missing": "error: missing identifier",
    "large": "error: number too large",
    "name": "error: not a name: ",
    "else": "warning: no '{' follows this 'else'",
    "block": "warning: no '{' follows the condition",
    "group": "warning: operators of one level group to the right",
    "stray": "warning: ",  # the byte's text comes first
    "case": "warning: ",
    "brace": "warning: this '}' closes no block",
    "paren": "warning: this '(' has no ')'",
    "open": "warning: this '{' is still open",
    "sign": "warning: this '",
    "unset": "warning: '",
    # The helps: what another language taught, and how Tern writes it.
    "semi": "help: Tern needs nothing between statements: remove this ';'",
    "eq": "help: Tern has no '==': for a == b write 1 - ((a < b) + (a > b))",
    "ne": "help: Tern has no '!=': for a != b write (a < b) + (a > b)",
    "le": "help: Tern has no '<=': for a <= b write 1 - (a > b)",
    "ge": "help: Tern has no '>=': for a >= b write 1 - (a < b)",
    "addto": "help: Tern has no '+=': for x += y write x = x + y",
    "incr": "help: Tern has no '++': to add 1 to x write x = x + 1",
    "mod": "help: Tern has no '%': the remainder of a / b is (a - (a / b) * b)",
    "for": "help: Tern has no for loop: write the start, then while CONDITION { BODY STEP }",
    "andand": "help: Tern has no '&&': two comparisons both hold when their product is 1",
    "oror": "help: Tern has no '||': one of two comparisons holds when their sum is not 0",
    "and": "help: Tern has no 'and', so 'and' is a variable here",
    "or": "help: Tern has no 'or', so 'or' is a variable here",
    "not": "help: Tern has no 'not', so 'not' is a variable here: for not (a < b) write 1 - (a < b)",
    "neg": "help: a sign stands only before a name or a number: for -(...) write 0 - (...)",
    "mean": "help: did you mean '",
}


def run(args, source, limit=None):
    """Runs ternc with ARGS and the source as prog.tern in a fresh folder;
    returns (status, stdout, stderr) as bytes."""
    with tempfile.TemporaryDirectory() as folder:
        with open(os.path.join(folder, "prog.tern"), "wb") as f:
            f.write(source if isinstance(source, bytes) else source.encode())

        def limited():
            if limit is not None:
                resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        r = subprocess.run([TERNC, *args, "prog.tern"], cwd=folder, capture_output=True, preexec_fn=limited)
        return r.returncode, r.stdout, r.stderr


def operator_list():
    """The operator characters as the messages list them, from the table ternc prints."""
    tables = json.loads(subprocess.run([TERNC, "--language"], capture_output=True, check=True).stdout)
    return " ".join(tables["operatorCharacters"])


def headers(stderr):
    """The first line of each -W diagnostic, without the path."""
    return [line[len("prog.tern:"):] for line in stderr.decode("latin-1").split("\n")
            if line.startswith("prog.tern:")]


# Each program with every diagnostic -W gives it, in order: "LINE:COL KIND".
TABLE = [
    # The traps the issue names, each on its token.
    ("read a\nif a == 3 { write 1 }\n", ["2:6 name", "2:6 eq"]),
    ("read a\nwhile a (a = a - 1)", ["2:10 expect"]),
    ("read a\nif a b = 1 write b", ["2:6 block"]),
    ("write ;", ["1:7 name"]),
    ("x = 1\n5 = x", ["2:1 name"]),
    ("read 70000\nwrite 1\n", ["1:6 name"]),
    ("read y +5 = y", ["1:9 name"]),
    ("read -7", ["1:7 name"]),
    ("y = 1 write y * )", ["1:17 name"]),
    ("read x\nif x > 0 { write 1 } else if x < 0 { write 2 }\n", ["2:22 else"]),
    ("if 1 { } else\n  write 2", ["1:10 else"]),
    ("read n\nwhile n > 0 write n", ["2:13 block"]),
    ("read n\nif n write n", ["2:6 block"]),
    ("read n write n - n / 10 * 10", ["1:20 group"]),
    # Right grouping: the first operator of a run that groups otherwise.
    ("read a read b read c write a - b - c", ["1:30 group"]),
    ("read a read b read c write a - b + c", ["1:30 group"]),
    ("read a read b read c write a / b * c", ["1:30 group"]),
    ("read a read b read c write a * b / c", ["1:30 group"]),
    ("read a read b read c write a < b < c", ["1:30 group"]),
    ("read a read b read c write a > b < c", ["1:30 group"]),
    ("read a read b read c read x write x + a - b + c", ["1:41 group"]),
    ("read a read b read c read d write a * b * c / d", ["1:41 group"]),
    ("read a read b read c write a + b + c write a + b - c write a * b * c", []),
    ("read a read b read c write (a - b) - c write a - (b - c) write a - b * c", []),
    ("read a read b read c write a - b < c write a < b - c", []),
    ("read a read b read c write a - b - c - a - b", ["1:30 group"]),
    ("read a read b write a - b - (a - b - a)", ["1:23 group", "1:32 group"]),
    # Parentheses end a run, or stand inside one as an operand.
    ("read a read b read c read d write a - (b - c) + d", ["1:37 group"]),
    ("read a read b read c write a - (b) - c", ["1:30 group"]),
    ("read a read b read c write a * (b / c) write a / (b * c) write (a - b) - c", []),
    ("read a read b read c read d write a - b * c - d", ["1:37 group"]),
    ("read a read b write (a < b) < (a > b)", []),
    ("read a read b write ((a)) - -b - (a)", ["1:27 group"]),
    # Bytes that only separate: the first byte of each run.
    ("x = 1 & 2", ["1:7 stray", "1:9 name", "1:10 missing"]),
    ("my_var = 1", ["1:3 stray", "1:4 expect"]),
    ("x = 1!!, y = 2", ["1:6 stray"]),
    ("x = 1 # note\nwrite x", ["1:7 stray", "2:1 expect"]),
    ("x = 1 \xe9 write x".encode("utf-8"), ["1:7 stray"]),
    (b"x = 1\x00write x", ["1:6 stray"]),
    ("x = 1\r\n\twrite x\r\n", []),
    # Keywords in another case at the start of a statement.
    ("Read x", ["1:1 case", "1:6 expect"]),
    ("x = 1 WHILE x { }", ["1:7 case", "1:13 expect"]),
    ("x = 1 If = 2 write If Else = If write Else", []),
    ("Write", ["1:1 case", "1:6 missing"]),
    ("x = 1 if x { } Else { }", ["1:16 case", "1:21 expect"]),
    # Brackets: a "}" that closes no block, an unclosed "(" or "{".
    ("write 1 } write 2", ["1:9 brace"]),
    ("x = 1 } y = 2 % 3", ["1:7 brace"]),
    ("x = (1 + 2\nwrite x", ["1:5 paren"]),
    ("x = ((1)\nwrite x", ["1:5 paren"]),
    ("while 1 {\n  write 1\n", ["1:9 open"]),
    ("{ { write 1 }", ["1:1 open"]),
    ("x = (1 write x }", ["1:5 paren", "1:16 brace"]),
    # A sign on a read or assignment target.
    ("read -x write x", ["1:6 sign"]),
    ("+x = 1 write x", ["1:1 sign"]),
    ("-+x = 1 write x", ["1:1 sign"]),
    ("x = -1 y = 3 - -x write y", []),
    # Variables nothing stores into: their first use.
    ("write cuont", ["1:7 unset"]),
    ("count = 1\nwrite cuont + cuont\nwrite cuont", ["2:7 unset", "2:7 mean"]),
    ("write n read n", []),
    ("while i < 3 { i = i + 1 }", []),
    ("write a + B read b", ["1:7 unset", "1:11 unset", "1:11 mean"]),
    # The parse's own reports.
    ("x = 1 +\n\n", ["1:8 missing"]),
    ("read n\nwrite\n", ["2:6 missing"]),
    ("read x\n-", ["2:2 missing", "2:2 missing"]),
    ("x = 70000\nwrite x\n", ["1:5 large"]),
    ("x = -00070000", ["1:6 large"]),
    ("read 5 x = 70000 +", ["1:6 name", "1:12 large", "1:19 missing"]),
    # The place after the last token comes before stray bytes that follow it.
    ("x = 1 +&&\n", ["1:8 missing", "1:8 stray", "1:8 andand"]),
    # A CR alone ends no line.
    ("x = 1\ry = 2\rz 3", ["1:15 expect"]),
    ("{ {\n}", ["1:1 open"]),
    # Fatal messages: the warnings found before them, then the message.
    ("x = 1\ny = 2\nz 3 \nw = 4\n", ["3:3 expect"]),
    ("x = a & b\nw = 4\n", ["1:7 stray", "2:1 expect"]),
    ("x = 1; y = 2", ["1:6 semi", "1:8 expect"]),
    ("read 5 x 1", ["1:10 expect"]),
    # The checks over finished statements wait for the end of the parse: a
    # fatal error in a later statement shows none of them.
    ("read a read b write a - b - a\nwrite cuont\nz 3", ["3:3 expect"]),
    ("read a write a - a - a\nif a write a", ["1:16 group", "2:6 block"]),
    # Helps for what other languages taught, each on the bytes it is about.
    ("read a\nwrite a;\nwrite 2", ["2:8 semi", "3:1 expect"]),
    ("read a read b if a != b { write 1 }", ["1:20 stray", "1:20 ne", "1:23 expect"]),
    ("read a if a <= 3 { write 1 }", ["1:13 le", "1:18 expect"]),
    ("read a if a >= 3 { write 1 }", ["1:13 ge", "1:18 expect"]),
    ("read a if (a == 3) { write 1 }", ["1:11 paren", "1:14 eq", "1:20 expect"]),
    ("x = 0 x += 2", ["1:9 addto", "1:9 expect"]),
    ("x = 0\nx++\nwrite x", ["2:2 incr", "2:2 expect"]),
    # First on its line, "++" is taken as "+ +" by Tern, and likely meant to add 1.
    ("x = 0\n++x", ["2:1 incr"]),
    ("read a read b write a ++b write a + +b", []),
    ("read a read b if a < 1 && b < 2 { write 1 }", ["1:24 stray", "1:24 andand", "1:27 block", "1:29 expect"]),
    ("read a read b if a < 1 || b < 2 { write 1 }", ["1:24 stray", "1:24 oror", "1:27 block", "1:29 expect"]),
    ("read a read b if a and b { write 1 }", ["1:20 block", "1:20 and", "1:24 expect"]),
    ("read a read b write a or b", ["1:23 or", "1:26 expect"]),
    ("read a write a + or", ["1:18 unset", "1:18 or"]),
    ("read a write not a", ["1:14 unset", "1:14 not", "1:19 missing"]),
    ("and = 1 or = 0 not = 1 write and + or + not", []),
    ("read a write -(a)", ["1:14 neg", "1:17 expect"]),
    ("read a write 0 - (a) write -a", []),
    # Did you mean: one edit from a stored name (changed, added, removed or
    # swapped); a short name only when it differs in case.
    ("count = 1\nwrite cuont", ["2:7 unset", "2:7 mean"]),
    ("total = 1 write totl write totals write tatal", ["1:17 unset", "1:17 mean", "1:28 unset",
                                                        "1:28 mean", "1:41 unset", "1:41 mean"]),
    ("total = 1 write tltoa", ["1:17 unset"]),
    ("ab = 1 write ac write x read y", ["1:14 unset", "1:23 unset"]),
    ("Ab = 1 write ab", ["1:14 unset", "1:14 mean"]),
]


# Rows that hold while the language lacks what they are about: "%" as an
# operator, "for" as a keyword (docs/extending.md adds both).
LANGUAGE_ROWS = [
    (lambda tables: "%" not in tables["operatorCharacters"],
     "read a write a % 2", ["1:16 stray", "1:16 mod", "1:18 name", "1:19 missing"]),
    (lambda tables: "for" not in tables["keywords"],
     "for i = 1 ; i < 4 ; i = i + 1 { write i }", ["1:1 for", "1:5 expect"]),
    (lambda tables: "for" not in tables["keywords"], "for = 3 write for", []),
]


def table():
    """TABLE, and the rows of LANGUAGE_ROWS that hold for the tables ternc prints."""
    tables = json.loads(subprocess.run([TERNC, "--language"], capture_output=True, check=True).stdout)
    return TABLE + [(source, expected) for holds, source, expected in LANGUAGE_ROWS if holds(tables)]


def expected_header(entry):
    position, kind = entry.split(" ")
    return position, KINDS[kind]


class Positions(unittest.TestCase):
    def test_table(self):
        for source, expected in table():
            with self.subTest(source=source):
                status, out, err = run(["-W"], source)
                found = headers(err)
                self.assertEqual([h.split(": ", 1)[0] for h in found], [e.split(" ")[0] for e in expected], found)
                for header, entry in zip(found, expected):
                    position, kind = expected_header(entry)
                    self.assertTrue(header.startswith(f"{position}: {kind}"), header)
                # Three lines each: the header, the source line, the caret line.
                self.assertEqual(err.count(b"\n"), 3 * len(found), err)

    def test_w_changes_no_output_and_no_status(self):
        for source, expected in table():
            with self.subTest(source=source):
                plain = run([], source)
                self.assertEqual(run(["-W"], source)[:2], plain[:2])
                self.assertEqual(run(["--warnings"], source)[:2], plain[:2])
                werror = run(["-Werror"], source)
                self.assertEqual(werror[1], plain[1])
                # A help is no warning: it never makes an error.
                warned = [e for e in expected if not expected_header(e)[1].startswith("help:")]
                self.assertEqual(werror[0], 1 if warned else plain[0])

    def test_plain_messages_have_no_places_and_no_warnings(self):
        cases = [
            ("read a\nif a == 3 { write 1 }\n", 1, "2: not a name: =\n"),
            ("read 70000\nwrite 1\n", 1, "2: not a name: 70000\n"),
            ("read 70000 \nwrite 1\n", 1, "1: not a name: 70000\n"),
            ("read 5 x = 70000 +", 1, "1: number too large\n1: missing identifier\n1: not a name: 5\n"),
            ("read 5 x 1", 1, "error(1): expecting '='\n"),
            ("write cuont x = 1 } !", 0, ""),
        ]
        for source, status, err in cases:
            with self.subTest(source=source):
                result = run([], source)
                self.assertEqual((result[0], result[2].decode()), (status, err))


class Form(unittest.TestCase):
    def test_whole_output_of_each_message(self):
        cases = [
            ("x = 1; y = 2", 1,
             "prog.tern:1:6: help: Tern needs nothing between statements: remove this ';'\nx = 1; y = 2\n     ^\n"
             "prog.tern:1:8: error: expecting '='\nx = 1; y = 2\n       ^\n"),
            ("read n\nwrite\n", 1,
             "prog.tern:2:6: error: missing identifier\nwrite\n     ^\n"),
            ("x = 70000\nwrite x\n", 1,
             "prog.tern:1:5: error: number too large\nx = 70000\n    ^~~~~\n"),
            ("read 70000\nwrite 1\n", 1,
             "prog.tern:1:6: error: not a name: 70000\nread 70000\n     ^~~~~\n"),
            ("read 1234567890123456789012345678901234567890", 1,
             "prog.tern:1:6: error: not a name: 12345678901234567890123456789012...\n"
             "read 1234567890123456789012345678901234567890\n     ^" + "~" * 39 + "\n"),
            # A tab stays a tab under it; a CR before the line feed is not shown.
            ("x = 1\r\n\tz 3\r\n", 1,
             "prog.tern:2:4: error: expecting '='\n\tz 3\n\t  ^\n"),
            # A character of several bytes takes one column on the caret line.
            ("x = 1 \u00e9\u00e9 write x".encode("utf-8"), 0,
             "prog.tern:1:7: warning: '\u00e9' is no letter, digit or operator, so it only separates what "
             "stands on either side; names are letters and digits only, and the operators are "
             f"{operator_list()}\nx = 1 \u00e9\u00e9 write x\n      ^~\n"),
            ("if 1 { write 1 } else if 0 { write 2 }", 0,
             "prog.tern:1:18: warning: no '{' follows this 'else', so the else block is empty, and the "
             "statement after it is a separate statement that runs either way; for 'else if', write "
             "'else { if ... }'\nif 1 { write 1 } else if 0 { write 2 }\n                 ^~~~\n"),
            ("read n while n > 0 write n", 0,
             "prog.tern:1:20: warning: no '{' follows the condition, so the while block is empty and this "
             "statement is not part of it; put the block in '{' and '}'\n"
             "read n while n > 0 write n\n                   ^~~~~\n"),
            ("read a read b write a * b / 2", 0,
             "prog.tern:1:23: warning: operators of one level group to the right, so this '*' applies to "
             "all that follows it: a * b / c means a * (b / c); for (a * b) / c, write the parentheses\n"
             "read a read b write a * b / 2\n                      ^\n"),
            ("Read x", 1,
             "prog.tern:1:1: warning: 'Read' is taken as a name, not as the keyword 'read': keywords are "
             "written in lowercase\nRead x\n^~~~\nprog.tern:1:6: error: expecting '='\nRead x\n     ^\n"),
            ("write 1 } write 2", 0,
             "prog.tern:1:9: warning: this '}' closes no block, so the program ends here and the rest of "
             "the file is ignored; remove it, or add the '{' it was meant to close\n"
             "write 1 } write 2\n        ^\n"),
            ("x = (1 + 2", 0,
             "prog.tern:1:5: warning: this '(' has no ')', so the expression ends without it; add the ')'\n"
             "x = (1 + 2\n    ^\n"),
            ("{ write 1", 0,
             "prog.tern:1:1: warning: this '{' is still open at the end of the source, so its block runs to "
             "the end of the file; add the '}' that closes it\n{ write 1\n^\n"),
            ("read -x write x", 0,
             "prog.tern:1:6: warning: this '-' is ignored: a sign before the variable of a read or an "
             "assignment changes nothing, and 'x' itself is stored into\nread -x write x\n     ^\n"),
            ("write cuont", 0,
             "prog.tern:1:7: warning: 'cuont' is never read into or assigned, so its value is always 0; "
             "is it a misspelt name?\nwrite cuont\n      ^~~~~\n"),
        ]
        for source, status, err in cases:
            with self.subTest(source=source):
                result = run(["-W"], source)
                self.assertEqual(result[0], status)
                self.assertEqual(result[2].decode("utf-8"), err)

    def test_werror_writes_warnings_as_errors(self):
        status, _, err = run(["-Werror"], "write cuont")
        self.assertEqual(status, 1)
        self.assertTrue(err.startswith(b"prog.tern:1:7: error: 'cuont' is never"), err)
        # A help stays a help, and the status what it was.
        status, _, err = run(["-Werror"], "x = 0\n++x\nwrite x\n")
        self.assertEqual(status, 0)
        self.assertTrue(err.startswith(b"prog.tern:2:1: help: Tern has no '++'"), err)

    def test_nesting_too_deep(self):
        # Under this address-space limit the compile gets a 256 MiB stack,
        # 65536 levels; the line named is the one of the bracket past the limit.
        with open(TERNC, "rb") as f:
            if b"__asan_init" in f.read():
                self.skipTest("AddressSanitizer needs more address space than the limit leaves")
        source = "x = " + "(\n" * 70000 + "1"
        status, out, err = run(["-W"], source, limit=600 << 20)
        if status == 0 and b"" == err:
            self.skipTest("the system reserved a deeper stack than the limit should leave")
        self.assertEqual((status, out), (1, b""))
        self.assertEqual(err, b"prog.tern:65537:1: error: nesting too deep\n(\n^\n")
        self.assertEqual(run([], source, limit=600 << 20)[2], b"error(65537): nesting too deep\n")

    def test_control_bytes_show_as_question_marks(self):
        status, _, err = run(["-W"], "x = 1\ry = 2\rz 3")
        self.assertEqual(err, b"prog.tern:1:15: error: expecting '='\nx = 1?y = 2?z 3\n              ^\n")

    def test_long_lines_are_shown_around_the_place(self):
        source = "x = 1 " * 100 + "y 2"
        status, _, err = run(["-W"], source)
        lines = err.decode().split("\n")
        self.assertEqual(lines[0], "prog.tern:1:603: error: expecting '='")
        self.assertEqual(lines[1], source[602 - 80:])
        self.assertEqual(lines[2], " " * 80 + "^")

    def test_file_and_option_messages_keep_their_text(self):
        r = subprocess.run([TERNC, "-W", "/nonexistent/prog.tern"], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (1, "can't open file for reading: /nonexistent/prog.tern\n"))
        r = subprocess.run([TERNC, "-W"], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (1, f"usage: {TERNC} [infile]\n"))
        r = subprocess.run([TERNC, "-Wall", "x.tern"], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (1, f"unknown option: -Wall\nusage: {TERNC} [infile]\n"))


def placed_w(stderr):
    """(line, column, severity, text, carets) of each -W diagnostic."""
    lines = stderr.decode("utf-8", "replace").split("\n")
    found = []
    for i, line in enumerate(lines):
        m = re.match(r"prog\.tern:(\d+):(\d+): (error|warning|help): (.*)$", line)
        if m:
            marks = sum(lines[i + 2].count(c) for c in "^~")
            found.append((int(m.group(1)), int(m.group(2)), m.group(3), m.group(4), marks))
    return found


def carets(source, entry):
    """The characters -W marks for a JSON entry: those of its span (at least
    one), a character of several bytes counting once."""
    data = source if isinstance(source, bytes) else source.encode()
    line_start = 0
    for _ in range(entry["line"] - 1):
        line_start = data.index(b"\n", line_start) + 1
    first = line_start + entry["column"] - 1
    marked = data[first:first + entry["span"]]
    return max(1, sum(1 for b in marked if b & 0xC0 != 0x80))


class Json(unittest.TestCase):
    def document(self, args, source):
        status, out, err = run(args, source)
        document = json.loads(err.decode("utf-8"))
        self.assertEqual(set(document), {"diagnostics"})
        for entry in document["diagnostics"]:
            self.assertEqual(set(entry), {"kind", "text", "plain", "line", "column", "span"}, entry)
        return status, out, document["diagnostics"]

    def test_same_diagnostics_as_w_and_same_run_as_plain(self):
        for source, _ in table():
            with self.subTest(source=source):
                status, out, entries = self.document(["--diagnostics=json"], source)
                plain = run([], source)
                self.assertEqual((status, out), plain[:2])
                messages = [e for e in entries if e["kind"] not in ("warning", "help")]
                warnings = [e for e in entries if e["kind"] in ("warning", "help")]
                # The messages first, the plain run's lines in its order; then the warnings.
                self.assertEqual(entries, messages + warnings)
                self.assertEqual("".join(e["plain"] + "\n" for e in messages), plain[2].decode())
                self.assertTrue(all(e["plain"] is None for e in warnings))
                self.assertEqual([e["kind"] for e in messages if e["kind"] == "fatal"],
                                 ["fatal"] if plain[2].startswith(b"error(") else [])
                # Every entry is one of -W's, at its place and with its marks.
                as_w = [(e["line"], e["column"], "error" if e["kind"] == "fatal" else e["kind"], e["text"],
                         carets(source, e)) for e in entries]
                self.assertEqual(sorted(as_w), sorted(placed_w(run(["-W"], source)[2])))
                # The places are in the order of the source within the warnings.
                self.assertEqual(warnings, sorted(warnings, key=lambda e: (e["line"], e["column"])))
                werror = run(["-Werror"], source)
                self.assertEqual(run(["-Werror", "--diagnostics=json"], source)[:2], werror[:2])

    def test_messages_outside_the_source_have_no_place(self):
        r = subprocess.run([TERNC, "--diagnostics=json", "/nonexistent/prog\xff.tern".encode("latin-1")],
                           capture_output=True)
        self.assertEqual(r.returncode, 1)
        text = "can't open file for reading: /nonexistent/prog\ufffd.tern"
        self.assertEqual(json.loads(r.stderr), {"diagnostics": [
            {"kind": "fatal", "text": text, "plain": text, "line": None, "column": None, "span": None}]})
        r = subprocess.run([TERNC, "--diagnostics=json", "--map"], capture_output=True, text=True)
        self.assertEqual(r.returncode, 1)
        self.assertEqual([(e["kind"], e["plain"]) for e in json.loads(r.stderr)["diagnostics"]],
                         [("error", "option --map needs a file"), ("fatal", f"usage: {TERNC} [infile]")])

    def test_a_clean_program_gives_an_empty_document(self):
        self.assertEqual(self.document(["--diagnostics=json"], "read n\nwrite n * 2\n"), (0, run([], "read n\nwrite n * 2\n")[1], []))
        # --diagnostics=text after it: the plain messages again.
        self.assertEqual(run(["--diagnostics=json", "--diagnostics=text"], "write ;"), run([], "write ;"))

    def test_text_with_quotes_and_control_bytes(self):
        source = b"x = 1 \x01 write x\nread \"\\\n"
        _, _, entries = self.document(["--diagnostics=json"], source)
        texts = [e["text"] for e in entries]
        self.assertTrue(texts[0] == "missing identifier", texts)
        self.assertTrue(texts[1].startswith("byte 0x01 is no letter"), texts)
        self.assertTrue(texts[2].startswith("'\"' is no letter"), texts)


# DOS test cases that show a trap on purpose, with what -W says about them.
E2E_TRAPS = {
    "expressions.cases:sub-groups-right": ["1:10 group"],
    "expressions.cases:sub-add-groups-right": ["1:10 group"],
    "expressions.cases:div-groups-right": ["1:11 group"],
    "expressions.cases:div-mul-groups-right": ["1:10 group"],
    "expressions.cases:compare-groups-right": ["1:9 group", "3:9 group"],
    "expressions.cases:long-right-chain": ["1:9 group"],
    "expressions.cases:unset-variable-is-zero": ["1:7 unset"],
    "statements.cases:keywords-as-names": ["7:15 unset"],
}


def repository_programs():
    programs = []
    for path in sorted(glob.glob(os.path.join(REPO, "examples", "*.tern"))):
        with open(path, "rb") as f:
            programs.append(("examples/" + os.path.basename(path), f.read()))
    for path in sorted(glob.glob(os.path.join(REPO, "tests", "e2e", "*.cases"))):
        for case in run_e2e.parse_cases(path):
            if case["nasm"]:
                continue
            name = f"{os.path.basename(path)}:{case['name']}"
            if case["file"]:
                with open(os.path.join(REPO, case["file"]), "rb") as f:
                    programs.append((name, f.read()))
            else:
                programs.append((name, ("\n".join(case["program"]) + "\n").encode()))
    return programs


class RepositoryPrograms(unittest.TestCase):
    def test_examples_and_dos_programs_get_no_diagnostic(self):
        programs = repository_programs()
        self.assertEqual(len([n for n, _ in programs if n.startswith("examples/")]), 9)
        self.assertGreater(len(programs), 100)
        seen = set()
        for name, source in programs:
            with self.subTest(program=name):
                status, _, err = run(["-W"], source)
                expected = E2E_TRAPS.get(name, [])
                self.assertEqual([h.split(": ", 1)[0] for h in headers(err)], [e.split(" ")[0] for e in expected])
                for header, entry in zip(headers(err), expected):
                    position, kind = expected_header(entry)
                    self.assertTrue(header.startswith(f"{position}: {kind}"), header)
                self.assertEqual(status, 0)
                seen.add(name)
        self.assertEqual(set(E2E_TRAPS) - seen, set(), "trap cases no longer in the DOS tests")


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) < 2 or args[0] != "--ternc":
        sys.exit(__doc__)
    TERNC = os.path.abspath(args[1])
    unittest.main(argv=[sys.argv[0]] + args[2:])
