/*
 * Spawns the helper's children with standard output on a non-blocking pipe and turns that output
 * into lines, under bounds on bytes, line length and time. Each started child is later killed if
 * still running, reaped and its pipe closed by killHelper, which HelperLines calls from finish and
 * its destructor. A caller starts a HelperLines, then alternates step (reap, read, hand over
 * lines, apply bounds) with waitForAny, which polls the pipes until the earliest wakeAt;
 * runHelperLines is that loop for one child. The text helpers percent-encode texts and decode them
 * strictly, taking only exactly what the encoding makes.
 */
#include "HelperChild.h"

#include "ChildConfinement.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krm::platform {

bool startHelper(const QByteArray& program, const QList<QByteArray>& args, HelperChild& child)
{
    int pipeFds[2];
    // Both ends close on exec, so other children of the program never inherit them; the dup2 below
    // gives the child a fresh standard output without that flag, so it keeps exactly one write
    // end.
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
    // The path is used as given, not searched in PATH, and is also the child's argv[0];
    // posix_spawn returns its error rather than setting errno.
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

bool isPercentEncoded(const QByteArray& bytes)
{
    const auto unreserved = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '.' || c == '_' || c == '~';
    };
    const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
    // Example: "a%2Fb" passes; "%41" fails because 'A' is written as itself; "%2f" fails because
    // only uppercase hex digits are taken; a trailing "%4" fails on the length test.
    for (int i = 0; i < bytes.size(); ++i) {
        if (unreserved(bytes[i]))
            continue;
        // An escape, never of a byte that is written as itself.
        if (bytes[i] != '%' || i + 2 >= bytes.size() || !hex(bytes[i + 1]) || !hex(bytes[i + 2]) ||
            unreserved(char(QByteArray::fromHex(bytes.mid(i + 1, 2)).at(0))))
            return false;
        i += 2;
    }
    // An empty input is refused, so decodeChildText never yields an empty text.
    return !bytes.isEmpty();
}

QString oneLineText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            out += QStringLiteral("\\r");
        else if (c.category() == QChar::Other_Control)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QByteArray encodeChildText(const QString& text)
{
    return text.toUtf8().toPercentEncoding();
}

bool decodeChildText(const QByteArray& encoded, QString& text)
{
    if (!isPercentEncoded(encoded))
        return false;
    // Example: "%C3" alone gives the byte C3, which decodes to U+FFFD, whose UTF-8 EF BF BD
    // differs, so it is refused.
    const QByteArray bytes = QByteArray::fromPercentEncoding(encoded);
    const QString decoded = QString::fromUtf8(bytes);
    // Bytes that are not UTF-8 come back as U+FFFD, and a NUL ends the
    // text: neither gives the same bytes again.
    if (decoded.toUtf8() != bytes || std::any_of(decoded.begin(), decoded.end(), [](QChar c) {
            return c.category() == QChar::Other_Control;
        }))
        return false;
    text = decoded;
    return true;
}

void killHelper(HelperChild& child)
{
    if (child.pid > 0) {
        ::kill(child.pid, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught, so this wait ends; it is retried only on interruption, and the
        // reaping leaves no zombie.
        while (::waitpid(child.pid, &status, 0) < 0 && errno == EINTR) { }
    }
    if (child.out >= 0)
        ::close(child.out);
    // The reset to pid and descriptor -1 makes a second call (finish, then the destructor) do
    // nothing.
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

HelperLines::HelperLines(const LinesBounds& bounds, std::function<bool(const QByteArray&)> onLine)
    : m_bounds(bounds), m_onLine(std::move(onLine))
{ }

HelperLines::~HelperLines()
{
    killHelper(m_child);
}

bool HelperLines::start(const QByteArray& program, const QList<QByteArray>& args)
{
    if (!startHelper(program, args, m_child)) {
        m_ended = true;
        m_end.kind = LinesEnd::Kind::NotStarted;
        m_end.detail = QStringLiteral("could not be started");
        return false;
    }
    // Both clocks start here, so the quiet bound counts from the start until the first line handed
    // over.
    m_started = m_heardFrom = HelperClock::now();
    return true;
}

bool HelperLines::step()
{
    if (m_ended)
        return true;
    bool reaped = false;
    int status = -1;
    // WNOHANG returns 0 while the child runs; any error but EINTR counts as an end with status -1,
    // and clearing pid keeps killHelper from signalling a number that may belong to another
    // process by then.
    const pid_t r = ::waitpid(m_child.pid, &status, WNOHANG);
    if (r == m_child.pid || (r < 0 && errno != EINTR)) {
        reaped = true;
        m_child.pid = -1;  // nothing left to kill
        if (r < 0)
            status = -1;
    }
    // Read after the reaping: what it wrote before it ended is in the pipe
    // by now. Past the byte bound nothing more is handed over, but a line
    // too long in what was read is named as the cause: which bound a flood
    // meets does not depend on how it was cut into reads.
    const bool overBytes = !readAvailable();
    const int before = m_lines;
    switch (handOverLines(overBytes)) {
    case Lines::Taken:
        break;
    case Lines::Enough:
        return finish(LinesEnd::Kind::Stopped, QString());
    case Lines::TooLong:
        return finish(LinesEnd::Kind::Flooded,
                      QStringLiteral("wrote a line longer than %1 bytes").arg(m_bounds.maxLine));
    }
    // With overBytes set, handOverLines only checked lengths and handed nothing over, so a
    // too-long line takes precedence over the byte flood.
    if (overBytes)
        return finish(LinesEnd::Kind::Flooded,
                      QStringLiteral("wrote more than %1 bytes").arg(m_bounds.maxBytes));
    const auto now = HelperClock::now();
    // Only lines handed over reset the quiet clock; a confinement line does not.
    if (m_lines != before)
        m_heardFrom = now;
    // Tested after reading, so the child's last complete lines reach onLine before Exited; the end
    // is reported even while another process still holds the pipe open.
    if (reaped) {
        m_end.waitStatus = status;
        return finish(LinesEnd::Kind::Exited, describeEnd(status));
    }
    // When several time bounds have passed, quiet is named first, then run, then deadline.
    if (now >= m_heardFrom + m_bounds.quiet)
        return finish(LinesEnd::Kind::TimedOut,
                      QStringLiteral("did not answer within %1 ms").arg(m_bounds.quiet.count()));
    if (now >= m_started + m_bounds.run)
        return finish(LinesEnd::Kind::TimedOut,
                      QStringLiteral("did not end within %1 ms").arg(m_bounds.run.count()));
    if (now >= m_bounds.deadline)
        return finish(LinesEnd::Kind::TimedOut, QStringLiteral("was stopped at the end of its time"));
    return false;
}

void HelperLines::stop(LinesEnd::Kind kind, const QString& detail)
{
    if (!m_ended)
        finish(kind, detail);
}

int HelperLines::pollFd() const
{
    // After end of file the pipe would make poll return at once on every call; poll ignores a
    // negative descriptor, and wakeAt's 5 ms then drives the checks.
    return m_ended || m_endOfFile ? -1 : m_child.out;
}

HelperClock::time_point HelperLines::wakeAt() const
{
    // A child whose output has closed but that runs on is looked at again
    // soon for its end.
    const auto now = HelperClock::now();
    const auto soon = now + std::chrono::milliseconds(m_endOfFile ? 5 : 20);
    return std::min({m_heardFrom + m_bounds.quiet, m_started + m_bounds.run, m_bounds.deadline, soon});
}

bool HelperLines::readAvailable()
{
    // Reads until the pipe is empty for now (EAGAIN breaks), retrying on EINTR; the read that
    // crosses maxBytes is still kept in m_pending before false is returned, e.g. a total of
    // 1048577 with the default bound.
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

HelperLines::Lines HelperLines::handOverLines(bool onlyCheck)
{
    int from = 0;
    Lines result = Lines::Taken;
    for (int newline; (newline = m_pending.indexOf('\n', from)) >= 0; from = newline + 1) {
        // The length excludes the newline: a line of exactly maxLine bytes is taken, one byte more
        // is TooLong.
        if (newline - from > m_bounds.maxLine) {
            result = Lines::TooLong;
            break;
        }
        if (onlyCheck)
            continue;
        const QByteArray line = m_pending.mid(from, newline - from);
        // Not an answer to what the child was asked: it does not count
        // against the quiet bound.
        ChildConfinement confinement;
        // Any first line sets m_firstLine, so only the very first line can be taken as
        // confinement; a later one of the same form goes to onLine.
        if (!m_firstLine && readConfinementLine(line, confinement)) {
            m_firstLine = true;
            noteChildConfinement(confinement);
            continue;
        }
        m_firstLine = true;
        ++m_lines;
        if (!m_onLine(line)) {
            result = Lines::Enough;
            break;
        }
    }
    // An unfinished tail longer than maxLine also counts, so a child cannot grow one line up to
    // maxBytes; after a break, `from` still points at the line that stopped the loop, since break
    // skips the increment, so it stays in m_pending.
    if (result == Lines::Taken && m_pending.size() - from > m_bounds.maxLine)
        result = Lines::TooLong;
    m_pending.remove(0, from);
    return result;
}

bool HelperLines::finish(LinesEnd::Kind kind, const QString& detail)
{
    killHelper(m_child);  // reaps one still running, closes the pipe
    m_ended = true;
    m_end.kind = kind;
    m_end.detail = detail;
    // Always true, so step can return finish's result as its own.
    return true;
}

void waitForAny(const std::vector<HelperLines*>& runs)
{
    std::vector<pollfd> fds;
    auto until = HelperClock::time_point::max();
    for (HelperLines* run : runs) {
        // A run already ended returns at once so its caller can step it without a wait.
        if (run->ended())
            return;
        fds.push_back({run->pollFd(), POLLIN, 0});
        until = std::min(until, run->wakeAt());
    }
    if (fds.empty())
        return;
    // The cast truncates, so 1 ms is added to avoid waking just before the time and spinning; the
    // clamp keeps the wait between 1 and 20 ms, even for a time already past.
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - HelperClock::now()) +
                      std::chrono::milliseconds(1);
    ::poll(fds.data(), nfds_t(fds.size()), int(std::clamp<int64_t>(wait.count(), 1, 20)));
}

LinesEnd runHelperLines(const QByteArray& program, const QList<QByteArray>& args, const LinesBounds& bounds,
                        const std::function<bool(const QByteArray&)>& onLine)
{
    HelperLines run(bounds, onLine);
    if (run.start(program, args)) {
        // Stepping before the first wait takes what is already there.
        while (!run.step())
            waitForAny({&run});
    }
    return run.end();
}

}  // namespace krm::platform
