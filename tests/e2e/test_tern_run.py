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

    def test_trace_lines(self):
        status, out, err = tern_run(["--trace=lines", self.source("read a\nb = a * 2\nwrite b\na = 0")],
                                    b"21\r\n")
        self.assertEqual((status, out), (0, "\n42\n"), err)
        lines = [line.split(None, 1)[1] for line in err.splitlines()]
        self.assertEqual(lines, ["line 1: read a  a=21", "line 2: b = a * 2  b=42", "line 3: write b",
                                 "line 4: a = 0  a=0"])

    def test_trace_lines_names_variables_as_the_source_does(self):
        # The translator writes names in lower case, and ternc renames one the
        # assembler would not take: the trace shows the source's own names.
        for source, stdin, expected in [
                ("read N\nN = N + 1\nwrite N", b"3\r\n",
                 ["line 1: read N  N=3", "line 2: N = N + 1  N=4", "line 3: write N"]),
                ("ax = 2\nMov = ax * 3\nwrite Mov", b"",
                 ["line 1: ax = 2  ax=2", "line 2: Mov = ax * 3  Mov=6", "line 3: write Mov"])]:
            with self.subTest(source=source):
                status, out, err = tern_run(["--trace=lines", self.source(source)], stdin)
                self.assertEqual(status, 0, err)
                self.assertEqual([line.split(None, 1)[1] for line in err.splitlines()], expected)

    def test_example_from_the_readme(self):
        # Through tools/tern-run, as the README runs it: the tern-run beside TERNC.
        for program in (TERN_RUN, os.path.join(REPO, "tools", "tern-run")):
            with self.subTest(program=program):
                self.assertEqual(tern_run([os.path.join(REPO, "examples", "gcd.tern")], b"48 18\n",
                                          program=program), (0, "\n\n6\n", ""))

    def test_usage_and_help(self):
        status, out, err = tern_run(["--help"])
        self.assertEqual((status, err), (0, ""))
        for word in ("usage: tern-run [--steps N] [--trace | --trace=lines] PROG.tern", "--dosbox",
                     "TERNC", "TERN_RUN_TIMEOUT", "TERN_RUN_KEEP", "Exit status"):
            self.assertIn(word, out)
        for args in ([], ["a.tern", "b.tern"], ["--verbose"], ["--steps", "many", "a.tern"], ["--steps"],
                     ["--dosbox", "--trace", "a.tern"], ["--dosbox", "--steps", "5", "a.tern"]):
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
