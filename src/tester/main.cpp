// tern-test: checks Tern programs against a cases file, running every case
// on the DOS machine in this process.
//
//   tern-test PROG.tern CASES      one line per case, then the summary
//   tern-test CASES PROG.tern...   a table: a program on each row
//   tern-test CASES                cases that bring their own programs
//   tern-test --course DIR         a gradebook: DIR/NAME.cases, DIR/STUDENT/NAME.tern
//   tern-test --link CASES [START] the exercise link the page opens
#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cases/casesfile.h"
#include "cases/compare.h"
#include "cases/gradebook.h"
#include "cases/link.h"
#include "cases/report.h"
#include "common/files.h"
#include "tester/build.h"
#include "tester/run.h"

#ifndef TERN_VERSION
#define TERN_VERSION "unknown"
#endif

namespace {

// These values are the process exit status and are spelled out again in HELP_TEXT, so a change
// here needs the same change there. When several apply to one run, a build failure (3) outranks a
// failed case (1).
constexpr int STATUS_PASSED = 0;
constexpr int STATUS_FAILED = 1;
// Wider than its name: main and the functions it calls also return it when the tools cannot be
// found, a report cannot be written or standard output cannot be flushed.
constexpr int STATUS_USAGE = 2;
constexpr int STATUS_NOT_COMPILED = 3;
// The error text for --jobs in readOptions spells this limit out as 256, so the two must change
// together.
constexpr int MAX_JOBS = 256;

constexpr const char* USAGE_TEXT =
    "usage: tern-test [options] PROG.tern CASES\n"
    "       tern-test [options] CASES PROG.tern...\n"
    "       tern-test [options] CASES\n"
    "       tern-test [options] --course DIR\n"
    "       tern-test --link CASES [START.tern] [--task FILE] [--url BASE]\n";

// The defaults quoted here for --jobs and --feedback-format are set by the initializers in
// Options, and the accepted words and numbers are checked in readOptions. Neither is derived from
// the other.
constexpr const char* HELP_TEXT =
    "Checks Tern programs against the cases in CASES (see man 5 tern-cases):\n"
    "each program is compiled with ternc -W (messages with their line and column,\n"
    "and warnings), assembled with nasm and every case is run on the DOS\n"
    "machine, its output held against the expected output.\n"
    "\n"
    "  PROG.tern CASES     one line per case (PASS, FAIL with expected against got,\n"
    "                      ERROR with why it did not run), then\n"
    "                      \"N of M passed, P of Q points\"\n"
    "  CASES PROG.tern...  a table for a class: a program on each row, a case in\n"
    "                      each column\n"
    "  CASES               the cases bring their own programs (file=, or text)\n"
    "  --course DIR        a gradebook: DIR holds NAME.cases for each exercise and\n"
    "                      a folder for each student with NAME.tern in it\n"
    "  --link CASES [START.tern]\n"
    "                      print the exercise link the page opens: the cases\n"
    "                      (hidden ones with a salted hash of their expected\n"
    "                      output), the starting program and the task\n"
    "\n"
    "Options:\n"
    "  --feedback DIR\n"
    "                 write each program's (in a course, each student's) feedback\n"
    "                 into DIR: hidden cases show only their name, verdict, points\n"
    "  --feedback-format text|markdown|json\n"
    "                 the feedback's form (default markdown)\n"
    "  --task FILE    with --link: the exercise's task text\n"
    "  --url BASE     with --link: the page's address (default: the fragment alone)\n"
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

enum FeedbackFormat : int { FEEDBACK_TEXT = 1, FEEDBACK_MARKDOWN = 2, FEEDBACK_JSON = 3 };

// The character pointers refer to argv or to string literals, so they stay valid for the whole run
// and nothing here frees them. A null path means that the option was not given.
struct Options {
    const char* feedbackDir = nullptr;
    FeedbackFormat feedbackFormat = FEEDBACK_MARKDOWN;
    const char* linkCases = nullptr;
    const char* taskPath = nullptr;
    // Empty and not null when --url is absent, because main reads its first character to see
    // whether the option was given.
    const char* url = "";
    const char* courseDir = nullptr;
    const char* csvPath = nullptr;
    const char* jsonPath = nullptr;
    const char* junitPath = nullptr;
    int jobs = 1;
    // Limit settings (output=, seconds=, ...) over the cases file's.
    std::vector<std::pair<std::string, std::string>> limits;
    // What is left once the options are taken out, in the order given. Its meaning depends on the
    // mode: main tells the cases file from the programs, while --link takes at most one starting
    // program and --course takes none.
    std::vector<const char*> arguments;
};

// The options that take a path or a text, and where each goes.
struct PathOption {
    const char* name;
    // A pointer to a member of Options, so that one table can serve them all: readOptions stores
    // the value through it and needs no branch for each option.
    const char* Options::*field;
};
// A new option that only stores its value needs a field in Options and a row here; readOptions
// then handles its missing value and its storing.
constexpr PathOption PATH_OPTIONS[] = {
    {"--csv", &Options::csvPath},         {"--json", &Options::jsonPath},   {"--junit", &Options::junitPath},
    {"--feedback", &Options::feedbackDir}, {"--link", &Options::linkCases}, {"--task", &Options::taskPath},
    {"--url", &Options::url},             {"--course", &Options::courseDir},
};

// Gives null for an option outside the table. readOptions relies on this to go on to --jobs,
// --feedback-format and finally the unknown option error.
const PathOption* pathOption(const char* arg) {
    for (const PathOption& option : PATH_OPTIONS)
        if (std::strcmp(arg, option.name) == 0)
            return &option;
    return nullptr;
}

// A null message prints the usage text alone, as main does when no arguments are given. It leaves
// through exit, so callers need no return after it, and the locals of the calling functions are
// not destroyed.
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
        // A lone "-" and an empty string count as arguments, not options. After "--" everything
        // does, which lets a program's name begin with a dash.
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
            // The value is tried on settings that are thrown away, so a bad one is reported before
            // a file is opened. applyLimitOptions relies on this check and ignores the message
            // when it applies the same value later.
            CaseSettings checked;
            std::string message;
            if (!applyLimitSetting(arg + 2, argv[k + 1], &checked, &message))
                usageError(message.c_str());
            // Skipping the two dashes turns the option into the name of the setting:
            // "--build-seconds" is stored as "build-seconds". The increment steps over the value,
            // so the loop does not read it as an argument.
            options->limits.emplace_back(arg + 2, argv[++k]);
        } else if (const PathOption* named = pathOption(arg); named != nullptr || std::strcmp(arg, "--jobs") == 0 ||
                                                              std::strcmp(arg, "--feedback-format") == 0) {
            if (k + 1 >= argc) {
                std::string message = std::string(arg) + " needs a value";
                usageError(message.c_str());
            }
            // The next word is taken whatever it looks like, so a value may begin with a dash.
            const char* value = argv[++k];
            if (named != nullptr) {
                options->*(named->field) = value;
            } else if (std::strcmp(arg, "--feedback-format") == 0) {
                if (std::strcmp(value, "text") == 0)
                    options->feedbackFormat = FEEDBACK_TEXT;
                else if (std::strcmp(value, "markdown") == 0)
                    options->feedbackFormat = FEEDBACK_MARKDOWN;
                else if (std::strcmp(value, "json") == 0)
                    options->feedbackFormat = FEEDBACK_JSON;
                else
                    usageError("--feedback-format takes text, markdown or json");
            } else {
                // For "4x", end stops at the x and the value is refused; for "abc", end never
                // leaves the start. A number too large for long comes back from strtol as
                // LONG_MAX, which the upper limit turns away, so the cast to int below cannot lose
                // anything.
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

// The length is compared first because text + length - endLength would otherwise point before the
// start of a text shorter than the ending.
bool endsWith(const char* text, const char* end) {
    std::size_t length = std::strlen(text);
    std::size_t endLength = std::strlen(end);
    return length >= endLength && std::strcmp(text + length - endLength, end) == 0;
}

// Ends the process on failure, so it belongs to the checks made before anything is built. Since
// stat follows symbolic links, a link to a regular file is accepted.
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
    // runTask looks at nasm first, then at tern, and takes text when both are empty. An empty
    // program text therefore still reaches buildTernText.
    std::string tern;  // a Tern file, or
    std::string text;  // a case's own program text, or
    std::string nasm;  // a nasm driver
    std::string label;
    // Indices into the cases of the CasesFile, which are also the indices into the row's results.
    // gradeFile adds a case as soon as it makes a task, so the list is not empty and runTask may
    // call front().
    std::vector<std::size_t> cases;
    // An index into the rows and not a pointer. Tasks with the same row fill different elements of
    // its results.
    std::size_t row = 0;
    bool ownProgram = false;  // the program a case brings (else the one under test)
    // Starts true and is cleared by runTask when the build fails. gradeFile reads it only after
    // the worker threads are joined.
    bool built = true;
    std::string buildMessage;
    std::string warnings;
};

// The first error line of a tool's messages (warnings may come before it),
// for a one-line reason.
std::string oneLine(const std::string& text) {
    // With the messages "p.tern:1:2: warning: a", "p.tern:3:4: error: b" and a final newline,
    // rfind gives the newline before the second message, start moves just past it, and the result
    // is "p.tern:3:4: error: b ...". Without ": error: " in the text, the first line is taken.
    std::size_t start = 0;
    std::size_t error = text.find(": error: ");
    if (error != std::string::npos) {
        std::size_t lineStart = text.rfind('\n', error);
        start = lineStart == std::string::npos ? 0 : lineStart + 1;
    }
    std::size_t end = text.find('\n', start);
    bool more = start > 0 || end != std::string::npos;
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start) + (more ? " ..." : "");
}

std::string indented(const std::string& text) {
    // The first line gets its two spaces here and each later line gets them after its newline, so
    // "a\nb" becomes two lines that both begin with two spaces.
    std::string out = "  ";
    for (char ch : text) {
        out += ch;
        if (ch == '\n')
            out += "  ";
    }
    return out;
}

// Translates the machine's reasons for stopping into those of the reports. The switch has no
// default, so a compiler with -Wswitch can point out a RunStop value that has no case; the return
// after it covers a value outside the enumeration.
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

// Builds one program, then runs its cases one after another and stores each result at the case's
// own index in the row. Worker threads call it at the same time without a lock. This holds because
// rows and results are sized beforehand, each task is claimed by one thread, and gradeFile puts a
// case of a row into exactly one task.
void runTask(const Toolchain* tools, const CasesFile* file, Task* task, std::vector<ProgramResult>* rows) {
    // A case's own program builds within that case's limits; the program
    // under test within the file's.
    const CaseSettings& own = task->ownProgram ? file->cases[task->cases.front()].settings : file->defaults;
    // When several cases share a program, it is built once, within the limits of the first of
    // them.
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
        // The whole message goes to the task, for printing once, while each case gets a reason of
        // one line. The return below leaves the stop of these results untouched, and gradeFile
        // uses that to tell them from cases that ran.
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
    // Kept on the task at first. gradeFile copies them to the row only for the program under test,
    // not for a program that a case brings.
    task->warnings = built.warnings;
    for (std::size_t index : task->cases) {
        const Case& item = file->cases[index];
        CaseResult& result = row->results[index];
        RunResult run;
        RunLimits runLimits{item.settings.steps, item.settings.outputLimit, item.settings.seconds};
        // Started after the build, so the seconds reported are those of the run alone. The steady
        // clock does not jump when the system time is changed.
        auto start = std::chrono::steady_clock::now();
        runCase(&built, item.input, &runLimits, &run);
        result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        result.steps = run.steps;
        result.stop = caseStop(run.stop);
        // pastEndLine has three meanings here: above zero it is the line of the read, zero means
        // that such a read happened at a line not known, and a negative value leaves this text
        // empty.
        std::string pastEnd;
        if (run.pastEndLine > 0)
            pastEnd = "read past the end of the input at line " + std::to_string(run.pastEndLine) + "; the read gave 0";
        else if (run.pastEndLine == 0)
            pastEnd = "read past the end of the input; the read gave 0";
        // The order of these tests decides the verdict. A run that did not end by itself is an
        // error whatever it printed, then strict input turns a read past the end into an error,
        // and only then is the output compared.
        if (run.stop != RUN_ENDED) {
            result.outcome = OUTCOME_ERROR;
            result.reason = run.message;
            // The line is added only when the step budget ran out, where it helps to find a loop
            // that does not end.
            if (run.stop == RUN_BUDGET && run.stopLine > 0)
                result.reason += " (it was at line " + std::to_string(run.stopLine) + ")";
        } else if (item.settings.strictInput && !pastEnd.empty()) {
            // This comes before the comparison, so under strict input even a program that printed
            // the expected output gets an error if it read too far.
            result.outcome = OUTCOME_ERROR;
            result.reason = pastEnd + " (input=strict)";
            pastEnd.clear();  // the reason says it
        } else if (compareOutput(&item, run.output, &result.reason)) {
            result.outcome = OUTCOME_PASS;
        } else {
            result.outcome = OUTCOME_FAIL;
        }
        // Reached with text when the input is not strict, or when the run stopped for another
        // reason. The read past the end then goes beside the verdict as a note and does not change
        // it.
        if (!pastEnd.empty())
            result.notes.push_back(pastEnd);
        // The reports show the start of the output; a class of printers
        // would otherwise hold all of theirs until the reports are written.
        result.outputSize = run.output.size();
        // Cutting here cannot change the verdict, because compareOutput has already seen the whole
        // output, and outputSize above has kept the full length.
        if (run.output.size() > REPORT_OUTPUT_BYTES)
            run.output.resize(REPORT_OUTPUT_BYTES);
        result.output = std::move(run.output);
    }
}

void runTasks(const Toolchain* tools, const CasesFile* file, std::vector<Task>* tasks, int jobs,
              std::vector<ProgramResult>* rows) {
    // The number of the next task nobody has taken. The atomic increment hands each number to one
    // thread only, so a task is not run twice, and a thread that draws a number past the end
    // stops.
    std::atomic<std::size_t> next{0};
    auto work = [&]() {
        for (std::size_t k = next++; k < tasks->size(); k = next++)
            runTask(tools, file, &(*tasks)[k], rows);
    };
    // More threads than tasks would find nothing to do. With 8 jobs and 3 tasks, workers is 3: two
    // threads are started below and the calling thread is the third.
    std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(jobs), tasks->size());
    std::vector<std::thread> threads;
    for (std::size_t k = 1; k < workers; ++k)
        threads.emplace_back(work);
    // The calling thread works too, so with one job no thread is started. With no tasks the call
    // returns at once.
    work();
    // Until the joins are done other threads may still write to the tasks and rows, so gradeFile
    // must not read them earlier.
    for (std::thread& thread : threads)
        thread.join();
}

// Writes a report to a new file in the report's folder, then renames it
// over PATH: a report is whole or not there, never half written over
// what was there before. (A report over a symbolic link replaces the link.)
bool writeReport(const char* path, const std::function<void(std::FILE*)>& write) {
    // A device or a pipe (/dev/stdout, /dev/null) is written as it is: a
    // rename would put a file in its place.
    struct stat existing;
    if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
        std::FILE* out = std::fopen(path, "wb");
        bool written = out != nullptr;
        if (written) {
            write(out);
            // A failed write may show up during the writing or only when fclose flushes the
            // buffer, so both are checked. The &= does not short-circuit, so the file is closed
            // even after an error.
            written = std::ferror(out) == 0;
            written &= std::fclose(out) == 0;
        }
        if (!written)
            std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return written;
    }
    // The temporary file lies beside the target because rename cannot move a file from one file
    // system to another. mkstemp replaces the six X's within the string itself, which is why it
    // gets data() and why the string names the real file afterwards.
    std::string temporary = std::string(path) + ".XXXXXX";
    int descriptor = mkstemp(temporary.data());
    std::FILE* out = descriptor < 0 ? nullptr : fdopen(descriptor, "wb");
    if (out == nullptr) {
        // If fdopen fails, the descriptor is still ours to close and the empty temporary file is
        // ours to remove. Once it succeeds, fclose closes the descriptor too.
        if (descriptor >= 0) {
            close(descriptor);
            unlink(temporary.c_str());
        }
        std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return false;
    }
    // The permissions a new file gets, not mkstemp's 0600.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. It belongs to the whole
    // process, so this should stay out of the worker threads; as it stands, reports are written
    // after runTasks has joined them.
    umask(mask);
    // With the usual mask 022, 0666 becomes 0644. This is done before the rename, so the report
    // has its final permissions when it appears under its own name.
    fchmod(descriptor, 0666 & ~mask);
    write(out);
    bool written = std::ferror(out) == 0;
    written &= std::fclose(out) == 0;
    // The rename is tried only when the whole content was written and closed without an error;
    // otherwise the earlier report stays as it was.
    if (!written || std::rename(temporary.c_str(), path) != 0) {
        // Without this, each failed attempt would leave a file with a random ending in the
        // report's folder.
        unlink(temporary.c_str());
        std::fprintf(stderr, "tern-test: cannot write %s\n", path);
        return false;
    }
    return true;
}

// Reads a cases file, or prints why it is refused; false then.
bool loadCases(const char* casesPath, CasesFile* file) {
    CasesError error;
    if (readCasesFile(casesPath, file, &error))
        return true;
    // A line of zero or below means that the error belongs to no line, and the message then names
    // only the file.
    if (error.line > 0)
        std::fprintf(stderr, "tern-test: %s:%d: %s\n", casesPath, error.line, error.message.c_str());
    else
        std::fprintf(stderr, "tern-test: %s: %s\n", casesPath, error.message.c_str());
    return false;
}

// Whether every program a case names exists; prints the first that does not.
bool checkOwnPrograms(const char* casesPath, const CasesFile* file) {
    for (const Case& item : file->cases) {
        // For a case with its program as text, or with none, both paths are empty and the case is
        // passed over below. In a table that mixes them, such a case runs the program of the row.
        const std::string& own = !item.file.empty() ? item.file : item.nasm;
        struct stat info;
        if (!own.empty() && (stat(own.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
            std::fprintf(stderr, "tern-test: %s:%d: %s: no such file\n", casesPath, item.line, own.c_str());
            return false;
        }
    }
    return true;
}

// Builds and runs every program on the cases: one row per program, or
// without programs one row whose cases bring theirs. Returns whether every
// program was built.
bool gradeFile(const Toolchain* tools, const CasesFile* file, const char* casesPath,
               const std::vector<std::string>& programs, int jobs, std::vector<ProgramResult>* rows,
               std::vector<Task>* tasks) {
    // Without programs there is still one row, so callers may use rows[0] without a check. The
    // rows are complete before a task starts, because the threads hold pointers to them.
    rows->assign(programs.empty() ? 1 : programs.size(), ProgramResult{});
    tasks->clear();
    // Sharing works within one row only, as the row's number is part of the key. In a table of 3
    // programs, a driver named by two cases is built 3 times and not 6.
    std::map<std::string, std::size_t> taskOfProgram;  // the cases that share a program share its build
    for (std::size_t row = 0; row < rows->size(); ++row) {
        (*rows)[row].program = programs.empty() ? casesPath : programs[row];
        (*rows)[row].results.resize(file->cases.size());
        // The task of the row's own program, made at its first case (the
        // cases before it may have made tasks of their own programs).
        constexpr std::size_t NONE = SIZE_MAX;
        // An index and not a pointer to the task, because adding more tasks may move the vector's
        // contents.
        std::size_t shared = NONE;
        for (std::size_t k = 0; k < file->cases.size(); ++k) {
            const Case& item = file->cases[k];
            // Such a case needs programs[row], so with an empty list of programs each case must
            // bring its own. main refuses other files before it calls, and gradeCourse skips an
            // exercise that nobody handed in.
            if (!caseHasProgram(&item)) {
                if (shared == NONE) {
                    shared = tasks->size();
                    tasks->emplace_back();
                    tasks->back().tern = programs[row];
                    tasks->back().label = programs[row];
                    tasks->back().row = row;
                }
                (*tasks)[shared].cases.push_back(k);
                continue;
            }
            // The letter keeps a path apart from a program text with the same characters, and it
            // also ends the row's number: file "a" in row 1 gives "1fa" and in row 11 "11fa".
            std::string key = std::to_string(row) + (!item.file.empty()   ? "f" + item.file
                                                     : !item.nasm.empty() ? "n" + item.nasm
                                                                          : "t" + item.program);
            auto found = taskOfProgram.find(key);
            if (found == taskOfProgram.end()) {
                // The size before the push is the index that the new task is about to get, so the
                // entry is made first and push_back must follow.
                found = taskOfProgram.emplace(key, tasks->size()).first;
                Task task;
                task.tern = item.file;
                task.nasm = item.nasm;
                task.text = item.file.empty() && item.nasm.empty() ? item.program : "";
                // A program given as text has no path, so its messages are labelled with the place
                // of its case, in the form "x.cases:12 (case name)".
                task.label = !item.file.empty() ? item.file
                             : !item.nasm.empty() ? item.nasm
                                                  : std::string(casesPath) + ":" + std::to_string(item.line) +
                                                        " (case " + item.name + ")";
                task.row = row;
                task.ownProgram = true;
                tasks->push_back(std::move(task));
            }
            (*tasks)[found->second].cases.push_back(k);
        }
    }
    // Building and running happen in here. The tasks had to be complete first, since the threads
    // hold pointers into the vector and adding to it could move them.
    runTasks(tools, file, tasks, jobs, rows);

    bool allBuilt = true;
    for (const Task& task : *tasks) {
        // A row is "not built" when its own program failed; a case's program failing shows in its line.
        if (!task.built) {
            // A case's own program counts here as well, so one that does not build gives exit
            // status 3 even though the row still counts as built.
            allBuilt = false;
            if (!task.ownProgram) {
                (*rows)[task.row].built = false;
                (*rows)[task.row].buildMessage = task.buildMessage;
            }
        } else if (!task.ownProgram) {
            (*rows)[task.row].warnings = task.warnings;
        }
    }
    // No points without running: where the program under test did not
    // build, the cases that bring a program of their own score nothing either.
    for (ProgramResult& row : *rows)
        if (!row.built)
            for (CaseResult& result : row.results)
                if (result.stop != STOP_NOT_RUN) {
                    // Only results whose stop was set by a run are replaced. A case whose own
                    // program failed to build never ran, so it keeps the more exact reason that
                    // runTask gave it.
                    result = CaseResult{};
                    result.reason = "the program did not compile";
                }
    return allBuilt;
}

// The limit options (--output, --seconds, ...) over the file's settings.
void applyLimitOptions(const Options* options, CasesFile* file) {
    // Must run after the cases file is loaded and before grading, since it overwrites what the
    // file set. The defaults count as well as the cases: runTask takes the build limits of the
    // program under test from them.
    for (const auto& [name, value] : options->limits) {
        std::string message;  // checked when the options were read
        applyLimitSetting(name, value, &file->defaults, &message);
        for (Case& item : file->cases)
            applyLimitSetting(name, value, &item.settings, &message);
    }
}

// A file read while grading, which no report may be written over.
struct InputFile {
    std::string path;
    std::string what;
};

// The inputs of one cases file: itself, the programs under test and the
// programs its cases bring.
void addInputs(const std::string& casesPath, const std::vector<std::string>& programs, const CasesFile* file,
               std::vector<InputFile>* inputs) {
    // Paths are added without a look at whether they exist. gradeCourse names a program for each
    // student and exercise, handed in or not, and a missing one matches no output later.
    inputs->push_back({casesPath, "the cases file"});
    for (const std::string& program : programs)
        inputs->push_back({program, "a program to test"});
    for (const Case& item : file->cases) {
        if (!item.file.empty())
            inputs->push_back({item.file, "the program of case " + item.name});
        if (!item.nasm.empty())
            inputs->push_back({item.nasm, "the driver of case " + item.name});
    }
}

// The reports the options name, each with its option.
std::vector<std::pair<std::string, std::string>> reportOutputs(const Options* options) {
    // The option is kept with its path so that refuseOverwriting can say which of them is at
    // fault. The --feedback files are added by the callers, as their names depend on the mode.
    std::vector<std::pair<std::string, std::string>> outputs;
    for (auto [option, path] : {std::pair{"--csv", options->csvPath}, std::pair{"--json", options->jsonPath},
                                std::pair{"--junit", options->junitPath}})
        if (path != nullptr)
            outputs.emplace_back(option, path);
    return outputs;
}

// A report or feedback file over an input would destroy it: the same file
// (device and inode) as an input, or as another report. OUTPUTS holds each
// file to be written with the option that names it.
void refuseOverwriting(const std::vector<InputFile>& inputs,
                       const std::vector<std::pair<std::string, std::string>>& outputs) {
    // Each output is held against the inputs and against the outputs before it, so a pair of
    // outputs is compared once and the message blames the later of the two.
    for (std::size_t k = 0; k < outputs.size(); ++k) {
        const auto& [option, path] = outputs[k];
        struct stat report;
        if (stat(path.c_str(), &report) != 0)
            continue;
        // Device and inode are compared and not the text of the paths, so "a.csv" and "./a.csv"
        // match, and so do a file and a symbolic or hard link to it.
        auto same = [&report](const std::string& other) {
            struct stat info;
            return stat(other.c_str(), &info) == 0 && info.st_dev == report.st_dev && info.st_ino == report.st_ino;
        };
        for (const InputFile& input : inputs)
            if (same(input.path)) {
                std::fprintf(stderr, "tern-test: %s %s: that is %s (%s); a report is not written over an input\n",
                             option.c_str(), path.c_str(), input.what.c_str(), input.path.c_str());
                std::exit(STATUS_USAGE);
            }
        for (std::size_t j = 0; j < k; ++j)
            if (same(outputs[j].second)) {
                std::fprintf(stderr, "tern-test: %s %s: that is the file of %s too\n", option.c_str(), path.c_str(),
                             outputs[j].first.c_str());
                std::exit(STATUS_USAGE);
            }
    }
}

// A name for a program's feedback file: its path without .tern, folders
// joined with "_" (so two students' gcd.tern do not meet).
std::string feedbackName(const std::string& program, FeedbackFormat format) {
    std::string name = program;
    // "./hw/ann/gcd.tern" loses its "./" here, then the ending, and the slashes become
    // underscores, which gives "hw_ann_gcd.md" for Markdown. The loop also takes care of a
    // repeated "./".
    while (name.substr(0, 2) == "./")
        name.erase(0, 2);
    // Other endings stay. A run without programs passes the path of the cases file, so "gcd.cases"
    // gives "gcd.cases.md".
    if (endsWith(name.c_str(), ".tern"))
        name.resize(name.size() - 5);
    for (char& ch : name)
        if (ch == '/')
            ch = '_';
    return name + (format == FEEDBACK_TEXT ? ".txt" : format == FEEDBACK_JSON ? ".json" : ".md");
}

// An existing folder is fine and its files stay. Only the last part of the path is made, so the
// folder above it must exist already.
bool makeFolder(const char* path) {
    struct stat info;
    if (stat(path, &info) == 0 && S_ISDIR(info.st_mode))
        return true;
    if (mkdir(path, 0777) == 0)
        return true;
    std::fprintf(stderr, "tern-test: cannot make the folder %s\n", path);
    return false;
}

// The check against overwriting and the writing both build their paths here, so the path that was
// checked is the path that is written.
std::string feedbackPath(const Options* options, const std::string& name) {
    return std::string(options->feedbackDir) + "/" + name;
}

bool writeFeedbackFiles(const Options* options, const CasesFile* file, const std::vector<ProgramResult>& rows) {
    if (!makeFolder(options->feedbackDir))
        return false;
    // A failed file does not stop the others: each is tried, and the result is false if one of
    // them could not be written.
    bool written = true;
    for (const ProgramResult& row : rows) {
        // The name comes from row.program, which gradeFile sets to the program's path or to the
        // path of the cases file. main derives the names it checks from the same values, so the
        // two places must stay in step.
        std::string path = feedbackPath(options, feedbackName(row.program, options->feedbackFormat));
        written &= writeReport(path.c_str(), [&](std::FILE* out) {
            if (options->feedbackFormat == FEEDBACK_JSON)
                writeStudentJson(out, file, {row});
            else
                writeFeedback(out, file, &row, options->feedbackFormat == FEEDBACK_MARKDOWN);
        });
    }
    return written;
}

// A salt of its own for each link, so that equal expected outputs in two
// exercises do not show as equal hashes.
std::string freshSalt() {
    std::string salt;
    std::FILE* random = std::fopen("/dev/urandom", "rb");
    // Twelve is a multiple of three, so base64 turns these bytes into sixteen characters with no
    // bits left over.
    unsigned char bytes[12] = {};
    if (random != nullptr) {
        if (std::fread(bytes, 1, sizeof bytes, random) != sizeof bytes)
            std::fprintf(stderr, "tern-test: warning: a short read of /dev/urandom\n");
        std::fclose(random);
    }
    std::string_view view(reinterpret_cast<const char*>(bytes), sizeof bytes);
    std::uint64_t clock = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return base64Url(view) + base64Url(std::to_string(clock)).substr(0, 4);
}

// Neither compiles nor runs a program, which is why main calls it before the tools are looked for.
// The result is one line on standard output, and messages go to standard error.
int printLink(const Options* options) {
    const std::vector<const char*>& args = options->arguments;
    if (args.size() > 1)
        usageError("--link takes a cases file and at most one starting program");
    CasesFile file;
    if (!loadCases(options->linkCases, &file))
        return STATUS_USAGE;
    for (const Case& item : file.cases) {
        // One such case refuses the whole file, since leaving the case out of the link would
        // quietly change the exercise.
        const char* problem = caseHasProgram(&item)                    ? "brings its own program"
                              : item.settings.compare == COMPARE_BYTES ? "compares bytes, which the page does not"
                                                                       : nullptr;
        if (problem != nullptr) {
            std::fprintf(stderr, "tern-test: %s:%d: case %s %s: an exercise's cases run the student's program\n",
                         options->linkCases, item.line, item.name.c_str(), problem);
            return STATUS_USAGE;
        }
    }
    // The file's own task and starting program, unless others are named.
    std::string start = file.start;
    // Both texts are copies, as readFile below may put the content of a named file in their place.
    std::string task = file.task;
    if (!args.empty() && !readFile(args[0], &start)) {
        std::fprintf(stderr, "tern-test: %s: cannot read the starting program\n", args[0]);
        return STATUS_USAGE;
    }
    if (options->taskPath != nullptr && !readFile(options->taskPath, &task)) {
        std::fprintf(stderr, "tern-test: %s: cannot read the task\n", options->taskPath);
        return STATUS_USAGE;
    }
    // Text files usually end in a newline, which would otherwise become part of the task in the
    // link. "\r" is taken off too, for files with CRLF endings. The starting program is not
    // trimmed.
    while (!task.empty() && (task.back() == '\n' || task.back() == '\r'))
        task.pop_back();
    std::printf("%s\n", exerciseLink(&file, start, task, options->url, freshSalt()).c_str());
    // Standard output is buffered, so a full disk or a closed pipe may show only here.
    return std::fflush(stdout) == 0 ? STATUS_PASSED : STATUS_USAGE;
}

// The names in a folder, sorted; folders or files ending in suffix.
std::vector<std::string> folderEntries(const std::string& dir, bool folders, const char* suffix) {
    std::vector<std::string> names;
    DIR* stream = opendir(dir.c_str());
    // A folder that cannot be opened gives the same empty list as one without matching entries.
    if (stream == nullptr)
        return names;
    while (dirent* entry = readdir(stream)) {
        std::string name = entry->d_name;
        // Drops "." and "..", which readdir also returns, along with hidden entries such as
        // ".git", which would otherwise be taken for a student.
        if (name.empty() || name[0] == '.')
            continue;
        struct stat info;
        if (stat((dir + "/" + name).c_str(), &info) != 0)
            continue;
        // The && binds tighter than the ?:, so the suffix is tested for files only, and
        // gradeCourse can pass an empty one when it asks for folders.
        if (folders ? S_ISDIR(info.st_mode) : S_ISREG(info.st_mode) && endsWith(name.c_str(), suffix))
            names.push_back(name);
    }
    closedir(stream);
    // readdir promises no order. Sorting gives the students and exercises of the gradebook the
    // same order on each run.
    std::sort(names.begin(), names.end());
    return names;
}

// Works in stages: read and check each cases file, make sure no output falls on an input, grade
// one exercise at a time for the students who handed it in, then print the gradebook and write the
// files. A mistake in the last cases file is thus found before the first program is built.
int gradeCourse(const Options* options, const Toolchain* tools) {
    std::string dir = options->courseDir;
    struct stat info;
    if (stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        std::fprintf(stderr, "tern-test: %s: not a folder\n", dir.c_str());
        return STATUS_USAGE;
    }
    if (!options->arguments.empty())
        usageError("--course takes the course folder alone");
    Gradebook book;
    book.students = folderEntries(dir, true, "");
    std::vector<std::string> casesFiles = folderEntries(dir, false, ".cases");
    if (casesFiles.empty()) {
        std::fprintf(stderr, "tern-test: %s: no NAME.cases file for an exercise\n", dir.c_str());
        return STATUS_USAGE;
    }
    std::vector<CasesFile> files(casesFiles.size());
    for (std::size_t e = 0; e < casesFiles.size(); ++e) {
        std::string path = dir + "/" + casesFiles[e];
        if (!loadCases(path.c_str(), &files[e]) || !checkOwnPrograms(path.c_str(), &files[e]))
            return STATUS_USAGE;
        // Six is the length of ".cases", so "gcd.cases" leaves "gcd", the name that is looked for
        // in each student's folder with ".tern" added. The loop adds one entry for each file, so
        // exercises, maxPoints and files share the index e.
        book.exercises.push_back(casesFiles[e].substr(0, casesFiles[e].size() - 6));
        // Summed from the cases themselves and not from results, because the feedback for a
        // missing program also says how many points it could have brought.
        int maxPoints = 0;
        for (const Case& item : files[e].cases)
            maxPoints += item.settings.points;
        book.maxPoints.push_back(maxPoints);
        applyLimitOptions(options, &files[e]);
    }
    // Every program of the course is an input; the gradebook and each
    // student's feedback are written over none.
    std::vector<InputFile> inputs;
    for (std::size_t e = 0; e < casesFiles.size(); ++e) {
        std::vector<std::string> programs;
        for (const std::string& student : book.students)
            programs.push_back(dir + "/" + student + "/" + book.exercises[e] + ".tern");
        addInputs(dir + "/" + casesFiles[e], programs, &files[e], &inputs);
    }
    std::vector<std::pair<std::string, std::string>> outputs = reportOutputs(options);
    // A course writes Markdown or plain text only, since main refuses JSON feedback together with
    // --course. That is why a single flag can choose between the two endings.
    bool markdown = options->feedbackFormat == FEEDBACK_MARKDOWN;
    if (options->feedbackDir != nullptr)
        for (const std::string& student : book.students)
            outputs.emplace_back("--feedback", feedbackPath(options, student + (markdown ? ".md" : ".txt")));
    refuseOverwriting(inputs, outputs);
    // One row of cells for each student and a column for each exercise. A cell that is not filled
    // below stands for a program that was not handed in.
    book.cells.assign(book.students.size(), std::vector<GradebookCell>(book.exercises.size()));
    // results[student][exercise], present or not.
    std::vector<std::vector<ProgramResult>> results(book.students.size(),
                                                    std::vector<ProgramResult>(book.exercises.size()));
    bool allBuilt = true;
    bool allPassed = true;
    for (std::size_t e = 0; e < book.exercises.size(); ++e) {
        std::vector<std::string> programs;
        // Maps a result row back to its student, as rows exist only for programs that were found.
        // If the second of three students has no file, whose is {0, 2} and row 1 belongs to
        // student 2.
        std::vector<std::size_t> whose;
        for (std::size_t s = 0; s < book.students.size(); ++s) {
            std::string program = dir + "/" + book.students[s] + "/" + book.exercises[e] + ".tern";
            if (stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
                programs.push_back(program);
                whose.push_back(s);
            } else {
                // A missing program does not stop the grading, but it keeps the exit status from
                // being 0.
                allPassed = false;
            }
        }
        // gradeFile would take an empty list to mean that the cases bring their own programs and
        // would make a row that belongs to no student.
        if (programs.empty())
            continue;
        std::string casesPath = dir + "/" + casesFiles[e];
        std::vector<ProgramResult> rows;
        std::vector<Task> tasks;
        // The &= calls gradeFile for each exercise, even after a program in an earlier one failed
        // to build.
        allBuilt &= gradeFile(tools, &files[e], casesPath.c_str(), programs, options->jobs, &rows, &tasks);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            GradebookCell& cell = book.cells[whose[r]][e];
            cell.present = true;
            cell.built = rows[r].built;
            // The tally must be taken before the row is moved into results at the end of this
            // loop.
            cell.tally = tallyResults(&files[e], &rows[r]);
            allPassed &= cell.tally.passed == cell.tally.cases;
            // The path served to find and build the program; from here on the row goes by the
            // shorter "student/exercise.tern".
            rows[r].program = book.students[whose[r]] + "/" + book.exercises[e] + ".tern";
            results[whose[r]][e] = std::move(rows[r]);
        }
    }
    printGradebook(stdout, &book);
    bool written = true;
    if (options->csvPath != nullptr)
        written &= writeReport(options->csvPath, [&](std::FILE* out) { writeGradebookCsv(out, &book); });
    if (options->feedbackDir != nullptr && makeFolder(options->feedbackDir)) {
        for (std::size_t s = 0; s < book.students.size(); ++s) {
            std::string path = feedbackPath(options, book.students[s] + (markdown ? ".md" : ".txt"));
            written &= writeReport(path.c_str(), [&](std::FILE* out) {
                // The heading shows the student's sum over the exercises, and one section for each
                // exercise follows it.
                Tally total = gradebookTotal(&book, s);
                std::fprintf(out, markdown ? "# %s: %d of %d points\n\n" : "%s: %d of %d points\n\n",
                             book.students[s].c_str(), total.points, total.maxPoints);
                for (std::size_t e = 0; e < book.exercises.size(); ++e) {
                    // The exercise is still listed, with 0 of its points, so the student sees that
                    // it is missing. Its element in results is an empty default and must not reach
                    // writeFeedback.
                    if (!book.cells[s][e].present) {
                        std::fprintf(out, markdown ? "# %s.tern: missing\n\n0 of %d points\n\n"
                                                   : "%s.tern: missing\n0 of %d points\n\n",
                                     book.exercises[e].c_str(), book.maxPoints[e]);
                        continue;
                    }
                    writeFeedback(out, &files[e], &results[s][e], markdown);
                }
            });
        }
    } else if (options->feedbackDir != nullptr) {
        // makeFolder has printed its message already; this only carries the failure into the exit
        // status.
        written = false;
    }
    // Output that could not be written outranks the verdicts, as the caller would otherwise trust
    // a status whose report is missing or old.
    if (std::fflush(stdout) != 0 || !written)
        return STATUS_USAGE;
    return !allBuilt ? STATUS_NOT_COMPILED : allPassed ? STATUS_PASSED : STATUS_FAILED;
}

}  // namespace

// The checks run from cheap to costly: options, mode, paths, cases file, clashes between outputs
// and inputs, then the tools, and only then the building. A mistake on the command line is
// therefore reported before time is spent on a program.
int main(int argc, char** argv) {
    // Each case gets a new machine, whose memory is a few blocks of 1 MiB.
    // Served by mmap, every block would be mapped, faulted in page by page
    // and unmapped again for every case, ten times the cost of the run
    // itself; from the heap, the blocks of one case are reused by the next.
    mallopt(M_MMAP_THRESHOLD, 8 << 20);
    // Freed memory at the top of the heap goes back to the system only beyond 64 MiB. With a lower
    // limit the heap could shrink after one case and have to grow again for the next, which would
    // undo the gain of the line above.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    Options options;
    if (!readOptions(argc, argv, &options))
        return STATUS_PASSED;
    if (options.linkCases != nullptr)
        return printLink(&options);
    // A run with --link has returned by now, so either option here was given without it.
    if (options.taskPath != nullptr || *options.url != '\0')
        usageError("--task and --url go with --link");
    const std::vector<const char*>& args = options.arguments;
    // After this, either --course was given or args has at least one element, which the reads of
    // args[0] below depend on.
    if (args.empty() && options.courseDir == nullptr)
        usageError(nullptr);

    Toolchain tools;
    std::string missing;
    // A lambda, so that the search can wait until the arguments of the chosen mode have been
    // checked.
    auto findTools = [&]() {
        if (findToolchain(argv[0], &tools, &missing))
            return true;
        std::fprintf(stderr, "tern-test: cannot run programs without %s\n", missing.c_str());
        return false;
    };
    if (options.courseDir != nullptr) {
        if (options.jsonPath != nullptr || options.junitPath != nullptr || options.feedbackFormat == FEEDBACK_JSON)
            usageError("--course writes its gradebook with --csv and text or Markdown feedback; "
                       "JSON and JUnit go with one cases file");
        return findTools() ? gradeCourse(&options, &tools) : STATUS_USAGE;
    }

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
    if (!loadCases(casesPath, &file))
        return STATUS_USAGE;
    // With no program on the command line, a case that brings none has nothing to run, and
    // gradeFile relies on this having been ruled out.
    if (programs.empty())
        for (const Case& item : file.cases)
            if (!caseHasProgram(&item)) {
                std::fprintf(stderr,
                             "tern-test: %s:%d: case %s has no program of its own; name the program: "
                             "tern-test PROG.tern %s\n",
                             casesPath, item.line, item.name.c_str(), casesPath);
                return STATUS_USAGE;
            }
    if (!checkOwnPrograms(casesPath, &file))
        return STATUS_USAGE;
    applyLimitOptions(&options, &file);
    std::vector<InputFile> inputs;
    addInputs(casesPath, programs, &file, &inputs);
    std::vector<std::pair<std::string, std::string>> outputs = reportOutputs(&options);
    // Without programs there is a single row under the name of the cases file, so that name stands
    // in for the list here just as it does in gradeFile.
    if (options.feedbackDir != nullptr)
        for (const std::string& program : programs.empty() ? std::vector<std::string>{casesPath} : programs)
            outputs.emplace_back("--feedback", feedbackPath(&options, feedbackName(program, options.feedbackFormat)));
    // This must come before the grading: the reports are written at the very end, when a clash
    // would cost the whole run or an input file.
    refuseOverwriting(inputs, outputs);
    if (!findTools())
        return STATUS_USAGE;

    std::vector<ProgramResult> rows;
    std::vector<Task> tasks;
    bool anyNotBuilt = !gradeFile(&tools, &file, casesPath, programs, options.jobs, &rows, &tasks);
    if (oneProgram || programs.empty()) {
        // The single row counts as built even if a case's own program was not, so the full
        // messages are taken from the tasks; the case lines have only the one-line reason.
        if (programs.empty())
            for (const Task& task : tasks)
                if (!task.built)
                    std::printf("%s\n", task.buildMessage.c_str());
        printCaseLines(stdout, &file, &rows[0]);
    } else {
        printTable(stdout, &file, rows);
        // The messages follow the table, each under its program's name, so that the rows of the
        // table stay together.
        for (const ProgramResult& row : rows) {
            if (!row.built)
                std::printf("%s\n", row.buildMessage.c_str());
            if (!row.warnings.empty())
                std::printf("%s: warnings:\n%s\n", row.program.c_str(), indented(row.warnings).c_str());
        }
    }
    // Each report asked for is tried even if an earlier one failed, and one failure is enough to
    // change the exit status.
    bool written = true;
    if (options.csvPath)
        written &= writeReport(options.csvPath, [&](std::FILE* out) { writeCsv(out, &file, rows); });
    if (options.jsonPath)
        written &= writeReport(options.jsonPath, [&](std::FILE* out) { writeJson(out, &file, rows); });
    if (options.junitPath)
        written &= writeReport(options.junitPath, [&](std::FILE* out) { writeJunit(out, &file, rows); });
    if (options.feedbackDir)
        written &= writeFeedbackFiles(&options, &file, rows);
    if (std::fflush(stdout) != 0 || !written)
        return STATUS_USAGE;

    // Tested before the verdicts: a program that was not built also leaves cases that did not
    // pass, and status 1 would hide the reason.
    if (anyNotBuilt)
        return STATUS_NOT_COMPILED;
    // A case that did not run counts like one that failed, since only OUTCOME_PASS is accepted.
    for (const ProgramResult& row : rows)
        for (const CaseResult& result : row.results)
            if (result.outcome != OUTCOME_PASS)
                return STATUS_FAILED;
    return STATUS_PASSED;
}
