// From an address to the lines: nasm's listing gives each instruction's
// offset and its nasm text; the instructions of the program part are matched,
// in order, to the instruction lines of ternc's assembly (the translator keeps
// them in order and changes only their spelling: "$" before names, brackets
// around variables, "short" jumps, hex numbers as 0x...); ternc's line map
// gives each assembly line its source line.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/messages.h"
#include "machine/record.h"

void freeLines(MachineLines* lines) {
    std::free(lines->entries);
    std::free(lines->symbols);
    std::free(lines->statementStarts);
    freeBytes(&lines->texts);
    *lines = MachineLines{};
}

const ListingEntry* findListingEntry(const MachineLines* lines, std::uint32_t address) {
    std::size_t low = 0, high = lines->entryCount;
    while (low < high) {
        std::size_t middle = (low + high) / 2;
        if (lines->entries[middle].address <= address)
            low = middle + 1;
        else
            high = middle;
    }
    if (low == 0)
        return nullptr;
    const ListingEntry* entry = &lines->entries[low - 1];
    return address < entry->address + (entry->size > 0 ? entry->size : 1) ? entry : nullptr;
}

// The next line of TEXT from *AT, without its line end.
static int nextLine(std::string_view text, std::size_t* at, std::string_view* line) {
    if (*at >= text.size())
        return 0;
    std::size_t end = text.find('\n', *at);
    if (end == std::string_view::npos)
        end = text.size();
    *line = text.substr(*at, end - *at);
    if (!line->empty() && line->back() == '\r')
        line->remove_suffix(1);
    *at = end + 1;
    return 1;
}

static std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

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
static int isListingName(const MachineLines* lines, std::string_view word) {
    for (std::size_t k = 0; k < lines->symbolCount; ++k)
        if (word == reinterpret_cast<const char*>(lines->texts.data) + lines->symbols[k].name)
            return 1;
    return 0;
}

// Whether two normalized instructions read the same. "@" on the left (a MASM
// segment name, "@data") stands for one word on the right that is neither a
// number nor one of the program's names: the translator's segment constant.
static int sameInstruction(const MachineLines* lines, const char* left, const char* right) {
    while (*left != '\0' && *right != '\0') {
        if (left[0] == '@' && left[1] == ' ') {
            const char* end = right;
            while (*end != '\0' && *end != ' ')
                ++end;
            std::string_view word(right, static_cast<std::size_t>(end - right));
            if (word.empty() || std::isdigit(static_cast<unsigned char>(word[0])) || isListingName(lines, word))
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

static std::uint32_t keepText(MachineLines* lines, std::string_view text) {
    std::uint32_t at = static_cast<std::uint32_t>(lines->texts.size);
    appendBytes(&lines->texts, text.data(), text.size(), "the listing's lines");
    appendBytes(&lines->texts, "", 1, "the listing's lines");
    return at;
}

// One line of nasm's listing: "  LINE OFFSET__ BYTES_____________ SOURCE",
// the source from column 40. Continuation lines of long data have no source.
struct ListingLine {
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
    out->source = line.size() > 40 ? trim(line.substr(40)) : std::string_view();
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
    text = trim(text);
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
    std::string_view rest = trim(text.substr(word.size()));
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

int loadMachineLines(Machine* machine, const char* listing, std::size_t listingSize, const char* assembly,
                     std::size_t assemblySize, const char* lineMap, std::size_t lineMapSize) {
    MachineLines* lines = &machine->lines;
    freeLines(lines);
    std::string_view listingText(listing != nullptr ? listing : "", listing != nullptr ? listingSize : 0);
    std::string_view asmText(assembly != nullptr ? assembly : "", assembly != nullptr ? assemblySize : 0);
    std::string_view mapText(lineMap != nullptr ? lineMap : "", lineMap != nullptr ? lineMapSize : 0);

    // The line map: pairs of assembly byte offset and source line.
    std::size_t markCount = 0;
    std::uint64_t* markOffsets = nullptr;
    std::int32_t* markLines = nullptr;
    {
        std::size_t at = 0;
        std::string_view row;
        while (nextLine(mapText, &at, &row))
            ++markCount;
        markOffsets = static_cast<std::uint64_t*>(std::calloc(markCount + 1, sizeof(std::uint64_t)));
        markLines = static_cast<std::int32_t*>(std::calloc(markCount + 1, sizeof(std::int32_t)));
        if (markOffsets == nullptr || markLines == nullptr)
            fatalError("cannot allocate %zu bytes for the line map", markCount * 12);
        at = 0;
        std::size_t k = 0;
        while (nextLine(mapText, &at, &row)) {
            std::string copy(trim(row));
            char* end = nullptr;
            unsigned long long offset = std::strtoull(copy.c_str(), &end, 10);
            if (end == copy.c_str())
                continue;
            long line = std::strtol(end, nullptr, 10);
            markOffsets[k] = offset;
            markLines[k] = static_cast<std::int32_t>(line);
            ++k;
        }
        markCount = k;
    }

    // The assembly's instruction lines, with their line numbers and source lines.
    std::size_t asmCount = 0;
    {
        std::size_t at = 0;
        std::string_view row;
        while (nextLine(asmText, &at, &row))
            ++asmCount;
    }
    auto* asmLines = static_cast<AsmLine*>(std::calloc(asmCount + 1, sizeof(AsmLine)));
    if (asmLines == nullptr)
        fatalError("cannot allocate %zu bytes for the assembly lines", asmCount * sizeof(AsmLine));
    {
        std::size_t at = 0, k = 0;
        std::string_view row;
        std::size_t start = 0;
        while (nextLine(asmText, &at, &row)) {
            asmLines[k].start = start;
            asmLines[k].text = row;
            ++k;
            start = at;
        }
    }
    {
        std::size_t mark = SIZE_MAX;
        for (std::size_t k = 0; k < asmCount; ++k) {
            while ((mark == SIZE_MAX ? 0 : mark + 1) < markCount &&
                   markOffsets[mark == SIZE_MAX ? 0 : mark + 1] <= asmLines[k].start)
                mark = mark == SIZE_MAX ? 0 : mark + 1;
            asmLines[k].mark = mark;
            asmLines[k].sourceLine = mark == SIZE_MAX ? 0 : markLines[mark];
        }
    }

    // The listing's instructions, and its names.
    std::size_t listingCount = 0;
    {
        std::size_t at = 0;
        std::string_view row;
        while (nextLine(listingText, &at, &row))
            ++listingCount;
    }
    lines->entries = static_cast<ListingEntry*>(std::calloc(listingCount + 1, sizeof(ListingEntry)));
    lines->symbols = static_cast<Symbol*>(std::calloc(listingCount + 1, sizeof(Symbol)));
    if (lines->entries == nullptr || lines->symbols == nullptr)
        fatalError("cannot allocate %zu bytes for the listing", listingCount * sizeof(ListingEntry));
    int understood = 0;
    {
        std::size_t at = 0;
        std::string_view row;
        std::size_t pendingSymbols = 0;  // labels on lines of their own wait for the next offset
        // An .EXE's listing counts offsets from each section's start: the
        // header (not loaded), the code segment, the data segment.
        std::uint32_t base = machine->listingBase;
        int loaded = 1;
        while (nextLine(listingText, &at, &row)) {
            ListingLine line;
            if (!readListingLine(row, &line))
                continue;
            understood = 1;
            std::string_view source = line.source;
            std::string_view word = firstWord(source);
            if (word == "section" || word == "segment") {
                std::string_view name = firstWord(trim(source.substr(word.size())));
                loaded = name != "mz" && name != "header";
                base = name == "code" || name == ".text" || name == "text" ? machine->listingBase
                                                                            : machine->dataBase;
                continue;
            }
            if (!loaded)
                continue;
            if (!word.empty() && word.back() == ':') {
                std::string_view name = word.substr(0, word.size() - 1);
                while (!name.empty() && name.front() == '$')
                    name.remove_prefix(1);
                Symbol* symbol = &lines->symbols[lines->symbolCount++];
                symbol->name = keepText(lines, name);
                symbol->address = base + line.offset;
                if (!line.hasOffset)
                    ++pendingSymbols;
                source = trim(source.substr(word.size()));
            }
            if (!line.hasOffset)
                continue;
            for (std::size_t k = lines->symbolCount - pendingSymbols; k < lines->symbolCount; ++k)
                lines->symbols[k].address = base + line.offset;
            pendingSymbols = 0;
            if (source.empty() || line.size == 0 || !isInstruction(source))
                continue;
            ListingEntry* entry = &lines->entries[lines->entryCount++];
            entry->address = base + line.offset;
            entry->size = line.size;
            entry->text = keepText(lines, source);
        }
    }

    // Match the assembly's instructions to the listing's, in order: each
    // assembly instruction takes the first of the next few listing
    // instructions that reads the same; one that matches none (the frame's
    // "mov ax,@data") is left without an address.
    constexpr std::size_t LOOK_AHEAD = 8;
    std::size_t next = 0;
    char left[256], right[256];
    for (std::size_t k = 0; k < asmCount; ++k) {
        if (!isInstruction(asmLines[k].text))
            continue;
        normalize(trim(asmLines[k].text), left, sizeof left);
        for (std::size_t j = next; j < lines->entryCount && j < next + LOOK_AHEAD; ++j) {
            normalize(reinterpret_cast<const char*>(lines->texts.data) + lines->entries[j].text, right,
                      sizeof right);
            if (sameInstruction(lines, left, right)) {
                lines->entries[j].asmLine = static_cast<std::int32_t>(k + 1);
                lines->entries[j].sourceLine = asmLines[k].sourceLine;
                next = j + 1;
                break;
            }
        }
    }

    // A statement begins at the first instruction of each stretch of the map
    // with a source line.
    if (markCount > 0) {
        lines->statementStarts =
            static_cast<std::uint8_t*>(std::calloc(MACHINE_MEMORY_SIZE / 8 + 1, 1));
        if (lines->statementStarts == nullptr)
            fatalError("cannot allocate %u bytes for the statements", MACHINE_MEMORY_SIZE / 8 + 1);
        std::int32_t previousLine = -1;
        std::size_t previousMark = SIZE_MAX - 1;
        for (std::size_t j = 0; j < lines->entryCount; ++j) {
            const ListingEntry* entry = &lines->entries[j];
            if (entry->asmLine == 0)
                continue;
            std::size_t mark = asmLines[entry->asmLine - 1].mark;
            // A stretch that opens with a jump is the end of a loop or of an
            // "if" branch going back to (or past) its statement, not one of its own.
            std::string_view text = trim(asmLines[entry->asmLine - 1].text);
            int jump = firstWord(text) == "jmp";
            // A listing's offsets are not trusted to fall inside the memory.
            if (entry->sourceLine > 0 && !jump && entry->address < MACHINE_MEMORY_SIZE &&
                (mark != previousMark || entry->sourceLine != previousLine))
                lines->statementStarts[entry->address >> 3] |= static_cast<std::uint8_t>(1u << (entry->address & 7));
            previousMark = mark;
            previousLine = entry->sourceLine;
        }
    }
    // Kept for machineInstructionText: the assembly's own lines.
    for (std::size_t j = 0; j < lines->entryCount; ++j) {
        ListingEntry* entry = &lines->entries[j];
        if (entry->asmLine > 0)
            entry->text = keepText(lines, trim(asmLines[entry->asmLine - 1].text));
    }
    std::free(asmLines);
    std::free(markOffsets);
    std::free(markLines);
    return understood;
}

int machineAsmLine(const Machine* machine, unsigned segment, unsigned offset) {
    const ListingEntry* entry = findListingEntry(&machine->lines, linearAddress(segment, offset));
    return entry != nullptr ? entry->asmLine : 0;
}

int machineSourceLine(const Machine* machine, unsigned segment, unsigned offset) {
    const ListingEntry* entry = findListingEntry(&machine->lines, linearAddress(segment, offset));
    return entry != nullptr ? entry->sourceLine : 0;
}

const char* machineInstructionText(const Machine* machine, unsigned segment, unsigned offset) {
    const ListingEntry* entry = findListingEntry(&machine->lines, linearAddress(segment, offset));
    if (entry == nullptr)
        return "";
    return reinterpret_cast<const char*>(machine->lines.texts.data) + entry->text;
}

long machineSymbolAddress(const Machine* machine, const char* name) {
    const MachineLines* lines = &machine->lines;
    for (std::size_t k = 0; k < lines->symbolCount; ++k)
        if (std::strcmp(reinterpret_cast<const char*>(lines->texts.data) + lines->symbols[k].name, name) == 0)
            return static_cast<long>(lines->symbols[k].address);
    return -1;
}

int machineStatementStart(const Machine* machine, unsigned segment, unsigned offset) {
    std::uint32_t address = linearAddress(segment, offset);
    const std::uint8_t* starts = machine->lines.statementStarts;
    return starts != nullptr && address < MACHINE_MEMORY_SIZE && ((starts[address >> 3] >> (address & 7)) & 1);
}

long machineLineAddress(const Machine* machine, int line) {
    const MachineLines* lines = &machine->lines;
    long first = -1;
    for (std::size_t k = 0; k < lines->entryCount; ++k) {
        const ListingEntry* entry = &lines->entries[k];
        if (entry->sourceLine != line || line <= 0)
            continue;
        std::uint32_t address = entry->address;
        if (lines->statementStarts != nullptr && address < MACHINE_MEMORY_SIZE &&
            ((lines->statementStarts[address >> 3] >> (address & 7)) & 1))
            return static_cast<long>(address);
        if (first < 0)
            first = static_cast<long>(address);
    }
    return first;
}
