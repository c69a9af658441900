// Reading one MASM module of the small model: its frame (the directives that
// shape it) is checked line by line, and what lies inside is handed to the
// subset's translation.
//
// A module is, in this order of lines (blank lines and ";" comments
// anywhere): ".model small" first; then ".stack N", ".data", ".code",
// "public NAME, ..." and "extrn NAME:proc, ..." as often as needed; data
// definitions "NAME db|dw VALUES" in .data; in .code, procedures
// "NAME proc" ... "NAME endp" holding labels "NAME:" (an instruction may
// follow on the line) and instructions; last "end", with the entry
// procedure's name in a program. Names are defined once, ignoring case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "masm2nasm/subset.h"

struct Module {
    std::vector<std::string> code;     // nasm lines, in order
    std::vector<std::string> data;     // nasm lines, in order
    std::vector<std::string> publics;  // lower-case names
    std::vector<std::string> externs;  // lower-case names
    Symbols symbols;                   // everything defined or declared
    std::string entry;                 // lower-case name after "end", or ""
    long stack;                        // bytes asked for by ".stack", 0 without
};

// Reads the text of the module called WHERE (for messages) into *module.
// Relocation numbers continue from *relocations. On failure sets *error to
// "WHERE:LINE: why: 'line'" or "WHERE: why" and returns false.
bool readModule(std::string_view text, std::string_view where, Module* module, std::size_t* relocations,
                std::string* error);

// Sets the message for a line of a module and returns false.
bool failLine(std::string* error, std::string_view where, std::size_t line, std::string_view text,
              std::string_view why);
// Sets the message for a whole module and returns false.
bool failModule(std::string* error, std::string_view where, std::string_view why);
