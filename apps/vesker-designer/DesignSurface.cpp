/*
 * Overlays a form, or opens a window of its own for a root without a form widget, so that the
 * root's components can be picked, moved, sized and placed with the mouse. Mouse input passes
 * through Mouse() to Press, Move and Release, which share FDrag, FHandle, FDragged, FPressAt and
 * FNow; a drag goes from None to Pending to Moving or Resizing and back to None. During a drag
 * only the painted outline follows the mouse, and the components change on release, through the
 * form editor. Selection, chosen class, verbs and error messages belong to the site. Hit testing
 * and painting share the same geometry, in the root's coordinates, so what is drawn is also what
 * can be clicked.
 */
#include "DesignSurface.h"

#include "Controls.h"
#include "DB.h"
#include "FormEditor.h"
#include "Forms.h"
#include "PaletteBar.h"
#include "QtWidgetSet.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cstdlib>
#include <exception>

namespace vesker {

using namespace vcl;

namespace {

// The offset of a window control's client area in the root's coordinates.
QPoint OriginOf(const TWinControl* parent, const TComponent* root) {
    // The root's own position is left out, since its client area is the coordinate system. A null
    // parent gives (0, 0). A button in a panel at (10, 20) that lies directly on the root gets the
    // origin (10, 20).
    QPoint at;
    for (const TWinControl* p = parent; p && p != root; p = p->Parent()) at += QPoint(p->Left(), p->Top());
    return at;
}

QRect ControlRect(const TControl& c, const TComponent* root) {
    // At least one pixel each way, so that a control of zero size still has a rectangle to hang
    // handles on.
    return QRect(OriginOf(c.Parent(), root) + QPoint(c.Left(), c.Top()),
                 QSize(std::max(1, c.Width()), std::max(1, c.Height())));
}

QFont TileFont(const QWidget& w) {
    // BoundsOf measures captions with this font and paintEvent draws with it; with two different
    // fonts the clickable area would no longer match the visible name.
    QFont f = w.font();
    f.setPixelSize(11);
    return f;
}

}  // namespace

// The surface becomes a child of the form's widget when there is one. Otherwise, be it a root that
// is no form or a form that yields no widget, it becomes a window itself. FOwnWindow records
// which, and the rest of the class branches on it.
TDesignSurface::TDesignSurface(TComponent& root, IDesignSite& site) : FRoot(&root), FSite(site) {
    setObjectName("DesignSurface");
    auto* form = dynamic_cast<TCustomForm*>(&root);
    if (form) {
        // Makes the form create its window before its widget is asked for on the next line.
        form->HandleNeeded();
        FFormWidget = vqt::WidgetOf(*form);
    }
    if (FFormWidget) {
        // A layer over the form's controls: paints, and lets every mouse
        // event through to them (the window's filter hands them back).
        setParent(FFormWidget);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        FFormWidget->installEventFilter(this);
        // Moves without a button reach the filter too: the cursor over handles.
        FFormWidget->setMouseTracking(true);
        show();
    } else {
        FOwnWindow = true;
        setWindowFlag(Qt::Window);
        setAutoFillBackground(true);
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor(0xF0, 0xF0, 0xF0));
        setPalette(p);
        resize(360, 240);
    }
    Sync();
}

TDesignSurface::~TDesignSurface() {
    if (FFormWidget) FFormWidget->removeEventFilter(this);
}

void TDesignSurface::Sync() {
    if (FOwnWindow) {
        // Grows the window but never shrinks it, so a size the user has chosen stays. A tile whose
        // bounds end at x = 400 asks for a width of 424; one that ends at 300 leaves the 360
        // minimum in force.
        if (TComponent* r = FRoot.get()) {
            // A data module grows to show all its tiles.
            QSize need(360, 240);
            for (TComponent* c : r->Components())
                if (IsTile(*c)) {
                    const QRect b = BoundsOf(*c);
                    need = need.expandedTo(QSize(b.right() + 24, b.bottom() + 24));
                }
            if (width() < need.width() || height() < need.height()) resize(size().expandedTo(need));
        }
    } else if (FFormWidget) {
        // Covering the whole form from (0, 0) makes the layer's coordinates equal to the form's
        // client coordinates, so mouse points and component positions need no conversion between
        // the two.
        setGeometry(FFormWidget->rect());
        raise();
    }
    update();
}

bool TDesignSurface::eventFilter(QObject* watched, QEvent* event) {
    if (watched == FFormWidget) {
        if (event->type() == QEvent::Resize) setGeometry(FFormWidget->rect());
        // A control's new window would cover the layer: stay on top.
        else if (event->type() == QEvent::ChildAdded) raise();
    }
    // False lets the form handle the event as usual; the filter only watches.
    return false;
}

bool TDesignSurface::IsTile(const TComponent& component) {
    // Tiles stand for what has no place of its own on the form. Fields are left out as well, so
    // they are neither painted nor hit nor dragged here.
    return !dynamic_cast<const TControl*>(&component) && !dynamic_cast<const TField*>(&component);
}

// ---------------------------------------------------------------- geometry ---

QRect TDesignSurface::BoundsOf(const TComponent& component) const {
    // A control's bounds are its rectangle in root coordinates. A tile's bounds also take in the
    // caption below it, so a click on the name picks the component, and a long name makes the
    // bounds wider than the tile.
    const TComponent* root = FRoot.get();
    if (auto* c = dynamic_cast<const TControl*>(&component)) return ControlRect(*c, root);
    const QFontMetrics m(TileFont(*this));
    const QRect tile(component.DesignLeft(), component.DesignTop(), kTile, kTile);
    const int w = m.horizontalAdvance(QString::fromStdString(component.Name())) + 4;
    // Centred under the tile: a name 56 pixels wide gives w = 60, and the caption starts 30 pixels
    // left of the tile's centre. paintEvent repeats this formula, so the two must change together.
    const QRect caption(tile.center().x() - w / 2, tile.bottom() + 2, w, m.height());
    return tile.united(caption);
}

TComponent* TDesignSurface::ControlAt(TWinControl& parent, const QPoint& at, const QPoint& origin) const {
    // The last one stands on top.
    const auto& controls = parent.Controls();
    // Depth first: the topmost control under the point is searched for children before it is
    // returned itself, so the innermost one wins. The origin is where the parent's client area
    // starts in root coordinates. With a panel at (10, 20) and a button at (5, 5) inside it, the
    // button is tested at (15, 25). Null means that only the parent itself lies under the point.
    for (auto it = controls.rbegin(); it != controls.rend(); ++it) {
        TControl* c = *it;
        const QRect r(origin + QPoint(c->Left(), c->Top()), QSize(c->Width(), c->Height()));
        if (!r.contains(at)) continue;
        if (auto* w = dynamic_cast<TWinControl*>(c))
            if (TComponent* inner = ControlAt(*w, at, r.topLeft())) return inner;
        return c;
    }
    return nullptr;
}

TComponent* TDesignSurface::ComponentAt(const QPoint& at) const {
    TComponent* root = FRoot.get();
    if (!root) return nullptr;
    // Tiles are tested before controls because the layer paints them over the controls, and in
    // reverse because later ones are painted on top. An empty spot yields the root, so null comes
    // back only when the root is gone.
    const auto& all = root->Components();
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (IsTile(**it) && BoundsOf(**it).contains(at)) return *it;
    if (auto* w = dynamic_cast<TWinControl*>(root))
        if (TComponent* c = ControlAt(*w, at, QPoint())) return c;
    return root;
}

TWinControl* TDesignSurface::ParentAt(const QPoint& at, QPoint& local) const {
    // Finds the container a new control would go into. The result is null both for a root that
    // can't hold controls and for a point over the root's own area; in either case local stays
    // equal to at.
    local = at;
    auto* rootControl = dynamic_cast<TWinControl*>(FRoot.get());
    if (!rootControl) return nullptr;
    TWinControl* parent = nullptr;
    // A hit on a control that can't hold others climbs to the nearest one that can. The cast holds
    // because ControlAt returns nothing but entries of Controls(), and the climb goes on through
    // their parents.
    for (TComponent* c = ControlAt(*rootControl, at, QPoint()); c; c = static_cast<TControl*>(c)->Parent()) {
        if (c == rootControl) break;
        if (auto* w = dynamic_cast<TWinControl*>(c)) {
            parent = w;
            break;
        }
    }
    // With a panel at (10, 20) on the root, a click at (50, 60) becomes (40, 40) inside the panel.
    local = at - OriginOf(parent, rootControl);
    return parent;
}

std::vector<QRect> TDesignSurface::HandleRects(const QRect& r) const {
    const int h = kHandle;
    // Each handle is centred on a corner or on the middle of a side, so about half of it lies
    // outside the rectangle.
    const int l = r.left() - h / 2, t = r.top() - h / 2, x = r.center().x() - h / 2, y = r.center().y() - h / 2;
    // QRect::right() is left + width - 1, hence the + 1: for a rectangle at 10 that is 100 wide,
    // right() is 109 and the handle is centred on 110.
    const int rr = r.right() + 1 - h / 2, b = r.bottom() + 1 - h / 2;
    // In THandle's order after None.
    return {QRect(l, y, h, h), QRect(x, t, h, h),  QRect(rr, y, h, h), QRect(x, b, h, h),
            QRect(l, t, h, h), QRect(rr, t, h, h), QRect(l, b, h, h),  QRect(rr, b, h, h)};
}

// Finds the handle for sizing under a point and sets control to what it belongs to, or to null
// along with None. Only a single selected control other than the root can be sized; tiles and
// multiple selections give None.
TDesignSurface::THandle TDesignSurface::HandleAt(const QPoint& at, TControl*& control) const {
    control = nullptr;
    TComponent* root = FRoot.get();
    if (!root) return THandle::None;
    const std::vector<TComponent*> selection = FSite.Selection(*root);
    if (selection.size() != 1 || selection.front() == root) return THandle::None;
    auto* c = dynamic_cast<TControl*>(selection.front());
    if (!c) return THandle::None;
    const QRect bounds = BoundsOf(*c);
    const std::vector<QRect> rects = HandleRects(bounds);
    // One pixel of slack round each handle makes it easier to hit. The index plus one is the
    // THandle value, so HandleRects and the enum must keep the same order. Where the handles of a
    // tiny control overlap, the first in that order wins.
    for (std::size_t i = 0; i < rects.size(); ++i)
        if (rects[i].adjusted(-1, -1, 1, 1).contains(at)) {
            control = c;
            return static_cast<THandle>(i + 1);
        }
    // Its edges size it too: two pixels either side of each.
    constexpr int edge = 2;
    // An edge counts only along the control's own extent. For a left edge at 10, x from 8 to 12
    // matches as long as y lies between top and bottom. On a very narrow control, left is tried
    // before right, and top before bottom.
    const bool acrossX = at.x() >= bounds.left() && at.x() <= bounds.right();
    const bool acrossY = at.y() >= bounds.top() && at.y() <= bounds.bottom();
    THandle h = THandle::None;
    if (acrossY && std::abs(at.x() - bounds.left()) <= edge) h = THandle::Left;
    else if (acrossY && std::abs(at.x() - bounds.right()) <= edge) h = THandle::Right;
    else if (acrossX && std::abs(at.y() - bounds.top()) <= edge) h = THandle::Top;
    else if (acrossX && std::abs(at.y() - bounds.bottom()) <= edge) h = THandle::Bottom;
    if (h != THandle::None) control = c;
    return h;
}

Qt::CursorShape TDesignSurface::CursorFor(THandle handle) {
    switch (handle) {
        case THandle::Left:
        case THandle::Right: return Qt::SizeHorCursor;
        case THandle::Top:
        case THandle::Bottom: return Qt::SizeVerCursor;
        case THandle::TopLeft:
        case THandle::BottomRight: return Qt::SizeFDiagCursor;
        case THandle::TopRight:
        case THandle::BottomLeft: return Qt::SizeBDiagCursor;
        case THandle::None: break;
    }
    return Qt::ArrowCursor;
}

void TDesignSurface::ShowCursor(Qt::CursorShape shape) {
    // In the form case the cursor goes on the form's widget, because the layer is transparent to
    // the mouse. The arrow is unset rather than set, so the widget falls back to the cursor it
    // would have without the surface.
    QWidget* w = FOwnWindow ? this : FFormWidget.data();
    if (!w) return;
    if (shape == Qt::ArrowCursor) w->unsetCursor();
    else w->setCursor(shape);
}

// Applies the drag distance d to just the edges that FHandle names. paintEvent uses it for the
// outline and Release for the final size, so the two agree.
QRect TDesignSurface::Resized(const QRect& start, const QPoint& d) const {
    int l = start.left(), t = start.top(), r = start.right(), b = start.bottom();
    switch (FHandle) {
        case THandle::Left: l += d.x(); break;
        case THandle::Right: r += d.x(); break;
        case THandle::Top: t += d.y(); break;
        case THandle::Bottom: b += d.y(); break;
        case THandle::TopLeft:
            l += d.x();
            t += d.y();
            break;
        case THandle::TopRight:
            r += d.x();
            t += d.y();
            break;
        case THandle::BottomLeft:
            l += d.x();
            b += d.y();
            break;
        case THandle::BottomRight:
            r += d.x();
            b += d.y();
            break;
        case THandle::None: break;
    }
    // Never narrower than a handle: the control must stay pickable.
    if (r - l + 1 < kHandle) {
        // The edge being dragged is the one held back, so the opposite edge doesn't shift. With
        // left 10 and right 29, dragging the left handle by 30 puts l at 40, past r; l then
        // becomes 29 - kHandle + 1 and the right edge stays at 29. When the left edge hasn't
        // moved, r gives way instead, which also widens a control that was too narrow from the
        // start.
        if (l != start.left()) l = r - kHandle + 1;
        else r = l + kHandle - 1;
    }
    if (b - t + 1 < kHandle) {
        if (t != start.top()) t = b - kHandle + 1;
        else b = t + kHandle - 1;
    }
    return QRect(QPoint(l, t), QPoint(r, b));
}

// ------------------------------------------------------------------- mouse ---

void TDesignSurface::Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons,
                           Qt::KeyboardModifiers modifiers, const QPoint& at, const QPoint& globalAt) {
    (void)buttons;
    // The root can go away before the surface does. Press and Place dereference it without a test
    // of their own and rely on this one.
    TComponent* root = FRoot.get();
    if (!root) return;
    switch (type) {
        case QEvent::MouseButtonPress: Press(button, modifiers, at, globalAt); break;
        case QEvent::MouseMove: Move(at); break;
        case QEvent::MouseButtonRelease:
            if (button == Qt::LeftButton) Release(at);
            break;
        case QEvent::MouseButtonDblClick:
            if (button == Qt::LeftButton) {
                // The button is still down at this point; without a drag, the release that follows
                // has nothing to commit.
                FDrag = TDrag::None;
                if (TComponent* c = ComponentAt(at)) FSite.Edit(*c);
            }
            break;
        default: break;
    }
}

void TDesignSurface::Press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at,
                           const QPoint& globalAt) {
    // The order of the tests matters: a class chosen for placing comes first, then the handles,
    // then the component under the point. Handles stick out of their control, so testing
    // components first would select a neighbour instead of starting to size.
    TComponent* root = FRoot.get();
    FDrag = TDrag::None;
    if (button == Qt::LeftButton)
        if (const TClassInfo* cls = FSite.ChosenClass()) return Place(*cls, at);
    TControl* sized = nullptr;
    const THandle handle = button == Qt::LeftButton ? HandleAt(at, sized) : THandle::None;
    if (handle != THandle::None) {
        FDrag = TDrag::Pending;
        FHandle = handle;
        FResizeStart = BoundsOf(*sized);
        // Names are kept rather than pointers, and looked up again when the drag is painted or
        // released, so a component that goes away in between is simply skipped.
        FDragged = {sized->Name()};
        FPressAt = FNow = at;
        ShowCursor(CursorFor(handle));
        return;
    }
    TComponent* hit = ComponentAt(at);
    if (!hit) return;
    std::vector<TComponent*> selection = FSite.Selection(*root);
    const bool selected = std::find(selection.begin(), selection.end(), hit) != selection.end();
    // Shift or Ctrl toggles a component and never starts a drag. From {root}, a click on a button
    // gives {button}; a second click empties the list, and the selection falls back to {root}.
    if (button == Qt::LeftButton && (modifiers & (Qt::ShiftModifier | Qt::ControlModifier)) && hit != root) {
        // Adds to or takes from the selection; the root leaves it.
        std::erase(selection, root);
        if (selected) std::erase(selection, hit);
        else selection.push_back(hit);
        FSite.Select(*root, selection.empty() ? std::vector<TComponent*>{root} : selection);
        return;
    }
    // A press on a component that is already selected leaves the selection alone, so that dragging
    // one of several moves them all. The right button selects in the same way, so the verbs shown
    // belong to a selected component.
    if (!selected) {
        selection = {hit};
        FSite.Select(*root, selection);
    }
    if (button == Qt::RightButton) {
        FSite.ShowVerbs(*hit, globalAt);
        return;
    }
    // The root can be selected but not dragged.
    if (button != Qt::LeftButton || hit == root) return;
    FDrag = TDrag::Pending;
    FHandle = THandle::None;
    FDragged.clear();
    // Selected fields have no place on the surface, so they are left out of the drag.
    for (TComponent* c : selection)
        if (c != root && (IsTile(*c) || dynamic_cast<TControl*>(c))) FDragged.push_back(c->Name());
    FPressAt = FNow = at;
}

void TDesignSurface::Move(const QPoint& at) {
    if (FDrag == TDrag::None) {
        // Over a handle or an edge of the selected control: the cursor says
        // that a drag sizes it.
        TControl* sized = nullptr;
        ShowCursor(CursorFor(HandleAt(at, sized)));
        return;
    }
    FNow = at;
    if (FDrag == TDrag::Pending) {
        // A small tremble during a click must not move anything. The distance is |dx| + |dy|, so
        // (3, 4) counts as 7. Once the drag has begun this test is no longer made, and coming back
        // near the start doesn't cancel it.
        if ((at - FPressAt).manhattanLength() < QApplication::startDragDistance()) return;
        FDrag = FHandle == THandle::None ? TDrag::Moving : TDrag::Resizing;
    }
    update();
}

void TDesignSurface::Release(const QPoint& at) {
    // The state is cleared before the editor is called, so the early returns leave no drag behind
    // and a repaint in the meantime shows no outline.
    const TDrag drag = FDrag;
    FDrag = TDrag::None;
    ShowCursor(Qt::ArrowCursor);
    FNow = at;
    TComponent* root = FRoot.get();
    TFormEditor* editor = root ? FSite.EditorOf(*root) : nullptr;
    // A plain click ends here: its drag is still Pending, so the editor isn't touched.
    if (!editor || (drag != TDrag::Moving && drag != TDrag::Resizing)) return update();
    const QPoint d = at - FPressAt;
    // Guards, since changing one component may free another; the loop below tests each one again
    // before using it.
    std::vector<TGuard<TComponent>> dragged;
    for (const std::string& name : FDragged)
        if (TComponent* c = root->FindComponent(name)) dragged.emplace_back(c);
    try {
        if (drag == TDrag::Resizing && dragged.size() == 1) {
            auto* c = dynamic_cast<TControl*>(dragged.front().get());
            if (!c) return update();
            // Computed in root coordinates, while the editor takes positions relative to the
            // parent. A new left of 45 in a parent whose origin is 30 becomes 15.
            const QRect r = Resized(FResizeStart, d);
            const QPoint origin = OriginOf(c->Parent(), root);
            editor->Move(*c, r.left() - origin.x(), r.top() - origin.y(), r.width(), r.height());
        } else if (dragged.size() == 1) {
            // No origin is needed for a move: Left and Top are relative to the parent already, and
            // a shift by d is the same in both systems.
            TComponent* c = dragged.front().get();
            if (auto* control = dynamic_cast<TControl*>(c))
                editor->Move(*c, control->Left() + d.x(), control->Top() + d.y());
            else editor->Move(*c, c->DesignLeft() + d.x(), c->DesignTop() + d.y());
        } else if (!dragged.empty()) {
            // One step for the whole selection.
            editor->Perform([&] {
                for (auto& g : dragged) {
                    TComponent* c = g.get();
                    if (!c) continue;
                    if (auto* control = dynamic_cast<TControl*>(c))
                        control->SetBounds(control->Left() + d.x(), control->Top() + d.y(), control->Width(),
                                           control->Height());
                    else c->SetDesignPosition(c->DesignLeft() + d.x(), c->DesignTop() + d.y());
                }
            });
        }
    } catch (const std::exception& e) {
        // Qt doesn't support exceptions that leave an event handler, so a refused change ends as a
        // message here, and the repaint below still happens.
        FSite.ShowError(e.what());
    }
    update();
}

void TDesignSurface::Place(const TClassInfo& cls, const QPoint& at) {
    TComponent* root = FRoot.get();
    TFormEditor* editor = FSite.EditorOf(*root);
    if (!editor) return;
    static const TClassInfo& control = TControl::StaticClass();
    // For a control class the position is relative to the container under the point. Any other
    // component gets no parent and keeps the point in root coordinates as its tile position.
    QPoint local = at;
    TWinControl* parent = cls.InheritsFrom(control) ? ParentAt(at, local) : nullptr;
    try {
        TComponent& placed = editor->Add(cls, std::string(), parent, local.x(), local.y());
        // Placed() hands control to the site, which may remove the new component; it is selected
        // only if it still exists.
        TGuard<TComponent> alive(&placed);
        FSite.Placed(placed);
        if (TComponent* c = alive.get()) FSite.Select(*root, {c});
    } catch (const std::exception& e) {
        FSite.ShowError(e.what());
    }
    update();
}

// This and the three handlers below serve the surface as its own window; as a layer it is
// transparent to the mouse, and Qt doesn't deliver these events to it. The event type passed along
// tells Mouse() which of the four it was.
void TDesignSurface::mousePressEvent(QMouseEvent* e) {
    Mouse(e->type(), e->button(), e->buttons(), e->modifiers(), e->position().toPoint(), e->globalPosition().toPoint());
}
void TDesignSurface::mouseMoveEvent(QMouseEvent* e) {
    Mouse(e->type(), e->button(), e->buttons(), e->modifiers(), e->position().toPoint(), e->globalPosition().toPoint());
}
void TDesignSurface::mouseReleaseEvent(QMouseEvent* e) {
    Mouse(e->type(), e->button(), e->buttons(), e->modifiers(), e->position().toPoint(), e->globalPosition().toPoint());
}
void TDesignSurface::mouseDoubleClickEvent(QMouseEvent* e) {
    Mouse(e->type(), e->button(), e->buttons(), e->modifiers(), e->position().toPoint(), e->globalPosition().toPoint());
}

void TDesignSurface::keyPressEvent(QKeyEvent* event) {
    // The site gets the first chance at a key; what it doesn't take goes through Qt's normal
    // handling.
    if (!FSite.NudgeKey(*event)) QWidget::keyPressEvent(event);
}

void TDesignSurface::closeEvent(QCloseEvent* event) {
    // A data module's window hides; the designer closes the module itself.
    event->ignore();
    if (TComponent* root = FRoot.get()) FSite.CloseRoot(*root);
}

// ------------------------------------------------------------------ paint ---

void TDesignSurface::paintEvent(QPaintEvent*) {
    // Paints in layers: tiles first, then selection marks, then the outline of a running drag, so
    // that marks and outline stay visible over the tiles.
    TComponent* root = FRoot.get();
    if (!root) return;
    QPainter p(this);
    const QFont font = TileFont(*this);
    p.setFont(font);
    const QFontMetrics m(font);
    // The non-visual components: a raised tile with the palette icon, and
    // the name below it.
    for (TComponent* c : root->Components()) {
        if (!IsTile(*c)) continue;
        // The same tile and caption rectangles as in BoundsOf, which hit testing uses.
        const QRect tile(c->DesignLeft(), c->DesignTop(), kTile, kTile);
        p.fillRect(tile, QColor(0xF4, 0xF4, 0xF4));
        p.setPen(Qt::white);
        p.drawLine(tile.topLeft(), tile.topRight());
        p.drawLine(tile.topLeft(), tile.bottomLeft());
        p.setPen(QColor(0x80, 0x80, 0x80));
        p.drawLine(tile.bottomLeft(), tile.bottomRight());
        p.drawLine(tile.topRight(), tile.bottomRight());
        const QIcon icon = ClassIcon(c->ClassType(), *style());
        icon.paint(&p, tile.adjusted(2, 2, -2, -2));
        const QString name = QString::fromStdString(c->Name());
        const int w = m.horizontalAdvance(name) + 4;
        const QRect caption(tile.center().x() - w / 2, tile.bottom() + 2, w, m.height());
        p.fillRect(caption, QColor(255, 255, 225));
        p.setPen(Qt::black);
        p.drawText(caption, Qt::AlignCenter, name);
    }
    // The selection: handles round each selected component (filled for
    // the one that can be resized), none for the root.
    const std::vector<TComponent*> selection = FSite.Selection(*root);
    const bool single = selection.size() == 1;
    for (TComponent* c : selection) {
        if (c == root || (!IsTile(*c) && !dynamic_cast<TControl*>(c))) continue;
        const QRect r = BoundsOf(*c);
        // The same condition as in HandleAt, so black handles appear just where a drag can size
        // the control; grey ones only mark the selection.
        const bool sizable = single && dynamic_cast<TControl*>(c);
        p.setPen(QColor(0x20, 0x20, 0x20));
        for (const QRect& h : HandleRects(r)) {
            if (sizable) p.fillRect(h, Qt::black);
            else p.fillRect(h, QColor(0x80, 0x80, 0x80));
        }
        if (!sizable) {
            p.setPen(QPen(QColor(0x80, 0x80, 0x80), 1, Qt::DotLine));
            p.setBrush(Qt::NoBrush);
            // A one-pixel pen makes drawRect cover one pixel more than the rectangle's width and
            // height, hence the - 1 on the right and bottom here and in the outlines below.
            p.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
    // What a drag would do.
    if (FDrag == TDrag::Moving || FDrag == TDrag::Resizing) {
        p.setPen(QPen(Qt::black, 1, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        // The same difference that Release applies, measured to the latest mouse position. The
        // components themselves haven't moved yet, so each outline is the current bounds shifted
        // by d.
        const QPoint d = FNow - FPressAt;
        if (FDrag == TDrag::Resizing) p.drawRect(Resized(FResizeStart, d).adjusted(0, 0, -1, -1));
        else
            for (const std::string& name : FDragged)
                if (TComponent* c = root->FindComponent(name))
                    p.drawRect(BoundsOf(*c).translated(d).adjusted(0, 0, -1, -1));
    }
}

}  // namespace vesker
