// DB: the data-access core.
//
//  - TField: one column of a dataset as a component. `Name` is the component
//    name; `FieldName` is the column it reads. A persistent field is owned by a
//    form or data module and names its dataset through the published `DataSet`
//    property; a default field is made by the dataset when it opens (owned by
//    the dataset, without a component owner or name) and dropped when it
//    closes. Typed subclasses: TStringField, TIntegerField (64-bit),
//    TFloatField, TBooleanField, TBlobField.
//  - TDataSet: an open set of records with a cursor, fields, bookmarks,
//    editing, master/detail following and notices to data links. Concrete
//    datasets (TMemTable, TSQLiteTable, TSQLiteQuery) fill its row store.
//  - TDataSource: the connection between one dataset and its data links.
//  - TDataLink / TFieldDataLink: what a data-aware component attaches to a
//    data source to hear of the dataset's activation, changes and moves.
//  - TBookmark: an opaque handle of one record, issued by one dataset.
//
// Ownership and links:
//  - A dataset owns its default fields and the row store. It borrows its
//    persistent fields; a field leaving (destroyed) unlinks itself, a dataset
//    leaving clears its fields' DataSet.
//  - A data source borrows its dataset and its links. Destroying the dataset
//    detaches it from its data sources; destroying a data source detaches
//    every link (each link becomes inactive and hears ActiveChanged); a link
//    being destroyed leaves its data source.
//  - Notices reach the data sources in the order they were attached to the
//    dataset, and within one data source the links in the order they were
//    attached. A notice handler that raises does not keep the later links
//    from hearing the notice; the first error is raised again afterwards.
//
// Records and cursor:
//  - The current rows are the records the dataset shows now (for a detail,
//    those of the master's current record), in the dataset's order. RecNo is
//    1-based and 0 when there is no current record.
//  - First and Last set BOF / EOF; Next on the last record sets EOF and stays;
//    Prior on the first sets BOF and stays; on an empty dataset both are set.
//
// Bookmarks:
//  - GetBookmark returns a new handle of the current record's identity (empty
//    when there is none). The handle is never a memory address: it is a
//    process-unique number, so a released or foreign handle is recognised and
//    refused with EDatabaseError, never dereferenced. A bookmark names the
//    record, not a position: it finds the record again after re-reads and
//    master/detail refreshes, in constant time (a hash from identity to
//    position). Every issued handle must be given back with FreeBookmark;
//    BookmarkCount tells how many are out; the rest are reclaimed when the
//    dataset is destroyed.
//
// Master/detail: a dataset whose GetDataSource() names a master data source
// re-reads its rows synchronously, before the master's operation returns,
// whenever the master opens, closes, changes or moves to a record with other
// key values. Without a current master record a detail shows no records.
// Detail links follow even while the master's controls are disabled.
#pragma once

#include "Classes.h"
#include "LargeAllocator.h"
#include "ReceiverList.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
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

// The dataset operations a fault hook hears (TDataSet::FaultHook).
enum class TDataSetOperation { doFirst, doNext, doGotoBookmark, doGetBookmark, doFreeBookmark, doFieldText };
using TDataChangeEvent = TEvent<TObject*, TField*>;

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

// ============================================================== row store ===

// The rows a dataset holds, stored by column: integers and Booleans in one
// 64-bit array, floats in another, texts and blobs in one character buffer
// (length-prefixed) with an 8-byte offset per row, nulls in one byte per row
// (texts by a reserved offset). Each row carries its identity (rowid or
// record number), which bookmarks name. Rows are addressed by slot; slots are
// never reused until the store is cleared.
//
// A fixed column converts what it is given to its type (EConvertError when it
// cannot); a dynamic column (values read from a database without a strict
// type) widens its type instead so that nothing is lost: Boolean -> Integer,
// Integer -> Float (while the integers are exact as floats), anything -> String.
class TRecordStore {
public:
    void Reset(const std::vector<TFieldType>& types, bool dynamic);
    void ClearRows();
    void AddColumn(TFieldType type, bool dynamic);  // existing rows get nulls
    int ColumnCount() const { return static_cast<int>(FColumns.size()); }
    TFieldType ColumnType(int c) const { return FColumns[static_cast<std::size_t>(c)].Type; }
    bool ColumnDynamic(int c) const { return FColumns[static_cast<std::size_t>(c)].Dynamic; }
    std::uint32_t RowCount() const { return static_cast<std::uint32_t>(FIdentity.size()); }
    void Reserve(std::size_t rows);
    void ShrinkToFit();
    // Bytes held for rows (capacity of every array).
    std::size_t MemoryBytes() const;

    // Appends a row of nulls and returns its slot.
    std::uint32_t AddRow(std::int64_t identity);
    std::int64_t Identity(std::uint32_t slot) const { return FIdentity[slot]; }
    void SetIdentity(std::uint32_t slot, std::int64_t identity) { FIdentity[slot] = identity; }

    bool IsNull(std::uint32_t slot, int c) const;
    TVariant Value(std::uint32_t slot, int c) const;
    // Text of a String or Blob cell (empty for null); only for those types.
    std::string_view Text(std::uint32_t slot, int c) const;
    std::int64_t Int(std::uint32_t slot, int c) const {
        return FColumns[static_cast<std::size_t>(c)].Ints[slot];
    }

    void SetNull(std::uint32_t slot, int c);
    void SetInt(std::uint32_t slot, int c, std::int64_t v);
    void SetFloat(std::uint32_t slot, int c, double v);
    void SetBool(std::uint32_t slot, int c, bool v);
    void SetText(std::uint32_t slot, int c, std::string_view v);
    void SetValue(std::uint32_t slot, int c, const TVariant& v);

private:
    struct TColumn {
        TFieldType Type = TFieldType::ftString;
        bool Dynamic = false;
        std::vector<std::int64_t> Ints;     // Integer, Boolean
        std::vector<double> Floats;         // Float
        std::vector<std::uint64_t> Texts;   // String, Blob: offset into Chars
        std::vector<std::uint8_t> Nulls;    // Integer, Boolean, Float
        std::vector<char> Chars;
    };
    static constexpr std::uint64_t kNullText = ~std::uint64_t(0);
    void Retype(TColumn& col, TFieldType type);
    void PutText(TColumn& col, std::uint32_t slot, std::string_view v);
    static std::string_view TextAt(const TColumn& col, std::uint32_t slot);

    std::vector<TColumn> FColumns;
    std::vector<std::int64_t> FIdentity;
};

// ================================================================= fields ===

class TField : public TComponent {
    VCL_DECLARE_CLASS(TField)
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
    std::string AsString() const;      // null gives the empty text
    // The text AsString gives, without a copy where the dataset holds it as
    // text: valid until the record or its values change, or `scratch` is
    // used again; `scratch` holds the text when it has to be made (numbers)
    // and may then be longer than the text.
    std::string_view AsStringView(std::string& scratch) const;
    std::int64_t AsInteger() const;    // null gives 0
    double AsFloat() const;            // null gives 0
    bool AsBoolean() const;            // null gives false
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

// ============================================================== data links ===

// A data-aware component's attachment to a data source. Not a component: the
// component that makes it owns it (std::unique_ptr); destroying it detaches it.
// Notices arrive only while the link is active (attached to an enabled data
// source whose dataset is open), except ActiveChanged, which reports every
// change of the active state.
class TDataLink : public TPersistent {
    VCL_DECLARE_CLASS(TDataLink)
    friend class TDataSource;
    friend class TDataSet;

public:
    TDataLink() = default;
    ~TDataLink() override;

    TDataSource* DataSource() const { return FDataSource; }
    // Attaches to the data source (at the end of its links) and reports a
    // change of the active state at once; an error raised by that report
    // reaches the caller with the link attached.
    void SetDataSource(TDataSource* source);
    bool Active() const { return FActive; }
    TDataSet* DataSet() const;
    // Active and the dataset edits or inserts.
    bool Editing() const { return FEditing; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool v) { FReadOnly = v; }
    // Puts the dataset into edit state when it can be edited; whether it edits.
    bool Edit();

    // Notices. The defaults: DataSetScrolled and LayoutChanged call
    // DataSetChanged, which calls RecordChanged(nullptr); the others do nothing.
    virtual void ActiveChanged() {}
    virtual void DataSetChanged();
    virtual void DataSetScrolled(int distance);
    virtual void RecordChanged(TField* field) {}
    virtual void EditingChanged() {}
    virtual void LayoutChanged();
    // Before a post: a control writes its pending value into its field.
    virtual void UpdateData() {}

protected:
    // A link that hears notices even while the dataset's controls are disabled
    // (master links of detail datasets).
    bool FHearsWhenDisabled = false;

private:
    friend class TFieldDataLink;
    void DataEvent(TDataEvent event, TField* field, int info);
    void UpdateState();

    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    // A plain TFieldDataLink (no subclass that may react in overrides), set
    // when it attaches: without an OnDataChange handler it does nothing on a
    // change of the record or a move, so those notices are not sent to it (a
    // move happens for every record of a walk).
    bool FPlainFieldLink = false;
};

// A link to one field, named by FieldName. It has a bound field only while it
// is active and its name names a field of the dataset; it binds when it
// becomes active, when its name changes while active and when the dataset's
// fields change. A name the open dataset lacks raises the missing-field error
// (EDatabaseError naming field and dataset) from the call that made it bind.
class TFieldDataLink : public TDataLink {
    VCL_DECLARE_CLASS(TFieldDataLink)
public:
    TFieldDataLink();

    const std::string& FieldName() const { return FFieldName; }
    void SetFieldName(const std::string& name);
    TField* Field() const { return FField.get(); }
    // The component the link serves (borrowed; reads empty once destroyed).
    TComponent* Control() const { return FControl.get(); }
    void SetControl(TComponent* c) { FControl = c; }
    bool CanModify() const;

    void ActiveChanged() override;
    void LayoutChanged() override;
    void RecordChanged(TField* field) override;
    void EditingChanged() override;
    void UpdateData() override;

    TNotifyEvent OnDataChange;    // the bound field's value or record changed
    TNotifyEvent OnActiveChange;
    TNotifyEvent OnEditingChange;
    TNotifyEvent OnUpdateData;

private:
    void UpdateField();
    std::string FFieldName;
    TGuard<TField> FField;
    TGuard<TComponent> FControl;
};

// ============================================================ data source ===

class TDataSource : public TComponent {
    VCL_DECLARE_CLASS(TDataSource)
    friend class TDataSet;
    friend class TDataLink;

public:
    explicit TDataSource(TComponent* owner);
    ~TDataSource() override;
    void BeforeDestruction() override;

    TDataSet* DataSet() const { return FDataSet; }
    // Raises EDatabaseError when the dataset would follow itself through
    // master/detail links.
    void SetDataSet(TDataSet* dataSet);
    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool value);
    TDataSetState State() const;
    int DataLinkCount() const { return static_cast<int>(FLinks.size()); }
    TDataLink* GetDataLink(int index) const;  // raises EListError

    TDataChangeEvent OnDataChange;  // rows, cursor or a value changed (field or null)
    TNotifyEvent OnStateChange;
    TNotifyEvent OnUpdateData;

private:
    void DataEvent(TDataEvent event, TField* field, int info, bool controlsDisabled,
                   std::exception_ptr& firstError);
    void UpdateLinks(std::exception_ptr& firstError);
    void DetachAll() noexcept;
    void CheckNoCycle(TDataSet* dataSet) const;

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    TReceiverList<TDataLink> FLinks;  // borrowed, attach order
};

// =============================================================== dataset ===

class TDataSet : public TComponent {
    VCL_DECLARE_CLASS(TDataSet)
    friend class TField;
    friend class TDataSource;
    friend class TDataLink;
    class TMasterLink;

public:
    explicit TDataSet(TComponent* owner);
    ~TDataSet() override;
    void BeforeDestruction() override;
    // Opens the dataset if Active was set while it was being loaded.
    void Loaded() override;

    // ----- activation
    bool Active() const { return FState != TDataSetState::dsInactive; }
    // While the dataset is being loaded from a form the value is kept and
    // applied in Loaded, after the whole form has been read.
    void SetActive(bool value);
    void Open() { SetActive(true); }
    void Close() { SetActive(false); }
    TDataSetState State() const { return FState; }

    // ----- navigation (each raises EDatabaseError on a closed dataset)
    void First();
    void Last();
    void Next();
    void Prior();
    // Moves by up to `distance` records; returns how far it moved.
    int MoveBy(int distance);
    bool Eof() const { return FEof; }
    bool BOF() const { return FBof; }
    int RecNo() const {
        if (!Active() || FState == TDataSetState::dsInsert || !HasRecord()) return 0;
        return static_cast<int>(FRecNo + 1);
    }
    void SetRecNo(int recNo);
    int RecordCount() const;
    // The number of records without reading more rows: exact once every row
    // has been read; before, the larger of the rows read and the database's
    // estimate of the whole (a guess, good for reserving room).
    int ExpectedRecordCount() const;
    bool IsEmpty() const;
    // Re-reads the rows, staying on the current record while it exists.
    void Refresh();
    // Moves to the first record whose fields (`;`-separated names) have the
    // values; whether one was found (the cursor stays otherwise).
    bool Locate(std::string_view fieldNames, const std::vector<TVariant>& values);

    // ----- fields
    const std::vector<TField*>& Fields() const { return FFields; }
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    TField* GetField(int index) const;  // raises EListError
    // By column name, letter case ignored; nullptr when missing.
    TField* FindField(std::string_view fieldName) const;
    // As FindField; a missing name raises EDatabaseError naming it and the
    // dataset, with the fields the dataset has (and, when they are declared
    // fields, whether its table or query has the column all the same).
    TField* FieldByName(std::string_view fieldName) const;
    // The text AsString gives for `field` in row `index` (from 0) of the
    // current rows, read without moving the cursor and without any notice
    // (rows not read yet are read first, as RecordCount does). Raises
    // EDatabaseError on a closed dataset, for a field that is not bound to
    // this dataset and for a row that does not exist.
    std::string RowText(int index, const TField& field);
    // The columns of the open dataset (of a memory table: its definitions).
    const TFieldDefs& FieldDefs() const { return FFieldDefs; }

    // ----- bookmarks
    TBookmark GetBookmark();
    void GotoBookmark(TBookmark bookmark);
    void FreeBookmark(TBookmark bookmark);
    // Issued by this dataset, not freed, and its record is in the current rows.
    bool BookmarkValid(TBookmark bookmark) const;
    // -1, 0 or 1 by the records' order (an empty bookmark comes first).
    int CompareBookmarks(TBookmark a, TBookmark b) const;
    int BookmarkCount() const { return static_cast<int>(FBookmarks.size()); }
    // Makes room for `count` more bookmarks at once (a walk that takes one
    // per record); only a hint, nothing changes for the caller.
    void ReserveBookmarks(int count);

    // ----- notices
    // ----- read batches
    // Marks a stretch of reading over many records and their details (a tree
    // built from the dataset): a dataset whose store reads faster in one go
    // does so until the matching EndReadBatch (an SQLite connection keeps one
    // read transaction instead of taking the file lock for every statement).
    // Nests. Nothing else changes: notices, details and writes work as ever.
    void BeginReadBatch();
    void EndReadBatch() noexcept;
    bool InReadBatch() const { return FReadBatch > 0; }

    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    // ----- editing
    void Append();
    void Insert();
    void Edit();
    void Post();
    void Cancel();
    void Delete();
    // Posts a modified record, cancels an unmodified one.
    void CheckBrowseMode();
    // Append, the values assigned to the columns in order (null values left
    // unassigned), Post; on an error the new record is cancelled.
    virtual void AppendRecord(const std::vector<TVariant>& values);
    bool Modified() const { return FModified; }
    virtual bool CanModify() const { return true; }

    // ----- master/detail
    // The data source this dataset follows as a detail (or takes parameter
    // values from); none for a dataset that follows no master.
    virtual TDataSource* GetDataSource() const { return nullptr; }

    // ----- events
    TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose;
    TDataSetNotifyEvent BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
    TDataSetNotifyEvent BeforePost, AfterPost, BeforeCancel, AfterCancel;
    TDataSetNotifyEvent BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
    TDataSetNotifyEvent OnNewRecord;

    // Test hook: when set, runs at the start of First, Next, GetBookmark,
    // GotoBookmark and FreeBookmark (with a bookmark that is not empty) and of
    // a field's AsString; an error it raises is that operation's error, raised
    // before the operation has done anything. Empty by default.
    std::function<void(TDataSetOperation)> FaultHook;

    // "Owner.Name: " prefix used by every message about this dataset.
    std::string ErrorPrefix() const;

protected:
    // ----- what a concrete dataset provides
    // Fills FieldDefs, the store's columns and rows and the view. Raise to
    // refuse; the dataset then stays closed.
    virtual void InternalOpen() = 0;
    // Releases what InternalOpen acquired. Must not throw.
    virtual void InternalClose() noexcept = 0;
    // Re-reads the rows (the same columns) into store and view.
    virtual void InternalRefresh() = 0;
    // Writes a new record and returns its store slot (after it has been added
    // to the store). `beforeSlot` is the slot the record goes before, or -1 to
    // append. Raise to refuse: nothing may have changed then.
    virtual std::uint32_t InternalInsert(const std::vector<TVariant>& values,
                                         const std::vector<bool>& assigned, std::int64_t beforeSlot);
    // Writes the changed values of the record in `slot` and updates the store.
    virtual void InternalUpdate(std::uint32_t slot, const std::vector<TVariant>& values,
                                const std::vector<bool>& assigned);
    // Removes the record in `slot` from the backing data.
    virtual void InternalDelete(std::uint32_t slot);
    // The outermost BeginReadBatch and its EndReadBatch. Do nothing here.
    virtual void InternalBeginReadBatch() {}
    virtual void InternalEndReadBatch() noexcept {}
    // Reading in batches. A dataset that has not read all its rows yet
    // answers true from MoreRows; FetchMore then appends the next rows to the
    // store and to the end of the view: at least one, or none when none are
    // left, after which MoreRows is false. After InternalOpen and
    // InternalRefresh the view holds a row whenever the dataset has one. The
    // core reads on when the cursor would pass the last row read, and reads
    // the rest for Last, RecordCount, SetRecNo past the rows read, Locate and
    // a bookmark whose record is not among them. Default: all rows are read.
    virtual bool MoreRows() const { return false; }
    virtual void FetchMore() {}
    // The database's estimate of how many rows the dataset holds in all
    // (0: none).
    virtual std::int64_t EstimatedRowCount() const { return 0; }
    // Whether the identities survive a re-read (a table's rowid). Datasets
    // without stable identity have their bookmarks invalidated by a re-read.
    virtual bool StableIdentity() const { return true; }
    // Master followed: the master moved or changed. The default compares
    // CurrentMasterKeys with the keys of the last read and calls
    // InternalRefresh when they differ (or always when `contentChanged`).
    virtual void MasterChanged(bool contentChanged);
    // Whether a persistent field may read a column, by the field's type and
    // the column's declared type; opening refuses a field that does not fit,
    // naming both. Default: every field fits.
    virtual bool FieldFitsColumn(const TField& field, const TFieldDef& column) const;

    // ----- for concrete datasets
    TRecordStore& Store() { return FStore; }
    const TRecordStore& Store() const { return FStore; }
    // Slots of the current rows, in order.
    std::vector<std::uint32_t>& View() { return FView; }
    TFieldDefs& MutableFieldDefs() { return FFieldDefs; }
    // The view changed: positions of identities must be found anew.
    void ViewChanged() { FIndexValid = false; }
    // Raises EDatabaseError "<dataset>: <message>".
    [[noreturn]] void DatabaseError(const std::string& message) const;
    void CheckActive() const;
    void CheckInactive(const char* what) const;
    // Sends a notice to every data source and its links.
    void DataEvent(TDataEvent event, TField* field = nullptr, int info = 0);

    // Master/detail through key fields: the master link's data source and the
    // `;`-separated key names (own and master's).
    TDataSource* MasterLinkSource() const;
    void SetMasterLinkSource(TDataSource* source);
    const std::string& MasterFieldNames() const { return FMasterFields; }
    void SetMasterFieldNames(const std::string& names);
    const std::string& DetailFieldNames() const { return FDetailFields; }
    void SetDetailFieldNames(const std::string& names);
    // Whether a master filter applies (a master source and key names).
    bool HasMasterFilter() const;
    // The master's current key values, or false when the master has no
    // current record (no dataset, closed, disabled source, empty).
    bool MasterKeyValues(std::vector<TVariant>& keys) const;
    // The values the rows depend on, from the master's current record; false
    // when there are none. Default: HasMasterFilter() && MasterKeyValues().
    virtual bool CurrentMasterKeys(std::vector<TVariant>& keys) const;
    // Key values of the last read (valid when HasMasterKeys()).
    const std::vector<TVariant>& MasterKeys() const { return FMasterKeys; }
    bool HasMasterKeys() const { return FHasMasterKeys; }
    // Takes the master's key values for the next read.
    void CaptureMasterKeys();
    // Column numbers of the detail key names (raises naming a missing one).
    std::vector<int> DetailKeyColumns() const;
    // Whether two key values are equal: nulls never are; numbers compare as
    // numbers, everything else by text.
    static bool KeyEquals(const TVariant& a, const TVariant& b);
    // Raises when linking this dataset to `source` would make it follow itself.
    void CheckNoCycle(TDataSource* source) const;
    // Closes without events or errors (for destructors of concrete datasets).
    void CloseForDestruction() noexcept;

private:
    struct TBookmarkEntry {
        std::int64_t Identity;
        std::uint32_t Generation;
        std::uint32_t Place;  // the record's place when issued: where to look first
    };
    // The bookmarks issued and not yet freed, by handle: open addressing with
    // linear probing and no tombstones (a navigator's build issues one per
    // record, its removal frees them all).
    class TBookmarkTable {
    public:
        void Insert(std::uintptr_t handle, const TBookmarkEntry& entry);
        const TBookmarkEntry* Find(std::uintptr_t handle) const;
        bool Erase(std::uintptr_t handle);
        void Reserve(std::size_t count);  // room for `count` without growing
        std::size_t size() const { return FCount; }
        void clear() noexcept;

    private:
        struct TSlot {
            std::uintptr_t Handle = 0;  // 0: empty (handles start above 0)
            TBookmarkEntry Entry{};
        };
        std::size_t Home(std::uintptr_t handle) const;
        void Rehash(std::size_t capacity);
        TLargeVector<TSlot> FSlots;  // a power of two in size, or empty
        std::size_t FCount = 0;
    };
    void DoOpen();
    void DoClose(bool events);
    void BindFields();
    void DropDefaultFields() noexcept;
    void AddField(TField* f);
    void RemoveField(TField* f) noexcept;
    void FieldDestroyed(TField* f) noexcept;
    void AddDataSource(TDataSource* s);
    void RemoveDataSource(TDataSource* s) noexcept;
    void Fire(const TDataSetNotifyEvent& ev);
    bool HasRecord() const { return FRecNo >= 0; }
    std::uint32_t CurrentSlot() const { return FView[static_cast<std::size_t>(FRecNo)]; }
    void SetCursor(std::int64_t index);  // clamps, updates flags
    void CheckHasRecord(const char* what) const;
    // Value of a column for the current record (edit buffer while editing).
    TVariant ColumnValue(int column) const;
    std::string ColumnText(int column) const;
    std::string_view ColumnTextView(int column, std::string& scratch) const;
    bool ColumnIsNull(int column) const;
    void SetColumnValue(TField* field, const TVariant& v);
    void BuildIndex() const;
    std::int64_t PositionOf(std::int64_t identity) const;  // -1 when not in the view
    // Reads on until the view holds `count` rows; whether it does.
    bool FetchUntil(std::size_t count);
    void FetchAll();
    // As PositionOf, reading on while the record is not among the rows read.
    // A record still at `hint` is found there without the index.
    std::int64_t FindPosition(std::int64_t identity, std::size_t hint = std::size_t(-1));
    const TBookmarkEntry& CheckBookmark(TBookmark b, const char* what) const;
    void Rebuilt(std::int64_t keepIdentity, std::int64_t fallbackIndex);
    void FillMasterKeysOnInsert();
    void BeginInsert(bool append);
    void OnMasterLinkNotice(bool contentChanged);

    TDataSetState FState = TDataSetState::dsInactive;
    bool FStreamedActive = false;
    bool FOpening = false;
    TFieldDefs FFieldDefs;
    TRecordStore FStore;
    std::vector<std::uint32_t> FView;
    std::int64_t FRecNo = -1;  // index into FView; -1: no current record
    bool FBof = true;
    bool FEof = true;

    std::vector<TField*> FFields;                  // persistent (borrowed) or default (owned below)
    std::vector<TOwned<TField>> FDefaultFields;
    TReceiverList<TDataSource> FDataSources;      // borrowed, attach order

    // Bookmarks: handle number -> identity. Handles come from one process-wide
    // counter and are never reused.
    TBookmarkTable FBookmarks;
    std::uint32_t FGeneration = 0;  // bumped by re-reads of a dataset without stable identity
    // Position index: open addressing over identities of the view.
    mutable TLargeVector<std::int64_t> FIndexKeys;
    mutable TLargeVector<std::uint32_t> FIndexPos;
    mutable bool FIndexValid = false;

    int FDisableCount = 0;
    int FReadBatch = 0;
    bool FEventsHeld = false;

    // Editing
    std::vector<TVariant> FBuffer;
    std::vector<bool> FAssigned;
    bool FModified = false;
    bool FAppending = false;

    // Master/detail
    std::unique_ptr<TMasterLink> FMasterLink;
    std::string FMasterFields;
    std::string FDetailFields;
    std::vector<TVariant> FMasterKeys;
    bool FHasMasterKeys = false;
    bool FInMasterChange = false;
};

// Splits a `;`-separated list of names, trimming blanks; empty parts dropped.
std::vector<std::string> SplitFieldNames(std::string_view names);

// Values in the lines of data blocks (a memory table's records, a query's
// parameters): null, integers (-12), floats (2.5, 1e-3), True / False, and
// texts in double quotes ("" for a quote inside) with #nn for a character
// code between quoted parts ("one"#10"two").
std::string ValueToText(const TVariant& v, bool blob = false);
struct TValueText {
    std::string Text;
    bool Quoted = false;
};
// Splits a line of comma-separated values. Raises EConvertError naming the
// column (1-based character position) of malformed text.
std::vector<TValueText> SplitValueLine(std::string_view line);
// A value by its syntax: quoted -> text; null; True/False; integer; float.
// Raises EConvertError for anything else.
TVariant ValueOfText(const TValueText& item);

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

// A read batch for the life of a scope; safe when the dataset goes first.
class TReadBatch {
public:
    explicit TReadBatch(TDataSet* ds) : FDataSet(ds) {
        if (ds) ds->BeginReadBatch();
    }
    ~TReadBatch() {
        if (TDataSet* ds = FDataSet.get()) ds->EndReadBatch();
    }
    TReadBatch(const TReadBatch&) = delete;
    TReadBatch& operator=(const TReadBatch&) = delete;

private:
    TGuard<TDataSet> FDataSet;
};

} // namespace vcl
