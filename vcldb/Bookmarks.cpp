/*
 * Issues, resolves, compares and frees a dataset's bookmarks, and finds the view position of a row
 * by its identity. A bookmark is a handle whose table entry holds the row's identity, the
 * generation of the read and the place the row had in the view. Going to a bookmark, testing it
 * and comparing two of them look the entry up and hand identity and place to FindPosition. Where
 * identities are not stable, GotoBookmark and BookmarkValid accept an entry only while its
 * generation equals FGeneration.
 */
#include "DataSet.h"

#include "detail/BookmarkTable.h"
#include "detail/PositionIndex.h"
#include "detail/RecordStore.h"

namespace vcl {

// The index is built by the first search after FIndexValid was cleared, so whatever changes FView
// must clear that flag. Returns -1 when no row read so far has the identity.
std::int64_t TDataSet::PositionOf(std::int64_t identity) const {
    if (FView.empty()) return -1;
    if (!FIndexValid) {
        FIndex->Build(FView, *FStore);
        FIndexValid = true;
    }
    return FIndex->Find(identity);
}

// Three steps of rising cost: the hinted place, the index over the rows read, then batch after
// batch. An identity that no row has makes the dataset read to its end before -1 comes back.
std::int64_t TDataSet::FindPosition(std::int64_t identity, std::size_t hint) {
    if (hint < FView.size() && FStore->Identity(FView[hint]) == identity) return static_cast<std::int64_t>(hint);
    std::int64_t pos = PositionOf(identity);
    // Only the rows read on need looking at: a scan, no index per batch.
    while (pos < 0 && MoreRows()) {
        const std::size_t from = FView.size();
        FetchUntil(from + 1);
        for (std::size_t i = from; i < FView.size() && pos < 0; ++i)
            if (FStore->Identity(FView[i]) == identity) pos = static_cast<std::int64_t>(i);
    }
    return pos;
}

void TDataSet::ReserveBookmarks(int count) {
    if (count > 0) FBookmarks->Reserve(FBookmarks->Size() + static_cast<std::size_t>(count));
}

TBookmark TDataSet::GetBookmark() {
    if (FaultHook) FaultHook(TDataSetOperation::doGetBookmark);
    if (!Active() || !HasRecord() || FState == TDataSetState::dsInsert) return nullptr;
    if (!FBookmarks->CanIssue()) DatabaseError("GetBookmark: the dataset has issued all the bookmarks it can");
    // A detail's first bookmark out keeps its re-reads from waiting.
    if (FBookmarks->Size() == 0) NoticeRoutesChanged();
    const std::uintptr_t handle =
        FBookmarks->Issue(FStore->Identity(CurrentSlot()), FGeneration, static_cast<std::uint32_t>(FRecNo));
    return reinterpret_cast<TBookmark>(handle);
}

void TDataSet::NotIssued(const char* what) const {
    DatabaseError(std::string(what) +
                  ": the bookmark is not one this dataset has issued and not yet freed "
                  "(freed already, or issued by another dataset)");
}

TBookmarkEntry TDataSet::CheckBookmark(TBookmark b, const char* what) const {
    TBookmarkEntry e;
    if (!FBookmarks->Find(reinterpret_cast<std::uintptr_t>(b), e)) NotIssued(what);
    return e;
}

void TDataSet::GotoBookmark(TBookmark bookmark) {
    if (!bookmark) return;
    if (FaultHook) FaultHook(TDataSetOperation::doGotoBookmark);
    CheckActive();
    // Checked before CheckBrowseMode, so that a bad bookmark raises before a pending edit is
    // posted, and again after it, because posting runs handlers that may free the bookmark.
    CheckBookmark(bookmark, "GotoBookmark");
    CheckBrowseMode();
    const TBookmarkEntry e = CheckBookmark(bookmark, "GotoBookmark");
    if (!StableIdentity() && e.Generation != FGeneration)
        DatabaseError(
            "GotoBookmark: the bookmark is no longer valid: the rows have been read again since it "
            "was taken");
    const std::int64_t pos = FindPosition(e.Identity, e.Place);
    if (pos < 0) DatabaseError("GotoBookmark: record not found");
    Fire(BeforeScroll);
    const std::int64_t old = FRecNo;
    SetCursor(pos);
    DataEvent(TDataEvent::deDataSetScroll, nullptr, static_cast<int>(FRecNo - old));
    Fire(AfterScroll);
}

void TDataSet::FreeBookmark(TBookmark bookmark) {
    if (!bookmark) return;
    if (FaultHook) FaultHook(TDataSetOperation::doFreeBookmark);
    // Erase finds the handle without reading its entry.
    if (!FBookmarks->Erase(reinterpret_cast<std::uintptr_t>(bookmark))) NotIssued("FreeBookmark");
    if (FBookmarks->Size() == 0) NoticeRoutesChanged();
}

int TDataSet::BookmarkCount() const { return static_cast<int>(FBookmarks->Size()); }

// The notice goes out only when there was something to clear, just as FreeBookmark sends it when
// the last one goes.
void TDataSet::FreeAllBookmarks() noexcept {
    if (FBookmarks->Size() == 0) return;
    FBookmarks->Clear();
    NoticeRoutesChanged();
}

bool TDataSet::BookmarkValid(TBookmark bookmark) {
    if (!bookmark || !Active()) return false;
    TBookmarkEntry e;
    if (!FBookmarks->Find(reinterpret_cast<std::uintptr_t>(bookmark), e)) return false;
    if (!StableIdentity() && e.Generation != FGeneration) return false;
    return FindPosition(e.Identity, e.Place) >= 0;
}

// A null bookmark sorts before a real one. With both rows found, their view positions decide;
// otherwise the identities do, so that two entries still get a definite order.
int TDataSet::CompareBookmarks(TBookmark a, TBookmark b) {
    if (a == b) return 0;
    if (!a) return -1;
    if (!b) return 1;
    const TBookmarkEntry ea = CheckBookmark(a, "CompareBookmarks");
    const TBookmarkEntry eb = CheckBookmark(b, "CompareBookmarks");
    if (ea.Identity == eb.Identity && ea.Generation == eb.Generation) return 0;
    const std::int64_t pa = Active() ? FindPosition(ea.Identity, ea.Place) : -1;
    const std::int64_t pb = Active() ? FindPosition(eb.Identity, eb.Place) : -1;
    if (pa >= 0 && pb >= 0) return pa < pb ? -1 : pa > pb ? 1 : 0;
    return ea.Identity < eb.Identity ? -1 : ea.Identity > eb.Identity ? 1 : 0;
}

}  // namespace vcl
