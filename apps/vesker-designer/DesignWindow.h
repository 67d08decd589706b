// The design host's window (Qt): the palette, the opened forms and their
// components, the object inspector, the messages, and the designed forms in
// windows of their own.
//
//  - The palette (PaletteBar.h): the pointer, then one tab per palette page
//    with a button per class. With a class chosen, a click on a designed
//    form places a component of it there (DesignSurface.h).
//  - Components: a tree of the opened forms and data modules, each with the
//    components it owns; it holds the selection, which the designed forms
//    show with handles. A right-click offers the component editor's verbs; a
//    double-click runs the editor's Edit (on a form: shows its window).
//  - The object inspector (ObjectInspectorWidget.h) shows the selected
//    component's properties and events and edits them.
//  - Messages: what the diagnostics hook finds on the opened roots, after
//    each is opened or changed, and the errors shown.
//  - The designed forms stand in windows of their own, in design state, with
//    a design surface over their controls; a data module's surface is its
//    window, with its components as tiles. An application-wide event filter
//    takes every mouse and key event meant for a control in design state,
//    so that the controls do not run, and hands the mouse to the surface.
//  - Titles: a root's window and the main window ("Vesker Designer - FILE")
//    end in " *" while the root has changes not saved.
//  - File: New Form, New Data Module, Open, Save, Save As (asks before
//    replacing another file), Close Form, Quit. Edit: Undo, Redo, Cut, Copy,
//    Paste (form text on the system clipboard), Delete, Select All; Ctrl+
//    arrows move the selection by a pixel, Shift+arrows size it. View:
//    View as Text (FormTextView.h), Show Form. Component: the chosen
//    component's verbs. Packages: the loaded packages with their
//    descriptions and files, each removable, and Add Package; both keep
//    the user's packages file.
//
// Every change of a designed root goes through its TFormEditor, so Undo and
// Redo cover them all.
//
// Ownership: the window borrows the host, which owns the roots and their
// editors; it owns the roots' surfaces and text views, and must be
// destroyed before the host and before the Qt application. Components are
// found again by name at every use, so a closed form leaves nothing behind.
#pragma once

#include "DesignHost.h"
#include "DesignSurface.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QKeyEvent;
class QListWidget;
class QMenu;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QLabel;

namespace vcl {
class TFormEditor;
}  // namespace vcl

namespace vesker {

class TObjectInspector;
class TPaletteBar;
class TFormTextView;

// Finds what may be wrong on a designed root: one sentence per finding.
using TDiagnosticsHook = std::function<std::vector<std::string>(vcl::TComponent& root)>;

class TDesignWindow : public QMainWindow, private IDesignSite {
public:
    // The size the window opens with (the screenshot's size).
    static constexpr int kWidth = 760;
    static constexpr int kHeight = 560;

    explicit TDesignWindow(TDesignHost& host);
    ~TDesignWindow() override;

    // Shows the window and the opened roots' windows.
    void ShowAll();

    // The palette's tabs, one per page.
    QTabWidget* Palette() const;
    TPaletteBar* PaletteBar() const { return FPalette; }
    // The opened forms and their components.
    QTreeWidget* Components() const { return FComponents; }
    TObjectInspector* Inspector() const { return FInspector; }
    QListWidget* Messages() const { return FMessages; }
    // Rebuilds the palette from the registered pages.
    void BuildPalette();
    // Rebuilds the component tree, keeping the selection.
    void BuildComponents();

    // The component chosen in the tree (nullptr: none).
    vcl::TComponent* Current() const;
    // Chooses a component (or form) in the tree, alone.
    void SetCurrent(vcl::TComponent* component);
    // Selects components of one root (the root itself for none), as a click
    // on the designed form does.
    void Select(vcl::TComponent& root, const std::vector<vcl::TComponent*>& components) override;
    // The selected components of every root, in tree order.
    std::vector<vcl::TComponent*> Selected() const;
    // The opened root that `component` is or belongs to, or nullptr.
    vcl::TComponent* RootOf(vcl::TComponent* component) const;
    // The editor of an opened root (every change goes through it).
    vcl::TFormEditor* EditorOf(vcl::TComponent& root) override;
    // The design surface of an opened root (made when its window is), or
    // nullptr.
    TDesignSurface* SurfaceOf(vcl::TComponent& root) const;

    // A menu with the verbs of the component's editor, each running its
    // verb when triggered; a disabled "No verbs" entry when it has none.
    std::unique_ptr<QMenu> VerbMenu(vcl::TComponent& component);
    // Runs a verb / the editor's Edit (a double-click). Errors are shown
    // in a message box; returns whether the verb ran without one.
    bool RunVerb(vcl::TComponent& component, int index);
    bool EditComponent(vcl::TComponent& component);

    // File > New Form / New Data Module: a new root in design state, named
    // Form1, DataModule1, ... unique among the open roots, shown.
    vcl::TComponent* NewForm();
    vcl::TComponent* NewDataModule();
    // Opens a form file; errors are shown; returns the form or nullptr.
    vcl::TComponent* OpenFile(const std::string& fileName);
    // Saves an opened root to a file; errors are shown; returns success.
    bool SaveForm(vcl::TComponent& root, const std::string& fileName);
    // Save As to a chosen file: asks first when another file stands there
    // (No keeps it and saves nothing). Returns whether it saved.
    bool SaveFormAs(vcl::TComponent& root, const std::string& fileName);
    // Closes an opened root; with unsaved changes asks first (Save, Discard,
    // Cancel) unless `ask` is false. Returns false when cancelled.
    bool CloseForm(vcl::TComponent& root, bool ask = true);

    // Edit menu: each works on the selection of the chosen root.
    void Undo();
    void Redo();
    void CopySelection();
    void CutSelection();
    // Pastes the clipboard's text into the chosen root (beside the selected
    // control, on its parent); selects what was pasted.
    void Paste();
    void DeleteSelection();
    void SelectAll();
    // Moves the selection by (dx, dy), or sizes its controls by it: Ctrl+
    // and Shift+arrows on a designed form (NudgeKey: whether the key was one).
    void Nudge(int dx, int dy, bool size) override;
    bool NudgeKey(const QKeyEvent& key) override;
    // View > View as Text for a root; returns its window.
    TFormTextView* ViewAsText(vcl::TComponent& root);

    // Packages menu: load a module / unload a package, listing it in or
    // taking it from the packages file (when one is set) as well. Errors
    // are shown; each returns whether it was done.
    bool AddPackage(const std::string& fileName);
    bool RemovePackage(const std::string& name);
    // The packages file the menu keeps (the user's; "" for none, the
    // default: the menu then only loads and unloads).
    void SetPackagesFile(std::string file) { FPackagesFile = std::move(file); }
    const std::string& PackagesFile() const { return FPackagesFile; }

    // The messages pane's source; set by the host. Run on every root after
    // it is opened or changed.
    void SetDiagnostics(TDiagnosticsHook hook);
    void RefreshMessages();

    // Renders the window to PREFIX-designer.png and each data module's
    // window to PREFIX-NAME.png (forms are written by the host).
    void WriteScreenshots(const std::string& prefix);

    // Sets the titles of the main window and the roots' windows.
    void UpdateTitles();
    // The title text of a form's window for its caption.
    static std::string FormTitle(const std::string& caption, bool modified);

    // The action of a menu command by its object name (EditUndo, EditCopy,
    // FileNewForm, ...), for tests and shortcuts.
    QAction* Action(const char* name) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Undo (or Redo) of the chosen root's form editor; an error is shown.
    void StepHistory(bool redo);
    // Loads or unloads packages through `change`; then the palette and the
    // Packages menu follow and the status says `done`. An error is shown.
    bool ChangePackages(const std::function<void()>& change, const QString& done);
    // IDesignSite
    const vcl::TClassInfo* ChosenClass() override;
    void Placed(vcl::TComponent& component) override;
    std::vector<vcl::TComponent*> Selection(vcl::TComponent& root) override;
    void ShowVerbs(vcl::TComponent& component, const QPoint& globalPos) override;
    void Edit(vcl::TComponent& component) override;
    void ShowError(const std::string& message) override;
    void CloseRoot(vcl::TComponent& root) override;

    void BuildMenus();
    void Attach(vcl::TComponent& root);
    void Detach(vcl::TComponent& root);
    void ArrangeTiles(vcl::TComponent& root);
    void ShowForm(vcl::TComponent& root);
    void RootChanged(vcl::TComponent& root);
    void SelectionChanged();
    void UpdateActions();
    vcl::TComponent* ComponentOf(const QTreeWidgetItem* item) const;
    vcl::TComponent* ChosenRoot() const;
    void ShowVerbMenu(vcl::TComponent& component, const QPoint& globalPos);
    // Runs `f` from the event loop once the current event is handled, if
    // the component is still there then.
    void Later(vcl::TComponent& component, std::function<void(vcl::TComponent&)> f);
    void OpenDialog();
    void SaveCurrent(bool choose);
    void CloseCurrent();
    void AddPackageDialog();
    void BuildPackagesMenu();
    vcl::TComponent* NewRoot(bool dataModule);

    struct TRootWindows {
        vcl::TGuard<vcl::TComponent> Root;
        QPointer<TDesignSurface> Surface;
        QPointer<TFormTextView> Text;
    };
    TRootWindows* Windows(const vcl::TComponent& root);
    const TRootWindows* Windows(const vcl::TComponent& root) const;

    TDesignHost& FHost;
    TPaletteBar* FPalette = nullptr;
    QTreeWidget* FComponents = nullptr;
    TObjectInspector* FInspector = nullptr;
    QListWidget* FMessages = nullptr;
    QLabel* FStatus = nullptr;
    QMenu* FComponentMenu = nullptr;
    QMenu* FPackagesMenu = nullptr;
    std::vector<std::unique_ptr<TRootWindows>> FRoots;
    // The selection as objects, kept across the rebuilds of the tree.
    struct TSelected {
        vcl::TGuard<vcl::TComponent> Root, Object;
        std::string Name;
    };
    std::vector<TSelected> FSelection;
    void KeepSelection();
    TDiagnosticsHook FDiagnostics;
    std::string FPackagesFile;
    std::vector<std::string> FErrors;  // shown in the messages pane too
    bool FFiltering = false;
    bool FBuilding = false;
};

}  // namespace vesker
