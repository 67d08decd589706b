// SQLite datasets against real database files in a temporary folder: what
// only they do. What every dataset does (rows, master/detail, editing,
// refused writes, names, queries, forms) is in tests/conformance.
#include "FieldClasses.h"
#include "fixtures.h"
#include "sqlitefixture.h"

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

// The example database in a fresh folder, and a form-like root with a
// connection to it.
class SQLiteTest : public ::testing::Test {
protected:
    void SetUp() override {
        Form.reset(new TComponent(nullptr));
        Form->SetName("Form1");
        Conn = new TSQLiteConnection(Form.get());
        Conn->SetName("Conn");
        Conn->SetDatabaseName(DbFile);
    }
    void TearDown() override { Form.reset(); }
    TSQLiteTable* Table(const char* name, const char* table) {
        auto* t = new TSQLiteTable(Form.get());
        t->SetName(name);
        t->SetConnection(Conn);
        t->SetTableName(table);
        return t;
    }
    std::string Scalar(const std::string& sql) { return Scratch.Scalar(sql); }

    TSQLiteScratch Scratch;
    const fs::path& Dir = Scratch.Dir;
    const std::string& DbFile = Scratch.DbFile;
    TOwned<TComponent> Form;
    TSQLiteConnection* Conn = nullptr;
};

}  // namespace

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

TEST_F(SQLiteTest, TablesConnectOnDemandAndFollowTheirOrder) {
    TSQLiteTable* customers = Table("Customers", "customers");
    customers->Open();  // connects on demand
    EXPECT_TRUE(Conn->Connected());
    customers->SetIndexFieldNames("city");
    EXPECT_EQ(Column(*customers, "city"), (std::vector<std::string>{"Bristol", "Gdansk", "Leeds", "Ostrava", "York"}));
    // Closing the connection closes its datasets.
    Conn->Close();
    EXPECT_FALSE(customers->Active());
}

TEST_F(SQLiteTest, AMissingTableIsSQLitesError) {
    TSQLiteTable* t = Table("T", "no_such_table");
    const std::string msg = ErrorOf<ESQLiteError>([&] { t->Open(); });
    EXPECT_NE(msg.find("no such table"), std::string::npos) << msg;
}

TEST_F(SQLiteTest, DetailsFollowWithOnePreparedStatement) {
    TSQLiteTable* customers = Table("Customers", "customers");
    TSQLiteTable* orders = Table("Orders", "orders");
    orders->SetMasterSource(MakeSource(Form.get(), "CustomersSource", customers));
    orders->SetMasterFields("id");
    orders->SetDetailFields("customer_id");
    customers->Open();
    orders->Open();
    const std::int64_t prepared = Conn->PrepareCount();
    std::vector<int> counts;
    for (customers->First(); !customers->Eof(); customers->Next()) counts.push_back(orders->RecordCount());
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 3, 2}));
    EXPECT_EQ(Conn->PrepareCount(), prepared);  // every refresh reused the statement
}

TEST_F(SQLiteTest, FailedPostsKeepDatasetAndDatabaseConsistent) {
    std::string msg;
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
    Conn->ExecuteDirect(
        "CREATE TABLE typed (i INTEGER, t VARCHAR(20), r DOUBLE PRECISION, b BLOB, f BOOLEAN, "
        "n DECIMAL(10,2), x);"
        "INSERT INTO typed VALUES (1, 'one', 1.5, x'00', 1, 2, 'any')");
    // The columns each field class fits, in the order of FieldClasses().
    const std::map<std::string, std::string> fitsColumns = {
        {"TStringField", "itrbfnx"}, {"TIntegerField", "ifnx"}, {"TFloatField", "irnx"},
        {"TBooleanField", "ifnx"},   {"TBlobField", "tbx"},
    };
    const std::map<char, std::string> declared = {{'i', "INTEGER"}, {'t', "VARCHAR(20)"}, {'r', "DOUBLE PRECISION"},
                                                  {'b', "BLOB"},    {'f', "BOOLEAN"},     {'n', "DECIMAL(10,2)"}};
    for (const testsupport::TFieldClass& fc : testsupport::FieldClasses())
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
                const bool fits = fitsColumns.at(fc.Class).find(column) != std::string::npos;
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
                    EXPECT_EQ(msg, "Form1." + std::string(query ? "Q" : "Typed") + ": field '" + column +
                                       "' (Form1.Probe) is a " + fc.Class + ", which does not fit column '" + column +
                                       "' declared " + declared.at(column));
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
    Conn->ExecuteDirect(
        "CREATE TABLE m (n INTEGER, f BOOLEAN);"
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

TEST_F(SQLiteTest, QueriesRunAgainWithTheirPreparedStatement) {
    TSQLiteTable* customers = Table("Customers", "customers");
    auto* q = new TSQLiteQuery(Form.get());
    q->SetName("Orders");
    q->SetConnection(Conn);
    q->SetSQL("SELECT id FROM orders WHERE customer_id = @id ORDER BY id");
    q->SetDataSource(MakeSource(Form.get(), "CustomersSource", customers));
    customers->Open();
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"101", "102", "103"}));
    const std::int64_t prepared = Conn->PrepareCount();
    customers->Next();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"104", "105"}));
    EXPECT_EQ(Conn->PrepareCount(), prepared);
    EXPECT_EQ(q->ReadCount(), 2);
}

TEST_F(SQLiteTest, QueryErrorsQuoteSQLite) {
    auto* q = new TSQLiteQuery(Form.get());
    q->SetName("Q");
    q->SetConnection(Conn);
    q->SetSQL("SELECT nope FROM customers");
    const std::string msg = ErrorOf<ESQLiteError>([&] { q->Open(); });
    EXPECT_NE(msg.find("no such column: nope"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Form1.Q"), std::string::npos) << msg;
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
        EXPECT_NE(std::string(e.what()).find("Source (TDataSource) is not a database connection"), std::string::npos)
            << e.what();
    }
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
        customers->Refresh();                 // a read inside the batch takes the shared lock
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

// Bookmarks of rowids beyond 32 bits, taken among ordinary ones, and of a
// query read again between them (a new generation): each goes to its own
// record, and only the query's old ones are refused.
TEST_F(SQLiteTest, BookmarksKeepWideRowidsAndTheGenerationTheyWereTakenIn) {
    Conn->ExecuteDirect(
        "CREATE TABLE w (n INTEGER);"
        "INSERT INTO w (rowid, n) VALUES (1, 10), (2147483647, 20), (2147483648, 30), (-2147483649, 40), "
        "(9223372036854775807, 50), (5, 60)");
    TSQLiteTable* t = Table("W", "w");
    t->Open();
    TSQLiteQuery* q = new TSQLiteQuery(Form.get());
    q->SetConnection(Conn);
    q->SetSQL("SELECT n FROM w ORDER BY n");
    q->Open();
    std::vector<std::pair<TBookmark, std::int64_t>> marks, old, fresh;
    for (t->First(); !t->Eof(); t->Next()) marks.emplace_back(t->GetBookmark(), t->FieldByName("n")->AsInteger());
    for (q->First(); !q->Eof(); q->Next()) old.emplace_back(q->GetBookmark(), q->FieldByName("n")->AsInteger());
    q->Refresh();
    for (q->First(); !q->Eof(); q->Next()) fresh.emplace_back(q->GetBookmark(), q->FieldByName("n")->AsInteger());
    ASSERT_EQ(marks.size(), 6u);
    for (const auto& [b, n] : marks) {
        t->GotoBookmark(b);
        EXPECT_EQ(t->FieldByName("n")->AsInteger(), n);
    }
    for (const auto& [b, n] : old) EXPECT_FALSE(q->BookmarkValid(b));
    for (const auto& [b, n] : fresh) {
        q->GotoBookmark(b);
        EXPECT_EQ(q->FieldByName("n")->AsInteger(), n);
    }
    EXPECT_EQ(t->CompareBookmarks(marks[0].first, marks[5].first), -1);
}
