#include "OrdinaryUser.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using krm::platform::choosePrivateTempFolder;
using krm::platform::makePrivateTempFolder;

namespace {

mode_t modeOf(const QString& p)
{
    struct stat st { };
    EXPECT_EQ(::lstat(QFile::encodeName(p).constData(), &st), 0);
    return st.st_mode & 07777;
}

QString namedFolder(const QString& base)
{
    return base + "/Stelvano-" + QString::number(::getuid());
}

// The one working file these tests make.
void removeWorkingFile(const QString& folder)
{
    QFile::remove(folder + "/KRM_temp.wav");
}

}  // namespace

TEST(TempFolder, CreatesThePrivateFolderWithMode0700AndReusesIt)
{
    QTemporaryDir base;
    const QString f = makePrivateTempFolder(base.path());
    EXPECT_EQ(f, namedFolder(base.path()));
    EXPECT_EQ(modeOf(f), 0700u);
    ::chmod(QFile::encodeName(f).constData(), 0755);
    EXPECT_EQ(makePrivateTempFolder(base.path()), f);
    EXPECT_EQ(modeOf(f), 0700u) << "an existing own folder gets its mode tightened";
}

TEST(TempFolder, ASymlinkOrAFileUnderTheNameIsNotUsed)
{
    for (const bool asLink : {true, false}) {
        SCOPED_TRACE(asLink ? "symlink" : "regular file");
        QTemporaryDir base, elsewhere;
        const QString named = namedFolder(base.path());
        if (asLink)
            ASSERT_TRUE(QFile::link(elsewhere.path(), named));
        else
            ASSERT_TRUE(QFile(named).open(QIODevice::WriteOnly));
        const QString f = makePrivateTempFolder(base.path());
        EXPECT_NE(f, named);
        EXPECT_TRUE(f.startsWith(base.path() + "/Stelvano-"));
        EXPECT_TRUE(QFileInfo(f).isDir());
        EXPECT_FALSE(QFileInfo(f).isSymLink());
        EXPECT_EQ(modeOf(f), 0700u);
    }
}

TEST(TempFolder, AnotherUsersFolderUnderTheNameIsNotUsed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can make a folder that another user owns";
    QTemporaryDir base;
    const QString named = namedFolder(base.path());
    ASSERT_TRUE(QDir().mkdir(named));
    ASSERT_EQ(::chown(QFile::encodeName(named).constData(), 65534, 65534), 0);
    const QString f = makePrivateTempFolder(base.path());
    EXPECT_NE(f, named);
    EXPECT_TRUE(f.startsWith(base.path() + "/Stelvano-"));
    EXPECT_EQ(modeOf(f), 0700u);
}

namespace {

// What a chosen folder must be: a private folder of this user (mode 0700)
// directly inside `location`, never inside the root or the current folder.
void expectPrivateFolderIn(const QString& folder, const QString& location)
{
    EXPECT_EQ(QFileInfo(folder).path(), location) << folder.toStdString();
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo(folder).isSymLink());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_NE(QFileInfo(folder).path(), "/");
    EXPECT_NE(QFileInfo(folder).path(), QDir::currentPath());
}

}  // namespace

TEST(TempFolder, ATmpdirThatCannotServeGivesWayToTheSystemFolder)
{
    // `system` stands in for /tmp: sticky and open to all, as /tmp is.
    QTemporaryDir root;
    const QString system = root.filePath("system"), own = root.filePath("own"), file = root.filePath("file");
    ASSERT_TRUE(QDir().mkdir(system) && QDir().mkdir(own));
    ASSERT_EQ(::chmod(QFile::encodeName(system).constData(), 01777), 0);
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    struct Case {
        const char* what;
        QString tmpdir;
        QString location;
        QString passedOver;  // the reason $TMPDIR is not used; empty: it is, or unset
    };
    const Case cases[] = {
        {"unset", QString(), system, {}},
        {"a usable folder", own, own, {}},
        {"missing", root.filePath("missing/tmp"), system, QString::fromLocal8Bit(std::strerror(ENOENT))},
        {"a file", file, system, "is not a folder"},
        {"the current folder, relative", ".", system, "is not an absolute path"},
        {"a relative name", "tmp", system, "is not an absolute path"},
        {"the system folder itself", system + "/", system, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QStringList passed;
        const QString folder = choosePrivateTempFolder(c.tmpdir, system, &passed);
        expectPrivateFolderIn(folder, c.location);
        EXPECT_EQ(passed,
                  c.passedOver.isEmpty() ? QStringList() : QStringList {c.tmpdir + ": " + c.passedOver});
    }
}

TEST(TempFolder, AnUnwritableTmpdirGivesWayForAnOrdinaryUser)
{
    // Root may write into any folder, so an ordinary user is asked.
    QTemporaryDir root;
    const QString system = root.filePath("system"), readOnly = root.filePath("read-only");
    ASSERT_TRUE(QDir().mkdir(system) && QDir().mkdir(readOnly));
    ASSERT_EQ(::chmod(QFile::encodeName(system).constData(), 01777), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(readOnly).constData(), 0555), 0);
    const ordinaryuser::Reachable reachable(root.path());
    EXPECT_EQ(ordinaryuser::run([&] {
                  QStringList passed;
                  const QString folder = choosePrivateTempFolder(readOnly, system, &passed);
                  return QFileInfo(folder).path() == system && QFileInfo(folder).isDir() &&
                         passed ==
                             QStringList {readOnly + ": " + QString::fromLocal8Bit(std::strerror(EACCES))};
              }),
              1);
}

TEST(TempFolder, WithoutAUsableLocationThereIsNoFolder)
{
    QTemporaryDir root;
    const QString tmpdir = root.filePath("gone/tmp"), system = root.filePath("also-gone");
    QStringList passed;
    EXPECT_EQ(choosePrivateTempFolder(tmpdir, system, &passed), QString());
    const QString missing = QString::fromLocal8Bit(std::strerror(ENOENT));
    EXPECT_EQ(passed, (QStringList {tmpdir + ": " + missing, system + ": " + missing}));
    EXPECT_EQ(makePrivateTempFolder(QString()), QString()) << "never the root or the current folder";
    EXPECT_EQ(makePrivateTempFolder(root.filePath("gone")), QString());
}

TEST(TempFolder, TheProcessesFolderLiesInItsTmpdir)
{
    // The test programs set $TMPDIR to a folder of their own.
    const QString tmpdir = QDir::cleanPath(QFile::decodeName(qgetenv("TMPDIR")));
    ASSERT_FALSE(tmpdir.isEmpty());
    const QString folder = krm::platform::privateTempFolder();
    expectPrivateFolderIn(folder, tmpdir);

    // The run's working folder lies in it, locked while the run lives: the
    // clean-up of ended runs leaves it alone. At exit it goes, and no file
    // is named in it any more.
    const QString working = krm::platform::workingFolder();
    ASSERT_EQ(QFileInfo(working).path(), folder);
    EXPECT_TRUE(QFileInfo(working).fileName().startsWith("run-")) << working.toStdString();
    EXPECT_EQ(modeOf(working), 0700u);
    EXPECT_EQ(krm::platform::workingFolder(), working) << "the same for the whole run";
    EXPECT_EQ(krm::platform::privateTempFile("KRM_temp.wav"), working + "/KRM_temp.wav");
    ASSERT_TRUE(QFile(working + "/KRM_temp.wav").open(QIODevice::WriteOnly));
    EXPECT_EQ(krm::platform::removeEndedWorkingFolders(folder, removeWorkingFile), 0);
    EXPECT_TRUE(QFileInfo::exists(working + "/KRM_temp.wav"));

    krm::platform::removeWorkingFolder(removeWorkingFile);
    EXPECT_FALSE(QFileInfo::exists(working));
    EXPECT_EQ(krm::platform::workingFolder(), QString());
    EXPECT_EQ(krm::platform::privateTempFile("KRM_temp.wav"), QString());
}

TEST(TempFolder, OnlyTheWorkingFoldersOfEndedRunsAreRemoved)
{
    QTemporaryDir base;
    const QString f = base.path();
    const auto folderWith = [&](const QString& name, const QStringList& files) {
        EXPECT_TRUE(QDir(f).mkdir(name)) << name.toStdString();
        for (const QString& file : files)
            EXPECT_TRUE(QFile(f + "/" + name + "/" + file).open(QIODevice::WriteOnly)) << file.toStdString();
        return f + "/" + name;
    };
    // Runs that have ended: one whose folder holds only working files, and
    // one that holds a file the program does not know (it stays, with it).
    const QString ended = folderWith("run-ended1", {"KRM_temp.wav"});
    const QString kept = folderWith("run-ended2", {"KRM_temp.wav", "notes.txt"});
    // A run that lives holds its folder's lock; another process's hold
    // looks the same, as the lock belongs to the open folder.
    const QString live = folderWith("run-live01", {"KRM_temp.wav"});
    const int held = ::open(QFile::encodeName(live).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    // Never looked into: a folder still being made (not yet locked), a link
    // to a folder, a file under a run's name.
    const QString making = folderWith("new-making", {"KRM_temp.wav"});
    const QString target = folderWith("elsewhere", {"KRM_temp.wav"});
    ASSERT_TRUE(QFile::link(target, f + "/run-link01"));
    ASSERT_TRUE(QFile(f + "/run-file01").open(QIODevice::WriteOnly));

    QStringList given;
    const auto removeFiles = [&](const QString& folder) {
        given << QFileInfo(folder).fileName();
        removeWorkingFile(folder);
    };
    EXPECT_EQ(krm::platform::removeEndedWorkingFolders(f, removeFiles), 1);
    given.sort();
    EXPECT_EQ(given, QStringList({"run-ended1", "run-ended2"}));
    EXPECT_FALSE(QFileInfo::exists(ended));
    EXPECT_EQ(QDir(kept).entryList(QDir::Files), QStringList({"notes.txt"}));
    for (const QString& stays : {live, making, target})
        EXPECT_TRUE(QFileInfo::exists(stays + "/KRM_temp.wav")) << stays.toStdString();
    EXPECT_TRUE(QFileInfo(f + "/run-link01").isSymLink());
    EXPECT_TRUE(QFileInfo(f + "/run-file01").isFile());

    // Once the live run has ended, its folder goes at the next clean-up.
    ::close(held);
    EXPECT_EQ(krm::platform::removeEndedWorkingFolders(f, removeFiles), 1);
    EXPECT_FALSE(QFileInfo::exists(live));
}
