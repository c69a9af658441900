// The language's tables as data, for the programs that need them and are not
// written in C++ (the page's highlighter, the stress test): ternc --language.
#pragma once

#include <cstdio>

// Writes one JSON document and a line feed: the operator characters, the
// binary operators with their node kinds and levels, and the keywords.
void writeLanguage(std::FILE* out);
