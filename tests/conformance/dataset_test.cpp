// The behaviour every dataset shares, whatever holds its rows: each case runs
// over the memory table (the example rows copied in), SQLite (the example
// database in a file of the test's own) and PostgreSQL (a schema of the
// test's own on the server; skipped without one).
#include "DataSetText.h"
#include "ErrorOf.h"
#include "pgfixture.h"
#include "sqlitefixture.h"

#include "Filer.h"
#include "MemTable.h"
#include "PgDB.h"
#include "SQLiteDB.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;
using testsupport::Column;
using testsupport::ErrorOf;
using testsupport::Has;

namespace {

// One kind of dataset over the example database.
class TBackend {
public:
    virtual ~TBackend() = default;
    // Readies the example database; returns why it cannot run here (empty: it can).
    virtual std::string Start(TComponent& form) = 0;
    // A table of the example database.
    virtual TDataSet* Table(TComponent& form, const char* name, const char* table) = 0;
    // A query, for the backends that run SQL.
    virtual TDataSet* Query(TComponent& form, const char* name, const std::string& sql) { return nullptr; }
    virtual TParams& Params(TDataSet& query) = 0;
    virtual TParam& ParamByName(TDataSet& query, const char* name) = 0;
    virtual int ExecSQL(TDataSet& query) = 0;
    // The first value of a query of what the database holds, seen by another session.
    virtual std::string Scalar(const std::string& sql) = 0;
    // Whether the rows live in a database: SQL, its defaults, its generated keys.
    virtual bool Database() const { return true; }
    // Runs SQL text of one or more statements through the connection.
    virtual void Execute(const std::string& sql) {}
    // What a table declaration needs after its columns so that its rows
    // are named by their primary key alone.
    virtual std::string KeyOnlyTable() const { return {}; }
    // The declaration of an integer primary key the database fills in.
    virtual std::string GeneratedKey() const { return {}; }
    // The form text of the connection `Conn` to the example database, the
    // class of its tables, and the options the form is read with.
    virtual std::string FormConnection() const { return {}; }
    virtual std::string FormTableClass() const { return {}; }
    virtual TReadOptions FormOptions() const { return {}; }
    // A transaction of the application's on the database.
    virtual void StartTransaction() {}
    virtual void Rollback() {}
    // How many statements have read the rows of `ds` (-1: not counted).
    virtual std::int64_t ReadCount(TDataSet& ds) const { return -1; }
    // What the database says when it refuses a statement of one kind
    // ("not null", "check", "unique", "syntax"), and its code for it.
    struct TRefusal {
        std::string Text;
        std::string Code;
    };
    virtual TRefusal Refusal(const std::string& kind) const = 0;
    // The code of the database's own error class ("" for another class).
    virtual std::string CodeOf(const EDatabaseError& e) const = 0;
};

// Links `detail` to `master` through the published master/detail
// properties, the same for every table class.
void Link(TDataSet& detail, TDataSource* master, const char* masterFields, const char* detailFields) {
    const TClassInfo& cls = detail.ClassType();
    cls.FindProp("MasterSource")->Set(detail, TValue(TComponentRef{master}));
    cls.FindProp("MasterFields")->Set(detail, TValue(std::string(masterFields)));
    cls.FindProp("DetailFields")->Set(detail, TValue(std::string(detailFields)));
}

class TSQLiteBackend : public TBackend {
public:
    std::string Start(TComponent& form) override {
        Scratch = std::make_unique<dbtest::TSQLiteScratch>();
        Conn = new TSQLiteConnection(&form);
        Conn->SetName("Conn");
        Conn->SetDatabaseName(Scratch->DbFile);
        return {};
    }
    TDataSet* Table(TComponent& form, const char* name, const char* table) override {
        auto* t = new TSQLiteTable(&form);
        t->SetName(name);
        t->SetConnection(Conn);
        t->SetTableName(table);
        return t;
    }
    TDataSet* Query(TComponent& form, const char* name, const std::string& sql) override {
        auto* q = new TSQLiteQuery(&form);
        q->SetName(name);
        q->SetConnection(Conn);
        q->SetSQL(sql);
        return q;
    }
    TParams& Params(TDataSet& query) override { return As<TSQLiteQuery>(query).Params(); }
    TParam& ParamByName(TDataSet& query, const char* name) override {
        return As<TSQLiteQuery>(query).ParamByName(name);
    }
    int ExecSQL(TDataSet& query) override { return As<TSQLiteQuery>(query).ExecSQL(); }
    std::string Scalar(const std::string& sql) override { return Scratch->Scalar(sql); }
    void StartTransaction() override { Conn->StartTransaction(); }
    void Rollback() override { Conn->Rollback(); }
    void Execute(const std::string& sql) override { Conn->ExecuteDirect(sql); }
    std::string KeyOnlyTable() const override { return " WITHOUT ROWID"; }
    std::string GeneratedKey() const override { return "INTEGER PRIMARY KEY"; }
    std::string FormConnection() const override {
        return "  object Conn: TSQLiteConnection\n    DatabaseName = 'shop.db'\n    Connected = True\n  end\n";
    }
    std::string FormTableClass() const override { return "TSQLiteTable"; }
    TReadOptions FormOptions() const override {
        TReadOptions options;
        options.BaseDir = Scratch->Dir.string();  // the file is named relative to the form's folder
        return options;
    }
    std::int64_t ReadCount(TDataSet& ds) const override {
        if (auto* t = dynamic_cast<TSQLiteTable*>(&ds)) return t->ReadCount();
        return As<TSQLiteQuery>(ds).ReadCount();
    }
    TRefusal Refusal(const std::string& kind) const override {
        if (kind == "not null") return {"NOT NULL constraint failed: items.product", "1299"};
        if (kind == "check") return {"CHECK constraint failed", "275"};
        if (kind == "unique") return {"UNIQUE constraint failed", "1555"};
        return {"syntax error", "1"};
    }
    std::string CodeOf(const EDatabaseError& e) const override {
        auto* own = dynamic_cast<const ESQLiteError*>(&e);
        return own ? std::to_string(own->ErrorCode()) : std::string();
    }

protected:
    std::unique_ptr<dbtest::TSQLiteScratch> Scratch;
    TSQLiteConnection* Conn = nullptr;
};

// Memory tables holding the rows and column types of the example database.
class TMemBackend : public TSQLiteBackend {
public:
    TDataSet* Table(TComponent& form, const char* name, const char* table) override {
        TOwned<TComponent> scratch(new TComponent(nullptr));
        auto* source = As<TSQLiteTable>(TSQLiteBackend::Table(*scratch, "Source", table));
        source->Open();
        auto* t = new TMemTable(&form);
        t->SetName(name);
        for (int c = 0; c < source->FieldDefs().Count(); ++c)
            t->AddFieldDef(source->FieldDefs()[c].Name, source->FieldDefs()[c].DataType);
        for (source->First(); !source->Eof(); source->Next()) {
            std::vector<TVariant> row;
            for (int c = 0; c < source->FieldCount(); ++c) row.push_back(source->Fields()[c]->AsVariant());
            t->AppendRecord(row);
        }
        return t;
    }
    TDataSet* Query(TComponent&, const char*, const std::string&) override { return nullptr; }
    bool Database() const override { return false; }
    void StartTransaction() override {}
    void Rollback() override {}
    std::int64_t ReadCount(TDataSet&) const override { return -1; }
};

class TPgBackend : public TBackend {
public:
    ~TPgBackend() override {
        if (Schema.empty()) return;
        try {
            Raw.Exec("DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
    std::string Start(TComponent& form) override {
        if (!pgtest::HaveServer())
            return pgtest::ServerRequired() ? "no PostgreSQL server although one is required"
                                            : "no PostgreSQL server: PGHOST is not set (run the tests under "
                                              "scripts/pg-test-server)";
        Raw.Connect("");
        pgtest::MakeSchema(Raw, pgtest::TestSchemaName());
        Schema = pgtest::TestSchemaName();  // dropped with the backend
        pgtest::LoadExample(Raw);
        Conn = new TPgConnection(&form);
        Conn->SetName("Conn");
        Conn->SetConnectionString("options='-c search_path=" + Schema + "'");
        return {};
    }
    TDataSet* Table(TComponent& form, const char* name, const char* table) override {
        auto* t = new TPgTable(&form);
        t->SetName(name);
        t->SetConnection(Conn);
        t->SetTableName(table);
        return t;
    }
    TDataSet* Query(TComponent& form, const char* name, const std::string& sql) override {
        auto* q = new TPgQuery(&form);
        q->SetName(name);
        q->SetConnection(Conn);
        q->SetSQL(sql);
        return q;
    }
    TParams& Params(TDataSet& query) override { return As<TPgQuery>(query).Params(); }
    TParam& ParamByName(TDataSet& query, const char* name) override { return As<TPgQuery>(query).ParamByName(name); }
    int ExecSQL(TDataSet& query) override { return As<TPgQuery>(query).ExecSQL(); }
    std::string Scalar(const std::string& sql) override { return Raw.Scalar(sql); }
    void StartTransaction() override { Conn->StartTransaction(); }
    void Rollback() override { Conn->Rollback(); }
    void Execute(const std::string& sql) override { Conn->ExecuteDirect(sql); }
    std::string FormConnection() const override {
        return "  object Conn: TPgConnection\n    ConnectionString = 'options=''-c search_path=" + Schema +
               "'''\n    Connected = True\n  end\n";
    }
    std::string FormTableClass() const override { return "TPgTable"; }
    std::string GeneratedKey() const override { return "serial PRIMARY KEY"; }
    std::int64_t ReadCount(TDataSet& ds) const override { return As<TPgDataSet>(ds).ReadCount(); }
    TRefusal Refusal(const std::string& kind) const override {
        if (kind == "not null") return {"null value in column \"product\"", "23502"};
        if (kind == "check") return {"violates check constraint", "23514"};
        if (kind == "unique") return {"duplicate key value violates unique constraint", "23505"};
        return {"syntax error at or near \"SELEC\"", "42601"};
    }
    std::string CodeOf(const EDatabaseError& e) const override {
        auto* own = dynamic_cast<const EPgError*>(&e);
        return own ? own->SQLState() : std::string();
    }

private:
    pgtest::TRaw Raw;
    std::string Schema;
    TPgConnection* Conn = nullptr;
};

struct TBackendKind {
    const char* Name;
    std::function<std::unique_ptr<TBackend>()> Make;
};
void PrintTo(const TBackendKind& k, std::ostream* os) { *os << k.Name; }

const TBackendKind kMem{"Mem", [] { return std::make_unique<TMemBackend>(); }};
const TBackendKind kSQLite{"SQLite", [] { return std::make_unique<TSQLiteBackend>(); }};
const TBackendKind kPg{"Pg", [] { return std::make_unique<TPgBackend>(); }};

// A form-like root with the backend's example database.
class DataSetConformance : public ::testing::TestWithParam<TBackendKind> {
protected:
    void SetUp() override {
        B = GetParam().Make();
        Form.reset(new TComponent(nullptr));
        Form->SetName("Form1");
        const std::string why = B->Start(*Form);
        if (why.empty()) return;
        if (pgtest::ServerRequired()) FAIL() << why;
        GTEST_SKIP() << why;
    }
    void TearDown() override {
        Form.reset();
        B.reset();
    }
    TDataSet* Table(const char* name, const char* table) { return B->Table(*Form, name, table); }
    TDataSource* Source(const char* name, TDataSet* ds) {
        auto* s = new TDataSource(Form.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }

    std::unique_ptr<TBackend> B;
    TOwned<TComponent> Form;
};

// The cases for datasets over a database: SQL, constraints, queries.
class DatabaseConformance : public DataSetConformance {
protected:
    // The message of what `f` raises: the database's own error, refusing a
    // statement of `kind` with the database's text and code, naming `who`.
    template <class F>
    std::string Refused(const std::string& kind, const char* who, F&& f) {
        const TBackend::TRefusal expected = B->Refusal(kind);
        try {
            f();
        } catch (const EDatabaseError& e) {
            const std::string msg = e.what();
            EXPECT_TRUE(Has(msg, expected.Text)) << msg;
            EXPECT_TRUE(Has(msg, who)) << msg;
            EXPECT_EQ(B->CodeOf(e), expected.Code) << msg;
            EXPECT_TRUE(Has(msg, expected.Code)) << msg;
            return msg;
        }
        ADD_FAILURE() << "no error raised";
        return {};
    }
};

}  // namespace

TEST_P(DataSetConformance, ReadsRowsAndFieldTypes) {
    TDataSet* customers = Table("Customers", "customers");
    customers->Open();
    EXPECT_EQ(customers->RecordCount(), 5);
    EXPECT_EQ(customers->FieldByName("id")->ClassName(), "TIntegerField");
    EXPECT_EQ(customers->FieldByName("name")->ClassName(), "TStringField");
    EXPECT_EQ(Column(*customers, "name").front(), "Harbour Books");
    customers->First();
    EXPECT_FALSE(customers->FieldByName("email")->IsNull());
    customers->SetRecNo(3);
    EXPECT_TRUE(customers->FieldByName("email")->IsNull());
    EXPECT_EQ(customers->FieldByName("email")->AsString(), "");

    TDataSet* items = Table("Items", "items");
    items->Open();
    EXPECT_EQ(items->FieldByName("unit_price")->ClassName(), "TFloatField");
    EXPECT_DOUBLE_EQ(items->FieldByName("unit_price")->AsFloat(), 18.5);
    EXPECT_EQ(items->FieldByName("unit_price")->AsString(), "18.5");
    // A value that cannot convert to the field's type is refused at once.
    items->Edit();
    const std::string msg = ErrorOf<EConvertError>([&] { items->FieldByName("quantity")->SetAsString("many"); });
    EXPECT_TRUE(Has(msg, "many")) << msg;
    EXPECT_TRUE(Has(msg, "quantity")) << msg;
    items->Cancel();
    EXPECT_EQ(items->FieldByName("quantity")->AsInteger(), 4);
}

TEST_P(DataSetConformance, DetailsFollowAndBookmarksSurviveMasterMoves) {
    TDataSet* customers = Table("Customers", "customers");
    TDataSet* orders = Table("Orders", "orders");
    TDataSet* items = Table("Items", "items");
    auto* cs = Source("CustomersSource", customers);
    auto* os = Source("OrdersSource", orders);
    Link(*orders, cs, "id", "customer_id");
    Link(*items, os, "id", "order_id");
    customers->Open();
    orders->Open();
    items->Open();
    EXPECT_EQ(orders->GetDataSource(), cs);
    EXPECT_EQ(Column(*orders, "id"), (std::vector<std::string>{"101", "102", "103"}));
    orders->First();
    EXPECT_EQ(items->RecordCount(), 3);
    const std::int64_t reads = B->ReadCount(*orders);
    std::vector<int> counts;
    for (customers->First(); !customers->Eof(); customers->Next()) counts.push_back(orders->RecordCount());
    EXPECT_EQ(counts, (std::vector<int>{3, 2, 2, 3, 2}));
    // First() found the master where it was: no re-read for the same key.
    if (reads >= 0) {
        EXPECT_EQ(B->ReadCount(*orders), reads + 4);
    }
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
    // A new detail row takes the master's key (and, in a database, its defaults).
    orders->Append();
    if (!B->Database()) orders->FieldByName("id")->SetAsInteger(200);
    orders->FieldByName("order_date")->SetAsString("2024-04-01");
    orders->Post();
    EXPECT_EQ(orders->FieldByName("customer_id")->AsInteger(), 1);
    if (B->Database()) {
        EXPECT_EQ(B->Scalar("SELECT customer_id || '/' || status FROM orders WHERE order_date = '2024-04-01'"),
                  "1/open");
        EXPECT_EQ(orders->FieldByName("status")->AsString(), "open");  // the database's default, read back
        EXPECT_EQ(orders->FieldByName("id")->AsInteger(), 113);        // the key the database made
    }
    EXPECT_EQ(orders->RecordCount(), 4);
    // Without a master record a detail shows nothing.
    customers->Close();
    EXPECT_TRUE(orders->IsEmpty());
}

TEST_P(DataSetConformance, EditingRoundTripsWithEventsAndBookmarks) {
    TDataSet* t = Table("Customers", "customers");
    std::vector<std::string> events;
    auto note = [&](const char* what) {
        return TDataSetNotifyEvent(Form.get(), [&events, what](TDataSet*) { events.push_back(what); });
    };
    t->BeforePost = note("BeforePost");
    t->AfterPost = note("AfterPost");
    t->OnNewRecord = note("OnNewRecord");
    t->BeforeDelete = note("BeforeDelete");
    t->AfterDelete = note("AfterDelete");
    t->Open();
    t->Append();
    if (!B->Database()) t->FieldByName("id")->SetAsInteger(6);
    t->FieldByName("name")->SetAsString("O'Neil \"Jr\"");
    t->FieldByName("city")->SetAsString("Cork");
    t->Post();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 6);  // in a database: the key it made
    TBookmark b = t->GetBookmark();
    t->First();
    t->Edit();
    t->FieldByName("city")->SetAsString("Bath");
    t->Post();
    t->Append();
    if (!B->Database()) t->FieldByName("id")->SetAsInteger(7);
    t->FieldByName("name")->SetAsString("Passing Trade");
    t->FieldByName("city")->SetAsString("Hull");
    t->Post();
    t->Delete();
    EXPECT_EQ(t->RecordCount(), 6);
    t->GotoBookmark(b);
    EXPECT_EQ(t->FieldByName("city")->AsString(), "Cork");
    t->FreeBookmark(b);
    EXPECT_EQ(events,
              (std::vector<std::string>{"OnNewRecord", "BeforePost", "AfterPost", "BeforePost", "AfterPost",
                                        "OnNewRecord", "BeforePost", "AfterPost", "BeforeDelete", "AfterDelete"}));
    t->First();
    EXPECT_EQ(t->FieldByName("city")->AsString(), "Bath");
    if (!B->Database()) return;
    // What the database holds, seen by another session.
    EXPECT_EQ(B->Scalar("SELECT name FROM customers WHERE id = 6"), "O'Neil \"Jr\"");
    EXPECT_EQ(B->Scalar("SELECT city FROM customers WHERE id = 1"), "Bath");
    EXPECT_EQ(B->Scalar("SELECT count(*) FROM customers WHERE id = 7"), "0");
    // Changing the primary key moves the row's identity with it.
    ASSERT_TRUE(t->Locate("id", {std::int64_t(6)}));
    TBookmark old = t->GetBookmark();
    t->Edit();
    t->FieldByName("id")->SetAsInteger(50);
    t->Post();
    EXPECT_EQ(t->FieldByName("name")->AsString(), "O'Neil \"Jr\"");
    t->Refresh();
    t->Last();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 50);
    EXPECT_THROW(t->GotoBookmark(old), EDatabaseError);
    t->FreeBookmark(old);
    // Inside the application's own transaction, a rollback undoes the posts.
    B->StartTransaction();
    t->Edit();
    t->FieldByName("city")->SetAsString("Nowhere");
    t->Post();
    B->Rollback();
    t->Refresh();
    EXPECT_EQ(t->FieldByName("city")->AsString(), "Cork");
    EXPECT_EQ(B->Scalar("SELECT city FROM customers WHERE id = 50"), "Cork");
}

TEST_P(DatabaseConformance, BadNamesAreClearErrorsAndNeverSQL) {
    TDataSet* t = Table("T", "no_such_table");
    std::string msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_TRUE(Has(msg, "no such table")) << msg;
    EXPECT_TRUE(Has(msg, "Form1.T")) << msg;
    EXPECT_FALSE(t->Active());
    auto setProp = [](TDataSet* ds, const char* name, const char* value) {
        ds->ClassType().FindProp(name)->Set(*ds, TValue(std::string(value)));
    };
    // A name that would be SQL elsewhere is only ever a quoted name.
    setProp(t, "TableName", "customers; DROP TABLE orders");
    EXPECT_THROW(t->Open(), EDatabaseError);
    EXPECT_EQ(B->Scalar("SELECT count(*) FROM orders"), "12");
    setProp(t, "TableName", "customers");
    setProp(t, "IndexFieldNames", "city; nope");
    msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_TRUE(Has(msg, "nope")) << msg;
    setProp(t, "IndexFieldNames", "");
    // Odd identifiers work because they are quoted.
    B->Execute("CREATE TABLE \"we\"\"ird\" (id " + B->GeneratedKey() + ", \"na me\" text, \"x;y\" integer)");
    TDataSet* odd = Table("Odd", "we\"ird");
    odd->Open();
    odd->Append();
    odd->FieldByName("na me")->SetAsString("Robert'); DROP TABLE customers;--");
    odd->FieldByName("x;y")->SetAsInteger(1);
    odd->Post();
    EXPECT_EQ(odd->FieldByName("id")->AsInteger(), 1);  // generated, read back
    EXPECT_EQ(B->Scalar("SELECT \"na me\" FROM \"we\"\"ird\""), "Robert'); DROP TABLE customers;--");
    EXPECT_EQ(B->Scalar("SELECT count(*) FROM customers"), "5");
    // A persistent field without a column names both.
    auto* f = new TStringField(Form.get());
    f->SetName("CustomersPhone");
    f->SetFieldName("phone");
    f->SetDataSet(t);
    msg = ErrorOf<EDatabaseError>([&] { t->Open(); });
    EXPECT_TRUE(Has(msg, "phone")) << msg;
    EXPECT_TRUE(Has(msg, "CustomersPhone")) << msg;
}

TEST_P(DatabaseConformance, TablesNamedByTheirKeyAndViews) {
    B->Execute("CREATE TABLE kv (k text, part integer, v integer, PRIMARY KEY (k, part))" + B->KeyOnlyTable() +
               "; INSERT INTO kv VALUES ('b', 1, 2), ('a', 2, 1), ('a', 1, 3);"
               "CREATE VIEW big_orders AS SELECT order_id, sum(quantity) AS q FROM items GROUP BY order_id");
    // A composite key orders the rows and names them across edits and re-reads.
    TDataSet* kv = Table("KV", "kv");
    kv->Open();
    EXPECT_EQ(Column(*kv, "v"), (std::vector<std::string>{"3", "1", "2"}));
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
    EXPECT_EQ(B->Scalar("SELECT v FROM kv WHERE k = 'a' AND part = 2"), "20");
    // A view: read-only, and its bookmarks end with a re-read.
    TDataSet* view = Table("BigOrders", "big_orders");
    view->ClassType().FindProp("IndexFieldNames")->Set(*view, TValue(std::string("order_id")));
    view->Open();
    EXPECT_EQ(view->RecordCount(), 12);
    EXPECT_FALSE(view->CanModify());
    EXPECT_THROW(view->Edit(), EDatabaseError);
    EXPECT_EQ(view->FieldByName("q")->AsString(), "34");
    TBookmark vb = view->GetBookmark();
    view->Refresh();
    const std::string msg = ErrorOf<EDatabaseError>([&] { view->GotoBookmark(vb); });
    EXPECT_TRUE(Has(msg, "no longer valid")) << msg;
    view->FreeBookmark(vb);
}

// A form holds the connection, a table with persistent fields, and a memory
// table following it; written out and read again, the text is the same.
TEST_P(DatabaseConformance, FormsHoldTheirTablesAndWriteThemBack) {
    const std::string text =
        "object ShopData: TDataModule\n" + B->FormConnection() + "  object Customers: " + B->FormTableClass() + R"(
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
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, B->FormOptions()));
    auto* customers = dynamic_cast<TDataSet*>(root->FindComponent("Customers"));
    auto* staff = dynamic_cast<TMemTable*>(root->FindComponent("Staff"));
    ASSERT_TRUE(customers && staff);
    EXPECT_EQ(customers->ClassName(), B->FormTableClass());
    ASSERT_TRUE(customers->Active());
    EXPECT_EQ(customers->FieldCount(), 2);  // only the persistent fields
    EXPECT_EQ(customers->Fields()[1]->AsString(), "Harbour Books");
    ASSERT_TRUE(staff->Active());
    EXPECT_EQ(Column(*staff, "Who"), (std::vector<std::string>{"Ann"}));
    customers->Next();  // Linden & Rowe (2)
    EXPECT_EQ(Column(*staff, "Who"), (std::vector<std::string>{"Bob \"B\""}));
    const std::string written = WriteComponentToText(*root);
    EXPECT_TRUE(Has(written, "TableName = 'customers'")) << written;
    EXPECT_TRUE(Has(written, "'2, \"Bob \"\"B\"\"\"'")) << written;
    root.reset();
    TOwned<TComponent> again(ReadComponentFromText(written, nullptr, B->FormOptions()));
    EXPECT_EQ(WriteComponentToText(*again), written);
}

TEST_P(DatabaseConformance, RefusedWritesKeepDatasetAndDatabaseConsistent) {
    TDataSet* t = Table("Items", "items");
    t->Open();
    const int count = t->RecordCount();
    // NOT NULL: the insert is refused, the dataset stays in insert state.
    t->Append();
    t->FieldByName("order_id")->SetAsInteger(101);
    t->FieldByName("quantity")->SetAsInteger(1);
    t->FieldByName("unit_price")->SetAsFloat(1.0);
    Refused("not null", "Form1.Items", [&] { t->Post(); });
    EXPECT_EQ(t->State(), TDataSetState::dsInsert);
    t->FieldByName("product")->SetAsString("Eraser");
    t->Post();  // fixed and posted
    EXPECT_EQ(t->RecordCount(), count + 1);
    // CHECK on an edit: refused, values kept for correction, nothing written.
    t->First();
    t->Edit();
    t->FieldByName("quantity")->SetAsInteger(0);
    Refused("check", "Form1.Items", [&] { t->Post(); });
    EXPECT_EQ(t->State(), TDataSetState::dsEdit);
    EXPECT_EQ(t->FieldByName("quantity")->AsInteger(), 0);
    t->Cancel();
    EXPECT_EQ(t->FieldByName("quantity")->AsInteger(), 4);
    EXPECT_EQ(B->Scalar("SELECT quantity FROM items WHERE id = 1"), "4");
}

TEST_P(DatabaseConformance, QueriesBindParametersAndFollowTheirDataSource) {
    TDataSet* customers = Table("Customers", "customers");
    auto* cs = Source("CustomersSource", customers);
    TDataSet* q = B->Query(*Form, "Orders",
                           "SELECT o.id, o.status, count(i.id) AS items FROM orders o LEFT JOIN items i ON "
                           "i.order_id = o.id WHERE o.customer_id = :id AND o.status <> :skip -- :ignored\n GROUP BY "
                           "o.id ORDER BY o.id");
    TParams& params = B->Params(*q);
    ASSERT_EQ(params.Count(), 2);
    EXPECT_EQ(params[0].Name, "id");
    B->ParamByName(*q, "skip").SetValue(std::string("cancelled"));
    EXPECT_THROW(B->ParamByName(*q, "nope"), EDatabaseError);
    B->ParamByName(*q, "id").SetValue(std::int64_t(2));
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"104"}));
    EXPECT_EQ(q->FieldByName("items")->ClassName(), "TIntegerField");
    EXPECT_FALSE(q->CanModify());
    EXPECT_THROW(q->Append(), EDatabaseError);
    // Unassigned parameters take the data source's field of the same name.
    q->Close();
    B->ParamByName(*q, "id").Clear();
    q->ClassType().FindProp("DataSource")->Set(*q, TValue(TComponentRef{cs}));
    customers->Open();
    q->Open();
    EXPECT_EQ(Column(*q, "id"), (std::vector<std::string>{"101", "102", "103"}));
    q->First();
    TBookmark b = q->GetBookmark();
    customers->Next();
    EXPECT_EQ(Column(*q, "items"), (std::vector<std::string>{"3"}));
    // Without KeyFields the rows of a re-run are new: old bookmarks are refused.
    customers->Prior();
    std::string msg = ErrorOf<EDatabaseError>([&] { q->GotoBookmark(b); });
    EXPECT_TRUE(Has(msg, "no longer valid")) << msg;
    q->FreeBookmark(b);
    // With KeyFields they name rows across re-runs.
    q->Close();
    q->ClassType().FindProp("KeyFields")->Set(*q, TValue(std::string("id")));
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
    EXPECT_EQ(params.SaveToLines(), (std::vector<std::string>{"skip = \"cancelled\""}));
}

TEST_P(DatabaseConformance, QueryErrorsNameTheQueryAndExecSQLChanges) {
    TDataSet* q = B->Query(*Form, "Q", "SELEC * FROM customers");
    Refused("syntax", "Form1.Q", [&] { q->Open(); });
    EXPECT_FALSE(q->Active());
    auto setSQL = [&](const char* sql) { q->ClassType().FindProp("SQL")->Set(*q, TValue(std::string(sql))); };
    setSQL("SELECT 1; SELECT 2");
    EXPECT_THROW(q->Open(), EDatabaseError);
    setSQL("UPDATE customers SET city = :city WHERE id = :id");
    EXPECT_THROW(q->Open(), EDatabaseError);  // Open changes nothing
    EXPECT_EQ(B->Scalar("SELECT city FROM customers WHERE id = 2"), "Leeds");
    B->ParamByName(*q, "city").SetValue(std::string("Hull"));
    B->ParamByName(*q, "id").SetValue(std::int64_t(2));
    EXPECT_EQ(B->ExecSQL(*q), 1);
    EXPECT_EQ(B->Scalar("SELECT city FROM customers WHERE id = 2"), "Hull");
    setSQL("INSERT INTO customers (id, name, city) VALUES (2, 'Dup', 'X')");
    Refused("unique", "Form1.Q", [&] { B->ExecSQL(*q); });
    // Duplicate result names get a suffix; a query sees its rows.
    setSQL("SELECT c.id, o.id FROM customers c JOIN orders o ON o.customer_id = c.id WHERE c.id = 3");
    q->Open();
    EXPECT_NE(q->FindField("id_1"), nullptr);
    EXPECT_EQ(q->RecordCount(), 2);
}

INSTANTIATE_TEST_SUITE_P(Mem, DataSetConformance, ::testing::Values(kMem));
INSTANTIATE_TEST_SUITE_P(SQLite, DataSetConformance, ::testing::Values(kSQLite));
INSTANTIATE_TEST_SUITE_P(Pg, DataSetConformance, ::testing::Values(kPg));
INSTANTIATE_TEST_SUITE_P(SQLite, DatabaseConformance, ::testing::Values(kSQLite));
INSTANTIATE_TEST_SUITE_P(Pg, DatabaseConformance, ::testing::Values(kPg));
