// SQLite datasets against real database files in a temporary folder.
#include "fixtures.h"

#include "Filer.h"
#include "Forms.h"
#include "SQLiteDB.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <map>

using namespace vcl;
using namespace dbtest;
namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder with the example database in it, and a form-like root with a
// connection to it.
class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dir = fs::temp_directory_path() /
              ("vcldb_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        DbFile = (Dir / "shop.db").string();
        TOwned<TSQLiteConnection> setup(new TSQLiteConnection(nullptr));
        setup->SetDatabaseName(DbFile);
        setup->SetCreateIfMissing(true);
        setup->Open();
        setup->ExecuteDirect(ReadFile(fs::path(VESKER_EXAMPLES_DIR) / "example.sql"));
        setup.reset();
        Form.reset(new TComponent(nullptr));
        Form->SetName("Form1");
        Conn = new TSQLiteConnection(Form.get());
        Conn->SetName("Conn");
        Conn->SetDatabaseName(DbFile);
    }
    void TearDown() override {
        Form.reset();
        fs::remove_all(Dir);
    }
    TSQLiteTable* Table(const char* name, const char* table) {
        auto* t = new TSQLiteTable(Form.get());
        t->SetName(name);
        t->SetConnection(Conn);
        t->SetTableName(table);
        return t;
    }
    // A value straight from the file, through a connection of its own.
    std::string Scalar(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(DbFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out = "<none>";
        if (sqlite3_step(st) == SQLITE_ROW)
            out = sqlite3_column_text(st, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(st, 0)) : "<null>";
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    fs::path Dir;
    std::string DbFile;
    TOwned<TComponent> Form;
    TSQLiteConnection* Conn = nullptr;
};

} // namespace

// A connection lists the datasets that use it, in the order they took it,
// closes them when it disconnects, and when it goes they close and forget it.
TEST_F(SQLiteTest, AConnectionKnowsItsDatasetsAndTheyForgetItWhenItGoes) {
    TSQLiteTable* customers = Table("Customers", "customers");
    TSQLiteTable* orders = Table("Orders", "orders");
    ASSERT_EQ(Conn->DataSetCount(), 2);
    EXPECT_EQ(Conn->GetDataSet(0), customers);
    EXPECT_EQ(Conn->GetDataSet(1), orders);
    EXPECT_THROW((void)Conn->GetDataSet(2), EListError);
    customers->Open();
    orders->Open();
    // Another connection cannot be taken while open; once closed it can.
    auto* other = new TSQLiteConnection(Form.get());
    other->SetDatabaseName(DbFile);
    EXPECT_THROW(orders->SetConnection(other), EDatabaseError);
    Conn->Close();  // closes both, with their events
    EXPECT_FALSE(customers->Active());
    EXPECT_FALSE(orders->Active());
    orders->SetConnection(other);
    EXPECT_EQ(Conn->DataSetCount(), 1);
    EXPECT_EQ(other->DataSetCount(), 1);
    orders->Free();
    EXPECT_EQ(other->DataSetCount(), 0);
    // The connection destroyed under an open dataset: the dataset closes and
    // forgets it, and says so when opened again.
    customers->Open();
    Conn->Free();
    Conn = nullptr;
    EXPECT_FALSE(customers->Active());
    EXPECT_EQ(customers->Connection(), nullptr);
    EXPECT_THROW(customers->Open(), EDatabaseError);
}

TEST_F(SQLiteTest, ConnectionErrorsCarrySQLitesMessage) {
    TOwned<TSQLiteConnection> c(new TSQLiteConnection(nullptr));
    c->SetName("Other");
    EXPECT_THROW(c->Open(), EDatabaseError);  // no DatabaseName
    c->SetDatabaseName((Dir / "missing.db").string());
    try {
        c->Open();
        FAIL();
    } catch (const ESQLiteError& e) {
        EXPECT_EQ(e.ErrorCode() & 0xff, SQLITE_CANTOPEN);
        EXPECT_NE(std::string(e.what()).find("unable to open database file"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("Other"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(Dir / "missing.db"));  // not created behind the user's back
    {
        std::ofstream junk(Dir / "junk.db", std::ios::binary);
        junk << std::string(4096, 'x');
    }
    c->SetDatabaseName((Dir / "junk.db").string());
    try {
        c->Open();
        FAIL();
    } catch (const ESQLiteError& e) {
        EXPECT_EQ(e.ErrorCode() & 0xff, SQLITE_NOTADB);
        EXPECT_NE(std::string(e.what()).find("file is not a database"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(c->Connected());
    // A relative name is relative to BaseDir.
    c->SetDatabaseName("shop.db");
    c->SetBaseDir(Dir.string());
    EXPECT_EQ(fs::path(c->FileName()), Dir / "shop.db");
    c->Open();
    EXPECT_TRUE(c->Connected());
    EXPECT_THROW(c->SetDatabaseName("x.db"), EDatabaseError);
}

TEST_F(SQLiteTest, TablesReadRowsTypesAndOrder) {
    TSQLiteTable* customers = Table("Customers", "customers");
    customers->Open();  // connects on demand
    EXPECT_TRUE(Conn->Connected());
    EXPECT_EQ(customers->RecordCount(), 5);
    EXPECT_EQ(customers->FieldByName("id")->ClassName(), "TIntegerField");
    EXPECT_EQ(customers->FieldByName("name")->ClassName(), "TStringField");
    EXPECT_TRUE(customers->FieldByName("email")->IsNull() == false);
    customers->SetRecNo(3);
    EXPECT_TRUE(customers->FieldByName("email")->IsNull());
    EXPECT_EQ(customers->FieldByName("email")->AsString(), "");
    customers->SetIndexFieldNames("city");
    EXPECT_EQ(Column(*customers, "city"),
              (std::vector<std::string>{"Bristol", "Gdansk", "Leeds", "Ostrava", "York"}));
    // Closing the connection closes its datasets.
    Conn->Close();
    EXPECT_FALSE(customers->Active());

    TSQLiteTable* items = Table("Items", "items");
    items->Open();
    EXPECT_EQ(items->FieldByName("unit_price")->ClassName(), "TFloatField");
    EXPECT_DOUBLE_EQ(items->FieldByName("unit_price")->AsFloat(), 18.5);
    EXPECT_EQ(items->FieldByName("unit_price")->AsString(), "18.5");
}

TEST_F(SQLiteTest, BadNamesAreClearErrorsAndNeverSQL) {
    TSQLiteTable* t = Table("T", "no_such_table");
    std::string msg = ErrorOf<ESQLiteError>([&] { t->Open(); });
    EXPECT_NE(msg.find("no such table"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Form1.T"), std::string::npos) << msg;
    EXPECT_FALSE(t->Active());
    // A name that would be SQL elsewhere is only ever a quoted name.
    t->SetTableName("customers; DROP TABLE orders");
    EXPECT_THROW(t->Open(), ESQLiteError);
    EXPECT_EQ(Scalar("SELECT count(*) FROM orders"), "12");
    t->SetTableName("customers");
    t->SetIndexFieldNames("city; nope");
    msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_NE(msg.find("nope"), std::string::npos) << msg;
    t->SetIndexFieldNames("");
    // Odd identifiers work because they are quoted.
    Conn->ExecuteDirect("CREATE TABLE \"we\"\"ird\" (\"na me\" TEXT, \"x;y\" INTEGER)");
    TSQLiteTable* odd = Table("Odd", "we\"ird");
    odd->Open();
    odd->Append();
    odd->FieldByName("na me")->SetAsString("Robert'); DROP TABLE customers;--");
    odd->FieldByName("x;y")->SetAsInteger(1);
    odd->Post();
    EXPECT_EQ(Scalar("SELECT \"na me\" FROM \"we\"\"ird\""), "Robert'); DROP TABLE customers;--");
    EXPECT_EQ(Scalar("SELECT count(*) FROM customers"), "5");
    // A persistent field without a column names both.
    auto* f = new TStringField(Form.get());
    f->SetName("CustomersPhone");
    f->SetFieldName("phone");
    f->SetDataSet(t);
    msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_NE(msg.find("phone"), std::string::npos);
    EXPECT_NE(msg.find("CustomersPhone"), std::string::npos);
}

TEST_F(SQLiteTest, DetailsFollowWithOnePreparedStatement) {
    TSQLiteTable* customers = Table("Customers", "customers");
    TSQLiteTable* orders = Table("Orders", "orders");
    TSQLiteTable* items = Table("Items", "items");
    auto* cs = MakeSource(Form.get(), "CustomersSource", customers);
    auto* os = MakeSource(Form.get(), "OrdersSource", orders);
    orders->SetMasterSource(cs);
    orders->SetMasterFields("id");
    orders->SetDetailFields("customer_id");
    items->SetMasterSource(os);
    items->SetMasterFields("id");
    items->SetDetailFields("order_id");
    customers->Open();
    orders->Open();
    items->Open();
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"101", "102", "103"}));
    orders->First();
    EXPECT_EQ(items->RecordCount(), 3);
    const std::int64_t prepared = Conn->PrepareCount();
    const std::int64_t reads = orders->ReadCount();
    std::vector<int> counts;
    for (customers->First(); !customers->Eof(); customers->Next()) counts.push_back(orders->RecordCount());
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 3, 2}));
    EXPECT_EQ(Conn->PrepareCount(), prepared);  // every refresh reused the statements
    // First() found the master where it was: no re-read for the same key.
    EXPECT_EQ(orders->ReadCount(), reads + 4);
    // Bookmarks of the detail name rows across master moves.
    customers->First();
    orders->Last();
    TBookmark b103 = orders->GetBookmark();
    customers->Next();
    EXPECT_THROW(orders->GotoBookmark(b103), EDatabaseError);
    EXPECT_EQ(orders->FieldByName("id")->AsInteger(), 104);
    customers->First();
    orders->GotoBookmark(b103);
    EXPECT_EQ(orders->FieldByName("id")->AsInteger(), 103);
    orders->Refresh();
    EXPECT_EQ(orders->FieldByName("id")->AsInteger(), 103);  // the refresh stayed on the record
    orders->FreeBookmark(b103);
    EXPECT_EQ(orders->BookmarkCount(), 0);
    // A new detail row takes the master's key.
    orders->Append();
    orders->FieldByName("order_date")->SetAsString("2024-04-01");
    orders->Post();
    EXPECT_EQ(Scalar("SELECT customer_id || '/' || status FROM orders WHERE order_date = '2024-04-01'"), "1/open");
    EXPECT_EQ(orders->FieldByName("status")->AsString(), "open");  // the database's default, read back
}

TEST_F(SQLiteTest, EditingRoundTripsThroughTheFile) {
    TSQLiteTable* t = Table("Customers", "customers");
    t->Open();
    t->Append();
    t->FieldByName("name")->SetAsString("O'Neil \"Jr\"");
    t->FieldByName("city")->SetAsString("Cork");
    t->Post();
    const std::int64_t id = t->FieldByName("id")->AsInteger();
    EXPECT_EQ(id, 6);  // the rowid the database gave
    TBookmark b = t->GetBookmark();
    t->First();
    t->Edit();
    t->FieldByName("city")->SetAsString("Bath");
    t->Post();
    t->Last();
    t->Prior();
    t->Delete();  // Ostrava Print Works (5)
    EXPECT_EQ(t->RecordCount(), 5);
    t->GotoBookmark(b);
    EXPECT_EQ(t->FieldByName("city")->AsString(), "Cork");
    t->FreeBookmark(b);
    // What the file holds, seen by another connection.
    EXPECT_EQ(Scalar("SELECT name FROM customers WHERE id = 6"), "O'Neil \"Jr\"");
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 1"), "Bath");
    EXPECT_EQ(Scalar("SELECT count(*) FROM customers WHERE id = 5"), "0");
    // Changing the INTEGER PRIMARY KEY moves the row's identity with it.
    t->First();
    TBookmark old = t->GetBookmark();
    t->Edit();
    t->FieldByName("id")->SetAsInteger(50);
    t->Post();
    EXPECT_EQ(t->FieldByName("name")->AsString(), "Harbour Books");
    t->Refresh();
    t->Last();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 50);
    EXPECT_THROW(t->GotoBookmark(old), EDatabaseError);
    t->FreeBookmark(old);
    // Inside the application's own transaction, a rollback undoes the posts.
    Conn->StartTransaction();
    t->Edit();
    t->FieldByName("city")->SetAsString("Nowhere");
    t->Post();
    Conn->Rollback();
    t->Refresh();
    EXPECT_EQ(t->FieldByName("city")->AsString(), "Bath");
}

TEST_F(SQLiteTest, FailedPostsKeepDatasetAndDatabaseConsistent) {
    TSQLiteTable* t = Table("Items", "items");
    t->Open();
    const int count = t->RecordCount();
    // NOT NULL: the insert is refused, the dataset stays in insert state.
    t->Append();
    t->FieldByName("order_id")->SetAsInteger(101);
    t->FieldByName("quantity")->SetAsInteger(1);
    t->FieldByName("unit_price")->SetAsFloat(1.0);
    std::string msg = ErrorOf<ESQLiteError>([&] { t->Post(); });
    EXPECT_NE(msg.find("NOT NULL constraint failed: items.product"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Form1.Items"), std::string::npos) << msg;
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
    t->FieldByName("product")->SetAsString("Eraser");
    t->Post();  // fixed and posted
    EXPECT_EQ(t->RecordCount(), count + 1);
    // CHECK on an edit: refused, values kept for correction, nothing written.
    t->First();
    t->Edit();
    t->FieldByName("quantity")->SetAsInteger(0);
    EXPECT_THROW(t->Post(), ESQLiteError);
    EXPECT_EQ(t->State(), TDataSetState::dsEdit);
    EXPECT_EQ(t->FieldByName("quantity")->AsInteger(), 0);
    t->Cancel();
    EXPECT_EQ(t->FieldByName("quantity")->AsInteger(), 4);
    EXPECT_EQ(Scalar("SELECT quantity FROM items WHERE id = 1"), "4");
    // A value that cannot convert to the field's type is refused at once.
    t->Edit();
    msg = ErrorOf<EConvertError>([&] { t->FieldByName("quantity")->SetAsString("many"); });
    EXPECT_NE(msg.find("many"), std::string::npos);
    EXPECT_NE(msg.find("quantity"), std::string::npos);
    t->Cancel();
    // A STRICT table refuses text in an integer column through SQLite.
    Conn->ExecuteDirect("CREATE TABLE strict_t (n INTEGER, s TEXT) STRICT; INSERT INTO strict_t VALUES (1, 'a')");
    TSQLiteTable* st = Table("Strict", "strict_t");
    auto* n = new TStringField(Form.get());
    n->SetName("StrictN");
    n->SetFieldName("n");
    n->SetDataSet(st);
    st->Open();
    st->Edit();
    n->SetAsString("abc");
    msg = ErrorOf<ESQLiteError>([&] { st->Post(); });
    EXPECT_NE(msg.find("cannot store TEXT value in INTEGER column"), std::string::npos) << msg;
    st->Cancel();
    EXPECT_EQ(n->AsString(), "1");
    // A record deleted behind the dataset's back.
    Conn->ExecuteDirect("DELETE FROM strict_t");
    st->Edit();
    n->SetAsString("2");
    msg = ErrorOf<EDatabaseError>([&] { st->Post(); });
    EXPECT_NE(msg.find("no longer"), std::string::npos) << msg;
    st->Cancel();
    EXPECT_FALSE(Conn->InTransaction());
}

// A persistent field must fit its column's declared type: every column
// takes a string field, a column without a type takes any field, and a
// clear mismatch is refused at open naming both types. Queries see the
// declared types of the columns they select.
TEST_F(SQLiteTest, FieldsThatDoNotFitTheirColumnsDeclaredTypeAreRefused) {
    Conn->ExecuteDirect("CREATE TABLE typed (i INTEGER, t VARCHAR(20), r DOUBLE PRECISION, b BLOB, f BOOLEAN, "
                        "n DECIMAL(10,2), x);"
                        "INSERT INTO typed VALUES (1, 'one', 1.5, x'00', 1, 2, 'any')");
    using TMake = TField* (*)(TComponent*);
    const struct {
        const char* Class;
        TMake Make;
        const char* Fits;  // the columns it fits
    } fields[] = {
        {"TStringField", [](TComponent* o) -> TField* { return new TStringField(o); }, "itrbfnx"},
        {"TIntegerField", [](TComponent* o) -> TField* { return new TIntegerField(o); }, "ifnx"},
        {"TFloatField", [](TComponent* o) -> TField* { return new TFloatField(o); }, "irnx"},
        {"TBooleanField", [](TComponent* o) -> TField* { return new TBooleanField(o); }, "ifnx"},
        {"TBlobField", [](TComponent* o) -> TField* { return new TBlobField(o); }, "tbx"},
    };
    const std::map<char, std::string> declared = {{'i', "INTEGER"}, {'t', "VARCHAR(20)"}, {'r', "DOUBLE PRECISION"},
                                                  {'b', "BLOB"},    {'f', "BOOLEAN"},     {'n', "DECIMAL(10,2)"}};
    for (const auto& fc : fields)
        for (char column : std::string("itrbfnx")) {
            for (const bool query : {false, true}) {
                SCOPED_TRACE(std::string(fc.Class) + " on " + column + (query ? " (query)" : ""));
                TDataSet* ds = nullptr;
                if (query) {
                    auto* q = new TSQLiteQuery(Form.get());
                    q->SetName("Q");
                    q->SetConnection(Conn);
                    q->SetSQL("SELECT * FROM typed");
                    ds = q;
                } else {
                    ds = Table("Typed", "typed");
                }
                TField* f = fc.Make(Form.get());
                f->SetName("Probe");
                f->SetFieldName(std::string(1, column));
                f->SetDataSet(ds);
                const bool fits = std::string(fc.Fits).find(column) != std::string::npos;
                std::string msg;
                try {
                    ds->Open();
                } catch (const EDatabaseError& err) {
                    msg = err.what();
                }
                if (fits) {
                    EXPECT_EQ(msg, "");
                    EXPECT_TRUE(ds->Active());
                } else {
                    EXPECT_EQ(msg, "Form1." + std::string(query ? "Q" : "Typed") + ": field '" + column + "' (Form1.Probe) is a " + fc.Class +
                                       ", which does not fit column '" + column + "' declared " + declared.at(column));
                    EXPECT_FALSE(ds->Active());
                }
                ds->Free();
                f->Free();
            }
        }
    // An expression has no declared type: it takes any field.
    auto* q = new TSQLiteQuery(Form.get());
    q->SetConnection(Conn);
    q->SetSQL("SELECT t || '' AS e FROM typed");
    auto* e = new TIntegerField(Form.get());
    e->SetFieldName("e");
    e->SetDataSet(q);
    EXPECT_NO_THROW(q->Open());
}

TEST_F(SQLiteTest, MixedValuesWidenTheColumnAndNothingIsLost) {
    Conn->ExecuteDirect("CREATE TABLE m (n INTEGER, f BOOLEAN);"
                        "INSERT INTO m VALUES (1, 1), ('N/A', 2), (9007199254740993, 0), (2.5, NULL)");
    TSQLiteTable* t = Table("M", "m");
    t->Open();
    EXPECT_EQ(Column(*t, "n"), (std::vector<std::string>{"1", "N/A", "9007199254740993", "2.5"}));
    EXPECT_EQ(Column(*t, "f"), (std::vector<std::string>{"1", "2", "0", ""}));
    t->First();
    EXPECT_EQ(t->FieldByName("n")->AsInteger(), 1);
    t->Next();
    EXPECT_THROW((void)t->FieldByName("n")->AsInteger(), EConvertError);
}

TEST_F(SQLiteTest, TablesWithoutRowidAndViews) {
    Conn->ExecuteDirect("CREATE TABLE kv (k TEXT PRIMARY KEY, v INTEGER) WITHOUT ROWID;"
                        "INSERT INTO kv VALUES ('b', 2), ('a', 1), ('c', 3);"
                        "CREATE VIEW big_orders AS SELECT order_id, sum(quantity) AS q FROM items GROUP BY order_id");
    TSQLiteTable* kv = Table("KV", "kv");
    kv->Open();
    EXPECT_EQ(Column(*kv, "k"), (std::vector<std::string>{"a", "b", "c"}));
    kv->SetRecNo(2);
    TBookmark b = kv->GetBookmark();
    kv->Edit();
    kv->FieldByName("v")->SetAsInteger(20);
    kv->Post();
    kv->Refresh();
    kv->First();
    kv->GotoBookmark(b);
    EXPECT_EQ(kv->FieldByName("v")->AsInteger(), 20);
    kv->FreeBookmark(b);
    EXPECT_EQ(Scalar("SELECT v FROM kv WHERE k = 'b'"), "20");

    TSQLiteTable* view = Table("Big", "big_orders");
    view->Open();
    EXPECT_EQ(view->RecordCount(), 12);
    EXPECT_FALSE(view->CanModify());
    EXPECT_THROW(view->Edit(), EDatabaseError);
    TBookmark vb = view->GetBookmark();
    view->Refresh();  // a view has no stable identity
    std::string msg = ErrorOf<EDatabaseError>([&] { view->GotoBookmark(vb); });
    EXPECT_NE(msg.find("no longer valid"), std::string::npos) << msg;
    view->FreeBookmark(vb);
}

TEST_F(SQLiteTest, QueriesBindParametersAndFollowTheirDataSource) {
    TSQLiteTable* customers = Table("Customers", "customers");
    auto* cs = MakeSource(Form.get(), "CustomersSource", customers);
    auto* q = new TSQLiteQuery(Form.get());
    q->SetName("Orders");
    q->SetConnection(Conn);
    q->SetSQL("SELECT o.id, o.status, count(i.id) AS items FROM orders o LEFT JOIN items i ON i.order_id = o.id "
              "WHERE o.customer_id = :id AND o.status <> :skip -- :ignored\n GROUP BY o.id ORDER BY o.id");
    ASSERT_EQ(q->Params().Count(), 2);
    EXPECT_EQ(q->Params()[0].Name, "id");
    q->ParamByName("skip").SetValue(std::string("cancelled"));
    EXPECT_THROW(q->ParamByName("nope"), EDatabaseError);
    q->ParamByName("id").SetValue(std::int64_t(2));
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"104"}));
    EXPECT_FALSE(q->CanModify());
    EXPECT_THROW(q->Append(), EDatabaseError);
    // Unassigned parameters take the data source's field of the same name.
    q->Close();
    q->ParamByName("id").Clear();
    q->SetDataSource(cs);
    customers->Open();
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"101", "102", "103"}));
    const std::int64_t prepared = Conn->PrepareCount();
    q->First();
    TBookmark b = q->GetBookmark();
    customers->Next();
    EXPECT_EQ(Column(*q, "items"), (std::vector<std::string>{"3"}));
    EXPECT_EQ(Conn->PrepareCount(), prepared);
    // Without KeyFields the rows of a re-run are new: old bookmarks are refused.
    customers->Prior();
    std::string msg = ErrorOf<EDatabaseError>([&] { q->GotoBookmark(b); });
    EXPECT_NE(msg.find("no longer valid"), std::string::npos) << msg;
    q->FreeBookmark(b);
    // With KeyFields they name rows across re-runs.
    q->Close();
    q->SetKeyFields("id");
    q->Open();
    q->Last();
    b = q->GetBookmark();
    customers->Next();
    customers->Prior();
    q->GotoBookmark(b);
    EXPECT_EQ(q->FieldByName("id")->AsInteger(), 103);
    q->FreeBookmark(b);
    EXPECT_EQ(q->GetDataSource(), cs);
    // The parameter block keeps assigned values.
    EXPECT_EQ(q->Params().SaveToLines(), (std::vector<std::string>{"skip = \"cancelled\""}));
}

TEST_F(SQLiteTest, QueryErrorsAndExecSQL) {
    auto* q = new TSQLiteQuery(Form.get());
    q->SetName("Q");
    q->SetConnection(Conn);
    q->SetSQL("SELEC * FROM customers");
    std::string msg = ErrorOf<ESQLiteError>([&] { q->Open(); });
    EXPECT_NE(msg.find("syntax error"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Form1.Q"), std::string::npos) << msg;
    EXPECT_FALSE(q->Active());
    q->SetSQL("SELECT nope FROM customers");
    msg = ErrorOf<ESQLiteError>([&] { q->Open(); });
    EXPECT_NE(msg.find("no such column: nope"), std::string::npos) << msg;
    q->SetSQL("SELECT 1; SELECT 2");
    EXPECT_THROW(q->Open(), EDatabaseError);
    q->SetSQL("UPDATE customers SET city = :city WHERE id = :id");
    EXPECT_THROW(q->Open(), EDatabaseError);  // Open changes nothing
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 2"), "Leeds");
    q->ParamByName("city").SetValue(std::string("Hull"));
    q->ParamByName("id").SetValue(std::int64_t(2));
    EXPECT_EQ(q->ExecSQL(), 1);
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 2"), "Hull");
    q->SetSQL("INSERT INTO customers (id, name, city) VALUES (2, 'Dup', 'X')");
    msg = ErrorOf<ESQLiteError>([&] { q->ExecSQL(); });
    EXPECT_NE(msg.find("UNIQUE constraint failed"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Form1.Q"), std::string::npos) << msg;
    // Duplicate result names get a suffix; a query sees its rows.
    q->SetSQL("SELECT c.id, o.id FROM customers c JOIN orders o ON o.customer_id = c.id WHERE c.id = 3");
    q->Open();
    EXPECT_NE(q->FindField("id_1"), nullptr);
    EXPECT_EQ(q->RecordCount(), 2);
}

// In a form text TTable and TQuery are made of the table and query classes
// of the connection their Connection names; anything else named there is a
// clear error.
TEST_F(SQLiteTest, FormTablesAndQueriesTakeTheirClassFromTheirConnection) {
    const std::string text = R"(object ShopData: TDataModule
  object Conn: TSQLiteConnection
    DatabaseName = 'shop.db'
    Connected = True
  end
  object Customers: TTable
    Active = True
    Connection = Conn
    TableName = 'customers'
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Orders: TQuery
    Connection = Conn
    SQL = 'SELECT id FROM orders WHERE customer_id = :id ORDER BY id'
    DataSource = CustomersSource
    Active = True
  end
end
)";
    TReadOptions options;
    options.BaseDir = Dir.string();
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, options));
    auto* customers = dynamic_cast<TSQLiteTable*>(root->FindComponent("Customers"));
    auto* orders = dynamic_cast<TSQLiteQuery*>(root->FindComponent("Orders"));
    ASSERT_TRUE(customers && orders);
    EXPECT_EQ(customers->StreamedClassName(), "TTable");
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"101", "102", "103"}));
    const std::string written = WriteComponentToText(*root);
    EXPECT_NE(written.find("object Customers: TTable\n"), std::string::npos) << written;
    EXPECT_NE(written.find("object Orders: TQuery\n"), std::string::npos) << written;
    root.reset();
    // A TTable whose Connection names no connection.
    const std::string wrong = R"(object ShopData: TDataModule
  object Source: TDataSource
  end
  object Customers: TTable
    Connection = Source
  end
end
)";
    try {
        TOwned<TComponent> bad(ReadComponentFromText(wrong, nullptr, options));
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Source (TDataSource) is not a database connection"),
                  std::string::npos)
            << e.what();
    }
}

TEST_F(SQLiteTest, FormsLoadTablesRelativeToTheirFolder) {
    const std::string text = R"(object ShopData: TDataModule
  object Conn: TSQLiteConnection
    DatabaseName = 'shop.db'
    Connected = True
  end
  object Customers: TSQLiteTable
    Active = True
    Connection = Conn
    TableName = 'customers'
    IndexFieldNames = 'name'
  end
  object CustomersID: TIntegerField
    FieldName = 'id'
    DataSet = Customers
  end
  object CustomersName: TStringField
    FieldName = 'name'
    DataSet = Customers
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Staff: TMemTable
    Active = True
    MasterSource = CustomersSource
    MasterFields = 'id'
    DetailFields = 'CustID'
    Data = (
      'CustID: Integer, Who: String'
      '1, "Ann"'
      '2, "Bob ""B"""')
  end
end
)";
    TReadOptions options;
    options.BaseDir = Dir.string();
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, options));
    auto* customers = dynamic_cast<TSQLiteTable*>(root->FindComponent("Customers"));
    auto* staff = dynamic_cast<TMemTable*>(root->FindComponent("Staff"));
    auto* conn = dynamic_cast<TSQLiteConnection*>(root->FindComponent("Conn"));
    ASSERT_TRUE(customers && staff && conn);
    EXPECT_EQ(fs::path(conn->FileName()), Dir / "shop.db");
    ASSERT_TRUE(customers->Active());
    EXPECT_EQ(customers->FieldCount(), 2);  // only the persistent fields
    EXPECT_EQ(customers->Fields()[1]->AsString(), "Harbour Books");
    ASSERT_TRUE(staff->Active());
    EXPECT_EQ(Column(*staff, "Who"), (std::vector<std::string>{"Ann"}));
    customers->Next();  // Linden & Rowe (2)
    EXPECT_EQ(Column(*staff, "Who"), (std::vector<std::string>{"Bob \"B\""}));
    // Written out and read again, the text is the same.
    const std::string written = WriteComponentToText(*root);
    EXPECT_NE(written.find("'2, \"Bob \"\"B\"\"\"'"), std::string::npos) << written;
    root.reset();
    TOwned<TComponent> again(ReadComponentFromText(written, nullptr, options));
    EXPECT_EQ(WriteComponentToText(*again), written);
}

// A read batch keeps one read transaction (other writers wait for its end),
// and a write inside it is committed at once, never held back.
TEST_F(SQLiteTest, ReadBatchHoldsOneReadTransactionButNoWrite) {
    TSQLiteTable* customers = Table("Customers", "customers");
    customers->Open();
    auto otherWrite = [&](const char* sql) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(DbFile.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
        sqlite3_close(db);
        return rc;
    };
    {
        TReadBatch batch(customers);
        customers->Refresh();  // a read inside the batch takes the shared lock
        EXPECT_FALSE(Conn->InTransaction());  // not a transaction of the application's
        EXPECT_EQ(otherWrite("UPDATE customers SET city = 'Elsewhere' WHERE id = 1"), SQLITE_BUSY);
    }
    EXPECT_EQ(otherWrite("UPDATE customers SET city = 'Elsewhere' WHERE id = 1"), SQLITE_OK);
    {
        TReadBatch batch(customers);
        customers->Refresh();
        customers->First();
        customers->Edit();
        customers->FieldByName("city")->SetAsString("Bath");
        customers->Post();
        EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 1"), "Bath");
        EXPECT_EQ(otherWrite("UPDATE customers SET city = 'Wells' WHERE id = 2"), SQLITE_OK);
    }
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 2"), "Wells");
}
