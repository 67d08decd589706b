/*
 * Holds each record as a slot of the record store, while FOrder lists the live slots in table
 * order and so decides which rows the table has. New values pass through ConvertRow, which gives
 * them their column types, then StoreRow, which fills a slot and numbers it, and the slot then
 * enters FOrder. BuildView derives the rows shown from FOrder and the master's keys, so it must
 * run again after either changes wholesale. Loading and saving the data block work on FOrder and
 * the field definitions directly, whatever the master shows.
 */
#include "MemTable.h"

#include "detail/RecordStore.h"

#include <algorithm>

namespace vcl {

TMemTable::TMemTable(TComponent* owner) : TMasterDetailBase(owner) {}

// Closing happens here because virtual calls stop reaching this class's overrides, and FOrder is
// gone, once this destructor has finished.
TMemTable::~TMemTable() { CloseForDestruction(); }

// ------------------------------------------------------------------ columns

void TMemTable::AddFieldDef(const std::string& name, TFieldType type) {
    CheckInactive("define fields");
    if (name.empty()) DatabaseError("a field definition needs a name");
    if (FieldDefs().IndexOf(name) >= 0) DatabaseError("a field named '" + name + "' is already defined");
    if (type == TFieldType::ftUnknown) DatabaseError("field '" + name + "' needs a type");
    MutableFieldDefs().Add(name, type);
    // The definition and the store column are added together: index c must mean the same column in
    // both, as StoreRow and BuildView rely on it.
    Store().AddColumn(type, false);
}

void TMemTable::ClearFieldDefs() {
    CheckInactive("clear the field definitions");
    MutableFieldDefs().Clear();
    // The slots in FOrder mean nothing after the store is reset, so both are emptied together.
    // FNextIdentity runs on, which keeps old record numbers from being used again.
    Store().Reset({}, false);
    FOrder.clear();
}

// ------------------------------------------------------------------ records

std::vector<TVariant> TMemTable::ConvertRow(const std::vector<TVariant>& values,
                                            const std::vector<bool>* assigned) const {
    const int n = FieldDefs().Count();
    if (static_cast<int>(values.size()) > n)
        DatabaseError(std::to_string(values.size()) + " values given for " + std::to_string(n) + " fields");
    // Starts with a null for every column, so short input is padded: with three columns, the
    // values 7 and "x" give 7, "x", null.
    std::vector<TVariant> row(static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < values.size(); ++c) {
        // A null `assigned` takes every value. Otherwise unassigned columns stay null in the row,
        // and the caller must know from `assigned` that such a null was not given.
        if (assigned && !(*assigned)[c]) continue;
        const TFieldDef& d = FieldDefs()[static_cast<int>(c)];
        try {
            row[c] = TField::ConvertTo(values[c], d.DataType);
        } catch (const EConvertError& e) {
            throw EConvertError(ErrorPrefix() + "field '" + d.Name + "': " + e.what());
        }
    }
    return row;
}

std::uint32_t TMemTable::StoreRow(const std::vector<TVariant>& row) {
    const std::uint32_t slot = Store().AddRow(FNextIdentity++);
    for (std::size_t c = 0; c < row.size(); ++c) Store().SetValue(slot, static_cast<int>(c), row[c]);
    return slot;
}

void TMemTable::AppendRecord(const std::vector<TVariant>& values) {
    // While closed there is no view to update, so the slot just goes to the end of FOrder. The
    // whole row is converted before StoreRow runs, so a bad value leaves the table as it was.
    if (!Active()) {
        std::vector<TVariant> row = ConvertRow(values, nullptr);
        FOrder.push_back(StoreRow(row));
        return;
    }
    TDataSet::AppendRecord(values);
}

void TMemTable::EmptyTable() {
    if (Active()) {
        CheckBrowseMode();
        FOrder.clear();
        Store().ClearRows();
        // The view still lists the removed slots until it is rebuilt, so the refresh has to follow
        // the clearing.
        Refresh();
        return;
    }
    FOrder.clear();
    Store().ClearRows();
}

// ------------------------------------------------------------------- reading

void TMemTable::BuildView() {
    std::vector<std::uint32_t>& view = View();
    view.clear();
    if (!HasMasterFilter()) {
        view = FOrder;
        return;
    }
    // A master link without key values shows no rows at all, unlike a table without a link, which
    // shows them all.
    if (!HasMasterKeys()) return;
    const std::vector<int> cols = DetailKeyColumns();
    const std::vector<TVariant>& keys = MasterKeys();
    for (std::uint32_t slot : FOrder) {
        bool match = true;
        // Columns and keys pair up by position, and the first difference ends the comparison. With
        // ParentID as detail field and a master key of 1, rows with ParentID 2, 1, 1 leave the
        // last two in the view, in table order.
        for (std::size_t k = 0; k < cols.size() && match; ++k) match = KeyEquals(Store().Value(slot, cols[k]), keys[k]);
        if (match) view.push_back(slot);
    }
}

void TMemTable::InternalOpen() {
    if (FieldDefs().Count() == 0) DatabaseError("cannot open: the table has no field definitions");
    // Called for its exception only: BuildView returns before looking at the names when the master
    // has no keys, so a wrong name would otherwise pass the opening unnoticed.
    if (HasMasterFilter()) DetailKeyColumns();  // checks the key names
    BuildView();
}

void TMemTable::InternalRefresh() { BuildView(); }

std::uint32_t TMemTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                        std::int64_t beforeSlot) {
    std::vector<TVariant> row = ConvertRow(values, &assigned);
    auto at = FOrder.end();
    // A negative `beforeSlot`, or one not in FOrder, means the end. With FOrder 4, 7, 9 and
    // `beforeSlot` 7, a new slot 10 gives 4, 10, 7, 9. StoreRow leaves FOrder alone, so the
    // iterator is still valid at the insertion.
    if (beforeSlot >= 0) at = std::find(FOrder.begin(), FOrder.end(), static_cast<std::uint32_t>(beforeSlot));
    const std::uint32_t slot = StoreRow(row);
    FOrder.insert(at, slot);
    return slot;
}

void TMemTable::InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                               const std::vector<bool>& assigned) {
    std::vector<TVariant> row = ConvertRow(values, &assigned);
    // Writes assigned columns only, since the nulls ConvertRow leaves in the others would wipe
    // stored values. `assigned` needs an entry for every column.
    for (std::size_t c = 0; c < row.size(); ++c)
        if (assigned[c]) Store().SetValue(slot, static_cast<int>(c), row[c]);
}

void TMemTable::InternalDelete(std::uint32_t slot) {
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), slot), FOrder.end());
}

// -------------------------------------------------------------- Data block

void TMemTable::LoadFromLines(const std::vector<std::string>& lines) {
    CheckInactive("load records");
    auto error = [&](std::size_t index, const std::string& what) {
        return EReadError("Memory table " + DisplayName() + ": data line " + std::to_string(index + 1) + ": " + what,
                          {}, static_cast<int>(index) + 1);
    };
    auto split = [&](std::size_t index) {
        try {
            return SplitValueLine(lines[index]);
        } catch (const EConvertError& e) {
            throw error(index, e.what());
        }
    };
    auto blank = [&](std::size_t i) { return lines[i].find_first_not_of(" \t") == std::string::npos; };
    TFieldDefs defs;
    std::vector<std::vector<TVariant>> rows;
    // Leading blank lines are skipped. If nothing else follows, `defs` stays empty and the table
    // ends up without columns or records.
    std::size_t first = 0;
    while (first < lines.size() && blank(first)) ++first;
    if (first < lines.size()) {
        for (const TValueText& item : split(first)) {
            auto colon = item.Text.find(':');
            if (item.Quoted || colon == std::string::npos) throw error(first, "a column 'Name: Type' expected");
            auto trim = [](std::string s) {
                // Works for blank text too: the first erase empties it, then npos + 1 wraps to 0
                // and the second erases nothing.
                s.erase(0, s.find_first_not_of(" \t"));
                s.erase(s.find_last_not_of(" \t") + 1);
                return s;
            };
            std::string name = trim(item.Text.substr(0, colon));
            std::string type = trim(item.Text.substr(colon + 1));
            if (name.empty()) throw error(first, "a column name expected");
            if (defs.IndexOf(name) >= 0) throw error(first, "column '" + name + "' appears twice");
            try {
                defs.Add(name, FieldTypeFromName(type));
            } catch (const EConvertError& e) {
                throw error(first, e.what());
            }
        }
        for (std::size_t i = first + 1; i < lines.size(); ++i) {
            if (blank(i)) continue;
            std::vector<TValueText> items = split(i);
            if (items.size() != static_cast<std::size_t>(defs.Count()))
                throw error(i,
                            std::to_string(items.size()) + " values for " + std::to_string(defs.Count()) + " columns");
            std::vector<TVariant> row;
            for (std::size_t c = 0; c < items.size(); ++c) {
                const TValueText& it = items[c];
                const TFieldDef& d = defs[static_cast<int>(c)];
                // Only an unquoted null is the null value; in quotes it is an ordinary text.
                if (!it.Quoted && SameText(it.Text, "null")) {
                    row.emplace_back();
                    continue;
                }
                const bool text = d.DataType == TFieldType::ftString || d.DataType == TFieldType::ftBlob;
                // Quoting must fit the column type, even where the conversion would succeed: "5"
                // in quotes is refused for an Integer column, and a bare 5 for a String column.
                if (text != it.Quoted)
                    throw error(i, "column '" + d.Name + "' needs " + (text ? "a quoted text" : "an unquoted value"));
                try {
                    row.push_back(TField::ConvertTo(it.Text, d.DataType));
                } catch (const EConvertError& e) {
                    throw error(i, "column '" + d.Name + "': " + e.what());
                }
            }
            rows.push_back(std::move(row));
        }
    }
    // Everything read: replace the table's contents.
    MutableFieldDefs() = defs;
    std::vector<TFieldType> types;
    for (const TFieldDef& d : defs.Items()) types.push_back(d.DataType);
    // Column types go to the store in definition order, before any row is stored. Loaded records
    // get fresh identity numbers.
    Store().Reset(types, false);
    FOrder.clear();
    for (const auto& row : rows) FOrder.push_back(StoreRow(row));
}

std::vector<std::string> TMemTable::SaveToLines() const {
    std::vector<std::string> lines;
    const TFieldDefs& defs = FieldDefs();
    if (defs.Count() == 0) return lines;
    std::string header;
    for (int c = 0; c < defs.Count(); ++c) {
        if (c) header += ", ";
        header += defs[c].Name + ": " + FieldTypeName(defs[c].DataType);
    }
    lines.push_back(header);
    for (std::uint32_t slot : FOrder) {
        std::string line;
        for (int c = 0; c < defs.Count(); ++c) {
            if (c) line += ", ";
            line += ValueToText(Store().Value(slot, c), defs[c].DataType == TFieldType::ftBlob);
        }
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------- class info

const TClassInfo& TMemTable::StaticClass() {
    static const TClassInfo info = [] {
        TCustomDataInfo data;
        data.Name = "Data";
        data.Read = [](TObject& o, const std::vector<std::string>& lines) { As<TMemTable>(o).LoadFromLines(lines); };
        data.Write = [](const TObject& o) -> std::optional<std::vector<std::string>> {
            const auto& t = dynamic_cast<const TMemTable&>(o);
            // A table with columns but no records still writes its header line, so its columns are
            // kept.
            if (t.FieldDefs().Count() == 0) return std::nullopt;
            return t.SaveToLines();
        };
        return MakeClassInfo<TMemTable, TDataSet>("TMemTable", MasterDetailProperties<TMemTable>(), {}, {data});
    }();
    return info;
}

namespace {
// Registers the class during static initialization. StaticClass builds its information on first
// call, so the order in which source files initialize does not matter.
TClassRegistrar gRegistrar({&TMemTable::StaticClass()});
}  // namespace

}  // namespace vcl
