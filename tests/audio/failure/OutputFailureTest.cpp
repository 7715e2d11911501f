// Outputs that fail, stall or refuse, seen through the whole output stack
// (stream device, holder, render callback, audition player) over outputs
// of the test's making: play ends through signalStop with the audition's
// numbered text, no call waits on a stalled output for long, an output
// still held by a given-up stream is refused, one whose stalled stream is
// still closing is waited for, and a later play on a healthy output works. The process-wide holder lists these outputs only,
// so this is a program of its own.
#include "../AudioTestSupport.h"
#include "AudioDeviceASFF.h"
#include "CKRMcore.h"
#include "CaudioOutStreamDevice.h"
#include "KRMAudition.h"
#include "TestSink.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <map>

using namespace Tessaro;
using testsink::Behaviour;

namespace {

const bool kNoPlatformOutputs = audiotest::listOutputs(false, false);

constexpr int kBeatFrames = 22050;
// A hang is seconds; the promised bound is a fraction of one.
constexpr qint64 kHangMs = 1000;

class SeamDevice : public CaudioOutStreamDevice {
public:
    SeamDevice(std::shared_ptr<Behaviour> b, QString key, QWeakPointer<CaudioOutCallbackIF> client)
        : CaudioOutStreamDevice(std::move(client)), m_b(std::move(b)), m_key(std::move(key))
    { }

protected:
    std::unique_ptr<krm::platform::PcmPlayback> makePlayback() override
    {
        return krm::platform::makeSinkPlayback(std::make_unique<testsink::TestSink>(m_b), m_key);
    }

private:
    std::shared_ptr<Behaviour> m_b;
    QString m_key;
};

// "Seam: healthy" plays paced; the others do what their name says, each
// device made afresh with the behaviour the test has set for its name.
class SeamManager : public CaudioOutDeviceManagerIF {
public:
    bool enumerate(DeviceInfoList& list) override
    {
        list.clear();
        for (const char* name : {"Seam: healthy", "Seam: failing", "Seam: stalling", "Seam: blocking",
                                 "Seam: hanging", "Seam: late", "Seam: slow close"})
            list.append(QSharedPointer<CaudioOutDeviceInfoIF>(new audiotest::NamedOutputInfo(name)));
        return true;
    }
    QSharedPointer<CaudioOutDeviceIF> createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                                   QWeakPointer<CaudioOutCallbackIF> callback) override
    {
        if (!info)
            return {};
        const QString name = info->name();
        auto b = std::make_shared<Behaviour>();
        b->paced = true;
        b->goodWrites = 4;
        if (name == "Seam: failing")
            b->kind = Behaviour::WriteFails;
        else if (name == "Seam: stalling")
            b->kind = Behaviour::StopsTaking;
        else if (name == "Seam: blocking")
            b->kind = Behaviour::WriteBlocks;
        else if (name == "Seam: hanging") {
            // A write that never comes back: the stream's watchdog tells.
            b->kind = Behaviour::WriteBlocks;
            b->stallLimit = std::chrono::milliseconds(100);
        } else if (name == "Seam: late") {
            b->kind = Behaviour::OpenBlocks;  // answers its open when the test says
        } else if (name == "Seam: slow close" && made[name] == 0) {
            // Its first stream stalls and then takes long to close (ALSA's
            // JACK PCM whose server stood still); the later ones play.
            b->kind = Behaviour::StopsTaking;
            b->closeBlocks = true;
        }
        last[name] = b;
        ++made[name];
        return QSharedPointer<CaudioOutDeviceIF>(new SeamDevice(b, name, std::move(callback)));
    }
    std::map<QString, std::shared_ptr<Behaviour>> last;
    std::map<QString, int> made;  // devices made, by output
};

class OutputFailure : public ::testing::Test {
protected:
    void SetUp() override
    {
        songPath = dir.path("song.wav");
        ASSERT_TRUE(audiotest::writeSound(songPath, audiotest::makeSong(8 * kBeatFrames)));
        ASSERT_EQ(core.addWavList(audiotest::makeWave(songPath, 8)), 0u);
        player = std::make_unique<KRMAudition>(&click, &level, &second);
        // The holder lists no platform output; it takes the test's outputs.
        player->openDevice(QString());
        ASSERT_TRUE(player->audioDevice());
        ASSERT_EQ(player->audioDevice()->init(manager), 0u);
    }
    void TearDown() override
    {
        if (player)
            player->closeDevice();
        for (auto& [name, b] : manager->last) {
            b->gate.release();
            b->closeGate.release();
        }
        EXPECT_TRUE(testutil::waitUntil([] { return krm::platform::abandonedStreams() == 0; }, 10000));
    }

    uint32_t use(const QString& name) { return player->openDevice(name); }

    testutil::TempDir dir;
    QString songPath;
    CKRMcore core;
    uint8_t click = 0;
    uint8_t level = 100;
    uint8_t second = 0;
    QSharedPointer<SeamManager> manager = QSharedPointer<SeamManager>::create();
    std::unique_ptr<KRMAudition> player;
};

TEST_F(OutputFailure, PlayEndsThroughSignalStopWithTheAuditionsTextAndALaterPlayWorks)
{
    struct Row {
        const char* output;
        const char* text;
    };
    for (const Row r : {Row {"Seam: failing", "#0077 audition process returns some error! [8000001c]"},
                        Row {"Seam: stalling", "#0077 audition process returns some error! [8000002c]"},
                        Row {"Seam: hanging", "#0077 audition process returns some error! [8000002c]"}}) {
        SCOPED_TRACE(r.output);
        ASSERT_EQ(use(r.output), 0u);
        QSignalSpy stops(player.get(), &KRMAudition::signalStop);
        ASSERT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u);
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
        EXPECT_FALSE(player->audioDevice()->isPlaying());
        EXPECT_EQ(player->takeFailureText(), r.text);
        EXPECT_EQ(player->takeFailureText(), QString()) << "told once";
        // The line shows what was played: the blocks written, and the one
        // whose write failed, and no more.
        const std::shared_ptr<Behaviour> b = manager->last.at(r.output);
        EXPECT_LE(player->getLocation(), (b->goodWrites + 1) * KRMAudition::kBufferFrames);
        QTest::qWait(100);
        EXPECT_EQ(stops.count(), 1);

        // The next play on a healthy output plays to its end.
        ASSERT_EQ(use("Seam: healthy"), 0u);
        ASSERT_EQ(player->play(&core, 0, 3, 0, kBeatFrames, false, 0, 0, 0, 1), 0u);
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 2; }, 10000));
        EXPECT_EQ(player->getLocation(), kBeatFrames);
        EXPECT_EQ(player->takeFailureText(), QString());
    }
}

TEST_F(OutputFailure, NoCallWaitsOnAStalledOutputAndItIsNotOpenedAgainWhileItHoldsOn)
{
    ASSERT_EQ(use("Seam: blocking"), 0u);
    const QSharedPointer<AudioDeviceASFF> holder = player->audioDevice();
    ASSERT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u);
    const std::shared_ptr<Behaviour> b = manager->last.at("Seam: blocking");
    ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));

    QElapsedTimer timer;
    const auto within = [&](const char* what, const std::function<void()>& call) {
        timer.restart();
        call();
        EXPECT_LT(timer.elapsed(), kHangMs) << what;
    };
    within("stop", [&] { player->stop(); });
    within("close", [&] { EXPECT_EQ(holder->close(), 0u); });
    EXPECT_EQ(krm::platform::abandonedStreams("Seam: blocking"), 1);
    EXPECT_FALSE(holder->isOpen());

    // Selecting and opening it again (as the setup dialog's OK does) is
    // refused while the given-up stream holds it; the window then reports
    // the device setting as failed.
    bool found = false;
    int index = -1;
    holder->findDeviceByName("Seam: blocking", found, index);
    ASSERT_TRUE(found);
    within("select", [&] { EXPECT_EQ(holder->selectDevice(index), 0u); });
    within("open", [&] { EXPECT_EQ(holder->open(KRMAudition::kBufferFrames, 44100.0), 0x80000002u); });
    EXPECT_EQ(player->updateDeviceName(), 0x80000003u);
    EXPECT_EQ(player->deviceName(), "Seam: blocking") << "the stored name stays";
    // Play on it fails with the audition's text, at once.
    within("play", [&] { EXPECT_NE(player->play(&core, 0, 3, 0, kBeatFrames, false, 0, 0, 0, 1), 0u); });
    EXPECT_TRUE(core.errorText().startsWith("#0077 audition process returns some error! ["));
    EXPECT_FALSE(holder->isPlaying());

    // Another output plays meanwhile; once the stalled one lets go it is
    // free again.
    ASSERT_EQ(use("Seam: healthy"), 0u);
    EXPECT_EQ(player->updateDeviceName(), 0u);
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    ASSERT_EQ(player->play(&core, 0, 3, 0, kBeatFrames, false, 0, 0, 0, 1), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
    b->gate.release();
    ASSERT_TRUE(testutil::waitUntil([] { return krm::platform::abandonedStreams() == 0; }, 10000));
    within("close at the end", [&] { EXPECT_EQ(player->closeDevice(), 0u); });
    EXPECT_EQ(use("Seam: blocking"), 0u);
    EXPECT_TRUE(holder->isOpen());
}

// The output stalls, its end is told, and its stream then takes long to
// close: the next play is not refused, waits for that close without holding
// the caller, and plays once the close returns.
TEST_F(OutputFailure, TheNextPlayAfterAStallWaitsForTheStalledStreamsCloseAndPlays)
{
    ASSERT_EQ(use("Seam: slow close"), 0u);
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    ASSERT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u);
    const std::shared_ptr<Behaviour> stalled = manager->last.at("Seam: slow close");
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }, 10000));
    EXPECT_TRUE(player->takeFailureText().endsWith("[8000002c]"));
    ASSERT_TRUE(testutil::waitUntil([&] { return stalled->inClose.load(); }, 10000));

    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u)
        << core.errorText().toStdString();
    EXPECT_LT(timer.elapsed(), kHangMs);
    const std::shared_ptr<Behaviour> next = manager->last.at("Seam: slow close");
    ASSERT_NE(next, stalled);
    QTest::qWait(100);
    EXPECT_EQ(next->opens, 0) << "the output is not opened while the stalled stream closes it";

    stalled->closeGate.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return next->writes > 3; }, 10000));
    EXPECT_TRUE(player->audioDevice()->isPlaying());
    EXPECT_EQ(stops.count(), 1) << "nothing more is told";
    player->stop();
}

TEST_F(OutputFailure, PlayAskedForWhileTheOutputInUseStillOpensPlaysOnThatOpen)
{
    // The output in use is opened at start and has not answered yet when
    // Space asks for play: play waits for that open and plays on it. No
    // second open of the output, nothing given up, no numbered message.
    ASSERT_EQ(use("Seam: late"), 0u);
    const QSharedPointer<AudioDeviceASFF> holder = player->audioDevice();
    const std::shared_ptr<Behaviour> b = manager->last.at("Seam: late");
    ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));
    ASSERT_TRUE(holder->isOpen()) << "an output that answers late is not a missing one";
    QSignalSpy locations(holder.data(), &AudioDeviceASFF::signalLocation);

    QElapsedTimer timer;
    timer.start();
    ASSERT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u);
    EXPECT_LT(timer.elapsed(), kHangMs) << "play does not wait on the open";
    EXPECT_EQ(core.errorText(), QString());
    EXPECT_TRUE(holder->isPlaying());
    EXPECT_EQ(manager->made.at("Seam: late"), 1) << "one device, one open";
    EXPECT_EQ(b->opens, 1);
    EXPECT_EQ(krm::platform::abandonedStreams("Seam: late"), 0) << "nothing given up";

    b->gate.release();  // it answers
    ASSERT_TRUE(testutil::waitUntil([&] { return locations.count() >= 3; }, 10000))
        << "play runs on that open";
    EXPECT_GT(player->getLocation(), 0);
    EXPECT_EQ(b->opens, 1);
    EXPECT_EQ(player->takeFailureText(), QString());

    // Stopped and started again: still that one open.
    player->stop();
    ASSERT_EQ(player->playLoop(&core, 0, 3, 0, 4 * kBeatFrames, 0, 0, 0, 1), 0u);
    const int seen = locations.count();
    ASSERT_TRUE(testutil::waitUntil([&] { return locations.count() >= seen + 3; }, 10000));
    EXPECT_EQ(manager->made.at("Seam: late"), 1);
    EXPECT_EQ(b->opens, 1);
}

}  // namespace
