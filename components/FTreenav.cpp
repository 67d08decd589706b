#include "FTreenav.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace vesker {

using namespace vcl;

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

constexpr std::size_t kNoSlot = std::numeric_limits<std::size_t>::max();

std::uint64_t HashText(std::string_view s) noexcept { return std::hash<std::string_view>{}(s); }

} // namespace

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

TBrennikNavigator::TBrennikNavigator(TComponent* AOwner) : TCustomTreeView(AOwner) {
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
    if (!FPlacesIssuer && FPlaces.empty()) return;
    FPlacesIssuer = nullptr;
    TLargeVector<TTreeNode*>().swap(FPlaces);
}

void TBrennikNavigator::ReserveIndex(std::size_t marks) {
    // Load at most 0.7.
    std::size_t want = FSlots.empty() ? 16 : FSlots.size();
    while (10 * (FSlotsUsed + marks) > 7 * want) want *= 2;
    if (want == FSlots.size()) return;
    TLargeVector<TSlot> old(want);
    old.swap(FSlots);
    const std::size_t mask = FSlots.size() - 1;
    for (const TSlot& s : old) {
        if (!s.First) continue;
        std::size_t i = s.Hash & mask;
        while (FSlots[i].First) i = (i + 1) & mask;
        FSlots[i] = s;
    }
}

std::size_t TBrennikNavigator::FindSlot(std::uint64_t hash, std::string_view text) const {
    if (FSlots.empty()) return kNoSlot;
    const std::size_t mask = FSlots.size() - 1;
    for (std::size_t i = hash & mask; FSlots[i].First; i = (i + 1) & mask)
        if (FSlots[i].Hash == hash && FSlots[i].First->IDText == text) return i;
    return kNoSlot;
}

void TBrennikNavigator::IndexMark(TobjectFmark* m) {
    ReserveIndex(1);
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = m->FHash & mask;
    for (; FSlots[i].First; i = (i + 1) & mask) {
        if (FSlots[i].Hash == m->FHash && FSlots[i].First->IDText == m->IDText) {
            TobjectFmark* head = FSlots[i].First;
            m->FNextSame = head;
            head->FPrevSame = m;
            FSlots[i].First = m;
            return;
        }
    }
    FSlots[i] = {m->FHash, m};
    ++FSlotsUsed;
}

void TBrennikNavigator::UnindexMark(TobjectFmark* m) noexcept {
    if (m->FPrevSame) {
        // Not the head: the slot stays as it is.
        m->FPrevSame->FNextSame = m->FNextSame;
        if (m->FNextSame) m->FNextSame->FPrevSame = m->FPrevSame;
        m->FPrevSame = m->FNextSame = nullptr;
        return;
    }
    if (FSlots.empty()) return;
    const std::size_t mask = FSlots.size() - 1;
    std::size_t i = m->FHash & mask;
    while (FSlots[i].First && FSlots[i].First != m) i = (i + 1) & mask;
    if (FSlots[i].First != m) return;  // not indexed
    if (TobjectFmark* next = m->FNextSame) {
        next->FPrevSame = nullptr;
        FSlots[i].First = next;
        m->FNextSame = nullptr;
        return;
    }
    // Removes the slot, shifting back the ones that probed past it.
    std::size_t j = i;
    for (;;) {
        j = (j + 1) & mask;
        if (!FSlots[j].First) break;
        const std::size_t home = FSlots[j].Hash & mask;
        const bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
        if (!between) {
            FSlots[i] = FSlots[j];
            i = j;
        }
    }
    FSlots[i] = {};
    if (--FSlotsUsed == 0) TLargeVector<TSlot>().swap(FSlots);
}

void TBrennikNavigator::AdoptMark(TNewMark mark, TTreeNode* node) {
    TobjectFmark* m = mark.get();
    m->FNode = node;
    IndexMark(m);  // by FHash, the hash of IDText
    if (m->FIssuer) ++m->FIssuer->Live;
    ++FMarkCount;
    mark.release();
}

std::exception_ptr TBrennikNavigator::ReleaseMark(TTreeNode* node) noexcept {
    TobjectFmark* mark = MarkOf(node);
    if (!mark) return nullptr;
    node->SetData(nullptr);
    TNewMark owned(mark, TMarkDeleter{&FMarks});
    UnindexMark(mark);
    --FMarkCount;
    if (mark->FPos < FPlaces.size() && FPlaces[mark->FPos] == node) FPlaces[mark->FPos] = nullptr;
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
        for (const TSlot& s : FSlots)
            for (TobjectFmark* m = s.First; m; m = m->FNextSame) nodes.push_back(m->FNode);
    } catch (...) {
        nodes.clear();
    }
    for (TTreeNode* n : nodes) (void)ReleaseMark(n);
    // Without memory for the list: one at a time.
    while (FMarkCount > 0) {
        auto it = std::find_if(FSlots.begin(), FSlots.end(), [](const TSlot& s) { return s.First != nullptr; });
        if (it == FSlots.end()) break;
        (void)ReleaseMark(it->First->FNode);
    }
}

TTreeNode* TBrennikNavigator::FirstNodeOf(std::string_view idText) {
    const std::size_t at = FindSlot(HashText(idText), idText);
    if (at == kNoSlot) return nullptr;
    TobjectFmark* m = FSlots[at].First;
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

// ------------------------------------------------------------ building ---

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
};

// Open addressing over the entries; a slot holds the upper half of the hash
// and the entry (0: empty). Lookups of many records are made in a pipeline of
// prefetches, since a table of a million texts lives mostly outside the
// caches.
class TTextTable {
public:
    TTextTable(const TTextArena& arena, std::size_t expected) : FArena(arena) {
        std::size_t n = 16;
        while (10 * expected > 7 * n) n *= 2;
        FSlots.assign(n, 0);
        FEntries.reserve(expected);
    }
    // The entry of a text, or kNone.
    std::uint32_t Find(std::string_view key) const {
        const std::uint64_t h = HashText(key);
        const std::size_t mask = FSlots.size() - 1;
        for (std::size_t i = h & mask; FSlots[i]; i = (i + 1) & mask)
            if (Tag(FSlots[i]) == Tag(h) && KeyOf(Index(FSlots[i])) == key) return Index(FSlots[i]);
        return kNone;
    }
    // Warm what an Intern of this hash will read.
    void PrefetchSlot(std::uint64_t h) const { __builtin_prefetch(&FSlots[h & (FSlots.size() - 1)]); }
    void PrefetchEntry(std::uint64_t h) const {
        const std::uint64_t s = FSlots[h & (FSlots.size() - 1)];
        if (s && Tag(s) == Tag(h)) {
            __builtin_prefetch(&FEntries[Index(s)]);
            __builtin_prefetch(FArena.Address(FEntries[Index(s)].Off));
        }
    }
    // The entry of a text of the arena, made if new.
    std::uint32_t Intern(std::uint64_t off, std::uint32_t len, std::uint64_t h) {
        const std::string_view key = FArena.View(off, len);
        std::size_t mask = FSlots.size() - 1;
        std::size_t i = h & mask;
        for (; FSlots[i]; i = (i + 1) & mask)
            if (Tag(FSlots[i]) == Tag(h) && KeyOf(Index(FSlots[i])) == key) return Index(FSlots[i]);
        if (10 * (FEntries.size() + 1) > 7 * FSlots.size()) {
            Grow();
            mask = FSlots.size() - 1;
            for (i = h & mask; FSlots[i]; i = (i + 1) & mask) {
            }
        }
        const auto e = static_cast<std::uint32_t>(FEntries.size());
        FEntries.push_back({off, len});
        FSlots[i] = (Tag(h) << 32) | (std::uint64_t(e) + 1);
        return e;
    }
    TTextEntry& operator[](std::uint32_t e) { return FEntries[e]; }

private:
    static std::uint64_t Tag(std::uint64_t h) { return h >> 32; }
    std::string_view KeyOf(std::uint32_t e) const { return FArena.View(FEntries[e].Off, FEntries[e].Len); }
    static std::uint32_t Index(std::uint64_t slot) { return static_cast<std::uint32_t>(slot & 0xFFFFFFFFu) - 1; }
    void Grow() {
        TLargeVector<std::uint64_t> old(FSlots.size() * 2, 0);
        old.swap(FSlots);
        const std::size_t mask = FSlots.size() - 1;
        for (std::uint64_t s : old) {
            if (!s) continue;
            std::size_t i = HashText(KeyOf(Index(s))) & mask;
            while (FSlots[i]) i = (i + 1) & mask;
            FSlots[i] = s;
        }
    }
    const TTextArena& FArena;
    TLargeVector<std::uint64_t> FSlots;
    TLargeVector<TTextEntry> FEntries;
};

// One node of the tree to be built: its record and the place of its parent
// in the same list (kNone: the node the build adds below).
struct TPlannedNode {
    std::uint32_t Record;
    std::uint32_t Parent;
};

// How far ahead the pipelines prefetch.
constexpr std::size_t kAhead = 16;

} // namespace

void TBrennikNavigator::addobjects(TTreeNode* Node) {
    if (!GetDataSource()) return;
    TField* fid = FIDLink->Field();
    TField* fshow = FShowLink->Field();
    TField* fparent = FParentLink->Field();
    if (!fid || !fshow || !fparent) return;
    TDataSet* ds = fid->DataSet();
    if (!ds) return;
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
    const unsigned rowChanges = FRowChanges;
    // Handlers of the dataset's other links run on every move: whatever they
    // destroy is watched.
    TGuard<TDataSet> dsGuard(ds);
    TGuard<TField> idGuard(fid), showGuard(fshow), parentGuard(fparent);
    auto gone = [&] { return !dsGuard || !idGuard || !showGuard || !parentGuard; };

    TBookmark saved = ds->GetBookmark();
    const int savedRecNo = ds->RecNo();
    TLargeVector<TReadRecord> recs;
    // Bookmarks for the further nodes of records planned more than once, in
    // plan order; owned until taken.
    std::vector<TBookmark> extras;

    // Hands back every bookmark that no node took and puts the cursor back on
    // the saved record. Errors go to the caller only on the normal way out (a
    // failed build raises its own).
    auto finish = [&](bool normal) {
        std::exception_ptr error;
        auto attempt = [&](auto&& fn) {
            try {
                fn();
            } catch (...) {
                if (!error) error = std::current_exception();
            }
        };
        if (TDataSet* d = dsGuard.get()) {
            for (auto& r : recs)
                if (r.Bookmark) attempt([&] { d->FreeBookmark(r.Bookmark); });
            for (TBookmark b : extras)
                if (b) attempt([&] { d->FreeBookmark(b); });
            if (saved) {
                attempt([&] { d->GotoBookmark(saved); });
                attempt([&] { d->FreeBookmark(saved); });
            }
        }
        TLargeVector<TReadRecord>().swap(recs);
        std::vector<TBookmark>().swap(extras);
        saved = nullptr;
        if (normal && error) std::rethrow_exception(error);
    };

    TGuard<TTreeNode> savedNode;
    try {
        // 1. Read every record once: its three texts and a bookmark. The
        //    dataset may still be reading its rows: it is not asked to read
        //    them all first, so that it can go on reading while they are used.
        // 2. Meanwhile, a few records behind, link the records of one parent
        //    text, in dataset order, and give each record the entry of its
        //    ID text. The lookups run in a pipeline of prefetches: hashes are
        //    made and slots warmed 2 * kAhead records ahead of their use, the
        //    entries kAhead records ahead.
        const auto expected = static_cast<std::size_t>(std::max(0, ds->ExpectedRecordCount()));
        TTextArena arena;
        arena.Reserve(expected * 24);
        recs.reserve(expected);
        ds->ReserveBookmarks(static_cast<int>(expected));
        TTextTable texts(arena, expected + expected / 4 + 16);
        std::uint64_t parentHash[2 * kAhead + 1];
        constexpr std::size_t ring = 2 * kAhead + 1;
        auto hashAhead = [&](std::size_t j) {
            TReadRecord& a = recs[j];
            a.IDHash = HashText(arena.View(a.IDOff(), a.IDLen));
            parentHash[j % ring] = HashText(arena.View(a.ParentOff(), a.ParentLen));
            texts.PrefetchSlot(parentHash[j % ring]);
            texts.PrefetchSlot(a.IDHash);
        };
        auto entryAhead = [&](std::size_t j) {
            texts.PrefetchEntry(parentHash[j % ring]);
            texts.PrefetchEntry(recs[j].IDHash);
        };
        auto link = [&](std::size_t i) {
            TReadRecord& r = recs[i];
            const auto at = static_cast<std::uint32_t>(i);
            TTextEntry& p = texts[texts.Intern(r.ParentOff(), r.ParentLen, parentHash[i % ring])];
            if (p.ChildTail == kNone) p.ChildHead = at;
            else recs[p.ChildTail].NextSibling = at;
            p.ChildTail = at;
            r.Entry = texts.Intern(r.IDOff(), r.IDLen, r.IDHash);
        };
        ds->First();
        std::string scratch;
        while (!ds->Eof()) {
            const std::size_t j = recs.size();
            TReadRecord& r = recs.emplace_back();
            r.Text = arena.Size();
            const std::string_view idText = fid->AsStringView(scratch);
            arena.Add(idText);
            r.IDLen = static_cast<std::uint32_t>(idText.size());
            const std::string_view caption = fshow->AsStringView(scratch);
            arena.Add(caption);
            r.CaptionLen = static_cast<std::uint32_t>(caption.size());
            const std::string_view parentText = fparent->AsStringView(scratch);
            arena.Add(parentText);
            r.ParentLen = static_cast<std::uint32_t>(parentText.size());
            r.Bookmark = ds->GetBookmark();
            hashAhead(j);
            if (j >= kAhead) entryAhead(j - kAhead);
            if (j >= 2 * kAhead) link(j - 2 * kAhead);
            ds->Next();
            if (gone()) {
                finish(false);
                return;
            }
        }
        {
            const std::size_t n = recs.size();
            for (std::size_t j = n > kAhead ? n - kAhead : 0; j < n; ++j) entryAhead(j);
            for (std::size_t i = n > 2 * kAhead ? n - 2 * kAhead : 0; i < n; ++i) link(i);
        }
        std::uint32_t savedIndex = kNone;
        if (saved && savedRecNo > 0 && static_cast<std::size_t>(savedRecNo) <= recs.size()) {
            const auto candidate = static_cast<std::uint32_t>(savedRecNo - 1);
            if (recs[candidate].Bookmark && ds->CompareBookmarks(saved, recs[candidate].Bookmark) == 0)
                savedIndex = candidate;
        }

        // 3. Plan the tree depth first, as a scan of the whole dataset per
        //    node would find it: the children of a node in dataset order,
        //    each followed by its own subtree. A record whose ID text already
        //    stands on its path from the top is not descended into.
        TLargeVector<TPlannedNode> plan;
        plan.reserve(recs.size());
        for (const std::string& k : pathKeys)
            if (std::uint32_t e = texts.Find(k); e != kNone) texts[e].OnPath = true;
        struct TFrame {
            std::uint32_t PlanIndex;  // kNone for the node the build adds below
            std::uint32_t Next;       // next child record
            std::uint32_t Entry;      // the ID text this frame put on the path
        };
        std::vector<TFrame> stack;
        if (std::uint32_t e = texts.Find(key); e != kNone && texts[e].ChildHead != kNone)
            stack.push_back({kNone, texts[e].ChildHead, kNone});
        while (!stack.empty()) {
            TFrame& f = stack.back();
            if (f.Next == kNone) {
                if (f.Entry != kNone) texts[f.Entry].OnPath = false;
                stack.pop_back();
                continue;
            }
            const std::uint32_t r = f.Next;
            f.Next = recs[r].NextSibling;
            const auto at = static_cast<std::uint32_t>(plan.size());
            plan.push_back({r, f.PlanIndex});
            TTextEntry& id = texts[recs[r].Entry];
            if (id.OnPath || id.ChildHead == kNone) continue;
            id.OnPath = true;
            stack.push_back({at, id.ChildHead, recs[r].Entry});
        }

        // 4. One bookmark per node: a record's own for its first node, a new
        //    one for every further node of the same record.
        for (const TPlannedNode& pn : plan) {
            TReadRecord& r = recs[pn.Record];
            if (!r.Planned) {
                r.Planned = true;
                continue;
            }
            extras.push_back(nullptr);
            if (!r.Bookmark) continue;
            ds->GotoBookmark(r.Bookmark);
            if (gone()) {
                finish(false);
                return;
            }
            extras.back() = ds->GetBookmark();
        }

        // 5. Add the nodes, in index order. The parent of each is on the path
        //    to the node before it.
        TBookmarkIssuer* issuer = IssuerFor(ds);
        ReserveIndex(plan.size());
        std::vector<std::pair<std::uint32_t, TTreeNode*>> path;
        std::size_t nextExtra = 0;
        TTreeNodes& items = Items();
        std::string caption;
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (i + kAhead < plan.size()) {
                const TReadRecord& a = recs[plan[i + kAhead].Record];
                __builtin_prefetch(&FSlots[a.IDHash & (FSlots.size() - 1)]);
                __builtin_prefetch(arena.Address(a.Text));
                if (i + 2 * kAhead < plan.size()) __builtin_prefetch(&recs[plan[i + 2 * kAhead].Record]);
            }
            TReadRecord& r = recs[plan[i].Record];
            TNewMark mark(FMarks.New(), TMarkDeleter{&FMarks});
            mark->IDText = arena.View(r.IDOff(), r.IDLen);
            mark->FIssuer = issuer;
            caption.assign(arena.View(r.CaptionOff(), r.CaptionLen));
            TTreeNode* parent = Node;
            if (plan[i].Parent == kNone) {
                path.clear();
            } else {
                while (path.back().first != plan[i].Parent) path.pop_back();
                parent = path.back().second;
            }
            TTreeNode* node = parent ? items.AddChildObject(parent, caption, mark.get())
                                     : items.AddObject(nullptr, caption, mark.get());
            TBookmark& bm = r.FirstNode ? extras[nextExtra++] : r.Bookmark;
            mark->Bookmark = bm;
            bm = nullptr;
            mark->FHash = r.IDHash;
            AdoptMark(std::move(mark), node);
            path.emplace_back(static_cast<std::uint32_t>(i), node);
            if (!r.FirstNode) r.FirstNode = node;
        }
        if (savedIndex != kNone && recs[savedIndex].FirstNode) savedNode = recs[savedIndex].FirstNode;

        // 6. The places of the records whose ID text has a single node.
        if (keepPlaces && FRowChanges == rowChanges && !plan.empty()) {
            FPlaces.assign(recs.size(), nullptr);
            for (std::size_t i = 0; i < recs.size(); ++i) {
                TTreeNode* n = recs[i].FirstNode;
                if (!n) continue;
                TobjectFmark* m = MarkOf(n);
                m->FPos = static_cast<std::uint32_t>(i);
                if (!m->FPrevSame && !m->FNextSame) FPlaces[i] = n;
            }
            FPlacesIssuer = issuer;
        }
    } catch (...) {
        DropIdleIssuers();
        finish(false);
        throw;
    }
    DropIdleIssuers();
    finish(true);

    // 7. The node of the record the cursor stands on again is selected; that
    //    is its record, so the selection moves nothing. Should a handler have
    //    moved the cursor since, the tracking follows it instead.
    TDataSet* d = dsGuard.get();
    TTreeNode* saveNode = savedNode.get();
    if (!d || !saveNode) return;
    bool onSaved = false;
    if (TBookmark now = d->GetBookmark()) {
        TobjectFmark* m = MarkOf(saveNode);
        onSaved = m && m->Bookmark && d->CompareBookmarks(now, m->Bookmark) == 0;
        d->FreeBookmark(now);
    }
    if (!onSaved) {
        DatasetChanged();
        return;
    }
    SelectOnRecord(saveNode);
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
    if (place >= FPlaces.size()) return nullptr;
    // A walk goes on to the next records: warm their nodes.
    if (place + kPrefetchAhead < FPlaces.size())
        if (TTreeNode* ahead = FPlaces[place + kPrefetchAhead]) ahead->PrefetchForSelection();
    return FPlaces[place];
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
