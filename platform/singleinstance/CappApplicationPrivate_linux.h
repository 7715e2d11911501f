#pragma once
// Single instance on Linux.
//
// In the folders of this user's own where a running instance may lie
// (instanceFolders: $XDG_RUNTIME_DIR, the sessions' /run/user/<user id>, the
// fixed private folder in the user's cache folder, and the one below the
// account's home, both made by every start; see
// krm::platform::instanceFolder), never in a shared one, a lock file
// "<reversed domain>.<program file name>.mutex" (an InstanceLock) marks the
// running instance, and a local socket of the same name with ".message" in
// place of ".mutex" beside it receives a second start's files. A start
// takes the lock in every one of its folders, in one order for all starts
// (InstanceLockSet): when it holds them all it is the instance, and
// listens beside each. At the first that another holds it lets go of the
// ones it took and offers its files at the socket beside each of its
// folders whose lock is held, until one takes the connection (a socket
// removed by a cleaner of old files leaves the others); while none does
// and the holder still holds its lock, it tries again for up to kTimeoutMs
// (the holder may not listen yet), and decides again when the holder lets
// go without listening (another start that found an instance elsewhere, or
// one that ended). So two starts that share a folder never both run,
// whatever their environments, and the folder below the account's home is
// shared by all starts of the user. A holder that is ending (it answers
// kEndingReply, or its lock says so: InstanceLock::endingAt) is waited
// for, up to kEndingWaitMs, and the start then decides again: it takes the
// locks and runs in its place. A crashed instance's lock and socket are
// taken over at once. A lock that cannot be made in a folder is logged and
// that folder passed over; with none made the start runs as the only
// instance. Without any folder of the user's own (no usable home) there is
// no lock: the log says so, and every start runs as an instance of its own.
// A socket path longer than a local socket's address takes (107 bytes)
// cannot be listened at: the log says so, the lock beside it is held all
// the same, and a later start that finds the instance only there ends
// reporting failure.
//
// Hand-over block, as the second instance writes it to the socket:
//   offset 0   4 bytes   signed 32-bit byte count N, native byte order
//   offset 4   N bytes   a QDataStream (default version and byte order)
//                        holding one QStringList: the readable files named on
//                        the command line, as absolute paths, in argument
//                        order
// The running instance answers with the 32-bit value kAcceptReply in native
// byte order as soon as it has decoded the block and found a shown top-level
// window to take it (or while it is starting up); with kEndingReply, taking
// nothing, once its run is ending (or no window is left to take the names);
// a block it cannot decode is closed without a reply. It restores the
// window, replies and closes the connection, and only then, from its event
// loop, sends each name to the application object as a QFileOpenEvent. No
// receiver's handler (which may ask a question and run an event loop of its
// own) ever runs inside the socket's signals. While a modal widget is
// active, or the program is starting up, the names wait in the pending list
// and are delivered, in arrival order, once neither holds. A sender that has
// gone before its block is read has reported failure; its names are not
// taken. From the end of the application's event loop (or the end of the
// run, when the loop never ran) the instance marks its locks as ending and
// stops listening: nothing would read a connection any more.
#include "CappApplicationPrivateIF.h"
#include "InstanceLock.h"

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <memory>
#include <vector>

class QKeyEvent;
class QLocalServer;
class QLocalSocket;
class QDeadlineTimer;

namespace Tessaro {

// The organisation's domain; reversed, it begins the lock and socket names.
extern const char* const kOrganizationDomain;

class CappApplicationPrivate_linux : public QObject, public CappApplicationPrivateIF {
    Q_OBJECT
public:
    static constexpr quint32 kAcceptReply = 0x4D795345;  // "ESyM" in memory order
    static constexpr quint32 kEndingReply = 0x646E4545;  // "EEnd" in memory order
    static constexpr qint32 kMaxStreamBytes = 1 << 20;   // largest N accepted
    static constexpr int kTimeoutMs = 3000;
    // How long a start waits for an ending instance to end. A run ended by
    // a signal is gone within the 3 s its teardown is given; this leaves
    // room for a quit's teardown and a loaded machine.
    static constexpr int kEndingWaitMs = 10000;

    // What came of offering the files to the holder of a lock.
    enum class Offer {
        Accepted,     // kAcceptReply
        Ending,       // kEndingReply: the holder is ending
        Refused,      // the connection closed without a reply
        Unanswered,   // no reply within kTimeoutMs
        Unreachable,  // no socket took the connection
        NoPlace,      // no socket's path fits a local socket's address
    };

    // Call once the QApplication exists. Decides whether this process is the
    // running instance. The running instance listens for hand-overs and
    // filters key presses from then on; its own command line is left to the
    // caller. A second instance offers the readable files among argv[1..]
    // (made absolute, see absoluteArgument) to the running one and leaves by
    // throwing the int 0; when the running one is ending, it waits for it
    // and runs in its place (up to kEndingWaitMs). `runtimeFolder` empty:
    // instanceFolders(); else that folder alone.
    CappApplicationPrivate_linux(int& argc, char** argv, const QString& runtimeFolder = QString());
    ~CappApplicationPrivate_linux() override;

    // Passes every native event on.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    bool deliverPendingFiles() override;
    void setStartingUp(bool startingUp) override;
    void setRunEnding(std::function<bool()> ending) override;

    // Names accepted and not yet delivered.
    const QStringList& pendingFileNames() const { return pendingFiles; }
    // Path of the socket that receives hand-overs: the one beside the lock
    // in the first of this start's folders where it holds one.
    const QString& messagePath() const { return instanceMessage; }
    // How long a connection may take to deliver its whole block (ms).
    void setReceiveTimeout(int ms) { m_receiveTimeoutMs = ms; }

    // The folders a start of `programPath` looks in:
    // krm::platform::instanceFolder() (where it listens first), then
    // krm::platform::otherInstanceFolders(), the fixed private folders in
    // the user's cache folder and below the account's home made first when
    // they can be. Empty, said on the log, when there is no folder of this
    // user's own (the start then runs as an instance of its own, without
    // lock or socket).
    static QStringList instanceFolders(const QString& programPath);
    // A file name from the command line as an absolute path: a relative one
    // is joined to this process's working folder (the folder the user
    // started it from); "." and ".." parts and doubled separators are then
    // dropped where that still names the same file. An empty name stays
    // empty. Every name the program takes from its command line goes
    // through here before it is checked, kept or handed over.
    static QString absoluteArgument(const QString& name);
    // "<reversed domain>.<file name of programPath><suffix>".
    static QString instanceName(const QString& programPath, const QString& suffix);
    static QByteArray handOverBlock(const QStringList& files);
    // Decodes the stream part of a block: true only when it holds one string
    // list, decodes with status Ok and leaves nothing over.
    static bool decodeFileList(const QByteArray& stream, QStringList& files);
    // Offers the files to the instance listening at `socketPath`: connects
    // within kTimeoutMs (retrying while the running instance is starting),
    // writes the block and waits up to kTimeoutMs for the reply. True when the
    // reply is kAcceptReply.
    static bool sendFilesToRunningInstance(const QString& socketPath, const QStringList& files);
    // Writes the block for `files` on the connected `socket` and waits up to
    // kTimeoutMs for the reply.
    static Offer exchange(QLocalSocket& socket, const QStringList& files);
    // In a second start, once the constructor has thrown: whether the
    // running instance accepted the hand-over (false in the running one).
    static bool handOverAccepted() { return s_handOverAccepted; }
    // In a second start, once the constructor has thrown: whether the start
    // did what it was asked: the running instance accepted the hand-over,
    // and it named at least one readable file or none was given (the
    // hand-over then only brings the window up). False in the running one.
    static bool secondStartTookFiles() { return s_tookFiles; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The names among argv[1..] that the running instance can open as
    // projects (existing, readable files), made absolute; each other one is
    // appended to `notOffered` as its log line.
    static QStringList offeredFiles(int argc, char** argv, QStringList& notOffered);
    // Takes the locks, or offers `files` to their holder (waiting for one
    // that is ending); true when this start is the instance, else what came
    // of the offer in `offer`.
    bool takeOrOffer(const QStringList& folders, const QString& programPath, const QStringList& files,
                     Offer& offer);
    // The sockets where the holder of the lock found in `heldIn` may listen
    // (beside each lock held among `folders`, heldIn's first), and whether
    // any of those locks says that its holder is ending.
    struct Holder {
        QStringList sockets;
        bool ending = false;
    };
    static Holder holderIn(const QStringList& folders, const QString& heldIn, const QString& programPath);
    // Waits for the ending holder of `lock` to let go, until `ending`
    // (started here on the first wait): true once it has.
    static bool waitForEnd(const QString& lock, QDeadlineTimer& ending);
    // Offers `files` at each of `sockets` in turn, until one takes the
    // connection. Sockets whose path does not fit are noted in
    // m_unreachable.
    Offer offerAt(const QStringList& sockets, const QStringList& files);
    // The second start's end: names the arguments not offered and, unless
    // the running instance took them, the offered ones on the log
    // (standard error) as not opened, and throws the int 0.
    [[noreturn]] void leave(bool namesGiven, const QStringList& notOffered, Offer offer);
    // Takes the instance lock in each of `folders` (InstanceLockSet::take),
    // and logs the folders where it could not be made.
    QString takeInstanceLocks(const QStringList& folders, const QString& programPath);
    void registerInstanceMessage(const QString& folder, const QString& programPath);
    void listenForInstances(const QString& programPath);
    void acceptConnections(QLocalServer* server);
    void readHandOver(QLocalSocket* socket);
    bool receiveFilesFromInstance(const QStringList& files);
    void deliverSoon();
    // The run is ending: the locks say so, and from the end of the event
    // loop on (`listening` false) nobody listens any more.
    void beginEnding(bool listening);
    void answer(QLocalSocket* socket, quint32 reply);
    bool filterCtrlShiftChar(QObject* window, QKeyEvent* key);
    bool runEnding() const { return m_ending && m_ending(); }

    QStringList pendingFiles;
    InstanceLockSet mutexHandles;          // the locks this run holds
    QString instanceMessage;               // socket path
    std::vector<QLocalServer*> m_servers;  // one beside each lock held
    QTimer m_deliveryTimer;                // runs while names wait to be delivered
    int m_receiveTimeoutMs = kTimeoutMs;
    bool m_startingUp = false;
    bool m_loopEnded = false;  // the application's event loop has ended
    std::function<bool()> m_ending;
    QStringList m_unreachable;  // sockets a second start could not use, and why
    static bool s_handOverAccepted;
    static bool s_tookFiles;
};

}  // namespace Tessaro
