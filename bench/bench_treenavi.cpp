// Tree navigator over SQLite: eager activation on customers -> orders -> items
// (10,000 / 100,000 / 500,000 rows) against the floor of a hand-written loop
// that runs one prepared query per master record and reads the same columns;
// selecting a node in a large tree; memory per navigator node.
//
// Two shapes of the same rows: "contiguous" (the details of each master stored
// together, as when they were entered master by master) and "spread" (the
// details of each master scattered over the whole table, as when many
// masters grew at once). BM_EagerRatio times the floor and the activation
// side by side in every iteration and reports their ratio; BM_OnDemandRatio
// does the same for an on-demand top level against the bare walk of the
// master table.
#include "Treenavi.h"
#include "detail/LargeAllocator.h"

#include "DB.h"
#include "Forms.h"
#include "SQLiteDB.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <malloc.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>

using namespace vcl;
using namespace vesker;

namespace {

constexpr int kCustomers = 10000;
constexpr int kOrdersPerCustomer = 10;
constexpr int kItemsPerOrder = 5;

void Exec(sqlite3* db, const char* sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &err) != SQLITE_OK) {
        std::fprintf(stderr, "%s\n", err ? err : "sqlite error");
        std::abort();
    }
}

enum TShape { kContiguous = 0, kSpread = 1 };
const char* const kShapeNames[] = {"contiguous", "spread"};

// Builds the scaled shop database of a shape once per process.
const std::string& ShopDb(TShape shape = kContiguous) {
    static std::string paths[2];
    std::string& p = paths[shape];
    if (!p.empty()) return p;
    p = "/tmp/vesker-bench-shop-" + std::to_string(getpid()) + "-" + kShapeNames[shape] + ".db";
    std::remove(p.c_str());
    sqlite3* db = nullptr;
    sqlite3_open(p.c_str(), &db);
    // Contiguous: order i belongs to customer (i-1)/10+1. Spread: to
    // customer (i-1)%10000+1, so that a customer's ten orders lie 10,000
    // rows apart; items alike.
    const std::string orderCustomer = shape == kSpread ? "(i - 1) % 10000 + 1" : "(i - 1) / 10 + 1";
    const std::string itemOrder = shape == kSpread ? "(i - 1) % 100000 + 1" : "(i - 1) / 5 + 1";
    Exec(db, ("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
              "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"
              "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER, label TEXT);"
              "CREATE TABLE items(id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT);"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10000)"
              " INSERT INTO customers SELECT i, 'Customer ' || i FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000)"
              " INSERT INTO orders SELECT i, " +
              orderCustomer +
              ", 'Order ' || i FROM n;"
              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 500000)"
              " INSERT INTO items SELECT i, " +
              itemOrder +
              ", 'Product ' || (i % 977) FROM n;"
              "CREATE INDEX orders_customer ON orders(customer_id);"
              "CREATE INDEX items_order ON items(order_id);"
              "COMMIT;")
                 .c_str());
    sqlite3_close(db);
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const std::string& q : paths)
                if (!q.empty()) std::remove(q.c_str());
        });
    }
    return p;
}

// The floor: one prepared query per master record, the same columns read
// into strings. Returns the rows read.
std::size_t HandLoop(sqlite3* db) {
    sqlite3_stmt *c = nullptr, *o = nullptr, *i = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, name FROM customers ORDER BY id", -1, &c, nullptr);
    sqlite3_prepare_v2(db, "SELECT id, customer_id, label FROM orders WHERE customer_id = ?1 ORDER BY id", -1, &o,
                       nullptr);
    sqlite3_prepare_v2(db, "SELECT id, order_id, product FROM items WHERE order_id = ?1 ORDER BY id", -1, &i, nullptr);
    std::string text;
    std::size_t rows = 0;
    while (sqlite3_step(c) == SQLITE_ROW) {
        text.assign(reinterpret_cast<const char*>(sqlite3_column_text(c, 1)));
        ++rows;
        sqlite3_bind_int64(o, 1, sqlite3_column_int64(c, 0));
        while (sqlite3_step(o) == SQLITE_ROW) {
            text.assign(reinterpret_cast<const char*>(sqlite3_column_text(o, 2)));
            ++rows;
            sqlite3_bind_int64(i, 1, sqlite3_column_int64(o, 0));
            while (sqlite3_step(i) == SQLITE_ROW) {
                text.assign(reinterpret_cast<const char*>(sqlite3_column_text(i, 2)));
                ++rows;
            }
            sqlite3_reset(i);
        }
        sqlite3_reset(o);
    }
    sqlite3_finalize(c);
    sqlite3_finalize(o);
    sqlite3_finalize(i);
    benchmark::DoNotOptimize(text);
    return rows;
}

void BM_HandLoopFloor(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(ShopDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::size_t rows = 0;
    for (auto _ : state) rows = HandLoop(db);
    state.counters["rows"] = static_cast<double>(rows);
    sqlite3_close(db);
}

// A form with the three tables, persistent fields, a structure tree and a
// static navigator.
struct TShopForm {
    TOwned<TForm> Form{new TForm(nullptr)};
    TVeskerNavigator* Nav = nullptr;
    TStructureTree* Tree = nullptr;
    TDataSet* Customers = nullptr;

    TSQLiteTable* Table(TSQLiteConnection* conn, const char* name, const char* table,
                        std::initializer_list<std::pair<const char*, const char*>> fields) {
        auto* t = new TSQLiteTable(Form.get());
        t->SetName(name);
        t->SetConnection(conn);
        t->SetTableName(table);
        t->SetIndexFieldNames("id");
        for (auto [fieldName, column] : fields) {
            TField* f = std::string(column) == "id" || std::string(column).find("_id") != std::string::npos
                            ? static_cast<TField*>(new TIntegerField(Form.get()))
                            : static_cast<TField*>(new TStringField(Form.get()));
            f->SetName(fieldName);
            f->SetFieldName(column);
            f->SetDataSet(t);
        }
        return t;
    }
    TDataSource* Source(const char* name, TDataSet* ds) {
        auto* s = new TDataSource(Form.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }

    TDataSet* Orders = nullptr;
    TDataSet* Items = nullptr;

    explicit TShopForm(TShape shape = kContiguous) {
        Form->SetName("BenchShop");
        auto* conn = new TSQLiteConnection(Form.get());
        conn->SetName("Db");
        conn->SetDatabaseName(ShopDb(shape));
        conn->SetReadOnly(true);
        conn->SetConnected(true);
        auto* customers = Table(conn, "Customers", "customers", {{"CustId", "id"}, {"CustName", "name"}});
        auto* orders =
            Table(conn, "Orders", "orders", {{"OrderId", "id"}, {"OrderCust", "customer_id"}, {"OrderLabel", "label"}});
        auto* items =
            Table(conn, "Items", "items", {{"ItemId", "id"}, {"ItemOrder", "order_id"}, {"ItemProduct", "product"}});
        orders->SetMasterSource(Source("CustomersSource", customers));
        orders->SetMasterFields("id");
        orders->SetDetailFields("customer_id");
        items->SetMasterSource(Source("OrdersSource", orders));
        items->SetMasterFields("id");
        items->SetDetailFields("order_id");
        customers->Open();
        orders->Open();
        items->Open();
        Customers = customers;
        Orders = orders;
        Items = items;
        Tree = new TStructureTree(Form.get());
        TTreeNode* t1 = Tree->Items().Add(nullptr, "Customers:CustName");
        TTreeNode* t2 = Tree->Items().AddChild(t1, "Orders:OrderLabel");
        Tree->Items().AddChild(t2, "Items:ItemProduct");
        Nav = new TVeskerNavigator(Form.get());
        Nav->set_StructureTree(Tree);
        Nav->set_Static(true);
    }
};

void BM_NavigatorEagerActivation(benchmark::State& state) {
    TShopForm shop;
    for (auto _ : state) {
        shop.Nav->Set_Active(true);
        benchmark::DoNotOptimize(shop.Nav->Items().GetCount());
        state.PauseTiming();
        state.counters["nodes"] = shop.Nav->Items().GetCount();
        shop.Nav->Set_Active(false);
        state.ResumeTiming();
    }
}

// Selecting nodes far apart in the built tree: the cost follows the depth of
// the two paths and the moves, not the size of the tree.
void BM_NavigatorSelectAcrossTheTree(benchmark::State& state) {
    static TShopForm* shop = [] {
        auto* s = new TShopForm;
        s->Nav->Set_Active(true);
        return s;
    }();
    TTreeNodes& items = shop->Nav->Items();
    const int count = items.GetCount();
    shop->Nav->SetSelection(items.GetNodeFromIndex(0));
    int k = 0;
    for (auto _ : state) {
        // A leaf under a different customer each time: three moves.
        TTreeNode* n = items.GetNodeFromIndex((k * 7919 + 3) % count);
        shop->Nav->SetSelection(n);
        ++k;
    }
    state.counters["nodes"] = count;
}

// The same walk through the datasets (details following their masters),
// without building nodes: what the data layer alone costs.
void BM_DatasetWalkOnly(benchmark::State& state) {
    TShopForm shop;
    auto* orders = static_cast<TDataSet*>(shop.Form->FindComponent("Orders"));
    auto* items = static_cast<TDataSet*>(shop.Form->FindComponent("Items"));
    std::size_t rows = 0;
    for (auto _ : state) {
        TReadBatch batch(shop.Customers);
        rows = 0;
        std::string text;
        for (shop.Customers->First(); !shop.Customers->Eof(); shop.Customers->Next()) {
            text = shop.Customers->Fields()[1]->AsString();
            ++rows;
            for (orders->First(); !orders->Eof(); orders->Next()) {
                text = orders->Fields()[2]->AsString();
                ++rows;
                for (items->First(); !items->Eof(); items->Next()) {
                    text = items->Fields()[2]->AsString();
                    ++rows;
                }
            }
        }
        benchmark::DoNotOptimize(text);
    }
    state.counters["rows"] = static_cast<double>(rows);
}

long RssKb() {
    std::ifstream f("/proc/self/statm");
    long pages = 0, rss = 0;
    f >> pages >> rss;
    return rss * (sysconf(_SC_PAGESIZE) / 1024);
}

// Heap in use (mapped blocks included), in bytes.
std::size_t HeapInUse() {
    const struct mallinfo2 m = mallinfo2();
    return m.uordblks + m.hblkhd + vcl::LargePageBytesInUse();
}

// Memory of one navigator's tree, per node: the heap in use grown by the
// activation (bytes_per_node; the resident set grown, rss_bytes_per_node,
// counts pages the heap keeps from earlier runs, not those the big arrays'
// cache kept: they go back first), and how much of it
// the navigator's own parts hold: its marks and the rows its detail datasets
// keep (a detail keeps only the rows of its master's current record once the
// build is over). The rest is the tree's nodes and the bookmarks.
void BM_NavigatorMemoryPerNode(benchmark::State& state) {
    TShopForm shop(static_cast<TShape>(state.range(0)));
    state.SetLabel(kShapeNames[state.range(0)]);
    for (auto _ : state) {
        vcl::ReleaseCachedLargePages();
        const long rss0 = RssKb();
        const std::size_t heap0 = HeapInUse();
        shop.Nav->Set_Active(true);
        const std::size_t heap1 = HeapInUse();
        const long rss1 = RssKb();
        const double nodes = shop.Nav->Items().GetCount();
        auto rowBytes = [](TDataSet* ds) {
            return static_cast<double>(static_cast<TConnectionDataSet*>(ds)->RowMemoryBytes());
        };
        state.counters["bytes_per_node"] = static_cast<double>(heap1 - heap0) / nodes;
        state.counters["rss_bytes_per_node"] = 1024.0 * static_cast<double>(rss1 - rss0) / nodes;
        state.counters["marks_B_per_node"] = static_cast<double>(Tobjectmark::Alive()) * sizeof(Tobjectmark) / nodes;
        state.counters["detail_rows_B_per_node"] = (rowBytes(shop.Orders) + rowBytes(shop.Items)) / nodes;
        state.counters["bookmarks"] =
            shop.Customers->BookmarkCount() + shop.Orders->BookmarkCount() + shop.Items->BookmarkCount();
        state.counters["nodes"] = nodes;
        state.PauseTiming();
        shop.Nav->Set_Active(false);
        state.ResumeTiming();
    }
}

using Clock = std::chrono::steady_clock;
double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Each iteration: the floor, then the eager activation, on the same
// database; the manual time is the activation's, "ratio" activation / floor.
void BM_EagerRatio(benchmark::State& state) {
    const auto shape = static_cast<TShape>(state.range(0));
    state.SetLabel(kShapeNames[shape]);
    TShopForm shop(shape);
    sqlite3* db = nullptr;
    sqlite3_open_v2(ShopDb(shape).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    double floor = 0, nav = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(HandLoop(db));
        floor += Since(t0);
        t0 = Clock::now();
        shop.Nav->Set_Active(true);
        const double a = Since(t0);
        nav += a;
        state.SetIterationTime(a);
        shop.Nav->Set_Active(false);
    }
    sqlite3_close(db);
    const double n = static_cast<double>(state.iterations());
    state.counters["floor_ms"] = floor / n * 1e3;
    state.counters["navigator_ms"] = nav / n * 1e3;
    state.counters["ratio"] = nav / floor;
}

// On-demand top level: the navigator's activation (one node per customer;
// orders and items are details of customers and orders) against a bare walk
// of the customers table reading the caption field, side by side.
void BM_OnDemandRatio(benchmark::State& state) {
    TShopForm shop(static_cast<TShape>(state.range(0)));
    state.SetLabel(kShapeNames[state.range(0)]);
    shop.Nav->set_Static(false);
    auto* conn = static_cast<TSQLiteConnection*>(shop.Form->FindComponent("Db"));
    auto* bare = new TSQLiteTable(shop.Form.get());
    bare->SetConnection(conn);
    bare->SetTableName("customers");
    bare->SetIndexFieldNames("id");
    bare->Open();
    TField* name = bare->FieldByName("name");
    double walk = 0, nav = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        {
            TReadBatch batch(bare);
            std::string text;
            for (bare->First(); !bare->Eof(); bare->Next()) text = name->AsString();
            benchmark::DoNotOptimize(text);
        }
        walk += Since(t0);
        t0 = Clock::now();
        shop.Nav->Set_Active(true);
        const double a = Since(t0);
        nav += a;
        state.SetIterationTime(a);
        state.counters["nodes"] = shop.Nav->Items().GetCount();
        shop.Nav->Set_Active(false);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["walk_ms"] = walk / n * 1e3;
    state.counters["navigator_ms"] = nav / n * 1e3;
    state.counters["us_per_master"] = nav / n * 1e6 / 10000;
    state.counters["ratio"] = nav / walk;
}

// Memory first, while the allocator holds no freed pages of earlier runs.
BENCHMARK(BM_NavigatorMemoryPerNode)->Arg(kContiguous)->Arg(kSpread)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HandLoopFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatasetWalkOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NavigatorEagerActivation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EagerRatio)->Arg(kContiguous)->Arg(kSpread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
// 200 activations of about a millisecond each: with fewer, the first ones'
// warming up weigh on the ratio.
BENCHMARK(BM_OnDemandRatio)
    ->Arg(kContiguous)
    ->Arg(kSpread)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(200);
// Last: its tree stays built, and its form would be the first to be searched
// for the templates' fields.
BENCHMARK(BM_NavigatorSelectAcrossTheTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
