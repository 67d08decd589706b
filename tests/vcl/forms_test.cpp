/*
 * Checks how forms, data modules, buttons, check boxes and message dialogs behave, from entering
 * the screen's lists to modal results, property tables and peers made by a widget set. Modal tests
 * need no user: a TModalLoopScope installs a hook, ShowModal calls it with the form, and the hook
 * clicks buttons or sets results before ShowModal returns. The screen, the modal hook, the widget
 * set and the message service are shared state, so tests measure against what they found at their
 * start and take back what they install.
 */
#include "Forms.h"
#include "Dialogs.h"
#include "Menus.h"
#include "StdCtrls.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vcl;

namespace {

// Returns a copy, so a list taken before an action can be compared with the one after it.
std::vector<TCustomForm*> FormsNow() { return Screen().Forms(); }

// A form class as applications write one: it binds OnCreate in code and loads
// its (here absent) resource at the end of its constructor.
class TProbeForm : public TForm {
    VCL_DECLARE_CLASS(TProbeForm)
public:
    // OnCreate has to be bound before InitForm, because it fires during that call. constructed is
    // still false then, which is how FormCreate can tell that it ran inside the constructor.
    explicit TProbeForm(TComponent* owner) : TForm(owner) {
        OnCreate = TNotifyEvent(this, &TProbeForm::FormCreate);
        read = InitForm();
        constructed = true;
    }
    void FormCreate(TObject* sender) {
        createdDuringConstructor = !constructed;
        sender_ = sender;
        ++creates;
    }
    // Starts true, so the false that the test expects can only have come from InitForm.
    bool read = true;
    bool constructed = false;
    bool createdDuringConstructor = false;
    TObject* sender_ = nullptr;
    int creates = 0;
};

// The function-local static is built on the first call and stays at one address, so class infos
// can be compared by pointer.
const TClassInfo& TProbeForm::StaticClass() {
    static const TClassInfo info = MakeClassInfo<TProbeForm, TForm>("TProbeForm");
    return info;
}

// Notes, when destroyed, whether its owner was still listed on the screen.
class TWitness : public TComponent {
public:
    // The flag belongs to the caller and must outlive the witness, since the destructor writes to
    // it.
    TWitness(TComponent* owner, bool* ownerListed) : TComponent(owner), FListed(ownerListed) {}
    ~TWitness() override {
        // Both lists are searched, so the same witness serves forms and data modules. Only the
        // owner's address is compared; nothing is called on an owner that is already being
        // destroyed.
        auto& f = Screen().Forms();
        auto& d = Screen().DataModules();
        *FListed =
            std::find(f.begin(), f.end(), Owner()) != f.end() || std::find(d.begin(), d.end(), Owner()) != d.end();
    }

private:
    bool* FListed;
};

// A form whose constructor fails after the form has entered the screen.
class TFailingForm : public TForm {
public:
    // The TForm base is complete when the body throws, so the language runs its destructor. That
    // destructor has to free the button and take the form off the screen; the derived class gets
    // no destructor call.
    explicit TFailingForm(TComponent* owner) : TForm(owner) {
        new TButton(this);
        throw EReadError("half read", "failing.form", 3);
    }
};

// The same failure for a data module: its base destructor must free the component and remove the
// module from the screen's list.
class TFailingModule : public TDataModule {
public:
    explicit TFailingModule(TComponent* owner) : TDataModule(owner) {
        new TComponent(this);
        throw EReadError("half read");
    }
};

// A dialog: an OK button (mrOk), a Cancel button (mrCancel, cancel role), a
// button whose handler calls Close, and one that does nothing.
struct Dialog {
    // Must stay the first member, because the button initialisers below reach it through Add. It
    // owns the buttons, so the plain pointers are valid as long as the form lives.
    TOwned<TForm> form{new TForm(nullptr)};
    TButton* ok = Add(mrOk);
    TButton* cancel = Add(mrCancel);
    TButton* closer = Add(mrNone);
    TButton* idle = Add(mrNone);
    int closerClicks = 0;
    int okClicks = 0;

    // The handlers capture this, so a Dialog has to stay at the address where it was built.
    Dialog() {
        ok->SetDefault(true);
        cancel->SetCancel(true);
        // The button carries mrNone, so the click itself leaves the modal result alone and Close
        // decides it.
        closer->OnClick = TNotifyEvent(form.get(), [this](TObject*) {
            ++closerClicks;
            form->Close();
        });
        ok->OnClick = TNotifyEvent(form.get(), [this](TObject*) { ++okClicks; });
    }
    TButton* Add(TModalResult result) {
        auto* b = new TButton(form.get());
        // Ownership alone is not enough: a click finds the form to give its result to through the
        // parent.
        b->SetParent(form.get());
        b->SetModalResult(result);
        return b;
    }
};

}  // namespace

// ------------------------------------------------------------------ screen ---

TEST(Screen, ListsFormsAndDataModulesInCreationOrder) {
    // Indexes below count from these bases, so forms or modules listed earlier do not disturb the
    // checks.
    const int forms0 = Screen().GetFormCount();
    const int modules0 = Screen().GetDataModuleCount();
    TOwned<TForm> f1(new TForm(nullptr));
    TOwned<TDataModule> d1(new TDataModule(nullptr));
    auto* f2 = new TForm(f1.get());  // a form owned by another form is listed too
    auto* d2 = new TDataModule(d1.get());
    TOwned<TForm> f3(new TForm(nullptr));

    ASSERT_EQ(Screen().GetFormCount(), forms0 + 3);
    EXPECT_EQ(Screen().GetForm(forms0), f1.get());
    EXPECT_EQ(Screen().GetForm(forms0 + 1), f2);
    EXPECT_EQ(Screen().GetForm(forms0 + 2), f3.get());
    ASSERT_EQ(Screen().GetDataModuleCount(), modules0 + 2);
    EXPECT_EQ(Screen().GetDataModule(modules0), d1.get());
    EXPECT_EQ(Screen().GetDataModule(modules0 + 1), d2);
    // Valid indexes end at count - 1. With forms0 = 0 the forms stand at 0, 1 and 2, and both 3
    // and -1 throw.
    EXPECT_THROW(Screen().GetForm(forms0 + 3), EListError);
    EXPECT_THROW(Screen().GetForm(-1), EListError);
    EXPECT_THROW(Screen().GetDataModule(modules0 + 2), EListError);

    // Free takes a form or data module off the screen before its components go.
    bool f2Listed = true, d2Listed = true;
    // The witness is owned by f2 and dies with it. Its flag starts true, so only the witness's
    // destructor can clear it.
    new TWitness(f2, &f2Listed);
    new TWitness(d2, &d2Listed);
    f2->Free();
    d2->Free();
    EXPECT_FALSE(f2Listed);
    EXPECT_FALSE(d2Listed);
    EXPECT_EQ(Screen().GetFormCount(), forms0 + 2);
    // The list closes the gap: f3 moves from forms0 + 2 to forms0 + 1 and keeps its order.
    EXPECT_EQ(Screen().GetForm(forms0 + 1), f3.get());
    f1.reset();  // plain delete path as well as Free
    // release gives up ownership first, so the module is deleted once only.
    delete d1.release();
    EXPECT_EQ(Screen().GetFormCount(), forms0 + 1);
    EXPECT_EQ(Screen().GetForm(forms0), f3.get());
    EXPECT_EQ(Screen().GetDataModuleCount(), modules0);
}

TEST(Screen, AConstructorThatFailsLeavesNothingListed) {
    const auto before = FormsNow();
    const int modules0 = Screen().GetDataModuleCount();
    TOwned<TComponent> owner(new TComponent(nullptr));
    // An owner is passed so that the last check can show the failed form has left its owner's
    // component list too, not just the screen.
    EXPECT_THROW(new TFailingForm(owner.get()), EReadError);
    EXPECT_THROW(new TFailingModule(nullptr), EReadError);
    EXPECT_EQ(FormsNow(), before);
    EXPECT_EQ(Screen().GetDataModuleCount(), modules0);
    EXPECT_EQ(owner->ComponentCount(), 0);
}

// ---------------------------------------------------------------- creation ---

TEST(Forms, OnCreateRunsBeforeTheConstructorReturns) {
    TOwned<TProbeForm> f(new TProbeForm(nullptr));
    EXPECT_FALSE(f->read);  // no resource: nothing read
    EXPECT_EQ(f->ComponentCount(), 0);
    EXPECT_EQ(f->creates, 1);
    EXPECT_TRUE(f->createdDuringConstructor);
    EXPECT_EQ(f->sender_, f.get());
    EXPECT_FALSE(f->Visible());  // a form starts hidden

    // A form being designed does not run its handlers.
    TOwned<TComponent> designer(new TComponent(nullptr));
    // The owner must be in design state before the form is built, because OnCreate would otherwise
    // fire within the constructor.
    designer->SetDesigning(true);
    auto* d = new TProbeForm(designer.get());
    EXPECT_EQ(d->creates, 0);
    // An explicit request is held back as well, so the suppression does not depend on InitForm.
    d->DoCreate();
    EXPECT_EQ(d->creates, 0);

    // A data module created from code runs OnCreate when asked (as a reader does).
    TOwned<TDataModule> m(new TDataModule(nullptr));
    int moduleCreates = 0;
    // Adds 1 only when the sender is the module itself, so the final 1 checks the call and its
    // sender together.
    m->OnCreate = TNotifyEvent(m.get(), [&](TObject* s) { moduleCreates += s == m.get(); });
    m->DoCreate();
    EXPECT_EQ(moduleCreates, 1);
}

// ------------------------------------------------------------------- modal ---

TEST(Forms, ShowModalEndsByButtonsAndByTheCloseCommand) {
    struct Case {
        const char* name;
        // Runs inside the modal hook, while the form is modal and visible, and plays the part of
        // the user.
        std::function<void(Dialog&)> drive;
        TModalResult result;
        int closerClicks, okClicks;
        bool closedByHook = true;  // false: ShowModal closes it after the hook
    };
    const Case cases[] = {
        {"handler calls Close", [](Dialog& d) { d.closer->Click(); }, mrCancel, 1, 0},
        {"button with a result", [](Dialog& d) { d.ok->Click(); }, mrOk, 0, 1},
        {"result kept when the handler also closes",
         [](Dialog& d) {
             // The click hands mrRetry to the form before OnClick runs. Close then finds a result
             // already set and keeps it, where it would otherwise give mrCancel.
             d.closer->SetModalResult(mrRetry);
             d.closer->Click();
         },
         mrRetry, 1, 0},
        {"close command", [](Dialog& d) { d.form->PerformCloseCommand(); }, mrCancel, 0, 0},
        {"result set in code", [](Dialog& d) { d.form->SetModalResult(mrYes); }, mrYes, 0, 0},
        {"Enter presses the default button", [](Dialog& d) { EXPECT_TRUE(d.form->DialogKey(TDialogKey::Enter)); }, mrOk,
         0, 1},
        {"Escape presses the cancel button", [](Dialog& d) { EXPECT_TRUE(d.form->DialogKey(TDialogKey::Escape)); },
         mrCancel, 0, 0},
        {"a disabled default button ignores Enter",
         [](Dialog& d) {
             // DialogKey reports false because no button took the key. The result is still mrNone
             // when the hook ends, so ShowModal itself supplies mrCancel.
             d.ok->SetEnabled(false);
             EXPECT_FALSE(d.form->DialogKey(TDialogKey::Enter));
         },
         mrCancel, 0, 0, false},
        {"hook returns without closing", [](Dialog& d) { d.idle->Click(); }, mrCancel, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d;
        // No case expects mrAbort, so a stale value would show up as a wrong result.
        d.form->SetModalResult(mrAbort);  // reset by ShowModal
        bool wasModalAndVisible = false;
        // No case expects -1 either, so a hook that never ran fails the check on atHookEnd.
        TModalResult atHookEnd = -1;
        // The hook refers to d and the locals above. It is declared after them, so it is
        // uninstalled before they go.
        TModalLoopScope scope([&](TCustomForm& f) {
            EXPECT_EQ(&f, d.form.get());
            EXPECT_EQ(f.ModalResult(), mrNone);
            wasModalAndVisible = f.Modal() && f.Visible();
            c.drive(d);
            atHookEnd = f.ModalResult();
        });
        EXPECT_EQ(d.form->ShowModal(), c.result);
        EXPECT_TRUE(wasModalAndVisible);
        // For the idle button the hook ends with mrNone and ShowModal then returns mrCancel; for
        // the OK button mrOk is already there when the hook ends.
        EXPECT_EQ(atHookEnd, c.closedByHook ? c.result : mrNone);
        EXPECT_EQ(d.form->ModalResult(), c.result);
        EXPECT_FALSE(d.form->Modal());
        EXPECT_FALSE(d.form->Visible());
        EXPECT_EQ(d.closerClicks, c.closerClicks);
        EXPECT_EQ(d.okClicks, c.okClicks);
    }
}

TEST(Forms, ShowModalWithoutHookClosesAtOnce) {
    // With a null hook there is nothing to drive the dialog, and ShowModal returns mrCancel
    // without waiting and without a click.
    TModalLoopScope none(nullptr);
    Dialog d;
    EXPECT_EQ(d.form->ShowModal(), mrCancel);
    EXPECT_EQ(d.okClicks + d.closerClicks, 0);
}

TEST(Forms, NestedShowModal) {
    Dialog outer, inner;
    std::vector<std::string> trace;
    // The handler blocks in the inner ShowModal, so its trace entry is added only after the inner
    // dialog has closed.
    outer.idle->OnClick = TNotifyEvent(
        outer.form.get(), [&](TObject*) { trace.push_back("inner=" + std::to_string(inner.form->ShowModal())); });
    // One hook serves both levels. ShowModal calls it once for each dialog, and the form's address
    // tells which one it is.
    TModalLoopScope scope([&](TCustomForm& f) {
        if (&f == outer.form.get()) {
            trace.push_back("outer");
            outer.idle->Click();  // opens the inner dialog and returns when it has closed
            EXPECT_TRUE(outer.form->Modal());
            // idle carries mrNone and the inner mrOk went to the inner form, so the outer dialog
            // has no result yet and stays open.
            EXPECT_EQ(outer.form->ModalResult(), mrNone);
            outer.form->SetModalResult(mrYes);
        } else {
            trace.push_back("inner");
            EXPECT_TRUE(outer.form->Modal());
            inner.ok->Click();
        }
    });
    EXPECT_EQ(outer.form->ShowModal(), mrYes);
    // The inner hook call falls between the outer click and its return. mrOk is 1, hence
    // "inner=1".
    EXPECT_EQ(trace, (std::vector<std::string>{"outer", "inner", "inner=1"}));
}

TEST(Forms, ShowModalErrorsAndAHookThatDestroysTheForm) {
    Dialog d;
    {
        // The second ShowModal throws inside the hook, and the exception passes out through the
        // first one, which must still clear the modal state.
        TModalLoopScope scope([&](TCustomForm& f) { f.ShowModal(); });
        EXPECT_THROW(d.form->ShowModal(), EInvalidOperation);  // already modal
    }
    EXPECT_FALSE(d.form->Modal());
    {
        TModalLoopScope scope([](TCustomForm&) { throw EConvertError("driver failed"); });
        // The hook's exception reaches the caller with its type unchanged, and the form is hidden
        // and no longer modal afterwards.
        EXPECT_THROW(d.form->ShowModal(), EConvertError);
        EXPECT_FALSE(d.form->Modal());
        EXPECT_FALSE(d.form->Visible());
    }
    d.form->SetEnabled(false);
    EXPECT_THROW(d.form->ShowModal(), EInvalidOperation);
    d.form->SetEnabled(true);
    {
        TModalLoopScope scope([](TCustomForm& f) { f.Free(); });
        // Held by a plain pointer because the hook frees it; an owning pointer would delete it a
        // second time.
        TCustomForm* f = new TForm(nullptr);
        // The form is gone when the hook returns, so ShowModal has to answer mrCancel without
        // reading the form again.
        EXPECT_EQ(f->ShowModal(), mrCancel);
        auto forms = FormsNow();
        // f dangles here, so its address is searched for and its contents are not touched.
        EXPECT_EQ(std::find(forms.begin(), forms.end(), f), forms.end());
    }
}

TEST(Forms, ButtonGivesItsResultToTheFormItStandsOn) {
    TOwned<TForm> form(new TForm(nullptr));
    // The panel stands between button and form, so the form has to be found by climbing more than
    // one parent.
    auto* panel = new TWinControl(form.get());
    panel->SetParent(form.get());
    auto* b = new TButton(form.get());
    b->SetParent(panel);
    b->SetModalResult(mrNo);
    TModalResult seenInHandler = -1;
    b->OnClick = TNotifyEvent(form.get(), [&](TObject*) { seenInHandler = form->ModalResult(); });
    b->Click();
    EXPECT_EQ(seenInHandler, mrNo);  // the result is given before OnClick runs
    EXPECT_EQ(GetParentForm(b), form.get());

    auto* loose = new TButton(form.get());  // not parented: no form to tell
    loose->SetModalResult(mrOk);
    loose->Click();
    // The loose button's mrOk went nowhere, although the form owns it; mrNo from the first click
    // remains.
    EXPECT_EQ(form->ModalResult(), mrNo);
    EXPECT_EQ(GetParentForm(loose), nullptr);

    form->Show();
    EXPECT_TRUE(form->Visible());
    form->Close();  // a form that is not modal is hidden
    EXPECT_FALSE(form->Visible());
}

// ----------------------------------------------------- published properties ---

// Every published property of a new object reads its declared default, so a
// writer stores nothing for an untouched control.
TEST(StdCtrls, NewObjectsReadTheirDefaults) {
    TOwned<TComponent> owner(new TComponent(nullptr));
    std::vector<TComponent*> objects = {new TLabel(owner.get()), new TButton(owner.get()), new TCheckBox(owner.get()),
                                        new TForm(owner.get()), new TDataModule(owner.get())};
    for (TComponent* o : objects) {
        // AllProps includes inherited properties, so defaults declared in base classes are checked
        // on each concrete class too.
        for (const TPropInfo* p : o->ClassType().AllProps()) {
            SCOPED_TRACE(o->ClassName() + "." + p->Name);
            // An object property has no plain value to compare; it only has to yield a sub-object.
            if (p->Kind == TTypeKind::Object) {
                EXPECT_TRUE(p->GetObject && p->GetObject(*o));
                continue;
            }
            if (p->Default) {
                EXPECT_EQ(p->Get(*o), *p->Default);
            }
        }
        // The class must be registered under its own name, and the lookup must give the very same
        // class info, compared by address.
        EXPECT_EQ(GetClass(o->ClassName()), &o->ClassType());
    }
    const TClassInfo& button = TButton::StaticClass();
    for (const char* name : {"Caption", "Default", "Cancel", "ModalResult", "Enabled", "Font", "TabStop", "PopupMenu",
                             "OnClick", "TabOrder", "Visible"})
        EXPECT_NE(button.FindProp(name), nullptr) << name;
}

TEST(StdCtrls, PropertiesSetThroughTheTables) {
    TOwned<TForm> form(new TForm(nullptr));
    auto* b = new TButton(form.get());
    auto* menu = new TPopupMenu(form.get());
    const TClassInfo& ci = b->ClassType();
    ci.FindProp("Default")->Set(*b, TValue(true));
    ci.FindProp("ModalResult")->Set(*b, TValue(std::int64_t{mrOk}));
    ci.FindProp("Caption")->Set(*b, TValue(std::string("OK")));
    ci.FindProp("PopupMenu")->Set(*b, TValue(TComponentRef{menu}));
    EXPECT_TRUE(b->Default());
    EXPECT_EQ(b->ModalResult(), mrOk);
    EXPECT_EQ(b->Caption(), "OK");
    EXPECT_EQ(b->PopupMenu(), menu);
    EXPECT_EQ(ci.FindProp("ModalResult")->Get(*b), TValue(std::int64_t{1}));
    // Default now reads true, which differs from its declared default, so a writer would have to
    // store it.
    EXPECT_NE(ci.FindProp("Default")->Get(*b), *ci.FindProp("Default")->Default);
    // Values are not converted between kinds: an integer 1 is refused for a boolean property.
    EXPECT_THROW(ci.FindProp("Default")->Set(*b, TValue(std::int64_t{1})), EPropertyError);
    auto* font = dynamic_cast<TFont*>(ci.FindProp("Font")->GetObject(*b));
    // The table gives the button's own font rather than a copy, so changes made through it reach
    // the button.
    ASSERT_EQ(font, &b->Font());

    const TClassInfo& fi = form->ClassType();
    fi.FindProp("Position")->Set(*form, TValue(TIdent{"poScreenCenter"}));
    EXPECT_EQ(form->Position(), TPosition::poScreenCenter);
    EXPECT_EQ(fi.FindProp("Position")->Get(*form), TValue(TIdent{"poScreenCenter"}));
    EXPECT_THROW(fi.FindProp("Position")->Set(*form, TValue(TIdent{"poNowhere"})), EPropertyError);
    // The form's own Visible default keeps the place of the control's.
    auto props = fi.AllProps();
    auto visible = std::find_if(props.begin(), props.end(), [](auto* p) { return p->Name == "Visible"; });
    ASSERT_NE(visible, props.end());
    EXPECT_EQ((*visible)->Default, TValue(false));
    // Redeclaring a property replaces the inherited entry instead of adding a second one, and the
    // entry keeps its position ahead of TabOrder.
    EXPECT_EQ(std::count_if(props.begin(), props.end(), [](auto* p) { return p->Name == "Visible"; }), 1);
    EXPECT_LT(visible - props.begin(),
              std::find_if(props.begin(), props.end(), [](auto* p) { return p->Name == "TabOrder"; }) - props.begin());
}

TEST(StdCtrls, CheckedRaisesOnClickOnlyOnAChangeOutsideLoading) {
    TOwned<TForm> form(new TForm(nullptr));
    auto* box = new TCheckBox(form.get());
    std::vector<bool> seen;
    // Reads the box from within the handler, which shows that the new state is in place before the
    // event fires.
    box->OnClick = TNotifyEvent(form.get(), [&](TObject*) { seen.push_back(box->GetChecked()); });
    EXPECT_FALSE(box->GetChecked());
    box->SetChecked(false);
    box->SetChecked(true);
    box->SetChecked(true);
    box->Toggle();
    // Setting false on an unchecked box and the second true change nothing. The first true and the
    // Toggle back to false fire once each.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
    box->SetLoadingState(true, true);
    // While loading, the state is taken over but OnClick stays silent, so seen keeps its two
    // entries.
    box->ClassType().FindProp("Checked")->Set(*box, TValue(true));
    box->SetLoadingState(false, false);
    EXPECT_TRUE(box->Checked());
    EXPECT_EQ(seen.size(), 2u);
}

// ----------------------------------------------------------------- dialogs ---

TEST(Dialogs, RecorderCapturesMessagesAndRestoresTheService) {
    // With no recorder installed, a message goes to stderr with a newline added.
    testing::internal::CaptureStderr();
    ShowMessage("to stderr");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "to stderr\n");

    TMessageRecorder outer;
    ShowMessage("one");
    {
        TMessageRecorder inner;
        std::vector<std::string> whileShown;
        // The message is recorded before OnShow runs, so the count already includes it: "two" sees
        // 1 and the empty message sees 2.
        inner.OnShow = [&](const std::string& m) { whileShown.push_back(m + "@" + std::to_string(inner.Count())); };
        ShowMessage("two");
        ShowMessage("");
        EXPECT_EQ(inner.Messages(), (std::vector<std::string>{"two", ""}));
        EXPECT_EQ(whileShown, (std::vector<std::string>{"two@1", "@2"}));
    }
    ShowMessage("three");
    // "two" went to the inner recorder only. When that one ended, the outer recorder took over
    // again and received "three".
    EXPECT_EQ(outer.Messages(), (std::vector<std::string>{"one", "three"}));
    EXPECT_EQ(outer.Last(), "three");
}

// A widget set sees the windows of a form and its controls made when the form
// is shown, and hears of later changes.
TEST(Forms, ShowMakesWindowsWhenAWidgetSetIsInstalled) {
    struct Peer : TControlPeer {
        // Not owned: it points into the widget set, which therefore has to outlive the peers.
        std::vector<TControlChange>* log;
        void Changed(TControlChange what) override { log->push_back(what); }
    };
    struct Set : TWidgetSet {
        std::vector<TControl*> made;
        std::vector<TControlChange> changes;
        std::unique_ptr<TControlPeer> CreatePeer(TControl& c) override {
            made.push_back(&c);
            auto p = std::make_unique<Peer>();
            p->log = &changes;
            return p;
        }
    } ws;
    // Declared after ws, so the form is destroyed while the lists in ws still exist.
    TOwned<TForm> form(new TForm(nullptr));
    auto* b = new TButton(form.get());
    b->SetParent(form.get());
    SetWidgetSet(&ws);
    form->Show();
    // Taking the widget set out stops new peers from being made, but those already made still hear
    // of changes, as the Hide below shows.
    SetWidgetSet(nullptr);
    // The form's peer is made before that of the button standing on it.
    EXPECT_EQ(ws.made, (std::vector<TControl*>{form.get(), b}));
    form->Hide();
    EXPECT_EQ(ws.changes, (std::vector<TControlChange>{TControlChange::Visible}));
}
