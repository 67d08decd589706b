// FlatHashMap: a hash table in one flat array, for indexes of a million
// entries that are read in random order (bookmarks by handle, nodes by text).
//
// Open addressing with linear probing. An entry is removed by backward shift:
// the later entries of its probe run that may sit in the freed slot move up,
// so that no search stops early and no tombstones pile up. Each slot keeps
// the low bits of its key's hash (with a bit that marks it used), so that a
// probe compares keys only when their hashes agree and growing or shifting
// never hashes a key again.
//
// The table is at most MaxLoadPercent full (50 unless given) and grows by
// doubling; it gives memory back once most of its entries have been erased.
// Any operation that adds or removes an entry invalidates iterators and
// references.
//
// Key and Value must be default-constructible and movable without throwing.
// Hash returns a std::size_t whose low bits are used as they are: a hash
// whose low bits are poor must be mixed by the caller.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace vcl {

template <class Key, class Value, class Hash = std::hash<Key>, class KeyEqual = std::equal_to<>,
          class Allocator = std::allocator<std::pair<Key, Value>>, unsigned MaxLoadPercent = 50>
class TFlatHashMap {
    static_assert(std::is_nothrow_move_constructible_v<Key> && std::is_nothrow_move_assignable_v<Key>,
                  "keys must move without throwing");
    static_assert(std::is_nothrow_move_constructible_v<Value> && std::is_nothrow_move_assignable_v<Value>,
                  "values must move without throwing");
    static_assert(MaxLoadPercent >= 10 && MaxLoadPercent <= 90, "the load must leave room to probe");

    struct TSlot {
        std::uint32_t Tag = 0;  // 0: unused; else kUsed | the hash's low bits
        Key K{};
        [[no_unique_address]] Value V{};  // an empty Value (a set) takes no room
    };
    using TSlotAllocator = typename std::allocator_traits<Allocator>::template rebind_alloc<TSlot>;
    using TSlots = std::vector<TSlot, TSlotAllocator>;

    static constexpr std::uint32_t kUsed = 0x80000000u;
    static constexpr std::size_t kMaxSlots = std::size_t(1) << 31;
    static constexpr std::size_t kMinSlots = 16;

    template <bool Const>
    class TIterator {
        using TSlotPtr = std::conditional_t<Const, const TSlot*, TSlot*>;
        using TValueRef = std::conditional_t<Const, const Value&, Value&>;

    public:
        using iterator_category = std::forward_iterator_tag;
        using difference_type = std::ptrdiff_t;
        using reference = std::pair<const Key&, TValueRef>;
        using value_type = std::pair<Key, Value>;
        struct pointer {
            reference Ref;
            const reference* operator->() const { return &Ref; }
        };

        TIterator() = default;
        // Over the slots from at, stopping at end (the map's to call).
        TIterator(TSlotPtr at, TSlotPtr end) : FAt(at), FEnd(end) { SkipUnused(); }
        template <bool C = Const, class = std::enable_if_t<C>>
        TIterator(const TIterator<false>& other) : TIterator(other.Slot(), other.End()) {}

        reference operator*() const { return {FAt->K, FAt->V}; }
        pointer operator->() const { return {**this}; }
        const Key& key() const { return FAt->K; }
        TValueRef value() const { return FAt->V; }

        TIterator& operator++() {
            ++FAt;
            SkipUnused();
            return *this;
        }
        TIterator operator++(int) {
            TIterator old = *this;
            ++*this;
            return old;
        }
        bool operator==(const TIterator& other) const { return FAt == other.FAt; }
        // The slot the iterator stands on (the map's to use).
        TSlotPtr Slot() const { return FAt; }
        TSlotPtr End() const { return FEnd; }

    private:
        void SkipUnused() {
            while (FAt != FEnd && !FAt->Tag) ++FAt;
        }
        TSlotPtr FAt = nullptr;
        TSlotPtr FEnd = nullptr;
    };

public:
    using key_type = Key;
    using mapped_type = Value;
    using size_type = std::size_t;
    using iterator = TIterator<false>;
    using const_iterator = TIterator<true>;

    TFlatHashMap() = default;
    explicit TFlatHashMap(const Hash& hash, const KeyEqual& equal = KeyEqual()) : FHash(hash), FEqual(equal) {}

    size_type size() const noexcept { return FCount; }
    bool empty() const noexcept { return FCount == 0; }
    // The slots held; the table grows before more than MaxLoadPercent of them are used.
    size_type capacity() const noexcept { return FSlots.size(); }

    iterator begin() noexcept { return {FSlots.data(), FSlots.data() + FSlots.size()}; }
    iterator end() noexcept { return {FSlots.data() + FSlots.size(), FSlots.data() + FSlots.size()}; }
    const_iterator begin() const noexcept { return {FSlots.data(), FSlots.data() + FSlots.size()}; }
    const_iterator end() const noexcept { return {FSlots.data() + FSlots.size(), FSlots.data() + FSlots.size()}; }

    // Adds key with value unless the key is there already; returns the
    // entry of the key and whether it was added.
    std::pair<iterator, bool> insert(Key key, Value value) {
        const std::uint32_t tag = TagOf(key);
        std::size_t i = 0;
        if (!FSlots.empty()) {
            i = Probe(key, tag);
            if (FSlots[i].Tag) return {At(i), false};
        }
        if (NeedsRoom(FCount + 1)) {
            Rehash(SlotsFor(FCount + 1));
            i = Probe(key, tag);
        }
        TSlot& s = FSlots[i];
        s.Tag = tag;
        s.K = std::move(key);
        s.V = std::move(value);
        ++FCount;
        return {At(i), true};
    }

    // Adds key with value, or replaces the value of an entry of the key.
    std::pair<iterator, bool> insert_or_assign(Key key, Value value) {
        auto [it, added] = insert(std::move(key), Value());
        it.value() = std::move(value);
        return {it, added};
    }

    // The value of key, added default-constructed where the key is missing.
    Value& operator[](const Key& key) { return insert(key, Value()).first.value(); }

    template <class K>
    iterator find(const K& key) {
        const std::size_t i = Find(key);
        return i == kNone ? end() : At(i);
    }
    template <class K>
    const_iterator find(const K& key) const {
        const std::size_t i = Find(key);
        return i == kNone ? end() : const_iterator(FSlots.data() + i, FSlots.data() + FSlots.size());
    }
    template <class K>
    bool contains(const K& key) const {
        return Find(key) != kNone;
    }

    // Warms the slot where a search for key begins, for callers that know
    // the keys they will look up soon (a pipeline of prefetches).
    template <class K>
    void prefetch(const K& key) const noexcept {
        if (FSlots.empty()) return;
        const TSlot* slot = &FSlots[TagOf(key) & Mask()];
        // g++ 12 drops a prefetch of a vector's element behind a branch;
        // the empty statement that takes the address keeps it.
        asm volatile("" : : "r"(slot));
        __builtin_prefetch(slot);
    }

    // Removes the entry of key; returns how many went (0 or 1).
    template <class K>
    requires(!std::is_convertible_v<const K&, const_iterator>) size_type erase(const K& key)
    noexcept {
        const std::size_t i = Find(key);
        if (i == kNone) return 0;
        EraseSlot(i);
        return 1;
    }
    void erase(const_iterator it) noexcept { EraseSlot(static_cast<std::size_t>(it.Slot() - FSlots.data())); }

    // Room for count entries without growing.
    void reserve(size_type count) {
        if (NeedsRoom(count)) Rehash(SlotsFor(count));
    }

    // Removes every entry and gives the memory back.
    void clear() noexcept {
        TSlots().swap(FSlots);
        FCount = 0;
    }

    void swap(TFlatHashMap& other) noexcept {
        using std::swap;
        swap(FSlots, other.FSlots);
        swap(FCount, other.FCount);
        swap(FHash, other.FHash);
        swap(FEqual, other.FEqual);
    }

private:
    static constexpr std::size_t kNone = std::size_t(-1);

    template <class K>
    std::uint32_t TagOf(const K& key) const {
        return kUsed | static_cast<std::uint32_t>(static_cast<std::size_t>(FHash(key)) & (kUsed - 1));
    }
    std::size_t Mask() const noexcept { return FSlots.size() - 1; }
    iterator At(std::size_t i) noexcept { return {FSlots.data() + i, FSlots.data() + FSlots.size()}; }
    bool NeedsRoom(std::size_t count) const noexcept { return count * 100 > FSlots.size() * MaxLoadPercent; }
    static std::size_t SlotsFor(std::size_t count) {
        std::size_t slots = kMinSlots;
        while (count * 100 > slots * MaxLoadPercent) {
            if (slots >= kMaxSlots) throw std::length_error("TFlatHashMap: too many entries");
            slots *= 2;
        }
        return slots;
    }

    // The slot of key, or else the unused slot that ends its probe run (any
    // slot on an empty table).
    template <class K>
    std::size_t Probe(const K& key, std::uint32_t tag) const {
        if (FSlots.empty()) return 0;
        const std::size_t mask = Mask();
        std::size_t i = tag & mask;
        while (FSlots[i].Tag && !(FSlots[i].Tag == tag && FEqual(FSlots[i].K, key))) i = (i + 1) & mask;
        return i;
    }
    template <class K>
    std::size_t Find(const K& key) const {
        if (FCount == 0) return kNone;
        const std::size_t i = Probe(key, TagOf(key));
        return FSlots[i].Tag ? i : kNone;
    }

    void Rehash(std::size_t slots) {
        TSlots fresh(slots);  // the only step that can throw: the old table stays
        const std::size_t mask = slots - 1;
        for (TSlot& s : FSlots) {
            if (!s.Tag) continue;
            std::size_t i = s.Tag & mask;
            while (fresh[i].Tag) i = (i + 1) & mask;
            fresh[i] = std::move(s);
        }
        FSlots.swap(fresh);
    }

    void EraseSlot(std::size_t i) noexcept {
        const std::size_t mask = Mask();
        // Backward shift: each later entry of the run whose home does not lie
        // cyclically in (i, j] moves into the hole, which moves on to j.
        for (std::size_t j = (i + 1) & mask; FSlots[j].Tag; j = (j + 1) & mask) {
            const std::size_t home = FSlots[j].Tag & mask;
            const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
            if (!stays) {
                FSlots[i] = std::move(FSlots[j]);
                i = j;
            }
        }
        FSlots[i] = TSlot{};
        --FCount;
        if (FCount == 0) {
            clear();
        } else if (FSlots.size() > 64 && FCount * 8 < FSlots.size()) {
            // Mostly erased: a smaller table, still within the load, where
            // memory for it can be had.
            const std::size_t target = std::max(FSlots.size() / 4, SlotsFor(FCount));
            try {
                if (target < FSlots.size()) Rehash(target);
            } catch (const std::bad_alloc&) {}
        }
    }

    TSlots FSlots;  // a power of two in size, or empty
    std::size_t FCount = 0;
    [[no_unique_address]] Hash FHash{};
    [[no_unique_address]] KeyEqual FEqual{};
};

}  // namespace vcl
