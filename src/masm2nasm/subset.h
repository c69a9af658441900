// The 8086 MASM subset, one instruction or data definition at a time.
//
// Operands: the 16-bit registers (ax bx cx dx si di bp sp), the 8-bit ones
// (al ah bl bh cl ch dl dh), ds and es (and cs, ss as sources) in mov, push
// and pop; numbers (decimal, or hex ending in "h", either with a leading
// "-", fitting in 16 bits); the module's named words and bytes, and [bx],
// [si], [di] and [bp], each optionally after "byte ptr" or "word ptr";
// "@data" in "mov REG,@data"; code names as the targets of jumps and calls.
//
// Instructions: mov add sub cmp and or xor test (two operands); push pop
// inc dec neg not mul div imul idiv (one); shl shr sar (by 1 or cl); jmp,
// call and every conditional jump to a label; lea REG,NAME; int N; ret cwd
// cbw clc stc nop (none). Mnemonics, registers and names are read without
// regard to case, as MASM does. nasm gets every name as "$" and its lower-
// case spelling, so a name cannot be read as a nasm keyword, and conditional
// jumps as "short", the only kind an 8086 has.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

enum SymbolKind { SYMBOL_BYTE, SYMBOL_WORD, SYMBOL_CODE, SYMBOL_EXTERN };

// One name a module defines or declares.
struct AsmSymbol {
    SymbolKind kind;
    std::size_t line;           // where it is defined, for messages
    std::string_view lineText;  // that line as written
};

// A module's names, by their lower-case spelling.
using Symbols = std::unordered_map<std::string, AsmSymbol>;

// A register, mnemonic or keyword of the subset, which no name may be.
bool isReservedWord(std::string_view name);

// The name as nasm gets it.
std::string nasmName(std::string_view name);

// The label the translation puts on an instruction whose immediate word
// holds the data segment, for the .EXE header's relocation table: the word
// is the byte after the label.
std::string relocationLabel(std::size_t number);
// The symbol nasm is given for the data segment's paragraph.
constexpr std::string_view DATA_SEGMENT_SYMBOL = "tern_data_segment";

// Translates one instruction (without label or comment) into *nasm, or sets
// *why and returns false. A "mov REG,@data" takes the next relocation
// number from *relocations.
bool translateInstruction(const Symbols& symbols, std::string_view text, std::string* nasm,
                          std::size_t* relocations, std::string* why);

// Translates the values of a "db" or "dw" definition (numbers separated by
// commas, "?" for 0, or "N dup (V)") into nasm's, or sets *why.
bool translateDataValues(std::string_view values, std::string_view kind, std::string* nasm, std::string* why);
