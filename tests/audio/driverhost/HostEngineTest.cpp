// The host engine over the Null Output Driver: its answers to driver
// messages, what start refuses, what a device that does not open logs, the
// render step (short and wrong counts,
// sample conversion, seen through the driver's capture), and the reset
// watchdog.
#include "../AudioTestSupport.h"
#include "../LogLines.h"
#include "AsioDrivers.h"
#include "AsioHostCalls.h"
#include "CaudioOut_host.h"
#include "HostTestSupport.h"
#include "NullOutputDriver.h"

#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace hosttest;
using audiotest::Samples;
using Tessaro::CaudioOutDevice_host;

namespace {

// Every test shares this one process-wide engine. Its loaded driver, running stream and pending
// reset carry over from test to test, so each test leaves the driver state in a form the next one
// can use.
CasioHostEngine& engine()
{
    return CasioHostEngine::instance();
}

// Makes driver `d` again (so it reads its keys anew) unless it is running.
void reload(Driver d)
{
    // Unloading first makes loadDriver build a new driver object, which reads the registry keys
    // set just before. A failed ASSERT here returns only from this helper, and the calling test
    // carries on.
    engine().unloadDriver(d);
    ASSERT_TRUE(engine().loadDriver(d, 44100.0));
}

TEST(HostEngine, AnswersDriverMessages)
{
    struct Row {
        int32_t selector;
        int32_t value;
        int32_t answer;
    };
    // Each row pairs a selector and a value with the answer the engine must give. The values
    // streamed after the check name the row that failed.
    const std::vector<Row> rows = {
        {1, 2, 1}, {1, 3, 1}, {1, 5, 1}, {1, 6, 1}, {1, 7, 1},  {1, 8, 1},   {1, 10, 1},
        {1, 4, 0}, {1, 9, 0}, {1, 1, 0}, {2, 0, 2}, {3, 0, 1},  {4, 512, 0}, {5, 0, 1},
        {6, 0, 1}, {7, 0, 1}, {8, 0, 0}, {9, 0, 0}, {10, 0, 0}, {11, 0, 0},  {0, 0, 0},
    };
    for (const Row& r : rows)
        EXPECT_EQ(engine().message(r.selector, r.value), r.answer) << r.selector << " " << r.value;
    EXPECT_FALSE(engine().resetRequested()) << "a reset request without a client is ignored";

    // With a client attached the request is noted for the timer (nothing
    // runs the event loop here, so the tick cannot act on it yet).
    CountingClient client;
    // The driver must be loaded first, because start refuses a driver that is not loaded.
    ASSERT_TRUE(engine().loadDriver(kSmall, 44100.0));
    ASSERT_TRUE(engine().start(kSmall, 0, 1, 512, &client));
    EXPECT_EQ(engine().message(AsioResetRequest, 0), 1);
    EXPECT_TRUE(engine().resetRequested());
    EXPECT_TRUE(engine().stop(kSmall));
    EXPECT_FALSE(engine().resetRequested()) << "stop clears the request";
}

// Forwards to the real driver and notes each call.
class RecordingDriver : public IF_asioDriver {
public:
    // Holds the real driver without owning it. release() is not forwarded, so destroying or
    // releasing the wrapper never reaches the real driver.
    explicit RecordingDriver(IF_asioDriver* real) : m_real(real) { }
    // The calls are kept in the order they were made, so a test can compare the whole sequence.
    std::vector<std::string> calls;

    // The comma operator records the call before forwarding it. The call is therefore noted even
    // when the real driver fails it, and the real driver's result is returned unchanged.
    bool init(void* r) override { return note("init"), m_real->init(r); }
    int32_t getDriverName(char* n) override { return note("getDriverName"), m_real->getDriverName(n); }
    int32_t getDriverVersion(int32_t* v) override
    {
        return note("getDriverVersion"), m_real->getDriverVersion(v);
    }
    int32_t getErrorMessage(char* t) override { return note("getErrorMessage"), m_real->getErrorMessage(t); }
    int32_t start() override { return note("start"), m_real->start(); }
    int32_t stop() override { return note("stop"), m_real->stop(); }
    int32_t getChannels(int32_t* i, int32_t* o) override
    {
        return note("getChannels"), m_real->getChannels(i, o);
    }
    int32_t getBufferSize(int32_t* a, int32_t* b, int32_t* c, int32_t* d) override
    {
        return note("getBufferSize"), m_real->getBufferSize(a, b, c, d);
    }
    int32_t setSampleRate(double r) override { return note("setSampleRate"), m_real->setSampleRate(r); }
    int32_t getChannelInfo(ASIOChannelInfo* i) override
    {
        return note("getChannelInfo"), m_real->getChannelInfo(i);
    }
    int32_t createBuffers(ASIOBufferInfo* i, int32_t n, int32_t f, const ASIOCallbacks* c) override
    {
        return note("createBuffers"), m_real->createBuffers(i, n, f, c);
    }
    int32_t disposeBuffers() override { return note("disposeBuffers"), m_real->disposeBuffers(); }
    int32_t controlPanel() override { return note("controlPanel"), m_real->controlPanel(); }
    // Also called on the driver's thread: not noted.
    int32_t outputReady() override { return m_real->outputReady(); }
    int32_t release() override { return 0; }

private:
    // Uses a plain push_back with no locking, so only calls made on the test's thread may be
    // noted.
    void note(const char* call) { calls.push_back(call); }
    IF_asioDriver* m_real;
};

TEST(HostEngine, StartRefusesBadRequestsWithoutCallingTheDriver)
{
    CountingClient client;
    ASSERT_TRUE(engine().loadDriver(kSmall, 44100.0));
    // From here on the engine reaches the driver through the current-driver slot. Swapping in the
    // recorder routes its calls through the wrapper until the real driver is put back.
    IF_asioDriver* const real = asioCurrentDriver();
    RecordingDriver recorder(real);
    asioSetCurrentDriver(&recorder);

    // Each refusal must happen in the engine's own checks, before any driver call.
    EXPECT_FALSE(engine().start(kSmall, 0, 0, 512, &client)) << "equal channels";
    EXPECT_FALSE(engine().start(kSmall, 1, 1, 512, &client)) << "equal channels";
    EXPECT_FALSE(engine().start(kSmall, 0, 1, 0, &client)) << "no frames";
    EXPECT_FALSE(engine().start(kSmall, 0, 1, -512, &client)) << "negative frames";
    EXPECT_FALSE(engine().start(kDefault, 0, 1, 512, &client)) << "a driver not loaded";
    // gtest evaluates the streamed message only when the check fails. So front() is read only when
    // the list is not empty.
    EXPECT_TRUE(recorder.calls.empty()) << recorder.calls.front();
    EXPECT_FALSE(engine().isRunning());

    ASSERT_TRUE(engine().start(kSmall, 0, 1, 512, &client));
    EXPECT_FALSE(engine().start(kSmall, 0, 1, 512, &client)) << "a stream runs";
    ASSERT_TRUE(engine().stop(kSmall));
    EXPECT_FALSE(engine().stop(kSmall)) << "stopped already";
    // Load-time queries happened before the recorder was installed, so they are absent. The
    // refused starts added nothing, so only the successful start and stop appear here.
    const std::vector<std::string> want = {"createBuffers", "getChannelInfo", "getChannelInfo",
                                           "start",         "stop",           "disposeBuffers"};
    EXPECT_EQ(recorder.calls, want);
    // Puts the real driver back so later tests and the engine use it once the local recorder is
    // gone.
    asioSetCurrentDriver(real);
}

// A failed load brings the previous driver back without initialising it;
// the engine must not take that one for the driver it initialised.
TEST(HostEngine, ADriverBroughtBackByAFailedLoadIsLoadedAfresh)
{
    ASSERT_TRUE(engine().loadDriver(kSmall, 44100.0));
    // The driver that comes back reads this key when it is made again.
    Registry::instance().setKeys(kSmall, {{"buffer_frames", "512"}, {"fail_init", "1"}});
    // The broken driver fails to load, and the previous driver comes back as current.
    EXPECT_FALSE(engine().loadDriver(kBroken, 0.0));
    EXPECT_EQ(engine().drivers()->currentDriver(), int(kSmall)) << "the previous driver is current again";
    // The engine must report nothing loaded, even though kSmall is current again.
    EXPECT_EQ(engine().loadedDriver(), -1);
    int inputs = 0, outputs = 0;
    EXPECT_FALSE(engine().getChannels(kSmall, inputs, outputs)) << "it is not initialised";
    // Because kSmall is not counted as loaded, this builds a new object. That object reads
    // fail_init and refuses to initialise.
    EXPECT_FALSE(engine().loadDriver(kSmall, 44100.0)) << "loaded afresh, its init fails";
    // A refused init must leave no driver object alive.
    EXPECT_EQ(krm::drivers::nullOutputDriverObjects(), 0);

    // Restores kSmall's normal keys and loads it, so later tests find it loaded and working.
    Registry::instance().setKeys(
        kSmall, {{"buffer_frames", "512"}, {"capture", Registry::instance().path("small.wav")}});
    EXPECT_TRUE(engine().loadDriver(kSmall, 44100.0));
}

// A driver whose stream does not start, saying why (as the JACK driver
// does while its server does not answer).
class RefusingDriver : public RecordingDriver {
public:
    using RecordingDriver::RecordingDriver;
    // Refuses to start every time. All other calls still pass through the recording base to the
    // real driver.
    int32_t start() override { return kAsioDeviceFailure; }
    int32_t getErrorMessage(char* text) override
    {
        asioCopyText(text, 124, "the server does not answer");
        // Returning OK makes the engine take the copied text as the reason to put into its log
        // line.
        return kAsioOk;
    }
};

// A device that does not open says why in the log, naming the driver: the
// audition's own line only points to it.
TEST(HostDevice, AnOpenThatFailsSaysWhyInTheLog)
{
    struct Row {
        const char* what;
        Driver driver;
        bool refusesStart;
        const char* why;
    };
    // The kBroken row fails already at load time, so it needs no wrapper. Only the refusing row
    // loads first and swaps in RefusingDriver.
    for (const Row& r : {Row {"its stream does not start", kSmall, true,
                              "did not open: its stream did not start: the server does not answer"},
                         Row {"it does not load", kBroken, false, "did not open: it does not load"}}) {
        SCOPED_TRACE(r.what);
        LogLines log;
        auto client = QSharedPointer<CountingClient>::create();
        CaudioOutDevice_host device(r.driver, client);
        IF_asioDriver* real = nullptr;
        std::unique_ptr<RefusingDriver> refusing;
        if (r.refusesStart) {
            // Loading first gives the test a current driver to wrap before open runs.
            ASSERT_TRUE(engine().loadDriver(r.driver, 44100.0));
            real = asioCurrentDriver();
            refusing = std::make_unique<RefusingDriver>(real);
            asioSetCurrentDriver(refusing.get());
        }
        EXPECT_FALSE(device.open(0, 1, 512, 44100.0));
        // Restores the real driver before anything else can call it. The wrapper is destroyed at
        // the end of this iteration.
        if (real)
            asioSetCurrentDriver(real);
        // Both lines must appear: one naming the driver, one giving the reason. On failure the
        // whole log is printed.
        EXPECT_TRUE(
            log.saysAll({QStringLiteral("driver host: driver \"%1\"").arg(engine().driverName(r.driver)),
                         QString::fromLatin1(r.why)}))
            << log.lines().join("\n").toStdString();
        // Neither failure may leave a stream running.
        EXPECT_FALSE(engine().isRunning());
    }
}

TEST(HostDevice, TellsTheClientThePreferredSizeBeforeTheFirstRender)
{
    auto client = QSharedPointer<CountingClient>::create();
    CaudioOutDevice_host device(kSmall, client);
    // Asks for 2048 frames, but the driver's buffer_frames key of 512 decides the size. The events
    // below show 512.
    ASSERT_TRUE(device.open(0, 1, 2048, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 3; }, 10000));
    EXPECT_FALSE(device.open(0, 1, 2048, 44100.0)) << "open already";
    ASSERT_TRUE(device.close());
    EXPECT_FALSE(device.close());
    const std::vector<int> events = client->eventsCopy();
    // The check needs at least one notify event followed by the three awaited renders. A notify
    // appears as the negated size; a render appears as its frame count.
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0], -512) << "notify(512) first";
    EXPECT_TRUE(std::all_of(events.begin() + 1, events.end(), [](int e) { return e == 512; }));
    EXPECT_EQ(engine().loadedDriver(), kSmall) << "close keeps the driver loaded";
}

TEST(HostDevice, FramesTheClientLeavesAreSilenceAndWrongCountsAreClamped)
{
    struct Row {
        const char* name;
        int answer;
        // Clamping example: an answer of 600 is held to the 512-frame half, and -40 counts as 0.
        int sounding;  // frames of each half that carry the client's samples
    };
    const std::vector<Row> rows = {
        {"a short render", 100, 100},
        {"nothing rendered", 0, 0},
        {"a negative count", -40, 0},
        {"more than asked", 600, 512},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const QString capture = Registry::instance().path(QString("short%1.wav").arg(r.answer));
        Registry::instance().setKeys(kSmall, {{"buffer_frames", "512"}, {"capture", capture}});
        // Reloading makes the driver write to this row's own capture file.
        reload(kSmall);
        auto client = QSharedPointer<CountingClient>::create();
        // The client reports this many frames rendered, whatever it actually wrote.
        client->answer = r.answer;
        CaudioOutDevice_host device(kSmall, client);
        ASSERT_TRUE(device.open(0, 1, 512, 44100.0));
        ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 3; }, 10000));
        device.close();
        const Samples got = audiotest::readStereo(capture);
        // Each render fills one 512-frame half, and each frame holds two samples.
        ASSERT_EQ(got.size(), size_t(client->renders) * 512 * 2);
        for (size_t i = 0; i < got.size() / 2; ++i) {
            const int k = int(i % 512);
            // The ramp value depends on the frame's absolute index. For example, with an answer of
            // 100, frame 513 (k=1) must be 514 and its right sample -514. Frame 700 (k=188) must
            // be silent.
            const int16_t left = k < r.sounding ? int16_t(1 + i % 30000) : 0;
            ASSERT_EQ(got[2 * i], left) << "frame " << i;
            ASSERT_EQ(got[2 * i + 1], int16_t(-left)) << "frame " << i;
        }
    }
    // Restores the normal capture and unloads, so the next test starts with kSmall unloaded.
    Registry::instance().setKeys(
        kSmall, {{"buffer_frames", "512"}, {"capture", Registry::instance().path("small.wav")}});
    engine().unloadDriver(kSmall);
}

// Each row lists, as space-separated hex pairs, the bytes that one captured frame must hold for
// that sample type: left channel first, then right.
struct ConversionRow {
    int type;
    const char* left;   // bytes of 0x1234
    const char* right;  // bytes of -2
};

// Reads two hex digits every three characters, so pairs must be separated by single spaces. For
// example, "12 34" gives {0x12, 0x34}.
std::vector<uint8_t> hexBytes(const std::string& text)
{
    std::vector<uint8_t> b;
    for (size_t i = 0; i < text.size(); i += 3)
        b.push_back(uint8_t(std::stoi(text.substr(i, 2), nullptr, 16)));
    return b;
}

TEST(HostEngine, ConvertsEachSampleTypeAsTheDriverExpects)
{
    const std::vector<ConversionRow> rows = {
        {0, "12 34", "ff fe"},
        {1, "12 34 00", "ff fe 00"},
        {2, "12 34 00 00", "ff fe 00 00"},
        {3, "3e 11 a0 00", "b8 80 00 00"},
        {4, "3f c2 34 00 00 00 00 00", "bf 10 00 00 00 00 00 00"},
        {8, "00 00 12 34", "ff ff ff fe"},
        {9, "00 00 48 d0", "ff ff ff f8"},
        {10, "00 01 23 40", "ff ff ff e0"},
        {11, "00 12 34 00", "ff ff fe 00"},
        {16, "34 12", "fe ff"},
        {17, "00 34 12", "00 fe ff"},
        {18, "00 00 34 12", "00 00 fe ff"},
        {19, "00 a0 11 3e", "00 00 80 b8"},
        {20, "00 00 00 00 00 34 c2 3f", "00 00 00 00 00 00 10 bf"},
        {24, "34 12 00 00", "fe ff ff ff"},
        {25, "d0 48 00 00", "f8 ff ff ff"},
        {26, "40 23 01 00", "e0 ff ff ff"},
        {27, "00 34 12 00", "00 fe ff ff"},
        // Types the host does not convert keep the driver's own bytes.
        {5, "a5 a5 a5 a5", "a5 a5 a5 a5"},
        {12, "a5 a5 a5 a5", "a5 a5 a5 a5"},
        {21, "a5 a5 a5 a5", "a5 a5 a5 a5"},
        {28, "a5 a5 a5 a5", "a5 a5 a5 a5"},
    };
    for (const ConversionRow& r : rows) {
        SCOPED_TRACE(r.type);
        const QString capture = Registry::instance().path(QString("types%1.wav").arg(r.type));
        // The sample_types key sets the driver's sample type for this row. The reload below
        // applies it.
        Registry::instance().setKeys(
            kTypes,
            {{"buffer_frames", "64"}, {"sample_types", QString::number(r.type)}, {"capture", capture}});
        reload(kTypes);
        auto client = QSharedPointer<CountingClient>::create();
        // Every captured frame is compared against the same expected bytes. The check therefore
        // relies on the client writing identical samples in each frame.
        client->constant = true;
        CaudioOutDevice_host device(kTypes, client);
        ASSERT_TRUE(device.open(0, 1, 64, 44100.0));
        ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 2; }, 10000));
        device.close();

        std::vector<uint8_t> frame = hexBytes(r.left);
        const std::vector<uint8_t> right = hexBytes(r.right);
        frame.insert(frame.end(), right.begin(), right.end());
        const std::vector<uint8_t> file = testutil::readFile(capture);
        // The first 44 bytes of the capture are skipped as its header. The rest must be whole
        // frames.
        ASSERT_GT(file.size(), 44u);
        // For example, for type 0 a frame is 4 bytes. Two renders of 64 frames give 512 data
        // bytes, which is 128 frames.
        const size_t frames = (file.size() - 44) / frame.size();
        ASSERT_EQ(frames, size_t(client->renders) * 64);
        for (size_t f = 0; f < frames; ++f) {
            ASSERT_TRUE(std::equal(frame.begin(), frame.end(), file.begin() + 44 + f * frame.size()))
                << "frame " << f;
        }
    }
    // Leaves kTypes unloaded so no later test inherits this run's sample type.
    engine().unloadDriver(kTypes);
}

// ---------------------------------------------------------------- reset watchdog

void setResetKeys(bool failInit)
{
    // After 20 halves the driver asks for a reset. fail_init decides whether the driver rebuilt by
    // the watchdog initialises.
    Registry::instance().setKeys(kReset, {{"buffer_frames", "512"},
                                          {"reset_after", "20"},
                                          {"capture", Registry::instance().path("reset.wav")},
                                          {"fail_init", failInit ? "1" : "0"}});
}

TEST(ResetWatchdog, RestartsWithinASecondWithoutGapOrRepeat)
{
    setResetKeys(false);
    reload(kReset);
    auto client = QSharedPointer<CountingClient>::create();
    CaudioOutDevice_host device(kReset, client);
    ASSERT_TRUE(device.open(0, 1, 512, 44100.0));
    // The driver asks after its 20th half; the restart tells the client the
    // size again before rendering on.
    ASSERT_TRUE(testutil::waitUntil([&] { return !client->notifyTimes.empty(); }, 5000));
    // Thirty renders guarantee that rendering went on after the restart's notify.
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 30; }, 5000));
    EXPECT_TRUE(engine().isRunning());
    EXPECT_EQ(engine().runningDriver(), kReset);
    ASSERT_TRUE(device.close());

    const std::vector<int> events = client->eventsCopy();
    // Locates the restart's notify among the events. The test expects at least 20 render events
    // before it.
    const auto notified = std::find(events.begin(), events.end(), -512);
    ASSERT_NE(notified, events.end());
    ASSERT_GE(notified - events.begin(), 20) << "the request comes after 20 halves";
    // Measures from the 20th render, after which the driver asks for the reset, to the first
    // notify.
    const auto waited = client->notifyTimes[0] - client->renderTimes[19];
    // The extra 250 ms lets the check pass when the tick lands up to a quarter second late.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 1000 + 250)
        << "the timer acts within its 1000 ms";

    // The capture spans both driver objects: the song goes on frame by frame.
    const Samples got = audiotest::readStereo(Registry::instance().path("reset.wav"));
    // client->next counts the frames the client has produced. The capture must hold exactly those
    // frames, two samples each, across both driver objects.
    ASSERT_EQ(got.size(), size_t(client->next) * 2);
    for (size_t i = 0; i < got.size() / 2; ++i)
        ASSERT_EQ(got[2 * i], int16_t(1 + i % 30000)) << "frame " << i;
}

TEST(ResetWatchdog, AReloadThatFailsLeavesTheStreamStoppedAndTheClientUntold)
{
    setResetKeys(false);
    reload(kReset);
    auto client = QSharedPointer<CountingClient>::create();
    CaudioOutDevice_host device(kReset, client);
    ASSERT_TRUE(device.open(0, 1, 512, 44100.0));
    // Set while the stream runs, so only the watchdog's reload reads fail_init=1.
    setResetKeys(true);  // the reloaded driver will refuse to initialise
    ASSERT_TRUE(testutil::waitUntil([&] { return !engine().isRunning(); }, 5000));
    QTest::qWait(1200);  // and another tick
    EXPECT_FALSE(engine().isRunning());
    // After the failed reload, no driver may be loaded or current, and no driver object may
    // remain.
    EXPECT_EQ(engine().loadedDriver(), -1);
    EXPECT_FALSE(asioCurrentDriver());
    EXPECT_EQ(krm::drivers::nullOutputDriverObjects(), 0);
    EXPECT_TRUE(client->notifyTimes.empty()) << "no buffer size was read, so none is told";
    // The device still counts itself open after the engine stopped the stream, so its close
    // succeeds.
    EXPECT_TRUE(device.close());
    // Restores the keys, because the registry outlives this test.
    setResetKeys(false);
}

}  // namespace
