// The audition player on the null output: what it plays is taken from the
// output's capture file and compared frame by frame with a mix built here
// from the song and the checked-in click sounds.
#include "AudioDeviceASFF.h"
#include "AudioOutDeviceCallbackSeq.h"
#include "AudioTestSupport.h"
#include "SlowOpen.h"
#include "CKRMcore.h"
#include "KRMAudition.h"
#include "TestUtil.h"

#include <QDir>
#include <QProcess>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using audiotest::kBarFrames;
using audiotest::kBeatFrames;
using audiotest::Samples;

namespace {

// Evaluated during static initialisation, before any test runs, so the process lists the null
// output only; the device name expected in SetUp depends on this.
const bool kNullOutputOnly = audiotest::listOutputs(true, false);

// The click sound files Metro1.wav and Metro2.wav are read from this directory, both to build
// reference mixes and to compare with the generator's output.
const QString kAssets = QStringLiteral(KRM_ASSETS_DIR);

// ---------------------------------------------------------------- click triggers

struct TriggerCase {
    const char* name;
    uint16_t beatStep;
    uint8_t halfBeat;
    uint8_t pickup;
    uint8_t section;
    int startBeat;
    int endBeat;
    std::vector<int> barBeats;  // beats with the first sound; every other beat from startBeat has the second
};

// For case one, beats run 2..20 at 22050 frames each; beat 4 is a bar line at offset (4 - 2) *
// 22050 = 44100 in list1, and beat 3 lands at 22050 in list2.
TEST(ClickTriggers, BarLinesGetTheFirstSoundAndTheOtherBeatsTheSecond)
{
    const std::vector<TriggerCase> cases = {
        {"4/4 intro with pickup: two pickup beats, then bars", 1, 0, 1, 0, 2, 8, {4, 8, 12, 16, 20}},
        {"4/4 main section with pickup: the same", 1, 0, 1, 3, 2, 8, {4, 8, 12, 16, 20}},
        {"pickup clear: the start beat is a bar line", 1, 0, 0, 3, 2, 8, {2, 6, 10, 14, 18}},
        {"pickup over whole bars counts no beat", 1, 0, 1, 0, 2, 10, {2, 6, 10, 14, 18}},
        {"half-beat flag: list entries n, 3n, 5n ...", 2, 1, 0, 3, 1, 9, {1, 5, 9, 13, 17}},
    };
    for (const TriggerCase& c : cases) {
        SCOPED_TRACE(c.name);
        CKRMcore core;
        ASSERT_EQ(core.addWavList(audiotest::makeWave("song.wav", 20, c.beatStep)), 0u);
        WaveInfoRecord* wave = nullptr;
        ASSERT_EQ(core.getWavInfo(0, &wave), 0u);
        // With the half-beat flag, beat k sits at 11025 + k * 22050, so beat 20 would pass the
        // 20-beat wave; the last beat is then 19.
        const auto frameOf = [&](int k) { return (c.halfBeat ? kBeatFrames / 2 : 0) + k * kBeatFrames; };
        const int lastBeat = c.halfBeat ? 19 : 20;
        std::vector<int32_t> want1;
        std::vector<int32_t> want2;
        for (int k = c.startBeat; k <= lastBeat; ++k) {
            const bool bar = std::find(c.barBeats.begin(), c.barBeats.end(), k) != c.barBeats.end();
            (bar ? want1 : want2).push_back(frameOf(k) - frameOf(c.startBeat));
        }
        // Both lists start non-empty so the check shows that buildClickTriggers replaces their
        // contents rather than appending.
        std::vector<int32_t> list1 {99};
        std::vector<int32_t> list2 {99};
        ASSERT_EQ(KRMAudition::buildClickTriggers(core, 0, c.section, *wave, 4, c.halfBeat, c.pickup,
                                                  frameOf(c.startBeat), frameOf(c.endBeat), list1, list2),
                  0u);
        EXPECT_EQ(list1, want1);
        EXPECT_EQ(list2, want2);
    }
}

TEST(ClickTriggers, AStartOutsideTheBeatsFailsWithTheLookupCode)
{
    CKRMcore core;
    // A record without any beat entries, so every start frame falls outside the beats.
    WaveInfoRecord* noBeats = audiotest::makeWave("song.wav", 0);
    noBeats->beats.clear();
    ASSERT_EQ(core.addWavList(noBeats), 0u);
    WaveInfoRecord* wave = nullptr;
    core.getWavInfo(0, &wave);
    std::vector<int32_t> list1 {1};
    std::vector<int32_t> list2 {1};
    // The failure returns this code and leaves both lists empty, although each started with one
    // entry.
    EXPECT_EQ(KRMAudition::buildClickTriggers(core, 0, 3, *wave, 4, 0, 0, 1000, 5000, list1, list2),
              0x80000021u);
    EXPECT_TRUE(list1.empty() && list2.empty());
}

// ---------------------------------------------------------------- playing

class Audition : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before openDevice, so the null output writes what it renders to this file, which
        // played() reads back.
        capture = dir.path("capture.wav");
        qputenv("STELVANO_AUDIO_CAPTURE", capture.toLocal8Bit());
        // Nine beats of song, 198450 frames, matching the nine-beat wave record added below.
        song = audiotest::makeSong(9 * kBeatFrames);
        songPath = dir.path("song.wav");
        ASSERT_TRUE(audiotest::writeSound(songPath, song));
        ASSERT_EQ(core.addWavList(audiotest::makeWave(songPath, 9)), 0u);
        metro1 = audiotest::readStereo(kAssets + "/Metro1.wav");
        metro2 = audiotest::readStereo(kAssets + "/Metro2.wav");
        ASSERT_FALSE(metro1.empty() || metro2.empty());

        // The player keeps the addresses of the three flag members; they are declared before
        // player, so they are destroyed after it.
        player = std::make_unique<KRMAudition>(&clickFlag, &level, &secondClick);
        // An empty name opens the first listed output, here the null one.
        ASSERT_EQ(player->openDevice(QString()), 0u);
        EXPECT_EQ(player->deviceName(), "Null: paced output");
        player->setClickSounds(kAssets + "/Metro1.wav", kAssets + "/Metro2.wav");
    }
    void TearDown() override { qunsetenv("STELVANO_AUDIO_CAPTURE"); }

    // Waits until `blocks` more buffers have been rendered while playing.
    void waitForBuffers(int blocks)
    {
        // Counts signalLocation emissions from now on; the connection ends with receiver when this
        // method returns.
        int seen = 0;
        QObject receiver;
        QObject::connect(player->audioDevice().data(), &AudioDeviceASFF::signalLocation, &receiver,
                         [&] { ++seen; });
        ASSERT_TRUE(testutil::waitUntil([&] { return seen >= blocks; }));
    }

    // What was played from its first sounding frame on; closes the output
    // so that the capture file is complete.
    Samples played()
    {
        player->closeDevice();
        const Samples all = audiotest::readStereo(capture);
        // The leading silence before play began is dropped; makeSong has no zero sample, so the
        // first sounding frame is the first played frame.
        const int first = audiotest::firstSoundingFrame(all);
        return first < 0 ? Samples {} : Samples(all.begin() + 2 * first, all.end());
    }

    // Only the first want.size() samples of got are compared; d / 2 turns a sample index into a
    // frame.
    static void expectPlayed(const Samples& got, const Samples& want)
    {
        ASSERT_GE(got.size(), want.size());
        const int64_t d = audiotest::firstDifference(Samples(got.begin(), got.begin() + want.size()), want);
        EXPECT_EQ(d, -1) << "first difference at frame " << d / 2 << " of " << want.size() / 2;
    }

    testutil::TempDir dir;
    QString capture;
    QString songPath;
    Samples song;
    Samples metro1;
    Samples metro2;
    CKRMcore core;
    uint8_t clickFlag = 1;
    uint8_t level = 100;
    uint8_t secondClick = 1;
    std::unique_ptr<KRMAudition> player;
};

TEST_F(Audition, ClicksStartExactlyOnEveryBarAndBeat)
{
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    // Range 22050..110250: one bar, whose first beat is a bar line.
    const int start = kBeatFrames;  // beat 1, the first bar line of the range
    ASSERT_EQ(player->play(&core, 0, 3, start, start + kBarFrames, false, 0, 0, 0, 0), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
    EXPECT_EQ(player->getLocation(), start + kBarFrames);

    const Samples got = played();
    // metro1 on the bar line at offset 0 and metro2 on the three beats after it.
    expectPlayed(got, audiotest::referenceMix(song, start, kBarFrames, metro1, {0}, metro2,
                                              {kBeatFrames, 2 * kBeatFrames, 3 * kBeatFrames}));
    // got holds interleaved samples, so index 2 * kBarFrames is the first frame past the one-bar
    // range.
    EXPECT_TRUE(std::all_of(got.begin() + 2 * kBarFrames, got.end(), [](int16_t v) { return v == 0; }))
        << "the output must be silent after the end of the range";
}

TEST_F(Audition, ALoopGoesRoundTwiceWithTheSameClicksUntilToggledOff)
{
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    const int start = kBeatFrames;
    ASSERT_EQ(player->playLoop(&core, 0, 3, start, start + kBarFrames, 0, 0, 0, 0), 0u);
    // Enough kBufferFrames blocks for two passes over the bar, plus two, so both passes are
    // rendered before the toggle.
    waitForBuffers(2 * kBarFrames / KRMAudition::kBufferFrames + 2);
    // A text set beforehand shows that the toggle below clears it.
    core.setErrorText("kept?");
    // The same call while the loop plays ends it instead of starting again.
    EXPECT_EQ(player->playLoop(&core, 0, 3, start, start + kBarFrames, 0, 0, 0, 0), 0u);
    EXPECT_FALSE(player->audioDevice()->isPlaying());
    EXPECT_EQ(core.errorText(), "") << "a toggle clears the errors and sets no text";
    // Gives a queued signalStop time to arrive, so the zero count below is meaningful.
    QTest::qWait(150);
    EXPECT_EQ(stops.count(), 0) << "ending a loop by toggle emits no signalStop";

    const Samples once = audiotest::referenceMix(song, start, kBarFrames, metro1, {0}, metro2,
                                                 {kBeatFrames, 2 * kBeatFrames, 3 * kBeatFrames});
    // The expected capture is the one-bar mix repeated exactly twice.
    Samples twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    expectPlayed(played(), twice);
}

TEST_F(Audition, StopEndsPlayWithoutSignalStop)
{
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    ASSERT_EQ(player->playLoop(&core, 0, 3, 0, kBeatFrames, 0, 0, 0, 0), 0u);
    waitForBuffers(2);
    EXPECT_EQ(player->stop(), 0u);
    EXPECT_FALSE(player->audioDevice()->isPlaying());
    QTest::qWait(150);
    EXPECT_EQ(stops.count(), 0);
}

TEST_F(Audition, AStretchedFilePlaysWithTheTriggersGiven)
{
    // One beat of song; the first click is given at frames 0 and 11025, the second at 5512.
    const Samples stretched = audiotest::makeSong(kBeatFrames);
    const QString path = dir.path("stretched.wav");
    ASSERT_TRUE(audiotest::writeSound(path, stretched));
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    ASSERT_EQ(player->togglePlayStretched(path.toStdWString(), 0, -1, false, {0, 11025}, {5512}), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
    expectPlayed(played(),
                 audiotest::referenceMix(stretched, 0, kBeatFrames, metro1, {0, 11025}, metro2, {5512}));
}

TEST_F(Audition, ModesOtherThanZeroPlayWithoutClicks)
{
    for (uint8_t mode : {1, 2}) {
        SCOPED_TRACE(int(mode));
        capture = dir.path(QString("mode%1.wav").arg(mode));
        qputenv("STELVANO_AUDIO_CAPTURE", capture.toLocal8Bit());
        // played() closed the output and with it the end-of-play connection.
        ASSERT_EQ(player->openDevice(player->deviceName()), 0u);
        QSignalSpy stops(player.get(), &KRMAudition::signalStop);
        ASSERT_EQ(player->play(&core, 0, 3, kBeatFrames, 2 * kBeatFrames, false, 0, 0, 0, mode), 0u);
        // With modes 1 and 2 the render callback gets no trigger in either list.
        EXPECT_TRUE(player->audioDevice()->callback()->triggers1().empty());
        EXPECT_TRUE(player->audioDevice()->callback()->triggers2().empty());
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
        // Empty click sounds and offsets make the reference the song alone.
        expectPlayed(played(), audiotest::referenceMix(song, kBeatFrames, kBeatFrames, {}, {}, {}, {}));
    }
}

TEST_F(Audition, PlayFailuresStoreTheNumberedTextAndStop)
{
    // A second record, index 1, with no beats, for the second failure row.
    WaveInfoRecord* noBeats = audiotest::makeWave(songPath, 0);
    noBeats->beats.clear();
    ASSERT_EQ(core.addWavList(noBeats), 0u);
    struct Row {
        uint8_t wave;
        uint32_t code;
        const char* text;
    };
    // Only waves 0 and 1 exist, so wave 7 is missing; each row pairs the returned code with the
    // bracketed text expected in the stored message.
    for (const Row r : {Row {7, 0x80000111u, "[80000011]"}, Row {1, 0x80002141u, "[80000214]"}}) {
        SCOPED_TRACE(int(r.wave));
        EXPECT_EQ(player->play(&core, r.wave, 3, 0, kBeatFrames, false, 0, 0, 0, 0), r.code);
        EXPECT_EQ(core.errorText(), QString("#0077 audition process returns some error! ") + r.text);
        EXPECT_FALSE(player->audioDevice()->isPlaying());
    }
}

// The click readers are only ever read as 2-channel 44100 Hz frames; other
// files are refused (the first click stays silent) instead of overrunning
// the render's buffers or playing at the wrong speed.
TEST_F(Audition, ClickFilesOfOtherShapesAreRefused)
{
    struct Row {
        const char* name;
        int channels;
        int rate;
    };
    for (const Row r : {Row {"mono", 1, 44100}, Row {"four channels", 4, 44100}, Row {"48 kHz", 2, 48000}}) {
        SCOPED_TRACE(r.name);
        const QString bad = dir.path(QString("bad%1_%2.wav").arg(r.channels).arg(r.rate));
        // 3000 frames with every sample 9000, in the row's channel count and rate.
        ASSERT_TRUE(audiotest::writeSound(bad, Samples(size_t(3000 * r.channels), 9000), r.channels, r.rate));
        capture = dir.path(QString("refused%1_%2.wav").arg(r.channels).arg(r.rate));
        qputenv("STELVANO_AUDIO_CAPTURE", capture.toLocal8Bit());
        ASSERT_EQ(player->openDevice(player->deviceName()), 0u);
        player->setClickSounds(bad, kAssets + "/Metro2.wav");
        QSignalSpy stops(player.get(), &KRMAudition::signalStop);
        // One beat plus 4410 frames, so the next beat, which gets metro2, lies inside the range;
        // metro1 is expected absent because its file is refused.
        const int frames = kBeatFrames + 4410;
        ASSERT_EQ(player->play(&core, 0, 3, kBeatFrames, kBeatFrames + frames, false, 0, 0, 0, 0), 0u);
        ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
        expectPlayed(played(),
                     audiotest::referenceMix(song, kBeatFrames, frames, {}, {}, metro2, {kBeatFrames}));
    }
}

// A player that goes while it plays must not leave the output rendering from
// its readers: the holder outlives every player.
TEST_F(Audition, APlayerGoneWhilePlayingLeavesTheOutputSafe)
{
    // A second player sharing the one output holder; it is destroyed inside the block while its
    // loop is still playing.
    uint8_t otherClick = 1;
    uint8_t otherLevel = 100;
    uint8_t otherSecond = 1;
    {
        auto other = std::make_unique<KRMAudition>(&otherClick, &otherLevel, &otherSecond);
        ASSERT_EQ(other->openDevice(QString()), 0u);
        other->setClickSounds(kAssets + "/Metro1.wav", kAssets + "/Metro2.wav");
        ASSERT_EQ(other->playLoop(&core, 0, 3, 0, kBarFrames, 0, 0, 0, 0), 0u);
        waitForBuffers(2);
    }
    // Losing the player stopped the shared output rather than leaving it rendering from that
    // player's readers.
    EXPECT_FALSE(player->audioDevice()->isPlaying());
    QTest::qWait(100);

    // A fresh capture file, so the check below sees none of the destroyed player's sound.
    capture = dir.path("after.wav");
    qputenv("STELVANO_AUDIO_CAPTURE", capture.toLocal8Bit());
    QSignalSpy stops(player.get(), &KRMAudition::signalStop);
    ASSERT_EQ(player->play(&core, 0, 3, kBeatFrames, 2 * kBeatFrames, false, 0, 0, 0, 0), 0u);
    ASSERT_TRUE(testutil::waitUntil([&] { return stops.count() == 1; }));
    // A one-beat range starting on a bar line: metro1 once at offset 0 and no second click.
    expectPlayed(played(), audiotest::referenceMix(song, kBeatFrames, kBeatFrames, metro1, {0}, {}, {}));
}

// The render never waits for the window: while the click sounds (opened at
// start) and the song (opened at each play) are slow to open, as on a slow
// or network disk, renders asked for meanwhile return at once, silent. A
// thread of the test's own stands for the device's (the output is closed
// until play opens it); each open is held until that thread has rendered
// 100 blocks while the open waits, which a render that waits never does.
TEST_F(Audition, RendersGoOnWhileTheClickSoundsAndTheSongAreSlowToOpen)
{
    const QString click = dir.path("click.wav");
    ASSERT_TRUE(audiotest::writeSound(click, metro1));
    // A predicate that is met at once only probes whether this process may hold up opens at all.
    if (!audiotest::SlowOpen(click, [] { return true; }).held())
        GTEST_SKIP() << "the test may not hold up the opens of its files (fanotify)";
    // With the output closed, the thread below is the only caller of the render.
    player->closeDevice();
    const QSharedPointer<AudioOutDeviceCallbackSeq> render = player->audioDevice()->callback();
    ASSERT_TRUE(render);
    std::atomic<int> renders {0};
    std::atomic<int> loud {0};
    std::atomic<bool> done {false};
    // Renders 256-frame blocks in a loop as a device thread would, counting every block and each
    // block with any non-zero sample.
    std::thread device([&] {
        std::vector<int16_t> left(256);
        std::vector<int16_t> right(256);
        while (!done) {
            render->render(left.data(), right.data(), 256);
            const auto sounds = [](int16_t v) { return v != 0; };
            if (std::any_of(left.begin(), left.end(), sounds) ||
                std::any_of(right.begin(), right.end(), sounds))
                ++loud;
            ++renders;
        }
    });
    // At its first call the predicate records the render and loud counts; the open is released
    // once 100 more blocks have been rendered, and loudDuring keeps the loud blocks seen since
    // then.
    const auto slowed = [&](const QString& path, const std::function<void()>& open) {
        SCOPED_TRACE(path.toStdString());
        int from = -1;
        int loudFrom = 0;
        std::atomic<int> loudDuring {0};
        audiotest::SlowOpen slow(
            path,
            [&] {
                if (from < 0) {
                    from = renders;
                    loudFrom = loud;
                }
                loudDuring = loud - loudFrom;
                return renders >= from + 100;
            },
            10000);
        open();
        EXPECT_TRUE(slow.waited());
        EXPECT_TRUE(slow.metWhileWaiting()) << "a render waited for the open";
        EXPECT_EQ(loudDuring, 0) << "nothing sounds while play is being set up";
    };
    // The click sounds are opened by setClickSounds, the song by play, so each open is slowed in
    // turn.
    slowed(click, [&] { player->setClickSounds(click, kAssets + "/Metro2.wav"); });
    slowed(songPath, [&] { EXPECT_EQ(player->play(&core, 0, 3, 0, kBeatFrames, false, 0, 0, 0, 0), 0u); });
    // The render thread is stopped and joined before player->stop, so it no longer calls render on
    // the callback while play is ended.
    done = true;
    device.join();
    player->stop();
}

TEST(ClickSounds, TheGeneratorReproducesTheCheckedInFiles)
{
    testutil::TempDir dir;
    QProcess generator;
    // Runs the click-sound generator named by KRM_MAKE_CLICK_SOUNDS, with the temporary directory
    // as its only argument.
    generator.start(QStringLiteral(KRM_MAKE_CLICK_SOUNDS), {dir.path("")});
    ASSERT_TRUE(generator.waitForFinished(30000));
    ASSERT_EQ(generator.exitCode(), 0) << generator.readAllStandardError().toStdString();
    for (const char* name : {"Metro1.wav", "Metro2.wav"}) {
        SCOPED_TRACE(name);
        const std::vector<uint8_t> made = testutil::readFile(dir.path(name));
        EXPECT_FALSE(made.empty());
        // The generated file must equal the checked-in one byte for byte.
        EXPECT_EQ(made, testutil::readFile(kAssets + "/" + name));
        // Short enough to end before the next beat at 500 BPM (120 ms).
        const Samples s = audiotest::readStereo(dir.path(name));
        EXPECT_GT(s.size(), 0u);
        // 0.120 s at 44100 Hz is 5292 frames; each click must be shorter.
        EXPECT_LT(s.size() / 2, size_t(0.120 * 44100));
    }
}

}  // namespace
