// Handlers that throw: every event the navigators raise or run inside (their
// own OnRejust, the tree view's change, deletion and double-click events, the
// datasets' scroll and open/close events, the data sources' change and state
// events) gets a handler that throws at its K-th call, K walked over every
// call that a session of use makes. After each throw the error has reached
// the code that started the work (destruction keeps it to itself), the tree
// is whole (every node with a live mark and its own bookmark, every template
// a node of the structure tree), nothing is shown, and once the navigator is
// deactivated every bookmark is back and no mark is alive.
#include "Fixtures.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iostream>
#include <set>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;
using namespace reliability;

namespace {

class EHandlerError : public Exception {
public:
    using Exception::Exception;
};

// A handler body that throws at its K-th call (0: never) and counts.
// It notes the step of the session it threw in.
struct TThrower {
    int Calls = 0;
    int ThrowAt = 0;
    bool Thrown = false;
    std::string ThrownIn;
    const std::string* Step = nullptr;

    void operator()() {
        if (++Calls != ThrowAt) return;
        Thrown = true;
        ThrownIn = Step ? *Step : "";
        throw EHandlerError("handler refused (call " + std::to_string(Calls) + ")");
    }
};

// An event of the fixture that gets the throwing handler. OnNavigator: the
// navigator's own event, raised also while a structure tree makes the
// navigator let go of its marks.
template <class TFixture>
struct TEventCase {
    const char* Name;
    std::function<void(TFixture&, TThrower&)> Bind;
    bool OnNavigator = false;
};

// Where an error of a handler stays inside the component: destruction never
// throws. (A structure tree whose templates leave releases every navigator's
// marks whatever their handlers raise, then lets the first error through.)
bool KeptInside(const std::string& step, bool onNavigator) {
    (void)onNavigator;
    return step == "destruction";
}

template <class TFixture>
void PrintTo(const TEventCase<TFixture>& c, std::ostream* os) {
    *os << c.Name;
}

// Walks K over every call of the event's handler during the session.
template <class TFixture>
int WalkHandler(const TEventCase<TFixture>& ev, const std::function<void(TFixture&)>& session,
                const std::function<void(TFixture&, const std::string&)>& checkWhole,
                const std::function<void(TFixture&)>& deactivate) {
    int calls = 0;
    {
        TFixture f(false);
        TThrower t;
        ev.Bind(f, t);
        session(f);
        calls = t.Calls;
        t.ThrowAt = -1;
    }
    for (int k = 1; k <= calls; ++k) {
        const std::string where = std::string(ev.Name) + " call " + std::to_string(k);
        SCOPED_TRACE(where);
        [&] {
            TFixture f(false);
            const int former = f.BookmarkTotal();
            const long marks = f.MarksAlive();
            TThrower t;
            t.ThrowAt = k;
            t.Step = &f.Step;
            ev.Bind(f, t);
            bool caught = false;
            try {
                session(f);
            } catch (const EHandlerError&) {
                caught = true;
            }
            t.ThrowAt = 0;
            ASSERT_TRUE(t.Thrown) << "the session is not deterministic";
            SCOPED_TRACE("thrown during: " + t.ThrownIn);
            const bool inside = KeptInside(t.ThrownIn, ev.OnNavigator);
            EXPECT_EQ(caught, !inside) << (inside ? "the error came out" : "the error did not reach the caller");
            checkWhole(f, where);
            f.Messages.Clear();
            deactivate(f);
            EXPECT_EQ(f.Messages.Count(), 0) << f.Messages.Last();
            EXPECT_EQ(f.BookmarkTotal(), former) << "bookmarks not handed back";
            EXPECT_EQ(f.MarksAlive(), marks) << "marks left alive";
        }();
    }
    std::cout << "[ handlers ] " << ev.Name << ": " << calls << " throws\n";
    return calls;
}

// ----------------------------------------------------- tree navigator ---

struct TShopSession : TShop {
    explicit TShopSession(bool designing) : TShop(designing, true) {}
    std::string Step;
    int BookmarkTotal() const { return Bookmarks(); }
    long MarksAlive() const { return Tobjectmark::Alive(); }
};

// Building, selecting, refreshing, deleting, on-demand building, replacing
// the templates, deactivating and destroying an active navigator.
void ShopSession(TShopSession& s) {
    s.Step = "activation";
    s.Nav->set_Static(true);
    s.Nav->Set_Active(true);
    s.Step = "selection";
    for (const char* text : {"C1", "I2", "C2", "O3", "I4", "O1", "I1", "Totals", "C1", "O2"})
        s.Nav->SetSelection(s.Node(text));
    s.Step = "refresh";
    s.Nav->RefreshCurrentChildrenNode();
    s.Step = "DelTheNode";
    s.Nav->DelTheNode(s.Node("O1"));
    s.Step = "static False";
    s.Nav->set_Static(false);
    s.Step = "double-click";
    s.Nav->UserSelect(s.Node("C2"));
    s.Nav->UserDblClick();
    s.Step = "templates replaced";
    s.Tree->Items().Clear();
    TTreeNode* t1 = s.Tree->Items().Add(nullptr, "Customers:CustName");
    s.Tree->Items().AddChild(t1, "Orders:OrderNo");
    s.Step = "refresh of the whole tree";
    s.Nav->RefreshChildrenNode(nullptr);
    s.Step = "second double-click";
    s.Nav->UserSelect(s.Node("C1"));
    s.Nav->UserDblClick();
    s.Step = "deactivation";
    s.Nav->Set_Active(false);
    s.Step = "reactivation";
    s.Nav->Set_Active(true);
    s.Step = "destruction";
    s.Nav->Free();
}

void ShopWhole(TShopSession& s, const std::string& where) {
    if (!s.NavGuard) return;
    std::set<TBookmark> seen;
    int held = 0;
    for (int i = 0; i < s.Nav->Items().GetCount(); ++i) {
        TTreeNode* n = s.Nav->Items()[i];
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        ASSERT_NE(m, nullptr) << where << ": node " << n->Text() << " has no mark";
        ASSERT_TRUE(m->StructNode);
        EXPECT_EQ(m->StructNode->Owner(), &s.Tree->Items()) << where << ": a mark names a template that has gone";
        EXPECT_EQ(n->GetLevel(), m->StructNode->GetLevel());
        if (m->Bookmark) {
            ++held;
            EXPECT_TRUE(seen.insert(m->Bookmark).second);
        }
    }
    EXPECT_EQ(s.Bookmarks(), held) << where << ": bookmarks beside the marks";
    EXPECT_EQ(Tobjectmark::Alive(), s.Nav->Items().GetCount()) << where << ": marks beside the nodes";
}

void ShopDeactivate(TShopSession& s) {
    if (!s.NavGuard) return;
    s.Nav->Set_Active(false);
    s.Nav->Items().Clear();
}

std::vector<TEventCase<TShopSession>> ShopEvents() {
    using S = TShopSession;
    auto notify = [](S& s, TThrower& t) { return TNotifyEvent(s.Form.get(), [&t](TObject*) { t(); }); };
    auto scroll = [](S& s, TThrower& t) { return TDataSetNotifyEvent(s.Form.get(), [&t](TDataSet*) { t(); }); };
    return {
        {"OnRejust",
         [](S& s, TThrower& t) {
             s.Nav->SetOnRejust(TrejustobjectEvent(s.Form.get(), [&t](TObject*, TTreeNode*) { t(); }));
         },
         true},
        {"OnChange",
         [](S& s, TThrower& t) {
             s.Nav->OnChange = TTVChangedEvent(s.Form.get(), [&t](TObject*, TTreeNode*) { t(); });
         },
         true},
        {"OnDblClick", [=](S& s, TThrower& t) { s.Nav->OnDblClick = notify(s, t); }, true},
        {"structure tree OnDeletion",
         [](S& s, TThrower& t) {
             s.Tree->OnDeletion = TTVExpandedEvent(s.Form.get(), [&t](TObject*, TTreeNode*) { t(); });
         }},
        {"Customers BeforeScroll", [=](S& s, TThrower& t) { s.Customers->BeforeScroll = scroll(s, t); }},
        {"Customers AfterScroll", [=](S& s, TThrower& t) { s.Customers->AfterScroll = scroll(s, t); }},
        {"Orders AfterScroll", [=](S& s, TThrower& t) { s.Orders->AfterScroll = scroll(s, t); }},
        {"Items BeforeScroll", [=](S& s, TThrower& t) { s.Items->BeforeScroll = scroll(s, t); }},
        {"CustomersSource OnDataChange",
         [](S& s, TThrower& t) {
             auto* src = static_cast<TDataSource*>(s.Form->FindComponent("CustomersSource"));
             src->OnDataChange = TDataChangeEvent(s.Form.get(), [&t](TObject*, TField*) { t(); });
         }},
        {"OrdersSource OnDataChange",
         [](S& s, TThrower& t) {
             auto* src = static_cast<TDataSource*>(s.Form->FindComponent("OrdersSource"));
             src->OnDataChange = TDataChangeEvent(s.Form.get(), [&t](TObject*, TField*) { t(); });
         }},
    };
}

class ShopHandlers : public ::testing::TestWithParam<TEventCase<TShopSession>> {};

TEST_P(ShopHandlers, AThrowingHandlerLeavesTheNavigatorWhole) {
    const int n = WalkHandler<TShopSession>(GetParam(), ShopSession, ShopWhole, ShopDeactivate);
    EXPECT_GT(n, 0) << "the session never raises the event";
}

INSTANTIATE_TEST_SUITE_P(Events, ShopHandlers, ::testing::ValuesIn(ShopEvents()), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.Name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

// -------------------------------------------------- parent-link navigator ---

struct TOrgSession : TOrg {
    using TOrg::TOrg;
    std::string Step;
    int BookmarkTotal() const { return DS->BookmarkCount(); }
    long MarksAlive() const { return TobjectFmark::Alive(); }
};

// Building, selecting, moving the cursor, partial removal and rebuilding,
// closing and opening the dataset, switching off and on, clearing the tree
// view, detaching and attaching the data source, destroying.
void OrgSession(TOrgSession& o) {
    o.Step = "activation";
    o.Nav->setactive(true);
    o.Step = "selection";
    for (auto [text, skip] : std::vector<std::pair<const char*, int>>{{"d", 0}, {"b", 0}, {"e", 1}, {"a", 0}, {"g", 0}})
        o.Nav->UserSelect(o.Node(text, skip));
    o.Step = "cursor moves";
    o.DS->First();
    o.DS->Next();
    o.DS->SetRecNo(7);
    o.DS->Last();
    o.Step = "partial removal";
    o.Nav->deleteobjects(o.Node("a"));
    o.Step = "partial build";
    o.Nav->addobjects(o.Node("a"));
    o.Step = "dataset closed and opened";
    o.DS->Close();
    o.DS->Open();
    o.Step = "off and on";
    o.Nav->setactive(false);
    o.Nav->setactive(true);
    o.Step = "tree view cleared";
    o.Nav->Items().Clear();
    o.Step = "rebuilt by opening";
    o.DS->Close();
    o.DS->Open();
    o.Step = "data source detached and attached";
    o.Nav->SetDataSource(nullptr);
    o.Nav->SetDataSource(o.Src);
    o.Step = "cursor move";
    o.DS->SetRecNo(4);
    o.Step = "destruction";
    o.Nav->Free();
}

void OrgWhole(TOrgSession& o, const std::string& where) {
    if (!o.NavGuard) return;
    std::set<TBookmark> seen;
    for (int i = 0; i < o.Nav->Items().GetCount(); ++i) {
        TTreeNode* n = o.Nav->Items()[i];
        TobjectFmark* m = TBrennikNavigator::MarkOf(n);
        ASSERT_NE(m, nullptr) << where << ": node " << n->Text() << " has no mark";
        ASSERT_NE(m->Bookmark, nullptr) << where << ": node " << n->Text() << " has no bookmark";
        EXPECT_TRUE(seen.insert(m->Bookmark).second);
    }
    EXPECT_EQ(o.Nav->MarkCount(), static_cast<std::size_t>(o.Nav->Items().GetCount())) << where;
    EXPECT_EQ(TobjectFmark::Alive(), o.Nav->Items().GetCount()) << where << ": marks beside the nodes";
    EXPECT_EQ(o.DS->BookmarkCount(), o.Nav->Items().GetCount()) << where << ": bookmarks beside the marks";
}

void OrgDeactivate(TOrgSession& o) {
    if (!o.NavGuard) return;
    if (!o.DS->Active()) o.DS->Open();
    o.Nav->setactive(false);
    o.Nav->Items().Clear();
}

std::vector<TEventCase<TOrgSession>> OrgEvents() {
    using O = TOrgSession;
    auto ds = [](O& o, TThrower& t) { return TDataSetNotifyEvent(o.Root.get(), [&t](TDataSet*) { t(); }); };
    return {
        {"OnChange",
         [](O& o, TThrower& t) {
             o.Nav->OnChange = TTVChangedEvent(o.Root.get(), [&t](TObject*, TTreeNode*) { t(); });
         }},
        {"OnDeletion",
         [](O& o, TThrower& t) {
             o.Nav->OnDeletion = TTVExpandedEvent(o.Root.get(), [&t](TObject*, TTreeNode*) { t(); });
         }},
        {"BeforeScroll", [=](O& o, TThrower& t) { o.DS->BeforeScroll = ds(o, t); }},
        {"AfterScroll", [=](O& o, TThrower& t) { o.DS->AfterScroll = ds(o, t); }},
        {"AfterOpen", [=](O& o, TThrower& t) { o.DS->AfterOpen = ds(o, t); }},
        {"BeforeClose", [=](O& o, TThrower& t) { o.DS->BeforeClose = ds(o, t); }},
        {"OnDataChange",
         [](O& o, TThrower& t) {
             o.Src->OnDataChange = TDataChangeEvent(o.Root.get(), [&t](TObject*, TField*) { t(); });
         }},
        {"OnStateChange",
         [](O& o, TThrower& t) { o.Src->OnStateChange = TNotifyEvent(o.Root.get(), [&t](TObject*) { t(); }); }},
    };
}

class OrgHandlers : public ::testing::TestWithParam<TEventCase<TOrgSession>> {};

TEST_P(OrgHandlers, AThrowingHandlerLeavesTheNavigatorWhole) {
    const int n = WalkHandler<TOrgSession>(GetParam(), OrgSession, OrgWhole, OrgDeactivate);
    EXPECT_GT(n, 0) << "the session never raises the event";
}

INSTANTIATE_TEST_SUITE_P(Events, OrgHandlers, ::testing::ValuesIn(OrgEvents()), [](const auto& info) {
    std::string n;
    for (char c : std::string(info.param.Name)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return n;
});

}  // namespace
