#include "FormEditor.h"

#include "Controls.h"
#include "Filer.h"
#include "Forms.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vcl {

namespace {

bool IsControl(const TComponent& c) { return dynamic_cast<const TControl*>(&c) != nullptr; }

// A control's published Caption, when its class has one.
const TPropInfo* CaptionOf(const TComponent& c) {
    if (!IsControl(c)) return nullptr;
    const TPropInfo* p = c.ClassType().FindProp("Caption");
    return p && p->Kind == TTypeKind::String && p->Get && p->Set ? p : nullptr;
}

std::string CaptionText(const TComponent& c, const TPropInfo& p) {
    TValue v = p.Get(c);
    auto* s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}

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

// A class the reader does not know is most often one whose package is not
// loaded (any more): the error says so.
EReadError WithPackageHint(const EReadError& e) {
    const std::string& reason = e.Reason();
    const std::string tail = " not found";
    if (reason.rfind("Class ", 0) == 0 && reason.size() > tail.size() &&
        reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
        return EReadError(reason + ": the package that registers it may not be loaded", e.File(), e.Line(),
                          e.Position());
    return e;
}

// Drops "Holder: " or "Holder.Property: " that a reader puts before a
// setter's message when the editor names them itself.
std::string Strip(std::string reason, const TComponent& c, const std::string& property) {
    if (c.Name().empty()) return reason;
    for (const std::string& holder : {c.DisplayName(), c.Name()})
        for (const std::string& prefix : {holder + "." + property + ": ", holder + ": "})
            if (reason.size() >= prefix.size() && SameText(std::string_view(reason).substr(0, prefix.size()), prefix))
                return reason.substr(prefix.size());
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

// The editors that exist: a rename in one root is carried into the undo
// histories of the others, whose texts name its components.
std::vector<TFormEditor*>& LiveEditors() {
    static std::vector<TFormEditor*> editors;
    return editors;
}

std::string Trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const std::size_t last = s.find_last_not_of(" \t\r");
    return std::string(s.substr(first, last - first + 1));
}

// The lines of a text, without their line ends.
std::vector<std::string_view> Lines(const std::string& text) {
    std::vector<std::string_view> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(std::string_view(text).substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// The objects of a form text in their order: name ("" when left out) and
// class of each "object" line, the root first.
struct TObjectLine {
    std::string Name, Class;
};
std::vector<TObjectLine> ObjectLines(const std::string& text) {
    std::vector<TObjectLine> out;
    for (std::string_view raw : Lines(text)) {
        const std::string line = Trimmed(raw);
        if (line.rfind("object", 0) != 0 || line.size() < 8 || (line[6] != ' ' && line[6] != '\t')) continue;
        const std::string rest = Trimmed(std::string_view(line).substr(7));
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos) out.push_back({"", rest});
        else out.push_back({Trimmed(std::string_view(rest).substr(0, colon)), Trimmed(std::string_view(rest).substr(colon + 1))});
    }
    return out;
}

// A property line whose value is a reference to another root's component,
// "Prop = Root.Component": the value's two names, or false. String pieces,
// sets, numbers and plain identifiers (enumerations, handlers) never take
// this shape.
bool RootReference(std::string_view raw, std::string& root, std::string& component) {
    const std::string line = Trimmed(raw);
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    for (char ch : Trimmed(std::string_view(line).substr(0, eq)))
        if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.')) return false;
    const std::string value = Trimmed(std::string_view(line).substr(eq + 1));
    const std::size_t dot = value.find('.');
    if (dot == std::string::npos) return false;
    root = value.substr(0, dot);
    component = value.substr(dot + 1);
    return IsValidIdent(root) && IsValidIdent(component);
}

// Rewrites the values of a text's reference lines: `change` gets the root's
// and the component's name and may alter them, or returns false to drop the
// line (the reference is then left empty when the text is read).
std::string MapRootReferences(const std::string& text,
                              const std::function<bool(std::string& root, std::string& component)>& change) {
    std::string out;
    out.reserve(text.size());
    bool altered = false;
    for (std::string_view line : Lines(text)) {
        std::string root, component;
        if (RootReference(line, root, component)) {
            const std::string oldRoot = root, oldComponent = component;
            if (!change(root, component)) {
                altered = true;
                continue;
            }
            if (root != oldRoot || component != oldComponent) {
                altered = true;
                const std::size_t eq = line.find('=');
                out.append(line.substr(0, eq + 1));
                out += " " + root + "." + component + "\n";
                continue;
            }
        }
        out.append(line);
        out += '\n';
    }
    return altered ? out : text;
}

} // namespace

// A reference a component of another root holds to a component of this one
// is kept by names, so that it can be set again after either root's
// components have been read anew (an undo there makes new objects of the
// same names).
TComponent* TFormEditor::TExternalRef::HolderObject() const {
    TComponent* root = HolderRoot.get();
    if (!root || Holder.empty()) return root;
    return root->FindComponent(Holder);
}

TFormEditor::TExternalRef TFormEditor::TExternalRef::Of(TComponent& holder, const TPropInfo& p, const std::string& target) {
    const bool isRoot = !holder.Owner() || dynamic_cast<TCustomForm*>(&holder) || dynamic_cast<TDataModule*>(&holder);
    return {TGuard<TComponent>(isRoot ? &holder : holder.Owner()), isRoot ? std::string() : holder.Name(), p.Name,
            target};
}

void TFormEditor::TExternalRef::SetIn(TComponent& root) const {
    TComponent* h = HolderObject();
    TComponent* c = root.FindComponent(Target);
    if (!h || !c) return;
    const TPropInfo* p = h->ClassType().FindProp(Property);
    if (!p || p->Kind != TTypeKind::Class || !p->Set) return;
    try {
        p->Set(*h, TComponentRef{c});
    } catch (const std::exception&) {
        // The holder takes no such component any more.
    }
}

// One undo (or redo) step: the root's text to go back to, and the outside
// references to set again once it is read.
struct TFormEditor::TStep {
    std::string Text;
    std::vector<TExternalRef> Extra;
};

TFormEditor::TFormEditor(TComponent& root, IFormDesigner& designer)
    : FRoot(root), FDesigner(designer), FRootGuard(&root) {
    LiveEditors().push_back(this);
}

TFormEditor::~TFormEditor() { std::erase(LiveEditors(), this); }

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

TFormEditor::TRenames TFormEditor::RenamesBetween(const std::string& before, const std::string& after) {
    TRenames r;
    const std::vector<TObjectLine> a = ObjectLines(before), b = ObjectLines(after);
    if (a.empty() || b.empty()) return r;
    r.RootFrom = a.front().Name;
    r.RootTo = b.front().Name;
    // The same objects in the same order, some named anew.
    if (a.size() != b.size()) return r;
    for (std::size_t i = 1; i < a.size(); ++i)
        if (!SameText(a[i].Class, b[i].Class)) return r;
    for (std::size_t i = 1; i < a.size(); ++i)
        if (a[i].Name != b[i].Name && !a[i].Name.empty() && !b[i].Name.empty())
            r.Components.emplace_back(a[i].Name, b[i].Name);
    return r;
}

std::string TFormEditor::TRenames::Component(const std::string& name) const {
    for (const auto& [from, to] : Components)
        if (SameText(from, name)) return to;
    return name;
}

// The other roots' undo histories name this root's components (in their
// texts and in the outside references they set again): they follow.
void TFormEditor::Propagate(const TRenames& renames) {
    if (renames.Components.empty() && SameText(renames.RootFrom, renames.RootTo)) return;
    for (TFormEditor* e : LiveEditors()) {
        if (e == this) continue;
        for (auto* history : {&e->FUndo, &e->FRedo})
            for (auto& step : *history) {
                step->Text = MapRootReferences(step->Text, [&](std::string& root, std::string& component) {
                    if (!SameText(root, renames.RootFrom)) return true;
                    root = renames.RootTo;
                    component = renames.Component(component);
                    return true;
                });
                for (TExternalRef& r : step->Extra)
                    if (r.HolderRoot.get() == &FRoot && !r.Holder.empty()) r.Holder = renames.Component(r.Holder);
            }
    }
}

// The other roots whose components refer to this root or its components,
// and those holding `extra`, with their texts now.
TFormEditor::TTexts TFormEditor::ReferringRoots(const std::vector<TExternalRef>& extra) const {
    TTexts out;
    auto add = [&](TComponent* root) {
        for (const auto& [g, text] : out)
            if (g.get() == root) return;
        try {
            out.emplace_back(TGuard<TComponent>(root), WriteComponentToText(*root));
        } catch (const std::exception&) {
            // A root whose text cannot be written is not compared.
        }
    };
    for (const TExternalRef& r : extra)
        if (TComponent* root = r.HolderRoot.get(); root && root != &FRoot) add(root);
    for (TComponent* root : OpenRoots()) {
        if (root == &FRoot) continue;
        std::vector<TComponent*> holders{root};
        holders.insert(holders.end(), root->Components().begin(), root->Components().end());
        bool refers = false;
        for (TComponent* h : holders) {
            for (const TPropInfo* p : h->ClassType().AllProps()) {
                if (p->Kind != TTypeKind::Class || !p->Get) continue;
                TValue v = p->Get(*h);
                auto* ref = std::get_if<TComponentRef>(&v);
                if (ref && ref->Component && (ref->Component == &FRoot || ref->Component->Owner() == &FRoot)) {
                    refers = true;
                    break;
                }
            }
            if (refers) break;
        }
        if (refers) add(root);
    }
    return out;
}

// Marks modified (and tells the windows of) each root of `before` whose
// text this root's change has altered: it must be saved with it.
void TFormEditor::MarkChanged(const TTexts& before) const {
    for (const auto& [g, text] : before) {
        TComponent* root = g.get();
        if (!root) continue;
        std::string now;
        try {
            now = WriteComponentToText(*root);
        } catch (const std::exception&) {
            continue;
        }
        if (now == text) continue;
        for (TFormEditor* e : LiveEditors())
            if (&e->FRoot == root) {
                e->FDesigner.Modified();
                if (e->OnChanged) e->OnChanged(&e->FRoot);
            }
    }
}

// Reads `text` into the root in place of its components. The references
// that other roots' components hold to the root's components are taken by
// name first and set again afterwards (following the names the text gives
// them), with `extra` (those a deletion cleared). A step of the history
// (`history`) drops its references to other roots' components that are gone
// now, as their deletion cleared them; an edited text must name what
// exists. A text that does not read leaves the root as it was.
TFormEditor::TRenames TFormEditor::Restore(const std::string& text, const std::vector<TExternalRef>& extra,
                                           bool history) {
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
                    outside.push_back(TExternalRef::Of(*h, *p, ref->Component->Name()));
            }
    }
    const std::string current = WriteComponentToText(FRoot);
    std::string wanted = text;
    if (history)
        wanted = MapRootReferences(text, [&](std::string& root, std::string& component) {
            if (SameText(root, FRoot.Name())) return true;
            for (TComponent* r : OpenRoots())
                if (r != &FRoot && SameText(r->Name(), root)) {
                    TComponent* c = r->FindComponent(component);
                    return c && !c->HasState(csDestroying);
                }
            return false;
        });
    const TRenames renames = RenamesBetween(current, wanted);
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
        readIn(wanted);
    } catch (...) {
        try {
            readIn(current);
        } catch (...) {
            // The root's own text read back before; nothing more to do.
        }
        for (const TExternalRef& r : outside) r.SetIn(FRoot);
        try {
            throw;
        } catch (const EReadError& e) {
            throw WithPackageHint(e);
        }
    }
    for (TExternalRef r : outside) {
        r.Target = renames.Component(r.Target);
        r.SetIn(FRoot);
    }
    return renames;
}

void TFormEditor::Undo() {
    if (FUndo.empty()) throw EComponentError("Nothing to undo on " + FRoot.DisplayName());
    // The step stays in the history until its text is read: a refused
    // undo keeps it (and the root as it was).
    const TStep& step = *FUndo.back();
    const TTexts others = ReferringRoots(step.Extra);
    auto redo = std::make_unique<TStep>(TStep{WriteComponentToText(FRoot), step.Extra});
    const TRenames renames = Restore(step.Text, step.Extra, true);
    FUndo.pop_back();
    FRedo.push_back(std::move(redo));
    Propagate(renames);
    Done();
    MarkChanged(others);
}

void TFormEditor::Redo() {
    if (FRedo.empty()) throw EComponentError("Nothing to redo on " + FRoot.DisplayName());
    // The step stays in the history until its text is read: a refused
    // redo keeps it (and the root as it was).
    const TStep& step = *FRedo.back();
    const TTexts others = ReferringRoots(step.Extra);
    auto undo = std::make_unique<TStep>(TStep{WriteComponentToText(FRoot), step.Extra});
    const TRenames renames = Restore(step.Text, step.Extra, true);
    FRedo.pop_back();
    FUndo.push_back(std::move(undo));
    Propagate(renames);
    Done();
    MarkChanged(others);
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
            // It shows its name until its caption is set, as a placed
            // control does in every designer of this kind.
            if (const TPropInfo* caption = CaptionOf(*c); caption && CaptionText(*c, *caption).empty())
                caption->Set(*c, TValue{n});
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

void TFormEditor::Delete(TComponent& component) { Delete(std::vector<TComponent*>{&component}); }

void TFormEditor::Delete(const std::vector<TComponent*>& components) {
    // Every one is checked before any goes.
    std::vector<TComponent*> going;
    for (TComponent* c : components) {
        if (!c) throw EComponentError("Cannot delete nil");
        if (c == &FRoot) throw EComponentError("Cannot delete " + FRoot.DisplayName() + ": it is the designed root");
        Check(*c, "delete");
        if (std::find(going.begin(), going.end(), c) != going.end()) continue;
        going.push_back(c);
        if (auto* ctl = dynamic_cast<TControl*>(c)) HeldControls(*ctl, going);
    }
    if (going.empty()) return;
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
                    extra.push_back(TExternalRef::Of(*h, *p, ref->Component->Name()));
            }
    }
    std::string before = WriteComponentToText(FRoot);
    const TTexts others = ReferringRoots();
    std::vector<TGuard<TComponent>> guards(going.begin(), going.end());
    for (auto it = guards.rbegin(); it != guards.rend(); ++it)
        if (TComponent* c = it->get()) c->Free();
    Record(std::move(before), std::move(extra));
    Done();
    MarkChanged(others);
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
        // The root and its components share one set of names, as placing
        // and pasting keep them: a reference by name must find one object.
        const TComponent* clash = SameText(plain, FRoot.Name()) ? &FRoot : FRoot.FindComponent(plain);
        if (clash && clash != &component)
            refuse("a component named " + plain + " already exists in " + FRoot.Name());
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
        refuse(Strip(ReasonOf(e), component, property));
    }
    try {
        SetPropertyText(component, property, text);
    } catch (const std::exception& e) {
        std::string reason = Strip(ReasonOf(e), component, property);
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
    const bool rename = SameText(property, "Name");
    const TTexts others = rename ? ReferringRoots() : TTexts();
    const std::string oldName = component.Name();
    Assign(component, property, text.empty() ? "''" : text);
    // A caption that is still the name follows it.
    if (const TPropInfo* caption = rename ? CaptionOf(component) : nullptr;
        caption && component.Name() != oldName && CaptionText(component, *caption) == oldName) {
        try {
            caption->Set(component, TValue{component.Name()});
        } catch (const std::exception&) {
            // The caption stays as it was.
        }
    }
    const std::string after = WriteComponentToText(FRoot);
    if (after == before) {
        // Nothing stored changed (the same value again): no step, no notice.
        if (OnChanged) OnChanged(&FRoot);
        return;
    }
    if (rename) Propagate(RenamesBetween(before, after));
    Record(std::move(before));
    Done();
    MarkChanged(others);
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
    const TTexts others = ReferringRoots();
    auto finish = [&] {
        std::string after;
        try {
            after = WriteComponentToText(FRoot);
        } catch (const std::exception&) {
            after.clear();
        }
        if (after == before) return false;
        if (!after.empty()) Propagate(RenamesBetween(before, after));
        Record(std::move(before));
        Done();
        MarkChanged(others);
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
    std::vector<TComponent*> pasted;
    try {
        pasted = ReadComponentsIntoRoot(FRoot, text, parent, options);
    } catch (const EReadError& e) {
        throw WithPackageHint(e);
    }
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
    const TTexts others = ReferringRoots();
    const TRenames renames = Restore(text, {}, false);
    Propagate(renames);
    Record(std::move(before));
    Done();
    MarkChanged(others);
}

} // namespace vcl
