#include "MessageBoxWarningSink.h"

#include "MessageDialog.h"
#include "RunEnding.h"

#include <QApplication>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

QMessageBox::Icon iconOf(krm::WarningLevel level)
{
    switch (level) {
    case krm::WarningLevel::Information:
        return QMessageBox::Information;
    case krm::WarningLevel::Critical:
        return QMessageBox::Critical;
    case krm::WarningLevel::Warning:
        break;
    }
    return QMessageBox::Warning;
}

void showBox(const QString& title, const QString& text, krm::WarningLevel level)
{
    MessageDialog::showMessageEx(nullptr, title, text, QString(), QString(), QMessageBox::Ok, QMessageBox::Ok,
                                 iconOf(level));
}

// A worker's warning on its way to the GUI thread.
struct Delivery {
    std::mutex mutex;
    std::condition_variable closed;
    bool done = false;
};

// How often a waiting worker looks whether the run has ended.
constexpr std::chrono::milliseconds kEndingCheck {50};

}  // namespace

void MessageBoxWarningSink::warn(const QString& title, const QString& text, krm::WarningLevel level)
{
    // Widgets may only be made on the GUI thread, and only with a QApplication.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app == nullptr || runending::ending()) {
        krm::logWarning(title, text, level);
        return;
    }
    if (QThread::currentThread() == app->thread()) {
        showBox(title, text, level);
        return;
    }
    // The worker waits for the box to close, but not past the run's end: the
    // GUI thread then serves no more events and may be waiting for this very
    // worker to end. The box's call holds its own copies, since it may run
    // (or be dropped) after the worker has gone on.
    auto delivery = std::make_shared<Delivery>();
    QMetaObject::invokeMethod(
        app,
        [delivery, title, text, level] {
            showBox(title, text, level);
            const std::lock_guard<std::mutex> lock(delivery->mutex);
            delivery->done = true;
            delivery->closed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock<std::mutex> lock(delivery->mutex);
    while (!delivery->done) {
        if (runending::ending()) {
            lock.unlock();
            krm::logWarning(title, text, level);
            return;
        }
        delivery->closed.wait_for(lock, kEndingCheck);
    }
}
