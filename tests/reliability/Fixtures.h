// The two fixtures of the reliability tests, on fault tables.
//  - TShop: a form with customers -> orders -> items, a structure tree and a
//    tree navigator over it, with counters of its events.
//  - TOrg: a self-referencing staff table and a parent-link navigator on it.
// Each holds a TFaultInjector (before the components, so that it outlives
// them) and a TMessageRecorder; a fixture owns every component it makes.
#pragma once

#include "FaultTable.h"

#include "Dialogs.h"
#include "FTreenav.h"
#include "Forms.h"
#include "Treenavi.h"

#include <optional>
#include <string>
#include <vector>

namespace reliability {

using namespace vcl;
using namespace vesker;

// The state when the fault was raised.
struct TShopAtFault {
    std::vector<int> Positions;
    int Nodes = 0;
    TTreeNode* Current = nullptr;
};

// Customers -> orders -> items as fault tables on one form, and a structure
// tree T1 > T2 > T3 beside a plain-text template T4 with a field child T5.
struct TShop {
    TFaultInjector Faults;
    TMessageRecorder Messages;
    TOwned<TForm> Form{new TForm(nullptr)};
    TFaultTable* Customers;
    TFaultTable* Orders;
    TFaultTable* Items;
    TStructureTree* Tree;
    TVeskerNavigator* Nav;
    TGuard<TVeskerNavigator> NavGuard;
    TTreeNode *T1, *T2, *T3, *T4, *T5;
    int Rejusts = 0;
    int Changes = 0;
    std::optional<TShopAtFault> At;     // the state at the fault
    TGuard<TTreeNode> PreviousCurrent;  // before the selection being made
    TGuard<TTreeNode> Selecting;
    int RejustsBefore = 0, ChangesBefore = 0;

    TFaultTable* Table(const char* name, std::vector<std::string> lines) {
        auto* t = new TFaultTable(Form.get(), Faults);
        t->SetName(name);
        t->LoadFromLines(lines);
        return t;
    }
    void Field(const char* name, const char* column, TDataSet* ds) {
        TField* f = new TStringField(Form.get());
        f->SetName(name);
        f->SetFieldName(column);
        f->SetDataSet(ds);
    }
    void Link(TMemTable* detail, TMemTable* master, const char* srcName, const char* mf, const char* df) {
        auto* src = new TDataSource(Form.get());
        src->SetName(srcName);
        src->SetDataSet(master);
        detail->SetMasterSource(src);
        detail->SetMasterFields(mf);
        detail->SetDetailFields(df);
    }

    explicit TShop(bool designing, bool isStatic) {
        Form->SetName("FaultForm");
        if (designing) Form->SetDesigning(true);
        Customers = Table("Customers", {"Caption: String, ID: Integer", "\"C1\", 1", "\"C2\", 2", "\"C3\", 3"});
        Orders = Table("Orders", {"Caption: String, ID: Integer, CustID: Integer", "\"O1\", 10, 1", "\"O2\", 11, 1",
                                  "\"O3\", 12, 2"});
        Items = Table("Items",
                      {"Caption: String, OrderID: Integer", "\"I1\", 10", "\"I2\", 10", "\"I3\", 11", "\"I4\", 12"});
        Link(Orders, Customers, "CustomersSource", "ID", "CustID");
        Link(Items, Orders, "OrdersSource", "ID", "OrderID");
        Field("CustName", "Caption", Customers);
        Field("CustKey", "ID", Customers);
        Field("OrderNo", "Caption", Orders);
        Field("OrderKey", "ID", Orders);
        Field("OrderCust", "CustID", Orders);
        Field("ItemName", "Caption", Items);
        Field("ItemOrder", "OrderID", Items);
        Customers->Open();
        Orders->Open();
        Items->Open();
        Customers->SetRecNo(2);  // building must bring every dataset back here
        Tree = new TStructureTree(Form.get());
        Tree->SetName("Structure");
        T1 = Tree->Items().Add(nullptr, "Customers:CustName");
        T2 = Tree->Items().AddChild(T1, "Orders:OrderNo");
        T3 = Tree->Items().AddChild(T2, "Items:ItemName");
        T4 = Tree->Items().Add(nullptr, "Totals");
        T5 = Tree->Items().AddChild(T4, "Items:ItemName");
        Nav = new TVeskerNavigator(Form.get());
        Nav->SetName("Navigator");
        NavGuard = Nav;
        Nav->set_StructureTree(Tree);
        Nav->set_Static(isStatic);
        Nav->SetOnRejust(TrejustobjectEvent(Form.get(), [this](TObject*, TTreeNode*) { ++Rejusts; }));
        Nav->OnChange = TTVChangedEvent(Form.get(), [this](TObject*, TTreeNode*) { ++Changes; });
    }

    int Bookmarks() const { return Customers->BookmarkCount() + Orders->BookmarkCount() + Items->BookmarkCount(); }
    std::vector<int> Positions() const { return {Customers->RecNo(), Orders->RecNo(), Items->RecNo()}; }
    // The first node captioned `text`, in index order.
    TTreeNode* Node(const std::string& text) const {
        for (int i = 0; i < Nav->Items().GetCount(); ++i)
            if (Nav->Items()[i]->Text() == text) return Nav->Items()[i];
        return nullptr;
    }
};

// The state of a TOrg when the fault was raised.
struct TOrgAtFault {
    int RecNo = 0;
    int Nodes = 0;
    TTreeNode* Selected = nullptr;
};

// Records (ID, caption, parent): a, c at the top; b, f below a; d, g below c;
// e below b. g shares b's ID text "2", so e appears below b and below g, and
// the second e needs a bookmark of its own.
struct TOrg {
    TFaultInjector Faults;
    TMessageRecorder Messages;
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TFaultTable* DS;
    TDataSource* Src;
    TBrennikNavigator* Nav;
    TGuard<TBrennikNavigator> NavGuard;
    std::optional<TOrgAtFault> At;
    TGuard<TTreeNode> Selecting;

    explicit TOrg(bool designing) {
        Root->SetName("Org");
        if (designing) Root->SetDesigning(true);
        DS = new TFaultTable(Root.get(), Faults);
        DS->SetName("Staff");
        DS->LoadFromLines({"ID: String, Caption: String, Parent: String", "\"1\", \"a\", \"\"", "\"2\", \"b\", \"1\"",
                           "\"3\", \"c\", \"\"", "\"4\", \"d\", \"3\"", "\"5\", \"e\", \"2\"", "\"6\", \"f\", \"1\"",
                           "\"2\", \"g\", \"3\""});
        DS->Open();
        DS->SetRecNo(3);
        Src = new TDataSource(Root.get());
        Src->SetName("StaffSource");
        Src->SetDataSet(DS);
        Nav = new TBrennikNavigator(Root.get());
        Nav->SetName("OrgChart");
        NavGuard = Nav;
        Nav->SetDataFieldID("ID");
        Nav->SetDataFieldShow("Caption");
        Nav->SetDataFieldParent("Parent");
        Nav->SetDataSource(Src);
    }
    // The first node captioned `text` after `skip` others, in index order.
    TTreeNode* Node(const std::string& text, int skip = 0) const {
        for (int i = 0; i < Nav->Items().GetCount(); ++i)
            if (Nav->Items()[i]->Text() == text && skip-- == 0) return Nav->Items()[i];
        return nullptr;
    }
};

}  // namespace reliability
