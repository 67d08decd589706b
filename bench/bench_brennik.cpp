// Parent-link navigator over SQLite tables:
//  - activation (the build) against the table's own open plus a full walk
//    reading the three fields, side by side in one run (ratio counter);
//  - growth of the activation from 10,000 to 1,000,000 rows (ns per row);
//  - a cursor walk over every record with an active navigator attached
//    against the same walk without one, also interleaved (ratio counter);
//  - the memory each node costs (node, mark, index entry, bookmark).
// Shapes: a tree with fan-out 5 to 20 (10, 100 and 1,000 thousand rows), the
// same 1,000,000-row tree with its IDs shuffled (children mostly stored
// before their parents, as in a table that grew by re-parenting), 100 chains
// of depth 1,000 (100,000 rows) and, when BRENNIK_FS_DB names it, the
// file-system table that make-fs-tree.sh builds (fs(id, parent_id, name)).
// The generated databases are kept in $TMPDIR/brennik_bench.
#include "FTreenav.h"
#include "detail/LargeAllocator.h"

#include "SQLiteDB.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vcl;
using vesker::TBrennikNavigator;

namespace {

using Clock = std::chrono::steady_clock;

struct TShape {
    std::string Name;
    std::string File;
    std::string Table;
    std::string Id, Parent, Caption;
};

std::filesystem::path BenchDir() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "brennik_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// Writes rows (id, parent id or 0 for none) into tree(id, parent_id, name).
template <class Gen>
std::string MakeDb(const std::string& name, int rows, Gen parentOf) {
    const std::string file = (BenchDir() / (name + ".db")).string();
    if (std::filesystem::exists(file)) return file;
    const std::string part = file + ".part";
    std::filesystem::remove(part);
    TOwned<TSQLiteConnection> conn(new TSQLiteConnection(nullptr));
    conn->SetDatabaseName(part);
    conn->SetCreateIfMissing(true);
    conn->Open();
    conn->ExecuteDirect(
        "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
        "CREATE TABLE tree(id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)");
    conn->StartTransaction();
    std::string sql;
    for (int id = 1; id <= rows; ++id) {
        if (sql.empty()) sql = "INSERT INTO tree VALUES ";
        else sql += ',';
        const int parent = parentOf(id);
        sql += '(' + std::to_string(id) + ',' + (parent ? std::to_string(parent) : "NULL") + ",'node " +
               std::to_string(id) + "')";
        if (id % 1000 == 0 || id == rows) {
            conn->ExecuteDirect(sql);
            sql.clear();
        }
    }
    conn->Commit();
    conn->Close();
    std::filesystem::rename(part, file);
    return file;
}

// Ten roots; then every node, breadth first, gets 5 to 20 children. Each
// entry is the parent's ID, 0 for none.
std::vector<int> TreeParents(int rows) {
    std::vector<int> parent(static_cast<std::size_t>(rows) + 1, 0);
    std::mt19937 rng(7);
    int next = 11, at = 1;
    while (next <= rows) {
        int kids = 5 + static_cast<int>(rng() % 16);
        for (int k = 0; k < kids && next <= rows; ++k) parent[static_cast<std::size_t>(next++)] = at;
        ++at;
    }
    return parent;
}

std::string TreeDb(int rows) {
    const std::vector<int> parent = TreeParents(rows);
    return MakeDb("tree_" + std::to_string(rows), rows, [&](int id) { return parent[static_cast<std::size_t>(id)]; });
}

// The same tree with every ID replaced by a random other one: the rows are
// stored in the new IDs' order, so most children come before their parents.
std::string ShuffledDb(int rows) {
    const std::vector<int> parent = TreeParents(rows);
    std::vector<int> newId(parent.size()), oldId(parent.size());
    for (std::size_t i = 0; i < newId.size(); ++i) newId[i] = static_cast<int>(i);
    std::shuffle(newId.begin() + 1, newId.end(), std::mt19937(11));
    for (std::size_t i = 1; i < newId.size(); ++i) oldId[static_cast<std::size_t>(newId[i])] = static_cast<int>(i);
    return MakeDb("shuffled_" + std::to_string(rows), rows, [&](int id) {
        const int p = parent[static_cast<std::size_t>(oldId[static_cast<std::size_t>(id)])];
        return p ? newId[static_cast<std::size_t>(p)] : 0;
    });
}

// 100 chains of 1,000: each row's parent is the row before, except every
// thousandth, which starts a chain.
std::string ChainDb() {
    return MakeDb("chain_100000", 100000, [](int id) { return (id - 1) % 1000 == 0 ? 0 : id - 1; });
}

const TShape& Shape(const std::string& name) {
    static std::map<std::string, TShape> shapes;
    auto it = shapes.find(name);
    if (it != shapes.end()) return it->second;
    TShape s{name, "", "tree", "id", "parent_id", "name"};
    if (name == "chain") s.File = ChainDb();
    else if (name.rfind("shuffled_", 0) == 0) s.File = ShuffledDb(std::stoi(name.substr(9)));
    else if (name == "fs") {
        s.File = std::getenv("BRENNIK_FS_DB");
        s.Table = "fs";
    } else s.File = TreeDb(std::stoi(name.substr(5)));
    return shapes.emplace(name, s).first->second;
}

// A connection, a table and a data source; the navigator is made on demand.
struct TSetup {
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TSQLiteConnection* Conn;
    TSQLiteTable* Table;
    TDataSource* Src;
    TBrennikNavigator* Nav = nullptr;

    explicit TSetup(const TShape& s) {
        Conn = new TSQLiteConnection(Root.get());
        Conn->SetDatabaseName(s.File);
        Conn->Open();
        Table = new TSQLiteTable(Root.get());
        Table->SetConnection(Conn);
        Table->SetTableName(s.Table);
        Src = new TDataSource(Root.get());
        Src->SetDataSet(Table);
    }
    void AttachNavigator(const TShape& s) {
        Nav = new TBrennikNavigator(Root.get());
        Nav->SetDataFieldID(s.Id);
        Nav->SetDataFieldShow(s.Caption);
        Nav->SetDataFieldParent(s.Parent);
        Nav->SetDataSource(Src);
    }
};

// Bytes the allocator has handed out: from its heap and in mappings of their
// own (large arrays and 2 MB blocks).
std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd + vcl::LargePageBytesInUse();
}

// The table's open and a walk reading the three fields, in seconds.
double OpenAndWalk(TSetup& t, const TShape& s) {
    const auto t0 = Clock::now();
    t.Table->Open();
    TField* id = t.Table->FieldByName(s.Id);
    TField* parent = t.Table->FieldByName(s.Parent);
    TField* caption = t.Table->FieldByName(s.Caption);
    for (t.Table->First(); !t.Table->Eof(); t.Table->Next()) {
        benchmark::DoNotOptimize(id->AsString());
        benchmark::DoNotOptimize(parent->AsString());
        benchmark::DoNotOptimize(caption->AsString());
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each iteration: the table's open + walk (no navigator), then, with the
// table open and the navigator attached, its activation. The manual time is
// the activation; the counters give both and their ratio.
void BM_Activation(benchmark::State& state, std::string shapeName) {
    const TShape& s = Shape(shapeName);
    if (s.File.empty() || !std::filesystem::exists(s.File)) {
        state.SkipWithError("no database (set BRENNIK_FS_DB for the file-system table)");
        return;
    }
    double openWalk = 0, activate = 0, removal = 0;
    std::int64_t rows = 0, nodes = 0;
    double bytesPerNode = 0, bytesPerNodeIndexed = 0, firstLookup = 0;
    for (auto _ : state) {
        TSetup t(s);
        openWalk += OpenAndWalk(t, s);
        rows = t.Table->RecordCount();
        t.AttachNavigator(s);
        const std::size_t heap0 = HeapInUse();
        const auto t0 = Clock::now();
        t.Nav->setactive(true);
        const double a = std::chrono::duration<double>(Clock::now() - t0).count();
        activate += a;
        state.SetIterationTime(a);
        nodes = t.Nav->Items().GetCount();
        bytesPerNode = nodes ? double(HeapInUse() - heap0) / double(nodes) : 0;
        // The index by ID text is made by the first lookup: with it.
        const auto t2 = Clock::now();
        (void)t.Nav->NodesOfID("1");
        firstLookup += std::chrono::duration<double>(Clock::now() - t2).count();
        bytesPerNodeIndexed = nodes ? double(HeapInUse() - heap0) / double(nodes) : 0;
        const auto t1 = Clock::now();
        t.Nav->setactive(false);
        removal += std::chrono::duration<double>(Clock::now() - t1).count();
        if (t.Table->BookmarkCount() != 0) state.SkipWithError("bookmarks left after the removal");
    }
    const double n = double(state.iterations());
    state.counters["rows"] = double(rows);
    state.counters["nodes"] = double(nodes);
    state.counters["open_walk_ms"] = openWalk / n * 1e3;
    state.counters["activate_ms"] = activate / n * 1e3;
    state.counters["ratio"] = activate / openWalk;
    state.counters["activate_ns_per_row"] = activate / n / double(rows) * 1e9;
    state.counters["removal_ms"] = removal / n * 1e3;
    state.counters["bytes_per_node"] = bytesPerNode;
    state.counters["bytes_per_node_indexed"] = bytesPerNodeIndexed;
    state.counters["first_lookup_ms"] = firstLookup / n * 1e3;
}

// A walk with Next over every record: plain (the table and its data source,
// nothing attached), with the navigator's four links attached but the
// navigator inactive (the cost of the data links' notices alone), and with an
// active navigator whose tree holds every record, where each move selects the
// record's node.
enum TWalk { wkPlain, wkLinks, wkNavigator };

double WalkSeconds(TDataSet& table) {
    const auto t0 = Clock::now();
    for (table.First(); !table.Eof(); table.Next()) {}
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool TracksCurrentRecord(TSetup& t, const TShape& s) {
    auto* mark = TBrennikNavigator::MarkOf(t.Nav->Selected());
    return mark && mark->IDText == t.Table->FieldByName(s.Id)->AsString();
}

void BM_CursorWalk(benchmark::State& state, std::string shapeName, TWalk walk) {
    const bool withNavigator = walk == wkNavigator;
    const TShape& s = Shape(shapeName);
    if (s.File.empty() || !std::filesystem::exists(s.File)) {
        state.SkipWithError("no database (set BRENNIK_FS_DB for the file-system table)");
        return;
    }
    TSetup t(s);
    t.Table->Open();
    if (walk != wkPlain) t.AttachNavigator(s);
    if (withNavigator) t.Nav->setactive(true);
    for (auto _ : state) {
        for (t.Table->First(); !t.Table->Eof(); t.Table->Next()) {}
    }
    if (withNavigator && !TracksCurrentRecord(t, s)) state.SkipWithError("the current record's node is not selected");
    state.SetItemsProcessed(state.iterations() * t.Table->RecordCount());
}

// The two walks side by side: a bare table and a table with an active
// navigator, on the same database, walked in turn in every iteration (which
// goes first alternates), so that a machine shared with other work slows both
// alike. The manual time is the navigator's walk; "ratio" is the navigator's
// total over the bare total.
void BM_CursorWalkRatio(benchmark::State& state, std::string shapeName) {
    const TShape& s = Shape(shapeName);
    if (s.File.empty() || !std::filesystem::exists(s.File)) {
        state.SkipWithError("no database (set BRENNIK_FS_DB for the file-system table)");
        return;
    }
    TSetup bare(s), tracked(s);
    bare.Table->Open();
    bare.Table->Last();  // every row read before timing, as the build does
    tracked.Table->Open();
    tracked.AttachNavigator(s);
    tracked.Nav->setactive(true);
    double bareTotal = 0, trackedTotal = 0;
    bool bareFirst = true;
    for (auto _ : state) {
        double b, n;
        if (bareFirst) {
            b = WalkSeconds(*bare.Table);
            n = WalkSeconds(*tracked.Table);
        } else {
            n = WalkSeconds(*tracked.Table);
            b = WalkSeconds(*bare.Table);
        }
        bareFirst = !bareFirst;
        bareTotal += b;
        trackedTotal += n;
        state.SetIterationTime(n);
    }
    if (!TracksCurrentRecord(tracked, s)) state.SkipWithError("the current record's node is not selected");
    const double iterations = double(state.iterations());
    state.counters["bare_ms"] = bareTotal / iterations * 1e3;
    state.counters["navigator_ms"] = trackedTotal / iterations * 1e3;
    state.counters["ratio"] = trackedTotal / bareTotal;
}

void Register() {
    // The file-system shape runs only when its database is named.
    std::vector<std::string> walked{"tree_1000000", "shuffled_1000000", "chain"};
    if (std::getenv("BRENNIK_FS_DB")) walked.push_back("fs");
    std::vector<std::string> built{"tree_10000", "tree_100000"};
    built.insert(built.end(), walked.begin(), walked.end());
    for (const std::string& shape : built)
        benchmark::RegisterBenchmark(("BM_Activation/" + shape).c_str(), BM_Activation, shape)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(shape.find("_1000000") != std::string::npos ? 3 : 5);
    for (const std::string& shape : walked)
        for (TWalk walk : {wkPlain, wkLinks, wkNavigator})
            benchmark::RegisterBenchmark(("BM_CursorWalk/" + shape +
                                          (walk == wkPlain   ? "/plain"
                                           : walk == wkLinks ? "/links"
                                                             : "/navigator"))
                                             .c_str(),
                                         BM_CursorWalk, shape, walk)
                ->Unit(benchmark::kMillisecond);
    for (const std::string& shape : walked)
        benchmark::RegisterBenchmark(("BM_CursorWalkRatio/" + shape).c_str(), BM_CursorWalkRatio, shape)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char** argv) {
    Register();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
