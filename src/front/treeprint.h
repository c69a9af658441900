// The parse tree as text, for ternc --tree: what the parser built, readable.
#pragma once

#include <cstdio>

#include "front/tree.h"

// Writes the tree, one node per line, each indented two spaces deeper than
// the node it hangs from: its kind, its text in quotes (the token of an
// operand, the sign of an operator), its source line, and "negative" on an
// operand marked by a "-". A statement's next statement stands at its own
// depth. Past 32 levels the indentation stays put and the line begins with
// the depth in brackets, so a long chain of operators costs no more than a
// short one per line.
void printTree(const Node* tree, std::FILE* stream);
