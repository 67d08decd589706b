// Collection: TCollection, an ordered list of items of one class that it
// owns, and TCollectionItem, the base of its items.
#pragma once

#include "ClassRegistry.h"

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

}  // namespace vcl
