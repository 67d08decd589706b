// PgDataSet: what the PostgreSQL table and query share: statements through
// the connection, column definitions and the reading of rows.
#include "PgDB.h"

#include "Filer.h"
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

// ============================================================ TPgDataSet ===

TPgDataSet::TPgDataSet(TComponent* owner) : TConnectionDataSet(owner) {}

// By the time this body runs the derived part is already destroyed, so virtual calls made from
// here no longer reach the overrides of TPgTable or TPgQuery.
TPgDataSet::~TPgDataSet() { CloseForDestruction(); }

std::uint32_t TPgDataSet::RowsRead() const { return Store().RowCount(); }

// Only EPgError is caught and rethrown with this dataset's prefix, keeping its SQLSTATE; any other
// exception passes through unchanged. A missing connection raises before anything is dereferenced,
// so the returned reference is always to a real object.
TPgConnection& TPgDataSet::CheckConnection() {
    if (!Connection()) DatabaseError("cannot open: no Connection");
    try {
        Connection()->CheckConnected();
    } catch (const EPgError& e) {
        throw EPgError(ErrorPrefix() + "cannot open: " + e.what(), e.SQLState());
    }
    return *Connection();
}

// The connection pointer is not tested here or in the two wrappers below, so a connection must be
// set before they are called. The caller owns the result and frees it with PQclear.
pg_result* TPgDataSet::Run(const std::string& sql, const std::vector<TVariant>& params, const std::vector<bool>& blob,
                           const std::string& what, bool reads) {
    return Connection()->Run(sql, params, blob, DisplayName(), what, reads);
}

// The blob flags are passed empty; a statement that has to mark parameters as blobs goes through
// Run instead.
pg_result* TPgDataSet::RunPrepared(const std::string& name, const std::vector<TVariant>& params,
                                   const std::string& what, bool reads) {
    return Connection()->RunPrepared(name, params, {}, DisplayName(), what, reads);
}

std::string TPgDataSet::Prepare(const std::string& sql, int paramCount, const std::string& what) {
    return Connection()->Prepare(sql, paramCount, DisplayName(), what);
}

// The name is cleared through the reference even when there is no connection, so the caller is
// never left holding the name of a released statement.
void TPgDataSet::Unprepare(std::string& name) noexcept {
    if (Connection()) Connection()->Unprepare(name);
    name.clear();
}

// Field definitions and store types are filled in the same loop, so both use the same index:
// result column i becomes store column i - first. With first = 1, result column 1 is store column
// 0.
void TPgDataSet::DefineColumns(pg_result* desc, int first) {
    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    std::vector<TFieldType> types;
    for (int i = first; i < PQnfields(desc); ++i) {
        std::string name = PQfname(desc, i);
        // PostgreSQL reports "?column?" for an expression without an alias. The number is the
        // position among the value columns, counted from 1, so an unnamed third one becomes
        // Column3.
        if (name.empty() || name == "?column?") name = "Column" + std::to_string(i - first + 1);
        std::string unique = name;
        // Each candidate is tested against the names added so far: columns id, id, id become id,
        // id_1, id_2.
        for (int k = 1; defs.IndexOf(unique) >= 0; ++k) unique = name + "_" + std::to_string(k);
        const TFieldType t = TypeOf(PQftype(desc, i), PQfmod(desc, i));
        defs.Add(unique, t, CheckedTypeName(PQftype(desc, i)));
        types.push_back(t);
    }
    Store().Reset(types, false);
}

// The declared type tested here is the name DefineColumns stored from CheckedTypeName; an empty
// one puts no restriction on the field.
bool TPgDataSet::FieldFitsColumn(const TField& field, const TFieldDef& column) const {
    const std::string& t = column.DeclaredType;
    const TFieldType f = field.DataType();
    if (t.empty() || f == TFieldType::ftString) return true;  // every value has a text
    if (t == "bool") return f == TFieldType::ftBoolean || f == TFieldType::ftInteger;
    // String fields were accepted above, so for these types a blob field is the only other one
    // that fits.
    if (t == "bytea" || t == "text" || t == "varchar" || t == "bpchar" || t == "char" || t == "name")
        return f == TFieldType::ftBlob;
    if (t == "float4" || t == "float8") return f == TFieldType::ftFloat;
    return f != TFieldType::ftBlob;  // the integers and numeric
}

// Every store column is written, nulls included, so a slot that already holds a row keeps none of
// its old values.
void TPgDataSet::ReadRowInto(pg_result* res, int row, std::uint32_t slot, int first) {
    TRecordStore& st = Store();
    const int n = st.ColumnCount();
    for (int c = 0; c < n; ++c) {
        const int i = c + first;
        // This test has to come first: PQgetvalue gives an empty string for a null, which would
        // otherwise be stored as a value.
        if (PQgetisnull(res, row, i)) {
            st.SetNull(slot, c);
            continue;
        }
        const char* v = PQgetvalue(res, row, i);
        const int len = PQgetlength(res, row, i);
        switch (st.ColumnType(c)) {
            case TFieldType::ftInteger: {
                std::int64_t x = 0;
                // Text that does not parse, or a number outside the 64-bit range, is stored as
                // null rather than raising.
                if (std::from_chars(v, v + len, x).ec == std::errc()) st.SetInt(slot, c, x);
                else st.SetNull(slot, c);
                break;
            }
            case TFieldType::ftFloat: {
                double x = 0;
                const char* p = v;
                if (len > 0 && *p == '+') ++p;  // not taken by from_chars
                if (std::from_chars(p, v + len, x).ec == std::errc()) st.SetFloat(slot, c, x);
                else st.SetNull(slot, c);
                break;
            }
            // The server's text form of a boolean is "t" or "f".
            case TFieldType::ftBoolean: st.SetBool(slot, c, len > 0 && v[0] == 't'); break;
            case TFieldType::ftBlob: st.SetText(slot, c, ByteaBytes(v, len)); break;
            default: st.SetText(slot, c, std::string_view(v, static_cast<std::size_t>(len))); break;
        }
    }
}

// IntKey looks at the first key column only, and Ctid reads result column 0 whatever `first` is,
// so the statement must select the ctid first. Sequence hands out a new number on every call, so
// the same row read twice gets two identities.
std::int64_t TPgDataSet::IdentityOf(pg_result* res, int row, TIdentity identity, const std::vector<int>& keyColumns,
                                    int first) {
    switch (identity) {
        case TIdentity::IntKey: {
            const char* v = PQgetvalue(res, row, keyColumns[0] + first);
            std::int64_t x = 0;
            std::from_chars(v, v + PQgetlength(res, row, keyColumns[0] + first), x);
            return x;
        }
        case TIdentity::Ctid: return CtidNumber(PQgetvalue(res, row, 0));
        case TIdentity::Sequence: return NextSequence();
        case TIdentity::Key: break;
    }
    std::string key;
    for (int c : keyColumns) {
        const int i = c + first;
        if (PQgetisnull(res, row, i)) {
            key += 'N';
            continue;
        }
        // The length in front of each value keeps composite keys apart: ("ab", "c") and ("a",
        // "bc") would both join to "abc", but here the lengths 2, 1 and 1, 2 differ. The N and V
        // marks separate a null from an empty text.
        const auto len = static_cast<std::uint32_t>(PQgetlength(res, row, i));
        key += 'V';
        key.append(reinterpret_cast<const char*>(&len), sizeof len);
        key.append(PQgetvalue(res, row, i), len);
    }
    return InternKey(std::move(key));
}

// Rows go after those already in the store and the view. The return value counts skipped rows too:
// a result of 100 rows with 2 skipped returns 100, so it still shows how full the batch was.
int TPgDataSet::AppendRows(pg_result* res, TIdentity identity, const std::vector<int>& keyColumns, int first,
                           std::unordered_set<std::int64_t>* skip) {
    TRecordStore& st = Store();
    std::vector<std::uint32_t>& view = View();
    const int rows = PQntuples(res);
    st.Reserve(st.RowCount() + static_cast<std::size_t>(rows));
    view.reserve(view.size() + static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        const std::int64_t id = IdentityOf(res, r, identity, keyColumns, first);
        // The identity is checked before AddRow, so a skipped row takes no slot. Erasing it from
        // the set means each entry suppresses one row only, and the set shrinks as its rows are
        // met.
        if (skip && skip->erase(id)) continue;  // already among the rows
        const std::uint32_t slot = st.AddRow(id);
        ReadRowInto(res, r, slot, first);
        view.push_back(slot);
    }
    // Called once after the loop, when the view is complete, and also for a result without rows.
    ViewChanged();
    return rows;
}
// ============================================================ class info ===

const TClassInfo& TPgDataSet::StaticClass() {
    using P = Published<TPgDataSet>;
    // Built on the first call and shared afterwards. Connection is published here, on the common
    // base, rather than separately by the table and the query.
    static const TClassInfo info = MakeClassInfo<TPgDataSet, TConnectionDataSet>(
        "TPgDataSet",
        {P::Ref<TPgConnection>("Connection", &TPgDataSet::Connection, &TPgDataSet::SetConnection)
             .Doc("The PostgreSQL connection the dataset reads and writes through (nil: none; it cannot open).")});
    return info;
}

}  // namespace vcl
