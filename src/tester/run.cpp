#include "tester/run.h"

#include <chrono>

#include "machine/machine.h"

namespace {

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
        loadMachineLines(machine, program->listing.data(), program->listing.size(), program->assembly.data(),
                         program->assembly.size(), program->lineMap.data(), program->lineMap.size());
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
    freeMachine(machine);
    return stop;
}

}  // namespace

void runCase(const BuiltProgram* program, std::string_view input, const RunLimits* limits, RunResult* result) {
    if (runOnce(program, input, limits, false, result) == MACHINE_DIVIDE)
        runOnce(program, input, limits, true, result);
}
