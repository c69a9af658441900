// Holding a program's output against a case's expected output.
#pragma once

#include <string>
#include <string_view>

#include "cases/casesfile.h"

// Whether got (the bytes the program wrote, CR LF line ends as DOS writes
// them) matches the case's expected output under its comparison. When it
// does not, *diff receives a short account, a few lines each starting with two
// spaces: where they first differ, then expected against got around there.
bool compareOutput(const Case* item, std::string_view got, std::string* diff);

// The same for a comparison and an expected text given directly; expected
// has LF line ends, or CR LF for COMPARE_BYTES.
bool compareText(CompareMode mode, std::string_view expected, std::string_view got, std::string* diff);

// The text with each CR LF read as LF, as DOS output is shown and compared.
std::string withoutDosLineEnds(std::string_view text);

// The text with bytes outside printable ASCII written as escapes (\r, \n,
// \t, \xHH), cut to about limit characters with "..." when longer.
std::string visibleText(std::string_view text, std::size_t limit);

// The text as a comparison sees it: for numbers the words in their plain form
// one space apart, for lines the trimmed lines each ending in LF without the
// empty ones at the end, for exact the text with CR LF read as LF, for bytes
// the bytes. Two outputs match when their forms are equal, which is what lets
// a hidden case carry only a hash of its expected output's form.
std::string comparedForm(CompareMode mode, std::string_view text);
