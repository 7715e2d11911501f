// The platform's output streams: the paced null stream with its capture file,
// and the order in which ALSA outputs are offered.
#include "audio/AlsaPlayback.h"
#include "audio/NullPlayback.h"

#include "ProcessStop.h"
#include "TestUtil.h"

#include <QtTest/QTest>
#include <atomic>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <vector>

using namespace krm::platform;

namespace {

// All left samples of a stereo capture; empty when it cannot be read.
std::vector<int16_t> leftSamples(const QString& path)
{
    // libsndfile expects a zeroed SF_INFO when opening for reading.
    SF_INFO info {};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    // A stereo file has two interleaved samples per frame, left first.
    std::vector<int16_t> all(size_t(info.frames) * 2);
    sf_readf_short(f, all.data(), info.frames);
    sf_close(f);
    std::vector<int16_t> left;
    // Even indexes hold the left channel.
    for (size_t i = 0; i < all.size(); i += 2)
        left.push_back(all[i]);
    return left;
}

// Runs one null stream until it pulled `blocks` blocks of counted frames,
// continuing the count from `next`.
void playBlocks(const QString& capture, int blocks, int& next)
{
    const std::unique_ptr<PcmPlayback> stream = makeNullPlayback(capture);
    // The call to open takes the frame count by reference and may change it; this stream is
    // expected to keep 64.
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    EXPECT_EQ(frames, 64);
    std::atomic<int> pulled {0};
    ASSERT_TRUE(stream->start([&](int16_t* block, int n) {
        // Blocks pulled after the wanted count are filled with -1, so they differ from the counted
        // samples and do not advance next.
        if (pulled >= blocks) {
            std::fill_n(block, 2 * n, int16_t(-1));
        } else {
            for (int i = 0; i < n; ++i)
                block[2 * i] = block[2 * i + 1] = int16_t(next++);
        }
        ++pulled;
    }));
    ASSERT_TRUE(testutil::waitUntil([&] { return pulled >= blocks; }, 10000));
    stream->close();
    // After close, starting again must fail.
    EXPECT_FALSE(stream->start([](int16_t*, int) {})) << "a closed stream does not start again";
}

TEST(NullPlayback, TheCaptureHoldsEveryBlockOfEveryStreamAndIsCompleteAfterEachClose)
{
    testutil::TempDir dir;
    const QString capture = dir.path("capture.wav");
    int next = 0;
    playBlocks(capture, 3, next);
    std::vector<int16_t> first = leftSamples(capture);
    ASSERT_GE(first.size(), size_t(3 * 64));
    // The capture may hold extra -1 blocks pulled before close, so only the first 3 × 64 = 192
    // samples are checked.
    first.resize(3 * 64);
    for (int i = 0; i < 3 * 64; ++i)
        ASSERT_EQ(first[size_t(i)], i);

    // The sample count after the first stream is where the second stream's samples must begin.
    const size_t before = leftSamples(capture).size();
    const int secondStart = next;
    playBlocks(capture, 2, next);
    const std::vector<int16_t> both = leftSamples(capture);
    // For example, the first call leaves next at 192, so both[before + i] must equal 192 + i.
    ASSERT_GE(both.size(), before + 2 * 64) << "the second stream appends";
    for (int i = 0; i < 2 * 64; ++i)
        ASSERT_EQ(both[before + size_t(i)], secondStart + i);
}

TEST(NullPlayback, AfterAStopOfTheProcessItTakesBlocksAtItsPaceWithoutMakingUpForTheStop)
{
    // Ctrl+Z and fg: the blocks it takes never outrun the process's running
    // time since the first one (plus that first block), so its capture
    // holds no stop's worth taken at once.
    const std::unique_ptr<PcmPlayback> stream = makeNullPlayback(QString());
    // At 44100 Hz, 512 frames last about 11.6 ms, which is about 86.1 blocks a second; this is the
    // rate handed to countKeepsPace.
    int frames = 512;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    std::atomic<int> pulled {0};
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(stream->start([&](int16_t* block, int n) {
        std::fill_n(block, 2 * n, int16_t(0));
        ++pulled;
    }));
    ASSERT_TRUE(testutil::waitUntil([&] { return pulled >= 4; }, 10000));
    const testutil::Stood stood = testutil::stopThisProcessFor(std::chrono::milliseconds(2000));
    // The measured stop must exceed 1.5 s, or the test would not show how the stream handles a
    // stop.
    ASSERT_GT(stood.length(), std::chrono::milliseconds(1500)) << "the process was stopped";
    const int before = pulled;
    EXPECT_GT(testutil::countKeepsPace(stood, started, 44100.0 / 512, [&] { return int(pulled); }), before)
        << "it goes on";
    stream->close();
}

TEST(NullPlayback, RefusesBadBlockSizesAndRatesAndStartsOnlyWhenOpen)
{
    const std::unique_ptr<PcmPlayback> stream = makeNullPlayback(QString());
    EXPECT_FALSE(stream->start([](int16_t*, int) {}));
    for (int frames : {0, -1}) {
        // The count is copied because open may write to it.
        int f = frames;
        EXPECT_FALSE(stream->open(f, 44100.0)) << frames;
    }
    int f = 64;
    EXPECT_FALSE(stream->open(f, 0.0));
    EXPECT_TRUE(stream->open(f, 44100.0));
    EXPECT_FALSE(stream->open(f, 44100.0)) << "already open";
    stream->close();
    // A second close must be harmless.
    stream->close();
}

// ALSA's own "null" PCM opens without a sound card: the whole stream set-up,
// the pulling thread and the close run against it.
TEST(AlsaPlayback, StreamsBlocksToAnAlsaPcmAndStopsOnClose)
{
    const std::unique_ptr<PcmPlayback> stream = makeAlsaPlayback("null");
    int frames = 256;
    if (!stream->open(frames, 44100.0))
        GTEST_SKIP() << "ALSA's null PCM does not open here";
    // ALSA may grant a different period size, and frames then holds what it granted.
    EXPECT_GT(frames, 0);
    EXPECT_FALSE(stream->open(frames, 44100.0)) << "already open";
    std::atomic<int> pulled {0};
    std::atomic<int> wrongSize {0};
    // The granted size is captured by value, and every pull is expected to ask for exactly that
    // many frames.
    ASSERT_TRUE(stream->start([&, granted = frames](int16_t* block, int n) {
        if (n != granted)
            ++wrongSize;
        std::fill_n(block, 2 * n, int16_t(0));
        ++pulled;
    }));
    ASSERT_TRUE(testutil::waitUntil([&] { return pulled >= 3; }, 10000));
    stream->close();
    const int after = pulled;
    // Pulls are counted for 20 ms after close; an unchanged count means pulling has stopped by the
    // time close returns.
    QTest::qWait(20);
    EXPECT_EQ(pulled, after) << "no pull after close";
    EXPECT_EQ(wrongSize, 0);
    EXPECT_FALSE(makeAlsaPlayback("no such pcm")->open(frames, 44100.0));
}

TEST(AlsaOutputs, DefaultFirstNoNullNoRepeatsOnlyThoseThatOpen)
{
    struct Row {
        const char* name;
        QStringList hints;
        QStringList closed;  // names the probe cannot open
        QStringList want;
    };
    // In the first row "default" comes first, "null" is dropped and the repeated "hw:0,0" appears
    // once. In the second row "default" and "hw:1,0" fail the probe and are left out. With no
    // hints, "default" alone remains.
    const std::vector<Row> rows = {
        {"default first, null and repeats left out",
         {"hw:0,0", "null", "default", "sysdefault", "hw:0,0"},
         {},
         {"default", "hw:0,0", "sysdefault"}},
        {"outputs that do not open are left out", {"hw:0,0", "hw:1,0"}, {"default", "hw:1,0"}, {"hw:0,0"}},
        {"no hints: default alone", {}, {}, {"default"}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        QStringList probed;
        const QStringList got = orderPlaybackPcmNames(r.hints, [&](const QString& n) {
            probed << n;
            return !r.closed.contains(n);
        });
        EXPECT_EQ(got, r.want);
        // The call to removeDuplicates returns how many entries it removed, so 0 means no name was
        // probed twice.
        EXPECT_EQ(probed.removeDuplicates(), 0) << "each name is probed once";
        EXPECT_FALSE(probed.contains("null"));
    }
}

}  // namespace
