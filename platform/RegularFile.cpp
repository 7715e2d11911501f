#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krm::platform {

namespace {

// The descriptor of openRegularFileForReading, or -1 with the reason in
// `why`.
int openForReading(const QString& path, QString& why)
{
    if (path.isEmpty()) {
        why = QStringLiteral("has no name");
        return -1;
    }
    // Non-blocking so that opening a pipe returns at once; the mode is
    // checked on the descriptor, then reading is made blocking again.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat st { };
    if (::fstat(fd, &st) != 0) {
        why = QString::fromLocal8Bit(std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
        why = QStringLiteral("is a folder");
    } else if (!S_ISREG(st.st_mode)) {
        why = QStringLiteral("is not a regular file");
    } else {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
            return fd;
        why = QString::fromLocal8Bit(std::strerror(errno));
    }
    ::close(fd);
    return -1;
}

}  // namespace

int openRegularFileForReading(const QString& path)
{
    QString why;
    return openForReading(path, why);
}

QString whyNotReadableFile(const QString& path)
{
    QString why;
    const int fd = openForReading(path, why);
    if (fd < 0)
        return why;
    ::close(fd);
    return QString();
}

bool openRegularFile(QFile& file)
{
    const int fd = openRegularFileForReading(file.fileName());
    if (fd < 0)
        return false;
    struct stat checked { };
    const bool statted = ::fstat(fd, &checked) == 0;
    ::close(fd);
    // Opened by name so that the file keeps its name (opening a QFile on a
    // descriptor forgets it); then confirmed to be the file just checked.
    if (!statted || !file.open(QIODevice::ReadOnly))
        return false;
    struct stat opened { };
    if (::fstat(file.handle(), &opened) != 0 || opened.st_dev != checked.st_dev ||
        opened.st_ino != checked.st_ino) {
        file.close();
        return false;
    }
    return true;
}

}  // namespace krm::platform
