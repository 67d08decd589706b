// DataLink: what a data-aware component attaches to a data source to hear of
// the dataset's activation, changes and moves: TDataLink, and TFieldDataLink
// for one field.
#pragma once

#include "../vcl/Classes.h"
#include "DBTypes.h"

#include <string>

namespace vcl {

// A data-aware component's attachment to a data source. Not a component: the
// component that makes it owns it (std::unique_ptr); destroying it detaches it.
// Notices arrive only while the link is active (attached to an enabled data
// source whose dataset is open), except ActiveChanged, which reports every
// change of the active state.
class TDataLink : public TPersistent {
    friend class TDataSet;
    VCL_DECLARE_CLASS(TDataLink)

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

    // The handler that alone reacts for this link to the notices about rows
    // (a change of the current record or of a field's value, new rows, a
    // move of the cursor), or none when the link reacts in its own overrides
    // (the default). Asked when the link attaches: while the handler it names
    // is empty the link is passed over on those notices (a move happens for
    // every record of a walk).
    virtual const TNotifyEvent* RowNoticeHandler() const { return nullptr; }
    // Whether the link hears the next notice about rows.
    bool HearsRowNotices() const { return !FRowNoticeHandler || *FRowNoticeHandler; }
    // Whether the link hears notices while the dataset's controls are
    // disabled (the master links of detail datasets do).
    bool HearsWhenDisabled() const { return FHearsWhenDisabled; }
    // The dataset that follows the data source through this link (a detail
    // dataset's master link); none for every other link.
    virtual TDataSet* FollowingDataSet() const { return nullptr; }
    // Takes the active and editing state anew from the data source and
    // reports a change (ActiveChanged, or else EditingChanged); the data
    // source calls it when its dataset's state changes.
    void UpdateState();

protected:
    bool FHearsWhenDisabled = false;

private:
    TDataSource* FDataSource = nullptr;
    bool FActive = false;
    bool FEditing = false;
    bool FReadOnly = false;
    const TNotifyEvent* FRowNoticeHandler = nullptr;  // RowNoticeHandler() when it attached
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
    // Its row notices reach OnDataChange alone. A subclass that reacts to
    // them in its own overrides (RecordChanged, DataSetChanged,
    // DataSetScrolled) answers nullptr.
    const TNotifyEvent* RowNoticeHandler() const override { return &OnDataChange; }

    TNotifyEvent OnDataChange;  // the bound field's value or record changed
    TNotifyEvent OnActiveChange;
    TNotifyEvent OnEditingChange;
    TNotifyEvent OnUpdateData;

private:
    void UpdateField();
    std::string FFieldName;
    TGuard<TField> FField;
    TGuard<TComponent> FControl;
};

}  // namespace vcl
