// Forms and standard controls in Qt windows: geometry and captions, fonts
// and colours, buttons and dialog keys, check boxes, modal dialogs, message
// boxes, screenshots, and windows that come and go with their controls.
#include "ComCtrls.h"
#include "Dialogs.h"
#include "Forms.h"
#include "StdCtrls.h"

#include "QtTestSupport.h"

#include <QCheckBox>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

using namespace vcl;
using namespace vqt;
using namespace vqt::test;

namespace {

// Makes a control that the form both owns and shows: the constructor argument is the owner, which
// frees it, and SetParent puts it on the form. Callers keep the plain pointer and do not delete
// it.
template <class C>
C* Add(TCustomForm& form, int l, int t, int w, int h, const std::string& caption) {
    auto* c = new C(&form);
    c->SetParent(&form);
    c->SetBounds(l, t, w, h);
    c->SetCaption(caption);
    return c;
}

// A dialog as a form resource would give it.
struct Dialog {
    // Owns the form and through it the controls; the plain pointers below are good only while the
    // form lives.
    TOwned<TForm> form{new TForm(nullptr)};
    TLabel* label;
    TCheckBox* check;
    TButton* ok;
    TButton* cancel;
    TButton* other;
    int okClicks = 0, cancelClicks = 0, otherClicks = 0, checkClicks = 0;

    Dialog() {
        form->SetCaption("Structure editor");
        form->SetBounds(40, 30, 420, 300);
        form->SetBorderStyle(TFormBorderStyle::bsDialog);
        label = Add<TLabel>(*form, 8, 8, 120, 13, "&Datasets:");
        check = Add<TCheckBox>(*form, 8, 40, 150, 17, "Static");
        ok = Add<TButton>(*form, 160, 260, 75, 25, "OK");
        // Default makes Enter press this button, and the modal result is what ShowModal returns
        // once it is pressed. Cancel is tied to Escape in the same way.
        ok->SetDefault(true);
        ok->SetModalResult(mrOk);
        cancel = Add<TButton>(*form, 240, 260, 75, 25, "Cancel");
        cancel->SetCancel(true);
        cancel->SetModalResult(mrCancel);
        // Has no modal result, so pressing it leaves a modal dialog open; the nested dialog test
        // relies on that.
        other = Add<TButton>(*form, 320, 260, 75, 25, "Spy");
        // The handlers capture this, so a Dialog must stay where it was built as long as its form
        // can raise events.
        ok->OnClick = TNotifyEvent(form.get(), [this](TObject*) { ++okClicks; });
        cancel->OnClick = TNotifyEvent(form.get(), [this](TObject*) { ++cancelClicks; });
        other->OnClick = TNotifyEvent(form.get(), [this](TObject*) { ++otherClicks; });
        check->OnClick = TNotifyEvent(form.get(), [this](TObject*) { ++checkClicks; });
    }
    // Looked up afresh on each call, because DestroyHandle followed by Show gives the form a new
    // window.
    QWidget* Window() const { return WidgetOf(*form); }
};

TEST(QtForms, WidgetsStandAtTheModelsBoundsWithTheirCaptions) {
    Dialog d;
    d.form->Show();
    QWidget* w = d.Window();
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(w->isWindow());
    EXPECT_TRUE(w->isVisible());
    EXPECT_EQ(w->size(), QSize(420, 300));
    EXPECT_EQ(w->windowTitle(), "Structure editor");

    struct Case {
        TControl* control;
        QRect bounds;
        QString text;
    };
    const Case cases[] = {
        {d.label, {8, 8, 120, 13}, "Datasets:"},  // the accelerator mark is not shown
        {d.check, {8, 40, 150, 17}, "Static"},
        {d.ok, {160, 260, 75, 25}, "OK"},
        {d.cancel, {240, 260, 75, 25}, "Cancel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control->Caption());
        QWidget* cw = WidgetOf(*c.control);
        ASSERT_NE(cw, nullptr);
        EXPECT_EQ(cw->parentWidget(), w);
        EXPECT_EQ(cw->geometry(), c.bounds);
        EXPECT_TRUE(cw->isVisible());
        // The way back from widget to control must lead to the same object.
        EXPECT_EQ(ControlOf(cw), c.control);
        QString text;
        // Labels and buttons have no common class with text(), so both are tried; the check box is
        // a QAbstractButton too. Another kind of widget would leave the text empty and fail the
        // comparison.
        if (auto* l = qobject_cast<QLabel*>(cw)) text = l->text();
        else if (auto* b = qobject_cast<QAbstractButton*>(cw)) text = b->text();
        EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(qobject_cast<QPushButton*>(WidgetOf(*d.ok))->isDefault());
    EXPECT_FALSE(qobject_cast<QPushButton*>(WidgetOf(*d.cancel))->isDefault());
}

TEST(QtForms, TabMovesThroughTheControlsInTabOrder) {
    Dialog d;
    // This order differs from the order of creation, which is check, ok, cancel, other, so a chain
    // that merely followed creation would fail.
    d.other->SetTabOrder(0);
    d.check->SetTabOrder(1);
    d.cancel->SetTabOrder(2);
    d.ok->SetTabOrder(3);
    d.form->Show();
    // Qt's focus chain is a ring through all widgets of the window, also those that Tab skips. The
    // walk passes over widgets without a control and those that take no Tab focus.
    auto next = [](TControl* c) {
        QWidget* w = WidgetOf(*c)->nextInFocusChain();
        while (w && (!ControlOf(w) || !(w->focusPolicy() & Qt::TabFocus))) w = w->nextInFocusChain();
        return w ? ControlOf(w) : nullptr;
    };
    EXPECT_EQ(next(d.other), d.check);
    EXPECT_EQ(next(d.check), d.cancel);
    EXPECT_EQ(next(d.cancel), d.ok);
}

TEST(QtForms, ChangesByCodeShowAtOnce) {
    Dialog d;
    d.form->Show();
    d.label->SetBounds(20, 22, 90, 15);
    // A doubled mark stands for one visible "&", unlike the single one in "&Datasets:", which
    // vanishes.
    d.label->SetCaption("Fields && more");
    d.ok->SetVisible(false);
    d.cancel->SetEnabled(false);
    d.check->SetChecked(true);
    d.form->SetCaption("Edited");
    d.form->SetBounds(40, 30, 500, 320);
    // No events are processed between the changes and these checks, so the widgets must have been
    // updated inside the setters.
    EXPECT_EQ(WidgetOf(*d.label)->geometry(), QRect(20, 22, 90, 15));
    EXPECT_EQ(qobject_cast<QLabel*>(WidgetOf(*d.label))->text(), "Fields & more");
    EXPECT_FALSE(WidgetOf(*d.ok)->isVisible());
    EXPECT_FALSE(WidgetOf(*d.cancel)->isEnabled());
    EXPECT_TRUE(qobject_cast<QCheckBox*>(WidgetOf(*d.check))->isChecked());
    EXPECT_EQ(d.Window()->windowTitle(), "Edited");
    EXPECT_EQ(d.Window()->size(), QSize(500, 320));
    // A control put on the shown form gets its window at once.
    auto* late = Add<TLabel>(*d.form, 5, 100, 60, 13, "Late");
    ASSERT_NE(WidgetOf(*late), nullptr);
    EXPECT_EQ(WidgetOf(*late)->parentWidget(), d.Window());
    EXPECT_TRUE(WidgetOf(*late)->isVisible());
    // Hiding the form hides its window; the model's state follows Hide.
    d.form->Hide();
    EXPECT_FALSE(d.Window()->isVisible());
}

TEST(QtForms, HiddenControlsShowInDesignStateOnly) {
    Dialog d;
    d.ok->SetVisible(false);
    d.form->SetDesigning(true);
    d.form->Show();
    // In design state a control whose Visible is False still stands on the
    // form, so that it can be picked; the model keeps False.
    EXPECT_TRUE(WidgetOf(*d.ok)->isVisible());
    EXPECT_FALSE(d.ok->Visible());
    // The same rule for a control hidden while the form is already up, not before its first
    // showing.
    d.label->SetVisible(false);
    EXPECT_TRUE(WidgetOf(*d.label)->isVisible());
    // At run time the same controls are hidden.
    d.form->SetDesigning(false);
    // The window built in design state is dropped, so that Show builds one under the run-time
    // rules.
    d.form->DestroyHandle();
    d.form->Show();
    EXPECT_FALSE(WidgetOf(*d.ok)->isVisible());
    EXPECT_FALSE(WidgetOf(*d.label)->isVisible());
    // Never hidden, so it shows that the other two are missing because of their own Visible.
    EXPECT_TRUE(WidgetOf(*d.cancel)->isVisible());
}

TEST(QtForms, WindowsComeAndGoWithTheirControls) {
    Dialog d;
    d.form->Show();
    // QPointer turns null when the widget is deleted. That lets the test tell a widget that was
    // kept and put back from one that was destroyed and made again.
    QPointer<QWidget> label = WidgetOf(*d.label);
    // The form's window goes; the controls keep theirs, off any window.
    d.form->DestroyHandle();
    ASSERT_FALSE(label.isNull());
    EXPECT_EQ(label->parentWidget(), nullptr);
    EXPECT_FALSE(label->isVisible());
    // A new window for the form takes them back.
    d.form->Show();
    EXPECT_EQ(label->parentWidget(), d.Window());
    EXPECT_TRUE(label->isVisible());
    EXPECT_EQ(label->geometry(), QRect(8, 8, 120, 13));
    // A control leaving the form leaves its window; destroying it destroys its widget.
    d.check->SetParent(nullptr);
    // Only the parent is gone: the form still owns the check box, which keeps its widget.
    EXPECT_EQ(WidgetOf(*d.check)->parentWidget(), nullptr);
    // Deleted directly although the form owns it; d.label dangles from here on and must not be
    // used again.
    delete d.label;
    EXPECT_TRUE(label.isNull());
}

TEST(QtForms, FontsFallBackToTheSystemSansSerifWithThePixelHeight) {
    Dialog d;
    // This change gives the label a font of its own, so it no longer follows the form's font when
    // that changes below.
    d.label->Font().SetColor(clRed);
    d.form->Show();
    // The default font, "MS Sans Serif", is not installed here.
    ASSERT_FALSE(QFontDatabase::families().contains("MS Sans Serif", Qt::CaseInsensitive));
    // QFontInfo tells which font is really used after matching, while a QFont only repeats what
    // was asked for.
    const QFontInfo formFont(d.Window()->font());
    EXPECT_TRUE(QFontDatabase::families().contains(formFont.family(), Qt::CaseInsensitive))
        << formFont.family().toStdString();
    EXPECT_EQ(formFont.pixelSize(), 11);
    // An installed font is taken as named, with its pixel height and style.
    d.form->Font().SetName("DejaVu Serif");
    // A negative height is the height of the characters in pixels, so -15 gives a pixel size of
    // 15.
    d.form->Font().SetHeight(-15);
    d.form->Font().SetStyle(fsBold);
    const QFontInfo named(d.Window()->font());
    EXPECT_EQ(named.family(), "DejaVu Serif");
    EXPECT_EQ(named.pixelSize(), 15);
    EXPECT_TRUE(named.bold());
    // Controls whose font was never changed follow the form's.
    EXPECT_EQ(QFontInfo(WidgetOf(*d.ok)->font()).pixelSize(), 15);
    EXPECT_EQ(QFontInfo(WidgetOf(*d.ok)->font()).family(), "DejaVu Serif");
    // The label has its own font: the default face, in red.
    EXPECT_EQ(QFontInfo(WidgetOf(*d.label)->font()).pixelSize(), 11);
    EXPECT_EQ(WidgetOf(*d.label)->palette().color(QPalette::WindowText), QColor(255, 0, 0));
    EXPECT_EQ(ToQColor(clNavy), QColor(0, 0, 128));
    // A positive height is the cell's: the characters are smaller.
    TFont cell;
    cell.SetName("DejaVu Sans");
    cell.SetHeight(20);
    // QFontMetrics::height is ascent plus descent, the whole cell. It must fit into 20 pixels, and
    // the lower bound of 17 rules out a font far too small for it.
    EXPECT_LE(QFontMetrics(ToQFont(cell)).height(), 20);
    EXPECT_GE(QFontMetrics(ToQFont(cell)).height(), 17);
}

TEST(QtForms, EnterPressesTheDefaultOrFocusedButtonAndEscapeTheCancelButton) {
    Dialog d;
    d.form->Show();
    // The key goes to the window and not to a button, so it is the form that has to find the
    // default button. The form is not modal here, so the press does not end the test's dialog.
    QTest::keyClick(d.Window(), Qt::Key_Return);
    EXPECT_EQ(d.okClicks, 1);
    QTest::keyClick(d.Window(), Qt::Key_Escape);
    EXPECT_EQ(d.cancelClicks, 1);
    // With the focus on another button, Enter presses that one.
    WidgetOf(*d.other)->setFocus();
    // Key_Enter with the keypad modifier is the numeric keypad's key and Key_Return the main one,
    // so both are covered. The unchanged okClicks below shows that the default button did not fire
    // as well.
    QTest::keyClick(WidgetOf(*d.other), Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(d.otherClicks, 1);
    EXPECT_EQ(d.okClicks, 1);
    // A disabled default button takes no Enter.
    d.ok->SetEnabled(false);
    QTest::keyClick(d.Window(), Qt::Key_Return);
    EXPECT_EQ(d.okClicks, 1);
}

TEST(QtForms, ClickingTheCheckBoxSetsCheckedThroughTheModel) {
    Dialog d;
    d.form->Show();
    auto* box = qobject_cast<QCheckBox*>(WidgetOf(*d.check));
    // Aims at the box at the left edge. The middle of the 150 pixel wide widget could lie beyond
    // the short text, where a click need not count.
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_TRUE(d.check->Checked());
    EXPECT_EQ(d.checkClicks, 1);
    // A change by code shows, and runs the model's OnClick only.
    d.check->SetChecked(false);
    EXPECT_FALSE(box->isChecked());
    // Exactly one more: if the widget's own change signal came back into the model, the handler
    // would run more often.
    EXPECT_EQ(d.checkClicks, 2);
    // A handler that refuses the change: the box shows the model's state.
    d.check->OnClick = TNotifyEvent(d.form.get(), [&](TObject*) { d.check->SetChecked(false); });
    QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
    EXPECT_FALSE(d.check->Checked());
    EXPECT_FALSE(box->isChecked());
}

TEST(QtForms, ShowModalRunsUntilTheDialogIsClosedAsAPersonWould) {
    struct Case {
        const char* name;
        std::function<void(Dialog&)> act;
        TModalResult result;
    };
    // Closing the window and hiding the form press no button, yet both must give mrCancel.
    const Case cases[] = {
        {"OK button", [](Dialog& d) { QTest::mouseClick(WidgetOf(*d.ok), Qt::LeftButton); }, mrOk},
        {"Enter", [](Dialog& d) { QTest::keyClick(d.Window(), Qt::Key_Return); }, mrOk},
        {"Escape", [](Dialog& d) { QTest::keyClick(d.Window(), Qt::Key_Escape); }, mrCancel},
        {"window's close command", [](Dialog& d) { d.Window()->close(); }, mrCancel},
        {"hidden by code", [](Dialog& d) { d.form->Hide(); }, mrCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Dialog d;
        bool modalWhileShown = false;
        // ShowModal blocks, so the state of the open dialog can only be seen from inside its loop.
        // The timer is due at once but cannot fire before that loop handles events.
        TLater act([&] {
            modalWhileShown = d.Window() && d.Window()->isVisible() && d.Window()->isModal() &&
                              QApplication::activeModalWidget() == d.Window();
            c.act(d);
        });
        // Ends a loop that hangs. No case expects mrAbort, so a hang shows up as a wrong result;
        // the timer dies with the round and cannot reach the next dialog.
        TLater watchdog([&] { d.form->SetModalResult(mrAbort); }, 10000);
        EXPECT_EQ(d.form->ShowModal(), c.result);
        EXPECT_TRUE(modalWhileShown);
        // Closing must also take back the modal state, not only hide the window.
        EXPECT_FALSE(d.form->Visible());
        EXPECT_FALSE(d.Window()->isVisible());
        EXPECT_FALSE(d.Window()->isModal());
    }
}

TEST(QtForms, ADialogOpensAnotherModalDialog) {
    Dialog outer, inner;
    TModalResult innerResult = mrNone;
    outer.other->OnClick = TNotifyEvent(outer.form.get(), [&](TObject*) {
        // Lives in the handler, which stays on the stack while the inner ShowModal blocks, so the
        // timer can fire in the inner loop.
        TLater closeInner([&] { QTest::mouseClick(WidgetOf(*inner.ok), Qt::LeftButton); }, 10);
        innerResult = inner.form->ShowModal();
        // With the inner loop over, the outer dialog must be the active modal window again.
        EXPECT_EQ(QApplication::activeModalWidget(), outer.Window());
    });
    TLater act([&] { QTest::mouseClick(WidgetOf(*outer.other), Qt::LeftButton); });
    // The delays set the order: the outer dialog's button at once, the inner OK 10 ms after that,
    // and this close at 100 ms, when the inner loop should be over.
    TLater closeOuter([&] { outer.Window()->close(); }, 100);
    TLater watchdog(
        [&] {
            // Either loop may be the one that hangs, so both forms get a result.
            outer.form->SetModalResult(mrAbort);
            inner.form->SetModalResult(mrAbort);
        },
        10000);
    EXPECT_EQ(outer.form->ShowModal(), mrCancel);
    EXPECT_EQ(innerResult, mrOk);
    EXPECT_EQ(inner.okClicks, 1);
}

// The test program's application is already alive, so the constructor has to throw and no second
// object comes about.
TEST(QtForms, OnlyOneApplicationAtATime) { EXPECT_THROW(TQtApplication second(true), EInvalidOperation); }

TEST(QtForms, ADialogFreedByItsOwnButtonEndsTheModalLoop) {
    // A plain pointer, because the form frees itself in its button's handler and an owner would
    // free it a second time.
    auto* form = new TForm(nullptr);
    form->SetBounds(0, 0, 200, 100);
    auto* b = Add<TButton>(*form, 10, 10, 75, 25, "Free");
    b->OnClick = TNotifyEvent(form, [form](TObject*) { form->Free(); });
    // Becomes false once the form is destroyed. The watchdog needs it, since by then the plain
    // pointer may dangle.
    TGuard<TForm> alive(form);
    TLater act([&] { QTest::mouseClick(WidgetOf(*b), Qt::LeftButton); });
    TLater watchdog(
        [&] {
            if (alive) alive->SetModalResult(mrAbort);
        },
        10000);
    // The form is destroyed while its own ShowModal is running, and the call must still return
    // normally. After it neither form nor b may be used.
    EXPECT_EQ(form->ShowModal(), mrCancel);
    EXPECT_FALSE(alive);
    ProcessEvents();  // the widget goes once its click has been delivered
}

TEST(QtForms, ShowMessageBlocksUntilTheBoxIsClosed) {
    QString shown;
    bool closed = false;
    // Runs in the message box's own loop, as ShowMessage does not return before the box is closed.
    // The delay gives the box time to become the active modal window.
    TLater close(
        [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown = box->text();
                closed = true;
                box->button(QMessageBox::Ok)->click();
            }
        },
        50);
    TLater watchdog(
        [&] {
            // The box is made inside ShowMessage and the test has no pointer to it, so the
            // watchdog searches the top-level windows.
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(w)) box->done(0);
        },
        10000);
    ShowMessage("OnDelNode");
    EXPECT_TRUE(closed);
    EXPECT_EQ(shown, "OnDelNode");
}

TEST(QtForms, AnErrorInAHandlerIsReportedAndDoesNotCrossQt) {
    Dialog d;
    d.form->Show();
    // Qt does not support exceptions passing through its event delivery, so this one must be
    // caught on the way and given to the exception handler as text.
    d.other->OnClick = TNotifyEvent(d.form.get(), [](TObject*) { throw EInvalidOperation("Spy found nothing"); });
    std::vector<std::string> reports;
    TExceptionHandler previous = SetExceptionHandler([&](const std::string& m) { reports.push_back(m); });
    QTest::mouseClick(WidgetOf(*d.other), Qt::LeftButton);
    // Put back before the assertions: an ASSERT that fails leaves the test at once, and the
    // handler refers to the local list of reports.
    SetExceptionHandler(std::move(previous));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Spy found nothing");
}

TEST(QtForms, ExecRunsUntilEveryFormIsClosed) {
    Dialog a, b;
    a.form->Show();
    b.form->Show();
    // The closings are staggered, so Exec has to keep running with one form left and return only
    // after the second.
    TLater closeA([&] { a.Window()->close(); }, 10);
    TLater closeB([&] { b.Window()->close(); }, 30);
    // Exit code 7 differs from the expected 0, so a run ended by the watchdog fails.
    TLater watchdog([] { QCoreApplication::exit(7); }, 10000);
    // Exec runs while some form is shown; other tests' forms are gone.
    EXPECT_EQ(App().Exec(), 0);
    EXPECT_TRUE(watchdog.Pending());  // ended by the closing, not the watchdog
    EXPECT_FALSE(a.Window()->isVisible());
    EXPECT_FALSE(b.Window()->isVisible());
}

TEST(QtForms, AScreenshotHasTheFormsSizeAndShowsItsControls) {
    Dialog d;
    auto* tree = new TTreeView(d.form.get());
    tree->SetParent(d.form.get());
    tree->SetBounds(8, 64, 200, 180);
    TTreeNode* top = tree->Items().AddChild(nullptr, "Customers");
    tree->Items().AddChild(top, "Alice");
    // Opens the node so that its child has a row in the picture too.
    top->Expand(false);
    // Never shown: the picture is made all the same.
    const QImage image = RenderToImage(*d.form);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(420, 300));
    // Sampled at (418, 2), near the top right corner, where no control stands.
    const QRgb background = image.pixel(image.width() - 2, 2);
    int differing = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            colours.insert(p);
            if (p != background) ++differing;
        }
    // The bound is 420 * 300 / 20 = 6300 pixels, while the tree alone covers 200 * 180 = 36000.
    EXPECT_GT(differing, image.width() * image.height() / 20);  // the tree's white area and more
    EXPECT_GT(colours.size(), 10);                              // text, frames, buttons
    // Text is drawn inside the label's area.
    int labelInk = 0;
    // The label's bounds, 8, 8, 120, 13, give x from 8 to 127 and y from 8 to 20.
    for (int y = 8; y < 21; ++y)
        for (int x = 8; x < 128; ++x)
            if (image.pixel(x, y) != background) ++labelInk;
    EXPECT_GT(labelInk, 20);

    const std::string path = (std::filesystem::temp_directory_path() / "vesker-qt-shot.png").string();
    SaveScreenshot(*d.form, path);
    // Reading the file back shows that a complete image was written, not just that a file exists.
    QImage read(QString::fromStdString(path));
    EXPECT_EQ(read.size(), QSize(420, 300));
    std::filesystem::remove(path);
    // A folder that does not exist must raise an error and not be passed over in silence.
    EXPECT_THROW(SaveScreenshot(*d.form, "/no-such-folder/shot.png"), EFOpenError);
}

}  // namespace
