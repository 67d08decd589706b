// TreeNode: one node of a tree view (text, data object, image indexes,
// expanded state), and the tree view's event types. Index order, ownership
// and deletion are described in ComCtrls.h.
#pragma once

#include "Classes.h"
#include "ShortText.h"

#include <climits>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

class TTreeNode;
class TTreeNodes;
class TCustomTreeView;
class TImageList;
struct TTreeNodeLine;

// Handlers: Sender is the tree view.
using TTVChangedEvent = TEvent<TObject*, TTreeNode*>;               // OnChange (Node may be nullptr)
using TTVExpandedEvent = TEvent<TObject*, TTreeNode*>;              // OnDeletion
using TTVEditingEvent = TEvent<TObject*, TTreeNode*, bool&>;        // AllowEdit
using TTVEditedEvent = TEvent<TObject*, TTreeNode*, std::string&>;  // the new text, may be changed
template <>
struct TEventParamNames<TTVChangedEvent> {
    static std::vector<std::string> Names() { return {"Sender", "Node"}; }
};
template <>
struct TEventParamNames<TTVEditingEvent> {
    static std::vector<std::string> Names() { return {"Sender", "Node", "AllowEdit"}; }
};
template <>
struct TEventParamNames<TTVEditedEvent> {
    static std::vector<std::string> Names() { return {"Sender", "Node", "S"}; }
};

// What changed in a node, for the peer.
enum class TTreeNodeChange { Text, Images, HasChildren };
// What changed in the view's options, for the peer.
enum class TTreeViewChange { ReadOnly, HideSelection, Indent, Lines, Images, StateImages, TopItem };

// ------------------------------------------------------------ TTreeNode ---

class TTreeNode : public TPersistent {
    VCL_DECLARE_CLASS(TTreeNode)
    friend class TTreeNodes;
    friend class TCustomTreeView;

public:
    TTreeNodes* Owner() const;
    TCustomTreeView* TreeView() const;

    std::string_view Text() const noexcept { return FText.View(); }
    void SetText(std::string_view value);
    // Borrowed: the tree never frees it.
    void* Data() const { return FData; }
    void SetData(void* value) { FData = value; }

    int ImageIndex() const { return Image(kImage); }
    void SetImageIndex(int value);
    int SelectedIndex() const { return Image(kSelected); }
    void SetSelectedIndex(int value);
    int StateIndex() const { return Image(kState); }
    void SetStateIndex(int value);

    // The parent; nullptr for a top-level node.
    TTreeNode* Parent() const;
    TTreeNode* GetParent() const { return Parent(); }
    // Depth: 0 for a top-level node, the parent's level plus one below.
    int Level() const { return FLevel; }
    int GetLevel() const { return FLevel; }
    // Number of children.
    int Count() const { return FCount; }
    int GetCount() const { return FCount; }
    // True when the node has children or was marked as having them (a front
    // end then shows an expand button, for children made on demand).
    bool HasChildren() const { return FCount > 0 || FHasChildren; }
    void SetHasChildren(bool value);

    TTreeNode* getFirstChild() const { return FFirstChild; }
    TTreeNode* GetFirstChild() const { return FFirstChild; }
    TTreeNode* GetLastChild() const { return FFirstChild ? FFirstChild->FPrevCyclic : nullptr; }
    // The child after / before `child` (nullptr at the end or when `child` is
    // not a child of this node).
    TTreeNode* GetNextChild(const TTreeNode* child) const;
    TTreeNode* GetPrevChild(const TTreeNode* child) const;
    TTreeNode* GetNextSibling() const { return FNextSibling; }
    TTreeNode* GetPrevSibling() const { return FParent && FParent->FFirstChild != this ? FPrevCyclic : nullptr; }
    // The next / previous node in index order.
    TTreeNode* GetNext() const;
    TTreeNode* GetPrev() const;
    // The child at `index`; raises EListError.
    TTreeNode* Item(int index) const;
    // Place among its siblings, from 0.
    int Index() const;
    // Place in index order (see the unit's header).
    int AbsoluteIndex() const;
    // True when `node` is an ancestor of this node.
    bool HasAsParent(const TTreeNode* node) const;

    bool Expanded() const { return FExpanded; }
    void SetExpanded(bool value);
    // Expands this node, and with `recurse` every node below it.
    void Expand(bool recurse);
    void Collapse(bool recurse);
    // True when every ancestor is expanded.
    bool IsVisible() const;

    bool Selected() const;
    // True while the node's deletion runs.
    bool Deleting() const { return FDeleting; }
    // Deletes this node with its subtree (see the unit's header).
    void Delete();
    // Deletes every child with its subtree; this node stays.
    void DeleteChildren();

private:
    explicit TTreeNode(TTreeNode* parent);
    ~TTreeNode() override = default;
    void SetExpandedState(bool value, bool tellPeer);

    // The image indexes are kept in 16 bits; a value beyond (kWide here)
    // is kept by the collection.
    enum TImageSlot { kImage, kSelected, kState };
    static constexpr std::int16_t kWide = INT16_MIN;
    int Image(TImageSlot slot) const { return FImages[slot] != kWide ? FImages[slot] : WideImage(slot); }
    int WideImage(TImageSlot slot) const;
    // Stores an index; true when it changed.
    bool StoreImage(TImageSlot slot, int value);
    bool HasWideImage() const noexcept {
        return FImages[kImage] == kWide || FImages[kSelected] == kWide || FImages[kState] == kWide;
    }
    void NumberChildren();

    // What a walk in index order reads and writes comes first, close together.
    TTreeNode* FParent;  // the collection's hidden root for a top-level node
    TTreeNode* FFirstChild = nullptr;
    TTreeNode* FNextSibling = nullptr;
    mutable int FAbsIndex = -1;  // valid while inside the collection's cached prefix
    int FLevel;
    // The previous sibling; for the first child, the last one (so that the
    // parent needs no link to its last child).
    TTreeNode* FPrevCyclic = nullptr;
    TShortText FText;
    void* FData = nullptr;
    int FCount = 0;
    int FSibIndex = 0;                     // valid while the parent's FChildrenNumbered
    std::int16_t FImages[3] = {0, 0, -1};  // by TImageSlot
    bool FExpanded : 1 = false;
    bool FHasChildren : 1 = false;
    bool FDeleting : 1 = false;
    bool FChildrenNumbered : 1 = true;
};

}  // namespace vcl
