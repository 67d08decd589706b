// TreeReg: registration of the package's components with a design host.
#pragma once

namespace vesker::TreeReg {

// Puts TStructureTree, TVeskerNavigator and TBrennikNavigator, in this order,
// on the palette page "Vesker" and binds TStructureTreeEditor to
// TStructureTree. A design host calls it once after loading the package.
void Register();

}  // namespace vesker::TreeReg
