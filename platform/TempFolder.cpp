#include "TempFolder.h"

#include "OwnFiles.h"
#include "OwnHome.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <utility>
#include <vector>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krm::platform {

const char* const kSystemTempFolder = "/tmp";
const char* const kSystemTempVariable = "STELVANO_SYSTEM_TMPDIR";

namespace {

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A folder that a run made for itself alone is marked as in use by an
// exclusive lock on the folder itself: the system drops it when the process
// ends, however it ends, so a folder whose lock can be taken belongs to a
// run that has ended. (The system's cleaner of temporary folders also
// leaves a locked folder alone.)

// Opens the folder `path` (not through a link) and tries its lock: the open
// folder, locked, or -1 with errno (EWOULDBLOCK: a live run holds it).
int lockFolder(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    return fd;
}

// Moves the folder `from` to `to`, never onto an existing name.
bool renameNoReplace(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    // A file system without the no-replace rename: a name that is free.
    struct stat st { };
    if (::lstat(to.constData(), &st) == 0 || errno != ENOENT) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// Makes a folder `prefix` + six characters in `base` (mode 0700), locked.
// It is made under `madePrefix` and given its final name only once locked,
// so that no clean-up ever sees it unlocked under that name. Returns its
// path, `lock` getting the open, locked folder; on a file system without
// locks the folder under its first name, which no clean-up looks at, with
// `lock` -1 and errno saying why; empty, with errno, when none was made.
QString makeLockedFolder(const QString& base, const char* madePrefix, const char* prefix, int& lock)
{
    lock = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        QByteArray made = QFile::encodeName(base + "/" + madePrefix + "XXXXXX");
        if (!::mkdtemp(made.data()))
            return QString();
        const QByteArray named = QFile::encodeName(base + "/" + prefix) + made.right(6);
        const int fd = lockFolder(made);
        if (fd < 0) {
            const int e = errno;
            const QString folder = QFile::decodeName(made);
            errno = e;
            return folder;
        }
        if (renameNoReplace(made, named)) {
            lock = fd;
            return QFile::decodeName(named);
        }
        const int e = errno;
        ::close(fd);
        ::rmdir(made.constData());
        errno = e;
        if (e != EEXIST)
            return QString();
    }
    return QString();
}

// A fresh private folder: "Stelvano-" and the six characters mkdtemp
// chose, made under a name of its own first (see makeLockedFolder).
const char* const kFreshPrefix = "Stelvano-";
const char* const kFreshMadePrefix = "Stelvano-new-";

// Whether `name` has the shape of a fresh private folder's name; the
// user's fixed one, Stelvano-<user id>, which the runs share, never.
bool isFreshFolderName(const QString& name)
{
    const QString prefix = QString::fromLatin1(kFreshPrefix);
    if (name.size() != prefix.size() + 6 || !name.startsWith(prefix) ||
        name == prefix + QString::number(::getuid()))
        return false;
    for (const QChar c : name.mid(prefix.size())) {
        if (c.unicode() > 127 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

// Whether `st` is what a run makes as its fresh private folder: a folder
// (not a link) of this user, mode 0700.
bool isOwnFreshFolder(const struct stat& st)
{
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 07777) == 0700;
}

// The names in `folder` for which `wanted` holds.
QStringList namesIn(const QString& folder, const std::function<bool(const QString&)>& wanted)
{
    QStringList names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QString name = QFile::decodeName(entry->d_name);
            if (wanted(name))
                names << name;
        }
        ::closedir(dir);
    }
    return names;
}

// Empty when `path` is a folder (not a link) of this user, whose mode is
// then tightened to 0700; else why it is not one.
QString whyNotPrivateFolder(const QString& path)
{
    if (const QString why = whyNotOwnFolder(path); !why.isEmpty())
        return why;
    const QByteArray encoded = QFile::encodeName(path);
    struct stat st { };
    if (::lstat(encoded.constData(), &st) != 0 ||
        ((st.st_mode & 07777) != 0700 && ::chmod(encoded.constData(), 0700) != 0))
        return QStringLiteral("cannot be made private: ") + systemWord(errno);
    return QString();
}

// The fixed folder of the user's own, below its cache folder.
const char* const kOwnFolders[] = {"Tanvek", "Stelvano", "tmp"};

// The private folder for the temporary location `base`, or empty with the
// cause in `why`; `fresh` tells whether it was made for this run alone,
// and `freshLock` is then the open folder, locked (-1 where the file system
// has no locks).
QString makePrivateFolder(const QString& base, QString& why, bool& fresh, int& freshLock)
{
    fresh = false;
    freshLock = -1;
    if (base.isEmpty()) {
        why = QStringLiteral("no folder given");
        return QString();
    }
    const QString clean = QDir::cleanPath(base);
    const QString named = clean + "/Stelvano-" + QString::number(::getuid());
    const QByteArray namedPath = QFile::encodeName(named);

    if (::mkdir(namedPath.constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("cannot make a private folder there: ") + systemWord(errno);
        return QString();
    }
    const QString taken = whyNotPrivateFolder(named);
    if (taken.isEmpty())
        return named;
    // Someone else has the name (in a shared folder anybody may make it
    // first): whatever stands there is left as it is.
    QString whyNotOwn;
    const QString own = ownPrivateTempFolder(whyNotOwn);
    if (!own.isEmpty()) {
        qWarning().noquote() << QStringLiteral(
                                    "temporary folder %1 %2; this user's own %3 serves in its place")
                                    .arg(named, taken, own);
        return own;
    }
    qWarning().noquote() << QStringLiteral(
                                "temporary folder %1 %2, and this user has no folder of its own (%3); "
                                "a fresh folder serves this run alone and goes at its end")
                                .arg(named, taken, whyNotOwn);
    // Locked while the run lives, so that a later start can tell the
    // folder of a run that was killed from a live run's.
    const QString made = makeLockedFolder(clean, kFreshMadePrefix, kFreshPrefix, freshLock);
    const int e = errno;
    if (made.isEmpty()) {
        why = QStringLiteral("cannot make a private folder there: ") + systemWord(e);
        return QString();
    }
    if (freshLock < 0)
        qWarning().noquote() << "fresh temporary folder" << made << "cannot be locked:" << systemWord(e)
                             << "; it goes at the run's end but not after a crash";
    fresh = true;
    return made;
}

}  // namespace

QString systemTempFolder()
{
    if (qEnvironmentVariableIsSet(kSystemTempVariable))
        return QFile::decodeName(qgetenv(kSystemTempVariable));
    return QString::fromLatin1(kSystemTempFolder);
}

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

namespace {

QStringList ownFolderNames()
{
    QStringList names;
    for (const char* name : kOwnFolders)
        names << QString::fromLatin1(name);
    return names;
}

// The user's cache folders that may hold the fixed folder, in order of
// preference: $XDG_CACHE_HOME (when absolute), then ~/.cache, so that a
// $XDG_CACHE_HOME where another user has a hand (its own "Tanvek" made
// first in a shared folder) gives way to the home's.
QStringList cacheFolders()
{
    QStringList bases;
    const QString chosen = userCacheFolder();
    if (!chosen.isEmpty())
        bases << chosen;
    const QString home = QFile::decodeName(qgetenv("HOME"));
    if (QDir::isAbsolutePath(home)) {
        const QString cache = QDir::cleanPath(home + "/.cache");
        if (!bases.contains(cache))
            bases << cache;
    }
    return bases;
}

// Empty when `base` (a link there is followed: the user named it) is a
// folder of this user (not another user's, such as a shared /tmp); else
// why not.
QString whyNotOwnCacheFolder(const QString& base)
{
    struct stat st { };
    if (::stat(QFile::encodeName(base).constData(), &st) != 0)
        return base + " " + systemWord(errno);
    if (!S_ISDIR(st.st_mode))
        return base + " is not a folder";
    if (st.st_uid != ::geteuid())
        return base + " belongs to another user";
    return QString();
}

// The fixed folder below `base` when it stands, every level a folder of
// this user and none a link; nothing is made. Else empty, with why.
QString existingOwnFolder(const QString& base, QString& why)
{
    why = whyNotOwnCacheFolder(base);
    if (!why.isEmpty())
        return QString();
    QString folder = base;
    for (const QString& name : ownFolderNames()) {
        folder += "/" + name;
        if (const QString notOwn = whyNotOwnFolder(folder); !notOwn.isEmpty()) {
            why = folder + " " + notOwn;
            return QString();
        }
    }
    return folder;
}

// The fixed folder below `base`, made as far as it is missing (mode 0700).
QString madeOwnFolder(const QString& base, QString& why)
{
    // Nothing is made in another user's folder (root started with that
    // user's $HOME): it would stay root's there.
    why = whyNotOwnPlace(base);
    if (!why.isEmpty())
        return QString();
    if (!QFileInfo::exists(base) && !QDir().mkpath(base)) {
        why = QStringLiteral("cannot make %1").arg(base);
        return QString();
    }
    why = whyNotOwnCacheFolder(base);
    if (!why.isEmpty())
        return QString();
    const QStringList names = ownFolderNames();
    why = makeOwnFolders(base, names);
    if (!why.isEmpty())
        return QString();
    const QString folder = base + "/" + names.join('/');
    if (const QString notOwn = whyNotPrivateFolder(folder); !notOwn.isEmpty()) {
        why = folder + " " + notOwn;
        return QString();
    }
    return folder;
}

bool sameFolder(const QString& a, const QString& b)
{
    return QDir::cleanPath(a) == QDir::cleanPath(b);
}

void addFolder(QStringList& folders, const QString& folder)
{
    for (const QString& f : std::as_const(folders)) {
        if (sameFolder(f, folder))
            return;
    }
    folders << QDir::cleanPath(folder);
}

}  // namespace

QString ownPrivateTempFolder(QString& why)
{
    const QStringList bases = cacheFolders();
    if (bases.isEmpty()) {
        why = QStringLiteral("neither $XDG_CACHE_HOME nor $HOME names an absolute path");
        return QString();
    }
    QStringList passed;
    for (const QString& base : bases) {
        QString whyNot;
        const QString folder = madeOwnFolder(base, whyNot);
        if (!folder.isEmpty()) {
            for (const QString& p : std::as_const(passed))
                qWarning().noquote() << "cache folder passed over:" << p;
            why.clear();
            return folder;
        }
        passed << whyNot;
    }
    why = passed.join("; ");
    return QString();
}

namespace {

// The cache folder below the account's home; empty, with why, without one.
QString accountCacheFolder(QString& why)
{
    const QString home = accountHome();
    if (home.isEmpty()) {
        why =
            qEnvironmentVariableIsSet(kAccountHomeVariable)
                ? QStringLiteral("$%1 names no absolute path").arg(QString::fromLatin1(kAccountHomeVariable))
                : QStringLiteral("the user database names no home for user %1").arg(::getuid());
        return QString();
    }
    // The home itself is never made: a home the database names but that
    // does not stand (a service account's) holds nothing of the user's.
    why = whyNotOwnCacheFolder(home);
    if (!why.isEmpty())
        return QString();
    return home == QStringLiteral("/") ? QStringLiteral("/.cache") : home + "/.cache";
}

}  // namespace

QString accountPrivateTempFolder(QString& why, bool make)
{
    const QString cache = accountCacheFolder(why);
    if (cache.isEmpty())
        return QString();
    const QString folder = make ? madeOwnFolder(cache, why) : existingOwnFolder(cache, why);
    if (!folder.isEmpty())
        why.clear();
    return folder;
}

QStringList existingOwnPrivateTempFolders()
{
    QStringList folders;
    for (const QString& base : cacheFolders()) {
        QString why;
        const QString folder = existingOwnFolder(base, why);
        if (!folder.isEmpty())
            addFolder(folders, folder);
    }
    return folders;
}

QStringList workingFolderPlaces()
{
    QStringList places;
    if (const QString chosen = privateTempFolder(); !chosen.isEmpty())
        places << chosen;
    // Only the temporary location this environment names: $TMPDIR, or the
    // system's folder where $TMPDIR does not serve. Another environment's
    // (the user's own desktop runs, when a test or a script gives this run
    // a $TMPDIR of its own) is left to the runs of that environment.
    const QString tmpdir = QFile::decodeName(qgetenv("TMPDIR"));
    const QString location = whyNotTempLocation(tmpdir).isEmpty() ? tmpdir : systemTempFolder();
    const QString clean = QDir::cleanPath(location);
    const QString named = clean + "/Stelvano-" + QString::number(::getuid());
    if (whyNotOwnFolder(named).isEmpty())
        addFolder(places, named);
    // The fresh folders of runs without a folder of their own.
    for (const QString& name : namesIn(clean, &isFreshFolderName)) {
        struct stat st { };
        if (::lstat(QFile::encodeName(clean + "/" + name).constData(), &st) == 0 && isOwnFreshFolder(st))
            addFolder(places, clean + "/" + name);
    }
    for (const QString& folder : existingOwnPrivateTempFolders())
        addFolder(places, folder);
    return places;
}

namespace {

// Hands the lock of a fresh folder to `freshLock`, or lets go of it.
void handOver(int lock, int* freshLock)
{
    if (freshLock)
        *freshLock = lock;
    else if (lock >= 0)
        ::close(lock);
}

}  // namespace

QString makePrivateTempFolder(const QString& base, bool* fresh, int* freshLock)
{
    QString why;
    bool made = false;
    int lock = -1;
    const QString folder = makePrivateFolder(base, why, made, lock);
    if (fresh)
        *fresh = made;
    handOver(lock, freshLock);
    if (folder.isEmpty())
        qWarning().noquote() << "no private temporary folder under" << base << ":" << why;
    return folder;
}

QString choosePrivateTempFolder(const QString& tmpdir, const QString& systemFolder, QStringList* passedOver,
                                bool* fresh, int* freshLock)
{
    if (fresh)
        *fresh = false;
    if (freshLock)
        *freshLock = -1;
    QStringList places;
    if (!tmpdir.isEmpty())
        places << tmpdir;
    if (tmpdir.isEmpty() || QDir::cleanPath(tmpdir) != QDir::cleanPath(systemFolder))
        places << systemFolder;
    for (const QString& place : places) {
        QString why = whyNotTempLocation(place);
        if (why.isEmpty()) {
            bool made = false;
            int lock = -1;
            const QString folder = makePrivateFolder(place, why, made, lock);
            if (!folder.isEmpty()) {
                if (fresh)
                    *fresh = made;
                handOver(lock, freshLock);
                return folder;
            }
        }
        qWarning().noquote() << (place == tmpdir ? "$TMPDIR" : "temporary folder") << place
                             << "is not used:" << why;
        if (passedOver)
            passedOver->append(place + ": " + why);
    }
    qWarning() << "no temporary location serves: working audio files cannot be made";
    return QString();
}

namespace {

struct Chosen {
    std::mutex mutex;
    bool decided = false;
    QString folder;
    bool fresh = false;  // made for this run alone: it goes at the end
    int lock = -1;       // a fresh folder, open and locked while the run lives
};

Chosen& chosen()
{
    // Never destroyed: the fallback of a termination signal may remove the
    // folder while static objects go.
    static Chosen* const c = new Chosen;
    return *c;
}

}  // namespace

QString privateTempFolder()
{
    Chosen& c = chosen();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.decided) {
        c.decided = true;
        c.folder = choosePrivateTempFolder(QFile::decodeName(qgetenv("TMPDIR")), systemTempFolder(), nullptr,
                                           &c.fresh, &c.lock);
    }
    return c.folder;
}

namespace {

// A run's working folder, locked while its run lives (see lockFolder).
const char* const kMadePrefix = "new-";
const char* const kRunPrefix = "run-";

struct Working {
    std::mutex mutex;
    bool made = false;
    QString folder;
    int lock = -1;  // the open folder, locked
};

Working& working()
{
    // Never destroyed: the fallback of a termination signal may remove the
    // folder while static objects go.
    static Working* const w = new Working;
    return *w;
}

// Makes and locks a run's folder in `base`: its path, or empty with a
// warning; `lock` gets the open, locked folder.
QString makeWorkingFolder(const QString& base, int& lock)
{
    lock = -1;
    if (base.isEmpty())
        return QString();
    const QString folder = makeLockedFolder(base, kMadePrefix, kRunPrefix, lock);
    const int e = errno;
    if (folder.isEmpty())
        qWarning().noquote() << "no working folder in" << base << ":" << systemWord(e);
    else if (lock < 0)
        qWarning().noquote() << "working folder" << folder << "cannot be locked:" << systemWord(e)
                             << "; it is removed at exit but not after a crash";
    return folder;
}

// Removes `folder` after `removeFiles` has removed what it knows; a folder
// that still holds something else stays, with a log line.
bool removeFolder(const QString& folder, const std::function<void(const QString&)>& removeFiles)
{
    if (removeFiles)
        removeFiles(folder);
    if (::rmdir(QFile::encodeName(folder).constData()) == 0)
        return true;
    qWarning().noquote() << "working folder" << folder << "stays:" << systemWord(errno);
    return false;
}

}  // namespace

QString workingFolder()
{
    Working& w = working();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.made) {
        w.made = true;
        w.folder = makeWorkingFolder(privateTempFolder(), w.lock);
        if (!w.folder.isEmpty())
            qInfo().noquote() << "working files in" << w.folder;
    }
    return w.folder;
}

QString privateTempFile(const QString& name)
{
    const QString folder = workingFolder();
    return folder.isEmpty() ? QString() : folder + "/" + name;
}

void removeWorkingFolder(const std::function<void(const QString&)>& removeFiles)
{
    {
        Working& w = working();
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!w.folder.isEmpty())
            removeFolder(w.folder, removeFiles);
        w.folder.clear();
        if (w.lock >= 0)
            ::close(w.lock);
        w.lock = -1;
    }
    // A fresh private folder was this run's alone: nothing of a later run
    // can be in it.
    Chosen& c = chosen();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.fresh || c.folder.isEmpty())
        return;
    if (::rmdir(QFile::encodeName(c.folder).constData()) == 0) {
        c.fresh = false;
        // Let go only once it is gone: no other start sees it unlocked.
        if (c.lock >= 0)
            ::close(c.lock);
        c.lock = -1;
    } else
        qWarning().noquote() << "private temporary folder" << c.folder << "stays:" << systemWord(errno);
}

int removeEndedWorkingFolders(const QString& privateFolder,
                              const std::function<void(const QString&)>& removeFiles)
{
    if (privateFolder.isEmpty())
        return 0;
    // A fresh folder served one run alone, which held its lock while it
    // lived: once the lock can be taken, that run has ended and the folder
    // goes with its working folder.
    int freshLock = -1;
    if (isFreshFolderName(QFileInfo(privateFolder).fileName())) {
        freshLock = lockFolder(QFile::encodeName(privateFolder));
        struct stat st { };
        if (freshLock >= 0 && (::fstat(freshLock, &st) != 0 || !isOwnFreshFolder(st))) {
            ::close(freshLock);
            freshLock = -1;
        }
        if (freshLock < 0)
            return 0;
    }
    const QStringList names = namesIn(
        privateFolder, [](const QString& name) { return name.startsWith(QLatin1String(kRunPrefix)); });
    int removed = 0;
    for (const QString& name : names) {
        const QString folder = privateFolder + "/" + name;
        const QByteArray path = QFile::encodeName(folder);
        struct stat st { };
        if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
            continue;
        // A live run holds its folder's lock (this run's own too: a second
        // open of it is refused as well).
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        qInfo().noquote() << "removing the working folder of a run that has ended:" << folder;
        if (removeFolder(folder, removeFiles))
            ++removed;
        ::close(fd);
    }
    if (freshLock >= 0) {
        if (::rmdir(QFile::encodeName(privateFolder).constData()) != 0) {
            const int e = errno;
            qWarning().noquote() << "fresh temporary folder" << privateFolder << "stays:" << systemWord(e);
        } else {
            qInfo().noquote() << "removed the fresh temporary folder of a run that has ended:"
                              << privateFolder;
        }
        ::close(freshLock);
    }
    return removed;
}

}  // namespace krm::platform
