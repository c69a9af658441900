#include "common/pool.h"

#include <cstdlib>

#include <sys/mman.h>

#ifdef __SANITIZE_ADDRESS__
// Under AddressSanitizer every record is a heap block of its own, so a use
// after release is caught at the record. Live records stay linked from their
// pool: a fatal error ends the run without releasing anything, and the leak
// checker must not take that for a leak. Records a normal run fails to release
// are counted instead (see the live counts).
struct PoolBlock {
    PoolBlock* previous;
    PoolBlock* next;
};

void* poolAllocate(Pool* pool) {
    PoolBlock* header = static_cast<PoolBlock*>(std::malloc(sizeof(PoolBlock) + pool->recordSize));
    if (header == nullptr)
        return nullptr;
    header->previous = nullptr;
    header->next = pool->blocks;
    if (pool->blocks != nullptr)
        pool->blocks->previous = header;
    pool->blocks = header;
    ++pool->live;
    return header + 1;
}

void poolRelease(Pool* pool, void* record) {
    PoolBlock* header = static_cast<PoolBlock*>(record) - 1;
    if (header->previous != nullptr)
        header->previous->next = header->next;
    else
        pool->blocks = header->next;
    if (header->next != nullptr)
        header->next->previous = header->previous;
    std::free(header);
    --pool->live;
}
#else
struct PoolBlock {
    PoolBlock* next;
};

namespace {

// A first block holds a few hundred records, all that a class exercise needs,
// and comes from the ordinary heap. In a pool that asks for large pages,
// blocks of the largest size start on a large page boundary and are advised
// as large pages: a long program touches them all, and a 2 MiB page costs one
// fault where 4 KiB pages cost 512.
constexpr std::size_t FIRST_BLOCK_BYTES = std::size_t{16} << 10;
constexpr std::size_t LARGEST_BLOCK_BYTES = std::size_t{4} << 20;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

}  // namespace

bool poolAddBlock(Pool* pool) {
    const std::size_t bytes = pool->nextBlockBytes != 0 ? pool->nextBlockBytes : FIRST_BLOCK_BYTES;
    const bool large = pool->largePages && bytes >= LARGEST_BLOCK_BYTES;
    PoolBlock* block = static_cast<PoolBlock*>(large ? std::aligned_alloc(HUGE_PAGE, bytes) : std::malloc(bytes));
    if (block == nullptr)
        return false;
    if (large)
        adviseLargePages(block, bytes);
    pool->nextBlockBytes = bytes >= LARGEST_BLOCK_BYTES ? bytes : 2 * bytes;
    block->next = pool->blocks;
    pool->blocks = block;
    // Records start after the block's link, aligned for any field.
    constexpr std::size_t header =
        (sizeof(PoolBlock) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
    pool->unused = reinterpret_cast<char*>(block) + header;
    pool->unusedEnd = reinterpret_cast<char*>(block) + bytes;
    return true;
}

#endif

void adviseLargePages(void* memory, std::size_t bytes) {
    constexpr std::uintptr_t LARGE_PAGE = std::uintptr_t{2} << 20;
    const std::uintptr_t start =
        (reinterpret_cast<std::uintptr_t>(memory) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(memory) + bytes) & ~(LARGE_PAGE - 1);
    if (end > start)
        madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}
