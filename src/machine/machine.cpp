// The machine: loading a program, the memory and interrupt handlers that
// libx86emu calls, the DOS calls, running with a budget and the stops.

#include <array>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "machine/record.h"

// Runs a 16-bit DOS program inside the x86emu core: the image is loaded into one flat memory
// block, callbacks serve the core, and plain functions plus a C interface give access to the
// result. Control enters at createMachine and later at runUpTo, which lets the core run; the core
// then calls accessMemory, handleInterrupt and a check before each instruction. The callbacks find
// their Machine through the core's _private pointer and answer through stop, paused and the output
// buffer. Once stop has left MACHINE_RUNNING, a further run returns at once. While recording is
// set, memory writes save the old bytes first.
void reserveBytes(Bytes* bytes, std::size_t more, const char* what) {
    if (bytes->capacity - bytes->size >= more)
        return;
    // The capacity starts at 256 and doubles until the free part is large enough, so many small
    // appends cost few reallocations. With 200 of 256 bytes used and 300 more wanted, 56 free
    // bytes are too few; 512 leaves 312 and is taken.
    std::size_t wanted = bytes->capacity < 256 ? 256 : bytes->capacity;
    while (wanted - bytes->size < more)
        wanted *= 2;
    // realloc may move the block, so a pointer into data taken before this call must not be used
    // after it.
    auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes->data, wanted));
    if (grown == nullptr)
        fatalError("cannot allocate %zu bytes for %s", wanted, what);
    bytes->data = grown;
    bytes->capacity = wanted;
}

void appendBytes(Bytes* bytes, const void* data, std::size_t size, const char* what) {
    reserveBytes(bytes, size, what);
    // With a size of 0 both pointers may be null, and memcpy must not get a null pointer even for
    // zero bytes.
    if (size > 0)
        std::memcpy(bytes->data + bytes->size, data, size);
    bytes->size += size;
}

// The buffer is left empty rather than dangling, so it can be appended to again or freed a second
// time.
void freeBytes(Bytes* bytes) {
    std::free(bytes->data);
    *bytes = Bytes{};
}

// Failure ends in fatalError, so callers use the result unchecked. They also rely on the zeros:
// fields of the Machine that createMachine does not set start as zero or null, and memory the
// loader does not fill reads as zero.
static void* allocateZeroed(std::size_t size, const char* what) {
    void* block = std::calloc(1, size);
    if (block == nullptr)
        fatalError("cannot allocate %zu bytes for %s", size, what);
    return block;
}

static Machine* machineOf(x86emu_t* emu) {
    return static_cast<Machine*>(emu->_private);
}

// The core's time stamp counter serves as the instruction count. It runs on from one run to the
// next, so the budget and the core's limit are absolute values of it, not lengths of a run.
std::uint64_t currentCount(const Machine* machine) {
    return machine->emu->x86.R_TSC;
}

void setCount(Machine* machine, std::uint64_t count) {
    machine->emu->x86.R_TSC = count;
}

// The segment registers in the history's order after the eight general ones,
// the instruction pointer and the flags.
static constexpr int segmentIndex[6] = {R_CS_INDEX, R_DS_INDEX, R_ES_INDEX,
                                        R_SS_INDEX, R_FS_INDEX, R_GS_INDEX};

// The slot numbers are a contract shared with writeRegisters and the loaders: 0 to 7 are EAX, EBX,
// ECX, EDX, ESI, EDI, EBP, ESP, 8 is EIP, 9 the flags, and 10 to 15 are CS, DS, ES, SS, FS, GS. A
// change of the order has to be made in all of them.
void readRegisters(const Machine* machine, RegisterFile* registers) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    registers->value[0] = x86.R_EAX;
    registers->value[1] = x86.R_EBX;
    registers->value[2] = x86.R_ECX;
    registers->value[3] = x86.R_EDX;
    registers->value[4] = x86.R_ESI;
    registers->value[5] = x86.R_EDI;
    registers->value[6] = x86.R_EBP;
    registers->value[7] = x86.R_ESP;
    registers->value[8] = x86.R_EIP;
    registers->value[9] = x86.R_EFLG;
    for (int k = 0; k < 6; ++k)
        registers->value[10 + k] = x86.seg[segmentIndex[k]].sel;
}

void writeRegisters(Machine* machine, const RegisterFile* registers) {
    x86emu_t* emu = machine->emu;
    x86emu_regs_t& x86 = emu->x86;
    x86.R_EAX = registers->value[0];
    x86.R_EBX = registers->value[1];
    x86.R_ECX = registers->value[2];
    x86.R_EDX = registers->value[3];
    x86.R_ESI = registers->value[4];
    x86.R_EDI = registers->value[5];
    x86.R_EBP = registers->value[6];
    x86.R_ESP = registers->value[7];
    x86.R_EIP = registers->value[8];
    x86.R_EFLG = registers->value[9];
    // The core keeps each segment's base beside its selector; only this
    // call sets both.
    for (int k = 0; k < 6; ++k)
        x86emu_set_seg_register(emu, x86.seg + segmentIndex[k],
                                static_cast<std::uint16_t>(registers->value[10 + k]));
}

// There is one mark for a whole page. A write of up to 4 bytes can touch two pages, so callers
// mark its first and its last byte. The address must be below MACHINE_MEMORY_SIZE, since it is not
// checked here.
static void markWritten(Machine* machine, std::uint32_t address) {
    machine->written[address / MACHINE_PAGE_SIZE] = 1;
}

// Keeps the old values of the COUNT bytes at ADDRESS for the history.
static void keepOldBytes(Machine* machine, std::uint32_t address, unsigned count) {
    // Each byte takes a 5-byte entry: its address in 4 bytes of host order, then the value memory
    // holds now. A 2-byte write at 0x1000 appends 10 bytes, for 0x1000 and 0x1001. The call has to
    // come before the new value is stored. Entries stand in write order, so of two entries for one
    // address the earlier holds the older value.
    Bytes* writes = &machine->writes;
    // reserveBytes makes the same test, but asking here first saves a call on nearly every
    // recorded write.
    if (writes->capacity - writes->size < 5 * count)
        reserveBytes(writes, 5 * count, "the history of memory writes");
    std::uint8_t* at = writes->data + writes->size;
    for (unsigned k = 0; k < count; ++k, at += 5) {
        std::uint32_t byte = address + k;
        std::memcpy(at, &byte, 4);
        at[4] = machine->memory[byte];
    }
    writes->size += 5 * count;
}

static void keepOldByte(Machine* machine, std::uint32_t address) {
    keepOldBytes(machine, address, 1);
}

// Writes memory on behalf of a DOS call, with the same bookkeeping as a recorded write by the
// core. An address past the memory is dropped without an error, so a buffer that runs over the end
// just loses its tail.
void storeByte(Machine* machine, std::uint32_t address, std::uint8_t value) {
    if (address >= MACHINE_MEMORY_SIZE)
        return;
    if (machine->recording)
        keepOldByte(machine, address);
    markWritten(machine, address);
    machine->memory[address] = value;
}

// Stops the machine with a message; the instruction that made the stop is at
// ADDRESS. Faults and stopping interrupts leave IP on that instruction.
void setStop(Machine* machine, MachineStop stop, const char* format, ...) {
    // The first stop wins: a later reason replaces neither the stop nor its message. Callers can
    // therefore report a general cause after a more exact one may have been set.
    if (machine->stop != MACHINE_RUNNING)
        return;
    machine->stop = stop;
    std::va_list arguments;
    va_start(arguments, format);
    // A message longer than the field is cut, and vsnprintf still ends it with a zero byte.
    std::vsnprintf(machine->message, sizeof machine->message, format, arguments);
    va_end(arguments);
}

// " (line L)" when the instruction's source line is known.
static const char* lineNote(Machine* machine, unsigned segment, unsigned offset, char* buffer,
                            std::size_t size) {
    // The caller's own buffer is returned so that the call can stand among the arguments of
    // setStop. A line of 0 or less means that none is known and gives an empty note.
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
    // The low byte of the type is the width and the rest is the kind of access; a width that is
    // neither 16 nor 32 counts as one byte. The result is 0 when the access succeeded and 1 when
    // it failed.
    unsigned width = type & 0xFF;
    unsigned kind = type & ~0xFFu;
    unsigned size = width == X86EMU_MEMIO_16 ? 2 : width == X86EMU_MEMIO_32 ? 4 : 1;
    switch (kind) {
    case X86EMU_MEMIO_X:
        if (address < machine->codeStart || address + size > machine->codeEnd) {
            // The saved CS and IP are those of the instruction's start, so the message names the
            // instruction and not the byte that could not be fetched.
            unsigned cs = emu->x86.saved_cs, ip = emu->x86.saved_eip & 0xFFFF;
            setStop(machine, MACHINE_OUTSIDE, "instruction outside the program at %04X:%04X", cs, ip);
            *value = 0;
            return 1;
        }
        [[fallthrough]];
    case X86EMU_MEMIO_R: {
        // Subtracting from the memory size avoids the overflow that address + size could have near
        // the top of 32 bits. A failed read gives all ones in the width asked for: for 2 bytes,
        // 0xFFFFFFFF >> 16 is 0xFFFF.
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
        for (unsigned k = 0; k < size; ++k) {
            // The old byte has to be kept before the next statement overwrites it. Bytes go out
            // lowest first, as x86 stores them.
            if (machine->recording)
                keepOldByte(machine, address + k);
            machine->memory[address + k] = static_cast<std::uint8_t>(*value >> (8 * k));
        }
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
    // There is no range test here because accessMemory has already checked that the last byte lies
    // inside the memory too.
    keepOldBytes(machine, address, size);
    markWritten(machine, address);
    markWritten(machine, address + size - 1);
    for (unsigned k = 0; k < size; ++k)
        machine->memory[address + k] = static_cast<std::uint8_t>(value >> (8 * k));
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
        // One unsigned comparison tests both ends, since an address below codeStart wraps to a
        // huge number. With a program from 0x1000 up to 0x1200, address 0x0FFF gives 0xFFFFFFFF,
        // which is not below 0x200.
        if (address - machine->codeStart < machine->codeEnd - machine->codeStart) {
            *value = memory[address];
            return 0;
        }
        return accessMemoryEdge(machine, address, value, type);
    }
    switch (type) {
    case X86EMU_MEMIO_X | X86EMU_MEMIO_16:
        // The length is taken one shorter so that the second byte is inside as well. In a program
        // from 0x1000 up to 0x1200, address 0x11FF gives 0x1FF, which is not below 0x1FF, and goes
        // to the edge function. The subtraction cannot wrap, because codeEnd lies at least 0x100
        // above codeStart.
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
    // The 32-bit accesses, the ports and the cases that broke out above end here; the edge
    // function repeats the range test with the exact size.
    return accessMemoryEdge(machine, address, value, type);
}

// DOS handle calls report through the carry flag: clear for success, set for failure with an error
// code in AX.
static void setCarry(x86emu_t* emu, int on) {
    if (on)
        emu->x86.R_FLG |= F_CF;
    else
        emu->x86.R_FLG &= ~static_cast<u32>(F_CF);
}

// Room for SIZE more bytes of output; past the limit, what fits and the
// output-limit stop, with IP left on the call.
static std::size_t outputRoom(Machine* machine, std::size_t size) {
    // A limit of 0 means none. With a limit of 100 and 90 bytes held, a request for 20 sets the
    // stop and returns 10, so the caller still writes the part that fits. Only bytes now in the
    // buffer count, not those dropMachineOutput has removed.
    std::size_t limit = machine->outputLimit;
    if (limit == 0 || limit - machine->output.size >= size)
        return size;
    setStop(machine, MACHINE_OUTPUT, "output limit: the program wrote more than %zu bytes", limit);
    machine->emu->x86.R_EIP = machine->emu->x86.saved_eip;
    // This only asks the core to end the run; the DOS call in progress still finishes with the
    // smaller size.
    x86emu_stop(machine->emu);
    return limit - machine->output.size;
}

// Output waiting to be taken that makes a run pause (still running) when
// its reader drops what it took.
constexpr std::size_t OUTPUT_PAUSE = 64u << 10;

static void writeOutput(Machine* machine, std::uint32_t address, std::size_t size) {
    // The size may shrink here, so the room reserved and the loop below must use the new value.
    size = outputRoom(machine, size);
    reserveBytes(&machine->output, size, "the program's output");
    for (std::size_t k = 0; k < size; ++k) {
        // Source bytes past the memory are written as zeros, so the output still grows by the full
        // size.
        std::uint32_t at = address + static_cast<std::uint32_t>(k);
        machine->output.data[machine->output.size++] = at < MACHINE_MEMORY_SIZE ? machine->memory[at] : 0;
    }
    // A pause is made only for a reader that has dropped output before, and not when the output
    // limit has just stopped the machine. The write is complete by now and IP is not moved back,
    // so the next run goes on after the call.
    if (machine->outputDropped && machine->output.size >= OUTPUT_PAUSE && machine->stop == MACHINE_RUNNING) {
        machine->paused = 1;
        x86emu_stop(machine->emu);
    }
}

// Unlike the stops for faults and unsupported calls, a normal end does not move IP back to the
// instruction.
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
        // Handle 0 reads from the input given to createMachine. With 10 bytes left and CX = 512
        // the call returns 10; at the end of the input it returns 0 with carry clear, which is how
        // DOS reports the end of a file.
        if (x86.R_BX == 0) {
            std::size_t left = machine->inputSize - machine->inputConsumed;
            std::size_t count = x86.R_CX < left ? x86.R_CX : left;
            // storeByte is used rather than a block copy because it keeps the old bytes for the
            // history, marks the pages and drops bytes past the memory. Dropped bytes still count
            // as read.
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
        // Standard output and standard error share one buffer, in the order of the writes.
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
        // No room means that outputRoom has set the stop and put IP back on the call, so nothing
        // else may change.
        if (outputRoom(machine, 1) == 0)
            return;
        reserveBytes(&machine->output, 1, "the program's output");
        machine->output.data[machine->output.size++] = x86.R_DL;
        x86.R_AL = x86.R_DL;
        return;
    case 0x09: {  // write the text at DS:DX up to "$"
        std::uint32_t end = buffer;
        // The search ends at "$", at the end of the memory or after 0x10000 bytes, one full
        // segment, so a text without "$" cannot keep it going. The "$" itself is not written.
        while (end < MACHINE_MEMORY_SIZE && end - buffer < 0x10000 && machine->memory[end] != '$')
            ++end;
        writeOutput(machine, buffer, end - buffer);
        x86.R_AL = '$';
        return;
    }
    case 0x30:  // DOS version: 5.0
        // DOS returns the major version in AL and the minor one in AH, so 0x0005 reads as 5.0.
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

// Only sets the stop and its message; putting IP back and ending the run is left to the caller, as
// handleInterrupt does.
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
    // A divide error carries the restart flag and so passes by the DOS services. Other software
    // interrupts, such as int 10h, fall through as well and end as MACHINE_INTERRUPT.
    if ((type & 0xFF) == INTR_TYPE_SOFT && !(type & INTR_MODE_RESTART)) {
        if (number == 0x21) {
            callDos(machine);
            // A nonzero result tells the core that the interrupt is dealt with, so it does not go
            // through a vector table in the emulated memory.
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
    // This applies to the three stops above; the DOS services have returned already and set IP
    // themselves where they need to.
    emu->x86.R_EIP = emu->x86.saved_eip;
    x86emu_stop(emu);
    return 1;
}

// --- Loading ---------------------------------------------------------------

static unsigned word(const std::uint8_t* bytes, std::size_t at) {
    // Reads the low byte first whatever the host's byte order is. Nothing is checked, so at + 1
    // has to be a valid index.
    return bytes[at] | (bytes[at + 1] << 8);
}

// Bits above 16 are cut off, so a sum passed in wraps as in a 16-bit register: 0xF000 + 0x2000 is
// stored as 0x1000.
static void putWord(std::uint8_t* memory, std::uint32_t at, unsigned value) {
    memory[at] = static_cast<std::uint8_t>(value);
    memory[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

// The program segment prefix DOS builds before a program: int 20h at its
// start, the end of the program's memory, an empty command tail.
static void buildPsp(std::uint8_t* memory, unsigned psp, unsigned memoryEnd) {
    std::uint32_t at = psp * 16u;
    memory[at] = 0xCD;
    memory[at + 1] = 0x20;
    // Programs read this word to learn how much memory they have. It is a segment number, not a
    // byte address.
    putWord(memory, at + 2, memoryEnd);
    memory[at + 0x50] = 0xCD;  // int 21h; retf: the far-call entry to DOS
    memory[at + 0x51] = 0x21;
    memory[at + 0x52] = 0xCB;
    memory[at + 0x80] = 0;
    memory[at + 0x81] = 0x0D;
}

// Where the program's memory ends: conventional memory stops at A000h.
constexpr unsigned MEMORY_END_SEGMENT = 0xA000;

static int loadCom(Machine* machine, const std::uint8_t* program, std::size_t size, RegisterFile* start,
                   const char** error) {
    // The image, the PSP and at least a small stack share one segment.
    if (size > 0xFF00 - 0x100) {
        *error = "the program is too large for a .COM file";
        return 0;
    }
    unsigned psp = MACHINE_PSP_SEGMENT;
    std::uint32_t base = psp * 16u;
    // The image goes right behind the 256-byte PSP, to offset 100h, where the code of a .COM
    // program expects to run.
    std::memcpy(machine->memory + base + 0x100, program, size);
    // DOS pushes a zero word, so a "ret" from the program reaches int 20h.
    putWord(machine->memory, base + 0xFFFE, 0);
    // The program's range begins at the PSP and not at the image, because a "ret" through the zero
    // word runs the int 20h at offset 0; the fetch check would stop it otherwise.
    machine->codeStart = base;
    machine->codeEnd = base + 0x100 + static_cast<std::uint32_t>(size);
    machine->listingBase = base + 0x100;
    machine->dataBase = machine->listingBase;
    // The largest image accepted, 0xFE00 bytes, ends at offset 0xFF00, which leaves 254 bytes of
    // stack below this address.
    machine->stackTop = base + 0xFFFE;
    start->value[7] = 0xFFFE;  // SP
    start->value[8] = 0x100;   // IP
    // CS, DS, ES and SS are all equal in a .COM program. The loop also covers FS and GS, so the
    // two zeros have to come after it.
    for (int k = 10; k < 16; ++k)
        start->value[k] = psp;
    start->value[15] = 0;  // GS
    start->value[14] = 0;  // FS
    return 1;
}

static int loadExe(Machine* machine, const std::uint8_t* program, std::size_t size, RegisterFile* start,
                   const char** error) {
    // The header fields read below end at byte 25, so this test makes all of those reads valid.
    if (size < 28) {
        *error = "the .EXE header is cut short";
        return 0;
    }
    unsigned lastPage = word(program, 2), pages = word(program, 4), relocations = word(program, 6);
    unsigned headerParagraphs = word(program, 8), minimumExtra = word(program, 10);
    unsigned ss = word(program, 14), sp = word(program, 16), ip = word(program, 20), cs = word(program, 22);
    unsigned relocationTable = word(program, 24);
    std::size_t headerSize = headerParagraphs * 16u;
    std::size_t fileSize = pages * 512u;
    // The page count includes the last, partly filled page. With 3 pages and 100 bytes in the last
    // one, 1536 - (512 - 100) gives 1124, which is 2 * 512 + 100. A value of 0 means that the last
    // page is full.
    if (lastPage != 0)
        fileSize -= 512u - (lastPage & 511u);
    // Bytes behind the size in the header are not loaded, and a file shorter than its header says
    // is taken as far as it goes.
    if (fileSize > size)
        fileSize = size;
    // Without the first test the image size below could wrap below zero. The second one makes sure
    // that each 4-byte relocation entry read in the loop lies inside the file.
    if (headerSize > fileSize || relocationTable + relocations * 4u > size) {
        *error = "the .EXE header does not fit the file";
        return 0;
    }
    std::size_t imageSize = fileSize - headerSize;
    unsigned psp = MACHINE_PSP_SEGMENT;
    // The image starts 0x10 paragraphs, or 256 bytes, above the PSP. The segments in the header
    // are relative to this one.
    unsigned load = psp + 0x10;
    std::uint32_t base = load * 16u;
    std::uint32_t imageEnd = base + static_cast<std::uint32_t>(imageSize);
    // The extra memory is counted in paragraphs of 16 bytes and comes on top of the image; both
    // have to end at or below A0000h.
    if (imageEnd + minimumExtra * 16u > MEMORY_END_SEGMENT * 16u) {
        *error = "the program does not fit in memory";
        return 0;
    }
    std::memcpy(machine->memory + base, program + headerSize, imageSize);
    for (unsigned k = 0; k < relocations; ++k) {
        // An entry names a word in the image that holds a segment number relative to the image's
        // start; adding the load segment makes it a real one. If the load segment were 0x1010, a
        // stored 0x0020 would become 0x1030.
        unsigned offset = word(program, relocationTable + 4 * k);
        unsigned segment = word(program, relocationTable + 4 * k + 2);
        std::uint32_t at = linearAddress(load + segment, offset);
        // The entries come from the file and can point anywhere. One whose word does not fit in
        // the memory is skipped, and the load goes on.
        if (at + 1 >= MACHINE_MEMORY_SIZE)
            continue;
        putWord(machine->memory, at, word(machine->memory, at) + load);
        // A relocated word can lie past the end of the image. Its end is remembered so that
        // createMachine includes it in the history's copy of the first memory.
        if (at + 2 > machine->loadedEnd)
            machine->loadedEnd = at + 2;
    }
    machine->codeStart = psp * 16u;
    machine->codeEnd = imageEnd;
    machine->listingBase = linearAddress(load + cs, 0);
    // The small model: the stack segment is the data segment (DGROUP).
    machine->dataBase = linearAddress(load + ss, 0);
    machine->stackTop = linearAddress(load + ss, sp);
    start->value[7] = sp;
    start->value[8] = ip;
    start->value[10] = (load + cs) & 0xFFFF;  // CS
    // DOS starts an .EXE with DS and ES at the PSP, so the program's own startup code has to load
    // its data segment.
    start->value[11] = psp;                   // DS
    start->value[12] = psp;                   // ES
    start->value[13] = (load + ss) & 0xFFFF;  // SS
    machine->isExe = 1;
    return 1;
}

// Shared by all machines and set by the last tern_machine_create. It points to string literals, so
// nobody has to free it.
static const char* createError = "";

Machine* createMachine(const std::uint8_t* program, std::size_t programSize, const std::uint8_t* input,
                       std::size_t inputSize, int options, const char** error) {
    // A caller that does not want the message may pass null; the local takes it instead, so the
    // loaders can write through error without a check.
    const char* ignored = nullptr;
    if (error == nullptr)
        error = &ignored;
    if (program == nullptr || programSize == 0) {
        *error = "the program is empty";
        return nullptr;
    }
    auto* machine = static_cast<Machine*>(allocateZeroed(sizeof(Machine), "machine"));
    machine->memory = static_cast<std::uint8_t*>(allocateZeroed(MACHINE_MEMORY_SIZE, "the machine's memory"));
    machine->written = static_cast<std::uint8_t*>(allocateZeroed(MACHINE_PAGES, "the machine's page marks"));
    RegisterFile start{};
    // Both orders of the two letters mark an .EXE. Everything else, even a file of one byte, is
    // loaded as a .COM image.
    int isExe = programSize >= 2 && ((program[0] == 'M' && program[1] == 'Z') ||
                                     (program[0] == 'Z' && program[1] == 'M'));
    int loaded = isExe ? loadExe(machine, program, programSize, &start, error)
                       : loadCom(machine, program, programSize, &start, error);
    // Only these three blocks exist so far. The emulator is created after a successful load, which
    // is why they are freed by hand and not through freeMachine.
    if (!loaded) {
        std::free(machine->memory);
        std::free(machine->written);
        std::free(machine);
        return nullptr;
    }
    buildPsp(machine->memory, MACHINE_PSP_SEGMENT, MEMORY_END_SEGMENT);
    // The registers as DOS leaves them: CX 00FFh, DX the PSP, SI = IP, DI = SP.
    start.value[2] = 0x00FF;
    start.value[3] = MACHINE_PSP_SEGMENT;
    // SI and DI copy slots the loader filled, so this has to follow the load. A .COM program gets
    // SI = 0x100 and DI = 0xFFFE.
    start.value[4] = start.value[8];
    start.value[5] = start.value[7];
    start.value[6] = 0x091C;
    // The interrupt flag is bit 9; bit 1 always reads as one on x86.
    start.value[9] = 0x0202;

    machine->emu = x86emu_new(0, 0);
    if (machine->emu == nullptr)
        fatalError("cannot allocate %zu bytes for the emulator", sizeof(x86emu_t));
    // The back pointer and both handlers have to be in place before the first run, since each
    // callback starts by looking up its Machine through this pointer.
    machine->emu->_private = machine;
    x86emu_set_memio_handler(machine->emu, accessMemory);
    x86emu_set_intr_handler(machine->emu, handleInterrupt);
    writeRegisters(machine, &start);
    machine->startRegisters = start;

    if (inputSize > 0) {
        // The machine keeps its own copy, so the caller may free or change its buffer after this
        // returns. freeMachine frees the copy.
        auto* copy = static_cast<std::uint8_t*>(std::malloc(inputSize));
        if (copy == nullptr)
            fatalError("cannot allocate %zu bytes for the program's input", inputSize);
        std::memcpy(copy, input, inputSize);
        machine->input = copy;
    }
    machine->inputSize = inputSize;
    machine->historyCap = MACHINE_HISTORY_CAP;
    if (options & MACHINE_HISTORY) {
        // Only going back past a checkpoint reads the memory as loaded. The
        // loader wrote below loadedEnd alone; the rest is as zero as fresh pages.
        std::uint32_t written = machine->loadedEnd;
        // These bounds, with loadedEnd, cover the image, the word at the top of a .COM stack, the
        // PSP and the relocated words. Anything else written to memory before this point has to
        // lie below one of them, or the first memory kept for the history will lack it.
        std::uint32_t ends[] = {machine->codeEnd, machine->stackTop + 2, MACHINE_PSP_SEGMENT * 16u + 0x100};
        for (std::uint32_t end : ends)
            written = end > written ? end : written;
        if (written > MACHINE_MEMORY_SIZE)
            written = MACHINE_MEMORY_SIZE;
        machine->initial =
            static_cast<std::uint8_t*>(allocateZeroed(MACHINE_MEMORY_SIZE, "the machine's first memory"));
        std::memcpy(machine->initial, machine->memory, written);
        startHistory(machine);
    }
    return machine;
}

void freeMachine(Machine* machine) {
    if (machine == nullptr)
        return;
    x86emu_done(machine->emu);
    freeHistory(machine);
    freeLines(&machine->lines);
    freeBytes(&machine->output);
    // The field is const for its readers, but createMachine allocated the block, so it is freed
    // here.
    std::free(const_cast<std::uint8_t*>(machine->input));
    std::free(machine->memory);
    // This and the breakpoints stay null unless a history was asked for or a breakpoint was set;
    // free accepts null.
    std::free(machine->initial);
    std::free(machine->written);
    std::free(machine->breakpoints);
    std::free(machine);
}

// The budget is a total since the program's start, not one for each run, and 0 means none. Raising
// it does not revive a machine that has already stopped on it.
void setMachineBudget(Machine* machine, std::uint64_t instructions) {
    machine->budget = instructions;
}

// Takes effect at the next run, when runUpTo copies it to workLeft.
void setMachineWorkSlice(Machine* machine, std::uint64_t repetitions) {
    machine->workSlice = repetitions;
}

void setMachineOutputLimit(Machine* machine, std::size_t bytes) {
    machine->outputLimit = bytes;
}

void dropMachineOutput(Machine* machine) {
    // Output stays whole while the machine records, so a caller cannot count on the buffer being
    // empty afterwards.
    if (machine->recording)
        return;
    machine->output.size = 0;
    // The allocation is kept for reuse. From now on writeOutput pauses the run when enough new
    // output waits.
    machine->outputDropped = 1;
}

// --- Running ---------------------------------------------------------------

// Which flags the instruction at CS:IP defines and which it leaves undefined.
struct FlagEffect {
    // A flag in neither set keeps the value it had before the instruction.
    unsigned defined, undefined;
};
constexpr unsigned ARITHMETIC_FLAGS = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
constexpr FlagEffect ALL_DEFINED{ARITHMETIC_FLAGS, 0};
// The logical operations clear CF and OF, which counts as defining them; only AF is left
// undefined.
constexpr FlagEffect LOGICAL{ARITHMETIC_FLAGS & ~FLAG_AF, FLAG_AF};
constexpr FlagEffect MULTIPLY{FLAG_CF | FLAG_OF, FLAG_SF | FLAG_ZF | FLAG_AF | FLAG_PF};
constexpr FlagEffect NONE{0, 0};

static std::uint8_t codeByte(const Machine* machine, std::uint32_t address) {
    // A zero past the memory lets the decoding read ahead near the end without tests of its own.
    return address < MACHINE_MEMORY_SIZE ? machine->memory[address] : 0;
}

// The operations are numbered as in bits 3 to 5 of the opcodes below 40h and in the reg field
// after 80h to 83h, so both share this. For opcode 0x31, 0x31 >> 3 is 6, xor.
static constexpr FlagEffect aluEffect(unsigned operation) {
    // add or adc sbb and sub xor cmp
    return operation == 1 || operation == 4 || operation == 6 ? LOGICAL : ALL_DEFINED;
}

static constexpr FlagEffect shiftEffect(unsigned operation, unsigned count) {
    // A shift or rotate by 0 changes no flag at all.
    if (count == 0)
        return NONE;
    // OF has a defined result only for a count of 1 and moves to the undefined set otherwise. A
    // shift by 3 defines CF, SF, ZF and PF and leaves AF and OF undefined.
    unsigned overflow = count == 1 ? FLAG_OF : 0;
    if (operation < 4)  // rotates: CF, and OF for a count of 1
        return FlagEffect{FLAG_CF | overflow, FLAG_OF & ~overflow};
    return FlagEffect{FLAG_CF | FLAG_SF | FLAG_ZF | FLAG_PF | overflow, FLAG_AF | (FLAG_OF & ~overflow)};
}

static constexpr bool isPrefix(unsigned op) {
    return op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65 || op == 0x66 ||
           op == 0x67 || op == 0xF0 || op == 0xF2 || op == 0xF3;
}

// The opcodes whose effect depends on the byte after them (a ModRM byte's
// operation, the interrupt number, the second byte of 0Fh) or on CL.
static constexpr bool needsOperands(unsigned op) {
    // This list has to agree with effectOf: an opcode whose case there reads NEXT or CL must be
    // here, or the table would answer with its effect for zero operands.
    return (op >= 0x80 && op <= 0x83) || (op >= 0xD0 && op <= 0xD3) || op == 0xF6 || op == 0xF7 || op == 0xFE ||
           op == 0xFF || op == 0x0F || op == 0xCD;
}

// The effect of opcode OP (after its prefixes); NEXT is the byte after it and
// CL the shift count register.
static constexpr FlagEffect effectOf(unsigned op, unsigned next, unsigned cl) {
    // The middle three bits of a ModRM byte choose the operation within a group. For F7 D8, (0xD8
    // >> 3) & 7 is 3, neg.
    unsigned reg = (next >> 3) & 7;
    if (op == 0x0F)  // of the two-byte opcodes only imul r16, r/m16 changes flags
        return next == 0xAF ? MULTIPLY : NONE;
    if (op < 0x40) {
        // Each arithmetic operation owns eight opcodes, and the first six are its operand forms.
        // The last two are segment pushes and pops, prefixes or the decimal adjustments tested
        // next.
        if ((op & 7) < 6)
            return aluEffect(op >> 3);
        if (op == 0x27 || op == 0x2F)  // daa das
            return FlagEffect{ARITHMETIC_FLAGS & ~FLAG_OF, FLAG_OF};
        if (op == 0x37 || op == 0x3F)  // aaa aas
            return FlagEffect{FLAG_AF | FLAG_CF, FLAG_OF | FLAG_SF | FLAG_ZF | FLAG_PF};
        return NONE;
    }
    // inc and dec leave CF alone, so it belongs to neither set.
    if (op < 0x50)  // inc dec
        return FlagEffect{ARITHMETIC_FLAGS & ~FLAG_CF, 0};
    switch (op) {
    case 0x69:
    case 0x6B:
        return MULTIPLY;
    case 0x80:
    case 0x81:
    case 0x82:
    case 0x83:
        return aluEffect(reg);
    case 0x84:
    case 0x85:
    case 0xA8:
    case 0xA9:
        return LOGICAL;
    case 0x9D:
    case 0x9E:
    case 0xCF:
    case 0xA6:
    case 0xA7:
    case 0xAE:
    case 0xAF:
        return ALL_DEFINED;
    case 0xC0:
    case 0xC1:
        return FlagEffect{FLAG_CF | FLAG_SF | FLAG_ZF | FLAG_PF, FLAG_AF | FLAG_OF};
    case 0xD0:
    case 0xD1:
        return shiftEffect(reg, 1);
    case 0xD2:
    case 0xD3:
        // The count is cut to 5 bits first, so CL = 0x20 counts as 0 and changes no flag.
        return shiftEffect(reg, cl & 0x1F);
    case 0xD4:
    case 0xD5:
        return FlagEffect{FLAG_SF | FLAG_ZF | FLAG_PF, FLAG_OF | FLAG_AF | FLAG_CF};
    case 0xF5:
    case 0xF8:
    case 0xF9:
        return FlagEffect{FLAG_CF, 0};
    case 0xCD:
        // Of the flags, callDos changes only the carry, through setCarry; a DOS service that sets
        // another one needs a change here too.
        return next == 0x21 ? FlagEffect{FLAG_CF, 0} : NONE;
    case 0xF6:
    case 0xF7:
        // Within this group 0 and 1 are test, 2 is not, which changes no flag, 3 is neg, 4 and 5
        // multiply, and 6 and 7 divide, which leaves all six flags undefined.
        if (reg < 2)
            return LOGICAL;
        if (reg == 3)
            return ALL_DEFINED;
        if (reg == 4 || reg == 5)
            return MULTIPLY;
        if (reg >= 6)
            return FlagEffect{0, ARITHMETIC_FLAGS};
        return NONE;
    case 0xFE:
    case 0xFF:
        // Operations 0 and 1 are inc and dec; the others are calls, jumps and a push, which change
        // no flag.
        return reg < 2 ? FlagEffect{ARITHMETIC_FLAGS & ~FLAG_CF, 0} : NONE;
    default:
        return NONE;
    }
}

// The effect of every opcode that needs nothing more, so that the common
// instructions cost one lookup while the history is kept.
struct OpcodeEffect {
    FlagEffect effect;
    bool more;  // a prefix, or needsOperands
};
static constexpr auto OPCODE_EFFECTS = [] {
    std::array<OpcodeEffect, 256> table{};
    for (unsigned op = 0; op < 256; ++op) {
        bool more = isPrefix(op) || needsOperands(op);
        // For an opcode with "more" set the stored effect is only a placeholder, and flagEffect
        // does not use it.
        table[op] = OpcodeEffect{more ? NONE : effectOf(op, 0, 0), more};
    }
    return table;
}();

// The flags the instruction at CS:IP defines and those it leaves undefined.
static FlagEffect flagEffect(const Machine* machine) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    // IP is cut to 16 bits before the base is added, because code in real mode wraps within its
    // segment.
    std::uint32_t at = x86.R_CS_BASE + (x86.R_EIP & 0xFFFF);
    unsigned op = codeByte(machine, at);
    if (!OPCODE_EFFECTS[op].more)
        return OPCODE_EFFECTS[op].effect;
    // The address moves along with the opcode, so at + 1 below is the byte after the opcode with
    // or without prefixes.
    for (int prefixes = 0; prefixes < 4 && isPrefix(op); ++prefixes)
        op = codeByte(machine, ++at);
    return effectOf(op, codeByte(machine, at + 1), x86.R_CL);
}

static int testBit(const std::uint8_t* bits, std::uint32_t address) {
    // The map has one bit for each address: 0x1235 is bit 5 of byte 0x246. A null map counts as
    // empty, so callers need not test for it.
    return bits != nullptr && address < MACHINE_MEMORY_SIZE && (bits[address >> 3] >> (address & 7)) & 1;
}

// Called by the core before each instruction: the guard against host
// faults, and while the machine records or a run has a stop condition,
// those. A nonzero result ends the run before it.
static int checkInstruction(x86emu_t* emu) {
    Machine* machine = machineOf(emu);
    // The core calls only before an instruction, so the step of the previous one is finished here.
    // The last step of a run has no such call and is left to finishRecord in runUpTo.
    if (machine->recording)
        finishStep(machine);
    switch (guardInstruction(machine)) {
    case GUARD_STOP:
        // The stop takes the instruction's step, as the core's own divide
        // error does (a record of its own, after the last one's).
        setCount(machine, currentCount(machine) + 1);
        return 1;
    // A pause ends the run before the instruction without counting it, so the next run starts with
    // the same one.
    case GUARD_PAUSE:
        return 1;
    default:
        break;
    }
    if (machine->recording) {
        // This has to be worked out before the instruction runs, since afterwards IP, CL or even
        // the code bytes may have changed.
        FlagEffect effect = flagEffect(machine);
        machine->pendingDefined = effect.defined;
        machine->pendingUndefined = effect.undefined;
    }
    // The first instruction of a run is exempt from the conditions below; a run that starts on a
    // breakpoint would otherwise stop again without moving. The guard above still applies to it.
    if (machine->firstOfRun) {
        machine->firstOfRun = 0;
        return 0;
    }
    std::uint32_t here = emu->x86.R_CS_BASE + (emu->x86.R_EIP & 0xFFFF);
    if (testBit(machine->breakpoints, here))
        return 1;
    if (machine->toStatement && testBit(machine->lines.statementStarts, here))
        return 1;
    // The return address alone is not enough: a recursive call can reach it with a deeper stack,
    // that is a lower SP. The step over is done only when the stack is back at or above its level
    // before the call.
    if (machine->overActive && here == machine->overAddress &&
        emu->x86.R_SS_BASE + (emu->x86.R_ESP & 0xFFFF) >= machine->overStack)
        return 1;
    return 0;
}

// The light handler for runs that neither record nor have conditions. It has to count a guard stop
// just as checkInstruction does, or the same program would stop at different counts with and
// without recording.
static int guardOnly(x86emu_t* emu) {
    Machine* machine = machineOf(emu);
    int guard = guardInstruction(machine);
    if (guard == GUARD_STOP)
        setCount(machine, currentCount(machine) + 1);
    return guard != GUARD_RUN;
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
    // The core compares its counter with an absolute limit, so the sum is held at UINT64_MAX where
    // it would wrap. At count 500, a run of 100 with a budget of 550 first gets 600 and is then
    // cut to 550.
    std::uint64_t limit = UINT64_MAX - now < count ? UINT64_MAX : now + count;
    if (machine->budget != 0 && limit > machine->budget)
        limit = machine->budget;
    // A limit of 0 would mean none; LIMIT is past NOW here, so at least 1.
    emu->max_instr = limit;
    machine->firstOfRun = 1;
    machine->guardStarted = 0;
    // The work slice is granted anew for each run.
    machine->workLeft = machine->workSlice;
    // Recording needs the full handler even in a run without conditions.
    int checking = machine->recording || (conditions && (machine->breakpoints != nullptr || machine->toStatement ||
                                                         machine->overActive));
    if (!conditions) {
        machine->toStatement = 0;
        machine->overActive = 0;
    }
    // A recording run without conditions still goes through checkInstruction, so the map is hidden
    // from it by a null pointer. This local is then the only reference to the map, so no return
    // may come before it is put back.
    std::uint8_t* breakpoints = machine->breakpoints;
    if (!conditions)
        machine->breakpoints = nullptr;
    x86emu_set_code_handler(emu, checking ? checkInstruction : guardOnly);
    x86emu_run(emu, X86EMU_RUN_MAX_INSTR);
    machine->breakpoints = breakpoints;
    if (machine->recording)
        finishRecord(machine);
    // x86emu_stop ends the core through the same halted mode as hlt, so a pause has to be tested
    // first or it would be reported as a halt. The stop remains MACHINE_RUNNING, and the caller
    // can simply run again.
    if (machine->paused)
        machine->paused = 0;
    else if (machine->stop == MACHINE_RUNNING && (emu->x86.mode & _MODE_HALTED)) {
        unsigned cs = emu->x86.saved_cs, ip = emu->x86.saved_eip & 0xFFFF;
        char note[32];
        setStop(machine, MACHINE_HALTED, "the program halted (hlt) at %04X:%04X%s", cs, ip,
                lineNote(machine, cs, ip, note, sizeof note));
    }
    // A run that used up its limit leaves the machine running; it becomes a stop only if that
    // limit was the budget. A program that ends on its last allowed instruction keeps its own
    // stop.
    if (machine->stop == MACHINE_RUNNING && machine->budget != 0 && currentCount(machine) >= machine->budget)
        setStop(machine, MACHINE_BUDGET, "stopped after %" PRIu64 " instructions: the program did not end",
                machine->budget);
    return machine->stop;
}

void runPlain(Machine* machine, std::uint64_t count) {
    std::uint64_t budget = machine->budget;
    // With the budget out of the way only COUNT, the guard, a pause or the program itself can end
    // this run, and no budget stop is set. It is put back before returning.
    machine->budget = 0;
    runUpTo(machine, count, 0);
    machine->budget = budget;
}

MachineStop runMachine(Machine* machine, std::uint64_t count) {
    return runUpTo(machine, count, 1);
}

// The length of a ModRM operand with 16-bit addressing, from its byte.
static unsigned modrmLength(unsigned modrm) {
    // The length includes the ModRM byte. With mod 0, rm 6 means a plain 16-bit address instead of
    // a register, so 0x1E gives 3: the byte itself and two of address.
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
    // E8 is the near call with a 2-byte displacement and 9A the far call with a 4-byte pointer. FF
    // is an indirect call for operations 2 and 3; FF 1E with its address is 1 + 3 = 4 bytes long.
    if (op == 0xE8)
        length = 3;
    else if (op == 0x9A)
        length = 5;
    else if (op == 0xFF && (((codeByte(machine, at + 1) >> 3) & 7) == 2 || ((codeByte(machine, at + 1) >> 3) & 7) == 3))
        length = 1 + modrmLength(codeByte(machine, at + 1));
    // For anything but a call, stepping over is the same as a single step.
    if (length == 0)
        return runMachine(machine, 1);
    machine->overActive = 1;
    // The address behind the call, with IP wrapping within the segment. Both targets have to be
    // taken before the run, since the registers change during it.
    machine->overAddress = x86.R_CS_BASE + ((ip + length) & 0xFFFF);
    machine->overStack = x86.R_SS_BASE + (x86.R_ESP & 0xFFFF);
    MachineStop stop = runMachine(machine, count);
    // Cleared even if the run ended early, at a breakpoint or after COUNT instructions, so an
    // unfinished step over does not affect later runs.
    machine->overActive = 0;
    return stop;
}

MachineStop runMachineToStatement(Machine* machine, std::uint64_t count) {
    // Without loaded line information there are no statement starts, and the run is bounded by
    // COUNT alone.
    machine->toStatement = machine->lines.statementStarts != nullptr;
    MachineStop stop = runMachine(machine, count);
    machine->toStatement = 0;
    return stop;
}

void setMachineBreakpoint(Machine* machine, std::uint32_t address, int on) {
    if (address >= MACHINE_MEMORY_SIZE)
        return;
    if (machine->breakpoints == nullptr) {
        // Clearing a breakpoint when none was ever set needs no map. Once allocated, the map keeps
        // runMachine on the full check even with all bits clear, until clearMachineBreakpoints
        // frees it.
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

// --- State -----------------------------------------------------------------

MachineStop machineStop(const Machine* machine) {
    return machine->stop;
}

const char* machineStopMessage(const Machine* machine) {
    return machine->message;
}

int machineExitCode(const Machine* machine) {
    return machine->exitCode;
}

std::uint64_t machineCount(const Machine* machine) {
    return currentCount(machine);
}

unsigned machineRegister(const Machine* machine, MachineRegister reg) {
    const x86emu_regs_t& x86 = machine->emu->x86;
    switch (reg) {
    case REG_AX: return x86.R_AX;
    case REG_BX: return x86.R_BX;
    case REG_CX: return x86.R_CX;
    case REG_DX: return x86.R_DX;
    case REG_SI: return x86.R_SI;
    case REG_DI: return x86.R_DI;
    case REG_BP: return x86.R_BP;
    case REG_SP: return x86.R_SP;
    case REG_IP: return x86.R_IP;
    case REG_FLAGS: return x86.R_FLG & 0xFFFF;
    case REG_CS: return x86.R_CS;
    case REG_DS: return x86.R_DS;
    case REG_ES: return x86.R_ES;
    case REG_SS: return x86.R_SS;
    }
    return 0;
}

unsigned machineUndefinedFlags(const Machine* machine) {
    return machine->undefinedFlags;
}

const std::uint8_t* machineMemory(const Machine* machine) {
    return machine->memory;
}

unsigned machineReadByte(const Machine* machine, unsigned segment, unsigned offset) {
    return machine->memory[linearAddress(segment, offset)];
}

unsigned machineReadWord(const Machine* machine, unsigned segment, unsigned offset) {
    std::uint32_t at = linearAddress(segment, offset);
    // A word whose second byte would lie past the memory reads as all ones, without touching
    // either byte.
    if (MACHINE_MEMORY_SIZE - at < 2)
        return 0xFFFF;
    return machine->memory[at] | (machine->memory[at + 1] << 8);
}

const std::uint8_t* machineOutput(const Machine* machine, std::size_t* size) {
    *size = machine->output.size;
    // The pointer is borrowed: a later write may move the buffer, and freeMachine frees it. It can
    // be null while nothing has been written.
    return machine->output.data;
}

std::size_t machineInputConsumed(const Machine* machine) {
    return machine->inputConsumed;
}

// --- The surface for JavaScript ----------------------------------------------

static std::uint64_t countOf(double value) {
    // The negated form also catches NaN, which fails every comparison and so gives 0.
    if (!(value > 0))
        return 0;
    // Converting a double of 2^64 (about 1.845e19) or more would be undefined, so large values and
    // infinity become the largest count, in effect no limit.
    if (value >= 1.8e19)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

extern "C" {
Machine* tern_machine_create(const std::uint8_t* program, int programSize, const std::uint8_t* input,
                             int inputSize, int options) {
    // Cleared first, so that the message read later belongs to this call.
    createError = "";
    // A negative size from the caller becomes 0 instead of wrapping to a huge unsigned one.
    return createMachine(program, programSize > 0 ? static_cast<std::size_t>(programSize) : 0, input,
                         inputSize > 0 ? static_cast<std::size_t>(inputSize) : 0, options, &createError);
}
const char* tern_machine_create_error(void) {
    return createError;
}
void tern_machine_free(Machine* machine) {
    freeMachine(machine);
}
void tern_machine_set_work_slice(Machine* machine, double repetitions) {
    setMachineWorkSlice(machine, repetitions <= 0 ? 0 : static_cast<std::uint64_t>(repetitions));
}

void tern_machine_set_output_limit(Machine* machine, double bytes) {
    setMachineOutputLimit(machine, bytes <= 0 ? 0 : static_cast<std::size_t>(bytes));
}

void tern_machine_set_budget(Machine* machine, double instructions) {
    setMachineBudget(machine, countOf(instructions));
}
void tern_machine_set_history_cap(Machine* machine, double bytes) {
    setMachineHistoryCap(machine, static_cast<std::size_t>(countOf(bytes)));
}
int tern_machine_load_lines(Machine* machine, const char* listing, int listingSize, const char* assembly,
                            int assemblySize, const char* lineMap, int lineMapSize) {
    return loadMachineLines(machine, listing, listingSize > 0 ? static_cast<std::size_t>(listingSize) : 0,
                            assembly, assemblySize > 0 ? static_cast<std::size_t>(assemblySize) : 0, lineMap,
                            lineMapSize > 0 ? static_cast<std::size_t>(lineMapSize) : 0);
}
int tern_machine_run(Machine* machine, double count) {
    return runMachine(machine, countOf(count));
}
int tern_machine_run_over(Machine* machine) {
    return runMachineOver(machine);
}
int tern_machine_run_over_for(Machine* machine, double count) {
    return runMachineOverFor(machine, countOf(count));
}
int tern_machine_run_to_statement(Machine* machine, double count) {
    return runMachineToStatement(machine, countOf(count));
}
void tern_machine_set_breakpoint(Machine* machine, int address, int on) {
    if (address >= 0)
        setMachineBreakpoint(machine, static_cast<std::uint32_t>(address), on);
}
void tern_machine_clear_breakpoints(Machine* machine) {
    clearMachineBreakpoints(machine);
}
int tern_machine_stop(Machine* machine) {
    return machineStop(machine);
}
const char* tern_machine_stop_message(Machine* machine) {
    return machineStopMessage(machine);
}
int tern_machine_exit_code(Machine* machine) {
    return machineExitCode(machine);
}
double tern_machine_count(Machine* machine) {
    // A double holds the count exactly up to 2^53.
    return static_cast<double>(machineCount(machine));
}
int tern_machine_register(Machine* machine, int reg) {
    // The range is tested before the cast, so REG_AX has to stay the first value of the enum and
    // REG_SS the last.
    if (reg < REG_AX || reg > REG_SS)
        return 0;
    return static_cast<int>(machineRegister(machine, static_cast<MachineRegister>(reg)));
}
int tern_machine_undefined_flags(Machine* machine) {
    return static_cast<int>(machineUndefinedFlags(machine));
}
const std::uint8_t* tern_machine_memory(Machine* machine) {
    // This is the live memory, not a copy, so its contents change as the machine runs.
    return machineMemory(machine);
}
int tern_machine_memory_size(void) {
    return static_cast<int>(MACHINE_MEMORY_SIZE);
}
int tern_machine_read_word(Machine* machine, int segment, int offset) {
    return static_cast<int>(machineReadWord(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset)));
}
const std::uint8_t* tern_machine_output(Machine* machine) {
    std::size_t size = 0;
    // Pointer and size come from separate calls; running the machine or dropping output between
    // them makes the two disagree.
    return machineOutput(machine, &size);
}
int tern_machine_output_size(Machine* machine) {
    std::size_t size = 0;
    machineOutput(machine, &size);
    return static_cast<int>(size);
}
int tern_machine_input_consumed(Machine* machine) {
    return static_cast<int>(machineInputConsumed(machine));
}
int tern_machine_back(Machine* machine) {
    return backMachine(machine);
}
int tern_machine_back_to(Machine* machine, double count) {
    return backMachineTo(machine, countOf(count));
}
int tern_machine_history_limited(Machine* machine) {
    return machineHistoryLimited(machine);
}
const char* tern_machine_history_message(Machine* machine) {
    return machineHistoryMessage(machine);
}
int tern_machine_asm_line(Machine* machine, int segment, int offset) {
    return machineAsmLine(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset));
}
int tern_machine_source_line(Machine* machine, int segment, int offset) {
    return machineSourceLine(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset));
}
const char* tern_machine_instruction_text(Machine* machine, int segment, int offset) {
    return machineInstructionText(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset));
}
int tern_machine_symbol(Machine* machine, const char* name) {
    return static_cast<int>(machineSymbolAddress(machine, name));
}
int tern_machine_line_address(Machine* machine, int line) {
    return static_cast<int>(machineLineAddress(machine, line));
}
int tern_machine_statement_start(Machine* machine, int segment, int offset) {
    return machineStatementStart(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset));
}
}
