// Lines of a text held in memory: LF ends a line, and a CR before it is no
// part of the line (files from DOS and Windows read as the others do).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

// The line of TEXT that starts at *AT, without its line end; *AT moves past
// it. False at the end of the text (a last line without LF still counts).
bool nextLine(std::string_view text, std::size_t* at, std::string_view* line);

// Every line of TEXT, as views into it.
std::vector<std::string_view> splitLines(std::string_view text);

// TEXT without the blanks (spaces and tabs) at its ends.
std::string_view trimBlanks(std::string_view text);
