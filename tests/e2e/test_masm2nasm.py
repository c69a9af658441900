#!/usr/bin/env python3
"""The MASM-to-nasm translator must take what ternc and runtime/io.asm really
contain and refuse every other line, so that an unexpected compiler output
fails the DOS tests instead of being assembled into something else. These
tests run the tern-masm2nasm program itself.

Usage: test_masm2nasm.py --ternc PATH --translator PATH [unittest options]
"""

import glob
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))

TERNC = None
TRANSLATOR = None

HEADER = "cpu 8086\nbits 16\norg 0x100\n"

# Uses every statement kind and operator, so the compiled text holds every
# line shape the compiler writes.
ALL_SHAPES = """read n
x = -5
y = 3 - -x * 2 / 1 + 4
if n < y { write n } else { write y }
while n > 0 { n = n - 1 }
"""

# A hand-made program around one body: x declared, label l1 defined first.
FRAME_BEFORE = """.model small
.stack 100h
.data
x dw 0
.code
extrn printnum:proc
extrn getdec:proc
extrn newline:proc
main proc
    mov ax,@data
    mov ds,ax
l1:
"""
FRAME_AFTER = """    mov ax,4C00h
    int 21h
main endp
end main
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
    """The program's part of a linked source: from its entry to its exit."""
    lines = nasm.split("\n")
    start = lines.index("$main:")
    return lines[start:lines.index("int 0x21", start) + 1]


class Case(unittest.TestCase):
    def accepted(self, first, library=None, driver=False):
        status, out, err = translate(first, library_text() if library is None else library, driver)
        self.assertEqual((status, err), (0, ""))
        self.assertTrue(out.startswith(HEADER), out[:100])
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
                self.assertTrue(out.startswith(HEADER + "$main:\n"), out[:100])

    def test_every_line_shape_translates(self):
        asm = compile_text(ALL_SHAPES)
        out = self.accepted(asm)
        self.assertIn("\n$n: dw 0\n", out)
        # Each compiler line gives exactly one instruction or label; the
        # frame adds the entry label and the exit call.
        body = asm.split("    mov ds,ax\n")[1].split("    mov ax,4C00h\n")[0]
        self.assertEqual(len(program_code(out)), len(body.splitlines()) + 3)

    def test_names_nasm_would_misread_are_prefixed(self):
        asm = compile_text("strict = 1 rel = 2 abs = 3 seg = 4 word = 5 x = strict + rel\n")
        out = self.accepted(asm)
        data = [line for line in out.split("\n") if line.endswith(": dw 0")]
        names = [line.split(":")[0] for line in data]
        self.assertTrue(names and all(n.startswith("$") for n in names), names)
        self.assertIn("mov ax,[$strict]", program_code(out))

    def test_program_lines_translate_exactly(self):
        cases = [
            (["push ax", "pop ax", "pop\tax", "push cx", "pop cx"],
             ["push ax", "pop ax", "pop ax", "push cx", "pop cx"]),
            (["add cx,ax", "sub cx,ax", "imul cx", "cwd", "idiv cx", "neg ax", "cmp cx,ax", "cmp ax,0"],
             ["add cx,ax", "sub cx,ax", "imul cx", "cwd", "idiv cx", "neg ax", "cmp cx,ax", "cmp ax,0"]),
            (["call printnum", "call newline"], ["call $printnum", "call $newline"]),
            (["call getdec", "mov  x,ax"], ["call $getdec", "mov [$x],ax"]),
            (["mov x,ax", "mov ax,x"], ["mov [$x],ax", "mov ax,[$x]"]),
            (["mov ax,0", "mov ax,007", "mov ax,65535", "mov ax,000000000000065535"],
             ["mov ax,0", "mov ax,7", "mov ax,65535", "mov ax,65535"]),
            # Conditional jumps are kept short, as an 8086 has no other kind.
            (["jge l1", "jle l1 ", "jne l1", "jmp l1", "jmp l1 "],
             ["jge short $l1", "jle short $l1", "jne short $l1", "jmp $l1", "jmp $l1"]),
            (["l2: ", "jmp l2"], ["$l2:", "jmp $l2"]),
        ]
        for masm, nasm in cases:
            with self.subTest(masm=masm):
                out = self.accepted(FRAME_BEFORE + "".join(line + "\n" for line in masm) + FRAME_AFTER)
                self.assertEqual(program_code(out),
                                 ["$main:", "$l1:"] + nasm + ["mov ax,0x4C00", "int 0x21"])
                self.assertTrue(out.endswith("\n$x: dw 0\n$io_digits: times 6 db 0\n"
                                             "$io_char: db 0\n$io_crlf: db 13,10\n"), out[-200:])

    def test_library_lines_translate_exactly(self):
        program = compile_text("write 1\n")
        cases = [
            ("mov ax, 0FFFFh", "mov ax,65535"),
            ("mov ax, 0ah", "mov ax,10"),
            ("mov ax, 0010", "mov ax,10"),
            ("mov io_char, al", "mov byte [$io_char],al"),
            ("mov al, io_char", "mov al,byte [$io_char]"),
            ("MOV ax,bx", "mov ax,bx"),
            ("mov byte ptr [si], 45", "mov byte [si],45"),
            ("mov word ptr [bx], 3", "mov word [bx],3"),
            ("mov io_char, 5", "mov byte [$io_char],5"),
            ("mov dl, [di]", "mov dl,[di]"),
            ("lea dx, io_crlf", "lea dx,[$io_crlf]"),
            ("jc io_gc_end", "jc short $io_gc_end"),
            ("jmp io_gc_end", "jmp $io_gc_end"),
            ("call io_getc", "call $io_getc"),
            ("RET", "ret"),
            ("int 21h", "int 33"),
            ("inc al", "inc al"),
            ("push si", "push si"),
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
        ]
        for masm, nasm in data_cases:
            with self.subTest(masm=masm):
                out = self.accepted(program, library.replace("        .code", f"{masm}\n        .code", 1))
                self.assertTrue(out.endswith(f"$io_crlf: db 13,10\n{nasm}\n"), out[-200:])

    def test_driver_is_linked_with_the_library_alone(self):
        driver = "; a driver\n$start:\n        call $newline\n        ret\n"
        out = self.accepted(driver, driver=True)
        self.assertTrue(out.startswith(HEADER + driver + "\n$printnum:\n"), out[:200])
        self.assertTrue(out.endswith("\n$io_crlf: db 13,10\n"), out[-100:])
        self.assertNotIn("$main", out)
        self.refused(driver, library_text().replace("        end\n", ""), "io.asm: no end", driver=True)


class RejectsOtherLines(Case):
    def setUp(self):
        self.asm = compile_text("read x\nwhile x > 0 { x = x - 1 }\nwrite x\n")
        self.lines = self.asm.split("\n")
        self.body_at = self.lines.index("    mov ds,ax") + 1

    def with_line(self, bad, at=None):
        lines = list(self.lines)
        lines.insert(self.body_at if at is None else at, bad)
        return "\n".join(lines)

    def test_unknown_code_lines(self):
        # Each line goes in as line 12, the first of the body.
        bad_lines = [
            ("add ax,cx", "unknown line"),            # operands the compiler never writes
            ("mov ax, x", "unknown line"),            # a space after the comma
            ("mov ax,y", "undeclared variable"),
            ("mov ax,cx", "undeclared variable"),     # a register is not a variable
            ("mov ax,70000", "number does not fit in 16 bits"),
            ("mov ax,65536", "number does not fit in 16 bits"),
            ("mov ax,-5", "unknown line"),            # the compiler negates with neg
            ("mov x,ax ", "unknown line"),            # trailing space on a store
            ("mov  x,ax", "two-space store not after call getdec"),
            ("jz l41", "unknown line"),
            ("jmp l99", "jump to an undefined label"),
            ("jmp  l41", "unknown line"),
            ("jmp l41  ", "unknown line"),
            ("jmp x", "unknown line"),                # a variable is no label
            ("push bx", "unknown line"),
            ("pop\tcx", "unknown line"),
            ("call foo", "unknown line"),
            ("  push ax", "unknown line"),            # indented
            ("PUSH AX", "unknown line"),
            ("", "unknown line"),
            ("; comment", "unknown line"),
            ("x dw 0", "unknown line"),               # declaration among the code
            (".data", "unknown line"),
            ("l5:  ", "unknown line"),
        ]
        for bad, why in bad_lines:
            with self.subTest(line=bad):
                quoted = "'" + bad.replace("\t", "\\t") + "'"
                self.refused(self.with_line(bad), message=f"p.asm:12: {why}: {quoted}")
        # A label defined twice is reported where it is defined the second time.
        self.refused(self.with_line("l41:"), message="p.asm:16: label defined twice: 'l41: '")

    def test_declarations(self):
        # The compiler never writes a variable twice or a label spelled as a variable.
        self.refused(self.asm.replace("x dw 0\n", "x dw 0\nx dw 0\n", 1),
                     message="p.asm:5: variable declared twice: 'x dw 0'")
        self.refused(self.asm.replace("x dw 0\n", "x dw 0\nl41 dw 0\n", 1),
                     message="p.asm:16: label has a variable's name: 'l41: '")
        self.refused(self.asm.replace("x dw 0\n", "x_ dw 0\n_y dw 0\n", 1),
                     message="p.asm:5: not a variable declaration: '_y dw 0'")
        # What nasm would take but a MASM-compatible assembler would not.
        self.refused(self.asm.replace("x dw 0\n", "x dw 0\nX dw 0\n", 1),
                     message="p.asm:5: variable declared twice, ignoring case: 'X dw 0'")
        self.refused(self.asm.replace("x dw 0\n", "x dw 0\nL41 dw 0\n", 1),
                     message="p.asm:16: label has a variable's name: 'l41: '")
        long_name = "v" * 248
        self.refused(self.asm.replace("x dw 0\n", f"x dw 0\n{long_name} dw 0\n", 1),
                     message=f"p.asm:5: name longer than 247 characters: '{long_name} dw 0'")
        accepted = self.asm.replace("x dw 0\n", "x dw 0\n" + "v" * 247 + " dw 0\n", 1)
        status, out, err = translate(accepted, library_text())
        self.assertEqual(status, 0, err)
        self.assertIn("$" + "v" * 247 + ": dw 0", out)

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
                self.refused(self.asm.replace(old + "\n", new + "\n", 1))
        self.refused(self.asm.replace("\n", "\r\n"), message="p.asm: CR in line ends")
        self.refused(self.asm.split(".code")[0],
                     message="p.asm:5: expected '.code': '<end of file>'")
        for bad in (self.asm + "nop\n", self.asm.replace("main endp\n", "")):
            with self.subTest(bad=bad[-30:]):
                self.refused(bad)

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
            ("mov ax, 70000", "bad operand '70000'"),
            ("mov ax, 10000h", "bad operand '10000h'"),
            ("mov ax, AX", "bad operand 'AX'"),
            ("jmp nowhere_at_all", "jump to an undefined label"),
            ("push al", "unknown instruction"),
            ("mov 5, ax", "bad operand combination"),
            ("mov io_char, io_crlf", "bad operand combination"),
            ("mov [si], 45", "memory operand needs a size"),   # memory and number without a size
            ("int ax", "unknown instruction"),
            ("lea ax, [si]", "unknown instruction"),
            ("ret ax", "unknown instruction"),
            ("neg", "unknown instruction"),
        ]
        for bad, why in bad_lines:
            with self.subTest(line=bad):
                self.refused(self.asm, library.replace(anchor, f"        {bad}\n{anchor}", 1),
                             f"io.asm:{line}: {why}: '        {bad}'")
        # A code label without "_" could meet a program variable.
        self.refused(self.asm, library.replace(anchor, f"foo:\n{anchor}", 1),
                     "io.asm: name 'foo' has no '_' and is not public")
        changes = [
            ("io_crlf     db 13, 10", "io_crlf     db 13, 10\niocount db 0",
             "io.asm: name 'iocount' has no '_' and is not public"),
            ("io_char     db 0", "io_char dd 0", None),
            ("io_char     db 0", "io_char db 0, x", None),
            ("        end\n", "", "io.asm: no end"),
            ("        end\n", "        end\n        nop\n", None),
            ("newline endp", "newline_x endp", None),
            ("newline endp", "", None),
            ("newline endp", "newline endp\n        ret", None),
            ("getdec proc", "getdec proc\nio_inner proc", None),
            ("        .data", "        nop\n        .data", None),
            ("public printnum, getdec, newline", "public printnum, getdec, newline, extra_one",
             "io.asm: public 'extra_one' is not defined"),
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
        self.refused(self.asm, library.replace("        end\n", "        end\n        nop\n", 1),
                     message=None)

    def test_library_must_export_entries(self):
        library = library_text().replace("public printnum, getdec, newline", "public printnum, newline")
        self.refused(self.asm, library, "io.asm: name 'getdec' has no '_' and is not public")
        for old, new in (("getdec proc", "io_gd proc"), ("getdec endp", "io_gd endp")):
            self.assertIn(old, library)
            library = library.replace(old, new, 1)
        self.refused(self.asm, library, "io.asm: getdec is not public")


class CommandLine(unittest.TestCase):
    def test_usage_and_files(self):
        library = os.path.join(REPO, "runtime", "io.asm")
        usage = ("usage: tern-masm2nasm PROGRAM.asm LIBRARY.asm | --driver DRIVER.nasm LIBRARY.asm\n")
        for args in ([], [library], [library, library, library], ["--driver", library]):
            with self.subTest(args=len(args)):
                r = subprocess.run([TRANSLATOR] + args, capture_output=True, text=True)
                self.assertEqual((r.returncode, r.stdout, r.stderr), (1, "", usage))
        with tempfile.TemporaryDirectory() as d:
            missing = os.path.join(d, "missing.asm")
            for args in ([missing, library], [library, missing], [d, library]):
                with self.subTest(args=args):
                    r = subprocess.run([TRANSLATOR] + args, capture_output=True, text=True)
                    self.assertEqual((r.returncode, r.stdout), (1, ""))
                    self.assertRegex(r.stderr, "^tern-masm2nasm: (can't open file for reading|file read failed): ")
                    self.assertIn(missing if missing in args else d, r.stderr)


if __name__ == "__main__":
    args = sys.argv[1:]
    for option in ("--ternc", "--translator"):
        if option not in args[:-1]:
            print(__doc__, file=sys.stderr)
            sys.exit(2)
        i = args.index(option)
        # Absolute, as the translator runs in a temporary folder.
        if option == "--ternc":
            TERNC = os.path.abspath(args[i + 1])
        else:
            TRANSLATOR = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args)
