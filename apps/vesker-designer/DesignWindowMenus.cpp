/*
 * Builds the design window's menu bar and carries out its commands: making, opening, saving and
 * closing roots, undo and redo, clipboard work, nudging, the text view and packages. A menu action
 * calls a method here, which finds its target through ChosenRoot and Selection, then works through
 * FHost for files or through the root's TFormEditor for edits. Exceptions from loading, saving,
 * editing and package changes end in ShowError, and the methods that report a result return null
 * or false. When a root is opened or closed, the component tree is rebuilt first and the
 * inspector, messages and titles follow.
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

// ------------------------------------------------------------- building ---

QAction* TDesignWindow::Action(const char* name) const { return findChild<QAction*>(name); }

void TDesignWindow::BuildMenus() {
    // Makes one menu entry. The object name matters beyond debugging: Action() finds entries by
    // it, so changing a name here breaks those lookups.
    auto add = [this](QMenu* menu, const char* name, const QString& text, const QKeySequence& keys,
                      std::function<void()> f) {
        QAction* a = menu->addAction(text);
        a->setObjectName(name);
        // The window owns the action from here on, while the menu goes on showing it: in Qt,
        // ownership and membership of a menu are separate.
        a->setParent(this);
        if (!keys.isEmpty()) {
            a->setShortcut(keys);
            // The designed forms' windows take the shortcuts too.
            a->setShortcutContext(Qt::ApplicationShortcut);
        }
        // The wrapper drops the checked flag that triggered() passes, so f needs no parameter.
        // With this as the context object, the connection ends with the window.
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
    // Quitting goes through close(), so the window gets its close event first and can refuse.
    add(file, "FileQuit", tr("&Quit"), QKeySequence::Quit, [this] { close(); });

    QMenu* edit = menuBar()->addMenu(tr("&Edit"));
    // The editing keys are spelled out instead of using Qt's standard keys, which differ between
    // platforms: Redo is Ctrl+Y here, where QKeySequence::Redo may be Ctrl+Shift+Z.
    add(edit, "EditUndo", tr("&Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), [this] { Undo(); });
    add(edit, "EditRedo", tr("&Redo"), QKeySequence(Qt::CTRL | Qt::Key_Y), [this] { Redo(); });
    edit->addSeparator();
    add(edit, "EditCut", tr("Cu&t"), QKeySequence(Qt::CTRL | Qt::Key_X), [this] { CutSelection(); });
    add(edit, "EditCopy", tr("&Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), [this] { CopySelection(); });
    add(edit, "EditPaste", tr("&Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), [this] { Paste(); });
    add(edit, "EditDelete", tr("&Delete"), QKeySequence(Qt::Key_Delete), [this] { DeleteSelection(); });
    edit->addSeparator();
    add(edit, "EditSelectAll", tr("Select &All"), QKeySequence(Qt::CTRL | Qt::Key_A), [this] { SelectAll(); });
    // The history or the clipboard can change while the selection stays the same, so the actions
    // are updated on opening as well as in SelectionChanged.
    connect(edit, &QMenu::aboutToShow, this, [this] { UpdateActions(); });

    QMenu* view = menuBar()->addMenu(tr("&View"));
    // Works on the chosen root, not the chosen component, so it also serves when nothing is
    // selected in the tree. With no form open it does nothing.
    add(view, "ViewAsText", tr("View as &Text"), QKeySequence(Qt::ALT | Qt::Key_F12), [this] {
        if (TComponent* root = ChosenRoot()) ViewAsText(*root);
    });
    add(view, "ViewForm", tr("Show &Form"), QKeySequence(Qt::SHIFT | Qt::Key_F12), [this] {
        if (TComponent* root = ChosenRoot()) ShowForm(*root);
    });

    // The verbs of the chosen component, made anew each time it opens.
    FComponentMenu = menuBar()->addMenu(tr("&Component"));
    connect(FComponentMenu, &QMenu::aboutToShow, this, [this] {
        // clear() deletes the actions the menu owns. The verbs taken over below are given this
        // menu as parent, so those of the last opening go here.
        FComponentMenu->clear();
        TComponent* c = Current();
        if (!c) {
            FComponentMenu->addAction(tr("No component chosen"))->setEnabled(false);
            return;
        }
        // The verbs arrive in a temporary menu that dies at the end of this handler. Each action
        // is taken out of it and given a new parent, or it would be deleted along with it before
        // the user could choose it. The loop runs over the list returned by actions(), so removing
        // entries from the menu does not disturb it.
        std::unique_ptr<QMenu> verbs = VerbMenu(*c);
        for (QAction* a : verbs->actions()) {
            verbs->removeAction(a);
            a->setParent(FComponentMenu);
            FComponentMenu->addAction(a);
        }
    });

    FPackagesMenu = menuBar()->addMenu(tr("&Packages"));
    connect(FPackagesMenu, &QMenu::aboutToShow, this, [this] { BuildPackagesMenu(); });
    // Filled once at the start too, so the entries exist and can be found by name before the menu
    // is first opened.
    BuildPackagesMenu();
}

void TDesignWindow::BuildPackagesMenu() {
    FPackagesMenu->clear();
    const std::vector<TLoadedPackage> packages = LoadedPackages();
    if (packages.empty()) FPackagesMenu->addAction(tr("No package is loaded"))->setEnabled(false);
    for (const TLoadedPackage& p : packages) {
        // A package named Foo with the description "Bar tools" is shown as "Foo - Bar tools";
        // without a description it is just "Foo".
        const std::string description = p.Info.Description.empty() ? p.Name : p.Name + " - " + p.Info.Description;
        QMenu* sub = FPackagesMenu->addMenu(Q(description));
        sub->setObjectName(Q("Package" + p.Name));
        sub->addAction(Q(p.FileName))->setEnabled(false);
        sub->addSeparator();
        // The handler runs long after this loop and its vector are gone, so it captures its own
        // copy of the name.
        const std::string name = p.Name;
        QAction* remove = sub->addAction(tr("&Remove %1").arg(Q(name)));
        // The Remove actions share one object name; the name of the submenu around them, such as
        // "PackageFoo", tells them apart.
        remove->setObjectName("RemovePackage");
        connect(remove, &QAction::triggered, this, [this, name] { RemovePackage(name); });
    }
    FPackagesMenu->addSeparator();
    QAction* add = FPackagesMenu->addAction(tr("&Add Package..."));
    add->setObjectName("AddPackage");
    connect(add, &QAction::triggered, this, [this] { AddPackageDialog(); });
}

// --------------------------------------------------------- open and save ---

TComponent* TDesignWindow::NewRoot(bool dataModule) {
    // Shared by NewForm and NewDataModule. Only the creation is guarded: if it throws, the window
    // is left as it was and the caller gets null.
    TComponent* root = nullptr;
    try {
        root = &FHost.NewRoot(dataModule ? TDesignHost::TRootKind::DataModule : TDesignHost::TRootKind::Form);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return nullptr;
    }
    Attach(*root);
    // The tree must hold an item for the new root before SetCurrent, because Select can only
    // choose what it meets while walking the tree.
    BuildComponents();
    SetCurrent(root);
    // While the design window itself is hidden, the root is opened without showing its form.
    if (isVisible()) ShowForm(*root);
    RefreshMessages();
    UpdateTitles();
    return root;
}

TComponent* TDesignWindow::NewForm() { return NewRoot(false); }
TComponent* TDesignWindow::NewDataModule() { return NewRoot(true); }

// Opens a file in the same steps as NewRoot, then checks its references to other roots. Null means
// that loading failed, or that the root went away while the warning was shown.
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
        // An unresolved reference does not undo the opening: the form stays open and the user is
        // only warned.
        CheckRootReferences();
    } catch (const EReadError& e) {
        // The root could be closed while the message is up. The guard then yields null instead of
        // a pointer to a destroyed object.
        TGuard<TComponent> alive(root);
        ShowError(std::string(e.what()) + "; open it before saving " + root->Name() +
                  ", or the saved file loses the reference");
        return alive.get();
    }
    return root;
}

// Saves without asking about an existing file; SaveFormAs does the asking. On failure the status
// text, tree and titles stay untouched and the caller gets false, which CloseForm uses to keep the
// form open.
bool TDesignWindow::SaveForm(TComponent& root, const std::string& fileName) {
    try {
        FHost.Save(root, fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    FStatus->setText(tr("Saved %1").arg(Q(fileName)));
    // The root's tree item carries the file name as its tooltip, so the tree is rebuilt after a
    // save.
    BuildComponents();
    UpdateTitles();
    return true;
}

// Saves under a chosen name, asking before another file is replaced. The file dialogs are opened
// with DontConfirmOverwrite so that the user is asked once, here. False covers a refusal, a failed
// save and a root the host does not know.
bool TDesignWindow::SaveFormAs(TComponent& root, const std::string& fileName) {
    const TDesignHost::TDesigned* d = FHost.Entry(root);
    if (!d) return false;
    // With an error code these calls return false on failure instead of throwing, so a path that
    // cannot be examined counts as not existing, and any real trouble shows up in the save.
    std::error_code ec;
    const bool exists = std::filesystem::exists(fileName, ec);
    // Compares the files themselves, not the spelling of the paths: "a.form" and "./a.form" are
    // the same file, and saving a form over its own file needs no question.
    const bool same = exists && !d->FileName.empty() && std::filesystem::equivalent(fileName, d->FileName, ec);
    if (exists && !same) {
        const auto answer = QMessageBox::question(this, windowTitle(),
                                                  tr("%1 already exists.\nDo you want to replace it?").arg(Q(fileName)),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes) return false;
    }
    return SaveForm(root, fileName);
}

// Returns true when the root is no longer open, also if the host never knew it, and false when it
// stays open because the user cancelled or the save failed. With ask false, changes are dropped
// without a question.
bool TDesignWindow::CloseForm(TComponent& root, bool ask) {
    const TDesignHost::TDesigned* d = FHost.Entry(root);
    if (!d) return true;
    if (ask && d->Designer->IsModified()) {
        const std::string what = d->FileName.empty() ? root.Name() : d->FileName;
        const auto answer =
            QMessageBox::question(this, windowTitle(), tr("Save the changes to %1?").arg(Q(what)),
                                  QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Save) {
            // A root that was never saved has no file yet, so one must be chosen. Cancelling that
            // dialog, or refusing to replace a file, cancels the closing too, so no changes are
            // lost by a half-finished answer.
            if (d->FileName.empty()) {
                const QString file = QFileDialog::getSaveFileName(
                    this, tr("Save %1 As").arg(Q(root.Name())), Q(root.Name() + ".form"),
                    tr("Form files (*.form);;All files (*)"), nullptr, QFileDialog::DontConfirmOverwrite);
                if (file.isEmpty() || !SaveFormAs(root, file.toStdString())) return false;
            } else if (!SaveForm(root, d->FileName)) {
                return false;
            }
        }
    }
    // Detach takes the root by reference, so it has to run while the host still holds it. After
    // FHost.Close the reference must not be used.
    Detach(root);
    FHost.Close(root);
    BuildComponents();
    // BuildComponents restores a selection but leaves the inspector alone. This call moves the
    // inspector to whatever is chosen now.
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
    // Plain Save writes straight to the known file. Save As, or a root without a file, goes on to
    // the dialog, which for a new Form1 suggests "Form1.form".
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

void TDesignWindow::Undo() { StepHistory(false); }

void TDesignWindow::Redo() { StepHistory(true); }

void TDesignWindow::StepHistory(bool redo) {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    // Shortcuts can ask for a step when there is none left, so the editor is asked first and an
    // empty history is silently ignored.
    if (!editor || !(redo ? editor->CanRedo() : editor->CanUndo())) return;
    try {
        // A step can replace components with new objects, so component pointers taken before it
        // must not be used after it.
        redo ? editor->Redo() : editor->Undo();
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
}

void TDesignWindow::CopySelection() {
    TComponent* root = ChosenRoot();
    TFormEditor* editor = root ? EditorOf(*root) : nullptr;
    if (!editor) return;
    std::vector<TComponent*> chosen = Selection(*root);
    // The root is the container, not something to copy into itself. With the form and two buttons
    // selected, two components are copied; with only the form selected, the clipboard keeps its
    // content.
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
    // The root cannot be deleted from within; closing the form is the way to remove it.
    std::erase(chosen, root);
    if (chosen.empty()) return;
    try {
        // One step: one undo brings them all back.
        editor->Delete(chosen);
    } catch (const std::exception& e) {
        ShowError(e.what());
    }
    // The deleted components may still be shown as chosen, so the selection falls back to the
    // root, also after a failed delete.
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
    // Only a single selected control that sits on something other than the root sets a parent. A
    // button on a panel makes the paste land on that panel; a button directly on the form, a
    // non-visual component or several selected ones leave parent null.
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
    // When nothing was pasted the old selection stays.
    if (!select.empty()) Select(*root, select);
}

// Turns Ctrl+arrow into a move and Shift+arrow into a resize by one unit, and returns whether the
// key was used. Both modifiers together, or neither, match no case and give false, so the caller
// can pass the key on.
bool TDesignWindow::NudgeKey(const QKeyEvent& key) {
    // Arrow keys on the keypad carry an extra modifier, which would make the exact comparisons
    // below fail.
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
    // Shift+Right becomes Nudge(1, 0, true) and widens by 1; Ctrl+Up becomes Nudge(0, -1, false)
    // and lowers Top by 1.
    Nudge(dx, dy, mods == Qt::ShiftModifier);
    return true;
}

// Moves or resizes the selected components of the chosen root as one undoable step. The root
// itself is left out, as are components that are neither controls nor tiles on the surface.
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
            // A control has bounds to move or resize. A tile has only a design position, so a
            // resize passes over it.
            if (auto* control = dynamic_cast<TControl*>(&c)) {
                // The size never falls below 1: a control of width 1 nudged by -1 gets max(1, 0),
                // which is 1.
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
            // Changing one component may destroy another of the selection. Its guard then gives
            // null, the cast of null gives null, and the test of c below skips it.
            for (auto& g : chosen) {
                TComponent* c = g.get();
                if (auto* control = dynamic_cast<TControl*>(c)) {
                    if (size)
                        control->SetBounds(control->Left(), control->Top(), std::max(1, control->Width() + dx),
                                           std::max(1, control->Height() + dy));
                    else
                        control->SetBounds(control->Left() + dx, control->Top() + dy, control->Width(),
                                           control->Height());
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
    // Takes the components the root owns, without the root. An empty form selects the root itself,
    // so the inspector still has something to show.
    std::vector<TComponent*> all(root->Components().begin(), root->Components().end());
    Select(*root, all.empty() ? std::vector<TComponent*>{root} : all);
}

TFormTextView* TDesignWindow::ViewAsText(TComponent& root) {
    TRootWindows* w = Windows(root);
    if (!w) return nullptr;
    // Each root has at most one text view, and asking again reloads it from the current state. The
    // view is given a way to look up the editor, not the editor itself.
    if (!w->Text) w->Text = new TFormTextView(root, [this](TComponent& r) { return EditorOf(r); });
    else w->Text->Reload();
    w->Text->show();
    w->Text->raise();
    w->Text->activateWindow();
    return w->Text;
}

// -------------------------------------------------------------- packages ---

bool TDesignWindow::AddPackage(const std::string& fileName) {
    // Without a packages file the package is only loaded; with one, InstallPackage is given that
    // file as well. RemovePackage makes the same choice.
    return ChangePackages(
        [&] {
            if (FPackagesFile.empty()) LoadPackage(fileName);
            else InstallPackage(FPackagesFile, fileName);
        },
        tr("Loaded %1").arg(Q(fileName)));
}

bool TDesignWindow::RemovePackage(const std::string& name) {
    return ChangePackages(
        [&] {
            if (FPackagesFile.empty()) UnloadPackage(name);
            else UninstallPackage(FPackagesFile, name);
        },
        tr("Removed %1").arg(Q(name)));
}

// Runs a package change and reports it. If it throws, the error is shown and the palette and menu
// stay as they were.
bool TDesignWindow::ChangePackages(const std::function<void()>& change, const QString& done) {
    try {
        change();
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    // The classes on offer may have changed, so the palette is rebuilt along with the menu.
    BuildPalette();
    BuildPackagesMenu();
    FStatus->setText(done);
    return true;
}

void TDesignWindow::AddPackageDialog() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Add Package"), QString(), tr("Package modules (*.so);;All files (*)"));
    if (!file.isEmpty()) AddPackage(file.toStdString());
}

}  // namespace vesker
