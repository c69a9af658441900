// Building a program for the machine: the compiler compiles it as ternc -W
// would, in this process (ternc as a child for a large source or when TERNC
// names one), its messages and warnings with their places, tern-masm2nasm links it
// with the runtime io.asm, and nasm assembles the DOS program (a small-model
// .EXE; a nasm driver becomes a .COM file).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the tools are. The translator runs in this process (the library
// of tern-masm2nasm) unless TERN_MASM2NASM names a program to run instead.
struct Toolchain {
    std::string ternc;
    bool compileInProcess = true;  // terncore compiles here (ternc runs only for a large source), unless TERNC is set
    std::string translator;   // empty: translated in this process
    std::string library;      // io.asm
    std::string libraryText;  // its text, read once
    std::string nasm;
};

// What building one program may take: each of ternc and nasm runs under an
// address-space limit (and a file-size limit of the same) and is killed
// past its time; the translation in this process is linear in ternc's output.
struct BuildLimits {
    unsigned seconds;
    std::uint64_t megabytes;
};

// Finds the tools from where this program lives: installed (PREFIX/bin,
// PREFIX/share/tern) or in a build folder (ternc beside it, io.asm in
// ../runtime). TERNC, TERN_MASM2NASM, TERN_IO_ASM and NASM name them
// instead. Returns false with the missing ones named in *missing.
bool findToolchain(const char* argv0, Toolchain* tools, std::string* missing);

struct BuiltProgram {
    bool ok = false;
    bool compiled = false;  // ternc accepted it (false: the compile failed; else the assembly did)
    std::string message;    // why it was not built: the tools' messages
    std::string warnings;   // ternc -W's warnings for a program it compiled, each with its place
    std::string image;      // the .EXE or .COM file as nasm wrote it
    std::string lineMap;    // ternc --map: "OFFSET LINE" lines over the assembly
    std::string assembly;   // ternc's output
    std::string listing;    // nasm -l: each line of the nasm source with its offset
};

// A Tern program from a file.
void buildTernFile(const Toolchain* tools, const BuildLimits* limits, const std::string& path, BuiltProgram* built);
// A Tern program given as text (a case's own program).
void buildTernText(const Toolchain* tools, const BuildLimits* limits, std::string_view text, BuiltProgram* built);
// A hand-written nasm driver linked with the runtime alone.
void buildDriver(const Toolchain* tools, const BuildLimits* limits, const std::string& path, BuiltProgram* built);
