// TBrennikNavigator: the tree built from a self-referencing dataset, its
// removal with every bookmark handed back, the data links and data source,
// and the two-way tracking between selection and cursor. Each behaviour runs
// against the in-memory table and a real SQLite table.
#include "FTreenav.h"

#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "SQLiteDB.h"
#include "TreeShape.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace vcl;
using vesker::TBrennikNavigator;
using vesker::TobjectFmark;

// One record: ID text, caption, parent text (null: std::monostate).
struct TRow {
    TVariant ID;
    std::string Caption;
    TVariant Parent;
};
using TRows = std::vector<TRow>;
const TVariant Null{};
TVariant S(const char* s) { return TVariant(std::string(s)); }

// --------------------------------------------------------- backends ---

// Makes a closed dataset with the text columns ID, Caption and Parent.
class TBackend {
public:
    virtual ~TBackend() = default;
    virtual std::string Name() const = 0;
    virtual TDataSet* Make(TComponent* owner, const TRows& rows) = 0;
};

class TMemBackend : public TBackend {
public:
    std::string Name() const override { return "MemTable"; }
    TDataSet* Make(TComponent* owner, const TRows& rows) override {
        auto* t = new TMemTable(owner);
        t->AddFieldDef("ID", TFieldType::ftString);
        t->AddFieldDef("Caption", TFieldType::ftString);
        t->AddFieldDef("Parent", TFieldType::ftString);
        for (const TRow& r : rows) t->AppendRecord({r.ID, TVariant(r.Caption), r.Parent});
        return t;
    }
};

// Every dataset gets a table of its own in one database file of the run.
class TSQLiteBackend : public TBackend {
public:
    TSQLiteBackend() {
        FDir = std::filesystem::temp_directory_path() / ("brennik_test_" + std::to_string(::getpid()));
        // A run killed before its cleanup may have left the folder of a
        // process that had this number: its tables are not this run's.
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
        std::filesystem::create_directories(FDir);
        FFile = (FDir / "tree.db").string();
    }
    ~TSQLiteBackend() override {
        std::error_code ec;
        std::filesystem::remove_all(FDir, ec);
    }
    std::string Name() const override { return "SQLite"; }
    TDataSet* Make(TComponent* owner, const TRows& rows) override {
        auto* conn = new TSQLiteConnection(owner);
        conn->SetDatabaseName(FFile);
        conn->SetCreateIfMissing(true);
        conn->SetConnected(true);
        const std::string table = "t" + std::to_string(++FTables);
        conn->ExecuteDirect("CREATE TABLE " + table + " (ID TEXT, Caption TEXT, Parent TEXT)");
        for (const TRow& r : rows)
            conn->Execute("INSERT INTO " + table + " (ID, Caption, Parent) VALUES (:ID, :Caption, :Parent)",
                          {{"ID", r.ID}, {"Caption", TVariant(r.Caption)}, {"Parent", r.Parent}});
        auto* t = new TSQLiteTable(owner);
        t->SetConnection(conn);
        t->SetTableName(table);
        return t;
    }

private:
    std::filesystem::path FDir;
    std::string FFile;
    int FTables = 0;
};

TBackend& Backend(const std::string& name) {
    static TMemBackend mem;
    static TSQLiteBackend lite;
    if (name == "SQLite") return lite;
    return mem;
}

// ------------------------------------------------------------ helpers ---

// The tree by captions: siblings joined by ',', children in brackets.
std::string Shape(TBrennikNavigator& nav) { return testsupport::TreeShape(nav); }

// The tree that a scan of the whole dataset per node finds: children in
// dataset order, no descent into an ID text already on the path.
std::string Expected(const TRows& rows, const std::string& key, std::set<std::string>& path) {
    std::string s;
    for (const TRow& r : rows) {
        if (VarToStr(r.Parent) != key) continue;
        if (!s.empty()) s += ',';
        s += r.Caption;
        const std::string id = VarToStr(r.ID);
        if (path.count(id)) continue;
        path.insert(id);
        std::string below = Expected(rows, id, path);
        path.erase(id);
        if (!below.empty()) s += '[' + below + ']';
    }
    return s;
}
std::string Expected(const TRows& rows, const std::string& parentNull) {
    std::set<std::string> path{parentNull};
    return Expected(rows, parentNull, path);
}

std::string SelectedText(TBrennikNavigator& nav) {
    TTreeNode* n = nav.Selected();
    return n ? std::string(n->Text()) : "(none)";
}

class BrennikTest : public ::testing::TestWithParam<std::string> {
public:
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TDataSet* DS = nullptr;
    TDataSource* Src = nullptr;
    TBrennikNavigator* Nav = nullptr;

    // A navigator on a dataset of the rows (closed unless `open`), linked.
    void Make(const TRows& rows, const std::string& parentNull = "", bool open = true) {
        DS = Backend(GetParam()).Make(Root.get(), rows);
        Src = new TDataSource(Root.get());
        Src->SetDataSet(DS);
        Nav = new TBrennikNavigator(Root.get());
        Nav->SetParentNull(parentNull);
        Nav->SetDataFieldID("ID");
        Nav->SetDataFieldShow("Caption");
        Nav->SetDataFieldParent("Parent");
        Nav->SetDataSource(Src);
        if (open) DS->Open();
    }
    std::string Field(const char* name) { return DS->FieldByName(name)->AsString(); }

    // Every node carries a mark whose bookmark finds a record with the mark's
    // ID text and the node's caption; every bookmark is a node's own.
    void ExpectMarksSound() {
        DS->DisableControls();
        std::set<TBookmark> seen;
        for (int i = 0; i < Nav->Items().GetCount(); ++i) {
            TTreeNode* n = Nav->Items().GetNodeFromIndex(i);
            TobjectFmark* m = TBrennikNavigator::MarkOf(n);
            ASSERT_NE(m, nullptr) << n->Text();
            ASSERT_NE(m->Bookmark, nullptr) << n->Text();
            EXPECT_TRUE(seen.insert(m->Bookmark).second) << "shared bookmark on " << n->Text();
            DS->GotoBookmark(m->Bookmark);
            EXPECT_EQ(Field("ID"), m->IDText);
            EXPECT_EQ(Field("Caption"), n->Text());
        }
        DS->EnableControls();
        EXPECT_EQ(Nav->MarkCount(), static_cast<std::size_t>(Nav->Items().GetCount()));
    }
};

// ------------------------------------------------------------ building ---

struct TShapeCase {
    const char* Name;
    TRows Rows;
    std::string ParentNull;
    std::string Shape;
};

TEST_P(BrennikTest, BuildsTheTreeOfParentLinks) {
    const std::vector<TShapeCase> cases = {
        {"the four records",
         {{S("1"), "1", S("")}, {S("2"), "2", S("1")}, {S("3"), "3", S("")}, {S("4"), "4", S("2")}},
         "",
         "1[2[4]],3"},
        {"null parents are top-level under the empty ParentNull",
         {{S("1"), "a", Null}, {S("2"), "b", S("0")}, {S("3"), "c", S("2")}, {S("4"), "d", S("")}},
         "",
         "a,d"},
        {"ParentNull 0 takes the 0 parents instead",
         {{S("1"), "a", Null}, {S("2"), "b", S("0")}, {S("3"), "c", S("2")}, {S("4"), "d", S("0")}},
         "0",
         "b[c],d"},
        {"exact text only",
         {{S("a"), "a", S("")},
          {S("1"), "one", S("")},
          {S("x"), "case", S("A")},
          {S("y"), "blank", S(" a")},
          {S("z"), "zero", S("01")},
          {S("w"), "trail", S("1 ")},
          {S("v"), "ok", S("1")}},
         "",
         "a,one[ok]"},
        {"orphans are left out with their descendants",
         {{S("1"), "a", S("")}, {S("2"), "b", S("9")}, {S("3"), "c", S("2")}, {S("4"), "d", S("1")}},
         "",
         "a[d]"},
        {"empty dataset", {}, "", ""},
        {"empty dataset, ParentNull 0", {}, "0", ""},
        {"no top-level record", {{S("1"), "a", S("2")}, {S("2"), "b", S("1")}}, "", ""},
        {"empty ID and parent under the empty ParentNull", {{S(""), "e", S("")}, {S("1"), "a", S("")}}, "", "e,a"},
        {"reachable ID equal to ParentNull",
         {{S("1"), "a", S("")}, {S(""), "e", S("1")}, {S("2"), "b", S("")}},
         "",
         "a[e],b"},
        {"self-parent", {{S("1"), "a", S("")}, {S("1"), "self", S("1")}, {S("2"), "b", S("1")}}, "", "a[self,b]"},
        {"own ancestor through a shared ID",
         {{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("1"), "c", S("2")}},
         "",
         "a[b[c]]"},
        {"longer cycle entered from the top",
         {{S("1"), "a", S("")},
          {S("2"), "b", S("1")},
          {S("3"), "c", S("2")},
          {S("4"), "d", S("3")},
          {S("2"), "back", S("4")}},
         "",
         "a[b[c[d[back]]]]"},
        {"shared ID: the children appear below each",
         {{S("1"), "a", S("")}, {S("1"), "b", S("")}, {S("2"), "c", S("1")}, {S("3"), "d", S("2")}},
         "",
         "a[c[d]],b[c[d]]"},
        {"children in dataset order before their parent",
         {{S("3"), "c", S("1")}, {S("2"), "b", S("1")}, {S("1"), "a", S("")}, {S("4"), "d", S("3")}},
         "",
         "a[c[d],b]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Root.reset(new TComponent(nullptr));
        Make(c.Rows, c.ParentNull);
        ASSERT_EQ(Expected(c.Rows, c.ParentNull), c.Shape) << "the case itself";
        const int before = DS->BookmarkCount();
        Nav->setactive(true);
        EXPECT_EQ(Shape(*Nav), c.Shape);
        EXPECT_EQ(DS->BookmarkCount() - before, Nav->Items().GetCount()) << "one bookmark per node";
        EXPECT_EQ(DS->RecNo(), c.Rows.empty() ? 0 : 1) << "cursor back where it stood";
        ExpectMarksSound();
        Nav->setactive(false);
        EXPECT_EQ(Nav->Items().GetCount(), 0);
        EXPECT_EQ(DS->BookmarkCount(), before);
    }
}

// Fewer than `most` rows captioned r0, r1, ... with IDs and parents drawn
// from `ids`, one parent in about `nullOneIn` NULL.
TRows RandomRows(std::mt19937& rng, const std::vector<std::string>& ids, unsigned most, unsigned nullOneIn) {
    TRows rows;
    const int n = static_cast<int>(rng() % most);
    for (int i = 0; i < n; ++i) {
        TVariant parent = rng() % nullOneIn == 0 ? Null : TVariant(ids[rng() % ids.size()]);
        rows.push_back({TVariant(ids[rng() % ids.size()]), "r" + std::to_string(i), parent});
    }
    return rows;
}

// Random small datasets, shared IDs, cycles and nulls included, against the
// scan that reads the whole dataset for every node.
TEST_P(BrennikTest, MatchesTheFullScanOnRandomData) {
    std::mt19937 rng(20240611);
    const std::vector<std::string> ids = {"", "0", "1", "2", "3", "01", "a"};
    const int rounds = GetParam() == "SQLite" ? 60 : 400;
    for (int round = 0; round < rounds; ++round) {
        const TRows rows = RandomRows(rng, ids, 11, 6);
        const int n = static_cast<int>(rows.size());
        const std::string parentNull = rng() % 3 == 0 ? "0" : "";
        Root.reset(new TComponent(nullptr));
        Make(rows, parentNull);
        const int start = n ? 1 + static_cast<int>(rng() % static_cast<unsigned>(n)) : 0;
        if (start) DS->SetRecNo(start);
        const int before = DS->BookmarkCount();
        Nav->setactive(true);
        ASSERT_EQ(Shape(*Nav), Expected(rows, parentNull)) << "round " << round;
        ASSERT_EQ(DS->RecNo(), start) << "round " << round;
        ASSERT_EQ(DS->BookmarkCount() - before, Nav->Items().GetCount());
        // The record the cursor stands on has its node selected, if it has one.
        TTreeNode* sel = Nav->Selected();
        if (sel) {
            EXPECT_EQ(sel->Text(), "r" + std::to_string(start - 1)) << "round " << round;
        } else {
            for (int i = 0; i < Nav->Items().GetCount(); ++i)
                ASSERT_NE(Nav->Items()[i]->Text(), "r" + std::to_string(start - 1)) << "round " << round;
        }
        Nav->setactive(false);
        ASSERT_EQ(DS->BookmarkCount(), before);
    }
}

// The same with texts of 7 bytes and more (a build keeps the longer ones
// apart from the short ones it packs), children mostly read before their
// parents, and a long parent text met before the record that has it as ID.
TEST_P(BrennikTest, MatchesTheFullScanWithLongTexts) {
    std::mt19937 rng(20261225);
    const std::vector<std::string> ids = {
        "", "1234567", "12345678", "1234567x", std::string(15, 'a'), std::string(16, 'a'), std::string(40, 'q'), "7"};
    const int rounds = GetParam() == "SQLite" ? 30 : 200;
    for (int round = 0; round < rounds; ++round) {
        const TRows rows = RandomRows(rng, ids, 13, 7);
        Root.reset(new TComponent(nullptr));
        Make(rows);
        Nav->setactive(true);
        ASSERT_EQ(Shape(*Nav), Expected(rows, "")) << "round " << round;
        ASSERT_EQ(DS->BookmarkCount(), Nav->Items().GetCount());
        // Each node's mark holds its record's ID text (the caption names the record).
        for (int i = 0; i < Nav->Items().GetCount(); ++i) {
            TTreeNode* node = Nav->Items()[i];
            const auto rec = static_cast<std::size_t>(std::stoi(std::string(node->Text().substr(1))));
            ASSERT_EQ(TBrennikNavigator::MarkOf(node)->IDText, VarToStr(rows[rec].ID)) << "round " << round;
        }
        Nav->setactive(false);
        ASSERT_EQ(DS->BookmarkCount(), 0);
    }
}

// Texts from a few bytes to several hundred KiB, over enough records that
// the build's own buffers fill several times: each node gets its own
// record's caption and ID text.
TEST_P(BrennikTest, EveryNodeKeepsItsTextsWhateverTheirLengths) {
    const int n = GetParam() == "SQLite" ? 800 : 2000;
    auto id = [](int i) { return i == 300 ? std::string(300 << 10, 'i') + "300" : "n" + std::to_string(i); };
    TRows rows;
    for (int i = 0; i < n; ++i) {
        std::string caption(static_cast<std::size_t>(i % 400), 'c');
        if (i == 400) caption = std::string(600 << 10, 'x');
        caption += std::to_string(i);
        rows.push_back({TVariant(id(i)), caption, i == 0 ? Null : TVariant(id((i - 1) / 3))});
    }
    Make(rows);
    Nav->setactive(true);
    ASSERT_EQ(Nav->Items().GetCount(), n);
    ExpectMarksSound();
    Nav->setactive(false);
    EXPECT_EQ(DS->BookmarkCount(), 0);
}

TEST_P(BrennikTest, ActiveTwiceBuildsOnceAndFalseHandsEveryBookmarkBack) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}});
    const int before = DS->BookmarkCount();
    Nav->setactive(true);
    TTreeNode* first = Nav->Items().GetFirstNode();
    Nav->setactive(true);
    EXPECT_EQ(Nav->Items().GetFirstNode(), first);
    EXPECT_EQ(DS->BookmarkCount(), before + 3);
    Nav->setactive(false);
    EXPECT_FALSE(Nav->Active());
    EXPECT_EQ(DS->BookmarkCount(), before);
    EXPECT_EQ(Nav->MarkCount(), 0u);
}

TEST_P(BrennikTest, CursorReturnsAndItsNodeIsSelected) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}, {S("4"), "d", S("2")}});
    DS->SetRecNo(4);
    Nav->setactive(true);
    EXPECT_EQ(DS->RecNo(), 4);
    EXPECT_EQ(SelectedText(*Nav), "d");
    EXPECT_FALSE(Nav->Items().GetFirstNode()->Expanded()) << "run state: collapsed";
}

TEST_P(BrennikTest, ClosedDatasetOrNoDataSourceBuildsLater) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}}, "", /*open=*/false);
    Nav->setactive(true);
    EXPECT_TRUE(Nav->Active());
    EXPECT_EQ(Nav->Items().GetCount(), 0);
    DS->Open();
    EXPECT_EQ(Shape(*Nav), "a[b]");
    EXPECT_EQ(SelectedText(*Nav), "a");

    // Closing leaves the nodes; opening again builds nothing new.
    TTreeNode* first = Nav->Items().GetFirstNode();
    DS->Close();
    EXPECT_EQ(Shape(*Nav), "a[b]");
    DS->Open();
    EXPECT_EQ(Nav->Items().GetFirstNode(), first);
    EXPECT_EQ(Shape(*Nav), "a[b]");

    // Without a data source: the same until one with an open dataset comes.
    auto* nav2 = new TBrennikNavigator(Root.get());
    nav2->SetDataFieldID("ID");
    nav2->SetDataFieldShow("Caption");
    nav2->SetDataFieldParent("Parent");
    nav2->setactive(true);
    EXPECT_EQ(nav2->Items().GetCount(), 0);
    nav2->SetDataSource(Src);
    EXPECT_EQ(Shape(*nav2), "a[b]");
    // A navigator that has nodes keeps them when a data source comes.
    TTreeNode* kept = nav2->Items().GetFirstNode();
    nav2->SetDataSource(nullptr);
    EXPECT_TRUE(nav2->Active());
    EXPECT_EQ(nav2->Items().GetFirstNode(), kept);
    nav2->SetDataSource(Src);
    EXPECT_EQ(nav2->Items().GetFirstNode(), kept);
    EXPECT_EQ(nav2->GetDataSource(), Src);

    // An inactive navigator builds nothing when the dataset opens.
    auto* nav3 = new TBrennikNavigator(Root.get());
    nav3->SetDataFieldID("ID");
    nav3->SetDataFieldShow("Caption");
    nav3->SetDataFieldParent("Parent");
    DS->Close();
    nav3->SetDataSource(Src);
    DS->Open();
    EXPECT_EQ(nav3->Items().GetCount(), 0);
}

TEST_P(BrennikTest, BookmarksGoBackToTheirDatasetWhateverHappenedToTheLinks) {
    const TRows rows = {{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}};
    struct TCase {
        const char* Name;
        std::function<void(BrennikTest&)> Act;
    };
    const std::vector<TCase> cases = {
        {"dataset closed", [](BrennikTest& t) { t.DS->Close(); }},
        {"no data source", [](BrennikTest& t) { t.Nav->SetDataSource(nullptr); }},
        {"data source destroyed", [](BrennikTest& t) { t.Src->Free(); }},
        {"data source on another dataset",
         [](BrennikTest& t) {
             TDataSet* other = Backend(t.GetParam()).Make(t.Root.get(), {{S("1"), "x", S("")}});
             other->Open();
             auto* src = new TDataSource(t.Root.get());
             src->SetDataSet(other);
             t.Nav->SetDataSource(src);
             EXPECT_EQ(other->BookmarkCount(), 0);
         }},
        {"field name changed", [](BrennikTest& t) { t.Nav->SetDataFieldID("Caption"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Root.reset(new TComponent(nullptr));
        Make(rows);
        const int before = DS->BookmarkCount();
        Nav->setactive(true);
        c.Act(*this);
        EXPECT_EQ(Shape(*Nav), "a[b],c") << "the nodes stay";
        EXPECT_TRUE(Nav->Active());
        Nav->setactive(false);
        EXPECT_EQ(Nav->Items().GetCount(), 0);
        EXPECT_EQ(DS->BookmarkCount(), before);
    }
}

TEST_P(BrennikTest, DestroyedDatasetLeavesNothingDangling) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}});
    Nav->setactive(true);
    DS->Free();
    EXPECT_EQ(Shape(*Nav), "a[b]");
    Nav->SetSelection(Nav->Items()[1]);  // moves nothing: no dataset
    Nav->setactive(false);
    EXPECT_EQ(Nav->Items().GetCount(), 0);
}

TEST_P(BrennikTest, DataSourceRemovalNotices) {
    Make({{S("1"), "a", S("")}});
    Nav->setactive(true);
    auto* replaced = Src;
    auto* src2 = new TDataSource(Root.get());
    src2->SetDataSet(DS);
    Nav->SetDataSource(src2);
    EXPECT_EQ(Nav->Items().GetCount(), 1) << "a navigator with nodes keeps them";
    replaced->Free();
    EXPECT_EQ(Nav->GetDataSource(), src2) << "a replaced data source's removal changes nothing";
    src2->Free();
    EXPECT_EQ(Nav->GetDataSource(), nullptr);
    EXPECT_EQ(Nav->Items().GetCount(), 1);
    EXPECT_TRUE(Nav->Active());
}

TEST_P(BrennikTest, FailedBuildRestoresTheCursorAndReleasesItsBookmarks) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}, {S("4"), "d", S("3")}});
    DS->SetRecNo(3);
    const int before = DS->BookmarkCount();
    int scrolls = 0;
    bool armed = true;
    DS->BeforeScroll = TDataSetNotifyEvent(nullptr, [&](TDataSet*) {
        if (armed && ++scrolls == 3) throw EDatabaseError("scroll refused");
    });
    EXPECT_THROW(Nav->setactive(true), EDatabaseError);
    armed = false;
    EXPECT_TRUE(Nav->Active());
    EXPECT_EQ(DS->RecNo(), 3);
    EXPECT_EQ(DS->BookmarkCount() - before, Nav->Items().GetCount());
    Nav->setactive(false);
    EXPECT_EQ(DS->BookmarkCount(), before);
    // Rebuilding works once the dataset moves again.
    Nav->setactive(true);
    EXPECT_EQ(Shape(*Nav), "a[b],c[d]");
}

TEST_P(BrennikTest, MissingFieldRaisesFromSetDataSource) {
    Make({{S("1"), "a", S("")}});
    EXPECT_THROW(Nav->SetDataFieldShow("NoSuchField"), EDatabaseError) << "binds at once while open";
    Nav->SetDataSource(nullptr);
    Nav->SetDataFieldShow("NoSuchField");
    Nav->setactive(true);
    EXPECT_THROW(Nav->SetDataSource(Src), EDatabaseError);
    EXPECT_EQ(Nav->IDLink()->DataSource(), Src);
    EXPECT_EQ(Nav->ShowLink()->DataSource(), Src);
    EXPECT_EQ(Nav->ShowLink()->Field(), nullptr);
    EXPECT_EQ(Nav->ParentLink()->DataSource(), nullptr) << "the links after it are not attached";
    EXPECT_EQ(Nav->NavDataLink()->DataSource(), nullptr);
    EXPECT_EQ(Nav->Items().GetCount(), 0);
}

// A field property that names no field of the open dataset: the error names
// the navigator, the property and the fields the dataset has, whichever step
// binds the links.
TEST_P(BrennikTest, AMissingFieldNamesTheNavigatorThePropertyAndTheFields) {
    using TSetter = void (TBrennikNavigator::*)(const std::string&);
    const std::vector<std::pair<const char*, TSetter>> properties = {
        {"FieldID", &TBrennikNavigator::SetDataFieldID},
        {"FieldShow", &TBrennikNavigator::SetDataFieldShow},
        {"FieldParent", &TBrennikNavigator::SetDataFieldParent},
    };
    struct TRoute {
        const char* Name;
        std::function<void(BrennikTest&, TSetter)> Bind;
    };
    const std::vector<TRoute> routes = {
        {"named while the dataset is open", [](BrennikTest& t, TSetter set) { (t.Nav->*set)("Nope"); }},
        {"the data source attached to the open dataset",
         [](BrennikTest& t, TSetter set) {
             t.Nav->SetDataSource(nullptr);
             (t.Nav->*set)("Nope");
             t.Nav->SetDataSource(t.Src);
         }},
        {"the dataset opens",
         [](BrennikTest& t, TSetter set) {
             t.DS->Close();
             (t.Nav->*set)("Nope");
             t.DS->Open();
         }},
    };
    for (const auto& [property, set] : properties)
        for (const TRoute& r : routes) {
            SCOPED_TRACE(std::string(property) + ", " + r.Name);
            Make({{S("1"), "a", S("")}});
            Nav->SetName("Chart");
            DS->SetName("People");
            try {
                r.Bind(*this, set);
                ADD_FAILURE() << "no error";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(std::string(e.what()), "Chart." + std::string(property) +
                                                     ": 'Nope' names no field of dataset People (its fields: ID, "
                                                     "Caption, Parent)");
            }
            Root.reset(new TComponent(nullptr));
        }
}

TEST(BrennikForm, AMissingFieldOfAStoredFormNamesTheNavigator) {
    const char* text = R"(object EmpForm: TForm
  object Emp: TMemTable
    Active = True
    Data = (
      'ID: Integer, Name: String, Boss: Integer'
      '1, "Ann", null')
  end
  object EmpSource: TDataSource
    DataSet = Emp
  end
  object Nav: TBrennikNavigator
    Active = True
    FieldID = 'ID'
    FieldShow = 'Name'
    FieldParent = 'Bos'
    DataSource = EmpSource
  end
end
)";
    try {
        TOwned<TComponent> form(ReadComponentFromText(text, nullptr, {}));
        ADD_FAILURE() << "loaded";
    } catch (const std::exception& e) {
        EXPECT_NE(
            std::string(e.what()).find(
                "EmpForm.Nav.FieldParent: 'Bos' names no field of dataset EmpForm.Emp (its fields: ID, Name, Boss)"),
            std::string::npos)
            << e.what();
    }
}

TEST_P(BrennikTest, FieldNamesAndParentNullChangeNoNodes) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}});
    Nav->setactive(true);
    Nav->SetDataFieldShow("ID");
    Nav->SetParentNull("zz");
    EXPECT_EQ(Nav->GetDataFieldShow(), "ID");
    EXPECT_EQ(Nav->ParentNull(), "zz");
    EXPECT_EQ(Shape(*Nav), "a[b]");
    Nav->setactive(false);
    Nav->SetParentNull("1");
    Nav->setactive(true);
    EXPECT_EQ(Shape(*Nav), "2");
}

// ------------------------------------------------------------ tracking ---

TEST_P(BrennikTest, SelectionAndCursorFollowEachOther) {
    Make({{S("1"), "a", S("")},
          {S("2"), "b", S("1")},
          {S("3"), "c", S("2")},
          {S("4"), "d", S("")},
          {S("5"), "orphan", S("9")}});
    Nav->setactive(true);
    EXPECT_EQ(SelectedText(*Nav), "a");
    // A move selects the node, also inside collapsed nodes.
    DS->SetRecNo(3);
    EXPECT_EQ(SelectedText(*Nav), "c");
    EXPECT_FALSE(Nav->Selected()->GetParent()->Expanded());
    // A record without node leaves the selection.
    DS->SetRecNo(5);
    EXPECT_EQ(SelectedText(*Nav), "c");
    // Selecting moves the cursor; selecting the selected node moves nothing.
    Nav->UserSelect(Nav->Items()[3]);
    EXPECT_EQ(Field("Caption"), "d");
    DS->SetRecNo(5);
    Nav->UserSelect(Nav->Items()[3]);
    EXPECT_EQ(DS->RecNo(), 5);
    // Clearing the selection moves nothing; the change event still runs.
    int changes = 0;
    Nav->OnChange = TTVChangedEvent(nullptr, [&](TObject*, TTreeNode* n) {
        ++changes;
        EXPECT_EQ(n, nullptr);
    });
    Nav->SetSelection(nullptr);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(DS->RecNo(), 5);
}

// A click on the selected node brings the cursor back to the node's record
// when it stands on another (a record without a node, or another record of
// the node's ID text), with the change event as for a selection; selecting
// the selected node by code stays silent.
TEST_P(BrennikTest, AClickOnTheSelectedNodeBringsTheCursorBack) {
    struct TCase {
        const char* Name;
        int Node;     // the node selected first
        int MoveTo;   // the record the cursor goes to then (0: stays)
        bool ByUser;  // a click, or SetSelection
        int RecNo;    // the cursor afterwards
        int Changes;  // change events
    };
    const std::vector<TCase> cases = {
        {"a record whose parent is missing", 1, 3, true, 2, 1},
        {"a record in a cycle", 1, 4, true, 2, 1},
        {"another record of the node's ID text", 2, 7, true, 6, 1},
        {"the node's own record", 1, 0, true, 2, 0},
        {"selected again by code", 1, 3, false, 3, 0},
    };
    Make({{S("1"), "a", S("")},
          {S("2"), "b", S("1")},
          {S("3"), "orphan", S("9")},
          {S("4"), "loop1", S("5")},
          {S("5"), "loop2", S("4")},
          {S("6"), "dup", S("")},
          {S("6"), "dup2", S("")}});
    Nav->setactive(true);
    ASSERT_EQ(Shape(*Nav), "a[b],dup,dup2");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TTreeNode* node = Nav->Items()[c.Node];
        Nav->UserSelect(node);
        if (c.MoveTo) DS->SetRecNo(c.MoveTo);
        ASSERT_EQ(Nav->Selected(), node);
        int changes = 0;
        Nav->OnChange = TTVChangedEvent(nullptr, [&](TObject*, TTreeNode* n) {
            ++changes;
            EXPECT_EQ(n, node);
        });
        if (c.ByUser) Nav->UserReselect(node);
        else Nav->SetSelection(node);
        Nav->OnChange = {};
        EXPECT_EQ(DS->RecNo(), c.RecNo);
        EXPECT_EQ(changes, c.Changes);
        EXPECT_EQ(Nav->Selected(), node);
    }
    // A node that is not selected: its click is a selection, not this.
    Nav->UserSelect(Nav->Items()[0]);
    DS->SetRecNo(3);
    Nav->UserReselect(Nav->Items()[1]);
    EXPECT_EQ(DS->RecNo(), 3);
}

TEST_P(BrennikTest, SharedIDTextsInBothDirections) {
    Make({{S("1"), "x", S("")}, {S("5"), "first", S("")}, {S("5"), "second", S("")}, {S("6"), "kid", S("5")}});
    Nav->setactive(true);
    EXPECT_EQ(Shape(*Nav), "x,first[kid],second[kid]");
    EXPECT_EQ(SelectedText(*Nav), "x");
    // Another node selected: the second record's move selects the first's
    // node, which sends the cursor back to the first record.
    DS->SetRecNo(3);
    EXPECT_EQ(SelectedText(*Nav), "first");
    EXPECT_EQ(DS->RecNo(), 2);
    // The first's node selected: the move to the second changes nothing.
    DS->SetRecNo(3);
    EXPECT_EQ(SelectedText(*Nav), "first");
    EXPECT_EQ(DS->RecNo(), 3);
    // Selecting the second node goes to the second record, whose move then
    // selects the first node of its ID text and goes on to the first record.
    Nav->UserSelect(Nav->Items()[0]);
    Nav->UserSelect(Nav->Items()[3]);
    EXPECT_EQ(SelectedText(*Nav), "first");
    EXPECT_EQ(Field("Caption"), "first");
    // The record below both parents: its first node in index order.
    Nav->UserSelect(Nav->Items()[0]);
    DS->SetRecNo(4);
    EXPECT_EQ(Nav->Selected(), Nav->Items()[2]);
}

// After the build the rows change under the tree: the tracking still finds
// the first node of the current record's ID text, wherever the records moved.
TEST_P(BrennikTest, TrackingAfterTheRowsChanged) {
    const TRows rows = {{S("1"), "a", S("")}, {S("2"), "b", S("")}, {S("3"), "c", S("")}, {S("4"), "d", S("1")}};
    struct TCase {
        const char* Name;
        std::function<void(BrennikTest&)> Change;
        int RecNo;             // where the cursor then goes
        const char* Selected;  // the node selected then
        const char* Current;   // the caption of the record the cursor ends on
    };
    const std::vector<TCase> cases = {
        {"first record deleted",
         [](BrennikTest& t) {
             t.DS->First();
             t.DS->Delete();
         },
         1, "b", "b"},
        {"record inserted in front with another's ID",
         [](BrennikTest& t) {
             t.DS->First();
             t.DS->Insert();
             t.DS->FieldByName("ID")->SetAsString("3");
             t.DS->FieldByName("Caption")->SetAsString("new");
             t.DS->FieldByName("Parent")->SetAsString("");
             t.DS->Post();
             t.Nav->UserSelect(t.Nav->Items()[2]);  // b
             // The new record has no node: the first node of its ID text,
             // c's, is selected and sends the cursor to c.
             ASSERT_TRUE(t.DS->Locate("Caption", {S("new")}));
         },
         0, "c", "c"},
        {"ID edited",
         [](BrennikTest& t) {
             t.DS->First();
             t.DS->Edit();
             t.DS->FieldByName("ID")->SetAsString("9");
             t.DS->Post();
             t.Nav->UserSelect(t.Nav->Items()[2]);  // b
         },
         1, "b", "a"},
        {"rows read anew after closing",
         [](BrennikTest& t) {
             t.DS->Close();
             if (auto* lite = dynamic_cast<TSQLiteTable*>(t.DS))
                 lite->Connection()->Execute("DELETE FROM " + lite->TableName() + " WHERE Caption = 'a'");
             t.DS->Open();
             ASSERT_TRUE(t.DS->Locate("Caption", {S("b")}));
             t.DS->First();
         },
         0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Root.reset(new TComponent(nullptr));
        Make(rows);
        Nav->setactive(true);
        ASSERT_EQ(Shape(*Nav), "a[d],b,c");
        c.Change(*this);
        if (c.RecNo > 0) DS->SetRecNo(c.RecNo);
        const bool sqlite = dynamic_cast<TSQLiteTable*>(DS) != nullptr;
        // Without a row of a, the first record is b; with it, a.
        const char* selected = c.Selected ? c.Selected : sqlite ? "b" : "a";
        const char* current = c.Current ? c.Current : selected;
        EXPECT_EQ(SelectedText(*Nav), selected);
        EXPECT_EQ(Field("Caption"), current);
        EXPECT_EQ(Shape(*Nav), "a[d],b,c") << "the tree is not rebuilt";
    }
}

TEST_P(BrennikTest, FirstNodeInIndexOrderAfterAddingBelowAnInnerNode) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("")}, {S("7"), "late", S("3")}, {S("3"), "c", S("")}});
    Nav->setactive(true);
    EXPECT_EQ(Shape(*Nav), "a,b,c[late]");
    // Nodes of ID 7 added below a, in front of the older one in index order.
    TobjectFmark* m = TBrennikNavigator::MarkOf(Nav->Items()[0]);
    m->IDText = "3";  // a now stands for ID 3 as far as its children go
    Nav->addobjects(Nav->Items()[0]);
    EXPECT_EQ(Shape(*Nav), "a[late],b,c[late]");
    Nav->UserSelect(Nav->Items()[2]);
    DS->SetRecNo(3);
    EXPECT_EQ(Nav->Selected(), Nav->Items()[1]);
    Nav->setactive(false);
    EXPECT_EQ(DS->BookmarkCount(), 0);
}

TEST_P(BrennikTest, RefusedBookmarkPropagatesAndTheSelectionStays) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("")}});
    Nav->setactive(true);
    DS->SetRecNo(2);
    DS->Delete();
    DS->First();
    EXPECT_THROW(Nav->UserSelect(Nav->Items()[1]), EDatabaseError);
    EXPECT_EQ(Nav->Selected(), Nav->Items()[1]);
    Nav->setactive(false);
    EXPECT_EQ(DS->BookmarkCount(), 0);
}

TEST_P(BrennikTest, NodesDeletedByOtherMeansReleaseTheirMarks) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}});
    Nav->setactive(true);
    Nav->Items()[0]->Delete();
    EXPECT_EQ(DS->BookmarkCount(), 1);
    DS->SetRecNo(2);  // b's node is gone: nothing to select, nothing dangles
    EXPECT_EQ(SelectedText(*Nav), "(none)");
    Nav->Items().Clear();
    EXPECT_EQ(DS->BookmarkCount(), 0);
    EXPECT_EQ(Nav->MarkCount(), 0u);
    // The emptied tree of an active navigator fills when the dataset opens.
    DS->Close();
    DS->Open();
    EXPECT_EQ(Shape(*Nav), "a[b],c");
}

// Nodes removed one subtree at a time, in random order, from trees with
// shared and distinct ID texts: after every removal each record's move
// selects the first remaining node of its ID text in index order, or none.
TEST_P(BrennikTest, TrackingFindsTheRemainingNodesAfterEachRemoval) {
    std::mt19937 rng(20261224);
    const int rounds = GetParam() == "SQLite" ? 3 : 12;
    for (int round = 0; round < rounds; ++round) {
        TRows rows;
        const int n = 40 + static_cast<int>(rng() % 40);
        const auto texts = static_cast<unsigned>(n - n / 4);  // some IDs shared
        for (int i = 0; i < n; ++i) {
            const std::string id = std::to_string(rng() % texts);
            const std::string parent = rng() % 5 == 0 ? "" : std::to_string(rng() % texts);
            rows.push_back({TVariant(id), "r" + std::to_string(i), TVariant(parent)});
        }
        Root.reset(new TComponent(nullptr));
        Make(rows);
        Nav->setactive(true);
        while (Nav->Items().GetCount() > 0) {
            for (int rec = 1; rec <= n; ++rec) {
                Nav->SetSelection(nullptr);
                DS->SetRecNo(rec);
                const std::string id = VarToStr(rows[static_cast<std::size_t>(rec - 1)].ID);
                TTreeNode* expected = nullptr;
                for (int i = 0; i < Nav->Items().GetCount() && !expected; ++i)
                    if (TBrennikNavigator::MarkOf(Nav->Items()[i])->IDText == id) expected = Nav->Items()[i];
                ASSERT_EQ(Nav->Selected(), expected) << "round " << round << ", record " << rec;
            }
            Nav->Items()[static_cast<int>(rng() % static_cast<unsigned>(Nav->Items().GetCount()))]->Delete();
            ASSERT_EQ(Nav->MarkCount(), static_cast<std::size_t>(Nav->Items().GetCount()));
        }
        EXPECT_EQ(DS->BookmarkCount(), 0);
    }
}

// While the whole tree goes, the tracking still finds, of the nodes left,
// the first in index order of the current record's ID text; the shared
// texts' nodes too.
TEST_P(BrennikTest, TrackingDuringTheWholeRemovalFindsTheNodesLeft) {
    Make({{S("1"), "a", S("")},
          {S("2"), "b", S("1")},
          {S("3"), "c", S("2")},
          {S("2"), "b2", S("")},
          {S("4"), "d", S("")},
          {S("5"), "e", S("4")}});
    Nav->setactive(true);
    ASSERT_EQ(Shape(*Nav), "a[b[c]],b2[c],d[e]");
    int checked = 0;
    Nav->OnDeletion = TTVExpandedEvent(nullptr, [&](TObject*, TTreeNode* gone) {
        for (int rec = 1; rec <= 6; ++rec) {
            DS->SetRecNo(rec);
            const std::string id = Field("ID");
            TTreeNode* expected = nullptr;
            for (TTreeNode* n = Nav->Items().GetFirstNode(); n && !expected; n = n->GetNext())
                if (n != gone && TBrennikNavigator::MarkOf(n) && TBrennikNavigator::MarkOf(n)->IDText == id)
                    expected = n;
            Nav->SetSelection(nullptr);
            Nav->DatasetChanged();
            EXPECT_EQ(Nav->Selected(), expected) << "record " << rec << " while " << gone->Text() << " goes";
            ++checked;
        }
    });
    Nav->setactive(false);
    Nav->OnDeletion = {};
    EXPECT_EQ(Nav->Items().GetCount(), 0);
    EXPECT_EQ(checked, 6 * 7);
    EXPECT_EQ(DS->BookmarkCount(), 0);
    // Built again, the index finds every node as before.
    Nav->setactive(true);
    DS->SetRecNo(4);
    EXPECT_EQ(SelectedText(*Nav), "b");
}

// The whole tree's removal ends alike whether or not a handler watches the
// nodes go: every bookmark back, no mark or node left, no selection, the same
// FreeBookmark calls, and a FreeBookmark refused at any of them raised with
// its bookmark the only one left over.
TEST_P(BrennikTest, TheWholeRemovalEndsAlikeWatchedOrNot) {
    std::mt19937 rng(20261225);
    const std::vector<std::string> ids = {"", "0", "1", "2", "3", "a"};
    const int rounds = GetParam() == "SQLite" ? 30 : 150;
    for (int round = 0; round < rounds; ++round) {
        const TRows rows = RandomRows(rng, ids, 12, 5);
        const auto n = static_cast<unsigned>(rows.size());
        const int start = n ? 1 + static_cast<int>(rng() % n) : 0;
        const int failAt = static_cast<int>(rng() % (n + 2));  // 0: none
        // raised, bookmarks left, marks, nodes, FreeBookmark calls, a selection
        using TEnd = std::tuple<bool, int, std::size_t, int, int, bool>;
        auto run = [&](bool watched) {
            Root.reset(new TComponent(nullptr));
            Make(rows);
            if (start) DS->SetRecNo(start);
            const int before = DS->BookmarkCount();
            Nav->setactive(true);
            const int nodes = Nav->Items().GetCount();
            int seen = 0, frees = 0;
            if (watched) Nav->OnDeletion = TTVExpandedEvent(nullptr, [&](TObject*, TTreeNode*) { ++seen; });
            DS->FaultHook = [&](TDataSetOperation op) {
                if (op == TDataSetOperation::doFreeBookmark && ++frees == failAt)
                    throw EDatabaseError("FreeBookmark refused");
            };
            bool raised = false;
            try {
                Nav->setactive(false);
            } catch (const EDatabaseError&) {
                raised = true;
            }
            DS->FaultHook = nullptr;
            if (watched) {
                EXPECT_EQ(seen, nodes) << "round " << round;
            }
            return TEnd{raised, DS->BookmarkCount() - before, Nav->MarkCount(), Nav->Items().GetCount(),
                        frees,  Nav->Selected() != nullptr};
        };
        const TEnd quiet = run(false);
        EXPECT_EQ(quiet, run(true)) << "round " << round;
        EXPECT_EQ(std::get<1>(quiet), std::get<0>(quiet) ? 1 : 0) << "round " << round;
    }
}

// A whole removal that nothing watches frees the navigator's bookmarks at
// once where they are all the dataset has issued; a bookmark someone else
// holds keeps them one by one, and stays valid.
TEST_P(BrennikTest, TheWholeRemovalLeavesOtherHoldersBookmarks) {
    const TRows rows = {{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("1")}, {S("4"), "d", S("")}};
    for (const bool otherHolder : {false, true}) {
        SCOPED_TRACE(otherHolder ? "another holder" : "the navigator's only");
        Root.reset(new TComponent(nullptr));
        Make(rows);
        Nav->setactive(true);
        ASSERT_EQ(DS->BookmarkCount(), 4);
        const TBookmark navigators = TBrennikNavigator::MarkOf(Nav->Items()[0])->Bookmark;
        DS->SetRecNo(3);
        const TBookmark other = otherHolder ? DS->GetBookmark() : nullptr;
        Nav->setactive(false);
        EXPECT_EQ(DS->BookmarkCount(), otherHolder ? 1 : 0);
        EXPECT_THROW(DS->FreeBookmark(navigators), EDatabaseError) << "the navigator's bookmarks are freed";
        if (otherHolder) {
            ASSERT_TRUE(DS->BookmarkValid(other));
            DS->First();
            DS->GotoBookmark(other);
            EXPECT_EQ(Field("Caption"), "c");
            DS->FreeBookmark(other);
        }
        // The dataset issues bookmarks again, the navigator builds again.
        Nav->setactive(true);
        EXPECT_EQ(Shape(*Nav), "a[b,c],d");
        ExpectMarksSound();
        Nav->setactive(false);
        EXPECT_EQ(DS->BookmarkCount(), 0);
    }
}

// A whole build leaves its index by ID text to the first lookup; nodes added
// and removed before then are found, and those gone are not, exactly as a
// scan of the tree finds them.
TEST_P(BrennikTest, LookupsAfterAWholeBuildFindWhatTheTreeHolds) {
    std::mt19937 rng(99);
    const std::vector<std::string> ids = {"", "0", "1", "2", "3", "4", "a"};
    const int rounds = GetParam() == "SQLite" ? 25 : 120;
    for (int round = 0; round < rounds; ++round) {
        Root.reset(new TComponent(nullptr));
        Make(RandomRows(rng, ids, 12, 5));
        Nav->setactive(true);
        // Before the first lookup: a subtree removed, a node built below a
        // node, a record's node added at the top.
        const int count = Nav->Items().GetCount();
        if (count > 0 && rng() % 2) Nav->Items()[static_cast<int>(rng() % static_cast<unsigned>(count))]->Delete();
        if (Nav->Items().GetCount() > 0 && rng() % 2) {
            TTreeNode* n = Nav->Items()[static_cast<int>(rng() % static_cast<unsigned>(Nav->Items().GetCount()))];
            n->DeleteChildren();
            Nav->addobjects(n);
        }
        if (DS->RecordCount() > 0 && rng() % 2) {
            DS->SetRecNo(1 + static_cast<int>(rng() % static_cast<unsigned>(DS->RecordCount())));
            Nav->AddRecordNode(nullptr, nullptr);
        }
        for (const std::string& id : ids) {
            std::multiset<TTreeNode*> scanned, found;
            for (int i = 0; i < Nav->Items().GetCount(); ++i)
                if (TobjectFmark* m = TBrennikNavigator::MarkOf(Nav->Items()[i]); m && m->IDText == id)
                    scanned.insert(Nav->Items()[i]);
            for (TTreeNode* n : Nav->NodesOfID(id)) found.insert(n);
            ASSERT_EQ(found, scanned) << "round " << round << ", ID '" << id << "'";
        }
        ExpectMarksSound();
        Nav->setactive(false);
        ASSERT_EQ(DS->BookmarkCount(), 0) << "round " << round;
    }
}

TEST_P(BrennikTest, PartialRemovalKeepsTheNodeAndTheOtherBookmarks) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("2")}, {S("4"), "d", S("1")}});
    Nav->setactive(true);
    Nav->deleteobjects(Nav->Items()[0]);
    EXPECT_EQ(Shape(*Nav), "a");
    EXPECT_EQ(DS->BookmarkCount(), 1);
    Nav->addobjects(Nav->Items()[0]);
    EXPECT_EQ(Shape(*Nav), "a[b[c],d]");
    EXPECT_EQ(DS->BookmarkCount(), 4);
    // A node of another tree view is refused, its data never read as a mark.
    TOwned<TTreeView> other(new TTreeView(nullptr));
    TTreeNode* foreign = other->Items().AddObject(nullptr, "x", other.get());
    EXPECT_THROW(Nav->addobjects(foreign), EInvalidOperation);
    EXPECT_THROW(Nav->deleteobjects(foreign), EInvalidOperation);
    Nav->rejustobjmark(foreign);
    EXPECT_EQ(DS->BookmarkCount(), 4);
}

TEST_P(BrennikTest, GotonextScansForwardFromTheCurrentRecord) {
    Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}, {S("3"), "c", S("")}, {S("4"), "d", S("1")}});
    DS->SetRecNo(3);
    EXPECT_TRUE(Nav->gotonext("1"));
    EXPECT_EQ(DS->RecNo(), 4);
    EXPECT_FALSE(Nav->gotonext("9"));
    EXPECT_TRUE(DS->Eof());
    EXPECT_EQ(DS->RecNo(), 4);
    Root.reset(new TComponent(nullptr));
    Make({});
    EXPECT_FALSE(Nav->gotonext("")) << "an empty dataset holds no match";
}

// ------------------------------------------------- states and lifetime ---

TEST_P(BrennikTest, DesignStateExpandsTheFirstTopLevelNodeAndScrolls) {
    const TRows rows = {{S("1"), "a", S("")},
                        {S("2"), "b", S("1")},
                        {S("3"), "c", S("2")},
                        {S("4"), "d", S("")},
                        {S("5"), "e", S("4")}};
    for (bool designing : {false, true}) {
        SCOPED_TRACE(designing ? "design" : "run");
        Root.reset(new TComponent(nullptr));
        Make(rows);
        if (designing) Nav->SetDesigning(true);
        Nav->setactive(true);
        std::string expanded;
        for (int i = 0; i < Nav->Items().GetCount(); ++i)
            if (Nav->Items()[i]->Expanded()) expanded += Nav->Items()[i]->Text();
        EXPECT_EQ(expanded, designing ? "abc" : "");
        EXPECT_EQ(Nav->ScrollY(), designing ? 3000000 : 0);
    }
}

TEST_P(BrennikTest, DestructionWhileActive) {
    for (int way = 0; way < 3; ++way) {
        SCOPED_TRACE(way);
        Root.reset(new TComponent(nullptr));
        Make({{S("1"), "a", S("")}, {S("2"), "b", S("1")}});
        Nav->setactive(true);
        ASSERT_EQ(DS->BookmarkCount(), 2);
        if (way == 0) Nav->Free();
        else if (way == 1) delete Nav;
        else {
            // Destroyed by its owner, before the dataset (made before it).
            TOwned<TComponent> holder(new TComponent(nullptr));
            Root->RemoveComponent(Nav);
            holder->InsertComponent(Nav);
        }
        EXPECT_EQ(DS->BookmarkCount(), 0);
        EXPECT_EQ(Src->DataLinkCount(), 0);
        DS->Next();
        DS->Close();
        DS->Open();
    }
}

// A mark's ID text holds any text, short or long, and survives being
// assigned from itself or a part of itself.
TEST(BrennikClass, IDTextsKeepTheirBytes) {
    using vesker::TIDText;
    for (const std::string& text : {std::string(), std::string("7"), std::string(15, 'a'), std::string(16, 'b'),
                                    std::string("x\0y", 3), std::string(1000, 'z')}) {
        SCOPED_TRACE(text.size());
        TIDText t;
        t = text;
        EXPECT_EQ(t, text);
        EXPECT_EQ(t.size(), text.size());
        TIDText copy(t);
        EXPECT_EQ(copy, t);
        t = t.View();  // itself
        EXPECT_EQ(t, text);
        t = t.View().substr(t.size() / 2);  // its own second half
        EXPECT_EQ(t, text.substr(text.size() / 2));
        copy = "other";
        EXPECT_NE(copy, text);
        EXPECT_EQ(copy.Str(), "other");
    }
}

TEST(BrennikClass, NewNavigatorAndPublishedProperties) {
    TOwned<TBrennikNavigator> nav(new TBrennikNavigator(nullptr));
    EXPECT_FALSE(nav->Active());
    EXPECT_EQ(nav->ParentNull(), "");
    EXPECT_EQ(nav->GetDataFieldID(), "");
    EXPECT_EQ(nav->GetDataFieldShow(), "");
    EXPECT_EQ(nav->GetDataFieldParent(), "");
    EXPECT_EQ(nav->GetDataSource(), nullptr);
    EXPECT_EQ(nav->Items().GetCount(), 0);
    EXPECT_FALSE(nav->HideSelection());
    EXPECT_EQ(nav->IDLink()->Control(), nav.get());
    EXPECT_EQ(nav->NavDataLink()->FNavigator, nav.get());

    const TClassInfo* cls = GetClass("TBrennikNavigator");
    ASSERT_NE(cls, nullptr);
    std::vector<std::string> names;
    for (const TPropInfo& p : cls->Props) {
        names.push_back(p.Name);
        EXPECT_EQ(p.Default.has_value(), p.Name == "Active" || p.Name == "DataSource") << p.Name;
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"ParentNull", "Active", "FieldID", "FieldShow", "FieldParent", "DataSource"}));
}

// A stored form: Active comes before the data source, the table opens in its
// Loaded, and the tree is there once reading ends, in run and design state.
TEST(BrennikForm, StoredFormBuildsWhenItsDatasetOpens) {
    const char* text = R"(object EmpForm: TForm
  object Emp: TMemTable
    Active = True
    Data = (
      'ID: Integer, Name: String, Boss: Integer'
      '1, "Ann", null'
      '2, "Bob", 1'
      '3, "Cy", 1'
      '4, "Di", 2'
      '5, "Ed", null')
  end
  object Nav: TBrennikNavigator
    Active = True
    FieldID = 'ID'
    FieldShow = 'Name'
    FieldParent = 'Boss'
    DataSource = EmpSource
  end
  object EmpSource: TDataSource
    DataSet = Emp
  end
end
)";
    for (bool designing : {false, true}) {
        SCOPED_TRACE(designing ? "design" : "run");
        TReadOptions opts;
        opts.Designing = designing;
        TOwned<TComponent> form(ReadComponentFromText(text, nullptr, opts));
        auto* nav = dynamic_cast<TBrennikNavigator*>(form->FindComponent("Nav"));
        auto* emp = dynamic_cast<TDataSet*>(form->FindComponent("Emp"));
        ASSERT_NE(nav, nullptr);
        EXPECT_EQ(Shape(*nav), "Ann[Bob[Di],Cy],Ed");
        EXPECT_EQ(SelectedText(*nav), "Ann");
        EXPECT_EQ(emp->BookmarkCount(), 5);
        EXPECT_EQ(nav->Items()[0]->Expanded(), designing);
        // Each activation scrolls by 3000000: once while loading, once more
        // when the table opened.
        EXPECT_EQ(nav->ScrollY(), designing ? 6000000 : 0);
        // Written back: only the navigator's own properties, Active stored as True.
        const std::string written = WriteComponentToText(*form);
        EXPECT_NE(written.find("FieldParent = 'Boss'"), std::string::npos) << written;
        EXPECT_NE(written.find("Active = True"), std::string::npos) << written;
        EXPECT_EQ(written.find("Items"), std::string::npos) << "nodes are not stored";
    }
}

INSTANTIATE_TEST_SUITE_P(Backends, BrennikTest, ::testing::Values("MemTable", "SQLite"),
                         [](const auto& info) { return info.param; });

}  // namespace
