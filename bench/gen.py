#!/usr/bin/env python3
"""Seeded generator of large source programs for timing the compiler.

Every program is deterministic for a given kind, size and seed. The programs
are only compiled, never run, so loops may well never end and divisions may
divide by zero at run time; none of that matters here.

Kinds:
  typical N   a mix of assignments, read, write, if/else, while and blocks
              nested up to three deep over fifty names, N statements
  ctwin N     the same statements as the typical program of that size and
              seed, written as C for a C compiler to compare with
  names N     N distinct names, one assignment each
  adds N      one assignment with N additions, a few thousand per line
  parens N    one assignment with N nested parentheses
  lines N     N one-line statements "x = 1"
"""

import argparse
import random
import sys

NAMES = [f"v{i}" for i in range(50)]
MAX_DEPTH = 3  # deepest nesting of blocks

# Weights of the statement kinds of the typical mix; compound statements only
# while the nesting allows another level.
SIMPLE = [("assign", 78), ("read", 5), ("write", 7)]
COMPOUND = [("if", 5), ("while", 3), ("block", 2)]


class Writer:
    """Collects output text in pieces and writes it in large chunks."""

    def __init__(self, stream):
        self.stream = stream
        self.parts = []
        self.size = 0

    def put(self, text):
        self.parts.append(text)
        self.size += len(text)
        if self.size > 1 << 20:
            self.flush()

    def flush(self):
        self.stream.write("".join(self.parts))
        self.parts = []
        self.size = 0


# An expression is a flat list: operand, operator, operand, ... The source
# language groups operators of one level to the right, so the C text is built
# from the same list with explicit parentheses that group the same way.
LEVELS = [("<", ">"), ("+", "-"), ("*", "/")]


def to_c(items, level=0):
    """C text of a flat expression list, grouped like the source language."""
    if level == len(LEVELS):
        return items[0]
    ops = LEVELS[level]
    # Split at this level's operators; every part is a tighter-binding run.
    parts, seps, start = [], [], 0
    for i in range(1, len(items), 2):
        if items[i] in ops:
            parts.append(items[start:i])
            seps.append(items[i])
            start = i + 1
    parts.append(items[start:])
    texts = [to_c(p, level + 1) for p in parts]
    # Right grouping: a op (b op (c ...)).
    out = texts[-1]
    for text, sep in zip(reversed(texts[:-1]), reversed(seps)):
        out = f"({text} {sep} {out})"
    return out


class Typical:
    """Draws the statements of the typical mix from one seeded generator."""

    def __init__(self, seed):
        self.rng = random.Random(seed)
        self.simple = self._table(SIMPLE)
        self.all = self._table(SIMPLE + COMPOUND)

    @staticmethod
    def _table(weights):
        table = []
        for name, weight in weights:
            table += [name] * weight
        return table

    def operand(self):
        rng = self.rng
        # About a third of the operands are literals; no zero, so that a C
        # compiler folding constants never meets a division by zero.
        if rng.random() < 1 / 3:
            return str(rng.randint(1, 999))
        return rng.choice(NAMES)

    def arithmetic(self, operators):
        items = [self.operand()]
        for _ in range(operators):
            items.append(self.rng.choice("+-*/+-"))
            items.append(self.operand())
        return items

    def condition(self):
        rng = self.rng
        left = self.arithmetic(rng.randint(0, 1))
        return left + [rng.choice("<>")] + self.arithmetic(0)

    def statement(self, depth, budget):
        """One statement as a tree: (kind, ...). Uses at most budget statements."""
        rng = self.rng
        kind = rng.choice(self.all if depth < MAX_DEPTH and budget >= 3 else self.simple)
        if kind == "assign":
            return ("assign", rng.choice(NAMES), self.arithmetic(rng.randint(1, 4))), 1
        if kind == "read":
            return ("read", rng.choice(NAMES)), 1
        if kind == "write":
            return ("write", self.arithmetic(rng.randint(0, 2))), 1
        used = 1
        inner_budget = budget - 1
        bodies = []
        for _ in range(2 if kind == "if" else 1):
            body, n = self.body(depth + 1, max(1, inner_budget // 2 if kind == "if" else inner_budget))
            bodies.append(body)
            used += n
            inner_budget -= n
        if kind == "block":
            return ("block", bodies[0]), used
        return (kind, self.condition(), *bodies), used

    def body(self, depth, budget):
        count = self.rng.randint(1, 4)
        out, used = [], 0
        for _ in range(count):
            if used >= budget:
                break
            s, n = self.statement(depth, budget - used)
            out.append(s)
            used += n
        return out, used

    def top_level(self, total):
        """Yields (statement, count) until total statements are made."""
        made = 0
        while made < total:
            s, n = self.statement(0, total - made)
            made += n
            yield s, n


def emit_source(s, w, indent):
    pad = " " * indent
    kind = s[0]
    if kind == "assign":
        w.put(f"{pad}{s[1]} = {' '.join(s[2])}\n")
    elif kind == "read":
        w.put(f"{pad}read {s[1]}\n")
    elif kind == "write":
        w.put(f"{pad}write {' '.join(s[1])}\n")
    elif kind == "block":
        w.put(f"{pad}{{\n")
        for t in s[1]:
            emit_source(t, w, indent + 1)
        w.put(f"{pad}}}\n")
    else:
        w.put(f"{pad}{kind} {' '.join(s[1])} {{\n")
        for t in s[2]:
            emit_source(t, w, indent + 1)
        if kind == "if":
            w.put(f"{pad}}} else {{\n")
            for t in s[3]:
                emit_source(t, w, indent + 1)
        w.put(f"{pad}}}\n")


def emit_c(s, w, indent):
    pad = " " * indent
    kind = s[0]
    if kind == "assign":
        w.put(f"{pad}{s[1]} = {to_c(s[2])};\n")
    elif kind == "read":
        w.put(f"{pad}{s[1]} = rd();\n")
    elif kind == "write":
        w.put(f"{pad}wr({to_c(s[1])});\n")
    elif kind == "block":
        w.put(f"{pad}{{\n")
        for t in s[1]:
            emit_c(t, w, indent + 1)
        w.put(f"{pad}}}\n")
    else:
        w.put(f"{pad}{kind} ({to_c(s[1])}) {{\n")
        for t in s[2]:
            emit_c(t, w, indent + 1)
        if kind == "if":
            w.put(f"{pad}}} else {{\n")
            for t in s[3]:
                emit_c(t, w, indent + 1)
        w.put(f"{pad}}}\n")


def gen_typical(n, seed, w):
    for s, _ in Typical(seed).top_level(n):
        emit_source(s, w, 0)


FUNCTION_STATEMENTS = 1000  # statements per C function, about


def gen_ctwin(n, seed, w):
    w.put("extern int rd(void);\nextern void wr(int);\n")
    w.put("int " + ", ".join(NAMES) + ";\n")
    functions = 0
    in_function = 0
    for s, count in Typical(seed).top_level(n):
        if in_function == 0:
            w.put(f"void f{functions}(void) {{\n")
            functions += 1
        emit_c(s, w, 1)
        in_function += count
        if in_function >= FUNCTION_STATEMENTS:
            w.put("}\n")
            in_function = 0
    if in_function:
        w.put("}\n")
    w.put("int main(void) {\n")
    for i in range(functions):
        w.put(f" f{i}();\n")
    w.put(" return 0;\n}\n")


def gen_names(n, seed, w):
    rng = random.Random(seed)
    for i in range(n):
        w.put(f"n{i} = {rng.randint(1, 999)}\n")


def gen_adds(n, seed, w):
    per_line = 2000
    w.put("x = a")
    for i in range(n):
        w.put(" + a" if (i + 1) % per_line else " + a\n")
    w.put("\n")


def gen_parens(n, seed, w):
    w.put("x = " + "(" * n + "a" + ")" * n + "\n")


def gen_lines(n, seed, w):
    line = "x = 1\n"
    chunk = line * 10000
    for _ in range(n // 10000):
        w.put(chunk)
    w.put(line * (n % 10000))


KINDS = {
    "typical": gen_typical,
    "ctwin": gen_ctwin,
    "names": gen_names,
    "adds": gen_adds,
    "parens": gen_parens,
    "lines": gen_lines,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("kind", choices=sorted(KINDS))
    parser.add_argument("count", type=int)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("-o", "--output", help="file to write (default: standard output)")
    args = parser.parse_args()
    stream = open(args.output, "w", encoding="ascii", newline="\n") if args.output else sys.stdout
    w = Writer(stream)
    KINDS[args.kind](args.count, args.seed, w)
    w.flush()
    if args.output:
        stream.close()


if __name__ == "__main__":
    main()
