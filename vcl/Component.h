// Component: TComponent, with ownership (an owner destroys what it owns),
// names, lookup, component state, Loaded, Notification and free
// notifications.
//
// Ownership: a component is owned by the component given to its constructor
// (or by nobody). The owner destroys its components when it is destroyed.
// Destroy a component with Free() (or through TOwned<>, whose deleter calls
// Free): that runs the removal notices while the object is still whole, then
// deletes it. Deleting it directly works too; the notices then run from the
// base destructor.
#pragma once

#include "ClassRegistry.h"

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
    TComponent* GetComponent(int index) const;  // raises EListError
    const std::vector<TComponent*>& Components() const { return FComponents; }
    int ComponentIndex() const;  // index in the owner's list, -1 without owner
    // Moves the component to `index` in its owner's list (clamped to the
    // list), the others keeping their order; form files are written in that
    // order. No notices: nothing joins or leaves. Nothing without an owner.
    void SetComponentIndex(int index);
    // The owned component of that name, letter case ignored; an empty name
    // matches nothing. Constant time.
    TComponent* FindComponent(std::string_view name) const;
    // Changes whenever a component is named, renamed, joins or leaves an
    // owner, or starts being destroyed, and whenever a form or data module
    // joins or leaves the screen: while it stands still, a search by name
    // through the screen's forms and data modules finds what it found.
    static std::uint64_t NameGeneration() noexcept { return FNameGeneration.load(std::memory_order_relaxed); }
    static void NamesChanged() noexcept { FNameGeneration.fetch_add(1, std::memory_order_relaxed); }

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
    // Free's and the destructor's common end: the notices, the owned
    // components, then the owner's list.
    void TearDown() noexcept;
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
    inline static std::atomic<std::uint64_t> FNameGeneration{0};
};

}  // namespace vcl
