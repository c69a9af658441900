// The compile sequence: the program is parsed and its code generated one
// statement at a time, then the output is written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "back/output.h"
#include "front/parser.h"

// What a run writes: the assembly program, or the parse tree (ternc --tree).
enum CompileOutput { WRITE_ASSEMBLY, WRITE_TREE };

// Parses the program and writes its assembly (or its tree) to out. When a map
// is given, it receives the source line of each piece of the assembly.
void compile(Parser* parser, std::FILE* out, LineMap* map = nullptr, CompileOutput what = WRITE_ASSEMBLY);

// Runs compile with a stack for the deepest nesting the rest of the source can
// reach: the calling thread's own for a short source, else a thread of its own
// with a large stack. Sets the parser's nesting limit to what that stack holds.
void compileWithDeepStack(Parser* parser, std::FILE* out, LineMap* map = nullptr,
                          CompileOutput what = WRITE_ASSEMBLY);

// What ternc -W --map would give for a program, made inside another program:
// its exit status, its output, its messages and its map.
struct CompiledProgram {
    int status = 1;        // 0: compiled; 1: not, or with errors reported
    std::string assembly;  // what ternc writes to standard output
    std::string messages;  // what it writes to standard error
    std::string lineMap;   // what --map writes (empty when the compile failed)
};

// Compiles a program in this process, as ternc with that style of messages
// (and warnings as warnings) would: the file at path, or the text when one is
// given, path then naming it in the messages. A fatal error returns here
// instead of ending the process. The compiler's state is the process's, so
// compiles from several threads take their turns; each runs on a thread with
// a stack for the deepest nesting its source can reach.
// The stack the thread of a compile takes first for a source of that many
// bytes: the least that holds the deepest nesting it can reach. A process
// whose address space is limited may be refused it, and then takes a smaller
// one, with a lower nesting limit.
std::size_t compileStackBytes(std::int64_t sourceBytes);

void compileInProcess(const char* path, const std::string_view* text, DiagnosticStyle style,
                      CompiledProgram* compiled);
