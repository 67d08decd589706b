/*
 * Enters three component classes on one palette page, with a separate call for each, so a call
 * that raises leaves the earlier registrations standing and skips the later ones.
 */
#include "TreeReg.h"

#include "DesignIntf.h"
#include "FTreenav.h"
#include "STEditor.h"
#include "StruTree.h"
#include "Treenavi.h"

namespace vesker::TreeReg {

void Register() {
    vcl::RegisterComponents("Vesker", {&TStructureTree::StaticClass()});
    vcl::RegisterComponentEditor<TStructureTreeEditor>(TStructureTree::StaticClass());
    vcl::RegisterComponents("Vesker", {&TVeskerNavigator::StaticClass()});
    vcl::RegisterComponents("Vesker", {&TBrennikNavigator::StaticClass()});
}

}  // namespace vesker::TreeReg
