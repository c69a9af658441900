// The code generator: the output program's frame, its declarations and the
// stack-machine code of every statement and expression.
#pragma once

#include <cstdio>

#include "back/declarations.h"
#include "back/output.h"
#include "front/tree.h"

// Writes the code of the node and of everything below it.
void generateCode(const Node* node, Output* out, const Spellings* spellings);

// The next label number: the run's fixed pseudo-random sequence, each number
// returned once; after all 32768 have been used, 32768, 32769 and so on.
unsigned nextLabel();

// Starts the label sequence anew, as at the start of a run (for tests).
void resetLabels();
