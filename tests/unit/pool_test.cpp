// The record pools: records stay apart and intact as the pool grows block by
// block, released records are handed out again, and arenas give theirs back at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstdint>
#include <utility>
#include <vector>

#include "common/pool.h"

namespace {

// Fills a record with a pattern of its own index, so that records that
// overlap, or run past the end of their block, spoil each other's patterns.
void fill(void* record, std::size_t size, std::uint32_t index) {
    unsigned char* bytes = static_cast<unsigned char*>(record);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<unsigned char>(index * 131 + i);
}

bool intact(const void* record, std::size_t size, std::uint32_t index) {
    const unsigned char* bytes = static_cast<const unsigned char*>(record);
    for (std::size_t i = 0; i < size; ++i)
        if (bytes[i] != static_cast<unsigned char>(index * 131 + i))
            return false;
    return true;
}

TEST(Pool, RecordsStayApartAsTheBlocksGrow) {
    // Record sizes of the tokens and nodes and odd ones; enough records to fill
    // the small first blocks and several of the largest.
    for (std::size_t size : {std::size_t{8}, std::size_t{24}, std::size_t{40}, std::size_t{72}}) {
        SCOPED_TRACE(size);
        Pool pool{size};
        const std::uint32_t count = static_cast<std::uint32_t>((std::size_t{24} << 20) / size);
        std::vector<void*> records;
        records.reserve(count);
        for (std::uint32_t index = 0; index < count; ++index) {
            void* record = poolAllocate(&pool);
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(record) % alignof(void*), 0u);
            fill(record, size, index);
            records.push_back(record);
        }
        EXPECT_EQ(pool.live, count);
        std::uint32_t spoiled = 0;
        for (std::uint32_t index = 0; index < count; ++index)
            spoiled += intact(records[index], size, index) ? 0 : 1;
        EXPECT_EQ(spoiled, 0u);
        std::vector<void*> sorted = records;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
        for (void* record : records)
            poolRelease(&pool, record);
        EXPECT_EQ(pool.live, 0);
    }
}

TEST(Pool, ReleasedRecordsAreHandedOutAgain) {
    Pool pool{sizeof(void*) * 4};
    std::vector<void*> first;
    for (int i = 0; i < 1000; ++i)
        first.push_back(poolAllocate(&pool));
    for (int i = 0; i < 1000; i += 2)
        poolRelease(&pool, first[i]);
    EXPECT_EQ(pool.live, 500);
    std::vector<void*> again;
    for (int i = 0; i < 500; ++i)
        again.push_back(poolAllocate(&pool));
    EXPECT_EQ(pool.live, 1000);
#ifndef __SANITIZE_ADDRESS__
    // Without the sanitizer's block for each record, exactly the released ones come back.
    std::vector<void*> released;
    for (int i = 0; i < 1000; i += 2)
        released.push_back(first[i]);
    std::sort(released.begin(), released.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, released);
#endif
    for (int i = 1; i < 1000; i += 2)
        poolRelease(&pool, first[i]);
    for (void* record : again)
        poolRelease(&pool, record);
    EXPECT_EQ(pool.live, 0);
}

// Two pools drawing on one arena, as the nodes and tokens of a batch do:
// their records stay apart across the arena's blocks, none is counted as
// live, a released one is reused only within the arena, an owned heap block
// goes with the reset, and the pool's own records are untouched throughout.
TEST(Pool, ArenaRecordsStayApartAndGoBackAtOnce) {
    Pool nodes{40};
    Pool tokens{48};
    void* own = poolAllocate(&nodes);
    fill(own, 40, 7);
    Arena arena;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        poolUseArena(&nodes, &arena);
        poolUseArena(&tokens, &arena);
        // About 3 MiB: several of the arena's blocks.
        std::vector<std::pair<void*, std::size_t>> records;
        for (std::uint32_t index = 0; index < 70000; ++index) {
            Pool* pool = index % 3 == 0 ? &tokens : &nodes;
            void* record = poolAllocate(pool);
            ASSERT_NE(record, nullptr);
            fill(record, pool->recordSize, index);
            records.emplace_back(record, pool->recordSize);
        }
        EXPECT_EQ(nodes.live, 1);
        EXPECT_EQ(tokens.live, 0);
        std::uint32_t spoiled = 0;
        for (std::uint32_t index = 0; index < records.size(); ++index)
            spoiled += intact(records[index].first, records[index].second, index) ? 0 : 1;
        EXPECT_EQ(spoiled, 0u);
        poolRelease(&nodes, records[1].first);
#ifndef __SANITIZE_ADDRESS__
        EXPECT_EQ(poolAllocate(&nodes), records[1].first);
#endif
        poolRelease(&nodes, records[1].first);
        arenaOwn(&arena, std::malloc(100));  // a leak check would see it if the reset kept it
        resetArena(&arena);
        poolUseArena(&nodes, nullptr);
        poolUseArena(&tokens, nullptr);
        // A record released in the arena is not handed out once the pool is on its own again.
        void* after = poolAllocate(&nodes);
        EXPECT_NE(after, records[1].first);
        EXPECT_EQ(nodes.live, 2);
        poolRelease(&nodes, after);
    }
    EXPECT_TRUE(intact(own, 40, 7));
    poolRelease(&nodes, own);
    EXPECT_EQ(nodes.live, 0);
    freeArena(&arena);
}

}  // namespace
