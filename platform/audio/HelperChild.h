#pragma once
// Children of the helper program (PcmProbe.h) as the program runs them:
// standard output on a pipe of ours, read without waiting, standard input
// and standard error on /dev/null. A child is always reaped: killed when
// its bound has passed, never left to run on.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>

namespace krm::platform {

using HelperClock = std::chrono::steady_clock;

struct HelperChild {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, non-blocking
};

// Starts `program` with `args` as its arguments after its name. False (and
// `child` untouched) when it cannot be started.
bool startHelper(const QByteArray& program, const QList<QByteArray>& args, HelperChild& child);

// Kills a child still running, reaps it and closes its pipe.
void killHelper(HelperChild& child);

// How a reaped child ended (a status of waitpid), for log lines:
// "crashed (Aborted)", "ended with status 3".
QString describeEnd(int waitStatus);

// How one run of a child that writes lines ended.
struct LinesEnd {
    enum class Kind {
        Exited,      // it ended on its own (`waitStatus` says how)
        TimedOut,    // it outlived its deadline or fell silent: killed
        Flooded,     // it wrote more than it may: killed
        Stopped,     // the reader of its lines wanted no more (its last awaited
                     // line, or one it could not take): killed
        NotStarted,  // it could not be started
    };
    Kind kind = Kind::NotStarted;
    int waitStatus = 0;  // when Exited
    // For log lines: "crashed (Aborted)", "did not answer within 1500 ms",
    // "wrote more than 1048576 bytes", ...
    QString detail;
    bool exitedWith(int code) const
    {
        return kind == Kind::Exited && WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) == code;
    }
};

// Bounds on one run of a child that writes lines.
struct LinesBounds {
    HelperClock::time_point deadline = HelperClock::time_point::max();  // killed once this has passed
    std::chrono::milliseconds run = std::chrono::hours(1);              // killed after running this long
    std::chrono::milliseconds quiet = std::chrono::hours(1);  // killed after this long without a line
    qint64 maxBytes = 1 << 20;                                // killed once it has written more
    int maxLine = 1 << 14;  // killed when a line, complete or not, is longer (never handed over)
};

// Runs `program args`, handing each line it writes (without its newline)
// to `onLine` as soon as it is complete, and returns once it has ended and
// been reaped, or was killed at a bound or because `onLine` returned
// false. A last line without a newline is dropped. Blocks the calling
// thread at most until the deadline (plus the reaping of a killed child).
LinesEnd runHelperLines(const QByteArray& program, const QList<QByteArray>& args, const LinesBounds& bounds,
                        const std::function<bool(const QByteArray&)>& onLine);

}  // namespace krm::platform
