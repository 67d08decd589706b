// A plain shared library: no package information. Its static initializer
// records that it ran, which it must never do when a host asks to load it as
// a package.
#include "fixture_hooks.h"

namespace {
struct TMark {
    TMark() { dsgn_fixture::Trace("plain:loaded"); }
} gMark;
}  // namespace

extern "C" __attribute__((visibility("default"))) void Initialize(void) {}
