// Diagnostics against building: Diagnose() on a tree navigator whose
// structure tree holds 10,000 templates over 100 datasets, beside one eager
// activation of the same navigator.
//
// The form: 100 memory tables D0..D99 of two records each, each with one
// field component F0..F99; 100 top-level templates "Dk:Fk", each with 99
// child templates naming the fields of the other datasets. The activation
// builds 100 x 2 x (1 + 99 x 2) = 39,800 nodes.
#include "Diagnose.h"

#include "DB.h"
#include "Forms.h"
#include "MemTable.h"
#include "Treenavi.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace vcl;
using namespace vesker;

namespace {

constexpr int kDatasets = 100;

struct TTemplateForm {
    TOwned<TForm> Form{new TForm(nullptr)};
    TVeskerNavigator* Nav = nullptr;

    TTemplateForm() {
        Form->SetName("Templates");
        for (int k = 0; k < kDatasets; ++k) {
            auto* t = new TMemTable(Form.get());
            t->SetName("D" + std::to_string(k));
            t->LoadFromLines({"Caption: String", "\"a" + std::to_string(k) + "\"", "\"b" + std::to_string(k) + "\""});
            auto* f = new TStringField(Form.get());
            f->SetName("F" + std::to_string(k));
            f->SetFieldName("Caption");
            f->SetDataSet(t);
            t->Open();
        }
        auto* tree = new TStructureTree(Form.get());
        tree->SetName("Structure");
        for (int k = 0; k < kDatasets; ++k) {
            TTreeNode* top = tree->Items().Add(nullptr, "D" + std::to_string(k) + ":F" + std::to_string(k));
            for (int j = 0; j < kDatasets; ++j)
                if (j != k) tree->Items().AddChild(top, "D" + std::to_string(j) + ":F" + std::to_string(j));
        }
        Nav = new TVeskerNavigator(Form.get());
        Nav->SetName("Navigator");
        Nav->set_StructureTree(tree);
        Nav->set_Static(true);
    }
};

void BM_DiagnoseTemplates(benchmark::State& state) {
    TTemplateForm form;
    form.Nav->Set_Active(true);
    std::size_t findings = 0;
    for (auto _ : state) {
        auto found = Diagnose(*form.Nav);
        findings = found.size();
        benchmark::DoNotOptimize(found);
    }
    if (findings != 0) state.SkipWithError("the form has findings");
    state.counters["templates"] = form.Nav->StructureTree()->Items().Count();
}
BENCHMARK(BM_DiagnoseTemplates)->Unit(benchmark::kMillisecond);

void BM_ActivateTemplates(benchmark::State& state) {
    TTemplateForm form;
    for (auto _ : state) {
        form.Nav->Set_Active(true);
        state.PauseTiming();
        state.counters["nodes"] = form.Nav->Items().Count();
        form.Nav->Set_Active(false);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ActivateTemplates)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
