// QtApplication: what an application needs to run its forms in Qt windows,
// or to render them to pictures without any display.
//
//   int main(int argc, char** argv) {
//       vqt::TQtApplication app(argc, argv);   // offscreen when no display
//       ...create or read forms...
//       app.ShowForms();
//       return app.Exec();                     // until every form is closed
//   }
//
// Screenshots, with or without a display:
//       vqt::TQtApplication app(argc, argv, /*offscreen=*/true);
//       vqt::SaveScreenshot(*form, "shot-Main.png");
//
// TQtApplication is an RAII object, one per process at a time. While it lives:
// the QApplication exists; TQtWidgetSet is the framework's widget set;
// ShowMessage shows a modal message box and returns when it is closed;
// TCustomForm::ShowModal shows the form as an application-modal window and
// runs an event loop until the form has a modal result (a button with a
// modal result, Enter on a default button, Escape on a cancel button, the
// window's own close command through PerformCloseCommand), or is hidden or
// destroyed. Its destructor removes every control's window, restores the
// widget set, message service and modal-loop hook it replaced, and then
// destroys the QApplication; the models go on without windows.
#pragma once

#include "../vcl/Dialogs.h"
#include "../vcl/Forms.h"

#include <QByteArray>
#include <QImage>

#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace vqt {

class TQtWidgetSet;

class TQtApplication {
public:
    // Makes the application from the program's arguments (copied; Qt takes
    // its own options out of them, see Arguments). `offscreen` picks Qt's
    // offscreen platform, which needs no display; it is also picked when
    // neither DISPLAY nor WAYLAND_DISPLAY is set and QT_QPA_PLATFORM names no
    // platform. Raises EInvalidOperation when a Qt application exists already.
    TQtApplication(int argc, char** argv, bool offscreen = false);
    // The same without arguments.
    explicit TQtApplication(bool offscreen = false);
    ~TQtApplication();
    TQtApplication(const TQtApplication&) = delete;
    TQtApplication& operator=(const TQtApplication&) = delete;

    QApplication& Application() const { return *FApp; }
    // True when running on the offscreen platform.
    bool Offscreen() const { return FOffscreen; }
    // The program's arguments without the ones Qt took (argv[0] first).
    std::vector<std::string> Arguments() const;

    // Shows every form on the screen's list (TCustomForm::Show).
    void ShowForms();
    // Runs the event loop until no form is shown any more (each was closed
    // or hidden) or the application is told to exit; returns 0, or the code
    // given to QCoreApplication::exit. Returns at once when no form is shown.
    int Exec();

private:
    bool FOffscreen = false;
    bool FHadPlatform = false;
    QByteArray FOldPlatform;
    std::vector<std::string> FArgStrings;
    std::vector<char*> FArgv;
    int FArgc = 0;
    std::unique_ptr<QApplication> FApp;
    std::unique_ptr<TQtWidgetSet> FWidgetSet;
    vcl::TWidgetSet* FPreviousWidgetSet = nullptr;
    vcl::TMessageService FPreviousService;
    vcl::TModalLoopHook FPreviousHook;
};

// The message service TQtApplication installs: a modal box with the text and
// an OK button; returns when the box is closed.
void ShowMessageBox(const std::string& message);
// The modal-loop hook TQtApplication installs.
void RunModalLoop(vcl::TCustomForm& form);

// Renders a form, with its controls, to a picture of its client size
// (Width x Height), shown or not, without a display on the offscreen
// platform. Makes the form's windows when it has none. Raises
// EInvalidOperation when no Qt widget set is installed.
QImage RenderToImage(vcl::TCustomForm& form);
// Renders a form (RenderToImage) and writes it as a PNG file. Raises
// EFOpenError when the file cannot be written.
void SaveScreenshot(vcl::TCustomForm& form, const std::string& path);

}  // namespace vqt
