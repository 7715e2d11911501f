#pragma once
// Folders the platform tests make and look at: of a mode and owner, the
// user's fixed name in a temporary location, the working folder of the
// process for a while.
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/stat.h>
#include <unistd.h>

namespace testfolders {

// The mode bits of what stands at `p` (not through a link); 0 when nothing.
inline mode_t modeOf(const QString& p)
{
    struct stat st { };
    return ::lstat(QFile::encodeName(p).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The user's fixed private folder in the temporary location `base`.
inline QString namedFolder(const QString& base)
{
    return base + "/Stelvano-" + QString::number(::getuid());
}

// Makes `path` (and what is missing above it), then gives it `mode` and
// `owner` (another owner than this process's only as root).
inline bool makeFolder(const QString& path, mode_t mode, uid_t owner = ::geteuid())
{
    const QByteArray p = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chmod(p.constData(), mode) == 0 &&
           (owner == ::geteuid() || ::chown(p.constData(), owner, owner) == 0);
}

// While it lives, the process works in `folder`.
class WorkingIn {
public:
    explicit WorkingIn(const QString& folder) : m_saved(QDir::currentPath()) { QDir::setCurrent(folder); }
    ~WorkingIn() { QDir::setCurrent(m_saved); }
    WorkingIn(const WorkingIn&) = delete;
    WorkingIn& operator=(const WorkingIn&) = delete;

private:
    QString m_saved;
};

}  // namespace testfolders
