// STEditor: the structure editor dialog and the structure tree's component
// editor.
//
//  - TDSTreeEditor: the modal dialog in which a developer composes the
//    template texts of a structure tree. Its left tree (StructureTV) is a
//    working copy of the edited tree; its right tree (DatasetTV) lists every
//    dataset owned by an open form or data module, each with its fields. The
//    buttons copy a "DatasetName:FieldName" text for the selected dataset or
//    field into the left tree, replace, delete or clear nodes, or derive a
//    skeleton from the datasets' master/detail links ("Spy"). "OK" writes the
//    left tree into the exchange stream and closes the dialog; for a tree
//    that no navigator can build (a master template below its detail) it
//    first warns and stays open, and a second OK on the same tree keeps it. The dialog's
//    layout and handler bindings come from its form resource TDSTREEEDITOR.
//  - DSEdit: one whole edit of a tree view: its nodes go into the exchange
//    stream, the dialog is shown modally on them, and the tree is reloaded
//    from the stream.
//  - TStructureTreeEditor: the component editor of TStructureTree, verbs
//    "Edit" (DSEdit, then the designer's modified notice) and "Full Expand".
//
// Ownership:
//  - The dialog's fields are the components of its form resource, owned by
//    the dialog (borrowed pointers, valid while it lives).
//  - `stream` and `DSTreeEditor` are borrowed views of the exchange stream
//    and the dialog that the running DSEdit owns; both are empty between
//    edits (a nested edit restores the outer edit's values when it ends).
//  - `DSList` owns the list of the datasets the last dialog found (the list
//    borrows the datasets); it is released with the dialog that made it.
//  - DatasetTV's node data are borrowed datasets (top level) and fields
//    (children). They are checked to be still alive before use, because a
//    dataset may be destroyed while the dialog is open.
#pragma once

#include "../dsgnintf/DesignIntf.h"
#include "../vcl/ComCtrls.h"
#include "../vcl/Forms.h"
#include "../vcl/StdCtrls.h"

#include <memory>
#include <string>
#include <vector>

namespace vesker {

class TDSTreeEditor : public vcl::TForm {
    VCL_DECLARE_CLASS(TDSTreeEditor)
public:
    // Reads the form resource TDSTREEEDITOR, which runs FormCreate: the
    // dataset list and tree are filled and StructureTV is loaded from
    // `stream`. Raises EInvalidOperation (from FormCreate) when `stream` is
    // empty.
    explicit TDSTreeEditor(vcl::TComponent* AOwner);
    ~TDSTreeEditor() override;

    // The components of the form resource, in the order of the resource.
    vcl::TLabel* Label1 = nullptr;
    vcl::TLabel* Label2 = nullptr;
    vcl::TTreeView* StructureTV = nullptr;
    vcl::TTreeView* DatasetTV = nullptr;
    vcl::TButton* BtnSpy = nullptr;
    vcl::TButton* BtnAsSon = nullptr;
    vcl::TButton* BtnAsTop = nullptr;
    vcl::TButton* BtnDelete = nullptr;
    vcl::TButton* BtnClear = nullptr;
    vcl::TButton* BtnEdit = nullptr;
    vcl::TButton* Button2 = nullptr;
    vcl::TCheckBox* WithTitle = nullptr;
    vcl::TButton* Button1 = nullptr;
    vcl::TButton* Button3 = nullptr;

    // Published (bound by name from the form resource).
    void FormCreate(vcl::TObject* Sender);
    // A new DSList with the datasets owned by the screen's forms, then by its
    // data modules, each root's in component order.
    void formDSList();
    // One top-level node per dataset of DSList (data: the dataset), with a
    // child per field (data: the field), texts the component names.
    void addDSFieldName();
    // Adds under Node the datasets whose master dataset bears Node's text
    // (Node empty: the datasets that follow no master), each with its own
    // details, depth first. A dataset whose name already stands on Node's
    // path from the top is not added again (names can form a loop).
    void addDSSnode(vcl::TTreeNode* Node);
    void BtnSpyClick(vcl::TObject* Sender);
    void BtnAsSonClick(vcl::TObject* Sender);
    void BtnAsTopClick(vcl::TObject* Sender);
    void BtnEditClick(vcl::TObject* Sender);
    void BtnDeleteClick(vcl::TObject* Sender);
    void BtnClearClick(vcl::TObject* Sender);
    void Button2Click(vcl::TObject* Sender);

    // The template text for the node selected in DatasetTV, or "" when there
    // is none to give. Guarded: any error gives "" and the message
    // "StringToAdd".
    std::string StringToAdd();

private:
    // The tree the last OK warned of (see Button2Click).
    std::vector<std::string> FWarnedTree;
};

// The exchange stream of the running edit (borrowed; empty between edits).
extern vcl::TMemoryStream* stream;
// The dialog of the running edit (borrowed; empty between edits).
extern TDSTreeEditor* DSTreeEditor;
// The datasets the last created dialog found, in the order found; released
// with that dialog.
extern std::unique_ptr<vcl::TList> DSList;

// One edit of Tree through the dialog (see the unit's header). Returns true
// whenever it returns normally. The stream and the dialog it made are
// released however it ends. Tree's nodes are cleared and reloaded inside one
// BeginUpdate/EndUpdate, so that navigators built from a structure tree let
// go of the old template nodes and rebuild once from the new ones; a
// navigator that cannot build from them shows its error as a message. Raises
// EInvalidOperation for an empty Tree or one destroyed while the dialog was
// open.
bool DSEdit(vcl::TTreeView* Tree);

// The component editor of TStructureTree.
class TStructureTreeEditor : public vcl::TComponentEditor {
public:
    using vcl::TComponentEditor::TComponentEditor;

    // 0: "Edit": DSEdit on the component, then the designer's modified
    // notice (when there is a designer). 1: "Full Expand": expands every node
    // and tells nobody. Other indexes do nothing. Both raise EInvalidCast for
    // a component that is not a tree view (and EInvalidOperation when it is
    // gone).
    void ExecuteVerb(int Index) override;
    // "Edit" for 0, "Full Expand" for every other index.
    std::string GetVerb(int Index) override;
    // 2.
    int GetVerbCount() override;
};

}  // namespace vesker
