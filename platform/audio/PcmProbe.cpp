#include "PcmProbe.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krm::platform {

namespace {

struct Child {
    QString name;
    pid_t pid = -1;
    int out = -1;  // read end of the child's stdout
    std::chrono::steady_clock::time_point deadline;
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
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    // Read without waiting: a server the plugin started (a sound server's
    // autospawn) may hold the child's standard output long after it ended.
    ::fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const QByteArray pcm = name.toLocal8Bit();
    const char* mode = demand == ProbeDemand::RealTime ? "--real-time" : "--opens";
    char* argv[] = {const_cast<char*>(program.constData()), const_cast<char*>(mode),
                    const_cast<char*>(pcm.constData()), nullptr};
    pid_t pid = -1;
    const int r = posix_spawn(&pid, program.constData(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (r != 0) {
        ::close(pipeFds[0]);
        return false;
    }
    child.name = name;
    child.pid = pid;
    child.out = pipeFds[0];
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
        result.detail =
            QStringLiteral("its check crashed (%1)").arg(QString::fromLocal8Bit(strsignal(WTERMSIG(status))));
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
                                                const std::atomic<bool>* cancel)
{
    using Clock = std::chrono::steady_clock;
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
        while (!cancelled && next < names.size() && int(running.size()) < std::max(1, parallel)) {
            Child child;
            const QString& name = names[next++];
            if (!spawn(program, name, demand, child)) {
                results.insert(name,
                               {ProbeVerdict::NotRun, QStringLiteral("%1 could not be started").arg(path)});
                continue;
            }
            child.deadline = Clock::now() + limit;
            running.push_back(child);
        }
        if (cancelled) {
            while (next < names.size())
                results.insert(names[next++],
                               {ProbeVerdict::TimedOut, QStringLiteral("its check was called off")});
        }
        bool ended = false;
        for (auto it = running.begin(); it != running.end();) {
            int status = 0;
            pid_t r = ::waitpid(it->pid, &status, WNOHANG);
            ProbeResult result;
            if (r == it->pid) {
                result = verdictOf(status, readAll(it->out));
            } else if (r < 0 && errno != EINTR) {
                result = {ProbeVerdict::NotRun, QStringLiteral("its check was lost")};
            } else if (cancelled || Clock::now() >= it->deadline) {
                ::kill(it->pid, SIGKILL);
                while (::waitpid(it->pid, &status, 0) < 0 && errno == EINTR) { }
                result = {
                    ProbeVerdict::TimedOut,
                    cancelled
                        ? QStringLiteral("its check was called off")
                        : QStringLiteral("it did not answer within %1 ms").arg(qlonglong(limit.count()))};
            } else {
                ++it;
                continue;
            }
            ::close(it->out);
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
