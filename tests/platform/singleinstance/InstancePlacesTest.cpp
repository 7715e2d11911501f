// Where the instance lock and socket lie: the user's own folders, in one
// order, and names in the home that say which machine they belong to.
#include "InstancePlaces.h"
#include "../OrdinaryUser.h"
#include "../TestFolders.h"
#include "ScopedEnvironment.h"
#include "Squat.h"
#include "TempFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Environment = testutil::ScopedEnvironment;

const QString kProgram = "/opt/bin/stelvano";

using testfolders::makeFolder;
using testfolders::modeOf;
using testfolders::namedFolder;
using testfolders::WorkingIn;

QStringList foldersOf(const std::vector<Tessaro::InstancePlace>& places)
{
    QStringList folders;
    for (const Tessaro::InstancePlace& p : places)
        folders << p.folder;
    return folders;
}

}  // namespace

TEST(InstancePlaces, TheFirstPlaceIsDecidedByTheUsersOwnFoldersAlone)
{
    // The lock and socket lie where this user's environment and own folders
    // say: whatever another user makes or removes in the shared temporary
    // folder (here a link at Stelvano-<uid>, there and then gone) changes
    // nothing. Relative XDG paths are ignored; a cache folder another user
    // has a hand in gives way to ~/.cache.
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir;
    const QString r = dir.path();
    const QString home = r + "/home", run = r + "/run", open = r + "/open", theirsRun = r + "/theirs-run",
                  xdg = r + "/xdg", shared = r + "/shared", theirsCache = r + "/theirs-cache",
                  linked = r + "/linked", file = r + "/file", tmp = r + "/tmp", here = r + "/here";
    ASSERT_TRUE(makeFolder(home, 0700) && makeFolder(run, 0700) && makeFolder(open, 0755) &&
                makeFolder(xdg, 0700) && makeFolder(linked, 0700) && makeFolder(tmp, 01777) &&
                makeFolder(here, 0700));
    ASSERT_TRUE(QFile::link(r, linked + "/Tanvek"));
    ASSERT_TRUE(QFile(file).open(QIODevice::WriteOnly));
    if (root) {
        ASSERT_TRUE(makeFolder(theirsRun, 0700, squat::kOtherUser));
        ASSERT_TRUE(makeFolder(shared, 01777) && makeFolder(shared + "/Tanvek", 0777, squat::kOtherUser));
        ASSERT_TRUE(makeFolder(theirsCache, 0777, squat::kOtherUser));
    }
    const QString inXdg = xdg + "/Tanvek/Stelvano/tmp", inHome = home + "/.cache/Tanvek/Stelvano/tmp";
    struct Case {
        const char* what;
        QString runtime, cache, home;
        QString expected;
        bool rootOnly;
        QString account = QString();  // the account's home; empty: $HOME, or one that does not stand
    };
    const Case cases[] = {
        {"the runtime folder", run, xdg, home, run, false},
        {"a relative runtime folder", "run", xdg, home, inXdg, false},
        {"a runtime folder open to others", open, xdg, home, inXdg, false},
        {"a runtime folder of another user", theirsRun, xdg, home, inXdg, true},
        {"no runtime folder", {}, xdg, home, inXdg, false},
        {"a relative cache folder", {}, "cache", home, inHome, false},
        {"a cache folder where another user made Tanvek", {}, shared, home, inHome, true},
        {"a cache folder of another user", {}, theirsCache, home, inHome, true},
        {"a link on the way in the cache folder", {}, linked, home, inHome, false},
        {"a relative home", {}, {}, "home", {}, false},
        {"no home", {}, {}, {}, {}, false},
        {"a home that is a file", {}, {}, file, {}, false},
        {"no home, but the account's", {}, {}, {}, inHome, false, home},
        {"no cache folder of its own, but the account's", {}, "cache", "home", inHome, false, home},
    };
    const WorkingIn working(r);
    const QString squatted = namedFolder(tmp);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && !root)
            continue;  // only root makes a folder that another user owns
        const QString account = !c.account.isEmpty() ? c.account
                                : !c.home.isEmpty()  ? c.home
                                                     : r + "/missing";
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(c.runtime)},
                               {"XDG_CACHE_HOME", QFile::encodeName(c.cache)},
                               {"HOME", QFile::encodeName(c.home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(account)},
                               {"TMPDIR", QFile::encodeName(tmp)}});
        QStringList answers;
        for (const bool squat : {true, false, true}) {
            if (squat) {
                ASSERT_TRUE(QFile::link(here, squatted));
            }
            QString why;
            answers << Tessaro::instanceFolder(why);
            EXPECT_EQ(why.isEmpty(), !answers.back().isEmpty()) << why.toStdString();
            if (squat) {
                ASSERT_TRUE(QFile::remove(squatted));
            }
        }
        EXPECT_EQ(answers, (QStringList {c.expected, c.expected, c.expected}));
        if (!c.expected.isEmpty() && c.expected != run) {
            EXPECT_EQ(modeOf(c.expected), 0700u);
        }
        EXPECT_TRUE(QDir(here).isEmpty());
        EXPECT_FALSE(QFileInfo::exists(r + "/cache")) << "nothing below the folder the program runs in";
    }
    if (root) {
        EXPECT_EQ(squat::stateOf(shared + "/Tanvek").toStdString(),
                  QString("%1 uid %2 mode 777 []").arg(S_IFDIR).arg(squat::kOtherUser).toStdString())
            << "the other user's folder is left as it was";
        EXPECT_TRUE(QDir(theirsCache).isEmpty());
    }
}

TEST(InstancePlaces, AReadOnlyHomeWithoutACacheFolderGivesNoPlace)
{
    // Without a folder of the user's own for the lock, every start is an
    // instance of its own: never a shared folder in its place.
    QTemporaryDir dir;
    const QString home = dir.filePath("home");
    const uid_t user = ::geteuid() == 0 ? ordinaryuser::kUser : ::geteuid();
    ASSERT_TRUE(makeFolder(home, 0555, user));
    const ordinaryuser::Reachable reachable(dir.path());
    EXPECT_EQ(ordinaryuser::run([&] {
                  const Environment env({{"XDG_RUNTIME_DIR", {}},
                                         {"XDG_CACHE_HOME", {}},
                                         {"HOME", QFile::encodeName(home)},
                                         {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)},
                                         {"TMPDIR", QFile::encodeName(dir.path())}});
                  QString why;
                  return Tessaro::instanceFolder(why).isEmpty() && !why.isEmpty() &&
                         krm::platform::ownPrivateTempFolder(why).isEmpty() &&
                         !QFileInfo::exists(home + "/.cache");
              }),
              1);
}

TEST(InstancePlaces, TheOtherFoldersAreThoseThatStandNothingIsMade)
{
    QTemporaryDir dir;
    const QString r = dir.path();
    const QString home = r + "/home", run = r + "/run", xdg = r + "/xdg", bare = r + "/bare";
    const QString inXdg = xdg + "/Tanvek/Stelvano/tmp", inHome = home + "/.cache/Tanvek/Stelvano/tmp";
    ASSERT_TRUE(makeFolder(run, 0700) && makeFolder(inXdg, 0700) && makeFolder(inHome, 0700) &&
                makeFolder(bare, 0700));
    {
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                               {"XDG_CACHE_HOME", QFile::encodeName(xdg)},
                               {"HOME", QFile::encodeName(home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)}});
        EXPECT_EQ(Tessaro::otherInstanceFolders(run), (QStringList {inXdg, inHome}));
        EXPECT_EQ(Tessaro::otherInstanceFolders(inXdg), (QStringList {run, inHome}));
    }
    // A link at any level is no place of this user's own: never looked into.
    ASSERT_TRUE(QDir(home + "/.cache/Tanvek").removeRecursively() &&
                QFile::link(xdg + "/Tanvek", home + "/.cache/Tanvek"));
    {
        const Environment env({{"XDG_RUNTIME_DIR", {}},
                               {"XDG_CACHE_HOME", QFile::encodeName(xdg)},
                               {"HOME", QFile::encodeName(home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)}});
        EXPECT_EQ(Tessaro::otherInstanceFolders(QString()), QStringList {inXdg});
    }
    {
        const Environment env({{"XDG_RUNTIME_DIR", {}},
                               {"XDG_CACHE_HOME", {}},
                               {"HOME", QFile::encodeName(bare)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(bare)}});
        EXPECT_EQ(Tessaro::otherInstanceFolders(QString()), QStringList());
        EXPECT_FALSE(QFileInfo::exists(bare + "/.cache"));
    }
}

TEST(InstancePlaces, NamesInTheHomeSayWhichMachineTheyBelongTo)
{
    // A home shared by machines: each machine's lock and socket in the
    // cache folder and below the account's home carry its own tag, so no
    // two machines ever share one; the runtime folder is each machine's
    // own and keeps the plain names.
    QTemporaryDir root("/tmp/sv-place-XXXXXX");  // short: the sockets' paths must fit
    ASSERT_TRUE(root.isValid());
    const QString run = root.filePath("run"), xdg = root.filePath("xdg"), home = root.filePath("home");
    ASSERT_TRUE(makeFolder(run, 0700) && makeFolder(xdg, 0700) && makeFolder(home, 0700));
    const QString stem = "example.tanvek.stelvano";
    struct Case {
        const char* what;
        QByteArray machine;  // the variable's value; empty: this machine's own identity
    };
    const Case cases[] = {{"this machine", {}}, {"machine a", "a"}, {"machine b", "b"}};
    QStringList tags;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                               {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(root.filePath("none"))},
                               {"XDG_CACHE_HOME", QFile::encodeName(xdg)},
                               {"HOME", QFile::encodeName(home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)},
                               {Tessaro::kMachineVariable, c.machine}});
        const QString tag = Tessaro::machineTag();
        EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}$").match(tag).hasMatch()) << tag.toStdString();
        EXPECT_EQ(Tessaro::machineTag(), tag) << "the same at every start";
        tags << tag;
        const std::vector<Tessaro::InstancePlace> places = Tessaro::instancePlaces(kProgram);
        ASSERT_EQ(foldersOf(places),
                  (QStringList {run, xdg + "/Tanvek/Stelvano/tmp", home + "/.cache/Tanvek/Stelvano/tmp"}));
        EXPECT_TRUE(places[0].local);
        EXPECT_EQ(places[0].lock, run + "/" + stem + ".mutex");
        EXPECT_EQ(places[0].socket, run + "/" + stem + ".message");
        for (size_t i = 1; i < places.size(); ++i) {
            EXPECT_FALSE(places[i].local);
            EXPECT_EQ(places[i].lock, places[i].folder + "/" + stem + "." + tag + ".mutex");
            EXPECT_EQ(places[i].socket, places[i].folder + "/" + stem + "." + tag + ".message");
        }
    }
    tags.removeDuplicates();
    EXPECT_EQ(tags.size(), 3) << "each machine a tag of its own";
    // The machine id itself is written nowhere: the tag is keyed.
    QFile id("/etc/machine-id");
    if (id.open(QIODevice::ReadOnly)) {
        EXPECT_FALSE(id.readAll().trimmed().startsWith(tags[0].toLatin1()));
    }
}
