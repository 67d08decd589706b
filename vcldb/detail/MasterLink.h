// MasterLink: the link by which a detail dataset hears its master (private
// to the data-access library).
#pragma once

#include "../DataLink.h"
#include "../DataSet.h"

namespace vcl {

class TDataSet::TMasterLink : public TDataLink {
public:
    explicit TMasterLink(TDataSet* detail) : FDetail(detail) { FHearsWhenDisabled = true; }
    void ActiveChanged() override { FDetail->OnMasterLinkNotice(true); }
    void DataSetChanged() override { FDetail->OnMasterLinkNotice(true); }
    void DataSetScrolled(int) override { FDetail->OnMasterLinkNotice(false); }
    void LayoutChanged() override { FDetail->OnMasterLinkNotice(true); }
    TDataSet* FollowingDataSet() const override { return FDetail; }

private:
    TDataSet* FDetail;
};

}  // namespace vcl
