// Reading one MASM module: the directives are checked as they come, the
// names are collected, and the instructions are translated once every name
// of the module is known (a jump may go to a label further down).
#include "masm2nasm/module.h"

#include <unordered_set>

#include "masm2nasm/text.h"

using std::string;
using std::string_view;

namespace {

// The longest name a MASM-compatible assembler takes.
constexpr std::size_t LONGEST_MASM_NAME = 247;

// What a check needs to refuse a line, and the module being filled. readModule sets lineNumber and
// raw before it looks at a line, so failHere names the right one from any helper. The views point
// into the caller's text, which must outlive the reading.
struct Reader {
    string_view where;
    Module* module;
    string* error;
    std::size_t lineNumber;
    string_view raw;  // the current line as written
};

// Returns false, as failLine does, so that a check can report and leave in one return statement.
bool failHere(Reader* reader, string_view why) {
    return failLine(reader->error, reader->where, reader->lineNumber, reader->raw, why);
}

// Externs, data, procs and labels all pass through here into one table, so a label can't be used
// again even in another proc. Keys are in lower case: Total and TOTAL clash.
bool define(Reader* reader, string_view name, SymbolKind kind) {
    if (name.size() > LONGEST_MASM_NAME)
        return failHere(reader, "name longer than 247 characters");
    if (isReservedWord(name))
        return failHere(reader, cat({"reserved word ", quoted(name), " used as a name"}));
    // try_emplace leaves an entry that is already there untouched, so on a clash the message can
    // give the line of the first definition.
    auto [at, added] =
        reader->module->symbols.try_emplace(lower(name), AsmSymbol{kind, reader->lineNumber, reader->raw});
    if (!added)
        return failHere(reader,
                        cat({quoted(name), " already defined on line ", std::to_string(at->second.line)}));
    return true;
}

// The first word of the text (up to a blank) and what follows the blanks after it.
void firstWord(string_view text, string_view* word, string_view* rest) {
    std::size_t n = 0;
    while (n < text.size() && !isSpace(text[n]))
        n++;
    *word = text.substr(0, n);
    *rest = text.substr(n + spaceRun(text.substr(n)));
}

// "public A, B" and "extrn A:proc, B:proc".
bool readNameList(Reader* reader, string_view list, bool externs) {
    for (string_view item : split(list, ',')) {
        item = strip(item);
        string_view name = item;
        if (externs) {
            // Both sides of the colon are stripped and the type is lowered, so "Print : PROC"
            // passes as well.
            std::size_t colon = item.find(':');
            if (colon == string_view::npos || lower(strip(item.substr(colon + 1))) != "proc")
                return failHere(reader, "extrn takes NAME:proc");
            name = strip(item.substr(0, colon));
        }
        if (!isName(name))
            return failHere(reader, "bad name " + quoted(name));
        // An extern becomes a symbol at once, so a definition of the same name further down is
        // refused as a duplicate. A public is only noted, because it may stand before its proc;
        // readModule checks it at the end.
        if (externs) {
            if (!define(reader, name, SYMBOL_EXTERN))
                return false;
            reader->module->externs.push_back(lower(name));
        } else {
            reader->module->publics.push_back(lower(name));
        }
    }
    return true;
}

// Takes NAME db VALUES or NAME dw VALUES. The name can't be left out: in "db 5" the word db is
// taken as the name and 5 as the kind, which is refused.
bool readData(Reader* reader, string_view name, string_view definition) {
    string_view kind;
    string_view values;
    firstWord(definition, &kind, &values);
    string lowered = lower(kind);
    string_view lowKind = lowered;
    if (!isName(name) || (lowKind != "db" && lowKind != "dw") || values.empty())
        return failHere(reader, "not a data definition");
    string nasm;
    string why;
    if (!translateDataValues(values, lowKind, &nasm, &why))
        return failHere(reader, why);
    if (!define(reader, name, lowKind == "db" ? SYMBOL_BYTE : SYMBOL_WORD))
        return false;
    reader->module->data.push_back(cat({nasmName(name), ": ", nasm}));
    return true;
}

// An instruction put off until all names are known. It keeps its own line number and raw text, as
// the reader has moved on by then, and its place in the code as an index, which stays good while
// the list grows.
struct PendingInstruction {
    std::size_t lineNumber;
    string_view raw;
    string_view text;
    std::size_t codeIndex;
};

}  // namespace

bool failLine(string* error, string_view where, std::size_t line, string_view text, string_view why) {
    *error = cat({where, ":", std::to_string(line), ": ", why, ": ", quoted(text)});
    return false;
}

// For a problem that belongs to no single line, so the message has no line number.
bool failModule(string* error, string_view where, string_view why) {
    *error = cat({where, ": ", why});
    return false;
}

// Fills the module in one pass over the lines and a second over the pending instructions. After a
// failure the module is left partly filled. The relocations counter is only handed on to
// translateInstruction and not reset here, so the caller must set it beforehand.
bool readModule(string_view text, string_view where, Module* module, std::size_t* relocations,
                string* error) {
    Reader reader{where, module, error, 0, {}};
    std::vector<PendingInstruction> pending;
    std::unordered_set<string> procedures;
    enum Section { NONE, DATA, CODE } section = NONE;
    string openProc;
    bool modelSeen = false;
    bool stackSeen = false;
    bool ended = false;
    // Only the stack size is reset, so that a module without .stack has 0. The symbols and lists
    // are added to, so the module must come in empty.
    module->stack = 0;

    // The test is <= so that a last line without a newline is read too. A text that ends in a
    // newline gives one more, empty line, which is skipped; start then lies past the size and ends
    // the loop.
    for (std::size_t start = 0; start <= text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == string_view::npos)
            end = text.size();
        string_view raw = text.substr(start, end - start);
        start = end + 1;
        reader.lineNumber++;
        reader.raw = raw;
        string_view line = strip(raw.substr(0, raw.find(';')));
        if (line.empty())
            continue;
        // Tested after the empty-line check, so blank lines and comments may still follow end.
        if (ended)
            return failHere(&reader, "text after end");
        string_view word;
        string_view rest;
        firstWord(line, &word, &rest);
        // Compared as views: a size differing settles most comparisons at once.
        string lowWord = lower(word);
        string_view directive = lowWord;
        if (!modelSeen) {
            if (directive != ".model")
                return failHere(&reader, "expected .model small first");
            if (lower(rest) != "small")
                return failHere(&reader, "only the small model is supported");
            modelSeen = true;
            continue;
        }
        // .stack counts here although it does not change the section: lines after it still belong
        // to the section before it.
        bool sectionLine = directive == ".data" || directive == ".code" || directive == ".stack";
        if (sectionLine && !openProc.empty())
            return failHere(&reader, "segment directive inside proc " + openProc);
        if (directive == ".model")
            return failHere(&reader, ".model given twice");
        if (directive == ".stack") {
            if (stackSeen)
                return failHere(&reader, ".stack given twice");
            if (readNumber(rest, &module->stack) != NUMBER || module->stack < 0)
                return failHere(&reader, ".stack takes a number of bytes");
            stackSeen = true;
            continue;
        }
        if ((directive == ".data" || directive == ".code") && !rest.empty())
            return failHere(&reader, "unknown directive");
        // The sections may alternate as often as the program likes, since data and code are
        // gathered in separate lists.
        if (directive == ".data" || directive == ".code") {
            section = directive == ".data" ? DATA : CODE;
            continue;
        }
        if (directive == "end") {
            if (!openProc.empty())
                return failHere(&reader, "end inside proc " + openProc);
            if (!rest.empty() && !isName(rest))
                return failHere(&reader, "end takes the entry procedure's name or nothing");
            // A bare end leaves the entry empty, which means that this module names none.
            module->entry = lower(rest);
            ended = true;
            continue;
        }
        if (directive == "public" || directive == "extrn") {
            if (rest.empty())
                return failHere(&reader, cat({directive, " takes names"}));
            if (!readNameList(&reader, rest, directive == "extrn"))
                return false;
            continue;
        }
        string_view secondWord;
        string_view afterSecond;
        firstWord(rest, &secondWord, &afterSecond);
        string lowSecond = lower(secondWord);
        string_view second = lowSecond;
        bool definesData = (second == "db" || second == "dw") && !afterSecond.empty();
        // In .data each line that gets this far must be a data definition, so a proc or an
        // instruction there is refused by readData.
        if (section == DATA) {
            if (!readData(&reader, word, rest))
                return false;
            continue;
        }
        if (section != CODE)
            return failHere(&reader, "outside .data and .code");
        if (definesData)
            return failHere(&reader, "data definition outside .data");
        // Nothing may follow the second word: "main proc near" does not match and goes on to the
        // checks for instructions.
        if ((second == "proc" || second == "endp") && afterSecond.empty() && isName(word)) {
            if (second == "proc") {
                if (!openProc.empty())
                    return failHere(&reader, "nested proc");
                if (!define(&reader, word, SYMBOL_CODE))
                    return false;
                openProc = lower(word);
                procedures.insert(openProc);
                module->code.push_back(nasmName(word) + ":");
            } else {
                // This also catches an endp with no proc open, as openProc is then empty and the
                // name is not.
                if (lower(word) != openProc)
                    return failHere(&reader, "endp does not match proc");
                openProc.clear();
            }
            continue;
        }
        if (openProc.empty())
            return failHere(&reader, "instruction outside a proc");
        // A label may share its line with an instruction: "again: dec cx" gives the code line for
        // again and leaves "dec cx". The name test keeps a colon further in, as in "mov ax,
        // es:[bx]", from being taken for a label's.
        std::size_t colon = line.find(':');
        if (colon != string_view::npos && isName(line.substr(0, colon))) {
            if (!define(&reader, line.substr(0, colon), SYMBOL_CODE))
                return false;
            module->code.push_back(nasmName(line.substr(0, colon)) + ":");
            line = strip(line.substr(colon + 1));
            if (line.empty())
                continue;
        }
        // The index is that of the empty line added next, which holds the instruction's place
        // among the labels. With only "main:" in the code, the first instruction gets index 1.
        pending.push_back({reader.lineNumber, raw, line, module->code.size()});
        module->code.emplace_back();
    }

    // A proc left open can't slip through: end is refused inside one, and without end the module
    // fails here.
    if (!modelSeen || !ended)
        return failModule(error, where, modelSeen ? "no end" : "no .model small");
    for (const PendingInstruction& instruction : pending) {
        string why;
        if (!translateInstruction(module->symbols, instruction.text, &module->code[instruction.codeIndex],
                                  relocations, &why))
            return failLine(error, where, instruction.lineNumber, instruction.raw, why);
    }
    for (const string& name : module->publics) {
        auto found = module->symbols.find(name);
        if (found == module->symbols.end() || found->second.kind == SYMBOL_EXTERN)
            return failModule(error, where, cat({"public ", quoted(name), " is not defined"}));
    }
    // The entry must be a proc of this module; a label or an extern of that name is not enough.
    // Both sides were lowered when stored, so case does not matter.
    if (!module->entry.empty() && procedures.count(module->entry) == 0)
        return failModule(error, where,
                          cat({"end names ", quoted(module->entry), ", which is no proc here"}));
    return true;
}
