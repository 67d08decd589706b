// ClassRegistry: run-time class information and the class registry.
//
//  - TObject: root class with run-time class information (TClassInfo).
//  - TClassInfo: a class's name, parent, factory, published properties (in
//    declaration order), published methods (event handlers a form file can
//    bind by name) and custom data blocks. The class registry maps names to
//    class information so that form files can create components by class name.
//  - TEvent<Args...>: a handler bound to an object, with the handler's name.
//  - TPersistent: the base of objects whose published state is stored.
// The builders of property tables (Published<C>) are in PropertyTables.h.
#pragma once

#include "Guard.h"
#include "SysUtils.h"

#include <any>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace vcl {

class TObject;
class TPersistent;
class TComponent;
class TClassInfo;

// -------------------------------------------------------------- TObject ---

class TObject : public TGuarded {
public:
    TObject() = default;
    ~TObject() override = default;
    static const TClassInfo& StaticClass();
    virtual const TClassInfo& ClassType() const { return StaticClass(); }
    std::string ClassName() const;
    bool InheritsFrom(const TClassInfo& cls) const;
};

// Declares a class's run-time information. Put it first in the class body;
// define StaticClass() in the source file with MakeClassInfo.
#define VCL_DECLARE_CLASS(Cls)                                                    \
public:                                                                           \
    static const ::vcl::TClassInfo& StaticClass();                                \
    const ::vcl::TClassInfo& ClassType() const override { return StaticClass(); } \
                                                                                  \
private:

// Checked down-cast: raises EInvalidCast naming both classes.
template <class T>
T& As(TObject& obj);
template <class T>
T* As(TObject* obj) {
    return obj ? &As<T>(*obj) : nullptr;
}

// ------------------------------------------------------------ events ---

// Counts the assignments of every event in the process: an answer drawn from
// which handlers are empty stands while the count stands still.
struct TEventAssignments {
    static std::uint64_t Now() noexcept { return FCount.load(std::memory_order_relaxed); }
    static void Count() noexcept { FCount.fetch_add(1, std::memory_order_relaxed); }

private:
    inline static std::atomic<std::uint64_t> FCount{0};
};

// A handler bound to an object. Empty when no handler is assigned; test it
// with operator bool before calling. The name is the published method's name
// when the handler came from a form file (empty for handlers set in code).
// Every assignment is counted (TEventAssignments).
template <class... Args>
class TEvent {
public:
    using Function = std::function<void(Args...)>;
    TEvent() = default;
    TEvent(std::nullptr_t) {}
    TEvent(const TEvent&) = default;
    TEvent(TEvent&&) noexcept = default;
    TEvent& operator=(const TEvent& other) {
        TEvent copy(other);
        return *this = std::move(copy);
    }
    TEvent& operator=(TEvent&& other) noexcept {
        FObject = other.FObject;
        FName = std::move(other.FName);
        FFn = std::move(other.FFn);
        TEventAssignments::Count();
        return *this;
    }
    ~TEvent() = default;
    template <class C>
    TEvent(C* obj, void (C::*method)(Args...), std::string name = {})
        : FObject(obj),
          FName(std::move(name)),
          FFn([obj, method](Args... a) { (obj->*method)(std::forward<Args>(a)...); }) {}
    TEvent(TObject* obj, Function fn, std::string name = {})
        : FObject(obj), FName(std::move(name)), FFn(std::move(fn)) {}

    explicit operator bool() const { return static_cast<bool>(FFn); }
    void operator()(Args... a) const {
        if (FFn) FFn(std::forward<Args>(a)...);
    }
    TObject* Object() const { return FObject; }
    const std::string& Name() const { return FName; }

private:
    TObject* FObject = nullptr;
    std::string FName;
    Function FFn;
};

using TNotifyEvent = TEvent<TObject*>;

// The parameter names of an event type, for references and handlers'
// declarations. Specialise it beside an event type's declaration; an event
// property whose type has none (or shares its type with events that name
// their parameters otherwise) names them with TPropInfo::Params.
template <class Ev>
struct TEventParamNames {
    static std::vector<std::string> Names() { return {}; }
};
template <>
struct TEventParamNames<TNotifyEvent> {
    static std::vector<std::string> Names() { return {"Sender"}; }
};

// ----------------------------------------------------- property values ---

// An identifier written without quotes: an enumeration member, True/False are
// parsed as bool instead.
struct TIdent {
    std::string Name;
    bool operator==(const TIdent&) const = default;
};
// The members of a set.
struct TSetValue {
    std::vector<std::string> Members;
    bool operator==(const TSetValue&) const = default;
};
// An event value: the handler's name and the root whose method table holds it.
struct TMethodRef {
    TComponent* Root = nullptr;
    std::string Name;
    bool operator==(const TMethodRef&) const = default;
};
// A reference to a component (or none).
struct TComponentRef {
    TComponent* Component = nullptr;
    bool operator==(const TComponentRef&) const = default;
};

using TValue =
    std::variant<std::monostate, std::int64_t, double, bool, std::string, TIdent, TSetValue, TComponentRef, TMethodRef>;

std::string ValueTypeName(const TValue& v);

enum class TTypeKind { Integer, Float, Boolean, String, Enumeration, Set, Class, Method, Object };
const char* TypeKindName(TTypeKind k);

// One published property. Get and Set work on the declaring class's objects;
// the owner of the table guarantees the down-cast.
struct TPropInfo {
    std::string Name;
    TTypeKind Kind = TTypeKind::Integer;
    // Enumeration and Set: the member names, in order of their values.
    std::vector<std::string> Names;
    // Class: the class a referenced component must be of.
    const TClassInfo* RefClass = nullptr;
    // The default; a value equal to it is not written. None: always written.
    std::optional<TValue> Default;
    std::function<TValue(const TObject&)> Get;
    std::function<void(TObject&, const TValue&)> Set;
    // Object kind: the nested object whose own properties are published.
    std::function<TPersistent*(TObject&)> GetObject;
    // The value's type as the code names it (an enumeration's or set's type,
    // an event's TEvent type), namespaces left out; "" where only the kind
    // is known.
    std::string TypeName;
    // Method kind: the TEvent type of the handlers the property takes.
    const std::type_info* EventType = nullptr;
    // Method kind: the handlers' parameter types as the code names them and
    // their names, in order (a name may be missing where none was given).
    std::vector<std::string> ParamTypes;
    std::vector<std::string> ParamNames;
    // One line for the class reference: what the property does, its effect,
    // its units. Given where the property is declared.
    std::string Description;

    // Chained on a property builder's result where the property is declared:
    // Published<C>::Integer(...).Doc("..."), Published<C>::Event(...).Params({"Sender", "Node"}).
    TPropInfo& Doc(std::string text) & {
        Description = std::move(text);
        return *this;
    }
    TPropInfo Doc(std::string text) && {
        Description = std::move(text);
        return std::move(*this);
    }
    TPropInfo& Params(std::vector<std::string> names) & {
        ParamNames = std::move(names);
        return *this;
    }
    TPropInfo Params(std::vector<std::string> names) && {
        ParamNames = std::move(names);
        return std::move(*this);
    }
};

// A published method that form files can bind to event properties by name.
// Bind returns the TEvent of the method's type, bound to the given object.
struct TMethodInfo {
    std::string Name;
    std::function<std::any(TObject&)> Bind;
};

// A block of data that a component reads and writes itself (the tree view's
// nodes, an in-memory table's records), as lines of text.
struct TCustomDataInfo {
    std::string Name;
    std::function<void(TObject&, const std::vector<std::string>&)> Read;
    // Returns nothing when there is nothing to store.
    std::function<std::optional<std::vector<std::string>>(const TObject&)> Write;
};

// A published field: a member of a root class that form reading sets to the
// owned component of the same name (a dialog's Label1, Button1, ...).
struct TFieldInfo {
    std::string Name;
    const TClassInfo* Class = nullptr;  // the field's declared class
    std::function<void(TObject&, TComponent*)> Set;
};

class TClassInfo {
public:
    std::string Name;
    const TClassInfo* Parent = nullptr;
    // Creates an instance owned by the given owner; empty for abstract classes
    // and for classes that are not components.
    std::function<TComponent*(TComponent*)> Create;
    std::vector<TPropInfo> Props;      // this class's own, in declaration order
    std::vector<TMethodInfo> Methods;  // this class's own published methods
    std::vector<TCustomDataInfo> CustomData;
    std::vector<TFieldInfo> Fields;  // this class's own published fields

    bool InheritsFrom(const TClassInfo& other) const;
    // All published properties, base class first, each in declaration order.
    std::vector<const TPropInfo*> AllProps() const;
    const TPropInfo* FindProp(std::string_view name) const;
    const TMethodInfo* FindMethod(std::string_view name) const;
    const TCustomDataInfo* FindCustomData(std::string_view name) const;
    const TFieldInfo* FindField(std::string_view name) const;
};

// Builds the class information of C with base B.
template <class C, class B>
TClassInfo MakeClassInfo(std::string name, std::vector<TPropInfo> props = {}, std::vector<TMethodInfo> methods = {},
                         std::vector<TCustomDataInfo> custom = {}, std::vector<TFieldInfo> fields = {}) {
    TClassInfo info;
    info.Name = std::move(name);
    info.Parent = &B::StaticClass();
    info.Props = std::move(props);
    info.Methods = std::move(methods);
    info.CustomData = std::move(custom);
    info.Fields = std::move(fields);
    if constexpr (!std::is_abstract_v<C> && std::is_constructible_v<C, TComponent*> &&
                  std::is_base_of_v<TComponent, C>) {
        info.Create = [](TComponent* owner) -> TComponent* { return new C(owner); };
    }
    return info;
}

// Class registry: form files create components by class name.
void RegisterClass(const TClassInfo& cls);
void UnRegisterClass(const TClassInfo& cls);
const TClassInfo* GetClass(std::string_view name);   // nullptr when unknown
const TClassInfo& FindClass(std::string_view name);  // raises EClassNotFound
// Every registered class, ordered by lower-case name (a package loader
// compares two of these lists to see what a module registered).
std::vector<const TClassInfo*> RegisteredClasses();

// A class name a form text may give for the class another component chooses:
// `object Orders: TTable` with `Connection = Database` is read as the table
// class Database's kind of connection offers. `Property` names the reference
// in the object's text; the component it names must be read before. `Choose`
// returns the class to create for it, or nullptr when it offers none. The
// component keeps the name it was read under and is written back under it.
struct TClassChoice {
    std::string Property;
    std::function<const TClassInfo*(TComponent& chooser)> Choose;
};
// Registers `name` (letter case ignored) while the returned registrar lives;
// a name that is a class, or another choice, already raises EComponentError.
class TClassChoiceRegistrar {
public:
    TClassChoiceRegistrar(std::string name, TClassChoice choice);
    ~TClassChoiceRegistrar();
    TClassChoiceRegistrar(const TClassChoiceRegistrar&) = delete;
    TClassChoiceRegistrar& operator=(const TClassChoiceRegistrar&) = delete;

private:
    std::string FKey;
};
const TClassChoice* GetClassChoice(std::string_view name);  // nullptr when none

// Registers classes when a module loads and withdraws them when it unloads.
class TClassRegistrar {
public:
    explicit TClassRegistrar(std::vector<const TClassInfo*> classes);
    ~TClassRegistrar();
    TClassRegistrar(const TClassRegistrar&) = delete;
    TClassRegistrar& operator=(const TClassRegistrar&) = delete;

private:
    std::vector<const TClassInfo*> FClasses;
};

// --------------------------------------------------------- TPersistent ---

class TPersistent : public TObject {
    VCL_DECLARE_CLASS(TPersistent)
public:
    // Copies the published state of another object of a compatible class.
    virtual void Assign(const TPersistent& source);
};

// ====================================================== implementations ===

template <class T>
T& As(TObject& obj) {
    if (auto* p = dynamic_cast<T*>(&obj)) return *p;
    throw EInvalidCast("Invalid class typecast: " + obj.ClassName() + " is not " + T::StaticClass().Name);
}

}  // namespace vcl
