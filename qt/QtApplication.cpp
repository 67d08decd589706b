#include "QtApplication.h"

#include "QtControls.h"
#include "QtWidgetSet.h"

#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QStyleFactory>

#include <cstdio>
#include <functional>

namespace vqt {

namespace {

bool NoDisplay() { return qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"); }

// The offscreen platform says, for every window, that it cannot do what a
// window system does (raise, propagate size hints); without a display that is
// expected, and so is a missing runtime folder.
QtMessageHandler gPreviousHandler = nullptr;

void QuietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtWarningMsg && (message.startsWith(QLatin1String("This plugin does not support")) ||
                                 message.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR not set"))))
        return;
    if (gPreviousHandler) gPreviousHandler(type, context, message);
    else std::fprintf(stderr, "%s\n", qPrintable(message));
}

bool AnyFormShown() {
    for (vcl::TCustomForm* f : vcl::Screen().Forms()) {
        if (!f->Visible()) continue;
        if (QWidget* w = WidgetOf(*f))
            if (w->isWindow() && !w->isHidden()) return true;
    }
    return false;
}

}  // namespace

// ------------------------------------------------------- TQtApplication ---

TQtApplication::TQtApplication(bool offscreen) : TQtApplication(0, nullptr, offscreen) {}

TQtApplication::TQtApplication(int argc, char** argv, bool offscreen) {
    if (QCoreApplication::instance()) throw vcl::EInvalidOperation("Cannot make a Qt application: one exists already");
    FArgStrings.emplace_back(argc > 0 && argv && argv[0] ? argv[0] : "vesker");
    for (int i = 1; i < argc && argv; ++i) FArgStrings.emplace_back(argv[i] ? argv[i] : "");
    for (std::string& s : FArgStrings) FArgv.push_back(s.data());
    FArgv.push_back(nullptr);
    FArgc = static_cast<int>(FArgStrings.size());

    FHadPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    FOldPlatform = qgetenv("QT_QPA_PLATFORM");
    FOffscreen = offscreen || (FOldPlatform.isEmpty() && NoDisplay()) || FOldPlatform == "offscreen";
    if (FOffscreen) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        gPreviousHandler = qInstallMessageHandler(&QuietOffscreen);
    }

    FApp = std::make_unique<QApplication>(FArgc, FArgv.data());
    // Forms end the run themselves (Exec), not Qt's last closed window.
    QApplication::setQuitOnLastWindowClosed(false);
    // Pictures made without a display look the same on every machine.
    if (FOffscreen)
        if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);

    FWidgetSet = std::make_unique<TQtWidgetSet>();
    FPreviousWidgetSet = vcl::WidgetSet();
    vcl::SetWidgetSet(FWidgetSet.get());
    FPreviousService = vcl::SetMessageService(&ShowMessageBox);
    FPreviousHook = vcl::SetModalLoopHook(&RunModalLoop);
}

TQtApplication::~TQtApplication() {
    // Every window goes before the application does; the models stay.
    std::vector<vcl::TGuard<vcl::TControl>> controls;
    for (vcl::TControl* c : detail::ControlsWithPeers()) controls.emplace_back(c);
    for (auto& c : controls)
        if (vcl::TControl* control = c.get()) control->DestroyHandle();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    vcl::SetModalLoopHook(std::move(FPreviousHook));
    vcl::SetMessageService(std::move(FPreviousService));
    if (vcl::WidgetSet() == FWidgetSet.get()) vcl::SetWidgetSet(FPreviousWidgetSet);
    FApp.reset();
    FWidgetSet.reset();
    if (FOffscreen) {
        qInstallMessageHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
        if (FHadPlatform) qputenv("QT_QPA_PLATFORM", FOldPlatform);
        else qunsetenv("QT_QPA_PLATFORM");
    }
}

std::vector<std::string> TQtApplication::Arguments() const {
    std::vector<std::string> out;
    for (const QString& a : QCoreApplication::arguments()) out.push_back(a.toStdString());
    return out;
}

void TQtApplication::ShowForms() {
    // A copy: showing a form may create or destroy others.
    std::vector<vcl::TGuard<vcl::TCustomForm>> forms;
    for (vcl::TCustomForm* f : vcl::Screen().Forms()) forms.emplace_back(f);
    for (auto& f : forms)
        if (vcl::TCustomForm* form = f.get()) form->Show();
}

int TQtApplication::Exec() {
    return RunUntil([] { return !AnyFormShown(); });
}

// --------------------------------------------------- service and hook ---

void ShowMessageBox(const std::string& message) {
    // No parent: a window freed while the box is open must not take it along.
    QMessageBox box(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(), QString::fromStdString(message),
                    QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void RunModalLoop(vcl::TCustomForm& form) {
    vcl::TGuard<vcl::TCustomForm> alive(&form);
    form.HandleNeeded();
    QWidget* w = WidgetOf(form);
    if (!w) return;  // no window: ShowModal closes the form
    if (w->isWindow() && !w->isModal()) {
        // Shown before it became modal: show it again, modal.
        w->hide();
        w->setWindowModality(Qt::ApplicationModal);
        w->show();
    }
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
        w->raise();
        w->activateWindow();
    }
    RunUntil([&] {
        vcl::TCustomForm* f = alive.get();
        return !f || f->ModalResult() != vcl::mrNone || !f->Visible();
    });
}

// ---------------------------------------------------------- screenshots ---

QImage RenderToImage(vcl::TCustomForm& form) {
    form.HandleNeeded();
    QWidget* w = WidgetOf(form);
    if (!w) throw vcl::EInvalidOperation("Cannot render " + form.DisplayName() + ": no Qt widget set is installed");
    // Layouts and polish that wait in the queue first.
    QCoreApplication::sendPostedEvents();
    return w->grab().toImage();
}

void SaveScreenshot(vcl::TCustomForm& form, const std::string& path) {
    const QImage image = RenderToImage(form);
    // A form without a size renders to no picture at all: say so, rather
    // than blame the file.
    if (image.isNull() || image.width() == 0 || image.height() == 0)
        throw vcl::EFOpenError("Cannot write the screenshot of " + form.DisplayName() + " to " + path +
                               ": the form has no size (give it a Width and a Height)");
    if (!image.save(QString::fromStdString(path), "PNG"))
        throw vcl::EFOpenError("Cannot write the screenshot of " + form.DisplayName() + " to " + path);
}

}  // namespace vqt
