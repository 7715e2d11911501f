// The JACK path with the song's reads slow now and then (a network share, a
// USB disk that spins up, a cold cache), with the program's JACK driver on a
// dummy-backend JACK server of the benchmark's own (period 256 frames at
// 44100 Hz, 5.8 ms). Each BM_Play* plays a 20-second song once:
// BM_PlayReadsOnTime with no read slowed, BM_PlayEvery100thRead20ms with
// every 100th read of the song waiting 20 ms, BM_PlayEvery50thRead30ms with
// every 50th waiting 30 ms. Counters: `xruns_per_min`, the xruns the server
// reports to a client of the benchmark's own during play, per minute of
// play; `late_cycles_per_min`, the driver's process calls (timed on JACK's
// thread through the driver's test hooks) that took longer than a period;
// `longest_cycle_ms`; `slowed_reads`, the reads that waited. A JACK client
// whose process call waits for the disk makes the whole graph late; one
// that only copies what is ready gives what BM_PlayReadsOnTime gives. The
// server runs with real-time priority where the user may have it (root);
// elsewhere a loaded machine gives it xruns of its own.
//
// BM_FirstSound: from the cycle in which a play is asked to the frame at
// which its first sample reaches the client of the benchmark's own, in
// milliseconds of the server's cycles (`first_sound_ms`): the latency of
// the JACK path, song open included; what a render that runs ahead keeps
// ready adds to it.
// Needs jackd and the JACK driver plugin beside the program; skipped
// otherwise.
#include "AudioDeviceASFF.h"
#include "AudioTestSupport.h"
#include "CKRMcore.h"
#include "CasioHostEngine.h"
#include "JackBenchMain.h"
#include "JackXruns.h"
#include "KRMAudition.h"
#include "SlowReads.h"
#include "TestUtil.h"

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QtTest/QTest>
#include <benchmark/benchmark.h>
#include <atomic>
#include <chrono>
#include <ctime>
#include <dlfcn.h>
#include <memory>
#include <unistd.h>

namespace {

constexpr int kRate = 44100;
constexpr int kSongSeconds = 20;
constexpr int kSongFrames = kSongSeconds * kRate;

// The driver's process calls, timed on JACK's thread (clock_gettime is
// served without a system call).
namespace cycles {

std::atomic<int64_t> g_late {0};
std::atomic<int64_t> g_longestNs {0};
thread_local int64_t t_began = 0;

int64_t now()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}
void begins()
{
    t_began = now();
}
void ends()
{
    const int64_t took = now() - t_began;
    if (took > int64_t(256) * 1000000000 / kRate)
        ++g_late;
    int64_t longest = g_longestNs;
    while (took > longest && !g_longestNs.compare_exchange_weak(longest, took)) { }
}
// Hooks the plugin's cycles; false when it has no hooks.
bool hook()
{
    const QByteArray path =
        QFile::encodeName(QCoreApplication::applicationDirPath() + "/drivers/libstelvano-jack.so");
    void* plugin = dlopen(path.constData(), RTLD_NOW | RTLD_NOLOAD);
    const auto set =
        plugin ? reinterpret_cast<void (*)(void (*)(), void (*)())>(dlsym(plugin, "stelvanoJackCycleHooks"))
               : nullptr;
    if (set)
        set(&begins, &ends);
    return set != nullptr;
}

}  // namespace cycles

struct Setup {
    testutil::TempDir dir;
    audiotest::JackServer server;
    std::unique_ptr<audiotest::XrunCounter> follower;
    CKRMcore core;
    uint8_t click = 0;
    uint8_t level = 100;
    uint8_t second = 0;
    std::unique_ptr<KRMAudition> player;
    QString song = dir.path("song.wav");
    QString error;
    bool timed = false;

    Setup()
    {
        if (!audiotest::JackServer::installed() || !server.start(kRate, true)) {
            error = "no JACK server";
            return;
        }
        audiotest::writeSound(song, audiotest::makeSong(kSongFrames));
        core.addWavList(audiotest::makeWave(song, 2 * kSongSeconds));
        follower = std::make_unique<audiotest::XrunCounter>();
        player = std::make_unique<KRMAudition>(&click, &level, &second);
        if (!follower->running() || player->openDevice(QString()) != 0 ||
            player->deviceName() != "ASIO: JACK Output Driver" || !follower->follow("Stelvano:out_1"))
            error = "the JACK driver does not play (is its plugin beside the program?)";
        else
            timed = cycles::hook();
    }
    ~Setup()
    {
        if (player)
            player->closeDevice();
        player.reset();
        CasioHostEngine::instance().unloadDriver(0);
    }

    // Plays `frames` frames of the song from its start; whether play ended.
    bool play(int frames)
    {
        QSignalSpy stops(player.get(), &KRMAudition::signalStop);
        if (player->play(&core, 0, 3, 0, frames, false, 0, 0, 0, 1) != 0)
            return false;
        return testutil::waitUntil([&] { return stops.count() == 1; }, (frames / kRate + 60) * 1000);
    }
};

Setup& setup()
{
    static Setup s;
    return s;
}

// Plays the whole song with every `every`-th read of it waiting `waitMs`
// (every 0: none).
void playSlowed(benchmark::State& state, int every, int waitMs)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    double xruns = 0;
    double slowed = 0;
    cycles::g_late = 0;
    cycles::g_longestNs = 0;
    for (auto _ : state) {
        std::unique_ptr<audiotest::SlowReads> slow;
        if (every > 0)
            slow = std::make_unique<audiotest::SlowReads>(s.song, every, std::chrono::milliseconds(waitMs));
        const int before = s.follower->xruns();
        if (!s.play(kSongFrames)) {
            state.SkipWithError("play did not end");
            return;
        }
        xruns += s.follower->xruns() - before;
        slowed += slow ? double(slow->slowed()) : 0.0;
    }
    const double minutes = double(state.iterations()) * kSongSeconds / 60.0;
    state.counters["xruns_per_min"] = xruns / minutes;
    if (s.timed) {
        state.counters["late_cycles_per_min"] = double(cycles::g_late) / minutes;
        state.counters["longest_cycle_ms"] = double(cycles::g_longestNs) / 1e6;
    }
    state.counters["slowed_reads"] = benchmark::Counter(slowed, benchmark::Counter::kAvgIterations);
}

void BM_PlayReadsOnTime(benchmark::State& state)
{
    playSlowed(state, 0, 0);
}
BENCHMARK(BM_PlayReadsOnTime)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlayEvery100thRead20ms(benchmark::State& state)
{
    playSlowed(state, 100, 20);
}
BENCHMARK(BM_PlayEvery100thRead20ms)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PlayEvery50thRead30ms(benchmark::State& state)
{
    playSlowed(state, 50, 30);
}
BENCHMARK(BM_PlayEvery50thRead30ms)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FirstSound(benchmark::State& state)
{
    Setup& s = setup();
    if (!s.error.isEmpty()) {
        state.SkipWithError(s.error.toStdString().c_str());
        return;
    }
    double total = 0;
    for (auto _ : state) {
        // Silence first, so that nothing of an earlier play is taken for it.
        QTest::qWait(300);
        s.follower->awaitSound();
        const int64_t asked = s.follower->frames();
        if (!s.play(kRate / 2) || s.follower->firstSound() < 0) {
            state.SkipWithError("the play was not heard");
            return;
        }
        total += double(s.follower->firstSound() - asked) * 1000.0 / kRate;
    }
    state.counters["first_sound_ms"] = benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FirstSound)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

int main(int argc, char** argv)
{
    return runJackDriverBenchmarks(argc, argv);
}
