// Whose folders the program writes into: a $HOME or XDG folder of another
// user (`sudo -E`) gives way to the account's own, and the log says so.
#include "OwnHome.h"
#include "ScopedEnvironment.h"
#include "Squat.h"
#include "TestFolders.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using Environment = testutil::ScopedEnvironment;
using testfolders::makeFolder;

QString variable(const char* name)
{
    return qEnvironmentVariableIsSet(name) ? QFile::decodeName(qgetenv(name)) : QStringLiteral("(unset)");
}

TEST(OwnHome, APlaceIsOwnWhenItOrTheFolderItWouldBeMadeInIsThisUsers)
{
    // Only root can make folders owned by squat::kOtherUser, so this flag decides which cases run
    // below.
    const bool root = ::geteuid() == 0;
    QTemporaryDir dir;
    const QString r = dir.path();
    // "mine" is private to this user, while "sticky" has mode 01777 as /tmp does, so any user may
    // create entries in it.
    ASSERT_TRUE(makeFolder(r + "/mine", 0700) && makeFolder(r + "/sticky", 01777));
    ASSERT_TRUE(QFile(r + "/file").open(QIODevice::WriteOnly));
    if (root) {
        // Both folders belong to another user; "sticky-theirs" is world-writable and sticky but is
        // not this user's.
        ASSERT_TRUE(makeFolder(r + "/theirs", 0755, squat::kOtherUser));
        ASSERT_TRUE(makeFolder(r + "/sticky-theirs", 01777, squat::kOtherUser));
    }
    struct Case {
        QString path;
        bool own;
        bool rootOnly;
    };
    // Each case gives a path, whether whyNotOwnPlace should return an empty reason, and whether
    // the case needs root. A path that does not exist yet is expected to be judged by the folder
    // it would be made in, so "mine/not/yet" is own. "file/below" is not own, because a regular
    // file cannot hold it. A relative path is never own.
    const Case cases[] = {
        {r + "/mine", true, false},
        {r + "/mine/not/yet", true, false},
        {r + "/sticky/not-yet", true, false},  // as in /tmp: what is made there is this user's
        {r + "/file", false, false},
        {r + "/file/below", false, false},
        {"relative/path", false, false},
        {r + "/theirs", false, true},
        {r + "/theirs/.local/share", false, true},
        {r + "/sticky-theirs", false, true},  // the folder itself is another user's
        {r + "/sticky-theirs/not-yet", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        if (c.rootOnly && !root)
            continue;  // only root makes a folder that another user owns
        // An empty reason means the place is own; on failure the reason text is printed.
        EXPECT_EQ(krm::platform::whyNotOwnPlace(c.path).isEmpty(), c.own)
            << krm::platform::whyNotOwnPlace(c.path).toStdString();
    }
}

TEST(OwnHome, AHomeOrXdgFolderOfAnotherUserGivesWayToTheAccountsOwn)
{
    // `sudo -E`: root with a user's $HOME and, in one case, the user's XDG
    // folders. Only root makes a folder that another user owns.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs with another user's folders here";
    QTemporaryDir dir;
    const QString r = dir.path();
    const QString theirs = r + "/theirs", account = r + "/account";
    // The ".cache" folder inside theirs is kept so the last check can see whether anything was
    // written there.
    ASSERT_TRUE(makeFolder(theirs + "/.cache", 0755, squat::kOtherUser) &&
                makeFolder(theirs, 0755, squat::kOtherUser) && makeFolder(account, 0700));
    struct Case {
        const char* what;
        QString home, account, cache, data;
        QString homeAfter, cacheAfter, dataAfter;
        int lines;
    };
    // Each case sets $HOME, STELVANO_ACCOUNT_HOME, XDG_CACHE_HOME and XDG_DATA_HOME, then gives
    // the values expected afterwards and the number of log lines. In the second case, three lines
    // cover $HOME, the cache folder and the data folder: $HOME becomes the account's home and both
    // XDG variables end unset. When the account's home does not exist, $HOME ends unset. When only
    // the cache folder is another user's, just XDG_CACHE_HOME is dropped.
    const Case cases[] = {
        {"their home", theirs, account, {}, {}, account, "(unset)", "(unset)", 1},
        {"their home and XDG folders", theirs, account, theirs + "/.cache", theirs + "/.local/share", account,
         "(unset)", "(unset)", 3},
        {"their home, no account's home that stands",
         theirs,
         r + "/missing",
         {},
         {},
         "(unset)",
         "(unset)",
         "(unset)",
         1},
        {"its own home, their cache folder", account, account, theirs + "/.cache", r + "/data", account,
         "(unset)", r + "/data", 1},
        {"its own folders", account, account, r + "/cache", r + "/data", account, r + "/cache", r + "/data",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The variables hold these values only for this iteration, so each case starts from the
        // same environment.
        const Environment env({{"HOME", QFile::encodeName(c.home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(c.account)},
                               {"XDG_CACHE_HOME", QFile::encodeName(c.cache)},
                               {"XDG_DATA_HOME", QFile::encodeName(c.data)},
                               {"XDG_CONFIG_HOME", {}},
                               {"XDG_STATE_HOME", {}}});
        // keepToOwnFolders changes the process environment, and the list it returns is the log
        // text the test counts.
        const QStringList lines = krm::platform::keepToOwnFolders();
        EXPECT_EQ(lines.size(), c.lines) << lines.join('\n').toStdString();
        EXPECT_EQ(variable("HOME"), c.homeAfter);
        EXPECT_EQ(variable("XDG_CACHE_HOME"), c.cacheAfter);
        EXPECT_EQ(variable("XDG_DATA_HOME"), c.dataAfter);
        // Whenever $HOME was another user's, the first line names that $HOME.
        if (c.home == theirs) {
            ASSERT_FALSE(lines.isEmpty());
            EXPECT_TRUE(lines[0].startsWith("$HOME " + theirs + " belongs to another user"))
                << lines[0].toStdString();
        }
    }
    // After every case has run, their ".cache" is still empty, so no folder was created in another
    // user's tree.
    EXPECT_TRUE(QDir(theirs + "/.cache").isEmpty()) << "nothing is made in their folders";
}

}  // namespace
