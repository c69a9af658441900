/*
 * Holds the parser's state and moves its single token of lookahead. Creation reads the first
 * token, and each consuming call then reads the next. A consumed token is freed here, except by
 * takeToken, which passes ownership to its caller.
 */
#include "front/parser.h"

#include <cstdlib>
#include <string_view>

#include "common/messages.h"

Parser* createParser(Scanner* scanner) {
    Parser* parser = static_cast<Parser*>(std::malloc(sizeof(Parser)));
    if (parser == nullptr)
        fatalError("cannot allocate %d bytes for parser", static_cast<int>(sizeof(Parser)));
    parser->scanner = scanner;
    parser->current = readToken(scanner);
    parser->flags = 0;
    parser->depth = 0;
    parser->nestingLimit = MAX_NESTING;
    parser->diagnostics = createDiagnostics();
    parser->warnings = false;
    parser->programEnded = false;
    return parser;
}

Parser* createFileParser(const char* path) {
    Parser* parser = createParser(createFileScanner(path));
    // Only this parser holds the new scanner, so freeParser must release it.
    parser->flags |= OWNS_SCANNER;
    return parser;
}

void freeParser(Parser* parser) {
    if (parser == nullptr)
        fatalError("null pointer parameter to freeParser()");
    if (parser->flags & OWNS_SCANNER)
        freeScanner(parser->scanner);
    // A stray "}" can end the program with a token still waiting; it owns its text, so the scanner
    // may go first.
    if (parser->current != nullptr)
        freeToken(parser->current);
    freeDiagnostics(parser->diagnostics);
    std::free(parser);
}

int match(Parser* parser, std::string_view text) {
    if (parser == nullptr)
        fatalError("null pointer parameter to match()");
    if (parser->current != nullptr) {
        if (!tokenIs(parser->current, text))
            return 0;
        freeToken(parser->current);
    }
    // At the end of input this yields null again.
    parser->current = readToken(parser->scanner);
    return 1;
}

// Needs a current token, since freeToken treats null as fatal.
int advance(Parser* parser) {
    // match with the current token's own text, without comparing it to itself
    freeToken(parser->current);
    parser->current = readToken(parser->scanner);
    return 1;
}

Token* takeToken(Parser* parser) {
    Token* token = parser->current;
    parser->current = readToken(parser->scanner);
    return token;
}
