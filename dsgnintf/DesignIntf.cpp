/*
 * Keeps one process-wide record of palette pages, editor bindings, entered classes, live designers
 * and live editors, which the constructors and free functions here read and change. A registration
 * copies the current module name into its entry, so the module's scope must be open before it
 * registers. Withdrawal later selects entries by that name, or by address, and takes out palette
 * entries first, then editor bindings, then entered classes. A request for an editor walks from
 * the component's class up to its ancestors and calls the first factory it finds.
 */
#include "DesignIntf.h"

#include "SysUtils.h"

#include <algorithm>
#include <utility>

namespace vcl {

namespace {

// A page stays listed only while it has entries. Its Name keeps the spelling of the first
// registration.
struct TPalettePage {
    std::string Name;
    std::vector<TPaletteEntry> Entries;
};

// Class is borrowed, but Factory is owned and may hold code of the registering module, so a
// binding has to be destroyed before that module is unloaded.
struct TEditorBinding {
    const TClassInfo* Class = nullptr;
    TComponentEditorFactory Factory;
    std::string Module;
};

// A class RegisterComponents entered in the class registry, with its module.
struct TEnteredClass {
    const TClassInfo* Class = nullptr;
    std::string Module;
};

struct TDesignRegistry {
    std::vector<TPalettePage> Pages;      // first-registration order
    std::vector<TEditorBinding> Editors;  // registration order; later wins
    std::vector<TEnteredClass> EnteredClasses;
    std::vector<IFormDesigner*> Designers;
    std::vector<TComponentEditor*> LiveEditors;
    std::string CurrentModule;
};

// The record is made on first use, so registrations from static initializers work whatever order
// those run in.
TDesignRegistry& Reg() {
    // Lives as long as the process: designers and editors held by other
    // static objects can still leave its lists at exit.
    static TDesignRegistry* reg = new TDesignRegistry();
    return *reg;
}

const TClassInfo& ComponentClass() { return TComponent::StaticClass(); }

void Erase(std::vector<IFormDesigner*>& v, IFormDesigner* p) noexcept {
    v.erase(std::remove(v.begin(), v.end(), p), v.end());
}

// Compares class addresses over all pages. The result points into a page's entry vector and is
// valid only until the palette changes.
const TPaletteEntry* FindOnPalette(const TClassInfo* cls) {
    for (const TPalettePage& page : Reg().Pages)
        for (const TPaletteEntry& e : page.Entries)
            if (e.Class == cls) return &e;
    return nullptr;
}

// Restores the rule that a listed page has at least one entry; run it after withdrawing entries.
void DropEmptyPages() {
    auto& pages = Reg().Pages;
    pages.erase(std::remove_if(pages.begin(), pages.end(), [](const TPalettePage& p) { return p.Entries.empty(); }),
                pages.end());
}

}  // namespace

// ------------------------------------------------------- form designer ---

IFormDesigner::IFormDesigner() { Reg().Designers.push_back(this); }

IFormDesigner::~IFormDesigner() { Erase(Reg().Designers, this); }

// This is the live list, not a copy: creating or destroying a designer while iterating over it
// invalidates the iterators.
const std::vector<IFormDesigner*>& FormDesigners() { return Reg().Designers; }

TFormDesigner::TFormDesigner(TComponent* root) : FRoot(root) {}

void TFormDesigner::Modified() {
    // Flag and count are updated before the handler runs, so OnModified already sees the new
    // values.
    FModified = true;
    ++FModifiedCount;
    if (OnModified) OnModified(this);
}

// ---------------------------------------------------- component editor ---

TComponentEditor::TComponentEditor(TComponent* component, IFormDesigner* designer)
    : FComponent(component), FDesigner(designer) {
    // Raising before the editor is listed matters: the destructor does not run for a failed
    // constructor, so a listed pointer would be left dangling.
    if (!component) throw EInvalidOperation("A component editor needs a component to edit");
    Reg().LiveEditors.push_back(this);
}

// The base destructor runs last, so an editor still counts as live while a derived class cleans
// up.
TComponentEditor::~TComponentEditor() {
    auto& v = Reg().LiveEditors;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
}

void TComponentEditor::Edit() {
    if (GetVerbCount() > 0) ExecuteVerb(0);
}

void TComponentEditor::ExecuteVerb(int) {}

std::string TComponentEditor::GetVerb(int) { return {}; }

int TComponentEditor::GetVerbCount() { return 0; }

void TComponentEditor::Copy() {}

const std::vector<TComponentEditor*>& LiveComponentEditors() { return Reg().LiveEditors; }

// ------------------------------------------------- registering module ---

TRegisteringModuleScope::TRegisteringModuleScope(std::string module)
    : FPrevious(std::exchange(Reg().CurrentModule, std::move(module))) {}

// Scopes must end in reverse order of opening. With A opened outside any scope and B inside it,
// ending B brings back A, and ending A brings back the empty name.
TRegisteringModuleScope::~TRegisteringModuleScope() { Reg().CurrentModule = std::move(FPrevious); }

const std::string& CurrentRegisteringModule() { return Reg().CurrentModule; }

// ------------------------------------------------------- registration ---

void RegisterComponents(const std::string& page, const std::vector<const TClassInfo*>& classes) {
    if (page.empty()) throw EComponentError("RegisterComponents: the palette page name is empty");
    // Check everything first, so that a refused call registers nothing.
    for (std::size_t i = 0; i < classes.size(); ++i) {
        const TClassInfo* cls = classes[i];
        if (!cls)
            throw EComponentError("RegisterComponents: class " + std::to_string(i + 1) + " for page " + page +
                                  " is missing");
        if (!cls->InheritsFrom(ComponentClass()))
            throw EComponentError("RegisterComponents: " + cls->Name + " is not a component class");
        if (const TPaletteEntry* e = FindOnPalette(cls))
            throw EComponentError("RegisterComponents: " + cls->Name + " is already on the palette page " + e->Page);
        // Searches only the classes before position i. For {A, B, A} the first two pass and the
        // third finds the A at 0. The palette check above cannot catch this, as nothing has been
        // added yet.
        if (std::find(classes.begin(), classes.begin() + static_cast<std::ptrdiff_t>(i), cls) !=
            classes.begin() + static_cast<std::ptrdiff_t>(i))
            throw EComponentError("RegisterComponents: " + cls->Name + " is given twice for page " + page);
        // The same class already registered under its name is accepted; only a different class
        // bearing that name is refused.
        const TClassInfo* known = GetClass(cls->Name);
        if (known && known != cls)
            throw EComponentError("RegisterComponents: another class named " + cls->Name + " is already registered");
    }
    TDesignRegistry& reg = Reg();
    auto it =
        std::find_if(reg.Pages.begin(), reg.Pages.end(), [&](const TPalettePage& p) { return SameText(p.Name, page); });
    if (it == reg.Pages.end()) {
        reg.Pages.push_back(TPalettePage{page, {}});
        // push_back may move the pages and invalidate iterators, so the position is taken anew.
        it = reg.Pages.end() - 1;
    }
    for (const TClassInfo* cls : classes) {
        // A class choice's name (TTable) stands on the palette for the classes
        // it chooses among; the form reader resolves it, so it is not entered.
        if (!GetClass(cls->Name) && !GetClassChoice(cls->Name)) {
            RegisterClass(*cls);
            // Only a class entered by this call is recorded, so withdrawing the module leaves
            // alone a class that was in the registry before.
            reg.EnteredClasses.push_back(TEnteredClass{cls, reg.CurrentModule});
        }
        // Uses the page's stored name, not the argument: adding to "vesker" when "Vesker" exists
        // stores "Vesker" in the entry.
        it->Entries.push_back(TPaletteEntry{it->Name, cls, reg.CurrentModule});
    }
    // An empty class list passes every check, and would otherwise leave a newly made page with
    // nothing on it.
    if (it->Entries.empty()) reg.Pages.erase(it);
}

void RegisterComponentEditor(const TClassInfo& componentClass, TComponentEditorFactory factory) {
    if (!componentClass.InheritsFrom(ComponentClass()))
        throw EComponentError("RegisterComponentEditor: " + componentClass.Name + " is not a component class");
    // Calling an empty std::function raises, so it is refused here rather than when an editor is
    // first requested.
    if (!factory) throw EComponentError("RegisterComponentEditor: no editor given for " + componentClass.Name);
    // An older binding for the same class stays in the list and serves again once the newer one is
    // withdrawn.
    Reg().Editors.push_back(TEditorBinding{&componentClass, std::move(factory), Reg().CurrentModule});
}

std::unique_ptr<TComponentEditor> GetComponentEditor(TComponent* component, IFormDesigner* designer) {
    if (!component) return nullptr;
    const auto& editors = Reg().Editors;
    for (const TClassInfo* cls = &component->ClassType(); cls; cls = cls->Parent) {
        // Newest first, but only within one class, so a nearer class beats a later registration.
        // With bindings registered for Base, Derived, Derived and Base in turn, a Derived
        // component gets the third and a Base component the fourth.
        for (auto it = editors.rbegin(); it != editors.rend(); ++it) {
            if (it->Class != cls) continue;
            // Copy the factory: the editor's constructor may register or
            // withdraw bindings.
            TComponentEditorFactory factory = it->Factory;
            // The search ends here even if the factory returns null; ancestors are not tried then.
            return factory(component, designer);
        }
    }
    return nullptr;
}

// Module names are compared exactly, including letter case, unlike page names. An empty name
// selects whatever was registered outside every scope.
void UnRegisterModule(std::string_view module) {
    TDesignRegistry& reg = Reg();
    for (TPalettePage& page : reg.Pages)
        page.Entries.erase(std::remove_if(page.Entries.begin(), page.Entries.end(),
                                          [&](const TPaletteEntry& e) { return e.Module == module; }),
                           page.Entries.end());
    DropEmptyPages();
    // Move the bindings out before destroying them: a factory's destructor
    // is code of the module and must not see the list half changed.
    std::vector<TEditorBinding> gone;
    // The partition must be stable: the order of the remaining bindings decides which one wins for
    // a class.
    auto keep = std::stable_partition(reg.Editors.begin(), reg.Editors.end(),
                                      [&](const TEditorBinding& b) { return b.Module != module; });
    std::move(keep, reg.Editors.end(), std::back_inserter(gone));
    reg.Editors.erase(keep, reg.Editors.end());
    // Cleared explicitly so that the factories are gone before the classes are unregistered, not
    // at the end of the function.
    gone.clear();
    for (auto it = reg.EnteredClasses.begin(); it != reg.EnteredClasses.end();) {
        if (it->Module == module) {
            // The class is read through the record, so this comes before the erase. Erasing yields
            // the next position, which is why only the other branch advances.
            UnRegisterClass(*it->Class);
            it = reg.EnteredClasses.erase(it);
        } else {
            ++it;
        }
    }
}

// Follows the same steps as UnRegisterModule but ignores module names, so it also reaches entries
// tagged with a different name.
void UnRegisterReferencesInto(const std::function<bool(const void* address)>& refersInto) {
    TDesignRegistry& reg = Reg();
    for (TPalettePage& page : reg.Pages)
        page.Entries.erase(std::remove_if(page.Entries.begin(), page.Entries.end(),
                                          [&](const TPaletteEntry& e) { return refersInto(e.Class); }),
                           page.Entries.end());
    DropEmptyPages();
    std::vector<TEditorBinding> gone;
    auto keep = std::stable_partition(reg.Editors.begin(), reg.Editors.end(), [&](const TEditorBinding& b) {
        // The address of the type information of the stored callable stands for the place of the
        // factory's code. A binding goes when either address matches, even if its class lives
        // elsewhere.
        return !refersInto(b.Class) && !refersInto(&b.Factory.target_type());
    });
    std::move(keep, reg.Editors.end(), std::back_inserter(gone));
    reg.Editors.erase(keep, reg.Editors.end());
    gone.clear();
    for (auto it = reg.EnteredClasses.begin(); it != reg.EnteredClasses.end();) {
        if (refersInto(it->Class)) {
            // The class information is dereferenced here, so the module holding it must still be
            // loaded.
            UnRegisterClass(*it->Class);
            it = reg.EnteredClasses.erase(it);
        } else {
            ++it;
        }
    }
}

// ------------------------------------------------------------ palette ---

std::vector<std::string> PalettePages() {
    std::vector<std::string> out;
    for (const TPalettePage& p : Reg().Pages) out.push_back(p.Name);
    return out;
}

std::vector<const TClassInfo*> PaletteClasses(std::string_view page) {
    std::vector<const TClassInfo*> out;
    // At most one page matches, because registration reuses a page whose name differs only in
    // case.
    for (const TPalettePage& p : Reg().Pages)
        if (SameText(p.Name, page))
            for (const TPaletteEntry& e : p.Entries) out.push_back(e.Class);
    return out;
}

std::vector<TPaletteEntry> PaletteEntries() {
    // The entries are copies that outlast later palette changes, but their Class pointers stay
    // borrowed from the registering module.
    std::vector<TPaletteEntry> out;
    for (const TPalettePage& p : Reg().Pages) out.insert(out.end(), p.Entries.begin(), p.Entries.end());
    return out;
}

// For TStructureTree the bitmap sought is named TSTRUCTURETREE.
const TResource* PaletteIcon(const TClassInfo& cls) { return FindResource(UpperCase(cls.Name), TResourceKind::Bitmap); }

}  // namespace vcl
