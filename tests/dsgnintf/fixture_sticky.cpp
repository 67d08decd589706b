// The package DsgnStickyPkg: built with a unique symbol (a static local of an
// inline function), which keeps the library mapped after it is closed. Its
// static registrars therefore run only once per process.
#include "Classes.h"
#include "DesignIntf.h"
#include "PackageInfo.h"

using namespace vcl;

namespace sticky {

inline int& Loads() {
    static int loads = 0;
    return loads;
}

class TStickyThing : public TComponent {
    VCL_DECLARE_CLASS(TStickyThing)
public:
    explicit TStickyThing(TComponent* owner) : TComponent(owner) {}
};

const TClassInfo& TStickyThing::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TStickyThing, TComponent>("TStickyThing");
    return info;
}

const TClassRegistrar gClasses({&TStickyThing::StaticClass()});

void Initialization() { ++Loads(); }
void Register() { RegisterComponents("Sticky", {&TStickyThing::StaticClass()}); }

}  // namespace sticky

VCL_PACKAGE_INFO({
    .Name = "DsgnStickyPkg",
    .Kind = vcl::TPackageKind::DesignOnly,
    .Units = {{"DsgnStickyPkg", true}},
});

namespace {
const vcl::TPackageUnitEntry kUnits[] = {{&sticky::Initialization, nullptr}};
const vcl::TPackageRegisterEntry kRegister[] = {{"DsgnStickyPkg", &sticky::Register}};
}  // namespace
VCL_PACKAGE_ENTRY_POINTS(kUnits);
VCL_PACKAGE_REGISTER_PROCS(kRegister);
