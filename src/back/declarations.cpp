#include "back/declarations.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace {

constexpr std::string_view reservedWords[] = {
#include "reservedwords.inc"
};
static_assert(std::is_sorted(std::begin(reservedWords), std::end(reservedWords)));

// The names of the I/O library and of the program's procedure.
constexpr std::string_view programWords[] = {"getdec", "main", "newline", "printnum"};

struct Collector {
    NameValue* list;
    std::unordered_set<std::string_view> seen;  // views of the names in list
};

// Statement lists run along next and operator chains along right; both are
// walked in a loop, so the recursion is only as deep as the nesting.
void collect(const Node* node, Collector& collector) {
    while (node != nullptr) {
        switch (node->kind) {
        case NODE_IDENT: {
            const std::string_view name(node->token->text,
                                        static_cast<std::size_t>(node->token->length));
            if (!collector.seen.contains(name)) {
                collector.list = prependNameValue(collector.list, node->token->text, "");
                collector.seen.insert(collector.list->name);
            }
            return;
        }
        case NODE_LITERAL:
            return;
        case NODE_STATEMENT:
            for (const Node* statement = node; statement != nullptr; statement = statement->next)
                collect(statement->right, collector);
            return;
        case NODE_IF:
        case NODE_WHILE:
            collect(node->next, collector);
            collect(node->left, collector);
            node = node->right;
            break;
        case NODE_READ:
        case NODE_WRITE:
        case NODE_ASSIGN:
        case NODE_ADD:
        case NODE_SUB:
        case NODE_MUL:
        case NODE_DIV:
        case NODE_BLOCK:
        case NODE_LESS:
        case NODE_GREATER:
            collect(node->left, collector);
            node = node->right;
            break;
        default:
            return;
        }
    }
}

std::string foldCase(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace

NameValue* collectNames(const Node* node, NameValue* list) {
    Collector collector{list, {}};
    for (const NameValue* entry = list; entry != nullptr; entry = entry->next)
        collector.seen.insert(entry->name);
    collect(node, collector);
    return collector.list;
}

bool isReservedName(std::string_view name) {
    const std::string folded = foldCase(name);
    if (std::binary_search(std::begin(reservedWords), std::end(reservedWords), folded))
        return true;
    if (std::find(std::begin(programWords), std::end(programWords), folded) != std::end(programWords))
        return true;
    // Labels of the generated code are "l" and a number.
    return folded.size() > 1 && folded[0] == 'l' &&
           std::all_of(folded.begin() + 1, folded.end(), [](char c) { return isDigit(c); });
}

// The assembler compares names without regard to case and reserves many words,
// so a variable keeps its name only when that name is not reserved and no
// variable declared before it has the same name in lower case. Otherwise it is
// written with "_" and the count of such variables so far; source names never
// contain "_", so the new name cannot meet another variable.
void generateDeclarations(const Node* tree, Output* out, Spellings* spellings) {
    NameValue* names = collectNames(tree, nullptr);
    std::unordered_map<std::string, unsigned> foldCounts;
    for (const NameValue* entry = names; entry != nullptr; entry = entry->next) {
        const std::string_view name(entry->name);
        if (name.empty() || !isLetter(name[0])) {
            writeLine(out, name, " dw 0");  // numbers and operator characters are written as they are
            continue;
        }
        const unsigned count = ++foldCounts[foldCase(name)];
        if (count == 1 && !isReservedName(name)) {
            writeLine(out, name, " dw 0");
            continue;
        }
        std::string spelling(name);
        spelling += '_';
        spelling += std::to_string(count);
        writeLine(out, std::string_view(spelling), " dw 0");
        spellings->renamed.emplace(name, std::move(spelling));
    }
    freeNameValues(names);
}

std::string_view spellingOf(const Spellings* spellings, std::string_view name) {
    if (spellings == nullptr || spellings->renamed.empty())
        return name;
    const auto found = spellings->renamed.find(std::string(name));
    return found == spellings->renamed.end() ? name : std::string_view(found->second);
}
