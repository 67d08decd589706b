// PgConnection: the PostgreSQL connection: sessions, statements, transactions
// and the detection of a lost session.
#include "PgDB.h"

#include "Filer.h"
#include "detail/PgReadAhead.h"
#include "detail/PgSupport.h"
#include "detail/RecordStore.h"

#include <libpq-fe.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <optional>

#include <poll.h>

#include <system_error>
#include <thread>

namespace vcl {

using namespace pgdetail;

// ========================================================= TPgConnection ===

TPgConnection::TPgConnection(TComponent* owner) : TCustomConnection(owner) {}

// Passes false so that no disconnect handler is called on an object being destroyed. DoDisconnect
// returns early when there is no handle, so the read-ahead is dropped here as well.
TPgConnection::~TPgConnection() {
    DoDisconnect(false);
    FReadAhead.reset();
}

// Every use of the handle goes through here first, because libpq does not allow two threads to use
// one connection at the same time. Finish waits for the worker thread. With keep the batch it
// fetched stays for the table that asked for it; without keep it is thrown away, which suits
// statements that may change the rows it holds. Returns null while disconnected.
PGconn* TPgConnection::Session(bool keep) const noexcept {
    if (FReadAhead) {
        FReadAhead->Finish();
        if (!keep) FReadAhead.reset();
    }
    return FHandle;
}

// A caller given the raw handle can run whatever it likes on it, so a batch read ahead is dropped
// rather than kept.
PGconn* TPgConnection::Handle() const { return Session(false); }
void TPgConnection::CheckDisconnected(const char* what) const {
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change " + what + " while connected");
}

// Assigning the value already held is a no-op even while connected; a different value then raises
// and leaves the old one in place. The other setters follow the same order of tests.
void TPgConnection::SetHost(const std::string& v) {
    if (v == FHost) return;
    CheckDisconnected("Host");
    FHost = v;
}
void TPgConnection::SetPort(int v) {
    if (v == FPort) return;
    CheckDisconnected("Port");
    // 0 is allowed and means that DoConnect passes no port, which leaves the choice to libpq. A
    // value such as 70000 raises before FPort is touched.
    if (v < 0 || v > 65535) throw EDatabaseError(DisplayName() + ": Port " + std::to_string(v) + " is out of range");
    FPort = v;
}
void TPgConnection::SetDatabase(const std::string& v) {
    if (v == FDatabase) return;
    CheckDisconnected("Database");
    FDatabase = v;
}
void TPgConnection::SetUser(const std::string& v) {
    if (v == FUser) return;
    CheckDisconnected("User");
    FUser = v;
}
void TPgConnection::SetService(const std::string& v) {
    if (v == FService) return;
    CheckDisconnected("Service");
    FService = v;
}

void TPgConnection::SetReadOnly(bool v) {
    if (v == FReadOnly) return;
    CheckDisconnected("ReadOnly");
    FReadOnly = v;
}

void TPgConnection::SetConnectionString(const std::string& v) {
    if (v == FConnectionString) return;
    CheckDisconnected("ConnectionString");
    // Blank text counts as no connection text and skips the parse; DoConnect makes the same test
    // before using it. Other text has to parse before it is stored, so a typing error shows up
    // here and not at the next connect.
    if (!IsBlankText(v)) {
        char* err = nullptr;
        PQconninfoOption* opts = PQconninfoParse(v.c_str(), &err);
        if (!opts) {
            std::string msg = err ? OneLine(err) : "out of memory";
            if (err) PQfreemem(err);
            throw EDatabaseError(DisplayName() + ": ConnectionString: " + msg);
        }
        bool password = false;
        // The option array ends with an entry whose keyword is null. An empty password value is
        // let through, since it gives libpq nothing to use.
        for (PQconninfoOption* o = opts; o->keyword; ++o)
            if (std::strcmp(o->keyword, "password") == 0 && o->val && *o->val) password = true;
        // Freed before the throw below, which would otherwise leak the array.
        PQconninfoFree(opts);
        if (password)
            throw EDatabaseError(DisplayName() +
                                 ": ConnectionString must not hold a password: libpq reads it from the password "
                                 "file (~/.pgpass), the PGPASSWORD environment variable or a service file");
    }
    FConnectionString = v;
}

// Tells a dead session from one that was never opened: without a handle the answer is false.
// RaiseResult asks this after a failure to decide whether to advise reconnecting.
bool TPgConnection::ConnectionLost() const {
    Session(true);
    if (!FHandle) return false;
    if (PQstatus(FHandle) == CONNECTION_BAD) return true;
    // libpq may still call the session good after the server has hung up:
    // a statement that could not be sent fails before libpq reads the end of
    // the connection. The socket tells.
    const int fd = PQsocket(FHandle);
    if (fd < 0) return true;
    // The timeout of 0 makes poll return at once. POLLIN alone does not count as a loss, because
    // waiting data may be an ordinary message from the server; only a hang-up or an error on the
    // socket does.
    pollfd p{fd, POLLIN | POLLRDHUP, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0;
}

void TPgConnection::DoConnect() {
    if (HasState(csDestroying)) throw EDatabaseError(DisplayName() + ": cannot connect while being destroyed");
    if (BeforeConnect) BeforeConnect(this);
    // The BeforeConnect handler may itself have opened the session; a second one would overwrite
    // FHandle and leak the first.
    if (Connected()) return;
    std::vector<const char*> keys, values;
    // A deque keeps its elements in place as it grows. In a vector, short texts would move with
    // their string objects and leave the pointers in values dangling.
    std::deque<std::string> held;  // the texts the pointers point into
    auto add = [&](const char* key, std::string value) {
        if (value.empty()) return;
        keys.push_back(key);
        values.push_back(held.emplace_back(std::move(value)).c_str());
    };
    // The connection text comes first, so that the properties set override it.
    const bool expand = !IsBlankText(FConnectionString);
    // With expand set, libpq takes the first dbname as a whole connection text and a later dbname
    // as a plain name, so FDatabase can still override the database given in the text. Without a
    // connection text expand is 0, and a database name containing '=' stays a name.
    if (expand) add("dbname", FConnectionString);
    const std::string port = FPort > 0 ? std::to_string(FPort) : std::string();
    add("host", FHost);
    add("port", port);
    add("dbname", FDatabase);
    add("user", FUser);
    add("service", FService);
    add("client_encoding", "UTF8");
    add("fallback_application_name", "vesker");
    // libpq finds the end of both arrays by a null keyword.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* conn = PQconnectdbParams(keys.data(), values.data(), expand ? 1 : 0);
    if (!conn) throw EPgError(DisplayName() + ": cannot connect to the server: out of memory", "08001");
    if (PQstatus(conn) != CONNECTION_OK) {
        std::string msg = OneLine(PQerrorMessage(conn));
        // A failed connect still returns an object that has to be finished. Its message is copied
        // first, because it lives inside that object.
        PQfinish(conn);
        throw EPgError(DisplayName() + ": cannot connect to the server: " + msg, "08001");
    }
    // Notices (a cascade, a skipped drop) are not errors: nothing to print.
    PQsetNoticeProcessor(
        conn, [](void*, const char*) {}, nullptr);
    // Done before FHandle is set, so that a session that could not be made read-only is closed and
    // never handed out.
    if (FReadOnly) {
        PGresult* res = PQexec(conn, "SET SESSION CHARACTERISTICS AS TRANSACTION READ ONLY");
        if (PQresultStatus(res) != PGRES_COMMAND_OK) {
            std::string msg = MessageOf(res, conn), state = SQLStateOf(res, conn);
            PQclear(res);
            PQfinish(conn);
            throw EPgError(DisplayName() + ": cannot make the session read-only: " + msg, state);
        }
        PQclear(res);
    }
    // Set once every step that can fail has passed; AfterConnect therefore finds a usable session.
    FHandle = conn;
    if (AfterConnect) AfterConnect(this);
}

void TPgConnection::DoDisconnect(bool events) {
    if (!FHandle) return;
    if (events && BeforeDisconnect) BeforeDisconnect(this);
    // The datasets close while the handle is still open, because closing a table or query
    // deallocates its prepared statements on the server. Session(false) then joins a worker that
    // might still be using the handle, and only after that may PQfinish free it.
    CloseDataSets(events);
    Session(false);
    // Ending the session rolls back a transaction left open.
    PQfinish(FHandle);
    FHandle = nullptr;
    if (events && AfterDisconnect) AfterDisconnect(this);
}

// Takes ownership of the result and does not return. Message and state are read before PQclear,
// since libpq's texts die with the result. A null result is accepted; the text then comes from the
// connection.
void TPgConnection::RaiseResult(PGresult* res, const std::string& who, const std::string& what) const {
    std::string msg = MessageOf(res, FHandle);
    std::string state = SQLStateOf(res, FHandle);
    if (res) PQclear(res);
    if (ConnectionLost()) {
        if (state.empty()) state = "08006";  // connection failure
        msg += " (the connection to the server is lost: close and open the connection again)";
    }
    throw EPgError(who + ": " + what + ": " + msg + (state.empty() ? "" : " (SQLSTATE " + state + ")"), state);
}

// The single gate for results: an accepted one goes back to the caller, who must clear it; any
// other is cleared and turned into an exception. A null result counts as a fatal error, while
// empty SQL text is accepted.
PGresult* TPgConnection::Check(PGresult* res, const std::string& who, const std::string& what) {
    const ExecStatusType st = res ? PQresultStatus(res) : PGRES_FATAL_ERROR;
    if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK || st == PGRES_EMPTY_QUERY) return res;
    if (st == PGRES_COPY_IN || st == PGRES_COPY_OUT || st == PGRES_COPY_BOTH) {
        // COPY with the client's side of the data has no place here: end it
        // so that the session can go on.
        PQclear(res);
        // In COPY OUT the server is sending, so its rows are read and dropped until it ends;
        // otherwise the client ends the copy with an error text. Results are then drained until
        // null, as libpq accepts no new command before that.
        if (st == PGRES_COPY_OUT) {
            char* buf = nullptr;
            while (PQgetCopyData(FHandle, &buf, 0) > 0) PQfreemem(buf);
        } else {
            PQputCopyEnd(FHandle, "COPY with the client's data is not supported");
        }
        while (PGresult* rest = PQgetResult(FHandle)) PQclear(rest);
        throw EPgError(who + ": " + what + ": COPY FROM STDIN and COPY TO STDOUT are not supported here", "0A000");
    }
    RaiseResult(res, who, what);
}

// The binding is built before anything is sent, so a value it refuses raises without reaching the
// server. No parameter types are given: the server infers them from the SQL. The reads flag says
// whether a batch read ahead may survive this statement.
PGresult* TPgConnection::Run(const std::string& sql, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                             const std::string& who, const std::string& what, bool reads) {
    CheckConnected();
    TBinding b(params, blob, who, what);
    ++FStatementCount;
    return Check(PQexecParams(Session(reads), sql.c_str(), b.Count(), nullptr, b.Values.data(), b.Lengths.data(),
                              b.Formats.data(), 0),
                 who, what);
}

std::string TPgConnection::Prepare(const std::string& sql, int paramCount, const std::string& who,
                                   const std::string& what) {
    CheckConnected();
    // The counter goes up even if the prepare fails, so a name is not used twice in the life of
    // this object.
    std::string name = "vesker_" + std::to_string(FNextStatement++);
    ++FStatementCount;
    PQclear(Check(PQprepare(Session(true), name.c_str(), sql.c_str(), paramCount, nullptr), who, what));
    return name;
}

PGresult* TPgConnection::RunPrepared(const std::string& name, const std::vector<TVariant>& params,
                                     const std::vector<bool>& blob, const std::string& who, const std::string& what,
                                     bool reads) {
    CheckConnected();
    TBinding b(params, blob, who, what);
    ++FStatementCount;
    return Check(
        PQexecPrepared(Session(reads), name.c_str(), b.Count(), b.Values.data(), b.Lengths.data(), b.Formats.data(), 0),
        who, what);
}

PGresult* TPgConnection::Describe(const std::string& name, const std::string& who, const std::string& what) {
    CheckConnected();
    return Check(PQdescribePrepared(Session(true), name.c_str()), who, what);
}

// Best effort, as it is noexcept: an error from the server is ignored. In a failed transaction the
// server refuses everything but its end, so the statement is left for the session's end to
// release.
void TPgConnection::Unprepare(const std::string& name) noexcept {
    if (name.empty() || !Session(true) || PQstatus(FHandle) != CONNECTION_OK ||
        PQtransactionStatus(FHandle) == PQTRANS_INERROR)
        return;
    const std::string sql = "DEALLOCATE " + PgQuoteIdent(name);
    PQclear(PQexec(FHandle, sql.c_str()));
}

// PQexec takes several statements in one text, which the calls with parameters do not; the result
// returned is that of the last one.
PGresult* TPgConnection::RunDirect(const std::string& sql, const std::string& who, const std::string& what) {
    CheckConnected();
    ++FStatementCount;
    return Check(PQexec(Session(false), sql.c_str()), who, what);
}

void TPgConnection::ExecuteDirect(const std::string& sql) {
    PQclear(RunDirect(sql, DisplayName(), "cannot run the SQL"));
}

int TPgConnection::Execute(const std::string& sql, const std::vector<std::pair<std::string, TVariant>>& params) {
    CheckConnected();
    std::vector<std::string> names;
    const std::string text = PgPositionalSQL(sql, names);
    TResult res;
    if (names.empty()) {
        res.R = RunDirect(text, DisplayName(), "cannot run the SQL");
    } else {
        std::vector<TVariant> values;
        // A name without a matching parameter is sent as null. If the list holds a name twice, the
        // later entry wins, as the loop does not stop at the first match.
        for (const std::string& n : names) {
            TVariant v;
            for (const auto& [pn, pv] : params)
                if (SameText(pn, n)) v = pv;
            values.push_back(std::move(v));
        }
        res.R = Run(text, values, {}, DisplayName(), "cannot run the SQL");
    }
    const char* changed = PQcmdTuples(res);
    // PQcmdTuples gives an empty text for commands without a row count, such as CREATE TABLE;
    // these report 0.
    return changed && *changed ? std::atoi(changed) : 0;
}

void TPgConnection::StartTransaction() {
    CheckConnected();
    if (InTransaction()) throw EDatabaseError(DisplayName() + ": cannot start a transaction: one is already open");
    // Indexed by FIsolation, so the order has to match the TransIsolation names: 0 read committed,
    // 1 repeatable read, 2 serializable.
    static const char* const levels[] = {"READ COMMITTED", "REPEATABLE READ", "SERIALIZABLE"};
    PQclear(RunDirect(std::string("BEGIN ISOLATION LEVEL ") + levels[static_cast<int>(FIsolation)], DisplayName(),
                      "cannot start a transaction"));
}

void TPgConnection::Commit() {
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(DisplayName() + ": cannot commit: no transaction is open");
    // The server answers COMMIT of a failed transaction by rolling it back.
    if (PQtransactionStatus(Session(false)) == PQTRANS_INERROR) {
        PQclear(PQexec(FHandle, "ROLLBACK"));
        throw EPgError(DisplayName() +
                           ": cannot commit: an earlier statement of the transaction failed, so it has "
                           "been rolled back (SQLSTATE 25P02)",
                       "25P02");
    }
    // COMMIT can succeed as a command and still report the tag ROLLBACK, so the tag is compared
    // too. TResult frees the result on both ways out.
    TResult res(RunDirect("COMMIT", DisplayName(), "cannot commit"));
    if (const char* tag = PQcmdStatus(res); tag && std::strcmp(tag, "ROLLBACK") == 0)
        throw EPgError(DisplayName() + ": cannot commit: the server rolled the transaction back", "40000");
}

void TPgConnection::Rollback() {
    CheckConnected();
    if (!InTransaction()) throw EDatabaseError(DisplayName() + ": cannot roll back: no transaction is open");
    PQclear(RunDirect("ROLLBACK", DisplayName(), "cannot roll back"));
}

// Waiting for the worker matters here: while its statement runs, libpq reports PQTRANS_ACTIVE,
// which would pass for an open transaction. A failed transaction counts as open, because it still
// has to be rolled back.
bool TPgConnection::InTransaction() const {
    if (!Session(true)) return false;
    const PGTransactionStatusType st = PQtransactionStatus(FHandle);
    return st == PQTRANS_INTRANS || st == PQTRANS_INERROR || st == PQTRANS_ACTIVE;
}

int TPgConnection::BackendPID() const { return Session(true) ? PQbackendPID(FHandle) : 0; }

const TClassInfo* TPgConnection::TableClass() const { return &TPgTable::StaticClass(); }
const TClassInfo* TPgConnection::QueryClass() const { return &TPgQuery::StaticClass(); }

TPgDataSet* TPgConnection::GetDataSet(int index) const {
    // An unchecked cast: it holds as long as the datasets attached to this connection derive from
    // TPgDataSet.
    return static_cast<TPgDataSet*>(TCustomConnection::GetDataSet(index));
}
// ============================================================ class infos ===

const TClassInfo& TPgConnection::StaticClass() {
    using P = Published<TPgConnection>;
    // Built on the first call and kept for the program's life, so the registrar below can use its
    // address during static initialisation.
    static const TClassInfo info = MakeClassInfo<TPgConnection, TCustomConnection>(
        "TPgConnection",
        {
            P::String("Host", &TPgConnection::Host, &TPgConnection::SetHost, std::string())
                .Doc("The server's host name, address or socket folder (empty: libpq's default); only while "
                     "disconnected."),
            P::Integer("Port", &TPgConnection::Port, &TPgConnection::SetPort, 0)
                .Doc("The server's port number (0: libpq's default); only while disconnected."),
            P::String("Database", &TPgConnection::Database, &TPgConnection::SetDatabase, std::string())
                .Doc("The name of the database (empty: libpq's default); only while disconnected."),
            P::String("User", &TPgConnection::User, &TPgConnection::SetUser, std::string())
                .Doc("The role the session logs in as (empty: libpq's default); only while disconnected."),
            P::String("Service", &TPgConnection::Service, &TPgConnection::SetService, std::string())
                .Doc("A service of libpq's service file, which gives further settings (empty: none); only while "
                     "disconnected."),
            P::String("ConnectionString", &TPgConnection::ConnectionString, &TPgConnection::SetConnectionString,
                      std::string())
                .Doc("A libpq connection text or URI, under the settings above (which override it); one that holds a "
                     "password is refused: passwords come from ~/.pgpass, PGPASSWORD or a service file."),
            P::Boolean("ReadOnly", &TPgConnection::ReadOnly, &TPgConnection::SetReadOnly, false)
                .Doc("A read-only session: the server refuses every write and no table of the connection can be "
                     "edited; only while disconnected."),
            P::Enum("TransIsolation", {"tiReadCommitted", "tiRepeatableRead", "tiSerializable"},
                    &TPgConnection::TransIsolation, &TPgConnection::SetTransIsolation, 0)
                .Doc("The isolation level of the transactions StartTransaction begins."),
            P::Boolean("Connected", &TPgConnection::Connected, &TPgConnection::SetConnected, false)
                .Doc("Whether the session is open: True connects, False disconnects and closes every dataset that uses "
                     "it."),
            P::Event("BeforeConnect", &TPgConnection::BeforeConnect)
                .Doc("Raised before the session is opened; an error raised there keeps it closed."),
            P::Event("AfterConnect", &TPgConnection::AfterConnect).Doc("Raised after the session has been opened."),
            P::Event("BeforeDisconnect", &TPgConnection::BeforeDisconnect)
                .Doc("Raised before the session and its datasets are closed."),
            P::Event("AfterDisconnect", &TPgConnection::AfterDisconnect)
                .Doc("Raised after the session has been closed."),
        });
    return info;
}
namespace {
TClassRegistrar gRegistrar({&TPgConnection::StaticClass(), &TPgDataSet::StaticClass(), &TPgTable::StaticClass(),
                            &TPgQuery::StaticClass()});
}  // namespace

}  // namespace vcl
