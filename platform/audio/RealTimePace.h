#pragma once
// Keeps a stream's writes to real time, for outputs that take every block
// at once (ALSA's null plugin behind a file tap, a file, an output without
// a device): after the first write at most `lead` frames ahead of the
// clock, at `rate` frames a second. A write the output itself made wait
// starts the count again from that moment, so an output whose clock runs a
// little faster than the system's is never held back; one that never waits
// gets no more than `rate` frames a second, plus `lead` once.
//
// The clock is the process's running time (RunningClock.h): time in which
// the process stood stopped is no time to write in, so after a stop the
// stream goes on at its rate from where it stands and never writes the
// stop's worth at once. In all, the frames written never exceed `rate`
// times the running time since the first write, plus `lead`, plus the
// first write's block.
//
// Use: waitUntilDue() before each write, wrote() after it. The writer
// writes blocks of the first write's size or smaller (a write comes at
// least once a block's time while the process runs: the running clock's
// looks).
#include "RunningClock.h"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace krm::platform {

class RealTimePace {
public:
    using Clock = std::chrono::steady_clock;

    // `rate` frames a second (0 or less: no pacing); `lead` frames ahead at
    // most (less than 0 counts as 0).
    RealTimePace(double rate, int64_t lead) : m_rate(rate), m_lead(std::max<int64_t>(0, lead)) { }

    // `frames` were written at `now`; `waited`: the output made the write
    // wait (it keeps time itself).
    void wrote(int64_t frames, bool waited, Clock::time_point now);
    // Looks at the clock at `now`: when the next write may be made (`now`
    // or earlier: at once). A wait that the process stood still in ends
    // late; asked again then, the moment has moved on by the stop.
    Clock::time_point due(Clock::time_point now);

    // Waits until the next write may be made, asking due() again after
    // every wait; `sleepUntil(Clock::time_point)` waits and answers false
    // when the writer is told to stop. False when told to stop.
    template <typename SleepUntil> bool waitUntilDue(SleepUntil sleepUntil)
    {
        for (;;) {
            const Clock::time_point now = Clock::now();
            const Clock::time_point at = due(now);
            if (at <= now)
                return true;
            if (!sleepUntil(at))
                return false;
        }
    }

private:
    double m_rate;
    int64_t m_lead;
    bool m_started = false;
    RunningClock m_clock;
    RunningClock::Clock::duration m_origin {};  // running time at which the count started
    int64_t m_sent = 0;                         // frames written since m_origin
};

}  // namespace krm::platform
