// The main window with recordings far longer than a song: a switch between
// sections of different long files reads no audio on the window's thread;
// Cancel never freezes the window (the analysis stops on its own thread and
// the user is told once it has) and nothing starts on the heels of a
// cancelled import; a recording too long for sections is announced once
// its import has ended.
#include "AnalysisJob.h"
#include "ImportFixture.h"
#include "LongRecording.h"
#include "LongRecordingWindow.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "ModalDialogs.h"
#include "PeakSummary.h"
#include "PrivateXdgFolders.h"
#include "SourceTooLong.h"
#include "TestWav.h"
#include "TestUtil.h"
#include "WaveInfoStore.h"
#include "WindowDrop.h"
#include "wavPainterSeeker.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>

using Access = MainWindowTestAccess;
using testutil::TickGaps;
using testutil::waveformDrawn;

namespace {

const QString kCanceled = "The import operation has been canceled.";

// The stand-in's report steps take this long: a stop is honoured only at
// the next step, seconds after the cancel, as an analysis deep in a long
// computation would.
constexpr unsigned long kSlowStepMs = 1500;
// A window that stood still this long has waited for the analysis.
constexpr qint64 kFrozenMs = 500;

class LongRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MainWindow::setFileChooser([this](const MainWindow::FileChoice&) {
            return m_answers.empty() ? QString() : m_answers.takeFirst();
        });
    }
    void TearDown() override
    {
        m_window.reset();
        MainWindow::setFileChooser(nullptr);
    }
    MainWindow& window()
    {
        if (!m_window) {
            m_window = std::make_unique<MainWindow>(QString());
            m_window->resize(1000, 640);
            m_window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(m_window.get()));
        }
        return *m_window;
    }
    void importNew(const QString& path)
    {
        m_answers << path;
        window().actionNewAudioStyleProject_with_Import->trigger();
    }
    // An analysis thread of the test's making, whose segmenter is the
    // stand-in of `script`; the window's next import runs it.
    anaThreadObj& useScriptedAnalysis(importfix::Script& script)
    {
        auto* thread = new anaThread;
        importfix::Slots::useSegmenter(thread->worker()->engine(), importfix::scriptedSegmenter(script));
        Access::analysisThread(window()) = thread;
        return *thread->worker();
    }
    // The same, with a stand-in whose report steps take kSlowStepMs.
    anaThreadObj& useSlowAnalysis(importfix::Script& script)
    {
        script.progress.assign(20, 1);
        script.afterProgress = [](int) { QThread::msleep(kSlowStepMs); };
        return useScriptedAnalysis(script);
    }
    // `wav` imported as a new project and cancelled with the keyboard once
    // its segmenter runs; `clickedAt` gets the time of the key on `ticks`.
    void importAndCancelWithKey(const QString& wav, const TickGaps& ticks, qint64& clickedAt)
    {
        const testutil::ModalAnswer<QProgressDialog> cancel([&](QProgressDialog& d) {
            EXPECT_TRUE(testutil::waitUntil([&d] { return d.value() >= 10; }, 30000));
            // Activation, and with it the focus, may follow the show a little.
            EXPECT_TRUE(testutil::waitUntil(
                [&d] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &d; },
                10000));
            QWidget* focused = QApplication::focusWidget();
            auto* button = qobject_cast<QAbstractButton*>(focused);
            EXPECT_TRUE(button && button->text() == "Cancel") << "the focus is not on Cancel";
            clickedAt = ticks.now();
            // As the keyboard delivers it: to the focused button.
            QTest::keyClick(focused ? focused : &d, Qt::Key_Space);
        });
        importNew(wav);
        EXPECT_TRUE(cancel.seen());
        EXPECT_GE(clickedAt, 0);
    }
    QString song(const QString& name, double seconds = 4.0)
    {
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(importfix::writeSong(path, seconds));
        return path;
    }
    void destroyWindow() { m_window.reset(); }

    QTemporaryDir m_files;
    QStringList m_answers;

private:
    PrivateXdgFolders m_folders;
    std::unique_ptr<MainWindow> m_window;
};

// ---------------------------------------------------------------- section switches

// Whether every column of the left channel is the centre line (silence).
bool silentWaveform(MainWindow& w)
{
    const auto* left = dynamic_cast<const wavPainterSeeker*>(Access::layers(w)[0]);
    return std::all_of(left->peaks.begin(), left->peaks.end(), [left](const std::pair<int, int>& p) {
        return p.first == p.second && std::abs(p.first - left->height() / 2) <= 1;
    });
}

// Three recordings of 40 s, each longer than a file the window reads at
// once, one section on each. Their overviews are read off the window's
// thread from the first view on, and kept: switching between their
// sections, at zoom 1 and zoomed in twice, reads no audio on the window's
// thread. A file rewritten on disk, or put in place of another under a new
// name, is drawn anew, never from the old overview.
TEST_F(LongRecordingTest, SwitchingBetweenSectionsOfLongFilesReadsNoAudioOnTheWindowsThread)
{
    QString project;
    ASSERT_EQ(
        testsig::writeLongProject(m_files.path(), testutil::longRecordingSong(), 40.0, 3, false, project),
        QString());
    const std::vector<int> sections = testsig::sectionsOfLongProject(3);
    MainWindow& w = window();
    MessageDialogScript boxes;
    const uint64_t readBefore = viewFramesReadOnGuiThread();
    m_answers << project;
    w.actionOpenAudioStyleProject->trigger();
    ASSERT_EQ(Access::waveCount(w), 3);
    PeakSummaryCache& cache = Access::peakCache(w);
    ASSERT_TRUE(testutil::waitUntil([&] { return !cache.busy() && cache.keptFiles().size() == 3; }, 60000));
    for (const int zoom : {1, 2}) {
        for (int round = 0; round < 2; ++round) {
            for (const int s : sections) {
                SCOPED_TRACE(testing::Message() << "zoom " << zoom << ", section " << s);
                w.mCmbTrimSec->setCurrentIndex(s);
                if (Access::zoom(w) != uint32_t(zoom))
                    Access::setView(w, zoom, zoom / 4.0);
                EXPECT_TRUE(waveformDrawn(w));
                EXPECT_FALSE(silentWaveform(w));
            }
        }
    }
    EXPECT_EQ(viewFramesReadOnGuiThread(), readBefore) << "audio read on the window's thread";

    // Rewritten as silence of the same length while the project holds it.
    const QString second = m_files.filePath("take2.wav");
    {
        std::vector<int16_t> zeros(size_t(40 * 44100) * 2, 0);
        ASSERT_TRUE(testwav::writePcm16(second + ".new", zeros));
        ASSERT_TRUE(QFile::remove(second));
        ASSERT_TRUE(QFile::rename(second + ".new", second));
    }
    w.mCmbTrimSec->setCurrentIndex(sections[1]);
    EXPECT_TRUE(testutil::waitUntil([&] { return waveformDrawn(w) && silentWaveform(w); }, 60000))
        << "the old overview was drawn";

    // Another file under another name in place of the third (as the search
    // for a moved file does): the old overview goes with the old name.
    const QString third = m_files.filePath("take3.wav");
    const QString moved = m_files.filePath("moved.wav");
    ASSERT_TRUE(QFile::copy(second, moved));
    ASSERT_EQ(Access::core(w).setWavPath(2, moved.toStdWString()), 0u);
    w.mCmbTrimSec->setCurrentIndex(sections[0]);
    w.mCmbTrimSec->setCurrentIndex(sections[2]);
    EXPECT_TRUE(testutil::waitUntil([&] { return waveformDrawn(w) && silentWaveform(w); }, 60000));
    EXPECT_FALSE(cache.keptFiles().contains(third));
    EXPECT_EQ(viewFramesReadOnGuiThread(), readBefore);

    // A new project holds none of them.
    if (Access::core(w).isModified())
        boxes.answer(QString("Yes"));
    w.actionNewAudioStyleProject->trigger();
    EXPECT_TRUE(cache.keptFiles().isEmpty());
}

// ---------------------------------------------------------------- cancel

// The analysis honours the stop seconds late: the dialog closes at once,
// the window keeps serving its events, and the message comes once the
// analysis has stopped, answered with Return. Meanwhile nothing imports:
// the commands are off, and a file dropped then is imported after the
// message, by an analysis of its own.
TEST_F(LongRecordingTest, CancelNeverWaitsForTheAnalysisAndADropWaitsItsTurn)
{
    const QString first = song("first.wav");
    const QString dropped = song("dropped.wav");
    MainWindow& w = window();
    importfix::Script script;
    useSlowAnalysis(script);
    TickGaps ticks;
    qint64 clicked = -1, returned = -1, told = -1, frozen = -1;
    QStringList shown;
    bool endedBeforeMessage = false;
    testutil::ModalAnswer<QMessageBox> message([&](QMessageBox& box) {
        told = ticks.now();
        frozen = ticks.stop();
        shown << box.windowTitle() + "|" + box.text();
        endedBeforeMessage = Access::endingAnalysis(w) == nullptr && Access::analysisThread(w) == nullptr;
        EXPECT_TRUE(testutil::waitUntil(
            [&box] { return QApplication::focusWidget() && QApplication::focusWidget()->window() == &box; },
            10000));
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &box, Qt::Key_Return);
    });
    ticks.start();
    importAndCancelWithKey(first, ticks, clicked);
    returned = ticks.now();
    EXPECT_LT(returned - clicked, kFrozenMs) << "the dialog closes at once";
    EXPECT_EQ(Access::importDialog(w), nullptr);

    // The analysis is still stopping: the window is busy, not frozen.
    ASSERT_NE(Access::endingAnalysis(w), nullptr) << "the stand-in stopped too soon to tell";
    EXPECT_TRUE(shown.isEmpty());
    for (QAction* a : {w.actionNewAudioStyleProject_with_Import, w.actionNewAudioStyleProject,
                       w.actionOpenAudioStyleProject, w.actionSaveAudioStyleProject})
        EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_FALSE(w.mBtnImport->isEnabled());

    // Dropped now, imported once the user has been told, by a new analysis.
    bool droppedAfterMessage = false;
    testutil::ModalAnswer<QProgressDialog> second(
        [&](QProgressDialog&) { droppedAfterMessage = told >= 0 && Access::endingAnalysis(w) == nullptr; });
    testutil::dropFile(w, dropped);
    ASSERT_TRUE(testutil::waitUntil([&] { return told >= 0; }, 30000));

    EXPECT_EQ(shown, QStringList {"Import Audio File|" + kCanceled});
    EXPECT_TRUE(endedBeforeMessage) << "the message comes once the analysis has ended";
    EXPECT_GE(told - clicked, qint64(kSlowStepMs) / 2) << "told before the analysis stopped";
    EXPECT_LT(frozen, kFrozenMs) << "the window stood still while the analysis stopped";
    EXPECT_TRUE(second.seen()) << "the drop was lost";
    EXPECT_TRUE(droppedAfterMessage);
    // Nothing of the cancelled import is kept.
    EXPECT_FALSE(QFileInfo::exists(waveInfoPathOf(first)));
    EXPECT_EQ(Access::waveIndexOf(w, first), -1);
    EXPECT_EQ(Access::waveCount(w), 1);
    EXPECT_EQ(Access::waveIndexOf(w, dropped), 0);
    EXPECT_TRUE(w.actionNewAudioStyleProject_with_Import->isEnabled());
    EXPECT_TRUE(w.mBtnImport->isEnabled());
}

// Quitting while a cancelled analysis still stops: the window closes, its
// teardown waits only until the analysis has stopped, and no message
// follows.
TEST_F(LongRecordingTest, QuittingWhileACancelledAnalysisStopsEndsCleanly)
{
    const QString wav = song("take.wav");
    MainWindow& w = window();
    importfix::Script script;
    useSlowAnalysis(script);
    MessageDialogScript boxes;
    TickGaps ticks;
    qint64 clicked = -1;
    importAndCancelWithKey(wav, ticks, clicked);
    ASSERT_NE(Access::endingAnalysis(w), nullptr);

    boxes.answer(QString("Yes"));
    EXPECT_TRUE(w.close());
    QElapsedTimer teardown;
    teardown.start();
    destroyWindow();
    EXPECT_LT(teardown.elapsed(), qint64(3 * kSlowStepMs) + 2000) << "waited longer than the analysis needed";
    QCoreApplication::processEvents();
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, "Do you wish to exit?");
    EXPECT_FALSE(QFileInfo::exists(waveInfoPathOf(wav)));
}

// A report of the cancelled run that arrives late changes nothing: the
// thread's last reports are still queued when it has ended.
TEST_F(LongRecordingTest, ReportsOfACancelledRunAreNotAnswered)
{
    const QString wav = song("take.wav");
    MainWindow& w = window();
    importfix::Script script;
    script.progress.assign(40, 1);
    script.afterProgress = [](int) { QThread::msleep(20); };
    anaThreadObj& worker = useScriptedAnalysis(script);
    MessageDialogScript boxes;
    TickGaps ticks;
    qint64 clicked = -1;
    importAndCancelWithKey(wav, ticks, clicked);
    // The worker's signals, as a run that went on would send them.
    emit worker.signalProgress(1, 1, 90);
    emit worker.signalAnalyzed();
    emit worker.signalErr();
    ASSERT_TRUE(testutil::waitUntil([&] { return !boxes.shown().isEmpty(); }, 30000));
    QTest::qWait(50);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, kCanceled);
    EXPECT_EQ(Access::waveCount(w), 0);
    EXPECT_EQ(Access::importDialog(w), nullptr);
    EXPECT_FALSE(Access::busy(w));
}

// The real analysis of a two-minute recording (what the sanitizer run
// affords), cancelled at stages from the working copy to the onsets: each
// time the dialog closes at once, the window keeps serving its events, the
// analysis stops without running on to its end (it reads the stop request
// inside every stage: how long that takes is the machine's matter), the
// message follows, and nothing is kept.
TEST_F(LongRecordingTest, CancelAtEveryStageOfARealAnalysis)
{
    const QString wav = m_files.filePath("two-minutes.wav");
    ASSERT_TRUE(testsig::writeLongRecording(wav, testutil::longRecordingSong(), 120.0));
    MainWindow& w = window();
    for (const int stage : {5, 12, 30, 50, 70, 85}) {
        SCOPED_TRACE(testing::Message() << "cancelled at " << stage << " %");
        TickGaps ticks;
        qint64 clicked = -1, returned = -1, told = -1, frozen = -1;
        // The furthest the analysis reports after the cancel (on its thread).
        std::atomic<int> reportedLater {-1};
        QMetaObject::Connection reports;
        testutil::ModalAnswer<QProgressDialog> cancel([&](QProgressDialog& d) {
            EXPECT_TRUE(testutil::waitUntil([&] { return d.value() >= stage; }, 300000));
            anaThread* analysis = Access::analysisThread(w);
            ASSERT_TRUE(analysis && analysis->worker());
            reports = QObject::connect(
                analysis->worker(), &anaThreadObj::signalProgress, analysis->worker(),
                [&reportedLater](uchar, uchar, uchar value) {
                    for (int seen = reportedLater;
                         value > seen && !reportedLater.compare_exchange_weak(seen, value);) { }
                },
                Qt::DirectConnection);
            clicked = ticks.now();
            d.cancel();
        });
        QStringList shown;
        MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
            if (told < 0) {
                told = ticks.now();
                frozen = ticks.stop();
            }
            shown << box.text();
            return box.defaultButton();
        });
        ticks.start();
        importNew(wav);
        returned = ticks.now();
        EXPECT_TRUE(testutil::waitUntil([&] { return told >= 0 && !Access::busy(w); }, 300000));
        QObject::disconnect(reports);
        MessageDialog::setResponder(nullptr);
        ASSERT_TRUE(cancel.seen());
        EXPECT_EQ(shown, QStringList {kCanceled});
        EXPECT_LT(returned - clicked, kFrozenMs) << "the dialog closes at once";
        EXPECT_LT(frozen, kFrozenMs) << "the window stood still";
        std::printf("cancelled at %d %%: told %lld ms after the click; reported %d %% after it\n", stage,
                    static_cast<long long>(told - clicked), reportedLater.load());
        EXPECT_LT(reportedLater, 100) << "the analysis went on to its end after the cancel";
        EXPECT_FALSE(QFileInfo::exists(waveInfoPathOf(wav)));
        EXPECT_EQ(Access::waveCount(w), 0);
    }
}

// ---------------------------------------------------------------- too long for sections

const QString kTooLong = "Cannot analyze waveform this long";

// The segmenter refuses the recording with its own text; the import goes on
// with the beats alone, and the user reads the text once the recording is
// in the project, once. A cancelled import says nothing of it.
TEST_F(LongRecordingTest, ARecordingTooLongForSectionsIsToldOnceItsImportHasEnded)
{
    const QString wav = song("long.wav");
    MainWindow& w = window();
    importfix::Script script;
    useScriptedAnalysis(script);
    // The segmenter's refusal, which the import pipeline hands on as its
    // notice.
    script.beforeAnalyze = [] { throw RkMir::SourceTooLong(kTooLong.toStdString()); };
    int wavesAtNotice = -1;
    QStringList shown;
    MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
        shown << box.windowTitle() + "|" + box.text() + "|" + box.buttonLabels().join(',');
        wavesAtNotice = Access::waveCount(w);
        return box.defaultButton();
    });
    importNew(wav);
    EXPECT_TRUE(testutil::waitUntil([&] { return !shown.isEmpty(); }, 30000));
    QTest::qWait(50);
    MessageDialog::setResponder(nullptr);
    EXPECT_EQ(shown, QStringList {"Stelvano|" + kTooLong + "|OK"});
    EXPECT_EQ(wavesAtNotice, 1) << "told before the recording was in the project";
    EXPECT_EQ(Access::waveCount(w), 1);

    // Cancelled after the notice: only the cancel message.
    importfix::Script slow;
    anaThreadObj& second = useSlowAnalysis(slow);
    slow.beforeAnalyze = [&second] { AnalysisJobTestAccess::listener(second).notice(kTooLong); };
    MessageDialogScript boxes;
    if (Access::core(w).isModified())
        boxes.answer(QString("Yes"));
    TickGaps ticks;
    qint64 clicked = -1;
    importAndCancelWithKey(song("long2.wav"), ticks, clicked);
    ASSERT_TRUE(testutil::waitUntil([&] { return !Access::busy(w); }, 30000));
    QTest::qWait(50);
    QStringList texts;
    for (const auto& b : boxes.shown())
        texts << b.text;
    EXPECT_FALSE(texts.contains(kTooLong)) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains(kCanceled)) << texts.join('|').toStdString();
}

}  // namespace
