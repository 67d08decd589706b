// The form designer driven as a person would: new forms and data modules,
// placing by palette clicks, tiles, selection, dragging and resizing, the
// Delete key and undo, the clipboard, the text view, Save As over a file,
// packages and messages.
#include "designer_windows_fixture.h"

namespace {

TEST_F(FormDesigner, AFormIsMadeByPaletteClicksTheInspectorAndDragsThenUndoneAndSaved) {
    window->Action("FileNewForm")->trigger();
    ASSERT_EQ(host->Forms().size(), 1u);
    TComponent& root = *host->Forms().back().Root;
    EXPECT_EQ(root.Name(), "Form1");
    QWidget* form = FormWidget(root);
    ASSERT_NE(form, nullptr);
    EXPECT_TRUE(form->isVisible());
    ASSERT_NE(window->SurfaceOf(root), nullptr);
    // A new form has changes nobody saved yet.
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - Form1 *");

    // Each class chosen on the palette is placed by one click, at the click,
    // under a fresh name; the palette is back on the pointer after it.
    struct Place {
        const char* cls;
        QPoint at;
        const char* name;
    };
    for (const Place& p :
         {Place{"TMemTable", {300, 200}, "MemTable1"}, Place{"TDataSource", {340, 200}, "DataSource1"},
          Place{"TStructureTree", {8, 8}, "StructureTree1"}, Place{"TVeskerNavigator", {150, 8}, "VeskerNavigator1"}}) {
        SCOPED_TRACE(p.cls);
        Choose(p.cls);
        ASSERT_NE(window->PaletteBar()->ChosenClass(), nullptr);
        QTest::mouseClick(form, Qt::LeftButton, {}, p.at);
        TComponent* c = root.FindComponent(p.name);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->ClassName(), p.cls);
        if (auto* control = dynamic_cast<TControl*>(c)) {
            EXPECT_EQ(QPoint(control->Left(), control->Top()), p.at);
            EXPECT_EQ(control->Parent(), &root);
            EXPECT_TRUE(vqt::WidgetOf(*control)->isVisible());
        } else {
            EXPECT_EQ(QPoint(c->DesignLeft(), c->DesignTop()), p.at);
        }
        EXPECT_EQ(window->PaletteBar()->ChosenClass(), nullptr);
        EXPECT_TRUE(window->PaletteBar()->Pointer()->isChecked());
        EXPECT_EQ(window->Current(), c);
    }
    EXPECT_TRUE(host->Forms().back().Designer->IsModified());
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - Form1 *");

    // The inspector shows the placed navigator: its reference chosen from
    // the drop-down, its width typed in.
    TComponent* nav = root.FindComponent("VeskerNavigator1");
    ASSERT_EQ(window->Inspector()->Component(), nav);
    auto* tree = qobject_cast<QComboBox*>(window->Inspector()->Editor("StructureTree"));
    ASSERT_NE(tree, nullptr);
    const int i = tree->findText("StructureTree1");
    ASSERT_GE(i, 0);
    tree->setCurrentIndex(i);
    emit tree->activated(i);
    EXPECT_EQ(Text(*nav, "StructureTree"), "StructureTree1");
    auto* width = qobject_cast<QLineEdit*>(window->Inspector()->Editor("Width"));
    ASSERT_NE(width, nullptr);
    width->selectAll();
    QTest::keyClicks(width, "250");
    QTest::keyClick(width, Qt::Key_Return);
    EXPECT_EQ(dynamic_cast<TControl*>(nav)->Width(), 250);

    // Dragged by its inside, the navigator moves by the mouse's way.
    Drag(ViewportOf(nav), {20, 20}, {50, 40});
    EXPECT_EQ(Text(*nav, "Left"), "180");
    EXPECT_EQ(Text(*nav, "Top"), "28");
    // Ctrl+Z on the form's window undoes the move, Ctrl+Y does it again;
    // the Edit menu's commands do the same.
    Key(form, Qt::Key_Z, Qt::ControlModifier);
    nav = root.FindComponent("VeskerNavigator1");
    ASSERT_NE(nav, nullptr);
    EXPECT_EQ(Text(*nav, "Left"), "150");
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(vqt::WidgetOf(*dynamic_cast<TControl*>(nav))->isVisible());
    EXPECT_EQ(Text(*nav, "Width"), "250");
    Key(form, Qt::Key_Y, Qt::ControlModifier);
    nav = root.FindComponent("VeskerNavigator1");
    EXPECT_EQ(Text(*nav, "Left"), "180");
    window->Action("EditUndo")->trigger();
    window->Action("EditUndo")->trigger();
    EXPECT_EQ(Text(*root.FindComponent("VeskerNavigator1"), "Width"), "121");
    window->Action("EditRedo")->trigger();
    window->Action("EditRedo")->trigger();

    // Saved and opened again, everything stands where it was put.
    const std::string file = (dir / "journey.form").string();
    ASSERT_TRUE(window->SaveFormAs(root, file));
    EXPECT_EQ(window->windowTitle(), "Vesker Designer - journey.form");
    ASSERT_TRUE(window->CloseForm(root));
    TComponent* again = window->OpenFile(file);
    ASSERT_NE(again, nullptr);
    TComponent* table = again->FindComponent("MemTable1");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(QPoint(table->DesignLeft(), table->DesignTop()), QPoint(300, 200));
    nav = again->FindComponent("VeskerNavigator1");
    EXPECT_EQ(Text(*nav, "Left"), "180");
    EXPECT_EQ(Text(*nav, "Top"), "28");
    EXPECT_EQ(Text(*nav, "Width"), "250");
    EXPECT_EQ(Text(*nav, "StructureTree"), "StructureTree1");
}

const char* const kTiles = R"(object Tiles: TForm
  Width = 360
  Height = 240
  Caption = 'Tiles'
  object Table: TMemTable
    Left = 200
    Top = 150
  end
  object Source: TDataSource
    DataSet = Table
    Left = 260
    Top = 150
  end
  object TableName: TStringField
    FieldName = 'name'
    DataSet = Table
  end
  object Hidden: TStructureTree
    Left = 8
    Top = 8
    Width = 150
    Height = 100
    Visible = False
  end
  object Nav: TVeskerNavigator
    Left = 170
    Top = 8
    Width = 150
    Height = 100
    StructureTree = Hidden
  end
end
)";

TEST_F(FormDesigner, TilesAndHiddenControlsShowAndAreSelectedMovedResizedAndDeleted) {
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    QWidget* form = FormWidget(*root);
    TComponent* table = root->FindComponent("Table");
    // The tile shows the class's palette icon at the design position, and
    // the control whose Visible is False stands on the form.
    const QImage shot = form->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage icon = ClassIcon(TMemTable::StaticClass(), *window->style()).pixmap(24, 24).toImage();
    const QImage tile = shot.copy(200 + 2, 150 + 2, 24, 24);
    int same = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            if (qAlpha(icon.pixel(x, y)) == 255 && icon.pixel(x, y) == tile.pixel(x, y)) ++same;
    EXPECT_GT(same, 100);
    EXPECT_TRUE(vqt::WidgetOf(*dynamic_cast<TControl*>(root->FindComponent("Hidden")))->isVisible());
    // A field is no tile (its dataset's fields editor shows it): the corner
    // it would stand in is the form's.
    EXPECT_EQ(root->FindComponent("TableName")->DesignLeft(), 0);
    EXPECT_EQ(window->SurfaceOf(*root)->ComponentAt({4, 4}), root);

    // A click on a tile picks it (even over nothing but the form); Shift adds.
    QTest::mouseClick(form, Qt::LeftButton, {}, {210, 160});
    EXPECT_EQ(window->Current(), table);
    QTest::mouseClick(form, Qt::LeftButton, Qt::ShiftModifier, {270, 160});
    EXPECT_EQ(window->Selected(), (std::vector<TComponent*>{table, root->FindComponent("Source")}));
    // Both move together, as one step.
    Drag(form, {210, 160}, {230, 170});
    EXPECT_EQ(QPoint(table->DesignLeft(), table->DesignTop()), QPoint(220, 160));
    EXPECT_EQ(root->FindComponent("Source")->DesignLeft(), 280);
    window->Action("EditUndo")->trigger();
    EXPECT_EQ(root->FindComponent("Table")->DesignLeft(), 200);
    EXPECT_EQ(root->FindComponent("Source")->DesignLeft(), 260);

    // The handle at the bottom right of the one selected control resizes it;
    // a handle's pull never makes it smaller than a handle.
    QTest::mouseClick(ViewportOf(root->FindComponent("Hidden")), Qt::LeftButton, {}, {30, 30});
    EXPECT_EQ(window->Current(), root->FindComponent("Hidden"));
    Drag(form, {8 + 150, 8 + 100}, {8 + 190, 8 + 120});
    TComponent* hidden = root->FindComponent("Hidden");
    EXPECT_EQ(Text(*hidden, "Width"), "190");
    EXPECT_EQ(Text(*hidden, "Height"), "120");
    EXPECT_EQ(Text(*hidden, "Left"), "8");
    Drag(form, {8 + 190, 8 + 120}, {1, 1});  // (0, 0) would be the centre to QTest
    EXPECT_EQ(Text(*hidden, "Width"), std::to_string(TDesignSurface::kHandle));
    window->Action("EditUndo")->trigger();
    // Ctrl+arrows move it by a pixel, Shift+arrows size it; each a step.
    hidden = root->FindComponent("Hidden");
    window->SetCurrent(hidden);
    Key(form, Qt::Key_Right, Qt::ControlModifier);
    Key(form, Qt::Key_Down, Qt::ControlModifier);
    Key(form, Qt::Key_Left, Qt::ShiftModifier);
    hidden = root->FindComponent("Hidden");
    EXPECT_EQ(Text(*hidden, "Left") + "," + Text(*hidden, "Top") + "," + Text(*hidden, "Width"), "9,9,189");
    for (int i = 0; i < 3; ++i) window->Action("EditUndo")->trigger();
    EXPECT_EQ(Text(*root->FindComponent("Hidden"), "Left"), "8");
    // Its left edge sizes it too; over it the cursor says so.
    hidden = root->FindComponent("Hidden");
    window->SetCurrent(hidden);
    auto hover = [&](QPoint at) {
        // A move without a button, as the window system gives it.
        QMouseEvent move(QEvent::MouseMove, at, form->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(form, &move);
    };
    hover({8, 60});
    EXPECT_EQ(form->cursor().shape(), Qt::SizeHorCursor);
    hover({100, 200});
    EXPECT_EQ(form->cursor().shape(), Qt::ArrowCursor);
    Drag(form, {8, 60}, {18, 60});
    EXPECT_EQ(Text(*hidden, "Left"), "18");
    EXPECT_EQ(Text(*hidden, "Width"), "180");
    window->Action("EditUndo")->trigger();

    // Delete removes it; the reference to it clears, and comes back with undo.
    hidden = root->FindComponent("Hidden");
    window->SetCurrent(hidden);
    Key(form, Qt::Key_Delete);
    EXPECT_EQ(root->FindComponent("Hidden"), nullptr);
    EXPECT_EQ(Text(*root->FindComponent("Nav"), "StructureTree"), "nil");
    window->Action("EditUndo")->trigger();
    ASSERT_NE(root->FindComponent("Hidden"), nullptr);
    EXPECT_EQ(Text(*root->FindComponent("Nav"), "StructureTree"), "Hidden");
    // The root itself cannot be deleted: nothing happens.
    window->SetCurrent(root);
    EXPECT_FALSE(window->Action("EditDelete")->isEnabled());

    // Several selected go as one step (Delete and Cut alike): one undo
    // brings them all back as they were.
    const std::string whole = Editor(*root).RootText();
    for (const char* action : {"EditDelete", "EditCut"}) {
        SCOPED_TRACE(action);
        window->Select(*root, {root->FindComponent("Table"), root->FindComponent("Hidden")});
        window->Action(action)->trigger();
        EXPECT_EQ(root->FindComponent("Table"), nullptr);
        EXPECT_EQ(root->FindComponent("Hidden"), nullptr);
        window->Action("EditUndo")->trigger();
        EXPECT_EQ(Editor(*root).RootText(), whole);
    }
}

// The window a designed form stands in is the designer's: showing it, and
// the form's own Visible, do not change each other, so the saved text is
// the file's.
TEST_F(FormDesigner, AFormsDesignWindowLeavesItsVisibleAndTextAsTheFileHasThem) {
    std::string canonical;
    {
        TReadOptions o;
        o.Designing = true;
        TOwned<TComponent> read(ReadComponentFromText(kTiles, nullptr, o));
        canonical = WriteComponentToText(*read);
    }
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    QWidget* form = FormWidget(*root);
    ASSERT_TRUE(form->isVisible());
    EXPECT_EQ(Editor(*root).RootText(), canonical);
    window->SetCurrent(root);
    auto* visible = qobject_cast<QCheckBox*>(window->Inspector()->Editor("Visible"));
    ASSERT_NE(visible, nullptr);
    EXPECT_FALSE(visible->isChecked());
    // Ticked and cleared in the inspector: the window stays, the text is
    // as it was.
    visible->click();
    EXPECT_EQ(Text(*root, "Visible"), "True");
    qobject_cast<QCheckBox*>(window->Inspector()->Editor("Visible"))->click();
    EXPECT_EQ(Text(*root, "Visible"), "False");
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Editor(*root).RootText(), canonical);
    // The same through undo and redo, and for a new form.
    window->Action("EditUndo")->trigger();
    EXPECT_TRUE(form->isVisible());
    window->Action("EditUndo")->trigger();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(Editor(*root).RootText(), canonical);
    TComponent* made = window->NewForm();
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(FormWidget(*made)->isVisible());
    EXPECT_EQ(Text(*made, "Visible"), "False");
}

TEST_F(FormDesigner, CopyCutAndPasteGoThroughTheSystemClipboardAsFormText) {
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    QWidget* form = FormWidget(*root);
    window->Select(*root, {root->FindComponent("Table"), root->FindComponent("Source")});
    Key(form, Qt::Key_C, Qt::ControlModifier);
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("object Table: TMemTable")) << copied.toStdString();
    EXPECT_TRUE(copied.contains("object Source: TDataSource"));
    // Pasted back: fresh names, the reference among the pasted follows them.
    Key(form, Qt::Key_V, Qt::ControlModifier);
    TComponent* table2 = root->FindComponent("Table1");
    TComponent* source2 = root->FindComponent("Source1");
    ASSERT_NE(table2, nullptr);
    ASSERT_NE(source2, nullptr);
    EXPECT_EQ(Text(*source2, "DataSet"), "Table1");
    EXPECT_EQ(window->Selected(), (std::vector<TComponent*>{table2, source2}));
    // Cut: gone from the form, on the clipboard; a paste into another form
    // keeps the reference to a component that form has.
    window->Select(*root, {source2});
    Key(form, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(root->FindComponent("Source1"), nullptr);
    EXPECT_TRUE(QGuiApplication::clipboard()->text().contains("object Source1: TDataSource"));
    // Text from an editor pastes the same way.
    QGuiApplication::clipboard()->setText("object Loose: TDataSource\n  DataSet = Table\nend\n");
    window->SetCurrent(root);
    window->Action("EditPaste")->trigger();
    ASSERT_NE(root->FindComponent("Loose"), nullptr);
    EXPECT_EQ(Text(*root->FindComponent("Loose"), "DataSet"), "Table");
    // Text that does not read pastes nothing and says where it failed.
    QGuiApplication::clipboard()->setText("object Broken: TDataSource\n  DataSet = \n");
    const std::size_t count = root->Components().size();
    {
        BoxAnswer box;
        window->Action("EditPaste")->trigger();
        EXPECT_TRUE(box.later.Ran());
        EXPECT_FALSE(box.text.isEmpty());
    }
    EXPECT_EQ(root->Components().size(), count);
    // Each paste and cut is one step back.
    for (int i = 0; i < 3; ++i) window->Action("EditUndo")->trigger();
    EXPECT_EQ(root->Components().size(), 5u);
}

TEST_F(FormDesigner, ViewAsTextShowsTheFormTextAndReadsTheEditedTextBack) {
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    TFormTextView* view = window->ViewAsText(*root);
    ASSERT_NE(view, nullptr);
    QString text = view->Text()->toPlainText();
    EXPECT_EQ(text.toStdString(), Editor(*root).RootText());
    // A text that does not read: the form stays, the error names the line.
    view->Text()->setPlainText(QString(text).replace("Caption = 'Tiles'", "Caption = 'Tiles"));
    EXPECT_FALSE(view->ViewAsForm());
    EXPECT_TRUE(view->isVisible());
    EXPECT_TRUE(view->Problem()->isVisible());
    const int line = static_cast<int>(text.left(text.indexOf("Caption = 'Tiles'")).count('\n')) + 1;
    EXPECT_TRUE(view->Problem()->text().startsWith(QString("Line %1:").arg(line)))
        << view->Problem()->text().toStdString();
    EXPECT_EQ(view->Text()->textCursor().blockNumber() + 1, line);
    ASSERT_NE(root->FindComponent("Nav"), nullptr);
    EXPECT_FALSE(host->Forms().front().Designer->IsModified());
    // An edited caption reads back into the same form; the window closes.
    view->Text()->setPlainText(QString(text).replace("Caption = 'Tiles'", "Caption = 'Edited as text'"));
    QPointer<TFormTextView> gone = view;
    QTest::mouseClick(view->findChild<QPushButton*>("ViewAsForm"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return gone.isNull() || !gone->isVisible(); }));
    EXPECT_EQ(dynamic_cast<TControl*>(root)->Caption(), "Edited as text");
    EXPECT_EQ(host->Forms().front().Root.get(), root);
    EXPECT_TRUE(host->Forms().front().Designer->IsModified());
    window->Action("EditUndo")->trigger();
    EXPECT_EQ(dynamic_cast<TControl*>(root)->Caption(), "Tiles");
}

// The text view follows changes made in the form meanwhile while its text
// is not edited; an edited text read back over such changes asks first.
TEST_F(FormDesigner, ViewAsTextFollowsTheFormAndAsksBeforeUndoingItsChanges) {
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    TFormTextView* view = window->ViewAsText(*root);
    ASSERT_NE(view, nullptr);
    Editor(*root).Move(*root->FindComponent("Table"), 40, 44);
    EXPECT_EQ(view->Text()->toPlainText().toStdString(), Editor(*root).RootText());
    // Nothing edited: View as Form makes no step.
    EXPECT_TRUE(window->ViewAsText(*root)->ViewAsForm());
    window->Action("EditUndo")->trigger();  // undoes the move
    EXPECT_EQ(root->FindComponent("Table")->DesignLeft(), 200);
    window->Action("EditRedo")->trigger();

    view = window->ViewAsText(*root);
    const QString edited = view->Text()->toPlainText().replace("Caption = 'Tiles'", "Caption = 'Edited'");
    view->Text()->setPlainText(edited);
    Editor(*root).Move(*root->FindComponent("Table"), 60, 64);
    EXPECT_EQ(view->Text()->toPlainText(), edited);  // the person's text stays
    {
        BoxAnswer no(QMessageBox::No);
        EXPECT_FALSE(view->ViewAsForm());
        EXPECT_TRUE(no.text.contains("changed")) << no.text.toStdString();
    }
    EXPECT_EQ(root->FindComponent("Table")->DesignLeft(), 60);
    EXPECT_EQ(dynamic_cast<TControl*>(root)->Caption(), "Tiles");
    {
        BoxAnswer yes(QMessageBox::Yes);
        EXPECT_TRUE(view->ViewAsForm());
    }
    EXPECT_EQ(dynamic_cast<TControl*>(root)->Caption(), "Edited");
    EXPECT_EQ(root->FindComponent("Table")->DesignLeft(), 40);
}

// A form that names a component of a form or data module that is not open
// opens with a message that says so: saved as it stands, it would lose the
// reference.
TEST_F(FormDesigner, AFormReferringToARootNotOpenSaysSoWhenItOpens) {
    const std::string file = Write("pending.form",
                                   "object Form1: TForm\n  object Src: TDataSource\n"
                                   "    DataSet = Data.Items\n  end\nend\n");
    BoxAnswer box;
    TComponent* root = window->OpenFile(file);
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(WaitFor([&] { return box.later.Ran(); }));
    EXPECT_TRUE(box.text.contains("Src.DataSet = Data.Items: no form or data module named Data"))
        << box.text.toStdString();
    EXPECT_TRUE(box.text.contains("open it")) << box.text.toStdString();
}

TEST_F(FormDesigner, SaveAsAsksBeforeReplacingAnotherFile) {
    TComponent* root = window->NewForm();
    ASSERT_NE(root, nullptr);
    const std::string other = Write("other.form", "object Other: TForm\nend\n");
    {
        BoxAnswer no(QMessageBox::No);
        EXPECT_FALSE(window->SaveFormAs(*root, other));
        EXPECT_TRUE(no.text.contains("already exists")) << no.text.toStdString();
    }
    std::ifstream kept(other);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), {}), "object Other: TForm\nend\n");
    EXPECT_EQ(host->Forms().front().FileName, "");
    {
        BoxAnswer yes(QMessageBox::Yes);
        EXPECT_TRUE(window->SaveFormAs(*root, other));
        EXPECT_TRUE(yes.later.Ran());
    }
    std::ifstream replaced(other);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(replaced)), {}).rfind("object Form1: TForm", 0), 0u);
    // Its own file again, or a new one, needs no question.
    TLater unexpected(
        [] {
            if (QWidget* w = QApplication::activeModalWidget()) w->close();
        },
        30);
    EXPECT_TRUE(window->SaveFormAs(*root, other));
    EXPECT_TRUE(window->SaveFormAs(*root, (dir / "fresh.form").string()));
    ProcessPendingEvents();
    QTest::qWait(50);
    EXPECT_TRUE(unexpected.Ran());
    EXPECT_EQ(host->Forms().front().FileName, (dir / "fresh.form").string());
}

TEST_F(FormDesigner, ADataModuleIsAWindowOfTilesAndTakesNoControls) {
    TComponent* module = window->NewDataModule();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->Name(), "DataModule1");
    EXPECT_EQ(window->NewForm()->Name(), "Form1");
    EXPECT_EQ(window->NewDataModule()->Name(), "DataModule2");
    TDesignSurface* surface = window->SurfaceOf(*module);
    ASSERT_NE(surface, nullptr);
    EXPECT_TRUE(surface->IsWindow());
    EXPECT_TRUE(surface->isVisible());
    EXPECT_EQ(surface->windowTitle(), "DataModule1 *");
    Choose("TMemTable");
    QTest::mouseClick(surface, Qt::LeftButton, {}, {40, 30});
    TComponent* table = module->FindComponent("MemTable1");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(QPoint(table->DesignLeft(), table->DesignTop()), QPoint(40, 30));
    EXPECT_EQ(surface->windowTitle(), "DataModule1 *");
    Drag(surface, {50, 40}, {90, 60});
    EXPECT_EQ(QPoint(table->DesignLeft(), table->DesignTop()), QPoint(80, 50));
    Key(surface, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(QPoint(table->DesignLeft(), table->DesignTop()), QPoint(80, 49));
    // A control has no place on a data module: refused with a message.
    Choose("TVeskerNavigator");
    {
        BoxAnswer box;
        QTest::mouseClick(surface, Qt::LeftButton, {}, {200, 100});
        EXPECT_TRUE(box.later.Ran());
        EXPECT_TRUE(box.text.contains("holds no controls")) << box.text.toStdString();
    }
    EXPECT_EQ(module->Components().size(), 1u);
    // Its screenshot is its window.
    window->WriteScreenshots((dir / "shot").string());
    EXPECT_FALSE(QImage(QString::fromStdString((dir / "shot-DataModule1.png").string())).isNull());
}

// copy: writes its file as every save does: through a link, keeping the
// permissions.
TEST(DesignHostActions, CopyWritesThroughALinkKeepingThePermissions) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vesker-copy-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path real = dir / "clips" / "label.clip", link = dir / "label.clip";
    fs::create_directories(real.parent_path());
    std::ofstream(real) << "old\n";
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink(real, link);
    std::ostringstream out;
    TDesignOptions o;
    o.NoUserPackages = true;
    o.Actions = {"new:form", "add:TLabel", "copy:Label1:" + link.string()};
    {
        TDesignHost host(o, out);
        host.Run();
    }
    EXPECT_TRUE(fs::is_symlink(link));
    std::ifstream in(real);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, "object Label1: TLabel");
    EXPECT_EQ(fs::status(real).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    fs::remove_all(dir);
}

TEST_F(FormDesigner, TheMessagesPaneShowsTheDiagnosticsAfterOpeningAndChanges) {
    int runs = 0;
    window->SetDiagnostics([&](TComponent& root) {
        ++runs;
        std::vector<std::string> out;
        for (TComponent* c : root.Components())
            if (c->ClassName() == "TDataSource" && GetPropertyText(*c, "DataSet") == "nil")
                out.push_back(c->Name() + " has no data set");
        return out;
    });
    auto lines = [&] {
        QStringList l;
        for (int i = 0; i < window->Messages()->count(); ++i)
            if (window->Messages()->item(i)->flags() != Qt::NoItemFlags) l << window->Messages()->item(i)->text();
        return l;
    };
    EXPECT_TRUE(lines().isEmpty());
    TComponent* root = window->OpenFile(Write("tiles.form", kTiles));
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(lines().isEmpty());
    const int before = runs;
    window->SetCurrent(root->FindComponent("Source"));
    auto* dataSet = qobject_cast<QComboBox*>(window->Inspector()->Editor("DataSet"));
    ASSERT_NE(dataSet, nullptr);
    dataSet->setCurrentIndex(0);
    emit dataSet->activated(0);
    EXPECT_GT(runs, before);
    EXPECT_EQ(lines(), QStringList({"Tiles: Source has no data set"}));
    window->Action("EditUndo")->trigger();
    EXPECT_TRUE(lines().isEmpty());
}

TEST_F(FormDesigner, ThePackagesMenuListsThePackagesAndRemovesOnlyUnusedOnes) {
    QMenu* menu = nullptr;
    for (QAction* a : window->menuBar()->actions())
        if (a->text() == "&Packages") menu = a->menu();
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    auto* vesker = menu->findChild<QMenu*>("Packagevesker");
    ASSERT_NE(vesker, nullptr);
    EXPECT_EQ(vesker->title(), "vesker - VeskerNavigator and BrennikNavigator");
    // Refused while one of its components is on a form; the form stays.
    TComponent* root = window->NewForm();
    Choose("TStructureTree");
    QTest::mouseClick(FormWidget(*root), Qt::LeftButton, {}, {10, 10});
    ASSERT_NE(root->FindComponent("StructureTree1"), nullptr);
    {
        BoxAnswer box;
        EXPECT_FALSE(window->RemovePackage("vesker"));
        EXPECT_TRUE(box.later.Ran());
    }
    EXPECT_TRUE(FindPackage("vesker").has_value());
    EXPECT_NE(root->FindComponent("StructureTree1"), nullptr);
    // Without its components it goes, and its page with it; it comes back,
    // listed in the packages file the menu keeps.
    const std::string packages = (dir / "config" / "packages").string();
    window->SetPackagesFile(packages);
    ASSERT_TRUE(window->CloseForm(*root, false));
    ASSERT_TRUE(window->RemovePackage("vesker"));
    EXPECT_FALSE(FindPackage("vesker").has_value());
    for (int i = 0; i < window->Palette()->count(); ++i) {
        EXPECT_NE(window->Palette()->tabText(i), "Vesker");
        EXPECT_NE(window->Palette()->tabText(i), "Vesker Extras");
    }
    ASSERT_TRUE(window->AddPackage(VESKER_PACKAGE));
    EXPECT_EQ(window->Palette()->tabText(window->Palette()->count() - 2), "Vesker");
    EXPECT_EQ(window->Palette()->tabText(window->Palette()->count() - 1), "Vesker Extras");
    EXPECT_TRUE(PackagesFileLists(packages, VESKER_PACKAGE));
    ASSERT_TRUE(window->RemovePackage("vesker"));
    EXPECT_FALSE(PackagesFileLists(packages, VESKER_PACKAGE));
    // A file that is no package: refused with its name, nothing listed.
    {
        BoxAnswer box;
        EXPECT_FALSE(window->AddPackage(packages));
        EXPECT_TRUE(box.text.contains("packages")) << box.text.toStdString();
    }
    ASSERT_TRUE(window->AddPackage(VESKER_PACKAGE));
    emit menu->aboutToShow();
    EXPECT_NE(menu->findChild<QMenu*>("Packagevesker"), nullptr);
}

// The journey on the example database, in windows: every component placed by
// a palette click, every property set in the inspector, the fields from the
// fields editor's dialogs; the navigator then builds its tree in the designed
// form, and the saved form opens again with it.
TEST_F(FormDesigner, TheJourneyOnTheExampleDatabaseBuildsTheNavigatorsTreeInTheDesignedForm) {
    {
        std::ifstream script(VESKER_EXAMPLE_SQL);
        TOwned<TSQLiteConnection> db(new TSQLiteConnection(nullptr));
        db->SetDatabaseName((dir / "example.db").string());
        db->SetCreateIfMissing(true);
        db->SetConnected(true);
        db->ExecuteDirect(std::string((std::istreambuf_iterator<char>(script)), {}));
    }
    TComponent* root = window->NewForm();
    ASSERT_NE(root, nullptr);
    QWidget* form = FormWidget(*root);
    TObjectInspector* inspector = window->Inspector();
    auto place = [&](const char* cls, QPoint at) {
        Choose(cls);
        QTest::mouseClick(form, Qt::LeftButton, {}, at);
        return window->Current();
    };
    auto type = [&](const char* row, const std::string& text) {
        auto* edit = qobject_cast<QLineEdit*>(inspector->Editor(row));
        ASSERT_NE(edit, nullptr) << row;
        edit->selectAll();
        QTest::keyClicks(edit, QString::fromStdString(text));
        QTest::keyClick(edit, Qt::Key_Return);
    };
    auto pick = [&](const char* row, const char* choice) {
        auto* combo = qobject_cast<QComboBox*>(inspector->Editor(row));
        ASSERT_NE(combo, nullptr) << row;
        const int i = combo->findText(choice);
        ASSERT_GE(i, 0) << row << " offers no " << choice;
        combo->setCurrentIndex(i);
        emit combo->activated(i);
    };
    auto tick = [&](const char* row) {
        auto* box = qobject_cast<QCheckBox*>(inspector->Editor(row));
        ASSERT_NE(box, nullptr) << row;
        box->click();
    };
    auto name = [&](const char* n) { type("Name", n); };

    place("TSQLiteConnection", {300, 240});
    name("Database");
    type("DatabaseName", (dir / "example.db").string());
    tick("Connected");
    place("TTable", {340, 240});
    name("Customers");
    type("TableName", "customers");
    type("IndexFieldNames", "id");
    place("TDataSource", {380, 240});
    name("CustomersSource");
    pick("DataSet", "Customers");
    place("TTable", {340, 280});
    name("Orders");
    type("TableName", "orders");
    type("IndexFieldNames", "id");
    pick("MasterSource", "CustomersSource");
    type("MasterFields", "id");
    type("DetailFields", "customer_id");
    EXPECT_EQ(Text(*root->FindComponent("Orders"), "MasterSource"), "CustomersSource");

    // The fields editor of a table: Add Fields..., Add All, Close.
    auto fields = [&](const char* table) {
        SCOPED_TRACE(table);
        auto press = [](const char* button) {
            return [button] {
                auto* dialog = dynamic_cast<TCustomForm*>(vqt::ControlOf(QApplication::activeModalWidget()));
                ASSERT_NE(dialog, nullptr);
                auto* b = dynamic_cast<TControl*>(dialog->FindComponent(button));
                ASSERT_NE(b, nullptr) << button;
                QTest::mouseClick(vqt::WidgetOf(*b), Qt::LeftButton);
            };
        };
        TLater add(press("BtnAdd"), 40), all(press("BtnAddAll"), 120), close(press("BtnClose"), 200);
        TLater watchdog(
            [] {
                while (QWidget* w = QApplication::activeModalWidget()) w->close();
            },
            10000);
        TComponent* owner = window->RootOf(window->Current());
        ASSERT_NE(owner, nullptr);
        EXPECT_TRUE(window->RunVerb(*owner->FindComponent(table), 0));
        EXPECT_TRUE(close.Ran());
    };
    for (const char* table : {"Customers", "Orders"}) ASSERT_NO_FATAL_FAILURE(fields(table));
    ASSERT_NE(root->FindComponent("CustomersName"), nullptr);
    ASSERT_NE(root->FindComponent("OrdersOrder_date"), nullptr);

    place("TStructureTree", {8, 250});
    name("Structure");
    TComponent* nav = place("TVeskerNavigator", {8, 8});
    ASSERT_NE(nav, nullptr);
    name("Navigator");
    type("Width", "280");
    type("Height", "220");
    pick("StructureTree", "Structure");
    // "Edit" of the structure tree (a double-click): Spy, then each
    // template's text replaced by a field of its dataset, then OK.
    {
        auto button = [](TCustomForm& dialog, const char* name) {
            auto* b = dynamic_cast<TControl*>(dialog.FindComponent(name));
            EXPECT_NE(b, nullptr) << name;
            if (b) QTest::mouseClick(vqt::WidgetOf(*b), Qt::LeftButton);
        };
        std::ostringstream dump;
        TLater compose(
            [&] {
                auto* dialog = dynamic_cast<TCustomForm*>(vqt::ControlOf(QApplication::activeModalWidget()));
                ASSERT_NE(dialog, nullptr);
                button(*dialog, "BtnSpy");
                RunDialogAction(dump, *dialog, "dialog:select-structure:0");
                RunDialogAction(dump, *dialog, "dialog:select-dataset:Customers.CustomersName");
                button(*dialog, "BtnEdit");
                RunDialogAction(dump, *dialog, "dialog:select-structure:0.0");
                RunDialogAction(dump, *dialog, "dialog:select-dataset:Orders.OrdersOrder_date");
                button(*dialog, "BtnEdit");
                button(*dialog, "Button2");
            },
            100);
        TLater watchdog(
            [] {
                while (QWidget* w = QApplication::activeModalWidget()) w->close();
            },
            15000);
        window->SetCurrent(root->FindComponent("Structure"));
        QTest::mouseDClick(ViewportOf(root->FindComponent("Structure")), Qt::LeftButton, {}, {20, 20});
        ASSERT_TRUE(WaitFor([&] { return compose.Ran() && !QApplication::activeModalWidget(); }));
    }
    auto* structure = dynamic_cast<TCustomTreeView*>(root->FindComponent("Structure"));
    ASSERT_NE(structure, nullptr);
    ASSERT_NE(structure->Items().GetFirstNode(), nullptr);
    EXPECT_EQ(structure->Items().GetFirstNode()->Text(), "Customers:CustomersName");
    ASSERT_NE(structure->Items().GetFirstNode()->GetFirstChild(), nullptr);
    EXPECT_EQ(structure->Items().GetFirstNode()->GetFirstChild()->Text(), "Orders:OrdersOrder_date");
    window->SetCurrent(root->FindComponent("Navigator"));
    window->SetCurrent(root->FindComponent("Customers"));
    tick("Active");
    window->SetCurrent(root->FindComponent("Orders"));
    tick("Active");
    window->SetCurrent(root->FindComponent("Navigator"));
    tick("static");
    tick("Active");
    // Built in the designed form: one node per customer, their orders below.
    auto* tree = dynamic_cast<TCustomTreeView*>(root->FindComponent("Navigator"));
    ASSERT_NE(tree, nullptr);
    ASSERT_GT(tree->Items().Count(), 5);
    EXPECT_GT(qobject_cast<QTreeView*>(vqt::WidgetOf(*tree))->model()->rowCount(), 2);
    const std::string first = std::string(tree->Items().GetFirstNode()->Text());
    const int count = tree->Items().Count();

    const std::string file = (dir / "journey.form").string();
    ASSERT_TRUE(window->SaveFormAs(*root, file));
    ASSERT_TRUE(window->CloseForm(*root));
    TComponent* again = window->OpenFile(file);
    ASSERT_NE(again, nullptr);
    auto* reread = dynamic_cast<TCustomTreeView*>(again->FindComponent("Navigator"));
    ASSERT_NE(reread, nullptr);
    ASSERT_EQ(reread->Items().Count(), count);
    EXPECT_EQ(reread->Items().GetFirstNode()->Text(), first);

    // The org chart: a parent-link navigator over the employees.
    TComponent* staff = window->NewForm();
    ASSERT_NE(staff, nullptr);
    form = FormWidget(*staff);
    place("TSQLiteConnection", {300, 240});
    type("DatabaseName", (dir / "example.db").string());
    tick("Connected");
    place("TTable", {340, 240});
    name("Employees");
    type("TableName", "employees");
    type("IndexFieldNames", "id");
    ASSERT_NO_FATAL_FAILURE(fields("Employees"));
    place("TDataSource", {380, 240});
    pick("DataSet", "Employees");
    TComponent* chart = place("TBrennikNavigator", {8, 8});
    ASSERT_NE(chart, nullptr);
    type("FieldID", "id");
    type("FieldShow", "name");
    type("FieldParent", "manager_id");
    pick("DataSource", "DataSource1");
    window->SetCurrent(staff->FindComponent("Employees"));
    tick("Active");
    window->SetCurrent(chart);
    tick("Active");
    auto* org = dynamic_cast<TCustomTreeView*>(chart);
    ASSERT_NE(org, nullptr);
    EXPECT_EQ(org->Items().Count(), 12);
    ASSERT_NE(org->Items().GetFirstNode(), nullptr);
    EXPECT_EQ(org->Items().GetFirstNode()->Text(), "Agnes Moreau");
    const std::string staffFile = (dir / "staff.form").string();
    ASSERT_TRUE(window->SaveFormAs(*staff, staffFile));
    ASSERT_TRUE(window->CloseForm(*staff));
    TComponent* reopened = window->OpenFile(staffFile);
    ASSERT_NE(reopened, nullptr);
    auto* chart2 = dynamic_cast<TCustomTreeView*>(reopened->FindComponent("BrennikNavigator1"));
    ASSERT_NE(chart2, nullptr);
    EXPECT_EQ(chart2->Items().Count(), 12);
}

}  // namespace
