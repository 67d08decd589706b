// DataSet: TDataSet, an open set of records with a cursor, fields,
// bookmarks, editing, master/detail following and notices to data links.
// Concrete datasets (TMemTable, the SQLite and PostgreSQL datasets) fill its
// rows. Its parts: DataSet.cpp (activation, fields, cursor, notices),
// DataSetEditing.cpp, DataSetMasterDetail.cpp and Bookmarks.cpp.
#pragma once

#include "../vcl/Classes.h"
#include "../vcl/ReceiverList.h"
#include "DBTypes.h"
#include "Field.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TDataSource;
class TRecordStore;
class TBookmarkTable;
class TPositionIndex;
struct TBookmarkEntry;

class TDataSet : public TComponent {
    VCL_DECLARE_CLASS(TDataSet)
    // A field reads and writes its column of the current record and joins or
    // leaves the fields; a data source joins or leaves the list of data
    // sources. Neither is for anyone else.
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
    bool Eof() const {
        CatchUp();
        return FEof;
    }
    bool BOF() const {
        CatchUp();
        return FBof;
    }
    int RecNo() const {
        CatchUp();
        if (!Active() || FState == TDataSetState::dsInsert || !HasRecord()) return 0;
        return static_cast<int>(FRecNo + 1);
    }
    void SetRecNo(int recNo);
    // Reads the rows not read yet first.
    int RecordCount();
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
    const TFieldDefs& FieldDefs() const {
        CatchUp();
        return FFieldDefs;
    }

    // ----- bookmarks
    TBookmark GetBookmark();
    void GotoBookmark(TBookmark bookmark);
    void FreeBookmark(TBookmark bookmark);
    // Issued by this dataset, not freed, and its record is in the current rows.
    // Reads on while the record is not among the rows read.
    bool BookmarkValid(TBookmark bookmark);
    // -1, 0 or 1 by the records' order (an empty bookmark comes first).
    // Reads on as BookmarkValid does.
    int CompareBookmarks(TBookmark a, TBookmark b);
    int BookmarkCount() const;
    // Frees every bookmark issued and not yet freed, at once, for a holder
    // that holds them all (BookmarkCount says so): each is then as if freed
    // with FreeBookmark. A fault hook set sees nothing of it.
    void FreeAllBookmarks() noexcept;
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
    // Deferred detail reads (on by default, where the dataset class allows
    // them): when the master moves while nothing can see this dataset's
    // rows (no data-aware control or data source handler attached, no
    // AfterScroll handler, no detail of its own that something can see, not
    // editing), the re-read waits until the rows are looked at: any move,
    // any read of its fields, records, position, bookmarks or columns, an
    // edit. It then reads for the keys the master stands on at that moment,
    // as the last of the skipped reads would have, and tells only its own
    // details, as the skipped notice would have: a link, data source or
    // handler that came meanwhile hears nothing of it. Off: every master
    // move re-reads at once.
    bool DeferDetailReads() const { return FDeferDetailReads; }
    void SetDeferDetailReads(bool value);
    // Makes a deferred re-read now (and those of the masters it follows).
    void CatchUp() const {
        // Only a dataset that waits itself or follows a master can have a
        // re-read to make.
        if ((FReadDeferred || FMasterLink) && gDeferredReads.load(std::memory_order_relaxed) > 0)
            const_cast<TDataSet*>(this)->CatchUpDeferred();
    }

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
    virtual std::uint32_t InternalInsert(const std::vector<TVariant>& values, const std::vector<bool>& assigned,
                                         std::int64_t beforeSlot);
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
    // Whether a re-read for the master may wait until the rows are looked at
    // (the class reads nothing but its rows then). Default: no.
    virtual bool CanDeferMasterRead() const { return false; }
    // Whether a persistent field may read a column, by the field's type and
    // the column's declared type; opening refuses a field that does not fit,
    // naming both. Default: every field fits.
    virtual bool FieldFitsColumn(const TField& field, const TFieldDef& column) const;

    // ----- for concrete datasets
    // The rows (vcldb/detail/RecordStore.h, for the library's sources).
    TRecordStore& Store() { return *FStore; }
    const TRecordStore& Store() const { return *FStore; }
    // Slots of the current rows, in order.
    std::vector<std::uint32_t>& View() { return FView; }
    const std::vector<std::uint32_t>& View() const { return FView; }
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
    bool HasRecord() const {
        CatchUp();
        return FRecNo >= 0;
    }
    std::uint32_t CurrentSlot() const { return FView[static_cast<std::size_t>(FRecNo)]; }
    void SetCursor(std::int64_t index);  // clamps, updates flags
    void CheckHasRecord(const char* what) const;
    // Value of a column for the current record (edit buffer while editing).
    TVariant ColumnValue(int column) const;
    std::string ColumnText(int column) const;
    // With integer, says whether the column holds an integer or null (see
    // TField::AsStringView).
    std::string_view ColumnTextView(int column, std::string& scratch, TIntegerView* integer = nullptr) const;
    bool ColumnIsNull(int column) const;
    void SetColumnValue(TField* field, const TVariant& v);
    std::int64_t PositionOf(std::int64_t identity) const;  // -1 when not in the view
    // Reads on until the view holds `count` rows; whether it does.
    bool FetchUntil(std::size_t count);
    void FetchAll();
    // As PositionOf, reading on while the record is not among the rows read.
    // A record still at `hint` is found there without the index.
    std::int64_t FindPosition(std::int64_t identity, std::size_t hint = std::size_t(-1));
    TBookmarkEntry CheckBookmark(TBookmark b, const char* what) const;
    [[noreturn]] void NotIssued(const char* what) const;
    void Rebuilt(std::int64_t keepIdentity, std::int64_t fallbackIndex);
    void FillMasterKeysOnInsert();
    void BeginInsert(bool append);
    void OnMasterLinkNotice(bool contentChanged);
    // Deferred re-reads: whether this one may wait now; the waiting one made.
    bool CanDeferRead() const;
    // Whether a move would change nothing for anyone hearing it: every link
    // that would hear it is the master link of a detail whose re-read waits
    // already for rows that changed, and no data source handler would run.
    // The answer is remembered while no dataset, data source or link changed
    // in a way that could alter it and no handler has been assigned. Asked
    // when UnheardStands has no remembered answer; remembers a yes.
    bool MoveGoesUnheard(bool controlsDisabled) const;
    // Whether MoveGoesUnheard's remembered yes stands (asked on every move).
    bool UnheardStands(bool controlsDisabled) const noexcept {
        return FUnheardAt == gNoticeRoutes.load(std::memory_order_relaxed) &&
               FUnheardEvents == TEventAssignments::Now() && FUnheardDisabled == controlsDisabled;
    }
    bool MoveGoesUnheardNow(bool controlsDisabled) const;
    // Something that decides who hears a move changed somewhere.
    static void NoticeRoutesChanged() noexcept { gNoticeRoutes.fetch_add(1, std::memory_order_relaxed); }
    void CatchUpDeferred();
    void ForgetDeferredRead() noexcept;
    // A re-read made late tells only the details (their master links).
    void NotifyDetailsOnly();

    TDataSetState FState = TDataSetState::dsInactive;
    bool FStreamedActive = false;
    bool FOpening = false;
    TFieldDefs FFieldDefs;
    std::unique_ptr<TRecordStore> FStore;  // never empty
    std::vector<std::uint32_t> FView;
    std::int64_t FRecNo = -1;  // index into FView; -1: no current record
    bool FBof = true;
    bool FEof = true;

    std::vector<TField*> FFields;  // persistent (borrowed) or default (owned below)
    std::vector<TOwned<TField>> FDefaultFields;
    TReceiverList<TDataSource> FDataSources;  // borrowed, attach order

    // Bookmarks: handle number -> identity. Handles come from one process-wide
    // counter and are never reused.
    std::unique_ptr<TBookmarkTable> FBookmarks;  // never empty
    std::uint32_t FGeneration = 0;               // bumped by re-reads of a dataset without stable identity
    // Positions of the view's identities: a cache, built on demand.
    std::unique_ptr<TPositionIndex> FIndex;  // never empty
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
    std::vector<std::string> FMasterFieldList;  // FMasterFields split
    std::string FDetailFields;
    std::vector<TVariant> FMasterKeys;
    std::vector<TVariant> FNextMasterKeys;  // MasterChanged's own
    bool FHasMasterKeys = false;
    bool FInMasterChange = false;
    // Deferred re-reads
    bool FDeferDetailReads = true;
    bool FReadDeferred = false;     // the master moved, the re-read waits
    bool FDeferredContent = false;  // ... and its rows changed meanwhile
    bool FCatchingUp = false;
    static inline std::atomic<int> gDeferredReads{0};  // datasets whose re-read waits
    static inline int gLateReads = 0;                  // late re-reads under way
    // MoveGoesUnheard's remembered answer: valid while gNoticeRoutes is
    // FUnheardAt (0: none) and the count of event assignments FUnheardEvents.
    static inline std::atomic<std::uint64_t> gNoticeRoutes{1};
    mutable std::uint64_t FUnheardAt = 0;
    mutable std::uint64_t FUnheardEvents = 0;
    mutable bool FUnheardDisabled = false;
};

// Run on every move, from each of the dataset's sources: inline.
inline void TDataSet::CheckActive() const {
    if (!Active()) DatabaseError("cannot perform this operation on a closed dataset");
    CatchUp();
}

inline void TDataSet::Fire(const TDataSetNotifyEvent& ev) {
    if (ev) ev(this);
}

inline void TDataSet::SetCursor(std::int64_t index) {
    const auto n = static_cast<std::int64_t>(FView.size());
    if (n == 0) {
        FRecNo = -1;
        FBof = FEof = true;
        return;
    }
    FRecNo = index < 0 ? 0 : index > n - 1 ? n - 1 : index;
    FBof = FEof = false;
}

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

}  // namespace vcl
