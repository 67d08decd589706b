// A module with package information but without entry points of its own. It
// links DsgnNeedPkg, so dlsym on it finds that library's Initialize: the
// loader must see that the symbol is not this module's.
#include "PackageInfo.h"

VCL_PACKAGE_INFO({
    .Name = "DsgnNoEntry",
    .Units = {{"DsgnNoEntry", true}},
});
