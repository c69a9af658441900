"""The DOS tests' cases files (tern-cases(5)) read for Python helpers: the
machine's differential and stepping tests build every case from them. The
suites themselves run through tern-test.

Case files hold cases like this (text after "#" lines at the top is ignored):

    === name
    write 2 * 3
    --- in
    --- out
    6

"=== name file=../../examples/gcd.tern" takes the program from that file
(relative to the cases file) instead of the lines that follow. Settings such
as "compare=bytes" or "points=2" may stand on a "===" line or, for the whole
file, before the first case; they are accepted and not returned, as these
helpers compare the bytes (as compare=bytes does). Input is given to the
program with CR LF line ends; expected output is compared with CR LF line
ends, as DOS writes them. "--- in" may be left out when there is no input.
Empty lines at the end of a part are dropped; a line holding only "\\"
stands for an empty line that counts (needed only at the end). In the input,
"\\t", "\\r", "\\n" and "\\z" (DOS end-of-file mark, ^Z) stand for those bytes,
and a line ending in "\\c" gets no CR LF.

"=== name nasm=FILE.nasm" runs a hand-written NASM driver linked with the
runtime alone, to check the runtime from assembly.
"""

import os

SETTINGS = ("points", "steps", "compare")


def parse_cases(path):
    folder = os.path.dirname(os.path.abspath(path))
    cases = []
    current = None
    part = None
    with open(path) as f:
        text = f.read()
    for n, line in enumerate(text.split("\n"), 1):
        if line.startswith("=== "):
            words = line[4:].split()
            if not words:
                raise SystemExit(f"{path}:{n}: case without a name")
            current = {"name": words[0], "line": n, "program": [], "in": [], "out": [],
                       "file": None, "nasm": None, "seen": set()}
            for w in words[1:]:
                if w.startswith("file="):
                    current["file"] = os.path.join(folder, w[5:])
                elif w.startswith("nasm="):
                    current["nasm"] = os.path.join(folder, w[5:])
                elif w.split("=")[0] in SETTINGS:
                    pass
                else:
                    raise SystemExit(f"{path}:{n}: unknown option {w!r}")
            cases.append(current)
            part = "program"
        elif line in ("--- in", "--- out"):
            if current is None or line[4:] in current["seen"]:
                raise SystemExit(f"{path}:{n}: misplaced {line!r}")
            part = line[4:]
            current["seen"].add(part)
        elif current is None:
            settings = line.split()
            if settings and all(w.split("=")[0] in SETTINGS and "=" in w for w in settings):
                continue
            if line.strip() and not line.startswith("#"):
                raise SystemExit(f"{path}:{n}: text before the first case")
        else:
            current[part].append(line)
    names = set()
    for case in cases:
        if case["name"] in names:
            raise SystemExit(f"{path}:{case['line']}: duplicate case {case['name']}")
        names.add(case["name"])
        if "out" not in case["seen"]:
            raise SystemExit(f"{path}:{case['line']}: case {case['name']} has no '--- out'")
        # Blank lines closing a part only separate cases.
        for key in ("program", "in", "out"):
            while case[key] and not case[key][-1].strip():
                case[key].pop()
            case[key] = ["" if l == "\\" else l for l in case[key]]
        if (case["file"] or case["nasm"]) and any(l.strip() for l in case["program"]):
            raise SystemExit(f"{path}:{case['line']}: both a file and program text")
    return cases


_ESCAPES = {"t": b"\t", "r": b"\r", "n": b"\n", "z": b"\x1a", "\\": b"\\"}


def dos_input(lines):
    data = b""
    for line in lines:
        end = b"\r\n"
        if line.endswith("\\c"):
            line, end = line[:-2], b""
        parts = line.split("\\")
        data += parts[0].encode("ascii")
        for part in parts[1:]:
            if not part or part[0] not in _ESCAPES:
                raise SystemExit(f"bad escape in input line {line!r}")
            data += _ESCAPES[part[0]] + part[1:].encode("ascii")
        data += end
    return data
