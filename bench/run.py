#!/usr/bin/env python3
"""Times ternc on large generated programs against an I/O floor and tcc.

Prints figures and ratios, no verdicts: what is fast enough is for the reader.

Every program is timed with repeats, the tools interleaved (ternc, floor, tcc,
ternc, floor, tcc, ...) so that a noisy machine slows them alike; medians are
reported. Wall time comes from time.perf_counter around the child, user and
system time and peak RSS from os.wait4; each is reported on its own, since a
tool can save one at the cost of another. Run from anywhere; paths are taken
relative to this file.
"""

import argparse
import datetime
import os
import platform
import shutil
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(BENCH)
OUT = os.path.join(BENCH, "out")
BUILD = os.path.join(ROOT, "build-bench")
GEN = os.path.join(BENCH, "gen.py")

# (label, kind, count, statements, has C twin)
FULL = [
    ("typical 100k", "typical", 100_000, 100_000, True),
    ("typical 1M", "typical", 1_000_000, 1_000_000, True),
    ("typical 4M", "typical", 4_000_000, 4_000_000, True),
    ("names 1M", "names", 1_000_000, 1_000_000, False),
    ("adds 1M", "adds", 1_000_000, 1, False),
    ("parens 100k", "parens", 100_000, 1, False),
    ("lines 5M", "lines", 5_000_000, 5_000_000, False),
]
QUICK = [
    ("typical 10k", "typical", 10_000, 10_000, True),
    ("typical 100k", "typical", 100_000, 100_000, True),
    ("typical 500k", "typical", 500_000, 500_000, True),
    ("names 100k", "names", 100_000, 100_000, False),
    ("adds 100k", "adds", 100_000, 1, False),
    ("parens 10k", "parens", 10_000, 1, False),
    ("lines 500k", "lines", 500_000, 500_000, False),
]


def log(message):
    print(message, file=sys.stderr, flush=True)


def rel(path):
    return os.path.relpath(path, os.getcwd())


def build_ternc():
    log("building ternc (Release) in build-bench/ ...")
    subprocess.run(
        ["cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DTERN_TESTS=OFF"],
        check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", BUILD, "-j4", "--target", "ternc"], check=True, stdout=subprocess.DEVNULL)
    return os.path.join(BUILD, "ternc")


def build_floor():
    os.makedirs(BUILD, exist_ok=True)
    floor = os.path.join(BUILD, "floor")
    source = os.path.join(BENCH, "floor.c")
    if not os.path.exists(floor) or os.path.getmtime(floor) < os.path.getmtime(source):
        compiler = os.environ.get("CC", "cc")
        subprocess.run([compiler, "-O2", "-o", floor, source], check=True)
    return floor


def generate(kind, count, seed, suffix):
    """Writes the program unless an up-to-date copy is already there."""
    path = os.path.join(OUT, f"{kind}-{count}-s{seed}{suffix}")
    if os.path.exists(path) and os.path.getmtime(path) >= os.path.getmtime(GEN):
        return path
    log(f"generating {rel(path)} ...")
    temporary = path + ".part"
    subprocess.run([sys.executable, GEN, kind, str(count), "--seed", str(seed), "-o", temporary], check=True)
    os.replace(temporary, path)
    return path


def run(argv, stdout_path):
    """Runs argv once; returns ((wall, user, system) seconds, peak RSS in bytes, exit status, stderr text)."""
    err_path = os.path.join(OUT, "stderr.txt")
    # Opening (and so truncating) the destination happens before the clock starts.
    with open(stdout_path, "wb") as out, open(err_path, "wb") as err:
        start = time.perf_counter()
        child = subprocess.Popen(argv, stdout=out, stderr=err)
        _, status, usage = os.wait4(child.pid, 0)
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)
    with open(err_path, "rb") as err:
        text = err.read(2000).decode("utf-8", "replace")
    return (seconds, usage.ru_utime, usage.ru_stime), usage.ru_maxrss * 1024, child.returncode, text


class Samples:
    def __init__(self):
        self.seconds = []
        self.user_seconds = []
        self.system_seconds = []
        self.rss = []
        self.failures = []

    def add(self, result, what):
        (seconds, user, system), rss, code, text = result
        self.seconds.append(seconds)
        self.user_seconds.append(user)
        self.system_seconds.append(system)
        self.rss.append(rss)
        if code != 0:
            first = text.strip().splitlines()[:1]
            self.failures.append(f"{what} exit {code}" + (f": {first[0]}" if first else ""))

    @property
    def median(self):
        return statistics.median(self.seconds) if self.seconds else None

    @property
    def user(self):
        return statistics.median(self.user_seconds) if self.user_seconds else None

    @property
    def system(self):
        return statistics.median(self.system_seconds) if self.system_seconds else None

    @property
    def peak(self):
        return max(self.rss) if self.rss else None


def measure(program, ternc, floor, tcc, repeats, destination, seed, before=None):
    label, kind, count, statements, twin = program
    source = generate(kind, count, seed, ".tern")
    c_source = generate("ctwin", count, seed, ".c") if twin and tcc else None
    ternc_out = destination or os.path.join(OUT, "ternc.asm")
    floor_out = destination or os.path.join(OUT, "floor.out")
    tcc_obj = os.path.join(OUT, "twin.o")

    # One untimed run: warms the page cache and gives the output size.
    log(f"{label}: warm-up")
    size_out = os.path.join(OUT, "ternc.asm")
    warm = run([ternc, source], size_out)
    out_bytes = os.path.getsize(size_out)
    if destination:
        os.remove(size_out)
    if c_source:
        run([tcc, "-c", c_source, "-o", tcc_obj], os.devnull)

    results = {"ternc": Samples(), "before": Samples(), "floor": Samples(), "tcc": Samples()}
    if warm[2] != 0:
        results["ternc"].failures.append(f"warm-up exit {warm[2]}: {warm[3].strip()[:200]}")
    for r in range(repeats):
        log(f"{label}: repeat {r + 1}/{repeats}")
        results["ternc"].add(run([ternc, source], ternc_out), "ternc")
        if before:
            results["before"].add(run([before, source], ternc_out), "before")
        results["floor"].add(run([floor, source, str(out_bytes)], floor_out), "floor")
        if c_source:
            results["tcc"].add(run([tcc, "-c", c_source, "-o", tcc_obj], os.devnull), "tcc")
    for path in (os.path.join(OUT, "ternc.asm"), os.path.join(OUT, "floor.out"), tcc_obj):
        if os.path.exists(path):
            os.remove(path)
    return {
        "label": label,
        "statements": statements,
        "source_bytes": os.path.getsize(source),
        "c_bytes": os.path.getsize(c_source) if c_source else None,
        "out_bytes": out_bytes,
        **results,
    }


def fmt(value, pattern, missing="-"):
    return missing if value is None else format(value, pattern)


def ratio(a, b):
    return a / b if a is not None and b else None


def report(rows, mode, repeats, ternc, tcc, dest_name, seed, big, mid, target_label, note, before=None):
    MB = 1e6
    commit = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"],
                            capture_output=True, text=True).stdout.strip() or "?"
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--", "src", "CMakeLists.txt"],
                           capture_output=True, text=True).stdout.strip()
    lines = []
    say = lines.append
    say(f"date: {datetime.datetime.now().strftime('%Y-%m-%d %H:%M')}  mode: {mode}  repeats: {repeats}  seed: {seed}")
    built = "built from" if os.path.dirname(ternc) == BUILD and os.path.basename(ternc) == "ternc" else "given; tree at"
    say(f"ternc: {rel(ternc)} ({built} commit {commit}{', src modified' if dirty else ''})  "
        f"tcc: {'yes' if tcc else 'not found'}  output to: {dest_name}")
    say(f"machine: {platform.machine()}, {len(os.sched_getaffinity(0))} cpus usable, python {platform.python_version()}"
        f"{'  note: ' + note if note else ''}")
    say("")
    header = (f"{'program':<13} {'src MB':>6} {'wall s':>7} {'user s':>7} {'sys s':>6} {'src MB/s':>8} "
              f"{'out MB':>6} {'RSS MB':>7} {'RSS/B':>5} {'floor s':>7} {'t/floor':>7} "
              f"{'tcc wall':>8} {'tcc user':>8} {'tcc sys':>7} {'wall/tcc':>8} {'user/tcc':>8}")
    say(header)
    say("-" * len(header))
    for row in rows:
        t = row["ternc"]
        f = row["floor"].median
        c = row["tcc"]
        say(f"{row['label']:<13} {row['source_bytes'] / MB:>6.1f} {fmt(t.median, '7.3f'):>7} "
            f"{fmt(t.user, '7.3f'):>7} {fmt(t.system, '6.3f'):>6} "
            f"{fmt(ratio(row['source_bytes'] / MB, t.median), '8.1f'):>8} {row['out_bytes'] / MB:>6.1f} "
            f"{fmt(t.peak / MB if t.peak else None, '7.1f'):>7} "
            f"{fmt(ratio(t.peak, row['source_bytes']), '5.1f'):>5} "
            f"{fmt(f, '7.3f'):>7} {fmt(ratio(t.median, f), '7.1f'):>7} {fmt(c.median, '8.3f'):>8} "
            f"{fmt(c.user, '8.3f'):>8} {fmt(c.system, '7.3f'):>7} "
            f"{fmt(ratio(t.median, c.median), '8.2f'):>8} {fmt(ratio(t.user, c.user), '8.2f'):>8}")
    say("")
    say("wall, user, sys: ternc's medians (user and system time from the kernel's accounting of the child).")
    say("RSS/B: ternc's peak resident set per source byte. t/floor: ternc's median wall time over the floor's;")
    say("wall/tcc, user/tcc: ternc's median wall and user time over tcc's.")
    say("tcc compiles the C twin of the typical programs (same statements, one function per ~1000).")
    if before:
        say("")
        say(f"before: {rel(before)}, timed in the same rounds (ternc, before, floor, tcc, ...)")
        header = (f"{'program':<13} {'wall s':>7} {'user s':>7} {'sys s':>6} {'RSS MB':>7} {'wall/tcc':>8} "
                  f"{'user/tcc':>8} {'now/before wall':>15}")
        say(header)
        say("-" * len(header))
        for row in rows:
            b = row["before"]
            c = row["tcc"]
            say(f"{row['label']:<13} {fmt(b.median, '7.3f'):>7} {fmt(b.user, '7.3f'):>7} {fmt(b.system, '6.3f'):>6} "
                f"{fmt(b.peak / MB if b.peak else None, '7.1f'):>7} {fmt(ratio(b.median, c.median), '8.2f'):>8} "
                f"{fmt(ratio(b.user, c.user), '8.2f'):>8} {fmt(ratio(row['ternc'].median, b.median), '15.2f'):>15}")
    failures = [(row["label"], msg) for row in rows for s in ("ternc", "before", "floor", "tcc")
                for msg in row[s].failures]
    for label, msg in failures:
        say(f"FAILURE {label}: {msg}")
    say("")

    by_label = {row["label"]: row for row in rows}

    def figure(name, value, unit=""):
        say(f"{name}: {'n/a' if value is None else format(value, '.2f') + unit}")

    if big in by_label and mid in by_label:
        figure(f"growth time({big})/time({mid})",
               ratio(by_label[big]["ternc"].median, by_label[mid]["ternc"].median))
    typical = [r for r in rows if r["label"].startswith("typical")]
    if len(typical) > 1:
        say("wall time per statement: " + ", ".join(
            f"{r['label']} {r['ternc'].median / r['statements'] * 1e6:.3f} us" for r in typical))
        figure(f"per-statement time {typical[-1]['label']} over {typical[0]['label']}",
               ratio(typical[-1]["ternc"].median / typical[-1]["statements"],
                     typical[0]["ternc"].median / typical[0]["statements"]))
    names = next((r for r in rows if r["label"].startswith("names")), None)
    short = next((r for r in rows if r["label"].startswith("lines")), None)
    if names and short:
        per_name = names["ternc"].median / names["statements"]
        per_line = short["ternc"].median / short["statements"]
        say(f"per statement: {names['label']} {per_name * 1e6:.3f} us, {short['label']} {per_line * 1e6:.3f} us")
        figure("names/one-line time per statement", per_name / per_line)
    for label in dict.fromkeys([target_label, big]):
        target = by_label.get(label)
        if not target:
            continue
        figure(f"{label}: ternc/tcc wall time", ratio(target["ternc"].median, target["tcc"].median))
        figure(f"{label}: ternc/tcc user time", ratio(target["ternc"].user, target["tcc"].user))
        figure(f"{label}: ternc/floor wall time", ratio(target["ternc"].median, target["floor"].median))
        figure(f"{label}: peak RSS per source byte", ratio(target["ternc"].peak, target["source_bytes"]), " B")
    return "\n".join(lines)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quick", action="store_true", help="smaller programs and 2 repeats, for a smoke test")
    parser.add_argument("--repeats", type=int, help="timed runs of each tool per program (default 5, quick 2)")
    parser.add_argument("--ternc", help="use this ternc binary instead of building one in build-bench/")
    parser.add_argument("--dest", choices=["file", "null"], default="file",
                        help="where ternc's and the floor's output go: a file in bench/out/ (default) or /dev/null")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--only", action="append", help="time only programs whose label contains this (repeatable)")
    parser.add_argument("--save", help="also write the table to this file")
    parser.add_argument("--note", help="a note on the machine, printed with the table")
    parser.add_argument("--clean", action="store_true", help="delete the generated programs afterwards")
    parser.add_argument("--before", help="another ternc (an earlier build) timed in the same rounds, for a comparison")
    args = parser.parse_args()

    os.makedirs(OUT, exist_ok=True)
    ternc = os.path.abspath(args.ternc) if args.ternc else build_ternc()
    floor = build_floor()
    tcc = shutil.which("tcc")
    repeats = args.repeats or (2 if args.quick else 5)
    programs = QUICK if args.quick else FULL
    if args.only:
        programs = [p for p in programs if any(word in p[0] for word in args.only)]
    typical = [p[0] for p in programs if p[1] == "typical"]
    big, mid = (QUICK[2][0], QUICK[1][0]) if args.quick else (FULL[2][0], FULL[1][0])

    destination = os.devnull if args.dest == "null" else None
    before = os.path.abspath(args.before) if args.before else None
    rows = [measure(p, ternc, floor, tcc, repeats, destination, args.seed, before) for p in programs]
    text = report(rows, "quick" if args.quick else "full", repeats, ternc, tcc,
                  "/dev/null" if destination else "a file in bench/out/", args.seed, big, mid,
                  mid if mid in typical else None, args.note, before)
    print(text)
    if args.save:
        with open(args.save, "w") as f:
            f.write(text + "\n")
    if args.clean:
        shutil.rmtree(OUT)


if __name__ == "__main__":
    main()
