#!/usr/bin/env python3
"""Runs a small-model DOS .EXE on the Unicorn emulator (python3-unicorn), as
the comparison for the DOS machine's speed in bench/machine.py:

    python3 bench/unicorn_dos.py PROGRAM.EXE < input

Loads the program as tern-machine does (PSP at segment 0100h, the image at
0110h, relocated), serves int 21h 3Fh (read), 40h (write) and 4Ch (exit), and
prints one line: the wall and the CPU seconds inside the emulator, then the
output as a Python bytes literal."""

import struct
import sys
import time

from unicorn import UC_ARCH_X86, UC_HOOK_INTR, UC_MODE_16, Uc
from unicorn.x86_const import (UC_X86_REG_AH, UC_X86_REG_AX, UC_X86_REG_BX, UC_X86_REG_CX, UC_X86_REG_DS,
                               UC_X86_REG_DX, UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SP, UC_X86_REG_SS)

PSP, LOAD = 0x100, 0x110
MEMORY = 0x110000


def main():
    data = open(sys.argv[1], "rb").read()
    given = sys.stdin.buffer.read()

    def word(at):
        return struct.unpack_from("<H", data, at)[0]

    size = word(4) * 512 - ((512 - (word(2) & 511)) if word(2) else 0)
    image = data[word(8) * 16:size]
    memory = bytearray(MEMORY)
    memory[LOAD * 16:LOAD * 16 + len(image)] = image
    for k in range(word(6)):
        offset, segment = word(word(24) + 4 * k), word(word(24) + 4 * k + 2)
        at = (LOAD + segment) * 16 + offset
        struct.pack_into("<H", memory, at, (struct.unpack_from("<H", memory, at)[0] + LOAD) & 0xFFFF)
    uc = Uc(UC_ARCH_X86, UC_MODE_16)
    uc.mem_map(0, MEMORY)
    uc.mem_write(0, bytes(memory))
    out = bytearray()
    consumed = [0]

    def interrupt(uc, number, _):
        if number != 0x21:
            uc.emu_stop()
            return
        ah = uc.reg_read(UC_X86_REG_AH)
        at = uc.reg_read(UC_X86_REG_DS) * 16 + uc.reg_read(UC_X86_REG_DX)
        count = uc.reg_read(UC_X86_REG_CX)
        if ah == 0x4C:
            uc.emu_stop()
        elif ah == 0x40:
            out.extend(uc.mem_read(at, count))
            uc.reg_write(UC_X86_REG_AX, count)
        elif ah == 0x3F and uc.reg_read(UC_X86_REG_BX) == 0:
            chunk = given[consumed[0]:consumed[0] + count]
            consumed[0] += len(chunk)
            uc.mem_write(at, chunk)
            uc.reg_write(UC_X86_REG_AX, len(chunk))
        else:
            uc.emu_stop()

    uc.hook_add(UC_HOOK_INTR, interrupt)
    cs, ip = (LOAD + word(22)) & 0xFFFF, word(20)
    uc.reg_write(UC_X86_REG_CS, cs)
    uc.reg_write(UC_X86_REG_SS, (LOAD + word(14)) & 0xFFFF)
    uc.reg_write(UC_X86_REG_SP, word(16))
    uc.reg_write(UC_X86_REG_DS, PSP)
    uc.reg_write(UC_X86_REG_ES, PSP)
    started, cpu = time.perf_counter(), time.process_time()
    uc.emu_start(cs * 16 + ip, MEMORY - 1)
    print(time.perf_counter() - started, time.process_time() - cpu, bytes(out))


if __name__ == "__main__":
    main()
