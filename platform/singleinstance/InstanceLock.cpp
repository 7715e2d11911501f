#include "InstanceLock.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// For the reader's eyes: the holder's process id, program and host.
void writeOwner(int fd)
{
    const QByteArray owner = QByteArray::number(qint64(::getpid())) + "\n" +
                             QCoreApplication::applicationName().toUtf8() + "\n" +
                             QSysInfo::machineHostName().toUtf8() + "\n";
    if (::ftruncate(fd, 0) == 0) {
        // A short write leaves the reader less to read, nothing more.
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, owner.constData(), size_t(owner.size()), 0);
    }
}

// `folders` in the one order of all starts, each folder once: by the
// folder itself (device and inode), not by the name it was given by, which
// a link or another spelling may change from start to start. A folder that
// cannot be looked at comes last, and fails to be locked in its turn.
QStringList orderedFolders(const QStringList& folders)
{
    struct Keyed {
        bool found;
        dev_t device;
        ino_t inode;
        QString folder;
    };
    std::vector<Keyed> keyed;
    for (const QString& folder : folders) {
        struct stat st { };
        const bool found = ::stat(QFile::encodeName(folder).constData(), &st) == 0;
        keyed.push_back({found, found ? st.st_dev : 0, found ? st.st_ino : 0, folder});
    }
    const auto key = [](const Keyed& k) { return std::make_tuple(!k.found, k.device, k.inode); };
    std::stable_sort(keyed.begin(), keyed.end(),
                     [&](const Keyed& a, const Keyed& b) { return key(a) < key(b); });
    QStringList ordered;
    for (size_t i = 0; i < keyed.size(); ++i) {
        const bool same = i > 0 && keyed[i].found && key(keyed[i]) == key(keyed[i - 1]);
        if (!same && !ordered.contains(keyed[i].folder))
            ordered << keyed[i].folder;
    }
    return ordered;
}

}  // namespace

InstanceLock::InstanceLock(QString path) : m_path(std::move(path))
{ }

InstanceLock::~InstanceLock()
{
    release();
}

InstanceLock::State InstanceLock::take()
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
            ::close(fd);
            if (error == EWOULDBLOCK)
                return State::Held;
            m_why = systemWord(error);
            return State::Failed;
        }
        step(Step::Locked);
        if (!pathLeadsTo(path, fd)) {
            // Removed by the holder before this one as it let go: the file
            // at the path, if any, is another, which may have a holder.
            ::close(fd);
            continue;
        }
        writeOwner(fd);
        m_fd = fd;
        m_markedEnding = false;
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
    if (m_fd < 0 || m_markedEnding)
        return;
    m_markedEnding = true;
    struct stat st { };
    if (::fstat(m_fd, &st) != 0)
        return;
    // A short write leaves the mark unread: a later start then gives up
    // sooner, nothing worse.
    [[maybe_unused]] const ssize_t written = ::pwrite(m_fd, kEndingLine, sizeof kEndingLine - 1, st.st_size);
}

bool InstanceLock::endingAt(const QString& path)
{
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    char content[kMaxContent];
    const ssize_t got = ::pread(fd, content, sizeof content, 0);
    ::close(fd);
    const ssize_t line = ssize_t(sizeof kEndingLine - 1);
    return got >= line && std::memcmp(content + got - line, kEndingLine, size_t(line)) == 0 &&
           (got == line || content[got - line - 1] == '\n');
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

QString InstanceLockSet::take(const QStringList& folders, const QString& name, QStringList* failed)
{
    release();
    for (const QString& folder : orderedFolders(folders)) {
        auto lock = std::make_unique<InstanceLock>(folder + "/" + name);
        switch (lock->take()) {
        case InstanceLock::State::Taken:
            m_held.push_back({folder, std::move(lock)});
            break;
        case InstanceLock::State::Held:
            release();
            return folder;
        case InstanceLock::State::Failed:
            if (failed)
                failed->append(lock->path() + " " + lock->why());
            break;
        }
    }
    return QString();
}

QString InstanceLockSet::firstHeld(const QStringList& folders) const
{
    const QStringList held = heldFolders();
    for (const QString& folder : folders) {
        if (held.contains(folder))
            return folder;
    }
    return QString();
}

QStringList InstanceLockSet::heldFolders() const
{
    QStringList folders;
    for (const Held& h : m_held)
        folders << h.folder;
    return folders;
}

void InstanceLockSet::markEnding()
{
    for (Held& h : m_held)
        h.lock->markEnding();
}

void InstanceLockSet::release()
{
    m_held.clear();
}

}  // namespace Tessaro
