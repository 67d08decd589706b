// The tree navigator under injected dataset faults: every call that building,
// selecting, removal and destruction make to the datasets is refused once, in
// turn, and after each refusal the navigator must have left what its failure
// rules say: the error at the caller or the message "OnDelNode", the nodes
// built so far with sound marks, the datasets where the error found them, and
// after deactivation every bookmark handed back and no mark alive.
#include "Fixtures.h"

#include "Dialogs.h"
#include "Forms.h"
#include "Treenavi.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;
using namespace reliability;

namespace {

// What a scenario does: Setup brings the shop to its starting point (no
// fault armed), Action is the call that the faults are walked over.
struct TScenario {
    // Where a refused call must end up:
    //  - Caller: the error reaches the caller of the action, no message, and
    //    nothing moves or is built after it;
    //  - Message: OnDelNode's guard shows "OnDelNode" once, the removal goes
    //    on and the caller hears nothing;
    //  - SavedRelease: FAddFields does not look at the release of its saved
    //    position: the walk goes on as if it had been accepted.
    // In every case a refused release leaves that one bookmark issued.
    enum TReach { Caller, Message, SavedRelease };
    using TAction = std::function<void(TShop&)>;
    // Decided after Setup, before the action.
    using TReachRule = std::function<TReach(TShop&, TDataSetOperation, int)>;
    using TCheck = std::function<void(TShop&, TReach)>;

    std::string Name;
    bool Designing = false;
    bool Static = true;
    TAction Setup;
    TAction Action;
    TReachRule Reach = [](TShop&, TDataSetOperation, int) { return Caller; };
    // Further checks after the refusal.
    TCheck Check;
    // A node that the refusal leaves in the tree without its mark.
    bool LeavesUnmarkedNode = false;

    TScenario(std::string name, TAction setup, TAction action, TCheck check = {})
        : Name(std::move(name)), Setup(std::move(setup)), Action(std::move(action)), Check(std::move(check)) {}
    TScenario& InDesign() {
        Designing = true;
        return *this;
    }
    TScenario& OnDemand() {
        Static = false;
        return *this;
    }
    TScenario& Reaching(TReachRule r) {
        Reach = std::move(r);
        return *this;
    }
};

void PrintTo(const TScenario& s, std::ostream* os) { *os << s.Name; }

// The bookmarks the marks hold and the nodes without a mark; every node with
// a mark is at its template's level, and no bookmark is held twice. (One that
// its dataset no longer knows shows when the final deactivation releases it.)
struct TMarkCount {
    int Held = 0;
    int Unmarked = 0;
};
TMarkCount CountMarks(TShop& shop, const std::string& where) {
    TMarkCount c;
    std::set<TBookmark> seen;
    for (int i = 0; i < shop.Nav->Items().GetCount(); ++i) {
        TTreeNode* n = shop.Nav->Items()[i];
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        if (!m) {
            ++c.Unmarked;
            continue;
        }
        EXPECT_EQ(n->GetLevel(), m->StructNode->GetLevel()) << where << ": " << n->Text();
        if (!m->Bookmark) continue;
        ++c.Held;
        EXPECT_TRUE(seen.insert(m->Bookmark).second) << where << ": shared bookmark on " << n->Text();
    }
    return c;
}

struct TWalkTotals {
    int Faults = 0;
    std::map<std::string, int> PerOperation;
};

// Walks K over every call of every operation that the scenario's action
// makes: a dry run counts them, then one fresh shop per (operation, K).
TWalkTotals Walk(const TScenario& sc) {
    TWalkTotals totals;
    std::map<TDataSetOperation, int> calls;
    int nodesWithoutFault = 0;
    {
        TShop shop(sc.Designing, sc.Static);
        EXPECT_EQ(shop.Nav->HasState(csDesigning), sc.Designing);
        if (sc.Setup) sc.Setup(shop);
        shop.Faults.ResetCounts();
        sc.Action(shop);
        for (TDataSetOperation op : kOperations) calls[op] = shop.Faults.Calls(op);
        nodesWithoutFault = shop.NavGuard ? shop.Nav->Items().GetCount() : 0;
    }
    for (TDataSetOperation op : kOperations) {
        for (int k = 1; k <= calls[op]; ++k) {
            const std::string where = sc.Name + ", " + OperationName(op) + " call " + std::to_string(k);
            SCOPED_TRACE(where);
            const long marksBefore = Tobjectmark::Alive();
            [&] {
                TShop shop(sc.Designing, sc.Static);
                const int formerBookmarks = shop.Bookmarks();
                if (sc.Setup) sc.Setup(shop);
                const TScenario::TReach reach = sc.Reach(shop, op, k);
                shop.Messages.Clear();
                shop.Faults.OnFault = [&](TDataSet*) {
                    TVeskerNavigator* nav = shop.NavGuard.get();
                    shop.At = TShopAtFault{shop.Positions(), nav ? nav->Items().GetCount() : 0,
                                           nav ? nav->CurrentNode() : nullptr};
                };
                shop.Faults.Arm(op, k);
                bool caught = false;
                try {
                    sc.Action(shop);
                } catch (const EDatabaseError& e) {
                    caught = true;
                    EXPECT_NE(std::string(e.what()).find("injected fault"), std::string::npos) << e.what();
                }
                shop.Faults.Disarm();
                shop.Faults.OnFault = nullptr;
                ASSERT_TRUE(shop.Faults.Fired()) << "the walk is not deterministic";
                switch (reach) {
                    case TScenario::Caller:
                        EXPECT_TRUE(caught) << "the error did not reach the caller";
                        EXPECT_EQ(shop.Messages.Count(), 0) << shop.Messages.Last();
                        // What was done stays done, and nothing is done after.
                        EXPECT_EQ(shop.Positions(), shop.At->Positions);
                        if (shop.NavGuard) {
                            EXPECT_EQ(shop.Nav->Items().GetCount(), shop.At->Nodes);
                        }
                        break;
                    case TScenario::Message:
                        EXPECT_FALSE(caught) << "a guarded removal let the error through";
                        EXPECT_EQ(shop.Messages.Messages(), std::vector<std::string>{"OnDelNode"});
                        break;
                    case TScenario::SavedRelease:
                        EXPECT_FALSE(caught);
                        EXPECT_EQ(shop.Messages.Count(), 0) << shop.Messages.Last();
                        if (shop.NavGuard) {
                            EXPECT_EQ(shop.Nav->Items().GetCount(), nodesWithoutFault);
                        }
                        break;
                }
                // A refused release leaves its bookmark issued; nothing else is out.
                const int leftover = op == TDataSetOperation::doFreeBookmark ? 1 : 0;
                if (shop.NavGuard) {
                    const TMarkCount marks = CountMarks(shop, where);
                    EXPECT_EQ(marks.Unmarked, sc.LeavesUnmarkedNode && reach == TScenario::Caller ? 1 : 0);
                    EXPECT_EQ(shop.Bookmarks() - formerBookmarks, marks.Held + leftover);
                    EXPECT_EQ(Tobjectmark::Alive() - marksBefore, shop.Nav->Items().GetCount() - marks.Unmarked)
                        << "marks alive beside the nodes";
                    if (sc.Check) sc.Check(shop, reach);
                    // Deactivation hands everything back, every release accepted.
                    shop.Messages.Clear();
                    shop.Nav->Set_Active(false);
                    shop.Nav->Items().Clear();
                    EXPECT_EQ(shop.Nav->Items().GetCount(), 0);
                    EXPECT_EQ(shop.Messages.Count(), 0) << "a mark held a bookmark its dataset refused";
                } else if (sc.Check) {
                    sc.Check(shop, reach);
                }
                EXPECT_EQ(Tobjectmark::Alive(), marksBefore) << "marks left alive";
                EXPECT_EQ(shop.Bookmarks(), formerBookmarks + leftover) << "bookmarks not handed back";
            }();
            EXPECT_EQ(Tobjectmark::Alive(), marksBefore);
            ++totals.Faults;
            ++totals.PerOperation[OperationName(op)];
        }
    }
    std::cout << "[ faults   ] " << sc.Name << ":";
    for (auto& [name, n] : totals.PerOperation) std::cout << ' ' << name << '=' << n;
    std::cout << '\n';
    return totals;
}

void Activate(TShop& s) { s.Nav->Set_Active(true); }

// The selections of a user walking the tree, each from where the last left
// the datasets: into a detail, across customers, up, down and sideways.
void SelectAround(TShop& s) {
    for (const char* text : {"C1", "I2", "C2", "O3", "I4", "O1", "I1", "Totals", "C1", "O2", "I3"}) {
        s.PreviousCurrent = s.Nav->CurrentNode();
        s.Selecting = s.Node(text);
        s.RejustsBefore = s.Rejusts;
        s.ChangesBefore = s.Changes;
        s.Nav->SetSelection(s.Node(text));
    }
}

// The bookmarks held by the marks below `node` (none: the whole tree).
int BookmarksBelow(TShop& s, TTreeNode* node) {
    int n = 0;
    for (int i = 0; i < s.Nav->Items().GetCount(); ++i) {
        TTreeNode* x = s.Nav->Items()[i];
        if (node && !x->HasAsParent(node)) continue;
        if (Tobjectmark* m = TVeskerNavigator::MarkOf(x); m && m->Bookmark) ++n;
    }
    return n;
}

// Building releases only saved positions; a refresh first removes, through
// OnDelNode, the bookmarks below the node it refreshes.
TScenario::TReach BuildRule(TShop&, TDataSetOperation op, int) {
    (void)op;
    return TScenario::Caller;
}
TScenario::TReachRule RefreshRule(std::function<TTreeNode*(TShop&)> node) {
    return [node](TShop& s, TDataSetOperation op, int k) {
        if (op != TDataSetOperation::doFreeBookmark) return TScenario::Caller;
        return k <= BookmarksBelow(s, node(s)) ? TScenario::Message : TScenario::Caller;
    };
}

std::vector<TScenario> Scenarios() {
    std::vector<TScenario> v;
    // Building: errors go to the caller; the nodes built so far stay, the
    // datasets stay where the error arose, Active keeps its new value and
    // activation's own last steps are not made.
    auto activation = [](TShop& s, TScenario::TReach reach) {
        EXPECT_TRUE(s.Nav->Active());
        const bool finished = reach != TScenario::Caller;
        if (s.Nav->HasState(csDesigning)) {
            EXPECT_EQ(s.Nav->GetSelection() != nullptr, finished) << "the first node selected";
            EXPECT_EQ(s.Nav->CurrentNode() != nullptr, finished);
        } else {
            EXPECT_EQ(s.Rejusts, finished ? 1 : 0) << "OnRejust of the activation";
            EXPECT_EQ(s.Nav->CurrentNode(), nullptr);
        }
    };
    v.emplace_back("eager activation", nullptr, Activate, activation);
    v.back().Reaching(BuildRule);
    v.emplace_back("eager activation in design state", nullptr, Activate, activation);
    v.back().InDesign().Reaching(BuildRule);
    v.emplace_back("on-demand activation", nullptr, Activate, activation);
    v.back().OnDemand().Reaching(BuildRule);
    v.emplace_back(
        "double-click",
        [](TShop& s) {
            Activate(s);
            s.Nav->UserSelect(s.Node("C1"));
        },
        [](TShop& s) { s.Nav->UserDblClick(); },
        [](TShop& s, TScenario::TReach) {
            ASSERT_TRUE(s.Node("C1"));
            EXPECT_EQ(s.Nav->CurrentNode(), s.Node("C1"));
        });
    v.back().OnDemand().Reaching(BuildRule);
    v.emplace_back(
        "refresh of a node",
        [](TShop& s) {
            Activate(s);
            s.Nav->SetSelection(s.Node("C2"));
        },
        [](TShop& s) { s.Nav->RefreshCurrentChildrenNode(); },
        [](TShop& s, TScenario::TReach) {
            // The node keeps its caption and mark; only its children change.
            TTreeNode* c2 = s.Node("C2");
            ASSERT_TRUE(c2);
            EXPECT_EQ(TVeskerNavigator::MarkOf(c2)->StructNode, s.T1);
            EXPECT_EQ(s.Nav->CurrentNode(), c2);
        });
    v.back().Reaching(RefreshRule([](TShop& s) { return s.Node("C2"); }));
    v.emplace_back("refresh of the whole tree", Activate, [](TShop& s) { s.Nav->RefreshChildrenNode(nullptr); });
    v.back().Reaching(RefreshRule([](TShop&) { return nullptr; }));
    // Selecting: a refused move leaves change at once: no OnRejust, no base
    // notice, the node selected, and the current node where the walk stood
    // at the error, on the path of the node that was current before.
    v.emplace_back("selection", Activate, SelectAround, [](TShop& s, TScenario::TReach) {
        EXPECT_EQ(s.Rejusts, s.RejustsBefore);
        EXPECT_EQ(s.Changes, s.ChangesBefore);
        EXPECT_EQ(s.Nav->GetSelection(), s.Selecting.get());
        TTreeNode* cur = s.Nav->CurrentNode();
        EXPECT_EQ(cur, s.At->Current);
        TTreeNode* prev = s.PreviousCurrent.get();
        EXPECT_TRUE(cur == prev || (prev && cur && prev->HasAsParent(cur))) << "current node left the previous path";
    });
    // The first selection, right after activation, moves the whole path of a
    // node two levels down, customers first. A refused move leaves change at
    // once; the current node is the last node moved before it (none when the
    // customers' move was refused), and what was moved stays moved.
    v.emplace_back(
        "first selection",
        [](TShop& s) {
            Activate(s);
            s.Selecting = s.Node("I2");
            s.RejustsBefore = s.Rejusts;
            s.ChangesBefore = s.Changes;
        },
        [](TShop& s) { s.Nav->SetSelection(s.Selecting.get()); },
        [](TShop& s, TScenario::TReach) {
            EXPECT_EQ(s.Rejusts, s.RejustsBefore);
            EXPECT_EQ(s.Changes, s.ChangesBefore);
            EXPECT_EQ(s.Nav->GetSelection(), s.Selecting.get());
            TTreeNode* i2 = s.Selecting.get();
            ASSERT_TRUE(i2);
            TTreeNode* o1 = i2->GetParent();
            TTreeNode* c1 = o1->GetParent();
            TDataSet* refused = s.Faults.FiredBy();
            TTreeNode* expected = refused == s.Customers ? nullptr : refused == s.Orders ? c1 : o1;
            EXPECT_EQ(s.Nav->CurrentNode(), expected) << "refused by " << refused->Name();
            EXPECT_EQ(s.Nav->CurrentNode(), s.At->Current);
        });
    // Removal: OnDelNode guards itself: the message, the node goes, the
    // refused bookmark stays issued.
    auto message = [](TShop&, TDataSetOperation, int) { return TScenario::Message; };
    v.emplace_back(
        "deactivation", Activate, [](TShop& s) { s.Nav->Set_Active(false); },
        [](TShop& s, TScenario::TReach) {
            EXPECT_FALSE(s.Nav->Active());
            EXPECT_EQ(s.Nav->Items().GetCount(), 0);
        });
    v.back().Reaching(message);
    v.emplace_back(
        "deleting the children of a node", Activate, [](TShop& s) { s.Nav->DelChildrenNode(s.Node("C1")); },
        [](TShop& s, TScenario::TReach) {
            ASSERT_TRUE(s.Node("C1"));
            EXPECT_EQ(s.Node("C1")->GetCount(), 0);
            EXPECT_NE(TVeskerNavigator::MarkOf(s.Node("C1")), nullptr);
        });
    v.back().Reaching(message);
    // DelTheNode releases the node's own bookmark first: refused, the error
    // goes to the caller and the node stays, without its mark, with its
    // subtree; the bookmarks below it go through OnDelNode.
    v.emplace_back(
        "deleting a node with its subtree", Activate, [](TShop& s) { s.Nav->DelTheNode(s.Node("C1")); },
        [](TShop& s, TScenario::TReach reach) {
            TTreeNode* c1 = s.Node("C1");
            if (reach == TScenario::Caller) {
                ASSERT_TRUE(c1);
                EXPECT_EQ(TVeskerNavigator::MarkOf(c1), nullptr);
                EXPECT_EQ(c1->GetCount(), 2);
            } else {
                EXPECT_EQ(c1, nullptr);
            }
        });
    v.back().Reaching([](TShop&, TDataSetOperation, int k) { return k == 1 ? TScenario::Caller : TScenario::Message; });
    v.back().LeavesUnmarkedNode = true;
    // Destruction of an active navigator never throws; the walk checks what
    // it leaves (marks and bookmarks).
    v.emplace_back(
        "destruction", Activate, [](TShop& s) { s.Nav->Free(); },
        [](TShop& s, TScenario::TReach) { EXPECT_FALSE(s.NavGuard); });
    v.back().Reaching(message);
    return v;
}

class VeskerFaults : public ::testing::TestWithParam<TScenario> {};

TEST_P(VeskerFaults, EveryRefusedCallLeavesWhatTheFailureRulesSay) {
    const TWalkTotals t = Walk(GetParam());
    EXPECT_GT(t.Faults, 0) << "the scenario makes no dataset call";
}

INSTANTIATE_TEST_SUITE_P(Paths, VeskerFaults, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<TScenario>& info) {
                             std::string n;
                             for (char c : info.param.Name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

}  // namespace
