// Variables: every distinct identifier of the program is one word in the data
// segment, declared once, under a name the assembler reads as that variable.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "back/namevalue.h"
#include "back/output.h"
#include "front/tree.h"

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

// The assembly names of the variables that cannot keep their source names.
struct Spellings {
    std::unordered_map<std::string, std::string, NameHash, std::equal_to<>> renamed;
};

// Adds the name of every identifier reachable from node to the list, each once,
// newest first; returns the new head.
NameValue* collectNames(const Node* node, NameValue* list);

// Writes one "NAME dw 0" line per variable, the last first used first, and
// records in spellings the variables that are written under another name.
void generateDeclarations(const Node* tree, Output* out, Spellings* spellings);

// The name under which the variable is written in the output.
std::string_view spellingOf(const Spellings* spellings, std::string_view name);

// True when the assembler would take the name for one of its own words.
bool isReservedName(std::string_view name);
