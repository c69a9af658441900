/*
 * Writes a line map as decimal text and reads it back, keeping the marks in the order of their
 * rows.
 */
#include "debug/linemap.h"

#include <cstdlib>
#include <string>

#include "common/text.h"

void writeLineMarks(const LineMark* marks, std::size_t count, std::FILE* stream) {
    for (std::size_t k = 0; k < count; ++k)
        std::fprintf(stream, "%llu %d\n", static_cast<unsigned long long>(marks[k].offset),
                     static_cast<int>(marks[k].line));
}

std::vector<LineMark> readLineMarks(std::string_view text) {
    std::vector<LineMark> marks;
    std::size_t at = 0;
    std::string_view row;
    while (nextLine(text, &at, &row)) {
        std::string copy(trimBlanks(row));
        char* end = nullptr;
        unsigned long long offset = std::strtoull(copy.c_str(), &end, 10);
        if (end == copy.c_str())
            continue;
        long line = std::strtol(end, nullptr, 10);
        marks.push_back(LineMark{offset, static_cast<std::int32_t>(line)});
    }
    return marks;
}
