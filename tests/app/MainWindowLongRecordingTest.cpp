// The main window with recordings far longer than a song: a switch between
// sections of different long files reads no audio on the window's thread;
// Cancel never freezes the window (the analysis stops on its own thread and
// the user is told once it has) and nothing starts on the heels of a
// cancelled import; a recording too long for sections is announced once
// its import has ended.
#include "AnalysisJob.h"
#include "ImportFixture.h"
#include "LongRecording.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "ModalDialogs.h"
#include "PeakSummary.h"
#include "PrivateXdgFolders.h"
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
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>

using Access = MainWindowTestAccess;

namespace {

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

int waves(MainWindow& w)
{
    return int(Access::core(w).getProjectInfo()->waveCount());
}

// ---------------------------------------------------------------- section switches

// Whether the left channel shows peaks for the view as it stands, and
// whether every column of it is the centre line (silence).
bool waveformDrawn(MainWindow& w)
{
    w.repaint();
    QCoreApplication::processEvents();
    const auto& layers = Access::layers(w);
    const auto* left = layers.empty() ? nullptr : dynamic_cast<const wavPainterSeeker*>(layers[0]);
    return left && !left->dirty && !left->peaks.empty();
}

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
    ASSERT_EQ(longrec::writeProject(m_files.path(), 40.0, 3, false, project), QString());
    const std::vector<int> sections = longrec::sectionsOfProject(3);
    MainWindow& w = window();
    MessageDialogScript boxes;
    const uint64_t readBefore = viewFramesReadOnGuiThread();
    m_answers << project;
    w.actionOpenAudioStyleProject->trigger();
    ASSERT_EQ(waves(w), 3);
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
    longrec::Recording silent;
    ASSERT_EQ(longrec::writeRecording(second, 40.0, silent), QString());
    {
        std::vector<int16_t> zeros(size_t(silent.frames) * 2, 0);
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

}  // namespace
