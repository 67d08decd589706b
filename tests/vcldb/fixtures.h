// Small shared fixtures for the data-access tests: a form-like root owning
// memory tables with master/detail links, and a link that records notices.
#pragma once

#include "DB.h"
#include "DataSetText.h"
#include "ErrorOf.h"
#include "MemTable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbtest {

using namespace vcl;

// Records every notice as "tag:what".
class TRecLink : public TDataLink {
public:
    // The log is borrowed and must outlive the link. Several links may share one, so the order of
    // its entries shows the order in which the links were told.
    TRecLink(std::string tag, std::vector<std::string>& log) : FTag(std::move(tag)), FLog(log) {}
    void ActiveChanged() override { FLog.push_back(FTag + (Active() ? ":on" : ":off")); }
    void DataSetChanged() override { FLog.push_back(FTag + ":changed"); }
    void EditingChanged() override { FLog.push_back(FTag + (Editing() ? ":edit" : ":browse")); }
    // A notice without a field is written as "-". Assigning Name under the tag "a" gives "a:record
    // Name".
    void RecordChanged(TField* f) override { FLog.push_back(FTag + ":record " + (f ? f->FieldName() : "-")); }

private:
    std::string FTag;
    std::vector<std::string>& FLog;
};

// The first line declares the fields and each further line is one record. The owner keeps the
// table; the caller gets a borrowed pointer to a table that is not opened here.
inline TMemTable* MakeTable(TComponent* owner, const std::string& name, const std::vector<std::string>& lines) {
    auto* t = new TMemTable(owner);
    t->SetName(name);
    t->LoadFromLines(lines);
    return t;
}

inline TDataSource* MakeSource(TComponent* owner, const std::string& name, TDataSet* ds) {
    auto* s = new TDataSource(owner);
    s->SetName(name);
    s->SetDataSet(ds);
    return s;
}

// Customers -> Orders -> Items, as memory tables on one root.
struct TShop {
    TOwned<TComponent> Form{new TComponent(nullptr)};
    TMemTable* Customers;
    TMemTable* Orders;
    TMemTable* Items;
    TDataSource* CustomersSource;
    TDataSource* OrdersSource;

    // Ann has orders 10, 11 and 13, Bob has 12 and Cy has none. Order 10 has two items, 11 and 12
    // one each, and 13 none, so moving either master also reaches an empty detail. The links are
    // set while the tables are closed, and a test opens what it needs.
    TShop() {
        Form->SetName("Shop");
        Customers =
            MakeTable(Form.get(), "Customers", {"ID: Integer, Name: String", "1, \"Ann\"", "2, \"Bob\"", "3, \"Cy\""});
        Orders = MakeTable(Form.get(), "Orders",
                           {"ID: Integer, CustID: Integer, Item: String", "10, 1, \"pen\"", "11, 1, \"ink\"",
                            "12, 2, \"cup\"", "13, 1, \"pad\""});
        Items = MakeTable(Form.get(), "Items", {"OrderID: Integer, Qty: Integer", "10, 1", "10, 2", "11, 5", "12, 7"});
        CustomersSource = MakeSource(Form.get(), "CustomersSource", Customers);
        OrdersSource = MakeSource(Form.get(), "OrdersSource", Orders);
        Orders->SetMasterSource(CustomersSource);
        Orders->SetMasterFields("ID");
        Orders->SetDetailFields("CustID");
        Items->SetMasterSource(OrdersSource);
        Items->SetMasterFields("ID");
        Items->SetDetailFields("OrderID");
    }
    // Masters first, so that each detail opens on its master's current record.
    void OpenAll() {
        Customers->Open();
        Orders->Open();
        Items->Open();
    }
};

using testsupport::Column;
using testsupport::ErrorOf;

}  // namespace dbtest
