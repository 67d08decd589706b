// PostgreSQL tables against a real server: batches and order, every type;
// names quoted and matched against the catalog; refused deletes and writes
// in the application's transactions; a large table read in batches.
#include "FieldClasses.h"
#include "pgfixture.h"

#include <map>

#include <algorithm>
#include <cmath>

using namespace vcl;
using namespace pgtest;

namespace {
class PgTable : public PgTest {};
}  // namespace

TEST_F(PgTable, ReadsInBatchesOrInTheOrderAskedAndEveryType) {
    LoadExample();
    TPgTable* customers = Table("Customers", "customers");
    customers->Open();  // connects on demand
    EXPECT_TRUE(Conn->Connected());
    EXPECT_TRUE(customers->ReadsInBatches());
    customers->SetIndexFieldNames("city");
    EXPECT_FALSE(customers->ReadsInBatches());
    EXPECT_EQ(Column(*customers, "city"), (std::vector<std::string>{"Bristol", "Gdansk", "Leeds", "Ostrava", "York"}));
    // Closing the connection closes its datasets.
    Conn->Close();
    EXPECT_FALSE(customers->Active());

    // Every type the store holds, and the exact text of the rest.
    Raw.Exec(
        "CREATE TABLE kinds (id bigint PRIMARY KEY, flag boolean, small smallint, price numeric(10,2), "
        "big numeric, ratio double precision, raw bytea, at timestamp, note varchar(20))");
    Raw.Exec(
        "INSERT INTO kinds VALUES (9000000000, true, -3, 12.50, 123456789012345678901234.5, 'NaN', "
        "'\\x00ff41', '2024-05-06 07:08:09', 'x'), (1, false, NULL, NULL, NULL, '-Infinity', '', NULL, NULL)");
    TPgTable* k = Table("Kinds", "kinds");
    k->Open();
    struct Case {
        const char* Field;
        const char* Class;
        std::string Text;
    } cases[] = {
        {"id", "TIntegerField", "1"}, {"flag", "TBooleanField", "False"}, {"small", "TIntegerField", ""},
        {"price", "TFloatField", ""}, {"big", "TStringField", ""},        {"ratio", "TFloatField", "-inf"},
        {"raw", "TBlobField", ""},    {"at", "TStringField", ""},         {"note", "TStringField", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Field);
        EXPECT_EQ(k->FieldByName(c.Field)->ClassName(), c.Class);
        EXPECT_EQ(k->FieldByName(c.Field)->AsString(), c.Text);
    }
    k->Next();
    EXPECT_EQ(k->FieldByName("id")->AsInteger(), 9000000000);
    EXPECT_TRUE(k->FieldByName("flag")->AsBoolean());
    EXPECT_EQ(k->FieldByName("small")->AsInteger(), -3);
    EXPECT_DOUBLE_EQ(k->FieldByName("price")->AsFloat(), 12.5);
    EXPECT_EQ(k->FieldByName("big")->AsString(), "123456789012345678901234.5");  // exact
    EXPECT_TRUE(std::isnan(k->FieldByName("ratio")->AsFloat()));
    EXPECT_EQ(k->FieldByName("raw")->AsString(), std::string("\0\xff"
                                                             "A",
                                                             3));
    EXPECT_EQ(k->FieldByName("at")->AsString(), "2024-05-06 07:08:09");
    // Bytes go back as they are; text with a zero byte is refused, not cut.
    k->Edit();
    k->FieldByName("raw")->SetAsString(std::string("a\0b", 3));
    k->Post();
    EXPECT_EQ(Scalar("SELECT encode(raw, 'hex') FROM kinds WHERE id = 9000000000"), "610062");
    k->Edit();
    k->FieldByName("note")->SetAsString(std::string("a\0b", 3));
    std::string msg = ErrorOf<EDatabaseError>([&] { k->Post(); });
    EXPECT_TRUE(Has(msg, "zero byte")) << msg;
    EXPECT_TRUE(Has(msg, "Form1.Kinds")) << msg;
    k->Cancel();
    EXPECT_EQ(Scalar("SELECT note FROM kinds WHERE id = 9000000000"), "x");
}

// A persistent field must fit its column's type: every column takes a
// string field, a column of a type outside the checked ones (date) takes
// any field, and a clear mismatch is refused at open naming both types.
TEST_F(PgTable, FieldsThatDoNotFitTheirColumnsTypeAreRefused) {
    Raw.Exec(
        "CREATE TABLE typed (id serial PRIMARY KEY, i int4, t varchar(20), r float8, b bytea, f bool, "
        "n numeric(10,2), d date); INSERT INTO typed (i, t, r, b, f, n, d) VALUES "
        "(1, 'one', 1.5, '\\x00', true, 2, '2026-12-24')");
    // The columns each field class fits, in the order of FieldClasses().
    const std::map<std::string, std::string> fitsColumns = {
        {"TStringField", "itrbfnd"}, {"TIntegerField", "ifnd"}, {"TFloatField", "irnd"},
        {"TBooleanField", "ifnd"},   {"TBlobField", "tbd"},
    };
    const std::map<char, std::string> declared = {{'i', "int4"},  {'t', "varchar"}, {'r', "float8"},
                                                  {'b', "bytea"}, {'f', "bool"},    {'n', "numeric"}};
    for (const testsupport::TFieldClass& fc : testsupport::FieldClasses())
        for (char column : std::string("itrbfnd")) {
            SCOPED_TRACE(std::string(fc.Class) + " on " + column);
            TPgTable* t = Table("Typed", "typed");
            TField* f = fc.Make(Form.get());
            f->SetName("Probe");
            f->SetFieldName(std::string(1, column));
            f->SetDataSet(t);
            std::string msg;
            try {
                t->Open();
            } catch (const EDatabaseError& e) {
                msg = e.what();
            }
            if (fitsColumns.at(fc.Class).find(column) != std::string::npos) {
                EXPECT_EQ(msg, "");
                EXPECT_TRUE(t->Active());
            } else {
                EXPECT_EQ(msg, std::string("Form1.Typed: field '") + column + "' (Form1.Probe) is a " + fc.Class +
                                   ", which does not fit column '" + column + "' declared " + declared.at(column));
                EXPECT_FALSE(t->Active());
            }
            t->Free();
            f->Free();
        }
}

TEST_F(PgTable, NamesMatchTheCatalogAndSchemasAreQuoted) {
    LoadExample();
    // Letter case: the catalog's spelling is found.
    TPgTable* t = Table("T", "Customers");
    t->Open();
    EXPECT_EQ(t->RecordCount(), 5);
    t->Close();
    // A schema of its own, and identifiers that need their quotes.
    const std::string other = ExtraSchema(" Other Place");
    const std::string qother = "\"" + other + "\"";
    Raw.Exec("CREATE TABLE " + qother + ".\"we\"\"ird\" (id serial PRIMARY KEY, \"na me\" text, \"x;y\" integer)");
    TPgTable* odd = Table("Odd", "we\"ird");
    const std::string msg = ErrorOf<EDatabaseError>([&] { odd->Open(); });  // not in the search path
    EXPECT_TRUE(Has(msg, "search path")) << msg;
    odd->SetSchemaName(other);
    odd->Open();
    odd->Append();
    odd->FieldByName("na me")->SetAsString("Robert'); DROP TABLE customers;--");
    odd->FieldByName("x;y")->SetAsInteger(1);
    odd->Post();
    EXPECT_EQ(odd->FieldByName("id")->AsInteger(), 1);  // generated, read back
    EXPECT_EQ(Scalar("SELECT \"na me\" FROM " + qother + ".\"we\"\"ird\""), "Robert'); DROP TABLE customers;--");
    EXPECT_EQ(Scalar("SELECT count(*) FROM customers"), "5");
}

TEST_F(PgTable, RefusedDeletesAndCommittedTransactions) {
    LoadExample();
    TPgTable* t = Table("Customers", "customers");
    t->Open();
    // A delete the server refuses raises and deletes nothing.
    std::string msg = ErrorOf<EPgError>([&] { t->Delete(); });
    EXPECT_TRUE(Has(msg, "still referenced from table \"orders\"")) << msg;
    EXPECT_EQ(t->RecordCount(), 5);
    EXPECT_EQ(Scalar("SELECT count(*) FROM customers"), "5");
    // A post in the application's transaction is the server's once committed.
    const std::string city = Scalar("SELECT city FROM customers WHERE id = 1");
    Conn->StartTransaction();
    EXPECT_TRUE(Conn->InTransaction());
    t->Edit();
    t->FieldByName("city")->SetAsString("Cork Harbour");
    t->Post();
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 1"), city);  // not committed yet
    Conn->Commit();
    EXPECT_FALSE(Conn->InTransaction());
    EXPECT_EQ(Scalar("SELECT city FROM customers WHERE id = 1"), "Cork Harbour");
}

TEST_F(PgTable, RefusedWritesKeepDatasetAndDatabaseConsistent) {
    LoadExample();
    TPgTable* t = Table("Items", "items");
    t->Open();
    std::string msg;
    // A refused write inside the application's transaction leaves it usable.
    Conn->StartTransaction();
    t->Edit();
    t->FieldByName("quantity")->SetAsInteger(5);
    t->Post();
    t->Next();
    t->Edit();
    t->FieldByName("order_id")->SetAsInteger(999);  // no such order
    msg = ErrorOf<EPgError>([&] { t->Post(); });
    EXPECT_TRUE(Has(msg, "foreign key")) << msg;
    t->Cancel();
    Conn->Commit();
    EXPECT_EQ(Scalar("SELECT quantity FROM items WHERE id = 1"), "5");
    // A record deleted behind the dataset's back.
    Raw.Exec("DELETE FROM items WHERE id = 2");
    t->Edit();
    t->FieldByName("quantity")->SetAsInteger(2);
    msg = ErrorOf<EDatabaseError>([&] { t->Post(); });
    EXPECT_TRUE(Has(msg, "no longer")) << msg;
    t->Cancel();
    msg = ErrorOf<EDatabaseError>([&] { t->Delete(); });
    EXPECT_TRUE(Has(msg, "no longer")) << msg;
    EXPECT_FALSE(Conn->InTransaction());
    // Committing a transaction that failed says so instead of claiming success.
    Conn->StartTransaction();
    EXPECT_THROW(Conn->ExecuteDirect("SELECT 1/0"), EPgError);
    msg = ErrorOf<EPgError>([&] { Conn->Commit(); });
    EXPECT_TRUE(Has(msg, "rolled back")) << msg;
    EXPECT_FALSE(Conn->InTransaction());
}

TEST_F(PgTable, LargeTablesReadInBatches) {
    Raw.Exec(
        "CREATE TABLE big (id integer PRIMARY KEY, grp integer NOT NULL, name text NOT NULL);"
        "INSERT INTO big SELECT i, i % 7, 'row ' || i FROM generate_series(1, 10000) i;"
        "CREATE INDEX ON big (grp)");
    TPgTable* t = Table("Big", "big");
    t->Open();
    EXPECT_LT(t->RowsRead(), 1000u);  // the open read only a first batch
    EXPECT_EQ(t->ReadCount(), 1);
    const std::uint32_t first = t->RowsRead();
    for (std::uint32_t i = 1; i < first; ++i) t->Next();
    EXPECT_EQ(t->RowsRead(), first);
    EXPECT_FALSE(t->Eof());
    t->Next();  // past the rows read: the next batch
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), first + 1);
    EXPECT_GT(t->RowsRead(), first);
    EXPECT_LT(t->RowsRead(), 10000u);
    // A bookmark of a row far down finds it again after a refresh.
    EXPECT_TRUE(t->Locate("name", {std::string("row 9000")}));
    TBookmark b = t->GetBookmark();
    t->First();
    t->Refresh();
    EXPECT_LT(t->RowsRead(), 1000u);
    t->GotoBookmark(b);
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 9000);
    t->FreeBookmark(b);
    // Rows posted while the rest is still to be read are met only once.
    t->First();
    t->Refresh();
    t->Append();
    t->FieldByName("id")->SetAsInteger(20000);
    t->FieldByName("grp")->SetAsInteger(1);
    t->FieldByName("name")->SetAsString("new");
    t->Post();
    t->First();
    t->Edit();
    t->FieldByName("id")->SetAsInteger(30000);  // its key moves past the rows read
    t->Post();
    EXPECT_EQ(t->RecordCount(), 10001);
    std::vector<std::string> ids = Column(*t, "id");
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "a row read twice";
    t->Last();
    EXPECT_TRUE(t->Eof());
    // A detail over the big table reads a first batch per master move.
    Raw.Exec("CREATE TABLE grps (id integer PRIMARY KEY); INSERT INTO grps SELECT generate_series(0, 6)");
    TPgTable* grps = Table("Grps", "grps");
    TPgTable* rows = Table("Rows", "big");
    rows->SetMasterSource(Source("GrpsSource", grps));
    rows->SetMasterFields("id");
    rows->SetDetailFields("grp");
    grps->Open();
    rows->Open();
    for (grps->First(); !grps->Eof(); grps->Next()) EXPECT_LT(rows->RowsRead(), 1000u);
    grps->SetRecNo(3);
    EXPECT_EQ(rows->RecordCount(), 1429);  // i % 7 = 2 for 1 to 10000, and 20000
    rows->First();
    EXPECT_EQ(rows->FieldByName("grp")->AsInteger(), 2);
}

// A long read has its next batch read ahead on a worker thread; what the
// walk sees is what reading each batch when it is needed would show.
class PgReadAhead : public PgTest {
protected:
    static constexpr int kRows = 200000;  // batches 100, 800, 6400, 50000 x 3, 42700
    void SetUp() override {
        PgTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        Raw.Exec(
            "CREATE TABLE ahead (id integer PRIMARY KEY, name text NOT NULL);"
            "INSERT INTO ahead SELECT i, 'row ' || i FROM generate_series(1, " +
            std::to_string(kRows) +
            ") i;"
            "ANALYZE ahead");
        T = Table("Ahead", "ahead");
    }
    // Walks on from the current record to the end; the ids met and the
    // name of row `watch`.
    std::vector<std::int64_t> WalkOn(std::int64_t watch = 0, std::string* watched = nullptr) {
        std::vector<std::int64_t> ids;
        for (; !T->Eof(); T->Next()) {
            ids.push_back(T->FieldByName("id")->AsInteger());
            if (ids.back() == watch && watched) *watched = T->FieldByName("name")->AsString();
        }
        return ids;
    }
    // Opens and walks to the last row of the 6,400-row batch: the batch
    // after it is then being read ahead.
    void OpenToTheReadAhead() {
        T->Open();
        T->MoveBy(7299);
        ASSERT_EQ(T->FieldByName("id")->AsInteger(), 7300);
        ASSERT_EQ(T->RowsRead(), 7300u);
    }
    std::int64_t Taken() const { return Conn->ReadAheadsTaken(); }
    TPgTable* T = nullptr;
};

TEST_F(PgReadAhead, AWalkMeetsEveryRowOnceInOrder) {
    T->Open();
    // Before the rows are read, the planner's count stands for them.
    EXPECT_EQ(T->RowsRead(), 100u);
    EXPECT_NEAR(T->ExpectedRecordCount(), kRows, kRows / 10);
    const std::vector<std::int64_t> ids = WalkOn();
    ASSERT_EQ(ids.size(), std::size_t(kRows));
    for (int i = 0; i < kRows; ++i) ASSERT_EQ(ids[i], i + 1);
    EXPECT_EQ(T->ReadCount(), 7);
    EXPECT_EQ(Taken(), 4);  // each batch after the 6,400-row one
    EXPECT_EQ(T->ExpectedRecordCount(), kRows);
    // A detail has no estimate of its own (the table's would be too large):
    // the rows read.
    Raw.Exec(
        "CREATE TABLE grp (g integer PRIMARY KEY); INSERT INTO grp VALUES (0);"
        "CREATE TABLE line (id integer PRIMARY KEY, g integer NOT NULL);"
        "INSERT INTO line SELECT i, i % 5 FROM generate_series(1, 5000) i; ANALYZE line");
    TPgTable* master = Table("Grp", "grp");
    TPgTable* detail = Table("Line", "line");
    detail->SetMasterSource(Source("GrpSource", master));
    detail->SetMasterFields("g");
    detail->SetDetailFields("g");
    master->Open();
    detail->Open();
    EXPECT_EQ(detail->ExpectedRecordCount(), 100);
    EXPECT_EQ(detail->RecordCount(), 1000);
    // Read again from the start: the same.
    T->Refresh();
    EXPECT_EQ(T->RecordCount(), kRows);
    EXPECT_EQ(Taken(), 8);
}

TEST_F(PgReadAhead, AWriteDropsTheBatchReadAheadSoTheWalkSeesIt) {
    OpenToTheReadAhead();
    // Through the dataset: an edit of a row ahead is a write of its own.
    T->Edit();
    T->FieldByName("name")->SetAsString("edited");
    T->Post();
    // Through the connection: any other statement counts as a write.
    Conn->Execute("UPDATE ahead SET name = 'changed' WHERE id = 9000");
    T->Next();
    std::string name;
    const std::vector<std::int64_t> ids = WalkOn(9000, &name);
    EXPECT_EQ(name, "changed");
    ASSERT_EQ(ids.size(), std::size_t(kRows - 7300));
    EXPECT_EQ(ids.front(), 7301);
    EXPECT_EQ(Taken(), 3);  // the dropped one was read again
    EXPECT_EQ(Scalar("SELECT name FROM ahead WHERE id = 7300"), "edited");
    // A row posted ahead of the rows read is met once.
    T->Close();
    OpenToTheReadAhead();
    T->Append();
    T->FieldByName("id")->SetAsInteger(150000);
    T->FieldByName("name")->SetAsString("moved");
    EXPECT_THROW(T->Post(), EDatabaseError);  // the key is taken
    T->Cancel();
    Raw.Exec("DELETE FROM ahead WHERE id = 150000");
    T->Append();
    T->FieldByName("id")->SetAsInteger(150000);
    T->FieldByName("name")->SetAsString("posted");
    T->Post();
    T->First();
    int seen = 0;
    for (std::int64_t id : WalkOn(150000, &name)) seen += id == 150000;
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(name, "posted");
}

TEST_F(PgReadAhead, ReadsOfOtherDatasetsKeepItAndTransactionsReadWithout) {
    Raw.Exec("CREATE TABLE small (id integer PRIMARY KEY); INSERT INTO small SELECT generate_series(1, 5)");
    OpenToTheReadAhead();
    TPgTable* small = Table("Small", "small");
    small->Open();  // catalog lookups and a read: the batch ahead is kept
    EXPECT_EQ(small->RecordCount(), 5);
    T->Next();
    EXPECT_EQ(T->FieldByName("id")->AsInteger(), 7301);
    EXPECT_EQ(Taken(), 1);
    // In a transaction of the application's every batch is read when needed.
    T->Close();
    Conn->StartTransaction();
    T->Open();
    EXPECT_EQ(WalkOn().size(), std::size_t(kRows));
    EXPECT_EQ(Taken(), 1);
    Conn->Commit();
}

TEST_F(PgReadAhead, AFailedBatchReadAheadIsRaisedWhenTheWalkReachesIt) {
    // Row 9000 cannot be read by a role under a row policy: its batch fails
    // on the server (the policy's check runs on the rows the batch reads).
    Raw.Exec("DO $$ BEGIN CREATE ROLE vesker_guarded NOLOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    Raw.Exec(
        "CREATE FUNCTION guard(i integer) RETURNS boolean LANGUAGE plpgsql AS $$ BEGIN "
        "IF i = 9000 THEN RAISE EXCEPTION 'row % is off limits', i; END IF; RETURN true; END $$;"
        "GRANT USAGE ON SCHEMA " +
        Schema +
        " TO vesker_guarded; GRANT SELECT ON ahead TO vesker_guarded;"
        "ALTER TABLE ahead ENABLE ROW LEVEL SECURITY; CREATE POLICY p ON ahead USING (guard(id))");
    Conn->Open();
    Conn->ExecuteDirect("SET ROLE vesker_guarded");
    OpenToTheReadAhead();
    try {
        T->Next();
        ADD_FAILURE() << "the failed batch was not raised";
    } catch (const EPgError& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("Ahead"), std::string::npos) << what;
        EXPECT_NE(what.find("row 9000 is off limits"), std::string::npos) << what;
        EXPECT_EQ(e.SQLState(), "P0001");
    }
    EXPECT_EQ(T->FieldByName("id")->AsInteger(), 7300);  // still on its record
    EXPECT_EQ(Taken(), 1);
    // Once the row can be read, the walk goes on where it stopped.
    Raw.Exec("ALTER TABLE ahead DISABLE ROW LEVEL SECURITY");
    T->Next();
    EXPECT_EQ(T->FieldByName("id")->AsInteger(), 7301);
    EXPECT_EQ(WalkOn().size(), std::size_t(kRows - 7300));
}

TEST_F(PgTable, TablesWithoutAKeyOrWithACompositeOne) {
    LoadExample();
    Raw.Exec(
        "CREATE TABLE log (at text, what text); INSERT INTO log VALUES ('b', 'two'), ('a', 'one'), ('a', 'one');"
        "CREATE TABLE kv (k text, part integer, v integer, PRIMARY KEY (k, part));"
        "INSERT INTO kv VALUES ('b', 1, 2), ('a', 2, 1), ('a', 1, 3)");
    // No key: the rows are read whole, named by their place, and read-only.
    TPgTable* log = Table("Log", "log");
    log->SetIndexFieldNames("at");
    log->Open();
    EXPECT_FALSE(log->ReadsInBatches());
    EXPECT_EQ(Column(*log, "at"), (std::vector<std::string>{"a", "a", "b"}));
    EXPECT_FALSE(log->CanModify());
    EXPECT_THROW(log->Edit(), EDatabaseError);
    log->SetRecNo(2);
    TBookmark lb = log->GetBookmark();
    log->Refresh();
    log->First();
    log->GotoBookmark(lb);  // the same duplicate row again
    EXPECT_EQ(log->RecNo(), 2);
    log->FreeBookmark(lb);
    // A composite key reads in batches (its edits and a view: tests/conformance).
    TPgTable* kv = Table("KV", "kv");
    kv->Open();
    EXPECT_TRUE(kv->ReadsInBatches());
    EXPECT_EQ(Column(*kv, "v"), (std::vector<std::string>{"3", "1", "2"}));
}
