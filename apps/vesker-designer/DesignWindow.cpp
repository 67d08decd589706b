#include "DesignWindow.h"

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

namespace {

constexpr int kRootRole = Qt::UserRole;      // the root's address (compared only)
constexpr int kNameRole = Qt::UserRole + 1;  // a component's name; empty for the root

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string BaseName(const std::string& path) { return QFileInfo(Q(path)).fileName().toStdString(); }

// A pane with a caption above it.
QWidget* Captioned(const QString& caption, QWidget* content) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* label = new QLabel(caption);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    layout->addWidget(content, 1);
    return box;
}

// Gives a control and every control it holds their windows, parents first.
void MakeHandles(TControl& control) {
    control.HandleNeeded();
    if (auto* w = dynamic_cast<TWinControl*>(&control))
        for (std::size_t i = 0; i < w->Controls().size(); ++i) MakeHandles(*w->Controls()[i]);
}

} // namespace

TDesignWindow::TDesignWindow(TDesignHost& host) : FHost(host) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    FPalette = new TPaletteBar;
    layout->addWidget(FPalette);

    FComponents = new QTreeWidget;
    FComponents->setObjectName("Components");
    FComponents->setColumnCount(2);
    FComponents->setHeaderLabels({tr("Component"), tr("Class")});
    FComponents->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    FComponents->header()->setStretchLastSection(true);
    FComponents->setContextMenuPolicy(Qt::CustomContextMenu);
    FComponents->setSelectionMode(QAbstractItemView::ExtendedSelection);
    FComponents->setIndentation(14);
    FInspector = new TObjectInspector;
    FInspector->OnError = [this](const std::string& m) { ShowError(m); };
    FMessages = new QListWidget;
    FMessages->setObjectName("Messages");

    auto* panes = new QSplitter(Qt::Horizontal);
    panes->addWidget(Captioned(tr("Forms and components"), FComponents));
    panes->addWidget(Captioned(tr("Object Inspector"), FInspector));
    panes->setStretchFactor(0, 2);
    panes->setStretchFactor(1, 3);
    panes->setSizes({300, 450});
    auto* rows = new QSplitter(Qt::Vertical);
    rows->addWidget(panes);
    rows->addWidget(Captioned(tr("Messages"), FMessages));
    rows->setStretchFactor(0, 5);
    rows->setStretchFactor(1, 1);
    rows->setSizes({400, 70});
    layout->addWidget(rows, 1);
    setCentralWidget(central);
    FStatus = new QLabel;
    statusBar()->addWidget(FStatus, 1);

    connect(FComponents, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (TComponent* c = ComponentOf(FComponents->itemAt(at))) {
            if (!FComponents->itemAt(at)->isSelected()) SetCurrent(c);
            ShowVerbMenu(*c, FComponents->viewport()->mapToGlobal(at));
        }
    });
    connect(FComponents, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (TComponent* c = ComponentOf(item)) Later(*c, [this](TComponent& x) { EditComponent(x); });
    });
    connect(FComponents, &QTreeWidget::itemSelectionChanged, this, [this] {
        if (!FBuilding) SelectionChanged();
    });

    BuildMenus();
    for (const auto& f : FHost.Forms()) Attach(*f.Root);
    BuildComponents();
    SelectionChanged();
    resize(kWidth, kHeight);
    UpdateTitles();
    RefreshMessages();
    qApp->installEventFilter(this);
    FFiltering = true;
}

TDesignWindow::~TDesignWindow() {
    if (FFiltering) qApp->removeEventFilter(this);
    FInspector->SetComponent(nullptr, nullptr);
    // The designers and roots outlive the window: their notices must not
    // reach it, and the editors go before the roots they borrow.
    for (const auto& f : FHost.Forms()) {
        f.Designer->OnModified = nullptr;
        if (f.Editor) f.Editor->OnChanged = nullptr;
    }
    for (auto& w : FRoots) {
        delete w->Surface.data();
        delete w->Text.data();
    }
    FRoots.clear();
}

// ------------------------------------------------------------- building ---

QAction* TDesignWindow::Action(const char* name) const { return findChild<QAction*>(name); }

void TDesignWindow::BuildMenus() {
    auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& keys,
                      std::function<void()> f) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        a->setParent(this);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            // The designed forms' windows take the shortcuts too.
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        connect(a, &QAction::triggered, this, [f = std::move(f)] { f(); });
        return a;
    };
    QMenu* file = menuBar()->addMenu(tr("&File"));
    add(file, "FileNewForm", tr("New &Form"), QKeySequence::New, [this] { NewForm(); });
    add(file, "FileNewDataModule", tr("New &Data Module"), {}, [this] { NewDataModule(); });
    add(file, "FileOpen", tr("&Open..."), QKeySequence::Open, [this] { OpenDialog(); });
    add(file, "FileSave", tr("&Save"), QKeySequence::Save, [this] { SaveCurrent(false); });
    add(file, "FileSaveAs", tr("Save &As..."), QKeySequence::SaveAs, [this] { SaveCurrent(true); });
    add(file, "FileClose", tr("&Close Form"), {}, [this] { CloseCurrent(); });
    file->addSeparator();
    add(file, "FileQuit", tr("&Quit"), QKeySequence::Quit, [this] { close(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    add(edit, "EditUndo", tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });
    add(edit, "EditRedo", tr("&Redo"), QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { Redo(); });
    edit->addSeparator();
    add(edit, "EditCut", tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), [this] { CutSelection(); });
    add(edit, "EditCopy", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopySelection(); });
    add(edit, "EditPaste", tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] { Paste(); });
    add(edit, "EditDelete", tr("&Delete"), QKeySequence(Qt::Key_Delete), [this] { DeleteSelection(); });
    edit->addSeparator();
    add(edit, "EditSelectAll", tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { SelectAll(); });
    connect(edit, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    add(view, "ViewAsText", tr("View as &Text"), QKeySequence(Qt::ALT | Qt::Key_F12), [this] {
        if (TComponent* root = ChosenRoot()) ViewAsText(*root);
    });
    add(view, "ViewForm", tr("Show &Form"), QKeySequence(Qt::SHIFT | Qt::Key_F12), [this] {
        if (TComponent* root = ChosenRoot()) ShowForm(*root);
    });

    // The verbs of the chosen component, made anew each time it opens.
    FComponentMenu = menuBar()->addMenu(tr("&Component"));
    connect(FComponentMenu, &QMenu::aboutToShow, this, [this] {
        FComponentMenu->clear();
        TComponent* c = Current();
        if (!c) {
            FComponentMenu->addAction(tr("No component chosen"))->setEnabled(false);
            return;
        }
        std::unique_ptr<QMenu> verbs = VerbMenu(*c);
        for (QAction* a : verbs->actions()) {
            verbs->removeAction(a);
            a->setParent(FComponentMenu);
            FComponentMenu->addAction(a);
        }
    });

    FPackagesMenu = menuBar()->addMenu(tr("&Packages"));
    connect(FPackagesMenu, &QMenu::aboutToShow, this, [this] { BuildPackagesMenu(); });
    BuildPackagesMenu();
}

void TDesignWindow::BuildPackagesMenu() {
    FPackagesMenu->clear();
    const std::vector<TLoadedPackage> packages = LoadedPackages();
    if (packages.empty()) FPackagesMenu->addAction(tr("No package is loaded"))->setEnabled(false);
    for (const TLoadedPackage& p : packages) {
        const std::string description = p.Info.Description.empty() ? p.Name : p.Name + " - " + p.Info.Description;
        QMenu* sub = FPackagesMenu->addMenu(Q(description));
        sub->setObjectName(Q("Package" + p.Name));
        sub->addAction(Q(p.FileName))->setEnabled(false);
        sub->addSeparator();
        const std::string name = p.Name;
        QAction* remove = sub->addAction(tr("&Remove %1").arg(Q(name)));
        remove->setObjectName("RemovePackage");
        connect(remove, &QAction::triggered, this, [this, name] { RemovePackage(name); });
    }
    FPackagesMenu->addSeparator();
    QAction* add = FPackagesMenu->addAction(tr("&Add Package..."));
    add->setObjectName("AddPackage");
    connect(add, &QAction::triggered, this, [this] { AddPackageDialog(); });
}

QTabWidget* TDesignWindow::Palette() const { return FPalette->Tabs(); }

void TDesignWindow::BuildPalette() { FPalette->Build(); }

void TDesignWindow::BuildComponents() {
    // The selection stays: the same objects, or those of the same names
    // (an undo makes new objects).
    struct TKept {
        TGuard<TComponent> Root, Object;
        std::string Name;
    };
    std::vector<TKept> kept;
    // The objects last selected: the tree's items find theirs by name, and a
    // rename has changed it by now.
    for (const TSelected& s : FSelection) kept.push_back({s.Root, s.Object, s.Name});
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
            item->setData(0, kNameRole, Q(c->Name()));
            item->setIcon(0, ClassIcon(c->ClassType(), *style()));
        }
        top->setExpanded(true);
    }
    std::vector<TComponent*> again;
    for (TKept& k : kept) {
        TComponent* root = k.Root.get();
        if (!root) continue;
        TComponent* c = k.Object.get();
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
    if (first) FComponents->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
    FBuilding = false;
    KeepSelection();
}

void TDesignWindow::KeepSelection() {
    FSelection.clear();
    for (TComponent* c : Selected()) FSelection.push_back({TGuard<TComponent>(RootOf(c)), TGuard<TComponent>(c), c->Name()});
}

TDesignWindow::TRootWindows* TDesignWindow::Windows(const TComponent& root) {
    for (auto& w : FRoots)
        if (w->Root.get() == &root) return w.get();
    return nullptr;
}

const TDesignWindow::TRootWindows* TDesignWindow::Windows(const TComponent& root) const {
    for (const auto& w : FRoots)
        if (w->Root.get() == &root) return w.get();
    return nullptr;
}

void TDesignWindow::Attach(TComponent& root) {
    TFormDesigner* d = FHost.DesignerOf(root);
    if (!d) return;
    d->OnModified = TNotifyEvent(d, [this](TObject*) { UpdateTitles(); });
    if (Windows(root)) return;
    auto w = std::make_unique<TRootWindows>();
    w->Root = TGuard<TComponent>(&root);
    if (TFormEditor* editor = FHost.EditorOf(root)) {
        TGuard<TComponent> target(&root);
        editor->OnChanged = TNotifyEvent(d, [this, target](TObject*) {
            if (TComponent* r = target.get()) RootChanged(*r);
        });
    }
    FRoots.push_back(std::move(w));
    ArrangeTiles(root);
}

void TDesignWindow::Detach(TComponent& root) {
    if (FInspector->Component() && RootOf(FInspector->Component()) == &root) FInspector->SetComponent(nullptr, nullptr);
    for (auto it = FRoots.begin(); it != FRoots.end(); ++it)
        if ((*it)->Root.get() == &root) {
            delete (*it)->Surface.data();
            delete (*it)->Text.data();
            FRoots.erase(it);
            break;
        }
    if (TFormDesigner* d = FHost.DesignerOf(root)) d->OnModified = nullptr;
    if (TFormEditor* e = FHost.EditorOf(root)) e->OnChanged = nullptr;
}

// Non-visual components that were stored without a design position would
// all stand in one tile at the top left, over the controls: they are laid
// out along the right edge (a form) or in rows (a data module) instead.
void TDesignWindow::ArrangeTiles(TComponent& root) {
    std::vector<TComponent*> unplaced;
    for (TComponent* c : root.Components())
        if (TDesignSurface::IsTile(*c) && c->DesignLeft() == 0 && c->DesignTop() == 0) unplaced.push_back(c);
    if (unplaced.empty()) return;
    auto* form = dynamic_cast<TCustomForm*>(&root);
    // A cell per tile, wide enough for most names below it.
    const int column = 100, step = TDesignSurface::kTile + 26, inset = (column - TDesignSurface::kTile) / 2;
    for (std::size_t i = 0; i < unplaced.size(); ++i) {
        const int n = static_cast<int>(i);
        if (form) {
            const int perColumn = std::max(1, (form->Height() - 16) / step);
            unplaced[i]->SetDesignPosition(std::max(8, form->Width() - column * (n / perColumn + 1) + inset),
                                           8 + (n % perColumn) * step);
        } else {
            unplaced[i]->SetDesignPosition(inset + (n % 4) * column, 16 + (n / 4) * step);
        }
    }
}

// ------------------------------------------------------------- choosing ---

TComponent* TDesignWindow::ComponentOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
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
    if (item && item->isSelected()) return ComponentOf(item);
    const QList<QTreeWidgetItem*> selected = FComponents->selectedItems();
    return selected.isEmpty() ? nullptr : ComponentOf(selected.front());
}

std::vector<TComponent*> TDesignWindow::Selected() const {
    std::vector<TComponent*> out;
    for (QTreeWidgetItemIterator it(FComponents); *it; ++it)
        if ((*it)->isSelected())
            if (TComponent* c = ComponentOf(*it)) out.push_back(c);
    return out;
}

void TDesignWindow::SetCurrent(TComponent* component) {
    if (TComponent* root = RootOf(component)) Select(*root, {component});
}

std::vector<TComponent*> TDesignWindow::Selection(TComponent& root) {
    std::vector<TComponent*> out;
    for (TComponent* c : Selected())
        if (RootOf(c) == &root) out.push_back(c);
    return out;
}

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
        if (!first || c == components.front()) first = *it;
    }
    if (first) {
        FComponents->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        FComponents->scrollToItem(first);
    }
    FBuilding = false;
    SelectionChanged();
}

void TDesignWindow::SelectionChanged() {
    KeepSelection();
    TComponent* c = Current();
    TComponent* root = RootOf(c);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (c != FInspector->Component()) FInspector->SetComponent(c, editor);
    for (auto& w : FRoots)
        if (w->Surface) w->Surface->update();
    UpdateActions();
    UpdateTitles();
}

TComponent* TDesignWindow::RootOf(TComponent* component) const {
    for (const auto& f : FHost.Forms())
        for (TComponent* c = component; c; c = c->Owner())
            if (c == f.Root.get()) return c;
    return nullptr;
}

TComponent* TDesignWindow::ChosenRoot() const {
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

TFormEditor* TDesignWindow::EditorOf(TComponent& root) { return Windows(root) ? FHost.EditorOf(root) : nullptr; }

TDesignSurface* TDesignWindow::SurfaceOf(TComponent& root) const {
    const TRootWindows* w = Windows(root);
    return w ? w->Surface.data() : nullptr;
}

const TClassInfo* TDesignWindow::ChosenClass() { return FPalette->ChosenClass(); }

void TDesignWindow::Placed(TComponent& component) {
    FPalette->Clear();
    FStatus->setText(tr("Placed %1 (%2)").arg(Q(component.Name()), Q(component.ClassName())));
}

void TDesignWindow::ShowVerbs(TComponent& component, const QPoint& globalPos) { ShowVerbMenu(component, globalPos); }

void TDesignWindow::Edit(TComponent& component) {
    Later(component, [this](TComponent& x) { EditComponent(x); });
}

void TDesignWindow::CloseRoot(TComponent& root) {
    Later(root, [this](TComponent& r) { CloseForm(r); });
}

// --------------------------------------------------------------- changes ---

void TDesignWindow::RootChanged(TComponent& root) {
    if (TRootWindows* w = Windows(root); w && w->Surface) {
        // A form's Visible cleared (in the inspector, by an undo) hides its
        // window; the designer shows it all the same.
        if (auto* form = dynamic_cast<TCustomForm*>(&root))
            if (QWidget* widget = vqt::WidgetOf(*form); widget && widget->isHidden()) widget->show();
        w->Surface->Sync();
    }
    if (TRootWindows* w = Windows(root); w && w->Text) w->Text->RootChanged();
    BuildComponents();
    // The inspector follows its component (found again by name after an
    // undo) and reads its values anew.
    TComponent* c = Current();
    TComponent* r = RootOf(c);
    FInspector->SetComponent(c, r ? EditorOf(*r) : nullptr);
    UpdateActions();
    UpdateTitles();
    RefreshMessages();
}

void TDesignWindow::UpdateActions() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    bool components = false;
    if (root)
        for (TComponent* c : Selection(*root))
            if (c != root) components = true;
    Action("EditUndo")->setEnabled(editor && editor->CanUndo());
    Action("EditRedo")->setEnabled(editor && editor->CanRedo());
    Action("EditCut")->setEnabled(components);
    Action("EditCopy")->setEnabled(components);
    Action("EditDelete")->setEnabled(components);
    Action("EditPaste")->setEnabled(editor != nullptr);
    Action("EditSelectAll")->setEnabled(editor != nullptr);
    for (const char* a : {"FileSave", "FileSaveAs", "FileClose", "ViewAsText", "ViewForm"})
        Action(a)->setEnabled(root != nullptr);
}

// ---------------------------------------------------------------- verbs ---

std::unique_ptr<QMenu> TDesignWindow::VerbMenu(TComponent& component) {
    auto menu = std::make_unique<QMenu>();
    std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, FHost.DesignerOf(component));
    const int count = editor ? editor->GetVerbCount() : 0;
    for (int i = 0; i < count; ++i) {
        QAction* a = menu->addAction(Q(editor->GetVerb(i)));
        TGuard<TComponent> target(&component);
        connect(a, &QAction::triggered, this, [this, target, i] {
            if (TComponent* c = target.get()) Later(*c, [this, i](TComponent& x) { RunVerb(x, i); });
        });
    }
    if (count == 0) menu->addAction(tr("No verbs for %1").arg(Q(component.Name())))->setEnabled(false);
    return menu;
}

void TDesignWindow::ShowVerbMenu(TComponent& component, const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu = VerbMenu(component);
    menu->setTitle(Q(component.Name()));
    menu->exec(globalPos);
}

void TDesignWindow::Later(TComponent& component, std::function<void(TComponent&)> f) {
    TGuard<TComponent> target(&component);
    QTimer::singleShot(0, this, [target, f = std::move(f)] {
        if (TComponent* c = target.get()) f(*c);
    });
}

bool TDesignWindow::RunVerb(TComponent& component, int index) {
    TComponent* root = RootOf(&component);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    const std::string name = component.Name();
    try {
        if (!editor) throw EComponentError(component.DisplayName() + " is not on a designed form");
        std::unique_ptr<TComponentEditor> ce = GetComponentEditor(&component, FHost.DesignerOf(component));
        if (!ce) throw EComponentError(component.Name() + " (" + component.ClassName() + ") has no component editor");
        const std::string verb = index >= 0 && index < ce->GetVerbCount() ? ce->GetVerb(index) : std::string();
        ce.reset();
        // One undoable step.
        editor->ExecuteVerb(component, index);
        FStatus->setText(tr("%1: %2").arg(Q(name), Q(verb)));
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    UpdateTitles();
    return true;
}

bool TDesignWindow::EditComponent(TComponent& component) {
    if (RootOf(&component) == &component) {
        ShowForm(component);
        return true;
    }
    TComponent* root = RootOf(&component);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    try {
        if (std::unique_ptr<TComponentEditor> ce = GetComponentEditor(&component, FHost.DesignerOf(component))) {
            if (editor) editor->Perform([&] { ce->Edit(); });
            else ce->Edit();
        }
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    UpdateTitles();
    return true;
}

// -------------------------------------------------------------- windows ---

void TDesignWindow::ShowForm(TComponent& root) {
    TRootWindows* w = Windows(root);
    if (auto* form = dynamic_cast<TCustomForm*>(&root)) {
        // The design window is the designer's to show: the form's Visible,
        // which its file stores for run time, stays as it is.
        MakeHandles(*form);
        if (w && !w->Surface) w->Surface = new TDesignSurface(root, *this);
        if (QWidget* widget = vqt::WidgetOf(*form)) {
            widget->show();
            widget->raise();
            widget->activateWindow();
        }
    } else if (w) {
        if (!w->Surface) w->Surface = new TDesignSurface(root, *this);
        w->Surface->show();
        w->Surface->raise();
        w->Surface->activateWindow();
    }
    if (w && w->Surface) w->Surface->Sync();
    UpdateTitles();
}

void TDesignWindow::ShowAll() {
    show();
    for (const auto& f : FHost.Forms()) ShowForm(*f.Root);
    UpdateTitles();
    raise();
    activateWindow();
}

std::string TDesignWindow::FormTitle(const std::string& caption, bool modified) {
    return modified ? caption + " *" : caption;
}

void TDesignWindow::UpdateTitles() {
    for (const auto& f : FHost.Forms()) {
        if (auto* form = dynamic_cast<TCustomForm*>(f.Root.get())) {
            if (QWidget* w = vqt::WidgetOf(*form))
                w->setWindowTitle(Q(FormTitle(form->Caption(), f.Designer->IsModified())));
        } else if (TDesignSurface* s = SurfaceOf(*f.Root)) {
            s->setWindowTitle(Q(FormTitle(f.Root->Name(), f.Designer->IsModified())));
        }
    }
    std::string title = "Vesker Designer";
    if (TComponent* root = RootOf(Current()))
        if (const TDesignHost::TDesigned* d = FHost.Entry(*root))
            title += " - " + (d->FileName.empty() ? root->Name() : BaseName(d->FileName)) +
                     (d->Designer->IsModified() ? " *" : "");
    setWindowTitle(Q(title));
}

// ------------------------------------------------------------- messages ---

void TDesignWindow::ShowError(const std::string& message) {
    FErrors.push_back(message);
    if (FErrors.size() > 20) FErrors.erase(FErrors.begin());
    RefreshMessages();
    QMessageBox box(QMessageBox::Warning, windowTitle(), Q(message), QMessageBox::Ok, this);
    box.exec();
}

void TDesignWindow::SetDiagnostics(TDiagnosticsHook hook) {
    FDiagnostics = std::move(hook);
    RefreshMessages();
}

void TDesignWindow::RefreshMessages() {
    FMessages->clear();
    if (FDiagnostics)
        for (const auto& f : FHost.Forms()) {
            std::vector<std::string> findings;
            try {
                findings = FDiagnostics(*f.Root);
            } catch (const std::exception& e) {
                findings = {std::string("cannot check: ") + e.what()};
            }
            for (const std::string& line : findings) {
                auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                                 Q(f.Root->Name() + ": " + line), FMessages);
                item->setData(Qt::UserRole, Q(f.Root->Name()));
            }
        }
    for (const std::string& e : FErrors)
        new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxCritical), Q(e), FMessages);
    if (FMessages->count() > 0) FMessages->scrollToBottom();
    else (new QListWidgetItem(tr("No messages"), FMessages))->setFlags(Qt::NoItemFlags);
}

// --------------------------------------------------------- open and save ---

TComponent* TDesignWindow::NewRoot(bool dataModule) {
    TComponent* root = nullptr;
    try {
        root = &FHost.NewRoot(dataModule ? TDesignHost::TRootKind::DataModule : TDesignHost::TRootKind::Form);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return nullptr;
    }
    Attach(*root);
    BuildComponents();
    SetCurrent(root);
    if (isVisible()) ShowForm(*root);
    RefreshMessages();
    UpdateTitles();
    return root;
}

TComponent* TDesignWindow::NewForm() { return NewRoot(false); }
TComponent* TDesignWindow::NewDataModule() { return NewRoot(true); }

TComponent* TDesignWindow::OpenFile(const std::string& fileName) {
    TComponent* root = nullptr;
    try {
        root = &FHost.Open(fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return nullptr;
    }
    Attach(*root);
    BuildComponents();
    SetCurrent(root);
    if (isVisible()) ShowForm(*root);
    RefreshMessages();
    UpdateTitles();
    // A reference to a component of a form or data module that is not open
    // stays empty until that one is opened: saved before, the file would
    // lose it.
    try {
        CheckRootReferences();
    } catch (const EReadError& e) {
        TGuard<TComponent> alive(root);
        ShowError(std::string(e.what()) + "; open it before saving " + root->Name() +
                  ", or the saved file loses the reference");
        return alive.get();
    }
    return root;
}

bool TDesignWindow::SaveForm(TComponent& root, const std::string& fileName) {
    try {
        FHost.Save(root, fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    FStatus->setText(tr("Saved %1").arg(Q(fileName)));
    BuildComponents();
    UpdateTitles();
    return true;
}

bool TDesignWindow::SaveFormAs(TComponent& root, const std::string& fileName) {
    const TDesignHost::TDesigned* d = FHost.Entry(root);
    if (!d) return false;
    std::error_code ec;
    const bool exists = std::filesystem::exists(fileName, ec);
    const bool same = exists && !d->FileName.empty() && std::filesystem::equivalent(fileName, d->FileName, ec);
    if (exists && !same) {
        const auto answer = QMessageBox::question(
            this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(Q(fileName)),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    return SaveForm(root, fileName);
}

bool TDesignWindow::CloseForm(TComponent& root, bool ask) {
    const TDesignHost::TDesigned* d = FHost.Entry(root);
    if (!d) return true;
    if (ask && d->Designer->IsModified()) {
        const std::string what = d->FileName.empty() ? root.Name() : d->FileName;
        const auto answer = QMessageBox::question(
            this, windowTitle(), tr("Save the changes to %1?").arg(Q(what)),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Save) {
            if (d->FileName.empty()) {
                const QString file = QFileDialog::getSaveFileName(this, tr("Save %1 As").arg(Q(root.Name())),
                                                                  Q(root.Name() + ".form"),
                                                                  tr("Form files (*.form);;All files (*)"), nullptr,
                                                                  QFileDialog::DontConfirmOverwrite);
                if (file.isEmpty() || !SaveFormAs(root, file.toStdString())) return false;
            } else if (!SaveForm(root, d->FileName)) {
                return false;
            }
        }
    }
    Detach(root);
    FHost.Close(root);
    BuildComponents();
    SelectionChanged();
    RefreshMessages();
    UpdateTitles();
    return true;
}

void TDesignWindow::OpenDialog() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Open Form"), QString(), tr("Form files (*.form);;All files (*)"));
    if (!file.isEmpty()) OpenFile(file.toStdString());
}

void TDesignWindow::SaveCurrent(bool choose) {
    TComponent* root = ChosenRoot();
    if (!root) return;
    const TDesignHost::TDesigned* d = FHost.Entry(*root);
    if (!d) return;
    if (!choose && !d->FileName.empty()) {
        SaveForm(*root, d->FileName);
        return;
    }
    // The question about an existing file is SaveFormAs's own.
    const QString start = Q(d->FileName.empty() ? root->Name() + ".form" : d->FileName);
    const QString file = QFileDialog::getSaveFileName(this, tr("Save %1 As").arg(Q(root->Name())), start,
                                                      tr("Form files (*.form);;All files (*)"), nullptr,
                                                      QFileDialog::DontConfirmOverwrite);
    if (!file.isEmpty()) SaveFormAs(*root, file.toStdString());
}

void TDesignWindow::CloseCurrent() {
    if (TComponent* root = ChosenRoot()) CloseForm(*root);
}

// ------------------------------------------------------------------ edit ---

void TDesignWindow::Undo() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor || !editor->CanUndo()) return;
    try {
        editor->Undo();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDesignWindow::Redo() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor || !editor->CanRedo()) return;
    try {
        editor->Redo();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDesignWindow::CopySelection() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor) return;
    std::vector<TComponent*> chosen = Selection(*root);
    std::erase(chosen, root);
    if (chosen.empty()) return;
    try {
        QGuiApplication::clipboard()->setText(Q(editor->CopyText(chosen)));
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    FStatus->setText(tr("Copied %n component(s)", nullptr, static_cast<int>(chosen.size())));
}

void TDesignWindow::CutSelection() {
    CopySelection();
    DeleteSelection();
}

void TDesignWindow::DeleteSelection() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor) return;
    std::vector<TComponent*> chosen = Selection(*root);
    std::erase(chosen, root);
    if (chosen.empty()) return;
    try {
        // One step: one undo brings them all back.
        editor->Delete(chosen);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    Select(*root, {root});
}

void TDesignWindow::Paste() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor) return;
    const std::string text = QGuiApplication::clipboard()->text().toStdString();
    if (text.empty()) return;
    // Beside the selected control: on its parent (the root when none).
    TComponent* parent = nullptr;
    const std::vector<TComponent*> selection = Selection(*root);
    if (selection.size() == 1)
        if (auto* c = dynamic_cast<TControl*>(selection.front()); c && c != root && c->Parent() != root)
            parent = c->Parent();
    std::vector<TComponent*> pasted;
    try {
        pasted = editor->Paste(text, parent);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    std::vector<TGuard<TComponent>> alive(pasted.begin(), pasted.end());
    std::vector<TComponent*> select;
    for (auto& g : alive)
        if (TComponent* c = g.get()) select.push_back(c);
    if (!select.empty()) Select(*root, select);
}

bool TDesignWindow::NudgeKey(const QKeyEvent& key) {
    const auto mods = key.modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::ControlModifier && mods != Qt::ShiftModifier) return false;
    int dx = 0, dy = 0;
    switch (key.key()) {
        case Qt::Key_Left: dx = -1; break;
        case Qt::Key_Right: dx = 1; break;
        case Qt::Key_Up: dy = -1; break;
        case Qt::Key_Down: dy = 1; break;
        default: return false;
    }
    Nudge(dx, dy, mods == Qt::ShiftModifier);
    return true;
}

void TDesignWindow::Nudge(int dx, int dy, bool size) {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor) return;
    std::vector<TGuard<TComponent>> chosen;
    for (TComponent* c : Selection(*root))
        if (c != root && (TDesignSurface::IsTile(*c) || dynamic_cast<TControl*>(c))) chosen.emplace_back(c);
    if (chosen.empty()) return;
    try {
        if (chosen.size() == 1) {
            TComponent& c = *chosen.front().get();
            if (auto* control = dynamic_cast<TControl*>(&c)) {
                if (size)
                    editor->Move(c, control->Left(), control->Top(), std::max(1, control->Width() + dx),
                                 std::max(1, control->Height() + dy));
                else editor->Move(c, control->Left() + dx, control->Top() + dy);
            } else if (!size) {
                editor->Move(c, c.DesignLeft() + dx, c.DesignTop() + dy);
            }
            return;
        }
        // One step for the whole selection.
        editor->Perform([&] {
            for (auto& g : chosen) {
                TComponent* c = g.get();
                if (auto* control = dynamic_cast<TControl*>(c)) {
                    if (size)
                        control->SetBounds(control->Left(), control->Top(), std::max(1, control->Width() + dx),
                                           std::max(1, control->Height() + dy));
                    else control->SetBounds(control->Left() + dx, control->Top() + dy, control->Width(), control->Height());
                } else if (c && !size) {
                    c->SetDesignPosition(c->DesignLeft() + dx, c->DesignTop() + dy);
                }
            }
        });
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDesignWindow::SelectAll() {
    TComponent* root = ChosenRoot();
    if (!root) return;
    std::vector<TComponent*> all(root->Components().begin(), root->Components().end());
    Select(*root, all.empty() ? std::vector<TComponent*>{root} : all);
}

TFormTextView* TDesignWindow::ViewAsText(TComponent& root) {
    TRootWindows* w = Windows(root);
    if (!w) return nullptr;
    if (!w->Text) w->Text = new TFormTextView(root, [this](TComponent& r) { return EditorOf(r); });
    else w->Text->Reload();
    w->Text->show();
    w->Text->raise();
    w->Text->activateWindow();
    return w->Text;
}

// -------------------------------------------------------------- packages ---

bool TDesignWindow::AddPackage(const std::string& fileName) {
    try {
        if (FPackagesFile.empty()) LoadPackage(fileName);
        else InstallPackage(FPackagesFile, fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    BuildPalette();
    BuildPackagesMenu();
    FStatus->setText(tr("Loaded %1").arg(Q(fileName)));
    return true;
}

bool TDesignWindow::RemovePackage(const std::string& name) {
    try {
        if (FPackagesFile.empty()) UnloadPackage(name);
        else UninstallPackage(FPackagesFile, name);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    BuildPalette();
    BuildPackagesMenu();
    FStatus->setText(tr("Removed %1").arg(Q(name)));
    return true;
}

void TDesignWindow::AddPackageDialog() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Add Package"), QString(), tr("Package modules (*.so);;All files (*)"));
    if (!file.isEmpty()) AddPackage(file.toStdString());
}

// ----------------------------------------------------------- screenshots ---

void TDesignWindow::WriteScreenshots(const std::string& prefix) {
    SaveWidgetScreenshot(*this, prefix + "-designer.png");
    for (const auto& f : FHost.Forms())
        if (!dynamic_cast<TCustomForm*>(f.Root.get()))
            if (TDesignSurface* s = SurfaceOf(*f.Root)) SaveWidgetScreenshot(*s, ScreenshotPath(prefix, f.Root->Name()));
}

void TDesignWindow::closeEvent(QCloseEvent* event) {
    // Every root with changes is asked about; Cancel keeps the window open.
    std::vector<TGuard<TComponent>> roots;
    for (const auto& f : FHost.Forms()) roots.emplace_back(f.Root.get());
    for (auto& r : roots)
        if (TComponent* root = r.get())
            if (const TDesignHost::TDesigned* d = FHost.Entry(*root); d && d->Designer->IsModified())
                if (!CloseForm(*root)) return event->ignore();
    for (const auto& f : FHost.Forms()) {
        if (auto* form = dynamic_cast<TCustomForm*>(f.Root.get())) {
            if (QWidget* widget = vqt::WidgetOf(*form)) widget->hide();
        } else if (TDesignSurface* s = SurfaceOf(*f.Root)) {
            s->hide();
        }
    }
    for (auto& w : FRoots)
        if (w->Text) w->Text->close();
    event->accept();
}

// -------------------------------------------------------- design filter ---

bool TDesignWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close:
            break;
        default:
            return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    TControl* control = vqt::ControlAt(widget);
    // Only the controls of the forms this window designs.
    if (!control || !control->HasState(csDesigning) || !RootOf(control)) return false;
    TComponent* root = RootOf(control);
    switch (event->type()) {
        case QEvent::Close:
            // The form's window closes the form in the designer.
            if (vqt::ControlOf(widget) != root) return false;
            event->ignore();
            Later(*root, [this](TComponent& r) { CloseForm(r); });
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove: {
            auto* m = static_cast<QMouseEvent*>(event);
            TDesignSurface* surface = SurfaceOf(*root);
            auto* form = dynamic_cast<TCustomForm*>(root);
            QWidget* formWidget = form ? vqt::WidgetOf(*form) : nullptr;
            if (!surface || !formWidget) {
                // No surface yet: a press still picks the control.
                if (event->type() == QEvent::MouseButtonPress) SetCurrent(control);
                return true;
            }
            const QPoint at = widget == formWidget ? m->position().toPoint()
                                                   : widget->mapTo(formWidget, m->position().toPoint());
            surface->Mouse(event->type(), m->button(), m->buttons(), m->modifiers(), at,
                           m->globalPosition().toPoint());
            return true;
        }
        case QEvent::ContextMenu: {
            auto* c = static_cast<QContextMenuEvent*>(event);
            // A right-click opened the menu at its press already.
            if (c->reason() != QContextMenuEvent::Mouse) ShowVerbMenu(*control, c->globalPos());
            return true;
        }
        case QEvent::ShortcutOverride:
            // Left ignored: the designer's shortcuts (Delete, Ctrl+Z, ...) win.
            return true;
        case QEvent::KeyPress:
            NudgeKey(*static_cast<QKeyEvent*>(event));
            return true;
        default:
            return true;  // the control in design state does not run
    }
}

} // namespace vesker
