// The machine's record and the helpers its files share: load.cpp (loading a
// program), memory.cpp (the memory and the DOS calls the core calls back),
// flags.cpp (which flags an instruction leaves undefined), run.cpp (running,
// stepping and breakpoints), state.cpp (reading the state and the lines) and
// history.cpp (stepping back); exports.cpp, the extern "C" surface, needs
// only the public headers. Private to src/machine.
#pragma once

#include <x86emu.h>

#include <cstddef>
#include <cstdint>

#include "common/bytes.h"
#include "debug/debuginfo.h"
#include "machine/machine.h"

// The registers the history follows, in the order of their mask bits.
constexpr int HISTORY_REGISTERS = 16;
struct RegisterFile {
    std::uint32_t value[HISTORY_REGISTERS];  // EAX .. EFLAGS, then CS DS ES SS FS GS
};

// A full state of the machine at one instruction count: registers, the pages
// written since the start (the others are as loaded), output and input.
struct Checkpoint {
    std::uint64_t count;
    RegisterFile registers;
    unsigned undefinedFlags;
    std::size_t outputSize;
    std::size_t inputConsumed;
    std::uint32_t pageCount;
    std::uint32_t* pageNumbers;
    std::uint8_t* pages;  // pageCount pages of MACHINE_PAGE_SIZE bytes
};

constexpr unsigned MACHINE_PAGE_SIZE = 4096;

// A kept write's key: the address, and above it the count of its bytes (1 to 4).
constexpr unsigned WRITE_COUNT_SHIFT = 28;
// The writes of a block already kept, looked up by address (a miss only
// keeps the same bytes twice).
constexpr unsigned BLOCK_WRITE_SLOTS = 64;
constexpr unsigned MACHINE_PAGES = (MACHINE_MEMORY_SIZE + MACHINE_PAGE_SIZE - 1) / MACHINE_PAGE_SIZE;

struct Machine {
    x86emu_t* emu;
    std::uint8_t* memory;   // MACHINE_MEMORY_SIZE bytes
    std::uint8_t* initial;  // the memory as loaded, for checkpoints
    RegisterFile startRegisters;
    // Where instructions may be fetched from: the PSP and the program's image.
    std::uint32_t codeStart, codeEnd;
    // Listing offset 0 as a linear address, of the code and of the data
    // (an .EXE's listing has a section for each), and the stack's top as loaded.
    std::uint32_t listingBase;
    std::uint32_t dataBase;
    std::uint32_t stackTop;
    std::uint32_t loadedEnd;  // past the highest byte the loader wrote besides these
    int isExe;

    const std::uint8_t* input;  // a private copy
    std::size_t inputSize;
    std::size_t inputConsumed;
    Bytes output;
    std::size_t outputLimit;  // 0: none
    int outputDropped;        // dropMachineOutput was called: a run pauses when much output waits
    int paused;               // the run was ended for that, not by hlt
    // Repetitions of string instructions a run may make before it returns
    // (0: no bound), what is left of them in this run, and whether the
    // guard has seen the run's first string instruction.
    std::uint64_t workSlice;
    std::uint64_t workLeft;
    int guardStarted;
    int guardAtFetch;  // this run's guard is at the fetch (no code handler)

    std::uint64_t budget;
    MachineStop stop;
    int exitCode;
    char message[160];

    // Stepping: breakpoints, a run's stop conditions.
    std::uint8_t* breakpoints;  // bitmap over the memory, or null
    int firstOfRun;
    int toStatement;
    int overActive;
    std::uint32_t overAddress;
    std::uint32_t overStack;

    // History.
    int recording;
    unsigned undefinedFlags;
    unsigned pendingDefined, pendingUndefined;  // of the instruction begun at pendingCount
    unsigned heldDefined, heldUndefined;        // those before the last instruction's
    std::uint64_t pendingCount;
    // The state where the block of instructions now running began.
    RegisterFile snapshot;
    std::uint64_t snapshotCount;
    std::size_t snapshotOutput, snapshotInput;
    unsigned snapshotFlags;
    // This block's writes: each the old bytes, then a word of their address
    // and count (WRITE_COUNT_SHIFT); the same bytes are kept once a block.
    Bytes writes;
    std::uint64_t blockSerial;                     // the block's number, below 2^32
    std::uint64_t blockWrites[BLOCK_WRITE_SLOTS];  // serial << 32 | key of the writes kept
    Bytes log;  // the records of the blocks since logStart
    std::uint64_t logStart;
    std::size_t historyCap;
    int historyLimited;
    std::uint8_t* written;  // one byte a page: written since the start
    Checkpoint* checkpoints;
    std::size_t checkpointCount;
    char historyMessage[200];

    DebugInfo* debug;  // from loadMachineLines, or null
};

// The registers now, and setting them all.
void readRegisters(const Machine* machine, RegisterFile* registers);
void writeRegisters(Machine* machine, const RegisterFile* registers);
std::uint64_t currentCount(const Machine* machine);
void setCount(Machine* machine, std::uint64_t count);

// A byte written by the machine itself (the DOS calls), kept in the history.
void storeByte(Machine* machine, std::uint32_t address, std::uint8_t value);

// Stops the machine with a message; the first stop stands (memory.cpp).
[[gnu::format(printf, 3, 4)]] void setStop(Machine* machine, MachineStop stop, const char* format, ...);
// The divide-error stop of the instruction at CS:IP, named by its source
// line when known (memory.cpp).
void stopForDivide(Machine* machine, unsigned cs, unsigned ip);

// Before the core runs the instruction at CS:IP (guard.cpp): GUARD_STOP
// when it stopped the machine, as the core would run the instruction
// unchecked into a host fault; GUARD_PAUSE when the run is to return, still
// running, before it (its work is done); GUARD_RUN otherwise.
enum GuardResult : int { GUARD_RUN = 0, GUARD_STOP = 1, GUARD_PAUSE = 2 };
int guardInstruction(Machine* machine);

constexpr bool isInstructionPrefix(unsigned byte) {
    return byte == 0x26 || byte == 0x2E || byte == 0x36 || byte == 0x3E || byte == 0x64 || byte == 0x65 ||
           byte == 0x66 || byte == 0x67 || byte == 0xF0 || byte == 0xF2 || byte == 0xF3;
}

// The first bytes the guard looks further at: the prefixes, aam, and the
// group of idiv. Every other instruction needs no check.
struct GuardTable {
    bool entries[256];
};
inline constexpr GuardTable guardFirstBytes = [] {
    GuardTable table{};
    for (unsigned byte = 0; byte < 256; ++byte)
        table.entries[byte] = isInstructionPrefix(byte) || byte == 0xD4 || byte == 0xF6 || byte == 0xF7;
    return table;
}();

// The guard of a run with no code handler, from the fetch of a byte in
// guardFirstBytes (memory.cpp): at an instruction's first byte, the guard,
// and when it stops or pauses the run, the core stopped and the byte it is
// to take instead (it then runs nothing); BYTE otherwise.
std::uint8_t guardFetch(Machine* machine, std::uint8_t byte);

// History (history.cpp).
void startHistory(Machine* machine);
// Before each instruction while recording: the one before it is done (its
// flags, and the end of a block of them).
void finishStep(Machine* machine);
// At the end of a run: the last instruction is done and its block ends.
void finishRecord(Machine* machine);
void freeHistory(Machine* machine);
// Runs COUNT instructions with no breakpoints or stop conditions (re-running
// from a checkpoint); run.cpp.
void runPlain(Machine* machine, std::uint64_t count);

// " (line L)" in BUFFER when the instruction's source line is known, else "".
const char* lineNote(const Machine* machine, unsigned segment, unsigned offset, char* buffer, std::size_t size);
// Sets the core's memory and interrupt handlers to the machine's (memory.cpp).
void connectMachine(Machine* machine);

// Which flags the instruction at CS:IP defines and which it leaves undefined
// (flags.cpp).
struct FlagEffect {
    unsigned defined, undefined;
};
FlagEffect flagEffect(const Machine* machine);

// A byte of the code, 0 outside the memory.
inline std::uint8_t codeByte(const Machine* machine, std::uint32_t address) {
    return address < MACHINE_MEMORY_SIZE ? machine->memory[address] : 0;
}

inline std::uint32_t linearAddress(unsigned segment, unsigned offset) {
    return (segment & 0xFFFFu) * 16u + (offset & 0xFFFFu);
}
