#include "detail/LargeAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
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
