// The design host's window, offscreen, with the package loaded through the
// package loader: the palette with the package's icons, the designed form in
// design state under the window's event filter (clicks pick components,
// right-clicks offer verbs, a double-click opens the structure editor as a
// modal dialog), the modified mark in the titles, and saving and opening.
#include "DesignWindow.h"
#include "HostWindows.h"

#include "ComCtrls.h"
#include "DesignIntf.h"
#include "QtLater.h"
#include "Forms.h"
#include "QtWidgetSet.h"
#include "Resources.h"
#include "StdCtrls.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace vcl;
using namespace vesker;
using vqt::test::TLater;
using vqt::test::WaitFor;

namespace {

std::unique_ptr<THostWindows> gWindows;

class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gWindows = std::make_unique<THostWindows>("designer_windows_tests", true); }
    void TearDown() override { gWindows.reset(); }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

const char* const kForm = R"(object Designed: TForm
  Width = 400
  Height = 260
  Caption = 'Designed form'
  object Customers: TMemTable
    Data = (
      'ID: Integer, Caption: String'
      '1, "Ann"'
      '2, "Bob"')
    Active = True
  end
  object CustName: TStringField
    FieldName = 'Caption'
    DataSet = Customers
  end
  object Navigator: TVeskerNavigator
    Left = 200
    Top = 8
    Width = 180
    Height = 200
    StructureTree = Structure
    static = True
    Active = True
  end
  object Structure: TStructureTree
    Left = 8
    Top = 8
    Width = 180
    Height = 200
    Items = (
      'Customers:CustName')
  end
  object Caption1: TLabel
    Left = 8
    Top = 220
    Width = 180
    Height = 13
    Caption = 'Structure and navigator'
  end
end
)";

class Designer : public ::testing::Test {
protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesker-designer-" + std::to_string(::getpid()));
    std::string file = (dir / "designed.form").string();
    std::unique_ptr<TDesignHost> host;
    std::ostringstream out;
    std::unique_ptr<TDesignWindow> window;
    TCustomForm* form = nullptr;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        std::ofstream(file) << kForm;
        TDesignOptions o;
        o.Modules = {VESKER_PACKAGE};
        o.NoUserPackages = true;  // whatever the user's own packages file lists
        o.Files = {file};
        o.Interactive = true;
        host = std::make_unique<TDesignHost>(o, out);
        host->Run();
        window = std::make_unique<TDesignWindow>(*host);
        window->ShowAll();
        ProcessPendingEvents();
        form = dynamic_cast<TCustomForm*>(host->Forms().front().Root.get());
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override {
        window.reset();
        host.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    TControl* Control(const char* name) const { return dynamic_cast<TControl*>(form->FindComponent(name)); }
    QWidget* Widget(const char* name) const { return vqt::WidgetOf(*Control(name)); }
    QWidget* Viewport(const char* name) const { return qobject_cast<QTreeView*>(Widget(name))->viewport(); }
    bool Modified() const { return host->Forms().front().Designer->IsModified(); }
    // The texts of the popup menu's actions.
    static QStringList Texts(const QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions()) out << a->text();
        return out;
    }
};

TEST_F(Designer, ThePaletteShowsEachPageWithTheClassesIcons) {
    QTabWidget* tabs = window->Palette();
    // The framework's standard pages come first, then the package's.
    ASSERT_EQ(tabs->count(), 4);
    QStringList pages;
    for (int i = 0; i < tabs->count(); ++i) pages << tabs->tabText(i);
    EXPECT_EQ(pages, QStringList({"Standard", "Common Controls", "Data Access", "Vesker"}));
    auto* bar = qobject_cast<QToolBar*>(tabs->widget(3));
    ASSERT_NE(bar, nullptr);
    QStringList names;
    for (QAction* a : bar->actions()) names << a->text();
    EXPECT_EQ(names, QStringList({"TStructureTree", "TVeskerNavigator", "TBrennikNavigator"}));
    // The navigators' icons are the package's bitmaps, as drawn; the
    // structure tree, which has none, gets the style's standard icon.
    auto image = [&](int i) { return bar->actions()[i]->icon().pixmap(24, 24).toImage(); };
    for (int i : {1, 2}) {
        const TResource* r = FindResource(bar->actions()[i]->text().toUpper().toStdString(), TResourceKind::Bitmap);
        ASSERT_NE(r, nullptr);
        const QImage drawn = QImage::fromData(QByteArray(r->Data.data(), qsizetype(r->Data.size())), "BMP");
        EXPECT_EQ(drawn.size(), QSize(24, 24));
        EXPECT_EQ(image(i).convertToFormat(QImage::Format_RGB32), drawn.convertToFormat(QImage::Format_RGB32));
    }
    EXPECT_NE(image(1), image(2));
    const QImage standard = window->style()->standardIcon(QStyle::SP_FileIcon).pixmap(24, 24).toImage();
    EXPECT_FALSE(image(0).isNull());
    EXPECT_EQ(image(0), standard);
}

TEST_F(Designer, TheComponentTreeListsTheFormAndItsComponents) {
    QTreeWidget* tree = window->Components();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    QTreeWidgetItem* top = tree->topLevelItem(0);
    EXPECT_EQ(top->text(0), "Designed");
    QStringList children;
    for (int i = 0; i < top->childCount(); ++i) children << top->child(i)->text(0) + ":" + top->child(i)->text(1);
    EXPECT_EQ(children, QStringList({"Customers:TMemTable", "CustName:TStringField", "Navigator:TVeskerNavigator",
                                     "Structure:TStructureTree", "Caption1:TLabel"}));
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - designed.form");
    EXPECT_EQ(vqt::WidgetOf(*form)->windowTitle(), "Designed form");
}

TEST_F(Designer, ControlsInDesignStateDoNotRunAndAClickPicksThem) {
    auto* navigator = dynamic_cast<TCustomTreeView*>(Control("Navigator"));
    ASSERT_EQ(navigator->Items().Count(), 2);
    auto* view = qobject_cast<QTreeView*>(Widget("Navigator"));
    const QPoint at = view->visualRect(view->model()->index(1, 0)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, at);
    // The node is not selected: the click chose the component instead.
    EXPECT_EQ(navigator->Selected(), nullptr);
    EXPECT_EQ(window->Current(), navigator);
    // Keys do not reach it either.
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(navigator->Selected(), nullptr);
    QTest::mouseClick(Widget("Caption1"), Qt::LeftButton);
    EXPECT_EQ(window->Current(), Control("Caption1"));
    EXPECT_FALSE(Modified());
}

TEST_F(Designer, ARightClickOffersTheComponentEditorsVerbs) {
    struct Case {
        const char* control;
        QStringList verbs;
    };
    const Case cases[] = {
        {"Structure", {"Edit", "Full Expand"}},
        {"Navigator", {"No verbs for Navigator"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.control);
        QStringList shown;
        TLater look([&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            shown = Texts(*menu);
            menu->close();
        }, 50);
        QTest::mouseClick(Viewport(c.control), Qt::RightButton, {}, QPoint(20, 20));
        EXPECT_TRUE(WaitFor([&] { return look.Ran(); }));
        EXPECT_EQ(shown, c.verbs);
        EXPECT_EQ(window->Current(), Control(c.control));
    }
    // The menu's "Full Expand" runs the verb: it expands and modifies nothing.
    std::unique_ptr<QMenu> menu = window->VerbMenu(*Control("Structure"));
    menu->actions()[1]->trigger();
    auto* structure = dynamic_cast<TCustomTreeView*>(Control("Structure"));
    EXPECT_TRUE(WaitFor([&] { return structure->Items().GetFirstNode()->Expanded(); }));
    EXPECT_FALSE(Modified());
}

TEST_F(Designer, ADoubleClickOpensTheStructureEditorAsAModalDialogAndMarksTheForm) {
    QString title;
    bool modal = false;
    TLater act([&] {
        QWidget* dialog = QApplication::activeModalWidget();
        ASSERT_NE(dialog, nullptr);
        auto* editor = dynamic_cast<TCustomForm*>(vqt::ControlOf(dialog));
        ASSERT_NE(editor, nullptr);
        title = dialog->windowTitle();
        modal = dialog->isModal() && editor->Modal();
        // The designed form's window is blocked meanwhile.
        EXPECT_TRUE(QApplication::activeModalWidget() != vqt::WidgetOf(*form));
        // "Clear", then "OK", as a person presses them.
        QTest::mouseClick(vqt::WidgetOf(*dynamic_cast<TControl*>(editor->FindComponent("BtnClear"))), Qt::LeftButton);
        QTest::mouseClick(vqt::WidgetOf(*dynamic_cast<TControl*>(editor->FindComponent("Button2"))), Qt::LeftButton);
    }, 100);
    TLater watchdog([] {
        if (QWidget* w = QApplication::activeModalWidget()) w->close();
    }, 15000);
    QTest::mouseDClick(Viewport("Structure"), Qt::LeftButton, {}, QPoint(20, 20));
    ASSERT_TRUE(WaitFor([&] { return act.Ran() && !QApplication::activeModalWidget(); }));
    EXPECT_EQ(title, "[Structure Tree Editor] by Ostrany");
    EXPECT_TRUE(modal);
    auto* structure = dynamic_cast<TCustomTreeView*>(Control("Structure"));
    EXPECT_EQ(structure->Items().Count(), 0);
    EXPECT_TRUE(Modified());
    EXPECT_EQ(vqt::WidgetOf(*form)->windowTitle(), "Designed form *");
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - designed.form *");
}

TEST_F(Designer, SavingClearsTheMarkAndTheSavedFileOpensAgain) {
    const std::string copy = (dir / "copy.form").string();
    host->Forms().front().Designer->Modified();
    ASSERT_TRUE(Modified());
    EXPECT_EQ(vqt::WidgetOf(*form)->windowTitle(), "Designed form *");
    ASSERT_TRUE(window->SaveForm(*form, copy));
    EXPECT_FALSE(Modified());
    EXPECT_EQ(host->Forms().front().FileName, copy);
    EXPECT_EQ(vqt::WidgetOf(*form)->windowTitle(), "Designed form");
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - copy.form");
    // No temporary file is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
    // Closing needs no question now; the copy opens as a second form.
    ASSERT_TRUE(window->CloseForm(*form));
    EXPECT_TRUE(host->Forms().empty());
    EXPECT_EQ(window->Components()->topLevelItemCount(), 0);
    TComponent* again = window->OpenFile(copy);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->Name(), "Designed");
    EXPECT_TRUE(again->HasState(csDesigning));
    EXPECT_NE(again->FindComponent("Structure"), nullptr);
    EXPECT_EQ(window->Components()->topLevelItemCount(), 1);
}

TEST_F(Designer, ClosingAFormsWindowClosesTheFormAskingAboutChanges) {
    // Changes: the question comes; Cancel keeps the form.
    host->Forms().front().Designer->Modified();
    QString question;
    auto answer = [&](QMessageBox::StandardButton button) {
        return [&, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            question = box->text();
            box->button(button)->click();
        };
    };
    {
        TLater cancel(answer(QMessageBox::Cancel), 50);
        vqt::WidgetOf(*form)->close();
        ASSERT_TRUE(WaitFor([&] { return cancel.Ran() && !QApplication::activeModalWidget(); }));
    }
    EXPECT_EQ(question, QString::fromStdString("Save the changes to " + file + "?"));
    ASSERT_EQ(host->Forms().size(), 1u);
    EXPECT_TRUE(Modified());
    // Discard closes it unsaved.
    std::ifstream before(file);
    const std::string text((std::istreambuf_iterator<char>(before)), {});
    {
        TLater discard(answer(QMessageBox::Discard), 50);
        vqt::WidgetOf(*form)->close();
        ASSERT_TRUE(WaitFor([&] { return host->Forms().empty(); }));
    }
    EXPECT_EQ(window->Components()->topLevelItemCount(), 0);
    EXPECT_EQ(window->windowTitle(), "Vesker Designer");
    std::ifstream after(file);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), text);
}

TEST_F(Designer, TheScreenshotShowsThePaletteAtTheWindowsSize) {
    const std::string shot = (dir / "designer.png").string();
    SaveWidgetScreenshot(*window, shot);
    const QImage image(QString::fromStdString(shot));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(TDesignWindow::kWidth, TDesignWindow::kHeight));
    // The navigator's icon stands in the picture where its palette button is.
    auto* bar = qobject_cast<QToolBar*>(window->Palette()->widget(0));
    QWidget* button = bar->widgetForAction(bar->actions()[1]);
    const QRect at(button->mapTo(window.get(), QPoint(0, 0)), button->size());
    const QImage icon = bar->actions()[1]->icon().pixmap(24, 24).toImage().convertToFormat(QImage::Format_RGB32);
    const QImage area = image.copy(at).convertToFormat(QImage::Format_RGB32);
    bool found = false;
    for (int y = 0; y + 24 <= area.height() && !found; ++y)
        for (int x = 0; x + 24 <= area.width() && !found; ++x)
            found = area.copy(x, y, 24, 24) == icon;
    EXPECT_TRUE(found);
}

} // namespace
