// The record pools: records stay apart and intact as the pool grows block by
// block, and released records are handed out again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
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

}  // namespace
