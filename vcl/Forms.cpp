/*
 * Keeps the process-wide lists of living forms and data modules, shows forms modally and loads
 * them from their resources. Constructors enter an object in the screen's lists, and both
 * BeforeDestruction and the destructor take it out, so removal has to tolerate a second call.
 * ShowModal leaves the waiting to a replaceable hook and takes its answer from the form's modal
 * result, which Close or other code sets. InitForm reads the class's resource into the object
 * before OnCreate runs. The class descriptions publish the properties that form text can hold.
 */
#include "Forms.h"

#include "Filer.h"
#include "Resources.h"

#include <algorithm>

namespace vcl {

// ---------------------------------------------------------------- TScreen ---

const TClassInfo& TScreen::StaticClass() {
    // Built on the first call and kept, so it can be used during the start of other static
    // objects.
    static const TClassInfo info = MakeClassInfo<TScreen, TObject>("TScreen");
    return info;
}

TCustomForm* TScreen::GetForm(int index) const {
    if (index < 0 || index >= GetFormCount())
        throw EListError("Form index out of bounds (" + std::to_string(index) + ") in the screen's forms");
    return FForms[static_cast<std::size_t>(index)];
}

TDataModule* TScreen::GetDataModule(int index) const {
    if (index < 0 || index >= GetDataModuleCount())
        throw EListError("Data module index out of bounds (" + std::to_string(index) +
                         ") in the screen's data modules");
    return FDataModules[static_cast<std::size_t>(index)];
}

// Usually called twice for one form, so a form no longer listed is no error. The name change is
// announced either way.
void TScreen::RemoveForm(TCustomForm* f) noexcept {
    auto it = std::find(FForms.begin(), FForms.end(), f);
    if (it != FForms.end()) FForms.erase(it);
    TComponent::NamesChanged();
}

void TScreen::RemoveDataModule(TDataModule* d) noexcept {
    auto it = std::find(FDataModules.begin(), FDataModules.end(), d);
    if (it != FDataModules.end()) FDataModules.erase(it);
    TComponent::NamesChanged();
}

TScreen& Screen() {
    // Never destroyed: forms owned by static objects leave it during exit.
    static TScreen* screen = new TScreen();
    return *screen;
}

// ------------------------------------------------------------ modal loop ---

namespace {
// A static inside a function exists from its first use, so a hook can be installed while other
// static objects are still being set up.
TModalLoopHook& HookSlot() {
    static TModalLoopHook hook;
    return hook;
}

// Reads the form resource named after the root's class, if there is one.
bool ReadFormResource(TComponent& root) {
    const TResource* res = FindResource(UpperCase(root.ClassName()), TResourceKind::Form);
    if (!res) return false;
    // A copy: reading may run code that changes the resource table.
    const std::string text = res->Data;
    TReadOptions options;
    // Errors in the text then name the resource in place of a file.
    options.FileName = res->Name;
    options.Designing = root.HasState(csDesigning);
    ReadComponentIntoRoot(root, text, options);
    return true;
}

// Gives the control and every control it parents their windows, parents
// first, when a widget set is installed.
void CreateHandles(TControl& control) {
    // The parent goes first because a child's window is made inside its parent's. The loop uses an
    // index and asks for the size again on each pass, so a list that grows while windows are made
    // breaks no iterator.
    control.HandleNeeded();
    if (auto* w = dynamic_cast<TWinControl*>(&control))
        for (std::size_t i = 0; i < w->Controls().size(); ++i) CreateHandles(*w->Controls()[i]);
}
}  // namespace

const TModalLoopHook& ModalLoopHook() { return HookSlot(); }

TModalLoopHook SetModalLoopHook(TModalLoopHook hook) {
    // The old hook is moved out before the new one goes in; TModalLoopScope relies on getting it
    // back to restore it, which makes nested scopes unwind in order.
    TModalLoopHook previous = std::move(HookSlot());
    HookSlot() = std::move(hook);
    return previous;
}

// ------------------------------------------------------------ TCustomForm ---

const TClassInfo& TCustomForm::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCustomForm, TWinControl>("TCustomForm");
    return info;
}

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
    SetVisible(false);
    // Stands last: if an earlier step throws, this destructor does not run, and a form listed by
    // then would leave a dangling pointer.
    Screen().AddForm(this);
}

// Catches the cases in which BeforeDestruction did not run, such as a derived constructor that
// throws.
TCustomForm::~TCustomForm() { Screen().RemoveForm(this); }

void TCustomForm::BeforeDestruction() {
    TWinControl::BeforeDestruction();
    // Done before the owned components go, so code walking the screen's forms does not meet a form
    // that is half gone.
    Screen().RemoveForm(this);
}

void TCustomForm::SetPosition(TPosition v) {
    // An equal value stops here, so the peer hears only of real changes.
    if (v == FPosition) return;
    FPosition = v;
    PeerChanged(TControlChange::Other);
}

void TCustomForm::SetBorderStyle(TFormBorderStyle v) {
    if (v == FBorderStyle) return;
    FBorderStyle = v;
    PeerChanged(TControlChange::Other);
}

void TCustomForm::Show() {
    SetVisible(true);
    CreateHandles(*this);
}

void TCustomForm::Hide() { SetVisible(false); }

TModalResult TCustomForm::ShowModal() {
    // Both refusals come before any state is changed, so a nested call on a modal form leaves the
    // running loop's result alone.
    if (FModal) throw EInvalidOperation("Cannot show " + DisplayName() + " modally: it is modal already");
    if (!Enabled()) throw EInvalidOperation("Cannot show " + DisplayName() + " modally: it is disabled");
    // Tells after the hook whether the form still exists; testing a member instead would read
    // freed memory.
    TGuard<TCustomForm> self(this);
    FModalResult = mrNone;
    FModal = true;
    try {
        // Inside the try, so that a failure while showing also ends the modal state.
        Show();
        // A copy: the hook may install another while it runs.
        TModalLoopHook hook = ModalLoopHook();
        if (hook) hook(*this);
        if (!self) return mrCancel;
        // Must run while FModal is still true: Close then turns mrNone into mrCancel. With FModal
        // cleared first, Close would only hide the form and the result would stay mrNone.
        if (FModalResult == mrNone) PerformCloseCommand();
    } catch (...) {
        // The form may have been destroyed before the error arrived, so it is reached only through
        // the guard.
        if (TCustomForm* f = self.get()) {
            f->FModal = false;
            try {
                f->Hide();
            } catch (...) {
                // The hook's error is the one to report.
            }
        }
        // Passes on the first error; one raised by Hide has been dropped by the inner handler.
        throw;
    }
    FModal = false;
    Hide();
    return FModalResult;
}

void TCustomForm::Close() {
    // A modal form is not hidden here: setting the result ends the loop, and ShowModal hides the
    // form afterwards. A result already there, such as mrOk, is kept.
    if (FModal) {
        if (FModalResult == mrNone) FModalResult = mrCancel;
    } else {
        Hide();
    }
}

void TCustomForm::PerformCloseCommand() { Close(); }

void TCustomForm::DoCreate() {
    if (!HasState(csDesigning) && OnCreate) OnCreate(this);
}

bool TCustomForm::InitForm() {
    // The outcome is kept until after DoCreate, which runs even when the class has no resource.
    bool read = ReadFormResource(*this);
    DoCreate();
    return read;
}

const TClassInfo& TForm::StaticClass() {
    using P = Published<TCustomForm>;
    using PC = Published<TControl>;
    // Each default must match the value a new form starts with, because the writer omits a
    // property that equals its default: a PixelsPerInch of 96 is not in the text and comes from
    // the field's initial value. The enum names must follow the order of their enum, as values go
    // by position: bsSizeable is 2, the third name.
    static const TClassInfo info = MakeClassInfo<TForm, TCustomForm>(
        "TForm",
        {
            P::Enum("BorderStyle", {"bsNone", "bsSingle", "bsSizeable", "bsDialog", "bsToolWindow", "bsSizeToolWin"},
                    &TCustomForm::BorderStyle, &TCustomForm::SetBorderStyle,
                    static_cast<int>(TFormBorderStyle::bsSizeable))
                .Doc("The window's frame: bsSizeable can be resized, bsSingle and bsDialog cannot, bsNone has no "
                     "frame, the tool-window styles have a small title bar."),
            PC::String("Caption", &TControl::Caption, &TControl::SetCaption, std::string()).Doc("The window's title."),
            PC::Boolean("Enabled", &TControl::Enabled, &TControl::SetEnabled, true)
                .Doc("Whether the form and its controls react to the mouse and the keyboard."),
            PC::Object("Font", static_cast<TFont& (TControl::*)()>(&TControl::Font))
                .Doc("The font of the form's own text: its name, height, style and colour."),
            P::Integer("PixelsPerInch", &TCustomForm::PixelsPerInch, &TCustomForm::SetPixelsPerInch, 96)
                .Doc("The screen resolution the form was designed at, in pixels per inch, kept so that a front end can "
                     "scale the form."),
            P::Enum("Position",
                    {"poDesigned", "poDefault", "poDefaultPosOnly", "poDefaultSizeOnly", "poScreenCenter",
                     "poDesktopCenter", "poMainFormCenter", "poOwnerFormCenter"},
                    &TCustomForm::Position, &TCustomForm::SetPosition, static_cast<int>(TPosition::poDesigned))
                .Doc("Where the window opens: at Left and Top (poDesigned, poDefaultSizeOnly), where the window system "
                     "chooses (poDefault, poDefaultPosOnly), in the middle of the screen (poScreenCenter, "
                     "poDesktopCenter) or over the main or owner form (poMainFormCenter, poOwnerFormCenter)."),
            P::Integer("TextHeight", &TCustomForm::TextHeight, &TCustomForm::SetTextHeight, 13)
                .Doc("The height of the form's text when it was designed, in pixels, kept so that a front end can "
                     "scale the form."),
            // A form starts hidden; this keeps the base's place.
            PC::Boolean("Visible", &TControl::Visible, &TControl::SetVisible, false)
                .Doc("Whether the form's window is shown; a form starts hidden until the application or the host shows "
                     "it."),
            P::Event("OnCreate", &TCustomForm::OnCreate)
                .Doc("Raised in run state once the form has been read from its form file, after every component's "
                     "Loaded."),
        });
    return info;
}

TCustomForm* GetParentForm(TControl* control) {
    // Climbs to the topmost parent and tests only that one, so a form placed inside another form
    // yields the outer one. A form without a parent yields itself; a top control that is no form
    // yields nullptr.
    if (!control) return nullptr;
    while (control->Parent()) control = control->Parent();
    return dynamic_cast<TCustomForm*>(control);
}

// ------------------------------------------------------------ TDataModule ---

const TClassInfo& TDataModule::StaticClass() {
    // OnCreate is the only property added here; the others come from TComponent.
    static const TClassInfo info = MakeClassInfo<TDataModule, TComponent>(
        "TDataModule", {Published<TDataModule>::Event("OnCreate", &TDataModule::OnCreate)
                            .Doc("Raised in run state once the data module has been read from its form file, after "
                                 "every component's Loaded.")});
    return info;
}

TDataModule::TDataModule(TComponent* owner) : TComponent(owner) { Screen().AddDataModule(this); }

// Backs up BeforeDestruction as in TCustomForm; the second removal finds nothing.
TDataModule::~TDataModule() { Screen().RemoveDataModule(this); }

void TDataModule::BeforeDestruction() {
    TComponent::BeforeDestruction();
    Screen().RemoveDataModule(this);
}

void TDataModule::DoCreate() {
    // Handlers stay quiet in design state, so that opening a module in a designer does not run the
    // program's code.
    if (!HasState(csDesigning) && OnCreate) OnCreate(this);
}

bool TDataModule::InitForm() {
    // Same order as for forms: the components exist and are loaded before OnCreate can use them.
    bool read = ReadFormResource(*this);
    DoCreate();
    return read;
}

namespace {
// Registers both classes at program start, so that form text can name them. TCustomForm is not
// registered here.
TClassRegistrar gRegistrar({&TForm::StaticClass(), &TDataModule::StaticClass()});
}  // namespace

}  // namespace vcl
