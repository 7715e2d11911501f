#pragma once
// The program's private folder for working audio files ("KRM_temp.wav" and
// the per-section "KRM_temp_<section>.wav"), in a folder of each run's own
// inside it (workingFolder below). Fixed names in the shared
// temporary folder would collide with other users' files and could be
// pre-planted as symbolic links, so the files live in
//   <temporary location>/Stelvano-<user id>, mode 0700.
// An existing folder of that name is used only when it is a real directory
// (not a link) owned by this user; its mode is tightened to 0700. Otherwise a
// fresh private folder (mkdtemp) serves the run.
//
// The temporary location is the folder $TMPDIR names when this process can
// make files there, else the system's own temporary folder (/tmp). A $TMPDIR
// that is missing, relative, not a folder, or not writable and searchable is
// passed over with a warning that names it and says why; neither the root
// folder nor the current folder ever stands in for it. When no location
// serves, there is no private folder: work that needs one is refused, and
// the log names each folder tried and its cause.
#include <QString>
#include <QStringList>
#include <functional>

namespace krm::platform {

// The system's own temporary folder, tried when $TMPDIR does not serve.
extern const char* const kSystemTempFolder;

// Why `folder` cannot take this process's temporary files: empty when it is
// an absolute path to a folder (a link to one is followed) in which this
// process may make files (write and search permission, as the system judges
// them for this process, root included); otherwise the reason ("is not an
// absolute path", "is not a folder", or the system's word).
QString whyNotTempLocation(const QString& folder);

// The private folder of this process, decided on the first call (from
// $TMPDIR and kSystemTempFolder) and the same for the rest of the process;
// empty when no location serves. Safe to call from any thread.
QString privateTempFolder();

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
// Nothing happens when the folder was never made. Any thread.
void removeWorkingFolder(const std::function<void(const QString&)>& removeFiles);

// The working folders in `privateFolder` whose run has ended (no process
// holds their lock; a run killed or crashed leaves its folder behind): each
// is locked, given to `removeFiles`, and removed when nothing else is in
// it. The folders of runs that still live, this run's own among them, are
// never touched. Returns how many were removed.
int removeEndedWorkingFolders(const QString& privateFolder,
                              const std::function<void(const QString&)>& removeFiles);

// The decision of privateTempFolder() for a given environment: the private
// folder under `tmpdir` (the value of $TMPDIR; empty for unset) when it
// serves, else under `systemFolder`; empty when neither does. Each place
// passed over is logged and, when `passedOver` is given, appended to it as
// "<folder>: <reason>". Does not touch the value privateTempFolder() keeps.
QString choosePrivateTempFolder(const QString& tmpdir, const QString& systemFolder,
                                QStringList* passedOver = nullptr);

// The private folder under `base` (made or taken over as above); empty, with
// a warning naming `base` and the cause, when none can be made there (also
// for an empty `base`).
QString makePrivateTempFolder(const QString& base);

}  // namespace krm::platform
