#include "tester/build.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/files.h"
#include "driver/compile.h"
#include "masm2nasm/translate.h"

extern char** environ;

namespace {

bool writeFile(const std::string& path, std::string_view text) {
    std::FILE* stream = std::fopen(path.c_str(), "wb");
    if (stream == nullptr)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    return std::fclose(stream) == 0 && written;
}

// A folder of its own for one build, removed with everything in it.
struct WorkFolder {
    std::string path;
    std::vector<std::string> files;
};

bool createWorkFolder(WorkFolder* work) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : P_tmpdir) + "/tern-test-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr)
        return false;
    work->path = name.data();
    return true;
}

std::string workFile(WorkFolder* work, const char* name) {
    std::string path = work->path + "/" + name;
    work->files.push_back(path);
    return path;
}

void removeWorkFolder(WorkFolder* work) {
    for (const std::string& file : work->files)
        unlink(file.c_str());
    rmdir(work->path.c_str());
}

// Waits for CHILD to end, at most SECONDS; false when it has not. A pidfd
// wakes the wait the moment the child ends (most builds take milliseconds);
// where there is none, the child is looked at every half millisecond.
bool waitWithin(pid_t child, unsigned seconds, int* status) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    for (;;) {
        pid_t done = waitpid(child, status, WNOHANG);
        if (done == child || (done < 0 && errno != EINTR)) {
            if (pidfd >= 0)
                close(pidfd);
            return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            if (pidfd >= 0)
                close(pidfd);
            return false;
        }
        if (pidfd >= 0) {
            struct pollfd ready = {pidfd, POLLIN, 0};
            poll(&ready, 1, static_cast<int>(std::min<long long>(left.count() + 1, 1000)));
        } else {
            struct timespec pause = {0, 500000};
            nanosleep(&pause, nullptr);
        }
    }
}

// Starts ARGV with its output into OUT (and its errors into ERR, or OUT too
// when null) under the limits. The child shares this process's memory
// until it calls exec (vfork), so it only makes system calls; a fork would
// copy the page tables and fault in every page this process writes
// afterwards, which costs more than the tools' own start.
pid_t startLimited(char* const* argv, const char* out, const char* err, const struct rlimit* memory,
                   const struct rlimit* cpu) {
    pid_t child = vfork();
    if (child != 0)
        return child;
    // A sanitized build's tools reserve terabytes of shadow memory: no
    // address-space limit for them (the file-size and time limits stay).
#ifndef TERN_SANITIZED
    setrlimit(RLIMIT_AS, memory);
#endif
    setrlimit(RLIMIT_FSIZE, memory);
    setrlimit(RLIMIT_CPU, cpu);
    int input = open("/dev/null", O_RDONLY);
    int output = open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int errors = err == nullptr ? output : open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (input < 0 || output < 0 || errors < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(errors, 2) < 0)
        _exit(127);
    execve(argv[0], argv, environ);
    _exit(127);
}

// How a tool's run ended.
struct ToolRun {
    int status = -1;     // its exit status; -1 when it did not exit
    int signal = 0;      // the signal that ended it
    bool timedOut = false;
    bool started = false;
};

// Runs a tool with its standard output and error into files, under the
// limits: an address space and a largest file of LIMITS->megabytes, killed
// after LIMITS->seconds of wall time (and of CPU time, a backstop).
ToolRun runTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath,
                const BuildLimits* limits) {
    ToolRun run;
    // Everything the child needs is made here, before it starts.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    rlim_t bytes = static_cast<rlim_t>(limits->megabytes) << 20;
    struct rlimit memory = {bytes, bytes};
    struct rlimit cpu = {static_cast<rlim_t>(limits->seconds) + 1, static_cast<rlim_t>(limits->seconds) + 2};
    pid_t child = startLimited(argv.data(), outPath.c_str(), errPath == outPath ? nullptr : errPath.c_str(), &memory,
                               &cpu);
    if (child < 0)
        return run;
    run.started = true;
    int status = 0;
    if (!waitWithin(child, limits->seconds, &status)) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR)
            ;
        run.timedOut = true;
        return run;
    }
    if (WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        run.started = run.status != 127;
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
        run.timedOut = run.signal == SIGXCPU;
    }
    return run;
}

std::string trimEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

// What a tool's failed run says: its messages (ERRORS), or why it ended.
std::string toolMessageText(const std::string& tool, const ToolRun& run, const BuildLimits* limits,
                            std::string errors) {
    std::string text = trimEnd(std::move(errors));
    if (text.size() > 4000)
        text = text.substr(0, 4000) + " ...";
    if (run.timedOut)
        return tool + " took longer than its time limit of " + std::to_string(limits->seconds) + " s";
    if (run.signal == SIGXFSZ)
        return tool + " wrote a file larger than its limit of " + std::to_string(limits->megabytes) + " MB";
    if (run.signal != 0)
        return tool + " was ended by signal " + std::to_string(run.signal) + " (its memory limit is " +
               std::to_string(limits->megabytes) + " MB)" + (text.empty() ? "" : ": " + text);
    if (!run.started)
        return tool + " could not be run" + (text.empty() ? "" : ": " + text);
    if (text.find("cannot allocate") != std::string::npos)
        return tool + " ran out of memory (its limit is " + std::to_string(limits->megabytes) + " MB): " + text;
    return text.empty() ? tool + " failed with status " + std::to_string(run.status) : text;
}

std::string toolMessage(const std::string& tool, const ToolRun& run, const BuildLimits* limits,
                        const std::string& errPath) {
    std::string text;
    readFile(errPath, &text);
    return toolMessageText(tool, run, limits, std::move(text));
}

// The largest assembly text translated: many times what 64 KB of code and
// 64 KB of data are written in.
constexpr std::size_t MAX_TRANSLATED_BYTES = 16u << 20;

// Translates first (a compiled program, or a driver) with the library and
// assembles the result; fills the built program's image and listing. A
// program compiled in this process comes as its text (firstText), named
// first; it is written to that file only for a translator of its own.
void assemble(const Toolchain* tools, const BuildLimits* limits, WorkFolder* work, const std::string& first,
              const std::string* firstText, bool driver, BuiltProgram* built) {
    std::string nasmSource = workFile(work, "prog.nsm");
    std::string errors = workFile(work, "prog.err");
    if (firstText != nullptr && !tools->translator.empty() && !writeFile(first, *firstText)) {
        built->message = "cannot write the compiled program into the work folder";
        return;
    }
    if (!tools->translator.empty()) {
        std::vector<std::string> translate{tools->translator};
        if (driver)
            translate.push_back("--driver");
        translate.push_back(first);
        translate.push_back(tools->library);
        ToolRun run = runTool(translate, nasmSource, errors, limits);
        if (run.status != 0) {
            built->message = toolMessage("tern-masm2nasm", run, limits, errors);
            return;
        }
    } else {
        // The same names in its messages as the tool's own.
        std::string read;
        if (firstText == nullptr && !readFile(first, &read)) {
            built->message = "tern-masm2nasm: can't open file for reading: " + first;
            return;
        }
        const std::string& text = firstText != nullptr ? *firstText : read;
        // The translation runs in this process, outside the build limits:
        // an assembly text this large cannot fit the small model anyway.
        if (text.size() > MAX_TRANSLATED_BYTES) {
            built->message = std::string(TOO_LARGE) + "its assembly text takes " + std::to_string(text.size()) +
                             " bytes, more than 64 KB of code and 64 KB of data can come from";
            return;
        }
        std::string out;
        std::string error;
        bool translated = driver ? linkDriver(text, tools->libraryText, tools->library, &out, &error)
                                 : linkProgram(text, first, tools->libraryText, tools->library, &out, &error);
        if (!translated) {
            built->message = "tern-masm2nasm: " + error;
            return;
        }
        if (!writeFile(nasmSource, out)) {
            built->message = "cannot write the translated program into the work folder";
            return;
        }
    }
    std::string image = workFile(work, "prog.bin");
    std::string listing = workFile(work, "prog.lst");
    ToolRun run = runTool({tools->nasm, "-f", "bin", "-o", image, "-l", listing, nasmSource}, errors, errors, limits);
    if (run.status != 0 || !readFile(image, &built->image)) {
        built->message = toolMessage("nasm", run, limits, errors);
        return;
    }
    readFile(listing, &built->listing);
    built->ok = true;
}

void compileAndAssemble(const Toolchain* tools, const BuildLimits* limits, WorkFolder* work,
                        const std::string& source, BuiltProgram* built) {
    std::string assembly = workFile(work, "prog.asm");
    std::string map = workFile(work, "prog.map");
    std::string errors = workFile(work, "prog.cerr");
    ToolRun run = runTool({tools->ternc, "-W", "--map", map, source}, assembly, errors, limits);
    if (run.status != 0) {
        built->message = toolMessage("ternc", run, limits, errors);
        return;
    }
    readFile(errors, &built->warnings);
    built->warnings = trimEnd(built->warnings);
    built->compiled = true;
    readFile(assembly, &built->assembly);
    readFile(map, &built->lineMap);
    assemble(tools, limits, work, assembly, nullptr, false, built);
}

// A source is compiled in this process when it is small (a class's programs
// take a few kilobytes; the compile is linear, at tens of megabytes a
// second) and ternc under the build's memory limit would surely be given the
// stack its nesting may need, so that both accept the same nesting; any
// other is compiled by ternc as a child, under the build limits, as is every
// one when TERNC names the compiler.
constexpr std::int64_t IN_PROCESS_SOURCE_BYTES = std::int64_t{1} << 20;
constexpr std::uint64_t CHILD_ROOM_BESIDE_STACK = std::uint64_t{64} << 20;

bool compilesInProcess(const Toolchain* tools, const BuildLimits* limits, std::int64_t bytes) {
    return tools->compileInProcess && bytes <= IN_PROCESS_SOURCE_BYTES &&
           compileStackBytes(bytes) + CHILD_ROOM_BESIDE_STACK <= limits->megabytes << 20;
}

// Compiles in this process the file at path, or the text when given (path
// then naming it in the messages), as ternc -W --map would, and assembles it.
void compileInProcessAndAssemble(const Toolchain* tools, const BuildLimits* limits, WorkFolder* work,
                                 const char* path, const std::string_view* text, BuiltProgram* built) {
    CompiledProgram compiled;
    compileInProcess(path, text, CLANG_DIAGNOSTICS, &compiled);
    if (compiled.status != 0) {
        ToolRun run;
        run.status = compiled.status;
        run.started = true;
        built->message = toolMessageText("ternc", run, limits, std::move(compiled.messages));
        return;
    }
    built->warnings = trimEnd(std::move(compiled.messages));
    built->compiled = true;
    built->assembly = std::move(compiled.assembly);
    built->lineMap = std::move(compiled.lineMap);
    assemble(tools, limits, work, workFile(work, "prog.asm"), &built->assembly, false, built);
}

bool fileCompilesInProcess(const Toolchain* tools, const BuildLimits* limits, const std::string& path) {
    struct stat file;
    return stat(path.c_str(), &file) == 0 && S_ISREG(file.st_mode) && compilesInProcess(tools, limits, file.st_size);
}

}  // namespace

bool findToolchain(const char* argv0, Toolchain* tools, std::string* missing) {
    char self[4096];
    ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string here = length > 0 ? parentOf(std::string(self, static_cast<std::size_t>(length)))
                                  : parentOf(argv0 ? argv0 : ".");
    std::string prefix = parentOf(here);
    bool installed = isFile(prefix + "/share/tern/io.asm") && !isFile(here + "/tern-masm2nasm");
    tools->ternc = here + "/ternc";
    tools->compileInProcess = true;
    tools->translator.clear();
    tools->library = installed ? prefix + "/share/tern/io.asm" : prefix + "/runtime/io.asm";
#ifdef TERN_SOURCE_LIBRARY
    // A build folder outside the source tree: the runtime of the sources it was built from.
    if (!installed && !isFile(tools->library))
        tools->library = TERN_SOURCE_LIBRARY;
#endif
    tools->nasm = "nasm";
    if (const char* given = std::getenv("TERNC"); given && *given) {
        tools->ternc = findProgram(given).empty() ? given : findProgram(given);
        tools->compileInProcess = false;
    }
    if (const char* given = std::getenv("TERN_MASM2NASM"); given && *given)
        tools->translator = given;
    if (const char* given = std::getenv("TERN_IO_ASM"); given && *given)
        tools->library = given;
    if (const char* given = std::getenv("NASM"); given && *given)
        tools->nasm = given;
    missing->clear();
    auto note = [missing](const std::string& what) {
        *missing += (missing->empty() ? "" : ", ") + what;
    };
    if (!isProgram(tools->ternc))
        note("ternc (" + tools->ternc + ")");
    if (!tools->translator.empty() && !isProgram(tools->translator))
        note("tern-masm2nasm (" + tools->translator + ")");
    if (!isFile(tools->library) || !readFile(tools->library, &tools->libraryText))
        note("io.asm (" + tools->library + ")");
    std::string nasm = findProgram(tools->nasm);
    if (nasm.empty())
        note("nasm");
    else
        tools->nasm = nasm;
    return missing->empty();
}

void buildTernFile(const Toolchain* tools, const BuildLimits* limits, const std::string& path, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    if (fileCompilesInProcess(tools, limits, path))
        compileInProcessAndAssemble(tools, limits, &work, path.c_str(), nullptr, built);
    else
        compileAndAssemble(tools, limits, &work, path, built);
    removeWorkFolder(&work);
}

void buildTernText(const Toolchain* tools, const BuildLimits* limits, std::string_view text, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    if (compilesInProcess(tools, limits, static_cast<std::int64_t>(text.size()))) {
        // Named as the messages of a text compiled by ternc are shown.
        compileInProcessAndAssemble(tools, limits, &work, "program", &text, built);
        removeWorkFolder(&work);
        return;
    }
    std::string source = workFile(&work, "prog.tern");
    if (!writeFile(source, text)) {
        built->message = "cannot write the program into the work folder";
    } else {
        compileAndAssemble(tools, limits, &work, source, built);
        // The work folder is gone after this: messages name the text as "program".
        for (std::string* said : {&built->message, &built->warnings})
            for (std::size_t at = said->find(source); at != std::string::npos; at = said->find(source, at))
                said->replace(at, source.size(), "program");
    }
    removeWorkFolder(&work);
}

void buildDriver(const Toolchain* tools, const BuildLimits* limits, const std::string& path, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    built->compiled = true;
    assemble(tools, limits, &work, path, nullptr, true, built);
    removeWorkFolder(&work);
}
