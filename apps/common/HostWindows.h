// HostWindows: what the run host and the design host share when they run
// with Qt windows or render screenshots. Built only when Qt is installed
// (static library vesker_hostwindows).
//
// Ownership: THostWindows owns the Qt application; forms and widgets passed
// in are borrowed for the call.
#pragma once

#include "HostCommon.h"

#include "QtApplication.h"

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace vesker {

// The Qt application of a host run. While it lives the forms get Qt windows
// and dialog:screenshot renders the dialog (vqt::SaveScreenshot). Destroy it
// after every window the host made itself; the forms may outlive it (they go
// on without windows).
class THostWindows {
public:
    // `program` names the application (argv[0]). `offscreen` picks Qt's
    // offscreen platform, which needs no display; without it the display is
    // used when there is one (see HasDisplay).
    THostWindows(const char* program, bool offscreen);
    ~THostWindows();
    THostWindows(const THostWindows&) = delete;
    THostWindows& operator=(const THostWindows&) = delete;

    vqt::TQtApplication& App() const { return *FApp; }
    // False when windows were wanted but Qt fell back to the offscreen
    // platform for want of a display (neither DISPLAY nor WAYLAND_DISPLAY set
    // and no QT_QPA_PLATFORM given): nobody could see or close them.
    bool HasDisplay() const { return FHasDisplay; }

    // Shows every form among `roots`, lets Qt lay them out, and writes form
    // NAME to ScreenshotPath(prefix, NAME). Raises EFOpenError naming a file
    // that cannot be written.
    void WriteScreenshots(const std::vector<vcl::TComponent*>& roots, const std::string& prefix);

private:
    char* FArgv[2] = {nullptr, nullptr};
    std::string FProgram;
    std::unique_ptr<vqt::TQtApplication> FApp;
    bool FHasDisplay = true;
    TScreenshotWriter FPreviousWriter;
};

// Handles every pending event, so that windows are laid out and painted.
void ProcessPendingEvents();

// Renders a widget (a window of the host's own) to a PNG file. Raises
// EFOpenError when the file cannot be written.
void SaveWidgetScreenshot(QWidget& widget, const std::string& path);

}  // namespace vesker
