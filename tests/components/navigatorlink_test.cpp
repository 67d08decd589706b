// TNavigatorLink: a refresh that keeps what the user opened and selected
// (against a fresh build on random trees), changes followed in place, edits
// and drops written back, polling for other writers, and the bad inputs,
// each checked against the tree a fresh build shows and the table's rows.
#include "NavigatorLink.h"

#include "Dialogs.h"
#include "FTreenav.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "SQLiteDB.h"
#include "TreeShape.h"
#include "Treenavi.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vcl;
using namespace vesker;

// A database file of its own per test, removed afterwards.
class TTempDb {
public:
    // The process ID keeps test programs running side by side apart, and the static counter keeps
    // the databases within one process apart, so one process gets directories ending in _1, _2 and
    // so on. The directory must exist before a connection creates the file in it.
    TTempDb() {
        static int n = 0;
        FDir = std::filesystem::temp_directory_path() /
               ("navlink_test_" + std::to_string(::getpid()) + "_" + std::to_string(++n));
        std::filesystem::create_directories(FDir);
        File = (FDir / "t.db").string();
    }
    // Passing an error_code picks the overload of remove_all that reports failure instead of
    // throwing. A destructor must not throw, and a directory that cannot be removed should not
    // fail the test.
    ~TTempDb() {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    std::string File;

private:
    std::filesystem::path FDir;
};

TSQLiteConnection* Connect(TComponent* owner, const std::string& file, const char* name) {
    auto* c = new TSQLiteConnection(owner);
    c->SetName(name);
    c->SetDatabaseName(file);
    c->SetCreateIfMissing(true);
    c->SetConnected(true);
    // Tests need no durability: commits without waiting for the disk.
    c->ExecuteDirect("PRAGMA foreign_keys = ON; PRAGMA synchronous = OFF");
    return c;
}

// The notation used for expected trees: siblings are joined by commas and children follow their
// parent in brackets, so "a[b,c],d" is two top-level nodes with two children under the first. It
// tells nothing about expansion or selection, which the tests check separately.
std::string Shape(TCustomTreeView& tree) { return testsupport::TreeShape(tree); }

// The messages shown meanwhile.
struct TMessages {
    std::vector<std::string> Shown;
    TMessageService Previous;
    // The service holds this object's address through the captured this, so the object must stay
    // where it is until the destructor puts the previous service back. Declare it after the
    // fixture it watches: it then goes first, and the fixture is torn down under the old service.
    TMessages() {
        Previous = SetMessageService([this](const std::string& m) { Shown.push_back(m); });
    }
    ~TMessages() { SetMessageService(std::move(Previous)); }
};

// ------------------------------------------------------ parent links ---

// employees(id, name NOT NULL, boss REFERENCES employees) in SQLite, an
// org chart over it with a link, and a second connection as another writer.
struct TOrg {
    // Declared before Form on purpose. Members are destroyed in reverse order, so the form and the
    // connections it owns are gone before the directory with the database is removed.
    TTempDb Db;
    TOwned<TForm> Form{new TForm(nullptr)};
    TSQLiteConnection* Conn = nullptr;
    TSQLiteConnection* Other = nullptr;
    TSQLiteTable* Emp = nullptr;
    TDataSource* Src = nullptr;
    TBrennikNavigator* Nav = nullptr;
    TNavigatorLink* Link = nullptr;

    // Rows must list a boss before the people reporting to it: each insert is a statement of its
    // own and the reference is checked at once, so {4, "Owen", 2} needs row 2 in place. A boss of
    // 0 stands for none and is stored as NULL, which makes the row a top-level node.
    explicit TOrg(const std::vector<std::tuple<int, std::string, int>>& rows, bool readOnly = false) {
        Form->SetName("Org");
        // The second connection creates and fills the table before Conn opens, so the table
        // component finds its columns on Open and, with readOnly set, nothing has to be written
        // through Conn.
        Other = Connect(Form.get(), Db.File, "Other");
        Other->ExecuteDirect(
            "CREATE TABLE emp (id INTEGER PRIMARY KEY, name TEXT NOT NULL, boss INTEGER REFERENCES emp(id))");
        for (auto& [id, name, boss] : rows)
            Other->Execute("INSERT INTO emp VALUES (:i, :n, :b)",
                           {{"i", TVariant(std::int64_t(id))},
                            {"n", TVariant(name)},
                            {"b", boss ? TVariant(std::int64_t(boss)) : TVariant()}});
        Conn = Connect(Form.get(), Db.File, "Conn");
        // Connect opens for writing, and the read-only setting has to be there when the connection
        // is opened, hence the close and reopen. It must happen before Emp is opened on this
        // connection.
        if (readOnly) {
            Conn->SetConnected(false);
            Conn->SetReadOnly(true);
            Conn->SetConnected(true);
        }
        Emp = new TSQLiteTable(Form.get());
        Emp->SetName("Emp");
        Emp->SetConnection(Conn);
        Emp->SetTableName("emp");
        Emp->Open();
        Src = new TDataSource(Form.get());
        Src->SetDataSet(Emp);
        Nav = new TBrennikNavigator(Form.get());
        Nav->SetName("Chart");
        // The three field names and the source are set first and the navigator is switched on
        // last, so that it builds its tree once with the whole description. The link is attached
        // after that, to a tree that already shows the rows.
        Nav->SetDataFieldID("id");
        Nav->SetDataFieldShow("name");
        Nav->SetDataFieldParent("boss");
        Nav->SetDataSource(Src);
        Nav->setactive(true);
        Link = new TNavigatorLink(Form.get());
        Link->SetName("Live");
        Link->SetNavigator(Nav);
    }

    // The tree a fresh navigator over the table's rows as they are now shows.
    std::string Fresh() {
        // Everything built here belongs to root and goes with it on return; the shape is copied
        // out as a string before that. The rows are read through Other, so the result shows what
        // has been committed to the database and not an edit still pending in Emp. Comparing with
        // it therefore checks the written data as well as the tree.
        TOwned<TComponent> root(new TComponent(nullptr));
        auto* t = new TSQLiteTable(root.get());
        t->SetConnection(Other);
        t->SetTableName("emp");
        t->Open();
        auto* s = new TDataSource(root.get());
        s->SetDataSet(t);
        auto* n = new TBrennikNavigator(root.get());
        n->SetDataFieldID("id");
        n->SetDataFieldShow("name");
        n->SetDataFieldParent("boss");
        n->SetDataSource(s);
        n->setactive(true);
        return Shape(*n);
    }
    // The table's rows, "id:name:boss" joined by spaces.
    std::string Rows() {
        // Reads through Other for the same reason as Fresh: a change shows here once it has
        // reached the database. A NULL boss is turned into an empty string, so a top-level row
        // ends in its colon, as in "8:Hanna:".
        TOwned<TSQLiteQuery> q(new TSQLiteQuery(nullptr));
        q->SetConnection(Other);
        q->SetSQL("SELECT id, name, coalesce(boss, '') FROM emp ORDER BY id");
        q->Open();
        std::string s;
        for (q->First(); !q->Eof(); q->Next())
            s += (s.empty() ? "" : " ") + q->Fields()[0]->AsString() + ":" + q->Fields()[1]->AsString() + ":" +
                 q->Fields()[2]->AsString();
        return s;
    }
    // Finds the first node in index order with exactly this caption, or nullptr. After a rename
    // the new caption has to be asked for: once Sara is written as "Sara L.", looking for "Sara"
    // finds nothing. Callers use the result without a check, so the caption must exist.
    TTreeNode* Node(const std::string& caption) {
        for (TTreeNode* n = Nav->Items().GetFirstNode(); n; n = n->GetNext())
            if (n->Text() == caption) return n;
        return nullptr;
    }
    // The ID paths of the expanded nodes, in index order.
    std::vector<std::string> Expanded() {
        // Index order matters: the tests compare this list as a whole with a list gathered by the
        // same walk over the tree.
        std::vector<std::string> out;
        for (TTreeNode* n = Nav->Items().GetFirstNode(); n; n = n->GetNext())
            if (n->Expanded()) out.push_back(IDPath(n));
        return out;
    }
    // Climbs from the node to the top and puts each ID in front of what it has so far: for Chen it
    // goes "6", "3/6", "1/3/6". Captions play no part, so the path survives a rename but changes
    // when the node or one of its ancestors moves to another parent. Each node on the way must
    // carry a mark, since MarkOf's result is used unchecked.
    static std::string IDPath(TTreeNode* n) {
        std::string s;
        for (; n; n = n->GetParent()) s = TBrennikNavigator::MarkOf(n)->IDText.Str() + (s.empty() ? "" : "/") + s;
        return s;
    }
};

// A parent-link tree over a memory table of text IDs (ID, Caption, Parent;
// "" for a top-level record), active, with a link attached.
struct TMemTree {
    // Form has to stay the first member: members are initialised in order of declaration, and
    // Table's initialiser already uses Form as its owner.
    TOwned<TForm> Form{new TForm(nullptr)};
    TMemTable* Table = new TMemTable(Form.get());
    TBrennikNavigator* Nav = nullptr;
    TNavigatorLink* Link = nullptr;

    explicit TMemTree(const std::vector<std::tuple<const char*, const char*, const char*>>& rows) {
        // The fields are defined before any record is appended, since the values of a record are
        // matched to them by position: ID, Caption, Parent. The table is opened when its rows are
        // in.
        for (const char* f : {"ID", "Caption", "Parent"}) Table->AddFieldDef(f, TFieldType::ftString);
        for (auto [id, cap, parent] : rows)
            Table->AppendRecord({TVariant(std::string(id)), TVariant(std::string(cap)), TVariant(std::string(parent))});
        Table->Open();
        auto* src = new TDataSource(Form.get());
        src->SetDataSet(Table);
        Nav = new TBrennikNavigator(Form.get());
        Nav->SetDataFieldID("ID");
        Nav->SetDataFieldShow("Caption");
        Nav->SetDataFieldParent("Parent");
        Nav->SetDataSource(src);
        Nav->setactive(true);
        // AutoRefresh is left as it is here; a test that wants the tree to follow the table
        // switches it on itself.
        Link = new TNavigatorLink(Form.get());
        Link->SetNavigator(Nav);
    }
};

// As a tree this is "Agnes[Tomasz[Owen,Lena],Priya[Chen,Sara]],Hanna": two top-level nodes, one of
// them without children, and two branches of equal form. Bosses come before their reports, as TOrg
// needs. Expected shapes, IDs and row strings in the tests below are written out from this list,
// so a change here touches them all.
const std::vector<std::tuple<int, std::string, int>> kStaff = {
    {1, "Agnes", 0}, {2, "Tomasz", 1}, {3, "Priya", 1}, {4, "Owen", 2},
    {5, "Lena", 2},  {6, "Chen", 3},   {7, "Sara", 3},  {8, "Hanna", 0},
};

// The three changes each test something different: the rename hits the selected node, the insert
// lands under an expanded one, and the delete takes a child of a collapsed one. The node objects
// may be replaced by a refresh, so everything is looked up again afterwards.
TEST(NavigatorLink, RefreshKeepsExpandedNodesSelectionAndTopNode) {
    TOrg org(kStaff);
    org.Node("Agnes")->Expand(false);
    org.Node("Priya")->Expand(false);
    org.Node("Tomasz")->Collapse(false);
    org.Nav->SetSelection(org.Node("Chen"));
    org.Nav->SetTopItem(org.Node("Priya"));
    int refreshed = 0;
    org.Link->OnRefreshed = TNotifyEvent(nullptr, [&](TObject*) { ++refreshed; });

    // Another writer renames Chen, adds a report under Priya, removes Owen.
    org.Other->ExecuteDirect(
        "UPDATE emp SET name = 'Chen W.' WHERE id = 6; INSERT INTO emp VALUES (9, 'Ada', 3);"
        "DELETE FROM emp WHERE id = 4");
    // Nothing has told the link about the other connection's commit yet, so the tree must still
    // show the old rows. This makes sure that the Refresh below is what brings the change in.
    EXPECT_EQ(Shape(*org.Nav), "Agnes[Tomasz[Owen,Lena],Priya[Chen,Sara]],Hanna");
    org.Link->Refresh();

    EXPECT_EQ(Shape(*org.Nav), org.Fresh());
    EXPECT_EQ(Shape(*org.Nav), "Agnes[Tomasz[Lena],Priya[Chen W.,Sara,Ada]],Hanna");
    // Agnes is "1" and Priya "1/3". Tomasz, "1/2", was collapsed and must not be opened by the
    // rebuild even though he still has a child.
    EXPECT_EQ(org.Expanded(), (std::vector<std::string>{"1", "1/3"}));
    ASSERT_NE(org.Nav->Selected(), nullptr);
    EXPECT_EQ(org.Nav->Selected()->Text(), "Chen W.");
    // The selection and the dataset belong together: after the rebuild the table must stand on the
    // selected node's record, found by its ID although its name has changed.
    EXPECT_EQ(org.Emp->FieldByName("id")->AsString(), "6");
    ASSERT_NE(org.Nav->TopItem(), nullptr);
    EXPECT_EQ(org.Nav->TopItem()->Text(), "Priya");
    EXPECT_EQ(refreshed, 1);
}

// The order of fallbacks is the node itself, then its ancestors from the nearest up, then for a
// node without a surviving ancestor the next sibling and last the previous one. Owen's path is
// 1/2/4: with 4 gone Tomasz is next, with 2 gone as well it is Agnes.
TEST(NavigatorLink, SelectionFallsBackToAncestorThenNeighbour) {
    struct TCase {
        const char* Name;
        const char* Select;
        const char* Delete;  // SQL run by the other writer
        const char* Expect;
    };
    // The statements delete reports before their bosses, because foreign keys are enforced on this
    // connection and a boss still named by a row cannot be deleted.
    const std::vector<TCase> cases = {
        {"a gone leaf: its parent", "Owen", "DELETE FROM emp WHERE id = 4", "Tomasz"},
        {"a gone subtree: the nearest surviving ancestor", "Owen",
         "DELETE FROM emp WHERE id IN (4, 5); DELETE FROM emp WHERE id = 2", "Agnes"},
        {"a gone top-level node: its next sibling", "Agnes",
         "DELETE FROM emp WHERE boss IN (2, 3); DELETE FROM emp WHERE boss = 1; DELETE FROM emp WHERE id = 1", "Hanna"},
        {"a gone last top-level node: the one before", "Hanna", "DELETE FROM emp WHERE id = 8", "Agnes"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TOrg org(kStaff);
        org.Nav->FullExpand();
        org.Nav->SetSelection(org.Node(c.Select));
        org.Other->ExecuteDirect(c.Delete);
        org.Link->Refresh();
        EXPECT_EQ(Shape(*org.Nav), org.Fresh());
        // The placeholder turns a lost selection into an ordinary mismatch with a readable message
        // instead of a null pointer being followed.
        EXPECT_EQ(org.Nav->Selected() ? org.Nav->Selected()->Text() : "(none)", c.Expect);
    }
}

// Random trees: after random changes by another writer, the refreshed tree
// is the fresh build, the expanded nodes are the old expanded ones that
// survive, and the selection follows the rule.
TEST(NavigatorLink, RefreshMatchesAFreshBuildOnRandomTrees) {
    // The fixed seed makes each run draw the same numbers, since the output of mt19937 is laid
    // down by the C++ standard. A failing round, named by the trace, can therefore be run again.
    std::mt19937 rng(20261225);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int n = 20 + static_cast<int>(rng() % 60);
        std::vector<std::tuple<int, std::string, int>> rows;
        for (int id = 1; id <= n; ++id) {
            // A boss is drawn from the lower IDs, which rules out cycles and gives the insert
            // order that TOrg needs. The test for id 1 comes first and stops the expression there,
            // so the remainder by id - 1 is never taken by zero. For id 2 the remainder by 1 is 0,
            // so its boss is 1 unless it is made top-level.
            const int boss = id == 1 || rng() % 5 == 0 ? 0 : 1 + static_cast<int>(rng() % (id - 1));
            rows.emplace_back(id, "n" + std::to_string(id), boss);
        }
        TOrg org(rows);
        // The nodes are gathered before any is expanded, so the random choices run over a fixed
        // list.
        std::vector<TTreeNode*> nodes;
        for (TTreeNode* x = org.Nav->Items().GetFirstNode(); x; x = x->GetNext()) nodes.push_back(x);
        for (TTreeNode* x : nodes)
            if (rng() % 3 == 0) x->Expand(false);
        TTreeNode* sel = nodes[rng() % nodes.size()];
        org.Nav->SetSelection(sel);
        // For Owen in the staff tree this list would be 1/2/4, 1/2, 1 and then 1/2/5 for his next
        // sibling. The first entry that still exists after the refresh is where the selection must
        // be. The siblings count only when no ancestor is left.
        std::vector<std::string> wantSel;  // the selection and its fallbacks, by ID path
        for (TTreeNode* a = sel; a; a = a->GetParent()) wantSel.push_back(TOrg::IDPath(a));
        if (sel->GetNextSibling()) wantSel.push_back(TOrg::IDPath(sel->GetNextSibling()));
        if (sel->GetPrevSibling()) wantSel.push_back(TOrg::IDPath(sel->GetPrevSibling()));
        // Taken after SetSelection, so that a node opened by selecting something inside it counts
        // as expanded too. Paths are kept and not node pointers, which need not outlive the
        // refresh.
        std::vector<std::string> wasExpanded = org.Expanded();

        // Deletes (leaves first, so that no foreign key breaks), renames,
        // inserts and moves to an earlier ID.
        for (int k = 0; k < 8; ++k) {
            // The ID is drawn from the original range and may have been deleted in an earlier
            // step. Each of the statements below then matches no row and changes nothing.
            const int id = 1 + static_cast<int>(rng() % n);
            switch (rng() % 4) {
                case 0:
                    org.Other->Execute(
                        "DELETE FROM emp WHERE id = :i AND NOT EXISTS (SELECT 1 FROM emp c WHERE "
                        "c.boss = :i)",
                        {{"i", TVariant(std::int64_t(id))}});
                    break;
                case 1:
                    org.Other->Execute("UPDATE emp SET name = name || '*' WHERE id = :i",
                                       {{"i", TVariant(std::int64_t(id))}});
                    break;
                case 2:
                    // Selecting the boss from the table inserts no row when that boss is gone,
                    // where plain VALUES would break the foreign key. The ID is left to SQLite,
                    // which takes the highest one plus 1, so a new row's boss still has a lower ID
                    // than the row itself.
                    org.Other->Execute("INSERT INTO emp (name, boss) SELECT 'new', id FROM emp WHERE id = :i",
                                       {{"i", TVariant(std::int64_t(id))}});
                    break;
                default:
                    // The new boss is the highest remaining ID below the row's own, so bosses stay
                    // lower than their reports and no cycle can arise. If no lower ID is left, max
                    // gives NULL and the row becomes top-level. Row 1 is left out because nothing
                    // lies below it.
                    if (id > 1)
                        org.Other->Execute(
                            "UPDATE emp SET boss = (SELECT max(id) FROM emp WHERE id < :i) WHERE id = :i",
                            {{"i", TVariant(std::int64_t(id))}});
            }
        }
        org.Link->Refresh();
        EXPECT_EQ(Shape(*org.Nav), org.Fresh());
        std::set<std::string> now;
        for (TTreeNode* x = org.Nav->Items().GetFirstNode(); x; x = x->GetNext()) now.insert(TOrg::IDPath(x));
        // The expected list walks the new tree and keeps what was open before, so it has the order
        // that Expanded gives. A moved node has a new path, as from 1/3/6 to 1/5/6, and so is not
        // expected to be open because of its old place.
        std::vector<std::string> expect;
        for (TTreeNode* x = org.Nav->Items().GetFirstNode(); x; x = x->GetNext())
            if (std::find(wasExpanded.begin(), wasExpanded.end(), TOrg::IDPath(x)) != wasExpanded.end())
                expect.push_back(TOrg::IDPath(x));
        EXPECT_EQ(org.Expanded(), expect);
        // Stops at the first path that still exists, since later fallbacks say nothing once an
        // earlier one holds. If none has survived, the selection is not checked.
        for (const std::string& p : wantSel)
            if (now.count(p)) {
                ASSERT_NE(org.Nav->Selected(), nullptr);
                EXPECT_EQ(TOrg::IDPath(org.Nav->Selected()), p);
                EXPECT_EQ(org.Emp->FieldByName("id")->AsString(),
                          TBrennikNavigator::MarkOf(org.Nav->Selected())->IDText);
                break;
            }
    }
}

// Changes made through the dataset, followed in place: the tree is the
// fresh build after each, expansion and selection stay.
TEST(NavigatorLink, AutoRefreshFollowsPostsInsertsAndDeletesInPlace) {
    // Here the changes go through Emp, the dataset the navigator itself shows, and no Refresh is
    // called. Tomasz is collapsed as the one exception to a fully open tree, so a step that
    // rebuilt or reopened too much would show.
    TOrg org(kStaff);
    org.Link->SetAutoRefresh(true);
    org.Nav->FullExpand();
    org.Node("Tomasz")->Collapse(false);
    org.Nav->SetSelection(org.Node("Sara"));
    struct TStep {
        const char* Name;
        std::function<void(TSQLiteTable&)> Change;
        const char* Shape;
    };
    // ASSERT_TRUE may stand only in a function returning void, so the lookup sits in a small
    // function of its own. Steps call it as at(6)(t): the first call fixes the ID, the second
    // moves the table there.
    auto at = [](int id) {
        return [id](TSQLiteTable& t) { ASSERT_TRUE(t.Locate("id", {TVariant(std::int64_t(id))})); };
    };
    // The steps run on one tree, each starting from the shape the one before left, so they cannot
    // be reordered or dropped alone. Ada, added in the second, moves along with Priya in the
    // third.
    const std::vector<TStep> steps = {
        {"caption",
         [&](TSQLiteTable& t) {
             at(6)(t);
             t.Edit();
             t.FieldByName("name")->SetAsString("Chen W.");
             t.Post();
         },
         "Agnes[Tomasz[Owen,Lena],Priya[Chen W.,Sara]],Hanna"},
        {"insert under Priya",
         [&](TSQLiteTable& t) {
             t.Append();
             t.FieldByName("id")->SetAsString("9");
             t.FieldByName("name")->SetAsString("Ada");
             t.FieldByName("boss")->SetAsString("3");
             t.Post();
         },
         "Agnes[Tomasz[Owen,Lena],Priya[Chen W.,Sara,Ada]],Hanna"},
        {"move Priya under Hanna, subtree along",
         [&](TSQLiteTable& t) {
             // Only Priya's own row changes, boss 1 to 8. Chen, Sara and Ada still name 3 as their
             // boss, so the whole branch has to go with her node and keep its expansion.
             at(3)(t);
             t.Edit();
             t.FieldByName("boss")->SetAsString("8");
             t.Post();
         },
         "Agnes[Tomasz[Owen,Lena]],Hanna[Priya[Chen W.,Sara,Ada]]"},
        {"delete Owen",
         [&](TSQLiteTable& t) {
             at(4)(t);
             t.Delete();
         },
         "Agnes[Tomasz[Lena]],Hanna[Priya[Chen W.,Sara,Ada]]"},
        {"a cancelled edit changes nothing",
         [&](TSQLiteTable& t) {
             at(5)(t);
             t.Edit();
             t.FieldByName("name")->SetAsString("x");
             t.Cancel();
         },
         "Agnes[Tomasz[Lena]],Hanna[Priya[Chen W.,Sara,Ada]]"},
    };
    for (const TStep& s : steps) {
        SCOPED_TRACE(s.Name);
        // The count is compared with at least the old value, because the cancelled edit need not
        // add to it. That the four real changes were counted is checked once after the loop.
        const auto before = org.Link->InPlaceUpdates();
        s.Change(*org.Emp);
        EXPECT_EQ(Shape(*org.Nav), s.Shape);
        // The fixed shape shows that the tree is right; the fresh build, read through the other
        // connection, shows that the post reached the database as well.
        EXPECT_EQ(Shape(*org.Nav), org.Fresh());
        EXPECT_GE(org.Link->InPlaceUpdates(), before);
        EXPECT_FALSE(org.Node("Tomasz")->Expanded());
    }
    // Correct shapes alone would not tell an in-place change from a full rebuild. No fallback at
    // all means that each step was handled without one.
    EXPECT_EQ(org.Link->FallbackRefreshes(), 0);
    EXPECT_GE(org.Link->InPlaceUpdates(), 4);
    // The moved subtree came back open as it was.
    EXPECT_TRUE(org.Node("Priya")->Expanded());
    EXPECT_TRUE(org.Node("Chen W.")->Expanded());
    EXPECT_FALSE(org.Node("Ada")->Expanded());
}

// A new record whose ID a record no node showed names as its parent takes
// that record along, as a fresh build would show it.
TEST(NavigatorLink, AnInsertInPlaceTakesTheRecordsThatNamedItsID) {
    // Record 3 names parent 9, which does not exist, so neither it nor record 4 below it appears
    // and the tree starts as "a[b]". Adding record 9 under 1 gives both a place: 9 comes after b,
    // 3 goes under 9 and 4 under 3. The node for the new record alone would not match the table.
    TMemTree tree({{"1", "a", ""}, {"2", "b", "1"}, {"3", "orphan", "9"}, {"4", "its child", "3"}});
    TMemTable* t = tree.Table;
    TBrennikNavigator* nav = tree.Nav;
    TNavigatorLink* link = tree.Link;
    link->SetAutoRefresh(true);
    EXPECT_EQ(Shape(*nav), "a[b]");
    t->Append();
    t->FieldByName("ID")->SetAsString("9");
    t->FieldByName("Caption")->SetAsString("nine");
    t->FieldByName("Parent")->SetAsString("1");
    t->Post();
    EXPECT_EQ(Shape(*nav), "a[b,nine[orphan[its child]]]");
    // With every record shown, a further insert looks for nothing more.
    t->Append();
    t->FieldByName("ID")->SetAsString("10");
    t->FieldByName("Caption")->SetAsString("ten");
    t->FieldByName("Parent")->SetAsString("2");
    t->Post();
    EXPECT_EQ(Shape(*nav), "a[b[ten],nine[orphan[its child]]]");
    // Both inserts, the one that brings two hidden records along and the plain one, must be done
    // without falling back to a full refresh.
    EXPECT_EQ(link->FallbackRefreshes(), 0);
}

// The first call has no earlier state to compare with and so reports nothing. A later call returns
// true once for the commit and refreshes the tree; the call after it returns false again, which
// shows that the new state was remembered.
TEST(NavigatorLink, PollRefreshesOnlyAfterAnotherWriterCommitted) {
    TOrg org(kStaff);
    EXPECT_FALSE(org.Link->Poll());  // the first look
    EXPECT_FALSE(org.Link->Poll());
    org.Other->ExecuteDirect("UPDATE emp SET name = 'Hanna W.' WHERE id = 8");
    EXPECT_TRUE(org.Link->Poll());
    EXPECT_EQ(Shape(*org.Nav), org.Fresh());
    EXPECT_FALSE(org.Link->Poll());
}

// Goes through the calls that stand for the user's actions, not through the link's own methods, so
// it also covers the link's hooks into the tree view. Both switches must be on first.
TEST(NavigatorLink, EditAndDropWriteBackThroughTheTreeView) {
    TOrg org(kStaff);
    org.Link->SetEditWriteBack(true);
    org.Link->SetDragMove(true);
    TMessages messages;
    ASSERT_TRUE(org.Nav->CanEdit(org.Node("Sara")));
    EXPECT_TRUE(org.Nav->UserEdit(org.Node("Sara"), "Sara L."));
    EXPECT_EQ(org.Rows(), "1:Agnes: 2:Tomasz:1 3:Priya:1 4:Owen:2 5:Lena:2 6:Chen:3 7:Sara L.:3 8:Hanna:");
    ASSERT_TRUE(org.Nav->UserCanDrop(org.Node("Priya"), org.Node("Hanna")));
    EXPECT_TRUE(org.Nav->UserDrop(org.Node("Priya"), org.Node("Hanna")));
    // The drop rewrites one field, Priya's boss from 1 to 8. The rows of Chen and Sara stay the
    // same and follow her because they refer to her ID.
    EXPECT_EQ(org.Rows(), "1:Agnes: 2:Tomasz:1 3:Priya:8 4:Owen:2 5:Lena:2 6:Chen:3 7:Sara L.:3 8:Hanna:");
    EXPECT_EQ(Shape(*org.Nav), org.Fresh());
    ASSERT_NE(org.Nav->Selected(), nullptr);
    // After a drop the moved node is the selected one, and the target has been opened so that it
    // can be seen.
    EXPECT_EQ(org.Nav->Selected()->Text(), "Priya");
    EXPECT_TRUE(org.Node("Hanna")->Expanded());
    EXPECT_TRUE(messages.Shown.empty());
    // Off: neither is offered.
    org.Link->SetEditWriteBack(false);
    org.Link->SetDragMove(false);
    // The node now has to be looked up by its new caption, since the edit above was kept.
    EXPECT_FALSE(org.Nav->CanEdit(org.Node("Sara L.")));
    EXPECT_FALSE(org.Nav->UserCanDrop(org.Node("Owen"), org.Node("Hanna")));
}

// Every bad input: a clear message or a defined outcome, the tree as a fresh
// build shows the table, the rows as the row says.
TEST(NavigatorLink, BadInputsLeaveTreeAndTableConsistent) {
    // The table as kStaff fills it. Cases in which nothing may be written expect exactly this
    // string; the others spell out the one row that the other connection removed or renamed.
    const std::string kRows = "1:Agnes: 2:Tomasz:1 3:Priya:1 4:Owen:2 5:Lena:2 6:Chen:3 7:Sara:3 8:Hanna:";
    struct TCase {
        const char* Name;
        bool ReadOnly;
        std::function<std::string(TOrg&)> Act;  // the error or message it gave
        const char* Says;                       // part of it
        std::string Rows;                       // the table afterwards
    };
    // Makes a case action that writes a caption and returns the error text, or an empty string if
    // there was none. It calls the link directly, so a failure arrives as an exception with its
    // text. The captured pointers are safe to keep because the arguments are string literals.
    auto edit = [](const char* who, const char* text) {
        return [who, text](TOrg& o) -> std::string {
            try {
                o.Link->WriteCaption(o.Node(who), text);
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        };
    };
    // The same for a move: MoveNode is called without asking first whether the drop is allowed, so
    // its own checks have to catch a cycle or a missing record.
    auto drop = [](const char* who, const char* onto) {
        return [who, onto](TOrg& o) -> std::string {
            try {
                o.Link->MoveNode(o.Node(who), o.Node(onto));
            } catch (const std::exception& e) {
                return e.what();
            }
            return "";
        };
    };
    const std::vector<TCase> cases = {
        {"write on a read-only connection", true, edit("Sara", "S"), "cannot write 'S' to Org.Emp.name", kRows},
        {"NOT NULL", false,
         [](TOrg& o) -> std::string {
             // The caption "S" is valid in itself, so the failure has to be made later.
             // OnBeforeWrite runs when the write begins and hangs a BeforePost on the table; that
             // clears the name just before the post, and the database then refuses the row.
             try {
                 // A field set to null by a handler before the post.
                 o.Link->OnBeforeWrite =
                     TBeforeWriteEvent(nullptr, [&o](TObject*, TTreeNode*, TField* f, const std::string&, bool&) {
                         o.Emp->BeforePost =
                             TDataSetNotifyEvent(nullptr, [](TDataSet* d) { d->FieldByName("name")->Clear(); });
                     });
                 o.Link->WriteCaption(o.Node("Sara"), "S");
             } catch (const std::exception& e) {
                 // The handler sits on the dataset and not on the write, so it has to be taken off
                 // or it would spoil the next post too.
                 o.Emp->BeforePost = TDataSetNotifyEvent();
                 return e.what();
             }
             return "";
         },
         "NOT NULL", kRows},
        {"foreign key", false,
         [](TOrg& o) -> std::string {
             try {
                 o.Link->OnBeforeWrite =
                     TBeforeWriteEvent(nullptr, [&o](TObject*, TTreeNode*, TField*, const std::string&, bool&) {
                         // The IDs run from 1 to 8, so boss 99 refers to no row. The write itself
                         // changes only the name; the reference is broken by the handler, and the
                         // error comes from the database when the row is posted.
                         o.Emp->BeforePost = TDataSetNotifyEvent(
                             nullptr, [](TDataSet* d) { d->FieldByName("boss")->SetAsString("99"); });
                     });
                 o.Link->WriteCaption(o.Node("Sara"), "S");
             } catch (const std::exception& e) {
                 o.Emp->BeforePost = TDataSetNotifyEvent();
                 return e.what();
             }
             return "";
         },
         "FOREIGN KEY", kRows},
        {"refused by OnBeforeWrite", false,
         [](TOrg& o) -> std::string {
             o.Link->OnBeforeWrite = TBeforeWriteEvent(
                 nullptr, [](TObject*, TTreeNode*, TField*, const std::string&, bool& allow) { allow = false; });
             try {
                 o.Link->WriteCaption(o.Node("Sara"), "S");
             } catch (const std::exception& e) {
                 return e.what();
             }
             return "";
         },
         "was refused", kRows},
        {"drop on itself", false, drop("Priya", "Priya"), "would make a cycle", kRows},
        {"drop on a descendant", false, drop("Agnes", "Chen"), "would make a cycle", kRows},
        {"node deleted by another connection before the drop", false,
         [drop](TOrg& o) -> std::string {
             // The tree has not been refreshed, so Lena's node is still there to be dropped while
             // her row is gone. The move has to notice this at the table. The Refresh afterwards
             // removes the stale node, which the comparison with a fresh build needs.
             o.Other->ExecuteDirect("DELETE FROM emp WHERE id = 5");
             std::string said = drop("Lena", "Hanna")(o);
             o.Link->Refresh();
             return said;
         },
         "no longer in table", "1:Agnes: 2:Tomasz:1 3:Priya:1 4:Owen:2 6:Chen:3 7:Sara:3 8:Hanna:"},
        {"edit of a node whose record is gone", false,
         [edit](TOrg& o) -> std::string {
             // Sara has no reports, so the foreign key allows the delete. The rest goes as in the
             // drop before: the error first, then a refresh to bring the tree in line.
             o.Other->ExecuteDirect("DELETE FROM emp WHERE id = 7");
             std::string said = edit("Sara", "S")(o);
             o.Link->Refresh();
             return said;
         },
         "no longer in table", "1:Agnes: 2:Tomasz:1 3:Priya:1 4:Owen:2 5:Lena:2 6:Chen:3 8:Hanna:"},
        {"refresh while the dataset is closed", false,
         [](TOrg& o) -> std::string {
             o.Emp->Close();
             std::string said;
             try {
                 o.Link->Refresh();
             } catch (const std::exception& e) {
                 said = e.what();
             }
             // The dataset is opened and refreshed again so that the common checks after the
             // action, tree against fresh build and state dsBrowse, have something to look at.
             o.Emp->Open();
             o.Link->Refresh();
             return said;
         },
         "dataset Org.Emp is closed", kRows},
        {"refresh while a record is being edited", false,
         [](TOrg& o) -> std::string {
             o.Emp->Edit();
             o.Emp->FieldByName("name")->SetAsString("pending");
             std::string said;
             try {
                 o.Link->Refresh();
             } catch (const std::exception& e) {
                 said = e.what();
             }
             // Nor does a poll take it: the change waits.
             o.Link->Poll();
             // The change is committed while Emp is in edit state. A poll must then return false
             // without marking the change as seen, so that the poll after Cancel still finds it
             // and refreshes. The pending name is thrown away, so only Hanna's row differs at the
             // end.
             o.Other->ExecuteDirect("UPDATE emp SET name = 'Hanna W.' WHERE id = 8");
             if (o.Link->Poll()) said += " (polled while editing)";
             o.Emp->Cancel();
             if (!o.Link->Poll()) said += " (the change was lost)";
             return said;
         },
         "while dataset Org.Emp is being edited",
         "1:Agnes: 2:Tomasz:1 3:Priya:1 4:Owen:2 5:Lena:2 6:Chen:3 7:Sara:3 8:Hanna W.:"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Each case gets a database and a form of its own, so handlers and deleted rows of one
        // cannot reach the next.
        TOrg org(kStaff, c.ReadOnly);
        org.Link->SetEditWriteBack(true);
        org.Link->SetDragMove(true);
        org.Nav->FullExpand();
        const std::string said = c.Act(org);
        EXPECT_NE(said.find(c.Says), std::string::npos) << said;
        EXPECT_EQ(org.Rows(), c.Rows);
        EXPECT_EQ(Shape(*org.Nav), org.Fresh());
        // An action that fails halfway must not leave the table in edit state, where the next move
        // of the cursor could post or lose values.
        EXPECT_EQ(org.Emp->State(), TDataSetState::dsBrowse);
    }
}

TEST(NavigatorLink, DuplicateKeysAndDestroyedNavigatorHaveDefinedOutcomes) {
    // Two records with one ID text: both nodes of the key path open again,
    // the first in index order is selected.
    TMemTree tree({{"1", "a", ""}, {"2", "b", "1"}, {"3", "c", "2"}, {"4", "d", ""}});
    // The tree starts as "a[b[c]],d". Giving d the ID 1 means that b, whose parent is 1, belongs
    // under a and under d alike, so b and its child c appear twice after the refresh.
    TMemTable* t = tree.Table;
    TBrennikNavigator* nav = tree.Nav;
    TNavigatorLink* link = tree.Link;
    nav->Items().GetFirstNode()->Expand(false);
    nav->SetSelection(nav->Items().GetFirstNode()->GetFirstChild());
    // Record d takes ID 1 as well.
    t->Last();
    t->Edit();
    t->FieldByName("ID")->SetAsString("1");
    t->Post();
    // Last and the edit took the table to record d, so b is selected again. The refresh thus
    // starts with a known selection, the path 1/2.
    nav->SetSelection(nav->Items().GetFirstNode()->GetFirstChild());
    link->Refresh();
    EXPECT_EQ(Shape(*nav), "a[b[c]],d[b[c]]");
    EXPECT_TRUE(nav->Items().GetFirstNode()->Expanded());
    // This node was never opened by the test. It is open because its path is now "1", the same as
    // that of a, and expansion is restored by path.
    EXPECT_TRUE(nav->Items().GetFirstNode()->GetNextSibling()->Expanded());
    EXPECT_EQ(nav->Selected(), nav->Items().GetFirstNode()->GetFirstChild());

    // A destroyed navigator clears Navigator; the link goes on without it,
    // and the dataset's changes reach nothing of either.
    link->SetAutoRefresh(true);
    // AutoRefresh is switched on just before, so the edits below would reach the link if it were
    // still listening on behalf of the freed navigator. From here on nav must not be used.
    nav->Free();
    EXPECT_EQ(link->Navigator(), nullptr);
    t->First();
    t->Edit();
    t->FieldByName("Caption")->SetAsString("a2");
    t->Post();
    t->Delete();
    // Without a navigator Refresh has nothing to do and returns without an error, unlike the
    // closed dataset above, which is reported. Poll returns false.
    link->Refresh();
    EXPECT_FALSE(link->Poll());
    // A tree view of another kind is refused by name.
    auto* plain = new TTreeView(tree.Form.get());
    plain->SetName("Plain");
    try {
        link->SetNavigator(plain);
        // Reached only if SetNavigator accepts the plain tree view, so that a missing exception
        // counts as a failure.
        ADD_FAILURE() << "a plain tree view was taken";
    } catch (const EInvalidOperation& e) {
        EXPECT_NE(std::string(e.what()).find("neither a TVeskerNavigator nor a TBrennikNavigator"), std::string::npos);
    }
}

// ------------------------------------------------------- master/detail ---

// customers -> orders in SQLite, a structure "Customers:CustName" >
// "Orders:OrderDate" with a plain-text sibling, and a tree navigator.
struct TShopDb {
    // Stands before Form for the same reason as in TOrg: the form and its connections must go
    // before the directory does.
    TTempDb Db;
    TOwned<TForm> Form;
    TSQLiteConnection* Other = nullptr;
    TVeskerNavigator* Nav = nullptr;
    TNavigatorLink* Link = nullptr;
    TDataSet* Customers = nullptr;
    TDataSet* Orders = nullptr;

    explicit TShopDb(bool isStatic, int customers = 3, int ordersEach = 2) {
        {
            // The tables are made over a connection that lives only in this block. It is closed at
            // the end of it, and the form read below, whose tables are active from the start,
            // finds them filled.
            TOwned<TComponent> root(new TComponent(nullptr));
            TSQLiteConnection* c = Connect(root.get(), Db.File, "Setup");
            c->ExecuteDirect(
                "CREATE TABLE customers (id INTEGER PRIMARY KEY, name TEXT NOT NULL);"
                "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER NOT NULL REFERENCES "
                "customers(id), odate TEXT NOT NULL)");
            // Orders are numbered through across customers, so ID and caption agree: with the
            // defaults c1 has o1 and o2, c2 has o3 and o4, c3 has o5 and o6. The tests count on
            // this when they name an order by either.
            int o = 0;
            for (int i = 1; i <= customers; ++i) {
                c->Execute("INSERT INTO customers VALUES (:i, :n)",
                           {{"i", TVariant(std::int64_t(i))}, {"n", TVariant("c" + std::to_string(i))}});
                for (int k = 0; k < ordersEach; ++k) {
                    ++o;
                    c->Execute("INSERT INTO orders VALUES (:o, :c, :d)", {{"o", TVariant(std::int64_t(o))},
                                                                          {"c", TVariant(std::int64_t(i))},
                                                                          {"d", TVariant("o" + std::to_string(o))}});
                }
            }
        }
        // Orders is a detail of Customers: it holds just the rows whose customer_id equals the id
        // of the customer the master stands on. Reading or changing an order through it therefore
        // depends on where Customers is. The navigator refers to Structure, which comes after it
        // in the text. The link starts with editing and dragging on, while AutoRefresh is not
        // mentioned.
        const std::string text = R"(object Shop: TForm
  object Database: TSQLiteConnection
    DatabaseName = ')" + Db.File +
                                 R"('
    Connected = True
  end
  object Other: TSQLiteConnection
    DatabaseName = ')" + Db.File +
                                 R"('
    Connected = True
  end
  object Customers: TTable
    Connection = Database
    TableName = 'customers'
    Active = True
  end
  object CustName: TStringField
    FieldName = 'name'
    DataSet = Customers
  end
  object CustId: TIntegerField
    FieldName = 'id'
    DataSet = Customers
  end
  object CustomersSource: TDataSource
    DataSet = Customers
  end
  object Orders: TTable
    Connection = Database
    TableName = 'orders'
    MasterSource = CustomersSource
    MasterFields = 'id'
    DetailFields = 'customer_id'
    Active = True
  end
  object OrderDate: TStringField
    FieldName = 'odate'
    DataSet = Orders
  end
  object OrderId: TIntegerField
    FieldName = 'id'
    DataSet = Orders
  end
  object OrderCustomer: TIntegerField
    FieldName = 'customer_id'
    DataSet = Orders
  end
  object Navigator: TVeskerNavigator
    StructureTree = Structure
    static = )" + std::string(isStatic ? "True" : "False") +
                                 R"(
    Active = True
  end
  object Structure: TStructureTree
    Items = (
      'Customers:CustName'
      #9'Orders:OrderDate'
      'Notes')
  end
  object Live: TNavigatorLink
    Navigator = Navigator
    EditWriteBack = True
    DragMove = True
  end
end
)";
        // The form read from the text has no owner, so Form takes it over and frees all its
        // components with it. The casts that follow are unchecked and rely on the object names and
        // classes in the text above; renaming an object there means changing it here.
        Form.reset(static_cast<TForm*>(ReadComponentFromText(text, nullptr, {})));
        Other = static_cast<TSQLiteConnection*>(Form->FindComponent("Other"));
        Other->ExecuteDirect("PRAGMA foreign_keys = ON");
        Nav = static_cast<TVeskerNavigator*>(Form->FindComponent("Navigator"));
        Link = static_cast<TNavigatorLink*>(Form->FindComponent("Live"));
        Customers = static_cast<TDataSet*>(Form->FindComponent("Customers"));
        Orders = static_cast<TDataSet*>(Form->FindComponent("Orders"));
    }
    TTreeNode* Node(const std::string& caption) {
        for (TTreeNode* n = Nav->Items().GetFirstNode(); n; n = n->GetNext())
            if (n->Text() == caption) return n;
        return nullptr;
    }
    // A fresh eager build of the same structure.
    std::string Fresh() {
        // The second navigator works over the same Customers and Orders as Nav, so building it
        // moves both cursors. Tests that look at the datasets' positions have to read them before
        // calling this.
        TOwned<TVeskerNavigator> fresh(new TVeskerNavigator(Form.get()));
        fresh->set_Static(true);
        fresh->set_StructureTree(static_cast<TStructureTree*>(Form->FindComponent("Structure")));
        fresh->Set_Active(true);
        std::string s = Shape(*fresh);
        // The structure was given to the second navigator for the build, so Nav is set to it again
        // before that navigator is destroyed.
        Nav->set_StructureTree(fresh->StructureTree());
        return s;
    }
    // One entry per order as "id:customer:odate", read through the other connection so that only
    // written values show. A moved order changes in the middle part: "1:1:o1" becomes "1:3:o1".
    std::string Orders_() {
        TOwned<TSQLiteQuery> q(new TSQLiteQuery(nullptr));
        q->SetConnection(Other);
        q->SetSQL("SELECT id, customer_id, odate FROM orders ORDER BY id");
        q->Open();
        std::string s;
        for (q->First(); !q->Eof(); q->Next())
            s += (s.empty() ? "" : " ") + q->Fields()[0]->AsString() + ":" + q->Fields()[1]->AsString() + ":" +
                 q->Fields()[2]->AsString();
        return s;
    }
};

TEST(NavigatorLink, TreeNavigatorRefreshKeepsStateEagerAndOnDemand) {
    for (bool isStatic : {true, false}) {
        SCOPED_TRACE(isStatic ? "static" : "on demand");
        TShopDb shop(isStatic);
        TTreeNode* c2 = shop.Node("c2");
        ASSERT_NE(c2, nullptr);
        shop.Nav->SetSelection(c2);
        // On demand, c2 has no children until it is double-clicked, and o4 could not be found. The
        // double click acts on the selected node, so the selection comes first.
        if (!isStatic) shop.Nav->DblClick();
        c2->Expand(false);
        shop.Nav->SetSelection(shop.Node("o4"));
        // The rename hits the parent of the selected order, the insert adds to the open level, and
        // the deleted order belongs to a customer that was never opened. In the on-demand tree
        // that last change must not show, nor cause c1 to be built.
        shop.Other->ExecuteDirect(
            "UPDATE customers SET name = 'c2*' WHERE id = 2; INSERT INTO orders VALUES (7, 2, 'o7');"
            "DELETE FROM orders WHERE id = 1");
        shop.Link->Refresh();
        // The datasets stand on the selected node's records.
        EXPECT_EQ(shop.Customers->FieldByName("id")->AsString(), "2");
        EXPECT_EQ(shop.Orders->FieldByName("id")->AsString(), "4");
        if (isStatic) {
            EXPECT_EQ(Shape(*shop.Nav), shop.Fresh());
            EXPECT_EQ(Shape(*shop.Nav), "c1[o2],c2*[o3,o4,o7],c3[o5,o6],Notes");
        } else {
            // Only the level that had been built is built again.
            EXPECT_EQ(Shape(*shop.Nav), "c1,c2*[o3,o4,o7],c3,Notes");
        }
        EXPECT_TRUE(shop.Node("c2*")->Expanded());
        ASSERT_NE(shop.Nav->Selected(), nullptr);
        EXPECT_EQ(shop.Nav->Selected()->Text(), "o4");
    }
}

// A node's record by its caption without the marks that renames add, on
// the path from the top: the key path as the captions show it.
std::string CaptionPath(TTreeNode* n) {
    std::string s;
    for (; n; n = n->GetParent()) {
        std::string c(n->Text());
        c.erase(std::remove(c.begin(), c.end(), '*'), c.end());
        s = c + (s.empty() ? "" : "/") + s;
    }
    return s;
}

// Random shops changed by another writer: the refreshed tree is a fresh
// eager build, the open nodes are the old open ones that survive, the
// selection follows the rule and the datasets stand on its records.
TEST(NavigatorLink, TreeNavigatorRefreshMatchesAFreshBuildOnRandomShops) {
    std::mt19937 rng(20261226);
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Draws 2 to 7 customers with 0 to 3 orders each. With 0 the orders table starts empty,
        // which tests customers without children and a detail with no record.
        TShopDb shop(true, 2 + static_cast<int>(rng() % 6), static_cast<int>(rng() % 4));
        std::vector<TTreeNode*> nodes;
        for (TTreeNode* x = shop.Nav->Items().GetFirstNode(); x; x = x->GetNext()) nodes.push_back(x);
        for (TTreeNode* x : nodes)
            if (x->HasChildren() && rng() % 2 == 0) x->Expand(false);
        TTreeNode* sel = nodes[rng() % nodes.size()];
        shop.Nav->SetSelection(sel);
        std::vector<std::string> wantSel;  // the selection and its fallbacks
        for (TTreeNode* a = sel; a; a = a->GetParent()) wantSel.push_back(CaptionPath(a));
        if (sel->GetNextSibling()) wantSel.push_back(CaptionPath(sel->GetNextSibling()));
        if (sel->GetPrevSibling()) wantSel.push_back(CaptionPath(sel->GetPrevSibling()));
        std::set<std::string> wasExpanded;
        for (TTreeNode* x : nodes)
            if (x->Expanded()) wasExpanded.insert(CaptionPath(x));

        // Renames, new and deleted orders and customers, orders moved to
        // another customer.
        const auto any = [&](const char* table) {
            return "(SELECT id FROM " + std::string(table) + " ORDER BY id LIMIT 1 OFFSET " +
                   std::to_string(rng() % 8) + ")";
        };
        for (int k = 0; k < 6; ++k) {
            switch (rng() % 6) {
                case 0:
                    shop.Other->ExecuteDirect("UPDATE customers SET name = name || '*' WHERE id = " + any("customers"));
                    break;
                case 1:
                    shop.Other->ExecuteDirect("UPDATE orders SET odate = odate || '*' WHERE id = " + any("orders"));
                    break;
                case 2:
                    // The caption uses the highest ID plus 1, which is the ID SQLite gives the new
                    // row, so captions and IDs stay in step as CaptionPath needs. The customer is
                    // selected and not given as a value, so none found means no row inserted.
                    shop.Other->ExecuteDirect(
                        "INSERT INTO orders (customer_id, odate) SELECT id, 'o' || (SELECT coalesce(max(id), 0) + 1 "
                        "FROM orders) FROM customers WHERE id = " +
                        any("customers"));
                    break;
                case 3: shop.Other->ExecuteDirect("DELETE FROM orders WHERE id = " + any("orders")); break;
                case 4:
                    // The aggregate returns one row, so this inserts exactly one customer. The
                    // parentheses are needed because || binds tighter than + in SQLite: without
                    // them the 1 would be added to the joined text.
                    shop.Other->ExecuteDirect(
                        "INSERT INTO customers (name) SELECT 'c' || (coalesce(max(id), 0) + 1) FROM customers");
                    break;
                default:
                    shop.Other->ExecuteDirect("UPDATE orders SET customer_id = " + any("customers") +
                                              " WHERE id = " + any("orders"));
            }
        }
        shop.Link->Refresh();
        // Where the datasets stand, before a fresh build moves them.
        const std::string orderAt =
            shop.Orders->Active() && !shop.Orders->Eof() ? shop.Orders->FieldByName("odate")->AsString() : "";
        const std::string customerAt = shop.Customers->FieldByName("name")->AsString();
        // Stored before Fresh is called, as the order in which the arguments of one comparison are
        // evaluated is not fixed and Fresh touches both Nav and the datasets.
        const std::string refreshed = Shape(*shop.Nav);
        EXPECT_EQ(refreshed, shop.Fresh());
        std::set<std::string> now;
        std::vector<std::string> expanded, expect;
        for (TTreeNode* x = shop.Nav->Items().GetFirstNode(); x; x = x->GetNext()) {
            now.insert(CaptionPath(x));
            // Nodes without children are left out of both lists. A customer that was open and has
            // lost its last order has nothing to show open, so its flag is not compared.
            if (x->HasChildren() && x->Expanded()) expanded.push_back(CaptionPath(x));
            if (x->HasChildren() && wasExpanded.count(CaptionPath(x))) expect.push_back(CaptionPath(x));
        }
        EXPECT_EQ(expanded, expect);
        for (const std::string& p : wantSel)
            if (now.count(p)) {
                TTreeNode* s = shop.Nav->Selected();
                ASSERT_NE(s, nullptr);
                EXPECT_EQ(CaptionPath(s), p);
                // The datasets stand on the selected node's records.
                if (s->GetParent()) {
                    EXPECT_EQ(orderAt, s->Text());
                    EXPECT_EQ(customerAt, s->GetParent()->Text());
                } else if (s->Text() != "Notes") {
                    EXPECT_EQ(customerAt, s->Text());
                }
                break;
            }
    }
}

TEST(NavigatorLink, TreeNavigatorEditsAndDropsWriteBack) {
    TShopDb shop(true);
    TMessages messages;
    // A caption edit writes the template's field of the node's record.
    ASSERT_TRUE(shop.Nav->CanEdit(shop.Node("o3")));
    EXPECT_TRUE(shop.Nav->UserEdit(shop.Node("o3"), "o3 edited"));
    // Only order 3 has changed, and only its date field: the caption of an order node comes from
    // Orders:OrderDate, so that is the field written back.
    EXPECT_EQ(shop.Orders_(), "1:1:o1 2:1:o2 3:2:o3 edited 4:2:o4 5:3:o5 6:3:o6");
    EXPECT_EQ(shop.Node("o3 edited")->GetParent()->Text(), "c2");
    // Plain text is not editable.
    EXPECT_FALSE(shop.Nav->CanEdit(shop.Node("Notes")));
    // CanEdit says only yes or no; EditRefusal gives the reason as text.
    EXPECT_NE(shop.Link->EditRefusal(shop.Node("Notes")).find("plain text"), std::string::npos);
    // A drop on another customer moves the order there.
    ASSERT_TRUE(shop.Nav->UserCanDrop(shop.Node("o1"), shop.Node("c3")));
    EXPECT_TRUE(shop.Nav->UserDrop(shop.Node("o1"), shop.Node("c3")));
    // The drop writes the detail field, customer_id of order 1 from 1 to 3, and leaves the rest of
    // the row as it was.
    EXPECT_EQ(shop.Orders_(), "1:3:o1 2:1:o2 3:2:o3 edited 4:2:o4 5:3:o5 6:3:o6");
    EXPECT_EQ(Shape(*shop.Nav), shop.Fresh());
    ASSERT_NE(shop.Nav->Selected(), nullptr);
    EXPECT_EQ(shop.Nav->Selected()->Text(), "o1");
    EXPECT_EQ(shop.Nav->Selected()->GetParent()->Text(), "c3");
    EXPECT_TRUE(shop.Node("c3")->Expanded());
    EXPECT_TRUE(messages.Shown.empty());
    // Refused drops: on plain text, on an order, a customer on a customer.
    EXPECT_NE(shop.Link->DropRefusal(shop.Node("o2"), shop.Node("Notes")).find("plain text"), std::string::npos);
    // An order can only go under a record of Customers, the master of its table, so another order
    // is no target. A customer belongs to no master at all and cannot be dropped on any record.
    EXPECT_NE(shop.Link->DropRefusal(shop.Node("o2"), shop.Node("o4")).find("not a record of its master"),
              std::string::npos);
    EXPECT_NE(shop.Link->DropRefusal(shop.Node("c1"), shop.Node("c2")).find("not a record of its master"),
              std::string::npos);
    // The drop is tried although it would not be offered, to show that it is refused there too;
    // the rows checked next must be the same as before.
    EXPECT_FALSE(shop.Nav->UserDrop(shop.Node("o2"), shop.Node("Notes")));
    EXPECT_EQ(shop.Orders_(), "1:3:o1 2:1:o2 3:2:o3 edited 4:2:o4 5:3:o5 6:3:o6");
}

TEST(NavigatorLink, TreeNavigatorFollowsChangesInPlace) {
    TShopDb shop(true);
    shop.Link->SetAutoRefresh(true);
    shop.Node("c1")->Expand(false);
    // A caption.
    shop.Nav->SetSelection(shop.Node("o2"));
    // Selecting o2 has put Customers on c1 and Orders on order 2, so the edit hits that record
    // without a Locate. The append and delete below work on c1's orders for the same reason.
    shop.Orders->Edit();
    shop.Orders->FieldByName("odate")->SetAsString("o2*");
    shop.Orders->Post();
    EXPECT_EQ(Shape(*shop.Nav), "c1[o1,o2*],c2[o3,o4],c3[o5,o6],Notes");
    // A new order of the current customer.
    shop.Orders->Append();
    // Only the date is set. The customer comes from the master link, as the column may not be null
    // and the node has to appear under c1; the ID is left to SQLite, which gives 7.
    shop.Orders->FieldByName("odate")->SetAsString("o7");
    shop.Orders->Post();
    EXPECT_EQ(Shape(*shop.Nav), "c1[o1,o2*,o7],c2[o3,o4],c3[o5,o6],Notes");
    // A deleted order.
    shop.Orders->First();
    // First goes to the first order of the current customer, o1, since the detail holds c1's
    // orders alone.
    shop.Orders->Delete();
    EXPECT_EQ(Shape(*shop.Nav), "c1[o2*,o7],c2[o3,o4],c3[o5,o6],Notes");
    // Compared with a fresh build only at the end, because Fresh moves the datasets that the steps
    // above rely on.
    EXPECT_EQ(Shape(*shop.Nav), shop.Fresh());
    EXPECT_EQ(shop.Link->FallbackRefreshes(), 0);
    EXPECT_TRUE(shop.Node("c1")->Expanded());
}

}  // namespace
