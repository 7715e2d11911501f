// The run's end as a termination signal asks it: a quit that a question's
// loop takes while the window is built must keep the window hidden and the
// program's loop unstarted (Qt would forget the quit there and the run go
// on), and once the run is ending no box is shown.
#include "EndedRun.h"
#include "MessageDialog.h"
#include "RunEnding.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

// A window that can end the run as it is shown: a signal that comes between
// the check and the loop.
class Window : public QWidget {
public:
    bool endWhenShown = false;

protected:
    void showEvent(QShowEvent* event) override
    {
        if (endWhenShown)
            testutil::endRun();
        QWidget::showEvent(event);
    }
};

TEST(RunEnding, TheWindowShowsAndTheLoopRunsOnlyWhileTheRunIsNotEnding)
{
    enum class End { Never, DuringAQuestion, QuitStillPosted, AsTheWindowShows };
    struct Case {
        const char* name;
        End end;
        bool shown;
        bool loopRunsToTheTestsTimer;
    };
    const Case cases[] = {
        {"never", End::Never, true, true},
        {"during a question before the window", End::DuringAQuestion, false, false},
        {"with the quit still posted", End::QuitStillPosted, false, false},
        {"between the check and the loop", End::AsTheWindowShows, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const testutil::RestoreRunAtEnd restore;
        Window window;
        if (c.end == End::DuringAQuestion) {
            // The question's own loop takes the quit.
            QTimer signal;
            signal.setSingleShot(true);
            QObject::connect(&signal, &QTimer::timeout, [] { testutil::endRun(); });
            signal.start(0);
            EXPECT_EQ(MessageDialog::showMessage(nullptr, "Stelvano", "Cannot open the audio output device",
                                                 QMessageBox::Ok, QMessageBox::Ok),
                      QMessageBox::NoButton)
                << "the box closes without a click";
        } else if (c.end == End::QuitStillPosted) {
            testutil::endRun();
        }
        window.endWhenShown = c.end == End::AsTheWindowShows;
        // Ends a loop that nothing else ends: at once where the loop must
        // run, or where it must not (so that a fault fails instead of
        // hanging); after a minute where the run's own quit must end it.
        bool timerFired = false;
        QTimer timer;
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [&timerFired] {
            timerFired = true;
            QCoreApplication::quit();
        });
        timer.start(c.end == End::AsTheWindowShows ? 60000 : 0);
        EXPECT_EQ(runending::showAndRun(window), 0);
        EXPECT_EQ(window.isVisible(), c.shown);
        EXPECT_EQ(timerFired, c.loopRunsToTheTestsTimer);
    }
}

TEST(RunEnding, OnceTheRunIsEndingNoBoxIsShownAndEachClosesWithoutAClick)
{
    const testutil::RestoreRunAtEnd restore;
    int shown = 0;
    MessageDialog::setResponder([&shown](MessageDialog& box) -> QAbstractButton* {
        ++shown;
        return box.defaultButton();
    });
    runending::end(nullptr);
    EXPECT_EQ(MessageDialog::showMessage(nullptr, "Stelvano",
                                         "Cannot find the audio file \"a.wav\". Search the "
                                         "file now?",
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes),
              QMessageBox::NoButton);
    EXPECT_EQ(MessageDialog::showWithIcon(nullptr, "Application Information", "Stelvano", 450,
                                          QMessageBox::Ok, QMessageBox::Ok, QMessageBox::NoIcon),
              QMessageBox::NoButton);
    const QString answer =
        MessageDialog::showCustomButtons(nullptr, "Stelvano", "Do you wish to exit?",
                                         {{"Yes", QMessageBox::YesRole}, {"No", QMessageBox::NoRole}}, "No");
    EXPECT_TRUE(answer.isNull()) << answer.toStdString();
    MessageDialog::setResponder(nullptr);
    EXPECT_EQ(shown, 0);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className();
    }
}

}  // namespace
