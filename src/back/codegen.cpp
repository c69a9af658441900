#include "back/codegen.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr unsigned LABEL_COUNT = 32768;

struct Labels {
    std::uint32_t state = 1;
    std::bitset<LABEL_COUNT> used;
    unsigned usedCount = 0;
    unsigned beyond = LABEL_COUNT;  // numbers handed out once the sequence is spent
};

Labels labels;

struct Generator {
    Output* out;
    std::vector<const Node*> pending;  // operators whose operands are being written
};

std::string_view textOf(const Node* operand) {
    return std::string_view(operand->token->text, static_cast<std::size_t>(operand->token->length));
}

// An identifier's variable, as a piece of a line: the mark and its number,
// which writeHeldCode replaces with the variable's spelling. The mark is a
// byte no token holds (the scanner takes it for a separator).
constexpr char VARIABLE_MARK = '\x01';
struct VariablePiece {
    std::uint32_t number;
};
constexpr std::size_t VARIABLE_PIECE_BYTES = 1 + sizeof(std::uint32_t);

void writePiece(Output* out, VariablePiece piece) {
    char bytes[VARIABLE_PIECE_BYTES];
    bytes[0] = VARIABLE_MARK;
    std::memcpy(bytes + 1, &piece.number, sizeof piece.number);
    writeText(out, std::string_view(bytes, sizeof bytes));
}

VariablePiece variableOf(const Node* operand) {
    return VariablePiece{operand->variable};
}

// The kinds of the operator table, looked up by kind.
constexpr auto binaryKinds = [] {
    std::array<bool, NODE_KIND_END> kinds{};
    for (const BinaryOperator& op : binaryOperators)
        kinds[op.kind] = true;
    return kinds;
}();

bool isBinary(int kind) {
    return kind >= 0 && kind < NODE_KIND_END && binaryKinds[static_cast<std::size_t>(kind)];
}

void generate(const Node* node, Generator& generator);

// The lines after both operands of a binary operator are on the stack: the right
// one on top.
void generateOperator(const Node* node, Output* out) {
    switch (node->kind) {
    case NODE_ADD:
        writeLine(out, "pop ax");
        writeLine(out, "pop cx");
        writeLine(out, "add cx,ax");
        writeLine(out, "push cx");
        break;
    case NODE_SUB:
        writeLine(out, "pop ax");
        writeLine(out, "pop cx");
        writeLine(out, "sub cx,ax");
        writeLine(out, "push cx");
        break;
    case NODE_MUL:
        writeLine(out, "pop ax");
        writeLine(out, "pop cx");
        writeLine(out, "imul cx");
        writeLine(out, "push ax");
        break;
    case NODE_DIV:
        // cwd extends the dividend's sign into DX, so negative numbers divide right.
        writeLine(out, "pop cx");
        writeLine(out, "pop ax");
        writeLine(out, "cwd");
        writeLine(out, "idiv cx");
        writeLine(out, "push ax");
        break;
    case NODE_LESS:
    case NODE_GREATER: {
        writeLine(out, "pop ax");
        writeLine(out, "pop cx");
        writeLine(out, "cmp cx,ax");
        writeLine(out, "mov ax,0");
        const unsigned skip = nextLabel();
        writeLine(out, node->kind == NODE_LESS ? "jge l" : "jle l", skip);
        writeLine(out, "mov ax,1");
        writeLine(out, "l", skip, ":");
        writeLine(out, "push ax");
        break;
    }
    }
}

// Operators of one level group to the right, so a long run of them is a long
// chain of right links: it is walked in a loop, and the operators are written
// on the way back, innermost first.
void generateBinary(const Node* node, Generator& generator) {
    const std::size_t base = generator.pending.size();
    while (node != nullptr && isBinary(node->kind)) {
        generate(node->left, generator);
        generator.pending.push_back(node);
        node = node->right;
    }
    generate(node, generator);
    while (generator.pending.size() > base) {
        markSourceLine(generator.out, generator.pending.back()->line);
        generateOperator(generator.pending.back(), generator.out);
        generator.pending.pop_back();
    }
}

// The condition's value is popped and compared with 0; "jne" goes to the branch
// that follows at once, the "jmp" after it past that branch.
void generateCondition(const Node* statement, Generator& generator, unsigned* taken, unsigned* skipped) {
    Output* out = generator.out;
    generate(statement->next, generator);
    markSourceLine(out, statement->line);
    writeLine(out, "pop\tax");
    writeLine(out, "cmp ax,0");
    *taken = nextLabel();
    writeLine(out, "jne l", *taken);
    *skipped = nextLabel();
    writeLine(out, "jmp l", *skipped);
    writeLine(out, "l", *taken, ":");
}

void generate(const Node* node, Generator& generator) {
    Output* out = generator.out;
    if (node == nullptr)
        return;
    // Each statement and operand marks its own lines; code written for a link
    // marks its own, so the node marks again after it.
    markSourceLine(out, node->line);
    switch (node->kind) {
    case NODE_READ:
        writeLine(out, "call getdec");
        if (node->right != nullptr)
            writeLine(out, "mov  ", variableOf(node->right), ",ax");
        writeLine(out, "call newline");
        break;
    case NODE_WRITE:
        generate(node->right, generator);
        markSourceLine(out, node->line);
        writeLine(out, "pop\tax");
        writeLine(out, "call printnum");
        writeLine(out, "call newline");
        break;
    case NODE_ASSIGN:
        generate(node->right, generator);
        markSourceLine(out, node->line);
        writeLine(out, "pop\tax");
        if (node->left != nullptr)
            writeLine(out, "mov ", variableOf(node->left), ",ax");
        break;
    case NODE_IDENT:
    case NODE_LITERAL:
        if (node->kind == NODE_IDENT)
            writeLine(out, "mov ax,", variableOf(node));
        else
            writeLine(out, "mov ax,", textOf(node));
        if (node->token->negative)
            writeLine(out, "neg ax");
        writeLine(out, "push ax");
        break;
    case NODE_STATEMENT:
        for (const Node* statement = node; statement != nullptr; statement = statement->next)
            generate(statement->right, generator);
        break;
    case NODE_BLOCK:
        generate(node->right, generator);
        break;
    case NODE_IF: {
        unsigned thenLabel = 0;
        unsigned elseLabel = 0;
        generateCondition(node, generator, &thenLabel, &elseLabel);
        generate(node->left, generator);
        markSourceLine(out, node->line);
        if (node->right != nullptr) {
            const unsigned endLabel = nextLabel();  // drawn after the then-block's labels
            writeLine(out, "jmp l", endLabel, " ");
            writeLine(out, "l", elseLabel, ": ");
            generate(node->right, generator);
            markSourceLine(out, node->line);
            writeLine(out, "l", endLabel, ": ");
        } else {
            writeLine(out, "l", elseLabel, ": ");
        }
        break;
    }
    case NODE_WHILE: {
        const unsigned head = nextLabel();
        writeLine(out, "l", head, ": ");
        unsigned bodyLabel = 0;
        unsigned exitLabel = 0;
        generateCondition(node, generator, &bodyLabel, &exitLabel);
        generate(node->left, generator);
        markSourceLine(out, node->line);
        writeLine(out, "jmp l", head);
        writeLine(out, "l", exitLabel, ":");
        break;
    }
    default:
        // Every kind of the operator table; its own lines are in generateOperator.
        if (isBinary(node->kind))
            generateBinary(node, generator);
        break;
    }
}

}  // namespace

unsigned nextLabel() {
    if (labels.usedCount == LABEL_COUNT)
        return labels.beyond++;
    for (;;) {
        labels.state = labels.state * 214013u + 2531011u;
        const unsigned number = (labels.state >> 16) & 0x7FFF;
        if (!labels.used[number]) {
            labels.used[number] = true;
            ++labels.usedCount;
            return number;
        }
    }
}

void resetLabels() {
    labels = Labels{};
}

void generateCode(const Node* node, Output* out) {
    Generator generator{out, {}};
    generate(node, generator);
}

void writeHeldCode(Output* code, std::uint64_t start, std::size_t firstMark, Output* out,
                   const Spellings* spellings) {
    flushOutput(code);
    // The map's marks from firstMark on were made at the held code's offsets;
    // each becomes the offset of the same byte in out. A variable's spelling
    // is never empty, so marks at distinct offsets stay distinct.
    std::vector<LineMark>* marks = out->lineMap != nullptr ? &out->lineMap->marks : nullptr;
    std::size_t mark = firstMark;
    std::int64_t shift = static_cast<std::int64_t>(out->flushed + out->used) - static_cast<std::int64_t>(start);
    std::uint64_t offset = start;  // of the held byte being read
    auto moveMarks = [&](std::uint64_t upTo) {
        if (marks == nullptr)
            return;
        for (; mark < marks->size() && (*marks)[mark].offset <= upTo; ++mark)
            (*marks)[mark].offset = static_cast<std::uint64_t>(static_cast<std::int64_t>((*marks)[mark].offset) + shift);
    };
    for (const OutputChunk& chunk : code->chunks) {
        const char* at = chunk.bytes;
        const char* end = chunk.bytes + chunk.size;
        while (at < end) {
            const void* found = std::memchr(at, VARIABLE_MARK, static_cast<std::size_t>(end - at));
            const char* stop = found != nullptr ? static_cast<const char*>(found) : end;
            writeText(out, std::string_view(at, static_cast<std::size_t>(stop - at)));
            offset += static_cast<std::uint64_t>(stop - at);
            at = stop;
            if (at == end)
                break;
            std::uint32_t number = 0;
            std::memcpy(&number, at + 1, sizeof number);
            const std::string_view spelling = spellings->byVariable[number];
            moveMarks(offset);
            writeText(out, spelling);
            shift += static_cast<std::int64_t>(spelling.size()) - static_cast<std::int64_t>(VARIABLE_PIECE_BYTES);
            offset += VARIABLE_PIECE_BYTES;
            at += VARIABLE_PIECE_BYTES;
        }
    }
    moveMarks(UINT64_MAX);
}
