/*
 * Picks and initialises the Qt peer for a control, finds the way between widgets and controls, and
 * turns framework fonts and colours into Qt ones. CreatePeer builds a peer and then calls its
 * Init, while WidgetOf, ControlOf and ControlAt only look up peers that already exist. RunUntil
 * nests an event loop that a condition ends. ReportCurrentException hands an exception's text to
 * the one handler slot that SetExceptionHandler fills, with ShowMessage as the fallback.
 */
#include "QtWidgetSet.h"

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Forms.h"
#include "QtControls.h"
#include "QtTreeView.h"
#include "StdCtrls.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QHash>
#include <QPalette>

#include <exception>

namespace vqt {

// -------------------------------------------------------- TQtWidgetSet ---

std::unique_ptr<vcl::TControlPeer> TQtWidgetSet::CreatePeer(vcl::TControl& control) {
    // Widgets need the application object.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    if (auto* tree = dynamic_cast<vcl::TCustomTreeView*>(&control)) {
        auto peer = std::make_unique<TQtTreeViewPeer>(*tree);
        // Init is virtual and runs once the peer is complete. The unique_ptr still owns the peer
        // here, so an Init that throws frees it.
        peer->Init();
        // The tree peer derives from both TQtControlPeer and TTreeViewPeer; the cast settles which
        // side the caller gets, the same one that Self() returns.
        return std::unique_ptr<vcl::TControlPeer>(static_cast<vcl::TTreeViewPeer*>(peer.release()));
    }
    std::unique_ptr<TQtControlPeer> peer;
    // The order matters: TWinControl is tested last because it is the general case, and a form or
    // button reaching it first would become a plain container.
    if (auto* form = dynamic_cast<vcl::TCustomForm*>(&control)) peer = std::make_unique<TQtFormPeer>(*form);
    else if (dynamic_cast<vcl::TButton*>(&control)) peer = std::make_unique<TQtButtonPeer>(control);
    else if (dynamic_cast<vcl::TCustomCheckBox*>(&control)) peer = std::make_unique<TQtCheckBoxPeer>(control);
    else if (dynamic_cast<vcl::TLabel*>(&control)) peer = std::make_unique<TQtLabelPeer>(control);
    else if (dynamic_cast<vcl::TWinControl*>(&control)) peer = std::make_unique<TQtContainerPeer>(control);
    else return nullptr;
    peer->Init();
    return peer;
}

QWidget* WidgetOf(const vcl::TControl& control) {
    TQtControlPeer* p = TQtControlPeer::Of(control);
    return p ? p->Widget() : nullptr;
}

vcl::TControl* ControlOf(const QWidget* widget) {
    TQtControlPeer* p = TQtControlPeer::OfWidget(widget);
    return p ? &p->Control() : nullptr;
}

vcl::TControl* ControlAt(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (vcl::TControl* c = ControlOf(w)) return c;
    return nullptr;
}

// --------------------------------------------------------------- fonts ---

namespace {
bool FontInstalled(const QString& family) {
    static QHash<QString, bool> known;
    auto it = known.constFind(family);
    if (it != known.constEnd()) return *it;
    // A missing family is remembered as well, so the font database is asked once for each spelling
    // of a name and the answer holds for the rest of the run.
    const bool installed = QFontDatabase::families().contains(family, Qt::CaseInsensitive);
    known.insert(family, installed);
    return installed;
}
}  // namespace

QFont ToQFont(const vcl::TFont& font) {
    const QString family = QString::fromStdString(font.Name());
    QFont f;
    if (!family.isEmpty() && FontInstalled(family)) {
        f.setFamily(family);
    } else {
        f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        f.setStyleHint(QFont::SansSerif);
    }
    const int height = font.Height();
    if (height < 0) {
        f.setPixelSize(-height);
    } else if (height > 0) {
        // The cell height: ascent and descent together.
        f.setPixelSize(height);
        const int cell = QFontMetrics(f).height();
        // Scales the size down by the ratio of wanted to measured height: for a height of 16 and a
        // cell of 20, 16 * 16 / 20 gives 12 pixels. The max keeps the size at 1 or more, since Qt
        // refuses a pixel size of zero.
        if (cell > height) f.setPixelSize(std::max(1, height * height / cell));
    }
    f.setBold((font.Style() & vcl::fsBold) != 0);
    f.setItalic((font.Style() & vcl::fsItalic) != 0);
    f.setUnderline((font.Style() & vcl::fsUnderline) != 0);
    f.setStrikeOut((font.Style() & vcl::fsStrikeOut) != 0);
    return f;
}

QColor ToQColor(vcl::TColor color) {
    // Red is in the lowest byte: 0xC08040 gives red 0x40, green 0x80 and blue 0xC0. A negative
    // value is a system colour and only its low byte counts.
    if (color >= 0) return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
    // System colours by their index.
    const QPalette p = QGuiApplication::palette();
    switch (color & 0xFF) {
        case 5: return p.color(QPalette::Base);  // window background
        case 8: return p.color(QPalette::Text);  // window text
        case 13: return p.color(QPalette::Highlight);
        case 14: return p.color(QPalette::HighlightedText);
        case 15: return p.color(QPalette::Button);  // button face
        case 16: return p.color(QPalette::Mid);     // button shadow
        case 17: return p.color(QPalette::Disabled, QPalette::Text);
        case 18: return p.color(QPalette::ButtonText);
        case 20: return p.color(QPalette::Light);  // button highlight
        case 24: return p.color(QPalette::ToolTipBase);
        case 23: return p.color(QPalette::ToolTipText);
        default: return p.color(QPalette::Window);
    }
}

// ---------------------------------------------------------- event loop ---

int RunUntil(const std::function<bool()>& done) {
    if (done()) return 0;
    if (!QCoreApplication::instance())
        throw vcl::EInvalidOperation("Cannot run the event loop: no Qt application has been made");
    QEventLoop loop;
    auto check = [&] {
        if (done()) loop.exit(0);
    };
    QAbstractEventDispatcher* d = QAbstractEventDispatcher::instance();
    // The condition is tested both before the dispatcher sleeps and after it wakes. Using the loop
    // as context object drops both connections when it is destroyed, so check never runs with dead
    // references.
    QObject::connect(d, &QAbstractEventDispatcher::aboutToBlock, &loop, check);
    QObject::connect(d, &QAbstractEventDispatcher::awake, &loop, check);
    return loop.exec();
}

// ---------------------------------------------------------- exceptions ---

namespace {
TExceptionHandler& HandlerSlot() {
    static TExceptionHandler handler;
    return handler;
}
}  // namespace

TExceptionHandler SetExceptionHandler(TExceptionHandler handler) {
    TExceptionHandler previous = std::move(HandlerSlot());
    HandlerSlot() = std::move(handler);
    return previous;
}

void detail::ReportCurrentException() noexcept {
    std::string message;
    try {
        // Rethrows the exception being handled to learn its type, so this must be called from
        // inside a catch block; with no current exception the program would terminate.
        throw;
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    try {
        // A copy: the handler may install another.
        TExceptionHandler handler = HandlerSlot();
        if (handler) handler(message);
        else vcl::ShowMessage(message);
    } catch (...) {
        // Nothing may cross Qt; the report itself failed.
    }
}

}  // namespace vqt
