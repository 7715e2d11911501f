#pragma once
// One output of the log (a number such as 2), written so that a thread that
// logs never waits for it, and so that the last lines before a crash are
// out when the process dies.
//
// What the output takes at once is written at once by the thread that
// logs, without waiting: a file always (it never waits for a reader), a
// socket and a pipe as far as they have room (a pipe through a
// non-blocking description of our own; a line of up to a page goes into a
// pipe whole or not at all). The rest goes into a queue, a ring of bytes
// of fixed size taken whole at the start (4 MB by default: its memory is
// bounded whatever the length and number of the lines), which a writer
// thread of the output's own drains. A terminal is written by the writer
// alone, through a blocking description of its own: a terminal takes what
// fits, so a line written without waiting could leave its rest for later
// and the shell's or a job's text land inside it; a blocking write holds
// the terminal until the whole line is in. Only the writer waits there.
//
// The writer shares the output's open file description with whoever
// started the program (the shell, a pager) and never changes its flags,
// since that would change them for them: a pipe or terminal is opened
// again as a description of our own, through /proc/self/fd, or /dev/tty
// for the controlling terminal of another user (`su`). Where that fails
// (another user's pipe after `sudo -u`, another user's terminal that is
// not the controlling one) the writer writes the shared description and
// may wait there; the threads that log then only queue.
//
// The end of the run (finish()) and a fatal signal (finishAfterCrash())
// take the output over from the writer and write what the queue holds
// themselves, waiting for room only within a bound, then the count of
// every line that did not go out. Into a pipe the writers leave a few
// pages free, so that the count fits even when the reader has stalled for
// good.
//
// Which lines can be lost, and when:
// - A line that finds the queue full (the reader stalled, or stopped with
//   Ctrl+S, for as long as the queue took to fill) is dropped; the next
//   line queued is preceded by "(<n> line(s) of the log dropped here: the
//   output did not take them)".
// - A line the output refuses (a full disk, a reader that has gone, a
//   terminal hung up) is lost; the count goes out before the next line the
//   output takes.
// - At the end and at a crash, what the output does not take within the
//   bound (a reader that stalls for good) is dropped, and its count goes
//   out last where the output takes it at once: into a pipe always, onto a
//   terminal only once the writer's line before it has gone in. Onto a
//   terminal that cannot be opened again, the end waits for the writer and
//   writes no count of its own.
// A pipe whose reader has gone costs the output, never the process:
// SIGPIPE, where it has its default action, gets one that does nothing.
// All members are thread-safe.
#include <chrono>
#include <cstddef>
#include <memory>

namespace krm::platform {

class QueuedOutput {
public:
    enum class Reopen { Yes, No };

    // Bytes the queue holds at most.
    static constexpr std::size_t kDefaultCapacity = std::size_t(4) << 20;

    // `fd` stays the caller's: the output works on a duplicate. Reopen::No
    // always writes to the shared description (for tests).
    explicit QueuedOutput(int fd, Reopen reopen = Reopen::Yes, std::size_t capacity = kDefaultCapacity);
    // finish() with a second's bound where it was not called.
    ~QueuedOutput();
    QueuedOutput(const QueuedOutput&) = delete;
    QueuedOutput& operator=(const QueuedOutput&) = delete;

    // Writes or queues `size` bytes of `text` as they are (whole lines or a
    // piece of one); returns at once. False when the text was dropped: the
    // queue had no room for it, or the output was finished. A dropped text
    // counts its lines (a piece of a line as one). Allocates nothing.
    bool write(const char* text, std::size_t size);

    // write() of `text` and a newline, as one text.
    bool writeLine(const char* text, std::size_t size);

    // Ends the output: what is written from now on is dropped. Writes out
    // what the queue holds, no later than `until` and for no longer than
    // `stall` in which no byte went out; drops what is left and writes the
    // count of every line dropped or lost and not yet told, as above, where
    // the output takes it at once. After that nothing more is written. True
    // when every line went out. Later calls return false at once.
    bool finish(std::chrono::steady_clock::time_point until, std::chrono::milliseconds stall);

    // finish() for a fatal signal's handler: async-signal-safe, and takes
    // no lock, so that it also ends an output whose lock the crashed thread
    // held. Lines queued while it runs may be left out.
    bool finishAfterCrash(std::chrono::steady_clock::time_point until, std::chrono::milliseconds stall);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

}  // namespace krm::platform
