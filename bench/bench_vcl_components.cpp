// FindComponent among many owned components (hashed, letter case ignored).
#include "Classes.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace vcl;

namespace {

// Times look-ups that succeed: the components and the upper-case names to ask for are built before
// the timed loop, so their cost stays out of the result.
void BM_FindComponent(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TOwned<TComponent> owner(new TComponent(nullptr));
    std::vector<std::string> asked;
    for (int i = 0; i < n; ++i) {
        auto* c = new TComponent(owner.get());
        c->SetName("Component" + std::to_string(i));
        asked.push_back(UpperCase(c->Name()));  // found without regard to case
    }
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(owner->FindComponent(asked[k]));
        // Wraps round after the last name: with 100 components, k goes from 99 back to 0. The list
        // must not be empty, since asked[k] is read first.
        if (++k == asked.size()) k = 0;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindComponent)->Arg(100)->Arg(10'000);

void BM_FindComponentMiss(benchmark::State& state) {
    TOwned<TComponent> owner(new TComponent(nullptr));
    // Same count and names as the 10,000 case above, so hit and miss times compare directly.
    for (int i = 0; i < 10'000; ++i) (new TComponent(owner.get()))->SetName("Component" + std::to_string(i));
    const std::string missing = "NoSuchComponent";
    for (auto _ : state) benchmark::DoNotOptimize(owner->FindComponent(missing));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FindComponentMiss);

}  // namespace

BENCHMARK_MAIN();
