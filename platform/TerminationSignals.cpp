#include "TerminationSignals.h"

#include "LogOutput.h"
#include "RunningClock.h"

#include <QDebug>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace krm::platform {

const int kTerminationSignals[3] = {SIGTERM, SIGINT, SIGHUP};

namespace {

using std::chrono::milliseconds;

// How long the last resort may take to remove the working files, in
// seconds (alarm's unit).
constexpr unsigned kLastResortTime = 1;
// The part of it the log gets to go out.
constexpr milliseconds kLastResortLog {250};
// How often the thread looks at the clock while the run ends.
constexpr milliseconds kTick {50};

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal {0};
using Mark = void (*)() noexcept;
std::atomic<Mark> g_mark {nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<Mark>::is_always_lock_free,
              "the handler may only touch lock-free atomics");

void onSignal(int signal)
{
    const int saved = errno;
    // Noted here, before any thread runs on: a hand-over or a window that the
    // event loop's thread is about to take or show asks whether the run is
    // ending, and must not hear "no" from a thread that has not woken yet.
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    if (const Mark mark = g_mark.load())
        mark();
    const unsigned char byte = static_cast<unsigned char>(signal);
    // A full pipe already holds a signal for the thread: nothing is lost.
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &byte, 1);
    errno = saved;
}

// The next signal from the pipe, waiting at most `timeout` (negative: for
// ever); 0 when none came.
int nextSignal(int timeoutMs)
{
    pollfd p {g_pipe[0], POLLIN, 0};
    for (;;) {
        const int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return 0;
        unsigned char byte = 0;
        const ssize_t n = ::read(g_pipe[0], &byte, 1);
        if (n == 1)
            return byte;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return 0;
    }
}

void onBrokenPipe(int)
{ }

std::atomic<int> g_lastResortStatus {0};

// The last resort's own last resort: ends the process even while the
// removal of the working files waits on a lock that a stuck thread holds.
void onLastResortOverdue(int)
{
    ::_exit(g_lastResortStatus);
}

// Says why, removes the working files and ends the process with `status`,
// whatever its other threads do; at most kLastResortTime after the call.
[[noreturn]] void endAtOnce(const char* why, const std::function<void()>& lastResort, int status)
{
    g_lastResortStatus = status;
    struct sigaction action { };
    action.sa_handler = &onLastResortOverdue;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    // To any thread that takes it: a thread of the program that blocks
    // SIGALRM leaves it to the others.
    ::alarm(kLastResortTime);
    qWarning().noquote() << why << "removing the working files and ending at once";
    if (lastResort)
        lastResort();
    // The lines that say why go out, if the output takes them soon.
    endLog(kLastResortLog);
    ::_exit(status);
}

void watch(const std::function<void()>& quit, const std::function<void()>& lastResort, milliseconds grace)
{
    const int woken = nextSignal(-1);
    if (woken == 0)
        return;
    // The first signal is the one the handler noted first: two signals that
    // come together may write their bytes into the pipe in the other order.
    int first = 0;
    g_signal.compare_exchange_strong(first, woken);
    if (first == 0)
        first = woken;
    qInfo().noquote() << "ending on signal" << first << "(" << ::strsignal(first) << ")";
    if (quit)
        quit();
    // Looked at every kTick at least; the signals sent while the process
    // stood still arrive together when it goes on.
    RunningClock clock(kTick);
    const char* why = nullptr;
    while (!why) {
        const milliseconds ran = clock.ran();
        if (ran >= grace) {
            why = "the run did not end in time;";
            continue;
        }
        const int again = nextSignal(int(std::min(grace - ran, kTick).count()));
        if (again == 0)
            continue;
        if (clock.ran() < kRepeatAfter)
            qInfo().noquote() << "signal" << again << "came with the first; the teardown goes on";
        else
            why = "a second signal came;";
    }
    endAtOnce(why, lastResort, 128 + first);
}

}  // namespace

bool handleTerminationSignals(std::function<void()> quit, std::function<void()> lastResort,
                              milliseconds grace)
{
    static std::atomic<bool> installed {false};
    if (installed.exchange(true))
        return false;
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "termination signals keep their default action: no pipe:" << std::strerror(errno);
        return false;
    }
    // The thread is started before the handlers exist, and lives to exit.
    std::thread(watch, std::move(quit), std::move(lastResort), grace).detach();
    struct sigaction action { };
    action.sa_handler = &onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : kTerminationSignals) {
        // A signal ignored by whoever started the program (nohup, a
        // background job) stays ignored.
        struct sigaction before { };
        if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal, &action, nullptr);
    }
    return true;
}

void markOnTermination(void (*mark)() noexcept)
{
    g_mark = mark;
}

int terminationSignal()
{
    return g_signal;
}

void keepRunningWhenOutputCloses()
{
    struct sigaction action { };
    action.sa_handler = &onBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGPIPE, &action, nullptr) != 0)
        qWarning() << "a closed output still ends the run: SIGPIPE keeps its action:" << std::strerror(errno);
}

}  // namespace krm::platform
