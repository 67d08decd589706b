// Menus: the context menu as a small component.
#pragma once

#include "Classes.h"

namespace vcl {

class TPopupMenu : public TComponent {
    VCL_DECLARE_CLASS(TPopupMenu)
public:
    explicit TPopupMenu(TComponent* owner) : TComponent(owner) {}
};

}  // namespace vcl
