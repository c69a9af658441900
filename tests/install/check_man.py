#!/usr/bin/env python3
"""Checks of the man pages, each a CTest test:

  check_man.py lint PAGE...
      mandoc -T lint -W warning and groff -ww -z, those installed, find
      nothing in each page.
  check_man.py help PROGRAM PAGE
      the options and TERN* variables that `PROGRAM --help` names are the
      ones the page names (PROGRAM: a script, or a compiled tool).
  check_man.py sources PAGE SRCDIR
      the messages ternc's sources pass to fatalError and reportError and the
      messages listed in the MESSAGES section of PAGE (tern.7) are the same set
      (needs no mandoc).

Exits 77 (skipped) where the tools are missing: mandoc, or for lint both
mandoc and groff.
"""

import os
import re
import shutil
import subprocess
import sys

SKIP = 77


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def need_mandoc():
    if shutil.which("mandoc") is None:
        print("SKIPPED: mandoc not installed")
        sys.exit(SKIP)


def lint(pages):
    linters = []
    if shutil.which("mandoc"):
        linters.append(["mandoc", "-T", "lint", "-W", "warning"])
    if shutil.which("groff"):
        linters.append(["groff", "-man", "-ww", "-z"])
    if not linters:
        print("SKIPPED: neither mandoc nor groff installed")
        sys.exit(SKIP)
    bad = []
    for command in linters:
        for page in pages:
            result = subprocess.run(command + [page], stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT, text=True)
            if result.returncode != 0 or result.stdout.strip():
                bad.append(f"{command[0]}: {page} (status {result.returncode}):\n{result.stdout}")
    if bad:
        fail("".join(bad))
    print(f"{len(pages)} pages clean under {' and '.join(c[0] for c in linters)}")


def rendered(page):
    """The page as plain text on one line, spaces collapsed."""
    result = subprocess.run(["mandoc", "-T", "ascii", "-O", "width=1000", page],
                            stdout=subprocess.PIPE, text=True, check=True)
    plain = re.sub(".\b", "", result.stdout)  # overstrike for bold and underline
    return " ".join(plain.split())


def page_messages(page):
    """The tags of the .TP list in the page's MESSAGES section, as text:
    "error(LINE): expecting '='" for `.BI error( LINE "): expecting \\(aq=\\(aq"`."""
    with open(page, encoding="utf-8") as f:
        lines = f.read().splitlines()
    try:
        start = lines.index(".SH MESSAGES")
    except ValueError:
        fail(f"{page} has no MESSAGES section")
    messages = []
    for i in range(start + 1, len(lines) - 1):
        if lines[i].startswith(".SH "):
            break
        if lines[i] != ".TP":
            continue
        tag = re.match(r"\.(?:B|I|BI|IB|BR|RB|IR|RI)\s+(.*)$", lines[i + 1])
        if not tag:
            continue
        # The font macros alternate between their arguments with no space between them.
        parts = re.findall(r'"((?:[^"\\]|\\.)*)"|(\S+)', tag.group(1))
        text = "".join(quoted or bare for quoted, bare in parts)
        text = text.replace("\\-", "-").replace("\\(aq", "'").replace("\\e", "\\").replace("\\&", "")
        messages.append(text)
    if not messages:
        fail(f"{page}: no messages in its MESSAGES section")
    return messages


# Options (-h, --map, -W, -Werror), and variables such as TERNC or
# TERN_RUN_KEEP (not the page titles TERN-RUN and TERNC(1)).
NAMES = re.compile(r"(?<![\w-])(--?[A-Za-z][\w-]*|TERN\w*(?![\w(-]))")


def help_names(program, page):
    need_mandoc()
    with open(program, "rb") as f:
        script = f.read(2) == b"#!"
    command = [sys.executable, program] if script else [program]
    result = subprocess.run(command + ["--help"], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    in_help = set(NAMES.findall(result.stdout))
    if not in_help:
        fail(f"{program} --help names no option or variable:\n{result.stdout}")
    in_page = set(NAMES.findall(rendered(page)))
    if in_help != in_page:
        fail(f"only in --help: {sorted(in_help - in_page)}; "
             f"only in {page}: {sorted(in_page - in_help)}")
    print(f"--help and {page} both name {sorted(in_help)}")


# Messages a user never meets: a caller's fault inside the compiler, and the
# leak check of test builds.
INTERNAL = [re.compile(r"^null (pointer )?parameter to "), re.compile(r"were never freed$")]
# In the page a message's variable parts are capitalised words and "...";
# the program's name is written as invoked, ternc.
PLACEHOLDER = re.compile(r"\b(LINE|PATH|N|X|FILE|TEXT)\b|\.\.\.|(?<=^usage: )ternc\b")
# The routines that write a message, and the format each makes of the text it
# is given: the two message routines themselves, and the front end's routines
# that add the line to a text (where they exist).
WRITERS = {
    "fatalError": "{}",
    "reportError": "{}",
    "fatalErrorAt": "error(%lld): {}",
    "reportErrorAt": "%lld: {}",
    "reportAfterParse": "%lld: {}",
}
PASSED_ON = {form.format("%s") for form in WRITERS.values()}
# A call, up to its first string literal (the message), and the literals that
# follow it; a "+" after them joins a text made at run time (taken as %s).
CALL = re.compile(r'\b(' + "|".join(WRITERS) + r')\(([^;"{}]*?)((?:"(?:[^"\\]|\\.)*"\s*)+)(\+)?')


def source_messages(srcdir):
    """{format: [file, ...]} of every message of ternc's sources (the translator
    in masm2nasm/ and the DOS machine in machine/ are tools of their own, with
    their own messages)."""
    found = {}
    for folder, dirs, files in os.walk(srcdir):
        dirs[:] = sorted(d for d in dirs if d not in ("masm2nasm", "machine"))
        for name in sorted(files):
            if not name.endswith((".cpp", ".h")):
                continue
            path = os.path.join(folder, name)
            with open(path, encoding="utf-8") as f:
                text = f.read()
            for call in CALL.finditer(text):
                literal = "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', call.group(3)))
                if call.group(4):
                    literal += "%s"
                message = WRITERS[call.group(1)].format(literal)
                # A routine that only passes on a text made elsewhere, in the
                # form of one of the writers ("%s", "error(%lld): %s").
                if literal in PASSED_ON:
                    continue
                found.setdefault(message, []).append(os.path.relpath(path, srcdir))
    return found


def page_pattern(message):
    """The page's message as a pattern over format strings."""
    pattern, last = "", 0
    for m in PLACEHOLDER.finditer(message):
        pattern += re.escape(message[last:m.start()])
        pattern += ".*" if m.group(0) == "..." else r"%(?:lld|ld|zu|d|s)"
        last = m.end()
    return re.compile(pattern + re.escape(message[last:]) + "$")


def sources(page, srcdir):
    documented = {m: page_pattern(m) for m in page_messages(page)}
    in_sources = {m: files for m, files in source_messages(srcdir).items()
                  if not any(p.search(m) for p in INTERNAL)}
    if not in_sources:
        fail(f"no fatalError or reportError message found under {srcdir}")
    problems = []
    for message, files in sorted(in_sources.items()):
        if not any(p.match(message) for p in documented.values()):
            problems.append(f'"{message}" ({", ".join(sorted(set(files)))}) is not in {page}\'s MESSAGES')
    for message, pattern in documented.items():
        if not any(pattern.match(m) for m in in_sources):
            problems.append(f"{page}'s message `{message}` is written nowhere in {srcdir}")
    if problems:
        fail(f"the messages of {page} (its MESSAGES section) and the messages of src/ "
             "differ; add the missing ones to the page, or remove the stale ones:\n  "
             + "\n  ".join(problems))
    print(f"all {len(in_sources)} messages of {srcdir} are among the {len(documented)} of {page}, and each is used")


def main(argv):
    if len(argv) >= 3 and argv[1] == "lint":
        lint(argv[2:])
    elif len(argv) == 4 and argv[1] == "sources":
        sources(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "help":
        help_names(argv[2], argv[3])
    else:
        print(__doc__, file=sys.stderr)
        sys.exit(2)


if __name__ == "__main__":
    main(sys.argv)
