// Tree navigator over SQLite: eager activation on customers -> orders -> items
// (10,000 / 100,000 / 500,000 rows) against the floor of a hand-written loop
// that runs one prepared query per master record and reads the same columns;
// selecting a node in a large tree; memory per navigator node.
#include "Treenavi.h"

#include "DB.h"
#include "Forms.h"
#include "SQLiteDB.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>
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

// Builds the scaled shop database once per process.
const std::string& ShopDb() {
    static const std::string path = [] {
        std::string p = "/tmp/vesker-bench-shop-" + std::to_string(getpid()) + ".db";
        std::remove(p.c_str());
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        Exec(db,
             "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"
             "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"
             "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER, label TEXT);"
             "CREATE TABLE items(id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 10000)"
             " INSERT INTO customers SELECT i, 'Customer ' || i FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 100000)"
             " INSERT INTO orders SELECT i, (i - 1) / 10 + 1, 'Order ' || i FROM n;"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i < 500000)"
             " INSERT INTO items SELECT i, (i - 1) / 5 + 1, 'Product ' || (i % 977) FROM n;"
             "CREATE INDEX orders_customer ON orders(customer_id);"
             "CREATE INDEX items_order ON items(order_id);"
             "COMMIT;");
        sqlite3_close(db);
        std::atexit([] { std::remove(ShopDb().c_str()); });
        return p;
    }();
    return path;
}

// The floor: one prepared query per master record, the same columns read
// into strings.
void BM_HandLoopFloor(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(ShopDb().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    std::size_t rows = 0;
    for (auto _ : state) {
        sqlite3_stmt *c = nullptr, *o = nullptr, *i = nullptr;
        sqlite3_prepare_v2(db, "SELECT id, name FROM customers ORDER BY id", -1, &c, nullptr);
        sqlite3_prepare_v2(db, "SELECT id, customer_id, label FROM orders WHERE customer_id = ?1 ORDER BY id", -1, &o,
                           nullptr);
        sqlite3_prepare_v2(db, "SELECT id, order_id, product FROM items WHERE order_id = ?1 ORDER BY id", -1, &i,
                           nullptr);
        std::string text;
        rows = 0;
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
    }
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

    TShopForm() {
        Form->SetName("BenchShop");
        auto* conn = new TSQLiteConnection(Form.get());
        conn->SetName("Db");
        conn->SetDatabaseName(ShopDb());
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

// Memory of the nodes, marks and bookmarks of one navigator, per node.
void BM_NavigatorMemoryPerNode(benchmark::State& state) {
    TShopForm shop;
    for (auto _ : state) {
        long before = RssKb();
        shop.Nav->Set_Active(true);
        long after = RssKb();
        const int nodes = shop.Nav->Items().GetCount();
        state.counters["bytes_per_node"] = nodes ? 1024.0 * static_cast<double>(after - before) / nodes : 0;
        state.counters["nodes"] = nodes;
        state.PauseTiming();
        shop.Nav->Set_Active(false);
        state.ResumeTiming();
    }
}

// Memory first, while the allocator holds no freed pages of earlier runs.
BENCHMARK(BM_NavigatorMemoryPerNode)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_HandLoopFloor)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DatasetWalkOnly)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NavigatorEagerActivation)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NavigatorSelectAcrossTheTree)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
