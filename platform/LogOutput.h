#pragma once
// Where the program's log goes, and that it can never hold up the run.
//
// The log (Qt's debug output) goes to standard error, which may be a pipe
// whose reader is slow or has stalled (`| cat`, a pager that stopped
// reading), a terminal held by Ctrl+S, another user's terminal (`su`,
// `sudo -u`), the terminal of a background job under `stty tostop`, a
// socket, a file, or nothing at all. No thread of the program writes to it
// itself: a line goes into a bounded queue that a writer thread of its own
// drains, so a thread that logs never waits, whatever the output does, and
// a burst of lines is absorbed. A line is dropped only when the queue is
// full (the reader stalled for as long as the queue took to fill); the next
// line that goes out says how many were, and at the end of the run the log
// gets a bounded time to go out, after which the count of what did not goes
// out last where the output takes it.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace krm::platform {

// Makes sure numbers 0, 1 and 2 are open, opening /dev/null on each that is
// closed (the root folder, which takes no writes, where /dev/null cannot be
// opened). Otherwise the first file or socket the program opens takes the
// number, and every log line lands in it: the X connection, the instance
// lock file. Uses raw system calls only, so it may run before any library
// is set up (the program calls it before any initialiser runs).
void openStandardNumbers();

// Text for one output number, written by a writer thread of its own; the
// callers only queue it. The writer shares the output's open file
// description with whoever started the program (the shell, the terminal, a
// pager) and never changes its flags, since that would change them for
// them: a pipe or terminal is reopened as a description of the writer's own
// (through /proc/self/fd, or /dev/tty for the controlling terminal of
// another user), non-blocking onto a pipe, blocking onto a terminal (so
// that the shell's or another job's text lands between the log's lines,
// never inside one); a socket gets non-blocking sends; a file is written as
// it is. Where a pipe or terminal cannot be reopened the writer writes to
// the shared description. Wherever the writer may wait, it holds no lock
// meanwhile, and finish() gives up on it. Into a pipe the writer
// leaves a few pages free, so that the count written at the end fits even
// when the reader has stalled for good. The writer takes no signals: a
// background job's write to a terminal under `stty tostop` goes through
// rather than stopping the process (SIGTTOU). All members are thread-safe.
class QueuedOutput {
public:
    enum class Reopen { Yes, No };

    // Text the queue holds at most, in bytes.
    static constexpr std::size_t kDefaultCapacity = std::size_t(4) << 20;

    // `fd` stays the caller's: the writer works on a duplicate. Reopen::No
    // always writes to the shared description (for tests).
    explicit QueuedOutput(int fd, Reopen reopen = Reopen::Yes, std::size_t capacity = kDefaultCapacity);
    // finish() with a second's bound where it was not called.
    ~QueuedOutput();
    QueuedOutput(const QueuedOutput&) = delete;
    QueuedOutput& operator=(const QueuedOutput&) = delete;

    // Queues `size` bytes of `text` as they are (whole lines or a piece of
    // one); returns at once. False when the text was dropped: the queue
    // had no room for it, or finish() was called. A dropped text counts its
    // lines (a piece of a line as one), and the writer writes the count on a
    // line of its own where the next text queued goes out:
    // "(<n> line(s) of the log dropped here: the output did not take them)".
    bool write(const char* text, std::size_t size);

    // write() of `text` and a newline.
    bool writeLine(const char* text, std::size_t size);

    // Ends the output: what is written from now on is dropped. Waits until
    // the writer has written out what the queue holds, no later than
    // `until` and no longer than `stall` in which no byte went out; then the
    // writer drops what is left and writes the count of every line dropped
    // and not yet told, as above, where the output takes it at once. After
    // that the writer writes nothing more, even where it still waits on the
    // output. True when every line queued went out and none was dropped.
    // Later calls return false at once.
    bool finish(std::chrono::steady_clock::time_point until, std::chrono::milliseconds stall);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// From now on the program's log goes to standard error through a
// QueuedOutput, in Qt's message format (QT_MESSAGE_PATTERN), and SIGTTOU
// is ignored (no write of the program to its terminal stops it). Any
// thread may log. Call once, early in main, after openStandardNumbers.
void sendLogToStandardError();

// From now on the C streams stdout and stderr, and with them std::cout,
// std::cerr and std::clog, write through QueuedOutputs as well
// (line-buffered; standard error shared with the log, and standard output
// too where both are one pipe, file or terminal, so that their lines keep
// their order): what the analysis and stretch code prints on its threads
// cannot hold them up, nor the exit that flushes the streams. Writes made
// to numbers 1 and 2 directly are not covered. Call early in main, before
// anything is printed (what the streams hold then is flushed the old way);
// once per process.
void neverWaitOnStandardStreams();

// How long endLog() gives the outputs by default to take what they were
// given, and how long it waits on one that takes nothing.
constexpr std::chrono::milliseconds kEndLogTime {2000};
constexpr std::chrono::milliseconds kEndLogStall {1000};

// Ends the log and the standard streams set up above: flushes the C
// streams; from then on, a line logged or printed by any thread is dropped
// without being formatted (it touches nothing that the process's exit
// tears down, such as Qt's message pattern), and counted; then waits, at
// most `most` (and kEndLogStall for an output that takes nothing), for
// what was queued to go out, with the count of the lines dropped last (see
// QueuedOutput::finish). Call it right before the process exits, also
// where threads may still log: main calls it as the last thing before it
// returns. Any thread; later calls return at once.
void endLog(std::chrono::milliseconds most = kEndLogTime);

}  // namespace krm::platform
