#include "AlsaPlayback.h"

#include "AlsaListing.h"
#include "AlsaPcmChain.h"
#include "ChildConfinement.h"
#include "PcmProbe.h"
#include "RunningClock.h"
#include "SinkStream.h"

#include <QDebug>
#include <QSet>
#include <QRegularExpression>
#include <alsa/asoundlib.h>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace krm::platform {

namespace {

// The last message ALSA gave on this thread (its own text and the system's
// error text), so that a failure can name what the library saw.
thread_local QString t_lastAlsaMessage;

// ALSA prints its own errors to stderr (every probe of a missing card would
// do so); they go to the debug output instead.
void alsaErrorToDebug(const char* file, int line, const char* function, int err, const char* fmt, ...)
{
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    t_lastAlsaMessage = QString::fromLocal8Bit(text);
    if (err > 0)
        t_lastAlsaMessage += QStringLiteral(" [%1]").arg(QString::fromLocal8Bit(std::strerror(err)));
    qDebug().nospace() << "ALSA: " << text << " (" << function << ", " << file << ":" << line << ", " << err
                       << ")";
}

void routeAlsaErrors()
{
    static std::once_flag once;
    std::call_once(once, [] { snd_lib_error_set_handler(&alsaErrorToDebug); });
}

// PCMs whose check in a child process passed in this run: opening them
// here does not fall into a failure of the library. And those whose check
// did not answer: they are not checked again at the next listing.
struct CheckedPcms {
    std::mutex mutex;
    QSet<QString> passed;
    QSet<QString> timedOut;
};

CheckedPcms& checkedPcms()
{
    static CheckedPcms* const checked = new CheckedPcms;  // given-up threads may outlive statics
    return *checked;
}

bool passedCheck(const QString& name)
{
    CheckedPcms& c = checkedPcms();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.passed.contains(name);
}

void noteCheck(const QString& name, ProbeVerdict verdict)
{
    CheckedPcms& c = checkedPcms();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (verdict == ProbeVerdict::Plays)
        c.passed.insert(name);
    else if (verdict == ProbeVerdict::TimedOut)
        c.timedOut.insert(name);
}

bool checkTimedOutBefore(const QString& name)
{
    CheckedPcms& c = checkedPcms();
    std::lock_guard<std::mutex> lock(c.mutex);
    return c.timedOut.contains(name);
}

// What ALSA says of an opened PCM's chain of plugins (snd_pcm_dump), empty
// when it cannot be had. Through a C stream in memory: ALSA's own buffer
// output prints a piece longer than 256 bytes (a long file name) from
// arguments it has used up already, so garbage or an abort.
QString dumpOf(snd_pcm_t* pcm)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = ::open_memstream(&text, &size);
    snd_output_t* out = nullptr;
    if (!stream || snd_output_stdio_attach(&out, stream, 1) < 0) {
        if (stream)
            std::fclose(stream);
        std::free(text);
        return QString();
    }
    snd_pcm_dump(pcm, out);
    snd_output_close(out);  // closes the stream: `text` holds it all
    const QString dump = QString::fromLocal8Bit(text, int(std::min<size_t>(size, INT_MAX)));
    std::free(text);
    return dump;
}

// True when the PCM's chain of plugins ends in ALSA's null plugin, which
// takes samples as fast as they come instead of at the pace of playback.
bool endsInNullPlugin(const QString& dump)
{
    static const QRegularExpression nullPcm(QStringLiteral("(^|: )Null PCM\\s*$"),
                                            QRegularExpression::MultilineOption);
    return nullPcm.match(dump).hasMatch();
}

const char kNotRealTime[] = "does not play in real time (it ends in ALSA's null plugin)";

// One ALSA PCM as the output of a stream: interleaved S16_LE stereo with
// ALSA's resampling allowed, two periods of the block size, non-blocking
// writes that wait for room at most 100 ms at a time.
class AlsaSink final : public PcmSink {
public:
    // `realTimeOnly`: a PCM that ends in the null plugin does not open.
    // `checkFirst`: a PCM whose check has not passed in this run is first
    // opened in a child process (PcmProbe.h), and refused when that child
    // fails, crashes or does not answer.
    // `busyWait`: how long a device in use (EBUSY) is waited for, tried
    // again every kBusyRetryStep; 0 reports it at once.
    // `chosen`: the user chose it, so that check lets it open whatever it
    // found on its chain; otherwise only what the check vouches for opens.
    AlsaSink(const QString& name, bool realTimeOnly, bool checkFirst = false,
             std::chrono::milliseconds busyWait = std::chrono::milliseconds(0), bool chosen = true)
        : m_name(name),
          m_realTimeOnly(realTimeOnly),
          m_checkFirst(checkFirst),
          m_chosen(chosen),
          m_busyWait(busyWait)
    { }
    ~AlsaSink() override { AlsaSink::close(); }

    QString describe() const override { return QStringLiteral("ALSA output \"%1\"").arg(m_name); }

    // The chain ALSA opened, while it is open.
    QString dump() const { return m_pcm ? dumpOf(m_pcm) : QString(); }

    bool open(int& frames, double sampleRate, QString& error) override
    {
        routeAlsaErrors();
        // One bound for the wait on a device in use, its check's and its
        // own: another program, or a check of another output on the same
        // device, may hold it a moment.
        const auto busyUntil = std::chrono::steady_clock::now() + m_busyWait;
        if (m_checkFirst && !checkedInChild(busyUntil, error))
            return false;
        if (!openPcm(busyUntil, error))
            return false;
        snd_pcm_uframes_t period = snd_pcm_uframes_t(frames);
        if (!configure(unsigned(sampleRate), period, error) || !playsInRealTime(error)) {
            close();
            return false;
        }
        frames = int(period);
        m_periodTime = std::chrono::microseconds(int64_t(1e6 * double(period) / sampleRate));
        return true;
    }

    void cancelOpen() override { m_cancelOpen = true; }

    int primeBlocks() const override
    {
        const int period = std::max(1, int(m_periodFrames));
        return int((m_bufferFrames + period - 1) / period);
    }

    Write write(const int16_t* block, int frames, const std::atomic<bool>& stopping, QString& error) override
    {
        const std::chrono::milliseconds limit = stallLimit();
        // Only time in which the process ran counts toward a stall: the
        // loop looks at least once per wait for room.
        RunningClock clock(kWaitForRoom);
        auto lastProgress = clock.look();
        int mendedInARow = 0;
        m_waited = false;
        while (frames > 0) {
            if (stopping)
                return Write::Stopped;
            if (clock.look() - lastProgress > limit) {
                error = QStringLiteral("it has taken no samples for %1 ms").arg(limit.count());
                return Write::Stalled;
            }
            t_lastAlsaMessage.clear();
            const snd_pcm_sframes_t n = snd_pcm_writei(m_pcm, block, snd_pcm_uframes_t(frames));
            if (n == -EAGAIN || n == 0) {
                // The output is full: it takes frames at its own pace. (ALSA's
                // null plugin never gets here, and neither does a file tap
                // in front of it.)
                m_waited = true;
                snd_pcm_wait(m_pcm, int(kWaitForRoom.count()));
                continue;
            }
            if (n < 0) {
                // Recovery mends an underrun or a suspend; any other error,
                // or one that comes back at every try, ends the stream.
                if (snd_pcm_recover(m_pcm, int(n), 1) < 0 || ++mendedInARow > kMendedInARow) {
                    error = QStringLiteral("writing failed: %1").arg(systemText(int(n)));
                    return Write::Failed;
                }
                continue;
            }
            block += n * 2;
            frames -= int(n);
            lastProgress = clock.look();
            mendedInARow = 0;
        }
        return Write::Done;
    }

    bool lastWriteWaited() const override { return m_waited; }

    // Longer than any wait a working output makes for room.
    std::chrono::milliseconds stallLimit() const override
    {
        return std::max(kStallLimit, std::chrono::duration_cast<std::chrono::milliseconds>(8 * m_periodTime));
    }

    void close() override
    {
        if (!m_pcm)
            return;
        if (snd_pcm_state(m_pcm) != SND_PCM_STATE_OPEN)  // set up: drop what it holds
            snd_pcm_drop(m_pcm);
        snd_pcm_close(m_pcm);
        m_pcm = nullptr;
    }

private:
    static constexpr int kMendedInARow = 16;
    // The longest single wait of a write for room in the output.
    static constexpr std::chrono::milliseconds kWaitForRoom {100};
    static constexpr std::chrono::milliseconds kBusyRetryStep {50};

    // ALSA's text for `code`, with the last message the library gave.
    static QString systemText(int code)
    {
        QString text = QString::fromLocal8Bit(snd_strerror(code));
        if (!t_lastAlsaMessage.isEmpty())
            text += QStringLiteral(" (%1)").arg(t_lastAlsaMessage);
        return text;
    }

    bool configure(unsigned rate, snd_pcm_uframes_t& period, QString& error)
    {
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned granted = rate;
        unsigned periods = 2;
        int dir = 0;
        if (snd_pcm_hw_params_any(m_pcm, hw) < 0 ||
            snd_pcm_hw_params_set_access(m_pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(m_pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_channels(m_pcm, hw, 2) < 0 ||
            snd_pcm_hw_params_set_rate_resample(m_pcm, hw, 1) < 0 ||
            snd_pcm_hw_params_set_rate_near(m_pcm, hw, &granted, &dir) < 0 || granted != rate) {
            error = QStringLiteral("does not take interleaved 16-bit stereo at %1 Hz").arg(rate);
            return false;
        }
        int r = 0;
        if (snd_pcm_hw_params_set_period_size_near(m_pcm, hw, &period, &dir) < 0 ||
            snd_pcm_hw_params_set_periods_near(m_pcm, hw, &periods, &dir) < 0 ||
            (r = snd_pcm_hw_params(m_pcm, hw)) < 0) {
            error = QStringLiteral("cannot be set up: %1").arg(systemText(r < 0 ? r : -EINVAL));
            return false;
        }
        snd_pcm_hw_params_get_period_size(hw, &period, &dir);
        snd_pcm_hw_params_get_buffer_size(hw, &m_bufferFrames);
        m_periodFrames = period;

        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        if (period == 0 || snd_pcm_sw_params_current(m_pcm, sw) < 0 ||
            snd_pcm_sw_params_set_start_threshold(m_pcm, sw, m_bufferFrames) < 0 ||
            snd_pcm_sw_params_set_avail_min(m_pcm, sw, period) < 0 || snd_pcm_sw_params(m_pcm, sw) < 0 ||
            (r = snd_pcm_prepare(m_pcm)) < 0) {
            error = QStringLiteral("cannot be prepared: %1").arg(systemText(r < 0 ? r : -EINVAL));
            return false;
        }
        return true;
    }

    // Opens the PCM. Non-blocking: a busy device answers at once (and is
    // tried again until `busyUntil`), and a write waits for room in slices
    // that a stop cuts short.
    bool openPcm(std::chrono::steady_clock::time_point busyUntil, QString& error)
    {
        for (;;) {
            t_lastAlsaMessage.clear();
            const int r = snd_pcm_open(&m_pcm, m_name.toLocal8Bit().constData(), SND_PCM_STREAM_PLAYBACK,
                                       SND_PCM_NONBLOCK);
            if (r >= 0)
                return true;
            m_pcm = nullptr;
            if (r == -EBUSY && waitedForDevice(busyUntil))
                continue;
            error = r == -EBUSY
                        ? QStringLiteral("%1 (cannot be opened: %2)").arg(kDeviceBusyReason, systemText(r))
                        : QStringLiteral("cannot be opened: %1").arg(systemText(r));
            return false;
        }
    }

    // Waits one step for a device in use to come free: false once
    // `busyUntil` leaves no room for it or the open is called off.
    bool waitedForDevice(std::chrono::steady_clock::time_point busyUntil) const
    {
        if (m_cancelOpen || std::chrono::steady_clock::now() + kBusyRetryStep > busyUntil)
            return false;
        std::this_thread::sleep_for(kBusyRetryStep);
        return !m_cancelOpen;
    }

    bool checkedInChild(std::chrono::steady_clock::time_point busyUntil, QString& error)
    {
        if (passedCheck(m_name))
            return true;
        ProbeResult r;
        do {
            r = probePcmsInChildren({m_name}, ProbeDemand::Opens, kOpenCheckTime, 1, &m_cancelOpen)
                    .value(m_name);
        } while (r.verdict == ProbeVerdict::Busy && waitedForDevice(busyUntil));
        if (!m_cancelOpen)
            noteCheck(m_name, r.verdict);
        switch (r.verdict) {
        case ProbeVerdict::Plays:
            return true;
        case ProbeVerdict::Unvouched:
            if (m_chosen)
                return true;
            error = QStringLiteral(
                        "no check vouches for it (%1), so it is opened only when chosen in Audio setup")
                        .arg(r.detail);
            break;
        case ProbeVerdict::NotRun:
            if (!m_chosen) {
                error = QStringLiteral(
                            "it cannot be checked (%1), so it is opened only when chosen in Audio setup")
                            .arg(r.detail);
                break;
            }
            // Without the helper an output the user chose is opened as it
            // always was.
            qWarning().noquote() << describe() << "is opened unchecked:" << r.detail;
            return true;
        case ProbeVerdict::Refused:
            error = QStringLiteral("cannot be opened: %1").arg(r.detail);
            break;
        case ProbeVerdict::Busy:
            error = r.detail;
            break;
        case ProbeVerdict::Crashed:
        case ProbeVerdict::TimedOut:
            error = QStringLiteral("cannot be used: %1").arg(r.detail);
            break;
        }
        return false;
    }

    bool playsInRealTime(QString& error)
    {
        if (!m_realTimeOnly || !endsInNullPlugin(dumpOf(m_pcm)))
            return true;
        error = QLatin1String(kNotRealTime);
        return false;
    }

    const QString m_name;
    const bool m_realTimeOnly;
    const bool m_checkFirst;
    const bool m_chosen;
    const std::chrono::milliseconds m_busyWait;
    std::atomic<bool> m_cancelOpen {false};
    snd_pcm_t* m_pcm = nullptr;
    snd_pcm_uframes_t m_periodFrames = 0;
    snd_pcm_uframes_t m_bufferFrames = 0;
    std::chrono::microseconds m_periodTime {};
    bool m_waited = false;
};

}  // namespace

std::unique_ptr<PcmPlayback> makeAlsaPlayback(const QString& pcmName, bool chosen)
{
    return makeSinkPlayback(std::make_unique<AlsaSink>(pcmName, false, true, kBusyOpenWait, chosen), pcmName);
}

ProbeVerdict probePcmHere(const QString& pcmName, ProbeDemand demand, QString& detail)
{
    AlsaSink sink(pcmName, false);
    int frames = kProbeFrames;
    const QStringList before = loadedLibraries();
    if (!sink.open(frames, kProbeRate, detail))
        return ProbeVerdict::Refused;
    // The verdict comes from the chain ALSA opened, whatever the reader
    // found in its definition: what no check vouches for comes first (a
    // file tap over the null plugin is still a file output, opened when
    // chosen).
    const QString dump = sink.dump();
    QStringList loaded = loadedLibraries();
    for (const QString& library : before)
        loaded.removeOne(library);
    // The close belongs to the check: a plugin that damages memory as it
    // closes (libasound's share plugin writes into a block it has just
    // freed) would do the same in the program, and a check that crashes
    // here vouches for nothing.
    sink.close();
    if (chainAsOpened(dump, loaded, &detail) != PcmChain::EndsInOutput)
        return ProbeVerdict::Unvouched;
    if (demand == ProbeDemand::RealTime && endsInNullPlugin(dump)) {
        detail = QLatin1String(kNotRealTime);
        return ProbeVerdict::Refused;
    }
    detail.clear();
    return ProbeVerdict::Plays;
}

QStringList orderPlaybackPcmNames(const QStringList& hintNames,
                                  const std::function<bool(const QString&)>& opens)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& name : QStringList {QStringLiteral("default")} + hintNames) {
        if (name.isEmpty() || name == QLatin1String("null") || seen.contains(name))
            continue;
        seen.insert(name);
        if (opens(name))
            out << name;
    }
    return out;
}

namespace {

void logLeftOut(const QString& name, const QString& why)
{
    qDebug().noquote() << QStringLiteral("ALSA output \"%1\" is not offered: %2").arg(name, why);
}

void logUnchecked(const QString& name, const QString& why)
{
    qDebug().noquote() << QStringLiteral("ALSA output \"%1\" is listed unchecked: %2").arg(name, why);
}

// The PCMs offered, in the configuration's order, at most kMaxListedPcms:
// "default" and the output in use always, the others as far as they go;
// the log names each one cut.
QVector<ListedPcm> capped(const QVector<ListedPcm>& offered, const QString& inUse)
{
    int room = kMaxListedPcms;
    for (const ListedPcm& pcm : offered)
        room -= pcm.name == QLatin1String("default") || pcm.name == inUse;
    QVector<ListedPcm> out;
    for (const ListedPcm& pcm : offered) {
        if (pcm.name == QLatin1String("default") || pcm.name == inUse || room-- > 0)
            out.append(pcm);
        else
            logLeftOut(pcm.name, QStringLiteral("only %1 outputs are offered").arg(kMaxListedPcms));
    }
    return out;
}

// The verdict on the output in use, reached apart from the others' so that
// it can be told before they end.
struct InUseVerdict {
    bool probed = false;  // it was checked apart: `result` holds its check
    ProbeResult result;
};

// A PCM whose check did not answer earlier in this run: not checked again.
ListedPcm timedOutBefore(const QString& name)
{
    return {name, false, Unchecked::TimedOut, QStringLiteral("its check did not answer earlier in this run")};
}

// A PCM whose chain the reader found writing a file or could not follow.
ListedPcm unvouchedChain(const ConfiguredPcm& pcm)
{
    return {pcm.name, false, Unchecked::Unvouched,
            QStringLiteral("it %1").arg(describeChain(pcm.chain, pcm.detail))};
}

// How a PCM whose check ended with `result` is offered (into `offered`);
// false when it is not. A device in use, or a check that did not answer or
// did not run, says nothing against the PCM: it is offered unchecked, as
// one that may play.
bool offeredAfterCheck(const QString& name, const ProbeResult& result, ListedPcm& offered)
{
    Unchecked why = Unchecked::Unvouched;
    switch (result.verdict) {
    case ProbeVerdict::Plays:
        offered = {name, true};
        return true;
    case ProbeVerdict::Refused:
    case ProbeVerdict::Crashed:
        return false;
    case ProbeVerdict::Busy:
        why = Unchecked::Busy;
        break;
    case ProbeVerdict::TimedOut:
        why = Unchecked::TimedOut;
        break;
    case ProbeVerdict::NotRun:
        why = Unchecked::NotRun;
        break;
    case ProbeVerdict::Unvouched:
        break;
    }
    offered = {name, false, why, result.detail};
    return true;
}

// What the reading and, where it may play, the check of the output in use
// say of it: offered or not, checked or not, and why not.
QVector<ListedPcm> judgeInUse(const ConfiguredPcm& pcm, InUseVerdict& verdict)
{
    if (pcm.read == ConfiguredPcm::Read::Crashed)
        return {};
    if (pcm.read == ConfiguredPcm::Read::Unread)
        return {{pcm.name, false, Unchecked::Unread, pcm.detail}};
    switch (pcm.chain) {
    case PcmChain::EndsInOutput: {
        if (checkTimedOutBefore(pcm.name))
            return {timedOutBefore(pcm.name)};
        verdict.probed = true;
        verdict.result =
            probePcmsInChildren({pcm.name}, ProbeDemand::RealTime, kListCheckTime, 1).value(pcm.name);
        noteCheck(pcm.name, verdict.result.verdict);
        ListedPcm offered;
        if (offeredAfterCheck(pcm.name, verdict.result, offered))
            return {offered};
        return {};
    }
    case PcmChain::WritesFile:
    case PcmChain::Unknown:
        return {unvouchedChain(pcm)};
    case PcmChain::EndsInNull:
    case PcmChain::Undefined:
    case PcmChain::Unreadable:
        return {};
    }
    return {};
}

// Checks the PCMs that may play, in their order: the first kMaxCheckedPcms
// of them, whatever the time each takes, until kMaxHungChecks did not
// answer, so that the same configuration gives the same list at every
// start. Checks of outputs on one device refuse one another (each opens
// it): whatever came back busy is checked once more, one at a time, after
// the others have let go.
QHash<QString, ProbeResult> checkInTurn(const QStringList& names, HelperClock::time_point until)
{
    const QStringList checked = names.mid(0, kMaxCheckedPcms);
    QHash<QString, ProbeResult> results = probePcmsInChildren(
        checked, ProbeDemand::RealTime, kListCheckTime, kListChecksAtOnce, nullptr, until, kMaxHungChecks);
    QStringList busy;
    for (const QString& name : checked) {
        if (results.value(name).verdict == ProbeVerdict::Busy)
            busy << name;
    }
    if (!busy.isEmpty()) {
        const QHash<QString, ProbeResult> again =
            probePcmsInChildren(busy, ProbeDemand::RealTime, kListCheckTime, 1, nullptr, until);
        for (auto it = again.begin(); it != again.end(); ++it) {
            // One with no turn left keeps its first answer.
            if (it->verdict != ProbeVerdict::NotRun)
                results.insert(it.key(), *it);
        }
    }
    for (const QString& name : names.mid(kMaxCheckedPcms))
        results.insert(
            name,
            {ProbeVerdict::NotRun,
             QStringLiteral("only the first %1 outputs that may play are checked").arg(kMaxCheckedPcms)});
    return results;
}

}  // namespace

QVector<ListedPcm> alsaPlaybackPcms(const QString& inUse, const InUseKnown& inUseKnown)
{
    // Nothing of ALSA runs in this process: children read the configuration
    // and open the PCMs, confined by the kernel where it can (each tells
    // the log how it runs).
    // One bound for the whole listing, however long the check of the output
    // in use held up the reading.
    const auto checksUntil = HelperClock::now() + kListProbeTime;
    // The output in use is read and checked beside the hint listing and
    // the others' reading, as soon as its own chain is read: its verdict is
    // told at once, and play on it waits for nothing else. No other PCM is
    // checked before its check has ended: they may share its device.
    InUseVerdict inUseVerdict;
    bool told = false;
    const ConfigReading reading =
        readAlsaConfigInChildren(pcmProbeProgramPath(), kListReadTime, inUse, [&](const ConfiguredPcm& pcm) {
            told = true;
            const QVector<ListedPcm> provisional = judgeInUse(pcm, inUseVerdict);
            if (inUseKnown)
                inUseKnown(provisional);
        });
    if (!told && inUseKnown)
        inUseKnown({});  // it is not up for listing
    for (const QString& fault : reading.faults)
        qDebug().noquote() << QStringLiteral("listing the ALSA outputs: %1").arg(fault);
    QStringList order;
    QHash<QString, ListedPcm> listed;
    QStringList toProbe;
    bool inUseApart = false;
    for (const ConfiguredPcm& pcm : reading.pcms) {
        const QString& name = pcm.name;
        order << name;
        if (pcm.read == ConfiguredPcm::Read::Crashed) {
            // Reading its definition crashed, flooded or said nothing of
            // it: ALSA cannot be trusted to open it.
            logLeftOut(name, pcm.detail);
            continue;
        }
        if (pcm.read == ConfiguredPcm::Read::Unread) {
            logUnchecked(name, pcm.detail);
            listed.insert(name, {name, false, Unchecked::Unread, pcm.detail});
            continue;
        }
        switch (pcm.chain) {
        case PcmChain::EndsInOutput:
            if (name == inUse && told) {
                inUseApart = true;  // checked apart (or not checked again), see below
                break;
            }
            if (checkTimedOutBefore(name))
                listed.insert(name, timedOutBefore(name));
            else
                toProbe << name;
            break;
        case PcmChain::WritesFile:
        case PcmChain::Unknown: {
            // Opened only when the user chooses it.
            const ListedPcm unvouched = unvouchedChain(pcm);
            logUnchecked(name, unvouched.reason);
            listed.insert(name, unvouched);
            break;
        }
        case PcmChain::EndsInNull:
        case PcmChain::Undefined:
        case PcmChain::Unreadable:
            logLeftOut(name, QStringLiteral("it %1").arg(describeChain(pcm.chain, pcm.detail)));
            break;
        }
    }
    QHash<QString, ProbeResult> probed = checkInTurn(toProbe, checksUntil);
    if (inUseVerdict.probed)
        probed.insert(inUse, inUseVerdict.result);
    else if (inUseApart)
        listed.insert(inUse, timedOutBefore(inUse));
    for (auto it = probed.begin(); it != probed.end(); ++it) {
        noteCheck(it.key(), it->verdict);
        ListedPcm pcm;
        if (!offeredAfterCheck(it.key(), *it, pcm)) {
            logLeftOut(it.key(), it->detail);
            continue;
        }
        if (!pcm.checked)
            logUnchecked(it.key(), it->detail);
        listed.insert(it.key(), pcm);
    }
    QVector<ListedPcm> offered;
    for (const QString& name : order) {
        if (listed.contains(name))
            offered.append(listed.value(name));
    }
    return capped(offered, inUse);
}

QStringList alsaPlaybackPcmNames()
{
    QStringList names;
    for (const ListedPcm& pcm : alsaPlaybackPcms())
        names << pcm.name;
    return names;
}

}  // namespace krm::platform
