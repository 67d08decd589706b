/*
 * Runs the package loader through whole load, refusal and unload cycles on real test modules, then
 * checks what the process still holds: the package list, palette pages, classes, component
 * editors, resources and mapped libraries. The modules call DsgnTestTrace and DsgnTestFail, which
 * write to gTrace and read gFailAt, so a test can compare the order of steps and make a named step
 * fail. This state, like the loader's own, is shared by the whole process; the fixture therefore
 * clears it first and unloads everything afterwards. ExpectNoTrace is the check that an unload or
 * a failed load left nothing behind.
 */
#include "Packages.h"
#include "DesignIntf.h"
#include "Forms.h"
#include "Resources.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace vcl;

namespace {
std::vector<std::string> gTrace;
// Names of events that must fail, such as "B:init"; DsgnTestFail answers true for each of them
// until the set is changed.
std::set<std::string> gFailAt;
}  // namespace

// The test modules report here (see fixture_hooks.h).
extern "C" __attribute__((visibility("default"))) void DsgnTestTrace(const char* event) { gTrace.push_back(event); }
extern "C" __attribute__((visibility("default"))) bool DsgnTestFail(const char* event) {
    return gFailAt.count(event) > 0;
}

namespace {

using Strings = std::vector<std::string>;

// RTLD_NOLOAD makes dlopen return a handle only for a library that is already mapped, so asking
// never loads it. Such a handle still adds a reference, and without the dlclose the question
// itself would keep the module in the process.
bool Resident(const std::string& file) {
    void* h = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Turns the expected refusal into its message. When f throws nothing the placeholder comes back,
// so a search for the expected text fails; exceptions of other types pass through and fail the
// test.
template <class F>
std::string PackageErrorOf(F f) {
    try {
        f();
    } catch (const EPackageError& e) {
        return e.what();
    }
    return "(no EPackageError)";
}

Strings Names(const std::vector<const TClassInfo*>& classes) {
    Strings out;
    for (auto* c : classes) out.push_back(c->Name);
    return out;
}

bool HasPage(const std::string& page) {
    for (const std::string& p : PalettePages())
        if (p == page) return true;
    return false;
}

// Nothing of the test package is left in the process.
void ExpectNoTrace() {
    EXPECT_TRUE(LoadedPackages().empty());
    EXPECT_FALSE(HasPage("Test Page"));
    EXPECT_FALSE(HasPage("Test Second"));
    EXPECT_FALSE(HasPage("Test Stray"));
    // A plain TDataModule has a component editor only while the package's stray registration is in
    // force, so null here shows that it was withdrawn.
    TOwned<TDataModule> dm(new TDataModule(nullptr));
    EXPECT_EQ(GetComponentEditor(dm.get(), nullptr), nullptr);
    for (const char* cls : {"TTestWidget", "TTestGadget", "TTestOther", "TTestHelper", "TTestStray"})
        EXPECT_EQ(GetClass(cls), nullptr) << cls;
    EXPECT_EQ(FindResource("GREETING", TResourceKind::Data), nullptr);
    EXPECT_FALSE(Resident(DSGN_TESTPKG));
}

class PackageLoader : public ::testing::Test {
protected:
    // Language "C" yields no candidates, so the locale of the machine cannot bring in a language
    // module and change what FindResource returns.
    void SetUp() override {
        gTrace.clear();
        gFailAt.clear();
        SetPackageLanguage("C");
    }
    // gFailAt is emptied before unloading; otherwise a failure a test asked for, such as "B:fini",
    // could strike again here and be reported as a second one.
    void TearDown() override {
        gFailAt.clear();
        try {
            UnloadAllPackages();
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        SetPackageLanguage("");
        std::error_code ec;
        if (!FTemp.empty()) std::filesystem::remove_all(FTemp, ec);
    }
    // Only the folder is created, on the first call; the file itself is not, which the
    // missing-file check relies on. Process id and test name keep parallel runs apart.
    std::string TempFile(const std::string& name) {
        if (FTemp.empty()) {
            FTemp = std::filesystem::temp_directory_path() /
                    ("dsgn_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(FTemp);
        }
        return (FTemp / name).string();
    }
    std::filesystem::path FTemp;
};

}  // namespace

TEST_F(PackageLoader, InitializesInTableOrderRegistersAndFinalizesInReverse) {
    const TPackageHandle h = LoadPackage(DSGN_TESTPKG);
    EXPECT_EQ(gTrace, (Strings{"A:init", "B:init", "A:register", "A:registered"}));
    auto loaded = LoadedPackages();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].Handle, h);
    EXPECT_EQ(loaded[0].Name, "DsgnTestPkg");
    EXPECT_EQ(loaded[0].FileName, std::filesystem::canonical(DSGN_TESTPKG).string());
    EXPECT_EQ(loaded[0].UnitCount, 3);
    EXPECT_EQ(loaded[0].Info.MainUnit(), "DsgnTestPkg");
    EXPECT_EQ(loaded[0].LanguageModule, "");
    std::set<std::string> classes(loaded[0].Classes.begin(), loaded[0].Classes.end());
    EXPECT_EQ(classes,
              (std::set<std::string>{"TTestWidget", "TTestGadget", "TTestOther", "TTestHelper", "TTestStray"}));
    gTrace.clear();
    UnloadPackage(h);
    EXPECT_EQ(gTrace, (Strings{"B:fini", "A:fini"}));
    ExpectNoTrace();
}

TEST_F(PackageLoader, PaletteEditorsAndResourcesOfThePackage) {
    LoadPackage(DSGN_TESTPKG);
    EXPECT_EQ(Names(PaletteClasses("Test Page")), (Strings{"TTestWidget", "TTestGadget"}));
    EXPECT_EQ(Names(PaletteClasses("Test Second")), (Strings{"TTestOther"}));
    // The entry on Test Stray names no module, yet ExpectNoTrace demands that unloading removes
    // that page too, so the module name alone cannot decide what is withdrawn.
    for (const TPaletteEntry& e : PaletteEntries()) EXPECT_EQ(e.Module, e.Page == "Test Stray" ? "" : "DsgnTestPkg");
    TOwned<TDataModule> dm(new TDataModule(nullptr));
    auto stray = GetComponentEditor(dm.get(), nullptr);
    ASSERT_NE(stray, nullptr);
    EXPECT_EQ(stray->GetVerb(0), "Stray");
    ASSERT_NE(GetClass("TTestWidget"), nullptr);
    EXPECT_NE(PaletteIcon(*GetClass("TTestWidget")), nullptr);
    EXPECT_EQ(PaletteIcon(*GetClass("TTestGadget")), nullptr);
    const TResource* greeting = FindResource("GREETING", TResourceKind::Data);
    ASSERT_NE(greeting, nullptr);
    EXPECT_EQ(greeting->Data, "hello");

    TOwned<TForm> form(new TForm(nullptr));
    TFormDesigner designer(form.get());
    TComponent* gadget = GetClass("TTestGadget")->Create(form.get());
    TComponent* other = GetClass("TTestOther")->Create(form.get());
    // The gadget has no editor of its own: its ancestor's serves it.
    auto editor = GetComponentEditor(gadget, &designer);
    ASSERT_NE(editor, nullptr);
    ASSERT_EQ(editor->GetVerbCount(), 2);
    EXPECT_EQ(editor->GetVerb(0), "Poke");
    EXPECT_EQ(editor->GetVerb(1), "Reset");
    editor->Edit();
    EXPECT_EQ(gadget->Tag(), 1);
    EXPECT_TRUE(designer.IsModified());
    EXPECT_EQ(GetComponentEditor(other, &designer), nullptr);
}

TEST_F(PackageLoader, UnloadIsRefusedWhileItsObjectsLive) {
    LoadPackage(DSGN_TESTPKG);
    TOwned<TForm> form(new TForm(nullptr));
    form->SetName("Form1");
    // The panel stands between form and gadget, so the search for live objects has to follow
    // ownership below the form's direct components.
    TComponent* panel = new TComponent(form.get());
    panel->SetName("Panel1");
    TComponent* gadget = GetClass("TTestGadget")->Create(panel);
    gadget->SetName("Gadget1");
    auto editor = GetComponentEditor(gadget, nullptr);
    ASSERT_NE(editor, nullptr);

    std::string msg = PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); });
    EXPECT_NE(msg.find("Panel1.Gadget1 (TTestGadget)"), std::string::npos) << msg;
    // With the component gone the editor object alone still blocks the unload; the message has to
    // name its class.
    gadget->Free();
    msg = PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); });
    EXPECT_NE(msg.find("component editor"), std::string::npos) << msg;
    EXPECT_NE(msg.find("TTestWidgetEditor"), std::string::npos) << msg;
    editor.reset();
    // A root a designer edits counts too, even off the screen's lists.
    TOwned<TComponent> root(new TComponent(nullptr));
    TFormDesigner designer(root.get());
    GetClass("TTestOther")->Create(root.get());
    msg = PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); });
    EXPECT_NE(msg.find("TTestOther"), std::string::npos) << msg;
    root.reset();
    EXPECT_EQ(LoadedPackages().size(), 1u);
    EXPECT_TRUE(HasPage("Test Page"));

    UnloadPackage("dsgntestpkg");  // names ignore letter case
    ExpectNoTrace();
}

TEST_F(PackageLoader, ReloadAfterUnloadWorks) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        gTrace.clear();
        const TPackageHandle h = LoadPackage(DSGN_TESTPKG);
        EXPECT_EQ(gTrace.front(), "A:init");
        EXPECT_EQ(Names(PaletteClasses("Test Page")), (Strings{"TTestWidget", "TTestGadget"}));
        TOwned<TForm> form(new TForm(nullptr));
        TComponent* w = GetClass("TTestWidget")->Create(form.get());
        // The editor is a temporary that dies at the end of this statement; kept in a variable it
        // would make the unload below fail.
        EXPECT_EQ(GetComponentEditor(w, nullptr)->GetVerbCount(), 2);
        form.reset();
        UnloadPackage(h);
        ExpectNoTrace();
        // A handle from an earlier load is not taken for a later one.
        EXPECT_NE(PackageErrorOf([h] { UnloadPackage(h); }).find("no package of that handle"), std::string::npos);
    }
}

TEST_F(PackageLoader, RefusesModulesThatAreNotPackages) {
    std::string msg = PackageErrorOf([] { LoadPackage(DSGN_PLAIN); });
    EXPECT_NE(msg.find("is not a package module"), std::string::npos) << msg;
    EXPECT_NE(msg.find("no package information"), std::string::npos) << msg;
    // The refusal must come from reading the file: mapping a library runs its static constructors,
    // which the trace would show.
    EXPECT_TRUE(gTrace.empty()) << "the plain library's code ran";
    EXPECT_FALSE(Resident(DSGN_PLAIN));

    const std::string text = TempFile("notes.txt");
    std::ofstream(text) << "These are notes, not a package.\n";
    msg = PackageErrorOf([&] { LoadPackage(text); });
    EXPECT_NE(msg.find("not an ELF file"), std::string::npos) << msg;

    EXPECT_THROW(LoadPackage(TempFile("missing.so")), EFOpenError);
    EXPECT_THROW(LoadPackage(FTemp.string()), EFOpenError);  // a folder

    // Package information, but the entry points are those of a library it
    // links, not its own.
    msg = PackageErrorOf([] { LoadPackage(DSGN_NOENTRY); });
    EXPECT_NE(msg.find("does not export Initialize"), std::string::npos) << msg;
    EXPECT_FALSE(Resident(DSGN_NOENTRY));
    EXPECT_FALSE(Resident(DSGN_NEEDPKG));
    EXPECT_TRUE(LoadedPackages().empty());
}

TEST_F(PackageLoader, RefusesMissingRequirementsAndSecondLoads) {
    std::string msg = PackageErrorOf([] { LoadPackage(DSGN_NEEDPKG); });
    EXPECT_NE(msg.find("requires package DsgnTestPkg, which is not loaded"), std::string::npos) << msg;
    EXPECT_FALSE(Resident(DSGN_NEEDPKG));

    LoadPackage(DSGN_TESTPKG);
    msg = PackageErrorOf([] { LoadPackage(DSGN_TESTPKG); });
    EXPECT_NE(msg.find("already loaded"), std::string::npos) << msg;
    // A copy elsewhere is the same package: refused before it is opened.
    const std::string copy = TempFile("libdsgn_copy.so");
    // The copy has another path but the same package name inside, so the comparison has to be by
    // name and not by file.
    std::filesystem::copy_file(DSGN_TESTPKG, copy);
    gTrace.clear();
    msg = PackageErrorOf([&] { LoadPackage(copy); });
    EXPECT_NE(msg.find("already loaded from"), std::string::npos) << msg;
    EXPECT_TRUE(gTrace.empty());
    EXPECT_FALSE(Resident(copy));

    const TPackageHandle need = LoadPackage(DSGN_NEEDPKG);
    EXPECT_EQ(LoadedPackages().size(), 2u);
    msg = PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); });
    EXPECT_NE(msg.find("DsgnNeedPkg requires it"), std::string::npos) << msg;
    UnloadPackage(need);
    UnloadPackage("DsgnTestPkg");
    ExpectNoTrace();
    EXPECT_NE(PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); }).find("not loaded"), std::string::npos);
}

TEST_F(PackageLoader, FrameworkLibrariesAndBuiltinsCountAsLoaded) {
    EXPECT_TRUE(IsPackageAvailable("vcl30"));        // always built in
    EXPECT_TRUE(IsPackageAvailable("designide30"));  // its library is in the process
    EXPECT_FALSE(IsPackageAvailable("VCLDB30"));     // this host does not link it
    // Stands for a framework package that is linked into the host: VCLDB30 is then available
    // though nothing was loaded, in either letter case, until the name is withdrawn again.
    RegisterBuiltinPackage("VCLDB30");
    EXPECT_TRUE(IsPackageAvailable("vcldb30"));
    UnRegisterBuiltinPackage("VCLDB30");
    EXPECT_FALSE(IsPackageAvailable("VCLDB30"));
    EXPECT_FALSE(IsPackageAvailable("../bin/libvcl30"));
    EXPECT_FALSE(IsPackageAvailable("DsgnTestPkg"));
    LoadPackage(DSGN_TESTPKG);
    EXPECT_TRUE(IsPackageAvailable("DsgnTestPkg"));
}

TEST_F(PackageLoader, FrameworkLibraryLoadedByItsVersionedNameCountsAsLoaded) {
    EXPECT_FALSE(IsPackageAvailable("dsgn_versioned"));
    // Mapped directly and not through LoadPackage, so the answer has to come from the libraries in
    // the process and not from the list of packages.
    void* lib = dlopen(DSGN_VERSIONED, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_TRUE(IsPackageAvailable("dsgn_versioned"));  // libdsgn_versioned.so.1
    EXPECT_FALSE(IsPackageAvailable("dsgn_version"));   // a name it only starts with
    dlclose(lib);
}

TEST_F(PackageLoader, FailedInitializationOrRegistrationIsUndone) {
    // Only units whose initialization succeeded are finalized: B refuses, so the trace ends with
    // "A:fini" and has no "B:fini".
    gFailAt = {"B:init"};
    std::string msg = PackageErrorOf([] { LoadPackage(DSGN_TESTPKG); });
    EXPECT_NE(msg.find("Initialize failed: test package refused at B:init"), std::string::npos) << msg;
    EXPECT_EQ(gTrace, (Strings{"A:init", "B:init", "A:fini"}));
    ExpectNoTrace();

    gTrace.clear();
    // This failure comes after both units are initialized and A has begun to register, so both are
    // finalized, B first, and registrations already made are withdrawn.
    gFailAt = {"A:registered"};
    msg = PackageErrorOf([] { LoadPackage(DSGN_TESTPKG); });
    EXPECT_NE(msg.find("Register of unit TestUnitA failed"), std::string::npos) << msg;
    EXPECT_EQ(gTrace, (Strings{"A:init", "B:init", "A:register", "A:registered", "B:fini", "A:fini"}));
    ExpectNoTrace();

    gFailAt.clear();
    LoadPackage(DSGN_TESTPKG);
    EXPECT_EQ(Names(PaletteClasses("Test Page")), (Strings{"TTestWidget", "TTestGadget"}));
}

TEST_F(PackageLoader, FailedFinalizationStillUnloads) {
    LoadPackage(DSGN_TESTPKG);
    gTrace.clear();
    gFailAt = {"B:fini"};
    const std::string msg = PackageErrorOf([] { UnloadPackage("DsgnTestPkg"); });
    // A failing finalization is reported only after the unload is complete: A is still finalized
    // after B failed, and the module is gone, so there is nothing to retry.
    EXPECT_NE(msg.find("was unloaded, but its finalization failed"), std::string::npos) << msg;
    EXPECT_EQ(gTrace, (Strings{"B:fini", "A:fini"}));
    ExpectNoTrace();
}

TEST_F(PackageLoader, LanguageResourceModuleBesideThePackage) {
    SetPackageLanguage("de_AT");
    // Candidates run from the most specific to the general. No module is found for de_AT, so the
    // one ending in .de is taken.
    EXPECT_EQ(PackageLanguageCandidates(), (Strings{"de_AT", "de"}));
    LoadPackage(DSGN_TESTPKG);
    // p outlives the unload below: the language module's file name is read from it after the
    // package has gone.
    const auto p = FindPackage("DsgnTestPkg");
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->LanguageModule, p->FileName + ".de");
    ASSERT_NE(FindResource("GREETING", TResourceKind::Data), nullptr);
    EXPECT_EQ(FindResource("GREETING", TResourceKind::Data)->Data, "hallo");
    UnloadPackage(p->Handle);
    ExpectNoTrace();
    EXPECT_FALSE(Resident(p->LanguageModule));

    // Neither fr_FR nor fr has a module, so the package's own text is served.
    SetPackageLanguage("fr_FR");
    LoadPackage(DSGN_TESTPKG);
    EXPECT_EQ(FindPackage("DsgnTestPkg")->LanguageModule, "");
    EXPECT_EQ(FindResource("GREETING", TResourceKind::Data)->Data, "hello");
}

// The encoding and modifier are cut off first, as "de_DE.UTF-8@euro" gives de_DE and then de; a
// hyphen as separator is kept. C and POSIX mean no translation. The code becomes part of a file
// name, so values with path characters yield nothing.
TEST(PackageLanguage, CandidatesFromTheLanguageCode) {
    struct Case {
        const char* language;
        Strings expected;
    } cases[] = {
        {"de_DE.UTF-8@euro", {"de_DE", "de"}},
        {"pt-BR", {"pt-BR", "pt"}},
        {"fr", {"fr"}},
        {"C", {}},
        {"POSIX", {}},
        {"C.UTF-8", {}},
        {"../../etc", {}},
        {"de/x", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        SetPackageLanguage(c.language);
        EXPECT_EQ(PackageLanguageCandidates(), c.expected);
    }
    // This test has no fixture to reset the process-wide language, so it does so itself.
    SetPackageLanguage("");
}

// A module that stays mapped when closed: unloading withdraws its classes and
// resources all the same, and loading it again brings them back although its
// static registrars do not run again.
TEST_F(PackageLoader, ModuleThatStaysMappedLoadsAgain) {
    // The second round is the real test: the library is still mapped then, so its classes and
    // resources have to come back without its static constructors running.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        LoadPackage(DSGN_STICKY);
        ASSERT_NE(GetClass("TStickyThing"), nullptr);
        EXPECT_NE(FindResource("STICKY", TResourceKind::Data), nullptr);
        EXPECT_EQ(Names(PaletteClasses("Sticky")), (Strings{"TStickyThing"}));
        EXPECT_EQ(FindPackage("DsgnStickyPkg")->Classes, (Strings{"TStickyThing"}));
        UnloadPackage("DsgnStickyPkg");
        // Stops the test if the library was unmapped after all, since the next round would then
        // run the static registrars again and prove nothing.
        ASSERT_TRUE(Resident(DSGN_STICKY)) << "the fixture was meant to stay mapped";
        EXPECT_EQ(GetClass("TStickyThing"), nullptr);
        EXPECT_EQ(FindResource("STICKY", TResourceKind::Data), nullptr);
        EXPECT_FALSE(HasPage("Sticky"));
        EXPECT_TRUE(LoadedPackages().empty());
    }
}
