// tern-machine: runs a DOS program (.COM or MZ .EXE) on the machine, with
// standard input as its input and its output on standard output; tern-run
// runs programs through it. With the program's listing, assembly and line
// map it names source lines, and it can trace every instruction or every
// statement on standard error.

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/fileio.h"
#include "common/text.h"
#include "debug/debuginfo.h"
#include "debug/why.h"
#include "machine/machine.h"

namespace {

// Turns the command line into an Options, loads a DOS program and standard input into a Machine,
// and drives it until it stops. The run goes through one of four loops: instruction trace,
// recorded statements, plain statement trace, or no trace. After each slice or step the loop
// passes new output to standard output through one OutputWriter, while traces and messages go to
// standard error. What remains is done in order: flush the output, report the stop, answer the
// questions, then free the recording and the machine.
constexpr const char* USAGE =
    "usage: tern-machine [options] PROGRAM\n"
    "Runs the DOS program PROGRAM (.COM or MZ .EXE) on the machine: standard input\n"
    "is its input and its output goes to standard output.\n"
    "  --steps N               stop after N instructions (default 250000000; 0: no limit)\n"
    "  --lines LIST ASM MAP    nasm's listing, ternc's assembly and its line map:\n"
    "                          the source lines of stops and of the trace\n"
    "  --source FILE           the program's source, quoted by --trace=lines\n"
    "  --trace                 one line per instruction on standard error\n"
    "  --trace=lines           one line per source statement, with the variables it changed\n"
    "  --exprmap FILE          ternc's expression map: --trace=lines shows each statement's\n"
    "                          values as computed, and --why can answer\n"
    "  --why QUESTION          after the run, answer on standard error from the recorded\n"
    "                          run: NAME (why it has its value), line:N (why it did or did\n"
    "                          not run), output:K (what wrote output line K) or stop\n"
    "  --lf                    LF line ends in the output instead of DOS's CR LF\n"
    "  --name NAME             the name that begins messages (default tern-machine)\n"
    "  --count                 at the end, write the number of instructions run on standard error\n"
    "  --history               keep the step history as the run goes (what stepping back costs)\n"
    "Exit status: 0 the program ended, 1 it was stopped (the output before the\n"
    "stop is written, then the reason), 2 a usage error or a program that cannot load.\n";

// USAGE quotes this number, so the two must change together.
constexpr std::uint64_t DEFAULT_STEPS = 250000000;
// Instructions run between writes of the output.
constexpr std::uint64_t SLICE = 1000000;

// Both trace options set the same field, so the last one on the command line wins.
enum TraceMode { TRACE_NONE, TRACE_INSTRUCTIONS, TRACE_LINES };

// The pointers refer to argv's strings and own nothing. The listing, assembly and line map are set
// together by --lines, which is why run tests only the listing before it reads all three.
struct Options {
    const char* program = nullptr;
    const char* listing = nullptr;
    const char* assembly = nullptr;
    const char* lineMap = nullptr;
    const char* source = nullptr;
    const char* name = "tern-machine";
    std::uint64_t steps = DEFAULT_STEPS;
    TraceMode trace = TRACE_NONE;
    int lf = 0;
    int count = 0;
    int history = 0;
    const char* expressionMap = nullptr;
    // Kept in command-line order, which is also the order of the answers after the run.
    std::vector<const char*> whys;
};

// Does not return, so callers go on as if the bad case were excluded. A null message prints the
// usage text alone, for callers that have already said what is wrong or have nothing to add.
[[noreturn]] void usage(const char* message) {
    if (message != nullptr)
        std::fprintf(stderr, "tern-machine: %s\n", message);
    std::fputs(USAGE, stderr);
    std::exit(2);
}

// Returns 1 and stores the number, or returns 0 and leaves *steps as it was.
int parseSteps(const char* text, std::uint64_t* steps) {
    // strtoull would accept leading blanks and a sign, and would turn "-1" into the largest 64-bit
    // value. Asking for a digit first refuses those and the empty string.
    if (*text < '0' || *text > '9')
        return 0;
    char* end = nullptr;
    unsigned long long value = std::strtoull(text, &end, 10);
    // Anything after the digits, as in "10k", makes the whole text invalid.
    if (*end != '\0')
        return 0;
    *steps = value;
    return 1;
}

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        // Checks that COUNT arguments follow the current one. It reads k by reference, so it must
        // be called before k is advanced: with argc 3 and k 2, needs(1) finds 3 >= 3 and ends in
        // usage.
        auto needs = [&](int count) {
            if (k + count >= argc)
                usage("an option needs its value");
        };
        if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE, stdout);
            std::exit(0);
        } else if (std::strcmp(arg, "--steps") == 0) {
            needs(1);
            if (!parseSteps(argv[++k], &options.steps))
                usage("--steps needs a whole number");
        } else if (std::strncmp(arg, "--steps=", 8) == 0) {
            if (!parseSteps(arg + 8, &options.steps))
                usage("--steps needs a whole number");
        } else if (std::strcmp(arg, "--lines") == 0) {
            needs(3);
            options.listing = argv[++k];
            options.assembly = argv[++k];
            options.lineMap = argv[++k];
        } else if (std::strcmp(arg, "--source") == 0) {
            needs(1);
            options.source = argv[++k];
        } else if (std::strcmp(arg, "--trace") == 0) {
            options.trace = TRACE_INSTRUCTIONS;
        } else if (std::strcmp(arg, "--trace=lines") == 0) {
            options.trace = TRACE_LINES;
        } else if (std::strcmp(arg, "--exprmap") == 0) {
            needs(1);
            options.expressionMap = argv[++k];
        } else if (std::strcmp(arg, "--why") == 0) {
            needs(1);
            // The question is checked before k moves on to it, so a malformed one ends here and
            // not after a long run.
            if (!isWhyQuestion(argv[k + 1]))
                usage("--why asks NAME, line:N, output:K or stop");
            options.whys.push_back(argv[++k]);
        } else if (std::strcmp(arg, "--count") == 0) {
            options.count = 1;
        } else if (std::strcmp(arg, "--history") == 0) {
            options.history = 1;
        } else if (std::strcmp(arg, "--lf") == 0) {
            options.lf = 1;
        } else if (std::strcmp(arg, "--name") == 0) {
            needs(1);
            options.name = argv[++k];
        } else if (arg[0] == '-' && arg[1] != '\0') {
            // A lone "-" fails the test on its second character and is taken as the program's name
            // instead.
            std::fprintf(stderr, "tern-machine: unknown option: %s\n", arg);
            usage(nullptr);
        } else if (options.program == nullptr) {
            options.program = arg;
        } else {
            usage("one program only");
        }
    }
    if (options.program == nullptr)
        usage(nullptr);
    return options;
}

// Copies the file into a string by its size, not up to a zero byte, so program images with zeros
// in them stay whole. The buffer from readFile belongs to this function, which frees it.
std::string readWhole(const char* path) {
    char* buffer = nullptr;
    std::int64_t size = readFile(path, &buffer);
    std::string text(buffer, static_cast<std::size_t>(size));
    std::free(buffer);
    return text;
}

// Reads until standard input ends, before the machine exists. From a terminal, the program
// therefore starts only after the end of input is typed.
std::string readStandardInput() {
    std::string data;
    char chunk[65536];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stdin)) > 0)
        data.append(chunk, got);
    return data;
}

// Writes the output the program added since the last call; with --lf, a CR
// before an LF is dropped (one at a write's end waits for the next byte).
struct OutputWriter {
    // Index in the machine's output of the first byte not yet written to standard output.
    std::size_t written = 0;
    int lf = 0;
    // Set while a CR has been read but not written, because the byte after it decides its fate. It
    // lasts across calls, so a CR LF pair split between two of them is still joined.
    int heldCr = 0;
};

void writeNewOutput(Machine* machine, OutputWriter* writer) {
    std::size_t size = 0;
    const std::uint8_t* output = machineOutput(machine, &size);
    if (size <= writer->written)
        return;
    if (!writer->lf) {
        std::fwrite(output + writer->written, 1, size - writer->written, stdout);
    } else {
        for (std::size_t k = writer->written; k < size; ++k) {
            std::uint8_t c = output[k];
            // A held CR is written only when something other than LF follows: "a\r\nb\rc" comes
            // out as "a\nb\rc". Of two CRs in a row, the first is written here and the second
            // becomes the held one.
            if (writer->heldCr && c != '\n')
                std::fputc('\r', stdout);
            writer->heldCr = c == '\r';
            if (!writer->heldCr)
                std::fputc(c, stdout);
        }
    }
    writer->written = size;
    std::fflush(stdout);
    // Written out, it need not stay in memory: a printer that never ends
    // runs in bounded memory (with history the machine keeps it).
    dropMachineOutput(machine);
    // The size is asked for again because dropping may or may not have emptied the buffer. If it
    // is now empty, writing resumes at 0; if all 5000 bytes were kept, it resumes at 5000 and
    // nothing is written twice.
    std::size_t kept = 0;
    machineOutput(machine, &kept);
    writer->written = kept;
}

// Call once after the last writeNewOutput: a CR that ends the output has no next byte to release
// it.
void finishOutput(OutputWriter* writer) {
    if (writer->heldCr)
        std::fputc('\r', stdout);
    writer->heldCr = 0;
    std::fflush(stdout);
}

// The program's variables, as the debug information finds them, with the
// value each had when the trace last showed it.
struct Variable {
    std::string name;
    std::uint32_t address;
    // Starts at 0, so a variable first appears in the trace when it holds something else.
    int value;
};

// Without debug information the list is empty, and the trace then shows lines with no variables.
std::vector<Variable> findVariables(const Machine* machine) {
    std::vector<Variable> variables;
    const DebugInfo* info = machineDebugInfo(machine);
    std::size_t count = info != nullptr ? debugVariableCount(info) : 0;
    for (std::size_t k = 0; k < count; ++k) {
        const DebugVariable* variable = debugVariable(info, k);
        variables.push_back(Variable{variable->name, variable->address, 0});
    }
    return variables;
}

// Reads a 16-bit word as two's complement: 0xFFFF gives 65535 - 65536 = -1, while 0x7FFF stays
// 32767.
int signedWord(unsigned value) {
    return value >= 0x8000 ? static_cast<int>(value) - 0x10000 : static_cast<int>(value);
}

// Splits the linear address into a segment and an offset below 16: 0x12345 becomes 1234:0005. With
// so small an offset, the word's second byte cannot wrap round the segment.
int readVariable(const Machine* machine, const Variable& variable) {
    return signedWord(machineReadWord(machine, variable.address >> 4, variable.address & 15));
}

// " n=3 m=-1" for the variables changed since the last call.
std::string changedVariables(const Machine* machine, std::vector<Variable>* variables) {
    std::string text;
    for (Variable& variable : *variables) {
        int value = readVariable(machine, variable);
        if (value != variable.value) {
            text += "  " + variable.name + "=" + std::to_string(value);
            variable.value = value;
        }
    }
    return text;
}

// The registers and stack are read now, after the instruction ran, but ip, text and line must be
// those the caller took before it.
void traceInstruction(const Machine* machine, std::uint64_t count, unsigned ip, const std::string& text,
                      int line, unsigned stackTop) {
    char source[24] = "";
    if (line > 0)
        std::snprintf(source, sizeof source, "line %d", line);
    std::fprintf(stderr, "%8" PRIu64 "  %04X  %-26s %-9s AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X", count, ip,
                 text.c_str(), source, machineRegister(machine, REG_AX), machineRegister(machine, REG_BX),
                 machineRegister(machine, REG_CX), machineRegister(machine, REG_DX),
                 machineRegister(machine, REG_SP));
    // The top stack words, top first: what the program pushed, at most four.
    unsigned ss = machineRegister(machine, REG_SS), sp = machineRegister(machine, REG_SP);
    int shown = 0;
    // Walks up from SP in words and stops below the loaded top. With a top of FFFE and SP at FFFA
    // it shows the words at FFFA and FFFC; with SP at the top it shows none.
    for (unsigned at = sp; at + 1 < stackTop + 0u && at >= sp && shown < 4; at += 2, ++shown)
        std::fprintf(stderr, "%s%04X", shown == 0 ? "  stack " : " ", machineReadWord(machine, ss, at));
    std::fputc('\n', stderr);
}

// Returns the process's exit status: 2 if the program cannot be opened or loaded, otherwise 0 or 1
// by how the run stopped.
int run(const Options& options) {
    // Opened only to find out whether it can be, so that the message carries the chosen name;
    // readWhole then reads it afresh.
    std::FILE* file = std::fopen(options.program, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open %s\n", options.name, options.program);
        return 2;
    }
    std::fclose(file);
    std::string program = readWhole(options.program);
    std::string input = readStandardInput();
    const char* error = nullptr;
    Machine* machine = createMachine(reinterpret_cast<const std::uint8_t*>(program.data()), program.size(),
                                     reinterpret_cast<const std::uint8_t*>(input.data()), input.size(),
                                     options.history ? MACHINE_HISTORY : 0, &error);
    if (machine == nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", options.name, options.program, error);
        return 2;
    }
    setMachineBudget(machine, options.steps);
    std::string assembly;
    std::string source;
    // These are views into source, which must stay alive and unchanged while they are used.
    std::vector<std::string_view> sourceLines;
    if (options.listing != nullptr) {
        std::string listing = readWhole(options.listing);
        assembly = readWhole(options.assembly);
        std::string lineMap = readWhole(options.lineMap);
        loadMachineLines(machine, listing.data(), listing.size(), assembly.data(), assembly.size(),
                         lineMap.data(), lineMap.size());
    }
    if (options.source != nullptr) {
        source = readWhole(options.source);
        sourceLines = splitLines(source);
    }
    // The explanations record the run instruction by instruction.
    WhyRun* why = nullptr;
    // Recording needs both the line files and the expression map, and is done only if a line trace
    // or a question will use it. Otherwise why stays null and the loops below run the machine
    // directly.
    if (options.expressionMap != nullptr && options.listing != nullptr &&
        (options.trace == TRACE_LINES || !options.whys.empty()))
        why = createWhyRun(source, assembly, readWhole(options.expressionMap));

    OutputWriter writer;
    writer.lf = options.lf;
    // From the start: the output is taken as the run goes.
    dropMachineOutput(machine);
    // The stack's top as loaded: the words below it are the program's.
    unsigned stackTop = machineRegister(machine, REG_SP);
    if (options.trace == TRACE_INSTRUCTIONS) {
        while (machineStop(machine) == MACHINE_RUNNING) {
            // The place, text and line are taken before the step, because running it moves CS:IP
            // on.
            unsigned cs = machineRegister(machine, REG_CS), ip = machineRegister(machine, REG_IP);
            std::string text = machineInstructionText(machine, cs, ip);
            int line = machineSourceLine(machine, cs, ip);
            std::uint64_t before = machineCount(machine);
            if (why != nullptr)
                recordStep(why, machine);
            else
                runMachine(machine, 1);
            writeNewOutput(machine, &writer);
            // The budget stops before an instruction: nothing ran then.
            if (machineCount(machine) == before)
                break;
            traceInstruction(machine, machineCount(machine), ip, text.empty() ? "?" : text, line, stackTop);
        }
    } else if (why != nullptr) {
        std::vector<Variable> variables = findVariables(machine);
        // Must be called once per statement and in order, since changedVariables compares with the
        // values last shown and then replaces them.
        auto show = [&](std::size_t statement) {
            const WhyStatement shown = whyStatement(why, statement);
            std::fprintf(stderr, "%8" PRIu64 "  line %d: %s%s\n", shown.step, shown.line, shown.evaluation.c_str(),
                         changedVariables(machine, &variables).c_str());
        };
        // Questions alone also lead into this branch; the steps are then recorded but no lines are
        // printed.
        const bool traced = options.trace == TRACE_LINES;
        // A statement is shown once the next has begun, or the run has ended.
        std::size_t shown = 0;
        while (machineStop(machine) == MACHINE_RUNNING) {
            recordStep(why, machine);
            writeNewOutput(machine, &writer);
            // Holds back the newest statement, which may still be running. With shown at 1 and
            // three statements begun, it prints statement 1 and leaves statement 2 for later.
            while (traced && shown + 1 < whyStatementCount(why))
                show(shown++);
        }
        while (traced && shown < whyStatementCount(why))
            show(shown++);
    } else if (options.trace == TRACE_LINES) {
        std::vector<Variable> variables = findVariables(machine);
        // Zero means that no statement has begun yet, so flush prints nothing.
        int pendingLine = 0;
        std::uint64_t pendingStep = 0;
        auto flush = [&]() {
            if (pendingLine == 0)
                return;
            // Without --source, or for a line past its end, the quoted text is empty but the line
            // number and changed variables are still printed.
            std::string text(pendingLine <= static_cast<int>(sourceLines.size())
                                 ? sourceLines[static_cast<std::size_t>(pendingLine - 1)]
                                 : std::string_view());
            std::size_t lead = text.find_first_not_of(" \t");
            text = lead == std::string::npos ? std::string() : text.substr(lead);
            std::fprintf(stderr, "%8" PRIu64 "  line %d: %s%s\n", pendingStep, pendingLine, text.c_str(),
                         changedVariables(machine, &variables).c_str());
        };
        while (machineStop(machine) == MACHINE_RUNNING) {
            unsigned cs = machineRegister(machine, REG_CS), ip = machineRegister(machine, REG_IP);
            // At a statement's start the one before it has finished and this one has changed
            // nothing, so the variables that differ now are the earlier statement's doing. If the
            // machine returns anywhere else, the pending line stays pending.
            if (machineStatementStart(machine, cs, ip)) {
                flush();
                pendingLine = machineSourceLine(machine, cs, ip);
                // The number its first instruction will have: after 41 instructions, the statement
                // is shown at step 42.
                pendingStep = machineCount(machine) + 1;
            }
            runMachineToStatement(machine, SLICE);
            writeNewOutput(machine, &writer);
        }
        // The last statement has no successor to flush it.
        flush();
    } else {
        // The machine can also return before the slice is over, still running, when 64 KiB of
        // output is waiting. Writing and dropping that output in the body lets it go on.
        while (runMachine(machine, SLICE) == MACHINE_RUNNING)
            writeNewOutput(machine, &writer);
        // The call that ends the loop skips the body, so what that final slice wrote is still
        // waiting.
        writeNewOutput(machine, &writer);
    }
    // Comes before the stop message so that the program's output is flushed ahead of the reason.
    finishOutput(&writer);
    MachineStop stop = machineStop(machine);
    // Tells only whether the program ended by itself. A program that exits through int 21h with
    // AH=4Ch and AL=3 still gives 0 here.
    int status = stop == MACHINE_EXITED ? 0 : 1;
    if (stop != MACHINE_EXITED)
        std::fprintf(stderr, "%s: %s\n", options.name, machineStopMessage(machine));
    if (options.count)
        std::fprintf(stderr, "%" PRIu64 " instructions\n", machineCount(machine));
    // Answers draw on both the recording and the machine, so neither may be freed before this
    // loop.
    for (const char* question : options.whys)
        std::fputs(why != nullptr ? answerWhy(why, machine, question).c_str()
                                  : "why: the run was not recorded (it needs the lines and the expression map)\n",
                   stderr);
    if (why != nullptr)
        freeWhyRun(why);
    freeMachine(machine);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options options = parseOptions(argc, argv);
    return run(options);
}
