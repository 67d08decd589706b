#include "DataSet.h"

#include "DataLink.h"
#include "DataSource.h"
#include "detail/MasterLink.h"
#include "detail/RecordStore.h"

#include <algorithm>

namespace vcl {

TDataSource* TDataSet::MasterLinkSource() const { return FMasterLink ? FMasterLink->DataSource() : nullptr; }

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
        if (inta && intb) return ia == ib;
        return (inta ? static_cast<double>(ia) : da) == (intb ? static_cast<double>(ib) : db);
    }
    return VarToStr(a) == VarToStr(b);
}

void TDataSet::OnMasterLinkNotice(bool contentChanged) {
    if (HasState(csDestroying)) return;
    MasterChanged(contentChanged);
}

void TDataSet::MasterChanged(bool contentChanged) {
    if (!Active() || FInMasterChange || FOpening) return;
    // Asked on every move of the master: the keys go into a vector kept
    // for it, so that a move to a record of the same keys allocates nothing.
    std::vector<TVariant>& keys = FNextMasterKeys;
    const bool has = CurrentMasterKeys(keys);
    if (!contentChanged && has == FHasMasterKeys && (!has || keys == FMasterKeys)) return;
    struct TReset {
        bool& Flag;
        ~TReset() { Flag = false; }
    } reset{FInMasterChange};
    FInMasterChange = true;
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
    DataEvent(TDataEvent::deDataSetChange);
    if (!FView.empty()) Fire(AfterScroll);
}

}  // namespace vcl
