#!/usr/bin/env python3
"""The Debian package, built with CPack from the build tree into a scratch folder:

  package_test.py --cpack CPACK --build BUILD --source SRC --work DIR

lintian finds no error and no warning in it; its Maintainer field and the
changelog's trailer are the TERN_MAINTAINER of the build's cache; the
changelog's latest entry is the package's version; the man pages and the
changelog are gzipped at the highest compression without a name or time stamp,
and every page is a page of man/; the copyright file is in the
machine-readable format and holds the text of LICENSE. Exits 77 (skipped)
where lintian or dpkg-deb is missing.
"""

import argparse
import glob
import gzip
import os
import re
import shutil
import subprocess
import sys

SKIP = 77
# Pages the package must have; every page it has is a page of man/, gzipped.
PAGES = ["usr/share/man/man1/ternc.1.gz", "usr/share/man/man1/tern-run.1.gz", "usr/share/man/man7/tern.7.gz"]
DOC = "usr/share/doc/tern"


def fail(problems):
    print("FAIL:\n  " + "\n  ".join(problems))
    sys.exit(1)


def cache_value(build, name):
    with open(os.path.join(build, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    return None


def gzip_problems(path):
    """What is wrong with the gzip header: a stored name or time, or less than -9."""
    with open(path, "rb") as f:
        header = f.read(10)
    problems = []
    if header[3] & 0x08:
        problems.append("stores the file's name")
    if header[4:8] != b"\0\0\0\0":
        problems.append("stores a time stamp")
    if header[8] != 2:
        problems.append("not at the highest compression")
    return [f"{path}: {p}" for p in problems]


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--build", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    missing = [tool for tool in ("lintian", "dpkg-deb") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        sys.exit(SKIP)

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    made = subprocess.run([args.cpack, "-G", "DEB", "--config", os.path.join(args.build, "CPackConfig.cmake"),
                           "-B", args.work], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    debs = glob.glob(os.path.join(args.work, "tern_*.deb"))
    if made.returncode != 0 or len(debs) != 1:
        fail([f"cpack exited {made.returncode} and made {debs}:\n{made.stdout}"])
    deb = debs[0]
    problems = []

    lint = subprocess.run(["lintian", deb], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    tags = [line for line in lint.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    if tags or lint.returncode != 0:
        problems.append(f"lintian (status {lint.returncode}):\n    " + "\n    ".join(tags or [lint.stdout]))

    def field(name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], stdout=subprocess.PIPE,
                              text=True, check=True).stdout.strip()

    maintainer = cache_value(args.build, "TERN_MAINTAINER")
    if not maintainer or field("Maintainer") != maintainer:
        problems.append(f"Maintainer {field('Maintainer')!r}, the cache's TERN_MAINTAINER {maintainer!r}")

    root = os.path.join(args.work, "root")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
    pages = []
    for folder, _, files in os.walk(os.path.join(root, "usr/share/man")):
        pages += [os.path.relpath(os.path.join(folder, name), root) for name in files]
    problems += [f"no {page}" for page in sorted(set(PAGES) - set(pages))]
    for installed in sorted(pages):
        path = os.path.join(root, installed)
        source = os.path.join(args.source, "man", os.path.basename(installed).removesuffix(".gz"))
        if not installed.endswith(".gz") or not os.path.exists(source):
            problems.append(f"{installed} is not a gzipped page of man/")
            continue
        problems += gzip_problems(path)
        with gzip.open(path, "rb") as page, open(source, "rb") as original:
            if page.read() != original.read():
                problems.append(f"{installed} is not {os.path.relpath(source, args.source)}")

    changelog = os.path.join(root, DOC, "changelog.gz")
    if os.path.exists(changelog):
        problems += gzip_problems(changelog)
        with gzip.open(changelog, "rt") as f:
            text = f.read()
        first = re.match(r"^tern \(([^)]+)\)", text)
        if not first or first.group(1) != field("Version"):
            problems.append(f"changelog's latest entry {text.splitlines()[:1]}, package version {field('Version')}")
        trailer = re.search(r"^ -- (.*?)  ", text, re.M)
        if not trailer or trailer.group(1) != maintainer:
            problems.append(f"changelog's trailer names {trailer and trailer.group(1)!r}, not {maintainer!r}")
    else:
        problems.append(f"no {DOC}/changelog.gz")

    copyright_path = os.path.join(root, DOC, "copyright")
    if os.path.exists(copyright_path):
        with open(copyright_path) as f:
            text = f.read()
        with open(os.path.join(args.source, "LICENSE")) as f:
            licence = f.read().split("\n")
        body = [line for line in licence[[i for i, l in enumerate(licence) if l.startswith("Copyright")][0] + 1:]]
        quoted = "\n".join(" " + line if line else " ." for line in body).strip(" .\n")
        if not text.startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"):
            problems.append("the copyright file is not in the machine-readable format")
        if quoted not in text:
            problems.append("the copyright file does not hold the text of LICENSE")
    else:
        problems.append(f"no {DOC}/copyright")

    if problems:
        fail(problems)
    print(f"{os.path.basename(deb)}: lintian clean, maintainer {maintainer}, pages and changelog gzipped")


if __name__ == "__main__":
    main()
