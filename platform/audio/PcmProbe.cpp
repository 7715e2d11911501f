/*
 * Runs each PCM check in a helper child and turns how the child ended into a ProbeResult. A Check
 * starts the helper with the demand's mode flag and the PCM name, keeps only the last whole line
 * the child printed, and bounds its time and output. probeWith keeps up to `parallel` checks
 * running, steps each, records results as they end and waits on the rest until every name has one.
 * A verdict counts only when the child's last line, as probeVerdictLine writes it, agrees with its
 * exit status.
 */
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

constexpr char kVerdictWord[] = "verdict";

// The words of the verdict line, and the exit status that goes with each.
struct VerdictWord {
    ProbeVerdict verdict;
    const char* word;
    int status;
};
// readVerdictLine needs the word and the exit status to match the same row; verdicts absent here
// are written and exit as Refused.
constexpr VerdictWord kVerdictWords[] = {
    {ProbeVerdict::Plays, "plays", 0},
    {ProbeVerdict::Refused, "refused", 1},
    {ProbeVerdict::Unvouched, "unvouched", kUnvouchedStatus},
};

const VerdictWord* verdictWordOf(ProbeVerdict verdict)
{
    for (const VerdictWord& w : kVerdictWords)
        if (w.verdict == verdict)
            return &w;
    return nullptr;
}

// The verdict of `line` when it is exactly a line probeVerdictLine writes
// for a child that ended with `status`.
bool readVerdictLine(const QByteArray& line, int status, ProbeResult& result)
{
    // A reason is one part only: an encoded reason containing a space makes more than three parts,
    // and the line is rejected.
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() < 2 || parts.size() > 3 || parts[0] != kVerdictWord)
        return false;
    // A word with the wrong status skips its row and ends in false, e.g. 'verdict plays' from a
    // child that exited with 1.
    for (const VerdictWord& w : kVerdictWords) {
        if (parts[1] != w.word || w.status != status)
            continue;
        ProbeResult read {w.verdict, QString()};
        // Plays takes no reason; on any other verdict, a reason that does not decode rejects the
        // line.
        if (parts.size() == 3 &&
            (w.verdict == ProbeVerdict::Plays || !decodeChildText(parts[2], read.detail)))
            return false;
        result = read;
        return true;
    }
    return false;
}

// One check in its child.
class Check {
public:
    // The line callback captures this, so a Check must stay put; probeWith holds each behind a
    // unique_ptr.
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
        // A cancel from probeWith ends as Stopped and counts as TimedOut, with the stop's own
        // text.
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
    // The run and quiet bounds are both the limit, and output is capped at 1 << 20 in all and per
    // line.
    static LinesBounds boundsOf(std::chrono::milliseconds limit)
    {
        LinesBounds bounds;
        bounds.run = limit;
        bounds.quiet = limit;
        bounds.maxBytes = 1 << 20;
        bounds.maxLine = 1 << 20;
        return bounds;
    }

    // Whatever a plugin printed comes before the verdict, which is last.
    bool keep(const QByteArray& line)
    {
        m_last = line;
        return true;
    }

    std::chrono::milliseconds ranFor() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(HelperClock::now() - m_startedAt);
    }

    ProbeResult verdictOf(int status) const
    {
        if (WIFSIGNALED(status))
            return {ProbeVerdict::Crashed, QStringLiteral("its check ") + describeEnd(status)};
        if (!WIFEXITED(status))
            return {ProbeVerdict::NotRun, QStringLiteral("its check was lost")};
        const int code = WEXITSTATUS(status);
        // Any other status, e.g. 2, means the helper could not run the check at all.
        if (code != 0 && code != 1 && code != kUnvouchedStatus)
            return {ProbeVerdict::NotRun, QStringLiteral("the check could not run (status %1)").arg(code)};
        // Its status alone says nothing: a process may end with 0 before
        // the check has judged the chain it opened.
        ProbeResult result;
        // A partial line after the last whole one, or a last line that disagrees with the status,
        // makes even status 0 a crash.
        if (!m_run.rest().isEmpty() || !readVerdictLine(m_last, code, result))
            return {ProbeVerdict::Crashed,
                    QStringLiteral("its check ended without saying what it found (status %1)").arg(code)};
        // The child never writes Busy; it is read here from a Refused reason.
        if (result.verdict == ProbeVerdict::Refused &&
            result.detail.startsWith(QLatin1String(kDeviceBusyReason)))
            result.verdict = ProbeVerdict::Busy;
        return result;
    }

    QString m_name;
    HelperLines m_run;
    QByteArray m_last;  // the last whole line it wrote
    // Set at construction, just before start; TimedOut's milliseconds are counted from here to
    // when result() is asked.
    HelperClock::time_point m_startedAt = HelperClock::now();
};

}  // namespace

QString pcmProbeProgramPath()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return QFileInfo(self.symLinkTarget()).absolutePath() + QLatin1Char('/') +
           QLatin1String(kPcmProbeProgram);
}

namespace {

QHash<QString, ProbeResult> probeWith(const QString& path, const QStringList& names, ProbeDemand demand,
                                      std::chrono::milliseconds limit, int parallel,
                                      const std::atomic<bool>* cancel, HelperClock::time_point until,
                                      int maxTimedOut)
{
    QHash<QString, ProbeResult> results;
    const QByteArray program = QFile::encodeName(path);
    // A helper that is missing or not executable gives every name NotRun without starting any
    // child.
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
        // A parallel of 0 or below still runs one check at a time; a child that fails to start is
        // recorded as NotRun and its slot goes to the next name.
        while (!cancelled && !late && next < names.size() && int(running.size()) < std::max(1, parallel)) {
            auto check = std::make_unique<Check>(names[next++], limit);
            if (check->start(program, demand))
                running.push_back(std::move(check));
            else
                results.insert(check->name(),
                               {ProbeVerdict::NotRun, QStringLiteral("%1 could not be started").arg(path)});
        }
        // Once cancelled or late, every unstarted name gets its result at once, so the loop ends
        // when the running checks do.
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
        // A name given twice keeps the result inserted last.
        if (running.empty() && next == names.size())
            break;
        std::vector<HelperLines*> runs;
        for (auto it = running.begin(); it != running.end();) {
            Check& check = **it;
            // result() reports this Stopped end as TimedOut, so cancelled children add to timedOut
            // too.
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
        // Sleeps only while a child still runs; a pass in which every check ended or failed to
        // start loops straight back to fill the slots.
        if (!runs.empty())
            waitForAny(runs);
    }
    return results;
}

}  // namespace

QByteArray probeVerdictLine(ProbeVerdict verdict, const QString& detail)
{
    const VerdictWord* w = verdictWordOf(verdict);
    if (!w)
        w = verdictWordOf(ProbeVerdict::Refused);
    QByteArray line = QByteArray(kVerdictWord) + ' ' + w->word;
    // Trimmed and made one line first; an empty reason adds nothing, giving just 'verdict
    // refused'.
    const QString reason = oneLineText(detail.trimmed());
    if (w->verdict != ProbeVerdict::Plays && !reason.isEmpty())
        line += ' ' + encodeChildText(reason);
    return line;
}

int probeExitStatus(ProbeVerdict verdict)
{
    const VerdictWord* w = verdictWordOf(verdict);
    return w ? w->status : verdictWordOf(ProbeVerdict::Refused)->status;
}

QHash<QString, ProbeResult> probePcmsInChildren(const QStringList& names, ProbeDemand demand,
                                                std::chrono::milliseconds limit, int parallel,
                                                const std::atomic<bool>* cancel,
                                                HelperClock::time_point until, int maxTimedOut)
{
    return probeWith(pcmProbeProgramPath(), names, demand, limit, parallel, cancel, until, maxTimedOut);
}

QHash<QString, ProbeResult> probePcmsWithHelper(const QString& helper, const QStringList& names,
                                                ProbeDemand demand, std::chrono::milliseconds limit,
                                                int parallel)
{
    // No cancel, no common deadline and no cap on timeouts: every name gets its turn.
    return probeWith(helper, names, demand, limit, parallel, nullptr, HelperClock::time_point::max(),
                     std::numeric_limits<int>::max());
}

}  // namespace krm::platform
