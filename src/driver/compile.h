// The compile sequence: parse the whole program, then generate its output.
#pragma once

#include <cstdio>

#include "back/output.h"
#include "front/parser.h"

// What a run writes: the assembly program, or the parse tree (ternc --tree).
enum CompileOutput { WRITE_ASSEMBLY, WRITE_TREE };

// Parses the program, writes its assembly (or its tree) to out and releases the
// tree. When a map is given, it receives the source line of each piece of the
// assembly.
void compile(Parser* parser, std::FILE* out, LineMap* map = nullptr, CompileOutput what = WRITE_ASSEMBLY);

// Runs compile on a thread with a stack for deep nesting, and sets the parser's
// nesting limit to what that stack holds.
void compileWithDeepStack(Parser* parser, std::FILE* out, LineMap* map = nullptr,
                          CompileOutput what = WRITE_ASSEMBLY);
