// Variables: every distinct identifier of the program is one word in the data
// segment, declared once, under a name the assembler reads as that variable.
// The code of a statement refers to its variables by number, since their
// names in the output are known only once the whole program has been read.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "back/output.h"
#include "front/tree.h"

// The variables met so far: every distinct name, numbered in the order the
// program first uses it. Statements are added as they come.
struct Variables;

Variables* createVariables();
void freeVariables(Variables* variables);

// The number of the variable the name is, added when it is new. A
// program's names must come in the order of the source.
std::uint32_t variableNumber(Variables* variables, const Token* name);

// The name under which each variable is written in the output, by number.
struct Spellings {
    std::vector<std::string_view> byVariable;
    std::deque<std::string> renamed;  // the spellings that are not the source name
};

// Writes one "NAME dw 0" line per variable, the last first used first, and
// records in spellings the name each is written under.
void generateDeclarations(const Variables* variables, Output* out, Spellings* spellings);

// True when the assembler would take the name for one of its own words.
bool isReservedName(std::string_view name);
