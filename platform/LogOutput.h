#pragma once
// Where the program's log goes, and that it can never hold up the run.
//
// The log (Qt's debug output) goes to standard error, which may be a pipe
// whose reader stalls (a pager that stopped reading), a terminal held by
// Ctrl+S, a socket, or nothing at all (a shell that closed it). A line that
// cannot be taken at once is dropped and counted, and the next line that
// goes out says how many were lost: a blocked write on the event loop's
// thread would freeze the window, and on the signal thread it would keep a
// SIGTERM from ending the run.
#include <cstddef>
#include <cstdint>

namespace krm::platform {

// Makes sure numbers 0, 1 and 2 are open, opening /dev/null on each that is
// closed (the root folder, which takes no writes, where /dev/null cannot be
// opened). Otherwise the first file or socket the program opens takes the
// number, and every log line lands in it: the X connection, the instance
// lock file. Uses raw system calls only, so it may run before any library
// is set up (the program calls it before any initialiser runs).
void openStandardNumbers();

// Writes lines onto one number whose open file description is shared with
// whoever started the program (the shell, the terminal, a pager): its
// O_NONBLOCK flag is never changed, since that would change it for them.
// Instead a pipe or terminal is reopened as a description of this writer's
// own, made non-blocking; a socket gets non-blocking sends; a file is
// written as it is (it never waits for a reader). Where a pipe or terminal
// cannot be reopened (no /proc, another user's terminal), a write goes out
// only when poll says the output takes it, at most PIPE_BUF bytes at a time.
// Not thread-safe: one caller at a time.
class NonBlockingOutput {
public:
    enum class Reopen { Yes, No };

    // `fd` stays the caller's; it is not closed. Reopen::No always takes
    // the poll way for a pipe or terminal (for tests).
    explicit NonBlockingOutput(int fd, Reopen reopen = Reopen::Yes);
    ~NonBlockingOutput();
    NonBlockingOutput(const NonBlockingOutput&) = delete;
    NonBlockingOutput& operator=(const NonBlockingOutput&) = delete;

    // Writes `size` bytes of `text` as they are, preceded (where a line
    // begins) by a note of the pieces dropped since the last that went out;
    // returns at once. False when the text (or part of it) was dropped.
    bool write(const char* text, std::size_t size);

    // write() of `text` and a newline.
    bool writeLine(const char* text, std::size_t size);

    // Pieces dropped since the last that went out whole.
    std::uint64_t dropped() const { return m_dropped; }

private:
    enum class Way { Plain, Socket, OwnDescription, Polled };

    std::size_t writeNow(const char* text, std::size_t size);

    int m_fd;
    int m_own = -1;
    Way m_way = Way::Plain;
    std::uint64_t m_dropped = 0;
    // A line was cut short: the next text starts on a line of its own.
    bool m_cut = false;
    // The last byte that went out ended a line (or none went out yet).
    bool m_atLineStart = true;
};

// From now on the program's log goes to standard error through a
// NonBlockingOutput, in Qt's message format (QT_MESSAGE_PATTERN). Any
// thread may log. Call once, early in main, after openStandardNumbers.
void sendLogToStandardError();

// From now on the C streams stdout and stderr, and with them std::cout,
// std::cerr and std::clog, write through NonBlockingOutputs as well
// (line-buffered; standard error shared with the log): what the analysis
// and stretch code prints on its threads cannot hold them up, nor the exit
// that flushes the streams. Writes made to numbers 1 and 2 directly are
// not covered. Call early in main, before anything is printed (what the
// streams hold then is flushed the old way); once per process.
void neverWaitOnStandardStreams();

}  // namespace krm::platform
