#include "FTreenav.h"

#include "FlatHashMap.h"
#include "detail/BlockPool.h"
#include "detail/LargeAllocator.h"
#include "detail/NodePrefetch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <tuple>
#include <utility>

namespace vesker {

using namespace vcl;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// Records a walk's tracking reads ahead.
constexpr std::size_t kPrefetchAhead = 4;

std::uint64_t HashText(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

// Warms the cache line at p. g++ 12 drops some prefetches behind a branch;
// the empty statement that takes the address keeps them.
inline void Prefetch(const void* p) noexcept {
    asm volatile("" : : "r"(p));
    __builtin_prefetch(p);
}

// A text with its hash made already, for lookups that must not hash again.
struct THashedText {
    std::string_view Text;
    std::uint64_t Hash;
};

// No value: a table used as a set of its keys.
struct TNoValue {};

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

} // namespace

// ---------------------------------------------------------- mark store ---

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
        auto [at, added] = FHeads.insert(THead{m}, TNoValue{});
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
    void PrefetchIndex(THashedText text) const { FHeads.prefetch(text); }

    // For each place in the dataset, the node of the record there when that
    // record's ID text has no other node (else none), kept by a build while
    // the rows stay as it read them.
    TLargeVector<TTreeNode*> Places;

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
        std::size_t operator()(std::string_view text) const noexcept { return HashText(text); }
        std::size_t operator()(const THashedText& t) const noexcept { return t.Hash; }
    };
    struct THeadEqual {
        bool operator()(const THead& a, const THead& b) const noexcept { return a.Mark()->IDText == b.Mark()->IDText; }
        bool operator()(const THead& a, std::string_view text) const noexcept { return a.Mark()->IDText == text; }
        bool operator()(const THead& a, const THashedText& t) const noexcept { return a.Mark()->IDText == t.Text; }
    };

    TBlockPool<sizeof(TobjectFmark), alignof(TobjectFmark)> FCells;
    TFlatHashMap<THead, TNoValue, THeadHash, THeadEqual, TLargeAllocator<std::pair<THead, TNoValue>>, 70> FHeads;
};

// ------------------------------------------------------ navigator link ---

void TNavigatordatalink::ActiveChanged() {
    TDataLink::ActiveChanged();
    if (!FNavigator) return;
    FNavigator->ForgetPlaces();
    if (FNavigator->FHold == 0) FNavigator->ActiveChanged();
}

void TNavigatordatalink::DataSetChanged() {
    TDataLink::DataSetChanged();
    if (!FNavigator) return;
    FNavigator->ForgetPlaces();
    if (FNavigator->FHold == 0) FNavigator->DatasetChanged();
}

void TNavigatordatalink::DataSetScrolled(int distance) {
    // A move over the same rows: the tracking as after a change, keeping the
    // places the build found (the base would report a change of the rows).
    if (FNavigator && FNavigator->FHold == 0) FNavigator->TrackCursor();
}

// ------------------------------------------------------- construction ---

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

TBrennikNavigator::TBrennikNavigator(TComponent* AOwner)
    : TCustomTreeView(AOwner), FStore(std::make_unique<TStore>()) {
    SetHideSelection(false);
    FIDLink = std::make_unique<TFieldDataLink>();
    FIDLink->SetControl(this);
    FShowLink = std::make_unique<TFieldDataLink>();
    FShowLink->SetControl(this);
    FParentLink = std::make_unique<TFieldDataLink>();
    FParentLink->SetControl(this);
    // A link that becomes active without its field (the dataset opened, the
    // data source attached) says which property names what.
    for (TFieldDataLink* link : {FIDLink.get(), FShowLink.get(), FParentLink.get()})
        link->OnActiveChange = TNotifyEvent(this, [this, link](TObject*) { CheckFieldBound(*link); });
    FNavDataLink = std::make_unique<TNavigatordatalink>();
    FNavDataLink->FNavigator = this;
}

void TBrennikNavigator::BeforeDestruction() {
    // The nodes go through the removal while the whole control stands; the
    // base then deletes whatever is left (nodes built while inactive).
    try {
        if (FActive) setactive(false);
    } catch (...) {
    }
    TCustomTreeView::BeforeDestruction();
}

TBrennikNavigator::~TBrennikNavigator() {
    try {
        if (FActive) setactive(false);
        // Marked nodes left (built while inactive): the base destructor could
        // no longer reach Delete, so they go here.
        if (FMarkCount > 0) Items().Clear();
    } catch (...) {
    }
    DropAllMarks();
    // From here on no notice reaches the navigator.
    if (FNavDataLink) FNavDataLink->FNavigator = nullptr;
    FIDLink.reset();
    FShowLink.reset();
    FParentLink.reset();
    FNavDataLink.reset();
}

void TBrennikNavigator::Loaded() { TCustomTreeView::Loaded(); }

void TBrennikNavigator::Notification(TComponent* AComponent, TOperation Operation) {
    TCustomTreeView::Notification(AComponent, Operation);
    if (Operation == TOperation::opRemove && FIDLink && AComponent &&
        AComponent == static_cast<TComponent*>(GetDataSource()))
        SetDataSource(nullptr);
}

// ---------------------------------------------------------- properties ---

TDataSource* TBrennikNavigator::GetDataSource() const { return FIDLink ? FIDLink->DataSource() : nullptr; }

void TBrennikNavigator::SetDataSource(TDataSource* Value) {
    ForgetPlaces();
    // The field links first: they must have bound their fields when the
    // navigator link reports an open dataset and the build reads them.
    FIDLink->SetDataSource(Value);
    FShowLink->SetDataSource(Value);
    FParentLink->SetDataSource(Value);
    FNavDataLink->SetDataSource(Value);
    if (!Value) return;
    Value->FreeNotification(this);
    TDataSet* ds = Value->DataSet();
    if (ds && ds->Active() && FActive && Items().GetCount() == 0) {
        setactive(false);
        setactive(true);
    }
}

const char* TBrennikNavigator::PropertyOf(const TFieldDataLink& link) const {
    if (&link == FIDLink.get()) return "FieldID";
    if (&link == FShowLink.get()) return "FieldShow";
    return "FieldParent";
}

void TBrennikNavigator::CheckFieldBound(const TFieldDataLink& link) const {
    TDataSet* ds = link.DataSet();
    if (!link.Active() || link.FieldName().empty() || link.Field() || !ds) return;
    std::string fields;
    for (TField* f : ds->Fields()) fields += (fields.empty() ? "" : ", ") + f->FieldName();
    throw EDatabaseError(DisplayName() + "." + PropertyOf(link) + ": '" + link.FieldName() +
                         "' names no field of dataset " + ds->DisplayName() +
                         (fields.empty() ? std::string(", which has no fields") : " (its fields: " + fields + ")"));
}

void TBrennikNavigator::SetLinkField(TFieldDataLink& link, const std::string& name) {
    try {
        link.SetFieldName(name);
    } catch (const EDatabaseError&) {
        CheckFieldBound(link);
        throw;
    }
}

const std::string& TBrennikNavigator::GetDataFieldID() const { return FIDLink->FieldName(); }
void TBrennikNavigator::SetDataFieldID(const std::string& Value) {
    ForgetPlaces();
    SetLinkField(*FIDLink, Value);
}
const std::string& TBrennikNavigator::GetDataFieldShow() const { return FShowLink->FieldName(); }
void TBrennikNavigator::SetDataFieldShow(const std::string& Value) { SetLinkField(*FShowLink, Value); }
const std::string& TBrennikNavigator::GetDataFieldParent() const { return FParentLink->FieldName(); }
void TBrennikNavigator::SetDataFieldParent(const std::string& Value) { SetLinkField(*FParentLink, Value); }

void TBrennikNavigator::setactive(bool Value) {
    if (Value != FActive) Fsetactive(Value);
}

void TBrennikNavigator::Fsetactive(bool Value) {
    FActive = Value;
    if (!Value) {
        deleteobjects(nullptr);
        return;
    }
    addobjects(nullptr);
    if (HasState(csDesigning)) {
        if (TTreeNode* first = Items().GetFirstNode()) first->Expand(true);
        ScrollBy(0, 3000000);
    }
}

// --------------------------------------------------------------- marks ---

TDataSet* TBrennikNavigator::NavDataSet() const {
    TField* f = FIDLink ? FIDLink->Field() : nullptr;
    return f ? f->DataSet() : nullptr;
}

TBookmarkIssuer* TBrennikNavigator::IssuerFor(TDataSet* ds) {
    for (auto& is : FIssuers)
        if (is->DataSet.get() == ds) return is.get();
    auto is = std::make_unique<TBookmarkIssuer>();
    is->DataSet = ds;
    FIssuers.push_back(std::move(is));
    return FIssuers.back().get();
}

void TBrennikNavigator::DropIdleIssuers() noexcept {
    FIssuers.erase(std::remove_if(FIssuers.begin(), FIssuers.end(), [](const auto& p) { return p->Live == 0; }),
                   FIssuers.end());
    if (FPlacesIssuer && std::none_of(FIssuers.begin(), FIssuers.end(),
                                      [this](const auto& p) { return p.get() == FPlacesIssuer; }))
        ForgetPlaces();
}

void TBrennikNavigator::ForgetPlaces() noexcept {
    ++FRowChanges;
    if (!FPlacesIssuer && FStore->Places.empty()) return;
    FPlacesIssuer = nullptr;
    TLargeVector<TTreeNode*>().swap(FStore->Places);
}

std::exception_ptr TBrennikNavigator::ReleaseMark(TTreeNode* node) noexcept {
    TobjectFmark* mark = MarkOf(node);
    if (!mark) return nullptr;
    node->SetData(nullptr);
    const TStore::TOwnedMark owned = FStore->Own(mark);
    FStore->Unindex(mark);
    --FMarkCount;
    TLargeVector<TTreeNode*>& places = FStore->Places;
    if (mark->FPos < places.size() && places[mark->FPos] == node) places[mark->FPos] = nullptr;
    std::exception_ptr error;
    if (TBookmarkIssuer* is = mark->FIssuer) {
        // Back to the dataset that issued it, while that exists; a destroyed
        // dataset has reclaimed its bookmarks already.
        if (mark->Bookmark)
            if (TDataSet* ds = is->DataSet.get()) {
                try {
                    ds->FreeBookmark(mark->Bookmark);
                } catch (...) {
                    error = std::current_exception();
                }
            }
        if (--is->Live == 0) DropIdleIssuers();
    }
    mark->Bookmark = nullptr;
    if (FMarkCount == 0) ForgetPlaces();
    return error;
}

void TBrennikNavigator::DropAllMarks() noexcept {
    // Collected first: releasing reshapes the index.
    std::vector<TTreeNode*> nodes;
    try {
        nodes.reserve(FMarkCount);
        FStore->ForEachMark([&](TobjectFmark* m) { nodes.push_back(m->FNode); });
    } catch (...) {
        nodes.clear();
    }
    for (TTreeNode* n : nodes) (void)ReleaseMark(n);
    // Without memory for the list: one at a time.
    while (FMarkCount > 0) {
        TobjectFmark* m = FStore->AnyHead();
        if (!m) break;
        (void)ReleaseMark(m->FNode);
    }
}

TTreeNode* TBrennikNavigator::FirstNodeOf(std::string_view idText) {
    TobjectFmark* m = FStore->HeadOf(idText);
    if (!m) return nullptr;
    if (!m->FNextSame) return m->FNode;
    // Several nodes: the first in index order.
    TTreeNode* best = m->FNode;
    int bestIndex = best->AbsoluteIndex();
    for (m = m->FNextSame; m; m = m->FNextSame) {
        const int i = m->FNode->AbsoluteIndex();
        if (i < bestIndex) {
            bestIndex = i;
            best = m->FNode;
        }
    }
    return best;
}

// ------------------------------------------------------------ scanning ---

bool TBrennikNavigator::gotonext(const std::string& Key) {
    TField* parent = FParentLink ? FParentLink->Field() : nullptr;
    TDataSet* ds = NavDataSet();
    if (!parent || !ds) return false;
    bool found = false;
    {
        // The scan must not be sent back by the tracking; the place it ends
        // on is reported once afterwards.
        THoldNotices hold(*this);
        if (ds->IsEmpty()) return false;
        TGuard<TField> field(parent);
        std::string text = parent->AsString();
        while (!ds->Eof() && text != Key) {
            ds->Next();
            if (!field) return false;
            text = parent->AsString();
        }
        found = text == Key;
    }
    if (FHold == 0) DatasetChanged();
    return found;
}

// ------------------------------------------------------------ building ---

namespace {

// The texts a build reads, one after the other; addressed by place, so that
// the buffer may grow.
class TTextArena {
public:
    void Reserve(std::size_t bytes) { FChars.reserve(bytes); }
    std::uint64_t Size() const { return FChars.size(); }
    void Add(std::string_view s) { FChars.insert(FChars.end(), s.begin(), s.end()); }
    std::string_view View(std::uint64_t off, std::uint32_t len) const { return {FChars.data() + off, len}; }
    const char* Address(std::uint64_t off) const { return FChars.data() + off; }

private:
    TLargeVector<char> FChars;
};

// One record as the build read it: its ID, caption and parent texts stand
// one after the other in the arena.
struct TReadRecord {
    std::uint64_t Text = 0;
    std::uint32_t IDLen = 0, CaptionLen = 0, ParentLen = 0;
    std::uint32_t Entry = kNone;        // its ID text in the text table
    std::uint32_t NextSibling = kNone;  // next record with the same parent text
    bool Planned = false;               // has a node in the plan
    TBookmark Bookmark = nullptr;       // owned until its first node takes it
    TTreeNode* FirstNode = nullptr;     // its first node, once added
    std::uint64_t IDHash = 0;
    std::uint64_t ParentHash = 0;

    std::uint64_t IDOff() const { return Text; }
    std::uint64_t CaptionOff() const { return Text + IDLen; }
    std::uint64_t ParentOff() const { return Text + IDLen + CaptionLen; }
};

// The texts a build meets (ID and parent texts), each once: which records
// name it as their parent, and whether it stands on the path being built.
struct TTextEntry {
    std::uint64_t Off = 0;
    std::uint32_t Len = 0;
    std::uint32_t ChildHead = kNone;
    std::uint32_t ChildTail = kNone;
    bool OnPath = false;
    std::uint64_t Hash = 0;
};

// The entries by text. The table holds entry numbers; their texts stay in
// the arena. A table of a million texts lives mostly outside the caches, so
// callers warm the slots of the texts they will look up soon.
class TTextTable {
public:
    explicit TTextTable(const TTextArena& arena) : FArena(arena), FIndex(THash{this}, TEqual{this}) {}
    TTextTable(const TTextTable&) = delete;
    TTextTable& operator=(const TTextTable&) = delete;

    void Reserve(std::size_t texts) {
        FIndex.reserve(texts);
        FEntries.reserve(texts);
    }
    // The entry of a text, or kNone.
    std::uint32_t Find(std::string_view key) const {
        const auto at = FIndex.find(THashedText{key, HashText(key)});
        return at == FIndex.end() ? kNone : at.key();
    }
    void Prefetch(const THashedText& text) const { FIndex.prefetch(text); }
    // The entry of a text of the arena whose hash is h, made if new: the new
    // entry is offered to the table, and taken back when the text has one.
    std::uint32_t Intern(std::uint64_t off, std::uint32_t len, std::uint64_t h) {
        const auto e = static_cast<std::uint32_t>(FEntries.size());
        FEntries.push_back({off, len, kNone, kNone, false, h});
        bool added = false;
        std::uint32_t at = e;
        try {
            const auto [slot, isNew] = FIndex.insert(e, TNoValue{});
            added = isNew;
            at = slot.key();
        } catch (...) {
            FEntries.pop_back();
            throw;
        }
        if (!added) FEntries.pop_back();
        return at;
    }
    TTextEntry& operator[](std::uint32_t e) { return FEntries[e]; }

private:
    struct THash {
        const TTextTable* Table;
        std::size_t operator()(std::uint32_t e) const noexcept { return Table->FEntries[e].Hash; }
        std::size_t operator()(const THashedText& t) const noexcept { return t.Hash; }
    };
    struct TEqual {
        const TTextTable* Table;
        bool operator()(std::uint32_t a, std::uint32_t b) const noexcept {
            const TTextEntry& x = Table->FEntries[a];
            const TTextEntry& y = Table->FEntries[b];
            return Table->FArena.View(x.Off, x.Len) == Table->FArena.View(y.Off, y.Len);
        }
        bool operator()(std::uint32_t e, const THashedText& t) const noexcept {
            const TTextEntry& entry = Table->FEntries[e];
            return Table->FArena.View(entry.Off, entry.Len) == t.Text;
        }
    };

    const TTextArena& FArena;
    TLargeVector<TTextEntry> FEntries;
    TFlatHashMap<std::uint32_t, TNoValue, THash, TEqual, TLargeAllocator<std::pair<std::uint32_t, TNoValue>>, 70>
        FIndex;
};

// One node of the tree to be built: its record and the place of its parent
// in the same list (kNone: the node the build adds below).
struct TPlannedNode {
    std::uint32_t Record;
    std::uint32_t Parent;
};

} // namespace

// A build below one node (none: the whole tree), in steps: read the records,
// plan the tree, take a bookmark for every node, add the nodes, keep the
// records' places; then hand back what no node took and put the cursor back.
// Handlers of the dataset's other links run on every move: whatever they
// destroy is watched, and a step that finds its dataset or a field gone
// stops the build.
class TBrennikNavigator::TBuild {
public:
    TBuild(TBrennikNavigator& nav, TTreeNode* below, TField* fid, TField* fshow, TField* fparent)
        : FNav(nav), FBelow(below), FDS(fid->DataSet()), FDSGuard(FDS), FID(fid), FShow(fshow),
          FParent(fparent), FIDGuard(fid), FShowGuard(fshow), FParentGuard(fparent),
          FRowChanges(nav.FRowChanges), FTexts(FArena) {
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
    // Adds the nodes, in index order, each with its mark.
    void AddNodes();
    // Keeps the places of the records whose ID text has a single node, when
    // the rows have not changed since they were read.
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
    void ReadRecord(std::string& scratch);
    void HashTexts(std::size_t record);
    void LinkRecord(std::size_t record);
    void AddNode(std::size_t planned);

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
    TLargeVector<TReadRecord> FRecs;
    TTextTable FTexts;
    TLargeVector<TPlannedNode> FPlan;
    // Bookmarks for the further nodes of records planned more than once, in
    // plan order; owned until taken.
    std::vector<TBookmark> FExtras;
    std::size_t FNextExtra = 0;

    TBookmarkIssuer* FIssuer = nullptr;
    // The nodes from the top of the build down to the last node added, with
    // their places in the plan.
    std::vector<std::pair<std::uint32_t, TTreeNode*>> FPath;
    std::string FCaption;
};

bool TBrennikNavigator::TBuild::ReadRecords() {
    const auto expected = static_cast<std::size_t>(std::max(0, FDS->ExpectedRecordCount()));
    FArena.Reserve(expected * 24);
    FRecs.reserve(expected);
    FDS->ReserveBookmarks(static_cast<int>(expected));
    FTexts.Reserve(expected + expected / 4 + 16);
    // A record's texts are hashed and their slots warmed as it is read; it
    // is linked 2 * kAhead records later.
    auto pipeline = MakePipeline<2 * kAhead>(
        [this](std::size_t j) { HashTexts(j); }, [this](std::size_t i) { LinkRecord(i); });
    std::string scratch;
    FDS->First();
    while (!FDS->Eof()) {
        ReadRecord(scratch);
        pipeline.Push(FRecs.size() - 1);
        FDS->Next();
        if (Gone()) return false;
    }
    pipeline.Drain();
    if (FSaved && FSavedRecNo > 0 && static_cast<std::size_t>(FSavedRecNo) <= FRecs.size()) {
        const auto candidate = static_cast<std::uint32_t>(FSavedRecNo - 1);
        if (FRecs[candidate].Bookmark && FDS->CompareBookmarks(FSaved, FRecs[candidate].Bookmark) == 0)
            FSavedIndex = candidate;
    }
    return true;
}

void TBrennikNavigator::TBuild::ReadRecord(std::string& scratch) {
    TReadRecord& r = FRecs.emplace_back();
    r.Text = FArena.Size();
    const std::string_view idText = FID->AsStringView(scratch);
    FArena.Add(idText);
    r.IDLen = static_cast<std::uint32_t>(idText.size());
    const std::string_view caption = FShow->AsStringView(scratch);
    FArena.Add(caption);
    r.CaptionLen = static_cast<std::uint32_t>(caption.size());
    const std::string_view parentText = FParent->AsStringView(scratch);
    FArena.Add(parentText);
    r.ParentLen = static_cast<std::uint32_t>(parentText.size());
    r.Bookmark = FDS->GetBookmark();
}

void TBrennikNavigator::TBuild::HashTexts(std::size_t record) {
    TReadRecord& r = FRecs[record];
    const std::string_view id = FArena.View(r.IDOff(), r.IDLen);
    const std::string_view parent = FArena.View(r.ParentOff(), r.ParentLen);
    r.IDHash = HashText(id);
    r.ParentHash = HashText(parent);
    FTexts.Prefetch({parent, r.ParentHash});
    FTexts.Prefetch({id, r.IDHash});
}

void TBrennikNavigator::TBuild::LinkRecord(std::size_t record) {
    TReadRecord& r = FRecs[record];
    const auto at = static_cast<std::uint32_t>(record);
    TTextEntry& p = FTexts[FTexts.Intern(r.ParentOff(), r.ParentLen, r.ParentHash)];
    if (p.ChildTail == kNone) p.ChildHead = at;
    else FRecs[p.ChildTail].NextSibling = at;
    p.ChildTail = at;
    r.Entry = FTexts.Intern(r.IDOff(), r.IDLen, r.IDHash);
}

void TBrennikNavigator::TBuild::PlanTree(const std::string& key, const std::vector<std::string>& pathKeys) {
    FPlan.reserve(FRecs.size());
    for (const std::string& k : pathKeys)
        if (std::uint32_t e = FTexts.Find(k); e != kNone) FTexts[e].OnPath = true;
    struct TFrame {
        std::uint32_t PlanIndex;  // kNone for the node the build adds below
        std::uint32_t Next;       // next child record
        std::uint32_t Entry;      // the ID text this frame put on the path
    };
    std::vector<TFrame> stack;
    if (std::uint32_t e = FTexts.Find(key); e != kNone && FTexts[e].ChildHead != kNone)
        stack.push_back({kNone, FTexts[e].ChildHead, kNone});
    while (!stack.empty()) {
        TFrame& f = stack.back();
        if (f.Next == kNone) {
            if (f.Entry != kNone) FTexts[f.Entry].OnPath = false;
            stack.pop_back();
            continue;
        }
        const std::uint32_t r = f.Next;
        f.Next = FRecs[r].NextSibling;
        const auto at = static_cast<std::uint32_t>(FPlan.size());
        FPlan.push_back({r, f.PlanIndex});
        TTextEntry& id = FTexts[FRecs[r].Entry];
        if (id.OnPath || id.ChildHead == kNone) continue;
        id.OnPath = true;
        stack.push_back({at, id.ChildHead, FRecs[r].Entry});
    }
}

bool TBrennikNavigator::TBuild::TakeBookmarks() {
    for (const TPlannedNode& pn : FPlan) {
        TReadRecord& r = FRecs[pn.Record];
        if (!r.Planned) {
            r.Planned = true;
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

void TBrennikNavigator::TBuild::AddNodes() {
    FIssuer = FNav.IssuerFor(FDS);
    FNav.FStore->ReserveIndex(FPlan.size());
    // The planned records are warmed 2 * kAhead nodes ahead of their use, the
    // index entries of their ID texts and the texts themselves kAhead ahead.
    auto pipeline = MakePipeline<kAhead>(
        [this](std::size_t i) { Prefetch(&FRecs[FPlan[i].Record]); },
        [this](std::size_t i) {
            const TReadRecord& r = FRecs[FPlan[i].Record];
            FNav.FStore->PrefetchIndex({FArena.View(r.IDOff(), r.IDLen), r.IDHash});
            Prefetch(FArena.Address(r.Text));
        },
        [this](std::size_t i) { AddNode(i); });
    for (std::size_t i = 0; i < FPlan.size(); ++i) pipeline.Push(i);
    pipeline.Drain();
    if (FSavedIndex != kNone && FRecs[FSavedIndex].FirstNode) FSavedNode = FRecs[FSavedIndex].FirstNode;
}

void TBrennikNavigator::TBuild::AddNode(std::size_t planned) {
    const TPlannedNode& pn = FPlan[planned];
    TReadRecord& r = FRecs[pn.Record];
    TStore::TOwnedMark mark = FNav.FStore->NewMark();
    mark->IDText = FArena.View(r.IDOff(), r.IDLen);
    mark->FIssuer = FIssuer;
    mark->FHash = r.IDHash;
    FCaption.assign(FArena.View(r.CaptionOff(), r.CaptionLen));
    // The parent is on the path to the node before.
    TTreeNode* parent = FBelow;
    if (pn.Parent == kNone) {
        FPath.clear();
    } else {
        while (FPath.back().first != pn.Parent) FPath.pop_back();
        parent = FPath.back().second;
    }
    TTreeNodes& items = FNav.Items();
    TTreeNode* node = parent ? items.AddChildObject(parent, FCaption, mark.get())
                             : items.AddObject(nullptr, FCaption, mark.get());
    TBookmark& bm = r.FirstNode ? FExtras[FNextExtra++] : r.Bookmark;
    mark->Bookmark = bm;
    bm = nullptr;
    // From here on the navigator owns the mark: indexed and counted.
    mark->FNode = node;
    FNav.FStore->Index(mark.get());
    if (FIssuer) ++FIssuer->Live;
    ++FNav.FMarkCount;
    mark.release();
    FPath.emplace_back(static_cast<std::uint32_t>(planned), node);
    if (!r.FirstNode) r.FirstNode = node;
}

void TBrennikNavigator::TBuild::KeepPlaces() {
    if (FNav.FRowChanges != FRowChanges || FPlan.empty()) return;
    TLargeVector<TTreeNode*>& places = FNav.FStore->Places;
    places.assign(FRecs.size(), nullptr);
    for (std::size_t i = 0; i < FRecs.size(); ++i) {
        TTreeNode* n = FRecs[i].FirstNode;
        if (!n) continue;
        TobjectFmark* m = MarkOf(n);
        m->FPos = static_cast<std::uint32_t>(i);
        if (!m->FPrevSame && !m->FNextSame) places[i] = n;
    }
    FNav.FPlacesIssuer = FIssuer;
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
            if (r.Bookmark) attempt([&] { d->FreeBookmark(r.Bookmark); });
        for (TBookmark b : FExtras)
            if (b) attempt([&] { d->FreeBookmark(b); });
        if (FSaved) {
            attempt([&] { d->GotoBookmark(FSaved); });
            attempt([&] { d->FreeBookmark(FSaved); });
        }
    }
    TLargeVector<TReadRecord>().swap(FRecs);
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
            if (TobjectFmark* pm = MarkOf(n)) pathKeys.push_back(pm->IDText);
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
        build.AddNodes();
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

// ------------------------------------------------------------- removal ---

void TBrennikNavigator::deleteobjects(TTreeNode* Node) {
    if (Node) CheckOwnNode(Node);
    THoldNotices hold(*this);
    std::exception_ptr firstError;
    auto keep = [&](std::exception_ptr e) {
        if (e && !firstError) firstError = e;
    };
    // Deletes one leaf after its mark; raises when the tree refused to.
    auto deleteLeaf = [&](TTreeNode* leaf) {
        keep(ReleaseMark(leaf));
        const int before = Items().GetCount();
        try {
            leaf->Delete();
        } catch (...) {
            if (Items().GetCount() == before) throw;
            keep(std::current_exception());
        }
    };

    // Depth first: a node's children before the node, first to last at every
    // level. A selection change made during a deletion may have run any code,
    // so the walk then starts again from its top.
    if (!Node) {
        TTreeNode* cur = Items().GetFirstNode();
        while (cur) {
            while (TTreeNode* c = cur->GetFirstChild()) cur = c;
            TTreeNode* parent = cur->GetParent();
            const unsigned changes = FChangeCount;
            deleteLeaf(cur);
            cur = (parent && changes == FChangeCount) ? parent : Items().GetFirstNode();
        }
    } else {
        TGuard<TTreeNode> top(Node);
        TTreeNode* cur = Node;
        for (;;) {
            while (TTreeNode* c = cur->GetFirstChild()) cur = c;
            if (cur == Node) break;
            TTreeNode* parent = cur->GetParent();
            const unsigned changes = FChangeCount;
            deleteLeaf(cur);
            if (changes != FChangeCount) {
                if (!top) break;
                cur = top.get();
            } else {
                cur = parent;
            }
        }
    }
    if (firstError) std::rethrow_exception(firstError);
}

void TBrennikNavigator::Delete(TTreeNode* Node) {
    std::exception_ptr error = ReleaseMark(Node);
    TCustomTreeView::Delete(Node);
    if (error) std::rethrow_exception(error);
}

// ------------------------------------------------------------ tracking ---

void TBrennikNavigator::CheckOwnNode(const TTreeNode* Node) const {
    if (Node->Owner() != &Items())
        throw EInvalidOperation(DisplayName() + ": node '" + Node->Text() + "' belongs to another tree view");
}

void TBrennikNavigator::rejustobjmark(TTreeNode* Node) {
    if (!Node || Node->Owner() != &Items()) return;
    TobjectFmark* mark = MarkOf(Node);
    if (!mark) return;
    TDataSet* ds = NavDataSet();
    if (!ds) return;
    // A mark of another dataset names no record of this one.
    if (mark->FIssuer && mark->FIssuer->DataSet.get() != ds) return;
    ds->GotoBookmark(mark->Bookmark);
}

void TBrennikNavigator::Change(TTreeNode* Node) {
    ++FChangeCount;
    // The node the tracking selects for the record under the cursor stands
    // for that record: the cursor is where the node wants it.
    if (Node && Node != FOnRecord) rejustobjmark(Node);
    TCustomTreeView::Change(Node);
}

void TBrennikNavigator::Reselect(TTreeNode* Node) {
    TobjectFmark* mark = MarkOf(Node);
    TDataSet* ds = NavDataSet();
    if (!mark || !mark->Bookmark || !ds) return;
    if (mark->FIssuer && mark->FIssuer->DataSet.get() != ds) return;
    if (ds->BookmarkValid(mark->Bookmark)) {
        TBookmark here = ds->GetBookmark();
        bool same = false;
        try {
            same = here && ds->CompareBookmarks(here, mark->Bookmark) == 0;
        } catch (...) {
            ds->FreeBookmark(here);
            throw;
        }
        ds->FreeBookmark(here);
        if (same) return;
    }
    Change(Node);
}

inline TTreeNode* TBrennikNavigator::NodeAtPlace(const TDataSet& ds) const {
    // RecNo is 0 without a current record (an empty dataset, an insert).
    const int recNo = ds.RecNo();
    if (recNo <= 0 || !FPlacesIssuer || FPlacesIssuer->DataSet.get() != &ds) return nullptr;
    // The rows are as the build read them: the record at this place has the
    // only node of its ID text, which is then the first in index order.
    const auto place = static_cast<std::size_t>(recNo - 1);
    const TLargeVector<TTreeNode*>& places = FStore->Places;
    if (place >= places.size()) return nullptr;
    // A walk goes on to the next records: warm their nodes.
    if (place + kPrefetchAhead < places.size())
        if (TTreeNode* ahead = places[place + kPrefetchAhead]) detail::PrefetchForSelection(*ahead);
    return places[place];
}

inline void TBrennikNavigator::SelectOnRecord(TTreeNode* Node) {
    // The node stands for the record under the cursor already: its selection
    // moves nothing.
    TTreeNode* was = FOnRecord;
    FOnRecord = Node;
    try {
        SetSelection(Node);
    } catch (...) {
        FOnRecord = was;
        throw;
    }
    FOnRecord = was;
}

void TBrennikNavigator::DatasetChanged() { TrackCursor(); }

inline void TBrennikNavigator::TrackCursor() {
    if (FMarkCount == 0 || HasState(csDestroying)) return;
    TField* f = FIDLink ? FIDLink->Field() : nullptr;
    if (!f) return;
    TDataSet* ds = f->DataSet();
    if (!ds) return;
    if (TTreeNode* n = NodeAtPlace(*ds)) {
        SelectOnRecord(n);
        return;
    }
    if (ds->IsEmpty()) return;  // no current record, no node of it
    if (TTreeNode* n = FirstNodeOf(f->AsString())) SetSelection(n);
}

void TBrennikNavigator::ActiveChanged() {
    if (HasState(csDestroying)) return;
    if (FActive && Items().GetCount() == 0 && FNavDataLink && FNavDataLink->Active()) {
        setactive(false);
        setactive(true);
    }
}

// ---------------------------------------------------------- class info ---

const TClassInfo& TBrennikNavigator::StaticClass() {
    using P = Published<TBrennikNavigator>;
    static const TClassInfo info = MakeClassInfo<TBrennikNavigator, TCustomTreeView>(
        "TBrennikNavigator",
        {
            P::String("ParentNull", &TBrennikNavigator::ParentNull, &TBrennikNavigator::SetParentNull,
                      std::nullopt),
            P::Boolean("Active", &TBrennikNavigator::Active, &TBrennikNavigator::setactive, false),
            P::String("FieldID", &TBrennikNavigator::GetDataFieldID, &TBrennikNavigator::SetDataFieldID,
                      std::nullopt),
            P::String("FieldShow", &TBrennikNavigator::GetDataFieldShow, &TBrennikNavigator::SetDataFieldShow,
                      std::nullopt),
            P::String("FieldParent", &TBrennikNavigator::GetDataFieldParent,
                      &TBrennikNavigator::SetDataFieldParent, std::nullopt),
            P::Ref<TDataSource>("DataSource", &TBrennikNavigator::GetDataSource,
                                &TBrennikNavigator::SetDataSource),
        });
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TBrennikNavigator::StaticClass()});
}

} // namespace vesker
