"""Every end-to-end case (tests/e2e/*.cases) built for the machine: the .EXE
(a .COM for the hand-written drivers),
nasm's listing, ternc's assembly and line map, and the input as DOS gets it.
Shared by the machine's differential and stepping tests, and by the node test
of its WebAssembly build (through build_cases.py)."""

import glob
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
E2E = os.path.join(REPO, "tests", "e2e")
sys.path.insert(0, E2E)
# The DOS helper is tern-run's, in tools/; no bytecode cache left there.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(REPO, "tools"))
import dosrun  # noqa: E402
import run_e2e  # noqa: E402


def case_files():
    """The case files of the end-to-end tests (not their fixtures)."""
    return sorted(glob.glob(os.path.join(E2E, "*.cases")))


def build_all(ternc, translator, work, files=None):
    """Builds every case into WORK as Pnnn.EXE (drivers: Pnnn.COM) with Pnnn.LST (and, for
    programs in Tern, Pnnn.asm, Pnnn.map and Pnnn.tern). Returns (built,
    failures): built is a list of dicts with name, stem, input (bytes),
    expected (bytes, CR LF) and the paths; failures lists build errors."""
    library = os.path.join(REPO, "runtime", "io.asm")
    built, failures = [], []
    cases = []
    for path in files or case_files():
        cases += run_e2e.parse_cases(path)
    for k, case in enumerate(cases, 1):
        stem = f"P{k:03d}"
        entry = {"name": case["name"], "stem": stem, "input": run_e2e.dos_input(case["in"]),
                 "expected": "".join(line + "\r\n" for line in case["out"]).encode("ascii"),
                 "com": os.path.join(work, stem + (".COM" if case["nasm"] else ".EXE")),
                 "listing": os.path.join(work, stem + ".LST"),
                 "asm": None, "map": None, "source": None}
        try:
            if case["nasm"]:
                dosrun.build_driver_com(translator, os.path.join(REPO, case["nasm"]), library, work, stem,
                                        listing=True)
            else:
                if case["file"]:
                    source = os.path.join(REPO, case["file"])
                else:
                    source = os.path.join(work, stem + ".tern")
                    with open(source, "w") as f:
                        f.write("\n".join(case["program"]) + "\n")
                asm_path = os.path.join(work, stem + ".asm")
                map_path = os.path.join(work, stem + ".map")
                asm = dosrun.compile_tern(ternc, source, map_path)
                with open(asm_path, "w") as f:
                    f.write(asm)
                dosrun.build_exe(translator, asm_path, library, work, stem, listing=True)
                entry.update(asm=asm_path, map=map_path, source=source)
        except dosrun.BuildError as e:
            failures.append(f"{case['name']}: {e}")
            continue
        built.append(entry)
    return built, failures


def machine_command(machine, entry, *options):
    """The tern-machine command line that runs ENTRY with its lines."""
    command = [machine, *options]
    if entry["asm"]:
        command += ["--lines", entry["listing"], entry["asm"], entry["map"]]
    return command + [entry["com"]]
