#include "FlatHashMap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

using namespace vcl;

namespace {

// The key is its own hash: a test chooses which slot every key calls home.
struct TIdentityHash {
    std::size_t operator()(std::uint32_t k) const { return k; }
};
// Few homes for many keys: long probe runs that wrap around the table's end.
struct TCrowdedHash {
    std::size_t operator()(std::uint32_t k) const { return (k % 5) * 3 + 13; }
};

using TIdentityMap = TFlatHashMap<std::uint32_t, int, TIdentityHash>;

template <class Map>
std::map<std::uint32_t, int> Contents(const Map& m) {
    std::map<std::uint32_t, int> out;
    for (auto [k, v] : m) EXPECT_TRUE(out.emplace(k, v).second) << "key " << k << " listed twice";
    return out;
}

}  // namespace

TEST(FlatHashMap, ErasedEntriesLeaveTheirRunsFindable) {
    // A table of 16 slots (no more than 8 entries). Each case fills it in
    // order, erases one key, and every other key must still be found where
    // it is: a removal that only empties the slot strands the keys behind it.
    struct TCase {
        const char* Title;
        std::vector<std::uint32_t> Keys;
        std::uint32_t Erased;
    };
    const TCase cases[] = {
        {"the head of a run of one home", {3, 19, 35}, 3},
        {"the middle of a run of one home", {3, 19, 35}, 19},
        {"a run that wraps past the last slot", {15, 31, 47, 0}, 15},
        {"a wrapped run whose later key lives at slot 0", {14, 30, 0, 46}, 30},
        {"entries at their home stay put", {5, 21, 6, 7, 37}, 5},
        {"a run of several homes", {4, 20, 5, 36, 6, 52}, 20},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Title);
        TIdentityMap m;
        for (std::uint32_t k : c.Keys) ASSERT_TRUE(m.insert(k, int(k) + 1000).second);
        ASSERT_EQ(m.capacity(), 16u);
        EXPECT_EQ(m.erase(c.Erased), 1u);
        EXPECT_EQ(m.erase(c.Erased), 0u);
        EXPECT_FALSE(m.contains(c.Erased));
        EXPECT_EQ(m.size(), c.Keys.size() - 1);
        for (std::uint32_t k : c.Keys) {
            if (k == c.Erased) continue;
            auto it = m.find(k);
            ASSERT_NE(it, m.end()) << "key " << k << " lost";
            EXPECT_EQ(it->second, int(k) + 1000);
        }
        // The freed slot serves again.
        EXPECT_TRUE(m.insert(c.Erased, 7).second);
        EXPECT_EQ(m.find(c.Erased)->second, 7);
    }
}

TEST(FlatHashMap, RandomOperationsAgreeWithAReferenceMap) {
    // Inserts, erases and look-ups interleaved, over a key range small
    // enough to collide and with a hash that crowds the keys on few homes,
    // checked against std::map after every step.
    std::mt19937 rng(19);
    for (int round = 0; round < 4; ++round) {
        TFlatHashMap<std::uint32_t, int, TCrowdedHash> m;
        std::map<std::uint32_t, int> model;
        const std::uint32_t range = round % 2 ? 40 : 400;
        for (int step = 0; step < 4000; ++step) {
            const std::uint32_t k = rng() % range;
            switch (rng() % 4) {
                case 0:
                case 1: {
                    const bool added = m.insert(k, step).second;
                    EXPECT_EQ(added, model.emplace(k, step).second) << "step " << step;
                    break;
                }
                case 2: EXPECT_EQ(m.erase(k), model.erase(k)) << "step " << step; break;
                default: m.insert_or_assign(k, -step); model[k] = -step;
            }
            ASSERT_EQ(m.size(), model.size()) << "step " << step;
            if (step % 50 == 0) {
                for (std::uint32_t q = 0; q < range; ++q) {
                    auto it = m.find(q);
                    auto mt = model.find(q);
                    ASSERT_EQ(it == m.end(), mt == model.end()) << "key " << q << " at step " << step;
                    if (mt != model.end()) {
                        ASSERT_EQ(it->second, mt->second);
                    }
                }
                ASSERT_EQ(Contents(m), model) << "step " << step;
            }
        }
        // Emptied in random order: every erase finds its key.
        std::vector<std::uint32_t> keys;
        for (auto& [k, v] : model) keys.push_back(k);
        std::shuffle(keys.begin(), keys.end(), rng);
        for (std::uint32_t k : keys) ASSERT_EQ(m.erase(k), 1u) << "key " << k;
        EXPECT_TRUE(m.empty());
        EXPECT_EQ(m.begin(), m.end());
    }
}

TEST(FlatHashMap, GrowsReservesAndGivesMemoryBack) {
    TFlatHashMap<std::uint32_t, int> m;
    EXPECT_EQ(m.capacity(), 0u);
    EXPECT_EQ(m.find(1u), m.end());
    m.reserve(1000);
    const std::size_t reserved = m.capacity();
    EXPECT_GE(reserved * 50, 1000u * 100);
    for (std::uint32_t k = 0; k < 1000; ++k) m.insert(k * 7919, int(k));
    EXPECT_EQ(m.capacity(), reserved) << "reserved room grew";
    for (std::uint32_t k = 0; k < 5000; ++k) m.insert(1000000000u + k, 0);
    EXPECT_EQ(m.size(), 6000u);
    EXPECT_GE(m.capacity() * 50, 6000u * 100);
    // Mostly erased: a smaller table, holding what is left.
    for (std::uint32_t k = 0; k < 5000; ++k) m.erase(1000000000u + k);
    for (std::uint32_t k = 0; k < 990; ++k) m.erase(k * 7919);
    EXPECT_LT(m.capacity(), reserved);
    ASSERT_EQ(m.size(), 10u);
    for (std::uint32_t k = 990; k < 1000; ++k) EXPECT_EQ(m.find(k * 7919)->second, int(k));
    for (std::uint32_t k = 990; k < 1000; ++k) m.erase(k * 7919);
    EXPECT_EQ(m.capacity(), 0u);
    m[5] = 3;
    m.clear();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.capacity(), 0u);

    // A sparse table stays within its load when it shrinks.
    TFlatHashMap<std::uint32_t, int, std::hash<std::uint32_t>, std::equal_to<>,
                 std::allocator<std::pair<std::uint32_t, int>>, 10>
        sparse;
    for (std::uint32_t k = 0; k < 4000; ++k) sparse.insert(k, int(k));
    for (std::uint32_t k = 0; k < 3900; ++k) sparse.erase(k);
    EXPECT_LE(sparse.size() * 100, sparse.capacity() * 10);
    for (std::uint32_t k = 3900; k < 4000; ++k) EXPECT_EQ(sparse.find(k)->second, int(k));
}

TEST(FlatHashMap, KeepsFirstValueOwnsValuesAndFindsByView) {
    struct TTextHash {
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };
    TFlatHashMap<std::string, std::unique_ptr<int>, TTextHash> m;
    EXPECT_TRUE(m.insert("one", std::make_unique<int>(1)).second);
    auto [it, added] = m.insert("one", std::make_unique<int>(2));
    EXPECT_FALSE(added);
    EXPECT_EQ(*it->second, 1);
    m.insert_or_assign("one", std::make_unique<int>(3));
    EXPECT_EQ(*m.find(std::string_view("one"))->second, 3);
    m["two"] = std::make_unique<int>(2);
    for (int i = 0; i < 100; ++i) m.insert("k" + std::to_string(i), std::make_unique<int>(i));
    EXPECT_EQ(*m.find(std::string_view("k42"))->second, 42);
    EXPECT_EQ(*m.find(std::string_view("two"))->second, 2);
    m.erase(m.find(std::string_view("one")));
    EXPECT_FALSE(m.contains(std::string_view("one")));
    EXPECT_EQ(m.size(), 101u);
}
