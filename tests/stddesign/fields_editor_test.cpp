// The fields editor: field components made from a dataset's columns, named,
// owned by the form, written and read back, deleted and reordered; its
// errors; and its two dialogs driven through the modal loop as a person
// would.
#include "DesignIntf.h"
#include "Dialogs.h"
#include "FieldsEditor.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "SQLiteDB.h"
#include "StdReg.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

using namespace vcl;
namespace fs = std::filesystem;

namespace {

// Gives each field component as name:class:column, joined by single spaces, so one string
// comparison checks names, classes, column bindings and order together. A dataset without field
// components gives the empty string.
std::string Describe(const TDataSet& ds) {
    std::string s;
    for (TField* f : FieldComponents(ds))
        s += (s.empty() ? "" : " ") + f->Name() + ":" + f->ClassName() + ":" + f->FieldName();
    return s;
}

// A designed form with a connection to a fresh database file and a closed
// table Customers on it.
class FieldsEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test processes running side by side out of each
        // other's directories; a leftover of the same name is removed before use.
        Dir = fs::temp_directory_path() / ("stddesign_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(Dir);
        fs::create_directories(Dir);
        DbFile = (Dir / "shop.db").string();
        {
            // A connection of its own fills the file and is gone at the end of this block, so the
            // tests can expect Conn to be closed unless they opened it themselves.
            TOwned<TSQLiteConnection> setup(new TSQLiteConnection(nullptr));
            setup->SetDatabaseName(DbFile);
            // Only this connection is given the setting. Conn below is not, and the "database
            // gone" case relies on a missing file being an error.
            setup->SetCreateIfMissing(true);
            setup->Open();
            setup->ExecuteDirect(
                "CREATE TABLE customers (ID INTEGER PRIMARY KEY, Name TEXT, \"Post Code\" TEXT, Balance REAL);"
                "INSERT INTO customers VALUES (1, 'Ann', 'A1', 2.5), (2, 'Bob', 'B2', 0)");
        }
        RegisterStandardDesign();
        Form.reset(new TForm(nullptr));
        Form->SetName("Form1");
        // Set before anything is created on the form; the first test expects a field component
        // made later to carry csDesigning.
        Form->SetDesigning(true);
        Designer = std::make_unique<TFormDesigner>(Form.get());
        // Conn and Customers are owned by the form, so these pointers are never deleted here and
        // dangle once TearDown has reset Form.
        Conn = new TSQLiteConnection(Form.get());
        Conn->SetName("Database");
        Conn->SetDatabaseName(DbFile);
        Customers = new TSQLiteTable(Form.get());
        Customers->SetName("Customers");
        Customers->SetConnection(Conn);
        Customers->SetTableName("customers");
    }
    void TearDown() override {
        // The designer was built on the form's raw pointer, so it goes first. The directory goes
        // last, after the form has taken its connection to the file with it.
        Designer.reset();
        Form.reset();
        UnRegisterStandardDesign();
        fs::remove_all(Dir);
    }
    // The root's component names in order.
    std::string Order() const {
        std::string s;
        // Lists every component on the form, not just the fields, so a change that disturbs the
        // connection, the table or the data source shows as well.
        for (TComponent* c : Form->Components()) s += (s.empty() ? "" : " ") + c->Name();
        return s;
    }

    fs::path Dir;
    std::string DbFile;
    TOwned<TForm> Form;
    std::unique_ptr<TFormDesigner> Designer;
    TSQLiteConnection* Conn = nullptr;
    TSQLiteTable* Customers = nullptr;
};

}  // namespace

TEST_F(FieldsEditorTest, AddedFieldsAreNamedTypedOwnedByTheFormAndReadBack) {
    // Takes the name that the field for column ID would get. Names must be unique among all
    // components of the form, so that field is expected as CustomersID1 below.
    auto* taken = new TLabel(Form.get());
    taken->SetName("CustomersID");
    // Three names yield two fields: "name" and "Name" match the same column regardless of case,
    // and the field takes the table's spelling, Name.
    const std::vector<TField*> made = AddFieldComponents(*Customers, {"name", "Post Code", "Name"}, Designer.get());
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(Describe(*Customers), "CustomersName:TStringField:Name CustomersPostCode:TStringField:Post Code");
    EXPECT_EQ(made[0]->Owner(), Form.get());
    EXPECT_TRUE(made[0]->HasState(csDesigning));
    // The designer is notified once per call, not once per field.
    EXPECT_EQ(Designer->ModifiedCount(), 1);
    // Listing the columns opened the table and its connection, and closed both.
    EXPECT_FALSE(Customers->Active());
    EXPECT_FALSE(Conn->Connected());

    // Columns that have a field already are skipped; the rest are appended in column order, here
    // ID and then Balance. A further call finds nothing to add, returns an empty list and leaves
    // the modified count at 2.
    AddAllFieldComponents(*Customers, Designer.get());
    EXPECT_EQ(Describe(*Customers),
              "CustomersName:TStringField:Name CustomersPostCode:TStringField:Post Code "
              "CustomersID1:TIntegerField:ID CustomersBalance:TFloatField:Balance");
    EXPECT_TRUE(AddAllFieldComponents(*Customers, Designer.get()).empty());
    EXPECT_EQ(Designer->ModifiedCount(), 2);

    // The open table reads its columns through them.
    Customers->Open();
    EXPECT_EQ(Customers->FieldByName("Post Code")->AsString(), "A1");
    EXPECT_EQ(Customers->FieldCount(), 4);
    Customers->Close();

    // A query's columns are those of its statement.
    auto* query = new TSQLiteQuery(Form.get());
    query->SetName("Balances");
    query->SetConnection(Conn);
    // SQLite has no declared type for an expression column, yet a float field is expected for
    // Twice; the first row yields 2.5 * 2 = 5.0.
    query->SetSQL("SELECT Name, Balance * 2 AS Twice FROM customers");
    AddAllFieldComponents(*query, Designer.get());
    EXPECT_EQ(Describe(*query), "BalancesName:TStringField:Name BalancesTwice:TFloatField:Twice");

    TReadOptions options;
    options.Designing = true;
    // Round trip through the text form: the copy must list the same fields in the same order for
    // both the table and the query.
    const std::string text = WriteComponentToText(*Form);
    TOwned<TComponent> back(ReadComponentFromText(text, nullptr, options));
    auto* table = dynamic_cast<TDataSet*>(back->FindComponent("Customers"));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(Describe(*table), Describe(*Customers));
    EXPECT_EQ(Describe(dynamic_cast<TDataSet&>(*back->FindComponent("Balances"))), Describe(*query));
}

TEST_F(FieldsEditorTest, BadColumnsAndUnreachableTablesChangeNothing) {
    AddFieldComponents(*Customers, {"Name"}, Designer.get());
    // Snapshot of the whole form, compared at the end once the names are restored, so even a
    // single field left behind by a refused call would show.
    const std::string before = WriteComponentToText(*Form);
    const int modified = Designer->ModifiedCount();
    // The rows run in order and their setups are not undone in between: the last one still has the
    // table name "suppliers". A new row that needs the real table belongs before "table gone".
    const struct {
        const char* Case;
        std::function<void()> Setup;
        // The first row pairs the valid ID with the unknown Phone: one bad name must refuse the
        // whole list, so no field for ID may appear either.
        std::vector<std::string> Columns;
        // Compared as a prefix only, so the last two rows leave open the reason that follows the
        // colon.
        std::string Message;
    } cases[] = {
        {"unknown column",
         {},
         {"ID", "Phone"},
         "Form1.Customers has no column 'Phone' (its columns: ID, Name, Post Code, Balance)"},
        {"column with a field", {}, {"NAME"}, "Form1.Customers has a field for column Name already: CustomersName"},
        {"table gone",
         [&] { Customers->SetTableName("suppliers"); },
         {"ID"},
         "Cannot list the columns of Form1.Customers: "},
        {"database gone",
         [&] { Conn->SetDatabaseName((Dir / "none.db").string()); },
         {"ID"},
         "Cannot list the columns of Form1.Customers: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        if (c.Setup) c.Setup();
        try {
            AddFieldComponents(*Customers, c.Columns, Designer.get());
            ADD_FAILURE() << "accepted";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(std::string(e.what()).substr(0, c.Message.size()), c.Message) << e.what();
        }
        // A refused call must also close whatever it opened to read the columns.
        EXPECT_FALSE(Customers->Active());
        EXPECT_FALSE(Conn->Connected());
    }
    EXPECT_EQ(Designer->ModifiedCount(), modified);
    Customers->SetTableName("customers");
    Conn->SetDatabaseName(DbFile);
    EXPECT_EQ(WriteComponentToText(*Form), before);
}

TEST_F(FieldsEditorTest, MovesAndDeletesKeepTheDatasetAndTheFormInOneOrder) {
    auto* source = new TDataSource(Form.get());
    source->SetName("CustomersSource");
    AddFieldComponents(*Customers, {"ID", "Name", "Balance"}, Designer.get());
    Customers->Open();  // an open dataset is closed for the change and opened again
    // The same pointer serves every move below, so a move must rearrange the existing component
    // and not replace it.
    TField* id =
        Form->FindComponent("CustomersID") ? dynamic_cast<TField*>(Form->FindComponent("CustomersID")) : nullptr;
    ASSERT_NE(id, nullptr);
    // Each row starts where the previous one ended, and moves past either end are clamped. ID goes
    // from index 0 to 1, then by 5 to the last index 2, back to 1, and by -9 to 0.
    const struct {
        int Delta;
        const char* Fields;
    } moves[] = {{1, "CustomersName CustomersID CustomersBalance"},
                 {5, "CustomersName CustomersBalance CustomersID"},
                 {-1, "CustomersName CustomersID CustomersBalance"},
                 {-9, "CustomersID CustomersName CustomersBalance"}};
    for (const auto& m : moves) {
        MoveFieldComponent(*id, m.Delta, Designer.get());
        std::string names;
        for (TField* f : FieldComponents(*Customers)) names += (names.empty() ? "" : " ") + f->Name();
        EXPECT_EQ(names, m.Fields) << m.Delta;
        // The fields were created after the data source, so they follow it on the form; a move
        // reorders them among themselves and leaves the components before them in place.
        EXPECT_EQ(Order(), std::string("Database Customers CustomersSource ") + m.Fields);
        EXPECT_TRUE(Customers->Active());
    }
    MoveFieldComponent(*id, -1, Designer.get());  // at the top already: nothing to do
    // One add and four effective moves make 5; the move that changed nothing is not counted.
    EXPECT_EQ(Designer->ModifiedCount(), 5);

    DeleteFieldComponent(*dynamic_cast<TField*>(Form->FindComponent("CustomersName")), Designer.get());
    EXPECT_EQ(Describe(*Customers), "CustomersID:TIntegerField:ID CustomersBalance:TFloatField:Balance");
    EXPECT_TRUE(Customers->Active());
    // The table still has four columns, but once it has field components it opens with those
    // alone, so the deleted Name does not come back as a field.
    EXPECT_EQ(Customers->FieldCount(), 2);
    EXPECT_EQ(Designer->ModifiedCount(), 6);
}

TEST_F(FieldsEditorTest, TheDialogsAddDeleteAndReorderAsAPersonWould) {
    std::vector<std::string> shown;
    auto click = [](TCustomForm& d, const char* name) { dynamic_cast<TButton&>(*d.FindComponent(name)).Click(); };
    // Searches top-level nodes only. FAIL returns from this lambda, not from the test, so the
    // caller's next clicks still run after a missing node.
    auto select = [](TCustomForm& d, const char* tree, const std::string& text) {
        auto& tv = dynamic_cast<TTreeView&>(*d.FindComponent(tree));
        for (TTreeNode* n = tv.Items().GetFirstNode(); n; n = n->GetNextSibling())
            if (n->Text() == text) return tv.SetSelection(n);
        FAIL() << "no node " << text << " in " << tree;
    };
    auto nodes = [](TCustomForm& d, const char* tree) {
        std::string s;
        auto& tv = dynamic_cast<TTreeView&>(*d.FindComponent(tree));
        for (TTreeNode* n = tv.Items().GetFirstNode(); n; n = n->GetNextSibling())
            s += (s.empty() ? "" : " ") + std::string(n->Text());
        return s;
    };
    // The replacement captures the local list by reference, so the previous service must be put
    // back before the test ends.
    TMessageService previous = SetMessageService([&](const std::string& m) { shown.push_back(m); });
    int step = 0;
    {
        // The handler plays the user for each modal dialog and is entered again while nested:
        // BtnAdd in the fields editor opens the Add Fields dialog, which runs the else branch
        // before that click returns.
        TModalLoopScope loop([&](TCustomForm& d) {
            if (d.ClassName() == "TFieldsEditor") {
                EXPECT_EQ(d.Caption(), "Fields of Form1.Customers");
                EXPECT_EQ(nodes(d, "FieldsTV"), "");
                click(d, "BtnAdd");  // the Add Fields dialog below
                EXPECT_EQ(nodes(d, "FieldsTV"), "CustomersName CustomersID");
                select(d, "FieldsTV", "CustomersID");
                click(d, "BtnUp");
                EXPECT_EQ(nodes(d, "FieldsTV"), "CustomersID CustomersName");
                click(d, "BtnDelete");  // the selection stays on CustomersID
                EXPECT_EQ(nodes(d, "FieldsTV"), "CustomersName");
                // The table is gone: the Add Fields dialog cannot list its
                // columns, says so, and the fields editor stays.
                Customers->SetTableName("gone");
                click(d, "BtnAdd");
                ASSERT_EQ(shown.size(), 1u);
                EXPECT_EQ(shown[0].rfind("Cannot list the columns of Form1.Customers: ", 0), 0u) << shown[0];
                // The error must not have closed the fields editor, which therefore still needs
                // its own close click.
                EXPECT_EQ(d.ModalResult(), mrNone);
                dynamic_cast<TButton&>(*d.FindComponent("BtnClose")).Click();
            } else {
                ASSERT_EQ(d.ClassName(), "TAddFieldsDialog");
                ++step;
                EXPECT_EQ(nodes(d, "ColumnsTV"), "ID Name Post Code Balance");
                select(d, "ColumnsTV", "Name");
                // An added column leaves the list while the dialog stays open. Fields are made in
                // click order, so Name comes before ID although the table has ID first.
                click(d, "BtnAdd");
                select(d, "ColumnsTV", "ID");
                click(d, "BtnAdd");
                EXPECT_EQ(nodes(d, "ColumnsTV"), "Post Code Balance");
                d.PerformCloseCommand();
            }
        });
        GetComponentEditor(Customers, Designer.get())->ExecuteVerb(0);
    }
    SetMessageService(std::move(previous));
    // The second BtnAdd failed before its dialog reached the handler, so only the first one
    // counted.
    EXPECT_EQ(step, 1);
    EXPECT_EQ(Describe(*Customers), "CustomersName:TStringField:Name");
    EXPECT_EQ(Designer->ModifiedCount(), 4);  // two adds, a move, a delete

    // "Add All" makes the rest and closes.
    Customers->SetTableName("customers");
    TModalLoopScope loop([&](TCustomForm& d) {
        if (d.ClassName() == "TFieldsEditor") click(d, "BtnAdd");
        else click(d, "BtnAddAll");
    });
    GetComponentEditor(Customers, Designer.get())->ExecuteVerb(0);
    // ID was deleted in the first session, so its column is offered again and the name CustomersID
    // is free, with no number appended. The new fields follow the existing Name in column order.
    EXPECT_EQ(Describe(*Customers),
              "CustomersName:TStringField:Name CustomersID:TIntegerField:ID CustomersPostCode:TStringField:Post Code "
              "CustomersBalance:TFloatField:Balance");
}

TEST(FieldsEditorMemTable, AMemoryTableGivesItsDefinitionsAsColumns) {
    TOwned<TDataModule> module(new TDataModule(nullptr));
    module->SetName("Data");
    auto* t = new TMemTable(module.get());
    t->SetName("Items");
    // The first line defines the columns, the following ones are records.
    t->LoadFromLines({"No: Integer, Label: String, Done: Boolean", "1, \"a\", True"});
    // Works without a designer, and with a data module as owner in place of a form.
    AddAllFieldComponents(*t, nullptr);
    EXPECT_EQ(Describe(*t), "ItemsNo:TIntegerField:No ItemsLabel:TStringField:Label ItemsDone:TBooleanField:Done");
    // ItemsNo was taken by the call above, so the next free name has a 1 appended.
    EXPECT_EQ(FieldComponentName(*t, "No"), "ItemsNo1");
    // Characters that cannot stand in a name are dropped and the letter after them is capitalised:
    // the space, ü and hyphen vanish and x becomes X. The underscore in the next case is kept, so
    // date stays in lower case.
    EXPECT_EQ(FieldComponentName(*t, "1 ü-x"), "Items1X");
    EXPECT_EQ(FieldComponentName(*t, "order_date"), "ItemsOrder_date");
    t->Open();
    EXPECT_TRUE(t->FieldByName("Done")->AsBoolean());
}
