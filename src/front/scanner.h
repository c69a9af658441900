// Tokens and the scanner that cuts a source buffer into them, one per call.
#pragma once

#include <cstdint>
#include <string_view>

// One token: a private, NUL-terminated copy of its characters.
struct Token {
    char* text;           // shortText, or a heap copy when the text is longer
    std::int64_t length;  // characters in text, the NUL not counted; at least 1
    std::int64_t offset;  // where the text begins in the source, for the expression map
    int negative;         // 1 when a "-" sign stood before the operand
    int lead;             // bytes before offset that belong to the operand: its signs
    char shortText[12];   // most names and numbers fit here
};

constexpr int OWNS_SOURCE = 1 << 0;  // the scanner frees source when it is freed

struct Scanner {
    const char* source;
    std::int64_t position;  // index of the next byte to examine
    std::int64_t length;
    std::int64_t line;  // 1 plus the line feeds examined so far
    int flags;
};

// True when the token's text is exactly text. Tokens are short, so a plain loop
// beats a call to memcmp.
inline bool tokenIs(const Token* token, std::string_view text) {
    if (token->length != static_cast<std::int64_t>(text.size()))
        return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (token->text[i] != text[i])
            return false;
    return true;
}

Token* createToken(const char* source, std::int64_t first, std::int64_t last);
Token* copyToken(const Token* token);
void freeToken(Token* token);

Scanner* createScanner(const char* source, std::int64_t length);
Scanner* createFileScanner(const char* path);
void resetScanner(Scanner* scanner);
void freeScanner(Scanner* scanner);

// The next token, owned by the caller, or none at the end of the input.
Token* readToken(Scanner* scanner);

// Tokens created and not yet freed, for the leak check of a test build.
std::int64_t liveTokenCount();

// The bytes that are each a token of their own: the binary operators' signs
// and the grammar's punctuation. Every other byte that is not a letter or a
// digit only separates tokens. (ternc --language prints it for the page's
// highlighter and the stress tests.)
constexpr std::string_view OPERATOR_CHARACTERS = "()*+-/;<=>{}";

// Plain ASCII classes, the same in every locale.
constexpr bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
