/*
 * Checks a singly linked list of name and value strings, and the test for names a program's
 * variables may not use unchanged. Adding and prepending return the list's head, which the caller
 * must keep for later searches and for freeing the whole list at once. Searches return an entry or
 * null.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "back/declarations.h"
#include "back/namevalue.h"

namespace {

// Collects names from the head onwards, so the result shows the list's order as well as its
// contents.
std::vector<std::string> namesOf(const NameValue* list) {
    std::vector<std::string> names;
    for (; list != nullptr; list = list->next)
        names.emplace_back(list->name);
    return names;
}

TEST(NameValue, AddKeepsFirstEntryOfEachName) {
    NameValue* list = nullptr;
    list = addNameValue(list, "a", "1");
    list = addNameValue(list, "b", "2");
    // The repeated name adds no entry and leaves the old value: the list stays at three names,
    // newest first, and "a" still gives "1".
    list = addNameValue(list, "a", "3");
    list = addNameValue(list, "c", "4");
    EXPECT_EQ(namesOf(list), (std::vector<std::string>{"c", "b", "a"}));
    ASSERT_NE(findName(list, "a"), nullptr);
    EXPECT_STREQ(findName(list, "a")->value, "1");
    EXPECT_EQ(findName(list, "A"), nullptr);
    EXPECT_EQ(findName(list, "ab"), nullptr);
    freeNameValues(list);
}

TEST(NameValue, FindOnEmptyAndEmptyStrings) {
    EXPECT_EQ(findName(nullptr, "a"), nullptr);
    EXPECT_EQ(findValue(nullptr, ""), nullptr);
    NameValue* list = prependNameValue(nullptr, "x", "");
    list = prependNameValue(list, "y", "v");
    // Each prepend becomes the new head. The first and third entries share a value, so findValue
    // must return the third, which it meets first.
    list = prependNameValue(list, "", "");
    EXPECT_STREQ(findValue(list, "")->name, "");
    EXPECT_STREQ(findValue(list, "v")->name, "y");
    EXPECT_STREQ(findName(list, "")->name, "");
    freeNameValues(list);
    freeNameValues(nullptr);
}

TEST(NameValue, EntriesOwnTheirCopies) {
    std::string name = "abc";
    std::string value = "def";
    NameValue* entry = createNameValue(name.c_str(), value.c_str());
    // Changing the caller's strings after creation would show through if the entry had kept their
    // pointers.
    name[0] = 'X';
    value[0] = 'Y';
    EXPECT_STREQ(entry->name, "abc");
    EXPECT_STREQ(entry->value, "def");
    EXPECT_EQ(entry->next, nullptr);
    freeNameValues(entry);
}

TEST(NameValueDeathTest, NullStringsAreFatal) {
    EXPECT_EXIT(createNameValue(nullptr, ""), testing::ExitedWithCode(1),
                "^null pointer parameter to createNameValue\\(\\)\n$");
    EXPECT_EXIT(createNameValue("", nullptr), testing::ExitedWithCode(1),
                "^null pointer parameter to createNameValue\\(\\)\n$");
}

TEST(ReservedNames, FoldedWordsLibraryNamesAndLabels) {
    // Matching ignores case but takes whole words, so MAIN is reserved and mainx is not. An l
    // followed by digits alone has the form of a generated label: l41 is reserved, while l and l4a
    // are free.
    const struct {
        const char* name;
        bool reserved;
    } cases[] = {
        {"dx", true},     {"DX", true},       {"size", true},   {"Size", true},    {"main", true},
        {"MAIN", true},   {"printnum", true}, {"getdec", true}, {"newline", true}, {"l41", true},
        {"L41", true},    {"l0", true},       {"l", false},     {"l4a", false},    {"n", false},
        {"count", false}, {"x1", false},      {"mainx", false}, {"word", true},    {"c", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isReservedName(c.name), c.reserved);
    }
}

}  // namespace
