// The code generator: the output program's frame, its declarations and the
// stack-machine code of every statement and expression.
#pragma once

#include <cstdio>

#include "back/declarations.h"
#include "back/output.h"
#include "front/tree.h"

// Writes the code of the node and of everything below it, its identifiers
// numbered already (resolveNames). The code is meant to be held (an output
// of createHeldOutput): it refers to the variables by number.
void generateCode(const Node* node, Output* out);

// Writes the held code to out with the variables' spellings in their places.
// The map's marks from firstMark on were made for the held code, whose
// offsets began at start; they are moved to the offsets of the same text in out.
void writeHeldCode(Output* code, std::uint64_t start, std::size_t firstMark, Output* out,
                   const Spellings* spellings);

// The next label number: the run's fixed pseudo-random sequence, each number
// returned once; after all 32768 have been used, 32768, 32769 and so on.
unsigned nextLabel();

// Starts the label sequence anew, as at the start of a run (for tests).
void resetLabels();
