/*
 * Loads form files as root components, checks the references between them, prints what the
 * diagnosis finds, then runs text actions of the form VERB:ARGUMENT on the loaded components and
 * saves the forms. An action passes through two stages: ParseArguments tests its syntax with the
 * Check half of its table entry, and Run or RunAction later calls the Run half, which looks names
 * up among the open forms and data modules. The Run halves rely on the syntax having been checked
 * and parse the argument again without repeating those tests. In design state the lists of roots
 * and designers run in parallel, index by index. Loading has to finish for the whole list before
 * references, diagnosis and actions, since forms may refer to each other.
 */
#include "RunHost.h"

#include "ComCtrls.h"
#include "DB.h"
#include "Dialogs.h"
#include "Filer.h"
#include "Forms.h"
#include "NavigatorLink.h"
#include "SQLiteDB.h"
#include "StdReg.h"
#include "TreeReg.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <ostream>
#ifdef VESKER_RUN_PG
#include "PgDB.h"
#endif

namespace vesker {

using namespace vcl;

namespace {

// Cuts at the last separator, so the left part may still hold some. A drop argument is split twice
// this way: "Tree1:0.1:2" gives "Tree1:0.1" and "2", then "Tree1" and "0.1". Without a separator
// the whole text is the first part and the second is empty, which the Check functions report as a
// missing path or number.
std::pair<std::string, std::string> SplitLast(const std::string& s, char c) {
    std::size_t p = s.rfind(c);
    if (p == std::string::npos) return {s, {}};
    return {s.substr(0, p), s.substr(p + 1)};
}

// Hands the text between dots to IsValidIdent part by part, including the empty part that a
// doubled or trailing dot leaves. The number of parts is not limited here; whether such a
// component exists is found out when the action runs.
bool IsNamePath(const std::string& s) {
    if (s.empty()) return false;
    std::size_t b = 0;
    for (;;) {
        std::size_t d = s.find('.', b);
        if (!IsValidIdent(s.substr(b, d == std::string::npos ? std::string::npos : d - b))) return false;
        if (d == std::string::npos) return true;
        b = d + 1;
    }
}

// "0.2.1" as child indexes; empty for "none".
std::vector<int> ParseNodePath(const std::string& path) {
    // An empty result means "none" and nothing else, since any other text either adds at least one
    // index or throws. "0.2.1" gives 0, 2 and 1.
    std::vector<int> out;
    if (path == "none") return out;
    std::size_t b = 0;
    for (;;) {
        std::size_t d = path.find('.', b);
        std::string part = path.substr(b, d == std::string::npos ? std::string::npos : d - b);
        int v = -1;
        auto r = std::from_chars(part.data(), part.data() + part.size(), v);
        // from_chars stops at the first character it cannot use, so "2x" is caught by the end
        // pointer and not by the error code. It accepts a minus sign, hence the test for v < 0,
        // and a number too large for an int comes back as an error code.
        if (part.empty() || r.ec != std::errc() || r.ptr != part.data() + part.size() || v < 0)
            throw TUsageError("'" + path + "' is not a node path (child indexes from 0 joined by '.', or none)");
        out.push_back(v);
        if (d == std::string::npos) return out;
        b = d + 1;
    }
}

// Looks a component up and casts it, with separate errors for a name that does not exist and for a
// component of the wrong class. `what` is the wanted kind in words, for the second message. The
// reference is to the component itself, which stays with its owner.
template <class T>
T& FindAs(const TRunHost& host, const std::string& path, const char* what) {
    TComponent* c = host.FindComponentByPath(path);
    if (!c) throw EComponentError("No component named " + path);
    T* t = dynamic_cast<T*>(c);
    if (!t) throw EInvalidCast(path + " is a " + c->ClassName() + ", not " + what);
    return *t;
}

// "none" is accepted here, unlike in expand, edit and drop, because a selection can be cleared.
// ParseNodePath is called for its exception; the indexes are worked out again when the action
// runs.
void CheckSelect(const std::string& arg) {
    auto [tree, path] = SplitLast(arg, ':');
    if (!IsNamePath(tree) || path.empty()) throw TUsageError("select needs TREE:PATH, not '" + arg + "'");
    ParseNodePath(path);
}

// The node at PATH of TREE (nullptr for "none").
TTreeNode* NodeAtPath(TCustomTreeView& tree, const std::string& name, const std::string& path) {
    // Stays nullptr when the path is "none", as the loop then has no index to follow. For any
    // other path the function returns a real node or throws, which the edit and drop actions count
    // on.
    TTreeNode* node = nullptr;
    std::vector<int> indexes = ParseNodePath(path);
    for (std::size_t i = 0; i < indexes.size(); ++i) {
        // The first index counts among the top-level nodes, each later one among the children of
        // the node just reached. "0.2.1" is the second child of the third child of the first
        // top-level node.
        TTreeNode* n = i == 0 ? tree.Items().GetFirstNode() : node->GetFirstChild();
        // The walk ends early when the siblings run out, so an index past the last one leaves n
        // null and is reported below with the full path.
        for (int k = 0; n && k < indexes[i]; ++k) n = n->GetNextSibling();
        if (!n) throw EListError(name + " has no node at path " + path);
        node = n;
    }
    return node;
}

void RunSelect(TRunHost& host, const std::string& arg) {
    auto [name, path] = SplitLast(arg, ':');
    auto& tree = FindAs<TCustomTreeView>(host, name, "a tree view");
    // By code: the same selection and notices as a person's click, and a
    // tree view with a window shows it. The node already selected is
    // clicked again, as a person would.
    TTreeNode* node = NodeAtPath(tree, name, path);
    // The test for a node keeps "none" out of this branch: with nothing selected, node and
    // Selected() are both null and would compare equal.
    if (node && node == tree.Selected()) tree.UserReselect(node);
    else tree.SetSelection(node);
}

// Opening needs a node, so "none" is refused before ParseNodePath could turn it into an empty
// path.
void CheckExpand(const std::string& arg) {
    auto [tree, path] = SplitLast(arg, ':');
    if (!IsNamePath(tree) || path.empty() || path == "none")
        throw TUsageError("expand needs TREE:PATH, not '" + arg + "'");
    ParseNodePath(path);
}

void RunExpand(TRunHost& host, const std::string& arg) {
    auto [name, path] = SplitLast(arg, ':');
    auto& tree = FindAs<TCustomTreeView>(host, name, "a tree view");
    // From the top down, as a person opens each node's button in turn.
    std::vector<TTreeNode*> chain;
    // Walks from the node up to the top and inserts each one in front, which turns the order
    // round: for 0.2.1 the chain is 0, 0.2, 0.2.1.
    for (TTreeNode* n = NodeAtPath(tree, name, path); n; n = n->Parent()) chain.insert(chain.begin(), n);
    // Nodes that are open already are skipped, so repeating an expand action does not call Expand
    // on them again.
    for (TTreeNode* n : chain)
        if (!n->Expanded()) n->Expand(false);
}

// Shared by the verbs whose argument is nothing but a component name; the verb is passed for the
// message alone.
void CheckName(const std::string& verb, const std::string& arg) {
    if (!IsNamePath(arg)) throw TUsageError(verb + " needs a component name, not '" + arg + "'");
}

void RunDblClick(TRunHost& host, const std::string& arg) {
    FindAs<TCustomTreeView>(host, arg, "a tree view").UserDblClick();
}

// "Orders:3" names record 3 of Orders. The number must take up all the text after the last colon,
// be at least 1 and fit a long long, so the stoll call in RunGoto cannot fail on an argument that
// passed here.
void CheckGoto(const std::string& arg) {
    auto [name, recno] = SplitLast(arg, ':');
    long long v = 0;
    auto r = std::from_chars(recno.data(), recno.data() + recno.size(), v);
    if (!IsNamePath(name) || recno.empty() || r.ec != std::errc() || r.ptr != recno.data() + recno.size() || v < 1)
        throw TUsageError("goto needs DATASET:RECNO with RECNO from 1, not '" + arg + "'");
}

void RunGoto(TRunHost& host, const std::string& arg) {
    auto [name, recno] = SplitLast(arg, ':');
    auto& ds = FindAs<TDataSet>(host, name, "a dataset");
    const long long target = std::stoll(recno);
    // Tested before the record count is asked for, so that a closed dataset is reported as closed
    // and not as lacking the record.
    if (!ds.Active()) throw EInvalidOperation(name + " is closed");
    // Compared while still a long long: a number such as 5000000000 meets the record count at its
    // full value, before the cast to int below.
    if (target > ds.RecordCount())
        throw EListError(name + " has no record " + recno + " (it has " + std::to_string(ds.RecordCount()) + ")");
    ds.SetRecNo(static_cast<int>(target));
}

// The first '=' divides target from value, so the value may hold more of them and may be empty:
// "Label1.Caption=a=b" assigns "a=b". The left side needs a dot because it must name both a
// component and a property.
void CheckSet(const std::string& arg) {
    std::size_t eq = arg.find('=');
    if (eq == std::string::npos) throw TUsageError("set needs COMPONENT.PROPERTY=VALUE, not '" + arg + "'");
    std::string left = arg.substr(0, eq);
    if (!IsNamePath(left) || left.find('.') == std::string::npos)
        throw TUsageError("set needs COMPONENT.PROPERTY=VALUE, not '" + arg + "'");
}

void RunSet(TRunHost& host, const std::string& arg) {
    std::size_t eq = arg.find('=');
    std::string left = arg.substr(0, eq), value = arg.substr(eq + 1);
    // The longest prefix that names a component (ROOT.NAME, NAME or ROOT);
    // the rest is the property, dotted for nested objects.
    std::vector<std::size_t> dots;
    for (std::size_t i = 0; i < left.size(); ++i)
        if (left[i] == '.') dots.push_back(i);
    // Tries the dots from the right. For "Form1.Label1.Font.Size" the prefix "Form1.Label1.Font"
    // is passed over, then "Form1.Label1" is looked up and, if found, gets the property
    // "Font.Size"; if not, "Form1" is tried with "Label1.Font.Size".
    for (auto it = dots.rbegin(); it != dots.rend(); ++it) {
        std::string comp = left.substr(0, *it);
        // A component path has at most one dot (ROOT.NAME), so longer prefixes can only be part of
        // a property path.
        if (std::count(comp.begin(), comp.end(), '.') > 1) continue;
        if (TComponent* c = host.FindComponentByPath(comp)) {
            try {
                // The first prefix that names a component decides. If the assignment fails, the
                // error leaves the function and no shorter prefix is tried.
                SetPropertyText(*c, left.substr(*it + 1), value);
            } catch (const EReadError& e) {
                // A value given on the command line has no file or line.
                throw EPropertyError(e.Reason());
            }
            return;
        }
    }
    throw EComponentError("No component for " + left);
}

// Parsed for the syntax alone; component and index are thrown away here, and RunVerb parses the
// argument again.
void CheckVerb(const std::string& arg) {
    std::string component;
    int index = 0;
    if (!ParseVerbArgument(arg, component, index)) throw TUsageError("verb needs COMPONENT:INDEX, not '" + arg + "'");
}

// ----- live trees: refresh, in-place edits, drops, another writer

void RunRefresh(TRunHost& host, const std::string& arg) {
    FindAs<TNavigatorLink>(host, arg, "a TNavigatorLink").Refresh();
}

void RunPoll(TRunHost& host, const std::string& arg) { FindAs<TNavigatorLink>(host, arg, "a TNavigatorLink").Poll(); }

// The link that assists the tree's edits and drops, if any.
TNavigatorLink* LinkOf(TCustomTreeView& tree) { return dynamic_cast<TNavigatorLink*>(tree.Assistant()); }

void CheckEdit(const std::string& arg) {
    // Everything after the first '=' is the new text, so it may hold '=' and ':' itself. That is
    // why the split at the last colon looks at the part before it: "Tree1:0.2=a:b" gives tree
    // "Tree1", path "0.2" and text "a:b".
    std::size_t eq = arg.find('=');
    // With no '=' the length is 0 and both parts come out empty; the test below then reports the
    // argument.
    auto [tree, path] = SplitLast(arg.substr(0, eq == std::string::npos ? 0 : eq), ':');
    if (eq == std::string::npos || !IsNamePath(tree) || path.empty() || path == "none")
        throw TUsageError("edit needs TREE:PATH=TEXT, not '" + arg + "'");
    ParseNodePath(path);
}

void RunEdit(TRunHost& host, const std::string& arg) {
    std::size_t eq = arg.find('=');
    auto [name, path] = SplitLast(arg.substr(0, eq), ':');
    auto& tree = FindAs<TCustomTreeView>(host, name, "a tree view");
    // Not null at this point: CheckEdit refuses "none", and NodeAtPath throws when the path leads
    // nowhere.
    TTreeNode* node = NodeAtPath(tree, name, path);
    // As a person's in-place edit: refused before it starts, or written.
    if (!tree.CanEdit(node)) {
        // A refusal is shown as a message and the action ends normally, so the actions after it
        // still run. The link's own reason is preferred; the general text stands in when the tree
        // has no link or the link gives no reason.
        TNavigatorLink* link = LinkOf(tree);
        std::string why = link ? link->EditRefusal(node) : std::string();
        ShowMessage(why.empty() ? name + ": node '" + std::string(node->Text()) + "' cannot be edited" : why);
        return;
    }
    tree.UserEdit(node, arg.substr(eq + 1));
}

void CheckDrop(const std::string& arg) {
    // Split from the right, target first, because both the rest and the target follow a colon.
    // Both paths must name a node, so "none" is refused for either.
    auto [left, target] = SplitLast(arg, ':');
    auto [tree, path] = SplitLast(left, ':');
    if (!IsNamePath(tree) || path.empty() || target.empty() || path == "none" || target == "none")
        throw TUsageError("drop needs TREE:PATH:TARGETPATH, not '" + arg + "'");
    ParseNodePath(path);
    ParseNodePath(target);
}

void RunDrop(TRunHost& host, const std::string& arg) {
    auto [left, targetPath] = SplitLast(arg, ':');
    auto [name, path] = SplitLast(left, ':');
    auto& tree = FindAs<TCustomTreeView>(host, name, "a tree view");
    TTreeNode* node = NodeAtPath(tree, name, path);
    TTreeNode* target = NodeAtPath(tree, name, targetPath);
    if (!tree.UserCanDrop(node, target)) {
        // Handled like a refused edit: the link's reason or a general text is shown, nothing is
        // moved and the run goes on.
        TNavigatorLink* link = LinkOf(tree);
        std::string why = link ? link->DropRefusal(node, target) : std::string();
        ShowMessage(why.empty() ? name + ": '" + std::string(node->Text()) + "' cannot be dropped on '" +
                                      std::string(target->Text()) + "'"
                                : why);
        return;
    }
    tree.UserDrop(node, target);
}

// Whether SQL text holds more than one statement: a ';' outside quotes and
// comments with anything but blanks and comments after it.
bool SeveralStatements(const std::string& sql) {
    // Set by the first ';' that ends a statement. The next character that is neither blank nor in
    // a comment then proves a second one: "delete from t; -- done" holds one statement, "delete
    // from t; select 1" several.
    bool ended = false;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        // Comments are skipped before `ended` is looked at, which is what lets one follow the
        // final ';'. The inner loop stops on the line break and the outer loop steps over it.
        if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            while (i < sql.size() && sql[i] != '\n') ++i;
            continue;
        }
        if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            std::size_t e = sql.find("*/", i + 2);
            // Leaves i on the closing '/', and the loop's own step moves past it. A comment that
            // is not closed takes up the rest of the text.
            i = e == std::string::npos ? sql.size() : e + 1;
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // Stands before the test for ';', so a second ';' counts as a further statement too:
        // "select 1;;" is refused.
        if (ended) return true;
        if (c == ';') {
            ended = true;
            continue;
        }
        // Jumps to the closing mark so that a ';' inside a quoted text or name is not taken for an
        // end. A doubled quote, as in 'it''s', is read as two quoted texts side by side, with the
        // same result.
        if (c == '\'' || c == '"' || c == '`' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t e = sql.find(close, i + 1);
            i = e == std::string::npos ? sql.size() : e;
        }
    }
    return false;
}

// Splits at the first colon, not the last, since SQL may hold colons of its own. The SQL must not
// be empty; its content is looked at when the action runs.
void CheckExec(const std::string& arg) {
    std::size_t colon = arg.find(':');
    if (colon == std::string::npos || !IsNamePath(arg.substr(0, colon)) || colon + 1 == arg.size())
        throw TUsageError("exec needs CONNECTION:SQL, not '" + arg + "'");
}

void RunExec(TRunHost& host, const std::string& arg) {
    std::size_t colon = arg.find(':');
    const std::string name = arg.substr(0, colon), sql = arg.substr(colon + 1);
    auto& conn = FindAs<TCustomConnection>(host, name, "a connection");
    // Tested before the connection is looked at, so text with several statements is refused as a
    // whole and none of it is run.
    if (SeveralStatements(sql)) throw EInvalidOperation(name + ": exec runs one statement; the text holds several");
    if (!conn.Connected()) throw EInvalidOperation(name + " is not connected");
    if (auto* lite = dynamic_cast<TSQLiteConnection*>(&conn)) {
        lite->Execute(sql);
        return;
    }
#ifdef VESKER_RUN_PG
    // Compiled under the same condition as the include of PgDB.h, which this branch needs for the
    // class. In a build without it, a connection that is not SQLite goes on to the error below.
    if (auto* pg = dynamic_cast<TPgConnection*>(&conn)) {
        pg->Execute(sql);
        return;
    }
#endif
    throw EInvalidOperation(name + ": exec runs on SQLite and PostgreSQL connections only");
}

void RunExpanded(TRunHost& host, const std::string& arg) {
    auto& tree = FindAs<TCustomTreeView>(host, arg, "a tree view");
    std::string line = "expanded " + arg;
    // Goes through the nodes in tree order and judges each by its own Expanded state, so an open
    // node below a closed one is listed as well.
    for (TTreeNode* n = tree.Items().GetFirstNode(); n; n = n->GetNext()) {
        if (!n->Expanded()) continue;
        std::string path;
        // Builds the path from the node upwards by putting each index in front: the third child of
        // the first top-level node gives "2", then "0.2". The result has the form that
        // ParseNodePath reads, so it can be used in another action.
        for (TTreeNode* a = n; a; a = a->Parent()) path = std::to_string(a->Index()) + (path.empty() ? "" : ".") + path;
        line += " " + path;
    }
    host.Out() << line << '\n';
}

}  // namespace

// The static is initialised once in the process, so both registrations run on the first call and
// later calls do nothing. Callers may therefore call it whenever they need the design-time code.
void RegisterDesignTime() {
    static const bool registered = (vcl::RegisterStandardDesign(), TreeReg::Register(), true);
    (void)registered;
}

// The one table behind parsing, running and the usage text: FindActionKind searches it by verb,
// ParseArguments calls the Check entry, RunAction the Run entry, and UsageText prints syntax and
// help. It is static, so pointers to its entries stay valid until the program ends.
const std::vector<TActionKind>& ActionKinds() {
    static const std::vector<TActionKind> kinds = {
        {"select", "select:TREE:PATH",
         "select the node at PATH of tree view TREE (child indexes from 0 joined by '.', e.g. 0.2.1; none clears "
         "the selection)",
         CheckSelect, RunSelect},
        {"expand", "expand:TREE:PATH",
         "open the node at PATH of tree view TREE and the nodes above it, as their buttons would (selects "
         "nothing)",
         CheckExpand, RunExpand},
        {"dblclick", "dblclick:TREE", "double-click tree view TREE",
         [](const std::string& a) { CheckName("dblclick", a); }, RunDblClick},
        {"goto", "goto:DATASET:RECNO", "move DATASET to record RECNO (from 1)", CheckGoto, RunGoto},
        {"set", "set:COMPONENT.PROPERTY=VALUE", "assign a published property (VALUE in the form file's syntax)",
         CheckSet, RunSet},
        {"refresh", "refresh:LINK",
         "rebuild the tree of navigator link LINK from its datasets, keeping its expanded nodes and selection",
         [](const std::string& a) { CheckName("refresh", a); }, RunRefresh},
        {"poll", "poll:LINK", "refresh LINK's tree when another connection changed its database since the last poll",
         [](const std::string& a) { CheckName("poll", a); }, RunPoll},
        {"edit", "edit:TREE:PATH=TEXT", "edit the text of the node at PATH in place, as a person would", CheckEdit,
         RunEdit},
        {"drop", "drop:TREE:PATH:TARGETPATH", "drag the node at PATH and drop it on the node at TARGETPATH", CheckDrop,
         RunDrop},
        {"exec", "exec:CONNECTION:SQL", "run one SQL statement through CONNECTION (another writer)", CheckExec,
         RunExec},
        {"expanded", "expanded:TREE", "print 'expanded TREE PATH...': the open nodes' paths in index order",
         [](const std::string& a) { CheckName("expanded", a); }, RunExpanded},
        {"verb", "verb:COMPONENT:INDEX",
         "(--design) run verb INDEX of the component's editor; the dialog: actions after it drive the dialog it "
         "opens, which is closed by its window's close command when they run out",
         CheckVerb, [](TRunHost& host, const std::string& a) { host.RunVerb(a, {}); }},
        {"dialog", "dialog:ACTION",
         "drive the dialog of the verb before, ACTION one of:\n"
         "            select-dataset:PATH    select a node of DatasetTV (PATH: child indexes or node\n"
         "            select-structure:PATH    texts joined by '.', or none) / of StructureTV\n"
         "            select:TREE:PATH       select a node of the dialog's tree view TREE\n"
         "            edit-structure:TEXT    edit the selected StructureTV node's text\n"
         "            click:BUTTON           press a button of the dialog\n"
         "            check:BOX, uncheck:BOX tick or clear a check box\n"
         "            key:enter|escape       give the dialog a key\n"
         "            close                  the window's close command\n"
         "            dump                   print the dialog's tree views\n"
         "            screenshot:FILE        render the dialog to the PNG file FILE",
         [](const std::string&) {},
         [](TRunHost&, const std::string&) {
             // Run takes the dialog actions that follow a verb out of the list and hands them to
             // RunVerb, so one that arrives here has no verb before it. The Check entry is empty
             // because ParseArguments tests these with CheckDialogAction, which also needs the
             // action before.
             throw EInvalidOperation("a dialog action runs only on the dialog of the verb before it");
         }},
    };
    return kinds;
}

// The comparison is exact, case included. An unknown verb gives nullptr, which callers turn into a
// usage error.
const TActionKind* FindActionKind(const std::string& verb) {
    for (const TActionKind& k : ActionKinds())
        if (k.Verb == verb) return &k;
    return nullptr;
}

std::string UsageText() {
    std::string s =
        "usage: vesker-run [--design] [--dump] [--screenshot PREFIX] [--do ACTION]...\n"
        "                  [--save FILE]... [--force] FILE...\n"
        "       vesker-run [--design] --check FILE...\n"
        "       vesker-run --classes\n"
        "Loads the form files in the order given and runs the actions in order. Without\n"
        "--dump, --save and --screenshot it then shows the forms in windows and runs\n"
        "until every one is closed (this needs a display: DISPLAY or WAYLAND_DISPLAY).\n"
        "Once the forms are loaded, whatever would keep a navigator's tree empty or its\n"
        "nodes plain text is printed as warning: lines on standard error.\n"
        "  --design     read the forms in design state, each with a form designer\n"
        "  --check      only load the forms and print those warnings; exit with 1 when\n"
        "               there are any, 0 when there are none\n"
        "  --dump       print the state after loading and after every action; with\n"
        "               --design, then a line form NAME modified|unmodified per form\n"
        "  --save FILE  after the actions, write the i-th form to the i-th FILE (all or\n"
        "               none, each through a temporary file and a rename); an existing\n"
        "               FILE must be a form file, a regular file and writable, and no\n"
        "               FILE may be named twice\n"
        "  --force      let --save replace an existing file that is not a form file\n"
        "  --classes    print the class reference (every registered class with its\n"
        "               properties, events and component editor verbs) as Markdown,\n"
        "               the text of docs/reference.md, and exit\n"
        "  --screenshot PREFIX\n"
        "               after the actions, render each loaded form NAME to the PNG file\n"
        "               PREFIX-NAME.png, without a display, and exit\n"
        "  --do ACTION  run ACTION after loading; ACTION is one of:\n";
    // Built from the table, so a new entry there shows up in the help without a change here.
    for (const TActionKind& k : ActionKinds()) s += "      " + k.Syntax + "\n          " + k.Help + "\n";
    return s;
}

// Returns false as soon as help is asked for, leaving later arguments unread; returns true when
// the options can be used; throws TUsageError otherwise. Tests that involve several options come
// after the loop, so the order of options does not matter to them.
bool ParseArguments(const std::vector<std::string>& args, TRunOptions& options) {
    bool filesOnly = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument and a lone "-" are taken as file names, and so is everything after
        // "--", which lets a file name start with '-'.
        if (filesOnly || a.empty() || a[0] != '-' || a == "-") {
            options.Files.push_back(a);
        } else if (a == "--") {
            filesOnly = true;
        } else if (a == "--help" || a == "-h") {
            return false;
        } else if (a == "--design") {
            options.Designing = true;
        } else if (a == "--dump") {
            options.Dump = true;
        } else if (a == "--force") {
            options.Force = true;
        } else if (a == "--check") {
            options.Check = true;
        } else if (a == "--classes") {
            options.Classes = true;
        } else if (a == "--do" || a.rfind("--do=", 0) == 0) {
            std::string action;
            if (a == "--do") {
                if (i + 1 >= args.size()) throw TUsageError("--do needs an action");
                // Takes the next argument whatever it looks like, even one that starts with '-'.
                action = args[++i];
            } else {
                action = a.substr(5);
            }
            std::size_t colon = action.find(':');
            // Without a colon the whole text is looked up, so a bare "refresh" does find its
            // entry; the test for the colon below is what refuses it.
            const TActionKind* kind = FindActionKind(action.substr(0, colon));
            if (!kind || colon == std::string::npos) throw TUsageError("unknown action '" + action + "'");
            kind->Check(action.substr(colon + 1));
            if (IsDialogAction(action)) {
                // The action before is passed along because a dialog action is judged by what it
                // follows. This has to come before the push_back, or the action would be compared
                // with itself.
                const std::string problem =
                    CheckDialogAction(action, options.Actions.empty() ? std::string() : options.Actions.back());
                if (!problem.empty()) throw TUsageError(problem);
            }
            options.Actions.push_back(action);
        } else if (a == "--screenshot" || a.rfind("--screenshot=", 0) == 0) {
            if (a == "--screenshot" && i + 1 >= args.size()) throw TUsageError("--screenshot needs a file prefix");
            // 13 is the length of "--screenshot=". A repeated option replaces the earlier prefix,
            // whereas a repeated --save adds a file.
            std::string prefix = a == "--screenshot" ? args[++i] : a.substr(13);
            if (prefix.empty()) throw TUsageError("--screenshot needs a file prefix");
            options.Screenshot = prefix;
        } else if (a == "--save" || a.rfind("--save=", 0) == 0) {
            if (a == "--save" && i + 1 >= args.size()) throw TUsageError("--save needs a file");
            std::string file = a == "--save" ? args[++i] : a.substr(7);
            if (file.empty()) throw TUsageError("--save needs a file");
            options.Saves.push_back(file);
        } else {
            throw TUsageError("unknown option " + a);
        }
    }
    if (options.Classes) {
        if (args.size() != 1) throw TUsageError("--classes takes no form file and no other option");
        return true;
    }
    if (options.Files.empty()) throw TUsageError("no form file given");
    // The i-th --save goes with the i-th form file. Fewer are allowed, and then the first forms
    // are the ones saved.
    if (options.Saves.size() > options.Files.size()) throw TUsageError("more --save files than form files");
    if (options.Check &&
        (options.Dump || !options.Actions.empty() || !options.Saves.empty() || !options.Screenshot.empty()))
        throw TUsageError("--check takes no --dump, --do, --save or --screenshot");
    // Done after the loop because --design may stand behind the --do it is needed for.
    if (!options.Designing)
        for (const std::string& action : options.Actions)
            if (action.rfind("verb:", 0) == 0) throw TUsageError("the action '" + action + "' needs --design");
    return true;
}

// Actions alone do not keep the windows away: a run with --do and none of these options shows the
// forms once the actions are done.
bool ShowsWindows(const TRunOptions& options) {
    return !options.Check && !options.Dump && options.Saves.empty() && options.Screenshot.empty();
}

// A screenshot can also be asked for by a single dialog action without the --screenshot option, so
// the action list is searched as well.
bool RendersScreenshots(const TRunOptions& options) {
    if (!options.Screenshot.empty()) return true;
    for (const std::string& a : options.Actions)
        if (a.rfind("dialog:screenshot:", 0) == 0) return true;
    return false;
}

// Taken from Screen and not from the host's own list, so the result covers whatever forms and data
// modules are registered there at the moment of the call. Forms come before data modules, and Dump
// prints in that order.
std::vector<TComponent*> ScreenRoots() {
    std::vector<TComponent*> roots;
    for (TCustomForm* f : Screen().Forms()) roots.push_back(f);
    for (TDataModule* d : Screen().DataModules()) roots.push_back(d);
    return roots;
}

// Keeps references to both streams, which must outlive the host. Nothing is loaded until Run or
// Load is called.
TRunHost::TRunHost(TRunOptions options, std::ostream& out, std::ostream& err)
    : FOptions(std::move(options)), FOut(out), FErr(err) {}

TRunHost::~TRunHost() {
    // Newest first: a later form may refer to an earlier one.
    while (!FRoots.empty()) FRoots.pop_back();
    // Comes after the roots, so each designer still exists while the form it was made for is
    // destroyed.
    FDesigners.clear();
}

void TRunHost::Load(const std::string& fileName) {
    TReadOptions o;
    o.Designing = FOptions.Designing;
    FRoots.emplace_back(ReadComponentFromFile(fileName, nullptr, o));
    // One designer per root, added in the same order: FDesigners[i] belongs to FRoots[i].
    // DesignerOf and the closing report in Run depend on this, so the two lists must change
    // together.
    if (FOptions.Designing) FDesigners.push_back(std::make_unique<TFormDesigner>(FRoots.back().get()));
}

std::vector<TComponent*> TRunHost::Roots() const {
    std::vector<TComponent*> roots;
    for (const auto& r : FRoots) roots.push_back(r.get());
    return roots;
}

TFormDesigner* TRunHost::DesignerOf(const TComponent& component) const {
    // Climbs the chain of owners until it meets a loaded root. The result is nullptr for a
    // component outside those roots, and outside design state, where there are no designers to
    // search.
    for (const TComponent* c = &component; c; c = c->Owner())
        for (std::size_t i = 0; i < FDesigners.size(); ++i)
            if (FRoots[i].get() == c) return FDesigners[i].get();
    return nullptr;
}

void TRunHost::RunVerb(const std::string& argument, const std::vector<std::string>& dialogActions) {
    if (!FOptions.Designing) throw EInvalidOperation("verb: needs the forms in design state (--design)");
    std::string path;
    int index = 0;
    if (!ParseVerbArgument(argument, path, index))
        throw EInvalidOperation("verb needs COMPONENT:INDEX, not '" + argument + "'");
    TComponent* component = FindComponentByPath(path);
    if (!component) throw EComponentError("No component named " + path);
    // The callback carries out one dialog action at a time. With --dump it prints the state after
    // each, so these states appear before the one Run prints for the verb as a whole.
    RunComponentVerb(*component, path, DesignerOf(*component), index, dialogActions,
                     [this](TCustomForm& dialog, const std::string& action) {
                         RunDialogAction(FOut, dialog, action);
                         if (FOptions.Dump) Dump(action);
                     });
}

void TRunHost::Save() {
    std::vector<std::pair<TComponent*, std::string>> forms;
    for (std::size_t i = 0; i < FOptions.Saves.size(); ++i) {
        // The pairs are collected in full before the first file is written, so a missing form
        // stops the save with nothing changed.
        if (i >= FRoots.size()) throw EInvalidOperation("No form loaded for --save " + FOptions.Saves[i]);
        forms.emplace_back(FRoots[i].get(), FOptions.Saves[i]);
    }
    SaveFormsThroughRename(forms, FOptions.Force);
}

void TRunHost::RunAction(const std::string& action) {
    // The first colon ends the verb and the argument keeps the others: "select:Tree1:0.2" runs
    // select with "Tree1:0.2".
    std::size_t colon = action.find(':');
    const TActionKind* kind = FindActionKind(action.substr(0, colon));
    if (!kind || colon == std::string::npos) throw TUsageError("unknown action '" + action + "'");
    try {
        kind->Run(*this, action.substr(colon + 1));
    } catch (const Exception& e) {
        // Puts the action's text in front, so the message tells which of several actions failed.
        // The thrown object is a plain Exception, so callers cannot tell the original class any
        // more.
        throw Exception(action + ": " + e.what());
    }
}

void TRunHost::Run() {
    // Messages shown while the forms run are part of the dump.
    TMessageService previous;
    // Kept apart from `previous`, so that whatever SetMessageService returned is put back without
    // having to be examined.
    bool replaced = false;
    if (FOptions.Dump) {
        // The handler captures this host, so it must not stay installed after Run. While it is in
        // place, refused edits and drops appear in the dump as message lines.
        previous = SetMessageService([this](const std::string& m) { FOut << "message " << DumpText(m) << '\n'; });
        replaced = true;
    }
    // Restores the handler from a destructor, which covers the early return for --check and
    // exceptions from loading, actions or saving as well as the normal end.
    struct TRestore {
        bool Active;
        TMessageService& Previous;
        ~TRestore() {
            if (Active) SetMessageService(std::move(Previous));
        }
    } restore{replaced, previous};
    if (FOptions.Designing) RegisterDesignTime();
    for (const std::string& f : FOptions.Files) Load(f);
    // A form may refer to another's components: they are all read now.
    CheckRootReferences();
    // Once every form is there: templates may name fields of later forms.
    FFindings = Diagnose(Roots());
    for (const TFinding& f : FFindings) FErr << "warning: " << FormatFinding(f) << '\n';
    FErr.flush();
    // A check ends here, with the findings kept in FFindings: no state is printed, no action runs
    // and nothing is saved.
    if (FOptions.Check) return;
    if (FOptions.Dump) Dump("");
    const std::vector<std::string>& actions = FOptions.Actions;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::string& a = actions[i];
        // Verbs are run here and not through RunAction, whose table entry passes no dialog
        // actions. From verb:Table1:0, dialog:dump, dialog:close, goto:Table1:2 the two dialog
        // actions go into the queue and i moves to the last of them, so the loop continues with
        // goto.
        if (a.rfind("verb:", 0) == 0) {
            // The dialog actions that follow belong to the verb's dialog.
            std::vector<std::string> queue;
            while (i + 1 < actions.size() && IsDialogAction(actions[i + 1])) queue.push_back(actions[++i]);
            try {
                RunVerb(a.substr(5), queue);
            } catch (const Exception& e) {
                throw Exception(a + ": " + e.what());
            }
        } else {
            RunAction(a);
        }
        if (FOptions.Dump) Dump(a);
    }
    // Printed before Save, so the line tells what the actions did to each form. Outside design
    // state there are no designers and nothing is printed.
    if (FOptions.Dump)
        for (std::size_t i = 0; i < FDesigners.size(); ++i)
            FOut << "form " << FRoots[i]->Name() << (FDesigners[i]->IsModified() ? " modified" : " unmodified") << '\n';
    // Flushed first, so the dump is already out if saving throws.
    FOut.flush();
    Save();
}

TComponent* TRunHost::FindComponentByPath(const std::string& path) const {
    return FindComponentIn(ScreenRoots(), path);
}

void TRunHost::Dump(const std::string& after) {
    FOut << (after.empty() ? "state" : "state " + DumpText(after)) << '\n';
    std::vector<TComponent*> roots = ScreenRoots();
    // Two passes over the roots: the tree views of all of them first, then the datasets. The
    // components looked at are those each root lists itself.
    for (TComponent* root : roots)
        for (TComponent* c : root->Components())
            if (auto* tree = dynamic_cast<TCustomTreeView*>(c)) WriteTree(FOut, *tree);
    for (TComponent* root : roots)
        for (TComponent* c : root->Components()) {
            auto* ds = dynamic_cast<TDataSet*>(c);
            if (!ds) continue;
            // A closed dataset gets a single line, and its record number, count and fields are not
            // asked for.
            if (!ds->Active()) {
                FOut << "dataset " << ds->Name() << " closed\n";
                continue;
            }
            FOut << "dataset " << ds->Name() << " recno=" << ds->RecNo() << " count=" << ds->RecordCount() << '\n';
            for (int i = 0; i < ds->FieldCount(); ++i) {
                TField* f = ds->GetField(i);
                FOut << "  " << f->FieldName() << '=' << DumpText(f->AsString()) << '\n';
            }
        }
    // Flushed after each state, so the output up to a failing action is complete before an error
    // is reported elsewhere.
    FOut.flush();
}

}  // namespace vesker
