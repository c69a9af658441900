// The instructions the core would run on the host unchecked: aam with 0,
// and idiv of the one dividend whose quotient overflows the host's own
// division (DX:AX = 8000h:0000h, EDX:EAX = 8000000000000000h; AX = 8000h
// for the byte form, which overflows for every divisor too). Natively the
// host would end with SIGFPE, in WebAssembly with a trap; here they become
// the machine's divide-error stop before the core runs them. The other
// divisions (by zero, or a quotient too large) the core turns into
// interrupt 0 itself.
//
// One more instruction the core would run as a single step for as long as
// it likes: a repeated string instruction with 32-bit addressing counts
// ECX, up to 2^32 - 1 times (a minute). Its offsets pass FFFFh within 65,536
// steps, where a processor in real mode faults (general protection,
// interrupt 0Dh); here it stops as that interrupt before it runs.

#include "machine/record.h"

namespace {

// ins, outs, movs, cmps, stos, lods, scas.
constexpr bool isString(unsigned byte) {
    return (byte >= 0x6C && byte <= 0x6F) || (byte >= 0xA4 && byte <= 0xA7) || (byte >= 0xAA && byte <= 0xAF);
}

// The longest instruction a processor runs.
constexpr unsigned MAX_INSTRUCTION_BYTES = 15;

bool inImage(const Machine* machine, std::uint32_t address) {
    return address >= machine->codeStart && address < machine->codeEnd;
}

// The general-protection fault of real mode, as the machine names an
// interrupt it does not provide.
int stopForProtection(Machine* machine, unsigned cs, unsigned ip) {
    setStop(machine, MACHINE_INTERRUPT, "unexpected interrupt 0Dh at %04X:%04X", cs, ip);
    return GUARD_STOP;
}

}  // namespace

int guardInstruction(Machine* machine) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    unsigned ip = x86.R_EIP & 0xFFFF;
    // Where the core fetches the instruction: a 32-bit return or jump can
    // leave EIP past FFFFh, and the core does not wrap it.
    std::uint32_t start = x86.R_CS_BASE + x86.R_EIP;
    // Most instructions: one look at the first byte. A first byte outside
    // the image is left to the fetch, which stops the machine.
    if (start >= MACHINE_MEMORY_SIZE || !guardFirstBytes.entries[machine->memory[start]] || !inImage(machine, start))
        return GUARD_RUN;
    unsigned cs = x86.R_CS;
    bool wide = false;
    bool repeated = false;
    bool wideAddress = false;
    unsigned length = 0;
    unsigned op = 0;
    // Prefixes that fill the 15 bytes an instruction may take, or an
    // instruction that runs past offset FFFFh, are a general-protection
    // fault on a processor; the core would take the prefixes on past its
    // own buffers (and read past the segment): stopped as that fault.
    auto pastSegment = [&](unsigned count) { return std::uint64_t{x86.R_EIP} + count > 0xFFFF; };
    for (;;) {
        if (length >= MAX_INSTRUCTION_BYTES || pastSegment(length))
            return stopForProtection(machine, cs, ip);
        std::uint32_t at = start + length;
        if (!inImage(machine, at))
            return GUARD_RUN;
        op = machine->memory[at];
        ++length;
        if (!isInstructionPrefix(op))
            break;
        wide |= op == 0x66;
        wideAddress |= op == 0x67;
        repeated |= op == 0xF2 || op == 0xF3;
    }
    std::uint32_t next = start + length;
    if ((op == 0xD4 || op == 0xF6 || op == 0xF7) && pastSegment(length))
        return stopForProtection(machine, cs, ip);
    if (op == 0xD4) {
        // The core would read a byte past the image as 0: stop before it does.
        if (!inImage(machine, next)) {
            setStop(machine, MACHINE_OUTSIDE, "instruction outside the program at %04X:%04X", cs, ip);
            return GUARD_STOP;
        }
        if (machine->memory[next] != 0)
            return GUARD_RUN;
    } else if (op == 0xF6 || op == 0xF7) {
        // A ModRM byte past the image reads as 0 (test), which cannot fault.
        if (!inImage(machine, next) || ((machine->memory[next] >> 3) & 7) != 7)
            return GUARD_RUN;
        bool overflows = op == 0xF6 ? (x86.R_EAX & 0xFFFF) == 0x8000
                         : wide     ? x86.R_EDX == 0x80000000u && x86.R_EAX == 0
                                    : (x86.R_EDX & 0xFFFF) == 0x8000 && (x86.R_EAX & 0xFFFF) == 0;
        if (!overflows)
            return GUARD_RUN;
    } else if (isString(op)) {
        if (!repeated)
            return GUARD_RUN;
        if (wideAddress && x86.R_ECX > 0x10000)
            return stopForProtection(machine, cs, ip);
        // The repetitions count against the run's work; past it the run
        // returns before the instruction (never before the run's first
        // such instruction, so a run always goes on).
        std::uint64_t count = wideAddress ? x86.R_ECX : x86.R_ECX & 0xFFFF;
        if (machine->workSlice == 0)
            return GUARD_RUN;
        bool firstOfRun = !machine->guardStarted;
        machine->guardStarted = 1;
        if (count > machine->workLeft && !firstOfRun)
            return GUARD_PAUSE;
        machine->workLeft -= count < machine->workLeft ? count : machine->workLeft;
        return GUARD_RUN;
    } else {
        return GUARD_RUN;
    }
    stopForDivide(machine, cs, ip);
    return GUARD_STOP;
}

std::uint8_t guardFetch(Machine* machine, std::uint8_t byte) {
    x86emu_t* emu = machine->emu;
    if (!machine->guardAtFetch || emu->x86.instr_len != 0)
        return byte;
    switch (guardInstruction(machine)) {
    case GUARD_STOP:
        // The stop takes the instruction's step, as the core's own divide
        // error does.
        setCount(machine, currentCount(machine) + 1);
        break;
    case GUARD_PAUSE:
        machine->paused = 1;
        break;
    default:
        return byte;
    }
    // The instruction is not begun: its flags are not pending.
    if (machine->recording) {
        machine->pendingDefined = machine->heldDefined;
        machine->pendingUndefined = machine->heldUndefined;
    }
    // Stopped during the fetch of an instruction's first byte, the core
    // puts IP back and returns without running it. A byte that is not a
    // prefix keeps it from fetching further.
    x86emu_stop(emu);
    return 0x90;
}
