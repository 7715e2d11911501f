#include "OrdinaryUser.h"
#include "Squat.h"
#include "ScopedEnvironment.h"
#include "TempFolder.h"
#include "TestFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <pwd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <string>
#include <tuple>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using krm::platform::choosePrivateTempFolder;
using krm::platform::makePrivateTempFolder;
using testfolders::makeFolder;
using testfolders::modeOf;
using testfolders::namedFolder;

namespace {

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

using Environment = testutil::ScopedEnvironment;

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

TEST(TempFolder, EveryFolderARunMayHaveUsedIsLookedIn)
{
    // The clean-up looks in each place a run of this user with this
    // environment may have left a working folder; only folders of this
    // user's own, every level checked, and nothing is made.
    // Decided once in the process, from the test program's own $TMPDIR.
    const QString decided = krm::platform::privateTempFolder();
    QTemporaryDir dir;
    const QString r = dir.path();
    const QString home = r + "/home", run = r + "/run", xdg = r + "/xdg", tmp = r + "/tmp",
                  bare = r + "/bare";
    const QString inXdg = xdg + "/Tanvek/Stelvano/tmp", inHome = home + "/.cache/Tanvek/Stelvano/tmp";
    const QString shared = namedFolder(tmp);
    ASSERT_TRUE(makeFolder(run, 0700) && makeFolder(inXdg, 0700) && makeFolder(inHome, 0700) &&
                makeFolder(shared, 0700) && makeFolder(bare, 0700));
    {
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                               {"XDG_CACHE_HOME", QFile::encodeName(xdg)},
                               {"HOME", QFile::encodeName(home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)},
                               {"TMPDIR", QFile::encodeName(tmp)}});
        const QStringList places = krm::platform::workingFolderPlaces();
        for (const QString& p : {shared, inXdg, inHome, decided})
            EXPECT_TRUE(places.contains(p)) << p.toStdString();
        EXPECT_EQ(QStringList(places).removeDuplicates(), 0);
        // Only the places this environment names: never the system's
        // temporary folder beside a $TMPDIR that serves (the user's own
        // runs keep their working folders there).
        for (const QString& p : places)
            EXPECT_TRUE(p.startsWith(r + "/") || p == decided) << p.toStdString();
    }
    // A link at any level, or another user's folder, is no place of this
    // user's own: never looked into.
    ASSERT_TRUE(QDir(shared).removeRecursively() && QFile::link(bare, shared));
    ASSERT_TRUE(QDir(home + "/.cache/Tanvek").removeRecursively() &&
                QFile::link(xdg + "/Tanvek", home + "/.cache/Tanvek"));
    {
        const Environment env({{"XDG_RUNTIME_DIR", {}},
                               {"XDG_CACHE_HOME", QFile::encodeName(xdg)},
                               {"HOME", QFile::encodeName(home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)},
                               {"TMPDIR", QFile::encodeName(tmp)}});
        const QStringList places = krm::platform::workingFolderPlaces();
        EXPECT_TRUE(places.contains(inXdg));
        EXPECT_FALSE(places.contains(shared));
        EXPECT_FALSE(places.contains(inHome));
    }
    {
        // Nothing stands yet: nothing is made by looking.
        const Environment env({{"XDG_RUNTIME_DIR", {}},
                               {"XDG_CACHE_HOME", {}},
                               {"HOME", QFile::encodeName(bare)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(bare)},
                               {"TMPDIR", QFile::encodeName(tmp)}});
        EXPECT_EQ(krm::platform::workingFolderPlaces(), QStringList {decided});
        EXPECT_FALSE(QFileInfo::exists(bare + "/.cache"));
    }
}

TEST(TempFolder, TheAccountsHomeIsTheUserDatabasesWhateverHomeSays)
{
    // A start from su, sudo -u, cron or a service carries another $HOME, or
    // none: the account's home is the database's all the same, and the
    // variable for tests names another in its place (empty: none).
    const passwd* entry = ::getpwuid(::getuid());
    ASSERT_TRUE(entry && entry->pw_dir);
    const Environment restored({{"STELVANO_ACCOUNT_HOME", "/unused"}});  // put back at the end
    QTemporaryDir dir;
    {
        qunsetenv("STELVANO_ACCOUNT_HOME");
        const Environment env({{"HOME", QFile::encodeName(dir.path())}});
        EXPECT_EQ(krm::platform::accountHome(), QDir::cleanPath(QFile::decodeName(entry->pw_dir)));
    }
    struct Case {
        QString named;
        QString home;
    };
    const Case cases[] = {
        {dir.path() + "//home/", dir.path() + "/home"},
        {QString(), QString()},
        {"relative/home", QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named.toStdString());
        qputenv("STELVANO_ACCOUNT_HOME", QFile::encodeName(c.named));
        EXPECT_EQ(krm::platform::accountHome(), c.home);
        QString why;
        const QString folder = krm::platform::accountPrivateTempFolder(why);
        EXPECT_EQ(folder.isEmpty(), !why.isEmpty());
        EXPECT_TRUE(folder.isEmpty()) << "a home that does not stand is not made";
    }
    // Once it stands, the folder below it is made private; a link on the
    // way is no folder of the user's.
    const QString home = dir.path() + "/home";
    ASSERT_TRUE(makeFolder(home, 0755));
    qputenv("STELVANO_ACCOUNT_HOME", QFile::encodeName(home));
    QString why;
    EXPECT_EQ(krm::platform::accountPrivateTempFolder(why), home + "/.cache/Tanvek/Stelvano/tmp")
        << why.toStdString();
    EXPECT_EQ(modeOf(home + "/.cache/Tanvek/Stelvano/tmp"), 0700u);
    ASSERT_TRUE(QDir(home + "/.cache/Tanvek").removeRecursively());
    ASSERT_TRUE(makeFolder(dir.path() + "/elsewhere/Stelvano/tmp", 0700));
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", home + "/.cache/Tanvek"));
    EXPECT_EQ(krm::platform::accountPrivateTempFolder(why), QString());
    EXPECT_TRUE(why.contains("symbolic link")) << why.toStdString();
}

namespace {

// A run without a folder of its own: its fresh private folder in `base`,
// with a working folder holding a working file, both locked as a run holds
// them while it lives. end() lets go of the locks, as the system does when
// the run is killed.
class FreshRun {
public:
    FreshRun(const QString& base, bool withWorkingFolder)
    {
        bool fresh = false;
        folder = makePrivateTempFolder(base, &fresh, &m_freshLock);
        EXPECT_TRUE(fresh);
        EXPECT_GE(m_freshLock, 0) << "a fresh folder is locked while its run lives";
        if (!withWorkingFolder)
            return;
        working = folder + "/run-" + QFileInfo(folder).fileName().right(6);
        EXPECT_TRUE(QDir().mkdir(working));
        EXPECT_TRUE(QFile(working + "/KRM_temp.wav").open(QIODevice::WriteOnly));
        m_workingLock = ::open(QFile::encodeName(working).constData(), O_RDONLY | O_DIRECTORY);
        EXPECT_EQ(::flock(m_workingLock, LOCK_EX | LOCK_NB), 0);
    }
    ~FreshRun() { end(); }
    FreshRun(const FreshRun&) = delete;
    FreshRun& operator=(const FreshRun&) = delete;

    void end()
    {
        for (int* lock : {&m_workingLock, &m_freshLock}) {
            if (*lock >= 0)
                ::close(*lock);
            *lock = -1;
        }
    }

    QString folder;
    QString working;

private:
    int m_freshLock = -1;
    int m_workingLock = -1;
};

// What a start does: the ended runs' folders go, wherever they lie.
void removeEndedRuns()
{
    for (const QString& place : krm::platform::workingFolderPlaces())
        krm::platform::removeEndedWorkingFolders(place, removeWorkingFile);
}

}  // namespace

TEST(TempFolder, AKilledRunsFreshFolderGoesAtTheNextStartALiveRunsStays)
{
    // No usable home, and another user has Stelvano-<uid> in the shared
    // folder: each run has a fresh folder of its own there.
    krm::platform::privateTempFolder();  // this process's, from the test program's $TMPDIR
    QTemporaryDir dir;
    const QString base = dir.filePath("tmp"), elsewhere = dir.filePath("elsewhere");
    ASSERT_TRUE(makeFolder(base, 01777));
    const QString named = namedFolder(base);
    ASSERT_TRUE(squat::make("link", named, elsewhere));
    const Environment env(
        {{"XDG_RUNTIME_DIR", {}}, {"XDG_CACHE_HOME", {}}, {"HOME", {}}, {"TMPDIR", QFile::encodeName(base)}});

    // What merely looks like a fresh folder is no run's: another user's, a
    // link to a folder of this user's, one open to others, a file, other
    // lengths, and a fresh folder that was never given its name. Each
    // stays as it is, and nothing behind a link is touched.
    const QString target = dir.filePath("target");
    ASSERT_TRUE(makeFolder(target + "/run-target", 0700));
    ASSERT_TRUE(QFile(target + "/run-target/KRM_temp.wav").open(QIODevice::WriteOnly));
    QStringList alike;
    const auto lookAlike = [&](const QString& name, mode_t mode, uid_t owner = ::geteuid()) {
        const QString folder = base + "/" + name;
        EXPECT_TRUE(makeFolder(folder + "/run-" + name.right(6), 0700, owner));
        EXPECT_TRUE(QFile(folder + "/run-" + name.right(6) + "/KRM_temp.wav").open(QIODevice::WriteOnly));
        EXPECT_TRUE(makeFolder(folder, mode, owner));
        alike << folder;
    };
    if (::geteuid() == 0)
        lookAlike("Stelvano-Theirs", 0700,
                  squat::kOtherUser);  // only root makes a folder that another user owns
    lookAlike("Stelvano-open01", 0755);
    lookAlike("Stelvano-longer1", 0700);
    lookAlike("Stelvano-short", 0700);
    ASSERT_TRUE(makeFolder(base + "/Stelvano-new-half01", 0700));
    alike << base + "/Stelvano-new-half01";
    ASSERT_TRUE(QFile::link(target, base + "/Stelvano-linked"));
    ASSERT_TRUE(QFile(base + "/Stelvano-file01").open(QIODevice::WriteOnly));
    alike << base + "/Stelvano-linked" << base + "/Stelvano-file01" << named << elsewhere + "/run-theirs"
          << target + "/run-target";
    const auto states = [&] {
        QString all;
        for (const QString& a : std::as_const(alike))
            all += a + ": " + squat::stateOf(a) + ", " + squat::stateOf(a + "/run-" + a.right(6)) + "\n";
        return all.toStdString();
    };
    const std::string before = states();

    FreshRun killed(base, true), killedEarly(base, false), live(base, true), liveEarly(base, false);
    killed.end();
    killedEarly.end();
    removeEndedRuns();

    EXPECT_FALSE(QFileInfo::exists(killed.folder)) << "a killed run's fresh folder goes with its files";
    EXPECT_FALSE(QFileInfo::exists(killedEarly.folder)) << "also before the run made its working folder";
    EXPECT_TRUE(QFileInfo::exists(live.working + "/KRM_temp.wav")) << "a live run's files stay";
    EXPECT_TRUE(QFileInfo(liveEarly.folder).isDir())
        << "a live run's fresh folder stays before it holds a working folder";
    EXPECT_EQ(states(), before);

    // A killed run's folder that holds something the program does not know
    // stays with it; the working files go.
    FreshRun kept(base, true);
    ASSERT_TRUE(QFile(kept.working + "/notes.txt").open(QIODevice::WriteOnly));
    kept.end();
    // Once the live runs have ended, their folders go at the next start.
    live.end();
    liveEarly.end();
    removeEndedRuns();
    EXPECT_FALSE(QFileInfo::exists(live.folder));
    EXPECT_FALSE(QFileInfo::exists(liveEarly.folder));
    EXPECT_EQ(QDir(kept.working).entryList(QDir::Files), QStringList {"notes.txt"});
    EXPECT_EQ(states(), before);
}
