// Classes: the object and component model.
//
//  - TObject: root class with run-time class information (TClassInfo).
//  - TClassInfo: a class's name, parent, factory, published properties (in
//    declaration order), published methods (event handlers a form file can
//    bind by name) and custom data blocks. The class registry maps names to
//    class information so that form files can create components by class name.
//  - TComponent: ownership (an owner destroys what it owns), names, lookup,
//    component state, Loaded, Notification and free notifications.
//  - TGuard<T>: a borrowed pointer that reads empty once its target is gone.
//  - TEvent<Args...>: a handler bound to an object, with the handler's name.
//  - TStream, TMemoryStream, TList.
//
// Ownership: a component is owned by the component given to its constructor
// (or by nobody). The owner destroys its components when it is destroyed.
// Destroy a component with Free() (or through TOwned<>, whose deleter calls
// Free): that runs the removal notices while the object is still whole, then
// deletes it. Deleting it directly works too; the notices then run from the
// base destructor.
#pragma once

#include "SysUtils.h"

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

class TObject;
class TPersistent;
class TComponent;
class TClassInfo;

// ---------------------------------------------------------------- guards ---

// Base of every object a TGuard can watch. The control cell is made on the
// first guard only, so objects nobody watches pay one null pointer.
class TGuarded {
public:
    TGuarded() = default;
    TGuarded(const TGuarded&) = delete;
    TGuarded& operator=(const TGuarded&) = delete;
    virtual ~TGuarded() { ClearGuards(); }

protected:
    // Makes every guard on this object read empty and tells every bail-out
    // check on the stack. Called at the start of destruction so that nothing
    // reaches the object while it is torn down.
    void ClearGuards() noexcept {
        if (FCell) *FCell = nullptr;
        for (TBailOutFrame* f = FFrames; f; f = f->Prev) f->Gone = true;
        FFrames = nullptr;
    }

private:
    template <class> friend class TGuard;
    friend class TBailOutChecker;
    struct TBailOutFrame {
        bool Gone = false;
        TBailOutFrame* Prev = nullptr;
    };
    TBailOutFrame* FFrames = nullptr;  // checks on the stack, innermost first
    std::shared_ptr<TGuarded*> Cell() {
        if (!FCell) FCell = std::make_shared<TGuarded*>(this);
        return FCell;
    }
    std::shared_ptr<TGuarded*> FCell;
};

// A cheap check, for one scope on the stack, of whether an object was
// destroyed meanwhile (by a callback it made): no allocation, no atomics.
// Checks nest strictly, as scopes do.
class TBailOutChecker {
public:
    explicit TBailOutChecker(TGuarded* obj) : FObject(obj) {
        FFrame.Prev = obj->FFrames;
        obj->FFrames = &FFrame;
    }
    ~TBailOutChecker() {
        if (!FFrame.Gone) FObject->FFrames = FFrame.Prev;
    }
    TBailOutChecker(const TBailOutChecker&) = delete;
    TBailOutChecker& operator=(const TBailOutChecker&) = delete;
    // True once the object has begun to be destroyed.
    bool ShouldBailOut() const { return FFrame.Gone; }

private:
    TGuarded* FObject;
    TGuarded::TBailOutFrame FFrame;
};

// A borrowed pointer that can never dangle: it reads nullptr once its target
// has begun to be destroyed. Copyable; costs one shared cell per target.
template <class T>
class TGuard {
public:
    TGuard() = default;
    TGuard(std::nullptr_t) {}
    TGuard(T* p) { reset(p); }
    TGuard& operator=(T* p) {
        reset(p);
        return *this;
    }
    void reset(T* p = nullptr) {
        FPtr = p;
        if (p) FCell = static_cast<TGuarded*>(p)->Cell();
        else FCell.reset();
    }
    T* get() const { return (FCell && *FCell) ? FPtr : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return get() != nullptr; }
    bool operator==(const T* p) const { return get() == p; }

private:
    std::shared_ptr<TGuarded*> FCell;
    T* FPtr = nullptr;
};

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

// A handler bound to an object. Empty when no handler is assigned; test it
// with operator bool before calling. The name is the published method's name
// when the handler came from a form file (empty for handlers set in code).
template <class... Args>
class TEvent {
public:
    using Function = std::function<void(Args...)>;
    TEvent() = default;
    TEvent(std::nullptr_t) {}
    template <class C>
    TEvent(C* obj, void (C::*method)(Args...), std::string name = {})
        : FObject(obj), FName(std::move(name)),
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

using TValue = std::variant<std::monostate, std::int64_t, double, bool, std::string, TIdent,
                            TSetValue, TComponentRef, TMethodRef>;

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
    std::vector<TPropInfo> Props;           // this class's own, in declaration order
    std::vector<TMethodInfo> Methods;       // this class's own published methods
    std::vector<TCustomDataInfo> CustomData;
    std::vector<TFieldInfo> Fields;         // this class's own published fields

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
TClassInfo MakeClassInfo(std::string name, std::vector<TPropInfo> props = {},
                         std::vector<TMethodInfo> methods = {},
                         std::vector<TCustomDataInfo> custom = {},
                         std::vector<TFieldInfo> fields = {}) {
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
const TClassInfo* GetClass(std::string_view name); // nullptr when unknown
const TClassInfo& FindClass(std::string_view name); // raises EClassNotFound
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

// ----------------------------------------------------- property helpers ---

// Builders for property tables. C is the declaring class; getters and setters
// are member functions of C.
template <class C>
struct Published {
    template <class G, class S>
    static TPropInfo Integer(std::string name, G get, S set, std::optional<std::int64_t> def);
    template <class G, class S>
    static TPropInfo Float(std::string name, G get, S set, std::optional<double> def);
    template <class G, class S>
    static TPropInfo Boolean(std::string name, G get, S set, std::optional<bool> def);
    template <class G, class S>
    static TPropInfo String(std::string name, G get, S set, std::optional<std::string> def);
    template <class G, class S>
    static TPropInfo Enum(std::string name, std::vector<std::string> names, G get, S set,
                          std::optional<int> def);
    // A set held as a bit mask over the member names.
    template <class G, class S>
    static TPropInfo Set(std::string name, std::vector<std::string> names, G get, S set,
                         std::optional<unsigned> def);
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

// --------------------------------------------------------- TPersistent ---

class TPersistent : public TObject {
    VCL_DECLARE_CLASS(TPersistent)
public:
    // Copies the published state of another object of a compatible class.
    virtual void Assign(const TPersistent& source);
};

// ------------------------------------------------------------ TComponent ---

enum class TOperation { opInsert, opRemove };

// Component state flags.
enum TComponentStateFlag : unsigned {
    csLoading = 1u << 0,
    csReading = 1u << 1,
    csDesigning = 1u << 2,
    csDestroying = 1u << 3,
};
using TComponentState = unsigned;

struct TFreeDeleter {
    void operator()(TComponent* c) const noexcept;
};
// A component owned by a plain C++ owner (not through the component model).
template <class T>
using TOwned = std::unique_ptr<T, TFreeDeleter>;

class TComponent : public TPersistent {
    VCL_DECLARE_CLASS(TComponent)
public:
    explicit TComponent(TComponent* owner);
    ~TComponent() override;

    // Runs the removal notices while the object is whole, then deletes it.
    void Free() noexcept;
    static void Free(TComponent* c) noexcept {
        if (c) c->Free();
    }

    TComponent* Owner() const { return FOwner; }
    const std::string& Name() const { return FName; }
    // Raises EComponentError for an invalid identifier or a name another
    // component of the same owner bears (letter case ignored).
    virtual void SetName(const std::string& name);

    int ComponentCount() const { return static_cast<int>(FComponents.size()); }
    TComponent* GetComponent(int index) const;          // raises EListError
    const std::vector<TComponent*>& Components() const { return FComponents; }
    int ComponentIndex() const;                         // index in the owner's list, -1 without owner
    // Moves the component to `index` in its owner's list (clamped to the
    // list), the others keeping their order; form files are written in that
    // order. No notices: nothing joins or leaves. Nothing without an owner.
    void SetComponentIndex(int index);
    // The owned component of that name, letter case ignored; an empty name
    // matches nothing. Constant time.
    TComponent* FindComponent(std::string_view name) const;

    void InsertComponent(TComponent* c);  // takes ownership
    void RemoveComponent(TComponent* c);  // gives ownership up (caller owns it)
    void DestroyComponents();

    std::int64_t Tag() const { return FTag; }
    void SetTag(std::int64_t v) { FTag = v; }

    TComponentState ComponentState() const { return FComponentState; }
    bool HasState(TComponentStateFlag f) const { return (FComponentState & f) != 0; }
    // Designing set on a component reaches every component it owns.
    void SetDesigning(bool value, bool setChildren = true);
    // Loading and reading states are set by form reading.
    void SetLoadingState(bool loading, bool reading);

    // Called by Free() first, while every override of the object can still
    // run and csDestroying is set: the place for a base class to release what a
    // subclass's handlers must see (a tree view's nodes). Must not throw.
    virtual void BeforeDestruction() {}

    // Called once after the component has been read from a form file.
    virtual void Loaded();
    // Insert and remove notices. The default forwards to every owned component
    // and drops a free-notification link to a removed component. While this
    // component is being read (csReading), insert notices are not forwarded:
    // its other components are being read too, the reader sets every
    // reference among them, and forwarding would make reading a root of n
    // components take time in n squared.
    virtual void Notification(TComponent* component, TOperation operation);
    // Asks `component` to be told (Notification with opRemove) when this
    // component is destroyed, and this one when it is: links across owners.
    void FreeNotification(TComponent* component);
    void RemoveFreeNotification(TComponent* component);

    // Path for messages: "Owner.Name" or "Name", or the class name.
    std::string DisplayName() const;

    // The class name a form text gave when that was a class choice (see
    // TClassChoice), written back in place of the class's own; else empty.
    const std::string& StreamedClassName() const { return FStreamedClassName; }
    void SetStreamedClassName(std::string name) { FStreamedClassName = std::move(name); }

    // The design position of a component that is not a control: where a
    // form designer shows its tile. Form files store it as the lines Left
    // and Top of such a component (each when it is not 0).
    int DesignLeft() const { return FDesignLeft; }
    int DesignTop() const { return FDesignTop; }
    void SetDesignPosition(int left, int top) {
        FDesignLeft = left;
        FDesignTop = top;
    }

protected:
    void SetComponentState(TComponentState s) { FComponentState = s; }

private:
    void Destroying() noexcept;
    void RemoveNotification(TComponent* c);

    TComponent* FOwner = nullptr;
    std::string FName;
    std::string FStreamedClassName;
    std::vector<TComponent*> FComponents;  // owned
    // Name -> component, letters compared without regard to case; looked up
    // by string_view without making a folded copy.
    struct TNameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept;
    };
    struct TNameEqual {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
    };
    std::unordered_map<std::string, TComponent*, TNameHash, TNameEqual> FNameIndex;
    std::vector<TComponent*> FFreeNotifies;
    std::int64_t FTag = 0;
    int FDesignLeft = 0, FDesignTop = 0;
    TComponentState FComponentState = 0;
    bool FNotified = false;
};

// ---------------------------------------------------------- collections ---

class TCollection;

// One item of a collection: a persistent object whose published properties
// are stored with the component that holds the collection. Owned by its
// collection.
class TCollectionItem : public TPersistent {
    VCL_DECLARE_CLASS(TCollectionItem)
    friend class TCollection;

public:
    TCollectionItem() = default;
    TCollection* Collection() const { return FCollection; }
    // Position in the collection, -1 outside one.
    int Index() const;

private:
    TCollection* FCollection = nullptr;
};

// An ordered list of items of one class, which it owns. A component holds it
// as a member and publishes it as an Object property; form files store it as
// `Name = < item ... end >`.
class TCollection : public TPersistent {
    VCL_DECLARE_CLASS(TCollection)
public:
    using TItemFactory = std::function<std::unique_ptr<TCollectionItem>()>;
    TCollection(const TClassInfo& itemClass, TItemFactory factory);
    // A collection of items of class T (default-constructible).
    template <class T>
    static TCollection Of() {
        return TCollection(T::StaticClass(), [] { return std::unique_ptr<TCollectionItem>(new T()); });
    }
    ~TCollection() override;

    const TClassInfo& ItemClass() const { return *FItemClass; }
    int Count() const { return static_cast<int>(FItems.size()); }
    TCollectionItem* GetItem(int index) const;  // raises EListError
    // Appends a new item and returns it (owned by the collection).
    TCollectionItem* Add();
    void Delete(int index);  // raises EListError
    void Clear();
    int IndexOf(const TCollectionItem* item) const;

    // Raised after every change of the item list (add, delete, clear).
    TNotifyEvent OnChange;

private:
    void Changed() {
        if (OnChange) OnChange(this);
    }
    const TClassInfo* FItemClass;
    TItemFactory FFactory;
    std::vector<std::unique_ptr<TCollectionItem>> FItems;
};

// --------------------------------------------------------------- TList ---

// An ordered list of untyped references; owns nothing.
class TList {
public:
    int Add(void* item);
    void* Get(int index) const;  // raises EListError
    void Put(int index, void* item);
    int Count() const { return static_cast<int>(FItems.size()); }
    int IndexOf(void* item) const;
    void Delete(int index);
    int Remove(void* item);
    void Clear() { FItems.clear(); }

private:
    std::vector<void*> FItems;
};

// ------------------------------------------------------------- streams ---

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream : public TObject {
public:
    // Reads up to count bytes; returns the number read.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;

    std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
    void SetPosition(std::int64_t pos) { Seek(pos, TSeekOrigin::soBeginning); }
    virtual std::int64_t Size();
    // Exactly count bytes or EReadError / EWriteError.
    void ReadBuffer(void* buffer, std::int64_t count);
    void WriteBuffer(const void* buffer, std::int64_t count);
    void WriteString(std::string_view s) { WriteBuffer(s.data(), static_cast<std::int64_t>(s.size())); }
    // Everything from the position to the end.
    std::string ReadRest();
};

class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override;
    std::int64_t Write(const void* buffer, std::int64_t count) override;
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
    std::int64_t Size() override { return static_cast<std::int64_t>(FData.size()); }
    void SetSize(std::int64_t size);
    void Clear();
    const char* Memory() const { return FData.data(); }
    const std::string& Data() const { return FData; }
    // Replaces the contents by the file's; the position goes to 0.
    void LoadFromFile(const std::string& fileName);
    void SaveToFile(const std::string& fileName) const;
    void LoadFromStream(TStream& source);
    void SaveToStream(TStream& dest) const;

private:
    std::string FData;
    std::int64_t FPos = 0;
};

// ====================================================== implementations ===

template <class T>
T& As(TObject& obj) {
    if (auto* p = dynamic_cast<T*>(&obj)) return *p;
    throw EInvalidCast("Invalid class typecast: " + obj.ClassName() + " is not " +
                       T::StaticClass().Name);
}

namespace detail {
template <class S>
struct SetterArg;
template <class K, class R, class A>
struct SetterArg<R (K::*)(A)> {
    using type = std::remove_cvref_t<A>;
};
[[noreturn]] void WrongValue(const std::string& prop, const char* expected, const TValue& got);
std::int64_t ToInteger(const std::string& prop, const TValue& v);
[[noreturn]] void OutOfRange(const std::string& prop, std::int64_t v);
int EnumIndex(const std::string& prop, const std::vector<std::string>& names, const TValue& v);
unsigned SetMask(const std::string& prop, const std::vector<std::string>& names, const TValue& v);
TSetValue MaskToSet(const std::vector<std::string>& names, unsigned mask);
std::any BindMethodOf(TComponent& root, const std::string& name);
[[noreturn]] void WrongHandler(const std::string& prop, const std::string& handler);
// A type's name as the code spells it, without namespaces (TAlign,
// TEvent<TObject*, TTreeNode*>); TEvent<TObject*> reads TNotifyEvent.
std::string TypeNameOf(const std::type_info& type);
} // namespace detail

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
    p.Get = [get](const TObject& o) { return TValue(std::string((static_cast<const C&>(o).*get)())); };
    p.Set = [set, name](TObject& o, const TValue& v) {
        auto* s = std::get_if<std::string>(&v);
        if (!s) detail::WrongValue(name, "a string", v);
        (static_cast<C&>(o).*set)(*s);
    };
    return p;
}

template <class C>
template <class G, class S>
TPropInfo Published<C>::Enum(std::string name, std::vector<std::string> names, G get, S set,
                             std::optional<int> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Enumeration;
    p.Names = names;
    p.TypeName = detail::TypeNameOf(typeid(typename detail::SetterArg<S>::type));
    if (def) p.Default = TValue(TIdent{names.at(static_cast<std::size_t>(*def))});
    p.Get = [get, names](const TObject& o) {
        auto i = static_cast<std::size_t>((static_cast<const C&>(o).*get)());
        return TValue(TIdent{i < names.size() ? names[i] : std::to_string(i)});
    };
    p.Set = [set, name, names](TObject& o, const TValue& v) {
        using E = typename detail::SetterArg<S>::type;
        (static_cast<C&>(o).*set)(static_cast<E>(detail::EnumIndex(name, names, v)));
    };
    return p;
}

template <class C>
template <class G, class S>
TPropInfo Published<C>::Set(std::string name, std::vector<std::string> names, G get, S set,
                            std::optional<unsigned> def) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Set;
    p.Names = names;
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
    p.RefClass = &T::StaticClass();
    p.Default = TValue(TComponentRef{});
    p.Get = [get](const TObject& o) {
        return TValue(TComponentRef{static_cast<TComponent*>((static_cast<const C&>(o).*get)())});
    };
    p.Set = [set, name](TObject& o, const TValue& v) {
        auto* r = std::get_if<TComponentRef>(&v);
        if (!r) detail::WrongValue(name, "a component reference", v);
        T* target = nullptr;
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

template <class C>
template <class Ev>
TPropInfo Published<C>::Event(std::string name, Ev C::*field) {
    TPropInfo p;
    p.Name = name;
    p.Kind = TTypeKind::Method;
    p.Default = TValue(TMethodRef{});
    p.EventType = &typeid(Ev);
    p.TypeName = detail::TypeNameOf(typeid(Ev));
    p.Get = [field](const TObject& o) {
        const Ev& ev = static_cast<const C&>(o).*field;
        return TValue(TMethodRef{nullptr, ev ? ev.Name() : std::string()});
    };
    p.Set = [field, name](TObject& o, const TValue& v) {
        auto* m = std::get_if<TMethodRef>(&v);
        if (!m) detail::WrongValue(name, "a handler name", v);
        Ev& ev = static_cast<C&>(o).*field;
        if (m->Name.empty()) {
            ev = Ev();
            return;
        }
        if (!m->Root) throw EPropertyError("Property " + name + ": no root to find handler " + m->Name);
        std::any bound = detail::BindMethodOf(*m->Root, m->Name);
        auto* typed = std::any_cast<Ev>(&bound);
        if (!typed) detail::WrongHandler(name, m->Name);
        ev = *typed;
    };
    return p;
}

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

template <class C>
template <class... A>
TMethodInfo Published<C>::Method(std::string name, void (C::*method)(A...)) {
    TMethodInfo m;
    m.Name = name;
    m.Bind = [method, name](TObject& o) -> std::any {
        return std::any(TEvent<A...>(&static_cast<C&>(o), method, name));
    };
    return m;
}

} // namespace vcl
