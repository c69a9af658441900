#!/usr/bin/env python3
"""Start-up time: ternc on every example against tcc on a small C file and /bin/true.

All commands run in one interleaved series of rounds (every example, tcc and
true once a round, each round starting one command later), timed by
bench/startup.c: wall time around spawn and wait, CPU time and peak RSS from
wait4. Ratios are taken within a round, then their median over the rounds, so
that a machine whose speed drifts slows both sides of a ratio alike.
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys

import run

BENCH = run.BENCH
ROOT = run.ROOT
EXAMPLES = os.path.join(ROOT, "examples")
SMALL_C = os.path.join(BENCH, "small.c")


def build_timer():
    timer = os.path.join(run.BUILD, "startup")
    source = os.path.join(BENCH, "startup.c")
    os.makedirs(run.BUILD, exist_ok=True)
    if not os.path.exists(timer) or os.path.getmtime(timer) < os.path.getmtime(source):
        subprocess.run([os.environ.get("CC", "cc"), "-O2", "-o", timer, source], check=True)
    return timer


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--ternc", help="use this ternc binary instead of building one in build-bench/")
    parser.add_argument("--rounds", type=int, default=300, help="rounds of the whole series (default 300)")
    parser.add_argument("--save", help="also write the table to this file")
    args = parser.parse_args()

    tcc = shutil.which("tcc")
    if tcc is None:
        sys.exit("startup.py: tcc is not installed (tools/install-deps --bench installs it)")
    true = shutil.which("true") if not os.path.exists("/bin/true") else "/bin/true"
    ternc = os.path.abspath(args.ternc) if args.ternc else run.build_ternc()
    timer = build_timer()
    os.makedirs(run.OUT, exist_ok=True)
    small_o = os.path.join(run.OUT, "small.o")

    examples = sorted(name for name in os.listdir(EXAMPLES) if name.endswith(".tern"))
    commands = [[ternc, os.path.join(EXAMPLES, name)] for name in examples]
    commands.append([tcc, "-c", SMALL_C, "-o", small_o])
    commands.append([true])
    TCC, TRUE = len(examples), len(examples) + 1
    argv = [timer, str(args.rounds)]
    for i, command in enumerate(commands):
        argv += ([";"] if i else []) + command
    # One round untimed first: the binaries and sources into the page cache.
    subprocess.run(argv[:1] + ["1"] + argv[2:], check=True, stdout=subprocess.DEVNULL)
    lines = subprocess.run(argv, check=True, stdout=subprocess.PIPE, text=True).stdout.split("\n")
    if os.path.exists(small_o):
        os.remove(small_o)

    wall = [[0.0] * len(commands) for _ in range(args.rounds)]
    cpu = [[] for _ in commands]
    rss = [0] * len(commands)
    failures = set()
    for line in lines:
        if not line:
            continue
        r, i, w, c, m, status = (int(field) for field in line.split())
        wall[r][i] = w / 1e6
        cpu[i].append(c / 1e6)
        rss[i] = max(rss[i], m)
        if status != 0:
            failures.add(i)

    def median_wall(i):
        return statistics.median(row[i] for row in wall)

    def median_ratio(i, j):
        return statistics.median(row[i] / row[j] for row in wall)

    out = []
    say = out.append
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "?"
    say(f"date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}  rounds: {args.rounds}  "
        f"ternc: {run.rel(ternc)} (tree at commit {commit})")
    say(f"machine: {platform.machine()}, {len(os.sched_getaffinity(0))} cpus usable, "
        f"tcc: {subprocess.run([tcc, '-v'], capture_output=True, text=True).stdout.strip()}")
    say("")
    header = f"{'command':<22} {'wall ms':>8} {'cpu ms':>7} {'RSS MB':>7} {'/tcc':>6} {'/true':>6}"
    say(header)
    say("-" * len(header))
    for i, name in enumerate(examples):
        say(f"{'ternc ' + name:<22} {median_wall(i):>8.3f} {statistics.median(cpu[i]):>7.3f} "
            f"{rss[i] / 1024:>7.1f} {median_ratio(i, TCC):>6.2f} {median_ratio(i, TRUE):>6.2f}")
    for i, label in ((TCC, "tcc -c small.c"), (TRUE, "true")):
        say(f"{label:<22} {median_wall(i):>8.3f} {statistics.median(cpu[i]):>7.3f} "
            f"{rss[i] / 1024:>7.1f} {median_ratio(i, TCC):>6.2f} {median_ratio(i, TRUE):>6.2f}")
    say("")
    say("Medians over the rounds. /tcc, /true: the median of the wall-time ratios within a round.")
    worst_tcc = max(median_ratio(i, TCC) for i in range(len(examples)))
    worst_true = max(median_ratio(i, TRUE) for i in range(len(examples)))
    say(f"largest ratio over the examples: {worst_tcc:.2f} of tcc's time, {worst_true:.2f} of true's")
    for i in sorted(failures):
        say(f"FAILURE: {' '.join(commands[i])} exited with a status other than 0")
    text = "\n".join(out)
    print(text)
    if args.save:
        with open(args.save, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
