// HostCommon: what the run host (vesker-run) and the design host
// (vesker-designer) share.
//
//  - Dump texts: escaping and the printed form of a tree view.
//  - Component lookup by NAME or ROOT.NAME across a list of roots.
//  - Design actions: the syntax checks of `verb:COMPONENT:INDEX` and of the
//    `dialog:*` actions, running a component editor's verb with the dialog
//    actions queued after it, and running one dialog action on the modal
//    dialog the verb opened.
//  - Saving forms through temporary files and renames.
//  - Screenshots: the file names the hosts write, and the writer behind
//    dialog:screenshot, which a host with windows installs.
//
// Ownership: nothing here keeps anything; the roots, components, dialogs and
// designers passed in are borrowed for the call.
#pragma once

#include "Classes.h"
#include "DesignIntf.h"
#include "Forms.h"

#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vcl {
class TCustomTreeView;
class TTreeNode;
}  // namespace vcl

namespace vesker {

// ------------------------------------------------------------ dump text ---

// A text as the hosts print it: backslash, newline and tab as \\, \n and \t,
// every other byte below 32 as \xHH.
std::string DumpText(const std::string& s);

// The child indexes from the top joined by '.', or "none" for no node.
std::string NodePath(const vcl::TTreeNode* node);

// "tree NAME count=N selected=PATH", then one line per node in index order:
// two spaces per level plus two, then the node's text (DumpText).
void WriteTree(std::ostream& out, const vcl::TCustomTreeView& tree);

// ------------------------------------------------------ component paths ---

// NAME or ROOT.NAME, each part an identifier.
bool IsComponentPath(const std::string& s);

// The component at PATH among `roots` (in their order): for ROOT.NAME, the
// component NAME of the first root named ROOT that has one; for NAME, the
// first root's component of that name, else the root of that name. Names
// are matched without regard to letter case. nullptr when there is none.
vcl::TComponent* FindComponentIn(const std::vector<vcl::TComponent*>& roots, const std::string& path);

// ------------------------------------------------------- design actions ---

// The argument of verb: ("COMPONENT:INDEX") split; false when it is not one.
bool ParseVerbArgument(const std::string& argument, std::string& component, int& index);

// Checks a dialog action ("dialog:SUB[:ARG]") and that it follows a verb: or
// another dialog: action (`previous`, "" for none). Returns the problem, or
// "" when the action is sound.
std::string CheckDialogAction(const std::string& action, const std::string& previous);

// True for an action that starts with "dialog:".
bool IsDialogAction(const std::string& action);

// Runs one checked dialog action on an open modal dialog.
// dialog:select:TREE:PATH selects a node of any tree view of the dialog. dialog:dump prints
// "dialog NAME" and the dialog's tree views to `out`; dialog:screenshot:FILE
// hands the dialog to the screenshot writer (SetScreenshotWriter), and raises
// EInvalidOperation when none is installed.
void RunDialogAction(std::ostream& out, vcl::TCustomForm& dialog, const std::string& action);

// Runs verb `index` of the editor of `component` (named `path` in messages)
// for `designer` (may be nullptr). While the verb runs, each modal dialog it
// opens is handed the queued dialog actions, in order, through `runAction`,
// until the dialog has a modal result; a dialog still open when they run out
// is closed by its window's close command. Raises EComponentError when the
// component has no editor, EListError for a verb it does not have, and
// EInvalidOperation when queued actions were left unused.
using TDialogActionRunner = std::function<void(vcl::TCustomForm& dialog, const std::string& action)>;
void RunComponentVerb(vcl::TComponent& component, const std::string& path, vcl::IFormDesigner* designer, int index,
                      const std::vector<std::string>& queue, const TDialogActionRunner& runAction);

// ----------------------------------------------------------- screenshots ---

// PREFIX-NAME.png: the file a host renders the root NAME to for --screenshot.
std::string ScreenshotPath(const std::string& prefix, const std::string& name);

// Renders a form to a picture file; raises a vcl::Exception on failure.
using TScreenshotWriter = std::function<void(vcl::TCustomForm& form, const std::string& file)>;
// Installs the writer dialog:screenshot uses (empty: none) and returns the
// one it replaces.
TScreenshotWriter SetScreenshotWriter(TScreenshotWriter writer);

// ---------------------------------------------------------------- saving ---

// Whether a file's first bytes start as a form text does: an `object`,
// `inherited` or `inline` header after an optional byte-order mark and
// blanks.
bool StartsAsFormText(std::string_view head);

// Writes each root's form text to its file, all or none. First the texts are
// made and every target is checked (vcl/SafeSave.h: links followed, no
// folder, FIFO, device or read-only file); an existing target that is not
// empty and does not start as a form text is refused unless `force`, and two
// entries naming the same file (by any spelling or link) are refused. Then
// each text is written to a temporary file in its target's folder and flushed,
// and only when all of them are written are they renamed over their targets,
// in order. Any failure before the renames removes every temporary file and
// leaves every target as it was. Raises EWriteError (EFOpenError when a
// temporary file cannot be made) naming the file and the reason.
void SaveFormsThroughRename(const std::vector<std::pair<vcl::TComponent*, std::string>>& forms, bool force = false);

}  // namespace vesker
