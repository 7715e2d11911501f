/*
 * Keeps the program's preferences in an INI file under the generic data location. Every read and
 * write opens a fresh KRMprotoSettings, so each call sees the file as it currently is. Folder
 * reads fall back to a standard location when the stored path is no longer a folder. Every write
 * is synced at once, and a failed write is explained on the warning log by walking the file system
 * up from the settings folder. Window geometry is read key by key, and a saved screen counts only
 * when its available area is unchanged.
 */
#include "KRMprotoSettings.h"

#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScreen>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kProduct = "Stelvano";

// Empty when the platform reports no location of that kind.
QString firstLocation(QStandardPaths::StandardLocation kind)
{
    const QStringList all = QStandardPaths::standardLocations(kind);
    return all.isEmpty() ? QString() : all.first();
}

QString existingFolderOr(const QString& folder, QStandardPaths::StandardLocation fallback)
{
    // A stored path that is empty, missing or a plain file gives way to the fallback, which may
    // itself be empty.
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        return folder;
    return firstLocation(fallback);
}

QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the settings file `file` could not be written, as far as the file
// system tells: the first level on its way that is no folder, a folder
// that cannot be made or written in, a file that cannot be written.
QString whyNotWritten(const QString& file, QSettings::Status status)
{
    const QString folder = QFileInfo(file).path();
    QString at = folder;
    struct stat st { };
    // Climbs while the path does not exist: for a missing a/b/c under an existing a, it stops at
    // a. Any other error, or reaching a path that is its own parent, ends the walk with the
    // system's message.
    while (::stat(QFile::encodeName(at).constData(), &st) != 0) {
        if ((errno != ENOENT && errno != ENOTDIR) || at == QFileInfo(at).path())
            return at + ": " + systemWord(errno);
        at = QFileInfo(at).path();
    }
    // The nearest existing level must be a folder for anything below it to be made.
    if (!S_ISDIR(st.st_mode))
        return at + " is not a folder";
    // Asked with this process's own ids, as the writes themselves are.
    if (::faccessat(AT_FDCWD, QFile::encodeName(at).constData(), W_OK | X_OK, AT_EACCESS) != 0)
        return (at == folder ? QStringLiteral("no file can be made in %1: %2")
                             : QStringLiteral("%1 cannot be made in %2: %3").arg(folder))
            .arg(at, systemWord(errno));
    // An existing file must be a regular, writable file; a file that does not exist yet is no
    // obstacle.
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return file + " is not a regular file";
        if (::faccessat(AT_FDCWD, QFile::encodeName(file).constData(), W_OK, AT_EACCESS) != 0)
            return file + " cannot be written: " + systemWord(errno);
    }
    // When the file system shows nothing wrong, the QSettings status alone decides the text.
    return status == QSettings::FormatError ? QStringLiteral("its contents cannot be read as settings")
                                            : QStringLiteral("the file could not be written");
}

}  // namespace

KRMprotoSettings::KRMprotoSettings() : QSettings(settingsFilePath(), QSettings::IniFormat)
{ }

QString KRMprotoSettings::settingsFilePath()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    const QChar separator = QDir::separator();
    // Trailing separators are chopped so the joins below never double a slash; the path then adds
    // two fixed folder levels and an .ini named after kProduct.
    while (data.endsWith(separator))
        data.chop(1);
    return data + "/Tanvek/" + kProduct + "/" + kProduct + ".ini";
}

QVariant KRMprotoSettings::readVariant(const QString& group, const QString& key)
{
    // A new object per call reads the file afresh; a missing key gives an invalid QVariant, which
    // reads as an empty string, 0 or false.
    KRMprotoSettings s;
    s.beginGroup(group);
    const QVariant v = s.value(key);
    s.endGroup();
    return v;
}

QString KRMprotoSettings::readString(const QString& group, const QString& key)
{
    return readVariant(group, key).toString();
}

int KRMprotoSettings::readInt(const QString& group, const QString& key)
{
    return readVariant(group, key).toInt();
}

void KRMprotoSettings::writeVariant(const QString& group, const QString& key, const QVariant& value)
{
    KRMprotoSettings s;
    s.beginGroup(group);
    s.setValue(key, value);
    s.endGroup();
    // Written now, and a write that failed is told: the preference would
    // otherwise be lost without a word.
    s.sync();
    // status() reports the outcome of the sync; whyNotWritten turns a failure into a reason that
    // names the file-system level at fault.
    if (s.status() != QSettings::NoError)
        qWarning().noquote() << QStringLiteral("preference not saved: %1/%2 in %3: %4")
                                    .arg(group, key, s.fileName(), whyNotWritten(s.fileName(), s.status()));
}

void KRMprotoSettings::writeString(const QString& group, const QString& key, const QString& value)
{
    writeVariant(group, key, value);
}

void KRMprotoSettings::writeInt(const QString& group, const QString& key, int value)
{
    writeVariant(group, key, value);
}

QString KRMprotoSettings::existingFolderOrDocuments(const QString& folder)
{
    return existingFolderOr(folder, QStandardPaths::DocumentsLocation);
}

QString KRMprotoSettings::existingFolderOrMusic(const QString& folder)
{
    return existingFolderOr(folder, QStandardPaths::MusicLocation);
}

QString KRMprotoSettings::getProjectFilePath()
{
    // A stored folder that has since vanished yields the documents folder.
    return existingFolderOrDocuments(readString("Project", "ProjectFilePath"));
}

void KRMprotoSettings::setProjectFilePath(const QString& folder)
{
    writeString("Project", "ProjectFilePath", folder);
}

QString KRMprotoSettings::getAudioFilePath()
{
    // Falls back to the music folder instead.
    return existingFolderOrMusic(readString("Audio", "AudioFilePath"));
}

void KRMprotoSettings::setAudioFilePath(const QString& folder)
{
    writeString("Audio", "AudioFilePath", folder);
}

QString KRMprotoSettings::getAudioDeviceName()
{
    // Returned as stored, with no existence check; empty when it was never set.
    return readString("Audio", "AudioDeviceName");
}

void KRMprotoSettings::setAudioDeviceName(const QString& name)
{
    writeString("Audio", "AudioDeviceName", name);
}

QString KRMprotoSettings::getAudioStyleFilePath()
{
    return existingFolderOrDocuments(readString("Audio", "AudioStyleFilePath"));
}

void KRMprotoSettings::setAudioStyleFilePath(const QString& folder)
{
    writeString("Audio", "AudioStyleFilePath", folder);
}

bool KRMprotoSettings::getManualDefault()
{
    // A missing key reads as false.
    return readVariant("ParameterInfo", "ManualDefault").toBool();
}

void KRMprotoSettings::setManualDefault(bool on)
{
    writeVariant("ParameterInfo", "ManualDefault", on);
}

bool KRMprotoSettings::getTimeStretchDefault()
{
    return readVariant("ParameterInfo", "TimeStretchDefault").toBool();
}

void KRMprotoSettings::setTimeStretchDefault(bool on)
{
    writeVariant("ParameterInfo", "TimeStretchDefault", on);
}

QRect KRMprotoSettings::readRect(const WindowGeometryKeys& keys)
{
    // Four separate reads, each opening the file; a missing key gives 0 for that coordinate.
    return QRect(readInt(keys.group, keys.geometryX), readInt(keys.group, keys.geometryY),
                 readInt(keys.group, keys.geometryW), readInt(keys.group, keys.geometryH));
}

QRect KRMprotoSettings::readScreenRect(const WindowGeometryKeys& keys)
{
    return QRect(readInt(keys.group, keys.screenGeometryX), readInt(keys.group, keys.screenGeometryY),
                 readInt(keys.group, keys.screenGeometryW), readInt(keys.group, keys.screenGeometryH));
}

bool KRMprotoSettings::savedScreenUnchanged(const WindowGeometryKeys& keys, QRect& available)
{
    // Screens are queried only in a GUI application; a plain QCoreApplication, or none at all,
    // gives false.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return false;
    const QList<QScreen*> screens = QGuiApplication::screens();
    // A missing screen number reads as 0, the first screen.
    const int saved = readInt(keys.group, keys.screenNumber);
    // A negative number names no screen either.
    if (saved < 0 || screens.size() <= saved)
        return false;
    const QRect now = screens.at(saved)->availableGeometry();
    const QRect then = readScreenRect(keys);
    // Compared edge by edge, so any move or resize of the screen's available area since saving,
    // such as a panel added, rejects the saved screen.
    if (now.left() != then.left() || now.top() != then.top() || now.right() != then.right() ||
        now.bottom() != then.bottom())
        return false;
    // available is written only here; every false return leaves it unchanged.
    available = now;
    return true;
}
