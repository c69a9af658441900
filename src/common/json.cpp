/*
 * Writes text as a quoted JSON string in one pass over its bytes. Quotes, backslashes and control
 * characters are escaped. A byte from 0x80 up is checked as the start of a UTF-8 sequence: a
 * well-formed one is copied whole, otherwise that byte alone is replaced.
 */
#include "common/json.h"

#include <cstdio>

namespace {

// The length of the UTF-8 sequence that starts at text[i], or 0 when the
// bytes there are not one (a stray continuation byte, an overlong form, a
// surrogate, a value past U+10FFFF, or a cut sequence).
std::size_t utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned char first = byte(i);
    std::size_t size = 0;
    // These bound the second byte, the only one whose range depends on the first: after E0 it must
    // be at least A0, or the form is overlong, and after ED at most 9F, or it is a surrogate.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        size = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        size = 3;
        low = first == 0xE0 ? 0xA0 : 0x80;
        high = first == 0xED ? 0x9F : 0xBF;
    } else if (first >= 0xF0 && first <= 0xF4) {
        size = 4;
        low = first == 0xF0 ? 0x90 : 0x80;
        high = first == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The size test comes first, so a sequence cut off by the end of the text is never read past
    // it.
    if (i + size > text.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (std::size_t k = 2; k < size; ++k)
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
    return size;
}

}  // namespace

void appendJsonString(std::string* out, std::string_view text) {
    out->push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c == '\n') {
            out->append("\\n");
        } else if (c == '\t') {
            out->append("\\t");
        } else if (c < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out->append(escape);
        } else if (c >= 0x80) {
            const std::size_t size = utf8Length(text, i);
            if (size == 0) {
                out->append("\\ufffd");
                // Skipping one byte keeps a good character after a broken sequence: E2 82 41 gives
                // two replacements, then "A".
                ++i;
                continue;
            }
            out->append(text.substr(i, size));
            i += size;
            continue;
        } else {
            out->push_back(static_cast<char>(c));
        }
        ++i;
    }
    out->push_back('"');
}
