// Main unit of the test package DsgnTestPkg: its information and entry points.
#include "PackageInfo.h"

namespace testunita {
void Initialization();
void Finalization();
void Register();
}  // namespace testunita
namespace testunitb {
void Initialization();
void Finalization();
}  // namespace testunitb

VCL_PACKAGE_INFO({
    .Name = "DsgnTestPkg",
    .Kind = vcl::TPackageKind::DesignOnly,
    .Description = "Test package \xe2\x80\x93 \xc3\x84rger \xf0\x9d\x84\x9e",
    .Requires = {"vcl30", "designide30"},
    .Units = {{"DsgnTestPkg", true}, {"TestUnitA"}, {"TestUnitB"}},
    .Version = {.FileVersion = {2, 1, 0, 7}, .ProductVersion = {2, 1, 0, 0}, .CompanyName = "Vesker tests"},
});

namespace {
const vcl::TPackageUnitEntry kUnits[] = {
    {&testunita::Initialization, &testunita::Finalization},
    {nullptr, nullptr},  // a unit with nothing to do
    {&testunitb::Initialization, &testunitb::Finalization},
};
const vcl::TPackageRegisterEntry kRegister[] = {{"TestUnitA", &testunita::Register}};
}  // namespace

VCL_PACKAGE_ENTRY_POINTS(kUnits);
VCL_PACKAGE_REGISTER_PROCS(kRegister);
