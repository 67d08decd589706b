/*
 * Changes records through a working copy of one row: FBuffer holds its values, FAssigned marks the
 * columns given one, and FState tells an edit from an insert. Edit or BeginInsert fills the copy,
 * Post hands it to InternalUpdate or InternalInsert, Cancel drops it, and both return to dsBrowse.
 * FView lists store slots in display order and FRecNo is a position in it, so an insert or delete
 * must update FView and set the cursor again.
 */
#include "DataSet.h"

#include "detail/RecordStore.h"
#include "detail/Values.h"

#include <algorithm>

namespace vcl {

using namespace dbdetail;

void TDataSet::CheckHasRecord(const char* what) const {
    if (!HasRecord()) DatabaseError(std::string("cannot ") + what + ": the dataset has no current record");
}

// The new row lives only in FBuffer until Post. CheckBrowseMode must run before the buffer is
// refilled, since a pending edit uses the same one.
void TDataSet::BeginInsert(bool append) {
    CatchUp();
    CheckActive();
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    CheckBrowseMode();
    Fire(BeforeInsert);
    const int n = FFieldDefs.Count();
    FBuffer.assign(static_cast<std::size_t>(n), TVariant{});
    FAssigned.assign(static_cast<std::size_t>(n), false);
    // With no current record there is nothing to insert before, so Insert then becomes an append.
    FAppending = append || !HasRecord();
    FState = TDataSetState::dsInsert;
    NoticeRoutesChanged();
    try {
        // Both steps run in dsInsert with the buffer ready, so values can be assigned; a failure
        // in either takes the dataset back to dsBrowse.
        FillMasterKeysOnInsert();
        Fire(OnNewRecord);
    } catch (...) {
        FState = TDataSetState::dsBrowse;
        NoticeRoutesChanged();
        FBuffer.clear();
        FAssigned.clear();
        throw;
    }
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterInsert);
}

void TDataSet::Append() { BeginInsert(true); }

// Nulls are skipped, leaving the column with whatever the master keys or OnNewRecord gave it:
// {null, 5} sets the second column only. Fewer values than columns are accepted.
void TDataSet::AppendRecord(const std::vector<TVariant>& values) {
    CheckActive();
    if (static_cast<int>(values.size()) > FFieldDefs.Count())
        DatabaseError(std::to_string(values.size()) + " values given for " + std::to_string(FFieldDefs.Count()) +
                      " columns");
    Append();
    try {
        for (std::size_t c = 0; c < values.size(); ++c) {
            if (VarIsNull(values[c])) continue;
            const int col = static_cast<int>(c);
            FBuffer[c] = FStore->ColumnDynamic(col)
                             ? values[c]
                             : ConvertValue(values[c], FStore->ColumnType(col),
                                            ErrorPrefix() + "field '" + FFieldDefs[col].Name + "'");
            FAssigned[c] = true;
            FModified = true;
        }
        Post();
    } catch (...) {
        Cancel();
        throw;
    }
}
void TDataSet::Insert() { BeginInsert(false); }

// Gives the new row the key values of the master record it is entered under, pairing keys and
// columns by position.
void TDataSet::FillMasterKeysOnInsert() {
    if (!HasMasterFilter()) return;
    std::vector<TVariant> keys;
    if (!MasterKeyValues(keys)) return;
    std::vector<int> cols = DetailKeyColumns();
    for (std::size_t i = 0; i < cols.size() && i < keys.size(); ++i) {
        FBuffer[static_cast<std::size_t>(cols[i])] =
            FStore->ColumnDynamic(cols[i]) ? keys[i]
                                           : ConvertValue(keys[i], FStore->ColumnType(cols[i]), ErrorPrefix() + "key");
        FAssigned[static_cast<std::size_t>(cols[i])] = true;
    }
}

void TDataSet::Edit() {
    CatchUp();
    CheckActive();
    if (FState == TDataSetState::dsEdit || FState == TDataSetState::dsInsert) return;
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    if (FView.empty()) {
        Append();
        return;
    }
    Fire(BeforeEdit);
    const int n = FFieldDefs.Count();
    FBuffer.resize(static_cast<std::size_t>(n));
    const std::uint32_t slot = CurrentSlot();
    for (int c = 0; c < n; ++c) FBuffer[static_cast<std::size_t>(c)] = FStore->Value(slot, c);
    // The buffer holds the whole row, but no column counts as assigned yet; Post skips the update
    // if none has been by then.
    FAssigned.assign(static_cast<std::size_t>(n), false);
    FModified = false;
    FState = TDataSetState::dsEdit;
    NoticeRoutesChanged();
    DataEvent(TDataEvent::deUpdateState);
    Fire(AfterEdit);
}

// If storing the row throws, state, buffer and marks are still in place, so the caller can post
// again or cancel.
void TDataSet::Post() {
    CatchUp();
    CheckActive();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert)
        DatabaseError("cannot post: the dataset is not in edit or insert mode");
    // Linked controls put their pending values into the record here, so BeforePost already sees
    // them.
    DataEvent(TDataEvent::deUpdateRecord);
    Fire(BeforePost);
    if (FState == TDataSetState::dsEdit) {
        if (std::find(FAssigned.begin(), FAssigned.end(), true) != FAssigned.end())
            InternalUpdate(CurrentSlot(), FBuffer, FAssigned);
    } else {
        // The store is told which slot to insert before, -1 for the end, while FView needs a
        // position. With FView {4, 7, 9}, FRecNo 1 and new slot 12, Insert passes 7 and leaves {4,
        // 12, 7, 9} with the cursor at 1.
        const std::int64_t before = FAppending || !HasRecord() ? -1 : static_cast<std::int64_t>(CurrentSlot());
        const std::uint32_t slot = InternalInsert(FBuffer, FAssigned, before);
        const std::int64_t at = FAppending || !HasRecord() ? static_cast<std::int64_t>(FView.size()) : FRecNo;
        FView.insert(FView.begin() + at, slot);
        FIndexValid = false;
        SetCursor(at);
    }
    FState = TDataSetState::dsBrowse;
    NoticeRoutesChanged();
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterPost);
}

void TDataSet::Cancel() {
    CatchUp();
    if (FState != TDataSetState::dsEdit && FState != TDataSetState::dsInsert) return;
    Fire(BeforeCancel);
    FState = TDataSetState::dsBrowse;
    NoticeRoutesChanged();
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    SetCursor(FRecNo);
    DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterCancel);
}

// A row being inserted is not stored yet, so deleting it is a Cancel. Otherwise the store goes
// first: if InternalDelete throws, FView and the state are unchanged.
void TDataSet::Delete() {
    CatchUp();
    CheckActive();
    if (FState == TDataSetState::dsInsert) {
        Cancel();
        return;
    }
    if (FView.empty()) DatabaseError("cannot delete: the dataset is empty");
    if (!CanModify()) DatabaseError("cannot modify a read-only dataset");
    Fire(BeforeDelete);
    const std::uint32_t slot = CurrentSlot();
    InternalDelete(slot);
    const bool wasEditing = FState == TDataSetState::dsEdit;
    FState = TDataSetState::dsBrowse;
    NoticeRoutesChanged();
    FBuffer.clear();
    FAssigned.clear();
    FModified = false;
    // FRecNo stays, so the following record moves into its place. When the last of 3 known rows
    // goes, FRecNo 2 equals the new size 2 and FetchUntil is asked for 3.
    FView.erase(FView.begin() + FRecNo);
    FIndexValid = false;
    if (static_cast<std::size_t>(FRecNo) >= FView.size()) {
        // The record after the deleted one may not have been read yet; the
        // delete is done, so a failed read shows at the next move instead.
        try {
            FetchUntil(static_cast<std::size_t>(FRecNo) + 1);
        } catch (const Exception&) {}
    }
    SetCursor(FRecNo);
    if (wasEditing) DataEvent(TDataEvent::deUpdateState);
    DataEvent(TDataEvent::deDataSetChange);
    Fire(AfterDelete);
    Fire(AfterScroll);
}

std::uint32_t TDataSet::InternalInsert(const std::vector<TVariant>&, const std::vector<bool>&, std::int64_t) {
    DatabaseError("cannot modify a read-only dataset");
}

void TDataSet::InternalUpdate(std::uint32_t, const std::vector<TVariant>&, const std::vector<bool>&) {
    DatabaseError("cannot modify a read-only dataset");
}

void TDataSet::InternalDelete(std::uint32_t) { DatabaseError("cannot modify a read-only dataset"); }

}  // namespace vcl
