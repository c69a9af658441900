#!/usr/bin/env python3
"""Checks of the installed tree, run by CTest in four steps:

  install_test.py layout  --cmake CMAKE --build BUILD --source SRC --prefix P [--machine=0|1]
                          [--tester=0|1] [--machine-notice=DIR]
      installs BUILD into P (emptied first) and checks that exactly the agreed
      files are there, copies of the sources byte for byte, programs executable;
      with a machine linked with a libx86emu built in DIR, its notice too.
  install_test.py ternc   --source SRC --prefix P --ternc BUILD_TERNC
      from a folder outside both trees, compiles every installed example with
      the installed ternc and compares stdout, stderr and status with those of
      the build tree's ternc on the source example.
  install_test.py tern-run --prefix P
      runs the installed tern-run on the installed gcd with "48 18" from a
      folder outside both trees, with no TERNC and a ternc on PATH that must
      not be used; exits 77 (skipped) where dosbox or nasm is missing.
  install_test.py tern-test --prefix P
      runs the installed tern-test on the installed sum example and its cases
      from a folder outside both trees; exits 77 where tern-test was not built
      or nasm is missing.
"""

import argparse
import filecmp
import gzip
import os
import shutil
import stat
import subprocess
import sys
import tempfile

SKIP = 77

# Installed path -> source path.
COPIED = {
    "share/tern/io.asm": "runtime/io.asm",
    "share/tern/dosrun.py": "tools/dosrun.py",
    "share/doc/tern/README.md": "README.md",
    "share/doc/tern/LICENSE": "LICENSE",
    "share/doc/tern/copyright": "cmake/debian/copyright",
}
# Installed gzipped, as Debian's policy wants: path -> source path.
GZIPPED = {
    "share/man/man1/ternc.1.gz": "man/ternc.1",
    "share/man/man1/tern-run.1.gz": "man/tern-run.1",
    "share/man/man1/tern-test.1.gz": "man/tern-test.1",
    "share/man/man5/tern-cases.5.gz": "man/tern-cases.5",
    "share/man/man7/tern.7.gz": "man/tern.7",
}
# Made by the build.
BUILT = ["share/doc/tern/changelog.gz"]
PROGRAMS = ["bin/ternc", "bin/tern-run"]
TRANSLATOR = "libexec/tern/tern-masm2nasm"
MACHINE = "libexec/tern/tern-machine"
# The notice of a libx86emu built into the machine.
MACHINE_NOTICE = "share/doc/tern/libx86emu-copyright"
TESTER = "bin/tern-test"


def fail(message):
    print(f"FAIL: {message}")
    sys.exit(1)


def examples(source):
    folder = os.path.join(source, "examples")
    return sorted(name for name in os.listdir(folder) if name.endswith(".tern"))


def example_files(source):
    """The examples and their cases files, installed side by side."""
    folder = os.path.join(source, "examples")
    return sorted(name for name in os.listdir(folder) if name.endswith((".tern", ".cases")))


def installed_files(prefix):
    found = set()
    for folder, _, files in os.walk(prefix):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), prefix))
    return found


def check_layout(args):
    shutil.rmtree(args.prefix, ignore_errors=True)
    result = subprocess.run([args.cmake, "--install", args.build, "--prefix", args.prefix],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if result.returncode != 0:
        fail(f"cmake --install exited {result.returncode}:\n{result.stdout}")

    expected = set(COPIED) | set(GZIPPED) | set(BUILT) | set(PROGRAMS) | {TRANSLATOR}
    expected |= {f"share/tern/examples/{name}" for name in example_files(args.source)}
    programs = PROGRAMS + [TRANSLATOR]
    if args.machine:
        expected.add(MACHINE)
        programs.append(MACHINE)
    if args.machine_notice:
        copies_from_build = {MACHINE_NOTICE: os.path.join(args.machine_notice, "copyright")}
        expected.add(MACHINE_NOTICE)
    else:
        copies_from_build = {}
    if args.tester:
        expected.add(TESTER)
        programs.append(TESTER)
    found = installed_files(args.prefix)
    problems = [f"missing: {path}" for path in sorted(expected - found)]
    problems += [f"not expected: {path}" for path in sorted(found - expected)]

    copies = dict(COPIED)
    copies.update({f"share/tern/examples/{name}": f"examples/{name}"
                   for name in example_files(args.source)})
    copies = {installed: os.path.join(args.source, original) for installed, original in copies.items()}
    copies.update(copies_from_build)
    for installed, original in sorted(copies.items()):
        path = os.path.join(args.prefix, installed)
        if os.path.exists(path) and not filecmp.cmp(path, original, shallow=False):
            problems.append(f"{installed} differs from {original}")
    for installed, original in sorted(GZIPPED.items()):
        path = os.path.join(args.prefix, installed)
        if os.path.exists(path):
            with gzip.open(path, "rb") as page, open(os.path.join(args.source, original), "rb") as source:
                if page.read() != source.read():
                    problems.append(f"{installed} is not {original} gzipped")
    for program in programs:
        path = os.path.join(args.prefix, program)
        if os.path.exists(path) and not os.stat(path).st_mode & stat.S_IXOTH:
            problems.append(f"{program} is not executable by everyone")
    if problems:
        fail("installed tree under " + args.prefix + ":\n  " + "\n  ".join(problems))
    print(f"{len(found)} files installed as expected")


def run(command, cwd, stdin=b"", env=None):
    result = subprocess.run(command, cwd=cwd, input=stdin, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    return result.stdout, result.stderr, result.returncode


def check_ternc(args):
    installed_ternc = os.path.join(args.prefix, "bin", "ternc")
    with tempfile.TemporaryDirectory(prefix="tern-install-") as elsewhere:
        names = examples(args.source)
        for name in names:
            got = run([installed_ternc, os.path.join(args.prefix, "share/tern/examples", name)],
                      elsewhere)
            want = run([args.ternc, os.path.join(args.source, "examples", name)], elsewhere)
            if got != want:
                fail(f"{name}: installed ternc gave status {got[2]}, {len(got[0])} bytes out, "
                     f"stderr {got[1]!r}; the build tree's gave status {want[2]}, "
                     f"{len(want[0])} bytes out, stderr {want[1]!r}")
            if want[2] != 0 or not want[0]:
                fail(f"{name}: the build tree's ternc did not compile it: {want[1]!r}")
    print(f"{len(names)} examples compiled alike by the installed and the built ternc")


def check_tern_run(args):
    missing = [tool for tool in ("dosbox", "nasm") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        sys.exit(SKIP)
    before = installed_files(args.prefix)
    with tempfile.TemporaryDirectory(prefix="tern-install-") as elsewhere:
        # A ternc found on PATH before the installed one would fail loudly.
        decoy = os.path.join(elsewhere, "decoy")
        os.mkdir(decoy)
        with open(os.path.join(decoy, "ternc"), "w") as f:
            f.write("#!/bin/sh\necho 'decoy ternc on PATH was used' >&2\nexit 3\n")
        os.chmod(os.path.join(decoy, "ternc"), 0o755)
        # As a user runs it: no TERN* variables, and Python free to write bytecode.
        env = {k: v for k, v in os.environ.items()
               if not k.startswith("TERN") and k != "PYTHONDONTWRITEBYTECODE"}
        env["PATH"] = decoy + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        # On the machine, and in DOSBox.
        for options in ([], ["--dosbox"]):
            out, err, status = run([os.path.join(args.prefix, "bin", "tern-run")] + options +
                                   [os.path.join(args.prefix, "share/tern/examples/gcd.tern")],
                                   elsewhere, b"48 18\n", env)
            # Each read ends a line, so two empty lines come before the result.
            if (out, status) != (b"\n\n6\n", 0):
                fail(f"installed tern-run {' '.join(options)} on gcd with 48 18: status {status}, "
                     f"stdout {out!r}, stderr {err.decode(errors='replace')!r}")
    # Files written into the installed tree (Python's bytecode cache of the
    # helper, say) would outlive the package's removal.
    left = sorted(installed_files(args.prefix) - before)
    if left:
        fail(f"installed tern-run wrote into the installed tree: {left}")
    print("installed tern-run ran gcd: 6")


def check_tern_test(args):
    if not os.path.exists(os.path.join(args.prefix, TESTER)):
        print("SKIPPED: tern-test was not built (no libx86emu)")
        sys.exit(SKIP)
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        sys.exit(SKIP)
    examples_dir = os.path.join(args.prefix, "share/tern/examples")
    with tempfile.TemporaryDirectory(prefix="tern-install-") as elsewhere:
        # As a user runs it: no TERN* variables; it finds the installed tools itself.
        env = {k: v for k, v in os.environ.items() if not k.startswith("TERN")}
        out, err, status = run([os.path.join(args.prefix, TESTER), os.path.join(examples_dir, "sum.tern"),
                                os.path.join(examples_dir, "sum.cases")], elsewhere, b"", env)
    if status != 0 or not out.endswith(b"\n3 of 3 passed, 4 of 4 points\n"):
        fail(f"installed tern-test on the sum example: status {status}, stdout {out!r}, "
             f"stderr {err.decode(errors='replace')!r}")
    print("installed tern-test passed the sum example's cases")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=["layout", "ternc", "tern-run", "tern-test"])
    parser.add_argument("--prefix", required=True)
    parser.add_argument("--source")
    parser.add_argument("--build")
    parser.add_argument("--cmake")
    parser.add_argument("--ternc")
    parser.add_argument("--machine", type=int, choices=[0, 1], default=0)
    parser.add_argument("--tester", type=int, choices=[0, 1], default=0)
    parser.add_argument("--machine-notice", default="")
    args = parser.parse_args()
    args.prefix = os.path.abspath(args.prefix)
    {"layout": check_layout, "ternc": check_ternc, "tern-run": check_tern_run,
     "tern-test": check_tern_test}[args.step](args)


if __name__ == "__main__":
    main()
