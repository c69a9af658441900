#include "tester/build.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/fileio.h"

extern char** environ;

namespace {

bool isFile(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isProgram(const std::string& path) {
    return isFile(path) && access(path.c_str(), X_OK) == 0;
}

std::string parentOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A program named without a slash is looked for on PATH.
std::string onPath(const std::string& name) {
    if (name.find('/') != std::string::npos)
        return isProgram(name) ? name : "";
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        std::string folder = folders.substr(start, end - start);
        std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        if (isProgram(candidate))
            return candidate;
        start = end + 1;
    }
    return "";
}

bool readFile(const std::string& path, std::string* text) {
    return readWholeFile(path.c_str(), text);
}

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

// Runs a tool with its standard output and error into files; returns its
// exit status, or -1 when it could not be started or was killed.
int runTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child;
    int started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0)
        return -1;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        ;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string trimEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string toolMessage(const std::string& tool, int status, const std::string& errPath) {
    std::string text;
    readFile(errPath, &text);
    text = trimEnd(text);
    if (status < 0)
        return tool + " could not be run or was killed" + (text.empty() ? "" : ": " + text);
    return text.empty() ? tool + " failed with status " + std::to_string(status) : text;
}

// Translates first (a compiled program, or a driver) with the library and
// assembles the result; fills the built program's image and listing.
void assemble(const Toolchain* tools, WorkFolder* work, const std::string& first, bool driver,
              BuiltProgram* built) {
    std::string nasmSource = workFile(work, "prog.nsm");
    std::string errors = workFile(work, "prog.err");
    std::vector<std::string> translate{tools->translator};
    if (driver)
        translate.push_back("--driver");
    translate.push_back(first);
    translate.push_back(tools->library);
    int status = runTool(translate, nasmSource, errors);
    if (status != 0) {
        built->message = toolMessage("tern-masm2nasm", status, errors);
        return;
    }
    std::string image = workFile(work, "prog.bin");
    std::string listing = workFile(work, "prog.lst");
    status = runTool({tools->nasm, "-f", "bin", "-o", image, "-l", listing, nasmSource}, errors, errors);
    if (status != 0 || !readFile(image, &built->image)) {
        built->message = toolMessage("nasm", status, errors);
        return;
    }
    readFile(listing, &built->listing);
    built->ok = true;
}

void compileAndAssemble(const Toolchain* tools, WorkFolder* work, const std::string& source,
                        BuiltProgram* built) {
    std::string assembly = workFile(work, "prog.asm");
    std::string map = workFile(work, "prog.map");
    std::string errors = workFile(work, "prog.cerr");
    int status = runTool({tools->ternc, "--map", map, source}, assembly, errors);
    if (status != 0) {
        built->message = toolMessage("ternc", status, errors);
        return;
    }
    built->compiled = true;
    readFile(assembly, &built->assembly);
    readFile(map, &built->lineMap);
    assemble(tools, work, assembly, false, built);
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
    tools->translator = installed ? prefix + "/libexec/tern/tern-masm2nasm" : here + "/tern-masm2nasm";
    tools->library = installed ? prefix + "/share/tern/io.asm" : prefix + "/runtime/io.asm";
#ifdef TERN_SOURCE_LIBRARY
    // A build folder outside the source tree: the runtime of the sources it was built from.
    if (!installed && !isFile(tools->library))
        tools->library = TERN_SOURCE_LIBRARY;
#endif
    tools->nasm = "nasm";
    if (const char* given = std::getenv("TERNC"); given && *given)
        tools->ternc = onPath(given).empty() ? given : onPath(given);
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
    if (!isProgram(tools->translator))
        note("tern-masm2nasm (" + tools->translator + ")");
    if (!isFile(tools->library))
        note("io.asm (" + tools->library + ")");
    std::string nasm = onPath(tools->nasm);
    if (nasm.empty())
        note("nasm");
    else
        tools->nasm = nasm;
    return missing->empty();
}

void buildTernFile(const Toolchain* tools, const std::string& path, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    compileAndAssemble(tools, &work, path, built);
    removeWorkFolder(&work);
}

void buildTernText(const Toolchain* tools, std::string_view text, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    std::string source = workFile(&work, "prog.tern");
    if (!writeFile(source, text))
        built->message = "cannot write the program into the work folder";
    else
        compileAndAssemble(tools, &work, source, built);
    removeWorkFolder(&work);
}

void buildDriver(const Toolchain* tools, const std::string& path, BuiltProgram* built) {
    *built = BuiltProgram{};
    WorkFolder work;
    if (!createWorkFolder(&work)) {
        built->message = "cannot make a work folder";
        return;
    }
    built->compiled = true;
    assemble(tools, &work, path, true, built);
    removeWorkFolder(&work);
}
