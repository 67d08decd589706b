// Reading in batches through the data-access core (MoreRows / FetchMore),
// with a dataset that hands out the rows of a list a few at a time: moves,
// Last, RecordCount, SetRecNo, Locate, bookmarks of rows not read yet,
// Refresh, Delete at the end of the rows read, and a batch that fails.
#include "DB.h"
#include "detail/RecordStore.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace vcl;

namespace {

// Rows (id, name) of `Source`, read `Batch` at a time; identity is the id.
class TBatchTable : public TDataSet {
public:
    explicit TBatchTable(TComponent* owner) : TDataSet(owner) {}
    ~TBatchTable() override { CloseForDestruction(); }

    std::vector<std::pair<std::int64_t, std::string>> Source;
    std::size_t Batch = 3;
    std::size_t NextRow = 0;  // next source row to read
    int Fetches = 0;          // FetchMore calls
    bool FailNext = false;    // the next FetchMore raises

    std::uint32_t Read() const { return Store().RowCount(); }

protected:
    void InternalOpen() override {
        MutableFieldDefs().Clear();
        MutableFieldDefs().Add("id", TFieldType::ftInteger);
        MutableFieldDefs().Add("name", TFieldType::ftString);
        Store().Reset({TFieldType::ftInteger, TFieldType::ftString}, false);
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
        NextRow = 0;
        ReadBatch();
    }
    bool MoreRows() const override { return NextRow < Source.size(); }
    void FetchMore() override {
        ++Fetches;
        if (FailNext) {
            FailNext = false;
            DatabaseError("the server went away");
        }
        ReadBatch();
    }
    void InternalDelete(std::uint32_t slot) override {
        for (auto it = Source.begin(); it != Source.end(); ++it)
            if (it->first == Store().Identity(slot)) {
                if (static_cast<std::size_t>(it - Source.begin()) < NextRow) --NextRow;
                Source.erase(it);
                return;
            }
    }

private:
    void ReadBatch() {
        for (std::size_t k = 0; k < Batch && NextRow < Source.size(); ++k, ++NextRow) {
            const std::uint32_t slot = Store().AddRow(Source[NextRow].first);
            Store().SetInt(slot, 0, Source[NextRow].first);
            Store().SetText(slot, 1, Source[NextRow].second);
            View().push_back(slot);
        }
    }
};

struct BatchReading : ::testing::Test {
    TOwned<TComponent> Root{new TComponent(nullptr)};
    TBatchTable* T = nullptr;
    void SetUp() override {
        Root->SetName("Root");
        T = new TBatchTable(Root.get());
        T->SetName("T");
        for (int i = 1; i <= 10; ++i) T->Source.emplace_back(i * 10, "r" + std::to_string(i));
        T->Open();
    }
    std::int64_t Id() const { return T->FieldByName("id")->AsInteger(); }
};

}  // namespace

TEST_F(BatchReading, MovesReadOnOnlyAsFarAsNeeded) {
    EXPECT_EQ(T->Read(), 3u);  // the open read one batch
    for (int i = 1; i < 3; ++i) T->Next();
    EXPECT_EQ(T->Read(), 3u);
    T->Next();  // past the rows read
    EXPECT_EQ(Id(), 40);
    EXPECT_FALSE(T->Eof());
    EXPECT_EQ(T->Read(), 6u);
    EXPECT_EQ(T->MoveBy(4), 4);  // reads two batches
    EXPECT_EQ(Id(), 80);
    EXPECT_EQ(T->Read(), 9u);
    std::vector<std::int64_t> rest;
    for (; !T->Eof(); T->Next()) rest.push_back(Id());
    EXPECT_EQ(rest, (std::vector<std::int64_t>{80, 90, 100}));
    EXPECT_EQ(T->RecNo(), 10);
    T->Prior();
    EXPECT_EQ(Id(), 90);
}

TEST_F(BatchReading, LastRecordCountAndRecNoReadTheRest) {
    struct Case {
        const char* Name;
        std::function<void()> Op;
        std::int64_t Id;
    } cases[] = {
        {"Last", [&] { T->Last(); }, 100},
        {"RecordCount", [&] { EXPECT_EQ(T->RecordCount(), 10); }, 10},
        {"SetRecNo", [&] { T->SetRecNo(8); }, 80},
        {"SetRecNo past the end", [&] { T->SetRecNo(50); }, 100},
        {"Locate", [&] { EXPECT_TRUE(T->Locate("name", {std::string("r9")})); }, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        T->First();
        T->Refresh();  // on the first record: reads one batch
        ASSERT_EQ(T->Read(), 3u);
        c.Op();
        EXPECT_EQ(Id(), c.Id);
    }
    T->First();
    T->Refresh();
    EXPECT_FALSE(T->Locate("name", {std::string("nope")}));
    EXPECT_EQ(T->Read(), 10u);
    EXPECT_EQ(Id(), 10);  // a failed Locate stays
    T->Last();
    EXPECT_TRUE(T->Eof());
}

TEST_F(BatchReading, BookmarksFindRowsNotReadYetAfterARefresh) {
    T->SetRecNo(8);
    TBookmark b = T->GetBookmark();
    T->Refresh();  // stays on its record: reads on to find it
    EXPECT_EQ(Id(), 80);
    T->First();
    T->Source.emplace_back(110, "r11");
    T->Refresh();
    EXPECT_EQ(T->Read(), 3u);
    EXPECT_TRUE(T->BookmarkValid(b));  // read on to answer
    EXPECT_EQ(T->Read(), 9u);
    T->Refresh();
    T->GotoBookmark(b);
    EXPECT_EQ(Id(), 80);
    TBookmark first = nullptr;
    T->First();
    first = T->GetBookmark();
    T->Refresh();
    EXPECT_EQ(T->CompareBookmarks(first, b), -1);
    T->FreeBookmark(first);
    // A record that left the source is searched to the end, then refused.
    T->Source.erase(T->Source.begin() + 7);
    T->Refresh();
    EXPECT_THROW(T->GotoBookmark(b), EDatabaseError);
    EXPECT_EQ(T->Read(), 10u);
    T->FreeBookmark(b);
}

TEST_F(BatchReading, DeletingTheLastRowReadMovesOntoTheNextRow) {
    T->SetRecNo(3);
    ASSERT_EQ(T->Read(), 3u);
    T->Delete();
    EXPECT_EQ(Id(), 40);
    EXPECT_EQ(T->RecNo(), 3);
}

TEST_F(BatchReading, AFailedReadRaisesAndLeavesTheCursorOnItsRecord) {
    T->SetRecNo(3);
    T->FailNext = true;
    int scrolls = 0;
    T->BeforeScroll = TDataSetNotifyEvent(Root.get(), [&](TDataSet*) { ++scrolls; });
    try {
        T->Next();
        FAIL() << "no error";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("Root.T: the server went away"), std::string::npos) << e.what();
    }
    EXPECT_EQ(scrolls, 0);  // nothing moved, no scroll events
    EXPECT_EQ(Id(), 30);
    EXPECT_FALSE(T->Eof());
    T->Next();  // tried again
    EXPECT_EQ(Id(), 40);
    T->FailNext = true;
    EXPECT_THROW(T->Last(), EDatabaseError);
    EXPECT_EQ(Id(), 40);
    T->Last();
    EXPECT_EQ(Id(), 100);
}
