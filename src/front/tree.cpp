#include "front/tree.h"

#include "common/messages.h"
#include "common/pool.h"

static Pool nodePool{sizeof(Node)};

Node* createNode(Node* left, int kind, Node* right, const Token* token) {
    Node* node = static_cast<Node*>(poolAllocate(&nodePool));
    if (node == nullptr)
        fatalError("cannot allocate %d bytes for node", static_cast<int>(sizeof(Node)));
    node->token = token != nullptr ? copyToken(token) : nullptr;
    node->left = left;
    node->right = right;
    node->kind = kind;
    node->line = 0;
    node->next = nullptr;
    return node;
}

// Statement lists run along next and operator chains along right, and either can
// be millions long, so the walk loops along them and recurses only into the
// links whose depth is bounded by the nesting of the source.
void freeTree(Node* node) {
    while (node != nullptr) {
        if (node->token != nullptr)
            freeToken(node->token);
        freeTree(node->left);
        Node* following = node->next;
        if (following != nullptr)
            freeTree(node->right);
        else
            following = node->right;
        poolRelease(&nodePool, node);
        node = following;
    }
}

std::int64_t liveNodeCount() {
    return nodePool.live;
}
