// The log's queue (krm::platform::QueuedOutput) into a pipe that nobody
// reads, as under a pager that stopped reading: 5 million lines of 1, 16
// and 80 bytes are logged, far more than the queue holds, so most are
// dropped and counted. Counter "peak_growth_MB": how far the process's
// peak resident memory grew over the run, which must stay near the queue's
// capacity (4 MB) whatever the length of the lines; "lines_per_s": what a
// thread that logs pays per line. Each case runs in a child process of its
// own, so that one case's peak does not hide the next one's.
//  - BM_UnreadPipe/<bytes a line>
//  - BM_File/<bytes a line>: a million lines into a file in /tmp, which
//    takes every line at once, one write each (the file is removed
//    afterwards).
#include "LogOutput.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr long kPipeLines = 5'000'000;
constexpr long kFileLines = 1'000'000;

// The process's peak resident memory so far, in kB.
long peakKb()
{
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kb = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmHWM:", 6) == 0)
            kb = std::strtol(line + 6, nullptr, 10);
    std::fclose(status);
    return kb;
}

struct Figures {
    double peakGrowthMb = 0;
    double seconds = 0;
    long lines = 0;
};

// In a child: `lines` lines of `bytes` bytes into `fd` through a queue.
Figures logInChild(int fd, int bytes, long lines)
{
    int report[2];
    if (::pipe(report) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const std::string line(std::size_t(bytes), 'x');
        const long before = peakKb();
        const auto start = std::chrono::steady_clock::now();
        Figures f;
        f.lines = lines;
        {
            krm::platform::QueuedOutput out(fd);
            for (long i = 0; i < lines; ++i)
                out.writeLine(line.data(), line.size());
            f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            f.peakGrowthMb = double(peakKb() - before) / 1024.0;
            out.finish(std::chrono::steady_clock::now(), std::chrono::milliseconds(0));
        }
        [[maybe_unused]] const ssize_t n = ::write(report[1], &f, sizeof f);
        ::_exit(0);
    }
    ::close(report[1]);
    Figures f;
    if (child > 0 && ::read(report[0], &f, sizeof f) != ssize_t(sizeof f))
        f = {};
    ::close(report[0]);
    if (child > 0)
        ::waitpid(child, nullptr, 0);
    return f;
}

void report(benchmark::State& state, const Figures& f)
{
    state.SetIterationTime(f.seconds);
    state.counters["peak_growth_MB"] = f.peakGrowthMb;
    state.counters["lines_per_s"] = f.seconds > 0 ? double(f.lines) / f.seconds : 0;
}

void BM_UnreadPipe(benchmark::State& state)
{
    for (auto _ : state) {
        int fds[2];
        if (::pipe(fds) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        const Figures f = logInChild(fds[1], int(state.range(0)), kPipeLines);
        ::close(fds[0]);
        ::close(fds[1]);
        report(state, f);
    }
}
BENCHMARK(BM_UnreadPipe)->Arg(1)->Arg(16)->Arg(80)->Iterations(1)->UseManualTime();

void BM_File(benchmark::State& state)
{
    for (auto _ : state) {
        char path[] = "/tmp/log-queue-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            state.SkipWithError("no file");
            return;
        }
        ::unlink(path);
        const Figures f = logInChild(fd, int(state.range(0)), kFileLines);
        ::close(fd);
        report(state, f);
    }
}
BENCHMARK(BM_File)->Arg(1)->Arg(80)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
