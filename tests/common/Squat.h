#pragma once
// What another local user can leave at a free name in a shared folder
// (a "squat") before this user's program makes it, and a way to see that
// nothing of it changed.
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace squat {

// The user the squats belong to: the unprivileged user.
constexpr uid_t kOtherUser = 65534;

// What stands at `path`: kind, owner, mode, a link's target and a folder's
// entries; "nothing" when nothing does.
inline QString stateOf(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "nothing";
    QString state =
        QString("%1 uid %2 mode %3").arg(st.st_mode & S_IFMT).arg(st.st_uid).arg(st.st_mode & 07777, 0, 8);
    if (S_ISLNK(st.st_mode))
        state += " -> " + QFile::symLinkTarget(path);
    else if (S_ISDIR(st.st_mode))
        state += " [" +
                 QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).join(',') + "]";
    return state;
}

// Leaves a squat of `kind` at `path`: "link" (to the folder `elsewhere`,
// mode 0700, made with a run's folder and a working file inside), "file",
// or "folder"
// (kOtherUser's, open to all, with a run's folder and a working file
// inside, to lure a clean-up; root only). True when made.
inline bool make(const QString& kind, const QString& path, const QString& elsewhere)
{
    if (kind == "file")
        return QFile(path).open(QIODevice::WriteOnly);
    const QString folder = kind == "link" ? elsewhere : path;
    if (!QDir().mkpath(folder + "/run-theirs") ||
        !QFile(folder + "/run-theirs/KRM_temp.wav").open(QIODevice::WriteOnly))
        return false;
    // A link's target is private, as a runtime folder is: whoever follows
    // the link to check it finds nothing to tighten.
    if (kind == "link")
        return ::chmod(QFile::encodeName(elsewhere).constData(), 0700) == 0 && QFile::link(elsewhere, path);
    for (const QString& p : {folder + "/run-theirs/KRM_temp.wav", folder + "/run-theirs", folder}) {
        if (::chown(QFile::encodeName(p).constData(), kOtherUser, kOtherUser) != 0)
            return false;
    }
    return ::chmod(QFile::encodeName(folder).constData(), 0777) == 0;
}

}  // namespace squat
