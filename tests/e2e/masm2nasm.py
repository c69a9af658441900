#!/usr/bin/env python3
"""Turn ternc's MASM output plus runtime/io.asm into one NASM source for a
DOS .COM file.

This is deliberately strict. A compiled program may hold only the exact line
shapes ternc writes; the runtime only a small instruction subset. Anything
else is an error naming the file and line, so a change in the compiler's
output shows up here instead of being quietly "fixed" by a guess.

Every symbol is written with NASM's "$" prefix, so variable names such as
word, seg, rel, strict or abs cannot be read as NASM keywords.

In a .COM file CS = DS = SS, so "mov ax,@data" becomes "mov ax,cs".
"""

import re
import sys


class TranslateError(Exception):
    pass


def _fail(where, lineno, line, why):
    raise TranslateError(f"{where}:{lineno}: {why}: {line!r}")


NAME = r"[A-Za-z][A-Za-z0-9_]*"
LABEL = r"l[0-9]+"

# Compiled program: the fixed frame around the code, line for line.
_HEAD = [".model small", ".stack 100h", ".data"]
_CODE_START = [".code", "extrn printnum:proc", "extrn getdec:proc",
               "extrn newline:proc", "main proc", "    mov ax,@data",
               "    mov ds,ax"]
_TAIL = ["    mov ax,4C00h", "    int 21h", "main endp", "end main"]
LIBRARY_ENTRIES = ["printnum", "getdec", "newline"]

# Code lines copied as they are.
_PLAIN = {
    "call getdec": "call $getdec",
    "call printnum": "call $printnum",
    "call newline": "call $newline",
    "neg ax": "neg ax",
    "push ax": "push ax",
    "push cx": "push cx",
    "pop ax": "pop ax",
    "pop\tax": "pop ax",
    "pop cx": "pop cx",
    "add cx,ax": "add cx,ax",
    "sub cx,ax": "sub cx,ax",
    "imul cx": "imul cx",
    "cwd": "cwd",
    "idiv cx": "idiv cx",
    "cmp cx,ax": "cmp cx,ax",
    "cmp ax,0": "cmp ax,0",
}
_STORE = re.compile(rf"mov  ?({NAME}),ax")
_LOAD_VAR = re.compile(rf"mov ax,({NAME})")
_LOAD_NUM = re.compile(r"mov ax,([0-9]+)")
_JUMP = re.compile(rf"(jge|jle|jne|jmp) ({LABEL}) ?")
_DEF_LABEL = re.compile(rf"({LABEL}): ?")
_VAR = re.compile(rf"({NAME}) dw 0")


def _jump(op, target):
    # An 8086 has only short conditional jumps and an older assembler will
    # not lengthen them, so insist on "short" rather than let nasm rewrite.
    if op in ("jmp", "call"):
        return f"{op} ${target}"
    return f"{op} short ${target}"


def translate_program(text, where="program"):
    """Return (code lines, data lines) in NASM syntax for a compiled program."""
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    if any(line.endswith("\r") for line in lines):
        raise TranslateError(f"{where}: CR in line ends")
    variables = []
    code = ["$main:"]
    jumps = []
    defined = set()
    i = 0

    def expect(block):
        nonlocal i
        for want in block:
            got = lines[i] if i < len(lines) else "<end of file>"
            if got != want:
                _fail(where, i + 1, got, f"expected {want!r}")
            i += 1

    expect(_HEAD)
    while i < len(lines) and lines[i] != ".code":
        m = _VAR.fullmatch(lines[i])
        if not m:
            _fail(where, i + 1, lines[i], "not a variable declaration")
        if m.group(1) in variables:
            _fail(where, i + 1, lines[i], "variable declared twice")
        variables.append(m.group(1))
        i += 1
    expect(_CODE_START)
    known = set(variables)
    body_end = len(lines) - len(_TAIL)
    while i < body_end:
        line = lines[i]
        n = i + 1
        i += 1
        if line in _PLAIN:
            code.append(_PLAIN[line])
            continue
        m = _LOAD_NUM.fullmatch(line)
        if m:
            value = int(m.group(1))
            if value > 65535:
                _fail(where, n, line, "number does not fit in 16 bits")
            code.append(f"mov ax,{value}")
            continue
        m = _STORE.fullmatch(line) or _LOAD_VAR.fullmatch(line)
        if m:
            if m.group(1) not in known:
                _fail(where, n, line, "undeclared variable")
            # "mov  x,ax" (two spaces) is only written after "call getdec".
            if line.startswith("mov  ") and (n < 2 or lines[n - 2] != "call getdec"):
                _fail(where, n, line, "two-space store not after call getdec")
            if line.startswith("mov ax,"):
                code.append(f"mov ax,[${m.group(1)}]")
            else:
                code.append(f"mov [${m.group(1)}],ax")
            continue
        m = _JUMP.fullmatch(line)
        if m:
            jumps.append((n, line, m.group(2)))
            code.append(_jump(m.group(1), m.group(2)))
            continue
        m = _DEF_LABEL.fullmatch(line)
        if m:
            if m.group(1) in defined:
                _fail(where, n, line, "label defined twice")
            if m.group(1) in known:
                _fail(where, n, line, "label has a variable's name")
            defined.add(m.group(1))
            code.append(f"${m.group(1)}:")
            continue
        _fail(where, n, line, "unknown line")
    expect(_TAIL)
    for n, line, target in jumps:
        if target not in defined:
            _fail(where, n, line, "jump to an undefined label")
    code += ["mov ax,0x4C00", "int 0x21"]
    data = [f"${v}: dw 0" for v in variables]
    return code, data


# Runtime library: a small subset of MASM.
_REG16 = {"ax", "bx", "cx", "dx", "si", "di", "bp", "sp"}
_REG8 = {"al", "ah", "bl", "bh", "cl", "ch", "dl", "dh"}
_JUMPS = {"jmp", "je", "jne", "jz", "jnz", "jc", "jnc", "jb", "jae", "ja",
          "jbe", "jl", "jge", "jg", "jle", "js", "jns", "call"}
_NOARG = {"ret", "clc", "stc", "cwd"}
_ONEREG = {"push", "pop", "inc", "dec", "neg", "not", "mul", "div", "imul", "idiv"}
_TWO = {"mov", "add", "sub", "cmp", "xor", "and", "or", "test", "lea"}
_NUMBER = re.compile(r"([0-9]+)|([0-9][0-9A-Fa-f]*)[hH]")
_INDIRECT = re.compile(r"(?:(byte|word) ptr )?\[(si|di|bx)\]")
_DATA = re.compile(rf"({NAME})\s+(db|dw)\s+(.*)")
_DUP = re.compile(r"([0-9]+) dup \(([0-9]+)\)")


def _number(text):
    m = _NUMBER.fullmatch(text)
    if not m:
        return None
    value = int(m.group(1)) if m.group(1) else int(m.group(2), 16)
    return value if value <= 65535 else None


def translate_library(text, where="library"):
    """Return (code lines, data lines, public names) for the runtime."""
    code, data = [], []
    publics = []
    data_types = {}
    code_labels = set()
    jumps = []
    section = None
    open_proc = None
    ended = False
    pending_lines = []  # code lines whose operands need the data names

    for n, raw in enumerate(text.split("\n"), 1):
        line = raw.split(";", 1)[0].strip()
        if not line:
            continue
        if ended:
            _fail(where, n, raw, "text after end")
        low = line.lower()
        if low == ".model small":
            continue
        if low == ".data":
            section = "data"
            continue
        if low == ".code":
            section = "code"
            continue
        if low == "end":
            if open_proc:
                _fail(where, n, raw, f"end inside proc {open_proc}")
            ended = True
            continue
        m = re.fullmatch(r"public\s+(.*)", line)
        if m:
            publics += [p.strip() for p in m.group(1).split(",")]
            continue
        if section == "data":
            m = _DATA.fullmatch(line)
            if not m:
                _fail(where, n, raw, "not a data definition")
            name, kind, values = m.groups()
            d = _DUP.fullmatch(values)
            if d:
                out = f"times {int(d.group(1))} {kind} {int(d.group(2))}"
            else:
                items = [v.strip() for v in values.split(",")]
                if any(_number(v) is None for v in items):
                    _fail(where, n, raw, "data values must be numbers")
                out = f"{kind} " + ",".join(str(_number(v)) for v in items)
            data_types[name] = "byte" if kind == "db" else "word"
            data.append(f"${name}: {out}")
            continue
        if section != "code":
            _fail(where, n, raw, "outside .data and .code")
        m = re.fullmatch(rf"({NAME})\s+(proc|endp)", line)
        if m:
            name, what = m.groups()
            if what == "proc":
                if open_proc:
                    _fail(where, n, raw, "nested proc")
                open_proc = name
                code_labels.add(name)
                code.append(f"${name}:")
            else:
                if name != open_proc:
                    _fail(where, n, raw, "endp does not match proc")
                open_proc = None
            continue
        if open_proc is None:
            _fail(where, n, raw, "instruction outside a proc")
        m = re.fullmatch(rf"({NAME}):", line)
        if m:
            code_labels.add(m.group(1))
            code.append(f"${m.group(1)}:")
            continue
        pending_lines.append((n, raw, line))
        code.append(None)  # filled in below, once all names are known

    if not ended:
        raise TranslateError(f"{where}: no end")
    for name in list(code_labels) + list(data_types):
        if "_" not in name and name not in publics:
            raise TranslateError(f"{where}: name {name!r} has no '_' and is not public")

    def operand(n, raw, text, allow_mem=True):
        text = text.strip()
        if text in _REG16 or text in _REG8:
            return text, text
        value = _number(text)
        if value is not None:
            return str(value), "imm"
        m = _INDIRECT.fullmatch(text)
        if m and allow_mem:
            size = (m.group(1) + " ") if m.group(1) else ""
            return f"{size}[{m.group(2)}]", "mem"
        if text in data_types and allow_mem:
            return f"{data_types[text]} [${text}]", "mem"
        _fail(where, n, raw, f"bad operand {text!r}")

    translated = []
    for n, raw, line in pending_lines:
        parts = line.split(None, 1)
        op = parts[0].lower()
        args = [a.strip() for a in parts[1].split(",")] if len(parts) > 1 else []
        if op in _NOARG and not args:
            translated.append(op)
        elif op in _JUMPS and len(args) == 1 and re.fullmatch(NAME, args[0]):
            jumps.append((n, raw, args[0]))
            translated.append(_jump(op, args[0]))
        elif op in _ONEREG and len(args) == 1 and (args[0] in _REG16 or
                                                   (args[0] in _REG8 and op not in ("push", "pop"))):
            translated.append(f"{op} {args[0]}")
        elif op == "int" and len(args) == 1 and _number(args[0]) is not None:
            translated.append(f"int {_number(args[0])}")
        elif op == "lea" and len(args) == 2 and args[0] in _REG16 and args[1] in data_types:
            translated.append(f"lea {args[0]},[${args[1]}]")
        elif op in _TWO and op != "lea" and len(args) == 2:
            dst, dkind = operand(n, raw, args[0])
            src, skind = operand(n, raw, args[1])
            if dkind == "imm" or (dkind == "mem" and skind == "mem"):
                _fail(where, n, raw, "bad operand combination")
            if dkind == "mem" and skind == "imm" and not dst.startswith(("byte", "word")):
                _fail(where, n, raw, "memory operand needs a size")
            translated.append(f"{op} {dst},{src}")
        else:
            _fail(where, n, raw, "unknown instruction")
    it = iter(translated)
    code = [line if line is not None else next(it) for line in code]
    for n, raw, target in jumps:
        if target not in code_labels:
            _fail(where, n, raw, "jump to an undefined label")
    for p in publics:
        if p not in code_labels:
            raise TranslateError(f"{where}: public {p!r} is not defined")
    return code, data, publics


def link(program_text, library_text, program_name="program", library_name="library"):
    """One NASM source: the program's code first (the .COM entry point at
    100h), then the library's code, then all data."""
    pcode, pdata = translate_program(program_text, program_name)
    lcode, ldata, publics = translate_library(library_text, library_name)
    for entry in LIBRARY_ENTRIES:
        if entry not in publics:
            raise TranslateError(f"{library_name}: {entry} is not public")
    out = ["cpu 8086", "bits 16", "org 0x100"]
    out += pcode + lcode + pdata + ldata
    return "\n".join(out) + "\n"


def main(argv):
    if len(argv) not in (3, 4):
        print("usage: masm2nasm.py PROGRAM.asm io.asm [OUT.nasm]", file=sys.stderr)
        return 2
    with open(argv[1], newline="") as f:
        program = f.read()
    with open(argv[2], newline="") as f:
        library = f.read()
    try:
        result = link(program, library, argv[1], argv[2])
    except TranslateError as e:
        print(f"masm2nasm: {e}", file=sys.stderr)
        return 1
    if len(argv) == 4:
        with open(argv[3], "w") as f:
            f.write(result)
    else:
        sys.stdout.write(result)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
