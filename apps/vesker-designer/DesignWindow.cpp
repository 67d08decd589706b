/*
 * Builds the designer's main window and keeps its views in step with the roots the host has open.
 * Attach hooks a root's designer and editor notices to the window; a change then comes back
 * through RootChanged, which refreshes surface, text view, tree, inspector, actions, titles and
 * messages. FRoots holds the surface and text view of a root, and the selection in the tree
 * decides what the inspector and the menus work on. An application-wide event filter takes input
 * from controls in design state and passes mouse events to the surface. Work that may delete the
 * sender of an event is put off through Later.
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

namespace {

// A pane with a caption above it.
QWidget* Captioned(const QString& caption, QWidget* content) {
    // The box has no parent yet: the caller must add it to a splitter or layout, which then owns
    // it together with the label and the content.
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    auto* label = new QLabel(caption);
    // font() gives a value, so the bold copy takes effect only once it is set back on the label.
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    layout->addWidget(label);
    // Stretch 1 gives spare height to the content, so the caption keeps its own.
    layout->addWidget(content, 1);
    return box;
}

// Gives a control and every control it holds their windows, parents first.
void MakeHandles(TControl& control) {
    // Goes depth first. The child loop reads the size anew at each step, so a list that grows
    // while windows are made breaks no iterator.
    control.HandleNeeded();
    if (auto* w = dynamic_cast<TWinControl*>(&control))
        for (std::size_t i = 0; i < w->Controls().size(); ++i) MakeHandles(*w->Controls()[i]);
}

}  // namespace

// The order matters: the panes exist before the menus and the roots are attached, and the tree is
// filled before SelectionChanged reads the selection from it.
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
    // Ctrl and Shift can pick several components, which the Edit commands and the surfaces then
    // treat as one selection.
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
    // 300 + 450 nearly fills the inside width: kWidth 760 less two margins of 4 leaves 752. The
    // stretch factors 2 and 3 share out later resizing in the same proportion.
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

    // The signal gives the point in the viewport's coordinates, hence the mapping through
    // viewport(). A right-click inside a multiple selection keeps it; one on an unselected item
    // first makes that item the sole selection.
    connect(FComponents, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (TComponent* c = ComponentOf(FComponents->itemAt(at))) {
            if (!FComponents->itemAt(at)->isSelected()) SetCurrent(c);
            ShowVerbMenu(*c, FComponents->viewport()->mapToGlobal(at));
        }
    });
    // Put off until the tree has finished with the double-click, since editing a component can
    // rebuild the tree and delete the very item being clicked.
    connect(FComponents, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (TComponent* c = ComponentOf(item)) Later(*c, [this](TComponent& x) { EditComponent(x); });
    });
    // While FBuilding is set the signal comes from the tree's own rebuilding, not from the user,
    // and must not be taken as a new selection.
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
    // Comes last because from here on events anywhere in the application enter eventFilter, which
    // relies on the members set up above. FFiltering tells the destructor to take it off again.
    qApp->installEventFilter(this);
    FFiltering = true;
}

// The filter goes first so that no event reaches a window half taken down; then the inspector lets
// go of its component and editor.
TDesignWindow::~TDesignWindow() {
    if (FFiltering) qApp->removeEventFilter(this);
    FInspector->SetComponent(nullptr, nullptr);
    // The designers and roots outlive the window: their notices must not
    // reach it, and the editors go before the roots they borrow.
    for (const auto& f : FHost.Forms()) {
        // Both handlers capture this window, so one left in place would call into a destroyed
        // object.
        f.Designer->OnModified = nullptr;
        if (f.Editor) f.Editor->OnChanged = nullptr;
    }
    // The pointers are QPointers: a surface already deleted with its form's window reads as null
    // here, and deleting null does nothing.
    for (auto& w : FRoots) {
        delete w->Surface.data();
        delete w->Text.data();
    }
    FRoots.clear();
}

QTabWidget* TDesignWindow::Palette() const { return FPalette->Tabs(); }

void TDesignWindow::BuildPalette() { FPalette->Build(); }

// A linear search by address. The entry found lives behind a unique_ptr, so the pointer stays good
// while FRoots grows, until Detach erases that entry. Null means the root has not been attached.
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

// May be called again for the same root: the title handler is simply set anew, while the entry,
// the change handler and the tile layout are made the first time. A root without a designer is
// left alone.
void TDesignWindow::Attach(TComponent& root) {
    TFormDesigner* d = FHost.DesignerOf(root);
    if (!d) return;
    d->OnModified = TNotifyEvent(d, [this](TObject*) { UpdateTitles(); });
    if (Windows(root)) return;
    auto w = std::make_unique<TRootWindows>();
    w->Root = TGuard<TComponent>(&root);
    if (TFormEditor* editor = FHost.EditorOf(root)) {
        // The handler holds a guard instead of the reference, so a notice that comes after the
        // root has gone does nothing.
        TGuard<TComponent> target(&root);
        editor->OnChanged = TNotifyEvent(d, [this, target](TObject*) {
            if (TComponent* r = target.get()) RootChanged(*r);
        });
    }
    FRoots.push_back(std::move(w));
    ArrangeTiles(root);
}

// The counterpart of Attach. The inspector is cleared first if it shows this root or one of its
// components, before the views and handlers go.
void TDesignWindow::Detach(TComponent& root) {
    if (FInspector->Component() && RootOf(FInspector->Component()) == &root) FInspector->SetComponent(nullptr, nullptr);
    for (auto it = FRoots.begin(); it != FRoots.end(); ++it)
        if ((*it)->Root.get() == &root) {
            delete (*it)->Surface.data();
            delete (*it)->Text.data();
            // Erasing invalidates the iterator, so the loop must end here; Attach makes no second
            // entry for a root.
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
    // A design position of (0, 0) counts as not stored. Tiles with another position stay put.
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
            // Fills columns from the right edge leftwards. With step 54 and inset 36, a form 400
            // wide and 300 high takes (300 - 16) / 54 = 5 tiles a column: tile 0 goes to (336, 8),
            // tile 1 to (336, 62), tile 5 to (236, 8). The inner max avoids dividing by zero on a
            // low form; the outer one keeps tiles from leaving a narrow form at the left.
            const int perColumn = std::max(1, (form->Height() - 16) / step);
            unplaced[i]->SetDesignPosition(std::max(8, form->Width() - column * (n / perColumn + 1) + inset),
                                           8 + (n % perColumn) * step);
        } else {
            // Rows of four: tile 5 is in column 1 of row 1, so it goes to (36 + 100, 16 + 54) =
            // (136, 70).
            unplaced[i]->SetDesignPosition(inset + (n % 4) * column, 16 + (n / 4) * step);
        }
    }
}

// --------------------------------------------------------------- changes ---

void TDesignWindow::RootChanged(TComponent& root) {
    // Runs after a change made through the root's editor. A root not shown yet has no surface, and
    // this step is skipped.
    if (TRootWindows* w = Windows(root); w && w->Surface) {
        // A form's Visible cleared (in the inspector, by an undo) hides its
        // window; the designer shows it all the same.
        if (auto* form = dynamic_cast<TCustomForm*>(&root))
            if (QWidget* widget = vqt::WidgetOf(*form); widget && widget->isHidden()) widget->show();
        w->Surface->Sync();
    }
    if (TRootWindows* w = Windows(root); w && w->Text) w->Text->RootChanged();
    // The tree is rebuilt before Current() is asked, because an undo may have replaced the
    // component objects that the old items stood for.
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

// The root alone in the selection does not count as a component: with just Form1 selected, Cut,
// Copy and Delete are off, while Paste and Select All stay on.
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
    // Actions are looked up by object name and used directly, so the menus must have been built
    // before this runs.
    for (const char* a : {"FileSave", "FileSaveAs", "FileClose", "ViewAsText", "ViewForm"})
        Action(a)->setEnabled(root != nullptr);
}

// ---------------------------------------------------------------- verbs ---

std::unique_ptr<QMenu> TDesignWindow::VerbMenu(TComponent& component) {
    // The component editor serves here just to read the captions and is gone when the menu is
    // returned. An action therefore keeps the verb's index, and RunVerb asks for a new editor.
    auto menu = std::make_unique<QMenu>();
    std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, FHost.DesignerOf(component));
    const int count = editor ? editor->GetVerbCount() : 0;
    for (int i = 0; i < count; ++i) {
        QAction* a = menu->addAction(Q(editor->GetVerb(i)));
        TGuard<TComponent> target(&component);
        // The guard covers a component deleted while the menu is open. Later lets the menu finish
        // closing before the verb runs, which may open a dialog or change the tree.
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
    // exec blocks in its own event loop until the menu closes. The component may change or go in
    // that time, so it is not touched afterwards.
    menu->exec(globalPos);
}

// A zero timer fires once control is back in the event loop. With this window as its context the
// call is dropped if the window is destroyed first, and the guard drops it if the component is.
void TDesignWindow::Later(TComponent& component, std::function<void(TComponent&)> f) {
    TGuard<TComponent> target(&component);
    QTimer::singleShot(0, this, [target, f = std::move(f)] {
        if (TComponent* c = target.get()) f(*c);
    });
}

bool TDesignWindow::RunVerb(TComponent& component, int index) {
    TComponent* root = RootOf(&component);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    // Copied up front: the verb may rename or delete the component, and the status line below
    // still needs its name.
    const std::string name = component.Name();
    try {
        // Thrown inside the try so that these refusals are reported in the same way as an error
        // from the verb itself.
        if (!editor) throw EComponentError(component.DisplayName() + " is not on a designed form");
        std::unique_ptr<TComponentEditor> ce = GetComponentEditor(&component, FHost.DesignerOf(component));
        if (!ce) throw EComponentError(component.Name() + " (" + component.ClassName() + ") has no component editor");
        // An index out of range yields an empty caption here; the index is still handed to
        // ExecuteVerb.
        const std::string verb = index >= 0 && index < ce->GetVerbCount() ? ce->GetVerb(index) : std::string();
        // Released before the verb runs, so that no editor made here still refers to a component
        // the verb may delete.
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

// On a root it shows the root's window instead of running an editor. A component that has no
// component editor is no error here, unlike in RunVerb: nothing happens and the result is true.
bool TDesignWindow::EditComponent(TComponent& component) {
    if (RootOf(&component) == &component) {
        ShowForm(component);
        return true;
    }
    TComponent* root = RootOf(&component);
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    try {
        if (std::unique_ptr<TComponentEditor> ce = GetComponentEditor(&component, FHost.DesignerOf(component))) {
            // Run through Perform so that what the editor changes goes through the root's
            // TFormEditor like other changes; without one, Edit is called directly.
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
    // For a form the windows of its controls come first, since the surface is a child of the
    // form's window. A surface is made once and reused, and again if the QPointer has turned null
    // because its window was deleted.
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
        // A data module has no window, so its surface is shown as one.
        if (!w->Surface) w->Surface = new TDesignSurface(root, *this);
        w->Surface->show();
        w->Surface->raise();
        w->Surface->activateWindow();
    }
    // Comes after the windows exist, so that the surface takes the root's present size and stands
    // above its controls.
    if (w && w->Surface) w->Surface->Sync();
    UpdateTitles();
}

// ShowForm activates one window after another, so the main window is raised last to end up in
// front.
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

// A root whose window or surface has not been made yet is skipped; ShowForm calls this again once
// it has.
void TDesignWindow::UpdateTitles() {
    for (const auto& f : FHost.Forms()) {
        if (auto* form = dynamic_cast<TCustomForm*>(f.Root.get())) {
            if (QWidget* w = vqt::WidgetOf(*form))
                w->setWindowTitle(Q(FormTitle(form->Caption(), f.Designer->IsModified())));
        } else if (TDesignSurface* s = SurfaceOf(*f.Root)) {
            s->setWindowTitle(Q(FormTitle(f.Root->Name(), f.Designer->IsModified())));
        }
    }
    // The main title follows the root of the current component. A changed Form1 with no file gives
    // "Vesker Designer - Form1 *"; with nothing chosen it stays "Vesker Designer".
    std::string title = "Vesker Designer";
    if (TComponent* root = RootOf(Current()))
        if (const TDesignHost::TDesigned* d = FHost.Entry(*root))
            title += " - " + (d->FileName.empty() ? root->Name() : BaseName(d->FileName)) +
                     (d->Designer->IsModified() ? " *" : "");
    setWindowTitle(Q(title));
}

// ------------------------------------------------------------- messages ---

void TDesignWindow::ShowError(const std::string& message) {
    // Keeps the latest 20 errors: the 21st pushes out the oldest.
    FErrors.push_back(message);
    if (FErrors.size() > 20) FErrors.erase(FErrors.begin());
    RefreshMessages();
    // The list is refreshed before this, because exec blocks until the user closes the box.
    QMessageBox box(QMessageBox::Warning, windowTitle(), Q(message), QMessageBox::Ok, this);
    box.exec();
}

void TDesignWindow::SetDiagnostics(TDiagnosticsHook hook) {
    FDiagnostics = std::move(hook);
    RefreshMessages();
}

// Rebuilds the list from nothing: findings root by root, then the kept errors. The hook runs again
// on all open roots, even if just one has changed.
void TDesignWindow::RefreshMessages() {
    FMessages->clear();
    if (FDiagnostics)
        for (const auto& f : FHost.Forms()) {
            std::vector<std::string> findings;
            try {
                // An exception from the hook becomes a finding of that root, so the remaining
                // roots are still checked.
                findings = FDiagnostics(*f.Root);
            } catch (const std::exception& e) {
                findings = {std::string("cannot check: ") + e.what()};
            }
            for (const std::string& line : findings) {
                auto* item = new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxWarning),
                                                 Q(f.Root->Name() + ": " + line), FMessages);
                // Stores the root's name, not a pointer, so an item that outlives its root refers
                // to nothing dead.
                item->setData(Qt::UserRole, Q(f.Root->Name()));
            }
        }
    for (const std::string& e : FErrors)
        new QListWidgetItem(style()->standardIcon(QStyle::SP_MessageBoxCritical), Q(e), FMessages);
    // Scrolling to the end brings the newest error into view. The placeholder has no flags, so it
    // can be neither selected nor activated.
    if (FMessages->count() > 0) FMessages->scrollToBottom();
    else (new QListWidgetItem(tr("No messages"), FMessages))->setFlags(Qt::NoItemFlags);
}

// ----------------------------------------------------------- screenshots ---

void TDesignWindow::WriteScreenshots(const std::string& prefix) {
    // Data modules whose surface has not been made yet are left out.
    SaveWidgetScreenshot(*this, prefix + "-designer.png");
    for (const auto& f : FHost.Forms())
        if (!dynamic_cast<TCustomForm*>(f.Root.get()))
            if (TDesignSurface* s = SurfaceOf(*f.Root))
                SaveWidgetScreenshot(*s, ScreenshotPath(prefix, f.Root->Name()));
}

void TDesignWindow::closeEvent(QCloseEvent* event) {
    // Every root with changes is asked about; Cancel keeps the window open.
    std::vector<TGuard<TComponent>> roots;
    // Guards are gathered first because CloseForm can take roots out of the host's list, which
    // must not happen while that list is being walked.
    for (const auto& f : FHost.Forms()) roots.emplace_back(f.Root.get());
    for (auto& r : roots)
        if (TComponent* root = r.get())
            if (const TDesignHost::TDesigned* d = FHost.Entry(*root); d && d->Designer->IsModified())
                if (!CloseForm(*root)) return event->ignore();
    // Reached once no question was cancelled. Roots still open are hidden, not closed, as the host
    // owns them. After a Cancel, forms already closed stay closed.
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
    // This filter sees the events of the whole application, so the types of no interest are turned
    // away before any control is looked up.
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::ContextMenu:
        case QEvent::Close: break;
        default: return false;
    }
    // An application filter also sees objects that are not widgets; the static_cast below is valid
    // only after this test.
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    TControl* control = vqt::ControlAt(widget);
    // Only the controls of the forms this window designs.
    if (!control || !control->HasState(csDesigning) || !RootOf(control)) return false;
    TComponent* root = RootOf(control);
    switch (event->type()) {
        // Just the root's own window counts; a close event for a control inside it passes through.
        case QEvent::Close:
            // The form's window closes the form in the designer.
            if (vqt::ControlOf(widget) != root) return false;
            // The close is refused for now and CloseForm runs later, since it may ask about
            // unsaved changes and delete the widget whose event is still being handled.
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
            // The event's position is relative to the widget it was sent to, while the surface
            // expects the form's coordinates: a press at (5, 5) in a button standing at (40, 30)
            // on the form becomes (45, 35).
            const QPoint at =
                widget == formWidget ? m->position().toPoint() : widget->mapTo(formWidget, m->position().toPoint());
            surface->Mouse(event->type(), m->button(), m->buttons(), m->modifiers(), at, m->globalPosition().toPoint());
            // True stops the event here, so a button on the form is not pressed while it is being
            // designed.
            return true;
        }
        case QEvent::ContextMenu: {
            auto* c = static_cast<QContextMenuEvent*>(event);
            // A right-click opened the menu at its press already.
            if (c->reason() != QContextMenuEvent::Mouse) ShowVerbMenu(*control, c->globalPos());
            // Swallowed in both cases, so that a control's own context menu does not open as well.
            return true;
        }
        case QEvent::ShortcutOverride:
            // Left ignored: the designer's shortcuts (Delete, Ctrl+Z, ...) win.
            return true;
        // Keys that are not nudges are swallowed too; otherwise typing would change the text of an
        // edit control on the form.
        case QEvent::KeyPress: NudgeKey(*static_cast<QKeyEvent*>(event)); return true;
        default: return true;  // the control in design state does not run
    }
}

}  // namespace vesker
