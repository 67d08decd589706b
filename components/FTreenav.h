// FTreenav: the parent-link navigator, TBrennikNavigator.
//
// A tree view over one self-referencing dataset. Three fields of each record
// matter: the ID field (FieldID), the caption field (FieldShow) and the parent
// field (FieldParent), which holds the ID text of the parent record. Records
// whose parent text equals ParentNull are the top-level nodes; the children of
// a node are the records whose parent text equals the node's ID text, in the
// dataset's order. Texts are compared exactly (case, blanks, leading zeros
// count). Selecting a node moves the dataset to the node's record; every move
// of the dataset selects the first node, in index order, of the current
// record's ID text. A dataset that opens fills an active navigator whose tree
// is empty.
//
// Links: the navigator reaches its dataset through one data source shared by
// four data links: three field links (one per field name) and the navigator
// link (TNavigatordatalink), which reports activation and changes back. The
// navigator owns the four links; the data source, the dataset and the fields
// are borrowed. The data source is asked for a removal notice, which detaches
// the links.
//
// Ownership of nodes: every node the navigator builds carries a TobjectFmark
// in its Data; the navigator owns the marks, kept in blocks of its own (the
// Data of its nodes is reserved for them). A mark owns its bookmark, which is handed back to the
// dataset that issued it before the mark is destroyed, whichever way the node
// leaves the tree (removal, Items().Clear(), destruction). When that dataset
// no longer exists, its bookmarks were reclaimed with it and are dropped.
//
// Building: the records are read once, linked by parent text, and the tree is
// added depth first, siblings in dataset order. A record whose ID text already
// stands on its path from the top (ParentNull included) is added as a leaf, so
// the build ends on cyclic data. Every node gets its own bookmark. While a
// build or a removal runs, the navigator link's notices are held back; when a
// build ends the cursor is back on the record it stood on and that record's
// node, if the build made one, is selected.
//
// Tracking: the current record's ID text is looked up in an index of the
// nodes by their marks' ID texts; of several nodes the first in index order
// is selected. A removal of the whole tree drops the index at once; a lookup
// meanwhile walks the nodes left.
// While the rows stay as a build read them, a move to a record whose ID text
// has a single node selects that node by the record's place, and the
// selection does not move the cursor again: it stands on that record.
#pragma once

#include "../vcl/ComCtrls.h"
#include "../vcl/ShortText.h"
#include "../vcldb/DB.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vesker {

class TBrennikNavigator;

// The dataset that issued the bookmarks of a set of marks, watched so that a
// bookmark is handed back only while its dataset exists. Owned by the
// navigator; shared by the marks of one dataset.
struct TBookmarkIssuer {
    vcl::TGuard<vcl::TDataSet> DataSet;
    std::size_t Live = 0;  // marks that refer to it
    std::size_t Held = 0;  // of those, the marks that hold a bookmark
    // Every bookmark it issued that the marks hold was freed at once: the
    // marks' go without a call.
    bool Released = false;
    std::uint32_t Slot = 0;  // its number in the navigator, from 1
};

// The navigator link: passes the dataset's activation and changes (cursor
// moves included: the base turns a scroll into a change) to the navigator.
// It also tells the navigator when the rows may have changed (any change
// that is not a scroll), so that what the navigator knows of the records'
// places is dropped.
class TNavigatordatalink : public vcl::TDataLink {
public:
    TBrennikNavigator* FNavigator = nullptr;  // the navigator that made it; not owned

    void ActiveChanged() override;
    void DataSetChanged() override;  // the navigator's DatasetChanged
    // The tracking, as DataSetChanged, keeping what the build found.
    void DataSetScrolled(int distance) override;
};

// The text of a mark's IDText: a string of its own in 16 bytes, its bytes
// inline up to 15 (most ID texts), on the heap beyond.
using TIDText = vcl::TShortText;

// The mark on every navigator node.
class TobjectFmark : public vcl::TObject {
public:
    TobjectFmark() { ++FAlive; }
    ~TobjectFmark() override { --FAlive; }

    TIDText IDText;                     // the record's ID text at the build
    vcl::TBookmark Bookmark = nullptr;  // owned; issued by the navigator's dataset

    // Marks in existence in the process, for leak accounting.
    static long Alive() { return FAlive; }

private:
    friend class TBrennikNavigator;
    static inline long FAlive = 0;
    // The number of the issuer of Bookmark (TBookmarkIssuer::Slot), 0 for none:
    // 4 bytes where a pointer takes 8, one mark per node.
    std::uint32_t FIssuer = 0;
    std::uint32_t FPos = 0xFFFFFFFFu;  // the record's place at the build, if kept
};

class TBrennikNavigator : public vcl::TCustomTreeView {
    VCL_DECLARE_CLASS(TBrennikNavigator)
    friend class TNavigatordatalink;

public:
    explicit TBrennikNavigator(vcl::TComponent* AOwner);  // Create
    ~TBrennikNavigator() override;                        // Destroy
    void BeforeDestruction() override;
    void Loaded() override;
    void Notification(vcl::TComponent* AComponent, vcl::TOperation Operation) override;

    // Published properties.
    const std::string& ParentNull() const { return FParentNull; }
    void SetParentNull(const std::string& Value) { FParentNull = Value; }
    bool Active() const { return FActive; }
    void setactive(bool Value);
    const std::string& GetDataFieldID() const;
    void SetDataFieldID(const std::string& Value);
    const std::string& GetDataFieldShow() const;
    void SetDataFieldShow(const std::string& Value);
    const std::string& GetDataFieldParent() const;
    void SetDataFieldParent(const std::string& Value);
    vcl::TDataSource* GetDataSource() const;
    void SetDataSource(vcl::TDataSource* Value);

    // Switches the navigator on (build) or off (removal).
    void Fsetactive(bool Value);
    // Adds below Node (none: at the top level) the records whose parent text
    // is Node's ID text (none: ParentNull), each with its own children.
    void addobjects(vcl::TTreeNode* Node);
    // Moves the cursor forward, from the current record on, to the first
    // record whose parent text is Key; whether it found one (otherwise the
    // cursor ends on the last record).
    bool gotonext(const std::string& Key);
    // Deletes every node below Node (none: every node of the tree), children
    // before their parent, handing back each mark's bookmark. A node of
    // another tree view, here and in addobjects, raises EInvalidOperation.
    void deleteobjects(vcl::TTreeNode* Node);
    // Moves the dataset to the node's record.
    void rejustobjmark(vcl::TTreeNode* Node);
    // Reports from the navigator link.
    void ActiveChanged();
    void DatasetChanged();

    static TobjectFmark* MarkOf(const vcl::TTreeNode* node) {
        return node ? static_cast<TobjectFmark*>(node->Data()) : nullptr;
    }
    // The links, for inspection.
    vcl::TFieldDataLink* IDLink() const { return FIDLink.get(); }
    vcl::TFieldDataLink* ShowLink() const { return FShowLink.get(); }
    vcl::TFieldDataLink* ParentLink() const { return FParentLink.get(); }
    TNavigatordatalink* NavDataLink() const { return FNavDataLink.get(); }
    // Marks alive (one per built node still in the tree).
    std::size_t MarkCount() const { return FMarkCount; }
    // Whether the tree still stands as the last build of the whole tree made
    // it, with the fields id and parent and the current ParentNull, over rows
    // that have not changed since, and shows every record once, each with an
    // ID text no other record has: then nothing in the rows keeps a record
    // out of the tree (for diagnostics, which need not read them again).
    bool ShowsEveryRecordOnce(const vcl::TField& id, const vcl::TField& parent) const;

    // For a companion that follows the data in place (FTreenavLive.cpp):
    // every node of an ID text, in no particular order; and a node for the
    // record under the cursor, with its own mark and bookmark, added under
    // Parent (none: the top level) before Before (none: as the last child).
    std::vector<vcl::TTreeNode*> NodesOfID(std::string_view idText) const;
    // For a companion that rebuilds the tree right after its dataset re-reads
    // (a navigator link's refresh): while held (on, then off again), the
    // tree does not follow the dataset's changes.
    void HoldTracking(bool on) { FHold += on ? 1 : -1; }
    vcl::TTreeNode* AddRecordNode(vcl::TTreeNode* Parent, vcl::TTreeNode* Before);

protected:
    // The selection-change notification: moves the dataset, then the base's.
    void Change(vcl::TTreeNode* Node) override;
    // A click on the selected node while the cursor stands on another record
    // (one without a node, say): the same as selecting the node.
    void Reselect(vcl::TTreeNode* Node) override;
    // A node leaves the tree by any other way than deleteobjects: its mark
    // goes with it.
    void Delete(vcl::TTreeNode* Node) override;

private:
    class THoldNotices;
    // The marks' storage, their index by ID text and the places a build kept.
    class TStore;
    // One build of addobjects: its steps and what it holds meanwhile.
    class TBuild;

    vcl::TDataSet* NavDataSet() const;
    // Whether the whole tree may go in one clear: nothing would see it
    // between one leaf's removal and the next.
    bool QuietRemoval() const;
    // The property behind one of the three field links.
    const char* PropertyOf(const vcl::TFieldDataLink& link) const;
    // When the link is active and its name binds no field of the dataset:
    // the missing-field error naming the navigator, the property and the
    // fields the dataset has (EDatabaseError).
    void CheckFieldBound(const vcl::TFieldDataLink& link) const;
    // Names the link's field; a name the open dataset lacks raises as above.
    void SetLinkField(vcl::TFieldDataLink& link, const std::string& name);
    // Raises EInvalidOperation for a node of another tree view.
    void CheckOwnNode(const vcl::TTreeNode* Node) const;
    TBookmarkIssuer* IssuerFor(vcl::TDataSet* ds);
    TBookmarkIssuer* IssuerOf(const TobjectFmark& mark) const noexcept;
    void DropIdleIssuers() noexcept;
    // Detaches the node's mark, hands its bookmark back and destroys it.
    // Returns the error of the hand-back, if any (the mark goes all the same).
    std::exception_ptr ReleaseMark(vcl::TTreeNode* node) noexcept;
    // Before the whole tree goes unwatched: each dataset whose every bookmark
    // the marks hold frees them in one step, not one by one in tree order
    // (where its records are stored apart from their parents, that order
    // meets its bookmarks at random).
    void ReleaseHeldBookmarksAtOnce() noexcept;
    // After a whole removal that stopped short: the marks left whose
    // bookmarks went at once hold none.
    void ForgetReleasedBookmarks() noexcept;
    void DropAllMarks() noexcept;
    // The first node in index order whose mark carries the ID text.
    vcl::TTreeNode* FirstNodeOf(std::string_view idText);
    // The records may have moved: the places kept by the last build go.
    void ForgetPlaces() noexcept;
    // DatasetChanged's work: the node of the current record selected (the
    // cursor's every move runs it, inline for the link's scroll notice).
    void TrackCursor();
    // Selects the node of the record under the cursor, moving no dataset.
    void SelectOnRecord(vcl::TTreeNode* Node);
    // The node kept for the dataset's current place, if any.
    vcl::TTreeNode* NodeAtPlace(const vcl::TDataSet& ds) const;

    std::unique_ptr<TNavigatordatalink> FNavDataLink;
    std::unique_ptr<vcl::TFieldDataLink> FIDLink;
    std::unique_ptr<vcl::TFieldDataLink> FShowLink;
    std::unique_ptr<vcl::TFieldDataLink> FParentLink;
    std::string FParentNull;
    bool FActive = false;

    // Held-back depth of the navigator link's notices (build, removal).
    int FHold = 0;
    // Selection changes seen; a removal that sees one starts its walk anew.
    unsigned FChangeCount = 0;
    // Changes of the rows seen (anything but a scroll, activation, links).
    unsigned FRowChanges = 0;
    // By slot; a slot whose issuer went idle is empty until reused.
    std::vector<std::unique_ptr<TBookmarkIssuer>> FIssuers;
    std::unique_ptr<TStore> FStore;
    std::size_t FMarkCount = 0;
    // The issuer of the bookmarks whose records' places the last build kept
    // (in FStore): a move to such a place selects the node of the record there
    // without moving the cursor again.
    TBookmarkIssuer* FPlacesIssuer = nullptr;
    // What that build read the rows with, and whether each record got the
    // only node of its ID text.
    vcl::TGuard<vcl::TField> FPlacesID, FPlacesParent;
    std::string FPlacesParentNull;
    bool FPlacesEveryRecordOnce = false;
    // The node the tracking is selecting for the record under the cursor.
    vcl::TTreeNode* FOnRecord = nullptr;
};

}  // namespace vesker
