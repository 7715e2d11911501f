// The JACK Output Driver, found through the built-in driver registry (no
// registry file), against JACK servers of the test's own with the dummy
// backend. Skipped where jackd or the driver plugin is missing.
#include "../AudioTestSupport.h"
#include "../HeldListing.h"
#include "../LogLines.h"
#include "../SlowOpen.h"
#include "CycleWatch.h"
#include "JackXruns.h"
#include "SlowReads.h"
#include "AudioDeviceASFF.h"
#include "CKRMcore.h"
#include "CaudioOutFactory.h"
#include "KRMAudition.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest/QTest>
#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <unistd.h>

using namespace Tessaro;
using audiotest::Samples;

namespace {

using audiotest::JackServer;

// Counts the holder's signalLocation, which is emitted on JACK's audio
// thread while the test reads the count on its own: the count is an atomic
// that the connection's functor shares, so an emission that is still under
// way when the counter goes touches nothing that has gone.
class LocationCount {
public:
    explicit LocationCount(AudioDeviceASFF* holder)
        : m_connection(QObject::connect(
              holder, &AudioDeviceASFF::signalLocation, holder, [count = m_count] { ++*count; },
              Qt::DirectConnection))
    { }
    ~LocationCount() { QObject::disconnect(m_connection); }
    LocationCount(const LocationCount&) = delete;
    LocationCount& operator=(const LocationCount&) = delete;

    int count() const { return *m_count; }

private:
    const std::shared_ptr<std::atomic<int>> m_count = std::make_shared<std::atomic<int>>(0);
    const QMetaObject::Connection m_connection;
};

class JackDriver : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!JackServer::installed())
            GTEST_SKIP() << "jackd is not installed";
        if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/drivers/libstelvano-jack.so"))
            GTEST_SKIP() << "the JACK driver plugin is not built";
        // The built-in registry (no file at the usual place) and a server
        // name of this run only.
        qunsetenv("STELVANO_DRIVER_REGISTRY");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path("")));
        qputenv("JACK_DEFAULT_SERVER", QByteArray("stelvano-test-") + QByteArray::number(getpid()));
        qputenv("JACK_NO_START_SERVER", "1");
        qputenv("STELVANO_AUDIO_NULL", "0");
        qputenv("STELVANO_AUDIO_ALSA", "0");
    }

    static DeviceInfoList outputs()
    {
        DeviceInfoList list;
        CaudioOutFactory::instance()->createDeviceManager()->enumerate(list);
        return list;
    }
    static QStringList outputNames()
    {
        const DeviceInfoList list = outputs();
        QStringList names;
        for (const auto& info : list)
            names << info->name() + QString(" %1").arg(info->bufferFrames());
        return names;
    }

    // The device of the first output (the JACK driver's), wired to `client`.
    template <typename C>
    static QSharedPointer<CaudioOutDeviceIF> firstDevice(const QSharedPointer<C>& client)
    {
        return CaudioOutFactory::instance()->createDeviceManager()->createDevice(outputs().value(0), client);
    }

    // A song of `frames` frames with `beats` beats as the engine's wave 0.
    static void addSong(const testutil::TempDir& dir, CKRMcore& core, int frames, int beats)
    {
        ASSERT_TRUE(audiotest::writeSound(dir.path("song.wav"), audiotest::makeSong(frames)));
        ASSERT_EQ(core.addWavList(audiotest::makeWave(dir.path("song.wav"), beats)), 0u);
    }

    static QString plugin()
    {
        return QCoreApplication::applicationDirPath() + "/drivers/libstelvano-jack.so";
    }

    testutil::TempDir config;
};

const QString kJack = QStringLiteral("ASIO: JACK Output Driver");

// What a recording of both channels holds of audiotest::makeSong: the
// frames that are not silence must be the song's from its first frame on,
// each once, in order.
struct Heard {
    int64_t songFrames = 0;  // song frames heard in order
    int64_t wrongAt = -1;    // the recorded frame that is not the next one (-1: none)
    int gaps = 0;            // stretches of silence between song frames
};

Heard songHeard(const std::vector<float>& left, const std::vector<float>& right)
{
    Heard h;
    bool silent = false;
    for (size_t i = 0; i < std::min(left.size(), right.size()); ++i) {
        const long l = std::lround(left[i] * 32768.0f);
        const long r = std::lround(right[i] * 32768.0f);
        if (l == 0 && r == 0) {
            silent = h.songFrames > 0;
            continue;
        }
        const int64_t k = h.songFrames;
        if (l != 200 + k % 97 || r != -300 - k % 89) {
            h.wrongAt = int64_t(i);
            return h;
        }
        h.gaps += silent;
        silent = false;
        ++h.songFrames;
    }
    return h;
}

// Notes notifies as minus the frames and renders as their frame counts.
class Client : public CaudioOutCallbackIF {
public:
    bool notify(int frames) override
    {
        note(-frames);
        return true;
    }
    int render(int16_t left[], int16_t right[], int frames) override
    {
        std::fill_n(left, frames, int16_t(1));
        std::fill_n(right, frames, int16_t(-1));
        note(frames);
        lastRender = frames;
        ++renders;
        return frames;
    }
    std::vector<int> events() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    void failed(uint32_t code, const QString&) override
    {
        lastFailure = code;
        ++failures;
    }
    std::atomic<int> renders {0};
    std::atomic<int> lastRender {0};
    std::atomic<int> failures {0};
    std::atomic<uint32_t> lastFailure {0};

private:
    void note(int e)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(e);
    }
    mutable std::mutex m_mutex;
    std::vector<int> m_events;
};

TEST_F(JackDriver, PlaysAtTheServersPeriodAndIsListedOnlyAt44100Hz)
{
    {
        JackServer server;
        ASSERT_TRUE(server.start(44100));
        EXPECT_EQ(outputNames(), QStringList({"ASIO: JACK Output Driver 256"}));

        auto client = QSharedPointer<Client>::create();
        {
            const auto device = firstDevice(client);
            ASSERT_TRUE(device);
            ASSERT_TRUE(device->open(0, 1, 2048, 44100.0));
            ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 20; }, 10000));
            ASSERT_TRUE(device->close());
        }
        const std::vector<int> events = client->events();
        ASSERT_GE(events.size(), 21u);
        EXPECT_EQ(events[0], -256) << "notify(256) before the first render";
        EXPECT_TRUE(std::all_of(events.begin() + 1, events.end(), [](int e) { return e == 256; }));

        // Two seconds of audition, one render per period.
        testutil::TempDir dir;
        const int frames = 2 * 44100;
        CKRMcore core;
        addSong(dir, core, frames, 4);
        uint8_t click = 0, level = 100, second = 0;
        KRMAudition player(&click, &level, &second);
        ASSERT_EQ(player.openDevice(QString()), 0u);
        EXPECT_EQ(player.deviceName(), "ASIO: JACK Output Driver");
        LocationCount locations(player.audioDevice().data());
        QSignalSpy stops(&player, &KRMAudition::signalStop);
        ASSERT_EQ(player.play(&core, 0, 3, 0, frames, false, 0, 0, 0, 1), 0u);
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(locations.count(), (frames + 255) / 256);
        EXPECT_EQ(player.closeDevice(), 0u);

        // A period change asks for a reset: the stream comes back at the
        // new size, and the client hears it first.
        auto resized = QSharedPointer<Client>::create();
        const auto device = firstDevice(resized);
        ASSERT_TRUE(device && device->open(0, 1, 256, 44100.0));
        ASSERT_TRUE(testutil::waitUntil([&] { return resized->renders >= 5; }, 10000));
        ASSERT_EQ(QProcess::execute("jack_bufsize", {"512"}), 0);
        ASSERT_TRUE(testutil::waitUntil([&] { return resized->lastRender == 512; }, 5000));
        ASSERT_TRUE(device->close());
        const std::vector<int> after = resized->events();
        const auto told = std::find(after.begin(), after.end(), -512);
        ASSERT_NE(told, after.end());
        EXPECT_TRUE(std::all_of(told + 1, after.end(), [](int e) { return e == 512; }));

        // Release the driver while its server is still there.
        CasioHostEngine::instance().unloadDriver(0);
    }
    JackServer other;
    ASSERT_TRUE(other.start(48000));
    EXPECT_TRUE(outputNames().isEmpty()) << "the driver does not play at 48000 Hz, so it is not listed";
}

// A server that stops answering (stopped, hung): the stream that asks for
// no samples any more is ended with a report, no call of the host waits on
// the server (close gives the deactivate up within a fraction of a second,
// an open meanwhile fails at once), and once the server answers again the
// output plays again.
TEST_F(JackDriver, AServerThatStopsAnsweringHoldsNoCall)
{
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    auto client = QSharedPointer<Client>::create();
    const auto device = firstDevice(client);
    ASSERT_TRUE(device);
    ASSERT_TRUE(device->open(0, 1, 2048, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 20; }, 10000));

    server.pause();
    ASSERT_TRUE(testutil::waitUntil([&] { return client->failures > 0; }, 10000));
    EXPECT_EQ(client->lastFailure, kOutputStalled);
    QElapsedTimer timer;
    timer.start();
    device->close();
    EXPECT_LT(timer.elapsed(), 1000) << "close does not wait on a server that does not answer";
    timer.restart();
    EXPECT_FALSE(device->open(0, 1, 2048, 44100.0));
    EXPECT_LT(timer.elapsed(), 1000) << "nor does an open";
    const int renders = client->renders;

    server.resume();
    ASSERT_TRUE(testutil::waitUntil([&] { return device->open(0, 1, 2048, 44100.0); }, 10000));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= renders + 10; }, 10000));
    EXPECT_TRUE(device->close());
    EXPECT_EQ(client->failures, 1);
    CasioHostEngine::instance().unloadDriver(0);
}

// A server killed during play: the driver asks for a reset, the reload
// finds no server, and play ends as at the end of a pass, with the
// audition's text naming a driver that went away. Once a server runs
// again the next play works.
TEST_F(JackDriver, AServerThatDiesDuringPlayEndsPlayWithTheAuditionsText)
{
    testutil::TempDir dir;
    const int frames = 4 * 44100;
    CKRMcore core;
    addSong(dir, core, frames, 8);
    uint8_t click = 0, level = 100, second = 0;
    KRMAudition player(&click, &level, &second);
    {
        JackServer server;
        ASSERT_TRUE(server.start(44100));
        ASSERT_EQ(player.openDevice(QString()), 0u);
        ASSERT_EQ(player.deviceName(), "ASIO: JACK Output Driver");
        LocationCount locations(player.audioDevice().data());
        QSignalSpy stops(&player, &KRMAudition::signalStop);
        ASSERT_EQ(player.playLoop(&core, 0, 3, 0, frames, 0, 0, 0, 1), 0u);
        ASSERT_TRUE(testutil::waitUntil([&] { return locations.count() >= 20; }, 10000));
        server.kill();
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
        EXPECT_FALSE(player.audioDevice()->isPlaying());
        EXPECT_EQ(player.takeFailureText(), "#0077 audition process returns some error! [8000003c]");
        QTest::qWait(1500);  // another reset tick finds nothing more to tell
        EXPECT_EQ(stops.count(), 1);
        EXPECT_EQ(player.takeFailureText(), QString());
    }
    JackServer again;
    ASSERT_TRUE(again.start(44100));
    QSignalSpy stops(&player, &KRMAudition::signalStop);
    ASSERT_EQ(player.play(&core, 0, 3, 0, 44100 / 4, false, 0, 0, 0, 1), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
    EXPECT_EQ(player.getLocation(), 44100 / 4);
    EXPECT_EQ(player.takeFailureText(), QString());
    EXPECT_EQ(player.closeDevice(), 0u);
    CasioHostEngine::instance().unloadDriver(0);
}

// The render runs on JACK's process thread: a render that waits on the
// window stalls the server's whole graph, and every client on the machine
// glitches. The click sounds opened at start and the song opened at each
// play, while their files are slow to open (held for 1.5 s of the server's
// cycles, as on a network disk), must leave the render its every cycle: a
// client of the test's own that the server runs after the program's client
// in each cycle goes on through the whole wait. (The xruns the server
// reports meanwhile are counted by bench_audio_slow_open; on a loaded
// machine a server without real-time rights may report some of its own.)
TEST_F(JackDriver, SlowOpensOfTheClickSoundsAndTheSongLeaveTheRenderItsCycles)
{
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    audiotest::XrunCounter follower;
    ASSERT_TRUE(follower.running());
    testutil::TempDir dir;
    const QString click1 = dir.path("click1.wav");
    const QString click2 = dir.path("click2.wav");
    ASSERT_TRUE(audiotest::writeSound(click1, Samples(2 * 2000, 9000)));
    ASSERT_TRUE(audiotest::writeSound(click2, Samples(2 * 2000, 5000)));
    const int frames = 44100 / 4;
    CKRMcore core;
    addSong(dir, core, frames, 2);
    if (!audiotest::SlowOpen(click1, [] { return true; }).held())
        GTEST_SKIP() << "the test may not hold up the opens of its files (fanotify)";

    uint8_t click = 1, level = 100, second = 1;
    KRMAudition player(&click, &level, &second);
    ASSERT_EQ(player.openDevice(QString()), 0u);
    ASSERT_EQ(player.deviceName(), "ASIO: JACK Output Driver");
    ASSERT_TRUE(follower.follow("Stelvano:out_1"));

    // Holds the open of `path` that `open` makes until the follower has run
    // 1.5 s of cycles from when the open began to wait.
    const auto slowed = [&](const QString& path, const std::function<void()>& open) {
        SCOPED_TRACE(path.toStdString());
        int64_t from = -1;
        audiotest::SlowOpen slow(
            path,
            [&] {
                if (from < 0)
                    from = follower.frames();
                return follower.frames() >= from + 44100 * 3 / 2;
            },
            10000);
        const int xruns = follower.xruns();
        open();
        EXPECT_TRUE(slow.waited());
        EXPECT_TRUE(slow.metWhileWaiting()) << "the program's client held the server's cycles";
        RecordProperty(QFileInfo(path).baseName().toStdString() + "_xruns", follower.xruns() - xruns);
    };
    slowed(click1, [&] { player.setClickSounds(click1, click2); });
    QSignalSpy stops(&player, &KRMAudition::signalStop);
    slowed(dir.path("song.wav"),
           [&] { ASSERT_EQ(player.play(&core, 0, 3, 0, frames, false, 0, 0, 0, 0), 0u); });
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
    EXPECT_EQ(player.getLocation(), frames);
    EXPECT_EQ(player.closeDevice(), 0u);
    CasioHostEngine::instance().unloadDriver(0);
}

// JACK's process thread waits for nothing: during play its cycles (watched
// from their start to their end on that thread) allocate no memory and make
// no system call, while the render (song reads, click sounds, the position
// signal) runs ahead on a thread of the driver's own.
TEST_F(JackDriver, ProcessCyclesAllocateNothingAndMakeNoSystemCallDuringPlay)
{
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    testutil::TempDir dir;
    const QString click1 = dir.path("click1.wav");
    const QString click2 = dir.path("click2.wav");
    ASSERT_TRUE(audiotest::writeSound(click1, Samples(2 * 2000, 9000)));
    ASSERT_TRUE(audiotest::writeSound(click2, Samples(2 * 2000, 5000)));
    const int frames = 2 * 44100;
    CKRMcore core;
    addSong(dir, core, frames, 4);
    uint8_t click = 1, level = 100, second = 1;
    KRMAudition player(&click, &level, &second);
    player.setClickSounds(click1, click2);
    ASSERT_EQ(player.openDevice(QString()), 0u);
    ASSERT_EQ(player.deviceName(), kJack);

    // The position goes to the window as it does in the program: a queued
    // call, which allocates an event where it is emitted.
    QObject window;
    int located = 0;
    QObject::connect(player.audioDevice().data(), &AudioDeviceASFF::signalLocation, &window,
                     [&] { ++located; });

    audiotest::CycleWatch watch(plugin());
    if (!watch.watching())
        GTEST_SKIP() << watch.why().toStdString();
    QSignalSpy stops(&player, &KRMAudition::signalStop);
    ASSERT_EQ(player.play(&core, 0, 3, 0, frames, false, 0, 0, 0, 1), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 20000));
    // The cycles that play what the render kept ahead come after the end.
    EXPECT_TRUE(testutil::waitUntil([&] { return watch.cycles() >= frames / 256 + 30; }, 10000))
        << "every cycle of the play is watched";
    EXPECT_GT(located, 0);
    EXPECT_EQ(watch.allocations(), 0);
    EXPECT_EQ(watch.systemCalls(), 0) << "the last one caught: system call " << watch.lastSystemCall();
    EXPECT_EQ(player.closeDevice(), 0u);
    CasioHostEngine::instance().unloadDriver(0);
}

// The song's reads slowed now and then, as from a network share or a disk
// that spins up: the process cycles read nothing (they make no system call
// at all), the server's graph loses no cycle for it, and what the program
// plays is the song, each frame once and in order. A stall longer than the
// render keeps ahead costs blocks of silence in the program's own output,
// told in the log, never garbage or a skipped frame.
//
// The graph is watched through a client of the test's own that records
// what reaches it. A cycle that waited for a read would take the read's
// wait: where the server runs its clients in real time (the test asks for
// it; root may have it), no cycle of the program's may take as long as a
// period. The xruns of the graph, and the late cycles the server blames on
// the program's client, are recorded beside the control's: they also count
// cycles whose start a machine busy with other real-time servers made
// late, which no client can help. Without real-time priority a busy
// machine makes the graph late on its own, and the frames are checked only
// in plays that the recorder followed without missing a cycle.
TEST_F(JackDriver, SlowReadsOfTheSongCostTheGraphNoCycleAndKeepItsFramesInOrder)
{
    JackServer server;
    ASSERT_TRUE(server.start(44100, true));
    audiotest::XrunCounter follower;
    ASSERT_TRUE(follower.running());
    testutil::TempDir dir;
    const int frames = 4 * 44100;
    CKRMcore core;
    addSong(dir, core, frames, 8);
    uint8_t click = 0, level = 100, second = 0;
    KRMAudition player(&click, &level, &second);
    ASSERT_EQ(player.openDevice(QString()), 0u);
    ASSERT_EQ(player.deviceName(), kJack);
    ASSERT_TRUE(follower.follow("Stelvano:out_1", 0));
    ASSERT_TRUE(follower.follow("Stelvano:out_2", 1));
    LogLines log;

    ASSERT_TRUE(testutil::waitUntil([&] { return follower.frames() > 0; }));
    const bool realtime = follower.realtime();
    RecordProperty("realtime", realtime);
    // The server's period: 256 frames at 44100 Hz.
    constexpr std::chrono::microseconds kPeriod {256 * 1000000 / 44100};
    // The server names the client that had not finished a cycle it lost.
    const QByteArray ourLate = "client = Stelvano was not finished";
    struct Cost {
        int xruns = 0;  // the graph's, whatever made them
        int late = 0;   // cycles the server blamed on the program's client
    };
    // Plays the song once, recorded; what the play cost the graph. `whole`:
    // the recorder missed no cycle.
    bool whole = true;
    const auto play = [&](Heard& heard) {
        follower.record(size_t(frames) + 20 * 44100);
        const int xruns = follower.xruns();
        const int late = server.saidTimes(ourLate);
        QSignalSpy stops(&player, &KRMAudition::signalStop);
        EXPECT_EQ(player.play(&core, 0, 3, 0, frames, false, 0, 0, 0, 1), 0u);
        EXPECT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 60000));
        // What the render kept ahead is still to be played.
        testutil::waitUntil([&] { return follower.sounding() >= frames; }, 10000);
        const Cost during {follower.xruns() - xruns, server.saidTimes(ourLate) - late};
        whole = follower.missed() == 0;
        heard = songHeard(follower.recorded(0), follower.recorded(1));
        return during;
    };
    Heard onTime;
    const Cost control = play(onTime);
    if (whole) {
        EXPECT_EQ(onTime.songFrames, frames);
        EXPECT_EQ(onTime.wrongAt, -1);
    }
    RecordProperty("control_xruns", control.xruns);
    RecordProperty("control_late_cycles", control.late);

    struct Row {
        int every;
        int waitMs;
        bool late;  // the wait outlasts what the render keeps ahead
    };
    for (const Row& row : {Row {100, 20, false}, Row {50, 30, false}, Row {250, 400, true}}) {
        SCOPED_TRACE(testing::Message() << "every " << row.every << "th read waits " << row.waitMs << " ms");
        log.clear();
        audiotest::CycleWatch watch(plugin());
        audiotest::SlowReads slow(dir.path("song.wav"), row.every, std::chrono::milliseconds(row.waitMs));
        ASSERT_TRUE(slow.armed());
        Heard heard;
        const Cost cost = play(heard);
        EXPECT_GE(slow.slowed(), 2) << "of " << slow.reads() << " reads";
        const QString name = QString("every_%1th_%2ms").arg(row.every).arg(row.waitMs);
        RecordProperty(("xruns_" + name).toStdString(), cost.xruns);
        RecordProperty(("late_cycles_" + name).toStdString(), cost.late);
        if (watch.watching()) {
            EXPECT_EQ(watch.systemCalls(), 0) << "a cycle made system call " << watch.lastSystemCall();
            EXPECT_EQ(watch.allocations(), 0);
            const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(watch.longestCycle());
            RecordProperty(("longest_cycle_us_" + name).toStdString(), int(longest.count()));
            if (realtime) {
                EXPECT_LT(longest, kPeriod)
                    << slow.slowed() << " reads waited; late cycles blamed on the program's client "
                    << cost.late << " (control " << control.late << "), the graph's xruns " << cost.xruns
                    << " (control " << control.xruns << ")";
            }
        }
        const auto told = [&] { return log.says("block(s) of silence"); };
        if (row.late) {
            EXPECT_TRUE(testutil::waitUntil(told, 5000)) << "the late blocks are told";
        }
        if (!whole)
            continue;
        EXPECT_EQ(heard.wrongAt, -1) << "only the song's frames, in order";
        EXPECT_EQ(heard.songFrames, frames) << "every frame of the song, once";
        // Silence played for song audio that was not ready is told; a render
        // thread that a busy machine runs late may cost some beside the
        // stalls the row makes.
        if (row.late) {
            EXPECT_GE(heard.gaps, 1) << "silence where the render was late";
        }
        if (heard.gaps > 0) {
            EXPECT_TRUE(testutil::waitUntil(told, 5000))
                << heard.gaps << " stretches of silence within the song; "
                << log.lines().join("\n").toStdString();
        }
    }
    EXPECT_EQ(player.closeDevice(), 0u);
    CasioHostEngine::instance().unloadDriver(0);
}

// The JACK driver stored as the output: at start the early list (made
// before the slow ALSA listing ends) names it and it is opened; the whole
// list, taken before that open or while its stream runs, still offers it,
// and Space plays on it.
class JackListing : public JackDriver, public ::testing::WithParamInterface<bool> { };

TEST_P(JackListing, TheStoredDriverIsListedAndPlaysWhicheverListingEndsFirst)
{
    const bool wholeBeforeOpen = GetParam();
    qputenv("STELVANO_AUDIO_ALSA", "1");
    audiotest::HeldListing listing;
    CaudioOutDeviceManager_alsa::setLister([&](const QString& inUse, const krm::platform::InUseKnown& known) {
        return listing.run(inUse, known);
    });
    JackServer server;
    ASSERT_TRUE(server.start(44100));
    testutil::TempDir dir;
    const int frames = 44100 / 2;
    CKRMcore core;
    addSong(dir, core, frames, 1);
    uint8_t click = 0, level = 100, second = 0;
    KRMAudition player(&click, &level, &second);

    // As the window does at start.
    QObject window;
    int readyCalls = 0;
    uint32_t opened = 1;
    ASSERT_FALSE(AudioDeviceASFF::prepareOutputs(
        &window,
        [&] {
            ++readyCalls;
            opened = player.openDevice(kJack);
        },
        kJack, true));
    if (wholeBeforeOpen)
        listing.release({});
    ASSERT_TRUE(testutil::waitUntil([&] { return readyCalls == 1; }));
    EXPECT_EQ(opened, 0u);
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    ASSERT_TRUE(holder);
    EXPECT_TRUE(holder->isOpen());
    if (!wholeBeforeOpen) {
        EXPECT_FALSE(holder->outputsComplete());
        listing.release({});
    }
    ASSERT_TRUE(testutil::waitUntil([&] { return holder->outputsComplete(); }));
    bool found = false;
    int index = -1;
    holder->findDeviceByName(kJack, found, index);
    EXPECT_TRUE(found) << "the whole list offers the driver in use";
    EXPECT_EQ(holder->selectedDevice(), index);

    QSignalSpy stops(&player, &KRMAudition::signalStop);
    ASSERT_EQ(player.play(&core, 0, 3, 0, frames, false, 0, 0, 0, 1), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
    EXPECT_EQ(player.getLocation(), frames);
    EXPECT_EQ(player.takeFailureText(), QString());
    EXPECT_EQ(player.closeDevice(), 0u);
    CaudioOutDeviceManager_alsa::setLister({});
    CasioHostEngine::instance().unloadDriver(0);
}

INSTANTIATE_TEST_SUITE_P(Orders, JackListing, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "WholeListBeforeTheOpen" : "WholeListWhileItPlays";
                         });

}  // namespace
