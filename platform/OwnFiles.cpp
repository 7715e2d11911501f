/*
 * Checks, with lstat or with fstat on a descriptor opened without following links, that what
 * stands at a path is a regular file or folder owned by the effective user, and never a link.
 * whyNotOwn holds the rule the public functions share. whyNotOwnFile treats a missing name as
 * free, while whyNotOwnFolder treats it as a failure. makeOwnFolders makes each level and checks
 * it afterwards, so a link or another user's folder at any level stops the chain there.
 */
#include "OwnFiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krm::platform {

namespace {

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why what `st` describes is no file (or, with `folder`, no folder) of the
// program's own; empty when it is one.
QString whyNotOwn(const struct stat& st, bool folder)
{
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    // For a folder any non-directory fails; for a file a directory fails here and any other
    // non-regular type on the next test.
    if (folder ? !S_ISDIR(st.st_mode) : S_ISDIR(st.st_mode))
        return folder ? QStringLiteral("is not a folder") : QStringLiteral("is a folder");
    if (!folder && !S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    return QString();
}

}  // namespace

QString whyNotOwnFile(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return errno == ENOENT ? QString() : systemWord(errno);
    return whyNotOwn(st, false);
}

QString whyNotOwnFolder(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return systemWord(errno);
    return whyNotOwn(st, true);
}

QString userCacheFolder()
{
    // A relative path in these variables is to be ignored: it would name a
    // folder below wherever the program happens to be started.
    QString cache = QFile::decodeName(qgetenv("XDG_CACHE_HOME"));
    if (!QDir::isAbsolutePath(cache)) {
        const QString home = QFile::decodeName(qgetenv("HOME"));
        if (!QDir::isAbsolutePath(home))
            return QString();
        cache = home + QStringLiteral("/.cache");
    }
    cache = QDir::cleanPath(cache);
    // An XDG_CACHE_HOME of "/" or "//" cleans to "/" and gives an empty result rather than the
    // root.
    return cache == QStringLiteral("/") ? QString() : cache;
}

QString makeOwnFolders(const QString& base, const QStringList& names)
{
    if (!QDir().mkpath(base))
        return QStringLiteral("cannot make %1").arg(QDir::toNativeSeparators(base));
    QString folder = base;
    for (const QString& name : names) {
        folder += QLatin1Char('/') + name;
        const QByteArray encoded = QFile::encodeName(folder);
        // EEXIST passes here only because the check below must still find a folder of this user;
        // mkdir does not follow a link at the last name.
        if (::mkdir(encoded.constData(), 0700) != 0 && errno != EEXIST)
            return QStringLiteral("cannot make %1: %2")
                .arg(QDir::toNativeSeparators(folder), systemWord(errno));
        const QString why = whyNotOwnFolder(folder);
        if (!why.isEmpty())
            return QDir::toNativeSeparators(folder) + QLatin1Char(' ') + why;
    }
    return QString();
}

bool removeOwnFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st { };
    if (::lstat(name.constData(), &st) != 0 || !whyNotOwn(st, false).isEmpty())
        return false;
    return ::unlink(name.constData()) == 0;
}

bool readOwnFile(const QString& path, qint64 limit, QByteArray& out)
{
    out.clear();
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st { };
    bool ok = ::fstat(fd, &st) == 0 && whyNotOwn(st, false).isEmpty() && st.st_size <= limit;
    if (ok) {
        out.resize(int(st.st_size));
        qint64 done = 0;
        while (ok && done < qint64(out.size())) {
            const ssize_t got = ::read(fd, out.data() + done, size_t(out.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            // A read of 0 bytes (the file shrank after fstat) ends the loop as a failure, like any
            // error but EINTR.
            ok = got > 0;
            done += got > 0 ? got : 0;
        }
    }
    ::close(fd);
    if (!ok)
        out.clear();
    return ok;
}

}  // namespace krm::platform
