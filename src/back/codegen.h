// The code generator: the output program's frame, its declarations and the
// stack-machine code of every statement and expression.
#pragma once

#include <cstdio>

#include "back/declarations.h"
#include "back/output.h"
#include "front/tree.h"

// Writes the code of the node and of everything below it to held output
// (createHeldOutput), in a compact form that refers to the variables by
// number: the names are numbered as the code is written, which is in the
// order of the source. With marksLines the held code also holds where each
// source line's code begins, and with marksExpressions where each node's.
void generateCode(const Node* node, Output* code, Variables* variables, bool marksLines,
                  bool marksExpressions = false);

// Writes the held code to out as assembly, with the variables' spellings in
// their places, and marks its source lines in out's map.
void writeHeldCode(Output* code, Output* out, const Spellings* spellings);

// The next label number: the run's fixed pseudo-random sequence, each number
// returned once; after all 32768 have been used, 32768, 32769 and so on.
unsigned nextLabel();

// Starts the label sequence anew, as at the start of a run (for tests).
void resetLabels();
