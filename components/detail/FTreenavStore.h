// The parts of TBrennikNavigator that its sources share and its header
// does not show: the mark store and the hold on the navigator link's
// notices. Included by the navigator's .cpp files only.
#pragma once

#include "../FTreenav.h"

#include "../../vcl/FlatHashMap.h"
#include "../../vcl/detail/BlockPool.h"
#include "../../vcl/detail/LargeAllocator.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string_view>

namespace vesker {

// Helpers of the navigator's sources.
namespace ftreenav {

// A text of up to 7 bytes (most ID texts) packed into a number: its bytes,
// and its length in the top byte. Two such texts are equal when their
// numbers are.
constexpr std::size_t kPackedText = 7;
inline std::uint64_t PackText(std::string_view s) noexcept {
    std::uint64_t k = 0;
    std::memcpy(&k, s.data(), s.size());
    return k | std::uint64_t(s.size()) << 56;
}

// A short text's hash mixes its packed number; a longer one's is the
// library's.
inline std::uint64_t HashText(std::string_view s) noexcept {
    if (s.size() > kPackedText) return std::hash<std::string_view>{}(s);
    std::uint64_t k = PackText(s);
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdULL;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ULL;
    k ^= k >> 33;
    return k;
}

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
// the last mark has gone), the index of their nodes by ID text, and the node
// of each record's place that the last build kept.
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

    // The index holds one entry per ID text, found by its marks' text as
    // indexed (its HashText): one of the text's nodes, the head. The
    // other nodes of a text shared by several are linked to the head in
    // FLinks, which is empty while every text has a single node.
    void ReserveIndex(std::size_t marks) {
        if (!Suspended() && !FDeferredFrom) FHeads.reserve(FHeads.size() + marks);
    }
    // An empty index may be left to be made when it is first needed, from
    // the marked nodes of `items` then: a whole build's tree that is shown
    // and removed whole, never searched, does without it. Until then Index
    // and Unindex change nothing (the tree says what the index will hold).
    void DeferIndex(const vcl::TTreeNodes& items) noexcept {
        if (!Suspended() && FHeads.empty() && FLinks.empty()) FDeferredFrom = &items;
    }
    // While the whole tree goes, the index goes at once instead of node by
    // node: Suspend empties it and makes Index and Unindex do nothing until
    // the matching Resume, which indexes the marked nodes then left in the
    // tree, if any. Meanwhile a lookup walks the tree instead (Suspended).
    // Suspensions nest.
    void Suspend() noexcept {
        if (FSuspended++ > 0) return;
        FDeferredFrom = nullptr;
        FHeads.clear();
        FLinks.clear();
    }
    bool Suspended() const { return FSuspended > 0; }
    void Resume(const vcl::TTreeNodes& items) {
        if (--FSuspended > 0) return;
        FHeads.clear();
        FLinks.clear();
        for (vcl::TTreeNode* n = items.GetFirstNode(); n; n = n->GetNext())
            if (MarkOf(n)) Index(n);
    }
    // Adds a node that carries a mark.
    void Index(vcl::TTreeNode* node) {
        if (Suspended() || FDeferredFrom) return;
        const auto [at, added] = FHeads.insert(TEntry{node}, ftreenav::TNoValue{});
        if (added) return;
        // Linked in after the head.
        vcl::TTreeNode* head = at.key().Node();
        TLinks& h = FLinks[head];
        const TLinks mine{head, h.Next};
        FLinks.insert_or_assign(node, mine);
        TLinks& h2 = FLinks[head];  // the insert may have moved the entries
        if (mine.Next) FLinks[mine.Next].Prev = node;
        h2.Next = node;
    }
    // Removes a node that carries mark (its Data may be cleared already).
    void Unindex(vcl::TTreeNode* node, const TobjectFmark& mark) noexcept {
        if (Suspended() || FDeferredFrom) return;
        const auto link = FLinks.empty() ? FLinks.end() : FLinks.find(node);
        if (link == FLinks.end()) {
            FHeads.erase(TNodeKey{node, HashOf(mark)});
            return;
        }
        const TLinks mine = link.value();
        FLinks.erase(link);
        if (mine.Prev) {
            // Not the head: the entry stays as it is.
            Relink(mine.Prev, [&](TLinks& l) { l.Next = mine.Next; });
            if (mine.Next) Relink(mine.Next, [&](TLinks& l) { l.Prev = mine.Prev; });
            return;
        }
        // The head: the next node of its text heads the entry.
        const auto at = FHeads.find(TNodeKey{node, HashOf(mark)});
        if (at != FHeads.end()) at.key().Set(mine.Next);
        if (mine.Next) Relink(mine.Next, [&](TLinks& l) { l.Prev = nullptr; });
    }
    // Calls fn with every node of the text.
    template <class F>
    void ForEachNodeOf(ftreenav::THashedText text, F&& fn) const {
        MakeDeferredIndex();
        const auto at = FHeads.find(text);
        if (at != FHeads.end()) ForEachLinked(at.key().Node(), fn);
    }
    // Any node of the index, or none.
    vcl::TTreeNode* AnyNode() const noexcept {
        if (FDeferredFrom) {
            for (vcl::TTreeNode* n = FDeferredFrom->GetFirstNode(); n; n = n->GetNext())
                if (MarkOf(n)) return n;
            return nullptr;
        }
        return FHeads.empty() ? nullptr : FHeads.begin().key().Node();
    }
    template <class F>
    void ForEachNode(F&& fn) const {
        if (FDeferredFrom) {
            for (vcl::TTreeNode* n = FDeferredFrom->GetFirstNode(); n; n = n->GetNext())
                if (MarkOf(n)) fn(n);
            return;
        }
        for (auto at = FHeads.begin(); at != FHeads.end(); ++at) ForEachLinked(at.key().Node(), fn);
    }
    // Warms the entry a lookup of the text will read first.
    void PrefetchIndex(ftreenav::THashedText text) const { FHeads.prefetch(text); }
    bool IndexDeferred() const { return FDeferredFrom; }

    // For each place in the dataset, the node of the record there when that
    // record's ID text has no other node (else none), kept by a build while
    // the rows stay as it read them.
    vcl::TLargeVector<vcl::TTreeNode*> Places;

private:
    // The low bits of a mark's ID text's hash: all the index uses. Made
    // again where needed rather than kept in every mark.
    static std::uint32_t HashOf(const TobjectFmark& mark) noexcept {
        return static_cast<std::uint32_t>(ftreenav::HashText(mark.IDText));
    }

    // The head node of a text. Any node of the text stands for the entry: the
    // head may change without changing the key's text, hash or place. The
    // pointer is kept in two 4-byte halves, so that a slot of the table takes
    // 12 bytes, not 16.
    struct TEntry {
        TEntry() = default;
        explicit TEntry(vcl::TTreeNode* n) noexcept { Set(n); }
        vcl::TTreeNode* Node() const noexcept {
            vcl::TTreeNode* n;
            std::memcpy(&n, FHalves, sizeof n);
            return n;
        }
        void Set(vcl::TTreeNode* n) const noexcept { std::memcpy(FHalves, &n, sizeof n); }
        const TobjectFmark& Mark() const noexcept { return *MarkOf(Node()); }

    private:
        mutable std::uint32_t FHalves[2] = {0, 0};
    };
    static_assert(sizeof(TEntry) == sizeof(vcl::TTreeNode*) && alignof(TEntry) == 4);
    // The head node, with the hash it was indexed by.
    struct TNodeKey {
        vcl::TTreeNode* Node;
        std::uint32_t Hash;
    };
    struct TEntryHash {
        std::size_t operator()(const TEntry& e) const noexcept { return HashOf(e.Mark()); }
        std::size_t operator()(const TNodeKey& k) const noexcept { return k.Hash; }
        std::size_t operator()(const ftreenav::THashedText& t) const noexcept { return t.Hash; }
    };
    struct TEntryEqual {
        bool operator()(const TEntry& a, const TEntry& b) const noexcept { return a.Mark().IDText == b.Mark().IDText; }
        bool operator()(const TEntry& a, const TNodeKey& k) const noexcept { return a.Node() == k.Node; }
        bool operator()(const TEntry& a, const ftreenav::THashedText& t) const noexcept {
            return a.Mark().IDText == t.Text;
        }
    };

    // The neighbours of a node of a shared text; the head has no Prev.
    struct TLinks {
        vcl::TTreeNode* Prev = nullptr;
        vcl::TTreeNode* Next = nullptr;
    };
    struct TNodeHash {
        std::size_t operator()(const vcl::TTreeNode* n) const noexcept {
            std::uint64_t k = reinterpret_cast<std::uintptr_t>(n);
            k ^= k >> 33;
            k *= 0xff51afd7ed558ccdULL;
            k ^= k >> 33;
            return static_cast<std::size_t>(k);
        }
    };
    // Changes the links of a linked node; a head left alone goes from FLinks.
    template <class F>
    void Relink(vcl::TTreeNode* n, F&& change) noexcept {
        const auto at = FLinks.find(n);
        if (at == FLinks.end()) return;
        change(at.value());
        if (!at.value().Prev && !at.value().Next) FLinks.erase(at);
    }
    template <class F>
    void ForEachLinked(vcl::TTreeNode* head, F& fn) const {
        if (FLinks.empty()) {
            fn(head);
            return;
        }
        for (vcl::TTreeNode* n = head; n;) {
            fn(n);
            const auto at = FLinks.find(n);
            n = at == FLinks.end() ? nullptr : at.value().Next;
        }
    }

    vcl::TBlockPool<sizeof(TobjectFmark), alignof(TobjectFmark)> FCells;
    using TSlotAllocator = vcl::TLargeAllocator<std::pair<TEntry, ftreenav::TNoValue>>;
    vcl::TFlatHashMap<TEntry, ftreenav::TNoValue, TEntryHash, TEntryEqual, TSlotAllocator, 70> FHeads;
    vcl::TFlatHashMap<vcl::TTreeNode*, TLinks, TNodeHash> FLinks;
    int FSuspended = 0;
    // The tree a deferred index is to be made from; none once it is made.
    mutable const vcl::TTreeNodes* FDeferredFrom = nullptr;

    // Makes a deferred index (a lookup is about to read it); on failure it
    // stays deferred.
    void MakeDeferredIndex() const {
        if (!FDeferredFrom) return;
        const vcl::TTreeNodes* items = FDeferredFrom;
        auto& self = const_cast<TStore&>(*this);
        FDeferredFrom = nullptr;
        try {
            self.FHeads.reserve(static_cast<std::size_t>(items->Count()));
            // The slots of the nodes a few ahead are warmed: a million
            // texts' slots lie mostly outside the caches.
            constexpr std::size_t kAhead = 16;
            vcl::TTreeNode* ring[kAhead] = {};
            vcl::TTreeNode* ahead = items->GetFirstNode();
            for (std::size_t i = 0;; ++i) {
                vcl::TTreeNode*& slot = ring[i % kAhead];
                if (vcl::TTreeNode* n = slot) {
                    slot = nullptr;
                    self.Index(n);
                }
                for (; ahead && !MarkOf(ahead); ahead = ahead->GetNext()) {}
                if (!ahead) {
                    if (std::none_of(std::begin(ring), std::end(ring), [](vcl::TTreeNode* n) { return n; })) break;
                    continue;
                }
                const std::string_view text = MarkOf(ahead)->IDText.View();
                FHeads.prefetch(ftreenav::THashedText{text, ftreenav::HashText(text)});
                slot = ahead;
                ahead = ahead->GetNext();
            }
        } catch (...) {
            self.FHeads.clear();
            self.FLinks.clear();
            FDeferredFrom = items;
            throw;
        }
    }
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
