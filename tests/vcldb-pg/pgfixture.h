// Fixtures for the tests against a PostgreSQL server: the server named by the
// libpq environment (PGHOST, set by scripts/pg-test-server); without one the
// tests skip, saying so. Every test works in a schema of its own, so that
// tests running side by side never meet.
#pragma once

#include "DB.h"
#include "DataSetText.h"
#include "ErrorOf.h"
#include "Forms.h"
#include "PgDB.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace pgtest {

using namespace vcl;

inline bool HaveServer() {
    const char* host = std::getenv("PGHOST");
    return host && *host;
}

// Without a server the test is skipped with a line saying so; where a server
// is required (VESKER_PG_REQUIRED=1, as scripts/test sets it) that fails.
inline bool ServerRequired() {
    const char* v = std::getenv("VESKER_PG_REQUIRED");
    return v && std::string(v) == "1";
}

#define PG_REQUIRE_SERVER()                                                                                     \
    do {                                                                                                        \
        if (!::pgtest::HaveServer()) {                                                                          \
            if (::pgtest::ServerRequired()) FAIL() << "no PostgreSQL server although one is required";        \
            GTEST_SKIP() << "no PostgreSQL server: PGHOST is not set (run the tests under scripts/pg-test-server)"; \
        }                                                                                                       \
    } while (0)

// A plain libpq session for setting up and checking what the server holds,
// beside the connection under test.
class TRaw {
public:
    TRaw() = default;
    explicit TRaw(const std::string& conninfo) { Connect(conninfo); }
    ~TRaw() {
        if (FConn) PQfinish(FConn);
    }
    TRaw(const TRaw&) = delete;
    TRaw& operator=(const TRaw&) = delete;
    void Connect(const std::string& conninfo) {
        FConn = PQconnectdb(conninfo.c_str());
        if (PQstatus(FConn) != CONNECTION_OK) throw std::runtime_error(PQerrorMessage(FConn));
        PQsetNoticeProcessor(FConn, [](void*, const char*) {}, nullptr);
    }
    void Exec(const std::string& sql) {
        PGresult* r = PQexec(FConn, sql.c_str());
        const auto st = PQresultStatus(r);
        std::string err = PQresultErrorMessage(r);
        PQclear(r);
        if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) throw std::runtime_error(err + " in: " + sql);
    }
    // The first value of the first row ("<null>", "<none>" without a row).
    std::string Scalar(const std::string& sql) {
        PGresult* r = PQexec(FConn, sql.c_str());
        std::string out;
        if (PQresultStatus(r) != PGRES_TUPLES_OK) out = "<error: " + std::string(PQresultErrorMessage(r)) + ">";
        else if (PQntuples(r) == 0) out = "<none>";
        else if (PQgetisnull(r, 0, 0)) out = "<null>";
        else out = PQgetvalue(r, 0, 0);
        PQclear(r);
        return out;
    }
    PGconn* Handle() const { return FConn; }

private:
    PGconn* FConn = nullptr;
};

// A schema of the test's own, a form-like root (a TForm, so that the tree
// navigator finds its fields) and a connection whose search path is the
// schema.
class PgTest : public ::testing::Test {
protected:
    void SetUp() override {
        PG_REQUIRE_SERVER();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string("t") + std::to_string(::getpid()) + "_" + info->name();
        for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(c)) : '_';
        Schema = name.substr(0, 63);
        Raw.Connect("");
        Raw.Exec("DROP SCHEMA IF EXISTS " + Schema + " CASCADE; CREATE SCHEMA " + Schema + "; SET search_path TO " +
                 Schema);
        Ready = true;
        Form.reset(new TForm(nullptr));
        Form->SetName("Form1");
        Conn = NewConnection("Conn");
    }
    void TearDown() override {
        Form.reset();
        if (!Ready) return;
        for (const std::string& q : ExtraSchemas) Raw.Exec("DROP SCHEMA IF EXISTS " + q + " CASCADE");
        Raw.Exec("DROP SCHEMA IF EXISTS " + Schema + " CASCADE");
    }
    // A further schema for the test (dropped with it); returns its name as written.
    std::string ExtraSchema(const std::string& suffix) {
        std::string name = Schema.substr(0, 40) + suffix;
        std::string quoted = "\"";
        for (char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        quoted += "\"";
        Raw.Exec("DROP SCHEMA IF EXISTS " + quoted + " CASCADE; CREATE SCHEMA " + quoted);
        ExtraSchemas.push_back(quoted);
        return name;
    }
    // A connection of the form that works in the test's schema.
    TPgConnection* NewConnection(const char* name) {
        auto* c = new TPgConnection(Form.get());
        c->SetName(name);
        c->SetConnectionString("options='-c search_path=" + Schema + "'");
        return c;
    }
    TPgTable* Table(const char* name, const char* table, TPgConnection* conn = nullptr) {
        auto* t = new TPgTable(Form.get());
        t->SetName(name);
        t->SetConnection(conn ? conn : Conn);
        t->SetTableName(table);
        return t;
    }
    TDataSource* Source(const char* name, TDataSet* ds) {
        auto* s = new TDataSource(Form.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }
    // The example database: customers, orders, items and employees, with
    // generated keys that continue after the rows loaded.
    void LoadExample() {
        std::ifstream in(std::string(VESKER_EXAMPLES_DIR) + "/example.sql");
        std::string sql, line;
        while (std::getline(in, line)) {
            if (line.rfind("PRAGMA", 0) == 0) continue;
            const std::string pk = "INTEGER PRIMARY KEY";
            if (auto at = line.find(pk); at != std::string::npos)
                line.replace(at, pk.size(), "integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
            sql += line + "\n";
        }
        Raw.Exec(sql);
        for (const char* t : {"customers", "orders", "items", "employees"})
            Raw.Exec(std::string("SELECT setval(pg_get_serial_sequence('") + t + "', 'id'), (SELECT max(id) FROM " + t +
                     "))");
    }
    std::string Scalar(const std::string& sql) { return Raw.Scalar(sql); }

    std::string Schema;
    std::vector<std::string> ExtraSchemas;  // quoted
    TRaw Raw;
    bool Ready = false;
    TOwned<TForm> Form;
    TPgConnection* Conn = nullptr;
};

using testsupport::Column;
using testsupport::ErrorOf;
using testsupport::Has;

} // namespace pgtest
