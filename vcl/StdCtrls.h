// StdCtrls: the standard controls as models: TLabel, TButton, TCheckBox.
//
// Each is a component owned by its owner (usually the form) and shown on its
// parent. Their published properties follow the nine every control publishes.
#pragma once

#include "Classes.h"
#include "Controls.h"

namespace vcl {

// A caption drawn on its parent; takes no focus.
class TLabel : public TControl {
    VCL_DECLARE_CLASS(TLabel)
public:
    explicit TLabel(TComponent* owner) : TControl(owner) {}
};

// A push button. Click() is what pressing it does: a button with a modal
// result gives that result to its form (ending the form's modal loop), then
// OnClick runs. A default button answers Enter, a cancel button Escape
// (TCustomForm::DialogKey).
class TButton : public TWinControl {
    VCL_DECLARE_CLASS(TButton)
public:
    explicit TButton(TComponent* owner);

    bool Default() const { return FDefault; }
    void SetDefault(bool v);
    bool Cancel() const { return FCancel; }
    void SetCancel(bool v) { FCancel = v; }
    int ModalResult() const { return FModalResult; }
    void SetModalResult(int v) { FModalResult = v; }

    void Click() override;
    bool DialogKey(TDialogKey key) override;

private:
    bool FDefault = false;
    bool FCancel = false;
    int FModalResult = 0;
};

// A check box. Changing Checked (by code or by Toggle, which is what a
// person's click does) raises OnClick, except while the box is being read
// from a form file; setting the state it already has raises nothing.
class TCustomCheckBox : public TWinControl {
    VCL_DECLARE_CLASS(TCustomCheckBox)
public:
    explicit TCustomCheckBox(TComponent* owner);

    bool GetChecked() const { return FChecked; }
    void SetChecked(bool v);
    bool Checked() const { return FChecked; }
    // A person's click on the box: flips the state.
    void Toggle() { SetChecked(!FChecked); }

private:
    bool FChecked = false;
};

class TCheckBox : public TCustomCheckBox {
    VCL_DECLARE_CLASS(TCheckBox)
public:
    explicit TCheckBox(TComponent* owner) : TCustomCheckBox(owner) {}
};

}  // namespace vcl
