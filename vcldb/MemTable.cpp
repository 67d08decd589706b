#include "MemTable.h"

#include <algorithm>
#include <charconv>

namespace vcl {

namespace {

// ---- values of the `Data` block

std::string WriteText(std::string_view s, bool blob) {
    std::string out;
    bool quoted = false;
    for (char ch : s) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 32 || u == 127 || (blob && u >= 128)) {
            if (quoted) {
                out += '\'';
                quoted = false;
            }
            out += '#';
            out += std::to_string(u);
            continue;
        }
        if (!quoted) {
            out += '\'';
            quoted = true;
        }
        if (ch == '\'') out += "''";
        else out += ch;
    }
    if (quoted) out += '\'';
    if (out.empty()) out = "''";
    return out;
}

std::string WriteValue(const TVariant& v, TFieldType type) {
    if (VarIsNull(v)) return "null";
    switch (type) {
        case TFieldType::ftString: return WriteText(std::get<std::string>(v), false);
        case TFieldType::ftBlob: return WriteText(std::get<std::string>(v), true);
        default: return VarToStr(v);
    }
}

// Reads one line of comma-separated items: quoted texts (with #nn parts) or
// bare words. A quoted item comes back with `quoted` set.
struct TItem {
    std::string Text;
    bool Quoted = false;
};

class TLineReader {
public:
    TLineReader(std::string_view line, std::string owner, int lineNo)
        : FLine(line), FOwner(std::move(owner)), FLineNo(lineNo) {}

    std::vector<TItem> Items() {
        std::vector<TItem> items;
        SkipBlanks();
        if (FPos >= FLine.size()) return items;
        for (;;) {
            items.push_back(Item());
            SkipBlanks();
            if (FPos >= FLine.size()) break;
            if (FLine[FPos] != ',') Fail("a comma expected");
            ++FPos;
        }
        return items;
    }

    [[noreturn]] void Fail(const std::string& what) const {
        throw EReadError(FOwner + ": data line " + std::to_string(FLineNo) + ", column " +
                             std::to_string(FPos + 1) + ": " + what,
                         {}, FLineNo);
    }

private:
    void SkipBlanks() {
        while (FPos < FLine.size() && (FLine[FPos] == ' ' || FLine[FPos] == '\t')) ++FPos;
    }

    TItem Item() {
        SkipBlanks();
        TItem item;
        if (FPos < FLine.size() && (FLine[FPos] == '\'' || FLine[FPos] == '#')) {
            item.Quoted = true;
            while (FPos < FLine.size() && (FLine[FPos] == '\'' || FLine[FPos] == '#')) {
                if (FLine[FPos] == '#') {
                    ++FPos;
                    std::size_t start = FPos;
                    while (FPos < FLine.size() && FLine[FPos] >= '0' && FLine[FPos] <= '9') ++FPos;
                    int code = -1;
                    auto r = std::from_chars(FLine.data() + start, FLine.data() + FPos, code);
                    if (start == FPos || r.ec != std::errc() || code < 0 || code > 255)
                        Fail("a character code 0 to 255 expected after #");
                    item.Text += static_cast<char>(code);
                    continue;
                }
                ++FPos;  // opening quote
                for (;;) {
                    if (FPos >= FLine.size()) Fail("unterminated text");
                    if (FLine[FPos] == '\'') {
                        if (FPos + 1 < FLine.size() && FLine[FPos + 1] == '\'') {
                            item.Text += '\'';
                            FPos += 2;
                            continue;
                        }
                        ++FPos;
                        break;
                    }
                    item.Text += FLine[FPos++];
                }
            }
            return item;
        }
        std::size_t start = FPos;
        while (FPos < FLine.size() && FLine[FPos] != ',') ++FPos;
        std::string_view word = FLine.substr(start, FPos - start);
        while (!word.empty() && (word.back() == ' ' || word.back() == '\t')) word.remove_suffix(1);
        if (word.empty()) Fail("a value expected");
        item.Text = std::string(word);
        return item;
    }

    std::string_view FLine;
    std::string FOwner;
    int FLineNo;
    std::size_t FPos = 0;
};

} // namespace

TMemTable::TMemTable(TComponent* owner) : TDataSet(owner) {}

TMemTable::~TMemTable() { CloseForDestruction(); }

// ------------------------------------------------------------------ columns

void TMemTable::AddFieldDef(const std::string& name, TFieldType type) {
    CheckInactive("define fields");
    if (name.empty()) DatabaseError("a field definition needs a name");
    if (FieldDefs().IndexOf(name) >= 0) DatabaseError("a field named '" + name + "' is already defined");
    if (type == TFieldType::ftUnknown) DatabaseError("field '" + name + "' needs a type");
    MutableFieldDefs().Add(name, type);
    Store().AddColumn(type, false);
}

void TMemTable::ClearFieldDefs() {
    CheckInactive("clear the field definitions");
    MutableFieldDefs().Clear();
    Store().Reset({}, false);
    FOrder.clear();
}

// ------------------------------------------------------------------ records

std::vector<TVariant> TMemTable::ConvertRow(const std::vector<TVariant>& values,
                                            const std::vector<bool>* assigned) const {
    const int n = FieldDefs().Count();
    if (static_cast<int>(values.size()) > n)
        DatabaseError(std::to_string(values.size()) + " values given for " + std::to_string(n) + " fields");
    std::vector<TVariant> row(static_cast<std::size_t>(n));
    for (std::size_t c = 0; c < values.size(); ++c) {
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
    if (!HasMasterKeys()) return;
    const std::vector<int> cols = DetailKeyColumns();
    const std::vector<TVariant>& keys = MasterKeys();
    for (std::uint32_t slot : FOrder) {
        bool match = true;
        for (std::size_t k = 0; k < cols.size() && match; ++k)
            match = KeyEquals(Store().Value(slot, cols[k]), keys[k]);
        if (match) view.push_back(slot);
    }
}

void TMemTable::InternalOpen() {
    if (FieldDefs().Count() == 0) DatabaseError("cannot open: the table has no field definitions");
    if (HasMasterFilter()) DetailKeyColumns();  // checks the key names
    BuildView();
}

void TMemTable::InternalRefresh() { BuildView(); }

std::uint32_t TMemTable::InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                        std::int64_t beforeSlot) {
    std::vector<TVariant> row = ConvertRow(values, &assigned);
    auto at = FOrder.end();
    if (beforeSlot >= 0) at = std::find(FOrder.begin(), FOrder.end(), static_cast<std::uint32_t>(beforeSlot));
    const std::uint32_t slot = StoreRow(row);
    FOrder.insert(at, slot);
    return slot;
}

void TMemTable::InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                               const std::vector<bool>& assigned) {
    std::vector<TVariant> row = ConvertRow(values, &assigned);
    for (std::size_t c = 0; c < row.size(); ++c)
        if (assigned[c]) Store().SetValue(slot, static_cast<int>(c), row[c]);
}

void TMemTable::InternalDelete(std::uint32_t slot) {
    FOrder.erase(std::remove(FOrder.begin(), FOrder.end(), slot), FOrder.end());
}

// -------------------------------------------------------------- Data block

void TMemTable::LoadFromLines(const std::vector<std::string>& lines) {
    CheckInactive("load records");
    const std::string owner = "Memory table " + DisplayName();
    TFieldDefs defs;
    std::vector<std::vector<TVariant>> rows;
    std::size_t first = 0;
    while (first < lines.size() && lines[first].find_first_not_of(" \t") == std::string::npos) ++first;
    if (first < lines.size()) {
        TLineReader header(lines[first], owner, static_cast<int>(first) + 1);
        for (const TItem& item : header.Items()) {
            auto colon = item.Text.find(':');
            if (item.Quoted || colon == std::string::npos) header.Fail("a column 'Name: Type' expected");
            std::string name = item.Text.substr(0, colon);
            std::string type = item.Text.substr(colon + 1);
            auto trim = [](std::string& s) {
                s.erase(0, s.find_first_not_of(" \t"));
                s.erase(s.find_last_not_of(" \t") + 1);
            };
            trim(name);
            trim(type);
            if (name.empty()) header.Fail("a column name expected");
            if (defs.IndexOf(name) >= 0) header.Fail("column '" + name + "' appears twice");
            try {
                defs.Add(name, FieldTypeFromName(type));
            } catch (const EConvertError& e) {
                header.Fail(e.what());
            }
        }
        for (std::size_t i = first + 1; i < lines.size(); ++i) {
            if (lines[i].find_first_not_of(" \t") == std::string::npos) continue;
            TLineReader reader(lines[i], owner, static_cast<int>(i) + 1);
            std::vector<TItem> items = reader.Items();
            if (items.size() != static_cast<std::size_t>(defs.Count()))
                reader.Fail(std::to_string(items.size()) + " values for " + std::to_string(defs.Count()) +
                            " columns");
            std::vector<TVariant> row;
            for (std::size_t c = 0; c < items.size(); ++c) {
                const TItem& it = items[c];
                const TFieldDef& d = defs[static_cast<int>(c)];
                if (!it.Quoted && SameText(it.Text, "null")) {
                    row.emplace_back();
                    continue;
                }
                const bool text = d.DataType == TFieldType::ftString || d.DataType == TFieldType::ftBlob;
                if (text != it.Quoted)
                    reader.Fail("column '" + d.Name + "' needs " + (text ? "a quoted text" : "an unquoted value"));
                try {
                    row.push_back(TField::ConvertTo(it.Text, d.DataType));
                } catch (const EConvertError& e) {
                    reader.Fail("column '" + d.Name + "': " + e.what());
                }
            }
            rows.push_back(std::move(row));
        }
    }
    // Everything read: replace the table's contents.
    MutableFieldDefs() = defs;
    std::vector<TFieldType> types;
    for (const TFieldDef& d : defs.Items()) types.push_back(d.DataType);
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
            line += WriteValue(Store().Value(slot, c), defs[c].DataType);
        }
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------- class info

const TClassInfo& TMemTable::StaticClass() {
    using P = Published<TMemTable>;
    static const TClassInfo info = [] {
        TCustomDataInfo data;
        data.Name = "Data";
        data.Read = [](TObject& o, const std::vector<std::string>& lines) { As<TMemTable>(o).LoadFromLines(lines); };
        data.Write = [](const TObject& o) -> std::optional<std::vector<std::string>> {
            const auto& t = dynamic_cast<const TMemTable&>(o);
            if (t.FieldDefs().Count() == 0) return std::nullopt;
            return t.SaveToLines();
        };
        return MakeClassInfo<TMemTable, TDataSet>(
            "TMemTable",
            {
                P::Ref<TDataSource>("MasterSource", &TMemTable::MasterSource, &TMemTable::SetMasterSource),
                P::String("MasterFields", &TMemTable::MasterFields, &TMemTable::SetMasterFields, std::string()),
                P::String("DetailFields", &TMemTable::DetailFields, &TMemTable::SetDetailFields, std::string()),
            },
            {}, {data});
    }();
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TMemTable::StaticClass()});
}

} // namespace vcl
