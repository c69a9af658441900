// The fixed frame of every output program, with the declarations and the code
// of the statements in their places.
#pragma once

#include <cstdio>

#include "back/output.h"
#include "front/tree.h"

// A program being written while its statements come one at a time. The
// declarations come first in the output but are known only at the end, so the
// code of the statements is held in memory until finishProgram writes it all.
struct ProgramOutput;

// When a map is given, it receives which source line each piece of the output
// was written for.
ProgramOutput* startProgram(std::FILE* stream, LineMap* map = nullptr);
// Adds the code of the statement and of those linked after it; the tree may
// be freed as soon as this returns.
void addStatements(ProgramOutput* program, const Node* statements);
// Writes the whole assembly program and releases the record.
void finishProgram(ProgramOutput* program);
// Releases the record without writing anything (a compile that has failed).
void discardProgram(ProgramOutput* program);

// The whole program for a tree at once (none for an empty program).
void generateProgram(const Node* tree, std::FILE* stream, LineMap* map = nullptr);
