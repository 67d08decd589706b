/*
 * Mirrors the framework's controls in Qt widgets. A peer is constructed around one model control
 * and one new widget, Init then copies the model's state into the widget and places the children,
 * and Changed passes later model changes to the matching Apply method. Input goes the other way:
 * clicks, close commands and dialog keys reach the model through detail::Guarded. A registry from
 * widget to peer, shared by the whole file, tells which widgets belong to peers, so that disposing
 * of one widget does not delete another peer's.
 */
#include "QtControls.h"

#include "StdCtrls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <climits>

namespace vqt {

using vcl::TControlChange;
using vcl::TFormBorderStyle;
using vcl::TPosition;

// ------------------------------------------------------------- helpers ---

namespace detail {

// DisposeWidget takes a value above zero to mean that a callback is still running, and then
// postpones the deletion.
int& CallbackDepth() {
    static int depth = 0;
    return depth;
}

namespace {
// Keys are compared by address only, so a lookup never touches the widget itself.
QHash<const QWidget*, TQtControlPeer*>& Registry() {
    static QHash<const QWidget*, TQtControlPeer*> registry;
    return registry;
}
}  // namespace

// Accepts null. Only direct children are looked at, since a deeper widget stays with the child
// that holds it.
void DisposeWidget(QWidget* widget) noexcept {
    if (!widget) return;
    // Children that other peers own are not ours to delete: they leave first.
    const auto children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (QWidget* c : children) {
        if (Registry().contains(c)) {
            // Hidden first, because a widget without a parent is a window of its own. Its peer
            // keeps it and can put it on a parent again with PlaceOn.
            c->hide();
            c->setParent(nullptr);
        }
    }
    widget->hide();
    // Inside a callback the widget may be the very one whose event or signal is on the stack, so
    // deleting it now would return into a destroyed object. deleteLater leaves that to the event
    // loop.
    if (CallbackDepth() > 0) widget->deleteLater();
    else delete widget;
}

// Returns a separate list, in no particular order, so a caller may destroy peers, which changes
// the registry, while walking it. The pointers are not guarded against controls that are destroyed
// meanwhile.
std::vector<vcl::TControl*> ControlsWithPeers() {
    std::vector<vcl::TControl*> out;
    for (TQtControlPeer* p : Registry()) out.push_back(&p->Control());
    return out;
}

// Drops single ampersands and turns a doubled one into one: "&Save && E&xit" becomes "Save &
// Exit". A lone ampersand at the end is dropped too.
QString StripAccelerator(const std::string& caption) {
    QString in = QString::fromStdString(caption);
    QString out;
    out.reserve(in.size());
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] == u'&') {
            if (i + 1 < in.size() && in[i + 1] == u'&') {
                out += u'&';
                ++i;
            }
            continue;
        }
        out += in[i];
    }
    return out;
}

}  // namespace detail

namespace {

// The yardstick by which ApplyFont tells whether a control's font was ever changed.
const vcl::TFont& DefaultFont() {
    static const vcl::TFont font;
    return font;
}

// Negative values stand for system colours; ApplyFont sets no text colour for them and leaves Qt's
// own.
bool IsSystemColor(vcl::TColor c) { return c < 0; }

// A top-level form widget: the window's close command and dialog keys go to
// the model.
class TFormWidget final : public QWidget {
public:
    // Null until the form peer's constructor sets it, and null again once that peer is being
    // destroyed. The widget may live on for a while after deleteLater, and its events then get
    // QWidget's plain handling.
    TQtFormPeer* Peer = nullptr;

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!Peer) {
            QWidget::closeEvent(event);
            return;
        }
        // The model decides: closing hides the window or ends the modal loop.
        event->ignore();
        // Kept as the last statement, since the model code it runs may destroy the form together
        // with its peer.
        Peer->CloseCommand();
    }

    void keyPressEvent(QKeyEvent* event) override {
        if (Peer) {
            const int key = event->key();
            // The keypad's Enter carries KeypadModifier; masking it lets that key count as a plain
            // Enter, while Shift+Enter still does not.
            const auto mods = event->modifiers() & ~Qt::KeypadModifier;
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
                if (Peer->DialogKey(vcl::TDialogKey::Enter)) return event->accept();
            } else if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
                if (Peer->DialogKey(vcl::TDialogKey::Escape)) return event->accept();
            }
        }
        QWidget::keyPressEvent(event);
    }
};

}  // namespace

// ------------------------------------------------------- TQtControlPeer ---

TQtControlPeer::TQtControlPeer(vcl::TControl& control, QWidget* widget)
    : FControl(control), FWidget(widget), FContext(std::make_unique<QObject>()) {
    // Nothing is applied yet: a virtual call from this constructor would not reach the derived
    // peer. Init does that work once the object is complete.
    detail::Registry().insert(widget, this);
}

// The context goes first, which cuts the signal connections made with it, so that hiding or
// deleting the widget cannot call back into a peer that is half gone. The registry entry is
// removed before the widget is disposed of.
TQtControlPeer::~TQtControlPeer() {
    FContext.reset();
    if (QWidget* w = FWidget.data()) {
        detail::Registry().remove(w);
        detail::DisposeWidget(w);
    }
}

// Gives null when the control has no peer, and also when its peer is of another kind.
TQtControlPeer* TQtControlPeer::Of(const vcl::TControl& control) {
    return dynamic_cast<TQtControlPeer*>(control.Peer());
}

TQtControlPeer* TQtControlPeer::OfWidget(const QWidget* widget) { return detail::Registry().value(widget, nullptr); }

// The order matters: the widget gets its own properties, then its children, then their tab order,
// and goes onto its parent last, so it becomes visible only when it is filled.
void TQtControlPeer::Init() {
    ApplyText();
    ApplyFont();
    ApplyOther();
    if (auto* wc = dynamic_cast<vcl::TWinControl*>(&FControl)) {
        // Index loop: making a window runs no model code, but stay safe.
        for (std::size_t i = 0; i < wc->Controls().size(); ++i) {
            vcl::TControl* child = wc->Controls()[i];
            child->HandleNeeded();
            // The child is given this widget directly, so its place does not depend on finding
            // this peer through the model.
            if (TQtControlPeer* cp = Of(*child)) cp->PlaceOn(Widget());
        }
        ApplyTabOrder(*wc);
    }
    ApplyParent();
}

void TQtControlPeer::ApplyTabOrder(const vcl::TWinControl& control) {
    // Window controls in TabOrder; those without one follow in list order.
    std::vector<const vcl::TWinControl*> order;
    for (vcl::TControl* c : control.Controls())
        if (auto* w = dynamic_cast<const vcl::TWinControl*>(c))
            if (WidgetOf(*w)) order.push_back(w);
    // A negative TabOrder sorts as INT_MAX, and the stable sort keeps ties in list order. Orders
    // 2, -1, 0 become 0, 2, -1.
    std::stable_sort(order.begin(), order.end(), [](const vcl::TWinControl* a, const vcl::TWinControl* b) {
        const int x = a->TabOrder() < 0 ? INT_MAX : a->TabOrder();
        const int y = b->TabOrder() < 0 ? INT_MAX : b->TabOrder();
        return x < y;
    });
    // Qt links tab order in pairs, so each widget is chained to the one before it; with fewer than
    // two there is nothing to link.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(WidgetOf(*order[i - 1]), WidgetOf(*order[i]));
}

void TQtControlPeer::Changed(TControlChange what) {
    if (!Widget()) return;
    switch (what) {
        case TControlChange::Bounds: ApplyBounds(); break;
        case TControlChange::Text: ApplyText(); break;
        case TControlChange::Font: ApplyFont(); break;
        case TControlChange::Visible: ApplyVisible(); break;
        case TControlChange::Enabled: Widget()->setEnabled(FControl.Enabled()); break;
        case TControlChange::Parent: ApplyParent(); break;
        case TControlChange::Other: ApplyOther(); break;
    }
}

// A missing parent, or one without a Qt peer, gives null, which takes the widget off any parent it
// had.
void TQtControlPeer::ApplyParent() {
    QWidget* parent = nullptr;
    if (vcl::TWinControl* p = FControl.Parent())
        if (TQtControlPeer* pp = Of(*p)) parent = pp->Widget();
    PlaceOn(parent);
}

void TQtControlPeer::PlaceOn(QWidget* parent) {
    QWidget* w = Widget();
    if (!w) return;
    // Qt hides a widget when its parent is set, so this is done only on a real change, and
    // ApplyVisible below shows it again where the model wants that.
    if (w->parentWidget() != parent) w->setParent(parent);
    ApplyBounds();
    ApplyVisible();
}

void TQtControlPeer::ApplyOther() {
    QWidget* w = Widget();
    w->setEnabled(FControl.Enabled());
    w->setToolTip(QString::fromStdString(FControl.Hint()));
}

// Negative sizes in the model are taken as 0.
void TQtControlPeer::ApplyBounds() {
    Widget()->setGeometry(FControl.Left(), FControl.Top(), std::max(0, FControl.Width()),
                          std::max(0, FControl.Height()));
}

void TQtControlPeer::ApplyVisible() {
    QWidget* w = Widget();
    // A control stands in a window only while it has a parent's widget. In
    // design state a hidden control is shown all the same, so that it can be
    // picked and edited.
    const bool shown = FControl.Visible() || FControl.HasState(vcl::csDesigning);
    // Showing a widget that has no parent would open it as a separate window.
    w->setVisible(shown && w->parentWidget() != nullptr);
}

void TQtControlPeer::ApplyFont() {
    QWidget* w = Widget();
    const vcl::TFont& f = FControl.Font();
    // A control whose font was never changed takes its parent's, as the
    // framework's controls do by default; a form always has its own.
    const bool own = IsWindow() || dynamic_cast<vcl::TCustomForm*>(&FControl) || !(f == DefaultFont());
    // A default QFont sets no attribute of its own, so Qt takes them all from the parent widget.
    w->setFont(own ? ToQFont(f) : QFont());
    // Starting from an empty palette drops the colour of an earlier font; roles that are not set
    // here are inherited.
    QPalette palette;
    if (own && !IsSystemColor(f.Color())) {
        const QColor c = ToQColor(f.Color());
        palette.setColor(QPalette::WindowText, c);
        palette.setColor(QPalette::Text, c);
        palette.setColor(QPalette::ButtonText, c);
    }
    AdjustPalette(palette);
    w->setPalette(palette);
}

// ---------------------------------------------------------- TQtFormPeer ---

TQtFormPeer::TQtFormPeer(vcl::TCustomForm& form) : TQtControlPeer(form, new TFormWidget) {
    static_cast<TFormWidget*>(Widget())->Peer = this;
}

// Runs before the base destructor disposes of the widget, so that events raised by hiding it no
// longer reach this peer.
TQtFormPeer::~TQtFormPeer() {
    if (auto* w = static_cast<TFormWidget*>(Widget())) w->Peer = nullptr;
}

// Asks the model, not Qt. The widget can lag behind for a moment after the form has left a parent;
// ApplyVisible catches up.
bool TQtFormPeer::IsWindow() const { return Control().Parent() == nullptr; }

void TQtFormPeer::CloseCommand() {
    vcl::TCustomForm& form = Form();
    detail::Guarded([&] { form.PerformCloseCommand(); });
}

// Returns true when the key was used; otherwise the form widget passes it on to QWidget.
bool TQtFormPeer::DialogKey(vcl::TDialogKey key) {
    vcl::TCustomForm& form = Form();
    bool taken = false;
    detail::Guarded([&] {
        // Enter presses the focused button; otherwise the form's default button.
        if (key == vcl::TDialogKey::Enter)
            if (TQtControlPeer* p = OfWidget(Widget()->focusWidget()))
                if (auto* b = dynamic_cast<vcl::TButton*>(&p->Control()))
                    if (b->Visible() && b->Enabled() && vcl::GetParentForm(b) == &form) {
                        // Set before the click, so the key counts as used whatever the button's
                        // handler does.
                        taken = true;
                        b->Click();
                        return;
                    }
        taken = form.DialogKey(key);
    });
    return taken;
}

void TQtFormPeer::ApplyText() { Widget()->setWindowTitle(QString::fromStdString(Control().Caption())); }

void TQtFormPeer::ApplyOther() {
    TQtControlPeer::ApplyOther();
    // Applied only the first time or when the style differs, because changing window flags hides
    // the window.
    if (IsWindow() && (!FBorderApplied || FBorder != Form().BorderStyle())) ApplyBorder();
}

void TQtFormPeer::ApplyBorder() {
    QWidget* w = Widget();
    // Stored before ApplyBounds runs below, which reads FBorder to choose between a fixed and a
    // free size.
    FBorder = Form().BorderStyle();
    FBorderApplied = true;
    Qt::WindowFlags flags;
    switch (FBorder) {
        case TFormBorderStyle::bsNone: flags = Qt::Window | Qt::FramelessWindowHint; break;
        case TFormBorderStyle::bsDialog:
            flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                    Qt::WindowCloseButtonHint;
            break;
        case TFormBorderStyle::bsToolWindow:
        case TFormBorderStyle::bsSizeToolWin: flags = Qt::Tool; break;
        case TFormBorderStyle::bsSingle:
        case TFormBorderStyle::bsSizeable: flags = Qt::Window; break;
    }
    // Read before the flags change, as the window is hidden afterwards either way.
    const bool shown = !w->isHidden();
    w->setWindowFlags(flags);  // hides the window
    ApplyBounds();
    if (shown) w->show();
}

// Position is compared with the model's last Left and Top, not with where the window stands. If
// the form was placed at 100, 100 and the user drags the window away, a change of Width alone
// leaves it where the user put it.
void TQtFormPeer::ApplyBounds() {
    if (!IsWindow()) return TQtControlPeer::ApplyBounds();
    QWidget* w = Widget();
    const vcl::TCustomForm& f = Form();
    const QSize size(std::max(0, f.Width()), std::max(0, f.Height()));
    const bool sizeable = FBorder == TFormBorderStyle::bsSizeable || FBorder == TFormBorderStyle::bsSizeToolWin;
    if (sizeable) {
        // Lifts the limits that an earlier setFixedSize may have left.
        w->setMinimumSize(0, 0);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        w->resize(size);
    } else {
        w->setFixedSize(size);
    }
    // Once placed, the window follows the model's Left and Top when code
    // moves the form.
    if (FPlaced && (f.Left() != FLastLeft || f.Top() != FLastTop)) {
        FLastLeft = f.Left();
        FLastTop = f.Top();
        w->move(FLastLeft, FLastTop);
    }
}

// Called by ApplyVisible just before the first show. FPlaced is set even when the window system
// picks the spot, so a later move by code still takes effect and reopening the form does not place
// it again.
void TQtFormPeer::Place() {
    QWidget* w = Widget();
    const vcl::TCustomForm& f = Form();
    FPlaced = true;
    FLastLeft = f.Left();
    FLastTop = f.Top();
    QWidget* over = nullptr;  // the window to centre on; none: the screen
    switch (f.Position()) {
        case TPosition::poDesigned:
        case TPosition::poDefaultSizeOnly: w->move(f.Left(), f.Top()); return;
        case TPosition::poDefault:
        case TPosition::poDefaultPosOnly: return;  // the window system chooses
        case TPosition::poMainFormCenter:
            // The first form on the screen's list counts as the main form. When that is this form
            // itself, it is centred on the screen instead.
            if (!vcl::Screen().Forms().empty() && vcl::Screen().Forms().front() != &f)
                over = WidgetOf(*vcl::Screen().Forms().front());
            break;
        case TPosition::poOwnerFormCenter:
            if (auto* owner = dynamic_cast<vcl::TCustomForm*>(f.Owner())) over = WidgetOf(*owner);
            break;
        case TPosition::poScreenCenter:
        case TPosition::poDesktopCenter: break;
    }
    QRect area;
    // A form that is hidden or stands inside another control is no use to centre on, so the
    // screen's free area is taken.
    if (over && over->isWindow() && !over->isHidden()) area = over->frameGeometry();
    else if (QScreen* s = w->screen() ? w->screen() : QGuiApplication::primaryScreen()) area = s->availableGeometry();
    else return;
    // In an area of 1000 x 800 at 0, 0 the centre is 499, 399, so a window of 420 x 360 goes to
    // 289, 219.
    QPoint at = area.center() - QPoint(w->width() / 2, w->height() / 2);
    // A window larger than the area keeps its top left corner inside: a width of 1200 would give
    // -101 and becomes 0.
    w->move(std::max(at.x(), area.left()), std::max(at.y(), area.top()));
}

void TQtFormPeer::ApplyVisible() {
    if (!IsWindow()) return TQtControlPeer::ApplyVisible();
    QWidget* w = Widget();
    const vcl::TCustomForm& f = Form();
    if (!w->isWindow()) ApplyBorder();  // it stood on a parent before
    if (f.Visible()) {
        if (w->isHidden()) {
            // A form shown modally is modal from its first appearance.
            w->setWindowModality(f.Modal() ? Qt::ApplicationModal : Qt::NonModal);
            // Placed before it is shown, so the window does not appear in one spot and jump to
            // another.
            if (!FPlaced) Place();
            w->show();
            if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
                w->raise();
                w->activateWindow();
            }
        }
    } else if (!w->isHidden()) {
        w->hide();
        // Reset after hiding, because Qt applies a change of modality only to a hidden window.
        w->setWindowModality(Qt::NonModal);
    }
}

// --------------------------------------------------------- simple peers ---

TQtLabelPeer::TQtLabelPeer(vcl::TControl& label) : TQtControlPeer(label, new QLabel) {
    auto* l = static_cast<QLabel*>(Widget());
    // Captions are shown literally; Qt would otherwise guess at rich text and interpret tags in
    // them.
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void TQtLabelPeer::ApplyText() {
    static_cast<QLabel*>(Widget())->setText(detail::StripAccelerator(Control().Caption()));
    // The width depends on the text, so a new caption needs new bounds; the same holds for the
    // font below.
    ApplyBounds();
}

void TQtLabelPeer::ApplyFont() {
    TQtControlPeer::ApplyFont();
    ApplyBounds();
}

// Widens the label to fit its text: a model width of 50 with a text needing 72 gives 72. The
// height stays the model's, and the model itself is not changed.
void TQtLabelPeer::ApplyBounds() {
    const vcl::TControl& c = Control();
    const int width = std::max({0, c.Width(), Widget()->sizeHint().width()});
    Widget()->setGeometry(c.Left(), c.Top(), width, std::max(0, c.Height()));
}

TQtButtonPeer::TQtButtonPeer(vcl::TControl& button) : TQtControlPeer(button, new QPushButton) {
    auto* b = static_cast<QPushButton*>(Widget());
    // An auto-default button handles Return itself; switched off, the key can go on to the form
    // and its DialogKey.
    b->setAutoDefault(false);
    QObject::connect(b, &QPushButton::clicked, Context(), [this] {
        // The control is fetched first and the peer is not used after the click, whose handler may
        // destroy it.
        vcl::TControl& c = Control();
        detail::Guarded([&] { c.Click(); });
    });
}

void TQtButtonPeer::ApplyText() {
    static_cast<QPushButton*>(Widget())->setText(QString::fromStdString(Control().Caption()));
}

void TQtButtonPeer::ApplyOther() {
    TQtControlPeer::ApplyOther();
    if (auto* b = dynamic_cast<vcl::TButton*>(&Control()))
        static_cast<QPushButton*>(Widget())->setDefault(b->Default());
}

TQtCheckBoxPeer::TQtCheckBoxPeer(vcl::TControl& box) : TQtControlPeer(box, new QCheckBox) {
    auto* cb = static_cast<QCheckBox*>(Widget());
    // clicked comes only from a person (mouse, space, shortcut), never from
    // setChecked, so the model's own changes cannot come back.
    QObject::connect(cb, &QCheckBox::clicked, Context(), [this](bool checked) {
        // Qt has already toggled the box when this runs, so the model is brought into line with
        // it, not the other way round.
        auto& model = static_cast<vcl::TCustomCheckBox&>(Control());
        vcl::TGuard<vcl::TCustomCheckBox> alive(&model);
        // Used only for comparing addresses: the handler may have destroyed this peer, or the
        // control may have a new one by then.
        vcl::TControlPeer* self = this;
        detail::Guarded([&] { model.SetChecked(checked); });
        // A handler may have refused the change without a notice reaching us.
        if (alive && alive->Peer() == self) ApplyOther();
    });
}

void TQtCheckBoxPeer::ApplyText() {
    static_cast<QCheckBox*>(Widget())->setText(QString::fromStdString(Control().Caption()));
}

// The cast requires that this peer is made only for a TCustomCheckBox.
void TQtCheckBoxPeer::ApplyOther() {
    TQtControlPeer::ApplyOther();
    auto* cb = static_cast<QCheckBox*>(Widget());
    const bool checked = static_cast<vcl::TCustomCheckBox&>(Control()).Checked();
    if (cb->isChecked() != checked) cb->setChecked(checked);
}

// A bare QWidget that serves as a surface for child widgets, with the base class doing the rest.
TQtContainerPeer::TQtContainerPeer(vcl::TControl& control) : TQtControlPeer(control, new QWidget) {}

}  // namespace vqt
