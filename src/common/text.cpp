/*
 * Cuts text into lines and trims blanks without copying: the results are views into the caller's
 * text, which must outlive them.
 */
#include "common/text.h"

bool nextLine(std::string_view text, std::size_t* at, std::string_view* line) {
    // After a last line without LF, *at is one past the size, hence >=. For "a\n" it ends at 2,
    // the size, so no empty line follows.
    if (*at >= text.size())
        return false;
    std::size_t end = text.find('\n', *at);
    if (end == std::string_view::npos)
        end = text.size();
    *line = text.substr(*at, end - *at);
    if (!line->empty() && line->back() == '\r')
        line->remove_suffix(1);
    *at = end + 1;
    return true;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    std::string_view line;
    while (nextLine(text, &at, &line))
        lines.push_back(line);
    return lines;
}

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}
