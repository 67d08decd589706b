// NavigatorLink: TNavigatorLink, a non-visual companion of a tree navigator
// (TVeskerNavigator or TBrennikNavigator) that keeps its tree live.
//
//  - Refresh() re-reads the navigator's datasets and rebuilds its tree, then
//    brings back what the user had: every node that was expanded and whose
//    record still exists (found by its key path: the key values of the
//    records on its path) is expanded again, the selected record stays
//    selected (when it is gone: its nearest surviving ancestor, then its
//    former next or previous sibling), and the first node shown at the top
//    stays there. On-demand levels are built again only where they had been.
//  - AutoRefresh: posts, inserts and deletes made through the datasets update
//    the tree in place (a caption, a new node, a node and its subtree gone, a
//    node under its new parent); what cannot be placed in place is refreshed
//    as above. RefreshInterval: a host polls Poll() at that interval, which
//    refreshes only when another connection changed the database.
//  - EditWriteBack: a caption edited in place is written to the field the
//    node shows, through the dataset's Edit/Post; a refused write cancels the
//    edit and the node keeps its caption.
//  - DragMove: a node dropped on another moves its record there (a parent
//    link: FieldParent takes the target's ID; master/detail: the detail key
//    fields take the target master's key values).
//
// A record's key: a query's KeyFields, else a SQLite table's primary key,
// else a field named ID (any letter case), else all its fields; for the
// parent-link navigator, the FieldID text.
//
// Ownership: the navigator is borrowed and dropped by its removal notice; the
// link owns the data sources and links it watches the datasets with.
#pragma once

#include "../vcl/ComCtrls.h"
#include "../vcldb/DB.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vesker {

class TVeskerNavigator;
class TBrennikNavigator;

// OnBeforeWrite: Sender is the link, Node the node whose record is written,
// Field the field that takes Value (for a move: the parent or first detail
// key field). Setting Allow to false refuses the write; nothing is written.
using TBeforeWriteEvent = vcl::TEvent<vcl::TObject* /*Sender*/, vcl::TTreeNode* /*Node*/, vcl::TField* /*Field*/,
                                      const std::string& /*Value*/, bool& /*Allow*/>;

}  // namespace vesker

template <>
struct vcl::TEventParamNames<vesker::TBeforeWriteEvent> {
    static std::vector<std::string> Names() { return {"Sender", "Node", "Field", "Value", "Allow"}; }
};

namespace vesker {

class TNavigatorLink : public vcl::TComponent, public vcl::TTreeViewAssistant {
    VCL_DECLARE_CLASS(TNavigatorLink)
public:
    explicit TNavigatorLink(vcl::TComponent* AOwner);
    ~TNavigatorLink() override;
    void BeforeDestruction() override;
    void Loaded() override;
    void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

    // Published properties. Navigator takes a TVeskerNavigator or a
    // TBrennikNavigator (anything else raises EInvalidOperation).
    vcl::TCustomTreeView* Navigator() const { return FNavigator; }
    void SetNavigator(vcl::TCustomTreeView* Value);
    bool AutoRefresh() const { return FAutoRefresh; }
    void SetAutoRefresh(bool Value);
    // Milliseconds between two polls; 0: none. Negative values raise.
    std::int64_t RefreshInterval() const { return FRefreshInterval; }
    void SetRefreshInterval(std::int64_t Value);
    bool EditWriteBack() const { return FEditWriteBack; }
    void SetEditWriteBack(bool Value) { FEditWriteBack = Value; }
    bool DragMove() const { return FDragMove; }
    void SetDragMove(bool Value) { FDragMove = Value; }
    TBeforeWriteEvent OnBeforeWrite;
    vcl::TNotifyEvent OnRefreshed;

    // Rebuilds the tree from the datasets' current rows, keeping the user's
    // expanded nodes, selection and top node. Raises EInvalidOperation,
    // leaving the tree as it is, while a dataset it shows is closed. Nothing
    // happens for an inactive navigator or without one.
    void Refresh();
    // Refreshes when another connection has changed a database the datasets
    // read since the last look; whether it refreshed.
    bool Poll();

    // Writes a caption edited in place (see EditWriteBack), or raises with
    // the reason; the node then keeps its caption and the data stays.
    void WriteCaption(vcl::TTreeNode* Node, const std::string& Text);
    // Moves the node's record onto the target (see DragMove), or raises.
    void MoveNode(vcl::TTreeNode* Node, vcl::TTreeNode* Target);
    // Why the node may not be edited or dropped there (empty: it may).
    std::string EditRefusal(vcl::TTreeNode* Node);
    std::string DropRefusal(vcl::TTreeNode* Node, vcl::TTreeNode* Target);

    // The key path of a node, as Refresh matches it (segments by level).
    std::vector<std::string> KeyPath(vcl::TTreeNode* Node);

    // Changes of the datasets the watch links saw and placed in place, and
    // the refreshes they fell back to (for tests and benchmarks).
    std::int64_t InPlaceUpdates() const { return FInPlace; }
    std::int64_t FallbackRefreshes() const { return FFallbacks; }

private:
    class TWatch;
    struct TKeyTrie;
    struct TRefreshPlan;
    friend class TWatch;

    TVeskerNavigator* Vesker() const;
    TBrennikNavigator* Brennik() const;
    void Attach();
    void Detach() noexcept;
    void Rewatch();
    void DropWatches() noexcept;
    std::vector<vcl::TDataSet*> ShownDataSets() const;
    std::string Who() const;
    // The watch links place changes now (not during the link's own work).
    bool Following() const;
    void TakeOldValues(TWatch& w);

    // Refresh's steps.
    void CheckOpen(const std::vector<vcl::TDataSet*>& sets) const;
    void TakeSnapshot(TRefreshPlan& plan);
    void Rebuild(TRefreshPlan& plan);
    void Restore(TRefreshPlan& plan);
    void RestoreLevel(TRefreshPlan& plan, vcl::TTreeNode* first, TKeyTrie& level, int depth);
    TKeyTrie* TrieOf(TRefreshPlan& plan, vcl::TTreeNode* node);
    void MatchBuilt(TRefreshPlan& plan, vcl::TTreeNode* node, vcl::TDataSet* ds);
    std::string NodeKey(TRefreshPlan* plan, vcl::TTreeNode* node);
    std::string RecordKey(vcl::TDataSet* ds);
    // getfield of a template, kept while a refresh runs (else found anew).
    vcl::TField* FieldOf(vcl::TTreeNode* tmpl);
    const std::vector<vcl::TField*>& KeyFields(vcl::TDataSet* ds);
    void MovePath(vcl::TTreeNode* node);
    void RefreshKeeping(const std::vector<std::string>* select, bool expandSelect);

    // In-place following, from the watch links.
    void RecordPosted(TWatch& w);
    void RecordInserted(TWatch& w);
    void RecordDeleted(TWatch& w);
    void BrennikPlace(const std::string& oldID, const std::string& oldParent, bool wasInsert);
    void BrennikRemove(const std::string& id, bool onlyGone);
    bool BrennikGone(const std::string& id);
    vcl::TTreeNode* BrennikAddUnder(vcl::TTreeNode* parent, bool withChildren);
    std::vector<vcl::TTreeNode*> VeskerNodesOfRecord(vcl::TDataSet* ds);
    std::vector<vcl::TTreeNode*> VeskerMasterNodes(vcl::TTreeNode* tmpl);
    void VeskerInsert(vcl::TDataSet* ds);
    void VeskerDelete(vcl::TDataSet* ds);
    void Fallback();

    // Tree view assistant.
    bool AssistCanEdit(vcl::TTreeNode* node) override;
    bool AssistEdit(vcl::TTreeNode* node, const std::string& text) override;
    bool AssistCanDrag(vcl::TTreeNode* node) override;
    bool AssistCanDrop(vcl::TTreeNode* node, vcl::TTreeNode* target) override;
    bool AssistDrop(vcl::TTreeNode* node, vcl::TTreeNode* target) override;
    void Write(vcl::TTreeNode* node, vcl::TDataSet* ds, const std::vector<vcl::TField*>& fields,
               const std::vector<std::string>& values);

    vcl::TCustomTreeView* FNavigator = nullptr;  // dropped by its removal notice
    bool FAutoRefresh = false;
    std::int64_t FRefreshInterval = 0;
    bool FEditWriteBack = false;
    bool FDragMove = false;

    std::vector<std::unique_ptr<TWatch>> FWatches;
    // Busy: a refresh or a write of the link's own; the watch links wait.
    int FBusy = 0;
    std::int64_t FInPlace = 0;
    std::int64_t FFallbacks = 0;
    // Data versions of the databases read, by connection, for Poll.
    struct TVersion {
        vcl::TGuard<vcl::TComponent> Connection;
        std::int64_t Version = 0;
    };
    std::vector<TVersion> FVersions;
    std::vector<std::pair<vcl::TGuard<vcl::TDataSet>, std::vector<vcl::TField*>>> FKeyCache;
    std::vector<std::pair<vcl::TTreeNode*, vcl::TField*>> FFieldCache;
    bool FCacheFields = false;
};

}  // namespace vesker
