// The structure editor dialog and the structure tree's component editor,
// driven without a window system through the modal-loop hook.
#include "STEditor.h"

#include "DB.h"
#include "Dialogs.h"
#include "MemTable.h"
#include "StruTree.h"
#include "TreeShape.h"
#include "Treenavi.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

using namespace vcl;
using namespace vesker;

namespace {

// ----------------------------------------------------------- fixtures ---

// A form (or data module) that owns memory tables, data sources and fields.
struct TRoot {
    // Tables, data sources and fields are created with Root as their owner, so they live as long
    // as this object and the tests never free them except on purpose.
    TOwned<TComponent> Root;

    // Both branches are cast to TComponent* because the conditional operator needs one common type
    // for the form and the data module.
    explicit TRoot(const std::string& name, bool dataModule = false)
        : Root(dataModule ? static_cast<TComponent*>(new TDataModule(nullptr))
                          : static_cast<TComponent*>(new TForm(nullptr))) {
        Root->SetName(name);
    }
    // Only the column line is loaded, so the table starts without records. Tests that need rows
    // call LoadFromLines again with a header line and the rows after it.
    TMemTable* Table(const std::string& name, const std::string& columns = "ID: Integer") {
        auto* t = new TMemTable(Root.get());
        t->SetName(name);
        t->LoadFromLines({columns});
        return t;
    }
    TDataSource* Source(const std::string& name, TDataSet* ds) {
        auto* s = new TDataSource(Root.get());
        s->SetName(name);
        s->SetDataSet(ds);
        return s;
    }
    // A detail of `master` (through a new data source), or of a data source
    // without a dataset when master is nullptr.
    TMemTable* Detail(const std::string& name, TDataSet* master) {
        // The data source is named after the detail, so Detail("Items", orders) also creates
        // "ItemsSrc". Details of one master therefore use separate sources, and their names stay
        // distinct within the root.
        TMemTable* t = Table(name);
        t->SetMasterSource(Source(name + "Src", master));
        return t;
    }
    // The component name and the column are separate on purpose. The dialog shows and adds the
    // component name: a field "OrdersCustNo" on column "CustNo" is expected as
    // "Orders:OrdersCustNo". A string field is created whatever type the column has.
    TField* Field(const std::string& name, const std::string& column, TDataSet* ds) {
        auto* f = new TStringField(Root.get());
        f->SetName(name);
        f->SetFieldName(column);
        f->SetDataSet(ds);
        return f;
    }
};

// The node at a path of child indexes ("0.1"); nullptr for "" or a path
// that leads nowhere.
TTreeNode* At(TCustomTreeView& tv, const std::string& path) {
    if (path.empty()) return nullptr;
    TTreeNode* node = nullptr;
    std::stringstream in(path);
    std::string part;
    // Each part is an index among siblings. The first counts along the top level, because node is
    // still null, and later ones count among the children of the node found so far. In "A,B{C}",
    // "1.0" steps to B and then to C.
    while (std::getline(in, part, '.')) {
        int i = std::stoi(part);
        TTreeNode* n = node ? node->getFirstChild() : tv.Items().GetFirstNode();
        while (n && i-- > 0) n = n->GetNextSibling();
        if (!n) return nullptr;
        node = n;
    }
    return node;
}

// The tree as "A{B,C},D".
std::string Shape(const TCustomTreeView& tv) { return testsupport::TreeShape(tv, ",", "{}"); }

// Visits the nodes by absolute index, leaves included, so a true result means that childless nodes
// report themselves expanded as well. An empty tree gives true; tests that must tell the two apart
// also check the shape or the count.
bool AllExpanded(const TCustomTreeView& tv) {
    for (int i = 0; i < tv.Items().GetCount(); ++i)
        if (!tv.Items().GetNodeFromIndex(i)->Expanded()) return false;
    return true;
}

// The inverse of At, built from the node upwards by putting each parent's index in front: A11 in
// "A{A1{A11}}" gives "0.0.0". A null node gives "none", while At takes "" for no node.
std::string PathOf(const TTreeNode* n) {
    if (!n) return "none";
    std::string s = std::to_string(n->Index());
    for (n = n->Parent(); n; n = n->Parent()) s = std::to_string(n->Index()) + "." + s;
    return s;
}

// Runs `script` on the dialog when DSEdit shows it; counts the dialogs.
struct TDrive {
    int Shown = 0;
    std::function<void(TDSTreeEditor&)> Script;
    // The hook captures this, so a TDrive must stay where it was built. Scope is declared after
    // Shown and Script so that both exist before the hook is installed, and it is destroyed first,
    // which keeps the hook from reaching members that are gone.
    TModalLoopScope Scope{[this](TCustomForm& f) {
        ++Shown;
        // The cast is to a reference, so any other form shown modally throws std::bad_cast instead
        // of being driven by mistake.
        auto& d = dynamic_cast<TDSTreeEditor&>(f);
        EXPECT_EQ(&d, DSTreeEditor);
        EXPECT_NE(stream, nullptr);
        // When the script returns without pressing OK, or there is no script, the dialog ends as
        // if it had been closed by the close command.
        if (Script) Script(d);
    }};
    explicit TDrive(std::function<void(TDSTreeEditor&)> script = {}) : Script(std::move(script)) {}
};

// A structure tree on its own form.
struct TEdited {
    TRoot Form{"Edited"};
    // The form owns the tree, so nothing here deletes it. Form has to be declared before Tree,
    // since the tree's initializer already uses Form.Root.
    TStructureTree* Tree = new TStructureTree(Form.Root.get());
    TEdited() { Tree->SetName("Structure"); }
};

// Opens the dialog on `tree` (or an empty tree) and runs `script` on it.
void WithDialog(const std::function<void(TDSTreeEditor&)>& script, TTreeView* tree = nullptr) {
    // This form exists even when the caller passes a tree of its own. It holds no dataset, so it
    // adds nothing to the dialog's dataset listing.
    TEdited own;
    TDrive drive(script);
    // DSEdit returns only after the modal loop has ended, so the script has run completely by the
    // time the count is checked. Exactly one dialog must have been shown.
    DSEdit(tree ? tree : own.Tree);
    EXPECT_EQ(drive.Shown, 1);
}

// ------------------------------------------------------------- layout ---

TEST(DSTreeEditorLayout, ControlsAsTheResourceGivesThem) {
    TMemoryStream s;
    // The dialog's constructor needs the global exchange stream. An empty one is enough here, and
    // the global is reset straight after construction so that it does not go on pointing at a
    // local object.
    stream = &s;
    TOwned<TDSTreeEditor> d(new TDSTreeEditor(nullptr));
    stream = nullptr;

    EXPECT_EQ(d->Name(), "DSTreeEditor");
    EXPECT_EQ(d->Caption(), "[Structure Tree Editor] by Ostrany");
    // The four values are compared as one vector, so a failure prints the whole rectangle instead
    // of a single coordinate.
    EXPECT_EQ(std::vector<int>({d->Left(), d->Top(), d->Width(), d->Height()}), std::vector<int>({98, 84, 483, 389}));
    EXPECT_EQ(d->Position(), TPosition::poDesigned);
    EXPECT_EQ(d->BorderStyle(), TFormBorderStyle::bsSizeable);
    EXPECT_EQ(d->PixelsPerInch(), 96);
    EXPECT_EQ(d->TextHeight(), 13);
    EXPECT_EQ(d->OnCreate.Name(), "FormCreate");

    struct Row {
        const char* Name;
        const char* Class;
        const char* Caption;
        int Left, Top, Width, Height, TabOrder;  // TabOrder -1: a label
        const char* OnClick;
        unsigned Style;  // font style bits (1: bold)
        TColor Color;
        TComponent* Field;
    };
    // The rows stand in the order in which the dialog owns its components, because the loop below
    // pairs row i with GetComponent(i). A control inserted in the middle of the layout needs its
    // row at the same place.
    const Row rows[] = {
        {"Label1", "TLabel", "Field Description Format: 'DatasetName:FieldName'", 8, 8, 291, 13, -1, "", 1, clRed,
         d->Label1},
        {"Label2", "TLabel", "If need,re-set  image related attributes of structure tree's items", 80, 24, 355, 13, -1,
         "", 1, clNavy, d->Label2},
        {"StructureTV", "TTreeView", "", 0, 40, 217, 273, 0, "", 0, clWindowText, d->StructureTV},
        {"DatasetTV", "TTreeView", "", 288, 44, 177, 269, 1, "", 0, clWindowText, d->DatasetTV},
        {"BtnSpy", "TButton", "Spy", 232, 259, 50, 25, 2, "BtnSpyClick", 0, clWindowText, d->BtnSpy},
        {"BtnAsSon", "TButton", "<<+Sub", 232, 64, 50, 25, 3, "BtnAsSonClick", 0, clWindowText, d->BtnAsSon},
        {"BtnAsTop", "TButton", "|<<", 232, 98, 50, 25, 4, "BtnAsTopClick", 0, clWindowText, d->BtnAsTop},
        {"BtnDelete", "TButton", "Delete", 232, 167, 50, 25, 5, "BtnDeleteClick", 0, clWindowText, d->BtnDelete},
        {"BtnClear", "TButton", "Clear", 232, 201, 50, 25, 6, "BtnClearClick", 0, clWindowText, d->BtnClear},
        {"BtnEdit", "TButton", "Replace", 232, 132, 50, 25, 7, "BtnEditClick", 0, clWindowText, d->BtnEdit},
        {"Button2", "TButton", "OK", 400, 327, 50, 25, 8, "Button2Click", 1, clWindowText, d->Button2},
        {"WithTitle", "TCheckBox", "Spy With Title", 240, 330, 105, 17, 9, "", 0, clWindowText, d->WithTitle},
        {"Button1", "TButton", "load", 16, 324, 75, 25, 10, "", 0, clWindowText, d->Button1},
        {"Button3", "TButton", "save", 136, 324, 75, 25, 11, "", 0, clWindowText, d->Button3},
    };
    // This must be an ASSERT: with more components than rows, the loop would read past the end of
    // the array.
    ASSERT_EQ(d->ComponentCount(), static_cast<int>(std::size(rows)));
    for (int i = 0; i < d->ComponentCount(); ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE(r.Name);
        auto* c = dynamic_cast<TControl*>(d->GetComponent(i));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Name(), r.Name);
        // The dialog's member has to point to the very component found by index, not just to one
        // with an equal name.
        EXPECT_EQ(c, r.Field);
        EXPECT_EQ(c->ClassName(), r.Class);
        EXPECT_EQ(c->Caption(), r.Caption);
        EXPECT_EQ(std::vector<int>({c->Left(), c->Top(), c->Width(), c->Height()}),
                  std::vector<int>({r.Left, r.Top, r.Width, r.Height}));
        EXPECT_EQ(c->Parent(), d.get());
        // Labels are not window controls and have no tab order, so their rows carry -1. A control
        // that unexpectedly is no TWinControl fails in the else branch.
        if (auto* w = dynamic_cast<TWinControl*>(c)) EXPECT_EQ(w->TabOrder(), r.TabOrder);
        else EXPECT_EQ(r.TabOrder, -1);
        EXPECT_EQ(c->OnClick.Name(), r.OnClick);
        // The "load" and "save" buttons have an empty handler name, and this check makes sure that
        // no handler is attached to them at all.
        EXPECT_EQ(static_cast<bool>(c->OnClick), r.OnClick[0] != '\0');
        EXPECT_EQ(c->Font().Name(), "MS Sans Serif");
        EXPECT_EQ(c->Font().Height(), -11);
        EXPECT_EQ(c->Font().Charset(), DEFAULT_CHARSET);
        EXPECT_EQ(c->Font().Style(), r.Style);
        EXPECT_EQ(c->Font().Color(), r.Color);
        if (auto* b = dynamic_cast<TButton*>(c)) {
            // Only OK is the default button, which is what lets Enter press it. No button has a
            // modal result of its own, so clicking one does not close the dialog by itself; for OK
            // that is left to Button2Click, which can keep the dialog open.
            EXPECT_EQ(b->Default(), std::string(r.Name) == "Button2");
            EXPECT_FALSE(b->Cancel());
            EXPECT_EQ(b->ModalResult(), mrNone);
        }
    }
    // With HideSelection off, both trees keep showing their selection when the focus moves to a
    // button or to the other tree. The buttons work on those two selections.
    EXPECT_FALSE(d->StructureTV->HideSelection());
    EXPECT_FALSE(d->StructureTV->ReadOnly());
    EXPECT_EQ(d->StructureTV->Indent(), 19);
    EXPECT_FALSE(d->DatasetTV->HideSelection());
    EXPECT_TRUE(d->DatasetTV->ReadOnly());
    EXPECT_EQ(d->DatasetTV->Indent(), 19);
    EXPECT_FALSE(d->WithTitle->GetChecked());
    EXPECT_FALSE(d->WithTitle->OnClick);
    EXPECT_EQ(d->Font().Style(), 0u);
    EXPECT_EQ(d->Font().Color(), clWindowText);
}

TEST(DSTreeEditorLayout, WithoutAnExchangeStreamTheDialogRefusesToOpen) {
    ASSERT_EQ(stream, nullptr);
    // The exception leaves the constructor, so the TOwned never receives a pointer. The checks
    // after it show that the half-built dialog has left neither a dataset list nor a form on the
    // screen behind.
    EXPECT_THROW(TOwned<TDSTreeEditor>(new TDSTreeEditor(nullptr)), Exception);
    EXPECT_EQ(DSList, nullptr);
    EXPECT_EQ(Screen().GetFormCount(), 0);
}

// ----------------------------------------------------- dataset listing ---

TEST(DSTreeEditorList, DatasetsOfFormsThenDataModulesWithTheirFields) {
    // The data module is created before the form, yet its Parts is expected last. The listing
    // therefore goes by kind, forms first, and not by order of creation.
    TRoot module("Data", true);
    TMemTable* parts = module.Table("Parts");
    module.Field("PartNo", "ID", parts);
    TRoot shop("Shop");
    // CustNo is the second column but gets the first field, so the expected
    // "OrdersCustNo,OrdersID" shows that the listing does not follow the columns.
    TMemTable* orders = shop.Table("Orders", "ID: Integer, CustNo: Integer");
    shop.Field("OrdersCustNo", "CustNo", orders);
    shop.Field("OrdersID", "ID", orders);
    shop.Detail("Items", orders);
    // Only datasets owned by a root count: not one owned by a dataset.
    (new TMemTable(orders))->SetName("Nested");

    WithDialog([&](TDSTreeEditor& d) {
        EXPECT_EQ(Shape(*d.DatasetTV), "Orders{OrdersCustNo,OrdersID},Items,Parts{PartNo}");
        EXPECT_FALSE(At(*d.DatasetTV, "0")->Expanded());
        // A top node's Data holds the dataset and a child's Data holds the field. These are the
        // same component pointers as on the form, not copies.
        EXPECT_EQ(At(*d.DatasetTV, "0")->Data(), orders);
        EXPECT_EQ(At(*d.DatasetTV, "0.0")->Data(), shop.Root->FindComponent("OrdersCustNo"));
        ASSERT_NE(DSList, nullptr);
        // The list counts datasets only: Orders, Items and Parts. The three fields appear in the
        // tree but not here, and index 2 is the data module's table because forms come first.
        ASSERT_EQ(DSList->Count(), 3);
        EXPECT_EQ(DSList->Get(2), parts);
    });
    EXPECT_EQ(DSList, nullptr);  // released with its dialog
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(DSTreeEditor, nullptr);
}

// -------------------------------------------------------- StringToAdd ---

TEST(DSTreeEditorText, TextForTheSelectedDatasetNode) {
    TRoot shop("Shop");
    TMemTable* orders = shop.Table("Orders", "ID: Integer, CustNo: Integer");
    TField* custNo = shop.Field("OrdersCustNo", "CustNo", orders);
    shop.Field("OrdersID", "ID", orders);
    TMessageRecorder messages;

    WithDialog([&](TDSTreeEditor& d) {
        TTreeNodes& items = d.DatasetTV->Items();
        TTreeNode* plain = items.Add(nullptr, "plain text");
        // This node carries a real field as its data but stands on the third level. It must still
        // give an empty text, so the level counts and not just the data.
        TTreeNode* deep = items.AddChildObject(At(*d.DatasetTV, "0.0"), "deep", custNo);
        struct Case {
            const char* What;
            TTreeNode* Select;
            const char* Text;
        } cases[] = {
            {"nothing selected", nullptr, ""},
            {"field node", At(*d.DatasetTV, "0.0"), "Orders:OrdersCustNo"},
            {"dataset node", At(*d.DatasetTV, "0"), "Orders:FieldName(?)"},
            {"node without data", plain, "plain text"},
            {"deeper level", deep, ""},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.What);
            d.DatasetTV->SetSelection(c.Select);
            EXPECT_EQ(d.StringToAdd(), c.Text);
        }
        // The field's own dataset counts, not the parent node: without one
        // the text says so.
        orders->Close();
        // In the VCL a field can leave its dataset only while that dataset is inactive, hence the
        // Close before this line. The node itself stays below "Orders" in the tree.
        custNo->SetDataSet(nullptr);
        d.DatasetTV->SetSelection(At(*d.DatasetTV, "0.0"));
        EXPECT_EQ(d.StringToAdd(), "DatasetName(?):OrdersCustNo");
    });
    // An empty text because nothing suitable is selected is an ordinary result, so no message may
    // appear. The next test covers the case that does report one.
    EXPECT_EQ(messages.Count(), 0);
}

TEST(DSTreeEditorText, AnErrorGivesNoTextAndTheMessage) {
    TRoot shop("Shop");
    TMemTable* orders = shop.Table("Orders");
    TField* id = shop.Field("OrdersID", "ID", orders);
    TMessageRecorder messages;

    WithDialog([&](TDSTreeEditor& d) {
        d.StructureTV->Items().Add(nullptr, "kept");
        // The listed field and dataset are destroyed while the dialog is open.
        id->Free();
        // The tree node outlives its field, so it can still be selected although the component it
        // stood for is gone.
        d.DatasetTV->SetSelection(At(*d.DatasetTV, "0.0"));
        EXPECT_EQ(d.StringToAdd(), "");
        orders->Free();
        d.DatasetTV->SetSelection(At(*d.DatasetTV, "0"));
        // Replace works on a selected node, so one is selected here. The unchanged "kept" then
        // shows that the missing text, and not a missing selection, stopped the button.
        d.StructureTV->SetSelection(At(*d.StructureTV, "0"));
        d.BtnAsTop->Click();
        d.BtnAsSon->Click();
        d.BtnEdit->Click();
        EXPECT_EQ(Shape(*d.StructureTV), "kept");
        d.BtnSpy->Click();  // the destroyed dataset is on no form any more
        EXPECT_EQ(Shape(*d.StructureTV), "");
    });
    // The four messages come from the direct call for the destroyed field and from one click each
    // on top, son and replace. Spy does not ask for a text and adds no message.
    EXPECT_EQ(messages.Messages(), std::vector<std::string>(4, "StringToAdd"));
}

// ------------------------------------------------------------ buttons ---

// Shop: Orders with the fields OrdersCustNo and OrdersID.
struct TButtons : testing::Test {
    TRoot Shop{"Shop"};
    // Orders is initialized from Shop, so it must be declared after it. In the dialog this gives
    // the dataset paths used by the cases: "0" is Orders, "0.0" is OrdersCustNo and "0.1" is
    // OrdersID.
    TMemTable* Orders = Shop.Table("Orders", "ID: Integer, CustNo: Integer");
    TButtons() {
        Shop.Field("OrdersCustNo", "CustNo", Orders);
        Shop.Field("OrdersID", "ID", Orders);
    }
};

// Each case opens the dialog on a new tree, sets one selection on either side and clicks one
// button. For example, with "A{A1},B", no structure node selected and dataset path "0.1", son puts
// "Orders:OrdersID" below A after A1 and selects A.
TEST_F(TButtons, AddRules) {
    struct Case {
        const char* What;
        const char* Start;     // StructureTV's lines, \n-separated, tabs for levels
        const char* Selected;  // path in StructureTV, "" for none
        const char* Dataset;   // path in DatasetTV, "" for none
        const char* Button;    // "son", "top", "replace", "delete", "clear", "load", "save"
        const char* Shape;
        // The path of the selected node after the click, in PathOf's form. "none" means that no
        // node is selected, as after delete: the remaining B does not take over the selection.
        const char* SelectedAfter;
    } cases[] = {
        {"son on an empty tree adds a top node and selects it", "", "", "0.0", "son", "Orders:OrdersCustNo", "0"},
        {"son without a text still selects the first node", "A\nB", "", "", "son", "A,B", "0"},
        {"son without a text on an empty tree", "", "", "", "son", "", "none"},
        {"son with nodes but none selected: child of the first, which is selected", "A\n\tA1\nB", "", "0.1", "son",
         "A{A1,Orders:OrdersID},B", "0"},
        {"son under the selected node", "A\nB", "1", "0", "son", "A,B{Orders:FieldName(?)}", "1"},
        {"top while a node is selected: the selection stays", "A\n\tA1\nB", "0.0", "0.0", "top",
         "A{A1},B,Orders:OrdersCustNo", "0.0"},
        {"top without a selection selects the new node", "A", "", "0", "top", "A,Orders:FieldName(?)", "1"},
        {"top without a text", "A", "", "", "top", "A", "none"},
        {"replace changes only the selected node's text", "A\n\tA1\n\tA2\nB", "0", "0.1", "replace",
         "Orders:OrdersID{A1,A2},B", "0"},
        {"replace without a selection", "A", "", "0.1", "replace", "A", "none"},
        {"delete removes the subtree", "A\n\tA1\n\t\tA11\nB", "0", "", "delete", "B", "none"},
        {"delete without a selection", "A\nB", "", "", "delete", "A,B", "none"},
        {"clear removes everything", "A\n\tA1\nB", "1", "", "clear", "", "none"},
        {"load does nothing", "A\n\tA1", "0", "0.0", "load", "A{A1}", "0"},
        {"save does nothing", "A\n\tA1", "0", "0.0", "save", "A{A1}", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        TEdited edited;
        TMemoryStream start;
        start.WriteString(c.Start);
        // Writing leaves the position at the end, so the stream is rewound; otherwise the load
        // would find nothing to read.
        start.SetPosition(0);
        edited.Tree->LoadFromStream(start);
        const std::string before = Shape(*edited.Tree);
        WithDialog(
            [&](TDSTreeEditor& d) {
                // The dialog opens its copy of the tree fully expanded. This also holds for the
                // cases with an empty start, where AllExpanded is true by definition.
                EXPECT_TRUE(AllExpanded(*d.StructureTV));
                // Collapse all, to see which buttons expand.
                d.StructureTV->FullCollapse();
                d.StructureTV->SetSelection(At(*d.StructureTV, c.Selected));
                d.DatasetTV->SetSelection(At(*d.DatasetTV, c.Dataset));
                const std::string b = c.Button;
                TButton* button = b == "son"       ? d.BtnAsSon
                                  : b == "top"     ? d.BtnAsTop
                                  : b == "replace" ? d.BtnEdit
                                  : b == "delete"  ? d.BtnDelete
                                  : b == "clear"   ? d.BtnClear
                                  : b == "load"    ? d.Button1
                                                   : d.Button3;
                const std::string shapeBefore = Shape(*d.StructureTV);
                button->Click();
                EXPECT_EQ(Shape(*d.StructureTV), c.Shape);
                EXPECT_EQ(PathOf(d.StructureTV->GetSelection()), c.SelectedAfter);
                // Son and top add nothing when there is no text to add, so the button alone does
                // not tell whether a node was added. Comparing the shapes does, and selecting a
                // node does not change the shape.
                const bool added = (b == "son" || b == "top") && Shape(*d.StructureTV) != shapeBefore;
                if (added) {
                    EXPECT_TRUE(AllExpanded(*d.StructureTV));
                } else if (d.StructureTV->Items().GetCount() > 0 && b != "delete") {
                    // A click that adds nothing must leave the first node collapsed. The count
                    // check in the condition matters because At returns null for an empty tree, as
                    // after clear.
                    EXPECT_FALSE(At(*d.StructureTV, "0")->Expanded());
                }
            },
            edited.Tree);
        // Closed without OK: the edited tree keeps its nodes.
        EXPECT_EQ(Shape(*edited.Tree), before);
    }
}

TEST(DSTreeEditorButtons, WithoutDatasetsNothingIsAdded) {
    TEdited edited;
    edited.Tree->Items().Add(nullptr, "A");
    TMessageRecorder messages;
    WithDialog(
        [&](TDSTreeEditor& d) {
            EXPECT_EQ(d.DatasetTV->Items().GetCount(), 0);
            // With a structure node selected, an empty text is the only thing left that can stop
            // the three buttons from changing the tree.
            d.StructureTV->SetSelection(At(*d.StructureTV, "0"));
            d.BtnAsTop->Click();
            d.BtnAsSon->Click();
            d.BtnEdit->Click();
            EXPECT_EQ(Shape(*d.StructureTV), "A");
            d.BtnSpy->Click();
            // Spy replaces the whole tree, even when there is no dataset to build a new one from.
            EXPECT_EQ(Shape(*d.StructureTV), "");
        },
        edited.Tree);
    EXPECT_EQ(messages.Count(), 0);
}

// ---------------------------------------------------------------- Spy ---

struct SpyCase {
    const char* What;
    // Fills the vector with the roots for one run. The caller keeps the vector alive while the
    // dialog is open, because the listed datasets belong to these roots.
    std::function<void(std::vector<std::unique_ptr<TRoot>>&)> Build;
    const char* Plain;
    // With titles, each dataset gives a title node with a node of the same name inside it, and its
    // details go below the inner one. "M{D1}" thus becomes "M{M{D1{D1}}}".
    const char* Titled;
};

TEST(DSTreeEditorSpy, DerivesTheTreeFromMasterDetailLinks) {
    auto root = [](std::vector<std::unique_ptr<TRoot>>& roots, const char* name, bool dm = false) -> TRoot& {
        // The roots are held by pointer so that the reference returned here stays valid when a
        // later call makes the vector grow. Several cases keep one root while adding a second.
        roots.push_back(std::make_unique<TRoot>(name, dm));
        return *roots.back();
    };
    const SpyCase cases[] = {
        {"a master with two details, in list order",
         [&](auto& roots) {
             TRoot& f = root(roots, "Shop");
             TMemTable* m = f.Table("M");
             f.Detail("D1", m);
             f.Detail("D2", m);
         },
         "M{D1,D2}", "M{M{D1{D1},D2{D2}}}"},
        {"a chain, a second top dataset and a data module",
         [&](auto& roots) {
             TRoot& f = root(roots, "Shop");
             TMemTable* c = f.Table("Customers");
             TMemTable* o = f.Detail("Orders", c);
             f.Table("Lookup");
             TRoot& dm = root(roots, "Data", true);
             // The master stands on a form and the detail in a data module, so links must be
             // followed across roots. Customers, Orders and Items form one chain of three.
             dm.Detail("Items", o);
         },
         "Customers{Orders{Items}},Lookup", "Customers{Customers{Orders{Orders{Items{Items}}}}},Lookup{Lookup}"},
        {"a detail whose master source has no dataset is left out",
         [&](auto& roots) {
             TRoot& f = root(roots, "Shop");
             f.Table("M");
             f.Detail("Orphan", nullptr);
         },
         "M", "M{M}"},
        {"a detail whose master is not listed is left out",
         [&](auto& roots) {
             TRoot& f = root(roots, "Shop");
             // The table is owned by another table instead of a root, so the dialog does not list
             // it. Its detail "Lost" then has a master that appears nowhere in the tree and is
             // left out with it.
             TMemTable* nested = new TMemTable(f.Table("Owner"));
             nested->SetName("Hidden");
             f.Detail("Lost", nested);
         },
         "Owner", "Owner{Owner}"},
        {"two masters of one name on two forms both get both details",
         [&](auto& roots) {
             TRoot& a = root(roots, "ShopA");
             // Masters are matched by name, not by object. Both datasets called Orders therefore
             // get ItemsA as well as ItemsB, although each detail is linked to only one of them.
             a.Detail("ItemsA", a.Table("Orders"));
             TRoot& b = root(roots, "ShopB");
             b.Detail("ItemsB", b.Table("Orders"));
         },
         "Orders{ItemsA,ItemsB},Orders{ItemsA,ItemsB}",
         "Orders{Orders{ItemsA{ItemsA},ItemsB{ItemsB}}},Orders{Orders{ItemsA{ItemsA},ItemsB{ItemsB}}}"},
        {"a detail named after its master on another form ends",
         [&](auto& roots) {
             TRoot& a = root(roots, "ShopA");
             TMemTable* x = a.Table("X");
             TRoot& b = root(roots, "ShopB");
             // By name this detail would be its own master, and following it would go on without
             // end. It is also no top dataset, since it has a master, so only ShopA's X remains.
             b.Detail("X", x);
         },
         "X", "X{X}"},
        {"two datasets that follow each other by name end",
         [&](auto& roots) {
             TRoot& a = root(roots, "ShopA");
             TMemTable* aa = a.Table("A");
             TRoot& b = root(roots, "ShopB");
             TMemTable* bb = b.Table("B");
             TMemTable* ab = a.Detail("B", aa);  // ShopA.B follows ShopA.A
             // By name alone the way down would be A, B, A, B and so on. The expected trees stop
             // before a dataset name comes up again, which gives "A{B}" from ShopA and "B{A}" from
             // ShopB.
             b.Detail("A", bb);                  // ShopB.A follows ShopB.B
             (void)ab;
         },
         "A{B},B{A}", "A{A{B{B}}},B{B{A{A}}}"},
        {"no datasets", [&](auto& roots) { root(roots, "Empty"); }, "", ""},
    };
    for (const SpyCase& c : cases) {
        SCOPED_TRACE(c.What);
        for (bool titled : {false, true}) {
            // The roots are built anew for both runs, with and without titles, and are destroyed
            // at the end of each. Datasets of an earlier run would otherwise show up in the next
            // listing.
            std::vector<std::unique_ptr<TRoot>> roots;
            c.Build(roots);
            TEdited edited;
            // Nodes typed by hand are there to be lost: none of the expected shapes contains them,
            // so Spy must discard what was in the tree before.
            edited.Tree->Items().AddChild(edited.Tree->Items().Add(nullptr, "typed"), "by hand");
            WithDialog(
                [&](TDSTreeEditor& d) {
                    d.WithTitle->SetChecked(titled);
                    d.StructureTV->FullCollapse();
                    d.BtnSpy->Click();
                    EXPECT_EQ(Shape(*d.StructureTV), titled ? c.Titled : c.Plain);
                    // Unlike the add buttons, Spy selects nothing and leaves all its nodes
                    // collapsed.
                    EXPECT_EQ(d.StructureTV->GetSelection(), nullptr);
                    for (int i = 0; i < d.StructureTV->Items().GetCount(); ++i)
                        EXPECT_FALSE(d.StructureTV->Items()[i]->Expanded());
                },
                edited.Tree);
        }
    }
}

TEST(DSTreeEditorSpy, AnOrphanDetailStaysInTheDatasetTree) {
    TRoot f("Shop");
    f.Table("M");
    f.Detail("Orphan", nullptr);
    WithDialog([&](TDSTreeEditor& d) {
        d.BtnSpy->Click();
        EXPECT_EQ(Shape(*d.StructureTV), "M");
        // Spy leaves the orphan out, but the dataset tree still lists it, so it can be added by
        // hand with the other buttons.
        EXPECT_EQ(Shape(*d.DatasetTV), "M,Orphan");
    });
}

// ------------------------------------------------------ the component editor ---

// A structure tree A{A1{A11},A2},B on a designed form, with a designer.
struct TEditor : testing::Test {
    TEdited Edited;
    // The designer is built on the edited tree's form, so Edited has to be declared before it.
    TFormDesigner Designer{Edited.Form.Root.get()};
    TEditor() {
        TTreeNodes& items = Edited.Tree->Items();
        TTreeNode* a = items.Add(nullptr, "A");
        items.AddChild(items.AddChild(a, "A1"), "A11");
        // The image index is a property beyond text and level. Later tests look for the 3 to see
        // that it survives the way into the dialog and back.
        items.AddChild(a, "A2")->SetImageIndex(3);
        items.Add(nullptr, "B");
        Edited.Form.Root->SetDesigning(true);
    }
    // As a member, the editor is constructed before the constructor body above runs, while the
    // tree is still empty. It keeps working on the same tree component, so the nodes added
    // afterwards are what it edits.
    TStructureTreeEditor Editor{Edited.Tree, &Designer};
};

TEST_F(TEditor, Verbs) {
    EXPECT_EQ(Editor.GetVerbCount(), 2);
    EXPECT_EQ(Editor.GetVerb(0), "Edit");
    // Any index other than 0 gets the second verb's text, even one out of range. Executing is
    // stricter: the loop below shows that 2, -1 and 99 do nothing.
    for (int i : {1, 2, -1, 7}) EXPECT_EQ(Editor.GetVerb(i), "Full Expand");
    TDrive drive;
    for (int i : {2, -1, 99}) Editor.ExecuteVerb(i);
    EXPECT_EQ(drive.Shown, 0);
    EXPECT_FALSE(At(*Edited.Tree, "0")->Expanded());
    EXPECT_EQ(Designer.ModifiedCount(), 0);
}

TEST_F(TEditor, FullExpandExpandsAndMarksNothingModified) {
    const std::string before = Shape(*Edited.Tree);
    TTreeNode* first = At(*Edited.Tree, "0");
    Editor.ExecuteVerb(1);
    EXPECT_TRUE(AllExpanded(*Edited.Tree));
    EXPECT_EQ(Shape(*Edited.Tree), before);
    // An unchanged shape could also come from a reload. The same node pointer shows that the nodes
    // were expanded in place, so pointers held elsewhere stay valid.
    EXPECT_EQ(At(*Edited.Tree, "0"), first);  // the same nodes
    EXPECT_EQ(Designer.ModifiedCount(), 0);
}

TEST_F(TEditor, EditThenOkWithoutChanges) {
    TTreeNode* oldFirst = At(*Edited.Tree, "0");
    // The guard watches the node and becomes false once that node is destroyed, so the test can
    // ask about the old node later without touching freed memory.
    TGuard<TTreeNode> old(oldFirst);
    TDrive drive([](TDSTreeEditor& d) {
        EXPECT_EQ(Shape(*d.StructureTV), "A{A1{A11},A2},B");
        EXPECT_TRUE(AllExpanded(*d.StructureTV));
        d.Button2->Click();
    });
    Editor.ExecuteVerb(0);
    EXPECT_EQ(drive.Shown, 1);
    EXPECT_EQ(Shape(*Edited.Tree), "A{A1{A11},A2},B");
    EXPECT_TRUE(AllExpanded(*Edited.Tree));
    EXPECT_EQ(At(*Edited.Tree, "0.1")->ImageIndex(), 3);
    EXPECT_FALSE(old);  // every node is new
    // Pressing OK counts as a modification even when the contents are the same as before.
    EXPECT_EQ(Designer.ModifiedCount(), 1);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(DSTreeEditor, nullptr);
    EXPECT_EQ(DSList, nullptr);
    // The one form left is the edited form of the fixture.
    EXPECT_EQ(Screen().GetFormCount(), 1);  // the dialog is gone
}

TEST_F(TEditor, EditThenOkKeepsTheChanges) {
    TDrive drive([](TDSTreeEditor& d) {
        d.StructureTV->SetSelection(At(*d.StructureTV, "0.0"));
        d.BtnDelete->Click();
        // Deleting "0.0" has removed A1 together with A11, which leaves "A{A2},B". Path "1" is
        // therefore still B.
        d.StructureTV->Items().AddChild(At(*d.StructureTV, "1"), "B1");
        d.DialogKey(TDialogKey::Enter);  // presses OK, the default button
    });
    Editor.Edit();  // the double-click action runs verb 0
    EXPECT_EQ(Shape(*Edited.Tree), "A{A2},B{B1}");
    // A2 has moved from "0.1" to "0.0" because A1 was deleted, and it must have kept its image
    // index.
    EXPECT_EQ(At(*Edited.Tree, "0.0")->ImageIndex(), 3);
    EXPECT_TRUE(AllExpanded(*Edited.Tree));
    EXPECT_EQ(Designer.ModifiedCount(), 1);
}

TEST_F(TEditor, EditThenCloseCommandLosesTheChangesButMarksModified) {
    TDrive drive([](TDSTreeEditor& d) {
        d.BtnClear->Click();
        d.StructureTV->Items().Add(nullptr, "lost");
        d.PerformCloseCommand();
    });
    Editor.ExecuteVerb(0);
    EXPECT_EQ(Shape(*Edited.Tree), "A{A1{A11},A2},B");
    // The tree started collapsed and comes back expanded, so its nodes are loaded again from the
    // stream even when the dialog was closed without OK. Only the contents are the old ones.
    EXPECT_TRUE(AllExpanded(*Edited.Tree));
    EXPECT_EQ(Designer.ModifiedCount(), 1);
    EXPECT_TRUE(Designer.IsModified());
}

TEST_F(TEditor, AnEmptyTreeOpensEmptyAndOkWithAnEmptyTreeEmptiesIt) {
    Edited.Tree->Items().Clear();
    TDrive drive([](TDSTreeEditor& d) {
        EXPECT_EQ(d.StructureTV->Items().GetCount(), 0);
        d.Button2->Click();
    });
    Editor.ExecuteVerb(0);
    EXPECT_EQ(Edited.Tree->Items().GetCount(), 0);

    Edited.Tree->Items().Add(nullptr, "X");
    // The first drive is still in scope, so two hooks are installed. The newest one has to run:
    // the first script would not clear the tree and expects it to be empty, while it now holds X.
    TDrive clear([](TDSTreeEditor& d) {
        d.BtnClear->Click();
        d.Button2->Click();
    });
    Editor.ExecuteVerb(0);
    EXPECT_EQ(Edited.Tree->Items().GetCount(), 0);
    // One modification for each of the two edits.
    EXPECT_EQ(Designer.ModifiedCount(), 2);
}

TEST_F(TEditor, WithoutADesignerTheEditStillWorks) {
    TStructureTreeEditor alone(Edited.Tree, nullptr);
    EXPECT_EQ(alone.Designer(), nullptr);
    TDrive drive([](TDSTreeEditor& d) {
        d.StructureTV->Items().Add(nullptr, "C");
        d.Button2->Click();
    });
    alone.ExecuteVerb(0);
    alone.ExecuteVerb(1);
    EXPECT_EQ(Shape(*Edited.Tree), "A{A1{A11},A2},B,C");
    // The fixture's designer knows the same form, but this editor was given none, so nothing may
    // reach it.
    EXPECT_EQ(Designer.ModifiedCount(), 0);
}

TEST_F(TEditor, AnErrorInTheDialogReleasesEverythingAndMarksNothing) {
    TDrive drive([](TDSTreeEditor& d) {
        // The tree is emptied before the throw, so a dialog that wrote its state back while
        // failing would be noticed in the shape below.
        d.BtnClear->Click();
        throw EInvalidOperation("the loop failed");
    });
    EXPECT_THROW(Editor.ExecuteVerb(0), EInvalidOperation);
    EXPECT_EQ(Shape(*Edited.Tree), "A{A1{A11},A2},B");
    EXPECT_EQ(Designer.ModifiedCount(), 0);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(DSTreeEditor, nullptr);
    // The three globals must be back to null although the modal loop ended with an exception; a
    // pointer left behind would refer to a destroyed object.
    EXPECT_EQ(DSList, nullptr);
    EXPECT_EQ(Screen().GetFormCount(), 1);
}

TEST_F(TEditor, AnEditInsideAnEditLeavesTheOuterWhole) {
    TEdited other;
    other.Tree->Items().Add(nullptr, "inner");
    int depth = 0;
    TModalLoopScope scope([&](TCustomForm& f) {
        auto& d = dynamic_cast<TDSTreeEditor&>(f);
        // The hook runs for both dialogs. At depth 0 it opens the second one, whose own run finds
        // depth 1, does nothing and thereby closes without OK.
        if (depth++ == 0) {
            TMemoryStream* outer = stream;
            DSEdit(other.Tree);  // closes by the close command
            // The inner call has to restore the previous globals instead of setting them to null.
            // The outer dialog still needs its stream when OK is pressed below.
            EXPECT_EQ(stream, outer);
            EXPECT_EQ(DSTreeEditor, &d);
            d.StructureTV->Items().Add(nullptr, "outer");
            d.Button2->Click();
        }
    });
    Editor.ExecuteVerb(0);
    EXPECT_EQ(Shape(*Edited.Tree), "A{A1{A11},A2},B,outer");
    EXPECT_EQ(Shape(*other.Tree), "inner");
}

TEST_F(TEditor, TheTreeDestroyedWhileTheDialogIsOpen) {
    // Freeing the tree also removes it from its owner form, so the fixture does not destroy it a
    // second time. DSEdit then has no tree to load back into and must raise an error instead of
    // using the old pointer.
    TDrive drive([this](TDSTreeEditor&) { Edited.Tree->Free(); });
    EXPECT_THROW(Editor.ExecuteVerb(0), EInvalidOperation);
    EXPECT_EQ(Designer.ModifiedCount(), 0);
    EXPECT_EQ(stream, nullptr);
}

TEST(StructureTreeEditor, AComponentThatIsNotATreeView) {
    TRoot f("Shop");
    TMemTable* t = f.Table("T");
    TStructureTreeEditor editor(t, nullptr);
    TDrive drive;
    // The editor accepts any component when constructed, and the type is checked when a verb runs.
    // For verb 0 that happens before the dialog is shown, as the count of 0 confirms.
    EXPECT_THROW(editor.ExecuteVerb(0), EInvalidCast);
    EXPECT_THROW(editor.ExecuteVerb(1), EInvalidCast);
    EXPECT_EQ(drive.Shown, 0);
}

// ------------------------------------------------- navigators after the edit ---

TEST(StructureTreeEditorNavigator, NoNavigatorKeepsAMarkOfAnOldTemplate) {
    TRoot f("Shop");
    TMemTable* customers = f.Table("Customers", "Caption: String, ID: Integer");
    customers->LoadFromLines({"Caption: String, ID: Integer", "\"C1\", 1", "\"C2\", 2"});
    f.Field("CustName", "Caption", customers);
    customers->Open();
    auto* tree = new TStructureTree(f.Root.get());
    tree->SetName("Structure");
    // The top template names a dataset and a field, so a navigator makes one node per customer
    // from it, with the field's value as text. The plain "note" is repeated below each, which
    // gives "C1{note},C2{note}".
    tree->Items().AddChild(tree->Items().Add(nullptr, "Customers:CustName"), "note");
    std::vector<TVeskerNavigator*> navs;
    for (const char* name : {"Nav1", "Nav2"}) {
        auto* nav = new TVeskerNavigator(f.Root.get());
        nav->SetName(name);
        nav->set_Static(true);
        nav->set_StructureTree(tree);
        nav->Set_Active(true);
        navs.push_back(nav);
    }
    auto* idle = new TVeskerNavigator(f.Root.get());  // inactive: stays empty
    idle->set_StructureTree(tree);
    ASSERT_EQ(Shape(*navs[0]), "C1{note},C2{note}");

    TDrive drive([](TDSTreeEditor& d) {
        d.StructureTV->SetSelection(At(*d.StructureTV, "0.0"));
        d.StructureTV->GetSelection()->SetText("memo");
        d.StructureTV->Items().Add(nullptr, "total");
        d.Button2->Click();
    });
    TStructureTreeEditor editor(tree, nullptr);
    editor.ExecuteVerb(0);

    // Collected after the edit, so the set holds only nodes that exist now. Each mark must point
    // into it, since a mark for a replaced template would hold a pointer to a destroyed node.
    std::set<const TTreeNode*> templates;
    for (int i = 0; i < tree->Items().GetCount(); ++i) templates.insert(tree->Items()[i]);
    for (TVeskerNavigator* nav : navs) {
        SCOPED_TRACE(nav->Name());
        EXPECT_EQ(Shape(*nav), "C1{memo},C2{memo},total");
        for (int i = 0; i < nav->Items().GetCount(); ++i) {
            auto* mark = static_cast<Tobjectmark*>(nav->Items()[i]->Data());
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(templates.count(mark->StructNode), 1u);
        }
    }
    EXPECT_EQ(idle->Items().GetCount(), 0);
    // Two navigators with the records C1 and C2 make four. The plain nodes take no bookmark, and
    // those of the nodes built before the edit must have been released, or the count would be
    // higher.
    EXPECT_EQ(customers->BookmarkCount(), 4);
}

TEST(StructureTreeEditorNavigator, AnActiveNavigatorOfAnEmptyTreeFillsAfterTheEdit) {
    TRoot f("Shop");
    auto* tree = new TStructureTree(f.Root.get());
    auto* nav = new TVeskerNavigator(f.Root.get());
    nav->set_StructureTree(tree);
    nav->Set_Active(true);
    ASSERT_EQ(nav->Items().GetCount(), 0);
    TDrive drive([](TDSTreeEditor& d) {
        d.StructureTV->Items().Add(nullptr, "title");
        d.Button2->Click();
    });
    // The function is called directly, without a component editor, so refilling the navigator does
    // not depend on the editor or a designer.
    DSEdit(tree);
    EXPECT_EQ(Shape(*nav), "title");
}

}  // namespace

namespace {

// The navigator was built from one tree and then switched to another. Editing the first tree
// replaces the templates its old nodes came from, so no mark may still refer to them.
TEST(StructureTreeEditorNavigator, ATreeEditedAfterItsNavigatorMovedOnLeavesNoMarkBehind) {
    struct Edit {
        const char* name;
        std::function<void(TDSTreeEditor&)> script;
    };
    const std::vector<Edit> edits = {
        {"Clear, OK",
         [](TDSTreeEditor& d) {
             d.BtnClear->Click();
             d.Button2->Click();
         }},
        {"Delete the top template, OK",
         [](TDSTreeEditor& d) {
             d.StructureTV->SetSelection(At(*d.StructureTV, "0"));
             d.BtnDelete->Click();
             d.Button2->Click();
         }},
        {"closed without OK: every template is replaced all the same", {}},
    };
    // The cases run with the form in design state and without it, each time on a new form, so no
    // state carries over from one run to the next.
    for (bool designing : {true, false})
        for (const Edit& e : edits) {
            SCOPED_TRACE(std::string(e.name) + (designing ? " (design state)" : ""));
            TRoot f("Shop");
            if (designing) f.Root->SetDesigning(true);
            TMemTable* customers = f.Table("Customers", "Caption: String, ID: Integer");
            customers->LoadFromLines({"Caption: String, ID: Integer", "\"C1\", 1", "\"C2\", 2"});
            f.Field("CustName", "Caption", customers);
            customers->Open();
            auto* nav = new TVeskerNavigator(f.Root.get());
            auto* previous = new TStructureTree(f.Root.get());
            previous->Items().AddChild(previous->Items().Add(nullptr, "Customers:CustName"), "note");
            auto* other = new TStructureTree(f.Root.get());
            other->Items().Add(nullptr, "total");
            nav->set_Static(true);
            nav->set_StructureTree(previous);
            nav->Set_Active(true);
            ASSERT_EQ(Shape(*nav), "C1{note},C2{note}");
            // From here on the navigator uses the other tree, while the edit below still works on
            // the previous one.
            nav->set_StructureTree(other);

            TDrive drive(e.script);
            TStructureTreeEditor editor(previous, nullptr);
            editor.ExecuteVerb(0);

            // Rebuilt from the tree it now uses; each node can be selected.
            EXPECT_EQ(Shape(*nav), "total");
            // Selecting a node makes the navigator use that node's mark, so a mark with an
            // outdated template would show up here and not just in the shape.
            for (int i = 0; i < nav->Items().GetCount(); ++i) nav->SetSelection(nav->Items()[i]);
            nav->Set_Active(false);
            // Deactivating the navigator has to release its bookmarks, including any taken while
            // it was built from the previous tree.
            EXPECT_EQ(customers->BookmarkCount(), 0);
        }
}

}  // namespace

namespace {

// OK on a tree with a master template below its detail warns and keeps the
// dialog open; OK again on the same tree keeps it, and the navigator built
// from the structure tree says why it stays empty.
TEST(StructureTreeEditorNavigator, OkWarnsOfAMasterBelowItsDetail) {
    // Each step: what the script does, then whether OK closed the dialog.
    using TStep = std::function<void(TDSTreeEditor&)>;
    // Puts the templates in the wrong order: Orders is the detail of Customers but stands above
    // it. The leading tab makes a line the child of the one before.
    const TStep compose = [](TDSTreeEditor& d) {
        d.StructureTV->LoadFromLines({"Orders:OrderNo", "\tCustomers:CustName"});
    };
    const TStep fix = [](TDSTreeEditor& d) {
        d.StructureTV->LoadFromLines({"Customers:CustName", "\tOrders:OrderNo"});
    };
    const TStep change = [](TDSTreeEditor& d) { d.StructureTV->Items().Add(nullptr, "note"); };
    struct Case {
        const char* name;
        // A step can be empty, which means OK is pressed again on the unchanged tree. If the last
        // OK does not close the dialog, it ends without OK and the old tree is kept.
        std::vector<std::pair<TStep, bool>> steps;  // before each OK, and whether OK closed
        int warnings;
        const char* tree;  // the structure tree afterwards
        const char* nav;   // the navigator afterwards
        bool error;        // the navigator's error was shown
    };
    // In the second case the first OK warns and the second accepts the same tree. In the last one
    // the added "note" makes it a different tree, so the second OK warns again and the count is 2.
    const std::vector<Case> cases = {
        {"warned once, then closed without OK",
         {{compose, false}},
         1,
         "Customers:CustName{Orders:OrderNo}",
         "C1{O1,O2},C2{O3}",
         false},
        {"OK twice keeps the tree", {{compose, false}, {{}, true}}, 1, "Orders:OrderNo{Customers:CustName}", "", true},
        {"fixed after the warning",
         {{compose, false}, {fix, true}},
         1,
         "Customers:CustName{Orders:OrderNo}",
         "C1{O1,O2},C2{O3}",
         false},
        {"a changed tree warns again",
         {{compose, false}, {change, false}},
         2,
         "Customers:CustName{Orders:OrderNo}",
         "C1{O1,O2},C2{O3}",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TRoot f("Shop");
        TMemTable* customers = f.Table("Customers", "Caption: String, ID: Integer");
        customers->LoadFromLines({"Caption: String, ID: Integer", "\"C1\", 1", "\"C2\", 2"});
        TMemTable* orders = f.Table("Orders");
        orders->LoadFromLines({"Caption: String, CustID: Integer", "\"O1\", 1", "\"O2\", 1", "\"O3\", 2"});
        orders->SetMasterSource(f.Source("CustomersSrc", customers));
        // A customer's ID selects the orders with the same CustID. O1 and O2 have 1 and O3 has 2,
        // hence the expected "C1{O1,O2},C2{O3}".
        orders->SetMasterFields("ID");
        orders->SetDetailFields("CustID");
        f.Field("CustName", "Caption", customers);
        // In the VCL a dataset with persistent fields has no others. The key columns used by the
        // link, ID here and CustID for the orders, therefore need fields of their own although no
        // template names them.
        f.Field("CustKey", "ID", customers);
        f.Field("OrderNo", "Caption", orders);
        f.Field("OrderCust", "CustID", orders);
        customers->Open();
        orders->Open();
        auto* tree = new TStructureTree(f.Root.get());
        tree->SetName("Structure");
        // The form starts with a valid tree and a filled navigator. When the dialog ends without
        // OK, both must look exactly like this again.
        tree->LoadFromLines({"Customers:CustName", "\tOrders:OrderNo"});
        auto* nav = new TVeskerNavigator(f.Root.get());
        nav->SetName("Nav");
        nav->set_Static(true);
        nav->set_StructureTree(tree);
        nav->Set_Active(true);
        f.Root->SetDesigning(true);
        TFormDesigner designer(f.Root.get());

        TMessageRecorder messages;
        TDrive drive([&](TDSTreeEditor& d) {
            for (const auto& [step, closes] : c.steps) {
                if (step) step(d);
                d.Button2->Click();
                // After OK the modal result tells whether the dialog agreed to close: it stays
                // mrNone when the button only gave the warning.
                EXPECT_EQ(d.ModalResult() != mrNone, closes);
            }
        });
        TStructureTreeEditor editor(tree, &designer);
        editor.ExecuteVerb(0);

        int warnings = 0;
        bool error = false;
        // Messages are told apart by how they begin, since rfind with position 0 matches only at
        // the start. The first kind comes from the dialog's OK, the second from the navigator that
        // could not build. Any other message fails the test.
        for (const std::string& m : messages.Messages()) {
            if (m.rfind("No navigator can build this tree: template 'Customers:CustName' (dataset Customers) "
                        "stands below template 'Orders:OrderNo' (dataset Orders)",
                        0) == 0)
                ++warnings;
            else if (m.rfind("Shop.Nav cannot build: template 'Customers:CustName'", 0) == 0) error = true;
            else ADD_FAILURE() << m;
        }
        EXPECT_EQ(warnings, c.warnings);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(Shape(*tree), c.tree);
        EXPECT_EQ(Shape(*nav), c.nav);
        // The navigator stays active even when it could not build and is empty, so a later edit
        // that corrects the tree can fill it again.
        EXPECT_TRUE(nav->Active());
        // The count is 1 in all four cases, including those closed without OK.
        EXPECT_EQ(designer.ModifiedCount(), 1);
    }
}

}  // namespace
