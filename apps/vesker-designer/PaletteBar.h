// PaletteBar: the designer's component palette. A pointer button, then one
// tab per palette page with a checkable button per class (its package's
// icon, or the style's standard icon for a class without one). Choosing a
// class arms the form designer's next click; the pointer (or placing the
// component) disarms it.
//
// The bar keeps class names, not class objects: a package unloaded while its
// class is chosen leaves nothing dangling (ChosenClass finds the class on the
// palette again, and reads nullptr once it is gone).
#pragma once

#include "Classes.h"

#include <QIcon>
#include <QWidget>

#include <string>

class QActionGroup;
class QStyle;
class QTabWidget;
class QToolButton;

namespace vesker {

// The palette icon of a class: its package's bitmap, or the style's icon for
// a component without one.
QIcon ClassIcon(const vcl::TClassInfo& cls, const QStyle& style);

class TPaletteBar : public QWidget {
public:
    explicit TPaletteBar(QWidget* parent = nullptr);

    // The pages' tabs.
    QTabWidget* Tabs() const { return FTabs; }
    // The pointer button (checked while no class is chosen).
    QToolButton* Pointer() const { return FPointer; }
    // Rebuilds the tabs from the registered pages; the choice is cleared.
    void Build();

    // The chosen class, or nullptr when the pointer is down (or the chosen
    // class is no longer registered).
    const vcl::TClassInfo* ChosenClass() const;
    // Chooses a class by name ("" for the pointer); false when no button of
    // that name is on the palette.
    bool Choose(const std::string& className);
    // Back to the pointer.
    void Clear() { Choose(std::string()); }

private:
    void Sync();
    QToolButton* FPointer = nullptr;
    QTabWidget* FTabs = nullptr;
    QActionGroup* FGroup = nullptr;
};

}  // namespace vesker
