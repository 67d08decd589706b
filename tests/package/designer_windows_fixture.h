// What the designer windows tests share: the form they design, the
// fixture of the designer window, and the fixture of the form designer
// with its palette and answered message boxes.
#pragma once

#include "DesignSurface.h"
#include "DesignWindow.h"
#include "FormTextView.h"
#include "HostCommon.h"
#include "HostWindows.h"
#include "ObjectInspectorWidget.h"
#include "PaletteBar.h"

#include "ComCtrls.h"
#include "DB.h"
#include "DesignIntf.h"
#include "Filer.h"
#include "FormEditor.h"
#include "Forms.h"
#include "MemTable.h"
#include "ObjectInspector.h"
#include "Packages.h"
#include "QtLater.h"
#include "QtWidgetSet.h"
#include "Resources.h"
#include "SQLiteDB.h"
#include "StdCtrls.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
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

// Navigator names Structure before that object appears, so its reference can only be resolved once
// the later object has been read. Customers has no Left or Top. Tests compare against these exact
// values and the order of the objects: a refused width edit on Caption1, for example, must leave
// its 180 in place, so a change here also means changing expectations.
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
    // The process id keeps test programs that run at the same time out of each other's files. This
    // member must stay above file, whose initializer reads it.
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesker-designer-" + std::to_string(::getpid()));
    std::string file = (dir / "designed.form").string();
    std::unique_ptr<TDesignHost> host;
    std::ostringstream out;
    std::unique_ptr<TDesignWindow> window;
    // Borrowed from the host's first form entry; it must not be used after that form is closed or
    // the host is reset.
    TCustomForm* form = nullptr;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the host reads it.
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
        // The cast gives null if the root is not a custom form; the assertion then keeps the test
        // body from running, while TearDown still cleans up.
        form = dynamic_cast<TCustomForm*>(host->Forms().front().Root.get());
        ASSERT_NE(form, nullptr);
    }
    void TearDown() override {
        // The window was built on the host, so it goes first.
        window.reset();
        host.reset();
        std::error_code ec;
        // With an error code this overload reports a failed removal there instead of throwing out
        // of TearDown.
        std::filesystem::remove_all(dir, ec);
    }
    // Gives null for a name that the form lacks or that is no control; Widget dereferences the
    // result, so it needs the name of an existing control.
    TControl* Control(const char* name) const { return dynamic_cast<TControl*>(form->FindComponent(name)); }
    QWidget* Widget(const char* name) const { return vqt::WidgetOf(*Control(name)); }
    // An item view takes its mouse events on the viewport, so clicks must be sent there. The name
    // must belong to a control shown as a tree view.
    QWidget* Viewport(const char* name) const { return qobject_cast<QTreeView*>(Widget(name))->viewport(); }
    bool Modified() const { return host->Forms().front().Designer->IsModified(); }
    // The texts of the popup menu's actions.
    static QStringList Texts(const QMenu& menu) {
        QStringList out;
        for (QAction* a : menu.actions()) out << a->text();
        return out;
    }
};

// ------------------------------------------------------- form designer ---

// The data-access classes on a palette page of the test's own, unless the
// framework's standard palette has them already.
class TestPalette {
public:
    static constexpr const char* kModule = "designer-windows-test";
    TestPalette() {
        TRegisteringModuleScope scope(kModule);
        std::vector<const TClassInfo*> missing;
        // Classes are compared by the address of their class info. If the palette holds only
        // TDataSource, missing ends up with TMemTable alone; if it holds both, no page is added.
        for (const TClassInfo* c : {&TMemTable::StaticClass(), &TDataSource::StaticClass()}) {
            bool there = false;
            for (const TPaletteEntry& e : PaletteEntries()) there = there || e.Class == c;
            if (!there) missing.push_back(c);
        }
        if (!missing.empty()) RegisterComponents("Test Data", missing);
    }
    ~TestPalette() { UnRegisterModule(kModule); }
};

// Answers the next message box with `button` and keeps its text.
struct BoxAnswer {
    // Declared before later, so it exists before the callback can be scheduled and outlives it. It
    // stays empty if no message box was up when the callback ran.
    QString text;
    TLater later;
    explicit BoxAnswer(QMessageBox::StandardButton button = QMessageBox::Ok)
        : later(
              [this, button] {
                  auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                  if (!box) return;
                  // Read before the click, which ends the box.
                  text = box->text();
                  // A box without the wanted button is closed instead, so that its modal loop ends
                  // and the test can go on to fail on its own checks.
                  if (QAbstractButton* b = box->button(button)) b->click();
                  else box->close();
              },
              30) {}
};

class FormDesigner : public ::testing::Test {
protected:
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("vesker-formdesigner-" + std::to_string(::getpid()));
    std::unique_ptr<TDesignHost> host;
    std::ostringstream out;
    std::unique_ptr<TestPalette> palette;
    std::unique_ptr<TDesignWindow> window;

    void SetUp() override {
        std::filesystem::create_directories(dir);
        TDesignOptions o;
        o.Modules = {VESKER_PACKAGE};
        o.Interactive = true;
        host = std::make_unique<TDesignHost>(o, out);
        host->Run();
        // Made after the host has run, so the search for missing classes sees the entries
        // registered by then, and before the window that shows the palette.
        palette = std::make_unique<TestPalette>();
        window = std::make_unique<TDesignWindow>(*host);
        window->ShowAll();
        ProcessPendingEvents();
    }
    void TearDown() override {
        window.reset();
        host.reset();
        // Released last, so the classes stay registered while the window and the host are taken
        // down.
        palette.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::string Write(const char* name, const std::string& text) const {
        const std::string f = (dir / name).string();
        std::ofstream(f) << text;
        return f;
    }
    // Casting a reference throws std::bad_cast when the root is no control, where a pointer cast
    // would give null.
    static QWidget* FormWidget(TComponent& root) { return vqt::WidgetOf(dynamic_cast<TControl&>(root)); }
    static QWidget* ViewportOf(TComponent* c) {
        return qobject_cast<QTreeView*>(vqt::WidgetOf(*dynamic_cast<TControl*>(c)))->viewport();
    }
    TFormEditor& Editor(TComponent& root) const { return *window->EditorOf(root); }
    // Presses a class's palette button, on its page.
    void Choose(const char* cls) {
        QTabWidget* tabs = window->Palette();
        for (int i = 0; i < tabs->count(); ++i)
            if (auto* bar = qobject_cast<QToolBar*>(tabs->widget(i)))
                for (QAction* a : bar->actions())
                    if (a->objectName() == cls) {
                        // The page is brought to the front and its events handled first, so the
                        // button is shown and laid out when the click arrives.
                        tabs->setCurrentIndex(i);
                        ProcessPendingEvents();
                        QTest::mouseClick(bar->widgetForAction(a), Qt::LeftButton);
                        return;
                    }
        // This failure is not fatal: the test continues with no class chosen.
        ADD_FAILURE() << cls << " is on no palette page";
    }
    static void Drag(QWidget* w, QPoint from, QPoint to) {
        QTest::mousePress(w, Qt::LeftButton, {}, from);
        // The move is made in two steps, in the widget's own coordinates: from (10, 10) to (50,
        // 30) it passes (30, 20), then reaches the end point before the release.
        QTest::mouseMove(w, (from + to) / 2);
        QTest::mouseMove(w, to);
        QTest::mouseRelease(w, Qt::LeftButton, {}, to);
    }
    // A key as a person gives it to the active window.
    static void Key(QWidget* w, Qt::Key key, Qt::KeyboardModifiers m = {}) {
        w->activateWindow();
        QApplication::setActiveWindow(w->window());
        QTest::keyClick(w, key, m);
    }
    // The value comes back as form text, so a string keeps its quotes: a Name of Title reads as
    // 'Title'.
    std::string Text(TComponent& c, const char* property) const { return GetPropertyText(c, property); }
};

}  // namespace
