#!/usr/bin/env python3
"""The README and the docs' pages, run as written: every ```sh block of each
page is run in turn in one fresh copy of the tree, and where a ```text block
follows it (before any other code block), the block's standard output must be
that text, byte for byte.

  readme_test.py --source SRC --build BUILD --work DIR PAGE...

The copy holds the files git knows (tracked, or new and not ignored) as they
are in SRC, with `build` a link to BUILD, so the pages' commands find the
tools where a reader who followed the set-up finds them. Each block runs in
bash with `set -eo pipefail`, from the copy's top folder; a block that fails
fails the test. A block that must not run here (it installs packages, runs
this suite, serves until stopped) is preceded by a line
`<!-- not run by the tests: REASON -->`, and the reason is printed. Exits 77
(skipped) without git or bash.
"""

import argparse
import difflib
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
NOT_RUN = re.compile(r"<!-- not run by the tests: ([^>]+) -->\s*$")


def blocks(text):
    """[(kind, body, reason or None)] of the page's fenced blocks, in order."""
    found = []
    for m in re.finditer(r"^```(\w*)\n(.*?)^```$", text, re.M | re.S):
        before = text[:m.start()].rstrip("\n").rsplit("\n", 1)[-1]
        marker = NOT_RUN.match(before.strip())
        found.append((m.group(1), m.group(2), marker.group(1) if marker else None))
    return found


def checks(text):
    """[(command, expected output or None, reason not run or None)] of a page."""
    found = []
    page = blocks(text)
    for i, (kind, body, reason) in enumerate(page):
        if kind != "sh":
            continue
        expected = None
        if i + 1 < len(page) and page[i + 1][0] == "text":
            expected = page[i + 1][1]
        found.append((body, expected, reason))
    return found


def copy_tree(source, work, build):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            capture_output=True, check=True).stdout.split(b"\0")
    if os.path.exists(work):
        shutil.rmtree(work)
    for name in (n.decode() for n in listed if n):
        origin = os.path.join(source, name)
        if not os.path.isfile(origin):
            continue  # deleted in the working tree
        target = os.path.join(work, name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(origin, target)
    os.symlink(os.path.abspath(build), os.path.join(work, "build"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    if shutil.which("git") is None or shutil.which("bash") is None:
        print("skipped: needs git and bash")
        return SKIP

    work = os.path.abspath(args.work)
    copy_tree(os.path.abspath(args.source), work, args.build)
    environment = dict(os.environ)
    for variable in ("TERNC", "TERN_RUN_KEEP"):
        environment.pop(variable, None)

    problems = []
    ran = 0
    for page in args.pages:
        with open(os.path.join(work, page), encoding="utf-8") as f:
            text = f.read()
        for command, expected, reason in checks(text):
            first = command.strip().splitlines()[0] if command.strip() else "(empty block)"
            if reason is not None:
                print(f"{page}: not run: {first}  ({reason})")
                continue
            run = subprocess.run(["bash", "-c", "set -eo pipefail\n" + command], cwd=work, env=environment,
                                 capture_output=True, timeout=600)
            ran += 1
            out = run.stdout.decode("utf-8", "replace")
            if run.returncode != 0:
                problems.append(f"{page}: `{first}` exited {run.returncode}:\n"
                                f"{run.stderr.decode('utf-8', 'replace')}")
            elif expected is not None and out != expected:
                diff = "".join(difflib.unified_diff(expected.splitlines(True), out.splitlines(True),
                                                    "shown in the page", "printed"))
                problems.append(f"{page}: `{first}` printed something else than the page shows:\n{diff}")
            else:
                print(f"{page}: ok: {first}")
    if problems:
        for problem in problems:
            print(f"FAIL: {problem}")
        print("Each ```sh block of these pages is run in a fresh copy of the tree (tests/docs/readme_test.py); "
              "the ```text block after it is what it must print.")
        return 1
    print(f"{ran} blocks of {len(args.pages)} pages ran as written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
