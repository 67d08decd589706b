/*
 * Exercises the registries that design-time code fills (palette pages, registered classes,
 * component editors) and the form designer that editors report to. The host classes form one
 * inheritance chain plus an unrelated branch, so a lookup through ancestors can be told from a
 * lookup by exact class. Registrations are tagged with the module name of the innermost open
 * scope, and unregistering that module takes back what it added. These registries outlive a test,
 * so the fixture withdraws the module names used here after each one.
 */
#include "DesignIntf.h"

#include "Classes.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vcl;

namespace {

class THostBase : public TComponent {
    VCL_DECLARE_CLASS(THostBase)
public:
    explicit THostBase(TComponent* owner) : TComponent(owner) {}
};
class THostMid : public THostBase {
    VCL_DECLARE_CLASS(THostMid)
public:
    explicit THostMid(TComponent* owner) : THostBase(owner) {}
};
class THostLeaf : public THostMid {
    VCL_DECLARE_CLASS(THostLeaf)
public:
    explicit THostLeaf(TComponent* owner) : THostMid(owner) {}
};
class THostOther : public TComponent {
    VCL_DECLARE_CLASS(THostOther)
public:
    explicit THostOther(TComponent* owner) : TComponent(owner) {}
};

// The static is built on the first call and keeps one address from then on, which the tests rely
// on when they compare GetClass results by pointer. The second template argument names the
// ancestor and has to match the C++ base, because editor lookup climbs that chain.
const TClassInfo& THostBase::StaticClass() {
    static const TClassInfo info = MakeClassInfo<THostBase, TComponent>("THostBase");
    return info;
}
const TClassInfo& THostMid::StaticClass() {
    static const TClassInfo info = MakeClassInfo<THostMid, THostBase>("THostMid");
    return info;
}
const TClassInfo& THostLeaf::StaticClass() {
    static const TClassInfo info = MakeClassInfo<THostLeaf, THostMid>("THostLeaf");
    return info;
}
const TClassInfo& THostOther::StaticClass() {
    static const TClassInfo info = MakeClassInfo<THostOther, TComponent>("THostOther");
    return info;
}

// An editor whose verbs say which editor it is; verb i records "<tag>:<i>".
class TTaggedEditor : public TComponentEditor {
public:
    TTaggedEditor(TComponent* c, IFormDesigner* d, std::string tag, int verbs)
        : TComponentEditor(c, d), Tag(std::move(tag)), Verbs(verbs) {}
    int GetVerbCount() override { return Verbs; }
    std::string GetVerb(int i) override { return Tag + std::to_string(i); }
    void ExecuteVerb(int i) override {
        Ran.push_back(Tag + ":" + std::to_string(i));
        // An editor can be made without a designer or lose it later, so the run is recorded first
        // and the report is skipped when there is none.
        if (Designer()) Designer()->Modified();
    }
    std::string Tag;
    int Verbs;
    std::vector<std::string> Ran;
};

// Tag and verb count are captured by value, so the factory can stay registered after the caller's
// string is gone.
TComponentEditorFactory Tagged(std::string tag, int verbs = 1) {
    return [tag, verbs](TComponent* c, IFormDesigner* d) { return std::make_unique<TTaggedEditor>(c, d, tag, verbs); };
}

// Asks for an editor without a designer and returns a copy of its tag, because the editor dies
// with e on return. "none" means that no editor was found for the class or its ancestors, "other"
// that an editor of another type answered.
std::string EditorTag(TComponent* c) {
    auto e = GetComponentEditor(c, nullptr);
    if (!e) return "none";
    auto* t = dynamic_cast<TTaggedEditor*>(e.get());
    return t ? t->Tag : "other";
}

std::vector<std::string> Names(const std::vector<const TClassInfo*>& classes) {
    std::vector<std::string> out;
    for (auto* c : classes) out.push_back(c->Name);
    return out;
}

// Each test registers under its own module and withdraws it at the end.
class DesignIntf : public ::testing::Test {
protected:
    void TearDown() override {
        // The empty name covers registrations made outside a scope. Names that a test did not use
        // are passed too, so unregistering has to accept a module without entries.
        for (const char* m : {"", "modA", "modB"}) UnRegisterModule(m);
    }
};

}  // namespace

TEST_F(DesignIntf, PalettePagesKeepRegistrationOrderAndAppend) {
    {
        TRegisteringModuleScope scope("modA");
        RegisterComponents("Host", {&THostBase::StaticClass()});
        RegisterComponents("Second", {&THostOther::StaticClass()});
    }
    {
        TRegisteringModuleScope scope("modB");
        RegisterComponents("host", {&THostLeaf::StaticClass(), &THostMid::StaticClass()});
    }
    // "host" joined the page "Host": page names match without regard to case, and the first
    // spelling is kept.
    EXPECT_EQ(PalettePages(), (std::vector<std::string>{"Host", "Second"}));
    EXPECT_EQ(Names(PaletteClasses("HOST")), (std::vector<std::string>{"THostBase", "THostLeaf", "THostMid"}));
    EXPECT_TRUE(PaletteClasses("Nowhere").empty());
    auto entries = PaletteEntries();
    // Entries are grouped by page, not listed in order of registration: Host has THostBase (modA),
    // THostLeaf and THostMid (modB), then Second has THostOther (modA). That is why index 1 is
    // modB and index 3 is modA again.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].Module, "modB");
    EXPECT_EQ(entries[1].Page, "Host");
    EXPECT_EQ(entries[3].Module, "modA");

    // Withdrawing one module leaves the other's entries in their order; a
    // page left empty goes, and comes back last when registered again.
    UnRegisterModule("modA");
    EXPECT_EQ(PalettePages(), (std::vector<std::string>{"Host"}));
    EXPECT_EQ(Names(PaletteClasses("Host")), (std::vector<std::string>{"THostLeaf", "THostMid"}));
    // No scope is open here, so these two registrations belong to the empty module name. Host was
    // never empty, since modB kept two classes on it, and so it stays the first page; THostBase
    // lost its old place and is appended.
    RegisterComponents("Second", {&THostOther::StaticClass()});
    RegisterComponents("Host", {&THostBase::StaticClass()});
    EXPECT_EQ(PalettePages(), (std::vector<std::string>{"Host", "Second"}));
    EXPECT_EQ(Names(PaletteClasses("Host")), (std::vector<std::string>{"THostLeaf", "THostMid", "THostBase"}));
}

TEST_F(DesignIntf, RefusedRegistrationsRegisterNothing) {
    RegisterComponents("Host", {&THostBase::StaticClass()});
    // Every list starts with THostMid, which is acceptable by itself. A registration that entered
    // classes before it had checked the whole request would leave THostMid behind, and the checks
    // after the catch would find it.
    struct Case {
        const char* name;
        std::string page;
        std::vector<const TClassInfo*> classes;
        const char* message;
    } cases[] = {
        {"empty page", "", {&THostMid::StaticClass()}, "page name is empty"},
        {"missing class", "Host", {&THostMid::StaticClass(), nullptr}, "is missing"},
        {"not a component", "Host", {&THostMid::StaticClass(), &TPersistent::StaticClass()}, "not a component class"},
        {"already on the palette",
         "Other",
         {&THostMid::StaticClass(), &THostBase::StaticClass()},
         "already on the palette page Host"},
        {"given twice", "Host", {&THostMid::StaticClass(), &THostMid::StaticClass()}, "given twice"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            RegisterComponents(c.page, c.classes);
            ADD_FAILURE() << "no error";
        } catch (const EComponentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(PalettePages(), (std::vector<std::string>{"Host"}));
        EXPECT_EQ(Names(PaletteClasses("Host")), (std::vector<std::string>{"THostBase"}));
        // RegisterComponents also enters classes in the class registry, so a refusal must leave no
        // trace there either.
        EXPECT_EQ(GetClass("THostMid"), nullptr);
    }
    EXPECT_THROW(RegisterComponentEditor(TPersistent::StaticClass(), Tagged("x")), EComponentError);
    EXPECT_THROW(RegisterComponentEditor(THostBase::StaticClass(), nullptr), EComponentError);
}

TEST_F(DesignIntf, RegisterComponentsEntersClassesAndWithdrawsOnlyThoseItEntered) {
    // Enters THostOther before modA does, so modA's registration finds the class present and is
    // not the one to withdraw it.
    TClassRegistrar own({&THostOther::StaticClass()});
    {
        TRegisteringModuleScope scope("modA");
        RegisterComponents("Host", {&THostBase::StaticClass(), &THostOther::StaticClass()});
    }
    EXPECT_EQ(GetClass("THostBase"), &THostBase::StaticClass());
    UnRegisterModule("modA");
    EXPECT_EQ(GetClass("THostBase"), nullptr);
    // Registered before by someone else: stays.
    EXPECT_EQ(GetClass("THostOther"), &THostOther::StaticClass());
}

TEST_F(DesignIntf, EditorOfTheNearestRegisteredAncestorServes) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* base = new THostBase(root.get());
    auto* mid = new THostMid(root.get());
    auto* leaf = new THostLeaf(root.get());
    auto* other = new THostOther(root.get());
    {
        TRegisteringModuleScope scope("modA");
        RegisterComponentEditor(THostBase::StaticClass(), Tagged("base"));
    }
    EXPECT_EQ(EditorTag(base), "base");
    EXPECT_EQ(EditorTag(leaf), "base");
    EXPECT_EQ(EditorTag(other), "none");
    EXPECT_EQ(GetComponentEditor(nullptr, nullptr), nullptr);
    {
        TRegisteringModuleScope scope("modB");
        RegisterComponentEditor(THostMid::StaticClass(), Tagged("mid"));
        RegisterComponentEditor(THostBase::StaticClass(), Tagged("base2"));
    }
    EXPECT_EQ(EditorTag(base), "base2");  // a later registration wins
    EXPECT_EQ(EditorTag(mid), "mid");
    // Nearness outranks recency: "base2" was registered after "mid", yet the way up from THostLeaf
    // meets THostMid first.
    EXPECT_EQ(EditorTag(leaf), "mid");
    UnRegisterModule("modB");
    // The earlier registration was covered, not replaced, so it serves again once modB is gone.
    EXPECT_EQ(EditorTag(base), "base");
    EXPECT_EQ(EditorTag(leaf), "base");
    UnRegisterModule("modA");
    EXPECT_EQ(EditorTag(leaf), "none");
}

TEST_F(DesignIntf, EditRunsVerbZeroAndTheDesignerHearsOfIt) {
    TOwned<TComponent> root(new TComponent(nullptr));
    auto* c = new THostBase(root.get());
    TFormDesigner designer(root.get());
    int heard = 0;
    designer.OnModified = TNotifyEvent(nullptr, [&](TObject* sender) {
        EXPECT_EQ(sender, &designer);
        ++heard;
    });
    TTaggedEditor two(c, &designer, "e", 2);
    // Edit runs verb 0 alone although there are two, and that verb's single call to Modified
    // accounts for the flag, the count of 1 and the one event.
    two.Edit();
    EXPECT_EQ(two.Ran, (std::vector<std::string>{"e:0"}));
    EXPECT_TRUE(designer.IsModified());
    EXPECT_EQ(designer.ModifiedCount(), 1);
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(designer.GetRoot(), root.get());

    // No verbs: Edit does nothing. The base's defaults offer nothing.
    designer.SetModified(false);
    // The flag has just been cleared, so a verb run by mistake would show up as a modified
    // designer.
    TTaggedEditor none(c, &designer, "n", 0);
    none.Edit();
    EXPECT_TRUE(none.Ran.empty());
    EXPECT_FALSE(designer.IsModified());
    TComponentEditor plain(c, nullptr);
    EXPECT_EQ(plain.GetVerbCount(), 0);
    EXPECT_EQ(plain.GetVerb(0), "");
    plain.Edit();
    plain.Copy();
    EXPECT_EQ(plain.Designer(), nullptr);
    EXPECT_EQ(plain.Component(), c);
    EXPECT_THROW(TComponentEditor(nullptr, nullptr), EInvalidOperation);
}

TEST_F(DesignIntf, EditorAndDesignerNeverDangle) {
    // Held by pointer so that the root can be destroyed in mid-test while the editor and the
    // second designer are still alive.
    auto root = std::make_unique<TOwned<TComponent>>(new TComponent(nullptr));
    auto* c = new THostBase(root->get());
    auto designer = std::make_unique<TFormDesigner>(root->get());
    TTaggedEditor e(c, designer.get(), "e", 1);
    EXPECT_EQ(FormDesigners().back(), designer.get());
    EXPECT_NE(std::find(LiveComponentEditors().begin(), LiveComponentEditors().end(), &e),
              LiveComponentEditors().end());
    designer.reset();
    EXPECT_EQ(e.Designer(), nullptr);
    e.Edit();  // runs without a designer
    EXPECT_EQ(e.Ran.size(), 1u);
    EXPECT_TRUE(FormDesigners().empty());
    // The first designer is already gone, so a live one is needed to show that destroying the root
    // clears a designer's pointer as well as an editor's.
    TFormDesigner d2(root->get());
    root.reset();
    EXPECT_EQ(e.Component(), nullptr);
    EXPECT_EQ(d2.GetRoot(), nullptr);
}

TEST_F(DesignIntf, RegistrationsCarryTheInnermostScope) {
    EXPECT_EQ(CurrentRegisteringModule(), "");
    {
        TRegisteringModuleScope a("modA");
        {
            TRegisteringModuleScope b("modB");
            EXPECT_EQ(CurrentRegisteringModule(), "modB");
            RegisterComponents("Host", {&THostMid::StaticClass()});
        }
        EXPECT_EQ(CurrentRegisteringModule(), "modA");
        RegisterComponents("Host", {&THostBase::StaticClass()});
    }
    EXPECT_EQ(CurrentRegisteringModule(), "");
    auto entries = PaletteEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The tag is fixed at the moment of registration: THostMid was registered with both scopes
    // open and got the inner name, THostBase after the inner one had closed.
    EXPECT_EQ(entries[0].Module, "modB");
    EXPECT_EQ(entries[1].Module, "modA");
}
