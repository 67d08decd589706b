// The design host's window (Qt): the palette, the opened forms and their
// components, and the component editors' verbs.
//
//  - The palette: one tab per palette page, a button per class with the
//    class's icon from its package (the bitmap resource PaletteIcon gives),
//    or a standard icon for a class without one.
//  - Components: a tree of the opened forms, each with the components it
//    owns. A right-click offers the component editor's verbs; a double-click
//    runs the editor's Edit (on a form: shows its window).
//  - The designed forms stand in windows of their own, in design state. An
//    application-wide event filter takes every mouse and key event meant for
//    a control in design state, so that the controls do not run: a click
//    picks the component, a right-click opens its verbs, a double-click runs
//    Edit. "Edit" on a structure tree opens the structure editor as a modal
//    dialog.
//  - Titles: a form's window and the main window ("Vesker Designer - FILE")
//    end in " *" while the form has changes not saved.
//  - File menu: Open, Save, Save As (through a temporary file and a rename),
//    Close Form, Load Package, Quit; the Component menu offers the verbs of
//    the chosen component.
//
// Ownership: the window borrows the host, which owns the forms; it must be
// destroyed before the host and before the Qt application. Components are
// found again by name at every use, so a closed form leaves nothing behind.
#pragma once

#include "DesignHost.h"

#include <QMainWindow>

#include <functional>

#include <memory>
#include <string>
#include <vector>

class QMenu;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QLabel;

namespace vesker {

class TDesignWindow : public QMainWindow {
public:
    // The size the window opens with (the screenshot's size).
    static constexpr int kWidth = 560;
    static constexpr int kHeight = 420;

    explicit TDesignWindow(TDesignHost& host);
    ~TDesignWindow() override;

    // Shows the window and the opened forms' windows.
    void ShowAll();

    // The palette's tabs, one per page.
    QTabWidget* Palette() const { return FPalette; }
    // The opened forms and their components.
    QTreeWidget* Components() const { return FComponents; }
    // Rebuilds the palette from the registered pages.
    void BuildPalette();
    // Rebuilds the component tree, keeping the chosen component.
    void BuildComponents();

    // The component chosen in the tree (nullptr: none).
    vcl::TComponent* Current() const;
    // Chooses a component (or form) in the tree.
    void SetCurrent(vcl::TComponent* component);
    // The opened root that `component` is or belongs to, or nullptr.
    vcl::TComponent* RootOf(vcl::TComponent* component) const;

    // A menu with the verbs of the component's editor, each running its
    // verb when triggered; a disabled "No verbs" entry when it has none.
    std::unique_ptr<QMenu> VerbMenu(vcl::TComponent& component);
    // Runs a verb / the editor's Edit (a double-click). Errors are shown
    // in a message box; returns whether the verb ran without one.
    bool RunVerb(vcl::TComponent& component, int index);
    bool EditComponent(vcl::TComponent& component);

    // Opens a form file; errors are shown; returns the form or nullptr.
    vcl::TComponent* OpenFile(const std::string& fileName);
    // Saves an opened form to a file; errors are shown; returns success.
    bool SaveForm(vcl::TComponent& root, const std::string& fileName);
    // Closes an opened form; with unsaved changes asks first (Save, Discard,
    // Cancel) unless `ask` is false. Returns false when cancelled.
    bool CloseForm(vcl::TComponent& root, bool ask = true);

    // Sets the titles of the main window and the forms' windows.
    void UpdateTitles();

    // The title text of a form's window for its caption.
    static std::string FormTitle(const std::string& caption, bool modified);

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void BuildMenus();
    void Attach(vcl::TComponent& root);
    void ShowForm(vcl::TComponent& root);
    vcl::TComponent* ComponentOf(const QTreeWidgetItem* item) const;
    void ShowVerbMenu(vcl::TComponent& component, const QPoint& globalPos);
    // Runs `f` from the event loop once the current event is handled, if
    // the component is still there then.
    void Later(vcl::TComponent& component, std::function<void(vcl::TComponent&)> f);
    void ShowError(const std::string& message);
    void OpenDialog();
    void SaveCurrent(bool choose);
    void CloseCurrent();
    void LoadPackageDialog();

    TDesignHost& FHost;
    QTabWidget* FPalette = nullptr;
    QTreeWidget* FComponents = nullptr;
    QLabel* FStatus = nullptr;
    QMenu* FComponentMenu = nullptr;
    bool FFiltering = false;
};

} // namespace vesker
