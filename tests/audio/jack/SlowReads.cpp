/*
 * Replaces the process's read(): while a SlowReads is alive, each read of a descriptor whose
 * device and inode match the armed file is counted, and every g_every-th one sleeps g_waitNs
 * before the call goes on to the next read() in the lookup order. The constructor stores the
 * file's identity and settings in these globals and sets g_armed last, and the destructor clears
 * it.
 */
#include "SlowReads.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

namespace {

// What the armed watch looks for; plain atomics, since read() runs on any
// thread and must never allocate or lock.
std::atomic<bool> g_armed {false};
// Device and inode from stat(), so any name or descriptor that reaches the same file matches.
std::atomic<dev_t> g_device {0};
std::atomic<ino_t> g_inode {0};
std::atomic<int> g_every {1};
std::atomic<int64_t> g_waitNs {0};
std::atomic<int64_t> g_reads {0};
std::atomic<int64_t> g_slowed {0};

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn nextRead()
{
    // Resolved once on first use; the constructor calls this before arming, so no watched read
    // triggers the lookup.
    static const ReadFn next = reinterpret_cast<ReadFn>(dlsym(RTLD_NEXT, "read"));
    return next;
}

void sleepNs(int64_t ns)
{
    timespec left {time_t(ns / 1000000000), long(ns % 1000000000)};
    // clock_nanosleep writes the time still left into `left`, so an interrupted sleep resumes for
    // only the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) { }
}

bool isWatched(int fd)
{
    struct stat st { };
    // fstat may set errno, for example on a closed descriptor; restoring it keeps this check out
    // of what the caller sees.
    const int saved = errno;
    const bool same = fstat(fd, &st) == 0 && st.st_dev == g_device && st.st_ino == g_inode;
    errno = saved;
    return same;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t bytes)
{
    if (g_armed.load(std::memory_order_acquire) && isWatched(fd)) {
        const int64_t n = ++g_reads;
        // With every = 3, the 3rd, 6th, 9th and later watched reads wait.
        if (n % g_every == 0) {
            ++g_slowed;
            sleepNs(g_waitNs);
        }
    }
    return nextRead()(fd, buffer, bytes);
}

namespace audiotest {

SlowReads::SlowReads(const QString& path, int every, std::chrono::milliseconds wait)
{
    struct stat st { };
    // An every below 1 or a missing file leaves the watch unarmed, so reads pass untouched.
    if (every < 1 || stat(QFile::encodeName(path).constData(), &st) != 0)
        return;
    g_device = st.st_dev;
    g_inode = st.st_ino;
    g_every = every;
    g_waitNs = int64_t(std::chrono::nanoseconds(wait).count());
    g_reads = 0;
    g_slowed = 0;
    nextRead();
    // Release pairs with the acquire in read(), so a read that sees the watch armed also sees the
    // fields above.
    g_armed.store(true, std::memory_order_release);
    m_armed = true;
}

SlowReads::~SlowReads()
{
    g_armed = false;
}

int64_t SlowReads::reads() const
{
    return g_reads;
}

int64_t SlowReads::slowed() const
{
    return g_slowed;
}

}  // namespace audiotest
