// BookmarkTable: the bookmarks a dataset has issued and not yet freed, by
// handle (private to the data-access library).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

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
//
// The table issues the handles itself: its own number in the high bits (one
// process-wide counter, so that no two tables share it and a handle of
// another dataset is never found here), and its count of bookmarks issued in
// the low bits. Handles are never reused. The entries stand in pages of
// consecutive handles, found by the handle's place: no hashing, 16 bytes an
// entry. A page goes when its last bookmark has been freed.
class TBookmarkTable {
public:
    TBookmarkTable() : FTag(NextTag() << kCountBits) {}
    TBookmarkTable(const TBookmarkTable&) = delete;
    TBookmarkTable& operator=(const TBookmarkTable&) = delete;

    // Whether a handle is left to issue (2^40 - 2 in a table's life).
    bool CanIssue() const noexcept { return FIssued + 1 < kCountMask; }
    // A new handle naming the entry of these values; only while CanIssue.
    // Given as values, written field by field: the entry is never read
    // back from the caller's stack.
    std::uintptr_t Issue(std::int64_t identity, std::uint32_t generation, std::uint32_t place) {
        const std::uint64_t n = FIssued;
        const std::size_t page = static_cast<std::size_t>(n >> kPageBits) - FFirstPage;
        if (page >= FPages.size()) FPages.resize(page + 1);
        std::unique_ptr<TPage>& p = FPages[page];
        if (!p) p = std::make_unique<TPage>();
        const auto at = static_cast<std::size_t>(n & kPageMask);
        TBookmarkEntry& e = p->Entries[at];
        e.Identity = identity;
        e.Generation = generation;
        e.Place = place;
        p->Used[at >> 6] |= std::uint64_t(1) << (at & 63);
        ++p->Live;
        ++FIssued;
        ++FSize;
        return static_cast<std::uintptr_t>(FTag | (n + 1));
    }
    const TBookmarkEntry* Find(std::uintptr_t handle) const {
        std::size_t page, at;
        const TPage* p = PageOf(handle, page, at);
        return p ? &p->Entries[at] : nullptr;
    }
    bool Erase(std::uintptr_t handle) {
        std::size_t page, at;
        TPage* p = PageOf(handle, page, at);
        if (!p) return false;
        p->Used[at >> 6] &= ~(std::uint64_t(1) << (at & 63));
        --FSize;
        if (--p->Live == 0) DropPage(page);
        return true;
    }
    void Reserve(std::size_t count) {  // room for `count` more without growing the page list
        FPages.reserve(static_cast<std::size_t>((FIssued + count) >> kPageBits) + 1 - FFirstPage);
    }
    std::size_t Size() const { return FSize; }
    void Clear() noexcept {
        FPages.clear();
        FFirstPage = static_cast<std::size_t>(FIssued >> kPageBits);
        FSize = 0;
    }

private:
    static constexpr unsigned kCountBits = 40;  // bookmarks a table can issue: 2^40 - 1
    static constexpr std::uint64_t kCountMask = (std::uint64_t(1) << kCountBits) - 1;
    static constexpr unsigned kPageBits = 8;  // 256 entries, 4 KB a page
    static constexpr std::uint64_t kPageMask = (std::uint64_t(1) << kPageBits) - 1;

    struct TPage {
        TBookmarkEntry Entries[std::size_t(1) << kPageBits];
        std::uint64_t Used[(std::size_t(1) << kPageBits) / 64] = {};
        std::uint32_t Live = 0;
    };

    static std::uint64_t NextTag() {
        static std::atomic<std::uint64_t> counter{1};
        return counter.fetch_add(1, std::memory_order_relaxed);
    }

    // The page of a live handle (its place in FPages and the entry's in it),
    // or none.
    TPage* PageOf(std::uintptr_t handle, std::size_t& page, std::size_t& at) const {
        const auto h = static_cast<std::uint64_t>(handle);
        if ((h & ~kCountMask) != FTag || (h & kCountMask) == 0) return nullptr;
        const std::uint64_t n = (h & kCountMask) - 1;
        if (n >= FIssued) return nullptr;
        const auto number = static_cast<std::size_t>(n >> kPageBits);
        if (number < FFirstPage || number - FFirstPage >= FPages.size()) return nullptr;
        page = number - FFirstPage;
        TPage* p = FPages[page].get();
        at = static_cast<std::size_t>(n & kPageMask);
        if (!p || !(p->Used[at >> 6] >> (at & 63) & 1)) return nullptr;
        return p;
    }

    // Frees an empty page; the empty places at the front of the list go too.
    void DropPage(std::size_t page) noexcept {
        FPages[page].reset();
        if (page != 0) return;
        std::size_t lead = 0;
        while (lead < FPages.size() && !FPages[lead]) ++lead;
        if (lead == FPages.size()) {
            FPages.clear();
            FFirstPage = static_cast<std::size_t>(FIssued >> kPageBits);
        } else if (lead > 0 && lead * 2 >= FPages.size()) {
            FPages.erase(FPages.begin(), FPages.begin() + static_cast<std::ptrdiff_t>(lead));
            FFirstPage += lead;
        }
    }

    const std::uint64_t FTag;  // this table's number, in the high bits
    std::uint64_t FIssued = 0;
    std::size_t FSize = 0;
    std::size_t FFirstPage = 0;  // the page number of FPages[0]
    std::vector<std::unique_ptr<TPage>> FPages;
};

}  // namespace vcl
