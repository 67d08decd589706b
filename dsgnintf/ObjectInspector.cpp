/*
 * Turns a component's published class information into a flat list of rows that a grid can show.
 * InspectorRows starts the walk and AddRows does it, calling itself for nested objects and
 * building dotted names that lead from the component to the property. Values come as text from
 * GetPropertyText under those names, and choices come from the component's root or, for
 * references, from the other open roots too. Nothing is cached, so a list shows the state at the
 * time of the call.
 */
#include "ObjectInspector.h"

#include "ComCtrls.h"
#include "Filer.h"
#include "Forms.h"

namespace vcl {

namespace {

// A class property without a RefClass is shown as TComponent, the same class ReferenceChoices
// falls back to when it looks for candidates.
std::string KindTypeName(const TPropInfo& p) {
    switch (p.Kind) {
        case TTypeKind::Integer: return p.TypeName.empty() ? "Integer" : p.TypeName;
        case TTypeKind::Float: return "Float";
        case TTypeKind::Boolean: return "Boolean";
        case TTypeKind::String: return "String";
        case TTypeKind::Enumeration: return p.TypeName.empty() ? "Enumeration" : p.TypeName;
        case TTypeKind::Set: return p.TypeName.empty() ? "Set" : p.TypeName;
        case TTypeKind::Class: return p.RefClass ? p.RefClass->Name : "TComponent";
        case TTypeKind::Method: return p.TypeName.empty() ? "Event" : p.TypeName;
        case TTypeKind::Object: return "Object";
    }
    return "";
}

// Goes up one owner only; a component without an owner is its own root. The const is cast away
// because callers bind methods to the root and walk its components.
TComponent& RootOf(const TComponent& c) { return const_cast<TComponent&>(c.Owner() ? *c.Owner() : c); }

// The root's published methods a handler of the property's type can be.
std::vector<std::string> HandlerChoices(const TComponent& component, const TPropInfo& p) {
    // The walk runs from the root's own class up to its ancestors, so the most derived methods
    // follow the empty choice first.
    std::vector<std::string> out{""};
    TComponent& root = RootOf(component);
    for (const TClassInfo* cls = &root.ClassType(); cls; cls = cls->Parent)
        for (const TMethodInfo& m : cls->Methods) {
            // Without an EventType there is nothing to compare, so every published method is
            // offered. A method whose Bind throws is left out and the list goes on.
            if (p.EventType) {
                try {
                    if (m.Bind(root).type() != *p.EventType) continue;
                } catch (const std::exception&) {
                    continue;
                }
            }
            out.push_back(m.Name);
        }
    return out;
}

// `obj` is the object whose properties are listed, while `component` stays the outermost one,
// because values are looked up by the full path from there. Inside Font the prefix is "Font." and
// the depth 1, giving "Font.Size".
void AddRows(TComponent& component, TObject& obj, const std::string& prefix, int depth, bool references,
             std::vector<TInspectorRow>& rows) {
    for (const TPropInfo* p : obj.ClassType().AllProps()) {
        TInspectorRow row;
        row.Name = prefix + p->Name;
        row.Depth = depth;
        row.Kind = p->Kind;
        if (p->Kind == TTypeKind::Object) {
            TPersistent* sub = p->GetObject ? p->GetObject(obj) : nullptr;
            if (!sub) continue;
            row.TypeName = sub->ClassName();
            row.ReadOnly = true;
            // Pushed before the recursion so that the object's own row precedes its properties.
            rows.push_back(std::move(row));
            // A collection is edited as a whole, not row by row.
            if (!dynamic_cast<TCollection*>(sub))
                AddRows(component, *sub, prefix + p->Name + ".", depth + 1, references, rows);
            continue;
        }
        row.TypeName = KindTypeName(*p);
        row.IsEvent = p->Kind == TTypeKind::Method;
        row.ReadOnly = !p->Set;
        if (p->Get) {
            try {
                row.Value = GetPropertyText(component, row.Name);
            } catch (const std::exception& e) {
                // A getter that throws costs only its own row: the message stands in for the
                // value, and the row is locked so that it can't be edited as if it were one.
                row.Value = std::string("(") + e.what() + ")";
                row.ReadOnly = true;
            }
            // Cleared so that the value equals the empty first entry of Choices.
            if ((p->Kind == TTypeKind::Class || p->Kind == TTypeKind::Method) && row.Value == "nil") row.Value.clear();
        }
        switch (p->Kind) {
            case TTypeKind::Enumeration:
            case TTypeKind::Set: row.Choices = p->Names; break;
            case TTypeKind::Boolean: row.Choices = {"False", "True"}; break;
            case TTypeKind::Class:
                if (references) row.Choices = ReferenceChoices(component, *p);
                break;
            case TTypeKind::Method: row.Choices = HandlerChoices(component, *p); break;
            default: break;
        }
        rows.push_back(std::move(row));
    }
}

}  // namespace

std::vector<TInspectorRow> InspectorRows(TComponent& component, bool withReferenceChoices) {
    std::vector<TInspectorRow> rows;
    AddRows(component, component, "", 0, withReferenceChoices, rows);
    // Custom data blocks, base class first.
    std::vector<const TClassInfo*> chain;
    // Inserting at the front reverses the walk from derived to base.
    for (const TClassInfo* cls = &component.ClassType(); cls; cls = cls->Parent) chain.insert(chain.begin(), cls);
    for (const TClassInfo* cls : chain)
        for (const TCustomDataInfo& cd : cls->CustomData) {
            TInspectorRow row;
            row.Name = cd.Name;
            row.Kind = TTypeKind::String;
            row.MultiLine = true;
            // The names take the form file's side: Write produces the lines shown here, and a
            // block without Read can't take them back.
            row.ReadOnly = !cd.Read;
            row.TypeName = dynamic_cast<TCustomTreeView*>(&component) && cd.Name == "Items" ? "TTreeNodes" : "TStrings";
            if (cd.Write) {
                std::optional<std::vector<std::string>> lines;
                try {
                    lines = cd.Write(component);
                } catch (const std::exception& e) {
                    row.Value = std::string("(") + e.what() + ")";
                    row.ReadOnly = true;
                }
                // The break goes before every line but the first, so "a" and "b" become "a\nb"
                // with no trailing break. No lines and one empty line both give an empty value.
                if (lines)
                    for (std::size_t i = 0; i < lines->size(); ++i) row.Value += (i ? "\n" : "") + (*lines)[i];
            }
            rows.push_back(std::move(row));
        }
    return rows;
}

std::vector<std::string> ReferenceChoices(const TComponent& component, const TPropInfo& property) {
    std::vector<std::string> out{""};
    if (property.Kind != TTypeKind::Class) return out;
    const TClassInfo* need = property.RefClass ? property.RefClass : &TComponent::StaticClass();
    // A candidate needs a name, since the choice is stored as text and an unnamed component
    // couldn't be referred to.
    auto fits = [&](const TComponent* c) {
        return c && !c->Name().empty() && !c->HasState(csDestroying) && c->ClassType().InheritsFrom(*need);
    };
    TComponent& root = RootOf(component);
    if (fits(&root)) out.push_back(root.Name());
    for (const TComponent* c : root.Components())
        if (fits(c)) out.push_back(c->Name());
    std::vector<TComponent*> roots;
    for (TCustomForm* f : Screen().Forms()) roots.push_back(f);
    for (TDataModule* d : Screen().DataModules()) roots.push_back(d);
    for (TComponent* r : roots) {
        // The component's own root was listed above with bare names, so it is skipped here.
        if (r == &root || r->Name().empty() || r->HasState(csDestroying)) continue;
        // The root's class is tested apart from its components': a form of the wrong class still
        // contributes the fitting components on it.
        if (fits(r)) out.push_back(r->Name());
        for (const TComponent* c : r->Components())
            if (fits(c)) out.push_back(r->Name() + "." + c->Name());
    }
    return out;
}

// The pointer leads into `rows` and is valid only as long as that vector is neither changed nor
// destroyed.
const TInspectorRow* FindRow(const std::vector<TInspectorRow>& rows, std::string_view name) {
    for (const TInspectorRow& r : rows)
        if (SameText(r.Name, name)) return &r;
    return nullptr;
}

}  // namespace vcl
