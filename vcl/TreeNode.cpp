/*
 * Carries out what one tree node does: changing its text, images and expanded state, and finding
 * its relatives and its places. The setters here ignore an unchanged value, otherwise they store
 * it first and then tell the view's peer if there is one. Siblings form a list whose first member
 * links back to the last, and a hidden root is the parent of the top-level nodes. Sibling and
 * index numbers are worked out on demand, the latter through the collection, which also does the
 * deleting.
 */
#include "TreeNode.h"

#include "TreeView.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

namespace vcl {

// ============================================================ TTreeNode ===

const TClassInfo& TTreeNode::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTreeNode, TPersistent>("TTreeNode");
    return info;
}

// The hidden root has no parent and gets level -1, which puts top-level nodes at 0.
TTreeNode::TTreeNode(TTreeNode* parent) : FParent(parent), FLevel(parent ? parent->FLevel + 1 : -1) {}

// A node's collection heads the memory block it lives in; the hidden root,
// which lives apart, keeps it in its Data.
TTreeNodes* TTreeNode::Owner() const {
    return FLevel >= 0 ? TTreeNodes::OwnerOf(this) : static_cast<TTreeNodes*>(FData);
}

TCustomTreeView* TTreeNode::TreeView() const { return Owner()->Owner(); }

TTreeNode* TTreeNode::Parent() const { return FParent && FParent->FLevel >= 0 ? FParent : nullptr; }

void TTreeNode::SetText(std::string_view value) {
    if (value == FText) return;
    FText = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Text);
}

void TTreeNode::SetImageIndex(int value) {
    if (!StoreImage(kImage, value)) return;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

void TTreeNode::SetSelectedIndex(int value) {
    if (!StoreImage(kSelected, value)) return;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

void TTreeNode::SetStateIndex(int value) {
    if (!StoreImage(kState, value)) return;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::Images);
}

int TTreeNode::WideImage(TImageSlot slot) const { return Owner()->FWideImages.at(this)[slot]; }

bool TTreeNode::StoreImage(TImageSlot slot, int value) {
    if (value == Image(slot)) return false;
    // Values from -32767 to 32767 fit the slot itself; -32768 is the marker kWide, so it goes to
    // the map just as 70000 does.
    if (value > kWide && value <= INT16_MAX) {
        const bool was = FImages[slot] == kWide;
        FImages[slot] = static_cast<std::int16_t>(value);
        // The map entry is shared by the three slots and goes only when the last wide one has
        // become narrow again.
        if (was && !HasWideImage()) Owner()->FWideImages.erase(this);
        return true;
    }
    auto& wide = Owner()->FWideImages;
    auto at = wide.find(this);
    // A new entry starts with the present three indexes, read before the slot is marked;
    // afterwards just the slots marked kWide are read from it.
    if (at == wide.end())
        at = wide.emplace(this, std::array<int, 3>{ImageIndex(), SelectedIndex(), StateIndex()}).first;
    at->second[slot] = value;
    FImages[slot] = kWide;
    return true;
}

void TTreeNode::SetHasChildren(bool value) {
    if (value == FHasChildren) return;
    FHasChildren = value;
    if (auto* p = TreeView()->TreePeer()) p->NodeChanged(this, TTreeNodeChange::HasChildren);
}

TTreeNode* TTreeNode::GetNextChild(const TTreeNode* child) const {
    return child && child->FParent == this ? child->FNextSibling : nullptr;
}

TTreeNode* TTreeNode::GetPrevChild(const TTreeNode* child) const {
    return child && child->FParent == this ? child->GetPrevSibling() : nullptr;
}

TTreeNode* TTreeNode::GetNext() const { return Owner()->NextNode(this); }

TTreeNode* TTreeNode::GetPrev() const {
    // The previous sibling's last descendant, or the parent.
    if (TTreeNode* n = GetPrevSibling()) {
        while (n->FFirstChild) n = n->FFirstChild->FPrevCyclic;
        return n;
    }
    return Parent();
}

TTreeNode* TTreeNode::Item(int index) const {
    if (index < 0 || index >= FCount)
        throw EListError("Tree node " + FText.Str() + ": child index out of bounds (" + std::to_string(index) + ")");
    TTreeNode* n;
    // Walks from the nearer end: of 10 children, index 8 is reached by one step back from the
    // last, index 3 by three steps from the first.
    if (index <= FCount / 2) {
        n = FFirstChild;
        for (int i = 0; i < index; ++i) n = n->FNextSibling;
    } else {
        n = GetLastChild();
        for (int i = FCount - 1; i > index; --i) n = n->FPrevCyclic;
    }
    return n;
}

void TTreeNode::NumberChildren() {
    int i = 0;
    for (TTreeNode* c = FFirstChild; c; c = c->FNextSibling) c->FSibIndex = i++;
    FChildrenNumbered = true;
}

int TTreeNode::Index() const {
    // Numbers the whole sibling row at once, so asking the children in turn costs one pass until
    // an insertion or removal clears the flag.
    if (!FParent->FChildrenNumbered) FParent->NumberChildren();
    return FSibIndex;
}

int TTreeNode::AbsoluteIndex() const {
    // The index bound is out of reach, so the walk stops on reaching this node, and the nodes
    // before it are numbered too.
    if (!Owner()->IsCached(this)) Owner()->CacheUpTo(std::numeric_limits<int>::max(), this);
    return FAbsIndex;
}

bool TTreeNode::HasAsParent(const TTreeNode* node) const {
    if (!node) return false;
    for (const TTreeNode* p = Parent(); p; p = p->Parent())
        if (p == node) return true;
    return false;
}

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
    if (n->GetFirstChild()) return n->GetFirstChild();
    // Climbs until a node with a next sibling is found, and ends at top before looking at its
    // siblings; n must lie below top at the start.
    for (; n != top; n = n->GetParent())
        if (n->GetNextSibling()) return n->GetNextSibling();
    return nullptr;
}
}  // namespace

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
    for (const TTreeNode* p = Parent(); p; p = p->Parent())
        if (!p->FExpanded) return false;
    return true;
}

bool TTreeNode::Selected() const { return TreeView()->Selected() == this; }

void TTreeNode::Delete() { Owner()->Delete(this); }

void TTreeNode::DeleteChildren() {
    Owner()->CheckChangeable();
    // This node stays as the kept top; an exception from a deletion handler is raised again once
    // the children are gone.
    Owner()->RemoveNodes(this, true, false);
}

}  // namespace vcl
