#pragma once
// Checks that must see what an ordinary user sees. Root reads and writes
// whatever the mode bits say, so a test running as root asks an ordinary
// user in a child process: the unprivileged user 65534.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace ordinaryuser {

constexpr uid_t kUser = 65534;

// Runs `check` as an ordinary user: in this process when it is not root,
// else in a child that drops to kUser first. 1 when it answered true, 0
// when false, -1 when the child could not become that user or died.
inline int run(const std::function<bool()>& check)
{
    if (::geteuid() != 0)
        return check() ? 1 : 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0)
            ::_exit(3);
        ::_exit(check() ? 1 : 0);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) > 1)
        return -1;
    return WEXITSTATUS(status);
}

// While it lives, every user may pass through the folders from `folder` up
// to the root (the test's private folders are 0700), so that the child of
// run() reaches the files inside; the modes are put back at the end.
class Reachable {
public:
    explicit Reachable(const QString& folder)
    {
        for (QString f = QFileInfo(folder).absoluteFilePath(); !f.isEmpty() && f != "/";
             f = QFileInfo(f).path()) {
            struct stat st { };
            const QByteArray path = QFile::encodeName(f);
            if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && !(st.st_mode & S_IXOTH) &&
                ::chmod(path.constData(), (st.st_mode & 07777) | S_IXOTH) == 0)
                m_changed.emplace_back(path, st.st_mode & 07777);
        }
    }
    ~Reachable()
    {
        for (const auto& [path, mode] : m_changed)
            ::chmod(path.constData(), mode);
    }
    Reachable(const Reachable&) = delete;
    Reachable& operator=(const Reachable&) = delete;

private:
    std::vector<std::pair<QByteArray, mode_t>> m_changed;
};

}  // namespace ordinaryuser
