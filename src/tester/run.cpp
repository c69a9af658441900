#include "tester/run.h"

#include "machine/machine.h"

namespace {

// With lines, a divide error names its source line; reading the listing
// costs more than most runs, so only the run that needs them loads them.
MachineStop runOnce(const BuiltProgram* program, std::string_view input, std::uint64_t steps, bool lines,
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
    setMachineBudget(machine, steps);
    MachineStop stop = runMachine(machine, steps);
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
    case MACHINE_RUNNING:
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

void runCase(const BuiltProgram* program, std::string_view input, std::uint64_t steps, RunResult* result) {
    if (runOnce(program, input, steps, false, result) == MACHINE_DIVIDE)
        runOnce(program, input, steps, true, result);
}
