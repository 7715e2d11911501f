#include "OwnHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krm::platform {

const char* const kAccountHomeVariable = "STELVANO_ACCOUNT_HOME";

QString accountHome()
{
    if (qEnvironmentVariableIsSet(kAccountHomeVariable)) {
        const QString named = QFile::decodeName(qgetenv(kAccountHomeVariable));
        return QDir::isAbsolutePath(named) ? QDir::cleanPath(named) : QString();
    }
    // The user database's word, not $HOME: a start from `su`, `sudo -u`,
    // cron or a service may carry another home, or none.
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_t(size > 0 ? size : 16384));
    passwd entry {};
    passwd* found = nullptr;
    int error = 0;
    while ((error = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (size_t(1) << 20))
        buffer.resize(buffer.size() * 2);
    if (error != 0 || !found || !found->pw_dir)
        return QString();
    const QString home = QFile::decodeName(found->pw_dir);
    return QDir::isAbsolutePath(home) ? QDir::cleanPath(home) : QString();
}

QString whyNotOwnPlace(const QString& path)
{
    if (!QDir::isAbsolutePath(path))
        return path + " is not an absolute path";
    // The place itself, or the folder the first missing level would be
    // made in: what is made there belongs to whoever owns that folder's
    // contents.
    QString at = QDir::cleanPath(path);
    for (;;) {
        struct stat st { };
        if (::stat(QFile::encodeName(at).constData(), &st) == 0) {
            if (!S_ISDIR(st.st_mode))
                return at + " is not a folder";
            if (st.st_uid == ::geteuid())
                return QString();
            const bool missingBelow = at != QDir::cleanPath(path);
            // A sticky folder open to all (/tmp): each user's entries there
            // are that user's alone.
            if (missingBelow && (st.st_mode & S_ISVTX) && (st.st_mode & S_IWOTH))
                return QString();
            return QStringLiteral("%1 belongs to another user (user id %2)").arg(at).arg(st.st_uid);
        }
        if (errno != ENOENT && errno != ENOTDIR)
            return at + " " + QString::fromLocal8Bit(std::strerror(errno));
        if (at == QStringLiteral("/"))
            return path + " cannot be looked at";
        at = QFileInfo(at).path();
    }
}

namespace {

// Replaces a $HOME of another user's by the account's; the log line, or
// empty when $HOME is left as it is.
QString keepHomeOwn()
{
    const QString home = QFile::decodeName(qgetenv("HOME"));
    if (!QDir::isAbsolutePath(home))
        return QString();  // nothing below it is used (see the callers)
    struct stat st { };
    if (::stat(QFile::encodeName(home).constData(), &st) != 0 || st.st_uid == ::geteuid())
        return QString();
    const QString why =
        QStringLiteral("$HOME %1 belongs to another user (user id %2)").arg(home).arg(st.st_uid);
    const QString account = accountHome();
    struct stat own { };
    if (!account.isEmpty() && ::stat(QFile::encodeName(account).constData(), &own) == 0 &&
        S_ISDIR(own.st_mode) && own.st_uid == ::geteuid()) {
        qputenv("HOME", QFile::encodeName(account));
        return why + ": this run keeps its own files below the account's home " + account + " instead";
    }
    qunsetenv("HOME");
    return why +
           QStringLiteral(", and the account's home %1 is no folder of this user's: this run uses no home")
               .arg(account.isEmpty() ? QStringLiteral("(none)") : account);
}

}  // namespace

QStringList keepToOwnFolders()
{
    QStringList lines;
    if (const QString line = keepHomeOwn(); !line.isEmpty())
        lines << line;
    for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"}) {
        const QString folder = QFile::decodeName(qgetenv(name));
        // A relative value is ignored wherever it is read, as the XDG
        // rules say.
        if (!QDir::isAbsolutePath(folder))
            continue;
        const QString why = whyNotOwnPlace(folder);
        if (why.isEmpty())
            continue;
        qunsetenv(name);
        lines << QStringLiteral("$%1 %2 is not used (%3): the folder below the home serves in its place")
                     .arg(QString::fromLatin1(name), folder, why);
    }
    return lines;
}

}  // namespace krm::platform
