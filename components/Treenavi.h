// Treenavi: the tree navigator, TVeskerNavigator.
//
// An active navigator shows its structure tree filled with data: a template
// node whose text names a field ("DatasetName:FieldName") gives one node per
// record of the field's dataset, captioned with the field's text; any other
// template gives one node captioned with the template text. The children of a
// template give the children of every node made from it, built while the
// parent's dataset stands on the parent's record, so that detail datasets
// deliver the details of that record. Nodes are built all at once (static
// True) or one level per double-click. Selecting a node moves the datasets of
// the nodes on its path that differ from the previous path back to their
// records, top down, then raises OnRejust with the node's template node.
//
// Ownership: the navigator owns the mark (Tobjectmark) on each of its nodes;
// a mark owns its bookmark, handed back to the dataset that issued it before
// the mark goes. Template nodes, the structure tree, datasets and fields are
// borrowed: the structure tree and the current node are held in guards, and
// every structure tree the nodes were built from (also one that is no longer
// StructureTree) tells the navigator before template nodes leave it.
#pragma once

#include "../vcl/ComCtrls.h"
#include "../vcldb/DB.h"
#include "StruTree.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vesker {

// Resolves a template node to the field component its text names: the part
// after the first ':' is looked up as a component name, letter case ignored,
// among the components owned by each form, then each data module, in the
// screen's order. Returns nullptr for a text without ':', a name that nothing
// bears, a component that is not a field, or after an error (which shows the
// message "fld").
vcl::TField* getfield(vcl::TTreeNode* Node);

// A template that stands below a template whose dataset is a detail of its
// own dataset, directly or through a chain of master sources (for instance
// customers below orders). Building the lower template walks the master,
// each move of the master reads the upper dataset again, and the walk that
// the upper template is making starts over: an eager build never ends, and a
// level built on demand would take its records from a moved detail.
struct TMasterBelowDetail {
    vcl::TTreeNode* Detail = nullptr;        // the template above
    vcl::TDataSet* DetailDataSet = nullptr;  // its dataset
    vcl::TTreeNode* Master = nullptr;        // the template below it
    vcl::TDataSet* MasterDataSet = nullptr;  // its dataset, a master of DetailDataSet
};

// The first template of a template tree, in index order, whose dataset is a
// master of the dataset of a template above it, with the nearest such
// template above; nothing when the tree has none. Datasets are found through
// getfield, so the forms and data modules are searched as a build would.
std::optional<TMasterBelowDetail> FindMasterBelowDetail(vcl::TTreeNodes& Templates);

// The text naming both templates and both datasets, with the chain of master
// sources between them.
std::string MasterBelowDetailText(const TMasterBelowDetail& Pair);

// A navigator's refusal to build such a template. While a form is read in
// design state the refusal is shown as a message instead and the navigator
// stays empty, so that the form opens and the template can be mended.
class EMasterBelowDetail : public vcl::EInvalidOperation {
public:
    using vcl::EInvalidOperation::EInvalidOperation;
};

// Decimal text of a 32-bit signed integer.
std::string toStr(std::int32_t Value);

enum TObjectType : std::uint8_t { OTfield = 0, OTstring = 1 };

// The mark on every navigator node.
class Tobjectmark : public vcl::TObject {
public:
    Tobjectmark() { ++FAlive; }
    ~Tobjectmark() override { --FAlive; }

    vcl::TTreeNode* StructNode = nullptr;  // the template node; borrowed
    TObjectType ObjType = OTfield;
    vcl::TBookmark Bookmark = nullptr;  // owned; empty for text nodes and in design state

    // Marks in existence in the process, for leak accounting.
    static long Alive() { return FAlive; }

    // Marks are made by the million, one per node: they come from a pool of
    // cells of their size instead of one heap allocation each.
    static void* operator new(std::size_t size);
    static void operator delete(void* p, std::size_t size) noexcept;

private:
    static inline long FAlive = 0;
};

// OnRejust: Sender is the navigator, ObjectNode a template node.
using TrejustobjectEvent = vcl::TEvent<vcl::TObject* /*Sender*/, vcl::TTreeNode* /*ObjectNode*/>;

class TVeskerNavigator : public vcl::TCustomTreeView {
    VCL_DECLARE_CLASS(TVeskerNavigator)
public:
    explicit TVeskerNavigator(vcl::TComponent* AOwner);  // Create
    ~TVeskerNavigator() override;                        // Destroy
    void BeforeDestruction() override;

    // Published properties.
    TStructureTree* StructureTree() const { return FStructureTree.get(); }
    void set_StructureTree(TStructureTree* Value);
    bool Static() const { return FStatic; }  // the property "static"
    void set_Static(bool Value);
    bool Active() const { return FActive; }
    void Set_Active(bool Value);
    TrejustobjectEvent& OnRejust() { return FOnRejust; }
    void SetOnRejust(const TrejustobjectEvent& e) { FOnRejust = e; }

    // Building and removal.
    void AddChildrenNode(vcl::TTreeNode* Node);
    void FAddFields(vcl::TTreeNode* Parent, vcl::TTreeNode* Template);
    void FAddString(vcl::TTreeNode* Parent, vcl::TTreeNode* Template);
    void OnDelNode(vcl::TObject* Sender, vcl::TTreeNode* Node);
    void DelTheNode(vcl::TTreeNode* Node);
    void DelChildrenNode(vcl::TTreeNode* Node);
    void RefreshChildrenNode(vcl::TTreeNode* Node);
    void RefreshCurrentChildrenNode();

    // Moves the dataset of one node to the node's record.
    void RejustObjmark(vcl::TTreeNode* Node);

    // For a companion that follows the data: told of every record node as it
    // is built, while its dataset stands on the node's record; and a node for
    // the record under the cursor of Template's dataset, added under Parent
    // (none: the top level) before Before (none: as the last child), built
    // further as FAddFields builds its nodes.
    std::function<void(vcl::TTreeNode* Node, vcl::TDataSet* DataSet)> OnNodeBuilt;
    vcl::TTreeNode* AddRecordNode(vcl::TTreeNode* Parent, vcl::TTreeNode* Template, vcl::TTreeNode* Before);

    void DblClick() override;
    // Builds the tree of a navigator activated while it was read, and shows a
    // refusal to build that came while the form was read (see
    // EMasterBelowDetail).
    void Loaded() override;

    // The node the last synchronisation made current, or nullptr.
    vcl::TTreeNode* CurrentNode() const { return FCurrentNode.get(); }

    static Tobjectmark* MarkOf(const vcl::TTreeNode* node) {
        return node ? static_cast<Tobjectmark*>(node->Data()) : nullptr;
    }

protected:
    // The selection-change notification.
    void Change(vcl::TTreeNode* Node) override;
    // Once the last node has gone, no mark refers to any template tree.
    void NodesRemoved() override;
    // A click on the selected node after datasets of its path were moved
    // away: they go back to the path's records, top down from the first that
    // stands elsewhere, then OnRejust and OnChange as for a selection.
    void Reselect(vcl::TTreeNode* Node) override;

private:
    friend class TStructureTree;
    // Template nodes are about to leave the structure tree: release every mark
    // while the templates still resolve.
    void ReleaseMarks();
    // The nodes about to be built refer to `tree`'s template nodes: the tree
    // is told to warn this navigator before any of them leaves.
    void UseTemplates(TStructureTree* tree);
    // No node is left: every tree this navigator was built from forgets it.
    void ForgetTemplates();
    // Refuses a build of the templates under Parent (nullptr: the top-level
    // templates), and with static of all below them too, when one of them
    // stands below a detail of its dataset (EMasterBelowDetail).
    void CheckMasterBelowDetail(vcl::TTreeNode* Parent);
    int FBuilding = 0;  // nesting of AddChildrenNode: only the outermost checks
    // A refusal to build while a form is read in design state: shown once,
    // by Loaded, or at once when loading is over.
    void ReportRefusal(const std::string& text);
    void ShowRefusal(const std::string& text);
    std::string FRefusal;
    std::string FShownRefusal;

    vcl::TGuard<vcl::TTreeNode> FCurrentNode;
    bool FActive = false;
    bool FStatic = false;
    TrejustobjectEvent FOnRejust;
    vcl::TGuard<TStructureTree> FStructureTree;
    // Every tree whose template nodes the marks may refer to: the trees built
    // from since the navigator last held no node. Kept beyond a reassignment
    // of StructureTree, as long as nodes made from the tree remain.
    std::vector<vcl::TGuard<TStructureTree>> FTemplateTrees;
};

}  // namespace vesker
