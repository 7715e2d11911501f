#pragma once
// Stops the whole test process as Ctrl+Z or a debugger would, and lets it go
// on: a child of its own sends SIGSTOP, waits, and sends SIGCONT. Every
// thread of the test stands meanwhile, as the program's do.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testutil {

// The span, on the steady clock, within which the process surely stood.
struct Stood {
    std::chrono::steady_clock::time_point from;
    std::chrono::steady_clock::time_point until;
    std::chrono::steady_clock::duration length() const { return until - from; }
    // Seconds since `started` (before the stop) less the span: no less than
    // the time in which the process really ran.
    double secondsRunSince(std::chrono::steady_clock::time_point started) const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started - length()).count();
    }
};

namespace detail {

// Whether every thread of process `pid` has stopped (state T or t in its
// stat file). Only system calls: it runs in a child forked from a process
// with threads, where no lock of the parent's may be taken.
inline bool allThreadsStopped(pid_t pid)
{
    char path[64];
    // No snprintf (locale, locks): the digits by hand.
    const auto append = [](char* at, const char* text) {
        while (*text)
            *at++ = *text++;
        *at = 0;
        return at;
    };
    const auto appendNumber = [](char* at, long n) {
        char digits[24];
        int k = 0;
        do {
            digits[k++] = char('0' + n % 10);
            n /= 10;
        } while (n > 0);
        while (k > 0)
            *at++ = digits[--k];
        *at = 0;
        return at;
    };
    append(appendNumber(append(path, "/proc/"), pid), "/task");
    const int dir = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return false;
    bool stopped = true;
    char entries[4096];
    for (long n; stopped && (n = ::syscall(SYS_getdents64, dir, entries, sizeof entries)) > 0;) {
        for (long at = 0; at < n && stopped;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] < '0' || entry->d_name[0] > '9')
                continue;
            char stat[300];
            append(append(stat, entry->d_name), "/stat");
            const int fd = ::openat(dir, stat, O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                continue;  // ended meanwhile
            char text[512];
            const ssize_t got = ::read(fd, text, sizeof text - 1);
            ::close(fd);
            if (got <= 0)
                continue;
            // "tid (name) S ...": the state follows the last ')'.
            ssize_t paren = got - 1;
            while (paren > 0 && text[paren] != ')')
                --paren;
            const char state = paren + 2 < got ? text[paren + 2] : '?';
            stopped = state == 'T' || state == 't';
        }
    }
    ::close(dir);
    return stopped;
}

}  // namespace detail

// Stands the process still for about `stood` and returns once it goes on
// (the calling thread stands too). An empty span when no child could be
// made or the child did not stop the process.
inline Stood stopThisProcessFor(std::chrono::milliseconds stood)
{
    int times[2];
    if (::pipe(times) != 0)
        return {};
    const pid_t self = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        // Only calls that are safe in the child of a process with threads.
        ::close(times[0]);
        timespec span[2] {};
        ::kill(self, SIGSTOP);
        // The signal stops each thread when the kernel next reaches it: the
        // span begins once all of them stand.
        const timespec look {0, 100000};
        bool stopped = false;
        for (int i = 0; i < 20000 && !(stopped = detail::allThreadsStopped(self)); ++i)
            ::nanosleep(&look, nullptr);
        if (!stopped) {
            // No span is known in which the process stood: none is told.
            ::kill(self, SIGCONT);
            ::_exit(0);
        }
        ::clock_gettime(CLOCK_MONOTONIC, &span[0]);
        const timespec wait {time_t(stood.count() / 1000), long(stood.count() % 1000) * 1000000L};
        ::nanosleep(&wait, nullptr);
        ::clock_gettime(CLOCK_MONOTONIC, &span[1]);
        ::kill(self, SIGCONT);
        [[maybe_unused]] const ssize_t n = ::write(times[1], span, sizeof span);
        ::_exit(0);
    }
    ::close(times[1]);
    Stood result;
    if (child > 0) {
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
        timespec span[2] {};
        if (::read(times[0], span, sizeof span) == ssize_t(sizeof span)) {
            // steady_clock is CLOCK_MONOTONIC here.
            const auto at = [](const timespec& t) {
                return std::chrono::steady_clock::time_point(std::chrono::seconds(t.tv_sec) +
                                                             std::chrono::nanoseconds(t.tv_nsec));
            };
            result = {at(span[0]), at(span[1])};
        }
    }
    ::close(times[0]);
    return result;
}

// After the stop `stood`, looks at `count()` every 10 ms for half a second:
// it never exceeds `perSecond` a second of the running time since `started`
// (before the stop), plus one. Each count is read before the time it is
// held against, so one that comes between the two readings is held
// against the later time. The last count.
template <typename Count>
int countKeepsPace(const Stood& stood, std::chrono::steady_clock::time_point started, double perSecond,
                   Count count)
{
    int last = 0;
    for (int i = 0; i <= 50; ++i) {
        if (i > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        last = count();
        const double ran = stood.secondsRunSince(started);
        EXPECT_LE(last, int(ran * perSecond) + 1) << "after " << ran << " s of running time";
    }
    return last;
}

}  // namespace testutil
