// The import pipeline on its own, without a Qt thread: the beats it stores
// stay ascending when the last onset meets or precedes the last beat, and
// the listener hears the step boundaries and can stop the file.
#include "IF_audioFileMngr.h"
#include "ImportPipeline.h"
#include "JobsFixture.h"
#include "SourceTooLong.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <memory>

using jobs_test::SegmenterScript;

namespace {

constexpr uint32_t kFrames = 3 * 44100;  // three seconds of silence

struct Recorder : ImportListener {
    void progress(uint8_t percent) override { seen.push_back(percent); }
    bool stopRequested() override { return stopAt >= 0 && !seen.empty() && seen.back() >= stopAt; }
    std::vector<int> seen;
    int stopAt = -1;
};

class ImportPipelineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
        m_paths.audio = m_dir.filePath("quiet.wav");
        m_paths.work = m_dir.filePath("KRM_temp.wav");
        m_paths.keep = true;
        ASSERT_TRUE(testwav::writePcm16(m_paths.audio, std::vector<int16_t>(2 * kFrames, 0)));
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", m_savedCache); }
    QString beside() const { return waveInfoPathOf(m_paths.audio); }
    // Imports the file with the segmenter finding `beats`.
    uint32_t import(jobs_test::JobsCore& core, const std::vector<float>& beats, ImportDetails& details,
                    Recorder* listener = nullptr)
    {
        m_script.beatTimes = beats;
        m_script.segments = {{0.0f, 3.0f, 0, 0}};
        core.useSegmenter(new segmenter(jobs_test::fakeFactory(m_script)));
        ImportPipeline pipeline(core, m_files.get(), AnalysisOptions(), listener);
        return pipeline.run(m_paths, &details);
    }
    QTemporaryDir m_dir, m_cache;
    QByteArray m_savedCache;
    ImportPaths m_paths;
    SegmenterScript m_script;
    std::unique_ptr<IF_audioFileMngr> m_files {createAudioFileMngr()};
};

}  // namespace

// The audio ends at 3 s, and so does the onset list. The last onset
// becomes a beat only when it is later than the last beat: a list that
// already ends there, with few beats or with many, stays ascending.
TEST_F(ImportPipelineTest, TheLastOnsetIsABeatOnlyAfterTheLastBeat)
{
    struct Case {
        const char* name;
        std::vector<float> beats;
    } const cases[] = {
        {"few beats ending at the end", {0.0f, 1.0f, 2.0f, 3.0f}},
        {"few beats before the end", {0.0f, 1.0f, 2.0f}},
        {"many beats ending at the end", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f, 3.0f}},
        {"many beats, the end one more", {0.0f, 0.5f, 1.0f, 1.5f, 2.0f, 2.5f}},
    };
    for (const Case& c : cases) {
        jobs_test::JobsCore core;
        ImportDetails details;
        ASSERT_EQ(import(core, c.beats, details), 0u) << c.name << ": " << core.errorText().toStdString();
        ASSERT_TRUE(details.completed) << c.name;
        const std::vector<float>& stored = core.wave(0).beats;
        ASSERT_GE(stored.size(), c.beats.size()) << c.name;
        for (size_t i = 1; i < stored.size(); ++i)
            EXPECT_LT(stored[i - 1], stored[i]) << c.name << " at " << i;
        EXPECT_EQ(stored.back(), 3.0f) << c.name;
        // What the window loads back holds the same list.
        CKRMcore loaded;
        auto* rec = new WaveInfoRecord;
        ASSERT_EQ(details.waveInfo, beside()) << c.name;
        ASSERT_EQ(loaded.applyWaveInfo(rec, details.waveInfo, kFrames), 0u) << c.name;
        WaveInfoRecord* wave = nullptr;
        ASSERT_EQ(loaded.getWavInfo(0, &wave), 0u);
        EXPECT_EQ(wave->beats, stored) << c.name;
    }
}

TEST_F(ImportPipelineTest, StepsReportTheirProgressAndAStopWritesNothing)
{
    const std::vector<float> beats {0.0f, 1.0f, 2.0f};
    {
        jobs_test::JobsCore core;
        Recorder listener;
        ImportDetails details;
        ASSERT_EQ(import(core, beats, details, &listener), 0u);
        // The working copy shows its own progress between 0 and 5, the
        // onset analysis between 85 and 90.
        EXPECT_EQ(listener.seen,
                  (std::vector<int> {0, 1, 2, 3, 4, 5, 10, 80, 85, 86, 87, 88, 89, 90, 93, 95, 98, 100}));
        EXPECT_TRUE(QFileInfo::exists(beside()));
    }
    for (const int stopAt : {0, 5, 85, 90, 93, 95, 98}) {
        ASSERT_TRUE(QFile::remove(beside()) || !QFileInfo::exists(beside()));
        jobs_test::JobsCore core;
        Recorder listener;
        listener.stopAt = stopAt;
        ImportDetails details;
        EXPECT_EQ(import(core, beats, details, &listener), 0u) << stopAt;
        EXPECT_FALSE(details.completed) << stopAt;
        EXPECT_EQ(listener.seen.back(), stopAt) << stopAt;
        EXPECT_FALSE(QFileInfo::exists(beside())) << stopAt;
        EXPECT_FALSE(QFileInfo::exists(cachedWaveInfoPathOf(m_paths.audio))) << stopAt;
    }
}

// A file the segmenter refuses as too long is imported all the same, with
// the beat tracker's beats, and the listener is told the segmenter's text
// once; a segmenter that fails otherwise tells nothing.
TEST_F(ImportPipelineTest, ARefusalAsTooLongIsTheOneNotice)
{
    struct Listener : ImportListener {
        void notice(const QString& text) override { notices << text; }
        QStringList notices;
    };
    for (const bool tooLong : {true, false}) {
        SCOPED_TRACE(tooLong ? "too long" : "other failure");
        ASSERT_TRUE(QFile::remove(beside()) || !QFileInfo::exists(beside()));
        m_script.beforeAnalyze = [tooLong] {
            if (tooLong)
                throw RkMir::SourceTooLong("Cannot analyze waveform this long");
            throw std::runtime_error("Cannot load TAVI");
        };
        jobs_test::JobsCore core;
        core.useSegmenter(new segmenter(jobs_test::fakeFactory(m_script)));
        Listener listener;
        ImportPipeline pipeline(core, m_files.get(), AnalysisOptions(), &listener);
        ImportDetails details;
        EXPECT_EQ(pipeline.run(m_paths, &details), 0u);
        EXPECT_TRUE(details.completed);
        EXPECT_FALSE(details.segmenterRan);
        EXPECT_FALSE(core.hasError());
        EXPECT_EQ(listener.notices,
                  tooLong ? QStringList {"Cannot analyze waveform this long"} : QStringList());
        EXPECT_FALSE(core.wave(0).beats.empty());
    }
}

namespace {

// Rewrites the audio when the import reaches the given percentage, as a
// user who saves another take over it meanwhile.
struct Rewriter : ImportListener {
    void progress(uint8_t percent) override
    {
        if (percent == at)
            rewrite();
    }
    int at = -1;
    std::function<void()> rewrite;
};

}  // namespace

// Every failure the import reports leaves the first message of its chain
// as the engine's error text, and none claims a lack of memory.
TEST_F(ImportPipelineTest, EveryFailureLeavesItsText)
{
    struct Case {
        const char* name;
        // Prepares the files and the engine; false: import without an
        // audio-file manager.
        std::function<bool(jobs_test::JobsCore&, ImportPaths&, Rewriter&)> setUp;
        uint32_t code;
        QString text;
        // The text only begins with `text` (a cause from the system follows).
        bool onlyBegins = false;
    };
    const auto scripted = [this](jobs_test::JobsCore& core, std::vector<RkMir::SegmentRecord> segments) {
        m_script.beatTimes = {0.0f, 1.0f, 2.0f};
        m_script.segments = std::move(segments);
        core.useSegmenter(new segmenter(jobs_test::fakeFactory(m_script)));
    };
    const auto plain = [scripted](jobs_test::JobsCore& core, ImportPaths&, Rewriter&) {
        scripted(core, {{0.0f, 3.0f, 0, 0}});
        return true;
    };
    const Case cases[] = {
        {"no audio-file manager", [](jobs_test::JobsCore&, ImportPaths&, Rewriter&) { return false; },
         0x80000001, "error at analyzeFileTh() <no audio file manager>"},
        {"mono audio",
         [](jobs_test::JobsCore&, ImportPaths& paths, Rewriter&) {
             return testwav::writePcm16(paths.audio, std::vector<int16_t>(kFrames, 0), 1);
         },
         0x80000042, "#0057 audio file format error!"},
        // The section segmenter itself runs on it; the refresh of the
        // sections finds no beats to measure a bar by.
        {"header without audio",
         [](jobs_test::JobsCore&, ImportPaths& paths, Rewriter&) {
             return testwav::writePcm16(paths.audio, std::vector<int16_t>());
         },
         0x80000269, "error at analyzeFileTh() updateSecInfoOfWav [80000026]"},
        {"working copy cannot be made",
         [&](jobs_test::JobsCore& core, ImportPaths& paths, Rewriter& r) {
             paths.work = m_dir.filePath("plain/KRM_temp.wav");
             return testutil::writeFile(m_dir.filePath("plain"), {'x'}) && plain(core, paths, r);
         },
         0x80000023,
         "#0059 error at analyzeProcTh() copyWorkWav - copyAudioFile: cannot create " +
             m_dir.filePath("plain/KRM_temp.wav"),
         true},
        // The segmenter's stand-in gives beats; the first section
        // assignment fails on the segment of no length, and the engine's
        // own text of that step stands before the import's "#0064".
        {"header without audio, segment of no length",
         [scripted](jobs_test::JobsCore& core, ImportPaths& paths, Rewriter&) {
             scripted(core, {{0.0f, 0.0f, 0, 0}});
             return testwav::writePcm16(paths.audio, std::vector<int16_t>());
         },
         0x800a7268, "error at makeInitSecAsgnBySegLbl() doSegToSec [80000a72]"},
        {"the analysis for the caller alone cannot be written",
         [&](jobs_test::JobsCore& core, ImportPaths& paths, Rewriter& r) {
             paths.keep = false;
             paths.transientWaveInfo = m_dir.filePath("plain/quiet.awi");
             return testutil::writeFile(m_dir.filePath("plain"), {'x'}) && plain(core, paths, r);
         },
         0x80000229, "#0065 error at saveAwi()"},
        {"another take of the same size and time moved onto the name during the analysis",
         [&](jobs_test::JobsCore& core, ImportPaths& paths, Rewriter& r) {
             r.at = 98;
             r.rewrite = [audio = paths.audio, other = m_dir.filePath("other.wav")] {
                 std::vector<int16_t> samples(2 * kFrames, 0);
                 samples[100] = 1000;
                 testwav::writePcm16(other, samples);
                 QFile f(other);
                 f.open(QIODevice::ReadOnly);
                 f.setFileTime(QFileInfo(audio).lastModified(), QFileDevice::FileModificationTime);
                 f.close();
                 std::rename(QFile::encodeName(other).constData(), QFile::encodeName(audio).constData());
             };
             return plain(core, paths, r);
         },
         0x80000009, "The audio file was removed or changed during its analysis."},
        {"audio replaced during the analysis",
         [&](jobs_test::JobsCore& core, ImportPaths& paths, Rewriter& r) {
             r.at = 98;
             r.rewrite = [audio = paths.audio] {
                 testwav::writePcm16(audio, std::vector<int16_t>(4 * kFrames, 0));
             };
             return plain(core, paths, r);
         },
         0x80000009, "The audio file was removed or changed during its analysis."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(m_dir.filePath("plain"));
        ImportPaths paths = m_paths;
        ASSERT_TRUE(testwav::writePcm16(paths.audio, std::vector<int16_t>(2 * kFrames, 0)));
        jobs_test::JobsCore core;
        Rewriter listener;
        const bool withFiles = c.setUp(core, paths, listener);
        ImportPipeline pipeline(core, withFiles ? m_files.get() : nullptr, AnalysisOptions(), &listener);
        ImportDetails details;
        EXPECT_EQ(pipeline.run(paths, &details), c.code);
        EXPECT_FALSE(details.completed);
        if (c.onlyBegins)
            EXPECT_TRUE(core.errorText().startsWith(c.text)) << core.errorText().toStdString();
        else
            EXPECT_EQ(core.errorText().toStdString(), c.text.toStdString());
        EXPECT_FALSE(core.hasError()) << "no lack of memory";
    }
}

// Where something else stands at the ".awi" name beside the audio (here a
// folder, which stops root too), the analysis goes to the cache, whose
// folders are made; once the place beside takes it again, the one in the
// cache goes. Where neither takes it, the import still succeeds: the
// analysis is kept nowhere, or written for the caller alone.
TEST_F(ImportPipelineTest, TheAnalysisGoesToTheCacheOrNowhereWhereItsPlaceIsTaken)
{
    const std::vector<float> beats {0.0f, 1.0f, 2.0f};
    const QString cached = cachedWaveInfoPathOf(m_paths.audio);
    ASSERT_TRUE(QDir().mkpath(beside()));
    {
        jobs_test::JobsCore core;
        ImportDetails details;
        ASSERT_EQ(import(core, beats, details), 0u) << core.errorText().toStdString();
        EXPECT_TRUE(details.completed);
        EXPECT_TRUE(core.errorText().isEmpty()) << core.errorText().toStdString();
        EXPECT_EQ(details.waveInfo, cached);
        EXPECT_TRUE(details.waveInfoKept);
        EXPECT_EQ(servingWaveInfoOf(m_paths.audio, kFrames), cached);
        CKRMcore loaded;
        auto* rec = new WaveInfoRecord;
        ASSERT_EQ(loaded.applyWaveInfo(rec, cached, kFrames), 0u);
        WaveInfoRecord* wave = nullptr;
        ASSERT_EQ(loaded.getWavInfo(0, &wave), 0u);
        EXPECT_EQ(wave->beats, core.wave(0).beats);
    }
    ASSERT_TRUE(QDir(beside()).removeRecursively());
    {
        jobs_test::JobsCore core;
        ImportDetails details;
        ASSERT_EQ(import(core, beats, details), 0u) << core.errorText().toStdString();
        EXPECT_EQ(details.waveInfo, beside());
        EXPECT_EQ(servingWaveInfoOf(m_paths.audio, kFrames), beside());
        EXPECT_FALSE(QFileInfo::exists(cached));
    }
    // Neither place takes it: a folder beside, a plain file where the cache
    // folders should be made.
    ASSERT_TRUE(QFile::remove(beside()));
    ASSERT_TRUE(QDir().mkpath(beside()));
    ASSERT_TRUE(testutil::writeFile(m_dir.filePath("cache"), {'x'}));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath("cache")));
    for (const bool transient : {false, true}) {
        SCOPED_TRACE(transient ? "written for the caller" : "kept nowhere");
        m_paths.transientWaveInfo = transient ? m_dir.filePath("mine.awi") : QString();
        jobs_test::JobsCore core;
        ImportDetails details;
        EXPECT_EQ(import(core, beats, details), 0u) << core.errorText().toStdString();
        EXPECT_TRUE(details.completed);
        EXPECT_FALSE(details.waveInfoKept);
        EXPECT_EQ(details.waveInfo, m_paths.transientWaveInfo);
        EXPECT_TRUE(core.errorText().isEmpty()) << core.errorText().toStdString();
        EXPECT_EQ(servingWaveInfoOf(m_paths.audio, kFrames), QString());
    }
    EXPECT_EQ(testutil::readFile(m_dir.filePath("cache")), std::vector<uint8_t> {'x'});
    EXPECT_TRUE(QFileInfo(beside()).isDir());
}
