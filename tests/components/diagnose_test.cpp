// Diagnostics: what a form's navigators would build nothing or plain text
// from, found without changing anything; and the messages of the data layer
// that say where a name is missing.
#include "Diagnose.h"

#include "DB.h"
#include "Dialogs.h"
#include "FTreenav.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "Treenavi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;

namespace {

// A form with customers and their declared fields, a field of no dataset and
// a control; a case adds its navigators after them.
std::string ShopForm(const std::string& body) {
    // The body goes in just before the form's closing "end", so it has to be whole objects, each
    // ending in its own newline. Customers is open with two records, and Loose and Picture are
    // there so that a template can name a component that exists but cannot be used.
    return R"(object Shop: TForm
  object Customers: TMemTable
    Data = (
      'Caption: String, City: String'
      '"C1", "Bristol"'
      '"C2", "Leeds"')
    Active = True
  end
  object CustName: TStringField
    FieldName = 'Caption'
    DataSet = Customers
  end
  object CustCity: TStringField
    FieldName = 'City'
    DataSet = Customers
  end
  object Loose: TStringField
    FieldName = 'Caption'
  end
  object Picture: TTreeView
  end
)" + body + "end\n";
}

// A navigator over a structure tree of the given Items lines.
std::string TreeNavigator(const std::string& items, bool active = true) {
    // The items bring their own indentation and quotes but no final newline, because the closing
    // parenthesis follows the last one directly. Nav names Structure before the text defines it,
    // so these forms also need a reader that resolves references to later objects.
    return std::string("  object Nav: TVeskerNavigator\n    StructureTree = Structure\n    static = True\n") +
           (active ? "    Active = True\n" : "") + "  end\n  object Structure: TStructureTree\n    Items = (\n" +
           items + ")\n  end\n";
}

// A staff table of (ID, caption, parent) rows and a parent-link navigator.
std::string StaffForm(const std::string& rows, const std::string& navigator, bool open = true) {
    // Each row starts with its own newline, since the column line before it ends without one. With
    // open false the Active line is left out and Staff stays closed, though its rows are still in
    // the form. The navigator argument holds only property lines for Chart.
    return "object Org: TForm\n  object Staff: TMemTable\n    Data = (\n      'ID: String, Caption: String, Parent: "
           "String'" +
           rows + ")\n" + (open ? "    Active = True\n" : "") +
           "  end\n  object StaffSource: TDataSource\n    DataSet = Staff\n  end\n  object Chart: TBrennikNavigator\n" +
           navigator + "  end\nend\n";
}

// The settings of a sound navigator. ParentNull is not set here and so is the empty text; a case
// that needs another value appends its own line.
const char* kChart =
    "    Active = True\n    FieldID = 'ID'\n    FieldShow = 'Caption'\n    FieldParent = 'Parent'\n"
    "    DataSource = StaffSource\n";
// A chain of three records: '1' has an empty parent text and is the top node, '2' hangs below '1'
// and '3' below '2'. With kChart nothing is left out of the tree.
const char* kStaff = "\n      '\"1\", \"a\", \"\"'\n      '\"2\", \"b\", \"1\"'\n      '\"3\", \"c\", \"2\"'";

// Builds a fresh form from the text for each call and returns the findings as formatted lines, in
// the order Diagnose gives them. The lines are plain strings, so they outlive the form, which goes
// at the end of the call.
std::vector<std::string> Findings(const std::string& text) {
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr, {}));
    std::vector<std::string> lines;
    for (const TFinding& f : Diagnose(*root)) lines.push_back(FormatFinding(f));
    return lines;
}

// Hundreds of templates under one record template, every third one a typo.
std::string ManyTemplates(std::vector<std::string>& expected) {
    // The record template is the root, at position 0. The #9 before each later line is a tab that
    // puts it one level down, so line i becomes template 0.i.
    std::string items = "      'Customers:CustName'";
    for (int i = 0; i < 300; ++i) {
        // True for i = 0, 3, 6 up to 297, which makes 100 typos among the 300 child templates.
        const bool typo = i % 3 == 0;
        const std::string text = typo ? "Customers:Missing" + std::to_string(i) : "Customers:CustCity";
        items += "\n      #9'" + text + "'";
        // The expected line is added in the same pass as the template, so both lists share one
        // order. The position counts all children, not just the typos: the second finding is for
        // 0.3 and 'Customers:Missing3'. No suggestion is expected, as no field name comes near
        // 'Missing3'.
        if (typo)
            expected.push_back("Shop.Nav: template 0." + std::to_string(i) + " '" + text +
                               "': no form or data module owns a component named 'Missing" + std::to_string(i) +
                               "', so the template shows as plain text");
    }
    return ShopForm(TreeNavigator(items));
}

}  // namespace

TEST(Diagnose, EachKindOfMistakeGivesItsFinding) {
    // Filled by ManyTemplates before the table below is set up, because the table copies both the
    // form text and the expected lines when it is initialized.
    std::vector<std::string> many;
    const std::string manyForm = ManyTemplates(many);
    // One form and the exact findings it must give. Worked example, from the case with a cycle:
    // '3' names the absent '9' and '4' hangs below '3', while the last record names the absent
    // '8', which makes 3 without a parent. '5' and '6' name each other and '7' leads into them,
    // which makes 3 in the cycle. '2' occurs twice, which makes one shared ID.
    struct Case {
        const char* name;
        std::string form;
        // Compared as a whole list, so a missing, additional or reordered finding fails the case.
        // An empty list means that the form must pass without any finding.
        std::vector<std::string> findings;
    } cases[] = {
        {"sound templates and plain texts",
         ShopForm(TreeNavigator(
             "      'Customers:CustName'\n      #9'Total: 3'\n      #9''\n      #9':'\n      #9'Notes'\n"
             "      #9'Customers:CUSTCITY'\n      #9'DatasetName(?):CustCity'\n      #9'Orders:FieldName(?)'\n"
             "      #9'\303\234bersicht: Kunden'\n      #9'a:b:c'")),
         {}},
        {"a typo, with the nearest field name",
         ShopForm(TreeNavigator("      'Customers:CustNmae'")),
         {"Shop.Nav: template 0 'Customers:CustNmae': no form or data module owns a component named 'CustNmae', so "
          "the template shows as plain text; did you mean 'CustName'?"}},
        {"a name close to none",
         ShopForm(TreeNavigator("      'Customers:CustName'\n      #9'Customers:Zebra'")),
         {"Shop.Nav: template 0.0 'Customers:Zebra': no form or data module owns a component named 'Zebra', so the "
          "template shows as plain text"}},
        {"non-ASCII letters",
         ShopForm(TreeNavigator("      'Kunden:CustCit\303\275'")),
         {"Shop.Nav: template 0 'Kunden:CustCit\303\275': no form or data module owns a component named "
          "'CustCit\303\275', so the template shows as plain text (component names are ASCII letters, digits and "
          "'_'); did you mean 'CustCity'?"}},
        {"a dataset in place of a field",
         ShopForm(TreeNavigator("      'Customers:Customers'")),
         {"Shop.Nav: template 0 'Customers:Customers': 'Customers' is a TMemTable, not a field, so the template "
          "shows as plain text; name one of its fields: 'CustName', 'CustCity'"}},
        {"a control in place of a field",
         ShopForm(TreeNavigator("      'Customers:CustName'\n      #9'x:Picture'")),
         {"Shop.Nav: template 0.0 'x:Picture': 'Picture' is a TTreeView, not a field, so the template shows as plain "
          "text"}},
        {"a field of no dataset",
         ShopForm(TreeNavigator("      'Customers:Loose'")),
         {"Shop.Nav: template 0 'Customers:Loose': field 'Loose' belongs to no dataset, so the template shows as "
          "plain text"}},
        {"an active navigator without a structure tree",
         ShopForm("  object Nav: TVeskerNavigator\n    static = True\n    Active = True\n  end\n"),
         {"Shop.Nav: StructureTree: the navigator is active but has no structure tree, so its tree stays empty"}},
        {"an inactive one", ShopForm("  object Nav: TVeskerNavigator\n    static = True\n  end\n"), {}},
        {"a master below its detail",
         ShopForm(R"(  object CustSource: TDataSource
    DataSet = Customers
  end
  object Visits: TMemTable
    Data = (
      'Place: String, Day: String'
      '"Bristol", "Mon"')
    MasterSource = CustSource
    MasterFields = 'City'
    DetailFields = 'Place'
    Active = True
  end
  object VisitDay: TStringField
    FieldName = 'Day'
    DataSet = Visits
  end
)" + TreeNavigator("      'Visits:VisitDay'\n      #9'Customers:CustName'", false)),
         {"Shop.Nav: template 0.0 'Customers:CustName': template 'Customers:CustName' (dataset Customers) stands "
          "below template 'Visits:VisitDay' (dataset Visits), and Visits is a detail of Customers (Visits -> "
          "Customers): each move of Customers would read Visits again while its records are walked; put "
          "'Customers:CustName' above 'Visits:VisitDay'"}},
        {"an empty structure tree",
         ShopForm("  object Nav: TVeskerNavigator\n    StructureTree = Structure\n    static = True\n    Active = "
                  "True\n  end\n  object Structure: TStructureTree\n  end\n"),
         {"Shop.Nav: StructureTree: structure tree Shop.Structure has no templates, so the navigator's tree stays "
          "empty"}},
        {"templates of an inactive navigator",
         ShopForm(TreeNavigator("      'Customers:CustNmae'", false)),
         {"Shop.Nav: template 0 'Customers:CustNmae': no form or data module owns a component named 'CustNmae', so "
          "the template shows as plain text; did you mean 'CustName'?"}},
        {"hundreds of templates, in template order", manyForm, many},

        {"a sound parent-link navigator", StaffForm(kStaff, kChart), {}},
        {"no data source",
         StaffForm(kStaff, "    Active = True\n    FieldID = 'ID'\n"),
         {"Org.Chart: DataSource: the navigator is active but has no data source, so its tree stays empty"}},
        {"no data source, inactive", StaffForm(kStaff, "    FieldID = 'ID'\n"), {}},
        {"a closed dataset and empty field names",
         StaffForm(kStaff,
                   "    Active = True\n    FieldID = 'ID'\n    FieldShow = 'Caption'\n    FieldParent = "
                   "'Boss'\n    DataSource = StaffSource\n",
                   false),
         {"Org.Chart: FieldParent: 'Boss' names no field of Org.Staff (its fields: 'ID', 'Caption', 'Parent')",
          "Org.Chart: DataSource: dataset Org.Staff is closed, so the tree stays empty until it opens"}},
        {"no field named",
         StaffForm(kStaff, "    Active = True\n    FieldID = 'ID'\n    DataSource = StaffSource\n"),
         {"Org.Chart: FieldShow: no field named, so the tree stays empty",
          "Org.Chart: FieldParent: no field named, so the tree stays empty"}},
        {"ParentNull matching no record",
         StaffForm(kStaff, std::string(kChart) + "    ParentNull = '0'\n"),
         {"Org.Chart: ParentNull: no record's parent text (FieldParent 'Parent') equals ParentNull '0', so the tree "
          "has no top-level node; the first parent texts found: '', '1', '2'"}},
        {"missing parents, a cycle and a shared ID text",
         StaffForm("\n      '\"1\", \"a\", \"\"'\n      '\"2\", \"b\", \"1\"'\n      '\"3\", \"c\", \"9\"'\n"
                   "      '\"4\", \"d\", \"3\"'\n      '\"5\", \"e\", \"6\"'\n      '\"6\", \"f\", \"5\"'\n"
                   "      '\"7\", \"g\", \"6\"'\n      '\"2\", \"h\", \"1\"'\n      '\"\303\251\", \"i\", \"8\"'",
                   kChart),
         {"Org.Chart: FieldParent: 3 records are not shown because their parent text, or an ancestor's, names no "
          "record: keys '3', '4', '\303\251'",
          "Org.Chart: FieldParent: 3 records are not shown because their parent links run into a cycle that never "
          "reaches ParentNull '': keys '5', '6', '7'",
          "Org.Chart: FieldID: 1 ID text is shared by several records, and the children of such a record appear "
          "under each of them: '2' (2 records)"}},
        // Keys of 7 bytes and longer, alike in their first 7, and one that
        // differs from a short key only by its length.
        {"long keys alike at the start",
         StaffForm("\n      '\"branch-1\", \"a\", \"\"'\n      '\"branch-12\", \"b\", \"branch-1\"'\n"
                   "      '\"branch-12\", \"c\", \"branch-1\"'\n      '\"x\", \"d\", \"branch-2\"'\n"
                   "      '\"y\", \"e\", \"branch-\"'\n      '\"branch\", \"f\", \"branch-12\"'",
                   kChart),
         {"Org.Chart: FieldParent: 2 records are not shown because their parent text, or an ancestor's, names no "
          "record: keys 'x', 'y'",
          "Org.Chart: FieldID: 1 ID text is shared by several records, and the children of such a record appear "
          "under each of them: 'branch-12' (2 records)"}},
    };
    for (const Case& c : cases) {
        // Stands outside the try block, so that the failure added in the catch below also carries
        // the name of the case.
        SCOPED_TRACE(c.name);
        try {
            EXPECT_EQ(Findings(c.form), c.findings);
        } catch (const std::exception& e) {
            // A form that cannot be read, or a diagnosis that throws, counts as a failure of this
            // case alone, and the loop goes on to the next one.
            ADD_FAILURE() << e.what();
        }
    }
}

// The count in the finding stays complete at 9, while the list of keys stops after five and ends
// in "...".
TEST(Diagnose, ListsAreCutAfterTheFirstFew) {
    std::string rows;
    // Gives the keys '10' to '18', all with the parent '99', which no record has.
    for (int i = 0; i < 9; ++i) rows += "\n      '\"" + std::to_string(10 + i) + "\", \"x\", \"99\"'";
    // This record matches the empty ParentNull and gives the tree a top-level node. Without one
    // the finding would be about ParentNull, as in the case for it above, and not about the
    // missing parents.
    rows += "\n      '\"1\", \"top\", \"\"'";
    EXPECT_EQ(Findings(StaffForm(rows, kChart)),
              std::vector<std::string>{"Org.Chart: FieldParent: 9 records are not shown because their parent text, or "
                                       "an ancestor's, names no record: keys '10', '11', '12', '13', '14', ..."});
}

// Diagnosing reads the rows without moving the cursor and changes nothing
// that a data-aware control, the tree or a handler could notice.
TEST(Diagnose, ChangesNothing) {
    // The third record names the absent parent '7', so that the diagnosis has something to report
    // and does not pass merely by finding nothing to do.
    TOwned<TComponent> root(ReadComponentFromText(
        StaffForm("\n      '\"1\", \"a\", \"\"'\n      '\"2\", \"b\", \"1\"'\n      '\"3\", \"c\", \"7\"'", kChart),
        nullptr, {}));
    auto* staff = dynamic_cast<TDataSet*>(root->FindComponent("Staff"));
    auto* chart = dynamic_cast<TBrennikNavigator*>(root->FindComponent("Chart"));
    // Either pointer is null if the name is not found or the component has another type, and the
    // test stops here before using it.
    ASSERT_TRUE(staff && chart);
    // The middle one of three records, so that a walk which left the cursor at the first or last
    // record would show. The move comes before the handlers are attached, or it would itself be
    // counted.
    staff->SetRecNo(2);
    int scrolls = 0, changes = 0;
    staff->AfterScroll = TDataSetNotifyEvent(root.get(), [&](TDataSet*) { ++scrolls; });
    auto* source = dynamic_cast<TDataSource*>(root->FindComponent("StaffSource"));
    source->OnDataChange = TDataChangeEvent(root.get(), [&](TObject*, TField*) { ++changes; });
    // The state to compare with is taken after the move above and right before the diagnosis, so a
    // difference can come only from Diagnose.
    TTreeNode* selected = chart->GetSelection();
    const int nodes = chart->Items().GetCount();
    // Compared with the count before and not with zero, since bookmarks that others hold on the
    // dataset are no concern here. A higher count afterwards would mean that the diagnosis left
    // one behind.
    const int bookmarks = staff->BookmarkCount();
    EXPECT_EQ(Diagnose(*root).size(), 1u);
    EXPECT_EQ(staff->RecNo(), 2);
    EXPECT_EQ(scrolls, 0);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(chart->GetSelection(), selected);
    EXPECT_EQ(chart->Items().GetCount(), nodes);
    EXPECT_EQ(staff->BookmarkCount(), bookmarks);
}

// The records as they are when diagnosed: a change of the rows, or of
// ParentNull, since the tree was built is found as in a tree built now.
TEST(Diagnose, ReadsTheRowsAsTheyAreNow) {
    TOwned<TComponent> root(ReadComponentFromText(StaffForm(kStaff, kChart), nullptr, {}));
    auto* staff = dynamic_cast<TDataSet*>(root->FindComponent("Staff"));
    auto* chart = dynamic_cast<TBrennikNavigator*>(root->FindComponent("Chart"));
    ASSERT_TRUE(staff && chart);
    // One node for each record shows that the tree was built from the original rows before
    // anything is changed.
    ASSERT_EQ(chart->Items().GetCount(), 3);
    // Diagnoses the same live form each time, unlike Findings, which would read a new one from
    // text and lose the changes made in between.
    auto findings = [&] {
        std::vector<std::string> lines;
        for (const TFinding& f : Diagnose(*root)) lines.push_back(FormatFinding(f));
        return lines;
    };
    EXPECT_EQ(findings(), std::vector<std::string>{});
    // The parent texts in the rows are '', '1' and '2', so '0' matches none of them and no record
    // can be at the top.
    chart->SetParentNull("0");
    EXPECT_EQ(findings(), std::vector<std::string>{"Org.Chart: ParentNull: no record's parent text (FieldParent "
                                                   "'Parent') equals ParentNull '0', so the tree has no top-level "
                                                   "node; the first parent texts found: '', '1', '2'"});
    // Back to the empty text, so that the next finding comes from the changed row alone.
    chart->SetParentNull("");
    // Record 3 is the one with key '3'. Its parent text goes from '2' to '9', which no record has,
    // and Post stores the change before the next diagnosis.
    staff->SetRecNo(3);
    staff->Edit();
    staff->FieldByName("Parent")->SetAsString("9");
    staff->Post();
    // The tree still has its three nodes from the earlier rows, so the finding below cannot have
    // been taken from the tree.
    EXPECT_EQ(chart->Items().GetCount(), 3);
    EXPECT_EQ(findings(), std::vector<std::string>{"Org.Chart: FieldParent: 1 record is not shown because their "
                                                   "parent text, or an ancestor's, names no record: keys '3'"});
}

// ----------------------------------------------------------- messages ---

TEST(Messages, AMissingFieldNameSaysWhichFieldsTheDatasetHas) {
    TOwned<TComponent> owner(new TComponent(nullptr));
    // The owner's name is the first part of "Browser.Items" in the messages expected below.
    owner->SetName("Browser");
    auto* items = new TMemTable(owner.get());
    items->SetName("Items");
    // The first line declares the columns and the lines after it are the records.
    items->LoadFromLines({"id: Integer, order_id: Integer, product: String", "1, 101, \"Pen\""});
    // Returns the text of the error that a lookup raises. A lookup that succeeds gives "no error",
    // which matches none of the expected texts and so fails the comparison. Exceptions of other
    // types pass through and fail the test.
    auto message = [&](const char* name) {
        try {
            items->FieldByName(name);
        } catch (const EDatabaseError& e) {
            return std::string(e.what());
        }
        return std::string("no error");
    };
    // No fields are declared yet, so the dataset makes them from its columns and the message lists
    // all three.
    items->Open();
    EXPECT_EQ(message("nope"), "Field 'nope' not found in dataset Browser.Items (its fields: id, order_id, product)");
    // Closed while the declared fields are attached; the next Open then works with these fields in
    // place of ones made from the columns.
    items->Close();
    // Declared fields: only they count, and a column left out is named so.
    auto* order = new TIntegerField(owner.get());
    // The component name differs from the field name on purpose: the message then shows both, as
    // "order_id (ItemOrder)". For product the two are the same and the name appears once.
    order->SetName("ItemOrder");
    order->SetFieldName("order_id");
    order->SetDataSet(items);
    auto* product = new TStringField(owner.get());
    product->SetName("product");
    product->SetFieldName("product");
    product->SetDataSet(items);
    items->Open();
    // 'id' is a column of the table without a declared field, which adds the last clause to the
    // message. 'nope' below is not a column either, so its message ends after the list of fields.
    EXPECT_EQ(message("id"),
              "Field 'id' not found in dataset Browser.Items: the dataset has declared fields (order_id (ItemOrder), "
              "product), and the column 'id' of its table or query is not among them");
    EXPECT_EQ(message("nope"),
              "Field 'nope' not found in dataset Browser.Items: the dataset has declared fields (order_id "
              "(ItemOrder), product)");
}

// Errors of the dataset operations a navigator makes name the dataset; where
// the navigator guards itself, the fixed message box stays as it is and the
// detail, with the navigator's name, goes to standard error.
TEST(Messages, ANavigatorsDatasetErrorsNameTheirPlace) {
    TOwned<TForm> form(new TForm(nullptr));
    form->SetName("Browser");
    auto* customers = new TMemTable(form.get());
    customers->SetName("Customers");
    customers->LoadFromLines({"Caption: String", "\"C1\"", "\"C2\""});
    auto* name = new TStringField(form.get());
    name->SetName("CustName");
    name->SetFieldName("Caption");
    name->SetDataSet(customers);
    customers->Open();
    auto* tree = new TStructureTree(form.get());
    tree->SetName("Structure");
    tree->Items().Add(nullptr, "Customers:CustName");
    auto* nav = new TVeskerNavigator(form.get());
    nav->SetName("Navigator");
    nav->set_StructureTree(tree);
    // Activated while Customers is open, so that there are nodes to select after the dataset is
    // closed in the next step.
    nav->Set_Active(true);
    customers->Close();
    try {
        // Selecting a node makes the navigator move the dataset, which is refused because it is
        // closed. The error has to reach the caller here, with no message box in between.
        nav->SetSelection(nav->Items().GetFirstNode());
        ADD_FAILURE() << "a move on a closed dataset was accepted";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Browser.Customers: "), std::string::npos) << e.what();
    }
    // A release refused while the node goes: the box says "OnDelNode", the
    // detail names the navigator and the dataset.
    customers->Open();
    // Switching off and on again builds the nodes from the reopened dataset. This has to happen
    // before the hook below is set, since switching off releases bookmarks too and would already
    // meet the refusal.
    nav->Set_Active(false);
    nav->Set_Active(true);
    // Refuses only the release of a bookmark and lets the other operations through, so the failure
    // arises just where a node is deleted.
    customers->FaultHook = [](TDataSetOperation op) {
        if (op == TDataSetOperation::doFreeBookmark) throw EDatabaseError("Browser.Customers: FreeBookmark refused");
    };
    // Has to exist before the navigator is switched off, so that the boxes are recorded for the
    // comparison below.
    TMessageRecorder messages;
    testing::internal::CaptureStderr();
    nav->Set_Active(false);
    const std::string err = testing::internal::GetCapturedStderr();
    // Removed before the form is destroyed, so that whatever is released then is not refused as
    // well.
    customers->FaultHook = nullptr;
    // Customers has two records and so the tree two nodes. Each refused release gives its own box,
    // and the first does not keep the second node from being deleted.
    EXPECT_EQ(messages.Messages(), (std::vector<std::string>{"OnDelNode", "OnDelNode"}));
    // The detail is put together from the navigator's full name, the event and the text of the
    // exception, which already begins with the dataset's name.
    EXPECT_NE(err.find("Browser.Navigator: OnDelNode: Browser.Customers: FreeBookmark refused"), std::string::npos)
        << err;
}
