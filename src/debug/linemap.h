// The line map ternc writes beside its assembly (ternc --map): from each
// mark's byte offset of the assembly on, up to the next mark, the text was
// written for that source line (0: for none, the fixed frame). As text, one
// "OFFSET LINE" line per mark, in ascending offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

struct LineMark {
    std::uint64_t offset;
    std::int32_t line;
};

void writeLineMarks(const LineMark* marks, std::size_t count, std::FILE* stream);

// The marks of a map's text; a line that does not start with a number is
// passed over.
std::vector<LineMark> readLineMarks(std::string_view text);
