// PostgreSQL connections: settings as libpq takes them with no password ever
// stored, events, and bad input: a refused connection, a wrong password, a
// connection dropped in the middle of a walk, a statement timeout and a
// serialization failure on Post. Each is an error naming the dataset and
// quoting the server, leaves the dataset closed or on a valid record, and
// loses no committed data. A server that stops and starts again runs on a
// cluster of the test's own.
#include "pgcluster.h"
#include "pgfixture.h"

#include "Filer.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vcl;
using namespace pgtest;

namespace {
class PgConnection : public PgTest {};

// A form with a connection that needs no server.
struct TOffline {
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TPgConnection* Conn;
    TOffline() {
        Root->SetName("Form1");
        Conn = new TPgConnection(Root.get());
        Conn->SetName("Conn");
    }
};
}  // namespace

TEST(PgSettings, NoPasswordIsEverTakenOrStored) {
    TOffline f;
    for (const char* text :
         {"host=db password=secret", "postgresql://me:secret@db/shop", "dbname=shop password = 'se cret'"}) {
        SCOPED_TRACE(text);
        std::string msg = ErrorOf<EDatabaseError>([&] { f.Conn->SetConnectionString(text); });
        EXPECT_TRUE(Has(msg, "Form1.Conn: ConnectionString must not hold a password")) << msg;
        EXPECT_TRUE(Has(msg, ".pgpass")) << msg;
        EXPECT_FALSE(Has(msg, "secret")) << msg;  // the secret is not repeated
        EXPECT_EQ(f.Conn->ConnectionString(), "");
    }
    std::string msg = ErrorOf<EDatabaseError>([&] { f.Conn->SetConnectionString("host='unclosed"); });
    EXPECT_TRUE(Has(msg, "ConnectionString")) << msg;
    EXPECT_THROW(f.Conn->SetPort(70000), EDatabaseError);
    f.Conn->SetConnectionString("postgresql://me@db/shop?connect_timeout=5");
    f.Conn->SetHost("/run/postgresql");
    f.Conn->SetPort(5433);
    f.Conn->SetDatabase("shop");
    f.Conn->SetUser("clerk");
    f.Conn->SetService("");
    // The class has no password property; a form that gives one is refused.
    EXPECT_EQ(TPgConnection::StaticClass().FindProp("Password"), nullptr);
    const std::string written = WriteComponentToText(*f.Root);
    EXPECT_TRUE(Has(written, "Host = '/run/postgresql'")) << written;
    EXPECT_TRUE(Has(written, "Port = 5433")) << written;
    EXPECT_FALSE(Has(written, "assword")) << written;
    for (const char* form : {"object Form1: TComponent\n  object Conn: TPgConnection\n    Password = 'x'\n  end\nend\n",
                             "object Form1: TComponent\n  object Conn: TPgConnection\n    ConnectionString = "
                             "'user=a password=x'\n  end\nend\n"}) {
        SCOPED_TRACE(form);
        EXPECT_THROW(TOwned<TComponent>(ReadComponentFromText(form, nullptr, {})), EReadError);
    }
}

TEST(PgSettings, ARefusedConnectionNamesTheDatasetAndQuotesLibpq) {
    const auto dir = std::filesystem::temp_directory_path() / ("pg_refused_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    struct Case {
        std::string Host;
        int Port;
        const char* Expected;
    } cases[] = {
        {dir.string(), 5432, "No such file or directory"},  // a socket folder without a server
        {"127.0.0.1", 1, "Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Host);
        TOffline f;
        f.Conn->SetHost(c.Host);
        f.Conn->SetPort(c.Port);
        f.Conn->SetConnectionString("connect_timeout=5");
        auto* t = new TPgTable(f.Root.get());
        t->SetName("Orders");
        t->SetConnection(f.Conn);
        t->SetTableName("orders");
        try {
            t->Open();
            ADD_FAILURE() << "connected";
        } catch (const EPgError& e) {
            const std::string msg = e.what();
            EXPECT_TRUE(Has(msg, "Form1.Orders: cannot open: Form1.Conn: cannot connect to the server")) << msg;
            EXPECT_TRUE(Has(msg, c.Expected)) << msg;
            EXPECT_EQ(e.SQLState().substr(0, 2), "08");
        }
        EXPECT_FALSE(t->Active());
        EXPECT_FALSE(f.Conn->Connected());
    }
    std::filesystem::remove_all(dir);
}

TEST_F(PgConnection, EventsSettingsAndTransactionState) {
    std::vector<std::string> log;
    auto note = [&](const char* what) {
        return TNotifyEvent(Form.get(), [&log, what](TObject*) { log.push_back(what); });
    };
    Conn->BeforeConnect = note("BeforeConnect");
    Conn->AfterConnect = note("AfterConnect");
    Conn->BeforeDisconnect = note("BeforeDisconnect");
    Conn->AfterDisconnect = note("AfterDisconnect");
    Raw.Exec("CREATE TABLE t (id integer PRIMARY KEY); INSERT INTO t VALUES (1)");
    TPgTable* t = Table("T", "t");
    t->BeforeClose = TDataSetNotifyEvent(Form.get(), [&](TDataSet*) { log.push_back("BeforeClose"); });
    t->AfterOpen = TDataSetNotifyEvent(Form.get(), [&](TDataSet*) { log.push_back("AfterOpen"); });
    t->Open();
    EXPECT_GT(Conn->BackendPID(), 0);
    EXPECT_THROW(Conn->SetDatabase("other"), EDatabaseError);
    EXPECT_THROW(Conn->SetConnectionString(""), EDatabaseError);
    EXPECT_THROW(Conn->Commit(), EDatabaseError);  // none open
    Conn->SetTransIsolation(TPgIsolation::tiSerializable);
    Conn->StartTransaction();
    auto* level = new TPgQuery(Form.get());
    level->SetName("Level");
    level->SetConnection(Conn);
    level->SetSQL("SELECT current_setting('transaction_isolation') AS level");
    level->Open();
    EXPECT_EQ(level->FieldByName("level")->AsString(), "serializable");
    EXPECT_THROW(Conn->StartTransaction(), EDatabaseError);
    Conn->ExecuteDirect("SELECT 1");
    Conn->Rollback();
    Conn->Close();
    EXPECT_FALSE(t->Active());
    EXPECT_EQ(log, (std::vector<std::string>{"BeforeConnect", "AfterConnect", "AfterOpen", "BeforeDisconnect",
                                             "BeforeClose", "AfterDisconnect"}));
    // The settings reach libpq: a database that is not there is named by the server.
    Conn->SetDatabase("no_such_database");
    std::string msg = ErrorOf<EPgError>([&] { Conn->Open(); });
    EXPECT_TRUE(Has(msg, "database \"no_such_database\" does not exist")) << msg;
}

TEST_F(PgConnection, AServiceNameTakesItsSettingsFromTheServiceFile) {
    const auto file = std::filesystem::temp_directory_path() / ("pg_service_" + std::to_string(::getpid()) + ".conf");
    {
        std::ofstream out(file);
        out << "[vesker_shop]\n";
        for (const char* v : {"PGHOST", "PGPORT", "PGDATABASE", "PGUSER"})
            if (const char* value = std::getenv(v))
                out << (std::string(v) == "PGHOST"       ? "host"
                        : std::string(v) == "PGPORT"     ? "port"
                        : std::string(v) == "PGDATABASE" ? "dbname"
                                                         : "user")
                    << "=" << value << "\n";
        out << "options=-csearch_path=" << Schema << "\n";
    }
    Raw.Exec("CREATE TABLE t (id integer PRIMARY KEY); INSERT INTO t VALUES (7)");
    ::setenv("PGSERVICEFILE", file.c_str(), 1);
    auto* c = new TPgConnection(Form.get());
    c->SetName("ByService");
    c->SetService("vesker_shop");
    TPgTable* t = Table("T", "t", c);
    t->Open();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 7);
    c->Close();
    c->SetService("no_such_service");
    std::string msg = ErrorOf<EPgError>([&] { c->Open(); });
    EXPECT_TRUE(Has(msg, "no_such_service")) << msg;
    ::unsetenv("PGSERVICEFILE");
    std::filesystem::remove(file);
}

TEST_F(PgConnection, AWrongPasswordIsRefusedAndTheRightOneComesFromTheEnvironment) {
    const char* role = std::getenv("VESKER_PG_PASSWORD_ROLE");
    if (!role || !*role)
        GTEST_SKIP() << "no role that needs a password: VESKER_PG_PASSWORD_ROLE is not set (run the tests under "
                        "scripts/pg-test-server)";
    Raw.Exec(std::string("DO $$ BEGIN CREATE ROLE ") + role +
             " LOGIN; EXCEPTION WHEN duplicate_object THEN NULL; END $$");
    Raw.Exec(std::string("ALTER ROLE ") + role + " PASSWORD 'right horse battery'");
    const char* old = std::getenv("PGPASSWORD");
    const std::string saved = old ? old : "";
    struct TRestore {
        bool Had;
        std::string Value;
        ~TRestore() {
            if (Had) ::setenv("PGPASSWORD", Value.c_str(), 1);
            else ::unsetenv("PGPASSWORD");
        }
    } restore{old != nullptr, saved};

    TPgConnection* c = NewConnection("Clerk");
    c->SetUser(role);
    auto* q = new TPgQuery(Form.get());
    q->SetName("Who");
    q->SetConnection(c);
    q->SetSQL("SELECT current_user AS who");
    ::setenv("PGPASSWORD", "wrong", 1);
    std::string msg = ErrorOf<EPgError>([&] { q->Open(); });
    EXPECT_TRUE(Has(msg, "Form1.Who")) << msg;
    EXPECT_TRUE(Has(msg, std::string("password authentication failed for user \"") + role + "\"")) << msg;
    EXPECT_FALSE(Has(msg, "wrong")) << msg;
    EXPECT_FALSE(q->Active());
    ::unsetenv("PGPASSWORD");
    EXPECT_THROW(q->Open(), EPgError);  // none at all
    ::setenv("PGPASSWORD", "right horse battery", 1);
    q->Open();
    EXPECT_EQ(q->FieldByName("who")->AsString(), role);
}

TEST_F(PgConnection, ADroppedConnectionInTheMiddleOfAWalk) {
    Raw.Exec(
        "CREATE TABLE big (id integer PRIMARY KEY, name text);"
        "INSERT INTO big SELECT i, 'row ' || i FROM generate_series(1, 5000) i");
    TPgTable* t = Table("Big", "big");
    t->Open();
    // A post before the drop is committed.
    t->Edit();
    t->FieldByName("name")->SetAsString("kept");
    t->Post();
    const std::uint32_t read = t->RowsRead();
    ASSERT_LT(read, 5000u);
    t->SetRecNo(static_cast<int>(read));  // the last row read
    // The server ends the session from another one.
    EXPECT_EQ(Scalar("SELECT pg_terminate_backend(" + std::to_string(Conn->BackendPID()) + ")"), "t");
    std::string msg = ErrorOf<EPgError>([&] { t->Next(); });
    EXPECT_TRUE(Has(msg, "Form1.Big: cannot read the rows")) << msg;
    EXPECT_TRUE(Has(msg, "terminating connection due to administrator command") ||
                Has(msg, "server closed the connection unexpectedly"))
        << msg;
    EXPECT_TRUE(Conn->ConnectionLost());
    // Still open, on the record it stood on.
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->RecNo(), static_cast<int>(read));
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), read);
    EXPECT_FALSE(t->Eof());
    msg = ErrorOf<EPgError>([&] { t->Last(); });
    EXPECT_TRUE(Has(msg, "close and open the connection again")) << msg;
    EXPECT_EQ(Scalar("SELECT name FROM big WHERE id = 1"), "kept");
    // Closed and opened again, the walk works.
    Conn->Close();
    EXPECT_FALSE(t->Active());
    t->Open();
    t->Last();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), 5000);
}

TEST_F(PgConnection, AStatementTimeout) {
    Raw.Exec(
        "CREATE TABLE big (id integer PRIMARY KEY, name text);"
        "INSERT INTO big SELECT i, 'row ' || i FROM generate_series(1, 5000) i");
    Conn->Open();
    Conn->ExecuteDirect("SET statement_timeout = 200");
    // On open: the query stays closed.
    auto* q = new TPgQuery(Form.get());
    q->SetName("Slow");
    q->SetConnection(Conn);
    q->SetSQL("SELECT pg_sleep(5) AS nap");
    try {
        q->Open();
        ADD_FAILURE() << "no timeout";
    } catch (const EPgError& e) {
        EXPECT_TRUE(Has(e.what(), "Form1.Slow")) << e.what();
        EXPECT_TRUE(Has(e.what(), "canceling statement due to statement timeout")) << e.what();
        EXPECT_EQ(e.SQLState(), "57014");
    }
    EXPECT_FALSE(q->Active());
    // In a walk: another session holds the table; the next batch times out,
    // the cursor stays, and once the table is free the walk goes on.
    TPgTable* t = Table("Big", "big");
    t->Open();
    const std::uint32_t read = t->RowsRead();
    t->SetRecNo(static_cast<int>(read));
    TRaw locker("");
    locker.Exec("SET search_path TO " + Schema + "; BEGIN; LOCK TABLE big IN ACCESS EXCLUSIVE MODE");
    std::string msg = ErrorOf<EPgError>([&] { t->Next(); });
    EXPECT_TRUE(Has(msg, "Form1.Big")) << msg;
    EXPECT_TRUE(Has(msg, "statement timeout")) << msg;
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), read);
    locker.Exec("ROLLBACK");
    t->Next();
    EXPECT_EQ(t->FieldByName("id")->AsInteger(), read + 1);
    EXPECT_FALSE(Conn->ConnectionLost());
}

TEST_F(PgConnection, ASerializationFailureOnPost) {
    Raw.Exec(
        "CREATE TABLE acct (id integer PRIMARY KEY, balance integer NOT NULL);"
        "INSERT INTO acct VALUES (1, 100), (2, 50)");
    Conn->SetTransIsolation(TPgIsolation::tiRepeatableRead);
    TPgTable* t = Table("Accounts", "acct");
    Conn->Open();
    Conn->StartTransaction();
    t->Open();  // the transaction's snapshot
    // Another session changes the row and commits.
    Raw.Exec("UPDATE acct SET balance = 90 WHERE id = 1");
    t->Edit();
    t->FieldByName("balance")->SetAsInteger(110);
    try {
        t->Post();
        ADD_FAILURE() << "posted";
    } catch (const EPgError& e) {
        EXPECT_EQ(e.SQLState(), "40001");
        EXPECT_TRUE(Has(e.what(), "Form1.Accounts: cannot post the record")) << e.what();
        EXPECT_TRUE(Has(e.what(), "could not serialize access due to concurrent update")) << e.what();
    }
    // The record stays being edited, with the value typed.
    EXPECT_EQ(t->State(), TDataSetState::dsEdit);
    EXPECT_EQ(t->FieldByName("balance")->AsInteger(), 110);
    t->Cancel();
    EXPECT_EQ(t->FieldByName("balance")->AsInteger(), 100);  // what the snapshot saw
    // The other session's commit is kept; after a rollback the post goes through.
    Conn->Rollback();
    EXPECT_EQ(Scalar("SELECT balance FROM acct WHERE id = 1"), "90");
    t->Refresh();
    EXPECT_EQ(t->FieldByName("balance")->AsInteger(), 90);
    t->Edit();
    t->FieldByName("balance")->SetAsInteger(110);
    t->Post();
    EXPECT_EQ(Scalar("SELECT balance FROM acct WHERE id = 1"), "110");
}

// The server itself stops in the middle of a walk, on a cluster of the test's
// own: a fast stop, whose sessions are told why, and an immediate one, whose
// sessions just end (with a warning) and whose restart recovers from the log.
// The rows read go on without the server; the next batch raises; the rows
// committed before the stop are all there once the server is back.
TEST(PgServerStop, TheServerStopsInTheMiddleOfAWalk) {
    const std::string binDir = TPrivateCluster::FindBinDir();
    if (binDir.empty()) {
        if (ServerRequired()) FAIL() << "no PostgreSQL server binaries although a server is required";
        const char* named = std::getenv("PG_BINDIR");
        GTEST_SKIP() << "no PostgreSQL server binaries (initdb and pg_ctl)"
                     << (named && *named ? std::string(" in PG_BINDIR ") + named : std::string())
                     << ": install Debian's postgresql, or set PG_BINDIR";
    }
    TPrivateCluster cluster(binDir);
    cluster.Start();
    TOffline f;
    auto connect = [&](TPgConnection* c) {
        c->SetHost(cluster.SocketDir());
        c->SetPort(cluster.Port());
        c->SetUser(cluster.User());
        c->SetDatabase("postgres");
        c->SetConnectionString("connect_timeout=10");
    };
    connect(f.Conn);
    // What a session of its own finds on the server.
    auto* checker = new TPgConnection(f.Root.get());
    checker->SetName("Checker");
    connect(checker);
    auto* ask = new TPgQuery(f.Root.get());
    ask->SetName("Ask");
    ask->SetConnection(checker);
    auto scalar = [&](const std::string& sql) {
        ask->SetSQL(sql);
        ask->Open();
        std::string v = ask->Fields()[0]->AsString();
        checker->Close();
        return v;
    };
    // Enough rows for three batches.
    constexpr int kRows = 1000;
    f.Conn->ExecuteDirect(
        "CREATE TABLE big (id integer PRIMARY KEY, name text);"
        "INSERT INTO big SELECT i, 'row ' || i FROM generate_series(1, " +
        std::to_string(kRows) + ") i");
    auto* t = new TPgTable(f.Root.get());
    t->SetName("Big");
    t->SetConnection(f.Conn);
    t->SetTableName("big");

    struct Case {
        const char* Mode;
        const char* Quoted;  // what the server or libpq said
    } cases[] = {
        {"fast", "terminating connection due to administrator command"},
        {"immediate", "server closed the connection unexpectedly"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Mode);
        t->Open();
        ASSERT_TRUE(t->ReadsInBatches());
        const int read = static_cast<int>(t->RowsRead());
        ASSERT_LT(read, kRows);
        // A change posted part-way is committed on its own.
        const int changed = read / 2;
        const std::string kept = std::string("kept over a ") + c.Mode + " stop";
        t->SetRecNo(changed);
        t->Edit();
        t->FieldByName("name")->SetAsString(kept);
        t->Post();

        cluster.Stop(c.Mode);
        EXPECT_TRUE(f.Conn->ConnectionLost());  // seen before any statement fails
        std::string msg, state;
        int walked = t->RecNo();
        while (msg.empty() && !t->Eof() && walked < kRows) {
            try {
                t->Next();
                walked = t->RecNo();
            } catch (const EPgError& e) {
                msg = e.what();
                state = e.SQLState();
            }
        }
        EXPECT_EQ(walked, read);  // the rows read, and no further
        EXPECT_TRUE(Has(msg, "Form1.Big: cannot read the rows: ")) << msg;
        EXPECT_TRUE(Has(msg, c.Quoted)) << msg;
        EXPECT_TRUE(Has(msg, "close and open the connection again")) << msg;
        EXPECT_EQ(state, "08006") << msg;
        // Still open, on the last record read.
        ASSERT_TRUE(t->Active());
        EXPECT_EQ(t->State(), TDataSetState::dsBrowse);
        EXPECT_EQ(t->RecNo(), read);
        EXPECT_EQ(t->FieldByName("id")->AsInteger(), read);
        EXPECT_FALSE(t->Eof());
        // Every further read says what to do, and the record stays.
        msg = ErrorOf<EPgError>([&] { t->Last(); });
        EXPECT_TRUE(Has(msg, "Form1.Big") && Has(msg, "close and open the connection again")) << msg;
        EXPECT_EQ(t->RecNo(), read);
        // A post is refused, not taken for done; the edit stays to be tried again.
        t->Edit();
        t->FieldByName("name")->SetAsString("lost");
        msg = ErrorOf<EPgError>([&] { t->Post(); });
        EXPECT_TRUE(Has(msg, "Form1.Big: cannot post the record")) << msg;
        EXPECT_EQ(t->State(), TDataSetState::dsEdit);
        t->Cancel();
        EXPECT_EQ(t->FieldByName("name")->AsString(), "row " + std::to_string(read));

        cluster.Start();
        EXPECT_EQ(scalar("SELECT count(*) FROM big"), std::to_string(kRows));
        EXPECT_EQ(scalar("SELECT name FROM big WHERE id = " + std::to_string(changed)), kept);
        EXPECT_EQ(scalar("SELECT count(*) FROM big WHERE name = 'lost'"), "0");
        // Closed and opened again, the table reads in full.
        f.Conn->Close();
        EXPECT_FALSE(t->Active());
        t->Open();
        const std::vector<std::string> ids = Column(*t, "id");
        ASSERT_EQ(ids.size(), static_cast<std::size_t>(kRows));
        EXPECT_EQ(ids.front(), "1");
        EXPECT_EQ(ids.back(), std::to_string(kRows));
        ASSERT_TRUE(t->Locate("id", {TVariant(std::int64_t{changed})}));
        EXPECT_EQ(t->FieldByName("name")->AsString(), kept);
        f.Conn->Close();
    }
}
