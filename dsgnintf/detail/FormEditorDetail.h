#pragma once

// Helpers shared by the form editor's units (FormEditor*.cpp). Private to
// them: no public header includes this one.

#include "../../vcl/Classes.h"
#include "../../vcl/SysUtils.h"
#include "../FormEditor.h"

#include <string>
#include <vector>

namespace vcl {

// One undo (or redo) step: the root's text to go back to, and the outside
// references to set again once it is read.
struct TFormEditor::TStep {
    std::string Text;
    std::vector<TExternalRef> Extra;
};

namespace formeditor {

// Whether a component is a control.
bool IsControl(const TComponent& c);

// Every form and data module that exists.
std::vector<TComponent*> OpenRoots();

// A read error about an unknown class, saying that its package may not be
// loaded.
EReadError WithPackageHint(const EReadError& e);

// The editors that exist, in the order they were made.
std::vector<TFormEditor*>& LiveEditors();

}  // namespace formeditor

}  // namespace vcl
