/*
 * Holds the nodes of one tree view: creates them in pooled memory, links them under a hidden root,
 * numbers them in index order and deletes them. The adding methods go through InsertNode; Delete
 * and Clear go through RemoveNodes, which marks, announces, unlinks, destroys and then reports, in
 * that order. A list caches a prefix of the index order, grown on demand and cut back when a
 * change moves its nodes. Adding and deleting are refused while deletion handlers run, and an
 * exception from a handler is kept until the removal is done.
 */
#include "TreeNodes.h"

#include "TreeView.h"
#include "detail/BlockPool.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

namespace vcl {

// =========================================================== TTreeNodes ===

const TClassInfo& TTreeNodes::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTreeNodes, TPersistent>("TTreeNodes");
    return info;
}

// ---------------------------------------------------------- node memory ---

struct TTreeNodes::TNodeMemory : TBlockPool<sizeof(TTreeNode), alignof(TTreeNode), true> {};

TTreeNodes* TTreeNodes::OwnerOf(const TTreeNode* node) noexcept {
    // Works just for nodes taken from the pool; the hidden root is allocated on its own and must
    // not be passed.
    return static_cast<TTreeNodes*>(TNodeMemory::HeaderOf(node));
}

TTreeNode* TTreeNodes::NewNode(TTreeNode* parent) {
    void* p = FNodeMemory->Take();
    try {
        return new (p) TTreeNode(parent);
    } catch (...) {
        FNodeMemory->Give(p);
        throw;
    }
}

void TTreeNodes::DestroyNode(TTreeNode* node) noexcept {
    // Comes before the destructor, since the test reads the node's own slots. The map is keyed by
    // address, so an entry left behind could be taken for that of a later node placed there.
    if (node->HasWideImage()) FWideImages.erase(node);
    node->~TTreeNode();
    FNodeMemory->Give(node);
}

TTreeNodes::TTreeNodes(TCustomTreeView* owner)
    : FNodeMemory(std::make_unique<TNodeMemory>()), FOwner(owner), FRoot(new TTreeNode(nullptr)) {
    FNodeMemory->SetHeader(this);
    FRoot->FData = this;
}

TTreeNodes::~TTreeNodes() {
    // The view has raised the deletion events; whatever is left goes silently.
    // Always the first child goes, once it has no children of its own.
    TTreeNode* n = FRoot->FFirstChild;
    while (n) {
        if (n->FFirstChild) {
            n = n->FFirstChild;
            continue;
        }
        // Moving the parent's first child on leaves the parent childless once the last sibling has
        // gone, so climbing to it finds it ready to be destroyed. There is no recursion, so a deep
        // tree does not exhaust the stack.
        TTreeNode* next = n->FNextSibling ? n->FNextSibling : n->FParent;
        n->FParent->FFirstChild = n->FNextSibling;
        DestroyNode(n);
        n = next == FRoot ? nullptr : next;
    }
    delete FRoot;
}

TTreeNode* TTreeNodes::GetFirstNode() const { return FRoot->FFirstChild; }

TTreeNode* TTreeNodes::NextNode(const TTreeNode* node) const {
    if (node->FFirstChild) return node->FFirstChild;
    // Without children, the next node is the next sibling of the nearest node on the way up that
    // has one; reaching the root means the order has ended.
    for (const TTreeNode* n = node; n != FRoot; n = n->FParent)
        if (n->FNextSibling) return n->FNextSibling;
    return nullptr;
}

bool TTreeNodes::IsCached(const TTreeNode* node) const {
    // FAbsIndex is not reset when the prefix shrinks, so the list slot has to confirm it: when B
    // is inserted before A at place 4 and then numbered, A still says 4 while the slot holds B.
    return node->FAbsIndex >= 0 && node->FAbsIndex < FCached &&
           FList[static_cast<std::size_t>(node->FAbsIndex)] == node;
}

// Extends the cached prefix up to `index`, or until `target` is numbered.
void TTreeNodes::CacheUpTo(int index, const TTreeNode* target) const {
    int k = FCached;
    TTreeNode* n = k == 0 ? FRoot->FFirstChild : NextNode(FList[static_cast<std::size_t>(k - 1)]);
    while (n && k <= index) {
        if (static_cast<std::size_t>(k) < FList.size()) FList[static_cast<std::size_t>(k)] = n;
        else FList.push_back(n);
        n->FAbsIndex = k++;
        if (n == target) break;
        n = NextNode(n);
    }
    FCached = k;
    // Slots past the prefix are leftovers that get overwritten; once the whole tree is numbered,
    // those beyond the count are dropped.
    if (FCached == FCount) FList.resize(static_cast<std::size_t>(FCount));
}

TTreeNode* TTreeNodes::GetNodeFromIndex(int index) const {
    if (index < 0 || index >= FCount)
        throw EListError("Tree node index out of bounds (" + std::to_string(index) + ") in " + FOwner->DisplayName() +
                         ", which holds " + std::to_string(FCount) + " nodes");
    if (index >= FCached) CacheUpTo(index, nullptr);
    return FList[static_cast<std::size_t>(index)];
}

// True when a new last child of `parent` becomes the last node in index
// order, that is when the last node is `parent` or lies below it. Looks at
// most a few dozen levels up; deeper, the answer is no and the index cache is
// renumbered lazily instead.
bool TTreeNodes::EndsOnLastNode(const TTreeNode* parent) const {
    if (parent == FRoot) return true;
    if (FCount == 0 || FCached != FCount) return false;
    const TTreeNode* n = FList[static_cast<std::size_t>(FCount - 1)];
    // The last node's ancestor at parent's level is the one to compare: parent at level 1 and the
    // last node at level 3 means two steps up. A negative difference means parent lies deeper and
    // cannot be an ancestor.
    int up = n->FLevel - parent->FLevel;
    if (up < 0 || up > 64) return false;
    while (up-- > 0) n = n->FParent;
    return n == parent;
}

void TTreeNodes::CheckChangeable() const {
    if (FDeletingDepth > 0)
        throw EInvalidOperation("The nodes of " + FOwner->DisplayName() +
                                " cannot be added or deleted while a node deletion runs");
}

void TTreeNodes::CheckNode(const TTreeNode* node, const char* what) const {
    if (node && node->Owner() != this)
        throw EInvalidOperation(std::string("The ") + what + " given to " + FOwner->DisplayName() +
                                " is a node of another tree view");
}

TTreeNode* TTreeNodes::ParentOf(TTreeNode* sibling) const { return sibling ? sibling->FParent : FRoot; }

TTreeNode* TTreeNodes::InsertNode(TTreeNode* parent, TTreeNode* before, const TNewNode& init) {
    CheckChangeable();
    TTreeNode* node = NewNode(parent);
    node->FData = init.Data;
    // Storing the text and images and growing the list can throw, so they come before linking: on
    // failure the node is destroyed with the sibling links and counts untouched.
    try {
        node->FText = init.Text;
        if (init.ImageIndex != 0 || init.SelectedIndex != 0 || init.StateIndex != -1) {
            node->StoreImage(TTreeNode::kImage, init.ImageIndex);
            node->StoreImage(TTreeNode::kSelected, init.SelectedIndex);
            node->StoreImage(TTreeNode::kState, init.StateIndex);
        }

        // Index cache: an append that lands at the end keeps it whole, once it
        // has been asked for (a tree only built and walked never fills it); any
        // other insertion renumbers from the first place it can have moved.
        if (!before) {
            if (FCached == FCount && FCached > 0 && EndsOnLastNode(parent)) {
                if (static_cast<std::size_t>(FCount) < FList.size()) FList[static_cast<std::size_t>(FCount)] = node;
                else FList.push_back(node);
                node->FAbsIndex = FCount;
                ++FCached;
            } else if (parent != FRoot && IsCached(parent)) {
                // The parent and what precedes it keep their places. With the parent at 3 the
                // prefix is cut to 4 entries, even if earlier children at 4 and 5 do not move.
                FCached = std::min(FCached, parent->FAbsIndex + 1);
            }
        } else if (IsCached(before)) {
            // The new node takes this place and pushes before and its followers on by one.
            FCached = before->FAbsIndex;
        }
    } catch (...) {
        DestroyNode(node);
        throw;
    }

    // Link among the siblings.
    if (!before) {
        if (TTreeNode* first = parent->FFirstChild) {
            TTreeNode* last = first->FPrevCyclic;
            last->FNextSibling = node;
            node->FPrevCyclic = last;
            first->FPrevCyclic = node;
        } else {
            parent->FFirstChild = node;
            node->FPrevCyclic = node;
        }
        // An append leaves the other numbers right, and the old count is the new child's place.
        if (parent->FChildrenNumbered) node->FSibIndex = parent->FCount;
    } else {
        node->FNextSibling = before;
        node->FPrevCyclic = before->FPrevCyclic;  // the last child when before is the first
        // The steps here still need the old FPrevCyclic of before, so it is overwritten last.
        if (parent->FFirstChild == before) parent->FFirstChild = node;
        else before->FPrevCyclic->FNextSibling = node;
        before->FPrevCyclic = node;
        parent->FChildrenNumbered = false;
    }
    ++parent->FCount;
    ++FCount;

    if (auto* p = FOwner->TreePeer()) p->NodeAdded(node);
    return node;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, std::string_view text) { return AddObject(sibling, text, nullptr); }

TTreeNode* TTreeNodes::AddObject(TTreeNode* sibling, std::string_view text, void* data) {
    CheckNode(sibling, "sibling");
    // The sibling only selects the parent: the new node becomes the last child, not the one right
    // after sibling.
    return InsertNode(ParentOf(sibling), nullptr, {text, data});
}

TTreeNode* TTreeNodes::AddFirst(TTreeNode* sibling, std::string_view text) {
    return AddObjectFirst(sibling, text, nullptr);
}

TTreeNode* TTreeNodes::AddObjectFirst(TTreeNode* sibling, std::string_view text, void* data) {
    CheckNode(sibling, "sibling");
    TTreeNode* parent = ParentOf(sibling);
    return InsertNode(parent, parent->FFirstChild, {text, data});
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, std::string_view text) {
    return AddChildObject(parent, text, nullptr);
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, std::string_view text, void* data) {
    CheckNode(parent, "parent");
    return InsertNode(parent ? parent : FRoot, nullptr, {text, data});
}

TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* parent, std::string_view text) {
    return AddChildObjectFirst(parent, text, nullptr);
}

TTreeNode* TTreeNodes::AddChildObjectFirst(TTreeNode* parent, std::string_view text, void* data) {
    CheckNode(parent, "parent");
    TTreeNode* p = parent ? parent : FRoot;
    return InsertNode(p, p->FFirstChild, {text, data});
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, std::string_view text) {
    return InsertObject(sibling, text, nullptr);
}

TTreeNode* TTreeNodes::InsertObject(TTreeNode* sibling, std::string_view text, void* data) {
    CheckNode(sibling, "sibling");
    // A null sibling gives the root as parent and nothing to stand before, so the node is appended
    // at the top level.
    return InsertNode(ParentOf(sibling), sibling, {text, data});
}

void TTreeNodes::Delete(TTreeNode* node) {
    if (!node) return;
    CheckNode(node, "node");
    CheckChangeable();
    RemoveNodes(node, false, false);
}

void TTreeNodes::Clear() {
    CheckChangeable();
    RemoveNodes(FRoot, true, false);
}

// Clears the tree one leaf at a time: each node has its deletion event, is reported to the peer
// and is destroyed before the next one's turn, whereas Clear raises the events for the whole tree
// first and tells the peer once.
void TTreeNodes::ClearLeafByLeaf() {
    CheckChangeable();
    TTreeNode* n = FRoot->FFirstChild;
    if (!n) return;
    while (n->FFirstChild) n = n->FFirstChild;
    TCustomTreeView& view = *FOwner;
    bool selectionLost = false;
    FList.clear();
    FCached = 0;
    std::exception_ptr firstError;
    while (n) {
        // The leaf that goes is its parent's first child: the siblings
        // before it have gone.
        n->FDeleting = true;
        if (n == view.FSelected) {
            view.FSelected = nullptr;
            selectionLost = true;
        }
        ++FDeletingDepth;
        try {
            view.NodeLeaving(n);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        --FDeletingDepth;
        // In a try block of its own, so a failing handler does not keep the peer from hearing of
        // the node.
        try {
            if (auto* p = view.TreePeer()) p->NodeDeleting(n);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
        TTreeNode* parent = n->FParent;
        TTreeNode* next = n->FNextSibling;
        parent->FFirstChild = next;
        if (next) {
            next->FPrevCyclic = n->FPrevCyclic;  // the last child
            parent->FChildrenNumbered = false;
        }
        --parent->FCount;
        --FCount;
        DestroyNode(n);
        if (next) {
            while (next->FFirstChild) next = next->FFirstChild;
            n = next;
        } else {
            // With its last child gone the parent is a leaf itself and goes next; the hidden root
            // stays.
            n = parent == FRoot ? nullptr : parent;
        }
    }
    FRoot->FChildrenNumbered = true;

    AfterRemoval(selectionLost, firstError);
    if (firstError) std::rethrow_exception(firstError);
}

void TTreeNodes::BeginUpdate() {
    if (FUpdateCount++ == 0)
        if (auto* p = FOwner->TreePeer()) p->BeginUpdate();
}

void TTreeNodes::EndUpdate() {
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) {
        if (auto* p = FOwner->TreePeer()) p->EndUpdate();
        if (FRemovedInUpdate) {
            FRemovedInUpdate = false;
            if (!FOwner->FDestroying) FOwner->NodesRemoved();
        }
    }
}

TTreeNode* TTreeNodes::FirstRemoved(TTreeNode* top, bool keepTop) noexcept {
    // Descends to the leaf that goes first, as children are visited before their parent. With
    // keepTop, top must have a child.
    TTreeNode* n = keepTop ? top->FFirstChild : top;
    while (n->FFirstChild) n = n->FFirstChild;
    return n;
}

TTreeNode* TTreeNodes::NextRemoved(TTreeNode* n, TTreeNode* top, bool keepTop) noexcept {
    // For top A with children B and C, and D below B, the order is D, B, C, A. Ending here keeps
    // A's own siblings out; with keepTop the walk ends after C.
    if (n == top) return nullptr;
    if (n->FNextSibling) {
        n = n->FNextSibling;
        while (n->FFirstChild) n = n->FFirstChild;
        return n;
    }
    n = n->FParent;
    return keepTop && n == top ? nullptr : n;
}

int TTreeNodes::MarkRemoved(TTreeNode* top, bool keepTop) {
    int count = 0;
    // Marks the whole set before the first event, so handlers see Deleting() true for nodes whose
    // turn is still to come.
    for (TTreeNode* n = FirstRemoved(top, keepTop); n; n = NextRemoved(n, top, keepTop)) {
        n->FDeleting = true;
        ++count;
    }
    return count;
}

void TTreeNodes::AnnounceRemoval(TTreeNode* top, bool keepTop, std::exception_ptr& firstError) {
    TCustomTreeView& view = *FOwner;
    // The deletion events, while the whole tree is still in place.
    ++FDeletingDepth;
    for (TTreeNode* n = FirstRemoved(top, keepTop); n; n = NextRemoved(n, top, keepTop)) {
        try {
            view.NodeLeaving(n);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    --FDeletingDepth;

    try {
        if (auto* p = view.TreePeer()) {
            // The peer gets one call for a full clear, otherwise one for each removed subtree and
            // none for the nodes inside it.
            if (top == FRoot) p->NodesCleared();
            else if (keepTop)
                for (TTreeNode* c = top->FFirstChild; c; c = c->FNextSibling) p->NodeDeleting(c);
            else p->NodeDeleting(top);
        }
    } catch (...) {
        if (!firstError) firstError = std::current_exception();
    }
}

void TTreeNodes::UnlinkRemoved(TTreeNode* top, bool keepTop, int removed) {
    // The index cache: a removed tail keeps it whole, anything else renumbers
    // from the first removed place on.
    TTreeNode* first = keepTop ? top->FFirstChild : top;
    if (top == FRoot) {
        FList.clear();
        FCached = 0;
    } else if (IsCached(first)) {
        // The removed nodes are consecutive in index order. With 10 nodes cached, removing 3 from
        // place 7 reaches the end, so a cut to 7 leaves the cache complete; removing 3 from place
        // 4 leaves a prefix of 4.
        int at = first->FAbsIndex;
        if (FCached == FCount && at + removed == FCount) FList.resize(static_cast<std::size_t>(at));
        FCached = at;
    }

    if (keepTop) {
        top->FFirstChild = nullptr;
        top->FCount = 0;
        top->FChildrenNumbered = true;
    } else {
        TTreeNode* parent = top->FParent;
        TTreeNode* first = parent->FFirstChild;
        TTreeNode* next = top->FNextSibling;
        if (top == first) {
            parent->FFirstChild = next;
            if (next) next->FPrevCyclic = top->FPrevCyclic;  // the last child
        } else {
            TTreeNode* prev = top->FPrevCyclic;
            prev->FNextSibling = next;
            if (next) next->FPrevCyclic = prev;
            else first->FPrevCyclic = prev;  // prev is the last child now
        }
        // Removing the last child shifts no sibling, so the numbers stay valid then.
        if (next) parent->FChildrenNumbered = false;
        --parent->FCount;
    }
    FCount -= removed;
}

void TTreeNodes::RemoveNodes(TTreeNode* top, bool keepTop, bool swallow) {
    // With nothing to remove no event is raised, and FirstRemoved must not be called without a
    // child.
    if (keepTop && !top->FFirstChild) return;

    const int removed = MarkRemoved(top, keepTop);
    TCustomTreeView& view = *FOwner;
    // After marking, the flag tells whether the selection lies in the removed set without climbing
    // the tree.
    bool selectionLost = view.FSelected && view.FSelected->FDeleting;
    if (selectionLost) view.FSelected = nullptr;

    std::exception_ptr firstError;
    // Found before unlinking, which with keepTop clears the link from top to its first child.
    TTreeNode* const first = FirstRemoved(top, keepTop);
    AnnounceRemoval(top, keepTop, firstError);
    UnlinkRemoved(top, keepTop, removed);
    // Unlinked, the removed nodes keep their links to each other: each
    // finds the next before it goes.
    for (TTreeNode* n = first; n;) {
        TTreeNode* next = NextRemoved(n, top, keepTop);
        DestroyNode(n);
        n = next;
    }

    AfterRemoval(selectionLost, firstError);
    // Raised again only now, with the nodes already destroyed; swallow drops the error.
    if (firstError && !swallow) std::rethrow_exception(firstError);
}

void TTreeNodes::AfterRemoval(bool selectionLost, std::exception_ptr& firstError) {
    TCustomTreeView& view = *FOwner;
    // A handler may have selected another node meanwhile; then no null selection is reported.
    if (selectionLost && !view.FSelected && !view.FDestroying) {
        try {
            if (auto* p = view.TreePeer()) p->SelectionChanged(nullptr);
            view.Change(nullptr);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    // During an update the report is put off, and the outermost EndUpdate makes it once for the
    // removals so far.
    if (FUpdateCount > 0) FRemovedInUpdate = true;
    else if (!view.FDestroying) {
        try {
            view.NodesRemoved();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
}

}  // namespace vcl
