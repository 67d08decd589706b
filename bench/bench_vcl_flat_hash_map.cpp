// The framework's flat hash table against std::unordered_map: look-ups of
// present and missing keys in random order, and a churn of inserts and
// erases, at a thousand and a million entries.
#include "FlatHashMap.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace {

// Spreads the keys' bits so that the flat table's low bits are good.
struct TMixHash {
    std::size_t operator()(std::uint64_t k) const {
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdULL;
        k ^= k >> 33;
        return static_cast<std::size_t>(k);
    }
};

using TFlat = vcl::TFlatHashMap<std::uint64_t, std::uint64_t, TMixHash>;
using TStd = std::unordered_map<std::uint64_t, std::uint64_t, TMixHash>;

std::vector<std::uint64_t> Keys(std::size_t n, std::uint32_t seed) {
    std::mt19937_64 rng(seed);
    std::vector<std::uint64_t> keys(n);
    for (auto& k : keys) k = rng();
    return keys;
}

template <class Map>
void BM_FindHit(benchmark::State& state) {
    const auto keys = Keys(static_cast<std::size_t>(state.range(0)), 1);
    Map m;
    m.reserve(keys.size());
    for (auto k : keys) m.insert({k, k});
    auto order = keys;
    std::shuffle(order.begin(), order.end(), std::mt19937(2));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(order[i]) != m.end());
        if (++i == order.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

template <class Map>
void BM_FindMiss(benchmark::State& state) {
    const auto keys = Keys(static_cast<std::size_t>(state.range(0)), 1);
    const auto missing = Keys(keys.size(), 3);
    Map m;
    m.reserve(keys.size());
    for (auto k : keys) m.insert({k, k});
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(m.find(missing[i]) != m.end());
        if (++i == missing.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// One insert and one erase a step, the table holding n entries throughout.
template <class Map>
void BM_InsertErase(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const auto keys = Keys(n * 2, 4);
    Map m;
    for (std::size_t k = 0; k < n; ++k) m.insert({keys[k], k});
    std::size_t in = n, out = 0;
    for (auto _ : state) {
        m.insert({keys[in], in});
        m.erase(keys[out]);
        if (++in == keys.size()) in = 0;
        if (++out == keys.size()) out = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// The flat table's insert takes key and value apart.
struct TFlatAdapter : TFlat {
    void insert(std::pair<std::uint64_t, std::uint64_t> kv) { TFlat::insert(kv.first, kv.second); }
};

BENCHMARK(BM_FindHit<TFlatAdapter>)->Name("FindHit/Flat")->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_FindHit<TStd>)->Name("FindHit/Std")->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_FindMiss<TFlatAdapter>)->Name("FindMiss/Flat")->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_FindMiss<TStd>)->Name("FindMiss/Std")->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_InsertErase<TFlatAdapter>)->Name("InsertErase/Flat")->Arg(1000)->Arg(1 << 20);
BENCHMARK(BM_InsertErase<TStd>)->Name("InsertErase/Std")->Arg(1000)->Arg(1 << 20);

}  // namespace

BENCHMARK_MAIN();
