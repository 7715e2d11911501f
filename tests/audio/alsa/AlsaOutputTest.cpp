// ALSA outputs that play, stall, fail or cannot play, on real ALSA set-ups
// the test writes into its own HOME (~/.asoundrc): the file plugin into a
// file (the capture holds exactly the frames rendered), into a pipe
// whose reader stops reading or goes away, the file plugin on /dev/full
// (which fails every write with ENOSPC), a float-only PCM, PCMs that end in
// the null plugin (also as "default"), and JACK's PCM through a plug over a
// JACK server of the test's own (where jackd and ALSA's JACK plugin are
// installed).
#include "../AudioTestSupport.h"
#include "CaudioOut_alsa.h"
#include "TestUtil.h"
#include "audio/AlsaPlayback.h"
#include "audio/PcmProbe.h"
#include "audio/SinkStream.h"
#include "OwnFolders.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QtTest/QTest>
#include <atomic>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Tessaro;
using audiotest::JackServer;
using krm::platform::abandonedStreams;

namespace {

// The check that a child process makes of an output before it is offered,
// made in this process.
bool playsInRealTime(const char* pcm)
{
    QString error;
    return krm::platform::probePcmHere(pcm, krm::platform::ProbeDemand::RealTime, error) ==
           krm::platform::ProbeVerdict::Plays;
}

// A hang is seconds; the promised bound is a fraction of one.
constexpr qint64 kHangMs = 1000;

// What the file of the PCM "keeps" holds: a take the user recorded.
const std::vector<uint8_t> kKept = {'t', 'a', 'k', 'e', ' ', '1', '\n'};

int threadCount()
{
    return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size());
}

// Counts renders and keeps the failure report.
class Client : public CaudioOutCallbackIF {
public:
    bool notify(int) override { return true; }
    int render(int16_t left[], int16_t right[], int frames) override
    {
        std::fill_n(left, frames, int16_t(1000));
        std::fill_n(right, frames, int16_t(-1000));
        ++renders;
        return frames;
    }
    void failed(uint32_t c, const QString& d) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        code = c;
        detail = d;
        ++failures;
    }
    QString failureDetail()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return detail;
    }
    std::atomic<int> renders {0};
    std::atomic<int> failures {0};
    std::atomic<uint32_t> code {0};

private:
    std::mutex mutex;
    QString detail;
};

// The read end of a named pipe, opened without waiting for a writer; it
// reads only when told to.
class PipeReader {
public:
    explicit PipeReader(const QString& path)
    {
        ::unlink(QFile::encodeName(path).constData());
        if (::mkfifo(QFile::encodeName(path).constData(), 0600) == 0)
            m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK);
    }
    ~PipeReader()
    {
        stopDraining();
        closeEnd();
    }
    bool ok() const { return m_fd >= 0; }
    // True when the pipe holds as much as it can take.
    bool full() const
    {
        int queued = 0;
        const int capacity = ::fcntl(m_fd, F_GETPIPE_SZ);
        return ::ioctl(m_fd, FIONREAD, &queued) == 0 && capacity > 0 && queued >= capacity;
    }
    // Reads whatever arrives, on a thread of its own, until stopDraining.
    void startDraining()
    {
        m_draining = true;
        m_drainer = std::thread([this] {
            char buffer[65536];
            while (m_draining) {
                if (::read(m_fd, buffer, sizeof buffer) <= 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
    }
    void stopDraining()
    {
        m_draining = false;
        if (m_drainer.joinable())
            m_drainer.join();
    }
    // The reader goes away.
    void closeEnd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    std::atomic<bool> m_draining {false};
    std::thread m_drainer;
};

class AlsaOutputs : public ::testing::Test {
protected:
    // One ALSA configuration for the whole program: ALSA reads it once.
    static void SetUpTestSuite()
    {
        home = new testutil::TempDir;
        QFile rc(home->path(".asoundrc"));
        ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
        const QString h = home->path("");
        rc.write(QString(R"(pcm.!default { type null }
pcm.stalling { type file; file "%1/stalling.fifo"; format raw; slave.pcm "null" }
pcm.broken { type file; file "%1/broken.fifo"; format raw; slave.pcm "null" }
pcm.diskfull { type file; file "/dev/full"; format raw; slave.pcm "null" }
pcm.capture { type file; file "%1/capture.raw"; format raw; slave.pcm "null" }
pcm.floatonly { type lfloat; slave { pcm "null"; format S16_LE } hint { show on; description "float only" } }
pcm.nullchain { type plug; slave.pcm "null"; hint { show on; description "plug into null" } }
pcm.jackplug { type plug; slave.pcm "jack"; hint { show on; description "plug into JACK" } }
pcm.keeps { type file; file "%1/keep.raw"; format raw; slave.pcm "null"; hint { show on; description "text" } }
pcm.nobody { type file; file "%1/nobody.fifo"; format raw; slave.pcm "null"; hint { show on; description "pipe" } }
pcm.missing { type file; file "%1/missing.raw"; format raw; slave.pcm "null"; hint { show on; description "new" } }
pcm.aborts { type plug; slave.pcm "aborts2"; hint { show on; description "aborts in its set-up" } }
pcm.aborts2 { type plug; slave.pcm "aborts3" }
pcm.aborts3 { type rate; slave { pcm "null"; rate 48000 } }
)")
                     .arg(QDir::cleanPath(h))
                     .toUtf8());
        rc.close();
        ASSERT_TRUE(testutil::writeFile(home->path("keep.raw"), kKept));
        ASSERT_EQ(::mkfifo(QFile::encodeName(home->path("nobody.fifo")).constData(), 0600), 0);
        testutil::setHome(h);
        qputenv("JACK_DEFAULT_SERVER", QByteArray("stelvano-alsa-test-") + QByteArray::number(getpid()));
        qputenv("JACK_NO_START_SERVER", "1");
    }
    static void TearDownTestSuite()
    {
        delete home;
        home = nullptr;
    }
    void TearDown() override
    {
        EXPECT_TRUE(testutil::waitUntil([] { return abandonedStreams() == 0; }, 10000))
            << "no stream is left holding an output";
    }

    static QSharedPointer<CaudioOutDeviceIF> device(const QString& pcm,
                                                    const QSharedPointer<CaudioOutCallbackIF>& client)
    {
        return QSharedPointer<CaudioOutDeviceIF>(new CaudioOutDevice_alsa(pcm, client));
    }
    // ALSA's JACK plugin is installed (libasound2-plugins defines "jack").
    static bool jackPcmDefined() { return QFile::exists("/usr/share/alsa/alsa.conf.d/50-jack.conf"); }

    static testutil::TempDir* home;
};

testutil::TempDir* AlsaOutputs::home = nullptr;

TEST_F(AlsaOutputs, OnlyOutputsThatTakeOurFormatAndPlayInRealTimeAreOffered)
{
    struct Row {
        const char* pcm;
        const char* why;
    };
    for (const Row r :
         {Row {"floatonly", "takes floats only"}, Row {"nullchain", "a plug into the null plugin"},
          Row {"default", "the null plugin as default"}, Row {"no-such-pcm", "not defined"}}) {
        SCOPED_TRACE(r.why);
        EXPECT_FALSE(playsInRealTime(r.pcm)) << r.pcm;
    }
    const QStringList offered = krm::platform::alsaPlaybackPcmNames();
    for (const char* pcm : {"floatonly", "nullchain", "default", "null"})
        EXPECT_FALSE(offered.contains(pcm)) << pcm << " in " << offered.join(", ").toStdString();

    if (!JackServer::installed() || !jackPcmDefined())
        GTEST_SKIP() << "jackd or ALSA's JACK plugin is not installed";
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    EXPECT_TRUE(playsInRealTime("jackplug")) << "JACK's PCM through ALSA's conversion plays";
    EXPECT_FALSE(playsInRealTime("jack")) << "JACK's own PCM takes floats only";
    const QStringList withJack = krm::platform::alsaPlaybackPcmNames();
    EXPECT_TRUE(withJack.contains("jackplug")) << withJack.join(", ").toStdString();
    EXPECT_FALSE(withJack.contains("jack")) << withJack.join(", ").toStdString();
    server.stop();
    EXPECT_FALSE(playsInRealTime("jackplug")) << "without its server it does not open";
}

TEST_F(AlsaOutputs, TheListOpensNoPcmThatWritesAFileLeavesOutOneThatAbortsAndLeavesNoThread)
{
    const int threads = threadCount();
    const QVector<krm::platform::ListedPcm> listed = krm::platform::alsaPlaybackPcms();
    QStringList names;
    for (const auto& pcm : listed)
        names << pcm.name;
    SCOPED_TRACE(names.join(", ").toStdString());
    for (const char* pcm : {"keeps", "nobody", "missing"}) {
        SCOPED_TRACE(pcm);
        const int at = names.indexOf(pcm);
        ASSERT_GE(at, 0) << "a PCM that writes a file is offered";
        EXPECT_FALSE(listed[at].checked) << "but opened only when chosen";
    }
    EXPECT_FALSE(names.contains("aborts")) << "a chain that ends in the null plugin is not offered";
    EXPECT_EQ(testutil::readFile(home->path("keep.raw")), kKept) << "the file is not emptied";
    EXPECT_FALSE(QFile::exists(home->path("missing.raw"))) << "no file is created";
    struct stat st { };
    ASSERT_EQ(::stat(QFile::encodeName(home->path("nobody.fifo")).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_LE(threadCount(), threads) << "the checks run in child processes: no thread is left waiting";
}

TEST_F(AlsaOutputs, AChosenOutputWhoseSetUpAbortsInsideAlsaIsRefusedAndThisProcessLivesOn)
{
    // Opened here, this chain's set-up fails an assertion inside ALSA and
    // aborts the process; its check in a child process takes that instead.
    auto client = QSharedPointer<Client>::create();
    auto out = device("aborts", client);
    if (out->open(0, 1, 2048, 44100.0)) {
        // The check had not answered within the open's first wait.
        ASSERT_TRUE(testutil::waitUntil([&] { return client->failures > 0; }, 30000));
        EXPECT_EQ(client->code, kOutputOpenFailed);
        EXPECT_TRUE(client->failureDetail().contains("crashed")) << client->failureDetail().toStdString();
        out->close();
    }
    EXPECT_EQ(client->renders, 0);
}

TEST_F(AlsaOutputs, WhatTheOutputTakesIsExactlyWhatWasRenderedAfterTheSilenceThatPrimesIt)
{
    // Every frame rendered carries its own number (never 0), so a frame
    // lost, repeated, swapped between channels or out of order shows.
    class Numbered : public CaudioOutCallbackIF {
    public:
        bool notify(int) override { return true; }
        int render(int16_t left[], int16_t right[], int frames) override
        {
            for (int i = 0; i < frames; ++i, ++next) {
                left[i] = number(next);
                right[i] = int16_t(-number(next));
            }
            renders += 1;
            return frames;
        }
        void failed(uint32_t, const QString&) override { ++failures; }
        static int16_t number(int64_t frame) { return int16_t(1 + frame % 30000); }
        int64_t next = 0;
        std::atomic<int> renders {0};
        std::atomic<int> failures {0};
    };
    const QString capture = home->path("capture.raw");
    QFile::remove(capture);
    auto client = QSharedPointer<Numbered>::create();
    auto out = device("capture", client);
    ASSERT_TRUE(out->open(0, 1, 2048, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 40; }, 10000));
    EXPECT_TRUE(out->close());
    EXPECT_EQ(client->failures, 0);

    QFile file(capture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    ASSERT_EQ(bytes.size() % 4, 0);
    std::vector<int16_t> frames(size_t(bytes.size()) / 2);
    std::memcpy(frames.data(), bytes.constData(), size_t(bytes.size()));
    size_t at = 0;
    while (at < frames.size() && frames[at] == 0 && frames[at + 1] == 0)
        at += 2;
    const size_t silent = at / 2;
    EXPECT_GT(silent, 0u) << "silence primes the output";
    EXPECT_EQ(silent % 2048, 0u) << "in whole blocks";
    // The output may drop the last frames it held at close: what it took
    // is a prefix of what was rendered, with nothing in between.
    int64_t frame = 0;
    for (; at + 1 < frames.size(); at += 2, ++frame) {
        ASSERT_EQ(frames[at], Numbered::number(frame)) << "left of rendered frame " << frame;
        ASSERT_EQ(frames[at + 1], int16_t(-Numbered::number(frame))) << "right of rendered frame " << frame;
    }
    EXPECT_GE(frame, 30 * 2048) << "the capture holds the blocks rendered";
    EXPECT_LE(frame, client->next);
}

TEST_F(AlsaOutputs, APipeWhoseReaderStopsHoldsNoCallAndIsNotSharedUntilItLetsGo)
{
    PipeReader reader(home->path("stalling.fifo"));
    ASSERT_TRUE(reader.ok());
    auto client = QSharedPointer<Client>::create();
    auto stalled = device("stalling", client);
    ASSERT_TRUE(stalled->open(0, 1, 2048, 44100.0));
    // The reader reads nothing: once the pipe is full the plugin's write
    // blocks.
    ASSERT_TRUE(testutil::waitUntil([&] { return reader.full(); }, 10000));
    QTest::qWait(100);  // the writer reaches its blocked write

    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(stalled->close());
    EXPECT_LT(timer.elapsed(), kHangMs) << "close does not wait on the blocked write";
    const int renders = client->renders;  // no pull reaches the client after close
    EXPECT_EQ(abandonedStreams("stalling"), 1);

    auto second = QSharedPointer<Client>::create();
    auto again = device("stalling", second);
    timer.restart();
    EXPECT_FALSE(again->open(0, 1, 2048, 44100.0)) << "no second writer while the first holds it";
    EXPECT_LT(timer.elapsed(), kHangMs);
    timer.restart();
    stalled.reset();
    EXPECT_LT(timer.elapsed(), kHangMs) << "nor does the device's destructor wait";

    // The reader reads again: the given-up stream writes what it held,
    // closes the PCM and ends, without rendering any more.
    reader.startDraining();
    ASSERT_TRUE(testutil::waitUntil([] { return abandonedStreams("stalling") == 0; }, 10000));
    EXPECT_EQ(client->renders, renders);
    EXPECT_TRUE(again->open(0, 1, 2048, 44100.0)) << "free again";
    ASSERT_TRUE(testutil::waitUntil([&] { return second->renders >= 3; }, 10000));
    EXPECT_TRUE(again->close());
    EXPECT_EQ(second->failures, 0);
}

TEST_F(AlsaOutputs, WritesThatFailForGoodEndTheStreamWithOneReportNamingTheOutputAndTheError)
{
    struct Row {
        const char* pcm;
        const char* error;  // the system's text, as the log gives it
    };
    for (const Row r : {Row {"diskfull", "No space left on device"}, Row {"broken", "Broken pipe"}}) {
        SCOPED_TRACE(r.pcm);
        PipeReader reader(home->path("broken.fifo"));
        ASSERT_TRUE(reader.ok());
        reader.startDraining();
        auto client = QSharedPointer<Client>::create();
        auto out = device(r.pcm, client);
        ASSERT_TRUE(out->open(0, 1, 2048, 44100.0));
        ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 2 || client->failures > 0; }, 10000));
        reader.stopDraining();
        reader.closeEnd();  // a pipe whose reader went away
        ASSERT_TRUE(testutil::waitUntil([&] { return client->failures > 0; }, 10000));
        EXPECT_EQ(client->code, kOutputWriteFailed);
        const QString detail = client->failureDetail();
        EXPECT_TRUE(detail.startsWith(QString("ALSA output \"%1\": writing failed: ").arg(r.pcm)))
            << detail.toStdString();
        EXPECT_TRUE(detail.contains(r.error)) << detail.toStdString();
        // Nothing is pulled that is not played.
        const int renders = client->renders;
        QTest::qWait(200);
        EXPECT_EQ(client->renders, renders);
        EXPECT_EQ(client->failures, 1);
        QElapsedTimer timer;
        timer.start();
        EXPECT_TRUE(out->close());
        EXPECT_LT(timer.elapsed(), kHangMs);
    }
}

TEST_F(AlsaOutputs, AJackServerThatDiesEndsTheStreamWithAReport)
{
    if (!JackServer::installed() || !jackPcmDefined())
        GTEST_SKIP() << "jackd or ALSA's JACK plugin is not installed";
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    auto client = QSharedPointer<Client>::create();
    auto out = device("jackplug", client);
    ASSERT_TRUE(out->open(0, 1, 2048, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 5; }, 10000));
    server.kill();
    ASSERT_TRUE(testutil::waitUntil([&] { return client->failures > 0; }, 15000));
    EXPECT_EQ(client->code, kOutputStalled);
    EXPECT_TRUE(client->failureDetail().contains("ALSA output \"jackplug\": it has taken no samples"))
        << client->failureDetail().toStdString();
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(out->close());
    EXPECT_LT(timer.elapsed(), kHangMs);
}

}  // namespace
