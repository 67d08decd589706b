/*
 * Runs the life of an open dataset: opening and closing, binding fields to columns, moving the
 * cursor, reading values and telling the data sources. FView lists the store slots of the rows
 * read so far and FRecNo is a 0-based index into it, -1 when closed; rows beyond are fetched on
 * demand through FetchUntil. Operations that need the rows or the cursor first call CatchUp, and
 * moves then settle a pending edit through CheckBrowseMode. While a record is edited or inserted,
 * values come from FBuffer instead of the store.
 */
#include "DataSet.h"

#include "DataSource.h"
#include "Field.h"
#include "detail/BookmarkTable.h"
#include "detail/MasterLink.h"
#include "detail/PositionIndex.h"
#include "detail/RecordStore.h"
#include "detail/Values.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace vcl {

using namespace dbdetail;

TDataSet::TDataSet(TComponent* owner)
    : TComponent(owner),
      FStore(std::make_unique<TRecordStore>()),
      FBookmarks(std::make_unique<TBookmarkTable>()),
      FIndex(std::make_unique<TPositionIndex>()) {}

TDataSet::~TDataSet() {
    // A concrete dataset has closed itself already (CloseForDestruction);
    // here only the links to other objects go.
    FState = TDataSetState::dsInactive;
    NoticeRoutesChanged();
    ForgetDeferredRead();
    FMasterLink.reset();
    // The list is emptied before the sources are told, so nothing a link does in response can
    // disturb this loop. Errors from the links are collected and dropped, because a destructor
    // must not throw.
    const std::vector<TDataSource*> sources = FDataSources.TakeAll();
    for (TDataSource* s : sources) {
        s->FDataSet = nullptr;
        std::exception_ptr ignored;
        s->UpdateLinks(ignored);
    }
    // Default fields go first and leave FFields with them, so the loop below touches only
    // persistent fields, which others own and which live on without a dataset.
    DropDefaultFields();
    for (TField* f : FFields) {
        f->FDataSet = nullptr;
        f->FColumn = -1;
    }
    FFields.clear();
    FBookmarks->Clear();
}

void TDataSet::BeforeDestruction() {
    TComponent::BeforeDestruction();
    NoticeRoutesChanged();
    // Closing happens here, while the concrete class is still whole, because DoClose needs its
    // InternalClose. The master link is then detached, and an error raised by that must not stop
    // the destruction.
    CloseForDestruction();
    if (FMasterLink) {
        try {
            FMasterLink->SetDataSource(nullptr);
        } catch (...) {}
    }
}

void TDataSet::CloseForDestruction() noexcept {
    if (!Active()) return;
    try {
        DoClose(false);
    } catch (...) {
        // A destruction goes on whatever a notice handler raised.
    }
}

void TDataSet::Loaded() {
    TComponent::Loaded();
    // SetActive only notes the wish while the component loads. The base Loaded must run first,
    // since SetActive would otherwise still see csLoading and merely store the value again.
    if (FStreamedActive) {
        FStreamedActive = false;
        SetActive(true);
    }
}

std::string TDataSet::ErrorPrefix() const { return DisplayName() + ": "; }

void TDataSet::DatabaseError(const std::string& message) const { throw EDatabaseError(ErrorPrefix() + message); }

void TDataSet::CheckInactive(const char* what) const {
    if (Active()) DatabaseError(std::string("cannot ") + what + " while the dataset is open");
}

// ----------------------------------------------------------- activation ---

void TDataSet::SetActive(bool value) {
    if (HasState(csLoading)) {
        FStreamedActive = value;
        return;
    }
    if (value == Active()) return;
    if (value) {
        if (HasState(csDestroying)) DatabaseError("cannot open a dataset that is being destroyed");
        DoOpen();
    } else {
        DoClose(true);
    }
}

void TDataSet::DoOpen() {
    if (FOpening) return;
    Fire(BeforeOpen);
    if (Active()) return;  // opened by the handler
    // Set only after BeforeOpen, so that an attempt to open again while the rows are being read
    // returns quietly instead of starting a second read.
    FOpening = true;
    NoticeRoutesChanged();
    try {
        FView.clear();
        FIndexValid = false;
        if (!StableIdentity()) ++FGeneration;
        // The master's keys are taken before the rows are read, as in Refresh. Fields are bound
        // last, because BindFields needs the column definitions that opening provides.
        CaptureMasterKeys();
        InternalOpen();
        BindFields();
    } catch (...) {
        // Undoes a half-done open: fields are unbound, default fields dropped and the rows
        // released. FState has not left dsInactive yet, so the dataset simply stays closed and
        // AfterOpen is not raised.
        FOpening = false;
        NoticeRoutesChanged();
        DropDefaultFields();
        for (TField* f : FFields) f->FColumn = -1;
        InternalClose();
        FView.clear();
        FIndexValid = false;
        throw;
    }
    FOpening = false;
    NoticeRoutesChanged();
    FState = TDataSetState::dsBrowse;
    NoticeRoutesChanged();
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    SetCursor(0);
    FBof = true;
    // The cursor, the edit buffer and the state are in place before anybody is told, because links
    // read values as soon as they become active. An error from a link reaches the caller with the
    // dataset open and skips AfterOpen.
    DataEvent(TDataEvent::deUpdateState);
    Fire(AfterOpen);
    if (!IsEmpty()) Fire(AfterScroll);
}

void TDataSet::DoClose(bool events) {
    if (events) Fire(BeforeClose);
    // Checked again because a BeforeClose handler may have closed the dataset itself. With events
    // false, as in a destruction, neither BeforeClose nor AfterClose is raised.
    if (!Active()) return;
    ForgetDeferredRead();
    FState = TDataSetState::dsInactive;
    NoticeRoutesChanged();
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    std::exception_ptr err;
    try {
        // The links hear of the closing while the field objects still exist, so they can let go of
        // them before DropDefaultFields frees them. An error raised here is held back until the
        // rows are released and AfterClose has run; otherwise the dataset would be left half
        // closed.
        DataEvent(TDataEvent::deUpdateState);
    } catch (...) {
        err = std::current_exception();
    }
    DropDefaultFields();
    for (TField* f : FFields) f->FColumn = -1;
    InternalClose();
    FView.clear();
    FIndexValid = false;
    FRecNo = -1;
    FBof = FEof = true;
    // The pages of the big arrays the dataset held (bookmarks, indexes) go
    // back to the system rather than waiting for the next big array.
    ReleaseCachedLargePages();
    if (events) Fire(AfterClose);
    if (err) std::rethrow_exception(err);
}

void TDataSet::BindFields() {
    // One persistent field is enough to suppress all default fields: then only the declared fields
    // are bound, each by name, and a missing or unfitting column raises. An error midway can leave
    // some fields bound, which DoOpen undoes. Without persistent fields every column gets a
    // default field of its own type.
    for (TField* f : FFields) f->FColumn = -1;
    if (!FFields.empty()) {
        for (TField* f : FFields) {
            int c = FFieldDefs.IndexOf(f->FFieldName);
            std::string who = f->Name().empty() ? std::string() : " (" + f->DisplayName() + ")";
            if (c < 0)
                DatabaseError("field '" + f->FFieldName + "'" + who + " has no column '" + f->FFieldName +
                              "' in this dataset");
            const TFieldDef& column = FFieldDefs[c];
            if (!FieldFitsColumn(*f, column))
                DatabaseError("field '" + f->FFieldName + "'" + who + " is a " + f->ClassName() +
                              ", which does not fit column '" + column.Name + "' declared " + column.DeclaredType);
            f->FColumn = c;
        }
        return;
    }
    for (int i = 0; i < FFieldDefs.Count(); ++i) {
        const TFieldDef& d = FFieldDefs[i];
        TOwned<TField> f(CreateField(d.DataType, nullptr));
        f->FFieldName = d.Name;
        f->FDefault = true;
        f->FDataSet = this;
        f->FColumn = i;
        FFields.push_back(f.get());
        FDefaultFields.push_back(std::move(f));
    }
}

// The base class accepts any pairing of field and column.
bool TDataSet::FieldFitsColumn(const TField&, const TFieldDef&) const { return true; }

void TDataSet::DropDefaultFields() noexcept {
    if (FDefaultFields.empty()) return;
    // The pointers leave FFields while the objects are still alive, since the test reads FDefault.
    // Clearing FDataSet afterwards means that a field being freed has no dataset left to unlink
    // from.
    FFields.erase(std::remove_if(FFields.begin(), FFields.end(), [](TField* f) { return f->FDefault; }), FFields.end());
    for (auto& f : FDefaultFields) {
        f->FDataSet = nullptr;
        f->FColumn = -1;
    }
    FDefaultFields.clear();
}

void TDataSet::AddField(TField* f) {
    FFields.push_back(f);
    f->FDataSet = this;
    f->FColumn = -1;
}

void TDataSet::RemoveField(TField* f) noexcept {
    FFields.erase(std::remove(FFields.begin(), FFields.end(), f), FFields.end());
    f->FDataSet = nullptr;
    f->FColumn = -1;
}

void TDataSet::FieldDestroyed(TField* f) noexcept {
    // Removed before the notice, so links that look up their field again cannot find the dying
    // one. A link whose field name is now missing raises, and that error is dropped because a
    // destruction is under way.
    RemoveField(f);
    if (Active() && !HasState(csDestroying)) {
        try {
            DataEvent(TDataEvent::deLayoutChange);
        } catch (...) {}
    }
}

void TDataSet::AddDataSource(TDataSource* s) {
    FDataSources.Add(s);
    NoticeRoutesChanged();
}

void TDataSet::RemoveDataSource(TDataSource* s) noexcept {
    FDataSources.Remove(s);
    NoticeRoutesChanged();
}

// -------------------------------------------------------------- notices ---

void TDataSet::DataEvent(TDataEvent event, TField* field, int info) {
    // Changes of activation and editing always go out, even with controls disabled. Other events
    // are remembered in FEventsHeld, and the flag is passed along rather than stopping here,
    // because the master links of details must still hear them.
    const bool disabled = ControlsDisabled() && event != TDataEvent::deUpdateState;
    if (disabled) FEventsHeld = true;
    if (FDataSources.empty()) return;
    // A master walked while its details wait: the notice would reach
    // nothing but their early return.
    if (event == TDataEvent::deDataSetScroll && gDeferredReads.load(std::memory_order_relaxed) > 0 &&
        (UnheardStands(disabled) || MoveGoesUnheard(disabled)))
        return;
    // Each source gets the same error slot, so one failing link does not silence the sources after
    // it. The first error is raised once the walk is over.
    std::exception_ptr first;
    // A source detached by an earlier one's links hears nothing more; the
    // walk ends when the dataset goes.
    TReceiverList<TDataSource>::TWalk walk(FDataSources);
    while (TDataSource* s = walk.Next()) s->DataEvent(event, field, info, disabled, first);
    if (first) std::rethrow_exception(first);
}

void TDataSet::DisableControls() { ++FDisableCount; }

void TDataSet::BeginReadBatch() {
    // Batches nest and only the outermost one reaches the concrete dataset. If starting it fails,
    // the count is taken back, so the caller must not call EndReadBatch for it.
    if (FReadBatch++ == 0) {
        try {
            InternalBeginReadBatch();
        } catch (...) {
            --FReadBatch;
            throw;
        }
    }
}

void TDataSet::EndReadBatch() noexcept {
    if (FReadBatch > 0 && --FReadBatch == 0) InternalEndReadBatch();
}

void TDataSet::EnableControls() {
    // A surplus call is ignored. After two DisableControls only the second EnableControls acts,
    // and however many events were held meanwhile, the links hear a single deDataSetChange, and
    // that only if the dataset is open.
    if (FDisableCount == 0) return;
    if (--FDisableCount == 0 && FEventsHeld) {
        FEventsHeld = false;
        if (Active()) DataEvent(TDataEvent::deDataSetChange);
    }
}

// ------------------------------------------------------------ navigation ---

// Every move starts here: a record being edited is posted or cancelled first.
void TDataSet::CheckBrowseMode() {
    CatchUp();
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) {
        // The controls write their pending values first, which can set FModified, so the flag must
        // be read after this notice. An edit in which nothing was assigned is cancelled rather
        // than posted.
        DataEvent(TDataEvent::deUpdateRecord);
        if (FModified) Post();
        else Cancel();
    }
}

void TDataSet::First() {
    if (FaultHook) FaultHook(TDataSetOperation::doFirst);
    CatchUp();
    CheckActive();
    CheckBrowseMode();
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(0);
    FBof = true;
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::Last() {
    CatchUp();
    CheckActive();
    CheckBrowseMode();
    // All rows must be read before the move, since the last entry of FView is otherwise only the
    // last row read so far. On a big result this is costly.
    FetchAll();
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(static_cast<std::int64_t>(FView.size()) - 1);
    FEof = true;
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::Next() {
    if (FaultHook) FaultHook(TDataSetOperation::doNext);
    MoveBy(1);
}
void TDataSet::Prior() { MoveBy(-1); }

int TDataSet::MoveBy(int distance) {
    CatchUp();
    CheckActive();
    CheckBrowseMode();
    if (distance == 0) return 0;
    // Reads just enough rows to know whether the target exists: from index 3 a move by 4 aims at
    // index 7 and asks for 8 rows.
    if (distance > 0 && !FEof && !FView.empty()) FetchUntil(static_cast<std::size_t>(FRecNo + distance + 1));
    Fire(BeforeScroll);
    std::int64_t moved = 0;
    const auto n = static_cast<std::int64_t>(FView.size());
    if (n == 0) {
        FBof = FEof = true;
    } else if ((distance > 0 && !FEof) || (distance < 0 && !FBof)) {
        FBof = FEof = false;
        std::int64_t target = FRecNo + distance;
        // A target outside the rows stops at the edge and sets the flag. With 5 rows, moving by 4
        // from index 3 aims at 7, lands on 4, sets FEof and returns 1. Next on the last row
        // therefore moves by 0 and sends no scroll notice, though BeforeScroll and AfterScroll are
        // still raised.
        if (target > n - 1) {
            target = n - 1;
            FEof = true;
        } else if (target < 0) {
            target = 0;
            FBof = true;
        }
        moved = target - FRecNo;
        FRecNo = target;
        if (moved != 0) DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(moved));
    }
    Fire(AfterScroll);
    return static_cast<int>(moved);
}

void TDataSet::SetRecNo(int recNo) {
    CatchUp();
    CheckActive();
    CheckBrowseMode();
    if (FView.empty()) return;
    if (recNo > 0) FetchUntil(static_cast<std::size_t>(recNo));
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    // The caller counts from 1 and the cursor from 0, so record 3 is index 2. An empty dataset has
    // returned above without raising any event.
    SetCursor(static_cast<std::int64_t>(recNo) - 1);
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

int TDataSet::RecordCount() {
    CatchUp();
    CheckActive();
    // The exact count forces every remaining row to be read; ExpectedRecordCount answers without
    // reading.
    FetchAll();
    return static_cast<int>(FView.size());
}

int TDataSet::ExpectedRecordCount() const {
    CatchUp();
    CheckActive();
    const auto read = static_cast<std::int64_t>(FView.size());
    if (!MoreRows()) return static_cast<int>(read);
    const std::int64_t guess = std::min<std::int64_t>(EstimatedRowCount(), std::numeric_limits<int>::max());
    // The estimate never undercuts what is already known: with 100 rows read, an estimate of 40
    // gives 100 and one of 5000 gives 5000. It is capped before the cast so that it fits an int.
    return static_cast<int>(std::max(read, guess));
}

bool TDataSet::IsEmpty() const {
    CatchUp();
    CheckActive();
    // A record being inserted counts, although it is not among the rows yet.
    return FView.empty() && FState != TDataSetState::dsInsert;
}

void TDataSet::Rebuilt(std::int64_t keepIdentity, std::int64_t fallbackIndex) {
    FIndexValid = false;
    std::int64_t pos = -1;
    // The smallest 64-bit value stands for "no identity to keep". If the record is found again the
    // cursor follows it to its new position; if not, the cursor goes back to the old index, for
    // which enough rows are fetched first.
    if (keepIdentity != std::numeric_limits<std::int64_t>::min()) pos = FindPosition(keepIdentity);
    if (pos < 0 && fallbackIndex >= 0) FetchUntil(static_cast<std::size_t>(fallbackIndex + 1));
    SetCursor(pos >= 0 ? pos : fallbackIndex);
}

void TDataSet::Refresh() {
    CatchUp();
    CheckActive();
    CheckBrowseMode();
    const bool had = HasRecord();
    // The identity has to be read before InternalRefresh replaces the rows. When identities do not
    // survive a re-read, the old one would mean nothing, so only the index is kept and FGeneration
    // moves on.
    const std::int64_t id =
        had && StableIdentity() ? FStore->Identity(CurrentSlot()) : std::numeric_limits<std::int64_t>::min();
    const std::int64_t oldIndex = FRecNo < 0 ? 0 : FRecNo;
    if (!StableIdentity()) ++FGeneration;
    CaptureMasterKeys();
    try {
        InternalRefresh();
    } catch (...) {
        // What the dataset now holds is what it could read; stay consistent.
        FIndexValid = false;
        SetCursor(oldIndex);
        throw;
    }
    Rebuilt(id, oldIndex);
    DataEvent(TDataEvent::deDataSetChange);
}

bool TDataSet::Locate(std::string_view fieldNames, const std::vector<TVariant>& values) {
    CatchUp();
    CheckActive();
    std::vector<std::string> names = SplitFieldNames(fieldNames);
    if (names.size() != values.size())
        DatabaseError("Locate needs one value for each of the " + std::to_string(names.size()) + " fields");
    std::vector<int> cols;
    // Names are resolved before CheckBrowseMode, so an unknown field raises without posting or
    // cancelling the current edit.
    for (const std::string& n : names) cols.push_back(FieldByName(n)->FColumn);
    CheckBrowseMode();
    // Scans from the first row, fetching further rows only as it reaches them. A hit moves the
    // cursor like any other move, with both scroll events. Without a hit all rows have been read
    // and the cursor stays where it is.
    for (std::size_t i = 0; i < FView.size() || FetchUntil(i + 1); ++i) {
        bool match = true;
        for (std::size_t k = 0; k < cols.size() && match; ++k) {
            TVariant v = FStore->Value(FView[i], cols[k]);
            // Null is matched explicitly, so searching for null finds a null value.
            match = (VarIsNull(v) && VarIsNull(values[k])) || KeyEquals(v, values[k]);
        }
        if (match) {
            Fire(BeforeScroll);
            const std::int64_t old = FRecNo;
            SetCursor(static_cast<std::int64_t>(i));
            DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
            Fire(AfterScroll);
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------- fields ---

TField* TDataSet::GetField(int index) const {
    if (index < 0 || index >= FieldCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in fields of " + DisplayName());
    return FFields[static_cast<std::size_t>(index)];
}

TField* TDataSet::FindField(std::string_view fieldName) const {
    for (TField* f : FFields)
        if (SameText(f->FFieldName, fieldName)) return f;
    return nullptr;
}

TField* TDataSet::FieldByName(std::string_view fieldName) const {
    if (TField* f = FindField(fieldName)) return f;
    std::string message = "Field '" + std::string(fieldName) + "' not found in dataset " + DisplayName();
    // Say which fields there are: with declared fields, those are all the
    // dataset has, whatever columns its table or query gives.
    constexpr std::size_t kListed = 20;
    std::string list;
    std::size_t listed = 0, declared = 0;
    for (TField* f : FFields) {
        // Declared fields are counted beyond the listing limit too. With 25 fields the message
        // names 20 and ends with ", and 5 more".
        if (!f->FDefault) ++declared;
        if (listed == kListed) continue;
        list += (listed++ ? ", " : "") + f->FFieldName;
        if (!f->FDefault && !f->Name().empty() && !SameText(f->Name(), f->FFieldName)) list += " (" + f->Name() + ")";
    }
    if (FFields.size() > listed) list += ", and " + std::to_string(FFields.size() - listed) + " more";
    if (declared > 0) {
        message += ": the dataset has declared fields (" + list + ")";
        if (FFieldDefs.IndexOf(fieldName) >= 0)
            message += ", and the column '" + std::string(fieldName) + "' of its table or query is not among them";
    } else if (!FFields.empty()) {
        message += " (its fields: " + list + ")";
    }
    throw EDatabaseError(message);
}

std::string TDataSet::RowText(int index, const TField& field) {
    CatchUp();
    CheckActive();
    if (field.FDataSet != this || field.FColumn < 0)
        DatabaseError("RowText: field '" + field.FFieldName + "' is not a bound field of this dataset");
    // The index is 0-based and the row is fetched if needed. Neither the cursor nor the events are
    // involved, and the text comes from the stored row, so a pending edit of that record does not
    // show.
    if (index < 0 || !FetchUntil(static_cast<std::size_t>(index) + 1))
        DatabaseError("RowText: there is no row " + std::to_string(index));
    const std::uint32_t slot = FView[static_cast<std::size_t>(index)];
    const int column = field.FColumn;
    switch (FStore->ColumnType(column)) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: return std::string(FStore->Text(slot, column));
        default: return VarToStr(FStore->Value(slot, column));
    }
}

TVariant TDataSet::ColumnValue(int column) const {
    CatchUp();
    // During an edit or insert the buffer answers, so assigned values are visible before they are
    // posted. Without a current record the value is null.
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
        return FBuffer[static_cast<std::size_t>(column)];
    if (!HasRecord()) return {};
    return FStore->Value(CurrentSlot(), column);
}

bool TDataSet::ColumnIsNull(int column) const {
    CatchUp();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert)
        return VarIsNull(FBuffer[static_cast<std::size_t>(column)]);
    if (!HasRecord()) return true;
    return FStore->IsNull(CurrentSlot(), column);
}

std::string TDataSet::ColumnText(int column) const {
    CatchUp();
    // In any state but browse this takes the general way through ColumnValue, which knows the edit
    // buffer. The cases below read text and integers straight from the store without building a
    // TVariant.
    if (FState != TDataSetState::dsBrowse) return VarToStr(ColumnValue(column));
    if (!HasRecord()) return {};
    const std::uint32_t slot = CurrentSlot();
    switch (FStore->ColumnType(column)) {
        case TFieldType::ftString:
        case TFieldType::ftBlob: return std::string(FStore->Text(slot, column));
        case TFieldType::ftInteger:
            if (FStore->IsNull(slot, column)) return {};
            return std::to_string(FStore->Int(slot, column));
        default: return VarToStr(FStore->Value(slot, column));
    }
}

std::string_view TDataSet::ColumnTextView(int column, std::string& scratch, TIntegerView* integer) const {
    CatchUp();
    // The returned view points into the store or into scratch, so it must be used before either
    // changes. The flags in integer are only set, never cleared, so the caller has to pass a fresh
    // one; they stay untouched for other column types and outside browse state.
    if (FState == TDataSetState::dsBrowse && HasRecord()) {
        const std::uint32_t slot = CurrentSlot();
        switch (FStore->ColumnType(column)) {
            case TFieldType::ftString:
            case TFieldType::ftBlob: return FStore->Text(slot, column);
            case TFieldType::ftInteger: {
                if (integer) integer->Integer = true;
                if (FStore->IsNull(slot, column)) {
                    if (integer) integer->Null = true;
                    return {};
                }
                const std::int64_t v = FStore->Int(slot, column);
                if (integer) integer->Value = v;
                // Written into the scratch text as it is, which keeps its
                // size from call to call: no reallocation, no copy.
                constexpr std::size_t kDigits = 24;
                // The longest 64-bit integer, with its sign, takes 20 characters, so the
                // conversion cannot run out of room. Only the returned view has the right length:
                // for 42 it covers 2 characters while scratch keeps its larger size.
                if (scratch.size() < kDigits) scratch.resize(kDigits);
                const auto r = std::to_chars(scratch.data(), scratch.data() + kDigits, v);
                return {scratch.data(), static_cast<std::size_t>(r.ptr - scratch.data())};
            }
            default: break;
        }
    }
    scratch = ColumnText(column);
    return scratch;
}

void TDataSet::SetColumnValue(TField* field, const TVariant& v) {
    CatchUp();
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        DatabaseError("cannot assign field '" + field->FFieldName + "': the dataset is not in edit or insert mode");
    if (field->FReadOnly) DatabaseError("field '" + field->FFieldName + "' is read-only");
    const int c = field->FColumn;
    if (c < 0) DatabaseError("field '" + field->FFieldName + "' is not bound to a column");
    TVariant value = v;
    // A fixed column takes only what it can hold; say so now, not at Post.
    if (!FStore->ColumnDynamic(c)) value = ConvertValue(v, FStore->ColumnType(c), field->DescribeForError());
    FBuffer[static_cast<std::size_t>(c)] = std::move(value);
    FAssigned[static_cast<std::size_t>(c)] = true;
    // This is what makes CheckBrowseMode post the record instead of cancelling it.
    FModified = true;
    DataEvent(TDataEvent::deFieldChange, field);
}

bool TDataSet::FetchUntil(std::size_t count) {
    // Returns whether the wanted number of rows exists; fewer is no error. New rows make the
    // position index stale. A fetch that adds nothing while still promising more raises, since the
    // loop would otherwise never end.
    while (FView.size() < count && MoreRows()) {
        const std::size_t before = FView.size();
        FetchMore();
        if (FView.size() != before) FIndexValid = false;
        else if (MoreRows()) DatabaseError("reading more rows gave none");
    }
    return FView.size() >= count;
}

// No dataset reaches this count, so the loop runs until MoreRows says no.
void TDataSet::FetchAll() { FetchUntil(std::numeric_limits<std::size_t>::max()); }

const TClassInfo& TDataSet::StaticClass() {
    using P = Published<TDataSet>;
    // Built once, on the first call. Active goes through SetActive, which is why a streamed True
    // waits for Loaded.
    static const TClassInfo info = MakeClassInfo<TDataSet, TComponent>(
        "TDataSet",
        {
            P::Boolean("Active", &TDataSet::Active, &TDataSet::SetActive, false)
                .Doc("Whether the dataset is open: True opens it, False closes it."),
            P::Event("BeforeOpen", &TDataSet::BeforeOpen)
                .Doc("Raised before the dataset opens; an error raised there keeps it closed."),
            P::Event("AfterOpen", &TDataSet::AfterOpen).Doc("Raised after the dataset has opened."),
            P::Event("BeforeClose", &TDataSet::BeforeClose).Doc("Raised before the dataset closes."),
            P::Event("AfterClose", &TDataSet::AfterClose).Doc("Raised after the dataset has closed."),
            P::Event("BeforeInsert", &TDataSet::BeforeInsert)
                .Doc("Raised before a new record is inserted; an error raised there stops the insert."),
            P::Event("AfterInsert", &TDataSet::AfterInsert)
                .Doc("Raised after a new record has been inserted, in insert state."),
            P::Event("BeforeEdit", &TDataSet::BeforeEdit)
                .Doc("Raised before the current record goes into edit state; an error raised there stops the edit."),
            P::Event("AfterEdit", &TDataSet::AfterEdit)
                .Doc("Raised after the current record has gone into edit state."),
            P::Event("BeforePost", &TDataSet::BeforePost)
                .Doc("Raised before an edited or inserted record is written; an error raised there keeps it unwritten, "
                     "in its state."),
            P::Event("AfterPost", &TDataSet::AfterPost)
                .Doc("Raised after an edited or inserted record has been written."),
            P::Event("BeforeCancel", &TDataSet::BeforeCancel).Doc("Raised before an edit or insert is cancelled."),
            P::Event("AfterCancel", &TDataSet::AfterCancel).Doc("Raised after an edit or insert has been cancelled."),
            P::Event("BeforeDelete", &TDataSet::BeforeDelete)
                .Doc("Raised before the current record is deleted; an error raised there keeps it."),
            P::Event("AfterDelete", &TDataSet::AfterDelete).Doc("Raised after a record has been deleted."),
            P::Event("BeforeScroll", &TDataSet::BeforeScroll).Doc("Raised before the cursor moves to another record."),
            P::Event("AfterScroll", &TDataSet::AfterScroll)
                .Doc("Raised after the cursor has moved to another record, and when the dataset opens on a first "
                     "record."),
            P::Event("OnNewRecord", &TDataSet::OnNewRecord)
                .Doc("Raised while a new record is inserted, to give its fields their first values."),
        });
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TDataSet::StaticClass()});
}  // namespace

}  // namespace vcl
