// SQLiteDataSet: what the SQLite table and query share: the connection's
// statements, column types and the reading of rows.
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

// ======================================================== TSQLiteDataSet ===

TSQLiteDataSet::TSQLiteDataSet(TComponent* owner) : TConnectionDataSet(owner) {}

// The hold is taken on the connection and then remembered here, so the end of the batch releases
// the same connection that was held, whatever Connection returns by then. Without a connection
// nothing is held and the matching end does nothing.
void TSQLiteDataSet::InternalBeginReadBatch() {
    TSQLiteConnection* connection = Connection();
    if (!connection) return;
    connection->HoldReadTransaction();
    // Set after the hold succeeds: if taking it throws, no connection is remembered and the end of
    // the batch releases nothing.
    FBatchConnection = connection;
}

void TSQLiteDataSet::InternalEndReadBatch() noexcept {
    if (TSQLiteConnection* c = FBatchConnection.get()) c->ReleaseReadTransaction();
    // Clearing this makes a second call harmless. The destructor depends on that, since it calls
    // this function whether or not a batch is open.
    FBatchConnection = nullptr;
}

// The hold is given back before the dataset closes. Virtual calls made here reach this class's
// versions and not those of a derived class, so a derived class that has its own InternalClose
// must close in its own destructor, as TSQLiteQuery does.
TSQLiteDataSet::~TSQLiteDataSet() {
    InternalEndReadBatch();
    CloseForDestruction();
}

// Callers get a reference, so they need no null test of their own. A missing connection raises
// here in the dataset's name; the test for being connected is left to the connection.
TSQLiteConnection& TSQLiteDataSet::CheckConnection() {
    TSQLiteConnection* connection = Connection();
    if (!connection) DatabaseError("cannot open: no Connection");
    connection->CheckConnected();
    return *connection;
}

// With an open database the code comes from the handle, which describes the latest failed call on
// it. Raise straight after the failure, before another SQLite call on the connection can replace
// that state. Without a handle, rc serves as the code.
void TSQLiteDataSet::SQLiteError(const std::string& what, int rc) const {
    sqlite3* db = Connection() ? Connection()->Handle() : nullptr;
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    throw ESQLiteError(ErrorPrefix() + what + ": " + ErrorText(db, rc), code);
}

// The pointer is taken by reference and nulled, so finalizing twice does no harm and the member
// does not keep a dead statement.
void TSQLiteDataSet::Finalize(sqlite3_stmt*& stmt) noexcept {
    if (stmt) sqlite3_finalize(stmt);
    stmt = nullptr;
}

// The first match wins, so the order of the tests matters. "VARCHAR(20)" has no INT and gives
// ftString, while "FLOATING POINT" contains INT inside POINT and gives ftInteger before FLOA is
// tried. "DECIMAL(10,2)" matches nothing and starts as ftInteger; ShowRowsRead later replaces this
// starting type with the store's column type.
TFieldType TSQLiteDataSet::TypeOfDeclared(const char* declared) {
    if (!declared || !*declared) return TFieldType::ftInteger;  // no type: widened by the values
    const std::string t = UpperCase(declared);
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    if (has("BOOL")) return TFieldType::ftBoolean;
    if (has("INT")) return TFieldType::ftInteger;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return TFieldType::ftString;
    if (has("BLOB")) return TFieldType::ftBlob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return TFieldType::ftFloat;
    return TFieldType::ftInteger;  // numeric affinity: widened by the values
}

// Decides from the declared text and not from the column's current DataType, which can change with
// the rows read. An expression column of a query has an empty DeclaredType and so accepts any
// field.
bool TSQLiteDataSet::FieldFitsColumn(const TField& field, const TFieldDef& column) const {
    if (column.DeclaredType.empty()) return true;
    const TFieldType f = field.DataType();
    if (f == TFieldType::ftString) return true;  // every value has a text
    const std::string t = UpperCase(column.DeclaredType);
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    // The same order of rules as TypeOfDeclared (SQLite's affinity rules).
    if (has("BOOL")) return f == TFieldType::ftBoolean || f == TFieldType::ftInteger;
    if (has("INT")) return f != TFieldType::ftBlob;
    // String fields were accepted above, so text and blob columns take string and blob fields and
    // refuse numeric ones.
    if (has("CHAR") || has("CLOB") || has("TEXT") || has("BLOB")) return f == TFieldType::ftBlob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return f == TFieldType::ftFloat;
    return f != TFieldType::ftBlob;  // numeric affinity: numbers, or texts that are not
}

// The statement must be standing on a row. Store column c is filled from result column c +
// firstColumn, so passing 1 skips a leading rowid. The slot's old values are overwritten in place
// and its identity is left alone.
void TSQLiteDataSet::ReadRowInto(sqlite3_stmt* stmt, std::uint32_t slot, int firstColumn, int* types) {
    TRecordStore& st = Store();
    const int n = st.ColumnCount();
    for (int c = 0; c < n; ++c) {
        // The column's value once, then read as what it holds: one checked
        // call a column instead of one for its type and one for its value.
        // The value is unprotected; that is safe to read because the
        // connection is opened without a mutex (SQLITE_OPEN_NOMUTEX), where
        // SQLite makes no difference between protected and unprotected
        // values, and it is read only here, on the connection's own thread.
        sqlite3_value* v = sqlite3_column_value(stmt, c + firstColumn);
        const int type = sqlite3_value_type(v);
        if (types) types[c] = type;
        switch (type) {
            case SQLITE_NULL: st.SetNull(slot, c); break;
            case SQLITE_INTEGER: st.SetInt(slot, c, sqlite3_value_int64(v)); break;
            case SQLITE_FLOAT: st.SetFloat(slot, c, sqlite3_value_double(v)); break;
            case SQLITE_TEXT: {
                // The text is fetched before its length, because fetching may convert the value
                // and the byte count must describe the converted form. The length is passed
                // explicitly, so a zero byte inside the text does not cut it short.
                const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                st.SetText(slot, c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
                break;
            }
            default: {
                // SQLite returns a null pointer for a zero-length blob. The empty literal stands
                // in for it, giving an empty value, which stays distinct from the SQLITE_NULL
                // case.
                const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
                st.SetText(slot, c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
                break;
            }
        }
    }
}

// Appends one value to every store column, in store order, so the columns stay the same length.
// The identity may be a placeholder that the caller replaces once the values are in the store, as
// ReadRows does.
std::uint32_t TSQLiteDataSet::AppendRow(sqlite3_stmt* stmt, std::int64_t identity, int firstColumn, int* types) {
    TRecordStore& st = Store();
    const int n = st.ColumnCount();
    const std::uint32_t slot = st.BeginRow(identity);
    try {
        for (int c = 0; c < n; ++c) {
            // As in ReadRowInto: one value call a column.
            sqlite3_value* v = sqlite3_column_value(stmt, c + firstColumn);
            const int type = sqlite3_value_type(v);
            if (types) types[c] = type;
            switch (type) {
                case SQLITE_NULL: st.AppendNull(c); break;
                case SQLITE_INTEGER: st.AppendInt(c, sqlite3_value_int64(v)); break;
                case SQLITE_FLOAT: st.AppendFloat(c, sqlite3_value_double(v)); break;
                case SQLITE_TEXT: {
                    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
                    st.AppendText(c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
                    break;
                }
                default: {
                    const auto* p = static_cast<const char*>(sqlite3_value_blob(v));
                    st.AppendText(c, std::string_view(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(v))));
                    break;
                }
            }
        }
    } catch (...) {
        // An append that throws leaves the row with only some of its columns filled, so the row is
        // closed before the error goes on to the caller.
        st.EndRow();
        throw;
    }
    return slot;
}

// Packs the key values into one byte string and interns it, so equal keys give equal identities.
// Two rows with the same key values therefore share an identity; KeyFields has to name columns
// that are unique together.
std::int64_t TSQLiteDataSet::KeyIdentity(std::uint32_t slot, const std::vector<int>& keyColumns) {
    std::string key;
    for (int c : keyColumns) {
        TVariant v = Store().Value(slot, c);
        // The type tag keeps values of different types apart: integer 1 and float 1.0 give
        // different keys. A null adds only its tag, so nulls match each other.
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
                // The length in front of the text keeps neighbouring columns apart: without it
                // ("ab", "c") and ("a", "bc") would both run together as "abc".
                auto len = static_cast<std::uint64_t>(s.size());
                key.append(reinterpret_cast<const char*>(&len), sizeof len);
                key += s;
            }
        }
    }
    return InternKey(std::move(key));
}

void TSQLiteDataSet::ShowRowsRead() {
    // The row count is taken after this call, and the view is then rebuilt as 0 to n - 1, so
    // nothing from an earlier read remains in it.
    ShrinkLargeStore();
    const std::uint32_t n = Store().RowCount();
    std::vector<std::uint32_t>& view = View();
    view.resize(n);
    for (std::uint32_t i = 0; i < n; ++i) view[i] = i;
    TFieldDefs& defs = MutableFieldDefs();
    // Definitions and store columns share the same index, so both must have been set up from the
    // same column list.
    for (int c = 0; c < defs.Count(); ++c) defs[c].DataType = Store().ColumnType(c);
}

// Rows are added to what the store already holds, so the caller clears it first. At the normal end
// the statement is left for the caller to reset.
void TSQLiteDataSet::ReadRows(sqlite3_stmt* stmt, TIdentity identity, const std::vector<int>& keyColumns) {
    TRecordStore& st = Store();
    const int first = identity == TIdentity::Rowid ? 1 : 0;
    for (;;) {
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            // The reset ends the failed statement's read. SQLite reports the step's error again
            // from the reset, so SQLiteError can still find it on the handle.
            sqlite3_reset(stmt);
            SQLiteError("cannot read the rows", rc);
        }
        const std::uint32_t slot =
            AppendRow(stmt, identity == TIdentity::Rowid ? sqlite3_column_int64(stmt, 0) : 0, first);
        // A key identity is computed from the stored values, so it can be set only after the row
        // is appended; until then the row carries 0.
        if (identity == TIdentity::Key) st.SetIdentity(slot, KeyIdentity(slot, keyColumns));
        else if (identity == TIdentity::Sequence) st.SetIdentity(slot, NextSequence());
    }
}

// The statement must be freshly prepared or reset, since SQLite refuses to bind to one in the
// middle of a run. The blob flag matters because SQLite does not treat a blob and a text of the
// same bytes as equal.
void TSQLiteDataSet::BindValue(sqlite3_stmt* stmt, int index, const TVariant& v, bool blob) {
    int rc = SQLITE_OK;
    switch (v.index()) {
        case 0: rc = sqlite3_bind_null(stmt, index); break;
        case 1: rc = sqlite3_bind_int64(stmt, index, std::get<std::int64_t>(v)); break;
        case 2: rc = sqlite3_bind_double(stmt, index, std::get<double>(v)); break;
        case 3: rc = sqlite3_bind_int(stmt, index, std::get<bool>(v) ? 1 : 0); break;
        default: {
            const std::string& s = std::get<std::string>(v);
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so v may be a temporary, as it is in
            // TSQLiteQuery::Run. An empty string still has a non-null data pointer and binds as an
            // empty value, not as null.
            rc = blob ? sqlite3_bind_blob64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT)
                      : sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    if (rc != SQLITE_OK) SQLiteError("cannot bind a value", rc);
}
// ============================================================ class info ===

const TClassInfo& TSQLiteDataSet::StaticClass() {
    using P = Published<TSQLiteDataSet>;
    // Built on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const TClassInfo info = MakeClassInfo<TSQLiteDataSet, TConnectionDataSet>(
        "TSQLiteDataSet",
        {P::Ref<TSQLiteConnection>("Connection", &TSQLiteDataSet::Connection, &TSQLiteDataSet::SetConnection)
             .Doc("The SQLite connection the dataset reads and writes through (nil: none; it cannot open).")});
    return info;
}

}  // namespace vcl
