// Units TestUnitA and TestUnitB of the test package: components, a
// component editor, a class registered at initialization, and registration.
#include "Classes.h"
#include "DesignIntf.h"
#include "Forms.h"

#include "fixture_hooks.h"

using namespace vcl;

namespace {

// An error class of the package itself: the loader must be done with such an
// exception object before it closes the module.
class ETestPkgError : public Exception {
public:
    using Exception::Exception;
};

void Step(const char* event) {
    dsgn_fixture::Trace(event);
    if (dsgn_fixture::ShouldFail(event)) throw ETestPkgError(std::string("test package refused at ") + event);
}

class TTestWidget : public TComponent {
    VCL_DECLARE_CLASS(TTestWidget)
public:
    explicit TTestWidget(TComponent* owner) : TComponent(owner) {}
};

class TTestGadget : public TTestWidget {
    VCL_DECLARE_CLASS(TTestGadget)
public:
    explicit TTestGadget(TComponent* owner) : TTestWidget(owner) {}
};

class TTestOther : public TComponent {
    VCL_DECLARE_CLASS(TTestOther)
public:
    explicit TTestOther(TComponent* owner) : TComponent(owner) {}
};

// Registered by TestUnitB's initialization, not by a static registrar.
class TTestHelper : public TComponent {
    VCL_DECLARE_CLASS(TTestHelper)
public:
    explicit TTestHelper(TComponent* owner) : TComponent(owner) {}
};

const TClassInfo& TTestWidget::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTestWidget, TComponent>("TTestWidget");
    return info;
}
const TClassInfo& TTestGadget::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTestGadget, TTestWidget>("TTestGadget");
    return info;
}
const TClassInfo& TTestOther::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTestOther, TComponent>("TTestOther");
    return info;
}
const TClassInfo& TTestHelper::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTestHelper, TComponent>("TTestHelper");
    return info;
}

// Put on the palette as if by code outside the package's registration.
class TTestStray : public TComponent {
    VCL_DECLARE_CLASS(TTestStray)
public:
    explicit TTestStray(TComponent* owner) : TComponent(owner) {}
};
const TClassInfo& TTestStray::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TTestStray, TComponent>("TTestStray");
    return info;
}

class TStrayEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    int GetVerbCount() override { return 1; }
    std::string GetVerb(int) override { return "Stray"; }
};

const TClassRegistrar gClasses({&TTestWidget::StaticClass()});

// Two verbs: "Poke" counts up the component's Tag and tells the designer,
// "Reset" sets it to 0.
class TTestWidgetEditor : public TComponentEditor {
public:
    using TComponentEditor::TComponentEditor;
    int GetVerbCount() override { return 2; }
    std::string GetVerb(int index) override { return index == 0 ? "Poke" : "Reset"; }
    void ExecuteVerb(int index) override {
        TComponent* c = Component();
        if (!c) return;
        if (index == 0) {
            c->SetTag(c->Tag() + 1);
            if (Designer()) Designer()->Modified();
        } else if (index == 1) {
            c->SetTag(0);
        }
    }
};

}  // namespace

namespace testunita {
void Initialization() { Step("A:init"); }
void Finalization() { Step("A:fini"); }
void Register() {
    Step("A:register");
    RegisterComponents("Test Page", {&TTestWidget::StaticClass()});
    RegisterComponentEditor<TTestWidgetEditor>(TTestWidget::StaticClass());
    RegisterComponents("Test Page", {&TTestGadget::StaticClass()});
    RegisterComponents("Test Second", {&TTestOther::StaticClass()});
    {
        // Registrations tagged as the host's: the loader still withdraws
        // them, by where their class or editor code lies.
        TRegisteringModuleScope outside("");
        RegisterComponents("Test Stray", {&TTestStray::StaticClass()});
        RegisterComponentEditor<TStrayEditor>(TDataModule::StaticClass());
    }
    Step("A:registered");
}
}  // namespace testunita

namespace testunitb {
void Initialization() {
    Step("B:init");
    RegisterClass(TTestHelper::StaticClass());
}
void Finalization() { Step("B:fini"); }
}  // namespace testunitb
