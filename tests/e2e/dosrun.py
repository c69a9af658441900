"""Build ternc programs into DOS .COM files and run a batch of them in one
headless DOSBox session. Shared by the end-to-end tests and tools/tern-run."""

import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import masm2nasm  # noqa: E402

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


def missing_tools():
    """Names of the programs needed to run under DOS that are not installed."""
    return [tool for tool in ("dosbox", "nasm") if shutil.which(tool) is None]


class BuildError(Exception):
    pass


def build_com(asm_text, library_text, work, stem, asm_name="program"):
    """Translate and assemble one program into WORK/STEM.COM."""
    try:
        source = masm2nasm.link(asm_text, library_text, asm_name, "runtime/io.asm")
    except masm2nasm.TranslateError as e:
        raise BuildError(f"translation failed: {e}")
    _assemble(source, work, stem)


def _assemble(source, work, stem):
    nasm_path = os.path.join(work, stem + ".NSM")
    with open(nasm_path, "w") as f:
        f.write(source)
    r = subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(work, stem + ".COM"), nasm_path],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise BuildError(f"nasm failed:\n{r.stdout}{r.stderr}")


def build_driver_com(driver_text, library_text, work, stem):
    """Assemble a hand-written NASM driver (entry point first) with the
    runtime's code and data into WORK/STEM.COM."""
    try:
        code, data, _ = masm2nasm.translate_library(library_text, "runtime/io.asm")
    except masm2nasm.TranslateError as e:
        raise BuildError(f"translation failed: {e}")
    source = "\n".join(["cpu 8086", "bits 16", "org 0x100", driver_text] + code + data) + "\n"
    _assemble(source, work, stem)


def compile_tern(ternc, source_path):
    """Run ternc; return the assembly text or raise BuildError."""
    try:
        r = subprocess.run([ternc, source_path], capture_output=True, text=True)
    except OSError as e:
        raise BuildError(f"cannot run ternc: {e}")
    if r.returncode != 0:
        raise BuildError(f"ternc failed ({r.returncode}):\n{r.stderr}")
    return r.stdout


def run_batch(work, runs, timeout):
    """Run each (STEM, INPUT_BYTES) as STEM.COM < Innn > Onnn in one DOSBox
    session inside WORK. Return ({stem: output bytes or None}, timed_out, log)."""
    lines = ["@echo off"]
    for stem, data in runs:
        with open(os.path.join(work, f"I{stem[1:]}.TXT"), "wb") as f:
            f.write(data)
        out = os.path.join(work, f"O{stem[1:]}.TXT")
        if os.path.exists(out):
            os.remove(out)
        lines.append(f"{stem}.COM < I{stem[1:]}.TXT > O{stem[1:]}.TXT")
    with open(os.path.join(work, "RUNALL.BAT"), "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("ascii"))
    conf = os.path.join(work, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(DOSBOX_CONF)
    # DOSBox writes its own settings under HOME; keep that in the work folder
    # so parallel runs do not share it.
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=work)
    timed_out = False
    try:
        r = subprocess.run(["dosbox", "-conf", conf, "-noconsole"], cwd=work, env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        log = r.stdout.decode("latin-1")
    except subprocess.TimeoutExpired as e:
        timed_out = True
        log = (e.stdout or b"").decode("latin-1")
    results = {}
    for stem, _ in runs:
        out = os.path.join(work, f"O{stem[1:]}.TXT")
        if os.path.exists(out):
            with open(out, "rb") as f:
                results[stem] = f.read()
        else:
            results[stem] = None
    return results, timed_out, log
