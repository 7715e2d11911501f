#pragma once
// For the tests of a run that ends while a window, question or dialog
// stands: the run ended as a termination signal ends it, and Qt and the
// mark put back for the tests that follow.
#include "RunEnding.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStringList>
#include <QTimer>
#include <QWidget>

namespace testutil {

// Ends the run as a signal does: marked as ending, a quit posted to the
// application's loops.
inline void endRun()
{
    runending::end(QCoreApplication::instance());
}

// Puts back a run that never ended: forgets the mark, delivers a quit
// still posted, and runs the application's loop once, which forgets the
// quit that Qt holds against every loop started after it.
inline void restoreRun()
{
    runending::forget();
    QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    QTimer stop;
    stop.setSingleShot(true);
    QObject::connect(&stop, &QTimer::timeout, QCoreApplication::instance(), &QCoreApplication::quit);
    stop.start(0);
    QCoreApplication::exec();
}

// Puts the run back when it goes, whatever the test ended with.
struct RestoreRunAtEnd {
    RestoreRunAtEnd() = default;
    RestoreRunAtEnd(const RestoreRunAtEnd&) = delete;
    RestoreRunAtEnd& operator=(const RestoreRunAtEnd&) = delete;
    ~RestoreRunAtEnd() { restoreRun(); }
};

// The windows (top-level widgets: dialogs, boxes, the result window) shown
// while it lives, by class name.
class ShownWindows : public QObject {
public:
    ShownWindows() { QCoreApplication::instance()->installEventFilter(this); }
    ~ShownWindows() override { QCoreApplication::instance()->removeEventFilter(this); }
    QStringList names;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            static_cast<QWidget*>(watched)->isWindow())
            names << watched->metaObject()->className();
        return false;
    }
};

}  // namespace testutil
