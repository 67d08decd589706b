// vesker-run: runs form files from the command line.
//
//   vesker-run [--design] [--dump] [--screenshot PREFIX] [--do ACTION]...
//              [--save FILE]... FILE...
//   vesker-run [--design] --check FILE...
//   vesker-run --classes
//
// A batch run (--dump, --save or --screenshot) loads the forms, runs the
// actions, prints, writes or renders, and exits; unless it renders it loads
// no Qt (the windows module, RunWindows.h). Any other run then shows the forms in windows and runs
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

#include "RunWindows.h"

#include "Dialogs.h"

#include <exception>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef VESKER_WITH_QT
#include <climits>

#include <dlfcn.h>

// The module stands beside the framework's libraries, wherever those were
// found (a search by name would follow the run path of whoever calls dlopen,
// which a sanitizer's wrapper changes).
std::unique_ptr<vesker::TRunWindows> vesker::LoadRunWindows(const char* program, bool offscreen) {
    std::string path = VESKER_RUN_WINDOWS_MODULE;
    if (void* vcl = ::dlopen(VESKER_VCL_LIBRARY, RTLD_LAZY | RTLD_NOLOAD)) {
        char origin[PATH_MAX + 1] = {};
        if (::dlinfo(vcl, RTLD_DI_ORIGIN, origin) == 0) path = std::string(origin) + "/" + path;
        ::dlclose(vcl);
    }
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) throw std::runtime_error(std::string("cannot load the windows module: ") + ::dlerror());
    auto* make = reinterpret_cast<decltype(&vesker_run_windows)>(::dlsym(module, "vesker_run_windows"));
    if (!make) throw std::runtime_error(std::string("cannot load the windows module: ") + ::dlerror());
    return std::unique_ptr<vesker::TRunWindows>(make(program, offscreen));
}
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // Blocks of a megabyte and more are mapped on their own and go back to
    // the system when freed. A large tree's build frees its tables while the
    // tree grows; once such a block has been freed, glibc would serve the
    // next ones from the heap, which keeps their pages.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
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
        std::unique_ptr<vesker::TRunWindows> qt;
        if (windows || vesker::RendersScreenshots(options)) {
            qt = vesker::LoadRunWindows(argv[0], /*offscreen=*/!windows);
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
            return qt->ShowAndRun(host.Roots());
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
