// ComCtrls: the tree view control as a model.
//
//  - TTreeNode: one node (text, data object, image indexes, expanded state).
//  - TTreeNodes: the node collection of one tree view; adds, deletes and finds
//    nodes by index.
//  - TCustomTreeView: the control (selection, options, image lists, events,
//    the tree's own text stream format); publishes nothing.
//  - TTreeView: the same control with its properties published and its nodes
//    stored in form files (custom data block "Items").
//  - TTreeViewPeer: what a front end's window for a tree view is told, so that
//    it can mirror the model incrementally.
//
// Ownership: a tree view owns its TTreeNodes, which owns every node. A node's
// Data is borrowed: the tree never frees it; whoever puts an object there
// releases it in OnDeletion (or an override of Delete), which runs for every
// node that leaves the tree. Images and StateImages are borrowed image lists,
// dropped when the list is destroyed. Nodes are TObjects: hold a borrowed node
// in a TGuard<TTreeNode>, which reads nullptr once the node is gone.
//
// Index order is pre-order, the order of the fully expanded tree: index 0 is
// the first top-level node, every node comes before its children, and a
// node's last descendant comes before its next sibling. Indexes are cached in
// a flat list that is renumbered lazily from the first change on, so walking
// GetNodeFromIndex(0 .. Count-1) costs linear time in all, GetCount is
// constant time and appending a node (as the last child of a node on the path
// to the last node, or as a top-level node) keeps the cache whole.
//
// Selection and change notice: SetSelection (by code) and UserSelect (by the
// user, through a front end) report a change through the virtual Change,
// which raises OnChange, before they return. Selecting the node that is
// already selected reports nothing; a person's click on it is reported to
// the virtual Reselect instead (UserReselect).
//
// Deletion (TTreeNode::Delete with the subtree, DeleteChildren, Clear,
// LoadFromStream, the destruction of the control):
//  1. every node that leaves is marked as deleting;
//  2. the virtual Delete(node) raises OnDeletion once for each, children
//     before their parent, siblings first to last, while the whole tree is
//     still in place and each node still holds its data object;
//  3. the nodes are unlinked and destroyed;
//  4. if the selected node was among them, the selection is empty and this is
//     reported by Change(nullptr), unless a handler selected another node in
//     the meantime (that change was reported when it was made).
// A handler that throws does not stop the deletion: every remaining handler
// runs, the nodes go, and the first error is then raised again to the caller.
// While the handlers run, the nodes cannot be added to or deleted from
// (EInvalidOperation), and a node that is being deleted cannot be selected.
// The control deletes its nodes, raising the event for each, in
// BeforeDestruction (called by Free() and by an owner's destruction), while a
// subclass's handlers can still run; errors are swallowed there. A control
// deleted directly with `delete` deletes what is left in its destructor and
// then skips a handler bound to the control itself (its subclass part is gone
// by then): a subclass that must see every node deleted clears its nodes in
// its own destructor too.
//
// Expanded is a state stored per node, also for a node without children (it
// shows once children come). Selecting a node expands nothing; collapsing a
// node does not move the selection.
//
// Stream format (SaveToStream, LoadFromStream, the "Items" data block): text,
// one node per line, in index order, each line ended by LF:
//   <level TABs><text>[TAB[<ImageIndex>,<SelectedIndex>,<StateIndex>]]
// The leading TABs give the node's level (0 for a top-level node); a line may
// be at most one level deeper than the line before. The text is written with
// these escapes, so that a text never holds a TAB or a line break:
//   \\ backslash   \t TAB   \n LF   \r CR   \xHH any byte (written for the
//   other control bytes 0x00-0x1F and 0x7F)   \e nothing (written for an
//   empty text, which would otherwise leave no text on the line)
// Every other byte, blanks and non-ASCII bytes included, stands as it is. The
// bracketed image indexes follow a TAB and are written only when they differ
// from a new node's (0,0,-1). Reading accepts LF or CR LF line ends, skips
// lines that are empty or hold only TABs, and raises EReadError naming the
// line (and the file for LoadFromFile) for anything else that does not fit;
// the input is parsed completely before the tree is touched, so a malformed
// input leaves the tree unchanged. Loading replaces every node.
//
// Front end: a TTreeViewPeer (a TControlPeer made by the widget set) is told
// of every model change as it happens. The User* entry points carry a
// person's input into the model; each changes nothing and reports nothing
// when the model is already in the state asked for, so a peer that forwards
// its widget's signals cannot echo a change made by code. A click on a node
// is UserSelect(node); a double-click on a node is UserSelect(node) (its
// first click) followed by UserDblClick().
#pragma once

#include "Classes.h"
#include "Controls.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vcl {

class TTreeNode;
class TTreeNodes;
class TCustomTreeView;
class TImageList;
struct TTreeNodeLine;

// Handlers: Sender is the tree view.
using TTVChangedEvent = TEvent<TObject*, TTreeNode*>;   // OnChange (Node may be nullptr)
using TTVExpandedEvent = TEvent<TObject*, TTreeNode*>;  // OnDeletion
using TTVEditingEvent = TEvent<TObject*, TTreeNode*, bool&>;        // AllowEdit
using TTVEditedEvent = TEvent<TObject*, TTreeNode*, std::string&>;  // the new text, may be changed

// What changed in a node, for the peer.
enum class TTreeNodeChange { Text, Images, HasChildren };
// What changed in the view's options, for the peer.
enum class TTreeViewChange { ReadOnly, HideSelection, Indent, Lines, Images, StateImages };

// The window of a tree view, made by the widget set and owned by its control.
// At creation it mirrors the model as it stands; afterwards it is told of each
// change. Notices must not call back into the model, except through the
// control's User* entry points.
class TTreeViewPeer : public TControlPeer {
public:
    // A node was added; its parent, place (previous sibling), text and
    // indexes are set.
    virtual void NodeAdded(TTreeNode* node) = 0;
    // The node and its whole subtree are about to go (the deletion handlers
    // have run; the nodes are still whole).
    virtual void NodeDeleting(TTreeNode* node) = 0;
    virtual void NodeChanged(TTreeNode* node, TTreeNodeChange what) = 0;
    virtual void NodeExpandedChanged(TTreeNode* node) = 0;
    // The selection changed by code (nullptr: none).
    virtual void SelectionChanged(TTreeNode* node) = 0;
    // Every node is about to go (Clear, loading).
    virtual void NodesCleared() = 0;
    virtual void ViewChanged(TTreeViewChange what) = 0;
    // A batch of changes starts or ends (TTreeNodes::BeginUpdate/EndUpdate).
    virtual void BeginUpdate() {}
    virtual void EndUpdate() {}
};

// ------------------------------------------------------------ TTreeNode ---

class TTreeNode : public TPersistent {
    VCL_DECLARE_CLASS(TTreeNode)
    friend class TTreeNodes;
    friend class TCustomTreeView;

public:
    TTreeNodes* Owner() const { return FOwner; }
    TCustomTreeView* TreeView() const;

    const std::string& Text() const { return FText; }
    void SetText(const std::string& value);
    // Borrowed: the tree never frees it.
    void* Data() const { return FData; }
    void SetData(void* value) { FData = value; }

    int ImageIndex() const { return FImageIndex; }
    void SetImageIndex(int value);
    int SelectedIndex() const { return FSelectedIndex; }
    void SetSelectedIndex(int value);
    int StateIndex() const { return FStateIndex; }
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
    TTreeNode* GetLastChild() const { return FLastChild; }
    // The child after / before `child` (nullptr at the end or when `child` is
    // not a child of this node).
    TTreeNode* GetNextChild(const TTreeNode* child) const;
    TTreeNode* GetPrevChild(const TTreeNode* child) const;
    TTreeNode* GetNextSibling() const { return FNextSibling; }
    TTreeNode* GetPrevSibling() const { return FPrevSibling; }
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
    // Kept for its last callers until they use detail/NodePrefetch.h.
    void PrefetchForSelection() const noexcept {
        __builtin_prefetch(&FOwner);
        __builtin_prefetch(&FDeleting);
    }

    // Deletes this node with its subtree (see the unit's header).
    void Delete();
    // Deletes every child with its subtree; this node stays.
    void DeleteChildren();

private:
    TTreeNode(TTreeNodes* owner, TTreeNode* parent);
    ~TTreeNode() override = default;
    void SetExpandedState(bool value, bool tellPeer);
    void NumberChildren();

    // What a walk in index order reads and writes comes first, close together.
    TTreeNode* FParent;  // the collection's hidden root for a top-level node
    TTreeNode* FFirstChild = nullptr;
    TTreeNode* FNextSibling = nullptr;
    mutable int FAbsIndex = -1;   // valid while inside the collection's cached prefix
    int FLevel;
    TTreeNodes* FOwner;
    TTreeNode* FLastChild = nullptr;
    TTreeNode* FPrevSibling = nullptr;
    std::string FText;
    void* FData = nullptr;
    int FCount = 0;
    int FSibIndex = 0;            // valid while the parent's FChildrenNumbered
    int FImageIndex = 0;
    int FSelectedIndex = 0;
    int FStateIndex = -1;
    bool FExpanded = false;
    bool FHasChildren = false;
    bool FDeleting = false;
    bool FChildrenNumbered = true;
};

// ----------------------------------------------------------- TTreeNodes ---

class TTreeNodes : public TPersistent {
    VCL_DECLARE_CLASS(TTreeNodes)
    friend class TTreeNode;
    friend class TCustomTreeView;

public:
    explicit TTreeNodes(TCustomTreeView* owner);
    ~TTreeNodes() override;
    TTreeNodes(const TTreeNodes&) = delete;
    TTreeNodes& operator=(const TTreeNodes&) = delete;

    TCustomTreeView* Owner() const { return FOwner; }
    // Number of nodes in the whole tree. Constant time.
    int Count() const { return FCount; }
    int GetCount() const { return FCount; }
    // The first top-level node; nullptr in an empty tree.
    TTreeNode* GetFirstNode() const;
    // The node at `index` in index order; raises EListError outside
    // 0..Count-1.
    TTreeNode* GetNodeFromIndex(int index) const;
    TTreeNode* Item(int index) const { return GetNodeFromIndex(index); }
    TTreeNode* operator[](int index) const { return GetNodeFromIndex(index); }

    // A new last sibling of `sibling` (nullptr: a new last top-level node).
    TTreeNode* Add(TTreeNode* sibling, const std::string& text);
    TTreeNode* AddObject(TTreeNode* sibling, const std::string& text, void* data);
    // A new first sibling of `sibling` (nullptr: a new first top-level node).
    TTreeNode* AddFirst(TTreeNode* sibling, const std::string& text);
    TTreeNode* AddObjectFirst(TTreeNode* sibling, const std::string& text, void* data);
    // A new last child of `parent` (nullptr: a new last top-level node).
    TTreeNode* AddChild(TTreeNode* parent, const std::string& text);
    TTreeNode* AddChildObject(TTreeNode* parent, const std::string& text, void* data);
    // A new first child of `parent` (nullptr: a new first top-level node).
    TTreeNode* AddChildFirst(TTreeNode* parent, const std::string& text);
    TTreeNode* AddChildObjectFirst(TTreeNode* parent, const std::string& text, void* data);
    // A new node just before `sibling` (nullptr: a new last top-level node).
    TTreeNode* Insert(TTreeNode* sibling, const std::string& text);
    TTreeNode* InsertObject(TTreeNode* sibling, const std::string& text, void* data);

    // Deletes `node` with its subtree.
    void Delete(TTreeNode* node);
    // Deletes every node.
    void Clear();

    // Brackets a batch of changes for the front end; nests.
    void BeginUpdate();
    void EndUpdate();

private:
    struct TNewNode {
        std::string Text;
        void* Data = nullptr;
        int ImageIndex = 0, SelectedIndex = 0, StateIndex = -1;
    };
    TTreeNode* InsertNode(TTreeNode* parent, TTreeNode* before, TNewNode init);
    TTreeNode* ParentOf(TTreeNode* sibling) const;
    void CheckNode(const TTreeNode* node, const char* what) const;
    void CheckChangeable() const;
    // Deletes `top` with its subtree, or only its subtree when keepTop.
    void RemoveNodes(TTreeNode* top, bool keepTop, bool swallow);
    bool IsCached(const TTreeNode* node) const;
    bool EndsOnLastNode(const TTreeNode* parent) const;
    void CacheUpTo(int index, const TTreeNode* target) const;
    TTreeNode* NextNode(const TTreeNode* node) const;

    // Memory for the nodes, taken in blocks: a tree of a million nodes is
    // often built and removed as a whole (a navigator's activation), where
    // one allocation per node costs.
    struct TNodeMemory;
    TTreeNode* NewNode(TTreeNode* parent);
    void DestroyNode(TTreeNode* node) noexcept;

    std::unique_ptr<TNodeMemory> FNodeMemory;  // before FRoot: outlives every node
    TCustomTreeView* FOwner;
    TTreeNode* FRoot;  // hidden parent of the top-level nodes, level -1; owned
    int FCount = 0;
    int FUpdateCount = 0;
    int FDeletingDepth = 0;
    bool FRemovedInUpdate = false;  // NodesRemoved is owed at the end of the update
    // FList[0 .. FCached) holds the first nodes in index order; entries
    // beyond are stale.
    mutable std::vector<TTreeNode*> FList;
    mutable int FCached = 0;
};

// ------------------------------------------------------ TCustomTreeView ---

class TCustomTreeView : public TWinControl {
    VCL_DECLARE_CLASS(TCustomTreeView)
    friend class TTreeNode;
    friend class TTreeNodes;

public:
    explicit TCustomTreeView(TComponent* owner);
    ~TCustomTreeView() override;

    TTreeNodes& Items() { return *FItems; }
    const TTreeNodes& Items() const { return *FItems; }

    // The selected node, or nullptr.
    TTreeNode* Selected() const { return FSelected; }
    TTreeNode* GetSelection() const { return FSelected; }
    // Selects `node` (nullptr: none) and reports the change through Change
    // before returning; nothing when it is already selected. Raises
    // EInvalidOperation for a node of another tree or one being deleted.
    void SetSelection(TTreeNode* node);
    void SetSelected(TTreeNode* node) { SetSelection(node); }

    void FullExpand();
    void FullCollapse();

    // Node texts cannot be edited in place.
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool value);
    // The selection is drawn only while the control has the focus.
    bool HideSelection() const { return FHideSelection; }
    void SetHideSelection(bool value);
    // Pixels per level.
    int Indent() const { return FIndent; }
    void SetIndent(int value);
    bool ShowButtons() const { return FShowButtons; }
    void SetShowButtons(bool value);
    bool ShowLines() const { return FShowLines; }
    void SetShowLines(bool value);
    bool ShowRoot() const { return FShowRoot; }
    void SetShowRoot(bool value);

    // Borrowed image lists, dropped when the list is destroyed.
    TImageList* Images() const { return FImages; }
    void SetImages(TImageList* value);
    TImageList* StateImages() const { return FStateImages; }
    void SetStateImages(TImageList* value);

    // The tree's own text format (see the unit's header). SaveToStream
    // writes from the stream's position on, LoadFromStream reads from it to
    // the end and replaces every node.
    void SaveToStream(TStream& stream) const;
    void LoadFromStream(TStream& stream);
    // Replaces the file whole or not at all (TMemoryStream::SaveToFile).
    void SaveToFile(const std::string& fileName) const;
    void LoadFromFile(const std::string& fileName);
    // The same format as lines without their line ends (form files).
    std::vector<std::string> SaveToLines() const;
    void LoadFromLines(const std::vector<std::string>& lines);

    // Input from a front end.
    // The user selected a node: as SetSelection, without telling the peer.
    void UserSelect(TTreeNode* node);
    // The user clicked the node that is already selected (a click that
    // changes no selection): Reselect(node). Nothing for any other node,
    // whose click is UserSelect.
    void UserReselect(TTreeNode* node);
    // The user double-clicked: DblClick.
    void UserDblClick() { DblClick(); }
    // The user expanded or collapsed one node by its button: selects nothing.
    void UserSetExpanded(TTreeNode* node, bool expanded);
    // May the user start editing the node's text? False when ReadOnly or
    // when OnEditing says no.
    bool CanEdit(TTreeNode* node);
    // The user ended editing with `text`: refused (false) when ReadOnly;
    // otherwise OnEdited may change the text, which the node then takes.
    bool UserEdit(TTreeNode* node, const std::string& text);

    // The control's double-click processing: raises OnDblClick.
    void DblClick() override;
    void Notification(TComponent* component, TOperation operation) override;
    void BeforeDestruction() override;

    TTVChangedEvent OnChange;
    TTVExpandedEvent OnDeletion;
    TTVEditingEvent OnEditing;
    TTVEditedEvent OnEdited;

protected:
    // The selection changed to `node` (nullptr: none). Raises OnChange.
    // Subclasses override it and call the base.
    virtual void Change(TTreeNode* node) {
        if (OnChange) OnChange(this, node);
    }
    // The user clicked the selected node again. Does nothing here; a
    // subclass that keeps something in step with its selection brings it
    // back to the node.
    virtual void Reselect(TTreeNode*) {}
    // `node` leaves the tree (see the unit's header). Raises OnDeletion.
    virtual void Delete(TTreeNode* node);
    // Nodes have left the tree and are gone: called once after each removal,
    // or once at the end of the outermost BeginUpdate/EndUpdate in which nodes
    // were removed; not while the control is destroyed. Does nothing here.
    virtual void NodesRemoved() {}

private:
    void SelectNode(TTreeNode* node, bool byUser);
    // Raises the error for a node that cannot be selected.
    [[noreturn]] [[gnu::cold]] [[gnu::noinline]] void RefuseSelection(const TTreeNode* node) const;
    void NodeLeaving(TTreeNode* node);
    // The peer as a tree view's peer, found again when the peer changed.
    TTreeViewPeer* TreePeer() const {
        if (FDestroying) return nullptr;
        return Peer() == FPeerSeen ? FTreePeer : TreePeerChanged();
    }
    TTreeViewPeer* TreePeerChanged() const;
    void ViewChanged(TTreeViewChange what);
    void LoadText(std::string_view text, const std::string& fileName);
    void ReplaceNodes(std::vector<TTreeNodeLine>& nodes);
    void DropImages(TImageList*& field, TImageList* value, TTreeViewChange what);

    std::unique_ptr<TTreeNodes> FItems;
    TTreeNode* FSelected = nullptr;  // cleared before its node goes
    TImageList* FImages = nullptr;   // dropped on the list's removal notice
    TImageList* FStateImages = nullptr;
    bool FReadOnly = false;
    bool FHideSelection = true;
    int FIndent = 19;
    bool FShowButtons = true;
    bool FShowLines = true;
    bool FShowRoot = true;
    bool FDestroying = false;    // no notices to peers or Change any more
    bool FInDestructor = false;  // the subclass part is gone
    mutable TControlPeer* FPeerSeen = nullptr;
    mutable TTreeViewPeer* FTreePeer = nullptr;
};

// ------------------------------------------------------------ TTreeView ---

// The tree view with its properties published; its nodes are stored in form
// files as the custom data block "Items", one line per node in the stream
// format.
class TTreeView : public TCustomTreeView {
    VCL_DECLARE_CLASS(TTreeView)
public:
    explicit TTreeView(TComponent* owner) : TCustomTreeView(owner) {}
};

} // namespace vcl
