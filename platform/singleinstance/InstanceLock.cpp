#include "InstanceLock.h"

#include "InstancePlaces.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace Tessaro {

namespace {

// Each try needs a holder to have removed the file between this start's
// open and its lock; a few in a row are already far from anything seen.
constexpr int kMaxTries = 64;

// The last line of a lock whose holder has begun to end.
const char kEndingLine[] = "ending\n";
// The most of a lock file that is read: its owner lines and the mark.
constexpr size_t kMaxContent = 4096;

std::function<void(InstanceLock::Step)>& stepHook()
{
    static std::function<void(InstanceLock::Step)> hook;
    return hook;
}

void step(InstanceLock::Step s)
{
    if (stepHook())
        stepHook()(s);
}

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the path still leads to the open file `fd` (not removed, nor
// replaced by another).
bool pathLeadsTo(const QByteArray& path, int fd)
{
    struct stat open { };
    struct stat named { };
    return ::fstat(fd, &open) == 0 && ::lstat(path.constData(), &named) == 0 && sameFile(open, named);
}

// The fourth owner line begins so, followed by the holder's machine tag,
// for the reader's eyes.
const char kMachinePrefix[] = "machine ";

// The owner lines: the holder's process id, program, host and machine tag.
QByteArray ownerLines()
{
    return QByteArray::number(qint64(::getpid())) + "\n" + QCoreApplication::applicationName().toUtf8() +
           "\n" + QSysInfo::machineHostName().toUtf8() + "\n" + kMachinePrefix + machineTag().toLatin1() +
           "\n";
}

QByteArray contentOf(int fd)
{
    char content[kMaxContent];
    const ssize_t got = ::pread(fd, content, sizeof content, 0);
    return got > 0 ? QByteArray(content, int(got)) : QByteArray();
}

bool endsMarked(const QByteArray& content)
{
    const QByteArray mark(kEndingLine);
    return content.endsWith(mark) &&
           (content.size() == mark.size() || content[content.size() - mark.size() - 1] == '\n');
}

// The owner line at `index` (0: process id, 2: host, 3: machine);
// empty when the holder wrote none (an older holder, or one that has just
// made the file).
QByteArray ownerLine(const QByteArray& content, int index)
{
    const QList<QByteArray> lines = content.split('\n');
    if (index >= lines.size() - 1)  // the last piece is what follows the last newline
        return QByteArray();
    const QByteArray line = lines[index];
    return line == QByteArray(kEndingLine).trimmed() ? QByteArray() : line;
}

// The locks this process holds, as the signal handler finds them: each
// slot's file number (-1 free, -2 being filled), where its mark goes, and
// whether it has been marked. A lock leaves its slot before its file is
// closed, and waits while a marking runs, so that no mark ever goes into a
// file that a later open was given the same number.
struct Slot {
    std::atomic<int> fd {-1};
    std::atomic<long long> at {0};
    std::atomic<bool> marked {false};
};
constexpr int kSlots = 32;
Slot g_slots[kSlots];
std::atomic<int> g_marking {0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long long>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

int enterSlot(int fd, long long at)
{
    for (int i = 0; i < kSlots; ++i) {
        int free = -1;
        if (g_slots[i].fd.compare_exchange_strong(free, -2)) {
            g_slots[i].at = at;
            g_slots[i].marked = false;
            g_slots[i].fd = fd;
            return i;
        }
    }
    return -1;  // more locks than a process ever holds: this one is only marked at the end of the loop
}

void leaveSlot(int slot)
{
    if (slot < 0)
        return;
    g_slots[slot].fd = -1;
    while (g_marking.load() != 0)
        ::sched_yield();
}

void markSlot(Slot& slot) noexcept
{
    const int fd = slot.fd.load();
    if (fd < 0 || slot.marked.exchange(true))
        return;
    // A short write leaves the mark unread: a later start then gives up
    // sooner, nothing worse.
    [[maybe_unused]] const ssize_t written =
        ::pwrite(fd, kEndingLine, sizeof kEndingLine - 1, off_t(slot.at.load()));
}

}  // namespace

InstanceLock::InstanceLock(QString path) : m_path(std::move(path))
{ }

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::State InstanceLock::take(MetLock* met)
{
    if (m_fd >= 0)
        return State::Taken;
    m_why.clear();
    const QByteArray path = QFile::encodeName(m_path);
    for (int i = 0; i < kMaxTries; ++i) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
        if (fd < 0) {
            m_why = errno == ELOOP ? QStringLiteral("is a symbolic link") : systemWord(errno);
            return State::Failed;
        }
        step(Step::Opened);
        struct stat st { };
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            m_why = !S_ISREG(st.st_mode) ? QStringLiteral("is not a regular file")
                                         : QStringLiteral("belongs to another user");
            ::close(fd);
            return State::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (error != EWOULDBLOCK) {
                ::close(fd);
                m_why = systemWord(error);
                return State::Failed;
            }
            if (met)
                met->adopt(fd, m_path);
            else
                ::close(fd);
            return State::Held;
        }
        step(Step::Locked);
        if (!pathLeadsTo(path, fd)) {
            // Removed by the holder before this one as it let go: the file
            // at the path, if any, is another, which may have a holder.
            ::close(fd);
            continue;
        }
        const QByteArray owner = ownerLines();
        if (::ftruncate(fd, 0) == 0) {
            // A short write leaves the reader less to read, nothing more.
            [[maybe_unused]] const ssize_t written = ::pwrite(fd, owner.constData(), size_t(owner.size()), 0);
        }
        m_fd = fd;
        m_slot = enterSlot(fd, owner.size());
        return State::Taken;
    }
    m_why = QStringLiteral("was made anew %1 times while it was being taken").arg(kMaxTries);
    return State::Failed;
}

void InstanceLock::release()
{
    if (m_fd < 0)
        return;
    step(Step::Releasing);
    leaveSlot(m_slot);
    m_slot = -1;
    // Removed while still held, and only when it is still the file this
    // object holds: a later start then makes a fresh one, and one that
    // opened this one meanwhile finds it gone once it has it locked.
    const QByteArray path = QFile::encodeName(m_path);
    if (pathLeadsTo(path, m_fd))
        ::unlink(path.constData());
    ::close(m_fd);
    m_fd = -1;
}

void InstanceLock::markEnding()
{
    if (m_fd < 0)
        return;
    if (m_slot < 0) {
        // Not in a slot: marked here, once (the flag of a free slot is not
        // ours to use).
        struct stat st { };
        if (::fstat(m_fd, &st) == 0 && !endsMarked(contentOf(m_fd))) [[maybe_unused]]
            const ssize_t written = ::pwrite(m_fd, kEndingLine, sizeof kEndingLine - 1, st.st_size);
        return;
    }
    ++g_marking;
    markSlot(g_slots[m_slot]);
    --g_marking;
}

void InstanceLock::markAllEnding() noexcept
{
    ++g_marking;
    for (Slot& slot : g_slots)
        markSlot(slot);
    --g_marking;
}

bool InstanceLock::endingAt(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    const QByteArray content = contentOf(fd);
    ::close(fd);
    return endsMarked(content);
}

bool InstanceLock::heldAt(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    // A shared lock, let go at once: a start that tries to take the lock
    // in that moment finds it held, waits for a listener as long as this
    // says it is held, and decides again.
    const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

void InstanceLock::setStepHook(std::function<void(Step)> hook)
{
    stepHook() = std::move(hook);
}

MetLock::~MetLock()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void MetLock::adopt(int fd, const QString& path)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
    m_path = path;
}

bool MetLock::held() const
{
    if (m_fd < 0)
        return false;
    // A shared lock on the very file met, let go at once: it is refused
    // while the holder met holds it, whoever has made a fresh file at the
    // path since.
    if (::flock(m_fd, LOCK_SH | LOCK_NB) == 0) {
        ::flock(m_fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

QByteArray MetLock::content() const
{
    return m_fd >= 0 ? contentOf(m_fd) : QByteArray();
}

bool MetLock::ending() const
{
    return endsMarked(content());
}

QString MetLock::holder() const
{
    const QByteArray c = content();
    const QByteArray pid = ownerLine(c, 0), host = ownerLine(c, 2);
    if (pid.isEmpty())
        return QStringLiteral("a holder that has not said who it is");
    return QStringLiteral("process %1 on %2").arg(QString::fromUtf8(pid), QString::fromUtf8(host));
}

namespace {

// `locks` in the one order of all starts, each file once: by its folder
// itself (device and inode), not by the name it was given by, which a link
// or another spelling may change from start to start. A lock whose folder
// cannot be looked at comes last, and fails to be made in its turn.
QStringList orderedLocks(const QStringList& locks)
{
    struct Keyed {
        bool found;
        dev_t device;
        ino_t inode;
        QString name;
        QString lock;
    };
    std::vector<Keyed> keyed;
    for (const QString& lock : locks) {
        const QFileInfo info(lock);
        struct stat st { };
        const bool found = ::stat(QFile::encodeName(info.path()).constData(), &st) == 0;
        keyed.push_back({found, found ? st.st_dev : 0, found ? st.st_ino : 0, info.fileName(), lock});
    }
    const auto key = [](const Keyed& k) { return std::make_tuple(!k.found, k.device, k.inode, k.name); };
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const Keyed& a, const Keyed& b) { return key(a) < key(b); });
    QStringList ordered;
    for (size_t i = 0; i < keyed.size(); ++i) {
        const bool same = i > 0 && keyed[i].found && key(keyed[i]) == key(keyed[i - 1]);
        if (!same && !ordered.contains(keyed[i].lock))
            ordered << keyed[i].lock;
    }
    return ordered;
}

}  // namespace

QString InstanceLockSet::take(const QStringList& locks, QStringList* failed, MetLock* met)
{
    release();
    for (const QString& path : orderedLocks(locks)) {
        auto lock = std::make_unique<InstanceLock>(path);
        switch (lock->take(met)) {
        case InstanceLock::State::Taken:
            m_held.push_back(std::move(lock));
            break;
        case InstanceLock::State::Held:
            release();
            return path;
        case InstanceLock::State::Failed:
            if (failed)
                failed->append(lock->path() + " " + lock->why());
            break;
        }
    }
    return QString();
}

QString InstanceLockSet::firstHeld(const QStringList& locks) const
{
    const QStringList held = heldLocks();
    for (const QString& lock : locks) {
        if (held.contains(lock))
            return lock;
    }
    return QString();
}

QStringList InstanceLockSet::heldLocks() const
{
    QStringList locks;
    for (const auto& lock : m_held)
        locks << lock->path();
    return locks;
}

void InstanceLockSet::markEnding()
{
    for (const auto& lock : m_held)
        lock->markEnding();
}

void InstanceLockSet::release()
{
    m_held.clear();
}

}  // namespace Tessaro
