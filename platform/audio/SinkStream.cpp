#include "SinkStream.h"

#include "PlaybackThread.h"
#include "RunningClock.h"

#include <QDebug>
#include <QHash>
#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <vector>

namespace krm::platform {

namespace {

using Clock = std::chrono::steady_clock;

// The watchdog looks at a write in flight at least this often, so that a
// stop of the process stands out from its looks (RunningClock.h).
constexpr std::chrono::milliseconds kWatchTickAtMost {250};

// Outputs still held by streams that were given up, each hold with the
// moment until which it is an open still running within its bound, or a
// close of the output under way within its bound (a later open of the
// output waits for it); kStuckHold for a stream that did not let go (a
// later open is refused). Made once and never destroyed: a given-up thread
// may end during the process's exit, after static objects have gone.
struct Abandoned {
    std::mutex mutex;
    QHash<QString, std::vector<Clock::time_point>> held;
};

constexpr Clock::time_point kStuckHold = Clock::time_point::min();

Abandoned& abandoned()
{
    static Abandoned* const registry = new Abandoned;
    return *registry;
}

void hold(const QString& key, Clock::time_point openUntil)
{
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    a.held[key].push_back(openUntil);
}

void release(const QString& key, Clock::time_point openUntil)
{
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    auto it = a.held.find(key);
    if (it == a.held.end())
        return;
    const auto one = std::find(it->begin(), it->end(), openUntil);
    if (one != it->end())
        it->erase(one);
    if (it->empty())
        a.held.erase(it);
}

// The output is held by a stream that did not let go, or by an open or a
// close that ran past its bound.
bool heldForGood(const QString& key)
{
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    const auto now = Clock::now();
    for (const Clock::time_point until : a.held.value(key))
        if (until <= now)
            return true;
    return false;
}

void blockSigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Everything the stream's thread touches; shared by the thread and its
// owner, so that a thread that was given up keeps it alive on its own.
struct StreamState {
    // Closing: the output's close is under way (the stream has left play).
    enum class Phase { Opening, Open, Refused, Closing, Done };

    StreamState(std::unique_ptr<PcmSink> s, const QString& k) : sink(std::move(s)), key(k) { }

    const std::unique_ptr<PcmSink> sink;
    const QString key;

    std::mutex mutex;  // guards the fields below up to `stopping`
    std::condition_variable changed;
    Phase phase = Phase::Opening;
    bool started = false;
    bool givenUp = false;
    Clock::time_point openBound {};         // when the open is given up
    Clock::time_point heldAs = kStuckHold;  // the hold taken when given up
    int frames = 0;
    double sampleRate = 0.0;
    std::chrono::milliseconds stallLimit = kStallLimit;
    QString error;
    std::atomic<bool> stopping {false};

    // The number of the write in the output's hands, 0 between writes: the
    // watchdog sees a write that does not come back by it standing still.
    std::atomic<uint64_t> writeInFlight {0};

    // Held while the client is called (pull or failure report), so that the
    // owner can cut the client off without waiting on the output.
    std::mutex clientMutex;
    bool clientGone = false;
    PcmPlayback::Pull pull;
    PcmPlayback::Failed failed;
};

// The hold of a stream given up while its output's close runs: a later
// open of the output waits for that close, within kCloseAnswerTime.
Clock::time_point closeBound()
{
    return Clock::now() + kCloseAnswerTime;
}

void setPhase(StreamState& s, StreamState::Phase phase)
{
    bool wasGivenUp = false;
    bool closesAfterAll = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.phase = phase;
        wasGivenUp = s.givenUp && phase == StreamState::Phase::Done;
        // A stream given up in a write that had not come back: now that it
        // has, the stream closes its output, which a later open may wait
        // for as it would for any close.
        if (s.givenUp && phase == StreamState::Phase::Closing && s.heldAs == kStuckHold) {
            release(s.key, kStuckHold);
            s.heldAs = closeBound();
            hold(s.key, s.heldAs);
            closesAfterAll = true;
        }
    }
    s.changed.notify_all();
    if (closesAfterAll)
        qDebug().noquote() << s.sink->describe() << "has come back from its write; it closes the output";
    if (wasGivenUp) {
        release(s.key, s.heldAs);
        qDebug().noquote() << s.sink->describe() << "has let go after all";
    }
}

void reportFailure(StreamState& s, PcmSink::Write how, const QString& error)
{
    const QString detail = s.sink->describe() + ": " + error;
    qWarning().noquote() << "audio output failed:" << detail;
    const PlaybackFailure failure =
        how == PcmSink::Write::Stalled ? PlaybackFailure::Stalled : PlaybackFailure::WriteFailed;
    std::lock_guard<std::mutex> lock(s.clientMutex);
    if (!s.clientGone && s.failed)
        s.failed(failure, detail);
    // Once: the stream's thread and the watchdog may both see the end.
    s.clientGone = true;
}

// Waits for the answer of an open that was let answer late: true when the
// output opened. One that refused, or did not answer by `deadline`, is
// reported (and in the second case given up, see letGo); false then, and
// when the stream is closed meanwhile. What is left of the wait when it
// begins counts only time in which the process ran.
bool watchLateOpen(const std::shared_ptr<StreamState>& s, std::chrono::steady_clock::time_point deadline)
{
    QString detail;
    {
        const Clock::duration left = deadline - Clock::now();
        std::unique_lock<std::mutex> lock(s->mutex);
        waitRunningTime(lock, s->changed, left, kWatchTickAtMost,
                        [&] { return s->phase != StreamState::Phase::Opening || s->stopping; });
        if (s->stopping)
            return false;
        // Opened (a play that failed at once closes it already).
        if (s->phase == StreamState::Phase::Open || s->phase == StreamState::Phase::Closing)
            return true;
        if (s->phase == StreamState::Phase::Opening) {
            s->givenUp = true;
            s->stopping = true;
            s->heldAs = kStuckHold;
            hold(s->key, kStuckHold);
            s->sink->cancelOpen();
            detail = QStringLiteral("did not answer its open within %1 ms; it is given up")
                         .arg(qlonglong(kOpenAnswerTime.count()));
        } else {
            detail = QStringLiteral("did not open: %1").arg(s->error);
        }
    }
    s->changed.notify_all();
    detail = s->sink->describe() + ' ' + detail;
    qWarning().noquote() << "audio output failed:" << detail;
    std::lock_guard<std::mutex> lock(s->clientMutex);
    if (!s->clientGone && s->failed)
        s->failed(PlaybackFailure::OpenFailed, detail);
    s->clientGone = true;
    return false;
}

void play(StreamState& s, int frames, double sampleRate)
{
    std::vector<int16_t> block(size_t(frames) * 2, 0);
    QString error;
    uint64_t writes = 0;
    // Ahead of the clock by what the output buffers (the primed blocks) and
    // the block in hand.
    RealTimePace pace(sampleRate, int64_t(frames) * (std::max(0, s.sink->primeBlocks()) + 1));
    const auto sleepUntil = [&](Clock::time_point due) {
        std::unique_lock<std::mutex> lock(s.mutex);
        return !s.changed.wait_until(lock, due, [&] { return s.stopping.load(); });
    };
    const auto write = [&] {
        if (!pace.waitUntilDue(sleepUntil) || s.stopping)
            return PcmSink::Write::Stopped;
        s.writeInFlight = ++writes;
        const PcmSink::Write how = s.sink->write(block.data(), frames, s.stopping, error);
        s.writeInFlight = 0;
        if (how == PcmSink::Write::Done)
            pace.wrote(frames, s.sink->lastWriteWaited(), Clock::now());
        return how;
    };
    PcmSink::Write how = PcmSink::Write::Done;
    for (int i = 0; i < s.sink->primeBlocks() && how == PcmSink::Write::Done && !s.stopping; ++i)
        how = write();
    while (how == PcmSink::Write::Done && !s.stopping) {
        {
            std::lock_guard<std::mutex> lock(s.clientMutex);
            if (s.clientGone || !s.pull)
                return;
            s.pull(block.data(), frames);
        }
        how = write();
    }
    if ((how == PcmSink::Write::Failed || how == PcmSink::Write::Stalled) && !s.stopping)
        reportFailure(s, how, error);
}

// Watches the stream's writes from outside them: one write in the output's
// hands for `limit` ends play as a stall, reported once. The stream's thread
// is not touched; it stops at its next look, whenever its write returns.
void watch(StreamState& s, PlaybackThread& thread)
{
    std::chrono::milliseconds limit {};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        limit = s.stallLimit;  // the open output's own
    }
    const auto tick = std::clamp(limit / 8, std::chrono::milliseconds(1), kWatchTickAtMost);
    // Only time in which the process ran counts toward a stall.
    RunningClock clock(tick);
    uint64_t seen = 0;
    auto since = clock.look();
    while (thread.sleepUntil(Clock::now() + tick)) {
        const uint64_t write = s.writeInFlight;
        const auto ran = clock.look();
        if (write == 0 || write != seen) {
            seen = write;
            since = ran;
            continue;
        }
        if (ran - since < limit)
            continue;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            if (s.stopping)
                return;  // ending anyway, and not for a stall
            s.stopping = true;
        }
        s.changed.notify_all();
        reportFailure(s, PcmSink::Write::Stalled,
                      QStringLiteral("it has taken no samples for %1 ms (its write has not come back)")
                          .arg(limit.count()));
        return;
    }
}

// Waits until no earlier stream of the same output holds it any more: one
// that was let go while its open ran, or while it closed the output, ends
// once that open or close returns, within its bound. False when the output
// is held for good (also once such a bound has passed) or the stream is
// closed meanwhile.
bool waitForEarlierStreams(StreamState& s)
{
    while (abandonedStreams(s.key) > 0) {
        if (heldForGood(s.key))
            return false;
        std::unique_lock<std::mutex> lock(s.mutex);
        if (s.changed.wait_for(lock, std::chrono::milliseconds(10), [&] { return s.stopping.load(); }))
            return false;
    }
    return true;
}

void run(const std::shared_ptr<StreamState>& s)
{
    blockSigpipe();
    if (!waitForEarlierStreams(*s)) {
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            s->error = QStringLiteral("it is still held by a stream that did not let go");
        }
        setPhase(*s, StreamState::Phase::Refused);
        setPhase(*s, StreamState::Phase::Done);
        return;
    }
    int frames = 0;
    double sampleRate = 0.0;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        frames = s->frames;
        sampleRate = s->sampleRate;
    }
    QString error;
    const bool opened = s->sink->open(frames, sampleRate, error);
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->frames = frames;
        s->error = error;
        if (opened)
            s->stallLimit = s->sink->stallLimit();
    }
    if (!opened) {
        setPhase(*s, StreamState::Phase::Refused);
        setPhase(*s, StreamState::Phase::Done);
        return;
    }
    // What the pace lets the stream write ahead of the clock: the primed
    // blocks and the one in hand.
    qDebug().noquote() << QStringLiteral("%1 is open: blocks of %2 frames, %3 of them primed")
                              .arg(s->sink->describe())
                              .arg(frames)
                              .arg(std::max(0, s->sink->primeBlocks()));
    setPhase(*s, StreamState::Phase::Open);
    bool startNow = false;
    {
        std::unique_lock<std::mutex> lock(s->mutex);
        s->changed.wait(lock, [&] { return s->started || s->stopping; });
        startNow = s->started && !s->stopping;
    }
    if (startNow)
        play(*s, frames, sampleRate);
    setPhase(*s, StreamState::Phase::Closing);
    s->sink->close();
    setPhase(*s, StreamState::Phase::Done);
}

// Waits until no stream given up holds the output for good, at most
// `limit`; false when one still does. (Opens of it that still run within
// their bound are waited for on the new stream's thread.)
bool waitUntilNotHeldForGood(const QString& key, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (heldForGood(key)) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SinkPlayback final : public PcmPlayback {
public:
    SinkPlayback(std::unique_ptr<PcmSink> sink, const QString& key)
        : m_state(std::make_shared<StreamState>(std::move(sink), key))
    { }
    ~SinkPlayback() override { close(); }

    // Waits kOpenQuickAnswer for the open's answer and lets it answer later.
    bool open(int& frames, double sampleRate) override
    {
        if (m_used || frames <= 0 || !(sampleRate >= 1.0 && sampleRate <= 1e6))
            return false;
        m_used = true;
        StreamState& s = *m_state;
        // A stream given up a moment ago may just be ending late; give it
        // that time once more, and refuse to share the output otherwise.
        if (!waitUntilNotHeldForGood(s.key, kLetGoTime)) {
            qWarning().noquote() << s.sink->describe()
                                 << "is still held by a stream that did not let go; not opened";
            return false;
        }
        if (abandonedStreams(s.key) > 0)
            qDebug().noquote() << s.sink->describe() << "waits for its earlier stream to let go";
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.frames = frames;
            s.sampleRate = sampleRate;
            s.openBound = Clock::now() + kOpenAnswerTime;
        }
        m_thread = std::thread(run, m_state);
        bool answered = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            answered = s.changed.wait_for(lock, kOpenQuickAnswer,
                                          [&] { return s.phase != StreamState::Phase::Opening; });
            if (answered && s.phase == StreamState::Phase::Open) {
                frames = s.frames;
                m_open = true;
                return true;
            }
        }
        if (answered) {
            qDebug().noquote() << s.sink->describe() << "did not open:" << s.error;
            m_thread.join();
            return false;
        }
        qDebug().noquote() << s.sink->describe() << "has not answered its open yet; play starts when it does";
        m_openDeadline = std::chrono::steady_clock::now() + kOpenAnswerTime - kOpenQuickAnswer;
        m_lateOpen = true;
        m_open = true;
        return true;
    }

    bool opening() const override
    {
        if (!m_lateOpen)
            return false;
        std::lock_guard<std::mutex> lock(m_state->mutex);
        return m_state->phase == StreamState::Phase::Opening;
    }

    bool start(Pull pull, Failed failed) override
    {
        if (!m_open || m_started || !pull)
            return false;
        StreamState& s = *m_state;
        {
            std::lock_guard<std::mutex> clientLock(s.clientMutex);
            s.pull = std::move(pull);
            s.failed = std::move(failed);
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.started = true;
        }
        s.changed.notify_all();
        m_started = true;
        // One watcher: the answer of an open that may answer late, then the
        // writes.
        m_watchdog.start([state = m_state, this, late = m_lateOpen, deadline = m_openDeadline] {
            if (!late || watchLateOpen(state, deadline))
                watch(*state, m_watchdog);
        });
        return true;
    }

    void close() override
    {
        m_open = false;
        // letGo first: its stop also ends the watcher's wait for a late open.
        if (m_thread.joinable())
            letGo();
        m_watchdog.stop();
    }

private:
    // Cuts the client off, then waits up to kLetGoTime for the thread; a
    // thread that does not end is left to end on its own. One whose open
    // still runs within its bound is not waited for: it closes the output
    // once the open returns, and a new stream of the output waits for that.
    // One that is closing the output is held with kCloseAnswerTime as its
    // bound: a new stream of the output waits for the close in the same way.
    void letGo()
    {
        StreamState& s = *m_state;
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.stopping = true;
        }
        s.changed.notify_all();
        s.sink->cancelOpen();
        {
            // Waits for a pull in flight (the client's render, never the
            // output) and keeps every later one out.
            std::lock_guard<std::mutex> clientLock(s.clientMutex);
            s.clientGone = true;
            s.pull = nullptr;
            s.failed = nullptr;
        }
        bool ended = false;
        bool opening = false;
        bool closing = false;
        {
            std::unique_lock<std::mutex> lock(s.mutex);
            opening = s.phase == StreamState::Phase::Opening && !s.givenUp && Clock::now() < s.openBound;
            ended = !opening &&
                    s.changed.wait_for(lock, kLetGoTime, [&] { return s.phase == StreamState::Phase::Done; });
            closing = s.phase == StreamState::Phase::Closing;
            if (!ended && !s.givenUp) {  // a late open may have been given up already
                s.givenUp = true;
                s.heldAs = opening ? s.openBound : closing ? closeBound() : kStuckHold;
                hold(s.key, s.heldAs);
            }
        }
        if (ended) {
            m_thread.join();
            return;
        }
        if (opening)
            qDebug().noquote() << s.sink->describe()
                               << "is let go while its open still runs; it is closed once the open returns";
        else if (closing)
            qDebug().noquote() << s.sink->describe()
                               << "is let go while it closes the output; a new stream of it waits for that";
        else
            qWarning().noquote() << s.sink->describe() << "did not let go within" << kLetGoTime.count()
                                 << "ms; it is given up and left to end on its own";
        m_thread.detach();
    }

    std::shared_ptr<StreamState> m_state;
    std::thread m_thread;
    PlaybackThread m_watchdog;  // from start: a late open's answer, then stalls
    std::chrono::steady_clock::time_point m_openDeadline;
    bool m_lateOpen = false;
    bool m_used = false;
    bool m_open = false;
    bool m_started = false;
};

}  // namespace

std::chrono::milliseconds PcmSink::stallLimit() const
{
    return kStallLimit;
}

std::unique_ptr<PcmPlayback> makeSinkPlayback(std::unique_ptr<PcmSink> sink, const QString& key)
{
    return std::make_unique<SinkPlayback>(std::move(sink), key);
}

int abandonedStreams()
{
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    int n = 0;
    for (const auto& holds : a.held)
        n += int(holds.size());
    return n;
}

int abandonedStreams(const QString& key)
{
    Abandoned& a = abandoned();
    std::lock_guard<std::mutex> lock(a.mutex);
    return int(a.held.value(key).size());
}

}  // namespace krm::platform
