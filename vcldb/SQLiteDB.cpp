/*
 * Connects datasets to SQLite: a connection owns the database handle, and table and query datasets
 * read their rows into a record store through it. Opening a dataset prepares one SELECT, kept in
 * FSelect, and sets the column types; each read or refresh then resets, rebinds and steps that
 * statement, and ShowRowsRead publishes the result. Rows are known by an identity: the rowid, the
 * key values, or a plain sequence when neither exists. Table writes find their row through it, run
 * inside a savepoint and read the stored row back. Read batches share one counted transaction,
 * which has to end before a write or an explicit BEGIN.
 */
#include "SQLiteDB.h"

#include "Filer.h"
#include "detail/RecordStore.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace vcl {

namespace {

// The identifiers of the SQL this file builds.
std::string QuoteIdent(std::string_view name) { return QuoteIdentifier(name); }

// Gives texts such as "no such table: x (SQLite error 1)". With a handle, message and code
// describe its latest failed call, so this has to run before the handle is used again; without
// one, both come from rc.
std::string ErrorText(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    return std::string(msg ? msg : "unknown error") + " (SQLite error " + std::to_string(code) + ")";
}

// Finalizes on scope exit.
struct TStmt {
    sqlite3_stmt* S = nullptr;
    TStmt() = default;
    explicit TStmt(sqlite3_stmt* s) : S(s) {}
    // Copying is barred because two owners would finalize the same statement twice.
    TStmt(const TStmt&) = delete;
    TStmt& operator=(const TStmt&) = delete;
    ~TStmt() {
        if (S) sqlite3_finalize(S);
    }
    // Lets a TStmt be passed straight to the sqlite3 functions; it stays the owner.
    operator sqlite3_stmt*() const { return S; }
};

// The parameter names of SQL text (`:name`, `@name`, `$name`) outside quotes
// and comments, in order of first appearance.
std::vector<std::string> ParamNames(std::string_view sql) {
    std::vector<std::string> names;
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::size_t i = 0;
    const std::size_t n = sql.size();
    // Starts on an opening quote and stops just past the closing one. An unclosed quote runs to
    // the end of the text.
    auto skipTo = [&](char close) {
        ++i;
        while (i < n) {
            if (sql[i] == close) {
                // A doubled quote stands for the character itself, so 'it''s :x' is one string and
                // gives no name. Square brackets have no such escape.
                if (close != ']' && i + 1 < n && sql[i + 1] == close) {
                    i += 2;
                    continue;
                }
                ++i;
                return;
            }
            ++i;
        }
    };
    while (i < n) {
        const char c = sql[i];
        if (c == '\'' || c == '"' || c == '`') skipTo(c);
        else if (c == '[') skipTo(']');
        else if (c == '-' && i + 1 < n && sql[i + 1] == '-') {
            while (i < n && sql[i] != '\n') ++i;
        } else if (c == '/' && i + 1 < n && sql[i + 1] == '*') {
            auto end = sql.find("*/", i + 2);
            // An unclosed block comment swallows the rest, as it does in SQLite.
            i = end == std::string_view::npos ? n : end + 2;
        } else if ((c == ':' || c == '@' || c == '$') && i + 1 < n && isName(sql[i + 1])) {
            std::size_t start = ++i;
            while (i < n && isName(sql[i])) ++i;
            std::string name(sql.substr(start, i - start));
            // Names are compared without case, so "a = :Id OR b = :id" gives one name, in its
            // first spelling, "Id".
            if (std::none_of(names.begin(), names.end(), [&](const std::string& x) { return SameText(x, name); }))
                names.push_back(name);
        } else {
            ++i;
        }
    }
    return names;
}

} // namespace

// ===================================================== TSQLiteConnection ===

TSQLiteConnection::TSQLiteConnection(TComponent* owner) : TCustomConnection(owner) {}

// Passes false so that no event handler is called on an object already being destroyed.
TSQLiteConnection::~TSQLiteConnection() { DoDisconnect(false); }

void TSQLiteConnection::SetDatabaseName(const std::string& name) {
    if (name == FDatabaseName) return;
    if (Connected()) throw EDatabaseError(DisplayName() + ": cannot change DatabaseName while connected");
    // The name is stored without a check that the file exists; that shows when connecting.
    FDatabaseName = name;
    // A name written in a form is relative to that form's folder.
    if (HasState(csReading) || HasState(csLoading)) FBaseDir = CurrentFormFolder();
}

std::string TSQLiteConnection::FileName() const {
    // ":memory:" is a special SQLite name, not a path, so it must not be joined to a folder.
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

// A handler raising an error in BeforeConnect stops the opening before a handle exists. From there
// to the assignment of FHandle, failures close the local handle and throw.
void TSQLiteConnection::DoConnect() {
    if (HasState(csDestroying)) throw EDatabaseError(DisplayName() + ": cannot connect while being destroyed");
    if (FDatabaseName.empty()) throw EDatabaseError(DisplayName() + ": cannot connect: DatabaseName is empty");
    if (BeforeConnect) BeforeConnect(this);
    // Checked again because the BeforeConnect handler may have opened the connection itself.
    if (Connected()) return;
    const std::string file = FileName();
    // Everything runs on one thread: no per-call locking of the connection.
    int flags = (FReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
    if (FCreateIfMissing && !FReadOnly) flags |= SQLITE_OPEN_CREATE;
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
    if (rc == SQLITE_OK) {
        sqlite3_extended_result_codes(db, 1);
        // Another connection's lock is waited for, up to 5000 milliseconds, before SQLite reports
        // that the database is busy.
        sqlite3_busy_timeout(db, 5000);
        // Opening is lazy: reading the schema tells a database from another file.
        rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
    if (rc != SQLITE_OK) {
        std::string msg = ErrorText(db, rc);
        const int code = db ? sqlite3_extended_errcode(db) : rc;
        // Closing accepts a null handle, so the case where SQLite could not even allocate one
        // needs no branch.
        sqlite3_close_v2(db);
        throw ESQLiteError(DisplayName() + ": cannot open database file '" + file + "': " + msg, code);
    }
    FHandle = db;
    if (AfterConnect) AfterConnect(this);
}

void TSQLiteConnection::DoDisconnect(bool events) {
    if (!FHandle) return;
    if (events && BeforeDisconnect) BeforeDisconnect(this);
    // Datasets are closed first, because their statements were prepared on this handle.
    CloseDataSets(events);
    EndImplicitRead();
    // Closing rolls back a transaction left open; statements still held by a
    // dataset keep the handle alive until they are finalized.
    sqlite3_close_v2(FHandle);
    FHandle = nullptr;
    if (events && AfterDisconnect) AfterDisconnect(this);
}

// Each call is counted in FPrepareCount, failed ones too. A null result means that there was
// nothing to compile, so callers that need a statement have to test for it.
sqlite3_stmt* TSQLiteConnection::Prepare(const std::string& sql, const std::string& who, const char* what,
                                         std::string* tail) {
    CheckConnected();
    sqlite3_stmt* st = nullptr;
    const char* rest = nullptr;
    ++FPrepareCount;
    const int rc = sqlite3_prepare_v2(FHandle, sql.c_str(), static_cast<int>(sql.size()) + 1, &st, &rest);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(st);
        RaiseError(who, what, rc);
    }
    if (tail) *tail = rest ? std::string(rest) : std::string();
    return st;
}

void TSQLiteConnection::RaiseError(const std::string& who, const std::string& what, int rc) const {
    // The handle's extended code is more exact than rc; rc serves only when there is no handle.
    const int code = FHandle ? sqlite3_extended_errcode(FHandle) : rc;
    throw ESQLiteError(who + ": " + what + ": " + ErrorText(FHandle, rc), code);
}

void TSQLiteConnection::Exec(const char* sql, const char* what) {
    CheckConnected();
    char* err = nullptr;
    const int rc = sqlite3_exec(FHandle, sql, nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        // err may be null here, which sqlite3_free accepts.
        sqlite3_free(err);
        throw ESQLiteError(DisplayName() + ": " + what + ": " + msg + " (SQLite error " +
                               std::to_string(sqlite3_extended_errcode(FHandle)) + ")",
                           sqlite3_extended_errcode(FHandle));
    }
}

void TSQLiteConnection::ExecuteDirect(const std::string& sql) {
    // Without this, the SQL would run inside the read batch's transaction and share its fate.
    EndImplicitRead();
    Exec(sql.c_str(), "cannot run the SQL");
}

// Works through sql statement by statement: each round compiles the first one, binds, runs it and
// goes on with the tail. Statements are compiled one at a time, so a later one may use a table
// created by an earlier one.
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
            // SQLite numbers parameters from 1. The name is null for a plain "?", which then stays
            // NULL.
            const char* name = sqlite3_bind_parameter_name(st, i);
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
                            rc = sqlite3_bind_text64(st, i, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
                        }
                    }
                    if (rc != SQLITE_OK) RaiseError(DisplayName(), "cannot bind :" + n, rc);
                }
        }
        int rc;
        // A statement may return rows; they are skipped, and anything other than a normal end is
        // raised as an error.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        }
        if (rc != SQLITE_DONE) RaiseError(DisplayName(), "cannot run the SQL", rc);
        changes += sqlite3_changes(FHandle);
        rest = tail;
    }
    return changes;
}

// BEGIN inside an open transaction is an error in SQLite, so the batch's own transaction is closed
// beforehand.
void TSQLiteConnection::StartTransaction() {
    EndImplicitRead();
    Exec("BEGIN", "cannot start a transaction");
}
void TSQLiteConnection::Commit() { Exec("COMMIT", "cannot commit"); }
void TSQLiteConnection::Rollback() { Exec("ROLLBACK", "cannot roll back"); }
bool TSQLiteConnection::InTransaction() const {
    return FHandle && !sqlite3_get_autocommit(FHandle) && !FImplicitRead;
}

// Gives the reads of a batch one consistent view of the database. Inside a user's transaction only
// the count goes up, since that transaction already provides the view.
void TSQLiteConnection::HoldReadTransaction() {
    if (FReadHolds++ > 0 || !FHandle || !sqlite3_get_autocommit(FHandle)) return;
    // A deferred transaction takes the shared lock at its first read and
    // keeps it, and the page cache with it, until the batch ends.
    if (sqlite3_exec(FHandle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK) FImplicitRead = true;
}

void TSQLiteConnection::ReleaseReadTransaction() noexcept {
    // The test for a positive count comes first, so a surplus release changes nothing.
    if (FReadHolds > 0 && --FReadHolds == 0) EndImplicitRead();
}

void TSQLiteConnection::EndImplicitRead() noexcept {
    if (!FImplicitRead) return;
    // The flag is cleared before the commit, so InTransaction does not keep treating a later
    // transaction of the user as a batch's.
    FImplicitRead = false;
    if (FHandle && !sqlite3_get_autocommit(FHandle) &&
        sqlite3_exec(FHandle, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(FHandle, "ROLLBACK", nullptr, nullptr, nullptr);
}

const TClassInfo* TSQLiteConnection::TableClass() const { return &TSQLiteTable::StaticClass(); }
const TClassInfo* TSQLiteConnection::QueryClass() const { return &TSQLiteQuery::StaticClass(); }

TSQLiteDataSet* TSQLiteConnection::GetDataSet(int index) const {
    return static_cast<TSQLiteDataSet*>(TCustomConnection::GetDataSet(index));
}

// ======================================================== TSQLiteDataSet ===

TSQLiteDataSet::TSQLiteDataSet(TComponent* owner) : TConnectionDataSet(owner) {}

// Without a connection no hold is taken, and FBatchConnection is left unset, so the matching end
// releases nothing.
void TSQLiteDataSet::InternalBeginReadBatch() {
    TSQLiteConnection* connection = Connection();
    if (!connection) return;
    connection->HoldReadTransaction();
    // Remembers whose transaction was held, so the release goes to that connection even if the
    // Connection property changes during the batch.
    FBatchConnection = connection;
}

void TSQLiteDataSet::InternalEndReadBatch() noexcept {
    if (TSQLiteConnection* c = FBatchConnection.get()) c->ReleaseReadTransaction();
    // Clearing it makes a second call harmless, such as the one in the destructor.
    FBatchConnection = nullptr;
}

// A batch still open is ended here, or the connection's hold count would never return to zero.
TSQLiteDataSet::~TSQLiteDataSet() {
    InternalEndReadBatch();
    CloseForDestruction();
}

// Returns a connection that is set and open. The dereference depends on DatabaseError throwing.
TSQLiteConnection& TSQLiteDataSet::CheckConnection() {
    TSQLiteConnection* connection = Connection();
    if (!connection) DatabaseError("cannot open: no Connection");
    connection->CheckConnected();
    return *connection;
}

// Like the connection's RaiseError, but the message begins with this dataset's prefix.
void TSQLiteDataSet::SQLiteError(const std::string& what, int rc) const {
    sqlite3* db = Connection() ? Connection()->Handle() : nullptr;
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw ESQLiteError(ErrorPrefix() + what + ": " + ErrorText(db, rc), code);
}

// Takes the pointer by reference and clears it, so finalizing twice has no effect.
void TSQLiteDataSet::Finalize(sqlite3_stmt*& stmt) noexcept {
    if (stmt) sqlite3_finalize(stmt);
    stmt = nullptr;
}

// Picks the starting type from the declared one by looking for parts of the name, where the first
// match wins. VARCHAR(20) gives String and BIGINT Integer. DECIMAL(10,2) matches nothing and
// starts as Integer; a value of 3.5 then widens the column to Float, which needs a store reset as
// dynamic.
TFieldType TSQLiteDataSet::TypeOfDeclared(const char* declared) {
    if (!declared || !*declared) return TFieldType::ftInteger;  // no type: widened by the values
    const std::string t = UpperCase(declared);
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    // Tested first because SQLite has no Boolean type of its own: such columns hold 0 and 1.
    if (has("BOOL")) return TFieldType::ftBoolean;
    if (has("INT")) return TFieldType::ftInteger;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return TFieldType::ftString;
    if (has("BLOB")) return TFieldType::ftBlob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return TFieldType::ftFloat;
    return TFieldType::ftInteger;  // numeric affinity: widened by the values
}

// Tells whether a field of a given type can show a column's values. A Float field fits an INTEGER
// column but not a TEXT one, where besides String only Blob is accepted. A column without a
// declared type fits every field.
bool TSQLiteDataSet::FieldFitsColumn(const TField& field, const TFieldDef& column) const {
    if (column.DeclaredType.empty()) return true;
    const TFieldType f = field.DataType();
    if (f == TFieldType::ftString) return true;  // every value has a text
    const std::string t = UpperCase(column.DeclaredType);
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    // The same order of rules as TypeOfDeclared (SQLite's affinity rules).
    if (has("BOOL")) return f == TFieldType::ftBoolean || f == TFieldType::ftInteger;
    if (has("INT")) return f != TFieldType::ftBlob;
    if (has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB")) return f == TFieldType::ftBlob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return f == TFieldType::ftFloat;
    return f != TFieldType::ftBlob;  // numeric affinity: numbers, or texts that are not
}

// Copies the statement's current row into an existing slot. firstColumn skips a leading rowid:
// with 1, store column 0 takes result column 1. The result must hold one value per store column
// after it.
void TSQLiteDataSet::ReadRowInto(sqlite3_stmt* stmt, std::uint32_t slot, int firstColumn) {
    TRecordStore& st = Store();
    const int n = st.ColumnCount();
    for (int c = 0; c < n; ++c) {
        const int i = c + firstColumn;
        // SQLite types each value, not each column, so the type is asked per cell, and the store's
        // setter converts the value or widens the column.
        switch (sqlite3_column_type(stmt, i)) {
            case SQLITE_NULL: st.SetNull(slot, c); break;
            case SQLITE_INTEGER: st.SetInt(slot, c, sqlite3_column_int64(stmt, i)); break;
            case SQLITE_FLOAT: st.SetFloat(slot, c, sqlite3_column_double(stmt, i)); break;
            case SQLITE_TEXT: {
                // The text is fetched before its byte count, because fetching can convert the
                // value and change its length. The explicit length keeps zero bytes inside the
                // text.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
                st.SetText(slot, c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
                break;
            }
            default: {
                const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, i));
                // SQLite returns a null pointer for a blob of length zero; it is passed on as an
                // empty view.
                st.SetText(slot, c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
                break;
            }
        }
    }
}

// Packs the key values into one byte string and lets InternKey turn that into a number. It reads
// the values from the store, so the row must be filled in first.
std::int64_t TSQLiteDataSet::KeyIdentity(std::uint32_t slot, const std::vector<int>& keyColumns) {
    std::string key;
    for (int c : keyColumns) {
        TVariant v = Store().Value(slot, c);
        // The type digit keeps values of different types apart: integer 1 begins with '1', text
        // "1" with '4'. A null is the digit '0' alone.
        key += static_cast<char>('0' + v.index());
        switch (v.index()) {
            case 0: break;
            case 1: {
                auto i = std::get<std::int64_t>(v);
                key.append(reinterpret_cast<const char*>(&i), sizeof i);
                break;
            }
            case 2: {
                auto d = std::get<double>(v);
                key.append(reinterpret_cast<const char*>(&d), sizeof d);
                break;
            }
            case 3: key += std::get<bool>(v) ? '1' : '0'; break;
            default: {
                const std::string& s = std::get<std::string>(v);
                auto len = static_cast<std::uint64_t>(s.size());
                // The length comes before the text, so the keys ("ab", "c") and ("a", "bc") do not
                // run together into the same bytes.
                key.append(reinterpret_cast<const char*>(&len), sizeof len);
                key += s;
            }
        }
    }
    return InternKey(std::move(key));
}

// Publishes what was read and so has to run after the last row. The view lists the slots 0 to n -
// 1, which is the order the database returned them in.
void TSQLiteDataSet::ShowRowsRead() {
    ShrinkLargeStore();
    const std::uint32_t n = Store().RowCount();
    std::vector<std::uint32_t>& view = View();
    view.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) view[i] = i;
    TFieldDefs& defs = MutableFieldDefs();
    // Values may have widened columns during the read, so the field definitions take over the
    // store's final types. Column indexes have to agree in both.
    for (int c = 0; c < defs.Count(); ++c) defs[c].DataType = Store().ColumnType(c);
}

// Steps the statement to its end and appends a row for each result. The caller binds and resets it
// beforehand. For TIdentity::Rowid, result column 0 is the rowid and the fields start at 1.
void TSQLiteDataSet::ReadRows(sqlite3_stmt* stmt, TIdentity identity, const std::vector<int>& keyColumns) {
    TRecordStore& st = Store();
    const int first = identity == TIdentity::Rowid ? 1 : 0;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            // Resetting before the throw ends the statement's read, so it does not keep its lock.
            sqlite3_reset(stmt);
            SQLiteError("cannot read the rows", rc);
        }
        // Other identities are not known yet, so the row starts with 0.
        const std::uint32_t slot = st.AddRow(identity == TIdentity::Rowid ? sqlite3_column_int64(stmt, 0) : 0);
        ReadRowInto(stmt, slot, first);
        // The key can be built only once the cells are filled. An Integer cell of 0 may by then
        // mirror the provisional identity; SetIdentity gives the column its own numbers before the
        // identity changes.
        if (identity == TIdentity::Key) st.SetIdentity(slot, KeyIdentity(slot, keyColumns));
        else if (identity == TIdentity::Sequence) st.SetIdentity(slot, NextSequence());
    }
}

// Binds one value at a position counted from 1. blob decides how a string is bound, and this
// matters in comparisons: to SQLite a blob never equals a text, even with the same bytes.
void TSQLiteDataSet::BindValue(sqlite3_stmt* stmt, int index, const TVariant& v, bool blob) {
    int rc = SQLITE_OK;
    switch (v.index()) {
        case 0: rc = sqlite3_bind_null(stmt, index); break;
        case 1: rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(v)); break;
        case 2: rc = sqlite3_bind_double(stmt, index, std::get<double>(v)); break;
        case 3: rc = sqlite3_bind_int(stmt, index, std::get<bool>(v) ? 1 : 0); break;
        default: {
            const std::string& s = std::get<std::string>(v);
            rc = blob ? sqlite3_bind_blob64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT)
                      : sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    if (rc != SQLITE_OK) SQLiteError("cannot bind a value", rc);
}

// ========================================================== TSQLiteTable ===

TSQLiteTable::TSQLiteTable(TComponent* owner) : TMasterDetailBase(owner) {}

// Closes here as well as in the base class, because a virtual call made from the base destructor
// no longer reaches the overrides of this class.
TSQLiteTable::~TSQLiteTable() { CloseForDestruction(); }

// Changing the table is refused while the dataset is open, since the columns, the key and FSelect
// all belong to the old one.
void TSQLiteTable::SetTableName(const std::string& name) {
    if (name == FTableName) return;
    CheckInactive("change TableName");
    FTableName = name;
}

// The names are not checked here; InternalOpen raises an error for a column that the table does
// not have.
void TSQLiteTable::SetIndexFieldNames(const std::string& names) {
    if (names == FIndexFieldNames) return;
    FIndexFieldNames = names;
    if (Active()) {
        // A new order needs a new statement: read the table again.
        Close();
        Open();
    }
}

// FView is set by InternalOpen and also covers tables whose rows cannot be identified, so the
// answer is complete only after opening.
bool TSQLiteTable::CanModify() const {
    return !FReadOnly && !FView && Connection() && !Connection()->ReadOnly();
}

std::string TSQLiteTable::Quoted() const { return QuoteIdent(FTableName); }

// Reads the table's structure, chooses how rows are identified, and builds and prepares the SELECT
// before the first Read. Field definitions, store columns and FColumnList are filled in the same
// order, so one column index is valid in all three.
void TSQLiteTable::InternalOpen() {
    TSQLiteConnection& conn = CheckConnection();
    if (FTableName.empty()) DatabaseError("cannot open: TableName is empty");
    const std::string who = DisplayName();

    // The columns, their declared types and the primary key.
    struct TCol {
        std::string Name, Type;
        // The column's place in the primary key, counted from 1, or 0 when it is not part of it.
        int Pk;
    };
    std::vector<TCol> cols;
    {
        TStmt st(conn.Prepare("SELECT name, type, pk FROM pragma_table_info(?1)", who, "cannot read the columns"));
        BindValue(st, 1, FTableName, false);
        int rc;
        while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
            auto text = [&](int i) {
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                return std::string(p ? p : "");
            };
            cols.push_back({text(0), text(1), sqlite3_column_int(st, 2)});
        }
        if (rc != SQLITE_DONE) SQLiteError("cannot read the columns of '" + FTableName + "'", rc);
    }
    // An unknown table gives no rows here rather than an error.
    if (cols.empty()) {
        // Let SQLite say what is wrong with the name ("no such table: x").
        std::string sql = "SELECT * FROM " + Quoted() + " LIMIT 0";
        // For an unknown table this Prepare already throws; the line after it is reached when
        // SQLite accepts the name.
        TStmt st(conn.Prepare(sql, who, ("cannot open table '" + FTableName + "'").c_str()));
        DatabaseError("cannot open table '" + FTableName + "': it has no columns");
    }

    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    std::vector<TFieldType> types;
    FColumnList.clear();
    std::vector<std::pair<int, int>> pk;  // (position in key, column)
    for (std::size_t i = 0; i < cols.size(); ++i) {
        TFieldType t = TypeOfDeclared(cols[i].Type.c_str());
        defs.Add(cols[i].Name, t, cols[i].Type);
        types.push_back(t);
        if (i) FColumnList += ", ";
        FColumnList += QuoteIdent(cols[i].Name);
        if (cols[i].Pk > 0) pk.emplace_back(cols[i].Pk, static_cast<int>(i));
    }
    // Puts the key columns in key order. For columns a, b and PRIMARY KEY (b, a) the pairs are (2,
    // 0) and (1, 1); sorted, they make FKeyColumns 1, 0.
    std::sort(pk.begin(), pk.end());
    FKeyColumns.clear();
    for (auto& [pos, c] : pk) FKeyColumns.push_back(c);
    // In a rowid table a single key column declared exactly INTEGER is the rowid itself; INT is
    // not. InternalUpdate needs this to follow a row whose key changes. -1 means there is no such
    // column.
    FRowidAlias = (pk.size() == 1 && SameText(cols[static_cast<std::size_t>(pk[0].second)].Type, "INTEGER"))
                      ? pk[0].second
                      : -1;
    // Dynamic, because the declared types are just a first guess that the values may widen.
    Store().Reset(types, true);

    // The row identity: the rowid under a name no column hides, else the key.
    FIdColumn.clear();
    // A column named rowid hides the real one, and _rowid_ is tried next. If columns take all
    // three names, FIdColumn stays empty and the primary key has to serve.
    for (const char* alias : {"rowid", "_rowid_", "oid"})
        if (defs.IndexOf(alias) < 0) {
            FIdColumn = alias;
            break;
        }
    bool isView = false;
    {
        // SQLite matches table names without case, hence NOCASE. Temporary tables and views are
        // listed in a schema of their own.
        TStmt st(conn.Prepare("SELECT type FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE UNION ALL "
                              "SELECT type FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE",
                              who, "cannot read the schema"));
        BindValue(st, 1, FTableName, false);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            isView = type && SameText(type, "view");
        }
    }
    // Asks SQLite whether the rowid can be selected, by compiling a statement that is never run.
    // Failure is a normal answer here, for instance for a WITHOUT ROWID table, so this bypasses
    // Prepare, which would throw, and raises the count itself.
    bool hasRowid = false;
    if (!FIdColumn.empty() && !isView) {
        sqlite3_stmt* probe = nullptr;
        const std::string sql = "SELECT " + FIdColumn + " FROM " + Quoted() + " LIMIT 0";
        ++conn.FPrepareCount;
        hasRowid = sqlite3_prepare_v2(conn.Handle(), sql.c_str(), -1, &probe, nullptr) == SQLITE_OK;
        sqlite3_finalize(probe);
    }
    if (isView) FKeyColumns.clear();
    // With neither rowid nor key a row cannot be found again for a write, so the dataset is
    // treated as a view: read-only, with sequence numbers as identities. A WITHOUT ROWID table
    // gets Key.
    FView = !hasRowid && FKeyColumns.empty();
    FIdentity = hasRowid ? TIdentity::Rowid : FView ? TIdentity::Sequence : TIdentity::Key;

    // WHERE for the master's keys, ORDER BY for IndexFieldNames.
    std::string where;
    // Two key columns give WHERE "A" = ?1 AND "B" = ?2. Read binds the master's keys to these
    // numbers in the same order.
    if (HasMasterFilter()) {
        std::vector<int> keyCols = DetailKeyColumns();
        for (std::size_t k = 0; k < keyCols.size(); ++k)
            where += (k ? " AND " : " WHERE ") + QuoteIdent(defs[keyCols[k]].Name) + " = ?" + std::to_string(k + 1);
    }
    std::string order;
    for (const std::string& n : SplitFieldNames(FIndexFieldNames)) {
        if (defs.IndexOf(n) < 0) DatabaseError("IndexFieldNames: table '" + FTableName + "' has no column '" + n + "'");
        order += (order.empty() ? " ORDER BY " : ", ") + QuoteIdent(n);
    }
    // The identity goes last, so rows with equal sort values keep a fixed order between reads, as
    // in ORDER BY "City", rowid.
    if (FIdentity == TIdentity::Rowid) order += (order.empty() ? " ORDER BY " : ", ") + FIdColumn;
    else if (FIdentity == TIdentity::Key)
        for (int c : FKeyColumns) order += (order.empty() ? " ORDER BY " : ", ") + QuoteIdent(defs[c].Name);

    // The rowid has to be the first result column, where ReadRows and Reread expect it.
    const std::string select = "SELECT " + (hasRowid ? FIdColumn + ", " : std::string()) + FColumnList + " FROM " +
                               Quoted() + where + order;
    FSelect = conn.Prepare(select, who, ("cannot read table '" + FTableName + "'").c_str());
    FReadCount = 0;
    Read();
}

// Loads the rows afresh with the statement from InternalOpen. It prepares nothing, so a change of
// master or a refresh costs just the query.
void TSQLiteTable::Read() {
    ResetRows();
    if (HasMasterFilter() && !HasMasterKeys()) return;  // no master record: no rows
    // SQLite refuses to bind to a statement that is still in use, so the reset precedes the
    // bindings.
    sqlite3_reset(FSelect);
    sqlite3_clear_bindings(FSelect);
    if (HasMasterFilter())
        for (std::size_t k = 0; k < MasterKeys().size(); ++k) BindValue(FSelect, static_cast<int>(k) + 1, MasterKeys()[k], false);
    ReadRows(FSelect, FIdentity, FKeyColumns);
    // Ends the statement's read at once instead of at the next Read, so no lock stays behind.
    sqlite3_reset(FSelect);
    ++FReadCount;
    ShowRowsRead();
}

void TSQLiteTable::InternalClose() noexcept {
    Finalize(FSelect);
    ReleaseRows(true);
}

void TSQLiteTable::InternalRefresh() { Read(); }

// Builds the WHERE part that picks out one row, with parameters numbered from first. For an UPDATE
// that sets two columns first is 3, giving "rowid = ?3". BindIdentity must number them alike.
// Sequence identities would give an empty condition; the write methods rule them out through
// CanModify.
std::string TSQLiteTable::IdentityCondition(int first) const {
    if (FIdentity == TIdentity::Rowid) return FIdColumn + " = ?" + std::to_string(first);
    std::string cond;
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        cond += (k ? " AND " : "") + QuoteIdent(FieldDefs()[FKeyColumns[k]].Name) + " = ?" +
                std::to_string(first + static_cast<int>(k));
    return cond;
}

// Binds what the store holds now, which during an update is still the old key, the one under which
// the database knows the row.
void TSQLiteTable::BindIdentity(sqlite3_stmt* stmt, std::uint32_t slot, int first) {
    if (FIdentity == TIdentity::Rowid) {
        if (sqlite3_bind_int64(stmt, first, Store().Identity(slot)) != SQLITE_OK)
            SQLiteError("cannot bind the rowid", SQLITE_ERROR);
        return;
    }
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        BindValue(stmt, first + static_cast<int>(k), Store().Value(slot, FKeyColumns[k]),
                  Store().ColumnType(FKeyColumns[k]) == TFieldType::ftBlob);
}

// Fetches one row from the database into slot. The row is looked up by rowid, or by keyValues,
// which is indexed by column number and must be set when the identity is a key. Returns false when
// no row comes back; a failing Prepare throws.
bool TSQLiteTable::Reread(std::uint32_t slot, const std::vector<TVariant>* keyValues, std::int64_t rowid) {
    const bool hasRowid = FIdentity == TIdentity::Rowid;
    const std::string sql = "SELECT " + (hasRowid ? FIdColumn + ", " : std::string()) + FColumnList + " FROM " +
                            Quoted() + " WHERE " + IdentityCondition(1);
    TStmt st(Connection()->Prepare(sql, DisplayName(), "cannot read the record back"));
    if (hasRowid) sqlite3_bind_int64(st, 1, rowid);
    else
        for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
            BindValue(st, static_cast<int>(k) + 1, (*keyValues)[static_cast<std::size_t>(FKeyColumns[k])], false);
    if (sqlite3_step(st) != SQLITE_ROW) return false;
    // The cells are filled before the identity is set, because KeyIdentity reads them from the
    // store.
    ReadRowInto(st, slot, hasRowid ? 1 : 0);
    if (hasRowid) Store().SetIdentity(slot, sqlite3_column_int64(st, 0));
    else Store().SetIdentity(slot, KeyIdentity(slot, FKeyColumns));
    return true;
}

void TSQLiteTable::Savepoint(const char* what) {
    // A write is committed on its own, never held back by a read batch.
    Connection()->EndImplicitRead();
    // Outside a transaction a savepoint opens one, and its release commits. Inside a user's
    // transaction it nests, so a failed write can be undone without losing the rest.
    Connection()->Exec("SAVEPOINT vesker_write", what);
}
void TSQLiteTable::Release() { Connection()->Exec("RELEASE vesker_write", "cannot finish the write"); }
void TSQLiteTable::RollbackSavepoint() noexcept {
    if (!Connection() || !Connection()->Handle()) return;
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so RELEASE has to follow.
    // Errors are ignored because the callers are about to rethrow the original one.
    sqlite3_exec(Connection()->Handle(), "ROLLBACK TO vesker_write; RELEASE vesker_write", nullptr, nullptr, nullptr);
}

// Inserts the assigned columns, then adds the row to the store as the database saved it. Returns
// the new slot.
std::uint32_t TSQLiteTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                           std::int64_t) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    TSQLiteConnection& conn = *Connection();
    std::vector<int> cols;
    // Columns left out are not sent as NULL, so the table's defaults apply to them.
    for (std::size_t c = 0; c < assigned.size(); ++c)
        if (assigned[c]) cols.push_back(static_cast<int>(c));
    std::string sql = "INSERT INTO " + Quoted();
    // SQLite has no INSERT with an empty column list; this is its form for a row made of defaults
    // alone.
    if (cols.empty()) sql += " DEFAULT VALUES";
    else {
        std::string names, marks;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            names += (k ? ", " : "") + QuoteIdent(FieldDefs()[cols[k]].Name);
            marks += (k ? ", ?" : "?") + std::to_string(k + 1);
        }
        // With columns A and C assigned, the SQL ends in ("A", "C") VALUES (?1, ?2): the numbers
        // count the assigned columns, not the table's.
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    Savepoint("cannot post the new record");
    std::int64_t rowid = 0;
    try {
        // The statement lives inside the try, so on an error it is finalized before the savepoint
        // is rolled back.
        TStmt st(conn.Prepare(sql, DisplayName(), "cannot post the new record"));
        for (std::size_t k = 0; k < cols.size(); ++k)
            BindValue(st, static_cast<int>(k) + 1, values[static_cast<std::size_t>(cols[k])],
                      FieldDefs()[cols[k]].DataType == TFieldType::ftBlob);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) SQLiteError("cannot post the new record", rc);
        // Taken right after the step, before another insert on this connection can replace it. It
        // is meaningful for rowid tables; a Key row gets its identity from its values.
        rowid = sqlite3_last_insert_rowid(conn.Handle());
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
    // The stored row, with the defaults and conversions the database applied.
    const std::uint32_t slot = Store().AddRow(rowid);
    bool read = false;
    // The record has been written by now, so a failure to read it back must not look like a failed
    // post. The values that were sent are used instead.
    try {
        read = Reread(slot, &values, rowid);
    } catch (const Exception&) {
    }
    if (!read) {
        for (std::size_t c = 0; c < values.size(); ++c) Store().SetValue(slot, static_cast<int>(c), values[c]);
        if (FIdentity == TIdentity::Key) Store().SetIdentity(slot, KeyIdentity(slot, FKeyColumns));
    }
    return slot;
}

// Writes the assigned columns of one row and refreshes its slot. The WHERE uses the old identity,
// and the read-back uses the new one.
void TSQLiteTable::InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                                  const std::vector<bool>& assigned) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    TSQLiteConnection& conn = *Connection();
    std::vector<int> cols;
    for (std::size_t c = 0; c < assigned.size(); ++c)
        if (assigned[c]) cols.push_back(static_cast<int>(c));
    if (cols.empty()) return;
    std::string sql = "UPDATE " + Quoted() + " SET ";
    for (std::size_t k = 0; k < cols.size(); ++k)
        sql += (k ? ", " : "") + QuoteIdent(FieldDefs()[cols[k]].Name) + " = ?" + std::to_string(k + 1);
    // The identity's parameters follow those of the SET part, so their numbering starts one after
    // the number of set columns.
    sql += " WHERE " + IdentityCondition(static_cast<int>(cols.size()) + 1);
    const std::int64_t oldIdentity = Store().Identity(slot);
    Savepoint("cannot post the record");
    try {
        TStmt st(conn.Prepare(sql, DisplayName(), "cannot post the record"));
        for (std::size_t k = 0; k < cols.size(); ++k)
            BindValue(st, static_cast<int>(k) + 1, values[static_cast<std::size_t>(cols[k])],
                      FieldDefs()[cols[k]].DataType == TFieldType::ftBlob);
        BindIdentity(st, slot, static_cast<int>(cols.size()) + 1);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) SQLiteError("cannot post the record", rc);
        // SQLite counts a matched row even if its values stay the same, so zero means that no row
        // has the old identity now.
        if (sqlite3_changes(conn.Handle()) == 0)
            DatabaseError("cannot post the record: it is no longer in table '" + FTableName + "'");
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
    // Where the row is now: its rowid changes with its INTEGER PRIMARY KEY.
    std::int64_t rowid = oldIdentity;
    // When the key goes from 5 to 9, the UPDATE looks for rowid 5, but the row has to be read back
    // under 9.
    if (FIdentity == TIdentity::Rowid && FRowidAlias >= 0 && assigned[static_cast<std::size_t>(FRowidAlias)]) {
        const TVariant& v = values[static_cast<std::size_t>(FRowidAlias)];
        if (auto* i = std::get_if<std::int64_t>(&v)) rowid = *i;
    }
    // Reread needs a full row to take its key from: new values for assigned columns, stored ones
    // for the rest, since the key may be changed only in part.
    std::vector<TVariant> keys = values;
    for (std::size_t c = 0; c < keys.size(); ++c)
        if (!assigned[c]) keys[c] = Store().Value(slot, static_cast<int>(c));
    bool read = false;
    try {
        read = Reread(slot, &keys, rowid);
    } catch (const Exception&) {
    }
    // Only the columns that were written are copied; the others still hold their stored values.
    if (!read)
        for (int c : cols) Store().SetValue(slot, c, values[static_cast<std::size_t>(c)]);
    if (Store().Identity(slot) != oldIdentity) ViewChanged();
}

// Deletes the row in the database only; the slot in the store is not touched here.
void TSQLiteTable::InternalDelete(std::uint32_t slot) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    TSQLiteConnection& conn = *Connection();
    const std::string sql = "DELETE FROM " + Quoted() + " WHERE " + IdentityCondition(1);
    Savepoint("cannot delete the record");
    try {
        TStmt st(conn.Prepare(sql, DisplayName(), "cannot delete the record"));
        BindIdentity(st, slot, 1);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) SQLiteError("cannot delete the record", rc);
        // A row that is already gone is reported as an error, after the savepoint has been undone.
        if (sqlite3_changes(conn.Handle()) == 0)
            DatabaseError("cannot delete the record: it is no longer in table '" + FTableName + "'");
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
}

// ========================================================== TSQLiteQuery ===

TSQLiteQuery::TSQLiteQuery(TComponent* owner) : TQueryBase(owner) {}

// Closes while the query's own overrides can still be reached.
TSQLiteQuery::~TSQLiteQuery() { CloseForDestruction(); }

std::vector<std::string> TSQLiteQuery::TakeSQL(const std::string& sql) { return ParamNames(sql); }

// Accepts exactly one statement, which must return columns and change nothing. The fields are then
// defined from its result columns, and Run reads the rows.
void TSQLiteQuery::InternalOpen() {
    TSQLiteConnection& conn = CheckConnection();
    CheckSQLGiven();
    std::string tail;
    FSelect = conn.Prepare(SQL(), DisplayName(), "cannot prepare the SQL", &tail);
    if (!FSelect) DatabaseError("cannot open: the SQL holds no statement");
    if (!IsBlankText(tail)) {
        // The text after the first statement may be just a comment, which compiles to no statement
        // and is allowed.
        TStmt next(conn.Prepare(tail, DisplayName(), "cannot prepare the SQL"));
        if (next.S) DatabaseError("cannot open: the SQL holds more than one statement (ExecSQL runs several)");
    }
    const int n = sqlite3_column_count(FSelect);
    // Statements such as CREATE TABLE or a plain INSERT have no result columns.
    if (n == 0) DatabaseError("cannot open: the SQL returns no rows (ExecSQL runs it)");
    // An INSERT with RETURNING does have columns, so it passes the test above and is stopped here.
    // Run executes the statement again on each refresh, which would repeat the change.
    if (!sqlite3_stmt_readonly(FSelect))
        DatabaseError("cannot open: the SQL changes the database (ExecSQL runs it)");
    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    std::vector<TFieldType> types;
    for (int i = 0; i < n; ++i) {
        const char* raw = sqlite3_column_name(FSelect, i);
        std::string name = raw ? raw : "";
        if (name.empty()) name = "Column" + std::to_string(i + 1);
        std::string unique = name;
        // Field names must be unique: a join that returns Id three times gives Id, Id_1 and Id_2.
        for (int k = 1; defs.IndexOf(unique) >= 0; ++k) unique = name + "_" + std::to_string(k);
        // SQLite knows a declared type only for plain table columns. For an expression such as
        // count(*) this is null, and the type starts as Integer and follows the values.
        const char* declared = sqlite3_column_decltype(FSelect, i);
        TFieldType t = TypeOfDeclared(declared);
        defs.Add(unique, t, declared ? declared : "");
        types.push_back(t);
    }
    Store().Reset(types, true);
    TakeKeyColumns();
    FReadCount = 0;
    Run();
}

// Executes the prepared statement with the current parameter values, on opening and on each
// refresh.
void TSQLiteQuery::Run() {
    ResetRows();
    sqlite3_reset(FSelect);
    sqlite3_clear_bindings(FSelect);
    for (int i = 1; i <= sqlite3_bind_parameter_count(FSelect); ++i) {
        const char* name = sqlite3_bind_parameter_name(FSelect, i);
        // The name is passed without its prefix character. A parameter without a name is bound to
        // NULL.
        BindValue(FSelect, i, name ? ValueFor(name + 1) : TVariant{}, false);
    }
    // Without key columns the rows get sequence numbers, so a row cannot be matched by its values
    // after a refresh.
    ReadRows(FSelect, KeyColumns().empty() ? TIdentity::Sequence : TIdentity::Key, KeyColumns());
    sqlite3_reset(FSelect);
    ++FReadCount;
    ShowRowsRead();
}

void TSQLiteQuery::InternalClose() noexcept {
    Finalize(FSelect);
    ReleaseRows(true);
}

void TSQLiteQuery::InternalRefresh() { Run(); }

// Runs the SQL through the connection's Execute, which allows several statements, and returns its
// count of changes. No rows are kept.
int TSQLiteQuery::ExecSQL() {
    TSQLiteConnection& conn = CheckConnection();
    std::vector<std::pair<std::string, TVariant>> values;
    for (const TParam& p : Params().Items()) values.emplace_back(p.Name, ValueFor(p.Name));
    try {
        return conn.Execute(SQL(), values);
    } catch (const ESQLiteError& e) {
        // Name this query rather than the connection.
        std::string msg = e.what();
        const std::string prefix = conn.DisplayName() + ": ";
        // rfind with position 0 tests whether the message starts with the connection's name. That
        // part is cut off, so the error names one component instead of two; the SQLite code is
        // kept.
        if (msg.rfind(prefix, 0) == 0) msg.erase(0, prefix.size());
        throw ESQLiteError(ErrorPrefix() + msg, e.ErrorCode());
    }
}

// ============================================================ class infos ===

const TClassInfo& TSQLiteConnection::StaticClass() {
    using P = Published<TSQLiteConnection>;
    // A function-local static is built on first use, so class infos that refer to each other do
    // not depend on the order of static initialization.
    static const TClassInfo info = MakeClassInfo<TSQLiteConnection, TCustomConnection>(
        "TSQLiteConnection",
        {
            P::String("DatabaseName", &TSQLiteConnection::DatabaseName, &TSQLiteConnection::SetDatabaseName,
                      std::string()),
            P::Boolean("ReadOnly", &TSQLiteConnection::ReadOnly, &TSQLiteConnection::SetReadOnly, false),
            P::Boolean("CreateIfMissing", &TSQLiteConnection::CreateIfMissing,
                       &TSQLiteConnection::SetCreateIfMissing, false),
            P::Boolean("Connected", &TSQLiteConnection::Connected, &TSQLiteConnection::SetConnected, false),
            P::Event("BeforeConnect", &TSQLiteConnection::BeforeConnect),
            P::Event("AfterConnect", &TSQLiteConnection::AfterConnect),
            P::Event("BeforeDisconnect", &TSQLiteConnection::BeforeDisconnect),
            P::Event("AfterDisconnect", &TSQLiteConnection::AfterDisconnect),
        });
    return info;
}

const TClassInfo& TSQLiteDataSet::StaticClass() {
    using P = Published<TSQLiteDataSet>;
    // Published here once; the table and query classes name this class as their parent.
    static const TClassInfo info = MakeClassInfo<TSQLiteDataSet, TConnectionDataSet>(
        "TSQLiteDataSet",
        {P::Ref<TSQLiteConnection>("Connection", &TSQLiteDataSet::Connection, &TSQLiteDataSet::SetConnection)});
    return info;
}

const TClassInfo& TSQLiteTable::StaticClass() {
    using P = Published<TSQLiteTable>;
    static const TClassInfo info = [] {
        std::vector<TPropInfo> props{
            P::String("TableName", &TSQLiteTable::TableName, &TSQLiteTable::SetTableName, std::string()),
            P::String("IndexFieldNames", &TSQLiteTable::IndexFieldNames, &TSQLiteTable::SetIndexFieldNames,
                      std::string()),
            P::Boolean("ReadOnly", &TSQLiteTable::ReadOnly, &TSQLiteTable::SetReadOnly, false),
        };
        // The table's own properties come first, followed by those for master and detail.
        for (TPropInfo& p : MasterDetailProperties<TSQLiteTable>()) props.push_back(std::move(p));
        return MakeClassInfo<TSQLiteTable, TSQLiteDataSet>("TSQLiteTable", std::move(props));
    }();
    return info;
}

const TClassInfo& TSQLiteQuery::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TSQLiteQuery, TSQLiteDataSet>(
        "TSQLiteQuery", QueryProperties<TSQLiteQuery>(), {}, {ParamsBlock<TSQLiteQuery>()});
    return info;
}

namespace {
// Runs during static initialization, which makes these four classes known before main starts.
TClassRegistrar gRegistrar({&TSQLiteConnection::StaticClass(), &TSQLiteDataSet::StaticClass(),
                            &TSQLiteTable::StaticClass(), &TSQLiteQuery::StaticClass()});
}

} // namespace vcl
