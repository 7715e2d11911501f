// How a run ends on SIGTERM, SIGINT and SIGHUP, and that a reader of its
// output going away never ends it. The handlers are installed once per
// process and end it, so each case runs in a child of its own (a death
// test): its `quit` does nothing (an event loop that does not answer), and
// the child ends itself with 0 once the log shows that the signals came to
// what the case expects, or the handlers end it at once with 128 + signal.
#include "TerminationSignals.h"

#include "LogOutput.h"

#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

std::atomic<int> g_absorbed {0};
std::atomic<bool> g_quitAsked {false};

void countAbsorbed(QtMsgType, const QMessageLogContext&, const QString& text)
{
    if (text.contains("came with the first; the teardown goes on"))
        ++g_absorbed;
    std::fprintf(stderr, "%s\n", qPrintable(text));
}

void sayLastResortRan()
{
    std::fprintf(stderr, "last resort ran\n");
}

// In the child, first: the signals the cases send and the handlers use with
// their default actions and not blocked, whatever the test program was
// started with. A program run as a background job of a shell that is not
// interactive starts with SIGINT ignored, and the handlers leave an ignored
// signal ignored; a blocked one would never arrive.
void defaultSignalState()
{
    sigset_t involved;
    sigemptyset(&involved);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGPIPE, SIGCONT}) {
        std::signal(signal, SIG_DFL);
        sigaddset(&involved, signal);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &involved, nullptr);
}

// In the child: the handlers, with a quit that only notes it was asked and a
// last resort that says it ran.
void install(std::chrono::milliseconds grace = 3000ms, std::function<void()> lastResort = &sayLastResortRan)
{
    defaultSignalState();
    qInstallMessageHandler(&countAbsorbed);
    krm::platform::handleTerminationSignals([] { g_quitAsked = true; }, std::move(lastResort), grace);
}

// Points standard error at a pipe that nobody reads, full before the first
// line: `prog 2>&1 | less` with the pager stopped.
void standardErrorIntoAFullPipe()
{
    int ends[2];
    if (::pipe(ends) != 0)
        ::_exit(2);
    ::fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const char chunk[4096] = {};
    while (::write(ends[1], chunk, sizeof chunk) > 0) { }
    while (::write(ends[1], chunk, 1) > 0) { }
    ::fcntl(ends[1], F_SETFL, 0);
    ::dup2(ends[1], STDERR_FILENO);
}

// Waits, polling, until `done` holds; the handlers' own grace bounds it.
template <typename Done> void waitFor(Done done)
{
    while (!done())
        std::this_thread::sleep_for(5ms);
}

// From a child of its own: stops this process, sends `signal` 1.5 s later
// while it stands, and lets it go on.
void stopAndSignalMeanwhile(int signal)
{
    const pid_t self = ::getpid();
    if (::fork() != 0)
        return;
    ::kill(self, SIGSTOP);
    const timespec stood {1, 500000000};
    ::nanosleep(&stood, nullptr);
    ::kill(self, signal);
    ::kill(self, SIGCONT);
    ::_exit(0);
}

struct Burst {
    const char* name;
    std::vector<int> later;  // the signals after SIGTERM
    std::chrono::milliseconds gap;
};

TEST(TerminationSignalsDeathTest, SignalsThatComeWithTheFirstLetTheTeardownGoOn)
{
    // A session manager's SIGTERM and SIGHUP at logout, a second Ctrl+C or
    // kill within a moment: the same request, not a reason to cut the
    // teardown short.
    const Burst bursts[] = {
        {"TERM and HUP at once", {SIGHUP}, 0ms},
        {"TERM, then INT 10 ms later", {SIGINT}, 10ms},
        {"TERM twice", {SIGTERM}, 0ms},
        {"TERM, HUP and INT", {SIGHUP, SIGINT}, 0ms},
    };
    for (const Burst& b : bursts) {
        SCOPED_TRACE(b.name);
        EXPECT_EXIT(
            {
                install();
                ::kill(::getpid(), SIGTERM);
                for (const int signal : b.later) {
                    std::this_thread::sleep_for(b.gap);
                    ::kill(::getpid(), signal);
                }
                waitFor([&] { return g_absorbed == int(b.later.size()); });
                std::fprintf(stderr, "the teardown went on\n");
                ::_exit(0);
            },
            ::testing::ExitedWithCode(0), "ending on signal 15");
    }
}

TEST(TerminationSignalsDeathTest, TheGraceOrASignalRepeatedLaterEndsAtOnce)
{
    // No teardown at all: the last resort after the grace.
    EXPECT_EXIT(
        {
            install(200ms);
            ::kill(::getpid(), SIGTERM);
            for (;;)
                std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(128 + SIGTERM),
        "the run did not end in time; removing the working "
        "files and ending at once\n(.|\n)*last resort ran");
    // Ctrl+C pressed again, well after the first: the person means it.
    EXPECT_EXIT(
        {
            install();
            ::kill(::getpid(), SIGINT);
            waitFor([] { return g_quitAsked.load(); });
            std::this_thread::sleep_for(krm::platform::kRepeatAfter * 2);
            ::kill(::getpid(), SIGINT);
            for (;;)
                std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(128 + SIGINT),
        "a second signal came; removing the working files and "
        "ending at once\n(.|\n)*last resort ran");
}

std::atomic<bool> g_marked {false};

void noteMarked() noexcept
{
    g_marked = true;
}

TEST(TerminationSignalsDeathTest, TheEndingMarkIsMadeByTheHandlerItself)
{
    // What tells other processes that the run is ending must not wait for
    // any thread of the program: the handler marks before the signal it
    // handles lets the interrupted thread go on.
    EXPECT_EXIT(
        {
            install();
            krm::platform::markOnTermination(&noteMarked);
            ::raise(SIGTERM);  // handled on this thread before raise returns
            std::fprintf(stderr, g_marked ? "marked at once\n" : "not marked\n");
            ::_exit(g_marked ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "marked at once");
}

TEST(TerminationSignalsDeathTest, TheLastResortEndsTheRunWhateverItsThreadsDo)
{
    // The removal of the working files waits on a lock that a stuck thread
    // holds: the run ends all the same, with the first signal's status.
    EXPECT_EXIT(
        {
            static std::mutex held;
            held.lock();
            install(200ms, [] { const std::lock_guard<std::mutex> wait(held); });
            ::kill(::getpid(), SIGTERM);
            for (;;)
                std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "the run did not end in time");
    // Standard error takes nothing: the signal's quit is still asked, and
    // the grace still ends a run that does not answer it. Were a log line
    // to wait for the pipe, the alarm would end the child by SIGALRM.
    EXPECT_EXIT(
        {
            defaultSignalState();
            ::alarm(60);
            standardErrorIntoAFullPipe();
            krm::platform::sendLogToStandardError();
            qInfo("a line nobody takes");
            krm::platform::handleTerminationSignals([] { g_quitAsked = true; },
                                                    [] {
                                                        if (!g_quitAsked)
                                                            ::_exit(1);
                                                    },
                                                    200ms);
            ::kill(::getpid(), SIGTERM);
            for (;;)
                std::this_thread::sleep_for(1s);
        },
        ::testing::ExitedWithCode(128 + SIGTERM), "");
}

TEST(TerminationSignalsDeathTest, TimeStoppedDoesNotCountAsASignalRepeatedLater)
{
    // The run is stopped (SIGSTOP) just after the first signal, and another
    // is sent while it stands; both the stop and that signal's wait are
    // longer than kRepeatAfter, yet the process did not run meanwhile: when
    // it goes on, the signal belongs to the first.
    EXPECT_EXIT(
        {
            install();
            ::kill(::getpid(), SIGTERM);
            waitFor([] { return g_quitAsked.load(); });
            stopAndSignalMeanwhile(SIGHUP);
            waitFor([] { return g_absorbed == 1; });
            ::_exit(0);
        },
        ::testing::ExitedWithCode(0), "signal 1 came with the first");
}

TEST(TerminationSignalsDeathTest, AReaderOfTheOutputGoingAwayCostsTheOutputNotTheRun)
{
    EXPECT_EXIT(
        {
            defaultSignalState();
            krm::platform::keepRunningWhenOutputCloses();
            int ends[2];
            if (::pipe(ends) != 0)
                ::_exit(2);
            ::close(ends[0]);
            const ssize_t written = ::write(ends[1], "x", 1);
            if (written != -1 || errno != EPIPE)
                ::_exit(3);
            // Standard error into such a pipe: the message is lost, the run
            // goes on.
            ::dup2(ends[1], STDERR_FILENO);
            krm::platform::sendLogToStandardError();
            qWarning("a line nobody reads");
            // A program started from here gets SIGPIPE's default action:
            // neither ignored nor caught after its exec.
            FILE* child = ::popen("grep -E '^Sig(Ign|Cgt):' /proc/self/status", "r");
            if (!child)
                ::_exit(4);
            char line[256];
            unsigned long long mask = 0;
            int lines = 0;
            while (std::fgets(line, sizeof line, child)) {
                mask |= std::strtoull(std::strchr(line, ':') + 1, nullptr, 16);
                ++lines;
            }
            ::pclose(child);
            if (lines != 2)
                ::_exit(5);
            ::_exit(mask & (1ull << (SIGPIPE - 1)) ? 6 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
