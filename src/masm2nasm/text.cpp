// Small matchers over ASCII text.
#include "masm2nasm/text.h"

#include <algorithm>

using std::string;
using std::string_view;

// Tests characters by fixed ASCII ranges and builds the matchers for names, digits and numbers on
// them, so a byte above 127 is neither letter, digit nor blank. strip and split return views into
// the caller's text, which must outlive them, while lower, quoted and cat return strings of their
// own.
bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

static bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Besides the usual blanks, the four control characters 1Ch to 1Fh count as blank too.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= '\x1c' && c <= '\x1f');
}

bool isName(string_view text) {
    if (text.empty() || !isLetter(text[0]))
        return false;
    for (char c : text.substr(1))
        if (!isLetter(c) && !isDigit(c) && c != '_')
            return false;
    return true;
}

// Empty text is refused, so readNumber does not take "" or a lone "-" for a decimal number.
bool isDigits(string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

bool isIn(string_view word, std::initializer_list<string_view> set) {
    for (string_view member : set)
        if (member == word)
            return true;
    return false;
}

bool startsWith(string_view text, string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(string_view text, string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

string_view strip(string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

std::size_t spaceRun(string_view text) {
    std::size_t n = 0;
    while (n < text.size() && isSpace(text[n]))
        n++;
    return n;
}

string lower(string_view text) {
    string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

// Empty parts are kept: "1,,2" gives three parts and "" gives one empty part, which lets callers
// notice a missing value.
std::vector<string_view> split(string_view text, char separator) {
    std::vector<string_view> parts;
    parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// Leaves *value alone unless it returns NUMBER. The sign is applied last, so results run from
// -65535 to 65535 and callers must check narrower limits themselves.
NumberKind readNumber(string_view text, long* value) {
    bool negative = startsWith(text, "-");
    if (negative)
        text.remove_prefix(1);
    bool hex = !isDigits(text);
    if (hex) {
        // The leading digit tells a number from a name: "0ffh" is 255, but "ffh" is not a number.
        // Two characters are the least, a digit and the "h".
        if (text.size() < 2 || (text.back() != 'h' && text.back() != 'H') || !isDigit(text[0]))
            return NOT_A_NUMBER;
        text.remove_suffix(1);
        for (char c : text)
            if (!isHexDigit(c))
                return NOT_A_NUMBER;
    }
    long magnitude = 0;
    bool tooBig = false;
    for (char c : text) {
        // Setting bit 20h turns "A" to "F" into lower case, so either case gives 10 to 15.
        long digit = isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
        magnitude = magnitude * (hex ? 16 : 10) + digit;
        // Resetting to 65536 keeps the next step far below the limit of long, at most 65536 * 16 +
        // 15, and tooBig remembers the overflow.
        if (magnitude > 65535) {
            tooBig = true;
            magnitude = 65536;  // stays bounded however long the digits run
        }
    }
    if (tooBig)
        return NUMBER_TOO_BIG;
    *value = negative ? -magnitude : magnitude;
    return NUMBER;
}

string quoted(string_view text) {
    // Double quotes are used only when the text has a single quote and no double one, which spares
    // an escape; otherwise single quotes are used and any inside are escaped.
    char quote = (text.find('\'') != string_view::npos && text.find('"') == string_view::npos) ? '"' : '\'';
    string result(1, quote);
    for (char c : text) {
        // Made unsigned so that bytes above 127 are not negative: those would pass the "< 0x20"
        // test and index hex out of range.
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            result += '\\';
            result += c;
        } else if (c == '\t') {
            result += "\\t";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            const char* hex = "0123456789abcdef";
            result += "\\x";
            result += hex[byte >> 4];
            result += hex[byte & 15];
        } else {
            result += c;
        }
    }
    result += quote;
    return result;
}

string cat(std::initializer_list<string_view> parts) {
    string result;
    for (string_view part : parts)
        result += part;
    return result;
}
