/*
 * Builds, searches and frees linked name/value entries that come from one shared pool, with both
 * strings copied. Short strings are stored inside the entry and longer ones on the heap, and
 * freeing tells the two apart by address alone. New entries go in front, so callers must keep the
 * returned head. Lookups walk from the head and return the newest match, or null.
 */
#include "back/namevalue.h"

#include <cstdlib>
#include <cstring>
#include <functional>

#include "common/messages.h"
#include "common/pool.h"

// The names live to the end of the run: their pool may take large pages.
static Pool entryPool{sizeof(NameValue), true};

// Copies text into the entry's own room if it fits after used bytes, else onto the heap.
static char* copyString(NameValue* entry, std::size_t* used, const char* text) {
    const std::size_t size = std::strlen(text) + 1;
    char* copy = nullptr;
    // The size counts the closing NUL. For "count" and "" the name takes 6 bytes and the value 1,
    // so both fit in the 16; a 15-character name fills the room, and even an empty value then goes
    // to the heap.
    if (size <= sizeof entry->shortText - *used) {
        copy = entry->shortText + *used;
        *used += size;
    } else {
        copy = static_cast<char*>(std::malloc(size));
    }
    if (copy != nullptr)
        std::memcpy(copy, text, size);
    return copy;
}

static void freeString(NameValue* entry, char* text) {
    // std::less orders unrelated pointers consistently, which a plain < does not promise for a
    // heap string against shortText.
    const std::less<const char*> before;
    if (before(text, entry->shortText) || !before(text, entry->shortText + sizeof entry->shortText))
        std::free(text);
}

NameValue* createNameValue(const char* name, const char* value) {
    if (name == nullptr || value == nullptr)
        fatalError("null pointer parameter to createNameValue()");
    NameValue* entry = static_cast<NameValue*>(poolAllocate(&entryPool));
    if (entry == nullptr)
        fatalError("cannot allocate %d bytes for name-value", static_cast<int>(sizeof(NameValue)));
    std::size_t used = 0;
    entry->name = copyString(entry, &used, name);
    if (entry->name == nullptr)
        fatalError("cannot allocate memory for name in name value");
    entry->value = copyString(entry, &used, value);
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
    // A new name costs a walk of the whole list; prependNameValue skips it and so allows
    // duplicates.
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
        // Read before the release, after which the entry must not be touched.
        NameValue* following = list->next;
        freeString(list, list->name);
        freeString(list, list->value);
        poolRelease(&entryPool, list);
        list = following;
    }
}

std::int64_t liveNameValueCount() {
    return entryPool.live;
}
