// The machine's memory and its DOS: the memory and interrupt handlers that
// libx86emu calls, the bytes the DOS calls write (kept in the history), and
// the DOS calls themselves.
#include <array>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "machine/record.h"

static Machine* machineOf(x86emu_t* emu) {
    return static_cast<Machine*>(emu->_private);
}

static void markWritten(Machine* machine, std::uint32_t address) {
    machine->written[address / MACHINE_PAGE_SIZE] = 1;
}

// Keeps the old values of the COUNT bytes at ADDRESS (1 to 4, inside the
// memory) for the history, unless this block kept those bytes already:
// undoing a block restores its first write of them last.
static void keepOldBytes(Machine* machine, std::uint32_t address, unsigned count) {
    std::uint32_t key = address | count << WRITE_COUNT_SHIFT;
    std::uint64_t tagged = machine->blockSerial << 32 | key;
    std::uint64_t* slot = &machine->blockWrites[(address >> 1) & (BLOCK_WRITE_SLOTS - 1)];
    if (*slot == tagged)
        return;
    *slot = tagged;
    Bytes* writes = &machine->writes;
    if (writes->capacity - writes->size < 8)
        reserveBytes(writes, 8, "the history of memory writes");
    std::uint8_t* at = writes->data + writes->size;
    std::memcpy(at, machine->memory + address, count);
    std::memcpy(at + count, &key, 4);
    writes->size += count + 4;
}

void storeByte(Machine* machine, std::uint32_t address, std::uint8_t value) {
    if (address >= MACHINE_MEMORY_SIZE)
        return;
    if (machine->recording)
        keepOldBytes(machine, address, 1);
    markWritten(machine, address);
    machine->memory[address] = value;
}

void setStop(Machine* machine, MachineStop stop, const char* format, ...) {
    if (machine->stop != MACHINE_RUNNING)
        return;
    machine->stop = stop;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(machine->message, sizeof machine->message, format, arguments);
    va_end(arguments);
}

const char* lineNote(const Machine* machine, unsigned segment, unsigned offset, char* buffer, std::size_t size) {
    int line = machineSourceLine(machine, segment, offset);
    if (line > 0)
        std::snprintf(buffer, size, " (line %d)", line);
    else
        buffer[0] = '\0';
    return buffer;
}

// The accesses the fast paths of accessMemory leave: the edges of the
// memory, fetches outside the program, writes while recording, port reads.
[[gnu::noinline]] static unsigned accessMemoryEdge(Machine* machine, u32 address, u32* value, unsigned type) {
    x86emu_t* emu = machine->emu;
    unsigned width = type & 0xFF;
    unsigned kind = type & ~0xFFu;
    unsigned size = width == X86EMU_MEMIO_16 ? 2 : width == X86EMU_MEMIO_32 ? 4 : 1;
    switch (kind) {
    case X86EMU_MEMIO_X:
        if (address < machine->codeStart || address + size > machine->codeEnd) {
            unsigned cs = emu->x86.saved_cs, ip = emu->x86.saved_eip & 0xFFFF;
            setStop(machine, MACHINE_OUTSIDE, "instruction outside the program at %04X:%04X", cs, ip);
            *value = 0;
            return 1;
        }
        [[fallthrough]];
    case X86EMU_MEMIO_R: {
        if (address >= MACHINE_MEMORY_SIZE || MACHINE_MEMORY_SIZE - address < size) {
            *value = 0xFFFFFFFFu >> (32 - 8 * size);
            return 1;
        }
        std::uint32_t read = 0;
        for (unsigned k = 0; k < size; ++k)
            read |= static_cast<std::uint32_t>(machine->memory[address + k]) << (8 * k);
        *value = read;
        return 0;
    }
    case X86EMU_MEMIO_W:
        if (address >= MACHINE_MEMORY_SIZE || MACHINE_MEMORY_SIZE - address < size)
            return 1;
        if (machine->recording)
            keepOldBytes(machine, address, size);
        for (unsigned k = 0; k < size; ++k)
            machine->memory[address + k] = static_cast<std::uint8_t>(*value >> (8 * k));
        markWritten(machine, address);
        markWritten(machine, address + size - 1);
        return 0;
    case X86EMU_MEMIO_I:
        // No devices: every port reads as all ones.
        *value = 0xFFFFFFFFu >> (32 - 8 * size);
        return 0;
    default:
        return 0;
    }
}

// A write of SIZE bytes inside the memory while the history is kept: the old
// bytes are kept first. Out of line, so the plain paths need no registers saved.
[[gnu::noinline]] static unsigned writeRecorded(Machine* machine, u32 address, u32 value, unsigned size) {
    keepOldBytes(machine, address, size);
    markWritten(machine, address);
    markWritten(machine, address + size - 1);
    for (unsigned k = 0; k < size; ++k)
        machine->memory[address + k] = static_cast<std::uint8_t>(value >> (8 * k));
    return 0;
}

// A fetched byte the guard may need to see first. Out of line, so the
// plain fetch needs no registers saved.
[[gnu::noinline]] static unsigned fetchGuarded(Machine* machine, std::uint8_t byte, u32* value) {
    *value = guardFetch(machine, byte);
    return 0;
}

// Memory for the core: one flat block, so every address is valid up to
// FFFF:FFFF; instructions come only from the program. The core calls this
// for every byte it fetches and every operand, so the common cases (a fetch
// inside the program, a read or, with no history kept, a write inside the
// memory) are served here directly; the rest goes to accessMemoryEdge.
static unsigned accessMemory(x86emu_t* emu, u32 address, u32* value, unsigned type) {
    Machine* machine = machineOf(emu);
    std::uint8_t* memory = machine->memory;
    // Most calls fetch one byte of an instruction.
    if (type == (X86EMU_MEMIO_X | X86EMU_MEMIO_8)) {
        if (address - machine->codeStart < machine->codeEnd - machine->codeStart) {
            std::uint8_t byte = memory[address];
            if (guardFirstBytes.entries[byte]) [[unlikely]]
                return fetchGuarded(machine, byte, value);
            *value = byte;
            return 0;
        }
        return accessMemoryEdge(machine, address, value, type);
    }
    switch (type) {
    case X86EMU_MEMIO_X | X86EMU_MEMIO_16:
        if (address - machine->codeStart < machine->codeEnd - machine->codeStart - 1) {
            *value = memory[address] | static_cast<u32>(memory[address + 1]) << 8;
            return 0;
        }
        break;
    case X86EMU_MEMIO_R | X86EMU_MEMIO_8:
        if (address < MACHINE_MEMORY_SIZE) {
            *value = memory[address];
            return 0;
        }
        break;
    case X86EMU_MEMIO_R | X86EMU_MEMIO_16:
        if (address < MACHINE_MEMORY_SIZE - 1) {
            *value = memory[address] | static_cast<u32>(memory[address + 1]) << 8;
            return 0;
        }
        break;
    case X86EMU_MEMIO_W | X86EMU_MEMIO_8:
        if (address < MACHINE_MEMORY_SIZE) {
            if (machine->recording)
                return writeRecorded(machine, address, *value, 1);
            memory[address] = static_cast<std::uint8_t>(*value);
            return 0;
        }
        break;
    case X86EMU_MEMIO_W | X86EMU_MEMIO_16:
        if (address < MACHINE_MEMORY_SIZE - 1) {
            if (machine->recording)
                return writeRecorded(machine, address, *value, 2);
            memory[address] = static_cast<std::uint8_t>(*value);
            memory[address + 1] = static_cast<std::uint8_t>(*value >> 8);
            return 0;
        }
        break;
    default:
        break;
    }
    return accessMemoryEdge(machine, address, value, type);
}

static void setCarry(x86emu_t* emu, int on) {
    if (on)
        emu->x86.R_FLG |= F_CF;
    else
        emu->x86.R_FLG &= ~static_cast<u32>(F_CF);
}

// Room for SIZE more bytes of output; past the limit, what fits and the
// output-limit stop, with IP left on the call.
static std::size_t outputRoom(Machine* machine, std::size_t size) {
    std::size_t limit = machine->outputLimit;
    if (limit == 0 || limit - machine->output.size >= size)
        return size;
    setStop(machine, MACHINE_OUTPUT, "output limit: the program wrote more than %zu bytes", limit);
    machine->emu->x86.R_EIP = machine->emu->x86.saved_eip;
    x86emu_stop(machine->emu);
    return limit - machine->output.size;
}

// Output waiting to be taken that makes a run pause (still running) when
// its reader drops what it took.
constexpr std::size_t OUTPUT_PAUSE = 64u << 10;

static void writeOutput(Machine* machine, std::uint32_t address, std::size_t size) {
    size = outputRoom(machine, size);
    reserveBytes(&machine->output, size, "the program's output");
    for (std::size_t k = 0; k < size; ++k) {
        std::uint32_t at = address + static_cast<std::uint32_t>(k);
        machine->output.data[machine->output.size++] = at < MACHINE_MEMORY_SIZE ? machine->memory[at] : 0;
    }
    if (machine->outputDropped && machine->output.size >= OUTPUT_PAUSE && machine->stop == MACHINE_RUNNING) {
        machine->paused = 1;
        x86emu_stop(machine->emu);
    }
}

static void endProgram(Machine* machine, int status) {
    machine->exitCode = status;
    setStop(machine, MACHINE_EXITED, "the program ended");
    x86emu_stop(machine->emu);
}

// int 21h. The functions the programs and the I/O library call, through
// handles as redirected DOS does it: 3Fh read, 40h write, 4Ch exit, and the
// few old ones a hand-written program may use.
static void callDos(Machine* machine) {
    x86emu_t* emu = machine->emu;
    x86emu_regs_t& x86 = emu->x86;
    std::uint32_t buffer = linearAddress(x86.R_DS, x86.R_DX);
    switch (x86.R_AH) {
    case 0x3F:  // read CX bytes of handle BX to DS:DX; AX = bytes read
        if (x86.R_BX == 0) {
            std::size_t left = machine->inputSize - machine->inputConsumed;
            std::size_t count = x86.R_CX < left ? x86.R_CX : left;
            for (std::size_t k = 0; k < count; ++k)
                storeByte(machine, buffer + static_cast<std::uint32_t>(k),
                          machine->input[machine->inputConsumed + k]);
            machine->inputConsumed += count;
            x86.R_AX = static_cast<u16>(count);
            setCarry(emu, 0);
        } else {
            x86.R_AX = 6;  // invalid handle
            setCarry(emu, 1);
        }
        return;
    case 0x40:  // write CX bytes at DS:DX to handle BX; AX = bytes written
        if (x86.R_BX == 1 || x86.R_BX == 2) {
            writeOutput(machine, buffer, x86.R_CX);
            x86.R_AX = x86.R_CX;
            setCarry(emu, 0);
        } else {
            x86.R_AX = 6;
            setCarry(emu, 1);
        }
        return;
    case 0x02:  // write the character in DL
        if (outputRoom(machine, 1) == 0)
            return;
        reserveBytes(&machine->output, 1, "the program's output");
        machine->output.data[machine->output.size++] = x86.R_DL;
        x86.R_AL = x86.R_DL;
        return;
    case 0x09: {  // write the text at DS:DX up to "$"
        std::uint32_t end = buffer;
        while (end < MACHINE_MEMORY_SIZE && end - buffer < 0x10000 && machine->memory[end] != '$')
            ++end;
        writeOutput(machine, buffer, end - buffer);
        x86.R_AL = '$';
        return;
    }
    case 0x30:  // DOS version: 5.0
        x86.R_AX = 0x0005;
        x86.R_BX = 0;
        x86.R_CX = 0;
        return;
    case 0x4C:
        endProgram(machine, x86.R_AL);
        return;
    case 0x00:
        endProgram(machine, 0);
        return;
    default: {
        unsigned cs = x86.saved_cs, ip = x86.saved_eip & 0xFFFF;
        char note[32];
        setStop(machine, MACHINE_DOS_CALL, "unsupported DOS call (int 21h, AH=%02Xh) at %04X:%04X%s",
                static_cast<unsigned>(x86.R_AH), cs, ip, lineNote(machine, cs, ip, note, sizeof note));
        x86.R_EIP = x86.saved_eip;
        x86emu_stop(emu);
        return;
    }
    }
}

void stopForDivide(Machine* machine, unsigned cs, unsigned ip) {
    int line = machineSourceLine(machine, cs, ip);
    if (line > 0)
        setStop(machine, MACHINE_DIVIDE,
                "divide error at line %d: division by zero, or a quotient that does not fit in a word", line);
    else
        setStop(machine, MACHINE_DIVIDE,
                "divide error at %04X:%04X: division by zero, or a quotient that does not fit in a word", cs, ip);
}

// Every interrupt comes here; the machine has no interrupt table of its own.
// A divide error arrives as interrupt 0 with the restart flag (an "int 0"
// instruction has none), with IP already past the division.
static int handleInterrupt(x86emu_t* emu, u8 number, unsigned type) {
    Machine* machine = machineOf(emu);
    unsigned cs = emu->x86.saved_cs, ip = emu->x86.saved_eip & 0xFFFF;
    char note[32];
    if ((type & 0xFF) == INTR_TYPE_SOFT && !(type & INTR_MODE_RESTART)) {
        if (number == 0x21) {
            callDos(machine);
            return 1;
        }
        if (number == 0x20) {
            endProgram(machine, 0);
            return 1;
        }
    }
    if (number == 0 && (type & INTR_MODE_RESTART)) {
        stopForDivide(machine, cs, ip);
    } else if (number == 6 && (type & 0xFF) == INTR_TYPE_FAULT) {
        setStop(machine, MACHINE_INVALID, "invalid instruction at %04X:%04X%s", cs, ip,
                lineNote(machine, cs, ip, note, sizeof note));
    } else {
        setStop(machine, MACHINE_INTERRUPT, "unexpected interrupt %02Xh at %04X:%04X%s",
                static_cast<unsigned>(number), cs, ip, lineNote(machine, cs, ip, note, sizeof note));
    }
    emu->x86.R_EIP = emu->x86.saved_eip;
    x86emu_stop(emu);
    return 1;
}

void connectMachine(Machine* machine) {
    machine->emu->_private = machine;
    x86emu_set_memio_handler(machine->emu, accessMemory);
    x86emu_set_intr_handler(machine->emu, handleInterrupt);
}
