// The design host: loads packages with the package loader, shows their
// palette, opens form files in design state, each with a form designer, runs
// component editors' verbs on them, drives the dialogs the verbs open, and
// saves the forms.
//
//   vesker-designer [--load MODULE]... [--no-user-packages]
//                   [--no-installed-packages] [--palette]
//                   [--verbs COMPONENT]... [--do ACTION]... [--save FILE]...
//                   [--force] [--screenshot PREFIX] [--window] [FILE]...
//
// Batch work is --palette, --verbs, --do, --save and --screenshot. A run
// without batch work, or with --window, opens the designer's window (see
// DesignWindow.h) once the batch work is done, and runs until it is closed;
// --window and --screenshot exclude each other. --screenshot PREFIX renders,
// after the actions and without a display, the designer's window to
// PREFIX-designer.png and each opened form NAME to PREFIX-NAME.png.
//
// The host registers the framework's standard palette pages and the fields
// editor first (StdReg.h). The work runs in this order: the packages are
// loaded in the order given, then those of the user's packages file
// (Packages.h; one that cannot be loaded is skipped with a message) unless
// --no-user-packages is given, then the package modules of the installation's
// package folder (InstalledPackagesFolder(); each one whose file name matches
// a module loaded already is left out, so an explicit --load of another build
// wins) unless --no-installed-packages is given;
// --palette prints every palette page; the form files are opened in design
// state, in the order given; --verbs prints each component's verbs; the
// actions run in order; unless the window follows, every opened or made
// form says whether it is modified; the i-th --save writes the i-th root
// (all or none: each through a temporary file beside it, renamed over it
// once every one is written). The roots are counted in the order they come:
// the form files first, in the order given, then those the new: actions
// make, in the order the actions run. Output:
//
//   page NAME                  one per palette page, then per class:
//     CLASS icon=WxH           (icon=none: the package gives it no icon)
//   verbs COMPONENT            then one line per verb: "  INDEX CAPTION"
//   tree NAME count=N selected=PATH   (the tree: action), then one line per
//     node: two spaces per level plus two, then the text
//   warning: COMPONENT: PLACE: TEXT   (the check: action) one per finding
//   message TEXT               every message shown
//   inspect COMPONENT          (the inspect: action), then one line per
//     inspector row: two spaces per depth plus two, NAME TYPE[ VALUE]
//     (VALUE as the form file writes it, in dump text)
//   fields DATASET             (the fields: action), then "  NAME CLASS FIELDNAME"
//   form NAME modified|unmodified
//
// Actions (COMPONENT is NAME or ROOT.NAME; checked, run and saved by the code
// the run host shares, HostCommon.h):
//   verb:COMPONENT:INDEX       runs verb INDEX of the component's editor. The
//                              dialog: actions that follow it are queued and
//                              run, in order, on the modal dialog the verb
//                              opens, until the dialog closes; when they run
//                              out while it is open, it is closed by its
//                              window's close command.
//   tree:COMPONENT             prints a tree view.
//   check:, check:ROOT         prints the findings of the diagnostics of
//                              every opened form, or of the form ROOT, one
//                              "warning: ..." line each (what would keep a
//                              navigator's tree empty or its nodes plain
//                              text; offered by the loaded packages).
//
//   Editing (each an undoable step of the root's form editor; the current
//   root is the one opened or made last):
//   new:form[:NAME], new:datamodule[:NAME]
//                              makes a root in design state, named NAME or
//                              Form1, DataModule1, ... (free among the open
//                              roots); it becomes the current root.
//   add:[ROOT.]CLASS[:NAME][:PARENT][@LEFT,TOP]
//                              places a component of CLASS on ROOT (default
//                              the current root), named NAME (default
//                              ClassName-without-T plus a number), on the
//                              window control PARENT of that root, at LEFT,TOP.
//   set:COMPONENT.PROPERTY=VALUE   sets a property, VALUE in the form file's
//                              syntax (custom data blocks as a list).
//   delete:COMPONENT, move:COMPONENT:LEFT,TOP[,WIDTH,HEIGHT]
//   inspect:COMPONENT          prints the component's inspector rows.
//   copy:COMPONENT[,COMPONENT...]:FILE   writes the components' form text.
//   paste:FILE[:PARENT]        pastes form text on the current root, or on
//                              PARENT (a window control or a root).
//   undo[:ROOT], redo[:ROOT]   on ROOT, default the root changed last.
//   Verbs run by verb: are undoable steps too.
//   fields:DATASET             prints "fields DATASET", then one line per
//                              field component: "  NAME CLASS FIELDNAME".
//   fields-add:DATASET:COLUMN[,COLUMN...]   adds field components for the
//                              columns (FieldsEditor.h); an unknown column,
//                              or one that has a field, refuses them all.
//   fields-add:DATASET:*       adds those of every column that has none.
//   dialog:select-dataset:PATH    selects a node of the dialog's DatasetTV
//   dialog:select-structure:PATH  selects a node of the dialog's StructureTV
//       PATH: segments joined by '.', each a child index from 0 or a node
//       text (the first child bearing it); "none" selects nothing.
//   dialog:select:TREE:PATH       selects a node of the dialog's tree view
//                                 TREE (the fields editor's FieldsTV, the
//                                 Add Fields dialog's ColumnsTV)
//   dialog:edit-structure:TEXT    edits the selected StructureTV node's text
//                                 in place
//   dialog:click:BUTTON        presses the dialog's button of that name
//   dialog:check:BOX, dialog:uncheck:BOX   ticks or clears a check box
//   dialog:key:enter|escape    gives the dialog a dialog key
//   dialog:close               the window's close command
//   dialog:dump                prints the dialog's tree views
//   dialog:screenshot:FILE     renders the dialog to the PNG file FILE (needs
//                              a build with Qt; no display)
//
// Errors print "vesker-designer: MESSAGE" and exit with 1; wrong arguments
// print the usage and exit with 2.
//
// Ownership: the host owns the forms it opens and their designers; it
// destroys them before it unloads the packages (last loaded first).
#pragma once

#include "Classes.h"
#include "DesignIntf.h"
#include "Dialogs.h"
#include "FormEditor.h"

namespace vcl {
class TDataSet;
}  // namespace vcl

#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace vesker {

class TDesignUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TDesignOptions {
    std::vector<std::string> Modules;
    bool NoUserPackages = false;       // --no-user-packages
    bool NoInstalledPackages = false;  // --no-installed-packages
    bool Palette = false;
    std::vector<std::string> Verbs;
    std::vector<std::string> Actions;
    std::vector<std::string> Saves;
    bool Force = false;  // --force: a save may replace a file that is not a form file
    std::vector<std::string> Files;
    bool Window = false;     // --window
    std::string Screenshot;  // --screenshot PREFIX, "" for none
    // Set by the program when its window opens after Run: Run then does not
    // print whether the forms are modified (the titles show it).
    bool Interactive = false;
};

// Whether the options ask for batch work (--palette, --verbs, --do, --save,
// --screenshot).
bool HasBatchWork(const TDesignOptions& options);
// Whether the run opens the designer's window: --window, or no batch work.
bool OpensWindow(const TDesignOptions& options);
// Whether the run renders pictures: --screenshot or a dialog:screenshot action.
bool RendersScreenshots(const TDesignOptions& options);

// Parses the arguments after the program name; throws TDesignUsageError.
// Returns false for --help.
bool ParseDesignArguments(const std::vector<std::string>& args, TDesignOptions& options);
std::string DesignUsageText();
// The installation's package folder (PREFIX/lib/vesker beside PREFIX/bin),
// or empty when the designer runs from a build folder.
std::string InstalledPackagesFolder();

// The width and height of a bitmap resource ("WxH"), or "?" when its data is
// not a bitmap.
std::string BitmapSize(const std::string& data);

class TDesignHost {
public:
    TDesignHost(TDesignOptions options, std::ostream& out);
    // Closes the forms, then unloads the packages.
    ~TDesignHost();
    TDesignHost(const TDesignHost&) = delete;
    TDesignHost& operator=(const TDesignHost&) = delete;

    // Does the batch work (everything but the window); throws on the first
    // error.
    void Run();

    // One opened or new form (or data module) in design state. The editor
    // borrows the root and the designer and is destroyed before them.
    struct TDesigned {
        vcl::TOwned<vcl::TComponent> Root;
        std::unique_ptr<vcl::TFormDesigner> Designer;
        std::string FileName;  // where it was read from or last saved to; "" for a new root
        std::unique_ptr<vcl::TFormEditor> Editor;
    };
    enum class TRootKind { Form, DataModule };
    // The opened forms, in opening order.
    const std::vector<TDesigned>& Forms() const { return FForms; }
    // The entry of an opened root, or nullptr.
    const TDesigned* Entry(const vcl::TComponent& root) const;
    // Reads a form file in design state, with a form designer and a form
    // editor; returns it.
    vcl::TComponent& Open(const std::string& fileName);
    // Makes a new root (TForm or TDataModule) in design state, with a form
    // designer and a form editor, marked modified. name "": Form1,
    // DataModule1, ..., the smallest number free among the open forms and
    // data modules. Raises EComponentError for a name that is not an
    // identifier or that an open root bears.
    vcl::TComponent& NewRoot(TRootKind kind, const std::string& name = {});
    // The form editor of the opened root that owns `component` (or is it).
    vcl::TFormEditor* EditorOf(const vcl::TComponent& component) const;
    // Writes an opened root to `fileName` (through a temporary file and a
    // rename), then takes the file as its own and clears its modified flag.
    void Save(const vcl::TComponent& root, const std::string& fileName);
    // Destroys an opened root and its designer.
    void Close(const vcl::TComponent& root);
    // The designer of the opened root that owns `component` (or is it).
    vcl::TFormDesigner* DesignerOf(const vcl::TComponent& component) const;
    // The message service the host installs: "message TEXT" on its output.
    vcl::TMessageService MessagePrinter();
    // The findings of the diagnostics for one opened root, or for every
    // opened form when `root` is nullptr, one "COMPONENT: PLACE: TEXT" line
    // each, in form and creation order. They come from the loaded packages
    // that offer them; none without such a package.
    std::vector<std::string> Findings(const vcl::TComponent* root = nullptr) const;
    // Loads the modules a packages file lists (UserPackagesFile() at the
    // start of Run, unless --no-user-packages); each one skipped is named,
    // with its file, line and reason, in a message in the window, else on
    // standard error. "" does nothing.
    void LoadUserPackages(const std::string& file);
    void LoadInstalledPackages(const std::string& folder);

private:
    void PrintPalette();
    void PrintVerbs(const std::string& path);
    void RunVerb(const std::string& argument, std::vector<std::string> dialogActions);
    void PrintTree(const std::string& path);
    void PrintFindings(const std::string& rootName);
    void PrintFields(const std::string& path);
    void AddFields(const std::string& argument);
    vcl::TDataSet& FindDataSet(const std::string& path) const;
    vcl::TComponent& Find(const std::string& path) const;
    void RunEditAction(const std::string& verb, const std::string& rest);
    // The edit actions of more than a few lines, each in its own step.
    void AddComponent(const std::string& rest);
    void SetComponentProperty(const std::string& rest);
    void CopyComponents(const std::string& rest);
    void PasteComponents(const std::string& rest);
    vcl::TComponent& RootNamed(const std::string& name) const;
    vcl::TComponent& CurrentRoot() const;
    vcl::TFormEditor& EditorFor(const vcl::TComponent& component, const std::string& what) const;

    TDesignOptions FOptions;
    std::ostream& FOut;
    std::vector<TDesigned> FForms;
    vcl::TMessageService FPreviousService;
    // The root changed last by an action (undo and redo default to it).
    vcl::TGuard<vcl::TComponent> FLastChanged;
    bool FRegisteredStandard = false;  // the standard palette is this host's to withdraw
};

}  // namespace vesker
