/*
 * Turns field types into names and back, gives values their text and looks up columns by name.
 * Both name lookups go through SameText, so letter case does not count.
 */
#include "DBTypes.h"

#include "detail/Values.h"

namespace vcl {

using namespace dbdetail;

const char* FieldTypeName(TFieldType type) {
    switch (type) {
        case TFieldType::ftString: return "String";
        case TFieldType::ftInteger: return "Integer";
        case TFieldType::ftFloat: return "Float";
        case TFieldType::ftBoolean: return "Boolean";
        case TFieldType::ftBlob: return "Blob";
        case TFieldType::ftUnknown: break;
    }
    return "Unknown";
}

TFieldType FieldTypeFromName(std::string_view name) {
    // ftUnknown is left out of the list, so the text "Unknown" raises instead of giving a type.
    for (TFieldType t :
         {TFieldType::ftString, TFieldType::ftInteger, TFieldType::ftFloat, TFieldType::ftBoolean, TFieldType::ftBlob})
        if (SameText(name, FieldTypeName(t))) return t;
    throw EConvertError("'" + std::string(name) + "' is not a field type (String, Integer, Float, Boolean, Blob)");
}

std::string VarToStr(const TVariant& v) {
    // The cases are positions in TVariant's list of alternatives, so reordering that list means
    // reordering them. Null and empty text both come out empty.
    switch (v.index()) {
        case 0: return {};
        case 1: return std::to_string(std::get<std::int64_t>(v));
        case 2: return FloatToStr(std::get<double>(v));
        case 3: return std::get<bool>(v) ? "True" : "False";
        default: return std::get<std::string>(v);
    }
}

std::vector<std::string> SplitFieldNames(std::string_view names) {
    std::vector<std::string> out;
    while (!names.empty()) {
        auto p = names.find(';');
        // Without a further ';' the substring runs to the end, so "a; b;;c" gives a, b and c.
        std::string_view part = Trim(names.substr(0, p));
        if (!part.empty()) out.emplace_back(part);
        if (p == std::string_view::npos) break;
        names.remove_prefix(p + 1);
    }
    return out;
}

int TFieldDefs::IndexOf(std::string_view name) const {
    // With duplicate names the first column wins.
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (SameText(FItems[i].Name, name)) return static_cast<int>(i);
    return -1;
}

void TFieldDefs::Add(std::string name, TFieldType type, std::string declaredType) {
    FItems.push_back({std::move(name), type, std::move(declaredType)});
}

}  // namespace vcl
