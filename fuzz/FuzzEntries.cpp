#include "FuzzEntries.h"

#include "ComCtrls.h"
#include "Dialogs.h"
#include "Filer.h"
#include "PackageInfo.h"
#include "SQLiteDB.h"
#include "SysUtils.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vesker::fuzz {

using namespace vcl;

namespace {

[[noreturn]] void Broken(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "fuzz: %s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
    std::abort();
}

// Done once per process: messages go nowhere, and the database classes are
// taken off the registry (the SQLite ones and any other connection class a
// linked library registers), so that no input can make the reader open or
// create a file or reach a server. Their reading is the database layer's,
// not the form reader's.
void Prepare() {
    static const bool done = [] {
        SetMessageService([](const std::string&) {});
        UnRegisterClass(TSQLiteConnection::StaticClass());
        UnRegisterClass(TSQLiteTable::StaticClass());
        UnRegisterClass(TSQLiteQuery::StaticClass());
        for (const TClassInfo* c : RegisteredClasses()) {
            const std::string& name = c->Name;
            if (name.size() >= 10 && name.compare(name.size() - 10, 10, "Connection") == 0) UnRegisterClass(*c);
        }
        return true;
    }();
    (void)done;
}

TComponent* TryRead(std::string_view text, bool designing) {
    TReadOptions o;
    o.FileName = "fuzz.form";
    o.Designing = designing;
    try {
        return ReadComponentFromText(text, nullptr, o);
    } catch (const Exception&) {
        return nullptr;
    }
}

// Clicks through the tree views a form holds, as a user would: every node
// in index order (up to a bound), each followed by a double-click. Errors of
// the framework are answers; the components must stay whole for the next.
void UseTrees(TComponent& root) {
    std::vector<TGuard<TCustomTreeView>> trees;
    for (TComponent* c : root.Components())
        if (auto* tv = dynamic_cast<TCustomTreeView*>(c)) trees.emplace_back(tv);
    for (auto& g : trees) {
        for (int i = 0; i < 64; ++i) {
            TCustomTreeView* tv = g.get();
            if (!tv || i >= tv->Items().Count()) break;
            try {
                tv->UserSelect(tv->Items()[i]);
                tv->UserDblClick();
            } catch (const Exception&) {}
        }
        if (TCustomTreeView* tv = g.get()) {
            try {
                tv->UserSelect(nullptr);
            } catch (const Exception&) {}
        }
    }
}

void ReadFormOnce(std::string_view data, bool designing) {
    TOwned<TComponent> root(TryRead(data, designing));
    if (!root) return;
    UseTrees(*root);
    std::string written;
    try {
        written = WriteComponentToText(*root);
    } catch (const EWriteError&) {
        return;  // the format cannot hold what the components made of it
    } catch (const Exception& e) {
        Broken("writing a form that was read failed", e.what());
    }
    root.reset();
    // What the writer wrote reads again.
    TOwned<TComponent> again(TryRead(written, designing));
    (void)again;
}

// The tree as text, every node with its images.
std::string TreeText(const TCustomTreeView& tree) {
    std::string s;
    for (const std::string& line : tree.SaveToLines()) s += line + '\n';
    return s;
}

}  // namespace

void FormReader(std::string_view data) {
    Prepare();
    ReadFormOnce(data, false);
    ReadFormOnce(data, true);
    if (PendingRootReferenceCount() != 0) Broken("pending references outlive their holders");
}

void TreeViewStream(std::string_view data) {
    Prepare();
    TOwned<TTreeView> tree(new TTreeView(nullptr));
    TTreeNode* a = tree->Items().Add(nullptr, "kept");
    tree->Items().AddChild(a, "child")->SetImageIndex(3);
    const std::string before = TreeText(*tree);

    TMemoryStream in;
    in.WriteString(data);
    in.SetPosition(0);
    bool loaded = true;
    try {
        tree->LoadFromStream(in);
    } catch (const EReadError&) {
        loaded = false;
    }
    if (!loaded) {
        if (TreeText(*tree) != before) Broken("a rejected stream changed the tree");
    } else {
        // Save, load, save: the second text is the first.
        TMemoryStream out;
        tree->SaveToStream(out);
        out.SetPosition(0);
        TOwned<TTreeView> copy(new TTreeView(nullptr));
        try {
            copy->LoadFromStream(out);
        } catch (const EReadError& e) {
            Broken("a saved tree does not load", e.what());
        }
        if (TreeText(*copy) != TreeText(*tree)) Broken("a saved tree loads differently");
    }

    // The same bytes as the lines of an Items block.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= data.size(); ++i)
        if (i == data.size() || data[i] == '\n') {
            lines.emplace_back(data.substr(start, i - start));
            start = i + 1;
        }
    const std::string beforeLines = TreeText(*tree);
    try {
        tree->LoadFromLines(lines);
    } catch (const EReadError&) {
        if (TreeText(*tree) != beforeLines) Broken("rejected lines changed the tree");
    }
}

void PackageInfo(std::string_view data) {
    Prepare();
    try {
        TPackageInfo info = ParsePackageImage(data, "fuzz.bpl");
        (void)info.MainUnit();
    } catch (const Exception&) {}
    try {
        TPackageInfo info = DecodePackageInfo(data, "fuzz.bpl");
        (void)info.MainUnit();
    } catch (const Exception&) {}
}

}  // namespace vesker::fuzz
