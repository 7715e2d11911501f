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
#include "WindowBenchMain.h"
#include "LongRecording.h"
#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "WaveInfoStore.h"
#include "wavPainterSeeker.h"

#include <QApplication>
#include <QDir>
#include <QProgressDialog>
#include <QTemporaryDir>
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
        const QString why = longrec::writeProject(folder, minutes * 60.0, files, true, path);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            path.clear();
        }
    }
    return path;
}

// The left channel's peaks are drawn for the view as it stands.
bool waveformDrawn(MainWindow& w)
{
    const auto& layers = MainWindowTestAccess::layers(w);
    const auto* left = layers.empty() ? nullptr : dynamic_cast<const wavPainterSeeker*>(layers[0]);
    return left && !left->dirty && !left->peaks.empty();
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
    const std::vector<int> sections = longrec::sectionsOfProject(files);
    double blocked = 0.0, drawn = 0.0;
    for (int s : sections) {
        const auto t0 = std::chrono::steady_clock::now();
        blocked = std::max(blocked, switchTo(*w, s));
        while (!waveformDrawn(*w) && msSince(t0) < 120000.0) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            w->repaint();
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
    ->Args({16, 3})
    ->Args({60, 3})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A new-project import of a recording of `minutes`, cancelled at
// `percent`; the longest tick gap and the time until the cancel message
// (ms), or negative figures when the import ended first.
std::pair<double, double> cancelImport(int minutes, int percent)
{
    const QString wav = longFolder().filePath(QString("cancel%1.wav").arg(minutes));
    if (!QFile::exists(wav)) {
        longrec::Recording r;
        const QString why = longrec::writeRecording(wav, minutes * 60.0, r);
        if (!why.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(why));
            return {-1.0, -1.0};
        }
    }
    QFile::remove(waveInfoPathOf(wav));
    auto w = openWindow(QString());
    MainWindow::setFileChooser([&wav](const MainWindow::FileChoice&) { return wav; });
    using Clock = std::chrono::steady_clock;
    Clock::time_point clicked {}, told {}, lastTick = Clock::now();
    double gap = 0.0;
    MessageDialog::setResponder([&told](MessageDialog& box) -> QAbstractButton* {
        if (box.text() == "The import operation has been canceled.")
            told = Clock::now();
        return box.defaultButton() ? box.defaultButton() : box.buttons().value(0);
    });
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const auto now = Clock::now();
        if (clicked != Clock::time_point {} && told == Clock::time_point {})
            gap = std::max(gap, std::chrono::duration<double, std::milli>(now - lastTick).count());
        lastTick = now;
        auto* dialog = qobject_cast<QProgressDialog*>(QApplication::activeModalWidget());
        if (dialog && clicked == Clock::time_point {} && dialog->value() >= percent) {
            clicked = now;
            dialog->cancel();
        }
    });
    tick.start(5);
    w->actionNewAudioStyleProject_with_Import->trigger();
    // The message may follow once the analysis has stopped.
    while (clicked != Clock::time_point {} && told == Clock::time_point {} &&
           std::chrono::duration<double>(Clock::now() - clicked).count() < 120.0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    tick.stop();
    MainWindow::setFileChooser(nullptr);
    MessageDialog::setResponder([](MessageDialog& box) -> QAbstractButton* {
        return box.defaultButton() ? box.defaultButton() : box.buttons().value(0);
    });
    if (clicked == Clock::time_point {} || told == Clock::time_point {})
        return {-1.0, -1.0};
    // A tick may be due right at the message.
    gap = std::max(gap, std::chrono::duration<double, std::milli>(told - lastTick).count());
    return {gap, std::chrono::duration<double, std::milli>(told - clicked).count()};
}

void BM_CancelImport(benchmark::State& state)
{
    double freeze = 0.0, told = 0.0;
    for (auto _ : state) {
        const auto [gap, wait] = cancelImport(int(state.range(0)), int(state.range(1)));
        if (gap < 0.0) {
            state.SkipWithError("the import ended before the cancel, or no message followed");
            return;
        }
        freeze = std::max(freeze, gap);
        told = std::max(told, wait);
    }
    state.counters["freeze_ms"] = freeze;
    state.counters["told_ms"] = told;
}
BENCHMARK(BM_CancelImport)
    ->ArgsProduct({{30}, {12, 27, 50, 85}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    return runWindowBenchmarks(argc, argv, "main_window");
}
