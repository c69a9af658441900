// tern-run: compiles a Tern program and runs it on the DOS machine
// (tern-machine), or in a headless DOSBox. On the machine the whole command
// is three short tools and the run: ternc, the translator and nasm build the
// program into a work folder, and tern-machine runs it with its listing and
// line map. DOSBox runs go to the Python helper dosrun.py, which drives it.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/files.h"
#include "debug/whyquestion.h"

namespace {

// Goes to standard output with status 0 when help is asked for, and to standard error with status
// 2 when parseArguments refuses the command line. The default step count is written out here as
// text, so it has to be changed together with DEFAULT_STEPS.
const char USAGE[] =
    "usage: tern-run [--steps N] [--trace | --trace=lines] [--why QUESTION]... PROG.tern\n"
    "       tern-run --dosbox PROG.tern\n"
    "       tern-run --help\n"
    "\n"
    "Compiles PROG.tern with ternc -W (its messages and warnings, each on its\n"
    "token, go to standard error), translates the assembly and the I/O library\n"
    "io.asm into one nasm source, assembles it into a DOS .EXE file and runs it\n"
    "on Tern's own DOS machine (tern-machine), or with --dosbox in a headless\n"
    "DOSBox. Standard input goes to the program; its output comes back on\n"
    "standard output with plain LF line ends. Needs nasm (and python3 and\n"
    "dosbox for --dosbox).\n"
    "\n"
    "Arguments:\n"
    "  PROG.tern       the program to compile and run\n"
    "  --steps N       stop the program after N instructions (default 250000000,\n"
    "                  about ten seconds; 0: no limit); not with --dosbox\n"
    "  --trace         print one line per instruction executed on standard\n"
    "                  error: the count, IP, the instruction as the assembly\n"
    "                  has it, its source line, then AX BX CX DX SP and the top\n"
    "                  stack words after it\n"
    "  --trace=lines   print one line per source statement run on standard\n"
    "                  error: its step, its line, its evaluation (the statement\n"
    "                  with its expression's forms as computed: r = 48 - 36 =\n"
    "                  12) and the variables it changed\n"
    "  --why QUESTION  after the run, answer on standard error from what the\n"
    "                  run recorded (repeatable; not with --dosbox):\n"
    "                  NAME      why the variable has its value: the step and\n"
    "                            line that last stored it, and the variables it\n"
    "                            was computed from with their own last stores\n"
    "                  line:N    how often line N ran, or why it did not: the if\n"
    "                            or while that decides, how often its condition\n"
    "                            was evaluated, the last time with its values;\n"
    "                            or that the program ended or stopped first\n"
    "                  output:K  the step and line that wrote output line K\n"
    "                  stop      why the program stopped: for a divide error the\n"
    "                            divisor and where it was stored, for the steps\n"
    "                            the loop that ran and its condition\n"
    "  --dosbox        run in DOSBox instead of on the machine\n"
    "  --help, -h      print this text and exit\n"
    "\n"
    "Stops: a program that does not end within its steps, divides by zero (or\n"
    "gets a quotient too large for a word), or runs into an interrupt or code\n"
    "outside itself is stopped with a message naming the cause and its source\n"
    "line or address; the output it wrote first is printed.\n"
    "\n"
    "Environment:\n"
    "  TERNC             the compiler to use; otherwise the ternc installed beside\n"
    "                    tern-run (in the build folder beside it), else ternc on\n"
    "                    PATH; the translator tern-masm2nasm and tern-machine are\n"
    "                    looked for beside it when they are not in their own place\n"
    "                    (libexec/tern, or the build folder)\n"
    "  TERN_RUN_TIMEOUT  with --dosbox, seconds the run may take (default 60); a\n"
    "                    program that loops forever or divides by zero is stopped then\n"
    "  TERN_RUN_KEEP     set to 1 to keep the work folder with the generated .asm,\n"
    "                    the nasm source, its listing and the .EXE file; its path\n"
    "                    is printed\n"
    "\n"
    "Exit status:\n"
    "  0  the program ran to its end; its output was printed\n"
    "  1  the program did not compile or assemble, or was stopped (the output\n"
    "     written before it was stopped is still printed)\n"
    "  2  a usage error, or ternc, the translator, tern-machine, io.asm, dosbox,\n"
    "     nasm or python3 missing\n";

// Kept as text because it is handed to tern-machine as an argument and is not calculated with
// here.
constexpr const char* DEFAULT_STEPS = "250000000";

// The start of nasm's message for a program past the small model's segments,
// as the translated program gives it.
constexpr const char* TOO_LARGE = "program too large: ";

// An empty steps or trace means the option was not given. parseArguments relies on this to refuse
// either one beside --dosbox, so the default step count is filled in later, in runOnMachine.
struct Options {
    bool dosbox = false;
    std::string steps;  // empty: the default
    std::string trace;  // "", "--trace" or "--trace=lines"
    std::vector<std::string> whys;  // the questions of --why, in order
    std::string program;
};

// Where the parts are, from where this program lives.
struct Parts {
    // Candidate paths, not checked for existence: findTernc, findBeside and main test them before
    // use, and runInDosbox tests the helper.
    std::string ternc, translator, machine, library, helper;
};

// Hands the status back so that a caller can report and leave in one statement, return fail(...).
int fail(const std::string& message, int status) {
    std::fprintf(stderr, "tern-run: %s\n", message.c_str());
    return status;
}

// Empty text is refused, which is how "--steps=" and a "--steps" with nothing after it become
// usage errors. A sign is refused too, but the size of the number is not limited here.
bool allDigits(const std::string& text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// False for a usage error.
bool parseArguments(int argc, char** argv, Options* options) {
    // Tells a first program name from a second one, which is a usage error.
    bool haveProgram = false;
    for (int k = 1; k < argc; ++k) {
        std::string arg = argv[k];
        if (arg == "--dosbox") {
            options->dosbox = true;
        } else if (arg == "--trace" || arg == "--trace=lines") {
            // A later --trace or --steps replaces an earlier one, while the questions of --why add
            // up.
            options->trace = arg;
        } else if (arg == "--why" || arg.rfind("--why=", 0) == 0) {
            // The separate form takes the next argument whatever it looks like, even one starting
            // with '-'. At the end of the line the question is empty, and isWhyQuestion judges it
            // like the others.
            std::string question = arg == "--why" ? (++k < argc ? argv[k] : "") : arg.substr(std::strlen("--why="));
            if (!isWhyQuestion(question))
                return false;
            options->whys.push_back(question);
        } else if (arg == "--steps" || arg.rfind("--steps=", 0) == 0) {
            std::string value;
            if (arg == "--steps")
                value = ++k < argc ? argv[k] : "";
            else
                value = arg.substr(std::strlen("--steps="));
            if (!allDigits(value))
                return false;
            // As a number: leading zeros go, as they would in the count.
            std::size_t first = value.find_first_not_of('0');
            // "007" has its first other digit at index 2 and becomes "7". "000" has none and
            // becomes "0", which means no limit, and not an empty string, which would mean the
            // default.
            options->steps = first == std::string::npos ? "0" : value.substr(first);
        } else if (arg.rfind('-', 0) == 0 || haveProgram) {
            // Only the first character is looked at, so a program whose name begins with '-' has
            // to be given with a folder, as in ./-x.tern.
            return false;
        } else {
            options->program = arg;
            haveProgram = true;
        }
    }
    if (!haveProgram)
        return false;
    // Checked after the loop so that the order of the options does not matter. An explicit --steps
    // 0 conflicts with --dosbox as well, since steps then holds "0" and is not empty.
    return !(options->dosbox && (!options->steps.empty() || !options->trace.empty() || !options->whys.empty()));
}

// Installed (PREFIX/bin/tern-run, with PREFIX/share/tern) or in a build
// folder of the source tree (ternc and the tools beside it, io.asm and
// dosrun.py in the tree's runtime/ and tools/).
Parts findParts(const char* argv0) {
    char self[4096];
    // readlink puts no null at the end, so the string below is made from the length it returns.
    // The link leads to the real file even when tern-run was started through PATH or a symbolic
    // link; argv[0] is the fallback where /proc gives nothing.
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string here = length > 0 ? parentOf(std::string(self, static_cast<std::size_t>(length)))
                                  : parentOf(argv0 ? argv0 : ".");
    // For /usr/local/bin/tern-run, here is /usr/local/bin, prefix is /usr/local and share is
    // /usr/local/share/tern. For a build folder, prefix is the source tree that holds it.
    std::string prefix = parentOf(here);
    std::string share = prefix + "/share/tern";
    Parts parts;
    parts.ternc = here + "/ternc";
    // The installed helper decides between the two layouts, and all four paths then come from the
    // same one, so an installed tool is not paired with the library of a source tree.
    if (isFile(share + "/dosrun.py")) {
        parts.translator = prefix + "/libexec/tern/tern-masm2nasm";
        parts.machine = prefix + "/libexec/tern/tern-machine";
        parts.library = share + "/io.asm";
        parts.helper = share + "/dosrun.py";
    } else {
        parts.translator = here + "/tern-masm2nasm";
        parts.machine = here + "/tern-machine";
        parts.library = prefix + "/runtime/io.asm";
        parts.helper = prefix + "/tools/dosrun.py";
    }
    return parts;
}

// The ternc to run, or "".
std::string findTernc(const std::string& beside) {
    // A TERNC that is set is final: when it leads to no program, the compilers beside tern-run and
    // on PATH are not tried in its place. An empty TERNC counts as not set.
    if (const char* given = std::getenv("TERNC"); given && *given) {
        return findProgram(given);
    }
    if (access(beside.c_str(), X_OK) == 0)
        return beside;
    return findProgram("ternc");
}

// PATH when it is there, else NAME beside the ternc in use (a ternc built
// elsewhere has its tools beside it).
std::string findBeside(const std::string& path, const std::string& ternc, const std::string& name) {
    if (access(path.c_str(), X_OK) == 0)
        return path;
    // This second choice is returned untested, so the caller has to check it, as main does for
    // both tools.
    return parentOf(ternc) + "/" + name;
}

// A child's status as a number: its exit status, or minus the signal that
// ended it.
int statusOf(const ProgramRun& run) {
    // Exit statuses are not negative, so the sign tells the two apart: status 3 gives 3, signal 11
    // gives -11. Zero is left for a run that ended well, which is what the callers test for.
    return run.signal != 0 ? -run.signal : run.status;
}

// For the messages of failed tools only. A failed read is not reported by itself, since the tool's
// own failure is already being reported.
std::string readText(const std::string& path) {
    std::string text;
    readFile(path, &text);
    return text;
}

std::string strip(std::string text) {
    std::size_t first = text.find_first_not_of(" \t\r\n\f\v");
    // Text of white space only has to leave here, because substr would throw for a start of npos.
    // Otherwise "  a b\n" has first 2 and last 4, and the 3 characters "a b" remain.
    if (first == std::string::npos)
        return "";
    std::size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The work folder and the files put in it, removed at the end unless
// TERN_RUN_KEEP=1 asks to keep them.
struct Work {
    // Every file made in the folder has to be listed in files, because rmdir removes only an empty
    // folder.
    std::string path;
    std::vector<std::string> files;
};

std::string workFile(Work* work, const char* name) {
    std::string path = work->path + "/" + name;
    // Listed before the tool that writes it has run, so that a partly written file of a failed
    // build is removed too. For a file that was not made, unlink simply fails, and endWork ignores
    // that.
    work->files.push_back(path);
    return path;
}

// Has to be called on each way out once the folder exists, since nothing calls it automatically.
// Only the exact value "1" keeps the folder.
void endWork(Work* work) {
    if (const char* keep = std::getenv("TERN_RUN_KEEP"); keep && std::strcmp(keep, "1") == 0) {
        std::fprintf(stderr, "tern-run: work folder kept: %s\n", work->path.c_str());
        return;
    }
    for (const std::string& file : work->files)
        unlink(file.c_str());
    rmdir(work->path.c_str());
}

// Builds the program into WORK: P001.asm, P001.map and when EXPLAINED P001.xmap (ternc -W, whose
// messages go straight to standard error), P001.NSM, P001.LST and P001.EXE.
// Returns "" or why it was not built.
std::string build(Work* work, const std::string& ternc, const std::string& translator, const std::string& nasm,
                  const std::string& library, const std::string& program, bool explained) {
    // These file names are written again in runOnMachine when it puts together the machine's
    // command, so both places have to change together.
    std::string asmPath = workFile(work, "P001.asm");
    std::string mapPath = workFile(work, "P001.map");
    std::string errPath = workFile(work, "P001.err");
    std::vector<std::string> compile{ternc, "-W", "--map", mapPath};
    if (explained) {
        compile.push_back("--exprmap");
        compile.push_back(workFile(work, "P001.xmap"));
    }
    compile.push_back(program);
    // The three build tools read /dev/null, so that input meant for the Tern program is not used
    // up before it runs. ternc writes the assembly to its standard output, which goes into
    // P001.asm.
    ProgramRun run = runProgram(compile, ProgramStreams{"/dev/null", asmPath, ""});
    if (!run.started)
        return "cannot run ternc: " + run.why;
    // The number is enough here, as the messages of ternc have already reached the user.
    if (statusOf(run) != 0)
        return "ternc failed (" + std::to_string(statusOf(run)) + ")";
    std::string nasmPath = workFile(work, "P001.NSM");
    // The translator's standard output is the nasm source, so its messages are kept apart in
    // P001.err and put into the reason returned below.
    run = runProgram({translator, asmPath, library}, ProgramStreams{"/dev/null", nasmPath, errPath});
    if (!run.started)
        return "cannot run the translator: " + run.why;
    if (statusOf(run) != 0)
        return "translation failed: " + strip(readText(errPath));
    std::string exePath = workFile(work, "P001.EXE");
    std::string listPath = workFile(work, "P001.LST");
    run = runProgram({nasm, "-l", listPath, "-f", "bin", "-o", exePath, nasmPath},
                     ProgramStreams{"/dev/null", errPath, "", true});
    if (!run.started)
        return "cannot run nasm: " + run.why;
    if (statusOf(run) != 0) {
        std::string said = readText(errPath);
        // The linked source makes nasm stop with this text when a segment is too large. "error: "
        // has to stand right before it, so that the same words elsewhere in the output are not
        // taken for the message.
        std::size_t at = said.find(std::string("error: ") + TOO_LARGE);
        if (at != std::string::npos) {
            std::size_t from = said.find(TOO_LARGE, at);
            std::size_t end = said.find('\n', from);
            // From "FILE:90: error: program too large: its code takes 70000 bytes" only the part
            // from "program too large" to the line's end is returned, as the user's program is at
            // fault and not nasm. Without a line end, the rest of the text is taken. When code and
            // data are both too large, only the first message is given.
            return said.substr(from, end == std::string::npos ? std::string::npos : end - from);
        }
        return "nasm failed:\n" + said;
    }
    return "";
}

int runOnMachine(const Parts& parts, const std::string& ternc, const std::string& translator,
                 const std::string& machine, const std::string& nasm, const Options& options) {
    // An empty TMPDIR counts as not set.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/tern-run-XXXXXX";
    // mkdtemp writes the folder's real name over the XXXXXX, so it needs a writable buffer ending
    // in a null.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return fail(std::string("cannot make a work folder: ") + std::strerror(errno), 2);
    Work work{name.data(), {}};
    // The expression map only where the run is explained.
    const bool explained = options.trace == "--trace=lines" || !options.whys.empty();
    std::string failed = build(&work, ternc, translator, nasm, parts.library, options.program, explained);
    if (!failed.empty()) {
        endWork(&work);
        return fail(failed, 1);
    }
    // --lines is followed by three files: the nasm listing, the assembly and the line map.
    // Together they lead from an address back to a line of the source.
    std::vector<std::string> command{machine, "--name", "tern-run", "--lf", "--steps",
                                     options.steps.empty() ? DEFAULT_STEPS : options.steps,
                                     "--lines", work.path + "/P001.LST", work.path + "/P001.asm",
                                     work.path + "/P001.map", "--source", options.program};
    // Tests the same flag that build was given, so the expression map is named only when ternc was
    // asked to write it.
    if (explained) {
        command.push_back("--exprmap");
        command.push_back(work.path + "/P001.xmap");
    }
    // Passed on as the user wrote it, since tern-machine takes the same two spellings.
    if (!options.trace.empty())
        command.push_back(options.trace);
    for (const std::string& question : options.whys) {
        command.push_back("--why");
        command.push_back(question);
    }
    command.push_back(work.path + "/P001.EXE");
    // The child writes to the same standard output, so whatever is still buffered here has to go
    // out first.
    std::fflush(stdout);
    ProgramRun run = runProgram(command, ProgramStreams{});
    // Only now, because the machine was given the listing, the maps and the .EXE in this folder,
    // and before the returns below, so that both leave it removed.
    endWork(&work);
    if (!run.started)
        return fail("cannot run tern-machine: " + run.why, 2);
    // Each way of not ending well becomes 1: a status of 3 and a death by signal 11 give the same
    // result.
    return statusOf(run) == 0 ? 0 : 1;
}

// DOSBox runs are the helper's: python3 dosrun.py --tern-run, with the tools
// found here.
int runInDosbox(const Parts& parts, const std::string& ternc, const std::string& translator,
                const Options& options) {
    if (!isFile(parts.helper))
        return fail("helper dosrun.py not found in " + parentOf(parts.helper), 2);
    std::string python = findProgram("python3");
    if (python.empty())
        return fail("python3 not installed", 2);
    // -B keeps Python from writing bytecode files beside the helper. The four paths after
    // --tern-run are told apart by their order alone.
    std::vector<std::string> args{python, "-B", parts.helper, "--tern-run", ternc, translator, parts.library,
                                  options.program};
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which therefore must not change or go away
    // before execv. The cast only fits its signature; execv does not write to the strings.
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv replaces this process without flushing its streams, so buffered output would be lost.
    std::fflush(stdout);
    // Returns only when it fails. Otherwise the helper takes over this process, and its exit
    // status becomes that of tern-run.
    execv(argv[0], argv.data());
    return fail("cannot run python3: " + std::string(std::strerror(errno)), 2);
}

}  // namespace

int main(int argc, char** argv) {
    // Help is recognized only as the sole argument. Standing as an option among others, --help
    // reaches parseArguments, which refuses it as unknown.
    if (argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    Options options;
    if (!parseArguments(argc, argv, &options)) {
        std::fputs(USAGE, stderr);
        return 2;
    }
    Parts parts = findParts(argv[0]);
    std::string ternc = findTernc(parts.ternc);
    if (ternc.empty()) {
        // The message shows the value of TERNC when it is set, since the search then went no
        // further than that name.
        const char* given = std::getenv("TERNC");
        return fail(std::string("ternc not found (") +
                        (given && *given ? std::string("TERNC=") + given : "build it, or set TERNC") + ")",
                    2);
    }
    std::string translator = findBeside(parts.translator, ternc, "tern-masm2nasm");
    // Tested again because findBeside may return a path that does not exist. The message names the
    // first place looked in, not the one beside ternc.
    if (access(translator.c_str(), X_OK) != 0)
        return fail("translator tern-masm2nasm not found: " + parts.translator, 2);
    if (!isFile(parts.library))
        return fail("I/O library not found: " + parts.library, 2);
    // Branches off before tern-machine and nasm are looked for: a DOSBox run does not use the
    // machine, and nasm is not passed to the helper.
    if (options.dosbox)
        return runInDosbox(parts, ternc, translator, options);
    std::string machine = findBeside(parts.machine, ternc, "tern-machine");
    if (access(machine.c_str(), X_OK) != 0)
        return fail("tern-machine not found: " + parts.machine, 2);
    std::string nasm = findProgram("nasm");
    if (nasm.empty())
        return fail("nasm not installed", 2);
    return runOnMachine(parts, ternc, translator, machine, nasm, options);
}
