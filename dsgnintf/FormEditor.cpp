#include "FormEditor.h"

#include "Controls.h"
#include "Filer.h"
#include "Forms.h"

#include <algorithm>
#include <set>

namespace vcl {

namespace {

bool IsControl(const TComponent& c) { return dynamic_cast<const TControl*>(&c) != nullptr; }

// Every form and data module that exists.
std::vector<TComponent*> OpenRoots() {
    std::vector<TComponent*> roots;
    for (TCustomForm* f : Screen().Forms()) roots.push_back(f);
    for (TDataModule* d : Screen().DataModules()) roots.push_back(d);
    return roots;
}

// The controls a window control holds, at every depth.
void HeldControls(const TControl& c, std::vector<TComponent*>& out) {
    if (auto* w = dynamic_cast<const TWinControl*>(&c))
        for (TControl* k : w->Controls()) {
            out.push_back(k);
            HeldControls(*k, out);
        }
}

// The reason of an error without the file and line a reader puts first.
std::string ReasonOf(const std::exception& e) {
    if (auto* r = dynamic_cast<const EReadError*>(&e)) return r->Reason();
    return e.what();
}

// Drops "Holder: " that a reader puts before a setter's message when the
// holder is the component the editor names itself.
std::string Strip(std::string reason, const TComponent& c) {
    for (const std::string& prefix : {c.DisplayName() + ": ", c.Name() + ": "})
        if (!c.Name().empty() && reason.rfind(prefix, 0) == 0) return reason.substr(prefix.size());
    return reason;
}

// The property names (dotted, lower case) of the root's own lines in a form
// text: those before its first object.
std::set<std::string> RootPropertyNames(const std::string& text) {
    std::set<std::string> names;
    std::size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
        const std::size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
        at = end;
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        if (line.rfind("object", 0) == 0 && (line.size() == 6 || line[6] == ' ' || line[6] == '\t')) break;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = line.substr(0, eq);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
        names.insert(LowerCase(name));
    }
    return names;
}

} // namespace

// A reference a component of another root holds to a component of this one,
// by the target's name, so that it can be set again after the root's
// components have been read anew.
struct TFormEditor::TExternalRef {
    TGuard<TComponent> Holder;
    const TPropInfo* Prop = nullptr;
    std::string Target;
};

// One undo (or redo) step: the root's text to go back to, and the outside
// references to set again once it is read.
struct TFormEditor::TStep {
    std::string Text;
    std::vector<TExternalRef> Extra;
};

TFormEditor::TFormEditor(TComponent& root, IFormDesigner& designer)
    : FRoot(root), FDesigner(designer), FRootGuard(&root) {}

TFormEditor::~TFormEditor() = default;

// ------------------------------------------------------------- names ---

std::string TFormEditor::DefaultName(const TClassInfo& cls) const {
    std::string base = cls.Name;
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    if (!IsValidIdent(base)) base = "Component";
    for (int i = 1;; ++i) {
        std::string n = base + std::to_string(i);
        if (!FRoot.FindComponent(n) && !SameText(n, FRoot.Name())) return n;
    }
}

std::string TFormEditor::UniqueName(const std::string& name) const {
    auto taken = [&](const std::string& n) { return FRoot.FindComponent(n) || SameText(n, FRoot.Name()); };
    if (!taken(name)) return name;
    std::string base = name;
    while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
    if (base.empty()) base = "Component";
    for (int i = 1;; ++i) {
        std::string n = base + std::to_string(i);
        if (!taken(n)) return n;
    }
}

TComponent& TFormEditor::Check(TComponent& component, const char* what) const {
    if (&component != &FRoot && component.Owner() != &FRoot)
        throw EComponentError("Cannot " + std::string(what) + " " + component.DisplayName() + ": it is not on " +
                              FRoot.DisplayName());
    if (component.HasState(csDestroying))
        throw EComponentError("Cannot " + std::string(what) + " " + component.DisplayName() +
                              ": it is being destroyed");
    return component;
}

// ------------------------------------------------------ undo history ---

void TFormEditor::Record(std::string before) { Record(std::move(before), {}); }

void TFormEditor::Record(std::string before, std::vector<TExternalRef> extra) {
    FUndo.push_back(std::make_unique<TStep>(TStep{std::move(before), std::move(extra)}));
    if (FUndo.size() > UndoLimit) FUndo.erase(FUndo.begin());
    FRedo.clear();
}

void TFormEditor::Done() {
    FDesigner.Modified();
    if (OnChanged) OnChanged(&FRoot);
}

// Reads `text` into the root in place of its components. The references
// that other roots' components hold to the root's components are taken by
// name first and set again afterwards, with `extra` (those a deletion
// cleared). A text that does not read leaves the root as it was.
void TFormEditor::Restore(const std::string& text, const std::vector<TExternalRef>& extra) {
    std::vector<TExternalRef> outside = extra;
    for (TComponent* root : OpenRoots()) {
        if (root == &FRoot) continue;
        std::vector<TComponent*> holders{root};
        holders.insert(holders.end(), root->Components().begin(), root->Components().end());
        for (TComponent* h : holders)
            for (const TPropInfo* p : h->ClassType().AllProps()) {
                if (p->Kind != TTypeKind::Class || !p->Get || !p->Set) continue;
                TValue v = p->Get(*h);
                auto* ref = std::get_if<TComponentRef>(&v);
                if (ref && ref->Component && ref->Component->Owner() == &FRoot)
                    outside.push_back({TGuard<TComponent>(h), p, ref->Component->Name()});
            }
    }
    const std::string current = WriteComponentToText(FRoot);
    TReadOptions options;
    options.FileName = FFileName;
    options.Designing = FRoot.HasState(csDesigning);
    auto readIn = [&](const std::string& t) {
        FRoot.DestroyComponents();
        // Properties the text leaves out take their defaults; those it gives
        // are left to it (a shown form is not hidden in between).
        const std::set<std::string> given = RootPropertyNames(t);
        auto reset = [&](auto&& self, TObject& obj, const std::string& prefix) -> void {
            for (const TPropInfo* p : obj.ClassType().AllProps()) {
                if (p->Name == "Name" && &obj == &FRoot) continue;
                const std::string path = prefix + p->Name;
                if (p->Kind == TTypeKind::Object) {
                    if (TPersistent* sub = p->GetObject ? p->GetObject(obj) : nullptr;
                        sub && !dynamic_cast<TCollection*>(sub))
                        self(self, *sub, path + ".");
                    continue;
                }
                if (given.count(LowerCase(path))) continue;
                if (p->Default && p->Set) {
                    try {
                        p->Set(obj, *p->Default);
                    } catch (const std::exception&) {
                        // A default the setter refuses now is read from the text.
                    }
                }
            }
        };
        reset(reset, FRoot, "");
        FRoot.SetDesignPosition(0, 0);
        ReadComponentIntoRoot(FRoot, t, options);
    };
    try {
        readIn(text);
    } catch (...) {
        try {
            readIn(current);
        } catch (...) {
            // The root's own text read back before; nothing more to do.
        }
        for (const TExternalRef& r : outside)
            if (TComponent* h = r.Holder.get())
                if (TComponent* c = FRoot.FindComponent(r.Target)) try {
                        r.Prop->Set(*h, TComponentRef{c});
                    } catch (const std::exception&) {
                    }
        throw;
    }
    for (const TExternalRef& r : outside)
        if (TComponent* h = r.Holder.get())
            if (TComponent* c = FRoot.FindComponent(r.Target)) try {
                    r.Prop->Set(*h, TComponentRef{c});
                } catch (const std::exception&) {
                    // The holder takes no such component any more.
                }
}

void TFormEditor::Undo() {
    if (FUndo.empty()) throw EComponentError("Nothing to undo on " + FRoot.DisplayName());
    std::unique_ptr<TStep> step = std::move(FUndo.back());
    auto redo = std::make_unique<TStep>(TStep{WriteComponentToText(FRoot), step->Extra});
    Restore(step->Text, step->Extra);
    FUndo.pop_back();
    FRedo.push_back(std::move(redo));
    Done();
}

void TFormEditor::Redo() {
    if (FRedo.empty()) throw EComponentError("Nothing to redo on " + FRoot.DisplayName());
    std::unique_ptr<TStep> step = std::move(FRedo.back());
    auto undo = std::make_unique<TStep>(TStep{WriteComponentToText(FRoot), step->Extra});
    Restore(step->Text, step->Extra);
    FRedo.pop_back();
    FUndo.push_back(std::move(undo));
    Done();
}

// ---------------------------------------------------------- changes ---

TComponent& TFormEditor::Add(const TClassInfo& cls, const std::string& name, TComponent* parent, int left,
                             int top) {
    const TClassInfo& component = TComponent::StaticClass();
    if (!cls.InheritsFrom(component) || !cls.Create)
        throw EComponentError("Cannot place a " + cls.Name + ": it is abstract or not a component");
    if (cls.InheritsFrom(TCustomForm::StaticClass()) || cls.InheritsFrom(TDataModule::StaticClass()))
        throw EComponentError("Cannot place a " + cls.Name + " on " + FRoot.DisplayName() +
                              ": forms and data modules are roots of their own");
    const std::string n = name.empty() ? DefaultName(cls) : name;
    if (!IsValidIdent(n)) throw EComponentError("'" + n + "' is not a valid component name");
    if (FRoot.FindComponent(n) || SameText(n, FRoot.Name()))
        throw EComponentError("A component named " + n + " already exists in " + FRoot.DisplayName());
    const bool control = cls.InheritsFrom(TControl::StaticClass());
    TWinControl* container = nullptr;
    if (parent) {
        Check(*parent, "place a component on");
        if (!control)
            throw EComponentError("Cannot place " + n + " on " + parent->DisplayName() + ": a " + cls.Name +
                                  " is not a control");
        container = dynamic_cast<TWinControl*>(parent);
        if (!container)
            throw EComponentError("Cannot place " + n + " on " + parent->DisplayName() + ": a " +
                                  parent->ClassName() + " holds no controls");
    } else if (control) {
        container = dynamic_cast<TWinControl*>(&FRoot);
        if (!container)
            throw EComponentError("Cannot place " + n + " on " + FRoot.DisplayName() + ": a " + FRoot.ClassName() +
                                  " holds no controls");
    }
    std::string before = WriteComponentToText(FRoot);
    TComponent* c = cls.Create(&FRoot);
    try {
        c->SetName(n);
        if (auto* ctl = dynamic_cast<TControl*>(c)) {
            ctl->SetParent(container);
            // A control whose class gives it no size gets one that can be
            // seen and picked.
            const bool sized = ctl->Width() > 0 || ctl->Height() > 0;
            ctl->SetBounds(left, top, sized ? ctl->Width() : 75, sized ? ctl->Height() : 25);
        } else {
            c->SetDesignPosition(left, top);
        }
    } catch (...) {
        c->Free();
        throw;
    }
    Record(std::move(before));
    Done();
    return *c;
}

void TFormEditor::Delete(TComponent& component) {
    if (&component == &FRoot)
        throw EComponentError("Cannot delete " + FRoot.DisplayName() + ": it is the designed root");
    Check(component, "delete");
    std::vector<TComponent*> going{&component};
    if (auto* ctl = dynamic_cast<TControl*>(&component)) HeldControls(*ctl, going);
    // Other roots' references to what goes come back with an undo.
    std::vector<TExternalRef> extra;
    for (TComponent* root : OpenRoots()) {
        if (root == &FRoot) continue;
        std::vector<TComponent*> holders{root};
        holders.insert(holders.end(), root->Components().begin(), root->Components().end());
        for (TComponent* h : holders)
            for (const TPropInfo* p : h->ClassType().AllProps()) {
                if (p->Kind != TTypeKind::Class || !p->Get || !p->Set) continue;
                TValue v = p->Get(*h);
                auto* ref = std::get_if<TComponentRef>(&v);
                if (ref && std::find(going.begin(), going.end(), ref->Component) != going.end())
                    extra.push_back({TGuard<TComponent>(h), p, ref->Component->Name()});
            }
    }
    std::string before = WriteComponentToText(FRoot);
    std::vector<TGuard<TComponent>> guards(going.begin(), going.end());
    for (auto it = guards.rbegin(); it != guards.rend(); ++it)
        if (TComponent* c = it->get()) c->Free();
    Record(std::move(before), std::move(extra));
    Done();
}

void TFormEditor::Move(TComponent& component, int left, int top, std::optional<int> width,
                       std::optional<int> height) {
    Check(component, "move");
    if ((width && *width < 0) || (height && *height < 0))
        throw EComponentError("Cannot size " + component.DisplayName() + " to " + std::to_string(width.value_or(0)) +
                              "x" + std::to_string(height.value_or(0)) + ": a size cannot be negative");
    auto* ctl = dynamic_cast<TControl*>(&component);
    if (!ctl && (width || height))
        throw EComponentError("Cannot size " + component.DisplayName() + ": a " + component.ClassName() +
                              " is not a control and has no size");
    std::string before = WriteComponentToText(FRoot);
    if (ctl) ctl->SetBounds(left, top, width.value_or(ctl->Width()), height.value_or(ctl->Height()));
    else component.SetDesignPosition(left, top);
    Record(std::move(before));
    Done();
}

// Sets one property from form text, the old value kept on refusal.
void TFormEditor::Assign(TComponent& component, const std::string& property, const std::string& formText) {
    const std::string what = component.Name().empty() ? component.DisplayName() : component.Name();
    auto refuse = [&](const std::string& problem) -> void {
        throw EPropertyError(what + "." + property + ": " + problem);
    };
    const TPropInfo* prop = property.find('.') == std::string::npos ? component.ClassType().FindProp(property)
                                                                    : nullptr;
    std::string text = formText;
    if (prop && prop->Name == "Name") {
        // A name is also taken without quotes; it must be free in the root
        // (a root's among the open roots).
        if (!text.empty() && text[0] != '\'' && text[0] != '#') text = QuoteFormString(text);
        const std::string plain =
            text.size() >= 2 && text.front() == '\'' && text.back() == '\'' ? text.substr(1, text.size() - 2) : text;
        if (!IsValidIdent(plain)) refuse("'" + plain + "' is not a valid component name");
        if (&component == &FRoot) {
            for (TComponent* r : OpenRoots()) {
                if (r == &FRoot) continue;
                if (SameText(r->Name(), plain)) refuse("a form or data module named " + plain + " is already open");
            }
        }
    }
    if (prop && prop->Kind == TTypeKind::Class) {
        // A component being destroyed is no longer offered to references.
        std::string ref = text;
        std::size_t dot = ref.find('.');
        TComponent* target = nullptr;
        if (dot == std::string::npos) target = FRoot.FindComponent(ref);
        else
            for (TComponent* r : OpenRoots())
                if (SameText(r->Name(), ref.substr(0, dot))) target = r->FindComponent(ref.substr(dot + 1));
        if (target && target->HasState(csDestroying)) refuse(target->DisplayName() + " is being destroyed");
    }
    std::string old;
    try {
        old = GetPropertyText(component, property);
    } catch (const std::exception& e) {
        refuse(Strip(ReasonOf(e), component));
    }
    try {
        SetPropertyText(component, property, text);
    } catch (const std::exception& e) {
        std::string reason = Strip(ReasonOf(e), component);
        try {
            if (GetPropertyText(component, property) != old) SetPropertyText(component, property, old);
        } catch (const std::exception&) {
            // The old value cannot be set again either; the setter kept what it could.
        }
        refuse(reason);
    }
}

void TFormEditor::SetPropertyFromForm(TComponent& component, const std::string& property, const std::string& text) {
    Check(component, "change");
    std::string before = WriteComponentToText(FRoot);
    Assign(component, property, text.empty() ? "''" : text);
    if (WriteComponentToText(FRoot) == before) {
        // Nothing stored changed (the same value again): no step, no notice.
        if (OnChanged) OnChanged(&FRoot);
        return;
    }
    Record(std::move(before));
    Done();
}

void TFormEditor::SetProperty(TComponent& component, const std::string& property, const std::string& text) {
    Check(component, "change");
    if (component.ClassType().FindCustomData(property)) {
        // The block's lines, one per line of the text.
        std::string list = "(";
        std::size_t start = 0;
        bool any = false;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            list += (any ? " " : "") + QuoteFormString(line);
            any = true;
            start = end + 1;
        }
        return SetPropertyFromForm(component, property, list + ")");
    }
    const TPropInfo* prop = component.ClassType().FindProp(property);
    std::string value = text;
    if (prop && (prop->Kind == TTypeKind::Class || prop->Kind == TTypeKind::Method) && value.empty()) value = "nil";
    SetPropertyFromForm(component, property, value);
}

bool TFormEditor::Perform(const std::function<void()>& change) {
    std::string before = WriteComponentToText(FRoot);
    auto finish = [&] {
        std::string after;
        try {
            after = WriteComponentToText(FRoot);
        } catch (const std::exception&) {
            after.clear();
        }
        if (after == before) return false;
        Record(std::move(before));
        Done();
        return true;
    };
    try {
        change();
    } catch (...) {
        finish();
        throw;
    }
    return finish();
}

void TFormEditor::ExecuteVerb(TComponent& component, int index) {
    Check(component, "run a verb of");
    std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, &FDesigner);
    if (!editor) throw EComponentError(component.DisplayName() + " has no component editor");
    if (index < 0 || index >= editor->GetVerbCount())
        throw EComponentError(component.DisplayName() + " has no verb " + std::to_string(index) + " (it has " +
                              std::to_string(editor->GetVerbCount()) + ")");
    Perform([&] { editor->ExecuteVerb(index); });
}

// -------------------------------------------------- clipboard, text ---

std::string TFormEditor::CopyText(const std::vector<TComponent*>& components) const {
    std::vector<const TComponent*> chosen;
    for (TComponent* c : components) {
        if (!c) throw EComponentError("Cannot copy nil");
        if (c == &FRoot) throw EComponentError("Cannot copy " + FRoot.DisplayName() + ": it is the designed root");
        Check(*c, "copy");
        chosen.push_back(c);
    }
    return WriteComponentsToText(FRoot, chosen);
}

std::vector<TComponent*> TFormEditor::Paste(const std::string& text, TComponent* parent) {
    if (parent) {
        Check(*parent, "paste on");
        if (!dynamic_cast<TWinControl*>(parent))
            throw EComponentError("Cannot paste on " + parent->DisplayName() + ": a " + parent->ClassName() +
                                  " holds no controls");
    }
    std::string before = WriteComponentToText(FRoot);
    TReadOptions options;
    options.FileName = FFileName;
    options.Designing = FRoot.HasState(csDesigning);
    const std::size_t count = FRoot.ComponentCount();
    std::vector<TComponent*> pasted = ReadComponentsIntoRoot(FRoot, text, parent, options);
    // What cannot be placed cannot be pasted either.
    const bool holdsControls = dynamic_cast<TWinControl*>(&FRoot) != nullptr;
    for (std::size_t i = count; i < FRoot.Components().size(); ++i) {
        TComponent* c = FRoot.Components()[i];
        std::string problem;
        if (!holdsControls && IsControl(*c)) problem = "a " + FRoot.ClassName() + " holds no controls";
        if (dynamic_cast<TCustomForm*>(c) || dynamic_cast<TDataModule*>(c))
            problem = "forms and data modules are roots of their own";
        if (!problem.empty()) {
            const std::string name = c->Name().empty() ? c->ClassName() : c->Name();
            while (FRoot.Components().size() > count) FRoot.Components().back()->Free();
            throw EComponentError("Cannot paste " + name + " on " + FRoot.DisplayName() + ": " + problem);
        }
    }
    Record(std::move(before));
    Done();
    return pasted;
}

std::string TFormEditor::RootText() const { return WriteComponentToText(FRoot); }

void TFormEditor::ReplaceText(const std::string& text) {
    std::string before = WriteComponentToText(FRoot);
    Restore(text, {});
    Record(std::move(before));
    Done();
}

} // namespace vcl
