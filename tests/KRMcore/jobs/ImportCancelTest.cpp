// The whole import with the library's analysis on a recording of a few
// minutes (the band song's chapters), run on a thread of its own as the
// window's worker runs it: how far the progress moves in each stage, a
// stop raised from another thread in each long stage (the import must
// return within a fraction of a second; it used to go on for seconds in
// the frame pass and through the onset analysis), and a recording longer
// than the section segmenter takes: the user is told, and the beat tracker
// that takes the segmenter's place shows progress and stops like the rest.
#include "AnalysisSongs.h"
#include "CKRMcore.h"
#include "IF_audioFileMngr.h"
#include "IF_segmenter.h"
#include "ImportPipeline.h"
#include "JobsFixture.h"
#include "LongRecording.h"
#include "Segmenter/SectionSegmenter.h"
#include "SegmenterEngine.h"
#include "segmenter.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// Hears the import as the worker relays it to its dialog: the step
// percents and the segmenter's own 0..100 within its span. Counts the
// changes of the percent shown and the questions whether to stop in each
// stretch of percents; `stop` is the worker's stop flag. With `pauseAt`
// set, the import waits where that percent (or a later one) is first
// shown until `resume`, so that a stop raised meanwhile from another
// thread lands in the stage that showed it.
class Watch : public ImportListener {
public:
    explicit Watch(CKRMcore& core)
    {
        auto* seg = qobject_cast<IF_segmenter*>(core.segmenterObject());
        m_relay = QObject::connect(seg, &IF_segmenter::signalProgress, [this](unsigned char v) {
            show(m_low + (unsigned(m_high) - unsigned(m_low)) * v / 100);
        });
    }
    ~Watch() override { QObject::disconnect(m_relay); }
    void progress(uint8_t percent) override { show(percent); }
    void segmenterSpan(uint8_t low, uint8_t high) override
    {
        m_low = low;
        m_high = high;
    }
    bool stopRequested() override
    {
        ++asked[size_t(shown.load())];
        return stop.load();
    }
    void notice(const QString& text) override { notices << text; }

    // Changes of the percent shown, and questions, from `from` up to
    // (not including) `to`.
    int changes(int from, int to) const
    {
        int n = 0;
        for (int p : seen)
            n += p >= from && p < to;
        return n;
    }
    int questions(int from, int to) const
    {
        int n = 0;
        for (int p = from; p < to; ++p)
            n += asked[size_t(p)];
        return n;
    }

    void resume()
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_resumed = true;
        m_wake.notify_all();
    }

    std::atomic<bool> stop {false};
    std::atomic<int> shown {0};
    std::atomic<bool> paused {false};
    int pauseAt = -1;
    std::vector<int> seen;
    std::vector<int> asked = std::vector<int>(101, 0);
    QStringList notices;

private:
    void show(int percent)
    {
        if (percent == shown.load() && !seen.empty())
            return;
        seen.push_back(percent);
        shown.store(percent);
        if (pauseAt >= 0 && percent >= pauseAt && !paused.load()) {
            std::unique_lock<std::mutex> lock(m_lock);
            paused.store(true);
            m_wake.wait(lock, [this] { return m_resumed; });
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_resumed = false;
    QMetaObject::Connection m_relay;
    uint8_t m_low = 0, m_high = 100;
};

// One import of `audio` on a thread of its own (the segmenter job moved
// there, as the worker does), its wave-info file kept.
class Import {
public:
    Import(const QString& audio, IF_segmenter* segmenterJob = nullptr, int pauseAt = -1)
    {
        if (segmenterJob)
            m_core.useSegmenter(segmenterJob);
        m_watch = std::make_unique<Watch>(m_core);
        m_watch->pauseAt = pauseAt;
        m_paths.audio = audio;
        m_paths.work = audio + ".work.wav";
        m_paths.keep = true;
        m_thread.reset(QThread::create([this] {
            ImportPipeline pipeline(m_core, m_files.get(), AnalysisOptions(), m_watch.get());
            result = pipeline.run(m_paths, &details);
        }));
        if (QObject* seg = m_core.segmenterObject())
            seg->moveToThread(m_thread.get());
        m_thread->start();
    }
    ~Import()
    {
        m_watch->resume();
        m_thread->wait();
    }
    Watch& watch() { return *m_watch; }
    // Once the import waits where it was told to, raises the stop as Cancel
    // does (the worker's flag, then the segmenter's) and lets it go on;
    // true when it then returned within `ms`; false at once when the import
    // ended without reaching that point.
    bool stopAndReturnWithin(int ms)
    {
        if (!testutil::waitUntil([this] { return m_watch->paused.load() || m_thread->isFinished(); },
                                 600000) ||
            !m_watch->paused.load())
            return false;
        m_watch->stop.store(true);
        m_core.stopSegmenter();
        m_watch->resume();
        return m_thread->wait(static_cast<unsigned long>(ms));
    }
    bool finished(int ms) { return m_thread->wait(static_cast<unsigned long>(ms)); }

    uint32_t result = 1;
    ImportDetails details;

private:
    jobs_test::JobsCore m_core;
    std::unique_ptr<IF_audioFileMngr> m_files {createAudioFileMngr()};
    std::unique_ptr<Watch> m_watch;
    ImportPaths m_paths;
    std::unique_ptr<QThread> m_thread;
};

// A recording of `seconds` of the pop song's chapters, written once per
// test program.
QString recording(const QString& name, double seconds)
{
    static testutil::TempDir dir;
    const QString path = dir.path(name);
    if (!QFileInfo::exists(path)) {
        const auto& songs = importrun::analysisSongs();
        EXPECT_TRUE(testsig::writeLongRecording(path, songs.front().spec, seconds, 60.0));
    }
    return path;
}

bool nothingKept(const QString& audio)
{
    return !QFileInfo::exists(waveInfoPathOf(audio)) && !QFileInfo::exists(cachedWaveInfoPathOf(audio));
}

// Forgets what an earlier import of `audio` kept.
void forget(const QString& audio)
{
    QFile::remove(waveInfoPathOf(audio));
    QFile::remove(cachedWaveInfoPathOf(audio));
}

constexpr double kSeconds = 150.0;
// A hang is seconds; the stop is heard within milliseconds of work.
constexpr int kReturnMs = 1500;

}  // namespace

// A full import: every stretch of the progress moves, and the analysis
// asks whether to stop all through it, not only at the steps.
TEST(ImportCancel, ProgressMovesAndStopIsAskedInEveryStage)
{
    const QString audio = recording("song.wav", kSeconds);
    Import import(audio);
    ASSERT_TRUE(import.finished(600000));
    ASSERT_EQ(import.result, 0u);
    ASSERT_TRUE(import.details.completed);
    ASSERT_TRUE(import.details.segmenterRan);
    const Watch& w = import.watch();
    struct Stage {
        const char* name;
        int from, to;  // percents shown
        int changes, questions;
    };
    const Stage stages[] = {
        {"chord and beat pass", 10, 27, 12, 5000},
        {"frame pass and bar reduction", 27, 45, 12, 1000},
        {"model runs", 45, 80, 20, 100},
        {"onset analysis", 85, 90, 5, 100},
    };
    for (const Stage& s : stages) {
        EXPECT_GE(w.changes(s.from, s.to), s.changes) << s.name;
        EXPECT_GE(w.questions(s.from, s.to), s.questions) << s.name;
    }
    EXPECT_TRUE(w.notices.isEmpty());
}

// Stopped from another thread in each long stage, the import returns at
// once and keeps nothing.
TEST(ImportCancel, StopReturnsAtOnceInEveryStage)
{
    const QString audio = recording("song.wav", kSeconds);
    struct Stage {
        const char* name;
        int percent;  // shown when the stop is raised
    };
    const Stage stages[] = {{"chord and beat pass", 18},
                            {"frame pass", 33},
                            {"bar reduction", 43},
                            {"model runs", 55},
                            {"onset analysis", 87}};
    forget(audio);
    for (const Stage& s : stages) {
        SCOPED_TRACE(s.name);
        Import import(audio, nullptr, s.percent);
        EXPECT_TRUE(import.stopAndReturnWithin(kReturnMs)) << "stopped at " << import.watch().shown << " %";
        ASSERT_TRUE(import.finished(600000));
        EXPECT_EQ(import.result, 0u);
        EXPECT_FALSE(import.details.completed);
        EXPECT_TRUE(nothingKept(audio));
    }
}

// A recording longer than the section segmenter takes (its limit lowered
// to a minute, so that the test needs no hour of audio; the real limit's
// own check is SectionSegmenter's test): the segmenter's text reaches the
// listener once, the beat tracker takes its place with progress of its
// own, and a stop in the tracker or the onset analysis ends the import at
// once.
TEST(ImportCancel, TooLongForSectionsTellsTheUserAndTracksBeatsStoppably)
{
    const QString audio = recording("long.wav", 75.0);
    forget(audio);
    const auto oneMinute = [] {
        return new segmenter([] {
            auto engine = std::make_unique<LibrarySegmenter<SectionSegmenter>>();
            engine->library().maxMinutes = 1;
            return engine;
        });
    };
    {
        Import import(audio, oneMinute());
        ASSERT_TRUE(import.finished(600000));
        EXPECT_EQ(import.result, 0u);
        EXPECT_TRUE(import.details.completed);
        EXPECT_FALSE(import.details.segmenterRan);
        EXPECT_GT(import.details.trackedBeats.size(), 100u) << "the beat tracker's beats";
        const Watch& w = import.watch();
        EXPECT_EQ(w.notices, QStringList {"Cannot analyze waveform this long"});
        EXPECT_GE(w.changes(11, 80), 20) << "the tracker's own progress";
        EXPECT_GE(w.questions(10, 80), 100);
        EXPECT_GE(w.changes(85, 90), 4);
        forget(audio);
    }
    // Reading, decoding, onsets.
    for (const int percent : {20, 60, 87}) {
        SCOPED_TRACE(percent);
        Import import(audio, oneMinute(), percent);
        EXPECT_TRUE(import.stopAndReturnWithin(kReturnMs)) << "stopped at " << import.watch().shown << " %";
        ASSERT_TRUE(import.finished(600000));
        EXPECT_EQ(import.result, 0u);
        EXPECT_FALSE(import.details.completed);
        EXPECT_TRUE(nothingKept(audio));
        EXPECT_EQ(import.watch().notices.size(), 1);
    }
}
