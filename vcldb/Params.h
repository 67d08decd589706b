// Params: the parameters of a query, by name, with the values they are given.
#pragma once

#include "DBTypes.h"

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TDataSource;

// A query parameter: a name and, once assigned, a value.
struct TParam {
    std::string Name;
    TVariant Value;
    bool Bound = false;  // assigned: the value is used even when a data source has a field of the name
    void SetValue(const TVariant& v) {
        Value = v;
        Bound = true;
    }
    void Clear() {
        Value = {};
        Bound = false;
    }
};

// The parameters named in a query's SQL, in order of first appearance.
class TParams {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    TParam& operator[](int i) { return FItems.at(static_cast<std::size_t>(i)); }
    const TParam& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
    TParam* FindParam(std::string_view name);
    const TParam* FindParam(std::string_view name) const;
    std::vector<TParam>& Items() { return FItems; }
    const std::vector<TParam>& Items() const { return FItems; }
    // A query's `Params` block in form files: one `name = value` line per
    // assigned parameter, the value as in a memory table's data lines.
    // EReadError names `owner` and the line for a name the SQL lacks or a
    // value that cannot be read.
    void LoadFromLines(const std::vector<std::string>& lines, const std::string& owner);
    std::vector<std::string> SaveToLines() const;
    // The value a parameter takes: its own once assigned, else that of the
    // field of the same name in `master`'s current record (when the source is
    // enabled and its dataset open), else its unassigned value (null).
    TVariant ValueOf(const std::string& name, const TDataSource* master) const;

private:
    std::vector<TParam> FItems;
};

}  // namespace vcl
