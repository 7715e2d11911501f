// Which paths count as readable regular files, and why the others do not.
#include "OrdinaryUser.h"
#include "RegularFile.h"
#include "TestUtil.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

using krm::platform::openRegularFileForReading;
using krm::platform::whyNotReadableFile;

namespace {

// This is the system's message for an errno value, which the reason for a missing or unreachable
// path is expected to equal.
QString systemWord(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes four bytes and then sets the permissions, so even mode 0 does not stop the write; it
// fails if any step fails.
bool makeFile(const QString& path, QFile::Permissions permissions)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write("RIFF") == 4 && f.setPermissions(permissions);
}

TEST(RegularFile, OnlyARegularFileThatOpensForReadingIsReadable)
{
    testutil::TempDir dir;
    ASSERT_TRUE(makeFile(dir.path("song.wav"), QFile::ReadOwner | QFile::WriteOwner));
    ASSERT_TRUE(QDir().mkdir(dir.path("folder.wav")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(dir.path("pipe.wav")).constData(), 0600), 0);
    // One link points at song.wav, and the other points at a file that does not exist.
    ASSERT_TRUE(QFile::link(dir.path("song.wav"), dir.path("link.wav")));
    ASSERT_TRUE(QFile::link(dir.path("gone.wav"), dir.path("dangling.wav")));
    struct Case {
        QString path;
        QString why;  // empty: readable
    };
    // An empty reason means readable. Links are followed, so a dangling link is reported as
    // ENOENT. "song.wav/inner.wav" is reported as ENOTDIR, because song.wav is a file and not a
    // folder.
    const Case cases[] = {
        {dir.path("song.wav"), {}},
        {dir.path("link.wav"), {}},
        {dir.path("missing.wav"), systemWord(ENOENT)},
        {dir.path("dangling.wav"), systemWord(ENOENT)},
        {dir.path("folder.wav"), "is a folder"},
        {dir.path("pipe.wav"), "is not a regular file"},  // at once: no writer is waited for
        {"/dev/null", "is not a regular file"},
        {dir.path("song.wav/inner.wav"), systemWord(ENOTDIR)},
        {QString(), "has no name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        EXPECT_EQ(whyNotReadableFile(c.path), c.why);
        // A descriptor must come back exactly when no reason is given, and it is closed again.
        const int fd = openRegularFileForReading(c.path);
        EXPECT_EQ(fd >= 0, c.why.isEmpty());
        if (fd >= 0)
            ::close(fd);
    }
}

TEST(RegularFile, ReadPermissionIsJudgedByTheSystemForThisUser)
{
    // Not by the mode bits: root may read a file of mode 0, an ordinary
    // user may not.
    testutil::TempDir dir;
    const QString open = dir.path("open.wav"), closed = dir.path("closed.wav");
    ASSERT_TRUE(makeFile(open, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    // With mode 0, only root can read this file.
    ASSERT_TRUE(makeFile(closed, {}));
    if (::geteuid() == 0) {
        EXPECT_EQ(whyNotReadableFile(closed), QString()) << "root reads it";
    }
    // For this scope, other users may pass through the temporary folder and its parents, so the
    // child run as user 65534 reaches both files.
    const ordinaryuser::Reachable reachable(QFileInfo(open).path());
    // 1 means the check held as an ordinary user; -1 would mean the child could not become that
    // user.
    EXPECT_EQ(ordinaryuser::run([&] { return whyNotReadableFile(open).isEmpty(); }), 1);
    EXPECT_EQ(ordinaryuser::run([&] { return whyNotReadableFile(closed) == systemWord(EACCES); }), 1);
}

}  // namespace
