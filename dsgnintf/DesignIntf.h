// DesignIntf: the design-time interface between a design host and the
// packages it loads.
//
//  - IFormDesigner: what a component editor sees of the form designer that
//    edits a root (form or data module): the designed root and the notice
//    that the root has been modified. TFormDesigner is a plain implementation
//    that tracks a modified flag, for hosts and tests.
//  - TComponentEditor: the base of component editors, the objects a host
//    makes for one component to offer its verbs (context-menu commands) and
//    its double-click action (Edit).
//  - The palette: RegisterComponents puts component classes on named pages.
//  - RegisterComponentEditor binds an editor to a component class;
//    GetComponentEditor makes the editor that serves a component.
//
// Every registration is tagged with the registering module: the one named by
// the innermost TRegisteringModuleScope (the package loader opens one while a
// package loads and registers), or "" (the host itself) outside any scope.
// UnRegisterModule withdraws everything a module registered, so that nothing
// the host keeps refers into an unloaded package.
//
// Ownership: the registry owns its entries; the classes are borrowed (they
// live in the module that registered them, which withdraws them before it
// goes). Editors are owned by whoever GetComponentEditor hands them to; an
// editor borrows its component and designer through guards and reads them
// as empty once they are destroyed.
#pragma once

#include "../vcl/Classes.h"
#include "../vcl/Resources.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// ------------------------------------------------------- form designer ---

// The form designer's side that component editors and packages use. Every
// live designer is listed (FormDesigners) so that a package loader can find
// the components on designed roots.
class IFormDesigner : public TObject {
public:
    IFormDesigner();
    ~IFormDesigner() override;
    // The designed root (form, data module) or nullptr when it is gone.
    virtual TComponent* GetRoot() const = 0;
    // The modified notice: something on the designed root has changed.
    virtual void Modified() = 0;
};

// Every form designer that exists, in creation order (borrowed).
const std::vector<IFormDesigner*>& FormDesigners();

// A form designer for one root that remembers whether the root has been
// modified. Borrows the root (a guard: GetRoot reads nullptr once it is
// destroyed). It does not change the root's design state: a host sets
// csDesigning itself (TComponent::SetDesigning).
class TFormDesigner : public IFormDesigner {
public:
    explicit TFormDesigner(TComponent* root);
    TComponent* GetRoot() const override { return FRoot.get(); }
    // Marks the root modified, counts the notice and raises OnModified.
    void Modified() override;
    bool IsModified() const { return FModified; }
    // A host clears the flag after saving.
    void SetModified(bool value) { FModified = value; }
    // How many modified notices arrived since creation.
    int ModifiedCount() const { return FModifiedCount; }

    // Raised by every Modified(), with the designer as sender.
    TNotifyEvent OnModified;

private:
    TGuard<TComponent> FRoot;
    bool FModified = false;
    int FModifiedCount = 0;
};

// ---------------------------------------------------- component editor ---

// The base of component editors. A host makes one (GetComponentEditor) for a
// component on a designed root, lists its verbs (GetVerbCount, GetVerb),
// runs the chosen one (ExecuteVerb) and runs Edit on a double click. The
// defaults offer no verbs; Edit runs verb 0 when there is one.
class TComponentEditor {
public:
    // component: the edited component (required). designer: the form
    // designer it works for, or nullptr when there is none.
    TComponentEditor(TComponent* component, IFormDesigner* designer);
    virtual ~TComponentEditor();
    TComponentEditor(const TComponentEditor&) = delete;
    TComponentEditor& operator=(const TComponentEditor&) = delete;

    // The edited component; nullptr once it has been destroyed.
    TComponent* Component() const { return FComponent.get(); }
    // The form designer; nullptr when absent or destroyed.
    IFormDesigner* Designer() const { return FDesigner.get(); }

    // The double-click action. Default: ExecuteVerb(0) when GetVerbCount() > 0.
    virtual void Edit();
    // Runs verb `index`. Default: nothing.
    virtual void ExecuteVerb(int index);
    // The caption of verb `index`. Default: "".
    virtual std::string GetVerb(int index);
    // The number of verbs. Default: 0.
    virtual int GetVerbCount();
    // Copies the component to the clipboard in a form of the editor's choice.
    // Default: nothing.
    virtual void Copy();

private:
    TGuard<TComponent> FComponent;
    TGuard<IFormDesigner> FDesigner;
};

// Every component editor that exists (borrowed); the package loader refuses
// to unload a package while an editor it made is alive.
const std::vector<TComponentEditor*>& LiveComponentEditors();

// Makes the editor of a component for a designer (which may be nullptr).
using TComponentEditorFactory =
    std::function<std::unique_ptr<TComponentEditor>(TComponent* component, IFormDesigner* designer)>;

// ------------------------------------------------- registering module ---

// Names the module whose registrations are being made while it lives;
// scopes nest. The package loader opens one around loading a package, its
// initialization and its registration procedures.
class TRegisteringModuleScope {
public:
    explicit TRegisteringModuleScope(std::string module);
    ~TRegisteringModuleScope();
    TRegisteringModuleScope(const TRegisteringModuleScope&) = delete;
    TRegisteringModuleScope& operator=(const TRegisteringModuleScope&) = delete;

private:
    std::string FPrevious;
};

// The module named by the innermost scope, "" outside every scope.
const std::string& CurrentRegisteringModule();

// ------------------------------------------------------- registration ---

// Puts component classes on a palette page, after those already on it, in
// the order given. A new page comes after the existing pages. Page names are
// matched without regard to letter case (the first spelling is kept). Each
// class is also entered in the class registry (RegisterClass) if it is not
// there yet, so that form files can create it, except a class named after a
// class choice (TClassChoice: TTable), which form files resolve themselves. Raises EComponentError, with
// nothing registered, for an empty page name, a missing class, a class that
// is not a component, a class already on the palette, or a class whose name
// another registered class bears.
void RegisterComponents(const std::string& page, const std::vector<const TClassInfo*>& classes);

// Binds an editor to a component class: GetComponentEditor uses it for
// components of that class and of its descendants that have no editor of
// their own. A later registration for the same class wins (until it is
// withdrawn). Raises EComponentError for a class that is not a component or
// an empty factory.
void RegisterComponentEditor(const TClassInfo& componentClass, TComponentEditorFactory factory);

// The same with an editor class that has the base's constructor.
template <class TEditor>
void RegisterComponentEditor(const TClassInfo& componentClass) {
    RegisterComponentEditor(componentClass, [](TComponent* component, IFormDesigner* designer) {
        return std::unique_ptr<TComponentEditor>(new TEditor(component, designer));
    });
}

// The editor for a component: the one registered for the nearest class on
// the component's class chain (its own class first). nullptr when no class
// on the chain has one (a host then offers no verbs) or for no component.
std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* component, IFormDesigner* designer);

// Withdraws the palette entries, component editors and the classes that
// RegisterComponents entered in the class registry, of one module.
void UnRegisterModule(std::string_view module);

// Withdraws every palette entry and editor binding for which `refersInto`
// says that something it holds (the class, the editor factory's code) lies
// in a module about to be unloaded. A safety net for registrations a module
// made outside its scope; the package loader calls it.
void UnRegisterReferencesInto(const std::function<bool(const void* address)>& refersInto);

// ------------------------------------------------------------ palette ---

struct TPaletteEntry {
    std::string Page;
    const TClassInfo* Class = nullptr;
    std::string Module;  // the registering module
};

// The page names, in the order of their first registration; a page whose
// entries have all been withdrawn is gone.
std::vector<std::string> PalettePages();
// The classes on a page, left to right; empty for an unknown page.
std::vector<const TClassInfo*> PaletteClasses(std::string_view page);
// Every palette entry, page by page, each page left to right.
std::vector<TPaletteEntry> PaletteEntries();
// The palette icon of a class: the bitmap resource named after the class in
// capitals, or nullptr when there is none (a host shows its own default).
const TResource* PaletteIcon(const TClassInfo& cls);

}  // namespace vcl
