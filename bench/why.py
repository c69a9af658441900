#!/usr/bin/env python3
"""The explanations' time on a run of about 1,000,000 instructions: the run
recorded instruction by instruction against the same run unrecorded, and each
kind of --why question answered from the record (7 repeats, median).

Usage: bench/why.py [--build DIR] [--n N]   (from the repository root)
Builds ternc, the translator, tern-machine, tern-run and why-bench in Release
into DIR (default build-bench-why/).
"""

import argparse
import os
import shutil
import subprocess
import sys

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

PROGRAM = """read n
i = 0
s = 0
while i < n {
  i = i + 1
  if i - (i / 7) * 7 < 1 {
    s = s + i
  } else {
    s = s - 1
  }
}
write s
if s > 30000 {
  write 0
}
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(REPO, "build-bench-why"))
    parser.add_argument("--n", type=int, default=18000)
    args = parser.parse_args()
    subprocess.run(["cmake", "-S", REPO, "-B", args.build, "-DCMAKE_BUILD_TYPE=Release"], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", args.build, "-j4", "--target", "ternc", "tern-masm2nasm", "tern-machine",
                    "tern-run", "why-bench"], check=True, stdout=subprocess.DEVNULL)
    work = os.path.join(args.build, "why-bench-program")
    os.makedirs(work, exist_ok=True)
    source = os.path.join(work, "source.tern")
    with open(source, "w") as f:
        f.write(PROGRAM)
    env = dict(os.environ, TERN_RUN_KEEP="1", TERNC=os.path.join(args.build, "ternc"))
    # The work folder holds the expression map only when a question is asked.
    run = subprocess.run([os.path.join(args.build, "tern-run"), "--why", "stop", source], input=f"{args.n}\n", text=True,
                         capture_output=True, env=env)
    kept = run.stderr.split("work folder kept: ", 1)[1].strip()
    for name in ("P001.EXE", "P001.LST", "P001.asm", "P001.map", "P001.xmap"):
        shutil.copy(os.path.join(kept, name), work)
    shutil.rmtree(kept)
    result = subprocess.run([os.path.join(args.build, "why-bench"), work, f"{args.n}\n", "s", "line:7", "line:14",
                             "output:2", "stop", "never"], capture_output=True, text=True, check=True)
    sys.stdout.write(result.stdout)


if __name__ == "__main__":
    main()
