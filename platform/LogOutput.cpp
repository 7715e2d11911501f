#include "LogOutput.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace krm::platform {

namespace {

// Raw system calls: this runs before the C library's users and the
// sanitizers' interceptors are set up.
bool isOpen(int fd)
{
    return ::syscall(SYS_fcntl, fd, F_GETFD) != -1 || errno != EBADF;
}

long openSink()
{
    const long fd = ::syscall(SYS_openat, AT_FDCWD, "/dev/null", O_RDWR);
    if (fd >= 0)
        return fd;
    // A folder holds the number and takes no reads or writes.
    return ::syscall(SYS_openat, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY);
}

bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

}  // namespace

void openStandardNumbers()
{
    // Inherited by the programs this one starts as well (no close-on-exec).
    for (int fd = 0; fd <= 2; ++fd) {
        if (isOpen(fd))
            continue;
        const long got = openSink();
        if (got < 0 || got == fd)
            continue;
        ::syscall(SYS_dup3, got, fd, 0);
        ::syscall(SYS_close, got);
    }
}

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The outputs in use, made at their first use; never destroyed: threads
// may still write while static objects go.
std::atomic<QueuedOutput*> g_error {nullptr};
std::atomic<QueuedOutput*> g_output {nullptr};
std::atomic<bool> g_streamsQueued {false};
// The log's end: once set, no line is formatted any more; `g_formatting`
// counts the lines being formatted, which endLog() waits for.
std::atomic<bool> g_logEnded {false};
std::atomic<int> g_formatting {0};

QueuedOutput& standardError()
{
    static QueuedOutput* const e = g_error = new QueuedOutput(STDERR_FILENO);
    return *e;
}

// Both numbers onto one pipe, terminal or file (`2>&1`): one queue keeps
// the order of their lines.
bool oneOutput(int a, int b)
{
    struct stat sa { };
    struct stat sb { };
    return ::fstat(a, &sa) == 0 && ::fstat(b, &sb) == 0 && sameObject(sa, sb);
}

QueuedOutput& standardOutput()
{
    static QueuedOutput* const o = g_output =
        oneOutput(STDOUT_FILENO, STDERR_FILENO) ? &standardError() : new QueuedOutput(STDOUT_FILENO);
    return *o;
}

// Both outputs finish together by `until`, the log's first.
void finishOutputs(Clock::time_point until, milliseconds stall)
{
    QueuedOutput* const error = g_error;
    QueuedOutput* const output = g_output;
    if (error)
        error->finish(until, stall);
    if (output && output != error)
        output->finish(until, stall);
}

// Signals that end the process at once, and what they did before the log's
// handler came.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_fatalBefore[std::size(kFatalSignals)];
// The thread whose fatal signal writes out the queued lines, and whether
// it has.
std::atomic<long> g_crashed {0};
std::atomic<bool> g_crashWritten {false};

void onFatalSignal(int signal, siginfo_t* info, void*)
{
    const int savedErrno = errno;
    const long me = ::syscall(SYS_gettid);
    long first = 0;
    if (g_crashed.compare_exchange_strong(first, me)) {
        const Clock::time_point until = Clock::now() + kEndLogTime;
        for (QueuedOutput* const output : {g_error.load(), g_output.load()})
            if (output)
                output->finishAfterCrash(until, kEndLogStall);
        g_crashWritten = true;
    } else if (first != me) {
        // Another thread's crash writes them: its signal would end the
        // process under it.
        const Clock::time_point giveUp = Clock::now() + kEndLogTime + kEndLogStall;
        while (!g_crashWritten && Clock::now() < giveUp) {
            const timespec millisecond {0, 1000000};
            ::nanosleep(&millisecond, nullptr);
        }
    }
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        if (kFatalSignals[i] == signal)
            ::sigaction(signal, &g_fatalBefore[i], nullptr);
    // A signal that was sent (kill, abort) is sent again, and comes once
    // the handler returns; a fault comes again as its instruction runs
    // again.
    if (info->si_code <= 0)
        ::raise(signal);
    errno = savedErrno;
}

void handleFatalSignals()
{
    // A stack overflow's signal needs a stack of its own to be handled on:
    // the main thread's, where it has none.
    static char stack[64 * 1024];
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t own {};
        own.ss_sp = stack;
        own.ss_size = sizeof stack;
        ::sigaltstack(&own, nullptr);
    }
    struct sigaction action { };
    action.sa_sigaction = &onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : kFatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (std::size_t i = 0; i < std::size(kFatalSignals); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_fatalBefore[i]);
}

// A line logged once the log has ended is only counted: formatting it
// would read Qt's message pattern, which the exit tears down.
void dropAfterTheEnd()
{
    standardError().write("\n", 1);
}

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_logEnded) {
        dropAfterTheEnd();
        return;
    }
    // Counted in, then the end looked at again: endLog() either sees this
    // line being formatted and waits for it, or this line sees the end.
    ++g_formatting;
    if (g_logEnded) {
        --g_formatting;
        dropAfterTheEnd();
        return;
    }
    const QString formatted = qFormatLogMessage(type, context, message);
    if (!formatted.isNull()) {
        const QByteArray bytes = formatted.toLocal8Bit();
        standardError().writeLine(bytes.constData(), std::size_t(bytes.size()));
    }
    --g_formatting;
}

ssize_t writeQueued(void* cookie, const char* text, std::size_t size)
{
    static_cast<QueuedOutput*>(cookie)->write(text, size);
    // Taken, queued or dropped: the stream must not try again.
    return ssize_t(size);
}

// A line-buffered C stream whose writes go to `output`; null when none can
// be made.
FILE* streamOnto(QueuedOutput& output)
{
    cookie_io_functions_t io {};
    io.write = &writeQueued;
    FILE* stream = ::fopencookie(&output, "w", io);
    if (stream)
        std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
}

}  // namespace

void sendLogToStandardError()
{
    // A background job's write to its terminal under `stty tostop` would
    // stop the whole process (SIGTTOU) until someone continues it; with the
    // signal ignored the write goes through. The helpers this program
    // starts inherit that; they write to no terminal.
    struct sigaction ignore { };
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, nullptr);
    standardError();
    qInstallMessageHandler(&toStandardError);
    static std::once_flag once;
    std::call_once(once, handleFatalSignals);
}

void neverWaitOnStandardStreams()
{
    static std::once_flag once;
    std::call_once(once, [] {
        std::fflush(stdout);
        std::fflush(stderr);
        FILE* out = streamOnto(standardOutput());
        FILE* err = streamOnto(standardError());
        if (!out || !err)
            return;
        stdout = out;
        stderr = err;
        // The C++ streams write through the C streams they were made with.
        // Never destroyed: the streams flush them as the last static
        // objects go.
        auto* const outBuffer = new __gnu_cxx::stdio_sync_filebuf<char>(out);
        auto* const errBuffer = new __gnu_cxx::stdio_sync_filebuf<char>(err);
        std::cout.rdbuf(outBuffer);
        std::cerr.rdbuf(errBuffer);
        std::clog.rdbuf(errBuffer);
        g_streamsQueued = true;
    });
}

void endLog(milliseconds most)
{
    static std::atomic<bool> ended {false};
    if (ended.exchange(true))
        return;
    // What the C streams hold joins the queues before they end.
    if (g_streamsQueued) {
        std::fflush(stdout);
        std::fflush(stderr);
    }
    g_logEnded = true;
    // Lines being formatted wait for nothing: a moment. Those that come
    // later see the end and are not counted in.
    while (g_formatting > 0)
        std::this_thread::yield();
    finishOutputs(Clock::now() + most, std::min(most, kEndLogStall));
}

}  // namespace krm::platform
