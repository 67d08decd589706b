/*
 * Parses, checks and carries out scripted design actions, prints trees as text, and writes form
 * files, for hosts that differ in how they show windows. An action string passes two stages:
 * CheckDialogAction judges its syntax while the arguments are read, and RunDialogAction later
 * splits it again and acts on the open dialog. RunComponentVerb joins the two sides, feeding
 * queued actions to the dialogs a verb opens. NodePath and NodeAt are counterparts, so a printed
 * selection can be given back as a path. The one state kept between calls is the screenshot writer
 * in WriterSlot.
 */
#include "HostCommon.h"

#include "ComCtrls.h"
#include "Filer.h"
#include "SafeSave.h"
#include "StdCtrls.h"
#include "SysUtils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>

namespace vesker {

using namespace vcl;

namespace {

// The whole text must be a decimal number that fits an int: "", "+5", " 5" and "12a" are refused,
// "-3" is accepted. On "12a" `v` has already become 12 when false is returned, so callers must go
// by the result and not by `v`.
bool ParseInt(const std::string& s, int& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// "verb:rest" -> {"verb", "rest"}.
std::pair<std::string, std::string> SplitFirst(const std::string& s) {
    // Only the first colon splits, so "select:Tree1:0.2" gives "select" and "Tree1:0.2". Without a
    // colon the second part is empty, the same as after a trailing colon.
    const std::size_t c = s.find(':');
    if (c == std::string::npos) return {s, {}};
    return {s.substr(0, c), s.substr(c + 1)};
}

// The names CheckDialogAction accepts. RunDialogAction has a branch for each, so a new one must be
// added in both places.
const char* const kDialogActions[] = {"select-dataset", "select-structure", "select", "edit-structure", "click",
                                      "check",          "uncheck",          "key",    "close",          "dump",
                                      "screenshot"};

// One slot for the process, made on first use and handed out by reference so that
// SetScreenshotWriter can move writers in and out of it.
TScreenshotWriter& WriterSlot() {
    static TScreenshotWriter writer;
    return writer;
}

// The node at PATH of a tree view: segments joined by '.', each a child index
// from 0 or a node text (the first child bearing it); nullptr for "none".
TTreeNode* NodeAt(TCustomTreeView& tree, const std::string& path) {
    // A null result is a valid answer here: as a selection it means that no node is selected. Only
    // the whole path "none" counts, so "0.none" still looks for a child with that text.
    if (path == "none") return nullptr;
    TTreeNode* node = nullptr;
    std::size_t b = 0;
    for (;;) {
        const std::size_t d = path.find('.', b);
        // The path is cut at every dot, so a node whose text contains a dot can be reached only by
        // its index.
        const std::string part = path.substr(b, d == std::string::npos ? std::string::npos : d - b);
        // The first segment is looked up among the top nodes, later ones among the children of the
        // node found before.
        TTreeNode* n = node ? node->GetFirstChild() : tree.Items().GetFirstNode();
        int index = 0;
        // A segment that reads as a number from 0 up is taken as an index, even if some node bears
        // it as its text. "1.Name" is the second top node, then its first child with the text
        // Name; "-1" is compared as a text.
        if (ParseInt(part, index) && index >= 0) {
            for (; n && index > 0; --index) n = n->GetNextSibling();
        } else {
            while (n && n->Text() != part) n = n->GetNextSibling();
        }
        // Reached both when an index runs past the last sibling and when no sibling has the text.
        if (!n) throw EListError(tree.Name() + " has no node at path " + path);
        node = n;
        if (d == std::string::npos) return node;
        b = d + 1;
    }
}

template <class T>
T& DialogPart(TCustomForm& dialog, const std::string& name, const char* what) {
    // A missing component and one of another class are told apart, so that a script's author sees
    // which mistake was made. `what` serves the message alone.
    TComponent* c = dialog.FindComponent(name);
    if (!c) throw EComponentError("The dialog " + dialog.Name() + " has no component " + name);
    T* t = dynamic_cast<T*>(c);
    if (!t) throw EInvalidCast(dialog.Name() + "." + name + " is a " + c->ClassName() + ", not " + what);
    return *t;
}

// The first bytes of the regular file a save target names (at most `size`).
std::string FileHead(const TSaveTarget& target, std::size_t size) {
    std::string head(size, '\0');
    // O_NONBLOCK keeps the open from waiting for a writer should the path name a FIFO by now.
    const int fd = ::open(target.Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw EWriteError("Cannot write " + target.FileName +
                          ": it cannot be read to tell whether it is a form file: " + std::strerror(errno));
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, head.data() + got, size - got);
        // A signal that arrives before any byte was read is no failure; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // Cuts off the zero bytes the buffer was filled with. An empty file must give an empty head,
    // since SaveFormsThroughRename accepts that as a target.
    head.resize(got);
    return head;
}

}  // namespace

// ------------------------------------------------------------ dump text ---

std::string DumpText(const std::string& s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        // Without the cast, bytes from 128 up could be negative where char is signed and would
        // pass for control characters. They are the parts of UTF-8 letters and must go out
        // unchanged.
        auto u = static_cast<unsigned char>(c);
        // The backslash is doubled so that a text holding a backslash and an n cannot be mistaken
        // for an escaped newline.
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (u < 32) {
            out += "\\x";
            // High half first: byte 27 gives 27 >> 4 = 1 and 27 & 15 = 11, printed as \x1B.
            out += hex[u >> 4];
            out += hex[u & 15];
        } else out += c;
    }
    return out;
}

std::string NodePath(const TTreeNode* node) {
    if (!node) return "none";
    std::string path;
    // Climbs from the node to the top and puts each index in front: the third child of the second
    // top node gives "2", then "1.2".
    for (const TTreeNode* n = node; n; n = n->Parent())
        path = std::to_string(n->Index()) + (path.empty() ? "" : "." + path);
    return path;
}

void WriteTree(std::ostream& out, const TCustomTreeView& tree) {
    const TTreeNodes& items = tree.Items();
    out << "tree " << tree.Name() << " count=" << items.Count() << " selected=" << NodePath(tree.GetSelection())
        << '\n';
    // The lines are gathered in a buffer written a block at a time: a tree
    // of a million nodes is printed in a few hundred writes.
    std::string block;
    for (const TTreeNode* n = items.GetFirstNode(); n; n = n->GetNext()) {
        // A top node (level 0) is indented by 2 blanks, a node of level 2 by 6.
        block.append(static_cast<std::size_t>(n->Level()) * 2 + 2, ' ');
        const std::string_view text = n->Text();
        // Must name the same bytes that DumpText changes. Plain texts are then appended directly,
        // without the string copy and the second string that DumpText needs.
        const bool plain = std::none_of(text.begin(), text.end(),
                                        [](char c) { return c == '\\' || static_cast<unsigned char>(c) < 32; });
        if (plain) block += text;
        else block += DumpText(std::string(text));
        block += '\n';
        // Tested after a whole line, so a block may run somewhat past 64 KiB; what is left at the
        // end goes out after the loop.
        if (block.size() >= 64 * 1024) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

// ------------------------------------------------------ component paths ---

bool IsComponentPath(const std::string& s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos) return IsValidIdent(s);
    // A second dot stays in the later part, so "A.B.C" is judged as "A" and "B.C".
    return IsValidIdent(s.substr(0, dot)) && IsValidIdent(s.substr(dot + 1));
}

TComponent* FindComponentIn(const std::vector<TComponent*>& roots, const std::string& path) {
    const std::size_t dot = path.find('.');
    if (dot != std::string::npos) {
        const std::string rootName = path.substr(0, dot), name = path.substr(dot + 1);
        // The search goes on past a root that has the right name but not the component, since two
        // roots may share a name. A dotted path that finds nothing is not tried as a plain name.
        for (TComponent* r : roots)
            if (SameText(r->Name(), rootName))
                if (TComponent* c = r->FindComponent(name)) return c;
        return nullptr;
    }
    // Two passes, so that a component on a later root wins over an earlier root that itself bears
    // the name.
    for (TComponent* r : roots)
        if (TComponent* c = r->FindComponent(path)) return c;
    for (TComponent* r : roots)
        if (SameText(r->Name(), path)) return r;
    return nullptr;
}

// ------------------------------------------------------- design actions ---

bool ParseVerbArgument(const std::string& argument, std::string& component, int& index) {
    // The last colon splits: "Grid1:2" gives Grid1 and 2. A negative index passes here and is
    // refused by RunComponentVerb, which knows the verb count.
    const std::size_t c = argument.rfind(':');
    if (c == std::string::npos) return false;
    if (!IsComponentPath(argument.substr(0, c)) || !ParseInt(argument.substr(c + 1), index)) return false;
    component = argument.substr(0, c);
    return true;
}

// Searching backwards from position 0 can match only at the start, which makes this a prefix test.
bool IsDialogAction(const std::string& action) { return action.rfind("dialog:", 0) == 0; }

std::string CheckDialogAction(const std::string& action, const std::string& previous) {
    auto [sub, arg] = SplitFirst(SplitFirst(action).second);
    // Kept beside `sub` and `arg` because those are the same for "click" and "click:"; only the
    // unsplit rest shows whether a colon was given.
    const std::string rest = SplitFirst(action).second;
    bool known = false;
    for (const char* k : kDialogActions) known = known || sub == k;
    if (!IsDialogAction(action) || !known) return "unknown dialog action '" + action + "'";
    const bool bare = sub == "close" || sub == "dump";
    // `close` and `dump` must have no colon, the others must have one. "dialog:close:" therefore
    // fails although its argument is empty.
    if (bare != (rest.find(':') == std::string::npos))
        return "dialog:" + sub + (bare ? " takes no argument" : " needs an argument") + ", in '" + action + "'";
    if ((sub == "click" || sub == "check" || sub == "uncheck") && !IsValidIdent(arg))
        return "dialog:" + sub + " needs a component name, not '" + arg + "'";
    if (sub == "screenshot" && arg.empty()) return "dialog:screenshot needs a file name, in '" + action + "'";
    if (sub == "select") {
        const std::size_t c = arg.find(':');
        // Both parts must be there: "Tree1" has no path, and in "Tree1:" the colon is the last
        // character. Whether the path leads to a node is known only once the dialog is open.
        if (c == std::string::npos || !IsValidIdent(arg.substr(0, c)) || c + 1 == arg.size())
            return "dialog:select needs TREE:PATH, not '" + arg + "'";
    }
    if (sub == "key" && arg != "enter" && arg != "escape") return "dialog:key needs enter or escape, not '" + arg + "'";
    // Looking one action back is enough when a list is checked in order: each dialog action before
    // this one was itself found to follow a verb or a dialog action.
    const std::string before = SplitFirst(previous).first;
    if (before != "verb" && before != "dialog") return "the dialog action '" + action + "' must follow a verb: action";
    return {};
}

void RunDialogAction(std::ostream& out, TCustomForm& dialog, const std::string& action) {
    auto [sub, arg] = SplitFirst(SplitFirst(action).second);
    // A scripted action stands for a person's input, but no person's window
    // shows it by itself: the tree views are changed so that their windows,
    // when the dialog has them, are told (a selection by code is the same
    // selection, with the same notices, as a person's).
    if (sub == "select-dataset" || sub == "select-structure") {
        auto& tree =
            DialogPart<TCustomTreeView>(dialog, sub == "select-dataset" ? "DatasetTV" : "StructureTV", "a tree view");
        tree.SetSelection(NodeAt(tree, arg));
    } else if (sub == "select") {
        const auto [name, path] = SplitFirst(arg);
        auto& tree = DialogPart<TCustomTreeView>(dialog, name, "a tree view");
        tree.SetSelection(NodeAt(tree, path));
    } else if (sub == "edit-structure") {
        auto& tree = DialogPart<TCustomTreeView>(dialog, "StructureTV", "a tree view");
        TTreeNode* node = tree.GetSelection();
        if (!node) throw EInvalidOperation("dialog:edit-structure: no node of StructureTV is selected");
        // A copy, because UserEdit below may change the node's text.
        const std::string before = std::string(node->Text());
        if (!tree.CanEdit(node) || !tree.UserEdit(node, arg))
            throw EInvalidOperation("dialog:edit-structure: the node cannot be edited");
        // The window hears of the new text only as of a change by code.
        if (node->Text() != before && tree.Peer()) {
            // Read from the node and not from `arg`, and copied before the old text is put back.
            // Going back to `before` first makes the second SetText a real change, which the
            // window is then told of.
            const std::string edited = std::string(node->Text());
            node->SetText(before);
            node->SetText(edited);
        }
    } else if (sub == "click") {
        DialogPart<TButton>(dialog, arg, "a button").Click();
    } else if (sub == "check" || sub == "uncheck") {
        DialogPart<TCustomCheckBox>(dialog, arg, "a check box").SetChecked(sub == "check");
    } else if (sub == "key") {
        dialog.DialogKey(arg == "enter" ? TDialogKey::Enter : TDialogKey::Escape);
    } else if (sub == "close") {
        dialog.PerformCloseCommand();
    } else if (sub == "dump") {
        out << "dialog " << dialog.Name() << '\n';
        // Looks at the components the dialog itself lists, and prints tree views in that order.
        for (TComponent* c : dialog.Components())
            if (auto* tree = dynamic_cast<TCustomTreeView*>(c)) WriteTree(out, *tree);
    } else if (sub == "screenshot") {
        // A copy: the writer may install another.
        const TScreenshotWriter writer = WriterSlot();
        if (!writer) throw EInvalidOperation("this run has no windows to render the dialog with");
        writer(dialog, arg);
    } else {
        throw EInvalidOperation("unknown dialog action '" + action + "'");
    }
}

void RunComponentVerb(TComponent& component, const std::string& path, IFormDesigner* designer, int index,
                      const std::vector<std::string>& queue, const TDialogActionRunner& runAction) {
    auto editor = GetComponentEditor(&component, designer);
    if (!editor) throw EComponentError(path + " (" + component.ClassName() + ") has no component editor");
    // Checked before the verb runs, so a wrong index opens no dialog and uses up no action.
    if (index < 0 || index >= editor->GetVerbCount())
        throw EListError(path + " has no verb " + std::to_string(index) + " (it has " +
                         std::to_string(editor->GetVerbCount()) + ")");
    // Shared by all dialogs the verb opens: when the first one closes after two actions, the next
    // one starts with the third.
    std::size_t next = 0;
    bool opened = false;
    {
        // The handler is in force for this block alone, so a modal dialog opened after the verb
        // does not take actions from this queue.
        TModalLoopScope scope([&](TCustomForm& dialog) {
            opened = true;
            while (next < queue.size() && dialog.ModalResult() == mrNone) {
                // The position moves on before the action runs. Should the action open a further
                // dialog that is handed to this same function, that dialog gets the following
                // action and not this one again.
                const std::string& action = queue[next++];
                try {
                    runAction(dialog, action);
                } catch (const Exception& e) {
                    // Puts the action in front of the message. The exception leaves as a plain
                    // Exception, so callers cannot tell its first class any more.
                    throw Exception(action + ": " + e.what());
                }
            }
        });
        editor->ExecuteVerb(index);
    }
    if (next < queue.size())
        throw EInvalidOperation(std::to_string(queue.size() - next) + " dialog action(s) left unused, from '" +
                                queue[next] + "': " + (opened ? "the dialog had closed" : "no dialog was opened"));
}

// ----------------------------------------------------------- screenshots ---

std::string ScreenshotPath(const std::string& prefix, const std::string& name) { return prefix + "-" + name + ".png"; }

TScreenshotWriter SetScreenshotWriter(TScreenshotWriter writer) {
    // The caller becomes the keeper of the old writer and must install it again to restore it, as
    // THostWindows does when it is destroyed.
    TScreenshotWriter previous = std::move(WriterSlot());
    WriterSlot() = std::move(writer);
    return previous;
}

// ---------------------------------------------------------------- saving ---

bool StartsAsFormText(std::string_view head) {
    if (head.substr(0, 3) == "\xEF\xBB\xBF") head.remove_prefix(3);
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!head.empty() && blank(head.front())) head.remove_prefix(1);
    for (std::string_view word : {"object", "inherited", "inline"}) {
        // The `<=` also makes sure that a character follows the word, which the next line reads.
        // "object Form1" matches; "objects" and a lone "object" do not.
        if (head.size() <= word.size() || !SameText(head.substr(0, word.size()), word)) continue;
        if (blank(head[word.size()])) return true;
    }
    return false;
}

void SaveFormsThroughRename(const std::vector<std::pair<TComponent*, std::string>>& forms, bool force) {
    // `texts`, `targets` and `writers` run parallel to `forms`, so index i means the same form in
    // all of them. Making the texts first lets a form that cannot be written as text fail before
    // any file is looked at.
    std::vector<std::string> texts;
    texts.reserve(forms.size());
    for (const auto& [root, file] : forms) texts.push_back(WriteComponentToText(*root));
    // Every target is checked before anything is written.
    std::vector<TSaveTarget> targets;
    targets.reserve(forms.size());
    for (const auto& [root, file] : forms) {
        TSaveTarget t = CheckSaveTarget(file);
        // Compares with the targets accepted so far. The identity decides, so two spellings of one
        // file collide; the names serve only to word the message.
        for (const TSaveTarget& before : targets)
            if (before.Identity == t.Identity)
                throw EWriteError("Cannot write " + file + ": " +
                                  (before.FileName == file ? std::string("it is named twice")
                                                           : "it is the same file as " + before.FileName));
        // Blanks before the header count as the reader's do; a file that
        // holds only more of them than this is no form text either.
        if (t.Exists && !force) {
            const std::string head = FileHead(t, 4096);
            // An existing empty file is accepted, as there is nothing in it to lose.
            if (!head.empty() && !StartsAsFormText(head))
                throw EWriteError("Cannot write " + file + ": it exists and is not a form file (--force replaces it)");
        }
        targets.push_back(std::move(t));
    }
    // Holds the finished writers until the last one is done, so that no target is replaced while a
    // later text can still fail to be written.
    std::vector<std::unique_ptr<TSafeFileWriter>> writers;
    writers.reserve(forms.size());
    for (std::size_t i = 0; i < forms.size(); ++i) {
        writers.push_back(std::make_unique<TSafeFileWriter>(targets[i]));
        writers.back()->Write(texts[i]);
        writers.back()->Finish();
    }
    // Kept apart from the loop above on purpose: committing there would replace the first file
    // before the second was known to fit on the disk.
    for (auto& w : writers) w->Commit();
}

}  // namespace vesker
