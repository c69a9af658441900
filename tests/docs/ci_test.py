#!/usr/bin/env python3
"""docs/ci.md, run for real: the student repository it shows (each "File
`PATH`:" and the block after it) written into a fresh folder, the CI job's
command run there with this build's tern-test first on PATH, and its output,
exit status and reports held against what the page says.

  ci_test.py --doc docs/ci.md --tern-test build/tern-test

Exits 77 (skipped) without nasm or sh.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SKIP = 77
FILE = re.compile(r"^File `([^`]+)`:\n\n```[a-z]*\n(.*?)^```\n", re.S | re.M)
# The job's command, then the log it shows.
RUN = re.compile(r"^```sh\n(sh [^\n]+)\n```\n\n```text\n(.*?)^```\n", re.S | re.M)
XML = re.compile(r"^```xml\n(.*?)^```\n", re.S | re.M)

problems = []


def check(condition, what, detail=""):
    if not condition:
        problems.append(f"{what}\n{detail}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--doc", required=True)
    parser.add_argument("--tern-test", required=True)
    args = parser.parse_args()
    if shutil.which("nasm") is None or shutil.which("sh") is None:
        print("skipped: nasm or sh is missing")
        return SKIP
    with open(args.doc) as f:
        page = f.read()
    files = FILE.findall(page)
    runs = RUN.findall(page)
    check(len(runs) == 1, "the page shows one CI command and its log", str(runs))
    check({"grade.sh", "gcd.tern", "cases/gcd.cases", ".github/workflows/grade.yml"} <= {p for p, _ in files},
          "the page holds the whole repository", str([p for p, _ in files]))
    if problems:
        return report()

    repo = tempfile.mkdtemp(prefix="tern-ci-")
    try:
        for path, text in files:
            os.makedirs(os.path.dirname(os.path.join(repo, path)) or repo, exist_ok=True)
            with open(os.path.join(repo, path), "w") as f:
                f.write(text)
        workflow = open(os.path.join(repo, ".github/workflows/grade.yml")).read()
        command, log = runs[0]
        check(f"- run: {command}\n" in workflow, "the workflow runs the command the page shows", workflow)

        env = dict(os.environ, PATH=os.path.dirname(os.path.abspath(args.tern_test)) + os.pathsep + os.environ["PATH"])
        r = subprocess.run(command, shell=True, cwd=repo, env=env, capture_output=True, text=True)
        check(r.stdout == log, "the job's log is the page's", f"page:\n{log}\nreal:\n{r.stdout}{r.stderr}")
        check(r.returncode == 1 and "The job fails (status 1)" in page, "the job fails with status 1, as the page says",
              f"status {r.returncode}")

        # The JUnit report: the page's test case, time apart.
        suites = ET.parse(os.path.join(repo, "results/gcd.xml")).getroot()
        real = {case.get("name"): case for case in suites.iter("testcase")}
        shown = ET.fromstring(XML.findall(page)[0].replace(">...<", "><"))
        case = real.get(shown.get("name"))
        check(case is not None and float(case.get("time")) > 0, "JUnit: the page's case, with its time",
              ET.tostring(suites, encoding="unicode")[:800])
        if case is not None:
            props = lambda node: {p.get("name"): p.get("value") for p in node.iter("property")}
            check(props(case) == props(shown), "JUnit: the case's points as the page shows them",
                  f"{props(case)} against {props(shown)}")
            error, shown_error = case.find("error"), shown.find("error")
            check(error is not None and error.get("message") == shown_error.get("message"),
                  "JUnit: the error as the page shows it", ET.tostring(case, encoding="unicode"))
            check(case.findtext("system-out") == shown.findtext("system-out"), "JUnit: the output so far")
        for name in ["two small", "a larger pair"]:
            check(name in real and real[name].find("error") is None and real[name].find("failure") is None,
                  f"JUnit: {name} passed")

        feedback = open(os.path.join(repo, "results/gcd.md")).read()
        check("## ERROR one is zero (0 of 1 points)" in feedback and "7 0" in feedback and
              "2 of 3 passed, 4 of 5 points" in feedback, "the feedback file the page describes", feedback)
    finally:
        shutil.rmtree(repo, ignore_errors=True)
    return report()


def report():
    for problem in problems:
        print("FAIL: " + problem)
    if problems:
        print("docs/ci.md is run by tests/docs/ci_test.py: when tern-test's output changes, run the page's "
              "repository again and paste the log into the page.")
    else:
        print("docs/ci.md: the repository graded as the page shows")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
