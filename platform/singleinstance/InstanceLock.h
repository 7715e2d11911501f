#pragma once
// The instance lock: a file in a folder of this user's own, held by the
// process that runs as the instance for as long as it lives.
//
// Holding it means holding an exclusive flock() on the file that stands at
// the path (as a QLockFile holder does too). The system lets go of it when
// the process ends, however it ends, so a lock whose owner is gone is taken
// over at once. The file's content (process id, program, host) is for the
// reader's eyes, and a last line "ending" tells a later start that the
// holder has begun to end (so that it waits for it rather than giving up):
// whether a lock is held is never judged by the content, nor by the file's
// age.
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
    // (Failed). Taking a lock already taken returns Taken.
    State take();
    // Removes the file and lets go of the lock; nothing when not held.
    void release();
    // Adds the line "ending" to the held file (once); nothing when not
    // held.
    void markEnding();
    bool taken() const { return m_fd >= 0; }
    const QString& path() const { return m_path; }
    // Why the last take() failed.
    const QString& why() const { return m_why; }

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
    bool m_markedEnding = false;
};

// The instance locks of one start, one in each folder where a running
// instance may lie. A start that holds the lock in every one of its folders
// is the instance; the folders are taken in one order (by device and inode,
// whatever names lead to them) by every start, each once, so that of two starts that contend for the folders they
// share, the one that takes the first of those goes on to take the rest.
// Two sets that share a folder are never both held whole.
class InstanceLockSet {
public:
    // Takes the lock file `name` in each of `folders`, without waiting.
    // Returns the folder where another holds it: then this set holds none.
    // Else empty: this set holds the lock in each folder where it could be
    // made; those where it could not are appended to `failed`, when given,
    // as "<lock path> <why>".
    QString take(const QStringList& folders, const QString& name, QStringList* failed = nullptr);
    // The first of `folders` in which this set holds the lock; empty for
    // none.
    QString firstHeld(const QStringList& folders) const;
    // The folders in which this set holds the lock, in the order taken.
    QStringList heldFolders() const;
    // Marks every lock held as its holder's that is ending.
    void markEnding();
    // Lets go of every lock held (each file removed first).
    void release();

private:
    struct Held {
        QString folder;
        std::unique_ptr<InstanceLock> lock;
    };
    std::vector<Held> m_held;
};

}  // namespace Tessaro
