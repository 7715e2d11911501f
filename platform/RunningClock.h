#pragma once
// Time in which the process ran, told apart from time in which it stood
// still: stopped by SIGSTOP or Ctrl+Z, held by a debugger, frozen with its
// cgroup. Every span the program measures on its own and acts on (how long
// an output has taken no samples, how far a paced stream may write, how
// long a server may take to answer, how long a run may take to end) counts
// only running time: while the process stands, nothing of it can have
// waited or answered, and once it goes on it goes on from where it stood,
// with no time to catch up and none that has run out.
//
// The system says nowhere how long a process stood: a stopped process's
// threads do not run, so its clocks see a stop only as one long step
// between two looks (a debugger's hold sends no SIGCONT, so noting that
// signal would miss it). One thread looks at a clock, at least every
// `lookEvery` while the process runs; a step between two looks longer than
// that by more than kStoodStill is time in which the process stood still,
// and counts nothing, the whole step (the bit of it that ran before the
// stop is not known, so it is not counted either: a span measured so is
// never longer than the time that really ran). A stop shorter than
// kStoodStill counts as running time; so does a thread that the machine
// keeps from running for less, and one kept from it for longer counts as
// one that stood still.
//
// Header only, without Qt: the output drivers, plugins of their own, use it
// too. Not thread-safe: one thread looks at one clock.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace krm::platform {

// A step between two looks longer than the looker's own interval by more
// than this is time in which the process stood still.
constexpr std::chrono::milliseconds kStoodStill {1000};

class RunningClock {
public:
    using Clock = std::chrono::steady_clock;

    // Counts from `start`; the looker looks at least every `lookEvery`
    // (0: every moment, e.g. a thread that wakes every few milliseconds).
    explicit RunningClock(Clock::duration lookEvery = Clock::duration::zero(),
                          Clock::time_point start = Clock::now())
        : m_lookEvery(lookEvery), m_last(start)
    { }

    // Looks at the clock at `now` (a moment before the last look counts as
    // the last look): the time run since the start.
    Clock::duration look(Clock::time_point now = Clock::now())
    {
        const Clock::duration step = now > m_last ? now - m_last : Clock::duration::zero();
        m_last = now > m_last ? now : m_last;
        m_stoodStill = step > m_lookEvery + kStoodStill;
        if (!m_stoodStill)
            m_ran += step;
        return m_ran;
    }

    // look() in whole milliseconds.
    std::chrono::milliseconds ran(Clock::time_point now = Clock::now())
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(look(now));
    }

    // The last look found that the process had stood still since the one
    // before it.
    bool stoodStill() const { return m_stoodStill; }

    // The moment at which the running time reaches `ran` if the process
    // runs on from the last look; the last look or earlier when it has been
    // reached already.
    Clock::time_point when(Clock::duration ran) const { return m_last + (ran - m_ran); }

private:
    Clock::duration m_lookEvery;
    Clock::time_point m_last;
    Clock::duration m_ran {};
    bool m_stoodStill = false;
};

// Waits on `changed`, with `lock` held, until `done()` holds or `bound` of
// the process's running time has passed, looking at the clock at least
// every `lookEvery` (so that a stop of the process stands out from its
// looks); whether `done()` holds.
template <typename Done>
bool waitRunningTime(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     RunningClock::Clock::duration bound, RunningClock::Clock::duration lookEvery, Done done)
{
    RunningClock clock(lookEvery);
    for (auto ran = clock.look(); ran < bound && !done(); ran = clock.look())
        changed.wait_for(lock, std::min(bound - ran, lookEvery), done);
    return done();
}

}  // namespace krm::platform
