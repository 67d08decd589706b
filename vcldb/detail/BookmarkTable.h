// BookmarkTable: the bookmarks a dataset has issued and not yet freed, by
// handle (private to the data-access library).
#pragma once

#include "../../vcl/FlatHashMap.h"
#include "../../vcl/detail/LargeAllocator.h"
#include "Values.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

namespace vcl {

// What a bookmark names: the record's identity, the generation of the rows
// it was taken in and the record's place then (where to look first).
struct TBookmarkEntry {
    std::int64_t Identity = 0;
    std::uint32_t Generation = 0;
    std::uint32_t Place = 0;
};

// A navigator's build issues one bookmark per record and its removal frees
// them all, so the table grows to a million entries and shrinks again.
class TBookmarkTable {
public:
    void Insert(std::uintptr_t handle, const TBookmarkEntry& entry) { FEntries.insert(handle, entry); }
    const TBookmarkEntry* Find(std::uintptr_t handle) const {
        const auto it = FEntries.find(handle);
        return it == FEntries.end() ? nullptr : &it.value();
    }
    bool Erase(std::uintptr_t handle) { return FEntries.erase(handle) != 0; }
    void Reserve(std::size_t count) { FEntries.reserve(count); }  // room for `count` without growing
    std::size_t Size() const { return FEntries.size(); }
    void Clear() noexcept { FEntries.clear(); }

private:
    // Handles are numbers from one counter: those issued one after the other
    // (a walk's) keep together in runs of eight neighbouring slots, and the
    // runs are spread by a hash, so that probe runs stay short.
    struct THandleHash {
        std::size_t operator()(std::uintptr_t handle) const {
            const std::uint64_t group = dbdetail::HashIdentity(static_cast<std::int64_t>(handle >> 3));
            return static_cast<std::size_t>((group << 3) | (handle & 7));
        }
    };
    TFlatHashMap<std::uintptr_t, TBookmarkEntry, THandleHash, std::equal_to<>,
                 TLargeAllocator<std::pair<std::uintptr_t, TBookmarkEntry>>>
        FEntries;
};

}  // namespace vcl
