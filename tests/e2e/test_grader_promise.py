#!/usr/bin/env python3
"""What tern-test promises about the programs it runs: guest code cannot end
the grading run, exhaust its time or memory, or score without running; no
report is written over an input; the reports stay valid JSON and XML
whatever bytes the names and the outputs hold.

Usage: test_grader_promise.py TERN_TEST [--machine TERN_MACHINE] [--sanitized]
Exit status: 0 passed, 1 failed, 77 nasm missing.
"""

import csv
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

from checks import check, report

def run(tern_test, *args, cwd, env=None, timeout=120):
    return subprocess.run([tern_test, *args], capture_output=True, cwd=cwd, env=env, timeout=timeout)


def write(folder, name, data):
    path = os.path.join(folder, name)
    with open(path, "wb") as f:
        f.write(data.encode() if isinstance(data, str) else data)
    return path


SUM = "s = 0\nread x\nwhile x {\n  s = s + x\n  read x\n}\nwrite s\n"
PRINTER = "x = 7\nwhile 1 {\n  write x\n}\n"
# Drivers run with the runtime alone (cpu 8086 unless they say otherwise).
AAM0 = "        aam 0\n        mov ax, 4C00h\n        int 21h\n"
IDIV = ("        mov dx, 8000h\n        xor ax, ax\n        mov bx, -1\n        idiv bx\n"
        "        mov ax, 4C00h\n        int 21h\n")
IDIV32 = ("        cpu 386\n        mov edx, 80000000h\n        xor eax, eax\n        mov ebx, -1\n"
          "        idiv ebx\n        mov ax, 4C00h\n        int 21h\n")
# One instruction of 2^32 - 1 stores.
REP = "        cpu 386\n        mov ecx, -1\n        xor edi, edi\n        a32 rep stosb\n        int 20h\n"
# Writes 0xFF and stops.
FF = ("        mov dx, byte_ff\n        mov cx, 1\n        mov bx, 1\n        mov ah, 40h\n        int 21h\n"
      "        mov ax, 4C00h\n        int 21h\nbyte_ff: db 0FFh\n")


def host_faults(tern_test, work):
    """aam 0 and the idiv overflows end their cases, not the class run: every
    report is written and no work folder is left behind."""
    for name, text in (("aam0.nasm", AAM0), ("idiv.nasm", IDIV), ("idiv32.nasm", IDIV32), ("rep.nasm", REP)):
        write(work, name, text)
    write(work, "sum.tern", SUM)
    write(work, "g.cases",
          "=== aam nasm=aam0.nasm\n--- out\n\n=== idiv nasm=idiv.nasm\n--- out\n\n"
          "=== idiv32 nasm=idiv32.nasm\n--- out\n\n=== rep nasm=rep.nasm steps=10\n--- out\n\n"
          "=== sum\n--- in\n1 2 0\n--- out\n3\n")
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, TMPDIR=tmp)
    start = time.monotonic()
    r = run(tern_test, "--json", "h.json", "--junit", "h.xml", "--csv", "h.csv", "g.cases", "sum.tern",
            cwd=work, env=env)
    took = time.monotonic() - start
    out = r.stdout.decode()
    check(r.returncode == 1, "host faults: a failed class run, not a signal", f"{r.returncode}\n{out}")
    check(took < 20, "host faults: the rep of 2^32 stores does not run for a minute", f"{took:.1f} s")
    data = json.load(open(os.path.join(work, "h.json")))
    results = {got["case"]: got for got in data["programs"][0]["results"]}
    for case in ("aam", "idiv", "idiv32"):
        check(results[case]["reason"].startswith("divide error at "), f"host faults: {case} is a divide error",
              json.dumps(results[case]))
        check(results[case]["stop"] == "divide", f"host faults: {case}'s verdict", json.dumps(results[case]))
    check(results["rep"]["reason"].startswith("unexpected interrupt 0Dh"), "host faults: the long rep",
          json.dumps(results["rep"]))
    check(results["sum"]["result"] == "PASS", "host faults: the cases after them run", json.dumps(results["sum"]))
    ET.parse(os.path.join(work, "h.xml"))
    check(os.listdir(tmp) == [], "host faults: no work folder left behind", str(os.listdir(tmp)))


def limits(tern_test, work, sanitized):
    """The output and time limits, each a verdict of its own with the output
    before it kept; the build limits as a clear "did not compile"; from the
    cases file and from the command line."""
    write(work, "printer.tern", PRINTER)
    write(work, "spin.tern", "while 1 {\n  x = 1\n}\n")
    write(work, "sum.tern", SUM)
    # 65,535 repetitions a step.
    write(work, "lods.nasm", "again:  mov cx, 0FFFFh\n        rep lodsb\n        jmp again\n")
    write(work, "l.cases",
          "=== printer file=printer.tern output=100\n--- out\n7\n"
          "=== spin file=spin.tern seconds=1 steps=1000000000000\n--- out\n\n"
          "=== default-output file=printer.tern steps=1000000000000\n--- out\n7\n"
          "=== lods nasm=lods.nasm seconds=1 steps=1000000000000\n--- out\n\n")
    start = time.monotonic()
    r = run(tern_test, "--json", "l.json", "l.cases", cwd=work)
    took = time.monotonic() - start
    out = r.stdout.decode()
    check(r.returncode == 1, "limits: status", f"{r.returncode}\n{out}")
    check("ERROR printer: output limit: the program wrote more than 100 bytes" in out, "limits: output", out)
    check("ERROR spin: time limit: the program ran for more than 1 s" in out, "limits: time", out)
    check("ERROR lods: time limit: the program ran for more than 1 s" in out,
          "limits: time, with steps of 65,535 repetitions", out)
    check("ERROR default-output: output limit: the program wrote more than 1048576 bytes" in out,
          "limits: the default output limit", out)
    check(took < 30, "limits: the time limit holds the run's time", f"{took:.1f} s")
    data = json.load(open(os.path.join(work, "l.json")))
    results = {got["case"]: got for got in data["programs"][0]["results"]}
    printer = results["printer"]
    check(printer["stop"] == "output" and printer["output"].startswith("7\r\n7\r\n") and
          printer["output_bytes"] == 100, "limits: the output before the limit is kept", json.dumps(printer))
    check(results["spin"]["stop"] == "time", "limits: the time verdict", json.dumps(results["spin"]))
    big = results["default-output"]
    check(big["output_bytes"] == 1048576 and len(big["output"]) <= 1024,
          "limits: the reports keep only the start of a large output",
          f"{big['output_bytes']} {len(big['output'])}")
    # Alone, the steps of 65,535 repetitions end at the time limit too.
    write(work, "lods.cases", "=== lods nasm=lods.nasm seconds=1 steps=1000000000000\n--- out\n\n")
    start = time.monotonic()
    r = run(tern_test, "lods.cases", cwd=work)
    took = time.monotonic() - start
    check(b"ERROR lods: time limit" in r.stdout and took < 5, "limits: a second for the repetitions",
          f"{took:.1f} s: {r.stdout.decode()}")
    # The command line takes the place of the file's settings.
    r = run(tern_test, "--output", "10", "--seconds", "2", "l.cases", cwd=work)
    out = r.stdout.decode()
    check("ERROR printer: output limit: the program wrote more than 10 bytes" in out, "limits: --output", out)
    check("ERROR spin: time limit: the program ran for more than 2 s" in out, "limits: --seconds", out)
    r = run(tern_test, "--seconds", "0", "l.cases", cwd=work)
    check(r.returncode == 2 and b"seconds must be a whole number" in r.stderr, "limits: --seconds 0 refused",
          r.stderr.decode())
    r = run(tern_test, "sum.tern", "l.cases", cwd=work)
    write(work, "bad.cases", "=== a output=lots\n--- out\n1\n")
    r = run(tern_test, "sum.tern", "bad.cases", cwd=work)
    check(r.returncode == 2 and b"bad.cases:1: output must be a whole number of bytes" in r.stderr,
          "limits: a malformed limit in the file", r.stderr.decode())

    # ternc past its time: a stand-in that sleeps.
    slow = write(work, "slow-ternc", "#!/bin/sh\nexec sleep 30\n")
    os.chmod(slow, 0o755)
    write(work, "one.cases", "build-seconds=1\n=== a\n--- out\n3\n")
    start = time.monotonic()
    r = run(tern_test, "sum.tern", "one.cases", cwd=work, env=dict(os.environ, TERNC=slow))
    took = time.monotonic() - start
    out = r.stdout.decode()
    check(r.returncode == 3 and "sum.tern: did not compile:\n  ternc took longer than its time limit of 1 s"
          in out, "build limits: the time", f"{r.returncode}\n{out}")
    check(took < 10, "build limits: ternc is killed at its time", f"{took:.1f} s")
    # ternc past its memory: a sanitized ternc reserves terabytes, so there
    # is no address-space limit for it.
    if not sanitized:
        write(work, "big.tern", "x = 1\n" * 2000000)
        r = run(tern_test, "--build-memory", "16", "big.tern", "one.cases", cwd=work)
        out = r.stdout.decode()
        check(r.returncode == 3 and "big.tern: did not compile:\n  ternc " in out and "16 MB" in out,
              "build limits: the memory", f"{r.returncode}\n{out}")


def no_points_without_running(tern_test, work):
    """A program that did not build scores nothing, also on the cases that
    bring a program of their own."""
    write(work, "sum.tern", SUM)
    write(work, "broken.tern", "read x\nwrite x +\ny 5\n")
    write(work, "given.tern", "write 5\n")
    write(work, "p.cases", "=== own\n--- in\n2 3 0\n--- out\n5\n=== given file=given.tern points=5\n--- out\n5\n")
    r = run(tern_test, "--csv", "p.csv", "--json", "p.json", "--junit", "p.xml", "p.cases", "sum.tern",
            "broken.tern", cwd=work)
    out = r.stdout.decode()
    check(r.returncode == 3, "no points: status", out)
    lines = [line for line in out.splitlines() if line.startswith("broken.tern ")]
    check(len(lines) == 1 and "0 of 2 passed, 0 of 6 points (did not compile)" in lines[0] and "PASS" not in lines[0],
          "no points: the table", out)
    rows = {row["program"]: row for row in csv.DictReader(open(os.path.join(work, "p.csv"), newline=""))}
    check(rows["broken.tern"]["points"] == "0" and rows["broken.tern"]["given"] == "ERROR" and
          rows["sum.tern"]["points"] == "6", "no points: CSV", json.dumps(rows))
    data = json.load(open(os.path.join(work, "p.json")))
    broken = data["programs"][1]
    check(broken["points"] == 0 and all(got["result"] == "ERROR" and got["stop"] == "not built"
                                        for got in broken["results"]), "no points: JSON", json.dumps(broken))
    suite = ET.parse(os.path.join(work, "p.xml")).getroot().findall("testsuite")[1]
    check(suite.get("errors") == "2", "no points: JUnit", ET.tostring(suite).decode())


def nothing_overwritten(tern_test, work):
    """A report over an input is refused with status 2, the input left as it
    was; reports are written whole."""
    write(work, "g.tern", SUM)
    write(work, "g.cases", "=== a\n--- in\n1 0\n--- out\n1\n")
    os.symlink("g.cases", os.path.join(work, "link.cases"))
    before = {name: open(os.path.join(work, name), "rb").read() for name in ("g.tern", "g.cases")}
    for args in (["--junit", "g.cases", "g.cases", "g.tern"], ["--json", "./g.cases", "g.cases", "g.tern"],
                 ["--csv", "g.tern", "g.tern", "g.cases"], ["--junit", "link.cases", "g.tern", "g.cases"]):
        r = run(tern_test, *args, cwd=work)
        check(r.returncode == 2 and b"a report is not written over an input" in r.stderr,
              f"overwrite: {' '.join(args)} refused", f"{r.returncode} {r.stderr.decode()}")
        for name, data in before.items():
            check(open(os.path.join(work, name), "rb").read() == data, f"overwrite: {name} kept after {args}")
    r = run(tern_test, "--json", "r.json", "g.tern", "g.cases", cwd=work)
    check(r.returncode == 0 and json.load(open(os.path.join(work, "r.json")))["programs"][0]["passed"] == 1,
          "overwrite: a report elsewhere is written", r.stderr.decode())
    check(sorted(n for n in os.listdir(work) if n.startswith("r.json")) == ["r.json"],
          "overwrite: no temporary file left", str(os.listdir(work)))
    # A device is written to as it is, not replaced by a file.
    r = run(tern_test, "--csv", "/dev/stdout", "g.tern", "g.cases", cwd=work)
    check(r.returncode == 0 and b"program,compiled,passed" in r.stdout, "overwrite: a report to /dev/stdout",
          r.stdout.decode() + r.stderr.decode())


def any_bytes(tern_test, work):
    """A Latin-1 file name and a program writing 0xFF: both reports parse."""
    name = b"caf\xe9.tern"
    with open(os.path.join(work.encode(), name), "wb") as f:
        f.write(b"write 1\n")
    write(work, "ff.nasm", FF)
    write(work, "b.cases", "=== one\n--- out\n1\n=== ff nasm=ff.nasm compare=bytes\n--- out\nx\n")
    r = subprocess.run([tern_test.encode(), b"--json", b"b.json", b"--junit", b"b.xml", b"b.cases", name],
                       capture_output=True, cwd=work)
    check(r.returncode == 1, "bytes: status", r.stdout.decode(errors="replace"))
    with open(os.path.join(work, "b.json"), "rb") as f:
        data = json.loads(f.read().decode("utf-8"))
    program = data["programs"][0]
    check(program["program"] == "caf\u00e9.tern", "bytes: the Latin-1 name as \\u00e9", program["program"])
    ff = program["results"][1]
    check(ff["output"] == "\u00ff", "bytes: the 0xFF output as \\u00ff", json.dumps(ff))
    root = ET.parse(os.path.join(work, "b.xml")).getroot()
    check(root.find("testsuite").get("name") == "caf\u00e9.tern", "bytes: the name in XML",
          ET.tostring(root).decode())
    outs = [element.text for element in root.iter("system-out")]
    check("\u00ff" in outs, "bytes: the 0xFF output in XML", str(outs))


def endless_printer(machine, work):
    """tern-machine --steps 0 on a printer that never ends runs in bounded
    memory: what it has written is not kept."""
    write(work, "p.nsm", "org 100h\nagain: mov dx, text\nmov cx, 1000\nmov bx, 1\nmov ah, 40h\nint 21h\n"
                         "jmp again\ntext: times 1000 db 'x'\n")
    subprocess.run(["nasm", "-f", "bin", "-o", os.path.join(work, "p.com"), os.path.join(work, "p.nsm")], check=True)
    child = subprocess.Popen([machine, "--steps", "0", "p.com"], stdout=subprocess.PIPE, cwd=work)
    taken = 0
    while taken < 300_000_000:
        block = child.stdout.read(1 << 20)
        if not block:
            break
        taken += len(block)
    child.stdout.close()
    _, _, usage = os.wait4(child.pid, 0)
    check(taken >= 300_000_000, "printer: tern-machine went on writing", str(taken))
    check(usage.ru_maxrss < 64 * 1024, "printer: tern-machine's memory stays small",
          f"{usage.ru_maxrss} KiB after {taken} bytes")


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tern_test = os.path.abspath(sys.argv[1])
    sanitized = "--sanitized" in sys.argv[2:]
    machine = os.path.abspath(sys.argv[sys.argv.index("--machine") + 1]) if "--machine" in sys.argv else None
    if shutil.which("nasm") is None:
        print("SKIPPED: nasm not installed")
        sys.exit(77)
    for test in (host_faults, limits, no_points_without_running, nothing_overwritten, any_bytes):
        with tempfile.TemporaryDirectory() as work:
            test(tern_test, work, sanitized) if test is limits else test(tern_test, work)
    if machine:
        with tempfile.TemporaryDirectory() as work:
            endless_printer(machine, work)
    sys.exit(report())


main()
