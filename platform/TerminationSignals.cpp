#include "TerminationSignals.h"

#include <QDebug>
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

int g_pipe[2] = {-1, -1};
std::atomic<int> g_signal {0};

void onSignal(int signal)
{
    const int saved = errno;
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

void watch(const std::function<void()>& quit, const std::function<void()>& lastResort,
           std::chrono::milliseconds grace)
{
    const int first = nextSignal(-1);
    if (first == 0)
        return;
    g_signal = first;
    qInfo().noquote() << "ending on signal" << first << "(" << ::strsignal(first) << ")";
    if (quit)
        quit();
    const int again = nextSignal(int(grace.count()));
    qWarning().noquote() << (again ? "a second signal came;" : "the run did not end in time;")
                         << "removing the working files and ending at once";
    if (lastResort)
        lastResort();
    ::_exit(128 + first);
}

}  // namespace

bool handleTerminationSignals(std::function<void()> quit, std::function<void()> lastResort,
                              std::chrono::milliseconds grace)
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

int terminationSignal()
{
    return g_signal;
}

}  // namespace krm::platform
