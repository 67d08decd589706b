#include "Treenavi.h"

#include "Dialogs.h"
#include "Forms.h"
#include "ImgList.h"
#include "Menus.h"

#include <memory>
#include <vector>

namespace vesker {

using namespace vcl;

// ------------------------------------------------------------ getfield ---

namespace {
// A field's dataset, or nullptr: a field that belongs to no dataset is used as
// plain text by building, moving and releasing alike.
TDataSet* DataSetOf(TField* f) { return f ? f->DataSet() : nullptr; }
} // namespace

TField* getfield(TTreeNode* Node) {
    try {
        if (!Node) throw EInvalidOperation("getfield: no template node");
        const std::string& text = Node->Text();
        auto colon = text.find(':');
        if (colon == std::string::npos) return nullptr;
        // The part before the colon is not used: the field's own dataset is.
        std::string_view fieldName(text.data() + colon + 1, text.size() - colon - 1);
        TScreen& screen = Screen();
        for (int i = 0; i < screen.GetFormCount(); ++i)
            if (TComponent* c = screen.GetForm(i)->FindComponent(fieldName)) return dynamic_cast<TField*>(c);
        for (int i = 0; i < screen.GetDataModuleCount(); ++i)
            if (TComponent* c = screen.GetDataModule(i)->FindComponent(fieldName)) return dynamic_cast<TField*>(c);
        return nullptr;
    } catch (...) {
        ShowMessage("fld");
        return nullptr;
    }
}

std::string toStr(std::int32_t Value) { return std::to_string(Value); }

// ---------------------------------------------------- TVeskerNavigator ---

TVeskerNavigator::TVeskerNavigator(TComponent* AOwner) : TCustomTreeView(AOwner) {
    OnDeletion = TTVExpandedEvent(this, &TVeskerNavigator::OnDelNode, "OnDelNode");
}

void TVeskerNavigator::BeforeDestruction() {
    // Deactivate first: the nodes and their marks go while the control stands.
    try {
        if (FActive) Set_Active(false);
    } catch (...) {
    }
    TCustomTreeView::BeforeDestruction();
}

TVeskerNavigator::~TVeskerNavigator() {
    try {
        if (FActive) Set_Active(false);
        // Nodes built while inactive (a refresh of an inactive navigator) are
        // released too; the base could no longer reach this handler.
        if (Items().Count() > 0) Items().Clear();
    } catch (...) {
    }
    if (TStructureTree* tree = FStructureTree.get()) tree->RemoveUser(this);
}

void TVeskerNavigator::set_StructureTree(TStructureTree* Value) {
    TStructureTree* old = FStructureTree.get();
    if (old && old != Value) old->RemoveUser(this);
    FStructureTree = Value;
    if (Value) {
        Value->FNavigator = this;
        Value->AddUser(this);
    }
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
        return;
    }
    // While being read, the datasets it shows may not be open yet: it is
    // built in Loaded, as when its template is read after it.
    if (HasState(csLoading)) return;
    if (FStructureTree) AddChildrenNode(nullptr);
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

void TVeskerNavigator::Loaded() {
    TCustomTreeView::Loaded();
    if (FActive && Items().GetCount() == 0) RefreshChildrenNode(nullptr);
}

void TVeskerNavigator::AddChildrenNode(TTreeNode* Node) {
    TTreeNode* tmpl = nullptr;
    if (!Node) {
        TStructureTree* tree = FStructureTree.get();
        if (!tree) return;
        tmpl = tree->Items().GetFirstNode();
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
// A bookmark handed back on every way out of a scope, unless released.
class TBookmarkHold {
public:
    TBookmarkHold(TDataSet* ds, TBookmark bm) : FDataSet(ds), FBookmark(bm) {}
    ~TBookmarkHold() {
        if (FBookmark && FDataSet.get()) {
            try {
                FDataSet->FreeBookmark(FBookmark);
            } catch (...) {
            }
        }
    }
    TBookmark get() const { return FBookmark; }
    TBookmark release() {
        TBookmark b = FBookmark;
        FBookmark = nullptr;
        return b;
    }

private:
    TGuard<TDataSet> FDataSet;
    TBookmark FBookmark;
};
} // namespace

void TVeskerNavigator::FAddFields(TTreeNode* Parent, TTreeNode* Template) {
    TDataSet* ds = DataSetOf(getfield(Template));
    if (!ds) return FAddString(Parent, Template);
    TGuard<TDataSet> dsGuard(ds);
    // One stretch of reading over the records and, through them, their details.
    TReadBatch batch(ds);
    const bool designing = HasState(csDesigning);
    // The saved position is released however the walk ends; after an error
    // the dataset stays where the error arose.
    TBookmarkHold saved(ds, ds->GetBookmark());
    ds->First();
    while (!ds->Eof()) {
        auto mark = std::make_unique<Tobjectmark>();
        mark->StructNode = Template;
        mark->ObjType = OTfield;
        TBookmarkHold bm(ds, designing ? nullptr : ds->GetBookmark());
        TField* f = getfield(Template);
        std::string caption = f ? f->AsString() : Template->Text();
        mark->Bookmark = bm.get();
        TTreeNode* node = Items().AddChildObject(Parent, caption, mark.get());
        mark.release();
        bm.release();
        node->SetImageIndex(Template->ImageIndex());
        node->SetSelectedIndex(Template->ImageIndex());
        if (FStatic) AddChildrenNode(node);
        if (!dsGuard) return;
        ds->Next();
    }
    if (!dsGuard) return;
    ds->GotoBookmark(saved.get());
    // Released here, so that a refused release reaches the caller.
    ds->FreeBookmark(saved.release());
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
    } else if (FCurrentNode) {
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
                                   &TVeskerNavigator::set_StructureTree),
            P::Event("OnRejust", &TVeskerNavigator::FOnRejust),
            P::Boolean("static", &TVeskerNavigator::Static, &TVeskerNavigator::set_Static, std::nullopt),
            P::Boolean("Active", &TVeskerNavigator::Active, &TVeskerNavigator::Set_Active, false),
            P::Boolean("ReadOnly", &TCustomTreeView::ReadOnly, &TCustomTreeView::SetReadOnly, false),
            P::Ref<TPopupMenu>("PopupMenu", &TControl::PopupMenu, &TControl::SetPopupMenu),
            P::Ref<TImageList>("Images", &TCustomTreeView::Images, &TCustomTreeView::SetImages),
            P::Ref<TImageList>("StateImages", &TCustomTreeView::StateImages, &TCustomTreeView::SetStateImages),
        });
    return info;
}

} // namespace vesker
