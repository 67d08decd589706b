/*
 * Turns a command line into design work on forms opened in design state and reports the results as
 * text. ParseDesignArguments checks an action's syntax as it reads it; the methods that run the
 * action parse the same string again, some without testing the result. TDesignHost::Run loads
 * packages, opens files, then goes through verbs, actions and saves in that order. The steps share
 * FForms, which keeps a root together with its designer and editor, and FLastChanged, which tells
 * a plain undo or redo where to work. Changes to a form go through its TFormEditor.
 */
#include "DesignHost.h"

#include "ComCtrls.h"
#include "DB.h"
#include "Dialogs.h"
#include "FieldsEditor.h"
#include "Filer.h"
#include "Forms.h"
#include "HostCommon.h"
#include "ObjectInspector.h"
#include "Packages.h"
#include "SafeSave.h"
#include "StdReg.h"

#include <dlfcn.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <optional>
#include <ostream>

namespace vesker {

using namespace vcl;

namespace {

// ------------------------------------------------------- edit actions ---

const char* const kEditActions[] = {"new", "add", "set", "delete", "move", "inspect", "copy", "paste", "undo", "redo"};

// Both CheckAction and Run use this list to pass an action on. A new edit action needs an entry
// here, a check in CheckEditAction, which finds no fault with a verb it has no branch for, and a
// branch in RunEditAction.
bool IsEditAction(const std::string& verb) {
    for (const char* a : kEditActions)
        if (verb == a) return true;
    return false;
}

// The result has at least one element, so callers may read the first without a test: "" gives one
// empty part, and "a::b" gives "a", "" and "b".
std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t at = s.find(sep, start);
        // At the last part `at` is npos and the count becomes huge; substr cuts it to what is
        // left.
        out.push_back(s.substr(start, at - start));
        if (at == std::string::npos) return out;
        start = at + 1;
    }
}

// The whole text must be a number that fits an int. Blanks, a plus sign, trailing letters and an
// empty text give no value, which is how ParseInts refuses "10,,20".
std::optional<int> ParseInt(const std::string& s) {
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// LEFT,TOP or LEFT,TOP,WIDTH,HEIGHT (counts: the numbers allowed).
std::optional<std::vector<int>> ParseInts(const std::string& s, std::initializer_list<std::size_t> counts) {
    std::vector<int> out;
    for (const std::string& part : Split(s, ',')) {
        std::optional<int> v = ParseInt(part);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    // With the counts {2, 4}, "10,20" and "10,20,30,40" pass and "10,20,30" does not.
    for (std::size_t n : counts)
        if (out.size() == n) return out;
    return std::nullopt;
}

// The pieces of an add: argument. An empty Root stands for the current root, and an empty Parent
// for no parent named; without @LEFT,TOP the position stays 0,0.
struct TAddArgument {
    std::string Root, Class, Name, Parent;
    int Left = 0, Top = 0;
};

std::optional<TAddArgument> ParseAdd(const std::string& rest) {
    TAddArgument a;
    std::string spec = rest;
    // The position is cut off first, then colons and the dot are split.
    // "Form1.TButton:Ok:Panel1@8,16" gives Left 8 and Top 16, then the parts "Form1.TButton", "Ok"
    // and "Panel1", and from the first of these the root Form1 and the class TButton.
    if (std::size_t at = spec.rfind('@'); at != std::string::npos) {
        auto pos = ParseInts(spec.substr(at + 1), {2});
        if (!pos) return std::nullopt;
        a.Left = (*pos)[0];
        a.Top = (*pos)[1];
        spec.erase(at);
    }
    std::vector<std::string> parts = Split(spec, ':');
    if (parts.size() > 3) return std::nullopt;
    std::vector<std::string> cls = Split(parts[0], '.');
    if (cls.size() > 2 || !IsComponentPath(parts[0])) return std::nullopt;
    if (cls.size() == 2) a.Root = cls[0];
    a.Class = cls.back();
    if (parts.size() > 1) a.Name = parts[1];
    if (parts.size() > 2) a.Parent = parts[2];
    // An empty name is allowed, so "TButton::Panel1" can give a parent without a name.
    if (!a.Name.empty() && !IsValidIdent(a.Name)) return std::nullopt;
    if (!a.Parent.empty() && !IsComponentPath(a.Parent)) return std::nullopt;
    return a;
}

// COMPONENT.PROPERTY and VALUE of set:, or false.
bool SplitSet(const std::string& rest, std::string& left, std::string& value) {
    // The first equals sign splits, so a value may contain more of them: "Edit1.Text=a=b" has the
    // value "a=b".
    const std::size_t eq = rest.find('=');
    if (eq == std::string::npos) return false;
    left = rest.substr(0, eq);
    value = rest.substr(eq + 1);
    // At least one dot must part the component from the property. Which dot does so cannot be told
    // from the text; SetComponentProperty finds out by looking for the components.
    if (left.find('.') == std::string::npos) return false;
    for (const std::string& part : Split(left, '.'))
        if (!IsValidIdent(part)) return false;
    return true;
}

// FILE[:PARENT]: the part after the last colon is PARENT when it is a
// component name.
void SplitPaste(const std::string& rest, std::string& file, std::string& parent) {
    file = rest;
    parent.clear();
    // "a.txt:Panel1" gives the file a.txt and the parent Panel1, while "a:b/c" stays whole because
    // b/c is no component name. A file name that itself ends in a colon and an identifier is
    // therefore read as having a parent.
    if (std::size_t at = rest.rfind(':'); at != std::string::npos && IsComponentPath(rest.substr(at + 1))) {
        file = rest.substr(0, at);
        parent = rest.substr(at + 1);
    }
}

// The problem of an edit action's argument, or "".
std::string CheckEditAction(const std::string& verb, const std::string& rest, bool hasArgument) {
    // Judges the syntax alone. Whether a component, class or file exists is found out when the
    // action runs, since earlier actions may create it.
    if (verb == "new") {
        std::vector<std::string> parts = Split(rest, ':');
        if (!hasArgument || (parts[0] != "form" && parts[0] != "datamodule") || parts.size() > 2 ||
            (parts.size() == 2 && !IsValidIdent(parts[1])))
            return "new needs form[:NAME] or datamodule[:NAME], not '" + rest + "'";
    } else if (verb == "add") {
        if (!hasArgument || !ParseAdd(rest))
            return "add needs [ROOT.]CLASS[:NAME][:PARENT][@LEFT,TOP], not '" + rest + "'";
    } else if (verb == "set") {
        std::string left, value;
        if (!SplitSet(rest, left, value)) return "set needs COMPONENT.PROPERTY=VALUE, not '" + rest + "'";
    } else if (verb == "delete" || verb == "inspect") {
        if (!IsComponentPath(rest)) return verb + " needs a component name, not '" + rest + "'";
    } else if (verb == "move") {
        const std::size_t colon = rest.find(':');
        if (colon == std::string::npos || !IsComponentPath(rest.substr(0, colon)) ||
            !ParseInts(rest.substr(colon + 1), {2, 4}))
            return "move needs COMPONENT:LEFT,TOP[,WIDTH,HEIGHT], not '" + rest + "'";
    } else if (verb == "copy") {
        const std::size_t colon = rest.find(':');
        // The first colon ends the component list, so the file name may hold colons itself.
        // CopyComponents cuts at the same place.
        bool ok = colon != std::string::npos && colon + 1 < rest.size();
        if (ok)
            for (const std::string& c : Split(rest.substr(0, colon), ',')) ok = ok && IsComponentPath(c);
        if (!ok) return "copy needs COMPONENT[,COMPONENT...]:FILE, not '" + rest + "'";
    } else if (verb == "paste") {
        std::string file, parent;
        SplitPaste(rest, file, parent);
        if (file.empty()) return "paste needs FILE[:PARENT], not '" + rest + "'";
    } else if (verb == "undo" || verb == "redo") {
        // A bare undo is fine, but once there is a colon a name must follow it.
        if (hasArgument && !IsValidIdent(rest)) return verb + " takes a root's name, not '" + rest + "'";
    }
    return {};
}

// "DATASET:COLUMN[,COLUMN...]" or "DATASET:*" (columns empty: every one).
bool ParseFieldsAddArgument(const std::string& argument, std::string& dataset, std::vector<std::string>& columns) {
    const std::size_t colon = argument.find(':');
    if (colon == std::string::npos || !IsComponentPath(argument.substr(0, colon))) return false;
    dataset = argument.substr(0, colon);
    columns.clear();
    // An empty `columns` is the sign for "*". That is why an empty column name is refused below:
    // "Table1:" must not end up meaning all columns.
    const std::string list = argument.substr(colon + 1);
    if (list == "*") return true;
    for (std::size_t b = 0;;) {
        const std::size_t comma = list.find(',', b);
        const std::string column = list.substr(b, comma == std::string::npos ? std::string::npos : comma - b);
        if (column.empty()) return false;
        columns.push_back(column);
        if (comma == std::string::npos) return true;
        b = comma + 1;
    }
}

void CheckAction(const std::string& action, const std::string& previous) {
    const std::size_t colon = action.find(':');
    // Without a colon the count is npos, which takes the whole action as the verb.
    const std::string verb = action.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    if (verb == "verb") {
        std::string component;
        int index = 0;
        if (!ParseVerbArgument(rest, component, index))
            throw TDesignUsageError("verb needs COMPONENT:INDEX, not '" + rest + "'");
    } else if (verb == "tree") {
        if (!IsComponentPath(rest)) throw TDesignUsageError("tree needs a component name, not '" + rest + "'");
    } else if (verb == "check") {
        // The colon is required even when no root is named: "check:" covers all forms, while a
        // bare "check" is refused.
        if (colon == std::string::npos || (!rest.empty() && !IsValidIdent(rest)))
            throw TDesignUsageError("check needs check: or check:ROOT, not '" + action + "'");
    } else if (verb == "fields") {
        if (!IsComponentPath(rest)) throw TDesignUsageError("fields needs a dataset's name, not '" + rest + "'");
    } else if (verb == "fields-add") {
        std::string dataset;
        std::vector<std::string> columns;
        if (!ParseFieldsAddArgument(rest, dataset, columns))
            throw TDesignUsageError("fields-add needs DATASET:COLUMN[,COLUMN...] or DATASET:*, not '" + rest + "'");
    } else if (verb == "dialog") {
        // The only branch that needs the previous action, as a dialog action makes sense only in a
        // run that starts with a verb.
        const std::string problem = CheckDialogAction(action, previous);
        if (!problem.empty()) throw TDesignUsageError(problem);
    } else if (IsEditAction(verb)) {
        const std::string problem = CheckEditAction(verb, rest, colon != std::string::npos);
        if (!problem.empty()) throw TDesignUsageError(problem);
    } else {
        throw TDesignUsageError("unknown action '" + action + "'");
    }
}

}  // namespace

// ------------------------------------------------------------ arguments ---

std::string DesignUsageText() {
    return "usage: vesker-designer [--load MODULE]... [--no-user-packages]\n"
           "                       [--no-installed-packages] [--palette]\n"
           "                       [--verbs COMPONENT]... [--do ACTION]... [--save FILE]...\n"
           "                       [--force] [--screenshot PREFIX] [--window] [FILE]...\n"
           "Without --palette, --verbs, --do, --save and --screenshot, or with --window,\n"
           "opens the designer's window (this needs a display: DISPLAY or WAYLAND_DISPLAY).\n"
           "  --load MODULE      load a package module\n"
           "  --no-user-packages do not load the modules of the user's packages file\n"
           "                     ($XDG_CONFIG_HOME/vesker/packages, ~/.config/vesker/packages)\n"
           "  --no-installed-packages  do not load the package modules installed beside\n"
           "                     the designer (PREFIX/lib/vesker)\n"
           "  --palette          print the palette: page NAME, then   CLASS icon=WxH|none\n"
           "  --verbs COMPONENT  print the verbs of a component of an opened form\n"
           "  --do ACTION        run an action after the forms are opened:\n"
           "      verb:COMPONENT:INDEX         run a component editor's verb; the dialog:\n"
           "                                   actions after it drive the dialog it opens\n"
           "      tree:COMPONENT               print a tree view\n"
           "      check:, check:ROOT           print what would keep a navigator's tree empty\n"
           "                                   or its nodes plain text, for every form or ROOT\n"
           "      new:form[:NAME]              make a form (Form1, ...; new:datamodule[:NAME]\n"
           "                                   a data module); it becomes the current root\n"
           "      add:[ROOT.]CLASS[:NAME][:PARENT][@LEFT,TOP]\n"
           "                                   place a component on the current root (or ROOT)\n"
           "      set:COMPONENT.PROPERTY=VALUE assign a property (VALUE in the form file's syntax)\n"
           "      delete:COMPONENT             delete a component\n"
           "      move:COMPONENT:LEFT,TOP[,WIDTH,HEIGHT]   move (and size) a component\n"
           "      inspect:COMPONENT            print its inspector rows: NAME TYPE VALUE\n"
           "      copy:COMPONENT[,COMPONENT...]:FILE       write the components' form text\n"
           "      paste:FILE[:PARENT]          paste form text on the current root (or PARENT)\n"
           "      undo[:ROOT], redo[:ROOT]     undo or redo the last change (of ROOT)\n"
           "      fields:DATASET               print a dataset's field components\n"
           "      fields-add:DATASET:COLUMN[,COLUMN...]  add field components for columns\n"
           "      fields-add:DATASET:*         ... for every column that has none\n"
           "      dialog:select-dataset:PATH   select a node of DatasetTV (indexes or texts\n"
           "      dialog:select-structure:PATH   joined by '.', or none) / of StructureTV\n"
           "      dialog:select:TREE:PATH      select a node of the dialog's tree view TREE\n"
           "      dialog:edit-structure:TEXT   edit the selected StructureTV node's text\n"
           "      dialog:click:BUTTON          press a button of the dialog\n"
           "      dialog:check:BOX             tick a check box (dialog:uncheck:BOX clears it)\n"
           "      dialog:key:enter|escape      give the dialog a key\n"
           "      dialog:close                 close the dialog by its window's close command\n"
           "      dialog:dump                  print the dialog's trees\n"
           "      dialog:screenshot:FILE       render the dialog to the PNG file FILE\n"
           "  --save FILE        write the i-th root to the i-th FILE after the actions (the\n"
           "                     form files in order, then the roots new: made, in order;\n"
           "                     all or none; an existing FILE must be a form file, a\n"
           "                     regular file and writable, and no FILE may be named twice)\n"
           "  --force            let saves replace an existing file that is not a form file\n"
           "  --screenshot PREFIX  after the actions, render the designer's window to\n"
           "                     PREFIX-designer.png and each opened form NAME to\n"
           "                     PREFIX-NAME.png, without a display\n"
           "  --window           open the designer's window after the other work\n"
           "  FILE               a form file, opened in design state\n";
}

bool ParseDesignArguments(const std::vector<std::string>& args, TDesignOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves `i` on, so the loop does not read the value again as an argument. The value is
        // taken as it stands, even when it begins with a dash.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw TDesignUsageError(a + " needs a value");
            return args[++i];
        };
        // Stops at once: the arguments after it are not read, and the checks at the end of this
        // function do not run.
        if (a == "--help" || a == "-h") return false;
        if (a == "--load") options.Modules.push_back(value());
        else if (a == "--no-user-packages") options.NoUserPackages = true;
        else if (a == "--no-installed-packages") options.NoInstalledPackages = true;
        else if (a == "--palette") options.Palette = true;
        else if (a == "--verbs") {
            const std::string& v = value();
            if (!IsComponentPath(v)) throw TDesignUsageError("--verbs needs a component name, not '" + v + "'");
            options.Verbs.push_back(v);
        } else if (a == "--do") {
            const std::string& v = value();
            // Checked before it is added, so that back() is still the action before it.
            CheckAction(v, options.Actions.empty() ? std::string() : options.Actions.back());
            options.Actions.push_back(v);
        } else if (a == "--save") options.Saves.push_back(value());
        else if (a == "--force") options.Force = true;
        else if (a == "--window") options.Window = true;
        else if (a == "--screenshot") {
            options.Screenshot = value();
            if (options.Screenshot.empty()) throw TDesignUsageError("--screenshot needs a file prefix");
        } else if (a.size() > 1 && a[0] == '-') throw TDesignUsageError("unknown option " + a);
        else options.Files.push_back(a);
    }
    // Each new: action adds a root after those of the files, and the i-th save takes the i-th
    // root. Two files and one new: action thus allow up to three saves, and Run relies on this
    // bound when it indexes FForms.
    std::size_t made = 0;
    for (const std::string& a : options.Actions)
        if (a.rfind("new:", 0) == 0) ++made;
    if (options.Saves.size() > options.Files.size() + made)
        throw TDesignUsageError("more --save files than form files and new: actions");
    // A new: action does not help here, because Run prints the verbs before it starts on the
    // actions.
    if (!options.Verbs.empty() && options.Files.empty()) throw TDesignUsageError("--verbs needs a form file");
    // A first action of new: makes the root that the following ones work on.
    if (!options.Actions.empty() && options.Files.empty() && options.Actions.front().rfind("new:", 0) != 0)
        throw TDesignUsageError("--do needs a form file or a new: action first");
    if (options.Window && !options.Screenshot.empty())
        throw TDesignUsageError("--window and --screenshot exclude each other");
    return true;
}

bool HasBatchWork(const TDesignOptions& options) {
    // Files and modules do not count as work: they are what the window is opened with. OpensWindow
    // is therefore true for a command line that has nothing but them.
    return options.Palette || !options.Verbs.empty() || !options.Actions.empty() || !options.Saves.empty() ||
           !options.Screenshot.empty();
}

bool OpensWindow(const TDesignOptions& options) { return options.Window || !HasBatchWork(options); }

bool RendersScreenshots(const TDesignOptions& options) {
    if (!options.Screenshot.empty()) return true;
    // Tells from the text of the actions, before any of them runs, whether a picture will be asked
    // for.
    for (const std::string& a : options.Actions)
        if (a.rfind("dialog:screenshot:", 0) == 0) return true;
    return false;
}

std::string BitmapSize(const std::string& data) {
    // The two sizes are 4-byte numbers at offsets 18 and 22 of a bitmap file, so 22 + 4 = 26 bytes
    // must be there before they are read.
    if (data.size() < 26 || data.compare(0, 2, "BM") != 0) return "?";
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        // Starts at the highest of the four little-endian bytes: 10 01 00 00 in hexadecimal gives
        // 0x110, which is 272.
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        return v;
    };
    const auto width = static_cast<std::int32_t>(u32(18));
    const auto height = static_cast<std::int32_t>(u32(22));
    // A negative height is valid and means that the rows are stored from the top, so 16 by -16
    // prints as 16x16. INT32_MIN is refused because its negation does not fit.
    if (width <= 0 || height == 0 || height == INT32_MIN) return "?";
    return std::to_string(width) + "x" + std::to_string(height < 0 ? -height : height);
}

// ----------------------------------------------------------------- host ---

TDesignHost::TDesignHost(TDesignOptions options, std::ostream& out) : FOptions(std::move(options)), FOut(out) {
    // Set before anything is registered, so a message shown from here on is printed to the host's
    // output. The destructor puts the earlier service back.
    FPreviousService = SetMessageService(MessagePrinter());
    // The standard pages first, so that the packages' pages follow them.
    FRegisteredStandard = !StandardDesignRegistered();
    // The flag above is taken before this call, so that the destructor removes the registration
    // only when this host made it.
    RegisterStandardDesign();
}

TMessageService TDesignHost::MessagePrinter() {
    // The function holds `this`, so it must not stay installed after the host is gone. DumpText
    // keeps a message of several lines on one output line.
    return [this](const std::string& m) { FOut << "message " << DumpText(m) << '\n'; };
}

TDesignHost::~TDesignHost() {
    // Last opened, first destroyed, and in each entry the root goes before the designer and the
    // editor that were made for it.
    while (!FForms.empty()) {
        FForms.back().Root.reset();
        FForms.pop_back();
    }
    try {
        // Comes after the forms, because the code of their components, destructors included, lives
        // in the package modules. An exception must not leave a destructor, so it is printed.
        UnloadAllPackages();
    } catch (const std::exception& e) {
        std::cerr << "vesker-designer: " << e.what() << '\n';
    }
    if (FRegisteredStandard) UnRegisterStandardDesign();
    SetMessageService(std::move(FPreviousService));
}

void TDesignHost::Run() {
    // The modules named on the command line come first, since LoadInstalledPackages passes over a
    // module whose file name is already loaded. The palette is printed after all three steps, so
    // that it has the packages' pages as well.
    for (const std::string& m : FOptions.Modules) LoadPackage(m);
    if (!FOptions.NoUserPackages) LoadUserPackages(UserPackagesFile());
    if (!FOptions.NoInstalledPackages) LoadInstalledPackages(InstalledPackagesFolder());
    if (FOptions.Palette) PrintPalette();
    for (const std::string& f : FOptions.Files) Open(f);
    // A form may refer to another's components: they are all read now.
    CheckRootReferences();
    for (const std::string& v : FOptions.Verbs) PrintVerbs(v);
    const std::vector<std::string>& actions = FOptions.Actions;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::size_t colon = actions[i].find(':');
        // Without a colon `colon + 1` wraps around to 0 and `rest` is the whole action. The edit
        // actions may come without an argument, so an empty text is passed to them in that case.
        const std::string verb = actions[i].substr(0, colon), rest = actions[i].substr(colon + 1);
        if (verb == "verb") {
            // Takes the whole run of dialog actions that follows and moves `i` past them. For
            // verb, dialog, dialog, tree the queue gets two entries and the loop goes on with
            // tree.
            std::vector<std::string> queue;
            while (i + 1 < actions.size() && IsDialogAction(actions[i + 1])) queue.push_back(actions[++i]);
            RunVerb(rest, std::move(queue));
        } else if (verb == "tree") {
            PrintTree(rest);
        } else if (verb == "check") {
            PrintFindings(rest);
        } else if (IsEditAction(verb)) {
            try {
                RunEditAction(verb, colon == std::string::npos ? std::string() : rest);
            } catch (const EReadError& e) {
                // A text read by paste: names its file; a value on the command line has no line.
                if (e.File().empty() && e.Line() == 0) throw Exception(actions[i] + ": " + e.Reason());
                // Passed on unchanged, so the file and line it carries are kept.
                throw;
            } catch (const Exception& e) {
                throw Exception(actions[i] + ": " + e.what());
            }
        } else if (verb == "fields") {
            PrintFields(rest);
        } else if (verb == "fields-add") {
            AddFields(rest);
        }
    }
    if (!FOptions.Interactive)
        for (const TDesigned& f : FForms)
            FOut << "form " << f.Root->Name() << (f.Designer->IsModified() ? " modified" : " unmodified") << '\n';
    // Before the saves, so that the report is out even when a save raises.
    FOut.flush();
    std::vector<std::pair<TComponent*, std::string>> saves;
    // Pairs by position: files in the order given, then the roots made by new:. With no saves the
    // list is empty and the call below writes nothing.
    for (std::size_t i = 0; i < FOptions.Saves.size(); ++i) saves.emplace_back(FForms[i].Root.get(), FOptions.Saves[i]);
    SaveFormsThroughRename(saves, FOptions.Force);
}

void TDesignHost::PrintPalette() {
    for (const std::string& page : PalettePages()) {
        FOut << "page " << page << '\n';
        for (const TClassInfo* cls : PaletteClasses(page)) {
            const TResource* icon = PaletteIcon(*cls);
            // "none" means the class has no icon; the "?" of BitmapSize means it has one whose
            // size cannot be read as a bitmap's.
            FOut << "  " << cls->Name << " icon=" << (icon ? BitmapSize(icon->Data) : "none") << '\n';
        }
    }
}

void TDesignHost::LoadUserPackages(const std::string& file) {
    if (file.empty()) return;
    // In the window a message box says it; a batch run warns on standard
    // error, keeping its output to what it was asked for.
    auto warn = [this](const std::string& m) {
        if (FOptions.Interactive) ShowMessage(m);
        else std::cerr << "vesker-designer: " << m << '\n';
    };
    std::vector<std::string> skipped;
    try {
        // Entries that were skipped and a failure of the file as a whole end up in the same list,
        // so both are reported in the same way and neither stops the host.
        skipped = LoadPackagesFile(file).Skipped;
    } catch (const Exception& e) {
        // An unreadable file keeps no one from designing.
        skipped = {std::string(e.what()) + "; no package of it is loaded"};
    }
    for (const std::string& m : skipped) warn(m);
}

// The package folder relative to the hosts' folder, as the install lays them out.
#ifndef VESKER_PACKAGE_DIR_FROM_BIN
#define VESKER_PACKAGE_DIR_FROM_BIN "../lib/vesker"
#endif

std::string InstalledPackagesFolder() {
    namespace fs = std::filesystem;
    // The error code keeps a failed lookup from raising. The empty result then means that there is
    // no package folder, and LoadInstalledPackages returns at once.
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // The install puts the hosts in PREFIX/bin and the package modules in
    // PREFIX/lib/vesker; a build folder has no such folder beside its bin/.
    const fs::path folder = exe.parent_path() / VESKER_PACKAGE_DIR_FROM_BIN;
    // Takes the ".." out of the path by text alone: /usr/bin/../lib/vesker becomes
    // /usr/lib/vesker.
    return fs::is_directory(folder, ec) ? folder.lexically_normal().string() : std::string();
}

void TDesignHost::LoadInstalledPackages(const std::string& folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return;
    std::vector<std::string> modules;
    std::error_code ec;
    // Package modules only: a language module (libvesker.so.de) is found by its package.
    for (const fs::directory_entry& e : fs::directory_iterator(folder, ec))
        if (e.path().extension() == ".so" && e.is_regular_file(ec)) modules.push_back(e.path().string());
    // A folder is listed in no fixed order. Sorting makes the packages load in the same order on
    // each run, and with them what they register.
    std::sort(modules.begin(), modules.end());
    const std::vector<TLoadedPackage> loaded = LoadedPackages();
    for (const std::string& m : modules) {
        const std::string name = fs::path(m).filename().string();
        // Compares file names without folders, so a module given by --load from a build folder
        // takes the place of the installed one of the same name.
        const bool given = std::any_of(loaded.begin(), loaded.end(), [&](const TLoadedPackage& p) {
            return fs::path(p.FileName).filename().string() == name;
        });
        if (given) continue;
        // A package that fails costs only itself: the reason is reported and the loop goes on with
        // the next module.
        try {
            LoadPackage(m);
        } catch (const Exception& e) {
            const std::string text = "the installed package " + m + " is skipped: " + e.what();
            if (FOptions.Interactive) ShowMessage(text);
            else std::cerr << "vesker-designer: " << text << '\n';
        }
    }
}

TComponent& TDesignHost::Open(const std::string& fileName) {
    TReadOptions options;
    // Has the components read in design state.
    options.Designing = true;
    TDesigned d;
    try {
        d.Root.reset(ReadComponentFromFile(fileName, nullptr, options));
    } catch (const EReadError& e) {
        // A class the reader does not know is most often one whose package
        // is not loaded: say so.
        const std::string& reason = e.Reason();
        // Goes by the wording of the reader's message, such as "Class TFoo not found"; if that
        // wording changes, the hint is lost but the error still gets through. The size test keeps
        // the subtraction from going below zero.
        const std::string tail = " not found";
        if (reason.rfind("Class ", 0) == 0 && reason.size() > tail.size() &&
            reason.compare(reason.size() - tail.size(), tail.size(), tail) == 0)
            throw EReadError(reason + ": the package that registers it may not be loaded", e.File(), e.Line(),
                             e.Position());
        throw;
    }
    d.Designer = std::make_unique<TFormDesigner>(d.Root.get());
    d.FileName = fileName;
    d.Editor = std::make_unique<TFormEditor>(*d.Root, *d.Designer);
    d.Editor->SetFileName(fileName);
    // Added only once root, designer and editor are all made, so a file that fails to open leaves
    // FForms as it was.
    FForms.push_back(std::move(d));
    return *FForms.back().Root;
}

TComponent& TDesignHost::NewRoot(TRootKind kind, const std::string& name) {
    const bool form = kind == TRootKind::Form;
    // Asks the screen's lists and not FForms, so a form that this host did not open counts as
    // well. Letter case makes no difference.
    auto taken = [](const std::string& n) {
        for (TCustomForm* f : Screen().Forms())
            if (SameText(f->Name(), n)) return true;
        for (TDataModule* m : Screen().DataModules())
            if (SameText(m->Name(), n)) return true;
        return false;
    };
    std::string n = name;
    // The empty `n` lets the first pass through, which tries Form1; as long as the name is taken
    // the number goes up, so with Form1 open the result is Form2. A name given by the caller is
    // refused when taken, not changed.
    if (n.empty())
        for (int i = 1; n.empty() || taken(n); ++i) n = (form ? "Form" : "DataModule") + std::to_string(i);
    else if (!IsValidIdent(n))
        throw EComponentError("'" + n + "' is not a valid name for a " + (form ? "form" : "data module"));
    else if (taken(n)) throw EComponentError("A form or data module named " + n + " is already open");
    TDesigned d;
    if (form) {
        auto* f = new TForm(nullptr);
        // Handed to its owner at once, so that the form is freed if one of the following calls
        // raises.
        d.Root.reset(f);
        f->SetDesigning(true);
        f->SetName(n);
        f->SetCaption(n);
        f->SetBounds(0, 0, 400, 300);
    } else {
        d.Root.reset(new TDataModule(nullptr));
        d.Root->SetDesigning(true);
        d.Root->SetName(n);
    }
    d.Designer = std::make_unique<TFormDesigner>(d.Root.get());
    d.Editor = std::make_unique<TFormEditor>(*d.Root, *d.Designer);
    // Nothing of it is saved yet.
    d.Designer->Modified();
    // At the end of FForms, which makes it the one CurrentRoot returns.
    FForms.push_back(std::move(d));
    return *FForms.back().Root;
}

// Finds the entry whose root is the component itself or its direct owner. For a component owned by
// anything else the result is nullptr, and callers then work without an undo step or raise through
// EditorFor.
TFormEditor* TDesignHost::EditorOf(const TComponent& component) const {
    for (const TDesigned& f : FForms)
        if (f.Root.get() == &component || f.Root.get() == component.Owner()) return f.Editor.get();
    return nullptr;
}

// Matches roots alone, unlike EditorOf. PasteComponents uses the difference to tell whether a
// parent is itself a root.
const TDesignHost::TDesigned* TDesignHost::Entry(const TComponent& root) const {
    for (const TDesigned& f : FForms)
        if (f.Root.get() == &root) return &f;
    return nullptr;
}

void TDesignHost::Save(const TComponent& root, const std::string& fileName) {
    for (TDesigned& f : FForms)
        if (f.Root.get() == &root) {
            // Everything below happens only after the file is written. If this raises, the entry
            // keeps its old file name and still counts as modified.
            SaveFormsThroughRename({{f.Root.get(), fileName}}, FOptions.Force);
            f.FileName = fileName;
            if (f.Editor) f.Editor->SetFileName(fileName);
            f.Designer->SetModified(false);
            return;
        }
    throw EInvalidOperation("Cannot save " + root.Name() + ": it is not an opened form");
}

void TDesignHost::Close(const TComponent& root) {
    for (auto it = FForms.begin(); it != FForms.end(); ++it)
        if (it->Root.get() == &root) {
            // The root first: its designer borrows it.
            TDesigned d = std::move(*it);
            // Taken out of the list before the root is destroyed, so that code running during the
            // destruction does not find it in FForms. The designer and editor go with `d`, after
            // the root. A root that is not listed is left alone.
            FForms.erase(it);
            d.Root.reset();
            return;
        }
}

// Never gives null: a name that is not found raises. Roots are searched in the order of FForms, so
// a plain name that two forms share means the one on the form opened first.
TComponent& TDesignHost::Find(const std::string& path) const {
    std::vector<TComponent*> roots;
    for (const TDesigned& f : FForms) roots.push_back(f.Root.get());
    if (TComponent* c = FindComponentIn(roots, path)) return *c;
    throw EComponentError("No component named " + path + " on an opened form");
}

TFormDesigner* TDesignHost::DesignerOf(const TComponent& component) const {
    for (const TDesigned& f : FForms)
        if (f.Root.get() == &component || f.Root.get() == component.Owner()) return f.Designer.get();
    return nullptr;
}

void TDesignHost::PrintVerbs(const std::string& path) {
    TComponent& c = Find(path);
    FOut << "verbs " << path << '\n';
    // A component without an editor prints its heading and no verbs, and is no error.
    if (auto editor = GetComponentEditor(&c, DesignerOf(c)))
        for (int i = 0; i < editor->GetVerbCount(); ++i) FOut << "  " << i << ' ' << editor->GetVerb(i) << '\n';
}

void TDesignHost::RunVerb(const std::string& argument, std::vector<std::string> queue) {
    std::string path;
    int index = 0;
    if (!ParseVerbArgument(argument, path, index))
        throw EInvalidOperation("verb needs COMPONENT:INDEX, not '" + argument + "'");
    try {
        TComponent& component = Find(path);
        // Wrapped in a function so that it can run inside the editor's Perform or, for a component
        // on no designed root, directly.
        auto run = [&] {
            RunComponentVerb(
                component, path, DesignerOf(component), index, queue,
                [this](TCustomForm& dialog, const std::string& action) { RunDialogAction(FOut, dialog, action); });
        };
        // A verb that changes the form is an undoable step.
        if (TFormEditor* editor = EditorOf(component)) {
            // FLastChanged moves only when Perform returns true, so a verb that leaves the form
            // alone does not redirect the next plain undo.
            if (editor->Perform(run)) FLastChanged = &editor->Root();
        } else {
            run();
        }
    } catch (const Exception& e) {
        // The message names the action it comes from.
        throw Exception("verb:" + argument + ": " + e.what());
    }
}

namespace {
// The entry point a package's components offer for diagnostics (see the
// components' Diagnose.h): appends one line per finding for a root.
using TDiagnoseEntry = void (*)(const TComponent* root, std::vector<std::string>* lines);
// dlsym looks for exactly this name, so a package must export the function unmangled. The cast at
// the lookup is unchecked: the function's parameters have to match TDiagnoseEntry.
constexpr const char* kDiagnoseEntry = "VeskerDiagnoseRoot";
}  // namespace

std::vector<std::string> TDesignHost::Findings(const TComponent* root) const {
    // A null `root` asks about all opened roots, which is what "check:" without a name does.
    std::vector<const TComponent*> roots;
    if (root) roots.push_back(root);
    else
        for (const TDesigned& f : FForms) roots.push_back(f.Root.get());
    std::vector<std::string> lines;
    // Each package module is asked for the entry point (in it or the
    // libraries it links); one library that several packages share answers
    // once.
    std::vector<TDiagnoseEntry> asked;
    for (const TLoadedPackage& p : LoadedPackages()) {
        // RTLD_NOLOAD gives a handle only for a module that is already in the process and loads
        // nothing. The handle still counts as a reference, so each way out of this pass needs its
        // dlclose.
        void* module = dlopen(p.FileName.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!module) continue;
        auto entry = reinterpret_cast<TDiagnoseEntry>(dlsym(module, kDiagnoseEntry));
        // Compares the address found: two modules that link the same library lead to the same
        // function, and asking it twice would double each finding.
        if (entry && std::find(asked.begin(), asked.end(), entry) == asked.end()) {
            asked.push_back(entry);
            try {
                for (const TComponent* r : roots) entry(r, &lines);
            } catch (...) {
                // Gives back the handle before the exception goes on, as the dlclose below is not
                // reached.
                dlclose(module);
                throw;
            }
        }
        dlclose(module);
    }
    return lines;
}

void TDesignHost::PrintFindings(const std::string& rootName) {
    const TComponent* root = nullptr;
    if (!rootName.empty()) {
        for (const TDesigned& f : FForms)
            if (SameText(f.Root->Name(), rootName)) {
                root = f.Root.get();
                break;
            }
        // A name that matches no form raises, since printing nothing would look like a form
        // without findings.
        if (!root) throw EComponentError("check:" + rootName + ": No opened form named " + rootName);
    }
    for (const std::string& line : Findings(root)) FOut << "warning: " << line << '\n';
}

TDataSet& TDesignHost::FindDataSet(const std::string& path) const {
    TComponent& c = Find(path);
    auto* ds = dynamic_cast<TDataSet*>(&c);
    if (!ds) throw EInvalidCast(path + " is a " + c.ClassName() + ", not a dataset");
    return *ds;
}

void TDesignHost::PrintFields(const std::string& path) {
    try {
        TDataSet& ds = FindDataSet(path);
        // Printed after the dataset was found, so a wrong name leaves no heading behind in the
        // output.
        FOut << "fields " << path << '\n';
        for (TField* f : FieldComponents(ds))
            FOut << "  " << f->Name() << ' ' << f->ClassName() << ' ' << DumpText(f->FieldName()) << '\n';
    } catch (const Exception& e) {
        throw Exception("fields:" + path + ": " + e.what());
    }
}

void TDesignHost::AddFields(const std::string& argument) {
    std::string path;
    std::vector<std::string> columns;
    if (!ParseFieldsAddArgument(argument, path, columns))
        throw EInvalidOperation("fields-add needs DATASET:COLUMN[,COLUMN...] or DATASET:*, not '" + argument + "'");
    try {
        TDataSet& ds = FindDataSet(path);
        // An empty list comes from "*" alone, as ParseFieldsAddArgument refuses empty column
        // names. As in RunVerb, the work is a function so that it can run as one step inside
        // Perform.
        auto add = [&] {
            if (columns.empty()) AddAllFieldComponents(ds, DesignerOf(ds));
            else AddFieldComponents(ds, columns, DesignerOf(ds));
        };
        // One undoable step of the dataset's form.
        if (TFormEditor* editor = EditorOf(ds)) {
            if (editor->Perform(add)) FLastChanged = &editor->Root();
        } else {
            add();
        }
    } catch (const Exception& e) {
        throw Exception("fields-add:" + argument + ": " + e.what());
    }
}

void TDesignHost::PrintTree(const std::string& path) {
    TComponent& c = Find(path);
    auto* tree = dynamic_cast<TCustomTreeView*>(&c);
    if (!tree) throw EInvalidCast(path + " is a " + c.ClassName() + ", not a tree view");
    WriteTree(FOut, *tree);
}

}  // namespace vesker

namespace vesker {

// ------------------------------------------------------- edit actions ---

TComponent& TDesignHost::CurrentRoot() const {
    // The newest entry of FForms: the last file opened, until new: adds a root behind it. Used by
    // add: and paste: when they name no root or parent.
    if (FForms.empty()) throw EInvalidOperation("No form is open or made");
    return *FForms.back().Root;
}

// EditorOf for callers that cannot go on without an editor; `what` is the name used in the
// message.
TFormEditor& TDesignHost::EditorFor(const TComponent& component, const std::string& what) const {
    TFormEditor* editor = EditorOf(component);
    if (!editor) throw EComponentError(what + " is not on a designed form");
    return *editor;
}

TComponent& TDesignHost::RootNamed(const std::string& name) const {
    for (const TDesigned& f : FForms)
        if (SameText(f.Root->Name(), name)) return *f.Root;
    throw EComponentError("No form or data module named " + name + " is open");
}

void TDesignHost::AddComponent(const std::string& rest) {
    // Taken without a test: `rest` must have passed CheckEditAction, which calls the same
    // ParseAdd.
    const TAddArgument a = *ParseAdd(rest);
    TComponent& root = a.Root.empty() ? CurrentRoot() : RootNamed(a.Root);
    // A palette entry first: TTable and TQuery are entries that stand for
    // their connection's classes, not registered classes.
    const TClassInfo* cls = nullptr;
    for (const TPaletteEntry& e : PaletteEntries())
        if (SameText(e.Class->Name, a.Class)) {
            cls = e.Class;
            break;
        }
    // Classes that are registered but stand on no palette page are found here.
    if (!cls) cls = GetClass(a.Class);
    if (!cls) throw EClassNotFound("Class " + a.Class + " not found: its package may not be loaded");
    TComponent* parent = nullptr;
    if (!a.Parent.empty()) {
        // Searched on the chosen root alone, so a component of the same name on another form is
        // not picked. Naming the root itself works too.
        parent = FindComponentIn({&root}, a.Parent);
        if (!parent) throw EComponentError("No component named " + a.Parent + " on " + root.Name());
    }
    TFormEditor& editor = EditorFor(root, root.Name());
    editor.Add(*cls, a.Name, parent, a.Left, a.Top);
    FLastChanged = &editor.Root();
}

void TDesignHost::SetComponentProperty(const std::string& rest) {
    std::string left, value;
    SplitSet(rest, left, value);
    // The longest prefix that names a component (ROOT.NAME, NAME or
    // ROOT); the rest is the property, dotted for nested objects.
    for (std::size_t dot = left.rfind('.'); dot != std::string::npos && dot > 0; dot = left.rfind('.', dot - 1)) {
        const std::string path = left.substr(0, dot);
        // FindComponentIn knows one dot at most. For "Form1.Label1.Font.Size" the prefix
        // "Form1.Label1.Font" is skipped here, then "Form1.Label1" is found and "Font.Size" is
        // left as the property.
        if (std::count(path.begin(), path.end(), '.') > 1) continue;
        std::vector<TComponent*> roots;
        for (const TDesigned& f : FForms) roots.push_back(f.Root.get());
        if (TComponent* c = FindComponentIn(roots, path)) {
            TFormEditor& editor = EditorFor(*c, path);
            editor.SetPropertyFromForm(*c, left.substr(dot + 1), value);
            FLastChanged = &editor.Root();
            return;
        }
    }
    throw EComponentError("No component for " + left + " on an opened form");
}

void TDesignHost::CopyComponents(const std::string& rest) {
    const std::size_t colon = rest.find(':');
    std::vector<TComponent*> chosen;
    TFormEditor* editor = nullptr;
    // Split gives at least one path and EditorFor raises rather than return nothing, so `editor`
    // is set after the loop. All components must share one editor, because a single CopyText call
    // makes the text.
    for (const std::string& path : Split(rest.substr(0, colon), ',')) {
        TComponent& c = Find(path);
        TFormEditor& e = EditorFor(c, path);
        if (editor && editor != &e)
            throw EComponentError("copy takes components of one root: " + path + " is on another");
        editor = &e;
        chosen.push_back(&c);
    }
    // As every save: through a temporary file, links followed.
    SaveFileSafely(rest.substr(colon + 1), editor->CopyText(chosen));
}

void TDesignHost::PasteComponents(const std::string& rest) {
    std::string file, parentPath;
    SplitPaste(rest, file, parentPath);
    TComponent* parent = parentPath.empty() ? nullptr : &Find(parentPath);
    // A parent found by name is either a root or owned by one, so its owner is the root when Entry
    // does not know it. Without a parent the text goes on the current root.
    TComponent& root = parent ? (Entry(*parent) ? *parent : *parent->Owner()) : CurrentRoot();
    TMemoryStream stream;
    stream.LoadFromFile(file);
    TFormEditor& editor = EditorFor(root, root.Name());
    try {
        // The root as parent is passed as nullptr, the same as when no parent was named.
        editor.Paste(stream.Data(), parent == &root ? nullptr : parent);
    } catch (const EReadError& e) {
        // The editor reads from memory and does not know where the text came from. The error is
        // made anew with the file's name, which also lets Run pass it on unchanged.
        throw EReadError(e.Reason(), file, e.Line());
    }
    FLastChanged = &editor.Root();
}

void TDesignHost::RunEditAction(const std::string& verb, const std::string& rest) {
    auto changed = [this](TFormEditor& editor) { FLastChanged = &editor.Root(); };
    if (verb == "new") {
        std::vector<std::string> parts = Split(rest, ':');
        NewRoot(parts[0] == "form" ? TRootKind::Form : TRootKind::DataModule, parts.size() > 1 ? parts[1] : "");
    } else if (verb == "add") {
        AddComponent(rest);
    } else if (verb == "set") {
        SetComponentProperty(rest);
    } else if (verb == "delete") {
        TComponent& c = Find(rest);
        // Fetched before the deletion, because `c` may not be used afterwards; `changed` needs the
        // editor alone.
        TFormEditor& editor = EditorFor(c, rest);
        editor.Delete(c);
        changed(editor);
    } else if (verb == "move") {
        const std::size_t colon = rest.find(':');
        TComponent& c = Find(rest.substr(0, colon));
        // The check of the arguments has made sure of two or four numbers. Two move the component,
        // four also give its width and height.
        const std::vector<int> v = *ParseInts(rest.substr(colon + 1), {2, 4});
        TFormEditor& editor = EditorFor(c, rest.substr(0, colon));
        if (v.size() == 4) editor.Move(c, v[0], v[1], v[2], v[3]);
        else editor.Move(c, v[0], v[1]);
        changed(editor);
    } else if (verb == "inspect") {
        TComponent& c = Find(rest);
        FOut << "inspect " << rest << '\n';
        for (const TInspectorRow& row : InspectorRows(c, false)) {
            // Nested rows are indented by two more blanks per depth: depth 0 has 2, depth 1 has 4.
            FOut << std::string(static_cast<std::size_t>(2 + 2 * row.Depth), ' ') << row.Name << ' ' << row.TypeName;
            if (!row.Value.empty()) FOut << ' ' << DumpText(row.Value);
            FOut << '\n';
        }
    } else if (verb == "copy") {
        CopyComponents(rest);
    } else if (verb == "paste") {
        PasteComponents(rest);
    } else if (verb == "undo" || verb == "redo") {
        // A named root comes first, then the one changed last, then the current one. So after a
        // set: on Form1 a plain undo works on Form1 even when Form2 was opened later.
        TComponent& root = !rest.empty() ? RootNamed(rest) : FLastChanged ? *FLastChanged.get() : CurrentRoot();
        TFormEditor& editor = EditorFor(root, root.Name());
        if (verb == "undo") editor.Undo();
        else editor.Redo();
        // Remembered also for undo:ROOT, so that a plain redo after it works on the same root.
        FLastChanged = &root;
    }
}

}  // namespace vesker
