/*
 * Builds a tab of checkable tool buttons per palette page and answers which class is chosen at the
 * moment. The checked action in FGroup is the one record of the choice, and the pointer button
 * merely mirrors it through Sync. Clicks reach Sync through the group's signal, while Choose calls
 * it directly. ChosenClass turns the checked action's object name back into a class by searching
 * the registered entries on each call.
 */
#include "PaletteBar.h"

#include "DesignIntf.h"

#include <QAction>
#include <QActionGroup>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QStyle>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>

namespace vesker {

using namespace vcl;

QIcon ClassIcon(const TClassInfo& cls, const QStyle& style) {
    if (const TResource* r = PaletteIcon(cls)) {
        // A bitmap that cannot be decoded gives a null image and falls through to the style's
        // icon, as a class without a bitmap does.
        const QImage image =
            QImage::fromData(QByteArray(r->Data.data(), static_cast<qsizetype>(r->Data.size())), "BMP");
        if (!image.isNull()) return QIcon(QPixmap::fromImage(image));
    }
    return style.standardIcon(QStyle::SP_FileIcon);
}

namespace {

// The pointer: a mouse arrow, black outline on white, as the designers of
// this kind draw it.
QIcon PointerIcon() {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath arrow;
    arrow.moveTo(7, 3);
    arrow.lineTo(7, 19);
    arrow.lineTo(11, 15);
    arrow.lineTo(14, 21);
    arrow.lineTo(16.5, 20);
    arrow.lineTo(13.5, 14);
    arrow.lineTo(19, 14);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 1.2));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    return QIcon(pixmap);
}

}  // namespace

TPaletteBar::TPaletteBar(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    FPointer = new QToolButton;
    FPointer->setObjectName("Pointer");
    FPointer->setIcon(PointerIcon());
    FPointer->setIconSize(QSize(24, 24));
    FPointer->setCheckable(true);
    FPointer->setChecked(true);
    FPointer->setAutoRaise(true);
    FPointer->setToolTip(tr("Pointer: select, move and resize"));
    FPointer->setFixedSize(36, 36);
    // A click on a checkable button toggles it, so clicking the pointer while it is down would
    // release it. Clear ends in Sync, which checks it again.
    connect(FPointer, &QToolButton::clicked, this, [this] { Clear(); });
    layout->addWidget(FPointer, 0, Qt::AlignBottom);
    FTabs = new QTabWidget;
    FTabs->setObjectName("Palette");
    FTabs->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(FTabs, 1);
    Build();
}

void TPaletteBar::Build() {
    FTabs->clear();
    // The choice lives in the group, so replacing the group clears it. The first call deletes a
    // null pointer, which does nothing.
    delete FGroup;
    FGroup = new QActionGroup(this);
    // ExclusiveOptional allows at most one checked button but also none: clicking the chosen class
    // again releases it, and Sync then puts the pointer down.
    FGroup->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
    connect(FGroup, &QActionGroup::triggered, this, [this] { Sync(); });
    for (const std::string& page : PalettePages()) {
        auto* bar = new QToolBar;
        bar->setIconSize(QSize(24, 24));
        bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
        for (const TClassInfo* cls : PaletteClasses(page)) {
            QAction* a = bar->addAction(ClassIcon(*cls, *style()), QString::fromStdString(cls->Name));
            a->setObjectName(QString::fromStdString(cls->Name));
            a->setToolTip(tr("%1 (page %2)").arg(QString::fromStdString(cls->Name), QString::fromStdString(page)));
            a->setCheckable(true);
            FGroup->addAction(a);
        }
        FTabs->addTab(bar, QString::fromStdString(page));
    }
    if (FTabs->count() == 0) {
        auto* none = new QLabel(tr("No package is loaded (Packages > Add Package...)"));
        none->setMargin(8);
        FTabs->addTab(none, tr("Palette"));
    }
    Sync();
}

const TClassInfo* TPaletteBar::ChosenClass() const {
    QAction* a = FGroup ? FGroup->checkedAction() : nullptr;
    if (!a) return nullptr;
    // The palette's own entry: some (TTable) are no registered class of
    // that name, and an unloaded package's are gone.
    const std::string name = a->objectName().toStdString();
    for (const TPaletteEntry& e : PaletteEntries())
        if (e.Class && e.Class->Name == name) return e.Class;
    return nullptr;
}

// An unknown name returns false and leaves the earlier choice in place.
bool TPaletteBar::Choose(const std::string& className) {
    if (className.empty()) {
        if (QAction* a = FGroup->checkedAction()) a->setChecked(false);
        Sync();
        return true;
    }
    for (QAction* a : FGroup->actions())
        if (a->objectName().toStdString() == className) {
            // Checking this action unchecks the group's previous one. setChecked does not emit
            // triggered, so Sync has to be called by hand.
            a->setChecked(true);
            Sync();
            return true;
        }
    return false;
}

void TPaletteBar::Sync() { FPointer->setChecked(FGroup->checkedAction() == nullptr); }

}  // namespace vesker
