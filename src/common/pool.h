// Pools of fixed-size records: records are carved from blocks, and a released
// record is handed out again before the blocks grow. A compiler makes millions
// of tokens and nodes; one heap block for each would cost more time and memory
// than the rest of the work. The first block is small, so that a short program
// starts at once, and each next one twice the size of the last, up to a few
// MiB. A pool whose records live to the end of the run, and so may grow to
// many blocks, asks for large pages for its large blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>

#include "common/messages.h"

struct PoolBlock;

struct Pool {
    std::size_t recordSize;
    // Large pages for the large blocks: fewer faults for a pool that keeps
    // growing (the names of a long program), but more system time for blocks
    // that are reused (the tree of a statement), so only where asked.
    bool largePages = false;
    void* released = nullptr;  // records given back, linked through their first word
    char* unused = nullptr;    // the rest of the newest block
    char* unusedEnd = nullptr;
    PoolBlock* blocks = nullptr;
    std::size_t nextBlockBytes = 0;  // the size of the block to add next; 0 before the first
    std::int64_t live = 0;  // records handed out and not yet released
};

#ifdef __SANITIZE_ADDRESS__
// A record of the pool's size, or none if no memory is left.
void* poolAllocate(Pool* pool);

// Gives the record back for reuse. The blocks themselves live as long as the process.
void poolRelease(Pool* pool, void* record);
#else
// Adds a block to carve records from; false when no memory is left.
bool poolAddBlock(Pool* pool);

// A record of the pool's size, or none if no memory is left. Inline: a
// compiler takes and gives back several records per token it reads.
inline void* poolAllocate(Pool* pool) {
    void* record = pool->released;
    if (record != nullptr) {
        pool->released = *static_cast<void**>(record);
    } else {
        if (static_cast<std::size_t>(pool->unusedEnd - pool->unused) < pool->recordSize && !poolAddBlock(pool))
            return nullptr;
        record = pool->unused;
        pool->unused += pool->recordSize;
    }
    ++pool->live;
    return record;
}

// Gives the record back for reuse. The blocks themselves live as long as the process.
inline void poolRelease(Pool* pool, void* record) {
    *static_cast<void**>(record) = pool->released;
    pool->released = record;
    --pool->live;
}
#endif

// Asks the kernel to back the memory with large pages where it can: far fewer
// faults and TLB misses for big, freshly used regions. Only a hint.
void adviseLargePages(void* memory, std::size_t bytes);

// A single record of type T on the heap, made from the arguments, for a
// create operation; out of memory is the fatal "cannot allocate N bytes for
// WHAT". Its free operation calls freeRecord.
template <typename T, typename... Arguments>
T* createRecord(const char* what, Arguments&&... arguments) {
    void* memory = std::malloc(sizeof(T));
    if (memory == nullptr)
        fatalError("cannot allocate %d bytes for %s", static_cast<int>(sizeof(T)), what);
    return new (memory) T{std::forward<Arguments>(arguments)...};
}

template <typename T>
void freeRecord(T* record) {
    record->~T();
    std::free(record);
}
