#pragma once
// Whose folders the program writes into. Its own files (settings, caches,
// kept analyses, the instance lock and socket, working files) go only into
// folders of the user it runs as. `sudo -E` leaves another user's $HOME
// (and XDG folders) in root's environment: files root made there would
// belong to root, and that user's later runs could neither change nor
// remove them (their preferences would silently stop being saved, their
// instance lock could not be made). So a run whose $HOME, or one of whose
// XDG folders, belongs to another user uses the account's own home from
// the user database instead, and says so on the log.
#include <QString>
#include <QStringList>

namespace krm::platform {

// The variable that names another folder in place of the account's home
// (tests: a folder of their own; empty: none).
extern const char* const kAccountHomeVariable;

// The home folder of this user's account as the user database names it
// for the real user id, whatever $HOME says; the folder kAccountHomeVariable
// names instead when that is set. Empty when there is none (no entry, an
// empty variable, not an absolute path).
QString accountHome();

// Why `path` is no place for this user's own files: empty when it is a
// folder of this user (a link there is followed: the user named it), or
// when it does not stand yet and the nearest folder above it that stands
// is this user's, or a shared folder with the sticky bit (such as /tmp),
// where every user makes entries of their own; otherwise the reason
// ("belongs to another user", "is not a folder", ...), naming the folder.
QString whyNotOwnPlace(const QString& path);

// Sets this process's $HOME and XDG folders right, once, before anything
// reads them: a $HOME that belongs to another user is replaced by the
// account's home (unset when that is no folder of this user either), and
// $XDG_CACHE_HOME, $XDG_CONFIG_HOME, $XDG_DATA_HOME and $XDG_STATE_HOME
// are unset where they name a place of another user's, so that the
// defaults below the home serve. Returns one log line for each change,
// naming the folder used in its place and why. Call at the very start of
// `main`, before any thread exists (it changes the environment).
QStringList keepToOwnFolders();

}  // namespace krm::platform
