/*
 * Creates, deletes and reorders the field components of a dataset, and provides the design-time
 * dialogs that do so. The operations are free functions that close an open dataset, make the
 * change, tell the designer and open the dataset again. TDataSetEditor's verb shows TFieldsEditor,
 * which in turn shows TAddFieldsDialog and afterwards selects the last field that dialog added.
 * The dialogs hold the dataset through a guard and look fields up by name again for each action,
 * so they keep no field pointers between clicks.
 */
#include "FieldsEditor.h"

#include "Connection.h"
#include "Dialogs.h"
#include "SysUtils.h"

#include <algorithm>
#include <exception>

namespace vcl {

namespace {

// The connection a dataset names through its published Connection, if any.
TCustomConnection* ConnectionOf(const TDataSet& ds) {
    // The property is found by name at run time, so a dataset class needs no common base for its
    // connection. No such property, one that is not of class type, or a reference to something
    // other than a TCustomConnection gives nullptr.
    const TPropInfo* prop = ds.ClassType().FindProp("Connection");
    if (!prop || prop->Kind != TTypeKind::Class || !prop->Get) return nullptr;
    const TValue v = prop->Get(ds);
    const auto* ref = std::get_if<TComponentRef>(&v);
    return ref ? dynamic_cast<TCustomConnection*>(ref->Component) : nullptr;
}

// Closes an open dataset for a change of its fields; Reopen opens it again.
class TClosedForChange {
public:
    // Remembers whether the dataset was open before closing it. There is no reopening destructor:
    // each path that should restore the dataset has to call Reopen itself, which lets a failure to
    // open be thrown as an ordinary error.
    explicit TClosedForChange(TDataSet& ds) : FDataSet(&ds), FWasActive(ds.Active()) {
        if (FWasActive) ds.Close();
    }
    void Reopen() {
        TDataSet* ds = FDataSet.get();
        if (!FWasActive || !ds) return;
        // Cleared before the attempt, so a second Reopen does nothing, even after a failed one.
        FWasActive = false;
        try {
            ds->Open();
        } catch (const std::exception& e) {
            throw EDatabaseError("The fields of " + ds->DisplayName() +
                                 " have changed, but it could not be opened again: " + e.what());
        }
    }

private:
    TGuard<TDataSet> FDataSet;
    bool FWasActive;
};

std::string ColumnList(const std::vector<TFieldDef>& columns) {
    std::string s;
    for (const TFieldDef& d : columns) s += (s.empty() ? "" : ", ") + d.Name;
    return s.empty() ? "none" : s;
}

// Looks at field components only, so a default field for the same column does not count as taken.
// The match ignores case.
TField* ComponentFieldFor(const TDataSet& ds, std::string_view column) {
    for (TField* f : FieldComponents(ds))
        if (SameText(f->FieldName(), column)) return f;
    return nullptr;
}

void TellModified(IFormDesigner* designer) {
    if (designer) designer->Modified();
}

}  // namespace

// ------------------------------------------------------------ operations ---

std::vector<TField*> FieldComponents(const TDataSet& dataSet) {
    // Default fields are left out: what remains are the fields that exist as components, in the
    // dataset's own order. The other operations here rely on both points.
    std::vector<TField*> out;
    for (TField* f : dataSet.Fields())
        if (!f->IsDefault()) out.push_back(f);
    return out;
}

std::vector<TFieldDef> DataSetColumns(TDataSet& dataSet) {
    // An open dataset already has its column definitions. A closed one is opened briefly to get
    // them, and is closed again before returning.
    if (dataSet.Active()) return dataSet.FieldDefs().Items();
    TCustomConnection* connection = ConnectionOf(dataSet);
    TGuard<TCustomConnection> conn(connection);
    // Opening the dataset may open its connection too. The earlier state is noted so that a
    // connection found closed is closed again, while one that was already open stays open.
    const bool wasConnected = connection && connection->Connected();
    auto restoreConnection = [&] {
        if (TCustomConnection* c = conn.get(); c && !wasConnected && c->Connected()) c->Close();
    };
    std::vector<TFieldDef> columns;
    try {
        dataSet.Open();
        columns = dataSet.FieldDefs().Items();
        dataSet.Close();
        restoreConnection();
    } catch (const std::exception& e) {
        // The clean-up can fail in its turn, for instance when the connection is broken, so its
        // exceptions are swallowed and the original message survives.
        try {
            if (dataSet.Active()) dataSet.Close();
            restoreConnection();
        } catch (...) {
            // The reason to report is the first one.
        }
        throw EDatabaseError("Cannot list the columns of " + dataSet.DisplayName() + ": " + e.what());
    }
    return columns;
}

std::vector<TFieldDef> AvailableColumns(TDataSet& dataSet) {
    std::vector<TFieldDef> out;
    for (const TFieldDef& d : DataSetColumns(dataSet))
        if (!ComponentFieldFor(dataSet, d.Name)) out.push_back(d);
    return out;
}

std::string FieldComponentName(const TDataSet& dataSet, std::string_view column) {
    auto nameChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Starts from the dataset's name, so equal columns of two datasets get different names: ID
    // becomes CustomersID or OrdersID.
    std::string base = dataSet.Name();
    // The column's first letter, and each after a character left out, in
    // capitals: Customers + "post code" gives CustomersPostCode.
    bool word = true;
    for (char c : column) {
        if (!nameChar(c)) {
            word = true;
            continue;
        }
        base += word && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
        word = false;
    }
    // Without a dataset name, a column such as 2nd would give a name that starts with a digit; the
    // prefix turns it into Field2nd.
    if (!IsValidIdent(base)) base = "Field" + base;
    const TComponent* owner = dataSet.Owner();
    if (!owner || !owner->FindComponent(base)) return base;
    // Numbers are tried from 1 until one is free: with CustomersID and CustomersID1 taken, the
    // result is CustomersID2.
    for (int n = 1;; ++n) {
        const std::string name = base + std::to_string(n);
        if (!owner->FindComponent(name)) return name;
    }
}

std::vector<TField*> AddFieldComponents(TDataSet& dataSet, const std::vector<std::string>& columns,
                                        IFormDesigner* designer) {
    TComponent* owner = dataSet.Owner();
    if (!owner)
        throw EInvalidOperation(dataSet.DisplayName() + " has no form or data module to own its field components");
    const std::vector<TFieldDef> all = DataSetColumns(dataSet);
    // Holds pointers into all, which therefore must stay unchanged until the fields are made. The
    // requested names are all checked in this loop, before the dataset is closed, so an unknown or
    // already used column changes nothing.
    std::vector<const TFieldDef*> chosen;
    for (const std::string& name : columns) {
        auto def = std::find_if(all.begin(), all.end(), [&](const TFieldDef& d) { return SameText(d.Name, name); });
        if (def == all.end())
            throw EDatabaseError(dataSet.DisplayName() + " has no column '" + name +
                                 "' (its columns: " + ColumnList(all) + ")");
        if (TField* f = ComponentFieldFor(dataSet, def->Name))
            throw EDatabaseError(dataSet.DisplayName() + " has a field for column " + def->Name +
                                 " already: " + f->Name());
        // Two requests for one column, such as ID and id, find the same definition and yield one
        // field.
        if (std::find(chosen.begin(), chosen.end(), &*def) == chosen.end()) chosen.push_back(&*def);
    }
    if (chosen.empty()) return {};
    TClosedForChange closed(dataSet);
    std::vector<TField*> made;
    try {
        for (const TFieldDef* def : chosen) {
            TField* f = CreateField(def->DataType, owner);
            // Recorded before the calls that may throw, so the handler below also frees a field
            // that is only half set up.
            made.push_back(f);
            // The name is set at once, so that the search for the next field's name finds this one
            // among the owner's components.
            f->SetName(FieldComponentName(dataSet, def->Name));
            f->SetFieldName(def->Name);
            f->SetDataSet(&dataSet);
        }
    } catch (...) {
        // All or nothing: a failure at the third column also removes the first two, the newest
        // first, before the dataset is opened again.
        for (auto it = made.rbegin(); it != made.rend(); ++it) (*it)->Free();
        try {
            closed.Reopen();
        } catch (...) {
            // The error to report is the one that stopped the change.
        }
        throw;
    }
    // The designer is told before Reopen, which may throw although the new components are there to
    // stay. The delete and move operations keep the same order.
    TellModified(designer);
    closed.Reopen();
    return made;
}

std::vector<TField*> AddAllFieldComponents(TDataSet& dataSet, IFormDesigner* designer) {
    std::vector<std::string> names;
    // Only columns without a field component are passed on, because AddFieldComponents throws for
    // one that has a component already.
    for (const TFieldDef& d : AvailableColumns(dataSet)) names.push_back(d.Name);
    return AddFieldComponents(dataSet, names, designer);
}

void DeleteFieldComponent(TField& field, IFormDesigner* designer) {
    // Read before the field is freed; afterwards the field can no longer be asked for its dataset.
    TDataSet* ds = field.DataSet();
    if (!ds) {
        field.Free();
        TellModified(designer);
        return;
    }
    TClosedForChange closed(*ds);
    field.Free();
    TellModified(designer);
    closed.Reopen();
}

void MoveFieldComponent(TField& field, int delta, IFormDesigner* designer) {
    TDataSet* ds = field.DataSet();
    if (!ds) throw EInvalidOperation(field.DisplayName() + " belongs to no dataset: it has no place to move in");
    std::vector<TField*> order = FieldComponents(*ds);
    const auto from = static_cast<int>(std::find(order.begin(), order.end(), &field) - order.begin());
    if (from == static_cast<int>(order.size()))
        throw EInvalidOperation(field.DisplayName() + " is not a field component of " + ds->DisplayName());
    // Steps past either end stop there: with three fields, index 0 and a delta of 5 give 2. A
    // field already at the end returns below without closing the dataset.
    const int to = std::clamp(from + delta, 0, static_cast<int>(order.size()) - 1);
    if (to == from) return;
    TClosedForChange closed(*ds);
    // One neighbour at a time: the two swap their places among the owner's
    // components too, so that the form file keeps the dataset's order.
    for (int i = from; i != to; i += to > from ? 1 : -1) {
        // Moving A from 0 to 2 in A, B, C swaps it with B and then with C, giving B, C, A; the
        // fields passed keep their relative order.
        const int j = to > from ? i + 1 : i - 1;
        TField* a = order[static_cast<std::size_t>(i)];
        TField* b = order[static_cast<std::size_t>(j)];
        if (a->Owner() && a->Owner() == b->Owner()) {
            // Both indexes are read before either is set, since setting the first may shift the
            // other component.
            const int ia = a->ComponentIndex(), ib = b->ComponentIndex();
            a->SetComponentIndex(ib);
            b->SetComponentIndex(ia);
        }
        std::swap(order[static_cast<std::size_t>(i)], order[static_cast<std::size_t>(j)]);
    }
    // Every field is detached before the first is attached again, so that the dataset takes them
    // up in the new order rather than inserting among those still there.
    for (TField* f : order) f->SetDataSet(nullptr);
    for (TField* f : order) f->SetDataSet(ds);
    TellModified(designer);
    closed.Reopen();
}

// ----------------------------------------------------------- TFieldsEditor ---

const TClassInfo& TFieldsEditor::StaticClass() {
    using P = Published<TFieldsEditor>;
    static const TClassInfo info =
        MakeClassInfo<TFieldsEditor, TForm>("TFieldsEditor", {},
                                            {
                                                P::Method("FormCreate", &TFieldsEditor::FormCreate),
                                                P::Method("BtnAddClick", &TFieldsEditor::BtnAddClick),
                                                P::Method("BtnDeleteClick", &TFieldsEditor::BtnDeleteClick),
                                                P::Method("BtnUpClick", &TFieldsEditor::BtnUpClick),
                                                P::Method("BtnDownClick", &TFieldsEditor::BtnDownClick),
                                            },
                                            {},
                                            {
                                                P::Field("FieldsLabel", &TFieldsEditor::FieldsLabel),
                                                P::Field("FieldsTV", &TFieldsEditor::FieldsTV),
                                                P::Field("BtnAdd", &TFieldsEditor::BtnAdd),
                                                P::Field("BtnDelete", &TFieldsEditor::BtnDelete),
                                                P::Field("BtnUp", &TFieldsEditor::BtnUp),
                                                P::Field("BtnDown", &TFieldsEditor::BtnDown),
                                                P::Field("BtnClose", &TFieldsEditor::BtnClose),
                                            });
    return info;
}

TFieldsEditor::TFieldsEditor(TComponent* owner, TDataSet& dataSet, IFormDesigner* designer)
    : TForm(owner), FDataSet(&dataSet), FDesigner(designer) {
    if (!InitForm()) throw EInvalidOperation("The form resource TFIELDSEDITOR of " + ClassName() + " is missing");
}

TDataSet& TFieldsEditor::CheckDataSet() const {
    if (TDataSet* ds = FDataSet.get()) return *ds;
    throw EInvalidOperation("The dataset of the fields editor no longer exists");
}

void TFieldsEditor::FormCreate(TObject* Sender) {
    SetCaption("Fields of " + CheckDataSet().DisplayName());
    ListFields();
}

// Rebuilds the list from the dataset. The node named by select becomes the selection; with an
// empty or unknown name it is the first node. A dataset that is gone leaves the list empty.
void TFieldsEditor::ListFields(const std::string& select) {
    TTreeNodes& items = FieldsTV->Items();
    items.Clear();
    TTreeNode* selected = nullptr;
    if (TDataSet* ds = FDataSet.get())
        for (TField* f : FieldComponents(*ds)) {
            TTreeNode* n = items.Add(nullptr, f->Name());
            if (!selected && !select.empty() && SameText(f->Name(), select)) selected = n;
        }
    FieldsTV->SetSelection(selected ? selected : items.GetFirstNode());
}

TField* TFieldsEditor::SelectedField() const {
    // The node carries only the component's name, so the field is searched for afresh. A field
    // freed or renamed since the list was built gives nullptr instead of a stale pointer.
    TTreeNode* node = FieldsTV->GetSelection();
    TDataSet* ds = FDataSet.get();
    if (!node || !ds) return nullptr;
    for (TField* f : FieldComponents(*ds))
        if (f->Name() == node->Text()) return f;
    return nullptr;
}

void TFieldsEditor::BtnAddClick(TObject* Sender) {
    try {
        TOwned<TAddFieldsDialog> dialog(new TAddFieldsDialog(nullptr, CheckDataSet(), FDesigner.get()));
        dialog->ShowModal();
        const std::vector<std::string> added = dialog->Added();
        // Must come before ListFields, which clears the nodes the selection is read from. When the
        // dialog added nothing, the field selected before stays selected.
        TField* current = SelectedField();
        ListFields(!added.empty() ? added.back() : current ? current->Name() : std::string());
    } catch (const std::exception& e) {
        ListFields();
        ShowMessage(e.what());
    }
}

void TFieldsEditor::BtnDeleteClick(TObject* Sender) {
    try {
        TField* f = SelectedField();
        if (!f) return;
        const std::vector<TField*> before = FieldComponents(CheckDataSet());
        // The position is taken before the deletion, because f must not be used after it.
        const auto at = std::find(before.begin(), before.end(), f) - before.begin();
        DeleteFieldComponent(*f, FDesigner.get());
        const std::vector<TField*> after = FieldComponents(CheckDataSet());
        // Selects the field that moved into the gap, or the new last one: deleting index 2 of
        // three gives min(2, 1) = 1. Deleting the only field gives -1, which the signed type
        // allows, and so no name.
        const auto next = std::min<std::ptrdiff_t>(at, static_cast<std::ptrdiff_t>(after.size()) - 1);
        ListFields(next >= 0 ? after[static_cast<std::size_t>(next)]->Name() : std::string());
    } catch (const std::exception& e) {
        ListFields();
        ShowMessage(e.what());
    }
}

void TFieldsEditor::BtnUpClick(TObject* Sender) {
    try {
        if (TField* f = SelectedField()) {
            MoveFieldComponent(*f, -1, FDesigner.get());
            ListFields(f->Name());
        }
    } catch (const std::exception& e) {
        // The move may have succeeded before reopening the dataset failed, so the list is rebuilt
        // before the message appears.
        ListFields();
        ShowMessage(e.what());
    }
}

void TFieldsEditor::BtnDownClick(TObject* Sender) {
    try {
        if (TField* f = SelectedField()) {
            MoveFieldComponent(*f, 1, FDesigner.get());
            ListFields(f->Name());
        }
    } catch (const std::exception& e) {
        ListFields();
        ShowMessage(e.what());
    }
}

// -------------------------------------------------------- TAddFieldsDialog ---

const TClassInfo& TAddFieldsDialog::StaticClass() {
    using P = Published<TAddFieldsDialog>;
    static const TClassInfo info =
        MakeClassInfo<TAddFieldsDialog, TForm>("TAddFieldsDialog", {},
                                               {
                                                   P::Method("FormCreate", &TAddFieldsDialog::FormCreate),
                                                   P::Method("BtnAddClick", &TAddFieldsDialog::BtnAddClick),
                                                   P::Method("BtnAddAllClick", &TAddFieldsDialog::BtnAddAllClick),
                                               },
                                               {},
                                               {
                                                   P::Field("ColumnsLabel", &TAddFieldsDialog::ColumnsLabel),
                                                   P::Field("ColumnsTV", &TAddFieldsDialog::ColumnsTV),
                                                   P::Field("BtnAdd", &TAddFieldsDialog::BtnAdd),
                                                   P::Field("BtnAddAll", &TAddFieldsDialog::BtnAddAll),
                                                   P::Field("BtnClose", &TAddFieldsDialog::BtnClose),
                                               });
    return info;
}

TAddFieldsDialog::TAddFieldsDialog(TComponent* owner, TDataSet& dataSet, IFormDesigner* designer)
    : TForm(owner), FDataSet(&dataSet), FDesigner(designer) {
    if (!InitForm()) throw EInvalidOperation("The form resource TADDFIELDSDIALOG of " + ClassName() + " is missing");
}

TDataSet& TAddFieldsDialog::CheckDataSet() const {
    if (TDataSet* ds = FDataSet.get()) return *ds;
    throw EInvalidOperation("The dataset of the Add Fields dialog no longer exists");
}

void TAddFieldsDialog::FormCreate(TObject* Sender) {
    TDataSet& ds = CheckDataSet();
    SetCaption("Add Fields to " + ds.DisplayName());
    TTreeNodes& items = ColumnsTV->Items();
    // Listing the columns opens a closed dataset for a moment, so filling the dialog can fail with
    // a database error.
    for (const TFieldDef& d : AvailableColumns(ds)) items.Add(nullptr, d.Name);
    ColumnsTV->SetSelection(items.GetFirstNode());
}

void TAddFieldsDialog::BtnAddClick(TObject* Sender) {
    TTreeNode* node = ColumnsTV->GetSelection();
    if (!node) return;
    try {
        for (TField* f : AddFieldComponents(CheckDataSet(), {std::string(node->Text())}, FDesigner.get()))
            FAdded.push_back(f->Name());
        // The neighbour is chosen while the node still exists: the next one, else the previous
        // one. After the last node is deleted there is no selection, and a further click returns
        // at once. An error above leaves the node in the list.
        TTreeNode* next = node->GetNextSibling() ? node->GetNextSibling() : node->GetPrevSibling();
        node->Delete();
        ColumnsTV->SetSelection(next);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

void TAddFieldsDialog::BtnAddAllClick(TObject* Sender) {
    // The names go to AddFieldComponents in a single call, so if one column fails none is added,
    // and both the list and the dialog stay as they were.
    std::vector<std::string> names;
    for (TTreeNode* n = ColumnsTV->Items().GetFirstNode(); n; n = n->GetNextSibling())
        names.push_back(std::string(n->Text()));
    try {
        for (TField* f : AddFieldComponents(CheckDataSet(), names, FDesigner.get())) FAdded.push_back(f->Name());
        ColumnsTV->Items().Clear();
        // Ends the modal dialog, since no column is left to choose; adding a single column leaves
        // it open for more.
        SetModalResult(mrOk);
    } catch (const std::exception& e) {
        ShowMessage(e.what());
    }
}

// ---------------------------------------------------------- TDataSetEditor ---

void TDataSetEditor::ExecuteVerb(int index) {
    if (index != 0) return;
    TComponent* component = Component();
    if (!component) throw EInvalidOperation("The dataset of the fields editor no longer exists");
    TDataSet& ds = As<TDataSet>(*component);
    TOwned<TFieldsEditor> dialog(new TFieldsEditor(nullptr, ds, Designer()));
    dialog->ShowModal();
}

std::string TDataSetEditor::GetVerb(int index) { return index == 0 ? "Fields Editor..." : std::string(); }

// Has to agree with GetVerb and ExecuteVerb, which know index 0 only.
int TDataSetEditor::GetVerbCount() { return 1; }

}  // namespace vcl
