// The design host's window, offscreen, with the package loaded through the
// package loader: the palette with the package's icons, the designed form in
// design state under the window's event filter (clicks pick components,
// right-clicks offer verbs, a double-click opens the structure editor as a
// modal dialog), the modified mark in the titles, saving and opening, and
// the object inspector's editors. The form designer itself is in
// form_designer_windows_test.cpp.
#include "designer_windows_fixture.h"

namespace {

std::unique_ptr<THostWindows> gWindows;

class WindowsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { gWindows = std::make_unique<THostWindows>("designer_windows_tests", true); }
    void TearDown() override { gWindows.reset(); }
};

[[maybe_unused]] ::testing::Environment* const gEnvironment =
    ::testing::AddGlobalTestEnvironment(new WindowsEnvironment);

TEST_F(Designer, ThePaletteShowsEachPageWithTheClassesIcons) {
    QTabWidget* tabs = window->Palette();
    // The framework's standard pages come first, then the package's.
    ASSERT_EQ(tabs->count(), 5);
    QStringList pages;
    for (int i = 0; i < tabs->count(); ++i) pages << tabs->tabText(i);
    EXPECT_EQ(pages, QStringList({"Standard", "Common Controls", "Data Access", "Vesker", "Vesker Extras"}));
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
    // The navigator link, on the package's second page, has its own icon.
    auto* extras = qobject_cast<QToolBar*>(tabs->widget(4));
    ASSERT_NE(extras, nullptr);
    ASSERT_EQ(extras->actions().size(), 1);
    EXPECT_EQ(extras->actions()[0]->text(), "TNavigatorLink");
    EXPECT_NE(FindResource("TNAVIGATORLINK", TResourceKind::Bitmap), nullptr);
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
    // The memory table, stored without a design position, stands at the
    // form's right edge rather than over the controls at its top left.
    TComponent* customers = form->FindComponent("Customers");
    EXPECT_GT(customers->DesignLeft(), 300);
    EXPECT_EQ(window->SurfaceOf(*form)->ComponentAt({customers->DesignLeft() + 4, customers->DesignTop() + 4}),
              customers);
    EXPECT_FALSE(Modified());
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
        TLater look(
            [&] {
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                ASSERT_NE(menu, nullptr);
                shown = Texts(*menu);
                menu->close();
            },
            50);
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
    TLater act(
        [&] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* editor = dynamic_cast<TCustomForm*>(vqt::ControlOf(dialog));
            ASSERT_NE(editor, nullptr);
            title = dialog->windowTitle();
            modal = dialog->isModal() && editor->Modal();
            // The designed form's window is blocked meanwhile.
            EXPECT_TRUE(QApplication::activeModalWidget() != vqt::WidgetOf(*form));
            // "Clear", then "OK", as a person presses them.
            QTest::mouseClick(vqt::WidgetOf(*dynamic_cast<TControl*>(editor->FindComponent("BtnClear"))),
                              Qt::LeftButton);
            QTest::mouseClick(vqt::WidgetOf(*dynamic_cast<TControl*>(editor->FindComponent("Button2"))),
                              Qt::LeftButton);
        },
        100);
    TLater watchdog(
        [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        },
        15000);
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
        for (int x = 0; x + 24 <= area.width() && !found; ++x) found = area.copy(x, y, 24, 24) == icon;
    EXPECT_TRUE(found);
}

TEST_F(Designer, TheInspectorGivesEachTypeItsEditor) {
    TObjectInspector* inspector = window->Inspector();
    struct Case {
        const char* component;
        const char* row;
        const char* editor;  // nullptr: check items under the row
    };
    const Case cases[] = {
        {"Caption1", "Caption", "QLineEdit"}, {"Caption1", "Width", "QLineEdit"},
        {"Caption1", "Visible", "QCheckBox"}, {"Caption1", "Font.Height", "QLineEdit"},
        {"Caption1", "Font.Style", nullptr},  {"Navigator", "StructureTree", "QComboBox"},
        {"Navigator", "static", "QCheckBox"}, {"Navigator", "OnRejust", "QComboBox"},
        {"Structure", "Items", "QWidget"},    {"Designed", "BorderStyle", "QComboBox"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.component) + "." + c.row);
        TComponent* component = std::string(c.component) == "Designed" ? form : form->FindComponent(c.component);
        window->SetCurrent(component);
        ASSERT_EQ(inspector->Component(), component);
        ASSERT_NE(inspector->Item(c.row), nullptr);
        QWidget* editor = inspector->Editor(c.row);
        if (c.editor) {
            ASSERT_NE(editor, nullptr);
            EXPECT_TRUE(editor->inherits(c.editor)) << editor->metaObject()->className();
        } else {
            EXPECT_EQ(editor, nullptr);
            EXPECT_GT(inspector->Item(c.row)->childCount(), 2);
        }
        // Events stand on their own tab.
        EXPECT_EQ(inspector->Item(c.row)->treeWidget() == inspector->Events(), std::string(c.row).rfind("On", 0) == 0);
    }
    // The rows stand in declaration order, nested ones under their object.
    window->SetCurrent(form->FindComponent("Caption1"));
    QStringList top;
    for (int i = 0; i < inspector->Properties()->topLevelItemCount(); ++i)
        top << inspector->Properties()->topLevelItem(i)->text(0);
    QStringList expected;
    for (const TInspectorRow& r : InspectorRows(*form->FindComponent("Caption1")))
        if (r.Depth == 0 && !r.IsEvent) expected << QString::fromStdString(r.Name);
    EXPECT_EQ(top, expected);
    EXPECT_EQ(inspector->Item("Font.Height")->parent(), inspector->Item("Font"));
    // A reference offers the compatible components and none.
    window->SetCurrent(form->FindComponent("Navigator"));
    auto* ref = qobject_cast<QComboBox*>(inspector->Editor("StructureTree"));
    QStringList choices;
    for (int i = 0; i < ref->count(); ++i) choices << ref->itemText(i);
    EXPECT_EQ(choices, QStringList({"", "Structure"}));
    EXPECT_EQ(ref->currentText(), "Structure");
}

TEST_F(Designer, InspectorEditsReachTheComponentsAndRefusedOnesKeepTheOldValue) {
    TObjectInspector* inspector = window->Inspector();
    TComponent* label = form->FindComponent("Caption1");
    window->SetCurrent(label);
    // A string without its quotes, and back with them.
    auto* caption = qobject_cast<QLineEdit*>(inspector->Editor("Caption"));
    EXPECT_EQ(caption->text(), "Structure and navigator");
    caption->selectAll();
    QTest::keyClicks(caption, "It's new");
    QTest::keyClick(caption, Qt::Key_Return);
    EXPECT_EQ(dynamic_cast<TControl*>(label)->Caption(), "It's new");
    EXPECT_EQ(qobject_cast<QLabel*>(Widget("Caption1"))->text(), "It's new");
    EXPECT_TRUE(Modified());

    // Keys typed into the inspector are the line edit's own: Delete there
    // deletes a character, not the component.
    caption->setFocus();
    caption->setCursorPosition(0);
    QApplication::setActiveWindow(caption->window());
    QTest::keyClick(caption, Qt::Key_Delete);
    EXPECT_EQ(form->FindComponent("Caption1"), label);
    EXPECT_EQ(caption->text(), "t's new");
    caption->setText("It's new");

    // Refused values: the setter's message, and the value kept.
    struct Refusal {
        const char* row;
        const char* typed;
        const char* kept;
    };
    for (const Refusal& r : {Refusal{"Width", "abc", "180"}, Refusal{"Name", "1abc", "'Caption1'"},
                             Refusal{"Name", "Navigator", "'Caption1'"}}) {
        SCOPED_TRACE(std::string(r.row) + "=" + r.typed);
        auto* edit = qobject_cast<QLineEdit*>(inspector->Editor(r.row));
        ASSERT_NE(edit, nullptr);
        BoxAnswer box;
        edit->selectAll();
        QTest::keyClicks(edit, r.typed);
        QTest::keyClick(edit, Qt::Key_Return);
        ASSERT_TRUE(WaitFor([&] { return box.later.Ran(); }));
        EXPECT_TRUE(box.text.contains(r.row)) << box.text.toStdString();
        EXPECT_EQ(GetPropertyText(*label, r.row), r.kept);
        auto* shown = qobject_cast<QLineEdit*>(inspector->Editor(r.row));
        EXPECT_EQ(shown->text().toStdString(), FormStringText(r.kept).value_or(r.kept));
    }
    // A set by its check items; a boolean by its box (the hidden label still
    // stands on the form).
    QTreeWidgetItem* bold = nullptr;
    for (int i = 0; i < inspector->Item("Font.Style")->childCount(); ++i)
        if (inspector->Item("Font.Style")->child(i)->text(0) == "fsBold")
            bold = inspector->Item("Font.Style")->child(i);
    ASSERT_NE(bold, nullptr);
    bold->setCheckState(1, Qt::Checked);
    EXPECT_TRUE(WaitFor([&] { return GetPropertyText(*label, "Font.Style") == "[fsBold]"; }));
    EXPECT_TRUE(Widget("Caption1")->font().bold());
    QTest::mouseClick(qobject_cast<QCheckBox*>(inspector->Editor("Visible")), Qt::LeftButton, {}, {6, 8});
    EXPECT_FALSE(Control("Caption1")->Visible());
    EXPECT_TRUE(Widget("Caption1")->isVisible());
    // The name: the tree and the inspector follow it.
    auto* name = qobject_cast<QLineEdit*>(inspector->Editor("Name"));
    name->selectAll();
    QTest::keyClicks(name, "Title");
    QTest::keyClick(name, Qt::Key_Return);
    EXPECT_EQ(label->Name(), "Title");
    EXPECT_EQ(inspector->Component(), label);
    EXPECT_EQ(window->Components()->currentItem()->text(0), "Title");

    // An enumeration from its list; an event's handler must be a method of
    // the form.
    window->SetCurrent(form);
    auto* border = qobject_cast<QComboBox*>(inspector->Editor("BorderStyle"));
    const int dialog = border->findText("bsDialog");
    border->setCurrentIndex(dialog);
    emit border->activated(dialog);
    EXPECT_EQ(GetPropertyText(*form, "BorderStyle"), "bsDialog");
    window->SetCurrent(form->FindComponent("Navigator"));
    auto* handler = qobject_cast<QComboBox*>(inspector->Editor("OnRejust"));
    {
        BoxAnswer box;
        handler->setEditText("NoSuchHandler");
        emit handler->lineEdit()->editingFinished();
        ASSERT_TRUE(WaitFor([&] { return box.later.Ran(); }));
        EXPECT_TRUE(box.text.contains("OnRejust")) << box.text.toStdString();
    }
    EXPECT_EQ(GetPropertyText(*form->FindComponent("Navigator"), "OnRejust"), "nil");

    // A tree view's Items in the multi-line editor, in its own text format.
    window->SetCurrent(form->FindComponent("Structure"));
    TLater edit(
        [] {
            QWidget* dialog = QApplication::activeModalWidget();
            ASSERT_NE(dialog, nullptr);
            auto* lines = dialog->findChild<QPlainTextEdit*>("Lines");
            ASSERT_NE(lines, nullptr);
            EXPECT_EQ(lines->toPlainText(), "Customers:CustName");
            lines->setPlainText("Customers:CustName\n\tOrders");
            dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
        },
        30);
    QTest::mouseClick(inspector->Editor("Items")->findChild<QToolButton*>("Edit"), Qt::LeftButton);
    ASSERT_TRUE(edit.Ran());
    auto* structure = dynamic_cast<TCustomTreeView*>(Control("Structure"));
    ASSERT_EQ(structure->Items().Count(), 2);
    EXPECT_EQ(structure->Items().GetFirstNode()->getFirstChild()->Text(), "Orders");

    // Every accepted edit is one step back.
    TFormEditor& editor = *window->EditorOf(*form);
    int steps = 0;
    while (editor.CanUndo()) {
        editor.Undo();
        ++steps;
    }
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(GetPropertyText(*form->FindComponent("Caption1"), "Caption"), "'Structure and navigator'");
}

}  // namespace
