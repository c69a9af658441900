// The MASM-to-nasm translation: a program in the 8086 MASM subset (what
// ternc writes, and more: see subset.h and module.h) and the runtime
// library become one nasm source for a DOS program. Whatever the subset does
// not hold is refused, naming the file and line, instead of being assembled
// into something else.
#pragma once

#include <string>
#include <string_view>

// The start of the message nasm gives, when it assembles the linked program,
// for a program past what the small model holds: "program too large: its
// code takes N bytes, ..." or "... its data and stack take N bytes, ...".
constexpr std::string_view TOO_LARGE = "program too large: ";

// Links a program with the library as an MZ .EXE laid out as the small model
// lays it out: the code of both in one segment of up to 64 KB, their data
// and the stack in a second one, the stack taking the rest of it (at least
// what ".stack" asks for). nasm -f bin writes the .EXE, header included.
// The names are used in messages only. Returns true with the nasm source in
// *out, or false with one message ("NAME:LINE: why: 'line'") in *error and
// *out empty.
bool linkProgram(std::string_view program, std::string_view programName, std::string_view library,
                 std::string_view libraryName, std::string* out, std::string* error);

// Links a hand-written nasm driver (copied as it is, its entry point first)
// with the library's code and data into one .COM file, for testing the
// library from assembly.
bool linkDriver(std::string_view driver, std::string_view library, std::string_view libraryName,
                std::string* out, std::string* error);
