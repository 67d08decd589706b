// TBrennikNavigator's build: addobjects and its steps.
#include "detail/FTreenavStore.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

namespace vesker {

using namespace vcl;
using ftreenav::HashText;
using ftreenav::THashedText;
using ftreenav::TNoValue;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kNoPlace = 0xFFFFFFFFu;  // a mark's FPos when the places are not kept

// Warms the cache line at p. g++ 12 drops some prefetches behind a branch;
// the empty statement that takes the address keeps them.
inline void Prefetch(const void* p) noexcept {
    asm volatile("" : : "r"(p));
    __builtin_prefetch(p);
}

// Runs work over items 0, 1, 2, ... in stages: when item i comes in, stage k
// works on item i - k * Distance, so that each stage finds in the caches what
// the stages before it warmed for the same item. The last stage does the
// work; the ones before it compute and prefetch.
template <std::size_t Distance, class... Stages>
class TPrefetchPipeline {
public:
    explicit TPrefetchPipeline(Stages... stages) : FStages(std::move(stages)...) {}

    // Item i (the next one) has come in.
    void Push(std::size_t i) {
        RunAt(i, i + 1, std::index_sequence_for<Stages...>{});
        FCount = i + 1;
    }
    // No more items: the later stages catch up, in item order.
    void Drain() {
        const std::size_t end = FCount + (sizeof...(Stages) - 1) * Distance;
        for (std::size_t t = FCount; t < end; ++t) RunAt(t, FCount, std::index_sequence_for<Stages...>{});
    }

private:
    // Stage k on item t - k * Distance, for the items below count.
    template <std::size_t... K>
    void RunAt(std::size_t t, std::size_t count, std::index_sequence<K...>) {
        (Stage<K>(t, count), ...);
    }
    template <std::size_t K>
    void Stage(std::size_t t, std::size_t count) {
        if (t >= K * Distance && t - K * Distance < count) std::get<K>(FStages)(t - K * Distance);
    }

    std::tuple<Stages...> FStages;
    std::size_t FCount = 0;
};

template <std::size_t Distance, class... Stages>
TPrefetchPipeline<Distance, Stages...> MakePipeline(Stages... stages) {
    return TPrefetchPipeline<Distance, Stages...>(std::move(stages)...);
}

// How far ahead the build's pipelines prefetch.
constexpr std::size_t kAhead = 16;

}  // namespace

namespace {

// The texts a build reads, one after the other; addressed by place, so that
// the buffer may grow. Its room is not touched before it is written.
class TTextArena {
public:
    TTextArena() = default;
    TTextArena(const TTextArena&) = delete;
    TTextArena& operator=(const TTextArena&) = delete;
    ~TTextArena() { Release(); }

    void Reserve(std::size_t bytes) {
        if (bytes > FCapacity) Regrow(bytes);
    }
    std::uint64_t Size() const { return FSize; }
    void Add(std::string_view s) {
        if (s.size() > FCapacity - FSize) Regrow(std::max(FSize + s.size(), 2 * FCapacity));
        if (!s.empty()) std::memcpy(FChars + FSize, s.data(), s.size());
        FSize += s.size();
    }
    std::string_view View(std::uint64_t off, std::uint32_t len) const { return {FChars + off, len}; }
    const char* Address(std::uint64_t off) const { return FChars + off; }
    void Release() noexcept {
        if (FChars) TLargeAllocator<char>().deallocate(FChars, FCapacity);
        FChars = nullptr;
        FSize = FCapacity = 0;
    }

private:
    void Regrow(std::size_t capacity) {
        char* fresh = TLargeAllocator<char>().allocate(capacity);
        if (FSize) std::memcpy(fresh, FChars, FSize);
        const std::size_t size = FSize;
        Release();
        FChars = fresh;
        FSize = size;
        FCapacity = capacity;
    }

    char* FChars = nullptr;
    std::size_t FSize = 0, FCapacity = 0;
};

// One record as the build read it: its ID text and caption stand one
// after the other in the arena (its parent text is needed only while the
// records are linked, and kept apart). 24 bytes: a million of them are held
// while the tree is planned; the nodes are made from the plan's stream.
struct TReadRecord {
    std::uint64_t Text = 0;  // the place of its texts; the top bit is a flag
    std::uint32_t IDLen = 0, CaptionLen = 0;
    TBookmark Bookmark = nullptr;  // owned

    static constexpr std::uint64_t kSoleNode = std::uint64_t(1) << 63;  // its ID text has one node in the plan
    static constexpr std::uint64_t kPlace = kSoleNode - 1;

    std::uint64_t IDOff() const { return Text & kPlace; }
    std::uint64_t CaptionOff() const { return IDOff() + IDLen; }
    bool SoleNode() const { return Text & kSoleNode; }
    void Set(std::uint64_t flag, bool on) { Text = on ? Text | flag : Text & ~flag; }
};
static_assert(sizeof(TReadRecord) == 24);

// The texts a build meets (ID and parent texts), each once, numbered in the
// order met; what the plan needs of them stands in arrays by that number. A
// parent text's place (kParentText set) is in the arena of parent texts.
constexpr std::uint64_t kParentText = std::uint64_t(1) << 63;
struct TTextEntry {
    std::uint64_t Off = 0;
    std::uint32_t Len = 0;
    std::uint64_t Hash = 0;
};

// The entries by text. A text of up to 7 bytes is its own key, packed (see
// PackText), so that looking it up reads nothing but the table; a longer
// one's key is its entry's number, its text in the arena. A table of a
// million texts lives mostly outside the caches, so callers warm the slots
// of the texts they will look up soon.
class TTextTable {
public:
    TTextTable(const TTextArena& arena, const TTextArena& parents)
        : FArena(arena), FParents(parents), FIndex(THash{this}, TEqual{this}) {}
    TTextTable(const TTextTable&) = delete;
    TTextTable& operator=(const TTextTable&) = delete;

    void Reserve(std::size_t texts) {
        FIndex.reserve(texts);
        FEntries.reserve(texts);
    }
    // The entry of a text, or kNone.
    std::uint32_t Find(std::string_view key) const {
        const auto at = FIndex.find(THashedText{key, HashText(key)});
        return at == FIndex.end() ? kNone : at.value();
    }
    void Prefetch(const THashedText& text) const { FIndex.prefetch(text); }
    // The entry of a text whose hash is h, made if new: the new entry is
    // offered to the table, and taken back when the text has one. A text of
    // more than 7 bytes is at off in an arena (see kParentText).
    std::uint32_t Intern(std::string_view text, std::uint64_t off, std::uint64_t h) {
        const auto e = static_cast<std::uint32_t>(FEntries.size());
        const auto len = static_cast<std::uint32_t>(text.size());
        FEntries.push_back({off, len, h});
        const TKey key(len <= ftreenav::kPackedText ? ftreenav::PackText(text) : kLong | e);
        FHint = {key.Value(), h};
        bool added = false;
        std::uint32_t at = e;
        try {
            const auto [slot, isNew] = FIndex.insert(key, e);
            added = isNew;
            at = slot.value();
        } catch (...) {
            FEntries.pop_back();
            throw;
        }
        if (!added) FEntries.pop_back();
        return at;
    }
    std::uint32_t Size() const { return static_cast<std::uint32_t>(FEntries.size()); }
    // Gives the memory back (the table is empty after).
    void Release() noexcept {
        TLargeVector<TTextEntry>().swap(FEntries);
        FIndex = decltype(FIndex)(THash{this}, TEqual{this});
    }

private:
    static constexpr std::uint64_t kLong = std::uint64_t(1) << 63;  // above any packed text
    // A key in two 4-byte halves, so that a slot of the table takes 16 bytes,
    // not 24.
    struct TKey {
        TKey() = default;
        explicit TKey(std::uint64_t k) noexcept
            : Lo(static_cast<std::uint32_t>(k)), Hi(static_cast<std::uint32_t>(k >> 32)) {}
        std::uint64_t Value() const noexcept { return std::uint64_t(Hi) << 32 | Lo; }
        std::uint32_t Lo = 0, Hi = 0;
    };
    std::string_view LongText(std::uint64_t k) const {
        const TTextEntry& e = FEntries[static_cast<std::uint32_t>(k)];
        return (e.Off & kParentText) ? FParents.View(e.Off & ~kParentText, e.Len) : FArena.View(e.Off, e.Len);
    }
    struct THash {
        const TTextTable* Table;
        std::size_t operator()(const TKey& key) const noexcept {
            const std::uint64_t k = key.Value();
            if (k == Table->FHint.Key) return Table->FHint.Hash;
            return (k & kLong) ? Table->FEntries[static_cast<std::uint32_t>(k)].Hash : HashText(Table->Unpacked(k));
        }
        std::size_t operator()(const THashedText& t) const noexcept { return t.Hash; }
    };
    struct TEqual {
        const TTextTable* Table;
        bool operator()(const TKey& x, const TKey& y) const noexcept {
            const std::uint64_t a = x.Value(), b = y.Value();
            if (!(a & kLong) || !(b & kLong)) return a == b;
            return Table->LongText(a) == Table->LongText(b);
        }
        bool operator()(const TKey& key, const THashedText& t) const noexcept {
            const std::uint64_t k = key.Value();
            if (t.Text.size() <= ftreenav::kPackedText) return k == ftreenav::PackText(t.Text);
            return (k & kLong) && Table->LongText(k) == t.Text;
        }
    };
    // The text of a packed key (hashed again only when a key is added).
    std::string_view Unpacked(std::uint64_t k) const {
        FUnpacked = k;
        return {reinterpret_cast<const char*>(&FUnpacked), static_cast<std::size_t>(k >> 56)};
    }

    const TTextArena& FArena;
    const TTextArena& FParents;
    TLargeVector<TTextEntry> FEntries;
    mutable std::uint64_t FUnpacked = 0;
    // The key being added and its hash, known already: the table hashes a
    // key it adds, and need not do it again.
    struct {
        std::uint64_t Key = ~std::uint64_t(0);
        std::uint64_t Hash = 0;
    } FHint;
    TFlatHashMap<TKey, std::uint32_t, THash, TEqual, TLargeAllocator<std::pair<TKey, std::uint32_t>>, 70> FIndex;
};

// The build's keys while every ID and parent value is an integer or null
// (TIntegerView): their texts are the integers' digits, so that equal texts
// are equal integers and the keys are numbered without a text hashed or
// compared. The keys are kept by record as they are read and numbered once
// the reading is done: by a direct table over their range where they lie
// close together, as IDs mostly do, else by a hash table.
class TIntKeys {
public:
    struct TKeys {
        std::int64_t ID, Parent;
    };
    static constexpr std::uint8_t kIDNull = 1, kParentNull = 2;

    void Reserve(std::size_t records) {
        FKeys.reserve(records);
        FNulls.reserve(records);
    }
    void Add(const TIntegerView& id, const TIntegerView& parent) {
        FKeys.push_back({id.Value, parent.Value});
        FNulls.push_back(static_cast<std::uint8_t>((id.Null ? kIDNull : 0) | (parent.Null ? kParentNull : 0)));
    }
    std::size_t Records() const { return FKeys.size(); }
    // Record i's parent key as text (the digits, or empty for null), in buf.
    std::string_view ParentText(std::size_t i, char (&buf)[24]) const {
        if (FNulls[i] & kParentNull) return {};
        const auto r = std::to_chars(buf, buf + sizeof buf, FKeys[i].Parent);
        return {buf, static_cast<std::size_t>(r.ptr - buf)};
    }

    // Numbers the keys, each distinct one once, in the order a record's
    // parent and then its ID are met, into parentOf and idOf; the keys by
    // record go.
    void Number(TLargeVector<std::uint32_t>& parentOf, TLargeVector<std::uint32_t>& idOf) {
        const std::size_t n = FKeys.size();
        parentOf.resize(n);
        idOf.resize(n);
        bool any = false;
        std::int64_t lo = 0, hi = 0;
        auto see = [&](std::int64_t v) {
            if (!any || v < lo) lo = v;
            if (!any || v > hi) hi = v;
            any = true;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (!(FNulls[i] & kIDNull)) see(FKeys[i].ID);
            if (!(FNulls[i] & kParentNull)) see(FKeys[i].Parent);
        }
        const std::uint64_t span = static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
        FDirect = any && span < 4 * static_cast<std::uint64_t>(n) + 1024;
        FLo = lo;
        if (FDirect) {
            FSlots.assign(static_cast<std::size_t>(span) + 1, kNone);
            NumberAll(
                parentOf, idOf,
                [this](std::int64_t v) -> std::uint32_t& {
                    return FSlots[static_cast<std::size_t>(static_cast<std::uint64_t>(v) -
                                                           static_cast<std::uint64_t>(FLo))];
                },
                [this](std::int64_t v) {
                    Prefetch(&FSlots[static_cast<std::size_t>(static_cast<std::uint64_t>(v) -
                                                              static_cast<std::uint64_t>(FLo))]);
                });
        } else {
            FMap.reserve(n + n / 4 + 16);
            NumberAll(
                parentOf, idOf,
                [this](std::int64_t v) -> std::uint32_t& { return FMap.insert(v, kNone).first.value(); },
                [this](std::int64_t v) { FMap.prefetch(v); });
        }
        TLargeVector<TKeys>().swap(FKeys);
        TLargeVector<std::uint8_t>().swap(FNulls);
    }
    std::uint32_t Size() const { return FCount; }
    // The number of a key text, or kNone: a text that is no integer's digits
    // (nor empty, null's) is no key's.
    std::uint32_t Find(std::string_view text) const {
        if (text.empty()) return FNullEntry;
        std::int64_t v = 0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return kNone;
        char buf[24];
        const auto w = std::to_chars(buf, buf + sizeof buf, v);
        if (std::string_view(buf, static_cast<std::size_t>(w.ptr - buf)) != text) return kNone;  // "+1", "01", "-0"
        if (FDirect) {
            const std::uint64_t at = static_cast<std::uint64_t>(v) - static_cast<std::uint64_t>(FLo);
            return at < FSlots.size() ? FSlots[static_cast<std::size_t>(at)] : kNone;
        }
        const auto it = FMap.find(v);
        return it == FMap.end() ? kNone : it.value();
    }
    void Release() noexcept {
        TLargeVector<TKeys>().swap(FKeys);
        TLargeVector<std::uint8_t>().swap(FNulls);
        TLargeVector<std::uint32_t>().swap(FSlots);
        FMap = decltype(FMap)();
    }

private:
    struct TMix {
        std::size_t operator()(std::int64_t v) const noexcept {
            auto k = static_cast<std::uint64_t>(v);
            k ^= k >> 33;
            k *= 0xff51afd7ed558ccdULL;
            k ^= k >> 33;
            return k;
        }
    };
    // One pass over the records, the slots of the keys kAhead records on
    // warmed first.
    template <class SlotOf, class Warm>
    void NumberAll(TLargeVector<std::uint32_t>& parentOf, TLargeVector<std::uint32_t>& idOf, SlotOf slotOf, Warm warm) {
        const std::size_t n = FKeys.size();
        auto number = [&](std::size_t i, std::uint8_t nullFlag, std::int64_t v) {
            std::uint32_t& slot = (FNulls[i] & nullFlag) ? FNullEntry : slotOf(v);
            if (slot == kNone) slot = FCount++;
            return slot;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kAhead < n) {
                const std::size_t j = i + kAhead;
                if (!(FNulls[j] & kParentNull)) warm(FKeys[j].Parent);
                if (!(FNulls[j] & kIDNull)) warm(FKeys[j].ID);
            }
            parentOf[i] = number(i, kParentNull, FKeys[i].Parent);
            idOf[i] = number(i, kIDNull, FKeys[i].ID);
        }
    }

    TLargeVector<TKeys> FKeys;
    TLargeVector<std::uint8_t> FNulls;
    bool FDirect = false;
    std::int64_t FLo = 0;
    TLargeVector<std::uint32_t> FSlots;  // by key - FLo, when direct
    TFlatHashMap<std::int64_t, std::uint32_t, TMix, std::equal_to<>,
                 TLargeAllocator<std::pair<std::int64_t, std::uint32_t>>, 70>
        FMap;
    std::uint32_t FNullEntry = kNone;
    std::uint32_t FCount = 0;
};

// One node of the tree to be built: its record and the place of its parent
// in the same list (kNone: the node the build adds below).
struct TPlannedNode {
    std::uint32_t Record;
    std::uint32_t Parent;
};

// The plan again, with the texts of its nodes, in plan order: the nodes are
// made from its front, and each block of it goes back to the system once
// they have left it, so that the plan and the texts shrink while the tree
// grows. The blocks are large arrays (see TLargeAllocator): mapped on their
// own, whole huge pages where the system has them.
class TPlanStream {
public:
    // One node: its record, the place of its parent in the plan (kNone: the
    // node the build adds below), and its texts.
    struct TEntry {
        std::uint32_t Record, Parent;
        std::string_view ID, Caption;
    };
    // Where a reader stands.
    struct TCursor {
        std::size_t Block = 0, Off = 0;
    };

    TPlanStream() = default;
    TPlanStream(const TPlanStream&) = delete;
    TPlanStream& operator=(const TPlanStream&) = delete;
    ~TPlanStream() { ReleaseBefore(FBlocks.size()); }

    void Add(std::uint32_t record, std::uint32_t parent, std::string_view id, std::string_view caption) {
        const std::size_t need = Padded(sizeof(THead) + id.size() + caption.size());
        if (FBlocks.empty() || need > FBlocks.back().Cap - FBlocks.back().Size) NewBlock(need);
        TBlock& b = FBlocks.back();
        const THead h{record, parent, static_cast<std::uint32_t>(id.size()),
                      static_cast<std::uint32_t>(caption.size())};
        char* at = b.Chars + b.Size;
        std::memcpy(at, &h, sizeof h);
        if (!id.empty()) std::memcpy(at + sizeof h, id.data(), id.size());
        if (!caption.empty()) std::memcpy(at + sizeof h + id.size(), caption.data(), caption.size());
        b.Size += need;
    }
    // The entry at c, which moves on past it; only while entries are left.
    TEntry Read(TCursor& c) const {
        if (c.Off == FBlocks[c.Block].Size) c = {c.Block + 1, 0};
        const char* at = FBlocks[c.Block].Chars + c.Off;
        THead h;
        std::memcpy(&h, at, sizeof h);
        c.Off += Padded(sizeof h + h.IDLen + h.CaptionLen);
        return {h.Record, h.Parent, {at + sizeof h, h.IDLen}, {at + sizeof h + h.IDLen, h.CaptionLen}};
    }
    // Gives back the blocks before the cursor's.
    void ReleaseBefore(const TCursor& c) noexcept { ReleaseBefore(c.Block); }

private:
    struct THead {
        std::uint32_t Record, Parent, IDLen, CaptionLen;
    };
    struct TBlock {
        char* Chars;
        std::size_t Size, Cap;
    };
    static constexpr std::size_t kBlock = std::size_t(2) << 20;
    static std::size_t Padded(std::size_t n) { return (n + alignof(THead) - 1) & ~(alignof(THead) - 1); }

    void NewBlock(std::size_t need) {
        const std::size_t cap = std::max(kBlock, (need + kBlock - 1) / kBlock * kBlock);
        FBlocks.reserve(FBlocks.size() + 1);
        FBlocks.push_back({TLargeAllocator<char>().allocate(cap), 0, cap});
    }
    void ReleaseBefore(std::size_t block) noexcept {
        for (; FReleased < block && FReleased < FBlocks.size(); ++FReleased) {
            TBlock& b = FBlocks[FReleased];
            TLargeAllocator<char>().deallocate(b.Chars, b.Cap);
            b.Chars = nullptr;
        }
    }

    std::vector<TBlock> FBlocks;
    std::size_t FReleased = 0;  // the blocks before it are given back
};

// What the nodes' step keeps of a record once its texts are in the plan's
// stream: its bookmark, owned until its first node takes it, then that node
// (kRefHasNode in its flags). Both in a node pointer's room, so that the refs
// become the navigator's places where they stand.
inline TBookmark RefBookmark(TTreeNode* ref) noexcept { return reinterpret_cast<TBookmark>(ref); }
inline TTreeNode* BookmarkRef(TBookmark b) noexcept { return reinterpret_cast<TTreeNode*>(b); }
constexpr unsigned kRefSoleNode = 1;  // its ID text has one node in the plan
constexpr unsigned kRefHasNode = 2;   // its first node has been added

// The records' flags, two bits each, four records a byte.
class TRefFlags {
public:
    void Assign(std::size_t records) { FBits.assign((records + 3) / 4, 0); }
    bool Has(std::size_t i, unsigned flag) const noexcept { return (FBits[i / 4] >> (i % 4 * 2)) & flag; }
    void Set(std::size_t i, unsigned flag) noexcept { FBits[i / 4] |= static_cast<std::uint8_t>(flag << (i % 4 * 2)); }
    const void* Address(std::size_t i) const noexcept { return &FBits[i / 4]; }
    void Release() noexcept { TLargeVector<std::uint8_t>().swap(FBits); }

private:
    TLargeVector<std::uint8_t> FBits;
};

}  // namespace

// A build below one node (none: the whole tree), in steps: read the records,
// plan the tree, take a bookmark for every node, add the nodes, keep the
// records' places; then hand back what no node took and put the cursor back.
// Handlers of the dataset's other links run on every move: whatever they
// destroy is watched, and a step that finds its dataset or a field gone
// stops the build.
class TBrennikNavigator::TBuild {
public:
    TBuild(TBrennikNavigator& nav, TTreeNode* below, TField* fid, TField* fshow, TField* fparent)
        : FNav(nav),
          FBelow(below),
          FDS(fid->DataSet()),
          FDSGuard(FDS),
          FID(fid),
          FShow(fshow),
          FParent(fparent),
          FIDGuard(fid),
          FShowGuard(fshow),
          FParentGuard(fparent),
          FRowChanges(nav.FRowChanges),
          FTexts(FArena, FParents) {
        FSavedRecNo = FDS->RecNo();
        FSaved = FDS->GetBookmark();
    }

    // Reads every record once: its three texts and a bookmark. The dataset
    // may still be reading its rows: it is not asked to read them all first,
    // so that it can go on reading while they are used. Meanwhile, a few
    // records behind, the records of one parent text are linked in dataset
    // order. False when the dataset or a field went.
    bool ReadRecords();
    // Plans the tree depth first, as a scan of the whole dataset per node
    // would find it: the children of a node in dataset order, each followed
    // by its own subtree. A record whose ID text already stands on its path
    // from the top (pathKeys) is not descended into.
    void PlanTree(const std::string& key, const std::vector<std::string>& pathKeys);
    // One bookmark per node: a record's own for its first node, a new one
    // for every further node of the same record. False when the dataset or
    // a field went.
    bool TakeBookmarks();
    // Adds the nodes, in index order, each with its mark; with keepPlaces,
    // a record's first node is given its place (see KeepPlaces).
    void AddNodes(bool keepPlaces);
    // Keeps the places of the records whose ID text has a single node, when
    // the rows have not changed since they were read; only after
    // AddNodes(true).
    void KeepPlaces();
    // Hands back every bookmark that no node took and puts the cursor back on
    // the saved record. Errors go to the caller only on the normal way out (a
    // failed build raises its own).
    void Finish(bool normal);
    // Selects the node of the record the cursor stands on again; that is its
    // record, so the selection moves nothing. Should a handler have moved the
    // cursor since, the tracking follows it instead.
    void SelectSavedRecord();

private:
    bool Gone() const { return !FDSGuard || !FIDGuard || !FShowGuard || !FParentGuard; }
    // Reads the current record; false when it is the first whose keys are
    // not integers, while the keys were (its parent text is then in
    // FLeavingParent, its ring entry not yet made).
    bool ReadRecord(std::string& scratch);
    // Keeps what the link stage needs of a record's parent text.
    void RingParent(std::size_t record, std::string_view parentText);
    void HashTexts(std::size_t record);
    void LinkRecord(std::size_t record);
    // Writes the plan with its texts to the stream and keeps of the records
    // only their bookmarks and flags: the read records, the arena and the plan
    // go before the nodes are made.
    void StreamPlan();
    void AddNode(const TPlanStream::TEntry& entry, std::uint32_t planned);

    TBrennikNavigator& FNav;
    TTreeNode* FBelow;
    TDataSet* FDS;
    TGuard<TDataSet> FDSGuard;
    TField *FID, *FShow, *FParent;
    TGuard<TField> FIDGuard, FShowGuard, FParentGuard;
    const unsigned FRowChanges;  // the navigator's count when the build began

    TBookmark FSaved = nullptr;  // where the cursor stood; owned
    int FSavedRecNo = 0;
    std::uint32_t FSavedIndex = kNone;  // the record of FSaved, if read
    TGuard<TTreeNode> FSavedNode;

    TTextArena FArena;
    TTextArena FParents;  // the parent texts of more than 7 bytes, while the records are linked
    TLargeVector<TReadRecord> FRecs;
    // What the reading's link stage needs of the records read since it last
    // ran (the parent text, its place when long, and the low halves of the
    // texts' hashes), by record number modulo the ring's size: more than the
    // stages apart.
    struct THashed {
        std::uint64_t ParentOff = 0;  // of a long parent text, in FParents
        std::uint32_t ParentLen = 0;
        std::uint32_t ID = 0, Parent = 0;
        char Short[ftreenav::kPackedText] = {};  // a parent text of up to 7 bytes
        std::string_view ParentText(const TTextArena& parents) const {
            return ParentLen <= ftreenav::kPackedText ? std::string_view(Short, ParentLen)
                                                      : parents.View(ParentOff, ParentLen);
        }
    };
    static constexpr std::size_t kHashed = 4 * kAhead;
    THashed FHashed[kHashed];
    TTextTable FTexts;
    // While FIntegers holds, the keys are integers and numbered by FInts
    // (FTexts is unused); see TIntKeys.
    bool FIntegers = false;
    TIntKeys FInts;
    std::string FLeavingParent;
    std::uint32_t KeyCount() const { return FIntegers ? FInts.Size() : FTexts.Size(); }
    std::uint32_t FindKey(std::string_view text) const { return FIntegers ? FInts.Find(text) : FTexts.Find(text); }
    // By record: the numbers of its ID and parent texts in FTexts (or FInts).
    TLargeVector<std::uint32_t> FIDOf, FParentOf;
    TLargeVector<TPlannedNode> FPlan;
    TPlanStream FStream;
    std::size_t FPlanned = 0;  // the nodes in the stream
    // By record, once the plan is streamed (FRecs is empty then).
    TLargeVector<TTreeNode*> FRefs;
    TRefFlags FRefFlags;
    // The bookmarks no node took, in record order, once the refs have become
    // the places; owned.
    std::vector<TBookmark> FLeft;
    bool FAnyPlanned = false;  // the plan held a node (it goes once they are added)
    bool FKeepPlaces = false;  // the nodes are given their records' places
    std::size_t FRepeats = 0;  // the plan's nodes of records planned before
    // Bookmarks for the further nodes of records planned more than once, in
    // plan order; owned until taken.
    std::vector<TBookmark> FExtras;
    std::size_t FNextExtra = 0;

    TBookmarkIssuer* FIssuer = nullptr;
    // The nodes from the top of the build down to the last node added, with
    // their places in the plan.
    std::vector<std::pair<std::uint32_t, TTreeNode*>> FPath;
};

bool TBrennikNavigator::TBuild::ReadRecords() {
    const auto expected = static_cast<std::size_t>(std::max(0, FDS->ExpectedRecordCount()));
    FArena.Reserve(expected * 24);
    FRecs.reserve(expected);
    FIDOf.reserve(expected);
    FParentOf.reserve(expected);
    FDS->ReserveBookmarks(static_cast<int>(expected));
    const std::size_t texts = expected + expected / 4 + 16;  // IDs, and parents that are no ID
    FIntegers = FID->DataType() == TFieldType::ftInteger && FParent->DataType() == TFieldType::ftInteger;
    if (FIntegers) FInts.Reserve(expected);
    else FTexts.Reserve(texts);
    // A record's texts are hashed and their slots warmed as it is read; it
    // is linked 2 * kAhead records later. Integer keys are numbered after.
    auto pipeline =
        MakePipeline<2 * kAhead>([this](std::size_t j) { HashTexts(j); }, [this](std::size_t i) { LinkRecord(i); });
    std::string scratch;
    FDS->First();
    while (!FDS->Eof()) {
        if (ReadRecord(scratch)) {
            if (!FIntegers) pipeline.Push(FRecs.size() - 1);
        } else {
            // The records before this one go through the text table after all.
            FTexts.Reserve(texts);
            const std::size_t last = FRecs.size() - 1;
            char buf[24];
            for (std::size_t i = 0; i < last; ++i) {
                RingParent(i, FInts.ParentText(i, buf));
                pipeline.Push(i);
            }
            FInts.Release();
            RingParent(last, FLeavingParent);
            pipeline.Push(last);
        }
        FDS->Next();
        if (Gone()) return false;
    }
    pipeline.Drain();
    if (FIntegers) FInts.Number(FParentOf, FIDOf);
    if (FSaved && FSavedRecNo > 0 && static_cast<std::size_t>(FSavedRecNo) <= FRecs.size()) {
        const auto candidate = static_cast<std::uint32_t>(FSavedRecNo - 1);
        const TBookmark b = FRecs[candidate].Bookmark;
        if (b && FDS->CompareBookmarks(FSaved, b) == 0) FSavedIndex = candidate;
    }
    return true;
}

bool TBrennikNavigator::TBuild::ReadRecord(std::string& scratch) {
    TReadRecord& r = FRecs.emplace_back();
    r.Text = FArena.Size();
    TIntegerView id, parent;
    const std::string_view idText = FID->AsStringView(scratch, id);
    FArena.Add(idText);
    r.IDLen = static_cast<std::uint32_t>(idText.size());
    const std::string_view caption = FShow->AsStringView(scratch);
    FArena.Add(caption);
    r.CaptionLen = static_cast<std::uint32_t>(caption.size());
    const std::string_view parentText = FParent->AsStringView(scratch, parent);
    r.Bookmark = FDS->GetBookmark();
    if (!FIntegers) {
        RingParent(FRecs.size() - 1, parentText);
        return true;
    }
    if (id.Integer && parent.Integer) {
        FInts.Add(id, parent);
        return true;
    }
    FIntegers = false;
    FLeavingParent.assign(parentText);
    return false;
}

void TBrennikNavigator::TBuild::RingParent(std::size_t record, std::string_view parentText) {
    THashed& h = FHashed[record % kHashed];
    h.ParentLen = static_cast<std::uint32_t>(parentText.size());
    if (parentText.size() <= ftreenav::kPackedText) {
        std::copy(parentText.begin(), parentText.end(), h.Short);
    } else {
        h.ParentOff = FParents.Size();
        FParents.Add(parentText);
    }
}

void TBrennikNavigator::TBuild::HashTexts(std::size_t record) {
    const TReadRecord& r = FRecs[record];
    THashed& h = FHashed[record % kHashed];
    const std::string_view id = FArena.View(r.IDOff(), r.IDLen);
    const std::string_view parent = h.ParentText(FParents);
    h.ID = static_cast<std::uint32_t>(HashText(id));
    h.Parent = static_cast<std::uint32_t>(HashText(parent));
    FTexts.Prefetch({parent, h.Parent});
    FTexts.Prefetch({id, h.ID});
}

void TBrennikNavigator::TBuild::LinkRecord(std::size_t record) {
    // Records come in order: the arrays grow by one.
    const TReadRecord& r = FRecs[record];
    const THashed& h = FHashed[record % kHashed];
    FParentOf.push_back(FTexts.Intern(h.ParentText(FParents), h.ParentOff | kParentText, h.Parent));
    FIDOf.push_back(FTexts.Intern(FArena.View(r.IDOff(), r.IDLen), r.IDOff(), h.ID));
}

void TBrennikNavigator::TBuild::PlanTree(const std::string& key, const std::vector<std::string>& pathKeys) {
    FPlan.reserve(FRecs.size());
    const std::uint32_t texts = KeyCount();
    const auto records = static_cast<std::uint32_t>(FParentOf.size());
    // The records sorted by parent text, stably, so that the children of a
    // text stand together in dataset order: those of text e are
    // children[e ? end[e - 1] : 0 .. end[e]).
    TLargeVector<std::uint32_t> end(texts, 0);
    for (std::uint32_t p : FParentOf) ++end[p];
    for (std::uint32_t e = 1; e < texts; ++e) end[e] += end[e - 1];
    TLargeVector<std::uint32_t> children(records);
    for (std::uint32_t i = records; i-- > 0;) children[--end[FParentOf[i]]] = i;
    // end[e] is now where the children of e begin: shifted, the ends again.
    for (std::uint32_t e = 0; e + 1 < texts; ++e) end[e] = end[e + 1];
    if (texts > 0) end[texts - 1] = records;
    auto begin = [&](std::uint32_t e) { return e ? end[e - 1] : 0u; };
    TLargeVector<std::uint32_t>().swap(FParentOf);
    // What the walk asks of each child, its ID text and whether that has
    // children, gathered in the children's order first: reads that do not
    // wait on each other, where the walk's would (records stored apart from
    // their parents are met in random order).
    TLargeVector<std::uint32_t> childID(records);
    TLargeVector<std::uint8_t> hasChildren(records);
    for (std::uint32_t k = 0; k < records; ++k) {
        const std::uint32_t id = FIDOf[children[k]];
        childID[k] = id;
        hasChildren[k] = begin(id) != end[id];
    }

    std::vector<bool> onPath(texts, false);
    for (const std::string& k : pathKeys)
        if (std::uint32_t e = FindKey(k); e != kNone) onPath[e] = true;
    struct TFrame {
        std::uint32_t PlanIndex;  // kNone for the node the build adds below
        std::uint32_t Next, End;  // the child records left, in children
        std::uint32_t Entry;      // the ID text this frame put on the path
    };
    std::vector<TFrame> stack;
    TLargeVector<std::uint32_t> planIDs;  // the ID text of each planned node
    planIDs.reserve(records);
    if (std::uint32_t e = FindKey(key); e != kNone && begin(e) != end[e])
        stack.push_back({kNone, begin(e), end[e], kNone});
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.Next == f.End) {
            if (f.Entry != kNone) onPath[f.Entry] = false;
            stack.pop_back();
            continue;
        }
        const std::uint32_t k = f.Next++;
        const auto at = static_cast<std::uint32_t>(FPlan.size());
        FPlan.push_back({children[k], f.PlanIndex});
        const std::uint32_t id = childID[k];
        planIDs.push_back(id);
        if (!hasChildren[k] || onPath[id]) continue;
        onPath[id] = true;
        stack.push_back({at, begin(id), end[id], id});
    }
    // The nodes of each ID text, and the records planned before (a record
    // met again gets a further node, with a bookmark of its own). A pass of
    // its own: its reads do not wait on each other, as the walk's do.
    TLargeVector<std::uint32_t> nodes(texts, 0);
    std::vector<bool> planned(records, false);
    TLargeVector<std::uint32_t>().swap(childID);
    TLargeVector<std::uint8_t>().swap(hasChildren);
    for (std::size_t i = 0; i < FPlan.size(); ++i) {
        const TPlannedNode& pn = FPlan[i];
        ++nodes[planIDs[i]];
        if (planned[pn.Record]) ++FRepeats;
        planned[pn.Record] = true;
    }
    // A record whose ID text has a single node: the node of its place.
    for (std::uint32_t i = 0; i < records; ++i) FRecs[i].Set(TReadRecord::kSoleNode, nodes[FIDOf[i]] == 1);
    // The plan holds all the texts were needed for: their table goes before
    // the nodes are made, so that the two are not held at once.
    TLargeVector<std::uint32_t>().swap(FIDOf);
    FTexts.Release();
    FInts.Release();
    FParents.Release();
}

bool TBrennikNavigator::TBuild::TakeBookmarks() {
    if (FRepeats == 0) return true;
    // A record's first node in the plan takes its own bookmark.
    std::vector<bool> planned(FRecs.size(), false);
    for (const TPlannedNode& pn : FPlan) {
        TReadRecord& r = FRecs[pn.Record];
        if (!planned[pn.Record]) {
            planned[pn.Record] = true;
            continue;
        }
        FExtras.push_back(nullptr);
        if (!r.Bookmark) continue;
        FDS->GotoBookmark(r.Bookmark);
        if (Gone()) return false;
        FExtras.back() = FDS->GetBookmark();
    }
    return true;
}

void TBrennikNavigator::TBuild::StreamPlan() {
    // The planned records are warmed 2 * kAhead nodes ahead of their use,
    // their texts kAhead ahead (both ends: either may lie on the next cache
    // line).
    auto pipeline = MakePipeline<kAhead>(
        [this](std::size_t i) {
            const TReadRecord* r = &FRecs[FPlan[i].Record];
            Prefetch(r);
            Prefetch(reinterpret_cast<const char*>(r + 1) - 1);
        },
        [this](std::size_t i) {
            const TReadRecord& r = FRecs[FPlan[i].Record];
            const char* text = FArena.Address(r.IDOff());
            Prefetch(text);
            Prefetch(text + r.IDLen + r.CaptionLen);
        },
        [this](std::size_t i) {
            const TPlannedNode& pn = FPlan[i];
            const TReadRecord& r = FRecs[pn.Record];
            FStream.Add(pn.Record, pn.Parent, FArena.View(r.IDOff(), r.IDLen),
                        FArena.View(r.CaptionOff(), r.CaptionLen));
        });
    for (std::size_t i = 0; i < FPlan.size(); ++i) pipeline.Push(i);
    pipeline.Drain();
    FPlanned = FPlan.size();
    FAnyPlanned = FPlanned > 0;
    TLargeVector<TPlannedNode>().swap(FPlan);
    FArena.Release();
    // Finish reads the refs by their flags: the flags are made first.
    FRefFlags.Assign(FRecs.size());
    FRefs.resize(FRecs.size());
    for (std::size_t i = 0; i < FRecs.size(); ++i) {
        FRefs[i] = BookmarkRef(std::exchange(FRecs[i].Bookmark, nullptr));
        if (FRecs[i].SoleNode()) FRefFlags.Set(i, kRefSoleNode);
    }
    // The bookmarks are the refs' now.
    TLargeVector<TReadRecord>().swap(FRecs);
}

void TBrennikNavigator::TBuild::AddNodes(bool keepPlaces) {
    StreamPlan();
    // Rows changed since they were read: no place is kept.
    FKeepPlaces = keepPlaces && FNav.FRowChanges == FRowChanges;
    FIssuer = FNav.IssuerFor(FDS);
    // A whole build on an empty index leaves the index to the first lookup.
    if (keepPlaces) FNav.FStore->DeferIndex(FNav.Items());
    FNav.FStore->ReserveIndex(FPlanned);
    // The stream is read twice over: kAhead nodes ahead of their use, to
    // warm their records' refs and flags and the index entries of their ID
    // texts (hashed once in the cache), and for the nodes themselves.
    const bool deferred = FNav.FStore->IndexDeferred();
    TPlanStream::TCursor ahead, at;
    auto warm = [&] {
        const TPlanStream::TEntry e = FStream.Read(ahead);
        Prefetch(&FRefs[e.Record]);
        Prefetch(FRefFlags.Address(e.Record));
        if (!deferred) FNav.FStore->PrefetchIndex({e.ID, HashText(e.ID)});
    };
    for (std::size_t i = 0; i < std::min(kAhead, FPlanned); ++i) warm();
    for (std::size_t i = 0; i < FPlanned; ++i) {
        if (i + kAhead < FPlanned) warm();
        AddNode(FStream.Read(at), static_cast<std::uint32_t>(i));
        FStream.ReleaseBefore(at);
    }
    FStream.ReleaseBefore({std::numeric_limits<std::size_t>::max(), 0});
    if (FSavedIndex != kNone && FRefFlags.Has(FSavedIndex, kRefHasNode)) FSavedNode = FRefs[FSavedIndex];
}

void TBrennikNavigator::TBuild::AddNode(const TPlanStream::TEntry& e, std::uint32_t planned) {
    TTreeNode*& ref = FRefs[e.Record];
    TStore::TOwnedMark mark = FNav.FStore->NewMark();
    mark->IDText = e.ID;
    mark->FIssuer = FIssuer ? FIssuer->Slot : 0;
    // The parent is on the path to the node before.
    TTreeNode* parent = FBelow;
    if (e.Parent == kNone) {
        FPath.clear();
    } else {
        while (FPath.back().first != e.Parent) FPath.pop_back();
        parent = FPath.back().second;
    }
    TTreeNodes& items = FNav.Items();
    TTreeNode* node =
        parent ? items.AddChildObject(parent, e.Caption, mark.get()) : items.AddObject(nullptr, e.Caption, mark.get());
    const bool repeat = FRefFlags.Has(e.Record, kRefHasNode);
    mark->Bookmark = repeat ? std::exchange(FExtras[FNextExtra++], nullptr) : RefBookmark(std::exchange(ref, nullptr));
    // A record's first node carries its place, should the build keep the places.
    if (!repeat && FKeepPlaces) mark->FPos = e.Record;
    // From here on the navigator owns the mark: indexed and counted.
    FNav.FStore->Index(node);
    if (FIssuer) {
        ++FIssuer->Live;
        if (mark->Bookmark) ++FIssuer->Held;
    }
    ++FNav.FMarkCount;
    mark.release();
    FPath.emplace_back(planned, node);
    if (!repeat) {
        ref = node;
        FRefFlags.Set(e.Record, kRefHasNode);
    }
}

void TBrennikNavigator::TBuild::KeepPlaces() {
    if (!FAnyPlanned) return;
    if (FNav.FRowChanges != FRowChanges) {
        // The places the build's nodes were given are not kept.
        if (FKeepPlaces)
            for (std::size_t i = 0; i < FRefs.size(); ++i)
                if (FRefFlags.Has(i, kRefHasNode)) MarkOf(FRefs[i])->FPos = kNoPlace;
        return;
    }
    // The bookmarks no node took are set apart; the refs then become the
    // places where they stand: the node of a record whose ID text has no
    // other node, else none. (The room is made first: should it fail, the
    // refs still own every bookmark.)
    auto left = [&](std::size_t i) { return !FRefFlags.Has(i, kRefHasNode) && FRefs[i]; };
    std::size_t leftCount = 0;
    for (std::size_t i = 0; i < FRefs.size(); ++i) leftCount += left(i);
    FLeft.reserve(leftCount);
    for (std::size_t i = 0; i < FRefs.size(); ++i)
        if (left(i)) FLeft.push_back(RefBookmark(FRefs[i]));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < FRefs.size(); ++i) {
        const bool sole = FRefFlags.Has(i, kRefHasNode) && FRefFlags.Has(i, kRefSoleNode);
        if (!sole) FRefs[i] = nullptr;
        kept += sole;
    }
    const std::size_t records = FRefs.size();
    FNav.FStore->Places = std::move(FRefs);
    TLargeVector<TTreeNode*>().swap(FRefs);
    FRefFlags.Release();
    FNav.FPlacesIssuer = FIssuer;
    FNav.FPlacesID = FID;
    FNav.FPlacesParent = FParent;
    FNav.FPlacesParentNull = FNav.FParentNull;
    FNav.FPlacesEveryRecordOnce = kept == records;
}

void TBrennikNavigator::TBuild::Finish(bool normal) {
    std::exception_ptr error;
    auto attempt = [&](auto&& fn) {
        try {
            fn();
        } catch (...) {
            if (!error) error = std::current_exception();
        }
    };
    if (TDataSet* d = FDSGuard.get()) {
        for (auto& r : FRecs)
            if (TBookmark b = r.Bookmark) attempt([&] { d->FreeBookmark(b); });
        for (std::size_t i = 0; i < FRefs.size(); ++i)
            if (!FRefFlags.Has(i, kRefHasNode) && FRefs[i]) attempt([&] { d->FreeBookmark(RefBookmark(FRefs[i])); });
        for (TBookmark b : FLeft)
            if (b) attempt([&] { d->FreeBookmark(b); });
        for (TBookmark b : FExtras)
            if (b) attempt([&] { d->FreeBookmark(b); });
        if (FSaved) {
            attempt([&] { d->GotoBookmark(FSaved); });
            attempt([&] { d->FreeBookmark(FSaved); });
        }
    }
    TLargeVector<TReadRecord>().swap(FRecs);
    TLargeVector<TTreeNode*>().swap(FRefs);
    std::vector<TBookmark>().swap(FLeft);
    FRefFlags.Release();
    std::vector<TBookmark>().swap(FExtras);
    FSaved = nullptr;
    if (normal && error) std::rethrow_exception(error);
}

void TBrennikNavigator::TBuild::SelectSavedRecord() {
    TDataSet* d = FDSGuard.get();
    TTreeNode* saveNode = FSavedNode.get();
    if (!d || !saveNode) return;
    bool onSaved = false;
    if (TBookmark now = d->GetBookmark()) {
        TobjectFmark* m = MarkOf(saveNode);
        onSaved = m && m->Bookmark && d->CompareBookmarks(now, m->Bookmark) == 0;
        d->FreeBookmark(now);
    }
    if (!onSaved) {
        FNav.DatasetChanged();
        return;
    }
    FNav.SelectOnRecord(saveNode);
}

void TBrennikNavigator::addobjects(TTreeNode* Node) {
    if (!GetDataSource()) return;
    TField* fid = FIDLink->Field();
    TField* fshow = FShowLink->Field();
    TField* fparent = FParentLink->Field();
    if (!fid || !fshow || !fparent || !fid->DataSet()) return;
    std::string key;
    std::vector<std::string> pathKeys;  // ID texts on the path from the top
    if (Node) {
        CheckOwnNode(Node);
        TobjectFmark* m = MarkOf(Node);
        if (!m) return;
        key = m->IDText;
        for (TTreeNode* n = Node; n; n = n->GetParent())
            if (TobjectFmark* pm = MarkOf(n)) pathKeys.emplace_back(pm->IDText.View());
    } else {
        key = FParentNull;
    }
    pathKeys.push_back(FParentNull);

    THoldNotices hold(*this);
    // A whole build on an empty index keeps the places of the records, as
    // long as no change of the rows comes in between.
    const bool keepPlaces = !Node && FMarkCount == 0;
    ForgetPlaces();
    TBuild build(*this, Node, fid, fshow, fparent);
    try {
        if (!build.ReadRecords()) {
            build.Finish(false);
            return;
        }
        build.PlanTree(key, pathKeys);
        if (!build.TakeBookmarks()) {
            build.Finish(false);
            return;
        }
        build.AddNodes(keepPlaces);
        if (keepPlaces) build.KeepPlaces();
    } catch (...) {
        DropIdleIssuers();
        build.Finish(false);
        throw;
    }
    DropIdleIssuers();
    build.Finish(true);
    build.SelectSavedRecord();
}

}  // namespace vesker
