#pragma once
// Single instance on Linux: the protocol between starts of one user on one
// machine. Where the locks and sockets lie, and why a lock file and a
// socket, is InstancePlaces.h's; what a lock is, InstanceLock.h's.
//
// A start takes the lock in every one of its places, in one order for all
// starts (InstanceLockSet): when it holds them all it is the instance, and
// listens at the socket beside each. At the first lock another start of
// this machine holds, it lets go of the ones it took and meets that holder,
// watching it by the very lock file it found (MetLock), so that it never
// mistakes a successor at the same path for it:
// - while the holder is not ending, the start offers its files at the
//   socket beside each of the holder's locks in turn, until one takes the
//   connection (a socket removed by a cleaner of old files leaves the
//   others), and waits up to kTimeoutMs for the reply; a holder that does
//   not listen yet (a start on its way to deciding, or an instance that
//   has just taken its locks) is given kTimeoutMs from the moment it was
//   met;
// - a holder that is ending says so in its lock (InstanceLock: the one way
//   "ending" is said); the start sees it also while it waits for a reply
//   that an ending run's busy or stopped thread never gives, waits up to
//   kEndingWaitMs for that holder to let go, and then decides afresh: it
//   takes the locks and runs in its place, or meets the instance that came
//   first and hands over to it;
// - a holder that lets go meanwhile (another start that found an instance
//   elsewhere, or one that ended) is no longer met: the start decides
//   afresh.
// So two starts that share a place never both run, whatever their
// environments, a start never waits for a holder that has since been
// replaced, and every later start's files are taken once. A crashed
// instance's lock and socket are taken over at once. A lock that cannot be
// made in a place, or that is held on another machine sharing the folder,
// is logged and that place passed over; with none made the start runs as
// the only instance. Without any place of the user's own (no usable home)
// there is no lock: the log says so, and every start runs as an instance
// of its own. A socket path longer than a local socket's address takes
// (107 bytes) cannot be listened at: the log says so, the lock beside it is
// held all the same, and a later start that finds the instance only there
// ends reporting failure.
//
// Hand-over block, as the second instance writes it to the socket:
//   offset 0   4 bytes   signed 32-bit byte count N, native byte order
//   offset 4   N bytes   a QDataStream (default version and byte order)
//                        holding one QStringList: the readable files named on
//                        the command line, as absolute paths, in argument
//                        order
// The running instance answers in two 32-bit words, native byte order, on
// the one connection:
// - kAcceptReply as soon as it has decoded the block and found a shown
//   top-level window to take it (or while it is starting up). It restores
//   the window (a dialog that stands above it), and keeps the connection
//   and the names: they wait, in
//   arrival order, while a modal widget is active, another handler's event
//   loop runs, or the program is starting up, and are then sent from the
//   event loop to the application object as QFileOpenEvents (no
//   receiver's handler, which may ask a question and run an event loop of
//   its own, ever runs inside the socket's signals);
// - kDeliveredReply once the window has taken the first of those names to
//   open it (fileTaken), before it opens it or asks anything: the word is
//   written and flushed in that call, so an instance that ends while it
//   opens, asks, or at any later moment has already told the start. A
//   hand-over of no names is told delivered as it is sent. Then the
//   connection is closed.
// The second start waits for the first word up to kTimeoutMs, and for the
// second as long as it takes (a dialog may stand for as long as the user
// leaves it), and ends with success only on the second. A connection that
// ends without it means that the window never took the names and never
// will: the run ended first (a quit, a termination signal, a crash, or no
// window left). The instance marks its locks
// "ending" before it closes such a connection; the start then waits for
// that very holder to let go (up to kEndingWaitMs, as when it finds a lock
// marked "ending") and decides afresh: it runs in its place, opening its
// own names, or hands them to the start that got there first. So each
// name is opened once: by the window that took it, which has told its
// start so before it opens anything, or by the start, once the run that
// never took it has gone (its lock goes after its window does, so the two
// are never both up). A name is never opened twice: the word goes before
// the window opens anything, and a start opens its names only where the
// word never came. A run killed between the word and the open (a crash,
// SIGKILL, a teardown cut off after a signal's grace) takes the name with
// it. A hand-over of several names is told delivered at
// the first: should the run end before the window has taken the others,
// they are not opened, and its log names them.
// Once its run is ending (or no window is left to take the names) the
// instance closes a new connection without a reply, taking nothing; a
// block it cannot decode is closed without a reply too. A sender that has
// gone before its names are sent to the window (it gave up waiting for the
// first word, and told its user that they were not taken) has them
// dropped, named on the log.
// The run's locks say "ending" from the moment a termination signal comes
// (the signal handler marks them, whatever the window's thread is doing) or
// its event loop ends (or the run ends, when the loop never ran); from the
// loop's end nobody listens any more: nothing would read a connection.
#include "CappApplicationPrivateIF.h"
#include "InstanceLock.h"
#include "InstancePlaces.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <deque>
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
    static constexpr quint32 kAcceptReply = 0x4D795345;     // "ESyM" in memory order
    static constexpr quint32 kDeliveredReply = 0x4D795344;  // "DSyM": the window took the names
    static constexpr qint32 kMaxStreamBytes = 1 << 20;      // largest N accepted
    static constexpr int kTimeoutMs = 3000;
    // How long a start waits for the running instance to answer its
    // hand-over: a window that is opening an earlier start's project on a
    // loaded machine reads the next connection only once that open is done.
    static constexpr int kAnswerWaitMs = 10000;
    // How long a start waits for an ending instance to end. A run ended by
    // a signal is gone within the 3 s its teardown is given; this leaves
    // room for a quit's teardown and a loaded machine.
    static constexpr int kEndingWaitMs = 10000;

    // What came of offering the files to the holder of a lock.
    enum class Offer {
        Accepted,     // kAcceptReply, then kDeliveredReply: the window took the names
        Undelivered,  // kAcceptReply, then the connection ended: the run ended first
        Ending,       // the holder is ending (its lock says so)
        Refused,      // the connection closed without a reply
        Unanswered,   // no reply within kTimeoutMs
        Unreachable,  // no socket took the connection
        NoPlace,      // no socket's path fits a local socket's address
        Gone,         // the holder met has let go: the start decides afresh
    };

    // Call once the QApplication exists. Decides whether this process is the
    // running instance. The running instance listens for hand-overs and
    // filters key presses from then on; its own command line is left to the
    // caller. A second instance offers the readable files among argv[1..]
    // (made absolute, see absoluteArgument) to the running one and leaves by
    // throwing the int 0; when the running one is ending, it waits for it
    // and runs in its place (up to kEndingWaitMs). `runtimeFolder` empty:
    // instancePlaces(); else that folder alone, as a runtime folder.
    CappApplicationPrivate_linux(int& argc, char** argv, const QString& runtimeFolder = QString());
    ~CappApplicationPrivate_linux() override;

    // Passes every native event on.
    bool nativeEventFilter(const QByteArray& eventType, void* message, long* result) override;
    bool deliverPendingFiles() override;
    void fileTaken(const QString& name) override;
    void setStartingUp(bool startingUp) override;
    void setRunEnding(std::function<bool()> ending) override;

    // Names accepted and not yet sent to the window, in arrival order.
    QStringList pendingFileNames() const;
    // Path of the socket that receives hand-overs: the one beside the lock
    // in the first of this start's folders where it holds one.
    const QString& messagePath() const { return instanceMessage; }
    // How long a connection may take to deliver its whole block (ms).
    void setReceiveTimeout(int ms) { m_receiveTimeoutMs = ms; }

    // A file name from the command line as an absolute path: a relative one
    // is joined to this process's working folder (the folder the user
    // started it from); "." and ".." parts and doubled separators are then
    // dropped where that still names the same file. An empty name stays
    // empty. Every name the program takes from its command line goes
    // through here before it is checked, kept or handed over.
    static QString absoluteArgument(const QString& name);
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
    // kTimeoutMs for the first reply; with `holder`, only while that holder
    // is not ending (Ending as soon as its lock says so, unless the reply
    // came first). Once accepted, waits without a bound for the second:
    // Accepted when it says delivered, Undelivered when the connection ends
    // without it.
    static Offer exchange(QLocalSocket& socket, const QStringList& files, const MetLock* holder = nullptr);
    // In a second start, once the constructor has thrown: whether the
    // running instance's window took the hand-over (false in the running
    // one).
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
    // that is ending, and deciding afresh when it has gone); true when this
    // start is the instance, else what came of the offer in `offer`.
    bool takeOrOffer(const std::vector<InstancePlace>& places, const QStringList& files, Offer& offer);
    // Offers `files` to the holder met at `met` (one of `places`' locks);
    // Gone when it let go meanwhile.
    Offer meet(const MetLock& met, const std::vector<InstancePlace>& places, const QStringList& files);
    // After kAcceptReply: waits, without a bound, for kDeliveredReply
    // (Accepted) or the connection's end (Undelivered).
    static Offer awaitDelivery(QLocalSocket& socket);
    // Waits for the ending holder met to let go, up to kEndingWaitMs: true
    // once it has. Also for a holder that gave the names back (Undelivered),
    // which has marked its lock first.
    static bool waitForEnd(const MetLock& met);
    // Offers `files` at each of `sockets` in turn, until one takes the
    // connection. Sockets whose path does not fit are noted in
    // m_unreachable.
    Offer offerAt(const QStringList& sockets, const QStringList& files, const MetLock& met);
    // The second start's end: names the arguments not offered and, unless
    // the running instance took them, the offered ones on the log
    // (standard error) as not opened, and throws the int 0.
    [[noreturn]] void leave(bool namesGiven, const QStringList& notOffered, Offer offer);
    // Takes the instance lock in each of `places` (InstanceLockSet::take),
    // and logs those that could not be made. True when this start holds
    // them; else `met` watches the lock found held.
    bool takeInstanceLocks(const std::vector<InstancePlace>& places, MetLock& met);
    void listenForInstances();
    void acceptConnections(QLocalServer* server);
    void readHandOver(QLocalSocket* socket);
    bool receiveFilesFromInstance(const QStringList& files, QLocalSocket* sender);
    void deliverSoon();
    // Whether the names waiting may go to the window now: it is up and free
    // (no modal widget, no other handler's event loop), the program has
    // started up and the run is not ending.
    bool mayDeliver() const;
    // The run is ending: the locks say so, every hand-over whose names the
    // window has not taken is given back, and from the end of the event
    // loop on (`listening` false) nobody listens any more.
    void beginEnding(bool listening);

    // A hand-over accepted: the names that the window has not taken yet,
    // and the connection of the start that waits for the word (null once
    // it has gone). `told`: kDeliveredReply has gone out.
    struct HandOver {
        QStringList files;
        QPointer<QLocalSocket> sender;
        bool told = false;
    };
    // Tells the start of `handOver` that the window took its names.
    static void tellDelivered(HandOver& handOver);
    // Closes the connection of `handOver` without the word: its start
    // takes this run's place once it has ended.
    static void giveBack(HandOver& handOver);
    bool filterCtrlShiftChar(QObject* window, QKeyEvent* key);
    bool runEnding() const { return m_ending && m_ending(); }

    QStringList pendingFiles;              // a second start's names, as offered
    std::deque<HandOver> m_waiting;        // accepted, not yet sent to the window
    std::deque<HandOver> m_delivered;      // sent, some name not yet taken
    bool m_delivering = false;             // deliverPendingFiles is on the stack
    std::vector<InstancePlace> m_places;   // where this start looks, in order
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
