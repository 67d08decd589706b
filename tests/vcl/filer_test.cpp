/*
 * Tests how components are read from form text and written back. Probe classes log their setter
 * calls and Loaded in one shared list, so a test can check the order of the reader's steps as well
 * as the final values. The StaticClass tables name the properties, handlers and fields that the
 * reader binds, and a registrar makes most of the classes known by name. Each test starts with an
 * empty log and must let its forms, data modules and probes go before it ends, because the fixture
 * then checks that none are left.
 */
#include "Filer.h"
#include "Classes.h"
#include "Controls.h"
#include "Forms.h"
#include "Resources.h"

#include <gtest/gtest.h>

#include <functional>

#include <memory>

using namespace vcl;

namespace {

// What the test components saw, in order.
std::vector<std::string>& Log() {
    // A local static is built at first use, so the log exists whenever the first probe writes to
    // it.
    static std::vector<std::string> log;
    return log;
}
// Raised by the probe's constructor and lowered by its destructor. Zero after a failed read shows
// that the reader destroyed the components it had already made.
int gLiveProbes = 0;

// The item class of a probe's Columns. The initial width of 50 must equal the default declared in
// StaticClass: the writer leaves out a value equal to its default, so a differing start value
// would come back wrong.
class TColumn : public TCollectionItem {
    VCL_DECLARE_CLASS(TColumn)
public:
    const std::string& Title() const { return FTitle; }
    void SetTitle(const std::string& v) { FTitle = v; }
    int Width() const { return FWidth; }
    void SetWidth(int v) { FWidth = v; }
    TComponent* Buddy() const { return FBuddy.get(); }
    void SetBuddy(TComponent* c) { FBuddy = c; }

private:
    std::string FTitle;
    int FWidth = 50;
    // A guard, so the reference becomes null when the component it names is destroyed first.
    TGuard<TComponent> FBuddy;
};

// The order must match the names listed for Kind in TProbe::StaticClass.
enum TProbeKind { pkNone, pkOne, pkTwo };

// A component with a property of every kind; its setters write to the log.
class TProbe : public TComponent {
    VCL_DECLARE_CLASS(TProbe)
public:
    explicit TProbe(TComponent* owner) : TComponent(owner) {
        ++gLiveProbes;
        // Font has no setter in the probe; its parts are changed inside the font object. OnChange
        // is therefore the way such a change gets into the log.
        FFont.OnChange = TNotifyEvent(this, [this](TObject*) { Note("Font"); });
    }
    ~TProbe() override { --gLiveProbes; }

    int Alpha() const { return FAlpha; }
    void SetAlpha(int v) {
        FAlpha = v;
        Note("Alpha");
    }
    const std::string& Beta() const { return FBeta; }
    void SetBeta(const std::string& v) {
        FBeta = v;
        Note("Beta");
    }
    bool Gamma() const { return FGamma; }
    void SetGamma(bool v) {
        FGamma = v;
        Note("Gamma");
    }
    TComponent* Partner() const { return FPartner.get(); }
    void SetPartner(TComponent* c) {
        FPartner = c;
        Note("Partner");
    }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) {
        FRatio = v;
        Note("Ratio");
    }
    TProbeKind Kind() const { return FKind; }
    void SetKind(TProbeKind v) {
        FKind = v;
        Note("Kind");
    }
    unsigned Flags() const { return FFlags; }
    void SetFlags(unsigned v) {
        FFlags = v;
        Note("Flags");
    }
    // Font and Columns are handed out by reference and have no setters: the reader fills the
    // objects that the probe already holds.
    TFont& Font() { return FFont; }
    TCollection& Columns() { return FColumns; }
    const std::string& FileName() const { return FFileName; }
    void SetFileName(const std::string& v) {
        FFileName = v;
        // Expanded inside the setter because the form's folder is known only while the form is
        // being read. FFileName keeps the text as written, which is what gets saved.
        ExpandedFileName = ExpandFormFileName(v);
        Note("FileName");
    }

    void Loaded() override {
        // Taken before the base Loaded runs, so the entry shows the state on arrival: both flags
        // must still be set. The partner's name in the entry shows that references were resolved
        // before this call.
        std::string states = HasState(csLoading) && HasState(csReading) ? "" : " (states missing)";
        Log().push_back("Loaded " + Name() + states + (FPartner ? " partner=" + FPartner->Name() : ""));
        TComponent::Loaded();
        // Gives the tests a failure that comes after all properties are set, when other components
        // are already complete.
        if (FAlpha == 666) throw EInvalidOperation(Name() + " refuses 666");
    }

    TNotifyEvent OnPing;
    std::vector<std::string> Lines;
    std::string ExpandedFileName;
    // Set by Note once any setter has run in design state. It proves that the state was there
    // before the properties were assigned, not just after the reading.
    bool SawDesigning = false;

private:
    // Logs "P.Alpha" for a setter called while reading and "P.Alpha (not reading)" otherwise, so
    // the expected logs also check when a value was set.
    void Note(const char* prop) {
        if (HasState(csDesigning)) SawDesigning = true;
        Log().push_back(Name() + "." + prop + (HasState(csReading) ? "" : " (not reading)"));
    }

    int FAlpha = 0;
    std::string FBeta;
    bool FGamma = false;
    TGuard<TComponent> FPartner;
    double FRatio = 0;
    TProbeKind FKind = pkNone;
    unsigned FFlags = 0;
    TFont FFont;
    // Creates its items as TColumn, which is why the tests may cast the results of Add and GetItem
    // without a check.
    TCollection FColumns = TCollection::Of<TColumn>();
    std::string FFileName;
};

// A subclass: its own property comes after all of the base's.
class TProbe2 : public TProbe {
    VCL_DECLARE_CLASS(TProbe2)
public:
    explicit TProbe2(TComponent* owner) : TProbe(owner) {}
    int Delta() const { return FDelta; }
    void SetDelta(int v) {
        FDelta = v;
        // Writes to the log directly because Note is private to TProbe, so this entry carries no
        // reading mark.
        Log().push_back(Name() + ".Delta");
    }

private:
    int FDelta = 0;
};

// A form class with handlers and published fields, read from files.
class TTestForm : public TForm {
    VCL_DECLARE_CLASS(TTestForm)
public:
    explicit TTestForm(TComponent* owner) : TForm(owner) {}
    void Handler(TObject*) { ++Pings; }
    void FormCreate(TObject*) {
        ++Creates;
        // Keeps what Probe1 held when OnCreate ran, so a test can tell whether the fields were
        // bound before the event or after it.
        ProbeAtCreate = Probe1;
    }
    // Published with a parameter that does not fit a notify event: its name is found but its type
    // must be refused.
    void Wrong(int) {}
    // Filled by the reader with the components of the same names. They are owned as components of
    // the form, so these pointers must not be deleted.
    TProbe* Probe1 = nullptr;
    TWinControl* Panel1 = nullptr;
    int Pings = 0, Creates = 0;
    TProbe* ProbeAtCreate = nullptr;
};

// A form class that loads its resource (TFILERTESTFORM) when constructed.
class TFilerTestForm : public TForm {
    VCL_DECLARE_CLASS(TFilerTestForm)
public:
    // InitForm runs in this class's own constructor, so the members below, with their initial
    // values, exist before the reader binds Probe1 and calls FormCreate.
    explicit TFilerTestForm(TComponent* owner) : TForm(owner) { InitForm(); }
    void Handler(TObject*) { ++Pings; }
    void FormCreate(TObject*) { CreatedWithProbe = Probe1 != nullptr && Probe1->Alpha() == 42; }
    TProbe* Probe1 = nullptr;
    int Pings = 0;
    bool CreatedWithProbe = false;
};

// A form class whose resource (registered at run time by a test) is broken.
class TBadResForm : public TForm {
    VCL_DECLARE_CLASS(TBadResForm)
public:
    // The error leaves through this constructor, so what was read up to then has to be destroyed
    // while the exception passes.
    explicit TBadResForm(TComponent* owner) : TForm(owner) { InitForm(); }
};

const TClassInfo& TColumn::StaticClass() {
    using P = Published<TColumn>;
    // Width's default of 50 repeats the initial value of FWidth, so an untouched column is written
    // as an empty item.
    static const TClassInfo info = MakeClassInfo<TColumn, TCollectionItem>(
        "TColumn", {P::String("Title", &TColumn::Title, &TColumn::SetTitle, std::string()),
                    P::Integer("Width", &TColumn::Width, &TColumn::SetWidth, 50),
                    P::Ref<TComponent>("Buddy", &TColumn::Buddy, &TColumn::SetBuddy)});
    return info;
}

const TClassInfo& TProbe::StaticClass() {
    using P = Published<TProbe>;
    // The order of this list is the order in which the reader assigns, whatever the order in the
    // text. Beta has no default, so it is written even when empty. The names of Flags stand for
    // bits from the lowest up: pfA is 1, pfB 2 and pfC 4. Lines is not a property but a block of
    // custom data with its own reading and writing functions.
    static const TClassInfo info = MakeClassInfo<TProbe, TComponent>(
        "TProbe",
        {
            P::Integer("Alpha", &TProbe::Alpha, &TProbe::SetAlpha, 0),
            P::String("Beta", &TProbe::Beta, &TProbe::SetBeta, std::nullopt),
            P::Boolean("Gamma", &TProbe::Gamma, &TProbe::SetGamma, false),
            P::Ref<TComponent>("Partner", &TProbe::Partner, &TProbe::SetPartner),
            P::Float("Ratio", &TProbe::Ratio, &TProbe::SetRatio, 0.0),
            P::Enum("Kind", {"pkNone", "pkOne", "pkTwo"}, &TProbe::Kind, &TProbe::SetKind, pkNone),
            P::Set("Flags", {"pfA", "pfB", "pfC"}, &TProbe::Flags, &TProbe::SetFlags, 0u),
            P::Object("Font", &TProbe::Font),
            P::Object("Columns", &TProbe::Columns),
            P::Event("OnPing", &TProbe::OnPing),
            P::String("FileName", &TProbe::FileName, &TProbe::SetFileName, std::string()),
        },
        {},
        {TCustomDataInfo{"Lines",
                         [](TObject& o, const std::vector<std::string>& lines) {
                             // A block's own error names its line (from 1).
                             for (std::size_t i = 0; i < lines.size(); ++i)
                                 if (lines[i] == "boom") throw EReadError("boom refused", "", int(i) + 1);
                             static_cast<TProbe&>(o).Lines = lines;
                             Log().push_back(static_cast<TProbe&>(o).Name() + ".Lines");
                         },
                         [](const TObject& o) -> std::optional<std::vector<std::string>> {
                             auto& p = static_cast<const TProbe&>(o);
                             // No value means that the writer leaves out the whole block.
                             if (p.Lines.empty()) return std::nullopt;
                             return p.Lines;
                         }}});
    return info;
}

const TClassInfo& TProbe2::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TProbe2, TProbe>(
        "TProbe2", {Published<TProbe2>::Integer("Delta", &TProbe2::Delta, &TProbe2::SetDelta, 0)});
    return info;
}

const TClassInfo& TTestForm::StaticClass() {
    using P = Published<TTestForm>;
    // Handlers and fields are found by these names. Wrong is listed so that the reader gets as far
    // as comparing its type.
    static const TClassInfo info = MakeClassInfo<TTestForm, TForm>(
        "TTestForm", {},
        {P::Method("Handler", &TTestForm::Handler), P::Method("FormCreate", &TTestForm::FormCreate),
         P::Method("Wrong", &TTestForm::Wrong)},
        {}, {P::Field("Probe1", &TTestForm::Probe1), P::Field("Panel1", &TTestForm::Panel1)});
    return info;
}

const TClassInfo& TFilerTestForm::StaticClass() {
    using P = Published<TFilerTestForm>;
    static const TClassInfo info = MakeClassInfo<TFilerTestForm, TForm>(
        "TFilerTestForm", {},
        {P::Method("Handler", &TFilerTestForm::Handler), P::Method("FormCreate", &TFilerTestForm::FormCreate)}, {},
        {P::Field("Probe1", &TFilerTestForm::Probe1)});
    return info;
}

const TClassInfo& TBadResForm::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TBadResForm, TForm>("TBadResForm");
    return info;
}

// Makes the classes known by name before the tests run. TColumn is not listed: its items are made
// by the collection, not looked up from the text.
TClassRegistrar gRegistrar({&TProbe::StaticClass(), &TProbe2::StaticClass(), &TTestForm::StaticClass(),
                            &TFilerTestForm::StaticClass(), &TBadResForm::StaticClass()});

// Reads a root the test owns.
TOwned<TComponent> Read(std::string_view text, TReadOptions options = {}) {
    // The null owner leaves the new root to the caller, and TOwned destroys it at the end of the
    // test's scope.
    return TOwned<TComponent>(ReadComponentFromText(text, nullptr, options));
}

template <class T>
T* Find(TComponent& root, const char* name) {
    // Gives null both for an unknown name and for a component of another class, so one null check
    // covers both.
    return dynamic_cast<T*>(root.FindComponent(name));
}

// TearDown runs after the test body has returned and its locals are gone, so a count above zero
// there means that something outlived its owner. The log is cleared first because it is shared by
// all tests.
class Filer : public ::testing::Test {
protected:
    void SetUp() override { Log().clear(); }
    void TearDown() override {
        EXPECT_EQ(gLiveProbes, 0);
        EXPECT_EQ(Screen().GetFormCount(), 0);
        EXPECT_EQ(Screen().GetDataModuleCount(), 0);
    }
};

using Strings = std::vector<std::string>;

}  // namespace

TEST_F(Filer, AssignsPropertiesInDeclarationOrderBaseFirst) {
    // The text lists the properties roughly backwards, so the log can only match if the reader
    // follows the class tables.
    auto root = Read(R"(object DM: TDataModule
  object P: TProbe2
    Lines = ('l1' 'l2')
    Delta = 4
    FileName = 'x.db'
    Font.Height = -20
    Flags = [pfA, pfC]
    Kind = pkTwo
    Ratio = 2.5
    Gamma = True
    Beta = 'b'
    Alpha = 3
    Tag = 9
  end
end
)");
    // TProbe's properties come first, then Delta of the subclass, then the custom data, then
    // Loaded. Tag belongs to the base component and does not log, so it is checked by value below.
    EXPECT_EQ(Log(), (Strings{"P.Alpha", "P.Beta", "P.Gamma", "P.Ratio", "P.Kind", "P.Flags", "P.Font", "P.FileName",
                              "P.Delta", "P.Lines", "Loaded P"}));
    auto* p = Find<TProbe2>(*root, "P");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->Tag(), 9);
    EXPECT_EQ(p->Font().Height(), -20);
    // pfA is bit 0 and pfC bit 2: 1 + 4 = 5.
    EXPECT_EQ(p->Flags(), 5u);
    EXPECT_EQ(p->Kind(), pkTwo);
    EXPECT_DOUBLE_EQ(p->Ratio(), 2.5);
    EXPECT_EQ(p->Lines, (Strings{"l1", "l2"}));
    EXPECT_EQ(p->ComponentState() & (csLoading | csReading), 0u);
    EXPECT_EQ(root->ComponentState() & (csLoading | csReading), 0u);
}

TEST_F(Filer, LateReferencesAreSetAfterReadingBeforeAnyLoaded) {
    // A and B name each other, so one of the two references has to point ahead whichever is read
    // first. The column's Buddy points ahead from inside a collection item.
    auto root = Read(R"(object DM: TDataModule
  object A: TProbe
    Partner = B
    Alpha = 1
    Columns = <
      item
        Buddy = B
      end>
  end
  object B: TProbe
    Partner = A
    Beta = 'x'
  end
end
)");
    // B's reference to A exists at once; A's to B waits for the whole text.
    EXPECT_EQ(Log(),
              (Strings{"A.Alpha", "B.Beta", "B.Partner", "A.Partner", "Loaded A partner=B", "Loaded B partner=A"}));
    auto* a = Find<TProbe>(*root, "A");
    auto* b = Find<TProbe>(*root, "B");
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->Columns().Count(), 1);
    EXPECT_EQ(static_cast<TColumn*>(a->Columns().GetItem(0))->Buddy(), b);
}

TEST_F(Filer, ReferencesAcrossRootsWaitForTheirRoot) {
    // The count covers the whole program, so the test compares with its value at the start instead
    // of with zero.
    const int pendingBefore = PendingRootReferenceCount();
    auto dm = Read(R"(object Data1: TDataModule
  object P1: TProbe
    Partner = Form9.Target
  end
end
)");
    auto* p1 = Find<TProbe>(*dm, "P1");
    // An unknown root is no error at this point: the reference stays null and is counted as
    // waiting.
    EXPECT_EQ(p1->Partner(), nullptr);
    EXPECT_EQ(PendingRootReferenceCount(), pendingBefore + 1);
    Log().clear();
    auto form = Read(R"(object Form9: TTestForm
  object Target: TProbe
    Partner = Data1.P1
  end
end
)");
    auto* target = Find<TProbe>(*form, "Target");
    EXPECT_EQ(p1->Partner(), target);
    EXPECT_EQ(target->Partner(), p1);
    // Both are set before the second root's Loaded.
    EXPECT_EQ(Log(), (Strings{"Target.Partner", "P1.Partner (not reading)", "Loaded Target partner=P1"}));
    EXPECT_EQ(PendingRootReferenceCount(), pendingBefore);

    // A pending reference whose holder is gone is dropped.
    auto dm2 = Read("object Data2: TDataModule\n object Q: TProbe\n Partner = Nowhere.X\n end\nend\n");
    EXPECT_EQ(PendingRootReferenceCount(), pendingBefore + 1);
    // Destroying the holder must take its waiting reference along, or a later root named Nowhere
    // would lead to a freed component.
    dm2.reset();
    EXPECT_EQ(PendingRootReferenceCount(), pendingBefore);
}

// Once every form is read, a reference still waiting for its root is an
// error at its file and line; one whose root has come is set by the check.
TEST_F(Filer, ReferencesLeftWaitingAreErrorsOnceAllFormsAreRead) {
    // Ref is the text after "Partner =". A null Later means that no second root is made; an empty
    // Error means that the check must succeed and set the reference.
    struct TCase {
        const char* Name;
        const char* Ref;
        std::function<TOwned<TComponent>()> Later;  // made after the reading
        std::string Error;                          // "" when none
    };
    // Returns a function that builds the module later. It copies the names because it is called
    // after this lambda has returned. A null component gives a module without any.
    auto dataModule = [](const char* name, const char* component) {
        return [=] {
            TOwned<TComponent> dm(new TDataModule(nullptr));
            dm->SetName(name);
            if (component) (new TProbe(dm.get()))->SetName(component);
            return dm;
        };
    };
    const TCase cases[] = {
        {"a root never read", "Other.Structure", nullptr,
         "holder.form:3: P1.Partner = Other.Structure: no form or data module named Other was loaded"},
        {"a root made later without the component", "Other.Structure", dataModule("Other", nullptr),
         "holder.form:3: P1.Partner = Other.Structure: Other has no component Structure"},
        {"a root made later with it", "Other.Structure", dataModule("Other", "Structure"), ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TReadOptions o;
        o.FileName = "holder.form";
        auto dm = Read(
            std::string("object Holder: TDataModule\n  object P1: TProbe\n    Partner = ") + c.Ref + "\n  end\nend\n",
            o);
        // Made in code and not by the reader, so its arrival does not resolve the reference;
        // CheckRootReferences has to do that.
        TOwned<TComponent> later;
        if (c.Later) later = c.Later();
        try {
            CheckRootReferences();
            // Reached when nothing was thrown, so this fails for each case that expected an error.
            EXPECT_EQ(c.Error, "");
            EXPECT_NE(Find<TProbe>(*dm, "P1")->Partner(), nullptr);
        } catch (const EReadError& e) {
            EXPECT_EQ(e.what(), c.Error);
            EXPECT_EQ(e.File(), "holder.form");
            // The object line of Holder is 1, that of P1 is 2 and Partner is 3. The place is kept
            // with the reference, as the text is long gone when the check runs.
            EXPECT_EQ(e.Line(), 3);
        }
        // Must come before the last check: the unresolved reference goes with its holder, and the
        // check then has nothing to report.
        dm.reset();
        // The holder gone, nothing waits any more.
        EXPECT_NO_THROW(CheckRootReferences());
    }
}

TEST_F(Filer, BindsHandlersSetsFieldsParentsAndRunsOnCreate) {
    auto root = Read(R"(object Form1: TTestForm
  OnCreate = FormCreate
  object Panel1: TWinControl
    Width = 100
    Height = 50
    object Knob: TControl
      Width = 10
      Height = 10
    end
  end
  object Probe1: TProbe
    OnPing = Handler
  end
end
)");
    // The cast relies on the class named in the text's first line.
    auto& form = static_cast<TTestForm&>(*root);
    ASSERT_NE(form.Probe1, nullptr);
    EXPECT_EQ(form.Probe1, root->FindComponent("Probe1"));
    EXPECT_EQ(form.Panel1, root->FindComponent("Panel1"));
    EXPECT_EQ(form.Panel1->Parent(), &form);
    // Nesting in the text sets the parent, while the root owns the components at every depth: Knob
    // is found through the root although Panel1 is its parent.
    EXPECT_EQ(Find<TControl>(*root, "Knob")->Parent(), form.Panel1);
    EXPECT_EQ(form.Creates, 1);
    // Equal and not null, so the field was bound before OnCreate was called.
    EXPECT_EQ(form.ProbeAtCreate, form.Probe1);
    form.Probe1->OnPing(form.Probe1);
    EXPECT_EQ(form.Pings, 1);
    EXPECT_EQ(GetPropertyText(*form.Probe1, "OnPing"), "Handler");
}

TEST_F(Filer, DesignStateReachesEveryComponentAndSkipsOnCreate) {
    const char* text = "object Form1: TTestForm\n OnCreate = FormCreate\n object P: TProbe\n Alpha = 1\n end\nend\n";
    TReadOptions design;
    // Must be given to the reader, not set on the finished form, for the setters to see it.
    design.Designing = true;
    auto root = Read(text, design);
    auto& form = static_cast<TTestForm&>(*root);
    EXPECT_TRUE(form.HasState(csDesigning));
    EXPECT_TRUE(Find<TProbe>(*root, "P")->SawDesigning);
    // A form being designed must not run its own handlers, although OnCreate is bound in the text.
    // The same text read without the option runs it once.
    EXPECT_EQ(form.Creates, 0);
    root.reset();
    auto run = Read(text);
    EXPECT_FALSE(Find<TProbe>(*run, "P")->SawDesigning);
    EXPECT_EQ(static_cast<TTestForm&>(*run).Creates, 1);
}

TEST_F(Filer, FileNamesAreRelativeToTheFormsFolder) {
    const char* text =
        "object DM: TDataModule\n object P: TProbe\n FileName = 'shop.db'\n end\n"
        " object Q: TProbe\n FileName = '/abs/shop.db'\n end\nend\n";
    TReadOptions o;
    // The folder part, /data/forms, is what relative names are joined to. The file itself does not
    // have to exist, as the text is passed in.
    o.FileName = "/data/forms/shop.form";
    auto root = Read(text, o);
    EXPECT_EQ(Find<TProbe>(*root, "P")->ExpandedFileName, "/data/forms/shop.db");
    EXPECT_EQ(Find<TProbe>(*root, "P")->FileName(), "shop.db");
    EXPECT_EQ(Find<TProbe>(*root, "Q")->ExpandedFileName, "/abs/shop.db");
    // The folder is valid during a read only and must be cleared afterwards, or names set later
    // would be expanded against the wrong form.
    EXPECT_EQ(CurrentFormFolder(), "");
    root.reset();
    // FileName is still set here, so the result also shows that BaseDir wins over the file's
    // folder.
    o.BaseDir = "elsewhere";
    root = Read(text, o);
    EXPECT_EQ(Find<TProbe>(*root, "P")->ExpandedFileName, "elsewhere/shop.db");
}

TEST_F(Filer, WritesOnlyValuesThatDifferFromTheirDefault) {
    TOwned<TComponent> dm(new TDataModule(nullptr));
    dm->SetName("DM");
    auto* p = new TProbe(dm.get());
    p->SetName("P");
    auto* c = new TControl(dm.get());
    c->SetName("C");
    // Beta appears although it is empty, because it is declared without a default. The control's
    // Width and Height are likewise written at 0.
    EXPECT_EQ(WriteComponentToText(*dm), R"(object DM: TDataModule
  object P: TProbe
    Beta = ''
  end
  object C: TControl
    Width = 0
    Height = 0
  end
end
)");
    p->SetAlpha(5);
    p->SetGamma(true);
    p->SetKind(pkOne);
    p->Font().SetHeight(-20);
    p->SetPartner(c);
    p->Lines = {"x"};
    static_cast<TColumn*>(p->Columns().Add())->SetTitle("T");
    p->Columns().Add();
    // The changed values come out in the order of the class table, not in the order in which they
    // were set above. The first column leaves out its width of 50, the untouched second one is an
    // empty item, and Lines follows the properties as custom data.
    EXPECT_EQ(WriteComponentToText(*dm), R"(object DM: TDataModule
  object P: TProbe
    Alpha = 5
    Beta = ''
    Gamma = True
    Partner = C
    Kind = pkOne
    Font.Height = -20
    Columns = <
      item
        Title = 'T'
      end
      item
      end>
    Lines = (
      'x')
  end
  object C: TControl
    Width = 0
    Height = 0
  end
end
)");
}

namespace {
// Packs many forms of the syntax into one text: doubled quotes, decimal and hex byte codes,
// strings joined by +, exponents, sets, collections, custom data, references ahead and one to the
// root itself. The round-trip test checks its values and the mutation test damages it, so a
// construct added here is covered by both.
const char* const kRichForm = R"(object Shop: TTestForm
  Left = 10
  Top = 20
  Width = 400
  Height = 300
  Caption = 'It''s a '#$41'shop'+#10
    +'second line'
  Font.Name = 'Arial'
  Font.Style = [fsBold, fsItalic]
  OnCreate = FormCreate
  object Panel1: TWinControl
    Width = 200
    Height = 100
    object Knob: TControl
      Left = -5
      Width = 10
      Height = 10
      Hint = 'caf'#195#169' '#1#255
    end
  end
  object Probe1: TProbe
    Alpha = -2147483648
    Beta = ''
    Partner = Other
    Ratio = 1E-7
    Kind = pkTwo
    Flags = [pfB]
    Columns = <
      item
        Title = 'first'
        Width = 7
        Buddy = Knob
      end
      item
        Title = 'second'
      end>
    OnPing = Handler
    Lines = (
      'a'
      ''
      '  indented'#9'tab')
  end
  object Other: TProbe2
    Beta = 'x'
    Partner = Shop
    Ratio = 12345.5
    Delta = $10
  end
end
)";
}  // namespace

TEST_F(Filer, LoadSaveLoadGivesTheSameForm) {
    auto first = Read(kRichForm);
    std::string t1 = WriteComponentToText(*first);
    // The first form has to go before the second is read: a root whose name is taken gets another
    // one, and the two texts would then differ.
    first.reset();
    auto second = Read(t1);
    std::string t2 = WriteComponentToText(*second);
    // Compares the two written texts, not the source, because the writer has its own spelling: $10
    // is read as 16, and the string 'It''s a '#$41'shop' comes back as 'It''s a Ashop'.
    EXPECT_EQ(t1, t2);
    auto& form = static_cast<TTestForm&>(*second);
    EXPECT_EQ(form.Caption(), "It's a Ashop\nsecond line");
    EXPECT_EQ(form.Font().Style(), unsigned(fsBold | fsItalic));
    auto* knob = Find<TControl>(form, "Knob");
    EXPECT_EQ(knob->Parent(), form.Panel1);
    // Codes 195 and 169 are the bytes C3 A9, the letter é in UTF-8. Codes 1 and 255 must survive
    // as single bytes.
    EXPECT_EQ(knob->Hint(), "caf\xC3\xA9 \x01\xFF");
    EXPECT_EQ(knob->Left(), -5);
    auto* probe = form.Probe1;
    // The smallest 32-bit value: its digits without the sign do not fit a positive int, so the
    // sign has to be taken into account before the range check.
    EXPECT_EQ(probe->Alpha(), INT32_MIN);
    EXPECT_EQ(probe->Partner(), form.FindComponent("Other"));
    EXPECT_DOUBLE_EQ(probe->Ratio(), 1e-7);
    EXPECT_EQ(probe->Lines, (Strings{"a", "", "  indented\ttab"}));
    ASSERT_EQ(probe->Columns().Count(), 2);
    EXPECT_EQ(static_cast<TColumn*>(probe->Columns().GetItem(0))->Buddy(), knob);
    EXPECT_EQ(Find<TProbe2>(form, "Other")->Partner(), &form);
    EXPECT_EQ(Find<TProbe2>(form, "Other")->Delta(), 16);
    // Non-printable bytes are written as codes, UTF-8 text as it stands.
    EXPECT_NE(t1.find("Hint = 'caf\xC3\xA9 '+#1+#255"), std::string::npos) << t1;
    EXPECT_NE(t1.find("Caption = 'It''s a Ashop'+#10+'second line'"), std::string::npos) << t1;
}

TEST_F(Filer, FormClassLoadsItsCompiledInResource) {
    // Resource names are matched without regard to case, here and for the bitmap below.
    const TResource* res = FindResource("TFilerTestForm", TResourceKind::Form);
    ASSERT_NE(res, nullptr);
    EXPECT_EQ(res->Module, "vcl_tests");
    TOwned<TFilerTestForm> form(new TFilerTestForm(nullptr));
    // The name comes from the text of the resource; the constructor was given none.
    EXPECT_EQ(form->Name(), "FilerTestForm");
    EXPECT_EQ(form->Caption(), "Loaded from a resource");
    ASSERT_NE(form->Probe1, nullptr);
    EXPECT_TRUE(form->CreatedWithProbe);  // OnCreate ran after the components were read
    // The handler ignores its sender, so null will do here.
    form->Probe1->OnPing(nullptr);
    EXPECT_EQ(form->Pings, 1);
    EXPECT_EQ(Screen().GetFormCount(), 1);
    form.reset();

    const TResource* bmp = FindResource("filerbitmap", TResourceKind::Bitmap);
    ASSERT_NE(bmp, nullptr);
    ASSERT_GE(bmp->Data.size(), 6u);
    EXPECT_EQ(bmp->Data.substr(0, 2), "BM");
    // Byte 2 is the low byte of the size in the bitmap header. Comparing it with the whole size
    // works because this bitmap is smaller than 256 bytes.
    EXPECT_EQ(static_cast<unsigned char>(bmp->Data[2]), bmp->Data.size());  // the header's own file size
}

TEST_F(Filer, BrokenResourceLeavesNothingBehind) {
    {
        // Registers the resource for this block only; the lookup after the block shows that the
        // registrar took it out again.
        TResourceRegistrar res(
            {TResource{"filer_test_bad", "TBADRESFORM", TResourceKind::Form,
                       "object BadResForm: TBadResForm\n object P: TProbe\n Alpha = 'x'\n end\nend\n"}});
        try {
            TOwned<TBadResForm> form(new TBadResForm(nullptr));
            FAIL() << "no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.File(), "TBADRESFORM");
            EXPECT_EQ(e.Line(), 3);
        }
    }
    EXPECT_EQ(FindResource("TBADRESFORM", TResourceKind::Form), nullptr);
}

TEST_F(Filer, SetsAndGetsSinglePropertiesInTheFormSyntax) {
    auto root = Read("object Form1: TTestForm\n object P: TProbe\n end\n object Q: TProbe\n end\nend\n");
    auto* p = Find<TProbe>(*root, "P");
    SetPropertyText(*p, "Alpha", "7");
    // The names Q and Handler mean something only in relation to the form, so the probe has to
    // belong to one before they can be resolved.
    SetPropertyText(*p, "Partner", "Q");
    SetPropertyText(*p, "Font.Height", "-30");
    SetPropertyText(*p, "OnPing", "Handler");
    SetPropertyText(*p, "Lines", "('x' 'y')");
    EXPECT_EQ(p->Alpha(), 7);
    EXPECT_EQ(p->Partner(), root->FindComponent("Q"));
    EXPECT_EQ(GetPropertyText(*p, "Partner"), "Q");
    EXPECT_EQ(GetPropertyText(*p, "Font.Height"), "-30");
    // A single property comes back on one line, unlike the block with a line for each string that
    // the form writer produces.
    EXPECT_EQ(GetPropertyText(*p, "Lines"), "('x' 'y')");
    // The four refusals: a value of the wrong type, an unknown component, an unknown property, and
    // text left over after a complete value.
    EXPECT_THROW(SetPropertyText(*p, "Alpha", "'seven'"), EReadError);
    EXPECT_THROW(SetPropertyText(*p, "Partner", "Nobody"), EReadError);
    EXPECT_THROW(SetPropertyText(*p, "Nope", "1"), EReadError);
    EXPECT_THROW(SetPropertyText(*p, "Alpha", "1 2"), EReadError);
}

namespace {
// Line is where the error must be reported, counted from 1 in Text. Reason needs to be just a part
// of the message.
struct TBadCase {
    const char* Label;
    std::string Text;
    const char* Reason;  // part of the message
    int Line;
};

// Builds objects nested inside each other and closes them all, so the depth is the only thing
// wrong with the text.
std::string Deep(int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "object W" + std::to_string(i) + ": TWinControl\n";
    for (int i = 0; i < levels; ++i) s += "end\n";
    return s;
}
}  // namespace

TEST_F(Filer, BadInputRaisesAClearErrorAndLeavesNothing) {
    const std::string head = "object Form1: TTestForm\n  object P: TProbe\n";
    const std::vector<TBadCase> cases = {
        {"empty", "", "empty", 1},
        {"not a form", "hello world\n", "Expected object", 1},
        {"missing =", head + "    Alpha 5\n  end\nend\n", "Expected '='", 3},
        {"unknown class", head + "  end\n  object X: TNoSuchClass\n  end\nend\n", "Class TNoSuchClass not found", 4},
        {"abstract class", head + "  end\n  object X: TPersistent\n  end\nend\n", "TPersistent", 4},
        {"unknown property", head + "    Alpha = 1\n    Omega = 2\n  end\nend\n", "Unknown property Omega", 4},
        {"unknown nested", head + "    Font.Weight = 2\n  end\nend\n", "Unknown property Font.Weight", 3},
        {"wrong type", head + "    Alpha = 'five'\n  end\nend\n", "needs an integer", 3},
        {"wrong enum", head + "    Kind = pkNine\n  end\nend\n", "pkNine", 3},
        {"wrong set member", head + "    Flags = [pfA, pfZ]\n  end\nend\n", "pfZ", 3},
        {"object given a value", head + "    Font = 3\n  end\nend\n", "is an object", 3},
        {"name as property", head + "    Name = 'Q'\n  end\nend\n", "object line", 3},
        {"custom data not a list", head + "    Lines = 'x'\n  end\nend\n", "list of strings", 3},
        {"custom data of numbers", head + "    Lines = (\n 'a'\n 5)\n  end\nend\n", "lines of text", 5},
        {"error in custom data", head + "    Lines = (\n 'a'\n 'boom')\n  end\nend\n", "boom refused", 5},
        {"bad reference", head + "    Partner = Nobody\n  end\nend\n", "Nobody not found", 3},
        {"reference of wrong form", head + "    Partner = A.B.C\n  end\nend\n", "not a component reference", 3},
        {"duplicate name", head + "  end\n  object p: TProbe\n  end\nend\n", "already exists", 4},
        {"unknown handler", head + "    OnPing = NoSuchHandler\n  end\nend\n", "NoSuchHandler not found", 3},
        {"handler of another type", head + "    OnPing = Wrong\n  end\nend\n", "does not have the type", 3},
        {"error in Loaded",
         "object Form1: TTestForm\n  object P: TProbe\n  end\n  object Q: TProbe\n    Alpha = 666\n"
         "  end\nend\n",
         "refuses 666", 4},
        {"truncated", head + "    Alpha = 1\n", "not closed by end", 4},
        {"truncated in a value", head + "    Alpha =", "expected a value", 3},
        {"truncated collection", head + "    Columns = <\n      item\n", "not closed by end", 5},
        {"extra end", head + "  end\nend\nend\n", "Text after the end", 5},
        {"end before object", "end\n", "Expected object", 1},
        {"object without class", "object Form1:\nend\n", "Expected a class name", 2},
        {"huge number", head + "    Alpha = 99999999999999999999\n  end\nend\n", "out of range", 3},
        {"huge hex number", head + "    Alpha = $FFFFFFFFFFFFFFFFFF\n  end\nend\n", "out of range", 3},
        {"number too large for the property", head + "    Alpha = 4294967296\n  end\nend\n", "out of range", 3},
        {"huge float", head + "    Ratio = 1e999\n  end\nend\n", "out of range", 3},
        {"bad number", head + "    Alpha = 12ab\n  end\nend\n", "Bad number", 3},
        {"unterminated string", head + "    Beta = 'abc\n  end\nend\n", "Unterminated string", 3},
        {"string at end of text", head + "    Beta = 'abc", "Unterminated string", 3},
        {"byte code out of range", head + "    Beta = #300\n  end\nend\n", "out of range", 3},
        {"dangling +", head + "    Beta = 'a' +\n  end\nend\n", "Expected a string after +", 4},
        {"control byte", head + "    Alpha = 1\x01\n  end\nend\n", "byte #1", 3},
        {"NUL byte", head + "    Alpha = 1" + std::string(1, '\0') + "\n  end\nend\n", "byte #0", 3},
        {"high byte", head + "    \xFF\xFE = 1\n  end\nend\n", "byte #255", 3},
        {"control byte in a string", head + "    Beta = 'a\x02'\n  end\nend\n", "inside a string", 3},
        {"unclosed set", head + "    Flags = [pfA\n  end\nend\n", "Expected ',' or ']'", 4},
        {"unclosed list", head + "    Lines = ('a'\n", "not closed by ')'", 4},
        {"list in a list", head + "    Lines = (('a'))\n  end\nend\n", "plain values", 3},
        {"deep nesting", "object Form1: TTestForm\n" + Deep(100) + "end\n", "deeper than", 65},
    };
    for (const TBadCase& c : cases) {
        SCOPED_TRACE(c.Label);
        Log().clear();
        TReadOptions o;
        o.FileName = "bad.form";
        try {
            auto root = Read(c.Text, o);
            ADD_FAILURE() << "no error for " << c.Label;
        } catch (const EReadError& e) {
            EXPECT_EQ(e.File(), "bad.form");
            EXPECT_EQ(e.Line(), c.Line) << e.what();
            EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << e.what();
            // rfind with position 0 looks at the start only, so this checks that the message
            // begins with file and line, as in "bad.form:3: ".
            EXPECT_EQ(std::string(e.what()).rfind("bad.form:" + std::to_string(c.Line) + ": ", 0), 0u) << e.what();
        }
        // Checked inside the loop so that a leftover component is reported under the case that
        // caused it.
        EXPECT_EQ(gLiveProbes, 0);
        EXPECT_EQ(Screen().GetFormCount(), 0);
    }
}

namespace {
// Makes a TProbe for a partner whose Alpha is 1, a TProbe2 for 2, nothing
// for others, and refuses a partner that is no probe.
const TClassChoiceRegistrar gProbeChoice("TAnyProbe", {"Partner", [](TComponent& c) -> const TClassInfo* {
                                                           // The chooser may be handed any component the
                                                           // reference names, even the form itself, so it
                                                           // checks the class before it asks for Alpha.
                                                           auto* p = dynamic_cast<TProbe*>(&c);
                                                           if (!p)
                                                               throw EInvalidOperation(c.ClassName() + " is no probe");
                                                           if (p->Alpha() == 1) return &TProbe::StaticClass();
                                                           if (p->Alpha() == 2) return &TProbe2::StaticClass();
                                                           // Null means that this partner offers no class; the
                                                           // reader turns that into its own error.
                                                           return nullptr;
                                                       }});
}  // namespace

// An object of a class choice is made of the class the component its
// reference names chooses, and is written back under the name it was read as.
TEST_F(Filer, AClassChoiceMakesWhatItsReferenceChooses) {
    const std::string head =
        "object Form1: TTestForm\n  object One: TProbe\n    Alpha = 1\n  end\n"
        "  object Two: TProbe\n    Alpha = 2\n  end\n";
    {
        // In B, Delta stands before Partner and exists in TProbe2 alone. The reader therefore has
        // to find the reference first and create the object before it assigns anything.
        auto root = Read(head +
                         "  object A: TAnyProbe\n    Partner = One\n  end\n"
                         "  object B: TAnyProbe\n    Delta = 7\n    Partner = Two\n  end\nend\n");
        auto* a = Find<TProbe>(*root, "A");
        auto* b = Find<TProbe2>(*root, "B");
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->ClassName(), "TProbe");
        EXPECT_EQ(a->Partner(), Find<TProbe>(*root, "One"));
        EXPECT_EQ(b->Delta(), 7);
        const std::string text = WriteComponentToText(*root);
        EXPECT_NE(text.find("object A: TAnyProbe\n"), std::string::npos) << text;
        EXPECT_NE(text.find("object B: TAnyProbe\n"), std::string::npos) << text;
        // Frees the names for the second reading, so that the two texts can be compared whole.
        root.reset();
        auto again = Read(text);
        EXPECT_EQ(WriteComponentToText(*again), text);
    }
    const struct {
        const char* Label;
        std::string Text;
        const char* Reason;
        int Line;
    } cases[] = {
        {"no reference", head + "  object A: TAnyProbe\n    Alpha = 1\n  end\nend\n", "which the text does not name",
         8},
        {"reference read later",
         head + "  object A: TAnyProbe\n    Partner = Three\n  end\n  object Three: TProbe\n  end\nend\n",
         "Three, which must be read before it", 9},
        {"nothing chosen", head + "  object Z: TProbe\n  end\n  object A: TAnyProbe\n    Partner = Z\n  end\nend\n",
         "offers no class for a TAnyProbe", 11},
        {"chooser refuses", head + "  object A: TAnyProbe\n    Partner = Form1\n  end\nend\n", "TTestForm is no probe",
         9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Label);
        try {
            auto root = Read(c.Text);
            ADD_FAILURE() << "no error";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Line(), c.Line) << e.what();
            EXPECT_NE(e.Reason().find(c.Reason), std::string::npos) << e.what();
        }
        EXPECT_EQ(gLiveProbes, 0);
    }
}

TEST_F(Filer, BadReferenceIntoAnExistingRootIsAnError) {
    auto dm = Read("object Data7: TDataModule\nend\n");
    // Data7 is loaded, so waiting could not help: the missing component is an error at once. dm
    // has to stay alive for this.
    EXPECT_THROW(Read("object F: TTestForm\n object P: TProbe\n Partner = Data7.Missing\n end\nend\n"), EReadError);
    // A pending reference that finds its root without the component fails that root's reading.
    auto holder = Read("object Data8: TDataModule\n object P: TProbe\n Partner = Form5.Missing\n end\nend\n");
    TReadOptions o;
    o.FileName = "form5.form";
    try {
        Read("object Form5: TTestForm\nend\n", o);
        ADD_FAILURE();
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Form5.Missing not found"), std::string::npos) << e.what();
        EXPECT_EQ(e.Line(), 3);
    }
    // The holder was read successfully before and must survive the other root's failure, with its
    // reference still null.
    EXPECT_EQ(Find<TProbe>(*holder, "P")->Partner(), nullptr);
    // The failed reference is gone: the next root of that name reads.
    EXPECT_NO_THROW(Read("object Form5: TTestForm\nend\n"));
}

TEST_F(Filer, TruncatedAndMutatedTextNeverCrashes) {
    const std::string text = kRichForm;
    // Whether the text reads; anything but EReadError fails the test.
    auto attempt = [](std::string_view t) {
        // Other exceptions pass through and fail the test. A root that does read is a temporary,
        // destroyed at the end of the statement, so no names stay taken between attempts.
        try {
            Read(t);
            return true;
        } catch (const EReadError&) {
            return false;
        }
    };
    EXPECT_TRUE(attempt(text));
    // Cut off before the root's last `end`, the text never reads as a whole form.
    const std::size_t lastEnd = text.rfind("end");
    for (std::size_t n = 0; n < text.size(); ++n) {
        const bool read = attempt(std::string_view(text).substr(0, n));
        // Checks one direction: before the last end a cut text must fail. From there on both
        // outcomes are accepted, since a cut inside the word fails while one after it may read.
        EXPECT_TRUE(n >= lastEnd || !read) << "a text cut at " << n << " was read";
    }
    // Mostly characters with a meaning in the syntax, together with a line break, a letter, a NUL
    // and a byte that cannot occur in UTF-8.
    const char bytes[] = {'\0', '\'', '#', '=', '<', '>', '(', ')', '[', ']', '.', '+', '-', '\n', 'x', '\xFF'};
    // Every third position is enough to hit all kinds of tokens and keeps the number of readings
    // down; each position is tried with 16 bytes.
    for (std::size_t i = 0; i < text.size(); i += 3)
        for (char b : bytes) {
            std::string m = text;
            m[i] = b;
            // The result is ignored because some changes leave a valid text, such as an x inside a
            // caption. What counts is that nothing but EReadError comes out.
            attempt(m);
        }
}
