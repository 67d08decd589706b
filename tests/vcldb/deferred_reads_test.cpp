// A detail's re-read that waits until its rows are looked at: whoever looks
// (a data-aware link, a handler, a reader of its records, a detail of its
// own, something attached later) sees exactly what the re-read on every
// master move shows.
#include "DB.h"
#include "DataLink.h"
#include "SQLiteDB.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;

namespace {

// The process id keeps two test processes running at once from sharing a file. Within one process
// each call gives the same path, and that is how MakeDb, TChain and the second connection of the
// last test all reach one database.
std::string DbFile() {
    return (std::filesystem::temp_directory_path() / ("vesker_deferred_reads_" + std::to_string(::getpid()) + ".db"))
        .string();
}

// Starts from no file, because CREATE TABLE would fail on tables left by an earlier run. The rows
// cover the shapes a detail can take: customer 1 has orders 10 and 11, customer 2 has only 12,
// customer 3 has none, and customer 4 has 13 and 14. Order 11 has two items and the other orders
// one each.
void MakeDb() {
    std::filesystem::remove(DbFile());
    TOwned<TSQLiteConnection> db(new TSQLiteConnection(nullptr));
    db->SetDatabaseName(DbFile());
    db->SetCreateIfMissing(true);
    db->SetConnected(true);
    db->ExecuteDirect(
        "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
        "CREATE TABLE customers(id INTEGER PRIMARY KEY, name TEXT);"
        "CREATE TABLE orders(id INTEGER PRIMARY KEY, customer_id INTEGER, label TEXT);"
        "CREATE TABLE items(id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT);"
        "INSERT INTO customers VALUES (1, 'C1'), (2, 'C2'), (3, 'C3'), (4, 'C4');"
        "INSERT INTO orders VALUES (10, 1, 'O10'), (11, 1, 'O11'), (12, 2, 'O12'), (13, 4, 'O13'), (14, 4, 'O14');"
        "INSERT INTO items VALUES (100, 10, 'I100'), (101, 11, 'I101'), (102, 11, 'I102'), (103, 12, 'I103'),"
        " (104, 14, 'I104'), (105, 13, 'I105');");
}

// Customers -> orders -> items, each with a data source, and a log that the
// case's observers write to.
struct TChain {
    // Owner of the connection, tables and sources made below, so the raw pointers are only
    // borrowed. As the first member it is destroyed after Links, and the links can still leave
    // living sources.
    TOwned<TComponent> Owner{new TComponent(nullptr)};
    TSQLiteConnection* Db;
    TSQLiteTable *Customers, *Orders, *Items;
    TDataSource *CustomersSource, *OrdersSource, *ItemsSource;
    // Held by pointer so that a link keeps its address when the vector grows: the handlers set in
    // Watch capture that address.
    std::vector<std::unique_ptr<TFieldDataLink>> Links;
    std::vector<std::string> Log;

    TSQLiteTable* Table(const char* name, const char* table) {
        auto* t = new TSQLiteTable(Owner.get());
        t->SetName(name);
        t->SetConnection(Db);
        t->SetTableName(table);
        t->SetIndexFieldNames("id");
        return t;
    }
    TDataSource* Source(const char* name, TDataSet* ds) {
        auto* s = new TDataSource(Owner.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }
    // Whether detail reads are deferred is the sole difference between two chains, so a difference
    // in their logs comes from the deferral.
    explicit TChain(bool deferring) {
        Owner->SetName("Chain");
        Db = new TSQLiteConnection(Owner.get());
        Db->SetDatabaseName(DbFile());
        Db->SetConnected(true);
        Customers = Table("Customers", "customers");
        Orders = Table("Orders", "orders");
        Items = Table("Items", "items");
        CustomersSource = Source("CustomersSource", Customers);
        OrdersSource = Source("OrdersSource", Orders);
        ItemsSource = Source("ItemsSource", Items);
        Orders->SetMasterSource(CustomersSource);
        Orders->SetMasterFields("id");
        Orders->SetDetailFields("customer_id");
        Items->SetMasterSource(OrdersSource);
        Items->SetMasterFields("id");
        Items->SetDetailFields("order_id");
        // The flag is set before each table opens, and a master opens before its details, so every
        // detail finds its master's key on its first read.
        for (TSQLiteTable* t : {Customers, Orders, Items}) {
            t->SetDeferDetailReads(deferring);
            t->Open();
        }
    }
    // What a reader sees of a dataset now.
    std::string State(TDataSet* ds) {
        // Asking for the position, the count and the fields is itself a look, so in a deferring
        // chain this call is where a waiting read must have happened. On customer 1's first order
        // the text holds "Orders recno=1", "count=2" and ends in "10 1 O10".
        std::string s = ds->Name() + " recno=" + std::to_string(ds->RecNo()) + " eof=" + std::to_string(ds->Eof()) +
                        " bof=" + std::to_string(ds->BOF()) + " count=" + std::to_string(ds->RecordCount());
        for (TField* f : ds->Fields()) s += " " + f->AsString();
        return s;
    }
    void Note(const std::string& s) { Log.push_back(s); }
    // Handlers and field name are in place before the source is set, so what the attaching itself
    // raises is logged too. A link without a bound field logs "-". The returned pointer is
    // borrowed from Links.
    TFieldDataLink* Watch(TDataSource* source, const char* field) {
        auto link = std::make_unique<TFieldDataLink>();
        TFieldDataLink* l = link.get();
        l->OnDataChange = TNotifyEvent(Owner.get(), [this, l](TObject*) {
            Note("change " + l->DataSet()->Name() + " " + (l->Field() ? l->Field()->AsString() : "-"));
        });
        l->OnActiveChange = TNotifyEvent(Owner.get(), [this, l](TObject*) {
            Note("active " + std::to_string(l->Active()) + " " + (l->Field() ? l->Field()->AsString() : "-"));
        });
        l->SetFieldName(field);
        l->SetDataSource(source);
        Links.push_back(std::move(link));
        return l;
    }
    // The handler reads the dataset from inside the notice, so it tests both that the notice comes
    // and which rows are there when it does.
    void AfterScrollOf(TDataSet* ds) {
        ds->AfterScroll = TDataSetNotifyEvent(Owner.get(), [this](TDataSet* d) { Note("scroll " + State(d)); });
    }
    // The master's moves: keys that change, keys that stay, a re-read of
    // the master itself.
    void Moves(const std::function<void()>& after) {
        TBookmark second = nullptr;
        Customers->First();
        after();
        Customers->Next();
        second = Customers->GetBookmark();
        after();
        // Two moves with no look between them: customer 3, who has no orders, is passed over, and
        // the callback next runs on customer 4.
        Customers->Next();
        Customers->Next();
        after();
        // The master is on customer 4 already, so the key that the details depend on stays the
        // same.
        Customers->Locate("id", {std::int64_t(4)});
        after();
        // Goes from customer 4 to 3 and jumps by bookmark to 2, again with a single look at the
        // end.
        Customers->Prior();
        Customers->GotoBookmark(second);
        after();
        Customers->Refresh();
        Customers->Last();
        after();
        Customers->FreeBookmark(second);
    }
};

// Run is called twice, each time with a new chain over a new database. It has to log at least one
// line and do the same steps both times, since the two logs are compared line by line.
struct TObserverCase {
    const char* Name;
    std::function<void(TChain&)> Run;
};

const TObserverCase kObservers[] = {
    {"reader after every move",
     [](TChain& c) {
         c.Moves([&] {
             c.Note(c.State(c.Orders));
             c.Note(c.State(c.Items));
         });
     }},
    {"reader of items only", [](TChain& c) { c.Moves([&] { c.Note(c.State(c.Items)); }); }},
    {"reader at the end only",
     [](TChain& c) {
         // Both detail levels are still waiting when the look comes, and items are read before
         // orders, so the look at the lowest level has to bring the level above it up to date
         // first.
         c.Moves([] {});
         c.Note(c.State(c.Items));
         c.Note(c.State(c.Orders));
     }},
    {"bookmarks of the detail",
     [](TChain& c) {
         c.Moves([&] {
             TBookmark b = c.Orders->GetBookmark();
             c.Note("valid " + std::to_string(c.Orders->BookmarkValid(b)));
             c.Orders->FreeBookmark(b);
         });
     }},
    {"a bookmark held across the moves",
     [](TChain& c) {
         c.Customers->First();
         // Taken on an order of customer 1, so the rows shown for customers 2 and 4 do not include
         // it.
         TBookmark held = c.Orders->GetBookmark();
         c.Moves([&] { c.Note("valid " + std::to_string(c.Orders->BookmarkValid(held))); });
         c.Customers->First();
         TBookmark here = c.Orders->GetBookmark();
         c.Customers->Next();
         c.Note("compare " + std::to_string(c.Orders->CompareBookmarks(held, here)));
         c.Orders->FreeBookmark(here);
         c.Orders->FreeBookmark(held);
     }},
    {"detail moved, master away and back",
     [](TChain& c) {
         c.Customers->First();
         // The cursor leaves the first order of customer 1 before the master goes to customer 2
         // and back. At the next look the master's key is 1 again, as at the last read, so
         // comparing keys alone would not tell that two re-reads were due. The log shows whether
         // the cursor ends up in the same place.
         c.Orders->Next();
         c.Note(c.State(c.Orders));
         c.Customers->Next();
         c.Customers->First();
         c.Note(c.State(c.Orders));
     }},
    {"field link on the detail",
     [](TChain& c) {
         c.Watch(c.OrdersSource, "label");
         c.Moves([] {});
     }},
    {"field link on the detail's detail",
     [](TChain& c) {
         // The link sits two levels below the table that moves, so a change of customer has to
         // pass through orders to reach it.
         c.Watch(c.ItemsSource, "product");
         c.Moves([] {});
     }},
    {"AfterScroll of the detail",
     [](TChain& c) {
         c.AfterScrollOf(c.Orders);
         c.Moves([] {});
     }},
    {"OnDataChange of the detail's source",
     [](TChain& c) {
         c.OrdersSource->OnDataChange =
             TDataChangeEvent(c.Owner.get(), [&c](TObject*, TField*) { c.Note("data " + c.State(c.Orders)); });
         c.Moves([] {});
     }},
    {"link attached after the moves",
     [](TChain& c) {
         c.Moves([] {});
         c.Watch(c.ItemsSource, "product");
         c.Customers->First();
     }},
    {"data source attached after the moves",
     [](TChain& c) {
         c.Moves([] {});
         // Created without a dataset so that the handler is already there when SetDataSet attaches
         // it to the waiting items.
         auto* late = c.Source("Late", nullptr);
         late->OnDataChange = TDataChangeEvent(c.Owner.get(), [&c](TObject*, TField*) { c.Note("late"); });
         late->SetDataSet(c.Items);
         c.Note(c.State(c.Items));
         c.Customers->First();
     }},
    {"handler assigned after the moves",
     [](TChain& c) {
         c.Moves([] {});
         c.AfterScrollOf(c.Items);
         c.Note(c.State(c.Items));
         // The moves end on customer 4, the last row, so this Next has no further row to go to.
         c.Customers->Next();
     }},
    // Handlers that come while the details wait, at every level: the next
    // move of the master is heard as a read on every move would have been.
    {"handlers assigned between the moves",
     [](TChain& c) {
         // Attached without an OnDataChange handler, so at first nothing in this case listens to
         // the items. The steps below give and take handlers one at a time, with master moves in
         // between.
         auto silent = std::make_unique<TFieldDataLink>();
         silent->SetFieldName("product");
         silent->SetDataSource(c.ItemsSource);
         c.Moves([] {});
         c.Customers->First();
         c.Customers->Next();
         c.OrdersSource->OnDataChange =
             TDataChangeEvent(c.Owner.get(), [&c](TObject*, TField*) { c.Note("orders " + c.State(c.Orders)); });
         // From customer 2 to 3: the handler on the orders hears of a detail that becomes empty.
         c.Customers->Next();
         c.OrdersSource->OnDataChange = nullptr;
         c.Customers->Next();
         c.Customers->Next();
         silent->OnDataChange = TNotifyEvent(c.Owner.get(), [&c, l = silent.get()](TObject*) {
             c.Note("silent " + (l->Field() ? l->Field()->AsString() : std::string("-")));
         });
         // From customer 4 back to 3, now with a listener at the lowest level only.
         c.Customers->Prior();
         silent->OnDataChange = nullptr;
         c.Customers->Prior();
         c.Customers->Prior();
         c.CustomersSource->OnDataChange =
             TDataChangeEvent(c.Owner.get(), [&c](TObject*, TField*) { c.Note("master " + c.State(c.Items)); });
         // From customer 1 to 2. This handler sits on the master's own source and reads the items,
         // two levels down, while the master's notice is still being given out.
         c.Customers->Next();
         c.CustomersSource->OnDataChange = nullptr;
         c.Customers->First();
         c.Customers->Next();
         c.AfterScrollOf(c.Orders);
         c.Customers->Next();
         silent->SetDataSource(nullptr);
     }},
    {"master's controls disabled between the moves",
     [](TChain& c) {
         c.Watch(c.OrdersSource, "label");
         c.Customers->First();
         c.Customers->DisableControls();
         // Customer 1 to 3 while the master holds its notices; the Next after EnableControls then
         // goes to 4 in the normal way.
         c.Customers->Next();
         c.Customers->Next();
         c.Customers->EnableControls();
         c.Customers->Next();
         c.Note(c.State(c.Items));
     }},
    {"controls disabled across the moves",
     [](TChain& c) {
         c.Orders->DisableControls();
         c.Moves([] {});
         // Attached while the orders hold their notices, so whatever EnableControls lets out
         // becomes part of the comparison.
         c.Watch(c.OrdersSource, "label");
         c.Orders->EnableControls();
     }},
    {"an edit of the detail",
     [](TChain& c) {
         c.Moves([] {});
         // Edit is the first look after the moves. It must open an order of customer 4, where the
         // master stopped, and not a row read for an earlier customer.
         c.Orders->Edit();
         c.Orders->FieldByName("label")->SetAsString("edited");
         c.Orders->Post();
         c.Customers->First();
         c.Note(c.State(c.Orders));
     }},
};

}  // namespace

TEST(DeferredReads, EveryObserverSeesWhatAReadOnEveryMoveShows) {
    for (const TObserverCase& o : kObservers) {
        SCOPED_TRACE(o.Name);
        MakeDb();
        std::vector<std::string> plain, deferred;
        std::int64_t plainReads = 0, deferredReads = 0;
        {
            // The block ends this chain, and with it its connection, before MakeDb replaces the
            // file.
            TChain c(false);
            o.Run(c);
            plain = c.Log;
            plainReads = c.Orders->ReadCount() + c.Items->ReadCount();
        }
        // Made anew because a case may write, as the edit of a label does, and both runs must
        // start from equal rows.
        MakeDb();
        {
            TChain c(true);
            o.Run(c);
            deferred = c.Log;
            deferredReads = c.Orders->ReadCount() + c.Items->ReadCount();
        }
        EXPECT_EQ(deferred, plain);
        // Two empty logs would be equal as well, so a case that records nothing counts as a
        // failure.
        EXPECT_FALSE(plain.empty());
        // Nothing looking while the master moves: the re-reads are skipped.
        if (std::string(o.Name) == "reader at the end only") {
            EXPECT_LT(deferredReads, plainReads);
        }
    }
    std::filesystem::remove(DbFile());
}

TEST(DeferredReads, AReadThatFailsLateRaisesAtTheLook) {
    MakeDb();
    TChain c(true);
    c.Customers->First();
    // The key changes from 1 to 2 with nobody looking, which leaves the re-read of the orders
    // waiting.
    c.Customers->Next();
    // The detail's table goes while its re-read waits: the look reports it.
    TOwned<TSQLiteConnection> other(new TSQLiteConnection(nullptr));
    other->SetDatabaseName(DbFile());
    other->SetConnected(true);
    other->ExecuteDirect("DROP TABLE items; DROP TABLE orders;");
    // First needs the rows, so the waiting SELECT runs here and meets the missing table. The
    // master's Next above had already returned without an error.
    EXPECT_THROW(c.Orders->First(), ESQLiteError);
    std::filesystem::remove(DbFile());
}
