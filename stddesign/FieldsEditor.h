// FieldsEditor: the field components of datasets at design time.
//
//  - The operations, for the dialogs and for hosts without windows:
//    FieldComponents lists a dataset's field components; DataSetColumns
//    lists the columns the dataset gives (opening it, and its connection,
//    for that when it is closed, and closing them again); AddFieldComponents
//    makes field components for columns; DeleteFieldComponent and
//    MoveFieldComponent remove and reorder them. Each change tells the form
//    designer (when there is one) that the form has been modified.
//  - TFieldsEditor: the dialog of the verb "Fields Editor...": the dataset's
//    field components in order (FieldsTV, node texts their names), "Add
//    Fields..." (the dialog TAddFieldsDialog), "Delete", "Up", "Down" and
//    "Close". Layout from its form resource TFIELDSEDITOR.
//  - TAddFieldsDialog: the columns that no field component reads yet
//    (ColumnsTV); "Add" makes the field of the selected column, "Add All"
//    those of every listed column and closes, "Close" closes. Layout from
//    TADDFIELDSDIALOG.
//  - TDataSetEditor: the component editor of datasets, one verb, "Fields
//    Editor...".
//
// A field component is a field of the column's type (CreateField) owned by
// the dataset's owner (the form or data module), named after the dataset and
// the column (Customers + name: CustomersName; characters that cannot stand
// in a name are left out, the column's first letter and each after one left
// out are capitals, and a number makes it unique in the owner), whose
// FieldName is the column and DataSet the dataset. It is written to the form
// file with the other components and read back with them. The dataset's
// fields follow the order of its field components in the owner, so a move
// changes both.
//
// Fields can change only while the dataset is closed: a change closes an open
// dataset and opens it again afterwards. The dialogs' buttons show an error
// (a database that cannot be reached, a table that is gone) as a message and
// stay open.
//
// Ownership: the dialogs are made and destroyed by the verb; they borrow the
// dataset and the designer through guards. Field components are owned by
// the dataset's owner.
#pragma once

#include "../dsgnintf/DesignIntf.h"
#include "../vcl/ComCtrls.h"
#include "../vcl/Forms.h"
#include "../vcl/StdCtrls.h"
#include "../vcldb/DB.h"

#include <string>
#include <string_view>
#include <vector>

namespace vcl {

// The dataset's field components (not the fields an open dataset makes for
// itself), in its order.
std::vector<TField*> FieldComponents(const TDataSet& dataSet);

// The columns the dataset gives. A closed dataset is opened for it (its
// connection connected) and closed again, its connection disconnected again
// when it was. Raises EDatabaseError naming the dataset and quoting the
// reason when it cannot be opened.
std::vector<TFieldDef> DataSetColumns(TDataSet& dataSet);
// The columns no field component of the dataset reads yet, in column order.
std::vector<TFieldDef> AvailableColumns(TDataSet& dataSet);

// The name a new field component of `column` gets: the dataset's name and
// the column's characters that may stand in a name (see above), unique in
// the owner.
std::string FieldComponentName(const TDataSet& dataSet, std::string_view column);

// Makes a field component for each named column (letter case ignored; a
// name given twice counts once), in the order given, at the end of the
// dataset's fields. All are checked first: a column the dataset does not
// give, or one a field component reads already, raises EDatabaseError and
// nothing is made. Returns the new fields.
std::vector<TField*> AddFieldComponents(TDataSet& dataSet, const std::vector<std::string>& columns,
                                        IFormDesigner* designer);
// The same for every available column (none: nothing happens).
std::vector<TField*> AddAllFieldComponents(TDataSet& dataSet, IFormDesigner* designer);
// Destroys a field component (its references clear through the removal
// notices).
void DeleteFieldComponent(TField& field, IFormDesigner* designer);
// Moves a field component `delta` places among its dataset's fields (and
// among the owner's components); a move past either end stops there. Raises
// EInvalidOperation for a field without a dataset.
void MoveFieldComponent(TField& field, int delta, IFormDesigner* designer);

class TFieldsEditor : public TForm {
    VCL_DECLARE_CLASS(TFieldsEditor)
public:
    // Reads the form resource TFIELDSEDITOR and lists the dataset's fields.
    TFieldsEditor(TComponent* owner, TDataSet& dataSet, IFormDesigner* designer);

    TLabel* FieldsLabel = nullptr;
    TTreeView* FieldsTV = nullptr;
    TButton* BtnAdd = nullptr;
    TButton* BtnDelete = nullptr;
    TButton* BtnUp = nullptr;
    TButton* BtnDown = nullptr;
    TButton* BtnClose = nullptr;

    // Published (bound by name from the form resource).
    void FormCreate(TObject* Sender);
    void BtnAddClick(TObject* Sender);
    void BtnDeleteClick(TObject* Sender);
    void BtnUpClick(TObject* Sender);
    void BtnDownClick(TObject* Sender);

    // The edited dataset; nullptr once it is destroyed.
    TDataSet* DataSet() const { return FDataSet.get(); }
    // Fills FieldsTV again, selecting the field named `select` (or the first).
    void ListFields(const std::string& select = {});

private:
    TField* SelectedField() const;
    TDataSet& CheckDataSet() const;
    TGuard<TDataSet> FDataSet;
    TGuard<IFormDesigner> FDesigner;
};

class TAddFieldsDialog : public TForm {
    VCL_DECLARE_CLASS(TAddFieldsDialog)
public:
    // Reads the form resource TADDFIELDSDIALOG and lists the available
    // columns; raises (from FormCreate) when they cannot be listed.
    TAddFieldsDialog(TComponent* owner, TDataSet& dataSet, IFormDesigner* designer);

    TLabel* ColumnsLabel = nullptr;
    TTreeView* ColumnsTV = nullptr;
    TButton* BtnAdd = nullptr;
    TButton* BtnAddAll = nullptr;
    TButton* BtnClose = nullptr;

    void FormCreate(TObject* Sender);
    void BtnAddClick(TObject* Sender);
    void BtnAddAllClick(TObject* Sender);

    // The fields this dialog made, by name, in order.
    const std::vector<std::string>& Added() const { return FAdded; }

private:
    TDataSet& CheckDataSet() const;
    TGuard<TDataSet> FDataSet;
    TGuard<IFormDesigner> FDesigner;
    std::vector<std::string> FAdded;
};

// The component editor of datasets.
class TDataSetEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    // 0: "Fields Editor...": shows TFieldsEditor modally. Raises
    // EInvalidCast for a component that is not a dataset.
    void ExecuteVerb(int index) override;
    std::string GetVerb(int index) override;  // "Fields Editor..."
    int GetVerbCount() override;              // 1
};

}  // namespace vcl
