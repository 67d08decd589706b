/*
 * Runs the tree view around the nodes held in FItems: selection, in-place editing, dragging,
 * scrolling, image lists and display options, and the class information that publishes them.
 * Setters called by the program store the new value first and then tell the front end's peer, if
 * there is one. The User methods bring in what the user did, so the peer is told back only where
 * its display would differ from the tree. Both ways of selecting meet in SelectNode, while edits
 * and drags also consult the optional FAssistant. On destruction, FDestroying is set before the
 * nodes go, because their deletion events can still call into the control.
 */
#include "TreeView.h"

#include "ImgList.h"
#include "Menus.h"

#include <charconv>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string_view>

namespace vcl {

// ====================================================== TCustomTreeView ===

const TClassInfo& TCustomTreeView::StaticClass() {
    // A local static is built on the first call, so gRegistrar below can ask for it during static
    // initialization, whatever the order.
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
    // Makes NodeLeaving avoid Delete and this object's own handlers. After BeforeDestruction has
    // run, the removal below normally finds no nodes left.
    FInDestructor = true;
    FSelected = nullptr;
    FItems->RemoveNodes(FItems->FRoot, true, true);
}

// Runs while the object is still whole, so nodes leaving here go through Delete with all handlers.
// With FDestroying set first, a handler that selects a node changes FSelected but causes no
// notice.
void TCustomTreeView::BeforeDestruction() {
    TWinControl::BeforeDestruction();
    FDestroying = true;
    FSelected = nullptr;
    FItems->RemoveNodes(FItems->FRoot, true, true);
}

// Does the dynamic_cast once per peer and keeps the result. FPeerSeen records which peer it was
// made for, so a later change of peer can be noticed. The result is nullptr without a peer, or
// with one that is no TTreeViewPeer.
TTreeViewPeer* TCustomTreeView::TreePeerChanged() const {
    FPeerSeen = Peer();
    FTreePeer = dynamic_cast<TTreeViewPeer*>(FPeerSeen);
    return FTreePeer;
}

void TCustomTreeView::NodeLeaving(TTreeNode* node) {
    if (!FInDestructor) {
        Delete(node);
        return;
    }
    // Handlers of other objects still hear of the node. One bound to this object would run as a
    // method of a subclass part that no longer exists.
    if (OnDeletion && OnDeletion.Object() != static_cast<TObject*>(this)) OnDeletion(this, node);
}

void TCustomTreeView::Delete(TTreeNode* node) {
    if (OnDeletion) OnDeletion(this, node);
}

// Throws on both paths; SelectNode calls it once it knows the node is unacceptable, and here the
// two reasons are told apart.
void TCustomTreeView::RefuseSelection(const TTreeNode* node) const {
    if (node->Owner() != FItems.get())
        throw EInvalidOperation(DisplayName() + " cannot select a node of another tree view");
    throw EInvalidOperation(DisplayName() + " cannot select node '" + std::string(node->Text()) +
                            "' while it is being deleted");
}

// The common path of program and user selection; nullptr clears the selection.
void TCustomTreeView::SelectNode(TTreeNode* node, bool byUser) {
    // Selection follows a dataset's cursor on every move: the refusals are
    // kept out of the common path.
    if (node && (node->Owner() != FItems.get() || node->FDeleting)) RefuseSelection(node);
    // Selecting the current node again raises no Change; UserReselect handles that case for the
    // user.
    if (node == FSelected) return;
    // Stored before the notices, so the peer and the Change handlers already see the new
    // selection.
    FSelected = node;
    if (FDestroying) return;
    // After a user's choice the peer shows the selection already, so it is told only of the
    // program's.
    if (!byUser)
        if (auto* p = TreePeer()) p->SelectionChanged(node);
    Change(node);
}

void TCustomTreeView::SetSelection(TTreeNode* node) { SelectNode(node, false); }

void TCustomTreeView::UserSelect(TTreeNode* node) { SelectNode(node, true); }

// For a user's choice of the node that is already selected, which SelectNode would pass over in
// silence. A node that is not the current selection is ignored.
void TCustomTreeView::UserReselect(TTreeNode* node) {
    if (!node || node != FSelected || node->FDeleting || FDestroying) return;
    Reselect(node);
}

void TCustomTreeView::UserSetExpanded(TTreeNode* node, bool expanded) {
    if (!node) return;
    FItems->CheckNode(node, "node");
    node->SetExpandedState(expanded, false);
}

// A read-only view, a foreign node or one being deleted is refused without asking anyone. Then
// OnEditing decides, and the assistant is asked only if the handler left allow true, so either can
// refuse but neither can overrule the other's refusal.
bool TCustomTreeView::CanEdit(TTreeNode* node) {
    if (!node || FReadOnly || node->Owner() != FItems.get() || node->FDeleting) return false;
    bool allow = true;
    if (OnEditing) OnEditing(this, node, allow);
    if (allow && FAssistant) allow = FAssistant->AssistCanEdit(node);
    return allow;
}

// Without an assistant nothing can be dragged.
bool TCustomTreeView::UserCanDrag(TTreeNode* node) {
    if (!node || !FAssistant || node->Owner() != FItems.get() || node->FDeleting) return false;
    return FAssistant->AssistCanDrag(node);
}

bool TCustomTreeView::UserCanDrop(TTreeNode* node, TTreeNode* target) {
    if (!UserCanDrag(node) || !target || target->Owner() != FItems.get() || target->FDeleting) return false;
    return FAssistant->AssistCanDrop(node, target);
}

// Repeats the checks on both nodes, since the tree may have changed after UserCanDrop was asked.
// The assistant's answer is returned as it is.
bool TCustomTreeView::UserDrop(TTreeNode* node, TTreeNode* target) {
    if (!UserCanDrag(node) || !target || target->Owner() != FItems.get() || target->FDeleting) return false;
    return FAssistant->AssistDrop(node, target);
}

void TCustomTreeView::SetTopItem(TTreeNode* node) {
    if (node) FItems->CheckNode(node, "node");
    if (node == FTopItem.get()) return;
    FTopItem = node;
    // Reached when the program sets the top item; UserScrolled stores the node without this call,
    // as the peer has scrolled already.
    if (auto* p = TreePeer()) p->ViewChanged(TTreeViewChange::TopItem);
}

void TCustomTreeView::UserScrolled(TTreeNode* node) {
    // A notice about a foreign node or one being deleted is dropped, and FTopItem keeps its value.
    if (node && (node->Owner() != FItems.get() || node->FDeleting)) return;
    FTopItem = node;
}

// Returns whether the edit was accepted. The new text passes OnEdited, which may change it, then
// the assistant, which may refuse it or set the node's text itself; what is left is stored here.
bool TCustomTreeView::UserEdit(TTreeNode* node, const std::string& text) {
    if (!node || FReadOnly || node->Owner() != FItems.get() || node->FDeleting) return false;
    // A copy the handler can change, while text keeps what the user typed for the comparison at
    // the end.
    std::string s = text;
    if (OnEdited) OnEdited(this, node, s);
    if (FAssistant) {
        // A refused edit shows the node's own text again.
        TGuard<TTreeNode> alive(node);
        // Taken before the call, to tell afterwards whether the assistant wrote the text itself.
        const std::string before = node->FText.Str();
        const bool taken = FAssistant->AssistEdit(node, s);
        // The assistant may have destroyed the node, so from here on it must not be touched unless
        // alive still holds.
        if (!alive) return taken;
        if (!taken) {
            if (auto* p = TreePeer()) p->NodeChanged(node, TTreeNodeChange::Text);
            return false;
        }
        // The assistant set the text itself (as the data shows it).
        if (node->FText != before) return true;
    }
    if (s == node->FText) return true;
    node->FText = s;
    // The peer shows what the user typed; it hears only of a handler's change.
    if (s != text)
        if (auto* p = TreePeer()) p->NodeChanged(node, TTreeNodeChange::Text);
    return true;
}

// Goes through the whole tree by NextNode, so nodes deep inside collapsed branches are expanded
// too.
void TCustomTreeView::FullExpand() {
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) n->SetExpanded(true);
}

void TCustomTreeView::FullCollapse() {
    for (TTreeNode* n = FItems->GetFirstNode(); n; n = FItems->NextNode(n)) n->SetExpanded(false);
}

// Does nothing without a tree peer. The setters store their field before calling this, so a peer
// that reads the property back gets the new value.
void TCustomTreeView::ViewChanged(TTreeViewChange what) {
    if (auto* p = TreePeer()) p->ViewChanged(what);
}

void TCustomTreeView::SetReadOnly(bool value) {
    // Setting the same value again sends no notice; the setters below keep to this too.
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
    // Buttons, lines and root display share the Lines notice, so a peer cannot tell from it which
    // of the three changed.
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

// Shared by both image roles: field refers to FImages or FStateImages itself, so assigning to it
// changes the member.
void TCustomTreeView::DropImages(TImageList*& field, TImageList* value, TTreeViewChange what) {
    if (value == field) return;
    TImageList* old = field;
    // Must come before the test below, which looks at both members as they are after the change.
    // If one list fills both roles and SetImages(nullptr) is called, FStateImages still holds it
    // and the link stays.
    field = value;
    // Keep the link to a list still used for the other role.
    if (old && old != FImages && old != FStateImages) old->RemoveFreeNotification(this);
    // Asks the list to report its destruction, so that Notification can clear the pointer before
    // it dangles.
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
    // Two separate tests, not an else, because one list can fill both roles and both pointers must
    // then be cleared.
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

// ============================================================ TTreeView ===

const TClassInfo& TTreeView::StaticClass() {
    using P = Published<TCustomTreeView>;
    using PC = Published<TControl>;
    // Built once, on the first call. The nodes are no ordinary property: they travel as custom
    // data named Items, in the line format of SaveToLines and LoadFromLines.
    static const TClassInfo info = [] {
        TCustomDataInfo items;
        items.Name = "Items";
        // Replaces whatever nodes the view holds. A malformed line raises before the old ones are
        // removed.
        items.Read = [](TObject& o, const std::vector<std::string>& lines) {
            As<TCustomTreeView>(o).LoadFromLines(lines);
        };
        items.Write = [](const TObject& o) -> std::optional<std::vector<std::string>> {
            const auto& view = dynamic_cast<const TCustomTreeView&>(o);
            // An empty tree gives no value at all, which is different from an empty list of lines.
            if (view.Items().Count() == 0) return std::nullopt;
            return view.SaveToLines();
        };
        return MakeClassInfo<TTreeView, TCustomTreeView>(
            "TTreeView",
            {
                P::Boolean("HideSelection", &TCustomTreeView::HideSelection, &TCustomTreeView::SetHideSelection, true)
                    .Doc("Whether the selected node loses its highlight while the tree view does not have the focus."),
                P::Integer("Indent", &TCustomTreeView::Indent, &TCustomTreeView::SetIndent, 19)
                    .Doc("How far each level of nodes is indented from its parent's, in pixels."),
                P::Boolean("ReadOnly", &TCustomTreeView::ReadOnly, &TCustomTreeView::SetReadOnly, false)
                    .Doc("Whether the user is kept from editing node texts in place."),
                P::Boolean("ShowButtons", &TCustomTreeView::ShowButtons, &TCustomTreeView::SetShowButtons, true)
                    .Doc("Whether a node with children shows the button that expands and collapses it."),
                P::Boolean("ShowLines", &TCustomTreeView::ShowLines, &TCustomTreeView::SetShowLines, true)
                    .Doc("Whether lines join the nodes to their parents, kept with the form (the Qt front end draws "
                         "none)."),
                P::Boolean("ShowRoot", &TCustomTreeView::ShowRoot, &TCustomTreeView::SetShowRoot, true)
                    .Doc("Whether the top-level nodes show buttons too."),
                PC::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu)
                    .Doc("The pop-up menu component of the tree view (nil: none); it reads nil once that component is "
                         "destroyed."),
                P::Ref<TImageList>("Images", &TCustomTreeView::Images, &TCustomTreeView::SetImages)
                    .Doc("The image list whose images the nodes show, each by its image index (nil: no images)."),
                P::Ref<TImageList>("StateImages", &TCustomTreeView::StateImages, &TCustomTreeView::SetStateImages)
                    .Doc("The image list of the state images shown before the nodes' images, each node's by its state "
                         "index (nil: none)."),
                P::Event("OnChange", &TCustomTreeView::OnChange)
                    .Doc("Raised after the selection has changed, with the node now selected (nil: none)."),
                PC::Event("OnClick", &TControl::OnClick).Doc("Raised when the user clicks the tree view."),
                PC::Event("OnDblClick", &TControl::OnDblClick).Doc("Raised when the user double-clicks the tree view."),
                P::Event("OnDeletion", &TCustomTreeView::OnDeletion)
                    .Doc("Raised for each node as it leaves the tree, while the tree is still whole."),
                P::Event("OnEdited", &TCustomTreeView::OnEdited)
                    .Doc("Raised when the user has edited a node's text in place: S holds the new text, may be "
                         "changed, and the node takes it."),
                P::Event("OnEditing", &TCustomTreeView::OnEditing)
                    .Doc("Raised before the user edits a node's text in place; setting AllowEdit to False refuses the "
                         "edit."),
            },
            {}, {items});
    }();
    return info;
}

namespace {
// Constructed during static initialization, where it calls both StaticClass functions and so
// builds their class information.
TClassRegistrar gRegistrar({&TCustomTreeView::StaticClass(), &TTreeView::StaticClass()});
}  // namespace

}  // namespace vcl
