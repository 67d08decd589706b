// TreeView: the tree view control (TCustomTreeView, TTreeView) and what a
// front end's window for it is told (TTreeViewPeer). See ComCtrls.h for
// selection, deletion, the stream format and the front end.
#pragma once

#include "Controls.h"
#include "TreeNodes.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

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

// Takes part in a tree view's in-place edits and drag-and-drop moves beside
// the control's own rules: a companion component attached to the control,
// which detaches itself before either of them goes.
class TTreeViewAssistant {
public:
    virtual ~TTreeViewAssistant() = default;
    // May the user edit the node's text (asked after ReadOnly and OnEditing)?
    virtual bool AssistCanEdit(TTreeNode* node) = 0;
    // The user ended editing with `text`: false refuses it and the node keeps
    // its text. The assistant may set the node's text itself.
    virtual bool AssistEdit(TTreeNode* node, const std::string& text) = 0;
    // May the node be dragged; may it be dropped on `target`?
    virtual bool AssistCanDrag(TTreeNode* node) = 0;
    virtual bool AssistCanDrop(TTreeNode* node, TTreeNode* target) = 0;
    // The user dropped the node on `target`: whether the move was made.
    virtual bool AssistDrop(TTreeNode* node, TTreeNode* target) = 0;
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

    // Dragging nodes: only with an assistant that allows it. UserDrop tells
    // whether the move was made.
    bool UserCanDrag(TTreeNode* node);
    bool UserCanDrop(TTreeNode* node, TTreeNode* target);
    bool UserDrop(TTreeNode* node, TTreeNode* target);
    // The first node shown at the top of the window (nullptr: the first
    // node). SetTopItem scrolls the window there; UserScrolled is the front
    // end's report of a scroll.
    TTreeNode* TopItem() const { return FTopItem.get(); }
    void SetTopItem(TTreeNode* node);
    void UserScrolled(TTreeNode* node);

    // The edit and drop assistant (borrowed; nullptr: none).
    TTreeViewAssistant* Assistant() const { return FAssistant; }
    void SetAssistant(TTreeViewAssistant* assistant) { FAssistant = assistant; }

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
    TGuard<TTreeNode> FTopItem;
    TTreeViewAssistant* FAssistant = nullptr;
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

}  // namespace vcl
