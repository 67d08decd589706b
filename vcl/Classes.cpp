/*
 * Implements run-time class records, the registries that find them by name, the conversion helpers
 * for property values, component ownership, byte streams and collections. A class record links to
 * its parent, so lookups climb from the most derived class and a subclass entry hides an inherited
 * one of the same name. A component is linked to its owner by the owner's list and name index, and
 * to other components by pairs of free-notification entries. Destruction undoes these links in a
 * fixed order: notices first, then owned components, then the owner's list.
 */
#include "Classes.h"

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace vcl {

// ------------------------------------------------------------ TObject ---

const TClassInfo& TObject::StaticClass() {
    // Built by hand because the root has no parent class to pass to MakeClassInfo. Parent is left
    // unset here, and the climbing loops below stop when they reach a null Parent.
    static const TClassInfo info = [] {
        TClassInfo i;
        i.Name = "TObject";
        return i;
    }();
    return info;
}

std::string TObject::ClassName() const { return ClassType().Name; }

bool TObject::InheritsFrom(const TClassInfo& cls) const { return ClassType().InheritsFrom(cls); }

// ---------------------------------------------------------- TClassInfo ---

bool TClassInfo::InheritsFrom(const TClassInfo& other) const {
    // Classes are compared by the address of their record, not by name, so a class needs exactly
    // one TClassInfo. A class counts as inheriting from itself.
    for (const TClassInfo* c = this; c; c = c->Parent)
        if (c == &other) return true;
    return false;
}

std::vector<const TPropInfo*> TClassInfo::AllProps() const {
    // The climb yields derived-to-base order, so the chain is collected first and then walked
    // backwards to list base properties ahead of those of subclasses. For a base with A, B and a
    // subclass that declares A again and adds C, the result is the subclass's A, then B, then C.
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
    // The pointers refer to entries inside the Props lists of the class records, so those lists
    // must not change while a result is in use.
    return result;
}

const TPropInfo* TClassInfo::FindProp(std::string_view name) const {
    // Searches from the most derived class upwards, so a re-declared property is found before the
    // one it replaces. This agrees with the entry that AllProps keeps.
    for (const TClassInfo* c = this; c; c = c->Parent)
        for (const TPropInfo& p : c->Props)
            if (SameText(p.Name, name)) return &p;
    return nullptr;
}

const TMethodInfo* TClassInfo::FindMethod(std::string_view name) const {
    // The first match on the way up wins, so a handler in a subclass hides one of the same name in
    // a base class.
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
std::map<std::string, const TClassInfo*>& Registry() {
    // A function-local static is built on first use, so registrars that run during static
    // initialization in other source files find the map ready.
    static std::map<std::string, const TClassInfo*> registry;
    return registry;
}
} // namespace

void RegisterClass(const TClassInfo& cls) {
    auto& r = Registry();
    auto key = LowerCase(cls.Name);
    auto it = r.find(key);
    // Registering the same record twice is harmless. A different record under a name that differs
    // at most in letter case is refused, since both would share one lower-case key.
    if (it != r.end() && it->second != &cls)
        throw EComponentError("Class " + cls.Name + " is already registered");
    r[key] = &cls;
}

void UnRegisterClass(const TClassInfo& cls) {
    auto& r = Registry();
    auto it = r.find(LowerCase(cls.Name));
    // The entry goes only if it still belongs to this class, so a call for an unregistered class
    // cannot remove another class of the same name.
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
    // The map is ordered by its lower-case keys, so the classes come out sorted by name rather
    // than in the order of registration.
    for (const auto& [key, cls] : Registry()) out.push_back(cls);
    return out;
}

namespace {
std::map<std::string, TClassChoice>& Choices() {
    static std::map<std::string, TClassChoice> choices;
    return choices;
}
} // namespace

TClassChoiceRegistrar::TClassChoiceRegistrar(std::string name, TClassChoice choice) : FKey(LowerCase(name)) {
    // The name must be free in both registries. If this raises, the object was never fully
    // constructed and its destructor does not run, so the entry that already holds the key stays.
    if (GetClass(name) || Choices().count(FKey))
        throw EComponentError("Class " + name + " is already registered");
    Choices().emplace(FKey, std::move(choice));
}

// The map was first used no later than in the constructor, so for a registrar of static duration
// it is destroyed after the registrar and can still be reached here.
TClassChoiceRegistrar::~TClassChoiceRegistrar() { Choices().erase(FKey); }

const TClassChoice* GetClassChoice(std::string_view name) {
    auto& c = Choices();
    auto it = c.find(LowerCase(name));
    // The pointer leads into the map. It holds until the registrar of that choice is destroyed;
    // adding other choices does not move map nodes.
    return it == c.end() ? nullptr : &it->second;
}

TClassRegistrar::TClassRegistrar(std::vector<const TClassInfo*> classes) : FClasses(std::move(classes)) {
    // Each class is registered for the lifetime of this object, and the destructor takes the same
    // list out again.
    for (const TClassInfo* c : FClasses) RegisterClass(*c);
}

TClassRegistrar::~TClassRegistrar() {
    for (const TClassInfo* c : FClasses) UnRegisterClass(*c);
}

// ------------------------------------------------------ property values ---

std::string ValueTypeName(const TValue& v) {
    // The case numbers are positions of the alternatives in TValue, so reordering that variant
    // means renumbering here. The texts are written to fit after "not" in the message of
    // WrongValue.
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
void WrongValue(const std::string& prop, const char* expected, const TValue& got) {
    // Raises on every call, which is why the callers below carry on after it as if the value had
    // the right type.
    throw EPropertyError("Property " + prop + " needs " + expected + ", not " + ValueTypeName(got));
}

std::int64_t ToInteger(const std::string& prop, const TValue& v) {
    if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
    WrongValue(prop, "an integer", v);
}

void OutOfRange(const std::string& prop, std::int64_t v) {
    throw EPropertyError("Property " + prop + ": " + std::to_string(v) + " is out of range");
}

// Returns the position of the identifier in the list, so the names must stand in the order of the
// enumeration's values. With names Left, Right, Center the identifier Right gives 1.
int EnumIndex(const std::string& prop, const std::vector<std::string>& names, const TValue& v) {
    auto* id = std::get_if<TIdent>(&v);
    if (!id) WrongValue(prop, "an identifier", v);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (SameText(names[i], id->Name)) return static_cast<int>(i);
    throw EPropertyError("Property " + prop + ": " + id->Name + " is not a valid value");
}

unsigned SetMask(const std::string& prop, const std::vector<std::string>& names, const TValue& v) {
    auto* s = std::get_if<TSetValue>(&v);
    if (!s) WrongValue(prop, "a set", v);
    // Bit i stands for names[i]. With names A, B, C the set [A, C] gives 1 + 4 = 5, and an empty
    // set gives 0. The search stops at 32 names because the mask is shifted as a 32-bit value; a
    // name beyond that is reported as not valid.
    unsigned mask = 0;
    for (const std::string& m : s->Members) {
        bool found = false;
        for (std::size_t i = 0; i < names.size() && i < 32; ++i)
            if (SameText(names[i], m)) {
                mask |= 1u << i;
                found = true;
            }
        if (!found) throw EPropertyError("Property " + prop + ": " + m + " is not a valid set member");
    }
    return mask;
}

TSetValue MaskToSet(const std::vector<std::string>& names, unsigned mask) {
    // The inverse of SetMask: mask 5 over A, B, C gives A and C, in the order of the names and not
    // the order in which the set was written.
    TSetValue s;
    for (std::size_t i = 0; i < names.size() && i < 32; ++i)
        if (mask & (1u << i)) s.Members.push_back(names[i]);
    return s;
}

std::any BindMethodOf(TComponent& root, const std::string& name) {
    // Looks up the handler through the class record of the root's actual class, so handlers
    // published by its base classes are found too. Bind then ties the method to this very root
    // object.
    const TMethodInfo* m = root.ClassType().FindMethod(name);
    if (!m) throw EPropertyError("Handler " + name + " not found in " + root.ClassName() +
                                 (root.Name().empty() ? "" : " " + root.Name()));
    return m->Bind(root);
}

void WrongHandler(const std::string& prop, const std::string& handler) {
    throw EPropertyError("Handler " + handler + " does not have the type of event " + prop);
}

std::string TypeNameOf(const std::type_info& type) {
    if (type == typeid(TNotifyEvent)) return "TNotifyEvent";
    int status = 0;
    // The demangler returns a buffer allocated with malloc, hence std::free as the deleter. If it
    // fails, the raw type name is used instead.
    std::unique_ptr<char, void (*)(void*)> full(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                 std::free);
    std::string s = status == 0 && full ? full.get() : type.name();
    // The erased text is 23 characters long. It has to go before the loop that drops qualifiers,
    // because that loop steps back over letters, digits and underscores and would stop at the
    // closing parenthesis.
    for (std::size_t at; (at = s.find("(anonymous namespace)::")) != std::string::npos;) s.erase(at, 23);
    const std::string longString = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
    // The long library spelling is replaced while its qualifiers are still present, since the
    // search text contains them. The loop below then shortens "std::string" to "string".
    for (std::size_t at; (at = s.find(longString)) != std::string::npos;) s.replace(at, longString.size(), "std::string");
    // Drop every namespace qualifier: "vcl::TEvent<vcl::TObject*>" -> "TEvent<TObject*>".
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s.compare(i, 2, "::") == 0) {
            // At a "::" the identifier just copied was a qualifier, so it is cut from the end of
            // the output. For "vcl::TEvent<vcl::TObject*>" the second cut stops at "<" and keeps
            // "TEvent<".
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
} // namespace detail

// ---------------------------------------------------------- TPersistent ---

const TClassInfo& TPersistent::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TPersistent, TObject>("TPersistent");
    return info;
}

void TPersistent::Assign(const TPersistent& source) {
    // Copies nothing and raises whatever the source is, so a class that supports assignment has to
    // handle the sources it knows before falling back on this.
    throw EConvertError("Cannot assign a " + source.ClassName() + " to a " + ClassName());
}

// ----------------------------------------------------------- TComponent ---

const TClassInfo& TComponent::StaticClass() {
    // The properties are listed in the order AllProps returns them, with Name ahead of Tag and
    // both ahead of those of subclasses.
    static const TClassInfo info = MakeClassInfo<TComponent, TPersistent>(
        "TComponent", {
                          Published<TComponent>::String("Name", &TComponent::Name, &TComponent::SetName, std::nullopt),
                          Published<TComponent>::Integer("Tag", &TComponent::Tag, &TComponent::SetTag, 0),
                      });
    return info;
}

void TFreeDeleter::operator()(TComponent* c) const noexcept { TComponent::Free(c); }

TComponent::TComponent(TComponent* owner) {
    // This runs while only the TComponent part exists. A handler told of the insertion must not
    // rely on the subclass part of the new component, nor on a name, which is set later.
    if (owner) owner->InsertComponent(this);
}

TComponent::~TComponent() {
    // Covers a component that is deleted directly. After Free these steps find nothing to do: the
    // notices are marked as sent, no owned components are left and FOwner is null. Errors are
    // caught because an exception leaving a destructor would end the program.
    Destroying();
    DestroyComponents();
    if (FOwner) {
        try {
            FOwner->RemoveComponent(this);
        } catch (...) {
        }
    }
}

void TComponent::Free() noexcept {
    // Notices and the destruction of owned components run first, while every
    // override of this object can still be reached.
    FComponentState |= csDestroying;
    try {
        BeforeDestruction();
    } catch (...) {
        // A destruction goes on whatever the hook raised.
    }
    // Notices go out before the owned components are destroyed, and the owner lets go last. The
    // destructor started by the delete below then finds all of this done.
    Destroying();
    DestroyComponents();
    if (FOwner) {
        try {
            FOwner->RemoveComponent(this);
        } catch (...) {
        }
    }
    delete this;
}

void TComponent::Destroying() noexcept {
    // A flag of its own is needed because Free sets csDestroying before it gets here; testing that
    // state would skip the notices.
    if (FNotified) return;
    FNotified = true;
    FComponentState |= csDestroying;
    ClearGuards();
    // Each component that asked is told; it may unlink itself while we go.
    while (!FFreeNotifies.empty()) {
        // The link is removed on both sides before the call, so a handler that unlinks itself
        // finds nothing left and the list shrinks on each round. Testing for an empty list also
        // copes with handlers that remove other entries, where an iterator would break.
        TComponent* other = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        auto& back = other->FFreeNotifies;
        back.erase(std::remove(back.begin(), back.end(), this), back.end());
        try {
            other->Notification(this, TOperation::opRemove);
        } catch (...) {
            // A removal notice must not stop a destruction.
        }
    }
}

void TComponent::DestroyComponents() {
    // Goes from the last component to the first. The loop ends because Free makes the component
    // call RemoveComponent on this owner, which shortens the list.
    while (!FComponents.empty()) {
        TComponent* c = FComponents.back();
        // The component leaves this owner's list in its own destruction.
        c->Free();
    }
}

std::string TComponent::DisplayName() const {
    // Gives "Form1.Button1" for a named component, "Form1.<TButton>" for an unnamed one, and the
    // bare name without an owner or with an unnamed one. One level of ownership is shown, not the
    // whole path.
    std::string n = FName.empty() ? "<" + ClassName() + ">" : FName;
    if (FOwner && !FOwner->FName.empty()) return FOwner->FName + "." + n;
    return n;
}

std::size_t TComponent::TNameHash::operator()(std::string_view s) const noexcept {
    // FNV-1a over the ASCII-folded bytes.
    std::size_t h = 1469598103934665603ull;
    for (char c : s) {
        // Folding gives names that differ only in ASCII case the same hash. The cast to unsigned
        // char below keeps bytes above 127 from being sign-extended into the upper bits.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    }
    return h;
}

void TComponent::SetName(const std::string& name) {
    if (name == FName) return;
    // All checks come before the first change, so a refused name leaves both FName and the owner's
    // index as they were. An empty name is allowed and takes the component out of the index.
    if (!name.empty() && !IsValidIdent(name))
        throw EComponentError("'" + name + "' is not a valid component name");
    if (FOwner) {
        if (!name.empty()) {
            TComponent* other = FOwner->FindComponent(name);
            // Finding this component itself is no clash; it happens when a rename changes just the
            // letter case.
            if (other && other != this)
                throw EComponentError("A component named " + name + " already exists in " +
                                      FOwner->DisplayName());
        }
        if (!FName.empty()) {
            // The old key is erased before the new one is stored, so exactly one entry remains and
            // it carries the new spelling. This must happen while FName still holds the old name.
            auto it = FOwner->FNameIndex.find(std::string_view(FName));
            if (it != FOwner->FNameIndex.end()) FOwner->FNameIndex.erase(it);
        }
        if (!name.empty()) FOwner->FNameIndex[name] = this;
    }
    FName = name;
}

TComponent* TComponent::GetComponent(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in components of " +
                         DisplayName());
    return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner) return -1;
    auto& v = FOwner->FComponents;
    auto it = std::find(v.begin(), v.end(), this);
    return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TComponent::SetComponentIndex(int index) {
    if (!FOwner) return;
    auto& v = FOwner->FComponents;
    const auto from = std::find(v.begin(), v.end(), this);
    if (from == v.end()) return;
    const auto last = static_cast<int>(v.size()) - 1;
    // The index is clamped rather than refused: in a list of four, -5 means 0 and 99 means 3.
    const auto to = v.begin() + std::clamp(index, 0, last);
    // Rotating moves one component and shifts those between, keeping their order. In A, B, C, D
    // moving D to 1 gives A, D, B, C, and moving A to 2 gives B, C, A, D.
    if (to < from) std::rotate(to, from, from + 1);
    else if (to > from) std::rotate(from, from + 1, to + 1);
}

TComponent* TComponent::FindComponent(std::string_view name) const {
    // An unnamed component is not in the index, so an empty name finds nothing. The search covers
    // the components owned directly, not those further down.
    if (name.empty()) return nullptr;
    auto it = FNameIndex.find(name);
    return it == FNameIndex.end() ? nullptr : it->second;
}

void TComponent::InsertComponent(TComponent* c) {
    if (!c) return;
    // A component has one owner at a time, so the former one lets go first and its handlers hear
    // of the removal.
    if (c->FOwner) c->FOwner->RemoveComponent(c);
    if (!c->FName.empty()) {
        if (FindComponent(c->FName))
            throw EComponentError("A component named " + c->FName + " already exists in " + DisplayName());
        FNameIndex[c->FName] = c;
    }
    FComponents.push_back(c);
    c->FOwner = this;
    if (HasState(csDesigning)) c->SetDesigning(true);
    // Sent last, when list, index, owner and design state agree, so a handler can look the
    // component up here.
    Notification(c, TOperation::opInsert);
}

void TComponent::RemoveComponent(TComponent* c) {
    if (!c || c->FOwner != this) return;
    try {
        // The notice goes out while the component is still listed and named. After it the list is
        // searched anew, as a handler may have changed it.
        Notification(c, TOperation::opRemove);
    } catch (...) {
        // The component leaves whatever a handler says.
    }
    // Searches from the end because DestroyComponents frees the last component first. A reverse
    // iterator's base lies one place past its element, hence std::next before base to erase the
    // element itself.
    auto it = std::find(FComponents.rbegin(), FComponents.rend(), c);
    if (it != FComponents.rend()) FComponents.erase(std::next(it).base());
    if (!c->FName.empty()) {
        auto n = FNameIndex.find(std::string_view(c->FName));
        if (n != FNameIndex.end() && n->second == c) FNameIndex.erase(n);
    }
    c->FOwner = nullptr;
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    if (value) FComponentState |= csDesigning;
    else FComponentState &= ~static_cast<unsigned>(csDesigning);
    if (setChildren)
        for (TComponent* c : FComponents) c->SetDesigning(value, true);
}

// Sets both flags to exactly the given values, so passing false clears a flag. Loaded clears
// csLoading alone and leaves csReading as it is.
void TComponent::SetLoadingState(bool loading, bool reading) {
    if (loading) FComponentState |= csLoading;
    else FComponentState &= ~static_cast<unsigned>(csLoading);
    if (reading) FComponentState |= csReading;
    else FComponentState &= ~static_cast<unsigned>(csReading);
}

void TComponent::Loaded() { FComponentState &= ~static_cast<unsigned>(csLoading); }

void TComponent::RemoveNotification(TComponent* c) {
    FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), c), FFreeNotifies.end());
}

void TComponent::Notification(TComponent* component, TOperation operation) {
    // On a removal the links between the two components are dropped on both sides first, so
    // neither is told again later. The notice then passes to the owned components, each of which
    // forwards it to its own; an override must call this version to keep that going.
    if (operation == TOperation::opRemove && component) RemoveFreeNotification(component);
    // While a form is being read, insertions are not passed down to the components already
    // present.
    if (operation == TOperation::opInsert && HasState(csReading)) return;
    // Index loop: a handler may destroy or add components of this owner.
    for (std::size_t i = 0; i < FComponents.size(); ++i) {
        TComponent* c = FComponents[i];
        if (c != component) c->Notification(component, operation);
    }
}

void TComponent::FreeNotification(TComponent* component) {
    if (!component || component == this) return;
    // The link is kept on both sides, so whichever component goes first tells the other and
    // removes itself from that one's list. Asking twice adds nothing.
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
    if (std::find(component->FFreeNotifies.begin(), component->FFreeNotifies.end(), this) ==
        component->FFreeNotifies.end())
        component->FFreeNotifies.push_back(this);
}

void TComponent::RemoveFreeNotification(TComponent* component) {
    if (!component) return;
    RemoveNotification(component);
    component->RemoveNotification(this);
}

// ---------------------------------------------------------------- TList ---

int TList::Add(void* item) {
    FItems.push_back(item);
    return Count() - 1;
}

void* TList::Get(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    return FItems[static_cast<std::size_t>(index)];
}

void TList::Put(int index, void* item) {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    FItems[static_cast<std::size_t>(index)] = item;
}

int TList::IndexOf(void* item) const {
    auto it = std::find(FItems.begin(), FItems.end(), item);
    return it == FItems.end() ? -1 : static_cast<int>(it - FItems.begin());
}

void TList::Delete(int index) {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ")");
    // The list holds plain pointers; taking one out does not destroy what it points to.
    FItems.erase(FItems.begin() + index);
}

int TList::Remove(void* item) {
    int i = IndexOf(item);
    if (i >= 0) Delete(i);
    // Returns the place the item had, or -1 if it was absent. With duplicates just the first is
    // removed.
    return i;
}

// -------------------------------------------------------------- streams ---

std::int64_t TStream::Size() {
    // The size is found by seeking to the end and back, so this works for streams that can seek
    // and leaves the position where it was.
    std::int64_t pos = Position();
    std::int64_t end = Seek(0, TSeekOrigin::soEnd);
    SetPosition(pos);
    return end;
}

void TStream::ReadBuffer(void* buffer, std::int64_t count) {
    // The position is taken before reading so that the error names where the read began. One short
    // Read counts as a failure, and a count of zero or less does nothing.
    std::int64_t pos = Position();
    if (count > 0 && Read(buffer, count) != count)
        throw EReadError("Stream read error: " + std::to_string(count) + " bytes asked", {}, 0, pos);
}

void TStream::WriteBuffer(const void* buffer, std::int64_t count) {
    std::int64_t pos = Position();
    if (count > 0 && Write(buffer, count) != count)
        throw EWriteError("Stream write error: " + std::to_string(count) + " bytes", pos);
}

std::string TStream::ReadRest() {
    std::string out;
    char buf[65536];
    for (;;) {
        // Reads from the current position in blocks of 64 KB. A short block is no end; reading
        // stops when a call returns zero or less.
        std::int64_t n = Read(buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

std::int64_t TMemoryStream::Read(void* buffer, std::int64_t count) {
    // The position may lie past the end after a Seek, which reads as the end of the data. With 10
    // bytes, position 8 and a count of 5, two bytes are copied.
    if (count <= 0 || FPos >= Size()) return 0;
    std::int64_t n = std::min(count, Size() - FPos);
    std::memcpy(buffer, FData.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
}

std::int64_t TMemoryStream::Write(const void* buffer, std::int64_t count) {
    if (count <= 0) return 0;
    // Grows the data to the end of the write, and resize fills a gap with zero bytes. With size 3
    // and position 5, writing 2 bytes gives size 7 with bytes 3 and 4 zero.
    if (FPos + count > Size()) FData.resize(static_cast<std::size_t>(FPos + count));
    std::memcpy(FData.data() + FPos, buffer, static_cast<std::size_t>(count));
    FPos += count;
    return count;
}

std::int64_t TMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
    std::int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? FPos : Size();
    // Offset -4 from the end of 10 bytes gives 6. A target before the start raises with the
    // position unchanged; one past the end is accepted, and the data grows on the next write.
    std::int64_t target = base + offset;
    if (target < 0) throw EStreamError("Stream seek before the start (" + std::to_string(target) + ")");
    FPos = target;
    return FPos;
}

void TMemoryStream::SetSize(std::int64_t size) {
    if (size < 0) throw EStreamError("Negative stream size");
    FData.resize(static_cast<std::size_t>(size));
    if (FPos > size) FPos = size;
}

void TMemoryStream::Clear() {
    FData.clear();
    FPos = 0;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
    // A folder opens as a stream that reads nothing: name it for what it is.
    std::error_code ec;
    if (std::filesystem::is_directory(fileName, ec)) throw EFOpenError("Cannot open file " + fileName + ": it is a folder");
    std::ifstream in(fileName, std::ios::binary);
    if (!in) throw EFOpenError("Cannot open file " + fileName);
    // The content is gathered aside and assigned at the end, so an error leaves the old data in
    // place. An empty file sets the fail bit on ss, not on the input, and therefore loads as empty
    // data.
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw EReadError("Cannot read file " + fileName, fileName);
    FData = ss.str();
    FPos = 0;
}

void TMemoryStream::SaveToFile(const std::string& fileName) const {
    std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
    if (!out) throw EFOpenError("Cannot create file " + fileName);
    out.write(FData.data(), static_cast<std::streamsize>(FData.size()));
    // The output is buffered, so it is flushed before the check; otherwise a full disk could show
    // up only when the file closes, where nobody would look.
    out.flush();
    if (!out) throw EWriteError("Cannot write file " + fileName);
}

void TMemoryStream::LoadFromStream(TStream& source) {
    // Takes the whole source from its start whatever its position, and leaves it read to its end.
    // SaveToStream below likewise writes all data regardless of FPos.
    source.SetPosition(0);
    FData = source.ReadRest();
    FPos = 0;
}

void TMemoryStream::SaveToStream(TStream& dest) const {
    dest.WriteBuffer(FData.data(), static_cast<std::int64_t>(FData.size()));
}

// ---------------------------------------------------------- collections ---

const TClassInfo& TCollectionItem::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCollectionItem, TPersistent>("TCollectionItem");
    return info;
}

int TCollectionItem::Index() const { return FCollection ? FCollection->IndexOf(this) : -1; }

const TClassInfo& TCollection::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TCollection, TPersistent>("TCollection");
    return info;
}

TCollection::TCollection(const TClassInfo& itemClass, TItemFactory factory)
    : FItemClass(&itemClass), FFactory(std::move(factory)) {}

TCollection::~TCollection() = default;

TCollectionItem* TCollection::GetItem(int index) const {
    if (index < 0 || index >= Count())
        throw EListError("List index out of bounds (" + std::to_string(index) + ") in a collection of " +
                         FItemClass->Name);
    return FItems[static_cast<std::size_t>(index)].get();
}

TCollectionItem* TCollection::Add() {
    // The factory's product is checked against the declared item class before it joins the list.
    // The check uses the actual class, so items of a subclass are accepted.
    std::unique_ptr<TCollectionItem> item = FFactory();
    if (!item || !item->ClassType().InheritsFrom(*FItemClass))
        throw EInvalidCast("A collection of " + FItemClass->Name + " was given an item of another class");
    item->FCollection = this;
    FItems.push_back(std::move(item));
    Changed();
    return FItems.back().get();
}

void TCollection::Delete(int index) {
    GetItem(index);
    auto it = FItems.begin() + index;
    // The item is out of the list before it is destroyed, so its destructor sees a consistent
    // collection without it. OnChange comes after both.
    std::unique_ptr<TCollectionItem> gone = std::move(*it);
    FItems.erase(it);
    gone.reset();
    Changed();
}

void TCollection::Clear() {
    if (FItems.empty()) return;
    // Items go last first, each while the others are still in place.
    while (!FItems.empty()) FItems.pop_back();
    Changed();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

} // namespace vcl
