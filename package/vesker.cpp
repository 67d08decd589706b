// vesker: the main unit of the design package vesker. It declares the
// package's information (read by a design host without running any code),
// its unit table with the entry points Initialize and Finalize, and the
// registration procedure of unit TreeReg.
//
// None of the package's units does any work when it is initialized or
// finalized beyond the bookkeeping every unit has: how often it has been
// initialized, and the trace of the routines that ran (VeskerUnitTrace).
#include "DesignIntf.h"
#include "NavigatorLink.h"
#include "PackageInfo.h"
#include "TreeReg.h"

#include <string>

VCL_PACKAGE_INFO({
    .Name = "vesker",
    .Kind = vcl::TPackageKind::DesignOnly,
    .Description = "VeskerNavigator and BrennikNavigator",
    .Requires = {"VCLDB30", "vcl30"},
    .Units = {{"vesker", true}, {"FTreenav"}, {"SysInit"}, {"STEditor"}, {"StruTree"}, {"Treenavi"}, {"TreeReg"}},
    .Version = {.FileVersion = {1, 0, 0, 0}, .ProductVersion = {1, 0, 0, 0}},
});

namespace {

// The units in initialization order: each after the units it uses.
struct TUnitRecord {
    const char* Name;
    int InitCount;
};
TUnitRecord gUnitRecords[] = {
    {"SysInit", 0}, {"FTreenav", 0}, {"Treenavi", 0}, {"StruTree", 0}, {"STEditor", 0}, {"TreeReg", 0}, {"vesker", 0},
};

// "+Unit " for each initialization, "-Unit " for each finalization, in the
// order they ran since the module was loaded.
std::string& Trace() {
    static std::string trace;
    return trace;
}

template <int I>
void UnitInitialization() {
    TUnitRecord& u = gUnitRecords[I];
    if (u.InitCount++ == 0) Trace() += std::string("+") + u.Name + " ";
}

template <int I>
void UnitFinalization() {
    TUnitRecord& u = gUnitRecords[I];
    if (u.InitCount > 0 && --u.InitCount == 0) Trace() += std::string("-") + u.Name + " ";
}

template <int I>
constexpr vcl::TPackageUnitEntry Unit() {
    return {&UnitInitialization<I>, &UnitFinalization<I>};
}

const vcl::TPackageUnitEntry kUnits[] = {Unit<0>(), Unit<1>(), Unit<2>(), Unit<3>(), Unit<4>(), Unit<5>(), Unit<6>()};
static_assert(std::size(kUnits) == std::size(gUnitRecords));

// The package's own extras, on a page of their own after "Vesker".
void RegisterExtras() { vcl::RegisterComponents("Vesker Extras", {&vesker::TNavigatorLink::StaticClass()}); }

const vcl::TPackageRegisterEntry kRegister[] = {{"TreeReg", &vesker::TreeReg::Register}, {"vesker", &RegisterExtras}};

}  // namespace

VCL_PACKAGE_ENTRY_POINTS(kUnits);
VCL_PACKAGE_REGISTER_PROCS(kRegister);

// The trace of the unit routines that ran, for hosts and tests that check
// the order: "+SysInit +FTreenav ... -vesker ... -SysInit ".
VCL_PKG_EXPORT const char* VeskerUnitTrace(void) { return Trace().c_str(); }
