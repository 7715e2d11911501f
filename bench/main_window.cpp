// Building and tearing down the main window on the offscreen platform: the
// first window of a process (which also makes the process-wide audio output
// holder and lists the outputs, here the null output) and every later one.
// A user waits for the first at start-up; later ones show what the window
// itself costs. The window is destroyed inside the timing as well, since
// that writes the preferences and closes the output.
//
// Run it alone: the first-window figure is meaningful only as the first
// benchmark of the process (--benchmark_filter keeps that order).
//
// BM_SectionSwitchLongFiles/<minutes>/<files>: a project of long
// recordings (LongRecording.h; the takes are links to one file), one
// section on each; the time of one section switch onto another file, from
// the choice in the section box until the window has painted, once every
// file has been shown. Counters: first_view_blocked_ms, the longest the
// window was busy on the first switch to a file; first_view_drawn_ms, the
// longest until that file's waveform was drawn (the same when the window
// reads the file itself).
//
// BM_CancelImport/<minutes>/<percent>: the import of a long recording
// through the window, cancelled once the progress dialog shows `percent`.
// Counters: freeze_ms, the longest gap between the ticks of a 5 ms timer
// of the window's thread from the click until the cancel message (what
// the user sees as a frozen window); told_ms, from the click until the
// message, which shows once the analysis has stopped.
//
// BM_ImportOverTheSectionLimit/61/<percent>: a 61-minute recording (646 MB,
// past the segmenter's 60 minutes) imported to its end (percent 0): the
// user must be told once that it is too long for sections
// (too_long_told = 1, other_messages = 0); or cancelled at `percent`, on
// the way that has no segmenter (freeze_ms, told_ms as above).
#include "WindowBenchMain.h"
#include "LongRecording.h"
#include "LongRecordingWindow.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "WaveInfoStore.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QStringList>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// Builds and destroys one window; the counters split the time (ms, mean
// per window) between the two.
void buildAndDestroy(benchmark::State& state)
{
    double build = 0.0;
    double teardown = 0.0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        auto window = std::make_unique<MainWindow>(QString());
        benchmark::DoNotOptimize(window.get());
        const auto t1 = Clock::now();
        window.reset();
        const auto t2 = Clock::now();
        build += std::chrono::duration<double, std::milli>(t1 - t0).count();
        teardown += std::chrono::duration<double, std::milli>(t2 - t1).count();
    }
    state.counters["build_ms"] = benchmark::Counter(build, benchmark::Counter::kAvgIterations);
    state.counters["teardown_ms"] = benchmark::Counter(teardown, benchmark::Counter::kAvgIterations);
}

void BM_FirstWindowWithDeviceEnumeration(benchmark::State& state)
{
    buildAndDestroy(state);
}
BENCHMARK(BM_FirstWindowWithDeviceEnumeration)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_LaterWindow(benchmark::State& state)
{
    buildAndDestroy(state);
}
BENCHMARK(BM_LaterWindow)->Unit(benchmark::kMillisecond);

QTemporaryDir& longFolder()
{
    static QTemporaryDir dir;
    return dir;
}

// The project of `files` recordings of `minutes`, made once per run.
QString longProject(int minutes, int files)
{
    static std::map<std::pair<int, int>, QString> made;
    QString& path = made[{minutes, files}];
    if (path.isEmpty()) {
        const QString folder = longFolder().filePath(QString("p%1_%2").arg(minutes).arg(files));
        QDir().mkpath(folder);
        const QString why = testsig::writeLongProject(folder, testutil::longRecordingSong(), minutes * 60.0,
                                                      files, true, path);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            path.clear();
        }
    }
    return path;
}

// Chooses `section`, then paints; ms until the window is idle again.
double switchTo(MainWindow& w, int section)
{
    const auto t0 = std::chrono::steady_clock::now();
    w.mCmbTrimSec->setCurrentIndex(section);
    w.repaint();
    QCoreApplication::processEvents();
    return msSince(t0);
}

void BM_SectionSwitchLongFiles(benchmark::State& state)
{
    const int minutes = int(state.range(0));
    const int files = int(state.range(1));
    const QString project = longProject(minutes, files);
    if (project.isEmpty()) {
        state.SkipWithError("no project");
        return;
    }
    auto w = openWindow(project);
    const std::vector<int> sections = testsig::sectionsOfLongProject(files);
    double blocked = 0.0, drawn = 0.0;
    for (int s : sections) {
        const auto t0 = std::chrono::steady_clock::now();
        blocked = std::max(blocked, switchTo(*w, s));
        bool shown = testutil::waveformDrawn(*w);
        while (!shown && msSince(t0) < 120000.0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            shown = testutil::waveformDrawn(*w);
        }
        if (!shown) {
            state.SkipWithError("the waveform was never drawn");
            return;
        }
        drawn = std::max(drawn, msSince(t0));
    }
    size_t next = 0;
    for (auto _ : state)
        switchTo(*w, sections[next++ % sections.size()]);
    state.counters["first_view_blocked_ms"] = blocked;
    state.counters["first_view_drawn_ms"] = drawn;
    state.counters["audio_minutes"] = minutes;
}
BENCHMARK(BM_SectionSwitchLongFiles)
    ->Args({4, 3})
    ->Args({16, 3})
    ->Args({60, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One new-project import of a recording of `minutes` through the window,
// cancelled once the progress dialog shows `cancelAt` percent (never when
// 0). What the user saw: the messages, and for a cancel the longest gap
// between the ticks of a 5 ms timer from the click until the cancel
// message, and the time until that message (ms).
struct ImportRun {
    bool cancelled = false;
    bool told = false;  // the cancel message showed
    double freezeMs = 0.0, toldMs = 0.0, seconds = 0.0;
    QStringList messages;
};

ImportRun importThroughWindow(int minutes, int cancelAt)
{
    ImportRun run;
    const QString wav = longFolder().filePath(QString("import%1.wav").arg(minutes));
    if (!QFile::exists(wav)) {
        if (!testsig::writeLongRecording(wav, testutil::longRecordingSong(), minutes * 60.0)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(wav));
            return run;
        }
    }
    QFile::remove(waveInfoPathOf(wav));
    auto w = openWindow(QString());
    MainWindow::setFileChooser([&wav](const MainWindow::FileChoice&) { return wav; });
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    Clock::time_point clicked {}, told {};
    // From the click until the message, as the window tests measure it.
    testutil::TickGaps ticks;
    double gap = 0.0;
    MessageDialog::setResponder([&](MessageDialog& box) -> QAbstractButton* {
        run.messages << box.text();
        if (box.text() == "The import operation has been canceled." && told == Clock::time_point {}) {
            told = Clock::now();
            gap = double(ticks.stop());
        }
        return box.defaultButton() ? box.defaultButton() : box.buttons().value(0);
    });
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (cancelAt > 0 && dialog && clicked == Clock::time_point {} && dialog->value() >= cancelAt) {
            clicked = Clock::now();
            ticks.start();
            dialog->cancel();
        }
    });
    poll.start(5);
    w->actionNewAudioStyleProject_with_Import->trigger();
    // A cancel message follows once the analysis has stopped; a notice once
    // the import has ended.
    const auto settle = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - settle).count() < 120.0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (clicked != Clock::time_point {}
                ? told != Clock::time_point {}
                : std::chrono::duration<double>(Clock::now() - settle).count() > 1.0)
            break;
    }
    poll.stop();
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    MainWindow::setFileChooser(nullptr);
    MessageDialog::setResponder([](MessageDialog& box) -> QAbstractButton* {
        return box.defaultButton() ? box.defaultButton() : box.buttons().value(0);
    });
    run.cancelled = clicked != Clock::time_point {};
    run.told = told != Clock::time_point {};
    if (run.cancelled && run.told) {
        run.freezeMs = gap;
        run.toldMs = std::chrono::duration<double, std::milli>(told - clicked).count();
    }
    return run;
}

void BM_CancelImport(benchmark::State& state)
{
    double freeze = 0.0, told = 0.0;
    for (auto _ : state) {
        const ImportRun run = importThroughWindow(int(state.range(0)), int(state.range(1)));
        if (!run.cancelled || !run.told) {
            state.SkipWithError("the import ended before the cancel, or no message followed");
            return;
        }
        freeze = std::max(freeze, run.freezeMs);
        told = std::max(told, run.toldMs);
    }
    state.counters["freeze_ms"] = freeze;
    state.counters["told_ms"] = told;
}
BENCHMARK(BM_CancelImport)
    ->ArgsProduct({{30}, {12, 27, 50, 85}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Past the segmenter's limit of 60 minutes: the import goes on with the
// beats alone and the user is told why once it has ended (too_long_told),
// with no other message (other_messages); cancelled at `percent` it stops
// like any other. Args: minutes, percent (0: no cancel).
void BM_ImportOverTheSectionLimit(benchmark::State& state)
{
    ImportRun run;
    for (auto _ : state)
        run = importThroughWindow(int(state.range(0)), int(state.range(1)));
    if (state.range(1) > 0 && (!run.cancelled || !run.told)) {
        state.SkipWithError("the import ended before the cancel, or no message followed");
        return;
    }
    const int tooLong = int(run.messages.count("Cannot analyze waveform this long"));
    state.counters["too_long_told"] = tooLong;
    state.counters["other_messages"] = run.messages.size() - tooLong - (run.told ? 1 : 0);
    state.counters["freeze_ms"] = run.freezeMs;
    state.counters["told_ms"] = run.toldMs;
    state.counters["import_s"] = run.seconds;
}
BENCHMARK(BM_ImportOverTheSectionLimit)
    ->Args({61, 0})
    ->Args({61, 15})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return runWindowBenchmarks(argc, argv, "main_window");
}
