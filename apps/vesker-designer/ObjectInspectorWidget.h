// ObjectInspectorWidget: the object inspector, a property grid for the
// selected component.
//
// Two tabs, Properties and Events, each a two-column grid (name, value) with
// the component's rows (InspectorRows) in declaration order; a nested object
// (Font) is a row that opens onto its own properties, and a set opens onto a
// check item per member. Each value has the editor its type calls for:
//  - integers, floats and strings: a line edit (strings without their
//    quotes), taken on Enter or when the focus leaves it;
//  - booleans: a check box;
//  - enumerations and component references: a drop-down list (the
//    references: the compatible components, "" for none);
//  - sets: the members' check items;
//  - string lists and data blocks (a tree view's Items): a button that opens
//    a multi-line editor;
//  - events: an editable drop-down of the root's published methods.
// Every change goes through the root's TFormEditor (SetProperty); a refused
// one is reported through OnError and the grid shows the value kept.
//
// Ownership: the inspector borrows the component (a guard, with its name and
// root to find it again after an undo replaced it) and the editor, which the
// window keeps alive while the component is shown; SetComponent(nullptr)
// clears it.
#pragma once

#include "Classes.h"
#include "ObjectInspector.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;

namespace vcl {
class TFormEditor;
}  // namespace vcl

namespace vesker {

// The text of a string as the form file writes it ('It''s'+#10+'ok'), or
// nothing when it is not one.
std::optional<std::string> FormStringText(const std::string& quoted);

class TObjectInspector : public QWidget {
public:
    explicit TObjectInspector(QWidget* parent = nullptr);

    // Shows a component's rows (nullptr: none). `editor` edits its root.
    void SetComponent(vcl::TComponent* component, vcl::TFormEditor* editor);
    // The component shown, found again by name when its object was
    // replaced; nullptr when none.
    vcl::TComponent* Component() const;
    // Reads the rows again (after any change).
    void Refresh();

    QTabWidget* Tabs() const { return FTabs; }
    QTreeWidget* Properties() const { return FProperties; }
    QTreeWidget* Events() const { return FEvents; }
    // The grid item of a row ("Font.Size", "OnRejust"), nullptr when none.
    QTreeWidgetItem* Item(const std::string& row) const;
    // The editor widget of a row's value, nullptr for rows edited by check
    // items.
    QWidget* Editor(const std::string& row) const;
    // The rows shown.
    const std::vector<vcl::TInspectorRow>& Rows() const { return FRows; }

    // Sets a row's value from its form-file text, as the row's editor does;
    // returns whether it was accepted (a refusal goes to OnError).
    bool Commit(const std::string& row, const std::string& text);

    // Reports a refused value (the setter's message).
    std::function<void(const std::string& message)> OnError;
    // Opens the multi-line editor of a row; returns the edited text, or
    // nothing when cancelled. Default: a modal dialog.
    std::function<std::optional<std::string>(const std::string& row, const std::string& text)> OnEditLines;

private:
    void Rebuild();
    bool CommitFrom(unsigned generation, const std::string& row, const std::string& text);
    void AddRow(const vcl::TInspectorRow& row, QTreeWidgetItem* parent);
    QWidget* MakeEditor(const vcl::TInspectorRow& row, QTreeWidgetItem* item);
    void SetChanged(QTreeWidgetItem* member);
    std::optional<std::string> EditLines(const std::string& row, const std::string& text);

    QLabel* FTitle = nullptr;
    QTabWidget* FTabs = nullptr;
    QTreeWidget* FProperties = nullptr;
    QTreeWidget* FEvents = nullptr;
    vcl::TGuard<vcl::TComponent> FComponent;
    vcl::TGuard<vcl::TComponent> FRoot;
    std::string FName;
    vcl::TFormEditor* FEditor = nullptr;
    std::vector<vcl::TInspectorRow> FRows;
    bool FCommitting = false;
    bool FRebuildPending = false;
    bool FFilling = false;
    unsigned FGeneration = 0;
};

}  // namespace vesker
