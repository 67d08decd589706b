// TBrennikNavigator over integer ID and parent columns, which its build
// numbers as integers rather than as texts: the tree, the marks' ID texts and
// the bookmarks must be exactly those the same rows give as texts. Random rows
// over small keys (numbered by their range) and far-apart ones (numbered by a
// table of keys), nulls, every kind of parent-null text, and a dataset whose
// parent column turns to texts while the build is still reading its rows.
#include "DB.h"
#include "FTreenav.h"
#include "MemTable.h"
#include "SQLiteDB.h"
#include "TreeShape.h"
#include "detail/LargeAllocator.h"
#include "detail/RecordStore.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vcl;
using vesker::TBrennikNavigator;

// One record: ID, parent (null: std::monostate) and the texts they read as.
struct TKeyRow {
    TVariant ID, Parent;
};
using TKeyRows = std::vector<TKeyRow>;

std::string Text(const TVariant& v) { return VarToStr(v); }

// The tree a scan of the whole dataset per node finds (captions r0, r1, ...).
std::string Expected(const TKeyRows& rows, const std::string& key, std::set<std::string>& path) {
    std::string s;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (Text(rows[i].Parent) != key) continue;
        if (!s.empty()) s += ',';
        s += "r" + std::to_string(i);
        const std::string id = Text(rows[i].ID);
        if (path.count(id)) continue;
        path.insert(id);
        const std::string below = Expected(rows, id, path);
        path.erase(id);
        if (!below.empty()) s += '[' + below + ']';
    }
    return s;
}
std::string Expected(const TKeyRows& rows, const std::string& parentNull) {
    std::set<std::string> path{parentNull};
    return Expected(rows, parentNull, path);
}

// Rows ID, Caption, Parent read a few at a time, the ID and Parent columns
// typed by the values read so far (an integer column becomes a text column
// when a text comes): a dataset still reading while the tree is built.
class TBatchKeys : public TDataSet {
public:
    explicit TBatchKeys(TComponent* owner) : TDataSet(owner) {}
    ~TBatchKeys() override { CloseForDestruction(); }
    TKeyRows Source;

protected:
    void InternalOpen() override {
        MutableFieldDefs().Clear();
        MutableFieldDefs().Add("ID", TFieldType::ftInteger);
        MutableFieldDefs().Add("Caption", TFieldType::ftString);
        MutableFieldDefs().Add("Parent", TFieldType::ftInteger);
        Store().Reset({TFieldType::ftInteger, TFieldType::ftString, TFieldType::ftInteger}, true);
        InternalRefresh();
    }
    void InternalClose() noexcept override {
        Store().Reset({}, false);
        View().clear();
    }
    void InternalRefresh() override {
        Store().ClearRows();
        View().clear();
        ViewChanged();
        FNext = 0;
        ReadBatch();
    }
    bool MoreRows() const override { return FNext < Source.size(); }
    void FetchMore() override { ReadBatch(); }
    bool FieldFitsColumn(const TField&, const TFieldDef&) const override { return true; }

private:
    void Put(std::uint32_t slot, int c, const TVariant& v) {
        if (!VarIsNull(v)) Store().SetValue(slot, c, v);
    }
    void ReadBatch() {
        for (int k = 0; k < 3 && FNext < Source.size(); ++k, ++FNext) {
            const std::uint32_t slot = Store().AddRow(static_cast<std::int64_t>(FNext) + 1);
            Put(slot, 0, Source[FNext].ID);
            Store().SetText(slot, 1, "r" + std::to_string(FNext));
            Put(slot, 2, Source[FNext].Parent);
            View().push_back(slot);
        }
    }
    std::size_t FNext = 0;
};

enum class TKeyBackend { IntegerMemTable, IntegerSQLite, TextSQLite, TurnsToText };

// A closed dataset of the rows: ID and Parent integer columns (TextSQLite:
// text columns holding the same texts; TurnsToText: as read in batches).
TDataSet* MakeDataSet(TComponent* owner, TKeyBackend backend, const TKeyRows& rows, const std::string& file) {
    if (backend == TKeyBackend::IntegerMemTable) {
        auto* t = new TMemTable(owner);
        t->AddFieldDef("ID", TFieldType::ftInteger);
        t->AddFieldDef("Caption", TFieldType::ftString);
        t->AddFieldDef("Parent", TFieldType::ftInteger);
        for (std::size_t i = 0; i < rows.size(); ++i)
            t->AppendRecord({rows[i].ID, TVariant("r" + std::to_string(i)), rows[i].Parent});
        return t;
    }
    if (backend == TKeyBackend::TurnsToText) {
        auto* t = new TBatchKeys(owner);
        t->Source = rows;
        return t;
    }
    auto* conn = new TSQLiteConnection(owner);
    conn->SetDatabaseName(file);
    conn->SetCreateIfMissing(true);
    conn->SetConnected(true);
    const char* type = backend == TKeyBackend::TextSQLite ? "TEXT" : "INTEGER";
    conn->ExecuteDirect("DROP TABLE IF EXISTS t");
    conn->ExecuteDirect(std::string("CREATE TABLE t (ID ") + type + ", Caption TEXT, Parent " + type + ")");
    conn->ExecuteDirect("BEGIN");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        auto text = [&](const TVariant& v) { return VarIsNull(v) ? TVariant() : TVariant(Text(v)); };
        const bool asText = backend == TKeyBackend::TextSQLite;
        conn->Execute("INSERT INTO t (ID, Caption, Parent) VALUES (:ID, :Caption, :Parent)",
                      {{"ID", asText ? text(rows[i].ID) : rows[i].ID},
                       {"Caption", TVariant("r" + std::to_string(i))},
                       {"Parent", asText ? text(rows[i].Parent) : rows[i].Parent}});
    }
    conn->ExecuteDirect("COMMIT");
    auto* t = new TSQLiteTable(owner);
    t->SetConnection(conn);
    t->SetTableName("t");
    return t;
}

// What one build gave: the tree, each node's ID text by caption, the cursor.
struct TBuilt {
    std::string Shape;
    std::vector<std::string> IDTexts;
    int RecNo = 0;
    bool operator==(const TBuilt&) const = default;
};

TBuilt Build(TKeyBackend backend, const TKeyRows& rows, const std::string& parentNull, const std::string& file,
             int start) {
    TOwned<TComponent> root(new TComponent(nullptr));
    TDataSet* ds = MakeDataSet(root.get(), backend, rows, file);
    auto* src = new TDataSource(root.get());
    src->SetDataSet(ds);
    auto* nav = new TBrennikNavigator(root.get());
    nav->SetParentNull(parentNull);
    nav->SetDataFieldID("ID");
    nav->SetDataFieldShow("Caption");
    nav->SetDataFieldParent("Parent");
    nav->SetDataSource(src);
    ds->Open();
    if (start) ds->SetRecNo(start);
    nav->setactive(true);
    TBuilt b{testsupport::TreeShape(*nav), {}, ds->RecNo()};
    // Every node's bookmark finds its own record.
    ds->DisableControls();
    for (int i = 0; i < nav->Items().GetCount(); ++i) {
        TTreeNode* n = nav->Items()[i];
        const auto* m = TBrennikNavigator::MarkOf(n);
        b.IDTexts.push_back(std::string(n->Text()) + "=" + std::string(m->IDText.View()));
        ds->GotoBookmark(m->Bookmark);
        EXPECT_EQ(ds->FieldByName("Caption")->AsString(), n->Text());
    }
    ds->EnableControls();
    nav->setactive(false);
    EXPECT_EQ(ds->BookmarkCount(), 0);
    return b;
}

TEST(BrennikIntegerKeys, GiveTheTreeTheirTextsGive) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    struct TCase {
        const char* Name;
        std::vector<std::int64_t> Keys;  // drawn for IDs and parents, besides null
        std::vector<std::string> ParentNulls;
    };
    const std::vector<TCase> cases = {
        {"small keys, by their range", {0, 1, 2, 3, 4, -1}, {"", "0", "-1", "01", "+1", "x"}},
        {"far keys, by a table",
         {0, 1, 9999999, 10000000, 12345678901, -5, kMax, kMin},
         {"", "0", "9999999", "10000000"}},
        {"extremes", {kMax, kMin, 0}, {"", "-9223372036854775808", "9223372036854775807"}},
    };
    const auto dir = std::filesystem::temp_directory_path() / ("brennik_int_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "keys.db").string();
    std::mt19937 rng(20261225);
    for (const TCase& c : cases) {
        for (int round = 0; round < 40; ++round) {
            TKeyRows rows;
            const int n = static_cast<int>(rng() % 14);
            auto key = [&]() -> TVariant {
                if (rng() % 6 == 0) return TVariant();
                return TVariant(c.Keys[rng() % c.Keys.size()]);
            };
            for (int i = 0; i < n; ++i) rows.push_back({key(), key()});
            const std::string& parentNull = c.ParentNulls[rng() % c.ParentNulls.size()];
            const int start = n ? 1 + static_cast<int>(rng() % static_cast<unsigned>(n)) : 0;
            SCOPED_TRACE(std::string(c.Name) + ", round " + std::to_string(round) + ", parent null '" + parentNull +
                         "'");
            const TBuilt asTexts = Build(TKeyBackend::TextSQLite, rows, parentNull, file, start);
            ASSERT_EQ(asTexts.Shape, Expected(rows, parentNull));
            EXPECT_EQ(Build(TKeyBackend::IntegerSQLite, rows, parentNull, file, start), asTexts);
            EXPECT_EQ(Build(TKeyBackend::IntegerMemTable, rows, parentNull, file, start), asTexts);
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// Parent-null texts that read as an integer but are not its digits match no
// integer key; the integer's own digits do.
TEST(BrennikIntegerKeys, OnlyAnIntegersOwnDigitsMatchIt) {
    const auto I = [](std::int64_t v) { return TVariant(v); };
    const TKeyRows rows = {{I(2), I(1)}, {I(1), TVariant()}, {I(3), I(0)}, {I(4), I(-7)}, {I(5), I(2)}};
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"1", "r0[r4]"}, {"01", ""}, {"+1", ""},   {" 1", ""},  {"1 ", ""},         {"1.0", ""},
        {"0", "r2"},     {"-0", ""}, {"-7", "r3"}, {"-07", ""}, {"", "r1[r0[r4]]"}, {"x", ""}};
    const auto dir = std::filesystem::temp_directory_path() / ("brennik_digits_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "keys.db").string();
    for (const auto& [parentNull, shape] : cases) {
        SCOPED_TRACE("parent null '" + parentNull + "'");
        ASSERT_EQ(Expected(rows, parentNull), shape);
        EXPECT_EQ(Build(TKeyBackend::IntegerMemTable, rows, parentNull, file, 0).Shape, shape);
        EXPECT_EQ(Build(TKeyBackend::IntegerSQLite, rows, parentNull, file, 0).Shape, shape);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// The parent column turns to texts at some record while the build reads: the
// records read before go to the texts' numbering after all, and the tree is
// the one the texts give.
TEST(BrennikIntegerKeys, AColumnThatTurnsToTextsMidwayGivesTheTextsTree) {
    std::mt19937 rng(7);
    for (int round = 0; round < 60; ++round) {
        TKeyRows rows;
        const int n = 1 + static_cast<int>(rng() % 200);
        const int turn = static_cast<int>(rng() % static_cast<unsigned>(n));
        // Mostly distinct IDs (shared ones multiply their subtrees), parents
        // among them.
        auto some = [&] { return static_cast<std::int64_t>(rng() % static_cast<unsigned>(n + 1)); };
        for (int i = 0; i < n; ++i) {
            const TVariant id(rng() % 16 == 0 ? some() : static_cast<std::int64_t>(i + 1));
            TVariant parent = rng() % 8 == 0 ? TVariant() : TVariant(some());
            // From `turn` on some parents are texts: digits that match, and
            // texts that match nothing an integer reads as.
            if (i == turn) parent = TVariant(std::string(rng() % 2 ? "x" : "007"));
            else if (i > turn && rng() % 4 == 0) parent = TVariant(std::to_string(some()));
            rows.push_back({id, parent});
        }
        const std::string parentNull = round % 3 == 0 ? "0" : "";
        SCOPED_TRACE("round " + std::to_string(round) + ", turning at " + std::to_string(turn));
        const TBuilt built = Build(TKeyBackend::TurnsToText, rows, parentNull, {}, 0);
        EXPECT_EQ(built.Shape, Expected(rows, parentNull));
    }
}

}  // namespace

namespace {

// The pages a big tree's nodes and a big dataset's bookmarks give back are
// not kept once the navigator is deactivated or the dataset closed: a
// program that drops a big tree gets its memory back.
TEST(BrennikLargePages, DeactivationAndCloseKeepNoPages) {
#ifdef VESKER_LARGE_FROM_HEAP
    GTEST_SKIP() << "arrays come from the heap under AddressSanitizer";
#else
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* t = new TMemTable(root.get());
    t->AddFieldDef("ID", TFieldType::ftInteger);
    t->AddFieldDef("Caption", TFieldType::ftString);
    t->AddFieldDef("Parent", TFieldType::ftInteger);
    for (std::int64_t i = 1; i <= 60000; ++i)
        t->AppendRecord({TVariant(i), TVariant(std::string("n")), TVariant(i / 8)});
    auto* src = new TDataSource(root.get());
    src->SetDataSet(t);
    auto* nav = new TBrennikNavigator(root.get());
    nav->SetDataFieldID("ID");
    nav->SetDataFieldShow("Caption");
    nav->SetDataFieldParent("Parent");
    nav->SetParentNull("0");
    nav->SetDataSource(src);
    t->Open();
    const std::size_t before = LargePageBytesInUse();
    nav->setactive(true);
    ASSERT_EQ(nav->Items().GetCount(), 60000);
    EXPECT_GT(LargePageBytesInUse(), before) << "the nodes' blocks are big arrays";
    EXPECT_EQ(CachedLargePageBytes(), 0u) << "what the build left goes back when it is over";
    nav->setactive(false);
    EXPECT_EQ(CachedLargePageBytes(), 0u);
    // Bookmarks taken and handed back: their pages wait for the close.
    std::vector<TBookmark> marks;
    for (int round = 0; round < 5; ++round)
        for (t->First(); !t->Eof(); t->Next()) marks.push_back(t->GetBookmark());
    for (TBookmark b : marks) t->FreeBookmark(b);
    ASSERT_GT(CachedLargePageBytes(), 0u) << "300,000 bookmarks' pages are big arrays";
    t->Close();
    EXPECT_EQ(CachedLargePageBytes(), 0u);
#endif
}

}  // namespace
