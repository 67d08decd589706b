/*
 * Describes the label, button and check box classes through their published properties, and gives
 * the button and the check box their behaviour. A StaticClass builds its description once, on the
 * first call, with helpers for the properties the classes share. At run time a matching dialog
 * key, or a change of Checked after loading, ends in Click.
 */
#include "StdCtrls.h"

#include "Forms.h"
#include "Menus.h"

namespace vcl {

namespace {
using PC = Published<TControl>;

// Properties the standard controls share, built once per use.
// Caption and OnClick take the description that suits the control.
TPropInfo CaptionProp(const char* doc) {
    return PC::String("Caption", &TControl::Caption, &TControl::SetCaption, std::string()).Doc(doc);
}
TPropInfo EnabledProp() {
    return PC::Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled, true)
        .Doc("Whether the control reacts to the mouse and the keyboard; a disabled one is drawn greyed.");
}
TPropInfo FontProp() {
    // The cast selects the non-const Font() that returns a TFont&.
    return PC::Object("Font", static_cast<TFont& (TControl::*)()>(&TControl::Font))
        .Doc("The font of the control's text: its name, height, style and colour.");
}
TPropInfo PopupMenuProp() {
    return PC::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu)
        .Doc("The pop-up menu component of the control (nil: none); it reads nil once that component is destroyed.");
}
TPropInfo TabStopProp() {
    // Published through TWinControl, which has the accessors, so the label leaves it out. The
    // final true agrees with SetTabStop(true) in the button and check box constructors; change
    // them together.
    return Published<TWinControl>::Boolean("TabStop", &TWinControl::TabStop, &TWinControl::SetTabStop, true)
        .Doc("Whether the Tab key stops at the control.");
}
TPropInfo OnClickProp(const char* doc) { return PC::Event("OnClick", &TControl::OnClick).Doc(doc); }
}  // namespace

// ----------------------------------------------------------------- TLabel ---

const TClassInfo& TLabel::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TLabel, TControl>(
        "TLabel",
        {CaptionProp("The text the label shows."), EnabledProp(), FontProp(), PopupMenuProp(),
         OnClickProp("Raised when the user clicks the label."),
         PC::Event("OnDblClick", &TControl::OnDblClick).Doc("Raised when the user double-clicks the label.")});
    return info;
}

// ---------------------------------------------------------------- TButton ---

const TClassInfo& TButton::StaticClass() {
    using P = Published<TButton>;
    static const TClassInfo info = MakeClassInfo<TButton, TWinControl>(
        "TButton", {P::Boolean("Cancel", &TButton::Cancel, &TButton::SetCancel, false)
                        .Doc("Whether the Escape key on the button's form presses the button."),
                    CaptionProp("The text on the button."),
                    P::Boolean("Default", &TButton::Default, &TButton::SetDefault, false)
                        .Doc("Whether the Enter key on the button's form presses the button."),
                    EnabledProp(), FontProp(),
                    P::Integer("ModalResult", &TButton::ModalResult, &TButton::SetModalResult, 0)
                        .Doc("The modal result a click gives the button's form (1 mrOk, 2 mrCancel, ...; 0: none); a "
                             "form shown modally closes with it."),
                    PopupMenuProp(), TabStopProp(),
                    OnClickProp("Raised when the button is pressed: by a click, or by the Enter or Escape key on its "
                                "form when it is the Default or Cancel button.")});
    return info;
}

TButton::TButton(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TButton::SetDefault(bool v) {
    if (v == FDefault) return;
    FDefault = v;
    PeerChanged(TControlChange::Other);
}

void TButton::Click() {
    // The form gets the result before the inherited Click runs, so code run by that click finds it
    // already set. With ModalResult 2 the form receives 2 first; with mrNone, or without a parent
    // form, only the inherited click happens.
    if (FModalResult != mrNone)
        if (TCustomForm* form = GetParentForm(this)) form->SetModalResult(FModalResult);
    TWinControl::Click();
}

// Returns true when the key pressed this button, false when it is left for others. It goes through
// Click, so ModalResult applies as it does for a mouse click. A button with only Cancel set takes
// Escape and returns false for Enter.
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
    // Has no property list of its own; TCheckBox chooses what to publish.
    static const TClassInfo info = MakeClassInfo<TCustomCheckBox, TWinControl>("TCustomCheckBox");
    return info;
}

TCustomCheckBox::TCustomCheckBox(TComponent* owner) : TWinControl(owner) { SetTabStop(true); }

void TCustomCheckBox::SetChecked(bool v) {
    if (v == FChecked) return;
    // Stored before Click, so a handler reads the new state, and one that assigns the same value
    // again returns at the test above instead of recursing.
    FChecked = v;
    PeerChanged(TControlChange::Other);
    // While the control is loading, the state is stored and the peer told, but no click is raised:
    // a stored Checked of true must not act like a user's click.
    if (!HasState(csLoading)) Click();
}

const TClassInfo& TCheckBox::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCheckBox, TCustomCheckBox>(
        "TCheckBox", {CaptionProp("The text beside the box."),
                      Published<TCustomCheckBox>::Boolean("Checked", &TCustomCheckBox::GetChecked,
                                                          &TCustomCheckBox::SetChecked, false)
                          .Doc("Whether the box is ticked; a change after loading raises OnClick."),
                      EnabledProp(), FontProp(), PopupMenuProp(), TabStopProp(),
                      OnClickProp("Raised when the user clicks the box, and when Checked changes after loading.")});
    return info;
}

namespace {
// Constructed at load time, which also builds these three descriptions. A new control class in
// this file must be added here; TCustomCheckBox, only a base, is left out.
TClassRegistrar gRegistrar({&TLabel::StaticClass(), &TButton::StaticClass(), &TCheckBox::StaticClass()});
}  // namespace

}  // namespace vcl
