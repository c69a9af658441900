#include "back/codegen.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#ifndef __EMSCRIPTEN__
#include <condition_variable>
#include <mutex>
#include <thread>

#include <pthread.h>
#endif

namespace {

constexpr unsigned LABEL_COUNT = 32768;

struct Labels {
    std::uint32_t state = 1;
    std::bitset<LABEL_COUNT> used;
    unsigned usedCount = 0;
    unsigned beyond = LABEL_COUNT;  // numbers handed out once the sequence is spent
};

Labels labels;

// The code is held compactly until the variables' spellings are known: each
// line, or each run of lines that always come together, as the number of its
// form, followed by its operand. A form is the lines' text with "%" where the
// operand goes: a label number, a variable (by its number) or the digits of
// a literal.
constexpr std::string_view lineForms[] = {
    // the stack and the arithmetic
    "pop ax", "pop cx", "pop\tax", "push ax", "push cx", "add cx,ax", "sub cx,ax", "imul cx", "cwd", "idiv cx",
    // comparisons and the values they give
    "cmp cx,ax", "cmp ax,0", "mov ax,0", "mov ax,1", "neg ax",
    // the I/O library
    "call getdec", "call newline", "call printnum",
    // jumps and labels
    "jge l%", "jle l%", "jne l%", "jmp l%", "jmp l% ", "l%:", "l%: ",
    // operands and stores
    "mov ax,%", "mov %,ax", "mov  %,ax",
    // runs of lines: the operators, an operand pushed, a store, a write, a read, a condition
    "pop ax\npop cx\nadd cx,ax\npush cx", "pop ax\npop cx\nsub cx,ax\npush cx", "pop ax\npop cx\nimul cx\npush ax",
    "pop cx\npop ax\ncwd\nidiv cx\npush ax", "pop ax\npop cx\ncmp cx,ax\nmov ax,0\njge l%",
    "pop ax\npop cx\ncmp cx,ax\nmov ax,0\njle l%", "mov ax,1\nl%:\npush ax", "mov ax,%\npush ax",
    "mov ax,%\nneg ax\npush ax", "pop\tax\nmov %,ax", "pop\tax\ncall printnum\ncall newline",
    "call getdec\nmov  %,ax\ncall newline", "pop\tax\ncmp ax,0\njne l%",
};
constexpr std::size_t FORM_COUNT = std::size(lineForms);
// Marks where the code of a source line begins, only when a map is made.
constexpr unsigned char SOURCE_LINE_CODE = FORM_COUNT;
// Marks where the code of a node begins, only when an expression map is made.
constexpr unsigned char EXPRESSION_CODE = FORM_COUNT + 1;
static_assert(FORM_COUNT + 1 < 256, "a form's number is a byte");
static_assert(NODE_KIND_END * 2 < 256, "a node's kind and whether it pushes are a byte");

// A form named by its text; a text that is no form runs past the table's
// end, so it stops the build.
struct Form {
    unsigned char code;
    consteval Form(const char* text) : code(0) {
        while (lineForms[code] != text)
            ++code;
    }
};

// Each form's line, its line feed included, and where its "%" stands in it.
constexpr std::size_t LONGEST_FORM = 40;
constexpr std::size_t NO_OPERAND = LONGEST_FORM + 1;
struct FormTexts {
    // One row more than there are forms, so that a whole row may be copied
    // from any place in a form's row.
    char text[FORM_COUNT + 1][LONGEST_FORM + 1];
    std::size_t size[FORM_COUNT];     // of the line with its line feed
    std::size_t operand[FORM_COUNT];  // where the "%" is, or NO_OPERAND
};
constexpr FormTexts formTexts = [] {
    FormTexts texts{};
    for (std::size_t i = 0; i < FORM_COUNT; ++i) {
        const std::string_view form = lineForms[i];
        for (std::size_t c = 0; c < form.size(); ++c)
            texts.text[i][c] = form[c];
        texts.text[i][form.size()] = '\n';
        texts.size[i] = form.size() + 1;
        const std::size_t at = form.find('%');
        texts.operand[i] = at == std::string_view::npos ? NO_OPERAND : at;
    }
    return texts;
}();
static_assert([] {
    for (std::string_view form : lineForms)
        if (form.size() > LONGEST_FORM || form.find('%') != form.rfind('%'))
            return false;
    return true;
}());

struct Generator {
    Output* out;  // held
    Variables* variables;
    bool marksLines;  // whether the source lines are marked for a map
    bool marksExpressions;  // whether the nodes' code is marked for an expression map
    std::vector<const Node*>& pending;  // operators whose operands are being written
};

// The pending operators' stack, kept from statement to statement: the code
// is made one statement at a time, and a fresh stack would cost an
// allocation for each.
thread_local std::vector<const Node*> pendingOperators;

std::string_view textOf(const Node* operand) {
    return std::string_view(operand->token->text, static_cast<std::size_t>(operand->token->length));
}

// A line's operand: what its form holds, and the number or the digits.
enum OperandKind : unsigned char { LABEL_OPERAND, VARIABLE_OPERAND, DIGITS_OPERAND };

// Bytes of the held code, as one piece.
template <std::size_t N>
[[gnu::always_inline]] inline void emitBytes(Output* out, const char (&bytes)[N]) {
    if (out->capacity - out->used < N)
        flushOutput(out);
    std::memcpy(out->buffer + out->used, bytes, N);
    out->used += N;
}

// A fixed line: its form's number.
void emit(Output* out, Form form) {
    if (out->used == out->capacity)
        flushOutput(out);
    out->buffer[out->used++] = static_cast<char>(form.code);
}

// A line with a number, a label's or a variable's: the form, the operand's kind, the number.
void emitNumbered(Output* out, Form form, OperandKind kind, std::uint32_t number) {
    char bytes[2 + sizeof number];
    bytes[0] = static_cast<char>(form.code);
    bytes[1] = static_cast<char>(kind);
    std::memcpy(bytes + 2, &number, sizeof number);
    emitBytes(out, bytes);
}

void emit(Output* out, Form form, unsigned label) {
    emitNumbered(out, form, LABEL_OPERAND, label);
}

// An identifier's variable, by number.
struct Variable {
    std::uint32_t number;
};
void emit(Output* out, Form form, Variable variable) {
    emitNumbered(out, form, VARIABLE_OPERAND, variable.number);
}

// A literal's digits, any number of them: the form, the kind, the length and the digits.
void emit(Output* out, Form form, std::string_view digits) {
    const std::uint64_t length = digits.size();
    char bytes[2 + sizeof length];
    bytes[0] = static_cast<char>(form.code);
    bytes[1] = static_cast<char>(DIGITS_OPERAND);
    std::memcpy(bytes + 2, &length, sizeof length);
    emitBytes(out, bytes);
    writeText(out, digits);
}

Variable variableOf(Generator& generator, const Node* operand) {
    return Variable{variableNumber(generator.variables, operand->token)};
}

// What is written from here on belongs to the given source line.
void markLine(Generator& generator, std::int32_t line) {
    if (!generator.marksLines)
        return;
    char bytes[1 + sizeof line];
    bytes[0] = static_cast<char>(SOURCE_LINE_CODE);
    std::memcpy(bytes + 1, &line, sizeof line);
    emitBytes(generator.out, bytes);
}

// A node's source span: the byte offsets of its first and last character (-1: none).
struct Span {
    std::int64_t first = -1;
    std::int64_t last = -1;
};

// Where an operand begins, its signs included, and where it ends; a binary
// operator's span runs from its leftmost operand to its rightmost. Operands
// may be missing in a program that has errors: then the span is none.
std::int64_t firstOf(const Node* node);
std::int64_t lastOf(const Node* node);

// What is written from here on evaluates a node of the kind, with the span
// (kind 0: no node), and whether it ends by pushing the node's value.
void markNode(Generator& generator, int kind, Span span, bool pushes) {
    if (!generator.marksExpressions)
        return;
    if (span.first < 0 || span.last < span.first)
        kind = 0;
    char bytes[2 + 2 * sizeof(std::int64_t)];
    bytes[0] = static_cast<char>(EXPRESSION_CODE);
    bytes[1] = static_cast<char>(kind * 2 + (pushes ? 1 : 0));
    std::memcpy(bytes + 2, &span.first, sizeof span.first);
    std::memcpy(bytes + 2 + sizeof span.first, &span.last, sizeof span.last);
    emitBytes(generator.out, bytes);
}

// Code of no node: the jumps and labels around blocks.
void markNoNode(Generator& generator) {
    markNode(generator, 0, Span{}, false);
}

Span spanOf(const Generator& generator, const Node* node) {
    if (!generator.marksExpressions || node == nullptr)
        return Span{};
    return Span{firstOf(node), lastOf(node)};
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

// Both walk one link at a time: a chain of operators runs along right, and
// only parentheses nest along left.
std::int64_t firstOf(const Node* node) {
    while (node != nullptr && isBinary(node->kind))
        node = node->left;
    if (node == nullptr || node->token == nullptr)
        return -1;
    return node->token->offset - node->token->lead;
}

std::int64_t lastOf(const Node* node) {
    while (node != nullptr && isBinary(node->kind))
        node = node->right;
    if (node == nullptr || node->token == nullptr)
        return -1;
    return node->token->offset + node->token->length - 1;
}

// The lines after both operands of a binary operator are on the stack: the right
// one on top.
void generateOperator(const Node* node, Output* out) {
    switch (node->kind) {
    case NODE_ADD:
        emit(out, "pop ax\npop cx\nadd cx,ax\npush cx");
        break;
    case NODE_SUB:
        emit(out, "pop ax\npop cx\nsub cx,ax\npush cx");
        break;
    case NODE_MUL:
        emit(out, "pop ax\npop cx\nimul cx\npush ax");
        break;
    case NODE_DIV:
        // cwd extends the dividend's sign into DX, so negative numbers divide right.
        emit(out, "pop cx\npop ax\ncwd\nidiv cx\npush ax");
        break;
    case NODE_LESS:
    case NODE_GREATER: {
        const unsigned skip = nextLabel();
        if (node->kind == NODE_LESS)
            emit(out, "pop ax\npop cx\ncmp cx,ax\nmov ax,0\njge l%", skip);
        else
            emit(out, "pop ax\npop cx\ncmp cx,ax\nmov ax,0\njle l%", skip);
        emit(out, "mov ax,1\nl%:\npush ax", skip);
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
    // Every operator of the chain ends where its last operand ends.
    const std::int64_t last = generator.marksExpressions ? lastOf(node) : -1;
    while (generator.pending.size() > base) {
        const Node* op = generator.pending.back();
        markLine(generator, op->line);
        if (generator.marksExpressions)
            markNode(generator, op->kind, Span{firstOf(op->left), last}, true);
        generateOperator(op, generator.out);
        generator.pending.pop_back();
    }
}

// The condition's value is popped and compared with 0; "jne" goes to the branch
// that follows at once, the "jmp" after it past that branch.
void generateCondition(const Node* statement, Generator& generator, unsigned* taken, unsigned* skipped) {
    Output* out = generator.out;
    generate(statement->next, generator);
    markLine(generator, statement->line);
    markNode(generator, statement->kind, spanOf(generator, statement->next), false);
    *taken = nextLabel();
    emit(out, "pop\tax\ncmp ax,0\njne l%", *taken);
    *skipped = nextLabel();
    emit(out, "jmp l%", *skipped);
    emit(out, "l%:", *taken);
}

void generate(const Node* node, Generator& generator) {
    Output* out = generator.out;
    if (node == nullptr)
        return;
    // Each statement and operand marks its own lines; code written for a link
    // marks its own, so the node marks again after it.
    markLine(generator, node->line);
    switch (node->kind) {
    case NODE_READ:
        markNode(generator, NODE_READ, spanOf(generator, node->right), false);
        if (node->right != nullptr) {
            emit(out, "call getdec\nmov  %,ax\ncall newline", variableOf(generator, node->right));
        } else {
            emit(out, "call getdec");
            emit(out, "call newline");
        }
        break;
    case NODE_WRITE:
        generate(node->right, generator);
        markLine(generator, node->line);
        markNode(generator, NODE_WRITE, spanOf(generator, node->right), false);
        emit(out, "pop\tax\ncall printnum\ncall newline");
        break;
    case NODE_ASSIGN: {
        // The target stands first in the source, so it is numbered before
        // the names of the expression, whose code comes first.
        const Variable target = node->left != nullptr ? variableOf(generator, node->left) : Variable{};
        generate(node->right, generator);
        markLine(generator, node->line);
        if (generator.marksExpressions)
            markNode(generator, NODE_ASSIGN,
                     Span{node->left != nullptr ? firstOf(node->left) : firstOf(node->right), lastOf(node->right)},
                     false);
        if (node->left != nullptr)
            emit(out, "pop\tax\nmov %,ax", target);
        else
            emit(out, "pop\tax");
        break;
    }
    case NODE_IDENT:
    case NODE_LITERAL:
        markNode(generator, node->kind, spanOf(generator, node), true);
        if (node->kind == NODE_IDENT) {
            if (node->token->negative)
                emit(out, "mov ax,%\nneg ax\npush ax", variableOf(generator, node));
            else
                emit(out, "mov ax,%\npush ax", variableOf(generator, node));
        } else {
            if (node->token->negative)
                emit(out, "mov ax,%\nneg ax\npush ax", textOf(node));
            else
                emit(out, "mov ax,%\npush ax", textOf(node));
        }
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
        markLine(generator, node->line);
        markNoNode(generator);
        if (node->right != nullptr) {
            const unsigned endLabel = nextLabel();  // drawn after the then-block's labels
            emit(out, "jmp l% ", endLabel);
            emit(out, "l%: ", elseLabel);
            generate(node->right, generator);
            markLine(generator, node->line);
            markNoNode(generator);
            emit(out, "l%: ", endLabel);
        } else {
            emit(out, "l%: ", elseLabel);
        }
        break;
    }
    case NODE_WHILE: {
        const unsigned head = nextLabel();
        markNoNode(generator);
        emit(out, "l%: ", head);
        unsigned bodyLabel = 0;
        unsigned exitLabel = 0;
        generateCondition(node, generator, &bodyLabel, &exitLabel);
        generate(node->left, generator);
        markLine(generator, node->line);
        markNoNode(generator);
        emit(out, "jmp l%", head);
        emit(out, "l%:", exitLabel);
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

void generateCode(const Node* node, Output* code, Variables* variables, bool marksLines, bool marksExpressions) {
    pendingOperators.clear();
    Generator generator{code, variables, marksLines, marksExpressions, pendingOperators};
    generate(node, generator);
}

namespace {

// Reads the held code chunk by chunk, from next up to end. Every line but a
// literal's digits was written as one piece, and a piece starts a new chunk
// unless it fits whole, so only the digits may run on into the next chunk
// (which is then marked as continuing).
struct HeldReader {
    const OutputChunk* next;
    const OutputChunk* end;
    const char* at = nullptr;
    const char* stop = nullptr;
};

bool nextChunk(HeldReader* reader) {
    if (reader->next == reader->end)
        return false;
    const OutputChunk& chunk = *reader->next++;
    reader->at = chunk.bytes;
    reader->stop = chunk.bytes + chunk.size;
    return true;
}

template <typename Number>
Number readNumber(HeldReader* reader) {
    Number number;
    std::memcpy(&number, reader->at, sizeof number);
    reader->at += sizeof number;
    return number;
}

// A part of a form's text: a whole row is copied, a copy of fixed size and
// so without a call, and the part of it that is wanted kept.
void writeFormText(Output* out, const char* text, std::size_t size) {
    constexpr std::size_t ROW = LONGEST_FORM + 1;
    if (out->capacity - out->used < ROW)
        flushOutput(out);
    std::memcpy(out->buffer + out->used, text, ROW);
    out->used += size;
}

void writeOperand(HeldReader* reader, Output* out, const Spellings* spellings) {
    const auto kind = static_cast<OperandKind>(*reader->at++);
    if (kind == LABEL_OPERAND) {
        writeNumber(out, readNumber<std::uint32_t>(reader));
    } else if (kind == VARIABLE_OPERAND) {
        writeText(out, spellings->byVariable[readNumber<std::uint32_t>(reader)]);
    } else {
        std::uint64_t left = readNumber<std::uint64_t>(reader);
        while (left > 0) {
            if (reader->at == reader->stop)
                nextChunk(reader);
            const std::size_t piece = static_cast<std::size_t>(
                std::min<std::uint64_t>(left, static_cast<std::uint64_t>(reader->stop - reader->at)));
            writeText(out, std::string_view(reader->at, piece));
            reader->at += piece;
            left -= piece;
        }
    }
}

// Writes the lines the reader holds.
void writeHeldLines(HeldReader* reader, Output* out, const Spellings* spellings) {
    while (reader->at != reader->stop || nextChunk(reader)) {
        const unsigned char form = static_cast<unsigned char>(*reader->at++);
        if (form == SOURCE_LINE_CODE) {
            markSourceLine(out, readNumber<std::int32_t>(reader));
            continue;
        }
        if (form == EXPRESSION_CODE) {
            const unsigned char kind = static_cast<unsigned char>(*reader->at++);
            const std::int64_t first = readNumber<std::int64_t>(reader);
            const std::int64_t last = readNumber<std::int64_t>(reader);
            markExpression(out, ExpressionMark{0, first, last, kind / 2, kind % 2});
            continue;
        }
        const char* text = formTexts.text[form];
        const std::size_t operand = formTexts.operand[form];
        if (operand == NO_OPERAND) {
            writeFormText(out, text, formTexts.size[form]);
            continue;
        }
        writeFormText(out, text, operand);
        writeOperand(reader, out, spellings);
        writeFormText(out, text + operand + 1, formTexts.size[form] - operand - 1);
    }
}

#ifndef __EMSCRIPTEN__
// Held code this large, written without a map, has its text made on several
// threads once the names are known: it is cut into parts of whole lines, at
// chunks that do not continue a piece, each part is made into a text of its
// own, and the texts are written in order as they are done. Parts are taken
// only a few ahead of the one being written, so that the texts waiting stay
// few, and their buffers are used again part after part; a part's held code
// is freed as soon as its text is made.
constexpr std::uint64_t PARALLEL_FROM_BYTES = std::uint64_t{4} << 20;
constexpr std::size_t PART_BYTES = std::size_t{256} << 10;
constexpr unsigned MOST_WORKERS = 4;
constexpr std::size_t PARTS_AHEAD_PER_WORKER = 2;
constexpr std::size_t WORKER_STACK_BYTES = std::size_t{256} << 10;

struct HeldPart {
    OutputChunk* first;
    OutputChunk* end;
    bool done = false;
};

struct PartWriting {
    std::vector<HeldPart> parts;
    const Spellings* spellings;
    std::size_t ahead;  // how far past the part being written a part may be taken
    std::vector<Output*> texts;  // part K's text is made in texts[K % ahead]
    std::mutex lock;
    std::condition_variable partDone;
    std::condition_variable partWritten;
    std::size_t nextToTake = 0;
    std::size_t written = 0;
};

void* makePartTexts(void* argument) {
    PartWriting* writing = static_cast<PartWriting*>(argument);
    std::unique_lock<std::mutex> held(writing->lock);
    for (;;) {
        writing->partWritten.wait(held, [writing] {
            return writing->nextToTake == writing->parts.size() ||
                   writing->nextToTake < writing->written + writing->ahead;
        });
        if (writing->nextToTake == writing->parts.size())
            return nullptr;
        const std::size_t index = writing->nextToTake++;
        HeldPart* part = &writing->parts[index];
        Output* text = writing->texts[index % writing->ahead];
        held.unlock();
        HeldReader reader{part->first, part->end};
        writeHeldLines(&reader, text, writing->spellings);
        flushOutput(text);
        for (OutputChunk* chunk = part->first; chunk != part->end; ++chunk) {
            std::free(chunk->bytes);
            chunk->bytes = nullptr;
            chunk->size = 0;
        }
        held.lock();
        part->done = true;
        writing->partDone.notify_all();
    }
}

// Whether the held code was written on several threads.
bool writeHeldCodeInParts(Output* code, Output* out, const Spellings* spellings) {
    const unsigned cores = std::thread::hardware_concurrency();
    if (out->lineMap != nullptr || out->stream == nullptr || code->flushed < PARALLEL_FROM_BYTES || cores < 2)
        return false;
    PartWriting writing;
    writing.spellings = spellings;
    std::vector<OutputChunk>& chunks = code->chunks;
    std::size_t partBytes = 0;
    for (std::size_t index = 0; index < chunks.size(); ++index) {
        if (writing.parts.empty() || (partBytes >= PART_BYTES && !chunks[index].continues)) {
            writing.parts.push_back(HeldPart{&chunks[index], &chunks[index] + 1});
            partBytes = 0;
        }
        writing.parts.back().end = &chunks[index] + 1;
        partBytes += chunks[index].size;
    }
    const unsigned workers = std::min(MOST_WORKERS, cores - 1);
    writing.ahead = workers * PARTS_AHEAD_PER_WORKER;
    for (std::size_t slot = 0; slot < writing.ahead; ++slot)
        writing.texts.push_back(createHeldOutput());
    // A thread that cannot be started (an address space kept small) leaves
    // its parts to the others; with none, the text is made in one piece.
    std::vector<pthread_t> threads;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_attr_setstacksize(&attributes, WORKER_STACK_BYTES);
        for (unsigned worker = 0; worker < workers; ++worker) {
            pthread_t thread;
            if (pthread_create(&thread, &attributes, makePartTexts, &writing) == 0)
                threads.push_back(thread);
        }
        pthread_attr_destroy(&attributes);
    }
    if (threads.empty()) {
        for (Output* text : writing.texts)
            freeOutput(text);
        return false;
    }
    for (std::size_t index = 0; index < writing.parts.size(); ++index) {
        HeldPart& part = writing.parts[index];
        {
            std::unique_lock<std::mutex> held(writing.lock);
            writing.partDone.wait(held, [&part] { return part.done; });
        }
        Output* text = writing.texts[index % writing.ahead];
        for (const OutputChunk& chunk : text->chunks)
            writeText(out, std::string_view(chunk.bytes, chunk.size));
        clearHeldOutput(text);
        std::lock_guard<std::mutex> held(writing.lock);
        ++writing.written;
        writing.partWritten.notify_all();
    }
    for (pthread_t thread : threads)
        pthread_join(thread, nullptr);
    for (Output* text : writing.texts)
        freeOutput(text);
    return true;
}
#endif

}  // namespace

void writeHeldCode(Output* code, Output* out, const Spellings* spellings) {
    flushOutput(code);
#ifndef __EMSCRIPTEN__
    if (writeHeldCodeInParts(code, out, spellings))
        return;
#endif
    HeldReader reader{code->chunks.data(), code->chunks.data() + code->chunks.size()};
    writeHeldLines(&reader, out, spellings);
}
