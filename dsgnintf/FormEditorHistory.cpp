#include "FormEditor.h"

#include "detail/FormEditorDetail.h"

#include "Controls.h"
#include "Filer.h"
#include "Forms.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vcl {

using namespace formeditor;

namespace {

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
        else
            out.push_back(
                {Trimmed(std::string_view(rest).substr(0, colon)), Trimmed(std::string_view(rest).substr(colon + 1))});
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

}  // namespace

// A reference a component of another root holds to a component of this one
// is kept by names, so that it can be set again after either root's
// components have been read anew (an undo there makes new objects of the
// same names).
TComponent* TFormEditor::TExternalRef::HolderObject() const {
    TComponent* root = HolderRoot.get();
    if (!root || Holder.empty()) return root;
    return root->FindComponent(Holder);
}

TFormEditor::TExternalRef TFormEditor::TExternalRef::Of(TComponent& holder, const TPropInfo& p,
                                                        const std::string& target) {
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

std::vector<TFormEditor::TExternalRef> TFormEditor::ReferencesFromOtherRoots(
    const std::function<bool(const TComponent&)>& to) const {
    std::vector<TExternalRef> found;
    for (TComponent* root : OpenRoots()) {
        if (root == &FRoot) continue;
        std::vector<TComponent*> holders{root};
        holders.insert(holders.end(), root->Components().begin(), root->Components().end());
        for (TComponent* h : holders)
            for (const TPropInfo* p : h->ClassType().AllProps()) {
                if (p->Kind != TTypeKind::Class || !p->Get || !p->Set) continue;
                TValue v = p->Get(*h);
                auto* ref = std::get_if<TComponentRef>(&v);
                if (ref && ref->Component && to(*ref->Component))
                    found.push_back(TExternalRef::Of(*h, *p, ref->Component->Name()));
            }
    }
    return found;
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
    for (TExternalRef& r : ReferencesFromOtherRoots([&](const TComponent& c) { return c.Owner() == &FRoot; }))
        outside.push_back(std::move(r));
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
            // A root that is not open: the reference waits for it, as when read.
            return true;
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

}  // namespace vcl
