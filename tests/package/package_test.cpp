// The package module vesker loaded by a test host through the package
// loader: its information, palette, component editor, icons, unit table, and
// unloading. The host links the framework libraries only; the components and
// the design-time code come with the package.
#include "ComCtrls.h"
#include "DB.h"
#include "DesignIntf.h"
#include "Forms.h"
#include "MemTable.h"
#include "PackageInfo.h"
#include "Packages.h"
#include "Resources.h"
#include "StdCtrls.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <set>

using namespace vcl;

namespace {

// The path comes from a macro that the build must define as a string. LoadPackage, ReadPackageInfo
// and dlopen all get this same path, so Export looks at the module the loader brought in.
const std::string kPackage = VESKER_PACKAGE;

// Copies the names into strings, so the result stays usable after an unload has taken the class
// information away. The order is kept, and comparisons against the result depend on it.
std::vector<std::string> Names(const std::vector<const TClassInfo*>& classes) {
    std::vector<std::string> out;
    for (const TClassInfo* c : classes) out.push_back(c->Name);
    return out;
}

// What the package may leave in the host: classes, palette, editors,
// resources, loaded packages.
struct TSnapshot {
    // The default initializers query the registries, so constructing a snapshot is what takes it;
    // two objects built at different times can then be compared.
    std::vector<std::string> Classes = Names(RegisteredClasses());
    std::vector<std::string> Pages = PalettePages();
    size_t Resources = ModuleResources("vesker").size();
    size_t Packages = LoadedPackages().size();
    // Stored as a bool, not as the pointer, so that equality asks whether the dialog's resource is
    // present and not where it lies.
    bool Dialog = FindResource("TDSTREEEDITOR", TResourceKind::Form) != nullptr;
    bool operator==(const TSnapshot&) const = default;
};

// Loads the package for the test's lifetime.
struct TLoaded {
    // Loading happens in the initializer. If LoadPackage throws, the object was never built and
    // the destructor does not run.
    TPackageHandle Handle = LoadPackage(kPackage);
    // Locals declared after a TLoaded are destroyed before it, so a test's forms and editors are
    // gone when the package is unloaded. An exception must not leave a destructor, as that would
    // end the program, so a refused unload is reported as a test failure. The FindPackage check
    // skips a package that is no longer loaded.
    ~TLoaded() {
        try {
            if (FindPackage(Handle)) UnloadPackage(Handle);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
    }
};

// A function exported by the loaded module.
template <class F>
F Export(const char* name) {
    // RTLD_NOLOAD gives a handle only when the module is already in the process, so a lookup can
    // never load it past the package loader.
    void* h = dlopen(kPackage.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!h) return nullptr;
    void* sym = dlsym(h, name);
    // Gives back only the reference taken by the dlopen above. The pointer returned is usable just
    // as long as the package stays loaded, and the caller must name the right function type, since
    // the cast checks nothing.
    dlclose(h);
    return reinterpret_cast<F>(sym);
}

// An empty result means either no editor or an editor without verbs. The editor lives only inside
// the if statement, so none is left over to block a later unload.
std::vector<std::string> Verbs(TComponent* c, IFormDesigner* designer) {
    std::vector<std::string> out;
    if (auto editor = GetComponentEditor(c, designer))
        for (int i = 0; i < editor->GetVerbCount(); ++i) out.push_back(editor->GetVerb(i));
    return out;
}

// ------------------------------------------------------------ the BMP ---

struct TBitmap {
    int Width = 0, Height = 0, Bits = 0;
    std::vector<std::array<int, 3>> Palette;  // r, g, b
    std::vector<int> Pixels;                  // palette indexes, row 0 at the top
    // Does not check its arguments: x must be below Width and y below Height. In a 24 pixel wide
    // image, At(3, 2) reads element 2 * 24 + 3 = 51.
    int At(int x, int y) const { return Pixels[static_cast<size_t>(y * Width + x)]; }
};

// Little-endian: the loop starts at the highest byte, so the bytes 28 00 00 00 (hex) give 40. The
// at() call throws on a short string instead of reading past its end.
std::uint32_t U32(const std::string& d, size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d.at(at + static_cast<size_t>(i)));
    return v;
}
// Little-endian as well. The bytes are promoted to int before the shift, so the high byte is not
// lost.
std::uint16_t U16(const std::string& d, size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(d.at(at)) | static_cast<unsigned char>(d.at(at + 1))
                                                                                 << 8);
}

// Decodes an uncompressed 4-bit bitmap (throws std::out_of_range when short).
TBitmap Decode(const std::string& d) {
    TBitmap b;
    EXPECT_EQ(d.substr(0, 2), "BM");
    // Offsets count from the start of the data: a 14-byte file header, whose field at 10 says
    // where the pixels begin, then a 40-byte information header at 14.
    const std::uint32_t offset = U32(d, 10);
    EXPECT_EQ(U32(d, 14), 40u);
    b.Width = static_cast<int>(U32(d, 18));
    // The sign matters: a negative height marks rows stored from the top down, a positive one rows
    // stored from the bottom up. Hence the signed cast before the size is taken.
    const auto height = static_cast<std::int32_t>(U32(d, 22));
    b.Height = height < 0 ? -height : height;
    b.Bits = U16(d, 28);
    EXPECT_EQ(U32(d, 30), 0u);  // no compression
    // For other depths Palette and Pixels stay empty, so a caller must check Bits before using At.
    if (b.Bits != 4) return b;
    std::uint32_t colours = U32(d, 46);
    // A count of zero stands for the full palette of the depth, 2 to the 4th = 16 entries.
    if (colours == 0) colours = 16;
    for (std::uint32_t i = 0; i < colours; ++i) {
        const size_t at = 14 + 40 + 4 * i;
        // An entry is four bytes in the order blue, green, red, reserved; they are turned round
        // here to match kStandardPalette. Entry 1 starts at 58, so its red is read at 60.
        b.Palette.push_back({static_cast<unsigned char>(d.at(at + 2)), static_cast<unsigned char>(d.at(at + 1)),
                             static_cast<unsigned char>(d.at(at))});
    }
    // Rows are padded to a multiple of four bytes. Width 24 gives (96 + 31) / 32 * 4 = 12 bytes,
    // width 25 gives (100 + 31) / 32 * 4 = 16.
    const int stride = (b.Width * 4 + 31) / 32 * 4;
    b.Pixels.resize(static_cast<size_t>(b.Width * b.Height));
    for (int y = 0; y < b.Height; ++y) {
        // Turns an image row into a row of the file: in a bottom-up bitmap of height 24, y = 0
        // reads stored row 23.
        const int row = height < 0 ? y : b.Height - 1 - y;
        for (int x = 0; x < b.Width; ++x) {
            const auto byte = static_cast<unsigned char>(d.at(offset + static_cast<size_t>(row * stride + x / 2)));
            // Two pixels share a byte, the left one in the high half: 3F (hex) gives 3 for the
            // even x and 15 for the odd x after it.
            b.Pixels[static_cast<size_t>(y * b.Width + x)] = x % 2 == 0 ? byte >> 4 : byte & 15;
        }
    }
    return b;
}

const std::vector<std::array<int, 3>> kStandardPalette = {
    {0, 0, 0},     {128, 0, 0},     {0, 128, 0},     {128, 128, 0},   {0, 0, 128}, {128, 0, 128},
    {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},     {0, 255, 0}, {255, 255, 0},
    {0, 0, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
};
// Positions in kStandardPalette. Comparing pixels with them means something only for a bitmap
// whose palette equals that table, which the icon test checks first.
constexpr int kBlack = 0, kOlive = 3, kNavy = 4, kSilver = 7, kGrey = 8, kWhite = 15;

// ------------------------------------------------------------ the tests ---

TEST(VeskerPackage, InformationReadsBackWithoutLoading) {
    const TPackageInfo info = ReadPackageInfo(kPackage);
    EXPECT_EQ(info.Name, "vesker");
    EXPECT_EQ(info.Kind, TPackageKind::DesignOnly);
    EXPECT_EQ(info.Description, "VeskerNavigator and BrennikNavigator");
    EXPECT_EQ(info.DescriptionUtf16, u"VeskerNavigator and BrennikNavigator");
    EXPECT_EQ(info.Requires, std::vector<std::string>({"VCLDB30", "vcl30"}));
    // The order counts here, and it is not the initialization order traced in the unit table test,
    // where SysInit comes first and vesker last. Only vesker carries true, and it is the unit
    // MainUnit must return.
    EXPECT_EQ(info.Units, std::vector<TPackageUnit>({{"vesker", true},
                                                     {"FTreenav", false},
                                                     {"SysInit", false},
                                                     {"STEditor", false},
                                                     {"StruTree", false},
                                                     {"Treenavi", false},
                                                     {"TreeReg", false}}));
    EXPECT_EQ(info.MainUnit(), "vesker");
    EXPECT_EQ(info.Version.FileVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(info.Version.ProductVersion, (std::array<std::uint16_t, 4>{1, 0, 0, 0}));
    // Without this check an empty table would let the loop below pass without testing anything.
    ASSERT_FALSE(info.Version.Texts.empty());
    for (const auto& [key, text] : info.Version.Texts) {
        SCOPED_TRACE(key);
        EXPECT_EQ(text, key == "FileVersion" || key == "ProductVersion" ? "1.0.0.0" : "");
    }
    EXPECT_EQ(LoadedPackages().size(), 0u);  // reading loaded nothing
}

TEST(VeskerPackage, PalettePageAndVerbs) {
    TLoaded loaded;
    EXPECT_EQ(Names(PaletteClasses("Vesker")),
              std::vector<std::string>({"TStructureTree", "TVeskerNavigator", "TBrennikNavigator"}));
    for (const TPaletteEntry& e : PaletteEntries()) {
        if (e.Page == "Vesker") {
            EXPECT_EQ(e.Module, "vesker");
        }
    }

    TOwned<TForm> form(new TForm(nullptr));
    form->SetName("Designed");
    form->SetDesigning(true);
    TFormDesigner designer(form.get());
    struct Case {
        const char* Class;
        std::vector<std::string> Verbs;
    } cases[] = {
        {"TStructureTree", {"Edit", "Full Expand"}},
        {"TVeskerNavigator", {}},
        {"TBrennikNavigator", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Class);
        const TClassInfo* cls = GetClass(c.Class);
        ASSERT_NE(cls, nullptr);
        // The form given to Create owns the component, so resetting the form destroys all three
        // before the package is unloaded.
        TComponent* component = cls->Create(form.get());
        EXPECT_EQ(Verbs(component, &designer), c.Verbs);
    }
    form.reset();
}

TEST(VeskerPackage, IconsAsDrawn) {
    TLoaded loaded;
    EXPECT_EQ(PaletteIcon(*GetClass("TStructureTree")), nullptr);
    std::vector<TBitmap> icons;
    for (bool raised : {true, false}) {
        const char* name = raised ? "TVeskerNavigator" : "TBrennikNavigator";
        SCOPED_TRACE(name);
        const TResource* res = PaletteIcon(*GetClass(name));
        ASSERT_NE(res, nullptr);
        EXPECT_EQ(res->Kind, TResourceKind::Bitmap);
        const TBitmap b = Decode(res->Data);
        ASSERT_EQ(b.Width, 24);
        ASSERT_EQ(b.Height, 24);
        ASSERT_EQ(b.Bits, 4);
        EXPECT_EQ(b.Palette, kStandardPalette);
        // The two icons share one frame with the colours swapped: light at the top and left with
        // dark at the bottom and right looks raised, the reverse looks sunken.
        const int light = raised ? kSilver : kGrey, dark = raised ? kGrey : kSilver;
        std::set<int> inside;
        bool navyOutsideTopRight = false;
        int black = 0, blackLeft = 0, navy = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 24; ++x) {
                const int p = b.At(x, y);
                // The branches work inwards: olive border, bevel at 1 and 22, drawing from 2 to
                // 21. The corners (22,1) and (1,22), where light meets dark, match no branch and
                // are left open.
                if (x == 0 || y == 0 || x == 23 || y == 23) {
                    EXPECT_EQ(p, kOlive) << x << "," << y;
                } else if (y == 1 && x < 22) {
                    EXPECT_EQ(p, light) << x << "," << y;
                } else if (x == 1 && y < 22) {
                    EXPECT_EQ(p, light) << x << "," << y;
                } else if (y == 22 && x > 1) {
                    EXPECT_EQ(p, dark) << x << "," << y;
                } else if (x == 22 && y > 1) {
                    EXPECT_EQ(p, dark) << x << "," << y;
                } else if (x >= 2 && y >= 2 && x <= 21 && y <= 21) {
                    inside.insert(p);
                    black += p == kBlack;
                    blackLeft += p == kBlack && x < 14;
                    navy += p == kNavy;
                    // Navy, the lettering, may stand only where x is 14 to 21 and y is 2 to 8.
                    if (p == kNavy && (x < 14 || y > 8)) navyOutsideTopRight = true;
                }
            }
        // Equality of the sets asks for both things: no other colour inside the bevel, and each of
        // these three used at least once.
        EXPECT_EQ(inside, std::set<int>({kWhite, kBlack, kNavy}));
        EXPECT_GT(black, 40);
        EXPECT_EQ(blackLeft, black);  // the tree stands left of the lettering
        EXPECT_GT(navy, 8);
        EXPECT_FALSE(navyOutsideTopRight);
        // The root box: a closed outline near the top left.
        for (int x = 3; x <= 7; ++x) EXPECT_EQ(b.At(x, 3), kBlack);
        icons.push_back(b);
    }
    // Same tree, different lettering.
    int treeDiff = 0, letterDiff = 0;
    // Only the inner 20 by 20 pixels are compared, since the bevels differ by design. Column 14
    // divides the tree from the lettering, and the conditional picks which counter is raised.
    for (int y = 2; y < 22; ++y)
        for (int x = 2; x < 22; ++x)
            if (icons[0].At(x, y) != icons[1].At(x, y)) ++(x < 14 ? treeDiff : letterDiff);
    EXPECT_EQ(treeDiff, 0);
    EXPECT_GT(letterDiff, 0);
}

TEST(VeskerPackage, UnitTableInitializesInOrderAndFinalizesInReverse) {
    TLoaded loaded;
    const std::optional<TLoadedPackage> p = FindPackage(loaded.Handle);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->UnitCount, 7);
    // Export returns null for a name it cannot find, so the four pointers are checked together
    // before any is called.
    auto table = Export<const TPackageUnitTable* (*)()>("GetPackageInfoTable");
    auto trace = Export<const char* (*)()>("VeskerUnitTrace");
    auto initialize = Export<void (*)()>("Initialize");
    auto finalize = Export<void (*)()>("Finalize");
    ASSERT_TRUE(table && trace && initialize && finalize);
    EXPECT_EQ(table()->UnitCount, 7);
    // The trace is read before Initialize is called here, so these entries come from loading. It
    // grows with each run and is not cleared, which is why the later expectations append to this
    // text.
    const std::string init = "+SysInit +FTreenav +Treenavi +StruTree +STEditor +TreeReg +vesker ";
    EXPECT_EQ(trace(), init);
    initialize();  // already initialized: nothing runs again
    EXPECT_EQ(trace(), init);
    finalize();
    const std::string fini = "-vesker -TreeReg -STEditor -StruTree -Treenavi -FTreenav -SysInit ";
    EXPECT_EQ(trace(), init + fini);
    // Running the units once more also leaves them initialized for the unload at the end of the
    // test.
    initialize();
    EXPECT_EQ(trace(), init + fini + init);
}

TEST(VeskerPackage, UnloadAndReloadLeaveNothingBehind) {
    // Must be taken before the first load, as it is the state that each unload has to restore.
    const TSnapshot before;
    EXPECT_FALSE(before.Dialog);
    // The second round shows that loading works again after an unload and still ends in the same
    // state.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        {
            TLoaded loaded;
            EXPECT_EQ(PaletteClasses("Vesker").size(), 3u);
            EXPECT_TRUE(FindResource("TDSTREEEDITOR", TResourceKind::Form));
            EXPECT_TRUE(PaletteIcon(*GetClass("TVeskerNavigator")));
            for (const char* c : {"TStructureTree", "TVeskerNavigator", "TBrennikNavigator"})
                EXPECT_NE(GetClass(c), nullptr) << c;
            TOwned<TForm> form(new TForm(nullptr));
            TComponent* tree = GetClass("TStructureTree")->Create(form.get());
            EXPECT_EQ(Verbs(tree, nullptr).size(), 2u);
        }
        EXPECT_EQ(TSnapshot(), before);
        EXPECT_EQ(GetClass("TStructureTree"), nullptr);
        EXPECT_TRUE(PaletteClasses("Vesker").empty());
    }
}

TEST(VeskerPackage, UnloadRefusedWhileItsEditorIsAlive) {
    TLoaded loaded;
    TOwned<TForm> form(new TForm(nullptr));
    TComponent* tree = GetClass("TStructureTree")->Create(form.get());
    auto editor = GetComponentEditor(tree, nullptr);
    ASSERT_NE(editor, nullptr);
    EXPECT_THROW(UnloadPackage(loaded.Handle), EPackageError);
    // The editor goes before the form, which owns the tree it edits; with it gone, TLoaded can
    // unload the package.
    editor.reset();
    form.reset();
}

// The components' classes live in the components library the package
// depends on, not in the package module itself; the loader's check for live
// components looks at the module's own classes only, so it does not refuse
// yet. Enable once it counts every class the package registered.
TEST(VeskerPackage, UnloadRefusedWhileItsComponentIsOnADesignedForm) {
    TLoaded loaded;
    TOwned<TForm> form(new TForm(nullptr));
    form->SetDesigning(true);
    TFormDesigner designer(form.get());
    for (const char* c : {"TStructureTree", "TVeskerNavigator", "TBrennikNavigator"}) {
        SCOPED_TRACE(c);
        const TClassInfo* cls = GetClass(c);
        ASSERT_NE(cls, nullptr);
        TComponent* component = cls->Create(form.get());
        EXPECT_THROW(UnloadPackage(loaded.Handle), EPackageError);
        component->Free();
    }
    form.reset();
}

// A whole edit through the loaded package: "Edit" opens the dialog from the
// package's form resource; "Spy" derives the tree, "OK" hands it back.
TEST(VeskerPackage, EditWithSpyThroughTheLoadedPackage) {
    TLoaded loaded;
    TOwned<TForm> form(new TForm(nullptr));
    form->SetName("Shop");
    form->SetDesigning(true);
    // Makes a dataset owned by the form. With a master given, a data source named after the new
    // table links the two, which is the relation "Spy" later follows.
    auto table = [&](const char* name, TDataSet* master) {
        auto* t = new TMemTable(form.get());
        t->SetName(name);
        if (master) {
            auto* src = new TDataSource(form.get());
            src->SetName(std::string(name) + "Source");
            src->SetDataSet(master);
            t->SetMasterSource(src);
        }
        return t;
    };
    // The innermost call runs first: Customers is made without a master, then Orders under it,
    // then Items under Orders.
    table("Items", table("Orders", table("Customers", nullptr)));
    TFormDesigner designer(form.get());
    // TCustomTreeView is a framework class, so the host can work with the tree without knowing the
    // package's own class.
    auto* tree = dynamic_cast<TCustomTreeView*>(GetClass("TStructureTree")->Create(form.get()));
    ASSERT_NE(tree, nullptr);
    // A node that the edit has to replace; it must not appear in the lines at the end.
    tree->Items().Add(nullptr, "old");
    std::vector<std::string> captions;
    {
        // The function receives the dialog and plays the user's part. The scope has to exist
        // before ExecuteVerb, which opens the dialog.
        TModalLoopScope scope([&](TCustomForm& dialog) {
            for (TComponent* c : dialog.Components())
                if (auto* control = dynamic_cast<TControl*>(c)) captions.push_back(control->Caption());
            dynamic_cast<TCheckBox&>(*dialog.FindComponent("WithTitle")).SetChecked(true);
            dynamic_cast<TButton&>(*dialog.FindComponent("BtnSpy")).Click();
            dynamic_cast<TButton&>(*dialog.FindComponent("Button2")).Click();
        });
        auto editor = GetComponentEditor(tree, &designer);
        ASSERT_NE(editor, nullptr);
        // Verb 0 is "Edit", the first entry in the verb list checked above.
        editor->ExecuteVerb(0);
    }
    EXPECT_EQ(captions.size(), 14u);
    std::string lines;
    for (const std::string& l : tree->SaveToLines()) lines += l + "|";
    // The tabs give the depth. Each dataset appears on two nested lines, with its detail below the
    // second, so three tables make six lines at depths 0 to 5.
    EXPECT_EQ(lines, "Customers|\tCustomers|\t\tOrders|\t\t\tOrders|\t\t\t\tItems|\t\t\t\t\tItems|");
    EXPECT_TRUE(designer.IsModified());
    form.reset();
}

}  // namespace
