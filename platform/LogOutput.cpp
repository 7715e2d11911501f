#include "LogOutput.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <ext/stdio_sync_filebuf.h>
#include <fcntl.h>
#include <iostream>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

NonBlockingOutput::NonBlockingOutput(int fd, Reopen reopen) : m_fd(fd)
{
    struct stat st { };
    if (::fstat(fd, &st) != 0)
        return;
    if (S_ISSOCK(st.st_mode)) {
        m_way = Way::Socket;
        return;
    }
    if (!S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode))
        return;  // a file: its writes never wait for a reader
    m_way = Way::Polled;
    if (reopen == Reopen::No)
        return;
    // A description of our own onto the same pipe or terminal, whose
    // non-blocking flag changes nothing for the others that share `fd`.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat ownSt { };
    if (own >= 0 && ::fstat(own, &ownSt) == 0 && sameObject(st, ownSt)) {
        m_own = own;
        m_way = Way::OwnDescription;
        return;
    }
    if (own >= 0)
        ::close(own);
}

NonBlockingOutput::~NonBlockingOutput()
{
    if (m_own >= 0)
        ::close(m_own);
}

std::size_t NonBlockingOutput::writeNow(const char* text, std::size_t size)
{
    std::size_t done = 0;
    while (done < size) {
        const char* from = text + done;
        const std::size_t left = size - done;
        ssize_t n = -1;
        switch (m_way) {
        case Way::Plain:
            n = ::write(m_fd, from, left);
            break;
        case Way::Socket:
            n = ::send(m_fd, from, left, MSG_DONTWAIT | MSG_NOSIGNAL);
            break;
        case Way::OwnDescription:
            n = ::write(m_own, from, left);
            break;
        case Way::Polled: {
            // Room for PIPE_BUF bytes at least once poll says so (one
            // free page of a pipe), so this write cannot wait.
            pollfd p {m_fd, POLLOUT, 0};
            const int r = ::poll(&p, 1, 0);
            if (r < 0 && errno == EINTR)
                continue;
            if (r <= 0 || !(p.revents & (POLLOUT | POLLERR)))
                return done;
            n = ::write(m_fd, from, std::min<std::size_t>(left, PIPE_BUF));
            break;
        }
        }
        if (n > 0)
            done += std::size_t(n);
        else if (!(n < 0 && errno == EINTR))
            break;
    }
    return done;
}

bool NonBlockingOutput::write(const char* text, std::size_t size)
{
    if (size == 0)
        return true;
    std::string out;
    out.reserve(size + 96);
    if (m_cut)
        out += '\n';
    // The note stands on a line of its own, before the next line begun.
    std::size_t noteEnd = 0;
    if (m_dropped > 0 && (m_cut || m_atLineStart)) {
        char note[96];
        std::snprintf(note, sizeof note,
                      "(%llu line(s) of the log dropped here: the output did not take them)\n",
                      static_cast<unsigned long long>(m_dropped));
        out += note;
        noteEnd = out.size();
    }
    out.append(text, size);
    const std::size_t done = writeNow(out.data(), out.size());
    if (noteEnd > 0 && done >= noteEnd)
        m_dropped = 0;
    if (done == out.size()) {
        m_cut = false;
        m_atLineStart = out.back() == '\n';
        return true;
    }
    ++m_dropped;
    if (done > 0) {
        m_cut = out[done - 1] != '\n';
        m_atLineStart = !m_cut;
    }
    return false;
}

bool NonBlockingOutput::writeLine(const char* text, std::size_t size)
{
    std::string line(text, size);
    line += '\n';
    return write(line.data(), line.size());
}

namespace {

// One of the standard outputs, shared by everything that writes to it.
struct Shared {
    explicit Shared(int fd) : output(fd) { }
    std::mutex mutex;
    NonBlockingOutput output;
};

Shared& standardError()
{
    // Never destroyed: threads may still write while static objects go.
    static Shared* const e = new Shared(STDERR_FILENO);
    return *e;
}

Shared& standardOutput()
{
    static Shared* const o = new Shared(STDOUT_FILENO);
    return *o;
}

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    const QByteArray bytes = formatted.toLocal8Bit();
    Shared& e = standardError();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.output.writeLine(bytes.constData(), std::size_t(bytes.size()));
}

ssize_t writeShared(void* cookie, const char* text, std::size_t size)
{
    Shared& shared = *static_cast<Shared*>(cookie);
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.output.write(text, size);
    // Taken, written or dropped: the stream must not try again.
    return ssize_t(size);
}

// A line-buffered C stream whose writes go to `shared`; null when none can
// be made.
FILE* streamOnto(Shared& shared)
{
    cookie_io_functions_t io {};
    io.write = &writeShared;
    FILE* stream = ::fopencookie(&shared, "w", io);
    if (stream)
        std::setvbuf(stream, nullptr, _IOLBF, BUFSIZ);
    return stream;
}

}  // namespace

void sendLogToStandardError()
{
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
    });
}

}  // namespace krm::platform
