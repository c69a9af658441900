// A singly linked list of name/value string pairs, newest entry first: the
// symbol table of the variable declarations.
#pragma once

#include <cstdint>

struct NameValue {
    char* name;  // private copies, owned by the entry
    char* value;
    NameValue* next;
    char shortText[16];  // both copies, when they fit
};

NameValue* createNameValue(const char* name, const char* value);
// A new entry in front of the list; returns the new head.
NameValue* prependNameValue(NameValue* list, const char* name, const char* value);
// Prepends the pair unless the name is already in the list (its value is then kept).
NameValue* addNameValue(NameValue* list, const char* name, const char* value);
NameValue* findName(NameValue* list, const char* name);
NameValue* findValue(NameValue* list, const char* value);
void freeNameValues(NameValue* list);

// Entries created and not yet freed, for the leak check of a test build.
std::int64_t liveNameValueCount();
