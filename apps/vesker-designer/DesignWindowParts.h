#pragma once

// Helpers shared by the design window's units (DesignWindow*.cpp); not part
// of the window's interface.

#include <QFileInfo>
#include <QString>
#include <Qt>

#include <string>

namespace vesker::designwindow {

inline constexpr int kRootRole = Qt::UserRole;      // the root's address (compared only)
inline constexpr int kNameRole = Qt::UserRole + 1;  // a component's name; empty for the root

inline QString Q(const std::string& s) { return QString::fromStdString(s); }

inline std::string BaseName(const std::string& path) { return QFileInfo(Q(path)).fileName().toStdString(); }

}  // namespace vesker::designwindow
