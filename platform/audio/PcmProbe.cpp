#include "PcmProbe.h"

#include "HelperChild.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krm::platform {

namespace {

struct Child {
    QString name;
    HelperChild process;
    HelperClock::time_point started;
    HelperClock::time_point deadline;
};

QString readAll(int fd)
{
    QByteArray text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, int(n));
            if (text.size() < 4096)  // the reason is a line; anything more is not
                continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return QString::fromLocal8Bit(text).trimmed();
}

bool spawn(const QByteArray& program, const QString& name, ProbeDemand demand, Child& child)
{
    const QByteArray mode = demand == ProbeDemand::RealTime ? "--real-time" : "--opens";
    if (!startHelper(program, {mode, name.toLocal8Bit()}, child.process))
        return false;
    child.name = name;
    return true;
}

ProbeResult verdictOf(int status, const QString& said)
{
    ProbeResult result;
    if (WIFEXITED(status)) {
        const int code = WEXITSTATUS(status);
        result.verdict = code == 0   ? ProbeVerdict::Plays
                         : code == 1 ? ProbeVerdict::Refused
                                     : ProbeVerdict::NotRun;
        result.detail = code <= 1 ? said : QStringLiteral("the check could not run (status %1)").arg(code);
    } else if (WIFSIGNALED(status)) {
        result.verdict = ProbeVerdict::Crashed;
        result.detail = QStringLiteral("its check ") + describeEnd(status);
    }
    return result;
}

}  // namespace

QString pcmProbeProgramPath()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.symLinkTarget()).absolutePath() + QLatin1Char('/') +
           QLatin1String(kPcmProbeProgram);
}

QHash<QString, ProbeResult> probePcmsInChildren(const QStringList& names, ProbeDemand demand,
                                                std::chrono::milliseconds limit, int parallel,
                                                const std::atomic<bool>* cancel,
                                                HelperClock::time_point until)
{
    QHash<QString, ProbeResult> results;
    const QString path = pcmProbeProgramPath();
    const QByteArray program = QFile::encodeName(path);
    if (!QFileInfo(path).isExecutable()) {
        for (const QString& name : names)
            results.insert(name, {ProbeVerdict::NotRun, QStringLiteral("%1 is missing").arg(path)});
        return results;
    }
    int next = 0;
    std::vector<Child> running;
    while (next < names.size() || !running.empty()) {
        const bool cancelled = cancel && cancel->load();
        const auto now = HelperClock::now();
        // A check starts only while its whole limit fits before `until`:
        // none is cut by the common bound half-way into a sound server's
        // handshake (a client killed there may hold the server up).
        const bool late = until - now < limit;
        while (!cancelled && !late && next < names.size() && int(running.size()) < std::max(1, parallel)) {
            Child child;
            const QString& name = names[next++];
            if (!spawn(program, name, demand, child)) {
                results.insert(name,
                               {ProbeVerdict::NotRun, QStringLiteral("%1 could not be started").arg(path)});
                continue;
            }
            child.deadline = now + limit;
            child.started = now;
            running.push_back(child);
        }
        while ((cancelled || late) && next < names.size())
            results.insert(
                names[next++],
                cancelled
                    ? ProbeResult {ProbeVerdict::TimedOut, QStringLiteral("its check was called off")}
                    : ProbeResult {ProbeVerdict::NotRun, QStringLiteral("its check got no turn in time")});
        bool ended = false;
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            const pid_t r = ::waitpid(it->process.pid, &status, WNOHANG);
            ProbeResult result;
            if (r == it->process.pid) {
                it->process.pid = -1;
                result = verdictOf(status, readAll(it->process.out));
            } else if (r < 0 && errno != EINTR) {
                it->process.pid = -1;
                result = {ProbeVerdict::NotRun, QStringLiteral("its check was lost")};
            } else if (cancelled || HelperClock::now() >= it->deadline) {
                const auto ran =
                    std::chrono::duration_cast<std::chrono::milliseconds>(HelperClock::now() - it->started);
                result = {ProbeVerdict::TimedOut,
                          cancelled
                              ? QStringLiteral("its check was called off")
                              : QStringLiteral("it did not answer within %1 ms").arg(qlonglong(ran.count()))};
            } else {
                ++it;
                continue;
            }
            killHelper(it->process);
            results.insert(it->name, result);
            it = running.erase(it);
            ended = true;
        }
        if (!ended && !running.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return results;
}

}  // namespace krm::platform
