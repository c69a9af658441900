// The parse tree: the only thing that passes from the front end to the back end.
#pragma once

#include "front/scanner.h"

// The numbers are fixed: every walk of the tree switches over them.
enum NodeKind : int {
    NODE_READ = 1,       // right: identifier of the variable
    NODE_WRITE = 2,      // right: expression
    NODE_ASSIGN = 3,     // left: identifier of the target, right: expression
    NODE_IDENT = 4,      // token: the operand
    NODE_LITERAL = 5,    // token: the digits
    NODE_STATEMENT = 6,  // right: the statement's own node, next: the following statement
    NODE_ADD = 7,        // left and right: the operands
    NODE_SUB = 8,
    NODE_MUL = 9,
    NODE_DIV = 10,
    NODE_IF = 11,     // next: condition, left: then-block, right: else-block or none
    NODE_BLOCK = 12,  // right: first statement or none
    NODE_WHILE = 13,  // next: condition, left: body block
    NODE_LESS = 14,
    NODE_GREATER = 15,
};
static_assert(NODE_GREATER == 15);

struct Node {
    int kind;
    // The source line where the construct begins, for the map from output lines
    // back to the source; it fills the space after kind, so the node does not grow.
    std::int32_t line;
    Token* token;  // the node's own copy; identifiers and literals only
    Node* left;
    Node* right;
    Node* next;
};

static_assert(sizeof(void*) != 8 || sizeof(Node) == 40, "a node is a kind, a line and four pointers");

// Makes a node with next none and line 0; a given token is copied, and the caller keeps its own.
Node* createNode(Node* left, int kind, Node* right, const Token* token);

// Releases the node and everything it owns; none does nothing.
void freeTree(Node* node);

// Nodes created and not yet freed, for the leak check of a test build.
std::int64_t liveNodeCount();
