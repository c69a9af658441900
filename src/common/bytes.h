// A growing byte buffer, and zeroed blocks: the machine's output and history,
// the debug information's texts. A failed allocation is fatal, with a message
// that names what the bytes were for.
#pragma once

#include <cstddef>
#include <cstdint>

struct Bytes {
    std::uint8_t* data;
    std::size_t size;
    std::size_t capacity;
};

// Room for MORE bytes past the size, growing by doubling.
void reserveBytes(Bytes* bytes, std::size_t more, const char* what);
void appendBytes(Bytes* bytes, const void* data, std::size_t size, const char* what);
void freeBytes(Bytes* bytes);

// SIZE zeroed bytes; released with std::free.
void* allocateZeroed(std::size_t size, const char* what);
