// The machine on any program image (.COM, or .EXE by its signature): loading,
// running within a budget, and the questions a client asks after a stop.
// Without history (machine), or with it and a small cap, going back and
// forth (history): the first byte picks what the run does.
#include <cstring>

#include "harness.h"
#include "machine/machine.h"

namespace {

constexpr std::uint8_t INPUT[] = "12 -7 30000\r\n0\r\n";

void ask(Machine* machine) {
    std::size_t size = 0;
    machineOutput(machine, &size);
    machineStopMessage(machine);
    unsigned cs = machineRegister(machine, REG_CS), ip = machineRegister(machine, REG_IP);
    machineReadWord(machine, cs, ip);
    machineReadWord(machine, 0xFFFF, 0xFFFF);
    machineSourceLine(machine, cs, ip);
    machineInstructionText(machine, cs, ip);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
#ifdef FUZZ_HISTORY
    if (size < 2)
        return 0;
    unsigned plan = data[0];
    data += 1;
    size -= 1;
    const char* error = nullptr;
    Machine* machine = createMachine(data, size, INPUT, sizeof INPUT - 1, MACHINE_HISTORY, &error);
    if (machine == nullptr)
        return 0;
    setMachineHistoryCap(machine, 64u << 10);
    setMachineBudget(machine, 20000);
    // As the page and tern-test do: a printer of 64 KiB a call would
    // otherwise take gigabytes within the budget.
    setMachineOutputLimit(machine, 1u << 20);
    // A step of rep makes up to 65,536 repetitions: a run returns after
    // about a million, as in tern-test, so an input takes milliseconds.
    setMachineWorkSlice(machine, 1000000);
    setMachineBreakpoint(machine, MACHINE_PSP_SEGMENT * 16 + 0x100 + (plan & 0x3F), 1);
    runMachine(machine, 3000 + (plan & 0x0F) * 500);
    ask(machine);
    backMachineTo(machine, machineCount(machine) / (1 + (plan >> 6)));
    ask(machine);
    runMachineOverFor(machine, 500);
    backMachine(machine);
    runMachineToStatement(machine, 500);
    clearMachineBreakpoints(machine);
    runMachine(machine, 20000);
    ask(machine);
    backMachineTo(machine, 0);
    runMachine(machine, 100);
    ask(machine);
#else
    const char* error = nullptr;
    Machine* machine = createMachine(data, size, INPUT, sizeof INPUT - 1, 0, &error);
    if (machine == nullptr)
        return 0;
    setMachineBudget(machine, 50000);
    setMachineOutputLimit(machine, 4096);
    setMachineWorkSlice(machine, 1000000);
    runMachine(machine, 50000);
    ask(machine);
#endif
    freeMachine(machine);
    return 0;
}
