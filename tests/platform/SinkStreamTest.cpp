// The stream that runs an output's whole life on its own thread, over a
// sink of the test's making whose open or writes block until released,
// fail for good, or stop taking samples: the caller never waits on it for
// long, an output that does not let go is given up and not shared, and a
// failure reaches the client once, with no pull after it.
#include "ProcessStop.h"
#include "TestSink.h"
#include "TestUtil.h"

#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>

using namespace krm::platform;
using testsink::Behaviour;
using testsink::TestSink;

namespace {

// The client's side of one stream.
struct Client {
    std::atomic<int> pulls {0};
    std::atomic<int> failures {0};
    std::atomic<int> lastFailure {0};
    std::mutex mutex;
    QString detail;

    bool start(PcmPlayback& stream)
    {
        return stream.start(
            [this](int16_t* block, int n) {
                std::fill_n(block, 2 * n, int16_t(0));
                ++pulls;
            },
            [this](PlaybackFailure f, const QString& d) {
                std::lock_guard<std::mutex> lock(mutex);
                detail = d;
                lastFailure = int(f);
                ++failures;
            });
    }
};

// A hang is seconds; the bound the caller is promised is a fraction of one.
constexpr qint64 kHangMs = 1000;

std::unique_ptr<PcmPlayback> streamOf(const std::shared_ptr<Behaviour>& b, const QString& key)
{
    return makeSinkPlayback(std::make_unique<TestSink>(b), key);
}

TEST(SinkStream, AWriteThatBlocksIsGivenUpAtCloseAndTheOutputIsNotSharedUntilItLetsGo)
{
    const QString key = QStringLiteral("blocking-write");
    auto b = std::make_shared<Behaviour>();
    b->kind = Behaviour::WriteBlocks;
    b->stallLimit = std::chrono::hours(1);  // closed long before it counts as a stall
    auto stream = streamOf(b, key);
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    Client client;
    ASSERT_TRUE(client.start(*stream));
    ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));

    QElapsedTimer timer;
    timer.start();
    stream->close();
    EXPECT_LT(timer.elapsed(), kHangMs) << "close waits on a blocked write only a short time";
    const int pulls = client.pulls;
    EXPECT_EQ(abandonedStreams(key), 1);

    // The same output is not opened a second time while held; another is.
    auto again = streamOf(std::make_shared<Behaviour>(), key);
    timer.restart();
    EXPECT_FALSE(again->open(frames, 44100.0));
    EXPECT_LT(timer.elapsed(), kHangMs);
    auto other = streamOf(std::make_shared<Behaviour>(), key + "-other");
    EXPECT_TRUE(other->open(frames, 44100.0));
    other->close();

    // Once the write comes back the given-up stream closes its output and
    // ends on its own, without a pull: the client is gone.
    b->gate.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return abandonedStreams(key) == 0; }, 10000));
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(client.pulls, pulls);
    EXPECT_EQ(client.failures, 0);
    stream.reset();

    auto later = streamOf(std::make_shared<Behaviour>(), key);
    EXPECT_TRUE(later->open(frames, 44100.0)) << "free again";
}

TEST(SinkStream, AWriteThatDoesNotComeBackIsReportedAsAStallByTheWatchdogAndTheOutputIsFreeOnceItMoves)
{
    const QString key = QStringLiteral("stalled-write");
    auto b = std::make_shared<Behaviour>();
    b->kind = Behaviour::WriteBlocks;
    b->goodWrites = 5;
    b->stallLimit = std::chrono::milliseconds(100);
    auto stream = streamOf(b, key);
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    Client client;
    ASSERT_TRUE(client.start(*stream));

    // Told while the write is still blocked: the report comes from outside.
    ASSERT_TRUE(testutil::waitUntil([&] { return client.failures > 0; }, 10000));
    EXPECT_TRUE(b->inBlockedCall) << "the blocked write is left as it is";
    EXPECT_EQ(client.lastFailure, int(PlaybackFailure::Stalled));
    {
        std::lock_guard<std::mutex> lock(client.mutex);
        EXPECT_TRUE(client.detail.startsWith("test output: it has taken no samples for 100 ms"))
            << client.detail.toStdString();
    }
    EXPECT_EQ(client.pulls, b->goodWrites + 1);
    EXPECT_EQ(b->closes, 0) << "the output is not closed under the blocked write";

    // The next play closes this stream (given up: its write still blocks)
    // and cannot have the output yet.
    stream->close();
    EXPECT_EQ(abandonedStreams(key), 1);
    EXPECT_FALSE(streamOf(std::make_shared<Behaviour>(), key)->open(frames, 44100.0));

    // The output moves: the given-up thread closes it and ends without a
    // pull or a second report, and the next stream plays.
    b->gate.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return abandonedStreams(key) == 0; }, 10000));
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(client.failures, 1);
    EXPECT_EQ(client.pulls, b->goodWrites + 1);

    auto next = std::make_shared<Behaviour>();
    auto again = streamOf(next, key);
    ASSERT_TRUE(again->open(frames, 44100.0));
    Client second;
    ASSERT_TRUE(second.start(*again));
    EXPECT_TRUE(testutil::waitUntil([&] { return second.pulls > 10; }, 10000));
    again->close();
    EXPECT_EQ(second.failures, 0);
}

TEST(SinkStream, AnOutputThatKeepsTakingSamplesIsNeverTakenForAStalledOne)
{
    // Paced writes, each its block's time at 44100 Hz (1.5 ms), over many
    // times the watchdog's tick: none is in the output's hands for long.
    auto b = std::make_shared<Behaviour>();
    b->paced = true;
    b->stallLimit = std::chrono::milliseconds(500);
    auto stream = streamOf(b, QStringLiteral("paced"));
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    Client client;
    ASSERT_TRUE(client.start(*stream));
    // 1000 blocks of 64 frames: 1.5 s of play, three stall limits.
    ASSERT_TRUE(testutil::waitUntil([&] { return b->writes > 1000; }, 60000));
    EXPECT_EQ(client.failures, 0);
    stream->close();
    EXPECT_EQ(client.failures, 0);
}

TEST(SinkStream, AnOpenThatAnswersLateIsWaitedForOffTheCallersThreadAndPlaysWhenItAnswers)
{
    auto b = std::make_shared<Behaviour>();
    b->kind = Behaviour::OpenBlocks;
    auto stream = streamOf(b, QStringLiteral("late-open"));
    int frames = 64;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(stream->open(frames, 44100.0)) << "an output that answers late is not a missing one";
    EXPECT_EQ(frames, 64) << "the block size asked for, until it answers";
    Client client;
    EXPECT_TRUE(client.start(*stream));
    EXPECT_LT(timer.elapsed(), kHangMs) << "the caller does not wait for the answer";
    ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));
    EXPECT_EQ(client.pulls, 0);

    b->gate.release();  // it answers
    ASSERT_TRUE(testutil::waitUntil([&] { return client.pulls >= 3; }, 10000))
        << "play starts when it answers";
    EXPECT_EQ(client.failures, 0);
    stream->close();
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(abandonedStreams(), 0);
}

TEST(SinkStream, AnOpenThatRefusesLateOrNeverAnswersIsReportedOnceAndHoldsTheOutputUntilItEnds)
{
    struct Row {
        const char* key;
        bool refuses;  // it answers, with a refusal; otherwise it never answers
        const char* text;
    };
    for (const Row& r :
         {Row {"refuses-late", true, "did not open: cannot be opened: Device or resource busy"},
          Row {"never-answers", false, "did not answer its open within"}}) {
        SCOPED_TRACE(r.key);
        const QString key = QString::fromLatin1(r.key);
        auto b = std::make_shared<Behaviour>();
        b->kind = Behaviour::OpenBlocks;
        b->openRefuses = r.refuses;
        auto stream = streamOf(b, key);
        int frames = 64;
        ASSERT_TRUE(stream->open(frames, 44100.0));
        Client client;
        ASSERT_TRUE(client.start(*stream));
        ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));
        if (r.refuses)
            b->gate.release();
        // The bound on an answer is seconds; a generous wait here.
        ASSERT_TRUE(testutil::waitUntil([&] { return client.failures > 0; }, 30000));
        EXPECT_EQ(client.lastFailure, int(PlaybackFailure::OpenFailed));
        {
            std::lock_guard<std::mutex> lock(client.mutex);
            EXPECT_TRUE(client.detail.startsWith("test output ")) << client.detail.toStdString();
            EXPECT_TRUE(client.detail.contains(r.text)) << client.detail.toStdString();
        }
        EXPECT_EQ(client.pulls, 0);
        if (!r.refuses) {
            EXPECT_EQ(abandonedStreams(key), 1) << "the output stays held while its open hangs";
            QElapsedTimer timer;
            timer.start();
            EXPECT_FALSE(streamOf(std::make_shared<Behaviour>(), key)->open(frames, 44100.0));
            EXPECT_LT(timer.elapsed(), kHangMs);
            stream->close();
            b->gate.release();
            ASSERT_TRUE(testutil::waitUntil([&] { return abandonedStreams(key) == 0; }, 10000));
            EXPECT_EQ(b->closes, 1) << "the late open is closed by its own thread";
        }
        stream.reset();
        EXPECT_EQ(client.failures, 1) << "told once";
        EXPECT_EQ(abandonedStreams(key), 0);
        EXPECT_TRUE(streamOf(std::make_shared<Behaviour>(), key)->open(frames, 44100.0));
    }
}

TEST(SinkStream, AFailedOrStalledOutputIsReportedOnceAndPullsNoMore)
{
    struct Row {
        Behaviour::Kind kind;
        PlaybackFailure want;
        const char* text;
    };
    for (const Row& r : {Row {Behaviour::WriteFails, PlaybackFailure::WriteFailed, "No space left on device"},
                         Row {Behaviour::StopsTaking, PlaybackFailure::Stalled, "taken no samples"}}) {
        SCOPED_TRACE(r.text);
        auto b = std::make_shared<Behaviour>();
        b->kind = r.kind;
        b->goodWrites = 5;
        auto stream = streamOf(b, QStringLiteral("failing"));
        int frames = 64;
        ASSERT_TRUE(stream->open(frames, 44100.0));
        Client client;
        ASSERT_TRUE(client.start(*stream));
        ASSERT_TRUE(testutil::waitUntil([&] { return client.failures > 0; }, 10000));
        ASSERT_TRUE(testutil::waitUntil([&] { return b->closes == 1; }, 10000)) << "the output is closed";
        EXPECT_EQ(client.failures, 1);
        EXPECT_EQ(client.lastFailure, int(r.want));
        {
            std::lock_guard<std::mutex> lock(client.mutex);
            EXPECT_TRUE(client.detail.startsWith("test output: ")) << client.detail.toStdString();
            EXPECT_TRUE(client.detail.contains(r.text)) << client.detail.toStdString();
        }
        // Every pull but the last was played: none is asked for after it.
        EXPECT_EQ(client.pulls, b->goodWrites + 1);
        QElapsedTimer timer;
        timer.start();
        stream->close();
        EXPECT_LT(timer.elapsed(), kHangMs);
        EXPECT_EQ(abandonedStreams(QStringLiteral("failing")), 0);
    }
}

TEST(SinkStream, AnOpenLetGoWhileItRunsIsNotGivenUpAndTheNextStreamOfTheOutputPlaysOnceItEnds)
{
    // The first stream's open is still running when it is closed (a new
    // play, another output chosen): the caller does not wait for it, the
    // output is not opened a second time meanwhile, and the next stream of
    // it opens once the first has closed it, and plays.
    const QString key = QStringLiteral("let-go-opening");
    auto first = std::make_shared<Behaviour>();
    first->kind = Behaviour::OpenBlocks;
    auto stream = streamOf(first, key);
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    ASSERT_TRUE(testutil::waitUntil([&] { return first->inBlockedCall.load(); }, 10000));
    QElapsedTimer timer;
    timer.start();
    stream->close();
    EXPECT_LT(timer.elapsed(), kHangMs);
    EXPECT_EQ(abandonedStreams(key), 1) << "held until its open returns";

    auto next = std::make_shared<Behaviour>();
    std::atomic<bool> firstClosedBeforeNextOpened {false};
    next->onOpen = [&] { firstClosedBeforeNextOpened = first->closes == 1; };
    auto again = streamOf(next, key);
    timer.restart();
    ASSERT_TRUE(again->open(frames, 44100.0)) << "not refused: the earlier open is within its bound";
    EXPECT_LT(timer.elapsed(), kHangMs);
    Client client;
    ASSERT_TRUE(client.start(*again));
    EXPECT_EQ(next->opens, 0) << "it waits for the earlier open";

    first->gate.release();  // the earlier open answers: its thread closes it
    ASSERT_TRUE(testutil::waitUntil([&] { return client.pulls >= 3; }, 10000));
    EXPECT_EQ(first->opens, 1);
    EXPECT_EQ(first->closes, 1);
    EXPECT_EQ(first->writes, 0);
    EXPECT_EQ(next->opens, 1);
    EXPECT_TRUE(firstClosedBeforeNextOpened) << "never two opens of one output at once";
    EXPECT_EQ(abandonedStreams(key), 0);
    EXPECT_EQ(client.failures, 0);
    again->close();
}

// A stream given up while it closes its output (a sound server's client
// can take seconds to close after its output stalled) does not keep the
// next play off that output: the next stream waits on its own thread for
// the close, never opening the output before it returns, and plays. A
// write that had not come back when its stream was given up is waited for
// in the same way from the moment it comes back and the close begins.
TEST(SinkStream, TheNextStreamOfAnOutputWaitsForAnEarlierOneThatClosesItAndPlays)
{
    struct Row {
        const char* key;
        Behaviour::Kind kind;  // StopsTaking: the stall is told, then the close
                               // runs; WriteBlocks: the write is stuck at close
    };
    for (const Row& r : {Row {"stalled-then-closing", Behaviour::StopsTaking},
                         Row {"stuck-then-closing", Behaviour::WriteBlocks}}) {
        SCOPED_TRACE(r.key);
        const QString key = QString::fromLatin1(r.key);
        auto first = std::make_shared<Behaviour>();
        first->kind = r.kind;
        first->closeBlocks = true;
        first->stallLimit = std::chrono::hours(1);  // no watchdog report
        auto stream = streamOf(first, key);
        int frames = 64;
        ASSERT_TRUE(stream->open(frames, 44100.0));
        Client played;
        ASSERT_TRUE(played.start(*stream));
        const bool stalls = r.kind == Behaviour::StopsTaking;
        if (stalls) {
            ASSERT_TRUE(testutil::waitUntil([&] { return first->inClose.load(); }, 10000));
            EXPECT_EQ(played.lastFailure, int(PlaybackFailure::Stalled));
        } else {
            ASSERT_TRUE(testutil::waitUntil([&] { return first->inBlockedCall.load(); }, 10000));
        }
        QElapsedTimer timer;
        timer.start();
        stream->close();
        EXPECT_LT(timer.elapsed(), kHangMs);
        EXPECT_EQ(abandonedStreams(key), 1);
        if (!stalls) {
            // Its write has not come back: the output is not shared.
            EXPECT_FALSE(streamOf(std::make_shared<Behaviour>(), key)->open(frames, 44100.0));
            first->gate.release();
            ASSERT_TRUE(testutil::waitUntil([&] { return first->inClose.load(); }, 10000));
        }

        auto next = std::make_shared<Behaviour>();
        std::atomic<bool> firstClosedBeforeNextOpened {false};
        next->onOpen = [&] { firstClosedBeforeNextOpened = first->closes == 1; };
        auto again = streamOf(next, key);
        timer.restart();
        ASSERT_TRUE(again->open(frames, 44100.0)) << "not refused: the earlier stream is closing";
        EXPECT_LT(timer.elapsed(), kHangMs);
        Client client;
        ASSERT_TRUE(client.start(*again));
        QThread::msleep(100);
        EXPECT_EQ(next->opens, 0) << "it waits for the earlier close";

        first->closeGate.release();
        ASSERT_TRUE(testutil::waitUntil([&] { return client.pulls >= 3; }, 10000));
        EXPECT_TRUE(firstClosedBeforeNextOpened) << "never two holders of one output at once";
        EXPECT_EQ(abandonedStreams(key), 0);
        EXPECT_EQ(client.failures, 0);
        EXPECT_EQ(played.pulls, first->writes) << "no pull after the stream was let go";
        again->close();
    }
}

// A close that runs past its bound holds the output for good: the stream
// that waited for it is told once that its output did not open; the output
// is free again once the close returns.
TEST(SinkStream, AnEarlierCloseThatRunsPastItsBoundIsToldAsAnOpenThatFailed)
{
    const QString key = QStringLiteral("closing-for-long");
    auto first = std::make_shared<Behaviour>();
    first->kind = Behaviour::StopsTaking;
    first->closeBlocks = true;
    auto stream = streamOf(first, key);
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    Client played;
    ASSERT_TRUE(played.start(*stream));
    ASSERT_TRUE(testutil::waitUntil([&] { return first->inClose.load(); }, 10000));
    stream->close();

    auto waiting = streamOf(std::make_shared<Behaviour>(), key);
    ASSERT_TRUE(waiting->open(frames, 44100.0));
    Client client;
    ASSERT_TRUE(client.start(*waiting));
    // The bound is seconds; a generous wait here.
    ASSERT_TRUE(testutil::waitUntil([&] { return client.failures > 0; }, 30000));
    EXPECT_EQ(client.lastFailure, int(PlaybackFailure::OpenFailed));
    EXPECT_EQ(client.pulls, 0);
    waiting->close();

    first->closeGate.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return abandonedStreams(key) == 0; }, 10000));
    EXPECT_EQ(client.failures, 1) << "told once";
    auto later = streamOf(std::make_shared<Behaviour>(), key);
    EXPECT_TRUE(later->open(frames, 44100.0)) << "free again";
}

TEST(SinkStream, ThePaceKeepsToTheRateAndStartsAgainWhenTheOutputMadeAWriteWait)
{
    using Clock = RealTimePace::Clock;
    const Clock::time_point t0 = Clock::now();
    const auto ms = [&](double m) {
        return t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(m));
    };
    const auto near = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::abs(a - b) < std::chrono::microseconds(2);
    };
    // 1000 frames a second, 100 frames ahead at most.
    RealTimePace pace(1000.0, 100);
    EXPECT_LE(pace.due(t0), t0) << "the first write is due at once";
    pace.wrote(50, false, ms(0));
    EXPECT_TRUE(near(pace.due(ms(0)), ms(0))) << "within the lead";
    pace.wrote(50, false, ms(1));
    EXPECT_TRUE(near(pace.due(ms(1)), ms(0))) << "exactly at the lead";
    pace.wrote(50, false, ms(2));
    EXPECT_TRUE(near(pace.due(ms(2)), ms(50))) << "50 frames past the lead: 50 ms after the start";
    pace.wrote(1000, false, ms(50));
    EXPECT_TRUE(near(pace.due(ms(50)), ms(1050)));
    // The output itself made a write wait: it keeps time, the count starts
    // again from that moment with the lead free.
    pace.wrote(50, true, ms(60));
    EXPECT_TRUE(near(pace.due(ms(60)), ms(60)));
    pace.wrote(150, false, ms(61));
    EXPECT_TRUE(near(pace.due(ms(61)), ms(110)));

    RealTimePace noRate(0.0, 0);
    noRate.wrote(10, false, ms(5));
    EXPECT_TRUE(near(noRate.due(ms(5)), ms(5))) << "no rate: no pacing";
}

TEST(SinkStream, AfterAStopThePaceGoesOnAtItsRateFromWhereTheStreamStood)
{
    // A writer that writes a block whenever it is due, looked at every
    // millisecond, 1000 frames a second with 100 ahead; the process stands
    // still for 5 s after 300 ms. Stopped time is no time to write in: the
    // frames written never exceed the rate times the running time since the
    // first write, plus the lead and one block, and after the stop they go
    // on at the rate.
    using Clock = RealTimePace::Clock;
    using std::chrono::milliseconds;
    const Clock::time_point t0 = Clock::now();
    constexpr int64_t kBlock = 50, kLead = 100;
    constexpr milliseconds kStopAt {300}, kStopFor {5000};
    RealTimePace pace(1000.0, kLead);
    int64_t written = 0;
    int64_t afterStop = 0;  // in the first second after it
    for (milliseconds t {0}; t < milliseconds(7000); ++t) {
        if (t > kStopAt && t <= kStopAt + kStopFor)
            continue;  // stood still: no thread looks
        const Clock::time_point now = t0 + t;
        while (pace.due(now) <= now) {
            pace.wrote(kBlock, false, now);
            written += kBlock;
            if (t > kStopAt && t <= kStopAt + kStopFor + milliseconds(1000))
                afterStop += kBlock;
        }
        const milliseconds ran = t > kStopAt ? t - kStopFor : t;
        ASSERT_LE(written, ran.count() + kLead + kBlock) << "at " << t.count() << " ms";
    }
    EXPECT_GE(written, 2000 - kBlock) << "it does go on at its rate: 2 s of running time";
    EXPECT_LE(afterStop, 1000 + kBlock) << "the second after the stop holds a second's worth, not the stop's";
}

TEST(SinkStream, AWriteInFlightWhileTheProcessStoodStillHasNotStalledForThat)
{
    // Ctrl+Z and fg, a debugger's hold: a write that was in the output's
    // hands when the process stopped comes back soon after it goes on. The
    // watchdog counts only the time in which the process ran.
    auto b = std::make_shared<Behaviour>();
    b->kind = Behaviour::WriteBlocks;
    b->goodWrites = 3;
    b->stallLimit = std::chrono::milliseconds(1500);
    auto stream = streamOf(b, QStringLiteral("stood-still"));
    int frames = 64;
    ASSERT_TRUE(stream->open(frames, 44100.0));
    Client client;
    ASSERT_TRUE(client.start(*stream));
    ASSERT_TRUE(testutil::waitUntil([&] { return b->inBlockedCall.load(); }, 10000));

    const testutil::Stood stood = testutil::stopThisProcessFor(std::chrono::milliseconds(3000));
    ASSERT_GT(stood.length(), b->stallLimit + kStoodStill) << "the process was stopped";
    // The write stays in the output's hands a while after the process goes
    // on, so that the watchdog looks at it several times.
    QThread::msleep(400);
    b->gate.release();
    ASSERT_TRUE(testutil::waitUntil([&] { return client.pulls > b->goodWrites + 10; }, 10000))
        << "play goes on";
    stream->close();
    EXPECT_EQ(client.failures, 0) << client.detail.toStdString();
}

// An output that takes every block at once (ALSA's null plugin behind a
// file tap) is written no faster than it plays: at most the stream's rate
// times the running time since the first write, plus what it keeps ahead
// (one block here, the sink primes none) and the block in hand. After a
// stop of the process (Ctrl+Z and fg) it goes on at that rate: the stop's
// worth is not written at once.
TEST(SinkStream, AnOutputThatTakesEveryBlockAtOnceIsWrittenNoFasterThanItPlays)
{
    struct Row {
        const char* name;
        std::chrono::milliseconds stop;  // after 20 writes; 0: none
    };
    for (const Row& r : {Row {"running throughout", std::chrono::milliseconds(0)},
                         Row {"stopped for 2 s", std::chrono::milliseconds(2000)}}) {
        SCOPED_TRACE(r.name);
        auto b = std::make_shared<Behaviour>();  // Plays, unpaced: each write returns at once
        auto stream = streamOf(b, QStringLiteral("takes-at-once"));
        int frames = 64;
        ASSERT_TRUE(stream->open(frames, 44100.0));
        Client client;
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(client.start(*stream));
        testutil::Stood stood {};
        const auto written = [&] {
            const int64_t n = int64_t(b->writes) * frames;
            const double ran = stood.secondsRunSince(started);
            EXPECT_LE(n, int64_t(44100.0 * ran) + 2 * frames) << "after " << ran << " s of running time";
            return n;
        };
        if (r.stop.count() > 0) {
            ASSERT_TRUE(testutil::waitUntil([&] { return b->writes > 20; }, 10000));
            stood = testutil::stopThisProcessFor(r.stop);
            ASSERT_GT(stood.length(), kStoodStill) << "the process was stopped";
        }
        // Half a second, looked at every 5 ms.
        const int64_t before = written();
        for (int i = 0; i < 100; ++i) {
            written();
            QThread::msleep(5);
        }
        EXPECT_GT(written(), before) << "it goes on";
        stream->close();
        EXPECT_EQ(client.failures, 0);
    }
}

TEST(SinkStream, CloseWithoutStartClosesTheOutputAndNothingIsLeftBehind)
{
    auto b = std::make_shared<Behaviour>();
    {
        auto stream = streamOf(b, QStringLiteral("unused"));
        int frames = 64;
        ASSERT_TRUE(stream->open(frames, 44100.0));
        EXPECT_FALSE(stream->open(frames, 44100.0)) << "one open per stream";
        stream->close();
        stream->close();
        Client client;
        EXPECT_FALSE(client.start(*stream)) << "a closed stream does not start";
    }
    EXPECT_EQ(b->closes, 1);
    EXPECT_EQ(b->writes, 0);
    EXPECT_EQ(abandonedStreams(), 0);
}

}  // namespace
