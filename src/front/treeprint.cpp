/*
 * Turns a parse tree into indented text: each node popped from a stack on the heap becomes one
 * line in a buffer, and its links are then pushed with their depths. The buffer goes to the stream
 * whenever it reaches 64 KiB, and what remains is written after the last node.
 */
#include "front/treeprint.h"

#include <string>
#include <vector>

namespace {

constexpr int INDENTED_LEVELS = 32;

struct Pending {
    const Node* node;
    int depth;
};

void appendNode(std::string& text, const Node* node, int depth) {
    const int indent = depth < INDENTED_LEVELS ? depth : INDENTED_LEVELS;
    text.append(static_cast<std::size_t>(2 * indent), ' ');
    // Depth 32 still prints as 64 spaces alone; depth 33 prints the same 64 spaces and then "[33]
    // ".
    if (depth > INDENTED_LEVELS) {
        text += '[';
        text += std::to_string(depth);
        text += "] ";
    }
    // Keeps the index inside nodeKindNames; a kind of 0 or 99 prints as KIND0 or KIND99 instead.
    if (node->kind > 0 && node->kind < NODE_KIND_END)
        text += nodeKindNames[node->kind];
    else
        text += "KIND" + std::to_string(node->kind);
    if (node->token != nullptr) {
        text += " '";
        text.append(node->token->text, static_cast<std::size_t>(node->token->length));
        text += '\'';
    } else if (const BinaryOperator* op = binaryOperatorOf(node->kind)) {
        text += " '";
        text += op->sign;
        text += '\'';
    }
    if (node->line > 0) {
        text += ' ';
        text += std::to_string(node->line);
    }
    if (node->token != nullptr && node->token->negative)
        text += " negative";
    text += '\n';
}

}  // namespace

// The walk keeps its own stack of the nodes still to print, so neither a
// deep nesting nor a million-long chain costs call stack.
void printTree(const Node* tree, std::FILE* stream) {
    std::vector<Pending> pending;
    std::string text;
    if (tree != nullptr)
        pending.push_back({tree, 0});
    while (!pending.empty()) {
        const Pending at = pending.back();
        pending.pop_back();
        appendNode(text, at.node, at.depth);
        if (text.size() >= (1 << 16)) {
            std::fwrite(text.data(), 1, text.size(), stream);
            text.clear();
        }
        // The links go on the stack last first, so they come off in source order.
        const NodeLinks links = linksOf(at.node);
        for (int i = 2; i >= 0; --i) {
            const Node* link = links.link[i];
            if (link == nullptr)
                continue;
            // The kind must be tested too: on an "if" or a "while", next is the condition, which
            // belongs one level deeper.
            const bool following = at.node->kind == NODE_STATEMENT && link == at.node->next;
            pending.push_back({link, following ? at.depth : at.depth + 1});
        }
    }
    std::fwrite(text.data(), 1, text.size(), stream);
}
