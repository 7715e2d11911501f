// The output in use is opened, and plays, as soon as the listing has its
// verdict on it, while the rest of the listing still runs: a stand-in for
// the ALSA listing tells the verdict, then holds the rest back until the
// test lets it go. Once the whole list is there the holder takes it
// without touching the open device, and its selection still names the
// output in use. "ALSA: good" is a real ALSA PCM of the test's own
// configuration: the file plugin into a file, so that the device really
// opens and renders.
#include "AudioDeviceASFF.h"
#include "../AudioTestSupport.h"
#include "../HeldListing.h"
#include "CKRMcore.h"
#include "CaudioOut_alsa.h"
#include "KRMAudition.h"
#include "TestUtil.h"
#include "OwnFolders.h"

#include <QFile>
#include <QStringList>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using audiotest::kBarFrames;
using audiotest::kBeatFrames;
using krm::platform::ListedPcm;
using Tessaro::CaudioOutDeviceManager_alsa;

namespace {

QStringList names(const AudioDeviceASFF& holder)
{
    QStringList out;
    int count = 0;
    holder.deviceCount(count);
    for (int i = 0; i < count; ++i) {
        QString name;
        holder.deviceName(i, name);
        out << name;
    }
    return out;
}

TEST(OutputInUseFirst, PlaysBeforeTheRestOfTheListingEndsAndKeepsItsDeviceWhenTheWholeListComes)
{
    audiotest::listOutputs(false, true);
    testutil::TempDir home;
    const QString take = home.path("good.raw");
    QFile rc(home.path(".asoundrc"));
    ASSERT_TRUE(rc.open(QIODevice::WriteOnly));
    rc.write(
        QString("pcm.good { type file; file \"%1\"; format raw; slave.pcm \"null\" }\n").arg(take).toUtf8());
    rc.close();
    testutil::setHome(home.path(""));

    audiotest::HeldListing listing;
    CaudioOutDeviceManager_alsa::setLister([&](const QString& inUse, const krm::platform::InUseKnown& known) {
        return listing.run(inUse, known);
    });

    const QString path = home.path("song.wav");
    ASSERT_TRUE(audiotest::writeSound(path, audiotest::makeSong(9 * kBeatFrames)));
    CKRMcore core;
    ASSERT_EQ(core.addWavList(audiotest::makeWave(path, 9)), 0u);
    uint8_t clickFlag = 0;
    uint8_t level = 100;
    uint8_t secondClick = 0;
    KRMAudition player(&clickFlag, &level, &secondClick);

    // As the window does at start: the device is opened, and play asked
    // for, as soon as the listing allows.
    QObject window;
    int readyCalls = 0;
    ASSERT_FALSE(AudioDeviceASFF::prepareOutputs(
        &window,
        [&] {
            ++readyCalls;
            listing.note(QStringLiteral("opened: %1").arg(player.openDevice(QStringLiteral("ALSA: good"))));
            listing.note(QStringLiteral("play: %1")
                             .arg(player.play(&core, 0, 3, 0, 2 * kBarFrames, true, 0, 0, 0, 0)));
        },
        QStringLiteral("ALSA: good"), true));
    ASSERT_TRUE(testutil::waitUntil([&] { return readyCalls == 1; }));
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    ASSERT_TRUE(holder);
    int rendered = 0;
    QObject receiver;
    QObject::connect(holder.data(), &AudioDeviceASFF::signalLocation, &receiver, [&] { ++rendered; });
    ASSERT_TRUE(testutil::waitUntil([&] { return rendered >= 2; }))
        << listing.events().join("; ").toStdString();
    EXPECT_EQ(listing.events(), QStringList({"listing asked for good first", "opened: 0", "play: 0"}))
        << "the device opened and played while the rest of the listing was held back";
    EXPECT_TRUE(holder->isOpen());
    EXPECT_TRUE(holder->isPlaying());
    EXPECT_FALSE(holder->outputsComplete());
    EXPECT_EQ(names(*holder), QStringList({"ALSA: good"}));

    // A dialog opened now waits for the whole list, as before.
    bool dialogFilled = false;
    EXPECT_FALSE(AudioDeviceASFF::prepareOutputs(&receiver, [&] {
        dialogFilled = true;
        EXPECT_TRUE(holder->outputsComplete()) << "the dialog never sees the early list";
    }));

    listing.release({{"default", false}, {"spare", true}, {"good", true}, {"last", false}});
    ASSERT_TRUE(testutil::waitUntil([&] { return dialogFilled; }));
    EXPECT_EQ(readyCalls, 1) << "the window is told once";
    EXPECT_TRUE(holder->outputsComplete());
    EXPECT_EQ(names(*holder), QStringList({"ALSA: default", "ALSA: spare", "ALSA: good", "ALSA: last"}));
    EXPECT_EQ(holder->selectedDevice(), 2) << "the selection still names the output in use";
    EXPECT_TRUE(holder->isOpen()) << "the open device was kept";
    EXPECT_TRUE(holder->isPlaying());
    const int before = rendered;
    ASSERT_TRUE(testutil::waitUntil([&] { return rendered >= before + 2; })) << "and it plays on";
    EXPECT_TRUE(AudioDeviceASFF::prepareOutputs(&receiver, [] {})) << "the whole list is there now";

    player.stop();
    player.closeDevice();
    CaudioOutDeviceManager_alsa::setLister({});
}

}  // namespace
