// Master/detail following, bookmarks, and notices to data links.
#include "fixtures.h"

#include <algorithm>
#include <functional>
#include <random>

using namespace vcl;
using namespace dbtest;

// ------------------------------------------------------------ master/detail

TEST(MasterDetail, DetailsFollowBeforeTheMastersCallReturns) {
    TShop shop;
    shop.OpenAll();
    EXPECT_EQ(Column(*shop.Orders, "ID"), (std::vector<std::string>{"10", "11", "13"}));
    shop.Orders->First();
    EXPECT_EQ(Column(*shop.Items, "Qty"), (std::vector<std::string>{"1", "2"}));

    // Seen from the master's own AfterScroll: the details are already there.
    std::vector<std::string> seen;
    shop.Customers->AfterScroll = TDataSetNotifyEvent(nullptr, [&](TDataSet*) {
        seen.push_back(std::to_string(shop.Orders->RecordCount()) + "/" + std::to_string(shop.Items->RecordCount()));
    });
    shop.Customers->Next();  // Bob: order 12 with one item
    shop.Customers->Next();  // Cy: no orders
    shop.Customers->First();
    EXPECT_EQ(seen, (std::vector<std::string>{"1/1", "0/0", "3/2"}));

    // Closing the master empties the details; opening it fills them again.
    shop.Customers->Close();
    EXPECT_TRUE(shop.Orders->IsEmpty());
    EXPECT_TRUE(shop.Items->IsEmpty());
    shop.Customers->Open();
    EXPECT_EQ(shop.Orders->RecordCount(), 3);
    EXPECT_EQ(shop.Items->RecordCount(), 2);

    // Details follow even while the master's controls are disabled.
    shop.Customers->DisableControls();
    shop.Customers->Next();
    EXPECT_EQ(Column(*shop.Orders, "ID"), (std::vector<std::string>{"12"}));
    shop.Customers->EnableControls();

    // A record appended to a detail takes the master's key.
    shop.Orders->Append();
    shop.Orders->FieldByName("ID")->SetAsInteger(14);
    shop.Orders->Post();
    EXPECT_EQ(shop.Orders->FieldByName("CustID")->AsInteger(), 2);
    shop.Customers->First();
    shop.Customers->Next();
    EXPECT_EQ(Column(*shop.Orders, "ID"), (std::vector<std::string>{"12", "14"}));
    EXPECT_EQ(shop.Orders->TotalRecordCount(), 5);

    // Without a master the detail shows every record.
    shop.Orders->SetMasterSource(nullptr);
    EXPECT_EQ(shop.Orders->RecordCount(), 5);
    EXPECT_EQ(shop.Orders->GetDataSource(), nullptr);
    EXPECT_EQ(shop.Items->GetDataSource(), shop.OrdersSource);
}

TEST(MasterDetail, CircularLinksAndBadKeysAreRefused) {
    TShop shop;
    auto* itemsSource = MakeSource(shop.Form.get(), "ItemsSource", shop.Items);
    std::string msg = ErrorOf<EDatabaseError>([&] { shop.Customers->SetMasterSource(itemsSource); });
    EXPECT_NE(msg.find("circular"), std::string::npos) << msg;
    EXPECT_THROW(shop.Orders->SetMasterSource(shop.OrdersSource), EDatabaseError);
    // Pointing the master's source at a detail closes the loop the other way.
    EXPECT_THROW(shop.CustomersSource->SetDataSet(shop.Items), EDatabaseError);
    EXPECT_EQ(shop.CustomersSource->DataSet(), shop.Customers);

    shop.Orders->SetDetailFields("Nope");
    shop.Customers->Open();
    msg = ErrorOf<EDatabaseError>([&] { shop.Orders->Open(); });
    EXPECT_NE(msg.find("Nope"), std::string::npos) << msg;
    EXPECT_FALSE(shop.Orders->Active());
}

// ---------------------------------------------------------------- bookmarks

TEST(Bookmarks, NameRecordsAcrossMovesAndMasterRefreshes) {
    TShop shop;
    shop.OpenAll();
    TBookmark leftOut = shop.Orders->GetBookmark();  // never freed: reclaimed with the dataset
    ASSERT_NE(leftOut, nullptr);
    shop.Orders->Last();  // order 13 of Ann
    TBookmark b13 = shop.Orders->GetBookmark();
    shop.Orders->First();
    TBookmark b10 = shop.Orders->GetBookmark();
    EXPECT_EQ(shop.Orders->CompareBookmarks(b10, b13), -1);
    EXPECT_EQ(shop.Orders->CompareBookmarks(b13, b10), 1);
    EXPECT_EQ(shop.Orders->CompareBookmarks(nullptr, b10), -1);
    EXPECT_EQ(shop.Orders->CompareBookmarks(nullptr, nullptr), 0);
    shop.Orders->GotoBookmark(b13);
    EXPECT_EQ(shop.Orders->FieldByName("ID")->AsInteger(), 13);

    // The master moves to Bob: Ann's orders are not in the current rows.
    shop.Customers->Next();
    EXPECT_FALSE(shop.Orders->BookmarkValid(b13));
    std::string msg = ErrorOf<EDatabaseError>([&] { shop.Orders->GotoBookmark(b13); });
    EXPECT_NE(msg.find("record not found"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Orders"), std::string::npos) << msg;
    EXPECT_EQ(shop.Orders->FieldByName("ID")->AsInteger(), 12);  // cursor stayed

    // Back on Ann, after a close and reopen of the detail too.
    shop.Customers->Prior();
    shop.Orders->Close();
    shop.Orders->Open();
    EXPECT_TRUE(shop.Orders->BookmarkValid(b13));
    shop.Orders->GotoBookmark(b13);
    EXPECT_EQ(shop.Orders->FieldByName("ID")->AsInteger(), 13);
    EXPECT_EQ(Column(*shop.Items, "Qty"), (std::vector<std::string>{}));

    // An empty bookmark leaves the cursor where it is.
    shop.Orders->First();
    shop.Orders->GotoBookmark(nullptr);
    EXPECT_EQ(shop.Orders->RecNo(), 1);

    // A deleted record's bookmark fails with "record not found".
    shop.Orders->GotoBookmark(b13);
    shop.Orders->Delete();
    msg = ErrorOf<EDatabaseError>([&] { shop.Orders->GotoBookmark(b13); });
    EXPECT_NE(msg.find("record not found"), std::string::npos) << msg;
    shop.Orders->FreeBookmark(b13);
    shop.Orders->FreeBookmark(b10);
    EXPECT_EQ(shop.Orders->BookmarkCount(), 1);
}

TEST(Bookmarks, MisuseIsAnErrorNeverACrash) {
    TShop shop;
    shop.OpenAll();
    TBookmark mine = shop.Customers->GetBookmark();
    TBookmark theirs = shop.Orders->GetBookmark();
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(shop.Customers->BookmarkCount(), 1);
    EXPECT_THROW(shop.Customers->FreeBookmark(theirs), EDatabaseError);
    EXPECT_THROW(shop.Customers->GotoBookmark(theirs), EDatabaseError);
    EXPECT_FALSE(shop.Customers->BookmarkValid(theirs));
    shop.Customers->FreeBookmark(mine);
    std::string msg = ErrorOf<EDatabaseError>([&] { shop.Customers->FreeBookmark(mine); });
    EXPECT_NE(msg.find("freed already"), std::string::npos) << msg;
    EXPECT_THROW(shop.Customers->GotoBookmark(mine), EDatabaseError);
    // Handles that were never issued are refused, not dereferenced.
    EXPECT_THROW(shop.Customers->FreeBookmark(reinterpret_cast<TBookmark>(0x10)), EDatabaseError);
    EXPECT_THROW(shop.Customers->GotoBookmark(reinterpret_cast<TBookmark>(~std::uintptr_t(0))), EDatabaseError);
    shop.Customers->FreeBookmark(nullptr);
    EXPECT_EQ(shop.Customers->BookmarkCount(), 0);
    // No current record: an empty bookmark.
    shop.Customers->Last();
    shop.Customers->Next();
    shop.Customers->Next();  // Cy, who has no orders
    EXPECT_TRUE(shop.Orders->IsEmpty());
    EXPECT_EQ(shop.Orders->GetBookmark(), nullptr);
    shop.Orders->FreeBookmark(theirs);
    EXPECT_EQ(shop.Orders->BookmarkCount(), 0);
    EXPECT_EQ(shop.Items->GetBookmark(), nullptr);  // no order, so no items either
}

// Many bookmarks of two datasets, issued interleaved and freed in a random
// order: every live one still names its record, every freed one is refused,
// and the count is exact at each step (the table of issued bookmarks grows,
// shrinks and moves entries on every free).
TEST(Bookmarks, ManyIssuedAndFreedInAnyOrderStayExact) {
    TOwned<TMemTable> a(new TMemTable(nullptr)), b(new TMemTable(nullptr));
    a->SetName("A");
    b->SetName("B");
    for (TMemTable* t : {a.get(), b.get()}) {
        t->AddFieldDef("N", TFieldType::ftInteger);
        for (int i = 1; i <= 300; ++i) t->AppendRecord({std::int64_t(i)});
        t->Open();
    }
    struct TIssued {
        TMemTable* Table;
        TBookmark Bookmark;
        int RecNo;
    };
    std::vector<TIssued> live;
    std::mt19937 random(7);
    for (int round = 0; round < 3; ++round) {
        // Several bookmarks per record of A for each of B, as a tree of a
        // master and its details issues them.
        for (int i = 0; i < 3000; ++i) {
            TMemTable* t = i % 5 == 0 ? b.get() : a.get();
            t->SetRecNo(1 + static_cast<int>(random() % 300));
            live.push_back({t, t->GetBookmark(), t->RecNo()});
        }
        std::shuffle(live.begin(), live.end(), random);
        const std::size_t keep = live.size() / (round + 2);
        for (std::size_t k = keep; k < live.size(); ++k) {
            TIssued& x = live[k];
            x.Table->FreeBookmark(x.Bookmark);
            EXPECT_THROW(x.Table->GotoBookmark(x.Bookmark), EDatabaseError);
        }
        live.resize(keep);
        int inA = 0;
        for (const TIssued& x : live) {
            inA += x.Table == a.get();
            x.Table->GotoBookmark(x.Bookmark);
            ASSERT_EQ(x.Table->RecNo(), x.RecNo);
        }
        EXPECT_EQ(a->BookmarkCount(), inA);
        EXPECT_EQ(b->BookmarkCount(), static_cast<int>(live.size()) - inA);
    }
    for (const TIssued& x : live) x.Table->FreeBookmark(x.Bookmark);
    EXPECT_EQ(a->BookmarkCount() + b->BookmarkCount(), 0);
}

// -------------------------------------------------------------- data links

TEST(DataLinks, NoticesReachLinksInAttachOrder) {
    TShop shop;
    std::vector<std::string> log;
    TRecLink a("a", log), b("b", log), c("c", log);
    a.SetDataSource(shop.CustomersSource);
    b.SetDataSource(shop.CustomersSource);
    c.SetDataSource(shop.CustomersSource);
    EXPECT_TRUE(log.empty());  // the dataset is closed
    shop.Customers->Open();
    shop.Customers->Next();
    shop.Customers->Next();  // the last record
    shop.Customers->Next();  // no move, no notice
    shop.Customers->Edit();
    shop.Customers->FieldByName("Name")->SetAsString("Cyd");
    shop.Customers->Post();
    shop.Customers->Close();
    EXPECT_EQ(log, (std::vector<std::string>{
                       "a:on",          "b:on",          "c:on",           // open
                       "a:changed",     "b:changed",     "c:changed",      // Next (scroll goes to DataSetChanged)
                       "a:changed",     "b:changed",     "c:changed",      // Next
                       "a:edit",        "b:edit",        "c:edit",         // Edit
                       "a:record Name", "b:record Name", "c:record Name",  // field assigned
                       "a:browse",      "b:browse",      "c:browse",       // Post: state
                       "a:changed",     "b:changed",     "c:changed",      // Post: contents
                       "a:off",         "b:off",         "c:off",          // Close
                   }));
}

TEST(DataLinks, ActivationFollowsSourceAttachAndEnabled) {
    TShop shop;
    shop.Customers->Open();
    std::vector<std::string> log;
    TRecLink a("a", log);
    a.SetDataSource(shop.CustomersSource);  // attached to an open dataset
    EXPECT_TRUE(a.Active());
    EXPECT_EQ(a.DataSet(), shop.Customers);
    shop.CustomersSource->SetEnabled(false);
    shop.Customers->Next();  // a disabled source passes nothing on
    shop.CustomersSource->SetEnabled(true);
    a.SetDataSource(nullptr);
    EXPECT_EQ(log, (std::vector<std::string>{"a:on", "a:off", "a:on", "a:off"}));
    EXPECT_EQ(shop.CustomersSource->DataLinkCount(), 1);  // the Orders master link
}

TEST(DataLinks, DisableControlsHoldsNoticesAndSendsOneChange) {
    TShop shop;
    shop.Customers->Open();
    std::vector<std::string> log;
    TRecLink a("a", log);
    a.SetDataSource(shop.CustomersSource);
    log.clear();
    shop.Customers->DisableControls();
    shop.Customers->DisableControls();
    shop.Customers->Next();
    shop.Customers->Next();
    shop.Customers->EnableControls();
    EXPECT_TRUE(log.empty());
    shop.Customers->EnableControls();
    EXPECT_EQ(log, (std::vector<std::string>{"a:changed"}));
    shop.Customers->EnableControls();  // unbalanced: nothing
    shop.Customers->DisableControls();
    shop.Customers->EnableControls();  // nothing held, nothing sent
    EXPECT_EQ(log.size(), 1u);
}

TEST(DataLinks, DestroyedSourceOrDatasetDetachesLinksSafely) {
    std::vector<std::string> log;
    TRecLink a("a", log), b("b", log);
    {
        TShop shop;
        a.SetDataSource(shop.CustomersSource);
        b.SetDataSource(shop.OrdersSource);
        shop.OpenAll();
        shop.CustomersSource->Free();
        EXPECT_EQ(a.DataSource(), nullptr);
        EXPECT_FALSE(a.Active());
        // The detail lost its master: it shows every order now.
        EXPECT_EQ(shop.Orders->GetDataSource(), nullptr);
        EXPECT_EQ(shop.Orders->RecordCount(), 4);
        shop.Orders->Free();
        EXPECT_EQ(shop.OrdersSource->DataSet(), nullptr);
        EXPECT_FALSE(b.Active());
        EXPECT_EQ(b.DataSource(), shop.OrdersSource);
    }
    EXPECT_EQ(b.DataSource(), nullptr);
    // Orders changed when its master went (master links come first: attached first).
    EXPECT_EQ(log, (std::vector<std::string>{"a:on", "b:on", "b:changed", "a:off", "b:changed", "b:off"}));
    // A link destroyed first leaves its source cleanly.
    TShop shop;
    {
        TRecLink c("c", log);
        c.SetDataSource(shop.CustomersSource);
        EXPECT_EQ(shop.CustomersSource->DataLinkCount(), 2);
    }
    EXPECT_EQ(shop.CustomersSource->DataLinkCount(), 1);
    shop.Customers->Open();
}

TEST(DataLinks, ErrorInOneLinkDoesNotStarveTheOthers) {
    TShop shop;
    std::vector<std::string> log;
    TFieldDataLink bad;
    bad.SetFieldName("Nope");
    bad.SetDataSource(shop.CustomersSource);
    TRecLink a("a", log);
    a.SetDataSource(shop.CustomersSource);
    std::string msg = ErrorOf<EDatabaseError>([&] { shop.Customers->Open(); });
    EXPECT_NE(msg.find("Nope"), std::string::npos);
    EXPECT_TRUE(shop.Customers->Active());  // open on a valid record
    EXPECT_EQ(log, (std::vector<std::string>{"a:on"}));
    EXPECT_EQ(shop.Orders->GetDataSource(), shop.CustomersSource);
}

TEST(FieldDataLink, BindsOnlyWhileActiveAndRaisesFromTheBindingCall) {
    TShop shop;
    TFieldDataLink link;
    int changes = 0;
    link.OnDataChange = TNotifyEvent(nullptr, [&](TObject*) { ++changes; });
    link.SetFieldName("Name");
    link.SetDataSource(shop.CustomersSource);
    EXPECT_EQ(link.Field(), nullptr);  // closed
    shop.Customers->Open();
    ASSERT_NE(link.Field(), nullptr);
    EXPECT_EQ(link.Field()->AsString(), "Ann");
    changes = 0;
    shop.Customers->Next();
    EXPECT_EQ(changes, 1);
    // A name the open dataset lacks: the setter raises, the link keeps no field.
    std::string msg = ErrorOf<EDatabaseError>([&] { link.SetFieldName("Age"); });
    EXPECT_NE(msg.find("Age"), std::string::npos);
    EXPECT_NE(msg.find("Customers"), std::string::npos);
    EXPECT_EQ(link.FieldName(), "Age");
    EXPECT_EQ(link.Field(), nullptr);
    link.SetFieldName("ID");
    EXPECT_EQ(link.Field()->FieldName(), "ID");
    shop.Customers->Close();
    EXPECT_EQ(link.Field(), nullptr);
    // Attaching to an open dataset with a missing name raises from SetDataSource;
    // the link stays attached without a field.
    shop.Orders->Open();
    TFieldDataLink other;
    other.SetFieldName("Nope");
    EXPECT_THROW(other.SetDataSource(shop.OrdersSource), EDatabaseError);
    EXPECT_EQ(other.DataSource(), shop.OrdersSource);
    EXPECT_EQ(other.Field(), nullptr);
    // An empty name binds nothing and raises nothing.
    other.SetFieldName("");
    EXPECT_EQ(other.Field(), nullptr);
    // The control is borrowed and reads empty once destroyed.
    auto* c = new TComponent(nullptr);
    other.SetControl(c);
    EXPECT_EQ(other.Control(), c);
    c->Free();
    EXPECT_EQ(other.Control(), nullptr);
}

// Field links without a handler are spared the move notices (OnDataChange is
// all that reacts to them); one with a handler, or a subclass that reacts in
// an override and says so, still hears every move.
TEST(DataLinks, FieldLinksHearMovesWhenSomethingListens) {
    TShop shop;
    shop.OpenAll();
    struct TCounting : TFieldDataLink {
        int Changes = 0;
        void DataSetChanged() override { ++Changes; }
    };
    struct TListening : TCounting {
        const TNotifyEvent* RowNoticeHandler() const override { return nullptr; }
    };
    TListening sub;
    TCounting silent;  // reacts, but answers as a plain field link does
    TFieldDataLink handled;
    int handled_calls = 0;
    handled.OnDataChange = TNotifyEvent(nullptr, [&](TObject*) { ++handled_calls; });
    TFieldDataLink quiet;
    for (TDataLink* l : std::initializer_list<TDataLink*>{&sub, &silent, &handled, &quiet})
        l->SetDataSource(shop.CustomersSource);
    sub.Changes = silent.Changes = 0;
    handled_calls = 0;
    shop.Customers->First();
    shop.Customers->Next();
    shop.Customers->Next();
    EXPECT_EQ(sub.Changes, 3);
    EXPECT_EQ(silent.Changes, 0);
    EXPECT_EQ(handled_calls, 3);
    // A handler given after the link attached is heard as well.
    int late_calls = 0;
    quiet.OnDataChange = TNotifyEvent(nullptr, [&](TObject*) { ++late_calls; });
    shop.Customers->Prior();
    EXPECT_EQ(late_calls, 1);
}

// A link's reaction to a move may detach links or destroy the data source:
// links detached meanwhile hear nothing more, and nothing is reached after
// the source is gone.
TEST(DataLinks, ReactionsDuringANoticeDetachAndDestroySafely) {
    struct TReacting : TDataLink {
        std::function<void()> React;
        int Changes = 0;
        void DataSetChanged() override {
            ++Changes;
            if (React) React();
        }
    };
    {
        TShop shop;
        shop.Customers->Open();
        TReacting first, second, third;
        for (TReacting* l : {&first, &second, &third}) l->SetDataSource(shop.CustomersSource);
        first.React = [&] { second.SetDataSource(nullptr); };
        shop.Customers->Next();
        EXPECT_EQ(first.Changes, 1);
        EXPECT_EQ(second.Changes, 0);
        EXPECT_EQ(third.Changes, 1);
        // A link that detaches itself, then one attached meanwhile: the new
        // one hears the next move only.
        first.React = [&] {
            first.SetDataSource(nullptr);
            second.SetDataSource(shop.CustomersSource);
        };
        shop.Customers->Next();
        EXPECT_EQ(second.Changes, 0);
        EXPECT_EQ(third.Changes, 2);
        shop.Customers->Prior();
        EXPECT_EQ(first.Changes, 2);
        EXPECT_EQ(second.Changes, 1);
        EXPECT_EQ(third.Changes, 3);
    }
    {
        TShop shop;
        shop.Customers->Open();
        TReacting first, second;
        first.SetDataSource(shop.CustomersSource);
        second.SetDataSource(shop.CustomersSource);
        first.React = [&] { shop.CustomersSource->Free(); };
        shop.Customers->Next();
        EXPECT_EQ(first.Changes, 1);
        EXPECT_EQ(second.Changes, 0);
        EXPECT_EQ(first.DataSource(), nullptr);
        EXPECT_EQ(second.DataSource(), nullptr);
        EXPECT_EQ(shop.Customers->RecNo(), 2);  // the move itself stands
    }
}
