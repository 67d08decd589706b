// Test fixtures: how the test modules report to the test host. The host
// exports DsgnTestTrace (records an event) and DsgnTestFail (whether the
// event should fail); a module finds them at run time, so it loads in any
// host (without them it records nothing and never fails).
#pragma once

#include <dlfcn.h>

namespace dsgn_fixture {

inline void Trace(const char* event) {
    using Fn = void (*)(const char*);
    if (void* sym = dlsym(RTLD_DEFAULT, "DsgnTestTrace")) reinterpret_cast<Fn>(sym)(event);
}

inline bool ShouldFail(const char* event) {
    using Fn = bool (*)(const char*);
    void* sym = dlsym(RTLD_DEFAULT, "DsgnTestFail");
    return sym && reinterpret_cast<Fn>(sym)(event);
}

}  // namespace dsgn_fixture
