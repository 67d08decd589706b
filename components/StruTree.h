// StruTree: the structure tree, the template of a tree navigator.
//
// A TStructureTree is a plain tree view whose node texts are templates:
// "DatasetName:FieldName" names a field component (the navigator adds one node
// per record of the field's dataset), any other text is shown as it stands.
// After it has been loaded from a form it fills the navigator that was
// activated before the template could be read.
//
// Links: FNavigator is the navigator whose StructureTree was set to this tree
// last (a guard: it reads empty once that navigator is gone). The tree also
// knows every navigator whose nodes were built from it, also one that has
// been pointed at another tree since, so that when template nodes leave the
// tree (edited, cleared, reloaded or destroyed) those navigators release
// their marks first, while the templates still resolve, and active ones
// rebuild from their StructureTree once the change is over.
#pragma once

#include "../vcl/ComCtrls.h"

#include <vector>

namespace vesker {

class TVeskerNavigator;

class TStructureTree : public vcl::TTreeView {
    VCL_DECLARE_CLASS(TStructureTree)
public:
    explicit TStructureTree(vcl::TComponent* owner);
    ~TStructureTree() override;

    void Loaded() override;

    // The back-link; empty when no navigator set it or that navigator is gone.
    TVeskerNavigator* Navigator() const { return FNavigator.get(); }

protected:
    void Delete(vcl::TTreeNode* node) override;
    void NodesRemoved() override;

private:
    friend class TVeskerNavigator;
    // Written only by the navigator's set_StructureTree.
    vcl::TGuard<TVeskerNavigator> FNavigator;

    // Every navigator whose nodes may refer to this tree's template nodes.
    void AddUser(TVeskerNavigator* nav);
    void RemoveUser(TVeskerNavigator* nav);
    void ReleaseUsers();
    std::vector<vcl::TGuard<TVeskerNavigator>> FUsers;
    std::vector<vcl::TGuard<TVeskerNavigator>> FPendingRebuild;
    bool FReleasing = false;
};

}  // namespace vesker
