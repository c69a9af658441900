"""Build ternc programs into DOS .EXE files (and test drivers into .COM
files) and run a batch of them in headless DOSBox sessions. Used by
tern-run (for --dosbox: dosrun.py --tern-run ...) and the end-to-end tests.

The MASM-to-nasm step is the compiled translator tern-masm2nasm; callers pass
its path, as they pass ternc's."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

DOSBOX_CONF = """[sdl]
output=surface
[mixer]
nosound=true
[speaker]
pcspeaker=false
[cpu]
cycles=max
[autoexec]
mount c .
c:
call RUNALL.BAT
exit
"""

# How often a running session is looked at, in seconds.
POLL = 0.05


def missing_tools():
    """Names of the programs needed to run under DOS that are not installed."""
    return [tool for tool in ("dosbox", "nasm") if shutil.which(tool) is None]


class BuildError(Exception):
    pass


def _translate(command):
    try:
        r = subprocess.run(command, capture_output=True)
    except OSError as e:
        raise BuildError(f"cannot run the translator: {e}")
    if r.returncode != 0:
        raise BuildError(f"translation failed: {r.stderr.decode('utf-8', 'replace').strip()}")
    return r.stdout


def build_exe(translator, asm_path, library_path, work, stem, listing=False):
    """Translate the program in ASM_PATH with the library and assemble it into
    WORK/STEM.EXE (and nasm's listing WORK/STEM.LST with LISTING). A program
    past what the small model holds raises a BuildError whose text is nasm's
    message for it ("program too large: ...")."""
    _assemble(_translate([translator, asm_path, library_path]), work, stem, ".EXE", listing)


def build_driver_com(translator, driver_path, library_path, work, stem, listing=False):
    """Assemble a hand-written nasm driver (entry point first) with the
    runtime's code and data into WORK/STEM.COM."""
    _assemble(_translate([translator, "--driver", driver_path, library_path]), work, stem, ".COM", listing)


# The start of the message the translated program gives nasm for a program
# past the small model's segments (TOO_LARGE in the translator).
TOO_LARGE = "program too large: "


def _assemble(source, work, stem, extension, listing=False):
    nasm_path = os.path.join(work, stem + ".NSM")
    with open(nasm_path, "wb") as f:
        f.write(source)
    command = ["nasm", "-f", "bin", "-o", os.path.join(work, stem + extension), nasm_path]
    if listing:
        command[1:1] = ["-l", os.path.join(work, stem + ".LST")]
    try:
        r = subprocess.run(command, capture_output=True, text=True)
    except OSError as e:
        raise BuildError(f"cannot run nasm: {e}")
    if r.returncode != 0:
        for line in r.stderr.splitlines():
            if f"error: {TOO_LARGE}" in line:
                raise BuildError(line[line.index(TOO_LARGE):])
        raise BuildError(f"nasm failed:\n{r.stdout}{r.stderr}")


def compile_tern(ternc, source_path, map_path=None, warnings=False):
    """Run ternc; return the assembly text or raise BuildError. With MAP_PATH,
    ternc writes its line map there. With warnings, ternc runs with -W, and its
    messages and warnings, each on its token, go to standard error whether or
    not it compiles."""
    command = [ternc] + (["-W"] if warnings else []) + \
        ([] if map_path is None else ["--map", map_path]) + [source_path]
    try:
        r = subprocess.run(command, capture_output=True)
    except OSError as e:
        raise BuildError(f"cannot run ternc: {e}")
    if warnings:
        sys.stderr.buffer.write(r.stderr)
        sys.stderr.flush()
    if r.returncode != 0:
        shown = "" if warnings else ":\n" + r.stderr.decode("latin-1")
        raise BuildError(f"ternc failed ({r.returncode}){shown}")
    return r.stdout.decode("latin-1")


def _output_path(work, stem):
    return os.path.join(work, f"O{stem[1:]}.TXT")


def _session(work, runs, case_timeout, deadline):
    """One DOSBox session over RUNS. DOS creates a program's output file as the
    program starts, so the newest output file names the program running now.
    When that one has run CASE_TIMEOUT seconds, or DEADLINE passes, the session
    is stopped. Returns (index of the program stopped or None, log text)."""
    lines = ["@echo off"]
    for stem, data in runs:
        with open(os.path.join(work, f"I{stem[1:]}.TXT"), "wb") as f:
            f.write(data)
        if os.path.exists(_output_path(work, stem)):
            os.remove(_output_path(work, stem))
        # No extension: DOS runs STEM.COM or STEM.EXE, whichever was built.
        lines.append(f"{stem} < I{stem[1:]}.TXT > O{stem[1:]}.TXT")
    with open(os.path.join(work, "RUNALL.BAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)
    # DOSBox writes its own settings under HOME; keep that in the work folder
    # so parallel runs do not share it.
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    log_path = os.path.join(work, "dosbox.log")
    with open(log_path, "wb") as log:
        proc = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], cwd=work, env=env,
                                stdout=log, stderr=subprocess.STDOUT)
    running = None      # index in RUNS of the newest program started
    since = time.monotonic()
    stopped = None
    while proc.poll() is None:
        time.sleep(POLL)
        now = time.monotonic()
        newest = running
        for k in range(0 if running is None else running + 1, len(runs)):
            if os.path.exists(_output_path(work, runs[k][0])):
                newest = k
        if newest != running:
            running, since = newest, now
        if now - since > case_timeout or now > deadline:
            stopped = running if running is not None else 0
            proc.terminate()
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            break
    with open(log_path, "rb") as log:
        return stopped, log.read().decode("latin-1")


def run_batch(work, runs, timeout, case_timeout=None):
    """Run each (STEM, INPUT_BYTES) as STEM < Innn > Onnn inside WORK, in
    as few DOSBox sessions as possible. A program still running after
    CASE_TIMEOUT seconds (default: TIMEOUT) is stopped, and the programs after
    it run in a fresh session, so one endless loop costs only its own limit.
    TIMEOUT bounds the whole batch.

    Returns (results, stopped, log): results maps each stem to its output
    bytes, or None where the program never started; stopped lists the stems of
    the programs that were stopped, in order."""
    if case_timeout is None:
        case_timeout = timeout
    deadline = time.monotonic() + timeout
    stopped = []
    logs = []
    pending = list(runs)
    while pending:
        index, log = _session(work, pending, case_timeout, deadline)
        logs.append(log)
        if index is None:
            break
        stopped.append(pending[index][0])
        pending = pending[index + 1:]
        if time.monotonic() > deadline:
            break
    results = {}
    for stem, _ in runs:
        out = _output_path(work, stem)
        if os.path.exists(out):
            with open(out, "rb") as f:
                results[stem] = f.read()
        else:
            results[stem] = None
    return results, stopped, "".join(logs)


# How much of DOSBox's log is shown when DOSBox fails.
DOSBOX_LOG_LINES = 20


def tern_run_dosbox(ternc, translator, library, program):
    """tern-run --dosbox PROGRAM, with the tools tern-run found: builds the
    program and runs it in DOSBox with standard input as its input; returns
    tern-run's exit status."""
    def fail(message, status):
        print(f"tern-run: {message}", file=sys.stderr)
        return status

    missing = missing_tools()
    if missing:
        return fail(f"{', '.join(missing)} not installed", 2)
    try:
        timeout = float(os.environ.get("TERN_RUN_TIMEOUT", "60"))
    except ValueError:
        return fail("TERN_RUN_TIMEOUT is not a number of seconds", 2)
    data = sys.stdin.buffer.read()
    work = tempfile.mkdtemp(prefix="tern-run-")
    try:
        try:
            asm = compile_tern(ternc, program, warnings=True)
            asm_path = os.path.join(work, "P001.asm")
            with open(asm_path, "w") as f:
                f.write(asm)
            build_exe(translator, asm_path, library, work, "P001")
        except BuildError as e:
            return fail(str(e), 1)
        results, stopped, log = run_batch(work, [("P001", data)], timeout)
        out = results["P001"]
        if out is not None:
            sys.stdout.buffer.write(out.replace(b"\r\n", b"\n"))
            sys.stdout.buffer.flush()
        if stopped:
            return fail(f"stopped after {timeout:g} s (endless loop, or a divide error?)", 1)
        if out is None:
            # DOSBox itself failed: what it said is the only clue.
            tail = log.rstrip("\n").split("\n")[-DOSBOX_LOG_LINES:] if log.strip() else ["(empty)"]
            return fail("the program wrote no output file; the end of DOSBox's log:\n" + "\n".join(tail), 1)
        return 0
    finally:
        if os.environ.get("TERN_RUN_KEEP") == "1":
            print(f"tern-run: work folder kept: {work}", file=sys.stderr)
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    # tern-run runs this for --dosbox: --tern-run TERNC TRANSLATOR IO_ASM PROGRAM.
    if len(sys.argv) != 6 or sys.argv[1] != "--tern-run":
        print("usage: dosrun.py --tern-run TERNC TRANSLATOR IO_ASM PROGRAM", file=sys.stderr)
        sys.exit(2)
    sys.exit(tern_run_dosbox(*sys.argv[2:]))
