// PgTable: a PostgreSQL table: reading in batches, master/detail and writes.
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

// ============================================================== TPgTable ===

TPgTable::TPgTable(TComponent* owner) : TMasterDetailBase(owner) {}

// The call belongs in this destructor: once a base class destructor runs, virtual calls no longer
// reach this class's InternalClose.
TPgTable::~TPgTable() { CloseForDestruction(); }

// Setting the present name again is accepted even while the table is open; a real change needs it
// closed, since the prepared statements carry the old name.
void TPgTable::SetTableName(const std::string& name) {
    if (name == FTableName) return;
    CheckInactive("change TableName");
    FTableName = name;
}

void TPgTable::SetSchemaName(const std::string& name) {
    if (name == FSchemaName) return;
    CheckInactive("change SchemaName");
    FSchemaName = name;
}

// Unlike the two names above, the order may change while the table is open, at the price of a full
// close and open. A name that is not a column is reported by InternalOpen, not here.
void TPgTable::SetIndexFieldNames(const std::string& names) {
    if (names == FIndexFieldNames) return;
    FIndexFieldNames = names;
    if (Active()) {
        // A new order needs new statements: read the table again.
        Close();
        Open();
    }
}

// FEditable is worked out by InternalOpen, so it counts only while the table is active; a closed
// table answers from ReadOnly and the connection alone.
bool TPgTable::CanModify() const {
    return !FReadOnly && (!Active() || FEditable) && !(Connection() && Connection()->ReadOnly());
}

// The steps depend on each other: FindRelation yields the oid and FQualified, ReadColumns the
// field definitions and FColumnList, and PrepareSelects needs all of these plus FIdentity, FFirst
// and FBatched. Only then can the select be described and the first rows be read.
void TPgTable::InternalOpen() {
    TPgConnection& conn = CheckConnection();
    if (FTableName.empty()) DatabaseError("cannot open: TableName is empty");
    const std::string shown = FSchemaName.empty() ? FTableName : FSchemaName + "." + FTableName;
    std::string oid;
    const char kind = FindRelation(shown, oid);
    const std::vector<std::string> pk = ReadColumns(oid, shown);
    const TFieldDefs& defs = MutableFieldDefs();
    // Rows are named by the primary key; a plain table without one by the
    // row's place; a view (and a partitioned or foreign table without a key,
    // whose places are not unique) by a sequence.
    const bool hasPlace = kind == 'r' || kind == 'm';
    FIdentity = !pk.empty() ? TIdentity::Key : hasPlace ? TIdentity::Ctid : TIdentity::Sequence;
    // Writes find their row by the primary key, so a table without one cannot be edited, nor can a
    // view, a materialized view or a foreign table.
    FEditable = !pk.empty() && (kind == 'r' || kind == 'p');
    // With Ctid the select puts ctid in front of the columns, so field c is found in result column
    // c + FFirst.
    FFirst = FIdentity == TIdentity::Ctid ? 1 : 0;

    std::vector<std::string> order;
    for (const std::string& n : SplitFieldNames(FIndexFieldNames)) {
        const int c = defs.IndexOf(n);
        if (c < 0) DatabaseError("IndexFieldNames: table '" + shown + "' has no column '" + n + "'");
        // The name is taken from the field definition, so that the comparison with pk below and
        // the quoted ORDER BY use the server's spelling.
        order.push_back(defs[c].Name);
    }
    // Batches continue after the last key read, which works only if the rows come in exactly the
    // key's order. For a key (a, b), an empty IndexFieldNames or "a;b" is batched, while "b;a" or
    // "a" alone reads the whole table in one go.
    FBatched = !pk.empty() &&
               (order.empty() || (order.size() == pk.size() && std::equal(order.begin(), order.end(), pk.begin(),
                                                                          [](auto& a, auto& b) { return a == b; })));
    const std::string what = "cannot read table '" + shown + "'";
    PrepareSelects(pk, order, what);
    {
        // Describing the statement gives the result's column types without running it; ReadColumns
        // entered every field as ftString.
        TResult desc(conn.Describe(FSelect, DisplayName(), what));
        DefineColumns(desc, FFirst);
    }
    FKeyColumns.clear();
    for (const std::string& k : pk) FKeyColumns.push_back(defs.IndexOf(k));
    // This has to follow DefineColumns, which settles the column types, and also PrepareSelects,
    // which adds the key as a tie-breaker only while FIdentity is still Key.
    if (FKeyColumns.size() == 1 && Store().ColumnType(FKeyColumns[0]) == TFieldType::ftInteger)
        FIdentity = TIdentity::IntKey;
    FReadCount = 0;
    Read();
}

// The relation: its exact name first, else the one name that matches
// without letter case.
char TPgTable::FindRelation(const std::string& shown, std::string& oid) {
    std::string schema, relname;
    char kind = 0;
    {
        // Column 4 of the result tells whether the name matches exactly, letter case included.
        // Without a schema, only relations visible through the search path are considered, and the
        // schema part of the exact test is met by any of them.
        TResult res(
            Run("SELECT c.oid, n.nspname, c.relname, c.relkind, c.relname = $1 AND n.nspname = "
                "CASE WHEN $2 = '' THEN n.nspname ELSE $2 END, c.reltuples::bigint "
                "FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace "
                "WHERE c.relkind IN ('r', 'v', 'm', 'p', 'f') AND lower(c.relname) = lower($1) "
                "AND CASE WHEN $2 = '' THEN pg_catalog.pg_table_is_visible(c.oid) "
                "ELSE lower(n.nspname) = lower($2) END",
                {FTableName, FSchemaName}, {}, "cannot look up table '" + shown + "'", true));
        int pick = -1, exact = 0;
        for (int r = 0; r < PQntuples(res); ++r)
            if (PQgetvalue(res, r, 4)[0] == 't') {
                pick = r;
                ++exact;
            }
        // With tables "Orders" and "orders", the name "orders" picks the exact one, whereas
        // "ORDERS" matches both inexactly and is refused. If "Orders" were the only one, "ORDERS"
        // would find it here.
        if (exact == 0 && PQntuples(res) == 1) pick = 0;
        if (exact > 1 || (exact == 0 && PQntuples(res) > 1))
            DatabaseError("cannot open table '" + shown + "': several tables match the name; give its exact spelling");
        if (pick < 0)
            DatabaseError("cannot open table '" + shown + "': there is no such table or view" +
                          (FSchemaName.empty() ? " in the search path" : ""));
        oid = PQgetvalue(res, pick, 0);
        schema = PQgetvalue(res, pick, 1);
        relname = PQgetvalue(res, pick, 2);
        kind = PQgetvalue(res, pick, 3)[0];
        // The planner's row count (-1 or 0 before the first ANALYZE).
        std::int64_t estimate = 0;
        const char* text = PQgetvalue(res, pick, 5);
        std::from_chars(text, text + std::strlen(text), estimate);
        // The planner's number covers the whole table, so it says nothing about the rows of one
        // master record; 0 is stored in that case, and for a negative estimate.
        FEstimate = HasMasterFilter() ? 0 : std::max<std::int64_t>(estimate, 0);
    }
    // Built from the names the catalog returned, so later statements depend neither on the search
    // path nor on the letter case of TableName.
    FQualified = PgQuoteIdent(schema) + "." + PgQuoteIdent(relname);
    return kind;
}

std::vector<std::string> TPgTable::ReadColumns(const std::string& oid, const std::string& shown) {
    std::vector<std::string> names;
    {
        // System columns have attnum below 1, and dropped columns keep their entry in the catalog;
        // both must stay out of the select list.
        TResult res(
            Run("SELECT attname FROM pg_catalog.pg_attribute WHERE attrelid = $1 AND attnum > 0 "
                "AND NOT attisdropped ORDER BY attnum",
                {oid}, {}, "cannot read the columns of '" + shown + "'", true));
        for (int r = 0; r < PQntuples(res); ++r) names.emplace_back(PQgetvalue(res, r, 0));
    }
    if (names.empty()) DatabaseError("cannot open table '" + shown + "': it has no columns");
    std::vector<std::string> pk;
    {
        // The ordinality keeps the columns in the order of the key, which may differ from their
        // order in the table. Batched reading compares keys in this order. A relation without a
        // primary key gives no rows, hence an empty pk.
        TResult res(
            Run("SELECT a.attname FROM pg_catalog.pg_index i "
                "CROSS JOIN LATERAL unnest(i.indkey::int2[]) WITH ORDINALITY AS k(attnum, ord) "
                "JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = k.attnum "
                "WHERE i.indrelid = $1 AND i.indisprimary ORDER BY k.ord",
                {oid}, {}, "cannot read the primary key of '" + shown + "'", true));
        for (int r = 0; r < PQntuples(res); ++r) pk.emplace_back(PQgetvalue(res, r, 0));
    }

    TFieldDefs& defs = MutableFieldDefs();
    defs.Clear();
    FColumnList.clear();
    for (const std::string& n : names) {
        defs.Add(n, TFieldType::ftString);
        // The select list is built in step with the field definitions, so a field's index is also
        // its place in FColumnList. Reading rows and RETURNING both count on that.
        FColumnList += (FColumnList.empty() ? "" : ", ") + PgQuoteIdent(n);
    }
    return pk;
}

// Parameters are numbered in a fixed order: the master's keys, the last key read (next batch
// only), then the limit. Read and NextBatchParams must supply their values in the same order.
void TPgTable::PrepareSelects(const std::vector<std::string>& pk, const std::vector<std::string>& order,
                              const std::string& what) {
    const TFieldDefs& defs = MutableFieldDefs();
    // WHERE for the master's keys.
    std::string where;
    int params = 0;
    if (HasMasterFilter()) {
        for (int c : DetailKeyColumns()) {
            where += (params ? " AND " : "") + PgQuoteIdent(defs[c].Name) + " = $" + std::to_string(params + 1);
            ++params;
        }
    }
    std::string orderBy;
    auto orderOn = [&](const std::string& quoted) { orderBy += (orderBy.empty() ? " ORDER BY " : ", ") + quoted; };
    if (FBatched) {
        for (const std::string& k : pk) orderOn(PgQuoteIdent(k));
    } else {
        // Columns named in IndexFieldNames need not be unique, so equal rows could otherwise
        // change places from one read to the next.
        for (const std::string& o : order) orderOn(PgQuoteIdent(o));
        // A tie is broken by the row's identity, so that the order is stable.
        if (FIdentity == TIdentity::Key)
            for (const std::string& k : pk)
                if (std::find(order.begin(), order.end(), k) == order.end()) orderOn(PgQuoteIdent(k));
        if (FIdentity == TIdentity::Ctid) orderOn("ctid");
    }
    const std::string select = "SELECT " + std::string(FFirst ? "ctid, " : "") + FColumnList + " FROM " + FQualified;
    if (FBatched) {
        FSelect = Prepare(
            select + (where.empty() ? "" : " WHERE " + where) + orderBy + " LIMIT $" + std::to_string(params + 1),
            params + 1, what);
        std::string keys, marks;
        // With one master key and the primary key (a, b), params is 1: the first batch ends in
        // LIMIT $2, and the next one has ("a", "b") > ($2, $3) and LIMIT $4. The row comparison
        // goes column by column, so (1, 9) comes before (2, 0), just as ORDER BY sorts them.
        for (std::size_t k = 0; k < pk.size(); ++k) {
            keys += (k ? ", " : "") + PgQuoteIdent(pk[k]);
            marks += (k ? ", $" : "$") + std::to_string(params + 1 + static_cast<int>(k));
        }
        const int count = params + static_cast<int>(pk.size()) + 1;
        FSelectNext = Prepare(select + " WHERE " + (where.empty() ? "" : where + " AND ") + "(" + keys + ") > (" +
                                  marks + ")" + orderBy + " LIMIT $" + std::to_string(count),
                              count, what);
    } else {
        FSelect = Prepare(select + (where.empty() ? "" : " WHERE " + where) + orderBy, params, what);
    }
}

// The values must come in the order of DetailKeyColumns, by which PrepareSelects numbered the
// conditions.
std::vector<TVariant> TPgTable::MasterParams() const {
    if (!HasMasterFilter()) return {};
    return MasterKeys();
}

void TPgTable::Read() {
    // A batch still being read ahead belongs to the old position and must not be taken for the new
    // rows. Exchanging the ticket for 0 also makes a later drop or take do nothing.
    Connection()->DropReadAhead(std::exchange(FReadAhead, 0));
    ResetRows();
    FMore = false;
    FLastKey.clear();
    FPostedAhead.clear();
    // FMore is already false here, so FetchMore will not try to read either.
    if (HasMasterFilter() && !HasMasterKeys()) return;  // no master record: no rows
    std::vector<TVariant> params = MasterParams();
    if (FBatched) {
        FBatch = kFirstBatch;
        // The limit is the last parameter, after the master's keys.
        params.emplace_back(FBatch);
        ReadBatch(FSelect, std::move(params));
        return;
    }
    TResult res(RunPrepared(FSelect, params, "cannot read the rows", true));
    AppendRows(res, FIdentity, FKeyColumns, FFirst);
    ++FReadCount;
    ShrinkLargeStore();
}

void TPgTable::ReadBatch(const std::string& statement, std::vector<TVariant> params) {
    TResult res(RunPrepared(statement, params, "cannot read the rows", true));
    TakeBatch(res);
}

// The next batch starts from a key value and not from a row count, so rows inserted or deleted
// before that key do not make it skip or repeat others. FBatch must already be the size wanted for
// the coming batch.
std::vector<TVariant> TPgTable::NextBatchParams() const {
    std::vector<TVariant> params = MasterParams();
    for (const std::string& k : FLastKey) params.emplace_back(k);
    params.emplace_back(FBatch);
    return params;
}

// FBatch must still be the limit this result was read with when the method is entered. The
// position, FMore and the grown FBatch are all settled before the read-ahead starts, because
// NextBatchParams builds its request from them.
void TPgTable::TakeBatch(pg_result* res) {
    ++FReadCount;
    const int rows = PQntuples(res);
    if (rows > 0) {
        FLastKey.clear();
        // The key comes from the result itself, so the position does not depend on what AppendRows
        // does with the rows.
        for (int c : FKeyColumns) FLastKey.emplace_back(PQgetvalue(res, rows - 1, c + FFirst));
    }
    // A full batch only suggests that more rows follow. If the table ends exactly there, the next
    // read returns 0 rows and clears FMore; FLastKey then stays as it was.
    FMore = rows >= FBatch;
    const std::int64_t asked = FBatch;
    FBatch = std::min<std::int64_t>(FBatch * kBatchGrowth, kMaxBatch);
    // A read that has come this far goes on in bulk (a walk, a build over
    // every record): the server reads the next batch while these rows are
    // taken in and used.
    if (FMore && asked >= kReadAheadFrom)
        FReadAhead =
            Connection()->StartReadAhead(FSelectNext, NextBatchParams(), DisplayName(), "cannot read the rows");
    AppendRows(res, FIdentity, FKeyColumns, FFirst, FPostedAhead.empty() ? nullptr : &FPostedAhead);
}

void TPgTable::FetchMore() {
    const std::size_t before = View().size();
    // A batch may add nothing to the view, so reading goes on until the view grows or the table is
    // exhausted.
    while (FMore && View().size() == before) {
        if (FReadAhead) {
            TResult ahead(
                Connection()->TakeReadAhead(std::exchange(FReadAhead, 0), DisplayName(), "cannot read the rows"));
            // No result means that the connection has meanwhile dropped the read-ahead. FLastKey
            // and FBatch have not moved since it was started, so the direct read below asks for
            // the same batch.
            if (ahead) {
                TakeBatch(ahead);
                continue;
            }
        }
        ReadBatch(FSelectNext, NextBatchParams());
    }
}

void TPgTable::InternalClose() noexcept {
    // The worker thread uses the same libpq connection, so its read is ended before the statements
    // are released.
    if (Connection()) Connection()->DropReadAhead(std::exchange(FReadAhead, 0));
    Unprepare(FSelect);
    Unprepare(FSelectNext);
    ReleaseRows(false);
    FMore = false;
    FLastKey.clear();
    FPostedAhead.clear();
}

// Reading starts over from the first batch; batches fetched later come back only through
// FetchMore.
void TPgTable::InternalRefresh() { Read(); }

// The numbering starts at `first` to leave room for parameters ahead of it: for the key (a, b) and
// first = 3 the result is "a" = $3 AND "b" = $4. An empty key would give an empty condition, which
// is why writes require a primary key.
std::string TPgTable::KeyCondition(int first) const {
    std::string cond;
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        cond += (k ? " AND " : "") + PgQuoteIdent(FieldDefs()[FKeyColumns[k]].Name) + " = $" +
                std::to_string(first + static_cast<int>(k));
    return cond;
}

// These are the values held in the store, in the order of KeyCondition. During an update they are
// still the old ones, so a row whose key is being changed is found under its former key.
std::vector<TVariant> TPgTable::KeyValues(std::uint32_t slot) const {
    std::vector<TVariant> v;
    for (int c : FKeyColumns) v.push_back(Store().Value(slot, c));
    return v;
}

// In PostgreSQL a failed statement aborts the whole transaction. The savepoint confines the
// failure to this one write, so the caller's earlier work survives. The result must be handed to
// EndWrite on success or UndoWrite on failure.
bool TPgTable::BeginWrite() {
    if (!Connection()->InTransaction()) return false;  // one statement commits on its own
    PQclear(Run("SAVEPOINT vesker_write", {}, {}, "cannot start the write"));
    return true;
}

void TPgTable::EndWrite(bool savepoint) {
    if (savepoint) PQclear(Run("RELEASE SAVEPOINT vesker_write", {}, {}, "cannot finish the write"));
}

// It runs inside catch blocks that rethrow the original error, so it must not throw: the commands
// go straight to libpq and their outcome is ignored. Rolling back to a savepoint leaves it in
// place, hence the RELEASE after it.
void TPgTable::UndoWrite(bool savepoint) noexcept {
    if (!savepoint || !Connection() || !Connection()->Handle()) return;
    PQclear(PQexec(Connection()->Handle(), "ROLLBACK TO SAVEPOINT vesker_write; RELEASE SAVEPOINT vesker_write"));
}

// RETURNING lists the columns without ctid. That fits, because only tables with a primary key are
// editable and FFirst is 0 for them. The identity is renewed too, as the server may have set or
// changed the key.
void TPgTable::TakeReturned(pg_result* res, std::uint32_t slot) {
    ReadRowInto(res, 0, slot, FFirst);
    Store().SetIdentity(slot, IdentityOf(res, 0, FIdentity, FKeyColumns, FFirst));
}

std::uint32_t TPgTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                       std::int64_t) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    std::vector<TVariant> params;
    std::vector<bool> blob;
    std::string sql = "INSERT INTO " + FQualified;
    std::string names, marks;
    for (std::size_t c = 0; c < assigned.size(); ++c) {
        // Columns that were not assigned are left out instead of being sent as null, so the server
        // applies their defaults.
        if (!assigned[c]) continue;
        params.push_back(values[c]);
        blob.push_back(FieldDefs()[static_cast<int>(c)].DataType == TFieldType::ftBlob);
        names += (names.empty() ? "" : ", ") + PgQuoteIdent(FieldDefs()[static_cast<int>(c)].Name);
        marks += (marks.empty() ? "$" : ", $") + std::to_string(params.size());
    }
    // With columns 0 and 2 assigned, the text has two names and VALUES ($1, $2). With none
    // assigned, an empty list would be a syntax error, so DEFAULT VALUES is used.
    sql += params.empty() ? std::string(" DEFAULT VALUES") : " (" + names + ") VALUES (" + marks + ")";
    sql += " RETURNING " + FColumnList;
    const bool sp = BeginWrite();
    TResult res;
    try {
        res.R = Run(sql, params, blob, "cannot post the new record");
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
    // The row enters the store only after the server has accepted it; a failed insert leaves the
    // store untouched.
    const std::uint32_t slot = Store().AddRow(0);
    if (PQntuples(res) > 0) {
        TakeReturned(res, slot);
    } else {
        for (std::size_t c = 0; c < values.size(); ++c) Store().SetValue(slot, static_cast<int>(c), values[c]);
    }
    // While batches are outstanding, the new key may lie beyond FLastKey, and a later batch would
    // then return the same row. Its identity is noted for AppendRows.
    if (FMore) FPostedAhead.insert(Store().Identity(slot));
    return slot;
}

void TPgTable::InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                              const std::vector<bool>& assigned) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    std::vector<TVariant> params;
    std::vector<bool> blob;
    std::string sets;
    for (std::size_t c = 0; c < assigned.size(); ++c) {
        if (!assigned[c]) continue;
        params.push_back(values[c]);
        blob.push_back(FieldDefs()[static_cast<int>(c)].DataType == TFieldType::ftBlob);
        sets += (sets.empty() ? "" : ", ") + PgQuoteIdent(FieldDefs()[static_cast<int>(c)].Name) + " = $" +
                std::to_string(params.size());
    }
    // An UPDATE without a SET list is not valid SQL, and there is nothing to change.
    if (params.empty()) return;
    const std::string sql = "UPDATE " + FQualified + " SET " + sets + " WHERE " +
                            KeyCondition(static_cast<int>(params.size()) + 1) + " RETURNING " + FColumnList;
    for (const TVariant& k : KeyValues(slot)) {
        params.push_back(k);
        blob.push_back(false);
    }
    // The key values are the last parameters, and their flags were filled with false above. With
    // two columns set and a one-column key, the key is $3 and its flag is blob[3 - 1 + 0], that is
    // blob[2].
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        blob[blob.size() - FKeyColumns.size() + k] = Store().ColumnType(FKeyColumns[k]) == TFieldType::ftBlob;
    const bool sp = BeginWrite();
    TResult res;
    try {
        res.R = Run(sql, params, blob, "cannot post the record");
        // An UPDATE that matches no row is no error to the server. Thrown inside the try, so that
        // the savepoint is undone as well.
        if (PQntuples(res) == 0) DatabaseError("cannot post the record: it is no longer in table '" + FTableName + "'");
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
    // Kept before TakeReturned overwrites it.
    const std::int64_t oldIdentity = Store().Identity(slot);
    TakeReturned(res, slot);
    // A changed key gives the row another identity, and possibly a place beyond FLastKey where a
    // later batch meets it again, as with an inserted row.
    if (Store().Identity(slot) != oldIdentity) {
        ViewChanged();
        if (FMore) FPostedAhead.insert(Store().Identity(slot));
    }
}

// Only the server's row is deleted here; the slot in the store is not touched.
void TPgTable::InternalDelete(std::uint32_t slot) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    const std::string sql = "DELETE FROM " + FQualified + " WHERE " + KeyCondition(1);
    std::vector<bool> blob;
    // The flags follow the order of FKeyColumns, as do the values from KeyValues.
    for (int c : FKeyColumns) blob.push_back(Store().ColumnType(c) == TFieldType::ftBlob);
    const bool sp = BeginWrite();
    try {
        TResult res(Run(sql, KeyValues(slot), blob, "cannot delete the record"));
        const char* n = PQcmdTuples(res);
        // The count arrives as text, and "0" means that no row had this key any more.
        if (!n || std::strcmp(n, "0") == 0)
            DatabaseError("cannot delete the record: it is no longer in table '" + FTableName + "'");
        EndWrite(sp);
    } catch (...) {
        UndoWrite(sp);
        throw;
    }
}
// ============================================================ class info ===

const TClassInfo& TPgTable::StaticClass() {
    using P = Published<TPgTable>;
    // Built once, on the first call; C++ makes the initialization of a local static safe between
    // threads.
    static const TClassInfo info = [] {
        std::vector<TPropInfo> props{
            P::String("TableName", &TPgTable::TableName, &TPgTable::SetTableName, std::string())
                .Doc("The table or view whose rows the dataset holds (a view cannot be edited); only while closed."),
            P::String("SchemaName", &TPgTable::SchemaName, &TPgTable::SetSchemaName, std::string())
                .Doc("The table's schema (empty: the first schema of the search path that has the table)."),
            P::String("IndexFieldNames", &TPgTable::IndexFieldNames, &TPgTable::SetIndexFieldNames, std::string())
                .Doc("The columns the rows are ordered by, separated by ';' (empty: the primary key's order, which "
                     "reads large tables in batches)."),
            P::Boolean("ReadOnly", &TPgTable::ReadOnly, &TPgTable::SetReadOnly, false)
                .Doc("Whether the table refuses inserts, edits and deletes."),
        };
        // The master/detail properties come after the table's own.
        for (TPropInfo& p : MasterDetailProperties<TPgTable>()) props.push_back(std::move(p));
        return MakeClassInfo<TPgTable, TPgDataSet>("TPgTable", std::move(props));
    }();
    return info;
}

}  // namespace vcl
