// The record store's columns: integers, identities and text offsets kept
// narrow until a value needs 64 bits, then widened with every value kept.
#include "detail/RecordStore.h"

#include <gtest/gtest.h>

#include <string>

using namespace vcl;

TEST(RecordStore, ValuesBeyond32BitsWidenAColumnAndKeepTheOthers) {
    TRecordStore st;
    st.Reset({TFieldType::ftInteger, TFieldType::ftString}, false);
    const std::int64_t wide[] = {std::int64_t(1) << 31, -(std::int64_t(1) << 31) - 1, INT64_MIN, INT64_MAX};
    std::vector<std::int64_t> ints;
    for (std::uint32_t r = 0; r < 1000; ++r) {
        // Identities and values both cross 32 bits part way, at different rows.
        const std::int64_t identity = r < 600 ? std::int64_t(r) - 300 : (std::int64_t(r) << 40);
        const std::uint32_t slot = st.AddRow(identity);
        ASSERT_EQ(slot, r);
        std::int64_t v = r % 7 == 3 ? 0 : std::int64_t(r) * (r % 2 ? -1 : 1);
        if (r >= 400 && r % 97 == 0) v = wide[(r / 97) % 4];
        ints.push_back(v);
        if (r % 7 != 3) st.SetInt(slot, 0, v);
        if (r % 5 != 1) st.SetText(slot, 1, std::string(r % 20, 'a' + static_cast<char>(r % 26)));
    }
    for (std::uint32_t r = 0; r < 1000; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(st.Identity(r), r < 600 ? std::int64_t(r) - 300 : (std::int64_t(r) << 40));
        EXPECT_EQ(st.IsNull(r, 0), r % 7 == 3);
        if (r % 7 != 3) {
            EXPECT_EQ(st.Int(r, 0), ints[r]);
        }
        EXPECT_EQ(st.IsNull(r, 1), r % 5 == 1);
        if (r % 5 != 1) {
            EXPECT_EQ(st.Text(r, 1), std::string(r % 20, 'a' + static_cast<char>(r % 26)));
        }
    }
    // A replaced value widens a column already filled, and rows read again
    // after a clear start from the kept room.
    st.SetIdentity(5, INT64_MIN);
    EXPECT_EQ(st.Identity(5), INT64_MIN);
    EXPECT_EQ(st.Identity(4), -296);
    st.ShrinkToFit();
    EXPECT_EQ(st.Int(401, 0), ints[401]);
    st.ClearRows();
    EXPECT_EQ(st.RowCount(), 0u);
    const std::uint32_t slot = st.AddRow(7);
    st.SetInt(slot, 0, 42);
    EXPECT_EQ(st.Identity(slot), 7);
    EXPECT_EQ(st.Int(slot, 0), 42);
    EXPECT_TRUE(st.IsNull(slot, 1));
}
