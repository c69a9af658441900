// A DOS machine of our own for the programs ternc builds: a 16-bit x86 core
// (libx86emu) with 1 MiB of memory, a loader for .COM and MZ .EXE files, the
// few DOS calls the programs and the I/O library make (int 21h: 3Fh read,
// 40h write, 4Ch exit), an instruction budget and clear stops. For stepping
// through a program it keeps a history (deltas of the registers and of the
// bytes written, capped, with checkpoints beyond the cap), so it can go back
// one instruction or to any earlier count, and it maps an address to the
// assembly line and the source line through nasm's listing and ternc's line
// map (src/debug). The terminal (tern-machine) and the page
// (web/src/wasm/machine.js, through the extern "C" functions of exports.cpp)
// are two clients of this one record.
#pragma once

#include <cstddef>
#include <cstdint>

struct Machine;
struct DebugInfo;

// Why the machine is not running on. MACHINE_RUNNING: it can run on (a run
// also ends there when its count is done, or at a breakpoint).
enum MachineStop : int {
    MACHINE_RUNNING = 0,
    MACHINE_EXITED = 1,     // the program ended through DOS (4Ch, 00h, int 20h)
    MACHINE_BUDGET = 2,     // "stopped after N instructions: the program did not end"
    MACHINE_DIVIDE = 3,     // "divide error at line L: division by zero, or a quotient ..."
    MACHINE_INTERRUPT = 4,  // an interrupt the machine does not provide, with its address
    MACHINE_OUTSIDE = 5,    // an instruction fetched from outside the program
    MACHINE_INVALID = 6,    // an instruction the core does not know
    MACHINE_DOS_CALL = 7,   // a DOS function the machine does not provide
    MACHINE_HALTED = 8,     // hlt
    MACHINE_OUTPUT = 9,     // "output limit: ...": the output reached the limit set
};

// Register numbers for machineRegister (16-bit values; FLAGS is the flags word).
enum MachineRegister : int {
    REG_AX = 0, REG_BX = 1, REG_CX = 2, REG_DX = 3,
    REG_SI = 4, REG_DI = 5, REG_BP = 6, REG_SP = 7,
    REG_IP = 8, REG_FLAGS = 9,
    REG_CS = 10, REG_DS = 11, REG_ES = 12, REG_SS = 13,
};

// Flag bits of REG_FLAGS (and of machineUndefinedFlags).
constexpr unsigned FLAG_CF = 0x0001, FLAG_PF = 0x0004, FLAG_AF = 0x0010, FLAG_ZF = 0x0040,
                   FLAG_SF = 0x0080, FLAG_TF = 0x0100, FLAG_IF = 0x0200, FLAG_DF = 0x0400,
                   FLAG_OF = 0x0800;

// Options of createMachine.
// MACHINE_HISTORY: record the history for stepping back, and follow which
// flags the instructions left undefined. Costs speed; plain runs leave it off.
constexpr int MACHINE_HISTORY = 1 << 0;

// Where DOS puts the program's PSP; the program's own segments follow it.
constexpr unsigned MACHINE_PSP_SEGMENT = 0x0100;
// Bytes of memory: 1 MiB and the 64 KiB - 16 above it that FFFF:FFFF reaches
// (addresses do not wrap at 1 MiB).
constexpr unsigned MACHINE_MEMORY_SIZE = 0x10FFF0;
// The default cap of the history deltas, in bytes.
constexpr std::size_t MACHINE_HISTORY_CAP = 64u << 20;

// A machine loaded with PROGRAM (a .COM image, or an MZ .EXE told by its
// signature) and its standard input. Returns null with a message in *error
// (a static text) when the program cannot be loaded. The machine starts at
// the program's first instruction, with the registers as DOS sets them.
Machine* createMachine(const std::uint8_t* program, std::size_t programSize,
                       const std::uint8_t* input, std::size_t inputSize, int options,
                       const char** error);
void freeMachine(Machine* machine);

// The instruction budget (0: none). Reaching it stops the machine.
void setMachineBudget(Machine* machine, std::uint64_t instructions);
// One step of a repeated string instruction can make 65,536 repetitions:
// with a slice, a run also returns (still running) before such a step once
// its run has made about REPETITIONS of them (0, the default: never), so a
// client that looks at the clock between runs looks often enough.
void setMachineWorkSlice(Machine* machine, std::uint64_t repetitions);
// The most bytes of output the program may write (0: no limit). A write
// that would pass it keeps what fits and stops the machine on that call.
void setMachineOutputLimit(Machine* machine, std::size_t bytes);
// Forgets the output read so far (machineOutput), so a long run on a
// terminal keeps none of it in memory; only without history, which needs it.
// After it, a run also returns (still running) once 64 KiB of output waits.
void dropMachineOutput(Machine* machine);
// The cap of the history deltas in bytes (at least 64 KiB).
void setMachineHistoryCap(Machine* machine, std::size_t bytes);

// Reads nasm's -l listing of the program, ternc's assembly text and its line
// map ("OFFSET LINE" lines: from that byte of the assembly text on, the code
// belongs to source line LINE, 0 for none). Any of the three may be empty.
// Returns 1 when the listing was understood, 0 otherwise (the lines are then
// unknown and the source line of a divide error is named by its address).
int loadMachineLines(Machine* machine, const char* listing, std::size_t listingSize,
                     const char* assembly, std::size_t assemblySize,
                     const char* lineMap, std::size_t lineMapSize);

// Runs up to COUNT instructions (0: none); stops earlier at a stop or at a
// breakpoint (not the one the run starts on). Returns the machine's stop.
MachineStop runMachine(Machine* machine, std::uint64_t count);
// One step that runs a call as one step: a call instruction runs until it
// returns (or the machine stops, or a breakpoint); any other instruction is
// one step. runMachineOverFor runs the call for at most COUNT instructions.
MachineStop runMachineOver(Machine* machine);
MachineStop runMachineOverFor(Machine* machine, std::uint64_t count);
// Runs until the next instruction that begins a source statement (by the
// line map), for at most COUNT instructions.
MachineStop runMachineToStatement(Machine* machine, std::uint64_t count);

// A breakpoint at the linear address SEGMENT * 16 + OFFSET (ON 0 removes it).
void setMachineBreakpoint(Machine* machine, std::uint32_t address, int on);
void clearMachineBreakpoints(Machine* machine);

MachineStop machineStop(const Machine* machine);
// The stop's message ("" while running, "the program ended" after an exit),
// e.g. "stopped after 100 instructions: the program did not end".
const char* machineStopMessage(const Machine* machine);
// The status the program passed to DOS (AL of 4Ch), 0 otherwise.
int machineExitCode(const Machine* machine);
// Instructions executed so far.
std::uint64_t machineCount(const Machine* machine);

unsigned machineRegister(const Machine* machine, MachineRegister reg);
// The flags (FLAG_* bits) that the instructions executed have left undefined:
// a flag an instruction leaves undefined stays so until one defines it
// (SF ZF AF PF after mul/imul, AF after and/or/xor/test, all after div/idiv).
// Followed only with MACHINE_HISTORY; 0 otherwise.
unsigned machineUndefinedFlags(const Machine* machine);

// The whole memory (MACHINE_MEMORY_SIZE bytes), for reading.
const std::uint8_t* machineMemory(const Machine* machine);
unsigned machineReadByte(const Machine* machine, unsigned segment, unsigned offset);
// The word at SEGMENT:OFFSET; one that reaches past the memory reads as FFFFh.
unsigned machineReadWord(const Machine* machine, unsigned segment, unsigned offset);

// The bytes the program wrote to standard output so far (CR LF as DOS writes).
const std::uint8_t* machineOutput(const Machine* machine, std::size_t* size);
// How many bytes of the input the program has read.
std::size_t machineInputConsumed(const Machine* machine);

// Back one instruction / back to instruction count COUNT (0: the start).
// Return 1 when done, 0 when there is nothing to go back to (no history, or
// COUNT is not earlier). A stop is undone with the instruction that made it.
int backMachine(Machine* machine);
int backMachineTo(Machine* machine, std::uint64_t count);
// 1 once the history cap was reached: older steps are then reached by
// re-running from a checkpoint, and machineHistoryMessage says so ("" before).
int machineHistoryLimited(const Machine* machine);
const char* machineHistoryMessage(const Machine* machine);

// Address to lines, from loadMachineLines: the 1-based line of ternc's
// assembly text, and the source line, of the instruction at SEGMENT:OFFSET;
// 0 where it has none (the library's code, the frame, no lines loaded).
int machineAsmLine(const Machine* machine, unsigned segment, unsigned offset);
int machineSourceLine(const Machine* machine, unsigned segment, unsigned offset);
// The instruction at SEGMENT:OFFSET as ternc's assembly has it, or for the
// library's code as the listing has it (nasm's text); "" when not known.
const char* machineInstructionText(const Machine* machine, unsigned segment, unsigned offset);
// 1 when the instruction at SEGMENT:OFFSET begins a source statement (where
// runMachineToStatement stops), else 0.
int machineStatementStart(const Machine* machine, unsigned segment, unsigned offset);
// The linear address of the first instruction that begins a statement of
// source line LINE (where a breakpoint on that line goes); -1 for none.
long machineLineAddress(const Machine* machine, int line);
// The linear address of a name of the program (a variable "a", a label), as
// the listing spells it; -1 when the listing has no such name.
long machineSymbolAddress(const Machine* machine, const char* name);
// All that loadMachineLines read (debug/debuginfo.h): the variables, the
// listing's lines. Null before the lines are loaded.
const DebugInfo* machineDebugInfo(const Machine* machine);
