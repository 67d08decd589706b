// vesker-designer: the design host (see DesignHost.h), with its window
// (DesignWindow.h) when it is built with Qt.
//
// Exit status: 0 on success, 1 on an error (printed as
// "vesker-designer: MESSAGE"), 2 on wrong arguments.
#include "DesignHost.h"

#ifdef VESKER_WITH_QT
#include "DesignWindow.h"
#include "HostWindows.h"
#include "QtWidgetSet.h"
#endif

#include "Forms.h"
#include "Packages.h"

#include <exception>
#include <iostream>
#include <memory>

int main(int argc, char** argv) {
    vesker::TDesignOptions options;
    try {
        if (!vesker::ParseDesignArguments(std::vector<std::string>(argv + 1, argv + argc), options)) {
            std::cout << vesker::DesignUsageText();
            return 0;
        }
#ifndef VESKER_WITH_QT
        if (vesker::RendersScreenshots(options) || options.Window)
            throw vesker::TDesignUsageError("this build has no Qt: no window and no screenshots");
        // Without Qt every run is a batch run.
        if (options.Modules.empty() && options.Files.empty() && !vesker::HasBatchWork(options))
            throw vesker::TDesignUsageError("nothing to do");
#else
        options.Interactive = vesker::OpensWindow(options);
#endif
    } catch (const vesker::TDesignUsageError& e) {
        std::cerr << "vesker-designer: " << e.what() << '\n' << vesker::DesignUsageText();
        return 2;
    }
    try {
        vesker::TDesignHost host(options, std::cout);
#ifdef VESKER_WITH_QT
        const bool window = options.Interactive;
        // Made before the batch work, so that the dialogs the verbs open have
        // windows to render; destroyed before the host unloads the packages.
        std::unique_ptr<vesker::THostWindows> qt;
        if (window || vesker::RendersScreenshots(options)) {
            qt = std::make_unique<vesker::THostWindows>(argv[0], /*offscreen=*/!window);
            // Nobody could close a message box without a display.
            if (!window) vcl::SetMessageService(host.MessagePrinter());
        }
        host.Run();
        if (!qt) return 0;
        vesker::TDesignWindow designer(host);
        // The messages pane shows what the loaded packages' diagnostics find.
        designer.SetDiagnostics([&host](vcl::TComponent& root) { return host.Findings(&root); });
        // The Packages menu keeps the user's packages file, as the start-up reads it.
        if (!options.NoUserPackages) designer.SetPackagesFile(vcl::UserPackagesFile());
        if (!options.Screenshot.empty()) {
            designer.ShowAll();
            // The window, then each data module's window; the forms below.
            designer.WriteScreenshots(options.Screenshot);
            std::vector<vcl::TComponent*> roots;
            for (const auto& f : host.Forms()) roots.push_back(f.Root.get());
            qt->WriteScreenshots(roots, options.Screenshot);
        }
        if (!window) return 0;
        if (!qt->HasDisplay()) {
            std::cerr << "vesker-designer: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are "
                         "unset); use --screenshot PREFIX to render it without one\n";
            return 1;
        }
        designer.ShowAll();
        return vqt::RunUntil([&] { return !designer.isVisible(); });
#else
        host.Run();
#endif
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "vesker-designer: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
