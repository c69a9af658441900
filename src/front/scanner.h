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
    std::uint32_t hash;   // textHash of the text, taken while it is copied, for the name tables
    char shortText[12];   // most names and numbers fit here
};

// The hash of a name, a byte at a time (FNV-1a); nameHash spreads it for a
// table. The scanner takes it while it copies a token, so a name is read once.
constexpr std::uint64_t TEXT_HASH_START = 14695981039346656037u;
constexpr std::uint64_t textHashStep(std::uint64_t hash, char c) {
    return (hash ^ static_cast<unsigned char>(c)) * 1099511628211u;
}
constexpr std::uint32_t nameHash(std::uint64_t hash) {
    hash ^= hash >> 33;  // spread similar names such as n1, n2, n3 apart
    hash *= 0xff51afd7ed558ccdu;
    return static_cast<std::uint32_t>(hash ^ (hash >> 33));
}
constexpr std::uint32_t nameHash(std::string_view text) {
    std::uint64_t hash = TEXT_HASH_START;
    for (char c : text)
        hash = textHashStep(hash, c);
    return nameHash(hash);
}

constexpr int OWNS_SOURCE = 1 << 0;  // the scanner frees source when it is freed

struct Scanner {
    const char* source;
    std::int64_t position;  // index of the next byte to examine
    std::int64_t length;
    std::int64_t line;  // 1 plus the line feeds examined so far
    int flags;
    // The byte at position is a line feed, counted already: it ended the name
    // or number read last, so that token's own line is one less than line.
    bool lineFeedCounted;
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
