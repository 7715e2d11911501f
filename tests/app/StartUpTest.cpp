// Start-up: the application object, its About data, and two starts of the
// real program.
#include "Application.h"
#include "CappApplicationPrivate_linux.h"
#include "InstancePlaces.h"
#include "ScopedEnvironment.h"
#include "SocketConnections.h"
#include "../platform/OrdinaryUser.h"
#include "ProgramRun.h"
#include "Squat.h"
#include "TestProject.h"
#include "VersionInfo.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileOpenEvent>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDirIterator>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <fcntl.h>
#include <map>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>
#include <vector>

namespace {

Application* application()
{
    return dynamic_cast<Application*>(QCoreApplication::instance());
}

TEST(StartUp, TheStartFileIsTheFirstArgumentMadeAbsolute)
{
    struct Case {
        std::vector<const char*> args;
        QString startFile;
    };
    const QString here = QDir::currentPath();
    const Case cases[] = {
        {{"stelvano"}, QString()},
        {{"stelvano", "song.svproj"}, here + "/song.svproj"},
        {{"stelvano", "missing.svproj", "other.svproj"}, here + "/missing.svproj"},
        {{"stelvano", "/songs/./a.svproj"}, "/songs/a.svproj"},
    };
    for (const Case& c : cases) {
        std::vector<char*> argv;
        for (const char* a : c.args)
            argv.push_back(const_cast<char*>(a));
        EXPECT_EQ(startFileFromArguments(int(argv.size()), argv.data()), c.startFile);
    }
}

TEST(StartUp, TheRunningInstanceHasNothingPending)
{
    ASSERT_TRUE(application());
    auto* platform = dynamic_cast<Tessaro::CappApplicationPrivate_linux*>(application()->platform());
    ASSERT_TRUE(platform);
    EXPECT_TRUE(platform->pendingFileNames().isEmpty());
}

class FileOpenTarget : public QObject {
public:
    explicit FileOpenTarget(bool accept) : m_accept(accept) { }
    QStringList files;

protected:
    bool event(QEvent* e) override
    {
        if (e->type() != QEvent::FileOpen)
            return QObject::event(e);
        files << static_cast<QFileOpenEvent*>(e)->file();
        e->setAccepted(m_accept);
        return true;
    }

private:
    bool m_accept;
};

TEST(StartUp, FileOpenEventsGoToTheTargetAndReportWhetherItAccepted)
{
    Application* app = application();
    ASSERT_TRUE(app);
    FileOpenTarget accepting(true), ignoring(false);
    struct Case {
        FileOpenTarget* target;
        bool accepted;
    };
    for (const Case& c : {Case {&accepting, true}, Case {&ignoring, false}, Case {nullptr, false}}) {
        app->fileOpenTarget = c.target;
        QFileOpenEvent e("song.svproj");
        EXPECT_EQ(QCoreApplication::sendEvent(app, &e), c.accepted);
        EXPECT_EQ(e.isAccepted(), c.accepted);
        if (c.target) {
            EXPECT_EQ(c.target->files, QStringList {"song.svproj"});
        }
    }
    app->fileOpenTarget = nullptr;
}

TEST(StartUp, AboutDataIsCompiledInForTheFirstTranslationOnly)
{
    const Application::VersionInformation v;
    EXPECT_EQ(v.fileDescription(0), KRM_FILE_DESCRIPTION);
    EXPECT_EQ(v.productVersion(0), KRM_PRODUCT_VERSION);
    EXPECT_EQ(v.legalCopyright(0), KRM_LEGAL_COPYRIGHT);
    EXPECT_FALSE(v.productVersion(0).isEmpty());
    for (const int index : {1, -1}) {
        EXPECT_TRUE(v.fileDescription(index).isEmpty());
        EXPECT_TRUE(v.productVersion(index).isEmpty());
        EXPECT_TRUE(v.legalCopyright(index).isEmpty());
    }
    EXPECT_TRUE(v.queryString("CompanyName", 0).isEmpty());
}

using testutil::kStartMs;
using testutil::Program;
using testutil::ProgramFolders;

TEST(StartUp, ASecondStartHandsItsExistingFilesToTheRunningOneAndEnds)
{
    ProgramFolders folders;
    const QProcessEnvironment env = folders.environment();
    const QString exists = folders.path("exists.svproj");
    const QString missing = folders.path("missing.svproj");
    QFile(exists).open(QIODevice::WriteOnly);

    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    // A working file in the running instance's own working folder.
    const QRegularExpressionMatch folder = QRegularExpression("working files in (\\S+)").match(a.output());
    ASSERT_TRUE(folder.hasMatch()) << a.output().toStdString();
    const QString workingFile = folder.captured(1) + "/KRM_temp.wav";
    ASSERT_TRUE(QFile(workingFile).open(QIODevice::WriteOnly));

    Program b(env, {exists, missing});
    ASSERT_TRUE(b.process().waitForFinished(10000));
    EXPECT_EQ(b.process().exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(b.process().exitCode(), 0) << b.output().toStdString();
    EXPECT_FALSE(b.output().contains("window shown"));

    EXPECT_TRUE(a.waitForOutput("file open: " + exists, 5000)) << a.output().toStdString();
    EXPECT_EQ(a.output().count("file open:"), 1);
    EXPECT_FALSE(a.output().contains(missing));
    EXPECT_TRUE(QFile::exists(workingFile)) << "a second start must not delete the working files";

    // A crashed instance leaves its lock and socket behind; the next start
    // takes them over and receives later starts' files.
    a.process().kill();
    ASSERT_TRUE(a.process().waitForFinished(5000));
    Program c(env, {});
    ASSERT_TRUE(c.waitForOutput("window shown", kStartMs)) << c.output().toStdString();
    Program d(env, {exists});
    ASSERT_TRUE(d.process().waitForFinished(10000));
    EXPECT_EQ(d.process().exitCode(), 0) << d.output().toStdString();
    EXPECT_TRUE(c.waitForOutput("file open: " + exists, 5000)) << c.output().toStdString();
    EXPECT_TRUE(c.running());
}

TEST(StartUp, ASecondStartSucceedsOnlyWhenTheRunningOneTookAReadableFileOrNoneWasGiven)
{
    // Each name that is not a readable file (missing, a folder) is named on
    // the second start's standard error with its reason; with names given
    // and none left the (empty) hand-over still brings the running window
    // up, and the start ends with 255, saying why.
    ProgramFolders folders;
    const QProcessEnvironment env = folders.environment();
    const QString good = folders.path("good.svproj");
    const QString missing = folders.path("missing.svproj"), gone = folders.path("gone/other.svproj");
    const QString folder = folders.path("folder.svproj");
    EXPECT_EQ(testproject::writeEmptyProject(good), QString());
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString notFound = "\": it does not exist";

    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    struct Case {
        QStringList args;
        int status;
        QStringList notOpened;
        QString handedOver;  // as the running one logs the list it took
    };
    const Case cases[] = {
        {{missing}, 255, {missing + notFound}, "()"},
        {{missing, gone}, 255, {missing + notFound, gone + notFound}, "()"},
        {{folder}, 255, {folder + "\": it is a folder"}, "()"},
        {{missing, good}, 0, {missing + notFound}, "(\"" + good + "\")"},
        {{}, 0, {}, "()"},
    };
    int handOvers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Program b(env, c.args, STELVANO_BINARY, QString(), QProcess::SeparateChannels);
        ASSERT_TRUE(b.process().waitForFinished(20000));
        const QString err = b.errorOutput();
        EXPECT_EQ(b.process().exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(b.process().exitCode(), c.status) << err.toStdString();
        EXPECT_TRUE(err.contains("accepted") && !err.contains("not accepted")) << err.toStdString();
        EXPECT_EQ(err.count("not opened:"), c.notOpened.size()) << err.toStdString();
        for (const QString& line : c.notOpened)
            EXPECT_TRUE(err.contains("not opened: \"" + line)) << err.toStdString();
        EXPECT_EQ(err.contains("nothing was opened: none of the names given is a file that can be opened"),
                  c.status != 0)
            << err.toStdString();
        EXPECT_FALSE(b.output().contains("window shown"));
        EXPECT_FALSE(err.contains("window shown"));
        // The running one took the hand-over (and brought its window up).
        ++handOvers;
        EXPECT_TRUE(a.waitForOutput("hand-over taken: " + c.handedOver, 10000)) << a.output().toStdString();
        EXPECT_TRUE(a.waitForOutput("hand-over taken:", 10000, handOvers)) << a.output().toStdString();
    }
    EXPECT_TRUE(a.waitForOutput("file open: " + good, 10000)) << a.output().toStdString();
    EXPECT_EQ(a.output().count("file open:"), 1) << a.output().toStdString();
    EXPECT_TRUE(a.running());
}

namespace {

// What another local user leaves at the free names of a shared temporary
// folder that this user's runs would take: its own Stelvano-<uid> and Qt's
// runtime-<user>, of squat `kind` (links to folders in `theirs`). The
// paths made.
QStringList squatTheFreeNames(const QString& kind, const QString& tmp, const QString& theirs)
{
    const passwd* user = ::getpwuid(::getuid());
    QStringList made;
    for (const QString& name : {"Stelvano-" + QString::number(::getuid()),
                                QString("runtime-") + (user ? user->pw_name : "unknown")}) {
        EXPECT_TRUE(squat::make(kind, tmp + "/" + name, theirs + "/" + name));
        made << tmp + "/" + name;
    }
    return made;
}

// What a squat holds: itself, and through a link the folder it leads to,
// and the run's folder inside.
QString squatState(const QString& path)
{
    const QString folder = QFileInfo(path).canonicalFilePath();
    return squat::stateOf(path) + " " + squat::stateOf(folder) + " " + squat::stateOf(folder + "/run-theirs");
}

// The running instance's log line for a hand-over of `name` alone (a
// project that does not open leaves a message up, behind which the names
// of later hand-overs wait).
QString takenBy(const QString& name)
{
    return "hand-over taken: (\"" + name + "\")";
}

// The private temporary folder of a start in `folders`.
QString tmp(const ProgramFolders& folders)
{
    return folders.path("tmp") + "/Stelvano-" + QString::number(::getuid());
}

QString workingFolderOf(Program& p)
{
    const QRegularExpressionMatchIterator found =
        QRegularExpression("working files in (\\S+)").globalMatch(p.output());
    QString last;
    for (QRegularExpressionMatchIterator it = found; it.hasNext();)
        last = it.next().captured(1);
    return last;
}

}  // namespace

TEST(StartUp, AnotherUsersSquatInTheSharedFolderLeavesOneInstanceAndTheCleanUpOfKilledRuns)
{
    // Without $XDG_RUNTIME_DIR the working folders would lie in $TMPDIR,
    // where another local user may make the names first; the user's own
    // folder in its cache folder serves instead, and holds the lock and
    // socket whatever stands in $TMPDIR. A squat made and then removed
    // while the instance runs changes nothing: later starts still find it.
    // The folder of a killed run is removed by the next start, wherever it
    // lies and with the temporary of a save cut short inside. Nothing of
    // the squatter's is followed, written or removed.
    for (const QString kind : {"link", "folder"}) {
        SCOPED_TRACE(kind.toStdString());
        if (kind == "folder" && ::geteuid() != 0)
            continue;  // only root makes a folder that another user owns
        ProgramFolders folders;
        // Short, so that the socket in its cache folder fits a local
        // socket's address (107 bytes) wherever the tests run.
        QTemporaryDir home("/tmp/sv-home-XXXXXX");
        ASSERT_TRUE(home.isValid());
        QProcessEnvironment env = folders.environment();
        env.remove("XDG_RUNTIME_DIR");
        env.remove("XDG_CACHE_HOME");
        testutil::setHome(env, home.path());
        const QString tmp = folders.path("tmp");
        ASSERT_TRUE(QDir().mkpath(folders.path("theirs")));
        const QStringList squats = squatTheFreeNames(kind, tmp, folders.path("theirs"));
        QStringList before;
        for (const QString& p : squats)
            before << squatState(p);
        const QString own = home.path() + "/.cache/Tanvek/Stelvano/tmp";
        const QString project = folders.path("song.svproj"), later = folders.path("later.svproj");
        EXPECT_EQ(testproject::writeEmptyProject(project), QString());
        EXPECT_EQ(testproject::writeEmptyProject(later), QString());

        Program a(env, {});
        ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
        const QString killed = workingFolderOf(a);
        EXPECT_EQ(QFileInfo(killed).path().toStdString(), own.toStdString()) << a.output().toStdString();
        EXPECT_TRUE(a.output().contains("serves in its place")) << a.output().toStdString();

        // A later start finds it and hands its project over.
        Program b(env, {project});
        ASSERT_TRUE(b.process().waitForFinished(20000));
        EXPECT_EQ(b.process().exitCode(), 0) << b.output().toStdString();
        EXPECT_TRUE(a.waitForOutput("file open: " + project, 10000)) << a.output().toStdString();
        EXPECT_FALSE(b.output().contains("window shown"));

        QStringList after;
        for (const QString& p : squats)
            after << squatState(p);
        EXPECT_EQ(after.join('\n').toStdString(), before.join('\n').toStdString())
            << "the squatter's entries are left as they were";
        QStringList names;
        for (const QString& p : squats)
            names << QFileInfo(p).fileName();
        names.sort();
        EXPECT_EQ(QDir(tmp)
                      .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name)
                      .join(' ')
                      .toStdString(),
                  names.join(' ').toStdString())
            << "nothing is left beside them";

        // The squatter removes what it made; a start after that still finds
        // the running instance.
        for (const QString& p : squats)
            ASSERT_TRUE(QFileInfo(p).isSymLink() ? QFile::remove(p) : QDir(p).removeRecursively());
        Program b2(env, {later});
        ASSERT_TRUE(b2.process().waitForFinished(20000));
        EXPECT_EQ(b2.process().exitCode(), 0) << b2.output().toStdString();
        EXPECT_TRUE(a.waitForOutput(takenBy(later), 10000)) << a.output().toStdString();
        EXPECT_FALSE(b2.output().contains("window shown")) << b2.output().toStdString();

        // Killed, it leaves its working folder, here with the temporary of a
        // save cut short; the next start, whose own working folder now lies
        // in $TMPDIR, removes it all the same.
        a.process().kill();
        ASSERT_TRUE(a.process().waitForFinished(5000));
        EXPECT_TRUE(QFileInfo(killed).isDir());
        ASSERT_TRUE(QFile(killed + "/.KRM_temp.awi.Ab3dE9.stelvano-tmp").open(QIODevice::WriteOnly));
        Program c(env, {});
        ASSERT_TRUE(c.waitForOutput("window shown", kStartMs)) << c.output().toStdString();
        EXPECT_FALSE(QFileInfo::exists(killed)) << c.output().toStdString();
        EXPECT_TRUE(c.output().contains("removing the working folder of a run that has ended: " + killed))
            << c.output().toStdString();
        EXPECT_FALSE(c.output().contains("stays:")) << c.output().toStdString();
        const QString live = workingFolderOf(c);
        EXPECT_EQ(QFileInfo(live).path().toStdString(),
                  tmp.toStdString() + "/Stelvano-" + std::to_string(::getuid()));
        ::kill(pid_t(c.process().processId()), SIGTERM);
        ASSERT_TRUE(c.process().waitForFinished(20000));
        EXPECT_FALSE(QFileInfo::exists(live));
    }
}

TEST(StartUp, TheLockLiesInTheUsersOwnFoldersWhateverItsSettingsOrOtherUsersDo)
{
    // Two starts from different folders, then, once what another user made
    // is gone again, a third: one instance throughout. A relative
    // $XDG_CACHE_HOME is ignored (nothing is made below the folder a start
    // runs in); a $XDG_CACHE_HOME where another user made "Tanvek" first
    // gives way to ~/.cache.
    struct Case {
        const char* what;
        QString cache;  // $XDG_CACHE_HOME, relative to the test's folders unless "rel:"
        bool theirTanvek;
    };
    const Case cases[] = {
        {"a relative cache folder", "rel:cache", false},
        {"a shared cache folder where another user made Tanvek", "shared", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.theirTanvek && ::geteuid() != 0)
            continue;  // only root makes a folder that another user owns
        ProgramFolders folders;
        QTemporaryDir home("/tmp/sv-home-XXXXXX");  // short: the socket's path must fit
        ASSERT_TRUE(home.isValid());
        const QString cache =
            QString(c.cache).startsWith("rel:") ? QString(c.cache).mid(4) : folders.path(c.cache);
        QProcessEnvironment env = folders.environment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("XDG_CACHE_HOME", cache);
        testutil::setHome(env, home.path());
        const QString first = folders.path("first"), second = folders.path("second");
        ASSERT_TRUE(QDir().mkpath(first) && QDir().mkpath(second));
        const QString theirs = cache + "/Tanvek";
        if (c.theirTanvek) {
            ASSERT_TRUE(QDir().mkpath(theirs));
            ASSERT_EQ(::chmod(QFile::encodeName(cache).constData(), 01777), 0);
            ASSERT_EQ(::chmod(QFile::encodeName(theirs).constData(), 0777), 0);
            ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), squat::kOtherUser, squat::kOtherUser),
                      0);
        }
        QStringList projects;
        for (const char* name : {"b.svproj", "c.svproj"}) {
            projects << folders.path(name);
            EXPECT_EQ(testproject::writeEmptyProject(projects.back()), QString());
        }
        const QString own = home.path() + "/.cache/Tanvek/Stelvano/tmp";

        Program a(env, {}, STELVANO_BINARY, first);
        ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
        EXPECT_EQ(QFileInfo(workingFolderOf(a)).path().toStdString(), tmp(folders).toStdString())
            << a.output().toStdString();
        EXPECT_TRUE(QFileInfo::exists(own)) << "the lock's folder";
        for (int i = 0; i < projects.size(); ++i) {
            if (i == 1 && c.theirTanvek) {
                ASSERT_TRUE(QDir(theirs).removeRecursively());
            }
            Program b(env, {projects[i]}, STELVANO_BINARY, second);
            ASSERT_TRUE(b.process().waitForFinished(20000));
            EXPECT_EQ(b.process().exitCode(), 0) << b.output().toStdString();
            EXPECT_FALSE(b.output().contains("window shown")) << b.output().toStdString();
            EXPECT_TRUE(a.waitForOutput(takenBy(projects[i]), 10000)) << a.output().toStdString();
        }
        for (const QString& f : {first, second})
            EXPECT_FALSE(QFileInfo::exists(f + "/cache")) << f.toStdString();
        ::kill(pid_t(a.process().processId()), SIGTERM);
        ASSERT_TRUE(a.process().waitForFinished(20000));
    }
}

TEST(StartUp, WithNoFolderOfItsOwnAFreshFolderServesTheRunAndGoesAtItsEnd)
{
    // The shared name is taken and the home (the account's too) is no
    // folder: the last resort, a fresh folder in $TMPDIR for the working
    // folder, goes when the run ends; there is no lock.
    ProgramFolders folders;
    QProcessEnvironment env = folders.environment();
    env.remove("XDG_RUNTIME_DIR");
    env.remove("XDG_CACHE_HOME");
    const QString homeFile = folders.path("home-file");
    QFile(homeFile).open(QIODevice::WriteOnly);
    testutil::setHome(env, homeFile);
    const QString tmp = folders.path("tmp");
    ASSERT_TRUE(QDir().mkpath(folders.path("theirs")));
    const QStringList squats = squatTheFreeNames("link", tmp, folders.path("theirs"));

    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    EXPECT_TRUE(a.output().contains("a fresh folder serves this run alone")) << a.output().toStdString();
    EXPECT_EQ(a.output().count("every start runs as an instance of its own"), 1) << a.output().toStdString();
    const QString fresh = QFileInfo(workingFolderOf(a)).path();
    EXPECT_EQ(QFileInfo(fresh).path().toStdString(), tmp.toStdString()) << a.output().toStdString();
    EXPECT_TRUE(QFileInfo(fresh).fileName().startsWith("Stelvano-"));
    EXPECT_FALSE(squats.contains(fresh));
    ::kill(pid_t(a.process().processId()), SIGTERM);
    ASSERT_TRUE(a.process().waitForFinished(20000));
    EXPECT_FALSE(QFileInfo::exists(fresh)) << a.output().toStdString();
    EXPECT_FALSE(a.output().contains("stays:")) << a.output().toStdString();
}

TEST(StartUp, AHandOverThatIsNotAnsweredEndsWithFailureAndIsNotOpenedLater)
{
    // The running instance stands still (stopped) past the later start's
    // wait: the later start says so with status 255, and the running one,
    // once it goes on, does not open the names the later start gave up on.
    ProgramFolders folders;
    const QProcessEnvironment env = folders.environment();
    const QString project = folders.path("late.svproj");
    QFile(project).open(QIODevice::WriteOnly);

    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    const qint64 pid = a.process().processId();
    ASSERT_EQ(::kill(pid_t(pid), SIGSTOP), 0);
    Program b(env, {project});
    const bool ended = b.process().waitForFinished(20000);
    ::kill(pid_t(pid), SIGCONT);
    ASSERT_TRUE(ended) << b.output().toStdString();
    EXPECT_EQ(b.process().exitCode(), 255) << b.output().toStdString();
    EXPECT_TRUE(b.output().contains("not accepted")) << b.output().toStdString();

    // A start after it is taken as usual, so the running one has read its
    // connections by the time this one's name is opened.
    const QString next = folders.path("next.svproj");
    QFile(next).open(QIODevice::WriteOnly);
    Program c(env, {next});
    ASSERT_TRUE(c.process().waitForFinished(20000));
    EXPECT_EQ(c.process().exitCode(), 0) << c.output().toStdString();
    EXPECT_TRUE(a.waitForOutput("file open: " + next, 10000)) << a.output().toStdString();
    EXPECT_FALSE(a.output().contains("file open: " + project)) << a.output().toStdString();
}

TEST(StartUp, RelativeNamesMeanFilesInTheFolderTheyWereGivenIn)
{
    // The running instance works in `theirs`, the later starts in `mine`;
    // both hold a "song.svproj" of their own, only `mine` an "only.svproj".
    ProgramFolders folders;
    const QProcessEnvironment env = folders.environment();
    ASSERT_TRUE(QDir().mkpath(folders.path("theirs")) && QDir().mkpath(folders.path("mine")));
    const QString theirs = QDir(folders.path("theirs")).canonicalPath();
    const QString mine = QDir(folders.path("mine")).canonicalPath();
    testproject::Made theirSong, mySong;
    ASSERT_EQ(testproject::writeProject(theirs, {16.0, 120.0}, theirSong), QString());
    ASSERT_EQ(testproject::writeProject(mine, {16.0, 120.0}, mySong), QString());
    ASSERT_TRUE(QFile::copy(mine + "/song.svproj", mine + "/only.svproj"));

    // The first instance's own relative argument.
    Program a(env, {"song.svproj"}, STELVANO_BINARY, theirs);
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    EXPECT_TRUE(a.output().contains("project opened: " + theirs + "/song.svproj"))
        << a.output().toStdString();

    struct Case {
        QStringList args;
        QString opened;
    };
    const Case cases[] = {
        {{"song.svproj"}, mine + "/song.svproj"},  // the same name in the running one's folder
        {{"./only.svproj"}, mine + "/only.svproj"},
        {{"../mine/song.svproj", "missing.svproj"}, mine + "/song.svproj"},
    };
    int opened = a.output().count("project opened:");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        Program b(env, c.args, STELVANO_BINARY, mine);
        ASSERT_TRUE(b.process().waitForFinished(10000));
        EXPECT_EQ(b.process().exitCode(), 0) << b.output().toStdString();
        EXPECT_TRUE(b.output().contains(c.opened)) << "handed over by its absolute name";
        EXPECT_TRUE(b.output().contains("accepted") && !b.output().contains("not accepted"))
            << b.output().toStdString();
        ++opened;
        EXPECT_TRUE(a.waitForOutput("file open: " + c.opened, 10000)) << a.output().toStdString();
        EXPECT_TRUE(a.waitForOutput("project opened:", 10000, opened)) << a.output().toStdString();
        const QString log = a.output();
        EXPECT_EQ(log.mid(log.lastIndexOf("project opened:")).section('\n', 0, 0).trimmed(),
                  "project opened: " + c.opened);
    }
    EXPECT_FALSE(a.output().contains("#0110")) << a.output().toStdString();
    EXPECT_FALSE(a.output().contains("project open failed")) << a.output().toStdString();
}

namespace {

// The program's environment in one of the ways a start may come: from the
// desktop ($XDG_RUNTIME_DIR set), or from a terminal without it (ssh, su,
// cron), where the sessions' runtime folder (`session`, standing in for
// /run/user/<uid>; empty for none) or else the cache folder (`cache`, else
// the one below `home`) holds the lock; the account's home is `home`.
QProcessEnvironment startEnvironment(const ProgramFolders& folders, bool runtime, const QString& session,
                                     const QString& home, const QString& cache = QString())
{
    QProcessEnvironment env = folders.environment();
    if (!runtime)
        env.remove("XDG_RUNTIME_DIR");
    if (cache.isEmpty())
        env.remove("XDG_CACHE_HOME");
    else
        env.insert("XDG_CACHE_HOME", cache);
    testutil::setHome(env, home);
    env.insert("STELVANO_SESSION_RUNTIME_DIR", session.isEmpty() ? folders.path("no-session-run") : session);
    return env;
}

// Rounds of starts released together whose environments share only the
// account's folder.
constexpr int kRacedRounds = 30;

// A start that waits, before the program begins, until the test closes its
// end of the pipe `go`: every start waiting on it then goes at the same
// instant, as files opened together from a file manager start the program
// once for each. `ready` is made once it waits.
class HeldStart {
public:
    HeldStart(const QProcessEnvironment& env, const QString& project, const QString& go, const QString& ready)
        : m_program(env,
                    {"-c", "exec 3<\"$2\"; : >\"$3\"; read -r x <&3; exec 3<&-; exec \"$0\" \"$1\"",
                     STELVANO_BINARY, project, go, ready},
                    "/bin/sh")
    { }
    Program& program() { return m_program; }

private:
    Program m_program;
};

}  // namespace

TEST(StartUp, StartsReleasedAtTheSameInstantMakeOneInstanceThatOpensEachOnesProject)
{
    // Each start names a project of its own; whatever their environments,
    // one runs, and it opens both projects. Two instances would each open
    // their own, and could save one project over each other.
    ProgramFolders folders;
    const QString run = folders.path("run");
    testproject::Made songs[2];
    QString projects[2];
    for (int i = 0; i < 2; ++i) {
        const QString folder = folders.path("song" + QString::number(i));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(testproject::writeProject(folder, {16.0, 120.0}, songs[i]), QString());
        projects[i] = songs[i].projectPath;
    }
    // Starts whose environments share no folder but the account's (another
    // $XDG_CACHE_HOME, one or both without $XDG_RUNTIME_DIR) meet there, so
    // they are released together more often.
    const QString caches[2] = {folders.path("cache-a"), folders.path("cache-b")};
    struct Case {
        const char* what;
        bool runtime[2];
        QString session;
        QString cache[2];
        int rounds;
    };
    const Case cases[] = {
        {"both with $XDG_RUNTIME_DIR", {true, true}, QString(), {}, 3},
        {"both without, the lock in the cache folder", {false, false}, QString(), {}, 3},
        {"both without, the lock in the sessions' runtime folder", {false, false}, run, {}, 3},
        {"one with and one without, no sessions' runtime folder", {true, false}, QString(), {}, 3},
        {"one with and one without, as on a desktop", {true, false}, run, {}, 3},
        {"another $XDG_CACHE_HOME each, one without $XDG_RUNTIME_DIR",
         {true, false},
         QString(),
         {caches[0], caches[1]},
         kRacedRounds},
        {"another $XDG_CACHE_HOME each, both without $XDG_RUNTIME_DIR",
         {false, false},
         QString(),
         {caches[0], caches[1]},
         kRacedRounds},
    };
    const QString go = folders.path("go");
    ASSERT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    for (const Case& c : cases) {
        // A home of the case's own: nothing that an earlier case's starts
        // made in it brings these together.
        QTemporaryDir home("/tmp/sv-home-XXXXXX");  // short: the socket's path must fit
        ASSERT_TRUE(home.isValid());
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            // Held open for writing by the test alone: the starts' reads
            // end together when it is closed.
            const int goWriter = ::open(QFile::encodeName(go).constData(), O_RDWR | O_CLOEXEC);
            ASSERT_GE(goWriter, 0);
            std::vector<std::unique_ptr<HeldStart>> starts;
            for (int i = 0; i < 2; ++i) {
                const QString ready = folders.path(QString("ready%1-%2").arg(i).arg(round) + c.what);
                starts.push_back(std::make_unique<HeldStart>(
                    startEnvironment(folders, c.runtime[i], c.session, home.path(), c.cache[i]), projects[i],
                    go, ready));
            }
            const QDeadlineTimer waiting(kStartMs);
            for (int i = 0; i < 2; ++i) {
                const QString ready = folders.path(QString("ready%1-%2").arg(i).arg(round) + c.what);
                while (!QFileInfo::exists(ready) && !waiting.hasExpired())
                    starts[i]->program().process().waitForFinished(20);
            }
            ::close(goWriter);

            // One of them hands over and ends; the other shows its window.
            int instance = -1;
            const QDeadlineTimer deadline(kStartMs);
            while (instance < 0 && !deadline.hasExpired()) {
                for (int i = 0; i < 2 && instance < 0; ++i) {
                    Program& other = starts[1 - i]->program();
                    if (starts[i]->program().output().contains("window shown") && !other.running())
                        instance = i;
                }
                for (auto& s : starts)
                    s->program().process().waitForReadyRead(20);
            }
            if (instance < 0) {
                ADD_FAILURE() << "not one instance: " << starts[0]->program().output().toStdString()
                              << "\n----\n"
                              << starts[1]->program().output().toStdString();
                continue;
            }
            Program& running = starts[instance]->program();
            Program& later = starts[1 - instance]->program();
            EXPECT_EQ(later.process().exitCode(), 0) << later.output().toStdString();
            EXPECT_FALSE(later.output().contains("window shown")) << later.output().toStdString();
            EXPECT_TRUE(running.waitForOutput("project opened: " + projects[1 - instance], 20000))
                << running.output().toStdString();
            EXPECT_TRUE(running.output().contains("project opened: " + projects[instance]))
                << running.output().toStdString();
            ::kill(pid_t(running.process().processId()), SIGTERM);
            ASSERT_TRUE(running.process().waitForFinished(20000));
        }
    }
}

TEST(StartUp, AStartWithAnotherEnvironmentHandsOverToTheRunningOne)
{
    // From a terminal without $XDG_RUNTIME_DIR (ssh, su, cron) while the
    // program runs from the desktop, also once the runtime folder's mode
    // has changed, and the other way round.
    struct Case {
        const char* what;
        bool runtime[2];
        mode_t laterMode;  // of the runtime folder, for the later start
    };
    const Case cases[] = {
        {"from a terminal without it", {true, false}, 0700},
        {"from a terminal without it, the runtime folder's mode changed", {true, false}, 0750},
        {"from the desktop, to one started without it", {false, true}, 0700},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolders folders;
        QTemporaryDir home("/tmp/sv-home-XXXXXX");  // short: the socket's path must fit
        ASSERT_TRUE(home.isValid());
        const QString run = folders.path("run");
        const QString project = folders.path("later.svproj");
        QFile(project).open(QIODevice::WriteOnly);

        Program a(startEnvironment(folders, c.runtime[0], run, home.path()), {});
        ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), c.laterMode), 0);
        Program b(startEnvironment(folders, c.runtime[1], run, home.path()), {project});
        ASSERT_TRUE(b.process().waitForFinished(20000));
        EXPECT_EQ(b.process().exitCode(), 0) << b.output().toStdString();
        EXPECT_FALSE(b.output().contains("window shown")) << b.output().toStdString();
        EXPECT_TRUE(a.waitForOutput("file open: " + project, 10000)) << a.output().toStdString();
        ::chmod(QFile::encodeName(run).constData(), 0700);
        ::kill(pid_t(a.process().processId()), SIGTERM);
        ASSERT_TRUE(a.process().waitForFinished(20000));
    }
}

namespace {

const QString kSocketName = "example.tanvek.stelvano.message";

// Sends SIGTERM to `p` while it runs (never to process 0, this test's own
// group, once it has ended).
void terminate(Program& p)
{
    const qint64 pid = p.process().processId();
    if (p.running() && pid > 0)
        ::kill(pid_t(pid), SIGTERM);
}

// Whether `p` ended (or ends within `ms`) with `status`.
bool endsWith(Program& p, int status, int ms)
{
    const bool ended = p.process().state() == QProcess::NotRunning || p.process().waitForFinished(ms);
    return ended && p.process().exitStatus() == QProcess::NormalExit && p.process().exitCode() == status;
}

// Starts from the desktop ($XDG_RUNTIME_DIR set) in folders of their own,
// with a short home (the sockets' paths must fit) and a project to name.
struct DesktopStarts {
    DesktopStarts() : env(startEnvironment(folders, true, QString(), home.path())) { }
    // Empty once the project is written; else what failed.
    QString writeSong()
    {
        if (!home.isValid() || !QDir().mkpath(folders.path("song")))
            return "no folders";
        return testproject::writeProject(folders.path("song"), {16.0, 120.0}, song);
    }
    ProgramFolders folders;
    QTemporaryDir home {"/tmp/sv-home-XXXXXX"};
    QProcessEnvironment env;
    testproject::Made song;
};

}  // namespace

TEST(StartUp, ASocketRemovedWhileTheInstanceRunsLeavesItReachableAtItsOthers)
{
    // A cleaner of old sockets (or the user) removes the socket in the
    // runtime folder: every later start still hands over, beside the lock
    // in the cache folder or the account's.
    DesktopStarts starts;
    const ProgramFolders& folders = starts.folders;
    const QProcessEnvironment& env = starts.env;
    ASSERT_TRUE(starts.home.isValid());
    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    const QString socket = folders.path("run") + "/" + kSocketName;
    ASSERT_TRUE(QFileInfo::exists(socket));
    ASSERT_TRUE(QFile::remove(socket));
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QString project = folders.path(QString("later%1.svproj").arg(i));
        EXPECT_EQ(testproject::writeEmptyProject(project), QString());
        Program b(env, {project});
        EXPECT_TRUE(endsWith(b, 0, 20000)) << b.output().toStdString();
        EXPECT_FALSE(b.output().contains("window shown")) << b.output().toStdString();
        EXPECT_TRUE(a.waitForOutput(takenBy(project), 10000)) << a.output().toStdString();
    }
    terminate(a);
    EXPECT_TRUE(endsWith(a, 128 + SIGTERM, 20000)) << a.output().toStdString();
}

TEST(StartUp, AStartThatFindsTheInstanceEndingRunsInItsPlaceAndOpensItsProject)
{
    // The running instance is stopped while a later start connects and
    // waits for its answer; then SIGTERM, then SIGCONT: the ending run
    // refuses the hand-over, and the later start waits for it to end,
    // becomes the instance and opens its project.
    DesktopStarts starts;
    ASSERT_EQ(starts.writeSong(), QString());
    const QProcessEnvironment& env = starts.env;
    const testproject::Made& song = starts.song;

    Program a(env, {});
    ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
    // The instance listens in the runtime folder and below the home.
    const QStringList listening = {starts.folders.path("run"), starts.home.path()};
    const int before = testutil::connectionsBelow(listening);
    const pid_t pid = pid_t(a.process().processId());
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    Program b(env, {song.projectPath});
    ASSERT_TRUE(b.process().waitForStarted(kStartMs));
    const QDeadlineTimer connecting(kStartMs);
    while (testutil::connectionsBelow(listening) <= before && b.running() && !connecting.hasExpired())
        b.process().waitForFinished(20);
    EXPECT_TRUE(b.running() && testutil::connectionsBelow(listening) > before) << b.output().toStdString();
    ::kill(pid, SIGTERM);
    ::kill(pid, SIGCONT);
    EXPECT_TRUE(endsWith(a, 128 + SIGTERM, 20000)) << a.output().toStdString();
    EXPECT_FALSE(a.output().contains("hand-over taken")) << a.output().toStdString();
    EXPECT_TRUE(b.waitForOutput("project opened: " + song.projectPath, kStartMs)) << b.output().toStdString();
    EXPECT_TRUE(b.output().contains("the running instance is ending")) << b.output().toStdString();
    // The start file opens as the window is built, before the window shows.
    EXPECT_TRUE(b.waitForOutput("window shown", kStartMs)) << b.output().toStdString();
    terminate(b);
    EXPECT_TRUE(endsWith(b, 128 + SIGTERM, 20000)) << b.output().toStdString();
}

namespace {

// Who opened the project of a later start whose running instance ended.
enum class OpenedBy { TheEndingInstance, TheLaterStartInItsPlace, Nobody };

// Once `ending` has been sent SIGTERM: it ends on it, and the project
// `project` of `later` is opened exactly once, by `ending` (which took it:
// `later` then ends with 0) or by `later` running in its place (its window
// shown); never by both, never by neither, and `later` ends with 0 only in
// the first case. `openedBefore`: the times `ending` had opened it before.
OpenedBy openedOnceAfterTheEnd(Program& ending, Program& later, const QString& project, int openedBefore = 0)
{
    const QString opened = "project opened: " + project + "\n";
    EXPECT_TRUE(endsWith(ending, 128 + SIGTERM, 20000)) << ending.output().toStdString();
    // The later start ends, or shows its window in the ending one's place.
    const QDeadlineTimer deciding(3 * kStartMs);
    while (later.running() && !later.output().contains("window shown") && !deciding.hasExpired())
        later.process().waitForFinished(20);
    const int byEnding = ending.output().count(opened) - openedBefore;
    const std::string logs =
        ending.output().toStdString() + "\n---- the later start\n" + later.output().toStdString();
    if (!later.running()) {
        EXPECT_TRUE(endsWith(later, 0, 0)) << logs;
        EXPECT_EQ(byEnding, 1) << "ended with 0, and its project opened that often\n" << logs;
        return byEnding == 1 ? OpenedBy::TheEndingInstance : OpenedBy::Nobody;
    }
    // The start file opens as the window is built, before the window shows.
    EXPECT_EQ(later.output().count(opened), 1) << logs;
    EXPECT_EQ(byEnding, 0) << "opened by both\n" << logs;
    return later.output().count(opened) == 1 && byEnding == 0 ? OpenedBy::TheLaterStartInItsPlace
                                                              : OpenedBy::Nobody;
}

}  // namespace

TEST(StartUp, AStartThatComesAsTheInstanceEndsOnASignalGetsItsProjectOpened)
{
    // A later start and SIGTERM to the running instance at about the same
    // moment, the signal from before the start reaches the lock to after
    // it has handed over: either the running one's window takes the
    // project before it ends (and the later start ends with 0), or the
    // later start runs in its place and opens it. Each round's new
    // instance is the next round's running one.
    DesktopStarts starts;
    ASSERT_EQ(starts.writeSong(), QString());
    const QProcessEnvironment& env = starts.env;
    const testproject::Made& song = starts.song;
    constexpr int kRounds = 30;
    int byTheEndingOne = 0, inItsPlace = 0;
    const QString opened = "project opened: " + song.projectPath + "\n";
    auto running = std::make_unique<Program>(env, QStringList {});
    ASSERT_TRUE(running->waitForOutput("window shown", kStartMs)) << running->output().toStdString();
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        // The running one may have opened the project as its own start file.
        const int openedBefore = running->output().count(opened);
        auto later = std::make_unique<Program>(env, QStringList {song.projectPath});
        ASSERT_TRUE(later->process().waitForStarted(kStartMs));
        // Spread over the later start's way to the lock: from its launch to
        // a few hundred milliseconds on (a sanitizer build starts slowly).
        QThread::msleep(unsigned(round * 11 % 250));
        terminate(*running);
        switch (openedOnceAfterTheEnd(*running, *later, song.projectPath, openedBefore)) {
        case OpenedBy::TheEndingInstance:
            ++byTheEndingOne;
            break;
        case OpenedBy::TheLaterStartInItsPlace:
            ++inItsPlace;
            break;
        case OpenedBy::Nobody:
            break;
        }
        if (later->running() && later->waitForOutput("window shown", kStartMs)) {
            running = std::move(later);
        } else {
            running = std::make_unique<Program>(env, QStringList {});
            ASSERT_TRUE(running->waitForOutput("window shown", kStartMs)) << running->output().toStdString();
        }
    }
    std::cout << "project opened once in " << byTheEndingOne + inItsPlace << " of " << kRounds << " rounds ("
              << byTheEndingOne << " by the ending instance, " << inItsPlace
              << " by the later start in its place)\n";
    EXPECT_EQ(byTheEndingOne + inItsPlace, kRounds);
    terminate(*running);
    EXPECT_TRUE(endsWith(*running, 128 + SIGTERM, 20000)) << running->output().toStdString();
}

TEST(StartUp, NamesAcceptedButNotYetTakenByTheWindowAreOpenedOnceWhenTheRunEnds)
{
    // The running instance accepts a later start's project while its
    // window cannot take it yet, then ends on SIGTERM: the project must
    // not be lost (the later start has not reported it taken; it runs in
    // the ending one's place and opens it), nor opened twice. The window
    // cannot take it while a message stands (a project handed over before
    // did not open), while the start-up's own message stands (the window
    // is not up yet), or for the moment between the acceptance and the
    // window's turn, into which the signal falls in some rounds.
    enum class Hold { Message, StartUpMessage, None };
    struct Case {
        const char* what;
        Hold hold;
        int rounds;
    };
    const Case cases[] = {
        {"behind a message of the window", Hold::Message, 2},
        {"behind the start-up's message, before the window is up", Hold::StartUpMessage, 2},
        {"between the acceptance and the window's turn", Hold::None, 8},
    };
    DesktopStarts starts;
    ASSERT_EQ(starts.writeSong(), QString());
    const QString& project = starts.song.projectPath;
    const QString broken = starts.folders.path("broken.svproj");  // not a project: its open fails
    ASSERT_TRUE(QFile(broken).open(QIODevice::WriteOnly));
    std::map<OpenedBy, int> outcomes;
    for (const Case& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
            Program instance(starts.env,
                             c.hold == Hold::StartUpMessage ? QStringList {broken} : QStringList {});
            const QString held = "project open failed: " + broken;
            if (c.hold == Hold::StartUpMessage) {
                ASSERT_TRUE(instance.waitForOutput(held, kStartMs)) << instance.output().toStdString();
            } else {
                ASSERT_TRUE(instance.waitForOutput("window shown", kStartMs))
                    << instance.output().toStdString();
            }
            if (c.hold == Hold::Message) {
                Program breaking(starts.env, {broken});
                EXPECT_TRUE(endsWith(breaking, 0, 20000)) << breaking.output().toStdString();
                ASSERT_TRUE(instance.waitForOutput(held, kStartMs)) << instance.output().toStdString();
            }
            Program later(starts.env, {project});
            ASSERT_TRUE(later.process().waitForStarted(kStartMs));
            ASSERT_TRUE(instance.waitForOutput(takenBy(project), kStartMs)) << later.output().toStdString();
            if (c.hold == Hold::None)
                QThread::msleep(unsigned(round));
            else
                EXPECT_TRUE(later.running()) << "ended while the window could not take its project\n"
                                             << later.output().toStdString();
            terminate(instance);
            const OpenedBy by = openedOnceAfterTheEnd(instance, later, project);
            ++outcomes[by];
            if (c.hold != Hold::None) {
                EXPECT_EQ(by, OpenedBy::TheLaterStartInItsPlace);
                EXPECT_TRUE(later.output().contains("gave the hand-over back"))
                    << later.output().toStdString();
                EXPECT_TRUE(instance.output().contains("given back: \"" + project + "\""))
                    << instance.output().toStdString();
            }
            if (later.running()) {
                terminate(later);
                EXPECT_TRUE(endsWith(later, 128 + SIGTERM, 20000)) << later.output().toStdString();
            }
        }
    }
    std::cout << "opened by the ending instance " << outcomes[OpenedBy::TheEndingInstance]
              << " times, by the later start in its place " << outcomes[OpenedBy::TheLaterStartInItsPlace]
              << " times\n";
    EXPECT_EQ(outcomes[OpenedBy::Nobody], 0);
}

TEST(StartUp, AFileThatDoesNotOpenAsAProjectIsLoggedWithTheCause)
{
    // A file manager's "open with" names an audio file, or the name is
    // wrong: the log says why the project did not open (the box itself
    // shows only the number).
    ProgramFolders folders;
    const QProcessEnvironment env = folders.environment();
    testproject::Made song;
    ASSERT_TRUE(QDir().mkpath(folders.path("song")));
    ASSERT_EQ(testproject::writeProject(folders.path("song"), {16.0, 120.0}, song), QString());
    const QString cut = folders.path("cut.svproj");
    {
        QFile whole(song.projectPath), part(cut);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly) && part.open(QIODevice::WriteOnly));
        part.write(whole.readAll().chopped(5));
    }
    ASSERT_TRUE(QDir().mkpath(folders.path("folder.svproj")));
    struct Case {
        QString file;
        QString cause;
    };
    const Case cases[] = {
        {song.wavPath, "it is not a project file"},
        {folders.path("missing.svproj"),
         "it cannot be read: " + QString::fromLocal8Bit(std::strerror(ENOENT))},
        {folders.path("folder.svproj"), "it is a folder"},
        {cut, "it is cut short or its header is damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        Program a(env, {c.file});
        const QString line = "project open failed: " + c.file + " : " + c.cause;
        EXPECT_TRUE(a.waitForOutput(line, kStartMs)) << a.output().toStdString();
        terminate(a);
        EXPECT_TRUE(endsWith(a, 128 + SIGTERM, 20000)) << a.output().toStdString();
    }
}

namespace {

// Starts naming a project each, held until released together (HeldStart),
// in folders shared with a running instance.
struct LaterStarts {
    LaterStarts(const DesktopStarts& starts, int count, const QString& tag)
    {
        go = starts.folders.path("go-" + tag);
        EXPECT_EQ(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
        // Held open by the test alone: the starts' reads end together when
        // it is closed.
        gate = ::open(QFile::encodeName(go).constData(), O_RDWR | O_CLOEXEC);
        for (int i = 0; i < count; ++i) {
            const QString folder = starts.folders.path(QString("later-%1-%2").arg(tag).arg(i));
            testproject::Made song;
            EXPECT_TRUE(QDir().mkpath(folder));
            EXPECT_EQ(testproject::writeProject(folder, {16.0, 120.0}, song), QString());
            projects << song.projectPath;
            ready << folder + "/ready";
            held.push_back(std::make_unique<HeldStart>(starts.env, song.projectPath, go, ready.back()));
        }
    }
    ~LaterStarts()
    {
        if (gate >= 0)
            ::close(gate);
    }
    // Until every start waits at the gate.
    bool allReady()
    {
        const QDeadlineTimer deadline(kStartMs);
        for (int i = 0; i < int(held.size()); ++i) {
            while (!QFileInfo::exists(ready[i]) && !deadline.hasExpired())
                held[i]->program().process().waitForFinished(20);
            if (!QFileInfo::exists(ready[i]))
                return false;
        }
        return true;
    }
    void release()
    {
        ::close(gate);
        gate = -1;
    }
    Program& program(int i) { return held[size_t(i)]->program(); }

    QString go;
    int gate = -1;
    QStringList projects, ready;
    std::vector<std::unique_ptr<HeldStart>> held;
};

}  // namespace

TEST(StartUp, LaterStartsAroundTheEndOfTheInstanceEachGetTheirProjectOpenedOnce)
{
    // A file manager opens several projects as the running instance ends
    // on SIGTERM (a logout): the later starts come together, at a chosen
    // moment after the signal. Whatever the order in which they meet the
    // ending instance and each other, one becomes the new instance, every
    // project is opened exactly once, and every start ends with 0 or runs:
    // none waits for a holder that has since been replaced (which ended in
    // 255 after 10 s), and none is left unanswered by an instance whose
    // lock did not yet say that it ends.
    struct Case {
        int starts;
        int afterMs;  // from the signal to the starts' release
    };
    const Case cases[] = {{2, 0}, {2, 60}, {3, 0}, {3, 250}, {4, 0}, {4, 20}, {4, 60}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.starts) + " starts " + std::to_string(c.afterMs) + " ms after SIGTERM");
        DesktopStarts starts;
        ASSERT_TRUE(starts.home.isValid());
        Program ending(starts.env, {});
        ASSERT_TRUE(ending.waitForOutput("window shown", kStartMs)) << ending.output().toStdString();
        LaterStarts later(starts, c.starts, "row");
        ASSERT_TRUE(later.allReady());
        terminate(ending);
        QThread::msleep(unsigned(c.afterMs));
        later.release();
        EXPECT_TRUE(endsWith(ending, 128 + SIGTERM, 20000)) << ending.output().toStdString();

        // The starts settle: each hands over and ends, or runs as the new
        // instance; the new one opens what it was handed.
        const QString opened = "project opened: ";
        const auto openedCount = [&](const QString& project) {
            int n = ending.output().count(opened + project + "\n");
            for (int i = 0; i < c.starts; ++i)
                n += later.program(i).output().count(opened + project + "\n");
            return n;
        };
        const QDeadlineTimer settling(3 * kStartMs);
        const auto settled = [&] {
            int running = 0;
            for (int i = 0; i < c.starts; ++i) {
                Program& p = later.program(i);
                if (p.running() && !p.output().contains("window shown"))
                    return false;
                running += p.running();
            }
            if (running != 1)
                return false;
            for (const QString& project : std::as_const(later.projects)) {
                if (openedCount(project) == 0)
                    return false;
            }
            return true;
        };
        while (!settled() && !settling.hasExpired()) {
            for (int i = 0; i < c.starts; ++i)
                later.program(i).process().waitForFinished(20);
        }
        std::string logs = ending.output().toStdString();
        for (int i = 0; i < c.starts; ++i)
            logs += "\n---- start " + std::to_string(i) + "\n" + later.program(i).output().toStdString();
        EXPECT_TRUE(settled()) << logs;
        int instances = 0;
        for (int i = 0; i < c.starts; ++i) {
            Program& p = later.program(i);
            if (p.running()) {
                ++instances;
                terminate(p);
                EXPECT_TRUE(endsWith(p, 128 + SIGTERM, 20000)) << p.output().toStdString();
            } else {
                EXPECT_TRUE(endsWith(p, 0, 0)) << "start " << i << ":\n" << logs;
                EXPECT_FALSE(p.output().contains("window shown")) << logs;
            }
        }
        EXPECT_EQ(instances, 1) << logs;
        for (const QString& project : std::as_const(later.projects))
            EXPECT_EQ(openedCount(project), 1) << project.toStdString() << "\n" << logs;
        EXPECT_FALSE(QString::fromStdString(logs).contains("did not end within")) << logs;
    }
}

namespace {

// The tag of machine `id` (empty: this machine's own).
QString tagOf(const QByteArray& id)
{
    const testutil::ScopedEnvironment machine({{Tessaro::kMachineVariable, id}});
    return Tessaro::machineTag();
}

// The lock and socket names of machine `id` in `folder`, a folder in the
// home.
Tessaro::InstancePlace machinePlace(const QString& folder, const QByteArray& id)
{
    const testutil::ScopedEnvironment machine({{Tessaro::kMachineVariable, id}});
    return Tessaro::placeIn(folder, STELVANO_BINARY, false);
}

// What stands at `path`: its file, and a regular file's contents; empty
// when nothing does.
QString standing(const QString& path)
{
    struct stat st { };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return QString();
    QString state = QStringLiteral("inode %1 mode %2").arg(st.st_ino).arg(st.st_mode, 0, 8);
    QFile f(path);
    if (S_ISREG(st.st_mode) && f.open(QIODevice::ReadOnly))
        state += " [" + QString::fromUtf8(f.readAll()) + "]";
    return state;
}

// The environment of a start on machine `id` (empty: this machine) with
// the home `home` and, unless empty, the runtime folder `runtime`.
QProcessEnvironment machineEnvironment(const ProgramFolders& folders, const QString& home,
                                       const QString& runtime, const QByteArray& id)
{
    QProcessEnvironment env = startEnvironment(folders, !runtime.isEmpty(), QString(), home);
    if (!runtime.isEmpty())
        env.insert("XDG_RUNTIME_DIR", runtime);
    if (id.isEmpty())
        env.remove(Tessaro::kMachineVariable);
    else
        env.insert(Tessaro::kMachineVariable, QString::fromLatin1(id));
    return env;
}

// A folder of mode 0700 below the folders of a test (a runtime folder).
QString privateFolder(const ProgramFolders& folders, const QString& name)
{
    const QString folder = folders.path(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
    return folder;
}

// A later start on machine `env` naming a new project `name`: it ends with
// 0, and `instance` opens the project.
void handsOverTo(Program& instance, const QProcessEnvironment& env, const ProgramFolders& folders,
                 const QString& name)
{
    const QString project = folders.path(name + ".svproj");
    EXPECT_EQ(testproject::writeEmptyProject(project), QString());
    Program later(env, {project});
    EXPECT_TRUE(endsWith(later, 0, 20000)) << later.output().toStdString();
    EXPECT_FALSE(later.output().contains("window shown")) << later.output().toStdString();
    EXPECT_TRUE(instance.waitForOutput(takenBy(project), 10000)) << instance.output().toStdString();
}

}  // namespace

TEST(StartUp, AStartOnAnotherMachineSharingTheHomeNeverMeetsThatMachinesHeldLockOrDeadSocket)
{
    // Machine A runs the program with this home (on NFS or SMB, where
    // flock reaches the server, so A's lock is held here too) and its
    // socket there cannot be reached from this machine: here a live
    // process holds the lock, with owner lines naming A, and the socket
    // refuses connections. This machine's first start runs as its instance
    // at once, without waiting on A's lock or socket, and its later starts
    // hand over to it; nothing of A's is written, replaced or removed, and
    // A's lock and socket stand after this machine's instance has ended.
    struct Case {
        const char* what;
        bool runtime;
    };
    const Case cases[] = {{"from the desktop", true}, {"without a runtime folder (ssh, su, cron)", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProgramFolders folders;
        QTemporaryDir home("/tmp/sv-home-XXXXXX");  // short: the sockets' paths must fit
        ASSERT_TRUE(home.isValid());
        const QString folder = home.path() + "/.cache/Tanvek/Stelvano/tmp";
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0700), 0);
        const Tessaro::InstancePlace a = machinePlace(folder, "machine-a");
        const int lock = ::open(QFile::encodeName(a.lock).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        const QByteArray owner = "4242\nstelvano\nhost-a\nmachine " + tagOf("machine-a").toLatin1() + "\n";
        ASSERT_EQ(::write(lock, owner.constData(), size_t(owner.size())), ssize_t(owner.size()));
        ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
        const int dead = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, QFile::encodeName(a.socket).constData(), sizeof address.sun_path - 1);
        ASSERT_EQ(::bind(dead, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        const QString lockBefore = standing(a.lock), socketBefore = standing(a.socket);

        const QProcessEnvironment env = machineEnvironment(
            folders, home.path(), c.runtime ? privateFolder(folders, "run-b") : QString(), {});
        Program b(env, {});
        ASSERT_TRUE(b.waitForOutput("window shown", kStartMs)) << b.output().toStdString();
        EXPECT_FALSE(b.output().contains("another instance is running")) << b.output().toStdString();
        EXPECT_TRUE(Tessaro::InstanceLock::heldAt(machinePlace(folder, {}).lock));
        handsOverTo(b, env, folders, "later-on-b");
        terminate(b);
        EXPECT_TRUE(endsWith(b, 128 + SIGTERM, 20000)) << b.output().toStdString();
        EXPECT_EQ(standing(a.lock).toStdString(), lockBefore.toStdString());
        EXPECT_EQ(standing(a.socket).toStdString(), socketBefore.toStdString());
        EXPECT_TRUE(Tessaro::InstanceLock::heldAt(a.lock));
        ::close(dead);
        ::close(lock);
    }
}

TEST(StartUp, MachinesSharingAHomeRunAnInstanceEachAndTheFirstsStandsAfterTheSecondEnds)
{
    // Two machines see one home (its locks not shared between them, as on
    // an NFS mount with local locks; here two machine identities, and the
    // home seen through another path by a bind mount where this user may
    // make one), each with a runtime folder of its own. Each machine's
    // first start runs as that machine's instance, later starts on each
    // machine (also those without a runtime folder, which meet only in the
    // home) hand over to their own machine's, and once machine B's
    // instance has ended, machine A's lock and socket still stand and take
    // A's later starts.
    struct Case {
        const char* what;
        bool bindMount;
    };
    const Case cases[] = {{"the same path", false}, {"another path, through a bind mount", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.bindMount && (::geteuid() != 0 || QProcess::execute("unshare", {"--mount", "true"}) != 0)) {
            std::cout << "skipped: no mount namespace for this user\n";
            continue;
        }
        ProgramFolders folders;
        QTemporaryDir home("/tmp/sv-home-XXXXXX"), seen("/tmp/sv-seen-XXXXXX");
        ASSERT_TRUE(home.isValid() && seen.isValid());
        const QString folder = home.path() + "/.cache/Tanvek/Stelvano/tmp";
        const QProcessEnvironment envA =
            machineEnvironment(folders, home.path(), privateFolder(folders, "run-a"), "machine-a");
        const QString homeOfB = c.bindMount ? seen.path() : home.path();
        QProcessEnvironment envB =
            machineEnvironment(folders, homeOfB, privateFolder(folders, "run-b"), "machine-b");
        QProcessEnvironment laterA = envA, laterB = envB;
        laterA.remove("XDG_RUNTIME_DIR");
        laterB.remove("XDG_RUNTIME_DIR");
        // B's starts, in a mount namespace of their own where the home is
        // seen at another path.
        const auto startOnB = [&](const QProcessEnvironment& env, const QStringList& args) {
            if (!c.bindMount)
                return std::make_unique<Program>(env, args);
            return std::make_unique<Program>(
                env,
                QStringList {"--mount", "--", "/bin/sh", "-c",
                             "mount --bind \"$0\" \"$1\" && shift && exec \"$@\"", home.path(), seen.path(),
                             STELVANO_BINARY} +
                    args,
                "unshare");
        };

        Program a(envA, {});
        ASSERT_TRUE(a.waitForOutput("window shown", kStartMs)) << a.output().toStdString();
        const Tessaro::InstancePlace placeA = machinePlace(folder, "machine-a");
        const QString lockA = standing(placeA.lock), socketA = standing(placeA.socket);
        ASSERT_FALSE(lockA.isEmpty() || socketA.isEmpty()) << a.output().toStdString();

        auto b = startOnB(envB, {});
        ASSERT_TRUE(b->waitForOutput("window shown", kStartMs)) << b->output().toStdString();
        EXPECT_FALSE(b->output().contains("another instance is running")) << b->output().toStdString();
        EXPECT_FALSE(a.output().contains("hand-over taken")) << a.output().toStdString();
        handsOverTo(a, laterA, folders, "later-on-a");
        {
            const QString project = folders.path("later-on-b.svproj");
            EXPECT_EQ(testproject::writeEmptyProject(project), QString());
            auto later = startOnB(laterB, {project});
            EXPECT_TRUE(endsWith(*later, 0, 20000)) << later->output().toStdString();
            EXPECT_TRUE(b->waitForOutput(takenBy(project), 10000)) << b->output().toStdString();
        }
        EXPECT_EQ(a.output().count("hand-over taken"), 1) << a.output().toStdString();

        terminate(*b);
        EXPECT_TRUE(endsWith(*b, 128 + SIGTERM, 20000)) << b->output().toStdString();
        EXPECT_EQ(standing(placeA.lock).toStdString(), lockA.toStdString());
        EXPECT_EQ(standing(placeA.socket).toStdString(), socketA.toStdString());
        handsOverTo(a, laterA, folders, "after-b-ended");
        terminate(a);
        EXPECT_TRUE(endsWith(a, 128 + SIGTERM, 20000)) << a.output().toStdString();
    }
}

namespace {

// Every entry below `folder` (itself included) that is not `owner`'s.
QStringList notOwnedBy(const QString& folder, uid_t owner)
{
    QStringList found;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    for (QString path = folder; !path.isEmpty(); path = it.hasNext() ? it.next() : QString()) {
        struct stat st { };
        if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && st.st_uid != owner)
            found << path + " (user id " + QString::number(st.st_uid) + ")";
    }
    return found;
}

// Makes `path` a folder of `user`, of `mode`.
bool userFolder(const QString& path, uid_t user, mode_t mode)
{
    const QByteArray p = QFile::encodeName(path);
    return QDir().mkpath(path) && ::chown(p.constData(), user, user) == 0 &&
           ::chmod(p.constData(), mode) == 0;
}

}  // namespace

TEST(StartUp, RootWithAUsersHomeKeepsToItsOwnAndTheUsersStartsMeetAndKeepTheirPreferences)
{
    // `sudo -E stelvano`: root runs with the user's $HOME and no XDG
    // folders, twice (a project handed over by the second). Nothing of
    // root's may land in that home (settings, cache, lock, socket): the
    // runs keep to root's own home and say so. The user's own starts
    // afterwards, one from the desktop and one without a runtime folder,
    // meet in one instance, and the user's preferences are saved.
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root runs with another user's home";
    const uid_t user = ordinaryuser::kUser;
    ProgramFolders folders;
    const ordinaryuser::Reachable reachable(folders.path("."));
    QTemporaryDir home("/tmp/sv-user-XXXXXX");  // short: the sockets' paths must fit
    ASSERT_TRUE(home.isValid());
    for (const QString& sub :
         {QString(), QString("/.cache"), QString("/.config"), QString("/.local"), QString("/.local/share")})
        ASSERT_TRUE(userFolder(home.path() + sub, user, 0755));
    QTemporaryDir rootsHome("/tmp/sv-root-XXXXXX");
    ASSERT_TRUE(rootsHome.isValid());
    const QString rootHome = rootsHome.path();
    testproject::Made songs[4];
    for (int i = 0; i < 4; ++i) {
        const QString folder = folders.path("song" + QString::number(i));
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(testproject::writeProject(folder, {16.0, 120.0}, songs[i]), QString());
    }

    QProcessEnvironment asRoot = folders.environment();
    for (const char* name :
         {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
        asRoot.remove(name);
    asRoot.insert("HOME", home.path());
    asRoot.insert(testutil::kAccountHomeVariable, rootHome);
    {
        Program first(asRoot, {songs[0].projectPath});
        ASSERT_TRUE(first.waitForOutput("window shown", kStartMs)) << first.output().toStdString();
        EXPECT_TRUE(first.output().contains("$HOME " + home.path() + " belongs to another user"))
            << first.output().toStdString();
        EXPECT_TRUE(first.output().contains("below the account's home " + rootHome + " instead"))
            << first.output().toStdString();
        Program second(asRoot, {songs[1].projectPath});
        EXPECT_TRUE(endsWith(second, 0, 20000)) << second.output().toStdString();
        EXPECT_TRUE(first.waitForOutput("project opened: " + songs[1].projectPath, kStartMs))
            << first.output().toStdString();
        terminate(first);
        EXPECT_TRUE(endsWith(first, 128 + SIGTERM, 20000)) << first.output().toStdString();
    }
    EXPECT_EQ(notOwnedBy(home.path(), user).join('\n').toStdString(), "")
        << "root's entries in the user's home";
    EXPECT_TRUE(QFileInfo::exists(rootHome + "/.local/share/Tanvek/Stelvano/Stelvano.ini"));

    // The user's own starts, as that user.
    const QString run = home.path() + "/run", tmp = home.path() + "/tmp";
    ASSERT_TRUE(userFolder(run, user, 0700) && userFolder(tmp, user, 0700));
    QProcessEnvironment asUser = asRoot;
    asUser.insert(testutil::kAccountHomeVariable, home.path());
    asUser.insert("TMPDIR", tmp);
    QProcessEnvironment fromDesktop = asUser;
    fromDesktop.insert("XDG_RUNTIME_DIR", run);
    const QStringList becomeUser = {"--reuid=" + QString::number(user), "--regid=" + QString::number(user),
                                    "--clear-groups", "--", STELVANO_BINARY};
    Program instance(fromDesktop, becomeUser + QStringList {songs[2].projectPath}, "setpriv");
    ASSERT_TRUE(instance.waitForOutput("window shown", kStartMs)) << instance.output().toStdString();
    Program later(asUser, becomeUser + QStringList {songs[3].projectPath}, "setpriv");
    EXPECT_TRUE(endsWith(later, 0, 20000)) << later.output().toStdString();
    EXPECT_TRUE(instance.waitForOutput("project opened: " + songs[3].projectPath, kStartMs))
        << instance.output().toStdString();
    terminate(instance);
    EXPECT_TRUE(endsWith(instance, 128 + SIGTERM, 20000)) << instance.output().toStdString();
    EXPECT_FALSE(instance.output().contains("not saved")) << instance.output().toStdString();
    QFile settings(home.path() + "/.local/share/Tanvek/Stelvano/Stelvano.ini");
    ASSERT_TRUE(settings.open(QIODevice::ReadOnly)) << "the user's preferences were saved";
    EXPECT_TRUE(settings.readAll().contains(QFileInfo(songs[3].projectPath).absolutePath().toUtf8()));
    EXPECT_EQ(notOwnedBy(home.path(), user).join('\n').toStdString(), "");
}

}  // namespace
