// The 8086 MASM subset: operands are read into a kind and a size, then each
// instruction checks the combination an 8086 has and writes nasm's spelling.
#include "masm2nasm/subset.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "masm2nasm/text.h"

using std::string;
using std::string_view;

namespace {

// Translates 8086 MASM instructions and data values into nasm text, one at a time, keeping no
// state of its own beyond constant tables. translateInstruction splits the text into a mnemonic
// and operands, looks up the mnemonic's form, has readOperand classify the operands against the
// caller's symbols, then applies the rules of that form. Each step either goes on or sets *why and
// returns false. The symbols must be complete before the first instruction is translated, or a
// jump forward reads as undefined. The caller's relocation counter is the one value carried from
// call to call.
enum OperandKind {
    OPERAND_REG8,
    OPERAND_REG16,
    OPERAND_SEGMENT,
    OPERAND_IMMEDIATE,
    OPERAND_MEMORY,
    OPERAND_CODE,
    OPERAND_DATA_SEGMENT
};

// What readOperand makes of an operand's text. The size is what the checks compare: 0 means the
// other operand must settle it. The value stays 0 for everything but a number.
struct Operand {
    OperandKind kind;
    int size;     // in bytes; 0 for memory of no stated size, and for numbers
    long value;   // a number's value
    string nasm;  // the register, the number, "[...]", or the code name
};

// Every register, in the order of their names, for a binary search.
struct Register {
    string_view name;
    OperandKind kind;
};
constexpr Register registers[] = {
    {"ah", OPERAND_REG8},    {"al", OPERAND_REG8},    {"ax", OPERAND_REG16},   {"bh", OPERAND_REG8},
    {"bl", OPERAND_REG8},    {"bp", OPERAND_REG16},   {"bx", OPERAND_REG16},   {"ch", OPERAND_REG8},
    {"cl", OPERAND_REG8},    {"cs", OPERAND_SEGMENT}, {"cx", OPERAND_REG16},   {"dh", OPERAND_REG8},
    {"di", OPERAND_REG16},   {"dl", OPERAND_REG8},    {"ds", OPERAND_SEGMENT}, {"dx", OPERAND_REG16},
    {"es", OPERAND_SEGMENT}, {"si", OPERAND_REG16},   {"sp", OPERAND_REG16},   {"ss", OPERAND_SEGMENT},
};

// What an instruction takes: no operands, one, two, a jump target, and the
// instructions with rules of their own.
enum Form {
    FORM_NONE,
    FORM_ONE,
    FORM_TWO,
    FORM_SHIFT,
    FORM_JUMP,
    // Written with nasm's "short" before the target, unlike FORM_JUMP and FORM_ONLY_SHORT, which
    // share the rest of the jump path.
    FORM_SHORT_JUMP,
    FORM_ONLY_SHORT,
    FORM_INT,
    FORM_LEA
};

// Every mnemonic of the subset, in the order of their names.
struct Mnemonic {
    string_view name;
    Form form;
};
constexpr Mnemonic mnemonics[] = {
    {"add", FORM_TWO},           {"and", FORM_TWO},           {"call", FORM_JUMP},
    {"cbw", FORM_NONE},          {"clc", FORM_NONE},          {"cmp", FORM_TWO},
    {"cwd", FORM_NONE},          {"dec", FORM_ONE},           {"div", FORM_ONE},
    {"idiv", FORM_ONE},          {"imul", FORM_ONE},          {"inc", FORM_ONE},
    {"int", FORM_INT},           {"ja", FORM_SHORT_JUMP},     {"jae", FORM_SHORT_JUMP},
    {"jb", FORM_SHORT_JUMP},     {"jbe", FORM_SHORT_JUMP},    {"jc", FORM_SHORT_JUMP},
    {"jcxz", FORM_ONLY_SHORT},   {"je", FORM_SHORT_JUMP},     {"jg", FORM_SHORT_JUMP},
    {"jge", FORM_SHORT_JUMP},    {"jl", FORM_SHORT_JUMP},     {"jle", FORM_SHORT_JUMP},
    {"jmp", FORM_JUMP},          {"jna", FORM_SHORT_JUMP},    {"jnae", FORM_SHORT_JUMP},
    {"jnb", FORM_SHORT_JUMP},    {"jnbe", FORM_SHORT_JUMP},   {"jnc", FORM_SHORT_JUMP},
    {"jne", FORM_SHORT_JUMP},    {"jng", FORM_SHORT_JUMP},    {"jnge", FORM_SHORT_JUMP},
    {"jnl", FORM_SHORT_JUMP},    {"jnle", FORM_SHORT_JUMP},   {"jno", FORM_SHORT_JUMP},
    {"jnp", FORM_SHORT_JUMP},    {"jns", FORM_SHORT_JUMP},    {"jnz", FORM_SHORT_JUMP},
    {"jo", FORM_SHORT_JUMP},     {"jp", FORM_SHORT_JUMP},     {"jpe", FORM_SHORT_JUMP},
    {"jpo", FORM_SHORT_JUMP},    {"js", FORM_SHORT_JUMP},     {"jz", FORM_SHORT_JUMP},
    {"lea", FORM_LEA},           {"loop", FORM_ONLY_SHORT},   {"loope", FORM_ONLY_SHORT},
    {"loopne", FORM_ONLY_SHORT}, {"loopnz", FORM_ONLY_SHORT}, {"loopz", FORM_ONLY_SHORT},
    {"mov", FORM_TWO},           {"mul", FORM_ONE},           {"neg", FORM_ONE},
    {"nop", FORM_NONE},          {"not", FORM_ONE},           {"or", FORM_TWO},
    {"pop", FORM_ONE},           {"push", FORM_ONE},          {"ret", FORM_NONE},
    {"sar", FORM_SHIFT},         {"shl", FORM_SHIFT},         {"shr", FORM_SHIFT},
    {"stc", FORM_NONE},          {"sub", FORM_TWO},           {"test", FORM_TWO},
    {"xor", FORM_TWO},
};

// Compares neighbours at compile time, so a misplaced entry stops the build rather than making
// findByName miss a valid register or mnemonic at run time.
template <typename Entry, std::size_t N>
constexpr bool inNameOrder(const Entry (&table)[N]) {
    return std::is_sorted(std::begin(table), std::end(table),
                          [](const Entry& a, const Entry& b) { return a.name < b.name; });
}
static_assert(inNameOrder(registers) && inNameOrder(mnemonics), "the tables must stay in name order");

// The entry of the table with that name, or none.
template <typename Entry, std::size_t N>
const Entry* findByName(const Entry (&table)[N], string_view name) {
    // Finds the first entry not less than the name, which may be a different entry or the table's
    // end; both count as not found. The names in the tables are lower case, so callers must lower
    // the key first.
    const Entry* at = std::lower_bound(std::begin(table), std::end(table), name,
                                       [](const Entry& entry, string_view key) { return entry.name < key; });
    return at != std::end(table) && at->name == name ? at : nullptr;
}

// Returns false so that a check can set its message and leave in one statement, "return fail(why,
// ...)".
bool fail(string* why, string_view text) {
    *why = string(text);
    return false;
}

// Reads one operand; a name must be one of the module's.
bool readOperand(const Symbols& symbols, string_view text, Operand* operand, string* why) {
    // These defaults describe a number of no size; each later branch overwrites what differs. A
    // register needs no more than its lower-case spelling, which nasm takes as it stands.
    operand->nasm = lower(text);
    operand->kind = OPERAND_IMMEDIATE;
    operand->size = 0;
    operand->value = 0;
    string_view low = operand->nasm;
    if (const Register* found = findByName(registers, low)) {
        operand->kind = found->kind;
        // Segment registers count as words too, so everything but the 8-bit registers gets 2.
        operand->size = operand->kind == OPERAND_REG8 ? 1 : 2;
        return true;
    }
    if (low == "@data") {
        operand->kind = OPERAND_DATA_SEGMENT;
        operand->size = 2;
        return true;
    }
    switch (readNumber(text, &operand->value)) {
    case NUMBER:
        // readNumber limits only the magnitude, to 65535, so "-40000" arrives here as a valid
        // NUMBER and has to be refused by its sign.
        if (operand->value < -32768)
            return fail(why, "number does not fit in 16 bits");
        // Respelled in decimal, so "0FFh" reaches nasm as "255".
        operand->nasm = std::to_string(operand->value);
        return true;
    case NUMBER_TOO_BIG:
        return fail(why, "number does not fit in 16 bits");
    case NOT_A_NUMBER:
        break;
    }
    // "byte ptr X" or "word ptr X": three words, the blanks between them of any length.
    string_view rest = text;
    // For "word  ptr [bx]" size becomes "word" and afterSize "ptr [bx]", leaving "[bx]" in rest.
    // When the pattern does not match, rest is still the whole text and is judged as a plain
    // address or name.
    std::size_t sizeEnd = 0;
    while (sizeEnd < rest.size() && !isSpace(rest[sizeEnd]))
        sizeEnd++;
    string size = lower(rest.substr(0, sizeEnd));
    string_view afterSize = rest.substr(sizeEnd + spaceRun(rest.substr(sizeEnd)));
    // The length test comes first because afterSize[3] is read below. A bare "byte ptr" has only
    // three characters left here, so it falls through and ends as a bad operand.
    if ((size == "byte" || size == "word") && afterSize.size() > 3 &&
        lower(afterSize.substr(0, 3)) == "ptr" && isSpace(afterSize[3])) {
        operand->size = size == "byte" ? 1 : 2;
        rest = strip(afterSize.substr(3));
    }
    operand->kind = OPERAND_MEMORY;
    string address = lower(rest);
    // Only these exact spellings match: blanks inside the brackets or an added displacement make
    // it a bad operand. Without a "ptr" prefix the size stays 0, since a bare address says nothing
    // about its width.
    if (isIn(address, {"[bx]", "[si]", "[di]", "[bp]"})) {
        operand->nasm = address;
        return true;
    }
    if (!isName(rest))
        return fail(why, "bad operand " + quoted(text));
    // The symbols are keyed by lower-case spelling, so the lookup uses address; the message quotes
    // rest, the name as written.
    auto found = symbols.find(address);
    if (found == symbols.end())
        return fail(why, "undefined name " + quoted(rest));
    operand->nasm = nasmName(rest);
    // A code name stands for an address to jump to, so it gets no brackets, and a "byte ptr" or
    // "word ptr" before it is refused.
    if (found->second.kind == SYMBOL_CODE || found->second.kind == SYMBOL_EXTERN) {
        if (operand->size != 0)
            return fail(why, "bad operand " + quoted(text));
        operand->kind = OPERAND_CODE;
        return true;
    }
    // A stated size wins over the definition: "word ptr X" with X defined by db has size 2, while
    // plain X has size 1.
    if (operand->size == 0)
        operand->size = found->second.kind == SYMBOL_BYTE ? 1 : 2;
    // MASM reads a bare variable name as its contents, but nasm reads it as its address, hence the
    // brackets: "Count" becomes "[$count]".
    operand->nasm = "[" + operand->nasm + "]";
    return true;
}

// True for general registers only. Segment registers are left out, so the arithmetic and logic
// instructions refuse them.
bool isRegister(const Operand& operand) {
    return operand.kind == OPERAND_REG8 || operand.kind == OPERAND_REG16;
}

// A register or memory operand as nasm gets it, with its size when nothing
// else in the instruction tells it.
string sized(const Operand& operand, bool sizeShown) {
    if (operand.kind != OPERAND_MEMORY || !sizeShown)
        return operand.nasm;
    // Every size but 1 is spelled "word", including 0. translateSegmentMove relies on that for a
    // bare "[bx]"; the other callers refuse size 0 before asking for the size to be shown.
    return (operand.size == 1 ? "byte " : "word ") + operand.nasm;
}

// Accepts the signed and the unsigned range together, as the same bits serve both: for one byte,
// -128 and 255 fit, while -129 and 256 do not.
bool fitsInBytes(long value, int size) {
    return size == 1 ? value >= -128 && value <= 255 : value >= -32768 && value <= 65535;
}

// mov between a segment register and a word.
bool translateSegmentMove(const Operand& to, const Operand& from, string* nasm, string* why) {
    // At least one side is a segment register here. If both are, as in "mov ds,es", the source
    // becomes other, which is then no word operand, so the move is refused.
    bool intoSegment = to.kind == OPERAND_SEGMENT;
    const Operand& segment = intoSegment ? to : from;
    const Operand& other = intoSegment ? from : to;
    // Memory of unknown size is accepted because a segment register can only mean a word. A number
    // or @data is refused: it has to go through a general register first.
    bool wordOperand = other.kind == OPERAND_REG16 || (other.kind == OPERAND_MEMORY && other.size != 1);
    if (!wordOperand || (intoSegment && segment.nasm == "cs"))
        return fail(why, "bad operand combination");
    *nasm = cat({"mov ", sized(to, true), ",", sized(from, true)});
    return true;
}

// The two-operand instructions: mov, the arithmetic and logic ones, and the shifts.
bool translateTwo(string_view op, const Operand& to, const Operand& from, string* nasm,
                  std::size_t* relocations, string* why) {
    // Must come before the @data case and the general checks: isRegister does not count segment
    // registers, so valid moves such as "mov ds,ax" would be refused below.
    if (op == "mov" && (to.kind == OPERAND_SEGMENT || from.kind == OPERAND_SEGMENT))
        return translateSegmentMove(to, from, nasm, why);
    if (from.kind == OPERAND_DATA_SEGMENT) {
        // Into a 16-bit register, mov has a one-byte opcode followed by the immediate word, which
        // is what lets the relocation label mark that word's place. The counter goes up only after
        // the check, so a refused line uses no number. With *relocations at 0, "mov ax,@data"
        // gives "tern_relocation_1: mov ax,tern_data_segment" and leaves it at 1.
        if (op != "mov" || to.kind != OPERAND_REG16)
            return fail(why, "@data goes only into a 16-bit register, with mov");
        *nasm = cat({relocationLabel(++*relocations), ": mov ", to.nasm, ",", DATA_SEGMENT_SYMBOL});
        return true;
    }
    bool toUsable = isRegister(to) || to.kind == OPERAND_MEMORY;
    bool fromUsable = isRegister(from) || from.kind == OPERAND_MEMORY || from.kind == OPERAND_IMMEDIATE;
    // An 8086 instruction of this kind can address memory on one side only, and a number cannot be
    // a destination.
    if (!toUsable || !fromUsable || (to.kind == OPERAND_MEMORY && from.kind == OPERAND_MEMORY))
        return fail(why, "bad operand combination");
    // Shifts are settled before the sizes are compared, because the count's size has no bearing on
    // the destination's: "shl ax,cl" pairs 2 with 1 and is valid.
    if (op == "shl" || op == "shr" || op == "sar") {
        // Comparing the text with "cl" is enough: memory operands start with "[" and code names
        // with "$", so only the register matches.
        bool count = (from.kind == OPERAND_IMMEDIATE && from.value == 1) || from.nasm == "cl";
        if (!count)
            return fail(why, "an 8086 shifts by 1 or by cl only");
        if (to.size == 0)
            return fail(why, "memory operand needs a size");
        *nasm = cat({op, " ", sized(to, true), ",", from.nasm});
        return true;
    }
    // A size of 0 agrees with anything. In "mov [bx],al" the register's 1 decides; in "mov [bx],5"
    // neither side has a size and the line is refused just below.
    if (to.size != 0 && from.size != 0 && to.size != from.size)
        return fail(why, "operand sizes differ");
    int size = to.size != 0 ? to.size : from.size;
    if (size == 0)
        return fail(why, "memory operand needs a size");
    if (from.kind == OPERAND_IMMEDIATE && !fitsInBytes(from.value, size))
        return fail(why, size == 1 ? "number does not fit in 8 bits" : "number does not fit in 16 bits");
    // A register already tells nasm the width, so only a number as source needs it spelled out:
    // "mov byte ptr [bx],5" becomes "mov byte [bx],5".
    bool sizeShown = from.kind == OPERAND_IMMEDIATE;
    *nasm = cat({op, " ", sized(to, sizeShown), ",", sized(from, sizeShown)});
    return true;
}

// Handles push and pop, which move words only, apart from the instructions that work on a byte or
// a word and so need to know which.
bool translateOne(string_view op, const Operand& operand, string* nasm, string* why) {
    if (op == "push" || op == "pop") {
        // Bare "[bx]" passes as a word, "byte ptr [bx]" does not. cs can be pushed but not popped,
        // and numbers are refused for both.
        bool word = operand.kind == OPERAND_REG16 || (operand.kind == OPERAND_MEMORY && operand.size != 1) ||
                    (operand.kind == OPERAND_SEGMENT && !(op == "pop" && operand.nasm == "cs"));
        if (!word)
            return fail(why, "bad operand combination");
        *nasm = cat({op, " ", operand.kind == OPERAND_MEMORY ? "word " + operand.nasm : operand.nasm});
        return true;
    }
    if (!isRegister(operand) && operand.kind != OPERAND_MEMORY)
        return fail(why, "bad operand combination");
    // "inc [bx]" could mean a byte or a word, so it is refused; "inc byte ptr [bx]" becomes "inc
    // byte [bx]".
    if (operand.size == 0)
        return fail(why, "memory operand needs a size");
    *nasm = cat({op, " ", sized(operand, true)});
    return true;
}

}  // namespace

bool isReservedWord(string_view name) {
    string low = lower(name);
    return findByName(registers, low) != nullptr || findByName(mnemonics, low) != nullptr ||
           isIn(low, {"byte", "word", "ptr", "dup", "offset", "proc", "endp", "end", "public", "extrn", "db",
                      "dw"});
}

string nasmName(string_view name) {
    return "$" + lower(name);
}

string relocationLabel(std::size_t number) {
    return "tern_relocation_" + std::to_string(number);
}

// The text must begin with the mnemonic: with a leading blank, the mnemonic would be read as empty
// and refused as unknown. The operand count is checked before any operand is read, so a wrong
// count is reported ahead of a bad operand.
bool translateInstruction(const Symbols& symbols, string_view text, string* nasm, std::size_t* relocations,
                          string* why) {
    std::size_t opEnd = 0;
    while (opEnd < text.size() && !isSpace(text[opEnd]))
        opEnd++;
    string lowered = lower(text.substr(0, opEnd));
    string_view op = lowered;
    string_view rest = strip(text.substr(opEnd));
    // The operands, split at commas; a third one only shows there are too many.
    string_view args[3];
    std::size_t argCount = 0;
    while (!rest.empty() && argCount < 3) {
        // Once two operands are taken, the remainder goes whole into the third slot, commas
        // included, and the loop ends. This keeps the count within args, and as no form wants
        // three, the line is refused.
        std::size_t comma = argCount < 2 ? rest.find(',') : string_view::npos;
        args[argCount++] = strip(rest.substr(0, comma));
        if (comma == string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
        // Without this "mov ax," would count as one operand. With it, the count is two and
        // readOperand reports the empty one.
        if (rest.empty())
            args[argCount++] = rest;  // a comma at the end leaves an empty operand
    }

    const Mnemonic* mnemonic = findByName(mnemonics, op);
    if (mnemonic == nullptr)
        return fail(why, "unknown instruction");
    Form form = mnemonic->form;
    bool jump = form == FORM_JUMP || form == FORM_SHORT_JUMP || form == FORM_ONLY_SHORT;
    std::size_t wanted = form == FORM_NONE                                            ? 0
                         : form == FORM_TWO || form == FORM_SHIFT || form == FORM_LEA ? 2
                                                                                      : 1;
    if (argCount != wanted)
        return fail(why, cat({op, " takes ",
                              wanted == 0   ? "no operands"
                              : wanted == 2 ? "two operands"
                                            : "one operand"}));
    if (form == FORM_NONE) {
        *nasm = string(op);
        return true;
    }
    Operand operands[2];
    for (std::size_t k = 0; k < argCount; k++) {
        if (!readOperand(symbols, args[k], &operands[k], why)) {
            // Depends on the wording readOperand uses for an unknown name; change both together,
            // or jumps lose their own message.
            if (jump && startsWith(*why, "undefined name"))
                *why = "jump to an undefined label";
            return false;
        }
    }
    if (jump) {
        // Registers and memory are refused as well, so there are no indirect jumps or calls.
        if (operands[0].kind != OPERAND_CODE)
            return fail(why, "jump target is not a label");
        // An 8086's conditional jumps are short; jcxz and the loops have no
        // other form, and nasm takes no "short" there.
        *nasm = cat({op, form == FORM_SHORT_JUMP ? " short " : " ", operands[0].nasm});
        return true;
    }
    // Numbers up to 16 bits have passed readOperand, so the one-byte range is checked here: "int
    // 21h" becomes "int 33".
    if (op == "int") {
        if (operands[0].kind != OPERAND_IMMEDIATE || operands[0].value < 0 || operands[0].value > 255)
            return fail(why, "int takes a number from 0 to 255");
        *nasm = "int " + operands[0].nasm;
        return true;
    }
    if (op == "lea") {
        // lea takes the address and not the contents, so the memory's size is neither checked nor
        // written.
        if (operands[0].kind != OPERAND_REG16 || operands[1].kind != OPERAND_MEMORY)
            return fail(why, "bad operand combination");
        *nasm = cat({"lea ", operands[0].nasm, ",", operands[1].nasm});
        return true;
    }
    if (form == FORM_ONE)
        return translateOne(op, operands[0], nasm, why);
    return translateTwo(op, operands[0], operands[1], nasm, relocations, why);
}

// The kind must come in lower case: anything but exactly "db" is measured as a word, and the kind
// is copied into the output as given.
bool translateDataValues(string_view values, string_view kind, string* nasm, string* why) {
    int size = kind == "db" ? 1 : 2;
    auto value = [&](string_view text, string* out) {
        text = strip(text);
        long number = 0;
        // "?" skips readNumber and keeps number at its initial 0. An empty text, as between the
        // commas of "1,,2", is not a number and fails.
        NumberKind read = text == "?" ? NUMBER : readNumber(text, &number);
        if (read == NOT_A_NUMBER)
            return fail(why, "data values must be numbers");
        if (read == NUMBER_TOO_BIG)
            return fail(why, "number does not fit in 16 bits");
        if (!fitsInBytes(number, size))
            return fail(why, size == 1 ? "number does not fit in 8 bits" : "number does not fit in 16 bits");
        *out = std::to_string(number);
        return true;
    };
    // Lowering keeps the length, so the position found in low also cuts values correctly.
    string low = lower(values);
    std::size_t dup = low.find(" dup");
    if (dup != string::npos) {
        string_view count = strip(values.substr(0, dup));
        string_view inner = strip(values.substr(dup + 4));
        long times = 0;
        string item;
        // isDigits narrows the count to plain decimal, as readNumber alone would also take "-3" or
        // "0ah". The two bracket tests ensure at least two characters, so the size() - 2 below
        // cannot wrap around.
        if (!isDigits(count) || readNumber(count, &times) != NUMBER || !startsWith(inner, "(") ||
            !endsWith(inner, ")"))
            return fail(why, "not a data definition");
        // The brackets hold a single value: "3 dup (5)" for db becomes "times 3 db 5", while "3
        // dup (1,2)" fails because "1,2" is not a number.
        if (!value(inner.substr(1, inner.size() - 2), &item))
            return false;
        *nasm = cat({"times ", std::to_string(times), " ", kind, " ", item});
        return true;
    }
    *nasm = cat({kind, " "});
    bool first = true;
    // split yields at least one part, so an empty list of values fails in value rather than
    // producing a bare "db".
    for (string_view text : split(values, ',')) {
        string item;
        if (!value(text, &item))
            return false;
        if (!first)
            *nasm += ",";
        *nasm += item;
        first = false;
    }
    return true;
}
