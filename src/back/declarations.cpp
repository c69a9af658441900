#include "back/declarations.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "back/namevalue.h"
#include "common/pool.h"

namespace {

constexpr std::string_view reservedWords[] = {
#include "reservedwords.inc"
};

// The names of the I/O library and of the program's procedure.
constexpr std::string_view programWords[] = {"getdec", "main", "newline", "printnum"};

// The names already in the list, for a lookup that stays fast with a million
// names: open addressing with linear probing over the entries' names.
struct NameSlot {
    const char* text = nullptr;  // NUL-terminated; none for an empty slot
    std::uint32_t hash = 0;
    std::uint32_t number = 0;  // the variable's number, in a set of variables
};

// True when the NUL-terminated text is exactly name (which holds no NUL). The
// loop stops at the first difference, so it never reads past the text's end.
bool sameName(const char* text, std::string_view name) {
    for (char c : name)
        if (*text++ != c)
            return false;
    return *text == '\0';
}

struct NameSet {
    std::vector<NameSlot> slots = std::vector<NameSlot>(64);
    std::size_t count = 0;
};


// The slot that holds the name, or the empty slot where it belongs.
NameSlot& slotOf(NameSet& set, std::string_view name, std::uint32_t hash) {
    const std::size_t mask = set.slots.size() - 1;
    for (std::size_t index = hash & mask;; index = (index + 1) & mask) {
        NameSlot& slot = set.slots[index];
        if (slot.text == nullptr || (slot.hash == hash && sameName(slot.text, name)))
            return slot;
    }
}

// Doubles the slots. A large table is random access, so it asks for large pages.
void grow(NameSet& set) {
    std::vector<NameSlot> slots;
    const std::size_t size = 2 * set.slots.size();
    slots.reserve(size);
    adviseLargePages(slots.data(), size * sizeof(NameSlot));
    slots.resize(size);
    const std::size_t mask = size - 1;
    for (const NameSlot& old : set.slots) {
        if (old.text == nullptr)
            continue;
        std::size_t index = old.hash & mask;
        while (slots[index].text != nullptr)
            index = (index + 1) & mask;
        slots[index] = old;
    }
    set.slots = std::move(slots);
}

// The slot of the name, added unless it is there. Only for a new name is
// store called; the set keeps the pointer it returns, a NUL-terminated copy
// of name that must outlive the set, and the slot's number is the count of
// names before it.
template <typename Store>
const NameSlot& addName(NameSet& set, std::string_view name, std::uint32_t hash, Store store) {
    NameSlot* slot = &slotOf(set, name, hash);
    if (slot->text != nullptr)
        return *slot;
    *slot = NameSlot{store(), hash, static_cast<std::uint32_t>(set.count)};
    if (2 * ++set.count > set.slots.size()) {
        grow(set);
        slot = &slotOf(set, name, hash);
    }
    return *slot;
}

struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const noexcept {
        return std::hash<std::string_view>{}(name);
    }
};

}  // namespace

struct Variables {
    NameSet seen;
    NameValue* names = nullptr;  // every name once, the last first used first
};

Variables* createVariables() {
    return createRecord<Variables>("variables");
}

void freeVariables(Variables* variables) {
    freeNameValues(variables->names);
    freeRecord(variables);
}

std::uint32_t variableNumber(Variables* variables, const Token* name) {
    const std::string_view text(name->text, static_cast<std::size_t>(name->length));
    return addName(variables->seen, text, name->hash, [&] {
               variables->names = prependNameValue(variables->names, name->text, "");
               return variables->names->name;
           }).number;
}

namespace {

std::string foldCase(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

bool hasCapital(std::string_view name) {
    return std::any_of(name.begin(), name.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

}  // namespace

bool isReservedName(std::string_view name) {
    // The assembler's words and the program's own names, hashed once.
    static NameSet reserved = [] {
        NameSet words;
        for (std::string_view word : reservedWords)
            addName(words, word, nameHash(word), [word] { return word.data(); });
        for (std::string_view word : programWords)
            addName(words, word, nameHash(word), [word] { return word.data(); });
        return words;
    }();
    const std::string folded = foldCase(name);
    if (slotOf(reserved, folded, nameHash(folded)).text != nullptr)
        return true;
    // Labels of the generated code are "l" and a number.
    return folded.size() > 1 && folded[0] == 'l' &&
           std::all_of(folded.begin() + 1, folded.end(), [](char c) { return isDigit(c); });
}

// The longest name the assembler takes, and how much of a longer one is kept.
constexpr std::size_t LONGEST_NAME = 247;
constexpr std::size_t KEPT_OF_LONG_NAME = 225;

// The assembler compares names without regard to case and reserves many words,
// so a variable keeps its name only when that name is not reserved and no
// variable declared before it has the same name in lower case. Otherwise it is
// written with "_" and the count of such variables so far; source names never
// contain "_", so the new name cannot meet another variable.
// A spelling longer than the assembler takes is cut to its first 225
// characters, then "__" and the variable's place among the declarations. No
// other spelling holds "__", and the places differ, so these cannot meet either.
void generateDeclarations(const Variables* variables, Output* out, Spellings* spellings) {
    const std::size_t count = variables->seen.count;
    spellings->byVariable.assign(count, std::string_view());
    // Two names fold alike only if one of them has a capital letter, so only
    // the folds of such names need counting.
    std::unordered_map<std::string, unsigned, NameHash, std::equal_to<>> foldCounts;
    for (const NameValue* entry = variables->names; entry != nullptr; entry = entry->next)
        if (hasCapital(entry->name))
            foldCounts.try_emplace(foldCase(entry->name), 0);
    std::size_t place = 0;  // of the declaration line being written, from 1
    for (const NameValue* entry = variables->names; entry != nullptr; entry = entry->next) {
        ++place;
        const std::string_view name(entry->name);
        std::string_view& spelled = spellings->byVariable[count - place];
        spelled = name;
        if (name.empty() || !isLetter(name[0])) {
            writeLine(out, name, " dw 0");  // numbers and operator characters are written as they are
            continue;
        }
        unsigned same = 1;
        if (!foldCounts.empty()) {
            const auto found = foldCounts.find(foldCase(name));
            if (found != foldCounts.end())
                same = ++found->second;
        }
        const bool keepsName = same == 1 && !isReservedName(name);
        if (keepsName && name.size() <= LONGEST_NAME) {
            writeLine(out, name, " dw 0");
            continue;
        }
        std::string spelling(name);
        if (!keepsName) {
            spelling += '_';
            spelling += std::to_string(same);
        }
        if (spelling.size() > LONGEST_NAME) {
            spelling.resize(KEPT_OF_LONG_NAME);
            spelling += "__";
            spelling += std::to_string(place);
        }
        writeLine(out, std::string_view(spelling), " dw 0");
        spelled = spellings->renamed.emplace_back(std::move(spelling));
    }
}
