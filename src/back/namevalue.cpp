#include "back/namevalue.h"

#include <cstdlib>
#include <cstring>

#include "driver/messages.h"

static char* copyString(const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

NameValue* createNameValue(const char* name, const char* value) {
    if (name == nullptr || value == nullptr)
        fatalError("null pointer parameter to createNameValue()");
    NameValue* entry = static_cast<NameValue*>(std::malloc(sizeof(NameValue)));
    if (entry == nullptr)
        fatalError("cannot allocate %d bytes for name-value", static_cast<int>(sizeof(NameValue)));
    entry->name = copyString(name);
    if (entry->name == nullptr)
        fatalError("cannot allocate memory for name in name value");
    entry->value = copyString(value);
    if (entry->value == nullptr)
        fatalError("cannot allocate memory for value in name value");
    entry->next = nullptr;
    return entry;
}

NameValue* prependNameValue(NameValue* list, const char* name, const char* value) {
    NameValue* entry = createNameValue(name, value);
    entry->next = list;
    return entry;
}

NameValue* addNameValue(NameValue* list, const char* name, const char* value) {
    if (findName(list, name) != nullptr)
        return list;
    return prependNameValue(list, name, value);
}

NameValue* findName(NameValue* list, const char* name) {
    for (NameValue* entry = list; entry != nullptr; entry = entry->next)
        if (std::strcmp(entry->name, name) == 0)
            return entry;
    return nullptr;
}

NameValue* findValue(NameValue* list, const char* value) {
    for (NameValue* entry = list; entry != nullptr; entry = entry->next)
        if (std::strcmp(entry->value, value) == 0)
            return entry;
    return nullptr;
}

void freeNameValues(NameValue* list) {
    while (list != nullptr) {
        NameValue* following = list->next;
        std::free(list->name);
        std::free(list->value);
        std::free(list);
        list = following;
    }
}
