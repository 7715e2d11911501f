#include "TempFolder.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krm::platform {

const char* const kSystemTempFolder = "/tmp";

namespace {

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// True when `path` is a directory (not a link) owned by this user; tightens
// its mode to 0700.
bool usableOwnFolder(const QByteArray& path)
{
    struct stat st { };
    if (::lstat(path.constData(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return false;
    if ((st.st_mode & 07777) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return false;
    return true;
}

// The private folder under `base`, or empty with the cause in `why`.
QString makePrivateFolder(const QString& base, QString& why)
{
    if (base.isEmpty()) {
        why = QStringLiteral("no folder given");
        return QString();
    }
    const QString clean = QDir::cleanPath(base);
    const QString named = clean + "/Stelvano-" + QString::number(::getuid());
    const QByteArray namedPath = QFile::encodeName(named);

    if (::mkdir(namedPath.constData(), 0700) == 0 || errno == EEXIST) {
        if (usableOwnFolder(namedPath))
            return named;
        qWarning() << "temporary folder" << named
                   << "is not a private folder of this user; using a fresh one";
    }

    QByteArray templ = QFile::encodeName(clean + "/Stelvano-XXXXXX");
    if (::mkdtemp(templ.data()))
        return QFile::decodeName(templ);
    why = QStringLiteral("cannot make a private folder there: ") + systemWord(errno);
    return QString();
}

}  // namespace

QString whyNotTempLocation(const QString& folder)
{
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QStringLiteral("is not an absolute path");
    const QByteArray path = QFile::encodeName(folder);
    struct stat st { };
    if (::stat(path.constData(), &st) != 0)
        return systemWord(errno);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("is not a folder");
    // Asked of the system with this process's effective ids, so that
    // whatever decides (mode bits, access lists, a read-only mount, root's
    // privileges) decides here as it will for the files themselves.
    if (::faccessat(AT_FDCWD, path.constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return systemWord(errno);
    return QString();
}

QString makePrivateTempFolder(const QString& base)
{
    QString why;
    const QString folder = makePrivateFolder(base, why);
    if (folder.isEmpty())
        qWarning().noquote() << "no private temporary folder under" << base << ":" << why;
    return folder;
}

QString choosePrivateTempFolder(const QString& tmpdir, const QString& systemFolder, QStringList* passedOver)
{
    QStringList places;
    if (!tmpdir.isEmpty())
        places << tmpdir;
    if (tmpdir.isEmpty() || QDir::cleanPath(tmpdir) != QDir::cleanPath(systemFolder))
        places << systemFolder;
    for (const QString& place : places) {
        QString why = whyNotTempLocation(place);
        if (why.isEmpty()) {
            const QString folder = makePrivateFolder(place, why);
            if (!folder.isEmpty())
                return folder;
        }
        qWarning().noquote() << (place == tmpdir ? "$TMPDIR" : "temporary folder") << place
                             << "is not used:" << why;
        if (passedOver)
            passedOver->append(place + ": " + why);
    }
    qWarning() << "no temporary location serves: working audio files cannot be made";
    return QString();
}

QString privateTempFolder()
{
    static const QString folder = [] {
        const QString chosen = choosePrivateTempFolder(QFile::decodeName(qgetenv("TMPDIR")),
                                                       QString::fromLatin1(kSystemTempFolder));
        if (!chosen.isEmpty())
            qInfo().noquote() << "working files in" << chosen;
        return chosen;
    }();
    return folder;
}

QString privateTempFile(const QString& name)
{
    const QString folder = privateTempFolder();
    return folder.isEmpty() ? QString() : folder + "/" + name;
}

}  // namespace krm::platform
