// The parse tree: the only thing that passes from the front end to the back end.
#pragma once

#include <string_view>

#include "front/scanner.h"

// The numbers are fixed: the code generator switches over them, and the
// names below are found by them.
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
    NODE_KIND_END  // one past the last kind
};

// The name of each kind, as ternc --tree prints it.
constexpr std::string_view nodeKindNames[] = {
    "",           // no kind 0
    "READ",       // NODE_READ
    "WRITE",      // NODE_WRITE
    "ASSIGN",     // NODE_ASSIGN
    "IDENT",      // NODE_IDENT
    "LITERAL",    // NODE_LITERAL
    "STATEMENT",  // NODE_STATEMENT
    "ADD",        // NODE_ADD
    "SUB",        // NODE_SUB
    "MUL",        // NODE_MUL
    "DIV",        // NODE_DIV
    "IF",         // NODE_IF
    "BLOCK",      // NODE_BLOCK
    "WHILE",      // NODE_WHILE
    "LESS",       // NODE_LESS
    "GREATER",    // NODE_GREATER
};
static_assert(std::size(nodeKindNames) == NODE_KIND_END, "a name for every kind");

// The binary operators, by level from the loosest (0) to the tightest, and
// within a level in the order the parser tries their signs. A level holds any
// number of operators; each makes a node of its kind with the operands in left
// and right, grouped to the right.
struct BinaryOperator {
    std::string_view sign;
    NodeKind kind;
    int level;
};
constexpr BinaryOperator binaryOperators[] = {
    {"<", NODE_LESS, 0},     // relation
    {">", NODE_GREATER, 0},  // relation
    {"+", NODE_ADD, 1},      // sum
    {"-", NODE_SUB, 1},      // sum
    {"*", NODE_MUL, 2},      // term
    {"/", NODE_DIV, 2},      // term
};
constexpr int OPERATOR_LEVELS = 3;

// The table's entry for a kind, or none when the kind is no binary operator.
constexpr const BinaryOperator* binaryOperatorOf(int kind) {
    for (const BinaryOperator& op : binaryOperators)
        if (op.kind == kind)
            return &op;
    return nullptr;
}

struct Node {
    int kind;
    // The source line where the construct begins, for the map from output lines
    // back to the source; it fills the space after kind, so the node does not grow.
    std::int32_t line;
    Token* token;  // the scanner's token, owned by the node; identifiers and literals only
    Node* left;
    Node* right;
    Node* next;
};

static_assert(sizeof(void*) != 8 || sizeof(Node) == 40, "a node is a kind, a line and four pointers");

// A node's links in the order their parts stand in the source: an "if" or a
// "while" has its condition (next) before its blocks; every other kind has
// left, right, then next (a statement's next is the statement after it). The
// walks that visit every child use this one order, so a new kind of node
// needs nothing of them.
struct NodeLinks {
    Node* link[3];
};
inline NodeLinks linksOf(const Node* node) {
    if (node->kind == NODE_IF || node->kind == NODE_WHILE)
        return {{node->next, node->left, node->right}};
    return {{node->left, node->right, node->next}};
}

// Hands every link of the node that is set, but the last, to visit, and
// returns the last (none for a leaf). A walk follows that one in a loop:
// statement lists run along next and operator chains along right, and either
// can be millions long, while the other links nest only as deep as the source.
template <typename Visit>
inline Node* visitLinksButLast(const Node* node, Visit&& visit) {
    const NodeLinks links = linksOf(node);
    if (links.link[2] != nullptr) {
        if (links.link[0] != nullptr)
            visit(links.link[0]);
        if (links.link[1] != nullptr)
            visit(links.link[1]);
        return links.link[2];
    }
    if (links.link[1] != nullptr) {
        if (links.link[0] != nullptr)
            visit(links.link[0]);
        return links.link[1];
    }
    return links.link[0];
}

// Makes a node with next none and line 0. A given token becomes the node's:
// freeTree frees it with the node.
Node* createNode(Node* left, int kind, Node* right, Token* token);

// Releases the node and everything it owns; none does nothing.
void freeTree(Node* node);

// Nodes created and not yet freed, for the leak check of a test build.
std::int64_t liveNodeCount();
