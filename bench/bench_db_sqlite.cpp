// Data-access benchmarks:
//  - opening a 1,000,000-row SQLite table (id, parent id, text) and walking it
//    from First to the end, beside a plain sqlite3 loop that reads the same
//    columns of the same rows into strings (BM_SideBySide reports the ratio);
//  - memory the open table holds per row;
//  - GotoBookmark over tables of growing size (constant time);
//  - a detail refresh on each master move (one prepared statement).
#include "DB.h"
#include "MemTable.h"
#include "SQLiteDB.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// Times the dataset classes against the bare sqlite3 API on the same data. The SQLite benchmarks
// share one generated file: the first call of Database() builds it, and each of them makes that
// call, directly or through TBenchDb, before its timed loop, so building is never measured.
// RawLoop and DataSetWalk do matching work and return the bytes they read, which gives the
// optimizer a result it must keep. Memory and statement figures go out as counters beside the
// times. kRows sets the size of the nodes table and also divides the per-row counters, so the two
// stay in step.
constexpr int kRows = 1000000;

// Runs one or more statements separated by semicolons and aborts the process at the first failure,
// so no benchmark runs on a half-made schema.
void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err ? err : "sqlite error");
        std::abort();
    }
}

// The benchmark database, made once per process in the temporary folder.
const std::string& Database() {
    // The static's initializer runs on the first call only; later calls return the same path
    // without touching the file.
    static const std::string file = [] {
        // The process id in the name keeps benchmark runs that overlap from sharing a file.
        fs::path p = fs::temp_directory_path() / ("vesker_bench_db_" + std::to_string(::getpid()) + ".db");
        // A file left under the same process id would make CREATE TABLE fail and Exec abort.
        fs::remove(p);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        // The BEGIN here stays open until the COMMIT below, so all the inserts form one
        // transaction instead of one each. The index lets the rows of one master be found without
        // scanning details.
        Exec(db,
             "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; BEGIN;"
             "CREATE TABLE nodes (id INTEGER PRIMARY KEY, parent_id INTEGER, caption TEXT);"
             "CREATE TABLE masters (id INTEGER PRIMARY KEY, name TEXT);"
             "CREATE TABLE details (id INTEGER PRIMARY KEY, master_id INTEGER, caption TEXT);"
             "CREATE INDEX details_master ON details(master_id);");
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO nodes VALUES (?1, ?2, ?3)", -1, &st, nullptr);
        for (int i = 1; i <= kRows; ++i) {
            sqlite3_bind_int(st, 1, i);
            // Parents form a binary tree: rows 2 and 3 get parent 1, rows 4 and 5 get parent 2.
            // Row 1 is the root and has NULL, so the readers also meet a null column.
            if (i > 1) sqlite3_bind_int(st, 2, i / 2);
            else sqlite3_bind_null(st, 2);
            const std::string caption = "Node " + std::to_string(i);
            // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because caption is
            // destroyed at the end of each pass.
            sqlite3_bind_text(st, 3, caption.c_str(), static_cast<int>(caption.size()), SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db, "INSERT INTO masters VALUES (?1, ?2)", -1, &st, nullptr);
        for (int i = 1; i <= 1000; ++i) {
            sqlite3_bind_int(st, 1, i);
            sqlite3_bind_text(st, 2, ("Master " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_prepare_v2(db, "INSERT INTO details (master_id, caption) VALUES (?1, ?2)", -1, &st, nullptr);
        for (int i = 1; i <= 10000; ++i) {
            // Scatters the details over the masters: i = 1 gives 920, i = 2 gives 839. As 7919
            // shares no factor with 1000, every run of 1000 rows hits each master once, so each
            // master ends with 10 details, not stored side by side.
            sqlite3_bind_int(st, 1, (i * 7919) % 1000 + 1);
            sqlite3_bind_text(st, 2, ("Detail " + std::to_string(i)).c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        Exec(db, "COMMIT");
        sqlite3_close(db);
        std::atexit([] { fs::remove(Database()); });
        return p.string();
    }();
    return file;
}

// The second number in statm is the resident set in pages, hence the multiplication. If the file
// can't be read the result is 0.
std::size_t ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The plain loop: the three columns of every row into strings.
std::size_t RawLoop(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, parent_id, caption FROM nodes", -1, &st, nullptr);
    std::size_t total = 0;
    std::string id, parent, caption;
    while (sqlite3_step(st) == SQLITE_ROW) {
        auto text = [&](int i, std::string& out) {
            // A NULL column yields a null pointer and a length of 0, so it becomes an empty
            // string. The text is fetched before its length because the fetch may convert the
            // value, as it does for the integer columns, and the length must be that of the
            // converted text.
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            out.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
        };
        text(0, id);
        text(1, parent);
        text(2, caption);
        total += id.size() + parent.size() + caption.size();
    }
    sqlite3_finalize(st);
    return total;
}

// The dataset: open, walk from First to the end reading the three fields'
// texts into strings, close.
std::size_t DataSetWalk(TSQLiteTable& t, std::size_t* rowBytes = nullptr) {
    t.Open();
    // Read while the table is open, since the figure is meant for the loaded rows.
    if (rowBytes) *rowBytes = t.RowMemoryBytes();
    // The fields are looked up by name once per opening, which keeps the lookups out of the
    // per-row cost.
    TField* id = t.FieldByName("id");
    TField* parent = t.FieldByName("parent_id");
    TField* caption = t.FieldByName("caption");
    std::size_t total = 0;
    std::string a, b, c;
    for (t.First(); !t.Eof(); t.Next()) {
        a = id->AsString();
        b = parent->AsString();
        c = caption->AsString();
        total += a.size() + b.size() + c.size();
    }
    t.Close();
    return total;
}

// Conn is declared before Table, so the table is destroyed first and never outlives its
// connection. The table is set up but left closed; users open it themselves.
struct TBenchDb {
    TOwned<TSQLiteConnection> Conn{new TSQLiteConnection(nullptr)};
    TOwned<TSQLiteTable> Table{new TSQLiteTable(nullptr)};
    TBenchDb() {
        Conn->SetDatabaseName(Database());
        Conn->Open();
        Table->SetName("Nodes");
        Table->SetConnection(Conn.get());
        Table->SetTableName("nodes");
    }
};

void BM_RawSQLiteLoop(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    for (auto _ : state) benchmark::DoNotOptimize(RawLoop(db));
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RawSQLiteLoop)->Unit(benchmark::kMillisecond);

void BM_TableOpenAndWalk(benchmark::State& state) {
    TBenchDb b;
    std::size_t bytes = 0;
    for (auto _ : state) benchmark::DoNotOptimize(DataSetWalk(*b.Table, &bytes));
    state.SetItemsProcessed(state.iterations() * kRows);
    state.counters["store_bytes_per_row"] = static_cast<double>(bytes) / kRows;
}
BENCHMARK(BM_TableOpenAndWalk)->Unit(benchmark::kMillisecond);

// Both in turn within each iteration: the ratio of the two, and the memory the
// open table adds to the process per row.
void BM_SideBySide(benchmark::State& state) {
    TBenchDb b;
    sqlite3* db = nullptr;
    sqlite3_open_v2(Database().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    double raw = 0, ds = 0;
    for (auto _ : state) {
        // Running both loops in each iteration lets a slow spell of the machine weigh on both sums
        // rather than on one.
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(RawLoop(db));
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(DataSetWalk(*b.Table));
        auto t2 = std::chrono::steady_clock::now();
        raw += std::chrono::duration<double, std::milli>(t1 - t0).count();
        ds += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    state.counters["raw_ms"] = raw / n;
    state.counters["dataset_ms"] = ds / n;
    // Uses the sums, as the iteration count would cancel out; 2 means the dataset took twice as
    // long as the plain loop.
    state.counters["ratio"] = ds / raw;
    // Resident growth of an open table (after the walk), per row.
    const std::size_t before = ResidentBytes();
    b.Table->Open();
    for (b.Table->First(); !b.Table->Eof(); b.Table->Next()) {}
    const std::size_t after = ResidentBytes();
    // The sizes are unsigned, so a shrunken resident set would wrap to a huge number; it is
    // reported as 0 instead.
    state.counters["rss_bytes_per_row"] = static_cast<double>(after > before ? after - before : 0) / kRows;
    state.counters["store_bytes_per_row"] = static_cast<double>(b.Table->RowMemoryBytes()) / kRows;
    b.Table->Close();
}
BENCHMARK(BM_SideBySide)->Unit(benchmark::kMillisecond)->Iterations(5);

// GotoBookmark to records spread over the table: the cost stays flat as the
// table grows.
void BM_GotoBookmark(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    TOwned<TMemTable> t(new TMemTable(nullptr));
    t->AddFieldDef("ID", TFieldType::ftInteger);
    for (int i = 0; i < n; ++i) t->AppendRecord({std::int64_t(i)});
    t->Open();
    std::mt19937 rng(42);
    std::vector<TBookmark> marks;
    for (int i = 0; i < 1024; ++i) {
        // Record numbers start at 1, so the remainder 0..n-1 is shifted to 1..n. The fixed seed
        // repeats the same positions in every run.
        t->SetRecNo(static_cast<int>(rng() % static_cast<unsigned>(n)) + 1);
        marks.push_back(t->GetBookmark());
    }
    t->GotoBookmark(marks[0]);  // the position index is built once
    std::size_t i = 0;
    for (auto _ : state) {
        // The mask works as a remainder because there are 1024 marks, a power of two: i = 1024
        // goes back to mark 0.
        t->GotoBookmark(marks[i++ & 1023]);
        benchmark::DoNotOptimize(t->RecNo());
    }
    for (TBookmark b : marks) t->FreeBookmark(b);
}
BENCHMARK(BM_GotoBookmark)->Arg(1000)->Arg(10000)->Arg(100000)->Arg(1000000);

// GotoBookmark on the open 1,000,000-row SQLite table (rowid identities).
void BM_GotoBookmarkSQLite(benchmark::State& state) {
    TBenchDb b;
    b.Table->Open();
    std::mt19937 rng(7);
    std::vector<TBookmark> marks;
    for (int i = 0; i < 1024; ++i) {
        b.Table->SetRecNo(static_cast<int>(rng() % kRows) + 1);
        marks.push_back(b.Table->GetBookmark());
    }
    // One jump before timing keeps any first-use work out of the loop.
    b.Table->GotoBookmark(marks[0]);
    std::size_t i = 0;
    for (auto _ : state) {
        b.Table->GotoBookmark(marks[i++ & 1023]);
        benchmark::DoNotOptimize(b.Table->RecNo());
    }
    for (TBookmark m : marks) b.Table->FreeBookmark(m);
}
BENCHMARK(BM_GotoBookmarkSQLite);

// A master move re-reads the detail rows with the detail's one prepared
// statement, the key bound anew.
void BM_DetailRefresh(benchmark::State& state) {
    TBenchDb b;
    TOwned<TSQLiteTable> master(new TSQLiteTable(nullptr));
    master->SetName("Masters");
    master->SetConnection(b.Conn.get());
    master->SetTableName("masters");
    TOwned<TDataSource> source(new TDataSource(nullptr));
    source->SetDataSet(master.get());
    TOwned<TSQLiteTable> detail(new TSQLiteTable(nullptr));
    detail->SetName("Details");
    detail->SetConnection(b.Conn.get());
    detail->SetTableName("details");
    detail->SetMasterSource(source.get());
    detail->SetMasterFields("id");
    detail->SetDetailFields("master_id");
    master->Open();
    detail->Open();
    // Both baselines are taken after the opens, so the preparing and reading done there don't
    // count.
    const std::int64_t prepared = b.Conn->PrepareCount();
    const std::int64_t reads = detail->ReadCount();
    std::int64_t rows = 0;
    for (auto _ : state) {
        // Wraps to the first master after the last, so the loop can run for any number of
        // iterations.
        master->Next();
        if (master->Eof()) master->First();
        rows += detail->RecordCount();
    }
    // Divides by the reads that really happened, not by iterations. Reusing one statement gives 0;
    // preparing anew for each read would give 1.
    state.counters["prepares_per_refresh"] =
        static_cast<double>(b.Conn->PrepareCount() - prepared) / static_cast<double>(detail->ReadCount() - reads);
    // With 10 details per master, this average should come out at 10, which also shows that the
    // detail follows its master.
    state.counters["detail_rows"] = static_cast<double>(rows) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DetailRefresh);

}  // namespace

BENCHMARK_MAIN();
