// DesignSurface: the form designer's layer over one designed root.
//
// On a form it is a transparent child of the form's window, kept above the
// form's controls: it paints the non-visual components as icon tiles (their
// palette icon and name at their design position), the selection's handles
// and the outlines of a drag. It takes no mouse input itself: the window's
// event filter hands it every mouse event meant for the form's controls
// (Mouse), in the form's coordinates. A data module has no window of its
// own, so its surface is a window: the module's tiles on a plain background,
// taking its mouse input directly.
//
// What the mouse does (left button): with a class chosen on the palette, a
// click places a component there (inside the window control under the
// click, which becomes its parent; non-visual components at that design
// position); otherwise a click selects (Shift or Ctrl adds or removes), a
// drag moves the selection, and a drag on a handle of the one selected
// control resizes it. Every change goes through the root's TFormEditor, so
// that it can be undone. The right button selects and opens the verbs; a
// double-click runs the component editor.
//
// Ownership: the surface borrows the root (a guard) and the site; the
// window that made it destroys it before the root. The form's window owns a
// form's surface as a Qt child, so the window deletes it when it closes the
// form, and a surface whose root has gone paints nothing.
#pragma once

#include "Classes.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace vcl {
class TFormEditor;
class TControl;
class TWinControl;
}  // namespace vcl

namespace vesker {

// What a surface needs from the window around it.
class IDesignSite {
public:
    virtual ~IDesignSite() = default;
    virtual vcl::TFormEditor* EditorOf(vcl::TComponent& root) = 0;
    // The class chosen on the palette; nullptr for the pointer.
    virtual const vcl::TClassInfo* ChosenClass() = 0;
    // A component was placed: the palette goes back to the pointer.
    virtual void Placed(vcl::TComponent& component) = 0;
    // The selection of the root (components it owns, or the root alone).
    virtual std::vector<vcl::TComponent*> Selection(vcl::TComponent& root) = 0;
    virtual void Select(vcl::TComponent& root, const std::vector<vcl::TComponent*>& components) = 0;
    virtual void ShowVerbs(vcl::TComponent& component, const QPoint& globalPos) = 0;
    virtual void Edit(vcl::TComponent& component) = 0;
    // The root's own window was closed (a data module's surface).
    virtual void CloseRoot(vcl::TComponent& root) = 0;
    // A key on the root's window: Ctrl+ and Shift+arrows move and size the
    // selection; returns whether it was one of those.
    virtual bool NudgeKey(const QKeyEvent& key) = 0;
    virtual void Nudge(int dx, int dy, bool size) = 0;
    virtual void ShowError(const std::string& message) = 0;
};

class TDesignSurface : public QWidget {
public:
    // The size of a non-visual component's tile (the icon's box); its name
    // stands below it.
    static constexpr int kTile = 28;
    static constexpr int kHandle = 6;

    TDesignSurface(vcl::TComponent& root, IDesignSite& site);

    // Whether a component of the root stands on the surface as a tile: every
    // one that is not a control, but fields (their dataset's fields editor
    // shows those).
    static bool IsTile(const vcl::TComponent& component);
    ~TDesignSurface() override;

    vcl::TComponent* Root() const { return FRoot.get(); }
    // True for a data module's own window; false for a form's layer.
    bool IsWindow() const { return FOwnWindow; }

    // Handles a mouse event meant for the root's window or one of its
    // controls; `at` is in the root's coordinates (the form's client area).
    void Mouse(QEvent::Type type, Qt::MouseButton button, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers,
               const QPoint& at, const QPoint& globalAt);

    // The rectangle a component takes in the root's coordinates: a control's
    // bounds through its parents, a tile with its name for the others.
    QRect BoundsOf(const vcl::TComponent& component) const;
    // The component at a point: a tile, else the deepest control, else the
    // root.
    vcl::TComponent* ComponentAt(const QPoint& at) const;
    // The window control a component placed at `at` goes into (nullptr: the
    // root itself) and `at` in its coordinates.
    vcl::TWinControl* ParentAt(const QPoint& at, QPoint& local) const;

    // Follows the root's changes: size, title, stacking over new controls.
    void Sync();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    enum class THandle { None, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft, BottomRight };
    THandle HandleAt(const QPoint& at, vcl::TControl*& control) const;
    static Qt::CursorShape CursorFor(THandle handle);
    void ShowCursor(Qt::CursorShape shape);
    std::vector<QRect> HandleRects(const QRect& r) const;
    void Press(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint& at, const QPoint& globalAt);
    void Move(const QPoint& at);
    void Release(const QPoint& at);
    void Place(const vcl::TClassInfo& cls, const QPoint& at);
    QRect Resized(const QRect& start, const QPoint& delta) const;
    vcl::TComponent* ControlAt(vcl::TWinControl& parent, const QPoint& at, const QPoint& origin) const;

    vcl::TGuard<vcl::TComponent> FRoot;
    IDesignSite& FSite;
    bool FOwnWindow = false;
    QPointer<QWidget> FFormWidget;

    // A press that may become a drag (move or resize).
    enum class TDrag { None, Pending, Moving, Resizing };
    TDrag FDrag = TDrag::None;
    QPoint FPressAt, FNow;
    THandle FHandle = THandle::None;
    std::vector<std::string> FDragged;  // names of the dragged components
    QRect FResizeStart;
};

}  // namespace vesker
