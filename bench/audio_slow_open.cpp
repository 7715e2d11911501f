// JACK's xruns while the audition opens its files from a slow disk, with the
// program's JACK driver on a dummy-backend JACK server of the benchmark's own
// (period 256 frames at 44100 Hz, 5.8 ms). Each iteration holds one open up
// for 1.5 s (a fanotify watch of the benchmark's own, as a slow or network
// disk would): BM_SlowClickOpen the click sounds opened while the output is
// open (as at start), BM_SlowSongOpen the song opened by a play (as at
// Space); BM_Idle, for reference, the same time with nothing opened.
// Counters, per slowed open (per wait): `xruns`, as JACK reports them to a
// client of the benchmark's own, and `held_cycles`, the server's cycles in
// which a client that it runs after the program's was not run (the
// program's had not returned). A render that never waits gives what BM_Idle
// gives: on a loaded machine the server, which runs without real-time
// rights, reports xruns of its own. Needs jackd, the JACK driver plugin beside the program
// and the right to watch the file system (root); skipped otherwise.
#include "AudioDeviceASFF.h"
#include "AudioTestSupport.h"
#include "CKRMcore.h"
#include "CasioHostEngine.h"
#include "JackBenchMain.h"
#include "JackXruns.h"
#include "KRMAudition.h"
#include "SlowOpen.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSignalSpy>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRate = 44100;
constexpr int kPeriod = 256;
constexpr auto kHeld = std::chrono::milliseconds(1500);
constexpr int kSongFrames = kRate / 10;

// The server, the counting client, the player on the JACK driver and the
// files, set up once for both benchmarks.
struct Setup {
    testutil::TempDir dir;
    audiotest::JackServer server;
    std::unique_ptr<audiotest::XrunCounter> follower;
    CKRMcore core;
    uint8_t click = 1;
    uint8_t level = 100;
    uint8_t second = 1;
    std::unique_ptr<KRMAudition> player;
    QString click1 = dir.path("click1.wav");
    QString click2 = dir.path("click2.wav");
    QString song = dir.path("song.wav");
    QString error;

    Setup()
    {
        if (!audiotest::JackServer::installed() || !server.start(kRate)) {
            error = "no JACK server";
            return;
        }
        audiotest::writeSound(click1, audiotest::Samples(2 * 2000, 9000));
        audiotest::writeSound(click2, audiotest::Samples(2 * 2000, 5000));
        audiotest::writeSound(song, audiotest::makeSong(kSongFrames));
        core.addWavList(audiotest::makeWave(song, 1));
        if (!audiotest::SlowOpen(click1, [] { return true; }).held()) {
            error = "the benchmark may not hold up opens (fanotify needs root)";
            return;
        }
        follower = std::make_unique<audiotest::XrunCounter>();
        player = std::make_unique<KRMAudition>(&click, &level, &second);
        if (!follower->running() || player->openDevice(QString()) != 0 ||
            player->deviceName() != "ASIO: JACK Output Driver" || !follower->follow("Stelvano:out_1"))
            error = "the JACK driver does not play (is its plugin beside the program?)";
    }
    ~Setup()
    {
        if (player)
            player->closeDevice();
        player.reset();
        CasioHostEngine::instance().unloadDriver(0);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// What the server went through while a slowed open was held, or while the
// program stood idle for as long.
struct Window {
    int xruns = 0;
    uint32_t serverFrom = 0;
    int64_t followerFrom = 0;
    double heldCycles = 0;

    void begin(const audiotest::XrunCounter& c)
    {
        xruns = c.xruns();
        serverFrom = c.serverFrames();
        followerFrom = c.frames();
    }
    // Cycles the server ran in which the follower was not run.
    void end(const audiotest::XrunCounter& c)
    {
        const int64_t server = int64_t(uint32_t(c.serverFrames() - serverFrom));
        heldCycles = std::max<int64_t>(0, server - (c.frames() - followerFrom)) / double(kPeriod);
    }
};

// Runs `open` with the open of `path` held up for kHeld (`path` empty: waits
// as long with nothing opened) and reports the per-iteration mean of what
// the server went through.
void measure(benchmark::State& state, const QString& path, const std::function<void()>& open)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    double xruns = 0;
    double held = 0;
    for (auto _ : state) {
        Window w;
        Clock::time_point from {};
        bool begun = false;
        const auto until = [&] {
            if (!begun) {
                begun = true;
                from = Clock::now();
                w.begin(*s.follower);
            }
            if (Clock::now() - from < kHeld)
                return false;
            w.end(*s.follower);
            return true;
        };
        if (path.isEmpty()) {
            testutil::waitUntil(until, 10000);
        } else {
            audiotest::SlowOpen slow(path, until);
            open();
        }
        xruns += s.follower->xruns() - w.xruns;
        held += w.heldCycles;
    }
    state.counters["xruns"] = benchmark::Counter(xruns, benchmark::Counter::kAvgIterations);
    state.counters["held_cycles"] = benchmark::Counter(held, benchmark::Counter::kAvgIterations);
}

// The reference: the machine's own xruns over as long with nothing opened.
void BM_Idle(benchmark::State& state)
{
    measure(state, QString(), [] {});
}
BENCHMARK(BM_Idle)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SlowClickOpen(benchmark::State& state)
{
    Setup& s = setup();
    measure(state, s.click1, [&] { s.player->setClickSounds(s.click1, s.click2); });
}
BENCHMARK(BM_SlowClickOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SlowSongOpen(benchmark::State& state)
{
    Setup& s = setup();
    measure(state, s.song, [&] {
        QSignalSpy stops(s.player.get(), &KRMAudition::signalStop);
        s.player->play(&s.core, 0, 3, 0, kSongFrames, false, 0, 0, 0, 1);
        testutil::waitUntil([&] { return stops.count() == 1; }, 10000);
    });
}
BENCHMARK(BM_SlowSongOpen)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv)
{
    return runJackDriverBenchmarks(argc, argv);
}
