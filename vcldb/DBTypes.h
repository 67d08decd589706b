// DBTypes: the types every data-access unit shares: the error class, field
// types, values (TVariant), dataset states, notices, bookmark handles and the
// column definitions of a dataset.
#pragma once

#include "../vcl/Classes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vcl {

class TDataSet;
class TDataSource;
class TDataLink;
class TField;

// Every data-access error: names the dataset (or field) and the problem.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

enum class TFieldType { ftUnknown, ftString, ftInteger, ftFloat, ftBoolean, ftBlob };

// "String", "Integer", "Float", "Boolean", "Blob" ("Unknown").
const char* FieldTypeName(TFieldType type);
// The type of a name as FieldTypeName gives it (letter case ignored); raises
// EConvertError for an unknown name.
TFieldType FieldTypeFromName(std::string_view name);

// One value of a field: null, a 64-bit integer, a float, a Boolean or text
// (blobs are text of raw bytes).
using TVariant = std::variant<std::monostate, std::int64_t, double, bool, std::string>;
inline bool VarIsNull(const TVariant& v) { return v.index() == 0; }
// Text of a value: null gives the empty text, Booleans "True"/"False", floats
// their shortest exact decimal form.
std::string VarToStr(const TVariant& v);

enum class TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };

// What a notice to the data links is about.
enum class TDataEvent {
    deFieldChange,    // a field of the record being edited got a value (field given)
    deRecordChange,   // the current record's values changed
    deDataSetChange,  // the rows changed, or the cursor was placed anew
    deDataSetScroll,  // the cursor moved (info: the distance)
    deLayoutChange,   // the fields changed
    deUpdateRecord,   // a post is about to read the controls' values
    deUpdateState,    // activation or editing state changed
};

// Opaque record handle; empty (nullptr) means none. Never dereferenced.
struct TBookmarkHandle;
using TBookmark = TBookmarkHandle*;

using TDataSetNotifyEvent = TEvent<TDataSet*>;
template <>
struct TEventParamNames<TDataSetNotifyEvent> {
    static std::vector<std::string> Names() { return {"DataSet"}; }
};

// The dataset operations a fault hook hears (TDataSet::FaultHook).
enum class TDataSetOperation { doFirst, doNext, doGotoBookmark, doGetBookmark, doFreeBookmark, doFieldText };
using TDataChangeEvent = TEvent<TObject*, TField*>;
template <>
struct TEventParamNames<TDataChangeEvent> {
    static std::vector<std::string> Names() { return {"Sender", "Field"}; }
};

// A column of a dataset: its name and type.
struct TFieldDef {
    std::string Name;
    TFieldType DataType = TFieldType::ftString;
    // The type the database declares for the column, in its own words
    // ("TEXT", "int4"); empty when it declares none.
    std::string DeclaredType;
};

// The columns of a dataset, in order. Names compare without letter case.
class TFieldDefs {
public:
    int Count() const { return static_cast<int>(FItems.size()); }
    const TFieldDef& operator[](int i) const { return FItems.at(static_cast<std::size_t>(i)); }
    TFieldDef& operator[](int i) { return FItems.at(static_cast<std::size_t>(i)); }
    const std::vector<TFieldDef>& Items() const { return FItems; }
    int IndexOf(std::string_view name) const;  // -1 when missing
    void Add(std::string name, TFieldType type, std::string declaredType = {});
    void Clear() { FItems.clear(); }

private:
    std::vector<TFieldDef> FItems;
};

// Splits a `;`-separated list of names, trimming blanks; empty parts dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

}  // namespace vcl
