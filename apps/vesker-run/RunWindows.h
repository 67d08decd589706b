// RunWindows: the run host's Qt part (windows, screenshots, the event loop),
// built as a module of its own and loaded only when a run shows windows or
// renders: a batch run that does neither never loads Qt.
//
// Ownership: the object LoadRunWindows gives owns the Qt application; the
// roots passed in are borrowed for the call. The module stays loaded to the
// end of the process.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vcl {
class TComponent;
}  // namespace vcl

namespace vesker {

class TRunWindows {
public:
    virtual ~TRunWindows() = default;
    // False when windows were wanted but there is no display (see
    // THostWindows::HasDisplay).
    virtual bool HasDisplay() const = 0;
    // Renders each form among roots to PREFIX-NAME.png.
    virtual void WriteScreenshots(const std::vector<vcl::TComponent*>& roots, const std::string& prefix) = 0;
    // Shows the forms, polls the navigator links that have a refresh
    // interval, and runs until every window is closed; the exit status.
    virtual int ShowAndRun(const std::vector<vcl::TComponent*>& roots) = 0;
};

// Loads the module and makes its Qt application (offscreen: Qt's platform
// that needs no display). Raises vcl::Exception when the module cannot be
// loaded.
std::unique_ptr<TRunWindows> LoadRunWindows(const char* program, bool offscreen);

}  // namespace vesker

// The module's entry: a new TRunWindows, owned by the caller.
extern "C" vesker::TRunWindows* vesker_run_windows(const char* program, bool offscreen);
