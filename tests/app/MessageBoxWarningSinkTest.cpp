// The program's warning sink: the layers below the window warn through
// krm::showWarning on whatever thread they run; the box is built on the GUI
// thread, with the caller's title and text, one OK button and the level's
// icon, and a worker waits until it is closed, but never past the run's end.
#include "MessageBoxWarningSink.h"
#include "MessageDialog.h"
#include "RunEnding.h"
#include "TestUtil.h"

#include <QApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace {

struct Box {
    bool onGuiThread = false;
    bool callerWaiting = false;
    QString title;
    QString text;
    QStringList buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
};

}  // namespace

TEST(MessageBoxWarningSink, ShowsTheBoxOnTheGuiThreadWhileTheCallerWaits)
{
    struct Case {
        const char* text;
        krm::WarningLevel level;
        QMessageBox::Icon icon;
        bool fromWorker;
    };
    const Case cases[] = {
        {"wave file read error!\r\nx.wav", krm::WarningLevel::Warning, QMessageBox::Warning, true},
        {"on the GUI thread", krm::WarningLevel::Warning, QMessageBox::Warning, false},
        {"information", krm::WarningLevel::Information, QMessageBox::Information, true},
        {"critical", krm::WarningLevel::Critical, QMessageBox::Critical, false},
    };
    MessageBoxWarningSink sink;
    const krm::WarningSinkScope scope(&sink);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<Box> boxes;
        std::atomic<bool> returned {false};
        MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
            boxes.push_back({QThread::currentThread() == qApp->thread(), !returned, box.windowTitle(),
                             box.text(), box.buttonLabels(), box.icon()});
            return box.button(QMessageBox::Ok);
        });
        if (c.fromWorker) {
            std::thread worker([&] {
                krm::showWarning("save SFF", c.text, c.level);
                returned = true;
            });
            EXPECT_TRUE(testutil::waitUntil([&] { return returned.load(); }));
            worker.join();
        } else {
            krm::showWarning("save SFF", c.text, c.level);
            returned = true;
        }
        MessageDialog::setResponder(nullptr);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0].onGuiThread);
        EXPECT_TRUE(boxes[0].callerWaiting);
        EXPECT_EQ(boxes[0].title, "save SFF");
        EXPECT_EQ(boxes[0].text, c.text);
        EXPECT_EQ(boxes[0].buttons, QStringList {"OK"});
        EXPECT_EQ(boxes[0].icon, c.icon);
    }
}

TEST(MessageBoxWarningSink, AWorkersWarningGoesToTheLogOnceTheRunIsEnding)
{
    // The GUI thread serves no events here, as in the teardown that waits
    // for a worker: a worker that warns must go on all the same, whether the
    // run ended before its warning or while it waited for the box.
    MessageBoxWarningSink sink;
    const krm::WarningSinkScope scope(&sink);
    int boxes = 0;
    MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
        ++boxes;
        return box.button(QMessageBox::Ok);
    });
    for (const bool endedFirst : {true, false}) {
        SCOPED_TRACE(endedFirst ? "ended before the warning" : "ended while the worker waits");
        if (endedFirst)
            runending::end(nullptr);
        auto worker =
            std::async(std::launch::async, [] { krm::showWarning("save SFF", "wave file read error!"); });
        if (!endedFirst)
            runending::end(nullptr);
        const bool returned = worker.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "the worker still waits for a box the GUI thread will never show";
        // A box call still queued is not shown now either.
        QCoreApplication::processEvents();
        worker.wait();
        runending::forget();
    }
    MessageDialog::setResponder(nullptr);
    EXPECT_EQ(boxes, 0);
}
