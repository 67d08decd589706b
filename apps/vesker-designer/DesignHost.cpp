#include "DesignHost.h"

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Filer.h"
#include "Forms.h"
#include "HostCommon.h"
#include "Packages.h"

#include <cstdint>
#include <iostream>
#include <ostream>

namespace vesker {

using namespace vcl;

namespace {

void CheckAction(const std::string& action, const std::string& previous) {
    const std::size_t colon = action.find(':');
    const std::string verb = action.substr(0, colon);
    const std::string rest = colon == std::string::npos ? std::string() : action.substr(colon + 1);
    if (verb == "verb") {
        std::string component;
        int index = 0;
        if (!ParseVerbArgument(rest, component, index))
            throw TDesignUsageError("verb needs COMPONENT:INDEX, not '" + rest + "'");
    } else if (verb == "tree") {
        if (!IsComponentPath(rest)) throw TDesignUsageError("tree needs a component name, not '" + rest + "'");
    } else if (verb == "dialog") {
        const std::string problem = CheckDialogAction(action, previous);
        if (!problem.empty()) throw TDesignUsageError(problem);
    } else {
        throw TDesignUsageError("unknown action '" + action + "'");
    }
}

} // namespace

// ------------------------------------------------------------ arguments ---

std::string DesignUsageText() {
    return "usage: vesker-designer [--load MODULE]... [--palette] [--verbs COMPONENT]...\n"
           "                       [--do ACTION]... [--save FILE]... [--screenshot PREFIX]\n"
           "                       [--window] [FILE]...\n"
           "Without --palette, --verbs, --do, --save and --screenshot, or with --window,\n"
           "opens the designer's window (this needs a display: DISPLAY or WAYLAND_DISPLAY).\n"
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
           "      dialog:screenshot:FILE       render the dialog to the PNG file FILE\n"
           "  --save FILE        write the i-th opened form to the i-th FILE after the actions\n"
           "  --screenshot PREFIX  after the actions, render the designer's window to\n"
           "                     PREFIX-designer.png and each opened form NAME to\n"
           "                     PREFIX-NAME.png, without a display\n"
           "  --window           open the designer's window after the other work\n"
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
        else if (a == "--window") options.Window = true;
        else if (a == "--screenshot") {
            options.Screenshot = value();
            if (options.Screenshot.empty()) throw TDesignUsageError("--screenshot needs a file prefix");
        } else if (a.size() > 1 && a[0] == '-') throw TDesignUsageError("unknown option " + a);
        else options.Files.push_back(a);
    }
    if (options.Saves.size() > options.Files.size())
        throw TDesignUsageError("more --save files than form files");
    if ((!options.Verbs.empty() || !options.Actions.empty()) && options.Files.empty())
        throw TDesignUsageError("--verbs and --do need a form file");
    if (options.Window && !options.Screenshot.empty())
        throw TDesignUsageError("--window and --screenshot exclude each other");
    return true;
}

bool HasBatchWork(const TDesignOptions& options) {
    return options.Palette || !options.Verbs.empty() || !options.Actions.empty() || !options.Saves.empty() ||
           !options.Screenshot.empty();
}

bool OpensWindow(const TDesignOptions& options) { return options.Window || !HasBatchWork(options); }

bool RendersScreenshots(const TDesignOptions& options) {
    if (!options.Screenshot.empty()) return true;
    for (const std::string& a : options.Actions)
        if (a.rfind("dialog:screenshot:", 0) == 0) return true;
    return false;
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
    FPreviousService = SetMessageService(MessagePrinter());
}

TMessageService TDesignHost::MessagePrinter() {
    return [this](const std::string& m) { FOut << "message " << DumpText(m) << '\n'; };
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
        const std::size_t colon = actions[i].find(':');
        const std::string verb = actions[i].substr(0, colon), rest = actions[i].substr(colon + 1);
        if (verb == "verb") {
            std::vector<std::string> queue;
            while (i + 1 < actions.size() && IsDialogAction(actions[i + 1])) queue.push_back(actions[++i]);
            RunVerb(rest, std::move(queue));
        } else if (verb == "tree") {
            PrintTree(rest);
        }
    }
    if (!FOptions.Interactive)
        for (const TDesigned& f : FForms)
            FOut << "form " << f.Root->Name() << (f.Designer->IsModified() ? " modified" : " unmodified") << '\n';
    FOut.flush();
    std::vector<std::pair<TComponent*, std::string>> saves;
    for (std::size_t i = 0; i < FOptions.Saves.size(); ++i) saves.emplace_back(FForms[i].Root.get(), FOptions.Saves[i]);
    SaveFormsThroughRename(saves);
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

TComponent& TDesignHost::Open(const std::string& fileName) {
    TReadOptions options;
    options.Designing = true;
    TDesigned d;
    d.Root.reset(ReadComponentFromFile(fileName, nullptr, options));
    d.Designer = std::make_unique<TFormDesigner>(d.Root.get());
    d.FileName = fileName;
    FForms.push_back(std::move(d));
    return *FForms.back().Root;
}

TComponent& TDesignHost::NewRoot(TRootKind kind, const std::string& name) {
    auto taken = [&](const std::string& n) {
        for (const TDesigned& f : FForms)
            if (SameText(f.Root->Name(), n)) return true;
        for (TCustomForm* f : Screen().Forms())
            if (SameText(f->Name(), n)) return true;
        for (TDataModule* d : Screen().DataModules())
            if (SameText(d->Name(), n)) return true;
        return false;
    };
    const std::string base = kind == TRootKind::Form ? "Form" : "DataModule";
    std::string n = name;
    if (n.empty()) {
        for (int i = 1; n.empty() || taken(n); ++i) n = base + std::to_string(i);
    } else if (!IsValidIdent(n)) {
        throw EComponentError("'" + n + "' is not a valid name for a " + (kind == TRootKind::Form ? "form" : "data module"));
    } else if (taken(n)) {
        throw EComponentError("A form or data module named " + n + " is already open");
    }
    TDesigned d;
    if (kind == TRootKind::Form) {
        auto* form = new TForm(nullptr);
        d.Root.reset(form);
        form->SetDesigning(true);
        form->SetName(n);
        form->SetCaption(n);
        form->SetBounds(200, 120, 400, 300);
    } else {
        d.Root.reset(new TDataModule(nullptr));
        d.Root->SetDesigning(true);
        d.Root->SetName(n);
    }
    d.Designer = std::make_unique<TFormDesigner>(d.Root.get());
    FForms.push_back(std::move(d));
    return *FForms.back().Root;
}

const TDesignHost::TDesigned* TDesignHost::Entry(const TComponent& root) const {
    for (const TDesigned& f : FForms)
        if (f.Root.get() == &root) return &f;
    return nullptr;
}

void TDesignHost::Save(const TComponent& root, const std::string& fileName) {
    for (TDesigned& f : FForms)
        if (f.Root.get() == &root) {
            SaveFormsThroughRename({{f.Root.get(), fileName}});
            f.FileName = fileName;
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
            FForms.erase(it);
            d.Root.reset();
            return;
        }
}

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
        RunComponentVerb(component, path, DesignerOf(component), index, queue,
                         [this](TCustomForm& dialog, const std::string& action) { RunDialogAction(FOut, dialog, action); });
    } catch (const Exception& e) {
        // The message names the action it comes from.
        throw Exception("verb:" + argument + ": " + e.what());
    }
}

void TDesignHost::PrintTree(const std::string& path) {
    TComponent& c = Find(path);
    auto* tree = dynamic_cast<TCustomTreeView*>(&c);
    if (!tree) throw EInvalidCast(path + " is a " + c.ClassName() + ", not a tree view");
    WriteTree(FOut, *tree);
}

} // namespace vesker
