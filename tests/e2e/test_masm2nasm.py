#!/usr/bin/env python3
"""The MASM-to-nasm translator must take what ternc and runtime/io.asm really
contain and refuse every other line, so that an unexpected compiler output
fails the DOS tests instead of being assembled into something else.

Usage: test_masm2nasm.py --ternc PATH [unittest options]
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
import masm2nasm  # noqa: E402

TERNC = None

# Uses every statement kind and operator, so the compiled text holds every
# line shape the compiler writes.
ALL_SHAPES = """read n
x = -5
y = 3 - -x * 2 / 1 + 4
if n < y { write n } else { write y }
while n > 0 { n = n - 1 }
"""


def compile_text(source):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "p.tern")
        with open(path, "w") as f:
            f.write(source)
        r = subprocess.run([TERNC, path], capture_output=True, text=True, check=True)
        return r.stdout


def library_text():
    with open(os.path.join(REPO, "runtime", "io.asm")) as f:
        return f.read()


class AcceptsRealInput(unittest.TestCase):
    def test_examples_and_runtime_translate(self):
        library = library_text()
        sources = sorted(glob.glob(os.path.join(REPO, "examples", "*.tern")))
        self.assertTrue(sources, "no example programs found")
        for path in sources:
            with self.subTest(example=os.path.basename(path)):
                r = subprocess.run([TERNC, path], capture_output=True, text=True, check=True)
                masm2nasm.link(r.stdout, library)

    def test_every_line_shape_translates(self):
        asm = compile_text(ALL_SHAPES)
        code, data = masm2nasm.translate_program(asm)
        self.assertIn("$n: dw 0", data)
        # Each compiler line gives exactly one instruction or label; the
        # frame adds the entry label and the exit call.
        body = asm.split("    mov ds,ax\n")[1].split("    mov ax,4C00h\n")[0]
        self.assertEqual(len(code), len(body.splitlines()) + 3)

    def test_names_nasm_would_misread_are_prefixed(self):
        asm = compile_text("strict = 1 rel = 2 abs = 3 seg = 4 word = 5 x = strict + rel\n")
        code, data = masm2nasm.translate_program(asm)
        names = [line.split(":")[0] for line in data]
        self.assertTrue(names and all(n.startswith("$") for n in names), names)
        self.assertIn("mov ax,[$strict]", code)


class RejectsOtherLines(unittest.TestCase):
    def setUp(self):
        self.asm = compile_text("read x\nwhile x > 0 { x = x - 1 }\nwrite x\n")
        self.lines = self.asm.split("\n")
        self.body_at = self.lines.index("    mov ds,ax") + 1

    def with_line(self, bad, at=None):
        lines = list(self.lines)
        lines.insert(self.body_at if at is None else at, bad)
        return "\n".join(lines)

    def test_unknown_code_lines(self):
        bad_lines = [
            "add ax,cx",            # operands the compiler never writes
            "mov ax, x",            # a space after the comma
            "mov ax,y",             # undeclared variable
            "mov ax,cx",            # a register is not a variable
            "mov ax,70000",         # does not fit in a word
            "mov ax,-5",            # the compiler negates with neg
            "mov x,ax ",            # trailing space on a store
            "mov  x,ax",            # two-space store not after a read
            "jz l41",
            "jmp l99",              # no such label
            "jmp  l41",
            "push bx",
            "pop\tcx",
            "call foo",
            "  push ax",            # indented
            "PUSH AX",
            "",
            "; comment",
            "x dw 0",               # declaration among the code
            "l41:",                 # label defined twice
            ".data",
        ]
        for bad in bad_lines:
            with self.subTest(line=bad):
                with self.assertRaises(masm2nasm.TranslateError):
                    masm2nasm.translate_program(self.with_line(bad))

    def test_frame_changes(self):
        changes = [
            (".stack 100h", ".stack 200h"),
            (".model small", ".model large"),
            ("x dw 0", "x dw 1"),
            ("x dw 0", "x dd 0"),
            ("extrn getdec:proc", "extrn getdec:near"),
            ("end main", "end"),
            ("    mov ax,@data", "mov ax,@data"),
        ]
        for old, new in changes:
            with self.subTest(change=new):
                self.assertIn(old + "\n", self.asm)
                with self.assertRaises(masm2nasm.TranslateError):
                    masm2nasm.translate_program(self.asm.replace(old + "\n", new + "\n", 1))
        for bad in (self.asm + "nop\n", self.asm.replace("\n", "\r\n"),
                    self.asm.replace("main endp\n", ""), self.asm.split(".code")[0]):
            with self.assertRaises(masm2nasm.TranslateError):
                masm2nasm.translate_program(bad)

    def test_library_lines(self):
        library = library_text()
        anchor = "        ret\nnewline endp"
        self.assertIn(anchor, library)
        bad_lines = [
            "rep movsb",
            "mov ax, [bx+si]",
            "mov dx, offset io_crlf",
            "mov io_char, 5x",
            "jmp nowhere_at_all",
            "foo:",                 # code label without "_" could meet a variable
            "push al",
            "mov 5, ax",
            "mov io_char, io_crlf",
            "mov [si], 45",          # memory and number without a size
            "int ax",
        ]
        for bad in bad_lines:
            with self.subTest(line=bad):
                with self.assertRaises(masm2nasm.TranslateError):
                    masm2nasm.translate_library(library.replace(anchor, f"        {bad}\n{anchor}", 1))
        changes = [
            ("io_crlf     db 13, 10", "io_crlf     db 13, 10\niocount db 0"),
            ("io_char     db 0", "io_char dd 0"),
            ("        end\n", ""),
            ("        end\n", "        end\n        nop\n"),
            ("newline endp", "newline_x endp"),
            ("public printnum, getdec, newline", "public printnum, getdec, newline, extra_one"),
        ]
        for old, new in changes:
            with self.subTest(change=new):
                self.assertIn(old, library)
                with self.assertRaises(masm2nasm.TranslateError):
                    masm2nasm.translate_library(library.replace(old, new, 1))

    def test_library_must_export_entries(self):
        library = library_text().replace("public printnum, getdec, newline", "public printnum, newline")
        with self.assertRaises(masm2nasm.TranslateError):
            masm2nasm.link(self.asm, library)


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--ternc" not in args[:-1]:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    i = args.index("--ternc")
    TERNC = args[i + 1]
    del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args)
