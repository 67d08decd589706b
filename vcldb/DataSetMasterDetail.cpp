/*
 * Keeps a detail dataset showing the rows that belong to its master's current record. A notice
 * from the master reaches MasterChanged, which compares the master's key values with those last
 * used and re-reads the rows only if they differ or the content changed. With deferral on, the
 * re-read can be put off by setting FReadDeferred, and CatchUpDeferred makes it later, masters
 * before details. Changes to the flags that decide who hears a move are followed by
 * NoticeRoutesChanged, so that an answer kept by MoveGoesUnheard can be known as old.
 */
#include "DataSet.h"

#include "DataLink.h"
#include "DataSource.h"
#include "detail/MasterLink.h"
#include "detail/RecordStore.h"

#include <algorithm>
#include <exception>

namespace vcl {

TDataSource* TDataSet::MasterLinkSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

// Follows the chain of masters upward from source. If A already follows this dataset, linking this
// dataset to a source on A visits A, then this one, and raises. The step limit ends the walk in a
// loop that does not pass through this dataset.
void TDataSet::CheckNoCycle(TDataSource* source) const {
    TDataSet* d = source ? source->DataSet() : nullptr;
    for (int steps = 0; d && steps < 100000; ++steps) {
        if (d == this)
            DatabaseError("circular data link: " + DisplayName() + " would follow itself through " +
                          source->DisplayName());
        TDataSource* s = d->GetDataSource();
        d = s ? s->DataSet() : nullptr;
    }
}

void TDataSet::SetMasterLinkSource(TDataSource* source) {
    if (source == MasterLinkSource()) return;
    CheckNoCycle(source);
    if (!FMasterLink) FMasterLink = std::make_unique<TMasterLink>(this);
    FMasterLink->SetDataSource(source);
    if (!source && Active()) OnMasterLinkNotice(true);  // no master any more: show every record
}

void TDataSet::SetMasterFieldNames(const std::string& names) {
    if (names == FMasterFields) return;
    FMasterFields = names;
    FMasterFieldList = SplitFieldNames(names);
    if (Active()) OnMasterLinkNotice(true);
}

void TDataSet::SetDetailFieldNames(const std::string& names) {
    if (names == FDetailFields) return;
    FDetailFields = names;
    if (Active()) OnMasterLinkNotice(true);
}

bool TDataSet::HasMasterFilter() const { return MasterLinkSource() && !FMasterFieldList.empty(); }

// False means there is no master record to take keys from: no source, disabled, closed, empty or
// in the middle of an insert. Otherwise keys gets one value per master field, in FMasterFieldList
// order.
bool TDataSet::MasterKeyValues(std::vector<TVariant>& keys) const {
    keys.clear();
    TDataSource* src = MasterLinkSource();
    TDataSet* m = src ? src->DataSet() : nullptr;
    if (!src || !src->Enabled() || !m || !m->Active() || m->State() == TDataSetState::dsInsert || m->FView.empty())
        return false;
    for (const std::string& n : FMasterFieldList) keys.push_back(m->FieldByName(n)->AsVariant());
    return true;
}

bool TDataSet::CurrentMasterKeys(std::vector<TVariant>& keys) const {
    keys.clear();
    return HasMasterFilter() && MasterKeyValues(keys);
}

void TDataSet::CaptureMasterKeys() {
    FHasMasterKeys = CurrentMasterKeys(FMasterKeys);
    if (!FHasMasterKeys) FMasterKeys.clear();
}

// The first detail column is matched with the first master field and so on, so unequal counts are
// an error.
std::vector<int> TDataSet::DetailKeyColumns() const {
    std::vector<std::string> detail = SplitFieldNames(FDetailFields);
    const std::vector<std::string>& master = FMasterFieldList;
    if (detail.size() != master.size())
        DatabaseError("DetailFields names " + std::to_string(detail.size()) + " fields but MasterFields names " +
                      std::to_string(master.size()));
    std::vector<int> cols;
    for (const std::string& n : detail) {
        int c = FFieldDefs.IndexOf(n);
        if (c < 0) DatabaseError("detail field '" + n + "' is not a column of this dataset");
        cols.push_back(c);
    }
    return cols;
}

// Null matches nothing, not even null. Two integers compare exactly; an integer and a double
// compare as doubles, so 5 equals 5.0. Other pairs compare by their text, letting the integer 5
// match the string 5.
bool TDataSet::KeyEquals(const TVariant& a, const TVariant& b) {
    if (VarIsNull(a) || VarIsNull(b)) return false;
    auto number = [](const TVariant& v, double& d, std::int64_t& i, bool& isInt) {
        if (auto* p = std::get_if<std::int64_t>(&v)) return i = *p, isInt = true, true;
        if (auto* p = std::get_if<double>(&v)) return d = *p, isInt = false, true;
        return false;
    };
    double da = 0, db = 0;
    std::int64_t ia = 0, ib = 0;
    bool inta = false, intb = false;
    if (number(a, da, ia, inta) && number(b, db, ib, intb)) {
        // Kept apart from the double comparison, where 9007199254740993 would round to
        // 9007199254740992 and two different keys would match.
        if (inta && intb) return ia == ib;
        return (inta ? static_cast<double>(ia) : da) == (intb ? static_cast<double>(ib) : db);
    }
    return VarToStr(a) == VarToStr(b);
}

void TDataSet::SetDeferDetailReads(bool value) {
    if (value == FDeferDetailReads) return;
    if (!value) CatchUp();
    FDeferDetailReads = value;
    NoticeRoutesChanged();
}

// A read may wait only if nobody would notice the old rows: no edit under way, no AfterScroll or
// OnDataChange handler, and every listening link leads to a detail that passes the same test in
// turn.
bool TDataSet::CanDeferRead() const {
    if (!FDeferDetailReads || !CanDeferMasterRead() || FState != TDataSetState::dsBrowse || AfterScroll) return false;
    // A bookmark held may be asked about (valid, compared) by its rows.
    if (BookmarkCount() > 0) return false;
    // Who hears the change of the rows: only details that may wait as well.
    for (std::size_t i = 0; i < FDataSources.size(); ++i) {
        const TDataSource* s = FDataSources[i];
        if (!s->Enabled()) continue;
        if (s->OnDataChange) return false;
        for (std::size_t k = 0; k < s->FLinks.size(); ++k) {
            const TDataLink* l = s->FLinks[k];
            if (!l->Active() || !l->HearsRowNotices()) continue;
            const TDataSet* d = l->FollowingDataSet();
            if (!d || d == this || !d->CanDeferRead()) return false;
        }
    }
    return true;
}

// Keeps a yes together with what it was valid for: the gNoticeRoutes value, the event assignments
// and controlsDisabled. FUnheardAt of 0 stands for no answer kept.
bool TDataSet::MoveGoesUnheard(bool controlsDisabled) const {
    FUnheardAt = 0;
    // Read first: a handler assigned while the answer is sought makes it old.
    const std::uint64_t events = TEventAssignments::Now();
    if (!MoveGoesUnheardNow(controlsDisabled)) return false;
    FUnheardAt = gNoticeRoutes.load(std::memory_order_relaxed);
    FUnheardEvents = events;
    FUnheardDisabled = controlsDisabled;
    return true;
}

bool TDataSet::MoveGoesUnheardNow(bool controlsDisabled) const {
    for (const TDataSource* s : FDataSources) {
        if (!s->Enabled()) continue;
        if (!controlsDisabled && s->OnDataChange) return false;
        for (const TDataLink* l : s->FLinks) {
            if (!l->Active() || (controlsDisabled && !l->HearsWhenDisabled())) continue;
            if (!l->HearsRowNotices()) continue;
            // The detail's MasterChanged would return at once: it waits, and
            // its rows are to be read again whatever keys come next.
            const TDataSet* d = l->FollowingDataSet();
            if (!d || d->FMasterLink.get() != l || !d->FReadDeferred || !d->FDeferredContent || d->FCatchingUp ||
                d->FInMasterChange || d->FOpening || !d->Active() || d->HasState(csDestroying) || !d->CanDeferRead())
                return false;
        }
    }
    return true;
}

void TDataSet::ForgetDeferredRead() noexcept {
    // gDeferredReads counts the waiting datasets, so the early return keeps one read from being
    // subtracted twice.
    if (!FReadDeferred) return;
    FReadDeferred = false;
    FDeferredContent = false;
    NoticeRoutesChanged();
    gDeferredReads.fetch_sub(1, std::memory_order_relaxed);
}

void TDataSet::CatchUpDeferred() {
    if (FCatchingUp) return;
    // The masters first: their late re-reads tell this one.
    if (TDataSource* src = MasterLinkSource())
        if (TDataSet* m = src->DataSet(); m && m != this) m->CatchUp();
    if (!FReadDeferred) return;
    const bool content = FDeferredContent;
    ForgetDeferredRead();
    struct TReset {
        bool& Flag;
        ~TReset() {
            Flag = false;
            --gLateReads;
            NoticeRoutesChanged();
        }
    } reset{FCatchingUp};
    // While this is set, MasterChanged skips the deferral branch and a nested CatchUpDeferred
    // returns at once. The reset object clears it and lowers gLateReads even if the re-read
    // throws.
    FCatchingUp = true;
    NoticeRoutesChanged();
    ++gLateReads;
    MasterChanged(content);
}

void TDataSet::NotifyDetailsOnly() {
    // What the skipped notice would have reached: nothing but the details.
    if (ControlsDisabled()) FEventsHeld = true;
    // One failing detail does not keep the others from being told; the first error is raised at
    // the end.
    std::exception_ptr first;
    TReceiverList<TDataSource>::TWalk walk(FDataSources);
    while (TDataSource* s = walk.Next()) {
        if (!s->Enabled()) continue;
        TReceiverList<TDataLink>::TWalk links(s->FLinks);
        while (TDataLink* l = links.Next()) {
            if (!l->Active() || !l->FollowingDataSet()) continue;
            try {
                l->DataSetChanged();
            } catch (...) {
                if (!first) first = std::current_exception();
            }
        }
    }
    if (first) std::rethrow_exception(first);
}

void TDataSet::OnMasterLinkNotice(bool contentChanged) {
    if (HasState(csDestroying)) return;
    MasterChanged(contentChanged);
}

void TDataSet::MasterChanged(bool contentChanged) {
    // Notices that come back during this dataset's own re-read are turned away by FInMasterChange.
    if (!Active() || FInMasterChange || FOpening) return;
    if (!FCatchingUp && CanDeferRead()) {
        if (!FReadDeferred) {
            FReadDeferred = true;
            gDeferredReads.fetch_add(1, std::memory_order_relaxed);
            NoticeRoutesChanged();
        }
        // Whether this move would have re-read: once one would have, the
        // late re-read is made whatever keys the master stands on by then.
        if (!FDeferredContent) {
            std::vector<TVariant>& keys = FNextMasterKeys;
            const bool has = CurrentMasterKeys(keys);
            // Once true it stays until the read is made: if the rows were read for key 7 and the
            // master moves to 8 and back to 7, the move to 8 has set it and the rows are read
            // again.
            FDeferredContent = contentChanged || has != FHasMasterKeys || (has && keys != FMasterKeys);
            if (FDeferredContent) NoticeRoutesChanged();
        }
        return;
    }
    // A read put off earlier can wait no longer, so its pending content change joins this notice.
    if (FReadDeferred) {
        contentChanged = contentChanged || FDeferredContent;
        ForgetDeferredRead();
    }
    // Asked on every move of the master: the keys go into a vector kept
    // for it, so that a move to a record of the same keys allocates nothing.
    std::vector<TVariant>& keys = FNextMasterKeys;
    const bool has = CurrentMasterKeys(keys);
    // Moving to another master record with the same key, say 7 to 7, ends here with rows and
    // cursor untouched. So does having no master record both before and now.
    if (!contentChanged && has == FHasMasterKeys && (!has || keys == FMasterKeys)) return;
    struct TReset {
        bool& Flag;
        ~TReset() {
            Flag = false;
            NoticeRoutesChanged();
        }
    } reset{FInMasterChange};
    FInMasterChange = true;
    NoticeRoutesChanged();
    // A pending edit of the detail has to be settled before its rows are replaced.
    CheckBrowseMode();
    FMasterKeys.swap(keys);
    FHasMasterKeys = has;
    if (!StableIdentity()) ++FGeneration;
    try {
        InternalRefresh();
    } catch (...) {
        FIndexValid = false;
        SetCursor(0);
        FBof = true;
        throw;
    }
    FIndexValid = false;
    SetCursor(0);
    FBof = true;
    // A late re-read stands for one made when nothing but details heard it.
    if (gLateReads > 0) return NotifyDetailsOnly();
    DataEvent(TDataEvent::deDataSetChange);
    if (!FView.empty()) Fire(AfterScroll);
}

}  // namespace vcl
