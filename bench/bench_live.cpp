// Live trees (TNavigatorLink) over SQLite:
//  - a refresh that keeps what was open, against a fresh activation of the
//    same navigator, for a parent-link tree of 1,000,000 nodes with 1,000
//    and 100,000 expanded nodes (ratio counter: refresh / activation);
//  - the same for a master/detail tree of 610,000 nodes (10,000 customers
//    with 60 orders each);
//  - one record's caption posted through the dataset and placed in the tree
//    in place, in trees of 10,000 and 1,000,000 nodes (the post included);
//  - a record appended and placed in place, in the same trees;
//  - a cursor walk under an active navigator with and without AutoRefresh.
// The generated databases are kept in $TMPDIR/live_bench.
#include "FTreenav.h"
#include "Filer.h"
#include "Forms.h"
#include "NavigatorLink.h"
#include "SQLiteDB.h"
#include "Treenavi.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path BenchDir() {
    const char* tmp = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(tmp && *tmp ? tmp : "/tmp") / "live_bench";
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs `fill` on a new database file once; later runs reuse it.
template <class Fill>
std::string MakeDb(const std::string& name, Fill fill) {
    const std::string file = (BenchDir() / (name + ".db")).string();
    if (std::filesystem::exists(file)) return file;
    const std::string part = file + ".part";
    std::filesystem::remove(part);
    TOwned<TSQLiteConnection> conn(new TSQLiteConnection(nullptr));
    conn->SetDatabaseName(part);
    conn->SetCreateIfMissing(true);
    conn->Open();
    conn->ExecuteDirect("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF");
    conn->StartTransaction();
    fill(*conn);
    conn->Commit();
    conn->Close();
    std::filesystem::rename(part, file);
    return file;
}

// Inserts rows in statements of a thousand.
class TInserter {
public:
    TInserter(TSQLiteConnection& c, std::string head) : FConn(c), FHead(std::move(head)) {}
    ~TInserter() { Flush(); }
    void Add(const std::string& row) {
        FSql += (FSql.empty() ? FHead : ",") + row;
        if (++FCount % 1000 == 0) Flush();
    }
    void Flush() {
        if (!FSql.empty()) FConn.ExecuteDirect(FSql);
        FSql.clear();
    }

private:
    TSQLiteConnection& FConn;
    std::string FHead, FSql;
    int FCount = 0;
};

// A tree of fan-out 5 to 20.
std::string ParentLinkDb(int rows) {
    return MakeDb("tree" + std::to_string(rows), [rows](TSQLiteConnection& c) {
        c.ExecuteDirect("CREATE TABLE tree(id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT)");
        std::mt19937 rng(7);
        TInserter ins(c, "INSERT INTO tree VALUES ");
        for (int id = 1; id <= rows; ++id) {
            const int parent = id <= 10 ? 0 : 1 + static_cast<int>((id - 1) / (5 + rng() % 16));
            ins.Add("(" + std::to_string(id) + "," + (parent ? std::to_string(parent) : "NULL") + ",'node " +
                    std::to_string(id) + "')");
        }
    });
}

struct TParentLink {
    TOwned<TForm> Form{new TForm(nullptr)};
    TSQLiteConnection* Conn;
    TSQLiteTable* Table;
    TBrennikNavigator* Nav;
    TNavigatorLink* Link;

    explicit TParentLink(int rows) {
        Conn = new TSQLiteConnection(Form.get());
        Conn->SetDatabaseName(ParentLinkDb(rows));
        Conn->Open();
        Conn->ExecuteDirect("PRAGMA synchronous=OFF");
        Table = new TSQLiteTable(Form.get());
        Table->SetConnection(Conn);
        Table->SetTableName("tree");
        Table->Open();
        auto* src = new TDataSource(Form.get());
        src->SetDataSet(Table);
        Nav = new TBrennikNavigator(Form.get());
        Nav->SetDataFieldID("id");
        Nav->SetDataFieldShow("name");
        Nav->SetDataFieldParent("parent_id");
        Nav->SetDataSource(src);
        Nav->setactive(true);
        Link = new TNavigatorLink(Form.get());
        Link->SetNavigator(Nav);
    }
    // Opens `count` nodes spread over the tree (each with its ancestors).
    void ExpandSome(int count) {
        std::vector<TTreeNode*> inner;
        for (TTreeNode* n = Nav->Items().GetFirstNode(); n; n = n->GetNext())
            if (n->GetCount() > 0) inner.push_back(n);
        const std::size_t step = std::max<std::size_t>(1, inner.size() / static_cast<std::size_t>(count));
        int opened = 0;
        for (std::size_t i = 0; i < inner.size() && opened < count; i += step, ++opened) inner[i]->Expand(false);
        Nav->SetSelection(inner[inner.size() / 2]);
    }
};

void BM_ParentLinkRefreshAgainstActivation(benchmark::State& state) {
    TParentLink t(1'000'000);
    t.ExpandSome(static_cast<int>(state.range(0)));
    double refresh = 0, activation = 0, activationOnly = 0;
    for (auto _ : state) {
        auto a = Clock::now();
        t.Link->Refresh();
        auto b = Clock::now();
        // A fresh activation of a second navigator over the same rows.
        {
            TOwned<TComponent> root(new TComponent(nullptr));
            auto* src = new TDataSource(root.get());
            src->SetDataSet(t.Table);
            auto* nav = new TBrennikNavigator(root.get());
            nav->SetDataFieldID("id");
            nav->SetDataFieldShow("name");
            nav->SetDataFieldParent("parent_id");
            nav->SetDataSource(src);
            auto c = Clock::now();
            nav->setactive(true);
            auto built = Clock::now();
            nav->setactive(false);
            auto d = Clock::now();
            activation += std::chrono::duration<double>(d - c).count();
            activationOnly += std::chrono::duration<double>(built - c).count();
        }
        refresh += std::chrono::duration<double>(b - a).count();
    }
    state.counters["refresh_ms"] = refresh * 1000 / static_cast<double>(state.iterations());
    state.counters["activation_ms"] = activation * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = refresh / activation;
    // Against the build alone, without the removal a refresh also does.
    state.counters["ratio_to_build"] = refresh / activationOnly;
}
BENCHMARK(BM_ParentLinkRefreshAgainstActivation)->Arg(1000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ParentLinkCaptionInPlace(benchmark::State& state) {
    TParentLink t(static_cast<int>(state.range(0)));
    t.Link->SetAutoRefresh(true);
    t.ExpandSome(1000);
    TField* name = t.Table->FieldByName("name");
    int k = 0;
    for (auto _ : state) {
        t.Table->Edit();
        name->SetAsString("renamed " + std::to_string(++k));
        t.Table->Post();
    }
    state.counters["in_place"] = static_cast<double>(t.Link->InPlaceUpdates());
    state.counters["fallbacks"] = static_cast<double>(t.Link->FallbackRefreshes());
}
BENCHMARK(BM_ParentLinkCaptionInPlace)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

// A new record appended through the dataset and placed in the tree (under
// its parent, with any records that already named its ID as their parent).
void BM_ParentLinkInsertInPlace(benchmark::State& state) {
    // The rows a run adds go again, before and after it.
    TOwned<TSQLiteConnection> clean(new TSQLiteConnection(nullptr));
    clean->SetDatabaseName(ParentLinkDb(static_cast<int>(state.range(0))));
    clean->Open();
    clean->ExecuteDirect("DELETE FROM tree WHERE id > 2000000");
    TParentLink t(static_cast<int>(state.range(0)));
    t.Link->SetAutoRefresh(true);
    int id = 2'000'000;
    for (auto _ : state) {
        t.Table->Append();
        t.Table->FieldByName("id")->SetAsString(std::to_string(++id));
        t.Table->FieldByName("parent_id")->SetAsString("5");
        t.Table->FieldByName("name")->SetAsString("new");
        t.Table->Post();
    }
    state.counters["fallbacks"] = static_cast<double>(t.Link->FallbackRefreshes());
    clean->ExecuteDirect("DELETE FROM tree WHERE id > 2000000");
}
BENCHMARK(BM_ParentLinkInsertInPlace)->Arg(10'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A cursor walk over every record of a 1,000,000-row table under an active
// navigator, with the link following changes (AutoRefresh) and without.
void BM_ParentLinkWalkWithAutoRefresh(benchmark::State& state) {
    TParentLink t(1'000'000);
    t.Link->SetAutoRefresh(state.range(0) != 0);
    for (auto _ : state) {
        for (t.Table->First(); !t.Table->Eof(); t.Table->Next()) {}
    }
}
BENCHMARK(BM_ParentLinkWalkWithAutoRefresh)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

// 10,000 customers with 60 orders each, as a form with a static navigator.
struct TMasterDetail {
    TOwned<TForm> Form;
    TVeskerNavigator* Nav;
    TNavigatorLink* Link;

    TMasterDetail() {
        const std::string file = MakeDb("shop610k", [](TSQLiteConnection& c) {
            c.ExecuteDirect(
                "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"
                "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER, odate TEXT);"
                "CREATE INDEX orders_customer ON orders(customer_id, id)");
            TInserter cu(c, "INSERT INTO customers VALUES ");
            TInserter od(c, "INSERT INTO orders VALUES ");
            int o = 0;
            for (int i = 1; i <= 10'000; ++i) {
                cu.Add("(" + std::to_string(i) + ",'customer " + std::to_string(i) + "')");
                for (int k = 0; k < 60; ++k, ++o)
                    od.Add("(" + std::to_string(o + 1) + "," + std::to_string(i) + ",'order " + std::to_string(o + 1) +
                           "')");
            }
        });
        const std::string text =
            "object Shop: TForm\n object Db: TSQLiteConnection\n  DatabaseName = '" + file +
            "'\n  Connected = True\n end\n object Customers: TTable\n  Connection = Db\n"
            "  TableName = 'customers'\n  Active = True\n end\n object CustName: TStringField\n"
            "  FieldName = 'name'\n  DataSet = Customers\n end\n object CustId: TIntegerField\n"
            "  FieldName = 'id'\n  DataSet = Customers\n end\n object CustSrc: TDataSource\n"
            "  DataSet = Customers\n end\n object Orders: TTable\n  Connection = Db\n"
            "  TableName = 'orders'\n  MasterSource = CustSrc\n  MasterFields = 'id'\n"
            "  DetailFields = 'customer_id'\n  Active = True\n end\n object OrderDate: TStringField\n"
            "  FieldName = 'odate'\n  DataSet = Orders\n end\n object OrderCust: TIntegerField\n"
            "  FieldName = 'customer_id'\n  DataSet = Orders\n end\n object Nav: TVeskerNavigator\n"
            "  StructureTree = St\n  static = True\n  Active = True\n end\n"
            " object St: TStructureTree\n  Items = ('Customers:CustName' #9+'Orders:OrderDate')\n"
            " end\n object Link: TNavigatorLink\n  Navigator = Nav\n end\nend\n";
        Form.reset(static_cast<TForm*>(ReadComponentFromText(text, nullptr, {})));
        Nav = static_cast<TVeskerNavigator*>(Form->FindComponent("Nav"));
        Link = static_cast<TNavigatorLink*>(Form->FindComponent("Link"));
    }
};

void BM_MasterDetailRefreshAgainstActivation(benchmark::State& state) {
    TMasterDetail t;
    const int count = static_cast<int>(state.range(0));
    // Nodes opened spread over the tree, one selected.
    auto expandSome = [&] {
        std::vector<TTreeNode*> nodes;
        for (TTreeNode* n = t.Nav->Items().GetFirstNode(); n; n = n->GetNext()) nodes.push_back(n);
        const std::size_t step = std::max<std::size_t>(1, nodes.size() / static_cast<std::size_t>(count));
        int opened = 0;
        for (std::size_t i = 0; i < nodes.size() && opened < count; i += step, ++opened) nodes[i]->Expand(false);
        t.Nav->SetSelection(nodes[nodes.size() / 2]);
    };
    double refresh = 0, activation = 0;
    for (auto _ : state) {
        state.PauseTiming();
        expandSome();
        state.ResumeTiming();
        auto a = Clock::now();
        t.Link->Refresh();
        auto b = Clock::now();
        t.Nav->Set_Active(false);
        auto c = Clock::now();
        t.Nav->Set_Active(true);
        auto d = Clock::now();
        refresh += std::chrono::duration<double>(b - a).count();
        activation += std::chrono::duration<double>(d - c).count();
    }
    state.counters["refresh_ms"] = refresh * 1000 / static_cast<double>(state.iterations());
    state.counters["activation_ms"] = activation * 1000 / static_cast<double>(state.iterations());
    state.counters["ratio"] = refresh / activation;
}
BENCHMARK(BM_MasterDetailRefreshAgainstActivation)
    ->Arg(1000)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
