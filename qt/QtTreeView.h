// QtTreeView: the peer of a tree view, a QTreeView over an item model that
// mirrors the model's nodes. Internal to the widget set.
//
// The item model answers Qt from lists of children it builds per node only
// when Qt first asks about that node's children, and keeps them in step with
// every notice from then on: an added node is one row inserted, a deleted
// subtree one row range removed. Nodes under a node whose children Qt has
// never seen cost nothing. Changes between BeginUpdate and EndUpdate make one
// model reset at EndUpdate instead, after which the expanded states and the
// selection are mirrored again. Changes made by code are applied with the
// view's signals ignored, so they never come back into the model.
#pragma once

#include "../vcl/ComCtrls.h"
#include "QtControls.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QPixmap>
#include <QTreeView>

#include <unordered_map>
#include <vector>

namespace vqt {

class TQtTreeViewPeer;

class TTreeItemModel final : public QAbstractItemModel {
public:
    // The model is a child of the tree widget and goes with it.
    TTreeItemModel(TQtTreeViewPeer* peer, QObject* parent);

    // The peer goes: the model answers nothing from now on.
    void Detach();

    vcl::TTreeNode* NodeOf(const QModelIndex& index) const;
    // The index of a node (invalid for nullptr).
    QModelIndex IndexOf(vcl::TTreeNode* node) const;
    // True when Qt may hold an index of `node`.
    bool Seen(vcl::TTreeNode* node) const;

    void Added(vcl::TTreeNode* node);
    void Deleting(vcl::TTreeNode* node);
    void Cleared();
    void Changed(vcl::TTreeNode* node);
    void BeginBatch();
    // Ends a batch; true when a reset was made (the peer mirrors states again).
    bool EndBatch();
    bool Resetting() const { return FResetting; }

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    using TChildren = std::vector<vcl::TTreeNode*>;
    bool Alive() const;
    // The children Qt knows of `parent` (nullptr: the top level), built from
    // the tree (leaving out `skip`) when Qt has not asked before.
    TChildren& Children(vcl::TTreeNode* parent, vcl::TTreeNode* skip = nullptr) const;
    int RowOf(vcl::TTreeNode* node) const;
    // Drops the lists of `top` and of every node below it.
    void Forget(vcl::TTreeNode* top);
    void StartReset();

    TQtTreeViewPeer* FPeer;
    mutable std::unordered_map<const vcl::TTreeNode*, TChildren> FKnown;
    bool FInBatch = false;
    bool FResetting = false;
    // Set while a change moves the rows of later siblings in the tree before
    // Qt has been told: rows are then taken from the lists, not the tree.
    bool FShifting = false;
};

// The tree widget: scrolls only to what is visible (Qt would expand the
// parents, which would change the model), asks the model before editing,
// draws no buttons without ShowButtons. A node the model lets be dragged is
// moved with the mouse onto another: the row it would be dropped on, when the
// model takes it there, is highlighted while the button is held.
class TTreeWidget final : public QTreeView {
public:
    TQtTreeViewPeer* Peer = nullptr;
    bool ShowButtons = true;

    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    void ScheduleLayout() { scheduleDelayedItemsLayout(); }
    // The row a drag would drop on now (invalid: none).
    QModelIndex DropTarget() const { return FDropTarget; }
    bool Dragging() const { return FDragging; }

protected:
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const override;
    void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void focusInEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void EndDrag();
    QPersistentModelIndex FDragFrom;
    QPersistentModelIndex FDropTarget;
    QPoint FPressAt;
    bool FDragging = false;
};

class TQtTreeViewPeer final : public TQtControlPeer, public vcl::TTreeViewPeer {
public:
    explicit TQtTreeViewPeer(vcl::TCustomTreeView& view);
    ~TQtTreeViewPeer() override;

    vcl::TCustomTreeView& View() const { return static_cast<vcl::TCustomTreeView&>(Control()); }
    TTreeWidget* Tree() const { return static_cast<TTreeWidget*>(Widget()); }
    TTreeItemModel& Model() const { return *FModel; }

    void Init() override;
    void Changed(vcl::TControlChange what) override { TQtControlPeer::Changed(what); }

    void NodeAdded(vcl::TTreeNode* node) override;
    void NodeDeleting(vcl::TTreeNode* node) override;
    void NodeChanged(vcl::TTreeNode* node, vcl::TTreeNodeChange what) override;
    void NodeExpandedChanged(vcl::TTreeNode* node) override;
    void SelectionChanged(vcl::TTreeNode* node) override;
    void NodesCleared() override;
    void ViewChanged(vcl::TTreeViewChange what) override;
    void BeginUpdate() override;
    void EndUpdate() override;

    // A person's input, from the widget and the item model.
    bool UserMayEdit(const QModelIndex& index);
    bool UserEdited(const QModelIndex& index, const QString& text);
    bool UserMayDrag(const QModelIndex& index);
    bool UserMayDrop(const QModelIndex& from, const QModelIndex& to);
    void UserDropped(const QModelIndex& from, const QModelIndex& to);
    // The widget scrolled: the node at the top, for the model.
    void UserScrolled();
    // Qt makes the first row current when the view gets the focus without
    // one; that is no person's choice, and the view goes back to the model's
    // selection afterwards.
    void BeginFocusIn();
    void EndFocusIn();
    // The image a node shows, or a null pixmap.
    QPixmap Decoration(const vcl::TTreeNode* node);

protected:
    void ApplyOther() override;
    void AdjustPalette(QPalette& palette) const override;

private:
    void ApplyOptions();
    void ShowTopItem();
    // The model's expanded states and selection, onto the widget.
    void MirrorStates();
    void ShowSelection(vcl::TTreeNode* node);
    void UserCurrentChanged(const QModelIndex& current);
    void UserExpanded(const QModelIndex& index, bool expanded);
    vcl::TControlPeer* Self() { return static_cast<vcl::TTreeViewPeer*>(this); }

    TTreeItemModel* FModel;  // owned by the tree widget
    bool FApplying = false;  // the widget's signals come from our own changes
    bool FApplyingBeforeFocus = false;
    QHash<QString, QPixmap> FImages;
};

}  // namespace vqt
