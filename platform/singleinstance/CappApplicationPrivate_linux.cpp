#include "CappApplicationPrivate_linux.h"

#include "InstanceLock.h"
#include "RegularFile.h"
#include "TempFolder.h"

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
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

QString reversedDomain()
{
    QStringList parts = QString::fromLatin1(kOrganizationDomain).split('.');
    std::reverse(parts.begin(), parts.end());
    return parts.join('.');
}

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

// The longest path a local socket takes (the address holds it with its
// terminating null).
constexpr int kMaxSocketPathBytes = int(sizeof(sockaddr_un::sun_path)) - 1;

// Empty when `path` fits a local socket's address; else why not.
QString whyNotSocketPath(const QString& path)
{
    const int bytes = QFile::encodeName(path).size();
    if (bytes <= kMaxSocketPathBytes)
        return QString();
    return QStringLiteral("its path %1 is %2 bytes long, and a local socket takes at most %3")
        .arg(path)
        .arg(bytes)
        .arg(kMaxSocketPathBytes);
}

// The log's word for a hand-over the running instance did not take.
QString whyNotAccepted(CappApplicationPrivate_linux::Offer offer)
{
    using Offer = CappApplicationPrivate_linux::Offer;
    switch (offer) {
    case Offer::Accepted:
        break;
    case Offer::Ending:
        return QStringLiteral("the running instance is ending and did not end within %1 s")
            .arg(CappApplicationPrivate_linux::kEndingWaitMs / 1000);
    case Offer::Refused:
        return QStringLiteral("the running instance refused the hand-over");
    case Offer::Unanswered:
        return QStringLiteral("the running instance did not answer within %1 s")
            .arg(CappApplicationPrivate_linux::kTimeoutMs / 1000);
    case Offer::Unreachable:
        return QStringLiteral("the running instance does not listen");
    case Offer::NoPlace:
        return QStringLiteral("the running instance cannot be reached at any of its sockets");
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
    const QStringList folders =
        runtimeFolder.isEmpty() ? instanceFolders(programPath) : QStringList {runtimeFolder};
    std::setlocale(LC_ALL, "");

    QStringList notOffered;
    const QStringList offered = offeredFiles(argc, argv, notOffered);
    Offer offer = Offer::Unreachable;
    if (!takeOrOffer(folders, programPath, offered, offer)) {
        pendingFiles = offered;
        leave(argc > 1, notOffered, offer);
    }

    // The running instance's own command line reaches its window from main;
    // the list only ever holds names handed over later.
    m_deliveryTimer.setSingleShot(true);
    connect(&m_deliveryTimer, &QTimer::timeout, this, [this] {
        if (!deliverPendingFiles() && !runEnding())
            m_deliveryTimer.start(kDeliveryPollMs);
    });
    listenForInstances(programPath);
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

bool CappApplicationPrivate_linux::takeOrOffer(const QStringList& folders, const QString& programPath,
                                               const QStringList& files, Offer& offer)
{
    const QString lockName = instanceName(programPath, ".mutex");
    // A lock found held may be another start's on its way to deciding; it
    // either becomes the instance and listens, or lets go, and then this
    // start decides again. An instance that is ending is waited for.
    QDeadlineTimer listening(kTimeoutMs);
    QDeadlineTimer ending(QDeadlineTimer::Forever);
    for (;;) {
        const QString heldIn = takeInstanceLocks(folders, programPath);
        if (heldIn.isEmpty()) {
            registerInstanceMessage(mutexHandles.firstHeld(folders), programPath);
            return true;
        }
        registerInstanceMessage(heldIn, programPath);
        const Holder holder = holderIn(folders, heldIn, programPath);
        offer = offerAt(holder.sockets, files);
        const QString lock = heldIn + "/" + lockName;
        if (offer == Offer::Accepted)
            return false;
        if (!InstanceLock::heldAt(lock))
            continue;  // it let go: decide again
        if (offer == Offer::Ending || holder.ending || InstanceLock::endingAt(lock)) {
            if (!waitForEnd(lock, ending)) {
                offer = Offer::Ending;
                return false;
            }
            // A start that takes the place first becomes the instance: it
            // may not listen yet.
            listening = QDeadlineTimer(kTimeoutMs);
            continue;
        }
        if (offer != Offer::Unreachable || listening.hasExpired())
            return false;
        QThread::msleep(kConnectRetryMs);  // it may not listen yet
    }
}

CappApplicationPrivate_linux::Holder CappApplicationPrivate_linux::holderIn(const QStringList& folders,
                                                                            const QString& heldIn,
                                                                            const QString& programPath)
{
    // Where the holder may listen: beside each lock it holds, the one found
    // first tried first.
    const QString lockName = instanceName(programPath, ".mutex");
    const QString socketName = instanceName(programPath, ".message");
    Holder holder;
    holder.sockets << heldIn + "/" + socketName;
    holder.ending = InstanceLock::endingAt(heldIn + "/" + lockName);
    for (const QString& folder : folders) {
        const QString lock = folder + "/" + lockName;
        if (folder == heldIn || !InstanceLock::heldAt(lock))
            continue;
        holder.sockets << folder + "/" + socketName;
        holder.ending = holder.ending || InstanceLock::endingAt(lock);
    }
    return holder;
}

bool CappApplicationPrivate_linux::waitForEnd(const QString& lock, QDeadlineTimer& ending)
{
    // The holder's lock goes with it, and this start takes its place.
    if (ending.isForever()) {
        ending = QDeadlineTimer(kEndingWaitMs);
        qInfo().noquote() << "the running instance is ending; this start waits for it to end (at most"
                          << kEndingWaitMs / 1000 << "s) and runs in its place";
    }
    while (InstanceLock::heldAt(lock) && !ending.hasExpired())
        QThread::msleep(kEndingPollMs);
    return !InstanceLock::heldAt(lock);
}

CappApplicationPrivate_linux::Offer CappApplicationPrivate_linux::offerAt(const QStringList& sockets,
                                                                          const QStringList& files)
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
        return exchange(socket, files);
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
    // dialog was up or before the window was) are lost: the log says which.
    for (const QString& name : std::as_const(pendingFiles))
        qWarning().noquote() << QStringLiteral("not opened: \"%1\": the run ended first").arg(name);
    // Close the sockets (which removes their files) while the locks are
    // still held, so that it cannot remove the socket of an instance started
    // after it.
    beginEnding(false);
    mutexHandles.release();
}

void CappApplicationPrivate_linux::beginEnding(bool listening)
{
    // A later start that finds a lock marked so waits for it to go.
    mutexHandles.markEnding();
    if (listening)
        return;
    for (QLocalServer* server : std::as_const(m_servers))
        delete server;
    m_servers.clear();
}

QStringList CappApplicationPrivate_linux::instanceFolders(const QString& programPath)
{
    // Never a folder in a shared place (Qt's own choice without
    // $XDG_RUNTIME_DIR is one): another user could decide there, by making
    // or removing a name, whether a start finds the running instance.
    QString why;
    const QString folder = krm::platform::instanceFolder(why);
    if (folder.isEmpty()) {
        qWarning().noquote() << "no folder of this user's own for the instance lock and socket (" + why +
                                    "): every start runs as an instance of its own";
        return QStringList();
    }
    // Made by every start, whatever its environment: two starts that see
    // different runtime folders (or none) share the cache folder's when
    // they share $XDG_CACHE_HOME, and the account's in any case, and so find
    // each other.
    QString whyNotOwn;
    krm::platform::ownPrivateTempFolder(whyNotOwn);
    QString whyNoAccount;
    const QString account = krm::platform::accountInstanceFolder(whyNoAccount);
    if (account.isEmpty())
        qWarning().noquote() << "no instance folder below the account's home (" + whyNoAccount +
                                    "): a start with another environment may run as another instance";
    else if (const QString why = whyNotSocketPath(account + "/" + instanceName(programPath, ".message"));
             !why.isEmpty())
        qWarning().noquote() << "the instance folder below the account's home takes a lock but no socket:"
                             << why + "; a later start that shares no other folder with the running "
                                      "instance ends with status 255, its files not opened";
    // Every folder takes a lock, also where no socket fits beside it: the
    // locks decide which start runs, and a later start hands over at
    // whichever socket of the running one it can reach.
    return QStringList {folder} + krm::platform::otherInstanceFolders(folder);
}

QString CappApplicationPrivate_linux::takeInstanceLocks(const QStringList& folders,
                                                        const QString& programPath)
{
    QStringList failed;
    const QString heldIn = mutexHandles.take(folders, instanceName(programPath, ".mutex"), &failed);
    for (const QString& f : std::as_const(failed))
        qWarning().noquote() << "cannot make the instance lock" << f;
    if (heldIn.isEmpty() && !failed.isEmpty() && mutexHandles.heldFolders().isEmpty())
        qWarning() << "no instance lock; running as the only instance";
    return heldIn;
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

QString CappApplicationPrivate_linux::instanceName(const QString& programPath, const QString& suffix)
{
    QString program = QFileInfo(programPath).fileName();
    if (program.isEmpty())
        program = "stelvano";
    return reversedDomain() + "." + program + suffix;
}

void CappApplicationPrivate_linux::registerInstanceMessage(const QString& folder, const QString& programPath)
{
    instanceMessage = folder.isEmpty() ? QString() : folder + "/" + instanceName(programPath, ".message");
}

void CappApplicationPrivate_linux::listenForInstances(const QString& programPath)
{
    // Where this run holds a lock, a later start that finds it connects.
    for (const QString& folder : mutexHandles.heldFolders()) {
        const QString path = folder + "/" + instanceName(programPath, ".message");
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
    if (!ending && receiveFilesFromInstance(files)) {
        answer(socket, kAcceptReply);
        return;
    }
    if (ending)
        beginEnding(true);
    qInfo() << "hand-over refused, the run is ending:" << files;
    answer(socket, kEndingReply);
}

void CappApplicationPrivate_linux::answer(QLocalSocket* socket, quint32 reply)
{
    // The reply goes out before any name is delivered (that waits for the
    // event loop): flushed now, so the sender has it whatever the receivers
    // do next. The socket is deleted only once the slot has returned.
    socket->write(reinterpret_cast<const char*>(&reply), sizeof reply);
    socket->flush();
    socket->disconnectFromServer();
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

bool CappApplicationPrivate_linux::receiveFilesFromInstance(const QStringList& files)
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
    }
    qInfo() << "hand-over taken:" << files;
    pendingFiles += files;
    deliverSoon();
    return true;
}

void CappApplicationPrivate_linux::deliverSoon()
{
    // From the event loop, never from the caller's stack: the caller may be
    // a socket's signal, and a receiver may run an event loop of its own.
    if (!pendingFiles.isEmpty())
        m_deliveryTimer.start(0);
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
    // Names still waiting when the run ends are named on the log at the end.
    if (m_startingUp || runEnding() || QApplication::activeModalWidget())
        return false;
    m_deliveryTimer.stop();
    QCoreApplication::sendPostedEvents();
    const QStringList files = std::exchange(pendingFiles, QStringList());
    for (const QString& name : files) {
        QFileOpenEvent event(name);
        QCoreApplication::sendEvent(QCoreApplication::instance(), &event);
    }
    return true;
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

CappApplicationPrivate_linux::Offer CappApplicationPrivate_linux::exchange(QLocalSocket& socket,
                                                                           const QStringList& files)
{
    socket.write(handOverBlock(files));
    const QDeadlineTimer replyDeadline(kTimeoutMs);
    while (socket.bytesToWrite() > 0 && socket.waitForBytesWritten(remainingMs(replyDeadline))) { }
    quint32 reply = 0;
    while (socket.bytesAvailable() < qint64(sizeof reply) &&
           socket.waitForReadyRead(remainingMs(replyDeadline))) { }
    if (socket.read(reinterpret_cast<char*>(&reply), sizeof reply) == qint64(sizeof reply)) {
        if (reply == kAcceptReply)
            return Offer::Accepted;
        return reply == kEndingReply ? Offer::Ending : Offer::Refused;
    }
    // Closed without a reply, or still open once the time is out.
    return socket.state() == QLocalSocket::ConnectedState ? Offer::Unanswered : Offer::Refused;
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
