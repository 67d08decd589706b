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
    // A column added later is null in every row so far and in the next.
    st.AddColumn(TFieldType::ftInteger, false);
    const std::uint32_t next = st.AddRow(1);
    EXPECT_TRUE(st.IsNull(999, 2));
    EXPECT_TRUE(st.IsNull(next, 2));
    st.SetInt(next, 2, 3);
    EXPECT_FALSE(st.IsNull(next, 2));
    EXPECT_TRUE(st.IsNull(999, 2));
    st.ClearRows();
    EXPECT_EQ(st.RowCount(), 0u);
    const std::uint32_t slot = st.AddRow(7);
    st.SetInt(slot, 0, 42);
    EXPECT_EQ(st.Identity(slot), 7);
    EXPECT_EQ(st.Int(slot, 0), 42);
    EXPECT_TRUE(st.IsNull(slot, 1));
}

// An integer column that holds each row's identity (a rowid's alias) keeps
// its values through every way it can part from the identities: a value of
// its own, a new identity, a new type, rows read again.
TEST(RecordStore, AColumnOfTheRowsIdentitiesPartsFromThemWithEveryValueKept) {
    struct TCase {
        const char* name;
        void (*part)(TRecordStore&);
        std::int64_t row2;  // column 0's value in row 2 afterwards
        std::int64_t identity2;
    };
    const TCase cases[] = {
        {"own value", [](TRecordStore& st) { st.SetInt(2, 0, 99); }, 99, 12},
        {"new identity", [](TRecordStore& st) { st.SetIdentity(2, 77); }, 12, 77},
        {"identity of a null row", [](TRecordStore& st) { st.SetIdentity(1, 55); }, 12, 12},
        {"Boolean written", [](TRecordStore& st) { st.SetBool(2, 0, true); }, 1, 12},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TRecordStore st;
        st.Reset({TFieldType::ftInteger, TFieldType::ftInteger}, false);
        for (std::uint32_t r = 0; r < 4; ++r) {
            const std::uint32_t slot = st.AddRow(10 + r);
            if (r != 1) st.SetInt(slot, 0, 10 + r);
            st.SetInt(slot, 1, 10 + r);
        }
        c.part(st);
        EXPECT_TRUE(st.IsNull(1, 0));
        EXPECT_EQ(st.Int(0, 0), 10);
        EXPECT_EQ(st.Int(2, 0), c.row2);
        EXPECT_EQ(st.Int(3, 0), 13);
        EXPECT_EQ(st.Identity(2), c.identity2);
        EXPECT_EQ(st.Int(2, 1), 12);
        // A row added after the parting gets a value of its own.
        const std::uint32_t slot = st.AddRow(20);
        st.SetInt(slot, 0, 20);
        EXPECT_EQ(st.Int(slot, 0), 20);
        EXPECT_EQ(st.Int(3, 0), 13);
    }
    // Widened to Float and to String by a dynamic column, and read again.
    TRecordStore st;
    st.Reset({TFieldType::ftInteger}, true);
    for (std::uint32_t r = 0; r < 3; ++r) st.SetInt(st.AddRow(5 + r), 0, 5 + r);
    st.SetFloat(1, 0, 2.5);
    EXPECT_EQ(st.Value(0, 0), TVariant(5.0));
    EXPECT_EQ(st.Value(2, 0), TVariant(7.0));
    st.SetText(2, 0, "x");
    EXPECT_EQ(st.Value(0, 0), TVariant(std::string("5")));
    st.Reset({TFieldType::ftInteger}, false);
    st.SetInt(st.AddRow(1), 0, 1);
    st.ClearRows();
    const std::uint32_t again = st.AddRow(3);
    st.SetInt(again, 0, 4);
    EXPECT_EQ(st.Int(again, 0), 4);
    EXPECT_EQ(st.Identity(again), 3);
}
