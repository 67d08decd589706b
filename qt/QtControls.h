// QtControls: the peers of forms, labels, buttons, check boxes and plain
// window controls, and the base every peer of the widget set shares.
// Internal to the widget set: applications use QtWidgetSet.h and
// QtApplication.h.
#pragma once

#include "../vcl/Controls.h"
#include "../vcl/Forms.h"
#include "QtWidgetSet.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

namespace vqt {

namespace detail {
// How deep the widget set is inside a call from Qt into the model. While it
// is above zero a widget whose peer goes is deleted later, not at once.
int& CallbackDepth();
// Reports the exception being handled through the exception handler.
void ReportCurrentException() noexcept;
// Runs `f`, a call from a Qt event into the model, so that no exception
// crosses Qt and widgets freed by it survive the event's delivery.
template <class F>
void Guarded(F&& f) noexcept {
    ++CallbackDepth();
    try {
        f();
    } catch (...) {
        ReportCurrentException();
    }
    --CallbackDepth();
}
// Deletes a widget now, or once Qt has finished delivering the current event.
void DisposeWidget(QWidget* widget) noexcept;
// A caption with the framework's accelerator marks taken out ("&&" is "&").
QString StripAccelerator(const std::string& caption);
// Every control that has a peer of this widget set now.
std::vector<vcl::TControl*> ControlsWithPeers();
}  // namespace detail

// The base of every peer: owns its widget, keeps it on its parent's widget,
// and applies bounds, visibility, enabled state, hint and font.
class TQtControlPeer : public vcl::TControlPeer {
public:
    // Takes ownership of `widget`.
    TQtControlPeer(vcl::TControl& control, QWidget* widget);
    ~TQtControlPeer() override;
    TQtControlPeer(const TQtControlPeer&) = delete;
    TQtControlPeer& operator=(const TQtControlPeer&) = delete;

    vcl::TControl& Control() const { return FControl; }
    QWidget* Widget() const { return FWidget.data(); }
    // The peer of a control / the peer that owns a widget, or nullptr.
    static TQtControlPeer* Of(const vcl::TControl& control);
    static TQtControlPeer* OfWidget(const QWidget* widget);

    // Mirrors the whole model once, right after construction: makes the
    // windows of the children, takes their widgets, and shows itself last.
    virtual void Init();
    void Changed(vcl::TControlChange what) override;

    // Puts the widget on `parent` (nullptr: none) with the model's bounds and
    // visibility.
    void PlaceOn(QWidget* parent);

protected:
    // Receiver of the peer's signal connections; they end with the peer, or
    // earlier with EndConnections.
    QObject* Context() const { return FContext.get(); }
    void EndConnections() { FContext.reset(); }
    virtual bool IsWindow() const { return false; }
    virtual void ApplyText() {}
    // Everything without a notice of its own (hint, control properties).
    virtual void ApplyOther();
    virtual void ApplyBounds();
    virtual void ApplyVisible();
    virtual void ApplyFont();
    // Lets a peer add roles to the palette the font's colour makes.
    virtual void AdjustPalette(QPalette& palette) const { (void)palette; }
    void ApplyParent();
    void ApplyTabOrder(const vcl::TWinControl& control);

private:
    vcl::TControl& FControl;
    QPointer<QWidget> FWidget;
    std::unique_ptr<QObject> FContext;
};

// A form: a top-level window (or a child widget when the form has a parent).
class TQtFormPeer : public TQtControlPeer {
public:
    explicit TQtFormPeer(vcl::TCustomForm& form);
    ~TQtFormPeer() override;
    vcl::TCustomForm& Form() const { return static_cast<vcl::TCustomForm&>(Control()); }

    // Called by the form's widget.
    void CloseCommand();
    // Enter or Escape reached the form; returns whether the form took it.
    bool DialogKey(vcl::TDialogKey key);

protected:
    bool IsWindow() const override;
    void ApplyText() override;
    void ApplyOther() override;
    void ApplyBounds() override;
    void ApplyVisible() override;

private:
    void ApplyBorder();
    void Place();
    bool FPlaced = false;
    int FLastLeft = 0, FLastTop = 0;
    bool FBorderApplied = false;
    vcl::TFormBorderStyle FBorder = vcl::TFormBorderStyle::bsSizeable;
};

// A label: at the model's place, at least as wide as its caption, so that a
// font wider than the one the form was designed with does not cut the
// caption off (labels size themselves to their captions).
class TQtLabelPeer : public TQtControlPeer {
public:
    explicit TQtLabelPeer(vcl::TControl& label);

protected:
    void ApplyText() override;
    void ApplyFont() override;
    void ApplyBounds() override;
};

class TQtButtonPeer : public TQtControlPeer {
public:
    explicit TQtButtonPeer(vcl::TControl& button);

protected:
    void ApplyText() override;
    void ApplyOther() override;
};

class TQtCheckBoxPeer : public TQtControlPeer {
public:
    explicit TQtCheckBoxPeer(vcl::TControl& box);

protected:
    void ApplyText() override;
    void ApplyOther() override;
};

// Any other window control: a plain widget its children stand on.
class TQtContainerPeer : public TQtControlPeer {
public:
    explicit TQtContainerPeer(vcl::TControl& control);
};

}  // namespace vqt
