#pragma once
// Dropping a file on a window as the desktop would, then waiting for the
// window's deferred handling of the drop.
#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "TestUtil.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

namespace testutil {

inline void dropFile(MainWindow& window, const QString& file)
{
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &enter);
    QDropEvent drop(QPointF(10, 10), Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &drop);
    // The window handles an accepted drop when its drop timer fires; the
    // wait ends once it has (a refused drop starts no timer). The bound
    // only keeps a broken window from hanging the run.
    const QTimer& timer = MainWindowTestAccess::dropTimer(window);
    waitUntil([&timer] { return !timer.isActive(); }, 60000);
}

}  // namespace testutil
