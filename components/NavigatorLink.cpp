/*
 * Keeps a navigator's tree in step with its datasets, in both directions. Notices from the
 * datasets reach TWatch objects, which tell posts, inserts and deletes apart and have the nodes
 * patched in place. Where a patch will not do, a refresh records the open and selected nodes by
 * key path, rebuilds the tree and restores them. The other way round, WriteCaption and MoveNode
 * put an edited caption or a dropped node into the record through Write. FBusy is raised while the
 * link refreshes or writes, so that the watches do not react to its own work.
 */
#include "NavigatorLink.h"

#include "../vcl/detail/LargeAllocator.h"
#include "Dialogs.h"
#include "FTreenav.h"
#include "FormWriter.h"
#include "SQLiteDB.h"
#include "Treenavi.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vesker {

using namespace vcl;

namespace {

// Joins key values so that no two different lists give the same text.
void AppendPart(std::string& key, const std::string& part) {
    // The length in front settles where a part ends: "ab" and "c" give "2:ab1:c", while "a" and
    // "bc" give "1:a2:bc". Plain joining would give "abc" for both.
    key += std::to_string(part.size());
    key += ':';
    key += part;
}

std::string Lower(std::string s) {
    // The cast to unsigned char is needed: std::tolower is undefined for negative values other
    // than EOF, which bytes above 127 become where char is signed.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Splits at semicolons and commas, skipping empty parts, so "A; B,,C" gives A, B and C. Spaces are
// dropped wherever they stand, also inside a name: "Order No" comes out as OrderNo.
std::vector<std::string> SplitNames(const std::string& names) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : names) {
        if (c == ';' || c == ',') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else if (c != ' ') {
            cur += c;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

// A published string property's value, or "" when the class has none.
std::string StringProp(const TComponent& c, const char* name) {
    // A property of the right name but another kind is passed over too, so a caller cannot tell a
    // missing property from an empty one.
    for (const TPropInfo* p : c.ClassType().AllProps())
        if (p->Name == name && p->Kind == TTypeKind::String) {
            TValue v = p->Get(c);
            if (auto* s = std::get_if<std::string>(&v)) return *s;
        }
    return {};
}

// Null is accepted and passed through at each step: no dataset, no data source and a source
// without a dataset all give null, which the callers read as "has no master".
TDataSet* MasterOf(TDataSet* ds) {
    TDataSource* src = ds ? ds->GetDataSource() : nullptr;
    return src ? src->DataSet() : nullptr;
}

// A bookmark handed back to its dataset on every way out.
class THeldBookmark {
public:
    // For a null or empty dataset no bookmark is taken and get() returns null, so callers test
    // get() before they compare with it.
    explicit THeldBookmark(TDataSet* ds)
        : FDataSet(ds), FBookmark(ds && !ds->IsEmpty() ? ds->GetBookmark() : nullptr) {}
    ~THeldBookmark() {
        // The guard is asked first, because the dataset may have been destroyed while the bookmark
        // was held. Errors are swallowed, since an exception leaving a destructor would end the
        // program.
        if (FBookmark && FDataSet.get()) {
            try {
                FDataSet->FreeBookmark(FBookmark);
            } catch (...) {}
        }
    }
    // Not copyable: two holders of one bookmark would both hand it back.
    THeldBookmark(const THeldBookmark&) = delete;
    THeldBookmark& operator=(const THeldBookmark&) = delete;
    TBookmark get() const { return FBookmark; }

private:
    TGuard<TDataSet> FDataSet;
    TBookmark FBookmark;
};

// Whether the cursor stands on the record of bm, found by comparing a bookmark of the current
// record with it, so the cursor is not moved. A null or invalid bm and an empty dataset give
// false; ds itself must not be null.
bool OnRecord(TDataSet* ds, TBookmark bm) {
    if (!bm || !ds->BookmarkValid(bm)) return false;
    THeldBookmark here(ds);
    return here.get() && ds->CompareBookmarks(here.get(), bm) == 0;
}

// Raises the given depth for a scope and lowers it again on an exception as well. It is a count
// and not a flag, so the end of an inner scope does not release an outer one.
struct TBusy {
    int& Depth;
    explicit TBusy(int& d) : Depth(d) { ++Depth; }
    ~TBusy() { --Depth; }
};

}  // namespace

// ------------------------------------------------------------ watching ---

// Watches one dataset the navigator shows: what is edited or inserted, and
// which record the cursor stood on before a delete.
class TNavigatorLink::TWatch : public TDataLink {
public:
    // The watch brings its own TDataSource, so it can listen to the dataset without using the
    // sources the program has set up. Count and current ID are taken at once, which gives the
    // first change something to be compared with.
    TWatch(TNavigatorLink& link, TDataSet* ds) : FLink(link), FSource(new TDataSource(nullptr)) {
        FSource->SetDataSet(ds);
        SetDataSource(FSource.get());
        TakeCount();
        Remember();
    }
    // Unhooks in the destructor's body, while FSource still exists. The members are destroyed
    // before the TDataLink base, which would otherwise still point at a freed source.
    ~TWatch() override { SetDataSource(nullptr); }

    TDataSet* Watched() const { return FSource ? FSource->DataSet() : nullptr; }

    // State of the record being edited, taken when editing began.
    enum class TPending { None, Edit, Insert } Pending = TPending::None;
    bool Left = false;  // editing ended; the next change tells how
    // For the parent-link navigator these are the texts of the ID and parent fields. For the tree
    // navigator OldID holds the whole record key and OldParent stays empty.
    std::string OldID, OldParent;
    std::vector<std::string> OldKeys;  // detail key values before the edit
    std::string GoneID;                // the deleted record's ID text

    // Runs when editing starts and when it stops. The end merely sets Left; the tree is updated at
    // the DataSetChanged that follows.
    void EditingChanged() override {
        TDataSet* ds = DataSet();
        if (!ds) return;
        if (Editing()) {
            Pending = ds->State() == TDataSetState::dsInsert ? TPending::Insert : TPending::Edit;
            Left = false;
            // The old values are read now because the fields still hold them; after the post they
            // would be the new ones. An insert has none.
            if (Pending == TPending::Edit) FLink.TakeOldValues(*this);
        } else if (Pending != TPending::None) {
            Left = true;
        }
    }
    // Tries its cases in order: a finished edit or insert first, then a delete, which the
    // parent-link navigator knows by a lost bookmark and the tree navigator by a lower record
    // count. Changes during editing are ignored.
    void DataSetChanged() override {
        TDataSet* ds = DataSet();
        if (!ds || Editing()) return;
        if (Pending != TPending::None && Left) {
            // The state is cleared before the handler runs. Handlers can move the cursor or
            // refresh the dataset, which may lead back here, and the edit must then count as dealt
            // with.
            const TPending p = Pending;
            Pending = TPending::None;
            Left = false;
            if (FLink.Following()) {
                if (p == TPending::Insert) FLink.RecordInserted(*this);
                else FLink.RecordPosted(*this);
            }
            // An insert changes the count, so it is taken again here. With 5 records, an insert
            // makes 6 and a later delete 5; had FCount stayed at 5, that delete would not look
            // like one record fewer.
            TakeCount();
            return Remember();
        }
        if (FLink.Following()) {
            if (FLink.Brennik()) {
                // A record the cursor stood on lately is gone: it was deleted.
                // (The navigator's own link may have moved the cursor on
                // before this notice came.)
                for (std::string& id : FSeen)
                    if (!id.empty() && FLink.BrennikGone(id)) {
                        // The ID is copied before FSeen is cleared, because id refers to one of
                        // the two strings being emptied. Clearing them first also keeps the same
                        // delete from being reported a second time.
                        GoneID = id;
                        FSeen[0].clear();
                        FSeen[1].clear();
                        FLink.RecordDeleted(*this);
                        break;
                    }
            }
        }
        // While InReadBatch holds nothing is counted, so FCount keeps its earlier value for the
        // first notice after the batch.
        if (!FLink.Brennik() && !ds->InReadBatch()) {
            // One record fewer while the master stayed: a delete.
            TDataSet* m = MasterOf(ds);
            const int masterAt = m ? m->RecNo() : -1;
            // The old count and the master comparison have to be worked out before TakeCount,
            // which overwrites FCount, FMasterSet and FMasterAt.
            const int before = FCount;
            const bool sameMaster = m == FMasterSet.get() && masterAt == FMasterAt;
            TakeCount();
            // From 8 records to 7 under the same master record is a delete; from 8 to 7 because
            // the master went from its record 2 to its record 3 is not. The test for before >= 0
            // leaves out the -1 of a dataset not yet counted.
            if (FLink.Following() && before >= 0 && FCount == before - 1 && sameMaster) FLink.RecordDeleted(*this);
        }
        Remember();
    }
    void DataSetScrolled(int) override {
        if (!Editing()) Remember();
    }
    // Opening or closing the dataset makes what was known about it void. On closing, TakeCount and
    // Remember return early, so the count stays at -1 and the IDs stay empty, and neither can pass
    // for a delete.
    void ActiveChanged() override {
        Pending = TPending::None;
        FSeen[0].clear();
        FSeen[1].clear();
        FCount = -1;
        TakeCount();
        Remember();
    }

private:
    // Tree navigator: the record count now, and the master's place.
    void TakeCount() {
        TDataSet* ds = DataSet();
        // The parent-link navigator finds deletes through bookmarks and needs no count. For a
        // dataset that is not active the old values are left as they are.
        if (FLink.Brennik() || !Active() || !ds) return;
        TDataSet* m = MasterOf(ds);
        FCount = ds->RecordCount();
        FMasterSet = m;
        FMasterAt = m ? m->RecNo() : -1;
    }

    // The ID text of the record under the cursor (parent-link navigator),
    // and the one before, taken at every quiet move: cheap, no bookmark.
    void Remember() {
        TDataSet* ds = DataSet();
        // While FBusy is raised the cursor moves are the link's own. Leaving them out keeps FSeen
        // on records the cursor stood on through outside moves, which are the ones a delete is
        // looked for among.
        if (!Active() || !ds || FLink.FBusy > 0 || !FLink.FAutoRefresh || ds->IsEmpty()) return;
        TBrennikNavigator* b = FLink.Brennik();
        TField* f = b ? b->IDLink()->Field() : nullptr;
        // The ID field must belong to the watched dataset; otherwise its text would describe some
        // other dataset's record.
        if (!f || f->DataSet() != ds) return;
        const std::string_view id = f->AsStringView(FScratch);
        if (id == FSeen[0]) return;
        // Place 0 is the latest ID and place 1 the one before. From {A, B}, a move to C swaps to
        // {B, A} and then overwrites place 0, giving {C, A}; the oldest ID drops out.
        std::swap(FSeen[0], FSeen[1]);
        FSeen[0].assign(id);
    }

    TNavigatorLink& FLink;
    TOwned<TDataSource> FSource;
    std::string FSeen[2];
    std::string FScratch;
    // Tree navigator: the record count at the last change, and the master's
    // place then.
    int FCount = -1;
    // A guard and not a plain pointer, so that a dataset created later at the address of a
    // destroyed master is not taken for it.
    TGuard<TDataSet> FMasterSet;
    int FMasterAt = -1;
};

// ------------------------------------------------------- construction ---

TNavigatorLink::TNavigatorLink(TComponent* AOwner) : TComponent(AOwner) {}

// Detach runs here while the link is still whole, and once more in the destructor. The second call
// finds no watches and an assistant that is no longer this link, so it changes nothing.
void TNavigatorLink::BeforeDestruction() {
    Detach();
    TComponent::BeforeDestruction();
}

TNavigatorLink::~TNavigatorLink() { Detach(); }

// Rewatch makes no watches while csLoading is set, so the property setters that ran during loading
// left none. They are made here, after the base class has finished.
void TNavigatorLink::Loaded() {
    TComponent::Loaded();
    Rewatch();
}

void TNavigatorLink::Notification(TComponent* AComponent, TOperation Operation) {
    TComponent::Notification(AComponent, Operation);
    // The navigator is going away, so its assistant is not reset. The watches go and the pointer
    // is cleared, as later calls test FNavigator before they use it.
    if (Operation == TOperation::opRemove && AComponent && AComponent == FNavigator) {
        DropWatches();
        FNavigator = nullptr;
    }
}

// These two casts are how the rest of the code tells the navigators apart. SetNavigator admits no
// other class, so code that finds Brennik() null while FNavigator is set may use Vesker() without
// a further test.
TVeskerNavigator* TNavigatorLink::Vesker() const { return dynamic_cast<TVeskerNavigator*>(FNavigator); }
TBrennikNavigator* TNavigatorLink::Brennik() const { return dynamic_cast<TBrennikNavigator*>(FNavigator); }

std::string TNavigatorLink::Who() const { return DisplayName(); }

// The class is checked before anything is detached, so a refused value leaves the old navigator
// connected. FreeNotification is what brings the opRemove notice when the new navigator is
// destroyed; without it FNavigator could dangle.
void TNavigatorLink::SetNavigator(TCustomTreeView* Value) {
    if (Value == FNavigator) return;
    if (Value && !dynamic_cast<TVeskerNavigator*>(Value) && !dynamic_cast<TBrennikNavigator*>(Value))
        throw EInvalidOperation(Who() + ".Navigator: " + Value->DisplayName() +
                                " is neither a TVeskerNavigator nor a TBrennikNavigator");
    Detach();
    FNavigator = Value;
    if (Value) {
        Value->FreeNotification(this);
        Attach();
    }
}

void TNavigatorLink::Attach() {
    if (!FNavigator) return;
    // An assistant that is already set keeps its place. This link then still watches the datasets,
    // but it is not the navigator's assistant.
    if (!FNavigator->Assistant()) FNavigator->SetAssistant(this);
    Rewatch();
}

// Takes the assistant off only if it is this link, so another one stays connected. FNavigator
// itself is left set; SetNavigator replaces it afterwards.
void TNavigatorLink::Detach() noexcept {
    DropWatches();
    if (FNavigator && FNavigator->Assistant() == this) FNavigator->SetAssistant(nullptr);
}

void TNavigatorLink::SetAutoRefresh(bool Value) {
    FAutoRefresh = Value;
    Rewatch();
}

// Only the number is checked and stored here. The check of the database is done by Poll.
void TNavigatorLink::SetRefreshInterval(std::int64_t Value) {
    if (Value < 0)
        throw EInvalidOperation(Who() + ".RefreshInterval: " + std::to_string(Value) +
                                " is negative (milliseconds, 0 for none)");
    FRefreshInterval = Value;
}

void TNavigatorLink::DropWatches() noexcept { FWatches.clear(); }

// The datasets the tree is fed from, without duplicates: at most one for the parent-link
// navigator, and for the tree navigator those of the template fields, in template order. A dataset
// listed twice would get two watches and have each post handled twice.
std::vector<TDataSet*> TNavigatorLink::ShownDataSets() const {
    std::vector<TDataSet*> sets;
    if (TBrennikNavigator* b = Brennik()) {
        if (TDataSource* s = b->GetDataSource())
            if (TDataSet* ds = s->DataSet()) sets.push_back(ds);
    } else if (TVeskerNavigator* v = Vesker()) {
        if (TStructureTree* st = v->StructureTree())
            for (TTreeNode* t = st->Items().GetFirstNode(); t; t = t->GetNext())
                if (TField* f = getfield(t))
                    if (TDataSet* ds = f->DataSet())
                        if (std::find(sets.begin(), sets.end(), ds) == sets.end()) sets.push_back(ds);
    }
    return sets;
}

// Starts over from the datasets shown at this moment; one that a template takes up later is
// watched after the next Rewatch. In the designer, while loading and with AutoRefresh off there
// are no watches.
void TNavigatorLink::Rewatch() {
    DropWatches();
    if (!FNavigator || !FAutoRefresh || HasState(csLoading) || HasState(csDesigning)) return;
    for (TDataSet* ds : ShownDataSets()) FWatches.push_back(std::make_unique<TWatch>(*this, ds));
}

// The watches ask this before they change the tree. It is false during the link's own writes and
// refreshes and while the navigator is being destroyed.
bool TNavigatorLink::Following() const {
    return FAutoRefresh && FBusy == 0 && FNavigator && !FNavigator->HasState(csDestroying);
}

// ---------------------------------------------------------------- keys ---

const std::vector<TField*>& TNavigatorLink::KeyFields(TDataSet* ds) {
    // The entries hold guards, so a destroyed dataset's entry does not match a new one at the same
    // address. The returned list belongs to the cache and must not be used after
    // FKeyCache.clear().
    for (auto& [g, fields] : FKeyCache)
        if (g.get() == ds) return fields;
    // The key is looked for in four places, each tried when the one before gave nothing: the
    // dataset's KeyFields property, an SQLite table's primary key, a field called "id" in any
    // case, and at last all fields together.
    std::vector<TField*> fields;
    // All or nothing: if one of two names has no field, the list is emptied and the next source is
    // tried. Half a key could make different records look alike.
    auto byNames = [&](const std::vector<std::string>& names) {
        fields.clear();
        for (const std::string& n : names)
            if (TField* f = ds->FindField(n)) fields.push_back(f);
        if (fields.size() != names.size()) fields.clear();
    };
    byNames(SplitNames(StringProp(*ds, "KeyFields")));
    if (fields.empty())
        if (auto* table = dynamic_cast<TSQLiteTable*>(ds))
            if (TSQLiteConnection* conn = table->Connection(); conn && conn->Connected()) {
                // The primary key's columns, in key order.
                TOwned<TSQLiteQuery> q(new TSQLiteQuery(nullptr));
                q->SetConnection(conn);
                // SQLite gives pk as the column's place in the primary key, counted from 1, and 0
                // for other columns. For PRIMARY KEY (b, a) the result is b, a, whatever the order
                // of the columns. A table without a primary key gives no rows, and the search goes
                // on.
                q->SetSQL("SELECT name FROM pragma_table_info(:t) WHERE pk > 0 ORDER BY pk");
                q->ParamByName("t").Value = TVariant(table->TableName());
                q->Open();
                std::vector<std::string> names;
                for (q->First(); !q->Eof(); q->Next()) names.push_back(q->Fields()[0]->AsString());
                byNames(names);
            }
    if (fields.empty())
        for (TField* f : ds->Fields())
            if (Lower(f->FieldName()) == "id") fields = {f};
    // With all fields as the key, a change to any field's text changes the record's key, so
    // RecordPosted then refreshes the whole tree instead of setting a caption.
    if (fields.empty()) fields = ds->Fields();
    FKeyCache.emplace_back(TGuard<TDataSet>(ds), std::move(fields));
    return FKeyCache.back().second;
}

TField* TNavigatorLink::FieldOf(TTreeNode* tmpl) {
    // The cache is on only during RefreshKeeping. At other times the template is asked anew, as
    // its field may have changed since.
    if (!FCacheFields) return getfield(tmpl);
    // Templates are few: a short list, kept for one refresh.
    for (auto& [t, f] : FFieldCache)
        if (t == tmpl) return f;
    TField* f = getfield(tmpl);
    // A template without a field is stored as well, with null, so it is not looked up again.
    FFieldCache.emplace_back(tmpl, f);
    return f;
}

// Reads the record the dataset stands on now, so the caller has to place the cursor first. Key
// values 7 and x give "1:71:x".
std::string TNavigatorLink::RecordKey(TDataSet* ds) {
    std::string key;
    for (TField* f : KeyFields(ds)) AppendPart(key, f->AsString());
    return key;
}

// The segment of one node: for a record node of the tree navigator its
// template's place and its record's key (its dataset must stand on it), for
// a plain-text node its template's place; for the parent-link navigator the
// ID text.
std::string TNavigatorLink::NodeKey(TRefreshPlan*, TTreeNode* node) {
    if (TBrennikNavigator::MarkOf(node) && Brennik()) return TBrennikNavigator::MarkOf(node)->IDText.Str();
    Tobjectmark* m = TVeskerNavigator::MarkOf(node);
    // A node without a mark or template is known by its caption. The leading "?" keeps it apart
    // from the segments that begin with "T".
    if (!m || !m->StructNode) return "?" + std::string(node->Text());
    // A record node of the template at index 3 with the key 42 becomes "T3=2:42", a plain-text
    // node of the same template just "T3". MatchBuilt and TrieOf build the same texts by
    // themselves, so a change here has to be made there too.
    std::string key = "T" + std::to_string(m->StructNode->AbsoluteIndex());
    if (m->ObjType == OTfield)
        if (TField* f = FieldOf(m->StructNode))
            if (TDataSet* ds = f->DataSet()) key += "=" + RecordKey(ds);
    return key;
}

// Puts the datasets on the records of a node and its ancestors. It reports nothing when a record
// cannot be reached, which is why WriteCaption and MoveNode test OnRecord afterwards.
void TNavigatorLink::MovePath(TTreeNode* node) {
    TVeskerNavigator* v = Vesker();
    if (!v) return;
    std::vector<TTreeNode*> path;
    // Collected from the node upwards and then walked backwards, so the root comes first. A detail
    // has to be placed after its master, because the master's move reads the detail again.
    for (TTreeNode* n = node; n; n = n->GetParent()) path.push_back(n);
    // A dataset that stands on its node's record already is not moved: a
    // master's move would read its details again.
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Tobjectmark* m = TVeskerNavigator::MarkOf(*it);
        if (!m || m->ObjType != OTfield || !m->Bookmark) continue;
        TField* f = FieldOf(m->StructNode);
        TDataSet* ds = f ? f->DataSet() : nullptr;
        if (ds && !OnRecord(ds, m->Bookmark)) ds->GotoBookmark(m->Bookmark);
    }
}

std::vector<std::string> TNavigatorLink::KeyPath(TTreeNode* node) {
    std::vector<std::string> keys;
    // A null node, or one from another tree, gives an empty path and not an error.
    if (!node || !FNavigator || node->Owner() != &FNavigator->Items()) return keys;
    FKeyCache.clear();
    std::vector<TTreeNode*> path;
    for (TTreeNode* n = node; n; n = n->GetParent()) path.push_back(n);
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        // Goes from the root down and calls RejustObjmark before reading each segment, because
        // NodeKey takes the key from the record the dataset stands on at that moment.
        if (Vesker()) Vesker()->RejustObjmark(*it);
        keys.push_back(NodeKey(nullptr, *it));
    }
    return keys;
}

// ------------------------------------------------------------- refresh ---

// What the user had, by key path.
struct TNavigatorLink::TKeyTrie {
    std::unordered_map<std::string, std::unique_ptr<TKeyTrie>> Kids;
    bool Expanded = false;
    bool Built = false;        // the node had children (an on-demand level was built)
    int SelectRank = INT_MAX;  // 0: the selected record, then its fallbacks
    // Set for the node that was at the top of the visible part.
    bool Top = false;

    // Finds or makes the entry at the end of a path and returns it; an empty path gives the entry
    // it was called on. Paths with the same beginning share their entries, so {"T0=1:1", "T1=1:5"}
    // and {"T0=1:1", "T1=1:6"} have one common parent entry.
    TKeyTrie& Add(const std::vector<std::string>& path) {
        TKeyTrie* t = this;
        for (const std::string& k : path) {
            auto& slot = t->Kids[k];
            if (!slot) slot = std::make_unique<TKeyTrie>();
            t = slot.get();
        }
        return *t;
    }
};

// Carries one refresh from the snapshot through the rebuild to the restoring. Apart from the trie,
// which is keyed by text, it points at nodes of the new tree, so it must not outlive the
// RefreshKeeping call that made it.
struct TNavigatorLink::TRefreshPlan {
    TKeyTrie Root;
    // The new nodes matched so far, with their places in the trie (tree
    // navigator): a node's key is read as it is built, while its dataset
    // stands on its record, and only when its parent matched.
    std::unordered_map<TTreeNode*, TKeyTrie*> Matched;
    // The new node with the lowest SelectRank met so far. It is the old selection if that is still
    // there, and otherwise the nearest of its fallbacks.
    TTreeNode* Best = nullptr;
    int BestRank = INT_MAX;
    TTreeNode* Top = nullptr;
    // Stays true for the parent-link navigator, whose tree is built whole; Rebuild takes the value
    // from a tree navigator.
    bool Static = true;
    // Expand the node matched at rank 0 and its parent (a move's target).
    bool ExpandSelected = false;
    // Collected during the walk and expanded after it, parents before their children.
    std::vector<TTreeNode*> ToExpand;
};

// Runs before the snapshot and the rebuild, so a refusal leaves both the tree and the datasets as
// they were.
void TNavigatorLink::CheckOpen(const std::vector<TDataSet*>& sets) const {
    for (TDataSet* ds : sets) {
        if (!ds->Active())
            throw EInvalidOperation(Who() + " cannot refresh " + FNavigator->DisplayName() + ": dataset " +
                                    ds->DisplayName() + " is closed");
        // Reading the rows again would post or drop the record being edited.
        if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert)
            throw EInvalidOperation(Who() + " cannot refresh " + FNavigator->DisplayName() + " while dataset " +
                                    ds->DisplayName() + " is being edited");
    }
}

// Works in three steps: list the nodes worth remembering with a rank, read their keys while the
// datasets stand on their records, and enter the key paths in the trie. The old nodes are not
// needed after that.
void TNavigatorLink::TakeSnapshot(TRefreshPlan& plan) {
    TTreeNodes& items = FNavigator->Items();
    TTreeNode* selected = FNavigator->Selected();
    TTreeNode* top = FNavigator->TopItem();
    // In an on-demand tree a collapsed node that already has children is noted too; otherwise its
    // built level would be missing after the refresh.
    const bool onDemand = Vesker() && !Vesker()->Static();
    // The nodes whose key paths are needed, with what each stands for.
    std::vector<std::pair<TTreeNode*, int>> wanted;  // node, rank (-1: expanded only)
    for (TTreeNode* n = items.GetFirstNode(); n; n = n->GetNext())
        if (n->Expanded() || (onDemand && n->GetCount() > 0)) wanted.emplace_back(n, -1);
    if (selected) {
        // The ranks say what to select when the record is gone. For a node on the third level they
        // are 0 for itself, 1 and 2 for its ancestors, 3 for the next sibling and 4 for the
        // previous one.
        int rank = 0;
        for (TTreeNode* n = selected; n; n = n->GetParent()) wanted.emplace_back(n, rank++);
        if (TTreeNode* s = selected->GetNextSibling()) wanted.emplace_back(s, rank++);
        if (TTreeNode* s = selected->GetPrevSibling()) wanted.emplace_back(s, rank++);
    }
    // A node can be in the list several times, for instance as expanded, selected and top; the
    // last loop merges these in one trie entry.
    if (top) wanted.emplace_back(top, -2);

    std::unordered_map<TTreeNode*, std::string> keys;
    std::vector<std::string> path;
    // Each node's key is read once and kept. For the tree navigator this matters beyond speed: the
    // loop below fills the map while the datasets are in place, and the later calls must not read
    // from wherever the cursors ended.
    auto keyOf = [&](TTreeNode* n) -> const std::string& {
        auto it = keys.find(n);
        if (it != keys.end()) return it->second;
        return keys.emplace(n, NodeKey(&plan, n)).first->second;
    };
    if (Vesker()) {
        // Keys are read with the datasets on the nodes' records: every node
        // wanted and its ancestors, top down in index order.
        std::vector<TTreeNode*> order;
        std::unordered_set<TTreeNode*> seen;
        // The climb stops at the first ancestor already seen, since that one's own ancestors were
        // added together with it.
        for (auto& [n, rank] : wanted)
            for (TTreeNode* a = n; a && seen.insert(a).second; a = a->GetParent()) order.push_back(a);
        std::sort(order.begin(), order.end(),
                  [](TTreeNode* a, TTreeNode* b) { return a->AbsoluteIndex() < b->AbsoluteIndex(); });
        // The node each level's dataset was last moved to here: in index
        // order a node's ancestors stand where they were moved for it.
        std::vector<TTreeNode*> placed;
        for (TTreeNode* n : order) {
            const auto level = static_cast<std::size_t>(n->GetLevel());
            // Checks that the datasets still stand on this node's ancestors, so that only its own
            // has to move. After A, A/B and A/B/C comes A/D: place 0 still holds A, so D's dataset
            // alone is moved and the list becomes {A, D}.
            bool onPath = placed.size() >= level;
            for (TTreeNode* a = n->GetParent(); onPath && a; a = a->GetParent())
                onPath = placed[static_cast<std::size_t>(a->GetLevel())] == a;
            if (onPath) {
                if (Tobjectmark* m = TVeskerNavigator::MarkOf(n); m && m->ObjType == OTfield && m->Bookmark)
                    if (TField* f = FieldOf(m->StructNode); f && f->DataSet()) f->DataSet()->GotoBookmark(m->Bookmark);
                // The entries from this level down are dropped, because this move may have made
                // the deeper datasets read other rows.
                placed.resize(level);
                placed.push_back(n);
            } else {
                // The general case: the whole path is placed from the root, and the list is filled
                // again with the node and its ancestors, one for each level.
                MovePath(n);
                placed.assign(level + 1, nullptr);
                for (TTreeNode* a = n; a; a = a->GetParent()) placed[static_cast<std::size_t>(a->GetLevel())] = a;
            }
            keyOf(n);
        }
    }
    for (auto& [n, rank] : wanted) {
        // Collected from the node to the root and then reversed, as the trie is entered from the
        // root.
        path.clear();
        for (TTreeNode* a = n; a; a = a->GetParent()) path.push_back(keyOf(a));
        std::reverse(path.begin(), path.end());
        TKeyTrie& t = plan.Root.Add(path);
        // The marks are merged, not overwritten: flags are joined by "or" and the lowest rank
        // wins. One entry can be reached several times, by one node listed twice or by two nodes
        // with equal key paths.
        if (rank == -1) {
            t.Expanded = t.Expanded || n->Expanded();
            t.Built = t.Built || n->GetCount() > 0;
        } else if (rank == -2) {
            t.Top = true;
        } else {
            t.SelectRank = std::min(t.SelectRank, rank);
        }
    }
}

// Reads the records again and builds the tree anew. When it returns, the old nodes are gone and a
// pointer to one must not be used.
void TNavigatorLink::Rebuild(TRefreshPlan& plan) {
    if (TBrennikNavigator* b = Brennik()) {
        // The records as the database has them now, then the tree anew (the
        // old one need not follow the re-read: it goes next).
        if (TDataSource* s = b->GetDataSource())
            if (TDataSet* ds = s->DataSet()) {
                struct THold {
                    TBrennikNavigator* B;
                    ~THold() { B->HoldTracking(false); }
                } hold{b};
                // Set before the re-read and taken back by THold, also when Refresh throws;
                // otherwise the navigator would stay on hold.
                b->HoldTracking(true);
                ds->Refresh();
            }
        // The whole tree at once, as the navigator removes it (its index goes
        // in one step, every node still through its deletion handling).
        b->deleteobjects(nullptr);
        // The old tree's pages serve the new one; what it leaves goes back.
        const TReleaseCachedPagesAtEnd release;
        b->addobjects(nullptr);
        return;
    }
    TVeskerNavigator* v = Vesker();
    // Kept for RestoreLevel, which builds missing levels only in an on-demand tree.
    plan.Static = v->Static();
    // Masters before their details: a detail re-reads with its master.
    for (TDataSet* ds : ShownDataSets())
        if (!MasterOf(ds)) ds->Refresh();
    // The keys are matched during the build because the dataset stands on a node's record just
    // then; reading them later would mean moving the cursors once more for each node. The callback
    // refers to the local plan, so TUnhook has to remove it before the plan ends, on an exception
    // too.
    v->OnNodeBuilt = [this, &plan](TTreeNode* node, TDataSet* ds) { MatchBuilt(plan, node, ds); };
    struct TUnhook {
        TVeskerNavigator* V;
        ~TUnhook() { V->OnNodeBuilt = nullptr; }
    } unhook{v};
    v->RefreshChildrenNode(nullptr);
}

// The trie entry of a node of the new tree, or none: record nodes were
// matched as they were built, plain-text nodes are matched by their place.
TNavigatorLink::TKeyTrie* TNavigatorLink::TrieOf(TRefreshPlan& plan, TTreeNode* node) {
    // A top-level node has no parent, and the trie's root stands for that.
    if (!node) return &plan.Root;
    auto it = plan.Matched.find(node);
    if (it != plan.Matched.end()) return it->second;
    Tobjectmark* m = TVeskerNavigator::MarkOf(node);
    // A record node that did not match when it was built has no entry.
    if (!m || m->ObjType != OTstring) return nullptr;
    TKeyTrie* found = nullptr;
    if (m->StructNode)
        if (TKeyTrie* pt = TrieOf(plan, node->GetParent())) {
            auto at = pt->Kids.find("T" + std::to_string(m->StructNode->AbsoluteIndex()));
            if (at != pt->Kids.end()) found = at->second.get();
        }
    // The answer is stored even when it is null, so the other children of an unmatched text node
    // do not climb the tree again.
    plan.Matched.emplace(node, found);
    return found;
}

void TNavigatorLink::MatchBuilt(TRefreshPlan& plan, TTreeNode* node, TDataSet* ds) {
    // Relies on the parent having been matched before its children are built. A node whose parent
    // had no match gets no entry, and so nothing below it is restored either.
    TKeyTrie* pt = TrieOf(plan, node->GetParent());
    // Without entries below the parent nothing can match, and the record's key need not be read at
    // all.
    if (!pt || pt->Kids.empty()) return;
    // Has to be spelled as NodeKey spells it, with the template's index, "=" and the record key;
    // the trie compares the texts exactly.
    const std::string key =
        "T" + std::to_string(TVeskerNavigator::MarkOf(node)->StructNode->AbsoluteIndex()) + "=" + RecordKey(ds);
    auto at = pt->Kids.find(key);
    if (at != pt->Kids.end()) plan.Matched[node] = at->second.get();
}

// Goes through one row of siblings and down into the matched ones. It notes the node to select,
// the top node and those to expand, and builds the on-demand levels that had been there before.
void TNavigatorLink::RestoreLevel(TRefreshPlan& plan, TTreeNode* first, TKeyTrie& level, int depth) {
    for (TTreeNode* n = first; n; n = n->GetNextSibling()) {
        TKeyTrie* found = nullptr;
        if (Vesker()) {
            found = TrieOf(plan, n);
        } else {
            auto at = level.Kids.find(NodeKey(&plan, n));
            if (at != level.Kids.end()) found = at->second.get();
        }
        if (!found) continue;
        TKeyTrie& t = *found;
        // The strict comparison lets the first of several equal nodes win. An entry without a rank
        // holds INT_MAX, which is also where BestRank starts, so it is not chosen.
        if (t.SelectRank < plan.BestRank) {
            plan.BestRank = t.SelectRank;
            plan.Best = n;
        }
        if (t.Top && !plan.Top) plan.Top = n;
        if (!plan.Static && (t.Built || t.Expanded) && n->GetCount() == 0) {
            // An on-demand level that had been built: built again, with the
            // datasets on the path's records.
            MovePath(n);
            // The build may run other code that removes the node. Its siblings can then no longer
            // be reached from n, so the walk of this row ends.
            TGuard<TTreeNode> alive(n);
            Vesker()->AddChildrenNode(n);
            if (!alive) return;
        }
        if (t.Expanded) plan.ToExpand.push_back(n);
        // An entry without children had nothing open or selected below it, so that part of the
        // tree is skipped.
        if (!t.Kids.empty() && n->GetFirstChild()) RestoreLevel(plan, n->GetFirstChild(), t, depth + 1);
    }
}

void TNavigatorLink::Restore(TRefreshPlan& plan) {
    // The hook is needed a second time, since RestoreLevel builds on-demand levels whose nodes
    // have to be matched as they appear.
    if (TVeskerNavigator* v = Vesker())
        v->OnNodeBuilt = [this, &plan](TTreeNode* node, TDataSet* ds) { MatchBuilt(plan, node, ds); };
    struct TUnhook {
        TVeskerNavigator* V;
        ~TUnhook() {
            if (V) V->OnNodeBuilt = nullptr;
        }
    } unhook{Vesker()};
    RestoreLevel(plan, FNavigator->Items().GetFirstNode(), plan.Root, 0);
    // Runs in the order of the walk, so a parent is open before its children. The false opens just
    // the node itself and not what is below it.
    for (TTreeNode* n : plan.ToExpand) n->Expand(false);
    // Rank 0 means that the moved record itself was found. If a fallback took its place, nothing
    // further is opened.
    if (plan.ExpandSelected && plan.Best && plan.BestRank == 0) {
        if (TTreeNode* p = plan.Best->GetParent()) p->Expand(false);
    }
    if (plan.Top) FNavigator->SetTopItem(plan.Top);
    if (plan.Best) {
        // Changing the selection can run handlers that delete the node, hence the guard before its
        // path is used.
        TGuard<TTreeNode> best(plan.Best);
        FNavigator->SetSelection(plan.Best);
        // The datasets end on the selected node's records, as a click on it
        // would leave them.
        if (best && Vesker()) MovePath(best.get());
    }
}

void TNavigatorLink::Refresh() { RefreshKeeping(nullptr, false); }

// Without a navigator, or with an inactive one, it returns quietly; a closed dataset or one being
// edited raises an error. With select null the old selection is kept, otherwise the node at that
// key path is selected, and its parent expanded if expandSelect is set.
void TNavigatorLink::RefreshKeeping(const std::vector<std::string>* select, bool expandSelect) {
    if (!FNavigator) return;
    if (TBrennikNavigator* b = Brennik()) {
        if (!b->Active()) return;
    } else if (!Vesker()->Active()) {
        return;
    }
    CheckOpen(ShownDataSets());
    if (Brennik() && !Brennik()->GetDataSource()) return;
    // From here on the re-reads and cursor moves are the link's own, and the notices they cause
    // must not be taken for posts or deletes.
    TBusy busy(FBusy);
    FKeyCache.clear();
    FFieldCache.clear();
    FCacheFields = true;
    // Switches the field cache off again on every way out, so that no later call relies on
    // template pointers from this refresh.
    struct TDropCache {
        TNavigatorLink& L;
        ~TDropCache() {
            L.FFieldCache.clear();
            L.FCacheFields = false;
        }
    } dropCache{*this};
    // Rebuilding can run code from outside that destroys the navigator; in that case there is
    // nothing left to restore.
    TGuard<TComponent> nav(FNavigator);
    TRefreshPlan plan;
    TakeSnapshot(plan);
    if (select) {
        // Another record to select: the old selection only as its fallbacks.
        std::vector<std::pair<TKeyTrie*, int>> stack{{&plan.Root, 0}};
        while (!stack.empty()) {
            auto [t, d] = stack.back();
            stack.pop_back();
            // Moves the old ranks back by one to free rank 0: the old selection goes from 0 to 1,
            // its parent from 1 to 2. INT_MAX stands for "no rank" and is left alone, as adding to
            // it would overflow.
            if (t->SelectRank != INT_MAX) t->SelectRank += 1;
            for (auto& [k, kid] : t->Kids) stack.emplace_back(kid.get(), d + 1);
        }
        // Add returns the existing entry if the path is in the trie already, so what was noted
        // there, such as being expanded, is kept.
        plan.Root.Add(*select).SelectRank = 0;
        plan.ExpandSelected = expandSelect;
    }
    Rebuild(plan);
    if (!nav) return;
    Restore(plan);
    FKeyCache.clear();
    // Runs while FBusy is still raised, so changes a handler makes to the datasets are not
    // followed in place.
    if (OnRefreshed) OnRefreshed(this);
}

namespace {

// A published reference property's component, or none.
TComponent* RefProp(const TComponent& c, const char* name) {
    // As in StringProp, a missing property, one of another kind and an empty reference all give
    // null.
    for (const TPropInfo* p : c.ClassType().AllProps())
        if (p->Name == name && p->Kind == TTypeKind::Class) {
            TValue v = p->Get(c);
            if (auto* r = std::get_if<TComponentRef>(&v)) return r->Component;
        }
    return nullptr;
}

// Sets the property by its published name, which lets DataVersion fill in a query whose class it
// does not know. An unknown name raises an error and is not passed over.
void SetProp(TComponent& c, const char* name, const TValue& value) {
    for (const TPropInfo* p : c.ClassType().AllProps())
        if (p->Name == name) return p->Set(c, value);
    throw EInvalidOperation(c.ClassName() + " has no property " + name);
}

// A cheap indicator that changes when another session changes the database:
// SQLite's data version (bumped by other connections' commits); PostgreSQL's
// count of rows inserted, updated and deleted in the user tables, as the
// server's statistics have it (they follow a session's changes once it is
// idle, within about a second). None for other connections.
std::optional<std::int64_t> DataVersion(TCustomConnection& conn) {
    const TClassInfo* queryClass = conn.QueryClass();
    // A connection that is closed or has no query class to create gives no version, and Poll then
    // skips it.
    if (!queryClass || !queryClass->Create || !conn.Connected()) return std::nullopt;
    const char* sql = nullptr;
    // SQLite leaves a connection's own commits out of this number. PostgreSQL's statistics cover
    // the whole database, so there this session's own changes raise the sum as well; coalesce
    // gives 0 when there are no user tables.
    if (dynamic_cast<TSQLiteConnection*>(&conn)) sql = "PRAGMA data_version";
    else if (conn.ClassName() == "TPgConnection")
        sql = "SELECT (coalesce(sum(n_tup_ins + n_tup_upd + n_tup_del), 0))::text FROM pg_stat_user_tables";
    if (!sql) return std::nullopt;
    // Made without an owner and freed at the end of the function, also when opening it fails.
    TOwned<TComponent> made(queryClass->Create(nullptr));
    auto* q = dynamic_cast<TDataSet*>(made.get());
    if (!q) return std::nullopt;
    SetProp(*q, "Connection", TValue(TComponentRef{&conn}));
    SetProp(*q, "SQL", TValue(std::string(sql)));
    q->Open();
    // No row counts as version 0. The text has to begin with a number, as std::stoll throws
    // otherwise.
    return q->IsEmpty() ? 0 : std::stoll(q->Fields()[0]->AsString());
}

}  // namespace

// Compares each connection's version with the one stored last time and refreshes if one differs.
// It returns true only when a refresh was made.
bool TNavigatorLink::Poll() {
    if (!FNavigator) return false;
    std::vector<TCustomConnection*> conns;
    for (TDataSet* ds : ShownDataSets())
        if (auto* c = dynamic_cast<TCustomConnection*>(RefProp(*ds, "Connection")))
            if (std::find(conns.begin(), conns.end(), c) == conns.end()) conns.push_back(c);
    // Entries of destroyed connections are removed first, because the positions noted below would
    // shift if it were done later.
    FVersions.erase(std::remove_if(FVersions.begin(), FVersions.end(), [](const TVersion& v) { return !v.Connection; }),
                    FVersions.end());
    // Positions are kept and not iterators, since push_back may move the vector's storage while
    // the loop is still running.
    std::vector<std::pair<std::size_t, std::int64_t>> moved;  // place in FVersions, new version
    for (TCustomConnection* c : conns) {
        const std::optional<std::int64_t> version = DataVersion(*c);
        if (!version) continue;
        auto it = std::find_if(FVersions.begin(), FVersions.end(),
                               [c](const TVersion& v) { return v.Connection.get() == c; });
        // A connection met for the first time has nothing to be compared with, so its version is
        // stored and causes no refresh.
        if (it == FVersions.end()) FVersions.push_back({TGuard<TComponent>(c), *version});
        else if (it->Version != *version)
            moved.emplace_back(static_cast<std::size_t>(it - FVersions.begin()), *version);
    }
    if (moved.empty()) return false;
    // While a record is being edited the change waits for the next poll.
    for (TDataSet* ds : ShownDataSets())
        if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) return false;
    // Stored only after the test for editing, so a change that had to wait still differs at the
    // next poll. It is stored before the refresh, so if that fails, the same change does not cause
    // another one.
    for (auto& [at, version] : moved) FVersions[at].Version = version;
    Refresh();
    return true;
}

// ---------------------------------------------------- following in place ---

void TNavigatorLink::TakeOldValues(TWatch& w) {
    TDataSet* ds = w.DataSet();
    w.OldKeys.clear();
    w.OldID.clear();
    w.OldParent.clear();
    if (TBrennikNavigator* b = Brennik()) {
        if (TField* f = b->IDLink()->Field(); f && f->DataSet() == ds) w.OldID = f->AsString();
        if (TField* f = b->ParentLink()->Field(); f && f->DataSet() == ds) w.OldParent = f->AsString();
        return;
    }
    // RecordPosted collects the same fields in the same order; the two lists are compared as a
    // whole, so both loops have to stay alike.
    for (const std::string& n : SplitNames(StringProp(*ds, "DetailFields")))
        if (TField* f = ds->FindField(n)) w.OldKeys.push_back(f->AsString());
    FKeyCache.clear();
    w.OldID = RecordKey(ds);
}

// The way out when the tree cannot be changed in place. The counter is the counterpart of
// FInPlace.
void TNavigatorLink::Fallback() {
    ++FFallbacks;
    Refresh();
}

void TNavigatorLink::RecordPosted(TWatch& w) {
    TDataSet* ds = w.DataSet();
    FKeyCache.clear();
    if (TBrennikNavigator* b = Brennik()) {
        TField* fid = b->IDLink()->Field();
        TField* fparent = b->ParentLink()->Field();
        // A post in a dataset that does not hold the ID field does not concern the tree.
        if (!fid || !fparent || fid->DataSet() != ds) return;
        ++FInPlace;
        BrennikPlace(w.OldID, w.OldParent, false);
        return;
    }
    // The tree navigator: a changed detail key or record key moves the
    // record to another master or identity: refreshed whole.
    std::vector<std::string> keys;
    for (const std::string& n : SplitNames(StringProp(*ds, "DetailFields")))
        if (TField* f = ds->FindField(n)) keys.push_back(f->AsString());
    if (keys != w.OldKeys || RecordKey(ds) != w.OldID) return Fallback();
    ++FInPlace;
    // One record can have several nodes, under different templates. Each takes its text from its
    // own template's field, as two templates may show different fields of one dataset.
    for (TTreeNode* n : VeskerNodesOfRecord(ds))
        if (TField* f = getfield(TVeskerNavigator::MarkOf(n)->StructNode)) n->SetText(f->AsString());
}

void TNavigatorLink::RecordInserted(TWatch& w) {
    TDataSet* ds = w.DataSet();
    FKeyCache.clear();
    // Without a current record there is nothing to place in the tree.
    if (ds->IsEmpty()) return;
    if (Brennik()) {
        ++FInPlace;
        BrennikPlace(std::string(), std::string(), true);
        return;
    }
    ++FInPlace;
    VeskerInsert(ds);
}

void TNavigatorLink::RecordDeleted(TWatch& w) {
    FKeyCache.clear();
    ++FInPlace;
    if (Brennik()) return BrennikRemove(w.GoneID, true);
    VeskerDelete(w.DataSet());
}

// ----- parent-link navigator

bool TNavigatorLink::BrennikGone(const std::string& id) {
    TBrennikNavigator* b = Brennik();
    TDataSet* ds = b->IDLink()->Field() ? b->IDLink()->Field()->DataSet() : nullptr;
    if (!ds) return false;
    for (TTreeNode* n : b->NodesOfID(id)) {
        TobjectFmark* m = TBrennikNavigator::MarkOf(n);
        if (m->Bookmark && !ds->BookmarkValid(m->Bookmark)) return true;
    }
    return false;
}

// The ID alone does not settle which node goes, as several records may share it. With onlyGone,
// nodes whose bookmark is still valid are kept; without it, just the nodes of the record under the
// cursor are removed.
void TNavigatorLink::BrennikRemove(const std::string& id, bool onlyGone) {
    TBrennikNavigator* b = Brennik();
    TDataSet* ds = b->IDLink()->Field() ? b->IDLink()->Field()->DataSet() : nullptr;
    if (!ds) return;
    for (TTreeNode* n : b->NodesOfID(id)) {
        TobjectFmark* m = TBrennikNavigator::MarkOf(n);
        if (onlyGone && m->Bookmark && ds->BookmarkValid(m->Bookmark)) continue;
        if (!onlyGone && !OnRecord(ds, m->Bookmark)) continue;
        // Children before the node, each mark handed back.
        b->deleteobjects(n);
        n->Delete();
    }
}

// Adds a node for the record under the cursor, so the caller must have placed it. A null parent
// means the top level. The result is null if no node was made or if it went away while its
// children were added.
TTreeNode* TNavigatorLink::BrennikAddUnder(TTreeNode* parent, bool withChildren) {
    TBrennikNavigator* b = Brennik();
    TDataSet* ds = b->IDLink()->Field()->DataSet();
    THeldBookmark here(ds);
    // Among its siblings in the dataset's order.
    TTreeNode* before = nullptr;
    // Looks for the first sibling whose record comes later in the dataset. With siblings at
    // records 2, 5 and 9, a node for record 7 goes before 9; if none comes later, before stays
    // null.
    for (TTreeNode* s = parent ? parent->GetFirstChild() : b->Items().GetFirstNode(); s; s = s->GetNextSibling()) {
        TobjectFmark* m = TBrennikNavigator::MarkOf(s);
        if (m && m->Bookmark && here.get() && ds->BookmarkValid(m->Bookmark) &&
            ds->CompareBookmarks(m->Bookmark, here.get()) > 0) {
            before = s;
            break;
        }
    }
    TTreeNode* node = b->AddRecordNode(parent, before);
    if (node && withChildren) {
        TGuard<TTreeNode> alive(node);
        b->addobjects(node);
        // The scan leaves the cursor where it found it.
        if (here.get()) ds->GotoBookmark(here.get());
        if (!alive) return nullptr;
    }
    return node;
}

// Brings the nodes of the record under the cursor in line with its ID, parent and caption. If ID
// and parent are unchanged, the captions are enough; otherwise the nodes are removed and added
// again where they belong now, with selection and expansion carried over.
void TNavigatorLink::BrennikPlace(const std::string& oldID, const std::string& oldParent, bool wasInsert) {
    TBrennikNavigator* b = Brennik();
    TField* fid = b->IDLink()->Field();
    TField* fshow = b->ShowLink()->Field();
    TField* fparent = b->ParentLink()->Field();
    if (!fid || !fshow || !fparent) return;
    TDataSet* ds = fid->DataSet();
    const std::string id = fid->AsString();
    const std::string parent = fparent->AsString();
    if (!wasInsert && id == oldID && parent == oldParent) {
        // A caption, or nothing the tree shows.
        const std::string caption = fshow->AsString();
        for (TTreeNode* n : b->NodesOfID(id))
            if (OnRecord(ds, TBrennikNavigator::MarkOf(n)->Bookmark)) n->SetText(caption);
        return;
    }
    // From here on the scans for children move the cursor, which the watches must not follow.
    TBusy busy(FBusy);
    // The record's old nodes go, with what they were showing.
    bool hadChildren = false, wasSelected = false, wasExpanded = false;
    // What the user had open and selected below the record's node, by ID.
    std::unordered_set<std::string> openBelow;
    std::string selectedBelow;
    if (!wasInsert) {
        for (TTreeNode* n : b->NodesOfID(oldID))
            if (OnRecord(ds, TBrennikNavigator::MarkOf(n)->Bookmark)) {
                hadChildren = hadChildren || n->GetCount() > 0;
                wasSelected = wasSelected || n->Selected();
                wasExpanded = wasExpanded || n->Expanded();
                // Finds the first node after the whole subtree: the next sibling, or else the next
                // sibling of the nearest ancestor that has one. Null means that the subtree
                // reaches the end of the tree.
                TTreeNode* end = n->GetNextSibling();
                for (TTreeNode* a = n->GetParent(); !end && a; a = a->GetParent()) end = a->GetNextSibling();
                for (TTreeNode* d = n->GetNext(); d && d != end; d = d->GetNext()) {
                    // IDs are noted and not nodes, since these nodes are about to be deleted and
                    // new ones made for the same records.
                    if (d->Expanded()) openBelow.insert(TBrennikNavigator::MarkOf(d)->IDText.Str());
                    if (d->Selected()) selectedBelow = TBrennikNavigator::MarkOf(d)->IDText;
                }
            }
        // Has to come before the search for parents, so that the record's old subtree is not found
        // as a place to put it.
        BrennikRemove(oldID, false);
    }
    // Under every node of its parent's ID (the top level for ParentNull),
    // unless that node is on the record's own path (a cycle, which a build
    // does not show either).
    std::vector<TTreeNode*> parents;
    if (parent == b->ParentNull()) parents.push_back(nullptr);
    else
        for (TTreeNode* p : b->NodesOfID(parent)) {
            bool cycle = false;
            // The climb starts at p itself, so a record that names itself as its parent is left
            // out as well.
            for (TTreeNode* a = p; a && !cycle; a = a->GetParent()) cycle = TBrennikNavigator::MarkOf(a)->IDText == id;
            if (!cycle) parents.push_back(p);
        }
    // Its children come along; a new or renamed ID takes the records that
    // named it as their parent, which can only be records no node shows (as
    // long as every other record has its node, there are none to look for).
    const bool hidden = (wasInsert || id != oldID) && b->MarkCount() + 1 != static_cast<std::size_t>(ds->RecordCount());
    const bool children = hadChildren || hidden;
    TTreeNode* first = nullptr;
    for (TTreeNode* p : parents) {
        TGuard<TTreeNode> pg(p);
        if (p && !pg) continue;
        TTreeNode* n = BrennikAddUnder(p, children);
        if (n && !first) first = n;
    }
    // No shown node has the parent's ID, so the record has no node for now.
    if (!first) return;
    if (wasExpanded) first->Expand(false);
    // A new record is selected, a moved one only if it was selected before. Where it appears under
    // several parents, the first of its nodes gets the selection and the expansion.
    TTreeNode* select = wasSelected || wasInsert ? first : nullptr;
    if (!openBelow.empty() || !selectedBelow.empty()) {
        TTreeNode* end = first->GetNextSibling();
        for (TTreeNode* a = first->GetParent(); !end && a; a = a->GetParent()) end = a->GetNextSibling();
        for (TTreeNode* d = first->GetNext(); d && d != end; d = d->GetNext()) {
            const std::string did = TBrennikNavigator::MarkOf(d)->IDText.Str();
            if (openBelow.count(did)) d->Expand(false);
            // The record's own selection comes first; a node below it is taken only if the record
            // itself is not to be selected.
            if (!select && did == selectedBelow) select = d;
        }
    }
    if (select) {
        if (select == first)
            if (TTreeNode* p = first->GetParent()) p->Expand(false);
        b->SetSelection(select);
    }
}

// ----- tree navigator

std::vector<TTreeNode*> TNavigatorLink::VeskerNodesOfRecord(TDataSet* ds) {
    std::vector<TTreeNode*> nodes;
    THeldBookmark here(ds);
    if (!here.get()) return nodes;
    for (TTreeNode* n = FNavigator->Items().GetFirstNode(); n; n = n->GetNext()) {
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        if (!m || m->ObjType != OTfield || !m->Bookmark) continue;
        TField* f = getfield(m->StructNode);
        if (!f || f->DataSet() != ds) continue;
        // Validity is tested before comparing, because nodes under other master records may hold
        // bookmarks of rows that the dataset does not have at present.
        if (ds->BookmarkValid(m->Bookmark) && ds->CompareBookmarks(m->Bookmark, here.get()) == 0) nodes.push_back(n);
    }
    return nodes;
}

// The nodes a new record of template `tmpl` goes under: the top level, or
// every node of the parent template whose record its master stands on (and
// whose level has been built).
std::vector<TTreeNode*> TNavigatorLink::VeskerMasterNodes(TTreeNode* tmpl) {
    std::vector<TTreeNode*> out;
    TTreeNode* ptmpl = tmpl->GetParent();
    if (!ptmpl) {
        // The null entry stands for the top level, which VeskerInsert passes on as "no parent"; an
        // empty list means that there is no place for the record.
        out.push_back(nullptr);
        return out;
    }
    TField* pf = getfield(ptmpl);
    TDataSet* pds = pf ? pf->DataSet() : nullptr;
    THeldBookmark here(pds);
    for (TTreeNode* n = FNavigator->Items().GetFirstNode(); n; n = n->GetNext()) {
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        if (!m || m->StructNode != ptmpl) continue;
        // A parent template without a dataset is plain text and has no record to compare, so its
        // nodes qualify without this test.
        if (pds && !(m->Bookmark && here.get() && pds->BookmarkValid(m->Bookmark) &&
                     pds->CompareBookmarks(m->Bookmark, here.get()) == 0))
            continue;
        // An on-demand node whose children were never built stays so.
        if (!Vesker()->Static() && n->GetCount() == 0) continue;
        out.push_back(n);
    }
    return out;
}

void TNavigatorLink::VeskerInsert(TDataSet* ds) {
    TVeskerNavigator* v = Vesker();
    TStructureTree* st = v->StructureTree();
    if (!st) return;
    TBusy busy(FBusy);
    std::vector<TTreeNode*> templates;
    // Several templates can show the same dataset, and the new record gets nodes for each of them.
    for (TTreeNode* t = st->Items().GetFirstNode(); t; t = t->GetNext())
        if (TField* f = getfield(t); f && f->DataSet() == ds) templates.push_back(t);
    TTreeNode* first = nullptr;
    for (TTreeNode* t : templates) {
        for (TTreeNode* parent : VeskerMasterNodes(t)) {
            // After the last node of its template (the dataset appends).
            TTreeNode* before = nullptr;
            for (TTreeNode* s = parent ? parent->GetFirstChild() : v->Items().GetFirstNode(); s;
                 s = s->GetNextSibling()) {
                Tobjectmark* m = TVeskerNavigator::MarkOf(s);
                // Index is the template's place among its siblings. With templates 0 and 1 under
                // one parent, a new node of template 0 goes before the first node of template 1;
                // if no later template has nodes there, before stays null.
                if (m && m->StructNode && m->StructNode->Index() > t->Index()) {
                    before = s;
                    break;
                }
            }
            TTreeNode* n = v->AddRecordNode(parent, t, before);
            if (n && !first) first = n;
        }
    }
    (void)first;
}

// Finds the deleted record's nodes by their bookmarks, which the dataset no longer accepts. They
// are collected first and deleted afterwards, as deleting during the walk would pull the current
// node from under GetNext.
void TNavigatorLink::VeskerDelete(TDataSet* ds) {
    std::vector<TTreeNode*> gone;
    for (TTreeNode* n = FNavigator->Items().GetFirstNode(); n; n = n->GetNext()) {
        Tobjectmark* m = TVeskerNavigator::MarkOf(n);
        if (!m || m->ObjType != OTfield || !m->Bookmark) continue;
        TField* f = getfield(m->StructNode);
        if (!f || f->DataSet() != ds) continue;
        // Only the nodes of the master record the dataset now shows: the
        // others stand for rows the dataset has not read.
        TTreeNode* p = n->GetParent();
        if (p && MasterOf(ds)) {
            Tobjectmark* pm = TVeskerNavigator::MarkOf(p);
            TField* pf = pm ? getfield(pm->StructNode) : nullptr;
            // If the parent's mark is missing, or its dataset is not the master, or the master
            // stands on another record, an invalid bookmark proves nothing and the node is kept.
            if (!pf || pf->DataSet() != MasterOf(ds) || !OnRecord(pf->DataSet(), pm->Bookmark)) continue;
        }
        if (!ds->BookmarkValid(m->Bookmark)) gone.push_back(n);
    }
    // The count fell but no node could be matched with it, so the tree is built again.
    if (gone.empty()) return Fallback();
    TBusy busy(FBusy);
    // Deleting a node takes its children along, and one of them may be further on in this list.
    // Its guard is null by then, and it is skipped.
    std::vector<TGuard<TTreeNode>> guards(gone.begin(), gone.end());
    for (auto& g : guards)
        if (TTreeNode* n = g.get()) n->Delete();
}

// --------------------------------------------------- writing the data back ---

std::string TNavigatorLink::EditRefusal(TTreeNode* Node) {
    if (!FNavigator) return Who() + ": no navigator";
    if (!FEditWriteBack) return Who() + ": EditWriteBack is off";
    if (!Node || Node->Owner() != &FNavigator->Items()) return Who() + ": no node of " + FNavigator->DisplayName();
    if (FNavigator->ReadOnly()) return FNavigator->DisplayName() + " is read-only";
    if (Vesker()) {
        Tobjectmark* m = TVeskerNavigator::MarkOf(Node);
        if (!m || m->ObjType != OTfield || !getfield(m->StructNode) || !getfield(m->StructNode)->DataSet())
            return "node '" + std::string(Node->Text()) + "' is plain text and shows no field";
    } else if (!TBrennikNavigator::MarkOf(Node) || !Brennik()->ShowLink()->Field()) {
        return "node '" + std::string(Node->Text()) + "' shows no field";
    }
    return {};
}

// Writes values[i] to fields[i] of the record under the cursor. The caller has placed the dataset,
// and both lists have the same length and at least one entry, as front() is used for the event and
// the messages.
void TNavigatorLink::Write(TTreeNode* node, TDataSet* ds, const std::vector<TField*>& fields,
                           const std::vector<std::string>& values) {
    if (OnBeforeWrite) {
        bool allow = true;
        // The event comes before Edit, so a refusal leaves the dataset untouched. It is shown the
        // first field and value only, also when a move writes several.
        OnBeforeWrite(this, node, fields.front(), values.front(), allow);
        if (!allow)
            throw EInvalidOperation(Who() + ": the write of '" + values.front() + "' to " +
                                    fields.front()->FieldName() + " was refused");
    }
    try {
        ds->Edit();
        for (std::size_t i = 0; i < fields.size(); ++i) fields[i]->SetAsString(values[i]);
        ds->Post();
    } catch (const std::exception& e) {
        // Nothing is written half: the edit is cancelled.
        try {
            // Cancels only if the dataset is still editing, since Edit itself may be what failed.
            // An error from Cancel is swallowed so that it does not hide the first one.
            if (ds->State() == TDataSetState::dsEdit || ds->State() == TDataSetState::dsInsert) ds->Cancel();
        } catch (...) {}
        throw EDatabaseError(Who() + ": cannot write '" + values.front() + "' to " + ds->DisplayName() + "." +
                             fields.front()->FieldName() + ": " + e.what());
    }
}

// Puts the dataset on the node's record, writes the text and then sets the caption on the nodes of
// that record. It throws if the edit is refused, the record is gone or the write fails.
void TNavigatorLink::WriteCaption(TTreeNode* Node, const std::string& Text) {
    if (std::string why = EditRefusal(Node); !why.empty()) throw EInvalidOperation(why);
    FKeyCache.clear();
    TGuard<TTreeNode> node(Node);
    TDataSet* ds = nullptr;
    TField* field = nullptr;
    TBookmark bm = nullptr;
    if (TBrennikNavigator* b = Brennik()) {
        field = b->ShowLink()->Field();
        ds = field->DataSet();
        bm = TBrennikNavigator::MarkOf(Node)->Bookmark;
        if (!bm || !ds->BookmarkValid(bm))
            throw EInvalidOperation(Who() + ": the record of node '" + std::string(Node->Text()) +
                                    "' no longer exists");
        ds->GotoBookmark(bm);
    } else {
        Tobjectmark* m = TVeskerNavigator::MarkOf(Node);
        field = getfield(m->StructNode);
        ds = field->DataSet();
        bm = m->Bookmark;
        // The whole path is placed, as a detail's record can only be reached under its master. The
        // cursor moves may run code that deletes the node, and the record may be gone, so both are
        // tested before writing.
        MovePath(Node);
        if (!node) return;
        if (!OnRecord(ds, bm))
            throw EInvalidOperation(Who() + ": the record of node '" + std::string(Node->Text()) +
                                    "' no longer exists");
    }
    {
        // The inner block limits FBusy to the write. The watch sees the post but does not call
        // RecordPosted, as the captions are set below.
        TBusy busy(FBusy);
        Write(Node, ds, {field}, {Text});
    }
    if (!node) return;
    // The caption as the field shows the value now, on every node of it.
    if (Brennik()) {
        for (TTreeNode* n : Brennik()->NodesOfID(TBrennikNavigator::MarkOf(Node)->IDText))
            if (OnRecord(ds, TBrennikNavigator::MarkOf(n)->Bookmark)) n->SetText(field->AsString());
    } else {
        for (TTreeNode* n : VeskerNodesOfRecord(ds))
            if (TField* f = getfield(TVeskerNavigator::MarkOf(n)->StructNode)) n->SetText(f->AsString());
    }
}

// Like EditRefusal, returns a reason or an empty text, and serves both the question during a drag
// and the check in MoveNode.
std::string TNavigatorLink::DropRefusal(TTreeNode* Node, TTreeNode* Target) {
    if (!FNavigator) return Who() + ": no navigator";
    if (!FDragMove) return Who() + ": DragMove is off";
    TTreeNodes* items = &FNavigator->Items();
    if (!Node || !Target || Node->Owner() != items || Target->Owner() != items)
        return Who() + ": no node of " + FNavigator->DisplayName();
    if (Brennik()) {
        if (!TBrennikNavigator::MarkOf(Node) || !TBrennikNavigator::MarkOf(Target))
            return "node '" + std::string(Target->Text()) + "' stands for no record";
        // With A over B over C, dropping A onto C would put A below itself.
        if (Target == Node || Target->HasAsParent(Node))
            return "cannot move '" + std::string(Node->Text()) + "' onto '" + std::string(Target->Text()) +
                   "': it would make a cycle";
        if (!Brennik()->ParentLink()->Field()) return FNavigator->DisplayName() + " has no FieldParent field";
        return {};
    }
    Tobjectmark* m = TVeskerNavigator::MarkOf(Node);
    Tobjectmark* t = TVeskerNavigator::MarkOf(Target);
    if (!m || m->ObjType != OTfield || !getfield(m->StructNode))
        return "node '" + std::string(Node->Text()) + "' is plain text and cannot be moved";
    if (!t || t->ObjType != OTfield || !getfield(t->StructNode))
        return "cannot drop onto '" + std::string(Target->Text()) + "': it is plain text";
    TDataSet* ds = getfield(m->StructNode)->DataSet();
    TDataSet* tds = getfield(t->StructNode)->DataSet();
    // A detail may only go to a node of its parent template, whose dataset is its master. The test
    // of tds is needed because two nulls, no master and no dataset, would compare as equal.
    if (m->StructNode->GetParent() != t->StructNode || MasterOf(ds) != tds || !tds)
        return "cannot drop '" + std::string(Node->Text()) + "' onto '" + std::string(Target->Text()) +
               "': it is not a record of its master";
    if (Target == Node->GetParent())
        return "'" + std::string(Node->Text()) + "' is already under '" + std::string(Target->Text()) + "'";
    return {};
}

// Moves a record by writing its parent field or its detail key, and then shows it in its new
// place. The checks, including those for records that no longer exist, come before the write.
void TNavigatorLink::MoveNode(TTreeNode* Node, TTreeNode* Target) {
    if (std::string why = DropRefusal(Node, Target); !why.empty()) throw EInvalidOperation(why);
    FKeyCache.clear();
    TGuard<TTreeNode> node(Node), target(Target);
    if (TBrennikNavigator* b = Brennik()) {
        TField* fparent = b->ParentLink()->Field();
        TDataSet* ds = fparent->DataSet();
        TobjectFmark* tm = TBrennikNavigator::MarkOf(Target);
        if (!tm->Bookmark || !ds->BookmarkValid(tm->Bookmark))
            throw EInvalidOperation(Who() + ": the record of node '" + std::string(Target->Text()) +
                                    "' no longer exists");
        TobjectFmark* m = TBrennikNavigator::MarkOf(Node);
        if (!m->Bookmark || !ds->BookmarkValid(m->Bookmark))
            throw EInvalidOperation(Who() + ": the record of node '" + std::string(Node->Text()) +
                                    "' no longer exists");
        // Copied as strings, because BrennikPlace deletes the node and with it the mark that m
        // points to.
        const std::string targetID = tm->IDText.Str();
        const std::string id = m->IDText.Str();
        ds->GotoBookmark(m->Bookmark);
        // Read with the cursor on the record and before the write, which replaces it. BrennikPlace
        // needs the old value to see that the parent changed.
        const std::string oldParent = fparent->AsString();
        {
            TBusy busy(FBusy);
            Write(Node, ds, {fparent}, {targetID});
        }
        // Shown under its new parent, that expanded, the node selected.
        BrennikPlace(id, oldParent, false);
        if (TTreeNode* n = b->Selected(); n && n->GetParent()) n->GetParent()->Expand(false);
        return;
    }
    // Tree navigator: the detail key fields take the master's key values.
    Tobjectmark* m = TVeskerNavigator::MarkOf(Node);
    Tobjectmark* t = TVeskerNavigator::MarkOf(Target);
    TDataSet* ds = getfield(m->StructNode)->DataSet();
    TDataSet* master = getfield(t->StructNode)->DataSet();
    // The two lists are paired by position. With DetailFields "OrderNo;Site" and MasterFields
    // "No;Place", OrderNo takes the value of No and Site that of Place. Lists that are empty or of
    // different length are refused.
    const std::vector<std::string> detailNames = SplitNames(StringProp(*ds, "DetailFields"));
    const std::vector<std::string> masterNames = SplitNames(StringProp(*ds, "MasterFields"));
    if (detailNames.empty() || detailNames.size() != masterNames.size())
        throw EInvalidOperation(Who() + ": " + ds->DisplayName() + " has no detail key fields to move it by");
    // The target comes first: its key values and path are copied as text, since placing the
    // datasets on the moved node afterwards takes the master back to the old master record.
    MovePath(Target);
    if (!target || !OnRecord(master, t->Bookmark))
        throw EInvalidOperation(Who() + ": the record of node '" + std::string(Target->Text()) + "' no longer exists");
    std::vector<std::string> values;
    for (const std::string& n : masterNames) values.push_back(master->FieldByName(n)->AsString());
    std::vector<std::string> targetPath = KeyPath(Target);
    MovePath(Node);
    if (!node || !OnRecord(ds, m->Bookmark))
        throw EInvalidOperation(Who() + ": the record of node '" + std::string(Node->Text()) + "' no longer exists");
    // Taken before the write, while the node still stands under its old master; its last segment
    // names the record itself.
    std::vector<std::string> path = KeyPath(Node);
    std::vector<TField*> fields;
    for (const std::string& n : detailNames) fields.push_back(ds->FieldByName(n));
    {
        TBusy busy(FBusy);
        Write(Node, ds, fields, values);
    }
    // The record's segment under the target's path; refreshed keeping the
    // rest, the moved node selected under its expanded new parent.
    targetPath.push_back(path.back());
    // For a target at {"T0=1:2"} and a node at {"T0=1:1", "T1=1:5"} the path looked for is
    // {"T0=1:2", "T1=1:5"}. The other open nodes are restored by the same refresh.
    RefreshKeeping(&targetPath, true);
}

// ------------------------------------------------------------ assistant ---

bool TNavigatorLink::AssistCanEdit(TTreeNode* node) { return EditRefusal(node).empty(); }

// An error is shown as a message and becomes false, so that it does not pass up into the tree
// control, which asked for the edit.
bool TNavigatorLink::AssistEdit(TTreeNode* node, const std::string& text) {
    try {
        WriteCaption(node, text);
        return true;
    } catch (const std::exception& e) {
        ShowMessage(e.what());
        return false;
    }
}

// Answers just whether a drag may start. What depends on the node and its target is decided by
// AssistCanDrop.
bool TNavigatorLink::AssistCanDrag(TTreeNode* node) { return FDragMove && FNavigator && node; }

bool TNavigatorLink::AssistCanDrop(TTreeNode* node, TTreeNode* target) { return DropRefusal(node, target).empty(); }

// Handles errors like AssistEdit: the user sees the reason and the caller gets false.
bool TNavigatorLink::AssistDrop(TTreeNode* node, TTreeNode* target) {
    try {
        MoveNode(node, target);
        return true;
    } catch (const std::exception& e) {
        ShowMessage(e.what());
        return false;
    }
}

// ------------------------------------------------------------ class info ---

const TClassInfo& TNavigatorLink::StaticClass() {
    using P = Published<TNavigatorLink>;
    static const TClassInfo info = MakeClassInfo<TNavigatorLink, TComponent>(
        "TNavigatorLink",
        {
            P::Ref<TCustomTreeView>("Navigator", &TNavigatorLink::Navigator, &TNavigatorLink::SetNavigator)
                .Doc(
                    "The TVeskerNavigator or TBrennikNavigator whose tree the link refreshes, follows and writes back; "
                    "cleared when that navigator is destroyed."),
            P::Boolean("AutoRefresh", &TNavigatorLink::AutoRefresh, &TNavigatorLink::SetAutoRefresh, false)
                .Doc("Posts, inserts and deletes made through the navigator's datasets update the tree in place, "
                     "keeping "
                     "its expanded nodes and selection."),
            P::Integer("RefreshInterval", &TNavigatorLink::RefreshInterval, &TNavigatorLink::SetRefreshInterval, 0)
                .Doc("Milliseconds between checks of the database's change indicator; the tree is refreshed when "
                     "another "
                     "connection changed it. 0 checks never."),
            P::Boolean("EditWriteBack", &TNavigatorLink::EditWriteBack, &TNavigatorLink::SetEditWriteBack, false)
                .Doc("A caption edited in place is written to the field the node shows, through the dataset's Edit and "
                     "Post; a refused write restores the caption."),
            P::Boolean("DragMove", &TNavigatorLink::DragMove, &TNavigatorLink::SetDragMove, false)
                .Doc("Dragging a record's node onto another node moves the record there: a new parent, or another "
                     "master "
                     "record; drops that would make a cycle are refused."),
            P::Event("OnBeforeWrite", &TNavigatorLink::OnBeforeWrite)
                .Doc("Runs before an edit or a move is written: Field is to take Value; setting Allow to False refuses "
                     "the write."),
            P::Event("OnRefreshed", &TNavigatorLink::OnRefreshed)
                .Doc("Runs after the tree was rebuilt and what the user had open restored."),
        });
    // The information is built on the first call and shared by later ones. As a static inside the
    // function it is ready even when the registrar below asks for it during the program's start.
    return info;
}

namespace {
// Its constructor runs when the program starts and is given the class information, so no other
// code here has to do it.
TClassRegistrar gRegistrar({&TNavigatorLink::StaticClass()});
}  // namespace

}  // namespace vesker
