// Tree navigator and structure tree: template lookup, building, marks and
// bookmarks, selection synchronisation, form loading and lifetimes.
#include "Treenavi.h"

#include "DB.h"
#include "Dialogs.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "TreeShape.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;

namespace {

// A form with customers -> orders -> items as memory tables, persistent
// fields, a structure tree T1 > T2 > T3 and a navigator over it.
struct TShop {
    // The form owns each component created with Form.get(), so the raw pointers below are
    // borrowed: they dangle once the form goes or a test frees the component itself.
    TOwned<TForm> Form{new TForm(nullptr)};
    TMemTable* Customers;
    TMemTable* Orders;
    TMemTable* Items;
    TField* CustName;
    TField* OrderNo;
    TField* ItemName;
    TStructureTree* Tree;
    TVeskerNavigator* Nav;
    TTreeNode *T1, *T2, *T3;
    // One entry per recorded move, written as dataset name, colon and first field, for example
    // "Customers:C2". Entries are added only while Recording is on.
    std::vector<std::string> Moves;
    // A stack of datasets whose BeforeScroll has run and whose AfterScroll is still to come. It
    // tells a dataset's own move from a refresh that follows a master.
    std::vector<TDataSet*> Scrolling;
    // The template nodes passed to OnRejust, in the order raised. Recording does not gate this
    // list, so tests clear it after activation before they count events.
    std::vector<TTreeNode*> Rejust;
    bool Recording = false;

    // Takes the first line as the field definitions and the rest as records, and leaves the table
    // closed so that links and fields can be set up before it opens. The handlers capture this, so
    // a shop has to stay at its address.
    TMemTable* Table(const char* name, std::vector<std::string> lines) {
        auto* t = new TMemTable(Form.get());
        t->SetName(name);
        t->LoadFromLines(lines);
        // A move of the dataset itself (not a detail following its master)
        // runs BeforeScroll and AfterScroll around it.
        t->BeforeScroll = TDataSetNotifyEvent(Form.get(), [this](TDataSet* ds) { Scrolling.push_back(ds); });
        // An AfterScroll whose dataset is not on top of the stack had no BeforeScroll, so it is a
        // detail being refreshed and is ignored. While Customers moves to C2, for instance,
        // Customers is on top when Orders reports, and Orders is dropped. The pop comes before the
        // Recording test so that the stack stays balanced while recording is off.
        t->AfterScroll = TDataSetNotifyEvent(Form.get(), [this](TDataSet* ds) {
            if (Scrolling.empty() || Scrolling.back() != ds) return;
            Scrolling.pop_back();
            // The first field is the Caption column, because the constructor creates that
            // persistent field before the others of the same dataset.
            if (Recording) Moves.push_back(ds->Name() + ":" + ds->Fields()[0]->AsString());
        });
        return t;
    }
    // The form owns the field and the dataset is merely attached to it. That matters for getfield,
    // which does not find a field owned by a dataset.
    TField* Field(const char* name, const char* column, TDataSet* ds) {
        TField* f = new TStringField(Form.get());
        f->SetName(name);
        f->SetFieldName(column);
        f->SetDataSet(ds);
        return f;
    }
    // Shows in the detail just the records whose df column equals the mf column of the master's
    // current record. The data source between the two belongs to the form.
    void Link(TMemTable* detail, TMemTable* master, const char* srcName, const char* mf, const char* df) {
        auto* src = new TDataSource(Form.get());
        src->SetName(srcName);
        src->SetDataSet(master);
        detail->SetMasterSource(src);
        detail->SetMasterFields(mf);
        detail->SetDetailFields(df);
    }

    // The order of steps matters: design state is set before any component exists, and links and
    // persistent fields are in place before the tables open, masters ahead of their details.
    explicit TShop(bool designing = false) {
        Form->SetName("ShopForm");
        if (designing) Form->SetDesigning(true);
        // The keys give C1 the orders O1 and O2, and C2 the order O3; O1 has the items I1 and I2,
        // O2 has I3, O3 has I4. A full tree is therefore 2 + 3 + 4 = 9 nodes, the number many
        // tests below rely on.
        Customers = Table("Customers", {"Caption: String, ID: Integer", "\"C1\", 1", "\"C2\", 2"});
        Orders = Table("Orders", {"Caption: String, ID: Integer, CustID: Integer", "\"O1\", 10, 1", "\"O2\", 11, 1",
                                  "\"O3\", 12, 2"});
        Items = Table("Items",
                      {"Caption: String, OrderID: Integer", "\"I1\", 10", "\"I2\", 10", "\"I3\", 11", "\"I4\", 12"});
        Link(Orders, Customers, "CustomersSource", "ID", "CustID");
        Link(Items, Orders, "OrdersSource", "ID", "OrderID");
        CustName = Field("CustName", "Caption", Customers);
        Field("CustKey", "ID", Customers);
        OrderNo = Field("OrderNo", "Caption", Orders);
        Field("OrderKey", "ID", Orders);
        Field("OrderCust", "CustID", Orders);
        ItemName = Field("ItemName", "Caption", Items);
        Field("ItemOrder", "OrderID", Items);
        Customers->Open();
        Orders->Open();
        Items->Open();
        Tree = new TStructureTree(Form.get());
        Tree->SetName("Structure");
        // A template is written as dataset, colon, field name. The nesting of the three nodes
        // gives the levels of the tree that is built from them.
        T1 = Tree->Items().Add(nullptr, "Customers:CustName");
        T2 = Tree->Items().AddChild(T1, "Orders:OrderNo");
        T3 = Tree->Items().AddChild(T2, "Items:ItemName");
        Nav = new TVeskerNavigator(Form.get());
        Nav->SetName("Navigator");
        Nav->set_StructureTree(Tree);
        // Keeps the second argument, which is the template node and not the navigator's own node;
        // tests compare it with T1, T2 and T3.
        Nav->SetOnRejust(TrejustobjectEvent(Form.get(), [this](TObject*, TTreeNode* n) { Rejust.push_back(n); }));
    }
    // Sums the bookmarks held in the three datasets. In run state the navigator holds one for each
    // record node, so a sum above the node count, or above zero after deactivation, means that one
    // was left behind.
    int Bookmarks() const { return Customers->BookmarkCount() + Orders->BookmarkCount() + Items->BookmarkCount(); }
    // The node whose caption is `text`.
    TTreeNode* Node(const std::string& text) const {
        // Returns the first match in index order, or nullptr when there is none. Where a caption
        // occurs twice, as after a refresh that lists the same orders under both customers, the
        // node nearer the top is the one returned.
        for (int i = 0; i < Nav->Items().GetCount(); ++i)
            if (Nav->Items().GetNodeFromIndex(i)->Text() == text) return Nav->Items().GetNodeFromIndex(i);
        return nullptr;
    }
    // The tree as "caption(level)" in index order.
    std::string Shape() const { return testsupport::IndexShape(Nav->Items()); }
};

}  // namespace

// ----------------------------------------------------------- getfield ---

TEST(Getfield, ResolvesTheFieldNamePartAmongFormsThenDataModules) {
    TShop shop;
    TOwned<TDataModule> dm(new TDataModule(nullptr));
    auto* dmField = new TStringField(dm.get());
    dmField->SetName("Shared");
    auto* formField = new TStringField(shop.Form.get());
    formField->SetName("shared");
    auto* dmOnly = new TStringField(dm.get());
    dmOnly->SetName("OnlyInModule");
    auto* owned = new TStringField(shop.Customers);  // owned by a dataset, not by a form
    owned->SetName("Inner");

    // Each row pairs a template text with the field it has to resolve to; nullptr stands for a
    // text that names no reachable field.
    struct Case {
        const char* text;
        TField* expected;
    } cases[] = {
        {"Customers:CustName", shop.CustName},
        {"NoColonHere", nullptr},
        {"Customers:", nullptr},
        {":CustName", shop.CustName},
        {"Orders:CustName", shop.CustName},  // the dataset part is not used
        {"Customers: CustName", nullptr},    // a blank belongs to the name
        {"Customers :CustName", shop.CustName},
        {"x:CUSTNAME", shop.CustName},  // letter case ignored
        {"a:b:CustName", nullptr},      // second colon stays in the name
        {"x:Shared", formField},        // a form wins over a data module
        {"x:OnlyInModule", dmOnly},
        {"x:Inner", nullptr},      // not owned by a form or data module
        {"x:Customers", nullptr},  // a component that is not a field
        {"DatasetName(?):CustName", shop.CustName},
    };
    // One node serves all the rows, so an answer remembered for the previous text would show up as
    // a wrong result in the next row.
    TTreeNode* n = shop.Tree->Items().Add(nullptr, "");
    for (const Case& c : cases) {
        n->SetText(c.text);
        EXPECT_EQ(getfield(n), c.expected) << c.text;
    }
}

TEST(Getfield, AFieldFoundBeforeIsFoundAgainOnlyWhileTheSearchFindsIt) {
    // Held by pointer because the last step destroys the whole shop while the test goes on.
    auto shop = std::make_unique<TShop>();
    // Created after the shop's form and therefore met later in the search. Its CustName is the
    // answer only while the first form has no field of that name.
    TOwned<TForm> later(new TForm(nullptr));
    later->SetName("LaterForm");
    auto* laterField = new TStringField(later.get());
    laterField->SetName("CustName");
    TTreeNode* n = shop->Tree->Items().Add(nullptr, "x:CustName");
    TField* first = shop->CustName;
    // Each step changes what the search meets, then asks again.
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<TField*()> expected;
    } steps[] = {
        {"found in the first form", [] {}, [&] { return first; }},
        {"asked again", [] {}, [&] { return first; }},
        {"renamed", [&] { first->SetName("Renamed"); }, [&] { return laterField; }},
        {"named so again", [&] { first->SetName("CustName"); }, [&] { return first; }},
        {"destroyed", [&] { first->Free(); }, [&] { return laterField; }},
        {"a new one in the first form",
         [&] {
             // Reassigns the captured variable, so the expectation of this step reads the new
             // field. The lower-case name also checks that letter case does not matter.
             first = new TStringField(shop->Form.get());
             first->SetName("custname");
         },
         [&] { return first; }},
        {"the first form gone", [&] { shop.reset(); }, [&] { return laterField; }},
    };
    for (const Step& st : steps) {
        st.change();
        if (!shop) {
            // The template tree went with its form: ask through a tree of the later form.
            auto* tree = new TStructureTree(later.get());
            // The old node was destroyed with the shop, so n has to point at a fresh one before
            // getfield reads it.
            n = tree->Items().Add(nullptr, "x:CustName");
        }
        EXPECT_EQ(getfield(n), st.expected()) << st.what;
    }
}

TEST(Getfield, AnAnswerFromAModuleOrOfNoFieldLastsOnlyWhileTheSearchGivesIt) {
    TShop shop;
    TTreeNode* n = shop.Tree->Items().Add(nullptr, "x:Moving");
    TOwned<TDataModule> dm;
    // Changes owner from step to step through InsertComponent. It is back in the module when the
    // module is destroyed, so from then on the pointer dangles and no later expectation reads it.
    TStringField* field = nullptr;
    struct Step {
        const char* what;
        std::function<void()> change;
        std::function<TField*()> expected;
    } steps[] = {
        {"nothing of that name", [] {}, [] { return nullptr; }},
        {"a data module that holds it",
         [&] {
             dm.reset(new TDataModule(nullptr));
             field = new TStringField(dm.get());
             field->SetName("Moving");
         },
         [&] { return field; }},
        {"moved into the first form", [&] { shop.Form->InsertComponent(field); }, [&] { return field; }},
        {"moved to a dataset", [&] { shop.Customers->InsertComponent(field); }, [] { return nullptr; }},
        {"back in the module", [&] { dm->InsertComponent(field); }, [&] { return field; }},
        {"the module gone", [&] { dm.reset(); }, [] { return nullptr; }},
        {"another template text on the same node", [&] { n->SetText("x:CustName"); }, [&] { return shop.CustName; }},
    };
    for (const Step& st : steps) {
        st.change();
        EXPECT_EQ(getfield(n), st.expected()) << st.what;
        // The second question meets whatever the first one left behind, including a remembered "no
        // field", and has to give the same answer.
        EXPECT_EQ(getfield(n), st.expected()) << st.what << ", asked again";
    }
}

TEST(Getfield, AnErrorShowsFldAndGivesNothing) {
    // Collects the messages that would be shown. getfield turns its own error into the text "fld"
    // and a null result, so nothing is thrown at the caller.
    TMessageRecorder messages;
    EXPECT_EQ(getfield(nullptr), nullptr);
    ASSERT_EQ(messages.Messages().size(), 1u);
    EXPECT_EQ(messages.Messages()[0], "fld");
}

TEST(Getfield, ToStrGivesDecimalText) {
    EXPECT_EQ(toStr(0), "0");
    EXPECT_EQ(toStr(-42), "-42");
    EXPECT_EQ(toStr(2147483647), "2147483647");
    // The smallest int is written as a subtraction because 2147483648 does not fit an int, so the
    // direct literal would have a wider type.
    EXPECT_EQ(toStr(-2147483647 - 1), "-2147483648");
}

// ------------------------------------------------------------ building ---

TEST(Building, EagerActivationBuildsTheWholeTreeWithOneBookmarkPerRecordNode) {
    TShop shop;
    // Puts Orders on O2 before the build. The check below still expects O1: going back to C1 makes
    // the detail read its records again and start at the first.
    shop.Orders->Next();  // positions are restored after building
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Shape(), "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)");
    // One bookmark for each of the nine record nodes and none beyond that, so the positions saved
    // during the walk were released.
    EXPECT_EQ(shop.Bookmarks(), 9);
    EXPECT_EQ(shop.CustName->AsString(), "C1");
    EXPECT_EQ(shop.OrderNo->AsString(), "O1");  // the detail follows its restored master
    // Run state: OnRejust once, for the first node's template, nothing selected.
    ASSERT_EQ(shop.Rejust.size(), 1u);
    EXPECT_EQ(shop.Rejust[0], shop.T1);
    EXPECT_EQ(shop.Nav->GetSelection(), nullptr);
    for (int i = 0; i < shop.Nav->Items().GetCount(); ++i) {
        TTreeNode* n = shop.Nav->Items().GetNodeFromIndex(i);
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->ObjType, OTfield);
        EXPECT_NE(m->Bookmark, nullptr);
        // A node stands at the same depth as the template it came from, since each template level
        // gives one tree level.
        EXPECT_EQ(n->GetLevel(), m->StructNode->GetLevel());
    }
    shop.Nav->Set_Active(false);
    EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
    EXPECT_EQ(shop.Bookmarks(), 0);
}

TEST(Building, PlainTextTemplatesAndImagesAndGrouping) {
    TShop shop;
    shop.T2->SetImageIndex(4);
    // The built node takes ImageIndex for both of its images, so O1 below shows 4 twice and the 9
    // appears nowhere.
    shop.T2->SetSelectedIndex(9);  // not used
    // The part after the colon, " see file", names no field, so the template counts as plain text
    // and gives one node under each customer. Children are grouped by template: all orders with
    // their items come first, then the note.
    TTreeNode* label = shop.Tree->Items().AddChild(shop.T1, "Notes: see file");
    label->SetImageIndex(2);
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Shape(),
              "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) Notes: see file(1) C2(0) O3(1) I4(2) Notes: see file(1)");
    TTreeNode* o1 = shop.Node("O1");
    EXPECT_EQ(o1->ImageIndex(), 4);
    EXPECT_EQ(o1->SelectedIndex(), 4);
    TTreeNode* note = shop.Node("Notes: see file");
    EXPECT_EQ(TVeskerNavigator::MarkOf(note)->ObjType, OTstring);
    // A plain-text node stands for no record, so there is no position to keep.
    EXPECT_EQ(TVeskerNavigator::MarkOf(note)->Bookmark, nullptr);
    EXPECT_EQ(note->ImageIndex(), 2);
}

TEST(Building, OnDemandBuildsOneLevelPerDoubleClick) {
    TShop shop;
    // With static off, activation builds the top level alone; lower levels wait for a double
    // click.
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0)");
    int dbl = 0;
    shop.Nav->OnDblClick = TNotifyEvent(shop.Form.get(), [&](TObject*) { ++dbl; });
    shop.Nav->DblClick();  // nothing selected: nothing built, the event still runs
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0)");
    TTreeNode* c2 = shop.Node("C2");
    shop.Nav->SetSelection(c2);  // moves customers to C2 first
    // Builds the children of the selected node from the current records. Customers stands on C2
    // here, so Orders holds just O3.
    shop.Nav->DblClick();
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0) O3(1)");
    EXPECT_TRUE(c2->Expanded());
    shop.Nav->DblClick();  // has children now: nothing more
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0) O3(1)");
    // All three double clicks raised the event, including the two that built nothing.
    EXPECT_EQ(dbl, 3);
}

// A handler that renames the caption's field or changes the template's text
// while the records are walked: each later caption follows the change.
TEST(Building, CaptionsFollowAFieldOrTemplateChangedDuringTheWalk) {
    // The second customer's caption shows the change. A template that no longer resolves gives its
    // own text as the caption, while one that now reaches the ID column gives C2's key, 2.
    struct Case {
        const char* what;
        std::function<void(TShop&)> change, undo;
        const char* shape;
    } cases[] = {
        {"field renamed", [](TShop& s) { s.CustName->SetName("Elsewhere"); },
         [](TShop& s) { s.CustName->SetName("CustName"); }, "C1(0) Customers:CustName(0)"},
        {"template retargeted", [](TShop& s) { s.T1->SetText("Customers:CustKey"); },
         [](TShop& s) { s.T1->SetText("Customers:CustName"); }, "C1(0) 2(0)"},
        {"field destroyed, another named so",
         [](TShop& s) {
             s.CustName->Free();
             s.Form->FindComponent("CustKey")->SetName("CustName");
         },
         [](TShop&) {}, "C1(0) 2(0)"},
    };
    for (const Case& c : cases) {
        TShop shop;
        bool changed = false;
        // Runs after each node is built. std::exchange lets the change happen at the first call
        // only, so C1 keeps its old caption and C2 is captioned afterwards.
        shop.Nav->OnNodeBuilt = [&](TTreeNode*, TDataSet*) {
            if (!std::exchange(changed, true)) c.change(shop);
        };
        shop.Nav->Set_Active(true);
        EXPECT_EQ(shop.Shape(), c.shape) << c.what;
        // Releasing a bookmark goes through the template's field, so the template is made to
        // resolve again before the navigator is deactivated. The third case needs no undo because
        // another field already carries the name.
        c.undo(shop);
        shop.Nav->Set_Active(false);
    }
}

TEST(Building, EmptyDatasetAndMissingStructureTree) {
    TShop shop;
    // The table is emptied while closed and then opened again. An open dataset without records
    // adds no nodes under the orders and is no error, unlike a closed one.
    shop.Items->Close();
    shop.Items->EmptyTable();
    shop.Items->Open();
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Shape(), "C1(0) O1(1) O2(1) C2(0) O3(1)");
    shop.Nav->Set_Active(false);
    shop.Nav->set_StructureTree(nullptr);
    shop.Rejust.clear();
    // Without a structure tree there is no template to report, so activation succeeds with no
    // nodes and no OnRejust.
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
    EXPECT_TRUE(shop.Rejust.empty());
}

TEST(Building, ChildTemplateOnTheParentsDatasetListsAllRecordsAndReturns) {
    TShop shop;
    shop.Tree->Items().Clear();
    TTreeNode* a = shop.Tree->Items().Add(nullptr, "x:CustName");
    // Both levels walk the same dataset, and no master link narrows the inner walk, so each
    // customer lists both customers: 2 + 2 * 2 = 6 nodes. The inner walk has to put the dataset
    // back on the outer record, or the outer walk would stop after C1.
    shop.Tree->Items().AddChild(a, "x:CustName");
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Shape(), "C1(0) C1(1) C2(1) C2(0) C1(1) C2(1)");
    EXPECT_EQ(shop.CustName->AsString(), "C1");
}

TEST(Building, AnInterruptedWalkStillReleasesItsSavedBookmark) {
    TShop shop;
    shop.Nav->set_Static(true);
    // A closed detail makes the walk fail on its First.
    shop.Items->Close();
    // The walk gets as far as O1 and fails on the items below it. The exception reaches the
    // caller, the navigator stays active, and the two nodes built so far remain.
    EXPECT_THROW(shop.Nav->Set_Active(true), EDatabaseError);
    EXPECT_TRUE(shop.Nav->Active());
    EXPECT_EQ(shop.Shape(), "C1(0) O1(1)");
    shop.Nav->Set_Active(false);
    // Deactivation releases the bookmarks of the nodes. Zero therefore also proves that the
    // positions saved by the interrupted walks were let go as the exception passed.
    EXPECT_EQ(shop.Bookmarks(), 0);
}

TEST(Building, DesignStateCarriesNoBookmarksAndSelectsTheFirstNode) {
    TShop shop(true);
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    EXPECT_EQ(shop.Bookmarks(), 0);
    TTreeNode* c1 = shop.Node("C1");
    // Design state selects the first node on activation, where run state selects none. It expands
    // that node by one level only, and OnRejust is not raised.
    EXPECT_EQ(shop.Nav->GetSelection(), c1);
    EXPECT_EQ(shop.Nav->CurrentNode(), c1);
    EXPECT_TRUE(c1->Expanded());
    EXPECT_FALSE(shop.Node("O1")->Expanded());
    EXPECT_FALSE(shop.Node("C2")->Expanded());
    EXPECT_TRUE(shop.Rejust.empty());
}

// ----------------------------------------------------------- removal ---

TEST(Removal, EveryRouteReleasesEachMarkExactlyOnce) {
    TShop shop;
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    ASSERT_EQ(shop.Bookmarks(), 9);
    // Removing a node takes its whole subtree along: three bookmarks go, 9 - 3 = 6.
    shop.Nav->DelTheNode(shop.Node("O1"));  // O1, I1, I2
    EXPECT_EQ(shop.Bookmarks(), 6);
    EXPECT_EQ(shop.Shape(), "C1(0) O2(1) I3(2) C2(0) O3(1) I4(2)");
    // Removes O3 and I4 but keeps C2 itself, which leaves C1, O2, I3 and C2: four bookmarks.
    shop.Nav->DelChildrenNode(shop.Node("C2"));
    EXPECT_EQ(shop.Bookmarks(), 4);
    // A refresh does not move Customers to the refreshed node first, so C2 gets the orders of C1.
    // That adds O1, I1, I2, O2 and I3, which brings the count from 4 back to 9.
    shop.Nav->RefreshChildrenNode(shop.Node("C2"));  // from where the datasets stand: customers on C1
    EXPECT_EQ(shop.Shape(), "C1(0) O2(1) I3(2) C2(0) O1(1) I1(2) I2(2) O2(1) I3(2)");
    // Two nodes are called I3 at this point; this deletes the first one, under C1.
    shop.Node("I3")->Delete();  // the tree view's own route
    EXPECT_EQ(shop.Bookmarks(), 8);
    // A null node stands for the root, so the whole tree is rebuilt and both customers get their
    // own orders again.
    shop.Nav->RefreshChildrenNode(nullptr);
    EXPECT_EQ(shop.Bookmarks(), 9);
    shop.Nav->Set_Active(false);
    EXPECT_EQ(shop.Bookmarks(), 0);
}

TEST(Removal, ATemplateThatNoLongerResolvesDropsItsMarkOnly) {
    TShop shop;
    shop.Nav->Set_Active(true);
    int before = shop.Customers->BookmarkCount();
    ASSERT_EQ(before, 2);
    // A mark reaches its dataset through the template's text as it reads at the time of release.
    // With this text no field is found, so the two bookmarks stay counted in Customers although
    // their nodes go.
    shop.T1->SetText("Customers:Gone");
    shop.Nav->Set_Active(false);
    EXPECT_EQ(shop.Customers->BookmarkCount(), 2);  // not released, reclaimed by the dataset later
    EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
}

TEST(Removal, CurrentNodeIsDroppedWithItsNodeOrAncestor) {
    TShop shop;
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    shop.Nav->SetSelection(shop.Node("C1"));
    shop.Nav->SetSelection(shop.Node("I2"));
    ASSERT_EQ(shop.Nav->CurrentNode(), shop.Node("I2"));
    // I2, the current node, lies below O1 and goes with it, so the navigator has to forget it
    // instead of keeping a dangling pointer.
    shop.Nav->DelTheNode(shop.Node("O1"));
    EXPECT_EQ(shop.Nav->CurrentNode(), nullptr);
    shop.Nav->RefreshCurrentChildrenNode();  // no current node: the whole tree
    EXPECT_EQ(shop.Shape(), "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)");
}

TEST(Removal, DestructionInEitherOrderLeavesNothingBehind) {
    {
        TShop shop;
        shop.Nav->set_Static(true);
        shop.Nav->Set_Active(true);
        // The navigator goes first, while the datasets still exist: it gives its bookmarks back
        // and clears the link the structure tree holds to it.
        shop.Nav->Free();
        EXPECT_EQ(shop.Bookmarks(), 0);
        EXPECT_EQ(shop.Tree->Navigator(), nullptr);
    }
    {
        TShop shop;
        shop.Nav->set_Static(true);
        shop.Nav->Set_Active(true);
        shop.Tree->Free();  // the marks let go before their templates go
        EXPECT_EQ(shop.Nav->StructureTree(), nullptr);
        EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
        EXPECT_EQ(shop.Bookmarks(), 0);
    }
    {
        TShop shop;
        shop.Nav->set_Static(true);
        shop.Nav->Set_Active(true);
        // The marks of the item nodes now refer to a dataset that no longer exists. No expectation
        // follows, because the check is that selecting such a node and then deactivating both run
        // through without an exception.
        shop.Items->Free();  // a dataset first: its bookmarks go with it
        shop.Nav->SetSelection(shop.Node("I1"));
        shop.Nav->Set_Active(false);
    }
}

// ---------------------------------------------------- template changes ---

TEST(Templates, ReplacedTemplatesMakeEveryUserReleaseAndRebuild) {
    TShop shop;
    // Two navigators share one structure tree, though the tree has a back-link to just one of
    // them. A change of the templates must still reach both.
    auto* second = new TVeskerNavigator(shop.Form.get());
    second->set_StructureTree(shop.Tree);
    second->set_Static(true);
    second->Set_Active(true);
    shop.Nav->set_StructureTree(shop.Tree);  // the back-link names the first again
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    // Nine bookmarks for each of the two navigators.
    ASSERT_EQ(shop.Bookmarks(), 18);
    TMemoryStream stream;
    // The stream carries the same three templates, so after clearing and loading both trees must
    // look as before, yet rest on new template nodes.
    shop.Tree->SaveToStream(stream);
    stream.SetPosition(0);
    shop.Tree->Items().BeginUpdate();
    shop.Tree->Items().Clear();
    shop.Tree->LoadFromStream(stream);
    shop.Tree->Items().EndUpdate();
    EXPECT_EQ(shop.Shape(), "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)");
    EXPECT_EQ(second->Items().GetCount(), 9);
    EXPECT_EQ(shop.Bookmarks(), 18);
    // Reading StructNode proves that each mark was made again from a template node that lives in
    // the tree now, not from one that was cleared.
    for (TVeskerNavigator* nav : {shop.Nav, second})
        for (int i = 0; i < nav->Items().GetCount(); ++i)
            EXPECT_EQ(TVeskerNavigator::MarkOf(nav->Items().GetNodeFromIndex(i))->StructNode->TreeView(), shop.Tree);
    // Deleting a template by code: the same release and rebuild.
    shop.Tree->Items().GetFirstNode()->GetFirstChild()->Delete();
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0)");
    // Deleting the orders template takes the items template below it along. Two customer nodes in
    // each of two navigators make four bookmarks.
    EXPECT_EQ(shop.Bookmarks(), 4);
}

// ---------------------------------------------------------- properties ---

TEST(Properties, StaticAndActiveFollowTheirRules) {
    TShop shop;
    EXPECT_FALSE(shop.Nav->Active());
    EXPECT_FALSE(shop.Nav->Static());
    shop.Nav->set_Static(true);  // inactive: only stored
    EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
    shop.Nav->Set_Active(true);
    shop.Nav->SetSelection(shop.Node("C2"));
    ASSERT_NE(shop.Nav->CurrentNode(), nullptr);
    // Activation has already raised the event once, so the list is emptied before the repeated
    // calls are checked.
    shop.Rejust.clear();
    shop.Nav->Set_Active(true);  // same value: nothing
    EXPECT_TRUE(shop.Rejust.empty());
    EXPECT_NE(shop.Nav->CurrentNode(), nullptr);
    // Setting static to the value it already has still rebuilds an active navigator, whereas the
    // same repeat on Active does nothing. The rebuild drops the current node and raises OnRejust
    // once.
    shop.Nav->set_Static(true);  // same value on an active navigator: rebuilt
    EXPECT_EQ(shop.Nav->CurrentNode(), nullptr);
    EXPECT_EQ(shop.Rejust.size(), 1u);
    // The rebuild that follows makes the top level only, so the orders and items disappear.
    shop.Nav->set_Static(false);
    EXPECT_EQ(shop.Shape(), "C1(0) C2(0)");
}

TEST(Properties, PublishedInOrderWithTheirDefaults) {
    auto props = TVeskerNavigator::StaticClass().AllProps();
    std::vector<std::string> names;
    for (auto* p : props) names.push_back(p->Name);
    // Inherited properties come first in the list, so the last eight names are compared, in their
    // order.
    std::vector<std::string> tail(names.end() - 8, names.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"StructureTree", "OnRejust", "static", "Active", "ReadOnly", "PopupMenu",
                                              "Images", "StateImages"}));
    // Without a default the property is written even when it is False, as the stored text below
    // shows. Active and ReadOnly are left out of that text while they are False.
    EXPECT_FALSE(TVeskerNavigator::StaticClass().FindProp("static")->Default.has_value());
    TShop shop;
    std::string text = WriteComponentToText(*shop.Form);
    std::string block = text.substr(text.find("object Navigator: TVeskerNavigator"));
    // An "end" indented by two spaces closes a component directly on the form, so the block holds
    // the navigator's lines alone.
    block = block.substr(0, block.find("\n  end"));
    EXPECT_NE(block.find("static = False"), std::string::npos) << block;
    EXPECT_NE(block.find("StructureTree = Structure"), std::string::npos) << block;
    EXPECT_EQ(block.find("Active ="), std::string::npos) << block;
    EXPECT_EQ(block.find("ReadOnly ="), std::string::npos) << block;
}

// --------------------------------------------------------- form loading ---

namespace {
// Nav2 names Tree2 before Tree2 appears, so when its Active value is read there is no template yet
// to build from.
const char* kNavigatorFirst = R"(object ShopForm2: TForm
  object Customers2: TMemTable
    Data = (
      'Caption: String'
      '"A"'
      '"B"')
    Active = True
  end
  object Name2: TStringField
    FieldName = 'Caption'
    DataSet = Customers2
  end
  object Nav2: TVeskerNavigator
    StructureTree = Tree2
    static = True
    Active = True
  end
  object Tree2: TStructureTree
    Items = (
      'x:Name2')
  end
end
)";
}  // namespace

TEST(FormLoading, AStructureTreeReadAfterItsNavigatorFillsIt) {
    TComponent* root = nullptr;
    try {
        root = ReadComponentFromText(kNavigatorFirst, nullptr, {});
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    TOwned<TComponent> form(root);
    auto* nav = dynamic_cast<TVeskerNavigator*>(form->FindComponent("Nav2"));
    ASSERT_NE(nav, nullptr);
    // Both records are there although the templates came after the navigator, so the build took
    // place once the tree had its items.
    ASSERT_EQ(nav->Items().GetCount(), 2);
    EXPECT_EQ(nav->Items().GetNodeFromIndex(0)->Text(), "A");
    EXPECT_EQ(nav->GetSelection(), nullptr);
    EXPECT_EQ(nav->CurrentNode(), nullptr);
    // Written back: the navigator's properties, its reference by name.
    std::string text = WriteComponentToText(*form);
    EXPECT_NE(text.find("StructureTree = Tree2"), std::string::npos);
    EXPECT_NE(text.find("Active = True"), std::string::npos);
}

// The template read first: the navigator is activated while its dataset,
// which opens once the whole text is read, is still closed.
TEST(FormLoading, ANavigatorReadAfterItsTemplateBuildsOnceItsDatasetsAreOpen) {
    // The text is rearranged by cutting the navigator's block out and putting it back after the
    // tree. The copy is taken before the erase.
    std::string text = kNavigatorFirst;
    const std::string nav =
        text.substr(text.find("  object Nav2"), text.find("  object Tree2") - text.find("  object Nav2"));
    text.erase(text.find(nav), nav.size());
    // With the block gone, the last "end" is the one that closes the form, so inserting before it
    // places the navigator behind Tree2.
    text.insert(text.rfind("end"), nav);
    TComponent* root = nullptr;
    try {
        root = ReadComponentFromText(text, nullptr, {});
    } catch (const std::exception& e) {
        FAIL() << e.what() << "\n" << text;
    }
    TOwned<TComponent> form(root);
    auto* navigator = dynamic_cast<TVeskerNavigator*>(form->FindComponent("Nav2"));
    ASSERT_NE(navigator, nullptr);
    ASSERT_EQ(navigator->Items().GetCount(), 2);
    EXPECT_EQ(navigator->Items().GetNodeFromIndex(1)->Text(), "B");
    EXPECT_EQ(navigator->GetSelection(), nullptr);
}

// ------------------------------------------------------ synchronisation ---

// The worked example: three datasets in a chain, eight selections.
TEST(Selection, WorkedExampleMovesOnlyTheNewPathBelowTheMeetingPoint) {
    TShop shop;
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    shop.Node("C1")->Expand(false);
    shop.Node("O1")->Expand(false);
    shop.Rejust.clear();
    // Moves start below the deepest node that the old and the new path share. From I2 to O2 the
    // paths meet at C1, so Orders alone moves; from O3 to I2 they share nothing and all three
    // datasets move. Going up from I3 to its parent O2 moves nothing, but selecting the top-level
    // node C1 moves Customers even from below it.
    struct Step {
        const char* select;
        std::vector<std::string> moves;
        TTreeNode* rejust;  // nullptr: not raised
    };
    // Step 1 is the first selection: no node is current yet, and the whole
    // path is moved, the top-level node first.
    std::vector<Step> steps = {
        {"I1", {"Customers:C1", "Orders:O1", "Items:I1"}, shop.T3},
        {"C2", {"Customers:C2"}, shop.T1},
        {"O3", {"Orders:O3"}, shop.T2},
        {"I2", {"Customers:C1", "Orders:O1", "Items:I2"}, shop.T3},
        {"O2", {"Orders:O2"}, shop.T2},
        {"I3", {"Items:I3"}, shop.T3},
        {"O2", {}, shop.T2},
        {"C1", {"Customers:C1"}, shop.T1},
    };
    // Orders O2 is selected twice: the second time by a change notice for
    // the node already selected (the view reports nothing for a repeat).
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        shop.Moves.clear();
        shop.Rejust.clear();
        shop.Recording = true;
        TTreeNode* node = shop.Node(s.select);
        if (shop.Nav->GetSelection() == node) shop.Nav->SetSelection(nullptr);
        shop.Moves.clear();
        shop.Rejust.clear();
        shop.Nav->SetSelection(node);
        shop.Recording = false;
        // Only the navigator's own moves: the detail datasets follow by
        // refreshing, which the record of moves leaves out.
        EXPECT_EQ(shop.Moves, s.moves) << "step " << i + 1;
        if (s.rejust) {
            ASSERT_EQ(shop.Rejust.size(), 1u) << "step " << i + 1;
            EXPECT_EQ(shop.Rejust[0], s.rejust) << "step " << i + 1;
        } else {
            EXPECT_TRUE(shop.Rejust.empty()) << "step " << i + 1;
        }
    }
    EXPECT_EQ(shop.ItemName->AsString(), "I3");  // step 8 moved only customers
    EXPECT_EQ(shop.CustName->AsString(), "C1");
}

// Right after activation no node is current; the first selection below the
// top level moves every dataset of its path, top-level node first, wherever
// building left them, and the datasets then show the selected node's records.
TEST(Selection, TheFirstSelectionBelowTheTopLevelMovesItsWholePath) {
    // Names the expected template by a value, since the template nodes themselves do not exist
    // until each case has made its own shop.
    enum TTemplate { Orders, Items, TotalOrders };
    struct Case {
        const char* name;
        // Read one level at a time and counted from zero: {1, 0, 0} is the second top node, its
        // first child and that node's first child, hence C2, O3, I4.
        std::vector<int> path;  // child indexes from the top
        std::vector<std::string> moves;
        TTemplate rejust;
        std::vector<std::string> shown;   // customer, order, item afterwards
        // A node shared by both paths is not moved again. After O2's item I3 the step to O1 moves
        // Orders alone, while after anything under C2 it starts with Customers.
        std::vector<std::string> thenO1;  // the moves of selecting O1 next
    } cases[] = {
        {"item under the second customer",
         {1, 0, 0},
         {"Customers:C2", "Orders:O3", "Items:I4"},
         Items,
         {"C2", "O3", "I4"},
         {"Customers:C1", "Orders:O1"}},
        {"order under the second customer",
         {1, 0},
         {"Customers:C2", "Orders:O3"},
         Orders,
         {"C2", "O3", "I4"},
         {"Customers:C1", "Orders:O1"}},
        {"item under the first customer",
         {0, 1, 0},
         {"Customers:C1", "Orders:O2", "Items:I3"},
         Items,
         {"C1", "O2", "I3"},
         {"Orders:O1"}},
        // A plain-text node on the path moves nothing; the node below it does.
        {"order under a plain-text node",
         {2, 1},
         {"Orders:O2"},
         TotalOrders,
         {"C1", "O2", "I3"},
         {"Customers:C1", "Orders:O1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TShop shop;
        // No field is called this, so it becomes one plain-text node after C1 and C2. The orders
        // below it are those of C1, where Customers stands once the customers have been walked and
        // its position restored.
        TTreeNode* totals = shop.Tree->Items().Add(nullptr, "Totals");
        TTreeNode* totalOrders = shop.Tree->Items().AddChild(totals, "Orders:OrderNo");
        shop.Nav->set_Static(true);
        shop.Nav->Set_Active(true);
        TTreeNode* node = nullptr;
        for (int index : c.path) {
            // The first round starts at the first top-level node and later rounds go down to the
            // first child; the loop below then steps along the siblings to the wanted index.
            node = node ? node->GetFirstChild() : shop.Nav->Items().GetFirstNode();
            for (int k = 0; k < index; ++k) node = node->GetNextSibling();
        }
        ASSERT_NE(node, nullptr);
        shop.Rejust.clear();
        shop.Recording = true;
        shop.Nav->SetSelection(node);
        shop.Recording = false;
        EXPECT_EQ(shop.Moves, c.moves);
        EXPECT_EQ(shop.Nav->CurrentNode(), node);
        ASSERT_EQ(shop.Rejust.size(), 1u);
        EXPECT_EQ(shop.Rejust[0], c.rejust == Items ? shop.T3 : c.rejust == Orders ? shop.T2 : totalOrders);
        EXPECT_EQ(
            (std::vector<std::string>{shop.CustName->AsString(), shop.OrderNo->AsString(), shop.ItemName->AsString()}),
            c.shown);
        // The next selection walks from the node just made current.
        shop.Moves.clear();
        shop.Recording = true;
        // Finds the O1 under C1, which precedes the one under the plain-text node. Coming from the
        // plain-text branch the paths share no node, so Customers is moved as well although it
        // already stands on C1.
        shop.Nav->SetSelection(shop.Node("O1"));
        shop.Recording = false;
        EXPECT_EQ(shop.Moves, c.thenO1);
    }
}

TEST(Selection, DesignStateMovesNothingAndRaisesNothing) {
    TShop shop(true);
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    // Moves the dataset directly to C2, as a program would. The selections that follow must leave
    // it there, even that of I1, which belongs to C1.
    shop.Customers->Last();
    shop.Recording = true;
    shop.Nav->SetSelection(shop.Node("I4"));
    EXPECT_EQ(shop.CustName->AsString(), "C2");
    EXPECT_TRUE(shop.Rejust.empty());
    // A first selection, with no node current, walks its path all the same,
    // with bookmarks that move nothing.
    shop.Nav->Set_Active(false);
    // Builds the tree on an inactive navigator. Activation would select the first node in design
    // state, and this test needs a tree with no current node.
    shop.Nav->RefreshChildrenNode(nullptr);
    ASSERT_EQ(shop.Nav->CurrentNode(), nullptr);
    shop.Moves.clear();
    shop.Nav->SetSelection(shop.Node("I1"));
    EXPECT_EQ(shop.Nav->CurrentNode(), shop.Node("I1"));
    EXPECT_EQ(shop.CustName->AsString(), "C2");
    EXPECT_TRUE(shop.Moves.empty());
    EXPECT_TRUE(shop.Rejust.empty());
}

TEST(Selection, ARefusedMoveLeavesTheChangeAndRaisesNoEvent) {
    TShop shop;
    shop.Nav->set_Static(true);
    shop.Nav->Set_Active(true);
    shop.Nav->SetSelection(shop.Node("C1"));
    shop.Rejust.clear();
    shop.Orders->Close();  // its bookmarks can no longer be reached
    // The exception of the closed dataset passes through to the caller. OnRejust comes after the
    // moves, so it is not raised for a path that could not be reached.
    EXPECT_THROW(shop.Nav->SetSelection(shop.Node("O3")), EDatabaseError);
    EXPECT_TRUE(shop.Rejust.empty());
}

// ------------------------------------------- templates that leave a tree ---

namespace {

// The shop's datasets, and on a form of its own a navigator made before two
// structure trees: A (customers > orders > items) and B (orders only). The
// form destroys its components last first, so the trees go before the
// navigator.
struct TTwoTrees {
    // Declared before the form below, so it is destroyed after it: the datasets are still there
    // when the navigator gives its bookmarks back.
    TShop Shop;
    TOwned<TForm> Ui{new TForm(nullptr)};
    TVeskerNavigator* Nav;
    TStructureTree* A;
    TStructureTree* B;
    explicit TTwoTrees(bool designing) : Shop(designing) {
        Ui->SetName("Panel");
        if (designing) Ui->SetDesigning(true);
        Nav = new TVeskerNavigator(Ui.get());
        Nav->SetName("Nav");
        A = new TStructureTree(Ui.get());
        A->SetName("A");
        TTreeNode* c = A->Items().Add(nullptr, "Customers:CustName");
        A->Items().AddChild(A->Items().AddChild(c, "Orders:OrderNo"), "Items:ItemName");
        B = new TStructureTree(Ui.get());
        B->SetName("B");
        B->Items().Add(nullptr, "Orders:OrderNo");
        // Static and the structure tree are set before activation, so the full tree is built in
        // one go from A.
        Nav->set_Static(true);
        Nav->set_StructureTree(A);
        Nav->Set_Active(true);
    }
    // Reads through Nav, so it may be called only while the Ui form exists.
    std::string Shape() const {
        std::string s;
        for (int i = 0; i < Nav->Items().GetCount(); ++i) {
            TTreeNode* n = Nav->Items().GetNodeFromIndex(i);
            s += (s.empty() ? "" : " ") + std::string(n->Text()) + "(" + std::to_string(n->GetLevel()) + ")";
        }
        return s;
    }
};

}  // namespace

// Whatever removes template nodes, the navigator's marks made from them go
// first; reassigning the structure tree alone keeps the nodes.
TEST(Templates, NoMarkOutlivesItsTemplateNode) {
    // After a route, the assigned tree decides what is left. Clearing, deleting from or loading
    // the previous tree releases the nodes and rebuilds from the tree now assigned, while freeing
    // the previous tree just empties the navigator, even when B is assigned.
    struct Route {
        const char* name;
        std::function<void(TTwoTrees&)> act;
        const char* shape;  // nullptr: the navigator is gone with its form
        bool kept = false;  // the nodes built first are still there
    };
    TMemoryStream one;
    // The length is the 18 characters of the template and its line feed.
    one.WriteBuffer("Customers:CustName\n", 19);
    const std::vector<Route> routes = {
        {"no tree, then the form closes",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(nullptr);
             t.Ui.reset();
         },
         nullptr},
        {"reassigned, then the form closes",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             t.Ui.reset();
         },
         nullptr},
        {"no tree, then the tree is freed",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(nullptr);
             t.A->Free();
         },
         ""},
        {"reassigned, then the previous tree is freed",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             t.A->Free();
         },
         ""},
        {"reassigned, then the previous tree is cleared: rebuilt from the new one",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             t.A->Items().Clear();
         },
         "O1(0) O2(0)"},
        {"reassigned, then a previous template is deleted",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             t.A->Items().GetFirstNode()->GetFirstChild()->Delete();
         },
         "O1(0) O2(0)"},
        {"reassigned, then the previous tree is loaded from a stream",
         [&one](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             // The stream is shared by the design and run rounds, and writing or an earlier load
             // leaves its position at the end, so it is rewound before each use.
             one.SetPosition(0);
             t.A->LoadFromStream(one);
         },
         "O1(0) O2(0)"},
        {"reassigned only: the nodes stay", [](TTwoTrees& t) { t.Nav->set_StructureTree(t.B); },
         "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)", true},
        {"reassigned and back: a change of the other tree leaves them",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(t.B);
             t.Nav->set_StructureTree(t.A);
             t.B->Items().Clear();
         },
         "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)", true},
        {"no tree, then the tree is cleared",
         [](TTwoTrees& t) {
             t.Nav->set_StructureTree(nullptr);
             t.A->Items().Clear();
         },
         ""},
    };
    for (bool designing : {false, true})
        for (const Route& r : routes) {
            SCOPED_TRACE(std::string(r.name) + (designing ? " (design state)" : ""));
            // Taken before anything is built, so the comparison at the end counts only the marks
            // of this round.
            const long marks = Tobjectmark::Alive();
            TTwoTrees t(designing);
            ASSERT_EQ(t.Shape(), "C1(0) O1(1) I1(2) I2(2) O2(1) I3(2) C2(0) O3(1) I4(2)");
            // Becomes empty when its node is destroyed. It tells kept nodes from rebuilt ones,
            // which the captions alone could not do.
            TGuard<TTreeNode> first(t.Nav->Items().GetFirstNode());
            r.act(t);
            // A null shape means that the route closed the form, and with it the navigator, so Nav
            // must not be touched.
            if (r.shape) {
                EXPECT_EQ(t.Shape(), r.shape);
                EXPECT_EQ(bool(first), r.kept);
                // Every node is selected once: each selection reads its
                // template node and those above it.
                for (int i = 0; i < t.Nav->Items().GetCount(); ++i) t.Nav->SetSelection(t.Nav->Items()[i]);
                t.Nav->Set_Active(false);
            }
            // Design state holds no bookmarks in the first place, so there the count of marks at
            // the end is what shows a leak.
            EXPECT_EQ(t.Shop.Bookmarks(), 0);
            // Closes the form for the routes that left it open, so that the mark count is taken
            // with the navigator gone in all of them.
            t.Ui.reset();
            EXPECT_EQ(Tobjectmark::Alive(), marks);
        }
}

// ------------------------------------------------ master below detail ---

// A template whose dataset is a master of the dataset of a template above it
// is found, and a build that would walk it is refused before adding a node.
TEST(Templates, AMasterBelowItsDetailIsFoundAndRefused) {
    struct Case {
        const char* name;
        std::vector<std::string> templates;
        const char* detail;  // the pair found; nullptr: none
        const char* master;
        const char* text;  // part of the error
        int nodes;         // nodes of an eager build when there is no pair
    };
    // Leading tabs give the depth of a template. In the cases that build, the counts follow from
    // the data: a customer list below each customer is 2 + 2 * 2 = 6, and C1's two orders beside
    // two customers make 4.
    const std::vector<Case> cases = {
        {"a master right below its detail",
         {"Orders:OrderNo", "\tCustomers:CustName"},
         "Orders:OrderNo",
         "Customers:CustName",
         "Navigator cannot build: template 'Customers:CustName' (dataset Customers) stands below template "
         "'Orders:OrderNo' (dataset Orders), and Orders is a detail of Customers (Orders -> Customers)",
         0},
        {"through a chain of master sources",
         {"Items:ItemName", "\tCustomers:CustName"},
         "Items:ItemName",
         "Customers:CustName",
         "(Items -> Orders -> Customers)",
         0},
        {"below a plain-text template",
         {"Orders:OrderNo", "\tnote", "\t\tCustomers:CustName"},
         "Orders:OrderNo",
         "Customers:CustName",
         "stands below template 'Orders:OrderNo'",
         0},
        {"the nearest detail above is named",
         {"Customers:CustName", "\tOrders:OrderNo", "\t\tItems:ItemName", "\t\t\tOrders:OrderNo"},
         "Items:ItemName",
         "Orders:OrderNo",
         "(Items -> Orders)",
         0},
        {"after a sibling subtree that builds",
         {"Customers:CustName", "\tOrders:OrderNo", "Orders:OrderNo", "\tItems:ItemName", "\t\tCustomers:CustName"},
         "Items:ItemName",
         "Customers:CustName",
         "(Items -> Orders -> Customers)",
         0},
        {"details below their masters",
         {"Customers:CustName", "\tOrders:OrderNo", "\t\tItems:ItemName"},
         nullptr,
         nullptr,
         nullptr,
         9},
        {"a dataset below itself", {"Customers:CustName", "\tCustomers:CustName"}, nullptr, nullptr, nullptr, 6},
        {"a master beside its detail", {"Orders:OrderNo", "Customers:CustName"}, nullptr, nullptr, nullptr, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TShop shop;
        // Replaces the shop's own templates, so T1, T2 and T3 must not be used after this line.
        shop.Tree->LoadFromLines(c.templates);
        auto pair = FindMasterBelowDetail(shop.Tree->Items());
        // Stops the test on a mismatch, because the lines below read the pair without asking
        // again.
        ASSERT_EQ(pair.has_value(), c.detail != nullptr);
        shop.Nav->set_Static(true);
        if (!c.detail) {
            shop.Nav->Set_Active(true);
            EXPECT_EQ(shop.Nav->Items().GetCount(), c.nodes);
            continue;
        }
        EXPECT_EQ(pair->Detail->Text(), c.detail);
        EXPECT_EQ(pair->Master->Text(), c.master);
        EXPECT_EQ(pair->MasterDataSet, getfield(pair->Master)->DataSet());
        EXPECT_EQ(pair->DetailDataSet, getfield(pair->Detail)->DataSet());
        // Activation and a refresh both refuse, with nothing built.
        for (auto build : {+[](TVeskerNavigator* n) { n->Set_Active(true); },
                           +[](TVeskerNavigator* n) { n->RefreshChildrenNode(nullptr); }}) {
            try {
                // The unary plus turns both lambdas into plain function pointers of one type,
                // which the braced list needs to have a single element type.
                build(shop.Nav);
                ADD_FAILURE() << "built";
            } catch (const EInvalidOperation& e) {
                EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
            }
            // The refusal comes before the first node and before any dataset moves: no nodes, no
            // bookmarks, and Customers still on its first record.
            EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
            EXPECT_EQ(shop.Bookmarks(), 0);
            EXPECT_EQ(shop.CustName->AsString(), "C1");
        }
    }
}

TEST(Templates, OnDemandTheLevelBelowTheDetailIsRefused) {
    TShop shop;
    shop.Tree->LoadFromLines({"Orders:OrderNo", "\tCustomers:CustName", "\tnote"});
    shop.Nav->Set_Active(true);  // the top level alone is safe
    ASSERT_EQ(shop.Shape(), "O1(0) O2(0)");
    shop.Nav->SetSelection(shop.Node("O2"));
    // Opening O2 would walk Customers, and each step there would make Orders read other records.
    // The whole level is refused, so the harmless note beside the customers is not added either.
    EXPECT_THROW(shop.Nav->DblClick(), EInvalidOperation);
    EXPECT_EQ(shop.Shape(), "O1(0) O2(0)");
    EXPECT_EQ(shop.OrderNo->AsString(), "O2");
    shop.Nav->Set_Active(false);
    EXPECT_EQ(shop.Bookmarks(), 0);
}

// ------------------------------------------------------------ re-click ---

// A click on the selected node after datasets of its path moved away brings
// them back, top down from the first that stands elsewhere, and raises
// OnRejust and OnChange; with nothing moved, or selected again by code, or in
// design state (no bookmarks), it reports nothing.
TEST(Selection, AClickOnTheSelectedNodeBringsItsDatasetsBack) {
    struct Case {
        const char* name;
        std::function<void(TShop&)> moveAway;
        bool byUser;
        std::vector<std::string> moves;
        bool designing = false;
    };
    // Moving a master makes its details read again, so they stand elsewhere too and are restored
    // after it. Orders->Last() goes to O2, which takes Items to I3, and the way back is Orders to
    // O1 and then Items to I2.
    const std::vector<Case> cases = {
        {"its own dataset moved", [](TShop& s) { s.Items->First(); }, true, {"Items:I2"}},
        {"a dataset above it moved", [](TShop& s) { s.Orders->Last(); }, true, {"Orders:O1", "Items:I2"}},
        {"the top dataset moved",
         [](TShop& s) { s.Customers->Last(); },
         true,
         {"Customers:C1", "Orders:O1", "Items:I2"}},
        {"nothing moved", [](TShop&) {}, true, {}},
        {"selected again by code", [](TShop& s) { s.Customers->Last(); }, false, {}},
        {"design state", [](TShop& s) { s.Customers->Last(); }, true, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TShop shop(c.designing);
        shop.Nav->set_Static(true);
        shop.Nav->Set_Active(true);
        shop.Nav->SetSelection(shop.Node("C1"));
        shop.Nav->SetSelection(shop.Node("I2"));
        c.moveAway(shop);
        int changes = 0;
        // Attached after the two selections above, so it counts only what the repeated click
        // reports.
        shop.Nav->OnChange = TTVChangedEvent(nullptr, [&](TObject*, TTreeNode*) { ++changes; });
        shop.Moves.clear();
        shop.Rejust.clear();
        shop.Recording = true;
        // UserReselect plays the click on the node that is already selected. SetSelection with
        // that same node is the route by code, which reports nothing even when a dataset has moved
        // away.
        if (c.byUser) shop.Nav->UserReselect(shop.Node("I2"));
        else shop.Nav->SetSelection(shop.Node("I2"));
        shop.Recording = false;
        EXPECT_EQ(shop.Moves, c.moves);
        // The events depend on a move having been made: one OnChange and one OnRejust when there
        // was one, neither when there was none.
        const bool reported = !c.moves.empty();
        EXPECT_EQ(changes, reported ? 1 : 0);
        EXPECT_EQ(shop.Rejust, reported ? std::vector<TTreeNode*>{shop.T3} : std::vector<TTreeNode*>{});
        if (reported) {
            EXPECT_EQ(shop.ItemName->AsString(), "I2");
        }
        EXPECT_EQ(shop.Nav->CurrentNode(), shop.Node("I2"));
    }
}

// A stored form whose template holds a master below its detail: in design
// state it opens with the refusal shown once and an empty navigator, so the
// template can be mended; in run state reading it fails with the refusal.
TEST(FormLoading, AMasterBelowItsDetailOpensInTheDesignerOnly) {
    // Stored components in which Orders is a detail of Customers through CustomersSource; the
    // template further down puts Customers below Orders and so reverses that.
    const std::string data = R"(
  object Customers: TMemTable
    Active = True
    Data = ('Caption: String, ID: Integer' '"C1", 1' '"C2", 2')
  end
  object CustName: TStringField
    FieldName = 'Caption'
    DataSet = Customers
  end
  object CustKey: TIntegerField
    FieldName = 'ID'
    DataSet = Customers
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Orders: TMemTable
    MasterSource = CustomersSource
    MasterFields = 'ID'
    DetailFields = 'CustID'
    Active = True
    Data = ('Caption: String, CustID: Integer' '"O1", 1' '"O2", 2')
  end
  object OrderNo: TStringField
    FieldName = 'Caption'
    DataSet = Orders
  end
  object OrderCust: TIntegerField
    FieldName = 'CustID'
    DataSet = Orders
  end
)";
    const std::string nav =
        "  object Nav: TVeskerNavigator\n    StructureTree = Structure\n    static = True\n"
        "    Active = True\n  end\n";
    // The #9 is a tab character in form text, which makes the second template a child of the
    // first.
    const std::string tree =
        "  object Structure: TStructureTree\n    Items = ('Orders:OrderNo' #9'Customers:CustName')\n"
        "  end\n";
    const std::string refusal =
        "Loop.Nav cannot build: template 'Customers:CustName' (dataset Customers) stands "
        "below template 'Orders:OrderNo' (dataset Orders)";
    // Both orders of navigator and tree are read, since the build is triggered at a different
    // point in each. Both must end in the same refusal.
    for (bool treeFirst : {false, true})
        for (bool designing : {true, false}) {
            SCOPED_TRACE(std::string(treeFirst ? "tree first" : "navigator first") +
                         (designing ? ", design state" : ", run state"));
            const std::string text = "object Loop: TForm\n" + data + (treeFirst ? tree + nav : nav + tree) + "end\n";
            TMessageRecorder messages;
            TReadOptions opts;
            opts.Designing = designing;
            try {
                TOwned<TComponent> form(ReadComponentFromText(text, nullptr, opts));
                // Reached only when reading succeeded, which run state must not allow.
                EXPECT_TRUE(designing) << "read in run state";
                auto* n = dynamic_cast<TVeskerNavigator*>(form->FindComponent("Nav"));
                ASSERT_NE(n, nullptr);
                EXPECT_TRUE(n->Active());
                // The navigator keeps Active as stored but holds no nodes, so the form opens with
                // an empty tree.
                EXPECT_EQ(n->Items().GetCount(), 0);
                ASSERT_EQ(messages.Count(), 1);
                // A search from position 0 that returns 0 means that the message starts with the
                // refusal.
                EXPECT_EQ(messages.Last().rfind(refusal, 0), 0u) << messages.Last();
            } catch (const std::exception& e) {
                // In run state the refusal arrives as an exception. The reader may put text of its
                // own around it, so the check looks for the refusal anywhere in the message.
                EXPECT_FALSE(designing) << e.what();
                EXPECT_NE(std::string(e.what()).find(refusal), std::string::npos) << e.what();
            }
        }
}
