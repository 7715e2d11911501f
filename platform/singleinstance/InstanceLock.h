#pragma once
// The instance lock: a file in a folder of this user's own, held by the
// process that runs as the instance for as long as it lives.
//
// Holding it means holding an exclusive flock() on the file that stands at
// the path (as a QLockFile holder does too). The system lets go of it when
// the process ends, however it ends, so a lock whose owner is gone is taken
// over at once. Whether a lock is held is never judged by the file's
// content, nor by its age. The content is
//   <process id>\n<program>\n<host name>\nmachine <machine tag>\n
// and, once the holder has begun to end, a last line "ending\n": the one
// way the program says that a running instance is ending, so that a later
// start waits for that holder to go rather than giving up. The mark is
// written at once when a termination signal comes, by the signal handler
// itself (markAllEnding), whatever the holder's threads are doing. The
// machine tag (InstancePlaces.h) is for the reader's eyes too: the file's
// name already carries it where the folder may be shared by machines.
//
// No interleaving of starts gives two holders:
// - a start opens the file (making it when missing), locks it without
//   waiting, and only then checks that the path still leads to the file it
//   locked; when it does not (the holder before it removed it on its way
//   out, and another start may have made a fresh one), it lets go and
//   tries again;
// - a file is removed only by its holder, while it holds it (at release),
//   so a lock can never be taken away from a live holder, and a file that
//   is half made or empty is no reason to remove anything.
//
// Each InstanceLock opens the file on its own, so two of them in one
// process (two threads) contend as two processes do.
#include <QString>

#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace Tessaro {

class MetLock;

class InstanceLock {
public:
    enum class State {
        Taken,   // this object holds the lock
        Held,    // another holder (process, or object) holds it
        Failed,  // the file cannot be made or locked; why() says why
    };
    // Moments of take() and release() at which a test may make the other
    // side act (stop a thread, start another one).
    enum class Step {
        Opened,     // the file is open, not yet locked
        Locked,     // locked, the path not yet checked
        Releasing,  // still held, about to be removed
    };

    // `path`: the lock file, in a folder of this user's own that no other
    // user may write in. Nothing is touched until take().
    explicit InstanceLock(QString path);
    // Releases the lock when held.
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting for a holder. A file at the path that is
    // a symbolic link, not a regular file, or of another user is not used
    // (Failed). Taking a lock already taken returns Taken. When another
    // holder holds it (Held) and `met` is given, `met` watches the file
    // found held from then on.
    State take(MetLock* met = nullptr);
    // Removes the file and lets go of the lock; nothing when not held.
    void release();
    // Adds the line "ending" to the held file (once); nothing when not
    // held.
    void markEnding();
    bool taken() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    // Why the last take() failed.
    const QString& why() const { return m_why; }

    // Marks every lock this process holds as ending, once each. Safe in a
    // signal handler (it only writes to files already open), and from any
    // thread while others take and release locks.
    static void markAllEnding() noexcept;

    // Whether a lock is held on the file at `path` (by any holder, of this
    // process too): false when no file stands there. Nothing is made; the
    // look is a shared lock let go at once, in whose moment a start taking
    // the lock finds it held (as it would find this one's, which it waits
    // out the same way).
    static bool heldAt(const QString& path);
    // Whether the file at `path` says that its holder is ending (see
    // markEnding). Nothing is locked; whether the lock is held is heldAt's.
    static bool endingAt(const QString& path);

    // Tests only: called at each Step, from the thread at that step; an
    // empty function (the default) for none. Set while no lock is taken or
    // released.
    static void setStepHook(std::function<void(Step)> hook);

private:
    QString m_path;
    QString m_why;
    int m_fd = -1;
    int m_slot = -1;  // where markAllEnding finds it
};

// A lock file that a start found held, kept open: the start asks about the
// holder it met, by that very file, and never mistakes for it a holder that
// has since taken a fresh lock at the same path (its successor). Nothing is
// written.
class MetLock {
public:
    MetLock() = default;
    ~MetLock();
    MetLock(const MetLock&) = delete;
    MetLock& operator=(const MetLock&) = delete;

    // Watches the file open as `fd` (taken over), found at `path`.
    void adopt(int fd, const QString& path);
    // Whether a file is watched.
    bool met() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    // Whether the holder met still holds the lock; false once it has let
    // go (ended, or given up on being the instance), whoever holds a lock
    // at the path now.
    bool held() const;
    // Whether the holder met has marked its lock as ending.
    bool ending() const;
    // Its owner lines for the log: "process <id> on <host>".
    QString holder() const;

private:
    QByteArray content() const;
    int m_fd = -1;
    QString m_path;
};

// The instance locks of one start, one in each place where a running
// instance may lie. A start that holds every one of its locks is the
// instance; the locks are taken in one order (by the folder's device and
// inode, whatever names lead to it) by every start, each folder once, so
// that of two starts that contend for the folders they share, the one that
// takes the first of those goes on to take the rest. Two sets that share a
// lock are never both held whole.
class InstanceLockSet {
public:
    // Takes each of the lock files `locks`, without waiting. Returns the
    // lock that another holder holds, which `met` (when given) then
    // watches: this set then holds none. Else empty: this set holds each
    // lock that could be made; the others are appended to `failed`, when
    // given, as "<lock path> <why>".
    QString take(const QStringList& locks, QStringList* failed = nullptr, MetLock* met = nullptr);
    // The first of `locks` that this set holds; empty for none.
    QString firstHeld(const QStringList& locks) const;
    // The locks this set holds, in the order taken.
    QStringList heldLocks() const;
    // Marks every lock held as its holder's that is ending.
    void markEnding();
    // Lets go of every lock held (each file removed first).
    void release();

private:
    std::vector<std::unique_ptr<InstanceLock>> m_held;
};

}  // namespace Tessaro
