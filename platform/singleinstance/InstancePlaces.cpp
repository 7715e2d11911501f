#include "InstancePlaces.h"

#include "TempFolder.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageAuthenticationCode>
#include <QSysInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Tessaro {

const char* const kSessionRuntimeVariable = "STELVANO_SESSION_RUNTIME_DIR";
const char* const kMachineVariable = "STELVANO_MACHINE_ID";

// The organisation's domain, reversed at the start of every name.
extern const char* const kOrganizationDomain;

namespace {

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when `folder` is the absolute path of a folder (a link there is
// followed: the user or the session named it) of this user, mode 0700: no
// other user may enter it, and this user may make files there. Else why not.
QString whyNotRuntimeFolder(const QString& folder)
{
    if (!QDir::isAbsolutePath(folder))
        return QStringLiteral("is not an absolute path");
    struct stat st { };
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return systemWord(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    if ((st.st_mode & 0777) != 0700)
        return QStringLiteral("is not of mode 0700 (mode %1)").arg(st.st_mode & 07777, 4, 8, QChar('0'));
    return QString();
}

// The first line of a small file, trimmed; empty when it cannot be read.
QByteArray firstLine(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readLine(256).trimmed();
}

// What tells this machine from others: the variable for tests, the machine
// id, or the host name where the system keeps no id.
QByteArray machineIdentity()
{
    if (!qEnvironmentVariableIsEmpty(kMachineVariable))
        return "test:" + qgetenv(kMachineVariable);
    for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
        const QByteArray id = firstLine(path);
        if (!id.isEmpty())
            return "id:" + id;
    }
    return "host:" + QSysInfo::machineHostName().toUtf8();
}

}  // namespace

QString userRuntimeFolder(QString* why)
{
    if (why)
        why->clear();
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QString();
    const QString folder = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (const QString whyNot = whyNotRuntimeFolder(folder); !whyNot.isEmpty()) {
        if (why)
            *why = whyNot;
        return QString();
    }
    return QDir::cleanPath(folder);
}

QString sessionRuntimeFolder()
{
    const QString folder = qEnvironmentVariableIsSet(kSessionRuntimeVariable)
                               ? QFile::decodeName(qgetenv(kSessionRuntimeVariable))
                               : QStringLiteral("/run/user/") + QString::number(::geteuid());
    if (folder.isEmpty() || !whyNotRuntimeFolder(folder).isEmpty())
        return QString();
    return QDir::cleanPath(folder);
}

QString machineTag()
{
    // Keyed, as the machine id's own rules ask of a program that needs an
    // id of the machine: the id is not to be shown, and the tag is the
    // program's alone.
    const QByteArray mac = QMessageAuthenticationCode::hash(QByteArrayLiteral("stelvano instance place"),
                                                            machineIdentity(), QCryptographicHash::Sha256);
    return QString::fromLatin1(mac.toHex().left(8));
}

QString instanceStem(const QString& programPath)
{
    QStringList parts = QString::fromLatin1(kOrganizationDomain).split('.');
    std::reverse(parts.begin(), parts.end());
    QString program = QFileInfo(programPath).fileName();
    if (program.isEmpty())
        program = "stelvano";
    return parts.join('.') + "." + program;
}

InstancePlace placeIn(const QString& folder, const QString& programPath, bool local)
{
    const QString stem = folder + "/" + instanceStem(programPath) + (local ? QString() : "." + machineTag());
    return {folder, stem + ".mutex", stem + ".message", local};
}

QString whyNotSocketPath(const QString& path)
{
    // The address holds the path with its terminating null.
    constexpr int kMaxBytes = int(sizeof(sockaddr_un::sun_path)) - 1;
    const int bytes = QFile::encodeName(path).size();
    if (bytes <= kMaxBytes)
        return QString();
    return QStringLiteral("its path %1 is %2 bytes long, and a local socket takes at most %3")
        .arg(path)
        .arg(bytes)
        .arg(kMaxBytes);
}

QString instanceFolder(QString& why)
{
    QString whyNotRuntime;
    const QString runtime = userRuntimeFolder(&whyNotRuntime);
    if (!runtime.isEmpty()) {
        why.clear();
        return runtime;
    }
    if (!whyNotRuntime.isEmpty())
        qWarning().noquote() << "$XDG_RUNTIME_DIR" << QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"))
                             << "is not used:" << whyNotRuntime;
    if (const QString session = sessionRuntimeFolder(); !session.isEmpty()) {
        why.clear();
        return session;
    }
    QString whyNotCache;
    if (const QString own = krm::platform::ownPrivateTempFolder(whyNotCache); !own.isEmpty()) {
        why.clear();
        return own;
    }
    QString whyNotAccount;
    const QString account = krm::platform::accountPrivateTempFolder(whyNotAccount);
    why = account.isEmpty() ? whyNotCache + "; " + whyNotAccount : QString();
    return account;
}

QStringList otherInstanceFolders(const QString& chosen)
{
    QStringList folders = {userRuntimeFolder(), sessionRuntimeFolder()};
    folders += krm::platform::existingOwnPrivateTempFolders();
    QString whyNot;
    folders << krm::platform::accountPrivateTempFolder(whyNot, false);
    QStringList others;
    for (const QString& folder : std::as_const(folders)) {
        const QString clean = QDir::cleanPath(folder);
        if (!folder.isEmpty() && clean != QDir::cleanPath(chosen) && !others.contains(clean))
            others << clean;
    }
    return others;
}

std::vector<InstancePlace> instancePlaces(const QString& programPath)
{
    // Never a folder in a shared place (Qt's own choice without
    // $XDG_RUNTIME_DIR is one): another user could decide there, by making
    // or removing a name, whether a start finds the running instance.
    QString why;
    const QString folder = instanceFolder(why);
    if (folder.isEmpty()) {
        qWarning().noquote() << "no folder of this user's own for the instance lock and socket (" + why +
                                    "): every start runs as an instance of its own";
        return {};
    }
    // Made by every start, whatever its environment: two starts that see
    // different runtime folders (or none) share the cache folder's when
    // they share $XDG_CACHE_HOME, and the account's in any case, and so find
    // each other.
    QString whyNotOwn;
    krm::platform::ownPrivateTempFolder(whyNotOwn);
    QString whyNoAccount;
    const QString account = krm::platform::accountPrivateTempFolder(whyNoAccount);
    if (account.isEmpty())
        qWarning().noquote() << "no instance folder below the account's home (" + whyNoAccount +
                                    "): a start with another environment may run as another instance";
    else if (const QString tooLong = whyNotSocketPath(placeIn(account, programPath, false).socket);
             !tooLong.isEmpty())
        qWarning().noquote() << "the instance folder below the account's home takes a lock but no socket:"
                             << tooLong + "; a later start that shares no other folder with the running "
                                          "instance ends with status 255, its files not opened";
    const QStringList runtime = {userRuntimeFolder(), sessionRuntimeFolder()};
    std::vector<InstancePlace> places;
    for (const QString& f : QStringList {folder} + otherInstanceFolders(folder))
        places.push_back(placeIn(f, programPath, runtime.contains(f)));
    return places;
}

}  // namespace Tessaro
