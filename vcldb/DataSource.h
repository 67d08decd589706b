// DataSource: TDataSource, the connection between one dataset and its data
// links.
#pragma once

#include "../vcl/Classes.h"
#include "../vcl/ReceiverList.h"
#include "DBTypes.h"

#include <exception>

namespace vcl {

class TDataLink;

class TDataSource : public TComponent {
    VCL_DECLARE_CLASS(TDataSource)
    // The dataset sends its notices through DataEvent; a link joins and
    // leaves the list of links itself. Neither is for anyone else.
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
    void DataEvent(TDataEvent event, TField* field, int info, bool controlsDisabled, std::exception_ptr& firstError);
    void UpdateLinks(std::exception_ptr& firstError);
    void DetachAll() noexcept;
    void CheckNoCycle(TDataSet* dataSet) const;

    TDataSet* FDataSet = nullptr;
    bool FEnabled = true;
    TReceiverList<TDataLink> FLinks;  // borrowed, attach order
};

}  // namespace vcl
