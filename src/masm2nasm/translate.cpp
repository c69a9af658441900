// Linking the modules and laying them out as nasm source: the rules between
// a program and the library, and the .EXE header nasm writes for them.
#include "masm2nasm/translate.h"

#include <algorithm>

#include "masm2nasm/module.h"
#include "masm2nasm/text.h"

using std::string;
using std::string_view;

namespace {

// The module's names in the order of their lines, so that of several faults
// the first in the file is the one reported, whatever the table's order.
std::vector<std::pair<const string*, const AsmSymbol*>> inLineOrder(const Module& module) {
    std::vector<std::pair<const string*, const AsmSymbol*>> names;
    names.reserve(module.symbols.size());
    for (const auto& [name, symbol] : module.symbols)
        names.emplace_back(&name, &symbol);
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return a.second->line < b.second->line; });
    return names;
}

bool isPublic(const Module& module, const string& name) {
    for (const string& offered : module.publics)
        if (offered == name)
            return true;
    return false;
}

// The names of one module that the other needs (its externs) must be the
// other's publics, and no other name may be defined in both: in nasm they
// share one name space.
bool resolve(const Module& user, string_view userName, const Module& owner, string_view ownerName,
             string* error) {
    for (const string& name : user.externs)
        if (!isPublic(owner, name))
            return failModule(error, ownerName, cat({name, " is not public"}));
    for (const auto& [name, symbol] : inLineOrder(user)) {
        auto other = owner.symbols.find(*name);
        if (symbol->kind != SYMBOL_EXTERN && other != owner.symbols.end() &&
            other->second.kind != SYMBOL_EXTERN)
            return failLine(error, userName, symbol->line, symbol->lineText,
                            cat({quoted(*name), " is also defined in ", ownerName}));
    }
    return true;
}

// A name of the library without "_" could meet a variable of some program.
bool checkLibraryNames(const Module& library, string_view where, string* error) {
    for (const auto& [name, symbol] : inLineOrder(library))
        if (name->find('_') == string::npos && !isPublic(library, *name) && symbol->kind != SYMBOL_EXTERN)
            return failLine(error, where, symbol->line, symbol->lineText,
                            cat({"name ", quoted(*name), " has no '_' and is not public"}));
    return true;
}

void appendLines(string* out, const std::vector<string>& lines) {
    for (const string& line : lines) {
        *out += line;
        *out += '\n';
    }
}

// One word of the header, its comment in a column.
string headerWord(string_view value, string_view comment) {
    string line = cat({"        dw ", value});
    line.resize(std::max<std::size_t>(line.size() + 1, 52), ' ');
    return cat({line, "; ", comment, "\n"});
}

// The MZ header: the sizes come from labels in each section, as differences
// within one section (which nasm can compute), the data segment following
// the code at a paragraph boundary. SS:SP is the top of the data segment,
// which the loader must provide whole (4096 paragraphs from SS on).
string exeHeader(string_view entry, std::size_t relocations) {
    string text = "cpu 8086\nbits 16\nsection mz start=0 vstart=0\ntern_header:\n        db \"MZ\"\n";
    text += headerWord("tern_file_size % 512", "bytes in the last page");
    text += headerWord("(tern_file_size + 511) / 512", "pages of 512 bytes");
    text += headerWord(std::to_string(relocations), "relocations");
    text += headerWord("tern_header_size / 16", "header paragraphs");
    text += headerWord("4096 - tern_data_paragraphs", "paragraphs needed past the image");
    text += headerWord("0xFFFF", "paragraphs wanted past the image");
    text += headerWord("tern_data_segment", "SS, relative: the data segment");
    text += headerWord("0xFFFE", "SP: the top of the data segment");
    text += headerWord("0", "checksum");
    text += headerWord(nasmName(entry), "IP");
    text += headerWord("0", "CS, relative");
    text += headerWord("tern_relocations - tern_header", "where the relocations start");
    text += headerWord("0", "overlay");
    text += "tern_relocations:\n";
    for (std::size_t k = 1; k <= relocations; k++)
        text += cat({"        dw ", relocationLabel(k), " + 1 - tern_code, 0\n"});
    text +=
        "        align 16, db 0\n"
        "tern_header_end:\n"
        "section code follows=mz align=16 vstart=0\n"
        "tern_code:\n";
    return text;
}

string exeTail(long stack) {
    string limit = std::to_string(65536 - stack);
    return "tern_data_end:\n"
           "tern_header_size equ tern_header_end - tern_header\n"
           "tern_code_size equ tern_code_end - tern_code\n"
           "tern_data_size equ tern_data_end - tern_data\n"
           "tern_data_segment equ (tern_code_size + 15) / 16\n"
           "tern_data_paragraphs equ (tern_data_size + 15) / 16\n"
           "tern_file_size equ tern_header_size + tern_data_segment * 16 + tern_data_size\n"
           "%if tern_code_size > 65536\n"
           "%assign tern_bytes tern_code_size\n"
           "%error " +
           string(TOO_LARGE) +
           "its code takes tern_bytes bytes, more than the 65536 of a small-model code segment\n"
           "%endif\n"
           "%if tern_data_size > " +
           limit +
           "\n"
           "%assign tern_bytes tern_data_size + " +
           std::to_string(stack) +
           "\n"
           "%error " +
           string(TOO_LARGE) +
           "its data and stack take tern_bytes bytes, more than the 65536 of a small-model data segment\n"
           "%endif\n";
}

}  // namespace

bool linkProgram(string_view program, string_view programName, string_view library, string_view libraryName,
                 string* out, string* error) {
    out->clear();
    Module programModule;
    Module libraryModule;
    std::size_t relocations = 0;
    if (!readModule(program, programName, &programModule, &relocations, error) ||
        !readModule(library, libraryName, &libraryModule, &relocations, error) ||
        !checkLibraryNames(libraryModule, libraryName, error) ||
        !resolve(programModule, programName, libraryModule, libraryName, error) ||
        !resolve(libraryModule, libraryName, programModule, programName, error))
        return false;
    if (programModule.entry.empty())
        return failModule(error, programName, "no entry point: end names none");
    if (!libraryModule.entry.empty())
        return failModule(error, libraryName, "a library names no entry point");
    *out = exeHeader(programModule.entry, relocations);
    out->reserve(program.size() + program.size() / 4 + library.size() * 2);
    appendLines(out, programModule.code);
    appendLines(out, libraryModule.code);
    *out += "tern_code_end:\nsection data follows=code align=16 vstart=0\ntern_data:\n";
    appendLines(out, programModule.data);
    appendLines(out, libraryModule.data);
    *out += exeTail(programModule.stack + libraryModule.stack);
    return true;
}

bool linkDriver(string_view driver, string_view library, string_view libraryName, string* out,
                string* error) {
    Module libraryModule;
    std::size_t relocations = 0;
    if (!readModule(library, libraryName, &libraryModule, &relocations, error) ||
        !checkLibraryNames(libraryModule, libraryName, error))
        return false;
    if (relocations != 0)
        return failModule(error, libraryName, "@data needs a program's .EXE layout, not a driver's .COM");
    if (!libraryModule.externs.empty())
        return failModule(error, libraryName, "a library linked with a driver needs no extrn");
    *out = cat({"cpu 8086\nbits 16\norg 0x100\n", driver, "\n"});
    appendLines(out, libraryModule.code);
    appendLines(out, libraryModule.data);
    return true;
}
