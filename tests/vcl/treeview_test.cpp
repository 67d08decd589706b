/*
 * Checks the tree view's node model, selection, deletion events, text format, form storage and its
 * traffic with a front-end peer. Probe subclasses and a recording peer write down what the control
 * reports, and the tests compare those records with exact expected sequences, so order and
 * repetition count as much as content. Build turns tab-indented lines into nodes, while Shape and
 * PreOrder read the structure back through child and sibling links, which gives the index and
 * count checks a reference of their own. Several tests clear the records after their setup, so
 * that what follows is judged alone.
 */
#include "ComCtrls.h"
#include "Filer.h"
#include "ImgList.h"
#include "TreeShape.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

using namespace vcl;

namespace {

// A tree view subclass that records its notifications, as a navigator would
// see them.
class TProbeTree : public TTreeView {
public:
    // The log is borrowed and may be null. A test that destroys the tree passes one that outlives
    // it, because the public vectors below die with the object.
    explicit TProbeTree(TComponent* owner, std::vector<std::string>* log = nullptr) : TTreeView(owner), FLog(log) {}
    std::vector<TTreeNode*> changes;
    std::vector<std::string> deleted;  // text=data at the time of deletion
    // Stays -1 until the first Change. A value of 0 after a deletion proves that the change was
    // reported when the nodes had already left the tree.
    int countAtLastChange = -1;

protected:
    void Change(TTreeNode* node) override {
        changes.push_back(node);
        countAtLastChange = Items().Count();
        TTreeView::Change(node);
    }
    // Copies the text before anything else, since the node is about to go, and records it before
    // the inherited call, so an entry is kept even when a handler throws from there. Data is read
    // as a pointer to int, so tests on this class may attach nothing else to a node.
    void Delete(TTreeNode* node) override {
        std::string entry = std::string(node->Text());
        if (node->Data()) entry += "=" + std::to_string(*static_cast<int*>(node->Data()));
        deleted.push_back(entry);
        if (FLog) FLog->push_back(entry);
        TTreeView::Delete(node);
    }

private:
    std::vector<std::string>* FLog;
};

// Clears its nodes in its own destructor, as a navigator does when it
// deactivates.
class TClearingTree : public TProbeTree {
public:
    using TProbeTree::TProbeTree;
    // While this body runs the object is still a TProbeTree, so Clear reaches the Delete override
    // and its vectors. Nodes left for a base destructor further down could no longer be reported
    // there, as virtual calls stop at the class being destroyed.
    ~TClearingTree() override { Items().Clear(); }
};

// The tree's shape as text, built from first child and next sibling only:
// "a(b c(d)) e".
std::string Shape(const TCustomTreeView& tv) { return testsupport::TreeShape(tv, " ", "()"); }

// Reference pre-order by the sibling links.
void PreOrder(TTreeNode* first, std::vector<TTreeNode*>& out) {
    // Puts a node before its children and the children before the next sibling, so a(b c) d gives
    // a, b, c, d. A null first adds nothing, which ends the recursion at a leaf. The list is
    // appended to, so the caller must empty it before using it again.
    for (TTreeNode* n = first; n; n = n->GetNextSibling()) {
        out.push_back(n);
        PreOrder(n->getFirstChild(), out);
    }
}

// "a" at level 0, "\tb" at level 1, ... (builds through the public adders).
void Build(TTreeNodes& items, const std::vector<std::string>& lines) {
    // Holds the latest node of each level down to the current line. Cutting it to the line's level
    // drops the deeper and equal ones: after a, b and c at levels 0, 1 and 2, a line "\td" leaves
    // just a, and d becomes a's child.
    std::vector<TTreeNode*> last;
    for (const std::string& l : lines) {
        // Every line needs a character other than TAB. Otherwise the search returns npos and the
        // resize below throws. A level may also grow by one step at most, because a bigger jump
        // fills the gap with null parents and puts the node at the top level.
        std::size_t level = l.find_first_not_of('\t');
        last.resize(level);
        last.push_back(items.AddChild(level ? last[level - 1] : nullptr, l.substr(level)));
    }
}

}  // namespace

// ------------------------------------------------------------ structure ---

TEST(TreeView, NodesLinkAndNavigate) {
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    TTreeNodes& items = tv->Items();
    TTreeNode* a = items.Add(nullptr, "a");
    TTreeNode* c = items.AddChild(a, "c");
    TTreeNode* b = items.AddChildFirst(a, "b");
    // Add takes a sibling, not a parent: d joins c's level as the last child of a. Insert, two
    // lines on, puts x right before e. Pre-order is then a, b, c, d, x, e, which gives x the
    // absolute index 4 but the sibling index 1.
    TTreeNode* d = items.Add(c, "d");
    TTreeNode* e = items.Add(nullptr, "e");
    TTreeNode* x = items.Insert(e, "x");
    EXPECT_EQ(Shape(*tv), "a(b c d) x e");
    EXPECT_EQ(items.GetFirstNode(), a);
    EXPECT_EQ(items.Count(), 6);
    EXPECT_EQ(a->Count(), 3);
    EXPECT_EQ(c->Parent(), a);
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(c->GetLevel(), 1);
    EXPECT_EQ(a->GetNextChild(b), c);
    // x is a node of this tree but no child of a, and the answer is null rather than an error.
    EXPECT_EQ(a->GetNextChild(x), nullptr);
    EXPECT_EQ(d->GetPrevSibling(), c);
    EXPECT_EQ(a->Item(2), d);
    EXPECT_EQ(d->Index(), 2);
    EXPECT_EQ(x->Index(), 1);
    EXPECT_EQ(x->AbsoluteIndex(), 4);
    EXPECT_EQ(items.GetNodeFromIndex(3), d);
    EXPECT_EQ(x->GetPrev(), d);
    EXPECT_EQ(d->GetNext(), x);
    EXPECT_TRUE(d->HasAsParent(a));
    EXPECT_FALSE(e->HasChildren());
    // The flag can be set on a node without real children, so HasChildren may be true while the
    // node's child list is empty.
    e->SetHasChildren(true);
    EXPECT_TRUE(e->HasChildren());
    // Six nodes make 0 to 5 the valid indexes. The first number past the end and -1 both throw,
    // and so does Item(3) on a node with three children.
    EXPECT_THROW(items.GetNodeFromIndex(6), EListError);
    EXPECT_THROW(items.GetNodeFromIndex(-1), EListError);
    EXPECT_THROW(a->Item(3), EListError);

    TOwned<TTreeView> other(new TTreeView(nullptr));
    // A node of one tree is refused as parent or selection in another, so links never cross
    // between trees.
    EXPECT_THROW(other->Items().AddChild(a, "stranger"), EInvalidOperation);
    EXPECT_THROW(other->SetSelection(a), EInvalidOperation);
}

// Every node knows its own tree and keeps its text, short or long, among
// many nodes of two trees made in turn; a text set from a part of itself or
// changed between short and long keeps its bytes.
TEST(TreeView, NodesKnowTheirTreeAndKeepTheirTextsAmongManyNodes) {
    TOwned<TTreeView> one(new TTreeView(nullptr)), two(new TTreeView(nullptr));
    // Lengths change from node to node, so short and long texts lie side by side. Number 39 gives
    // "39" and 39 times x, 41 characters in all, and number 40 is back to two.
    auto text = [](int i) { return std::to_string(i) + std::string(static_cast<std::size_t>(i % 40), 'x'); };
    std::vector<TTreeNode*> ones, twos;
    for (int i = 0; i < 20000; ++i) {
        // Each multiple of 7 starts a new top-level node and the others hang below the one before,
        // which makes chains seven levels deep. Because 0 is such a multiple, back() is never
        // called on the empty vector.
        ones.push_back(one->Items().AddChild(i % 7 ? ones.back() : nullptr, text(i)));
        twos.push_back(two->Items().Add(nullptr, text(i)));
    }
    for (int i = 0; i < 20000; ++i) {
        const auto at = static_cast<std::size_t>(i);
        ASSERT_EQ(ones[at]->Owner(), &one->Items()) << i;
        ASSERT_EQ(twos[at]->TreeView(), two.get()) << i;
        ASSERT_EQ(ones[at]->Text(), text(i)) << i;
    }
    TTreeNode* n = twos[39];
    // The argument is cut from the very text being replaced, so the setter must not destroy the
    // old bytes before it has taken the new ones. The 41 characters shrink to 40 here and to 10 in
    // the next call, hence substr(31) of the first text.
    n->SetText(n->Text().substr(1));  // long to long, from itself
    EXPECT_EQ(n->Text(), text(39).substr(1));
    n->SetText(n->Text().substr(30));  // long to short, from itself
    EXPECT_EQ(n->Text(), text(39).substr(31));
    n->SetText(std::string("a\0b", 3) + std::string(20, 'y'));  // short to long, with a zero byte
    EXPECT_EQ(n->Text(), std::string("a\0b", 3) + std::string(20, 'y'));
    n->SetText("");
    EXPECT_TRUE(n->Text().empty());
    EXPECT_EQ(two->Items().Item(39), n);
}

// Index order, absolute and sibling indexes and counts stay right through
// every kind of insertion and deletion, whatever part of the index cache was
// valid at the time.
TEST(TreeView, IndexesFollowPreOrderThroughRandomEdits) {
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    TTreeNodes& items = tv->Items();
    // The fixed seed makes each run take the same edits, so the step number in a failure message
    // leads back to the same state.
    std::mt19937 rng(12345);
    // Gives 0 to n - 1. n must be above zero, which is why the empty list is tested before a node
    // is picked.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    int serial = 0;
    for (int step = 0; step < 3000; ++step) {
        std::vector<TTreeNode*> ref;
        PreOrder(items.GetFirstNode(), ref);
        ASSERT_EQ(items.Count(), static_cast<int>(ref.size()));
        // One time in eight the target is null even though nodes exist. The insertions then get a
        // null node as their place, and the two deletions do nothing.
        TTreeNode* any =
            ref.empty() || pick(8) == 0 ? nullptr : ref[static_cast<std::size_t>(pick(static_cast<int>(ref.size())))];
        std::string t = std::to_string(++serial);
        // Keeps the tree between small and large. Above 150 nodes just the deletions 6 and 7 are
        // drawn, below 5 nodes just the insertions 0 to 5, and in between all eight. AddChild
        // holds two of the numbers, so it comes up twice as often as each other insertion.
        int op = ref.size() > 150 ? 6 + pick(2) : pick(ref.size() < 5 ? 6 : 8);
        switch (op) {
            case 0:
            case 1: items.AddChild(any, t); break;
            case 2: items.Add(any, t); break;
            case 3: items.AddChildFirst(any, t); break;
            case 4: items.AddFirst(any, t); break;
            case 5: items.Insert(any, t); break;
            case 6:
                if (any) any->Delete();
                break;
            case 7:
                if (any) any->DeleteChildren();
                break;
        }
        // The reference order is built afresh from the links after the edit, since the earlier
        // list may hold nodes that have just been deleted.
        ref.clear();
        PreOrder(items.GetFirstNode(), ref);
        ASSERT_EQ(items.Count(), static_cast<int>(ref.size()));
        if (ref.empty()) continue;
        if (step % 7 != 0) {
            // A partial look: the cache stays partly valid for the next edit.
            int i = pick(static_cast<int>(ref.size()));
            ASSERT_EQ(items.GetNodeFromIndex(i), ref[static_cast<std::size_t>(i)]) << "step " << step;
            continue;
        }
        // Full check; one absolute index asked first from the middle.
        std::size_t mid = ref.size() / 2;
        ASSERT_EQ(ref[mid]->AbsoluteIndex(), static_cast<int>(mid)) << "step " << step;
        // Runs from the end to the front, so the answers can't come right merely because the
        // indexes were asked for in rising order. The counter is a signed int, as the loop ends
        // when it drops below zero.
        for (int i = static_cast<int>(ref.size()) - 1; i >= 0; --i)
            ASSERT_EQ(ref[static_cast<std::size_t>(i)]->AbsoluteIndex(), i) << "step " << step;
        for (std::size_t i = 0; i < ref.size(); ++i) {
            TTreeNode* n = ref[i];
            ASSERT_EQ(items.GetNodeFromIndex(static_cast<int>(i)), n) << "step " << step;
            int sib = 0;
            for (TTreeNode* p = n->GetPrevSibling(); p; p = p->GetPrevSibling()) ++sib;
            ASSERT_EQ(n->Index(), sib);
            int kids = 0;
            TTreeNode* last = nullptr;
            // The comma joins both steps into one loop body: the child is counted and remembered,
            // so last ends as the final child, or null for a leaf.
            for (TTreeNode* c = n->getFirstChild(); c; c = c->GetNextSibling()) ++kids, last = c;
            ASSERT_EQ(n->Count(), kids);
            ASSERT_EQ(n->GetLastChild(), last) << "step " << step;
            if (last) {
                ASSERT_EQ(n->Item(kids - 1), last);
            }
            ASSERT_EQ(n->GetPrev(), i > 0 ? ref[i - 1] : nullptr) << "step " << step;
            ASSERT_EQ(n->Level(), n->Parent() ? n->Parent()->Level() + 1 : 0);
            ASSERT_EQ(n->GetNext(), i + 1 < ref.size() ? ref[i + 1] : nullptr);
        }
    }
}

// Image indexes keep any int, each of the three on its own, and a node
// made in a deleted node's place starts with the defaults.
TEST(TreeView, ImageIndexesKeepAnyIntValue) {
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    TTreeNodes& items = tv->Items();
    // The values step across both signed 16-bit limits, -32768 and 32767, and reach both ends of
    // int. A narrower field without a way out for large numbers would fail here.
    for (int value : {0, -1, 32767, -32767, -32768, 32768, -32769, 100000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(value);
        TTreeNode* n = items.Add(nullptr, "n");
        n->SetImageIndex(value);
        EXPECT_EQ(n->ImageIndex(), value);
        EXPECT_EQ(n->SelectedIndex(), 0);
        EXPECT_EQ(n->StateIndex(), -1);
        // Makes the state index differ from a positive image index, so a mix-up of the two would
        // show: 100000 gives 99999. Nothing is taken from zero or negative values, because INT_MIN
        // - 1 would overflow.
        n->SetStateIndex(value - (value > 0 ? 1 : 0));
        n->SetSelectedIndex(7);
        EXPECT_EQ(n->ImageIndex(), value);
        EXPECT_EQ(n->SelectedIndex(), 7);
        EXPECT_EQ(n->StateIndex(), value - (value > 0 ? 1 : 0));
        n->SetImageIndex(3);
        EXPECT_EQ(n->ImageIndex(), 3);
        EXPECT_EQ(n->StateIndex(), value - (value > 0 ? 1 : 0));
        // Leaves an unusual value in the node just before it is deleted, so that anything carried
        // over into the next node would show against the defaults 0, 0 and -1.
        n->SetSelectedIndex(value);
        n->Delete();
        TTreeNode* fresh = items.Add(nullptr, "fresh");
        EXPECT_EQ(fresh->ImageIndex(), 0);
        EXPECT_EQ(fresh->SelectedIndex(), 0);
        EXPECT_EQ(fresh->StateIndex(), -1);
        fresh->Delete();
    }
}

// The indexes are a 0, b 1, c 2, d 3, e 4 and f 5. Expand(true) on a covers 0 to 3, including the
// leaves c and d, which also report themselves expanded, and leaves e alone. Collapse(false)
// changes a single node, so b stays expanded inside its closed parent.
TEST(TreeView, ExpandAndCollapseWithAndWithoutDescendants) {
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    Build(tv->Items(), {"a", "\tb", "\t\tc", "\td", "e", "\tf"});
    TTreeNode* a = tv->Items()[0];
    TTreeNode* b = tv->Items()[1];
    TTreeNode* c = tv->Items()[2];
    TTreeNode* e = tv->Items()[4];
    a->Expand(false);
    EXPECT_TRUE(a->Expanded());
    EXPECT_FALSE(b->Expanded());
    EXPECT_TRUE(b->IsVisible());
    EXPECT_FALSE(c->IsVisible());
    a->Expand(true);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(tv->Items()[i]->Expanded()) << i;
    EXPECT_FALSE(e->Expanded());
    a->Collapse(false);
    EXPECT_FALSE(a->Expanded());
    EXPECT_TRUE(b->Expanded());
    tv->FullExpand();
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(tv->Items()[i]->Expanded());
    tv->SetSelection(c);
    tv->FullCollapse();
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(tv->Items()[i]->Expanded());
    EXPECT_EQ(tv->Selected(), c);  // collapsing moves no selection
}

// ------------------------------------------------------------ selection ---

TEST(TreeView, SelectionChangesAreReportedOnceBeforeTheCallReturns) {
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    // Stores the selection as the handler sees it. Equal pairs prove that the new node is already
    // selected when the event runs, not just afterwards.
    std::vector<std::pair<TTreeNode*, TTreeNode*>> events;  // node, selection at that moment
    tv->OnChange = TTVChangedEvent(tv.get(), [&](TObject* sender, TTreeNode* n) {
        EXPECT_EQ(sender, tv.get());
        events.emplace_back(n, tv->Selected());
    });
    TTreeNode* a = tv->Items().Add(nullptr, "a");
    TTreeNode* b = tv->Items().AddChild(a, "b");
    tv->SetSelection(b);
    ASSERT_EQ(tv->changes, std::vector<TTreeNode*>{b});
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, b);
    EXPECT_EQ(events[0].second, b);
    // Selecting the node that is already selected reports nothing, whether the program or the user
    // does it. The same holds below for the second null.
    tv->SetSelection(b);
    tv->UserSelect(b);
    EXPECT_EQ(tv->changes.size(), 1u);
    tv->UserSelect(a);
    tv->SetSelection(nullptr);
    tv->SetSelection(nullptr);
    EXPECT_EQ(tv->changes, (std::vector<TTreeNode*>{b, a, nullptr}));
    EXPECT_EQ(events.size(), 3u);
}

// ------------------------------------------------------------- deletion ---

TEST(TreeView, DeletionEventRunsOncePerNodeWhileItHoldsItsData) {
    int data[] = {0, 1, 2, 3, 4, 5};
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    TTreeNodes& items = tv->Items();
    TTreeNode* a = items.AddObject(nullptr, "a", &data[0]);
    TTreeNode* b = items.AddChildObject(a, "b", &data[1]);
    items.AddChildObject(b, "c", &data[2]);
    items.AddChildObject(a, "d", &data[3]);
    items.AddObject(nullptr, "e", &data[4]);
    items.AddObject(nullptr, "f", &data[5]);
    int seen = 0;
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [&](TObject*, TTreeNode* n) {
        // The whole tree is still in place while the handlers run.
        EXPECT_EQ(items.GetNodeFromIndex(n->AbsoluteIndex()), n);
        EXPECT_NE(n->Data(), nullptr);
        EXPECT_TRUE(n->Deleting());
        ++seen;
    });
    // The guard turns null when its node is destroyed, so it shows that b itself is gone. The
    // plain pointers a and b must not be used after the deletion.
    TGuard<TTreeNode> gb(b);
    a->Delete();
    // Children go before their parent and siblings go in order, so a(b(c) d) is reported as c, b,
    // d, a. A handler can therefore still reach a node's parent, which has not had its turn.
    EXPECT_EQ(tv->deleted, (std::vector<std::string>{"c=2", "b=1", "d=3", "a=0"}));
    EXPECT_EQ(seen, 4);
    EXPECT_EQ(gb.get(), nullptr);
    EXPECT_EQ(Shape(*tv), "e f");
    // The remaining nodes close up: f had index 5 and now has 1. Clearing e and f afterwards
    // brings the reported deletions from four to six.
    EXPECT_EQ(items.GetNodeFromIndex(1)->Text(), "f");
    items.Clear();
    EXPECT_EQ(tv->deleted.size(), 6u);
    EXPECT_EQ(items.Count(), 0);
    EXPECT_EQ(items.GetFirstNode(), nullptr);
}

TEST(TreeView, DestructionRaisesTheDeletionEventWhileTheSubclassStands) {
    std::vector<std::string> log;
    // Destroyed by its owner (Free): the subclass's override sees every node.
    {
        TOwned<TComponent> form(new TComponent(nullptr));
        // The form owns the tree, so the raw pointer is dead after the reset below. That is why
        // the check reads the outer log and not the tree's own vector.
        auto* tv = new TProbeTree(form.get(), &log);
        Build(tv->Items(), {"a", "\tb", "c"});
        form.reset();
        EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"}));
    }
    // A subclass that clears in its own destructor: once per node either way.
    for (bool viaFree : {true, false}) {
        log.clear();
        auto* tv = new TClearingTree(nullptr, &log);
        Build(tv->Items(), {"a", "\tb", "c"});
        // Free must report the nodes before any destructor runs, or the override would be out of
        // reach, and the Clear in the destructor then finds nothing left. With plain delete that
        // Clear does the reporting. Both ways give b, a, c once.
        if (viaFree) tv->Free();
        else delete tv;
        EXPECT_EQ(log, (std::vector<std::string>{"b", "a", "c"})) << viaFree;
    }
    // Deleted directly: a handler bound to another object still runs; one
    // bound to the dying control itself is skipped.
    TOwned<TComponent> listener(new TComponent(nullptr));
    // One counter for each owner of a handler. The listener outlives the tree, so its handler runs
    // for both nodes. The second handler belongs to the tree being deleted and must not run at
    // all.
    int outside = 0, own = 0;
    auto* tv = new TTreeView(nullptr);
    Build(tv->Items(), {"a", "\tb"});
    tv->OnDeletion = TTVExpandedEvent(listener.get(), [&](TObject*, TTreeNode* n) {
        EXPECT_NE(n->Text(), "");
        ++outside;
    });
    delete tv;
    EXPECT_EQ(outside, 2);
    tv = new TTreeView(nullptr);
    Build(tv->Items(), {"a"});
    tv->OnDeletion = TTVExpandedEvent(tv, [&](TObject*, TTreeNode*) { ++own; });
    delete tv;
    EXPECT_EQ(own, 0);
}

// An exception from a handler does not stop a deletion. For a(b c(d)) both b and d throw, yet b,
// d, c and a are all reported and removed, and the caller gets the first error once the work is
// done. Clear follows the same rule: e, x and b bring the total from four to seven.
TEST(TreeView, ThrowingDeletionHandlerLeavesNoHalfDeletedTree) {
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    Build(tv->Items(), {"a", "\tb", "\tc", "\t\td", "e"});
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [](TObject*, TTreeNode* n) {
        if (n->Text() == "b" || n->Text() == "d") throw EInvalidOperation("refused " + std::string(n->Text()));
    });
    try {
        tv->Items().GetFirstNode()->Delete();
        FAIL() << "the handler's error must reach the caller";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(std::string(e.what()), "refused b");  // the first error
    }
    EXPECT_EQ(tv->deleted, (std::vector<std::string>{"b", "d", "c", "a"}));
    EXPECT_EQ(Shape(*tv), "e");
    EXPECT_EQ(tv->Items().Count(), 1);
    Build(tv->Items(), {"b", "\tx"});
    EXPECT_THROW(tv->Items().Clear(), EInvalidOperation);
    EXPECT_EQ(tv->Items().Count(), 0);
    EXPECT_EQ(tv->deleted.size(), 7u);
    // Destruction swallows the error and still deletes everything.
    Build(tv->Items(), {"b", "d"});
    std::vector<std::string> log;
    auto* owned = new TProbeTree(nullptr, &log);
    Build(owned->Items(), {"b", "d", "z"});
    // The copied handler is still bound to tv, which is alive while the other tree is freed, so it
    // does run and throws for b and d. The log shows that z is reached all the same.
    owned->OnDeletion = tv->OnDeletion;
    owned->Free();
    EXPECT_EQ(log, (std::vector<std::string>{"b", "d", "z"}));
}

// ClearLeafByLeaf removes the nodes as deleting the first leaf again and
// again does: each deletion event sees the same tree; a handler's error is
// raised once every node has gone, the lost selection reported once, and the
// tree takes new nodes after.
TEST(TreeView, ClearLeafByLeafShowsEachStepAsLeafDeletionsDo) {
    const std::vector<std::vector<std::string>> shapes = {
        {"a"},
        {"a", "b", "c"},
        {"a", "\tb", "\t\tc", "\t\t\td", "\tb2", "e", "\tf", "\tg", "\t\th"},
        {"a", "\tb", "\tc", "\td", "\t\te", "\t\tf", "g"},
    };
    for (const auto& shape : shapes) {
        SCOPED_TRACE(shape.size());
        // Clears a fresh tree of the given shape by one of two routes and returns what the handler
        // saw. Each entry holds the node, the count and the whole shape at that moment, so two
        // results are equal just when order and every state between agree.
        auto steps = [&](bool oneCall) {
            TOwned<TProbeTree> tv(new TProbeTree(nullptr));
            Build(tv->Items(), shape);
            std::vector<std::string> seen;
            tv->OnDeletion = TTVExpandedEvent(tv.get(), [&](TObject*, TTreeNode* n) {
                seen.push_back(std::string(n->Text()) + " of " + std::to_string(tv->Items().Count()) + ": " +
                               Shape(*tv));
            });
            if (oneCall) {
                tv->Items().ClearLeafByLeaf();
            } else {
                // Goes down the first children to a leaf, deletes it and starts again from the
                // top. A parent goes once its last child has gone: the third shape yields d, c, b,
                // b2, a, f, h, g, e.
                while (TTreeNode* n = tv->Items().GetFirstNode()) {
                    while (n->getFirstChild()) n = n->getFirstChild();
                    n->Delete();
                }
            }
            EXPECT_EQ(tv->Items().Count(), 0);
            return seen;
        };
        EXPECT_EQ(steps(true), steps(false));
    }

    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    Build(tv->Items(), {"a", "\tb", "\tc", "d"});
    // Index 2 is c. Its selection is lost halfway through the clearing, between the two nodes
    // whose handler throws, yet it must be reported exactly once and with a count of 0.
    tv->SetSelection(tv->Items()[2]);
    tv->changes.clear();
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [](TObject*, TTreeNode* n) {
        if (n->Text() == "b" || n->Text() == "a") throw EInvalidOperation("refused " + std::string(n->Text()));
    });
    try {
        tv->Items().ClearLeafByLeaf();
        FAIL() << "the handler's error must reach the caller";
    } catch (const EInvalidOperation& e) {
        EXPECT_EQ(std::string(e.what()), "refused b");
    }
    EXPECT_EQ(tv->deleted, (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(tv->Items().Count(), 0);
    ASSERT_EQ(tv->changes, std::vector<TTreeNode*>{nullptr});
    EXPECT_EQ(tv->countAtLastChange, 0);
    tv->OnDeletion = {};
    Build(tv->Items(), {"x", "\ty", "z"});
    EXPECT_EQ(Shape(*tv), "x(y) z");
    EXPECT_EQ(tv->Items().GetNodeFromIndex(2)->Text(), "z");
}

TEST(TreeView, DeletingTheSelectionOrItsAncestorEmptiesIt) {
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    Build(tv->Items(), {"a", "\tb", "\t\tc", "d"});
    TTreeNode* c = tv->Items()[2];
    TTreeNode* d = tv->Items()[3];
    tv->SetSelection(c);
    tv->changes.clear();
    d->Delete();  // unrelated
    EXPECT_TRUE(tv->changes.empty());
    // Starts as c rather than null, so a null afterwards proves that the handler ran. The
    // selection is emptied before the first deletion event, while Change waits until the nodes are
    // gone.
    TTreeNode* selDuringDeletion = c;
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [&](TObject*, TTreeNode*) { selDuringDeletion = tv->Selected(); });
    TGuard<TTreeNode> gc(c);
    tv->Items().GetFirstNode()->Delete();  // the selection's grandparent
    EXPECT_EQ(selDuringDeletion, nullptr);
    EXPECT_EQ(tv->Selected(), nullptr);
    EXPECT_EQ(gc.get(), nullptr);
    ASSERT_EQ(tv->changes, std::vector<TTreeNode*>{nullptr});
    EXPECT_EQ(tv->countAtLastChange, 0);  // reported once the nodes are gone

    // Clear with a selection reports the empty selection too.
    Build(tv->Items(), {"x", "y"});
    tv->SetSelection(tv->Items()[1]);
    tv->changes.clear();
    tv->Items().Clear();
    EXPECT_EQ(tv->changes, std::vector<TTreeNode*>{nullptr});
}

// While a(b) is deleted, the event for b tries to select a, which is dying too, and the refusal
// becomes the error the caller gets. The event for a then selects c, which survives. Adding a node
// from a handler is refused as well, but the deletion of c still completes.
TEST(TreeView, DeletionHandlersCannotReshapeTheTreeOrSelectADyingNode) {
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    Build(tv->Items(), {"a", "\tb", "c"});
    TTreeNode* a = tv->Items()[0];
    TTreeNode* b = tv->Items()[1];
    TTreeNode* c = tv->Items()[2];
    tv->SetSelection(b);
    tv->changes.clear();
    // Selecting a dying node is refused; selecting a survivor is allowed and
    // reported, and then no empty selection is reported after it.
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [&](TObject*, TTreeNode* n) {
        if (n == b) tv->SetSelection(a);
        else tv->SetSelection(c);
    });
    EXPECT_THROW(a->Delete(), EInvalidOperation);
    EXPECT_EQ(tv->Selected(), c);
    EXPECT_EQ(tv->changes, std::vector<TTreeNode*>{c});
    EXPECT_EQ(Shape(*tv), "c");
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [&](TObject*, TTreeNode*) { tv->Items().Add(nullptr, "new"); });
    EXPECT_THROW(c->Delete(), EInvalidOperation);
    EXPECT_EQ(tv->Items().Count(), 0);
}

// --------------------------------------------------------------- images ---

TEST(TreeView, ImageListsDropOnTheirRemoval) {
    // The tree and one image list share an owner, the other list belongs to a second component.
    // Either way the tree must drop its pointer when the list goes, since it uses the lists
    // without owning them.
    TOwned<TComponent> form(new TComponent(nullptr)), other(new TComponent(nullptr));
    auto* tv = new TTreeView(form.get());
    auto* images = new TImageList(form.get());
    auto* states = new TImageList(other.get());  // across owners
    tv->SetImages(images);
    tv->SetStateImages(states);
    EXPECT_EQ(tv->Images(), images);
    images->Free();
    EXPECT_EQ(tv->Images(), nullptr);
    EXPECT_EQ(tv->StateImages(), states);
    other.reset();
    EXPECT_EQ(tv->StateImages(), nullptr);
}

// --------------------------------------------------------------- stream ---

namespace {
// The name labels a failure in the trace, because some of the texts can't be printed readably.
struct TRoundTrip {
    const char* name;
    std::string text;
};
}  // namespace

TEST(TreeViewStream, RoundTripsAnyTextHierarchyAndImageIndexes) {
    const std::vector<TRoundTrip> cases = {
        {"empty", ""},
        {"plain", "Customers:Name"},
        {"leading blanks", "   indented"},
        {"trailing blank", "end "},
        {"tabs", "\tlead\tmid\t"},
        {"newlines", "two\nlines\r\nand\r"},
        {"backslashes", "C:\\dir\\\\x\\e\\t"},
        {"non-ASCII", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xFF\xFE"},
        {"control bytes", std::string("\x01nul\0end\x7F", 9)},
        {"looks like indexes", "[1,2,3]"},
        {"only a backslash", "\\"},
    };
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    std::vector<TTreeNode*> last;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::size_t level = i % 4 == 3 ? 1 : i % 4;  // 0,1,2,1,0,1,2,1,...
        last.resize(level);
        TTreeNode* n = tv->Items().AddChild(level ? last[level - 1] : nullptr, cases[i].text);
        last.push_back(n);
        // The three indexes follow different cycles, so many combinations occur. Node 0 alone gets
        // the defaults 0, 0 and -1 together; each later one differs in at least one index.
        n->SetImageIndex(static_cast<int>(i % 3));
        n->SetSelectedIndex(i % 5 == 0 ? 0 : -7);
        n->SetStateIndex(i % 2 ? 2147483647 : -1);
    }
    TMemoryStream m;
    tv->SaveToStream(m);
    // Saving leaves the position behind the last byte written, so it must go back to 0 before the
    // load. The node "old" added to the copy must be gone afterwards, which the equal counts
    // confirm.
    m.SetPosition(0);
    TOwned<TTreeView> copy(new TTreeView(nullptr));
    copy->Items().Add(nullptr, "old");
    copy->LoadFromStream(m);
    ASSERT_EQ(copy->Items().Count(), tv->Items().Count());
    for (int i = 0; i < tv->Items().Count(); ++i) {
        TTreeNode* want = tv->Items()[i];
        TTreeNode* got = copy->Items()[i];
        SCOPED_TRACE(cases[static_cast<std::size_t>(i)].name);
        EXPECT_EQ(got->Text(), want->Text());
        EXPECT_EQ(got->Level(), want->Level());
        EXPECT_EQ(got->Index(), want->Index());
        EXPECT_EQ(got->ImageIndex(), want->ImageIndex());
        EXPECT_EQ(got->SelectedIndex(), want->SelectedIndex());
        EXPECT_EQ(got->StateIndex(), want->StateIndex());
    }
    TMemoryStream again;
    copy->SaveToStream(again);
    // Saving the loaded copy must give the same bytes, so there is one way to write a given tree.
    EXPECT_EQ(again.Data(), m.Data());
}

TEST(TreeViewStream, IsReadableTextAndWorksFromTheStreamPosition) {
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    TTreeNode* c = tv->Items().Add(nullptr, "Customers:Name");
    TTreeNode* o = tv->Items().AddChild(c, "Orders:No");
    o->SetImageIndex(2);
    o->SetSelectedIndex(2);
    tv->Items().AddChild(o, "");
    tv->Items().Add(nullptr, "Notes");
    TMemoryStream m;
    m.WriteString("HEAD");
    tv->SaveToStream(m);
    // One TAB stands for each level. The three indexes follow the text after another TAB, and are
    // left out when they have their defaults. An empty text is written as \e, so that its line
    // can't be taken for a blank one. HEAD stays untouched, as writing starts at the current
    // position.
    EXPECT_EQ(m.Data(), "HEADCustomers:Name\n\tOrders:No\t[2,2,-1]\n\t\t\\e\nNotes\n");
    m.SetPosition(4);
    TOwned<TTreeView> copy(new TTreeView(nullptr));
    copy->LoadFromStream(m);
    EXPECT_EQ(Shape(*copy), "Customers:Name(Orders:No()) Notes");
    // Hand-written input: CR LF line ends, blank lines, no final line end.
    TMemoryStream hand;
    // The empty line and the line with a lone TAB are both skipped instead of making nodes. The
    // blank before c is not indentation but part of the text, hence the two blanks in the expected
    // shape: one separates the nodes, one belongs to c.
    hand.WriteString("a\r\n\r\n\tb\n\t\n c");
    hand.SetPosition(0);
    copy->LoadFromStream(hand);
    EXPECT_EQ(Shape(*copy), "a(b)  c");
}

TEST(TreeViewStream, MalformedInputNamesTheLineAndChangesNothing) {
    struct TCase {
        const char* input;
        int line;
    };
    const TCase cases[] = {
        {"\ta\n", 1},                   // first node below the top level
        {"a\n\tb\n\t\t\t\tc\n", 3},     // two levels deeper than the line before
        {"a\nb\\q\n", 2},               // unknown escape
        {"a\\\n", 1},                   // backslash at the end
        {"a\\x4\n", 1},                 // short \x
        {"a\\xZZ\n", 1},                // bad hex
        {"a\n\n\nb\t[1,2]\n", 4},       // two indexes only (line numbers count blanks)
        {"a\t[1,2,x]\n", 1},            // not a number
        {"a\t[1,2,99999999999]\n", 1},  // out of range
        {"a\t[1, 2,3]\n", 1},           // blank inside
        {"a\tb\n", 1},                  // text after a TAB
        {"a\t[1,2,3]\tz\n", 1},         // more after the indexes
        {"a\t\n", 1},                   // TAB with nothing after
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.input);
        TOwned<TProbeTree> tv(new TProbeTree(nullptr));
        Build(tv->Items(), {"keep", "\tme"});
        TMemoryStream m;
        m.WriteString(c.input);
        m.SetPosition(0);
        // ADD_FAILURE records the failure and goes on, so the remaining inputs are still tried,
        // where FAIL would leave the whole test.
        try {
            tv->LoadFromStream(m);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Line(), c.line);
            EXPECT_NE(std::string(e.what()).find("line " + std::to_string(c.line)), std::string::npos) << e.what();
        }
        // The input has to be read to its end before the old nodes are touched. The unchanged
        // shape and the empty deletion list show that not even a deletion event ran.
        EXPECT_EQ(Shape(*tv), "keep(me)");
        EXPECT_TRUE(tv->deleted.empty());
    }
}

TEST(TreeViewStream, FilesRoundTripAndErrorsNameTheFile) {
    // The process id in the name keeps test runs that go on at the same time out of each other's
    // files.
    auto dir = std::filesystem::temp_directory_path() / ("vesker_tree_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string good = (dir / "tree.txt").string(), bad = (dir / "bad.txt").string();
    TOwned<TTreeView> tv(new TTreeView(nullptr));
    Build(tv->Items(), {"a", "\tb", "c"});
    tv->SaveToFile(good);
    TOwned<TTreeView> copy(new TTreeView(nullptr));
    copy->LoadFromFile(good);
    EXPECT_EQ(Shape(*copy), "a(b) c");
    // The temporary stream is closed at the end of this statement, so the text is in the file
    // before it is loaded. Its second line jumps from level 0 to level 2.
    std::ofstream(bad) << "a\n\t\tb\n";
    try {
        copy->LoadFromFile(bad);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.File(), bad);
        EXPECT_EQ(e.Line(), 2);
    }
    EXPECT_EQ(Shape(*copy), "a(b) c");
    EXPECT_THROW(copy->LoadFromFile((dir / "missing.txt").string()), EFOpenError);
    std::filesystem::remove_all(dir);
}

// Unlike malformed input, a throwing handler does not keep the old tree. The old node is reported
// and removed, the new nodes are put in place, and then the error reaches the caller. A caller
// that catches it must expect the tree to be loaded.
TEST(TreeViewStream, LoadingRunsTheOldNodesDeletionAndStillLoadsWhenAHandlerThrows) {
    TOwned<TProbeTree> tv(new TProbeTree(nullptr));
    Build(tv->Items(), {"old"});
    tv->OnDeletion = TTVExpandedEvent(tv.get(), [](TObject*, TTreeNode*) { throw EInvalidOperation("no"); });
    TMemoryStream m;
    m.WriteString("new\n\tchild\n");
    m.SetPosition(0);
    EXPECT_THROW(tv->LoadFromStream(m), EInvalidOperation);
    EXPECT_EQ(tv->deleted, std::vector<std::string>{"old"});
    EXPECT_EQ(Shape(*tv), "new(child)");
}

// ------------------------------------------------------ class and forms ---

TEST(TreeViewClass, RegisteredWithPublishedPropertiesAndItsNodesAsData) {
    const TClassInfo* cls = GetClass("TTreeView");
    ASSERT_NE(cls, nullptr);
    ASSERT_NE(GetClass("TCustomTreeView"), nullptr);
    TOwned<TComponent> made(cls->Create(nullptr));
    auto* tv = dynamic_cast<TTreeView*>(made.get());
    ASSERT_NE(tv, nullptr);
    const TPropInfo* hide = cls->FindProp("HideSelection");
    ASSERT_NE(hide, nullptr);
    EXPECT_EQ(hide->Get(*tv), TValue(true));
    hide->Set(*tv, TValue(false));
    EXPECT_FALSE(tv->HideSelection());
    EXPECT_EQ(cls->FindProp("Indent")->Get(*tv), TValue(std::int64_t{19}));
    ASSERT_NE(cls->FindProp("OnDeletion"), nullptr);
    EXPECT_EQ(TCustomTreeView::StaticClass().FindProp("ReadOnly"), nullptr);  // left unpublished

    const TCustomDataInfo* data = cls->FindCustomData("Items");
    ASSERT_NE(data, nullptr);
    // An empty tree gives no value instead of an empty list, so a writer can leave the entry out.
    EXPECT_FALSE(data->Write(*tv).has_value());  // nothing to store
    Build(tv->Items(), {"a b", "\tc\\d"});
    auto lines = data->Write(*tv);
    ASSERT_TRUE(lines.has_value());
    // The lines use the same format as the stream, without line ends: a TAB for the level and each
    // backslash in the text doubled. Reading them back gives c\d with one backslash, and errors
    // number the list's lines from 1.
    EXPECT_EQ(*lines, (std::vector<std::string>{"a b", "\tc\\\\d"}));
    TOwned<TTreeView> copy(new TTreeView(nullptr));
    data->Read(*copy, *lines);
    EXPECT_EQ(Shape(*copy), "a b(c\\d)");
    try {
        data->Read(*copy, {"x", "\t\ty"});
        ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Line(), 2);
    }
}

TEST(TreeViewClass, FormFilesHoldTheNodes) {
    const char* text =
        "object Root: TComponent\n"
        "  object Tree: TTreeView\n"
        "    Items = (\n"
        "      'Customers:Name'\n"
        "      #9+'Orders:No'+#9+'[1,1,-1]'\n"
        "      'Notes')\n"
        "  end\n"
        "end\n";
    TOwned<TComponent> root(ReadComponentFromText(text, nullptr));
    auto* tv = dynamic_cast<TTreeView*>(root->FindComponent("Tree"));
    ASSERT_NE(tv, nullptr);
    // #9 is the TAB character in form text, so the second item reads as level 1, "Orders:No",
    // another TAB and the indexes. The tree is then written and read once more to check both
    // directions.
    EXPECT_EQ(Shape(*tv), "Customers:Name(Orders:No) Notes");
    EXPECT_EQ(tv->Items()[1]->ImageIndex(), 1);
    TOwned<TComponent> again(ReadComponentFromText(WriteComponentToText(*root), nullptr));
    EXPECT_EQ(Shape(*dynamic_cast<TTreeView*>(again->FindComponent("Tree"))), Shape(*tv));
}

// ------------------------------------------------------------ front end ---

namespace {

// A peer that records what it is told and, like a widget whose signals are
// forwarded, feeds selection and expansion straight back as user input.
class TEchoPeer : public TTreeViewPeer {
public:
    // The view is held by reference and called back from the notifications, so it must outlive the
    // peer.
    explicit TEchoPeer(TCustomTreeView& view) : FView(view) {}
    // Not logged, so general control changes never appear in the sequences that the tests compare.
    void Changed(TControlChange) override {}
    void NodeAdded(TTreeNode* n) override {
        log.push_back("add " + std::string(n->Text()) +
                      (n->Parent() ? " under " + std::string(n->Parent()->Text()) : ""));
    }
    void NodeDeleting(TTreeNode* n) override { log.push_back("delete " + std::string(n->Text())); }
    void NodeChanged(TTreeNode* n, TTreeNodeChange what) override {
        log.push_back(std::string(what == TTreeNodeChange::Text ? "text " : "images ") + std::string(n->Text()));
    }
    // The echo hands back the state the node already has. The view must see that nothing differs,
    // or each notification would lead to another. SelectionChanged does the same with the
    // selection, where the node may be null.
    void NodeExpandedChanged(TTreeNode* n) override {
        log.push_back((n->Expanded() ? "expand " : "collapse ") + std::string(n->Text()));
        FView.UserSetExpanded(n, n->Expanded());
    }
    void SelectionChanged(TTreeNode* n) override {
        log.push_back("select " + (n ? std::string(n->Text()) : std::string("none")));
        FView.UserSelect(n);
    }
    void NodesCleared() override { log.push_back("clear"); }
    void ViewChanged(TTreeViewChange) override { log.push_back("view"); }
    void BeginUpdate() override { log.push_back("begin"); }
    void EndUpdate() override { log.push_back("end"); }
    std::vector<std::string> log;

private:
    TCustomTreeView& FView;
};

class TTreeWidgetSet : public TWidgetSet {
public:
    std::unique_ptr<TControlPeer> CreatePeer(TControl& control) override {
        auto* view = dynamic_cast<TCustomTreeView*>(&control);
        if (!view) return nullptr;
        auto p = std::make_unique<TEchoPeer>(*view);
        // Keeps a plain pointer to the peer before ownership passes to the caller. It is valid as
        // long as the caller keeps the peer, and each newly created one replaces it. Controls that
        // are not tree views get no peer.
        last = p.get();
        return p;
    }
    TEchoPeer* last = nullptr;
};

// The widget set must be registered before HandleNeeded, which is the step that creates the peer.
// TearDown goes the other way: the tree is destroyed while the widget set is still registered, and
// the peer pointer is not used after that.
class TreeViewPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetWidgetSet(&ws);
        tv.reset(new TProbeTree(nullptr));
        tv->HandleNeeded();
        peer = ws.last;
        ASSERT_NE(peer, nullptr);
    }
    void TearDown() override {
        tv.reset();
        SetWidgetSet(nullptr);
    }
    TTreeWidgetSet ws;
    TOwned<TProbeTree> tv;
    TEchoPeer* peer = nullptr;
};

}  // namespace

TEST_F(TreeViewPeerTest, ModelChangesReachThePeerIncrementallyWithoutEcho) {
    TTreeNode* a = tv->Items().Add(nullptr, "a");
    TTreeNode* b = tv->Items().AddChild(a, "b");
    tv->Items().AddChild(b, "c");
    b->SetText("B");
    b->SetImageIndex(3);
    a->Expand(false);
    tv->SetSelection(b);
    tv->SetReadOnly(true);
    EXPECT_EQ(peer->log, (std::vector<std::string>{"add a", "add b under a", "add c under b", "text B", "images B",
                                                   "expand a", "select B", "view"}));
    EXPECT_EQ(tv->changes, std::vector<TTreeNode*>{b});  // the echo reported nothing more
    peer->log.clear();
    a->Delete();
    tv->Items().Add(nullptr, "x");
    tv->Items().Clear();
    // Removing a subtree tells the peer about its top node alone, with no line for b or c, and the
    // lost selection follows. Clear is a single message instead of one for each node.
    EXPECT_EQ(peer->log, (std::vector<std::string>{"delete a", "select none", "add x", "clear"}));
    EXPECT_EQ(tv->changes, (std::vector<TTreeNode*>{b, nullptr}));
    peer->log.clear();
    TMemoryStream m;
    m.WriteString("p\n\tq\n");
    m.SetPosition(0);
    tv->LoadFromStream(m);
    // Loading wraps its additions in one begin and end pair, so a front end can hold back
    // repainting. Parents are added before their children. The tree was empty beforehand, and no
    // clear is sent.
    EXPECT_EQ(peer->log, (std::vector<std::string>{"begin", "add p", "add q under p", "end"}));
}

TEST_F(TreeViewPeerTest, UserInputGoesThroughTheModelOnce) {
    Build(tv->Items(), {"a", "\tb"});
    TTreeNode* a = tv->Items()[0];
    TTreeNode* b = tv->Items()[1];
    int dbl = 0;
    tv->OnDblClick = TNotifyEvent(tv.get(), [&](TObject*) { ++dbl; });
    // Drops the two additions that Build caused, so an empty log below means that the user's
    // actions sent nothing back.
    peer->log.clear();

    tv->UserSelect(b);
    EXPECT_EQ(tv->changes, std::vector<TTreeNode*>{b});
    tv->UserSetExpanded(a, true);
    EXPECT_TRUE(a->Expanded());
    EXPECT_EQ(tv->Selected(), b);  // expanding selects nothing
    tv->UserDblClick();
    EXPECT_EQ(dbl, 1);
    EXPECT_TRUE(peer->log.empty());  // nothing of the user's own input echoes back

    std::string edited;
    // The handler gets the text by reference and may change it before it is stored. The peer hears
    // nothing about "typed", which the user entered as it stands, but is told about "SHOUT",
    // because the stored text differs from what was entered.
    tv->OnEdited = TTVEditedEvent(tv.get(), [&](TObject*, TTreeNode*, std::string& s) {
        edited = s;
        if (s == "shout") s = "SHOUT";
    });
    EXPECT_TRUE(tv->CanEdit(a));
    EXPECT_TRUE(tv->UserEdit(a, "typed"));
    EXPECT_EQ(a->Text(), "typed");
    EXPECT_TRUE(peer->log.empty());
    EXPECT_TRUE(tv->UserEdit(a, "shout"));
    EXPECT_EQ(a->Text(), "SHOUT");
    EXPECT_EQ(peer->log, std::vector<std::string>{"text SHOUT"});
    tv->SetReadOnly(true);
    // Emptied so that the last check can tell whether the handler ran: a refused edit must not
    // raise OnEdited, and the node keeps its text.
    edited.clear();
    EXPECT_FALSE(tv->CanEdit(a));
    EXPECT_FALSE(tv->UserEdit(a, "refused"));
    EXPECT_EQ(a->Text(), "SHOUT");
    EXPECT_TRUE(edited.empty());
}
