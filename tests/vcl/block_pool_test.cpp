// The block pool behind tree nodes and navigator marks: cells stay apart and
// aligned across the change from small to large blocks, given-back cells are
// handed out again, and everything goes back with the last cell.
#include "detail/BlockPool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

using vcl::TBlockPool;

namespace {

struct alignas(16) TThing {
    unsigned char Bytes[72];
};
using TPool = TBlockPool<sizeof(TThing), alignof(TThing)>;

TEST(BlockPool, CellsAreDistinctAlignedAndWritableAcrossLargeBlocks) {
    TPool pool;
    // 100,000 cells of 80 bytes: several small blocks, then 2 MB ones.
    std::vector<unsigned char*> cells;
    for (int i = 0; i < 100000; ++i) {
        auto* p = static_cast<unsigned char*>(pool.Take());
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(TThing), 0u) << i;
        std::memset(p, i & 0xFF, sizeof(TThing));
        cells.push_back(p);
    }
    EXPECT_EQ(pool.Live(), cells.size());
    // No cell overlaps another: each still holds what was written into it.
    for (std::size_t i = 0; i < cells.size(); ++i)
        for (std::size_t b = 0; b < sizeof(TThing); ++b) ASSERT_EQ(cells[i][b], i & 0xFF) << i;
    const std::set<unsigned char*> distinct(cells.begin(), cells.end());
    EXPECT_EQ(distinct.size(), cells.size());
    for (unsigned char* p : cells) pool.Give(p);
    EXPECT_EQ(pool.Live(), 0u);
}

TEST(BlockPool, GivenBackCellsServeTheNextTakesAndTheLastGivesAllBack) {
    TPool pool;
    void* a = pool.Take();
    void* b = pool.Take();
    void* c = pool.Take();
    pool.Give(b);
    pool.Give(a);
    // The most recently given back first.
    EXPECT_EQ(pool.Take(), a);
    EXPECT_EQ(pool.Take(), b);
    pool.Give(a);
    pool.Give(b);
    pool.Give(c);
    EXPECT_EQ(pool.Live(), 0u);
    // A pool emptied starts afresh and works as before.
    std::vector<void*> again;
    for (int i = 0; i < 5000; ++i) again.push_back(pool.Take());
    EXPECT_EQ(pool.Live(), 5000u);
    for (void* p : again) pool.Give(p);
}

TEST(BlockPool, AHeadedPoolsCellsFindItsHeaderAndStayWithinTheirChunk) {
    // Two pools at once, so that a header found is this pool's, not the last
    // one set; enough cells for several 2 MB blocks.
    using THeaded = TBlockPool<sizeof(TThing), alignof(TThing), true>;
    THeaded one, two;
    int a = 0, b = 0;
    one.SetHeader(&a);
    two.SetHeader(&b);
    std::vector<unsigned char*> cells;
    for (int i = 0; i < 60000; ++i) {
        auto* p = static_cast<unsigned char*>(one.Take());
        auto* q = static_cast<unsigned char*>(two.Take());
        ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(TThing), 0u) << i;
        // A cell never straddles a 32 KB boundary, nor covers a header.
        const auto at = reinterpret_cast<std::uintptr_t>(p);
        ASSERT_EQ(at / 32768, (at + sizeof(TThing) - 1) / 32768) << i;
        ASSERT_GE(at % 32768, sizeof(void*)) << i;
        std::memset(p, 0xAB, sizeof(TThing));
        std::memset(q, 0xCD, sizeof(TThing));
        cells.push_back(p);
        cells.push_back(q);
    }
    for (std::size_t i = 0; i < cells.size(); ++i)
        ASSERT_EQ(THeaded::HeaderOf(cells[i]), i % 2 == 0 ? static_cast<void*>(&a) : static_cast<void*>(&b)) << i;
    for (std::size_t i = 0; i < cells.size(); ++i) (i % 2 == 0 ? one : two).Give(cells[i]);
    EXPECT_EQ(one.Live() + two.Live(), 0u);
}

#if defined(__SANITIZE_ADDRESS__)
TEST(BlockPoolDeathTest, ACellUsedAfterItWasGivenBackIsReported) {
    TPool pool;
    void* keep = pool.Take();
    auto* gone = static_cast<volatile unsigned char*>(pool.Take());
    pool.Give(const_cast<unsigned char*>(gone));
    EXPECT_DEATH(gone[8] = 1, "use-after-poison");
    pool.Give(keep);
}
#endif

}  // namespace
