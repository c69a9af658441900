// The MASM-to-nasm translation: ternc's output and the runtime library become
// one nasm source for a DOS .COM file. It is strict on purpose: a program may
// hold only the exact lines ternc writes and the library only a small subset
// of MASM, so a change in the compiler's output is refused here, naming the
// file and line, instead of being assembled into something else.
#pragma once

#include <string>
#include <string_view>

// Links a compiled program with the library: the program's code first (the
// .COM entry point at 100h), then the library's code, then all data. The names
// are used in messages only. Returns true with the nasm source in *out, or
// false with one message ("NAME:LINE: why: 'line'") in *error and *out empty.
bool linkProgram(std::string_view program, std::string_view programName, std::string_view library,
                 std::string_view libraryName, std::string* out, std::string* error);

// Links a hand-written nasm driver (copied as it is, its entry point first)
// with the library's code and data, for testing the library from assembly.
bool linkDriver(std::string_view driver, std::string_view library, std::string_view libraryName,
                std::string* out, std::string* error);
