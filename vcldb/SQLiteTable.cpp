// SQLiteTable: an SQLite table: reading, master/detail and writes.
#include "SQLiteDB.h"

#include "Filer.h"
#include "detail/RecordStore.h"
#include "detail/SQLiteSupport.h"

#include <sqlite3.h>

#include "../vcl/FlatHashMap.h"
#include "detail/Values.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <unordered_map>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace vcl {

using namespace sqlitedetail;

// ====================================================== one read per level ===

namespace {

// Keyed reads in one read transaction before the whole table is read once:
// at least 32, and one for every 1,024 rows the table holds, so that a
// double-click's few master records keep the keyed query and the keyed reads
// made before a walk switches cost a small part of the one read.
constexpr std::int64_t kKeyedReadsBeforeOneRead = 32;
constexpr std::int64_t kRowsPerKeyedRead = 1024;

// SQLite's column affinity of a declared type, by its rules in their order.
enum class TAffinity : std::uint8_t { Integer, Text, Blob, Real, Numeric };

TAffinity AffinityOf(const std::string& declared) {
    const std::string t = UpperCase(declared);
    auto has = [&](const char* s) { return t.find(s) != std::string::npos; };
    if (has("INT")) return TAffinity::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return TAffinity::Text;
    if (has("BLOB") || t.empty()) return TAffinity::Blob;
    if (has("REAL") || has("FLOA") || has("DOUB")) return TAffinity::Real;
    return TAffinity::Numeric;
}

// What `column = value` compares, as a key: numbers that are whole and fit
// 64 bits as integers (an integer equals a float of the same value), other
// floats by their bits, texts and blobs by their bytes, each kind apart
// (they never equal each other).
struct TKeyPart {
    enum TKind : char { kInt = 'I', kReal = 'R', kText = 'T', kBlob = 'B' } Kind = kInt;
    std::int64_t Int = 0;
    std::string_view Bytes;
};

TKeyPart NumberPart(double d) {
    TKeyPart p;
    // Whole and inside [-2^63, 2^63): the integer it equals.
    if (d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
        p.Int = static_cast<std::int64_t>(d);
        return p;
    }
    p.Kind = TKeyPart::kReal;
    std::memcpy(&p.Int, &d, sizeof d);
    return p;
}

void AppendPart(std::string& key, const TKeyPart& p) {
    key += static_cast<char>(p.Kind);
    if (p.Kind == TKeyPart::kInt || p.Kind == TKeyPart::kReal) {
        key.append(reinterpret_cast<const char*>(&p.Int), sizeof p.Int);
        return;
    }
    const auto len = static_cast<std::uint64_t>(p.Bytes.size());
    key.append(reinterpret_cast<const char*>(&len), sizeof len);
    key.append(p.Bytes);
}

// The key part of column `i` of a stepped row, of SQLite type `type`;
// false for NULL (no key equals it).
bool RowPart(sqlite3_stmt* st, int i, int type, TKeyPart& p) {
    switch (type) {
        case SQLITE_NULL: return false;
        case SQLITE_INTEGER:
            p = TKeyPart{};
            p.Int = sqlite3_column_int64(st, i);
            return true;
        case SQLITE_FLOAT: p = NumberPart(sqlite3_column_double(st, i)); return true;
        case SQLITE_TEXT: {
            const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
            p = TKeyPart{TKeyPart::kText, 0, {t ? t : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))}};
            return true;
        }
        default: {
            const auto* b = static_cast<const char*>(sqlite3_column_blob(st, i));
            p = TKeyPart{TKeyPart::kBlob, 0, {b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))}};
            return true;
        }
    }
}

enum class TMapped { Key, NoRows, Unknown };

// The key part a master value bound to `column = ?` is compared as: the
// parameter takes the column's affinity first (a number becomes text for a
// TEXT column, a text becomes a number for a numeric one when it reads as
// one). Unknown where that conversion is not reproduced here: a float
// against a TEXT column, a text against a numeric column.
TMapped MasterPart(const TVariant& v, TAffinity a, TKeyPart& p, std::string& scratch) {
    p = TKeyPart{};
    switch (v.index()) {
        case 0: return TMapped::NoRows;  // `= NULL` is never true
        case 3: p.Int = std::get<bool>(v) ? 1 : 0; break;
        case 1: p.Int = std::get<std::int64_t>(v); break;
        case 2: {
            const double d = std::get<double>(v);
            if (std::isnan(d)) return TMapped::NoRows;  // bound as NULL
            if (a == TAffinity::Text) return TMapped::Unknown;
            p = NumberPart(d);
            return TMapped::Key;
        }
        default:
            if (a != TAffinity::Text && a != TAffinity::Blob) return TMapped::Unknown;
            scratch = std::get<std::string>(v);
            p = TKeyPart{TKeyPart::kText, 0, scratch};
            return TMapped::Key;
    }
    if (a == TAffinity::Text) {
        scratch = std::to_string(p.Int);
        p = TKeyPart{TKeyPart::kText, 0, scratch};
    }
    return TMapped::Key;
}

}  // namespace

// The whole table, read once in its order, with the store slots of each
// key's rows in that order.
struct TSQLiteTable::TDetailIndex {
    std::uint64_t Snapshot = 0;
    std::int64_t Changes = 0;
    std::vector<TAffinity> Affinity;  // of each detail key column
    struct TIntHash {
        std::size_t operator()(std::int64_t v) const { return static_cast<std::size_t>(dbdetail::HashIdentity(v)); }
    };
    // One integer key: where its values lie close together (as ids do), its
    // bucket is DenseFirst + (value - DenseMin) for values within DenseCount;
    // else its bucket is found in Ints. Every other key by its bytes.
    bool Dense = false;
    std::int64_t DenseMin = 0;
    std::uint64_t DenseCount = 0;
    std::uint32_t DenseFirst = 0;
    TFlatHashMap<std::int64_t, std::uint32_t, TIntHash> Ints;
    std::unordered_map<std::string, std::uint32_t> Others;
    std::vector<std::uint32_t> Offsets;  // bucket b: Slots[Offsets[b], Offsets[b + 1])
    std::vector<std::uint32_t> Slots;
    // Room for looking up one master record's keys.
    std::vector<TKeyPart> Parts;
    std::vector<std::string> Scratch;
    std::string Key;

    const std::uint32_t* Find(const std::vector<TKeyPart>& parts, std::size_t& count, std::string& key) const {
        count = 0;
        std::uint32_t b = 0;
        if (parts.size() == 1 && parts[0].Kind == TKeyPart::kInt) {
            if (Dense) {
                const std::uint64_t at =
                    static_cast<std::uint64_t>(parts[0].Int) - static_cast<std::uint64_t>(DenseMin);
                if (at >= DenseCount) return nullptr;
                b = DenseFirst + static_cast<std::uint32_t>(at);
            } else {
                const auto it = Ints.find(parts[0].Int);
                if (it == Ints.end()) return nullptr;
                b = it.value();
            }
        } else {
            key.clear();
            for (const TKeyPart& p : parts) AppendPart(key, p);
            const auto it = Others.find(key);
            if (it == Others.end()) return nullptr;
            b = it->second;
        }
        count = Offsets[b + 1] - Offsets[b];
        return Slots.data() + Offsets[b];
    }
};

void TSQLiteTable::SetDetailFromOneRead(bool value) {
    if (value == FDetailFromOneRead) return;
    FDetailFromOneRead = value;
    FKeyedReads = 0;
    FRefusedSnapshot = 0;
}

void TSQLiteTable::MasterChanged(bool contentChanged) {
    // Only the reads that follow the master may come from the one read; an
    // opening or a Refresh always runs the query.
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FMasterMove};
    FMasterMove = true;
    TMasterDetailBase::MasterChanged(contentChanged);
}

void TSQLiteTable::DropDetailIndex() noexcept {
    if (!FDetailIndex) return;
    FDetailIndex.reset();
    ResetRows();
    Store().ShrinkToFit();
}

void TSQLiteTable::InternalEndReadBatch() noexcept {
    TMasterDetailBase::InternalEndReadBatch();
    KeepOnlyRowsShown();
}

void TSQLiteTable::KeepOnlyRowsShown() noexcept {
    if (!FDetailIndex) return;
    try {
        const TRecordStore& all = Store();
        TRecordStore kept;
        std::vector<TFieldType> types;
        for (int c = 0; c < all.ColumnCount(); ++c) types.push_back(all.ColumnType(c));
        kept.Reset(types, true);
        const std::vector<std::uint32_t>& view = View();
        kept.Reserve(view.size());
        std::vector<std::uint32_t> slots;
        slots.reserve(view.size());
        // Each value into a column of its own type: nothing converts.
        for (std::uint32_t slot : view) {
            const std::uint32_t to = kept.AddRow(all.Identity(slot));
            for (int c = 0; c < all.ColumnCount(); ++c) kept.SetValue(to, c, all.Value(slot, c));
            slots.push_back(to);
        }
        Store() = std::move(kept);
        View().swap(slots);
        ViewChanged();
        FDetailIndex.reset();
#ifdef __GLIBC__
        // The whole table's arrays went back to the heap: give the room
        // back to the system, or it stays in the process until reused.
        malloc_trim(0);
#endif
    } catch (...) {
        // No room for the copy: the whole read stays until the next read.
    }
}

std::int64_t TSQLiteTable::EstimateRows() {
    if (FOneReadRows > 0) return static_cast<std::int64_t>(FOneReadRows);
    // The largest rowid: at once from the table's b-tree, and no fewer than
    // the rows unless they were renumbered.
    try {
        TStmt st(Connection()->Prepare("SELECT max(" + FIdColumn + ") FROM " + Quoted(), DisplayName(),
                                       "cannot read the table's size"));
        if (sqlite3_step(st) == SQLITE_ROW) return std::max<std::int64_t>(0, sqlite3_column_int64(st, 0));
    } catch (const Exception&) {}
    return 0;
}

bool TSQLiteTable::BuildDetailIndex(std::uint64_t snapshot, std::int64_t changes) {
    TSQLiteConnection& conn = *Connection();
    const std::vector<int> keyCols = DetailKeyColumns();
    auto index = std::make_unique<TDetailIndex>();
    index->Snapshot = snapshot;
    index->Changes = changes;
    for (int c : keyCols) {
        // `=` compares by the column's collation: only BINARY is matched here.
        const char* coll = nullptr;
        if (sqlite3_table_column_metadata(conn.Handle(), nullptr, FTableName.c_str(), FieldDefs()[c].Name.c_str(),
                                          nullptr, &coll, nullptr, nullptr, nullptr) != SQLITE_OK ||
            !coll || !SameText(coll, "BINARY"))
            return false;
        index->Affinity.push_back(AffinityOf(FieldDefs()[c].DeclaredType));
    }
    std::vector<TFieldType> types;
    for (int c = 0; c < Store().ColumnCount(); ++c) types.push_back(Store().ColumnType(c));
    // The keyed query's statement without its condition: the same columns in
    // the same order (the order names every row apart: the rowid ends it).
    std::string sql = SelectSQL(true);
    {
        const std::string where = " WHERE ";
        const auto w = sql.find(where);
        const auto o = sql.find(" ORDER BY ", w);
        if (w == std::string::npos || o == std::string::npos) return false;
        sql.erase(w, o - w);
    }
    ResetRows();
    // The rows the last such read of this table found: room for them at once.
    const std::size_t reserved = FOneReadRows;
    Store().Reserve(reserved);
    Store().ReserveText(FOneReadText);
    auto restore = [&] {
        // The keyed query reads into the column types as they were.
        Store().Reset(types, true);
        View().clear();
        ViewChanged();
    };
    std::vector<std::uint32_t> rowBucket;
    rowBucket.reserve(FOneReadRows);
    std::vector<std::uint32_t> counts;
    constexpr std::uint32_t kNone = ~std::uint32_t(0);
    // A row of one integer key waits for its bucket until every value is
    // known: close values are numbered directly, others hashed. Its value
    // is the one its integer column keeps (kIntInStore), or else kept in
    // rowInt (kIntApart).
    constexpr std::uint32_t kIntInStore = kNone - 1;
    constexpr std::uint32_t kIntApart = kNone - 2;
    const bool oneKey = keyCols.size() == 1;
    std::vector<std::int64_t> rowInt;
    std::int64_t minInt = 0, maxInt = 0;
    std::size_t intRows = 0;
    try {
        TStmt st(conn.Prepare(sql, DisplayName(), "cannot read the detail rows"));
        std::vector<TKeyPart> parts(keyCols.size());
        std::vector<int> rowTypes(static_cast<std::size_t>(Store().ColumnCount()));
        std::string key;
        for (;;) {
            const int rc = sqlite3_step(st);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) SQLiteError("cannot read the rows", rc);
            const std::uint32_t slot = AppendRow(st, sqlite3_column_int64(st, 0), 1, rowTypes.data());
            bool null = false, inStore = false;
            for (std::size_t k = 0; k < keyCols.size() && !null; ++k) {
                const int c = keyCols[k];
                const int type = rowTypes[static_cast<std::size_t>(c)];
                // An integer kept in an integer column is the value read.
                inStore = type == SQLITE_INTEGER && Store().ColumnType(c) == TFieldType::ftInteger;
                if (inStore) {
                    parts[k] = TKeyPart{};
                    parts[k].Int = Store().Int(slot, c);
                } else null = !RowPart(st, c + 1, type, parts[k]);
            }
            std::uint32_t b = kNone;
            if (!null) {
                if (oneKey && parts[0].Kind == TKeyPart::kInt) {
                    const std::int64_t v = parts[0].Int;
                    if (intRows++ == 0) minInt = maxInt = v;
                    else {
                        minInt = std::min(minInt, v);
                        maxInt = std::max(maxInt, v);
                    }
                    if (inStore) b = kIntInStore;
                    else {
                        rowInt.resize(rowBucket.size() + 1);
                        rowInt.back() = v;
                        b = kIntApart;
                    }
                } else {
                    const auto fresh = static_cast<std::uint32_t>(counts.size());
                    key.clear();
                    for (const TKeyPart& p : parts) AppendPart(key, p);
                    b = index->Others.emplace(key, fresh).first->second;
                    if (b == fresh) counts.push_back(0);
                    ++counts[b];
                }
            }
            rowBucket.push_back(b);
        }
    } catch (const Exception&) {
        restore();
        return false;
    }
    for (int c = 0; c < Store().ColumnCount(); ++c)
        if (Store().ColumnType(c) != types[static_cast<std::size_t>(c)]) {
            // The whole table widens a column that the keyed rows may not.
            restore();
            return false;
        }
    if (intRows > 0) {
        // Values spread over no more than twice the rows (and a little):
        // a bucket for every value between the least and the greatest.
        const std::uint64_t span = static_cast<std::uint64_t>(maxInt) - static_cast<std::uint64_t>(minInt) + 1;
        index->Dense =
            span != 0 && span <= 2 * static_cast<std::uint64_t>(intRows) + 1024 && counts.size() + span < kIntApart;
        if (index->Dense) {
            index->DenseMin = minInt;
            index->DenseCount = span;
            index->DenseFirst = static_cast<std::uint32_t>(counts.size());
            counts.resize(counts.size() + span, 0);
        }
        const int keyCol = keyCols[0];
        for (std::size_t r = 0; r < rowBucket.size(); ++r) {
            if (rowBucket[r] != kIntInStore && rowBucket[r] != kIntApart) continue;
            // The column kept its type through the read: its integers are
            // the values read.
            const std::int64_t v =
                rowBucket[r] == kIntInStore ? Store().Int(static_cast<std::uint32_t>(r), keyCol) : rowInt[r];
            std::uint32_t b = 0;
            if (index->Dense) {
                b = index->DenseFirst +
                    static_cast<std::uint32_t>(static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(minInt));
            } else {
                const auto fresh = static_cast<std::uint32_t>(counts.size());
                b = index->Ints.insert(v, fresh).first.value();
                if (b == fresh) counts.push_back(0);
            }
            ++counts[b];
            rowBucket[r] = b;
        }
    }
    std::vector<std::int64_t>().swap(rowInt);
    FOneReadRows = rowBucket.size();
    FOneReadText = Store().TextBytes();
    // The table may have shrunk since: no room kept beyond what it holds.
    // Else the rows stay as read: they go when the batch ends.
    if (reserved > rowBucket.size() * 2) Store().ShrinkToFit();
    // Each bucket's slots, in the order read.
    index->Offsets.assign(counts.size() + 1, 0);
    for (std::size_t b = 0; b < counts.size(); ++b) index->Offsets[b + 1] = index->Offsets[b] + counts[b];
    index->Slots.resize(index->Offsets.back());
    std::vector<std::uint32_t> next(index->Offsets.begin(), index->Offsets.end() - 1);
    for (std::uint32_t slot = 0; slot < rowBucket.size(); ++slot)
        if (rowBucket[slot] != kNone) index->Slots[next[rowBucket[slot]]++] = slot;
    FDetailIndex = std::move(index);
    return true;
}

bool TSQLiteTable::ServeFromDetailIndex() {
    if (!FDetailFromOneRead || !FMasterMove || FIdentity != TIdentity::Rowid || !HasMasterFilter()) return false;
    TSQLiteConnection* conn = Connection();
    const std::uint64_t snapshot = conn ? conn->ReadSnapshot() : 0;
    if (!snapshot) return false;
    const std::int64_t changes = sqlite3_total_changes64(conn->Handle());
    if (FDetailIndex && (FDetailIndex->Snapshot != snapshot || FDetailIndex->Changes != changes)) DropDetailIndex();
    if (!FDetailIndex) {
        if (FRefusedSnapshot == snapshot) return false;
        if (FKeyedReadsSnapshot != snapshot) {
            FKeyedReadsSnapshot = snapshot;
            FKeyedReads = 0;
        }
        if (++FKeyedReads <= kKeyedReadsBeforeOneRead) return false;
        if (FRowEstimate < 0) FRowEstimate = EstimateRows();
        if (FKeyedReads * kRowsPerKeyedRead < FRowEstimate) return false;
        if (!BuildDetailIndex(snapshot, changes)) {
            FRefusedSnapshot = snapshot;
            return false;
        }
    }
    View().clear();
    ViewChanged();
    if (!HasMasterKeys()) return true;  // no master record: no rows
    // Asked for every master record: the parts and their texts reuse the
    // index's room.
    std::vector<TKeyPart>& parts = FDetailIndex->Parts;
    std::vector<std::string>& scratch = FDetailIndex->Scratch;
    parts.resize(MasterKeys().size());
    scratch.resize(parts.size());
    for (std::size_t k = 0; k < parts.size(); ++k) {
        switch (MasterPart(MasterKeys()[k], FDetailIndex->Affinity[k], parts[k], scratch[k])) {
            case TMapped::Key: break;
            case TMapped::NoRows: return true;
            case TMapped::Unknown:
                // The keyed query compares this value: it reads from now on.
                DropDetailIndex();
                FRefusedSnapshot = snapshot;
                return false;
        }
    }
    std::size_t count = 0;
    if (const std::uint32_t* slots = FDetailIndex->Find(parts, count, FDetailIndex->Key))
        View().assign(slots, slots + count);
    return true;
}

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
    if (ServeFromDetailIndex()) return;
    DropDetailIndex();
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
    FDetailIndex.reset();
    FKeyedReads = 0;
    FRefusedSnapshot = 0;
    FRowEstimate = -1;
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
