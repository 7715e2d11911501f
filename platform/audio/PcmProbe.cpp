#include "PcmProbe.h"

#include "HelperChild.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace krm::platform {

namespace {

// What a check may write: its reason, a line; anything more from a plugin
// is read and not kept.
constexpr int kReasonBytes = 4096;

// One check in its child.
class Check {
public:
    Check(const QString& name, std::chrono::milliseconds limit)
        : m_name(name), m_run(boundsOf(limit), [this](const QByteArray& line) { return keep(line); })
    { }

    bool start(const QByteArray& program, ProbeDemand demand)
    {
        const QByteArray mode = demand == ProbeDemand::RealTime ? "--real-time" : "--opens";
        return m_run.start(program, {mode, m_name.toLocal8Bit()});
    }

    const QString& name() const { return m_name; }
    HelperLines& run() { return m_run; }

    ProbeResult result() const
    {
        const LinesEnd& end = m_run.end();
        switch (end.kind) {
        case LinesEnd::Kind::Exited:
            return verdictOf(end.waitStatus);
        case LinesEnd::Kind::TimedOut:
            return {ProbeVerdict::TimedOut,
                    QStringLiteral("it did not answer within %1 ms").arg(qlonglong(ranFor().count()))};
        case LinesEnd::Kind::Stopped:
            return {ProbeVerdict::TimedOut, end.detail};
        case LinesEnd::Kind::Flooded:
            return {ProbeVerdict::Crashed, QStringLiteral("its check ") + end.detail};
        case LinesEnd::Kind::NotStarted:
            break;
        }
        return {ProbeVerdict::NotRun, QStringLiteral("its check could not be started")};
    }

private:
    static LinesBounds boundsOf(std::chrono::milliseconds limit)
    {
        LinesBounds bounds;
        bounds.run = limit;
        bounds.quiet = limit;
        bounds.maxBytes = 1 << 20;
        bounds.maxLine = 1 << 20;
        return bounds;
    }

    bool keep(const QByteArray& line)
    {
        if (m_said.size() < kReasonBytes)
            m_said.append(line.left(kReasonBytes - m_said.size())).append('\n');
        return true;
    }

    std::chrono::milliseconds ranFor() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(HelperClock::now() - m_startedAt);
    }

    // The child's reason comes last, after whatever a plugin printed.
    static bool saysBusy(const QString& said)
    {
        return said.mid(said.lastIndexOf(QLatin1Char('\n')) + 1).startsWith(QLatin1String(kDeviceBusyReason));
    }

    ProbeResult verdictOf(int status) const
    {
        const QString said = QString::fromLocal8Bit((m_said + m_run.rest()).left(kReasonBytes)).trimmed();
        ProbeResult result;
        if (WIFEXITED(status)) {
            const int code = WEXITSTATUS(status);
            const bool told = code <= 1 || code == kUnvouchedStatus;
            result.verdict = code == 0   ? ProbeVerdict::Plays
                             : code == 1 ? (saysBusy(said) ? ProbeVerdict::Busy : ProbeVerdict::Refused)
                             : code == kUnvouchedStatus ? ProbeVerdict::Unvouched
                                                        : ProbeVerdict::NotRun;
            result.detail = told ? said : QStringLiteral("the check could not run (status %1)").arg(code);
        } else if (WIFSIGNALED(status)) {
            result.verdict = ProbeVerdict::Crashed;
            result.detail = QStringLiteral("its check ") + describeEnd(status);
        } else {
            result.detail = QStringLiteral("its check was lost");
        }
        return result;
    }

    QString m_name;
    HelperLines m_run;
    QByteArray m_said;
    HelperClock::time_point m_startedAt = HelperClock::now();
};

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
                                                HelperClock::time_point until, int maxTimedOut)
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
    int timedOut = 0;
    std::vector<std::unique_ptr<Check>> running;
    for (;;) {
        const bool cancelled = cancel && cancel->load();
        // A check starts only while its whole limit fits before `until`:
        // none is cut by the common bound half-way into a sound server's
        // handshake (a client killed there may hold the server up).
        const bool late = until - HelperClock::now() < limit || timedOut >= maxTimedOut;
        while (!cancelled && !late && next < names.size() && int(running.size()) < std::max(1, parallel)) {
            auto check = std::make_unique<Check>(names[next++], limit);
            if (check->start(program, demand))
                running.push_back(std::move(check));
            else
                results.insert(check->name(),
                               {ProbeVerdict::NotRun, QStringLiteral("%1 could not be started").arg(path)});
        }
        while ((cancelled || late) && next < names.size())
            results.insert(
                names[next++],
                cancelled
                    ? ProbeResult {ProbeVerdict::TimedOut, QStringLiteral("its check was called off")}
                    : ProbeResult {ProbeVerdict::NotRun,
                                   timedOut >= maxTimedOut
                                       ? QStringLiteral("its check got no turn: %1 checks did not answer")
                                             .arg(timedOut)
                                       : QStringLiteral("its check got no turn in time")});
        if (running.empty() && next == names.size())
            break;
        std::vector<HelperLines*> runs;
        for (auto it = running.begin(); it != running.end();) {
            Check& check = **it;
            if (cancelled)
                check.run().stop(LinesEnd::Kind::Stopped, QStringLiteral("its check was called off"));
            if (check.run().step()) {
                const ProbeResult result = check.result();
                timedOut += result.verdict == ProbeVerdict::TimedOut;
                results.insert(check.name(), result);
                it = running.erase(it);
            } else {
                runs.push_back(&check.run());
                ++it;
            }
        }
        if (!runs.empty())
            waitForAny(runs);
    }
    return results;
}

}  // namespace krm::platform
