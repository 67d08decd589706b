/*
 * Drives the form editor and the object inspector through adding, changing, moving, copying,
 * deleting and undoing components on designed roots. Each root is bundled with its own designer
 * and editor, and most checks compare the root's text before and after a step, since a refused
 * step must leave it unchanged. Edits go in as property text, and undo walks back through recorded
 * steps, which can replace component objects, so tests look them up by name again afterwards.
 * Several tests open a second root to show that references between roots follow renames, deletions
 * and undo on either side.
 */
#include "FormEditor.h"
#include "ObjectInspector.h"

#include "ComCtrls.h"
#include "Filer.h"
#include "Forms.h"
#include "StdCtrls.h"

#include <gtest/gtest.h>

#include <functional>

using namespace vcl;

namespace {

// The order matters: the published Mode property lists its names in this same order, and its
// default of 0 means pmOff.
enum class TProbeMode { pmOff, pmOn, pmAuto };

// A non-visual component with a property of every kind; Count refuses
// negative numbers in its setter.
class TProbe : public TComponent {
    VCL_DECLARE_CLASS(TProbe)
public:
    explicit TProbe(TComponent* owner) : TComponent(owner) {}
    int Count() const { return FCount; }
    void SetCount(int v) {
        // Throws before the assignment, so a refused number leaves the old count in place. The
        // editor puts the component and property in front of this message, giving "Probe1.Count:
        // Count cannot be negative".
        if (v < 0) throw EPropertyError("Count cannot be negative");
        FCount = v;
    }
    double Ratio() const { return FRatio; }
    void SetRatio(double v) { FRatio = v; }
    TProbeMode Mode() const { return FMode; }
    void SetMode(TProbeMode v) { FMode = v; }
    TLabel* Target() const { return FTarget.get(); }
    // Leaves the old label's notification list before joining the new one's, so the probe hears
    // only about the label it refers to now. Setting the same label again works, since it is
    // removed and then added back; null just drops the reference.
    void SetTarget(TLabel* v) {
        if (FTarget) FTarget->RemoveFreeNotification(this);
        FTarget = v;
        if (v) v->FreeNotification(this);
    }
    // Forgets the target when that very component is being removed. The removal of other
    // components passes through here too and must leave the reference alone.
    void Notification(TComponent* c, TOperation op) override {
        TComponent::Notification(c, op);
        if (op == TOperation::opRemove && c == FTarget.get()) FTarget = nullptr;
    }
    // The two events have different signatures on purpose: a handler that fits one must be refused
    // for, and not offered to, the other.
    TNotifyEvent OnFire;
    TEvent<TObject*, int> OnCount;

private:
    int FCount = 0;
    double FRatio = 0;
    TProbeMode FMode = TProbeMode::pmOff;
    TGuard<TLabel> FTarget;
};

// A label that runs a hook while it is being destroyed.
class TDyingLabel : public TLabel {
    VCL_DECLARE_CLASS(TDyingLabel)
public:
    explicit TDyingLabel(TComponent* owner) : TLabel(owner) {}
    // The hook runs before the inherited step, while the label is still a complete object that can
    // be found by name, so a test can try to refer to it at that moment. An empty hook is skipped.
    void BeforeDestruction() override {
        if (OnDying) OnDying();
        TLabel::BeforeDestruction();
    }
    std::function<void()> OnDying;
};

// A form class with handlers of two types.
class TEditForm : public TForm {
    VCL_DECLARE_CLASS(TEditForm)
public:
    explicit TEditForm(TComponent* owner) : TForm(owner) {}
    void FireClick(TObject*) {}
    void CountChanged(TObject*, int) {}
    // Counts only real changes from shown to hidden, and does so before the base call, while
    // Visible still gives the old state.
    void SetVisible(bool v) override {
        if (!v && Visible()) ++Hides;
        TForm::SetVisible(v);
    }
    int Hides = 0;
};

const TClassInfo& TProbe::StaticClass() {
    using P = Published<TProbe>;
    // The order of this list is the order in which the inspector shows the rows, after those
    // inherited from TComponent. The last argument of the number and enum entries is the default,
    // and a property at its default is left out of the written text.
    static const TClassInfo info = MakeClassInfo<TProbe, TComponent>(
        "TProbe", {
                      P::Integer("Count", &TProbe::Count, &TProbe::SetCount, 0),
                      P::Float("Ratio", &TProbe::Ratio, &TProbe::SetRatio, 0.0),
                      P::Enum("Mode", {"pmOff", "pmOn", "pmAuto"}, &TProbe::Mode, &TProbe::SetMode, 0),
                      P::Ref<TLabel>("Target", &TProbe::Target, &TProbe::SetTarget),
                      P::Event("OnFire", &TProbe::OnFire),
                      P::Event("OnCount", &TProbe::OnCount),
                  });
    return info;
}

const TClassInfo& TEditForm::StaticClass() {
    using P = Published<TEditForm>;
    // The first list, for properties, is empty; the second publishes the methods. Their names are
    // what event properties take as text, and their signatures decide which events they fit.
    static const TClassInfo info = MakeClassInfo<TEditForm, TForm>(
        "TEditForm", {},
        {P::Method("FireClick", &TEditForm::FireClick), P::Method("CountChanged", &TEditForm::CountChanged)});
    return info;
}

const TClassInfo& TDyingLabel::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TDyingLabel, TLabel>("TDyingLabel");
    return info;
}

// Reading text finds classes by name, so these have to be registered before a test pastes, undoes
// or reads a form that contains them.
TClassRegistrar gClasses({&TProbe::StaticClass(), &TEditForm::StaticClass(), &TDyingLabel::StaticClass()});

// A designed form with an editor, and a second root to refer across.
struct TDesignedRoot {
    TOwned<TComponent> Root;
    std::unique_ptr<TFormDesigner> Designer;
    std::unique_ptr<TFormEditor> Editor;
    int Changes = 0;
    // Takes ownership of root. The designing state is set first, and the editor comes last because
    // it is built on both the root and the designer.
    explicit TDesignedRoot(TComponent* root) : Root(root) {
        Root->SetDesigning(true);
        Designer = std::make_unique<TFormDesigner>(Root.get());
        Editor = std::make_unique<TFormEditor>(*Root, *Designer);
        // The handler keeps a pointer to this struct, so the struct must stay where it is. It
        // does, since its unique_ptr members rule out copying and the declared destructor leaves
        // it without a move constructor.
        Editor->OnChanged = TNotifyEvent(nullptr, [this](TObject*) { ++Changes; });
    }
    ~TDesignedRoot() {
        // The editor goes before the designer and the root it was built on; the root itself is
        // freed last, as a member.
        Editor.reset();
        Designer.reset();
    }
    // Gives the object that has the name now, or null. After an undo or redo, use this instead of
    // a reference taken earlier, which may belong to an object that has been replaced.
    TComponent* Find(const char* name) const { return Root->FindComponent(name); }
};

// The form has no owner, so the caller must take it over, as TDesignedRoot and TOwned do here.
TComponent* MakeForm(const char* name) {
    auto* f = new TEditForm(nullptr);
    f->SetName(name);
    return f;
}

class FormEditorTest : public ::testing::Test {
protected:
    TDesignedRoot Form{MakeForm("Form1")};
    TFormEditor& Ed() { return *Form.Editor; }
};

TEST_F(FormEditorTest, AddGivesUniqueDefaultNamesParentsAndPositions) {
    // A default name is the class name without its leading T plus the lowest free number. Asking
    // for it reserves nothing, so the Add that follows still gets Label1.
    EXPECT_EQ(Ed().DefaultName(TLabel::StaticClass()), "Label1");
    auto& l1 = static_cast<TLabel&>(Ed().Add(TLabel::StaticClass(), "", nullptr, 8, 16));
    auto& l2 = Ed().Add(TLabel::StaticClass());
    auto& b = static_cast<TButton&>(Ed().Add(TButton::StaticClass(), "", nullptr, 10, 10));
    auto& inner = static_cast<TLabel&>(Ed().Add(TLabel::StaticClass(), "Inner", &b, 2, 3));
    // A probe is not a control and has no bounds of its own, so the 40 and 24 end up in its design
    // position. The null parent means the root for controls.
    auto& p = Ed().Add(TProbe::StaticClass(), "", nullptr, 40, 24);
    EXPECT_EQ(l1.Name(), "Label1");
    EXPECT_EQ(l2.Name(), "Label2");
    EXPECT_EQ(p.Name(), "Probe1");
    EXPECT_EQ(l1.Parent(), Form.Root.get());
    EXPECT_EQ(inner.Parent(), &b);
    EXPECT_EQ(l1.Left(), 8);
    EXPECT_EQ(l1.Top(), 16);
    EXPECT_EQ(p.DesignLeft(), 40);
    EXPECT_EQ(p.DesignTop(), 24);
    EXPECT_TRUE(p.HasState(csDesigning));
    EXPECT_TRUE(Form.Designer->IsModified());
    // Five additions, each counted once by the designer and announced once by the editor.
    EXPECT_EQ(Form.Designer->ModifiedCount(), 5);
    EXPECT_EQ(Form.Changes, 5);
    // A placed control shows its name until its caption is set; a rename
    // takes a caption that is still the name along, one step.
    EXPECT_EQ(l1.Caption(), "Label1");
    EXPECT_EQ(b.Caption(), "Button1");
    Ed().SetProperty(b, "Name", "Ok");
    EXPECT_EQ(b.Caption(), "Ok");
    Ed().SetProperty(b, "Caption", "'&Close'");
    Ed().SetProperty(b, "Name", "CloseButton");
    EXPECT_EQ(b.Caption(), "&Close");
    // Three undos for three edits: the first brings back the name Ok, the second the caption Ok,
    // the third both Button1 name and caption. If the caption that followed the first rename were
    // a step of its own, three would not be enough.
    Ed().Undo();
    Ed().Undo();
    Ed().Undo();
    EXPECT_EQ(static_cast<TButton*>(Form.Find("Button1"))->Caption(), "Button1");
    // A freed number is taken again.
    Ed().Delete(*Form.Find("Label1"));
    // Label2 still exists, so the number is the lowest free one and not one more than the highest.
    EXPECT_EQ(Ed().DefaultName(TLabel::StaticClass()), "Label1");
}

TEST_F(FormEditorTest, AddRefusesWhatCannotBePlaced) {
    TDesignedRoot data{new TDataModule(nullptr)};
    TDesignedRoot other{MakeForm("Other")};
    auto& button = Ed().Add(TButton::StaticClass());
    auto& label = Ed().Add(TLabel::StaticClass());
    TComponent* otherLabel = &other.Editor->Add(TLabel::StaticClass());
    // Taken after the valid components are in place; each refused Add must leave the root's text
    // exactly like this.
    const std::string before = Ed().RootText();
    // The cases cover names, parents and classes. "button1" clashes with Button1 because names
    // ignore case, and "Form1" clashes because the root shares one set of names with its
    // components.
    struct TCase {
        const char* what;
        std::function<void()> add;
        const char* message;
    } cases[] = {
        {"bad name", [&] { Ed().Add(TLabel::StaticClass(), "1st"); }, "'1st' is not a valid component name"},
        {"taken name", [&] { Ed().Add(TLabel::StaticClass(), "button1"); }, "already exists in Form1"},
        {"root's name", [&] { Ed().Add(TLabel::StaticClass(), "Form1"); }, "already exists"},
        {"non-visual with a parent", [&] { Ed().Add(TProbe::StaticClass(), "", &button); }, "is not a control"},
        {"parent that holds none", [&] { Ed().Add(TLabel::StaticClass(), "", &label); }, "holds no controls"},
        {"parent of another root", [&] { Ed().Add(TLabel::StaticClass(), "", otherLabel); }, "is not on Form1"},
        {"a form", [&] { Ed().Add(TForm::StaticClass()); }, "roots of their own"},
        {"not a component", [&] { Ed().Add(TFont::StaticClass()); }, "abstract or not a component"},
        {"control on a data module", [&] { data.Editor->Add(TLabel::StaticClass()); }, "holds no controls"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.add();
            ADD_FAILURE() << "accepted";
        } catch (const EComponentError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    EXPECT_EQ(Ed().RootText(), before);
    EXPECT_EQ(data.Root->ComponentCount(), 0);
}

TEST(DesignPosition, WrittenAsLeftAndTopAndReadBack) {
    TOwned<TComponent> form(MakeForm("Pos"));
    auto* p = new TProbe(form.get());
    p->SetName("Probe1");
    p->SetCount(3);
    p->SetDesignPosition(40, -16);
    auto* q = new TProbe(form.get());
    q->SetName("Probe2");
    q->SetDesignPosition(0, 7);
    auto* label = new TLabel(form.get());
    label->SetName("Label1");
    label->SetParent(static_cast<TWinControl*>(form.get()));
    label->SetBounds(5, 6, 20, 10);
    // Only values that differ from their defaults are written: Probe1 shows Count, Left and Top
    // but neither Ratio nor Mode, and Probe2, placed at 0 and 7, shows only Top.
    const std::string text = WriteComponentToText(*form);
    EXPECT_NE(text.find("  object Probe1: TProbe\n    Count = 3\n    Left = 40\n    Top = -16\n  end"),
              std::string::npos)
        << text;
    // A zero is not written; a control's Left and Top stay its own properties.
    EXPECT_NE(text.find("  object Probe2: TProbe\n    Top = 7\n  end"), std::string::npos) << text;
    form.reset();
    TOwned<TComponent> back(ReadComponentFromText(text, nullptr));
    auto* p2 = static_cast<TProbe*>(back->FindComponent("Probe1"));
    EXPECT_EQ(p2->DesignLeft(), 40);
    EXPECT_EQ(p2->DesignTop(), -16);
    EXPECT_EQ(back->FindComponent("Probe2")->DesignTop(), 7);
    EXPECT_EQ(static_cast<TLabel*>(back->FindComponent("Label1"))->Left(), 5);
    // The label's Left of 5 went to the control's own property, so its design position stays at 0.
    EXPECT_EQ(back->FindComponent("Label1")->DesignLeft(), 0);
    EXPECT_EQ(WriteComponentToText(*back), text);
    // Set and read as properties, too.
    SetPropertyText(*p2, "Left", "12");
    EXPECT_EQ(p2->DesignLeft(), 12);
    EXPECT_EQ(GetPropertyText(*p2, "Top"), "-16");
}

TEST(DesignPosition, RefusesValuesThatAreNotPositions) {
    // A string, a fraction, a number one past the unsigned 32-bit range (2 to the power of 32) and
    // a word; none of them is a 32-bit integer.
    for (const char* value : {"'x'", "2.5", "4294967296", "True"}) {
        SCOPED_TRACE(value);
        const std::string text =
            std::string("object F: TEditForm\n  object P: TProbe\n    Left = ") + value + "\n  end\nend\n";
        try {
            // The result goes straight into an owner, so a form that is wrongly accepted is still
            // freed. The bad value is on the third line of the text, which is the line the error
            // has to give.
            TOwned<TComponent> f(ReadComponentFromText(text, nullptr));
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            EXPECT_EQ(e.Line(), 3);
            EXPECT_NE(e.Reason().find("P.Left needs an integer"), std::string::npos) << e.what();
        }
    }
    // Only components that are not controls have one.
    EXPECT_THROW(TOwned<TComponent>(ReadComponentFromText(
                     "object D: TDataModule\n object X: TTreeView\n Bogus = 1\n end\nend\n", nullptr)),
                 EReadError);
}

TEST_F(FormEditorTest, SetPropertyAcceptsEveryKindAndUndoRedoWalksBack) {
    TDesignedRoot other{MakeForm("Other")};
    other.Editor->Add(TLabel::StaticClass(), "Far");
    auto& label = static_cast<TLabel&>(Ed().Add(TLabel::StaticClass()));
    auto& tree = static_cast<TTreeView&>(Ed().Add(TTreeView::StaticClass()));
    auto& probe = static_cast<TProbe&>(Ed().Add(TProbe::StaticClass()));
    // The state after the three placements and before the first edit; three redos from an empty
    // root have to arrive back here.
    const std::string start = Ed().RootText();
    Ed().SetProperty(probe, "Count", "12");
    Ed().SetProperty(probe, "Ratio", "2.5");
    Ed().SetProperty(probe, "Mode", "pmAuto");
    Ed().SetProperty(probe, "Target", "Label1");
    Ed().SetProperty(probe, "OnFire", "FireClick");
    Ed().SetProperty(label, "Caption", "'It''s'");
    Ed().SetProperty(label, "Font.Style", "[fsBold,fsItalic]");
    Ed().SetProperty(tree, "Items", "Top\n\tChild\nSecond");
    Ed().SetProperty(probe, "Name", "Sonde");
    // The edits have taken effect on the live objects. In the texts, a string is quoted with inner
    // quotes doubled, so 'It''s' becomes It's, and a leading tab puts a tree line one level
    // deeper, which makes Child a child of Top.
    EXPECT_EQ(probe.Count(), 12);
    EXPECT_EQ(probe.Ratio(), 2.5);
    EXPECT_EQ(probe.Mode(), TProbeMode::pmAuto);
    EXPECT_EQ(probe.Target(), &label);
    EXPECT_TRUE(probe.OnFire);
    EXPECT_EQ(label.Caption(), "It's");
    EXPECT_EQ(tree.Items().Count(), 3);
    EXPECT_EQ(tree.Items().Item(1)->Parent(), tree.Items().Item(0));
    EXPECT_EQ(probe.Name(), "Sonde");
    const std::string done = Ed().RootText();
    // Across roots, then empty again.
    Ed().SetProperty(probe, "Target", "Other.Far");
    EXPECT_EQ(probe.Target(), other.Find("Far"));
    Ed().SetProperty(probe, "Target", "");
    EXPECT_EQ(probe.Target(), nullptr);

    int steps = 0;
    while (Ed().CanUndo()) {
        Ed().Undo();
        ++steps;
        // Two undos take back the two later changes of Target, so the text must be the one saved
        // after the nine edits.
        if (steps == 2) {
            EXPECT_EQ(Ed().RootText(), done);
        }
    }
    EXPECT_EQ(steps, 14);  // three places, nine edits, two more on Target
    EXPECT_EQ(Form.Root->ComponentCount(), 0);
    // An empty history is reported as an error instead of being passed over.
    EXPECT_THROW(Ed().Undo(), EComponentError);
    for (int i = 0; i < 3; ++i) Ed().Redo();
    EXPECT_EQ(Ed().RootText(), start);
    while (Ed().CanRedo()) Ed().Redo();
    // The probe from the start of the test went away when its placement was undone, so the one
    // made by the redo has to be looked up by its last name.
    auto* again = static_cast<TProbe*>(Form.Find("Sonde"));
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Target(), nullptr);
    EXPECT_TRUE(again->HasState(csDesigning));
    // A new change drops what could be redone.
    Ed().Undo();
    // The undo just before left one step to redo; this edit starts a new line of history and
    // discards it.
    Ed().SetProperty(*Form.Find("Sonde"), "Count", "1");
    EXPECT_FALSE(Ed().CanRedo());
}

TEST_F(FormEditorTest, RefusedValuesNameTheProblemAndKeepTheOldValue) {
    TDesignedRoot other{MakeForm("Other")};
    auto& label = Ed().Add(TLabel::StaticClass());
    auto& probe = static_cast<TProbe&>(Ed().Add(TProbe::StaticClass()));
    Ed().Add(TButton::StaticClass());
    auto& tree = Ed().Add(TTreeView::StaticClass());
    // The last accepted change. The undo after the loop has to take back this one, which shows
    // that no refused value was recorded as a step.
    Ed().SetProperty(probe, "Count", "5");
    const std::string before = Ed().RootText();
    const int modified = Form.Designer->ModifiedCount();
    // Among the cases are numbers that are negative, too large or followed by more text,
    // references of the wrong class or to unknown names, and handlers that are missing or have
    // another signature. The tree text fails because its first line is at level 1 with no node
    // above it.
    struct TCase {
        TComponent* component;
        const char* property;
        const char* text;
        const char* message;
    } cases[] = {
        {&probe, "Count", "-1", "Probe1.Count: Count cannot be negative"},
        {&probe, "Count", "'abc'", "Probe1.Count: "},
        {&probe, "Count", "99999999999", "Probe1.Count: "},
        {&probe, "Count", "12 13", "Probe1.Count: "},
        {&probe, "Ratio", "abc", "Probe1.Ratio: "},
        {&probe, "Mode", "pmNever", "pmNever"},
        {&probe, "Target", "Button1", "needs a TLabel"},
        {&probe, "Target", "Nobody", "Nobody not found"},
        {&probe, "Target", "Other.Nobody", "Other.Nobody not found"},
        {&probe, "OnFire", "Missing", "Handler Missing not found"},
        {&probe, "OnFire", "CountChanged", "does not have the type"},
        {&probe, "Name", "2nd", "Probe1.Name: "},
        {&probe, "Name", "Button1", "Probe1.Name: "},
        {&probe, "Name", "", "Probe1.Name: "},
        {&probe, "Bogus", "1", "Probe1.Bogus: "},
        {&label, "Font.Style", "[fsHuge]", "fsHuge"},
        {&label, "Font.Bogus", "1", "Label1.Font.Bogus: "},
        {&tree, "Items", "\tToo deep", "TreeView1.Items: Tree view Form1.TreeView1: the node is at level 1"},
        {Form.Root.get(), "Name", "Other", "already open"},
        // The root and its components share one set of names.
        {&probe, "Name", "form1", "Probe1.Name: a component named form1 already exists in Form1"},
        {Form.Root.get(), "Name", "Label1", "Form1.Name: a component named Label1 already exists in Form1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.property) + "=" + c.text);
        try {
            Ed().SetProperty(*c.component, c.property, c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EPropertyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            // The component and the property are named once.
            const std::string place = c.component->Name() + "." + c.property + ": ";
            // The search starts at index 1 to skip the place at the very start of the message;
            // finding it again would mean that it had been added twice on the way up.
            EXPECT_EQ(std::string(e.what()).find(place, 1), std::string::npos) << e.what();
        }
        EXPECT_EQ(Ed().RootText(), before);
    }
    EXPECT_EQ(probe.Count(), 5);
    EXPECT_EQ(Form.Designer->ModifiedCount(), modified);
    Ed().Undo();
    // Count goes from 5 back to 0. Had a refused value left a step behind, this undo would have
    // used it up and Count would still be 5.
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Probe1"))->Count(),
              0);  // the last accepted change is still the one undone
    // Components of other roots are not this editor's.
    EXPECT_THROW(Ed().SetProperty(*other.Root, "Caption", "'x'"), EComponentError);
}

TEST_F(FormEditorTest, AReferenceToAComponentBeingDestroyedIsRefused) {
    auto& dying = static_cast<TDyingLabel&>(Ed().Add(TDyingLabel::StaticClass(), "Dying"));
    auto& probe = static_cast<TProbe&>(Ed().Add(TProbe::StaticClass()));
    std::string refused;
    // Runs inside Delete, after the label has begun to go but while its name can still be found.
    // The exception is caught here so that it does not leave the destruction; if nothing is
    // thrown, refused stays empty and the check below fails.
    dying.OnDying = [&] {
        try {
            Ed().SetProperty(probe, "Target", "Dying");
        } catch (const EPropertyError& e) {
            refused = e.what();
        }
    };
    Ed().Delete(dying);
    EXPECT_NE(refused.find("Probe1.Target: Form1.Dying is being destroyed"), std::string::npos) << refused;
    EXPECT_EQ(probe.Target(), nullptr);
}

TEST_F(FormEditorTest, DeleteClearsReferencesAndUndoBringsThemBack) {
    TDesignedRoot other{MakeForm("Other")};
    auto& button = Ed().Add(TButton::StaticClass());
    Ed().Add(TLabel::StaticClass(), "Inside", &button);
    auto& label = static_cast<TLabel&>(Ed().Add(TLabel::StaticClass()));
    auto& near = static_cast<TProbe&>(Ed().Add(TProbe::StaticClass()));
    auto& far = static_cast<TProbe&>(other.Editor->Add(TProbe::StaticClass()));
    Ed().SetProperty(near, "Target", "Label1");
    // A component of another root is named with its root in front; within the same root, as in the
    // line before, its own name is enough.
    other.Editor->SetProperty(far, "Target", "Form1.Label1");
    // The root cannot be deleted through its own editor, and a component of another root cannot be
    // deleted through this one.
    EXPECT_THROW(Ed().Delete(*Form.Root), EComponentError);
    EXPECT_THROW(Ed().Delete(far), EComponentError);

    Ed().Delete(label);
    EXPECT_EQ(near.Target(), nullptr);
    EXPECT_EQ(far.Target(), nullptr);
    Ed().Undo();
    auto* back = static_cast<TLabel*>(Form.Find("Label1"));
    ASSERT_NE(back, nullptr);
    // The probe on this form is looked up again, because the undo may have replaced it. The far
    // probe belongs to a root that this undo does not rebuild, so its reference is still good and
    // must now point to the restored label.
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Probe1"))->Target(), back);
    EXPECT_EQ(far.Target(), back);
    Ed().Redo();
    EXPECT_EQ(Form.Find("Label1"), nullptr);
    EXPECT_EQ(far.Target(), nullptr);

    // A window control goes with the controls it holds.
    Ed().Delete(*Form.Find("Button1"));
    EXPECT_EQ(Form.Find("Inside"), nullptr);
    Ed().Undo();
    auto* inside = static_cast<TLabel*>(Form.Find("Inside"));
    ASSERT_NE(inside, nullptr);
    // Undo brings back not just both controls but also the parent link between them.
    EXPECT_EQ(inside->Parent(), Form.Find("Button1"));
}

// A reference that another root's component holds, and that root's undo
// history, follow renames and deletions here; undoing there always works.
TEST(FormEditorAcrossRoots, ReferencesFollowRenamesAndDeletionsThroughEitherRootsUndo) {
    using TSteps = std::function<void(TDesignedRoot & form, TDesignedRoot & other)>;
    // Undoes the other root's last step, the addition of Pad. That restores a state recorded when
    // the target was still called Form1.Label1, so the recorded reference has to have followed
    // whatever was done on this form since.
    auto undoOther = [](TDesignedRoot&, TDesignedRoot& other) { other.Editor->Undo(); };
    struct TCase {
        const char* name;
        TSteps steps;
        const char* target;  // Probe1.Target of the other root afterwards
    } cases[] = {
        {"rename here, undo there",
         [&](TDesignedRoot& f, TDesignedRoot& o) {
             f.Editor->SetProperty(*f.Find("Label1"), "Name", "Caption1");
             undoOther(f, o);
         },
         "Form1.Caption1"},
        {"rename the root, undo there",
         [&](TDesignedRoot& f, TDesignedRoot& o) {
             // The root's name is the first half of the reference, so renaming it must change the
             // other root's text and history as well.
             f.Editor->SetProperty(*f.Root, "Name", "Main");
             undoOther(f, o);
         },
         "Main.Label1"},
        {"rename here, undo it",
         [](TDesignedRoot& f, TDesignedRoot&) {
             f.Editor->SetProperty(*f.Find("Label1"), "Name", "Caption1");
             f.Editor->Undo();
         },
         "Form1.Label1"},
        {"rename here, undo, redo",
         [](TDesignedRoot& f, TDesignedRoot&) {
             f.Editor->SetProperty(*f.Find("Label1"), "Name", "Caption1");
             f.Editor->Undo();
             f.Editor->Redo();
         },
         "Form1.Caption1"},
        {"delete here, undo there",
         [&](TDesignedRoot& f, TDesignedRoot& o) {
             // The label is gone when the other root is undone, so the reference must come back
             // empty, not fail or wait for the old name.
             f.Editor->Delete(*f.Find("Label1"));
             undoOther(f, o);
         },
         "nil"},
        {"delete here, undo there, undo here",
         [&](TDesignedRoot& f, TDesignedRoot& o) {
             // The undo over there happens while the label is missing. Undoing the deletion here
             // must still reconnect the reference, although that root has been rebuilt in between.
             f.Editor->Delete(*f.Find("Label1"));
             undoOther(f, o);
             f.Editor->Undo();
         },
         "Form1.Label1"},
        {"rename, then delete here, undo there, undo both here",
         [&](TDesignedRoot& f, TDesignedRoot& o) {
             // The name goes from Label1 to Caption1, then the label is deleted. The first undo
             // here brings back Caption1, the second the name Label1, and the reference has to
             // follow both.
             f.Editor->SetProperty(*f.Find("Label1"), "Name", "Caption1");
             f.Editor->Delete(*f.Find("Caption1"));
             undoOther(f, o);
             f.Editor->Undo();
             f.Editor->Undo();
         },
         "Form1.Label1"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDesignedRoot form{MakeForm("Form1")};
        TDesignedRoot other{MakeForm("Other")};
        form.Editor->Add(TLabel::StaticClass());
        auto& far = static_cast<TProbe&>(other.Editor->Add(TProbe::StaticClass()));
        other.Editor->SetProperty(far, "Target", "Form1.Label1");
        // A step there whose undo reads the reference back from its text.
        other.Editor->Add(TLabel::StaticClass(), "Pad");
        // An exception from a step becomes a test failure, so the reference is still checked and
        // the remaining cases still run.
        try {
            c.steps(form, other);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        EXPECT_EQ(GetPropertyText(*other.Find("Probe1"), "Target"), c.target);
        // A reference that found no component would still be waiting for its root; none may be
        // left over.
        EXPECT_EQ(PendingRootReferenceCount(), 0);
    }
}

// A change here that alters what another root's file would say (its
// reference cleared, renamed, set again) marks that root modified, so that
// it is saved with it: its old file would no longer read.
TEST(FormEditorAcrossRoots, ARootWhoseReferencesChangeIsMarkedModified) {
    struct TCase {
        const char* name;
        std::function<void(TFormEditor&, TComponent& root)> change;
    } cases[] = {
        {"delete", [](TFormEditor& e, TComponent& r) { e.Delete(*r.FindComponent("Label1")); }},
        {"rename", [](TFormEditor& e, TComponent& r) { e.SetProperty(*r.FindComponent("Label1"), "Name", "Note"); }},
        {"rename the root", [](TFormEditor& e, TComponent& r) { e.SetProperty(r, "Name", "Main"); }},
        {"undo a delete", [](TFormEditor& e, TComponent&) { e.Undo(); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TDesignedRoot form{MakeForm("Form1")};
        TDesignedRoot other{MakeForm("Other")};
        form.Editor->Add(TLabel::StaticClass());
        auto& far = static_cast<TProbe&>(other.Editor->Add(TProbe::StaticClass()));
        other.Editor->SetProperty(far, "Target", "Form1.Label1");
        // The deletion has to come before the flag is cleared, so that what is measured afterwards
        // is the undo alone.
        if (std::string(c.name) == "undo a delete") form.Editor->Delete(*form.Find("Label1"));
        other.Designer->SetModified(false);
        // Setting the target has already raised this counter, so the check compares with the value
        // just before the change.
        const int changes = other.Changes;
        c.change(*form.Editor, *form.Root);
        EXPECT_TRUE(other.Designer->IsModified());
        EXPECT_GT(other.Changes, changes);  // its windows hear of it
    }
    // A change that leaves the other root's text alone does not.
    TDesignedRoot form{MakeForm("Form1")};
    TDesignedRoot other{MakeForm("Other")};
    form.Editor->Add(TLabel::StaticClass());
    other.Editor->SetProperty(other.Editor->Add(TProbe::StaticClass()), "Target", "Form1.Label1");
    other.Designer->SetModified(false);
    // None of the three steps touches the name or the existence of Label1, so the other root would
    // still write Form1.Label1 and must stay unmodified, even after an undo on this form.
    form.Editor->SetProperty(*form.Find("Label1"), "Caption", "'x'");
    form.Editor->Add(TLabel::StaticClass());
    form.Editor->Undo();
    EXPECT_FALSE(other.Designer->IsModified());
}

// A reference still waiting for its root (not read yet) is written back as
// it was read, so a designer that saves such a form loses nothing.
TEST(FormFiles, AReferenceToARootNotReadYetIsWrittenBack) {
    TReadOptions o;
    o.Designing = true;
    // No root called NotOpen exists, so reading succeeds and the reference is left waiting.
    TOwned<TComponent> form(ReadComponentFromText(
        "object Pending: TEditForm\n  object Probe1: TProbe\n    Target = NotOpen.Label1\n  end\nend\n", nullptr, o));
    EXPECT_NE(WriteComponentToText(*form).find("Target = NotOpen.Label1"), std::string::npos)
        << WriteComponentToText(*form);
    // Cleared in the designer, it waits no more: the file loses it, and an
    // undo brings it back.
    TFormDesigner designer(form.get());
    TFormEditor editor(*form, designer);
    editor.SetProperty(*form->FindComponent("Probe1"), "Target", "");
    EXPECT_EQ(WriteComponentToText(*form).find("Target ="), std::string::npos) << WriteComponentToText(*form);
    editor.Undo();
    EXPECT_NE(WriteComponentToText(*form).find("Target = NotOpen.Label1"), std::string::npos)
        << WriteComponentToText(*form);
}

TEST_F(FormEditorTest, MoveControlsAndTiles) {
    auto& label = static_cast<TLabel&>(Ed().Add(TLabel::StaticClass(), "", nullptr, 1, 2));
    auto& probe = Ed().Add(TProbe::StaticClass(), "", nullptr, 3, 4);
    // With a width and height the control is resized as well; without them, as for the probe, only
    // the position changes.
    Ed().Move(label, 10, 20, 30, 40);
    Ed().Move(probe, 50, 60);
    EXPECT_EQ(label.Left(), 10);
    EXPECT_EQ(label.Width(), 30);
    EXPECT_EQ(label.Height(), 40);
    EXPECT_EQ(probe.DesignLeft(), 50);
    EXPECT_EQ(probe.DesignTop(), 60);
    // A probe has no size to set and a control takes no negative width. Neither refusal leaves a
    // step, so the next undo takes back the probe's move from 3, 4 to 50, 60.
    EXPECT_THROW(Ed().Move(probe, 1, 1, 5, 5), EComponentError);
    EXPECT_THROW(Ed().Move(label, 1, 1, -5, 5), EComponentError);
    Ed().Undo();
    EXPECT_EQ(Form.Find("Probe1")->DesignLeft(), 3);
    Ed().Undo();
    auto* l = static_cast<TLabel*>(Form.Find("Label1"));
    EXPECT_EQ(l->Left(), 1);
    EXPECT_EQ(l->Top(), 2);
}

TEST_F(FormEditorTest, CopyAndPasteRenameAndKeepReferences) {
    TDesignedRoot other{MakeForm("Other")};
    auto& button = Ed().Add(TButton::StaticClass());
    Ed().Add(TLabel::StaticClass(), "Inside", &button);
    Ed().Add(TLabel::StaticClass(), "Outside");
    auto& probe = Ed().Add(TProbe::StaticClass());
    auto& probe2 = Ed().Add(TProbe::StaticClass());
    Ed().SetProperty(probe, "Target", "Inside");
    Ed().SetProperty(probe2, "Target", "Outside");
    Ed().SetProperty(probe2, "OnFire", "FireClick");
    // The selection is given with the probe first, but the text lists the button first, as the
    // root does. Inside comes along because the button holds it; Outside is only referred to and
    // is not copied.
    const std::string clip = Ed().CopyText({&probe, &button, &probe2});
    // In the root's order, the held label inside its button.
    EXPECT_EQ(clip.find("object Button1: TButton"), 0u) << clip;
    EXPECT_NE(clip.find("\n  object Inside: TLabel"), std::string::npos) << clip;
    EXPECT_EQ(clip.find("Outside: TLabel"), std::string::npos) << clip;

    // Only the three top components are returned. Names already taken get the next free number:
    // Button1 becomes Button2, Probe1 and Probe2 become Probe3 and Probe4, and Inside becomes
    // Inside1 within its button.
    std::vector<TComponent*> pasted = Ed().Paste(clip);
    ASSERT_EQ(pasted.size(), 3u);
    EXPECT_EQ(pasted[0]->Name(), "Button2");
    EXPECT_EQ(pasted[1]->Name(), "Probe3");
    EXPECT_EQ(pasted[2]->Name(), "Probe4");
    auto* inside2 = static_cast<TLabel*>(Form.Find("Inside1"));
    ASSERT_NE(inside2, nullptr);
    EXPECT_EQ(inside2->Parent(), pasted[0]);
    EXPECT_EQ(static_cast<TProbe*>(pasted[1])->Target(), inside2);               // follows the renamed copy
    EXPECT_EQ(static_cast<TProbe*>(pasted[2])->Target(), Form.Find("Outside"));  // kept: the root has it
    EXPECT_TRUE(static_cast<TProbe*>(pasted[2])->OnFire);
    EXPECT_TRUE(pasted[1]->HasState(csDesigning));
    // The whole paste is one step, so a single undo removes all the pasted components.
    Ed().Undo();
    EXPECT_EQ(Form.Find("Probe3"), nullptr);

    // Into another root that has no Outside: the reference stays empty;
    // under a parent there.
    auto& panel = other.Editor->Add(TButton::StaticClass(), "Panel");
    // The names are free in this root, so the copies keep them. The probe that refers to Inside
    // finds the pasted label, while Outside does not exist here and its probe ends up with no
    // target.
    pasted = other.Editor->Paste(clip, &panel);
    ASSERT_EQ(pasted.size(), 3u);
    EXPECT_EQ(pasted[0]->Name(), "Button1");
    EXPECT_EQ(static_cast<TButton*>(pasted[0])->Parent(), &panel);
    EXPECT_EQ(static_cast<TProbe*>(other.Find("Probe2"))->Target(), nullptr);
    EXPECT_EQ(static_cast<TProbe*>(other.Find("Probe1"))->Target(), other.Find("Inside"));

    // Text that does not read pastes nothing and names its line.
    const std::string before = Ed().RootText();
    // An unknown property, a missing value, an unknown class, an empty text and a lone end. The
    // first also has a valid line before the bad one, so a component read halfway must not stay on
    // the form.
    for (const char* bad : {"object A: TLabel\n  Caption = 'x'\n  Bogus = 1\nend\n", "object A: TLabel\n  Caption = \n",
                            "object A: TNoSuchClass\nend\n", "", "end"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(Ed().Paste(bad), EReadError);
        EXPECT_EQ(Ed().RootText(), before);
    }
    try {
        Ed().Paste("object A: TLabel\n  Caption = 'x'\n  Bogus = 1\nend\n");
    } catch (const EReadError& e) {
        EXPECT_EQ(e.Line(), 3);
    }
    // This text reads well, but a form cannot be placed on another form, so the error is a
    // component error and not a read error.
    EXPECT_THROW(Ed().Paste("object Sub: TEditForm\nend\n"), EComponentError);
    EXPECT_EQ(Ed().RootText(), before);
    TDesignedRoot data{new TDataModule(nullptr)};
    EXPECT_THROW(data.Editor->Paste("object L: TLabel\nend\n"), EComponentError);
    EXPECT_EQ(data.Root->ComponentCount(), 0);
    // The refused paste must not have entered a step in the history either.
    EXPECT_FALSE(data.Editor->CanUndo());
}

TEST_F(FormEditorTest, ReplaceTextReadsInPlaceOrKeepsTheRoot) {
    TDesignedRoot other{MakeForm("Other")};
    auto& label = Ed().Add(TLabel::StaticClass());
    Ed().SetProperty(*Form.Root, "Caption", "'Title'");
    auto& far = static_cast<TProbe&>(other.Editor->Add(TProbe::StaticClass()));
    other.Editor->SetProperty(far, "Target", "Form1.Label1");
    (void)label;
    std::string text = Ed().RootText();
    const std::string before = text;
    const std::size_t at = text.find("  object Label1");
    // Inserts a whole component ahead of Label1, at the indentation the writer uses, so that the
    // root's text can be compared with this one letter for letter.
    text.insert(at, "  object Extra: TProbe\n    Count = 4\n  end\n");
    // The 7 is the length of 'Title' with its quotes.
    text.replace(text.find("'Title'"), 7, "'New'");
    Ed().ReplaceText(text);
    EXPECT_EQ(static_cast<TControl*>(Form.Root.get())->Caption(), "New");
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Extra"))->Count(), 4);
    EXPECT_EQ(far.Target(), Form.Find("Label1"));  // the other root's reference follows
    EXPECT_EQ(Ed().RootText(), text);
    // A text without the caption gives the default back.
    std::string plain = text;
    // The 18 characters are the whole line: two spaces, Caption, the equals sign with its spaces,
    // 'New' in quotes and the line break.
    plain.erase(plain.find("  Caption = 'New'\n"), 18);
    Ed().ReplaceText(plain);
    EXPECT_EQ(static_cast<TControl*>(Form.Root.get())->Caption(), "");

    // Refused texts: a bad line, another class, a syntax error.
    const std::string now = Ed().RootText();
    std::string bad = now;
    // The syntax is fine here; the value is refused by the setter of Count, so the error arises
    // only after part of the text has been read.
    bad.insert(bad.find("  object Label1"), "  object Bad: TProbe\n    Count = -3\n  end\n");
    struct TCase {
        std::string text;
        int line;
    } cases[] = {{bad, 0}, {"object Form1: TDataModule\nend\n", 1}, {"object Form1: TEditForm\n  Caption = \n", 3}};
    for (const auto& c : cases) {
        try {
            Ed().ReplaceText(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const EReadError& e) {
            if (c.line) EXPECT_EQ(e.Line(), c.line) << e.what();
            else EXPECT_GT(e.Line(), 1) << e.what();
        }
        EXPECT_EQ(Ed().RootText(), now);
        EXPECT_EQ(far.Target(), Form.Find("Label1"));
    }
    // Two texts were accepted, so two undos lead back to the start. The three refused ones
    // recorded nothing.
    Ed().Undo();
    Ed().Undo();
    EXPECT_EQ(Ed().RootText(), before);
    EXPECT_EQ(far.Target(), Form.Find("Label1"));
}

TEST_F(FormEditorTest, UndoLeavesTheRootsGivenPropertiesToTheText) {
    // This reference stays valid through the undos, because the root is read in place and not
    // replaced as its components may be.
    auto& form = static_cast<TEditForm&>(*Form.Root);
    // The form is shown directly and not through the editor, so this is no step that an undo could
    // take back.
    form.Show();
    Ed().SetProperty(form, "Caption", "'One'");
    Ed().SetProperty(form, "Caption", "'Two'");
    Ed().Undo();
    EXPECT_EQ(form.Caption(), "One");
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.Hides, 0);  // a shown form is not hidden in between
    Ed().Undo();
    EXPECT_EQ(form.Caption(), "");  // left out of the text: the default
}

TEST_F(FormEditorTest, PerformRecordsOnlyChangesThatShow) {
    auto& probe = static_cast<TProbe&>(Ed().Add(TProbe::StaticClass()));
    const int changes = Form.Changes;
    // The action changes nothing in the root's text, so there is no step, no notification and a
    // result of false.
    EXPECT_FALSE(Ed().Perform([] {}));
    EXPECT_EQ(Form.Changes, changes);
    EXPECT_TRUE(Ed().Perform([&] { probe.SetCount(9); }));
    // The exception reaches the caller, but what had changed by then is still recorded. Count went
    // 0, 9, 10, so the first undo gives 9 and the second 0; without a step for the failed action,
    // the first undo would already give 0.
    EXPECT_THROW(Ed().Perform([&] {
        probe.SetCount(10);
        throw EComponentError("half done");
    }),
                 EComponentError);
    Ed().Undo();
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Probe1"))->Count(), 9);
    Ed().Undo();
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Probe1"))->Count(), 0);
    EXPECT_THROW(Ed().ExecuteVerb(*Form.Find("Probe1"), 0), EComponentError);  // no editor
}

// An undo that needs a class no longer registered (its package unloaded
// since) says so and keeps the root and its history as they were.
TEST_F(FormEditorTest, AnUndoNeedingAClassNoLongerRegisteredSaysWhy) {
    // Leaves an empty form whose last step is a deletion, so undoing it has to create a TProbe
    // again by its class name.
    Ed().Delete(Ed().Add(TProbe::StaticClass()));
    const std::string before = Ed().RootText();
    UnRegisterClass(TProbe::StaticClass());
    try {
        Ed().Undo();
        ADD_FAILURE() << "undone";
    } catch (const EReadError& e) {
        EXPECT_NE(std::string(e.what()).find("Class TProbe not found: the package that registers it may not be loaded"),
                  std::string::npos)
            << e.what();
    }
    // Registered again before the assertion that can end the test early, because the static
    // registrar ran only once and other tests need the class.
    RegisterClass(TProbe::StaticClass());
    EXPECT_EQ(Ed().RootText(), before);
    // The failed undo kept its step, so the same undo can be tried again and now works.
    ASSERT_TRUE(Ed().CanUndo());
    Ed().Undo();
    EXPECT_NE(Form.Find("Probe1"), nullptr);
}

TEST_F(FormEditorTest, UndoHistoryIsBounded) {
    auto& probe = Ed().Add(TProbe::StaticClass());
    // With a limit of N, the addition and these N + 5 edits make N + 6 steps, so the oldest six
    // are dropped: the addition and the counts 1 to 5. Undoing everything that is left stops at 5,
    // with the probe still on the form.
    for (int i = 1; i <= int(TFormEditor::UndoLimit) + 5; ++i) Ed().SetProperty(probe, "Count", std::to_string(i));
    int steps = 0;
    while (Ed().CanUndo()) Ed().Undo(), ++steps;
    EXPECT_EQ(steps, int(TFormEditor::UndoLimit));
    EXPECT_EQ(static_cast<TProbe*>(Form.Find("Probe1"))->Count(), 5);
}

// ------------------------------------------------------------- inspector ---

TEST_F(FormEditorTest, InspectorRowsInDeclarationOrderWithTypesValuesAndChoices) {
    TDesignedRoot other{MakeForm("Other")};
    other.Editor->Add(TLabel::StaticClass(), "Far");
    // Target accepts only labels, so this button must not appear among the choices below.
    other.Editor->Add(TButton::StaticClass(), "NotALabel");
    auto& label = Ed().Add(TLabel::StaticClass());
    auto& probe = Ed().Add(TProbe::StaticClass());
    Ed().SetProperty(probe, "Target", "Label1");
    Ed().SetProperty(probe, "Ratio", "0.5");
    Ed().SetProperty(probe, "OnFire", "FireClick");
    auto rows = InspectorRows(probe);
    std::vector<std::string> names;
    for (const auto& r : rows) names.push_back(r.Name);
    // Inherited properties come first, then the probe's own in the order in which they were
    // published.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Name", "Tag", "Count", "Ratio", "Mode", "Target", "OnFire", "OnCount"}));
    struct TExpect {
        const char* name;
        const char* type;
        const char* value;
    } expect[] = {{"Name", "String", "'Probe1'"},
                  {"Count", "Integer", "0"},
                  {"Ratio", "Float", "0.5"},
                  {"Mode", "TProbeMode", "pmOff"},
                  {"Target", "TLabel", "Label1"},
                  {"OnFire", "TNotifyEvent", "FireClick"},
                  {"OnCount", "TEvent<TObject*, int>", ""}};
    for (const auto& e : expect) {
        SCOPED_TRACE(e.name);
        const TInspectorRow* r = FindRow(rows, e.name);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->TypeName, e.type);
        EXPECT_EQ(r->Value, e.value);
    }
    EXPECT_EQ(FindRow(rows, "Mode")->Choices, (std::vector<std::string>{"pmOff", "pmOn", "pmAuto"}));
    // The empty choice stands for no reference. A label on the same root goes by its own name, one
    // on another open root with that root in front.
    EXPECT_EQ(FindRow(rows, "Target")->Choices, (std::vector<std::string>{"", "Label1", "Other.Far"}));
    EXPECT_TRUE(FindRow(rows, "OnFire")->IsEvent);
    EXPECT_EQ(FindRow(rows, "OnFire")->Choices, (std::vector<std::string>{"", "FireClick"}));
    EXPECT_EQ(FindRow(rows, "OnCount")->Choices, (std::vector<std::string>{"", "CountChanged"}));
    // Index 5 is Target in the order checked above. Passing false leaves the choices out.
    EXPECT_TRUE(InspectorRows(probe, false)[5].Choices.empty());

    // Nested Font rows, and a tree view's Items as lines.
    Ed().SetProperty(label, "Font.Style", "[fsBold]");
    rows = InspectorRows(label);
    // This pointer, like the one to the style row, points into rows and holds only until rows is
    // assigned again for the tree.
    const TInspectorRow* font = FindRow(rows, "Font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->TypeName, "TFont");
    EXPECT_TRUE(font->ReadOnly);
    const TInspectorRow* style = FindRow(rows, "Font.Style");
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->Depth, 1);
    EXPECT_EQ(style->Value, "[fsBold]");
    // Both pointers are into the same vector, so their difference is a number of rows: the nested
    // rows follow directly after the one for Font, and Style is the fifth of them.
    EXPECT_EQ(style - font, 5);  // Charset, Color, Height, Name, then Style
    auto& tree = Ed().Add(TTreeView::StaticClass());
    Ed().SetProperty(tree, "Items", "A\n\tB");
    rows = InspectorRows(tree);
    EXPECT_EQ(rows.back().Name, "Items");
    EXPECT_EQ(rows.back().TypeName, "TTreeNodes");
    EXPECT_TRUE(rows.back().MultiLine);
    EXPECT_EQ(rows.back().Value, "A\n\tB");
    // The row's value sets back to the same state.
    const std::string text = Ed().RootText();
    // The rows are read once before the first change, and each writable value except the name is
    // fed back as text. If a value did not read back as it was shown, the root's text would differ
    // afterwards.
    for (const auto& r : InspectorRows(tree))
        if (!r.ReadOnly && r.Name != "Name") Ed().SetProperty(tree, r.Name, r.Value);
    EXPECT_EQ(Ed().RootText(), text);
}

}  // namespace
