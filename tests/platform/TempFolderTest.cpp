#include "OrdinaryUser.h"
#include "Squat.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>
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

namespace {

// While it lives, the environment variables given are set to the values
// given (empty: unset); the old values come back at the end.
class Environment {
public:
    explicit Environment(std::initializer_list<std::pair<const char*, QByteArray>> values)
    {
        for (const auto& [name, value] : values) {
            m_saved.emplace_back(name, qEnvironmentVariableIsSet(name), qgetenv(name));
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    }
    ~Environment()
    {
        for (const auto& [name, wasSet, value] : m_saved) {
            if (wasSet)
                qputenv(name, value);
            else
                qunsetenv(name);
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

private:
    std::vector<std::tuple<const char*, bool, QByteArray>> m_saved;
};

}  // namespace

TEST(TempFolder, ANameTakenBySomeoneElseGivesWayToTheUsersOwnFixedFolder)
{
    // Whatever stands at Stelvano-<uid> that is not this user's own folder
    // is left as it is, and the one folder of this user's own in its cache
    // folder serves, the same at every start.
    for (const QString kind : {"link", "file", "folder"}) {
        SCOPED_TRACE(kind.toStdString());
        if (kind == "folder" && ::geteuid() != 0)
            continue;  // only root makes a folder that another user owns
        QTemporaryDir base, elsewhere, cache;
        const QString named = namedFolder(base.path());
        ASSERT_TRUE(squat::make(kind, named, elsewhere.path()));
        const QString before = squat::stateOf(named) + squat::stateOf(elsewhere.path() + "/run-theirs");
        const Environment env({{"XDG_CACHE_HOME", QFile::encodeName(cache.path())}});
        const QString own = cache.path() + "/Tanvek/Stelvano/tmp";
        for (int start = 0; start < 2; ++start) {
            bool fresh = true;
            EXPECT_EQ(makePrivateTempFolder(base.path(), &fresh), own);
            EXPECT_FALSE(fresh);
            EXPECT_TRUE(QFileInfo(own).isDir());
            EXPECT_FALSE(QFileInfo(own).isSymLink());
            EXPECT_EQ(modeOf(own), 0700u);
            EXPECT_EQ(krm::platform::removeEndedWorkingFolders(own, removeWorkingFile), 0);
        }
        EXPECT_EQ(squat::stateOf(named) + squat::stateOf(elsewhere.path() + "/run-theirs"), before)
            << "the squat is left as it is, and nothing is written through a link";
        EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                  QStringList {QFileInfo(named).fileName()})
            << "no fresh folder is left beside it";
    }
}

TEST(TempFolder, WithoutAFolderOfItsOwnAFreshFolderServesTheRunAlone)
{
    // The name is taken and the user's cache folder cannot give a private
    // folder: no home, a file in its place, or a link on the way (never
    // followed). A fresh folder beside the squat serves, and says it is
    // fresh so that it goes at the end.
    QTemporaryDir base, elsewhere, root;
    const QString named = namedFolder(base.path());
    ASSERT_TRUE(QFile::link(elsewhere.path(), named));
    const QString file = root.filePath("file"), linked = root.filePath("linked");
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    ASSERT_TRUE(QDir().mkpath(linked));
    ASSERT_TRUE(QFile::link(elsewhere.path(), linked + "/Tanvek"));
    struct Case {
        const char* what;
        QByteArray cacheHome, home;
    };
    const Case cases[] = {
        {"no home", {}, {}},
        {"a file as the cache folder", QFile::encodeName(file), {}},
        {"a file as the home", {}, QFile::encodeName(file)},
        {"a link on the way", QFile::encodeName(linked), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Environment env({{"XDG_CACHE_HOME", c.cacheHome}, {"HOME", c.home}});
        QString why;
        EXPECT_EQ(krm::platform::ownPrivateTempFolder(why), QString());
        EXPECT_FALSE(why.isEmpty());
        bool fresh = false;
        const QString f = makePrivateTempFolder(base.path(), &fresh);
        EXPECT_TRUE(fresh);
        expectPrivateFolderIn(f, base.path());
        EXPECT_NE(f, named);
        EXPECT_TRUE(QFileInfo(named).isSymLink());
        EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << "nothing is made through a link";
        ASSERT_TRUE(QDir().rmdir(f));
    }
}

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
