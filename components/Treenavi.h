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
// the structure tree tells its navigators before template nodes leave it.
#pragma once

#include "ComCtrls.h"
#include "DB.h"
#include "StruTree.h"

#include <cstdint>
#include <string>

namespace vesker {

// Resolves a template node to the field component its text names: the part
// after the first ':' is looked up as a component name, letter case ignored,
// among the components owned by each form, then each data module, in the
// screen's order. Returns nullptr for a text without ':', a name that nothing
// bears, a component that is not a field, or after an error (which shows the
// message "fld").
vcl::TField* getfield(vcl::TTreeNode* Node);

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
    vcl::TBookmark Bookmark = nullptr;     // owned; empty for text nodes and in design state

    // Marks in existence in the process, for leak accounting.
    static long Alive() { return FAlive; }

private:
    static inline long FAlive = 0;
};

// OnRejust: Sender is the navigator, ObjectNode a template node.
using TrejustobjectEvent = vcl::TEvent<vcl::TObject* /*Sender*/, vcl::TTreeNode* /*ObjectNode*/>;

class TVeskerNavigator : public vcl::TCustomTreeView {
    VCL_DECLARE_CLASS(TVeskerNavigator)
public:
    explicit TVeskerNavigator(vcl::TComponent* AOwner);  // Create
    ~TVeskerNavigator() override;                          // Destroy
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

    void DblClick() override;
    // Builds the tree of a navigator activated while it was read.
    void Loaded() override;

    // The node the last synchronisation made current, or nullptr.
    vcl::TTreeNode* CurrentNode() const { return FCurrentNode.get(); }

    static Tobjectmark* MarkOf(const vcl::TTreeNode* node) {
        return node ? static_cast<Tobjectmark*>(node->Data()) : nullptr;
    }

protected:
    // The selection-change notification.
    void Change(vcl::TTreeNode* Node) override;

private:
    friend class TStructureTree;
    // Template nodes are about to leave the structure tree: release every mark
    // while the templates still resolve.
    void ReleaseMarks();

    vcl::TGuard<vcl::TTreeNode> FCurrentNode;
    bool FActive = false;
    bool FStatic = false;
    TrejustobjectEvent FOnRejust;
    vcl::TGuard<TStructureTree> FStructureTree;
};

} // namespace vesker
