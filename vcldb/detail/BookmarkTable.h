// BookmarkTable: the bookmarks a dataset has issued and not yet freed, by
// handle (private to the data-access library).
#pragma once

#include "../../vcl/detail/BlockPool.h"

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
// consecutive handles, found by the handle's place: no hashing. A page keeps
// one generation and each entry's identity in 32 bits, 8 bytes an entry, for
// as long as its entries allow (the rows are not read again while it fills,
// the identities fit); the first entry that does not turns the page into one
// of whole entries, 16 bytes each. A page goes when its last bookmark has
// been freed. Beyond the first few, the pages come from a block pool, in
// 2 MB blocks once there are many: bookmarks freed in another order than
// they were issued (a tree's removal) then meet their pages in a few huge
// pages, not thousands of small ones; the blocks go once the last page has
// gone.
class TBookmarkTable {
public:
    TBookmarkTable() : FTag(NextTag() << kCountBits) {}
    ~TBookmarkTable() { DeletePages(); }
    TBookmarkTable(const TBookmarkTable&) = delete;
    TBookmarkTable& operator=(const TBookmarkTable&) = delete;

    // Whether a handle is left to issue (2^40 - 2 in a table's life).
    bool CanIssue() const noexcept { return FIssued + 1 < kCountMask; }
    // A new handle naming the entry of these values; only while CanIssue.
    std::uintptr_t Issue(std::int64_t identity, std::uint32_t generation, std::uint32_t place) {
        const std::uint64_t n = FIssued;
        const std::size_t page = static_cast<std::size_t>(n >> kPageBits) - FFirstPage;
        if (page >= FPages.size()) FPages.resize(page + 1);
        TPage*& p = FPages[page];
        if (!p) {
            p = NewPage();
            p->Generation = generation;
        }
        const auto at = static_cast<std::size_t>(n & kPageMask);
        if (!p->Wide && (generation != p->Generation || identity < INT32_MIN || identity > INT32_MAX)) Widen(*p);
        if (p->Wide) p->Wide[at] = TBookmarkEntry{identity, generation, place};
        else p->Narrow[at] = TNarrowEntry{static_cast<std::int32_t>(identity), place};
        p->Used[at >> 6] |= std::uint64_t(1) << (at & 63);
        ++p->Live;
        ++FIssued;
        ++FSize;
        return static_cast<std::uintptr_t>(FTag | (n + 1));
    }
    // The entry of a live handle; false for any other.
    bool Find(std::uintptr_t handle, TBookmarkEntry& entry) const {
        std::size_t page, at;
        const TPage* p = PageOf(handle, page, at);
        if (!p) return false;
        if (p->Wide) entry = p->Wide[at];
        else entry = TBookmarkEntry{p->Narrow[at].Identity, p->Generation, p->Narrow[at].Place};
        return true;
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
        DeletePages();
        FFirstPage = static_cast<std::size_t>(FIssued >> kPageBits);
        FSize = 0;
    }

private:
    static constexpr unsigned kCountBits = 40;  // bookmarks a table can issue: 2^40 - 1
    static constexpr std::uint64_t kCountMask = (std::uint64_t(1) << kCountBits) - 1;
    static constexpr unsigned kPageBits = 9;  // 512 entries, 4 KB a page of narrow entries
    static constexpr std::uint64_t kPageMask = (std::uint64_t(1) << kPageBits) - 1;
    static constexpr std::size_t kPageEntries = std::size_t(1) << kPageBits;

    struct TNarrowEntry {
        std::int32_t Identity;
        std::uint32_t Place;
    };
    struct TPage {
        TNarrowEntry Narrow[kPageEntries];
        std::unique_ptr<TBookmarkEntry[]> Wide;  // once set, the page's entries
        std::uint64_t Used[kPageEntries / 64] = {};
        std::uint32_t Generation = 0;  // of every narrow entry
        std::uint32_t Live = 0;
        bool Pooled = false;  // from FPagePool, else from the heap
    };

    // Moves a page's entries into whole ones (those not in use as well: they
    // are never read).
    static void Widen(TPage& p) {
        p.Wide = std::make_unique_for_overwrite<TBookmarkEntry[]>(kPageEntries);
        for (std::size_t i = 0; i < kPageEntries; ++i)
            p.Wide[i] = TBookmarkEntry{p.Narrow[i].Identity, p.Generation, p.Narrow[i].Place};
    }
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
        TPage* p = FPages[page];
        at = static_cast<std::size_t>(n & kPageMask);
        if (!p || !(p->Used[at >> 6] >> (at & 63) & 1)) return nullptr;
        return p;
    }

    TPage* NewPage() {
        if (FHeapPages < kHeapPages) {
            auto* p = new TPage();
            ++FHeapPages;
            return p;
        }
        void* cell = FPagePool.Take();
        auto* p = new (cell) TPage();  // nothing in TPage's construction raises
        p->Pooled = true;
        return p;
    }
    void DeletePage(TPage* p) noexcept {
        if (!p->Pooled) {
            delete p;
            --FHeapPages;
            return;
        }
        p->~TPage();
        FPagePool.Give(p);
    }
    void DeletePages() noexcept {
        for (TPage* p : FPages)
            if (p) DeletePage(p);
        FPages.clear();
    }

    // Frees an empty page; the empty places at the front of the list go too.
    void DropPage(std::size_t page) noexcept {
        DeletePage(FPages[page]);
        FPages[page] = nullptr;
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
    // The first pages come from the heap (a table that holds a few
    // bookmarks takes no pool block); the further ones from the pool.
    static constexpr std::size_t kHeapPages = 16;
    std::size_t FHeapPages = 0;
    vcl::TBlockPool<sizeof(TPage), alignof(TPage)> FPagePool;  // before FPages: goes after them
    std::vector<TPage*> FPages;                                // owned, from FPagePool
};

}  // namespace vcl
