// The parts of TBrennikNavigator that its sources share and its header
// does not show: the mark store and the hold on the navigator link's
// notices. Included by the navigator's .cpp files only.
#pragma once

#include "../FTreenav.h"

#include "../../vcl/FlatHashMap.h"
#include "../../vcl/detail/BlockPool.h"
#include "../../vcl/detail/LargeAllocator.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>

namespace vesker {

// Helpers of the navigator's sources.
namespace ftreenav {

inline std::uint64_t HashText(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

// A text with its hash made already, for lookups that must not hash again.
struct THashedText {
    std::string_view Text;
    std::uint64_t Hash;
};

// No value: a table used as a set of its keys.
struct TNoValue {};

}  // namespace ftreenav

// What the navigator keeps of its marks: their storage in blocks (a mark is
// constructed in a free cell and destroyed back into it; the blocks go when
// the last mark has gone), their index by ID text, and the node of each
// record's place that the last build kept.
class TBrennikNavigator::TStore {
public:
    // A mark that goes back to its cell when the pointer goes, unless released.
    struct TDeleter {
        TStore* Store;
        void operator()(TobjectFmark* mark) const noexcept { Store->DeleteMark(mark); }
    };
    using TOwnedMark = std::unique_ptr<TobjectFmark, TDeleter>;

    TOwnedMark NewMark() {
        void* cell = FCells.Take();
        try {
            return Own(new (cell) TobjectFmark());
        } catch (...) {
            FCells.Give(cell);
            throw;
        }
    }
    TOwnedMark Own(TobjectFmark* mark) noexcept { return TOwnedMark(mark, TDeleter{this}); }
    void DeleteMark(TobjectFmark* mark) noexcept {
        if (!mark) return;
        mark->~TobjectFmark();
        FCells.Give(mark);
    }

    // The index holds one entry per ID text: the head of the doubly linked
    // list (FPrevSame, FNextSame) of the marks of that text.
    void ReserveIndex(std::size_t marks) { FHeads.reserve(FHeads.size() + marks); }
    // Adds a mark whose FHash is the hash of its IDText; it heads its list.
    void Index(TobjectFmark* m) {
        auto [at, added] = FHeads.insert(THead{m}, ftreenav::TNoValue{});
        if (added) return;
        TobjectFmark* head = at.key().Mark();
        m->FNextSame = head;
        head->FPrevSame = m;
        at.key().Set(m);
    }
    void Unindex(TobjectFmark* m) noexcept {
        if (m->FPrevSame) {
            // Not the head: the entry stays as it is.
            m->FPrevSame->FNextSame = m->FNextSame;
            if (m->FNextSame) m->FNextSame->FPrevSame = m->FPrevSame;
            m->FPrevSame = m->FNextSame = nullptr;
            return;
        }
        auto at = FHeads.find(THead{m});
        if (at == FHeads.end() || at.key().Mark() != m) return;  // not indexed
        if (TobjectFmark* next = m->FNextSame) {
            next->FPrevSame = nullptr;
            at.key().Set(next);
            m->FNextSame = nullptr;
            return;
        }
        FHeads.erase(at);
    }
    // The head of the marks of the text, or none.
    TobjectFmark* HeadOf(std::string_view idText) const {
        auto at = FHeads.find(idText);
        return at == FHeads.end() ? nullptr : at.key().Mark();
    }
    // Any mark of the index, or none.
    TobjectFmark* AnyHead() const { return FHeads.empty() ? nullptr : FHeads.begin().key().Mark(); }
    template <class F>
    void ForEachMark(F&& fn) const {
        for (auto at = FHeads.begin(); at != FHeads.end(); ++at)
            for (TobjectFmark* m = at.key().Mark(); m; m = m->FNextSame) fn(m);
    }
    // Warms the entry a lookup of the text will read first.
    void PrefetchIndex(ftreenav::THashedText text) const { FHeads.prefetch(text); }

    // For each place in the dataset, the node of the record there when that
    // record's ID text has no other node (else none), kept by a build while
    // the rows stay as it read them.
    vcl::TLargeVector<vcl::TTreeNode*> Places;

private:
    // Any mark of the text stands for the entry: the head may change without
    // changing the key's text, hash or place. The pointer is kept in two
    // 4-byte halves, so that a slot of the table takes 16 bytes, not 24.
    struct THead {
        THead() = default;
        explicit THead(TobjectFmark* m) noexcept { Set(m); }
        TobjectFmark* Mark() const noexcept {
            TobjectFmark* m;
            std::memcpy(&m, FHalves, sizeof m);
            return m;
        }
        void Set(TobjectFmark* m) const noexcept { std::memcpy(FHalves, &m, sizeof m); }

    private:
        mutable std::uint32_t FHalves[2] = {0, 0};
    };
    static_assert(sizeof(THead) == sizeof(TobjectFmark*) && alignof(THead) == 4);
    struct THeadHash {
        std::size_t operator()(const THead& h) const noexcept { return h.Mark()->FHash; }
        std::size_t operator()(std::string_view text) const noexcept { return ftreenav::HashText(text); }
        std::size_t operator()(const ftreenav::THashedText& t) const noexcept { return t.Hash; }
    };
    struct THeadEqual {
        bool operator()(const THead& a, const THead& b) const noexcept { return a.Mark()->IDText == b.Mark()->IDText; }
        bool operator()(const THead& a, std::string_view text) const noexcept { return a.Mark()->IDText == text; }
        bool operator()(const THead& a, const ftreenav::THashedText& t) const noexcept {
            return a.Mark()->IDText == t.Text;
        }
    };

    vcl::TBlockPool<sizeof(TobjectFmark), alignof(TobjectFmark)> FCells;
    using TSlotAllocator = vcl::TLargeAllocator<std::pair<THead, ftreenav::TNoValue>>;
    vcl::TFlatHashMap<THead, ftreenav::TNoValue, THeadHash, THeadEqual, TSlotAllocator, 70> FHeads;
};

// Holds the navigator link's notices back for the lifetime of the object.
class TBrennikNavigator::THoldNotices {
public:
    explicit THoldNotices(TBrennikNavigator& nav) : FNav(nav) { ++FNav.FHold; }
    ~THoldNotices() { --FNav.FHold; }
    THoldNotices(const THoldNotices&) = delete;
    THoldNotices& operator=(const THoldNotices&) = delete;

private:
    TBrennikNavigator& FNav;
};

}  // namespace vesker
