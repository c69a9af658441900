#!/usr/bin/env python3
"""Every program that ternc compiles with status 0 must assemble: random
token soup is compiled, and each output with status 0 goes through the
translator and nasm. Each program is also compiled with -W, which must give
the same output and status. Seeded, so a failure can be repeated; the
failing source is printed.

Usage: test_soup.py --ternc PATH --translator PATH [--count N] [--seed S]
"""

import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
LIBRARY = os.path.join(REPO, "runtime", "io.asm")
SKIP = 77

# Tokens a learner types, and a few that trip the assembler when they reach
# it as names: operators, digits, register and directive names, keywords.
WORDS = ["read", "write", "if", "else", "while", "x", "y", "n", "ax", "dx", "size", "main", "l41",
         "getdec", "Read", "WHILE", "end", "dw", "offset", "ptr"]
NUMBERS = ["0", "1", "7", "42", "65535", "65536", "70000", "007", "32768"]
OPERATORS = list("()*+-/;<=>{}") + ["="] * 6
SEPARATORS = [" ", " ", " ", "\n", "\t", "\r\n", ",", "_", "%", "!", "\x00", "\xe9"]


def soup(rng):
    """One program of 1 to 10 tokens, "=" the likeliest operator."""
    pieces = []
    for _ in range(rng.randint(1, 10)):
        pick = rng.random()
        if pick < 0.5:
            pieces.append(rng.choice(WORDS))
        elif pick < 0.65:
            pieces.append(rng.choice(NUMBERS))
        else:
            pieces.append(rng.choice(OPERATORS))
        pieces.append(rng.choice(SEPARATORS))
    return "".join(pieces).encode("latin-1")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ternc", required=True)
    parser.add_argument("--translator", required=True)
    parser.add_argument("--count", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=14)
    args = parser.parse_args()
    if shutil.which("nasm") is None:
        print("SKIP: nasm is not installed (Debian package nasm)")
        return SKIP
    rng = random.Random(args.seed)
    ternc = os.path.abspath(args.ternc)
    compiled = 0
    failures = []
    with tempfile.TemporaryDirectory() as work:
        source_path = os.path.join(work, "soup.tern")
        asm_path = os.path.join(work, "soup.asm")
        nasm_path = os.path.join(work, "soup.nasm")
        for number in range(args.count):
            source = soup(rng)
            with open(source_path, "wb") as f:
                f.write(source)
            with open(asm_path, "wb") as out:
                run = subprocess.run([args.ternc, source_path], stdout=out, stderr=subprocess.PIPE)
            # -W changes neither the output nor the status; every message it
            # writes is three lines.
            warned = subprocess.run([ternc, "-W", "soup.tern"], capture_output=True, cwd=work)
            with open(asm_path, "rb") as f:
                plain_output = f.read()
            if (warned.returncode, warned.stdout) != (run.returncode, plain_output):
                failures.append(f"program {number} {source!r}\n    -W changed the output or the status")
            headers = sum(line.startswith(b"soup.tern:") for line in warned.stderr.split(b"\n"))
            if warned.stderr.count(b"\n") != 3 * headers:
                failures.append(f"program {number} {source!r}\n    -W wrote {warned.stderr!r}")
            if run.returncode != 0:
                continue
            compiled += 1
            translated = subprocess.run([args.translator, asm_path, LIBRARY], capture_output=True)
            problem = None
            if translated.returncode != 0:
                problem = "translator: " + translated.stderr.decode("latin-1").strip()
            else:
                with open(nasm_path, "wb") as f:
                    f.write(translated.stdout)
                assembled = subprocess.run(["nasm", "-f", "bin", "-o", os.devnull, nasm_path],
                                           capture_output=True)
                if assembled.returncode != 0:
                    problem = "nasm: " + (assembled.stdout + assembled.stderr).decode("latin-1").strip()
            if problem:
                failures.append(f"program {number} {source!r}\n    {problem}")
    print(f"{args.count} programs, {compiled} compiled with status 0, {len(failures)} did not assemble")
    for failure in failures[:20]:
        print(failure)
    # The soup must really reach the assembler, or the test says nothing.
    if compiled < args.count // 50:
        print(f"only {compiled} programs compiled: the soup no longer reaches the assembler")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
