// The fixed frame of every output program, with the declarations and the code
// of the statements in their places.
#pragma once

#include <cstdio>

#include "back/output.h"
#include "front/tree.h"

// Writes the whole assembly program for the tree (none for an empty program).
// When a map is given, it receives which source line each piece of the output
// was written for.
void generateProgram(const Node* tree, std::FILE* stream, LineMap* map = nullptr);
