#include "FTreenav.h"

#include "detail/FTreenavStore.h"
#include "detail/NodePrefetch.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

namespace vesker {

using namespace vcl;

namespace {

// Records a walk's tracking reads ahead.
constexpr std::size_t kPrefetchAhead = 4;

}  // namespace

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

TBrennikNavigator::TBrennikNavigator(TComponent* AOwner) : TCustomTreeView(AOwner), FStore(std::make_unique<TStore>()) {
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
    } catch (...) {}
    TCustomTreeView::BeforeDestruction();
}

TBrennikNavigator::~TBrennikNavigator() {
    try {
        if (FActive) setactive(false);
        // Marked nodes left (built while inactive): the base destructor could
        // no longer reach Delete, so they go here.
        if (FMarkCount > 0) Items().Clear();
    } catch (...) {}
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
        // The pages the nodes gave back are not kept for a build to come.
        ReleaseCachedLargePages();
        return;
    }
    {
        // The pages the build's tables gave back and the nodes did not take
        // go back to the system once it is over.
        const TReleaseCachedPagesAtEnd release;
        addobjects(nullptr);
    }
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
        if (is && is->DataSet.get() == ds) return is.get();
    auto is = std::make_unique<TBookmarkIssuer>();
    is->DataSet = ds;
    const auto free = std::find(FIssuers.begin(), FIssuers.end(), nullptr);
    const auto at = static_cast<std::size_t>(free - FIssuers.begin());
    is->Slot = static_cast<std::uint32_t>(at) + 1;
    if (free == FIssuers.end()) FIssuers.push_back(std::move(is));
    else *free = std::move(is);
    return FIssuers[at].get();
}

TBookmarkIssuer* TBrennikNavigator::IssuerOf(const TobjectFmark& mark) const noexcept {
    return mark.FIssuer ? FIssuers[mark.FIssuer - 1].get() : nullptr;
}

void TBrennikNavigator::DropIdleIssuers() noexcept {
    for (auto& is : FIssuers)
        if (is && is->Live == 0) is.reset();
    while (!FIssuers.empty() && !FIssuers.back()) FIssuers.pop_back();
    if (FPlacesIssuer &&
        std::none_of(FIssuers.begin(), FIssuers.end(), [this](const auto& p) { return p.get() == FPlacesIssuer; }))
        ForgetPlaces();
}

void TBrennikNavigator::ForgetPlaces() noexcept {
    ++FRowChanges;
    if (!FPlacesIssuer && FStore->Places.empty()) return;
    FPlacesIssuer = nullptr;
    FPlacesEveryRecordOnce = false;
    TLargeVector<TTreeNode*>().swap(FStore->Places);
}

std::exception_ptr TBrennikNavigator::ReleaseMark(TTreeNode* node) noexcept {
    TobjectFmark* mark = MarkOf(node);
    if (!mark) return nullptr;
    node->SetData(nullptr);
    const TStore::TOwnedMark owned = FStore->Own(mark);
    FStore->Unindex(node, *mark);
    --FMarkCount;
    TLargeVector<TTreeNode*>& places = FStore->Places;
    if (mark->FPos < places.size() && places[mark->FPos] == node) places[mark->FPos] = nullptr;
    std::exception_ptr error;
    if (TBookmarkIssuer* is = IssuerOf(*mark)) {
        // Back to the dataset that issued it, while that exists; a destroyed
        // dataset has reclaimed its bookmarks already.
        if (mark->Bookmark) {
            --is->Held;
            if (TDataSet* ds = is->DataSet.get(); ds && !is->Released) {
                try {
                    ds->FreeBookmark(mark->Bookmark);
                } catch (...) {
                    error = std::current_exception();
                }
            }
        }
        if (--is->Live == 0) DropIdleIssuers();
    }
    mark->Bookmark = nullptr;
    if (FMarkCount == 0) ForgetPlaces();
    return error;
}

void TBrennikNavigator::ReleaseHeldBookmarksAtOnce() noexcept {
    for (auto& is : FIssuers) {
        if (!is || is->Held == 0) continue;
        // Only where no one else holds one of its bookmarks, and no fault
        // hook counts the calls.
        TDataSet* ds = is->DataSet.get();
        if (!ds || ds->FaultHook || static_cast<std::size_t>(ds->BookmarkCount()) != is->Held) continue;
        ds->FreeAllBookmarks();
        is->Released = true;
    }
}

void TBrennikNavigator::ForgetReleasedBookmarks() noexcept {
    bool any = false;
    for (auto& is : FIssuers) any = any || (is && is->Released);
    if (!any) return;
    for (TTreeNode* n = Items().GetFirstNode(); n; n = n->GetNext()) {
        TobjectFmark* m = MarkOf(n);
        TBookmarkIssuer* is = m ? IssuerOf(*m) : nullptr;
        if (is && is->Released && m->Bookmark) {
            m->Bookmark = nullptr;
            --is->Held;
        }
    }
    for (auto& is : FIssuers)
        if (is) is->Released = false;
}

void TBrennikNavigator::DropAllMarks() noexcept {
    // Collected first: releasing reshapes the index.
    std::vector<TTreeNode*> nodes;
    try {
        nodes.reserve(FMarkCount);
        FStore->ForEachNode([&](TTreeNode* n) { nodes.push_back(n); });
    } catch (...) {
        nodes.clear();
    }
    for (TTreeNode* n : nodes) (void)ReleaseMark(n);
    // Without memory for the list: one at a time.
    while (FMarkCount > 0) {
        TTreeNode* n = FStore->AnyNode();
        if (!n) break;
        (void)ReleaseMark(n);
    }
}

bool TBrennikNavigator::ShowsEveryRecordOnce(const TField& id, const TField& parent) const {
    if (!FPlacesIssuer || !FPlacesEveryRecordOnce || FPlacesID.get() != &id || FPlacesParent.get() != &parent ||
        FPlacesParentNull != FParentNull)
        return false;
    TDataSet* ds = FPlacesIssuer->DataSet.get();
    const TLargeVector<TTreeNode*>& places = FStore->Places;
    if (!ds || ds != id.DataSet() || !ds->Active() || static_cast<std::size_t>(ds->RecordCount()) != places.size())
        return false;
    // A node removed since leaves its place empty.
    return std::find(places.begin(), places.end(), nullptr) == places.end();
}

TTreeNode* TBrennikNavigator::FirstNodeOf(std::string_view idText) {
    if (FStore->Suspended()) {
        // The whole tree is going: the nodes left, walked in index order.
        for (TTreeNode* n = Items().GetFirstNode(); n; n = n->GetNext())
            if (const TobjectFmark* m = MarkOf(n); m && m->IDText == idText) return n;
        return nullptr;
    }
    // Of several nodes, the first in index order.
    TTreeNode* best = nullptr;
    int bestIndex = -1;
    FStore->ForEachNodeOf({idText, ftreenav::HashText(idText)}, [&](TTreeNode* n) {
        if (!best) {
            best = n;
            return;
        }
        if (bestIndex < 0) bestIndex = best->AbsoluteIndex();
        const int i = n->AbsoluteIndex();
        if (i < bestIndex) {
            bestIndex = i;
            best = n;
        }
    });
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
        // Every node goes: the index and the places go at once, not node by
        // node.
        ForgetPlaces();
        FStore->Suspend();
        try {
            // Where nothing can see the tree between two leaves, the tree
            // goes in one call: the same nodes leave in the same order, each
            // releasing its mark in Delete. A clear refused before it
            // removed anything (inside a deletion, or short of memory) leaves
            // it to the leaf-by-leaf walk.
            if (QuietRemoval() && Items().GetCount() > 0) {
                ReleaseHeldBookmarksAtOnce();
                const int before = Items().GetCount();
                try {
                    Items().ClearLeafByLeaf();
                } catch (...) {
                    if (Items().GetCount() != before) throw;
                }
            }
            TTreeNode* cur = Items().GetFirstNode();
            while (cur) {
                while (TTreeNode* c = cur->GetFirstChild()) cur = c;
                TTreeNode* parent = cur->GetParent();
                const unsigned changes = FChangeCount;
                deleteLeaf(cur);
                cur = (parent && changes == FChangeCount) ? parent : Items().GetFirstNode();
            }
        } catch (...) {
            ForgetReleasedBookmarks();
            try {
                FStore->Resume(Items());
            } catch (...) {}
            throw;
        }
        ForgetReleasedBookmarks();
        FStore->Resume(Items());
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

bool TBrennikNavigator::QuietRemoval() const {
    // A subclass might hear each step; a handler or a window would see the
    // tree while it goes.
    return typeid(*this) == typeid(TBrennikNavigator) && !OnDeletion && !OnChange && !Peer();
}

void TBrennikNavigator::Delete(TTreeNode* Node) {
    std::exception_ptr error = ReleaseMark(Node);
    TCustomTreeView::Delete(Node);
    if (error) std::rethrow_exception(error);
}

// ------------------------------------------------------------ tracking ---

void TBrennikNavigator::CheckOwnNode(const TTreeNode* Node) const {
    if (Node->Owner() != &Items())
        throw EInvalidOperation(DisplayName() + ": node '" + std::string(Node->Text()) +
                                "' belongs to another tree view");
}

void TBrennikNavigator::rejustobjmark(TTreeNode* Node) {
    if (!Node || Node->Owner() != &Items()) return;
    TobjectFmark* mark = MarkOf(Node);
    if (!mark) return;
    TDataSet* ds = NavDataSet();
    if (!ds) return;
    // A mark of another dataset names no record of this one.
    if (const TBookmarkIssuer* is = IssuerOf(*mark); is && is->DataSet.get() != ds) return;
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
    if (const TBookmarkIssuer* is = IssuerOf(*mark); is && is->DataSet.get() != ds) return;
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

void TBrennikNavigator::SelectOnRecord(TTreeNode* Node) {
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
            P::String("ParentNull", &TBrennikNavigator::ParentNull, &TBrennikNavigator::SetParentNull, std::nullopt)
                .Doc("The parent text of a top-level record: records whose FieldParent text equals it are the "
                     "top-level nodes. Assigning it does not rebuild the tree."),
            P::Boolean("Active", &TBrennikNavigator::Active, &TBrennikNavigator::setactive, false)
                .Doc("Whether the tree is shown: True builds a node for every record reachable from the top level and "
                     "keeps the tree and the cursor in step both ways, False removes every node."),
            P::String("FieldID", &TBrennikNavigator::GetDataFieldID, &TBrennikNavigator::SetDataFieldID, std::nullopt)
                .Doc("The field whose text identifies a record; its children hold that text in their FieldParent."),
            P::String("FieldShow", &TBrennikNavigator::GetDataFieldShow, &TBrennikNavigator::SetDataFieldShow,
                      std::nullopt)
                .Doc("The field whose text is a node's caption."),
            P::String("FieldParent", &TBrennikNavigator::GetDataFieldParent, &TBrennikNavigator::SetDataFieldParent,
                      std::nullopt)
                .Doc("The field that holds the ID text (FieldID) of the record's parent."),
            P::Ref<TDataSource>("DataSource", &TBrennikNavigator::GetDataSource, &TBrennikNavigator::SetDataSource)
                .Doc("The data source of the self-referencing dataset the tree shows; cleared when that data source is "
                     "destroyed."),
        });
    return info;
}

namespace {
TClassRegistrar gRegistrar({&TBrennikNavigator::StaticClass()});
}  // namespace

}  // namespace vesker
