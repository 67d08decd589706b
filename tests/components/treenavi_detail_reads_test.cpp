// Tree navigator over SQLite tables, built with the detail reads the data
// layer shortens (a detail served from one read of its table, re-reads that
// wait until looked at) and without them: the same trees, the same records
// behind every node, the same field values, whatever the data holds.
#include "Treenavi.h"

#include "DB.h"
#include "Forms.h"
#include "SQLiteDB.h"
#include "TreeShape.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;

namespace {

// Fifty customers with two orders each and two items per order: enough
// master records for a detail to switch to one read of its table.
const char* const kBaseRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50)"
    " INSERT INTO customers(id, code, name) SELECT i, i, 'Customer ' || i FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100)"
    " INSERT INTO orders(id, cust_code, label) SELECT i, (i * 37) % 50 + 1, 'Order ' || ((i * 61) % 100) FROM n;"
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200)"
    " INSERT INTO items(id, order_id, product) SELECT i, (i * 53) % 100 + 1, 'Product ' || (i % 7) FROM n;";

struct TCase {
    const char* Name;
    const char* CodeType;      // customers.code, the master key
    const char* CustCodeType;  // orders.cust_code, the detail key
    const char* OrderIndex;    // orders' IndexFieldNames
    const char* Rows;          // after the base rows
    const char* Between;       // run through another connection between two activations
};

const TCase kCases[] = {
    {"plain", "INTEGER", "INTEGER", "id", "", ""},
    {"null_keys", "INTEGER", "INTEGER", "id",
     "UPDATE customers SET code = NULL WHERE id IN (3, 17);"
     "UPDATE orders SET cust_code = NULL WHERE id IN (5, 40, 41);",
     ""},
    {"duplicate_keys", "INTEGER", "INTEGER", "id", "UPDATE customers SET code = 7 WHERE id IN (8, 9, 30);", ""},
    {"missing_masters", "INTEGER", "INTEGER", "id",
     "UPDATE orders SET cust_code = 999 WHERE id % 9 = 0; UPDATE items SET order_id = 5000 WHERE id % 11 = 0;", ""},
    {"order_differs_from_index", "INTEGER", "INTEGER", "label", "", ""},
    {"text_detail_keys", "INTEGER", "TEXT", "id",
     "UPDATE orders SET cust_code = '0' || cust_code WHERE id % 4 = 0;"
     "UPDATE orders SET cust_code = ' ' || cust_code WHERE id % 4 = 1;",
     ""},
    {"text_master_keys", "TEXT", "INTEGER", "id",
     "UPDATE customers SET code = '0' || code WHERE id % 3 = 0; UPDATE customers SET code = 'x' WHERE id = 10;", ""},
    {"untyped_mixed_keys", "", "", "id",
     "UPDATE orders SET cust_code = CAST(cust_code AS TEXT) WHERE id % 2 = 0;"
     "UPDATE orders SET cust_code = cust_code + 0.0 WHERE id % 5 = 0;"
     "UPDATE customers SET code = CAST(code AS TEXT) WHERE id % 7 = 0;",
     ""},
    {"float_keys", "REAL", "INTEGER", "id", "UPDATE customers SET code = code + 0.5 WHERE id % 6 = 0;", ""},
    // Integer keys far apart (looked up by hash), and at both ends of the
    // 64-bit range (a span that does not fit 64 bits).
    {"sparse_keys", "INTEGER", "INTEGER", "id",
     "UPDATE customers SET code = code * 1000003 - 40000000; UPDATE orders SET cust_code = cust_code * 1000003 - "
     "40000000;",
     ""},
    {"extreme_keys", "INTEGER", "INTEGER", "id",
     "UPDATE orders SET cust_code = 9223372036854775807 WHERE cust_code = 4;"
     "UPDATE orders SET cust_code = -9223372036854775808 WHERE cust_code = 5;"
     "UPDATE customers SET code = 9223372036854775807 WHERE id = 4;"
     "UPDATE customers SET code = -9223372036854775808 WHERE id = 5;",
     ""},
    {"changed_between_activations", "INTEGER", "INTEGER", "id", "",
     "UPDATE orders SET label = 'Renamed' WHERE id = 12; DELETE FROM items WHERE id % 3 = 0;"
     "INSERT INTO orders(id, cust_code, label) VALUES (500, 4, 'New order');"
     "INSERT INTO items(id, order_id, product) VALUES (900, 500, 'New item');"
     "UPDATE orders SET cust_code = 2 WHERE id = 13;"},
};

std::string DbFile(const TCase& c) {
    return (std::filesystem::temp_directory_path() /
            ("vesker_detail_reads_" + std::to_string(::getpid()) + "_" + c.Name + ".db"))
        .string();
}

// A form with customers -> orders -> items over one SQLite file and a static
// navigator over them; `shortened` switches the data layer's shortened
// detail reads on or off for every table.
struct TSqlShop {
    TOwned<TForm> Form{new TForm(nullptr)};
    TSQLiteConnection* Db;
    std::vector<TSQLiteTable*> Tables;
    TVeskerNavigator* Nav;

    TSQLiteTable* Table(const char* name, const char* table, const char* index,
                        std::vector<std::pair<const char*, const char*>> fields, bool shortened) {
        auto* t = new TSQLiteTable(Form.get());
        t->SetName(name);
        t->SetConnection(Db);
        t->SetTableName(table);
        t->SetIndexFieldNames(index);
        t->SetDetailFromOneRead(shortened);
        t->SetDeferDetailReads(shortened);
        for (auto [fieldName, column] : fields) {
            auto* f = new TStringField(Form.get());
            f->SetName(fieldName);
            f->SetFieldName(column);
            f->SetDataSet(t);
        }
        Tables.push_back(t);
        return t;
    }
    TDataSource* Source(const char* name, TDataSet* ds) {
        auto* s = new TDataSource(Form.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }

    TSqlShop(const std::string& file, const TCase& c, bool shortened) {
        Form->SetName("DetailReads");
        Db = new TSQLiteConnection(Form.get());
        Db->SetName("Db");
        Db->SetDatabaseName(file);
        Db->SetConnected(true);
        auto* customers = Table("Customers", "customers", "id",
                                {{"CustId", "id"}, {"CustCode", "code"}, {"CustName", "name"}}, shortened);
        auto* orders = Table("Orders", "orders", c.OrderIndex,
                             {{"OrderId", "id"}, {"OrderCust", "cust_code"}, {"OrderLabel", "label"}}, shortened);
        auto* items = Table("Items", "items", "id",
                            {{"ItemId", "id"}, {"ItemOrder", "order_id"}, {"ItemProduct", "product"}}, shortened);
        orders->SetMasterSource(Source("CustomersSource", customers));
        orders->SetMasterFields("code");
        orders->SetDetailFields("cust_code");
        items->SetMasterSource(Source("OrdersSource", orders));
        items->SetMasterFields("id");
        items->SetDetailFields("order_id");
        for (TSQLiteTable* t : Tables) t->Open();
        auto* tree = new TStructureTree(Form.get());
        TTreeNode* t1 = tree->Items().Add(nullptr, "Customers:CustName");
        TTreeNode* t2 = tree->Items().AddChild(t1, "Orders:OrderLabel");
        tree->Items().AddChild(t2, "Items:ItemProduct");
        Nav = new TVeskerNavigator(Form.get());
        Nav->set_StructureTree(tree);
        Nav->set_Static(true);
    }

    // Every node in index order with its level, and after selecting it the
    // record each table stands on (every field of it).
    std::string Dump() {
        std::string out;
        for (int i = 0; i < Nav->Items().GetCount(); ++i) {
            TTreeNode* n = Nav->Items().GetNodeFromIndex(i);
            Nav->SetSelection(n);
            out += std::to_string(n->GetLevel()) + " " + std::string(n->Text()) + " |";
            for (TSQLiteTable* t : Tables) {
                out += " " + t->Name() + "@" + std::to_string(t->RecNo()) + "/" + std::to_string(t->RecordCount());
                for (TField* f : t->Fields()) out += " " + f->AsString();
            }
            out += "\n";
        }
        return out;
    }
};

// Activations before and after another connection changes the tables; the
// one just before the change and the one after it are captured before any
// selection moves a dataset, so that nothing but the activations reads.
struct TRun {
    std::string Dump, Before, After, AfterDump;  // first activation; just before and after the change
    std::int64_t ItemReads = 0;                  // reads of items with its keyed query in the first activation
};

TRun Build(const TCase& c, bool shortened) {
    const std::string file = DbFile(c);
    TRun run;
    TSqlShop shop(file, c, shortened);
    TSQLiteTable* items = shop.Tables[2];
    const std::int64_t readsBefore = items->ReadCount();
    shop.Nav->Set_Active(true);
    run.ItemReads = items->ReadCount() - readsBefore;
    run.Dump = shop.Dump();
    shop.Nav->Set_Active(false);
    shop.Nav->Set_Active(true);
    run.Before = testsupport::IndexShape(shop.Nav->Items());
    shop.Nav->Set_Active(false);
    {
        TOwned<TSQLiteConnection> other(new TSQLiteConnection(nullptr));
        other->SetDatabaseName(file);
        other->SetConnected(true);
        if (*c.Between) other->ExecuteDirect(c.Between);
    }
    shop.Nav->Set_Active(true);
    run.After = testsupport::IndexShape(shop.Nav->Items());
    run.AfterDump = shop.Dump();
    return run;
}

void MakeDb(const TCase& c) {
    const std::string file = DbFile(c);
    std::filesystem::remove(file);
    TOwned<TSQLiteConnection> db(new TSQLiteConnection(nullptr));
    db->SetDatabaseName(file);
    db->SetCreateIfMissing(true);
    db->SetConnected(true);
    db->ExecuteDirect(std::string("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; CREATE TABLE customers(id "
                                  "INTEGER PRIMARY KEY, code ") +
                      c.CodeType +
                      ", name TEXT);"
                      "CREATE TABLE orders(id INTEGER PRIMARY KEY, cust_code " +
                      c.CustCodeType +
                      ", label TEXT);"
                      "CREATE TABLE items(id INTEGER PRIMARY KEY, order_id INTEGER, product TEXT);"
                      "CREATE INDEX orders_cust ON orders(cust_code);"
                      "CREATE INDEX items_order ON items(order_id);" +
                      kBaseRows + c.Rows);
}

}  // namespace

TEST(DetailReads, EveryShapeOfDataGivesTheTreeOfOneQueryPerMasterRecord) {
    for (const TCase& c : kCases) {
        SCOPED_TRACE(c.Name);
        MakeDb(c);
        const TRun plain = Build(c, false);
        MakeDb(c);
        const TRun shortened = Build(c, true);
        std::filesystem::remove(DbFile(c));
        EXPECT_EQ(shortened.Dump, plain.Dump);
        EXPECT_EQ(shortened.Before, plain.Before);
        EXPECT_EQ(shortened.After, plain.After);
        EXPECT_EQ(shortened.AfterDump, plain.AfterDump);
        // The rows hold something to compare, and a change made elsewhere
        // between two activations is in the second tree.
        EXPECT_GT(plain.Dump.size(), 1000u);
        EXPECT_EQ(*c.Between != 0, plain.After != plain.Before);
        // On clean data items reads its table once instead of once per order.
        if (std::string(c.Name) == "plain") {
            EXPECT_LT(shortened.ItemReads * 2, plain.ItemReads);
        }
    }
}
