#include "HelperChild.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krm::platform {

bool startHelper(const QByteArray& program, const QList<QByteArray>& args, HelperChild& child)
{
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Read without waiting: a server a plugin started (a sound server's
    // autospawn) may hold the child's standard output long after it ended.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.constData()));
    for (const QByteArray& arg : args)
        argv.push_back(const_cast<char*>(arg.constData()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.constData(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (r != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    child.pid = pid;
    child.out = pipeFds[0];
    return true;
}

void killHelper(HelperChild& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) { }
    }
    if (child.out >= 0)
        ::close(child.out);
    child = HelperChild();
}

QString describeEnd(int waitStatus)
{
    if (WIFSIGNALED(waitStatus))
        return QStringLiteral("crashed (%1)").arg(QString::fromLocal8Bit(strsignal(WTERMSIG(waitStatus))));
    if (WIFEXITED(waitStatus))
        return QStringLiteral("ended with status %1").arg(WEXITSTATUS(waitStatus));
    return QStringLiteral("was lost");
}

namespace {

// The lines of one child as they come, within the bounds of its run.
class LineReader {
public:
    LineReader(HelperChild& child, const LinesBounds& bounds,
               const std::function<bool(const QByteArray&)>& onLine)
        : m_child(child), m_bounds(bounds), m_onLine(onLine)
    { }

    LinesEnd run()
    {
        const auto started = HelperClock::now();
        auto heardFrom = started;
        bool reaped = false;
        int status = -1;
        for (;;) {
            if (!reaped) {
                const pid_t r = ::waitpid(m_child.pid, &status, WNOHANG);
                if (r == m_child.pid || (r < 0 && errno != EINTR)) {
                    reaped = true;
                    m_child.pid = -1;  // nothing left to kill
                    if (r < 0)
                        status = -1;
                }
            }
            // Read after the reaping: what it wrote before it ended is in
            // the pipe by now. Past the byte bound nothing more is handed over, but a line
            // too long in what was read is named as the cause: which bound
            // a flood meets does not depend on how it was cut into reads.
            const bool overBytes = !readAvailable();
            const int before = m_lines;
            switch (handOverLines(overBytes)) {
            case Lines::Taken:
                break;
            case Lines::Enough:
                return killed(LinesEnd::Kind::Stopped, QString());
            case Lines::TooLong:
                return killed(LinesEnd::Kind::Flooded,
                              QStringLiteral("wrote a line longer than %1 bytes").arg(m_bounds.maxLine));
            }
            if (overBytes)
                return killed(LinesEnd::Kind::Flooded,
                              QStringLiteral("wrote more than %1 bytes").arg(m_bounds.maxBytes));
            const auto now = HelperClock::now();
            if (m_lines != before)
                heardFrom = now;
            if (reaped) {
                LinesEnd end;
                end.kind = LinesEnd::Kind::Exited;
                end.waitStatus = status;
                end.detail = describeEnd(status);
                killHelper(m_child);  // closes the pipe
                return end;
            }
            const auto silentUntil = heardFrom + m_bounds.quiet;
            const auto runUntil = started + m_bounds.run;
            if (now >= silentUntil)
                return killed(LinesEnd::Kind::TimedOut,
                              QStringLiteral("did not answer within %1 ms").arg(m_bounds.quiet.count()));
            if (now >= runUntil)
                return killed(LinesEnd::Kind::TimedOut,
                              QStringLiteral("did not end within %1 ms").arg(m_bounds.run.count()));
            if (now >= m_bounds.deadline)
                return killed(LinesEnd::Kind::TimedOut, QStringLiteral("was stopped at the end of its time"));
            const auto until = std::min({silentUntil, runUntil, m_bounds.deadline});
            const auto wait = std::min(std::chrono::duration_cast<std::chrono::milliseconds>(until - now) +
                                           std::chrono::milliseconds(1),
                                       std::chrono::milliseconds(20));
            if (m_endOfFile) {
                // Its output has closed but it runs on: wait for its end.
                std::this_thread::sleep_for(std::min(wait, std::chrono::milliseconds(5)));
            } else {
                pollfd p {m_child.out, POLLIN, 0};
                ::poll(&p, 1, int(std::max<int64_t>(1, wait.count())));
            }
        }
    }

private:
    // False once the child has written more than it may (what it wrote
    // up to there is kept, for the lines to be checked).
    bool readAvailable()
    {
        char buffer[4096];
        while (!m_endOfFile) {
            const ssize_t n = ::read(m_child.out, buffer, sizeof buffer);
            if (n > 0) {
                m_total += n;
                m_pending.append(buffer, int(n));
                if (m_total > m_bounds.maxBytes)
                    return false;
            } else if (n == 0) {
                m_endOfFile = true;
            } else if (errno != EINTR) {
                break;  // nothing more for now
            }
        }
        return true;
    }

    enum class Lines { Taken, Enough, TooLong };

    // Hands over the complete lines (none when `onlyCheck`); a line longer
    // than the bound, complete or not, is never handed over.
    Lines handOverLines(bool onlyCheck)
    {
        int from = 0;
        Lines result = Lines::Taken;
        for (int newline; (newline = m_pending.indexOf('\n', from)) >= 0; from = newline + 1) {
            if (newline - from > m_bounds.maxLine) {
                result = Lines::TooLong;
                break;
            }
            if (onlyCheck)
                continue;
            ++m_lines;
            if (!m_onLine(m_pending.mid(from, newline - from))) {
                result = Lines::Enough;
                break;
            }
        }
        if (result == Lines::Taken && m_pending.size() - from > m_bounds.maxLine)
            result = Lines::TooLong;
        m_pending.remove(0, from);
        return result;
    }

    LinesEnd killed(LinesEnd::Kind kind, const QString& detail)
    {
        killHelper(m_child);
        LinesEnd end;
        end.kind = kind;
        end.detail = detail;
        return end;
    }

    HelperChild& m_child;
    const LinesBounds& m_bounds;
    const std::function<bool(const QByteArray&)>& m_onLine;
    QByteArray m_pending;
    qint64 m_total = 0;
    int m_lines = 0;
    bool m_endOfFile = false;
};

}  // namespace

LinesEnd runHelperLines(const QByteArray& program, const QList<QByteArray>& args, const LinesBounds& bounds,
                        const std::function<bool(const QByteArray&)>& onLine)
{
    HelperChild child;
    if (!startHelper(program, args, child)) {
        LinesEnd end;
        end.detail = QStringLiteral("could not be started");
        return end;
    }
    return LineReader(child, bounds, onLine).run();
}

}  // namespace krm::platform
