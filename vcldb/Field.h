// Field: TField, one column of a dataset as a component, and its typed
// subclasses.
//
// `Name` is the component name; `FieldName` is the column it reads. A
// persistent field is owned by a form or data module and names its dataset
// through the published `DataSet` property; a default field is made by the
// dataset when it opens (owned by the dataset, without a component owner or
// name) and dropped when it closes. Typed subclasses: TStringField,
// TIntegerField (64-bit), TFloatField, TBooleanField, TBlobField.
#pragma once

#include "../vcl/Classes.h"
#include "DBTypes.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vcl {

// What AsStringView found besides the text (see there).
struct TIntegerView {
    bool Integer = false;  // the value is an integer or null
    bool Null = false;
    std::int64_t Value = 0;  // 0 for null
};

class TField : public TComponent {
    VCL_DECLARE_CLASS(TField)
    // The dataset binds its fields to its columns and makes its default
    // fields: the binding is the dataset's to set, no one else's.
    friend class TDataSet;

public:
    ~TField() override;
    void BeforeDestruction() override;

    // The column name. Raises EDatabaseError while the dataset is open.
    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    TDataSet* DataSet() const { return FDataSet; }
    // Joins the dataset's fields (at the end). Raises EDatabaseError while the
    // old or the new dataset is open.
    void SetDataSet(TDataSet* dataSet);
    TFieldType DataType() const { return FDataType; }
    // Column number in the open dataset (1-based), 0 when not bound.
    int FieldNo() const { return FColumn + 1; }
    // Position in the dataset's Fields, -1 without a dataset.
    int Index() const;
    // Made by the dataset when it opened (not a persistent field).
    bool IsDefault() const { return FDefault; }
    const std::string& DisplayLabel() const { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
    void SetDisplayLabel(const std::string& s) { FDisplayLabel = s; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }

    // Values of the current record (of the record being edited while the
    // dataset edits or inserts). Raises EDatabaseError when the field has no
    // dataset or the dataset is closed; without a current record the value is
    // null. Conversions that cannot be made raise EConvertError naming the
    // field and the value.
    bool IsNull() const;
    TVariant AsVariant() const;
    std::string AsString() const;  // null gives the empty text
    // The text AsString gives, without a copy where the dataset holds it as
    // text: valid until the record or its values change, or `scratch` is
    // used again; `scratch` holds the text when it has to be made (numbers)
    // and may then be longer than the text.
    std::string_view AsStringView(std::string& scratch) const;
    // As AsStringView, saying besides whether the dataset holds the value as
    // an integer or null, whose text is then its decimal digits or empty: a
    // caller comparing such texts may compare the integers instead.
    std::string_view AsStringView(std::string& scratch, TIntegerView& integer) const;
    std::int64_t AsInteger() const;  // null gives 0
    double AsFloat() const;          // null gives 0
    bool AsBoolean() const;          // null gives false
    std::string DisplayText() const { return AsString(); }

    // Assignment needs the dataset in edit or insert state; the value is
    // converted to the field's type first.
    void SetAsVariant(const TVariant& v);
    void SetAsString(std::string_view v);
    void SetAsInteger(std::int64_t v);
    void SetAsFloat(double v);
    void SetAsBoolean(bool v);
    void Clear();  // sets null

    // The value converted to the field's type (EConvertError naming the field).
    TVariant Convert(const TVariant& v) const;
    // A value converted to a type: null stays null; texts are parsed (blanks
    // around numbers allowed; Booleans True/False, T/F, Yes/No, Y/N, 1/0);
    // floats become integers only when whole. EConvertError when it cannot.
    static TVariant ConvertTo(const TVariant& v, TFieldType type);

protected:
    TField(TComponent* owner, TFieldType type);
    std::string DescribeForError() const;

private:
    const TDataSet& CheckReadable() const;

    std::string FFieldName;
    std::string FDisplayLabel;
    TDataSet* FDataSet = nullptr;
    TFieldType FDataType;
    int FColumn = -1;  // store column while bound
    bool FDefault = false;
    bool FReadOnly = false;
};

class TStringField : public TField {
    VCL_DECLARE_CLASS(TStringField)
public:
    explicit TStringField(TComponent* owner) : TField(owner, TFieldType::ftString) {}
};

class TIntegerField : public TField {
    VCL_DECLARE_CLASS(TIntegerField)
public:
    explicit TIntegerField(TComponent* owner) : TField(owner, TFieldType::ftInteger) {}
};

class TFloatField : public TField {
    VCL_DECLARE_CLASS(TFloatField)
public:
    explicit TFloatField(TComponent* owner) : TField(owner, TFieldType::ftFloat) {}
};

class TBooleanField : public TField {
    VCL_DECLARE_CLASS(TBooleanField)
public:
    explicit TBooleanField(TComponent* owner) : TField(owner, TFieldType::ftBoolean) {}
};

class TBlobField : public TField {
    VCL_DECLARE_CLASS(TBlobField)
public:
    explicit TBlobField(TComponent* owner) : TField(owner, TFieldType::ftBlob) {}
};

// A new field of the class for the type (owned by `owner`, may be null).
TField* CreateField(TFieldType type, TComponent* owner);

}  // namespace vcl
