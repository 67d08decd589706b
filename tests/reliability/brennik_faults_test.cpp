// The parent-link navigator under injected dataset faults: every call that
// building, selecting, tracking, removal and destruction make to the dataset
// is refused once, in turn. After each refusal the error must have reached
// the caller (destruction swallows it), no message is shown, every node still
// in the tree carries a live mark with a bookmark of its own, a failed build
// has put the cursor back on the record it stood on, and after deactivation
// every bookmark is handed back (but the one whose release was refused) and
// no mark is alive.
#include "Fixtures.h"

#include "Dialogs.h"
#include "FTreenav.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace vcl;
using namespace vesker;
using namespace reliability;

namespace {

struct TOutcome {
    TDataSetOperation Op;
    int K;
    int Calls;  // calls of Op that the action makes without a fault
    bool Caught;
};

struct TScenario {
    using TAction = std::function<void(TOrg&)>;
    using TCheck = std::function<void(TOrg&, const TOutcome&)>;
    std::string Name;
    bool Designing = false;
    TAction Setup;
    TAction Action;
    TCheck Check;
    // Destruction hands its errors to nobody.
    bool Swallows = false;

    TScenario(std::string name, TAction setup, TAction action, TCheck check = {})
        : Name(std::move(name)), Setup(std::move(setup)), Action(std::move(action)), Check(std::move(check)) {}
};

void PrintTo(const TScenario& s, std::ostream* os) { *os << s.Name; }

// Every node carries a mark with a bookmark of its own; returns their number.
int CountMarks(TOrg& org, const std::string& where) {
    std::set<TBookmark> seen;
    int held = 0;
    for (int i = 0; i < org.Nav->Items().GetCount(); ++i) {
        TTreeNode* n = org.Nav->Items()[i];
        TobjectFmark* m = TBrennikNavigator::MarkOf(n);
        if (!m) {
            ADD_FAILURE() << where << ": node " << n->Text() << " has no mark";
            continue;
        }
        if (!m->Bookmark) {
            ADD_FAILURE() << where << ": node " << n->Text() << " has no bookmark";
            continue;
        }
        ++held;
        EXPECT_TRUE(seen.insert(m->Bookmark).second) << where << ": shared bookmark on " << n->Text();
    }
    EXPECT_EQ(org.Nav->MarkCount(), static_cast<std::size_t>(org.Nav->Items().GetCount())) << where;
    return held;
}

int Walk(const TScenario& sc) {
    std::map<TDataSetOperation, int> calls;
    {
        TOrg org(sc.Designing);
        EXPECT_EQ(org.Nav->HasState(csDesigning), sc.Designing);
        if (sc.Setup) sc.Setup(org);
        org.Faults.ResetCounts();
        sc.Action(org);
        for (TDataSetOperation op : kOperations) calls[op] = org.Faults.Calls(op);
    }
    int faults = 0;
    std::map<std::string, int> perOperation;
    for (TDataSetOperation op : kOperations) {
        for (int k = 1; k <= calls[op]; ++k) {
            const std::string where = sc.Name + ", " + OperationName(op) + " call " + std::to_string(k);
            SCOPED_TRACE(where);
            const long marksBefore = TobjectFmark::Alive();
            [&] {
                TOrg org(sc.Designing);
                const int former = org.DS->BookmarkCount();
                if (sc.Setup) sc.Setup(org);
                org.Messages.Clear();
                org.Faults.OnFault = [&](TDataSet* ds) {
                    TBrennikNavigator* nav = org.NavGuard.get();
                    org.At =
                        TOrgAtFault{ds->RecNo(), nav ? nav->Items().GetCount() : 0, nav ? nav->Selected() : nullptr};
                };
                org.Faults.Arm(op, k);
                bool caught = false;
                try {
                    sc.Action(org);
                } catch (const EDatabaseError& e) {
                    caught = true;
                    EXPECT_NE(std::string(e.what()).find("injected fault"), std::string::npos) << e.what();
                }
                org.Faults.Disarm();
                org.Faults.OnFault = nullptr;
                ASSERT_TRUE(org.Faults.Fired()) << "the walk is not deterministic";
                EXPECT_EQ(caught, !sc.Swallows)
                    << (sc.Swallows ? "destruction threw" : "the error did not reach the caller");
                EXPECT_EQ(org.Messages.Count(), 0) << "the navigator shows no message: " << org.Messages.Last();
                const int leftover = op == TDataSetOperation::doFreeBookmark ? 1 : 0;
                if (org.NavGuard) {
                    // Nothing is added after the error.
                    EXPECT_LE(org.Nav->Items().GetCount(), org.At->Nodes);
                    const int held = CountMarks(org, where);
                    EXPECT_EQ(TobjectFmark::Alive() - marksBefore, org.Nav->Items().GetCount())
                        << "marks alive beside the nodes";
                    EXPECT_EQ(org.DS->BookmarkCount() - former, held + leftover) << "bookmarks beside the marks";
                    if (sc.Check) sc.Check(org, TOutcome{op, k, calls[op], caught});
                    org.Nav->setactive(false);
                    org.Nav->Items().Clear();
                    EXPECT_EQ(org.Nav->MarkCount(), 0u) << "marks left alive";
                } else if (sc.Check) {
                    sc.Check(org, TOutcome{op, k, calls[op], caught});
                }
                EXPECT_EQ(org.DS->BookmarkCount(), former + leftover) << "bookmarks not handed back";
                EXPECT_EQ(TobjectFmark::Alive(), marksBefore) << "marks left alive";
            }();
            EXPECT_EQ(TobjectFmark::Alive(), marksBefore);
            ++faults;
            ++perOperation[OperationName(op)];
        }
    }
    std::cout << "[ faults   ] " << sc.Name << ":";
    for (auto& [name, n] : perOperation) std::cout << ' ' << name << '=' << n;
    std::cout << '\n';
    return faults;
}

void Activate(TOrg& o) { o.Nav->setactive(true); }

std::vector<TScenario> Scenarios() {
    std::vector<TScenario> v;
    // A failed build: Active stays true, the nodes added so far stay, and the
    // cursor is back on the record it stood on, unless the refused call was
    // that very return (the last move of the build).
    auto failedBuild = [](TOrg& o, const TOutcome& r) {
        EXPECT_TRUE(o.Nav->Active());
        const bool returnRefused = r.Op == TDataSetOperation::doGotoBookmark && r.K == r.Calls;
        if (!returnRefused) {
            EXPECT_EQ(o.DS->RecNo(), 3) << "cursor not back on the saved record";
        }
    };
    v.emplace_back("activation", nullptr, Activate, failedBuild);
    v.emplace_back("activation in design state", nullptr, Activate, failedBuild);
    v.back().Designing = true;
    v.emplace_back(
        "activation by the dataset opening",
        [](TOrg& o) {
            o.DS->Close();
            o.Nav->setactive(true);
        },
        [](TOrg& o) { o.DS->Open(); },
        [](TOrg& o, const TOutcome&) {
            EXPECT_TRUE(o.Nav->Active());
            EXPECT_TRUE(o.DS->Active());
        });
    v.emplace_back(
        "activation by attaching the data source",
        [](TOrg& o) {
            o.Nav->SetDataSource(nullptr);
            o.Nav->setactive(true);
        },
        [](TOrg& o) { o.Nav->SetDataSource(o.Src); },
        [=](TOrg& o, const TOutcome& r) {
            failedBuild(o, r);
            EXPECT_EQ(o.Nav->GetDataSource(), o.Src);
        });
    // Selecting: the refused move propagates out of the change handler; the
    // selection stays on the node and the cursor where the refusal found it.
    v.emplace_back(
        "selection", Activate,
        [](TOrg& o) {
            for (auto [text, skip] : std::vector<std::pair<const char*, int>>{
                     {"d", 0}, {"b", 0}, {"e", 1}, {"a", 0}, {"g", 0}, {"f", 0}, {"e", 0}, {"c", 0}}) {
                o.Selecting = o.Node(text, skip);
                o.Nav->UserSelect(o.Node(text, skip));
            }
        },
        [](TOrg& o, const TOutcome&) {
            EXPECT_EQ(o.DS->RecNo(), o.At->RecNo);
            EXPECT_EQ(o.Nav->Selected(), o.At->Selected) << "the selection moved after the error";
        });
    // Tracking: moves of the cursor select the node of the current record;
    // a refusal on the way reaches the code that moved the cursor.
    v.emplace_back(
        "tracking", Activate,
        [](TOrg& o) {
            o.DS->First();
            o.DS->Next();
            o.DS->SetRecNo(7);  // g, whose ID text b's node bears first
            o.DS->Next();
            o.DS->SetRecNo(5);
            // The application's own bookmark, handed back however the moves end.
            struct THeld {
                TDataSet* DS;
                TBookmark B;
                ~THeld() {
                    if (B) DS->FreeBookmark(B);
                }
            } held{o.DS, o.DS->GetBookmark()};
            o.DS->First();
            o.DS->GotoBookmark(held.B);
            TBookmark b = held.B;
            held.B = nullptr;
            o.DS->FreeBookmark(b);
        },
        [](TOrg& o, const TOutcome&) {
            EXPECT_EQ(o.DS->RecNo(), o.At->RecNo);
            EXPECT_EQ(o.Nav->Selected(), o.At->Selected) << "the selection moved after the error";
        });
    // Removal deletes every node and destroys every mark, and then raises
    // the first refusal.
    v.emplace_back(
        "deactivation", Activate, [](TOrg& o) { o.Nav->setactive(false); },
        [](TOrg& o, const TOutcome&) {
            EXPECT_FALSE(o.Nav->Active());
            EXPECT_EQ(o.Nav->Items().GetCount(), 0);
        });
    v.emplace_back(
        "removal below a node", Activate, [](TOrg& o) { o.Nav->deleteobjects(o.Node("a")); },
        [](TOrg& o, const TOutcome&) {
            ASSERT_TRUE(o.Node("a"));
            EXPECT_EQ(o.Node("a")->GetCount(), 0);
            EXPECT_NE(TBrennikNavigator::MarkOf(o.Node("a")), nullptr);
        });
    v.emplace_back(
        "clearing the tree view", Activate, [](TOrg& o) { o.Nav->Items().Clear(); },
        [](TOrg& o, const TOutcome&) { EXPECT_EQ(o.Nav->Items().GetCount(), 0); });
    v.emplace_back(
        "destruction", Activate, [](TOrg& o) { o.Nav->Free(); },
        [](TOrg& o, const TOutcome&) { EXPECT_FALSE(o.NavGuard); });
    v.back().Swallows = true;
    return v;
}

class BrennikFaults : public ::testing::TestWithParam<TScenario> {};

TEST_P(BrennikFaults, EveryRefusedCallLeavesWhatTheFailureRulesSay) {
    EXPECT_GT(Walk(GetParam()), 0) << "the scenario makes no dataset call";
}

INSTANTIATE_TEST_SUITE_P(Paths, BrennikFaults, ::testing::ValuesIn(Scenarios()),
                         [](const ::testing::TestParamInfo<TScenario>& info) {
                             std::string n;
                             for (char c : info.param.Name) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

}  // namespace
