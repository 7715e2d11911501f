// The whole ALSA output listing (krm::platform::alsaPlaybackPcms: the
// configuration read afresh, its playback hints, every candidate's chain
// followed) over generated configurations given through ALSA_CONFIG_PATH,
// on a base of the null plugin and shown hints, as the end-to-end tests
// set it up. No generated PCM ends in an output, so no output is opened:
// the figures are the listing's own work.
//  - BM_SelfNamingMulti/k: one `multi` whose k slaves all name itself (a
//    slip like a "default" whose slaves say "default"). Must not grow with
//    k beyond the size of its definition.
//  - BM_Chains/n: n PCMs in chains of 8 plugs down to the null plugin.
//  - BM_Lattices/n: n PCMs in lattices of 8 levels of 4, each PCM a multi
//    over the 4 of the next level (4^7 ways through each lattice), the last
//    level into the null plugin.
//  - BM_UsersSlips/i: the slips of users' configurations (see slip()).
//  - BM_InUseBesideAStuckHintListing: "good" (as below) after one PCM whose
//    definition reads a named pipe nobody writes, which holds ALSA's hint
//    listing until it is cut; "in_use_ms" must stay well below that cut.
//  - BM_InUseLast/n: n PCMs that cannot play (a card the machine does not
//    have), then "good", a plug into a JACK server of the benchmark's own
//    (the dummy backend), which is the output in use. Counter "in_use":
//    1 when "good" is listed and checked (the program opens it at start).
// Every generated PCM is shown in the hints, so the listing follows each
// of them. The size sweeps print the fitted growth; both must grow about
// linearly with n (the reader's own share; the library's lookups of a
// name walk the list of PCMs, which adds a term in n squared with a small
// constant). Counter "listed": the PCMs the listing offers. The listing
// runs in children of the helper program (found beside this benchmark), so
// the figures are wall-clock time; it reads the chains of up to 4096
// names and checks every one that may play (at most 256 are offered). Each case also
// times ALSA's own listing tool on the same configuration (comparePeer).
#include "PeerCommand.h"
#include "audio/AlsaPlayback.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTemporaryDir>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <signal.h>
#include <sys/stat.h>

namespace {

constexpr int kChainLength = 8;
constexpr int kLatticeLevels = 8;
constexpr int kLatticeWidth = 4;

QString hint(const QString& name)
{
    return QStringLiteral(" hint { show on; description \"%1\" }").arg(name);
}

QString selfNamingMulti(int slaves)
{
    QString body;
    for (int i = 0; i < slaves; ++i)
        body += QStringLiteral(" s%1 { pcm \"sm\"; channels 2 }").arg(i);
    return QStringLiteral("pcm.sm { type multi; slaves {%1 }%2 }\n").arg(body, hint(QStringLiteral("sm")));
}

QString chains(int pcms)
{
    QString text;
    for (int i = 0; i < pcms; ++i) {
        const bool last = i % kChainLength == kChainLength - 1 || i == pcms - 1;
        const QString slave = last ? QStringLiteral("null") : QStringLiteral("c%1").arg(i + 1);
        text += QStringLiteral("pcm.c%1 { type plug; slave.pcm \"%2\"%3 }\n")
                    .arg(i)
                    .arg(slave, hint(QStringLiteral("c%1").arg(i)));
    }
    return text;
}

QString lattices(int pcms)
{
    const int perLattice = kLatticeLevels * kLatticeWidth;
    QString text;
    for (int lattice = 0; lattice * perLattice < pcms; ++lattice) {
        for (int level = 0; level < kLatticeLevels; ++level) {
            for (int i = 0; i < kLatticeWidth; ++i) {
                QString slaves;
                for (int j = 0; j < kLatticeWidth; ++j) {
                    const QString next = level + 1 == kLatticeLevels
                                             ? QStringLiteral("null")
                                             : QStringLiteral("l%1_%2_%3").arg(lattice).arg(level + 1).arg(j);
                    slaves += QStringLiteral(" s%1 { pcm \"%2\"; channels 2 }").arg(j).arg(next);
                }
                const QString name = QStringLiteral("l%1_%2_%3").arg(lattice).arg(level).arg(i);
                text +=
                    QStringLiteral("pcm.%1 { type multi; slaves {%2 }%3 }\n").arg(name, slaves, hint(name));
            }
        }
    }
    return text;
}

// The peer: ALSA's own listing tool (`aplay -L`, alsa-utils) on the same
// configuration, which runs the library's hint listing in its own process
// and neither follows chains nor opens a PCM. Counters: its mean wall time
// ("peer_ms", over a few runs), ours over it ("vs_peer"), and "peer_failed"
// when it did not end well (a configuration that crashes the library).
void comparePeer(benchmark::State& state, double oursSeconds)
{
    static const bool have = peer::available("aplay --version");
    if (!have) {
        state.counters["peer_ms"] = std::nan("");
        return;
    }
    constexpr int kRuns = 5;
    double wall = 0.0;
    bool ok = true;
    for (int i = 0; i < kRuns; ++i) {
        const peer::Run run = peer::run("aplay -L");
        wall += run.wall;
        ok = ok && run.ok;
    }
    const double peerSeconds = wall / kRuns;
    state.counters["peer_ms"] = 1e3 * peerSeconds;
    state.counters["vs_peer"] = oursSeconds / peerSeconds;
    state.counters["peer_failed"] = ok ? 0 : 1;
}

// Lists the outputs over `config` (on the base), reading it afresh each
// time as a program start does.
void measure(benchmark::State& state, const QString& config, const QStringList& extraFiles = {},
             const QString& inUse = QString(), bool withPeer = true)
{
    QTemporaryDir dir;
    const QString base = dir.filePath(QStringLiteral("base.conf"));
    const QString own = dir.filePath(QStringLiteral("asoundrc"));
    for (const auto& [path, text] :
         {std::pair {base, QStringLiteral("defaults.namehint.basic on\npcm.null { type null }\n")},
          std::pair {own, config}}) {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) != text.toUtf8().size()) {
            state.SkipWithError("cannot write the configuration");
            return;
        }
    }
    qputenv("ALSA_CONFIG_PATH",
            QFile::encodeName((QStringList {base} + extraFiles + QStringList {own}).join(':')));
    int listed = 0;
    bool inUseChecked = false;
    double ours = 0.0;
    // Until the output in use is known: what play on it waits for.
    double untilInUse = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        snd_config_update_free_global();
        std::atomic<double> inUseAfter {0.0};
        const QVector<krm::platform::ListedPcm> pcms = krm::platform::alsaPlaybackPcms(
            inUse.isEmpty() ? QStringLiteral("default") : inUse,
            [&](const QVector<krm::platform::ListedPcm>&) {
                inUseAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            });
        ours += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        untilInUse += inUseAfter;
        listed = pcms.size();
        inUseChecked = std::any_of(pcms.begin(), pcms.end(), [&](const krm::platform::ListedPcm& pcm) {
            return pcm.name == inUse && pcm.checked;
        });
    }
    state.counters["listed"] = listed;
    if (!inUse.isEmpty()) {
        state.counters["in_use"] = inUseChecked ? 1 : 0;
        state.counters["in_use_ms"] = 1000.0 * untilInUse / double(state.iterations());
    }
    // (ALSA's own listing tool never ends where a definition waits on a
    // named pipe.)
    if (withPeer)
        comparePeer(state, ours / double(state.iterations()));
    qunsetenv("ALSA_CONFIG_PATH");
}

// Slips met in users' configurations, each beside a plug into the null
// plugin: a PCM name that overflows ALSA's hint listing, a function given
// a string where a list belongs (it aborts ALSA's reading of the
// definition), a file output behind a plugin type of the configuration's
// own, and a default whose a52 encoder feeds a file PCM.
QString slip(int which, const QString& file)
{
    const QString keeps =
        QStringLiteral("pcm.keeps { type plug; slave.pcm \"null\"%1 }\n").arg(hint("keeps"));
    switch (which) {
    case 0:
        return keeps + QStringLiteral("pcm.%1 { type plug; slave.pcm \"null\"%2 }\n")
                           .arg(QString(124, QLatin1Char('l')), hint(QStringLiteral("long")));
    case 1:
        return keeps +
               QStringLiteral("pcm.viafunc { type plug; slave.pcm { @func concat strings \"capture\" }%1 }\n")
                   .arg(hint(QStringLiteral("slip")));
    case 2:
        return keeps +
               QStringLiteral("pcm_type.filex { lib \"libasound.so.2\" open \"_snd_pcm_file_open\" }\n"
                              "pcm.monitor { type filex; slave.pcm \"keeps\"; file \"%1\"; format raw%2 }\n")
                   .arg(file, hint(QStringLiteral("monitor")));
    default:
        return keeps +
               QStringLiteral("pcm.rec { type file; slave.pcm \"keeps\"; file \"%1\"; format raw }\n"
                              "pcm.!default { type plug; slave.pcm { type a52; slavepcm \"rec\" } }\n")
                   .arg(file);
    }
}

void BM_UsersSlips(benchmark::State& state)
{
    static const char* const kNames[] = {"name of 124 characters", "@func concat slip",
                                         "pcm_type file output", "a52 into a file PCM"};
    QTemporaryDir dir;
    state.SetLabel(kNames[state.range(0)]);
    measure(state, slip(int(state.range(0)), dir.filePath(QStringLiteral("users-file.raw"))));
}

// Where ALSA's JACK plugin defines the PCM "jack".
const char* const kJackPcmConf = "/usr/share/alsa/alsa.conf.d/50-jack.conf";

// A JACK server of the benchmark's own with the dummy backend: an output
// that plays in real time without a sound card.
class JackServer {
public:
    JackServer()
    {
        qputenv("JACK_DEFAULT_SERVER",
                QByteArray("stelvano-bench-") + QByteArray::number(qApp->applicationPid()));
        qputenv("JACK_NO_START_SERVER", "1");
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start("jackd", {"--no-realtime", "-d", "dummy", "-r", "44100", "-p", "256"});
        if (!m_process.waitForStarted(5000))
            return;
        for (int i = 0; i < 100 && !m_serves; ++i) {
            QProcess probe;
            probe.start("jack_samplerate", QStringList());
            m_serves = probe.waitForFinished(5000) && probe.exitCode() == 0 &&
                       probe.readAllStandardOutput().trimmed() == "44100";
            if (!m_serves)
                QThread::msleep(100);
        }
    }
    ~JackServer()
    {
        m_process.terminate();  // by SIGTERM: it leaves JACK's registry of servers
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    bool serves() const { return m_serves; }

private:
    QProcess m_process;
    bool m_serves = false;
};

// n PCMs that cannot play (a card the machine does not have), then the
// working output in use.
QString inUseLast(int pcms)
{
    QString text;
    for (int i = 0; i < pcms; ++i)
        text +=
            QStringLiteral("pcm.hw%1 { type hw; card 7%2 }\n").arg(i).arg(hint(QStringLiteral("no card")));
    return text + QStringLiteral("pcm.good { type plug; slave.pcm \"jack\"%1 }\n").arg(hint("good"));
}

void BM_InUseLast(benchmark::State& state)
{
    if (!QFile::exists(kJackPcmConf)) {
        state.SkipWithError("ALSA's JACK plugin is not installed");
        return;
    }
    JackServer server;
    if (!server.serves()) {
        state.SkipWithError("no JACK server");
        return;
    }
    measure(state, inUseLast(int(state.range(0))), {QString::fromLatin1(kJackPcmConf)},
            QStringLiteral("good"));
}

// "good" after one PCM whose definition reads a named pipe nobody writes:
// ALSA's hint listing waits on it until it is cut. The output in use is
// read beside that listing, so its verdict does not wait for it.
void BM_InUseBesideAStuckHintListing(benchmark::State& state)
{
    if (!QFile::exists(kJackPcmConf)) {
        state.SkipWithError("ALSA's JACK plugin is not installed");
        return;
    }
    JackServer server;
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("nobody.fifo"));
    if (!server.serves() || ::mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
        state.SkipWithError("no JACK server, or no named pipe");
        return;
    }
    const QString stuck =
        QStringLiteral("pcm.stuck { type plug; slave.pcm { @func refer file \"%1\" name \"pcm.null\" }%2 }\n")
            .arg(fifo, hint(QStringLiteral("waits")));
    measure(state, stuck + inUseLast(0), {QString::fromLatin1(kJackPcmConf)}, QStringLiteral("good"), false);
}

void BM_SelfNamingMulti(benchmark::State& state)
{
    measure(state, selfNamingMulti(int(state.range(0))));
}

void BM_Chains(benchmark::State& state)
{
    measure(state, chains(int(state.range(0))));
    state.SetComplexityN(state.range(0));
}

void BM_Lattices(benchmark::State& state)
{
    measure(state, lattices(int(state.range(0))));
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_UsersSlips)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InUseLast)->Arg(300)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_InUseBesideAStuckHintListing)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SelfNamingMulti)
    ->Arg(4)
    ->Arg(8)
    ->Arg(12)
    ->Arg(16)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Chains)
    ->RangeMultiplier(4)
    ->Range(16, 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oAuto);
BENCHMARK(BM_Lattices)
    ->RangeMultiplier(4)
    ->Range(32, 1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Complexity(benchmark::oAuto);

}  // namespace

int main(int argc, char** argv)
{
    // The listing logs a line per PCM it passes over; only warnings show.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
