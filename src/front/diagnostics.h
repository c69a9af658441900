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

// How the messages are written: each as LINE: TEXT (or error(LINE): TEXT when
// it ends the compile); with -W as PATH:LINE:COL: with its source line and a
// caret line, and with the warnings; or, with --diagnostics=json, all of them
// in one JSON document. -Werror makes each warning an error.
enum DiagnosticStyle : int { PLAIN_DIAGNOSTICS, CLANG_DIAGNOSTICS, JSON_DIAGNOSTICS };
void setDiagnosticStyle(Parser* parser, const char* path, DiagnosticStyle style, bool warningsAsErrors);

// --diagnostics=json: from here on every message of the run, the parse's and
// any other (a file that cannot be opened, say), goes into one JSON document
// on standard error instead of its line of text (off: as text again). A
// message that ends the run writes the document; otherwise
// finishJsonDiagnostics does, at the end.
void useJsonDiagnostics(bool on);
void finishJsonDiagnostics();

// The operator characters as the messages list them: "( ) * + ...".
[[gnu::cold]] std::string shownOperators();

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
// A help: how to write in Tern what another language writes otherwise, with
// -W only. Never an error, not even with -Werror.
[[gnu::cold, gnu::format(printf, 3, 4)]] void helpAt(Parser* parser, Place place, const char* format, ...);

// With -W: the place of each identifier and literal, in the order they are
// made, which is the order of the tree's operands from left to right; target
// tells a variable read into or assigned.
[[gnu::cold]] void noteOperand(Parser* parser, Place place, bool target = false);

// With -W: a statement that began at start with a name or a token that
// cannot be one (";" between statements, "for" where it is no keyword) and
// whose target has been parsed; helps where another language was meant.
[[gnu::cold]] void checkStatementStart(Parser* parser, Place start);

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
