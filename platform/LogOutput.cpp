#include "LogOutput.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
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

// The longest the writer waits for room at a time before it looks whether
// finish() gave up on it.
constexpr milliseconds kRoomSlice {50};
// How long finish(), once it gave up on the queue, waits for the writer to
// write the count of what was dropped.
constexpr milliseconds kCountTime {200};
// Pages of a pipe the writer leaves free: a write of no more than the rest
// never waits for the reader, and a page stays free for the count written
// at the end, however a reader that stalled left the pipe's pages.
constexpr long kPipeReservePages = 4;

// The lines of a text: its newlines, and a piece of a line at its end.
std::uint64_t linesIn(const char* text, std::size_t size)
{
    if (size == 0)
        return 0;
    return std::uint64_t(std::count(text, text + size, '\n')) + (text[size - 1] != '\n');
}

std::string droppedNote(std::uint64_t lines)
{
    char note[112];
    std::snprintf(note, sizeof note, "(%llu line(s) of the log dropped here: the output did not take them)\n",
                  static_cast<unsigned long long>(lines));
    return note;
}

enum class Way {
    Plain,   // a file: written as it is
    Socket,  // non-blocking sends
    Own,     // a description of our own: non-blocking onto a pipe, blocking
             // onto a terminal
    Shared,  // the shared description of a pipe or terminal: writes may wait
};

// How the writer reaches its output; made once, then used by the writer
// alone.
struct Output {
    int fd = -1;
    Way way = Way::Plain;
    // A pipe's capacity where the writer keeps pages of it free, else 0.
    long pipeSize = 0;
    long page = 4096;
};

// The device number of the terminal behind `fd`, or 0.
unsigned terminalDevice(int fd)
{
    unsigned device = 0;
    return ::ioctl(fd, TIOCGDEV, &device) == 0 ? device : 0;
}

// A description of our own onto the pipe or terminal of `fd`, or -1.
// Another user's terminal (`su`, `sudo -u`) cannot be opened by its path,
// but as the controlling terminal it can through /dev/tty.
//
// Onto a pipe it does not block: a line up to a page goes in whole or not
// at all. Onto a terminal it blocks: a terminal takes what fits, so a
// write that did not wait would leave the rest of a line for later, and
// the shell or a job writing between would land inside it. A blocking
// write holds the terminal until the whole line is in. Only the writer
// waits there (it takes no signals, so SIGTTOU lets a background job's
// lines through), and the end of the run gives up on it in time.
int ownDescription(int fd, const struct stat& st)
{
    const int flags = O_WRONLY | O_NOCTTY | O_CLOEXEC | (S_ISFIFO(st.st_mode) ? O_NONBLOCK : 0);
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

Output makeOutput(int fd, QueuedOutput::Reopen reopen)
{
    Output out;
    out.page = std::max(::sysconf(_SC_PAGESIZE), 512L);
    // A number of the writer's own, which nobody else closes or reuses.
    out.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    struct stat st { };
    if (out.fd < 0 || ::fstat(out.fd, &st) != 0)
        return out;
    if (S_ISSOCK(st.st_mode)) {
        out.way = Way::Socket;
        return out;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return out;  // a file: its writes never wait for a reader
    out.way = Way::Shared;
    if (reopen == QueuedOutput::Reopen::Yes) {
        if (const int own = ownDescription(fd, st); own >= 0) {
            ::close(out.fd);
            out.fd = own;
            out.way = Way::Own;
        }
    }
    if (S_ISFIFO(st.st_mode)) {
        const long size = ::fcntl(out.fd, F_GETPIPE_SZ);
        if (size >= 2 * kPipeReservePages * out.page)
            out.pipeSize = size;
    }
    return out;
}

struct Entry {
    std::string text;
    // Lines dropped before it, not yet told.
    std::uint64_t droppedBefore = 0;
};

}  // namespace

struct QueuedOutput::State {
    State(int fd, Reopen reopen, std::size_t capacity)
        : output(makeOutput(fd, reopen)), capacity(capacity) { }
    ~State()
    {
        if (output.fd >= 0)
            ::close(output.fd);
    }

    const Output output;
    const std::size_t capacity;

    std::mutex mutex;
    std::condition_variable toWriter;
    std::condition_variable toFinisher;
    // Guarded by the mutex:
    std::deque<Entry> queue;
    std::size_t queued = 0;     // bytes of text in the queue
    std::uint64_t dropped = 0;  // lines dropped since the last entry queued
    bool everDropped = false;
    bool finishing = false;
    bool done = false;  // the writer has written its last
    bool allOut = false;

    // finish() gave up on the queue: the writer drops what is left.
    std::atomic<bool> giveUp {false};
    // finish() gave up on the writer: it writes nothing more.
    std::atomic<bool> abandoned {false};
    // When a byte last went out (or finish() began).
    std::atomic<Clock::rep> lastOut {0};
};

namespace {

// The writer thread's side of a QueuedOutput.
class Writer {
public:
    explicit Writer(QueuedOutput::State& state) : m_s(state), m_out(state.output) { }
    void run();

private:
    enum class Attempt { Wrote, NoRoom, ReserveFull, Failed };

    void send(const Entry& entry);
    void end(std::unique_lock<std::mutex>& lock);
    std::size_t put(const char* text, std::size_t size, bool keepReserve);
    Attempt attempt(const char* text, std::size_t size, bool keepReserve, std::size_t& wrote);
    void waitForRoom(bool reserveFull);

    QueuedOutput::State& m_s;
    const Output& m_out;
    // Lines lost at the output (a failed or cut write), not yet told.
    std::uint64_t m_lost = 0;
    bool m_everLost = false;
    bool m_atLineStart = true;
    milliseconds m_backoff {1};
};

void Writer::run()
{
    for (;;) {
        Entry entry;
        {
            std::unique_lock<std::mutex> lock(m_s.mutex);
            m_s.toWriter.wait(lock, [&] { return !m_s.queue.empty() || m_s.finishing; });
            if (m_s.abandoned)
                return;
            if (m_s.queue.empty() || m_s.giveUp) {
                end(lock);
                return;
            }
            entry = std::move(m_s.queue.front());
            m_s.queue.pop_front();
            m_s.queued -= entry.text.size();
        }
        send(entry);
    }
}

// The entry's text, after the count of the lines dropped or lost before
// it; what does not go out is counted as lost.
void Writer::send(const Entry& entry)
{
    const std::uint64_t untold = entry.droppedBefore + m_lost;
    std::string out;
    if (untold > 0) {
        // The count stands on a line of its own.
        if (!m_atLineStart)
            out += '\n';
        out += droppedNote(untold);
    }
    const std::size_t countEnd = out.size();
    out += entry.text;
    const std::size_t wrote = put(out.data(), out.size(), true);
    if (wrote > 0)
        m_atLineStart = out[wrote - 1] == '\n';
    if (wrote == out.size()) {
        m_lost = 0;
        return;
    }
    m_everLost = true;
    const std::size_t textWrote = wrote > countEnd ? wrote - countEnd : 0;
    m_lost = (wrote >= countEnd ? 0 : untold) +
             linesIn(entry.text.data() + textWrote, entry.text.size() - textWrote);
}

// The queue is done with (all out, or given up on): drops what is left,
// writes the count of every line not told of, and says how it went.
void Writer::end(std::unique_lock<std::mutex>& lock)
{
    std::uint64_t left = m_s.dropped + m_lost;
    for (const Entry& entry : m_s.queue)
        left += entry.droppedBefore + linesIn(entry.text.data(), entry.text.size());
    const bool allOut = left == 0 && !m_s.everDropped && !m_everLost;
    m_s.queue.clear();
    m_s.queued = 0;
    m_s.dropped = 0;
    lock.unlock();
    if (left > 0) {
        // Once finish() gave up, one attempt: put() waits no more.
        std::string out = m_atLineStart ? std::string() : std::string("\n");
        out += droppedNote(left);
        put(out.data(), out.size(), false);
    }
    lock.lock();
    m_s.allOut = allOut;
    m_s.done = true;
    m_s.toFinisher.notify_all();
}

// Writes `size` bytes of `text`, waiting for room while the output is
// wanted; the bytes that went out.
std::size_t Writer::put(const char* text, std::size_t size, bool keepReserve)
{
    std::size_t done = 0;
    while (done < size && !m_s.abandoned) {
        std::size_t wrote = 0;
        const Attempt a = attempt(text + done, size - done, keepReserve, wrote);
        if (a == Attempt::Wrote) {
            done += wrote;
            m_backoff = milliseconds(1);
            m_s.lastOut = Clock::now().time_since_epoch().count();
            continue;
        }
        if (a == Attempt::Failed || m_s.giveUp)
            break;
        waitForRoom(a == Attempt::ReserveFull);
    }
    return done;
}

Writer::Attempt Writer::attempt(const char* text, std::size_t size, bool keepReserve, std::size_t& wrote)
{
    if (keepReserve && m_out.pipeSize > 0) {
        int inPipe = 0;
        if (::ioctl(m_out.fd, FIONREAD, &inPipe) == 0) {
            // A text goes in whole where it can, so that a reader that
            // stalls for good is left no line cut short.
            const long most = m_out.pipeSize - kPipeReservePages * m_out.page;
            const long room = most - inPipe;
            if (long(size) <= most ? long(size) > room : room <= 0)
                return Attempt::ReserveFull;
            size = std::min(size, std::size_t(room));
        }
    }
    const ssize_t n = m_out.way == Way::Socket ? ::send(m_out.fd, text, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                                               : ::write(m_out.fd, text, size);
    if (n > 0) {
        wrote = std::size_t(n);
        return Attempt::Wrote;
    }
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return Attempt::NoRoom;
    // The reader gone (EPIPE), a terminal hung up (EIO), a full disk.
    return Attempt::Failed;
}

// Until the output may take more, at most kRoomSlice. Where the output
// cannot say (a pipe whose free pages are the reserve), or said it could
// and then took nothing, the waits grow up to kRoomSlice.
void Writer::waitForRoom(bool reserveFull)
{
    if (!reserveFull) {
        pollfd p {m_out.fd, POLLOUT, 0};
        if (::poll(&p, 1, int(kRoomSlice.count())) == 0)
            return;
    }
    std::this_thread::sleep_for(m_backoff);
    m_backoff = std::min(m_backoff * 2, kRoomSlice);
}

}  // namespace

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
        std::thread([state = m_state] { Writer(*state).run(); }).detach();
    } catch (const std::system_error&) {
        // No writer: everything is dropped.
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->finishing = true;
        m_state->done = true;
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

QueuedOutput::~QueuedOutput()
{
    finish(Clock::now() + std::chrono::seconds(1), std::chrono::seconds(1));
}

bool QueuedOutput::write(const char* text, std::size_t size)
{
    if (size == 0)
        return true;
    State& s = *m_state;
    try {
        std::string copy(text, size);
        std::lock_guard<std::mutex> lock(s.mutex);
        if (!s.finishing && s.queued + size <= s.capacity) {
            s.queue.push_back({std::move(copy), s.dropped});
            s.dropped = 0;
            s.queued += size;
            s.toWriter.notify_one();
            return true;
        }
    } catch (const std::bad_alloc&) { }
    std::lock_guard<std::mutex> lock(s.mutex);
    s.dropped += linesIn(text, size);
    s.everDropped = true;
    return false;
}

bool QueuedOutput::writeLine(const char* text, std::size_t size)
{
    std::string line(text, size);
    line += '\n';
    return write(line.data(), line.size());
}

bool QueuedOutput::finish(Clock::time_point until, milliseconds stall)
{
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.finishing)
        return false;
    s.finishing = true;
    s.lastOut = Clock::now().time_since_epoch().count();
    s.toWriter.notify_one();
    for (;;) {
        if (s.done)
            return s.allOut;
        const Clock::time_point stalled = Clock::time_point(Clock::duration(s.lastOut.load())) + stall;
        const Clock::time_point giveUpAt = std::min(until, stalled);
        if (Clock::now() >= giveUpAt)
            break;
        s.toFinisher.wait_until(lock, giveUpAt);
    }
    s.giveUp = true;
    s.toWriter.notify_one();
    if (s.toFinisher.wait_for(lock, kCountTime, [&] { return s.done; }))
        return s.allOut;
    s.abandoned = true;
    return false;
}

namespace {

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

// Both outputs finish together by `until`; a fatal message's ends the run
// at once, so it is written first.
void finishOutputs(Clock::time_point until, milliseconds stall)
{
    QueuedOutput* const error = g_error;
    QueuedOutput* const output = g_output;
    if (error)
        error->finish(until, stall);
    if (output && output != error)
        output->finish(until, stall);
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
    // Qt aborts the process after a fatal message: it goes out first.
    if (type == QtFatalMsg)
        finishOutputs(Clock::now() + kEndLogTime, kEndLogStall);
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
