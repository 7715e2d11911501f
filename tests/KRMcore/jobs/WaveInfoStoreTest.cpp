// When a kept analysis is still its audio's own, and where it is kept: the
// identity of a file tells every other file at its name, the cache places
// are one short name per absolute audio path, and a kept analysis serves
// only as its record says, whatever the times of the files.
#include "JobsFixture.h"
#include "WaveInfoStore.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <string>

using krm::platform::FileIdentity;

namespace {

bool setModified(const QString& path, const QDateTime& when)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) && f.setFileTime(when, QFileDevice::FileModificationTime);
}

// `frames` of silence but for one sample, which tells takes apart.
bool writeAudio(const QString& path, int16_t mark, size_t frames = 4410, size_t at = 0)
{
    std::vector<int16_t> samples(2 * frames, 0);
    samples[2 * at] = mark;
    return testwav::writePcm16(path, samples);
}

// Writes `bytes` over the file in place: same inode, new contents.
bool overwrite(const QString& path, const std::vector<uint8_t>& bytes)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) == qint64(bytes.size());
}

class WaveInfoStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_savedCache = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    }
    void TearDown() override { qputenv("XDG_CACHE_HOME", m_savedCache); }
    QString path(const QString& name) const { return m_dir.filePath(name); }

    QTemporaryDir m_dir, m_cache;
    QByteArray m_savedCache;
};

}  // namespace

TEST_F(WaveInfoStoreTest, AnIdentityTellsEveryOtherFileAtTheName)
{
    const QDateTime past = QDateTime::currentDateTime().addSecs(-3600);
    struct Row {
        const char* name;
        // Runs after the audio was written and its identity taken.
        std::function<bool(const QString& audio, const QString& other)> change;
        bool same;
    } const rows[] = {
        {"untouched", [](const QString&, const QString&) { return true; }, true},
        {"read", [](const QString& audio, const QString&) { return !testutil::readFile(audio).empty(); },
         true},
        {"dated a day ahead, untouched since",
         [](const QString& audio, const QString&) {
             return setModified(audio, QDateTime::currentDateTime().addDays(1));
         },
         false},
        {"written again, longer",
         [](const QString& audio, const QString&) { return writeAudio(audio, 1, 8820); }, false},
        {"older take of the same size moved onto the name",
         [&](const QString& audio, const QString& other) {
             return writeAudio(other, 7) && setModified(other, past) &&
                    std::rename(QFile::encodeName(other).constData(), QFile::encodeName(audio).constData()) ==
                        0;
         },
         false},
        {"another take of the same size written in place, its time set back",
         [&](const QString& audio, const QString& other) {
             const QDateTime before = QFileInfo(audio).lastModified();
             return writeAudio(other, 7) && overwrite(audio, testutil::readFile(other)) &&
                    setModified(audio, before);
         },
         false},
        {"the same bytes written again in place",
         [&](const QString& audio, const QString&) { return overwrite(audio, testutil::readFile(audio)); },
         false},
        {"removed", [](const QString& audio, const QString&) { return QFile::remove(audio); }, false},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString audio = path(QString("take%1.wav").arg(n)), other = path(QString("other%1.wav").arg(n));
        ++n;
        ASSERT_TRUE(writeAudio(audio, 1));
        const FileIdentity written = FileIdentity::of(audio);
        ASSERT_TRUE(written.exists);
        EXPECT_EQ(written.size, QFileInfo(audio).size());
        ASSERT_TRUE(r.change(audio, other));
        EXPECT_EQ(FileIdentity::of(audio) == written, r.same);
    }

    // Contents differing only in the middle of a long file, same size and
    // times: the sample sees them.
    const QString a = path("long-a.wav"), b = path("long-b.wav");
    ASSERT_TRUE(writeAudio(a, 1, 441000, 220500));
    ASSERT_TRUE(writeAudio(b, 2, 441000, 220500));
    FileIdentity ia = FileIdentity::of(a), ib = FileIdentity::of(b);
    ib.modified = ia.modified;
    ib.changed = ia.changed;
    ib.device = ia.device;
    ib.inode = ia.inode;
    EXPECT_NE(ia.sample, ib.sample);

    // A link, refused, is no file; followed, it is the file it names.
    ASSERT_TRUE(QFile::link(a, path("link.wav")));
    EXPECT_FALSE(FileIdentity::of(path("link.wav"), FileIdentity::Links::Refuse).exists);
    EXPECT_EQ(FileIdentity::of(path("link.wav")), ia);
    ASSERT_TRUE(QDir().mkpath(path("folder.wav")));
    EXPECT_FALSE(FileIdentity::of(path("folder.wav")).exists);
}

TEST_F(WaveInfoStoreTest, TheCachePlacesAreOneShortNamePerAbsoluteAudioPath)
{
    const QString audio = path("take.one.wav");
    EXPECT_EQ(waveInfoPathOf(audio), path("take.one.awi"));
    const QString cached = cachedWaveInfoPathOf(audio), record = waveInfoRecordPathOf(audio);
    EXPECT_TRUE(cached.startsWith(m_cache.path() + "/Tanvek/Stelvano/analysis/")) << cached.toStdString();
    EXPECT_TRUE(cached.endsWith(".awi"));
    EXPECT_EQ(record.left(record.size() - 4), cached.left(cached.size() - 4));
    EXPECT_TRUE(record.endsWith(".rec"));

    // The same file spelt relative to the working folder is the same entry.
    const QString saved = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    EXPECT_EQ(cachedWaveInfoPathOf("take.one.wav"), cached);
    ASSERT_TRUE(QDir::setCurrent(saved));

    const QString longName = path(QString(250, 'n') + ".wav");
    const QString others[] = {path("take.one.aiff"), path("take.two.wav"), path("sub/take.one.wav"),
                              longName};
    for (const QString& o : others) {
        const QString c = cachedWaveInfoPathOf(o);
        EXPECT_NE(c, cached) << o.toStdString();
        EXPECT_EQ(QFileInfo(c).fileName().size(), QFileInfo(cached).fileName().size());
        EXPECT_EQ(QFileInfo(c).path(), QFileInfo(cached).path());
    }
}

// A kept analysis serves only with its record: for the audio path it names,
// while the audio and the wave-info file are both as recorded, and when the
// file loads for the audio's length and names the audio's file.
TEST_F(WaveInfoStoreTest, AKeptAnalysisServesOnlyAsItsRecordSays)
{
    // An analysis of 2 s of audio named `name`, as the engine writes it.
    const auto writeAnalysis = [](const QString& at, const wchar_t* name) {
        CKRMcore core;
        auto* rec = new WaveInfoRecord;
        rec->path = name;
        rec->beats = {0.0f, 0.5f, 1.0f, 1.5f, 2.0f};
        rec->onsets = {0.0f, 2.0f};
        return core.addWavList(rec) == 0 && core.saveAwi(at.toStdWString(), 0) == 0;
    };
    const uint32_t frames = 2 * 44100;
    struct Row {
        const char* name;
        bool inCache;  // the analysis is kept in the cache, else beside the audio
        // Changes the layout after the analysis was written at its place and
        // recorded; false when that failed.
        std::function<bool(const QString& audio, const QString& kept)> change;
        bool serves;
        uint32_t frames = 2 * 44100;
    };
    const Row rows[] = {
        {"beside, as recorded", false, [](const QString&, const QString&) { return true; }, true},
        {"in the cache, as recorded", true, [](const QString&, const QString&) { return true; }, true},
        {"the record gone (an old program's file, or one copied in)", false,
         [](const QString& audio, const QString&) { return QFile::remove(waveInfoRecordPathOf(audio)); },
         false},
        {"the record damaged", true,
         [](const QString& audio, const QString&) {
             std::vector<uint8_t> bytes = testutil::readFile(waveInfoRecordPathOf(audio));
             bytes[bytes.size() / 2] ^= 1;
             return overwrite(waveInfoRecordPathOf(audio), bytes);
         },
         false},
        {"the record cut short", false,
         [](const QString& audio, const QString&) {
             std::vector<uint8_t> bytes = testutil::readFile(waveInfoRecordPathOf(audio));
             bytes.resize(bytes.size() - 2);
             return testutil::writeFile(waveInfoRecordPathOf(audio), bytes);
         },
         false},
        {"the record of another audio path at this one's name", false,
         [](const QString& audio, const QString& kept) {
             const QString other = QFileInfo(audio).path() + "/other.wav";
             return QFile::copy(audio, other) && QFile::copy(kept, waveInfoPathOf(other)) &&
                    recordWaveInfo(other, waveInfoPathOf(other)).isEmpty() &&
                    QFile::remove(waveInfoRecordPathOf(audio)) &&
                    QFile::copy(waveInfoRecordPathOf(other), waveInfoRecordPathOf(audio));
         },
         false},
        {"the audio dated a day ahead after its analysis", false,
         [](const QString& audio, const QString&) {
             return setModified(audio, QDateTime::currentDateTime().addDays(1));
         },
         false},
        {"the audio replaced by another take of the same size", true,
         [](const QString& audio, const QString&) { return writeAudio(audio, 9); }, false},
        {"the analysis written again with the same bytes", false,
         [](const QString&, const QString& kept) { return overwrite(kept, testutil::readFile(kept)); },
         false},
        {"the analysis replaced by a link to a copy of itself", true,
         [](const QString&, const QString& kept) {
             return QFile::copy(kept, kept + ".copy") && QFile::remove(kept) &&
                    QFile::link(kept + ".copy", kept);
         },
         false},
        {"beats past the audio's end", false, [](const QString&, const QString&) { return true; }, false,
         frames - 4410},
    };
    int n = 0;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString dir = path(QString("row%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString audio = dir + "/take.wav";
        ASSERT_TRUE(writeAudio(audio, 1, frames));
        EXPECT_EQ(servingWaveInfoOf(audio, frames), QString()) << "nothing kept";
        const QString kept = r.inCache ? cachedWaveInfoPathOf(audio) : waveInfoPathOf(audio);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(cachedWaveInfoPathOf(audio)).path()));
        ASSERT_TRUE(writeAnalysis(kept, L"take.wav"));
        EXPECT_EQ(servingWaveInfoOf(audio, frames), QString()) << "written, not recorded";
        ASSERT_EQ(recordWaveInfo(audio, kept), QString());
        ASSERT_TRUE(r.change(audio, kept));
        EXPECT_EQ(servingWaveInfoOf(audio, r.frames), r.serves ? kept : QString());
    }

    // The analysis of a take of another name (take.wav beside take.aiff
    // shares take.awi) serves neither, recorded or not.
    const QString aiff = path("names/take.aiff");
    ASSERT_TRUE(QDir().mkpath(path("names")));
    ASSERT_TRUE(writeAudio(aiff, 1, frames));
    ASSERT_TRUE(writeAnalysis(waveInfoPathOf(aiff), L"take.wav"));
    ASSERT_EQ(recordWaveInfo(aiff, waveInfoPathOf(aiff)), QString());
    EXPECT_EQ(servingWaveInfoOf(aiff, frames), QString());
    // A file that is neither of the audio's places is never recorded.
    EXPECT_FALSE(recordWaveInfo(aiff, path("names/elsewhere.awi")).isEmpty());

    // An audio file dated ahead of the clock is served like any other.
    const QString ahead = path("ahead/take.wav");
    ASSERT_TRUE(QDir().mkpath(path("ahead")));
    ASSERT_TRUE(writeAudio(ahead, 1, frames));
    ASSERT_TRUE(setModified(ahead, QDateTime::currentDateTime().addDays(1)));
    ASSERT_TRUE(writeAnalysis(waveInfoPathOf(ahead), L"take.wav"));
    ASSERT_EQ(recordWaveInfo(ahead, waveInfoPathOf(ahead)), QString());
    EXPECT_EQ(servingWaveInfoOf(ahead, frames), waveInfoPathOf(ahead));
}
