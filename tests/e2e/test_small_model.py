#!/usr/bin/env python3
"""Programs as large as the small model holds run under DOS with the right
output; one past it is refused with a clear message, by tern-run too.

Each statement "aK = bK" brings two new variables: 8 bytes of code and 4 of
data. 6,000 of them (48 KB of code, 24 KB of data) are past a single 64 KB
segment but fit the small model's two; 9,000 are past its code segment.

Usage: test_small_model.py --ternc PATH --translator PATH [unittest options]
Exit status 77 when DOSBox or nasm is missing.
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
sys.path.insert(0, os.path.join(REPO, "tools"))
import dosrun  # noqa: E402

SKIP = 77
TERNC = None
TRANSLATOR = None


def copies(n):
    """N statements with two new variables each, three of them set first, and
    writes that read the values back from the start, middle and end of the data."""
    lines = [f"b1 = 11 b{n // 2} = 22 b{n} = 33"]
    lines += [f"a{k} = b{k}" for k in range(1, n + 1)]
    lines.append(f"write a1 write a{n // 2} write a{n} write a2")
    return "\n".join(lines) + "\n"


class SmallModel(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tern-small-")

    def tearDown(self):
        shutil.rmtree(self.work, ignore_errors=True)

    def build(self, stem, n):
        source = os.path.join(self.work, f"{stem}.tern")
        with open(source, "w") as f:
            f.write(copies(n))
        asm_path = os.path.join(self.work, f"{stem}.asm")
        with open(asm_path, "w") as f:
            f.write(dosrun.compile_tern(TERNC, source))
        dosrun.build_exe(TRANSLATOR, asm_path, os.path.join(REPO, "runtime", "io.asm"), self.work, stem)
        return source

    def test_programs_that_fit_run(self):
        sizes = {"P004": 4000, "P006": 6000, "P008": 8000}
        for stem, n in sizes.items():
            self.build(stem, n)
        # 6,000 and more are past what one 64 KB segment holds.
        self.assertGreater(os.path.getsize(os.path.join(self.work, "P006.EXE")), 65536)
        results, stopped, log = dosrun.run_batch(self.work, [(stem, b"") for stem in sizes], 120, 20)
        self.assertEqual(stopped, [], log[-2000:])
        for stem in sizes:
            with self.subTest(statements=sizes[stem]):
                self.assertEqual(results[stem], b"11\r\n22\r\n33\r\n0\r\n")

    def test_a_program_past_the_code_segment_is_refused(self):
        with self.assertRaises(dosrun.BuildError) as caught:
            self.build("P009", 9000)
        self.assertRegex(str(caught.exception), r"^program too large: its code takes \d+ bytes, more than the "
                                                r"65536 of a small-model code segment$")
        source = os.path.join(self.work, "P009.tern")
        r = subprocess.run([os.path.join(REPO, "tools", "tern-run"), source],
                           capture_output=True, text=True, stdin=subprocess.DEVNULL,
                           env=dict(os.environ, TERNC=TERNC))
        self.assertEqual((r.returncode, r.stdout), (1, ""), r.stderr)
        # tern-run writes ternc's warnings first (the copies read variables nothing sets).
        self.assertRegex(r.stderr, r"(?:^|: (?:warning|help): [^\n]*\n[^\n]*\n[^\n]*\n)tern-run: program too large: its code "
                                   r"takes \d+ bytes, more than the 65536 of a small-model code segment\n$")


if __name__ == "__main__":
    paths, args = toolpaths.take_tool_paths(("--ternc", "--translator"), __doc__)
    TERNC, TRANSLATOR = paths["--ternc"], paths["--translator"]
    missing = dosrun.missing_tools()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        sys.exit(SKIP)
    unittest.main(argv=[sys.argv[0]] + args)
