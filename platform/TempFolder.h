#pragma once
// The program's private folder for working audio files ("KRM_temp.wav" and
// the per-section "KRM_temp_<section>.wav"), in a folder of each run's own
// inside it (workingFolder below). Fixed names in the shared temporary folder
// would collide with other users' files and could be pre-planted as
// symbolic links, so the working files live in
//   <temporary location>/Stelvano-<user id>, mode 0700.
// An existing folder of that name is used only when it is a real directory
// (not a link) owned by this user; its mode is tightened to 0700. When
// anything else stands there (another user may make that name first in a
// shared folder), the user's own
//   <cache folder>/Tanvek/Stelvano/tmp, mode 0700
// serves in its place, the cache folder being $XDG_CACHE_HOME when it is an
// absolute path and serves, else ~/.cache. Nothing that stands at the taken
// name is followed, written or removed. Only when that folder cannot be had
// either (no home, or something not this user's own in the way) does a
// fresh folder, Stelvano-XXXXXX (mkdtemp), serve the run; it goes at the
// run's end, and is locked while the run lives (as a working folder is, see
// workingFolder), so that after a run killed outright a later start finds
// it unlocked and removes it with the run's working folder. Since
// which of these serves may change between runs as other users make and
// remove names in the shared folder, the clean-up of ended runs looks in
// every one of them that this run's environment names
// (workingFolderPlaces).
//
// The same fixed folder below the account's home (accountPrivateTempFolder)
// holds an instance lock and socket; the instance's choice of folders is
// Tessaro's (platform/singleinstance/InstancePlaces.h).
//
// The temporary location is the folder $TMPDIR names when this process can
// make files there, else the system's own temporary folder (/tmp). A $TMPDIR
// that is missing, relative, not a folder, or not writable and searchable is
// passed over with a warning that names it and says why; neither the root
// folder nor the current folder ever stands in for it. When no location
// serves, there is no private folder: work that needs one is refused, and
// the log names each folder tried and its cause.
#include "OwnHome.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace krm::platform {

// The system's own temporary folder, tried when $TMPDIR does not serve.
extern const char* const kSystemTempFolder;

// The variable that names another folder in place of kSystemTempFolder
// (tests: a folder of their own, so that no test reaches the user's
// /tmp/Stelvano-<user id>).
extern const char* const kSystemTempVariable;

// kSystemTempFolder, or the folder kSystemTempVariable names when set.
QString systemTempFolder();

// Why `folder` cannot take this process's temporary files: empty when it is
// an absolute path to a folder (a link to one is followed) in which this
// process may make files (write and search permission, as the system judges
// them for this process, root included); otherwise the reason ("is not an
// absolute path", "is not a folder", or the system's word).
QString whyNotTempLocation(const QString& folder);

// The private folder of this process, decided on the first call (from
// $TMPDIR, systemTempFolder() and the user's cache folder) and the same for
// the rest of the process; empty when no location serves. Safe to call
// from any thread.
QString privateTempFolder();

// The fixed private folder in the user's own cache folder (see above),
// made as far as it is missing: below $XDG_CACHE_HOME when that is an
// absolute path and the folder can be had there, else below ~/.cache. The
// cache folder itself (a link there is followed: the user named it) must be
// this user's, and every level below it a folder of this user, not a link.
// Empty, with the cause in `why`, when it cannot be had.
QString ownPrivateTempFolder(QString& why);

// The fixed private folders that stand now in the user's cache folders
// ($XDG_CACHE_HOME's, ~/.cache's), checked as above; nothing is made.
QStringList existingOwnPrivateTempFolders();

// The fixed private folder below the account's home,
// <accountHome()>/.cache/Tanvek/Stelvano/tmp, checked as
// ownPrivateTempFolder's is (every level this user's, not a link; the last
// of mode 0700), and with `make` made as far as it is missing (the home
// itself never is). It depends on the user alone, so every start of the
// user, whatever its environment, finds the same one. Empty, with the
// cause in `why`, when it does not stand or cannot be had.
QString accountPrivateTempFolder(QString& why, bool make = true);

// Every folder in which a run of this user with this environment may have
// left its working folder: privateTempFolder() (decided by this call when
// not yet), the folder of this user named Stelvano-<user id> in the
// temporary location this environment names ($TMPDIR, or the system's
// folder where $TMPDIR does not serve; never both), the fresh folders of
// this user's runs there (Stelvano-XXXXXX, mode 0700), and the fixed
// private folders that stand now in the cache folders it names. Only
// folders of this user (not links) are named; nothing else is made.
QStringList workingFolderPlaces();

// This run's own folder for its working files, inside privateTempFolder()
// (which every run of the program by this user shares): "run-XXXXXX",
// made on the first call and marked as in use for as long as this process
// lives, by a lock on the folder that the system lets go of when the
// process ends, however it ends. Empty when there is no private folder or
// the folder cannot be made. The same for the rest of the process; any
// thread.
QString workingFolder();

// `name` in this run's working folder: workingFolder() + "/" + name, or
// empty when there is none, so that creating or opening it fails instead
// of reaching the root folder.
QString privateTempFile(const QString& name);

// Removes this run's working folder, at exit: `removeFiles(folder)` removes
// the files the program knows it made there, then the folder goes when
// nothing else is in it, and workingFolder() is empty from then on.
// Nothing happens when the folder was never made. A fresh private folder
// made for this run alone (see above) goes too when it is empty by then.
// Any thread.
void removeWorkingFolder(const std::function<void(const QString&)>& removeFiles);

// The working folders in `privateFolder` whose run has ended (no process
// holds their lock; a run killed or crashed leaves its folder behind): each
// is locked, given to `removeFiles`, and removed when nothing else is in
// it. The folders of runs that still live, this run's own among them, are
// never touched. When `privateFolder` is a fresh folder (named
// Stelvano-XXXXXX, this user's, mode 0700) it is looked into only when the
// run it served has ended (its lock can be taken), and then goes too when
// nothing else is in it. Returns how many working folders were removed.
int removeEndedWorkingFolders(const QString& privateFolder,
                              const std::function<void(const QString&)>& removeFiles);

// The decision of privateTempFolder() for a given environment: the private
// folder under `tmpdir` (the value of $TMPDIR; empty for unset) when it
// serves, else under `systemFolder`; empty when neither does. Each place
// passed over is logged and, when `passedOver` is given, appended to it as
// "<folder>: <reason>". `fresh`, when given, tells whether the folder is a
// fresh one for this run alone; such a folder is made locked, and
// `freshLock`, when given, gets the open, locked folder (else -1; also where
// the file system has no locks) to close once the folder may go: without
// it, the lock goes at once. Does not touch the value privateTempFolder()
// keeps.
QString choosePrivateTempFolder(const QString& tmpdir, const QString& systemFolder,
                                QStringList* passedOver = nullptr, bool* fresh = nullptr,
                                int* freshLock = nullptr);

// The private folder for the temporary location `base` (made, taken over,
// or in its place the user's own or a fresh one, as above); empty, with a
// warning naming `base` and the cause, when none can be made (also for an
// empty `base`). `fresh` and `freshLock` as for choosePrivateTempFolder.
QString makePrivateTempFolder(const QString& base, bool* fresh = nullptr, int* freshLock = nullptr);

}  // namespace krm::platform
