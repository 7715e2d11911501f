// The log's output never waits: a line that a full pipe, named pipe or
// socket cannot take at once is dropped and counted, the shared description
// of the output keeps its flags, and the next line that goes out says how
// many were lost; the C and C++ standard streams write the same way. A
// write that waited would hang the test: an alarm ends it.
#include "LogOutput.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using krm::platform::NonBlockingOutput;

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
    for (;;) {
        const ssize_t n = e.socket ? ::send(e.write, chunk.data(), chunk.size(), MSG_DONTWAIT)
                                   : ::write(e.write, chunk.data(), chunk.size());
        if (n <= 0)
            break;
    }
    // What a part of a chunk left free.
    for (;;) {
        const ssize_t n = e.socket ? ::send(e.write, "x", 1, MSG_DONTWAIT) : ::write(e.write, "x", 1);
        if (n <= 0)
            break;
    }
    setNonBlocking(e.write, false);
}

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

struct Case {
    const char* name;
    std::function<Ends()> make;
    NonBlockingOutput::Reopen reopen;
};

// Ends the test binary (SIGALRM) should a write wait; cancelled when the
// test ends, however it ends.
struct HangGuard {
    HangGuard() { ::alarm(120); }
    ~HangGuard() { ::alarm(0); }
};

TEST(LogOutputTest, AFullOutputDropsLinesAtOnceAndTheNextLineCountsThem)
{
    const HangGuard guard;
    const Case cases[] = {
        {"pipe", anonymousPipe, NonBlockingOutput::Reopen::Yes},
        {"pipe, polled", anonymousPipe, NonBlockingOutput::Reopen::No},
        {"named pipe", namedPipe, NonBlockingOutput::Reopen::Yes},
        {"named pipe, polled", namedPipe, NonBlockingOutput::Reopen::No},
        {"socket", socketPair, NonBlockingOutput::Reopen::Yes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Ends e = c.make();
        ASSERT_GE(e.read, 0);
        ASSERT_GE(e.write, 0);
        fill(e);
        const int flags = ::fcntl(e.write, F_GETFL);
        {
            NonBlockingOutput out(e.write, c.reopen);
            const std::string line = "a line nobody takes";
            for (int i = 0; i < 50; ++i)
                EXPECT_FALSE(out.writeLine(line.data(), line.size()));
            EXPECT_EQ(out.dropped(), 50u);
            // The description the shell shares is left as it was.
            EXPECT_EQ(::fcntl(e.write, F_GETFL), flags);
            const std::string filled = drain(e);
            EXPECT_EQ(filled.find_first_not_of('x'), std::string::npos);
            EXPECT_TRUE(out.writeLine("taken", 5));
            EXPECT_EQ(out.dropped(), 0u);
            EXPECT_EQ(drain(e),
                      "(50 line(s) of the log dropped here: the output did not take them)\ntaken\n");
            EXPECT_TRUE(out.writeLine("next", 4));
            EXPECT_EQ(drain(e), "next\n");
        }
        closeEnds(e);
    }
}

TEST(LogOutputTest, TheStandardStreamsNeverWaitAndKeepTheirOrder)
{
    // Both outputs into a full pipe: the prints return, and so does the
    // exit that flushes the streams (each child ends by SIGALRM should it
    // wait).
    EXPECT_EXIT(
        {
            ::alarm(60);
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
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    // Where the output takes them, they go out whole and in order.
    EXPECT_EXIT(
        {
            ::alarm(60);
            std::fflush(nullptr);
            const Ends e = anonymousPipe();
            ::dup2(e.write, STDOUT_FILENO);
            krm::platform::neverWaitOnStandardStreams();
            std::printf("one ");
            std::cout << "two" << std::endl;
            std::fputs("three\n", stdout);
            std::fflush(stdout);
            ::_exit(drain(e) == "one two\nthree\n" ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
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

}  // namespace
