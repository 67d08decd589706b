#include "DesignHost.h"

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Filer.h"
#include "Forms.h"
#include "Packages.h"
#include "StdCtrls.h"

#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <ostream>

namespace vesker {

using namespace vcl;

namespace {

// Backslash, newline and tab as \\, \n and \t, other bytes below 32 as \xHH.
std::string Escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c == '\\') out += "\\\\";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c < 32) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else out += static_cast<char>(c);
    }
    return out;
}

bool ParseInt(const std::string& s, int& v) {
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size();
}

bool IsComponentPath(const std::string& s) {
    const std::size_t dot = s.find('.');
    if (dot == std::string::npos) return IsValidIdent(s);
    return IsValidIdent(s.substr(0, dot)) && IsValidIdent(s.substr(dot + 1));
}

// "verb:rest" -> {"verb", "rest"}.
std::pair<std::string, std::string> SplitFirst(const std::string& s) {
    const std::size_t c = s.find(':');
    if (c == std::string::npos) return {s, {}};
    return {s.substr(0, c), s.substr(c + 1)};
}

const char* const kDialogActions[] = {"select-dataset", "select-structure", "edit-structure", "click", "check",
                                      "uncheck", "key", "close", "dump"};

void CheckAction(const std::string& action, const std::string& previous) {
    auto [verb, rest] = SplitFirst(action);
    if (verb == "verb") {
        const std::size_t c = rest.rfind(':');
        int index = 0;
        if (c == std::string::npos || !IsComponentPath(rest.substr(0, c)) || !ParseInt(rest.substr(c + 1), index))
            throw TDesignUsageError("verb needs COMPONENT:INDEX, not '" + rest + "'");
    } else if (verb == "tree") {
        if (!IsComponentPath(rest)) throw TDesignUsageError("tree needs a component name, not '" + rest + "'");
    } else if (verb == "dialog") {
        auto [sub, arg] = SplitFirst(rest);
        bool known = false;
        for (const char* k : kDialogActions) known = known || sub == k;
        if (!known) throw TDesignUsageError("unknown dialog action '" + action + "'");
        if ((sub == "close" || sub == "dump") != (rest.find(':') == std::string::npos))
            throw TDesignUsageError("dialog:" + sub + (sub == "close" || sub == "dump" ? " takes no argument" : " needs an argument") +
                                    ", in '" + action + "'");
        if ((sub == "click" || sub == "check" || sub == "uncheck") && !IsValidIdent(arg))
            throw TDesignUsageError("dialog:" + sub + " needs a component name, not '" + arg + "'");
        if (sub == "key" && arg != "enter" && arg != "escape")
            throw TDesignUsageError("dialog:key needs enter or escape, not '" + arg + "'");
        const std::string before = SplitFirst(previous).first;
        if (before != "verb" && before != "dialog")
            throw TDesignUsageError("the dialog action '" + action + "' must follow a verb: action");
    } else {
        throw TDesignUsageError("unknown action '" + action + "'");
    }
}

// The node at PATH of a tree view (see the header), or nullptr for "none".
TTreeNode* NodeAt(TCustomTreeView& tree, const std::string& path) {
    if (path == "none") return nullptr;
    TTreeNode* node = nullptr;
    std::size_t b = 0;
    for (;;) {
        const std::size_t d = path.find('.', b);
        const std::string part = path.substr(b, d == std::string::npos ? std::string::npos : d - b);
        TTreeNode* n = node ? node->GetFirstChild() : tree.Items().GetFirstNode();
        int index = 0;
        if (ParseInt(part, index) && index >= 0) {
            for (; n && index > 0; --index) n = n->GetNextSibling();
        } else {
            while (n && n->Text() != part) n = n->GetNextSibling();
        }
        if (!n) throw EListError(tree.Name() + " has no node at path " + path);
        node = n;
        if (d == std::string::npos) return node;
        b = d + 1;
    }
}

std::string NodePath(const TTreeNode* node) {
    if (!node) return "none";
    std::string path;
    for (const TTreeNode* n = node; n; n = n->Parent())
        path = std::to_string(n->Index()) + (path.empty() ? "" : "." + path);
    return path;
}

void WriteTree(std::ostream& out, const TCustomTreeView& tree) {
    out << "tree " << tree.Name() << " count=" << tree.Items().GetCount()
        << " selected=" << NodePath(tree.GetSelection()) << '\n';
    for (int i = 0; i < tree.Items().GetCount(); ++i) {
        const TTreeNode* n = tree.Items()[i];
        out << std::string(static_cast<std::size_t>(2 * n->GetLevel() + 2), ' ') << Escaped(n->Text()) << '\n';
    }
}

template <class T>
T& DialogPart(TCustomForm& dialog, const std::string& name, const char* what) {
    TComponent* c = dialog.FindComponent(name);
    if (!c) throw EComponentError("The dialog " + dialog.Name() + " has no component " + name);
    T* t = dynamic_cast<T*>(c);
    if (!t) throw EInvalidCast(dialog.Name() + "." + name + " is a " + c->ClassName() + ", not " + what);
    return *t;
}

void RunDialogAction(std::ostream& out, TCustomForm& dialog, const std::string& action) {
    auto [sub, arg] = SplitFirst(SplitFirst(action).second);
    if (sub == "select-dataset" || sub == "select-structure") {
        auto& tree = DialogPart<TCustomTreeView>(dialog, sub == "select-dataset" ? "DatasetTV" : "StructureTV",
                                                 "a tree view");
        tree.UserSelect(NodeAt(tree, arg));
    } else if (sub == "edit-structure") {
        auto& tree = DialogPart<TCustomTreeView>(dialog, "StructureTV", "a tree view");
        TTreeNode* node = tree.GetSelection();
        if (!node) throw EInvalidOperation("dialog:edit-structure: no node of StructureTV is selected");
        if (!tree.CanEdit(node) || !tree.UserEdit(node, arg))
            throw EInvalidOperation("dialog:edit-structure: the node cannot be edited");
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
        for (TComponent* c : dialog.Components())
            if (auto* tree = dynamic_cast<TCustomTreeView*>(c)) WriteTree(out, *tree);
    }
}

} // namespace

// ------------------------------------------------------------ arguments ---

std::string DesignUsageText() {
    return "usage: vesker-designer [--load MODULE]... [--palette] [--verbs COMPONENT]...\n"
           "                       [--do ACTION]... [--save FILE]... [FILE]...\n"
           "  --load MODULE      load a package module\n"
           "  --palette          print the palette: page NAME, then   CLASS icon=WxH|none\n"
           "  --verbs COMPONENT  print the verbs of a component of an opened form\n"
           "  --do ACTION        run an action after the forms are opened:\n"
           "      verb:COMPONENT:INDEX         run a component editor's verb; the dialog:\n"
           "                                   actions after it drive the dialog it opens\n"
           "      tree:COMPONENT               print a tree view\n"
           "      dialog:select-dataset:PATH   select a node of DatasetTV (indexes or texts\n"
           "      dialog:select-structure:PATH   joined by '.', or none) / of StructureTV\n"
           "      dialog:edit-structure:TEXT   edit the selected StructureTV node's text\n"
           "      dialog:click:BUTTON          press a button of the dialog\n"
           "      dialog:check:BOX             tick a check box (dialog:uncheck:BOX clears it)\n"
           "      dialog:key:enter|escape      give the dialog a key\n"
           "      dialog:close                 close the dialog by its window's close command\n"
           "      dialog:dump                  print the dialog's trees\n"
           "  --save FILE        write the i-th opened form to the i-th FILE after the actions\n"
           "  FILE               a form file, opened in design state\n";
}

bool ParseDesignArguments(const std::vector<std::string>& args, TDesignOptions& options) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) throw TDesignUsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") return false;
        if (a == "--load") options.Modules.push_back(value());
        else if (a == "--palette") options.Palette = true;
        else if (a == "--verbs") {
            const std::string& v = value();
            if (!IsComponentPath(v)) throw TDesignUsageError("--verbs needs a component name, not '" + v + "'");
            options.Verbs.push_back(v);
        } else if (a == "--do") {
            const std::string& v = value();
            CheckAction(v, options.Actions.empty() ? std::string() : options.Actions.back());
            options.Actions.push_back(v);
        } else if (a == "--save") options.Saves.push_back(value());
        else if (a.size() > 1 && a[0] == '-') throw TDesignUsageError("unknown option " + a);
        else options.Files.push_back(a);
    }
    if (options.Saves.size() > options.Files.size())
        throw TDesignUsageError("more --save files than form files");
    if ((!options.Verbs.empty() || !options.Actions.empty()) && options.Files.empty())
        throw TDesignUsageError("--verbs and --do need a form file");
    if (options.Modules.empty() && !options.Palette && options.Files.empty())
        throw TDesignUsageError("nothing to do");
    return true;
}

std::string BitmapSize(const std::string& data) {
    if (data.size() < 26 || data.compare(0, 2, "BM") != 0) return "?";
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(data[at + static_cast<std::size_t>(i)]);
        return v;
    };
    const auto width = static_cast<std::int32_t>(u32(18));
    const auto height = static_cast<std::int32_t>(u32(22));
    if (width <= 0 || height == 0 || height == INT32_MIN) return "?";
    return std::to_string(width) + "x" + std::to_string(height < 0 ? -height : height);
}

// ----------------------------------------------------------------- host ---

TDesignHost::TDesignHost(TDesignOptions options, std::ostream& out) : FOptions(std::move(options)), FOut(out) {
    FPreviousService = SetMessageService([this](const std::string& m) { FOut << "message " << Escaped(m) << '\n'; });
}

TDesignHost::~TDesignHost() {
    while (!FForms.empty()) {
        FForms.back().Root.reset();
        FForms.pop_back();
    }
    try {
        UnloadAllPackages();
    } catch (const std::exception& e) {
        std::cerr << "vesker-designer: " << e.what() << '\n';
    }
    SetMessageService(std::move(FPreviousService));
}

void TDesignHost::Run() {
    for (const std::string& m : FOptions.Modules) LoadPackage(m);
    if (FOptions.Palette) PrintPalette();
    for (const std::string& f : FOptions.Files) Open(f);
    for (const std::string& v : FOptions.Verbs) PrintVerbs(v);
    const std::vector<std::string>& actions = FOptions.Actions;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        auto [verb, rest] = SplitFirst(actions[i]);
        if (verb == "verb") {
            std::vector<std::string> queue;
            while (i + 1 < actions.size() && SplitFirst(actions[i + 1]).first == "dialog") queue.push_back(actions[++i]);
            RunVerb(rest, std::move(queue));
        } else if (verb == "tree") {
            PrintTree(rest);
        }
    }
    for (const TDesigned& f : FForms)
        FOut << "form " << f.Root->Name() << (f.Designer->IsModified() ? " modified" : " unmodified") << '\n';
    for (std::size_t i = 0; i < FOptions.Saves.size(); ++i) Save(*FForms[i].Root, FOptions.Saves[i]);
}

void TDesignHost::PrintPalette() {
    for (const std::string& page : PalettePages()) {
        FOut << "page " << page << '\n';
        for (const TClassInfo* cls : PaletteClasses(page)) {
            const TResource* icon = PaletteIcon(*cls);
            FOut << "  " << cls->Name << " icon=" << (icon ? BitmapSize(icon->Data) : "none") << '\n';
        }
    }
}

void TDesignHost::Open(const std::string& fileName) {
    TReadOptions options;
    options.Designing = true;
    TDesigned d;
    d.Root.reset(ReadComponentFromFile(fileName, nullptr, options));
    d.Designer = std::make_unique<TFormDesigner>(d.Root.get());
    FForms.push_back(std::move(d));
}

TComponent& TDesignHost::Find(const std::string& path) const {
    const std::size_t dot = path.find('.');
    const std::string rootName = dot == std::string::npos ? std::string() : path.substr(0, dot);
    const std::string name = dot == std::string::npos ? path : path.substr(dot + 1);
    for (const TDesigned& f : FForms) {
        TComponent& root = *f.Root;
        if (!rootName.empty() && !SameText(root.Name(), rootName)) continue;
        if (TComponent* c = root.FindComponent(name)) return *c;
        if (rootName.empty() && SameText(root.Name(), name)) return root;
    }
    throw EComponentError("No component named " + path + " on an opened form");
}

IFormDesigner* TDesignHost::DesignerOf(TComponent& component) const {
    for (const TDesigned& f : FForms)
        if (f.Root.get() == &component || f.Root.get() == component.Owner()) return f.Designer.get();
    return nullptr;
}

void TDesignHost::PrintVerbs(const std::string& path) {
    TComponent& c = Find(path);
    FOut << "verbs " << path << '\n';
    if (auto editor = GetComponentEditor(&c, DesignerOf(c)))
        for (int i = 0; i < editor->GetVerbCount(); ++i) FOut << "  " << i << ' ' << editor->GetVerb(i) << '\n';
}

void TDesignHost::RunVerb(const std::string& argument, std::vector<std::string> queue) {
    const std::size_t c = argument.rfind(':');
    const std::string path = argument.substr(0, c);
    const int index = std::stoi(argument.substr(c + 1));
    TComponent& component = Find(path);
    auto editor = GetComponentEditor(&component, DesignerOf(component));
    if (!editor) throw EComponentError(path + " (" + component.ClassName() + ") has no component editor");
    if (index < 0 || index >= editor->GetVerbCount())
        throw EListError(path + " has no verb " + std::to_string(index) + " (it has " +
                         std::to_string(editor->GetVerbCount()) + ")");
    std::size_t next = 0;
    bool opened = false;
    {
        TModalLoopScope scope([&](TCustomForm& dialog) {
            opened = true;
            while (next < queue.size() && dialog.ModalResult() == mrNone) RunDialogAction(FOut, dialog, queue[next++]);
        });
        editor->ExecuteVerb(index);
    }
    if (next < queue.size())
        throw EInvalidOperation("verb:" + argument + ": " + std::to_string(queue.size() - next) +
                                " dialog action(s) left unused, from '" + queue[next] + "': " +
                                (opened ? "the dialog had closed" : "no dialog was opened"));
}

void TDesignHost::PrintTree(const std::string& path) {
    TComponent& c = Find(path);
    auto* tree = dynamic_cast<TCustomTreeView*>(&c);
    if (!tree) throw EInvalidCast(path + " is a " + c.ClassName() + ", not a tree view");
    WriteTree(FOut, *tree);
}

void TDesignHost::Save(TComponent& root, const std::string& fileName) {
    namespace fs = std::filesystem;
    const std::string text = WriteComponentToText(root);
    const fs::path target(fileName);
    fs::path temp = target;
    temp += ".tmp" + std::to_string(::getpid());
    {
        TMemoryStream s;
        s.WriteString(text);
        s.SaveToFile(temp.string());
    }
    std::error_code ec;
    fs::rename(temp, target, ec);
    if (ec) {
        const std::string why = ec.message();
        fs::remove(temp, ec);
        throw EWriteError("Cannot write " + fileName + ": " + why);
    }
}

} // namespace vesker
