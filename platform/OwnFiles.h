#pragma once
// Files and folders the program keeps on its own, without the user naming
// them: analyses beside audio files and in the user's cache folder. Nobody
// chose these names, so whatever already stands at one may belong to
// anybody: a link planted there, another user's file in a shared folder, a
// folder. The program writes only where nothing, or a regular file (or
// folder) of this user, stands, and never follows a link at such a name.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace krm::platform {

// Why `path` is no place for a file of the program's own: empty when
// nothing stands there, or a regular file of this user; otherwise the
// reason ("is a symbolic link", "is a folder", "is not a regular file",
// "belongs to another user", or the system's word for a failed look). A
// link at the name is looked at, not followed.
QString whyNotOwnFile(const QString& path);

// Why `path` is no folder of this user: empty when it is a folder (not a
// link) that this user owns; otherwise the reason ("is a symbolic link",
// "is not a folder", "belongs to another user", or the system's word for a
// failed look, also when nothing stands there).
QString whyNotOwnFolder(const QString& path);

// The user's own cache folder: $XDG_CACHE_HOME when it is an absolute path,
// else ~/.cache when $HOME is one, cleaned. A relative value is ignored, as
// the XDG rules say. Empty when neither serves (never the root folder, nor
// the root's or the current folder's ".cache" in its place).
QString userCacheFolder();

// Makes the folders `names` one inside the other under `base` (mode 0700),
// as far as they are missing, and checks that each is a folder of this
// user and not a link. `base` is the user's own choice of place (a link
// there is followed) and is made when missing. Empty on success, else the
// reason, naming the folder.
QString makeOwnFolders(const QString& base, const QStringList& names);

// Removes `path` when it is a regular file of this user; a link or
// anything else there stays. True when it was removed.
bool removeOwnFile(const QString& path);

// Reads `path` whole when it is a regular file of this user of at most
// `limit` bytes, not through a link. False otherwise, with `out` emptied.
bool readOwnFile(const QString& path, qint64 limit, QByteArray& out);

}  // namespace krm::platform
