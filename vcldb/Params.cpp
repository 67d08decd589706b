/*
 * Finds query parameters by name, settles which value each one takes, and converts assigned ones
 * to and from text lines. LoadFromLines only fills parameters already in the list, so the SQL that
 * names them must be set first.
 */
#include "Params.h"

#include "DataSet.h"
#include "DataSource.h"
#include "Field.h"
#include "ValueText.h"

namespace vcl {

namespace {
// The parameter of a name in either constness of the list.
template <class TItems>
auto FindIn(TItems& items, std::string_view name) -> decltype(&items.front()) {
    // The result points into the vector, so it holds only until the list is rebuilt or grows.
    for (auto& p : items)
        if (SameText(p.Name, name)) return &p;
    return nullptr;
}
}  // namespace

TParam* TParams::FindParam(std::string_view name) { return FindIn(FItems, name); }

const TParam* TParams::FindParam(std::string_view name) const { return FindIn(FItems, name); }

void TParams::LoadFromLines(const std::vector<std::string>& lines, const std::string& owner) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.find_first_not_of(" \t\r\n") == std::string::npos) continue;
        auto fail = [&](const std::string& what) {
            throw EReadError("Query " + owner + ": parameter line " + std::to_string(i + 1) + ": " + what, {},
                             static_cast<int>(i) + 1);
        };
        // Splits at the first '=', so a quoted value may contain more of them.
        auto eq = line.find('=');
        if (eq == std::string::npos) fail("'name = value' expected");
        std::string name = line.substr(0, eq);
        // Leading colons go as well: ":ID = 5" sets the parameter ID.
        name.erase(0, name.find_first_not_of(" \t:"));
        name.erase(name.find_last_not_of(" \t") + 1);
        TParam* p = FindParam(name);
        // `fail` always throws, so `p` is not null below.
        if (!p) fail("the SQL has no parameter :" + name);
        try {
            std::vector<TValueText> items = SplitValueLine(line.substr(eq + 1));
            if (items.size() != 1) fail("one value expected");
            p->SetValue(ValueOfText(items[0]));
        } catch (const EConvertError& e) {
            fail(e.what());
        }
    }
}

TVariant TParams::ValueOf(const std::string& name, const TDataSource* master) const {
    const TParam* p = FindParam(name);
    // Bound decides, not the value: a parameter assigned null stays null even when the master has
    // a field of that name.
    if (p && p->Bound) return p->Value;
    TDataSet* m = master ? master->DataSet() : nullptr;
    if (m && master->Enabled() && m->Active())
        if (TField* f = m->FindField(name)) return f->AsVariant();
    return p ? p->Value : TVariant{};
}

std::vector<std::string> TParams::SaveToLines() const {
    std::vector<std::string> lines;
    for (const TParam& p : FItems)
        if (p.Bound) lines.push_back(p.Name + " = " + ValueToText(p.Value));
    return lines;
}

}  // namespace vcl
