/*
 * Decides whether a program's output matches what a case expects, and words the first difference
 * for display. compareOutput goes by a hash when the case carries one, and otherwise through
 * compareText to a comparison by words, lines or bytes. Each comparison walks the two texts in
 * step to the first mismatch, at index k, and builds the diff from what lies around it.
 * comparedForm uses the same helpers on a single text, so a change to splitWords, trimmedLines or
 * withoutDosLineEnds alters both the direct comparison and the form.
 */
#include "cases/compare.h"

#include <algorithm>
#include <vector>

#include "cases/link.h"
#include "common/text.h"

namespace {

// How many items of output a diff shows before and after the first difference.
constexpr std::size_t BEFORE = 3;
// BEFORE and AFTER leave out the differing item itself, so a window holds at most nine items: 3
// before, the one that differs, 5 after.
constexpr std::size_t AFTER = 5;
constexpr std::size_t LINE_LIMIT = 60;

// Takes the place of an item where one text has run out. The line and byte diffs put real output
// in quotes and leave this bare, so the two can be told apart.
const char* const END_OF_OUTPUT = "the end of the output";

// Counts '\x1a', the end-of-file mark of DOS text files, as space, so one left at the end of the
// output does not become an extra word.
bool isSpace(char ch) {
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n' || ch == '\x1a' || ch == '\f' || ch == '\v';
}

// A signed number written with any leading zeros and sign becomes its plain
// decimal form ("007" and "+7" are 7, "-0" is 0); other words stay as they are.
std::string canonicalWord(std::string_view word, bool* isNumber) {
    std::size_t i = 0;
    bool negative = false;
    // A sign needs something after it: a lone "-" keeps i at 0, fails the digit check below and
    // stays a word.
    if (word.size() > 1 && (word[0] == '-' || word[0] == '+')) {
        negative = word[0] == '-';
        i = 1;
    }
    for (std::size_t k = i; k < word.size(); ++k)
        if (word[k] < '0' || word[k] > '9') {
            *isNumber = false;
            return std::string(word);
        }
    *isNumber = i < word.size();
    if (!*isNumber)
        return std::string(word);
    // Stops before the last digit, so "000" becomes "0" and not an empty string. The number stays
    // text throughout, so no length of it can overflow.
    while (i + 1 < word.size() && word[i] == '0')
        ++i;
    std::string digits(word.substr(i));
    return negative && digits != "0" ? "-" + digits : digits;
}

// Fills words and numbers in parallel, one flag for each word. The words come back already in
// canonical form, which lets callers compare them with plain ==.
std::vector<std::string> splitWords(std::string_view text, std::vector<bool>* numbers) {
    std::vector<std::string> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isSpace(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isSpace(text[i]))
            ++i;
        if (i > start) {
            bool isNumber = false;
            words.push_back(canonicalWord(text.substr(start, i - start), &isNumber));
            numbers->push_back(isNumber);
        }
    }
    return words;
}

// at may equal words.size(), when this text ended first; the window then shows just the last
// words. With at = 10 in 30 words, from is 7 and to is 16, so words 7 to 15 appear with dots on
// both sides.
std::string window(const std::vector<std::string>& words, std::size_t at) {
    std::size_t from = at > BEFORE ? at - BEFORE : 0;
    std::size_t to = std::min(words.size(), at + AFTER + 1);
    std::string shown = from > 0 ? "... " : "";
    for (std::size_t k = from; k < to; ++k) {
        shown += visibleText(words[k], 20);
        if (k + 1 < to)
            shown += ' ';
    }
    if (to < words.size())
        shown += " ...";
    if (words.empty())
        shown = "(nothing)";
    return shown;
}

bool compareNumbers(std::string_view expected, std::string_view got, std::string* diff) {
    std::vector<bool> expectedNumbers;
    std::vector<bool> gotNumbers;
    std::vector<std::string> want = splitWords(expected, &expectedNumbers);
    std::vector<std::string> have = splitWords(got, &gotNumbers);
    std::size_t k = 0;
    while (k < want.size() && k < have.size() && want[k] == have[k])
        ++k;
    if (k == want.size() && k == have.size())
        return true;
    // The flag only picks the label in the message. It comes from the expected word, or from the
    // program's word when the expected ones have run out.
    bool number = k < want.size() ? expectedNumbers[k] : (k < have.size() ? gotNumbers[k] : true);
    std::string what = k < want.size() ? visibleText(want[k], 20) : END_OF_OUTPUT;
    std::string found = k < have.size() ? visibleText(have[k], 20) : END_OF_OUTPUT;
    *diff = "  " + std::string(number ? "number " : "word ") + std::to_string(k + 1) + ": expected " + what +
            ", got " + found + "\n  expected: " + window(want, k) + "\n  got:      " + window(have, k) + "\n";
    return false;
}

// The lines of the text with trailing spaces and CR removed and the empty
// lines at its end dropped.
std::vector<std::string_view> trimmedLines(std::string_view text) {
    // The lines are views into text, not copies, so the result must not outlive it. Spaces at the
    // start of a line and empty lines between others are kept and count as differences.
    std::vector<std::string_view> lines = splitLines(text);
    for (std::string_view& line : lines)
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r'))
            line.remove_suffix(1);
    while (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

std::string shownLine(const std::vector<std::string_view>& lines, std::size_t at) {
    return at < lines.size() ? "\"" + visibleText(lines[at], LINE_LIMIT) + "\"" : END_OF_OUTPUT;
}

// Lines around the first difference, numbered, up to the end of the text.
std::string lineWindow(const char* label, const std::vector<std::string_view>& lines, std::size_t at) {
    std::size_t from = at > BEFORE ? at - BEFORE : 0;
    std::size_t to = std::min(lines.size(), at + AFTER + 1);
    std::string shown = "  " + std::string(label) + ":\n";
    if (from > 0)
        shown += "    ...\n";
    for (std::size_t k = from; k < to; ++k)
        shown += std::string(k == at ? "  > " : "    ") + std::to_string(k + 1) + " \"" +
                 visibleText(lines[k], LINE_LIMIT) + "\"\n";
    // Marks the end itself when the text stops right at the differing line, since no line in the
    // loop carried the mark then.
    if (to < lines.size())
        shown += "    ...\n";
    else
        shown += std::string(to == at ? "  > " : "    ") + "(the end)\n";
    return shown;
}

bool compareLines(std::string_view expected, std::string_view got, std::string* diff) {
    std::vector<std::string_view> want = trimmedLines(expected);
    std::vector<std::string_view> have = trimmedLines(got);
    // Past the end of one text, an empty line of the other still matches:
    // empty lines at the end do not count, so the texts first differ at a
    // line that holds something.
    std::size_t k = 0;
    while (k < want.size() || k < have.size()) {
        std::string_view a = k < want.size() ? want[k] : std::string_view();
        std::string_view b = k < have.size() ? have[k] : std::string_view();
        if (a != b)
            break;
        ++k;
    }
    if (k >= want.size() && k >= have.size())
        return true;
    *diff = "  line " + std::to_string(k + 1) + ": expected " + shownLine(want, k) + ", got " +
            shownLine(have, k) + "\n" + lineWindow("expected", want, k) + lineWindow("got", have, k);
    return false;
}

// The line of text that holds the byte at offset, line end included.
std::string lineAround(std::string_view text, std::size_t offset) {
    if (offset >= text.size())
        return END_OF_OUTPUT;
    // Searches back from the byte before offset, so that an offset on a line end still belongs to
    // the line it closes. In "ab\ncd\n" with offset 4, the search finds 2, start becomes 3 and end
    // 6, giving "cd\n".
    std::size_t start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
    start = start == std::string_view::npos || start >= offset ? 0 : start + 1;
    if (offset > 0 && text[offset - 1] == '\n')
        start = offset;
    std::size_t end = text.find('\n', offset);
    end = end == std::string_view::npos ? text.size() : end + 1;
    return "\"" + visibleText(text.substr(start, end - start), LINE_LIMIT) + "\"";
}

bool compareBytes(std::string_view expected, std::string_view got, std::string* diff) {
    std::size_t k = 0;
    while (k < expected.size() && k < got.size() && expected[k] == got[k])
        ++k;
    if (k == expected.size() && k == got.size())
        return true;
    // Counting in expected alone is enough, as both texts are equal before k. The byte number in
    // the message runs from the start of the text, not of the line.
    int line = 1;
    for (std::size_t i = 0; i < k; ++i)
        line += expected[i] == '\n';
    *diff = "  line " + std::to_string(line) + ", byte " + std::to_string(k + 1) + ": expected " +
            lineAround(expected, k) + ", got " + lineAround(got, k) + "\n";
    return false;
}

}  // namespace

std::string withoutDosLineEnds(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    // Drops a CR only directly before an LF: a lone CR stays, and "\r\r\n" becomes "\r\n".
    for (std::size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            plain.push_back(text[i]);
    return plain;
}

std::string visibleText(std::string_view text, std::size_t limit) {
    std::string shown;
    for (char ch : text) {
        // The limit is tested before each character is added, so an escape is never cut in half
        // but can run past it: with limit 20 and 19 characters shown, a \xHH escape makes 23.
        if (shown.size() >= limit) {
            shown += "...";
            break;
        }
        // char may be signed, and a negative value would fail the range test and index outside
        // HEX.
        unsigned char byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '\r': shown += "\\r"; break;
        case '\n': shown += "\\n"; break;
        case '\t': shown += "\\t"; break;
        case '\\': shown += "\\\\"; break;
        case '"': shown += "\\\""; break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                static constexpr char HEX[] = "0123456789abcdef";
                shown += "\\x";
                shown += HEX[byte >> 4];
                shown += HEX[byte & 15];
            } else {
                shown += ch;
            }
        }
    }
    return shown;
}

bool compareText(CompareMode mode, std::string_view expected, std::string_view got, std::string* diff) {
    diff->clear();
    switch (mode) {
    case COMPARE_NUMBERS: return compareNumbers(expected, got, diff);
    case COMPARE_LINES: return compareLines(expected, got, diff);
    // Only the program's output is converted, as expected already has LF line ends. Byte numbers
    // in the diff therefore count each CR LF as one byte.
    case COMPARE_EXACT: return compareBytes(expected, withoutDosLineEnds(got), diff);
    case COMPARE_BYTES: return compareBytes(expected, got, diff);
    }
    return compareNumbers(expected, got, diff);
}

std::string comparedForm(CompareMode mode, std::string_view text) {
    std::string form;
    switch (mode) {
    case COMPARE_NUMBERS: {
        std::vector<bool> numbers;
        // Words are never empty, so form is empty only before the first one and no space leads the
        // result.
        for (const std::string& word : splitWords(text, &numbers))
            form += (form.empty() ? "" : " ") + word;
        return form;
    }
    case COMPARE_LINES:
        for (std::string_view line : trimmedLines(text)) {
            form.append(line);
            form.push_back('\n');
        }
        return form;
    case COMPARE_EXACT: return withoutDosLineEnds(text);
    case COMPARE_BYTES: return std::string(text);
    }
    return std::string(text);
}

// A mismatch on a hidden case returns false with an empty diff, so callers cannot take an empty
// diff to mean a match.
bool compareOutput(const Case* item, std::string_view got, std::string* diff) {
    CompareMode mode = item->settings.compare;
    if (!item->hash.empty()) {
        // What was expected is not known here, so there is nothing to show.
        diff->clear();
        return hiddenHash(item->salt, mode, got) == item->hash;
    }
    return compareText(mode, mode == COMPARE_BYTES ? item->expectedDos : item->expected, got, diff);
}
