// vesker-run: runs form files from the command line.
//
//   vesker-run [--design] [--dump] [--screenshot PREFIX] [--do ACTION]...
//              [--save FILE]... FILE...
//   vesker-run [--design] --check FILE...
//   vesker-run --classes
//
// A batch run (--dump, --save or --screenshot) loads the forms, runs the
// actions, prints, writes or renders, and exits; it makes no Qt application
// unless it renders. Any other run then shows the forms in windows and runs
// until every one is closed.
//
// --classes prints the class reference (ClassReference.h) and exits.
//
// After loading, the findings of the diagnostics go to standard error as
// "warning: ..." lines; --check stops there.
//
// Exit status: 0 on success, 1 on an error (printed as
// "vesker-run: FILE:LINE: MESSAGE") and with --check when there are
// findings, 2 on wrong arguments.
#include "ClassReference.h"
#include "RunHost.h"

#ifdef VESKER_WITH_QT
#include "HostWindows.h"

#include <QTimer>
#endif

#include "Dialogs.h"
#include "NavigatorLink.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    vesker::TRunOptions options;
    try {
        if (!vesker::ParseArguments(std::vector<std::string>(argv + 1, argv + argc), options)) {
            std::cout << vesker::UsageText();
            return 0;
        }
    } catch (const vesker::TUsageError& e) {
        std::cerr << "vesker-run: " << e.what() << '\n' << vesker::UsageText();
        return 2;
    }
    if (options.Classes) {
        try {
            std::cout << vesker::ClassReferenceText();
            std::cout.flush();
            return std::cout ? 0 : 1;
        } catch (const std::exception& e) {
            std::cerr << "vesker-run: " << e.what() << '\n';
            return 1;
        }
    }
    const bool windows = vesker::ShowsWindows(options);
#ifndef VESKER_WITH_QT
    if (vesker::RendersScreenshots(options)) {
        std::cerr << "vesker-run: this build has no Qt: it cannot render screenshots\n";
        return 2;
    }
#endif
    try {
#ifdef VESKER_WITH_QT
        // Made first, so that whatever the forms show while they load and
        // run is shown in windows; destroyed after the host's forms.
        std::unique_ptr<vesker::THostWindows> qt;
        if (windows || vesker::RendersScreenshots(options)) {
            qt = std::make_unique<vesker::THostWindows>(argv[0], /*offscreen=*/!windows);
            // Nobody can close a message box without a display: messages go
            // to standard error (or into the dump).
            if (!windows) vcl::SetMessageService({});
        }
#endif
        vesker::TRunHost host(options, std::cout);
        host.Run();
        if (options.Check) return host.Findings().empty() ? 0 : 1;
#ifdef VESKER_WITH_QT
        if (!options.Screenshot.empty()) qt->WriteScreenshots(host.Roots(), options.Screenshot);
        if (windows) {
            if (!qt->HasDisplay()) {
                std::cerr << "vesker-run: no display to show the forms on (DISPLAY and WAYLAND_DISPLAY are "
                             "unset); use --dump or --screenshot PREFIX to run without one\n";
                return 1;
            }
            qt->App().ShowForms();
            // Navigator links with a RefreshInterval poll their databases.
            std::vector<std::unique_ptr<QTimer>> polls;
            for (vcl::TComponent* root : host.Roots())
                for (vcl::TComponent* c : root->Components())
                    if (auto* link = dynamic_cast<vesker::TNavigatorLink*>(c); link && link->RefreshInterval() > 0) {
                        auto timer = std::make_unique<QTimer>();
                        timer->setInterval(static_cast<int>(std::min<std::int64_t>(link->RefreshInterval(), 1 << 30)));
                        QTimer* t = timer.get();
                        QObject::connect(t, &QTimer::timeout, [t, guard = vcl::TGuard<vcl::TComponent>(link)] {
                            auto* l = static_cast<vesker::TNavigatorLink*>(guard.get());
                            if (!l) return t->stop();
                            try {
                                l->Poll();
                            } catch (const std::exception& e) {
                                // Said once: the link stops polling.
                                t->stop();
                                vcl::ShowMessage(e.what());
                            }
                        });
                        timer->start();
                        polls.push_back(std::move(timer));
                    }
            return qt->App().Exec();
        }
#else
        if (windows) std::cerr << "vesker-run: this build has no Qt: the forms ran without windows (see --dump)\n";
#endif
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "vesker-run: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
