// The example browser and the structure editor in Qt windows, offscreen: a
// person's clicks on the navigator's nodes move the datasets as the run
// host's selections do, a double-click grows an on-demand navigator, the
// expand button selects nothing, a guard's message box blocks until it is
// closed, and "Edit" opens the structure editor as a real modal dialog laid
// out as its form resource gives it.
#include "HostWindows.h"

#include "ComCtrls.h"
#include "DB.h"
#include "Dialogs.h"
#include "Filer.h"
#include "Forms.h"
#include "MemTable.h"
#include "QtLater.h"
#include "QtWidgetSet.h"
#include "STEditor.h"
#include "StruTree.h"
#include "Treenavi.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

using namespace vcl;
using namespace vesker;
using vqt::test::TLater;

namespace {

// ------------------------------------------------------------ fixtures ---

THostWindows* gWindows = nullptr;

class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        FWindows = std::make_unique<THostWindows>("apps_windows_tests", /*offscreen=*/true);
        gWindows = FWindows.get();
    }
    void TearDown() override {
        gWindows = nullptr;
        FWindows.reset();
    }

private:
    std::unique_ptr<THostWindows> FWindows;
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

// The example database, made once per test program from its script in a
// folder of its own.
const std::filesystem::path& ExampleFolder() {
    static const std::filesystem::path dir = [] {
        std::filesystem::path d =
            std::filesystem::temp_directory_path() / ("vesker-windows-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        std::ifstream in(VESKER_EXAMPLES "/example.sql", std::ios::binary);
        std::ostringstream script;
        script << in.rdbuf();
        sqlite3* db = nullptr;
        const std::string file = (d / "example.db").string();
        if (sqlite3_open(file.c_str(), &db) != SQLITE_OK ||
            sqlite3_exec(db, script.str().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot make " + file);
        sqlite3_close(db);
        return d;
    }();
    return dir;
}

struct TFolderCleanup {
    ~TFolderCleanup() {
        std::error_code ec;
        std::filesystem::remove_all(
            std::filesystem::temp_directory_path() / ("vesker-windows-" + std::to_string(::getpid())), ec);
    }
} gFolderCleanup;

// The example browser, examples/navigator.form on the example database, shown.
class Browser : public ::testing::Test {
protected:
    int changes = 0;  // the navigator's OnChange; outlives the form
    TOwned<TComponent> root;
    TCustomForm* form = nullptr;
    TVeskerNavigator* navigator = nullptr;
    TDataSet *customers = nullptr, *orders = nullptr, *items = nullptr;

    void SetUp() override {
        TReadOptions o;
        o.BaseDir = ExampleFolder().string();
        root.reset(ReadComponentFromFile(VESKER_EXAMPLES "/navigator.form", nullptr, o));
        form = dynamic_cast<TCustomForm*>(root.get());
        ASSERT_NE(form, nullptr);
        navigator = dynamic_cast<TVeskerNavigator*>(form->FindComponent("Navigator"));
        customers = dynamic_cast<TDataSet*>(form->FindComponent("Customers"));
        orders = dynamic_cast<TDataSet*>(form->FindComponent("Orders"));
        items = dynamic_cast<TDataSet*>(form->FindComponent("Items"));
        ASSERT_TRUE(navigator && customers && orders && items);
        navigator->OnChange = TTVChangedEvent(form, [this](TObject*, TTreeNode*) { ++changes; });
        form->Show();
        ProcessPendingEvents();
    }

    QTreeView* View() const { return qobject_cast<QTreeView*>(vqt::WidgetOf(*navigator)); }
    // The node at a path of child indexes ("3.1.0").
    TTreeNode* Node(const std::string& path) const {
        TTreeNode* node = nullptr;
        std::istringstream in(path);
        std::string part;
        while (std::getline(in, part, '.')) {
            TTreeNode* n = node ? node->GetFirstChild() : navigator->Items().GetFirstNode();
            for (int k = std::stoi(part); n && k > 0; --k) n = n->GetNextSibling();
            if (!n) return nullptr;
            node = n;
        }
        return node;
    }
    // The view's index of a node: its row under its parent's index.
    QModelIndex IndexOf(TTreeNode* node) const {
        if (!node) return {};
        return View()->model()->index(node->Index(), 0, IndexOf(node->Parent()));
    }
    // Opens the nodes above `node` and returns the middle of its row.
    QPoint Reveal(TTreeNode* node) {
        for (TTreeNode* p = node->Parent(); p; p = p->Parent()) p->Expand(false);
        ProcessPendingEvents();
        const QRect r = View()->visualRect(IndexOf(node));
        EXPECT_TRUE(r.isValid() && View()->viewport()->rect().contains(r.center())) << node->Text();
        return r.center();
    }
    QPoint Button(TTreeNode* node) {
        const QRect r = View()->visualRect(IndexOf(node));
        return QPoint(r.left() - View()->indentation() / 2, r.center().y());
    }
    std::string Field(TDataSet* ds, const char* name) const { return ds->FieldByName(name)->AsString(); }
};

// ---------------------------------------------------------- the browser ---

TEST_F(Browser, ClicksOnNodesMoveTheDatasetsAsTheRunHostsSelectionsDo) {
    // The selections and states of the run host's navigator case.
    struct Step {
        const char* path;
        const char* node;
        int customer, order, item;  // RecNo afterwards
        const char* product;
    };
    const Step steps[] = {
        {"1.0", "2024-01-22", 2, 1, 1, "Ledger, bound"},  // the first selection moves its whole path
        {"3", "Northgate School", 4, 1, 1, "Exercise book"},
        {"3.1.0", "Whiteboard marker", 4, 2, 1, "Whiteboard marker"},
        {"1.1", "2024-03-11", 2, 2, 1, "Desk organiser"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.path);
        TTreeNode* node = Node(s.path);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->Text(), s.node);
        const int before = changes;
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Reveal(node));
        // The datasets moved before the click's handling ended.
        EXPECT_EQ(navigator->Selected(), node);
        EXPECT_EQ(changes, before + 1);
        EXPECT_EQ(customers->RecNo(), s.customer);
        EXPECT_EQ(orders->RecNo(), s.order);
        EXPECT_EQ(items->RecNo(), s.item);
        EXPECT_EQ(Field(items, "product"), s.product);
    }
}

// A click on the selected node's row brings back the datasets moved away
// since; a click on its button only opens or closes it.
TEST_F(Browser, AClickOnTheSelectedNodeBringsItsDatasetsBack) {
    struct Case {
        const char* name;
        bool moveAway;
        bool onButton;
        int customer;  // RecNo afterwards
        int reported;  // change events of the second click
    };
    const Case cases[] = {
        {"datasets moved away", true, false, 4, 1},
        {"nothing moved", false, false, 4, 0},
        {"its button", true, true, 1, 0},
    };
    TTreeNode* school = Node("3");
    ASSERT_NE(school, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Reveal(Node("0")));
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Reveal(school));
        ASSERT_EQ(navigator->Selected(), school);
        ASSERT_EQ(customers->RecNo(), 4);
        if (c.moveAway) customers->First();
        const int before = changes;
        QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, c.onButton ? Button(school) : Reveal(school));
        EXPECT_EQ(navigator->Selected(), school);
        EXPECT_EQ(customers->RecNo(), c.customer);
        EXPECT_EQ(changes, before + c.reported);
    }
}

TEST_F(Browser, ADoubleClickGrowsAnOnDemandNavigator) {
    navigator->set_Static(false);
    ProcessPendingEvents();
    TTreeNode* school = Node("3");
    ASSERT_NE(school, nullptr);
    EXPECT_EQ(school->Count(), 0);
    EXPECT_EQ(View()->model()->rowCount(IndexOf(school)), 0);
    const QPoint at = Reveal(school);
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(View()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(navigator->Selected(), school);
    EXPECT_EQ(Field(customers, "name"), "Northgate School");
    // The customer's three orders and the plain-text node, in the view too.
    ASSERT_EQ(school->Count(), 4);
    EXPECT_EQ(school->GetFirstChild()->Text(), "2024-01-15");
    ASSERT_EQ(View()->model()->rowCount(IndexOf(school)), 4);
    EXPECT_EQ(IndexOf(school->GetFirstChild()).data().toString(), "2024-01-15");
    // One level per double-click: the orders have no items yet.
    EXPECT_EQ(school->GetFirstChild()->Count(), 0);
}

TEST_F(Browser, TheExpandButtonOpensANodeAndSelectsNothing) {
    TTreeNode* marta = Node("2");
    ASSERT_NE(marta, nullptr);
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Button(marta));
    EXPECT_TRUE(marta->Expanded());
    EXPECT_TRUE(View()->isExpanded(IndexOf(marta)));
    EXPECT_EQ(navigator->Selected(), nullptr);
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(customers->RecNo(), 1);
    EXPECT_EQ(Field(customers, "name"), "Harbour Books");
    QTest::mouseClick(View()->viewport(), Qt::LeftButton, {}, Button(marta));
    EXPECT_FALSE(marta->Expanded());
    EXPECT_EQ(navigator->Selected(), nullptr);
}

TEST_F(Browser, TheScreenshotHasTheFormsSizeAndShowsTheNodes) {
    const QImage image = vqt::RenderToImage(*form);
    EXPECT_EQ(image.size(), QSize(form->Width(), form->Height()));
    // The navigator's area holds dark text pixels on its light background.
    const QRect area(navigator->Left(), navigator->Top(), navigator->Width(), navigator->Height());
    int dark = 0;
    for (int y = area.top(); y < area.bottom(); ++y)
        for (int x = area.left(); x < area.right(); ++x)
            if (qGray(image.pixel(x, y)) < 96) ++dark;
    EXPECT_GT(dark, 200);
}

// ------------------------------------------------------ guards' messages ---

TEST(GuardMessages, AGuardsMessageBoxBlocksUntilItIsClosed) {
    QString shown;
    TLater close(
        [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            shown = box->text();
            box->button(QMessageBox::Ok)->click();
        },
        50);
    // getfield guards itself: an empty template node shows "fld".
    EXPECT_EQ(getfield(nullptr), nullptr);
    EXPECT_TRUE(close.Ran());
    EXPECT_EQ(shown, "fld");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// ---------------------------------------------------- structure editor ---

// A form with a structure tree, edited through "Edit" while a timer acts on
// the dialog the way a person would.
class Editor : public ::testing::Test {
protected:
    TOwned<TForm> form{new TForm(nullptr)};
    TStructureTree* tree = nullptr;
    TFormDesigner designer{form.get()};

    void SetUp() override {
        form->SetName("Designed");
        form->SetDesigning(true);
        auto* table = new TMemTable(form.get());
        table->SetName("Customers");
        table->LoadFromLines({"ID: Integer, Name: String"});
        auto* field = new TStringField(form.get());
        field->SetName("CustomerName");
        field->SetFieldName("Name");
        field->SetDataSet(table);
        tree = new TStructureTree(form.get());
        tree->SetName("Structure");
        tree->SetParent(form.get());
        TTreeNode* top = tree->Items().AddChild(nullptr, "Customers:CustomerName");
        tree->Items().AddChild(top, "Orders:OrderDate");
    }
    // Runs "Edit" with the Qt modal loop; `act` runs once the dialog is up.
    void Edit(const std::function<void(TDSTreeEditor&)>& act) {
        bool acted = false;
        TLater later(
            [&] {
                TDSTreeEditor* dialog = DSTreeEditor;
                ASSERT_NE(dialog, nullptr);
                acted = true;
                act(*dialog);
            },
            20);
        TLater watchdog(
            [] {
                if (DSTreeEditor) DSTreeEditor->SetModalResult(mrAbort);
            },
            20000);
        TStructureTreeEditor(tree, &designer).ExecuteVerb(0);
        EXPECT_TRUE(acted);
    }
};

TEST_F(Editor, TheDialogsWidgetsStandAsItsFormResourceGivesThem) {
    Edit([](TDSTreeEditor& d) {
        QWidget* w = vqt::WidgetOf(d);
        ASSERT_NE(w, nullptr);
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isModal());
        EXPECT_EQ(QApplication::activeModalWidget(), w);
        EXPECT_EQ(w->size(), QSize(483, 389));
        EXPECT_EQ(w->windowTitle(), "[Structure Tree Editor] by Ostrany");
        struct Case {
            TControl* control;
            QRect bounds;
            const char* caption;  // "" for a tree view
        };
        const Case cases[] = {
            {d.Label1, {8, 8, 291, 13}, "Field Description Format: 'DatasetName:FieldName'"},
            {d.Label2, {80, 24, 355, 13}, "If need,re-set  image related attributes of structure tree's items"},
            {d.StructureTV, {0, 40, 217, 273}, ""},
            {d.DatasetTV, {288, 44, 177, 269}, ""},
            {d.BtnSpy, {232, 259, 50, 25}, "Spy"},
            {d.BtnAsSon, {232, 64, 50, 25}, "<<+Sub"},
            {d.BtnAsTop, {232, 98, 50, 25}, "|<<"},
            {d.BtnDelete, {232, 167, 50, 25}, "Delete"},
            {d.BtnClear, {232, 201, 50, 25}, "Clear"},
            {d.BtnEdit, {232, 132, 50, 25}, "Replace"},
            {d.Button2, {400, 327, 50, 25}, "OK"},
            {d.WithTitle, {240, 330, 105, 17}, "Spy With Title"},
            {d.Button1, {16, 324, 75, 25}, "load"},
            {d.Button3, {136, 324, 75, 25}, "save"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.control->Name());
            QWidget* cw = vqt::WidgetOf(*c.control);
            ASSERT_NE(cw, nullptr);
            EXPECT_EQ(cw->parentWidget(), w);
            EXPECT_TRUE(cw->isVisible());
            QString text;
            if (auto* l = qobject_cast<QLabel*>(cw)) {
                // A label may grow to the right to show its whole caption
                // in a font wider than the form's.
                EXPECT_EQ(cw->geometry().topLeft(), c.bounds.topLeft());
                EXPECT_EQ(cw->height(), c.bounds.height());
                EXPECT_GE(cw->width(), c.bounds.width());
                EXPECT_GE(cw->width(), cw->sizeHint().width());
                EXPECT_LE(cw->geometry().right(), w->width());
                text = l->text();
            } else {
                EXPECT_EQ(cw->geometry(), c.bounds);
            }
            if (auto* l = qobject_cast<QLabel*>(cw)) text = l->text();
            else if (auto* b = qobject_cast<QAbstractButton*>(cw)) text = b->text();
            EXPECT_EQ(text, c.caption);
        }
        // The working copy, fully expanded; the datasets of the open forms.
        auto* structure = qobject_cast<QTreeView*>(vqt::WidgetOf(*d.StructureTV));
        ASSERT_EQ(structure->model()->rowCount(), 1);
        const QModelIndex top = structure->model()->index(0, 0);
        EXPECT_EQ(top.data().toString(), "Customers:CustomerName");
        EXPECT_TRUE(structure->isExpanded(top));
        EXPECT_TRUE(qobject_cast<QPushButton*>(vqt::WidgetOf(*d.Button2))->isDefault());
        w->close();  // the window's own close command
    });
    EXPECT_EQ(DSTreeEditor, nullptr);
    EXPECT_TRUE(designer.IsModified());
}

TEST_F(Editor, ButtonsClickedInTheDialogComposeTheTreeAndOkHandsItBack) {
    Edit([](TDSTreeEditor& d) {
        QTest::mouseClick(vqt::WidgetOf(*d.BtnClear), Qt::LeftButton);
        EXPECT_EQ(d.StructureTV->Items().Count(), 0);
        // Enter, away from the buttons, presses the default button, "OK".
        QWidget* tree = vqt::WidgetOf(*d.StructureTV);
        tree->setFocus();
        QTest::keyClick(tree, Qt::Key_Return);
    });
    EXPECT_EQ(tree->Items().Count(), 0);
    EXPECT_TRUE(designer.IsModified());
}

TEST_F(Editor, TheDialogsScreenshotHasItsSizeAndShowsItsTrees) {
    const std::string file = (ExampleFolder() / "dialog.png").string();
    Edit([&](TDSTreeEditor& d) {
        d.StructureTV->SetSelection(d.StructureTV->Items().GetFirstNode()->GetFirstChild());
        d.DatasetTV->SetSelection(d.DatasetTV->Items().GetFirstNode());
        vqt::SaveScreenshot(d, file);
        d.PerformCloseCommand();
    });
    QImage image(QString::fromStdString(file));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(483, 389));
    // The selected nodes of both trees stand out in the highlight colour
    // (neither tree hides its selection without the focus).
    const QColor highlight = QApplication::palette().color(QPalette::Active, QPalette::Highlight);
    auto highlighted = [&](const QRect& area) {
        int n = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (image.pixelColor(x, y) == highlight) ++n;
        return n;
    };
    EXPECT_GT(highlighted(QRect(0, 40, 217, 273)), 500);
    EXPECT_GT(highlighted(QRect(288, 44, 177, 269)), 500);
}

}  // namespace
