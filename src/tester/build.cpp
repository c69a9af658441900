#include "tester/build.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "common/files.h"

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

// Runs a tool with its standard output and error into files; returns its
// exit status, or -1 when it could not be started or was killed.
int runTool(const std::vector<std::string>& args, const std::string& outPath, const std::string& errPath) {
    ProgramRun run = runProgram(args, ProgramStreams{"/dev/null", outPath, errPath});
    return run.started && run.signal == 0 ? run.status : -1;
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
        tools->ternc = findProgram(given).empty() ? given : findProgram(given);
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
    std::string nasm = findProgram(tools->nasm);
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
