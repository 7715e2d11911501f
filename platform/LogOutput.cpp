#include "LogOutput.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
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

bool NonBlockingOutput::writeLine(const char* text, std::size_t size)
{
    std::string out;
    out.reserve(size + 96);
    if (m_midLine)
        out += '\n';
    if (m_dropped > 0) {
        char note[96];
        std::snprintf(note, sizeof note,
                      "(%llu line(s) of the log dropped here: the output did not take them)\n",
                      static_cast<unsigned long long>(m_dropped));
        out += note;
    }
    out.append(text, size);
    out += '\n';
    const std::size_t done = writeNow(out.data(), out.size());
    if (done == out.size()) {
        m_dropped = 0;
        m_midLine = false;
        return true;
    }
    ++m_dropped;
    if (done > 0)
        m_midLine = out[done - 1] != '\n';
    return false;
}

namespace {

struct StandardError {
    std::mutex mutex;
    NonBlockingOutput output {STDERR_FILENO};
};

StandardError& standardError()
{
    // Never destroyed: threads may still log while static objects go.
    static StandardError* const e = new StandardError;
    return *e;
}

void toStandardError(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    const QByteArray bytes = formatted.toLocal8Bit();
    StandardError& e = standardError();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.output.writeLine(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

void sendLogToStandardError()
{
    standardError();
    qInstallMessageHandler(&toStandardError);
}

}  // namespace krm::platform
