// SQLiteConnection: the SQLite connection: the database file, statements and
// transactions, and the read transaction held across a batch of reads.
#include "SQLiteDB.h"

#include "Filer.h"
#include "detail/RecordStore.h"
#include "detail/SQLiteSupport.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vcl {

using namespace sqlitedetail;

// ===================================================== TSQLiteConnection ===

TSQLiteConnection::TSQLiteConnection(TComponent* owner) : TCustomConnection(owner) {}

// Closes without events, so no handler runs against a connection that is being destroyed.
TSQLiteConnection::~TSQLiteConnection() { DoDisconnect(false); }

void TSQLiteConnection::SetDatabaseName(const std::string& name) {
    // Setting the same name again is accepted even while connected, because nothing would change.
    if (name == FDatabaseName) return;
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change DatabaseName while connected");
    FDatabaseName = name;
    // A name written in a form is relative to that form's folder.
    if (HasState(csReading) || HasState(csLoading)) FBaseDir = CurrentFormFolder();
}

// Resolves the name for opening. With base folder /app/forms, data.db becomes /app/forms/data.db,
// while an absolute path is returned as given. ":memory:" must skip the join, or SQLite would
// treat it as an ordinary file path.
std::string TSQLiteConnection::FileName() const {
    if (FDatabaseName.empty() || FDatabaseName == ":memory:" || FBaseDir.empty()) return FDatabaseName;
    std::filesystem::path p(FDatabaseName);
    if (p.is_absolute()) return FDatabaseName;
    return (std::filesystem::path(FBaseDir) / p).string();
}

void TSQLiteConnection::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change ReadOnly while connected");
    FReadOnly = value;
}

void TSQLiteConnection::SetCreateIfMissing(bool value) {
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change CreateIfMissing while connected");
    FCreateIfMissing = value;
}

// Opens the file and sets FHandle only after the schema could be read, so a failed attempt leaves
// the connection closed. Errors are thrown as ESQLiteError with SQLite's extended code.
void TSQLiteConnection::DoConnect() {
    if (HasState(csDestroying)) throw EDatabaseError(DisplayName() + ": cannot connect while being destroyed");
    if (FDatabaseName.empty()) throw EDatabaseError(DisplayName() + ": cannot connect: DatabaseName is empty");
    if (BeforeConnect) BeforeConnect(this);
    // The BeforeConnect handler may have connected already; opening again would overwrite and leak
    // that handle.
    if (Connected()) return;
    // Resolved after the handler has run, so a name it sets is the one opened.
    const std::string file = FileName();
    // Everything runs on one thread: no per-call locking of the connection.
    int flags = (FReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    // SQLite accepts the create flag only together with read-write access, so ReadOnly wins over
    // CreateIfMissing.
    if (FCreateIfMissing && !FReadOnly) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        // Extended codes name the exact cause: a failed read reports 266 instead of the general
        // I/O error 10.
        sqlite3_extended_result_codes(db, 1);
        // The timeout is in milliseconds: a call waits up to 5 seconds for another connection's
        // lock before it reports busy.
        sqlite3_busy_timeout(db, 5000);
        // Opening is lazy: reading the schema tells a database from another file.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        // Message and code are taken before the close, because both belong to the handle. A failed
        // open usually still returns a handle, and that has to be closed too.
        std::string msg = ErrorText(db, rc);
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw ESQLiteError(DisplayName() + ": cannot open database file '" + file + "': " + msg, code);
    }
    FHandle = db;
    if (AfterConnect) AfterConnect(this);
}

// Does nothing when already closed. The order matters: datasets close while the handle is valid,
// then the batch transaction ends, then the handle goes.
void TSQLiteConnection::DoDisconnect(bool events) {
    if (!FHandle) return;
    if (events && BeforeDisconnect) BeforeDisconnect(this);
    CloseDataSets(events);
    EndImplicitRead();
    // Closing rolls back a transaction left open; statements still held by a
    // dataset keep the handle alive until they are finalized.
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    if (events && AfterDisconnect) AfterDisconnect(this);
}

// Compiles the first statement in sql and puts the text after it in tail. The caller owns the
// result and must finalize it. The result is null, without an error, when the text holds just
// blanks or comments.
sqlite3_stmt* TSQLiteConnection::Prepare(const std::string& sql, const std::string& who, const char* what,
                                         std::string* tail) {
    CheckConnected();
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    ++FPrepareCount;
    // The length includes the terminating zero, which spares SQLite a copy of the text.
    const int rc = sqlite3_prepare_v2(FHandle, sql.c_str(), static_cast<int>(sql.size()) + 1, &st, &rest);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        RaiseError(who, what, rc);
    }
    // rest points into the caller's sql, so the tail is copied out.
    if (tail) *tail = rest ? std::string(rest) : std::string();
    return st;
}

void TSQLiteConnection::RaiseError(const std::string& who, const std::string& what, int rc) const {
    const int code = FHandle ? sqlite3_extended_errcode(FHandle) : rc;
    throw ESQLiteError(who + ": " + what + ": " + ErrorText(FHandle, rc), code);
}

// For SQL whose rows nobody needs. what becomes the middle part of the error message, after the
// connection's name.
void TSQLiteConnection::Exec(const char* sql, const char* what) {
    CheckConnected();
    char* err = nullptr;
    const int rc = sqlite3_exec(FHandle, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        // The message is allocated by SQLite, so it is copied and then released with sqlite3_free
        // before the throw.
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        throw ESQLiteError(DisplayName() + ": " + what + ": " + msg + " (SQLite error " +
                               std::to_string(sqlite3_extended_errcode(FHandle)) + ")",
                           sqlite3_extended_errcode(FHandle));
    }
}

// The batch transaction ends first; otherwise a write would stay uncommitted until the batch did,
// and a BEGIN in the SQL would fail as nested.
void TSQLiteConnection::ExecuteDirect(const std::string& sql) {
    EndImplicitRead();
    Exec(sql.c_str(), "cannot run the SQL");
}

// Runs the statements of sql one after another and binds params by name in each. No transaction is
// opened around them, so outside one a failure in the third statement leaves the first two in
// effect.
int TSQLiteConnection::Execute(const std::string& sql, const std::vector<std::pair<std::string, TVariant>>& params) {
    EndImplicitRead();
    CheckConnected();
    std::string rest = sql;
    int changes = 0;
    while (!IsBlankText(rest)) {
        std::string tail;
        TStmt st(Prepare(rest, DisplayName(), "cannot prepare the SQL", &tail));
        if (!st.S) break;
        for (int i = 1; i <= sqlite3_bind_parameter_count(st); ++i) {
            const char* name = sqlite3_bind_parameter_name(st, i);
            // A plain "?" has no name and stays unbound, which SQLite reads as NULL.
            if (!name) continue;
            for (const auto& [n, v] : params)
                if (SameText(n, name + 1)) {
                    int rc = SQLITE_OK;
                    switch (v.index()) {
                        case 0: rc = sqlite3_bind_null(st, i); break;
                        case 1: rc = sqlite3_bind_int64(st, i, std::get<std::int64_t>(v)); break;
                        case 2: rc = sqlite3_bind_double(st, i, std::get<double>(v)); break;
                        case 3: rc = sqlite3_bind_int(st, i, std::get<bool>(v) ? 1 : 0); break;
                        default: {
                            const std::string& s = std::get<std::string>(v);
                            // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
                            rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                        }
                    }
                    if (rc != SQLITE_OK) RaiseError(DisplayName(), "cannot bind :" + n, rc);
                }
        }
        int rc;
        // Result rows are dropped, but stepping has to go on until the statement is done.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {}
        if (rc != SQLITE_DONE) RaiseError(DisplayName(), "cannot run the SQL", rc);
        changes += sqlite3_changes(FHandle);
        rest = tail;
    }
    return changes;
}

// SQLite does not nest BEGIN, so a read transaction held for a batch has to end first.
void TSQLiteConnection::StartTransaction() {
    EndImplicitRead();
    Exec("BEGIN", "cannot start a transaction");
}
void TSQLiteConnection::Commit() { Exec("COMMIT", "cannot commit"); }
void TSQLiteConnection::Rollback() { Exec("ROLLBACK", "cannot roll back"); }
// Autocommit is off in a batch's read transaction too, so FImplicitRead tells that one apart from
// a transaction started by the user.
bool TSQLiteConnection::InTransaction() const { return FHandle && !sqlite3_get_autocommit(FHandle) && !FImplicitRead; }

// Holds nest, and only the first one tries to begin. It is counted even when no transaction
// starts, so that each release has its match. If BEGIN fails, the reads go on without a common
// transaction.
void TSQLiteConnection::HoldReadTransaction() {
    if (FReadHolds++ > 0 || !FHandle || !sqlite3_get_autocommit(FHandle)) return;
    // A deferred transaction takes the shared lock at its first read and
    // keeps it, and the page cache with it, until the batch ends.
    if (sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) {
        FImplicitRead = true;
        // Counts the implicit read transactions begun; a nested hold or a user's transaction
        // leaves it unchanged.
        ++FReadSnapshot;
    }
}

// The last release ends the transaction. A release without a hold is ignored, so the count cannot
// go below zero.
void TSQLiteConnection::ReleaseReadTransaction() noexcept {
    if (FReadHolds > 0 && --FReadHolds == 0) EndImplicitRead();
}

// Also called before writes, while holds may still be open. Those holds then run without the
// transaction, and a new one begins only after the count has returned to zero.
void TSQLiteConnection::EndImplicitRead() noexcept {
    if (!FImplicitRead) return;
    FImplicitRead = false;
    // SQLite can roll back on its own after some errors, so autocommit is checked first. If COMMIT
    // fails, ROLLBACK keeps the transaction from staying open.
    if (FHandle && !sqlite3_get_autocommit(FHandle) &&
        sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(FHandle, "ROLLBACK", nullptr, nullptr, nullptr);
}

const TClassInfo* TSQLiteConnection::TableClass() const { return &TSQLiteTable::StaticClass(); }
const TClassInfo* TSQLiteConnection::QueryClass() const { return &TSQLiteQuery::StaticClass(); }

// The cast is unchecked: it relies on the datasets of this connection being TSQLiteDataSet
// objects.
TSQLiteDataSet* TSQLiteConnection::GetDataSet(int index) const {
    return static_cast<TSQLiteDataSet*>(TCustomConnection::GetDataSet(index));
}
// ============================================================ class info ===

const TClassInfo& TSQLiteConnection::StaticClass() {
    using P = Published<TSQLiteConnection>;
    // Built on the first call and kept, so the registrar below can use it during static
    // initialization.
    static const TClassInfo info = MakeClassInfo<TSQLiteConnection, TCustomConnection>(
        "TSQLiteConnection",
        {
            P::String("DatabaseName", &TSQLiteConnection::DatabaseName, &TSQLiteConnection::SetDatabaseName,
                      std::string())
                .Doc("The SQLite database file (':memory:': a private database in memory); a relative name read from a "
                     "form file is relative to the form's folder. Only while disconnected."),
            P::Boolean("ReadOnly", &TSQLiteConnection::ReadOnly, &TSQLiteConnection::SetReadOnly, false)
                .Doc(
                    "Opens the database read-only: no table of the connection can be edited; only while disconnected."),
            P::Boolean("CreateIfMissing", &TSQLiteConnection::CreateIfMissing, &TSQLiteConnection::SetCreateIfMissing,
                       false)
                .Doc("Whether connecting creates a database file that does not exist (otherwise a missing file is an "
                     "error)."),
            P::Boolean("Connected", &TSQLiteConnection::Connected, &TSQLiteConnection::SetConnected, false)
                .Doc("Whether the database is open: True opens it, False closes it and every dataset that uses it."),
            P::Event("BeforeConnect", &TSQLiteConnection::BeforeConnect)
                .Doc("Raised before the database is opened; an error raised there keeps it closed."),
            P::Event("AfterConnect", &TSQLiteConnection::AfterConnect)
                .Doc("Raised after the database has been opened."),
            P::Event("BeforeDisconnect", &TSQLiteConnection::BeforeDisconnect)
                .Doc("Raised before the database and its datasets are closed."),
            P::Event("AfterDisconnect", &TSQLiteConnection::AfterDisconnect)
                .Doc("Raised after the database has been closed."),
        });
    return info;
}
namespace {
TClassRegistrar gRegistrar({&TSQLiteConnection::StaticClass(), &TSQLiteDataSet::StaticClass(),
                            &TSQLiteTable::StaticClass(), &TSQLiteQuery::StaticClass()});
}  // namespace

}  // namespace vcl
