// The navigators over PostgreSQL tables of the server that the libpq
// environment names (run it under scripts/pg-test-server):
//  - BM_PgBrennikBuild: building a parent-link navigator over 1,000,000 rows
//    (the table's open, which reads a first batch, and the activation, which
//    reads the rest and builds the tree) side by side with a plain libpq loop
//    reading the same rows in the same order, in one run (ratio counter);
//    read_ms is the dataset reading every row without a navigator.
//  - BM_PgTreeFirstLevel: the first level of an on-demand tree navigator
//    over 1,000 groups whose detail table holds 10,000,000 rows (opening both
//    tables and activating the navigator); and, for contrast, the same over
//    a detail that reads all its rows on each master move.
//  - BM_PgOpenLargeTable: opening the 10,000,000-row table and reading its
//    first records.
// The tables are made once in the schema vesker_bench and kept.
#include "FTreenav.h"
#include "Forms.h"
#include "PgDB.h"
#include "StruTree.h"
#include "Treenavi.h"

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>

using namespace vcl;
using vesker::TBrennikNavigator;
using vesker::TStructureTree;
using vesker::TVeskerNavigator;

namespace {

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

const char* const kConnection = "options='-c search_path=vesker_bench'";

bool HaveServer() {
    const char* host = std::getenv("PGHOST");
    return host && *host;
}

// A plain libpq session.
class TRaw {
public:
    TRaw() {
        FConn = PQconnectdb(kConnection);
        if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
        PQsetNoticeProcessor(
            FConn, [](void*, const char*) {}, nullptr);
    }
    ~TRaw() { PQfinish(FConn); }
    void Exec(const char* sql) {
        PGresult* r = PQexec(FConn, sql);
        const auto st = PQresultStatus(r);
        std::string err = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err);
    }
    bool Exists(const char* table) {
        PGresult* r =
            PQexecParams(FConn, "SELECT to_regclass($1) IS NOT NULL", 1, nullptr, &table, nullptr, nullptr, 0);
        const bool yes = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetvalue(r, 0, 0)[0] == 't';
        PQclear(r);
        return yes;
    }
    PGconn* Handle() const { return FConn; }

private:
    PGconn* FConn;
};

// Makes the benchmark tables the first time.
void MakeTables() {
    static bool made = false;
    if (made) return;
    {
        PGconn* c = PQconnectdb("");
        if (PQstatus(c) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(c));
        PQsetNoticeProcessor(
            c, [](void*, const char*) {}, nullptr);
        PQclear(PQexec(c, "CREATE SCHEMA IF NOT EXISTS vesker_bench"));
        PQfinish(c);
    }
    TRaw raw;
    raw.Exec("SET maintenance_work_mem = '512MB'");
    if (!raw.Exists("vesker_bench.tree")) {
        // Ten roots; then every node, breadth first, gets twelve children.
        raw.Exec("DROP TABLE IF EXISTS tree_load");
        raw.Exec("CREATE TABLE tree_load (id integer NOT NULL, parent text, name text NOT NULL)");
        raw.Exec(
            "INSERT INTO tree_load SELECT i, CASE WHEN i <= 10 THEN NULL ELSE ((i - 11) / 12 + 1)::text END, "
            "'node ' || i FROM generate_series(1, 1000000) i");
        raw.Exec("ALTER TABLE tree_load ADD PRIMARY KEY (id)");
        raw.Exec("VACUUM ANALYZE tree_load");
        raw.Exec("ALTER TABLE tree_load RENAME TO tree");
    }
    if (!raw.Exists("vesker_bench.line")) {
        raw.Exec("DROP TABLE IF EXISTS grp, line_load");
        raw.Exec("CREATE TABLE grp (id integer PRIMARY KEY, name text NOT NULL)");
        raw.Exec("INSERT INTO grp SELECT i, 'group ' || i FROM generate_series(0, 999) i");
        raw.Exec("CREATE TABLE line_load (id integer NOT NULL, grp integer NOT NULL, name text NOT NULL)");
        raw.Exec("INSERT INTO line_load SELECT i, i % 1000, 'line ' || i FROM generate_series(1, 10000000) i");
        raw.Exec("ALTER TABLE line_load ADD PRIMARY KEY (id)");
        // A detail ordered by its key reads a batch straight from this index.
        raw.Exec("CREATE INDEX ON line_load (grp, id)");
        raw.Exec("VACUUM ANALYZE line_load");
        raw.Exec("VACUUM ANALYZE grp");
        raw.Exec("ALTER TABLE line_load RENAME TO line");
    }
    made = true;
}

bool Prepare(benchmark::State& state) {
    if (!HaveServer()) {
        state.SkipWithError("no PostgreSQL server: PGHOST is not set (run under scripts/pg-test-server)");
        return false;
    }
    try {
        MakeTables();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return false;
    }
    return true;
}

// Every row of the tree through libpq alone, in key order: the floor.
double PlainLoop(TRaw& raw, std::int64_t& rows) {
    const auto t0 = Clock::now();
    PGresult* r = PQexec(raw.Handle(), "SELECT id, parent, name FROM tree ORDER BY id");
    if (PQresultStatus(r) != PGRES_TUPLES_OK) throw std::runtime_error(PQresultErrorMessage(r));
    std::size_t bytes = 0;
    rows = PQntuples(r);
    for (int i = 0; i < rows; ++i)
        for (int c = 0; c < 3; ++c) bytes += static_cast<std::size_t>(PQgetlength(r, i, c)) + *PQgetvalue(r, i, c);
    benchmark::DoNotOptimize(bytes);
    PQclear(r);
    return Seconds(t0);
}

struct TTreeSetup {
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TPgConnection* Conn;
    TPgTable* Table;
    TDataSource* Src;
    TTreeSetup() {
        Conn = new TPgConnection(Root.get());
        Conn->SetConnectionString(kConnection);
        Conn->Open();
        Table = new TPgTable(Root.get());
        Table->SetConnection(Conn);
        Table->SetTableName("tree");
        Src = new TDataSource(Root.get());
        Src->SetDataSet(Table);
    }
};

TBrennikNavigator* Navigator(TTreeSetup& t) {
    auto* nav = new TBrennikNavigator(t.Root.get());
    nav->SetDataFieldID("id");
    nav->SetDataFieldShow("name");
    nav->SetDataFieldParent("parent");
    nav->SetDataSource(t.Src);
    return nav;
}

// Each iteration: the plain loop; the dataset reading every row, then a
// navigator built from the rows read (the split); and the table's open with
// the navigator's activation, the manual time.
void BM_PgBrennikBuild(benchmark::State& state) {
    if (!Prepare(state)) return;
    TRaw raw;
    double plain = 0, read = 0, activate = 0, build = 0, removal = 0;
    std::int64_t rows = 0, nodes = 0;
    for (auto _ : state) {
        plain += PlainLoop(raw, rows);
        {
            // The rows read first, then the tree built from them: the split.
            TTreeSetup t;
            const auto t0 = Clock::now();
            t.Table->Open();
            if (t.Table->RecordCount() != rows) state.SkipWithError("the dataset read another number of rows");
            read += Seconds(t0);
            TBrennikNavigator* nav = Navigator(t);
            const auto t1 = Clock::now();
            nav->setactive(true);
            activate += Seconds(t1);
        }
        TTreeSetup t;
        TBrennikNavigator* nav = Navigator(t);
        const auto t0 = Clock::now();
        t.Table->Open();
        nav->setactive(true);
        const double b = Seconds(t0);
        build += b;
        state.SetIterationTime(b);
        nodes = nav->Items().GetCount();
        const auto t1 = Clock::now();
        nav->setactive(false);
        removal += Seconds(t1);
        if (t.Table->BookmarkCount() != 0) state.SkipWithError("bookmarks left after the removal");
    }
    const double n = double(state.iterations());
    state.counters["rows"] = double(rows);
    state.counters["nodes"] = double(nodes);
    state.counters["plain_ms"] = plain / n * 1e3;
    state.counters["read_ms"] = read / n * 1e3;
    state.counters["activate_read_ms"] = activate / n * 1e3;
    state.counters["build_ms"] = build / n * 1e3;
    state.counters["ratio"] = build / plain;
    state.counters["read_ratio"] = read / plain;
    state.counters["removal_ms"] = removal / n * 1e3;
}

// Groups -> lines as a form holds them, with a structure tree
// Groups:GroupName > Lines:LineName.
struct TLineSetup {
    TOwned<TForm> Form{new TForm(nullptr)};
    TPgConnection* Conn;
    TPgTable* Groups;
    TPgTable* Lines;
    TVeskerNavigator* Nav;
    explicit TLineSetup(bool batches) {
        Form->SetName("BenchForm");
        Conn = new TPgConnection(Form.get());
        Conn->SetConnectionString(kConnection);
        Conn->Open();
        Groups = new TPgTable(Form.get());
        Groups->SetName("Groups");
        Groups->SetConnection(Conn);
        Groups->SetTableName("grp");
        Lines = new TPgTable(Form.get());
        Lines->SetName("Lines");
        Lines->SetConnection(Conn);
        Lines->SetTableName("line");
        // Ordered by a column other than the key, a table reads all its rows.
        if (!batches) Lines->SetIndexFieldNames("grp;id");
        auto* src = new TDataSource(Form.get());
        src->SetName("GroupsSource");
        src->SetDataSet(Groups);
        Lines->SetMasterSource(src);
        Lines->SetMasterFields("id");
        Lines->SetDetailFields("grp");
        auto field = [&](const char* name, const char* column, TDataSet* ds) {
            auto* f = new TStringField(Form.get());
            f->SetName(name);
            f->SetFieldName(column);
            f->SetDataSet(ds);
        };
        field("GroupId", "id", Groups);
        field("GroupName", "name", Groups);
        field("LineGroup", "grp", Lines);
        field("LineName", "name", Lines);
        auto* tree = new TStructureTree(Form.get());
        tree->SetName("Structure");
        vcl::TTreeNode* top = tree->Items().Add(nullptr, "Groups:GroupName");
        tree->Items().AddChild(top, "Lines:LineName");
        Nav = new TVeskerNavigator(Form.get());
        Nav->SetName("Navigator");
        Nav->set_StructureTree(tree);
    }
};

void BM_PgTreeFirstLevel(benchmark::State& state) {
    if (!Prepare(state)) return;
    const bool batches = state.range(0) != 0;
    std::int64_t nodes = 0;
    std::uint32_t lines = 0;
    for (auto _ : state) {
        TLineSetup t(batches);
        const auto t0 = Clock::now();
        t.Groups->Open();
        t.Lines->Open();
        t.Nav->Set_Active(true);
        state.SetIterationTime(Seconds(t0));
        nodes = t.Nav->Items().GetCount();
        lines = t.Lines->RowsRead();
    }
    state.counters["top_nodes"] = double(nodes);
    state.counters["detail_rows_read"] = double(lines);
}

void BM_PgOpenLargeTable(benchmark::State& state) {
    if (!Prepare(state)) return;
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* conn = new TPgConnection(root.get());
    conn->SetConnectionString(kConnection);
    conn->Open();
    auto* t = new TPgTable(root.get());
    t->SetConnection(conn);
    t->SetTableName("line");
    for (auto _ : state) {
        t->Open();
        for (int i = 0; i < 50; ++i) t->Next();
        benchmark::DoNotOptimize(t->FieldByName("name")->AsString());
        t->Close();
    }
}

}  // namespace

BENCHMARK(BM_PgBrennikBuild)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PgTreeFirstLevel)
    ->ArgName("batches")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK(BM_PgTreeFirstLevel)
    ->ArgName("batches")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_PgOpenLargeTable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
