// The navigators' main scenarios on PostgreSQL tables: the tree navigator's
// customers / orders / items example, built at once and on demand, with
// selections moving the datasets; the parent-link navigator's build and
// tracking; and both over tables large enough to be read in batches.
#include "pgfixture.h"

#include "FTreenav.h"
#include "Filer.h"
#include "StruTree.h"
#include "TreeShape.h"
#include "Treenavi.h"

using namespace vcl;
using namespace vesker;
using namespace pgtest;

namespace {

// Fixture with the example shop as three linked tables, a structure tree naming one field a level,
// and the navigator built over both. A test calls MakeShop first, which fills these pointers and
// opens the tables, and then activates Nav itself.
class PgNavigator : public PgTest {
protected:
    TPgTable *Customers = nullptr, *Orders = nullptr, *Items = nullptr;
    TField *CustName = nullptr, *OrderDate = nullptr, *ItemName = nullptr;
    TStructureTree* Tree = nullptr;
    TVeskerNavigator* Nav = nullptr;
    TTreeNode *T1 = nullptr, *T2 = nullptr, *T3 = nullptr;
    // Nodes handed to OnRejust, in call order. They belong to the structure tree, such as T1 or
    // T3, so they tell which level was reached, not which record.
    std::vector<TTreeNode*> Rejust;

    TField* Field(const char* name, const char* column, TDataSet* ds, bool integer = false) {
        TField* f = integer ? static_cast<TField*>(new TIntegerField(Form.get())) : new TStringField(Form.get());
        f->SetName(name);
        f->SetFieldName(column);
        f->SetDataSet(ds);
        return f;
    }
    // Makes detail show only the rows whose df columns equal the mf fields of master's current
    // record. Linking Orders to Customers by id and customer_id leaves Orders with the current
    // customer's orders, and a move of Customers changes them.
    void Link(TPgTable* detail, TPgTable* master, const char* source, const char* mf, const char* df) {
        detail->SetMasterSource(Source(source, master));
        detail->SetMasterFields(mf);
        detail->SetDetailFields(df);
    }
    // The example's three tables as a form holds them, with a structure tree
    // Customers:CustName > Orders:OrderDate > Items:ItemName.
    void MakeShop() {
        LoadExample();
        Customers = Table("Customers", "customers");
        Orders = Table("Orders", "orders");
        Items = Table("Items", "items");
        Link(Orders, Customers, "CustomersSource", "id", "customer_id");
        Link(Items, Orders, "OrdersSource", "id", "order_id");
        // Key and link columns get fields beside the shown ones. By the VCL rule a dataset with
        // persistent fields creates no others, and the links need id, customer_id and order_id.
        Field("CustId", "id", Customers, true);
        CustName = Field("CustName", "name", Customers);
        Field("OrderId", "id", Orders, true);
        Field("OrderCustomer", "customer_id", Orders, true);
        OrderDate = Field("OrderDate", "order_date", Orders);
        Field("ItemOrder", "order_id", Items, true);
        ItemName = Field("ItemName", "product", Items);
        Customers->Open();
        Orders->Open();
        Items->Open();
        Tree = new TStructureTree(Form.get());
        Tree->SetName("Structure");
        // Each text is a dataset name and a field name, both of them component names:
        // Orders:OrderDate is the field OrderDate of Orders, whose column is order_date.
        T1 = Tree->Items().Add(nullptr, "Customers:CustName");
        T2 = Tree->Items().AddChild(T1, "Orders:OrderDate");
        T3 = Tree->Items().AddChild(T2, "Items:ItemName");
        Nav = new TVeskerNavigator(Form.get());
        Nav->SetName("Navigator");
        Nav->set_StructureTree(Tree);
        Nav->SetOnRejust(TrejustobjectEvent(Form.get(), [this](TObject*, TTreeNode* n) { Rejust.push_back(n); }));
    }
    // The navigator holds one bookmark for each node it has built, so this sum follows the node
    // count and must be 0 again once it is deactivated.
    int Bookmarks() const { return Customers->BookmarkCount() + Orders->BookmarkCount() + Items->BookmarkCount(); }
    // Finds a node by text and depth, 0 being the top level. The first match in tree order wins,
    // and null means none, which includes on-demand nodes that are not built yet.
    TTreeNode* Node(const std::string& text, int level) const {
        for (int i = 0; i < Nav->Items().GetCount(); ++i) {
            TTreeNode* n = Nav->Items().GetNodeFromIndex(i);
            if (n->Text() == text && n->GetLevel() == level) return n;
        }
        return nullptr;
    }
    // Joins the texts of parent's direct children, or of the top-level nodes when parent is null.
    // A text may hold a comma itself, so "Sketchbook A4, Pencils, set of 12" is two nodes, not
    // three.
    std::string Texts(TTreeNode* parent) const {
        std::string s;
        for (TTreeNode* n = parent ? parent->GetFirstChild() : Nav->Items().GetFirstNode(); n; n = n->GetNextSibling())
            s += (s.empty() ? "" : ", ") + std::string(n->Text());
        return s;
    }
};

}  // namespace

TEST_F(PgNavigator, TheThreeLevelExampleBuiltAtOnce) {
    MakeShop();
    Orders->Next();  // positions come back after building
    // Static is set before activation because activation does the building: with it all three
    // levels are made at once, without it only the five customers.
    Nav->set_Static(true);
    Nav->Set_Active(true);
    EXPECT_EQ(Nav->Items().GetCount(), 5 + 12 + 30);
    EXPECT_EQ(Bookmarks(), 47);
    EXPECT_EQ(Texts(nullptr), "Harbour Books, Linden & Rowe, Marta Kowalski, Northgate School, Ostrava Print Works");
    TTreeNode* marta = Node("Marta Kowalski", 0);
    ASSERT_NE(marta, nullptr);
    EXPECT_EQ(Texts(marta), "2024-02-02, 2024-03-25");
    EXPECT_EQ(Texts(marta->GetFirstChild()), "Sketchbook A4, Pencils, set of 12");
    EXPECT_EQ(CustName->AsString(), "Harbour Books");
    EXPECT_EQ(OrderDate->AsString(), "2024-01-08");  // the detail follows its restored master
    ASSERT_EQ(Rejust.size(), 1u);
    EXPECT_EQ(Rejust[0], T1);

    // Selecting an item moves every dataset on its path to its record.
    Nav->SetSelection(Node("Harbour Books", 0));
    Rejust.clear();
    TTreeNode* watercolour = Node("Watercolour set", 2);
    ASSERT_NE(watercolour, nullptr);
    Nav->SetSelection(watercolour);
    EXPECT_EQ(CustName->AsString(), "Marta Kowalski");
    EXPECT_EQ(OrderDate->AsString(), "2024-03-25");
    EXPECT_EQ(ItemName->AsString(), "Watercolour set");
    // The selection jumps from level 0 to level 2, yet the event comes once, for the level
    // reached, and not for the order level in between.
    ASSERT_EQ(Rejust.size(), 1u);
    EXPECT_EQ(Rejust[0], T3);
    // A sibling order of another customer, then an item of the first path.
    Nav->SetSelection(Node("2024-01-22", 1));  // Linden & Rowe's first order
    EXPECT_EQ(CustName->AsString(), "Linden & Rowe");
    EXPECT_EQ(ItemName->AsString(), "Ledger, bound");  // the items follow their order
    Nav->SetSelection(Node("Bookends, oak", 2));
    // Items holds only the rows of the current order, and Orders those of the current customer.
    // Reaching this item from Linden & Rowe's order therefore takes a move of Customers, then
    // Orders, then Items.
    EXPECT_EQ(CustName->AsString(), "Harbour Books");
    EXPECT_EQ(OrderDate->AsString(), "2024-02-14");
    EXPECT_EQ(ItemName->AsString(), "Bookends, oak");
    Nav->Set_Active(false);
    EXPECT_EQ(Nav->Items().GetCount(), 0);
    EXPECT_EQ(Bookmarks(), 0);
}

TEST_F(PgNavigator, TheThreeLevelExampleBuiltOnDemand) {
    MakeShop();
    Nav->Set_Active(true);
    EXPECT_EQ(Nav->Items().GetCount(), 5);
    TTreeNode* northgate = Node("Northgate School", 0);
    Nav->SetSelection(northgate);
    EXPECT_EQ(CustName->AsString(), "Northgate School");
    // DblClick works on the selected node, so the selection has to come first. It builds that
    // node's children and expands it.
    Nav->DblClick();
    EXPECT_EQ(Texts(northgate), "2024-01-15, 2024-02-19, 2024-03-18");
    EXPECT_TRUE(northgate->Expanded());
    TTreeNode* third = Node("2024-03-18", 1);
    Nav->SetSelection(third);
    Nav->DblClick();
    EXPECT_EQ(Texts(third), "Globe, 30 cm, Atlas, Exercise book");
    Nav->SetSelection(Node("Atlas", 2));
    EXPECT_EQ(ItemName->AsString(), "Atlas");
    // A new order shows after refreshing the customer's children.
    Orders->Append();
    // customer_id is not set here: the new record takes it from the link to the current customer,
    // as the 4 read back below shows.
    Orders->FieldByName("order_date")->SetAsString("2024-04-30");
    Orders->Post();
    Nav->RefreshChildrenNode(northgate);
    EXPECT_EQ(Texts(northgate), "2024-01-15, 2024-02-19, 2024-03-18, 2024-04-30");
    EXPECT_EQ(Scalar("SELECT customer_id FROM orders WHERE order_date = '2024-04-30'"), "4");
    Nav->Set_Active(false);
    // Zero here also covers the children that RefreshChildrenNode replaced: their old bookmarks
    // must have been freed too.
    EXPECT_EQ(Bookmarks(), 0);
}

TEST_F(PgNavigator, OnDemandTopLevelOverALargeDetailReadsOnlyFirstBatches) {
    // i % 10 deals the 20,000 lines out evenly, 2,000 to each of the groups 0 to 9. Group 3 gets
    // 3, 13, 23 and so on up to 19993, the first and last lines checked below.
    Raw.Exec(
        "CREATE TABLE grp (id integer PRIMARY KEY, name text NOT NULL);"
        "INSERT INTO grp SELECT i, 'group ' || i FROM generate_series(0, 9) i;"
        "CREATE TABLE line (id integer PRIMARY KEY, grp integer NOT NULL, name text NOT NULL);"
        "INSERT INTO line SELECT i, i % 10, 'line ' || i FROM generate_series(1, 20000) i;"
        "CREATE INDEX ON line (grp)");
    TPgTable* groups = Table("Groups", "grp");
    TPgTable* lines = Table("Lines", "line");
    lines->SetMasterSource(Source("GroupsSource", groups));
    lines->SetMasterFields("id");
    lines->SetDetailFields("grp");
    auto* gname = new TStringField(Form.get());
    gname->SetName("GroupName");
    gname->SetFieldName("name");
    gname->SetDataSet(groups);
    auto* gid = new TIntegerField(Form.get());
    gid->SetName("GroupId");
    gid->SetFieldName("id");
    gid->SetDataSet(groups);
    auto* lgrp = new TIntegerField(Form.get());
    lgrp->SetName("LineGroup");
    lgrp->SetFieldName("grp");
    lgrp->SetDataSet(lines);
    auto* lname = new TStringField(Form.get());
    lname->SetName("LineName");
    lname->SetFieldName("name");
    lname->SetDataSet(lines);
    groups->Open();
    lines->Open();
    auto* tree = new TStructureTree(Form.get());
    tree->SetName("Structure");
    TTreeNode* top = tree->Items().Add(nullptr, "Groups:GroupName");
    tree->Items().AddChild(top, "Lines:LineName");
    auto* nav = new TVeskerNavigator(Form.get());
    nav->SetName("Navigator");
    nav->set_StructureTree(tree);
    std::uint32_t mostRead = 0;
    // Attached after both tables are open, so only later moves count. It keeps the highest
    // RowsRead of the detail seen at any stop on a group.
    groups->AfterScroll =
        TDataSetNotifyEvent(Form.get(), [&](TDataSet*) { mostRead = std::max(mostRead, lines->RowsRead()); });
    nav->Set_Active(true);
    EXPECT_EQ(nav->Items().GetCount(), 10);
    EXPECT_LT(mostRead, 1000u);  // each master move read one small batch of its 2,000 lines
    TTreeNode* g3 = nav->Items().GetNodeFromIndex(3);
    nav->SetSelection(g3);
    nav->DblClick();
    EXPECT_EQ(g3->GetCount(), 2000);
    EXPECT_EQ(g3->GetFirstChild()->Text(), "line 3");
    EXPECT_EQ(g3->GetLastChild()->Text(), "line 19993");
    nav->SetSelection(g3->GetLastChild());
    EXPECT_EQ(lname->AsString(), "line 19993");
    nav->Set_Active(false);
    EXPECT_EQ(groups->BookmarkCount() + lines->BookmarkCount(), 0);
}

namespace {

// Fixture for the navigator that builds a tree from one table whose rows name their parent's id.
// Make opens the dataset but leaves the navigator inactive, so a test can look at the dataset
// before the build.
class PgBrennik : public PgTest {
protected:
    TPgTable* DS = nullptr;
    TBrennikNavigator* Nav = nullptr;

    void Make(const char* table, const char* id, const char* show, const char* parent) {
        DS = Table("Staff", table);
        Nav = new TBrennikNavigator(Form.get());
        Nav->SetName("Brennik");
        Nav->SetParentNull("");
        Nav->SetDataFieldID(id);
        Nav->SetDataFieldShow(show);
        Nav->SetDataFieldParent(parent);
        Nav->SetDataSource(Source("StaffSource", DS));
        DS->Open();
    }
    std::string Shape(const TTreeNode* first) const { return testsupport::TreeShape(first); }
    std::string Selected() const { return Nav->Selected() ? std::string(Nav->Selected()->Text()) : "(none)"; }
};

}  // namespace

TEST_F(PgBrennik, BuildsTheEmployeesTreeAndTracksBothWays) {
    LoadExample();
    Make("employees", "id", "name", "manager_id");
    Nav->setactive(true);
    EXPECT_EQ(Shape(Nav->Items().GetFirstNode()),
              "Agnes Moreau[Tomasz Nowak[Owen Hughes,Lena Vogel,Jonas Berg],Priya Raman[Chen Wei[Mikko Virtanen,Ada "
              "Okafor,Rui Costa],Sara Lind]],Hanna Weiss");
    EXPECT_EQ(DS->BookmarkCount(), 12);
    EXPECT_EQ(Selected(), "Agnes Moreau");  // the record the cursor stood on
    // A move of the dataset selects the record's node.
    DS->Locate("id", {std::int64_t(10)});
    EXPECT_EQ(Selected(), "Ada Okafor");
    DS->Last();
    EXPECT_EQ(Selected(), "Hanna Weiss");
    // Selecting a node moves the dataset to its record.
    TTreeNode* chen = nullptr;
    for (int i = 0; i < Nav->Items().GetCount(); ++i)
        if (Nav->Items()[i]->Text() == "Chen Wei") chen = Nav->Items()[i];
    ASSERT_NE(chen, nullptr);
    Nav->UserSelect(chen);
    // The title is not shown in the tree, so this value can only come from the record the dataset
    // moved to.
    EXPECT_EQ(DS->FieldByName("title")->AsString(), "Warehouse Lead");
    // An edit posted through the dataset shows in the next build.
    DS->Edit();
    // The dataset still stands on Chen Wei, id 7, after the selection above. Employee 6 is Jonas
    // Berg, as the second shape shows.
    DS->FieldByName("manager_id")->SetAsString("6");
    DS->Post();
    EXPECT_EQ(Scalar("SELECT manager_id FROM employees WHERE id = 7"), "6");
    Nav->setactive(false);
    EXPECT_EQ(Nav->Items().GetCount(), 0);
    EXPECT_EQ(DS->BookmarkCount(), 0);
    Nav->setactive(true);
    // One changed row moves a whole branch: the three people under Chen Wei still name 7 as their
    // manager, so they come along beneath Jonas Berg.
    EXPECT_EQ(Shape(Nav->Items().GetFirstNode()),
              "Agnes Moreau[Tomasz Nowak[Owen Hughes,Lena Vogel,Jonas Berg[Chen Wei[Mikko Virtanen,Ada Okafor,Rui "
              "Costa]]],Priya Raman[Sara Lind]],Hanna Weiss");
    // As on the first activation, the selection comes from the cursor, which stayed on the edited
    // record.
    EXPECT_EQ(Selected(), "Chen Wei");
    Nav->setactive(false);
    EXPECT_EQ(DS->BookmarkCount(), 0);
}

TEST_F(PgBrennik, ATableReadInBatchesBuildsWhole) {
    // Ten roots, each node with up to five children: 3,000 rows.
    Raw.Exec(
        "CREATE TABLE tree (id integer PRIMARY KEY, parent text, name text NOT NULL);"
        "INSERT INTO tree SELECT i, CASE WHEN i <= 10 THEN '' ELSE ((i - 1) / 5)::text END, 'n' || i "
        "FROM generate_series(1, 3000) i");
    // Row i gets the parent (i - 1) / 5 in whole numbers, so 11 to 15 hang under 2. Rows 6 to 10
    // would belong to 1 but are roots, so n1 has no children.
    Make("tree", "id", "name", "parent");
    // Checks the premise: opening has read only a part, so the build has to fetch the rest. With a
    // table already read whole, the test would show nothing about batches.
    ASSERT_LT(DS->RowsRead(), 3000u);
    Nav->setactive(true);
    EXPECT_EQ(Nav->Items().GetCount(), 3000);
    EXPECT_EQ(Nav->MarkCount(), 3000u);
    EXPECT_EQ(DS->RowsRead(), 3000u);
    // n2999's path: 2999 -> 599 -> 119 -> 23 -> 4.
    DS->Locate("id", {std::int64_t(2999)});
    ASSERT_NE(Nav->Selected(), nullptr);
    std::string path;
    // Climbs to the root, putting each text in front: n2999, then n599/n2999, until the root n4
    // stands first.
    for (TTreeNode* n = Nav->Selected(); n; n = n->GetParent())
        path = std::string(n->Text()) + (path.empty() ? "" : "/") + path;
    EXPECT_EQ(path, "n4/n23/n119/n599/n2999");
    DS->First();
    EXPECT_EQ(Selected(), "n1");
}

namespace {
class PgExampleForm : public PgTest {};
}  // namespace

// The example form with its connection component made a PostgreSQL one and
// nothing else changed, on the example database loaded into the server.
TEST_F(PgExampleForm, TheNavigatorExampleRunsOnPostgreSQL) {
    LoadExample();
    // If the file cannot be opened the text stays empty, and the search for the connection object
    // below stops the test.
    std::ifstream in(std::string(VESKER_EXAMPLES_DIR) + "/navigator.form");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const std::string from = "  object Database: TSQLiteConnection\n";
    const auto start = text.find(from);
    ASSERT_NE(start, std::string::npos);
    // The first such line after the header closes the connection object, as long as that object
    // holds no nested one. The replacement runs up to this line and leaves it in place.
    const auto end = text.find("  end\n", start);
    // A quote inside a form string is written twice, so the value read is options='-c
    // search_path=...' with the test's schema, where the form's table names are then looked up.
    text.replace(start, end - start,
                 "  object Database: TPgConnection\n"
                 "    ConnectionString = 'options=''-c search_path=" +
                     Schema +
                     "'''\n"
                     "    ReadOnly = True\n"
                     "    Connected = True\n");
    // Only the connection object changed: the tables are TTable objects,
    // made of the connection's table class.
    ASSERT_EQ(text.find("TSQLiteTable"), std::string::npos);
    TOwned<TComponent> form;
    try {
        // Reading the form also connects, opens the tables and builds the tree, so a failure in
        // any of these arrives here as an exception, and its text is reported.
        form.reset(ReadComponentFromText(text, nullptr, {}));
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    auto* nav = dynamic_cast<TVeskerNavigator*>(form->FindComponent("Navigator"));
    auto* customers = dynamic_cast<TPgTable*>(form->FindComponent("Customers"));
    ASSERT_TRUE(nav && customers);
    // Five customers, each with its orders and their items and one text node.
    EXPECT_EQ(nav->Items().GetCount(), 5 + 12 + 30 + 5);
    EXPECT_EQ(nav->Items().GetFirstNode()->Text(), "Harbour Books");
    EXPECT_FALSE(customers->CanModify());  // the session is read-only
    EXPECT_THROW(customers->Edit(), EDatabaseError);
    auto* db = dynamic_cast<TPgConnection*>(form->FindComponent("Database"));
    ASSERT_NE(db, nullptr);
    // This refusal comes from the server, so it also holds for statements that go past the
    // datasets and their CanModify.
    std::string msg = ErrorOf<EPgError>([&] { db->ExecuteDirect("DELETE FROM items"); });
    EXPECT_TRUE(Has(msg, "read-only transaction")) << msg;
    EXPECT_EQ(Scalar("SELECT count(*) FROM items"), "30");
    nav->SetSelection(nav->Items().GetFirstNode()->GetNextSibling());  // a top-level node
    EXPECT_EQ(customers->FieldByName("name")->AsString(), "Linden & Rowe");
}
