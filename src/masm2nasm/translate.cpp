// The translation, as functions over strings. Every symbol is written with
// nasm's "$" prefix, so variable names such as word, seg, rel, strict or abs
// cannot be read as nasm keywords. In a .COM file CS = DS = SS, so the
// program's "mov ax,@data" frame is dropped and only the exit remains.
#include "masm2nasm/translate.h"

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

using std::string;
using std::string_view;

// The translated parts of one module.
struct Unit {
    std::vector<string> code;
    std::vector<string> data;
    std::vector<string> publics;
};

// ---------------------------------------------------------------------------
// Small matchers over ASCII text

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' ||
           (c >= '\x1c' && c <= '\x1f');
}

// name: a letter, then letters, digits and "_".
bool isName(string_view text) {
    if (text.empty() || !isLetter(text[0]))
        return false;
    for (char c : text.substr(1))
        if (!isLetter(c) && !isDigit(c) && c != '_')
            return false;
    return true;
}

// The longest name a MASM-compatible assembler takes.
constexpr std::size_t LONGEST_MASM_NAME = 247;

bool isDigits(string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!isDigit(c))
            return false;
    return true;
}

// label: "l" and digits, the only labels ternc writes.
bool isLabel(string_view text) {
    return text.size() > 1 && text[0] == 'l' && isDigits(text.substr(1));
}

bool startsWith(string_view text, string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
bool endsWith(string_view text, string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

string_view strip(string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// How many blanks the text starts with.
std::size_t spaceRun(string_view text) {
    std::size_t n = 0;
    while (n < text.size() && isSpace(text[n]))
        n++;
    return n;
}

string lower(string_view text) {
    string result(text);
    for (char& c : result)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return result;
}

std::vector<string_view> split(string_view text, char separator) {
    std::vector<string_view> parts;
    parts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), separator)) + 1);
    std::size_t start = 0;
    for (;;) {
        std::size_t at = text.find(separator, start);
        if (at == string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

// A decimal number without leading zeros, or "" when it does not fit in a word.
string wordValue(unsigned long value) {
    return value <= 65535 ? std::to_string(value) : string();
}

// Decimal digits, or hex digits starting with a digit and ending in "h":
// the value as decimal text, or "" when it is no number or does not fit in a word.
string numberText(string_view text) {
    if (isDigits(text)) {
        unsigned long value = 0;
        for (char c : text) {
            value = value * 10 + static_cast<unsigned long>(c - '0');
            if (value > 65535)
                return string();
        }
        return wordValue(value);
    }
    if (text.size() < 2 || (text.back() != 'h' && text.back() != 'H') || !isDigit(text[0]))
        return string();
    unsigned long value = 0;
    for (char c : text.substr(0, text.size() - 1)) {
        if (!isHexDigit(c))
            return string();
        unsigned long digit = isDigit(c) ? static_cast<unsigned long>(c - '0')
                                         : static_cast<unsigned long>((c | 0x20) - 'a' + 10);
        value = value * 16 + digit;
        if (value > 65535)
            return string();
    }
    return wordValue(value);
}

// The line as a quoted literal for messages: quotes, backslashes and control
// bytes escaped, so an invisible difference (a tab, a trailing space) shows.
string quoted(string_view text) {
    char quote = (text.find('\'') != string_view::npos && text.find('"') == string_view::npos) ? '"' : '\'';
    string result(1, quote);
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            result += '\\';
            result += c;
        } else if (c == '\t') {
            result += "\\t";
        } else if (c == '\n') {
            result += "\\n";
        } else if (c == '\r') {
            result += "\\r";
        } else if (byte < 0x20 || byte == 0x7f) {
            const char* hex = "0123456789abcdef";
            result += "\\x";
            result += hex[byte >> 4];
            result += hex[byte & 15];
        } else {
            result += c;
        }
    }
    result += quote;
    return result;
}

// The parts joined into one string.
string cat(std::initializer_list<string_view> parts) {
    string result;
    for (string_view part : parts)
        result += part;
    return result;
}

// Sets the message "WHERE:LINE: WHY: 'LINE TEXT'" and returns false.
bool fail(string* error, string_view where, std::size_t lineNumber, string_view line, string_view why) {
    *error = cat({where, ":", std::to_string(lineNumber), ": ", why, ": ", quoted(line)});
    return false;
}

bool failFile(string* error, string_view where, string_view why) {
    *error = cat({where, ": ", why});
    return false;
}

// An 8086 has only short conditional jumps and an older assembler will not
// lengthen them, so insist on "short" rather than let nasm rewrite.
string jump(string_view op, string_view target) {
    if (op == "jmp" || op == "call")
        return cat({op, " $", target});
    return cat({op, " short $", target});
}

// ---------------------------------------------------------------------------
// Compiled program: the fixed frame around the code, line for line.

constexpr string_view programHead[] = {".model small", ".stack 100h", ".data"};
constexpr string_view programCodeStart[] = {
    ".code",     "extrn printnum:proc", "extrn getdec:proc", "extrn newline:proc",
    "main proc", "    mov ax,@data",    "    mov ds,ax"};
constexpr string_view programTail[] = {"    mov ax,4C00h", "    int 21h", "main endp", "end main"};
constexpr string_view libraryEntries[] = {"printnum", "getdec", "newline"};

// Code lines that translate one for one without operands to check.
struct PlainLine {
    string_view masm;
    string_view nasm;
};
constexpr PlainLine plainLines[] = {
    {"call getdec", "call $getdec"},
    {"call printnum", "call $printnum"},
    {"call newline", "call $newline"},
    {"neg ax", "neg ax"},
    {"push ax", "push ax"},
    {"push cx", "push cx"},
    {"pop ax", "pop ax"},
    {"pop\tax", "pop ax"},
    {"pop cx", "pop cx"},
    {"add cx,ax", "add cx,ax"},
    {"sub cx,ax", "sub cx,ax"},
    {"imul cx", "imul cx"},
    {"cwd", "cwd"},
    {"idiv cx", "idiv cx"},
    {"cmp cx,ax", "cmp cx,ax"},
    {"cmp ax,0", "cmp ax,0"},
};

const PlainLine* findPlain(string_view line) {
    for (const PlainLine& plain : plainLines)
        if (plain.masm == line)
            return &plain;
    return nullptr;
}

// store: "mov NAME,ax", or "mov  NAME,ax" (two spaces) after a read.
string_view storedName(string_view line) {
    if (!startsWith(line, "mov ") || !endsWith(line, ",ax"))
        return {};
    string_view name = line.substr(4, line.size() - 4 - 3);
    if (startsWith(name, " "))
        name.remove_prefix(1);
    return isName(name) ? name : string_view();
}

// jump: "jge|jle|jne|jmp LABEL", with at most one space after it.
bool parseJump(string_view line, string_view* op, string_view* target) {
    if (line.size() < 5 || line[3] != ' ')
        return false;
    *op = line.substr(0, 3);
    if (*op != "jge" && *op != "jle" && *op != "jne" && *op != "jmp")
        return false;
    *target = line.substr(4);
    if (endsWith(*target, " "))
        target->remove_suffix(1);
    return isLabel(*target);
}

// label definition: "LABEL:", with at most one space after it.
string_view definedLabel(string_view line) {
    if (endsWith(line, " "))
        line.remove_suffix(1);
    if (!endsWith(line, ":"))
        return {};
    line.remove_suffix(1);
    return isLabel(line) ? line : string_view();
}

void emitLine(string* out, string_view line) {
    out->append(line);
    out->push_back('\n');
}

struct PendingJump {
    std::size_t lineNumber;
    string_view line;
    string_view target;
};

// Appends the program's code to *out, a line at a time (a large program's
// code is the bulk of the output); its data lines go to unit->data.
bool translateProgram(string_view text, string_view where, string* out, Unit* unit, string* error) {
    std::vector<string_view> lines = split(text, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    for (string_view line : lines)
        if (endsWith(line, "\r"))
            return failFile(error, where, "CR in line ends");

    std::size_t i = 0;
    auto expect = [&](const string_view* block, std::size_t count) {
        for (std::size_t k = 0; k < count; k++, i++) {
            string_view got = i < lines.size() ? lines[i] : string_view("<end of file>");
            if (got != block[k])
                return fail(error, where, i + 1, got, cat({"expected ", quoted(block[k])}));
        }
        return true;
    };

    if (!expect(programHead, std::size(programHead)))
        return false;
    std::vector<string_view> variables;
    std::unordered_set<string_view> known;
    // nasm tells case apart and takes long names, but a MASM-compatible
    // assembler does neither, so those rules are checked here.
    std::unordered_set<string> knownFolded;  // in lower case, as MASM compares names
    while (i < lines.size() && lines[i] != ".code") {
        string_view line = lines[i];
        string_view name = endsWith(line, " dw 0") ? line.substr(0, line.size() - 5) : string_view();
        if (!isName(name))
            return fail(error, where, i + 1, line, "not a variable declaration");
        if (name.size() > LONGEST_MASM_NAME)
            return fail(error, where, i + 1, line, "name longer than 247 characters");
        if (!known.insert(name).second)
            return fail(error, where, i + 1, line, "variable declared twice");
        if (!knownFolded.insert(lower(name)).second)
            return fail(error, where, i + 1, line, "variable declared twice, ignoring case");
        variables.push_back(name);
        i++;
    }
    if (!expect(programCodeStart, std::size(programCodeStart)))
        return false;

    emitLine(out, "$main:");
    std::vector<PendingJump> jumps;
    std::unordered_set<string_view> defined;
    std::size_t bodyEnd = lines.size() >= std::size(programTail) ? lines.size() - std::size(programTail) : 0;
    while (i < bodyEnd) {
        string_view line = lines[i];
        std::size_t n = i + 1;
        i++;
        if (const PlainLine* plain = findPlain(line)) {
            emitLine(out, plain->nasm);
            continue;
        }
        if (startsWith(line, "mov ax,") && isDigits(line.substr(7))) {
            string value = numberText(line.substr(7));
            if (value.empty())
                return fail(error, where, n, line, "number does not fit in 16 bits");
            emitLine(out, "mov ax," + value);
            continue;
        }
        bool load = startsWith(line, "mov ax,") && isName(line.substr(7));
        string_view name = load ? line.substr(7) : storedName(line);
        if (!name.empty()) {
            if (known.count(name) == 0)
                return fail(error, where, n, line, "undeclared variable");
            // "mov  x,ax" (two spaces) is only written after "call getdec".
            if (startsWith(line, "mov  ") && (n < 2 || lines[n - 2] != "call getdec"))
                return fail(error, where, n, line, "two-space store not after call getdec");
            emitLine(out, load ? cat({"mov ax,[$", name, "]"}) : cat({"mov [$", name, "],ax"}));
            continue;
        }
        string_view op;
        string_view target;
        if (parseJump(line, &op, &target)) {
            jumps.push_back({n, line, target});
            emitLine(out, jump(op, target));
            continue;
        }
        string_view label = definedLabel(line);
        if (!label.empty()) {
            if (defined.count(label) != 0)
                return fail(error, where, n, line, "label defined twice");
            if (knownFolded.count(lower(label)) != 0)
                return fail(error, where, n, line, "label has a variable's name");
            defined.insert(label);
            emitLine(out, cat({"$", label, ":"}));
            continue;
        }
        return fail(error, where, n, line, "unknown line");
    }
    if (!expect(programTail, std::size(programTail)))
        return false;
    for (const PendingJump& pending : jumps)
        if (defined.count(pending.target) == 0)
            return fail(error, where, pending.lineNumber, pending.line, "jump to an undefined label");
    emitLine(out, "mov ax,0x4C00");
    emitLine(out, "int 0x21");
    for (string_view name : variables)
        unit->data.push_back(cat({"$", name, ": dw 0"}));
    return true;
}

// ---------------------------------------------------------------------------
// Runtime library: a small subset of MASM.

bool isIn(string_view word, std::initializer_list<string_view> set) {
    for (string_view member : set)
        if (member == word)
            return true;
    return false;
}

bool isReg16(string_view text) {
    return isIn(text, {"ax", "bx", "cx", "dx", "si", "di", "bp", "sp"});
}
bool isReg8(string_view text) {
    return isIn(text, {"al", "ah", "bl", "bh", "cl", "ch", "dl", "dh"});
}
bool isJumpOp(string_view op) {
    return isIn(op, {"jmp", "je", "jne", "jz", "jnz", "jc", "jnc", "jb", "jae", "ja", "jbe", "jl", "jge",
                     "jg", "jle", "js", "jns", "call"});
}
bool isNoArgOp(string_view op) {
    return isIn(op, {"ret", "clc", "stc", "cwd"});
}
bool isOneRegOp(string_view op) {
    return isIn(op, {"push", "pop", "inc", "dec", "neg", "not", "mul", "div", "imul", "idiv"});
}
bool isTwoOp(string_view op) {
    return isIn(op, {"mov", "add", "sub", "cmp", "xor", "and", "or", "test"});
}

// "NAME WORDS": true when the line starts with a name and blanks, with the
// name and the text after the blanks.
bool splitNameWord(string_view line, string_view* name, string_view* word) {
    std::size_t n = 0;
    while (n < line.size() && !isSpace(line[n]))
        n++;
    *name = line.substr(0, n);
    std::size_t blanks = spaceRun(line.substr(n));
    if (!isName(*name) || blanks == 0)
        return false;
    *word = line.substr(n + blanks);
    return true;
}

// Digits as a decimal number without leading zeros.
string_view withoutLeadingZeros(string_view digits) {
    while (digits.size() > 1 && digits[0] == '0')
        digits.remove_prefix(1);
    return digits;
}

// Data definition values ("N dup (V)" or numbers separated by commas) as nasm text.
bool translateData(string_view values, string_view kind, string* out) {
    std::size_t dup = values.find(" dup (");
    if (dup != string_view::npos && isDigits(values.substr(0, dup)) && endsWith(values, ")")) {
        string_view count = values.substr(0, dup);
        string_view value = values.substr(dup + 6, values.size() - dup - 7);
        if (isDigits(value)) {
            *out = cat({"times ", withoutLeadingZeros(count), " ", kind, " ", withoutLeadingZeros(value)});
            return true;
        }
    }
    *out = cat({kind, " "});
    bool first = true;
    for (string_view item : split(values, ',')) {
        string number = numberText(strip(item));
        if (number.empty())
            return false;
        if (!first)
            *out += ",";
        *out += number;
        first = false;
    }
    return true;
}

struct LibraryLine {
    std::size_t lineNumber;
    string_view raw;
    string_view text;
    std::size_t codeIndex;
};

struct Library {
    std::unordered_map<string_view, string_view> dataTypes;  // name -> "byte" or "word"
    std::unordered_set<string_view> codeLabels;
    std::vector<string_view> names;  // labels and data, in order
};

// One operand: its nasm text, and its kind (the register's own name, "imm" or "mem").
bool translateOperand(const Library& library, string_view text, string* nasm, string* kind) {
    text = strip(text);
    if (isReg16(text) || isReg8(text)) {
        *nasm = string(text);
        *kind = string(text);
        return true;
    }
    string number = numberText(text);
    if (!number.empty()) {
        *nasm = number;
        *kind = "imm";
        return true;
    }
    string_view size;
    string_view rest = text;
    if (startsWith(rest, "byte ptr ") || startsWith(rest, "word ptr ")) {
        size = rest.substr(0, 4);
        rest.remove_prefix(9);
    }
    if (rest == "[si]" || rest == "[di]" || rest == "[bx]") {
        *nasm = size.empty() ? string(rest) : cat({size, " ", rest});
        *kind = "mem";
        return true;
    }
    auto type = library.dataTypes.find(text);
    if (type != library.dataTypes.end()) {
        *nasm = cat({type->second, " [$", text, "]"});
        *kind = "mem";
        return true;
    }
    return false;
}

bool translateInstruction(const Library& library, const LibraryLine& line, string_view where, string* out,
                          std::vector<PendingJump>* jumps, string* error) {
    std::size_t opEnd = 0;
    while (opEnd < line.text.size() && !isSpace(line.text[opEnd]))
        opEnd++;
    string op = lower(line.text.substr(0, opEnd));
    string_view rest = line.text.substr(opEnd);
    rest.remove_prefix(spaceRun(rest));
    std::vector<string_view> args;
    if (opEnd < line.text.size())
        for (string_view arg : split(rest, ','))
            args.push_back(strip(arg));

    if (isNoArgOp(op) && args.empty()) {
        *out = op;
    } else if (isJumpOp(op) && args.size() == 1 && isName(args[0])) {
        jumps->push_back({line.lineNumber, line.raw, args[0]});
        *out = jump(op, args[0]);
    } else if (isOneRegOp(op) && args.size() == 1 &&
               (isReg16(args[0]) || (isReg8(args[0]) && op != "push" && op != "pop"))) {
        *out = cat({op, " ", args[0]});
    } else if (op == "int" && args.size() == 1 && !numberText(args[0]).empty()) {
        *out = "int " + numberText(args[0]);
    } else if (op == "lea" && args.size() == 2 && isReg16(args[0]) && library.dataTypes.count(args[1]) != 0) {
        *out = cat({"lea ", args[0], ",[$", args[1], "]"});
    } else if (isTwoOp(op) && args.size() == 2) {
        string destination, destinationKind, source, sourceKind;
        if (!translateOperand(library, args[0], &destination, &destinationKind))
            return fail(error, where, line.lineNumber, line.raw, "bad operand " + quoted(strip(args[0])));
        if (!translateOperand(library, args[1], &source, &sourceKind))
            return fail(error, where, line.lineNumber, line.raw, "bad operand " + quoted(strip(args[1])));
        if (destinationKind == "imm" || (destinationKind == "mem" && sourceKind == "mem"))
            return fail(error, where, line.lineNumber, line.raw, "bad operand combination");
        if (destinationKind == "mem" && sourceKind == "imm" && !startsWith(destination, "byte") &&
            !startsWith(destination, "word"))
            return fail(error, where, line.lineNumber, line.raw, "memory operand needs a size");
        *out = cat({op, " ", destination, ",", source});
    } else {
        return fail(error, where, line.lineNumber, line.raw, "unknown instruction");
    }
    return true;
}

bool translateLibrary(string_view text, string_view where, Unit* unit, string* error) {
    Library library;
    std::vector<LibraryLine> pending;  // instructions, translated once every name is known
    enum Section { NONE, DATA, CODE } section = NONE;
    string_view openProc;
    bool ended = false;

    std::size_t lineNumber = 0;
    for (string_view raw : split(text, '\n')) {
        lineNumber++;
        string_view line = strip(raw.substr(0, raw.find(';')));
        if (line.empty())
            continue;
        if (ended)
            return fail(error, where, lineNumber, raw, "text after end");
        string low = lower(line);
        if (low == ".model small")
            continue;
        if (low == ".data") {
            section = DATA;
            continue;
        }
        if (low == ".code") {
            section = CODE;
            continue;
        }
        if (low == "end") {
            if (!openProc.empty())
                return fail(error, where, lineNumber, raw, cat({"end inside proc ", openProc}));
            ended = true;
            continue;
        }
        string_view name;
        string_view word;
        bool named = splitNameWord(line, &name, &word);
        if (startsWith(line, "public") && spaceRun(line.substr(6)) > 0) {
            string_view list = line.substr(6);
            for (string_view item : split(list.substr(spaceRun(list)), ','))
                unit->publics.emplace_back(strip(item));
            continue;
        }
        if (section == DATA) {
            string_view kind = word.substr(0, 2);
            std::size_t blanks = kind.size() == 2 ? spaceRun(word.substr(2)) : 0;
            if (!named || (kind != "db" && kind != "dw") || blanks == 0)
                return fail(error, where, lineNumber, raw, "not a data definition");
            string out;
            if (!translateData(word.substr(2 + blanks), kind, &out))
                return fail(error, where, lineNumber, raw, "data values must be numbers");
            if (library.dataTypes.count(name) == 0)
                library.names.push_back(name);
            library.dataTypes[name] = kind == "db" ? "byte" : "word";
            unit->data.push_back(cat({"$", name, ": ", out}));
            continue;
        }
        if (section != CODE)
            return fail(error, where, lineNumber, raw, "outside .data and .code");
        if (named && (word == "proc" || word == "endp")) {
            if (word == "proc") {
                if (!openProc.empty())
                    return fail(error, where, lineNumber, raw, "nested proc");
                openProc = name;
                if (library.codeLabels.insert(name).second)
                    library.names.push_back(name);
                unit->code.push_back(cat({"$", name, ":"}));
            } else {
                if (name != openProc)
                    return fail(error, where, lineNumber, raw, "endp does not match proc");
                openProc = {};
            }
            continue;
        }
        if (openProc.empty())
            return fail(error, where, lineNumber, raw, "instruction outside a proc");
        if (endsWith(line, ":") && isName(line.substr(0, line.size() - 1))) {
            string_view label = line.substr(0, line.size() - 1);
            if (library.codeLabels.insert(label).second)
                library.names.push_back(label);
            unit->code.push_back(cat({"$", label, ":"}));
            continue;
        }
        pending.push_back({lineNumber, raw, line, unit->code.size()});
        unit->code.emplace_back();
    }

    if (!ended)
        return failFile(error, where, "no end");
    auto isPublic = [&](string_view name) {
        for (const string& item : unit->publics)
            if (item == name)
                return true;
        return false;
    };
    // A name without "_" could meet a program variable when the two are linked.
    for (string_view name : library.names)
        if (name.find('_') == string_view::npos && !isPublic(name))
            return failFile(error, where, cat({"name ", quoted(name), " has no '_' and is not public"}));
    std::vector<PendingJump> jumps;
    for (const LibraryLine& line : pending)
        if (!translateInstruction(library, line, where, &unit->code[line.codeIndex], &jumps, error))
            return false;
    for (const PendingJump& pendingJump : jumps)
        if (library.codeLabels.count(pendingJump.target) == 0)
            return fail(error, where, pendingJump.lineNumber, pendingJump.line, "jump to an undefined label");
    for (const string& name : unit->publics)
        if (library.codeLabels.count(name) == 0)
            return failFile(error, where, cat({"public ", quoted(name), " is not defined"}));
    return true;
}

void appendLines(string* out, const std::vector<string>& lines) {
    for (const string& line : lines) {
        *out += line;
        *out += '\n';
    }
}

constexpr string_view comHeader = "cpu 8086\nbits 16\norg 0x100\n";

}  // namespace

bool linkProgram(string_view program, string_view programName, string_view library, string_view libraryName,
                 string* out, string* error) {
    Unit programUnit;
    Unit libraryUnit;
    *out = string(comHeader);
    out->reserve(program.size() + program.size() / 8 + library.size() * 2);
    bool linked = translateProgram(program, programName, out, &programUnit, error) &&
                  translateLibrary(library, libraryName, &libraryUnit, error);
    for (string_view entry : libraryEntries) {
        if (!linked)
            break;
        bool found = false;
        for (const string& name : libraryUnit.publics)
            found = found || name == entry;
        if (!found)
            linked = failFile(error, libraryName, cat({entry, " is not public"}));
    }
    if (!linked) {
        out->clear();
        return false;
    }
    appendLines(out, libraryUnit.code);
    appendLines(out, programUnit.data);
    appendLines(out, libraryUnit.data);
    return true;
}

bool linkDriver(string_view driver, string_view library, string_view libraryName, string* out,
                string* error) {
    Unit libraryUnit;
    if (!translateLibrary(library, libraryName, &libraryUnit, error))
        return false;
    *out = cat({comHeader, driver, "\n"});
    appendLines(out, libraryUnit.code);
    appendLines(out, libraryUnit.data);
    return true;
}
