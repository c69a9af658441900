#include "front/diagnostics.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/json.h"
#include "common/messages.h"
#include "front/parser.h"
#include "front/tree.h"

namespace {

enum DiagnosticKind : int {
    DIAGNOSTIC_ERROR,        // a report: the run goes on, the status is 1
    DIAGNOSTIC_AFTER_PARSE,  // a report given only once the parse has ended without a fatal error
    DIAGNOSTIC_WARNING,      // only with -W
    DIAGNOSTIC_HELP,         // only with -W, never an error
};

// An identifier or literal met by the parse, and how many parentheses and
// blocks enclosed it.
struct Operand {
    Place place;
    int depth;
    bool target;  // a variable read into or assigned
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
    std::size_t next = 0;          // operands met so far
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
    bool clangStyle = false;  // messages held with their places, and the warnings looked for
    bool json = false;        // written into the JSON document rather than as text
    bool warningsAsErrors = false;
    std::vector<Diagnostic> held;   // messages not yet written
    std::int64_t parsedEnd = -1;    // where a "}" that closes no block ended the program
    std::vector<Operand> operands;  // with -W: each identifier and literal, in the order made
    ProgramWalk walk;
    Diagnostic fatal;       // the message that ended the parse
    std::string fatalText;  // as written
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

void setDiagnosticStyle(Parser* parser, const char* path, DiagnosticStyle style, bool warningsAsErrors) {
    Diagnostics* diagnostics = parser->diagnostics;
    diagnostics->path = path;
    diagnostics->json = style == JSON_DIAGNOSTICS;
    diagnostics->clangStyle = style != PLAIN_DIAGNOSTICS || warningsAsErrors;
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
    const char* severity = diagnostic.kind == DIAGNOSTIC_HELP ? "help"
                           : diagnostic.kind == DIAGNOSTIC_WARNING && !diagnostics->warningsAsErrors ? "warning"
                                                                                                     : "error";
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

// One message or warning of the JSON document. A message has the line the
// plain mode writes for it; a message from outside the parse has no place.
struct JsonEntry {
    const char* kind;  // "error", "fatal" (the message that ends the run), "warning" or "help"
    std::string text;
    std::string plain;  // empty for a warning
    bool placed;
    std::int64_t line;
    std::int64_t column;
    std::int64_t span;
};

// The document of a run with --diagnostics=json: the messages in the order
// the plain mode writes them, then the warnings and helps in the order of
// their places.
struct JsonDocument {
    bool active = false;
    bool counted = false;  // the next message the writer gets is the last entry, already held
    std::vector<JsonEntry> messages;
    std::vector<JsonEntry> warnings;
};

JsonDocument& jsonDocument() {
    static JsonDocument document;
    return document;
}

[[gnu::cold]] void appendEntry(std::string* out, const JsonEntry& entry) {
    *out += "{\"kind\": \"";
    *out += entry.kind;
    *out += "\", \"text\": ";
    appendJsonString(out, entry.text);
    *out += ", \"plain\": ";
    if (entry.plain.empty())
        *out += "null";
    else
        appendJsonString(out, entry.plain);
    if (entry.placed)
        *out += ", \"line\": " + std::to_string(entry.line) + ", \"column\": " + std::to_string(entry.column) +
                ", \"span\": " + std::to_string(entry.span) + "}";
    else
        *out += ", \"line\": null, \"column\": null, \"span\": null}";
}

[[gnu::cold]] void writeJsonDocument() {
    JsonDocument& document = jsonDocument();
    std::string text = "{\"diagnostics\": [";
    const char* separator = "\n  ";
    for (const std::vector<JsonEntry>* list : {&document.messages, &document.warnings}) {
        for (const JsonEntry& entry : *list) {
            text += separator;
            appendEntry(&text, entry);
            separator = ",\n  ";
        }
    }
    text += "\n]}\n";
    std::fputs(text.c_str(), messageStream());
    document.messages.clear();
    document.warnings.clear();
}

// The message writer of a JSON run: a message of the parse is held already
// with its place; any other becomes an entry of its own, without one.
[[gnu::cold]] void writeJsonMessage(const char* text, bool fatal) {
    JsonDocument& document = jsonDocument();
    if (!document.counted)
        document.messages.push_back(JsonEntry{fatal ? "fatal" : "error", text, text, false, 0, 0, 0});
    document.counted = false;
    if (fatal)
        writeJsonDocument();
}

// Adds a held message or warning to the document. A message, and with
// -Werror a warning, goes through the message routines too, so that it
// counts for the status and a fatal one ends the run.
[[gnu::cold]] void addJsonEntry(const Diagnostics* diagnostics, const Diagnostic& diagnostic, const char* kind,
                                const LineCursor& cursor, std::int64_t first) {
    JsonDocument& document = jsonDocument();
    const bool warning = diagnostic.kind == DIAGNOSTIC_WARNING || diagnostic.kind == DIAGNOSTIC_HELP;
    const bool fatal = std::strcmp(kind, "fatal") == 0;
    std::string plain;
    if (!warning)
        plain = (fatal ? "error(" + std::to_string(diagnostic.line) + ")" : std::to_string(diagnostic.line)) +
                ": " + diagnostic.text;
    JsonEntry entry{kind,        diagnostic.text, plain, true, cursor.line, first - cursor.lineStart + 1,
                    diagnostic.place.span};
    (warning ? document.warnings : document.messages).push_back(std::move(entry));
    if (warning && (diagnostic.kind == DIAGNOSTIC_HELP || !diagnostics->warningsAsErrors))
        return;
    document.counted = true;
    const std::string& shown = warning ? diagnostic.text : plain;
    if (fatal)
        fatalError("%s", shown.c_str());
    reportError("%s", shown.c_str());
}

// Writes the held diagnostics into the JSON document: the messages in the
// order they were found (those given after the parse last, as the plain mode
// writes them), and the warnings in the order of their places.
[[gnu::cold]] void holdJson(Parser* parser, bool afterParse, const Diagnostic* fatal) {
    Diagnostics* diagnostics = parser->diagnostics;
    const Scanner* scanner = parser->scanner;
    std::vector<const Diagnostic*> order;
    std::vector<const Diagnostic*> later;
    std::vector<const Diagnostic*> warnings;
    for (const Diagnostic& diagnostic : diagnostics->held) {
        if (diagnostic.kind == DIAGNOSTIC_ERROR)
            order.push_back(&diagnostic);
        else if (diagnostic.kind == DIAGNOSTIC_AFTER_PARSE && afterParse)
            later.push_back(&diagnostic);
        else if (diagnostic.kind == DIAGNOSTIC_WARNING || diagnostic.kind == DIAGNOSTIC_HELP)
            warnings.push_back(&diagnostic);
    }
    order.insert(order.end(), later.begin(), later.end());
    std::stable_sort(warnings.begin(), warnings.end(),
                     [](const Diagnostic* a, const Diagnostic* b) { return a->place.first < b->place.first; });
    order.insert(order.end(), warnings.begin(), warnings.end());
    if (fatal != nullptr)
        order.push_back(fatal);
    // The places of the entries, found in one pass over the source in their order.
    std::vector<std::pair<LineCursor, std::int64_t>> places(order.size());
    std::vector<std::size_t> bySource(order.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        bySource[i] = i;
    std::stable_sort(bySource.begin(), bySource.end(), [&order](std::size_t a, std::size_t b) {
        return order[a]->place.first < order[b]->place.first;
    });
    LineCursor cursor;
    for (std::size_t i : bySource) {
        const std::int64_t first = std::min(order[i]->place.first, scanner->length);
        moveCursor(&cursor, scanner, first);
        places[i] = {cursor, first};
    }
    for (std::size_t i = 0; i < order.size(); ++i) {
        const Diagnostic* diagnostic = order[i];
        const char* kind = diagnostic == fatal                       ? "fatal"
                           : diagnostic->kind == DIAGNOSTIC_WARNING ? "warning"
                           : diagnostic->kind == DIAGNOSTIC_HELP    ? "help"
                                                                    : "error";
        addJsonEntry(diagnostics, *diagnostic, kind, places[i].first, places[i].second);
    }
    diagnostics->held.clear();
}

[[gnu::cold]] void writeHeld(Parser* parser, bool afterParse) {
    Diagnostics* diagnostics = parser->diagnostics;
    std::vector<Diagnostic>& held = diagnostics->held;
    if (diagnostics->json) {
        holdJson(parser, afterParse, nullptr);
        return;
    }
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
        if (diagnostic.kind == DIAGNOSTIC_HELP ||
            (diagnostic.kind == DIAGNOSTIC_WARNING && !diagnostics->warningsAsErrors)) {
            std::fputs(text.c_str(), messageStream());
            std::fputc('\n', messageStream());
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
               "names are letters and digits only, and the operators are %s",
               shown.c_str(), shownOperators().c_str());
    }
}

[[gnu::cold]] std::string_view textAt(const Parser* parser, Place place) {
    return std::string_view(parser->scanner->source + place.first, static_cast<std::size_t>(place.span));
}

// What another language writes, and how Tern writes it.
struct Foreign {
    std::string_view text;
    const char* help;
};

// Two bytes another language makes an operator of.
constexpr Foreign foreignPairs[] = {
    {"==", "Tern has no '==': for a == b write 1 - ((a < b) + (a > b)), which is 1 when they are equal "
           "and 0 otherwise"},
    {"!=", "Tern has no '!=': for a != b write (a < b) + (a > b), which is 1 when they differ and 0 otherwise"},
    {"<=", "Tern has no '<=': for a <= b write 1 - (a > b)"},
    {">=", "Tern has no '>=': for a >= b write 1 - (a < b)"},
    {"+=", "Tern has no '+=': for x += y write x = x + y"},
    {"++", "Tern has no '++': to add 1 to x write x = x + 1"},
    {"&&", "Tern has no '&&': two comparisons both hold when their product is 1, as in (a < b) * (c < d)"},
    {"||", "Tern has no '||': one of two comparisons holds when their sum is not 0, as in (a < b) + (c < d)"},
};

// Words another language makes operators of, which Tern takes as variables.
constexpr Foreign foreignWords[] = {
    {"and", "Tern has no 'and', so 'and' is a variable here: two comparisons both hold when their product is "
            "1, as in (a < b) * (c < d)"},
    {"or", "Tern has no 'or', so 'or' is a variable here: one of two comparisons holds when their sum is not "
           "0, as in (a < b) + (c < d)"},
    {"not", "Tern has no 'not', so 'not' is a variable here: for not (a < b) write 1 - (a < b)"},
};

[[gnu::cold]] bool isOperatorSign(std::string_view bytes) {
    for (const BinaryOperator& op : binaryOperators)
        if (op.sign == bytes)
            return true;
    return false;
}

[[gnu::cold]] bool isKeyword(std::string_view word) {
    for (std::string_view entry : keywords)
        if (entry == word)
            return true;
    return false;
}

[[gnu::cold]] bool beginsOperand(char c) {
    return isLetter(c) || isDigit(c) || c == '(';
}

// "++" that adds 1 in another language: after an operand (x++) with no
// operand after it, or first on its line (++x). Between two operands it is
// a sum with a sign (a ++b), which Tern takes as it is.
[[gnu::cold]] bool isIncrement(const Scanner* scanner, std::int64_t at) {
    const char* source = scanner->source;
    std::int64_t before = at - 1;
    while (before >= 0 && (source[before] == ' ' || source[before] == '\t'))
        --before;
    if (before < 0 || source[before] == '\n' || source[before] == '\r')
        return true;
    std::int64_t after = at + 2;
    while (after < scanner->length && (source[after] == ' ' || source[after] == '\t'))
        ++after;
    const bool operandBefore = isLetter(source[before]) || isDigit(source[before]) || source[before] == ')';
    return operandBefore && (after >= scanner->length || !beginsOperand(source[after]));
}

// With -W: what other languages taught, in the bytes up to end: two-byte
// operators Tern lacks and "%", each with how Tern writes it. A pair that
// begins before end is looked at whole.
[[gnu::cold]] void checkForeignBytes(Parser* parser, std::int64_t end) {
    const Scanner* scanner = parser->scanner;
    const char* source = scanner->source;
    for (std::int64_t i = 0; i < end; ++i) {
        if (source[i] == '%' && !isOperatorByte('%')) {
            helpAt(parser, Place{i, 1}, "Tern has no '%%': the remainder of a / b is (a - (a / b) * b)");
            continue;
        }
        if (i + 1 >= scanner->length)
            continue;
        for (const Foreign& pair : foreignPairs) {
            if (source[i] != pair.text[0] || source[i + 1] != pair.text[1] || isOperatorSign(pair.text))
                continue;
            if (pair.text == "++" && !isIncrement(scanner, i))
                continue;
            helpAt(parser, Place{i, 2}, "%s", pair.help);
            ++i;
            break;
        }
    }
}

// With -W: "and", "or" and "not" used as values and never stored into are
// the operators of another language; a help at the first use of each.
[[gnu::cold]] void checkForeignWords(Parser* parser) {
    const std::vector<Operand>& operands = parser->diagnostics->operands;
    std::unordered_set<std::string_view> stored;
    for (const Operand& operand : operands)
        if (operand.target)
            stored.insert(textAt(parser, operand.place));
    std::unordered_set<std::string_view> helped;
    for (const Operand& operand : operands) {
        const std::string_view text = textAt(parser, operand.place);
        for (const Foreign& word : foreignWords)
            if (text == word.text && !operand.target && stored.count(text) == 0 && helped.insert(text).second)
                helpAt(parser, operand.place, "%s", word.help);
    }
}

[[gnu::cold]] bool differOnlyInCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    return true;
}

// True when a and b differ by one edit: a byte changed, added or removed, or
// two neighbours swapped ("cuont" for "count").
[[gnu::cold]] bool oneEditApart(std::string_view a, std::string_view b) {
    if (a.size() > b.size())
        std::swap(a, b);
    if (b.size() - a.size() > 1 || a == b)
        return false;
    std::size_t i = 0;
    while (i < a.size() && a[i] == b[i])
        ++i;
    if (a.size() < b.size())
        return a.substr(i) == b.substr(i + 1);
    if (a.substr(i + 1) == b.substr(i + 1))
        return true;
    return i + 1 < a.size() && a[i] == b[i + 1] && a[i + 1] == b[i] && a.substr(i + 2) == b.substr(i + 2);
}

// The stored names, each under itself and under every text one byte shorter
// made from it: two names one edit apart share at least one such key, so a
// name never stored is compared only with the few that share one.
struct StoredNames {
    std::unordered_multimap<std::string, std::pair<std::string_view, std::size_t>> byKey;
};

[[gnu::cold]] void forEachKey(std::string_view name, auto&& visit) {
    visit(std::string(name));
    for (std::size_t i = 0; i < name.size(); ++i)
        visit(std::string(name.substr(0, i)).append(name.substr(i + 1)));
}

[[gnu::cold]] StoredNames storedNames(const Parser* parser) {
    StoredNames stored;
    std::unordered_set<std::string_view> seen;
    const std::vector<Operand>& operands = parser->diagnostics->operands;
    for (std::size_t i = 0; i < operands.size(); ++i) {
        const std::string_view name = textAt(parser, operands[i].place);
        if (operands[i].target && seen.insert(name).second)
            forEachKey(name, [&](std::string key) { stored.byKey.emplace(std::move(key), std::pair{name, i}); });
    }
    return stored;
}

// The stored name, first stored in the source, that a name never stored is
// likely a misspelling of: one edit away, and the name at least three
// characters long unless the two differ only in case. Empty when there is none.
[[gnu::cold]] std::string_view likelyMeant(const StoredNames& stored, std::string_view name) {
    std::string_view best;
    std::size_t bestIndex = SIZE_MAX;
    forEachKey(name, [&](const std::string& key) {
        const auto [from, to] = stored.byKey.equal_range(key);
        for (auto entry = from; entry != to; ++entry) {
            const auto [candidate, index] = entry->second;
            if (index < bestIndex && oneEditApart(name, candidate) &&
                (name.size() >= 3 || differOnlyInCase(name, candidate))) {
                best = candidate;
                bestIndex = index;
            }
        }
    });
    return best;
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
    Operand found{{walk->last.place.first + walk->last.place.span, 1}, walk->last.depth, false};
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
    // The reports and warnings found so far, then this message, which ends the
    // run. It is kept in the record, so that a run that goes on past it (a
    // compile inside another program) leaves nothing on the stack to free.
    Diagnostics* diagnostics = parser->diagnostics;
    diagnostics->fatal = std::move(diagnostics->held.back());
    diagnostics->held.pop_back();
    checkStrayBytes(parser, std::min(place.first + place.span, parser->scanner->length));
    checkForeignBytes(parser, std::min(place.first + place.span, parser->scanner->length));
    checkForeignWords(parser);
    if (diagnostics->json) {
        holdJson(parser, false, &diagnostics->fatal);
        std::abort();  // the fatal entry has ended the run
    }
    writeHeld(parser, false);
    LineCursor cursor;
    diagnostics->fatalText = clangForm(diagnostics, parser->scanner, diagnostics->fatal, &cursor);
    fatalError("%s", diagnostics->fatalText.c_str());
}

void reportAfterParse(Parser* parser, Place place, std::int64_t line, const std::string& text) {
    hold(parser, place, line, DIAGNOSTIC_AFTER_PARSE, text);
}

// A warning or a help, with -W only.
[[gnu::cold, gnu::format(printf, 4, 0)]] static void holdFormatted(Parser* parser, Place place, int kind,
                                                                  const char* format, std::va_list arguments) {
    if (!parser->diagnostics->clangStyle)
        return;
    char buffer[512];
    std::vsnprintf(buffer, sizeof buffer, format, arguments);
    hold(parser, place, scannerLine(parser), kind, buffer);
}

void warnAt(Parser* parser, Place place, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    holdFormatted(parser, place, DIAGNOSTIC_WARNING, format, arguments);
    va_end(arguments);
}

void noteOperand(Parser* parser, Place place, bool target) {
    parser->diagnostics->operands.push_back(Operand{place, parser->depth, target});
}

void helpAt(Parser* parser, Place place, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    holdFormatted(parser, place, DIAGNOSTIC_HELP, format, arguments);
    va_end(arguments);
}

void checkStatementStart(Parser* parser, Place start) {
    if (start.first < 0 || start.span == 0)
        return;
    const std::string_view text = textAt(parser, start);
    if (text == ";") {
        helpAt(parser, start, "Tern needs nothing between statements: remove this ';'");
        return;
    }
    // A name that is not assigned here is another language's word.
    if (parser->current != nullptr && tokenIs(parser->current, "="))
        return;
    if (text == "for" && !isKeyword(text))
        helpAt(parser, start,
               "Tern has no for loop: write the start, then while CONDITION { BODY STEP }, as in "
               "i = 1 while i < 4 { write i i = i + 1 }");
    for (const Foreign& word : foreignWords)
        if (text == word.text)
            helpAt(parser, start, "%s", word.help);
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
}

void finishDiagnostics(Parser* parser) {
    Diagnostics* diagnostics = parser->diagnostics;
    if (diagnostics->clangStyle) {
        const std::int64_t end =
            diagnostics->parsedEnd >= 0 ? diagnostics->parsedEnd : parser->scanner->position;
        checkStrayBytes(parser, end);
        checkForeignBytes(parser, end);
        ProgramWalk& walk = diagnostics->walk;
        std::vector<Diagnostic>& held = diagnostics->held;
        held.insert(held.end(), std::make_move_iterator(walk.warnings.begin()),
                    std::make_move_iterator(walk.warnings.end()));
        walk.warnings.clear();
        std::optional<StoredNames> stored;  // made for the first name never stored
        for (const Place& use : walk.firstUses) {
            if (walk.stored.count(textAt(parser, use)) != 0)
                continue;
            if (!stored)
                stored = storedNames(parser);
            const std::string name = shownText(parser->scanner->source + use.first, use.span);
            warnAt(parser, use,
                   "'%s' is never read into or assigned, so its value is always 0; is it a misspelt name?",
                   name.c_str());
            const std::string meant(likelyMeant(*stored, textAt(parser, use)));
            if (!meant.empty())
                helpAt(parser, use, "did you mean '%s'? It is read into or assigned, and '%s' never is",
                       meant.c_str(), name.c_str());
        }
        checkForeignWords(parser);
    }
    writeHeld(parser, true);
}

std::string shownText(const char* text, std::int64_t length) {
    constexpr std::int64_t SHOWN = 32;
    if (length <= SHOWN)
        return std::string(text, static_cast<std::size_t>(length));
    return std::string(text, SHOWN) + "...";
}

std::string shownOperators() {
    std::string shown;
    for (char c : OPERATOR_CHARACTERS) {
        if (!shown.empty())
            shown += ' ';
        shown += c;
    }
    return shown;
}

void useJsonDiagnostics(bool on) {
    jsonDocument().active = on;
    setMessageWriter(on ? writeJsonMessage : nullptr);
}

void finishJsonDiagnostics() {
    if (!jsonDocument().active)
        return;
    setMessageWriter(nullptr);
    writeJsonDocument();
    jsonDocument().active = false;
}
