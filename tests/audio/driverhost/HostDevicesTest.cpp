// The driver-host output family in the platform manager: which drivers
// become outputs and under what names, the audition played through the
// Null Output Driver, and a close that waits for a render in flight.
#include "../AudioTestSupport.h"
#include "../LogLines.h"
#include "AudioDeviceASFF.h"
#include "CKRMcore.h"
#include "CaudioOutFactory.h"
#include "HostTestSupport.h"
#include "KRMAudition.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>

using namespace Tessaro;
using namespace hosttest;
using audiotest::kBarFrames;
using audiotest::kBeatFrames;
using audiotest::Samples;

namespace {

const QString kAssets = QStringLiteral(KRM_ASSETS_DIR);

TEST(HostDevices, UsableDriversHeadTheListUnderTheirNames)
{
    const QSharedPointer<CaudioOutDeviceManagerIF> manager =
        CaudioOutFactory::instance()->createDeviceManager();
    DeviceInfoList list;
    ASSERT_TRUE(manager->enumerate(list));
    QStringList names;
    for (const auto& info : list)
        names << info->name();
    // No outputs, no buffer size, a 40-character name and a name listed
    // before: no output.
    EXPECT_EQ(names, QStringList({"ASIO: Null Output Driver", "ASIO: Null 512", "ASIO: Null Types",
                                  "ASIO: Null Reset"}));
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[1]->channels(), 2);
    EXPECT_EQ(list[1]->bufferFrames(), 512);
    EXPECT_EQ(list[1]->maxBufferFrames(), 512);
    EXPECT_TRUE(list[1]->isAvailable());
    EXPECT_TRUE(list[1]->hasControlPanel());
    EXPECT_TRUE(list[1]->showControlPanel());
    // The second entry must be of the driver-host kind and carry the index kSmall, the driver that
    // the later tests load, start and open directly.
    const auto host = list[1].dynamicCast<CaudioOutDeviceInfo_host>();
    ASSERT_TRUE(host);
    EXPECT_EQ(host->index(), int(kSmall));

    // A fresh list from a second enumerate must again hold four entries, so repeated listing
    // neither drops drivers nor piles up duplicates.
    DeviceInfoList again;
    manager->enumerate(again);
    EXPECT_EQ(again.size(), 4) << "the same list again";

    // Only a host info yields a host device: the host manager refuses an info of the null kind and
    // an empty pointer alike.
    EXPECT_TRUE(manager->createDevice(list[0], {}).dynamicCast<CaudioOutDevice_host>());
    EXPECT_FALSE(CaudioOutDeviceManager_host().createDevice(
        QSharedPointer<CaudioOutDeviceInfoIF>(new CaudioOutDeviceInfo_null), {}));
    EXPECT_FALSE(CaudioOutDeviceManager_host().createDevice({}, {}));
}

// Each output becomes "name bufferFrames", e.g. "ASIO: Null 512 512", so comparing lists also
// checks every driver's buffer size.
QStringList outputNames()
{
    DeviceInfoList list;
    CaudioOutFactory::instance()->createDeviceManager()->enumerate(list);
    QStringList names;
    for (const auto& info : list)
        names << QString("%1 %2").arg(info->name()).arg(info->bufferFrames());
    return names;
}

// While a stream runs no other driver can be loaded: the list still offers
// the driver in use (as it is loaded) and every driver found before (as it
// was found); one never found is left out, and each driver left out of a
// list is named in the log with the reason.
TEST(HostDevices, WhileAStreamRunsEveryDriverFoundBeforeIsOfferedAndTheLogSaysWhyOthersAreNot)
{
    CasioHostEngine& engine = CasioHostEngine::instance();
    CountingClient client;
    LogLines log;
    // Starting a stream on kSmall with 512 frames is what keeps every other driver from loading
    // while the next listing runs.
    ASSERT_TRUE(engine.loadDriver(kSmall, 0.0));
    ASSERT_TRUE(engine.start(kSmall, 0, 1, 512, &client));
    EXPECT_EQ(outputNames(), QStringList({"ASIO: Null 512 512"}))
        << "before any listing, only the one in use";
    EXPECT_TRUE(log.says("driver \"Null Output Driver\" is not listed: it was never loaded, and a stream of "
                         "driver \"Null 512\" runs"))
        << log.lines().join("\n").toStdString();
    ASSERT_TRUE(engine.stop(kSmall));

    // Clearing the log leaves only the reasons given by the listing made after the stream stopped.
    log.clear();
    const QStringList all({"ASIO: Null Output Driver 2048", "ASIO: Null 512 512", "ASIO: Null Types 64",
                           "ASIO: Null Reset 512"});
    EXPECT_EQ(outputNames(), all);
    const struct {
        const char* name;
        const char* why;
    } leftOut[] = {
        {"Null No Outputs", "it has no output channels"},
        {"Null No Frames", "it has no buffer size"},
        {"Null Output Driver", "a driver listed before it has the same name"},
        {"Broken", "it does not load"},
    };
    for (const auto& row : leftOut) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(log.says(QString("driver \"%1\" is not listed: %2").arg(row.name, row.why)))
            << log.lines().join("\n").toStdString();
    }
    // The 40-character name is matched only up to "is not listed", so its reason text is not
    // pinned here.
    EXPECT_TRUE(log.says(QString("driver \"%1\" is not listed").arg(QString(40, 'x'))));

    // With a stream on another driver, the list is the same.
    ASSERT_TRUE(engine.loadDriver(kDefault, 0.0));
    // The second stream runs on kDefault, the first entry, with 2048 frames; the list must still
    // match the one made with no stream.
    ASSERT_TRUE(engine.start(kDefault, 0, 1, 2048, &client));
    EXPECT_EQ(outputNames(), all);
    ASSERT_TRUE(engine.stop(kDefault));
}

TEST(HostDevices, TheAuditionPutsTheClicksOnTheBarFrames)
{
    testutil::TempDir dir;
    const Samples song = audiotest::makeSong(6 * kBeatFrames);
    const QString songPath = dir.path("song.wav");
    ASSERT_TRUE(audiotest::writeSound(songPath, song));
    CKRMcore core;
    // The song is six beats long, so a start one beat in plus one bar still lies inside it.
    ASSERT_EQ(core.addWavList(audiotest::makeWave(songPath, 6)), 0u);
    const Samples metro1 = audiotest::readStereo(kAssets + "/Metro1.wav");
    const Samples metro2 = audiotest::readStereo(kAssets + "/Metro2.wav");
    ASSERT_FALSE(metro1.empty() || metro2.empty());

    uint8_t click = 1, level = 100, second = 1;
    KRMAudition player(&click, &level, &second);
    // An empty name opens the first output, which the next line expects to be the first driver.
    ASSERT_EQ(player.openDevice(QString()), 0u);
    EXPECT_EQ(player.deviceName(), "ASIO: Null Output Driver") << "the first output is the first driver";
    player.setClickSounds(kAssets + "/Metro1.wav", kAssets + "/Metro2.wav");
    QSignalSpy stops(&player, &KRMAudition::signalStop);
    // Playing starts one beat into the song and covers one bar, from kBeatFrames to kBeatFrames +
    // kBarFrames.
    const int start = kBeatFrames;
    ASSERT_EQ(player.play(&core, 0, 3, start, start + kBarFrames, false, 0, 0, 0, 0), 0u);
    // Closing only after signalStop is seen means the whole bar has been rendered into
    // audition.wav.
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
    ASSERT_EQ(player.closeDevice(), 0u);

    const Samples all = audiotest::readStereo(Registry::instance().path("audition.wav"));
    // Leading silence before the first sounding frame is skipped; samples are interleaved stereo,
    // so frame f starts at sample 2 * f.
    const int first = audiotest::firstSoundingFrame(all);
    ASSERT_GE(first, 0);
    // Metro1 is expected at frame 0 of the bar and Metro2 at beats one, two and three, mixed over
    // the song from the start frame.
    const Samples want = audiotest::referenceMix(song, start, kBarFrames, metro1, {0}, metro2,
                                                 {kBeatFrames, 2 * kBeatFrames, 3 * kBeatFrames});
    ASSERT_GE(all.size(), size_t(2 * first) + want.size());
    const Samples got(all.begin() + 2 * first, all.begin() + 2 * first + want.size());
    const int64_t d = audiotest::firstDifference(got, want);
    // firstDifference returns a sample index or -1; halving it gives the stereo frame.
    EXPECT_EQ(d, -1) << "first difference at frame " << d / 2;
}

TEST(HostDevices, CloseWaitsForARenderInFlightAndNoSwitchFollows)
{
    auto client = QSharedPointer<CountingClient>::create();
    // A 200 ms sleep in each render keeps the client inside a render for long stretches, so close
    // most likely meets a render in flight.
    client->sleepMs = 200;
    CaudioOutDevice_host device(kSmall, client);
    ASSERT_TRUE(device.open(0, 1, 512, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->inRender.load(); }, 10000));
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(client->inRender) << "close returned while the client was rendering";
    // Render count and captured file size are taken right after close; 50 ms later both must be
    // unchanged.
    const int renders = client->renders;
    const qint64 captured = QFileInfo(Registry::instance().path("small.wav")).size();
    QTest::qWait(50);
    EXPECT_EQ(client->renders, renders) << "a render after close";
    EXPECT_EQ(QFileInfo(Registry::instance().path("small.wav")).size(), captured) << "a switch after close";
}

TEST(HostDevices, AClientThatIsGoneGivesSilence)
{
    auto client = QSharedPointer<CountingClient>::create();
    CaudioOutDevice_host device(kSmall, client);
    ASSERT_TRUE(device.open(0, 1, 512, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return client->renders >= 2; }, 10000));
    // Once the test drops its shared pointer to the client, render must yield 0 and notify false,
    // and close must still succeed.
    client.reset();
    int16_t left[4] = {1, 1, 1, 1}, right[4] = {1, 1, 1, 1};
    EXPECT_EQ(device.render(left, right, 4), 0);
    EXPECT_FALSE(device.notify(512));
    EXPECT_TRUE(device.close());
}

}  // namespace
