#include "FTreenav.h"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <utility>

namespace vesker {

using namespace vcl;

// ------------------------------------------------------ navigator link ---

void TNavigatordatalink::ActiveChanged() {
    TDataLink::ActiveChanged();
    if (FNavigator && FNavigator->FHold == 0) FNavigator->ActiveChanged();
}

void TNavigatordatalink::DataSetChanged() {
    TDataLink::DataSetChanged();
    if (FNavigator && FNavigator->FHold == 0) FNavigator->DatasetChanged();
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

const std::string& TBrennikNavigator::GetDataFieldID() const { return FIDLink->FieldName(); }
void TBrennikNavigator::SetDataFieldID(const std::string& Value) { FIDLink->SetFieldName(Value); }
const std::string& TBrennikNavigator::GetDataFieldShow() const { return FShowLink->FieldName(); }
void TBrennikNavigator::SetDataFieldShow(const std::string& Value) { FShowLink->SetFieldName(Value); }
const std::string& TBrennikNavigator::GetDataFieldParent() const { return FParentLink->FieldName(); }
void TBrennikNavigator::SetDataFieldParent(const std::string& Value) { FParentLink->SetFieldName(Value); }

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
}

void TBrennikNavigator::AdoptMark(std::unique_ptr<TobjectFmark> mark, TTreeNode* node) {
    TobjectFmark* m = mark.get();
    auto it = FIndex.find(std::string_view(m->IDText));
    if (it == FIndex.end()) it = FIndex.emplace(m->IDText, TBucket{}).first;
    TBucket& b = it->second;
    m->FEntry = &*it;
    m->FPrevSame = b.Last;
    if (b.Last) b.Last->FNextSame = m;
    else b.First = m;
    b.Last = m;
    m->FNode = node;
    if (m->FIssuer) ++m->FIssuer->Live;
    ++FMarkCount;
    mark.release();
}

void TBrennikNavigator::UnindexMark(TobjectFmark* mark) noexcept {
    auto* entry = static_cast<TIndex::value_type*>(mark->FEntry);
    if (!entry) return;
    TBucket& b = entry->second;
    if (mark->FPrevSame) mark->FPrevSame->FNextSame = mark->FNextSame;
    else b.First = mark->FNextSame;
    if (mark->FNextSame) mark->FNextSame->FPrevSame = mark->FPrevSame;
    else b.Last = mark->FPrevSame;
    mark->FPrevSame = mark->FNextSame = nullptr;
    mark->FEntry = nullptr;
    if (!b.First) FIndex.erase(entry->first);
}

std::exception_ptr TBrennikNavigator::ReleaseMark(TTreeNode* node) noexcept {
    TobjectFmark* mark = MarkOf(node);
    if (!mark) return nullptr;
    node->SetData(nullptr);
    std::unique_ptr<TobjectFmark> owned(mark);
    UnindexMark(mark);
    --FMarkCount;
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
        if (--is->Live == 0)
            FIssuers.erase(std::find_if(FIssuers.begin(), FIssuers.end(),
                                        [is](const auto& p) { return p.get() == is; }));
    }
    mark->Bookmark = nullptr;
    return error;
}

void TBrennikNavigator::DropAllMarks() noexcept {
    while (!FIndex.empty()) {
        TobjectFmark* m = FIndex.begin()->second.First;
        (void)ReleaseMark(m->FNode);
    }
}

TTreeNode* TBrennikNavigator::FirstNodeOf(std::string_view idText) {
    auto it = FIndex.find(idText);
    if (it == FIndex.end()) return nullptr;
    TobjectFmark* m = it->second.First;
    if (!m->FNextSame) return m->FNode;
    // Several nodes: the first in index order. Nodes added below an inner
    // node later on come after older ones in the list, not in the tree.
    TTreeNode* best = m->FNode;
    int bestIndex = best->AbsoluteIndex();
    for (m = m->FNextSame; m; m = m->FNextSame) {
        int i = m->FNode->AbsoluteIndex();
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

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// One record as the build read it.
struct TReadRecord {
    std::string ID;
    std::string Caption;
    TBookmark Bookmark = nullptr;  // owned until a node takes it
    std::uint32_t NextSibling = kNone;  // next record with the same parent text
    bool Taken = false;
};

struct TChildren {
    std::uint32_t First = kNone;
    std::uint32_t Last = kNone;
};

struct TTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// One node of the tree to be built: its record and the place of its parent
// in the same list (kNone: the node the build adds below).
struct TPlannedNode {
    std::uint32_t Record;
    std::uint32_t Parent;
};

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
    // Handlers of the dataset's other links run on every move: whatever they
    // destroy is watched.
    TGuard<TDataSet> dsGuard(ds);
    TGuard<TField> idGuard(fid), showGuard(fshow), parentGuard(fparent);
    auto gone = [&] { return !dsGuard || !idGuard || !showGuard || !parentGuard; };

    TBookmark saved = ds->GetBookmark();
    const int savedRecNo = ds->RecNo();
    std::vector<TReadRecord> recs;
    std::vector<TBookmark> nodeMarks;  // one per planned node, owned until taken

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
                if (r.Bookmark && !r.Taken) attempt([&] { d->FreeBookmark(r.Bookmark); });
            for (TBookmark b : nodeMarks)
                if (b) attempt([&] { d->FreeBookmark(b); });
            if (saved) {
                attempt([&] { d->GotoBookmark(saved); });
                attempt([&] { d->FreeBookmark(saved); });
            }
        }
        recs.clear();
        nodeMarks.clear();
        saved = nullptr;
        if (normal && error) std::rethrow_exception(error);
    };

    std::vector<TGuard<TTreeNode>> savedNode;
    try {
        // 1. Read every record once: its three texts and a bookmark; link the
        //    records of one parent text in dataset order.
        std::unordered_map<std::string, TChildren, TTextHash, std::equal_to<>> children;
        recs.reserve(static_cast<std::size_t>(std::max(0, ds->RecordCount())));
        ds->First();
        while (!ds->Eof()) {
            recs.emplace_back();
            TReadRecord& r = recs.back();
            r.ID = fid->AsString();
            r.Caption = fshow->AsString();
            std::string parentText = fparent->AsString();
            r.Bookmark = ds->GetBookmark();
            const auto at = static_cast<std::uint32_t>(recs.size() - 1);
            auto [it, added] = children.try_emplace(std::move(parentText), TChildren{at, at});
            if (!added) {
                recs[it->second.Last].NextSibling = at;
                it->second.Last = at;
            }
            ds->Next();
            if (gone()) {
                finish(false);
                return;
            }
        }

        std::uint32_t savedIndex = kNone;
        if (saved && savedRecNo > 0 && static_cast<std::size_t>(savedRecNo) <= recs.size()) {
            const auto candidate = static_cast<std::uint32_t>(savedRecNo - 1);
            if (recs[candidate].Bookmark && ds->CompareBookmarks(saved, recs[candidate].Bookmark) == 0)
                savedIndex = candidate;
        }

        // 2. Plan the tree depth first, as a scan of the whole dataset per
        //    node would find it: the children of a node in dataset order,
        //    each followed by its own subtree. A record whose ID text already
        //    stands on its path from the top is not descended into.
        std::vector<TPlannedNode> plan;
        plan.reserve(recs.size());
        std::unordered_set<std::string_view> onPath;
        for (const std::string& k : pathKeys) onPath.insert(k);
        struct TFrame {
            std::uint32_t PlanIndex;  // kNone for the node the build adds below
            std::uint32_t Next;       // next child record
            const std::string* Key;   // the ID text this frame put on the path
        };
        std::vector<TFrame> stack;
        if (auto it = children.find(std::string_view(key)); it != children.end())
            stack.push_back({kNone, it->second.First, nullptr});
        while (!stack.empty()) {
            TFrame& f = stack.back();
            if (f.Next == kNone) {
                if (f.Key) onPath.erase(*f.Key);
                stack.pop_back();
                continue;
            }
            const std::uint32_t r = f.Next;
            f.Next = recs[r].NextSibling;
            const auto at = static_cast<std::uint32_t>(plan.size());
            plan.push_back({r, f.PlanIndex});
            const std::string& id = recs[r].ID;
            if (onPath.count(id)) continue;
            auto it = children.find(std::string_view(id));
            if (it == children.end()) continue;
            onPath.insert(id);
            stack.push_back({at, it->second.First, &id});
        }
        children = {};

        // 3. One bookmark per node: a record's own for its first node, a new
        //    one for every further node of the same record.
        nodeMarks.assign(plan.size(), nullptr);
        for (std::size_t i = 0; i < plan.size(); ++i) {
            TReadRecord& r = recs[plan[i].Record];
            if (!r.Taken) {
                nodeMarks[i] = r.Bookmark;
                r.Taken = true;
                continue;
            }
            if (!r.Bookmark) continue;
            ds->GotoBookmark(r.Bookmark);
            if (gone()) {
                finish(false);
                return;
            }
            nodeMarks[i] = ds->GetBookmark();
        }

        // 4. Add the nodes, in index order.
        TBookmarkIssuer* issuer = IssuerFor(ds);
        std::vector<TTreeNode*> nodes;
        nodes.reserve(plan.size());
        TTreeNodes& items = Items();
        for (std::size_t i = 0; i < plan.size(); ++i) {
            const TReadRecord& r = recs[plan[i].Record];
            auto mark = std::make_unique<TobjectFmark>();
            mark->IDText = r.ID;
            mark->FIssuer = issuer;
            TTreeNode* parent = plan[i].Parent == kNone ? Node : nodes[plan[i].Parent];
            TTreeNode* node = parent ? items.AddChildObject(parent, r.Caption, mark.get())
                                     : items.AddObject(nullptr, r.Caption, mark.get());
            mark->Bookmark = nodeMarks[i];
            nodeMarks[i] = nullptr;
            AdoptMark(std::move(mark), node);
            nodes.push_back(node);
            if (plan[i].Record == savedIndex && savedNode.empty()) savedNode.emplace_back(node);
        }
    } catch (...) {
        DropIdleIssuers();
        finish(false);
        throw;
    }
    DropIdleIssuers();
    finish(true);

    // 5. The node of the record the cursor stands on again is selected; its
    //    selection moves the cursor to that same record.
    if (!savedNode.empty())
        if (TTreeNode* n = savedNode.front().get()) SetSelection(n);
}

// ------------------------------------------------------------- removal ---

void TBrennikNavigator::deleteobjects(TTreeNode* Node) {
    THoldNotices hold(*this);
    std::exception_ptr firstError;
    auto keep = [&](std::exception_ptr e) {
        if (e && !firstError) firstError = e;
    };
    // Deletes one leaf after its mark; false when the tree refused to.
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

void TBrennikNavigator::rejustobjmark(TTreeNode* Node) {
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
    if (Node) rejustobjmark(Node);
    TCustomTreeView::Change(Node);
}

void TBrennikNavigator::DatasetChanged() {
    if (FIndex.empty() || HasState(csDestroying)) return;
    TField* f = FIDLink ? FIDLink->Field() : nullptr;
    if (!f) return;
    TDataSet* ds = f->DataSet();
    if (!ds || ds->IsEmpty()) return;  // no current record, no node of it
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
