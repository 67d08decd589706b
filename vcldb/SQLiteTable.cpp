// SQLiteTable: an SQLite table: reading, master/detail and writes.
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

// ========================================================== TSQLiteTable ===

TSQLiteTable::TSQLiteTable(TComponent* owner) : TMasterDetailBase(owner) {}

TSQLiteTable::~TSQLiteTable() { CloseForDestruction(); }

void TSQLiteTable::SetTableName(const std::string& name) {
    if (name == FTableName) return;
    CheckInactive("change TableName");
    FTableName = name;
}

void TSQLiteTable::SetIndexFieldNames(const std::string& names) {
    if (names == FIndexFieldNames) return;
    FIndexFieldNames = names;
    if (Active()) {
        // A new order needs a new statement: read the table again.
        Close();
        Open();
    }
}

bool TSQLiteTable::CanModify() const { return !FReadOnly && !FView && Connection() && !Connection()->ReadOnly(); }

std::string TSQLiteTable::Quoted() const { return QuoteIdent(FTableName); }

void TSQLiteTable::InternalOpen() {
    TSQLiteConnection& conn = CheckConnection();
    if (FTableName.empty()) DatabaseError("cannot open: TableName is empty");
    const std::string who = DisplayName();
    ReadColumnDefs(conn, who);
    const bool hasRowid = ChooseIdentity(conn, who);
    FSelect = conn.Prepare(SelectSQL(hasRowid), who, ("cannot read table '" + FTableName + "'").c_str());
    FReadCount = 0;
    Read();
}

// The columns, their declared types and the primary key.
void TSQLiteTable::ReadColumnDefs(TSQLiteConnection& conn, const std::string& who) {
    struct TCol {
        std::string Name, Type;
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
    if (cols.empty()) {
        // Let SQLite say what is wrong with the name ("no such table: x").
        std::string sql = "SELECT * FROM " + Quoted() + " LIMIT 0";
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
    std::sort(pk.begin(), pk.end());
    FKeyColumns.clear();
    for (auto& [pos, c] : pk) FKeyColumns.push_back(c);
    FRowidAlias =
        (pk.size() == 1 && SameText(cols[static_cast<std::size_t>(pk[0].second)].Type, "INTEGER")) ? pk[0].second : -1;
    Store().Reset(types, true);
}

// The row identity: the rowid under a name no column hides, else the key.
bool TSQLiteTable::ChooseIdentity(TSQLiteConnection& conn, const std::string& who) {
    const TFieldDefs& defs = MutableFieldDefs();
    FIdColumn.clear();
    for (const char* alias : {"rowid", "_rowid_", "oid"})
        if (defs.IndexOf(alias) < 0) {
            FIdColumn = alias;
            break;
        }
    bool isView = false;
    {
        TStmt st(
            conn.Prepare("SELECT type FROM sqlite_schema WHERE name = ?1 COLLATE NOCASE UNION ALL "
                         "SELECT type FROM sqlite_temp_schema WHERE name = ?1 COLLATE NOCASE",
                         who, "cannot read the schema"));
        BindValue(st, 1, FTableName, false);
        if (sqlite3_step(st) == SQLITE_ROW) {
            const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            isView = type && SameText(type, "view");
        }
    }
    bool hasRowid = false;
    if (!FIdColumn.empty() && !isView) {
        sqlite3_stmt* probe = nullptr;
        const std::string sql = "SELECT " + FIdColumn + " FROM " + Quoted() + " LIMIT 0";
        ++conn.FPrepareCount;
        hasRowid = sqlite3_prepare_v2(conn.Handle(), sql.c_str(), -1, &probe, nullptr) == SQLITE_OK;
        sqlite3_finalize(probe);
    }
    if (isView) FKeyColumns.clear();
    FView = !hasRowid && FKeyColumns.empty();
    FIdentity = hasRowid ? TIdentity::Rowid : FView ? TIdentity::Sequence : TIdentity::Key;
    return hasRowid;
}

// WHERE for the master's keys, ORDER BY for IndexFieldNames.
std::string TSQLiteTable::SelectSQL(bool hasRowid) {
    const TFieldDefs& defs = MutableFieldDefs();
    std::string where;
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
    if (FIdentity == TIdentity::Rowid) order += (order.empty() ? " ORDER BY " : ", ") + FIdColumn;
    else if (FIdentity == TIdentity::Key)
        for (int c : FKeyColumns) order += (order.empty() ? " ORDER BY " : ", ") + QuoteIdent(defs[c].Name);

    return "SELECT " + (hasRowid ? FIdColumn + ", " : std::string()) + FColumnList + " FROM " + Quoted() + where +
           order;
}

void TSQLiteTable::Read() {
    ResetRows();
    if (HasMasterFilter() && !HasMasterKeys()) return;  // no master record: no rows
    sqlite3_reset(FSelect);
    sqlite3_clear_bindings(FSelect);
    if (HasMasterFilter())
        for (std::size_t k = 0; k < MasterKeys().size(); ++k)
            BindValue(FSelect, static_cast<int>(k) + 1, MasterKeys()[k], false);
    ReadRows(FSelect, FIdentity, FKeyColumns);
    sqlite3_reset(FSelect);
    ++FReadCount;
    ShowRowsRead();
}

void TSQLiteTable::InternalClose() noexcept {
    Finalize(FSelect);
    ReleaseRows(true);
}

void TSQLiteTable::InternalRefresh() { Read(); }

std::string TSQLiteTable::IdentityCondition(int first) const {
    if (FIdentity == TIdentity::Rowid) return FIdColumn + " = ?" + std::to_string(first);
    std::string cond;
    for (std::size_t k = 0; k < FKeyColumns.size(); ++k)
        cond += (k ? " AND " : "") + QuoteIdent(FieldDefs()[FKeyColumns[k]].Name) + " = ?" +
                std::to_string(first + static_cast<int>(k));
    return cond;
}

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
    ReadRowInto(st, slot, hasRowid ? 1 : 0);
    if (hasRowid) Store().SetIdentity(slot, sqlite3_column_int64(st, 0));
    else Store().SetIdentity(slot, KeyIdentity(slot, FKeyColumns));
    return true;
}

void TSQLiteTable::Savepoint(const char* what) {
    // A write is committed on its own, never held back by a read batch.
    Connection()->EndImplicitRead();
    Connection()->Exec("SAVEPOINT vesker_write", what);
}
void TSQLiteTable::Release() { Connection()->Exec("RELEASE vesker_write", "cannot finish the write"); }
void TSQLiteTable::RollbackSavepoint() noexcept {
    if (!Connection() || !Connection()->Handle()) return;
    sqlite3_exec(Connection()->Handle(), "ROLLBACK TO vesker_write; RELEASE vesker_write", nullptr, nullptr, nullptr);
}

std::uint32_t TSQLiteTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                           std::int64_t) {
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    TSQLiteConnection& conn = *Connection();
    std::vector<int> cols;
    for (std::size_t c = 0; c < assigned.size(); ++c)
        if (assigned[c]) cols.push_back(static_cast<int>(c));
    std::string sql = "INSERT INTO " + Quoted();
    if (cols.empty()) sql += " DEFAULT VALUES";
    else {
        std::string names, marks;
        for (std::size_t k = 0; k < cols.size(); ++k) {
            names += (k ? ", " : "") + QuoteIdent(FieldDefs()[cols[k]].Name);
            marks += (k ? ", ?" : "?") + std::to_string(k + 1);
        }
        sql += " (" + names + ") VALUES (" + marks + ")";
    }
    Savepoint("cannot post the new record");
    std::int64_t rowid = 0;
    try {
        TStmt st(conn.Prepare(sql, DisplayName(), "cannot post the new record"));
        for (std::size_t k = 0; k < cols.size(); ++k)
            BindValue(st, static_cast<int>(k) + 1, values[static_cast<std::size_t>(cols[k])],
                      FieldDefs()[cols[k]].DataType == TFieldType::ftBlob);
        const int rc = sqlite3_step(st);
        if (rc != SQLITE_DONE) SQLiteError("cannot post the new record", rc);
        rowid = sqlite3_last_insert_rowid(conn.Handle());
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
    // The stored row, with the defaults and conversions the database applied.
    const std::uint32_t slot = Store().AddRow(rowid);
    bool read = false;
    try {
        read = Reread(slot, &values, rowid);
    } catch (const Exception&) {}
    if (!read) {
        for (std::size_t c = 0; c < values.size(); ++c) Store().SetValue(slot, static_cast<int>(c), values[c]);
        if (FIdentity == TIdentity::Key) Store().SetIdentity(slot, KeyIdentity(slot, FKeyColumns));
    }
    return slot;
}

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
        if (sqlite3_changes(conn.Handle()) == 0)
            DatabaseError("cannot post the record: it is no longer in table '" + FTableName + "'");
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
    // Where the row is now: its rowid changes with its INTEGER PRIMARY KEY.
    std::int64_t rowid = oldIdentity;
    if (FIdentity == TIdentity::Rowid && FRowidAlias >= 0 && assigned[static_cast<std::size_t>(FRowidAlias)]) {
        const TVariant& v = values[static_cast<std::size_t>(FRowidAlias)];
        if (auto* i = std::get_if<std::int64_t>(&v)) rowid = *i;
    }
    std::vector<TVariant> keys = values;
    for (std::size_t c = 0; c < keys.size(); ++c)
        if (!assigned[c]) keys[c] = Store().Value(slot, static_cast<int>(c));
    bool read = false;
    try {
        read = Reread(slot, &keys, rowid);
    } catch (const Exception&) {}
    if (!read)
        for (int c : cols) Store().SetValue(slot, c, values[static_cast<std::size_t>(c)]);
    if (Store().Identity(slot) != oldIdentity) ViewChanged();
}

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
        if (sqlite3_changes(conn.Handle()) == 0)
            DatabaseError("cannot delete the record: it is no longer in table '" + FTableName + "'");
        Release();
    } catch (...) {
        RollbackSavepoint();
        throw;
    }
}
// ============================================================ class info ===

const TClassInfo& TSQLiteTable::StaticClass() {
    using P = Published<TSQLiteTable>;
    static const TClassInfo info = [] {
        std::vector<TPropInfo> props{
            P::String("TableName", &TSQLiteTable::TableName, &TSQLiteTable::SetTableName, std::string())
                .Doc("The table or view of the database whose rows the dataset holds (a view cannot be edited); only "
                     "while closed."),
            P::String("IndexFieldNames", &TSQLiteTable::IndexFieldNames, &TSQLiteTable::SetIndexFieldNames,
                      std::string())
                .Doc("The columns the rows are ordered by, separated by ';' (empty: the rowid's order)."),
            P::Boolean("ReadOnly", &TSQLiteTable::ReadOnly, &TSQLiteTable::SetReadOnly, false)
                .Doc("Whether the table refuses inserts, edits and deletes."),
        };
        for (TPropInfo& p : MasterDetailProperties<TSQLiteTable>()) props.push_back(std::move(p));
        return MakeClassInfo<TSQLiteTable, TSQLiteDataSet>("TSQLiteTable", std::move(props));
    }();
    return info;
}

}  // namespace vcl
