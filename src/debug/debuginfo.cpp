// The listing, the assembly and the line map read into one table of
// instructions. nasm's listing gives each instruction's offset and its nasm
// text; the instructions of the program part are matched, in order, to the
// instruction lines of ternc's assembly (the translator keeps them in order
// and changes only their spelling: "$" before names, brackets around
// variables, "short" jumps, hex numbers as 0x..., names in lower case);
// ternc's line map gives each assembly line its source line.

#include "debug/debuginfo.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "common/pool.h"
#include "common/text.h"
#include "debug/linemap.h"

namespace {

// One instruction of the listing.
struct ListingEntry {
    std::uint32_t address;  // linear
    std::uint32_t size;
    std::int32_t asmLine;      // line of ternc's assembly, 0 for none
    std::int32_t sourceLine;   // 0 for none
    std::int32_t listingLine;  // the listing's own line number
    std::uint32_t text;        // offset of its NUL-terminated text in DebugInfo::texts
};

struct Symbol {
    std::uint32_t name;  // offset of the NUL-terminated name in DebugInfo::texts
    std::uint32_t address;
};

}  // namespace

struct DebugInfo {
    ListingEntry* entries;  // ascending addresses
    std::size_t entryCount;
    Symbol* symbols;
    std::size_t symbolCount;
    DebugVariable* variables;
    std::size_t variableCount;
    Bytes texts;
    std::uint32_t listingSource;  // offset of the listing's nasm source in texts
    std::uint32_t memorySize;
    std::uint8_t* statementStarts;  // bitmap over the memory, or null without a map
    int understood;
};

static int isHex(char c) {
    return std::isxdigit(static_cast<unsigned char>(c));
}

static unsigned hexValue(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) ? static_cast<unsigned>(c - '0')
                                                       : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
}

static int isNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '@' || c == '?' ||
           c == '.';
}

// An instruction reduced to the parts both spellings share: lower-case words
// and numbers as decimal, with "$", brackets, "ptr", "short" and spaces gone.
static void normalize(std::string_view text, char* out, std::size_t size) {
    std::size_t used = 0;
    auto put = [&](char c) {
        if (used + 1 < size)
            out[used++] = c;
    };
    std::size_t k = 0;
    while (k < text.size()) {
        char c = text[k];
        if (c == ';')
            break;
        if (isNameChar(c)) {
            std::size_t start = k;
            while (k < text.size() && isNameChar(text[k]))
                ++k;
            std::string_view word = text.substr(start, k - start);
            while (!word.empty() && word.front() == '$')
                word.remove_prefix(1);
            char lower[64];
            std::size_t n = 0;
            for (char w : word)
                if (n + 1 < sizeof lower)
                    lower[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(w)));
            lower[n] = '\0';
            std::string_view low(lower, n);
            if (low == "ptr" || low == "short")
                continue;
            // MASM's segment names (@data) become the translator's own.
            if (lower[0] == '@') {
                put('@');
                put(' ');
                continue;
            }
            // Numbers: 4C00h, 0x4C00, 21h, 45 all become decimal.
            if (n > 0 && std::isdigit(static_cast<unsigned char>(lower[0]))) {
                unsigned long value = 0;
                int ok = 1;
                std::size_t first = 0, last = n;
                unsigned base = 10;
                if (n > 2 && lower[0] == '0' && lower[1] == 'x') {
                    first = 2;
                    base = 16;
                } else if (lower[n - 1] == 'h') {
                    last = n - 1;
                    base = 16;
                }
                for (std::size_t i = first; i < last; ++i) {
                    if (base == 16 ? !isHex(lower[i]) : !std::isdigit(static_cast<unsigned char>(lower[i])))
                        ok = 0;
                    else
                        value = value * base + hexValue(lower[i]);
                }
                if (ok) {
                    char digits[24];
                    int length = std::snprintf(digits, sizeof digits, "%lu", value);
                    for (int i = 0; i < length; ++i)
                        put(digits[i]);
                    put(' ');
                    continue;
                }
            }
            for (std::size_t i = 0; i < n; ++i)
                put(lower[i]);
            put(' ');
            continue;
        }
        if (c != ' ' && c != '\t' && c != '[' && c != ']') {
            put(c);
            put(' ');
        }
        ++k;
    }
    out[used] = '\0';
}

// Whether the word of WORD's length is a name of the listing (a label).
static int isListingName(const DebugInfo* info, std::string_view word) {
    for (std::size_t k = 0; k < info->symbolCount; ++k)
        if (word == reinterpret_cast<const char*>(info->texts.data) + info->symbols[k].name)
            return 1;
    return 0;
}

// Whether two normalized instructions read the same. "@" on the left (a MASM
// segment name, "@data") stands for one word on the right that is neither a
// number nor one of the program's names: the translator's segment constant.
static int sameInstruction(const DebugInfo* info, const char* left, const char* right) {
    while (*left != '\0' && *right != '\0') {
        if (left[0] == '@' && left[1] == ' ') {
            const char* end = right;
            while (*end != '\0' && *end != ' ')
                ++end;
            std::string_view word(right, static_cast<std::size_t>(end - right));
            if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0])) || isListingName(info, word))
                return 0;
            left += 2;
            right = *end == ' ' ? end + 1 : end;
            continue;
        }
        if (*left != *right)
            return 0;
        ++left;
        ++right;
    }
    return *left == *right;
}

static std::uint32_t keepText(DebugInfo* info, std::string_view text) {
    std::uint32_t at = static_cast<std::uint32_t>(info->texts.size);
    appendBytes(&info->texts, text.data(), text.size(), "the listing's lines");
    appendBytes(&info->texts, "", 1, "the listing's lines");
    return at;
}

// One line of nasm's listing: "  LINE OFFSET__ BYTES_____________ SOURCE",
// the source from column 40. Continuation lines of long data have no source.
struct ListingLine {
    int number;     // the nasm source line it lists
    int continued;  // a continuation of the line before ("-" after the number)
    int hasOffset;
    std::uint32_t offset;
    std::uint32_t size;
    std::string_view source;
};

static int readListingLine(std::string_view line, ListingLine* out) {
    *out = ListingLine{};
    if (line.size() < 7)
        return 0;
    for (std::size_t k = 0; k < 6; ++k)
        if (!(line[k] == ' ' || std::isdigit(static_cast<unsigned char>(line[k]))))
            return 0;
    for (std::size_t k = 0; k < 6; ++k)
        if (line[k] != ' ')
            out->number = out->number * 10 + (line[k] - '0');
    out->continued = line[6] == '-';
    if (line.size() >= 15 && isHex(line[7])) {
        std::uint32_t offset = 0;
        for (std::size_t k = 7; k < 15; ++k) {
            if (!isHex(line[k]))
                return 0;
            offset = offset * 16 + hexValue(line[k]);
        }
        out->hasOffset = 1;
        out->offset = offset;
        std::string_view bytes = line.size() > 16 ? line.substr(16, line.size() >= 40 ? 24 : line.size() - 16)
                                                  : std::string_view();
        unsigned digits = 0;
        // "00<rep 6h>" repeats a byte; its size is the count.
        std::size_t rep = bytes.find("<rep ");
        if (rep != std::string_view::npos) {
            out->size = 0;
            for (std::size_t k = rep + 5; k < bytes.size() && isHex(bytes[k]); ++k)
                out->size = out->size * 16 + hexValue(bytes[k]);
        } else {
            for (char c : bytes) {
                if (c == ' ')
                    break;
                if (isHex(c))
                    ++digits;
            }
            out->size = digits / 2;
        }
    }
    out->source = line.size() > 40 ? trimBlanks(line.substr(40)) : std::string_view();
    return 1;
}

static std::string_view firstWord(std::string_view text) {
    std::size_t k = 0;
    while (k < text.size() && text[k] != ' ' && text[k] != '\t')
        ++k;
    return text.substr(0, k);
}

// A line that is an instruction: not a label, a declaration or a directive.
static int isInstruction(std::string_view text) {
    text = trimBlanks(text);
    if (text.empty() || text[0] == ';' || text[0] == '.' || text[0] == '%')
        return 0;
    std::string_view word = firstWord(text);
    if (word.back() == ':')
        return 0;
    char lower[16];
    std::size_t n = 0;
    for (char c : word)
        if (n + 1 < sizeof lower)
            lower[n++] = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view low(lower, n);
    static constexpr std::string_view notCode[] = {"extrn", "public", "end",  "cpu", "bits",  "org",
                                                   "times", "db",     "dw",   "dd",  "align", "section",
                                                   "segment", "group", "assume", "resb", "resw"};
    for (std::string_view skip : notCode)
        if (low == skip)
            return 0;
    std::string_view rest = trimBlanks(text.substr(word.size()));
    std::string_view second = firstWord(rest);
    // "main proc", "main endp", "b dw 0", "name equ 1"
    for (std::string_view declaration : {"proc", "endp", "dw", "db", "dd", "equ", "segment", "ends", "label"})
        if (second.size() == declaration.size() && std::equal(second.begin(), second.end(), declaration.begin(),
                                                              [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; }))
            return 0;
    return 1;
}

// An assembly line and where it starts.
struct AsmLine {
    std::size_t start;
    std::string_view text;
    std::int32_t sourceLine;
    std::size_t mark;  // the map entry it belongs to, SIZE_MAX before the first
};

static const char* textAt(const DebugInfo* info, std::uint32_t offset) {
    return reinterpret_cast<const char*>(info->texts.data) + offset;
}

static int testBit(const std::uint8_t* bits, std::uint32_t address, std::uint32_t size) {
    return bits != nullptr && address < size && ((bits[address >> 3] >> (address & 7)) & 1);
}

static const ListingEntry* findEntry(const DebugInfo* info, std::uint32_t address) {
    std::size_t low = 0, high = info->entryCount;
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (info->entries[middle].address <= address)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return nullptr;
    const ListingEntry* entry = &info->entries[low - 1];
    return address - entry->address < (entry->size > 0 ? entry->size : 1) ? entry : nullptr;
}

// The linear address of a listing offset, or MEMORYSIZE for one outside the
// memory (a listing is a file anyone can change).
static std::uint32_t placed(std::uint32_t base, std::uint32_t offset, std::uint32_t memorySize) {
    std::uint64_t address = std::uint64_t{base} + offset;
    return address < memorySize ? static_cast<std::uint32_t>(address) : memorySize;
}

// The listing's instructions, its names and its nasm source.
static void readListing(DebugInfo* info, std::string_view text, std::uint32_t codeBase, std::uint32_t dataBase) {
    std::vector<std::string_view> rows = splitLines(text);
    info->entries = static_cast<ListingEntry*>(allocateZeroed((rows.size() + 1) * sizeof(ListingEntry), "the listing"));
    info->symbols = static_cast<Symbol*>(allocateZeroed((rows.size() + 1) * sizeof(Symbol), "the listing"));
    std::vector<std::string_view> sources;
    std::size_t pendingSymbols = 0;  // labels on lines of their own wait for the next offset
    // An .EXE's listing counts offsets from each section's start: the
    // header (not loaded), the code segment, the data segment.
    std::uint32_t base = codeBase;
    int loaded = 1;
    for (std::string_view row : rows) {
        ListingLine line;
        if (!readListingLine(row, &line))
            continue;
        info->understood = 1;
        if (!line.continued && line.number > 0) {
            if (sources.size() < static_cast<std::size_t>(line.number))
                sources.resize(static_cast<std::size_t>(line.number));
            std::string_view& kept = sources[static_cast<std::size_t>(line.number - 1)];
            if (kept.data() == nullptr)
                kept = row.size() > 40 ? row.substr(40) : row.substr(row.size());
        }
        std::string_view source = line.source;
        std::string_view word = firstWord(source);
        if (word == "section" || word == "segment") {
            std::string_view name = firstWord(trimBlanks(source.substr(word.size())));
            loaded = name != "mz" && name != "header";
            base = name == "code" || name == ".text" || name == "text" ? codeBase : dataBase;
            continue;
        }
        if (!loaded)
            continue;
        std::uint32_t address = placed(base, line.offset, info->memorySize);
        if (!word.empty() && word.back() == ':') {
            std::string_view name = word.substr(0, word.size() - 1);
            while (!name.empty() && name.front() == '$')
                name.remove_prefix(1);
            Symbol* symbol = &info->symbols[info->symbolCount++];
            symbol->name = keepText(info, name);
            symbol->address = address;
            if (!line.hasOffset)
                ++pendingSymbols;
            source = trimBlanks(source.substr(word.size()));
        }
        if (!line.hasOffset)
            continue;
        for (std::size_t k = info->symbolCount - pendingSymbols; k < info->symbolCount; ++k)
            info->symbols[k].address = address;
        pendingSymbols = 0;
        if (source.empty() || line.size == 0 || !isInstruction(source) || address >= info->memorySize)
            continue;
        ListingEntry* entry = &info->entries[info->entryCount++];
        entry->address = address;
        entry->size = line.size;
        entry->listingLine = line.number;
        entry->text = keepText(info, source);
    }
    // Names placed outside the memory name nothing.
    std::size_t kept = 0;
    for (std::size_t k = 0; k < info->symbolCount; ++k)
        if (info->symbols[k].address < info->memorySize)
            info->symbols[kept++] = info->symbols[k];
    info->symbolCount = kept;
    // A changed listing may list offsets out of order; the lookups need them ascending.
    std::stable_sort(info->entries, info->entries + info->entryCount,
                     [](const ListingEntry& a, const ListingEntry& b) { return a.address < b.address; });
    std::string joined;
    for (std::size_t k = 0; k < sources.size(); ++k) {
        if (k > 0)
            joined += '\n';
        joined.append(sources[k].data() != nullptr ? sources[k] : std::string_view());
    }
    info->listingSource = keepText(info, joined);
}

// The name of a variable as the source spells it: ternc writes a name the
// assembler would not take with "_" and a count (and a very long one cut,
// with "__" and a number), and source names hold no "_".
static std::string_view sourceName(std::string_view spelling) {
    std::size_t cut = spelling.find('_');
    return cut != std::string_view::npos && cut > 0 ? spelling.substr(0, cut) : spelling;
}

// The "NAME dw 0" lines of the assembly's data, placed by the listing.
static void findVariables(DebugInfo* info, const std::vector<std::string_view>& asmRows) {
    struct Found {
        std::uint32_t name, spelling, address;
    };
    std::vector<Found> found;
    int inData = 0;
    for (std::string_view row : asmRows) {
        std::string_view text = trimBlanks(row);
        std::string_view first = firstWord(text);
        if (!first.empty() && first.front() == '.') {
            inData = first.size() == 5 && std::equal(first.begin(), first.end(), ".data", [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == b;
            });
            continue;
        }
        std::string_view second = firstWord(trimBlanks(text.substr(first.size())));
        if (!inData || first.empty() || second.size() != 2 || std::tolower(static_cast<unsigned char>(second[0])) != 'd' ||
            std::tolower(static_cast<unsigned char>(second[1])) != 'w')
            continue;
        // The translator writes every name in lower case (the assembler
        // compares names without regard to case, so ternc never declares two
        // that differ only so).
        std::string spelling(first);
        long address = debugSymbolAddress(info, spelling.c_str());
        if (address < 0) {
            for (char& c : spelling)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            address = debugSymbolAddress(info, spelling.c_str());
        }
        // A word read there must lie in the memory.
        if (address < 0 || static_cast<std::uint64_t>(address) + 2 > info->memorySize)
            continue;
        std::uint32_t name = keepText(info, sourceName(first));
        found.push_back(Found{name, keepText(info, spelling), static_cast<std::uint32_t>(address)});
    }
    info->variableCount = found.size();
    info->variables = static_cast<DebugVariable*>(
        allocateZeroed((found.size() + 1) * sizeof(DebugVariable), "the program's variables"));
    // The texts are complete only now, so the pointers into them are taken last.
    for (std::size_t k = 0; k < found.size(); ++k)
        info->variables[k] = DebugVariable{textAt(info, found[k].name), textAt(info, found[k].spelling),
                                           found[k].address};
}

DebugInfo* createDebugInfo(const char* listing, std::size_t listingSize, const char* assembly,
                           std::size_t assemblySize, const char* lineMap, std::size_t lineMapSize,
                           std::uint32_t codeBase, std::uint32_t dataBase, std::uint32_t memorySize) {
    DebugInfo* info = createRecord<DebugInfo>("the debug information");
    info->memorySize = memorySize;
    std::string_view listingText(listing != nullptr ? listing : "", listing != nullptr ? listingSize : 0);
    std::string_view asmText(assembly != nullptr ? assembly : "", assembly != nullptr ? assemblySize : 0);
    std::string_view mapText(lineMap != nullptr ? lineMap : "", lineMap != nullptr ? lineMapSize : 0);
    std::vector<LineMark> marks = readLineMarks(mapText);

    // The assembly's lines, with where each starts and its source line.
    std::vector<AsmLine> asmLines;
    {
        std::size_t at = 0, start = 0;
        std::string_view row;
        std::size_t mark = SIZE_MAX;
        while (nextLine(asmText, &at, &row)) {
            while ((mark == SIZE_MAX ? 0 : mark + 1) < marks.size() &&
                   marks[mark == SIZE_MAX ? 0 : mark + 1].offset <= start)
                mark = mark == SIZE_MAX ? 0 : mark + 1;
            asmLines.push_back(AsmLine{start, row, mark == SIZE_MAX ? 0 : marks[mark].line, mark});
            start = at;
        }
    }
    readListing(info, listingText, codeBase, dataBase);

    // Match the assembly's instructions to the listing's, in order: each
    // assembly instruction takes the first of the next few listing
    // instructions that reads the same; one that matches none (the frame's
    // "mov ax,@data") is left without an address.
    constexpr std::size_t LOOK_AHEAD = 8;
    std::size_t next = 0;
    char left[256], right[256];
    for (std::size_t k = 0; k < asmLines.size(); ++k) {
        if (!isInstruction(asmLines[k].text))
            continue;
        normalize(trimBlanks(asmLines[k].text), left, sizeof left);
        for (std::size_t j = next; j < info->entryCount && j < next + LOOK_AHEAD; ++j) {
            normalize(textAt(info, info->entries[j].text), right, sizeof right);
            if (sameInstruction(info, left, right)) {
                info->entries[j].asmLine = static_cast<std::int32_t>(k + 1);
                info->entries[j].sourceLine = asmLines[k].sourceLine;
                next = j + 1;
                break;
            }
        }
    }

    // A statement begins at the first instruction of each stretch of the map
    // with a source line.
    if (!marks.empty()) {
        info->statementStarts =
            static_cast<std::uint8_t*>(allocateZeroed(memorySize / 8 + 1, "the statements"));
        std::int32_t previousLine = -1;
        std::size_t previousMark = SIZE_MAX - 1;
        for (std::size_t j = 0; j < info->entryCount; ++j) {
            const ListingEntry* entry = &info->entries[j];
            if (entry->asmLine == 0)
                continue;
            std::size_t mark = asmLines[static_cast<std::size_t>(entry->asmLine - 1)].mark;
            // A stretch that opens with a jump is the end of a loop or of an
            // "if" branch going back to (or past) its statement, not one of its own.
            std::string_view text = trimBlanks(asmLines[static_cast<std::size_t>(entry->asmLine - 1)].text);
            int jump = firstWord(text) == "jmp";
            if (entry->sourceLine > 0 && !jump && (mark != previousMark || entry->sourceLine != previousLine))
                info->statementStarts[entry->address >> 3] |= static_cast<std::uint8_t>(1u << (entry->address & 7));
            previousMark = mark;
            previousLine = entry->sourceLine;
        }
    }
    // Kept for debugInstructionText: the assembly's own lines.
    for (std::size_t j = 0; j < info->entryCount; ++j) {
        ListingEntry* entry = &info->entries[j];
        if (entry->asmLine > 0)
            entry->text = keepText(info, trimBlanks(asmLines[static_cast<std::size_t>(entry->asmLine - 1)].text));
    }
    std::vector<std::string_view> asmRows;
    asmRows.reserve(asmLines.size());
    for (const AsmLine& line : asmLines)
        asmRows.push_back(line.text);
    findVariables(info, asmRows);
    return info;
}

void freeDebugInfo(DebugInfo* info) {
    if (info == nullptr)
        return;
    std::free(info->entries);
    std::free(info->symbols);
    std::free(info->variables);
    std::free(info->statementStarts);
    freeBytes(&info->texts);
    freeRecord(info);
}

int debugListingUnderstood(const DebugInfo* info) {
    return info->understood;
}

int debugAsmLine(const DebugInfo* info, std::uint32_t address) {
    const ListingEntry* entry = findEntry(info, address);
    return entry != nullptr ? entry->asmLine : 0;
}

int debugSourceLine(const DebugInfo* info, std::uint32_t address) {
    const ListingEntry* entry = findEntry(info, address);
    return entry != nullptr ? entry->sourceLine : 0;
}

const char* debugInstructionText(const DebugInfo* info, std::uint32_t address) {
    const ListingEntry* entry = findEntry(info, address);
    return entry != nullptr ? textAt(info, entry->text) : "";
}

int debugListingLine(const DebugInfo* info, std::uint32_t address) {
    const ListingEntry* entry = findEntry(info, address);
    return entry != nullptr && entry->address == address ? entry->listingLine : 0;
}

const char* debugListingSource(const DebugInfo* info) {
    return textAt(info, info->listingSource);
}

int debugHasStatements(const DebugInfo* info) {
    return info->statementStarts != nullptr;
}

int debugStatementStart(const DebugInfo* info, std::uint32_t address) {
    return testBit(info->statementStarts, address, info->memorySize);
}

long debugLineAddress(const DebugInfo* info, int line) {
    long first = -1;
    if (line <= 0)
        return first;
    for (std::size_t k = 0; k < info->entryCount; ++k) {
        const ListingEntry* entry = &info->entries[k];
        if (entry->sourceLine != line)
            continue;
        if (testBit(info->statementStarts, entry->address, info->memorySize))
            return static_cast<long>(entry->address);
        if (first < 0)
            first = static_cast<long>(entry->address);
    }
    return first;
}

long debugSymbolAddress(const DebugInfo* info, const char* name) {
    for (std::size_t k = 0; k < info->symbolCount; ++k)
        if (std::strcmp(textAt(info, info->symbols[k].name), name) == 0)
            return static_cast<long>(info->symbols[k].address);
    return -1;
}

std::size_t debugVariableCount(const DebugInfo* info) {
    return info->variableCount;
}

const DebugVariable* debugVariable(const DebugInfo* info, std::size_t index) {
    return index < info->variableCount ? &info->variables[index] : nullptr;
}
