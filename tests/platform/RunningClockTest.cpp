// The process's running time: steps between looks count, a step that is
// longer than the looker's interval by more than kStoodStill counts
// nothing, and a moment in running time maps back onto the steady clock.
// Times are given to the clock, so nothing here depends on the machine.
#include "RunningClock.h"

#include "ProcessStop.h"

#include <gtest/gtest.h>

using namespace krm::platform;
using namespace std::chrono_literals;

namespace {

using Clock = RunningClock::Clock;

TEST(RunningClock, CountsStepsBetweenLooksButNotOneInWhichTheProcessStoodStill)
{
    struct Row {
        const char* name;
        Clock::duration lookEvery;
        Clock::duration step;  // after 100 ms of looks every 50 ms
        bool stoodStill;
    };
    const Row rows[] = {
        {"an ordinary look", 0ms, 50ms, false},
        {"late, but by no more than kStoodStill", 0ms, kStoodStill, false},
        {"a stop", 0ms, 5s, true},
        {"just over kStoodStill", 0ms, kStoodStill + 1ms, true},
        {"a looker that looks once a second, on time", 1s, 1s + 200ms, false},
        {"the same looker after a stop", 1s, 2s + 1ms, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const Clock::time_point t0 = Clock::now();
        RunningClock clock(r.lookEvery, t0);
        EXPECT_EQ(clock.look(t0 + 50ms), 50ms);
        EXPECT_EQ(clock.look(t0 + 100ms), 100ms);
        const Clock::duration ran = clock.look(t0 + 100ms + r.step);
        EXPECT_EQ(clock.stoodStill(), r.stoodStill);
        EXPECT_EQ(ran, r.stoodStill ? 100ms : 100ms + r.step);
        // The count goes on from where it stood.
        EXPECT_EQ(clock.look(t0 + 150ms + r.step), ran + 50ms);
        EXPECT_FALSE(clock.stoodStill());
        EXPECT_EQ(clock.ran(t0 + 150ms + r.step + 1500us),
                  std::chrono::duration_cast<std::chrono::milliseconds>(ran) + 51ms);
    }
}

TEST(RunningClock, MapsARunningTimeOntoTheSteadyClockFromTheLastLook)
{
    const Clock::time_point t0 = Clock::now();
    RunningClock clock(0ms, t0);
    clock.look(t0 + 200ms);
    clock.look(t0 + 10s);  // stood still: 200 ms run
    EXPECT_EQ(clock.when(300ms), t0 + 10s + 100ms) << "100 ms more running time from the last look";
    EXPECT_EQ(clock.when(200ms), t0 + 10s);
    EXPECT_EQ(clock.when(150ms), t0 + 10s - 50ms) << "reached already: at the last look or before";
    // A moment before the last look counts as the last look.
    EXPECT_EQ(clock.look(t0 + 5s), 200ms);
    EXPECT_FALSE(clock.stoodStill());
}

TEST(RunningClock, ARealStopOfTheProcessIsNotCounted)
{
    // A looker every 10 ms, as the output's watchdogs look, across a stop of
    // the whole process by SIGSTOP and SIGCONT.
    RunningClock clock(10ms);
    clock.look();
    const Clock::duration before = clock.look();
    const testutil::Stood stood = testutil::stopThisProcessFor(kStoodStill + 500ms);
    ASSERT_GT(stood.length(), kStoodStill + 10ms) << "the process was stopped";
    // The step across the stop counts nothing, the bit before it included.
    EXPECT_EQ(clock.look(), before);
    EXPECT_TRUE(clock.stoodStill());
}

}  // namespace
