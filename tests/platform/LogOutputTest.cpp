// The log's output never holds up a thread that logs: what the output takes
// at once is written at once, the rest goes into a bounded queue that a
// writer thread drains, so a burst larger than the output takes at once
// comes out whole while the reader reads; a line is dropped only when the
// queue is full, and counted, the next line that goes out saying how many,
// and the count of what was left goes out last at the end. The queue's
// memory is its capacity, whatever the lines. An output that refuses lines
// gets their count once it takes again. A crash right after a burst loses
// none of its lines, and dies as it would have without the log. The
// description the shell shares keeps its flags. A terminal the program
// cannot reopen (another user's), a background job's terminal under `stty
// tostop` and the process's exit while a thread still logs hold up, stop or
// crash nothing. A write that waited where it must not would hang a test:
// an alarm ends it.
#include "AllocationCounter.h"
#include "LogOutput.h"
#include "OrdinaryUser.h"
#include "TerminationSignals.h"

#include <QString>
#include <QtGlobal>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

using krm::platform::QueuedOutput;
using Clock = std::chrono::steady_clock;

// An output whose `write` end the writer gets and whose `read` end the test
// reads (a pipe, named pipe, socket, or a terminal's master side).
struct Ends {
    int read = -1;
    int write = -1;
    bool socket = false;
};

void closeEnds(const Ends& e)
{
    ::close(e.read);
    ::close(e.write);
}

void setNonBlocking(int fd, bool on)
{
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK);
}

// Fills the output until it takes nothing more, through its own flag set
// for the moment and cleared again: the writer must find a blocking output,
// as a shell hands it over.
void fill(const Ends& e)
{
    setNonBlocking(e.write, true);
    const std::string chunk(4096, 'x');
    for (std::size_t size : {chunk.size(), std::size_t(1)}) {
        for (;;) {
            const ssize_t n = e.socket ? ::send(e.write, chunk.data(), size, MSG_DONTWAIT)
                                       : ::write(e.write, chunk.data(), size);
            if (n <= 0)
                break;
        }
    }
    setNonBlocking(e.write, false);
}

// What the output holds now.
std::string drain(const Ends& e)
{
    setNonBlocking(e.read, true);
    std::string got;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(e.read, buffer, sizeof buffer);
        if (n <= 0)
            break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

// Reads until what came holds `end`, or 60 s pass (a bound against a hang
// only; the writer has nothing to wait for).
std::string readUntil(const Ends& e, const std::string& end, std::string got = {})
{
    setNonBlocking(e.read, true);
    const auto deadline = Clock::now() + 60s;
    while (got.find(end) == std::string::npos && Clock::now() < deadline) {
        pollfd p {e.read, POLLIN, 0};
        ::poll(&p, 1, 100);
        got += drain(e);
    }
    return got;
}

Ends anonymousPipe()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    return {fds[0], fds[1], false};
}

Ends namedPipe()
{
    char folder[] = "/tmp/log-output-XXXXXX";
    if (!::mkdtemp(folder))
        return {};
    const std::string path = std::string(folder) + "/fifo";
    Ends e;
    if (::mkfifo(path.c_str(), 0600) == 0) {
        e.read = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        e.write = ::open(path.c_str(), O_WRONLY);
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    return e;
}

Ends socketPair()
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
        return {};
    return {fds[0], fds[1], true};
}

// A terminal that passes bytes as they are (no newline translation).
Ends terminal()
{
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0)
        return {};
    termios t {};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
    return {master, slave, false};
}

struct Case {
    const char* name;
    std::function<Ends()> make;
    QueuedOutput::Reopen reopen;
};

// Every kind of output, through a description of the writer's own and,
// where it has one, through the shared one.
const Case kCases[] = {
    {"pipe", anonymousPipe, QueuedOutput::Reopen::Yes},
    {"pipe, shared", anonymousPipe, QueuedOutput::Reopen::No},
    {"named pipe", namedPipe, QueuedOutput::Reopen::Yes},
    {"named pipe, shared", namedPipe, QueuedOutput::Reopen::No},
    {"socket", socketPair, QueuedOutput::Reopen::Yes},
    {"terminal", terminal, QueuedOutput::Reopen::Yes},
    {"terminal, shared", terminal, QueuedOutput::Reopen::No},
};

// Ends the test binary (SIGALRM) should a write wait; cancelled when the
// test ends, however it ends.
struct HangGuard {
    HangGuard() { ::alarm(120); }
    ~HangGuard() { ::alarm(0); }
};

std::string numbered(int i)
{
    return "line " + std::to_string(i) + " of a burst, long enough to fill an output in a few thousand lines";
}

std::string countLine(int lines)
{
    return "(" + std::to_string(lines) + " line(s) of the log dropped here: the output did not take them)\n";
}

// The count that ends `got`, where its line begins in `at`; -1 for none.
long countAtEnd(const std::string& got, std::size_t& at)
{
    const std::string tail = " line(s) of the log dropped here: the output did not take them)\n";
    if (got.size() < tail.size() || got.compare(got.size() - tail.size(), tail.size(), tail) != 0)
        return -1;
    at = got.rfind('\n', got.size() - 2);
    at = at == std::string::npos ? 0 : at + 1;
    if (got[at] != '(')
        return -1;
    return std::strtol(got.c_str() + at + 1, nullptr, 10);
}

// What came onto an output that the log and another writer share: the
// other's lines ("other"), the log's own ("line ..." and "end"), any line
// that is neither (one cut by the other's text), and whether the last one
// came unended.
struct Came {
    std::string mine;
    std::size_t others = 0;
    std::vector<std::string> cut;
    bool unended = false;
};

Came sortLines(const std::string& got)
{
    Came came;
    for (std::size_t at = 0, next; at < got.size(); at = next + 1) {
        next = got.find('\n', at);
        if (next == std::string::npos) {
            came.unended = true;
            break;
        }
        const std::string line = got.substr(at, next - at);
        if (line == "other")
            ++came.others;
        else if (line == "end" || (line.rfind("line ", 0) == 0 && line.find("other") == std::string::npos))
            came.mine += line + '\n';
        else
            came.cut.push_back(line);
    }
    return came;
}

// Reads until "end\n" has come, or 60 s pass, a kilobyte at a time and a
// millisecond between reads: slower than a writer, so the output is full
// most of the time.
std::string readSlowly(const Ends& e)
{
    setNonBlocking(e.read, true);
    std::string got;
    char buffer[1024];
    const auto deadline = Clock::now() + 60s;
    while (got.find("end\n") == std::string::npos && Clock::now() < deadline) {
        pollfd p {e.read, POLLIN, 0};
        ::poll(&p, 1, 100);
        const ssize_t n = ::read(e.read, buffer, sizeof buffer);
        if (n > 0)
            got.append(buffer, std::size_t(n));
        std::this_thread::sleep_for(1ms);
    }
    return got;
}

// 3000 numbered lines and "end" through the log onto `e`, while `other`
// runs beside them (it writes `others` lines "other"), read by `read`:
// every line comes whole, the log's in order, and the description the
// shell shares keeps its flags.
void burstBeside(const Ends& e, QueuedOutput::Reopen reopen,
                 const std::function<std::string(const Ends&)>& read,
                 const std::function<void(QueuedOutput&)>& other, std::size_t others)
{
    const int flags = ::fcntl(e.write, F_GETFL);
    std::string expected;
    std::string got;
    {
        QueuedOutput out(e.write, reopen);
        std::thread reader([&] { got = read(e); });
        std::thread beside([&] { other(out); });
        for (int i = 0; i < 3000; ++i) {
            const std::string line = numbered(i);
            EXPECT_TRUE(out.writeLine(line.data(), line.size()));
            expected += line + '\n';
        }
        beside.join();
        EXPECT_TRUE(out.writeLine("end", 3));
        expected += "end\n";
        EXPECT_TRUE(out.finish(Clock::now() + 60s, 60s));
        reader.join();
        EXPECT_EQ(::fcntl(e.write, F_GETFL), flags);
    }
    got += drain(e);
    const Came came = sortLines(got);
    EXPECT_FALSE(came.unended) << "a line cut at the end";
    EXPECT_TRUE(came.cut.empty()) << came.cut.size() << " lines cut, the first: " << came.cut.front();
    EXPECT_EQ(came.others, others);
    EXPECT_TRUE(came.mine == expected) << "the log's lines, whole and in order";
}

TEST(LogOutputTest, ABurstLargerThanTheOutputComesOutWholeWhileTheReaderReads)
{
    const HangGuard guard;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Ends e = c.make();
        ASSERT_GE(e.read, 0);
        ASSERT_GE(e.write, 0);
        // Several times what a pipe holds, from two threads at once, faster
        // than the reader reads: none is dropped.
        burstBeside(
            e, c.reopen, [](const Ends& ends) { return readUntil(ends, "end\n"); },
            [](QueuedOutput& out) {
                for (int i = 0; i < 3000; ++i)
                    EXPECT_TRUE(out.writeLine("other", 5));
            },
            3000);
        closeEnds(e);
    }
}

TEST(LogOutputTest, OnATerminalThatOthersWriteToTooNoLineOfTheLogIsCutByTheirs)
{
    // A shell and its jobs write to the same terminal (`later:0`, "[2] +
    // Done"). Whatever the reader's pace, a line of the log goes in whole:
    // another writer's text comes between lines, never inside one.
    const HangGuard guard;
    for (const Case& c : kCases) {
        if (std::string(c.name).find("terminal") == std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const Ends e = c.make();
        ASSERT_GE(e.read, 0);
        burstBeside(
            e, c.reopen, readSlowly,
            [&e](QueuedOutput&) {
                for (int i = 0; i < 300; ++i) {
                    ASSERT_EQ(::write(e.write, "other\n", 6), 6);
                    std::this_thread::sleep_for(2ms);
                }
            },
            300);
        closeEnds(e);
    }
}

TEST(LogOutputTest, AStalledOutputDropsWhatTheQueueCannotHoldAndTheNextLineCountsIt)
{
    const HangGuard guard;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const Ends e = c.make();
        ASSERT_GE(e.read, 0);
        fill(e);
        const int flags = ::fcntl(e.write, F_GETFL);
        QueuedOutput out(e.write, c.reopen, 4096);
        // The queue holds some; every write returns at once. Each line
        // queued after some were dropped comes after their count (a
        // terminal may find room again meanwhile, and take a few).
        std::string expected;
        int dropped = 0;
        int untold = 0;
        const auto expect = [&](const std::string& line) {
            if (untold > 0)
                expected += countLine(untold);
            untold = 0;
            expected += line + '\n';
        };
        for (int i = 0; i < 300; ++i) {
            const std::string line = numbered(i);
            if (out.writeLine(line.data(), line.size())) {
                expect(line);
            } else {
                ++dropped;
                ++untold;
            }
        }
        EXPECT_GT(dropped, 0);
        EXPECT_LT(dropped, 300);
        EXPECT_EQ(::fcntl(e.write, F_GETFL), flags);
        // The reader goes on: what was queued comes, then the count, then
        // the next line. The queue has room again only as the writer, read
        // now, drains it: a line that comes first is dropped and counted
        // as well, and the next one tried.
        std::string got;
        std::thread reader([&] { got = readUntil(e, "taken\n"); });
        bool taken = false;
        for (const auto until = Clock::now() + 60s; !taken && Clock::now() < until;) {
            taken = out.writeLine("taken", 5);
            if (!taken) {
                ++untold;
                std::this_thread::sleep_for(1ms);
            }
        }
        EXPECT_TRUE(taken) << "the queue takes lines again once the output is read";
        expect("taken");
        reader.join();
        got.erase(0, got.find_first_not_of('x'));
        EXPECT_EQ(got, expected);
        std::thread rest([&] { got = readUntil(e, "next\n"); });
        EXPECT_TRUE(out.writeLine("next", 4));
        rest.join();
        EXPECT_EQ(got, "next\n");
        // Lines were dropped in this output's life.
        EXPECT_FALSE(out.finish(Clock::now() + 60s, 60s));
        closeEnds(e);
    }
}

// What an output that nobody read got of `total` numbered lines: whole
// lines from the first, then the count of the rest.
void expectWholeLinesThenTheirCount(const std::string& got, int total)
{
    std::size_t countAt = 0;
    const long count = countAtEnd(got, countAt);
    ASSERT_GT(count, 0) << got.substr(got.size() > 300 ? got.size() - 300 : 0);
    const std::string body = got.substr(0, countAt);
    int whole = 0;
    std::size_t at = 0;
    for (std::string line = numbered(0) + '\n'; body.compare(at, line.size(), line) == 0;
         line = numbered(++whole) + '\n')
        at += line.size();
    EXPECT_EQ(at, body.size()) << body.substr(at);
    EXPECT_GT(whole, 0);
    EXPECT_EQ(whole + count, total);
}

TEST(LogOutputTest, AReaderThatStallsForGoodGetsTheCountOfWhatWasLeftAtTheEnd)
{
    // Nothing is read while the lines are written and the output ends:
    // into a pipe, every line either comes whole or is counted last.
    const HangGuard guard;
    for (const Case& c : kCases) {
        if (std::string(c.name).find("pipe") == std::string::npos)
            continue;
        SCOPED_TRACE(c.name);
        const Ends e = c.make();
        ASSERT_GE(e.read, 0);
        QueuedOutput out(e.write, c.reopen);
        const int total = 3000;
        for (int i = 0; i < total; ++i) {
            const std::string line = numbered(i);
            ASSERT_TRUE(out.writeLine(line.data(), line.size()));
        }
        EXPECT_FALSE(out.finish(Clock::now() + 60s, 300ms));
        expectWholeLinesThenTheirCount(drain(e), total);
        closeEnds(e);
    }
}

// Runs `body` in a child that exits with its result, through the
// process's exit; an alarm ends a child that waits.
void inChild(const std::function<int()>& body)
{
    EXPECT_EXIT(
        {
            ::alarm(60);
            std::exit(body());
        },
        ::testing::ExitedWithCode(0), "");
}

// Makes the terminal's slave side one this process cannot open again by
// its path, as another user's terminal is (`su`, `sudo -u`): no mode bits,
// and, for root, the ordinary user. False when it cannot be made so.
bool notReopenable(const Ends& e)
{
    if (::fchmod(e.write, 0) != 0)
        return false;
    if (::geteuid() == 0 && (::setgid(ordinaryuser::kUser) != 0 || ::setuid(ordinaryuser::kUser) != 0))
        return false;
    const std::string path = "/proc/self/fd/" + std::to_string(e.write);
    return ::open(path.c_str(), O_WRONLY | O_NOCTTY) < 0 && errno == EACCES;
}

// In a child: the log onto a terminal that nobody reads and this process
// cannot open again, nor reach as its controlling terminal; the writer
// waits on it for good once it is full. False when it cannot be made so.
bool logOntoAStalledTerminalOfAnotherUser()
{
    const Ends e = terminal();
    if (e.read < 0 || !notReopenable(e))
        return false;
    ::dup2(e.write, STDERR_FILENO);
    krm::platform::sendLogToStandardError();
    return true;
}

std::atomic<long> g_logged {0};

// Logs until the process ends, as an output listing does.
void logForEver()
{
    for (long i = 0;; ++i) {
        qDebug(
            "ALSA output \"hw%ld\" is listed unchecked: only the first 256 outputs that may play are checked",
            i);
        ++g_logged;
    }
}

TEST(LogOutputDeathTest, ATerminalThatCannotBeReopenedHoldsUpNoThread)
{
    // Standard error on another user's terminal that nobody reads (the
    // writer waits on it for good): threads log and print on, and the end
    // of the log is bounded.
    inChild([] {
        if (!logOntoAStalledTerminalOfAnotherUser())
            return 10;
        ::dup2(STDERR_FILENO, STDOUT_FILENO);
        krm::platform::neverWaitOnStandardStreams();
        std::thread listing([] {
            for (int i = 0; i < 100000; ++i)
                qDebug("ALSA output \"hw%d\" is not offered: cannot be opened", i);
        });
        for (int i = 0; i < 20000; ++i) {
            std::printf("printed %d\n", i);
            std::cerr << "streamed " << i << std::endl;
        }
        listing.join();
        krm::platform::endLog();
        return 0;
    });
}

TEST(LogOutputDeathTest, AnotherUsersControllingTerminalIsReachedThroughADescriptionOfOurOwn)
{
    // `su` keeps the user's terminal as the controlling terminal: the
    // writer opens it as /dev/tty, and the shared description keeps its
    // flags.
    inChild([] {
        const Ends e = terminal();
        if (e.read < 0 || ::setsid() < 0 || ::ioctl(e.write, TIOCSCTTY, 0) != 0 || !notReopenable(e))
            return 10;
        const int flags = ::fcntl(e.write, F_GETFL);
        const QueuedOutput out(e.write);
        for (int fd = 3; fd < 1024; ++fd) {
            char target[64] = {};
            const std::string link = "/proc/self/fd/" + std::to_string(fd);
            if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target) == "/dev/tty")
                return ::fcntl(e.write, F_GETFL) == flags ? 0 : 11;
        }
        return 12;
    });
}

TEST(LogOutputDeathTest, ABackgroundJobUnderTostopIsNeverStoppedByItsLog)
{
    // The child leads a session on a terminal with `stty tostop`; a job of
    // its in a process group of its own (in the background) logs through
    // it, on the log's writer and from its own thread directly. The job
    // ends, never stopped, and its lines come out.
    inChild([] {
        const Ends e = terminal();
        termios t {};
        if (e.read < 0 || ::setsid() < 0 || ::ioctl(e.write, TIOCSCTTY, 0) != 0 ||
            ::tcgetattr(e.write, &t) != 0)
            return 10;
        t.c_lflag |= TOSTOP;
        ::tcsetattr(e.write, TCSANOW, &t);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            ::dup2(e.write, STDERR_FILENO);
            krm::platform::sendLogToStandardError();
            qInfo("a line of the background job");
            krm::platform::endLog();
            const char direct[] = "written directly\n";
            ::_exit(::write(STDERR_FILENO, direct, sizeof direct - 1) > 0 ? 0 : 1);
        }
        int status = 0;
        if (job < 0 || ::waitpid(job, &status, WUNTRACED) != job)
            return 11;
        if (WIFSTOPPED(status)) {
            ::kill(job, SIGKILL);
            return 12;
        }
        const std::string got = readUntil(e, "written directly\n");
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                       got == "a line of the background job\nwritten directly\n"
                   ? 0
                   : 13;
    });
}

TEST(LogOutputDeathTest, TheSignalThreadEndsTheRunWhileTheLogIsStuck)
{
    // A listing logs on for good into another user's terminal that nobody
    // reads: SIGTERM still reaches the event loop's quit.
    inChild([] {
        if (!logOntoAStalledTerminalOfAnotherUser())
            return 10;
        std::thread(logForEver).detach();
        while (g_logged < 100000)
            std::this_thread::sleep_for(1ms);
        static std::atomic<bool> quitAsked {false};
        krm::platform::handleTerminationSignals([] { quitAsked = true; }, [] { ::_exit(1); }, 60s);
        ::kill(::getpid(), SIGTERM);
        while (!quitAsked)
            std::this_thread::sleep_for(1ms);
        krm::platform::endLog();
        return 0;
    });
}

TEST(LogOutputDeathTest, NoThreadLogsOnceTheExitHasBegun)
{
    // A listing still logs, in a message pattern that Qt formats from its
    // state, while the process exits and tears that state down: the run
    // ends with its status, every time.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        EXPECT_EXIT(
            {
                ::alarm(60);
                qputenv("QT_MESSAGE_PATTERN", "%{time process} %{threadid} %{type} %{function}: %{message}");
                krm::platform::sendLogToStandardError();
                std::thread(logForEver).detach();
                while (g_logged < 2000)
                    std::this_thread::sleep_for(1ms);
                krm::platform::endLog();
                std::exit(7);
            },
            ::testing::ExitedWithCode(7), "");
    }
}

TEST(LogOutputTest, TheStandardStreamsNeverWaitAndKeepTheirOrder)
{
    // Both outputs into a full pipe: the prints return, and so does the
    // exit that flushes the streams.
    inChild([] {
        // What the test framework printed before the child was made.
        std::fflush(nullptr);
        const Ends full = anonymousPipe();
        fill(full);
        ::dup2(full.write, STDOUT_FILENO);
        ::dup2(full.write, STDERR_FILENO);
        krm::platform::neverWaitOnStandardStreams();
        for (int i = 0; i < 1000; ++i) {
            std::printf("printf line %d\n", i);
            std::cout << "cout line\n";
            std::cerr << "cerr line" << std::endl;
            std::fprintf(stderr, "fprintf line\n");
        }
        krm::platform::endLog();
        return 0;
    });
    // Where the output takes them, they go out whole and in order, and
    // standard output and error into one pipe keep the order between them.
    inChild([] {
        std::fflush(nullptr);
        const Ends e = anonymousPipe();
        ::dup2(e.write, STDOUT_FILENO);
        ::dup2(e.write, STDERR_FILENO);
        krm::platform::neverWaitOnStandardStreams();
        std::printf("one ");
        std::cout << "two" << std::endl;
        std::fputs("three\n", stderr);
        std::cerr << "four" << std::endl;
        std::fputs("five\n", stdout);
        krm::platform::endLog();
        return drain(e) == "one two\nthree\nfour\nfive\n" ? 0 : 1;
    });
}

TEST(LogOutputTest, ClosedStandardNumbersAreOpenedOnDevNullBeforeAnythingElse)
{
    // In a child of its own: it closes its own outputs.
    EXPECT_EXIT(
        {
            ::close(STDIN_FILENO);
            ::close(STDOUT_FILENO);
            ::close(STDERR_FILENO);
            krm::platform::openStandardNumbers();
            for (int fd = 0; fd <= 2; ++fd) {
                char target[64] = {};
                const std::string link = "/proc/self/fd/" + std::to_string(fd);
                if (::readlink(link.c_str(), target, sizeof target - 1) < 0 ||
                    std::strcmp(target, "/dev/null") != 0)
                    ::_exit(10 + fd);
            }
            // What the program opens next takes a number of its own.
            const int next = ::open("/proc/self/status", O_RDONLY);
            ::_exit(next > 2 ? 0 : 20);
        },
        ::testing::ExitedWithCode(0), "");
    // Open numbers are left as they are.
    EXPECT_EXIT(
        {
            struct stat before { };
            ::fstat(STDERR_FILENO, &before);
            krm::platform::openStandardNumbers();
            struct stat after { };
            ::fstat(STDERR_FILENO, &after);
            ::_exit(before.st_ino == after.st_ino && before.st_dev == after.st_dev ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(LogOutputTest, TheQueueCostsItsCapacityWhateverTheLinesItHolds)
{
    // Into a pipe nobody reads, far more lines than the queue holds: the
    // queue fills, the rest is dropped, and the memory of the thread that
    // logs stays the queue's capacity, for short lines as for long ones.
    const HangGuard guard;
    constexpr std::size_t kCapacity = std::size_t(1) << 20;
    constexpr long kLines = 2'000'000;
    for (const std::size_t length : {1, 16, 80}) {
        SCOPED_TRACE(length);
        const Ends e = anonymousPipe();
        ASSERT_GE(e.read, 0);
        const std::string line(length, 'x');
        long taken = 0;
        testalloc::Scope scope;
        {
            QueuedOutput out(e.write, QueuedOutput::Reopen::Yes, kCapacity);
            for (long i = 0; i < kLines; ++i)
                taken += out.writeLine(line.data(), line.size());
            EXPECT_FALSE(out.finish(Clock::now(), 0ms));
        }
        EXPECT_GT(taken, 0);
        EXPECT_LT(taken, kLines / 2);
        EXPECT_LE(scope.peakBytes(), std::int64_t(kCapacity + 64 * 1024));
        closeEnds(e);
    }
}

// A file in memory, as a file on a disk to the log.
int memoryFile()
{
    return ::memfd_create("log-output", MFD_CLOEXEC);
}

std::string fileText(int fd)
{
    std::string got;
    char buffer[65536];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
        if (n <= 0)
            return got;
        got.append(buffer, std::size_t(n));
        at += n;
    }
}

TEST(LogOutputDeathTest, AnOutputThatRefusesLinesGetsTheirCountOnceItTakesAgain)
{
    // A file that may grow no further, as on a full disk: it takes the
    // piece of a line that fits, refuses the rest and the lines after it;
    // once it may grow again, the next line comes after their count (the
    // piece counts as a line), on a line of its own.
    inChild([] {
        const int fd = memoryFile();
        if (fd < 0)
            return 10;
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit {};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        const rlimit full {6 + 10, limit.rlim_max};
        QueuedOutput out(fd);
        out.writeLine("first", 5);
        if (::setrlimit(RLIMIT_FSIZE, &full) != 0)
            return 11;
        for (int i = 0; i < 5; ++i) {
            const std::string line = numbered(i);
            out.writeLine(line.data(), line.size());
        }
        ::setrlimit(RLIMIT_FSIZE, &limit);
        out.writeLine("taken", 5);
        const bool allOut = out.finish(Clock::now() + 60s, 60s);
        const std::string expected = "first\nline 0 of \n" + countLine(5) + "taken\n";
        const std::string got = fileText(fd);
        std::fprintf(stderr, "got: %s", got.c_str());
        return got == expected && !allOut ? 0 : 12;
    });
    // Outputs that refuse every line (/dev/full, a pipe whose reader has
    // gone): nothing waits, the process runs on, and the end says not all
    // went out.
    inChild([] {
        const int full = ::open("/dev/full", O_WRONLY);
        int fds[2];
        if (full < 0 || ::pipe(fds) != 0)
            return 10;
        ::close(fds[0]);
        for (const int fd : {full, fds[1]}) {
            QueuedOutput out(fd);
            for (int i = 0; i < 1000; ++i) {
                const std::string line = numbered(i);
                out.writeLine(line.data(), line.size());
            }
            if (out.finish(Clock::now() + 60s, 60s))
                return 11;
        }
        return 0;
    });
}

// Ways a process dies at once.
enum class Crash { BadAccess, SegvSent, Abort, Terminate, FatalMessage };

struct CrashCase {
    const char* name;
    Crash crash;
};

const CrashCase kCrashes[] = {
    {"a bad access", Crash::BadAccess},
    {"SIGSEGV sent", Crash::SegvSent},
    {"an abort", Crash::Abort},
    {"std::terminate", Crash::Terminate},
    {"a fatal message", Crash::FatalMessage},
};

const char kFatalMessage[] = "a fatal message after the burst";

[[noreturn]] void crash(Crash how)
{
    switch (how) {
    case Crash::BadAccess: {
        volatile int* volatile nowhere = nullptr;
        *nowhere = 1;
        break;
    }
    case Crash::SegvSent:
        ::kill(::getpid(), SIGSEGV);
        break;
    case Crash::Abort:
        std::abort();
    case Crash::Terminate:
        std::terminate();
    case Crash::FatalMessage:
        qFatal("%s", kFatalMessage);
    }
    ::_exit(99);  // the crash did not end the process
}

constexpr int kBurst = 3000;

// A child whose standard error is `fd`: with `withLog`, the log is set up
// as the program sets it up; it logs a burst of numbered lines, then dies
// `how`. Its pid.
pid_t crashingChild(int fd, Crash how, bool withLog)
{
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    ::alarm(60);
    const rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::dup2(fd, STDERR_FILENO);
    if (withLog) {
        krm::platform::sendLogToStandardError();
        krm::platform::neverWaitOnStandardStreams();
    }
    for (int i = 0; i < kBurst; ++i)
        qWarning("%s", numbered(i).c_str());
    crash(how);
}

// How the child ended: its wait status, ended by a signal or an exit.
std::string howItEnded(int status)
{
    if (WIFSIGNALED(status))
        return std::string("signal ") + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

std::string endOf(pid_t pid)
{
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? howItEnded(status) : "no child";
}

// The burst's lines that `got` misses (it must hold them in order).
std::vector<int> missing(const std::string& got)
{
    std::vector<int> lost;
    std::size_t at = 0;
    for (int i = 0; i < kBurst; ++i) {
        const std::size_t found = got.find(numbered(i) + '\n', at);
        if (found == std::string::npos)
            lost.push_back(i);
        else
            at = found;
    }
    return lost;
}

// Every line of the burst came, in order, and a fatal message after them.
void expectTheBurst(const std::string& got, Crash how)
{
    EXPECT_EQ(missing(got), std::vector<int>());
    if (how == Crash::FatalMessage) {
        EXPECT_NE(got.find(kFatalMessage), std::string::npos);
    }
}

// Reads `fd` until its writers have gone, 4 KB a millisecond: a reader
// that keeps reading, slower than a burst comes.
std::string readToTheEnd(int fd)
{
    std::string got;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return got;
        got.append(buffer, std::size_t(n));
        std::this_thread::sleep_for(1ms);
    }
}

TEST(LogOutputTest, ACrashRightAfterABurstLosesNoneOfItsLinesAndEndsAsItWould)
{
    // Standard error a file (which takes every line at once), a pipe and a
    // terminal whose reader reads slower than the burst comes (its lines
    // wait in the queue when the crash comes): every line of the burst is
    // there, and the process ends as the same crash ends it without the
    // log's handler (by the signal, or under the sanitizers by their
    // report's abort).
    const HangGuard guard;
    for (const CrashCase& c : kCrashes) {
        SCOPED_TRACE(c.name);
        const int sink = ::open("/dev/null", O_WRONLY);
        const std::string without = endOf(crashingChild(sink, c.crash, false));
        ::close(sink);
        EXPECT_NE(without, "exit 99");
        {
            SCOPED_TRACE("file");
            const int fd = memoryFile();
            ASSERT_GE(fd, 0);
            EXPECT_EQ(endOf(crashingChild(fd, c.crash, true)), without);
            expectTheBurst(fileText(fd), c.crash);
            ::close(fd);
        }
        for (const Case& output : {Case {"pipe", anonymousPipe, QueuedOutput::Reopen::Yes},
                                   Case {"terminal", terminal, QueuedOutput::Reopen::Yes}}) {
            SCOPED_TRACE(output.name);
            const Ends e = output.make();
            ASSERT_GE(e.read, 0);
            const pid_t child = crashingChild(e.write, c.crash, true);
            ::close(e.write);
            const std::string got = readToTheEnd(e.read);
            EXPECT_EQ(endOf(child), without);
            expectTheBurst(got, c.crash);
            ::close(e.read);
        }
    }
}

TEST(LogOutputTest, ACrashOntoAPipeNobodyReadsEndsWithTheCountOfWhatDidNotGoOut)
{
    // Only an output that takes nothing loses the lines queued at a crash:
    // the handler gives up on it after its bound, and the pipe holds whole
    // lines from the first, then the count of the rest. The process ends
    // as the crash ends it without the log's handler.
    const HangGuard guard;
    const int sink = ::open("/dev/null", O_WRONLY);
    const std::string without = endOf(crashingChild(sink, Crash::Abort, false));
    ::close(sink);
    const Ends e = anonymousPipe();
    ASSERT_GE(e.read, 0);
    EXPECT_EQ(endOf(crashingChild(e.write, Crash::Abort, true)), without);
    expectWholeLinesThenTheirCount(drain(e), kBurst);
    closeEnds(e);
}

}  // namespace
