// Importing a 4-minute song through the main window on the offscreen
// platform: the analysis on its thread behind the progress dialog (real-time
// factor = wall time / 240 s), the time from the file choice until the view
// has painted the result, the same with the ".awi" file reused, and how
// long the window waits for the analysis to stop after Cancel (the longest
// over cancels at several moments of the run).
//
// BM_ImportVsPeerChain/<song>/<minutes>: the whole import against the
// command-line beat tracker and onset detector of the aubio project
// (Debian's aubio-tools, default settings; `aubiotrack`, then
// `aubioonset`, the closest chain there is to ours: no section segmenter
// is packaged), on band songs of our own making (AnalysisSongs.h: the pop
// song in 4/4 and the waltz in 3/4) made 1, 4, 16 and 60 minutes long
// (LongRecording.h: the song lengthened by repeating the parts between
// the intro and the ending, in chapters of at most four minutes, each its
// own take). Both sides read the same 16-bit stereo WAV file. Ours is the
// import pipeline with the window's options, as the window's analysis
// worker runs it (working copy and wave-info file included). The two sides
// run one after the other in interleaved rounds (three, or
// IMPORT_BENCH_ROUNDS), the 1-minute song of the same spec in every round
// too, and the counters are medians over the rounds:
//   cpu_s, cpu_rtf  our CPU time (the process's, every thread), and over
//                 the song's length
//   rtf           our wall time / song length
//   peer_cpu_rtf  the two peer programs' CPU time, summed / song length
//   cpu_vs_peer   our CPU time over the peer chain's (goal: at most 0.5)
//   growth        our CPU time over that of the 1-minute song (4, 16 and
//                 60 for linear); peer_growth the same for the peer chain
//   growth_exp    the exponent of that growth (1 for linear)
//   gap_s         the longest stretch of the import, in CPU seconds of its
//                 thread, in which the percent the progress dialog shows
//                 stays the same (the longest over the rounds); gap_at
//                 the percent shown meanwhile
//   audio_s       song length, seconds
// The label names the song and the peer chain, or says that aubio-tools is
// missing or failed (the peer figures are then left out). The Time and CPU
// columns cover every round of both sides; only the counters are figures.
//
// BM_CancelLatency/<minutes> and BM_TooLongImport: how soon the analysis
// returns after Cancel at each of its stages, and what a recording past
// the section segmenter's hour gives; see there.
#include "WindowBenchMain.h"
#include "AnalysisJob.h"
#include "AnalysisSongs.h"
#include "BarReductionReference.h"
#include "CKRMcore.h"
#include "IF_audioFileMngr.h"
#include "IF_segmenter.h"
#include "ImportPipeline.h"
#include "LongRecording.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "PeerCommand.h"
#include "RkMir/FeatureGenerator.h"
#include "TestProject.h"
#include "TestWav.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kSongSeconds = 240.0;

QString songPath()
{
    static QTemporaryDir folder;
    static QString path;
    if (path.isEmpty()) {
        testproject::Made made;
        const QString error = testproject::writeProject(folder.path(), {kSongSeconds, 120.0}, made);
        if (!error.isEmpty())
            fprintf(stderr, "import: %s\n", qPrintable(error));
        QFile::remove(made.projectPath);
        path = made.wavPath;
    }
    return path;
}

double ms(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// One new-project import of the song, shown and painted; the ".awi" is
// removed first unless `reuse`.
double importOnce(bool reuse)
{
    const QString wav = songPath();
    if (!reuse)
        QFile::remove(waveInfoPathOf(wav));
    MainWindow window {QString()};
    window.show();
    QApplication::processEvents();
    MainWindow::setFileChooser([&wav](const MainWindow::FileChoice&) { return wav; });
    const auto t0 = Clock::now();
    window.actionNewAudioStyleProject_with_Import->trigger();
    window.repaint();
    QApplication::processEvents();
    const auto t1 = Clock::now();
    MainWindow::setFileChooser(nullptr);
    return ms(t0, t1);
}

void BM_ImportAnalysed(benchmark::State& state)
{
    double total = 0.0;
    for (auto _ : state)
        total += importOnce(false);
    const double mean = total / double(state.iterations());
    state.counters["choice_to_view_ms"] = mean;
    state.counters["analysis_rtf"] = mean / 1000.0 / kSongSeconds;
}
BENCHMARK(BM_ImportAnalysed)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_ImportReused(benchmark::State& state)
{
    importOnce(false);  // writes the ".awi"
    double total = 0.0;
    for (auto _ : state)
        total += importOnce(true);
    state.counters["choice_to_view_ms"] = total / double(state.iterations());
}
BENCHMARK(BM_ImportReused)->Iterations(3)->Unit(benchmark::kMillisecond);

// Cancel `afterMs` into the analysis; the wait lasts from the click until
// the cancel message, which the window shows once the thread has ended:
// after the import command has returned, so the events are served until
// the message came (at most 60 s).
double cancelWait(int afterMs)
{
    const QString wav = songPath();
    QFile::remove(waveInfoPathOf(wav));
    MainWindow window {QString()};
    MainWindow::setFileChooser([&wav](const MainWindow::FileChoice&) { return wav; });
    Clock::time_point clicked {}, told {};
    MessageDialog::setResponder([&told](MessageDialog& box) -> QAbstractButton* {
        told = Clock::now();
        return box.buttons().value(0);
    });
    QTimer poll;
    Clock::time_point shown {};
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (shown == Clock::time_point {})
            shown = Clock::now();
        if (ms(shown, Clock::now()) >= afterMs) {
            poll.stop();
            clicked = Clock::now();
            dialog->cancel();
        }
    });
    poll.start(5);
    window.actionNewAudioStyleProject_with_Import->trigger();
    const auto returned = Clock::now();
    while (clicked != Clock::time_point {} && told == Clock::time_point {} &&
           ms(returned, Clock::now()) < 60000.0)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    MessageDialog::setResponder(nullptr);
    MainWindow::setFileChooser(nullptr);
    if (clicked == Clock::time_point {})
        return 0.0;  // the analysis ended before the cancel
    if (told == Clock::time_point {})
        return -1.0;  // no message within the bound
    return ms(clicked, told);
}

void BM_CancelWait(benchmark::State& state)
{
    double longest = 0.0;
    bool unanswered = false;
    for (auto _ : state) {
        for (int at : {100, 1000, 3000, 6000}) {
            const double wait = cancelWait(at);
            unanswered = unanswered || wait < 0.0;
            longest = std::max(longest, wait);
        }
    }
    if (unanswered) {
        state.SkipWithError("a cancel had no message within 60 s");
        return;
    }
    state.counters["longest_wait_ms"] = longest;
}
BENCHMARK(BM_CancelWait)->Iterations(1)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v)
{
    if (v.empty())
        return 0.0;
    std::sort(v.begin(), v.end());
    const size_t m = v.size() / 2;
    return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2.0;
}

int benchRounds()
{
    const char* text = std::getenv("IMPORT_BENCH_ROUNDS");
    return std::max(1, text ? std::atoi(text) : 3);
}

// CPU time of the calling thread, seconds.
double threadCpuSeconds()
{
    timespec t {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// What a watched import showed: where it kept the user waiting, when each
// percent first showed, and the notices it gave.
struct ImportFigures {
    // The longest stretch with the percent shown unchanged, in CPU seconds
    // of the import's thread, and the percent shown meanwhile.
    double longestGap = 0.0;
    int longestGapAt = -1;
    // The same between two questions whether to stop.
    double longestUnasked = 0.0;
    int longestUnaskedAt = -1;
    // Per percent, seconds from the start until it first showed (-1: never).
    std::vector<double> firstShown = std::vector<double>(101, -1.0);
    QStringList notices;  // given to the listener
};

// Hears one import as the window's analysis worker relays it to its
// dialog: the step percents, and the segmenter's own 0..100 mapped into
// the span the pipeline gives it. On the import's thread it records the
// CPU seconds of that thread between two changes of the percent shown (the
// work the user waits through with nothing moving) and when each percent
// was first shown. `stop` is the worker's stop flag.
class ImportWatch : public ImportListener {
public:
    explicit ImportWatch(CKRMcore& core)
    {
        if (auto* seg = qobject_cast<IF_segmenter*>(core.segmenterObject()))
            m_relay = QObject::connect(seg, &IF_segmenter::signalProgress, [this](unsigned char v) {
                show(m_low + (unsigned(m_high) - unsigned(m_low)) * v / 100);
            });
    }
    ~ImportWatch() override { QObject::disconnect(m_relay); }
    ImportWatch(const ImportWatch&) = delete;
    ImportWatch& operator=(const ImportWatch&) = delete;

    void progress(uint8_t percent) override { show(percent); }
    void segmenterSpan(uint8_t low, uint8_t high) override
    {
        m_low = low;
        m_high = high;
    }
    bool stopRequested() override
    {
        // The stretch since the last question, in CPU seconds of the
        // import's thread: how long a stop could go unheard there.
        const double cpu = threadCpuSeconds();
        if (m_lastAsked >= 0.0 && cpu - m_lastAsked > figures.longestUnasked) {
            figures.longestUnasked = cpu - m_lastAsked;
            figures.longestUnaskedAt = shown.load();
        }
        m_lastAsked = cpu;
        return stop.load();
    }
    void notice(const QString& text) override { figures.notices << text; }
    // On the import's thread when it has returned: the stretch after the
    // last change counts too.
    void finish() { show(-1); }

    std::atomic<bool> stop {false};
    std::atomic<int> shown {-1};
    ImportFigures figures;

private:
    void show(int percent)
    {
        if (percent == shown.load())
            return;
        const double cpu = threadCpuSeconds();
        if (m_lastCpu >= 0.0 && cpu - m_lastCpu > figures.longestGap) {
            figures.longestGap = cpu - m_lastCpu;
            figures.longestGapAt = shown.load();
        }
        m_lastCpu = cpu;
        if (percent >= 0 && percent <= 100 && figures.firstShown[size_t(percent)] < 0.0)
            figures.firstShown[size_t(percent)] =
                std::chrono::duration<double>(Clock::now() - m_start).count();
        shown.store(percent);
    }

    QMetaObject::Connection m_relay;
    uint8_t m_low = 0, m_high = 100;
    Clock::time_point m_start = Clock::now();
    double m_lastCpu = -1.0;
    double m_lastAsked = -1.0;
};

// The import of `wav` as the window's analysis worker runs it (its
// options, nothing written), on a thread of its own with the segmenter
// job moved there, watched. With `stopAt` >= 0 it raises the stop as the
// window's Cancel does (the worker's flag, then the segmenter's) once that
// percent is shown and `delay` seconds more have passed.
struct Watched {
    bool stopped = false;
    double stopToReturnMs = 0.0;  // from raising the stop until the import returned
    double cpu = 0.0;             // CPU seconds of the import's thread
    ImportFigures figures;
};

// With IMPORT_BENCH_TIMELINE set, a full import prints when each percent
// first showed, to see where the time goes.
void printTimeline(const char* what, const std::vector<double>& firstShown)
{
    if (!std::getenv("IMPORT_BENCH_TIMELINE"))
        return;
    fprintf(stderr, "%s:", what);
    for (size_t p = 0; p < firstShown.size(); ++p)
        if (firstShown[p] >= 0.0)
            fprintf(stderr, " %zu%%@%.1fs", p, firstShown[p]);
    fprintf(stderr, "\n");
}

Watched watchImport(IF_audioFileMngr* files, const QString& wav, int stopAt = -1, double delay = 0.0)
{
    CKRMcore core;
    ImportWatch watch(core);
    ImportPipeline pipeline(core, files, AnalysisOptions(), &watch);
    ImportPaths paths;
    paths.audio = wav;
    paths.work = wav + ".work.wav";
    std::atomic<bool> done {false};
    Clock::time_point returned {};
    double cpu = 0.0;
    QThread* thread = QThread::create([&] {
        const double start = threadCpuSeconds();
        pipeline.run(paths);
        returned = Clock::now();
        cpu = threadCpuSeconds() - start;
        watch.finish();
        done.store(true);
    });
    if (QObject* seg = core.segmenterObject())
        seg->moveToThread(thread);
    thread->start();
    Watched out;
    if (stopAt >= 0) {
        while (!done.load() && watch.shown.load() < stopAt)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const auto until = Clock::now() + std::chrono::microseconds(static_cast<int64_t>(delay * 1e6));
        while (!done.load() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!done.load()) {
            const auto raised = Clock::now();
            watch.stop.store(true);
            core.stopSegmenter();
            thread->wait();
            // An import that returned before the stop was raised was not
            // stopped by it.
            out.stopped = returned >= raised;
            if (out.stopped)
                out.stopToReturnMs = ms(raised, returned);
        }
    }
    thread->wait();
    delete thread;
    out.cpu = cpu;
    out.figures = watch.figures;
    return out;
}

// One song on both sides: its file, length and the times of every round.
struct Side {
    QString wav;
    double seconds = 0.0;
    std::vector<double> cpu, wall, peerCpu, gap;
    int gapAt = -1;
    bool peerFailed = false;
};

bool prepare(Side& side, const testsig::BandSong& spec, double seconds, const QString& path)
{
    side.wav = path;
    side.seconds = std::round(seconds * 44100.0) / 44100.0;
    return testsig::writeLongRecording(path, spec, seconds);
}

// The import as the window's analysis worker runs it: the wave-info file
// beside the song, the working copy in the same folder.
uint32_t ourImport(Side& side, IF_audioFileMngr* files)
{
    CKRMcore core;
    ImportWatch watch(core);
    ImportPipeline pipeline(core, files, AnalysisOptions(), &watch);
    ImportPaths paths;
    paths.audio = side.wav;
    paths.work = side.wav + ".work.wav";
    paths.keep = true;
    const auto start = Clock::now();
    const double cpu = peer::processCpuSeconds();
    const uint32_t code = pipeline.run(paths);
    side.cpu.push_back(peer::processCpuSeconds() - cpu);
    side.wall.push_back(ms(start, Clock::now()) / 1000.0);
    watch.finish();
    if (side.gap.empty() || watch.figures.longestGap > *std::max_element(side.gap.begin(), side.gap.end()))
        side.gapAt = watch.figures.longestGapAt;
    side.gap.push_back(watch.figures.longestGap);
    return code;
}

void peerChain(Side& side)
{
    const std::string quoted = "'" + side.wav.toStdString() + "'";
    const peer::Run beats = peer::run("aubiotrack -i " + quoted);
    const peer::Run onsets = peer::run("aubioonset -i " + quoted);
    if (beats.ok && onsets.ok)
        side.peerCpu.push_back(beats.cpu + onsets.cpu);
    else
        side.peerFailed = true;
}

const importrun::AnalysisSong* songNamed(const std::string& name)
{
    const auto& songs = importrun::analysisSongs();
    const auto entry = std::find_if(songs.begin(), songs.end(), [&](const importrun::AnalysisSong& s) {
        return s.name.compare(0, name.size(), name) == 0;
    });
    return entry == songs.end() ? nullptr : &*entry;
}

void BM_ImportVsPeerChain(benchmark::State& state, const std::string& songName)
{
    const importrun::AnalysisSong* entry = songNamed(songName);
    if (!entry) {
        state.SkipWithError(("no song named " + songName).c_str());
        return;
    }
    const auto minutes = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    Side whole, oneMinute;
    if (!prepare(whole, entry->spec, 60.0 * minutes, folder.filePath("song.wav")) ||
        (minutes != 1 && !prepare(oneMinute, entry->spec, 60.0, folder.filePath("one.wav")))) {
        state.SkipWithError("cannot write the song");
        return;
    }
    std::vector<Side*> sides {&whole};
    if (minutes != 1)
        sides.push_back(&oneMinute);
    static const bool havePeer = peer::available("aubiotrack --help") && peer::available("aubioonset --help");
    const std::unique_ptr<IF_audioFileMngr> files(createAudioFileMngr());
    for (auto _ : state) {
        for (int round = 0; round < benchRounds(); ++round) {
            for (Side* side : sides) {
                // Which side goes first alternates, so neither always
                // meets a warm or a cold cache.
                if (havePeer && round % 2 == 1)
                    peerChain(*side);
                if (const uint32_t code = ourImport(*side, files.get())) {
                    state.SkipWithError(("the import failed with code " + std::to_string(code)).c_str());
                    return;
                }
                if (havePeer && round % 2 == 0)
                    peerChain(*side);
            }
        }
    }
    const Side& base = minutes == 1 ? whole : oneMinute;
    const double cpu = median(whole.cpu);
    state.counters["audio_s"] = whole.seconds;
    state.counters["cpu_s"] = cpu;
    state.counters["cpu_rtf"] = cpu / whole.seconds;
    state.counters["rtf"] = median(whole.wall) / whole.seconds;
    state.counters["growth"] = cpu / median(base.cpu);
    if (minutes != 1)
        state.counters["growth_exp"] =
            std::log(cpu / median(base.cpu)) / std::log(whole.seconds / base.seconds);
    state.counters["gap_s"] = *std::max_element(whole.gap.begin(), whole.gap.end());
    state.counters["gap_at"] = whole.gapAt;
    const std::string label = entry->name + ", " + std::to_string(minutes) + " min";
    if (!havePeer || whole.peerFailed || base.peerFailed) {
        state.SetLabel(label + (havePeer ? "; aubio failed" : "; aubio-tools not installed") +
                       ": peer figures left out");
        return;
    }
    const double peerCpu = median(whole.peerCpu);
    state.counters["peer_cpu_rtf"] = peerCpu / whole.seconds;
    state.counters["cpu_vs_peer"] = cpu / peerCpu;
    state.counters["peer_growth"] = peerCpu / median(base.peerCpu);
    state.SetLabel(label + "; peer: aubiotrack + aubioonset");
}

// 1, 4, 16 and 60 minutes, each once: the rounds are inside.
void songLengths(benchmark::internal::Benchmark* b)
{
    b->Arg(1)->Arg(4)->Arg(16)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);
}
BENCHMARK_CAPTURE(BM_ImportVsPeerChain, pop, std::string("pop 4/4"))->Apply(songLengths);
BENCHMARK_CAPTURE(BM_ImportVsPeerChain, waltz, std::string("waltz 3/4"))->Apply(songLengths);

// Where Cancel is pressed: once `percent` is shown, `share` of the time
// until `until` is shown (as a full import of the same recording showed
// them) later, or `before` seconds before `until`.
struct StopPoint {
    const char* counter;
    int percent;
    int until;
    double share;
    double before = 0.0;
};

// A full import of `wav`, watched: its CPU seconds, longest progress gap
// and longest stretch without a stop question as counters.
Watched fullImport(benchmark::State& state, IF_audioFileMngr* files, const QString& wav, const char* what)
{
    const Watched full = watchImport(files, wav);
    printTimeline(what, full.figures.firstShown);
    state.counters["cpu_s"] = full.cpu;
    state.counters["gap_s"] = full.figures.longestGap;
    state.counters["gap_at"] = full.figures.longestGapAt;
    state.counters["unasked_s"] = full.figures.longestUnasked;
    state.counters["unasked_at"] = full.figures.longestUnaskedAt;
    return full;
}

// One import of `wav` stopped at each point (placed by the times of the
// full import), the milliseconds from the stop to its return as the
// point's counter; returns the longest.
double stopAt(benchmark::State& state, IF_audioFileMngr* files, const QString& wav, const Watched& full,
              const std::vector<StopPoint>& points)
{
    double worst = 0.0;
    for (const StopPoint& p : points) {
        const std::vector<double>& shown = full.figures.firstShown;
        const double from = shown[size_t(p.percent)], to = shown[size_t(p.until)];
        if (from < 0.0 || to < from)
            continue;
        const double delay = p.before > 0.0 ? std::max(0.0, to - from - p.before) : p.share * (to - from);
        const Watched stopped = watchImport(files, wav, p.percent, delay);
        if (!stopped.stopped)
            continue;
        state.counters[p.counter] = stopped.stopToReturnMs;
        worst = std::max(worst, stopped.stopToReturnMs);
    }
    return worst;
}

// Seconds the bar reduction takes alone over `bars` bars of 16 grid points
// of noise.
double reductionSeconds(int bars)
{
    const Numeric::Matrix summaries = barref::summariesOf(barref::Kind::Noise, bars, 16, 1);
    const auto start = Clock::now();
    benchmark::DoNotOptimize(RkMir::FeatureGenerator::reduceToBars(summaries, 16, 5));
    return ms(start, Clock::now()) / 1000.0;
}

// Cancel latency of the analysis over a long recording (the pop song's
// chapters, `minutes` long): a full import first gives the times at which
// each percent showed; then one import per stage is stopped there, as
// Cancel stops it, and the counters give the milliseconds from the stop
// until the import returned:
//   stop_chords_ms    chord and beat pass (10..27 %)
//   stop_frames_ms    frame pass (27..45 %)
//   stop_reduce_ms    a tenth into the bar reduction (its time measured
//                     alone on a bar matrix of the recording's size, and
//                     counted back from the moment 45 % showed)
//   stop_models_ms    halfway through the ten model runs (45..80 %)
//   stop_lastrun_ms   in the last model run
//   stop_onsets_ms    onset analysis (85..90 %)
//   stop_worst_ms     the longest of them
// and the bar reduction's seconds alone (reduce_s), the full import's CPU
// seconds (cpu_s), its longest progress gap (gap_s, CPU seconds of the
// import's thread with the percent unchanged; gap_at the percent shown
// meanwhile) and its longest stretch between two questions whether to
// stop (unasked_s, unasked_at likewise): what a stop could wait for.
void BM_CancelLatency(benchmark::State& state)
{
    const importrun::AnalysisSong* entry = songNamed("pop 4/4");
    const auto minutes = static_cast<int>(state.range(0));
    QTemporaryDir folder;
    const QString wav = folder.filePath("long.wav");
    if (!entry || !testsig::writeLongRecording(wav, entry->spec, 60.0 * minutes)) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    const std::unique_ptr<IF_audioFileMngr> files(createAudioFileMngr());
    const double barSeconds = 4.0 * 60.0 / entry->spec.bpm;
    const double reduction = reductionSeconds(static_cast<int>(60.0 * minutes / barSeconds));
    state.counters["reduce_s"] = reduction;
    const std::vector<StopPoint> points {
        {"stop_chords_ms", 10, 27, 0.5},
        {"stop_frames_ms", 27, 45, 0.3},
        {"stop_reduce_ms", 27, 45, 0.0, 0.9 * reduction},
        {"stop_models_ms", 45, 80, 0.5},
        {"stop_lastrun_ms", 45, 80, 0.93},
        {"stop_onsets_ms", 85, 90, 0.5},
    };
    for (auto _ : state) {
        const Watched full = fullImport(state, files.get(), wav, "full import");
        state.counters["stop_worst_ms"] = stopAt(state, files.get(), wav, full, points);
    }
    state.counters["audio_s"] = 60.0 * minutes;
}
BENCHMARK(BM_CancelLatency)->Arg(4)->Arg(16)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond);

// A recording past the section segmenter's hour (61 minutes of the pop
// song's chapters): the segmenter refuses it and the import goes on with
// the beat tracker alone. Counters: the import's CPU seconds, its longest
// progress gap and stretch without a stop question (gap_s, gap_at,
// unasked_s, unasked_at as above), the notices given to the
// listener (notices: 1 when the user is told that there are no sections),
// and the cancel latency in the beat tracker's stretch (stop_beats_ms,
// halfway from 10 % to the onsets' 85 %) and in the onset analysis
// (stop_onsets_ms).
void BM_TooLongImport(benchmark::State& state)
{
    const importrun::AnalysisSong* entry = songNamed("pop 4/4");
    QTemporaryDir folder;
    const QString wav = folder.filePath("long.wav");
    if (!entry || !testsig::writeLongRecording(wav, entry->spec, 61.0 * 60.0)) {
        state.SkipWithError("cannot write the recording");
        return;
    }
    const std::unique_ptr<IF_audioFileMngr> files(createAudioFileMngr());
    const std::vector<StopPoint> points {{"stop_beats_ms", 10, 85, 0.5}, {"stop_onsets_ms", 85, 90, 0.5}};
    for (auto _ : state) {
        const Watched full = fullImport(state, files.get(), wav, "import past the hour");
        state.counters["notices"] = full.figures.notices.size();
        stopAt(state, files.get(), wav, full, points);
    }
    state.counters["audio_s"] = 61.0 * 60.0;
}
BENCHMARK(BM_TooLongImport)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return runWindowBenchmarks(argc, argv, "import");
}
