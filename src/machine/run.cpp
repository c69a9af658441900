// Running: up to a count, the budget, a breakpoint, the end of a call or the
// next statement, with the check the core makes before each instruction.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "machine/record.h"

static Machine* machineOf(x86emu_t* emu) {
    return static_cast<Machine*>(emu->_private);
}

static int testBit(const std::uint8_t* bits, std::uint32_t address) {
    return bits != nullptr && address < MACHINE_MEMORY_SIZE && (bits[address >> 3] >> (address & 7)) & 1;
}

// Called by the core before each instruction while the history is kept and
// there are no stop conditions (the guard is at the fetch): the step before
// is done, and this one's flags are pending.
static int recordInstruction(x86emu_t* emu) {
    Machine* machine = machineOf(emu);
    finishStep(machine);
    // Kept for a guard at the fetch that stops before the instruction.
    machine->heldDefined = machine->pendingDefined;
    machine->heldUndefined = machine->pendingUndefined;
    FlagEffect effect = flagEffect(machine);
    machine->pendingDefined = effect.defined;
    machine->pendingUndefined = effect.undefined;
    return 0;
}

// Called by the core before each instruction of a run with a stop
// condition: the guard against host faults, the history while it is kept,
// and the conditions. A nonzero result ends the run before it.
static int checkInstruction(x86emu_t* emu) {
    Machine* machine = machineOf(emu);
    if (machine->recording)
        finishStep(machine);
    switch (guardInstruction(machine)) {
    case GUARD_STOP:
        // The stop takes the instruction's step, as the core's own divide
        // error does (a record of its own, after the last one's).
        setCount(machine, currentCount(machine) + 1);
        return 1;
    case GUARD_PAUSE:
        return 1;
    default:
        break;
    }
    if (machine->recording) {
        FlagEffect effect = flagEffect(machine);
        machine->pendingDefined = effect.defined;
        machine->pendingUndefined = effect.undefined;
    }
    if (machine->firstOfRun) {
        machine->firstOfRun = 0;
        return 0;
    }
    std::uint32_t here = emu->x86.R_CS_BASE + (emu->x86.R_EIP & 0xFFFF);
    if (testBit(machine->breakpoints, here))
        return 1;
    if (machine->toStatement && debugStatementStart(machine->debug, here))
        return 1;
    if (machine->overActive && here == machine->overAddress &&
        emu->x86.R_SS_BASE + (emu->x86.R_ESP & 0xFFFF) >= machine->overStack)
        return 1;
    return 0;
}

static MachineStop runUpTo(Machine* machine, std::uint64_t count, int conditions) {
    if (machine->stop != MACHINE_RUNNING || count == 0)
        return machine->stop;
    x86emu_t* emu = machine->emu;
    std::uint64_t now = currentCount(machine);
    if (machine->budget != 0 && now >= machine->budget) {
        setStop(machine, MACHINE_BUDGET, "stopped after %" PRIu64 " instructions: the program did not end",
                machine->budget);
        return machine->stop;
    }
    std::uint64_t limit = UINT64_MAX - now < count ? UINT64_MAX : now + count;
    if (machine->budget != 0 && limit > machine->budget)
        limit = machine->budget;
    // A limit of 0 would mean none; LIMIT is past NOW here, so at least 1.
    emu->max_instr = limit;
    machine->firstOfRun = 1;
    machine->guardStarted = 0;
    machine->workLeft = machine->workSlice;
    int stopConditions = conditions && (machine->breakpoints != nullptr || machine->toStatement || machine->overActive);
    if (!conditions) {
        machine->toStatement = 0;
        machine->overActive = 0;
    }
    std::uint8_t* breakpoints = machine->breakpoints;
    if (!conditions)
        machine->breakpoints = nullptr;
    // The guard looks from the memory callback at the first bytes that need
    // it, and with no history kept the core calls no code handler at all.
    // A stop condition is checked before the guard (a breakpoint on an
    // instruction the guard stops is reached first), so it keeps the guard
    // in the handler.
    machine->guardAtFetch = !stopConditions;
    x86emu_set_code_handler(emu, stopConditions      ? checkInstruction
                                 : machine->recording ? recordInstruction
                                                      : nullptr);
    x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
    machine->guardAtFetch = 0;
    machine->breakpoints = breakpoints;
    if (machine->recording)
        finishRecord(machine);
    if (machine->paused)
        machine->paused = 0;
    else if (machine->stop == MACHINE_RUNNING && (emu->x86.mode & _MODE_HALTED)) {
        unsigned cs = emu->x86.saved_cs, ip = emu->x86.saved_eip & 0xFFFF;
        char note[32];
        setStop(machine, MACHINE_HALTED, "the program halted (hlt) at %04X:%04X%s", cs, ip,
                lineNote(machine, cs, ip, note, sizeof note));
    }
    if (machine->stop == MACHINE_RUNNING && machine->budget != 0 && currentCount(machine) >= machine->budget)
        setStop(machine, MACHINE_BUDGET, "stopped after %" PRIu64 " instructions: the program did not end",
                machine->budget);
    return machine->stop;
}

void runPlain(Machine* machine, std::uint64_t count) {
    std::uint64_t budget = machine->budget;
    machine->budget = 0;
    runUpTo(machine, count, 0);
    machine->budget = budget;
}

MachineStop runMachine(Machine* machine, std::uint64_t count) {
    return runUpTo(machine, count, 1);
}

// The length of a ModRM operand with 16-bit addressing, from its byte.
static unsigned modrmLength(unsigned modrm) {
    unsigned mod = modrm >> 6, rm = modrm & 7;
    if (mod == 3)
        return 1;
    if (mod == 1)
        return 2;
    if (mod == 2 || rm == 6)
        return 3;
    return 1;
}

MachineStop runMachineOver(Machine* machine) {
    return runMachineOverFor(machine, UINT64_MAX);
}

MachineStop runMachineOverFor(Machine* machine, std::uint64_t count) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    unsigned ip = x86.R_EIP & 0xFFFF;
    std::uint32_t at = x86.R_CS_BASE + ip;
    unsigned op = codeByte(machine, at);
    unsigned length = 0;
    if (op == 0xE8)
        length = 3;
    else if (op == 0x9A)
        length = 5;
    else if (op == 0xFF && (((codeByte(machine, at + 1) >> 3) & 7) == 2 || ((codeByte(machine, at + 1) >> 3) & 7) == 3))
        length = 1 + modrmLength(codeByte(machine, at + 1));
    if (length == 0)
        return runMachine(machine, 1);
    machine->overActive = 1;
    machine->overAddress = x86.R_CS_BASE + ((ip + length) & 0xFFFF);
    machine->overStack = x86.R_SS_BASE + (x86.R_ESP & 0xFFFF);
    MachineStop stop = runMachine(machine, count);
    machine->overActive = 0;
    return stop;
}

MachineStop runMachineToStatement(Machine* machine, std::uint64_t count) {
    machine->toStatement = machine->debug != nullptr && debugHasStatements(machine->debug);
    MachineStop stop = runMachine(machine, count);
    machine->toStatement = 0;
    return stop;
}

void setMachineBreakpoint(Machine* machine, std::uint32_t address, int on) {
    if (address >= MACHINE_MEMORY_SIZE)
        return;
    if (machine->breakpoints == nullptr) {
        if (!on)
            return;
        machine->breakpoints = static_cast<std::uint8_t*>(
            allocateZeroed(MACHINE_MEMORY_SIZE / 8 + 1, "the machine's breakpoints"));
    }
    std::uint8_t bit = static_cast<std::uint8_t>(1u << (address & 7));
    if (on)
        machine->breakpoints[address >> 3] |= bit;
    else
        machine->breakpoints[address >> 3] &= static_cast<std::uint8_t>(~bit);
}

void clearMachineBreakpoints(Machine* machine) {
    std::free(machine->breakpoints);
    machine->breakpoints = nullptr;
}