#pragma once
// For the tests of a run that ends while a window, question or dialog
// stands: the run ended as a termination signal ends it, and Qt and the
// mark put back for the tests that follow.
#include "RunEnding.h"

#include <QCoreApplication>
#include <QTimer>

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

}  // namespace testutil
