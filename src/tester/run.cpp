#include "tester/run.h"

#include <chrono>

#include "machine/machine.h"

namespace {

// The program's source lines, from nasm's listing and ternc's line map.
void loadLines(Machine* machine, const BuiltProgram* program) {
    loadMachineLines(machine, program->listing.data(), program->listing.size(), program->assembly.data(),
                     program->assembly.size(), program->lineMap.data(), program->lineMap.size());
}

// The source line of the code running now; in the library's code, of the
// program's call into it (the first word on the stack that is an address
// in the program's code).
int currentSourceLine(const Machine* machine) {
    unsigned cs = machineRegister(machine, REG_CS);
    if (int line = machineSourceLine(machine, cs, machineRegister(machine, REG_IP)))
        return line;
    unsigned ss = machineRegister(machine, REG_SS);
    unsigned sp = machineRegister(machine, REG_SP);
    for (unsigned k = 0; k < 16; ++k)
        if (int line = machineSourceLine(machine, cs, machineReadWord(machine, ss, (sp + 2 * k) & 0xFFFF)))
            return line;
    return 0;
}

// With lines, a divide error names its source line; reading the listing
// costs more than most runs, so only the run that needs them loads them.
// Instructions, and repetitions of string instructions, between two looks
// at the clock: a few milliseconds.
constexpr std::uint64_t TIME_SLICE = 100000;
constexpr std::uint64_t WORK_SLICE = 1000000;

MachineStop runOnce(const BuiltProgram* program, std::string_view input, const RunLimits* limits, bool lines,
                    RunResult* result) {
    *result = RunResult{};
    const char* error = nullptr;
    Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(program->image.data()),
                                     program->image.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                                     input.size(), 0, &error);
    if (machine == nullptr) {
        result->stop = RUN_FAULT;
        result->message = std::string("the program could not be loaded: ") + (error ? error : "");
        return MACHINE_INVALID;
    }
    if (lines)
        loadLines(machine, program);
    setMachineBudget(machine, limits->steps);
    setMachineOutputLimit(machine, limits->outputBytes);
    setMachineWorkSlice(machine, WORK_SLICE);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits->seconds);
    MachineStop stop = MACHINE_RUNNING;
    bool late = false;
    while ((stop = runMachine(machine, TIME_SLICE)) == MACHINE_RUNNING)
        if (std::chrono::steady_clock::now() >= deadline) {
            late = true;
            break;
        }
    std::size_t size = 0;
    const std::uint8_t* output = machineOutput(machine, &size);
    result->output.assign(reinterpret_cast<const char*>(output), size);
    result->steps = machineCount(machine);
    result->inputConsumed = machineInputConsumed(machine);
    switch (stop) {
    case MACHINE_EXITED:
        result->stop = RUN_ENDED;
        break;
    case MACHINE_BUDGET:
        result->stop = RUN_BUDGET;
        break;
    case MACHINE_DIVIDE:
        result->stop = RUN_DIVIDE;
        break;
    case MACHINE_OUTPUT:
        result->stop = RUN_OUTPUT;
        break;
    case MACHINE_RUNNING:
        if (late) {
            result->stop = RUN_TIME;
            result->message = "time limit: the program ran for more than " + std::to_string(limits->seconds) +
                              " s (" + std::to_string(result->steps) + " instructions): the program did not end";
            break;
        }
        // The count ran out with the budget, without the machine calling it a stop.
        result->stop = RUN_BUDGET;
        result->message = "stopped after " + std::to_string(result->steps) + " instructions: the program did not end";
        break;
    default:
        result->stop = RUN_FAULT;
        break;
    }
    if (result->message.empty())
        result->message = machineStopMessage(machine);
    if (result->stop == RUN_BUDGET) {
        // Where it was: the lines are read now, once, for the stopped machine.
        if (!lines)
            loadLines(machine, program);
        result->stopLine = currentSourceLine(machine);
    }
    freeMachine(machine);
    return stop;
}

// Whether getdec, starting on the rest of the input, meets the end of it
// before a digit: it skips blanks and line ends and takes one "-", and the
// end is the input's own or a ^Z.
bool readMeetsEnd(std::string_view rest) {
    std::size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r' || rest[i] == '\n'))
        ++i;
    if (i < rest.size() && rest[i] == '-')
        ++i;
    return i >= rest.size() || rest[i] == '\x1a';
}

Machine* loadedMachine(const BuiltProgram* program, std::string_view input) {
    const char* error = nullptr;
    Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(program->image.data()),
                                     program->image.size(), reinterpret_cast<const std::uint8_t*>(input.data()),
                                     input.size(), 0, &error);
    if (machine != nullptr)
        loadLines(machine, program);
    return machine;
}

// Runs again with a breakpoint on getdec, within the same limits, and
// returns the source line of the first read that meets the end of the
// input, or -1.
int findReadPastEnd(const BuiltProgram* program, std::string_view input, const RunLimits* limits) {
    Machine* machine = loadedMachine(program, input);
    if (machine == nullptr)
        return -1;
    long getdec = machineSymbolAddress(machine, "getdec");
    int found = -1;
    if (getdec >= 0) {
        setMachineBreakpoint(machine, static_cast<std::uint32_t>(getdec), 1);
        setMachineBudget(machine, limits->steps);
        setMachineOutputLimit(machine, limits->outputBytes);
        setMachineWorkSlice(machine, WORK_SLICE);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits->seconds);
        while (runMachine(machine, TIME_SLICE) == MACHINE_RUNNING) {
            // A run also returns at the end of its slice: only a stop on
            // the breakpoint is a read.
            std::uint32_t at = machineRegister(machine, REG_CS) * 16u + machineRegister(machine, REG_IP);
            if (at == static_cast<std::uint32_t>(getdec) && readMeetsEnd(input.substr(machineInputConsumed(machine)))) {
                found = currentSourceLine(machine);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
    }
    freeMachine(machine);
    return found;
}

}  // namespace

void runCase(const BuiltProgram* program, std::string_view input, const RunLimits* limits, RunResult* result) {
    MachineStop stop = runOnce(program, input, limits, false, result);
    if (stop == MACHINE_DIVIDE)
        runOnce(program, input, limits, true, result);
    // A read meets the end only where every byte was taken, or at a ^Z,
    // which most runs do not do: only those are run again.
    std::size_t used = result->inputConsumed;
    bool reachedEnd = used >= input.size() || input.substr(0, used).find('\x1a') != std::string_view::npos;
    if (reachedEnd && program->assembly.find("call getdec") != std::string::npos)
        result->pastEndLine = findReadPastEnd(program, input, limits);
}
