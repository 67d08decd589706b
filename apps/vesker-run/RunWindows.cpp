// The run host's Qt module (see RunWindows.h). Its host-common functions
// are the program's own, exported by it, so that both share one screenshot
// writer.
#include "RunWindows.h"

#include "HostWindows.h"
#include "NavigatorLink.h"

#include "Dialogs.h"

#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <exception>

namespace vesker {

namespace {

// Shows the forms in one Qt application and polls navigator links while its event loop runs. The
// exported function at the end makes the object, whose window member serves each later call.
// ShowAndRun shows the forms, starts a timer per polled link, then blocks in the loop that fires
// them.
class TQtRunWindows final : public TRunWindows {
public:
    TQtRunWindows(const char* program, bool offscreen) : FWindows(program, offscreen) {}

    bool HasDisplay() const override { return FWindows.HasDisplay(); }
    void WriteScreenshots(const std::vector<vcl::TComponent*>& roots, const std::string& prefix) override {
        FWindows.WriteScreenshots(roots, prefix);
    }
    int ShowAndRun(const std::vector<vcl::TComponent*>& roots) override {
        FWindows.App().ShowForms();
        // Navigator links with a RefreshInterval poll their databases.
        std::vector<std::unique_ptr<QTimer>> polls;
        for (vcl::TComponent* root : roots)
            for (vcl::TComponent* c : root->Components())
                if (auto* link = dynamic_cast<TNavigatorLink*>(c); link && link->RefreshInterval() > 0) {
                    auto timer = std::make_unique<QTimer>();
                    // Capped before narrowing to int: an interval of 3,000,000,000 becomes
                    // 1,073,741,824 ms, about 12 days.
                    timer->setInterval(static_cast<int>(std::min<std::int64_t>(link->RefreshInterval(), 1 << 30)));
                    QTimer* t = timer.get();
                    // Captures a guard because the link can be destroyed while the loop runs; a
                    // null guard then stops the timer.
                    QObject::connect(t, &QTimer::timeout, [t, guard = vcl::TGuard<vcl::TComponent>(link)] {
                        auto* l = static_cast<TNavigatorLink*>(guard.get());
                        if (!l) return t->stop();
                        try {
                            l->Poll();
                        } catch (const std::exception& e) {
                            // Said once: the link stops polling.
                            t->stop();
                            // Comes after the stop, since a message box may run a nested event
                            // loop in which the timer would fire again.
                            vcl::ShowMessage(e.what());
                        }
                    });
                    timer->start();
                    polls.push_back(std::move(timer));
                }
        // The timers live in polls, so they last until this loop returns.
        return FWindows.App().Exec();
    }

private:
    THostWindows FWindows;
};

}  // namespace

}  // namespace vesker

extern "C" vesker::TRunWindows* vesker_run_windows(const char* program, bool offscreen) {
    return new vesker::TQtRunWindows(program, offscreen);
}
