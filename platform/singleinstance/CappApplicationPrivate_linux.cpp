#include "CappApplicationPrivate_linux.h"

#include "InstanceLock.h"
#include "RegularFile.h"
#include "TerminationSignals.h"

#include <QApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QScopedValueRollback>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <utility>

namespace Tessaro {

const char* const kOrganizationDomain = "tanvek.example";

bool CappApplicationPrivate_linux::s_handOverAccepted = false;
bool CappApplicationPrivate_linux::s_tookFiles = false;

namespace {

constexpr int kDeliveryPollMs = 100;
constexpr int kConnectRetryMs = 50;
constexpr int kEndingPollMs = 20;
const char* const kHandledProperty = "handOverHandled";

int remainingMs(const QDeadlineTimer& deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

// Whether the sender of a block still waits for the reply. This instance
// may have stood still past the sender's wait (stopped, or busy before its
// event loop ran): the block and the sender's hang-up then arrive together,
// and the socket reads the block before it sees the hang-up. A look at the
// connection itself tells.
bool senderStillWaits(QLocalSocket* socket)
{
    if (socket->state() != QLocalSocket::ConnectedState)
        return false;
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return false;
    char next = 0;
    const ssize_t peeked = ::recv(int(fd), &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked >= 0)
        return peeked > 0;  // 0: the sender has closed its end
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

void dropConnection(QLocalSocket* socket)
{
    socket->setProperty(kHandledProperty, true);
    socket->abort();
    socket->deleteLater();
}

// `path` without "." and ".." parts and doubled separators where that names
// the same file: after a symbolic link, ".." leads to the parent of the
// link's target, not to the folder the name shows, so a cleaned name that
// finds another file (or none where there is one) keeps the name as it was.
QString sameFileCleaned(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    if (path.isEmpty() || clean == path)
        return path;
    struct stat given { };
    struct stat cleaned { };
    const bool givenExists = ::stat(QFile::encodeName(path).constData(), &given) == 0;
    const bool cleanedExists = ::stat(QFile::encodeName(clean).constData(), &cleaned) == 0;
    if (givenExists != cleanedExists)
        return path;
    if (givenExists && (given.st_dev != cleaned.st_dev || given.st_ino != cleaned.st_ino))
        return path;
    return clean;
}

// The window that takes a hand-over: a shown top-level main window, else a
// shown dialog; null when the program shows none.
QWidget* handOverTarget()
{
    QWidget* dialog = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isWindow() || w->isHidden() || w->testAttribute(Qt::WA_DontShowOnScreen))
            continue;
        if (w->windowType() == Qt::Window)
            return w;
        if (!dialog && w->windowType() == Qt::Dialog)
            dialog = w;
    }
    return dialog;
}

// Why the command-line name `name` (absolute) is not offered: empty when it
// is a file that the running instance can open as a project. A folder or a
// file that cannot be read would only fail there, after this start had
// reported success.
QString whyNotOffered(const QString& name)
{
    if (name.isEmpty())
        return QStringLiteral("it does not exist");
    const QByteArray path = QFile::encodeName(name);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR)
            return QStringLiteral("it does not exist");
        return QStringLiteral("it cannot be looked at: ") + QString::fromLocal8Bit(std::strerror(error));
    }
    const QString why = krm::platform::whyNotReadableFile(name);
    if (why.isEmpty())
        return QString();
    if (why.startsWith(QLatin1String("is ")))
        return QStringLiteral("it ") + why;  // "is a folder", "is not a regular file"
    return QStringLiteral("it cannot be read: ") + why;
}

// The log's word for a hand-over the running instance did not take.
QString whyNotAccepted(CappApplicationPrivate_linux::Offer offer)
{
    using Offer = CappApplicationPrivate_linux::Offer;
    switch (offer) {
    case Offer::Accepted:
        break;
    case Offer::Undelivered:
        return QStringLiteral("the running instance took the hand-over, but its run ended before its window "
                              "took the names");
    case Offer::Ending:
        return QStringLiteral("the running instance is ending and did not end within %1 s")
            .arg(CappApplicationPrivate_linux::kEndingWaitMs / 1000);
    case Offer::Refused:
        return QStringLiteral("the running instance refused the hand-over");
    case Offer::Unanswered:
        return QStringLiteral("the running instance did not answer within %1 s")
            .arg(CappApplicationPrivate_linux::kAnswerWaitMs / 1000);
    case Offer::Unreachable:
        return QStringLiteral("the running instance does not listen");
    case Offer::NoPlace:
        return QStringLiteral("the running instance cannot be reached at any of its sockets");
    case Offer::Gone:
        break;
    }
    return QString();
}

// Connects `socket` to the instance listening at `path`, trying again
// until `deadline` (the instance may not listen yet).
bool connectToInstance(QLocalSocket& socket, const QString& path, const QDeadlineTimer& deadline)
{
    for (;;) {
        socket.connectToServer(path);
        if (socket.waitForConnected(remainingMs(deadline)))
            return true;
        socket.abort();
        if (deadline.hasExpired())
            return false;
        QThread::msleep(kConnectRetryMs);
    }
}

}  // namespace

CappApplicationPrivate_linux::CappApplicationPrivate_linux(int& argc, char** argv,
                                                           const QString& runtimeFolder)
{
    const QString programPath = argc > 0 ? QString::fromLocal8Bit(argv[0]) : QString();
    m_places = runtimeFolder.isEmpty()
                   ? instancePlaces(programPath)
                   : std::vector<InstancePlace> {placeIn(runtimeFolder, programPath, true)};
    std::setlocale(LC_ALL, "");

    QStringList notOffered;
    const QStringList offered = offeredFiles(argc, argv, notOffered);
    Offer offer = Offer::Unreachable;
    if (!takeOrOffer(m_places, offered, offer)) {
        pendingFiles = offered;
        leave(argc > 1, notOffered, offer);
    }
    // From here on a termination signal marks the locks "ending" at once,
    // in its handler: a later start that comes while this run's window's
    // thread is busy or stopped learns it from the lock.
    krm::platform::markOnTermination(&InstanceLock::markAllEnding);

    // The running instance's own command line reaches its window from main;
    // the list only ever holds names handed over later.
    m_deliveryTimer.setSingleShot(true);
    connect(&m_deliveryTimer, &QTimer::timeout, this, [this] {
        // An ending run gives the names back at once: their starts wait for
        // it to end and take its place.
        if (runEnding() || m_loopEnded) {
            beginEnding(true);
            return;
        }
        // Looked at again while names wait, and while the window holds
        // names it has not taken: the run's end may still come first.
        const bool delivered = m_waiting.empty() || deliverPendingFiles();
        const bool untaken = std::any_of(m_delivered.begin(), m_delivered.end(),
                                         [](const HandOver& handOver) { return !handOver.told; });
        if (!delivered || untaken)
            m_deliveryTimer.start(kDeliveryPollMs);
    });
    listenForInstances();
    QCoreApplication::instance()->installEventFilter(this);
    // The program runs its loop once: when it ends, the teardown begins, and
    // no connection would be read any more.
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
        m_loopEnded = true;
        beginEnding(false);
    });
}

QStringList CappApplicationPrivate_linux::offeredFiles(int argc, char** argv, QStringList& notOffered)
{
    QStringList files;
    for (int i = 1; i < argc; ++i) {
        // Absolute before anything else: the running instance works in a
        // folder of its own, where a relative name means another file.
        const QString name = absoluteArgument(QString::fromLocal8Bit(argv[i]));
        const QString why = whyNotOffered(name);
        if (why.isEmpty())
            files.append(name);
        else
            notOffered << QStringLiteral("not opened: \"%1\": %2").arg(name, why);
    }
    return files;
}

bool CappApplicationPrivate_linux::takeOrOffer(const std::vector<InstancePlace>& places,
                                               const QStringList& files, Offer& offer)
{
    // Each round decides from scratch: the locks are taken, or the holder
    // found is met until it takes the files, ends, or lets go.
    for (;;) {
        MetLock met;
        if (takeInstanceLocks(places, met))
            return true;
        offer = meet(met, places, files);
        if (offer != Offer::Gone)
            return false;
    }
}

CappApplicationPrivate_linux::Offer
CappApplicationPrivate_linux::meet(const MetLock& met, const std::vector<InstancePlace>& places,
                                   const QStringList& files)
{
    // Where the holder may listen: beside each lock it holds, the one met
    // first.
    QStringList sockets;
    for (const InstancePlace& place : places) {
        if (place.lock == met.path())
            sockets.prepend(place.socket);
        else if (InstanceLock::heldAt(place.lock))
            sockets << place.socket;
    }
    // A holder that does not listen yet (a start deciding, or an instance
    // that has just taken its locks) is given this long from now.
    const QDeadlineTimer listening(kTimeoutMs);
    for (;;) {
        if (!met.held())
            return Offer::Gone;
        if (met.ending())
            return waitForEnd(met) ? Offer::Gone : Offer::Ending;
        const Offer offer = offerAt(sockets, files, met);
        if (offer == Offer::Accepted)
            return offer;
        if (offer == Offer::Undelivered) {
            // The names went nowhere: this start opens them once the run
            // that took them has gone (its window with it).
            qInfo().noquote() << "the running instance gave the hand-over back: its run ended before its "
                                 "window took the names";
            return waitForEnd(met) ? Offer::Gone : Offer::Ending;
        }
        if (offer == Offer::Ending || met.ending())
            continue;  // waited for above
        if (!met.held())
            return Offer::Gone;
        if (offer != Offer::Unreachable || listening.hasExpired())
            return offer;
        QThread::msleep(kConnectRetryMs);
    }
}

bool CappApplicationPrivate_linux::waitForEnd(const MetLock& met)
{
    // Its lock goes with it, and this start decides afresh.
    qInfo().noquote() << "the running instance is ending (" + met.holder() +
                             "); this start waits for it to end (at most"
                      << kEndingWaitMs / 1000 << "s) and then takes its place or hands over";
    const QDeadlineTimer ending(kEndingWaitMs);
    while (met.held() && !ending.hasExpired())
        QThread::msleep(kEndingPollMs);
    return !met.held();
}

CappApplicationPrivate_linux::Offer CappApplicationPrivate_linux::offerAt(const QStringList& sockets,
                                                                          const QStringList& files,
                                                                          const MetLock& met)
{
    bool anyFits = false;
    for (const QString& path : sockets) {
        if (const QString why = whyNotSocketPath(path); !why.isEmpty()) {
            if (!m_unreachable.contains(why))
                m_unreachable << why;
            continue;
        }
        anyFits = true;
        QLocalSocket socket;
        socket.connectToServer(path);
        if (!socket.waitForConnected(kTimeoutMs)) {
            socket.abort();
            continue;  // removed, or not listening (yet)
        }
        return exchange(socket, files, &met);
    }
    return anyFits ? Offer::Unreachable : Offer::NoPlace;
}

void CappApplicationPrivate_linux::leave(bool namesGiven, const QStringList& notOffered, Offer offer)
{
    for (const QString& line : notOffered)
        qWarning().noquote() << line;
    // With nothing left the hand-over was offered all the same: the running
    // instance brings its window up, which is all a start can do then.
    const bool accepted = offer == Offer::Accepted;
    s_handOverAccepted = accepted;
    s_tookFiles = accepted && (!namesGiven || !pendingFiles.isEmpty());
    qInfo() << "another instance is running; hand-over of" << pendingFiles
            << (accepted ? "accepted" : "not accepted");
    if (!accepted) {
        for (const QString& why : std::as_const(m_unreachable))
            qWarning().noquote() << "cannot reach the running instance:" << why;
        qWarning().noquote() << whyNotAccepted(offer);
        for (const QString& name : std::as_const(pendingFiles))
            qWarning().noquote()
                << QStringLiteral("not opened: \"%1\": the running instance did not take it").arg(name);
    }
    if (accepted && !s_tookFiles)
        qWarning() << "nothing was opened: none of the names given is a file that can be opened";
    throw 0;
}

CappApplicationPrivate_linux::~CappApplicationPrivate_linux()
{
    // Names handed over that the window never took (the run ended while a
    // dialog was up or before the window was) go back to their starts.
    // Close the sockets (which removes their files) while the locks are
    // still held, so that it cannot remove the socket of an instance started
    // after it.
    beginEnding(false);
    mutexHandles.release();
}

void CappApplicationPrivate_linux::beginEnding(bool listening)
{
    // A later start that finds a lock marked so waits for it to go; so does
    // one whose names come back, after the mark.
    mutexHandles.markEnding();
    for (HandOver& handOver : m_waiting)
        giveBack(handOver);
    for (HandOver& handOver : m_delivered)
        giveBack(handOver);
    m_waiting.clear();
    m_delivered.clear();
    if (listening)
        return;
    for (QLocalServer* server : std::as_const(m_servers))
        delete server;
    m_servers.clear();
}

bool CappApplicationPrivate_linux::takeInstanceLocks(const std::vector<InstancePlace>& places, MetLock& met)
{
    QStringList locks;
    for (const InstancePlace& place : places)
        locks << place.lock;
    QStringList failed;
    const QString heldBy = mutexHandles.take(locks, &failed, &met);
    for (const QString& f : std::as_const(failed))
        qWarning().noquote() << "cannot make the instance lock" << f;
    if (!heldBy.isEmpty())
        return false;
    if (!failed.isEmpty() && mutexHandles.heldLocks().isEmpty())
        qWarning() << "no instance lock; running as the only instance";
    // Hand-overs are received first beside the lock in the first place.
    const QString first = mutexHandles.firstHeld(locks);
    instanceMessage.clear();
    for (const InstancePlace& place : places) {
        if (place.lock == first)
            instanceMessage = place.socket;
    }
    return true;
}

QString CappApplicationPrivate_linux::absoluteArgument(const QString& name)
{
    if (name.isEmpty() || QDir::isAbsolutePath(name))
        return sameFileCleaned(name);
    const QString here = QDir::currentPath();
    if (here.isEmpty())
        return name;  // the working folder is gone: nothing relative to it exists
    return sameFileCleaned(here + "/" + name);
}

void CappApplicationPrivate_linux::listenForInstances()
{
    // Where this run holds a lock, a later start that finds it connects.
    const QStringList held = mutexHandles.heldLocks();
    for (const InstancePlace& place : m_places) {
        if (!held.contains(place.lock))
            continue;
        const QString& path = place.socket;
        if (const QString why = whyNotSocketPath(path); !why.isEmpty()) {
            // The lock still makes later starts find this run; they reach
            // it at another of its sockets, or end with failure, their
            // names not opened.
            qWarning().noquote() << "cannot receive files from later starts:"
                                 << why + "; a later start that finds this run only there ends with "
                                          "status 255, its files not opened";
            continue;
        }
        auto* server = new QLocalServer(this);
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // A socket left by a crashed instance is ours to replace while we
        // hold the lock beside it.
        QLocalServer::removeServer(path);
        if (!server->listen(path)) {
            qWarning() << "cannot receive files from later starts at" << path << ":" << server->errorString();
            delete server;
            continue;
        }
        connect(server, &QLocalServer::newConnection, this, [this, server] { acceptConnections(server); });
        m_servers.push_back(server);
    }
}

void CappApplicationPrivate_linux::acceptConnections(QLocalServer* server)
{
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readHandOver(socket); });
        // A sender that has not delivered its whole block in time is dropped.
        QTimer::singleShot(m_receiveTimeoutMs, socket, [socket] {
            if (!socket->property(kHandledProperty).toBool())
                dropConnection(socket);
        });
        readHandOver(socket);
    }
}

void CappApplicationPrivate_linux::readHandOver(QLocalSocket* socket)
{
    if (socket->property(kHandledProperty).toBool())
        return;
    const qint64 available = socket->bytesAvailable();
    if (available < qint64(sizeof(qint32)))
        return;
    qint32 count = 0;
    socket->peek(reinterpret_cast<char*>(&count), sizeof count);
    const qint64 blockSize = qint64(sizeof count) + count;
    if (count < 0 || count > kMaxStreamBytes || available > blockSize) {
        dropConnection(socket);
        return;
    }
    if (available < blockSize)
        return;  // the rest arrives with a later readyRead

    socket->setProperty(kHandledProperty, true);
    socket->skip(sizeof count);
    const QByteArray stream = socket->read(count);
    QStringList files;
    if (!decodeFileList(stream, files)) {
        qWarning() << "ignored a hand-over whose file list does not decode";
        dropConnection(socket);
        return;
    }
    // A sender that has hung up gave up waiting and told its user that the
    // names were not taken: opening them now would make that untrue.
    if (!senderStillWaits(socket)) {
        dropConnection(socket);
        return;
    }
    // An ending run would only list the names as not opened, after the later
    // start had reported them taken; nor may it bring a window up. Without a
    // shown window, past the start-up, the run is ending too (its window
    // closed). The later start waits for it to end and runs in its place.
    const bool ending = runEnding() || m_loopEnded;
    if (!ending && receiveFilesFromInstance(files, socket)) {
        // Flushed now, so the sender has it whatever the receivers do
        // next; the connection stays for the second word.
        const quint32 reply = kAcceptReply;
        socket->write(reinterpret_cast<const char*>(&reply), sizeof reply);
        socket->flush();
        return;
    }
    // The lock says so (the one way the run says it), before the sender
    // sees the connection close.
    beginEnding(true);
    qInfo() << "hand-over refused, the run is ending:" << files;
    socket->disconnectFromServer();
}

void CappApplicationPrivate_linux::tellDelivered(HandOver& handOver)
{
    handOver.told = true;
    if (!handOver.sender)
        return;
    // Flushed before anything else runs: a run that ends while its window
    // opens the names (or asks about them) has told the start all the same.
    const quint32 word = kDeliveredReply;
    handOver.sender->write(reinterpret_cast<const char*>(&word), sizeof word);
    handOver.sender->flush();
    handOver.sender->disconnectFromServer();
}

void CappApplicationPrivate_linux::giveBack(HandOver& handOver)
{
    if (handOver.told)
        return;  // its first name reached the window; the rest are the window's
    QLocalSocket* sender = handOver.sender;
    const bool waits = sender && senderStillWaits(sender);
    for (const QString& name : std::as_const(handOver.files)) {
        if (waits)
            qInfo().noquote() << QStringLiteral(
                                     "given back: \"%1\": the run ended before its window took it; "
                                     "the start that handed it over takes this run's place")
                                     .arg(name);
        else
            qWarning().noquote() << QStringLiteral("not opened: \"%1\": the run ended first, and the start "
                                                   "that handed it over has gone")
                                        .arg(name);
    }
    if (sender)
        dropConnection(sender);
}

bool CappApplicationPrivate_linux::decodeFileList(const QByteArray& stream, QStringList& files)
{
    QDataStream in(stream);
    quint32 count = 0;
    in >> count;
    // Each name takes at least its 4-byte length, so a count beyond that is
    // refused before anything is reserved for it.
    if (in.status() != QDataStream::Ok || count > quint32(stream.size() - 4) / 4)
        return false;
    QStringList list;
    list.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        QString name;
        in >> name;
        if (in.status() != QDataStream::Ok)
            return false;
        list.append(name);
    }
    if (!in.atEnd())
        return false;
    files = list;
    return true;
}

bool CappApplicationPrivate_linux::receiveFilesFromInstance(const QStringList& files, QLocalSocket* sender)
{
    QWidget* target = handOverTarget();
    if (!target && !m_startingUp)
        return false;
    if (target) {
        if (target->isMinimized())
            target->showNormal();
        else
            target->show();
        target->raise();
        target->activateWindow();
        // A dialog that stands stays above the window it belongs to (where
        // no window manager keeps it so): it is what the user answers first.
        if (QWidget* modal = QApplication::activeModalWidget(); modal && modal != target) {
            modal->raise();
            modal->activateWindow();
        }
    }
    qInfo() << "hand-over taken:" << files;
    m_waiting.push_back(HandOver {files, sender});
    deliverSoon();
    return true;
}

void CappApplicationPrivate_linux::deliverSoon()
{
    // From the event loop, never from the caller's stack: the caller may be
    // a socket's signal, and a receiver may run an event loop of its own.
    if (!m_waiting.empty())
        m_deliveryTimer.start(0);
}

QStringList CappApplicationPrivate_linux::pendingFileNames() const
{
    QStringList names;
    for (const HandOver& handOver : m_waiting)
        names += handOver.files;
    return names;
}

bool CappApplicationPrivate_linux::mayDeliver() const
{
    // The window opens a name at once only where it may ask questions of
    // its own: never on top of a modal widget or inside another handler's
    // event loop (the program's own is the first); given then, the name
    // would only wait there.
    return !m_startingUp && !runEnding() && !m_loopEnded && !QApplication::activeModalWidget() &&
           QThread::currentThread()->loopLevel() <= 1 && handOverTarget();
}

void CappApplicationPrivate_linux::setStartingUp(bool startingUp)
{
    m_startingUp = startingUp;
    if (!startingUp)
        deliverSoon();
}

void CappApplicationPrivate_linux::setRunEnding(std::function<bool()> ending)
{
    m_ending = std::move(ending);
}

bool CappApplicationPrivate_linux::deliverPendingFiles()
{
    // A receiver's question runs the event loop, and with it this timer:
    // the names after it wait for the question's end, in their order.
    if (m_delivering || !mayDeliver())
        return false;
    const QScopedValueRollback<bool> delivering(m_delivering, true);
    m_deliveryTimer.stop();
    QCoreApplication::sendPostedEvents();
    while (!m_waiting.empty()) {
        // A receiver may have left the window busy, or the run may be
        // ending (the posted events, a signal): the rest wait, or go back.
        if (!mayDeliver()) {
            m_deliveryTimer.start(kDeliveryPollMs);
            return false;
        }
        HandOver handOver = std::move(m_waiting.front());
        m_waiting.pop_front();
        // Its start gave up waiting for the first word and has told its
        // user that the names were not taken.
        if (!handOver.sender || !senderStillWaits(handOver.sender)) {
            for (const QString& name : std::as_const(handOver.files))
                qWarning().noquote()
                    << QStringLiteral("not opened: \"%1\": the start that handed it over has gone").arg(name);
            if (handOver.sender)
                dropConnection(handOver.sender);
            continue;
        }
        if (handOver.files.isEmpty()) {
            tellDelivered(handOver);  // it only brought the window up
            continue;
        }
        // Listed before the events go: the window takes a name (fileTaken)
        // inside the event when it is free.
        const QStringList files = handOver.files;
        m_delivered.push_back(std::move(handOver));
        for (const QString& name : files) {
            QFileOpenEvent event(name);
            QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
        }
    }
    // A window that keeps names for later is watched until it takes them.
    if (!m_delivered.empty() && !m_deliveryTimer.isActive())
        m_deliveryTimer.start(kDeliveryPollMs);
    return true;
}

void CappApplicationPrivate_linux::fileTaken(const QString& name)
{
    for (auto it = m_delivered.begin(); it != m_delivered.end(); ++it) {
        const int at = it->files.indexOf(name);
        if (at < 0)
            continue;
        it->files.removeAt(at);
        if (!it->told)
            tellDelivered(*it);
        if (it->files.isEmpty())
            m_delivered.erase(it);
        return;
    }
}

QByteArray CappApplicationPrivate_linux::handOverBlock(const QStringList& files)
{
    QByteArray stream;
    {
        QDataStream out(&stream, QIODevice::WriteOnly);
        out << files;
    }
    const qint32 count = stream.size();
    QByteArray block(reinterpret_cast<const char*>(&count), sizeof count);
    block += stream;
    return block;
}

bool CappApplicationPrivate_linux::sendFilesToRunningInstance(const QString& socketPath,
                                                              const QStringList& files)
{
    if (const QString why = whyNotSocketPath(socketPath); !why.isEmpty()) {
        qWarning().noquote() << "cannot reach the running instance:" << why;
        return false;
    }
    QLocalSocket socket;
    return connectToInstance(socket, socketPath, QDeadlineTimer(kTimeoutMs)) &&
           exchange(socket, files) == Offer::Accepted;
}

CappApplicationPrivate_linux::Offer
CappApplicationPrivate_linux::exchange(QLocalSocket& socket, const QStringList& files, const MetLock* holder)
{
    socket.write(handOverBlock(files));
    const QDeadlineTimer replyDeadline(kAnswerWaitMs);
    const auto replied = [&socket] { return socket.bytesAvailable() >= qint64(sizeof(quint32)); };
    bool ending = false;
    while (!replied() && socket.state() == QLocalSocket::ConnectedState && !replyDeadline.hasExpired()) {
        // An ending holder whose window's thread is busy or stopped never
        // answers: its lock says so at once, and is looked at between
        // short waits.
        const int wait =
            holder ? qMin(kEndingPollMs, remainingMs(replyDeadline)) : remainingMs(replyDeadline);
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(wait);
        else
            socket.waitForReadyRead(wait);
        if (holder && !replied() && holder->ending()) {
            // A reply sent before the mark was written is here by now.
            if (socket.state() == QLocalSocket::ConnectedState)
                socket.waitForReadyRead(0);
            ending = !replied();
            break;
        }
    }
    quint32 reply = 0;
    if (replied() && socket.read(reinterpret_cast<char*>(&reply), sizeof reply) == qint64(sizeof reply))
        return reply == kAcceptReply ? awaitDelivery(socket) : Offer::Refused;
    if (ending)
        return Offer::Ending;
    // Closed without a reply, or still open once the time is out.
    return socket.state() == QLocalSocket::ConnectedState ? Offer::Unanswered : Offer::Refused;
}

CappApplicationPrivate_linux::Offer CappApplicationPrivate_linux::awaitDelivery(QLocalSocket& socket)
{
    // The names wait in the running instance while its window is busy: a
    // dialog may stand for as long as the user leaves it, and a start that
    // gave up meanwhile could only report failure for names that the window
    // then opens. The connection ends when that run does, however it ends.
    qInfo()
        << "the running instance accepted the hand-over; this start ends once its window has taken the names";
    while (socket.bytesAvailable() < qint64(sizeof(quint32)) &&
           socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(kTimeoutMs);
    quint32 word = 0;
    if (socket.read(reinterpret_cast<char*>(&word), sizeof word) == qint64(sizeof word) &&
        word == kDeliveredReply)
        return Offer::Accepted;
    return Offer::Undelivered;
}

bool CappApplicationPrivate_linux::nativeEventFilter(const QByteArray&, void*, long*)
{
    return false;
}

bool CappApplicationPrivate_linux::eventFilter(QObject* watched, QEvent* event)
{
    // Key input reaches a window first and is forwarded to its focus widget
    // from there, so the window is where one press is seen exactly once.
    if (event->type() == QEvent::KeyPress && watched->isWindowType())
        return filterCtrlShiftChar(watched, static_cast<QKeyEvent*>(event));
    return false;
}

bool CappApplicationPrivate_linux::filterCtrlShiftChar(QObject* window, QKeyEvent* key)
{
    // A Ctrl+Shift+key press is a command, never typing: it is delivered
    // with its key and modifiers but without the character it would produce.
    const Qt::KeyboardModifiers mods = key->modifiers();
    if (!(mods & Qt::ControlModifier) || !(mods & Qt::ShiftModifier) || key->text().isEmpty())
        return false;
    QKeyEvent plain(key->type(), key->key(), mods, key->nativeScanCode(), key->nativeVirtualKey(),
                    key->nativeModifiers(), QString(), key->isAutoRepeat(), key->count());
    plain.setTimestamp(key->timestamp());
    QCoreApplication::sendEvent(window, &plain);
    key->setAccepted(plain.isAccepted());
    return true;
}

}  // namespace Tessaro
