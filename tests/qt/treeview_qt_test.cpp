// Tree views in Qt windows: a person's clicks, double-clicks, expand buttons
// and edits reach the model through its user entry points; changes made by
// code show at once and never come back; large trees are mirrored
// incrementally or with one reset per update batch.
#include "ComCtrls.h"
#include "Forms.h"
#include "ImgList.h"
#include "QtTreeView.h"

#include "QtTestSupport.h"

#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

using namespace vcl;
using namespace vqt;
using namespace vqt::test;

namespace {

// Shared fixture: a form with one tree covering it, holding two collapsed roots, Customers (Alice,
// Bob) and Orders (1001). The tests drive the Qt widget with synthetic mouse and key events, then
// compare the control's own state with what the view and its item model show. googletest builds a
// new fixture for each test, so the recorded events start out empty.
class QtTree : public ::testing::Test {
protected:
    // Keeps the form until the fixture goes. The tree and node pointers below are plain
    // references, and a test that frees the form itself must first release it from here.
    TOwned<TForm> form{new TForm(nullptr)};
    TTreeView* tree = nullptr;
    TTreeNode *customers = nullptr, *alice = nullptr, *bob = nullptr, *orders = nullptr, *order = nullptr;
    std::vector<TTreeNode*> changes;  // OnChange, in order
    int clicks = 0, dblClicks = 0;
    // Stays -1 until OnClick runs, so a click that never came differs from one that came before
    // the change was reported, which would leave 0.
    int changesAtClick = -1;  // changes seen when OnClick ran

    void SetUp() override {
        form->SetBounds(0, 0, 300, 400);
        tree = new TTreeView(form.get());
        tree->SetParent(form.get());
        tree->SetBounds(0, 0, 300, 400);
        customers = tree->Items().AddChild(nullptr, "Customers");
        alice = tree->Items().AddChild(customers, "Alice");
        bob = tree->Items().AddChild(customers, "Bob");
        orders = tree->Items().AddChild(nullptr, "Orders");
        order = tree->Items().AddChild(orders, "1001");
        tree->OnChange = TTVChangedEvent(form.get(), [this](TObject*, TTreeNode* n) { changes.push_back(n); });
        // Storing the number of changes seen so far turns the order of the two events into a
        // value: after a first selecting click, 1 means OnChange had already run.
        tree->OnClick = TNotifyEvent(form.get(), [this](TObject*) {
            ++clicks;
            changesAtClick = static_cast<int>(changes.size());
        });
        tree->OnDblClick = TNotifyEvent(form.get(), [this](TObject*) { ++dblClicks; });
        // The nodes are added before the window is shown, and pending events run before the test
        // body, so a test starts from a window that is already up.
        form->Show();
        ProcessEvents();
    }

    // Looked up on every call rather than kept in a member, because a test may destroy the handle
    // and have another made, which would leave a stored pointer dangling. The result is null if
    // the widget is not a QTreeView.
    QTreeView* View() const { return qobject_cast<QTreeView*>(WidgetOf(*tree)); }
    QAbstractItemModel* Model() const { return View()->model(); }
    // Finds a row by the text it shows now, so after a rename only the new text works; a text that
    // is gone gives an invalid index.
    QModelIndex Index(const char* text) const { return FindText(Model(), text); }
    // visualRect answers in viewport coordinates, which is why the mouse events go to
    // View()->viewport() and not to the view. A node under a collapsed parent has no rectangle, so
    // tests expand the parent before asking for its centre.
    QPoint Center(const char* text) const { return View()->visualRect(Index(text)).center(); }
    // The middle of a node's expand button.
    QPoint Button(const char* text) const {
        // An item's rectangle starts to the right of its indentation, and the button sits in the
        // last indentation step before it. With an indentation of 20 and a left edge at 40, the
        // click lands at x = 30.
        QRect r = View()->visualRect(Index(text));
        return QPoint(r.left() - View()->indentation() / 2, r.center().y());
    }
    // The view's side of the selection, to be compared with tree->Selected(), the control's side.
    // The model keeps the node's address in each index, so nodes are compared by identity and
    // equal texts cannot be confused.
    TTreeNode* Current() const {
        QModelIndex i = View()->currentIndex();
        return i.isValid() ? static_cast<TTreeNode*>(i.internalPointer()) : nullptr;
    }
};

TEST_F(QtTree, MirrorsTextsHierarchyAndStatesAtCreation) {
    ASSERT_NE(View(), nullptr);
    EXPECT_EQ(View()->geometry(), QRect(0, 0, 300, 400));
    EXPECT_EQ(ControlAt(View()->viewport()), tree);
    ASSERT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(Model()->index(0, 0).data().toString(), "Customers");
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 2);
    EXPECT_EQ(Index("Bob").parent(), Index("Customers"));
    EXPECT_EQ(Index("Bob").row(), 1);
    // A view made for a model that has states shows them.
    tree->DestroyHandle();
    // Both states are set while no widget exists, so the view made by HandleNeeded can only learn
    // them by reading the tree.
    customers->Expand(false);
    tree->SetSelection(order);
    // Drops anything the selection above recorded, so the emptiness check at the end speaks only
    // of creating the view.
    changes.clear();
    tree->HandleNeeded();
    EXPECT_TRUE(View()->isExpanded(Index("Customers")));
    EXPECT_FALSE(View()->isExpanded(Index("Orders")));
    // 1001 lies under the collapsed Orders, so the current row can be one that is not on screen.
    EXPECT_EQ(Current(), order);
    EXPECT_TRUE(changes.empty());
}

TEST_F(QtTree, AClickSelectsThroughTheModelBeforeTheClickEnds) {
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Center("Orders"));
    // No event loop ran between the click and here.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0], orders);
    EXPECT_EQ(tree->Selected(), orders);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(changesAtClick, 1);  // the change ran first
    // Runs whatever the click left queued; a second, delayed notice would raise the count here.
    ProcessEvents();
    EXPECT_EQ(changes.size(), 1u);
    // Clicking the selected node again selects nothing new.
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Center("Orders"));
    EXPECT_EQ(changes.size(), 1u);
    // Keys move the selection too.
    QTest::keyClick(View(), Qt::Key_Up);
    // Customers is collapsed, so the row above Orders is Customers itself and not Bob.
    EXPECT_EQ(tree->Selected(), customers);
    EXPECT_EQ(changes.size(), 2u);
    // A click below the last node leaves the selection.
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, QPoint(50, 380));
    // The two roots fill only the top of the 400 pixel high view, so y = 380 hits no row. The
    // control and the view are both checked, since either could lose the selection alone.
    EXPECT_EQ(tree->Selected(), customers);
    EXPECT_EQ(Current(), customers);
}

TEST_F(QtTree, ADoubleClickSelectsThenReachesDblClick) {
    const QPoint at = Center("Customers");
    // A double-click reaches a widget as press, release, double-click in place of the second
    // press, and release. The first pair does the selecting and gives the one OnClick.
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(tree->Selected(), customers);
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(dblClicks, 1);
    EXPECT_EQ(clicks, 1);  // the first click's; the double-click is no second click
    // The double-click expands nothing by itself: that is the model's to do.
    EXPECT_FALSE(customers->Expanded());
    EXPECT_FALSE(View()->isExpanded(Index("Customers")));
}

TEST_F(QtTree, ADoubleClickHandlerThatGrowsAndExpandsTheNodeShowsItsChildren) {
    TTreeNode* leaf = order;
    // Takes the place of the fixture's counter. It asks for Selected(), so it depends on the first
    // press having selected the node already, and it changes the tree while the view is still
    // handling the mouse event.
    tree->OnDblClick = TNotifyEvent(form.get(), [&](TObject*) {
        TTreeNode* n = tree->Selected();
        tree->Items().AddChild(n, "Line 1");
        tree->Items().AddChild(n, "Line 2");
        n->Expand(false);
    });
    // Without this, 1001 would have no place on screen to click.
    orders->Expand(false);
    ProcessEvents();
    const QPoint at = Center("1001");
    QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(tree->Selected(), leaf);
    // Rows and expansion are checked before events run, so they must be right as soon as the
    // handler returns; the children's rectangles are checked only after events have run.
    EXPECT_EQ(Model()->rowCount(Index("1001")), 2);
    EXPECT_TRUE(View()->isExpanded(Index("1001")));
    ProcessEvents();
    EXPECT_TRUE(View()->visualRect(Index("Line 2")).isValid());
}

TEST_F(QtTree, TheExpandButtonChangesExpandedAndSelectsNothing) {
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Button("Customers"));
    EXPECT_TRUE(customers->Expanded());
    EXPECT_TRUE(View()->isExpanded(Index("Customers")));
    // The button press must not count as a click on the row, so neither the selection nor OnChange
    // may react.
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_TRUE(changes.empty());
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Button("Customers"));
    EXPECT_FALSE(customers->Expanded());
    EXPECT_TRUE(changes.empty());
    // The keys expand and collapse the selected node.
    tree->SetSelection(orders);
    QTest::keyClick(View(), Qt::Key_Right);
    EXPECT_TRUE(orders->Expanded());
    QTest::keyClick(View(), Qt::Key_Left);
    EXPECT_FALSE(orders->Expanded());
}

TEST_F(QtTree, ChangesByCodeShowAtOnceAndNeverComeBack) {
    tree->SetSelection(bob);
    EXPECT_EQ(Current(), bob);
    // If the view reported its new current row back as a person's choice, there would be two
    // entries.
    EXPECT_EQ(changes.size(), 1u);  // the model's own notice only
    // The selected node's parent is not expanded: selecting expands nothing.
    EXPECT_FALSE(customers->Expanded());
    EXPECT_FALSE(View()->isExpanded(Index("Customers")));

    customers->Expand(false);
    EXPECT_TRUE(View()->isExpanded(Index("Customers")));
    bob->SetText("Robert");
    EXPECT_EQ(Index("Robert").row(), 1);
    // With Aaron put first and Beth before Robert, the children read Aaron 0, Alice 1, Beth 2,
    // Robert 3. The selected node moves from row 1 to row 3 and must stay current, as must the
    // parent's expansion.
    TTreeNode* first = tree->Items().AddChildFirst(customers, "Aaron");
    TTreeNode* before = tree->Items().Insert(bob, "Beth");
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 4);
    EXPECT_EQ(Index("Aaron").row(), 0);
    EXPECT_EQ(Index("Beth").row(), 2);
    EXPECT_EQ(Index("Robert").row(), 3);
    EXPECT_EQ(Current(), bob);
    EXPECT_TRUE(View()->isExpanded(Index("Customers")));
    before->Delete();
    first->Delete();
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 2);
    EXPECT_EQ(Current(), bob);

    // Deleting the selected node: the model reports the lost selection once,
    // and the view's own move off the removed row is not taken as a choice.
    bob->Delete();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[1], nullptr);
    EXPECT_EQ(tree->Selected(), nullptr);
    EXPECT_EQ(Current(), nullptr);
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 1);
    // A late move of the view's current row to a neighbour would arrive here as a third change.
    ProcessEvents();
    EXPECT_EQ(changes.size(), 2u);

    customers->DeleteChildren();
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 0);
    // Nothing is selected any more, so emptying the tree adds no change; the count is still 2 at
    // the end. Adding a root afterwards checks that the model still follows a tree that was
    // emptied.
    tree->Items().Clear();
    EXPECT_EQ(Model()->rowCount(), 0);
    tree->Items().AddChild(nullptr, "Fresh");
    EXPECT_EQ(Model()->rowCount(), 1);
    EXPECT_EQ(Model()->index(0, 0).data().toString(), "Fresh");
    EXPECT_EQ(changes.size(), 2u);
}

TEST_F(QtTree, EditingInPlaceGoesThroughTheModel) {
    // One row per outcome of an in-place edit. In each, "Zed" is typed only if an editor opens;
    // for "changed by OnEdited" the handler turns it into "ZED" before it is stored.
    struct Case {
        const char* name;
        bool readOnly;
        bool allow;        // OnEditing's answer
        bool upper;        // OnEdited makes the text upper case
        const char* text;  // the node's text afterwards
    };
    const Case cases[] = {
        {"edited", false, true, false, "Zed"},
        {"changed by OnEdited", false, true, true, "ZED"},
        {"read-only", true, true, false, "Alice"},
        {"refused by OnEditing", false, false, false, "Alice"},
    };
    customers->Expand(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the text left by the case before, which may be "Zed" or "ZED".
        alice->SetText("Alice");
        tree->SetReadOnly(c.readOnly);
        int editing = 0;
        tree->OnEditing = TTVEditingEvent(form.get(), [&](TObject*, TTreeNode*, bool& allow) {
            ++editing;
            allow = c.allow;
        });
        // The handler gets the text by reference, so what it leaves in the string is what the node
        // receives.
        tree->OnEdited = TTVEditedEvent(form.get(), [&](TObject*, TTreeNode*, std::string& s) {
            if (c.upper)
                for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        });
        tree->SetSelection(alice);
        View()->setFocus();
        QTest::keyClick(View(), Qt::Key_F2);
        auto* editor = View()->findChild<QLineEdit*>();
        // A line edit that exists but is hidden does not count as an open editor.
        const bool opened = editor && editor->isVisible();
        EXPECT_EQ(opened, !c.readOnly && c.allow);
        // A read-only tree refuses before asking, so OnEditing is not called at all; when the
        // handler itself refuses, it has been asked once.
        EXPECT_EQ(editing, c.readOnly ? 0 : 1);
        if (opened) {
            // Typing then replaces "Alice" instead of adding to it.
            editor->selectAll();
            QTest::keyClicks(editor, "Zed");
            QTest::keyClick(editor, Qt::Key_Return);
            // Qt's standard item delegate commits on Return through a queued call, so the node's
            // text is read only after pending events have run.
            ProcessEvents();
        }
        EXPECT_EQ(alice->Text(), c.text);
        EXPECT_EQ(Index(c.text).isValid(), true);
    }
}

TEST_F(QtTree, HideSelectionDecidesWhetherTheSelectionShowsWithoutFocus) {
    const QPalette app = QGuiApplication::palette();
    // The fixture never sets HideSelection, so this is the default: the inactive highlight differs
    // from the application's active one. Switching it off makes the two equal, so the selection
    // keeps its full colour.
    EXPECT_NE(View()->palette().color(QPalette::Inactive, QPalette::Highlight),
              app.color(QPalette::Active, QPalette::Highlight));
    tree->SetHideSelection(false);
    EXPECT_EQ(View()->palette().color(QPalette::Inactive, QPalette::Highlight),
              app.color(QPalette::Active, QPalette::Highlight));
}

TEST_F(QtTree, ImagesComeFromTheImageListsIndexes) {
    EXPECT_TRUE(Index("Orders").data(Qt::DecorationRole).isNull());
    // Local to this test, while the tree lives on until the fixture goes; the list must be
    // detached before the body ends.
    TImageList images(nullptr);
    images.SetWidth(16);
    images.SetHeight(16);
    tree->SetImages(&images);
    orders->SetImageIndex(3);
    orders->SetSelectedIndex(4);
    const QPixmap plain = Index("Orders").data(Qt::DecorationRole).value<QPixmap>();
    const QPixmap other = Index("Customers").data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_EQ(plain.size(), QSize(16, 16));
    // The centre pixel stands for the whole picture: Orders has index 3 and Customers its default,
    // so the colours must differ.
    EXPECT_NE(plain.toImage().pixel(8, 8), other.toImage().pixel(8, 8));
    // Selecting switches the node from its image index 3 to its selected index 4, so the same row
    // now yields another picture.
    tree->SetSelection(orders);
    const QPixmap selected = Index("Orders").data(Qt::DecorationRole).value<QPixmap>();
    EXPECT_NE(selected.toImage().pixel(8, 8), plain.toImage().pixel(8, 8));
    EXPECT_EQ(View()->iconSize(), QSize(16, 16));
    tree->SetImages(nullptr);
    EXPECT_TRUE(Index("Orders").data(Qt::DecorationRole).isNull());
}

TEST_F(QtTree, ABatchOfAHundredThousandNodesIsOneReset) {
    // The spies watch this one model object from here on, so the rows made by the fixture are not
    // counted.
    QSignalSpy resets(Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(Model(), &QAbstractItemModel::rowsInserted);
    tree->Items().BeginUpdate();
    tree->Items().Clear();
    TTreeNode* chosen = nullptr;
    for (int i = 0; i < 1000; ++i) {
        TTreeNode* top = tree->Items().AddChild(nullptr, "Top " + std::to_string(i));
        for (int j = 0; j < 99; ++j)
            tree->Items().AddChild(top, "Child " + std::to_string(i) + "." + std::to_string(j));
        // One node in the middle gets an expansion and a selected last child, "Child 500.98", to
        // show that states set during the batch survive the reset.
        if (i == 500) {
            top->Expand(false);
            chosen = top->GetLastChild();
        }
    }
    // Nothing was selected when Clear ran, so this selection is the single change counted at the
    // end.
    tree->SetSelection(chosen);
    tree->Items().EndUpdate();
    // 1000 roots with 99 children each: 1000 * (1 + 99) = 100000.
    EXPECT_EQ(tree->Items().Count(), 100000);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(inserts.count(), 0);
    ASSERT_EQ(Model()->rowCount(), 1000);
    const QModelIndex top = Model()->index(500, 0);
    EXPECT_EQ(top.data().toString(), "Top 500");
    ASSERT_EQ(Model()->rowCount(top), 99);
    EXPECT_EQ(Model()->index(98, 0, top).data().toString(), "Child 500.98");
    EXPECT_TRUE(View()->isExpanded(top));
    EXPECT_FALSE(View()->isExpanded(Model()->index(499, 0)));
    EXPECT_EQ(Current(), chosen);
    int rows = 0;
    // Walks the Qt model itself, one for each root plus its children, so the total does not rest
    // on the tree's own count.
    for (int i = 0; i < Model()->rowCount(); ++i) rows += 1 + Model()->rowCount(Model()->index(i, 0));
    EXPECT_EQ(rows, 100000);
    ProcessEvents();
    // Only the model's own notices: the clear, and the selection.
    EXPECT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes.back(), chosen);
}

TEST_F(QtTree, NodesAddedOneByOneAreRowsInsertedOneByOne) {
    customers->Expand(false);
    ProcessEvents();
    // The spies come after Customers is open and events have run, so rows announced by the opening
    // are not counted.
    QSignalSpy resets(Model(), &QAbstractItemModel::modelReset);
    QSignalSpy inserts(Model(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removes(Model(), &QAbstractItemModel::rowsRemoved);
    for (int i = 0; i < 2000; ++i) tree->Items().AddChild(customers, "Extra " + std::to_string(i));
    // Children of a node that was never opened cost no notice: Qt reads
    // them when the node opens. The first one gives a shown node its button.
    for (int i = 0; i < 500; ++i) tree->Items().AddChild(alice, "Note " + std::to_string(i));
    for (int i = 0; i < 500; ++i) tree->Items().AddChild(order, "Line " + std::to_string(i));
    EXPECT_EQ(resets.count(), 0);
    // Of the 3000 nodes added, only the 2000 under the open Customers are announced; the 500 each
    // under Alice and 1001 are not.
    EXPECT_EQ(inserts.count(), 2000);
    // Alice and Bob come first, so there are 2 + 2000 rows and "Extra 1999" sits at row 2001.
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 2002);
    EXPECT_EQ(Model()->index(2001, 0, Index("Customers")).data().toString(), "Extra 1999");
    EXPECT_EQ(Model()->rowCount(Index("Alice")), 500);
    EXPECT_EQ(Model()->rowCount(Index("1001")), 500);
    ProcessEvents();
    // Opening Alice by her button is when the view first needs her children, and the last one, row
    // 499, must be there.
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Button("Alice"));
    EXPECT_TRUE(alice->Expanded());
    EXPECT_EQ(Model()->index(499, 0, Index("Alice")).data().toString(), "Note 499");
    // Deleting every child removes them as one range.
    customers->DeleteChildren();
    // One signal covers the whole range of 2002 rows; Alice's notes go with her and are not
    // announced separately.
    EXPECT_EQ(removes.count(), 1);
    EXPECT_EQ(Model()->rowCount(Index("Customers")), 0);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(QtTree, LoadingReplacesEveryNode) {
    TMemoryStream s;
    // A leading tab puts a line one level below the nearest line without one, so Berlin and Paris
    // become children of Places.
    s.WriteString("Places\n\tBerlin\n\tParis\nPeople\n");
    s.SetPosition(0);
    tree->LoadFromStream(s);
    ASSERT_EQ(Model()->rowCount(), 2);
    EXPECT_EQ(Model()->rowCount(Index("Places")), 2);
    EXPECT_EQ(Index("Paris").parent(), Index("Places"));
    EXPECT_FALSE(Index("Customers").isValid());
}

TEST_F(QtTree, AFormFreedByADoubleClickHandlerGoesSafely) {
    // Gives up ownership, since the handler frees the form; otherwise the fixture would free it a
    // second time.
    TForm* raw = form.release();
    TGuard<TForm> alive(raw);
    tree->OnDblClick = TNotifyEvent(raw, [raw](TObject*) { raw->Free(); });
    // View() goes through the tree, which is gone once the handler has run, so the widget is
    // fetched beforehand.
    QTreeView* view = View();
    const QPoint at = Center("Orders");
    QTest::mousePress(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
    // The form is freed inside the double-click event, not later, so the guard is already false
    // before the last release is sent.
    EXPECT_FALSE(alive);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, at);
    // Events still queued for the freed window run inside this test, not in a later one.
    ProcessEvents();
}

}  // namespace

namespace {

// Lets anything but Customers be dragged, onto anything but Orders; records
// the drops.
struct TMover : TTreeViewAssistant {
    // Left null, it refuses only a drop on no node at all.
    TTreeNode* refusedTarget = nullptr;
    // Left null, every node may be dragged.
    TTreeNode* fixed = nullptr;
    std::vector<std::pair<TTreeNode*, TTreeNode*>> drops;
    bool takeEdits = true;
    std::vector<std::string> edits;
    bool AssistCanEdit(TTreeNode*) override { return true; }
    // The text is recorded before the answer is given, so refused edits are listed too.
    bool AssistEdit(TTreeNode*, const std::string& text) override {
        edits.push_back(text);
        return takeEdits;
    }
    bool AssistCanDrag(TTreeNode* n) override { return n != fixed; }
    bool AssistCanDrop(TTreeNode*, TTreeNode* t) override { return t != refusedTarget; }
    // Only records the pair, dragged node first and target second; it moves no node itself.
    bool AssistDrop(TTreeNode* n, TTreeNode* t) override {
        drops.emplace_back(n, t);
        return true;
    }
};

}  // namespace

TEST_F(QtTree, ADragDropsThroughTheAssistantWithTheTargetHighlighted) {
    customers->Expand(false);
    ProcessEvents();
    TMover mover;
    mover.fixed = customers;
    mover.refusedTarget = orders;
    tree->SetAssistant(&mover);
    auto* widget = static_cast<TTreeWidget*>(View());
    // Presses on one node and moves to another. With release false the button stays down, so the
    // caller can look at the drag in progress and must send the release itself.
    auto drag = [&](const char* from, const char* over, bool release) {
        QTest::mousePress(View()->viewport(), Qt::LeftButton, {}, Center(from));
        QPoint at = Center(from);
        // In steps, as a hand moves: past the drag distance, then over the target.
        for (QPoint p : {at + QPoint(0, 3), at + QPoint(0, 8), Center(over)}) {
            // Moving changes no button, hence NoButton, but the left one has to be listed as held,
            // or the view would take this for a plain hover.
            QMouseEvent move(QEvent::MouseMove, p, View()->viewport()->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             {});
            QApplication::sendEvent(View()->viewport(), &move);
        }
        if (release) QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, Center(over));
    };
    // Over an allowed target: highlighted while held, dropped on release.
    drag("Bob", "Alice", false);
    EXPECT_TRUE(widget->Dragging());
    EXPECT_EQ(widget->DropTarget(), Index("Alice"));
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, Center("Alice"));
    ASSERT_EQ(mover.drops.size(), 1u);
    EXPECT_EQ(mover.drops[0], std::make_pair(bob, alice));
    EXPECT_FALSE(widget->Dragging());
    // Over a refused target: nothing highlighted, nothing dropped.
    drag("Alice", "Orders", false);
    EXPECT_FALSE(widget->DropTarget().isValid());
    QTest::mouseRelease(View()->viewport(), Qt::LeftButton, {}, Center("Orders"));
    EXPECT_EQ(mover.drops.size(), 1u);
    // A node that may not be dragged starts no drag.
    drag("Customers", "Alice", true);
    EXPECT_EQ(mover.drops.size(), 1u);
    // Without an assistant nothing is dragged.
    tree->SetAssistant(nullptr);
    drag("Bob", "Alice", true);
    EXPECT_EQ(mover.drops.size(), 1u);
}

TEST_F(QtTree, AnEditTheAssistantRefusesShowsTheNodesTextAgain) {
    customers->Expand(false);
    ProcessEvents();
    TMover mover;
    tree->SetAssistant(&mover);
    // The refused round must come first: it leaves "Alice" in place for the second, whereas a
    // taken edit would leave "Zed".
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "taken" : "refused");
        mover.takeEdits = take;
        tree->SetSelection(alice);
        View()->setFocus();
        QTest::keyClick(View(), Qt::Key_F2);
        auto* editor = View()->findChild<QLineEdit*>();
        ASSERT_TRUE(editor && editor->isVisible());
        editor->selectAll();
        QTest::keyClicks(editor, "Zed");
        QTest::keyClick(editor, Qt::Key_Return);
        ProcessEvents();
        EXPECT_EQ(alice->Text(), take ? "Zed" : "Alice");
        // Finds the row by the expected text and compares it with the node, so a view still
        // showing the refused "Zed" would fail.
        EXPECT_EQ(Model()->data(Index(take ? "Zed" : "Alice")).toString().toStdString(), alice->Text());
    }
    // Both rounds reached the assistant; only its answer decided whether the text was kept.
    EXPECT_EQ(mover.edits, (std::vector<std::string>{"Zed", "Zed"}));
    tree->SetAssistant(nullptr);
}

TEST_F(QtTree, TheTopItemScrollsTheWindowAndFollowsTheScrollBar) {
    // Far more rows than 400 pixels can show, with 49 of them after n150, so that row can be
    // scrolled up to the top edge.
    for (int i = 0; i < 200; ++i) tree->Items().AddChild(nullptr, "n" + std::to_string(i));
    ProcessEvents();
    TTreeNode* n150 = tree->Items().GetFirstNode();
    while (n150 && n150->Text() != "n150") n150 = n150->GetNextSibling();
    tree->SetTopItem(n150);
    ProcessEvents();
    // The point just inside the upper left corner tells which row is topmost.
    EXPECT_EQ(View()->indexAt(QPoint(1, 1)), Index("n150"));
    // Scrolling through Qt's own bar bypasses SetTopItem, so TopItem must report where the view is
    // now and not the node set earlier.
    View()->verticalScrollBar()->setValue(0);
    ProcessEvents();
    EXPECT_EQ(tree->TopItem(), customers);
}
