#include "QueuedOutput.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace krm::platform {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest the writer waits for room at a time before it looks whether
// the end has taken the output over.
constexpr milliseconds kRoomSlice {50};
// Pages of a pipe left free: a write of no more than the rest never waits
// for the reader, and a page stays free for the count written at the end,
// however a reader that stalled left the pipe's pages.
constexpr long kPipeReservePages = 4;
// The most the writer puts onto a terminal, socket or file in one write.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::size_t kNoLimit = ~std::size_t(0);

// What follows the number in a count of lines dropped.
constexpr char kCountEnd[] = " line(s) of the log dropped here: the output did not take them)";

// Bytes in up to four parts: counts of lines, then a text in one or two
// parts (a line and its newline; the ring's parts before and after its
// end).
struct Bytes {
    iovec part[4] {};
    int parts = 0;
    std::size_t size = 0;

    void add(const char* data, std::size_t n)
    {
        if (n == 0)
            return;
        part[parts++] = {const_cast<char*>(data), n};
        size += n;
    }

    void add(const Bytes& more)
    {
        for (int i = 0; i < more.parts; ++i)
            add(static_cast<const char*>(more.part[i].iov_base), more.part[i].iov_len);
    }

    // The first `n` bytes, or all but the first `n`.
    Bytes first(std::size_t n) const { return slice(0, n); }
    Bytes after(std::size_t n) const { return slice(n, size); }

    Bytes slice(std::size_t from, std::size_t to) const
    {
        Bytes out;
        std::size_t at = 0;
        for (int i = 0; i < parts && at < to; ++i) {
            const std::size_t len = part[i].iov_len;
            const std::size_t begin = std::max(from, at);
            const std::size_t end = std::min(to, at + len);
            if (begin < end)
                out.add(static_cast<const char*>(part[i].iov_base) + (begin - at), end - begin);
            at += len;
        }
        return out;
    }

    char last() const
    {
        return static_cast<const char*>(part[parts - 1].iov_base)[part[parts - 1].iov_len - 1];
    }

    // Its lines (a piece of a line at its end as one), where a count of
    // dropped lines that it holds stands for the lines it counts.
    std::uint64_t lines() const
    {
        std::uint64_t n = 0;
        char line[sizeof kCountEnd + 24];
        std::size_t length = 0;
        for (int i = 0; i < parts; ++i) {
            const char* p = static_cast<const char*>(part[i].iov_base);
            for (std::size_t j = 0; j < part[i].iov_len; ++j) {
                if (p[j] != '\n') {
                    if (length < sizeof line)
                        line[length] = p[j];
                    ++length;
                    continue;
                }
                n += std::max<std::uint64_t>(countIn(line, length), 1);
                length = 0;
            }
        }
        return n + (length > 0);
    }

    // The count of a line that tells lines dropped, else 0.
    static std::uint64_t countIn(const char* line, std::size_t length)
    {
        const std::size_t tail = sizeof kCountEnd - 1;
        if (length < tail + 2 || length > sizeof kCountEnd + 24 || line[0] != '(' ||
            std::memcmp(line + length - tail, kCountEnd, tail) != 0)
            return 0;
        std::uint64_t n = 0;
        for (std::size_t i = 1; i < length - tail; ++i) {
            if (line[i] < '0' || line[i] > '9')
                return 0;
            n = n * 10 + std::uint64_t(line[i] - '0');
        }
        return n;
    }

    // Where the last line that ends within the first `n` bytes ends; 0 for
    // none.
    std::size_t lineEndWithin(std::size_t n) const
    {
        std::size_t at = 0;
        std::size_t found = 0;
        for (int i = 0; i < parts && at < n; ++i) {
            const char* p = static_cast<const char*>(part[i].iov_base);
            const std::size_t len = std::min(part[i].iov_len, n - at);
            for (std::size_t j = len; j > 0; --j)
                if (p[j - 1] == '\n') {
                    found = at + j;
                    break;
                }
            at += part[i].iov_len;
        }
        return found;
    }
};

// "(<n> line(s) of the log dropped here: the output did not take them)" on
// a line of its own. Made without the C library's formatting, which a
// signal handler may not call.
struct CountNote {
    char text[128];
    std::size_t size = 0;

    CountNote(std::uint64_t lines, bool newLineFirst)
    {
        if (lines == 0)
            return;
        if (newLineFirst)
            text[size++] = '\n';
        text[size++] = '(';
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + lines % 10);
            lines /= 10;
        } while (lines > 0);
        while (n > 0)
            text[size++] = digits[--n];
        std::memcpy(text + size, kCountEnd, sizeof kCountEnd - 1);
        size += sizeof kCountEnd - 1;
        text[size++] = '\n';
    }
};

long threadId()
{
    return ::syscall(SYS_gettid);
}

void sleepFor(milliseconds span)
{
    timespec t {time_t(span.count() / 1000), long(span.count() % 1000) * 1000000L};
    ::nanosleep(&t, nullptr);
}

enum class Kind { File, Socket, Pipe, Terminal };

// How the output is reached; made once.
struct Output {
    Kind kind = Kind::File;
    // The writer's: it may wait there on a terminal (blocking, so that a
    // line goes in whole) and on a pipe that is not our own.
    int fd = -1;
    // One whose writes never wait, or -1: the end writes there, and so do
    // the threads that log where `direct`.
    int quickFd = -1;
    bool direct = false;
    // A pipe's capacity where pages of it are kept free, else 0.
    long pipeSize = 0;
    long page = 4096;
};

bool sameObject(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_rdev == b.st_rdev;
}

// The device number of the terminal behind `fd`, or 0.
unsigned terminalDevice(int fd)
{
    unsigned device = 0;
    return ::ioctl(fd, TIOCGDEV, &device) == 0 ? device : 0;
}

// A description of our own onto the pipe or terminal of `fd` with `flags`
// added, or -1. Another user's terminal (`su`, `sudo -u`) cannot be opened
// by its path, but as the controlling terminal it can through /dev/tty.
int ownDescription(int fd, const struct stat& st, int flags)
{
    flags |= O_WRONLY | O_NOCTTY | O_CLOEXEC;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    int own = ::open(path.c_str(), flags);
    struct stat ownSt { };
    if (own >= 0 && ::fstat(own, &ownSt) == 0 && sameObject(st, ownSt))
        return own;
    if (own >= 0)
        ::close(own);
    const unsigned terminal = S_ISCHR(st.st_mode) ? terminalDevice(fd) : 0;
    if (terminal == 0)
        return -1;
    own = ::open("/dev/tty", flags);
    if (own >= 0 && terminalDevice(own) == terminal)
        return own;
    if (own >= 0)
        ::close(own);
    return -1;
}

void ignoreBrokenPipe(int)
{ }

// A write into a pipe whose reader has gone raises SIGPIPE, whose default
// action would end the process: where it has that action, it gets one that
// does nothing instead (programs started later get the default again at
// exec), and the write fails with EPIPE.
void keepRunningWhenReaderGoes()
{
    struct sigaction now { };
    if (::sigaction(SIGPIPE, nullptr, &now) != 0 || (now.sa_flags & SA_SIGINFO) || now.sa_handler != SIG_DFL)
        return;
    struct sigaction action { };
    action.sa_handler = &ignoreBrokenPipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGPIPE, &action, nullptr);
}

Output makeOutput(int fd, QueuedOutput::Reopen reopen)
{
    Output out;
    out.page = std::max(::sysconf(_SC_PAGESIZE), 512L);
    // A number of our own, which nobody else closes or reuses.
    const int shared = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    struct stat st { };
    out.fd = out.quickFd = shared;
    out.direct = true;
    if (shared < 0 || ::fstat(shared, &st) != 0)
        return out;
    if (S_ISSOCK(st.st_mode)) {
        out.kind = Kind::Socket;
        return out;
    }
    const bool terminal = S_ISCHR(st.st_mode) && ::isatty(shared);
    if (!S_ISFIFO(st.st_mode) && !terminal)
        return out;  // a file or a device such as /dev/null: never waits for a reader
    const bool own = reopen == QueuedOutput::Reopen::Yes;
    out.direct = false;
    if (S_ISFIFO(st.st_mode)) {
        out.kind = Kind::Pipe;
        keepRunningWhenReaderGoes();
        // A non-blocking description of our own takes a line of up to a
        // page whole or not at all. The shared one may wait; only the
        // writer and the end write there, within the room the pipe has.
        if (const int nonBlocking = own ? ownDescription(fd, st, O_NONBLOCK) : -1; nonBlocking >= 0) {
            ::close(shared);
            out.fd = out.quickFd = nonBlocking;
            out.direct = true;
        }
        const long size = ::fcntl(out.fd, F_GETPIPE_SZ);
        if (size >= 2 * kPipeReservePages * out.page)
            out.pipeSize = size;
        else if (!out.direct)
            out.quickFd = -1;  // the room it has cannot be told
        return out;
    }
    out.kind = Kind::Terminal;
    out.quickFd = own ? ownDescription(fd, st, O_NONBLOCK) : -1;
    if (const int blocking = out.quickFd >= 0 ? ownDescription(fd, st, 0) : -1; blocking >= 0) {
        ::close(shared);
        out.fd = blocking;
    }
    return out;
}

}  // namespace

struct QueuedOutput::State {
    State(int fd, Reopen reopen, std::size_t capacity)
        : out(makeOutput(fd, reopen)),
          capacity(std::max<std::size_t>(capacity, 1)),
          ring(new char[this->capacity])
    { }
    ~State()
    {
        if (out.quickFd >= 0 && out.quickFd != out.fd)
            ::close(out.quickFd);
        if (out.fd >= 0)
            ::close(out.fd);
    }

    const Output out;
    const std::size_t capacity;
    // The queue: taken whole at the start, so that it costs the same memory
    // whatever it holds, and a signal handler can read it. The bytes
    // between `head` and `tail` (counts of bytes ever taken out and put in)
    // wait to go out; only the holder (below) moves `head`, only a thread
    // that logs, holding the mutex, moves `tail`.
    const std::unique_ptr<char[]> ring;
    std::atomic<std::uint64_t> head {0};
    std::atomic<std::uint64_t> tail {0};

    // The threads that log; the writer sleeps on it.
    std::mutex mutex;
    std::condition_variable toWriter;
    bool queuedAtLineStart = true;  // under the mutex
    // Lines dropped since the last text queued; written under the mutex.
    std::atomic<std::uint64_t> dropped {0};
    std::atomic<bool> everDropped {false};
    // New text is dropped.
    std::atomic<bool> finishing {false};
    // finish() or finishAfterCrash() has begun: once.
    std::atomic<bool> ended {false};
    // The end has taken the output over: the writer stops.
    std::atomic<bool> ending {false};

    // The thread that writes to the output now, 0 for none: a thread that
    // logs while the queue is empty, the writer, or the end for good.
    std::atomic<long> holder {0};
    // The holder's: lines the output refused and not yet told.
    std::atomic<std::uint64_t> lost {0};
    std::atomic<bool> everLost {false};
    std::atomic<bool> outAtLineStart {true};

    bool hold(long me)
    {
        long none = 0;
        return holder.compare_exchange_strong(none, me);
    }
    void release() { holder.store(0); }

    Bytes queued(std::uint64_t from, std::uint64_t to) const;
    void push(const Bytes& bytes);
    bool take(const Bytes& text);

    enum class Wait { None, Room, Reserve };
    std::size_t putSome(int fd, const Bytes& bytes, std::size_t limit, Wait& wait, bool keepReserve = true);
    std::size_t room(int fd, bool keepReserve) const;
    void writerRun();
    bool end(Clock::time_point until, milliseconds stall);
    bool holdWithin(long me, Clock::time_point giveUp);
    void waitForWriter(std::uint64_t upTo, Clock::time_point until, milliseconds stall) const;
};

Bytes QueuedOutput::State::queued(std::uint64_t from, std::uint64_t to) const
{
    Bytes bytes;
    const std::size_t at = std::size_t(from % capacity);
    const std::size_t size = std::size_t(to - from);
    const std::size_t toEnd = std::min(size, capacity - at);
    bytes.add(ring.get() + at, toEnd);
    bytes.add(ring.get(), size - toEnd);
    return bytes;
}

void QueuedOutput::State::push(const Bytes& bytes)
{
    const std::uint64_t t = tail.load(std::memory_order_relaxed);
    std::size_t at = std::size_t(t % capacity);
    for (int i = 0; i < bytes.parts; ++i) {
        const char* p = static_cast<const char*>(bytes.part[i].iov_base);
        std::size_t n = bytes.part[i].iov_len;
        while (n > 0) {
            const std::size_t piece = std::min(n, capacity - at);
            std::memcpy(ring.get() + at, p, piece);
            p += piece;
            n -= piece;
            at = (at + piece) % capacity;
        }
    }
    // Published whole: the end (a signal handler too) reads up to here.
    tail.store(t + bytes.size, std::memory_order_release);
}

// What the output takes now without waiting, of a pipe's room above the
// reserve (or, for the count at the end, above a page); no limit for any
// other output, or a pipe whose fill cannot be read.
std::size_t QueuedOutput::State::room(int fd, bool keepReserve) const
{
    if (out.pipeSize == 0)
        return kNoLimit;
    int inPipe = 0;
    if (::ioctl(fd, FIONREAD, &inPipe) != 0)
        return kNoLimit;
    const long free = out.pipeSize - (keepReserve ? kPipeReservePages : 1) * out.page - inPipe;
    return free > 0 ? std::size_t(free) : 0;
}

// The holder's one write of as much of `bytes` as the output takes now (at
// most `limit`), after the count of the lines it refused before; whole
// lines where it can. Returns how many of `bytes` are done with: gone out,
// or refused and counted as lost. With 0, `wait` says why.
std::size_t QueuedOutput::State::putSome(int fd, const Bytes& bytes, std::size_t limit, Wait& wait,
                                         bool keepReserve)
{
    wait = Wait::None;
    const std::size_t most =
        out.pipeSize > 0 ? std::size_t(out.pipeSize - kPipeReservePages * out.page) : kNoLimit;
    std::size_t size = std::min({bytes.size, limit, room(fd, keepReserve)});
    if (size < bytes.size) {
        // A line goes in whole where it can: a reader that stalls for good
        // is left no line cut short, and no other writer's text lands
        // inside one. A line longer than the output ever takes goes in
        // pieces.
        const std::size_t longest = std::min(most, limit);
        if (const std::size_t end = bytes.lineEndWithin(size); end > 0)
            size = end;
        else if (bytes.size <= longest || bytes.lineEndWithin(longest) > 0)
            size = 0;  // its first line fits once there is room
    }
    if (size == 0) {
        wait = Wait::Reserve;
        return 0;
    }
    const CountNote note(lost.load(), !outAtLineStart.load());
    Bytes all;
    all.add(note.text, note.size);
    all.add(bytes.first(size));
    ssize_t n = 0;
    if (out.kind == Kind::Socket) {
        msghdr message {};
        message.msg_iov = all.part;
        message.msg_iovlen = std::size_t(all.parts);
        n = ::sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    } else {
        n = ::writev(fd, all.part, all.parts);
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        // Refused: a reader that has gone (EPIPE), a terminal hung up
        // (EIO), a full disk (ENOSPC). Told where the output takes again.
        lost += bytes.first(size).lines();
        everLost = true;
        return size;
    }
    if (n <= 0) {
        wait = Wait::Room;
        return 0;
    }
    outAtLineStart = all.first(std::size_t(n)).last() == '\n';
    if (std::size_t(n) < note.size)
        return 0;  // the count cut short: told again, on a line of its own
    lost = 0;
    return std::size_t(n) - note.size;
}

// A text of a thread that logs: written at once as far as the output takes
// it now, while nothing is queued before it; the rest queued.
bool QueuedOutput::State::take(const Bytes& text)
{
    if (text.size == 0)
        return true;
    std::lock_guard<std::mutex> lock(mutex);
    if (finishing) {
        dropped += text.lines();
        everDropped = true;
        return false;
    }
    const std::uint64_t droppedBefore = dropped;
    const CountNote note(droppedBefore, !queuedAtLineStart);
    Bytes all;
    all.add(note.text, note.size);
    all.add(text);
    std::size_t done = 0;
    if (out.direct && head.load() == tail.load() && hold(threadId())) {
        Wait wait = Wait::None;
        while (done < all.size) {
            const std::size_t n = putSome(out.quickFd, all.after(done), kNoLimit, wait);
            if (n == 0)
                break;
            done += n;
        }
        release();
    }
    const Bytes rest = all.after(done);
    if (rest.size <= capacity - std::size_t(tail.load() - head.load())) {
        if (rest.size > 0) {
            push(rest);
            toWriter.notify_one();
        }
        dropped = 0;
        queuedAtLineStart = all.last() == '\n';
        return true;
    }
    // Dropped, but for what went out; the count of what did not stays to
    // be told.
    dropped =
        (done >= note.size ? 0 : droppedBefore) + text.after(done > note.size ? done - note.size : 0).lines();
    everDropped = true;
    if (done > 0)
        queuedAtLineStart = all.first(done).last() == '\n';
    return false;
}

void QueuedOutput::State::writerRun()
{
    const long me = threadId();
    milliseconds backoff {1};
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            toWriter.wait(lock, [&] { return ending || head.load() != tail.load(); });
        }
        // Nobody else holds the output while something is queued, but the
        // end.
        if (ending || !hold(me))
            return;
        if (ending) {
            release();
            return;
        }
        Wait wait = Wait::None;
        const std::size_t n = putSome(out.fd, queued(head, tail), kChunk, wait);
        head += n;
        release();
        if (n > 0) {
            backoff = milliseconds(1);
            continue;
        }
        // Until the output takes more, a slice at most. Where it cannot say
        // (a pipe whose free pages are the reserve), or said it could and
        // then took nothing, the waits grow up to a slice.
        pollfd p {out.fd, POLLOUT, 0};
        if (wait == Wait::Room && ::poll(&p, 1, int(kRoomSlice.count())) == 0)
            continue;
        std::this_thread::sleep_for(backoff);
        backoff = std::min(backoff * 2, kRoomSlice);
    }
}

// Takes the output from whoever holds it, by `giveUp` at the latest. True
// when this thread holds it (also where it held it already: a crash in the
// middle of its own write).
bool QueuedOutput::State::holdWithin(long me, Clock::time_point giveUp)
{
    for (;;) {
        if (holder.load() == me || hold(me))
            return true;
        if (Clock::now() >= giveUp)
            return false;
        sleepFor(milliseconds(1));
    }
}

// Until the writer has written up to `upTo`, no later than `until` and no
// longer than `stall` in which it wrote nothing.
void QueuedOutput::State::waitForWriter(std::uint64_t upTo, Clock::time_point until, milliseconds stall) const
{
    std::uint64_t seen = head;
    Clock::time_point moved = Clock::now();
    while (head.load() < upTo) {
        const Clock::time_point now = Clock::now();
        if (head.load() != seen) {
            seen = head;
            moved = now;
        }
        if (now >= until || now >= moved + stall)
            return;
        sleepFor(milliseconds(1));
    }
}

// The end, after `finishing` was set: async-signal-safe, no lock taken.
bool QueuedOutput::State::end(Clock::time_point until, milliseconds stall)
{
    const long me = threadId();
    const std::uint64_t last = tail.load(std::memory_order_acquire);
    // Where the end has no way of its own that never waits, the writer
    // writes while the output takes.
    if (out.quickFd < 0)
        waitForWriter(last, until, stall);
    ending = true;
    // The writer's write in progress ends, or the output takes nothing.
    if (!holdWithin(me, std::min(until, Clock::now() + stall)))
        return false;
    Clock::time_point moved = Clock::now();
    while (out.quickFd >= 0 && head.load() < last) {
        Wait wait = Wait::None;
        const std::size_t n = putSome(out.quickFd, queued(head, last), kChunk, wait);
        head += n;
        const Clock::time_point now = Clock::now();
        if (n > 0) {
            moved = now;
            continue;
        }
        if (now >= until || now >= moved + stall)
            break;
        pollfd p {out.quickFd, POLLOUT, 0};
        if (wait == Wait::Room)
            ::poll(&p, 1, 10);
        else
            sleepFor(milliseconds(2));
    }
    // What is left is dropped; the count of every line not told goes out
    // last, where the output takes it at once (into a pipe's reserve).
    const std::uint64_t untold = dropped.load() + lost.load() + queued(head, tail.load()).lines();
    head = tail.load();
    const bool allOut = untold == 0 && !everDropped && !everLost;
    if (untold > 0 && out.quickFd >= 0) {
        const CountNote note(untold, !outAtLineStart.load());
        {
            Bytes bytes;
            bytes.add(note.text, note.size);
            Wait wait = Wait::None;
            lost = 0;
            putSome(out.quickFd, bytes, kNoLimit, wait, false);
        }
    }
    return allOut;
}

QueuedOutput::QueuedOutput(int fd, Reopen reopen, std::size_t capacity)
    : m_state(std::make_shared<State>(fd, reopen, capacity))
{
    // The writer takes no signals: the others' handlers run elsewhere, and
    // SIGTTOU blocked lets a background job's writes to its terminal
    // through. It inherits the mask that stands while it is made.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    try {
        std::thread([state = m_state] { state->writerRun(); }).detach();
    } catch (const std::system_error&) {
        // No writer: what the output does not take at once is dropped.
        m_state->finishing = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

QueuedOutput::~QueuedOutput()
{
    finish(Clock::now() + std::chrono::seconds(1), std::chrono::seconds(1));
}

bool QueuedOutput::write(const char* text, std::size_t size)
{
    Bytes bytes;
    bytes.add(text, size);
    return m_state->take(bytes);
}

bool QueuedOutput::writeLine(const char* text, std::size_t size)
{
    Bytes bytes;
    bytes.add(text, size);
    bytes.add("\n", 1);
    return m_state->take(bytes);
}

bool QueuedOutput::finish(Clock::time_point until, milliseconds stall)
{
    State& s = *m_state;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (s.ended.exchange(true))
            return false;
        s.finishing = true;
    }
    const bool allOut = s.end(until, stall);
    // The writer, asleep or waiting for room, stops.
    std::lock_guard<std::mutex> lock(s.mutex);
    s.ending = true;
    s.toWriter.notify_all();
    return allOut;
}

bool QueuedOutput::finishAfterCrash(Clock::time_point until, milliseconds stall)
{
    State& s = *m_state;
    if (s.ended.exchange(true))
        return false;
    s.finishing = true;
    return s.end(until, stall);
}

}  // namespace krm::platform
