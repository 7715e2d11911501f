#include "RealTimePace.h"

namespace krm::platform {

namespace {

// Seconds as the clock's duration.
RealTimePace::Clock::duration seconds(double s)
{
    return std::chrono::duration_cast<RealTimePace::Clock::duration>(std::chrono::duration<double>(s));
}

}  // namespace

void RealTimePace::wrote(int64_t frames, bool waited, Clock::time_point now)
{
    if (!m_started) {
        // A write comes at least once a block's time while the stream runs.
        m_clock = RunningClock(m_rate > 0.0 ? seconds(double(std::max<int64_t>(0, frames)) / m_rate)
                                            : Clock::duration::zero(),
                               now);
    }
    const Clock::duration ran = m_clock.look(now);
    if (!m_started || waited) {
        // The output took what it had at its own pace: the count starts
        // again from here, `lead` ahead at most.
        m_started = true;
        m_origin = ran;
        m_sent = waited ? 0 : frames;
        return;
    }
    m_sent += frames;
}

RealTimePace::Clock::time_point RealTimePace::due(Clock::time_point now)
{
    if (!m_started)
        return Clock::time_point {};
    m_clock.look(now);
    const int64_t ahead = m_sent - m_lead;
    if (ahead <= 0 || !(m_rate > 0.0))
        return m_clock.when(m_origin);
    return m_clock.when(m_origin + seconds(double(ahead) / m_rate));
}

}  // namespace krm::platform
