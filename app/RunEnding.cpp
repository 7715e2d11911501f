#include "RunEnding.h"

#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QDebug>
#include <QWidget>

#include <atomic>

namespace runending {

namespace {

std::atomic<bool> g_ending {false};

}  // namespace

void end(QCoreApplication* app)
{
    g_ending = true;
    if (app)
        QMetaObject::invokeMethod(app, &QCoreApplication::quit, Qt::QueuedConnection);
}

bool ending()
{
    // The handler's own mark first: it is set before the thread that asks
    // for the end has woken.
    return g_ending || krm::platform::terminationSignal() != 0;
}

int showAndRun(QWidget& window)
{
    // A quit taken by a question's loop while the window was built is gone
    // from the queue, and the application's loop would forget that Qt still
    // holds it: the window would come up and the run go on.
    if (ending()) {
        qInfo() << "the window is not shown: the run is ending";
        // What the loop does as it ends: delete what was left to it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return 0;
    }
    window.show();
    qInfo() << "window shown";
    return QCoreApplication::exec();
}

void forget()
{
    g_ending = false;
}

}  // namespace runending
