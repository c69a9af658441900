#include "front/diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "common/messages.h"
#include "front/parser.h"
#include "front/tree.h"

namespace {

enum DiagnosticKind : int {
    DIAGNOSTIC_ERROR,        // a report: the run goes on, the status is 1
    DIAGNOSTIC_AFTER_PARSE,  // a report given only once the parse has ended without a fatal error
    DIAGNOSTIC_WARNING,      // only with -W
};

// An identifier or literal met by the parse, and how many parentheses and
// blocks enclosed it.
struct Operand {
    Place place;
    int depth;
};

struct Diagnostic {
    Place place;
    std::int64_t line;  // the line the plain message names
    int kind;
    std::string text;  // the message without its line part
};

// With -W, the walk over the program's tree, one statement after the other as
// the parse makes them. It visits the operands from left to right, the order
// in which they were made, so the i-th identifier or literal met is the i-th
// of the operands noted; an operator's place is the first operator byte after
// its left operand.
struct ProgramWalk {
    Parser* parser = nullptr;
    std::size_t next = 0;          // operands of the held ones met so far
    Operand last{};                // the last operand met
    std::vector<Place> firstUses;  // each variable's first use in an expression
    std::unordered_set<std::string_view> used;
    std::unordered_set<std::string_view> stored;  // variables read into or assigned
    // The walk's warnings, held apart until the parse has ended: a fatal error
    // in a later statement writes only what the parse itself found.
    std::vector<Diagnostic> warnings;
};

}  // namespace

struct Diagnostics {
    const char* path = "";
    bool clangStyle = false;
    bool warningsAsErrors = false;
    std::vector<Diagnostic> held;   // messages not yet written
    std::int64_t parsedEnd = -1;    // where a "}" that closes no block ended the program
    std::vector<Operand> operands;  // with -W: each identifier and literal not yet walked, in the order made
    ProgramWalk walk;
};

Diagnostics* createDiagnostics() {
    void* memory = std::malloc(sizeof(Diagnostics));
    if (memory == nullptr)
        fatalError("cannot allocate %d bytes for diagnostics", static_cast<int>(sizeof(Diagnostics)));
    return new (memory) Diagnostics{};
}

void freeDiagnostics(Diagnostics* diagnostics) {
    diagnostics->~Diagnostics();
    std::free(diagnostics);
}

void setDiagnosticStyle(Parser* parser, const char* path, bool clangStyle, bool warningsAsErrors) {
    Diagnostics* diagnostics = parser->diagnostics;
    diagnostics->path = path;
    diagnostics->clangStyle = clangStyle || warningsAsErrors;
    diagnostics->warningsAsErrors = warningsAsErrors;
    parser->warnings = diagnostics->clangStyle;
}

namespace {

constexpr bool isOperatorByte(char c) {
    return OPERATOR_CHARACTERS.find(c) != std::string_view::npos;
}

// A byte that belongs to no token and is not white space: where it stands, an
// operator or a letter was likely meant.
constexpr std::array<bool, 256> strayBytes = [] {
    std::array<bool, 256> stray{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        stray[c] = !isLetter(ch) && !isDigit(ch) && !(c < 128 && isOperatorByte(ch)) && c != ' ' &&
                   c != '\t' && c != '\r' && c != '\n';
    }
    return stray;
}();

bool isStray(char c) {
    return strayBytes[static_cast<unsigned char>(c)];
}

bool isTokenByte(char c) {
    return isLetter(c) || isDigit(c) || (static_cast<unsigned char>(c) < 128 && isOperatorByte(c));
}

// A UTF-8 continuation byte takes no column of its own on a terminal.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

std::int64_t scannerLine(const Parser* parser) {
    return parser->scanner->line;
}

[[gnu::cold]] void hold(Parser* parser, Place place, std::int64_t line, int kind, std::string text) {
    parser->diagnostics->held.push_back(Diagnostic{place, line, kind, std::move(text)});
}

// Walks forward through the source to find the line and column of each place;
// the places come in source order, so a whole run costs one pass.
struct LineCursor {
    std::int64_t index = 0;
    std::int64_t line = 1;
    std::int64_t lineStart = 0;
    std::int64_t lineEnd = -1;  // the line feed or end that ends the line; -1 until found
};

[[gnu::cold]] void moveCursor(LineCursor* cursor, const Scanner* scanner, std::int64_t to) {
    if (to < cursor->index)
        *cursor = LineCursor{};
    for (; cursor->index < to; ++cursor->index) {
        if (scanner->source[cursor->index] == '\n') {
            ++cursor->line;
            cursor->lineStart = cursor->index + 1;
            cursor->lineEnd = -1;
        }
    }
    // Found once for each line, however many messages it holds.
    if (cursor->lineEnd < 0) {
        const void* feed = std::memchr(scanner->source + cursor->lineStart, '\n',
                                       static_cast<std::size_t>(scanner->length - cursor->lineStart));
        cursor->lineEnd =
            feed == nullptr ? scanner->length : static_cast<const char*>(feed) - scanner->source;
    }
}

// Lines longer than this are shown in part: CONTEXT bytes either side of the place.
constexpr std::int64_t LONG_LINE = 200;
constexpr std::int64_t CONTEXT = 80;

// PATH:LINE:COL: SEVERITY: TEXT, the source line, and a caret line with a "^"
// under the first byte of the place and a "~" under each further character.
[[gnu::cold]] std::string clangForm(const Diagnostics* diagnostics, const Scanner* scanner,
                                    const Diagnostic& diagnostic, LineCursor* cursor) {
    const std::int64_t first = std::min(diagnostic.place.first, scanner->length);
    moveCursor(cursor, scanner, first);
    const char* severity =
        diagnostic.kind == DIAGNOSTIC_WARNING && !diagnostics->warningsAsErrors ? "warning" : "error";
    std::string text = std::string(diagnostics->path) + ":" + std::to_string(cursor->line) + ":" +
                       std::to_string(first - cursor->lineStart + 1) + ": " + severity + ": " +
                       diagnostic.text + "\n";
    const char* source = scanner->source;
    const std::int64_t lineEnd = cursor->lineEnd;
    std::int64_t shownStart = cursor->lineStart;
    std::int64_t shownEnd = lineEnd;
    if (shownEnd > shownStart && source[shownEnd - 1] == '\r')
        --shownEnd;  // the CR of a CR LF line end is no part of the line
    // Of a long line only the part around the place is shown, cut between characters.
    if (shownEnd - shownStart > LONG_LINE) {
        shownStart = std::max(shownStart, first - CONTEXT);
        while (shownStart > cursor->lineStart && isContinuationByte(source[shownStart]))
            --shownStart;
        const std::int64_t marked = std::clamp<std::int64_t>(diagnostic.place.span, 1, LONG_LINE);
        shownEnd = std::min(shownEnd, first + marked + CONTEXT);
        while (shownEnd < lineEnd && isContinuationByte(source[shownEnd]))
            ++shownEnd;
    }
    // Control bytes would act on the terminal; each shows as a "?".
    for (std::int64_t i = shownStart; i < shownEnd; ++i) {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        text += (c < 32 && c != '\t') || c == 127 ? '?' : source[i];
    }
    text += '\n';
    for (std::int64_t i = shownStart; i < first; ++i) {
        const char c = source[i];
        if (c == '\t')
            text += '\t';
        else if (!isContinuationByte(c))
            text += ' ';
    }
    text += '^';
    const std::int64_t last = std::min(first + diagnostic.place.span, std::max(shownEnd, first + 1));
    for (std::int64_t i = first + 1; i < last; ++i)
        if (!isContinuationByte(source[i]))
            text += '~';
    return text;
}

[[gnu::cold]] void writeHeld(Parser* parser, bool afterParse) {
    Diagnostics* diagnostics = parser->diagnostics;
    std::vector<Diagnostic>& held = diagnostics->held;
    if (!diagnostics->clangStyle) {
        for (const Diagnostic& diagnostic : held)
            if (afterParse && diagnostic.kind == DIAGNOSTIC_AFTER_PARSE)
                reportError("%lld: %s", static_cast<long long>(diagnostic.line), diagnostic.text.c_str());
        held.clear();
        return;
    }
    std::stable_sort(held.begin(), held.end(),
                     [](const Diagnostic& a, const Diagnostic& b) { return a.place.first < b.place.first; });
    LineCursor cursor;
    for (const Diagnostic& diagnostic : held) {
        if (diagnostic.kind == DIAGNOSTIC_AFTER_PARSE && !afterParse)
            continue;
        const std::string text = clangForm(diagnostics, parser->scanner, diagnostic, &cursor);
        if (diagnostic.kind == DIAGNOSTIC_WARNING && !diagnostics->warningsAsErrors) {
            std::fputs(text.c_str(), stderr);
            std::fputc('\n', stderr);
        } else {
            reportError("%s", text.c_str());
        }
    }
    held.clear();
}

// The text that names a run of stray bytes: the character itself when it can
// be shown, otherwise the value of its first byte.
[[gnu::cold]] std::string strayText(const char* bytes, std::int64_t length) {
    const unsigned char first = static_cast<unsigned char>(bytes[0]);
    std::string shown = "'";
    if (first > 32 && first < 127) {
        shown += bytes[0];
        return shown += '\'';
    }
    int size = 0;
    if (first >= 0xC2 && first <= 0xDF)
        size = 2;
    else if (first >= 0xE0 && first <= 0xEF)
        size = 3;
    else if (first >= 0xF0 && first <= 0xF4)
        size = 4;
    bool whole = size > 0 && size <= length;
    for (int i = 1; whole && i < size; ++i)
        whole = isContinuationByte(bytes[i]);
    if (whole) {
        shown.append(bytes, static_cast<std::size_t>(size));
        return shown += '\'';
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "byte 0x%02X", first);
    return hex;
}

// Bytes that only separate tokens but are not white space, from the start of
// the source to where the parse stopped reading.
[[gnu::cold]] void checkStrayBytes(Parser* parser, std::int64_t end) {
    const char* source = parser->scanner->source;
    for (std::int64_t i = 0; i < end; ++i) {
        if (!isStray(source[i]))
            continue;
        const std::int64_t first = i;
        while (i < end && isStray(source[i]))
            ++i;
        const std::string shown = strayText(source + first, i - first);
        warnAt(parser, Place{first, i - first},
               "%s is no letter, digit or operator, so it only separates what stands on either side; "
               "names are letters and digits only, and the operators are ( ) * + - / ; < = > { }",
               shown.c_str());
    }
}

[[gnu::cold]] std::string_view textAt(const Parser* parser, Place place) {
    return std::string_view(parser->scanner->source + place.first, static_cast<std::size_t>(place.span));
}


// The level of a binary operator's kind, -1 for a node that is no operator.
[[gnu::cold]] int levelOf(int kind) {
    const BinaryOperator* op = binaryOperatorOf(kind);
    return op != nullptr ? op->level : -1;
}

// Whether a op b op' c, grouped to the right, can give another value than
// left grouping: it cannot only for "+" before "+" or "-", and "*" before "*".
[[gnu::cold]] bool groupsDifferently(int kind, int nextKind) {
    if (kind == NODE_ADD)
        return nextKind != NODE_ADD && nextKind != NODE_SUB;
    if (kind == NODE_MUL)
        return nextKind != NODE_MUL;
    return true;
}

// True when the byte begins the sign of a binary operator.
[[gnu::cold]] bool beginsOperator(char c) {
    for (const BinaryOperator& op : binaryOperators)
        if (op.sign[0] == c)
            return true;
    return false;
}

// The operator that follows the last operand met, with the parentheses and
// blocks around it: only ")" and separators stand between them. Two
// operators of one level, one in the other's right operand, are in one run
// when they are equally deep.
[[gnu::cold]] Operand operatorAfter(const ProgramWalk* walk) {
    const Scanner* scanner = walk->parser->scanner;
    Operand found{{walk->last.place.first + walk->last.place.span, 1}, walk->last.depth};
    for (; found.place.first < scanner->length; ++found.place.first) {
        const char c = scanner->source[found.place.first];
        if (c == ')')
            --found.depth;
        else if (beginsOperator(c))
            break;
    }
    return found;
}

[[gnu::cold]] void walkNode(ProgramWalk* walk, const Node* node, bool target = false);

// A run of operators of one level whose first operator's left operand has
// been walked and whose place is at: the first operator of the run whose
// right grouping can give another value than left grouping is warned about.
[[gnu::cold]] void walkRun(ProgramWalk* walk, const Node* node, Operand at) {
    bool warned = false;
    for (;;) {
        const Node* right = node->right;
        if (right == nullptr || levelOf(right->kind) < 0 || levelOf(right->kind) != levelOf(node->kind)) {
            walkNode(walk, right);
            return;
        }
        walkNode(walk, right->left);
        const Operand rightAt = operatorAfter(walk);
        if (rightAt.depth != at.depth) {
            walkRun(walk, right, rightAt);  // a run of its own, in parentheses
            return;
        }
        if (!warned && groupsDifferently(node->kind, right->kind)) {
            const std::string sign(binaryOperatorOf(node->kind)->sign);
            const std::string nextSign(binaryOperatorOf(right->kind)->sign);
            const char* op = sign.c_str();
            const char* next = nextSign.c_str();
            warnAt(walk->parser, at.place,
                   "operators of one level group to the right, so this '%s' applies to all that follows it: "
                   "a %s b %s c means a %s (b %s c); for (a %s b) %s c, write the parentheses",
                   op, op, next, op, next, op, next);
            warned = true;
        }
        node = right;
        at = rightAt;
    }
}

// Statement lists run along next and operator chains along right; both are
// walked in loops, so the recursion is only as deep as the nesting.
void walkNode(ProgramWalk* walk, const Node* node, bool target) {
    while (node != nullptr) {
        switch (node->kind) {
        case NODE_IDENT:
        case NODE_LITERAL: {
            const std::vector<Operand>& operands = walk->parser->diagnostics->operands;
            if (walk->next >= operands.size())
                return;
            walk->last = operands[walk->next++];
            const Place place = walk->last.place;
            if (node->kind == NODE_LITERAL || !isLetter(node->token->text[0]))
                return;
            const std::string_view name = textAt(walk->parser, place);
            if (target)
                walk->stored.insert(name);
            else if (walk->used.insert(name).second)
                walk->firstUses.push_back(place);
            return;
        }
        case NODE_READ:
            walkNode(walk, node->right, true);
            return;
        case NODE_ASSIGN:
            walkNode(walk, node->left, true);
            node = node->right;
            break;
        default:
            if (levelOf(node->kind) >= 0) {
                walkNode(walk, node->left);
                walkRun(walk, node, operatorAfter(walk));
                return;
            }
            // The links in source order, the last one in this loop.
            node = visitLinksButLast(node, [walk](const Node* link) { walkNode(walk, link); });
            break;
        }
        target = false;
    }
}

}  // namespace

Place currentPlace(const Parser* parser) {
    const Token* token = parser->current;
    if (token == nullptr)
        return endPlace(parser);
    // The lookahead is the last token read: it ends where the scanner stands.
    return Place{parser->scanner->position - token->length, token->length};
}

Place endPlace(const Parser* parser) {
    const Scanner* scanner = parser->scanner;
    std::int64_t end = scanner->position;
    while (end > 0 && !isTokenByte(scanner->source[end - 1]))
        --end;
    return Place{end, 0};
}

void reportErrorAt(Parser* parser, Place place, const char* text) {
    if (!parser->diagnostics->clangStyle) {
        reportError("%lld: %s", static_cast<long long>(scannerLine(parser)), text);
        return;
    }
    hold(parser, place, scannerLine(parser), DIAGNOSTIC_ERROR, text);
}

void fatalErrorAt(Parser* parser, Place place, const char* text) {
    if (!parser->diagnostics->clangStyle)
        fatalError("error(%lld): %s", static_cast<long long>(scannerLine(parser)), text);
    hold(parser, place, scannerLine(parser), DIAGNOSTIC_ERROR, text);
    // The reports and warnings found so far, then this message, which ends the run.
    Diagnostic last = parser->diagnostics->held.back();
    parser->diagnostics->held.pop_back();
    checkStrayBytes(parser, std::min(place.first + place.span, parser->scanner->length));
    writeHeld(parser, false);
    LineCursor cursor;
    fatalError("%s", clangForm(parser->diagnostics, parser->scanner, last, &cursor).c_str());
}

void reportAfterParse(Parser* parser, Place place, std::int64_t line, const std::string& text) {
    hold(parser, place, line, DIAGNOSTIC_AFTER_PARSE, text);
}

void warnAt(Parser* parser, Place place, const char* format, ...) {
    if (!parser->diagnostics->clangStyle)
        return;
    char buffer[512];
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    hold(parser, place, scannerLine(parser), DIAGNOSTIC_WARNING, buffer);
}

void noteOperand(Parser* parser, Place place) {
    parser->diagnostics->operands.push_back(Operand{place, parser->depth});
}

void noteProgramEnd(Parser* parser, std::int64_t end) {
    parser->diagnostics->parsedEnd = end;
}

void checkStatement(Parser* parser, const Node* statement) {
    Diagnostics* diagnostics = parser->diagnostics;
    if (!diagnostics->clangStyle)
        return;
    ProgramWalk& walk = diagnostics->walk;
    std::vector<Diagnostic>& held = diagnostics->held;
    const std::size_t before = held.size();
    walk.parser = parser;
    walkNode(&walk, statement);
    walk.warnings.insert(walk.warnings.end(), std::make_move_iterator(held.begin() + static_cast<std::ptrdiff_t>(before)),
                         std::make_move_iterator(held.end()));
    held.resize(before);
    // The operands walked are done with; the rest belong to statements to come.
    std::vector<Operand>& operands = diagnostics->operands;
    operands.erase(operands.begin(), operands.begin() + static_cast<std::ptrdiff_t>(walk.next));
    walk.next = 0;
}

void finishDiagnostics(Parser* parser) {
    Diagnostics* diagnostics = parser->diagnostics;
    if (diagnostics->clangStyle) {
        const std::int64_t end =
            diagnostics->parsedEnd >= 0 ? diagnostics->parsedEnd : parser->scanner->position;
        checkStrayBytes(parser, end);
        ProgramWalk& walk = diagnostics->walk;
        std::vector<Diagnostic>& held = diagnostics->held;
        held.insert(held.end(), std::make_move_iterator(walk.warnings.begin()),
                    std::make_move_iterator(walk.warnings.end()));
        walk.warnings.clear();
        for (const Place& use : walk.firstUses) {
            if (walk.stored.count(textAt(parser, use)) != 0)
                continue;
            const std::string name = shownText(parser->scanner->source + use.first, use.span);
            warnAt(parser, use,
                   "'%s' is never read into or assigned, so its value is always 0; is it a misspelt name?",
                   name.c_str());
        }
    }
    writeHeld(parser, true);
}

std::string shownText(const char* text, std::int64_t length) {
    constexpr std::int64_t SHOWN = 32;
    if (length <= SHOWN)
        return std::string(text, static_cast<std::size_t>(length));
    return std::string(text, SHOWN) + "...";
}
