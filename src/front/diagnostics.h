// What the front end says about a source: every message knows the bytes it is
// about, so that -W can write it on its token, and the warnings for the traps
// a learner falls into are found on the way.
#pragma once

#include <cstdint>
#include <string>

struct Node;
struct Parser;

// The bytes a message is about: a token, a run of bytes, or (span 0) the
// place between two tokens.
struct Place {
    std::int64_t first;  // index of the first byte in the source
    std::int64_t span;
};

// The messages held during a parse and the facts the warnings need.
struct Diagnostics;

Diagnostics* createDiagnostics();
void freeDiagnostics(Diagnostics* diagnostics);

// -W writes each message as PATH:LINE:COL: with its source line and a caret
// line, and adds the warnings; -Werror makes each warning an error.
void setDiagnosticStyle(Parser* parser, const char* path, bool clangStyle, bool warningsAsErrors);

// The messages and the checks behind -W are rare next to the tokens, so
// their code is kept out of the parser's hot paths (gnu::cold).

// The lookahead token, and the place just after the last token of the source.
Place currentPlace(const Parser* parser);
[[gnu::cold]] Place endPlace(const Parser* parser);

// A report with the scanner's current line ("%d: TEXT").
[[gnu::cold]] void reportErrorAt(Parser* parser, Place place, const char* text);
// A fatal error with the scanner's current line ("error(%d): TEXT").
[[noreturn, gnu::cold]] void fatalErrorAt(Parser* parser, Place place, const char* text);
// A report given after a parse without a fatal error, in the order found.
[[gnu::cold]] void reportAfterParse(Parser* parser, Place place, std::int64_t line, const std::string& text);
// A warning, with -W only.
[[gnu::cold, gnu::format(printf, 3, 4)]] void warnAt(Parser* parser, Place place, const char* format, ...);

// With -W: the place of each identifier and literal, in the order they are
// made, which is the order of the tree's operands from left to right.
[[gnu::cold]] void noteOperand(Parser* parser, Place place);

// With -W: a "}" that closes no block ends the program at end; what follows is never read.
[[gnu::cold]] void noteProgramEnd(Parser* parser, std::int64_t end);

// With -W, the checks over the tree of each statement of the top level, in
// order (operators that group otherwise than left to right, which variables
// are used and stored into); their warnings are held until the parse ends.
[[gnu::cold]] void checkStatement(Parser* parser, const Node* statement);

// Runs the checks that need the whole program (with -W: variables never
// stored into) and writes every held message.
[[gnu::cold]] void finishDiagnostics(Parser* parser);

// The token text as a message shows it: its first 32 bytes, and "..." when longer.
[[gnu::cold]] std::string shownText(const char* text, std::int64_t length);
