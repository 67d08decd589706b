/*
 * Carries out edits of one designed root as steps that Undo can take back. An edit checks its
 * arguments, writes the root's form text, changes the live components, then gives the earlier text
 * to Record and calls Done, which marks the designer modified and raises OnChanged. SetProperty
 * turns its text into form syntax for SetPropertyFromForm, which leaves the checks and the setting
 * to Assign. Edits that may alter other roots' texts take those texts first with ReferringRoots
 * and compare them at the end in MarkChanged. All editors share one list of live editors, through
 * which a rename reaches the other histories.
 */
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

namespace formeditor {

bool IsControl(const TComponent& c) { return dynamic_cast<const TControl*>(&c) != nullptr; }

// Every form and data module that exists.
std::vector<TComponent*> OpenRoots() {
    std::vector<TComponent*> roots;
    for (TCustomForm* f : Screen().Forms()) roots.push_back(f);
    for (TDataModule* d : Screen().DataModules()) roots.push_back(d);
    return roots;
}

// A class the reader does not know is most often one whose package is not
// loaded (any more): the error says so.
EReadError WithPackageHint(const EReadError& e) {
    // The hint goes only to a reason that starts with "Class " and ends with " not found"; other
    // errors come back unchanged. File, line and position are carried over so the place of the
    // error is not lost.
    const std::string& reason = e.Reason();
    const std::string tail = " not found";
    // The size test must come before compare: the subtraction is unsigned and would wrap for a
    // reason shorter than the tail.
    if (reason.rfind("Class ", 0) == 0 && reason.size() > tail.size() &&
        reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
        return EReadError(reason + ": the package that registers it may not be loaded", e.File(), e.Line(),
                          e.Position());
    return e;
}

// The editors that exist: a rename in one root is carried into the undo
// histories of the others, whose texts name its components.
std::vector<TFormEditor*>& LiveEditors() {
    // Built at the first call, so it exists before any editor enters itself. The pointers are
    // borrowed.
    static std::vector<TFormEditor*> editors;
    return editors;
}

}  // namespace formeditor

namespace {

// A control's published Caption, when its class has one.
const TPropInfo* CaptionOf(const TComponent& c) {
    if (!IsControl(c)) return nullptr;
    const TPropInfo* p = c.ClassType().FindProp("Caption");
    // Get and Set are both required, so callers may use them without a test of their own.
    return p && p->Kind == TTypeKind::String && p->Get && p->Set ? p : nullptr;
}

std::string CaptionText(const TComponent& c, const TPropInfo& p) {
    TValue v = p.Get(c);
    auto* s = std::get_if<std::string>(&v);
    return s ? *s : std::string();
}

// The controls a window control holds, at every depth.
void HeldControls(const TControl& c, std::vector<TComponent*>& out) {
    // Lists a holder before what it holds, and leaves out `c` itself. Delete relies on this order
    // when it frees from the back.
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

// Drops "Holder: " or "Holder.Property: " that a reader puts before a
// setter's message when the editor names them itself.
std::string Strip(std::string reason, const TComponent& c, const std::string& property) {
    // For Edit1 and property Width, both "Edit1.Width: bad value" and "Edit1: bad value" become
    // "bad value". Case is ignored and one prefix at most is dropped.
    if (c.Name().empty()) return reason;
    for (const std::string& holder : {c.DisplayName(), c.Name()})
        for (const std::string& prefix : {holder + "." + property + ": ", holder + ": "})
            if (reason.size() >= prefix.size() && SameText(std::string_view(reason).substr(0, prefix.size()), prefix))
                return reason.substr(prefix.size());
    return reason;
}

}  // namespace

TFormEditor::TFormEditor(TComponent& root, IFormDesigner& designer)
    : FRoot(root), FDesigner(designer), FRootGuard(&root) {
    // From here on, editors of other roots can find this one to rewrite its history or to tell it
    // of a change.
    LiveEditors().push_back(this);
}

// Without this, a rename in another root would reach into a destroyed editor.
TFormEditor::~TFormEditor() { std::erase(LiveEditors(), this); }

// ------------------------------------------------------------- names ---

std::string TFormEditor::DefaultName(const TClassInfo& cls) const {
    std::string base = cls.Name;
    // A class named just "T" keeps its letter, as the base must not become empty.
    if (base.size() > 1 && (base[0] == 'T' || base[0] == 't')) base.erase(0, 1);
    if (!IsValidIdent(base)) base = "Component";
    for (int i = 1;; ++i) {
        std::string n = base + std::to_string(i);
        // With Button1 and Button2 in the root, TButton gives Button3. The root's own name counts
        // as taken too.
        if (!FRoot.FindComponent(n) && !SameText(n, FRoot.Name())) return n;
    }
}

std::string TFormEditor::UniqueName(const std::string& name) const {
    auto taken = [&](const std::string& n) { return FRoot.FindComponent(n) || SameText(n, FRoot.Name()); };
    if (!taken(name)) return name;
    // A taken Button12 is cut to Button and counting starts again at 1, so the result can be a
    // lower number than the one asked for.
    std::string base = name;
    while (!base.empty() && base.back() >= '0' && base.back() <= '9') base.pop_back();
    // A name made of digits alone leaves nothing to number.
    if (base.empty()) base = "Component";
    for (int i = 1;; ++i) {
        std::string n = base + std::to_string(i);
        if (!taken(n)) return n;
    }
}

// Lets through the root and the components it owns, and returns its argument. Ownership decides,
// not the visual parent. Callers that cannot take the root itself, such as Delete, must refuse it
// before they call this. `what` is the phrase that follows "Cannot" in the message.
TComponent& TFormEditor::Check(TComponent& component, const char* what) const {
    if (&component != &FRoot && component.Owner() != &FRoot)
        throw EComponentError("Cannot " + std::string(what) + " " + component.DisplayName() + ": it is not on " +
                              FRoot.DisplayName());
    if (component.HasState(csDestroying))
        throw EComponentError("Cannot " + std::string(what) + " " + component.DisplayName() +
                              ": it is being destroyed");
    return component;
}

// ---------------------------------------------------------- changes ---

TComponent& TFormEditor::Add(const TClassInfo& cls, const std::string& name, TComponent* parent, int left, int top) {
    const TClassInfo& component = TComponent::StaticClass();
    // The creation below goes through cls.Create, so a class without it must be stopped here.
    if (!cls.InheritsFrom(component) || !cls.Create)
        throw EComponentError("Cannot place a " + cls.Name + ": it is abstract or not a component");
    if (cls.InheritsFrom(TCustomForm::StaticClass()) || cls.InheritsFrom(TDataModule::StaticClass()))
        throw EComponentError("Cannot place a " + cls.Name + " on " + FRoot.DisplayName() +
                              ": forms and data modules are roots of their own");
    // A given name is never adjusted: when it is taken, Add refuses it.
    const std::string n = name.empty() ? DefaultName(cls) : name;
    if (!IsValidIdent(n)) throw EComponentError("'" + n + "' is not a valid component name");
    if (FRoot.FindComponent(n) || SameText(n, FRoot.Name()))
        throw EComponentError("A component named " + n + " already exists in " + FRoot.DisplayName());
    const bool control = cls.InheritsFrom(TControl::StaticClass());
    TWinControl* container = nullptr;
    // After this block `container` is set for every control and null for every other component.
    if (parent) {
        Check(*parent, "place a component on");
        if (!control)
            throw EComponentError("Cannot place " + n + " on " + parent->DisplayName() + ": a " + cls.Name +
                                  " is not a control");
        container = dynamic_cast<TWinControl*>(parent);
        if (!container)
            throw EComponentError("Cannot place " + n + " on " + parent->DisplayName() + ": a " + parent->ClassName() +
                                  " holds no controls");
    } else if (control) {
        container = dynamic_cast<TWinControl*>(&FRoot);
        if (!container)
            throw EComponentError("Cannot place " + n + " on " + FRoot.DisplayName() + ": a " + FRoot.ClassName() +
                                  " holds no controls");
    }
    // Taken once all checks have passed and before the root gains a component, so it is the state
    // Undo returns to.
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
        // The root already owns the half-made component, so it is freed here to leave the root as
        // it was. No step has been recorded yet.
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
        // Skips a component listed twice or already gathered as held by an earlier one; what it
        // holds was gathered at that time.
        if (std::find(going.begin(), going.end(), c) != going.end()) continue;
        going.push_back(c);
        // A child listed before its holder gets in a second time here; the guards below make that
        // harmless.
        if (auto* ctl = dynamic_cast<TControl*>(c)) HeldControls(*ctl, going);
    }
    if (going.empty()) return;
    // Other roots' references to what goes come back with an undo.
    std::vector<TExternalRef> extra = ReferencesFromOtherRoots(
        [&](const TComponent& c) { return std::find(going.begin(), going.end(), &c) != going.end(); });
    // Both texts must be written before anything is freed, since freeing clears the references
    // that MarkChanged looks for.
    std::string before = WriteComponentToText(FRoot);
    const TTexts others = ReferringRoots();
    // A guard yields null once its component is gone, so a component freed along with another, or
    // listed twice, is not freed again.
    std::vector<TGuard<TComponent>> guards(going.begin(), going.end());
    // Back to front, held controls go before their holder: a panel with one button is listed
    // panel, button and freed button, panel.
    for (auto it = guards.rbegin(); it != guards.rend(); ++it)
        if (TComponent* c = it->get()) c->Free();
    // The cleared references are stored in the step, as the root's own text does not contain them.
    Record(std::move(before), std::move(extra));
    Done();
    MarkChanged(others);
}

void TFormEditor::Move(TComponent& component, int left, int top, std::optional<int> width, std::optional<int> height) {
    Check(component, "move");
    if ((width && *width < 0) || (height && *height < 0))
        throw EComponentError("Cannot size " + component.DisplayName() + " to " + std::to_string(width.value_or(0)) +
                              "x" + std::to_string(height.value_or(0)) + ": a size cannot be negative");
    auto* ctl = dynamic_cast<TControl*>(&component);
    if (!ctl && (width || height))
        throw EComponentError("Cannot size " + component.DisplayName() + ": a " + component.ClassName() +
                              " is not a control and has no size");
    std::string before = WriteComponentToText(FRoot);
    // A side that is left out keeps its present value.
    if (ctl) ctl->SetBounds(left, top, width.value_or(ctl->Width()), height.value_or(ctl->Height()));
    else component.SetDesignPosition(left, top);
    Record(std::move(before));
    Done();
}

// Sets one property from form text, the old value kept on refusal.
void TFormEditor::Assign(TComponent& component, const std::string& property, const std::string& formText) {
    const std::string what = component.Name().empty() ? component.DisplayName() : component.Name();
    // Always throws, so the code after a call runs only when the check has passed.
    auto refuse = [&](const std::string& problem) -> void {
        throw EPropertyError(what + "." + property + ": " + problem);
    };
    // A dotted path such as Font.Size gives null here. The Name and reference checks are then
    // skipped and the whole path goes to GetPropertyText and SetPropertyText.
    const TPropInfo* prop =
        property.find('.') == std::string::npos ? component.ClassType().FindProp(property) : nullptr;
    std::string text = formText;
    if (prop && prop->Name == "Name") {
        // A name is also taken without quotes; it must be free in the root
        // (a root's among the open roots).
        if (!text.empty() && text[0] != '\'' && text[0] != '#') text = QuoteFormString(text);
        // Only the outer quotes are removed. A name written with # codes is not decoded and so
        // fails the identifier test.
        const std::string plain =
            text.size() >= 2 && text.front() == '\'' && text.back() == '\'' ? text.substr(1, text.size() - 2) : text;
        if (!IsValidIdent(plain)) refuse("'" + plain + "' is not a valid component name");
        // The root and its components share one set of names, as placing
        // and pasting keep them: a reference by name must find one object.
        const TComponent* clash = SameText(plain, FRoot.Name()) ? &FRoot : FRoot.FindComponent(plain);
        // A clash with the component itself is allowed, so a name can be set again or change only
        // its case.
        if (clash && clash != &component) refuse("a component named " + plain + " already exists in " + FRoot.Name());
        // References between roots are written Root.Component, so a root's name must be unique
        // among the open roots.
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
        // Button1 is looked up in this root, Form2.Button1 in the open root named Form2. A target
        // that is not found is not refused here but left to SetPropertyText.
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
        // Read before the change: if the old value cannot be read, the edit is refused with
        // nothing altered.
        old = GetPropertyText(component, property);
    } catch (const std::exception& e) {
        refuse(Strip(ReasonOf(e), component, property));
    }
    try {
        SetPropertyText(component, property, text);
    } catch (const std::exception& e) {
        std::string reason = Strip(ReasonOf(e), component, property);
        try {
            // A setter may raise after it has already stored something. The comparison avoids a
            // second call when the old value still stands.
            if (GetPropertyText(component, property) != old) SetPropertyText(component, property, old);
        } catch (const std::exception&) {
            // The old value cannot be set again either; the setter kept what it could.
        }
        refuse(reason);
    }
    // A reference given a value of its own waits for no root any more.
    if (prop && prop->Kind == TTypeKind::Class) DropPendingRootReference(component, *prop);
}

void TFormEditor::SetPropertyFromForm(TComponent& component, const std::string& property, const std::string& text) {
    Check(component, "change");
    std::string before = WriteComponentToText(FRoot);
    const bool rename = SameText(property, "Name");
    // Needed for a rename, because other roots' texts contain the name. For other properties the
    // list stays empty and MarkChanged does nothing.
    const TTexts others = rename ? ReferringRoots() : TTexts();
    const std::string oldName = component.Name();
    // Empty text is not a value in form syntax, so it is passed on as the empty string ''.
    Assign(component, property, text.empty() ? "''" : text);
    // A caption that is still the name follows it.
    if (const TPropInfo* caption = rename ? CaptionOf(component) : nullptr;
        caption && component.Name() != oldName && CaptionText(component, *caption) == oldName) {
        // The rename already stands at this point; an exception from the caption must not skip the
        // recording below.
        try {
            caption->Set(component, TValue{component.Name()});
        } catch (const std::exception&) {
            // The caption stays as it was.
        }
    }
    const std::string after = WriteComponentToText(FRoot);
    // Record is not called on this path, so the steps kept for Redo survive.
    if (after == before) {
        // Nothing stored changed (the same value again): no step, no notice.
        if (OnChanged) OnChanged(&FRoot);
        return;
    }
    // Must run before Record, which takes the text out of `before`.
    if (rename) Propagate(RenamesBetween(before, after));
    Record(std::move(before));
    Done();
    MarkChanged(others);
}

void TFormEditor::SetProperty(TComponent& component, const std::string& property, const std::string& text) {
    Check(component, "change");
    // The lines a and b become ('a' 'b'), and empty text becomes (). A line end after the last
    // line adds no further string, while a blank line in between gives ''.
    if (component.ClassType().FindCustomData(property)) {
        // The block's lines, one per line of the text.
        std::string list = "(";
        std::size_t start = 0;
        bool any = false;
        while (start < text.size()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            std::string line = text.substr(start, end - start);
            // Makes text with CR LF line ends give the same strings as text with LF alone.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            list += (any ? " " : "") + QuoteFormString(line);
            any = true;
            start = end + 1;
        }
        return SetPropertyFromForm(component, property, list + ")");
    }
    const TPropInfo* prop = component.ClassType().FindProp(property);
    std::string value = text;
    // For references and events, empty means none, which form syntax writes as nil. Other kinds go
    // on as empty text.
    if (prop && (prop->Kind == TTypeKind::Class || prop->Kind == TTypeKind::Method) && value.empty()) value = "nil";
    SetPropertyFromForm(component, property, value);
}

bool TFormEditor::Perform(const std::function<void()>& change) {
    std::string before = WriteComponentToText(FRoot);
    const TTexts others = ReferringRoots();
    // Moves `before` away, so it may run only once; each path below calls it a single time.
    auto finish = [&] {
        std::string after;
        try {
            after = WriteComponentToText(FRoot);
        } catch (const std::exception&) {
            // A root that can no longer be written counts as changed: the step is still recorded,
            // but no renames can be worked out.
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
        // A change that raises midway may have altered the root already. That part becomes a step
        // of its own before the exception goes on.
        finish();
        throw;
    }
    return finish();
}

void TFormEditor::ExecuteVerb(TComponent& component, int index) {
    Check(component, "run a verb of");
    std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, &FDesigner);
    if (!editor) throw EComponentError(component.DisplayName() + " has no component editor");
    // With three verbs, 0 to 2 are accepted.
    if (index < 0 || index >= editor->GetVerbCount())
        throw EComponentError(component.DisplayName() + " has no verb " + std::to_string(index) + " (it has " +
                              std::to_string(editor->GetVerbCount()) + ")");
    // `editor` is held until Perform returns, so the lambda can use it by reference.
    Perform([&] { editor->ExecuteVerb(index); });
}

}  // namespace vcl
