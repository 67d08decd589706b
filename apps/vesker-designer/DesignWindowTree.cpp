/*
 * Keeps the component tree in step with the host's open roots and turns what is chosen in it into
 * components. A tree item stores its root's address and a component name, and ComponentOf looks
 * both up afresh in FHost. Choosing through Select or SetCurrent ends in SelectionChanged, which
 * records the choice in FSelection and passes it on to the inspector, surfaces, actions and
 * titles. BuildComponents uses FSelection to restore the choice after refilling the tree, and
 * FBuilding is set while code, not the user, alters the tree. The last methods answer requests
 * about a single component or root.
 */
#include "DesignWindow.h"
#include "DesignWindowParts.h"

#include "Controls.h"
#include "DesignIntf.h"
#include "Dialogs.h"
#include "Filer.h"
#include "FormEditor.h"
#include "FormTextView.h"
#include "Forms.h"
#include "HostWindows.h"
#include "ObjectInspectorWidget.h"
#include "Packages.h"
#include "PaletteBar.h"
#include "QtWidgetSet.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QSplitter>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <unordered_set>

namespace vesker {

using namespace vcl;
using namespace designwindow;

// ---------------------------------------------------- component tree ---

void TDesignWindow::BuildComponents() {
    // The selection stays: the same objects, or those of the same names
    // (an undo makes new objects).
    struct TKept {
        // The guards follow an object through a rename; the name finds its successor when the
        // object itself has been replaced.
        TGuard<TComponent> Root, Object;
        std::string Name;
    };
    std::vector<TKept> kept;
    // The objects last selected: the tree's items find theirs by name, and a
    // rename has changed it by now.
    for (const TSelected& s : FSelection) kept.push_back({s.Root, s.Object, s.Name});
    // Read before the tree is cleared. If the current item no longer leads to a component, the
    // root of the last recorded selection is used.
    TComponent* currentRoot = RootOf(Current());
    if (!currentRoot && !FSelection.empty()) currentRoot = FSelection.front().Root.get();
    FBuilding = true;
    FComponents->clear();
    for (const auto& f : FHost.Forms()) {
        TComponent& root = *f.Root;
        const QVariant key = QVariant::fromValue(reinterpret_cast<quintptr>(&root));
        auto* top = new QTreeWidgetItem(FComponents, {Q(root.Name()), Q(root.ClassName())});
        top->setData(0, kRootRole, key);
        top->setToolTip(0, Q(f.FileName));
        for (TComponent* c : root.Components()) {
            auto* item = new QTreeWidgetItem(top, {Q(c->Name()), Q(c->ClassName())});
            item->setData(0, kRootRole, key);
            // Root items get no name here, and that is how ComponentOf tells a root from a
            // component.
            item->setData(0, kNameRole, Q(c->Name()));
            item->setIcon(0, ClassIcon(c->ClassType(), *style()));
        }
        top->setExpanded(true);
    }
    std::vector<TComponent*> again;
    for (TKept& k : kept) {
        TComponent* root = k.Root.get();
        // A root closed since then takes its part of the selection with it.
        if (!root) continue;
        TComponent* c = k.Object.get();
        // If the object is gone or no longer belongs to this root, the name decides. After an undo
        // the old Button1 is destroyed, and FindComponent returns the new Button1. The root is
        // compared separately because it is not among its own components.
        if (!c || RootOf(c) != root) c = k.Name == root->Name() ? root : root->FindComponent(k.Name);
        if (c) again.push_back(c);
    }
    QTreeWidgetItem* first = nullptr;
    for (int i = 0; i < FComponents->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = FComponents->topLevelItem(i);
        std::vector<QTreeWidgetItem*> items{top};
        for (int j = 0; j < top->childCount(); ++j) items.push_back(top->child(j));
        for (QTreeWidgetItem* item : items)
            if (std::find(again.begin(), again.end(), ComponentOf(item)) != again.end()) {
                item->setSelected(true);
                if (!first) first = item;
            }
    }
    if (!first) {
        // Nothing kept: the root that was chosen, else the one opened last.
        for (int i = 0; i < FComponents->topLevelItemCount() && !first; ++i)
            if (ComponentOf(FComponents->topLevelItem(i)) == currentRoot) first = FComponents->topLevelItem(i);
        if (!first && FComponents->topLevelItemCount() > 0)
            first = FComponents->topLevelItem(FComponents->topLevelItemCount() - 1);
        if (first) first->setSelected(true);
    }
    // NoUpdate makes the item current without touching the selection, which would otherwise shrink
    // to this one item.
    if (first) FComponents->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    FBuilding = false;
    // FSelection now points at the new objects. SelectionChanged is not called, so callers that
    // need the inspector updated do that themselves.
    KeepSelection();
}

// Records names next to the guards, as they are now, for the next BuildComponents.
void TDesignWindow::KeepSelection() {
    FSelection.clear();
    for (TComponent* c : Selected())
        FSelection.push_back({TGuard<TComponent>(RootOf(c)), TGuard<TComponent>(c), c->Name()});
}

// ------------------------------------------------------------- choosing ---

TComponent* TDesignWindow::ComponentOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    // The stored address is only compared with the open roots and never followed, so an item left
    // from a closed root gives null.
    const auto key = item->data(0, kRootRole).value<quintptr>();
    for (const auto& f : FHost.Forms()) {
        if (reinterpret_cast<quintptr>(f.Root.get()) != key) continue;
        const QString name = item->data(0, kNameRole).toString();
        return name.isEmpty() ? f.Root.get() : f.Root->FindComponent(name.toStdString());
    }
    return nullptr;
}

TComponent* TDesignWindow::Current() const {
    QTreeWidgetItem* item = FComponents->currentItem();
    // In a multiple selection the current item can be deselected and still be current, so it
    // counts only while selected. Otherwise the first selected item is taken.
    if (item && item->isSelected()) return ComponentOf(item);
    const QList<QTreeWidgetItem*> selected = FComponents->selectedItems();
    return selected.isEmpty() ? nullptr : ComponentOf(selected.front());
}

// Lists the selection in tree order, over all roots. Items whose component can no longer be found
// are left out.
std::vector<TComponent*> TDesignWindow::Selected() const {
    std::vector<TComponent*> out;
    for (QTreeWidgetItemIterator it(FComponents); *it; ++it)
        if ((*it)->isSelected())
            if (TComponent* c = ComponentOf(*it)) out.push_back(c);
    return out;
}

void TDesignWindow::SetCurrent(TComponent* component) {
    // Null, or a component outside the open roots, leaves the selection as it is.
    if (TComponent* root = RootOf(component)) Select(*root, {component});
}

// The tree allows a selection across several forms, while an edit works on one, so this keeps only
// the part under the given root.
std::vector<TComponent*> TDesignWindow::Selection(TComponent& root) {
    std::vector<TComponent*> out;
    for (TComponent* c : Selected())
        if (RootOf(c) == &root) out.push_back(c);
    return out;
}

// Replaces the selection of the whole tree, including items under other roots. An empty list
// clears it.
void TDesignWindow::Select(TComponent& root, const std::vector<TComponent*>& components) {
    FBuilding = true;
    FComponents->clearSelection();
    QTreeWidgetItem* first = nullptr;
    // One walk over the tree, whatever the number chosen.
    std::unordered_set<TComponent*> wanted(components.begin(), components.end());
    for (QTreeWidgetItemIterator it(FComponents); *it; ++it) {
        TComponent* c = ComponentOf(*it);
        if (!c || !wanted.count(c) || RootOf(c) != &root) continue;
        (*it)->setSelected(true);
        // The first component of the list becomes the current one, whatever the tree order. For
        // {Button2, Button1} the walk may meet Button1 first, but Button2 replaces it and is shown
        // in the inspector.
        if (!first || c == components.front()) first = *it;
    }
    if (first) {
        FComponents->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        FComponents->scrollToItem(first);
    }
    FBuilding = false;
    // Called once at the end, instead of for each item selected above.
    SelectionChanged();
}

void TDesignWindow::SelectionChanged() {
    // Recorded first, so that a rebuild from here on finds the new choice.
    KeepSelection();
    TComponent* c = Current();
    TComponent* root = RootOf(c);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    // The inspector is left alone while its component is the same.
    if (c != FInspector->Component()) FInspector->SetComponent(c, editor);
    for (auto& w : FRoots)
        if (w->Surface) w->Surface->update();
    UpdateActions();
    UpdateTitles();
}

// Climbs the owners until one is an open root, so a root gives itself. Null in, or no open root on
// the way, gives null.
TComponent* TDesignWindow::RootOf(TComponent* component) const {
    for (const auto& f : FHost.Forms())
        for (TComponent* c = component; c; c = c->Owner())
            if (c == f.Root.get()) return c;
    return nullptr;
}

TComponent* TDesignWindow::ChosenRoot() const {
    // The tree's choice comes first, then the root whose window is active, then the first open
    // root. Null is returned only when no root is open.
    if (TComponent* root = RootOf(Current())) return root;
    // The root whose window is active.
    for (const auto& w : FRoots) {
        TComponent* root = w->Root.get();
        if (!root) continue;
        QWidget* window = w->Surface ? w->Surface->window() : nullptr;
        if (window && window->isActiveWindow()) return root;
    }
    return FHost.Forms().empty() ? nullptr : FHost.Forms().front().Root.get();
}

// Gives null for a root without an entry in Windows, so callers must check before using the
// editor.
TFormEditor* TDesignWindow::EditorOf(TComponent& root) { return Windows(root) ? FHost.EditorOf(root) : nullptr; }

TDesignSurface* TDesignWindow::SurfaceOf(TComponent& root) const {
    const TRootWindows* w = Windows(root);
    return w ? w->Surface.data() : nullptr;
}

const TClassInfo* TDesignWindow::ChosenClass() { return FPalette->ChosenClass(); }

void TDesignWindow::Placed(TComponent& component) {
    // One choice in the palette places one component; the next needs a new choice.
    FPalette->Clear();
    FStatus->setText(tr("Placed %1 (%2)").arg(Q(component.Name()), Q(component.ClassName())));
}

void TDesignWindow::ShowVerbs(TComponent& component, const QPoint& globalPos) { ShowVerbMenu(component, globalPos); }

void TDesignWindow::Edit(TComponent& component) {
    // The component is handed to Later and comes back as the argument x, so the lambda captures no
    // reference to it. CloseRoot does the same with its root.
    Later(component, [this](TComponent& x) { EditComponent(x); });
}

void TDesignWindow::CloseRoot(TComponent& root) {
    Later(root, [this](TComponent& r) { CloseForm(r); });
}

}  // namespace vesker
