#!/usr/bin/env python3
"""docs/extending.md, tried: its diffs applied to a copy of the tree, the copy
built and tested, and each section's last command run with the output the page
shows after it.

  extending_test.py --source SRC --work DIR [--jobs N]

The copy holds the files git knows (tracked, or new and not ignored) as they
are in SRC. Each "## " section of the page that has ```diff blocks is applied
in turn with git apply; then the copy is built, its unit and CLI tests and
the e2e suites the diffs touch are run, and in each such section the last
```sh block is run in the copy and its standard output compared with the
```text block that follows it. Then the tables the patched ternc prints
(--language) hold `%` and `for`, the texts that list the operators (the
warning about a byte that only separates, --help) list `%`, and the page's
highlighter, its tables written from that ternc, colours `%` as an operator
and `for` as a keyword. Exits 77 (skipped) without git, cmake or the tools
tern-run needs, and without node or web/node_modules (npm ci in web/) for the
highlighter.
"""

import argparse
import difflib
import json
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
PAGE = "docs/extending.md"


def fail(message):
    print(f"FAIL: {message}")
    print(f"{PAGE} is tested by applying its diffs to a copy of this tree (tests/docs/extending_test.py). "
          "When the sources change under it, redo the page's steps on the current tree and paste "
          "each file's `git diff` (without its index line) and the commands' output into the page.")
    sys.exit(1)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def sections(text):
    """[(heading, [diff, ...], [(command, expected output)])] of the page."""
    found = []
    heading, diffs, checks = None, [], []
    blocks = re.finditer(r"^(## [^\n]*)$|^```(\w*)\n(.*?)^```$", text, re.M | re.S)
    last_sh = None
    for m in blocks:
        if m.group(1):
            if heading and diffs:
                found.append((heading, diffs, checks))
            heading, diffs, checks, last_sh = m.group(1)[3:], [], [], None
        elif m.group(2) == "diff":
            diffs.append(m.group(3))
        elif m.group(2) == "sh":
            last_sh = m.group(3)
        elif m.group(2) == "text" and last_sh is not None:
            checks = [(last_sh, m.group(3))]
    if heading and diffs:
        found.append((heading, diffs, checks))
    return found


def run(args, cwd, what, env=None):
    result = subprocess.run(args, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
    if result.returncode != 0:
        fail(f"{what} failed (status {result.returncode}):\n{result.stdout[-6000:]}")
    return result.stdout


def copy_tree(source, copy):
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if listed.returncode != 0:
        skip(f"{source} is not a git work tree: {listed.stderr.decode().strip()}")
    shutil.rmtree(copy, ignore_errors=True)
    for name in listed.stdout.decode().split("\0"):
        if not name or not os.path.isfile(os.path.join(source, name)):
            continue  # a file deleted but not yet committed
        os.makedirs(os.path.dirname(os.path.join(copy, name)), exist_ok=True)
        shutil.copy2(os.path.join(source, name), os.path.join(copy, name))
    # git apply needs a repository to apply to, not the source's own.
    run(["git", "init", "-q"], copy, "git init of the copy")


# The walkthrough's two programs in one, for the highlighter.
HIGHLIGHTED = "write 7 % 2 * 3\nfor i = 1 ; i < 4 ; i = i + 1 {\n  write i\n}\n"

# Run by node in the copy's web/: writes the tables from the patched ternc and
# prints [text, style] of each token of the program.
HIGHLIGHT_SCRIPT = """
import { writeLanguage } from "./gen-language.mjs";
const [ternc, source] = process.argv.slice(2);
await writeLanguage(ternc);
const { styleTokens } = await import("./src/editor/ternmode.js");
console.log(JSON.stringify(styleTokens(source)));
"""


def check_tables(source, copy, build):
    """The operator characters and keywords the patched ternc prints, the texts
    built from them, and the highlighter's colours; returns why the highlighter
    could not be tried, or None."""
    ternc = os.path.join(build, "ternc")
    tables = json.loads(run([ternc, "--language"], copy, "ternc --language"))
    if "%" not in tables["operatorCharacters"] or "for" not in tables["keywords"]:
        fail(f"after the walkthrough ternc --language has no % or no for: {tables}")
    listed = " ".join(tables["operatorCharacters"])
    with open(os.path.join(copy, "stray.tern"), "w") as f:
        f.write("x = 1 ! write x\n")
    warned = run([ternc, "-W", "stray.tern"], copy, "ternc -W on a byte that only separates")
    if f"the operators are {listed}" not in warned:
        fail(f"the warning about a byte that only separates does not list the operators {listed}:\n{warned}")
    helped = run([ternc, "--help"], copy, "ternc --help")
    if f"white space and {listed}" not in " ".join(helped.split()):
        fail(f"ternc --help does not list the operators {listed}:\n{helped}")
    print(f"the warning and --help list the operators {listed}")

    modules = os.path.join(source, "web", "node_modules")
    if shutil.which("node") is None:
        return "node is not installed"
    if not os.path.isdir(os.path.join(modules, "@codemirror", "language")):
        return f"no {modules} (npm ci in web/ installs it)"
    os.symlink(modules, os.path.join(copy, "web", "node_modules"))
    script = os.path.join(copy, "web", "highlight-check.mjs")
    with open(script, "w") as f:
        f.write(HIGHLIGHT_SCRIPT)
    styles = json.loads(run(["node", script, ternc, HIGHLIGHTED], os.path.join(copy, "web"), "the highlighter"))
    for token, style in (["%", "operator"], ["for", "keyword"]):
        if [token, style] not in styles:
            fail(f"the highlighter does not colour {token} as {style}: {styles}")
    print("the highlighter colours % as an operator and for as a keyword")
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--jobs", default="4")
    args = parser.parse_args()
    for tool in ("git", "cmake", "nasm"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")

    with open(os.path.join(args.source, PAGE), encoding="utf-8") as f:
        found = sections(f.read())
    if len(found) < 2:
        fail(f"expected the sections of the % operator and the for loop, each with diffs; found {[h for h, _, _ in found]}")

    copy = os.path.join(os.path.abspath(args.work), "tree")
    copy_tree(os.path.abspath(args.source), copy)
    suites = set()
    for heading, diffs, checks in found:
        patch = os.path.join(args.work, "section.patch")
        with open(patch, "w", encoding="utf-8") as f:
            f.write("".join(d if d.endswith("\n") else d + "\n" for d in diffs))
        result = subprocess.run(["git", "apply", "--whitespace=nowarn", patch], cwd=copy,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            fail(f'the diffs of the section "{heading}" do not apply to this tree:\n{result.stdout}')
        if not checks:
            fail(f'the section "{heading}" ends with no ```sh command followed by a ```text block of its output')
        suites |= set(re.findall(r"^\+\+\+ b/tests/e2e/(\w+)\.cases$", "".join(diffs), re.M))
        print(f'applied the {len(diffs)} diffs of "{heading}"')

    build = os.path.join(copy, "build")
    run(["cmake", "-S", copy, "-B", build, "-DCMAKE_BUILD_TYPE=Debug"], copy, "configuring the patched copy")
    run(["cmake", "--build", build, "-j", args.jobs], copy, "building the patched copy")
    # The fast suites: unit and CLI tests (no label), and the e2e tables the diffs add to.
    tests = run(["ctest", "--test-dir", build, "-j", args.jobs, "--output-on-failure",
                 "-LE", "e2e|stress|wasm|web|install|man|docs|fuzz"], copy, "the unit and CLI tests of the patched copy")
    print("".join(l + "\n" for l in tests.splitlines() if "tests passed" in l).strip())
    if suites:
        pattern = "|".join(f"^e2e_{s}$" for s in sorted(suites))
        e2e = run(["ctest", "--test-dir", build, "--output-on-failure", "-R", pattern], copy,
                  f"the e2e suites {sorted(suites)} of the patched copy")
        ran = re.search(r"tests passed, 0 tests failed out of (\d+)", e2e)
        if not ran or int(ran.group(1)) != len(suites):
            fail(f"the e2e suites {sorted(suites)} did not all run in the copy:\n{e2e}")
        if re.search(r"Skipped|Not Run", e2e):
            skip(f"the e2e suites could not run here:\n{e2e}")

    for heading, _, checks in found:
        for command, expected in checks:
            result = subprocess.run(["bash", "-c", command], cwd=copy, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            if result.returncode == 2 and "tern-run" in result.stderr:
                skip(f"tern-run cannot run here: {result.stderr.strip()}")
            if result.returncode != 0 or result.stdout != expected:
                diff = "".join(difflib.unified_diff(expected.splitlines(True), result.stdout.splitlines(True),
                                                    "the page", "the copy"))
                fail(f'the command of the section "{heading}" (status {result.returncode}) does not print what '
                     f"the page shows:\n{command}\n{diff}{result.stderr}")
            print(f'the command of "{heading}" prints what the page shows')
    untried = check_tables(os.path.abspath(args.source), copy, build)
    print(f"{PAGE}: every diff applies, the patched copy builds and passes its tests")
    if untried:
        skip(f"the highlighter was not tried: {untried}")


if __name__ == "__main__":
    main()
