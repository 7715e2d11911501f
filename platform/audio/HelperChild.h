#pragma once
// Children of the helper program (PcmProbe.h) as the program runs them:
// standard output on a pipe of ours, read without waiting, standard input
// and standard error on /dev/null. A child is always reaped: killed when
// its bound has passed, never left to run on. A child's first line may
// tell how it is confined (ChildConfinement.h): that line is taken and
// logged here, the others go to the caller.
#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <functional>
#include <sys/types.h>
#include <sys/wait.h>
#include <vector>

namespace krm::platform {

using HelperClock = std::chrono::steady_clock;

struct HelperChild {
    pid_t pid = -1;
    int out = -1;  // read end of its standard output, non-blocking
};

// Starts `program` with `args` as its arguments after its name. False (and
// `child` untouched) when it cannot be started.
bool startHelper(const QByteArray& program, const QList<QByteArray>& args, HelperChild& child);

// Whether `bytes` is exactly what QByteArray::toPercentEncoding makes of
// some text that is not empty: the lines of the helper's children hold
// their texts so.
bool isPercentEncoded(const QByteArray& bytes);

// `text` on one line: a line break as \n, a carriage return as \r, any
// other control character as \x<hex> (a text without them stays as it is,
// so a text made so is not changed again).
QString oneLineText(const QString& text);

// A text of the program's as a child writes it in a line: its UTF-8 bytes,
// percent-encoded (empty for an empty text).
QByteArray encodeChildText(const QString& text);

// The text in `encoded` when `encoded` is exactly what encodeChildText
// makes of a text that is not empty and holds no control character (the
// children's texts never do): nothing else is taken, neither an escape of a
// byte that is not UTF-8 (the child writes U+FFFD as %EF%BF%BD) nor one of
// a NUL. False (and `text` untouched) otherwise.
bool decodeChildText(const QByteArray& encoded, QString& text);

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

// One run of a child that writes lines, stepped by its caller, so that one
// thread can watch several at once: start, then step until it says the
// run has ended, waiting in between with waitForAny. Each line the child
// writes (without its newline) goes to `onLine` as soon as it is complete;
// the run ends once the child has ended and been reaped, or was killed at a
// bound, because `onLine` returned false, or by stop. A first line that
// tells the child's confinement is logged (noteChildConfinement) and not
// handed over. A last line without a newline is not handed over (rest()
// holds it). Destruction kills and
// reaps a child still running. Not copyable; one thread at a time.
class HelperLines {
public:
    HelperLines(const LinesBounds& bounds, std::function<bool(const QByteArray&)> onLine);
    ~HelperLines();
    HelperLines(const HelperLines&) = delete;
    HelperLines& operator=(const HelperLines&) = delete;

    // False when it cannot be started (end() says NotStarted).
    bool start(const QByteArray& program, const QList<QByteArray>& args);
    // Takes what the child wrote and applies the bounds, without waiting.
    // True once the run has ended.
    bool step();
    // Ends the run now, killing the child (e.g. when called off).
    void stop(LinesEnd::Kind kind, const QString& detail);

    bool ended() const { return m_ended; }
    const LinesEnd& end() const { return m_end; }
    // What is left after the last complete line.
    const QByteArray& rest() const { return m_pending; }
    // For waiting: the descriptor to poll (-1: none), and when step() is
    // due at the latest.
    int pollFd() const;
    HelperClock::time_point wakeAt() const;

private:
    enum class Lines { Taken, Enough, TooLong };
    bool readAvailable();  // false once the child has written more than it may
    Lines handOverLines(bool onlyCheck);
    bool finish(LinesEnd::Kind kind, const QString& detail);

    const LinesBounds m_bounds;
    const std::function<bool(const QByteArray&)> m_onLine;
    HelperChild m_child;
    HelperClock::time_point m_started;
    HelperClock::time_point m_heardFrom;
    QByteArray m_pending;
    qint64 m_total = 0;
    int m_lines = 0;           // handed over
    bool m_firstLine = false;  // the first line has been read
    bool m_endOfFile = false;
    bool m_ended = false;
    LinesEnd m_end;
};

// Waits until one of `runs` has something to take or a bound to apply (at
// most 20 ms); at once when one has ended.
void waitForAny(const std::vector<HelperLines*>& runs);

// One run of `program args` from start to end (see HelperLines). Blocks
// the calling thread at most until the deadline (plus the reaping of a
// killed child).
LinesEnd runHelperLines(const QByteArray& program, const QList<QByteArray>& args, const LinesBounds& bounds,
                        const std::function<bool(const QByteArray&)>& onLine);

}  // namespace krm::platform
