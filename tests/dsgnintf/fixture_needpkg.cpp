// The package DsgnNeedPkg: requires DsgnTestPkg and does nothing else.
#include "PackageInfo.h"

VCL_PACKAGE_INFO({
    .Name = "DsgnNeedPkg",
    .Kind = vcl::TPackageKind::RunTime,
    .Description = "Needs the test package",
    .Requires = {"DsgnTestPkg", "vcl30"},
    .Units = {{"DsgnNeedPkg", true}},
});

namespace {
const vcl::TPackageUnitEntry kUnits[] = {{nullptr, nullptr}};
}  // namespace
VCL_PACKAGE_ENTRY_POINTS(kUnits);
