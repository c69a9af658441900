"""The checks an end-to-end test script gathers: each failed check is kept
with what it was about, and the script ends by reporting them all."""

import subprocess

failures = []


def check(condition, what, detail=""):
    if not condition:
        failures.append(f"{what}\n{detail}")


def run(tool, *args, cwd):
    """Runs TOOL with ARGS in CWD; its output as text."""
    return subprocess.run([tool, *args], capture_output=True, text=True, cwd=cwd)


def report():
    """Prints every failure and their count; the script's exit status."""
    for failure in failures:
        print("FAIL: " + failure)
    print(f"{len(failures)} problems")
    return 1 if failures else 0
