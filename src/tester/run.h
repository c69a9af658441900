// Running one case of a built program on the DOS machine, in this process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tester/build.h"

enum RunStop : int {
    RUN_ENDED = 1,   // the program ended (DOS terminate)
    RUN_BUDGET = 2,  // the steps ran out
    RUN_DIVIDE = 3,  // a divide error
    RUN_FAULT = 4,   // any other stop: an unexpected interrupt, code outside the program
    RUN_OUTPUT = 5,  // the output limit
    RUN_TIME = 6,    // the time limit
};

// What a case's run may take.
struct RunLimits {
    std::uint64_t steps;        // instructions
    std::uint64_t outputBytes;  // output, as DOS writes it
    unsigned seconds;           // wall time
};

struct RunResult {
    RunStop stop = RUN_FAULT;
    std::string output;   // what the program wrote before it stopped
    std::uint64_t steps = 0;
    std::string message;  // for a stop other than RUN_ENDED: what happened, for a person
    std::size_t inputConsumed = 0;  // the bytes of the input the program read
    int stopLine = 0;     // RUN_BUDGET: the source line it was running when stopped (0: not known)
    // A read (getdec) that found the end of the input before any digit and
    // so gave 0: the source line of the first such read (-1: none; 0: a read
    // whose line is not known).
    int pastEndLine = -1;
};

// Runs the program with input as its standard input within the limits. A
// run that may have read past the end of its input, or that ran out of
// steps, is run again with the program's lines loaded to say where.
void runCase(const BuiltProgram* program, std::string_view input, const RunLimits* limits, RunResult* result);
