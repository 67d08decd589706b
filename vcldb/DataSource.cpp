/*
 * Passes what happens in one dataset on to the links attached to a data source. The dataset calls
 * DataEvent, which walks FLinks, turns the notice into the matching call on each link that listens
 * and then raises the source's own event. A change of state, of the dataset or of Enabled goes
 * through UpdateLinks instead. An error from a link or handler does not stop a notice: the first
 * is kept in firstError, and the caller decides whether to raise it.
 */
#include "DataSource.h"

#include "DataLink.h"
#include "DataSet.h"
#include "detail/Values.h"

#include <algorithm>
#include <vector>

namespace vcl {

using namespace dbdetail;

namespace {

// One notice to one active link (for every link on every move: inline).
inline void Deliver(TDataLink& link, TDataEvent event, TField* field, int info) {
    switch (event) {
        case TDataEvent::deFieldChange: link.RecordChanged(field); break;
        case TDataEvent::deRecordChange: link.RecordChanged(nullptr); break;
        case TDataEvent::deDataSetChange: link.DataSetChanged(); break;
        case TDataEvent::deDataSetScroll: link.DataSetScrolled(info); break;
        case TDataEvent::deLayoutChange: link.LayoutChanged(); break;
        case TDataEvent::deUpdateRecord: link.UpdateData(); break;
        case TDataEvent::deUpdateState: link.UpdateState(); break;
    }
}

}  // namespace

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() { DetachAll(); }

void TDataSource::BeforeDestruction() {
    TComponent::BeforeDestruction();
    DetachAll();
}

// Called from destruction and therefore noexcept, so errors from links are swallowed. FDataSet is
// cleared before UpdateLinks, which makes State() answer dsInactive to a link that asks.
void TDataSource::DetachAll() noexcept {
    TDataSet::NoticeRoutesChanged();
    // Links hear that they are no longer active while still attached, then
    // all are let go.
    if (FDataSet) {
        FDataSet->RemoveDataSource(this);
        FDataSet = nullptr;
    }
    std::exception_ptr ignored;
    UpdateLinks(ignored);
    const std::vector<TDataLink*> links = FLinks.TakeAll();
    for (TDataLink* l : links) {
        try {
            l->SetDataSource(nullptr);  // inactive already: nothing more to report
        } catch (...) {}
    }
    // A detail that lost its master shows every record again.
    for (TDataLink* l : links)
        if (l->FollowingDataSet()) {
            try {
                l->ActiveChanged();
            } catch (...) {}
        }
}

// If D is a detail on this source, setting DataSet to D, or to a dataset whose masters lead to D,
// raises. With no details attached no loop can form and the walk is skipped.
void TDataSource::CheckNoCycle(TDataSet* dataSet) const {
    // Details attached here through master links must not be reached again by
    // following the new dataset's own masters.
    std::vector<const TDataSet*> details;
    for (TDataLink* l : FLinks)
        if (const TDataSet* detail = l->FollowingDataSet()) details.push_back(detail);
    if (details.empty()) return;
    TDataSet* d = dataSet;
    for (int steps = 0; d && steps < 100000; ++steps) {
        TDataSource* s = d->GetDataSource();
        if (std::find(details.begin(), details.end(), d) != details.end() || s == this)
            throw EDatabaseError(DisplayName() + ": circular data link: " + dataSet->DisplayName() +
                                 " would follow itself");
        d = s ? s->DataSet() : nullptr;
    }
}

// The loop check comes before any change, so a refusal keeps the old dataset. Links are told once
// the new one is in place; an error from them is raised after the walk, and the new connection
// stands.
void TDataSource::SetDataSet(TDataSet* dataSet) {
    if (dataSet == FDataSet) return;
    if (dataSet) CheckNoCycle(dataSet);
    if (FDataSet) FDataSet->RemoveDataSource(this);
    FDataSet = dataSet;
    if (dataSet) dataSet->AddDataSource(this);
    std::exception_ptr err;
    UpdateLinks(err);
    if (err) std::rethrow_exception(err);
}

// The flag changes before the links are told, because State() depends on it: switching off makes
// an open dataset look dsInactive.
void TDataSource::SetEnabled(bool value) {
    if (value == FEnabled) return;
    FEnabled = value;
    TDataSet::NoticeRoutesChanged();
    std::exception_ptr err;
    UpdateLinks(err);
    if (err) std::rethrow_exception(err);
}

TDataSetState TDataSource::State() const {
    return FDataSet && FEnabled ? FDataSet->State() : TDataSetState::dsInactive;
}

TDataLink* TDataSource::GetDataLink(int index) const {
    if (index < 0 || index >= DataLinkCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in data links of " + DisplayName());
    return FLinks[static_cast<std::size_t>(index)];
}

void TDataSource::UpdateLinks(std::exception_ptr& firstError) {
    // A link's reaction may destroy this source; the checker tells, so that OnStateChange is not
    // touched afterwards.
    TBailOutChecker gone(this);
    TReceiverList<TDataLink>::TWalk walk(FLinks);
    while (TDataLink* l = walk.Next()) {
        try {
            l->UpdateState();
        } catch (...) {
            KeepFirst(firstError);
        }
    }
    if (!gone.ShouldBailOut() && OnStateChange) {
        try {
            OnStateChange(this);
        } catch (...) {
            KeepFirst(firstError);
        }
    }
}

void TDataSource::DataEvent(TDataEvent event, TField* field, int info, bool controlsDisabled,
                            std::exception_ptr& firstError) {
    // State notices go out even when the source is disabled; the others stop at the FEnabled test
    // below.
    if (event == TDataEvent::deUpdateState) {
        UpdateLinks(firstError);
        return;
    }
    if (!FEnabled) return;
    // A link that does nothing on these is spared them.
    const bool rowNotice = event == TDataEvent::deDataSetScroll || event == TDataEvent::deDataSetChange ||
                           event == TDataEvent::deRecordChange || event == TDataEvent::deFieldChange;
    TBailOutChecker gone(this);
    // A link detached by an earlier one's reaction hears nothing more.
    TReceiverList<TDataLink>::TWalk walk(FLinks);
    // A link is skipped if it is inactive, if controls are disabled and it does not ask to hear
    // then, or if the notice concerns rows and it ignores those. HearsRowNotices has no say over
    // layout and update notices.
    const auto deaf = [controlsDisabled, rowNotice](const TDataLink* l) {
        return !l->Active() || (controlsDisabled && !l->HearsWhenDisabled()) || (rowNotice && !l->HearsRowNotices());
    };
    while (TDataLink* l = walk.Next(deaf)) {
        try {
            Deliver(*l, event, field, info);
        } catch (...) {
            KeepFirst(firstError);
        }
    }
    // The source's own events come after the links and stay silent while controls are disabled. A
    // destroyed source has no members left to read.
    if (gone.ShouldBailOut() || controlsDisabled) return;
    try {
        switch (event) {
            case TDataEvent::deFieldChange:
            case TDataEvent::deRecordChange:
            case TDataEvent::deDataSetChange:
            case TDataEvent::deDataSetScroll:
            case TDataEvent::deLayoutChange:
                // Only deFieldChange names a field; on the other notices the handler gets null,
                // whatever was passed in.
                if (OnDataChange) OnDataChange(this, event == TDataEvent::deFieldChange ? field : nullptr);
                break;
            case TDataEvent::deUpdateRecord:
                if (OnUpdateData) OnUpdateData(this);
                break;
            case TDataEvent::deUpdateState: break;
        }
    } catch (...) {
        KeepFirst(firstError);
    }
}

// Both properties go through the ordinary setters, so a dataset assigned by property name gets the
// same loop check and notices as one assigned in code.
const TClassInfo& TDataSource::StaticClass() {
    using P = Published<TDataSource>;
    static const TClassInfo info = MakeClassInfo<TDataSource, TComponent>(
        "TDataSource",
        {
            P::Ref<TDataSet>("DataSet", &TDataSource::DataSet, &TDataSource::SetDataSet)
                .Doc("The dataset whose records and notices the data source passes on to the controls and detail "
                     "datasets linked to it (nil: none)."),
            P::Boolean("Enabled", &TDataSource::Enabled, &TDataSource::SetEnabled, true)
                .Doc("Whether the data source passes the dataset's notices on; disabled, its links see the dataset as "
                     "closed."),
            P::Event("OnDataChange", &TDataSource::OnDataChange)
                .Doc("Raised after the dataset's rows, its cursor or a value changed; Field is the field whose value "
                     "changed, or nil."),
            P::Event("OnStateChange", &TDataSource::OnStateChange)
                .Doc("Raised after the dataset's state changed (opened, closed, editing, inserting), or the data "
                     "source's DataSet or Enabled did."),
            P::Event("OnUpdateData", &TDataSource::OnUpdateData)
                .Doc("Raised when a post is about to read the values of the linked controls into the record."),
        });
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TDataSource::StaticClass()});
}  // namespace

}  // namespace vcl
