// Helpers for the widget-set tests. One offscreen TQtApplication lives for
// the whole test program (qt_environment.cpp).
#pragma once

#include "QtApplication.h"
#include "QtLater.h"
#include "QtWidgetSet.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QWidget>

#include <functional>
#include <memory>

namespace vqt::test {

// The test program's application.
TQtApplication& App();

// Handles whatever is pending in the event queue.
inline void ProcessEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// The first index, in pre-order, whose text is `text` (invalid: none).
inline QModelIndex FindText(const QAbstractItemModel* m, const QString& text, const QModelIndex& parent = {}) {
    for (int r = 0; r < m->rowCount(parent); ++r) {
        QModelIndex i = m->index(r, 0, parent);
        if (i.data().toString() == text) return i;
        QModelIndex below = FindText(m, text, i);
        if (below.isValid()) return below;
    }
    return {};
}

}  // namespace vqt::test
