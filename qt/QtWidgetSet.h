// QtWidgetSet: the framework's widget set on Qt 6 Widgets.
//
// TQtWidgetSet gives controls real windows: a form becomes a top-level
// QWidget whose client area is Width x Height, with its controls at the
// absolute positions and sizes the model gives them; TLabel a QLabel, TButton
// a QPushButton, TCheckBox a QCheckBox, a tree view (TCustomTreeView and
// every subclass) a QTreeView over an item model that mirrors the nodes
// incrementally, any other window control a plain container. A control the
// set does not know (a non-window control other than TLabel) gets no peer.
// In design state a control whose Visible is False is shown all the same
// (the form designer must be able to pick it); at run time it is hidden.
//
// Ownership: each peer is owned by its control (TControl::Peer) and owns its
// widget. A widget whose peer goes while Qt is delivering an event to it is
// hidden at once and deleted when control returns to the event loop, so that
// a handler may free the form it runs on. Destroying a parent's peer leaves
// the children's widgets alive (hidden, without a parent); a new parent peer
// takes them back.
//
// Input from a person goes into the model only through the calls a person's
// action stands for (TButton::Click, TCustomCheckBox::SetChecked,
// TCustomForm::PerformCloseCommand, TWinControl::DialogKey, the tree view's
// User* calls); a model change made by code is shown at once and never comes
// back as a second notice. An exception thrown by the model while it handles
// a person's input does not cross Qt: it is reported through the exception
// handler (SetExceptionHandler; by default ShowMessage with its text).
//
// Everything runs on the thread that made the QApplication.
#pragma once

#include "../vcl/Controls.h"
#include "../vcl/Graphics.h"

#include <QColor>
#include <QFont>

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace vqt {

class TQtWidgetSet : public vcl::TWidgetSet {
public:
    std::unique_ptr<vcl::TControlPeer> CreatePeer(vcl::TControl& control) override;
};

// The widget of a control's peer, or nullptr when it has none (no widget set,
// or a control the set does not know).
QWidget* WidgetOf(const vcl::TControl& control);
// The control whose peer owns `widget` (not a widget inside it), or nullptr.
vcl::TControl* ControlOf(const QWidget* widget);
// The control of `widget` or of its nearest parent widget that has one (a
// tree view's viewport gives the tree view), or nullptr. An application-wide
// event filter (the form designer's) finds the control an event is for with
// it, and the control's state (csDesigning) tells whether to take the event.
vcl::TControl* ControlAt(const QWidget* widget);

// The Qt font for a framework font: its family when installed, otherwise the
// system's sans-serif font; a negative height is the characters' pixel
// height, a positive one the cell's; styles as given.
QFont ToQFont(const vcl::TFont& font);
// The Qt colour for a framework colour; system colours come from the
// application palette.
QColor ToQColor(vcl::TColor color);

// Runs the event loop until `done` returns true (checked whenever the loop
// has handled what was pending) or the application is told to exit; returns
// at once when `done` already holds. Returns the exit code, 0 when `done`
// ended it.
int RunUntil(const std::function<bool()>& done);

// Reports an exception the model threw while it handled a person's input.
using TExceptionHandler = std::function<void(const std::string& message)>;
// Installs a handler (empty: ShowMessage) and returns the one it replaces.
TExceptionHandler SetExceptionHandler(TExceptionHandler handler);

}  // namespace vqt
