#!/usr/bin/env python3
"""tools/install-deps against stand-ins for dpkg-query, apt-get, id and sudo:
which packages it asks apt-get for, as whom, and what it says; every package
it can install is named, with its licence, in the README; the README's two
commands start with it, and CI runs the README's test command as written.

  install_deps_test.py SCRIPT README CI_SCRIPT
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile


def package_lists(script):
    """The script's lists, by name: {"build": [...], "test": [...], "web": [...], "bench": [...]}."""
    with open(script) as f:
        found = re.findall(r"^(\w+)_packages=\(([^)]*)\)", f.read(), re.M)
    return {name: names.split() for name, names in found}


def without(packages, *absent):
    return [p for p in packages if p not in absent]


def make_cases(build, test, web, bench):
    """(name, arguments, installed packages, uid, sudo present, expected status,
    expected apt-get commands ("sudo " first when through sudo), text the
    output must hold). dpkg-dev is in both the test and the web list."""
    everything = build + test + web
    return [
        ("all present: nothing to do", [], build, 0, False,
         0, [], "all needed packages are installed"),
        ("build: only the missing one", [], without(build, "g++"), 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends g++"], "installing g++"),
        ("build does not pull in the test packages", [], build + ["python3"], 0, False,
         0, [], "all needed packages are installed"),
        ("--test adds its packages to the build's", ["--test"],
         without(everything, "cmake", "nasm"), 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends cmake nasm"],
         "installing cmake nasm"),
        ("--web: a package in two lists is installed once", ["--test", "--web"],
         without(everything, "dpkg-dev", "chromium"), 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends dpkg-dev chromium"],
         "installing dpkg-dev chromium"),
        ("--bench: only what the benchmarks add", ["--bench"], without(build + bench, "tcc"), 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends tcc"], "installing tcc"),
        ("--web alone still needs the build's", ["--web"], without(build + web, "make"), 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends make"], "installing make"),
        ("a package provided by another counts as present", ["--web"],
         without(build + web, "npm", "nodejs") + ["nodejs, nodejs-dev (= 20), npm"], 0, False,
         0, [], "all needed packages are installed"),
        ("a removed package whose configuration is left counts as missing", [],
         without(build, "make") + ["!make"], 0, False,
         0, ["update -qq", "install -y -qq --no-install-recommends make"], "installing make"),
        ("not root: through sudo", ["--test"], without(everything, "mandoc"), 1000, True,
         0, ["sudo update -qq", "sudo install -y -qq --no-install-recommends mandoc"],
         "installing mandoc"),
        ("not root, no sudo: says what to run and fails", [], without(build, "cmake"),
         1000, False, 1, [], "apt-get install cmake"),
        ("not root, all present: sudo not needed", [], build, 1000, False,
         0, [], "all needed packages are installed"),
        ("unknown flag", ["--tests"], build, 0, False, 2, [], "usage: tools/install-deps"),
    ]


def write_program(folder, name, text):
    path = os.path.join(folder, name)
    with open(path, "w") as f:
        f.write("#!" + shutil.which("sh") + "\n" + text)
    os.chmod(path, 0o755)


def run_case(script, case, work):
    name, args, installed, uid, sudo, status, commands, text = case
    tools = os.path.join(work, name.replace(" ", "_").replace(":", "").replace("'", ""))
    os.mkdir(tools)
    # Only these programs are on PATH, so a real sudo or apt-get is never reached.
    for real in ("sed", "tr", "env", "cat"):
        os.symlink(shutil.which(real), os.path.join(tools, real))
    # What dpkg-query -W -f '${db:Status-Status} ${Package}, ${Provides}\n' writes,
    # and without the names provided where the format does not ask for them.
    with open(os.path.join(tools, "status"), "w") as full, \
            open(os.path.join(tools, "status-names"), "w") as names:
        for entry in installed:
            # "!name": removed, its configuration files left.
            state = "deinstall" if entry.startswith("!") else "installed"
            package, _, provides = entry.lstrip("!").partition(",")
            full.write(f"{state} {package},{provides}\n")
            names.write(f"{state} {package}\n")
    log = os.path.join(tools, "apt.log")
    write_program(tools, "dpkg-query",
                  f'case "$*" in *Provides*) cat "{tools}/status" ;; '
                  f'*) cat "{tools}/status-names" ;; esac\n')
    write_program(tools, "id", f'[ "$1" = -u ] && echo {uid}\n')
    write_program(tools, "apt-get", f'echo "${{SUDO_BY:-}}$*" >> "{log}"\n')
    if sudo:
        write_program(tools, "sudo", 'SUDO_BY="sudo " exec "$@"\n')
    result = subprocess.run([shutil.which("bash"), script] + args,
                            env={"PATH": tools}, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True, timeout=60)
    calls = []
    if os.path.exists(log):
        with open(log) as f:
            calls = f.read().splitlines()
    problems = []
    if result.returncode != status:
        problems.append(f"status {result.returncode}, expected {status}")
    if calls != commands:
        problems.append(f"apt-get calls {calls}, expected {commands}")
    if text not in result.stdout:
        problems.append(f"output lacks {text!r}")
    if problems:
        return [f"{name}: " + "; ".join(problems) + f"\n  output: {result.stdout!r}"]
    return []


def unlisted_packages(script, readme):
    """Packages in the script's lists that the README's licence table lacks."""
    packages = {p for names in package_lists(script).values() for p in names}
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    section = text.partition("\n## Licences\n")[2].partition("\n## ")[0]
    named = set()
    for row in section.splitlines():
        if row.startswith("|"):
            named |= set(re.findall(r"`([^`]+)`", row.split("|")[1]))
    if not packages:
        return ["no package lists found in the script"]
    return [f"{p} is installed by the script but not in the README's licence table"
            for p in sorted(packages - named)]


def readme_commands(readme, ci_script):
    """The README's first code block: two commands, each starting with
    tools/install-deps, the second run word for word by CI."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    block = text.partition("```sh\n")[2].partition("```")[0]
    commands = block.splitlines()
    if len(commands) != 2:
        return [f"the README's first code block has {len(commands)} lines, not two commands"]
    problems = [f"README command does not start with tools/install-deps: {c}"
                for c in commands if not c.startswith("tools/install-deps")]
    with open(ci_script) as f:
        if commands[1] not in f.read().splitlines():
            problems.append(f"{ci_script} does not run the README's test command: {commands[1]}")
    return problems


def main(argv):
    if len(argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    script = os.path.abspath(argv[1])
    lists = package_lists(script)
    if sorted(lists) != ["bench", "build", "test", "web"]:
        print(f"FAIL: expected the lists build, test, web and bench in {script}, found {sorted(lists)}")
        return 1
    cases = make_cases(lists["build"], lists["test"], lists["web"], lists["bench"])
    # Each check gives a list of its problems; a check with any has failed.
    results = [unlisted_packages(script, argv[2]), readme_commands(argv[2], argv[3])]
    with tempfile.TemporaryDirectory(prefix="tern-deps-") as work:
        results += [run_case(script, case, work) for case in cases]
    for problem in (p for problems in results for p in problems):
        print("FAIL: " + problem)
    failed = sum(1 for problems in results if problems)
    print(f"{len(results) - failed} passed, {failed} failed")
    return 1 if failed else 0

if __name__ == "__main__":
    sys.exit(main(sys.argv))
