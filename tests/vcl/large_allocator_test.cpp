#include "detail/LargeAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>

using namespace vcl;

// Big arrays start on a 2 MB boundary (where huge pages can back them), small
// ones come from the usual allocator; both hold what is put in them, also
// while they grow from one kind to the other.
TEST(LargeAllocator, BigArraysAlignSmallOnesDoNotAndBothHoldTheirValues) {
    TLargeVector<std::uint64_t> v;
    for (std::uint64_t i = 0; i < 1'000'000; ++i) v.push_back(i * 3);  // 8 MB at the end
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(v.data()) % (std::uintptr_t(2) << 20), 0u);
    EXPECT_EQ(std::accumulate(v.begin(), v.end(), std::uint64_t(0)), 3 * (999'999ull * 1'000'000ull / 2));
    TLargeVector<std::uint64_t> small(100, 7);
    EXPECT_EQ(small[99], 7u);
    v.resize(10);
    v.shrink_to_fit();  // back to a small array
    EXPECT_EQ(v[9], 27u);
}

// Pages given back serve the next big array: one of the same size gets the
// same memory, a larger one is put together from several given back, and
// the release hands them all to the system. Under AddressSanitizer the arrays
// come from the heap and nothing is kept.
TEST(LargeAllocator, GivenBackPagesServeTheNextBigArrays) {
#ifdef VESKER_LARGE_FROM_HEAP
    GTEST_SKIP() << "arrays come from the heap under AddressSanitizer";
#else
    constexpr std::size_t kMiB = std::size_t(1) << 20;
    using TAlloc = TLargeAllocator<char>;
    ReleaseCachedLargePages();
    const std::size_t inUse = LargePageBytesInUse();
    char* a = TAlloc().allocate(4 * kMiB);
    char* b = TAlloc().allocate(3 * kMiB);  // rounded up to 4 MB
    EXPECT_EQ(LargePageBytesInUse(), inUse + 8 * kMiB);
    std::memset(a, 'a', 4 * kMiB);
    std::memset(b, 'b', 3 * kMiB);
    TAlloc().deallocate(a, 4 * kMiB);
    EXPECT_EQ(CachedLargePageBytes(), 4 * kMiB);
    char* again = TAlloc().allocate(4 * kMiB);
    EXPECT_EQ(again, a);
    EXPECT_EQ(CachedLargePageBytes(), 0u);
    TAlloc().deallocate(again, 4 * kMiB);
    TAlloc().deallocate(b, 3 * kMiB);

    // 8 MB from the two 4 MB regions (their pages moved, not cleared), then
    // 2 MB taken off a larger region.
    char* both = TAlloc().allocate(8 * kMiB);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(both) % (2 * kMiB), 0u);
    EXPECT_EQ(CachedLargePageBytes(), 0u);
    std::memset(both, 'c', 8 * kMiB);
    EXPECT_EQ(both[8 * kMiB - 1], 'c');
    TAlloc().deallocate(both, 8 * kMiB);
    char* part = TAlloc().allocate(2 * kMiB);
    EXPECT_EQ(CachedLargePageBytes(), 6 * kMiB);
    part[0] = 'd';
    TAlloc().deallocate(part, 2 * kMiB);

    ReleaseCachedLargePages();
    EXPECT_EQ(CachedLargePageBytes(), 0u);
    EXPECT_EQ(LargePageBytesInUse(), inUse);

    // What is kept is bounded: the rest goes straight back.
    std::vector<char*> many;
    for (int i = 0; i < 200; ++i) many.push_back(TAlloc().allocate(2 * kMiB));
    for (char* p : many) TAlloc().deallocate(p, 2 * kMiB);
    EXPECT_LE(CachedLargePageBytes(), 256 * kMiB);
    EXPECT_GT(CachedLargePageBytes(), 0u);
    ReleaseCachedLargePages();
#endif
}
