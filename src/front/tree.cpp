/*
 * Hands out and takes back parse tree nodes through one pool, whose live count serves as the leak
 * check.
 */
#include "front/tree.h"

#include "common/messages.h"
#include "common/pool.h"

static Pool nodePool{sizeof(Node)};

Node* createNode(Node* left, int kind, Node* right, Token* token) {
    Node* node = static_cast<Node*>(poolAllocate(&nodePool));
    if (node == nullptr)
        fatalError("cannot allocate %d bytes for node", static_cast<int>(sizeof(Node)));
    node->token = token;
    node->left = left;
    node->right = right;
    node->kind = kind;
    node->line = 0;
    node->next = nullptr;
    return node;
}

void freeTree(Node* node) {
    while (node != nullptr) {
        if (node->token != nullptr)
            freeToken(node->token);
        // The links must be read before poolRelease gives the node back; the last one is followed
        // by the loop, not by recursion.
        Node* last = visitLinksButLast(node, [](Node* link) { freeTree(link); });
        poolRelease(&nodePool, node);
        node = last;
    }
}

std::int64_t liveNodeCount() {
    return nodePool.live;
}
