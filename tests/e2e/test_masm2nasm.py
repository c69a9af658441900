#!/usr/bin/env python3
"""The MASM-to-nasm translator must take the 8086 MASM subset that ternc and
runtime/io.asm are written in, lay the program out as a small-model .EXE,
and refuse every line outside the subset with its file, line and reason, so
that an unexpected program fails here instead of being assembled into
something else. The exact lines ternc writes are pinned by CompilerOutputShape.
These tests run the tern-masm2nasm program itself (and nasm, where it is
installed, for the layout).

Usage: test_masm2nasm.py --ternc PATH --translator PATH [unittest options]
"""

import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing cached in the source tree
import toolpaths  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

TERNC = None
TRANSLATOR = None

HEADER = "cpu 8086\nbits 16\nsection mz start=0 vstart=0\n"


def frame_lines(part):
    """One part of the fixed frame ternc writes ("head", "code" or "tail"), as
    a list of lines, from the file the compiler's own table is made from."""
    lines, current = [], None
    with open(os.path.join(REPO, "src", "back", "frame-lines.txt")) as f:
        for line in f.read().split("\n"):
            if line.startswith("["):
                current = line
            elif line and not line.startswith("#") and current == f"[{part}]":
                lines.append(line)
    return lines


HEAD, CODE, TAIL = frame_lines("head"), frame_lines("code"), frame_lines("tail")

# Uses every statement kind and operator, so the compiled text holds every
# line shape the compiler writes.
ALL_SHAPES = """read n
x = -5
y = 3 - -x * 2 / 1 + 4
if n < y { write n } else { write y }
while n > 0 { n = n - 1 }
if n { }
"""

# A hand-made program around one body, in ternc's frame: the word x and the
# byte b declared (lines 4 and 5), label l1 defined first (line 14), so the
# body starts on line 15.
FRAME_BEFORE = "\n".join(HEAD + ["x dw 0", "b db 0"] + CODE + ["l1:"]) + "\n"
FRAME_AFTER = "\n".join(TAIL) + "\n"
BODY_LINE = len(HEAD) + 2 + len(CODE) + 2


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


def translate(first, library, driver=False):
    """Run the translator on the texts saved as p.asm (or d.nasm) and io.asm;
    return (status, stdout, stderr)."""
    with tempfile.TemporaryDirectory() as d:
        name = "d.nasm" if driver else "p.asm"
        for file_name, text in ((name, first), ("io.asm", library)):
            with open(os.path.join(d, file_name), "w", newline="") as f:
                f.write(text)
        command = [TRANSLATOR] + (["--driver"] if driver else []) + [name, "io.asm"]
        r = subprocess.run(command, capture_output=True, text=True, cwd=d)
        return r.returncode, r.stdout, r.stderr


def program_code(nasm):
    """The program's part of a linked source: its code, up to the library's."""
    lines = nasm.split("\n")
    return lines[lines.index("tern_code:") + 1:lines.index("$printnum:")]


def data_lines(nasm):
    lines = nasm.split("\n")
    return lines[lines.index("tern_data:") + 1:lines.index("tern_data_end:")]


def with_body(lines):
    return FRAME_BEFORE + "".join(line + "\n" for line in lines) + FRAME_AFTER


def assemble(nasm, work, name="P.EXE"):
    """nasm -f bin on the source; returns (status, stderr, the file's bytes or None)."""
    source = os.path.join(work, "P.NSM")
    with open(source, "w") as f:
        f.write(nasm)
    out = os.path.join(work, name)
    r = subprocess.run(["nasm", "-f", "bin", "-o", out, source], capture_output=True, text=True)
    data = None
    if r.returncode == 0:
        with open(out, "rb") as f:
            data = f.read()
    return r.returncode, r.stderr, data


# Program lines in ternc's frame and what they become: ternc's own shapes
# first, then the rest of the subset.
SUBSET = [
    (["push ax", "pop ax", "pop\tax", "push cx", "pop cx"], ["push ax", "pop ax", "pop ax", "push cx", "pop cx"]),
    (["add cx,ax", "sub cx,ax", "imul cx", "cwd", "idiv cx", "neg ax", "cmp cx,ax", "cmp ax,0"],
     ["add cx,ax", "sub cx,ax", "imul cx", "cwd", "idiv cx", "neg ax", "cmp cx,ax", "cmp ax,0"]),
    (["call printnum", "call newline", "call getdec", "mov  x,ax"],
     ["call $printnum", "call $newline", "call $getdec", "mov [$x],ax"]),
    (["mov x,ax", "mov ax,x"], ["mov [$x],ax", "mov ax,[$x]"]),
    (["mov ax,0", "mov ax,007", "mov ax,65535", "mov ax,000000000000065535"],
     ["mov ax,0", "mov ax,7", "mov ax,65535", "mov ax,65535"]),
    (["jge l1", "jle l1 ", "jne l1", "jmp l1", "jmp l1 "],
     ["jge short $l1", "jle short $l1", "jne short $l1", "jmp $l1", "jmp $l1"]),
    (["l2: ", "jmp l2"], ["$l2:", "jmp $l2"]),
    # Beyond ternc's lines: spacing, case, comments and blank lines as MASM takes them.
    (["  PUSH BX", "Mov Ax , X", "mov X,ax", "", "; a comment", "pop dx ; and another"],
     ["push bx", "mov ax,[$x]", "mov [$x],ax", "pop dx"]),
    (["mov ax,-5", "mov ax,0FFFFh", "mov cl,0ah", "mov ax,-32768", "mov al,-128"],
     ["mov ax,-5", "mov ax,65535", "mov cl,10", "mov ax,-32768", "mov al,-128"]),
    (["mov x,5", "mov b,255", "mov b,al", "mov al,b", "mov word ptr [bx],3", "mov byte ptr [si], 45",
      "mov dl,[di]", "mov ax,[bp]", "mov byte  ptr  x,1"],
     ["mov word [$x],5", "mov byte [$b],255", "mov [$b],al", "mov al,[$b]", "mov word [bx],3", "mov byte [si],45",
      "mov dl,[di]", "mov ax,[bp]", "mov byte [$x],1"]),
    (["add ax,bx", "sub x,1", "and ax,0Fh", "or x,ax", "xor dx,dx", "test al,1", "cmp x,0", "cmp b,bl"],
     ["add ax,bx", "sub word [$x],1", "and ax,15", "or [$x],ax", "xor dx,dx", "test al,1", "cmp word [$x],0",
      "cmp [$b],bl"]),
    (["inc x", "dec b", "not dx", "mul bx", "div cl", "imul word ptr [si]", "idiv b", "neg x"],
     ["inc word [$x]", "dec byte [$b]", "not dx", "mul bx", "div cl", "imul word [si]", "idiv byte [$b]",
      "neg word [$x]"]),
    (["shl ax,1", "shr bx,cl", "sar x,1", "shl b,cl"],
     ["shl ax,1", "shr bx,cl", "sar word [$x],1", "shl byte [$b],cl"]),
    (["push x", "pop x", "push es", "pop es", "mov es,ax", "mov ax,ds", "mov ds,x"],
     ["push word [$x]", "pop word [$x]", "push es", "pop es", "mov es,ax", "mov ax,ds", "mov ds,word [$x]"]),
    (["mov bx,@data", "lea si,x", "lea di,[bx]", "int 21h", "int 3"],
     ["tern_relocation_2: mov bx,tern_data_segment", "lea si,[$x]", "lea di,[bx]", "int 33", "int 3"]),
    (["jz l1", "JC L1", "jcxz l1", "loop l1", "ja l1", "jnge l1", "js l1", "jmp L1", "call l1"],
     ["jz short $l1", "jc short $l1", "jcxz $l1", "loop $l1", "ja short $l1", "jnge short $l1",
      "js short $l1", "jmp $l1", "call $l1"]),
    (["l3: mov ax,1", "l4:", "ret", "nop", "clc", "stc", "cbw"],
     ["$l3:", "mov ax,1", "$l4:", "ret", "nop", "clc", "stc", "cbw"]),
]

# Program lines the subset does not hold, each put first in the body above.
REFUSED = [
    ("mov ax,y", "undefined name 'y'"),
    ("mov ax,70000", "number does not fit in 16 bits"),
    ("mov ax,65536", "number does not fit in 16 bits"),
    ("mov ax,10000h", "number does not fit in 16 bits"),
    ("mov ax,-32769", "number does not fit in 16 bits"),
    ("mov b,256", "number does not fit in 8 bits"),
    ("mov al,-129", "number does not fit in 8 bits"),
    ("mov al,x", "operand sizes differ"),
    ("mov ax,bl", "operand sizes differ"),
    ("mov [si],45", "memory operand needs a size"),
    ("inc [si]", "memory operand needs a size"),
    ("mov 5,ax", "bad operand combination"),
    ("mov x,b", "bad operand combination"),
    ("push al", "bad operand combination"),
    ("push 5", "bad operand combination"),
    ("pop b", "bad operand combination"),
    ("pop cs", "bad operand combination"),
    ("mov cs,ax", "bad operand combination"),
    ("mov ds,5", "bad operand combination"),
    ("mov ds,es", "bad operand combination"),
    ("mov ax,main", "bad operand combination"),
    ("lea ax,5", "bad operand combination"),
    ("add ax,@data", "@data goes only into a 16-bit register, with mov"),
    ("mov al,@data", "@data goes only into a 16-bit register, with mov"),
    ("shl ax,2", "an 8086 shifts by 1 or by cl only"),
    ("shl ax,cx", "an 8086 shifts by 1 or by cl only"),
    ("shl [bx],1", "memory operand needs a size"),
    ("mov ax,[bx+si]", "bad operand '[bx+si]'"),
    ("mov ax,es:[bx]", "bad operand 'es:[bx]'"),
    ("mov dx,offset x", "bad operand 'offset x'"),
    ("mov ax,5x", "bad operand '5x'"),
    ("mov ax,", "bad operand ''"),
    ("mov ax,word ptr main", "bad operand 'word ptr main'"),
    ("rep movsb", "unknown instruction"),
    ("frobnicate ax", "unknown instruction"),
    ("retf", "unknown instruction"),
    ("jmp l99", "jump to an undefined label"),
    ("call foo", "jump to an undefined label"),
    ("jmp x", "jump target is not a label"),
    ("jz ax", "jump target is not a label"),
    ("int ax", "int takes a number from 0 to 255"),
    ("int 256", "int takes a number from 0 to 255"),
    ("ret ax", "ret takes no operands"),
    ("neg", "neg takes one operand"),
    ("mov ax", "mov takes two operands"),
    ("add ax,bx,cx", "add takes two operands"),
    ("x dw 0", "data definition outside .data"),
    ("y db 1", "data definition outside .data"),
    ("main proc", "nested proc"),
    (".data", "segment directive inside proc main"),
    (".stack 100h", "segment directive inside proc main"),
    ("l1:", "'l1' already defined on line 13"),
    ("X:", "'X' already defined on line 4"),
    ("Printnum:", "'Printnum' already defined on line 7"),
    ("mov: ret", "reserved word 'mov' used as a name"),
]


class Case(unittest.TestCase):
    def accepted(self, first, library=None, driver=False):
        status, out, err = translate(first, library_text() if library is None else library, driver)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith("cpu 8086\nbits 16\n" if driver else HEADER), out[:100])
        return out

    def refused(self, first, library=None, message=None, driver=False):
        """The translation fails with one message and no output; MESSAGE, if
        given, is the message after the program's name."""
        status, out, err = translate(first, library_text() if library is None else library, driver)
        self.assertEqual((status, out), (1, ""), err)
        self.assertTrue(err.startswith("tern-masm2nasm: ") and err.endswith("\n") and err.count("\n") == 1,
                        err)
        if message is not None:
            self.assertEqual(err, f"tern-masm2nasm: {message}\n")


class AcceptsRealInput(Case):
    def test_examples_and_runtime_translate(self):
        sources = sorted(glob.glob(os.path.join(REPO, "examples", "*.tern")))
        self.assertTrue(sources, "no example programs found")
        for path in sources:
            with self.subTest(example=os.path.basename(path)):
                r = subprocess.run([TERNC, path], capture_output=True, text=True, check=True)
                out = self.accepted(r.stdout)
                self.assertEqual(program_code(out)[:3], ["$main:", "tern_relocation_1: mov ax,tern_data_segment",
                                                         "mov ds,ax"])

    def test_every_line_shape_translates(self):
        asm = compile_text(ALL_SHAPES)
        out = self.accepted(asm)
        self.assertIn("$n: dw 0", data_lines(out))
        # Each line between "main proc" and "main endp" gives one instruction
        # or label; "main proc" gives the entry label.
        lines = asm.split("\n")
        body = lines[lines.index("main proc") + 1:lines.index("main endp")]
        self.assertEqual(len(program_code(out)), len(body) + 1)

    def test_names_nasm_would_misread_are_prefixed(self):
        asm = compile_text("strict = 1 rel = 2 abs = 3 seg = 4 word = 5 x = strict + rel\n")
        out = self.accepted(asm)
        names = [line.split(":")[0] for line in data_lines(out)]
        self.assertTrue(names and all(n.startswith("$") for n in names), names)
        self.assertIn("mov ax,[$strict]", program_code(out))

    def test_crlf_line_ends_translate_as_lf(self):
        asm = compile_text(ALL_SHAPES)
        self.assertEqual(self.accepted(asm.replace("\n", "\r\n")), self.accepted(asm))

    def test_library_lines_translate_exactly(self):
        program = compile_text("write 1\n")
        cases = [
            ("mov ax, 0FFFFh", "mov ax,65535"),
            ("mov ax, 0ah", "mov ax,10"),
            ("mov ax, 0010", "mov ax,10"),
            ("mov io_char, al", "mov [$io_char],al"),
            ("mov al, io_char", "mov al,[$io_char]"),
            ("MOV ax,bx", "mov ax,bx"),
            ("mov ax, AX", "mov ax,ax"),
            ("mov byte ptr [si], 45", "mov byte [si],45"),
            ("mov io_char, 5", "mov byte [$io_char],5"),
            ("lea dx, io_crlf", "lea dx,[$io_crlf]"),
            ("jc io_gc_end", "jc short $io_gc_end"),
            ("jmp io_gc_end", "jmp $io_gc_end"),
            ("call io_getc", "call $io_getc"),
            ("RET", "ret"),
            ("\tcwd\t; a comment", "cwd"),
        ]
        anchor = "        ret\nnewline endp"
        library = library_text()
        self.assertIn(anchor, library)
        for masm, nasm in cases:
            with self.subTest(masm=masm):
                out = self.accepted(program, library.replace(anchor, f"        {masm}\n{anchor}", 1))
                lines = out.split("\n")
                end = lines.index("$io_getc:")
                self.assertEqual(lines[end - 2:end], [nasm, "ret"])
        data_cases = [
            ("io_more db 3 dup (07)", "$io_more: times 3 db 7"),
            ("io_more dw 1, 0FFFFh,  2", "$io_more: dw 1,65535,2"),
            ("io_more\tdb\t9", "$io_more: db 9"),
            ("io_more dw ?, -1", "$io_more: dw 0,-1"),
        ]
        for masm, nasm in data_cases:
            with self.subTest(masm=masm):
                out = self.accepted(program, library.replace("        .code", f"{masm}\n        .code", 1))
                self.assertEqual(data_lines(out)[-2:], ["$io_crlf: db 13,10", nasm])

    def test_driver_is_linked_with_the_library_alone(self):
        driver = "; a driver\n$start:\n        call $newline\n        ret\n"
        out = self.accepted(driver, driver=True)
        self.assertTrue(out.startswith("cpu 8086\nbits 16\norg 0x100\n" + driver + "\n$printnum:\n"), out[:200])
        self.assertTrue(out.endswith("\n$io_crlf: db 13,10\n"), out[-100:])
        self.assertNotIn("$main", out)
        self.refused(driver, library_text().replace("        end\n", ""), "io.asm: no end", driver=True)


class LibraryRules(Case):
    """The library is read by the same subset, with its own rules: every name
    without "_" is public, and the program's externs are its publics."""

    def setUp(self):
        self.asm = compile_text("read x\nwhile x > 0 { x = x - 1 }\nwrite x\n")

    def test_library_lines(self):
        library = library_text()
        anchor = "        ret\nnewline endp"
        self.assertIn(anchor, library)
        line = library[:library.index(anchor)].count("\n") + 1
        bad_lines = [
            ("rep movsb", "unknown instruction"),
            ("mov ax, [bx+si]", "bad operand '[bx+si]'"),
            ("mov dx, offset io_crlf", "bad operand 'offset io_crlf'"),
            ("mov io_char, 5x", "bad operand '5x'"),
            ("mov ax, 70000", "number does not fit in 16 bits"),
            ("mov ax, 10000h", "number does not fit in 16 bits"),
            ("jmp nowhere_at_all", "jump to an undefined label"),
            ("push al", "bad operand combination"),
            ("mov 5, ax", "bad operand combination"),
            ("mov io_char, io_crlf", "bad operand combination"),
            ("mov [si], 45", "memory operand needs a size"),
            ("mov io_char, ax", "operand sizes differ"),
            ("int ax", "int takes a number from 0 to 255"),
            ("ret ax", "ret takes no operands"),
            ("neg", "neg takes one operand"),
        ]
        for bad, why in bad_lines:
            with self.subTest(line=bad):
                self.refused(self.asm, library.replace(anchor, f"        {bad}\n{anchor}", 1),
                             f"io.asm:{line}: {why}: '        {bad}'")
        # A code label without "_" could meet a program variable.
        self.refused(self.asm, library.replace(anchor, f"foo:\n{anchor}", 1),
                     f"io.asm:{line}: name 'foo' has no '_' and is not public: 'foo:'")
        changes = [
            ("io_crlf     db 13, 10", "io_crlf     db 13, 10\niocount db 0",
             f"io.asm:{library[:library.index('io_crlf     db')].count(chr(10)) + 2}: "
             "name 'iocount' has no '_' and is not public: 'iocount db 0'"),
            ("        end\n", "", "io.asm: no end"),
            ("        end\n", "        end main\n", "io.asm: end names 'main', which is no proc here"),
            ("        end\n", "        end getdec\n", "io.asm: a library names no entry point"),
            ("public printnum, getdec, newline", "public printnum, getdec, newline, extra_one",
             "io.asm: public 'extra_one' is not defined"),
            ("public printnum, getdec, newline", "public printnum, getdec, newline\nextrn io_more:proc",
             "p.asm: io_more is not public"),
        ]
        for old, new, message in changes:
            with self.subTest(change=new):
                self.assertIn(old, library)
                self.refused(self.asm, library.replace(old, new, 1), message)

    def test_library_rules_name_the_reason(self):
        library = library_text()
        at = {text: library[:library.index(text)].count("\n") + 1
              for text in ("io_char     db 0", "newline endp", "getdec proc", "        .data")}
        cases = [
            ("io_char     db 0", "io_char dd 0", "not a data definition"),
            ("io_char     db 0", "io_char db 0, x", "data values must be numbers"),
            ("newline endp", "newline_x endp", "endp does not match proc"),
            ("getdec proc", "getdec proc\nio_inner proc", "nested proc", 1),
            ("newline endp", "newline endp\n        ret", "instruction outside a proc", 1),
            ("        .data", "        nop\n        .data", "outside .data and .code"),
        ]
        for old, new, why, *offset in cases:
            with self.subTest(change=new):
                n = at[old] + (offset[0] if offset else 0)
                changed = library.replace(old, new, 1)
                bad = changed.split("\n")[n - 1]       # as written, with its comment
                self.refused(self.asm, changed, f"io.asm:{n}: {why}: '{bad}'")
        self.refused(self.asm, library.replace("newline endp", "        end", 1),
                     f"io.asm:{at['newline endp']}: end inside proc newline: '        end'")
        n = library.rstrip("\n").count("\n") + 2
        self.refused(self.asm, library.replace("        end\n", "        end\n        nop\n", 1),
                     f"io.asm:{n}: text after end: '        nop'")

    def test_library_must_export_entries(self):
        library = library_text().replace("public printnum, getdec, newline", "public printnum, newline")
        line = library[:library.index("getdec proc")].count("\n") + 1
        self.refused(self.asm, library,
                     f"io.asm:{line}: name 'getdec' has no '_' and is not public: 'getdec proc'")
        for old, new in (("getdec proc", "io_gd proc"), ("getdec endp", "io_gd endp")):
            self.assertIn(old, library)
            library = library.replace(old, new, 1)
        self.refused(self.asm, library, "io.asm: getdec is not public")


class Subset(Case):
    """The table of the subset: each line in ternc's frame, and its nasm."""

    def test_lines_translate_exactly(self):
        for masm, nasm in SUBSET:
            with self.subTest(masm=masm):
                out = self.accepted(with_body(masm))
                self.assertEqual(program_code(out),
                                 ["$main:", "tern_relocation_1: mov ax,tern_data_segment", "mov ds,ax", "$l1:"]
                                 + nasm + ["mov ax,19456", "int 33"])
                self.assertEqual(data_lines(out), ["$x: dw 0", "$b: db 0", "$io_digits: times 6 db 0",
                                                   "$io_char: db 0", "$io_crlf: db 13,10"])

    @unittest.skipIf(shutil.which("nasm") is None, "nasm not installed")
    def test_nasm_takes_every_translation_for_an_8086(self):
        # nasm, held to 8086 instructions, assembles each row without a word.
        with tempfile.TemporaryDirectory() as d:
            for masm, _ in SUBSET:
                with self.subTest(masm=masm):
                    status, err, exe = assemble(self.accepted(with_body(masm)), d)
                    self.assertEqual((status, err), (0, ""))
                    self.assertEqual(exe[:2], b"MZ")

    def test_lines_outside_the_subset_are_refused(self):
        for bad, why in REFUSED:
            with self.subTest(line=bad):
                self.refused(with_body([bad]),
                             message=f"p.asm:{BODY_LINE}: {why}: '{bad}'")


class Frame(Case):
    """A program's frame: the directives around its data and code."""

    def setUp(self):
        self.asm = compile_text("read x\nwhile x > 0 { x = x - 1 }\nwrite x\n")
        self.assertIn("\nx dw 0\n", self.asm)

    def changed(self, old, new):
        self.assertIn(old, self.asm)
        return self.asm.replace(old, new, 1)

    def line_of(self, text, changed):
        return changed.split("\n").index(text) + 1

    def test_frame_changes_refused(self):
        cases = [
            (".model small", ".model large", "p.asm:1: only the small model is supported: '.model large'"),
            (".model small\n", "", "p.asm:1: expected .model small first: '.stack 100h'"),
            (".stack 100h", ".stack 100h\n.model small", "p.asm:3: .model given twice: '.model small'"),
            (".stack 100h", ".stack 100h\n.stack 10h", "p.asm:3: .stack given twice: '.stack 10h'"),
            (".stack 100h", ".stack lots", "p.asm:2: .stack takes a number of bytes: '.stack lots'"),
            (".data\n", "", "p.asm:3: outside .data and .code: 'x dw 0'"),
            (".data", ".data far", "p.asm:3: unknown directive: '.data far'"),
            ("x dw 0", "x dd 0", "p.asm:4: not a data definition: 'x dd 0'"),
            ("x dw 0", "x dw 0, y", "p.asm:4: data values must be numbers: 'x dw 0, y'"),
            ("x dw 0", "x dw 65536", "p.asm:4: number does not fit in 16 bits: 'x dw 65536'"),
            ("x dw 0", "x db 3 dup 0", "p.asm:4: not a data definition: 'x db 3 dup 0'"),
            ("x dw 0", "x dw 0\nX dw 0", "p.asm:5: 'X' already defined on line 4: 'X dw 0'"),
            ("x dw 0", "x dw 0\nio_char dw 0", "p.asm:5: 'io_char' is also defined in io.asm: 'io_char dw 0'"),
            ("x dw 0", "x dw 0\nAX dw 0", "p.asm:5: reserved word 'AX' used as a name: 'AX dw 0'"),
            ("x dw 0", "x dw 0\nptr db 0", "p.asm:5: reserved word 'ptr' used as a name: 'ptr db 0'"),
            ("main proc", "push proc", "p.asm:9: reserved word 'push' used as a name: 'push proc'"),
            ("extrn getdec:proc", "extrn getdec:near", "p.asm:7: extrn takes NAME:proc: 'extrn getdec:near'"),
            ("extrn getdec:proc", "extrn getdec:proc\nextrn getdec:proc",
             "p.asm:8: 'getdec' already defined on line 7: 'extrn getdec:proc'"),
            ("extrn getdec:proc", "extrn getdec:proc, nothing_here:proc", "io.asm: nothing_here is not public"),
            ("extrn getdec:proc", "extrn", "p.asm:7: extrn takes names: 'extrn'"),
            ("main proc\n", "", "p.asm:9: instruction outside a proc: '    mov ax,@data'"),
            ("main endp", "other endp", "p.asm:LAST-1: endp does not match proc: 'other endp'"),
            ("main endp\n", "", "p.asm:LAST: end inside proc main: 'end main'"),
            ("end main", "end", "p.asm: no entry point: end names none"),
            ("end main", "end other", "p.asm: end names 'other', which is no proc here"),
            ("end main", "end l41", "p.asm: end names 'l41', which is no proc here"),
            ("end main\n", "", "p.asm: no end"),
            ("end main", "end main\nnop", "p.asm:LAST: text after end: 'nop'"),
            ("main endp", "main endp\n    nop", "p.asm:LAST-1: instruction outside a proc: '    nop'"),
        ]
        for old, new, message in cases:
            with self.subTest(change=new):
                changed = self.changed(old, new)
                last = len(changed.rstrip("\n").split("\n"))
                message = message.replace("LAST-1", str(last - 1)).replace("LAST", str(last))
                self.refused(changed, message=message)

    def test_frame_variations_accepted(self):
        # What MASM takes and ternc does not write: the translation follows.
        cases = [
            (".stack 100h", ".stack 200h", lambda out: "%if tern_data_size > 65024" in out),
            (".stack 100h\n", "", lambda out: "%if tern_data_size > 65536" in out),
            ("x dw 0", "x dw 7, -1", lambda out: "$x: dw 7,-1" in data_lines(out)),
            ("x dw 0", "x dw 0\nz db 2 DUP (?)", lambda out: "$z: times 2 db 0" in data_lines(out)),
            ("main proc", "helper proc\nret\nhelper endp\nmain proc",
             lambda out: program_code(out)[:3] == ["$helper:", "ret", "$main:"] and "$main" in out.split("; IP")[0]),
            (".model small", ".MODEL Small", lambda out: True),
            ("    mov ds,ax", "    mov ds,ax\n    mov es,ax", lambda out: "mov es,ax" in program_code(out)),
        ]
        for old, new, check in cases:
            with self.subTest(change=new):
                out = self.accepted(self.changed(old, new))
                self.assertTrue(check(out), out[:3000])

    def test_names(self):
        long_name = "v" * 248
        self.refused(self.changed("x dw 0\n", f"x dw 0\n{long_name} dw 0\n"),
                     message=f"p.asm:5: name longer than 247 characters: '{long_name} dw 0'")
        out = self.accepted(self.changed("x dw 0\n", "x dw 0\n" + "v" * 247 + " dw 0\n"))
        self.assertIn("$" + "v" * 247 + ": dw 0", data_lines(out))
        # A label spelled as a variable, in another case, is the same name.
        self.refused(self.changed("x dw 0\n", "x dw 0\nL41 dw 0\n"),
                     message=f"p.asm:{self.line_of('l41: ', self.changed('x dw 0', 'x dw 0'))  + 1}: "
                             "'l41' already defined on line 5: 'l41: '")


@unittest.skipIf(shutil.which("nasm") is None, "nasm not installed")
class Layout(Case):
    """The .EXE nasm makes from the translation: a standard MZ header over
    the small model's two segments."""

    def exe(self, asm):
        out = self.accepted(asm)
        with tempfile.TemporaryDirectory() as d:
            status, err, data = assemble(out, d)
        self.assertEqual((status, err), (0, ""))
        return data

    def test_header_describes_the_segments(self):
        asm = compile_text("read a\nwrite a * 2\n")
        # A second procedure that sets ES to the data segment as well: two relocations.
        asm = asm.replace("main proc", "setes proc\n    mov bx,@data\n    mov es,bx\n    ret\nsetes endp\nmain proc")
        data = self.exe(asm)
        (magic, last, pages, relocations, header_paras, min_extra, max_extra, ss, sp, _, ip, cs, table,
         _) = struct.unpack_from("<2s13H", data)
        self.assertEqual(magic, b"MZ")
        self.assertEqual((pages - 1) * 512 + (last or 512), len(data))
        self.assertEqual((relocations, cs, max_extra, sp), (2, 0, 0xFFFF, 0xFFFE))
        image = data[header_paras * 16:]
        self.assertGreaterEqual(header_paras * 16, table + 4 * relocations)
        # The data segment follows the code; with what the loader adds past
        # the image it is 64 KB long.
        self.assertEqual(ss * 16 + 65536, len(image) + min_extra * 16 + (-len(image)) % 16)
        for k in range(relocations):
            offset, segment = struct.unpack_from("<HH", data, table + 4 * k)
            self.assertEqual(segment, 0)
            # "mov REG,imm16": B8+REG, then the data segment's paragraph.
            self.assertIn(image[offset - 1], (0xB8, 0xBB))
            self.assertEqual(struct.unpack_from("<H", image, offset)[0], ss)
        # The entry is main's first instruction, "mov ax,@data".
        self.assertEqual(image[ip], 0xB8)
        self.assertEqual(struct.unpack_from("<H", image, ip + 1)[0], ss)
        # The variable a (the first data word) is read by getdec's store.
        self.assertEqual(image[ss * 16:ss * 16 + 2], b"\0\0")

    def test_past_the_small_model_nasm_says_so(self):
        # 9,000 statements with two new variables each: 72 KB of code.
        source = "".join(f"a{k} = b{k}\n" for k in range(9000))
        out = self.accepted(compile_text(source))
        with tempfile.TemporaryDirectory() as d:
            status, err, _ = assemble(out, d)
        self.assertEqual(status, 1)
        self.assertRegex(err, r"error: program too large: its code takes (\d+) bytes, more than the 65536 of "
                              r"a small-model code segment\n")
        self.assertGreater(int(re.search(r"takes (\d+) bytes", err).group(1)), 72000)
        # Data: 66,000 bytes of words, the library's 9 and the stack's 256.
        program = with_body([]).replace("b db 0", "big dw 33000 dup (0)").replace("x dw 0\n", "")
        with tempfile.TemporaryDirectory() as d:
            status, err, _ = assemble(self.accepted(program), d)
        self.assertEqual(status, 1)
        self.assertIn("error: program too large: its data and stack take 66265 bytes, more than the 65536 of "
                      "a small-model data segment\n", err)
        # Just inside: 65,536 less the stack, the library and x.
        program = with_body([]).replace("b db 0", f"big db {65536 - 256 - 9 - 2} dup (0)")
        self.exe(program)


class CompilerOutputShape(unittest.TestCase):
    """ternc writes only these lines, so that a change in its output is seen
    here: the frame from frame-lines.txt, "NAME dw 0" declarations, and the
    body's lines below."""

    FIXED = {"push ax", "push cx", "pop ax", "pop\tax", "pop cx", "add cx,ax", "sub cx,ax", "imul cx", "cwd",
             "idiv cx", "neg ax", "cmp cx,ax", "cmp ax,0", "call getdec", "call printnum", "call newline"}
    SHAPES = [
        ("load", re.compile(r"mov ax,(\d+|[A-Za-z][A-Za-z0-9_]*)")),
        ("store", re.compile(r"mov [A-Za-z][A-Za-z0-9_]*,ax")),
        ("store after a read", re.compile(r"mov  [A-Za-z][A-Za-z0-9_]*,ax")),
        ("jump", re.compile(r"(jge|jle|jne|jmp) l\d+")),
        ("jump with a space", re.compile(r"jmp l\d+ ")),
        ("label", re.compile(r"l\d+:")),
        ("label with a space", re.compile(r"l\d+: ")),
    ]

    def shapes_of(self, source):
        lines = compile_text(source).split("\n")
        self.assertEqual(lines[:len(HEAD)], HEAD)
        self.assertEqual(lines[-len(TAIL) - 1:], TAIL + [""])
        at = lines.index(CODE[0])
        self.assertEqual(lines[at:at + len(CODE)], CODE)
        for line in lines[len(HEAD):at]:
            self.assertRegex(line, r"^[A-Za-z][A-Za-z0-9_]* dw 0$")
        seen = set()
        body = lines[at + len(CODE):-len(TAIL) - 1]
        for n, line in enumerate(body):
            if line in self.FIXED:
                seen.add(line)
                continue
            kinds = [kind for kind, shape in self.SHAPES if shape.fullmatch(line)]
            self.assertTrue(kinds, f"a line ternc is not known to write: {line!r}")
            if kinds == ["store after a read"]:
                self.assertEqual(body[n - 1], "call getdec", line)
            seen.update(kinds)
        return seen

    def test_every_line_has_a_known_shape(self):
        seen = set()
        examples = []
        for path in sorted(glob.glob(os.path.join(REPO, "examples", "*.tern"))):
            with open(path) as f:
                examples.append(f.read())
        for source in [ALL_SHAPES, "x = 1 / 2 write x", "write -3", ""] + examples:
            with self.subTest(source=source[:40]):
                seen |= self.shapes_of(source)
        # The programs above show every shape, so none of the list is dead.
        self.assertEqual(seen, self.FIXED | {kind for kind, _ in self.SHAPES})


class CommandLine(unittest.TestCase):
    def test_usage_and_files(self):
        library = os.path.join(REPO, "runtime", "io.asm")
        usage = ("usage: tern-masm2nasm PROGRAM.asm LIBRARY.asm | --driver DRIVER.nasm LIBRARY.asm\n")
        for args in ([], [library], [library, library, library], ["--driver", library]):
            with self.subTest(args=len(args)):
                r = subprocess.run([TRANSLATOR] + args, capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", usage))
        for option in ("--help", "-h"):
            with self.subTest(option=option):
                r = subprocess.run([TRANSLATOR, option], capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stderr), (0, ""))
                self.assertTrue(r.stdout.startswith(usage), r.stdout)
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing.asm")
            for args in ([missing, library], [library, missing], [d, library]):
                with self.subTest(args=args):
                    r = subprocess.run([TRANSLATOR] + args, capture_output=True, text=True)
                    self.assertEqual((r.returncode, r.stdout), (1, ""))
                    self.assertRegex(r.stderr, "^tern-masm2nasm: (can't open file for reading|file read failed): ")
                    self.assertIn(missing if missing in args else d, r.stderr)


if __name__ == "__main__":
    paths, args = toolpaths.take_tool_paths(("--ternc", "--translator"), __doc__)
    TERNC, TRANSLATOR = paths["--ternc"], paths["--translator"]
    unittest.main(argv=[sys.argv[0]] + args)
