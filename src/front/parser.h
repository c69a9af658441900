// The parser's state: the scanner and one token of lookahead, and the rules
// that build the parse tree.
#pragma once

#include <string_view>

#include "front/diagnostics.h"
#include "front/scanner.h"
#include "front/tree.h"

constexpr int OWNS_SCANNER = 1 << 0;  // freeParser also frees the scanner

struct Parser {
    Scanner* scanner;
    Token* current;  // the lookahead token; none at the end of the input
    int flags;
    int depth;                 // how many parentheses and blocks enclose the current token
    int nestingLimit;          // the deepest nesting accepted
    Diagnostics* diagnostics;  // the messages of the parse, owned by the parser
    bool warnings;             // -W: the warnings are looked for as well
    bool programEnded;         // a "}" that closes no block has ended the program
};

// The words that begin a statement of their own, and "else" after an if's
// block. They are keywords only as the first token of a statement (and
// "else" after the block); anywhere else they are names.
constexpr std::string_view keywords[] = {"read", "write", "while", "if", "else"};

// Never defined: a constant evaluation that reaches it fails to compile.
void wordIsNotInTheKeywordTable();

// The keyword of the table spelt word; a word that is not in the table does
// not compile, so the grammar matches no keyword the table lacks.
consteval std::string_view keyword(std::string_view word) {
    for (std::string_view entry : keywords)
        if (entry == word)
            return entry;
    wordIsNotInTheKeywordTable();
    return word;
}

// Deepest nesting of parentheses and blocks the parser accepts where the stack allows it.
constexpr int MAX_NESTING = 1000000;

Parser* createParser(Scanner* scanner);
Parser* createFileParser(const char* path);
void freeParser(Parser* parser);

// Consumes the current token and returns 1 if it has the given text, or returns
// 1 at the end of the input; otherwise returns 0 and consumes nothing.
int match(Parser* parser, std::string_view text);

// Consumes the current token, whatever it is; returns 1.
int advance(Parser* parser);

// Consumes the current token, which must be there, and hands it to the caller.
Token* takeToken(Parser* parser);

// The program is read one statement of its top level at a time, so that a
// caller can finish with each before the next is read: parseTopStatement
// returns the next one (its next none, its -W checks done) or none once the
// program has ended, at the end of the input or at a "}" that closes no
// block. finishParse then runs the checks that need the whole program and
// writes the held messages.
Node* parseTopStatement(Parser* parser);
void finishParse(Parser* parser);

// The whole program at once, its statements linked through next: the first
// one, or none. The held messages are written.
Node* parseProgram(Parser* parser);
