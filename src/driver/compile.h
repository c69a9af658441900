// The compile sequence: the program is parsed and its code generated one
// statement at a time, then the output is written.
#pragma once

#include <cstdio>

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
