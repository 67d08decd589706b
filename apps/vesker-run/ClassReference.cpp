#include "ClassReference.h"

#include "DesignIntf.h"
#include "Filer.h"
#include "Forms.h"
#include "RunHost.h"

#include <dlfcn.h>
#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

namespace vesker {

using namespace vcl;

namespace {

// The libraries whose classes the reference lists first, in the order of
// their layers, each with what it is; the package's components follow.
struct TLibraryTitle {
    const char* Library;
    const char* Title;
};
constexpr TLibraryTitle kLibraries[] = {
    {"vcl30", "framework base library"},
    {"VCLDB30", "data access"},
    {"VCLDBPG", "PostgreSQL datasets"},
    {"designide30", "design-time interface"},
    {"stddesign30", "the framework's design-time code"},
    {"vesker_components", "the vesker package's components"},
};
constexpr int kLibraryCount = static_cast<int>(std::size(kLibraries));

int LibraryRank(const std::string& library) {
    for (int i = 0; i < kLibraryCount; ++i)
        if (library == kLibraries[i].Library) return i;
    return kLibraryCount;
}

bool KnownLibrary(const std::string& library) { return LibraryRank(library) < kLibraryCount; }

// The library whose image holds `address`: "vcl30" for .../libvcl30.so.
std::string LibraryOf(const void* address) {
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
    std::string name = std::filesystem::path(info.dli_fname).filename().string();
    if (name.rfind("lib", 0) == 0) name.erase(0, 3);
    if (std::size_t so = name.find(".so"); so != std::string::npos) name.erase(so);
    return name;
}

bool IsLess(const TReferenceClass& a, const TReferenceClass& b) {
    const int ra = LibraryRank(a.Library), rb = LibraryRank(b.Library);
    if (ra != rb) return ra < rb;
    if (a.Library != b.Library) return a.Library < b.Library;
    const std::string la = LowerCase(a.Info->Name), lb = LowerCase(b.Info->Name);
    if (la != lb) return la < lb;
    return a.Info->Name < b.Info->Name;
}

// Components that stand in a form or data module: made only to ask for
// their editor's verbs and their nested objects' classes.
bool MakesInstance(const TClassInfo& cls) {
    return cls.Create && cls.InheritsFrom(TComponent::StaticClass()) && !GetClassChoice(cls.Name);
}

bool IsRoot(const TClassInfo& cls) {
    return cls.InheritsFrom(TCustomForm::StaticClass()) || cls.InheritsFrom(TDataModule::StaticClass());
}

// ----------------------------------------------------------- texts ---

// A table cell: a '|' would end it, a line break would end the row.
std::string Cell(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    return out;
}

std::string Anchor(const std::string& className) { return "#" + LowerCase(className); }

std::string FloatText(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    std::string s(buf, r.ptr);
    if (s.find_first_of(".eE") == std::string::npos && s.find_first_of("0123456789") != std::string::npos) s += ".0";
    return s;
}

// A default in the form text's syntax.
std::string DefaultText(const TPropInfo& p) {
    if (!p.Default) return "none";
    const TValue& v = *p.Default;
    switch (v.index()) {
        case 1: return std::to_string(std::get<std::int64_t>(v));
        case 2: return FloatText(std::get<double>(v));
        case 3: return std::get<bool>(v) ? "True" : "False";
        case 4: return QuoteFormString(std::get<std::string>(v));
        case 5: return std::get<TIdent>(v).Name;
        case 6: {
            std::string s = "[";
            for (const std::string& m : std::get<TSetValue>(v).Members) s += (s.size() > 1 ? ", " : "") + m;
            return s + "]";
        }
        case 7: return std::get<TComponentRef>(v).Component ? std::get<TComponentRef>(v).Component->Name() : "nil";
        default: return "";
    }
}

std::string Linked(const std::string& className, const std::set<std::string>& listed) {
    return listed.count(className) ? "[" + className + "](" + Anchor(className) + ")" : "`" + className + "`";
}

std::string Joined(const std::vector<std::string>& items) {
    std::string s;
    for (const std::string& i : items) s += (s.empty() ? "" : ", ") + i;
    return s;
}

std::string TypeText(const TPropInfo& p, const std::map<const TPropInfo*, const TClassInfo*>& nested,
                     const std::set<std::string>& listed) {
    switch (p.Kind) {
        case TTypeKind::Enumeration: return (p.TypeName.empty() ? "enumeration" : p.TypeName) + ": " + Joined(p.Names);
        case TTypeKind::Set:
            return (p.TypeName.empty() ? std::string("set") : p.TypeName) + ", set of " + Joined(p.Names);
        case TTypeKind::Class: return "reference to " + Linked(p.RefClass ? p.RefClass->Name : "TComponent", listed);
        case TTypeKind::Object: {
            auto it = nested.find(&p);
            return it == nested.end() ? "object" : "object " + Linked(it->second->Name, listed);
        }
        default: return p.TypeName.empty() ? TypeKindName(p.Kind) : p.TypeName;
    }
}

std::string ParamsText(const TPropInfo& p) {
    std::string s = "(";
    for (std::size_t i = 0; i < p.ParamTypes.size(); ++i) {
        if (i) s += ", ";
        s += p.ParamTypes[i];
        if (i < p.ParamNames.size() && !p.ParamNames[i].empty()) s += " " + p.ParamNames[i];
    }
    return s + ")";
}

// The class that declares `p` among `cls` and its ancestors.
const TClassInfo* DeclaringClass(const TClassInfo& cls, const TPropInfo* p) {
    for (const TClassInfo* c = &cls; c; c = c->Parent)
        for (const TPropInfo& q : c->Props)
            if (&q == p) return c;
    return nullptr;
}

// What the reference gathers beside the classes: the nested object class of
// each object property, found on the instances made.
struct TGathered {
    std::vector<TReferenceClass> Classes;
    std::map<const TPropInfo*, const TClassInfo*> NestedClass;
};

TGathered Gather() {
    RegisterDesignTime();
    TGathered g;
    std::map<const TClassInfo*, TReferenceClass> found;
    auto add = [&](const TClassInfo& cls) -> TReferenceClass& {
        TReferenceClass& r = found[&cls];
        if (!r.Info) {
            r.Info = &cls;
            r.Library = LibraryOf(&cls);
        }
        return r;
    };
    for (const TClassInfo* cls : RegisteredClasses()) add(*cls).Registered = true;
    for (const TPaletteEntry& e : PaletteEntries()) {
        TReferenceClass& r = add(*e.Class);
        r.PalettePage = e.Page;
        r.Choice = GetClassChoice(e.Class->Name) != nullptr && GetClass(e.Class->Name) != e.Class;
    }
    // One instance of each component class on a designed root: its editor
    // gives the verbs, its object properties their nested classes.
    TOwned<TComponent> root(new TComponent(nullptr));
    root->SetDesigning(true);
    TFormDesigner designer(root.get());
    std::vector<const TClassInfo*> made;
    for (auto& [cls, r] : found)
        if (MakesInstance(*cls)) made.push_back(cls);
    for (const TClassInfo* cls : made) {
        // A form or data module is a root of its own, in design state too.
        TComponent* c = cls->Create(IsRoot(*cls) ? nullptr : root.get());
        TOwned<TComponent> ownRoot(IsRoot(*cls) ? c : nullptr);
        if (ownRoot) c->SetDesigning(true);
        if (auto editor = GetComponentEditor(c, &designer))
            for (int i = 0; i < editor->GetVerbCount(); ++i) found[cls].Verbs.push_back(editor->GetVerb(i));
        for (const TPropInfo* p : cls->AllProps())
            if (p->Kind == TTypeKind::Object && p->GetObject)
                if (TPersistent* o = p->GetObject(*c)) {
                    g.NestedClass[p] = &o->ClassType();
                    if (!found.count(&o->ClassType())) add(o->ClassType()).Nested = true;
                }
        if (!ownRoot) c->Free();
    }
    // The base classes that publish something, so that every inherited
    // property has the section of its class.
    std::vector<const TClassInfo*> listed;
    for (auto& [cls, r] : found) listed.push_back(cls);
    for (const TClassInfo* cls : listed)
        for (const TClassInfo* b = cls->Parent; b; b = b->Parent)
            if (!b->Props.empty() && !found.count(b)) add(*b);
    for (auto& [cls, r] : found) g.Classes.push_back(r);
    std::sort(g.Classes.begin(), g.Classes.end(), IsLess);
    return g;
}

void WriteClass(std::ostream& out, const TReferenceClass& r, const TGathered& g, const std::set<std::string>& listed) {
    const TClassInfo& cls = *r.Info;
    out << "### " << cls.Name << "\n\n";
    std::vector<std::string> facts;
    if (cls.Parent) facts.push_back("Base class " + Linked(cls.Parent->Name, listed));
    if (!r.Library.empty()) facts.push_back("library `" + r.Library + "`");
    if (!r.PalettePage.empty()) facts.push_back("palette page \"" + r.PalettePage + "\"");
    if (!r.Registered && !r.Choice) facts.push_back(r.Nested ? "a nested object, not registered" : "not registered");
    out << Joined(facts) << ".\n\n";
    if (r.Choice)
        if (const TClassChoice* choice = GetClassChoice(cls.Name))
            out << "Not a class of its own but a name a form text gives: the component is made of the class that "
                   "the component its `"
                << choice->Property << "` names chooses (a connection's table or query class), and is written back as `"
                << cls.Name << "`.\n\n";

    // Inherited properties and events, by the class that declares them.
    std::vector<const TPropInfo*> own, ownEvents;
    std::vector<std::pair<const TClassInfo*, std::vector<std::string>>> inherited;
    for (const TPropInfo* p : cls.AllProps()) {
        const TClassInfo* from = DeclaringClass(cls, p);
        if (from == &cls) {
            (p->Kind == TTypeKind::Method ? ownEvents : own).push_back(p);
            continue;
        }
        if (inherited.empty() || inherited.back().first != from) inherited.push_back({from, {}});
        inherited.back().second.push_back("`" + p->Name + "`");
    }
    if (!inherited.empty()) {
        out << "Inherited:";
        for (std::size_t i = 0; i < inherited.size(); ++i)
            out << (i ? "; " : " ") << "from " << Linked(inherited[i].first->Name, listed) << " "
                << Joined(inherited[i].second);
        out << ".\n\n";
    }
    if (!own.empty()) {
        out << "| property | type | default | description |\n|---|---|---|---|\n";
        for (const TPropInfo* p : own)
            out << "| `" << p->Name << "` | " << Cell(TypeText(*p, g.NestedClass, listed)) << " | "
                << (p->Kind == TTypeKind::Object ? "" : "`" + Cell(DefaultText(*p)) + "`") << " | "
                << Cell(p->Description) << " |\n";
        out << '\n';
    }
    if (!ownEvents.empty()) {
        out << "| event | parameters | description |\n|---|---|---|\n";
        for (const TPropInfo* p : ownEvents)
            out << "| `" << p->Name << "` | `" << Cell(ParamsText(*p)) << "` | " << Cell(p->Description) << " |\n";
        out << '\n';
    }
    if (!r.Verbs.empty()) {
        out << "Component editor verbs:";
        for (std::size_t i = 0; i < r.Verbs.size(); ++i) out << (i ? ", " : " ") << i << " \"" << r.Verbs[i] << "\"";
        out << ".\n\n";
    }
}

std::string GroupTitle(const std::string& library) {
    const int rank = LibraryRank(library);
    if (rank < kLibraryCount) return library + ": " + kLibraries[rank].Title;
    return library.empty() ? std::string("other classes") : library;
}

}  // namespace

std::vector<TReferenceClass> ReferenceClasses() { return Gather().Classes; }

std::string ClassReferenceText() {
    const TGathered g = Gather();
    std::set<std::string> listed;
    for (const TReferenceClass& r : g.Classes) listed.insert(r.Info->Name);
    std::ostringstream out;
    out << "# Class reference\n\n"
           "Generated from the class registry by `vesker-run --classes > docs/reference.md`; do not edit it by "
           "hand: a test fails when it is out of date. Every class the framework's libraries and the vesker "
           "package register, the base classes that publish properties and the nested objects of properties, "
           "grouped by the library that holds them, framework first. Per class: its base class, library and "
           "palette page, what it inherits, the properties it declares in declaration order (a form file and "
           "the object inspector list the inherited ones first), its events with their handlers' parameters, "
           "and the verbs of its component editor. A default is written in the form file's syntax; a property "
           "whose value equals its default is not stored, and one whose default is `none` always is.\n\n";
    std::string group;
    bool first = true;
    for (const TReferenceClass& r : g.Classes) {
        if (first || r.Library != group) {
            out << (first ? "- " : "\n- ") << GroupTitle(r.Library) << " — ";
            group = r.Library;
            first = false;
        } else {
            out << ", ";
        }
        out << "[" << r.Info->Name << "](" << Anchor(r.Info->Name) << ")";
    }
    out << "\n\n";
    first = true;
    for (const TReferenceClass& r : g.Classes) {
        if (first || r.Library != group) {
            out << "## " << GroupTitle(r.Library) << "\n\n";
            group = r.Library;
            first = false;
        }
        WriteClass(out, r, g, listed);
    }
    std::string text = out.str();
    while (text.size() > 1 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
    return text;
}

std::vector<std::string> DescriptionGaps(const std::vector<TReferenceClass>& classes) {
    std::vector<std::string> gaps;
    for (const TReferenceClass& r : classes) {
        for (const TPropInfo& p : r.Info->Props) {
            const std::string where = r.Info->Name + "." + p.Name;
            if (p.Description.empty()) gaps.push_back(where + ": no description");
            if (p.Kind != TTypeKind::Method) continue;
            for (std::size_t i = 0; i < p.ParamTypes.size(); ++i)
                if (i >= p.ParamNames.size() || p.ParamNames[i].empty())
                    gaps.push_back(where + ": parameter " + std::to_string(i) + " (" + p.ParamTypes[i] +
                                   ") has no name");
            if (p.ParamNames.size() > p.ParamTypes.size())
                gaps.push_back(where + ": " + std::to_string(p.ParamNames.size()) + " parameter names for " +
                               std::to_string(p.ParamTypes.size()) + " parameters");
        }
    }
    return gaps;
}

std::vector<std::string> ClassReferenceGaps() {
    std::vector<TReferenceClass> classes = ReferenceClasses();
    std::erase_if(classes, [](const TReferenceClass& r) { return !KnownLibrary(r.Library); });
    return DescriptionGaps(classes);
}

}  // namespace vesker
