// MasterDetail: the published master/detail link of a table, whatever its
// database.
//
// TMasterDetailBase<TBase> gives a table over the dataset class TBase its
// MasterSource, MasterFields and DetailFields: the rows shown follow the
// master's current record through key fields (the dataset does the
// following). A template over the dataset class, so that each table keeps
// the dataset class of its database as its base; the concrete table
// publishes the properties from MasterDetailProperties().
#pragma once

#include "DB.h"

#include <string>
#include <vector>

namespace vcl {

template <class TBase>
class TMasterDetailBase : public TBase {
public:
    TDataSource* MasterSource() const { return this->MasterLinkSource(); }
    void SetMasterSource(TDataSource* source) { this->SetMasterLinkSource(source); }
    const std::string& MasterFields() const { return this->MasterFieldNames(); }
    void SetMasterFields(const std::string& names) { this->SetMasterFieldNames(names); }
    const std::string& DetailFields() const { return this->DetailFieldNames(); }
    void SetDetailFields(const std::string& names) { this->SetDetailFieldNames(names); }
    TDataSource* GetDataSource() const override { return MasterSource(); }

protected:
    using TBase::TBase;

    // The published MasterSource, MasterFields and DetailFields of table class C.
    template <class C>
    static std::vector<TPropInfo> MasterDetailProperties() {
        using P = Published<C>;
        return {
            P::template Ref<TDataSource>("MasterSource", &C::MasterSource, &C::SetMasterSource)
                .Doc("The data source of the master dataset: the table shows the rows whose DetailFields equal the "
                     "master's MasterFields on its current record, and follows it as it moves (nil: every row)."),
            P::String("MasterFields", &C::MasterFields, &C::SetMasterFields, std::string())
                .Doc("The master dataset's key fields, separated by ';', in the order of DetailFields."),
            P::String("DetailFields", &C::DetailFields, &C::SetDetailFields, std::string())
                .Doc("This table's fields, separated by ';', that must equal the master's MasterFields."),
        };
    }
};

}  // namespace vcl
