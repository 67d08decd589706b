// A designed form of many components: opening it in design state, selecting
// each component in turn with the object inspector's rows built, and saving
// it. Each should grow linearly with the number of components.
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "ObjectInspector.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace vcl;

namespace {

// Labels, memory tables, data sources on them, tree views with nodes, in turn.
std::string DesignedFormText(int n) {
    // Keeps the data-access library, which registers the table class, linked.
    benchmark::DoNotOptimize(&TMemTable::StaticClass());
    std::string t = "object Big: TForm\n  Width = 800\n  Height = 600\n";
    for (int i = 0; i < n; ++i) {
        const std::string k = std::to_string(i);
        const std::string pos = "    Left = " + std::to_string(8 + (i % 40) * 16) +
                                "\n    Top = " + std::to_string(8 + (i / 40) % 30 * 16) + "\n";
        switch (i % 4) {
            case 0: t += "  object Label" + k + ": TLabel\n" + pos + "    Caption = 'Label " + k + "'\n  end\n"; break;
            case 1: t += "  object Mem" + k + ": TMemTable\n" + pos + "  end\n"; break;
            case 2:
                t += "  object Src" + k + ": TDataSource\n    DataSet = Mem" + std::to_string(i - 1) + "\n" + pos +
                     "  end\n";
                break;
            default:
                t += "  object Tree" + k + ": TTreeView\n" + pos +
                     "    Items = (\n      'Top'\n      #9+'Child'\n      'Second')\n  end\n";
        }
    }
    return t + "end\n";
}

TReadOptions Designing() {
    TReadOptions o;
    o.Designing = true;
    return o;
}

void BM_OpenDesignedForm(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const std::string text = DesignedFormText(n);
    for (auto _ : state) {
        TOwned<TComponent> form(ReadComponentFromText(text, nullptr, Designing()));
        benchmark::DoNotOptimize(form.get());
        // Closing is not opening: every component's removal notice reaches
        // every other one, as the component model has it.
        state.PauseTiming();
        form.reset();
        state.ResumeTiming();
    }
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_OpenDesignedForm)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond)->Complexity();

// The inspector as a window fills it: the rows with their values and
// choices, reference choices left for when a drop-down opens.
void BM_SelectEachWithInspector(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TOwned<TComponent> form(ReadComponentFromText(DesignedFormText(n), nullptr, Designing()));
    std::size_t rows = 0;
    for (auto _ : state)
        for (TComponent* c : form->Components()) rows += InspectorRows(*c, false).size();
    benchmark::DoNotOptimize(rows);
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SelectEachWithInspector)
    ->RangeMultiplier(10)
    ->Range(100, 10'000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_SaveDesignedForm(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    TOwned<TComponent> form(ReadComponentFromText(DesignedFormText(n), nullptr, Designing()));
    for (auto _ : state) benchmark::DoNotOptimize(WriteComponentToText(*form));
    state.SetComplexityN(n);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_SaveDesignedForm)->RangeMultiplier(10)->Range(100, 10'000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
