/*
 * Gives typed access to one column of a dataset's current record. A field holds no value of its
 * own: a read checks the binding and asks the dataset for column FColumn, then converts if a type
 * was asked for. A write converts to the field's own type and goes to the dataset's
 * SetColumnValue; the typed setters and Clear all pass through SetAsVariant. CreateField picks the
 * class for a column type. The name and the dataset can change only while the datasets involved
 * are closed.
 */
#include "Field.h"

#include "DataSet.h"
#include "detail/Values.h"

#include <algorithm>

namespace vcl {

using namespace dbdetail;

TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), FDataType(type) {}

TField::~TField() {
    if (FDataSet) FDataSet->FieldDestroyed(this);
}

void TField::BeforeDestruction() {
    TComponent::BeforeDestruction();
    if (FDataSet) FDataSet->FieldDestroyed(this);
}

std::string TField::DescribeForError() const {
    std::string s = "Field '" + FFieldName + "'";
    if (!Name().empty()) s += " (" + DisplayName() + ")";
    if (FDataSet) s += " of " + FDataSet->DisplayName();
    return s;
}

void TField::SetFieldName(const std::string& name) {
    if (name == FFieldName) return;
    if (FDataSet && FDataSet->Active())
        FDataSet->DatabaseError("cannot rename field '" + FFieldName + "' while the dataset is open");
    FFieldName = name;
}

// Both datasets are tested before either is changed, so a refusal leaves the field where it was.
// FDataSet is not assigned here; that is left to RemoveField and AddField.
void TField::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (FDefault) throw EDatabaseError(DescribeForError() + ": a default field cannot change its dataset");
    if (FDataSet && FDataSet->Active())
        FDataSet->DatabaseError("cannot remove field '" + FFieldName + "' while the dataset is open");
    if (dataSet && dataSet->Active())
        dataSet->DatabaseError("cannot add field '" + FFieldName + "' while the dataset is open");
    if (FDataSet) FDataSet->RemoveField(this);
    if (dataSet) dataSet->AddField(this);
}

// This is the position in the dataset's field list, not the column number FColumn; -1 if there is
// none.
int TField::Index() const {
    if (!FDataSet) return -1;
    const auto& f = FDataSet->Fields();
    auto it = std::find(f.begin(), f.end(), this);
    return it == f.end() ? -1 : static_cast<int>(it - f.begin());
}

// The checks go from no dataset to closed to unbound, so the error names the first thing missing.
// The dataset is returned for the caller to read from.
const TDataSet& TField::CheckReadable() const {
    if (!FDataSet) throw EDatabaseError(DescribeForError() + " has no dataset");
    if (!FDataSet->Active())
        throw EDatabaseError(FDataSet->ErrorPrefix() + "cannot read field '" + FFieldName + "': the dataset is closed");
    if (FColumn < 0) throw EDatabaseError(DescribeForError() + " is not bound to a column");
    return *FDataSet;
}

bool TField::IsNull() const { return CheckReadable().ColumnIsNull(FColumn); }

TVariant TField::AsVariant() const { return CheckReadable().ColumnValue(FColumn); }

std::string_view TField::AsStringView(std::string& scratch) const {
    TIntegerView unused;
    return AsStringView(scratch, unused);
}

// The view may point into scratch, and for a boolean it does, so scratch has to outlive the view
// and stay unchanged while it is used. A boolean leaves integer empty.
std::string_view TField::AsStringView(std::string& scratch, TIntegerView& integer) const {
    integer = {};
    if (FDataSet && FDataSet->FaultHook) FDataSet->FaultHook(TDataSetOperation::doFieldText);
    // Read for every record of a walk: the checks' errors only off the common path.
    const TDataSet& ds = FDataSet && FColumn >= 0 && FDataSet->Active() ? *FDataSet : CheckReadable();
    if (FDataType == TFieldType::ftBoolean) {
        scratch = AsString();
        return scratch;
    }
    return ds.ColumnTextView(FColumn, scratch, &integer);
}

std::string TField::AsString() const {
    if (FDataSet && FDataSet->FaultHook) FDataSet->FaultHook(TDataSetOperation::doFieldText);
    const TDataSet& ds = CheckReadable();
    if (FDataType == TFieldType::ftBoolean) {
        TVariant v = ds.ColumnValue(FColumn);
        // Integer 0 gives False and other integers, such as 1 or -1, give True; a value of another
        // kind takes its text from VarToStr.
        if (auto* i = std::get_if<std::int64_t>(&v)) return *i ? "True" : "False";
        return VarToStr(v);
    }
    return ds.ColumnText(FColumn);
}

// Null reads as 0, so ask IsNull to tell a missing value from a real zero. The std::get relies on
// ConvertValue returning null or the type asked for. AsFloat and AsBoolean work the same way, with
// 0.0 and false for null.
std::int64_t TField::AsInteger() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftInteger, DescribeForError());
    return VarIsNull(v) ? 0 : std::get<std::int64_t>(v);
}

double TField::AsFloat() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftFloat, DescribeForError());
    return VarIsNull(v) ? 0.0 : std::get<double>(v);
}

bool TField::AsBoolean() const {
    TVariant v = ConvertValue(AsVariant(), TFieldType::ftBoolean, DescribeForError());
    return VarIsNull(v) ? false : std::get<bool>(v);
}

TVariant TField::Convert(const TVariant& v) const { return ConvertValue(v, FDataType, DescribeForError()); }

TVariant TField::ConvertTo(const TVariant& v, TFieldType type) { return ConvertValue(v, type, {}); }

// Conversion comes before the dataset is asked to store, so a value that cannot be converted does
// not reach the record. The string 12 set on an integer field arrives there as the integer 12.
void TField::SetAsVariant(const TVariant& v) {
    if (!FDataSet) throw EDatabaseError(DescribeForError() + " has no dataset");
    FDataSet->SetColumnValue(this, Convert(v));
}

// Copies the text, so the variant does not refer to characters the caller owns.
void TField::SetAsString(std::string_view v) { SetAsVariant(std::string(v)); }
void TField::SetAsInteger(std::int64_t v) { SetAsVariant(v); }
void TField::SetAsFloat(double v) { SetAsVariant(v); }
void TField::SetAsBoolean(bool v) { SetAsVariant(v); }
void TField::Clear() { SetAsVariant(TVariant{}); }

// A type without a case of its own gets a TStringField. The field is handed to owner as its
// component, so callers do not delete it themselves.
TField* CreateField(TFieldType type, TComponent* owner) {
    switch (type) {
        case TFieldType::ftInteger: return new TIntegerField(owner);
        case TFieldType::ftFloat: return new TFloatField(owner);
        case TFieldType::ftBoolean: return new TBooleanField(owner);
        case TFieldType::ftBlob: return new TBlobField(owner);
        default: return new TStringField(owner);
    }
}

const TClassInfo& TField::StaticClass() {
    using P = Published<TField>;
    static const TClassInfo info = MakeClassInfo<TField, TComponent>(
        "TField", {
                      P::String("FieldName", &TField::FieldName, &TField::SetFieldName, std::nullopt)
                          .Doc("The name of the dataset's column the field stands for (letter case ignored)."),
                      P::Ref<TDataSet>("DataSet", &TField::DataSet, &TField::SetDataSet)
                          .Doc("The dataset the field is a persistent field of; it can change only while both datasets "
                               "are closed."),
                      P::Boolean("ReadOnly", &TField::ReadOnly, &TField::SetReadOnly, false)
                          .Doc("Whether data-aware controls are kept from changing the field's value."),
                  });
    return info;
}

// The derived field classes add no properties; their class info only supplies a name and TField as
// the parent.
const TClassInfo& TStringField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TStringField, TField>("TStringField");
    return info;
}
const TClassInfo& TIntegerField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TIntegerField, TField>("TIntegerField");
    return info;
}
const TClassInfo& TFloatField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TFloatField, TField>("TFloatField");
    return info;
}
const TClassInfo& TBooleanField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TBooleanField, TField>("TBooleanField");
    return info;
}
const TClassInfo& TBlobField::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TBlobField, TField>("TBlobField");
    return info;
}

namespace {
// A field class is registered by its entry in this list, so a new one has to be added here as well
// as to CreateField.
TClassRegistrar gRegistrar({&TField::StaticClass(), &TStringField::StaticClass(), &TIntegerField::StaticClass(),
                            &TFloatField::StaticClass(), &TBooleanField::StaticClass(), &TBlobField::StaticClass()});
}  // namespace

}  // namespace vcl
