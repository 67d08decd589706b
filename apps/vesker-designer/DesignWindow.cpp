#include "DesignWindow.h"

#include "Controls.h"
#include "DesignIntf.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Packages.h"
#include "QtWidgetSet.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <exception>

namespace vesker {

using namespace vcl;

namespace {

constexpr int kRootRole = Qt::UserRole;      // the root's address (compared only)
constexpr int kNameRole = Qt::UserRole + 1;  // a component's name; empty for the root

QString Q(const std::string& s) { return QString::fromStdString(s); }

std::string BaseName(const std::string& path) { return QFileInfo(Q(path)).fileName().toStdString(); }

// The palette icon of a class: its package's bitmap, or the style's icon for
// a component without one.
QIcon ClassIcon(const TClassInfo& cls, const QStyle& style) {
    if (const TResource* r = PaletteIcon(cls)) {
        const QImage image = QImage::fromData(
            QByteArray(r->Data.data(), static_cast<qsizetype>(r->Data.size())), "BMP");
        if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    }
    return style.standardIcon(QStyle::SP_FileIcon);
}

} // namespace

TDesignWindow::TDesignWindow(TDesignHost& host) : FHost(host) {
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 4);
    FPalette = new QTabWidget;
    FPalette->setObjectName("Palette");
    FPalette->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(FPalette);
    layout->addWidget(new QLabel(tr("Forms and their components (right-click: verbs, double-click: edit):")));
    FComponents = new QTreeWidget;
    FComponents->setObjectName("Components");
    FComponents->setColumnCount(2);
    FComponents->setHeaderLabels({tr("Component"), tr("Class")});
    FComponents->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    FComponents->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(FComponents, 1);
    setCentralWidget(central);
    FStatus = new QLabel;
    statusBar()->addWidget(FStatus, 1);

    connect(FComponents, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (TComponent* c = ComponentOf(FComponents->itemAt(at))) {
            SetCurrent(c);
            ShowVerbMenu(*c, FComponents->viewport()->mapToGlobal(at));
        }
    });
    connect(FComponents, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (TComponent* c = ComponentOf(item)) Later(*c, [this](TComponent& x) { EditComponent(x); });
    });
    connect(FComponents, &QTreeWidget::currentItemChanged, this, [this] { UpdateTitles(); });

    BuildMenus();
    BuildPalette();
    for (const auto& f : FHost.Forms()) Attach(*f.Root);
    BuildComponents();
    resize(kWidth, kHeight);
    UpdateTitles();
    qApp->installEventFilter(this);
    FFiltering = true;
}

TDesignWindow::~TDesignWindow() {
    if (FFiltering) qApp->removeEventFilter(this);
    // The designers outlive the window: their notices must not reach it.
    for (const auto& f : FHost.Forms()) f.Designer->OnModified = nullptr;
}

// ------------------------------------------------------------- building ---

void TDesignWindow::BuildMenus() {
    QMenu* file = menuBar()->addMenu(tr("&File"));
    file->addAction(tr("&Open..."), QKeySequence::Open, this, [this] { OpenDialog(); });
    file->addAction(tr("&Save"), QKeySequence::Save, this, [this] { SaveCurrent(false); });
    file->addAction(tr("Save &As..."), QKeySequence::SaveAs, this, [this] { SaveCurrent(true); });
    file->addAction(tr("&Close Form"), this, [this] { CloseCurrent(); });
    file->addSeparator();
    file->addAction(tr("&Load Package..."), this, [this] { LoadPackageDialog(); });
    file->addSeparator();
    file->addAction(tr("&Quit"), QKeySequence::Quit, this, [this] { close(); });

    // The verbs of the chosen component, made anew each time it opens.
    FComponentMenu = menuBar()->addMenu(tr("&Component"));
    connect(FComponentMenu, &QMenu::aboutToShow, this, [this] {
        FComponentMenu->clear();
        TComponent* c = Current();
        if (!c) {
            FComponentMenu->addAction(tr("No component chosen"))->setEnabled(false);
            return;
        }
        std::unique_ptr<QMenu> verbs = VerbMenu(*c);
        for (QAction* a : verbs->actions()) {
            verbs->removeAction(a);
            a->setParent(FComponentMenu);
            FComponentMenu->addAction(a);
        }
    });
}

void TDesignWindow::BuildPalette() {
    FPalette->clear();
    for (const std::string& page : PalettePages()) {
        auto* bar = new QToolBar;
        bar->setIconSize(QSize(24, 24));
        bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
        for (const TClassInfo* cls : PaletteClasses(page)) {
            QAction* a = bar->addAction(ClassIcon(*cls, *style()), Q(cls->Name));
            a->setObjectName(Q(cls->Name));
            a->setToolTip(tr("%1 (page %2)").arg(Q(cls->Name), Q(page)));
        }
        FPalette->addTab(bar, Q(page));
    }
    if (FPalette->count() == 0) {
        auto* none = new QLabel(tr("No package is loaded (File > Load Package...)"));
        none->setMargin(8);
        FPalette->addTab(none, tr("Palette"));
    }
}

void TDesignWindow::BuildComponents() {
    TComponent* current = Current();
    FComponents->clear();
    for (const auto& f : FHost.Forms()) {
        TComponent& root = *f.Root;
        const QVariant key = QVariant::fromValue(reinterpret_cast<quintptr>(&root));
        auto* top = new QTreeWidgetItem(FComponents, {Q(root.Name()), Q(root.ClassName())});
        top->setData(0, kRootRole, key);
        top->setToolTip(0, Q(f.FileName));
        for (TComponent* c : root.Components()) {
            auto* item = new QTreeWidgetItem(top, {Q(c->Name()), Q(c->ClassName())});
            item->setData(0, kRootRole, key);
            item->setData(0, kNameRole, Q(c->Name()));
        }
        top->setExpanded(true);
    }
    if (current) SetCurrent(current);
    else if (FComponents->topLevelItemCount() > 0) FComponents->setCurrentItem(FComponents->topLevelItem(0));
}

void TDesignWindow::Attach(TComponent& root) {
    if (TFormDesigner* d = FHost.DesignerOf(root))
        d->OnModified = TNotifyEvent(d, [this](TObject*) { UpdateTitles(); });
}

// ------------------------------------------------------------- choosing ---

TComponent* TDesignWindow::ComponentOf(const QTreeWidgetItem* item) const {
    if (!item) return nullptr;
    const auto key = item->data(0, kRootRole).value<quintptr>();
    for (const auto& f : FHost.Forms()) {
        if (reinterpret_cast<quintptr>(f.Root.get()) != key) continue;
        const QString name = item->data(0, kNameRole).toString();
        return name.isEmpty() ? f.Root.get() : f.Root->FindComponent(name.toStdString());
    }
    return nullptr;
}

TComponent* TDesignWindow::Current() const { return ComponentOf(FComponents->currentItem()); }

void TDesignWindow::SetCurrent(TComponent* component) {
    for (int i = 0; i < FComponents->topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = FComponents->topLevelItem(i);
        if (ComponentOf(top) == component) return FComponents->setCurrentItem(top);
        for (int j = 0; j < top->childCount(); ++j)
            if (ComponentOf(top->child(j)) == component) return FComponents->setCurrentItem(top->child(j));
    }
}

TComponent* TDesignWindow::RootOf(TComponent* component) const {
    for (const auto& f : FHost.Forms())
        for (TComponent* c = component; c; c = c->Owner())
            if (c == f.Root.get()) return c;
    return nullptr;
}

// ---------------------------------------------------------------- verbs ---

std::unique_ptr<QMenu> TDesignWindow::VerbMenu(TComponent& component) {
    auto menu = std::make_unique<QMenu>();
    std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, FHost.DesignerOf(component));
    const int count = editor ? editor->GetVerbCount() : 0;
    for (int i = 0; i < count; ++i) {
        QAction* a = menu->addAction(Q(editor->GetVerb(i)));
        TGuard<TComponent> target(&component);
        connect(a, &QAction::triggered, this, [this, target, i] {
            if (TComponent* c = target.get()) Later(*c, [this, i](TComponent& x) { RunVerb(x, i); });
        });
    }
    if (count == 0) menu->addAction(tr("No verbs for %1").arg(Q(component.Name())))->setEnabled(false);
    return menu;
}

void TDesignWindow::ShowVerbMenu(TComponent& component, const QPoint& globalPos) {
    std::unique_ptr<QMenu> menu = VerbMenu(component);
    menu->setTitle(Q(component.Name()));
    menu->exec(globalPos);
}

void TDesignWindow::Later(TComponent& component, std::function<void(TComponent&)> f) {
    TGuard<TComponent> target(&component);
    QTimer::singleShot(0, this, [target, f = std::move(f)] {
        if (TComponent* c = target.get()) f(*c);
    });
}

bool TDesignWindow::RunVerb(TComponent& component, int index) {
    TGuard<TComponent> alive(&component);
    try {
        std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, FHost.DesignerOf(component));
        if (!editor) throw EComponentError(component.Name() + " (" + component.ClassName() + ") has no component editor");
        if (index < 0 || index >= editor->GetVerbCount())
            throw EListError(component.Name() + " has no verb " + std::to_string(index));
        const std::string verb = editor->GetVerb(index);
        editor->ExecuteVerb(index);
        FStatus->setText(tr("%1: %2").arg(Q(alive ? alive->Name() : std::string()), Q(verb)));
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    UpdateTitles();
    return true;
}

bool TDesignWindow::EditComponent(TComponent& component) {
    if (RootOf(&component) == &component) {
        ShowForm(component);
        return true;
    }
    try {
        if (std::unique_ptr<TComponentEditor> editor = GetComponentEditor(&component, FHost.DesignerOf(component)))
            editor->Edit();
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    UpdateTitles();
    return true;
}

// -------------------------------------------------------------- windows ---

void TDesignWindow::ShowForm(TComponent& root) {
    if (auto* form = dynamic_cast<TCustomForm*>(&root)) {
        form->Show();
        if (QWidget* w = vqt::WidgetOf(*form)) {
            w->raise();
            w->activateWindow();
        }
    }
    UpdateTitles();
}

void TDesignWindow::ShowAll() {
    show();
    for (const auto& f : FHost.Forms())
        if (auto* form = dynamic_cast<TCustomForm*>(f.Root.get())) form->Show();
    UpdateTitles();
    raise();
    activateWindow();
}

std::string TDesignWindow::FormTitle(const std::string& caption, bool modified) {
    return modified ? caption + " *" : caption;
}

void TDesignWindow::UpdateTitles() {
    for (const auto& f : FHost.Forms()) {
        auto* form = dynamic_cast<TCustomForm*>(f.Root.get());
        if (!form) continue;
        if (QWidget* w = vqt::WidgetOf(*form))
            w->setWindowTitle(Q(FormTitle(form->Caption(), f.Designer->IsModified())));
    }
    std::string title = "Vesker Designer";
    if (TComponent* root = RootOf(Current()))
        if (const TDesignHost::TDesigned* d = FHost.Entry(*root))
            title += " - " + BaseName(d->FileName) + (d->Designer->IsModified() ? " *" : "");
    setWindowTitle(Q(title));
}

// --------------------------------------------------------- open and save ---

void TDesignWindow::ShowError(const std::string& message) {
    QMessageBox box(QMessageBox::Warning, windowTitle(), Q(message), QMessageBox::Ok, this);
    box.exec();
}

TComponent* TDesignWindow::OpenFile(const std::string& fileName) {
    TComponent* root = nullptr;
    try {
        root = &FHost.Open(fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return nullptr;
    }
    Attach(*root);
    BuildComponents();
    SetCurrent(root);
    if (isVisible()) ShowForm(*root);
    UpdateTitles();
    return root;
}

bool TDesignWindow::SaveForm(TComponent& root, const std::string& fileName) {
    try {
        FHost.Save(root, fileName);
    } catch (const std::exception& e) {
        ShowError(e.what());
        return false;
    }
    FStatus->setText(tr("Saved %1").arg(Q(fileName)));
    BuildComponents();
    UpdateTitles();
    return true;
}

bool TDesignWindow::CloseForm(TComponent& root, bool ask) {
    const TDesignHost::TDesigned* d = FHost.Entry(root);
    if (!d) return true;
    if (ask && d->Designer->IsModified()) {
        const auto answer = QMessageBox::question(
            this, windowTitle(), tr("Save the changes to %1?").arg(Q(d->FileName)),
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
        if (answer == QMessageBox::Cancel) return false;
        if (answer == QMessageBox::Save && !SaveForm(root, d->FileName)) return false;
    }
    if (TFormDesigner* designer = FHost.DesignerOf(root)) designer->OnModified = nullptr;
    FHost.Close(root);
    BuildComponents();
    UpdateTitles();
    return true;
}

void TDesignWindow::OpenDialog() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Open Form"), QString(), tr("Form files (*.form);;All files (*)"));
    if (!file.isEmpty()) OpenFile(file.toStdString());
}

void TDesignWindow::SaveCurrent(bool choose) {
    TComponent* root = RootOf(Current());
    if (!root) return;
    const TDesignHost::TDesigned* d = FHost.Entry(*root);
    std::string target = d->FileName;
    if (choose) {
        const QString file = QFileDialog::getSaveFileName(this, tr("Save Form As"), Q(d->FileName),
                                                          tr("Form files (*.form);;All files (*)"));
        if (file.isEmpty()) return;
        target = file.toStdString();
    }
    SaveForm(*root, target);
}

void TDesignWindow::CloseCurrent() {
    if (TComponent* root = RootOf(Current())) CloseForm(*root);
}

void TDesignWindow::LoadPackageDialog() {
    const QString file =
        QFileDialog::getOpenFileName(this, tr("Load Package"), QString(), tr("Package modules (*.so);;All files (*)"));
    if (file.isEmpty()) return;
    try {
        LoadPackage(file.toStdString());
    } catch (const std::exception& e) {
        ShowError(e.what());
        return;
    }
    BuildPalette();
}

void TDesignWindow::closeEvent(QCloseEvent* event) {
    // Every form with changes is asked about; Cancel keeps the window open.
    std::vector<TGuard<TComponent>> roots;
    for (const auto& f : FHost.Forms()) roots.emplace_back(f.Root.get());
    for (auto& r : roots)
        if (TComponent* root = r.get())
            if (const TDesignHost::TDesigned* d = FHost.Entry(*root); d && d->Designer->IsModified())
                if (!CloseForm(*root)) return event->ignore();
    for (const auto& f : FHost.Forms())
        if (auto* form = dynamic_cast<TCustomForm*>(f.Root.get())) form->Hide();
    event->accept();
}

// -------------------------------------------------------- design filter ---

bool TDesignWindow::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ContextMenu:
        case QEvent::Close:
            break;
        default:
            return false;
    }
    if (!watched->isWidgetType()) return false;
    auto* widget = static_cast<QWidget*>(watched);
    TControl* control = vqt::ControlAt(widget);
    // Only the controls of the forms this window designs.
    if (!control || !control->HasState(csDesigning) || !RootOf(control)) return false;
    TComponent* root = RootOf(control);
    switch (event->type()) {
        case QEvent::Close:
            // The form's window closes the form in the designer.
            if (vqt::ControlOf(widget) != root) return false;
            event->ignore();
            Later(*root, [this](TComponent& r) { CloseForm(r); });
            return true;
        case QEvent::MouseButtonPress: {
            auto* m = static_cast<QMouseEvent*>(event);
            SetCurrent(control);
            if (m->button() == Qt::RightButton) ShowVerbMenu(*control, m->globalPosition().toPoint());
            return true;
        }
        case QEvent::MouseButtonDblClick:
            if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
                Later(*control, [this](TComponent& c) { EditComponent(c); });
            return true;
        case QEvent::ContextMenu: {
            auto* c = static_cast<QContextMenuEvent*>(event);
            // A right-click opened the menu at its press already.
            if (c->reason() != QContextMenuEvent::Mouse) ShowVerbMenu(*control, c->globalPos());
            return true;
        }
        default:
            return true;  // the control in design state does not run
    }
}

} // namespace vesker
