// PropertyTables: builders of the published property tables of a class
// (Published<C>), which form files, the object inspector and
// Get/SetPropertyText read.
#pragma once

#include "ClassRegistry.h"
#include "Component.h"

#include <any>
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

// ----------------------------------------------------- property helpers ---

// Builders for property tables. C is the declaring class; getters and setters
// are member functions of C.
template <class C>
struct Published {
    // In the builders that take def, nullopt leaves Default unset; a given value is stored in the
    // same TValue form that Get returns, so the two can be compared.
    template <class G, class S>
    static TPropInfo Integer(std::string name, G get, S set, std::optional<std::int64_t> def);
    template <class G, class S>
    static TPropInfo Float(std::string name, G get, S set, std::optional<double> def);
    template <class G, class S>
    static TPropInfo Boolean(std::string name, G get, S set, std::optional<bool> def);
    template <class G, class S>
    static TPropInfo String(std::string name, G get, S set, std::optional<std::string> def);
    template <class G, class S>
    static TPropInfo Enum(std::string name, std::vector<std::string> names, G get, S set, std::optional<int> def);
    // A set held as a bit mask over the member names.
    template <class G, class S>
    static TPropInfo Set(std::string name, std::vector<std::string> names, G get, S set, std::optional<unsigned> def);
    // A reference to a component of class T (or a subclass); default none.
    template <class T, class G, class S>
    static TPropInfo Ref(std::string name, G get, S set);
    // An event held in a TEvent member of C.
    template <class Ev>
    static TPropInfo Event(std::string name, Ev C::*field);
    // A nested persistent object (for example Font).
    template <class G>
    static TPropInfo Object(std::string name, G get);
    // A published field that form reading binds to the component of its name.
    template <class T>
    static TFieldInfo Field(std::string name, T* C::*field);
    // A published method for event binding.
    template <class... A>
    static TMethodInfo Method(std::string name, void (C::*method)(A...));
};

namespace detail {
// Finds the type a setter takes, without const and reference: void (TFont::*)(const std::string&)
// gives std::string. The general template has no definition, so a setter that does not take
// exactly one parameter fails to compile.
template <class S>
struct SetterArg;
template <class K, class R, class A>
struct SetterArg<R (K::*)(A)> {
    using type = std::remove_cvref_t<A>;
};
// Being noreturn, this lets the setters below use a value right after the failed check, with no
// return of their own.
[[noreturn]] void WrongValue(const std::string& prop, const char* expected, const TValue& got);
std::int64_t ToInteger(const std::string& prop, const TValue& v);
[[noreturn]] void OutOfRange(const std::string& prop, std::int64_t v);
int EnumIndex(const std::string& prop, const std::vector<std::string>& names, const TValue& v);
unsigned SetMask(const std::string& prop, const std::vector<std::string>& names, const TValue& v);
TSetValue MaskToSet(const std::vector<std::string>& names, unsigned mask);
// The std::any holds a bound event; Published::Event unpacks it and checks its type.
std::any BindMethodOf(TComponent& root, const std::string& name);
[[noreturn]] void WrongHandler(const std::string& prop, const std::string& handler);
// The parameter types of an event type TEvent<A...>, as TypeNameOf names them.
template <class Ev>
struct EventArgs;
template <class... A>
struct EventArgs<TEvent<A...>> {
    // One entry per parameter, in declaration order; empty for an event without parameters.
    static std::vector<std::string> TypeNames();
};
// A type's name as the code spells it, without namespaces (TAlign,
// TEvent<TObject*, TTreeNode*>); TEvent<TObject*> reads TNotifyEvent.
std::string TypeNameOf(const std::type_info& type);

template <class... A>
std::vector<std::string> EventArgs<TEvent<A...>>::TypeNames() {
    // typeid drops a reference: a handler's out parameter (bool& AllowEdit) keeps its '&'.
    return {(TypeNameOf(typeid(A)) + (std::is_lvalue_reference_v<A> ? "&" : ""))...};
}
}  // namespace detail

// Like the other builders, this captures the member pointers in lambdas that take a plain TObject.
// The static_cast to C is unchecked, so the entry may only be used on objects that are a C. The
// getter is called on a const C and has to be a const member.
template <class C>
template <class G, class S>
TPropInfo Published<C>::Integer(std::string name, G get, S set, std::optional<std::int64_t> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Integer;
    if (def) p.Default = TValue(*def);
    p.Get = [get](const TObject& o) { return TValue(static_cast<std::int64_t>((static_cast<const C&>(o).*get)())); };
    p.Set = [set, name](TObject& o, const TValue& v) {
        using Arg = typename detail::SetterArg<S>::type;
        const std::int64_t i = detail::ToInteger(name, v);
        // The check comes before the cast, which would otherwise wrap: 3000000000 for an int
        // setter ends in OutOfRange. Enums and bool skip it because std::in_range does not accept
        // them.
        if constexpr (std::is_integral_v<Arg> && !std::is_same_v<Arg, bool>) {
            if (!std::in_range<Arg>(i)) detail::OutOfRange(name, i);
        }
        (static_cast<C&>(o).*set)(static_cast<Arg>(i));
    };
    return p;
}

template <class C>
template <class G, class S>
TPropInfo Published<C>::Float(std::string name, G get, S set, std::optional<double> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Float;
    if (def) p.Default = TValue(*def);
    p.Get = [get](const TObject& o) { return TValue(static_cast<double>((static_cast<const C&>(o).*get)())); };
    p.Set = [set, name](TObject& o, const TValue& v) {
        // Left without a value on purpose: the last branch below does not return, so d is set
        // whenever the setter is reached. Whole numbers are accepted too, so an integer 2 sets
        // 2.0.
        double d;
        if (auto* f = std::get_if<double>(&v)) d = *f;
        else if (auto* i = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*i);
        else detail::WrongValue(name, "a number", v);
        (static_cast<C&>(o).*set)(d);
    };
    return p;
}

template <class C>
template <class G, class S>
TPropInfo Published<C>::Boolean(std::string name, G get, S set, std::optional<bool> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Boolean;
    if (def) p.Default = TValue(*def);
    p.Get = [get](const TObject& o) { return TValue(static_cast<bool>((static_cast<const C&>(o).*get)())); };
    p.Set = [set, name](TObject& o, const TValue& v) {
        // Only a real bool passes; an integer 0 or 1 is refused, not converted.
        auto* b = std::get_if<bool>(&v);
        if (!b) detail::WrongValue(name, "True or False", v);
        (static_cast<C&>(o).*set)(*b);
    };
    return p;
}

template <class C>
template <class G, class S>
TPropInfo Published<C>::String(std::string name, G get, S set, std::optional<std::string> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::String;
    if (def) p.Default = TValue(*def);
    // Makes its own string, so the value stays valid when the property later changes, even if the
    // getter returns a reference.
    p.Get = [get](const TObject& o) { return TValue(std::string((static_cast<const C&>(o).*get)())); };
    p.Set = [set, name](TObject& o, const TValue& v) {
        auto* s = std::get_if<std::string>(&v);
        if (!s) detail::WrongValue(name, "a string", v);
        (static_cast<C&>(o).*set)(*s);
    };
    return p;
}

// The position in names is the enumerator's value, both ways, so names must follow the enum from 0
// without gaps.
template <class C>
template <class G, class S>
TPropInfo Published<C>::Enum(std::string name, std::vector<std::string> names, G get, S set, std::optional<int> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Enumeration;
    p.Names = names;
    p.TypeName = detail::TypeNameOf(typeid(typename detail::SetterArg<S>::type));
    // A default outside names makes at() throw std::out_of_range while the table is being built,
    // not when the property is used.
    if (def) p.Default = TValue(TIdent{names.at(static_cast<std::size_t>(*def))});
    p.Get = [get, names](const TObject& o) {
        // A value beyond the names is still readable, as its number: with three names, 5 gives the
        // identifier "5".
        auto i = static_cast<std::size_t>((static_cast<const C&>(o).*get)());
        return TValue(TIdent{i < names.size() ? names[i] : std::to_string(i)});
    };
    p.Set = [set, name, names](TObject& o, const TValue& v) {
        using E = typename detail::SetterArg<S>::type;
        (static_cast<C&>(o).*set)(static_cast<E>(detail::EnumIndex(name, names, v)));
    };
    return p;
}

// Works like Enum, but the value is a mask that MaskToSet and SetMask translate, so names must
// keep the order of the bits.
template <class C>
template <class G, class S>
TPropInfo Published<C>::Set(std::string name, std::vector<std::string> names, G get, S set,
                            std::optional<unsigned> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Set;
    p.Names = names;
    // An integer type's own name would say nothing about the set, so TypeName stays unset here and
    // the caller may fill it in, as TFont does for Style.
    if constexpr (!std::is_integral_v<typename detail::SetterArg<S>::type>)
        p.TypeName = detail::TypeNameOf(typeid(typename detail::SetterArg<S>::type));
    if (def) p.Default = TValue(detail::MaskToSet(names, *def));
    p.Get = [get, names](const TObject& o) {
        return TValue(detail::MaskToSet(names, static_cast<unsigned>((static_cast<const C&>(o).*get)())));
    };
    p.Set = [set, name, names](TObject& o, const TValue& v) {
        using E = typename detail::SetterArg<S>::type;
        (static_cast<C&>(o).*set)(static_cast<E>(detail::SetMask(name, names, v)));
    };
    return p;
}

template <class C>
template <class T, class G, class S>
TPropInfo Published<C>::Ref(std::string name, G get, S set) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Class;
    // Asks for T's class information while the table is built, so T must be a complete type here.
    p.RefClass = &T::StaticClass();
    p.Default = TValue(TComponentRef{});
    p.Get = [get](const TObject& o) {
        return TValue(TComponentRef{static_cast<TComponent*>((static_cast<const C&>(o).*get)())});
    };
    p.Set = [set, name](TObject& o, const TValue& v) {
        auto* r = std::get_if<TComponentRef>(&v);
        if (!r) detail::WrongValue(name, "a component reference", v);
        T* target = nullptr;
        // An empty reference skips the type check and passes nullptr to the setter. A component of
        // the wrong class raises before the setter runs, so the property keeps its old value.
        if (r->Component) {
            target = dynamic_cast<T*>(r->Component);
            if (!target)
                throw EPropertyError("Property " + name + " needs a " + T::StaticClass().Name + ", but " +
                                     r->Component->DisplayName() + " is a " + r->Component->ClassName());
        }
        (static_cast<C&>(o).*set)(target);
    };
    return p;
}

// Reads and writes the event member itself, with no getter or setter between, so C is not told
// when a handler changes.
template <class C>
template <class Ev>
TPropInfo Published<C>::Event(std::string name, Ev C::*field) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Method;
    p.Default = TValue(TMethodRef{});
    p.EventType = &typeid(Ev);
    p.TypeName = detail::TypeNameOf(typeid(Ev));
    p.ParamTypes = detail::EventArgs<Ev>::TypeNames();
    p.ParamNames = TEventParamNames<Ev>::Names();
    p.Get = [field](const TObject& o) {
        const Ev& ev = static_cast<const C&>(o).*field;
        // Gives the handler's name but no root. To set the value again, the caller must first fill
        // in the Root in which the name is to be found.
        return TValue(TMethodRef{nullptr, ev ? ev.Name() : std::string()});
    };
    p.Set = [field, name](TObject& o, const TValue& v) {
        auto* m = std::get_if<TMethodRef>(&v);
        if (!m) detail::WrongValue(name, "a handler name", v);
        Ev& ev = static_cast<C&>(o).*field;
        // An empty name unhooks the event. This is tested before Root because clearing needs no
        // lookup.
        if (m->Name.empty()) {
            ev = Ev();
            return;
        }
        if (!m->Root) throw EPropertyError("Property " + name + ": no root to find handler " + m->Name);
        std::any bound = detail::BindMethodOf(*m->Root, m->Name);
        // The any must hold exactly Ev: a TEvent<TObject*> is not converted to an event with more
        // parameters. This form of any_cast returns null on a mismatch instead of throwing. The
        // event is assigned last, so any failure leaves the old handler in place.
        auto* typed = std::any_cast<Ev>(&bound);
        if (!typed) detail::WrongHandler(name, m->Name);
        ev = *typed;
    };
    return p;
}

// Sets neither Default, Get nor Set: the nested object is reached through GetObject and changed
// through its own properties. The getter must return a reference to an object that outlives the
// call, since its address is handed out.
template <class C>
template <class G>
TPropInfo Published<C>::Object(std::string name, G get) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Object;
    p.GetObject = [get](TObject& o) -> TPersistent* { return &(static_cast<C&>(o).*get)(); };
    return p;
}

template <class C>
template <class T>
TFieldInfo Published<C>::Field(std::string name, T* C::*field) {
    TFieldInfo f;
    f.Name = name;
    f.Class = &T::StaticClass();
    // Null clears the field. Another component must be a T, or the call raises and the field keeps
    // its old pointer. The field only refers to the component and does not own it.
    f.Set = [field, name](TObject& o, TComponent* c) {
        T* target = nullptr;
        if (c) {
            target = dynamic_cast<T*>(c);
            if (!target)
                throw EPropertyError("Field " + name + " needs a " + T::StaticClass().Name + ", but " +
                                     c->DisplayName() + " is a " + c->ClassName());
        }
        static_cast<C&>(o).*field = target;
    };
    return f;
}

// A's types are taken from the method's signature, so the event made by Bind matches it exactly: a
// method taking (TObject*) yields a TEvent<TObject*>, the type that Event's Set insists on.
template <class C>
template <class... A>
TMethodInfo Published<C>::Method(std::string name, void (C::*method)(A...)) {
    TMethodInfo m;
    m.Name = name;
    // The table entry holds only the method; the object is tied in at each Bind call, so one entry
    // serves all instances of C. The event keeps a pointer to that object.
    m.Bind = [method, name](TObject& o) -> std::any {
        return std::any(TEvent<A...>(&static_cast<C&>(o), method, name));
    };
    return m;
}

}  // namespace vcl
