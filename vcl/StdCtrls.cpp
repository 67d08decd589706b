#include "StdCtrls.h"

#include "Forms.h"
#include "Menus.h"

namespace vcl {

namespace {
using PC = Published<TControl>;

// Properties the standard controls share, built once per use.
TPropInfo CaptionProp() { return PC::String("Caption", &TControl::Caption, &TControl::SetCaption, std::string()); }
TPropInfo EnabledProp() { return PC::Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled, true); }
TPropInfo FontProp() { return PC::Object("Font", static_cast<TFont& (TControl::*)()>(&TControl::Font)); }
TPropInfo PopupMenuProp() { return PC::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu); }
TPropInfo TabStopProp() {
    return Published<TWinControl>::Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop, true);
}
TPropInfo OnClickProp() { return PC::Event("OnClick", &TControl::OnClick); }
}  // namespace

// ----------------------------------------------------------------- TLabel ---

const TClassInfo& TLabel::StaticClass() {
    static const TClassInfo info =
        MakeClassInfo<TLabel, TControl>("TLabel", {CaptionProp(), EnabledProp(), FontProp(), PopupMenuProp(),
                                                   OnClickProp(), PC::Event("OnDblClick", &TControl::OnDblClick)});
    return info;
}

// ---------------------------------------------------------------- TButton ---

const TClassInfo& TButton::StaticClass() {
    using P = Published<TButton>;
    static const TClassInfo info = MakeClassInfo<TButton, TWinControl>(
        "TButton", {P::Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel, false), CaptionProp(),
                    P::Boolean("Default", &TButton::Default, &TButton::SetDefault, false), EnabledProp(), FontProp(),
                    P::Integer("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, 0), PopupMenuProp(),
                    TabStopProp(), OnClickProp()});
    return info;
}

TButton::TButton(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TButton::SetDefault(bool v) {
    if (v == FDefault) return;
    FDefault = v;
    PeerChanged(TControlChange::Other);
}

void TButton::Click() {
    if (FModalResult != mrNone)
        if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
    TWinControl::Click();
}

bool TButton::DialogKey(TDialogKey key) {
    if (!Visible() || !Enabled()) return false;
    if ((key == TDialogKey::Enter && FDefault) || (key == TDialogKey::Escape && FCancel)) {
        Click();
        return true;
    }
    return false;
}

// -------------------------------------------------------------- TCheckBox ---

const TClassInfo& TCustomCheckBox::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCustomCheckBox, TWinControl>("TCustomCheckBox");
    return info;
}

TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TCustomCheckBox::SetChecked(bool v) {
    if (v == FChecked) return;
    FChecked = v;
    PeerChanged(TControlChange::Other);
    if (!HasState(csLoading)) Click();
}

const TClassInfo& TCheckBox::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCheckBox, TCustomCheckBox>(
        "TCheckBox", {CaptionProp(),
                      Published<TCustomCheckBox>::Boolean("Checked", &TCustomCheckBox::GetChecked,
                                                          &TCustomCheckBox::SetChecked, false),
                      EnabledProp(), FontProp(), PopupMenuProp(), TabStopProp(), OnClickProp()});
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TLabel::StaticClass(), &TButton::StaticClass(), &TCheckBox::StaticClass()});
}  // namespace

}  // namespace vcl
