#!/usr/bin/env python3
"""Whole-program runs of ternc on very large and malformed inputs.

    stress.py --ternc PATH [--big] CASE...      (CASE "all" runs every case)

Each case generates its inputs, runs the compiler as a process and checks the
assembly it writes, not just the exit status. The expected code is built here
from the language's rules: operands are pushed in source order and operators
are written innermost first, operators of one level group to the right, and
* / bind tighter than + -, which bind tighter than < >. Label numbers are not
predictable, so label-bearing lines are compared after renumbering labels in
order of first appearance, which also catches a label used twice.

Every run, whatever the case, must end with status 0 or 1 and write only the
compiler's own messages; a fatal message means empty output, and otherwise the
output is a whole program. --big selects the sizes meant for runs by hand.
"""

import argparse
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading
import time

TERNC = None
BIG = False
WORKDIR = None

LIMIT = 1_000_000  # deepest nesting of parentheses and blocks the compiler accepts


def size(ci, big):
    return big if BIG else ci


class Failure(Exception):
    pass


# ---------------------------------------------------------------- output shape

def frame_lines(part):
    """One part of the frame ("head", "code" or "tail") as bytes, from the file
    the compiler's own table is generated from."""
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "back",
                        "frame-lines.txt")
    text, current = b"", None
    with open(path, "rb") as f:
        for line in f.read().split(b"\n"):
            if line.startswith(b"["):
                current = line
            elif line and not line.startswith(b"#") and current == b"[" + part + b"]":
                text += line + b"\n"
    return text


HEAD = frame_lines(b"head")
CODE = frame_lines(b"code")
FOOT = frame_lines(b"tail")


def split_program(out):
    """Returns (declared names, body) of a whole program, or raises Failure."""
    if not out.startswith(HEAD):
        raise Failure("output does not start with the header: %r" % out[:80])
    end = out.find(b"\n" + CODE, len(HEAD) - 1)
    if end < 0:
        raise Failure("no code section in the output")
    decls = out[len(HEAD):end + 1].split(b"\n")[:-1]
    names = []
    for line in decls:
        if not line.endswith(b" dw 0"):
            raise Failure("bad declaration line: %r" % line[:80])
        names.append(line[:-5])
    if not out.endswith(FOOT):
        raise Failure("output does not end with the footer: %r" % out[-80:])
    body = out[end + 1 + len(CODE):len(out) - len(FOOT)]
    return names, body


def check_decls(names, expected):
    if len(set(names)) != len(names):
        raise Failure("a name is declared twice")
    if sorted(names) != sorted(expected):
        shown = lambda ns: sorted(n[:40] for n in ns)[:10]
        raise Failure("declared %s, expected %s" % (shown(names), shown(expected)))


def first_difference(actual, expected):
    """A readable account of where two byte strings part."""
    step = 1 << 20
    i = 0
    while i < min(len(actual), len(expected)) and actual[i:i + step] == expected[i:i + step]:
        i += step
    while i < min(len(actual), len(expected)) and actual[i] == expected[i]:
        i += 1
    line = actual.count(b"\n", 0, i) + 1
    start = actual.rfind(b"\n", 0, i) + 1
    a = actual[start:actual.find(b"\n", i) if b"\n" in actual[i:i + 200] else i + 80]
    e = expected[start:expected.find(b"\n", i) if b"\n" in expected[i:i + 200] else i + 80]
    return "first difference at line %d of %d: got %r, expected %r" % (
        line, actual.count(b"\n"), a[:100], e[:100])


def check_same(what, actual, expected):
    if actual != expected:
        raise Failure("%s: %s" % (what, first_difference(actual, expected)))


def check_body(out, names, body):
    got_names, got_body = split_program(out)
    check_decls(got_names, names)
    check_same("code", got_body, body)


LABEL_LINE = re.compile(rb"^(jne l|jmp l|jge l|jle l|l)([0-9]+)(:? ?)$", re.M)


def renumber_labels(body):
    """Labels renumbered 0, 1, ... by first appearance, and how many there were."""
    numbers = {}

    def rename(match):
        n = numbers.setdefault(match.group(2), len(numbers))
        return match.group(1) + str(n).encode() + match.group(3)

    return LABEL_LINE.sub(rename, body), len(numbers)


def check_labelled_body(out, names, body, labels):
    got_names, got_body = split_program(out)
    check_decls(got_names, names)
    got_body, count = renumber_labels(got_body)
    body, _ = renumber_labels(body)
    check_same("code (labels renumbered)", got_body, body)
    if count != labels:
        raise Failure("%d distinct labels, expected %d" % (count, labels))


# ---------------------------------------------------------------- running ternc

FATAL = re.compile(rb"^error\([0-9]+\): (nesting too deep|expecting '=')$")
MISSING = re.compile(rb"^[0-9]+: missing identifier$")
TOO_LARGE = re.compile(rb"^[0-9]+: number too large$")
# An operand that is no name: its token, cut to 32 bytes, reported after the parse.
NOT_A_NAME = re.compile(rb"^[0-9]+: not a name: ([^\n]{1,31}|[^\n]{32}(\.\.\.)?)$")
# A sanitized build notes that it cannot follow exit() from the compiler's
# very large thread stack. It is the sanitizer talking, not the compiler.
ASAN_NOTE = [re.compile(rb"^==[0-9]+==WARNING: ASan is ignoring requested __asan_handle_no_return"),
             re.compile(rb"^False positive error reports may follow$"),
             re.compile(rb"^For details see https://github.com/google/sanitizers/issues/189$")]


class Result:
    def __init__(self, status, out, messages):
        self.status, self.out, self.messages = status, out, messages

    def key(self):
        return (self.status, self.out, self.messages)


def write_input(name, data):
    path = os.path.join(WORKDIR, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def run(path, stdin=None, feed=None, timeout=300, stack=None):
    """Runs ternc on path and checks what every run must satisfy.

    stdin is a file to read from, feed bytes to write through a pipe; stack
    limits the process's own stack to that many bytes."""
    command = [TERNC, path]
    if stack is not None:
        command = ["sh", "-c", 'ulimit -s %d && exec "$0" "$1"' % (stack >> 10)] + command
    proc = subprocess.Popen(command, stdin=subprocess.PIPE if feed is not None else stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if feed is not None:
        writer = threading.Thread(target=feed_pipe, args=(proc.stdin, feed))
        writer.start()
    try:
        out, err = proc.communicate(timeout=timeout) if feed is None else communicate_out(proc, timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        raise Failure("ternc %s did not finish in %d s" % (path, timeout))
    if feed is not None:
        writer.join()
    return checked(path, proc.returncode, out, err)


def feed_pipe(pipe, data):
    try:
        for i in range(0, len(data), 4093):  # odd pieces, so reads come up short
            pipe.write(data[i:i + 4093])
            pipe.flush()
        pipe.close()
    except BrokenPipeError:
        pass


def communicate_out(proc, timeout):
    chunks = {"out": [], "err": []}

    def drain(stream, key):
        for block in iter(lambda: stream.read(1 << 16), b""):
            chunks[key].append(block)

    readers = [threading.Thread(target=drain, args=(proc.stdout, "out")),
               threading.Thread(target=drain, args=(proc.stderr, "err"))]
    for r in readers:
        r.start()
    proc.wait(timeout=timeout)
    for r in readers:
        r.join()
    return b"".join(chunks["out"]), b"".join(chunks["err"])


def checked(path, status, out, err):
    lines = err.split(b"\n")
    if lines and lines[-1] == b"":
        lines.pop()
    messages = []
    i = 0
    while i < len(lines):
        if ASAN_NOTE[0].match(lines[i]):
            i += 1
            while i < len(lines) and any(p.match(lines[i]) for p in ASAN_NOTE[1:]):
                i += 1
            continue
        messages.append(lines[i])
        i += 1
    where = "ternc %s" % os.path.basename(path)
    if status not in (0, 1):
        raise Failure("%s: exit status %d; stderr: %r" % (where, status, err[-2000:]))
    for m in messages:
        if not (FATAL.match(m) or MISSING.match(m) or TOO_LARGE.match(m) or NOT_A_NAME.match(m)):
            raise Failure("%s: unexpected message %r" % (where, m[:300]))
    names = [i for i, m in enumerate(messages) if NOT_A_NAME.match(m)]
    if names and (names[-1] - names[0] + 1 != len(names) or names[-1] != len(messages) - 1):
        raise Failure("%s: a not-a-name report is not among the last ones: %r" % (where, messages[:5]))
    fatal = [m for m in messages if FATAL.match(m)]
    if fatal and (len(fatal) > 1 or messages[-1] != fatal[0]):
        raise Failure("%s: a fatal message is not the last one: %r" % (where, messages[:5]))
    if status != (1 if messages else 0):
        raise Failure("%s: status %d after messages %r" % (where, status, messages[:5]))
    if fatal:
        if out:
            raise Failure("%s: output after %r: %r" % (where, fatal[0], out[:200]))
    else:
        split_program(out)
    return Result(status, out, messages)


def compile_text(name, data, **kw):
    return run(write_input(name, data), **kw)


def expect_clean(result, what):
    if result.status != 0 or result.messages:
        raise Failure("%s: status %d, messages %r" % (what, result.status, result.messages[:3]))


def expect_same(what, result, reference):
    if result.key() != reference.key():
        if result.messages != reference.messages or result.status != reference.status:
            raise Failure("%s: status %d messages %r, expected status %d messages %r" % (
                what, result.status, result.messages[:3], reference.status, reference.messages[:3]))
        raise Failure("%s: %s" % (what, first_difference(result.out, reference.out)))


# ---------------------------------------------------------------- expected code

OPERATOR_CODE = {
    b"+": b"pop ax\npop cx\nadd cx,ax\npush cx\n",
    b"-": b"pop ax\npop cx\nsub cx,ax\npush cx\n",
    b"*": b"pop ax\npop cx\nimul cx\npush ax\n",
    b"/": b"pop cx\npop ax\ncwd\nidiv cx\npush ax\n",
    b"<": b"pop ax\npop cx\ncmp cx,ax\nmov ax,0\njge l%d\nmov ax,1\nl%d:\npush ax\n",
    b">": b"pop ax\npop cx\ncmp cx,ax\nmov ax,0\njle l%d\nmov ax,1\nl%d:\npush ax\n",
}
LEVEL = {b"<": 0, b">": 0, b"+": 1, b"-": 1, b"*": 2, b"/": 2}


class Labels:
    def __init__(self):
        self.count = 0

    def next(self):
        self.count += 1
        return self.count - 1


def operator_code(op, labels):
    code = OPERATOR_CODE[op]
    if op in (b"<", b">"):
        n = labels.next()
        code = code % (n, n)
    return code


def operand_code(text, negative=False):
    return b"mov ax," + text + b"\n" + (b"neg ax\n" if negative else b"") + b"push ax\n"


def expression_code(operands, operators, labels):
    """Code of operand op operand op ... operand, with no parentheses.

    operands are (source text, written text, negative); operators group to the
    right within a level, so an operator waits until one of a lower level
    comes along (or the end), and then the waiting ones are written last first."""
    parts = [operand_code(operands[0][1], operands[0][2])]
    waiting = []
    for op, operand in zip(operators, operands[1:]):
        while waiting and LEVEL[waiting[-1]] > LEVEL[op]:
            parts.append(operator_code(waiting.pop(), labels))
        waiting.append(op)
        parts.append(operand_code(operand[1], operand[2]))
    while waiting:
        parts.append(operator_code(waiting.pop(), labels))
    return b"".join(parts)


def assign_code(target, expression):
    return expression + b"pop\tax\nmov " + target + b",ax\n"


def source_of(operands, operators):
    pieces = [operands[0][0]]
    for op, operand in zip(operators, operands[1:]):
        pieces.append(b" " + op + b" " + operand[0])
    return b"".join(pieces)


# ---------------------------------------------------------------- cases

CASES = {}


def case(function):
    CASES[function.__name__] = function
    return function


@case
def statements():
    """A long statement list: the body is the same four lines over and over."""
    n = size(1_000_000, 10_000_000)
    body = b"mov ax,1\npush ax\npop\tax\nmov x,ax\n" * n
    check_body(compile_text("lines.tern", b"x = 1\n" * n).out, [b"x"], body)
    # With nothing between the tokens: the number ends where the next name starts.
    check_body(compile_text("packed.tern", b"x=1" * n).out, [b"x"], body)


def peak_rss(path):
    """ternc's peak resident set on path, in bytes, and its status. A small
    python of its own starts it, so that this script's pages do not count."""
    code = ("import os, sys\n"
            "pid = os.posix_spawn(sys.argv[1], sys.argv[1:], os.environ,\n"
            "                     file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])\n"
            "_, status, usage = os.wait4(pid, 0)\n"
            "print(os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024)\n")
    result = subprocess.run([sys.executable, "-c", code, TERNC, path], capture_output=True, text=True)
    if result.returncode != 0:
        raise Failure("could not measure ternc on %s: %s" % (path, result.stderr[-500:]))
    status, peak = result.stdout.split()
    return int(status), int(peak)


@case
def streaming_memory():
    """A long program is compiled a statement at a time: the peak memory stays
    within a few bytes per source byte, however long the program."""
    n = size(500_000, 5_000_000)
    source = b"x = y + 1\nif x < 5 { write x } else { y = -y * 2 }\n" * n
    path = write_input("memory.tern", source)
    status, peak = peak_rss(path)
    if status != 0:
        raise Failure("ternc memory.tern: exit status %d" % status)
    if peak > 8 * len(source):
        raise Failure("peak memory %.1f MB for %.1f MB of source: %.1f bytes per source byte, more than 8"
                      % (peak / 1e6, len(source) / 1e6, peak / len(source)))


@case
def operators():
    """Long operator chains: operands in order, then operator tails innermost first."""
    n = size(200_000, 1_000_000)
    rng = random.Random(1)
    a = (b"a", b"a", False)

    def chain(name, operands, operators):
        labels = Labels()
        expected = assign_code(b"x", expression_code(operands, operators, labels))
        src = b"x = " + source_of(operands, operators) + b"\n"
        names = {b"x"} | {o[1] for o in operands if o[0][:1].isalpha() or o[0][1:2].isalpha()}
        out = compile_text(name + ".tern", src).out
        if labels.count:
            check_labelled_body(out, sorted(names), expected, labels.count)
        else:
            check_body(out, sorted(names), expected)

    def operand(r):
        return r.choice([(b"a", b"a", False), (b"b", b"b", False), (b"-a", b"a", True),
                         (b"+b", b"b", False), (b"7", b"7", False), (b"-12", b"12", True)])

    chain("sum", [a] * (n + 1), [b"+"] * n)
    chain("difference", [(b"a", b"a", False), (b"b", b"b", False), (b"y", b"y", False)] * (n // 3 + 1),
          [b"-"] * (3 * (n // 3) + 2))
    chain("product", [a] * (n + 1), [b"*"] * n)
    chain("less", [a] * (n + 1), [b"<"] * n)
    ops = [rng.choice([b"-", b"*"]) for _ in range(n)]
    chain("minus_times", [operand(rng) for _ in range(n + 1)], ops)
    ops = [rng.choice(list(OPERATOR_CODE)) for _ in range(n)]
    chain("mixed", [operand(rng) for _ in range(n + 1)], ops)
    # "- - -" is a run of operands "-" that are negative, joined by subtractions.
    m = n // 3
    minus = (b"-", b"-", True)
    expected = assign_code(b"x", expression_code([minus] * (m + 1), [b"-"] * m, Labels()))
    check_body(compile_text("minuses.tern", b"x = " + b"-" * (3 * m + 2)).out, [b"x", b"-"], expected)


@case
def parentheses():
    """Parentheses produce no code of their own, however deep; they only group."""
    n = size(100_000, LIMIT)
    for inner in [b"a", b"a + b * y - 3", b"a < b"]:
        plain = compile_text("plain.tern", b"x = " + inner + b"\n")
        expect_clean(plain, "x = " + inner.decode())
        nested = compile_text("nested.tern", b"x = " + b"(" * n + inner + b")" * n + b"\n")
        expect_same("x = %d parentheses around %s" % (n, inner.decode()), nested, plain)
        # A missing ")" is accepted, so unclosed ones change nothing either.
        unclosed = compile_text("unclosed.tern", b"x = " + b"(" * n + inner + b"\n")
        expect_same("x = %d unclosed parentheses before %s" % (n, inner.decode()), unclosed, plain)
    # Grouping to the left by hand: ((((a - b) / y) < b) - ...) works on each
    # new operand at once, so the code alternates operand and operator.
    rng = random.Random(2)
    steps = [(rng.choice([b"-", b"/", b"<", b"+"]), rng.choice([b"b", b"y", b"5"])) for _ in range(n)]
    src = b"x = " + b"(" * n + b"a" + b"".join(b" %s %s)" % step for step in steps) + b"\n"
    labels = Labels()
    code = [operand_code(b"a")]
    for op, operand in steps:
        code.append(operand_code(operand))
        code.append(operator_code(op, labels))
    check_labelled_body(compile_text("left.tern", src).out, [b"x", b"a", b"b", b"y"],
                        assign_code(b"x", b"".join(code)), labels.count)


@case
def blocks():
    """Deeply nested blocks, if and while statements."""
    n = size(100_000, LIMIT)
    plain = compile_text("plain.tern", b"x = 1\n")
    expect_clean(plain, "x = 1")
    nested = compile_text("blocks.tern", b"{" * n + b"x = 1" + b"}" * n + b"\n")
    expect_same("%d nested blocks" % n, nested, plain)
    unclosed = compile_text("unclosed.tern", b"{\n" * n + b"x = 1\n")
    expect_same("%d unclosed blocks" % n, unclosed, plain)

    one = b"x = 1\n"
    two = assign_code(b"x", operand_code(b"2"))
    assign_one = assign_code(b"x", operand_code(b"1"))
    condition = operand_code(b"a") + b"pop\tax\ncmp ax,0\n"

    # The if at the end of the input gets an empty else part; the inner ones,
    # followed by "}", get none. Labels are drawn outside in.
    src = b"if a { " * n + one + b" }" * n + b"\n"
    parts = []
    for level in range(n):
        parts.append(condition + b"jne l%d\njmp l%d\nl%d:\n" % (2 * level, 2 * level + 1, 2 * level))
    parts.append(assign_one)
    for level in reversed(range(1, n)):
        parts.append(b"l%d: \n" % (2 * level + 1))
    parts.append(b"jmp l%d \nl1: \nl%d: \n" % (2 * n, 2 * n))
    check_labelled_body(compile_text("if.tern", src).out, [b"a", b"x"], b"".join(parts), 2 * n + 1)

    # Every if with an else: the label past the else part is drawn after the
    # then part, so innermost first.
    src = b"if a { " * n + one + b" } else { x = 2 }" * n + b"\n"
    parts = []
    for level in range(n):
        parts.append(condition + b"jne l%d\njmp l%d\nl%d:\n" % (2 * level, 2 * level + 1, 2 * level))
    parts.append(assign_one)
    for k, level in enumerate(reversed(range(n))):
        end = 2 * n + k
        parts.append(b"jmp l%d \nl%d: \n" % (end, 2 * level + 1) + two + b"l%d: \n" % end)
    check_labelled_body(compile_text("ifelse.tern", src).out, [b"a", b"x"], b"".join(parts), 3 * n)

    src = b"while a { " * n + one + b" }" * n + b"\n"
    parts = []
    for level in range(n):
        head = 3 * level
        parts.append(b"l%d: \n" % head + condition + b"jne l%d\njmp l%d\nl%d:\n" % (head + 1, head + 2, head + 1))
    parts.append(assign_one)
    for level in reversed(range(n)):
        parts.append(b"jmp l%d\nl%d:\n" % (3 * level, 3 * level + 2))
    check_labelled_body(compile_text("while.tern", src).out, [b"a", b"x"], b"".join(parts), 3 * n)


def expect_fatal(result, message, what):
    if result.status != 1 or result.messages != [message] or result.out:
        raise Failure("%s: status %d, messages %r, %d bytes of output; expected status 1, %r, no output"
                      % (what, result.status, result.messages[:3], len(result.out), message.decode()))


@case
def short_sources():
    """A short source is compiled on the process's own stack, a longer one on a
    thread with a large stack. Sources on both sides of that length, nested as
    deep as their length allows, compile alike under the usual stack and under
    stack limits far too small for their nesting: never a crash."""
    plain = compile_text("plain.tern", b"x = 1\n")
    expect_clean(plain, "x = 1")
    for length in (900, 999, 1000, 1001, 1002, 1200):
        depth = (length - 5) // 2
        sources = [("blocks", b"{" * depth + b"x = 1" + b"}" * depth),
                   ("parentheses", b"x = " + b"(" * depth + b"1" + b")" * depth)]
        for what, src in sources:
            src += b" " * (length - len(src))
            for stack in (None, 64 << 10):
                result = compile_text("short.tern", src, stack=stack)
                expect_same("%d bytes, %d nested %s, stack limit %s" % (length, depth, what, stack or "as set"),
                            result, plain)


@case
def nesting_limit():
    """One level past the limit is a fatal message and no output; the limit itself is fine."""
    deep = b"error(1): nesting too deep"
    over = LIMIT + 1
    for what, src in [("blocks", b"{" * over),
                      ("closed blocks", b"{" * over + b"x = 1" + b"}" * over),
                      ("parentheses", b"x = " + b"(" * over + b"a"),
                      ("while blocks", b"while a {" * over),
                      ("blocks, then parentheses", b"{" * (over // 2) + b"x = " + b"(" * (over - over // 2) + b"a")]:
        expect_fatal(compile_text("deep.tern", src), deep, "%d levels of %s" % (over, what))
    plain = compile_text("plain.tern", b"x = a")
    at_limit = compile_text("limit.tern", b"x = " + b"(" * LIMIT + b"a" + b")" * LIMIT)
    expect_same("x = a in %d parentheses" % LIMIT, at_limit, plain)
    src = b"{" * (LIMIT // 2) + b"x = " + b"(" * (LIMIT - LIMIT // 2) + b"a"
    expect_same("x = a at a depth of %d blocks and parentheses" % LIMIT, compile_text("limit.tern", src), plain)


@case
def nesting_limit_line():
    """The message names the line of the token that passed the limit."""
    over = LIMIT + 1
    failures = []
    table = [
        # (what, source, line of the token that passed the limit)
        ("one per line", b"{\n" * over, over),
        ("one per CR LF line", b"{\r\n" * over, over),
        ("one per CR 'line' (a CR ends no line)", b"{\r" * over, 1),
        ("after five empty lines", b"\n" * 5 + b"{" * over, 6),
        ("parentheses one per line, then a name on the last one", b"x =\n" + b"(\n" * LIMIT + b"( a + b\n", over + 1),
        ("parentheses one per line, a name ending the last one", b"x =\n" + b"(\n" * LIMIT + b"( a\n", over + 1),
        ("blocks one per line, a statement on the next", b"{\n" * over + b"x = 1\n", over),
    ]
    for what, src, line in table:
        message = b"error(%d): nesting too deep" % line
        try:
            expect_fatal(compile_text("deep.tern", src), message, what)
        except Failure as failure:
            failures.append(str(failure))
    if failures:
        raise Failure("\n  ".join([""] + failures))


def operator_characters():
    """The bytes the scanner makes tokens of their own, as `ternc --language` gives them."""
    result = subprocess.run([TERNC, "--language"], stdout=subprocess.PIPE, check=True)
    return json.loads(result.stdout)["operatorCharacters"]


def separators():
    """Every byte that is no letter, digit or operator character: each only separates tokens."""
    operators = operator_characters()
    return bytes(b for b in range(256) if not (chr(b).isascii() and (chr(b).isalnum() or chr(b) in operators)))


@case
def bad_bytes():
    """Bytes that are not tokens separate tokens and do nothing else."""
    # Every separator byte in turn between every pair of tokens.
    template = b"x_=_1_y_=_x_+_-_2_while_x_<_y_{_write_x_*_(_y_/_3_)_x_=_x_-_1_}_read_z"
    reference = compile_text("spaces.tern", template.replace(b"_", b" "))
    expect_clean(reference, "separators as spaces")
    separating = separators()
    for byte in separating:
        sep = bytes([byte])
        if sep == b"\n":
            continue  # only changes line numbers, and there are no messages here
        got = compile_text("sep.tern", template.replace(b"_", sep))
        expect_same("byte %d as the separator" % byte, got, reference)
    # The same bytes, several at once between the tokens.
    mixed = bytearray()
    for i, piece in enumerate(template.split(b"_")):
        mixed += piece + separating[(7 * i) % len(separating):][:5] + b"\x00\x80\xff"
    expect_same("runs of mixed separators", compile_text("mixed.tern", bytes(mixed)), reference)

    table = [
        (b"x\x00=\x80 1", b"x = 1"),
        (b"x = 1\x1ay = 2\x1a\x1a", b"x = 1 y = 2"),             # control-Z is not the end
        (b"\x00\x00\x00", b""),                                 # nothing but separators
        (b"", b""),
        (b"\xef\xbb\xbfx = 1", b"x = 1"),                        # a byte-order mark
        (b"ab\xe9cd = 1", b"ab cd = 1"),                          # a high byte splits a name
        (b"x = 12\xff34", b"x = 12 34"),
        (b"x = a\x7fb", b"x = a b"),
        (b"na\xefve = caf\xe9", b"na ve = caf "),
        (b"x\t=\x0b1\x0cwrite\x1bx", b"x = 1 write x"),
    ]
    for odd, plain in table:
        expect_same("%r compiled like %r" % (odd, plain), compile_text("odd.tern", odd),
                    compile_text("plain.tern", plain))

    # Line ends: only a line feed ends a line, so a CR alone ends none, and CR LF
    # counts lines like LF wherever the line feed is not the byte that ends the
    # lookahead name or number (that one is counted as soon as the name is read).
    programs = [
        b"x = 1\ny = 2\nz\nw = 3\n",
        b"x = 1\n\n\ny = 2 +\n",
        b"x = 1\ny = \n",
        b"read a\nwrite\n",
        b"x = 1\n\n\n\ny z = 2\n",
        b"x = 1\n\n(\n",
        b"if a {\n  x = 1\n}\nelse\n{ y\n}\n",
    ]
    failures = []
    # The lookahead 'z' ends its line: with LF its line feed is already counted.
    for source, message in [(b"x = 1\n\n\n\ny z\n", b"error(6): expecting '='"),
                            (b"x = 1\r\n\r\n\r\n\r\ny z\r\n", b"error(5): expecting '='")]:
        run = compile_text("lookahead.tern", source)
        if run.messages != [message] or run.status != 1 or run.out:
            failures.append("%r: messages %r, status %d; expected %r, status 1" %
                            (source, run.messages, run.status, message))
    for lf in programs:
        by_lf = compile_text("lf.tern", lf)
        if not by_lf.messages:
            raise Failure("%r: expected a message to compare line numbers" % lf)
        try:
            expect_same("%r with CR LF" % lf, compile_text("crlf.tern", lf.replace(b"\n", b"\r\n")), by_lf)
        except Failure as failure:
            failures.append(str(failure))
        by_cr = compile_text("cr.tern", lf.replace(b"\n", b"\r"))
        renumbered = [re.sub(rb"^(error\()?[0-9]+", lambda m: (m.group(1) or b"") + b"1", m)
                      for m in by_lf.messages]
        if by_cr.messages != renumbered or by_cr.status != by_lf.status or by_cr.out != by_lf.out:
            failures.append("%r with lone CRs: messages %r, expected %r" % (lf, by_cr.messages, renumbered))
    if failures:
        raise Failure("\n  ".join([""] + failures))


LONGEST_NAME = 247  # the longest name the assembler takes


def cut(name, place):
    """The spelling of a name too long for the assembler, declared at place (from 1)."""
    return name[:225] + b"__%d" % place


def expect_messages(result, messages, what):
    if result.status != 1 or result.messages != messages:
        raise Failure("%s: status %d, messages %r; expected status 1, %r" % (
            what, result.status, result.messages[:3], messages))


@case
def huge_tokens():
    """A name or number of millions of bytes: a name is cut to a spelling the
    assembler takes, a number is written whole and judged without slowing down."""
    n = size(10_000_000, 50_000_000)
    name = (b"Ab1" * (n // 3 + 1))[:n]
    start = time.monotonic()
    check_body(compile_text("name.tern", b"x = " + name + b"\n").out, [cut(name, 1), b"x"],
               assign_code(b"x", operand_code(cut(name, 1))))
    name_time = time.monotonic() - start
    check_body(compile_text("target.tern", name + b" = -7").out, [cut(name, 1)],
               assign_code(cut(name, 1), operand_code(b"7", True)))
    number = (b"1234567890" * (n // 10 + 1))[:n]
    start = time.monotonic()
    result = compile_text("number.tern", b"x = " + number + b"\n")
    number_time = time.monotonic() - start
    # The line feed right after the digits is counted when the number is read.
    expect_messages(result, [b"2: number too large"], "%d digits" % n)
    check_body(result.out, [b"x"], assign_code(b"x", operand_code(number)))
    # Judging the digits is one pass over them: no slower than a name of that size.
    if number_time > 3 * name_time + 1:
        raise Failure("%d digits took %.2f s, a name of that length %.2f s" % (n, number_time, name_time))
    result = compile_text("negative.tern", b"x = -" + number + b" + " + name)
    expect_messages(result, [b"1: number too large"], "-%d digits" % n)
    check_body(result.out, [b"x", cut(name, 1)],
               assign_code(b"x", operand_code(number, True) + operand_code(cut(name, 1)) + OPERATOR_CODE[b"+"]))
    for digits in [b"0" * (n - 5) + b"65535", b"0" * n]:
        result = compile_text("zeros.tern", b"x = -" + digits + b"\n")
        expect_clean(result, "%d digits of value %d" % (len(digits), int(digits[-5:])))
        check_body(result.out, [b"x"], assign_code(b"x", operand_code(digits, True)))
    result = compile_text("zeros.tern", b"x = " + b"0" * (n - 5) + b"65536")
    expect_messages(result, [b"1: number too large"], "%d digits of value 65536" % n)


@case
def parallel_text():
    """A long program's text is made in parts on several threads: the same text
    as made in one piece (with --map), with literals long enough to run across
    the buffers the code is held in, so that a part may not start inside one."""
    n = size(400_000, 4_000_000)
    long_digits = (b"1234567890" * 150_001)[:1_500_007]
    sources, expected = [], []
    for i in range(n):
        digits = long_digits if i % 100_000 == 7 else b"%d" % (i % 30000)
        sources.append(b"x = " + digits + b"\n")
        expected.append(assign_code(b"x", operand_code(digits)))
    path = write_input("parts.tern", b"".join(sources))
    result = run(path)
    expect_messages(result, [b"%d: number too large" % (i + 2) for i in range(7, n, 100_000)], "long literals")
    check_body(result.out, [b"x"], b"".join(expected))
    mapped = subprocess.run([TERNC, "--map", os.path.join(WORKDIR, "parts.map"), path], capture_output=True)
    check_same("the text made in one piece", mapped.stdout, result.out)


@case
def parallel_text_memory():
    """The threads that make a long program's text fit a small address space
    (a build's memory limit): the same text as without one."""
    n = size(400_000, 4_000_000)
    source = b"".join(b"v%d = v%d + %d\n" % (i % 50, (i + 1) % 50, i % 30000) for i in range(n))
    path = write_input("limited.tern", source)
    reference = run(path)
    limit_kb = (len(source) * 8 + (96 << 20)) >> 10
    limited = subprocess.run(["sh", "-c", 'ulimit -v %d && exec "$0" "$1"' % limit_kb, TERNC, path],
                             capture_output=True)
    if limited.returncode != 0:
        raise Failure("ternc under a %d KiB address space: status %d, %r"
                      % (limit_kb, limited.returncode, limited.stderr[-300:]))
    check_same("the text made under the limit", limited.stdout, reference.out)


@case
def long_names():
    """Many long names alike in their first 240 characters and alike but for
    case: each gets a spelling the assembler takes, no two meet when case is
    ignored, and the code uses each variable's own spelling."""
    n = size(100_000, 1_000_000)
    shared = b"q" * 240
    names = []
    for i in range(n):
        name = shared + b"%d" % (i // 2)
        if i % 2:
            name = b"Q" + name[1:]  # the case twin of the name before
        names.append(name)
    # Short names of every length around the limit, with their case twins.
    short = []
    for length in range(240, 250):
        short += [b"t" * length, b"T" + b"t" * (length - 1)]
    src = b"".join(b"%s = %d\n" % (name, i % 60000) for i, name in enumerate(names + short))
    got_names, body = split_program(compile_text("long.tern", src).out)
    if len(got_names) != n + len(short):
        raise Failure("%d names declared, expected %d" % (len(got_names), n + len(short)))
    too_long = [s for s in got_names if len(s) > LONGEST_NAME]
    if too_long:
        raise Failure("%d spellings longer than %d, the first %r" % (len(too_long), LONGEST_NAME, too_long[0][:40]))
    if len({s.lower() for s in got_names}) != len(got_names):
        raise Failure("two spellings are alike when case is ignored")
    # Declared last first used first; the code assigns each variable in source order.
    spelling = dict(zip(reversed(names + short), got_names))
    for source_name, spelled in spelling.items():
        if len(source_name) <= LONGEST_NAME - 2 and spelled not in (source_name, source_name + b"_2"):
            raise Failure("%r is spelled %r" % (source_name[:40], spelled[:40]))
    expected = b"".join(assign_code(spelling[name], operand_code(b"%d" % (i % 60000)))
                        for i, name in enumerate(names + short))
    check_same("code", body, expected)


@case
def operator_soup():
    """Files of nothing but operators end with a defined message or a program."""
    n = size(1_000_000, 10_000_000)
    rng = random.Random(3)
    ops = b"()*+-/;<=>{}"
    sources = {
        "random operators": bytes(rng.choice(ops) for _ in range(n)),
        "random expression operators": b"x = " + bytes(rng.choice(b"()*+-/<>") for _ in range(n)),
        "random operators and separators": bytes(rng.choice(ops + b" \n\r\t\x00\xff") for _ in range(n)),
        "random statements of operators": b"".join(
            bytes(rng.choice(b"()*+-/<>;") for _ in range(3)) + b" = " +
            bytes(rng.choice(b"*+-/<>") for _ in range(rng.randrange(1, 9))) + b"\n"
            for _ in range(n // 12)),
        "closing braces": b"}" * n,
        "opening parentheses": b"x = " + b"(" * n,
        "signs": b"x = " + b"-+" * (n // 2),
    }
    for what, src in sources.items():
        result = compile_text("ops.tern", src)  # run() checks status and messages
        print("  %s: status %d, %s" % (what, result.status,
                                       result.messages[-1].decode() if result.messages else "no messages"))
    # Closing braces end the program: nothing is compiled and nothing is wrong.
    expect_same("only '}'", compile_text("close.tern", b"}" * n), compile_text("empty.tern", b""))


@case
def pipes():
    """Reading a pipe, a FIFO or redirected input gives the same as reading the file."""
    rng = random.Random(4)
    lines = []
    for i in range(size(60_000, 600_000)):
        v = b"v%d" % rng.randrange(50)
        lines.append(rng.choice([b"%s = %s + %d * (a - b)" % (v, v, i), b"read %s" % v, b"write %s < a" % v,
                                 b"while %s > 0 { %s = %s - 1 }" % (v, v, v),
                                 b"if a { write %s } else { write -%s }" % (v, v)]))
    programs = [("program", b"\n".join(lines) + b"\n"),
                ("empty", b""),
                ("missing operand", b"x = 1\ny = 2 -\n")]
    for what, src in programs:
        path = write_input("file.tern", src)
        by_file = run(path)
        with open(path, "rb") as f:
            expect_same(what + " through /dev/stdin from a file", run("/dev/stdin", stdin=f), by_file)
        expect_same(what + " through /dev/stdin from a pipe", run("/dev/stdin", feed=src), by_file)
        fifo = os.path.join(WORKDIR, "fifo")
        if os.path.exists(fifo):
            os.unlink(fifo)
        os.mkfifo(fifo)

        def fill():
            with open(fifo, "wb") as f:
                feed_pipe(f, src)

        writer = threading.Thread(target=fill, daemon=True)  # blocks until ternc opens the FIFO
        writer.start()
        try:
            expect_same(what + " through a FIFO", run(fifo), by_file)
        finally:
            writer.join(timeout=60)
    # A program longer than a pipe's buffer, sent in pieces with pauses.
    src = programs[0][1]
    proc = subprocess.Popen([TERNC, "/dev/stdin"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)

    def trickle():
        try:
            for i in range(0, len(src), len(src) // 7 + 1):
                proc.stdin.write(src[i:i + len(src) // 7 + 1])
                proc.stdin.flush()
                time.sleep(0.05)
            proc.stdin.close()
        except BrokenPipeError:
            pass  # ternc stopped reading; its status and output tell the rest

    writer = threading.Thread(target=trickle)
    writer.start()
    out, err = communicate_out(proc, 300)
    writer.join()
    expect_same("program sent slowly through a pipe", checked("/dev/stdin", proc.returncode, out, err),
                run(write_input("file.tern", src)))


def main():
    global TERNC, BIG, WORKDIR
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ternc", required=True)
    parser.add_argument("--big", action="store_true", help="the large sizes, for runs by hand")
    parser.add_argument("cases", nargs="+", choices=sorted(CASES) + ["all"])
    args = parser.parse_args()
    TERNC, BIG = os.path.abspath(args.ternc), args.big
    names = sorted(CASES) if "all" in args.cases else args.cases
    failed = []
    with tempfile.TemporaryDirectory(prefix="ternc-stress-") as workdir:
        WORKDIR = workdir
        for name in names:
            start = time.monotonic()
            try:
                CASES[name]()
                print("%s: ok (%.1f s)" % (name, time.monotonic() - start), flush=True)
            except Failure as failure:
                print("%s: FAILED (%.1f s): %s" % (name, time.monotonic() - start, failure), flush=True)
                failed.append(name)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
