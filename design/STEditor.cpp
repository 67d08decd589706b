/*
 * Lets a tree view's nodes be edited in a modal dialog, working on a copy held in a memory stream.
 * DSEdit saves the tree into the stream, the dialog's FormCreate loads it from there, Button2Click
 * writes the edited tree back, and DSEdit reloads the tree view from whatever the stream then
 * holds. A dialog closed without that write therefore gives the tree its old nodes again. The
 * stream, the dialog pointer and the dataset list are globals shared by DSEdit and the dialog, so
 * the stream has to be filled before the dialog is constructed.
 */
#include "STEditor.h"

#include "DB.h"
#include "Dialogs.h"
#include "StruTree.h"
#include "Treenavi.h"

namespace vesker {

using namespace vcl;

// Borrowed: the stream belongs to the TRelease of the DSEdit call in progress. It is nullptr
// outside an edit, which ExchangeStream turns into an exception.
TMemoryStream* stream = nullptr;
TDSTreeEditor* DSTreeEditor = nullptr;
// Owns the list but not the datasets in it. An entry may outlive its dataset, so it goes through
// LiveDataSet before anything is read from it.
std::unique_ptr<TList> DSList;

namespace {

// The dialog whose formDSList made the current DSList (compared only, never
// reached through).
const TDSTreeEditor* gDSListMaker = nullptr;

// Every form, then every data module, in the screen's order.
std::vector<TComponent*> ScreenRoots() {
    std::vector<TComponent*> roots;
    TScreen& screen = Screen();
    for (int i = 0; i < screen.GetFormCount(); ++i) roots.push_back(screen.GetForm(i));
    for (int i = 0; i < screen.GetDataModuleCount(); ++i) roots.push_back(screen.GetDataModule(i));
    return roots;
}

// Whether `p` is a dataset owned by an open form or data module. Compares
// addresses only: `p` may be a dataset destroyed since it was listed.
TDataSet* LiveDataSet(const void* p) {
    // The cast is applied to the component found alive, never to `p`, so a stale address is not
    // read through. If a component of another kind now lies at that address, the cast gives
    // nullptr.
    if (!p) return nullptr;
    for (TComponent* root : ScreenRoots())
        for (TComponent* c : root->Components())
            if (static_cast<const void*>(c) == p) return dynamic_cast<TDataSet*>(c);
    return nullptr;
}

// Whether `p` is a field owned by an open form or data module or held by one
// of their datasets. Compares addresses only, as LiveDataSet.
TField* LiveField(const void* p) {
    if (!p) return nullptr;
    for (TComponent* root : ScreenRoots())
        for (TComponent* c : root->Components()) {
            if (static_cast<const void*>(c) == p) return dynamic_cast<TField*>(c);
            // Reaches fields that a dataset holds but that the form or data module does not own
            // itself.
            if (auto* ds = dynamic_cast<TDataSet*>(c))
                for (TField* f : ds->Fields())
                    if (static_cast<const void*>(f) == p) return f;
        }
    return nullptr;
}

// Whether a node on Node's path from the top (Node included) bears `name`.
bool PathHolds(const TTreeNode* node, const std::string& name) {
    // Compares exact text, letter case included. With the path Customers > Orders and node at
    // Orders, the name Customers is found on the second step; a null node gives false.
    for (; node; node = node->Parent())
        if (node->Text() == name) return true;
    return false;
}

// Releases DSList when `dialog` made it.
void ReleaseDSList(const TDSTreeEditor* dialog) noexcept {
    // A dialog whose list has since been replaced by another dialog's leaves the newer list alone.
    // Clearing the maker keeps a later dialog that happens to get the same address from being
    // taken for it.
    if (gDSListMaker != dialog) return;
    DSList.reset();
    gDSListMaker = nullptr;
}

// Leaves the stream's position as it finds it, so callers set the position before they read or
// write.
TMemoryStream& ExchangeStream(const TDSTreeEditor& dialog) {
    if (!stream)
        throw EInvalidOperation(dialog.DisplayName() + " (" + dialog.ClassName() +
                                ") has no exchange stream: it is opened by DSEdit only");
    return *stream;
}

}  // namespace

// ---------------------------------------------------------- TDSTreeEditor ---

const TClassInfo& TDSTreeEditor::StaticClass() {
    using P = Published<TDSTreeEditor>;
    // Built once, on the first call. The strings are the published names under which the form
    // resource refers to handlers and components, so renaming a member in C++ does not require a
    // new string, while changing a string breaks the link to the resource.
    static const TClassInfo info =
        MakeClassInfo<TDSTreeEditor, TForm>("TDSTreeEditor", {},
                                            {
                                                P::Method("FormCreate", &TDSTreeEditor::FormCreate),
                                                P::Method("formDSList", &TDSTreeEditor::formDSList),
                                                P::Method("addDSFieldName", &TDSTreeEditor::addDSFieldName),
                                                P::Method("addDSSnode", &TDSTreeEditor::addDSSnode),
                                                P::Method("BtnSpyClick", &TDSTreeEditor::BtnSpyClick),
                                                P::Method("BtnAsSonClick", &TDSTreeEditor::BtnAsSonClick),
                                                P::Method("BtnAsTopClick", &TDSTreeEditor::BtnAsTopClick),
                                                P::Method("BtnEditClick", &TDSTreeEditor::BtnEditClick),
                                                P::Method("BtnDeleteClick", &TDSTreeEditor::BtnDeleteClick),
                                                P::Method("BtnClearClick", &TDSTreeEditor::BtnClearClick),
                                                P::Method("Button2Click", &TDSTreeEditor::Button2Click),
                                            },
                                            {},
                                            {
                                                P::Field("Label1", &TDSTreeEditor::Label1),
                                                P::Field("Label2", &TDSTreeEditor::Label2),
                                                P::Field("StructureTV", &TDSTreeEditor::StructureTV),
                                                P::Field("DatasetTV", &TDSTreeEditor::DatasetTV),
                                                P::Field("BtnSpy", &TDSTreeEditor::BtnSpy),
                                                P::Field("BtnAsSon", &TDSTreeEditor::BtnAsSon),
                                                P::Field("BtnAsTop", &TDSTreeEditor::BtnAsTop),
                                                P::Field("BtnDelete", &TDSTreeEditor::BtnDelete),
                                                P::Field("BtnClear", &TDSTreeEditor::BtnClear),
                                                P::Field("BtnEdit", &TDSTreeEditor::BtnEdit),
                                                P::Field("Button2", &TDSTreeEditor::Button2),
                                                P::Field("WithTitle", &TDSTreeEditor::WithTitle),
                                                P::Field("Button1", &TDSTreeEditor::Button1),
                                                P::Field("Button3", &TDSTreeEditor::Button3),
                                            });
    return info;
}

TDSTreeEditor::TDSTreeEditor(TComponent* AOwner) : TForm(AOwner) {
    try {
        if (!InitForm()) throw EInvalidOperation("The form resource TDSTREEEDITOR of " + ClassName() + " is missing");
    } catch (...) {
        // The destructor will not run: release the list made so far here.
        ReleaseDSList(this);
        throw;
    }
}

TDSTreeEditor::~TDSTreeEditor() { ReleaseDSList(this); }

void TDSTreeEditor::FormCreate(TObject* Sender) {
    // The list has to exist before addDSFieldName, which adds nothing without one.
    formDSList();
    addDSFieldName();
    TMemoryStream& s = ExchangeStream(*this);
    s.SetPosition(0);
    StructureTV->LoadFromStream(s);
    StructureTV->FullExpand();
}

void TDSTreeEditor::formDSList() {
    // Frees any earlier list, whichever dialog made it; recording the new maker at once lets
    // ReleaseDSList tell whose list this is, even if filling it fails.
    DSList = std::make_unique<TList>();
    gDSListMaker = this;
    TScreen& screen = Screen();
    for (int i = 0; i < screen.GetFormCount(); ++i) {
        TCustomForm* form = screen.GetForm(i);
        // Looks only at components the form owns directly, the same range that LiveDataSet
        // searches later.
        for (int j = 0; j < form->ComponentCount(); ++j)
            if (auto* ds = dynamic_cast<TDataSet*>(form->GetComponent(j))) DSList->Add(ds);
    }
    for (int i = 0; i < screen.GetDataModuleCount(); ++i) {
        TDataModule* module = screen.GetDataModule(i);
        for (int j = 0; j < module->ComponentCount(); ++j)
            if (auto* ds = dynamic_cast<TDataSet*>(module->GetComponent(j))) DSList->Add(ds);
    }
}

void TDSTreeEditor::addDSFieldName() {
    if (!DSList) return;
    TTreeNodes& items = DatasetTV->Items();
    for (int i = 0; i < DSList->Count(); ++i) {
        TDataSet* ds = LiveDataSet(DSList->Get(i));
        if (!ds) continue;
        // Datasets stand at level 0 and their fields at level 1, each with its object as Data.
        // StringToAdd relies on these levels to know which kind of object Data points to.
        TTreeNode* node = items.AddObject(nullptr, ds->Name(), ds);
        for (int j = 0; j < ds->FieldCount(); ++j) {
            TField* field = ds->GetField(j);
            // Uses the field's component name, which is what getfield looks up after the ':' of a
            // template text.
            items.AddChildObject(node, field->Name(), field);
        }
    }
}

std::string TDSTreeEditor::StringToAdd() {
    std::string result;
    // Turns the selected dataset or field into a template text. A field component OrdersNo of
    // dataset Orders gives "Orders:OrdersNo"; the dataset node itself gives "Orders:FieldName(?)",
    // whose second part is left to be filled in. An empty result means nothing is to be added, and
    // the button handlers return on it.
    try {
        TTreeNode* node = DatasetTV->GetSelection();
        if (!node) return result;
        // A node without an object is passed on by its caption.
        if (!node->Data()) return std::string(node->Text());
        switch (node->GetLevel()) {
            case 1: {
                TField* field = LiveField(node->Data());
                if (!field)
                    throw EInvalidOperation("The field of node " + std::string(node->Text()) + " no longer exists");
                if (TDataSet* ds = field->DataSet()) result = ds->Name() + ":" + field->Name();
                else result = "DatasetName(?):" + field->Name();
                break;
            }
            case 0: {
                TDataSet* ds = LiveDataSet(node->Data());
                if (!ds)
                    throw EInvalidOperation("The dataset of node " + std::string(node->Text()) + " no longer exists");
                result = ds->Name() + ":" + "FieldName(?)";
                break;
            }
            default: break;
        }
    } catch (...) {
        // Exceptions raised above end here too, so callers see a failure just as they see an empty
        // selection.
        result.clear();
        ShowMessage("StringToAdd");
    }
    return result;
}

void TDSTreeEditor::addDSSnode(TTreeNode* Node) {
    // Adds one level of the master/detail structure and calls itself for each node added. Without
    // a Node it takes datasets that have no master source; with one, those whose master dataset
    // bears the Node's text as its name. If Orders has Customers as master, the result is
    // Customers > Orders.
    if (!DSList) return;
    TTreeNodes& items = StructureTV->Items();
    for (int i = 0; i < DSList->Count(); ++i) {
        // A dataset destroyed since it was listed is on no open form now.
        TDataSet* ds = LiveDataSet(DSList->Get(i));
        if (!ds) continue;
        TDataSource* master = ds->GetDataSource();
        if (!Node) {
            if (master) continue;
        } else {
            if (!master || !master->DataSet() || master->DataSet()->Name() != Node->Text()) continue;
            // Ends the recursion when names repeat. Masters are matched by name, so a dataset A on
            // a second form whose master is also called A would otherwise be added below itself
            // without end.
            if (PathHolds(Node, ds->Name())) continue;
        }
        TTreeNode* n = Node ? items.AddChild(Node, ds->Name()) : items.Add(nullptr, ds->Name());
        // With the box checked each dataset gets two nested nodes of the same name, and its
        // details go below the inner one: Customers > Customers > Orders. The match by name still
        // works because both nodes bear the same text.
        if (WithTitle->GetChecked()) n = items.AddChild(n, ds->Name());
        addDSSnode(n);
    }
}

void TDSTreeEditor::BtnSpyClick(TObject* Sender) {
    // Nodes added or edited by hand go as well; the tree is made anew from the datasets.
    StructureTV->Items().Clear();
    addDSSnode(nullptr);
}

void TDSTreeEditor::BtnAsSonClick(TObject* Sender) {
    TTreeNodes& items = StructureTV->Items();
    // In an empty tree there is no first node, so the selection stays empty and the new node is
    // added at the top level below.
    if (!StructureTV->GetSelection()) StructureTV->SetSelection(items.GetFirstNode());
    const std::string text = StringToAdd();
    if (text.empty()) return;
    TTreeNode* added =
        items.GetCount() == 0 ? items.Add(nullptr, text) : items.AddChild(StructureTV->GetSelection(), text);
    StructureTV->FullExpand();
    // Applies after the first node of an empty tree, so that the next click adds below it.
    if (!StructureTV->GetSelection()) StructureTV->SetSelection(added);
}

void TDSTreeEditor::BtnAsTopClick(TObject* Sender) {
    const std::string text = StringToAdd();
    if (text.empty()) return;
    TTreeNode* added = StructureTV->Items().Add(nullptr, text);
    StructureTV->FullExpand();
    if (!StructureTV->GetSelection()) StructureTV->SetSelection(added);
}

void TDSTreeEditor::BtnEditClick(TObject* Sender) {
    const std::string text = StringToAdd();
    if (text.empty()) return;
    // Only the text changes; the node keeps its place and its children.
    if (TTreeNode* node = StructureTV->GetSelection()) node->SetText(text);
}

void TDSTreeEditor::BtnDeleteClick(TObject* Sender) {
    // The nodes below the selected one are deleted with it.
    if (TTreeNode* node = StructureTV->GetSelection()) node->Delete();
}

void TDSTreeEditor::BtnClearClick(TObject* Sender) { StructureTV->Items().Clear(); }

void TDSTreeEditor::Button2Click(TObject* Sender) {
    // A tree that no navigator can build: the first OK warns and keeps the
    // dialog open; OK again on the same tree keeps it as it is.
    if (auto pair = FindMasterBelowDetail(StructureTV->Items())) {
        std::vector<std::string> lines = StructureTV->SaveToLines();
        // The whole tree's text is compared, so an edit made after the warning brings the warning
        // up again. The return comes before the stream is touched, which still holds the tree as
        // DSEdit saved it.
        if (lines != FWarnedTree) {
            FWarnedTree = std::move(lines);
            ShowMessage("No navigator can build this tree: " + MasterBelowDetailText(*pair) +
                        ". Press OK again to keep the tree as it is.");
            return;
        }
    }
    TMemoryStream& s = ExchangeStream(*this);
    s.SetPosition(0);
    // Without clearing, a tree shorter than the saved one would leave the end of the old text
    // behind it: 120 bytes written over 200 would keep the last 80.
    s.Clear();
    StructureTV->SaveToStream(s);
    Close();
}

// ------------------------------------------------------------------ DSEdit ---

bool DSEdit(TTreeView* Tree) {
    if (!Tree) throw EInvalidOperation("DSEdit needs a tree view to edit");
    // Turns null if the tree view is destroyed while the dialog is open; it is tested after
    // ShowModal before Tree is used again.
    TGuard<TTreeView> tree(Tree);
    // This edit's stream and dialog; the values they replace are restored at
    // the end, so that an edit started inside another leaves the outer one
    // whole.
    struct TRelease {
        // Reads the globals before this edit changes them, so this object has to be created ahead
        // of the assignments below.
        TMemoryStream* OuterStream = stream;
        TDSTreeEditor* OuterDialog = DSTreeEditor;
        std::unique_ptr<TMemoryStream> Stream;
        TGuard<TDSTreeEditor> Dialog;
        ~TRelease() {
            // Runs on every way out, exceptions included. The dialog goes first, while its stream
            // still exists; the guard gives nullptr if the dialog was already destroyed, so it is
            // not freed twice.
            if (TDSTreeEditor* d = Dialog.get()) d->Free();
            Stream.reset();
            stream = OuterStream;
            DSTreeEditor = OuterDialog;
        }
    } release;

    release.Stream = std::make_unique<TMemoryStream>();
    stream = release.Stream.get();
    Tree->SaveToStream(*stream);
    stream->SetPosition(0);
    // Keeps code that runs during construction from taking an outer edit's dialog for this one.
    DSTreeEditor = nullptr;
    // Created without an owner, so TRelease is what frees it.
    release.Dialog = new TDSTreeEditor(nullptr);
    DSTreeEditor = release.Dialog.get();
    DSTreeEditor->ShowModal();
    if (!tree) throw EInvalidOperation("The tree view edited by DSEdit was destroyed while its editor was open");
    stream = release.Stream.get();
    // The dialog's reading or writing has moved the position, and loading has to start at the
    // beginning.
    stream->SetPosition(0);
    TTreeNodes& items = Tree->Items();
    // Holds back the navigators' rebuild until the new nodes are in place, instead of letting them
    // follow the clearing and the loading separately.
    items.BeginUpdate();
    try {
        items.Clear();
        Tree->LoadFromStream(*stream);
        Tree->FullExpand();
    } catch (...) {
        // The update has to be ended here too, but a second exception from doing so is swallowed
        // so that the rethrow below passes on the one that stopped the loading.
        try {
            items.EndUpdate();
        } catch (...) {}
        throw;
    }
    // The tree holds the edit now. Ending the update rebuilds the navigators
    // built from it; one that cannot build from the new templates says why
    // in a message, and the edit stands.
    try {
        items.EndUpdate();
        // A navigator that was active but empty (its templates were empty)
        // has nothing to rebuild from the removal: fill it from the new
        // templates, as a structure tree does after it has been loaded.
        if (auto* st = dynamic_cast<TStructureTree*>(Tree))
            if (TVeskerNavigator* nav = st->Navigator())
                if (nav->Active() && nav->StructureTree() == st && nav->Items().GetCount() == 0)
                    nav->RefreshChildrenNode(nullptr);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
    // Does not tell whether the dialog saved anything: each edit that ends without an exception
    // returns true, and ExecuteVerb then reports a modification to the designer.
    return true;
}

// ---------------------------------------------------- TStructureTreeEditor ---

void TStructureTreeEditor::ExecuteVerb(int Index) {
    // The indexes are those of GetVerb, 0 to edit and 1 to expand. A new verb needs changes here,
    // in GetVerb, which answers every index but 0 with the second caption, and in GetVerbCount.
    if (Index != 0 && Index != 1) return;
    TComponent* component = Component();
    if (!component) throw EInvalidOperation("The component of the structure tree editor no longer exists");
    TTreeView& tree = As<TTreeView>(*component);
    if (Index == 0) {
        if (DSEdit(&tree))
            if (IFormDesigner* designer = Designer()) designer->Modified();
    } else {
        tree.FullExpand();
    }
}

std::string TStructureTreeEditor::GetVerb(int Index) { return Index == 0 ? "Edit" : "Full Expand"; }

int TStructureTreeEditor::GetVerbCount() { return 2; }

}  // namespace vesker
