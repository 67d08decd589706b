/*
 * Holds the nodes of a tree view, keeps an optional peer in step with them, and saves and loads
 * them as indented text. All nodes hang below a hidden root at level -1 and are linked to parent,
 * siblings and first and last child. Child indexes and absolute indexes are cached and renumbered
 * on demand, so changes to the tree have to cut these caches back. Insertions meet in InsertNode
 * and removals in RemoveNodes, which keep links, counts, caches, selection and peer in agreement.
 * While deletion events run, adding and deleting nodes is refused.
 */
#include "ComCtrls.h"

#include "ImgList.h"
#include "Menus.h"
#include "detail/BlockPool.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <new>
#include <limits>
#include <string_view>

namespace vcl {

// ============================================================ TTreeNode ===

const TClassInfo& TTreeNode::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTreeNode, TPersistent>("TTreeNode");
    return info;
}

// The hidden root is the node without a parent and gets level -1, so top-level nodes come out at
// level 0.
TTreeNode::TTreeNode(TTreeNodes* owner, TTreeNode* parent)
    : FParent(parent), FLevel(parent ? parent->FLevel + 1 : -1), FOwner(owner) {}

TCustomTreeView* TTreeNode::TreeView() const { return FOwner->Owner(); }

// Hides the root from callers: a top-level node has FParent set to the root but reports no parent.
// Code in this unit that relinks nodes uses FParent instead.
TTreeNode* TTreeNode::Parent() const { return FParent && FParent->FLevel >= 0 ? FParent : nullptr; }

void TTreeNode::SetText(const std::string& value) {
    // An equal value returns early, so the peer hears of real changes only. The other setters of a
    // node follow the same pattern.
    if (value == FText) return;
    FText = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Text);
}

void TTreeNode::SetImageIndex(int value) {
    if (value == FImageIndex) return;
    FImageIndex = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

void TTreeNode::SetSelectedIndex(int value) {
    if (value == FSelectedIndex) return;
    FSelectedIndex = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

void TTreeNode::SetStateIndex(int value) {
    if (value == FStateIndex) return;
    FStateIndex = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

void TTreeNode::SetHasChildren(bool value) {
    if (value == FHasChildren) return;
    FHasChildren = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::HasChildren);
}

TTreeNode* TTreeNode::GetNextChild(const TTreeNode* child) const {
    // A node that is not a child of this one yields null rather than a sibling from elsewhere in
    // the tree.
    return child && child->FParent == this ? child->FNextSibling : nullptr;
}

TTreeNode* TTreeNode::GetPrevChild(const TTreeNode* child) const {
    return child && child->FParent == this ? child->FPrevSibling : nullptr;
}

TTreeNode* TTreeNode::GetNext() const { return FOwner->NextNode(this); }

TTreeNode* TTreeNode::GetPrev() const {
    // The previous sibling's last descendant, or the parent.
    if (TTreeNode* n = FPrevSibling) {
        while (n->FLastChild) n = n->FLastChild;
        return n;
    }
    return Parent();
}

TTreeNode* TTreeNode::Item(int index) const {
    if (index < 0 || index >= FCount)
        throw EListError("Tree node " + FText + ": child index out of bounds (" + std::to_string(index) + ")");
    TTreeNode* n;
    // Walks from the nearer end. With 10 children, index 7 starts at the last child, number 9, and
    // takes two steps back; index 5 still starts at the front.
    if (index <= FCount / 2) {
        n = FFirstChild;
        for (int i = 0; i < index; ++i) n = n->FNextSibling;
    } else {
        n = FLastChild;
        for (int i = FCount - 1; i > index; --i) n = n->FPrevSibling;
    }
    return n;
}

void TTreeNode::NumberChildren() {
    int i = 0;
    for (TTreeNode* c = FFirstChild; c; c = c->FNextSibling) c->FSibIndex = i++;
    FChildrenNumbered = true;
}

int TTreeNode::Index() const {
    // Sibling indexes are numbered for all children of the parent at once and then reused until an
    // insertion or removal ahead of other siblings marks them out of date.
    if (!FParent->FChildrenNumbered) FParent->NumberChildren();
    return FSibIndex;
}

int TTreeNode::AbsoluteIndex() const {
    // Numbers nodes in index order until this one is reached. The huge index takes away the other
    // limit of CacheUpTo, so only the target or the end of the tree stops it.
    if (!FOwner->IsCached(this)) FOwner->CacheUpTo(std::numeric_limits<int>::max(), this);
    return FAbsIndex;
}

bool TTreeNode::HasAsParent(const TTreeNode* node) const {
    if (!node) return false;
    // Starts at the parent, so a node is not its own ancestor.
    for (const TTreeNode* p = Parent(); p; p = p->Parent())
        if (p == node) return true;
    return false;
}

// The peer is left out when the change came from it, as in UserSetExpanded; telling it would echo
// the user's own action.
void TTreeNode::SetExpandedState(bool value, bool tellPeer) {
    if (value == FExpanded) return;
    FExpanded = value;
    if (tellPeer)
        if (auto* p = TreeView()->TreePeer()) p->NodeExpandedChanged(this);
}

void TTreeNode::SetExpanded(bool value) { SetExpandedState(value, true); }

namespace {
// The next node in index order that lies below `top`, or nullptr.
TTreeNode* NextBelow(TTreeNode* n, const TTreeNode* top) {
    // Children come first, then the next sibling of the node or of its nearest ancestor that has
    // one. Climbing ends at top, which keeps the walk inside that subtree and needs no recursion.
    // The starting node must lie below top.
    if (n->GetFirstChild()) return n->GetFirstChild();
    for (; n != top; n = n->GetParent())
        if (n->GetNextSibling()) return n->GetNextSibling();
    return nullptr;
}
} // namespace

void TTreeNode::Expand(bool recurse) {
    SetExpanded(true);
    if (recurse)
        for (TTreeNode* n = FFirstChild; n; n = NextBelow(n, this)) n->SetExpanded(true);
}

void TTreeNode::Collapse(bool recurse) {
    SetExpanded(false);
    if (recurse)
        for (TTreeNode* n = FFirstChild; n; n = NextBelow(n, this)) n->SetExpanded(false);
}

bool TTreeNode::IsVisible() const {
    // Tells whether all ancestors are expanded. The node's own expanded state does not matter, nor
    // does scrolling.
    for (const TTreeNode* p = Parent(); p; p = p->Parent())
        if (!p->FExpanded) return false;
    return true;
}

bool TTreeNode::Selected() const { return TreeView()->Selected() == this; }

void TTreeNode::Delete() { FOwner->Delete(this); }

void TTreeNode::DeleteChildren() {
    FOwner->CheckChangeable();
    FOwner->RemoveNodes(this, true, false);
}

// =========================================================== TTreeNodes ===

const TClassInfo& TTreeNodes::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTreeNodes, TPersistent>("TTreeNodes");
    return info;
}

// ---------------------------------------------------------- node memory ---

struct TTreeNodes::TNodeMemory : TBlockPool<sizeof(TTreeNode), alignof(TTreeNode)> {};

TTreeNode* TTreeNodes::NewNode(TTreeNode* parent) {
    // Nodes live in slots of a block pool, so they are made here and released through DestroyNode;
    // a plain delete would hand pool memory to the heap. The root alone is created with new and
    // deleted as such.
    void* p = FNodeMemory->Take();
    try {
        return new (p) TTreeNode(this, parent);
    } catch (...) {
        // The constructor raised, so there is no node to destroy, but its slot has to go back to
        // the pool.
        FNodeMemory->Give(p);
        throw;
    }
}

void TTreeNodes::DestroyNode(TTreeNode* node) noexcept {
    node->~TTreeNode();
    FNodeMemory->Give(node);
}

TTreeNodes::TTreeNodes(TCustomTreeView* owner)
    : FNodeMemory(std::make_unique<TNodeMemory>()), FOwner(owner), FRoot(new TTreeNode(this, nullptr)) {}

TTreeNodes::~TTreeNodes() {
    // The view has raised the deletion events; whatever is left goes silently.
    // Always the first child goes, once it has no children of its own.
    TTreeNode* n = FRoot->FFirstChild;
    // Walks down to a node without children, destroys it and moves on to its sibling or back to
    // its parent. No recursion is used, so the depth of the tree does not matter for the stack.
    // Back links and counts are not kept up because nothing reads them any more.
    while (n) {
        if (n->FFirstChild) {
            n = n->FFirstChild;
            continue;
        }
        TTreeNode* next = n->FNextSibling ? n->FNextSibling : n->FParent;
        // The parent's first child moves on with each destroyed node, so the parent counts as
        // childless when the walk comes back to it.
        n->FParent->FFirstChild = n->FNextSibling;
        DestroyNode(n);
        n = next == FRoot ? nullptr : next;
    }
    delete FRoot;
}

TTreeNode* TTreeNodes::GetFirstNode() const { return FRoot->FFirstChild; }

TTreeNode* TTreeNodes::NextNode(const TTreeNode* node) const {
    if (node->FFirstChild) return node->FFirstChild;
    // Climbs to the nearest ancestor with a next sibling and returns null after the last node.
    // Passing the root yields the first node of the tree.
    for (const TTreeNode* n = node; n != FRoot; n = n->FParent)
        if (n->FNextSibling) return n->FNextSibling;
    return nullptr;
}

bool TTreeNodes::IsCached(const TTreeNode* node) const {
    // FAbsIndex may be left over from before a change. It counts only if it lies inside the valid
    // prefix of FCached entries and that entry is this very node. The range test comes first, as
    // entries past the prefix can be out of date.
    return node->FAbsIndex >= 0 && node->FAbsIndex < FCached &&
           FList[static_cast<std::size_t>(node->FAbsIndex)] == node;
}

// Extends the cached prefix up to `index`, or until `target` is numbered.
void TTreeNodes::CacheUpTo(int index, const TTreeNode* target) const {
    int k = FCached;
    // Continues after the last valid entry, so earlier work is reused. With FCached at 3 and index
    // 5, nodes 3, 4 and 5 are numbered and FCached becomes 6.
    TTreeNode* n = k == 0 ? FRoot->FFirstChild : NextNode(FList[static_cast<std::size_t>(k - 1)]);
    while (n && k <= index) {
        // Entries past the prefix are stale and are overwritten; the list grows only when they are
        // used up.
        if (static_cast<std::size_t>(k) < FList.size()) FList[static_cast<std::size_t>(k)] = n;
        else FList.push_back(n);
        n->FAbsIndex = k++;
        if (n == target) break;
        n = NextNode(n);
    }
    FCached = k;
    // Once all nodes are numbered, stale entries behind them are cut off.
    if (FCached == FCount) FList.resize(static_cast<std::size_t>(FCount));
}

TTreeNode* TTreeNodes::GetNodeFromIndex(int index) const {
    if (index < 0 || index >= FCount)
        throw EListError("Tree node index out of bounds (" + std::to_string(index) + ") in " +
                         FOwner->DisplayName() + ", which holds " + std::to_string(FCount) + " nodes");
    // Reading indexes in ascending order numbers one node per call, so a loop over the whole tree
    // stays linear.
    if (index >= FCached) CacheUpTo(index, nullptr);
    return FList[static_cast<std::size_t>(index)];
}

// True when a new last child of `parent` becomes the last node in index
// order, that is when the last node is `parent` or lies below it. Looks at
// most a few dozen levels up; deeper, the answer is no and the index cache is
// renumbered lazily instead.
bool TTreeNodes::EndsOnLastNode(const TTreeNode* parent) const {
    if (parent == FRoot) return true;
    // The last node is known without a walk only when the cache covers the whole tree.
    if (FCount == 0 || FCached != FCount) return false;
    const TTreeNode* n = FList[static_cast<std::size_t>(FCount - 1)];
    // The difference in level says how far to climb: with the last node at level 3 and the parent
    // at level 1, the node two steps up is either the parent itself or proof that the last node
    // lies elsewhere.
    int up = n->FLevel - parent->FLevel;
    if (up < 0 || up > 64) return false;
    while (up-- > 0) n = n->FParent;
    return n == parent;
}

void TTreeNodes::CheckChangeable() const {
    // The depth is raised while RemoveNodes raises deletion events. It holds pointers to the nodes
    // being removed at that time, and a change made by a handler would invalidate them.
    if (FDeletingDepth > 0)
        throw EInvalidOperation("The nodes of " + FOwner->DisplayName() +
                                " cannot be added or deleted while a node deletion runs");
}

void TTreeNodes::CheckNode(const TTreeNode* node, const char* what) const {
    // Null passes, because callers give it a meaning of their own, such as the top level.
    if (node && node->FOwner != this)
        throw EInvalidOperation(std::string("The ") + what + " given to " + FOwner->DisplayName() +
                                " is a node of another tree view");
}

TTreeNode* TTreeNodes::ParentOf(TTreeNode* sibling) const { return sibling ? sibling->FParent : FRoot; }

// Adds a node ahead of before, or as the last child when before is null. The caller passes the
// root, not null, for a top-level node, and before must be a child of parent.
TTreeNode* TTreeNodes::InsertNode(TTreeNode* parent, TTreeNode* before, TNewNode init) {
    CheckChangeable();
    TTreeNode* node = NewNode(parent);
    node->FText = std::move(init.Text);
    node->FData = init.Data;
    node->FImageIndex = init.ImageIndex;
    node->FSelectedIndex = init.SelectedIndex;
    node->FStateIndex = init.StateIndex;

    // Index cache: an append that lands at the end keeps it whole; any other
    // insertion renumbers from the first place it can have moved.
    if (!before) {
        // FCount is still the old count here, which is also the index of a node appended at the
        // very end.
        if (FCached == FCount && EndsOnLastNode(parent)) {
            if (static_cast<std::size_t>(FCount) < FList.size()) FList[static_cast<std::size_t>(FCount)] = node;
            else FList.push_back(node);
            node->FAbsIndex = FCount;
            ++FCached;
        } else if (parent != FRoot && IsCached(parent)) {
            // The new node comes somewhere after its parent, so the prefix is cut right behind the
            // parent: with the parent at 4 and 10 valid entries, 5 stay. If the parent is not
            // cached, neither is anything after it. A top-level append lands behind the prefix and
            // needs no cut.
            FCached = std::min(FCached, parent->FAbsIndex + 1);
        }
    } else if (IsCached(before)) {
        // The new node takes the place of before, so entries ahead of it stay valid and the rest
        // are renumbered on demand.
        FCached = before->FAbsIndex;
    }

    // Link among the siblings.
    if (!before) {
        node->FPrevSibling = parent->FLastChild;
        if (parent->FLastChild) parent->FLastChild->FNextSibling = node;
        else parent->FFirstChild = node;
        parent->FLastChild = node;
        // An append leaves the siblings' numbers right, and the parent's old count is the new
        // node's index. An insertion ahead of a sibling shifts the later ones, so it marks the
        // numbering out of date instead.
        if (parent->FChildrenNumbered) node->FSibIndex = parent->FCount;
    } else {
        node->FNextSibling = before;
        node->FPrevSibling = before->FPrevSibling;
        if (before->FPrevSibling) before->FPrevSibling->FNextSibling = node;
        else parent->FFirstChild = node;
        before->FPrevSibling = node;
        parent->FChildrenNumbered = false;
    }
    ++parent->FCount;
    ++FCount;

    // The peer is told last, when links and counts already include the node.
    if (auto* p = FOwner->TreePeer()) p->NodeAdded(node);
    return node;
}

TTreeNode* TTreeNodes::Add(TTreeNode* sibling, const std::string& text) { return AddObject(sibling, text, nullptr); }

TTreeNode* TTreeNodes::AddObject(TTreeNode* sibling, const std::string& text, void* data) {
    CheckNode(sibling, "sibling");
    // Appends behind all siblings, not directly behind the given one. A null sibling stands for
    // the top level.
    return InsertNode(ParentOf(sibling), nullptr, {text, data});
}

TTreeNode* TTreeNodes::AddFirst(TTreeNode* sibling, const std::string& text) {
    return AddObjectFirst(sibling, text, nullptr);
}

TTreeNode* TTreeNodes::AddObjectFirst(TTreeNode* sibling, const std::string& text, void* data) {
    CheckNode(sibling, "sibling");
    TTreeNode* parent = ParentOf(sibling);
    // If the parent has no children yet, FFirstChild is null and InsertNode appends, which comes
    // to the same place.
    return InsertNode(parent, parent->FFirstChild, {text, data});
}

TTreeNode* TTreeNodes::AddChild(TTreeNode* parent, const std::string& text) {
    return AddChildObject(parent, text, nullptr);
}

TTreeNode* TTreeNodes::AddChildObject(TTreeNode* parent, const std::string& text, void* data) {
    CheckNode(parent, "parent");
    return InsertNode(parent ? parent : FRoot, nullptr, {text, data});
}

TTreeNode* TTreeNodes::AddChildFirst(TTreeNode* parent, const std::string& text) {
    return AddChildObjectFirst(parent, text, nullptr);
}

TTreeNode* TTreeNodes::AddChildObjectFirst(TTreeNode* parent, const std::string& text, void* data) {
    CheckNode(parent, "parent");
    TTreeNode* p = parent ? parent : FRoot;
    return InsertNode(p, p->FFirstChild, {text, data});
}

TTreeNode* TTreeNodes::Insert(TTreeNode* sibling, const std::string& text) {
    return InsertObject(sibling, text, nullptr);
}

TTreeNode* TTreeNodes::InsertObject(TTreeNode* sibling, const std::string& text, void* data) {
    CheckNode(sibling, "sibling");
    // The new node goes directly ahead of the sibling. With a null sibling it becomes the last
    // top-level node.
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
    // Removes everything below the hidden root and keeps the root, which must last as long as this
    // object.
    RemoveNodes(FRoot, true, false);
}

void TTreeNodes::BeginUpdate() {
    // Pairs may be nested; the peer hears of the outermost BeginUpdate and EndUpdate alone.
    if (FUpdateCount++ == 0)
        if (auto* p = FOwner->TreePeer()) p->BeginUpdate();
}

void TTreeNodes::EndUpdate() {
    // A call without a matching BeginUpdate is ignored, so the count cannot go below zero.
    if (FUpdateCount == 0) return;
    if (--FUpdateCount == 0) {
        if (auto* p = FOwner->TreePeer()) p->EndUpdate();
        // Removals made during the update are reported to the view once, here, however many there
        // were.
        if (FRemovedInUpdate) {
            FRemovedInUpdate = false;
            if (!FOwner->FDestroying) FOwner->NodesRemoved();
        }
    }
}

// Removes top with everything below it, or with keepTop just what lies below. The nodes are
// listed, events are raised, the peer is told, the cache is cut, and then the nodes are unlinked
// and destroyed. An exception from a handler or the peer does not stop this; the first one is
// raised again at the end unless swallow is set.
void TTreeNodes::RemoveNodes(TTreeNode* top, bool keepTop, bool swallow) {
    if (keepTop && !top->FFirstChild) return;

    // The nodes that go, children before their parent, siblings in order.
    std::vector<TTreeNode*> gone;
    {
        // Where the climb ends: at top itself when it stays, otherwise at its parent, so that
        // siblings of top are left alone.
        TTreeNode* stop = keepTop ? top : top->FParent;
        TTreeNode* n = keepTop ? top->FFirstChild : top;
        while (n->FFirstChild) n = n->FFirstChild;
        // Each node is listed after its children. For A with children B and D, where B has child
        // C, the order is C, B, D, A.
        for (;;) {
            gone.push_back(n);
            // Marks the node so that selecting it or editing it is refused while the deletion
            // events run.
            n->FDeleting = true;
            if (!keepTop && n == top) break;
            if (n->FNextSibling && n != top) {
                n = n->FNextSibling;
                while (n->FFirstChild) n = n->FFirstChild;
            } else {
                n = n->FParent;
                if (n == stop) break;
            }
        }
    }

    TCustomTreeView& view = *FOwner;
    // The selection is cleared before the events, so handlers do not find a node on its way out as
    // the selected one. The change itself is reported further down, after the nodes are gone.
    bool selectionLost = view.FSelected && view.FSelected->FDeleting;
    if (selectionLost) view.FSelected = nullptr;

    // The deletion events, while the whole tree is still in place.
    std::exception_ptr firstError;
    ++FDeletingDepth;
    for (TTreeNode* n : gone) {
        try {
            view.NodeLeaving(n);
        } catch (...) {
            // Each node gets its event even if an earlier handler raised; later errors are dropped
            // in favour of the first.
            if (!firstError) firstError = std::current_exception();
        }
    }
    --FDeletingDepth;

    try {
        // The peer is told before unlinking, so it can still read the nodes. It hears of the
        // topmost removed nodes and not of their descendants, and clearing the tree is one call.
        if (auto* p = view.TreePeer()) {
            if (top == FRoot) p->NodesCleared();
            else if (keepTop)
                for (TTreeNode* c = top->FFirstChild; c; c = c->FNextSibling) p->NodeDeleting(c);
            else p->NodeDeleting(top);
        }
    } catch (...) {
        if (!firstError) firstError = std::current_exception();
    }

    // The index cache: a removed tail keeps it whole, anything else renumbers
    // from the first removed place on.
    const int removed = static_cast<int>(gone.size());
    TTreeNode* first = keepTop ? top->FFirstChild : top;
    if (top == FRoot) {
        FList.clear();
        FCached = 0;
    } else if (IsCached(first)) {
        // With 10 nodes all cached, removing 3 at index 7 cuts the list to 7 entries and the cache
        // still covers the tree. Removing 3 at index 2 leaves a prefix of 2, and the stale entries
        // behind it are overwritten later. FCount must still be the old count for this test.
        int at = first->FAbsIndex;
        if (FCached == FCount && at + removed == FCount) FList.resize(static_cast<std::size_t>(at));
        FCached = at;
    }

    // Unlink.
    if (keepTop) {
        top->FFirstChild = top->FLastChild = nullptr;
        top->FCount = 0;
        // With no children left the numbering holds trivially, so nodes appended from now on are
        // numbered as they arrive.
        top->FChildrenNumbered = true;
    } else {
        TTreeNode* parent = top->FParent;
        if (top->FPrevSibling) top->FPrevSibling->FNextSibling = top->FNextSibling;
        else parent->FFirstChild = top->FNextSibling;
        // Removing a node shifts the indexes of the siblings behind it. If it was the last one,
        // the remaining numbers stay right and are kept.
        if (top->FNextSibling) {
            top->FNextSibling->FPrevSibling = top->FPrevSibling;
            parent->FChildrenNumbered = false;
        } else {
            parent->FLastChild = top->FPrevSibling;
        }
        --parent->FCount;
    }
    FCount -= removed;
    // Destruction waits until neither links, counts nor valid cache entries lead to these nodes.
    for (TTreeNode* n : gone) DestroyNode(n);

    // If a deletion handler has selected another node meanwhile, SelectNode has already reported
    // it and an empty selection must not be announced after it.
    if (selectionLost && !view.FSelected && !view.FDestroying) {
        try {
            if (auto* p = view.TreePeer()) p->SelectionChanged(nullptr);
            view.Change(nullptr);
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    if (FUpdateCount > 0) FRemovedInUpdate = true;
    else if (!view.FDestroying) {
        try {
            view.NodesRemoved();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    }
    // Raised after all work is done, so the caller that catches it has a consistent tree.
    if (firstError && !swallow) std::rethrow_exception(firstError);
}

// ====================================================== stream format ===

// One parsed line of the stream format.
struct TTreeNodeLine {
    int Level = 0;
    std::string Text;
    // The defaults match the values that AppendNodeLine leaves out, so a line without brackets
    // loads with the indexes it was saved with.
    int ImageIndex = 0, SelectedIndex = 0, StateIndex = -1;
};

namespace {

const char kHex[] = "0123456789ABCDEF";

void AppendEscaped(std::string& out, const std::string& text) {
    // An empty text needs a mark of its own. Without it the line would hold nothing but its level
    // TABs, and the parser skips such a line as blank.
    if (text.empty()) {
        out += "\\e";
        return;
    }
    for (unsigned char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            // TAB separates the text from the image indexes and a line feed ends the line, so
            // neither may appear unescaped in a text.
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default:
                // Other control characters become two hexadecimal digits, so the byte 27 is
                // written as \x1B. Bytes from 128 up are copied as they are, which keeps UTF-8
                // text readable; the loop variable is unsigned so that they do not compare as
                // negative.
                if (c < 0x20 || c == 0x7F) {
                    out += "\\x";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

void AppendNodeLine(std::string& out, const TTreeNode& node) {
    // One TAB for each level, then the text, then the indexes if one of them differs from its
    // default. A node "Pen" at level 1 with indexes 2, 3 and -1 gives TAB, Pen, TAB, [2,3,-1].
    out.append(static_cast<std::size_t>(node.Level()), '\t');
    AppendEscaped(out, node.Text());
    if (node.ImageIndex() != 0 || node.SelectedIndex() != 0 || node.StateIndex() != -1) {
        out += "\t[";
        out += std::to_string(node.ImageIndex());
        out += ',';
        out += std::to_string(node.SelectedIndex());
        out += ',';
        out += std::to_string(node.StateIndex());
        out += ']';
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Parses the stream format line by line into Nodes, skipping blank lines.
// Raises EReadError with the reason and the line.
class TNodeParser {
public:
    TNodeParser(std::string who, std::string file) : FWho(std::move(who)), FFile(std::move(file)) {}

    void Line(std::string_view line, int lineNo) {
        FLineNo = lineNo;
        // Drops the carriage return of a CR LF line end. One that belongs to the text is written
        // as \r and is not affected.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        std::size_t level = 0;
        while (level < line.size() && line[level] == '\t') ++level;
        if (level == line.size()) return;  // blank
        TTreeNodeLine node;
        // FPrevLevel starts at -1, so the first node has to be at level 0. After a node at level 1
        // the levels 0 to 2 are accepted. ReplaceNodes depends on this to find a parent for each
        // node.
        if (level > static_cast<std::size_t>(FPrevLevel + 1))
            Fail("the node is at level " + std::to_string(level) + " after a node at level " +
                 std::to_string(FPrevLevel) + "; a node can be at most one level deeper than the node before it");
        node.Level = static_cast<int>(level);
        std::string_view rest = line.substr(level);
        // A real TAB here ends the text, since one inside the text is escaped. Without a TAB the
        // search yields npos and the whole rest is text.
        std::size_t tab = rest.find('\t');
        Unescape(rest.substr(0, tab), node.Text);
        if (tab != std::string_view::npos) ParseIndexes(rest.substr(tab + 1), node);
        FPrevLevel = node.Level;
        // Reached only when the whole line has been parsed, so Nodes never holds half a node.
        Nodes.push_back(std::move(node));
    }

    std::vector<TTreeNodeLine> Nodes;

private:
    [[noreturn]] void Fail(const std::string& reason) const {
        throw EReadError("Tree view " + FWho + ": " + reason, FFile, FLineNo);
    }

    void Unescape(std::string_view s, std::string& out) const {
        // An escape is longer than what it stands for, so the result is never longer than the
        // input.
        out.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            char c = s[i];
            if (c != '\\') {
                out += c;
                continue;
            }
            // Steps to the character behind the backslash, and a backslash at the very end has
            // none.
            if (++i == s.size()) Fail("a backslash ends the text; write \\\\ for a backslash");
            switch (s[i]) {
                case '\\': out += '\\'; break;
                case 't': out += '\t'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                // The mark for an empty text adds nothing to the result.
                case 'e': break;
                case 'x': {
                    // A digit past the end counts as -1 and fails like a wrong one. For \x1B the
                    // values 1 and 11 give 27. Skipping two places leaves i on the last digit, and
                    // the loop moves on from there.
                    int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
                    int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
                    if (hi < 0 || lo < 0) Fail("\\x must be followed by two hexadecimal digits");
                    out += static_cast<char>(hi * 16 + lo);
                    i += 2;
                    break;
                }
                default: Fail(std::string("unknown escape \\") + s[i] + " in the text");
            }
        }
    }

    void ParseIndexes(std::string_view s, TTreeNodeLine& node) const {
        const char* bad = "after the text's TAB only the image indexes may follow, as [ImageIndex,SelectedIndex,StateIndex]";
        if (s.size() < 2 || s.front() != '[' || s.back() != ']') Fail(bad);
        s = s.substr(1, s.size() - 2);
        int* fields[] = {&node.ImageIndex, &node.SelectedIndex, &node.StateIndex};
        for (int f = 0; f < 3; ++f) {
            // The first two numbers end at a comma and the third takes all that is left. In
            // [1,2,3,4] the third is "3,4", where parsing stops at the comma and the line is
            // refused.
            std::size_t end = f < 2 ? s.find(',') : s.size();
            if (end == std::string_view::npos) Fail(bad);
            std::string_view num = s.substr(0, end);
            int value = 0;
            auto [ptr, ec] = std::from_chars(num.data(), num.data() + num.size(), value);
            // The whole field must be consumed, so spaces, a leading plus sign, empty fields and
            // numbers too large for an int all fail.
            if (num.empty() || ec != std::errc() || ptr != num.data() + num.size())
                Fail("image index '" + std::string(num) + "' is not a whole number in the range of an integer");
            *fields[f] = value;
            s = f < 2 ? s.substr(end + 1) : std::string_view();
        }
    }

    std::string FWho, FFile;
    int FLineNo = 0;
    int FPrevLevel = -1;
};

} // namespace

// ====================================================== TCustomTreeView ===

const TClassInfo& TCustomTreeView::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCustomTreeView, TWinControl>("TCustomTreeView");
    return info;
}

TCustomTreeView::TCustomTreeView(TComponent* owner) : TWinControl(owner), FItems(std::make_unique<TTreeNodes>(this)) {
    SetBounds(0, 0, 121, 97);
    SetTabStop(true);
}

TCustomTreeView::~TCustomTreeView() {
    // Reached without Free(): the nodes left go now, without peers or change
    // notices, and without handlers of this object's own (its subclass part
    // has been destroyed).
    FDestroying = true;
    // Makes NodeLeaving call the handler directly. The nodes go with swallow set because a
    // destructor must not raise. After Free there are none left and this does nothing.
    FInDestructor = true;
    FSelected = nullptr;
    FItems->RemoveNodes(FItems->FRoot, true, true);
}

void TCustomTreeView::BeforeDestruction() {
    TWinControl::BeforeDestruction();
    // Set before the nodes go, so that their removal raises deletion events but no selection
    // change and no NodesRemoved. It runs from Free while the whole object still exists, so
    // handlers of a subclass can be called.
    FDestroying = true;
    FSelected = nullptr;
    FItems->RemoveNodes(FItems->FRoot, true, true);
}

TTreeViewPeer* TCustomTreeView::TreePeerChanged() const {
    FPeerSeen = Peer();
    // Keeps the peer it looked at together with the result of the cast, so the cast need not be
    // repeated for the same peer. The result is null without a peer or with one of another kind.
    FTreePeer = dynamic_cast<TTreeViewPeer*>(FPeerSeen);
    return FTreePeer;
}

void TCustomTreeView::NodeLeaving(TTreeNode* node) {
    if (!FInDestructor) {
        Delete(node);
        return;
    }
    // A handler bound to this view itself would run in an object whose subclass part is already
    // destroyed, so it is passed over; handlers of other objects still hear of the node.
    if (OnDeletion && OnDeletion.Object() != static_cast<TObject*>(this)) OnDeletion(this, node);
}

void TCustomTreeView::Delete(TTreeNode* node) {
    if (OnDeletion) OnDeletion(this, node);
}

void TCustomTreeView::RefuseSelection(const TTreeNode* node) const {
    // Raises on both paths; SelectNode calls it once it knows that one of the two reasons applies.
    if (node->FOwner != FItems.get())
        throw EInvalidOperation(DisplayName() + " cannot select a node of another tree view");
    throw EInvalidOperation(DisplayName() + " cannot select node '" + node->Text() + "' while it is being deleted");
}

void TCustomTreeView::SelectNode(TTreeNode* node, bool byUser) {
    // Selection follows a dataset's cursor on every move: the refusals are
    // kept out of the common path.
    if (node && (node->FOwner != FItems.get() || node->FDeleting)) RefuseSelection(node);
    // Selecting the node that is already selected is silent. Null is a valid argument and clears
    // the selection.
    if (node == FSelected) return;
    FSelected = node;
    if (FDestroying) return;
    // The peer already shows what the user selected and is told only of selections made by code.
    // Change runs in both cases.
    if (!byUser)
        if (auto* p = TreePeer()) p->SelectionChanged(node);
    Change(node);
}

void TCustomTreeView::SetSelection(TTreeNode* node) { SelectNode(node, false); }

void TCustomTreeView::UserSelect(TTreeNode* node) { SelectNode(node, true); }

void TCustomTreeView::UserReselect(TTreeNode* node) {
    // Accepts just the node that is selected already; a move to another node goes through
    // UserSelect.
    if (!node || node != FSelected || node->FDeleting || FDestroying) return;
    Reselect(node);
}

void TCustomTreeView::UserSetExpanded(TTreeNode* node, bool expanded) {
    if (!node) return;
    FItems->CheckNode(node, "node");
    // The peer showed the change first, so the state is stored without telling it again.
    node->SetExpandedState(expanded, false);
}

bool TCustomTreeView::CanEdit(TTreeNode* node) {
    if (!node || FReadOnly || node->FOwner != FItems.get() || node->FDeleting) return false;
    // Editing is allowed unless an OnEditing handler sets allow to false. Read-only views, nodes
    // of other views and nodes being deleted are refused without asking it.
    bool allow = true;
    if (OnEditing) OnEditing(this, node, allow);
    return allow;
}

bool TCustomTreeView::UserEdit(TTreeNode* node, const std::string& text) {
    if (!node || FReadOnly || node->FOwner != FItems.get() || node->FDeleting) return false;
    // The handler receives a copy that it may change. If the user types "a" and the handler makes
    // it "A", "A" is stored and the peer is told. The result is false only when the edit is
    // refused.
    std::string s = text;
    if (OnEdited) OnEdited(this, node, s);
    if (s == node->FText) return true;
    node->FText = s;
    // The peer shows what the user typed; it hears only of a handler's change.
    if (s != text)
        if (auto* p = TreePeer()) p->NodeChanged(node, TTreeNodeChange::Text);
    return true;
}

void TCustomTreeView::FullExpand() {
    // Visits the nodes in index order whether they are visible or not; those already expanded send
    // nothing to the peer.
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) n->SetExpanded(true);
}

void TCustomTreeView::FullCollapse() {
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) n->SetExpanded(false);
}

void TCustomTreeView::ViewChanged(TTreeViewChange what) {
    if (auto* p = TreePeer()) p->ViewChanged(what);
}

void TCustomTreeView::SetReadOnly(bool value) {
    if (value == FReadOnly) return;
    FReadOnly = value;
    ViewChanged(TTreeViewChange::ReadOnly);
}

void TCustomTreeView::SetHideSelection(bool value) {
    if (value == FHideSelection) return;
    FHideSelection = value;
    ViewChanged(TTreeViewChange::HideSelection);
}

void TCustomTreeView::SetIndent(int value) {
    if (value == FIndent) return;
    FIndent = value;
    ViewChanged(TTreeViewChange::Indent);
}

void TCustomTreeView::SetShowButtons(bool value) {
    if (value == FShowButtons) return;
    FShowButtons = value;
    ViewChanged(TTreeViewChange::Lines);
}

void TCustomTreeView::SetShowLines(bool value) {
    if (value == FShowLines) return;
    FShowLines = value;
    ViewChanged(TTreeViewChange::Lines);
}

void TCustomTreeView::SetShowRoot(bool value) {
    if (value == FShowRoot) return;
    FShowRoot = value;
    ViewChanged(TTreeViewChange::Lines);
}

// The first parameter refers to FImages or FStateImages itself, so it is changed before old is
// compared with both fields. A list dropped from one role then keeps its link if the other still
// uses it. The link is what brings the removal notice that clears the field.
void TCustomTreeView::DropImages(TImageList*& field, TImageList* value, TTreeViewChange what) {
    if (value == field) return;
    TImageList* old = field;
    field = value;
    // Keep the link to a list still used for the other role.
    if (old && old != FImages && old != FStateImages) old->RemoveFreeNotification(this);
    if (value) value->FreeNotification(this);
    ViewChanged(what);
}

void TCustomTreeView::SetImages(TImageList* value) { DropImages(FImages, value, TTreeViewChange::Images); }

void TCustomTreeView::SetStateImages(TImageList* value) {
    DropImages(FStateImages, value, TTreeViewChange::StateImages);
}

void TCustomTreeView::Notification(TComponent* component, TOperation operation) {
    TWinControl::Notification(component, operation);
    if (operation != TOperation::opRemove || !component) return;
    // One list can serve both roles, so both fields are tested and cleared; otherwise one would
    // keep pointing at a destroyed list.
    if (component == FImages) {
        FImages = nullptr;
        ViewChanged(TTreeViewChange::Images);
    }
    if (component == FStateImages) {
        FStateImages = nullptr;
        ViewChanged(TTreeViewChange::StateImages);
    }
}

void TCustomTreeView::DblClick() { TWinControl::DblClick(); }

// ------------------------------------------------------------- streams ---

std::vector<std::string> TCustomTreeView::SaveToLines() const {
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(FItems->Count()));
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) {
        std::string line;
        // Line breaks in a text are escaped, so each node takes exactly one line, and
        // LoadFromLines can rely on that.
        AppendNodeLine(line, *n);
        lines.push_back(std::move(line));
    }
    return lines;
}

void TCustomTreeView::SaveToStream(TStream& stream) const {
    std::string out;
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) {
        AppendNodeLine(out, *n);
        out += '\n';
    }
    stream.WriteString(out);
}

void TCustomTreeView::SaveToFile(const std::string& fileName) const {
    // The text is built in memory first, so the target file is not opened until it is complete.
    TMemoryStream m;
    SaveToStream(m);
    m.SaveToFile(fileName);
}

// Replaces every node by the parsed ones. The old nodes' deletion events run
// first; an error from them is raised again once the new nodes are all in
// place, so the tree ends fully loaded either way.
void TCustomTreeView::ReplaceNodes(std::vector<TTreeNodeLine>& nodes) {
    TTreeNodes& items = *FItems;
    // Turns the whole exchange into one update, so the peer can put off its work and the view
    // hears of the removed nodes once.
    items.BeginUpdate();
    std::exception_ptr error;
    try {
        items.Clear();
    } catch (...) {
        error = std::current_exception();
    }
    std::vector<TTreeNode*> last;  // the latest node of each level
    try {
        for (TTreeNodeLine& line : nodes) {
            // The parent is the latest node one level up. The parser has checked that levels grow
            // by at most one, so that entry exists.
            TTreeNode* parent = line.Level == 0 ? items.FRoot : last[static_cast<std::size_t>(line.Level - 1)];
            TTreeNode* node = items.InsertNode(
                parent, nullptr,
                {std::move(line.Text), nullptr, line.ImageIndex, line.SelectedIndex, line.StateIndex});
            // Drops entries at this level and deeper. After A, B and C at levels 0, 1 and 2, a
            // node D at level 1 leaves A and D, so a following level 2 node goes below D.
            last.resize(static_cast<std::size_t>(line.Level));
            last.push_back(node);
        }
    } catch (...) {
        // The update must be closed on this path too, or the peer would stay in its update state.
        items.EndUpdate();
        throw;
    }
    items.EndUpdate();
    if (error) std::rethrow_exception(error);
}

void TCustomTreeView::LoadText(std::string_view text, const std::string& fileName) {
    // Checked before parsing, so a call from a deletion handler fails at once. All lines are then
    // parsed before the tree is touched, and a faulty line leaves the old nodes in place.
    FItems->CheckChangeable();
    TNodeParser parser(DisplayName(), fileName);
    int lineNo = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        parser.Line(text.substr(pos, end - pos), ++lineNo);
        // Steps over the line feed. A text that ends with one yields no extra line, so "a\nb\n"
        // counts as two.
        pos = end + 1;
    }
    ReplaceNodes(parser.Nodes);
}

void TCustomTreeView::LoadFromStream(TStream& stream) {
    std::string text = stream.ReadRest();
    LoadText(text, {});
}

void TCustomTreeView::LoadFromFile(const std::string& fileName) {
    TMemoryStream m;
    m.LoadFromFile(fileName);
    LoadText(m.Data(), fileName);
}

void TCustomTreeView::LoadFromLines(const std::vector<std::string>& lines) {
    FItems->CheckChangeable();
    TNodeParser parser(DisplayName(), {});
    int lineNo = 0;
    for (const std::string& line : lines) {
        ++lineNo;
        // Each entry must be one line. A line feed inside would otherwise pass as part of a node's
        // text; the reported number is the entry's position, counted from 1.
        if (line.find('\n') != std::string::npos)
            throw EReadError("Tree view " + DisplayName() + ": a node line holds a line break", {}, lineNo);
        parser.Line(line, lineNo);
    }
    ReplaceNodes(parser.Nodes);
}

// ============================================================ TTreeView ===

const TClassInfo& TTreeView::StaticClass() {
    using P = Published<TCustomTreeView>;
    using PC = Published<TControl>;
    static const TClassInfo info = [] {
        // The nodes are no published property but a custom data block, which travels as the lines
        // of SaveToLines and LoadFromLines. An empty tree returns nullopt, so no block is written
        // for it.
        TCustomDataInfo items;
        items.Name = "Items";
        items.Read = [](TObject& o, const std::vector<std::string>& lines) {
            As<TCustomTreeView>(o).LoadFromLines(lines);
        };
        items.Write = [](const TObject& o) -> std::optional<std::vector<std::string>> {
            const auto& view = dynamic_cast<const TCustomTreeView&>(o);
            if (view.Items().Count() == 0) return std::nullopt;
            return view.SaveToLines();
        };
        return MakeClassInfo<TTreeView, TCustomTreeView>(
            "TTreeView",
            {
                P::Boolean("HideSelection", &TCustomTreeView::HideSelection, &TCustomTreeView::SetHideSelection, true),
                P::Integer("Indent", &TCustomTreeView::Indent, &TCustomTreeView::SetIndent, 19),
                P::Boolean("ReadOnly", &TCustomTreeView::ReadOnly, &TCustomTreeView::SetReadOnly, false),
                P::Boolean("ShowButtons", &TCustomTreeView::ShowButtons, &TCustomTreeView::SetShowButtons, true),
                P::Boolean("ShowLines", &TCustomTreeView::ShowLines, &TCustomTreeView::SetShowLines, true),
                P::Boolean("ShowRoot", &TCustomTreeView::ShowRoot, &TCustomTreeView::SetShowRoot, true),
                PC::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu),
                P::Ref<TImageList>("Images", &TCustomTreeView::Images, &TCustomTreeView::SetImages),
                P::Ref<TImageList>("StateImages", &TCustomTreeView::StateImages, &TCustomTreeView::SetStateImages),
                P::Event("OnChange", &TCustomTreeView::OnChange),
                PC::Event("OnClick", &TControl::OnClick),
                PC::Event("OnDblClick", &TControl::OnDblClick),
                P::Event("OnDeletion", &TCustomTreeView::OnDeletion),
                P::Event("OnEdited", &TCustomTreeView::OnEdited),
                P::Event("OnEditing", &TCustomTreeView::OnEditing),
            },
            {}, {items});
    }();
    return info;
}

namespace {
// Registers both classes when the program starts and takes them out at its end. StaticClass builds
// each record on first use, so the order in which source files are initialized does not matter.
TClassRegistrar gRegistrar({&TCustomTreeView::StaticClass(), &TTreeView::StaticClass()});
}

} // namespace vcl
