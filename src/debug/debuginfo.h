// What connects the three texts of a program: the source, ternc's assembly
// and nasm's listing of the translated program. From the listing it knows
// each instruction's address and text and the program's names; matched in
// order to the assembly's instruction lines, each gets its assembly line, and
// through ternc's line map its source line. From those follow where the
// statements begin and the program's variables with their addresses.
//
// Addresses are linear (segment * 16 + offset). The listing counts offsets
// from each section's start; the caller says where the code's and the data's
// offset 0 were loaded. The machine (src/machine) and its two clients, the
// terminal and the page, ask this one record.
#pragma once

#include <cstddef>
#include <cstdint>

struct DebugInfo;

// A variable of the program: NAME as the source spells it, SPELLING as the
// listing has it (the translator lowers ternc's names), its linear address.
struct DebugVariable {
    const char* name;
    const char* spelling;
    std::uint32_t address;
};

// Reads the listing, the assembly and the line map (any may be empty).
// CODEBASE and DATABASE: the linear addresses of offset 0 of the listing's
// code and data sections. Addresses at or past MEMORYSIZE are no
// instruction's and no variable's. Any bytes are safe input (a listing is a
// file anyone can change), so this is also the entry point to fuzz. Never
// null; an allocation failure is fatal.
DebugInfo* createDebugInfo(const char* listing, std::size_t listingSize, const char* assembly,
                           std::size_t assemblySize, const char* lineMap, std::size_t lineMapSize,
                           std::uint32_t codeBase, std::uint32_t dataBase, std::uint32_t memorySize);
void freeDebugInfo(DebugInfo* info);

// Whether the listing had lines nasm writes (else nothing is known).
int debugListingUnderstood(const DebugInfo* info);

// The instruction that holds ADDRESS: its 1-based line of ternc's assembly and
// its source line, 0 where it has none (the library's code, the frame).
int debugAsmLine(const DebugInfo* info, std::uint32_t address);
int debugSourceLine(const DebugInfo* info, std::uint32_t address);
// Its text as ternc's assembly has it, or for the library's code as the
// listing has it (nasm's text); "" when no instruction holds ADDRESS.
const char* debugInstructionText(const DebugInfo* info, std::uint32_t address);
// The 1-based line of the listing whose instruction starts at ADDRESS, 0 for none.
int debugListingLine(const DebugInfo* info, std::uint32_t address);
// The nasm source of the listing, one line for each of its line numbers
// (lines the listing left out are empty), joined with LF.
const char* debugListingSource(const DebugInfo* info);

// Whether the map gave any statement, and whether the instruction at ADDRESS
// begins one: the first instruction of each stretch of the map with a source
// line, unless it is a jump (the end of a loop or of an "if" branch going
// back to its statement).
int debugHasStatements(const DebugInfo* info);
int debugStatementStart(const DebugInfo* info, std::uint32_t address);
// Where a breakpoint on source line LINE goes: the first instruction of the
// line that begins a statement, else its first instruction; -1 for none.
long debugLineAddress(const DebugInfo* info, int line);

// The linear address of a name of the listing (a variable, a label) as the
// listing spells it; -1 when there is no such name.
long debugSymbolAddress(const DebugInfo* info, const char* name);

// The variables ternc's assembly declares, in its order, that the listing
// places: for each "NAME dw 0" of its data, the listing's name spelt as ternc
// wrote it, or else in lower case.
std::size_t debugVariableCount(const DebugInfo* info);
const DebugVariable* debugVariable(const DebugInfo* info, std::size_t index);
