/*
 * Answers questions about classes at run time, keeps the registries that map names to classes, and
 * converts property values. Class information forms a chain through Parent, and the lookups walk
 * it from the class itself up to the root, so a subclass's entry hides a base's entry of the same
 * name. The registries ignore letter case by using lower-case keys. The class registry stores
 * pointers rather than copies, so a TClassInfo must outlive its registration. The value helpers in
 * detail throw EPropertyError when a value does not fit.
 */
#include "ClassRegistry.h"

#include "Component.h"
#include "PropertyTables.h"

#include <cxxabi.h>
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vcl {

// ------------------------------------------------------------ TObject ---

const TClassInfo& TObject::StaticClass() {
    // Built on the first call and kept at one address, which serves as the class's identity.
    // Parent stays null here, and that ends every walk up the chain.
    static const TClassInfo info = [] {
        TClassInfo i;
        i.Name = "TObject";
        return i;
    }();
    return info;
}

// ClassType() is virtual, so this names the object's actual class even when called through a base
// reference.
std::string TObject::ClassName() const { return ClassType().Name; }

bool TObject::InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }

// ---------------------------------------------------------- TClassInfo ---

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
    // The walk starts at the class itself, so a class inherits from itself. Addresses are
    // compared, not names.
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == &other) return true;
    return false;
}

// Collects the chain from subclass to root, then reads it backwards so that base properties come
// first. With Left and Top in the base and Top and Color in the subclass, the result is Left, the
// subclass's Top, Color. The pointers lead into the Props vectors, so those must not change while
// the result is in use.
std::vector<const TPropInfo*> TClassInfo::AllProps() const {
    std::vector<const TClassInfo*> chain;
    for (const TClassInfo* c = this; c; c = c->Parent) chain.push_back(c);
    std::vector<const TPropInfo*> result;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        for (const TPropInfo& p : (*it)->Props) {
            // A subclass may re-declare a base property (to change its default):
            // it keeps the base's place in the order.
            auto same = std::find_if(result.begin(), result.end(),
                                     [&](const TPropInfo* q) { return SameText(q->Name, p.Name); });
            if (same != result.end()) *same = &p;
            else result.push_back(&p);
        }
    return result;
}

// The nearest class wins, so a re-declared property is found in the same version that AllProps
// lists. The pointer leads into Props.
const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TPropInfo& p : c->Props)
            if (SameText(p.Name, name)) return &p;
    return nullptr;
}

// Searches subclass before base, so a handler published again under the same name replaces the
// inherited one.
const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TMethodInfo& m : c->Methods)
            if (SameText(m.Name, name)) return &m;
    return nullptr;
}

const TCustomDataInfo* TClassInfo::FindCustomData(std::string_view name) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TCustomDataInfo& d : c->CustomData)
            if (SameText(d.Name, name)) return &d;
    return nullptr;
}

const TFieldInfo* TClassInfo::FindField(std::string_view name) const {
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TFieldInfo& f : c->Fields)
            if (SameText(f.Name, name)) return &f;
    return nullptr;
}

// ------------------------------------------------------------ registry ---

namespace {
// Created on first use, because registrars with static storage in other source files may run
// before this file's own globals would be initialised.
std::map<std::string, const TClassInfo*>& Registry() {
    static std::map<std::string, const TClassInfo*> registry;
    return registry;
}
}  // namespace

void RegisterClass(const TClassInfo& cls) {
    auto& r = Registry();
    auto key = LowerCase(cls.Name);
    auto it = r.find(key);
    // Registering the same class information twice is harmless. A different class under a taken
    // name throws before the map is touched.
    if (it != r.end() && it->second != &cls) throw EComponentError("Class " + cls.Name + " is already registered");
    r[key] = &cls;
}

void UnRegisterClass(const TClassInfo& cls) {
    auto& r = Registry();
    auto it = r.find(LowerCase(cls.Name));
    // The address check keeps a class from removing another one that holds the same name.
    if (it != r.end() && it->second == &cls) r.erase(it);
}

const TClassInfo* GetClass(std::string_view name) {
    auto& r = Registry();
    auto it = r.find(LowerCase(name));
    return it == r.end() ? nullptr : it->second;
}

const TClassInfo& FindClass(std::string_view name) {
    if (const TClassInfo* c = GetClass(name)) return *c;
    throw EClassNotFound("Class " + std::string(name) + " not found");
}

std::vector<const TClassInfo*> RegisteredClasses() {
    std::vector<const TClassInfo*> out;
    // The map is sorted by its lower-case keys, which gives the order the header promises.
    for (const auto& [key, cls] : Registry()) out.push_back(cls);
    return out;
}

namespace {
std::map<std::string, TClassChoice>& Choices() {
    static std::map<std::string, TClassChoice> choices;
    return choices;
}
}  // namespace

TClassChoiceRegistrar::TClassChoiceRegistrar(std::string name, TClassChoice choice) : FKey(LowerCase(name)) {
    // When this throws, the destructor does not run, so the choice already registered under the
    // key stays in place.
    if (GetClass(name) || Choices().count(FKey)) throw EComponentError("Class " + name + " is already registered");
    Choices().emplace(FKey, std::move(choice));
}

TClassChoiceRegistrar::~TClassChoiceRegistrar() { Choices().erase(FKey); }

const TClassChoice* GetClassChoice(std::string_view name) {
    auto& c = Choices();
    auto it = c.find(LowerCase(name));
    // Points into the map's node. Adding other choices does not move it, but it dies with its
    // registrar.
    return it == c.end() ? nullptr : &it->second;
}

TClassRegistrar::TClassRegistrar(std::vector<const TClassInfo*> classes) : FClasses(std::move(classes)) {
    for (const TClassInfo* c : FClasses) RegisterClass(*c);
}

TClassRegistrar::~TClassRegistrar() {
    for (const TClassInfo* c : FClasses) UnRegisterClass(*c);
}

// ------------------------------------------------------ property values ---

std::string ValueTypeName(const TValue& v) {
    // The case numbers are positions in TValue's list of alternatives; reordering that list means
    // renumbering here.
    switch (v.index()) {
        case 0: return "nothing";
        case 1: return "an integer";
        case 2: return "a float";
        case 3: return "a Boolean";
        case 4: return "a string";
        case 5: return "the identifier " + std::get<TIdent>(v).Name;
        case 6: return "a set";
        case 7: return "a component reference";
        case 8: return "a handler name";
    }
    return "a value";
}

const char* TypeKindName(TTypeKind k) {
    switch (k) {
        case TTypeKind::Integer: return "Integer";
        case TTypeKind::Float: return "Float";
        case TTypeKind::Boolean: return "Boolean";
        case TTypeKind::String: return "String";
        case TTypeKind::Enumeration: return "Enumeration";
        case TTypeKind::Set: return "Set";
        case TTypeKind::Class: return "Class";
        case TTypeKind::Method: return "Method";
        case TTypeKind::Object: return "Object";
    }
    return "?";
}

namespace detail {
// Never returns. ToInteger, EnumIndex and SetMask rely on this, as they have no usable value after
// calling it.
void WrongValue(const std::string& prop, const char* expected, const TValue& got) {
    throw EPropertyError("Property " + prop + " needs " + expected + ", not " + ValueTypeName(got));
}

std::int64_t ToInteger(const std::string& prop, const TValue& v) {
    // Nothing is converted: a float such as 3.0 or a Boolean is rejected too.
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    WrongValue(prop, "an integer", v);
}

void OutOfRange(const std::string& prop, std::int64_t v) {
    throw EPropertyError("Property " + prop + ": " + std::to_string(v) + " is out of range");
}

// The result is the position in names, so the enumeration's values must count up from 0 in that
// same order. With names Left, Right, the identifier "right" gives 1.
int EnumIndex(const std::string& prop, const std::vector<std::string>& names, const TValue& v) {
    auto* id = std::get_if<TIdent>(&v);
    if (!id) WrongValue(prop, "an identifier", v);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameText(names[i], id->Name)) return static_cast<int>(i);
    throw EPropertyError("Property " + prop + ": " + id->Name + " is not a valid value");
}

// Bit i stands for names[i]. With names A, B, C, the members C and A give 4 | 1 = 5. A repeated
// member sets its bit again without effect, and an empty set gives 0.
unsigned SetMask(const std::string& prop, const std::vector<std::string>& names, const TValue& v) {
    auto* s = std::get_if<TSetValue>(&v);
    if (!s) WrongValue(prop, "a set", v);
    unsigned mask = 0;
    for (const std::string& m : s->Members) {
        bool found = false;
        // The mask has 32 bits, and shifting by 32 or more is undefined. A name beyond that
        // position counts as not valid.
        for (std::size_t i = 0; i < names.size() && i < 32; ++i)
            if (SameText(names[i], m)) {
                mask |= 1u << i;
                found = true;
            }
        if (!found) throw EPropertyError("Property " + prop + ": " + m + " is not a valid set member");
    }
    return mask;
}

// The reverse of SetMask: with names A, B, C, mask 5 gives A, C. Members come out in the order of
// names, whatever order they were read in, and bits without a name are dropped.
TSetValue MaskToSet(const std::vector<std::string>& names, unsigned mask) {
    TSetValue s;
    for (std::size_t i = 0; i < names.size() && i < 32; ++i)
        if (mask & (1u << i)) s.Members.push_back(names[i]);
    return s;
}

std::any BindMethodOf(TComponent& root, const std::string& name) {
    // The search uses the root's run-time class, so handlers published by its base classes are
    // found as well.
    const TMethodInfo* m = root.ClassType().FindMethod(name);
    if (!m)
        throw EPropertyError("Handler " + name + " not found in " + root.ClassName() +
                             (root.Name().empty() ? "" : " " + root.Name()));
    return m->Bind(root);
}

void WrongHandler(const std::string& prop, const std::string& handler) {
    throw EPropertyError("Handler " + handler + " does not have the type of event " + prop);
}

std::string TypeNameOf(const std::type_info& type) {
    if (type == typeid(TNotifyEvent)) return "TNotifyEvent";
    int status = 0;
    // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. If it fails,
    // the raw type name is used.
    std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
    std::string s = status == 0 && full ? full.get() : type.name();
    // 23 is the length of the searched text. It must go before the qualifier loop, which steps
    // back over letters, digits and underscores and would stop at the closing parenthesis.
    for (std::size_t at; (at = s.find("(anonymous namespace)::")) != std::string::npos;) s.erase(at, 23);
    // This is how libstdc++ spells std::string. Shortened first, it ends up as "string" after the
    // loop below instead of a long template name.
    const std::string longString = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
    for (std::size_t at; (at = s.find(longString)) != std::string::npos;)
        s.replace(at, longString.size(), "std::string");
    // Drop every namespace qualifier: "vcl::TEvent<vcl::TObject*>" -> "TEvent<TObject*>".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "::") == 0) {
            // At "::" the identifier just copied is taken back. In "TEvent<vcl::TObject*>" out
            // holds "TEvent<vcl"; stepping back stops at "<", leaving "TEvent<", and copying
            // resumes with "TObject".
            std::size_t k = out.size();
            while (k > 0 && (std::isalnum(static_cast<unsigned char>(out[k - 1])) || out[k - 1] == '_')) --k;
            out.erase(k);
            ++i;
            continue;
        }
        out += s[i];
    }
    return out;
}
}  // namespace detail

// ---------------------------------------------------------- TPersistent ---

const TClassInfo& TPersistent::StaticClass() {
    // MakeClassInfo calls TObject::StaticClass() for the parent, so a base's information exists
    // before its subclass's, whichever is asked for first.
    static const TClassInfo info = MakeClassInfo<TPersistent, TObject>("TPersistent");
    return info;
}

// The base knows no state to copy, so it refuses; a class that can be assigned overrides this. The
// message names both run-time classes.
void TPersistent::Assign(const TPersistent& source) {
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

}  // namespace vcl
