// The time of the explanations on a long run: a program's run recorded
// instruction by instruction, then each kind of question answered, against
// the same run unrecorded. Run by bench/why.py, which builds the program.
//
// usage: why-bench DIR INPUT QUESTION...   (DIR: tern-run's kept work folder
// with P001.EXE, P001.LST, P001.asm, P001.map and P001.xmap; the source is
// DIR/source.tern)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/files.h"
#include "debug/why.h"
#include "machine/machine.h"

namespace {

std::string slurp(const std::string& path) {
    std::string text;
    if (!readFile(path, &text)) {
        std::fprintf(stderr, "why-bench: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return text;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Machine* load(const std::string& dir, const std::string& program, const std::string& input) {
    const char* error = nullptr;
    Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(program.data()), program.size(),
                                     reinterpret_cast<const std::uint8_t*>(input.data()), input.size(), 0, &error);
    if (machine == nullptr) {
        std::fprintf(stderr, "why-bench: %s\n", error);
        std::exit(2);
    }
    setMachineBudget(machine, 0);
    const std::string listing = slurp(dir + "/P001.LST"), assembly = slurp(dir + "/P001.asm"),
                      map = slurp(dir + "/P001.map");
    loadMachineLines(machine, listing.data(), listing.size(), assembly.data(), assembly.size(), map.data(),
                     map.size());
    return machine;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fputs("usage: why-bench DIR INPUT QUESTION...\n", stderr);
        return 2;
    }
    const std::string dir = argv[1], input = argv[2];
    const std::string program = slurp(dir + "/P001.EXE");
    const std::string source = slurp(dir + "/source.tern"), assembly = slurp(dir + "/P001.asm"),
                      expressionMap = slurp(dir + "/P001.xmap");

    Machine* plain = load(dir, program, input);
    auto start = std::chrono::steady_clock::now();
    while (runMachine(plain, 1000000) == MACHINE_RUNNING) {
    }
    const double plainSeconds = secondsSince(start);

    Machine* machine = load(dir, program, input);
    start = std::chrono::steady_clock::now();
    WhyRun* run = createWhyRun(source, assembly, expressionMap);
    while (recordStep(run, machine) == MACHINE_RUNNING) {
    }
    const double recordSeconds = secondsSince(start);
    std::printf("instructions %llu\nrun unrecorded %.1f ms\nrun recorded %.1f ms\n",
                static_cast<unsigned long long>(machineCount(machine)), plainSeconds * 1e3, recordSeconds * 1e3);
    // Each question at the end, then as the page asks it back at the middle
    // of the run, where the record is ahead (the JSON of answerWhyJson).
    const std::uint64_t middle = machineCount(machine) / 2;
    for (int k = 3; k < argc; ++k) {
        for (const bool atMiddle : {false, true}) {
            std::vector<double> times;
            std::string answer;
            for (int repeat = 0; repeat < 7; ++repeat) {
                start = std::chrono::steady_clock::now();
                answer = atMiddle ? answerWhyJson(run, machine, argv[k], middle) : answerWhy(run, machine, argv[k]);
                times.push_back(secondsSince(start));
            }
            std::sort(times.begin(), times.end());
            std::size_t lines = 0;
            if (!atMiddle)
                lines = static_cast<std::size_t>(std::count(answer.begin(), answer.end(), '\n'));
            for (std::size_t at = answer.find("\"text\":"); atMiddle && at != std::string::npos;
                 at = answer.find("\"text\":", at + 1))
                ++lines;
            std::printf("why %-10s %s median %.2f ms, slowest %.2f ms  (%zu lines)\n", argv[k],
                        atMiddle ? "at the middle" : "at the end   ", times[times.size() / 2] * 1e3, times.back() * 1e3,
                        lines);
        }
    }
    freeWhyRun(run);
    freeMachine(machine);
    freeMachine(plain);
    return 0;
}
