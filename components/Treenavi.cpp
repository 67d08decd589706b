#include "Treenavi.h"

#include "../vcl/detail/BlockPool.h"
#include "Dialogs.h"
#include "Forms.h"
#include "ImgList.h"
#include "Menus.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vesker {

using namespace vcl;

// ------------------------------------------------------------ getfield ---

namespace {
// A field's dataset, or nullptr: a field that belongs to no dataset is used as
// plain text by building, moving and releasing alike.
TDataSet* DataSetOf(TField* f) { return f ? f->DataSet() : nullptr; }

// The guarded routines show a short fixed message; what went wrong, and
// where, goes to standard error beside it.
void ReportDetail(const std::string& where, const char* box, std::exception_ptr error) noexcept {
    try {
        std::string what = "unknown error";
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {}
        std::cerr << where << ": " << box << ": " << what << '\n';
    } catch (...) {}
}
}  // namespace

namespace {
// The last few answers, by the template's whole text. A build asks for the
// same few templates once per record; an answer stands while no component
// has been named, renamed, added, removed or destroyed and no form or data
// module has come or gone since (TComponent::NameGeneration), so that it is
// what the search would give.
struct TAnswer {
    std::string Text;  // the template node's text
    TField* Field = nullptr;
};
constexpr std::size_t kAnswers = 8;
TAnswer gAnswers[kAnswers];
std::size_t gAnswerCount = 0;  // the entries filled since the generation below
std::size_t gNextAnswer = 0;   // the entry to fill next
std::size_t gLastAnswer = 0;   // the entry that answered last: asked first
std::uint64_t gAnswersAt = ~std::uint64_t{0};

// Whether two texts are the same, compared in place for the usual lengths
// of template texts (asked once per record built).
inline bool SameChars(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    if (n >= 8 && n <= 32) {
        auto at = [](std::string_view s, std::size_t i) {
            std::uint64_t v;
            std::memcpy(&v, s.data() + i, 8);
            return v;
        };
        if (at(a, 0) != at(b, 0) || at(a, n - 8) != at(b, n - 8)) return false;
        return n <= 16 || (at(a, 8) == at(b, 8) && at(a, n - 16) == at(b, n - 16));
    }
    return a == b;
}

bool Answered(std::string_view text, TField*& field) {
    if (gAnswersAt != TComponent::NameGeneration()) return false;
    std::size_t at = gLastAnswer;
    for (std::size_t k = 0; k < gAnswerCount; ++k, at = (at + 1) % gAnswerCount) {
        if (!SameChars(gAnswers[at].Text, text)) continue;
        field = gAnswers[at].Field;
        gLastAnswer = at;
        return true;
    }
    return false;
}

// An answer that cannot be kept (no memory for its text) is only not kept.
void Remember(std::string_view text, TField* field, std::uint64_t generation) noexcept {
    if (gAnswersAt != generation) {
        gAnswersAt = generation;
        gAnswerCount = 0;
        gNextAnswer = 0;
    }
    const std::size_t at = gNextAnswer;
    try {
        gAnswers[at].Text.assign(text);
    } catch (...) {
        return;
    }
    gAnswers[at].Field = field;
    gNextAnswer = (at + 1) % kAnswers;
    if (gAnswerCount < kAnswers) ++gAnswerCount;
    gLastAnswer = at;
}

TField* SearchField(std::string_view fieldName) {
    TScreen& screen = Screen();
    for (int i = 0; i < screen.GetFormCount(); ++i)
        if (TComponent* c = screen.GetForm(i)->FindComponent(fieldName)) return dynamic_cast<TField*>(c);
    for (int i = 0; i < screen.GetDataModuleCount(); ++i)
        if (TComponent* c = screen.GetDataModule(i)->FindComponent(fieldName)) return dynamic_cast<TField*>(c);
    return nullptr;
}
}  // namespace

TField* getfield(TTreeNode* Node) {
    try {
        if (!Node) throw EInvalidOperation("getfield: no template node");
        const std::string_view text = Node->Text();
        if (TField* known = nullptr; Answered(text, known)) return known;
        const std::uint64_t generation = TComponent::NameGeneration();
        auto colon = text.find(':');
        // The part before the colon is not used: the field's own dataset is.
        TField* field = colon == std::string::npos
                            ? nullptr
                            : SearchField(std::string_view(text.data() + colon + 1, text.size() - colon - 1));
        Remember(text, field, generation);
        return field;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            std::string where = "getfield";
            if (Node && Node->Owner() && Node->Owner()->Owner())
                where = Node->Owner()->Owner()->DisplayName() + ": template '" + std::string(Node->Text()) + "'";
            ReportDetail(where, "fld", error);
        } catch (...) {}
        ShowMessage("fld");
        return nullptr;
    }
}

std::string toStr(std::int32_t Value) { return std::to_string(Value); }

// ----------------------------------------------------------- the marks ---

namespace {
using TMarkPool = TBlockPool<sizeof(Tobjectmark), alignof(Tobjectmark)>;
// One pool for every navigator's marks (everything runs on one thread). Never
// destroyed, so that a navigator destroyed late still gives its marks back;
// its blocks go back whenever the last mark does.
TMarkPool& MarkPool() {
    static TMarkPool* pool = new TMarkPool;
    return *pool;
}
}  // namespace

void* Tobjectmark::operator new(std::size_t size) {
    if (size != sizeof(Tobjectmark)) return ::operator new(size);
    return MarkPool().Take();
}

void Tobjectmark::operator delete(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size != sizeof(Tobjectmark)) return ::operator delete(p);
    MarkPool().Give(p);
}

// ------------------------------------------------- master below detail ---

namespace {

// The datasets whose records `ds` follows: its master source's dataset, that
// one's, and so on; a loop of master sources ends the chain.
std::vector<TDataSet*> MastersOf(TDataSet* ds) {
    std::vector<TDataSet*> chain;
    while (ds) {
        TDataSource* src = ds->GetDataSource();
        TDataSet* master = src ? src->DataSet() : nullptr;
        if (!master || std::find(chain.begin(), chain.end(), master) != chain.end()) break;
        chain.push_back(master);
        ds = master;
    }
    return chain;
}

bool IsMasterOf(TDataSet* master, TDataSet* detail) {
    auto chain = MastersOf(detail);
    return std::find(chain.begin(), chain.end(), master) != chain.end();
}

// Checks `first` and its next siblings (with `deep`, their subtrees too)
// against the templates above them. Iterative and linear in the templates
// walked (each resolved once), so that deep template trees cost no stack.
std::optional<TMasterBelowDetail> ScanTemplates(TTreeNode* first, bool deep) {
    if (!first) return std::nullopt;
    // The masters of the datasets of the templates on the current path,
    // counted, with what each level added.
    std::unordered_map<TDataSet*, int> masters;
    struct TLevel {
        int Level;
        std::vector<TDataSet*> Masters;
    };
    std::vector<TLevel> path;
    auto push = [&](int level, TDataSet* ds) {
        TLevel l{level, ds ? MastersOf(ds) : std::vector<TDataSet*>{}};
        for (TDataSet* m : l.Masters) ++masters[m];
        path.push_back(std::move(l));
    };
    auto popTo = [&](int level) {
        while (!path.empty() && path.back().Level >= level) {
            for (TDataSet* m : path.back().Masters)
                if (--masters[m] == 0) masters.erase(m);
            path.pop_back();
        }
    };
    std::vector<TTreeNode*> above;
    for (TTreeNode* p = first->Parent(); p; p = p->Parent()) above.push_back(p);
    for (auto it = above.rbegin(); it != above.rend(); ++it) push((*it)->GetLevel(), DataSetOf(getfield(*it)));
    const TTreeNode* stop = first->Parent();
    auto next = [&](TTreeNode* n) -> TTreeNode* {
        if (deep)
            if (TTreeNode* child = n->GetFirstChild()) return child;
        while (n) {
            if (TTreeNode* sibling = n->GetNextSibling()) return sibling;
            if (!deep) return nullptr;
            n = n->Parent();
            if (n == stop) return nullptr;
        }
        return nullptr;
    };
    for (TTreeNode* n = first; n; n = next(n)) {
        popTo(n->GetLevel());
        TDataSet* ds = DataSetOf(getfield(n));
        if (ds && masters.count(ds)) {
            for (TTreeNode* a = n->Parent(); a; a = a->Parent()) {
                TDataSet* upper = DataSetOf(getfield(a));
                if (upper && IsMasterOf(ds, upper)) return TMasterBelowDetail{a, upper, n, ds};
            }
        }
        if (deep) push(n->GetLevel(), ds);
    }
    return std::nullopt;
}

}  // namespace

std::optional<TMasterBelowDetail> FindMasterBelowDetail(TTreeNodes& Templates) {
    return ScanTemplates(Templates.GetFirstNode(), true);
}

namespace {
std::string NameOf(const TDataSet* ds) { return ds->Name().empty() ? ds->DisplayName() : ds->Name(); }
}  // namespace

std::string MasterBelowDetailText(const TMasterBelowDetail& Pair) {
    const std::string master = NameOf(Pair.MasterDataSet);
    const std::string detail = NameOf(Pair.DetailDataSet);
    std::string chain = detail;
    for (TDataSet* m : MastersOf(Pair.DetailDataSet)) {
        chain += " -> " + NameOf(m);
        if (m == Pair.MasterDataSet) break;
    }
    return "template '" + std::string(Pair.Master->Text()) + "' (dataset " + master + ") stands below template '" +
           std::string(Pair.Detail->Text()) + "' (dataset " + detail + "), and " + detail + " is a detail of " +
           master + " (" + chain + "): each move of " + master + " would read " + detail +
           " again while its records are walked; put '" + std::string(Pair.Master->Text()) + "' above '" +
           std::string(Pair.Detail->Text()) + "'";
}

// ---------------------------------------------------- TVeskerNavigator ---

TVeskerNavigator::TVeskerNavigator(TComponent* AOwner) : TCustomTreeView(AOwner) {
    OnDeletion = TTVExpandedEvent(this, &TVeskerNavigator::OnDelNode, "OnDelNode");
}

void TVeskerNavigator::BeforeDestruction() {
    // Deactivate first: the nodes and their marks go while the control stands.
    try {
        if (FActive) Set_Active(false);
    } catch (...) {}
    TCustomTreeView::BeforeDestruction();
}

TVeskerNavigator::~TVeskerNavigator() {
    try {
        if (FActive) Set_Active(false);
        // Nodes built while inactive (a refresh of an inactive navigator) are
        // released too; the base could no longer reach this handler.
        if (Items().Count() > 0) Items().Clear();
    } catch (...) {}
    ForgetTemplates();
}

void TVeskerNavigator::set_StructureTree(TStructureTree* Value) {
    // The nodes stay, made from the previous tree: that tree keeps warning
    // this navigator until they are gone.
    FStructureTree = Value;
    if (Value) Value->FNavigator = this;
}

void TVeskerNavigator::UseTemplates(TStructureTree* tree) {
    for (auto& g : FTemplateTrees)
        if (g.get() == tree) return;
    FTemplateTrees.emplace_back(tree);
    tree->AddUser(this);
}

void TVeskerNavigator::ForgetTemplates() {
    auto trees = std::move(FTemplateTrees);
    FTemplateTrees.clear();
    for (auto& g : trees)
        if (TStructureTree* tree = g.get()) tree->RemoveUser(this);
}

void TVeskerNavigator::NodesRemoved() {
    TCustomTreeView::NodesRemoved();
    if (Items().Count() == 0) ForgetTemplates();
}

void TVeskerNavigator::set_Static(bool Value) {
    if (HasState(csLoading)) {
        FStatic = Value;
        return;
    }
    if (FActive) {
        Set_Active(false);
        FStatic = Value;
        Set_Active(true);
        return;
    }
    FStatic = Value;
}

void TVeskerNavigator::Set_Active(bool Value) {
    if (Value == FActive) return;
    FCurrentNode = nullptr;
    FActive = Value;
    if (!Value) {
        DelChildrenNode(nullptr);
        // The pages the nodes gave back are not kept for a build to come.
        ReleaseCachedLargePages();
        return;
    }
    // While being read, the datasets it shows may not be open yet: it is
    // built in Loaded, as when its template is read after it.
    if (HasState(csLoading)) return;
    if (FStructureTree) {
        // The pages the build's arrays gave back and the nodes did not take
        // go back to the system once it is over.
        const TReleaseCachedPagesAtEnd release;
        AddChildrenNode(nullptr);
    }
    if (HasState(csDesigning)) {
        FullCollapse();
        if (TTreeNode* first = Items().GetFirstNode()) {
            first->Expand(false);
            SetSelection(first);
        }
    } else if (FOnRejust && Items().Count() > 0) {
        if (Tobjectmark* mark = MarkOf(Items().GetNodeFromIndex(0))) FOnRejust(this, mark->StructNode);
    }
}

void TVeskerNavigator::CheckMasterBelowDetail(TTreeNode* Parent) {
    TTreeNode* first = nullptr;
    if (!Parent) {
        TStructureTree* tree = FStructureTree.get();
        if (!tree) return;
        first = tree->Items().GetFirstNode();
    } else {
        Tobjectmark* mark = MarkOf(Parent);
        if (!mark || !mark->StructNode) return;
        first = mark->StructNode->GetFirstChild();
    }
    if (auto pair = ScanTemplates(first, FStatic))
        throw EMasterBelowDetail(DisplayName() + " cannot build: " + MasterBelowDetailText(*pair));
}

namespace {
// The datasets of the templates from `first` on along its siblings (with
// `deep`, their subtrees too), each once.
std::vector<TDataSet*> DataSetsOf(TTreeNode* first, bool deep) {
    std::vector<TDataSet*> sets;
    std::vector<TTreeNode*> todo;
    for (TTreeNode* t = first; t; t = t->GetNextSibling()) todo.push_back(t);
    while (!todo.empty()) {
        TTreeNode* t = todo.back();
        todo.pop_back();
        if (TDataSet* ds = DataSetOf(getfield(t)))
            if (std::find(sets.begin(), sets.end(), ds) == sets.end()) sets.push_back(ds);
        if (deep)
            for (TTreeNode* c = t->GetFirstChild(); c; c = c->GetNextSibling()) todo.push_back(c);
    }
    return sets;
}
}  // namespace

void TVeskerNavigator::AddChildrenNode(TTreeNode* Node) {
    // The outermost call checks every template it is about to build, so a
    // refused build adds nothing, and holds one read batch on each dataset
    // it will walk for the whole build (a detail then reads its table once
    // for all its master records, where its database can).
    std::vector<std::unique_ptr<TReadBatch>> batches;
    if (FBuilding == 0) {
        CheckMasterBelowDetail(Node);
        TTreeNode* first = nullptr;
        if (!Node) first = FStructureTree ? FStructureTree->Items().GetFirstNode() : nullptr;
        else if (Tobjectmark* mark = MarkOf(Node); mark && mark->StructNode) first = mark->StructNode->GetFirstChild();
        for (TDataSet* ds : DataSetsOf(first, FStatic))
            if (ds->Active()) batches.push_back(std::make_unique<TReadBatch>(ds));
    }
    struct TNesting {
        int& Depth;
        explicit TNesting(int& d) : Depth(d) { ++Depth; }
        ~TNesting() { --Depth; }
    } nesting(FBuilding);
    TTreeNode* tmpl = nullptr;
    if (!Node) {
        TStructureTree* tree = FStructureTree.get();
        if (!tree) return;
        tmpl = tree->Items().GetFirstNode();
        if (tmpl) UseTemplates(tree);
    } else {
        Tobjectmark* mark = MarkOf(Node);
        if (!mark || !mark->StructNode) return;
        tmpl = mark->StructNode->GetFirstChild();
    }
    for (; tmpl; tmpl = tmpl->GetNextSibling()) {
        if (DataSetOf(getfield(tmpl))) FAddFields(Node, tmpl);
        else FAddString(Node, tmpl);
    }
}

void TVeskerNavigator::FAddString(TTreeNode* Parent, TTreeNode* Template) {
    auto mark = std::make_unique<Tobjectmark>();
    mark->StructNode = Template;
    mark->ObjType = OTstring;
    TTreeNode* node = Items().AddChildObject(Parent, Template->Text(), mark.get());
    mark.release();
    node->SetImageIndex(Template->ImageIndex());
    node->SetSelectedIndex(Template->ImageIndex());
    if (FStatic) AddChildrenNode(node);
}

namespace {
// A bookmark handed back on every way out of a scope, unless released
// (not when the dataset has gone meanwhile). Taken once per walk of a
// dataset: a check on the stack, not a guard, tells whether it is still there.
class TBookmarkHold {
public:
    TBookmarkHold(TDataSet* ds, TBookmark bm) : FDataSet(ds), FAlive(ds), FBookmark(bm) {}
    ~TBookmarkHold() {
        if (FBookmark && !FAlive.ShouldBailOut()) {
            try {
                FDataSet->FreeBookmark(FBookmark);
            } catch (...) {}
        }
    }
    TBookmark get() const { return FBookmark; }
    TBookmark release() {
        TBookmark b = FBookmark;
        FBookmark = nullptr;
        return b;
    }

private:
    TDataSet* FDataSet;
    TBailOutChecker FAlive;
    TBookmark FBookmark;
};
}  // namespace

namespace {
// Whether a record node's dataset stands on another record than the node's
// (also when that record is not among its rows now, a detail whose master
// moved). Plain-text nodes and nodes without a bookmark stand nowhere.
bool MovedAway(TTreeNode* node) {
    Tobjectmark* mark = TVeskerNavigator::MarkOf(node);
    if (!mark || mark->ObjType != OTfield || !mark->Bookmark) return false;
    TDataSet* ds = DataSetOf(getfield(mark->StructNode));
    if (!ds) return false;
    if (!ds->BookmarkValid(mark->Bookmark)) return true;
    TBookmarkHold here(ds, ds->GetBookmark());
    return !here.get() || ds->CompareBookmarks(here.get(), mark->Bookmark) != 0;
}
}  // namespace

void TVeskerNavigator::Reselect(TTreeNode* Node) {
    if (!MarkOf(Node)) return;
    std::vector<TGuard<TTreeNode>> path;  // top down
    for (TTreeNode* n = Node; n; n = n->GetParent()) path.emplace(path.begin(), n);
    std::size_t from = 0;
    while (from < path.size() && !MovedAway(path[from].get())) ++from;
    if (from == path.size()) return;
    TGuard<TTreeNode> N(Node);
    // A node removed by a dataset's reaction is skipped.
    for (std::size_t i = from; i < path.size(); ++i)
        if (TTreeNode* n = path[i].get()) RejustObjmark(n);
    if (!N) return;
    FCurrentNode = N.get();
    if (!HasState(csDesigning) && FOnRejust)
        if (Tobjectmark* m = MarkOf(N.get())) FOnRejust(this, m->StructNode);
    TCustomTreeView::Change(N.get());
}

void TVeskerNavigator::FAddFields(TTreeNode* Parent, TTreeNode* Template) {
    TDataSet* ds = DataSetOf(getfield(Template));
    if (!ds) return FAddString(Parent, Template);
    // Whether a handler destroyed the dataset during the walk.
    TBailOutChecker dsAlive(ds);
    // One stretch of reading over the records and, through them, their details.
    TReadBatch batch(ds);
    const bool designing = HasState(csDesigning);
    // The saved position is released however the walk ends; after an error
    // the dataset stays where the error arose.
    TBookmarkHold saved(ds, ds->GetBookmark());
    std::string captionText;  // a caption made as text (numbers), reused
    ds->First();
    while (!ds->Eof()) {
        auto mark = std::make_unique<Tobjectmark>();
        mark->StructNode = Template;
        mark->ObjType = OTfield;
        // The mark owns the bookmark from here on: freed with it if the node
        // cannot be added.
        mark->Bookmark = designing ? nullptr : ds->GetBookmark();
        TTreeNode* node = nullptr;
        try {
            // getfield keeps its answer while no component name changes.
            TField* f = getfield(Template);
            node = Items().AddChildObject(Parent, f ? f->AsStringView(captionText) : Template->Text(), mark.get());
        } catch (...) {
            if (mark->Bookmark && !dsAlive.ShouldBailOut()) {
                try {
                    ds->FreeBookmark(mark->Bookmark);
                } catch (...) {}
            }
            throw;
        }
        mark.release();
        // Set only when it differs: setting the same index changes nothing.
        const int image = Template->ImageIndex();
        if (node->ImageIndex() != image) node->SetImageIndex(image);
        if (node->SelectedIndex() != image) node->SetSelectedIndex(image);
        if (OnNodeBuilt) OnNodeBuilt(node, ds);
        if (FStatic) AddChildrenNode(node);
        if (dsAlive.ShouldBailOut()) return;
        ds->Next();
    }
    if (dsAlive.ShouldBailOut()) return;
    ds->GotoBookmark(saved.get());
    // Released here, so that a refused release reaches the caller.
    ds->FreeBookmark(saved.release());
}

TTreeNode* TVeskerNavigator::AddRecordNode(TTreeNode* Parent, TTreeNode* Template, TTreeNode* Before) {
    TField* f = getfield(Template);
    TDataSet* ds = DataSetOf(f);
    if (!ds || ds->IsEmpty()) return nullptr;
    auto mark = std::make_unique<Tobjectmark>();
    mark->StructNode = Template;
    mark->ObjType = OTfield;
    TBookmarkHold bm(ds, HasState(csDesigning) ? nullptr : ds->GetBookmark());
    mark->Bookmark = bm.get();
    TTreeNode* node = Before ? Items().InsertObject(Before, f->AsString(), mark.get())
                             : Items().AddChildObject(Parent, f->AsString(), mark.get());
    mark.release();
    bm.release();
    node->SetImageIndex(Template->ImageIndex());
    node->SetSelectedIndex(Template->ImageIndex());
    if (OnNodeBuilt) OnNodeBuilt(node, ds);
    if (FStatic) {
        TGuard<TTreeNode> alive(node);
        AddChildrenNode(node);
        if (!alive) return nullptr;
    }
    return node;
}

void TVeskerNavigator::OnDelNode(TObject* Sender, TTreeNode* Node) {
    Tobjectmark* mark = MarkOf(Node);
    if (!mark) return;
    Node->SetData(nullptr);
    std::unique_ptr<Tobjectmark> owned(mark);
    try {
        if (mark->ObjType == OTfield) {
            TField* f = getfield(mark->StructNode);
            if (TDataSet* ds = DataSetOf(f)) {
                if (mark->Bookmark) ds->FreeBookmark(mark->Bookmark);
                mark->Bookmark = nullptr;
            }
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        try {
            ReportDetail(DisplayName(), "OnDelNode", error);
        } catch (...) {
            // Naming the navigator failed (no memory): the box still shows.
        }
        ShowMessage("OnDelNode");
    }
}

void TVeskerNavigator::DelTheNode(TTreeNode* Node) {
    if (Tobjectmark* mark = MarkOf(Node)) {
        // The mark is destroyed and detached whether or not the release fails.
        std::unique_ptr<Tobjectmark> owned(mark);
        Node->SetData(nullptr);
        if (TDataSet* ds = DataSetOf(getfield(mark->StructNode)))
            if (mark->Bookmark) ds->FreeBookmark(mark->Bookmark);
    }
    if (Node) Node->Delete();
}

void TVeskerNavigator::DelChildrenNode(TTreeNode* Node) {
    if (!Node) Items().Clear();
    else Node->DeleteChildren();
}

void TVeskerNavigator::RefreshChildrenNode(TTreeNode* Node) {
    DelChildrenNode(Node);
    AddChildrenNode(Node);
}

void TVeskerNavigator::RefreshCurrentChildrenNode() { RefreshChildrenNode(FCurrentNode.get()); }

void TVeskerNavigator::ReportRefusal(const std::string& text) {
    if (HasState(csLoading)) FRefusal = text;
    else ShowRefusal(text);
}

void TVeskerNavigator::ShowRefusal(const std::string& text) {
    // Its own Loaded and its structure tree's may both meet the same refusal
    // of one reading: the user hears it once.
    if (text == FShownRefusal) return;
    FShownRefusal = text;
    ShowMessage(text);
}

void TVeskerNavigator::Loaded() {
    TCustomTreeView::Loaded();
    // Activated while it was read: the datasets it shows are open now.
    if (FActive && Items().GetCount() == 0) {
        try {
            RefreshChildrenNode(nullptr);
        } catch (const EMasterBelowDetail& e) {
            // In the designer the form opens, so that the template can be mended.
            if (!HasState(csDesigning)) throw;
            FRefusal = e.what();
        }
    }
    if (FRefusal.empty()) return;
    std::string text = std::move(FRefusal);
    FRefusal.clear();
    ShowRefusal(text);
}

void TVeskerNavigator::DblClick() {
    TTreeNode* node = GetSelection();
    if (!FStatic && node && node->GetCount() == 0) {
        AddChildrenNode(node);
        node->Expand(true);
    }
    TCustomTreeView::DblClick();
}

void TVeskerNavigator::RejustObjmark(TTreeNode* Node) {
    Tobjectmark* mark = MarkOf(Node);
    if (!mark) return;
    if (TDataSet* ds = DataSetOf(getfield(mark->StructNode))) ds->GotoBookmark(mark->Bookmark);
}

void TVeskerNavigator::Change(TTreeNode* Node) {
    Tobjectmark* nmark = MarkOf(Node);
    if (!nmark || !nmark->StructNode) {
        // No node, or a node that is not ours: only the base's notice.
        TCustomTreeView::Change(Node);
        return;
    }
    TGuard<TTreeNode> N(Node);
    if (nmark->StructNode->GetLevel() == 0) {
        RejustObjmark(Node);
        FCurrentNode = N.get();
    } else if (!FCurrentNode) {
        // No node is current yet (right after activation): the datasets
        // stand wherever building left them, so the whole path is moved,
        // its top-level node first. The current node follows each move that
        // succeeds, so that a refused move leaves it where the walk got to.
        std::vector<TGuard<TTreeNode>> path;
        for (TTreeNode* W = Node; W; W = W->GetParent()) path.emplace_back(W);
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (TTreeNode* n = it->get()) {
                RejustObjmark(n);
                FCurrentNode = n;
            }
        FCurrentNode = N.get();
    } else {
        // Nodes of the new path below the meeting point, deepest first.
        std::vector<TGuard<TTreeNode>> list;
        TTreeNode* W = Node;
        if (FCurrentNode->GetLevel() > W->GetLevel()) {
            while (FCurrentNode->GetLevel() > W->GetLevel()) FCurrentNode = FCurrentNode->GetParent();
        } else {
            while (W->GetLevel() != FCurrentNode->GetLevel()) {
                list.emplace_back(W);
                W = W->GetParent();
            }
        }
        if (W != FCurrentNode.get()) {
            while (W->GetLevel() != 0 && W->GetParent() != FCurrentNode->GetParent()) {
                list.emplace_back(W);
                W = W->GetParent();
                FCurrentNode = FCurrentNode->GetParent();
            }
            list.emplace_back(W);
        }
        // Shallowest first. A node removed by a dataset's reaction is skipped.
        for (auto it = list.rbegin(); it != list.rend(); ++it)
            if (TTreeNode* n = it->get()) RejustObjmark(n);
        FCurrentNode = N.get();
    }
    if (!HasState(csDesigning) && FOnRejust && FCurrentNode && N) {
        if (Tobjectmark* m = MarkOf(N.get())) FOnRejust(this, m->StructNode);
    }
    TCustomTreeView::Change(N.get());
}

void TVeskerNavigator::ReleaseMarks() {
    FCurrentNode = nullptr;
    DelChildrenNode(nullptr);
}

// ------------------------------------------------------- class info ---

const TClassInfo& TVeskerNavigator::StaticClass() {
    using P = Published<TVeskerNavigator>;
    static const TClassInfo info = MakeClassInfo<TVeskerNavigator, TCustomTreeView>(
        "TVeskerNavigator",
        {
            P::Ref<TStructureTree>("StructureTree", &TVeskerNavigator::StructureTree,
                                   &TVeskerNavigator::set_StructureTree)
                .Doc("The template tree whose node texts (DatasetName:FieldName, or plain text) shape the tree; "
                     "assigning it leaves the nodes already built as they are."),
            P::Event("OnRejust", &TVeskerNavigator::FOnRejust)
                .Params({"Sender", "ObjectNode"})
                .Doc("In run state, raised after a selection has moved the datasets of the selected node's path, and "
                     "for the first node when the navigator is activated, with the template node the node was built "
                     "from."),
            P::Boolean("static", &TVeskerNavigator::Static, &TVeskerNavigator::set_Static, std::nullopt)
                .Doc("True builds the whole tree on activation; False builds the top level, and a double-click on a "
                     "node without children builds its next level. Assigned to an active navigator, it rebuilds the "
                     "tree."),
            P::Boolean("Active", &TVeskerNavigator::Active, &TVeskerNavigator::Set_Active, false)
                .Doc("Whether the tree is built: True builds nodes from the structure tree's templates and the "
                     "datasets' records, False removes every node."),
            P::Boolean("ReadOnly", &TCustomTreeView::ReadOnly, &TCustomTreeView::SetReadOnly, false)
                .Doc("Whether the user is kept from editing node texts in place."),
            P::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu)
                .Doc("The pop-up menu component of the navigator (nil: none)."),
            P::Ref<TImageList>("Images", &TCustomTreeView::Images, &TCustomTreeView::SetImages)
                .Doc("The image list whose images the nodes show; each node takes the image indexes of its template "
                     "node (nil: no images)."),
            P::Ref<TImageList>("StateImages", &TCustomTreeView::StateImages, &TCustomTreeView::SetStateImages)
                .Doc("The image list of the state images shown before the nodes' images, each node's by its state "
                     "index (nil: none)."),
        });
    return info;
}

}  // namespace vesker
