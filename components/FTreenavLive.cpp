// TBrennikNavigator: what a companion that follows the data in place uses
// (NodesOfID, AddRecordNode).
#include "FTreenav.h"

#include "detail/FTreenavStore.h"

namespace vesker {

using namespace vcl;

// Normally the store's index supplies the matches. While the store is suspended, the tree is
// walked node by node instead, skipping nodes without a mark. An unknown ID gives an empty vector.
std::vector<TTreeNode*> TBrennikNavigator::NodesOfID(std::string_view idText) const {
    std::vector<TTreeNode*> nodes;
    if (FStore->Suspended()) {
        // The whole tree is going: the nodes left.
        for (TTreeNode* n = Items().GetFirstNode(); n; n = n->GetNext())
            if (const TobjectFmark* m = MarkOf(n); m && m->IDText == idText) nodes.push_back(n);
        return nodes;
    }
    FStore->ForEachNodeOf({idText, ftreenav::HashText(idText)}, [&](TTreeNode* n) { nodes.push_back(n); });
    return nodes;
}

TTreeNode* TBrennikNavigator::AddRecordNode(TTreeNode* Parent, TTreeNode* Before) {
    TDataSet* ds = NavDataSet();
    TField* fid = FIDLink ? FIDLink->Field() : nullptr;
    TField* fshow = FShowLink ? FShowLink->Field() : nullptr;
    // Without a dataset, both fields and a record to read, nothing has been changed yet and the
    // caller gets null.
    if (!ds || !fid || !fshow || ds->IsEmpty()) return nullptr;
    if (Parent) CheckOwnNode(Parent);
    if (Before) CheckOwnNode(Before);
    THoldNotices hold(*this);
    // The records' places kept by the last build no longer hold.
    ForgetPlaces();
    TStore::TOwnedMark mark = FStore->NewMark();
    mark->IDText = fid->AsString();
    const std::string caption = fshow->AsString();
    TBookmarkIssuer* issuer = IssuerFor(ds);
    TBookmark bm = nullptr;
    TTreeNode* node = nullptr;
    try {
        bm = ds->GetBookmark();
        // Before wins over Parent: given both, the node is inserted at Before and Parent is
        // ignored. With neither, it is added at the root.
        node = Before   ? Items().InsertObject(Before, caption, mark.get())
               : Parent ? Items().AddChildObject(Parent, caption, mark.get())
                        : Items().AddObject(nullptr, caption, mark.get());
    } catch (...) {
        // The bookmark is not in the mark yet, so it must be freed here; the mark is destroyed by
        // its own holder.
        if (bm) ds->FreeBookmark(bm);
        DropIdleIssuers();
        throw;
    }
    mark->Bookmark = bm;
    mark->FIssuer = issuer->Slot;
    FStore->Index(node);
    // Live counts every node added, Held only those with a bookmark.
    ++issuer->Live;
    if (bm) ++issuer->Held;
    ++FMarkCount;
    // The node keeps the raw pointer, so the mark must outlive this call.
    mark.release();
    return node;
}

}  // namespace vesker
