/*
 * Shows a tree view of the model in a QTreeView and carries changes both ways. Notices enter
 * through the peer: added, deleted and changed nodes go on to the item model, while expansion,
 * selection and scrolling are set on the widget. What a person does comes back through Qt signals
 * or the widget's Peer pointer and is passed to the view inside detail::Guarded. FApplying is the
 * shared flag that keeps signals caused by the peer itself from being taken for a person's input.
 * BeginUpdate and EndUpdate must pair: the first node added or removed between them starts a model
 * reset, which EndUpdate finishes before expansion and selection are mirrored again.
 */
#include "QtTreeView.h"

#include "ImgList.h"

#include <QApplication>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>

namespace vqt {

using vcl::TTreeNode;

// ======================================================= TTreeItemModel ===

TTreeItemModel::TTreeItemModel(TQtTreeViewPeer* peer, QObject* parent) : QAbstractItemModel(parent), FPeer(peer) {}

// Without a peer Alive() is false, so Qt can go on querying the item model but gets empty answers
// and reaches no node.
void TTreeItemModel::Detach() {
    FPeer = nullptr;
    FKnown.clear();
}

// A view being destroyed counts as gone, because its nodes may no longer be read even though the
// peer still exists.
bool TTreeItemModel::Alive() const { return FPeer && !FPeer->View().HasState(vcl::csDestroying); }

// The node pointer itself travels in the index. An invalid index gives nullptr, which is also the
// key of the top level in FKnown.
TTreeNode* TTreeItemModel::NodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<TTreeNode*>(index.internalPointer()) : nullptr;
}

// FKnown holds the child lists as Qt has been told of them, filled from the nodes on the first
// request. Once a list exists it is returned unchanged, whatever the nodes look like by now; Added
// and Deleting keep it in step. `skip` leaves one node out of a list made here.
TTreeItemModel::TChildren& TTreeItemModel::Children(TTreeNode* parent, TTreeNode* skip) const {
    auto it = FKnown.find(parent);
    if (it != FKnown.end()) return it->second;
    TChildren list;
    if (parent) list.reserve(static_cast<std::size_t>(parent->Count()));
    for (TTreeNode* c = parent ? parent->GetFirstChild() : FPeer->View().Items().GetFirstNode(); c;
         c = c->GetNextSibling())
        if (c != skip) list.push_back(c);
    return FKnown.emplace(parent, std::move(list)).first->second;
}

// While rows are being inserted or removed, node->Index() and the row Qt expects can differ, so
// the known list decides. Outside such a change both agree and the search is saved. The result is
// -1 if the list lacks the node.
int TTreeItemModel::RowOf(TTreeNode* node) const {
    if (!FShifting) return node->Index();
    const TChildren& list = Children(node->Parent());
    auto it = std::find(list.begin(), list.end(), node);
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// Tells whether Qt can hold an index of the node, which needs its parent's child list to be known.
// The root, nullptr, counts as seen from the start.
bool TTreeItemModel::Seen(TTreeNode* node) const {
    if (!node) return true;
    return FKnown.find(node->Parent()) != FKnown.end();
}

// Gives an invalid index during a reset, so callers must allow for that.
QModelIndex TTreeItemModel::IndexOf(TTreeNode* node) const {
    if (!node || !Alive() || FResetting) return {};
    // Every node on the path becomes known, so that later changes beside
    // them reach Qt.
    for (TTreeNode* n = node; n; n = n->Parent()) Children(n->Parent());
    return createIndex(RowOf(node), 0, node);
}

// Drops the known lists of a whole subtree. It walks the lists in FKnown and uses the node
// pointers only as keys, so it reads nothing from the nodes.
void TTreeItemModel::Forget(TTreeNode* top) {
    std::vector<TTreeNode*> pending{top};
    while (!pending.empty()) {
        TTreeNode* n = pending.back();
        pending.pop_back();
        auto it = FKnown.find(n);
        if (it == FKnown.end()) continue;
        pending.insert(pending.end(), it->second.begin(), it->second.end());
        FKnown.erase(it);
    }
}

// From here until EndBatch the queries about rows answer as if the tree were empty. Nodes can
// therefore come and go without Qt following a pointer to one of them, and further notices return
// early.
void TTreeItemModel::StartReset() {
    beginResetModel();
    FResetting = true;
    FKnown.clear();
}

// Only arms the batch. A batch in which no node is added, deleted or cleared never resets, so Qt
// keeps its expansion and selection.
void TTreeItemModel::BeginBatch() { FInBatch = true; }

bool TTreeItemModel::EndBatch() {
    FInBatch = false;
    if (!FResetting) return false;
    // The flag must fall before endResetModel, because the view asks for rows again while that
    // call runs and would otherwise find an empty tree.
    FResetting = false;
    FKnown.clear();
    endResetModel();
    // Tells the caller that Qt has dropped expansion and selection along with the old indexes, so
    // they have to be set again.
    return true;
}

// Expects the node to be linked among its siblings already, since its Index() decides the row. If
// the parent's children were never listed there is nothing to announce: they are read, new node
// included, when Qt asks.
void TTreeItemModel::Added(TTreeNode* node) {
    if (!Alive() || FResetting) return;
    if (FInBatch) return StartReset();
    TTreeNode* parent = node->Parent();
    if (!Seen(parent)) return;  // Qt knows nothing of the parent
    if (FKnown.find(parent) == FKnown.end()) {
        // Qt has not asked for these children; the parent's first child only
        // gives it a button, which the next layout shows.
        if (parent && parent->Count() == 1) FPeer->Tree()->ScheduleLayout();
        return;
    }
    const QModelIndex parentIndex = IndexOf(parent);
    TChildren& list = Children(parent, node);
    // The limit keeps the row inside the list Qt knows, at most one past its end.
    const int row = std::min(node->Index(), static_cast<int>(list.size()));
    // With A, B, C known and a node added at index 1, row is 1 and 1 < 3, so B and C shift:
    // B->Index() is already 2 while Qt still counts it as row 1. Appending gives row 3, nothing
    // shifts, and Index() stays right for the others.
    FShifting = row < static_cast<int>(list.size());
    beginInsertRows(parentIndex, row, row);
    list.insert(list.begin() + row, node);
    endInsertRows();
    FShifting = false;
}

// Must run while the node is still linked, because its siblings and index are read here. Nodes
// deleted together are announced as one range by the first, which finds the rest through their
// Deleting() mark.
void TTreeItemModel::Deleting(TTreeNode* node) {
    if (!Alive() || FResetting) return;
    if (FInBatch) return StartReset();
    // Siblings deleted together (DeleteChildren) go as one range, with the
    // first of them.
    if (TTreeNode* prev = node->GetPrevSibling(); prev && prev->Deleting()) return;
    TTreeNode* parent = node->Parent();
    auto it = FKnown.find(parent);
    if (it == FKnown.end()) return;  // Qt knows none of them
    TChildren& list = it->second;
    int row = node->Index();
    // Index() is only a first guess at the row. If the known list has another node there, the list
    // is searched, and a node Qt was never told of needs no notice.
    if (row < 0 || row >= static_cast<int>(list.size()) || list[static_cast<std::size_t>(row)] != node) {
        auto at = std::find(list.begin(), list.end(), node);
        if (at == list.end()) return;
        row = static_cast<int>(at - list.begin());
    }
    // Extends the range while the next sibling is also being deleted and sits in the next known
    // row. With A, B, C, D known and B and C going, row is 1 and count becomes 2, so rows 1 to 2
    // are removed and FShifting is set because D moves up.
    int count = 1;
    for (TTreeNode* s = node->GetNextSibling(); s && s->Deleting(); s = s->GetNextSibling()) {
        const std::size_t at = static_cast<std::size_t>(row + count);
        if (at >= list.size() || list[at] != s) break;
        ++count;
    }
    const QModelIndex parentIndex = IndexOf(parent);
    FShifting = row + count < static_cast<int>(list.size());
    beginRemoveRows(parentIndex, row, row + count - 1);
    list.erase(list.begin() + row, list.begin() + row + count);
    endRemoveRows();
    FShifting = false;
    // The lists below the removed nodes go last, so that Qt could still be answered from them
    // during the removal. The nodes are still linked, so the sibling chain leads through the
    // range.
    TTreeNode* s = node;
    for (int i = 0; i < count && s; ++i, s = s->GetNextSibling()) Forget(s);
}

void TTreeItemModel::Cleared() {
    if (!Alive() || FResetting) return;
    if (FInBatch) return StartReset();
    beginResetModel();
    FKnown.clear();
    // The top level is known and empty: the old nodes are still linked for
    // a moment and must not be read again.
    FKnown.emplace(nullptr, TChildren{});
    endResetModel();
}

// Nodes whose row Qt has not been told of are skipped, since their text and image are read when
// they are first shown.
void TTreeItemModel::Changed(TTreeNode* node) {
    if (!Alive() || FResetting || !Seen(node)) return;
    const QModelIndex index = IndexOf(node);
    emit dataChanged(index, index);
}

QModelIndex TTreeItemModel::index(int row, int column, const QModelIndex& parent) const {
    if (!Alive() || FResetting || column != 0 || row < 0 || (parent.isValid() && parent.column() != 0)) return {};
    const TChildren& list = Children(NodeOf(parent));
    if (row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, list[static_cast<std::size_t>(row)]);
}

QModelIndex TTreeItemModel::parent(const QModelIndex& child) const {
    if (!Alive() || FResetting || !child.isValid()) return {};
    TTreeNode* p = NodeOf(child)->Parent();
    if (!p) return {};
    // Handing out an index of `p` obliges the model to report later changes beside it, so the list
    // that holds `p` must be known from now on.
    Children(p->Parent());
    return createIndex(RowOf(p), 0, p);
}

int TTreeItemModel::rowCount(const QModelIndex& parent) const {
    if (!Alive() || FResetting || (parent.isValid() && parent.column() != 0)) return 0;
    return static_cast<int>(Children(NodeOf(parent)).size());
}

int TTreeItemModel::columnCount(const QModelIndex&) const { return 1; }

// Answers from the node where its children are not listed yet, so that drawing a button does not
// load the level below.
bool TTreeItemModel::hasChildren(const QModelIndex& parent) const {
    if (!Alive() || FResetting) return false;
    if (!parent.isValid()) return !Children(nullptr).empty();
    if (parent.column() != 0) return false;
    TTreeNode* n = NodeOf(parent);
    auto it = FKnown.find(n);
    // A node with no children that still claims to have some keeps its button, so that it can be
    // filled when it is expanded. An empty known list with Count() above zero means rows not
    // announced yet, so the answer is false.
    if (it != FKnown.end()) return !it->second.empty() || (n->Count() == 0 && n->HasChildren());
    return n->HasChildren();
}

QVariant TTreeItemModel::data(const QModelIndex& index, int role) const {
    if (!Alive() || FResetting || !index.isValid()) return {};
    TTreeNode* n = NodeOf(index);
    switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole: return QString::fromUtf8(n->Text().data(), static_cast<qsizetype>(n->Text().size()));
        case Qt::DecorationRole: {
            QPixmap image = FPeer->Decoration(n);
            if (image.isNull()) return {};
            return image;
        }
        default: return {};
    }
}

bool TTreeItemModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::EditRole || !Alive() || FResetting || !index.isValid()) return false;
    // The result is whether the view took the text. The item model stores nothing itself.
    return FPeer->UserEdited(index, value.toString());
}

Qt::ItemFlags TTreeItemModel::flags(const QModelIndex& index) const {
    if (!index.isValid() || !Alive()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (!FPeer->View().ReadOnly()) f |= Qt::ItemIsEditable;
    return f;
}

// ========================================================== TTreeWidget ===

void TTreeWidget::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // QTreeView::scrollTo expands collapsed ancestors to reach a row. Stopping here keeps
    // scrolling from changing the expansion state.
    for (QModelIndex p = index.parent(); p.isValid(); p = p.parent())
        if (!isExpanded(p)) return;
    QTreeView::scrollTo(index, hint);
}

// Asks the view for permission just before an editor would open, and only when the base class
// would really open one. When the timer of a click on the selected row runs out, Qt calls edit
// with AllEditTriggers, so that case is asked about then.
bool TTreeWidget::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    // A click on the selected node only starts a timer; the model is asked
    // when the editor is about to open.
    const bool opens = Peer && index.isValid() && state() != EditingState && trigger != SelectedClicked &&
                       (trigger == AllEditTriggers || (editTriggers() & trigger)) &&
                       (model()->flags(index) & Qt::ItemIsEditable);
    if (opens && !Peer->UserMayEdit(index)) return false;
    return QTreeView::edit(index, trigger, event);
}

void TTreeWidget::drawBranches(QPainter* painter, const QRect& rect, const QModelIndex& index) const {
    if (ShowButtons) QTreeView::drawBranches(painter, rect, index);
}

void TTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QTreeView::drawRow(painter, option, index);
    if (FDragging && index.isValid() && index == FDropTarget) {
        // The drop target: a frame and a light wash in the highlight colour.
        QColor wash = palette().color(QPalette::Highlight);
        painter->save();
        painter->setPen(QPen(wash, 2));
        // The pen took its copy of the colour before this, so the frame stays opaque and only the
        // fill is light.
        wash.setAlpha(60);
        painter->setBrush(wash);
        // On a row of 100 by 20 this gives a rectangle of 97 by 17 starting at 1, 1. The pen, 2
        // wide, reaches one pixel to either side of its line and so stays within the row.
        painter->drawRect(option.rect.adjusted(1, 1, -2, -2));
        painter->restore();
    }
}

// Runs dragging by hand instead of through Qt's drag and drop. Until a drag starts, moves go to
// the base class; afterwards they do not, so the selection does not follow the mouse.
void TTreeWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!(event->buttons() & Qt::LeftButton) || !Peer || !FDragFrom.isValid()) {
        QTreeView::mouseMoveEvent(event);
        return;
    }
    if (!FDragging) {
        // With a start distance of 10, a move of 6 across and 5 down counts 11 and is far enough.
        // A refusal by the view is not remembered, so the next move past the distance asks again.
        if ((at - FPressAt).manhattanLength() < QApplication::startDragDistance() || !Peer->UserMayDrag(FDragFrom)) {
            QTreeView::mouseMoveEvent(event);
            return;
        }
        FDragging = true;
        setCursor(Qt::DragMoveCursor);
    }
    const QModelIndex over = indexAt(at);
    // The view is asked on each move of the drag. A refused or empty place gives an invalid
    // target, and releasing there drops nothing.
    const QModelIndex target = over.isValid() && Peer->UserMayDrop(FDragFrom, over) ? over : QModelIndex();
    if (target != FDropTarget) {
        FDropTarget = target;
        viewport()->update();
    }
    setCursor(target.isValid() ? Qt::DragMoveCursor : Qt::ForbiddenCursor);
}

void TTreeWidget::mouseReleaseEvent(QMouseEvent* event) {
    if (FDragging) {
        // EndDrag clears both members, so they are copied first. It runs before UserDropped so
        // that no drag is in progress while the view's handlers change the tree.
        const QModelIndex from = FDragFrom, to = FDropTarget;
        EndDrag();
        if (Peer && from.isValid() && to.isValid()) Peer->UserDropped(from, to);
        return;
    }
    FDragFrom = QModelIndex();
    QTreeView::mouseReleaseEvent(event);
}

void TTreeWidget::EndDrag() {
    FDragging = false;
    FDragFrom = QModelIndex();
    FDropTarget = QModelIndex();
    unsetCursor();
    viewport()->update();
}

void TTreeWidget::focusInEvent(QFocusEvent* event) {
    // The peer may go while the base class handles the event, and its destructor then clears Peer.
    // Hence the second test before EndFocusIn.
    TQtTreeViewPeer* peer = Peer;
    if (peer) peer->BeginFocusIn();
    QTreeView::focusInEvent(event);
    if (peer && Peer) peer->EndFocusIn();
}

void TTreeWidget::mousePressEvent(QMouseEvent* event) {
    // A click below the nodes takes the focus and leaves the selection.
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid()) {
        setFocus(Qt::MouseFocusReason);
        return;
    }
    // A press on the row of the node already selected (not on its button)
    // changes nothing in the view; the model hears of it as a re-click.
    const bool again = event->button() == Qt::LeftButton && index == currentIndex() &&
                       selectionModel()->isSelected(index) && visualRect(index).contains(at);
    // Only a press on the node's own rectangle can begin a drag. A press on the button or the
    // indentation leaves FDragFrom as it was.
    if (event->button() == Qt::LeftButton && visualRect(index).contains(at)) {
        FDragFrom = index;
        FPressAt = at;
    }
    QTreeView::mousePressEvent(event);
    if (again && Peer) {
        vcl::TCustomTreeView& v = Peer->View();
        TTreeNode* node = Peer->Model().NodeOf(index);
        detail::Guarded([&] { v.UserReselect(node); });
    }
}

// ====================================================== TQtTreeViewPeer ===

TQtTreeViewPeer::TQtTreeViewPeer(vcl::TCustomTreeView& view) : TQtControlPeer(view, new TTreeWidget) {
    TTreeWidget* t = Tree();
    t->Peer = this;
    FModel = new TTreeItemModel(this, t);
    t->setHeaderHidden(true);
    t->setUniformRowHeights(true);
    t->setSelectionMode(QAbstractItemView::SingleSelection);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    // A double click is reported to the view through UserDblClick and does not toggle the node by
    // itself.
    t->setExpandsOnDoubleClick(false);
    t->setAnimated(false);
    // setModel gives the widget a new selection model, so it must come before the connection to
    // currentChanged below.
    t->setModel(FModel);
    QObject::connect(t->selectionModel(), &QItemSelectionModel::currentChanged, Context(),
                     [this](const QModelIndex& current, const QModelIndex&) { UserCurrentChanged(current); });
    QObject::connect(t, &QTreeView::expanded, Context(), [this](const QModelIndex& i) { UserExpanded(i, true); });
    QObject::connect(t, &QTreeView::collapsed, Context(), [this](const QModelIndex& i) { UserExpanded(i, false); });
    QObject::connect(t, &QAbstractItemView::clicked, Context(), [this](const QModelIndex&) {
        if (FApplying) return;
        // The view is fetched before the call and nothing of the peer is used after it, because a
        // handler may destroy the peer.
        vcl::TCustomTreeView& v = View();
        detail::Guarded([&] { v.Click(); });
    });
    QObject::connect(t->verticalScrollBar(), &QScrollBar::valueChanged, Context(), [this](int) { UserScrolled(); });
    QObject::connect(t, &QAbstractItemView::doubleClicked, Context(), [this](const QModelIndex& i) {
        if (FApplying || !i.isValid()) return;
        vcl::TCustomTreeView& v = View();
        detail::Guarded([&] { v.UserDblClick(); });
    });
}

TQtTreeViewPeer::~TQtTreeViewPeer() {
    // Goes first, so that no signal reaches a peer that is being taken apart.
    EndConnections();
    if (TTreeWidget* t = Tree()) t->Peer = nullptr;
    // The item model stays with the widget (it may still be delivering an
    // event) but answers nothing from now on.
    FModel->Detach();
}

void TQtTreeViewPeer::Init() {
    TQtControlPeer::Init();
    // Expansion and selection are kept by the widget, not by the item model, so they need their
    // own pass once the base class has mirrored the rest.
    MirrorStates();
}

void TQtTreeViewPeer::ApplyOther() {
    TQtControlPeer::ApplyOther();
    ApplyOptions();
}

void TQtTreeViewPeer::ApplyOptions() {
    vcl::TCustomTreeView& v = View();
    TTreeWidget* t = Tree();
    t->setEditTriggers(v.ReadOnly() ? QAbstractItemView::NoEditTriggers
                                    : QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    t->setIndentation(v.Indent());
    t->setRootIsDecorated(v.ShowRoot());
    t->ShowButtons = v.ShowButtons();
    // State image and node image stand side by side: widths add up and the larger height counts.
    // Lists of 16 by 16 and 32 by 24 give an icon size of 48 by 24. With no usable size, QSize(-1,
    // -1) returns to the style's default.
    int w = 0, h = 0;
    if (vcl::TImageList* s = v.StateImages()) {
        w += std::max(0, s->Width());
        h = std::max(h, s->Height());
    }
    if (vcl::TImageList* i = v.Images()) {
        w += std::max(0, i->Width());
        h = std::max(h, i->Height());
    }
    t->setIconSize(w > 0 && h > 0 ? QSize(w, h) : QSize(-1, -1));
    // The cached pixmaps were drawn for the former image lists and sizes.
    FImages.clear();
    ApplyFont();  // the selection's colours follow HideSelection
    t->ScheduleLayout();
    t->viewport()->update();
}

void TQtTreeViewPeer::AdjustPalette(QPalette& palette) const {
    const QPalette app = QGuiApplication::palette();
    if (View().HideSelection()) {
        // Without the focus the selection is not drawn.
        palette.setColor(QPalette::Inactive, QPalette::Highlight, app.color(QPalette::Inactive, QPalette::Base));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         palette.color(QPalette::Active, QPalette::Text));
    } else {
        // With HideSelection off, the inactive colours are set to the active ones, so the
        // selection looks the same with and without the focus.
        palette.setColor(QPalette::Inactive, QPalette::Highlight, app.color(QPalette::Active, QPalette::Highlight));
        palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                         app.color(QPalette::Active, QPalette::HighlightedText));
    }
}

namespace {
// A stand-in for image `index` of a list without pictures: a coloured square
// whose hue follows the index.
void DrawImage(QPainter& p, const QRect& r, int index) {
    if (r.width() <= 2 || r.height() <= 2) return;
    // Stepping the hue by 67 sets neighbouring indexes well apart: index 1 gives 67, index 2 gives
    // 134, and index 7 gives 469 % 360 = 109.
    const QColor c = QColor::fromHsv((index * 67) % 360, 150, 215);
    p.fillRect(r.adjusted(1, 1, -1, -1), c);
    p.setPen(c.darker(160));
    p.drawRect(r.adjusted(1, 1, -2, -2));
}
}  // namespace

// Builds the picture left of the caption and caches it by the pair of indexes, for example "3/-1"
// for image 3 without a state image. A selected node uses its SelectedIndex. A negative index
// means no picture of that kind.
QPixmap TQtTreeViewPeer::Decoration(const TTreeNode* node) {
    vcl::TCustomTreeView& v = View();
    vcl::TImageList* images = v.Images();
    vcl::TImageList* states = v.StateImages();
    if (!images && !states) return {};
    const int image = node->Selected() ? node->SelectedIndex() : node->ImageIndex();
    const int state = node->StateIndex();
    const bool withImage = images && image >= 0;
    const bool withState = states && state >= 0;
    if (!withImage && !withState) return {};
    const int sw = states ? std::max(0, states->Width()) : 0;
    const int iw = images ? std::max(0, images->Width()) : 0;
    const int h = std::max(states ? states->Height() : 0, images ? images->Height() : 0);
    if (sw + iw <= 0 || h <= 0) return {};
    const QString key = QStringLiteral("%1/%2").arg(withImage ? image : -1).arg(withState ? state : -1);
    auto it = FImages.constFind(key);
    if (it != FImages.constEnd()) return *it;
    // The pixmap has room for both lists even if only one picture is drawn, so the node image
    // starts at `sw` whether or not there is a state image.
    QPixmap pm(sw + iw, h);
    pm.fill(Qt::transparent);
    {
        QPainter p(&pm);
        if (withState) DrawImage(p, QRect(0, 0, sw, states->Height()), state);
        if (withImage) DrawImage(p, QRect(sw, 0, iw, images->Height()), image);
    }
    FImages.insert(key, pm);
    return pm;
}

// Sets the widget's expansion and selection from the nodes, after construction and after each
// reset. The former value of FApplying is put back instead of false, so that the call can nest
// inside another that has set it.
void TQtTreeViewPeer::MirrorStates() {
    const bool was = FApplying;
    FApplying = true;
    TTreeWidget* t = Tree();
    // One layout afterwards instead of one per expanded node.
    t->ScheduleLayout();
    for (TTreeNode* n = View().Items().GetFirstNode(); n; n = n->GetNext())
        if (n->Expanded()) t->setExpanded(FModel->IndexOf(n), true);
    ShowSelection(View().Selected());
    FApplying = was;
}

void TQtTreeViewPeer::ShowSelection(TTreeNode* node) {
    const bool was = FApplying;
    FApplying = true;
    QItemSelectionModel* sm = Tree()->selectionModel();
    if (node) {
        sm->setCurrentIndex(FModel->IndexOf(node), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        // The current row has to go as well as the selection, because other methods compare the
        // current index with the view's selected node.
        sm->clearSelection();
        sm->setCurrentIndex(QModelIndex(), QItemSelectionModel::Clear);
    }
    FApplying = was;
}

// ------------------------------------------------------------- notices ---

void TQtTreeViewPeer::NodeAdded(TTreeNode* node) {
    const bool was = FApplying;
    FApplying = true;
    FModel->Added(node);
    FApplying = was;
}

void TQtTreeViewPeer::NodeDeleting(TTreeNode* node) {
    // Qt moves its current row off removed rows; that is not a person's choice.
    const bool was = FApplying;
    FApplying = true;
    FModel->Deleting(node);
    FApplying = was;
}

// The item model ignores nodes Qt has not seen, so the notice can be passed on for any kind of
// change.
void TQtTreeViewPeer::NodeChanged(TTreeNode* node, vcl::TTreeNodeChange what) {
    if (what == vcl::TTreeNodeChange::HasChildren && !FModel->Resetting() && FModel->Seen(node))
        Tree()->ScheduleLayout();  // the button comes or goes
    FModel->Changed(node);
}

void TQtTreeViewPeer::NodeExpandedChanged(TTreeNode* node) {
    if (FModel->Resetting()) return;  // mirrored after the reset
    const bool was = FApplying;
    FApplying = true;
    Tree()->ScheduleLayout();
    Tree()->setExpanded(FModel->IndexOf(node), node->Expanded());
    FApplying = was;
}

void TQtTreeViewPeer::SelectionChanged(TTreeNode* node) {
    // During a reset there are no valid indexes. EndUpdate shows the selection the view has by
    // then.
    if (FModel->Resetting()) return;
    ShowSelection(node);
}

void TQtTreeViewPeer::NodesCleared() {
    const bool was = FApplying;
    FApplying = true;
    FModel->Cleared();
    FApplying = was;
}

void TQtTreeViewPeer::ViewChanged(vcl::TTreeViewChange what) {
    if (what == vcl::TTreeViewChange::TopItem) ShowTopItem();
    else ApplyOptions();
}

// FApplying keeps the scroll bar's signal from going back to the view as a person's scrolling.
// Nothing moves if the node lies under a collapsed one.
void TQtTreeViewPeer::ShowTopItem() {
    TTreeNode* top = View().TopItem();
    if (!top) return;
    const bool was = FApplying;
    FApplying = true;
    Tree()->scrollTo(FModel->IndexOf(top), QAbstractItemView::PositionAtTop);
    FApplying = was;
}

void TQtTreeViewPeer::UserScrolled() {
    if (FApplying || FModel->Resetting()) return;
    // The node in the top row of the viewport, or nullptr if no row is there.
    TTreeNode* node = FModel->NodeOf(Tree()->indexAt(QPoint(0, 0)));
    vcl::TCustomTreeView& view = View();
    detail::Guarded([&] { view.UserScrolled(node); });
}

bool TQtTreeViewPeer::UserMayDrag(const QModelIndex& index) {
    TTreeNode* node = FModel->NodeOf(index);
    if (!node) return false;
    vcl::TCustomTreeView& view = View();
    // Stays false if a handler throws, since Guarded reports the exception and returns normally.
    // The questions about dropping and editing work the same way.
    bool allowed = false;
    detail::Guarded([&] { allowed = view.UserCanDrag(node); });
    return allowed;
}

bool TQtTreeViewPeer::UserMayDrop(const QModelIndex& from, const QModelIndex& to) {
    TTreeNode* node = FModel->NodeOf(from);
    TTreeNode* target = FModel->NodeOf(to);
    if (!node || !target) return false;
    vcl::TCustomTreeView& view = View();
    bool allowed = false;
    detail::Guarded([&] { allowed = view.UserCanDrop(node, target); });
    return allowed;
}

void TQtTreeViewPeer::UserDropped(const QModelIndex& from, const QModelIndex& to) {
    TTreeNode* node = FModel->NodeOf(from);
    TTreeNode* target = FModel->NodeOf(to);
    if (!node || !target) return;
    vcl::TCustomTreeView& view = View();
    detail::Guarded([&] { view.UserDrop(node, target); });
}

void TQtTreeViewPeer::BeginUpdate() { FModel->BeginBatch(); }

void TQtTreeViewPeer::EndUpdate() {
    // Mirroring is needed only after a reset; without one, the notices have already been applied
    // one by one.
    if (FModel->EndBatch()) MirrorStates();
}

// ---------------------------------------------------------- user input ---

void TQtTreeViewPeer::UserCurrentChanged(const QModelIndex& current) {
    if (FApplying || !current.isValid()) return;
    TTreeNode* node = FModel->NodeOf(current);
    vcl::TCustomTreeView& view = View();
    vcl::TGuard<vcl::TCustomTreeView> alive(&view);
    vcl::TControlPeer* self = Self();
    detail::Guarded([&] { view.UserSelect(node); });
    // Show what the model selected, also when a handler moved the selection
    // on or refused it.
    if (alive && alive->Peer() == self && FModel->NodeOf(Tree()->selectionModel()->currentIndex()) != view.Selected())
        ShowSelection(view.Selected());
}

// On taking the focus Qt makes a row current if there is none, which must not reach the view as a
// choice. The former flag has a single slot, so each call needs its EndFocusIn before the next.
void TQtTreeViewPeer::BeginFocusIn() {
    FApplyingBeforeFocus = FApplying;
    FApplying = true;
}

void TQtTreeViewPeer::EndFocusIn() {
    FApplying = FApplyingBeforeFocus;
    // Takes back a current row that Qt picked on its own, so that the widget again shows the
    // view's selection.
    if (FModel->NodeOf(Tree()->currentIndex()) != View().Selected()) ShowSelection(View().Selected());
}

void TQtTreeViewPeer::UserExpanded(const QModelIndex& index, bool expanded) {
    if (FApplying || !index.isValid()) return;
    TTreeNode* node = FModel->NodeOf(index);
    vcl::TCustomTreeView& view = View();
    detail::Guarded([&] { view.UserSetExpanded(node, expanded); });
}

bool TQtTreeViewPeer::UserMayEdit(const QModelIndex& index) {
    TTreeNode* node = FModel->NodeOf(index);
    if (!node) return false;
    vcl::TCustomTreeView& view = View();
    bool allowed = false;
    detail::Guarded([&] { allowed = view.CanEdit(node); });
    return allowed;
}

// Offers the typed text to the view as UTF-8. The guards are needed because a handler may delete
// the node or the view, or replace the peer, before the row is refreshed.
bool TQtTreeViewPeer::UserEdited(const QModelIndex& index, const QString& text) {
    TTreeNode* node = FModel->NodeOf(index);
    if (!node) return false;
    vcl::TCustomTreeView& view = View();
    vcl::TGuard<vcl::TCustomTreeView> alive(&view);
    vcl::TGuard<TTreeNode> nodeAlive(node);
    vcl::TControlPeer* self = Self();
    bool taken = false;
    detail::Guarded([&] { taken = view.UserEdit(node, text.toStdString()); });
    // The row shows the node's text, whatever became of the typed one.
    if (alive && alive->Peer() == self && nodeAlive) FModel->Changed(node);
    return taken;
}

}  // namespace vqt
