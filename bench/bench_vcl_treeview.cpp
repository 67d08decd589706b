// Tree view: appending a million nodes, and walking them by index against a
// walk by first child and next sibling.
#include "ComCtrls.h"

#include <benchmark/benchmark.h>

using namespace vcl;

namespace {

constexpr int kNodes = 1'000'000;

// Shape 0: a million top-level nodes. Shape 1: 1,000 top-level nodes with 999
// children each, built depth first.
void Build(TTreeNodes& items, int shape) {
    if (shape == 0) {
        for (int i = 0; i < kNodes; ++i) items.Add(nullptr, "node");
        return;
    }
    for (int i = 0; i < 1000; ++i) {
        TTreeNode* top = items.Add(nullptr, "top");
        for (int j = 0; j < 999; ++j) items.AddChild(top, "child");
    }
}

TTreeView& SharedTree() {
    static TOwned<TTreeView> tv = [] {
        TOwned<TTreeView> t(new TTreeView(nullptr));
        Build(t->Items(), 1);
        return t;
    }();
    return *tv;
}

void BM_AppendNodes(benchmark::State& state) {
    const int shape = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TOwned<TTreeView> tv(new TTreeView(nullptr));
        Build(tv->Items(), shape);
        benchmark::DoNotOptimize(tv->Items().Count());
        state.PauseTiming();
        tv.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
    state.SetLabel(shape == 0 ? "flat" : "1000 x 999");
}
BENCHMARK(BM_AppendNodes)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Indexed walk over 0..Count-1. Cold: just before, a node was added at the
// front or deleted from there, so every index has moved and the walk
// renumbers the whole tree as it goes.
void BM_WalkByIndex(benchmark::State& state) {
    const bool cold = state.range(0) != 0;
    TTreeView& tv = SharedTree();
    TTreeNodes& items = tv.Items();
    TTreeNode* front = nullptr;
    for (auto _ : state) {
        if (cold) {
            state.PauseTiming();
            if (front) {
                front->Delete();
                front = nullptr;
            } else {
                front = items.AddFirst(nullptr, "front");
            }
            state.ResumeTiming();
        }
        const int n = items.GetCount();
        for (int i = 0; i < n; ++i) benchmark::DoNotOptimize(items.GetNodeFromIndex(i));
    }
    if (front) front->Delete();
    state.SetItemsProcessed(state.iterations() * items.GetCount());
    state.SetLabel(cold ? "cold cache" : "warm cache");
}
BENCHMARK(BM_WalkByIndex)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void VisitSiblings(TTreeNode* first) {
    for (TTreeNode* n = first; n; n = n->GetNextSibling()) {
        benchmark::DoNotOptimize(n);
        if (TTreeNode* c = n->getFirstChild()) VisitSiblings(c);
    }
}

void BM_WalkBySibling(benchmark::State& state) {
    TTreeNodes& items = SharedTree().Items();
    for (auto _ : state) VisitSiblings(items.GetFirstNode());
    state.SetItemsProcessed(state.iterations() * items.GetCount());
}
BENCHMARK(BM_WalkBySibling)->Unit(benchmark::kMillisecond);

// Deleting a tree node by node from the front, as a navigator takes its tree
// down (100,000 nodes).
void BM_DeleteFromFront(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TOwned<TTreeView> tv(new TTreeView(nullptr));
        for (int i = 0; i < 1000; ++i) {
            TTreeNode* top = tv->Items().Add(nullptr, "top");
            for (int j = 0; j < 99; ++j) tv->Items().AddChild(top, "child");
        }
        state.ResumeTiming();
        TTreeNodes& items = tv->Items();
        while (TTreeNode* first = items.GetFirstNode()) {
            while (TTreeNode* c = first->getFirstChild()) c->Delete();
            first->Delete();
        }
    }
    state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_DeleteFromFront)->Unit(benchmark::kMillisecond);

// The text stream format, a million nodes each way.
void BM_SaveToStream(benchmark::State& state) {
    TTreeView& tv = SharedTree();
    for (auto _ : state) {
        TMemoryStream m;
        tv.SaveToStream(m);
        benchmark::DoNotOptimize(m.Size());
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_SaveToStream)->Unit(benchmark::kMillisecond);

void BM_LoadFromStream(benchmark::State& state) {
    TMemoryStream m;
    SharedTree().SaveToStream(m);
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    for (auto _ : state) {
        m.SetPosition(0);
        tv->LoadFromStream(m);  // replaces the previous iteration's nodes
    }
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_LoadFromStream)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
