// tern-masm2nasm: turn a program in the 8086 MASM subset (as ternc writes
// it) and the runtime library into one nasm source for a DOS .EXE file.
//
//   tern-masm2nasm PROGRAM.asm LIBRARY.asm
//       a small-model .EXE: the code of both in one segment, their data
//       and the stack in another (nasm -f bin writes it, header included)
//   tern-masm2nasm --driver DRIVER.nasm LIBRARY.asm
//       a hand-written nasm driver (copied as it is) with the library alone,
//       as a .COM file
//
// The nasm source goes to standard output. Messages go to standard error:
//   usage: tern-masm2nasm PROGRAM.asm LIBRARY.asm | --driver DRIVER.nasm LIBRARY.asm
// (--help prints it, with a description, on standard output, status 0)
//   tern-masm2nasm: can't open file for reading: PATH
//   tern-masm2nasm: file read failed: PATH
//   tern-masm2nasm: FILE:LINE: why: 'the line as written'   (a line refused)
//   tern-masm2nasm: FILE: why                             (a whole-file problem)
//   tern-masm2nasm: file write failed
// The exit status is 0 when the source was written, 1 otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fileio.h"
#include "masm2nasm/translate.h"

// Reads a whole file into *text; on failure prints the message and returns false.
static bool readWholeInput(const char* path, std::string* text) {
    bool opened = false;
    if (readWholeFile(path, text, &opened))
        return true;
    if (!opened)
        std::fprintf(stderr, "tern-masm2nasm: can't open file for reading: %s\n", path);
    else
        std::fprintf(stderr, "tern-masm2nasm: file read failed: %s\n", path);
    return false;
}

static constexpr const char* USAGE =
    "usage: tern-masm2nasm PROGRAM.asm LIBRARY.asm | --driver DRIVER.nasm LIBRARY.asm\n";

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        std::fputs("Joins a program in the 8086 MASM subset (as ternc writes it) and the I/O\n"
                   "library into one nasm source on standard output: a small-model .EXE for\n"
                   "nasm -f bin, or with --driver a hand-written nasm driver and the library\n"
                   "as a .COM file. Exit status: 0 written, 1 otherwise.\n",
                   stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    bool driver = argc > 1 && std::strcmp(argv[1], "--driver") == 0;
    if (argc != (driver ? 4 : 3)) {
        std::fputs(USAGE, stderr);
        return 1;
    }
    const char* firstPath = argv[argc - 2];
    const char* libraryPath = argv[argc - 1];
    std::string first;
    std::string library;
    if (!readWholeInput(firstPath, &first) || !readWholeInput(libraryPath, &library))
        return 1;
    std::string out;
    std::string error;
    bool translated = driver ? linkDriver(first, library, libraryPath, &out, &error)
                             : linkProgram(first, firstPath, library, libraryPath, &out, &error);
    if (!translated) {
        std::fprintf(stderr, "tern-masm2nasm: %s\n", error.c_str());
        return 1;
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "tern-masm2nasm: file write failed\n");
        return 1;
    }
    return 0;
}
