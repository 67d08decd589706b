// Forms: the screen object, forms and data modules.
//
//  - TScreen, reached through Screen(): the lists of the forms and of the data
//    modules that exist, each in creation order. A form or data module enters
//    its list in its constructor and leaves it when its destruction begins
//    (before its components go, when destroyed by Free) or at the latest in its
//    destructor, whichever way it is destroyed (also a root destroyed
//    half-read, or a constructor that throws). The lists borrow; the screen
//    owns nothing.
//  - TCustomForm / TForm: a top-level window control with a caption, a font,
//    a position rule, OnCreate, and modal showing (ShowModal, Close,
//    ModalResult). TForm publishes the properties; form classes derive from it.
//  - TDataModule: a component (not a control) that holds non-visual
//    components, with OnCreate.
//
// Form resources: a form or data module class that carries a form resource
// calls InitForm() at the end of its constructor. InitForm reads the resource
// named after the class in capitals into the object, then runs OnCreate, so
// both have happened when the constructor returns. A reader that makes a plain
// TForm or TDataModule from a file calls DoCreate() itself after reading.
//
// Modal showing: without a window system, ShowModal hands the form to the
// modal-loop hook (SetModalLoopHook), which drives it the way a person would:
// pressing buttons (TButton::Click, TCustomForm::DialogKey) or giving the
// window's own close command (PerformCloseCommand), and returns once the form
// has a modal result. A front end with real windows installs its own loop as
// the hook. The hook is re-entered for a nested ShowModal.
#pragma once

#include "Classes.h"
#include "Controls.h"

#include <functional>
#include <string>
#include <vector>

namespace vcl {

class TCustomForm;
class TDataModule;

// Modal results. A form's modal loop ends once its ModalResult is not mrNone.
using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrAll = 8;

// Where a form is placed when it is shown (a front end applies it).
enum class TPosition {
    poDesigned,         // at its Left and Top, with its Width and Height
    poDefault,          // where and as large as the window system chooses
    poDefaultPosOnly,   // the window system chooses the place, the size stays
    poDefaultSizeOnly,  // the window system chooses the size, the place stays
    poScreenCenter,
    poDesktopCenter,
    poMainFormCenter,
    poOwnerFormCenter,
};

// The kind of frame a form has (a front end applies it).
enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };

// ---------------------------------------------------------------- TScreen ---

class TScreen : public TObject {
    VCL_DECLARE_CLASS(TScreen)
    friend class TCustomForm;
    friend class TDataModule;

public:
    int GetFormCount() const { return static_cast<int>(FForms.size()); }
    TCustomForm* GetForm(int index) const;  // raises EListError
    int GetDataModuleCount() const { return static_cast<int>(FDataModules.size()); }
    TDataModule* GetDataModule(int index) const;  // raises EListError
    const std::vector<TCustomForm*>& Forms() const { return FForms; }
    const std::vector<TDataModule*>& DataModules() const { return FDataModules; }

private:
    void AddForm(TCustomForm* f) {
        FForms.push_back(f);
        TComponent::NamesChanged();
    }
    void RemoveForm(TCustomForm* f) noexcept;
    void AddDataModule(TDataModule* d) {
        FDataModules.push_back(d);
        TComponent::NamesChanged();
    }
    void RemoveDataModule(TDataModule* d) noexcept;

    std::vector<TCustomForm*> FForms;        // borrowed, creation order
    std::vector<TDataModule*> FDataModules;  // borrowed, creation order
};

// The screen object. It lives as long as the process, so that forms held by
// other static objects can still leave its lists at exit.
TScreen& Screen();

// ------------------------------------------------------------ modal loop ---

// Drives a form shown modally until it has a modal result.
using TModalLoopHook = std::function<void(TCustomForm&)>;
const TModalLoopHook& ModalLoopHook();
// Installs a hook (empty: none) and returns the one it replaces.
TModalLoopHook SetModalLoopHook(TModalLoopHook hook);

// Installs a modal-loop hook for its lifetime and then restores the previous.
class TModalLoopScope {
public:
    explicit TModalLoopScope(TModalLoopHook hook) : FPrevious(SetModalLoopHook(std::move(hook))) {}
    ~TModalLoopScope() { SetModalLoopHook(std::move(FPrevious)); }
    TModalLoopScope(const TModalLoopScope&) = delete;
    TModalLoopScope& operator=(const TModalLoopScope&) = delete;

private:
    TModalLoopHook FPrevious;
};

// ------------------------------------------------------------ TCustomForm ---

class TCustomForm : public TWinControl {
    VCL_DECLARE_CLASS(TCustomForm)
public:
    // Enters the screen's form list. A form starts hidden.
    explicit TCustomForm(TComponent* owner);
    // Leaves the screen's form list.
    ~TCustomForm() override;
    // Leaves the screen's form list before the owned components are destroyed.
    // An override must call this one.
    void BeforeDestruction() override;

    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition v);
    TFormBorderStyle BorderStyle() const { return FBorderStyle; }
    void SetBorderStyle(TFormBorderStyle v);
    // The resolution and text height the form was designed at, kept so that
    // a front end can scale the form.
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int v) { FPixelsPerInch = v; }
    int TextHeight() const { return FTextHeight; }
    void SetTextHeight(int v) { FTextHeight = v; }

    TModalResult ModalResult() const { return FModalResult; }
    void SetModalResult(TModalResult v) { FModalResult = v; }
    // True while ShowModal runs for this form.
    bool Modal() const { return FModal; }

    // Makes the form visible (creating its windows when a widget set is
    // installed); Hide makes it invisible.
    void Show();
    void Hide();
    // Shows the form modally and returns its modal result once it has closed.
    // ModalResult is reset to mrNone first. The modal-loop hook drives the
    // form; if it returns while ModalResult is still mrNone, the form is
    // closed as by the window's close command (result mrCancel). Without a
    // hook the form is closed that way at once. The form is hidden again
    // afterwards. Raises EInvalidOperation for a form that is already modal
    // or disabled. An error from the hook passes on, after the form has left
    // the modal state. The hook may destroy the form: ShowModal then returns
    // mrCancel without touching it.
    TModalResult ShowModal();
    // Closes the form: a modal form gets ModalResult mrCancel unless it already
    // has a result (its loop then ends); any other form is hidden.
    void Close();
    // The window's own close command (a person closing the window, not a
    // button): closes the form as Close does.
    void PerformCloseCommand();

    // Runs OnCreate unless the form is being designed. Called by InitForm, or
    // by a reader after it has read a plain form from a file.
    void DoCreate();

    TNotifyEvent OnCreate;

protected:
    // Call at the end of the constructor of a form class that has a form
    // resource: reads the resource named after the class in capitals into the
    // form, if there is one, then calls DoCreate. Returns whether a resource
    // was read. Call it once per object, from the class whose resource it is.
    bool InitForm();

private:
    TPosition FPosition = TPosition::poDesigned;
    TFormBorderStyle FBorderStyle = TFormBorderStyle::bsSizeable;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
    TModalResult FModalResult = mrNone;
    bool FModal = false;
};

// The form class of applications: publishes what TCustomForm has.
class TForm : public TCustomForm {
    VCL_DECLARE_CLASS(TForm)
public:
    explicit TForm(TComponent* owner) : TCustomForm(owner) {}
};

// The form a control stands on (through its parents), or nullptr.
TCustomForm* GetParentForm(TControl* control);

// ------------------------------------------------------------ TDataModule ---

class TDataModule : public TComponent {
    VCL_DECLARE_CLASS(TDataModule)
public:
    // Enters the screen's data-module list.
    explicit TDataModule(TComponent* owner);
    // Leaves the screen's data-module list.
    ~TDataModule() override;
    // As TCustomForm::BeforeDestruction.
    void BeforeDestruction() override;

    // Runs OnCreate unless the data module is being designed.
    void DoCreate();

    TNotifyEvent OnCreate;

protected:
    // As TCustomForm::InitForm.
    bool InitForm();
};

}  // namespace vcl
