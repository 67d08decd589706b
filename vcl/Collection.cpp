/*
 * Keeps an ordered list of items that it owns and tells a change handler about each change. Items
 * come from the factory given at construction and are checked against the item class before they
 * join. An item holds a pointer back to its collection but no stored position, so its index is
 * searched for on request. The handler runs once the list is in its new state.
 */
#include "Collection.h"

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
    std::unique_ptr<TCollectionItem> item = FFactory();
    if (!item || !item->ClassType().InheritsFrom(*FItemClass))
        throw EInvalidCast("A collection of " + FItemClass->Name + " was given an item of another class");
    item->FCollection = this;
    FItems.push_back(std::move(item));
    Changed();
    return FItems.back().get();
}

void TCollection::Delete(int index) {
    // Called for its range check, which raises before anything is changed; the returned pointer is
    // not needed.
    GetItem(index);
    auto it = FItems.begin() + index;
    std::unique_ptr<TCollectionItem> gone = std::move(*it);
    FItems.erase(it);
    gone.reset();
    Changed();
}

void TCollection::Clear() {
    // Clearing an empty collection raises no change, and clearing a filled one raises a single
    // change rather than one for each item.
    if (FItems.empty()) return;
    // Items go last first, each while the others are still in place.
    while (!FItems.empty()) FItems.pop_back();
    Changed();
}

int TCollection::IndexOf(const TCollectionItem* item) const {
    // Compares addresses and returns -1 for null or an item held elsewhere. The cost grows with
    // the position.
    for (std::size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == item) return static_cast<int>(i);
    return -1;
}

}  // namespace vcl
