// tern-test: checks Tern programs against a cases file, running every case
// on the DOS machine in this process.
//
//   tern-test PROG.tern CASES      one line per case, then the summary
//   tern-test CASES PROG.tern...   a table: a program on each row
//   tern-test CASES                cases that bring their own programs
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cases/casesfile.h"
#include "cases/compare.h"
#include "cases/report.h"
#include "tester/build.h"
#include "tester/run.h"

#ifndef TERN_VERSION
#define TERN_VERSION "unknown"
#endif

namespace {

constexpr int STATUS_PASSED = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_NOT_COMPILED = 3;
constexpr int MAX_JOBS = 256;

constexpr const char* USAGE_TEXT =
    "usage: tern-test [options] PROG.tern CASES\n"
    "       tern-test [options] CASES PROG.tern...\n"
    "       tern-test [options] CASES\n";

constexpr const char* HELP_TEXT =
    "Checks Tern programs against the cases in CASES (see man 5 tern-cases):\n"
    "each program is compiled with ternc, assembled with nasm and every case is\n"
    "run on the DOS machine, its output held against the expected output.\n"
    "\n"
    "  PROG.tern CASES     one line per case (PASS, FAIL with expected against got,\n"
    "                      ERROR with why it did not run), then\n"
    "                      \"N of M passed, P of Q points\"\n"
    "  CASES PROG.tern...  a table for a class: a program on each row, a case in\n"
    "                      each column\n"
    "  CASES               the cases bring their own programs (file=, or text)\n"
    "\n"
    "Options:\n"
    "  --csv FILE     write the results as CSV, a program on each row\n"
    "  --json FILE    write the results as JSON\n"
    "  --junit FILE   write the results as JUnit XML, a test suite per program\n"
    "  --jobs N       build and run N programs at once (default 1)\n"
    "  --output N     a case's output limit in bytes (default 1048576)\n"
    "  --seconds N    a case's wall-time limit (default 5)\n"
    "  --build-seconds N  the time ternc and nasm may take for a program (default 10)\n"
    "  --build-memory N   the memory ternc and nasm may take, in MiB (default 512)\n"
    "                 (these four take the place of the cases file's settings)\n"
    "  --help         print this text\n"
    "  --version      print the version\n"
    "\n"
    "Exit status: 0 every case passed, 1 a case failed or did not run, 2 a usage\n"
    "error, a malformed cases file or a missing program, 3 a program did not compile.\n"
    "The tools: ternc and tern-masm2nasm from where tern-test is installed (or\n"
    "TERNC, TERN_MASM2NASM), io.asm (or TERN_IO_ASM), nasm on PATH (or NASM).\n";

struct Options {
    const char* csvPath = nullptr;
    const char* jsonPath = nullptr;
    const char* junitPath = nullptr;
    int jobs = 1;
    // Limit settings (output=, seconds=, ...) over the cases file's.
    std::vector<std::pair<std::string, std::string>> limits;
    std::vector<const char*> arguments;
};

[[noreturn]] void usageError(const char* message) {
    if (message != nullptr)
        std::fprintf(stderr, "tern-test: %s\n", message);
    std::fputs(USAGE_TEXT, stderr);
    std::exit(STATUS_USAGE);
}

// Reads the options; anything else is an argument. Returns false for --help
// and --version, which print their text.
bool readOptions(int argc, char** argv, Options* options) {
    bool optionsEnded = false;
    for (int k = 1; k < argc; ++k) {
        const char* arg = argv[k];
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
            options->arguments.push_back(arg);
            continue;
        }
        if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
            std::fputs(USAGE_TEXT, stdout);
            std::fputs("\n", stdout);
            std::fputs(HELP_TEXT, stdout);
            return false;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("tern-test %s\n", TERN_VERSION);
            return false;
        } else if (std::strcmp(arg, "--output") == 0 || std::strcmp(arg, "--seconds") == 0 ||
                   std::strcmp(arg, "--build-seconds") == 0 || std::strcmp(arg, "--build-memory") == 0) {
            if (k + 1 >= argc) {
                std::string message = std::string(arg) + " needs a value";
                usageError(message.c_str());
            }
            CaseSettings checked;
            std::string message;
            if (!applyLimitSetting(arg + 2, argv[k + 1], &checked, &message))
                usageError(message.c_str());
            options->limits.emplace_back(arg + 2, argv[++k]);
        } else if (std::strcmp(arg, "--csv") == 0 || std::strcmp(arg, "--json") == 0 ||
                   std::strcmp(arg, "--junit") == 0 || std::strcmp(arg, "--jobs") == 0) {
            if (k + 1 >= argc) {
                std::string message = std::string(arg) + " needs a value";
                usageError(message.c_str());
            }
            const char* value = argv[++k];
            if (std::strcmp(arg, "--csv") == 0) {
                options->csvPath = value;
            } else if (std::strcmp(arg, "--json") == 0) {
                options->jsonPath = value;
            } else if (std::strcmp(arg, "--junit") == 0) {
                options->junitPath = value;
            } else {
                char* end = nullptr;
                long jobs = std::strtol(value, &end, 10);
                if (end == value || *end != '\0' || jobs < 1 || jobs > MAX_JOBS) {
                    std::string message = "--jobs takes a number from 1 to 256, not '" + std::string(value) + "'";
                    usageError(message.c_str());
                }
                options->jobs = static_cast<int>(jobs);
            }
        } else {
            std::string message = "unknown option: " + std::string(arg);
            usageError(message.c_str());
        }
    }
    return true;
}

bool endsWith(const char* text, const char* end) {
    std::size_t length = std::strlen(text);
    std::size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

void checkProgramPath(const std::string& path) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "tern-test: %s: no such file\n", path.c_str());
        std::exit(STATUS_USAGE);
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "tern-test: %s: not a file\n", path.c_str());
        std::exit(STATUS_USAGE);
    }
}

// One program to build, the cases to run on it, and the row and columns of
// the results they fill.
struct Task {
    std::string tern;  // a Tern file, or
    std::string text;  // a case's own program text, or
    std::string nasm;  // a nasm driver
    std::string label;
    std::vector<std::size_t> cases;
    std::size_t row = 0;
    bool ownProgram = false;  // the program a case brings (else the one under test)
    bool built = true;
    std::string buildMessage;
};

// The first line of a tool's messages, for a one-line reason.
std::string oneLine(const std::string& text) {
    std::size_t end = text.find('\n');
    return end == std::string::npos ? text : text.substr(0, end) + " ...";
}

std::string indented(const std::string& text) {
    std::string out = "  ";
    for (char ch : text) {
        out += ch;
        if (ch == '\n')
            out += "  ";
    }
    return out;
}

CaseStop caseStop(RunStop stop) {
    switch (stop) {
    case RUN_ENDED: return STOP_ENDED;
    case RUN_BUDGET: return STOP_STEPS;
    case RUN_DIVIDE: return STOP_DIVIDE;
    case RUN_OUTPUT: return STOP_OUTPUT;
    case RUN_TIME: return STOP_TIME;
    case RUN_FAULT: return STOP_FAULT;
    }
    return STOP_FAULT;
}

void runTask(const Toolchain* tools, const CasesFile* file, Task* task, std::vector<ProgramResult>* rows) {
    // A case's own program builds within that case's limits; the program
    // under test within the file's.
    const CaseSettings& own = task->ownProgram ? file->cases[task->cases.front()].settings : file->defaults;
    BuildLimits limits{own.buildSeconds, own.buildMegabytes};
    BuiltProgram built;
    if (!task->nasm.empty())
        buildDriver(tools, &limits, task->nasm, &built);
    else if (!task->tern.empty())
        buildTernFile(tools, &limits, task->tern, &built);
    else
        buildTernText(tools, &limits, task->text, &built);
    ProgramResult* row = &(*rows)[task->row];
    if (!built.ok) {
        task->built = false;
        const char* what = built.compiled ? "did not assemble" : "did not compile";
        task->buildMessage = task->label + ": " + what + ":\n" + indented(built.message);
        for (std::size_t index : task->cases) {
            CaseResult& result = row->results[index];
            result.outcome = OUTCOME_ERROR;
            result.reason = std::string("the program ") + what + ": " + oneLine(built.message);
        }
        return;
    }
    for (std::size_t index : task->cases) {
        const Case& item = file->cases[index];
        CaseResult& result = row->results[index];
        RunResult run;
        RunLimits runLimits{item.settings.steps, item.settings.outputLimit, item.settings.seconds};
        auto start = std::chrono::steady_clock::now();
        runCase(&built, item.input, &runLimits, &run);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.steps = run.steps;
        result.stop = caseStop(run.stop);
        if (run.stop != RUN_ENDED) {
            result.outcome = OUTCOME_ERROR;
            result.reason = run.message;
        } else if (compareOutput(&item, run.output, &result.reason)) {
            result.outcome = OUTCOME_PASS;
        } else {
            result.outcome = OUTCOME_FAIL;
        }
        // The reports show the start of the output; a class of printers
        // would otherwise hold all of theirs until the reports are written.
        result.outputSize = run.output.size();
        if (run.output.size() > REPORT_OUTPUT_BYTES)
            run.output.resize(REPORT_OUTPUT_BYTES);
        result.output = std::move(run.output);
    }
}

void runTasks(const Toolchain* tools, const CasesFile* file, std::vector<Task>* tasks, int jobs,
              std::vector<ProgramResult>* rows) {
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < tasks->size(); k = next++)
            runTask(tools, file, &(*tasks)[k], rows);
    };
    std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), tasks->size());
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < workers; ++k)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
}

// Writes a report to a new file in the report's folder, then renames it
// over PATH: a report is whole or not there, never half written over
// what was there before. (A report over a symbolic link replaces the link.)
bool writeReport(const char* path, void (*write)(std::FILE*, const CasesFile*, const std::vector<ProgramResult>&),
                 const CasesFile* file, const std::vector<ProgramResult>& rows) {
    // A device or a pipe (/dev/stdout, /dev/null) is written as it is: a
    // rename would put a file in its place.
    struct stat existing;
    if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        std::FILE* out = std::fopen(path, "wb");
        bool written = out != nullptr;
        if (written) {
            write(out, file, rows);
            written = std::ferror(out) == 0;
            written &= std::fclose(out) == 0;
        }
        if (!written)
            std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return written;
    }
    std::string temporary = std::string(path) + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    std::FILE* out = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (out == nullptr) {
        if (descriptor >= 0) {
            close(descriptor);
            unlink(temporary.c_str());
        }
        std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return false;
    }
    // The permissions a new file gets, not mkstemp's 0600.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(descriptor, 0666 & ~mask);
    write(out, file, rows);
    bool written = std::ferror(out) == 0;
    written &= std::fclose(out) == 0;
    if (!written || std::rename(temporary.c_str(), path) != 0) {
        unlink(temporary.c_str());
        std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return false;
    }
    return true;
}

// A report over an input would destroy it: the same file (device and
// inode) as the cases file, a program or a case's own file, or another report.
void refuseOverwriting(const Options* options, const char* casesPath, const std::vector<std::string>& programs,
                       const CasesFile* file) {
    std::vector<std::pair<std::string, std::string>> inputs{{casesPath, "the cases file"}};
    for (const std::string& program : programs)
        inputs.emplace_back(program, "a program to test");
    for (const Case& item : file->cases) {
        if (!item.file.empty())
            inputs.emplace_back(item.file, "the program of case " + item.name);
        if (!item.nasm.empty())
            inputs.emplace_back(item.nasm, "the driver of case " + item.name);
    }
    std::pair<const char*, const char*> reports[] = {
        {"--csv", options->csvPath}, {"--json", options->jsonPath}, {"--junit", options->junitPath}};
    for (std::size_t k = 0; k < std::size(reports); ++k) {
        auto [option, path] = reports[k];
        struct stat report;
        if (path == nullptr || stat(path, &report) != 0)
            continue;
        auto same = [&report](const std::string& other) {
            struct stat info;
            return stat(other.c_str(), &info) == 0 && info.st_dev == report.st_dev && info.st_ino == report.st_ino;
        };
        for (const auto& [input, what] : inputs)
            if (same(input)) {
                std::fprintf(stderr, "tern-test: %s %s: that is %s (%s); a report is not written over an input\n",
                             option, path, what.c_str(), input.c_str());
                std::exit(STATUS_USAGE);
            }
        for (std::size_t j = 0; j < k; ++j)
            if (reports[j].second != nullptr && same(reports[j].second)) {
                std::fprintf(stderr, "tern-test: %s %s: that is the file of %s too\n", option, path, reports[j].first);
                std::exit(STATUS_USAGE);
            }
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Each case gets a new machine, whose memory is a few blocks of 1 MiB.
    // Served by mmap, every block would be mapped, faulted in page by page
    // and unmapped again for every case, ten times the cost of the run
    // itself; from the heap, the blocks of one case are reused by the next.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    Options options;
    if (!readOptions(argc, argv, &options))
        return STATUS_PASSED;
    const std::vector<const char*>& args = options.arguments;
    if (args.empty())
        usageError(nullptr);

    // PROG.tern CASES, or CASES followed by any number of programs.
    bool oneProgram = args.size() == 2 && endsWith(args[0], ".tern");
    const char* casesPath = oneProgram ? args[1] : args[0];
    std::vector<std::string> programs;
    if (oneProgram)
        programs.push_back(args[0]);
    else
        programs.assign(args.begin() + 1, args.end());
    for (const std::string& program : programs)
        checkProgramPath(program);

    CasesFile file;
    CasesError error;
    if (!readCasesFile(casesPath, &file, &error)) {
        if (error.line > 0)
            std::fprintf(stderr, "tern-test: %s:%d: %s\n", casesPath, error.line, error.message.c_str());
        else
            std::fprintf(stderr, "tern-test: %s: %s\n", casesPath, error.message.c_str());
        return STATUS_USAGE;
    }
    if (programs.empty())
        for (const Case& item : file.cases)
            if (!caseHasProgram(&item)) {
                std::fprintf(stderr,
                             "tern-test: %s:%d: case %s has no program of its own; name the program: "
                             "tern-test PROG.tern %s\n",
                             casesPath, item.line, item.name.c_str(), casesPath);
                return STATUS_USAGE;
            }
    for (const Case& item : file.cases) {
        const std::string& own = !item.file.empty() ? item.file : item.nasm;
        struct stat info;
        if (!own.empty() && (stat(own.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
            std::fprintf(stderr, "tern-test: %s:%d: %s: no such file\n", casesPath, item.line, own.c_str());
            return STATUS_USAGE;
        }
    }

    for (const auto& [name, value] : options.limits) {
        std::string message;
        applyLimitSetting(name, value, &file.defaults, &message);
        for (Case& item : file.cases)
            applyLimitSetting(name, value, &item.settings, &message);
    }

    refuseOverwriting(&options, casesPath, programs, &file);

    Toolchain tools;
    std::string missing;
    if (!findToolchain(argv[0], &tools, &missing)) {
        std::fprintf(stderr, "tern-test: cannot run programs without %s\n", missing.c_str());
        return STATUS_USAGE;
    }

    // One row per program; without programs, one row whose cases bring theirs.
    std::vector<ProgramResult> rows(programs.empty() ? 1 : programs.size());
    std::vector<Task> tasks;
    std::map<std::string, std::size_t> taskOfProgram;  // the cases that share a program share its build
    for (std::size_t row = 0; row < rows.size(); ++row) {
        rows[row].program = programs.empty() ? casesPath : programs[row];
        rows[row].results.resize(file.cases.size());
        // The task of the row's own program, made at its first case (the
        // cases before it may have made tasks of their own programs).
        constexpr std::size_t NONE = SIZE_MAX;
        std::size_t shared = NONE;
        for (std::size_t k = 0; k < file.cases.size(); ++k) {
            const Case& item = file.cases[k];
            if (!caseHasProgram(&item)) {
                if (shared == NONE) {
                    shared = tasks.size();
                    tasks.emplace_back();
                    tasks.back().tern = programs[row];
                    tasks.back().label = programs[row];
                    tasks.back().row = row;
                }
                tasks[shared].cases.push_back(k);
                continue;
            }
            std::string key = std::to_string(row) + (!item.file.empty()   ? "f" + item.file
                                                     : !item.nasm.empty() ? "n" + item.nasm
                                                                          : "t" + item.program);
            auto found = taskOfProgram.find(key);
            if (found == taskOfProgram.end()) {
                found = taskOfProgram.emplace(key, tasks.size()).first;
                Task task;
                task.tern = item.file;
                task.nasm = item.nasm;
                task.text = item.file.empty() && item.nasm.empty() ? item.program : "";
                task.label = !item.file.empty() ? item.file
                             : !item.nasm.empty() ? item.nasm
                                                  : std::string(casesPath) + ":" + std::to_string(item.line) +
                                                        " (case " + item.name + ")";
                task.row = row;
                task.ownProgram = true;
                tasks.push_back(std::move(task));
            }
            tasks[found->second].cases.push_back(k);
        }
    }
    runTasks(&tools, &file, &tasks, options.jobs, &rows);

    bool anyNotBuilt = false;
    for (const Task& task : tasks)
        if (!task.built) {
            anyNotBuilt = true;
            // A row is "not built" when its own program failed; a case's program failing shows in its line.
            if (!task.ownProgram) {
                rows[task.row].built = false;
                rows[task.row].buildMessage = task.buildMessage;
            }
        }
    // No points without running: where the program under test did not
    // build, the cases that bring a program of their own score nothing either.
    for (ProgramResult& row : rows)
        if (!row.built)
            for (CaseResult& result : row.results)
                if (result.stop != STOP_NOT_RUN) {
                    result = CaseResult{};
                    result.reason = "the program did not compile";
                }
    if (oneProgram || programs.empty()) {
        if (programs.empty())
            for (const Task& task : tasks)
                if (!task.built)
                    std::printf("%s\n", task.buildMessage.c_str());
        printCaseLines(stdout, &file, &rows[0]);
    } else {
        printTable(stdout, &file, rows);
        for (const ProgramResult& row : rows)
            if (!row.built)
                std::printf("%s\n", row.buildMessage.c_str());
    }
    bool written = true;
    if (options.csvPath)
        written &= writeReport(options.csvPath, writeCsv, &file, rows);
    if (options.jsonPath)
        written &= writeReport(options.jsonPath, writeJson, &file, rows);
    if (options.junitPath)
        written &= writeReport(options.junitPath, writeJunit, &file, rows);
    if (std::fflush(stdout) != 0 || !written)
        return STATUS_USAGE;

    if (anyNotBuilt)
        return STATUS_NOT_COMPILED;
    for (const ProgramResult& row : rows)
        for (const CaseResult& result : row.results)
            if (result.outcome != OUTCOME_PASS)
                return STATUS_FAILED;
    return STATUS_PASSED;
}
