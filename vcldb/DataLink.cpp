/*
 * Keeps a link's active and editing flags in step with its data source and dataset, and turns
 * changes of them into virtual notices. UpdateState is the one place that compares old and new
 * state. TFieldDataLink builds on it: activation, a new field name or a new layout makes it look
 * up its field again, and its notices end in the On... events.
 */
#include "DataLink.h"

#include "DataSet.h"
#include "DataSource.h"
#include "Field.h"

#include <exception>

namespace vcl {

TDataLink::~TDataLink() {
    if (FDataSource) FDataSource->FLinks.Remove(this);
    FDataSource = nullptr;
    TDataSet::NoticeRoutesChanged();
}

TDataSet* TDataLink::DataSet() const { return FDataSource ? FDataSource->DataSet() : nullptr; }

void TDataLink::SetDataSource(TDataSource* source) {
    if (source == FDataSource) return;
    TDataSet::NoticeRoutesChanged();
    if (FDataSource) FDataSource->FLinks.Remove(this);
    FDataSource = source;
    if (source) {
        // Asked before the link joins the list, so a notice already finds the handler in place.
        FRowNoticeHandler = RowNoticeHandler();
        source->FLinks.Add(this);
    }
    UpdateState();
}

void TDataLink::UpdateState() {
    TDataSet* ds = DataSet();
    const bool active = FDataSource && FDataSource->Enabled() && ds && ds->Active();
    const bool editing = active && (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert);
    // A change of activation swallows a change of editing: one ActiveChanged reports both. The
    // flags are stored before the call, so a handler that asks the link, or gets back here, sees
    // the new state.
    if (active != FActive) {
        FActive = active;
        TDataSet::NoticeRoutesChanged();
        FEditing = editing;
        ActiveChanged();
        return;
    }
    if (editing != FEditing) {
        FEditing = editing;
        EditingChanged();
    }
}

void TDataLink::DataSetChanged() { RecordChanged(nullptr); }
void TDataLink::DataSetScrolled(int) { DataSetChanged(); }
void TDataLink::LayoutChanged() { DataSetChanged(); }

bool TDataLink::Edit() {
    TDataSet* ds = DataSet();
    if (FActive && !FReadOnly && ds && ds->CanModify() && !FEditing) ds->Edit();
    return FEditing;
}

// ========================================================= TFieldDataLink ===

TFieldDataLink::TFieldDataLink() = default;

void TFieldDataLink::SetFieldName(const std::string& name) {
    if (name == FFieldName) return;
    FFieldName = name;
    UpdateField();
}

void TFieldDataLink::UpdateField() {
    TField* old = FField.get();
    // Unbound before the lookup, so a name that raises leaves no old field behind.
    FField = nullptr;
    TField* f = nullptr;
    if (Active() && !FFieldName.empty()) f = DataSet()->FieldByName(FFieldName);  // raises when missing
    FField = f;
    if (f != old) RecordChanged(nullptr);
}

void TFieldDataLink::ActiveChanged() {
    std::exception_ptr err;
    // The binding error waits until OnActiveChange has run, so the control still learns that the
    // link became active.
    try {
        UpdateField();
    } catch (...) {
        err = std::current_exception();
    }
    if (OnActiveChange) OnActiveChange(this);
    if (err) std::rethrow_exception(err);
}

void TFieldDataLink::LayoutChanged() {
    UpdateField();
    TDataLink::LayoutChanged();
}

void TFieldDataLink::RecordChanged(TField* field) {
    // A null field means the whole record and concerns every field link; otherwise only the link
    // bound to that field reacts.
    if ((!field || field == FField.get()) && OnDataChange) OnDataChange(this);
}

void TFieldDataLink::EditingChanged() {
    if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::UpdateData() {
    if (OnUpdateData) OnUpdateData(this);
}

bool TFieldDataLink::CanModify() const {
    TField* f = Field();
    TDataSet* ds = DataSet();
    return !ReadOnly() && f && !f->ReadOnly() && ds && ds->CanModify();
}

const TClassInfo& TDataLink::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TDataLink, TPersistent>("TDataLink");
    return info;
}
const TClassInfo& TFieldDataLink::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TFieldDataLink, TDataLink>("TFieldDataLink");
    return info;
}

}  // namespace vcl
