// The machine's surface for JavaScript (web/src/wasm/machine.js): thin wrappers
// over machine.h and debug/debuginfo.h with int and double arguments, so no
// 64-bit integer crosses. exports.txt beside this file lists every name the
// WebAssembly build exports; a name missing from this file fails that link.

#include <cstdint>

#include "debug/debuginfo.h"
#include "machine/machine.h"

// One message for the whole module, not one per machine: the next create replaces it, so a caller
// reads it before creating another machine.
static const char* createError = "";

// Turns a JavaScript number into a 64-bit count. Fractions are cut off, so 2.9 becomes 2; zero and
// negatives become 0, and Infinity becomes UINT64_MAX.
static std::uint64_t countOf(double value) {
    // Written as a negated comparison so that NaN, which compares false with everything, also ends
    // here and never reaches the cast.
    if (!(value > 0))
        return 0;
    // Converting a double of 2^64 (about 1.845e19) or more to a 64-bit integer is undefined, so
    // the cut is made a little below that.
    if (value >= 1.8e19)
        return UINT64_MAX;
    return static_cast<std::uint64_t>(value);
}

// Every function below is named in exports.txt. Sizes and counts are ints or
// doubles (exact up to 2^53); the pointers point into the module's memory.
extern "C" {
Machine* tern_machine_create(const std::uint8_t* program, int programSize, const std::uint8_t* input,
                             int inputSize, int options) {
    // Cleared before the call, so the message of an earlier failure does not outlast a create that
    // succeeds.
    createError = "";
    // A negative size is passed on as 0; cast directly, -1 would turn into the largest size_t.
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
    // Each of the three texts comes with its own size, and a size below 0 counts as an empty text,
    // as in tern_machine_create.
    return loadMachineLines(machine, listing, listingSize > 0 ? static_cast<std::size_t>(listingSize) : 0,
                            assembly, assemblySize > 0 ? static_cast<std::size_t>(assemblySize) : 0, lineMap,
                            lineMapSize > 0 ? static_cast<std::size_t>(lineMapSize) : 0);
}
int tern_machine_run(Machine* machine, double count) {
    // The count goes through countOf, as it does in the other calls that take one: a caller can
    // pass Infinity for the largest count, while NaN or a negative number asks for 0.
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
    // A negative address is ignored; the cast would otherwise make -1 into address 4294967295.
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
    // Above 2^53 the result is rounded to a double: 9007199254740993 arrives as 9007199254740992.
    return static_cast<double>(machineCount(machine));
}
int tern_machine_register(Machine* machine, int reg) {
    // Only numbers from REG_AX to REG_SS are cast to the enum. The 0 for any other number looks
    // the same as a register that holds 0.
    if (reg < REG_AX || reg > REG_SS)
        return 0;
    return static_cast<int>(machineRegister(machine, static_cast<MachineRegister>(reg)));
}
int tern_machine_undefined_flags(Machine* machine) {
    return static_cast<int>(machineUndefinedFlags(machine));
}
const std::uint8_t* tern_machine_memory(Machine* machine) {
    return machineMemory(machine);
}
int tern_machine_memory_size(void) {
    // A constant of the build, so the size can be asked for before any machine exists.
    return static_cast<int>(MACHINE_MEMORY_SIZE);
}
int tern_machine_read_word(Machine* machine, int segment, int offset) {
    return static_cast<int>(machineReadWord(machine, static_cast<unsigned>(segment), static_cast<unsigned>(offset)));
}
const std::uint8_t* tern_machine_output(Machine* machine) {
    // The size is dropped here because a call returns only one value; tern_machine_output_size
    // asks for it separately. Take both with no run or step back between them, so that pointer and
    // size describe the same output.
    std::size_t size = 0;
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
    // A negative count or NaN goes back to count 0.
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

// The debug information of a machine's lines (null before they are loaded);
// addresses are linear.
const DebugInfo* tern_machine_debug_info(Machine* machine) {
    return machineDebugInfo(machine);
}
int tern_debug_listing_line(const DebugInfo* info, int address) {
    // This and the tern_debug functions below accept a null info and answer with 0, an empty
    // string or -1, so they can be called before a machine's lines are loaded.
    return info != nullptr && address >= 0 ? debugListingLine(info, static_cast<std::uint32_t>(address)) : 0;
}
const char* tern_debug_listing_source(const DebugInfo* info) {
    return info != nullptr ? debugListingSource(info) : "";
}
int tern_debug_variable_count(const DebugInfo* info) {
    return info != nullptr ? static_cast<int>(debugVariableCount(info)) : 0;
}
const char* tern_debug_variable_name(const DebugInfo* info, int index) {
    // The sign is tested before the cast, which would make -1 a huge index. An index past the end
    // is left to debugVariable, and a null from it becomes the empty name.
    const DebugVariable* variable = info != nullptr && index >= 0 ? debugVariable(info, static_cast<std::size_t>(index)) : nullptr;
    return variable != nullptr ? variable->name : "";
}
const char* tern_debug_variable_spelling(const DebugInfo* info, int index) {
    const DebugVariable* variable = info != nullptr && index >= 0 ? debugVariable(info, static_cast<std::size_t>(index)) : nullptr;
    return variable != nullptr ? variable->spelling : "";
}
int tern_debug_variable_address(const DebugInfo* info, int index) {
    const DebugVariable* variable = info != nullptr && index >= 0 ? debugVariable(info, static_cast<std::size_t>(index)) : nullptr;
    // The answer for no variable is -1, since 0 is itself a linear address.
    return variable != nullptr ? static_cast<int>(variable->address) : -1;
}
}
