#!/usr/bin/env python3
"""tern-run as a user runs it: output with LF line ends, the exit statuses
its --help promises, the machine's stops and DOSBox's time limit, the
traces, the kept work folder, its parts found from its own location in a
build folder of a copy of the source tree, and tools/tern-run, which runs it
from the source tree.

Usage: test_tern_run.py --ternc PATH --translator PATH --machine PATH --tern-run PATH [unittest options]
Exits 77 (skipped) where dosbox or nasm is missing.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing cached in the source tree
import toolpaths  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SKIP = 77

TERNC = None
TRANSLATOR = None
MACHINE = None
TERN_RUN = None


def tern_run(args, stdin=b"", env=None, program=None):
    full_env = dict(os.environ, TERNC=TERNC)
    full_env.pop("TERN_RUN_KEEP", None)
    full_env.pop("TERN_RUN_TIMEOUT", None)
    full_env.update(env or {})
    r = subprocess.run([program or TERN_RUN] + args, input=stdin, capture_output=True,
                       env=full_env, timeout=120)
    return r.returncode, r.stdout.decode("latin-1"), r.stderr.decode("latin-1")


class TernRun(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tern-run-test-")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def source(self, text):
        path = os.path.join(self.dir, "p.tern")
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_runs(self):
        # (options, program, input, environment, status, stdout, start of stderr)
        divide = "divide error at line 1: division by zero, or a quotient that does not fit in a word"
        cases = [
            ([], "read a read b write a + b", b"40 2\r\n", {}, 0, "\n\n42\n", ""),
            ([], "write 1 write -2", b"", {}, 0, "1\n-2\n", ""),
            # Every stop keeps what was written before it.
            (["--steps", "10000"], "write 7 while 1 { }", b"", {}, 1, "7\n",
             "tern-run: stopped after 10000 instructions: the program did not end\n"),
            (["--steps=500"], "write 7 while 1 { }", b"", {}, 1, "7\n",
             "tern-run: stopped after 500 instructions: the program did not end\n"),
            ([], "write 5\nwrite 1 / 0", b"", {}, 1, "5\n", f"tern-run: {divide.replace('line 1', 'line 2')}\n"),
            ([], "write 1 / 0", b"", {}, 1, "", f"tern-run: {divide}\n"),
            # In DOSBox the time limit stops both.
            (["--dosbox"], "write 7 while 1 { }", b"", {"TERN_RUN_TIMEOUT": "2"}, 1, "7\n",
             "tern-run: stopped after 2 s"),
            (["--dosbox"], "write 1 / 0", b"", {"TERN_RUN_TIMEOUT": "2"}, 1, "", "tern-run: stopped after 2 s"),
            (["--dosbox"], "write 1 write -2", b"", {}, 0, "1\n-2\n", ""),
            # ternc's messages and warnings come with their places (-W).
            ([], "x + 1", b"", {}, 1, "", "{path}:1:3: error: expecting '='\nx + 1\n  ^\ntern-run: ternc failed (1)\n"),
            ([], "write cuont", b"", {}, 0, "0\n", "{path}:1:7: warning: 'cuont' is never read into or assigned"),
            (["--dosbox"], "write 1", b"", {"TERN_RUN_TIMEOUT": "soon"}, 2, "",
             "tern-run: TERN_RUN_TIMEOUT is not a number"),
            ([], "write 1", b"", {"TERNC": os.path.join(REPO, "no-such-ternc")}, 2, "",
             f"tern-run: ternc not found (TERNC={os.path.join(REPO, 'no-such-ternc')})"),
            ([], "write 1", b"", {"TERNC": "no-such-ternc-on-path"}, 2, "",
             "tern-run: ternc not found (TERNC=no-such-ternc-on-path)"),
            ([], "write 1", b"", {"TERNC": REPO}, 2, "", "tern-run: ternc not found"),
        ]
        for options, program, data, env, status, out, err in cases:
            with self.subTest(options=options, program=program, env=env):
                path = self.source(program)
                err = err.replace("{path}", path)
                got = tern_run(options + [path], data, env)
                self.assertEqual(got[:2], (status, out), got[2])
                self.assertTrue(got[2].startswith(err), got[2])
                if not err:
                    self.assertEqual(got[2], "")

    def test_trace(self):
        status, out, err = tern_run(["--trace", self.source("a = 5\nwrite a")])
        self.assertEqual((status, out), (0, "5\n"), err)
        lines = err.splitlines()
        # One line per instruction: count, IP, the assembly's text, the source
        # line, the registers after it, the top of the stack.
        # The frame first (no source line), then line 1's code.
        self.assertRegex(lines[0], r"^ +1  0000  mov ax,@data +AX=[0-9A-F]{4} BX=0000 CX=00FF DX=0100 SP=FFFE$")
        self.assertRegex(lines[1], r"^ +2  0003  mov ds,ax +AX=")
        self.assertRegex(lines[2], r"^ +3  0005  mov ax,5 +line 1 +AX=0005 BX=0000 CX=00FF DX=0100 SP=FFFE$")
        self.assertRegex(lines[3], r"^ +4  0008  push ax +line 1 +AX=0005 .* SP=FFFC  stack 0005$")
        self.assertEqual([int(line.split()[0]) for line in lines], list(range(1, len(lines) + 1)))
        self.assertIn("int 21h", lines[-1])
        # With --why the instructions are traced as before, and the answer follows.
        status, out, err = tern_run(["--trace", "--why", "a", self.source("a = 5\nwrite a")])
        self.assertEqual(err.splitlines()[:-1], lines)
        self.assertEqual(err.splitlines()[-1], "why a: a = 5: stored at step 6, line 1: a = 5")

    def test_trace_lines(self):
        status, out, err = tern_run(["--trace=lines", self.source("read a\nb = a * 2\nwrite b\na = 0")],
                                    b"21\r\n")
        self.assertEqual((status, out), (0, "\n42\n"), err)
        lines = [line.split(None, 1)[1] for line in err.splitlines()]
        self.assertEqual(lines, ["line 1: read a  a=21", "line 2: b = 21 * 2 = 42  b=42", "line 3: write 42",
                                 "line 4: a = 0  a=0"])

    def test_trace_lines_names_variables_as_the_source_does(self):
        # The translator writes names in lower case, and ternc renames one the
        # assembler would not take: the trace shows the source's own names.
        for source, stdin, expected in [
                ("read N\nN = N + 1\nwrite N", b"3\r\n",
                 ["line 1: read N  N=3", "line 2: N = 3 + 1 = 4  N=4", "line 3: write 4"]),
                ("ax = 2\nMov = ax * 3\nwrite Mov", b"",
                 ["line 1: ax = 2  ax=2", "line 2: Mov = 2 * 3 = 6  Mov=6", "line 3: write 6"])]:
            with self.subTest(source=source):
                status, out, err = tern_run(["--trace=lines", self.source(source)], stdin)
                self.assertEqual(status, 0, err)
                self.assertEqual([line.split(None, 1)[1] for line in err.splitlines()], expected)

    def test_trace_lines_shows_each_statement_evaluated(self):
        gcd = os.path.join(REPO, "examples", "gcd.tern")
        status, out, err = tern_run(["--trace=lines", gcd], b"48 18\n")
        self.assertEqual((status, out), (0, "\n\n6\n"), err)
        lines = [line.split(None, 1)[1] for line in err.splitlines()]
        self.assertEqual(lines[2:6], ["line 3: while 18 > 0 = 1 {",
                                      "line 4: r = 48 - (48 / 18) * 18 = 48 - 2 * 18 = 48 - 36 = 12  r=12",
                                      "line 5: a = 18  a=18", "line 6: b = 12  b=12"])
        self.assertEqual(lines[-2:], ["line 3: while 0 > 0 = 0 {", "line 8: write 6"])
        # Negative values in parentheses within an expression, a value's own
        # parentheses gone with it, and a statement cut short by a stop.
        status, out, err = tern_run(["--trace=lines", self.source(
            "x = 0 - 3\ny = (x) * (2 - 5)\nwrite ((y + 1))\nwrite 7 / (x + 3)")])
        self.assertEqual(status, 1)
        lines = [line.split(None, 1)[1] for line in err.splitlines()]
        self.assertEqual(lines[:4], ["line 1: x = 0 - 3 = -3  x=-3", "line 2: y = -3 * (2 - 5) = -3 * (-3) = 9  y=9",
                                     "line 3: write ((9 + 1)) = 10", "line 4: write 7 / (-3 + 3) = 7 / 0"])

    def test_why(self):
        # (program, input, questions, the answers on standard error after the run's own lines)
        branches = ("read a\nread b\nif a < b {\n  write a\n} else {\n  write b\n}\n"
                    "while a > 100 {\n  a = a - 1\n}\nd = b - 18\nwrite a / d\n")
        divide = ("read n\ni = 0\nwhile i < n {\n  i = i + 1\n  if i > 2 {\n    write 100 / (n - i)\n  }\n}\n")
        with open(os.path.join(REPO, "examples", "gcd.tern")) as f:
            gcd = f.read()
        cases = [
            ("gcd", gcd, b"48 18\n",
             ["r", "line:8", "output:3", "output:4", "stop", "line:7", "never"],
             ["why r: r = 0: stored at step 397, line 4: r = 12 - (12 / 6) * 6 = 12 - 2 * 6 = 12 - 12 = 0",
              "  from a = 12: stored at step 355, line 5: a = 12",
              "  from b = 6: stored at step 359, line 6: b = 6",
              "why line 8: it ran once, at step 421: write 6",
              'why output line 3: "6", written at step 469, line 8: write 6',
              "why output line 4: the output has 3 lines",
              "why stop: it did not stop: the program ended at step 476, line 8",
              "why line 7: it holds no statement",
              "why never: the program has no variable never that ran"]),
            ("if, else and a loop never entered; a divisor stored as 0", branches, b"48 18\n",
             ["line:4", "line:6", "line:9", "stop", "output:1"],
             ["why line 4: it did not run: it is in the block of 'if a < b' on line 3, which runs when the "
              "condition is not 0",
              "  the condition was evaluated once, always 0; the last at step 279, line 3: if 48 < 18 = 0 {",
              "why line 6: it ran once, at step 283: write 18",
              "why line 9: it did not run: it is in the body of 'while a > 100' on line 8, which runs when the "
              "condition is not 0",
              "  the condition was evaluated once, always 0; the last at step 354, line 8: while 48 > 100 = 0 {",
              "why stop: the program stopped at step 375, line 12 (divide error at line 12: division by zero, or "
              "a quotient that does not fit in a word)",
              "  a / d divides by d = 0",
              "  d = 0: stored at step 367, line 11: d = 18 - 18 = 0",
              "    from b = 18: stored at step 253, line 2: read b (from the input)",
              "why output line 1: an empty line, written at step 130, line 1: read a"]),
            ("an else never taken; a line after the stop; a divisor computed", divide, b"3\n",
             ["stop", "line:6"],
             ["why stop: the program stopped at step 235, line 6 (divide error at line 6: division by zero, or a "
              "quotient that does not fit in a word)",
              "  100 / (n - i) divides by n - i = 0",
              "  from n = 3: stored at step 86, line 1: read n (from the input)",
              "  from i = 3: stored at step 207, line 4: i = 2 + 1 = 3",
              "why line 6: it ran once, at step 222: write 100 / (3 - 3) = 100 / 0"]),
            ("a condition that is never evaluated", "x = 1\nif x > 5 {\n  if x < 9 {\n    x = 2\n  }\n}",
             b"", ["line:4"],
             ["why line 4: it did not run: it is in the block of 'if x < 9' on line 3, which runs when the "
              "condition is not 0",
              "  the condition was never evaluated: line 3 did not run: it is in the block of 'if x > 5' on "
              "line 2, which runs when the condition is not 0",
              "  the condition was evaluated once, always 0; the last at step 17, line 2: if 1 > 5 = 0 {"]),
            ("names the assembly spells otherwise", "ax = 7\nmov = ax * 2\nwrite mov\n", b"", ["mov"],
             ["why mov: mov = 14: stored at step 16, line 2: mov = 7 * 2 = 14",
              "  from ax = 7: stored at step 6, line 1: ax = 7"]),
            ("the steps run out in a loop", "x = 5\nwhile x > 0 {\n  x = x + 1\n}\n", b"", ["stop", "x"],
             ["why stop: the program stopped at step 500, line 3 (stopped after 500 instructions: the program "
              "did not end)",
              "  the loop 'while x > 0' on line 2 was running: its condition was evaluated 20 times and never "
              "became 0; the last at step 493, line 2: while 24 > 0 = 1 {",
              "why x: x = 24: stored at step 480, line 3: x = 23 + 1 = 24",
              "  from x = 23: stored at step 455, line 3: x = 22 + 1 = 23"]),
        ]
        for name, program, stdin, questions, answers in cases:
            with self.subTest(name):
                steps = ["--steps", "500"] if name.startswith("the steps") else []
                args = list(steps)
                for question in questions:
                    args += ["--why", question]
                status, out, err = tern_run(args + [self.source(program)], stdin)
                lines = err.splitlines()
                first = next((k for k, line in enumerate(lines) if line.startswith("why ")), len(lines))
                self.assertEqual(lines[first:], answers, err)
                # The answers come after the run and change neither its output nor its status.
                self.assertEqual((status, out), tern_run(steps + [self.source(program)], stdin)[:2])

    def test_why_with_a_map_that_does_not_fit(self):
        # tern-machine reads the map it is given: one of another program, or
        # bytes of no map, change what it can explain but not the run.
        gcd = os.path.join(REPO, "examples", "gcd.tern")
        status, out, err = tern_run(["--why", "stop", gcd], b"48 18\n", env={"TERN_RUN_KEEP": "1"})
        work = err.split("work folder kept: ", 1)[1].strip()
        self.addCleanup(shutil.rmtree, work, True)
        other = self.source("x = 1\n")
        with open(os.path.join(work, "P001.xmap")) as f:
            rows = f.read().splitlines()
        maps = {"another source": None, "shuffled": "\n".join(reversed(rows)) + "\n",
                "past the lines": "".join(f"{k * 9} {k} 1 {k + 99} 999 SUB 1\n" for k in range(len(rows))),
                "not a map": "\x00\xff 12 x\n9999999999999999999999 1 1 1 1 IDENT 1\n-5 -1 -1 -1 -1 ASSIGN 0\n"}
        for name, text in maps.items():
            with self.subTest(name):
                path = os.path.join(work, "P001.xmap")
                if text is not None:
                    with open(path, "w", encoding="latin-1") as f:
                        f.write(text)
                r = subprocess.run([MACHINE, "--lf", "--lines", os.path.join(work, "P001.LST"),
                                    os.path.join(work, "P001.asm"), os.path.join(work, "P001.map"),
                                    "--source", gcd if text is not None else other, "--exprmap", path,
                                    "--trace=lines", "--why", "r", "--why", "line:5", "--why", "stop",
                                    "--why", "output:3", os.path.join(work, "P001.EXE")],
                                   input=b"48 18\n", capture_output=True, timeout=60)
                self.assertEqual((r.returncode, r.stdout), (0, b"\n\n6\n"), r.stderr)
                self.assertIn(b"why stop: it did not stop", r.stderr)

    def test_example_from_the_readme(self):
        # Through tools/tern-run, as the README runs it: the tern-run beside TERNC.
        for program in (TERN_RUN, os.path.join(REPO, "tools", "tern-run")):
            with self.subTest(program=program):
                self.assertEqual(tern_run([os.path.join(REPO, "examples", "gcd.tern")], b"48 18\n",
                                          program=program), (0, "\n\n6\n", ""))

    def test_usage_and_help(self):
        status, out, err = tern_run(["--help"])
        self.assertEqual((status, err), (0, ""))
        for word in ("usage: tern-run [--steps N] [--trace | --trace=lines] [--why QUESTION]... PROG.tern", "--dosbox",
                     "TERNC", "TERN_RUN_TIMEOUT", "TERN_RUN_KEEP", "Exit status"):
            self.assertIn(word, out)
        for args in ([], ["a.tern", "b.tern"], ["--verbose"], ["--steps", "many", "a.tern"], ["--steps"],
                     ["--dosbox", "--trace", "a.tern"], ["--dosbox", "--steps", "5", "a.tern"],
                     ["--why"], ["--why", "x+1", "a.tern"], ["--why", "line:0", "a.tern"], ["--why=output:", "a.tern"],
                     ["--dosbox", "--why", "stop", "a.tern"]):
            with self.subTest(args=args):
                self.assertEqual(tern_run(args), (2, "", out))

    def test_dosbox_failing_shows_the_end_of_its_log(self):
        # A dosbox that cannot start: its last words reach the user.
        bin_dir = os.path.join(self.dir, "fake-bin")
        os.makedirs(bin_dir)
        fake = os.path.join(bin_dir, "dosbox")
        with open(fake, "w") as f:
            f.write("#!/bin/sh\n" + "".join(f"echo 'log line {n}'\n" for n in range(1, 41)) +
                    "echo 'Exit to error: could not open the display'\nexit 1\n")
        os.chmod(fake, 0o755)
        status, out, err = tern_run(["--dosbox", self.source("write 5")],
                                    env={"PATH": bin_dir + os.pathsep + os.environ["PATH"]})
        self.assertEqual((status, out), (1, ""), err)
        self.assertTrue(err.startswith("tern-run: the program wrote no output file; the end of DOSBox's log:\n"), err)
        self.assertTrue(err.endswith("log line 40\nExit to error: could not open the display\n"), err)
        self.assertNotIn("log line 20\n", err)

    def test_dosbox_stop_keeps_the_output_before_it(self):
        # DOSBox never ends a program that divides by zero: the limit stops
        # it, and what it wrote first is printed.
        status, out, err = tern_run(["--dosbox", self.source("write 5 write 1 / 0")],
                                    env={"TERN_RUN_TIMEOUT": "2"})
        self.assertEqual((status, out), (1, "5\n"), err)
        self.assertTrue(err.startswith("tern-run: stopped after 2 s"), err)

    def test_keep_leaves_the_work_folder(self):
        status, out, err = tern_run([self.source("write 5")], env={"TERN_RUN_KEEP": "1"})
        self.assertEqual((status, out), (0, "5\n"), err)
        prefix = "tern-run: work folder kept: "
        self.assertTrue(err.startswith(prefix) and err.endswith("\n"), err)
        work = err[len(prefix):-1]
        try:
            for name in ("P001.asm", "P001.map", "P001.NSM", "P001.LST", "P001.EXE"):
                self.assertTrue(os.path.isfile(os.path.join(work, name)), name)
        finally:
            shutil.rmtree(work, ignore_errors=True)

    def test_parts_found_beside_the_program(self):
        # A copy of the source tree whose build folder holds tern-run alone:
        # ternc comes from TERNC and the translator and the machine from
        # beside it; io.asm and the helper from the copy.
        tree = os.path.join(self.dir, "tree")
        for part in ("tools/dosrun.py", "runtime/io.asm"):
            os.makedirs(os.path.dirname(os.path.join(tree, part)), exist_ok=True)
            shutil.copy(os.path.join(REPO, part), os.path.join(tree, part))
        os.makedirs(os.path.join(tree, "build"))
        program = os.path.join(tree, "build", "tern-run")
        shutil.copy(TERN_RUN, program)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        for tool in (TERNC, TRANSLATOR, MACHINE):
            shutil.copy(tool, bin_dir)
        ternc = os.path.join(bin_dir, os.path.basename(TERNC))
        env = {"TERNC": ternc}
        self.assertEqual(tern_run([self.source("write 3")], env=env, program=program), (0, "3\n", ""))
        os.remove(os.path.join(bin_dir, os.path.basename(MACHINE)))
        status, out, err = tern_run([self.source("write 3")], env=env, program=program)
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("tern-run: tern-machine not found: "), err)
        self.assertEqual(tern_run(["--dosbox", self.source("write 3")], env=env, program=program),
                         (0, "3\n", ""))
        shutil.copy(MACHINE, bin_dir)
        os.remove(os.path.join(bin_dir, os.path.basename(TRANSLATOR)))
        status, out, err = tern_run([self.source("write 3")], env=env, program=program)
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("tern-run: translator tern-masm2nasm not found: "), err)
        # io.asm is looked for in the copy, not in the repository.
        shutil.copy(TRANSLATOR, bin_dir)
        os.remove(os.path.join(tree, "runtime", "io.asm"))
        status, out, err = tern_run([self.source("write 3")], env=env, program=program)
        self.assertEqual((status, out), (2, ""))
        self.assertTrue(err.startswith("tern-run: I/O library not found: "), err)
        # The DOSBox helper too.
        shutil.copy(os.path.join(REPO, "runtime", "io.asm"), os.path.join(tree, "runtime", "io.asm"))
        os.remove(os.path.join(tree, "tools", "dosrun.py"))
        status, out, err = tern_run(["--dosbox", self.source("write 3")], env=env, program=program)
        self.assertEqual((status, out, err), (2, "", f"tern-run: helper dosrun.py not found in {tree}/tools\n"))


if __name__ == "__main__":
    paths, args = toolpaths.take_tool_paths(("--ternc", "--translator", "--machine", "--tern-run"), __doc__)
    TERNC, TRANSLATOR, MACHINE = paths["--ternc"], paths["--translator"], paths["--machine"]
    TERN_RUN = paths["--tern-run"]
    missing = [tool for tool in ("dosbox", "nasm") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]] + args)
