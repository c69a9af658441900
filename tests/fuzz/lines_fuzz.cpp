// The machine's lines: nasm's listing (lines) or ternc's line map (linemap)
// from the input, the other texts those of a program built with the tools
// (the folder TERN_FUZZ_SEED holds prog.exe, prog.lst, prog.asm and
// prog.map; run.sh builds them), then every question asked of them.
#include <cstdlib>
#include <string>
#include <string_view>

#include "harness.h"
#include "machine/machine.h"

namespace {

std::string readSeed(const char* name) {
    const char* folder = std::getenv("TERN_FUZZ_SEED");
    return readFuzzFile(std::string(folder ? folder : ".") + "/" + name, "set TERN_FUZZ_SEED (run.sh does)");
}

struct Seed {
    std::string image = readSeed("prog.exe");
    std::string listing = readSeed("prog.lst");
    std::string assembly = readSeed("prog.asm");
    std::string lineMap = readSeed("prog.map");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Seed seed;
    std::string_view input(reinterpret_cast<const char*>(data), size);
#ifdef FUZZ_LINE_MAP
    std::string_view listing = seed.listing, lineMap = input;
#else
    std::string_view listing = input, lineMap = seed.lineMap;
#endif
    const char* error = nullptr;
    Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(seed.image.data()), seed.image.size(),
                                     nullptr, 0, 0, &error);
    if (machine == nullptr)
        return 0;
    loadMachineLines(machine, listing.data(), listing.size(), seed.assembly.data(), seed.assembly.size(),
                     lineMap.data(), lineMap.size());
    unsigned cs = machineRegister(machine, REG_CS);
    for (unsigned ip = 0; ip < 0x400; ++ip) {
        machineAsmLine(machine, cs, ip);
        machineSourceLine(machine, cs, ip);
        machineInstructionText(machine, cs, ip);
        machineStatementStart(machine, cs, ip);
    }
    machineStatementStart(machine, 0xFFFF, 0xFFFF);
    for (int line = -1; line < 40; ++line)
        machineLineAddress(machine, line);
    machineSymbolAddress(machine, "n");
    machineSymbolAddress(machine, "");
    runMachineToStatement(machine, 2000);
    freeMachine(machine);
    return 0;
}
