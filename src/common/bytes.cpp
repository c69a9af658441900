/*
 * Keeps a heap buffer with its size and capacity: appending first makes room, then copies, and
 * freeing restores the empty state, from which it can grow again.
 */
#include "common/bytes.h"

#include <cstdlib>
#include <cstring>

#include "common/messages.h"

void reserveBytes(Bytes* bytes, std::size_t more, const char* what) {
    if (bytes->capacity - bytes->size >= more)
        return;
    std::size_t wanted = bytes->capacity < 256 ? 256 : bytes->capacity;
    // With size 250, capacity 256 and more 300, wanted goes 256, 512, 1024, since 512 leaves room
    // for only 262.
    while (wanted - bytes->size < more)
        wanted *= 2;
    auto* grown = static_cast<std::uint8_t*>(std::realloc(bytes->data, wanted));
    if (grown == nullptr)
        fatalError("cannot allocate %zu bytes for %s", wanted, what);
    bytes->data = grown;
    bytes->capacity = wanted;
}

void appendBytes(Bytes* bytes, const void* data, std::size_t size, const char* what) {
    reserveBytes(bytes, size, what);
    // With nothing to add, data may be null, which memcpy does not allow even for 0 bytes.
    if (size > 0)
        std::memcpy(bytes->data + bytes->size, data, size);
    bytes->size += size;
}

void freeBytes(Bytes* bytes) {
    std::free(bytes->data);
    *bytes = Bytes{};
}

void* allocateZeroed(std::size_t size, const char* what) {
    void* block = std::calloc(1, size);
    if (block == nullptr)
        fatalError("cannot allocate %zu bytes for %s", size, what);
    return block;
}
