// TreeNodes: the node collection of one tree view; adds, deletes and finds
// nodes by index (see ComCtrls.h for index order and deletion).
#pragma once

#include "TreeNode.h"

#include <array>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vcl {

// ----------------------------------------------------------- TTreeNodes ---

class TTreeNodes : public TPersistent {
    VCL_DECLARE_CLASS(TTreeNodes)
    friend class TTreeNode;
    friend class TCustomTreeView;

public:
    explicit TTreeNodes(TCustomTreeView* owner);
    ~TTreeNodes() override;
    TTreeNodes(const TTreeNodes&) = delete;
    TTreeNodes& operator=(const TTreeNodes&) = delete;

    TCustomTreeView* Owner() const { return FOwner; }
    // Number of nodes in the whole tree. Constant time.
    int Count() const { return FCount; }
    int GetCount() const { return FCount; }
    // The first top-level node; nullptr in an empty tree.
    TTreeNode* GetFirstNode() const;
    // The node at `index` in index order; raises EListError outside
    // 0..Count-1.
    TTreeNode* GetNodeFromIndex(int index) const;
    TTreeNode* Item(int index) const { return GetNodeFromIndex(index); }
    TTreeNode* operator[](int index) const { return GetNodeFromIndex(index); }

    // A new last sibling of `sibling` (nullptr: a new last top-level node).
    TTreeNode* Add(TTreeNode* sibling, std::string_view text);
    TTreeNode* AddObject(TTreeNode* sibling, std::string_view text, void* data);
    // A new first sibling of `sibling` (nullptr: a new first top-level node).
    TTreeNode* AddFirst(TTreeNode* sibling, std::string_view text);
    TTreeNode* AddObjectFirst(TTreeNode* sibling, std::string_view text, void* data);
    // A new last child of `parent` (nullptr: a new last top-level node).
    TTreeNode* AddChild(TTreeNode* parent, std::string_view text);
    TTreeNode* AddChildObject(TTreeNode* parent, std::string_view text, void* data);
    // A new first child of `parent` (nullptr: a new first top-level node).
    TTreeNode* AddChildFirst(TTreeNode* parent, std::string_view text);
    TTreeNode* AddChildObjectFirst(TTreeNode* parent, std::string_view text, void* data);
    // A new node just before `sibling` (nullptr: a new last top-level node).
    TTreeNode* Insert(TTreeNode* sibling, std::string_view text);
    TTreeNode* InsertObject(TTreeNode* sibling, std::string_view text, void* data);

    // Deletes `node` with its subtree.
    void Delete(TTreeNode* node);
    // Deletes every node.
    void Clear();
    // Deletes every node as deleting the first leaf again and again would:
    // children before their parent, siblings in order, each node taken out
    // of the tree and destroyed right after its deletion event, so that it
    // touches each node once. The selection's loss and the removal notice
    // come once at the end, as after Clear: for an owner that knows nothing
    // hears of the steps in between (no handler of the selection, no peer).
    void ClearLeafByLeaf();

    // Brackets a batch of changes for the front end; nests.
    void BeginUpdate();
    void EndUpdate();

private:
    struct TNewNode {
        std::string_view Text;
        void* Data = nullptr;
        int ImageIndex = 0, SelectedIndex = 0, StateIndex = -1;
    };
    TTreeNode* InsertNode(TTreeNode* parent, TTreeNode* before, const TNewNode& init);
    TTreeNode* ParentOf(TTreeNode* sibling) const;
    void CheckNode(const TTreeNode* node, const char* what) const;
    void CheckChangeable() const;
    // Deletes `top` with its subtree, or only its subtree when keepTop.
    void RemoveNodes(TTreeNode* top, bool keepTop, bool swallow);
    // RemoveNodes' steps: mark the nodes that go (children first; returns
    // how many), raise their deletion events and tell the peer (keeping the
    // first error), then take them out of the tree and the index cache.
    int MarkRemoved(TTreeNode* top, bool keepTop);
    void AnnounceRemoval(TTreeNode* top, bool keepTop, std::exception_ptr& firstError);
    void UnlinkRemoved(TTreeNode* top, bool keepTop, int removed);
    // After the nodes have gone (RemoveNodes, ClearLeafByLeaf): the lost
    // selection and the removal told (keeping the first error).
    void AfterRemoval(bool selectionLost, std::exception_ptr& firstError);
    // The nodes that go, in the order they go: children before their
    // parent, siblings in order. Walked by the links, which no deletion
    // event can change.
    static TTreeNode* FirstRemoved(TTreeNode* top, bool keepTop) noexcept;
    static TTreeNode* NextRemoved(TTreeNode* n, TTreeNode* top, bool keepTop) noexcept;
    bool IsCached(const TTreeNode* node) const;
    bool EndsOnLastNode(const TTreeNode* parent) const;
    void CacheUpTo(int index, const TTreeNode* target) const;
    TTreeNode* NextNode(const TTreeNode* node) const;

    // Memory for the nodes, taken in blocks: a tree of a million nodes is
    // often built and removed as a whole (a navigator's activation), where
    // one allocation per node costs.
    struct TNodeMemory;
    static TTreeNodes* OwnerOf(const TTreeNode* node) noexcept;
    TTreeNode* NewNode(TTreeNode* parent);
    void DestroyNode(TTreeNode* node) noexcept;

    std::unique_ptr<TNodeMemory> FNodeMemory;  // before FRoot: outlives every node
    TCustomTreeView* FOwner;
    TTreeNode* FRoot;  // hidden parent of the top-level nodes, level -1; owned
    int FCount = 0;
    int FUpdateCount = 0;
    int FDeletingDepth = 0;
    bool FRemovedInUpdate = false;  // NodesRemoved is owed at the end of the update
    // FList[0 .. FCached) holds the first nodes in index order; entries
    // beyond are stale.
    mutable std::vector<TTreeNode*> FList;
    mutable int FCached = 0;
    // The image indexes of the nodes that have one beyond 16 bits.
    std::unordered_map<const TTreeNode*, std::array<int, 3>> FWideImages;
};

}  // namespace vcl
