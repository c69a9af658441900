#include "front/scanner.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/messages.h"
#include "common/fileio.h"
#include "common/pool.h"

static Pool tokenPool{sizeof(Token)};

// A record for a token, its fields not yet set.
static Token* allocateToken() {
    Token* token = static_cast<Token*>(poolAllocate(&tokenPool));
    if (token == nullptr)
        fatalError("cannot allocate %d bytes for token", static_cast<int>(sizeof(Token)));
    return token;
}

// The longest text a token holds in its own room, its NUL after it.
constexpr std::int64_t SHORT_ROOM = sizeof(Token::shortText) - 1;

// Sets the token's fields for the length bytes of source at first, of which
// those that fit its room are already in shortText; hash is their textHash.
// A longer text is copied to the heap.
static Token* finishToken(Token* token, const char* source, std::int64_t first, std::int64_t length,
                          std::uint64_t hash) {
    token->length = length;
    token->offset = first;
    token->negative = 0;
    token->lead = 0;
    token->hash = nameHash(hash);
    if (length <= SHORT_ROOM) {
        token->text = token->shortText;
    } else {
        token->text = static_cast<char*>(std::malloc(static_cast<std::size_t>(length + 1)));
        if (token->text == nullptr)
            fatalError("cannot allocate %lld bytes for token text", static_cast<long long>(length) + 1);
        std::memcpy(token->text, source + first, static_cast<std::size_t>(length));
    }
    token->text[length] = '\0';
    return token;
}

Token* createToken(const char* source, std::int64_t first, std::int64_t last) {
    Token* token = allocateToken();
    const std::int64_t length = last - first + 1;
    std::uint64_t hash = TEXT_HASH_START;
    for (std::int64_t i = 0; i < length; ++i) {
        if (i < SHORT_ROOM)
            token->shortText[i] = source[first + i];
        hash = textHashStep(hash, source[first + i]);
    }
    return finishToken(token, source, first, length, hash);
}

Token* copyToken(const Token* token) {
    Token* copy = createToken(token->text, 0, token->length - 1);
    copy->offset = token->offset;
    copy->negative = token->negative;
    copy->lead = token->lead;
    return copy;
}

void freeToken(Token* token) {
    if (token == nullptr)
        fatalError("null pointer parameter to freeToken");
    if (token->text != token->shortText)
        std::free(token->text);
    poolRelease(&tokenPool, token);
}

std::int64_t liveTokenCount() {
    return tokenPool.live;
}

Scanner* createScanner(const char* source, std::int64_t length) {
    Scanner* scanner = static_cast<Scanner*>(std::malloc(sizeof(Scanner)));
    if (scanner == nullptr)
        fatalError("cannot allocate %d bytes for scanner", static_cast<int>(sizeof(Scanner)));
    scanner->source = source;
    scanner->position = 0;
    scanner->length = length;
    scanner->flags = 0;
    scanner->line = 1;
    scanner->lineFeedCounted = false;
    return scanner;
}

Scanner* createFileScanner(const char* path) {
    char* buffer = nullptr;
    const std::int64_t length = readFile(path, &buffer);
    Scanner* scanner = createScanner(buffer, length);
    scanner->flags |= OWNS_SOURCE;
    return scanner;
}

void resetScanner(Scanner* scanner) {
    if (scanner == nullptr)
        fatalError("null pointer parameter to resetScanner");
    scanner->position = 0;
    scanner->line = 1;
    scanner->lineFeedCounted = false;
}

void freeScanner(Scanner* scanner) {
    if (scanner == nullptr)
        fatalError("null pointer parameter to freeScanner");
    if (scanner->flags & OWNS_SOURCE)
        std::free(const_cast<char*>(scanner->source));
    std::free(scanner);
}

namespace {

enum ByteClass : unsigned char { SEPARATOR, LETTER, DIGIT, OPERATOR };
static_assert(LETTER + 1 == DIGIT, "the classes that go on a name are LETTER to DIGIT");

constexpr std::array<ByteClass, 256> byteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        if (isLetter(ch))
            classes[c] = LETTER;
        else if (isDigit(ch))
            classes[c] = DIGIT;
        else if (c < 128 && OPERATOR_CHARACTERS.find(ch) != std::string_view::npos)
            classes[c] = OPERATOR;
    }
    return classes;
}();

ByteClass classOf(char c) {
    return byteClasses[static_cast<unsigned char>(c)];
}

}  // namespace

// Names are a letter followed by letters and digits, numbers a run of digits,
// and each of ( ) * + - / ; < = > { } is a token of its own; every other byte
// only separates tokens. The byte that ends a name or a number is examined but
// not consumed, so a line feed there is counted now and not again next time.
Token* readToken(Scanner* scanner) {
    if (scanner == nullptr)
        fatalError("null parameter to readToken()");
    const char* source = scanner->source;
    const std::int64_t length = scanner->length;
    std::int64_t index = scanner->position;
    if (index >= length)
        return nullptr;

    if (scanner->lineFeedCounted)
        ++index;  // counted by the call that ended the name or number
    scanner->lineFeedCounted = false;
    while (index < length && classOf(source[index]) == SEPARATOR) {
        if (source[index] == '\n')
            ++scanner->line;
        ++index;
    }
    if (index == length) {
        scanner->position = length;
        return nullptr;
    }

    // The token's bytes are copied and hashed as they are scanned, in one
    // pass; a text too long for the token's own room is copied after.
    Token* token = allocateToken();
    const std::int64_t first = index;
    const ByteClass startClass = classOf(source[index]);
    char* shortText = token->shortText;
    std::uint64_t hash = textHashStep(TEXT_HASH_START, source[index]);
    shortText[0] = source[index];
    ++index;
    if (startClass != OPERATOR) {
        // A name goes on with letters and digits, a number with digits: the
        // classes from its first byte's up to DIGIT.
        while (index < length) {
            const char c = source[index];
            const ByteClass byteClass = classOf(c);
            if (byteClass < startClass || byteClass > DIGIT)
                break;
            if (index - first < SHORT_ROOM)
                shortText[index - first] = c;
            hash = textHashStep(hash, c);
            ++index;
        }
        if (index < length && source[index] == '\n') {
            ++scanner->line;
            scanner->lineFeedCounted = true;
        }
    }
    scanner->position = index;
    return finishToken(token, source, first, index - first, hash);
}
