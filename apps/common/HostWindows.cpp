/*
 * Runs the Qt application behind a host's windows and renders forms and widgets to PNG files.
 * THostWindows puts its own writer behind dialog:screenshot while it lives and gives the earlier
 * one back at its end. Pictures are taken after ProcessPendingEvents, since a form just shown is
 * not yet laid out.
 */
#include "HostWindows.h"

#include "Forms.h"
#include "QtWidgetSet.h"
#include "SysUtils.h"

#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <QWidget>

namespace vesker {

using namespace vcl;

void ProcessPendingEvents() {
    // Twice: handling the first batch (a show, a layout) posts more.
    for (int i = 0; i < 2; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

THostWindows::THostWindows(const char* program, bool offscreen) : FProgram(program ? program : "vesker") {
    // Qt keeps using argv, so FProgram must stay unchanged as long as the application lives.
    FArgv[0] = FProgram.data();
    const bool platformGiven = !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
    FApp = std::make_unique<vqt::TQtApplication>(1, FArgv, offscreen);
    FHasDisplay = offscreen || !FApp->Offscreen() || platformGiven;
    FPreviousWriter = SetScreenshotWriter([](TCustomForm& form, const std::string& file) {
        ProcessPendingEvents();
        vqt::SaveScreenshot(form, file);
    });
}

THostWindows::~THostWindows() {
    // Goes first, so that no dialog:screenshot reaches a Qt application that is gone.
    SetScreenshotWriter(std::move(FPreviousWriter));
    FApp.reset();
}

void THostWindows::WriteScreenshots(const std::vector<TComponent*>& roots, const std::string& prefix) {
    // Guarded, because handling events may destroy a form; the loops skip those that are gone.
    std::vector<TGuard<TCustomForm>> forms;
    for (TComponent* r : roots)
        if (auto* f = dynamic_cast<TCustomForm*>(r)) forms.emplace_back(f);
    for (auto& f : forms)
        if (TCustomForm* form = f.get()) form->Show();
    ProcessPendingEvents();
    for (auto& f : forms) {
        TCustomForm* form = f.get();
        if (!form) continue;
        // Each as the active window, as a person looking at it would see it
        // (a view that hides its selection without the focus shows it).
        if (QWidget* w = vqt::WidgetOf(*form)) {
            w->activateWindow();
            ProcessPendingEvents();
        }
        vqt::SaveScreenshot(*form, ScreenshotPath(prefix, form->Name()));
    }
}

void SaveWidgetScreenshot(QWidget& widget, const std::string& path) {
    ProcessPendingEvents();
    if (!widget.grab().toImage().save(QString::fromStdString(path), "PNG"))
        throw EFOpenError("Cannot write the screenshot of " + widget.windowTitle().toStdString() + " to " + path);
}

}  // namespace vesker
