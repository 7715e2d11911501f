// Which start runs as the instance, and what a second start offers.
#include "CappApplicationPrivate_linux.h"
#include "InstanceLock.h"
#include "InstancePlaces.h"
#include "InstanceTestUtil.h"
#include "ScopedEnvironment.h"
#include "SocketConnections.h"
#include "../../KRMcore/DebugCapture.h"
#include "OwnFolders.h"
#include "../TestFolders.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <initializer_list>
#include <tuple>
#include <utility>
#include <vector>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using Tessaro::CappApplicationPrivate_linux;
using namespace instancetest;

namespace {

const QString kProgram = "/opt/bin/stelvano";

// The names in `folder` as a start gives them: with this machine's tag in
// the fixed folders that lie in the home, plain in a runtime folder (and
// in a folder given to the platform object directly).
Tessaro::InstancePlace place(const QString& folder)
{
    return Tessaro::placeIn(folder, kProgram, !folder.endsWith("/Tanvek/Stelvano/tmp"));
}

QString lockPath(const QString& folder)
{
    return place(folder).lock;
}

QString socketPath(const QString& folder)
{
    return place(folder).socket;
}

QStringList instanceFolders()
{
    QStringList folders;
    for (const Tessaro::InstancePlace& p : Tessaro::instancePlaces(kProgram))
        folders << p.folder;
    return folders;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Constructs the platform object; true when it runs as the instance, false
// when it left as a second instance (threw the int 0).
bool start(const QString& folder, const QStringList& args, std::unique_ptr<CappApplicationPrivate_linux>& out)
{
    Arguments a(args);
    try {
        out = std::make_unique<CappApplicationPrivate_linux>(a.argc, a.argv(), folder);
        return true;
    } catch (int code) {
        EXPECT_EQ(code, 0);
        return false;
    }
}

// A running instance in a thread of its own: takes one connection, reads a
// whole block, runs `onBlock` (when given) and answers with `reply`; or,
// `silent`, never answers (its window's thread stands still) and waits for
// the sender to hang up.
class FakeInstance {
public:
    FakeInstance(const QString& path, const QByteArray& reply, std::function<void()> onBlock = {},
                 bool silent = false)
    {
        std::promise<bool> listening;
        std::future<bool> ready = listening.get_future();
        m_thread.reset(QThread::create([this, path, reply, onBlock, silent, &listening] {
            QLocalServer server;
            listening.set_value(server.listen(path));
            if (!server.waitForNewConnection(5000))
                return;
            QLocalSocket* s = server.nextPendingConnection();
            while (!wholeBlock(m_received) && s->waitForReadyRead(5000))
                m_received += s->readAll();
            if (onBlock)
                onBlock();
            if (silent) {
                if (s->state() != QLocalSocket::UnconnectedState)
                    s->waitForDisconnected(5000);
                return;
            }
            s->write(reply);
            s->waitForBytesWritten(1000);
            s->disconnectFromServer();
            if (s->state() != QLocalSocket::UnconnectedState)
                s->waitForDisconnected(1000);
        }));
        m_thread->start();
        m_listening = ready.get();
    }
    ~FakeInstance() { finish(); }

    bool listening() const { return m_listening; }
    QByteArray received()
    {
        finish();
        return m_received;
    }

private:
    static bool wholeBlock(const QByteArray& b)
    {
        qint32 n = 0;
        if (b.size() < 4)
            return false;
        std::memcpy(&n, b.constData(), 4);
        return b.size() >= 4 + qint64(n);
    }
    void finish() { m_thread->wait(); }

    std::unique_ptr<QThread> m_thread;
    QByteArray m_received;
    bool m_listening = false;
};

TEST(InstanceLock, TheRunningInstanceLeavesItsOwnCommandLineAlone)
{
    QTemporaryDir folder;
    const QString existing = folder.filePath("exists.svproj");
    ASSERT_TRUE(writeFile(existing, "x"));
    for (const QStringList& args :
         {QStringList {kProgram}, QStringList {kProgram, existing, "missing.svproj"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        std::unique_ptr<CappApplicationPrivate_linux> p;
        ASSERT_TRUE(start(folder.path(), args, p));
        EXPECT_TRUE(p->pendingFileNames().isEmpty());
        EXPECT_TRUE(QFileInfo::exists(lockPath(folder.path())));
        EXPECT_EQ(p->messagePath(), socketPath(folder.path()));
        EXPECT_TRUE(QFileInfo::exists(socketPath(folder.path())));
        p.reset();
        EXPECT_FALSE(QFileInfo::exists(lockPath(folder.path()))) << "the lock is released at the end";
    }
}

TEST(InstanceLock, ALockThatCannotBeMadeStillRunsTheProgram)
{
    QTemporaryDir folder;
    ASSERT_TRUE(writeFile(folder.filePath("plain"), "x"));
    std::unique_ptr<CappApplicationPrivate_linux> p;
    EXPECT_TRUE(start(folder.filePath("plain/runtime"), {kProgram, folder.filePath("plain")}, p));
    EXPECT_TRUE(p->pendingFileNames().isEmpty());
}

TEST(InstanceLock, ALockLeftByAnEndedProcessIsTakenOver)
{
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    struct Case {
        const char* what;
        QByteArray lockContent;
    };
    const Case cases[] = {
        {"process gone", "2147483600\nstelvano\n" + host + "\n"},
        {"lock left empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ASSERT_TRUE(writeFile(lockPath(folder.path()), c.lockContent));
        ASSERT_TRUE(writeFile(socketPath(folder.path()), ""));  // the crashed instance's socket
        std::unique_ptr<CappApplicationPrivate_linux> p;
        ASSERT_TRUE(start(folder.path(), {kProgram}, p));

        QWidget window;
        window.show();
        FileOpenRecorder opened;
        QLocalSocket client;
        client.connectToServer(socketPath(folder.path()));
        ASSERT_TRUE(client.waitForConnected(1000)) << "the new instance listens in place of the old one";
        client.write(block(listStream({"a.svproj"})));
        EXPECT_TRUE(QTest::qWaitFor([&] { return opened.files.size() == 1; }, 3000));
    }
}

TEST(InstanceLock, ASecondStartOffersItsReadableFilesInArgumentOrderAndLeaves)
{
    // It succeeds when the running instance takes at least one file it can
    // open, or when it was given no name; every other name (missing, a
    // folder, a pipe, a file that cannot be read) is named on the log with
    // its reason, and with none left the (empty) hand-over still brings the
    // running window up.
    QTemporaryDir folder;
    const QString a = folder.filePath("a.svproj"), b = folder.filePath("b c.svproj");
    const QString missing = QDir::currentPath() + "/missing.svproj";
    const QString subfolder = folder.filePath("folder.svproj"), pipe = folder.filePath("pipe.svproj");
    const QString unreadable = folder.filePath("unreadable.svproj");
    ASSERT_TRUE(writeFile(a, "x"));
    ASSERT_TRUE(writeFile(b, "x"));
    ASSERT_TRUE(QDir().mkdir(subfolder));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    ASSERT_TRUE(writeFile(unreadable, "x"));
    ASSERT_TRUE(QFile::setPermissions(unreadable, QFile::WriteOwner));
    const QString notFound = "\": it does not exist";
    struct Case {
        QStringList args;
        QStringList offered;
        QStringList notOpened;  // the log's lines, without "not opened: \""
        bool tookFiles;
    };
    std::vector<Case> cases = {
        {{kProgram, b, "missing.svproj", a}, {b, a}, {missing + notFound}, true},
        {{kProgram, "missing.svproj"}, {}, {missing + notFound}, false},
        {{kProgram, "missing.svproj", folder.filePath("gone/x.svproj")},
         {},
         {missing + notFound, folder.filePath("gone/x.svproj") + notFound},
         false},
        {{kProgram}, {}, {}, true},
        {{kProgram, subfolder, pipe},
         {},
         {subfolder + "\": it is a folder", pipe + "\": it is not a regular file"},
         false},
        {{kProgram, subfolder, a}, {a}, {subfolder + "\": it is a folder"}, true},
    };
    // Root reads whatever the mode bits say.
    if (::geteuid() != 0)
        cases.push_back(
            {{kProgram, unreadable},
             {},
             {unreadable + "\": it cannot be read: " + QString::fromLocal8Bit(std::strerror(EACCES))},
             false});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QLockFile running(lockPath(folder.path()));  // held by a live process: this one
        ASSERT_TRUE(running.tryLock(0));
        FakeInstance fake(socketPath(folder.path()), takenReply());
        ASSERT_TRUE(fake.listening());
        std::unique_ptr<CappApplicationPrivate_linux> p;
        DebugCapture log(true);
        EXPECT_FALSE(start(folder.path(), c.args, p));
        EXPECT_EQ(fake.received(), block(listStream(c.offered)));
        EXPECT_TRUE(CappApplicationPrivate_linux::handOverAccepted());
        EXPECT_EQ(CappApplicationPrivate_linux::secondStartTookFiles(), c.tookFiles);
        QStringList expected;
        for (const QString& line : c.notOpened)
            expected << "not opened: \"" + line;
        EXPECT_EQ(startingWith(log.lines, "not opened:"), expected);
        EXPECT_EQ(
            anyHolds(log.lines, "nothing was opened: none of the names given is a file that can be opened"),
            !c.tookFiles)
            << log.lines.join('\n').toStdString();
    }

    // Refused: neither accepted nor taken, and each name offered is named
    // as not opened.
    std::unique_ptr<CappApplicationPrivate_linux> p;
    QLockFile running(lockPath(folder.path()));
    ASSERT_TRUE(running.tryLock(0));
    FakeInstance refusing(socketPath(folder.path()), "MySE");
    ASSERT_TRUE(refusing.listening());
    DebugCapture log(true);
    EXPECT_FALSE(start(folder.path(), {kProgram, a, subfolder}, p));
    EXPECT_FALSE(CappApplicationPrivate_linux::handOverAccepted());
    EXPECT_FALSE(CappApplicationPrivate_linux::secondStartTookFiles());
    EXPECT_EQ(startingWith(log.lines, "not opened:"),
              QStringList({"not opened: \"" + subfolder + "\": it is a folder",
                           "not opened: \"" + a + "\": the running instance did not take it"}));
}

TEST(InstanceLock, ASocketPathTooLongForALocalSocketIsToldAndNoLaterStartWaitsOnIt)
{
    // A local socket's address holds at most 107 bytes of path: this run
    // cannot listen there, and says so; a later start still finds the lock
    // and reports failure at once instead of trying to connect.
    QTemporaryDir root;
    const QString folder = root.filePath(QString(100, 'f'));
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_GT(QFile::encodeName(socketPath(folder)).size(), 107);
    const QString project = root.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));

    std::unique_ptr<CappApplicationPrivate_linux> running, later;
    {
        DebugCapture log(true);
        ASSERT_TRUE(start(folder, {kProgram}, running));
        EXPECT_TRUE(
            anyHolds(log.lines, "cannot receive files from later starts: its path " + socketPath(folder)))
            << log.lines.join('\n').toStdString();
        EXPECT_TRUE(anyHolds(log.lines, "a later start that finds this run only there ends with status 255"))
            << log.lines.join('\n').toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(lockPath(folder)));
    DebugCapture log(true);
    EXPECT_FALSE(start(folder, {kProgram, project}, later));
    EXPECT_FALSE(CappApplicationPrivate_linux::handOverAccepted());
    EXPECT_FALSE(CappApplicationPrivate_linux::secondStartTookFiles());
    EXPECT_TRUE(anyHolds(log.lines, "cannot reach the running instance: its path " + socketPath(folder)))
        << log.lines.join('\n').toStdString();
}

TEST(InstanceLock, CommandLineNamesAreMadeAbsoluteAgainstTheWorkingFolder)
{
    // here/link leads to there/deep: after it, ".." is `there`, not `here`.
    QTemporaryDir root;
    const QString here = QDir(root.path()).canonicalPath() + "/here",
                  there = QDir(root.path()).canonicalPath() + "/there";
    ASSERT_TRUE(QDir().mkpath(here + "/sub") && QDir().mkpath(there + "/deep"));
    ASSERT_TRUE(QFile::link(there + "/deep", here + "/link"));
    for (const QString& f :
         {here + "/a.svproj", here + "/b.svproj", there + "/b.svproj", there + "/c.svproj"})
        ASSERT_TRUE(writeFile(f, f.toUtf8()));
    const testfolders::WorkingIn working(here);
    struct Case {
        QString given;
        QString absolute;
    };
    const Case cases[] = {
        {"a.svproj", here + "/a.svproj"},
        {"./a.svproj", here + "/a.svproj"},
        {"sub/../a.svproj", here + "/a.svproj"},
        {"missing.svproj", here + "/missing.svproj"},
        {"link/../b.svproj", here + "/link/../b.svproj"},  // cleaned it would name here's b
        {"link/../c.svproj", here + "/link/../c.svproj"},  // cleaned it would name nothing
        {"/abs//x/./y.svproj", "/abs/x/y.svproj"},
        {here + "/a.svproj", here + "/a.svproj"},
        {QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.given.toStdString());
        const QString absolute = CappApplicationPrivate_linux::absoluteArgument(c.given);
        EXPECT_EQ(absolute, c.absolute);
        if (QFileInfo::exists(c.given)) {
            QFile given(c.given), made(absolute);
            ASSERT_TRUE(given.open(QIODevice::ReadOnly) && made.open(QIODevice::ReadOnly));
            EXPECT_EQ(made.readAll(), given.readAll()) << "the same file";
        }
    }
}

TEST(InstanceLock, ASecondStartOffersRelativeNamesAsFilesOfItsOwnWorkingFolder)
{
    QTemporaryDir instance, songs;
    const QString folder = QDir(songs.path()).canonicalPath();
    ASSERT_TRUE(writeFile(folder + "/song.svproj", "x"));
    QLockFile running(lockPath(instance.path()));
    ASSERT_TRUE(running.tryLock(0));
    FakeInstance fake(socketPath(instance.path()), takenReply());
    ASSERT_TRUE(fake.listening());
    std::unique_ptr<CappApplicationPrivate_linux> p;
    {
        const testfolders::WorkingIn working(folder);
        EXPECT_FALSE(start(instance.path(), {kProgram, "song.svproj", "gone.svproj", "./song.svproj"}, p));
    }
    EXPECT_EQ(fake.received(), block(listStream({folder + "/song.svproj", folder + "/song.svproj"})));
}

TEST(InstanceLock, OnlyTheAcceptValueFollowedByTheDeliveredOneCountsAsTaken)
{
    // A running instance that accepted and then closed the connection
    // without the second word never gave the names to its window.
    struct Case {
        const char* what;
        QByteArray reply;
        bool accepted;
    };
    const Case cases[] = {
        {"accept value, then delivered", takenReply(), true},
        {"accept value alone", acceptReply(), false},
        {"accept value, then part of the second", acceptReply() + "DS", false},
        {"accept value, then another value", acceptReply() + acceptReply(), false},
        {"delivered value first", deliveredReply() + acceptReply(), false},
        {"other value", "MySE", false},
        {"short reply", "ES", false},
        {"no reply", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        FakeInstance fake(socketPath(folder.path()), c.reply);
        ASSERT_TRUE(fake.listening());
        EXPECT_EQ(CappApplicationPrivate_linux::sendFilesToRunningInstance(socketPath(folder.path()), {"x"}),
                  c.accepted);
    }
}

using Environment = testutil::ScopedEnvironment;

TEST(InstanceLock, AStartFindsTheRunningInstanceInAnyOfTheUsersFolders)
{
    // A running instance started with another environment holds its lock
    // in a folder this start does not choose for its own: in the user's
    // cache folder (started without $XDG_RUNTIME_DIR), or in the sessions'
    // runtime folder. A later start looks in each, hands over there and
    // keeps no lock of its own; a lock an ended process left in one of them
    // is no running instance.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");  // short: the socket's path must fit
    ASSERT_TRUE(root.isValid());
    const QString run = root.filePath("run"), session = root.filePath("session"),
                  home = root.filePath("home");
    const QString inHome = home + "/.cache/Tanvek/Stelvano/tmp",
                  inXdg = root.filePath("xdg/Tanvek/Stelvano/tmp");
    const QStringList all = {run, session, inXdg, inHome};
    for (const QString& f : all) {
        ASSERT_TRUE(QDir().mkpath(f));
        ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QString project = root.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                           {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(session)},
                           {"XDG_CACHE_HOME", QFile::encodeName(root.filePath("xdg"))},
                           {"HOME", QFile::encodeName(home)},
                           {testutil::kAccountHomeVariable, QFile::encodeName(home)}});
    EXPECT_EQ(instanceFolders().join(' ').toStdString(), all.join(' ').toStdString());
    for (const QString& running : {inHome, session}) {
        SCOPED_TRACE(running.toStdString());
        for (const QString& f : all) {
            if (f != running) {
                ASSERT_TRUE(writeFile(lockPath(f), "2147483600\nstelvano\n" + host + "\n"));
            }
        }
        QLockFile holder(lockPath(running));
        ASSERT_TRUE(holder.tryLock(0));
        FakeInstance fake(socketPath(running), takenReply());
        ASSERT_TRUE(fake.listening());
        std::unique_ptr<CappApplicationPrivate_linux> p;
        EXPECT_FALSE(start(QString(), {kProgram, project}, p));
        EXPECT_EQ(fake.received(), block(listStream({project})));
        EXPECT_TRUE(CappApplicationPrivate_linux::handOverAccepted());
        for (const QString& f : all) {
            EXPECT_EQ(Tessaro::InstanceLock::heldAt(lockPath(f)), f == running) << f.toStdString();
        }
    }
    // With none running, the next start is the instance: it holds the lock
    // in each folder and listens beside each, first in the runtime folder.
    std::unique_ptr<CappApplicationPrivate_linux> p;
    ASSERT_TRUE(start(QString(), {kProgram}, p));
    EXPECT_EQ(p->messagePath(), socketPath(run));
    for (const QString& f : all) {
        EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath(f))) << f.toStdString();
        EXPECT_TRUE(QFileInfo::exists(socketPath(f))) << f.toStdString();
    }
    p.reset();
    for (const QString& f : all)
        EXPECT_FALSE(QFileInfo::exists(lockPath(f)) || QFileInfo::exists(socketPath(f))) << f.toStdString();
}

TEST(InstanceLock, ARuntimeFolderServesOnlyAsThisUsersOwnOfMode0700)
{
    // $XDG_RUNTIME_DIR and the sessions' runtime folder alike: a folder
    // others may enter, or one this user cannot make files in, is passed
    // over for the next place.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");
    ASSERT_TRUE(root.isValid());
    const QString run = root.filePath("run"), home = root.filePath("home");
    const QString inHome = home + "/.cache/Tanvek/Stelvano/tmp";
    ASSERT_TRUE(QDir().mkpath(run) && QDir().mkpath(home));
    for (const bool session : {false, true}) {
        for (const mode_t mode : {0700, 0500, 0750, 0711, 0707}) {
            SCOPED_TRACE((session ? "sessions' folder of mode " : "$XDG_RUNTIME_DIR of mode ") +
                         std::to_string(mode));
            ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), mode), 0);
            const Environment env(
                {{"XDG_RUNTIME_DIR", session ? QByteArray() : QFile::encodeName(run)},
                 {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(session ? run : root.filePath("none"))},
                 {"XDG_CACHE_HOME", {}},
                 {"HOME", QFile::encodeName(home)},
                 {testutil::kAccountHomeVariable, QFile::encodeName(home)}});
            const QStringList folders = instanceFolders();
            EXPECT_EQ(
                folders.join(' ').toStdString(),
                (mode == 0700 ? QStringList {run, inHome} : QStringList {inHome}).join(' ').toStdString());
        }
    }
    ASSERT_EQ(::chmod(QFile::encodeName(run).constData(), 0700), 0);
}

TEST(InstanceLock, AStartWhoseHolderLetsGoWithoutListeningDecidesAgainAndRuns)
{
    // Another start held the lock in the last of this start's folders while
    // both decided, and let go without ever listening (it found an instance
    // elsewhere, or ended): this start, waiting at the socket beside it,
    // decides again and runs as the instance.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");  // short: the socket's path must fit
    ASSERT_TRUE(root.isValid());
    const QString run = root.filePath("run"), session = root.filePath("session"),
                  home = root.filePath("home");
    for (const QString& f : {run, session, home}) {
        ASSERT_TRUE(QDir().mkpath(f));
        ASSERT_TRUE(QFile::setPermissions(f, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                           {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(session)},
                           {"XDG_CACHE_HOME", {}},
                           {"HOME", QFile::encodeName(home)},
                           {testutil::kAccountHomeVariable, QFile::encodeName(home)}});
    const QStringList folders = instanceFolders();
    ASSERT_EQ(folders.size(), 3);
    // The last in the one order of all starts: the folder itself.
    QString last;
    ino_t lastInode = 0;
    for (const QString& f : folders) {
        struct stat st { };
        ASSERT_EQ(::stat(QFile::encodeName(f).constData(), &st), 0);
        if (last.isEmpty() || st.st_ino > lastInode) {
            last = f;
            lastInode = st.st_ino;
        }
    }
    auto holder = std::make_unique<Tessaro::InstanceLock>(lockPath(last));
    ASSERT_EQ(holder->take(), Tessaro::InstanceLock::State::Taken);
    // The holder lets go as soon as this start, having found it, lets go
    // of the locks it took before.
    bool letGo = false;
    Tessaro::InstanceLock::setStepHook([&](Tessaro::InstanceLock::Step step) {
        if (step == Tessaro::InstanceLock::Step::Releasing && !letGo) {
            letGo = true;
            holder.reset();
        }
    });
    std::unique_ptr<CappApplicationPrivate_linux> p;
    const bool running = start(QString(), {kProgram}, p);
    Tessaro::InstanceLock::setStepHook({});
    EXPECT_TRUE(letGo);
    ASSERT_TRUE(running);
    for (const QString& f : folders) {
        EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath(f))) << f.toStdString();
    }
}

// While it lives, the log line holding `text` runs `action` once, on the
// thread that logs it, before the line goes on to the handler before it.
class OnLogLine {
public:
    OnLogLine(QString text, std::function<void()> action)
    {
        s_text = std::move(text);
        s_action = std::move(action);
        s_previous = qInstallMessageHandler(&OnLogLine::handler);
    }
    ~OnLogLine()
    {
        qInstallMessageHandler(s_previous);
        s_action = {};
    }
    OnLogLine(const OnLogLine&) = delete;
    OnLogLine& operator=(const OnLogLine&) = delete;

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& msg)
    {
        if (s_action && msg.contains(s_text))
            std::exchange(s_action, {})();
        if (s_previous)
            s_previous(type, context, msg);
    }
    inline static QString s_text;
    inline static std::function<void()> s_action;
    inline static QtMessageHandler s_previous = nullptr;
};

// A folder of this user's of mode 0700 below `root`.
QString privateFolder(const QTemporaryDir& root, const QString& name)
{
    const QString folder = root.filePath(name);
    EXPECT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    return folder;
}

TEST(InstanceLock, ASocketRemovedBesideOneLockLeavesTheInstanceReachableAtTheOthers)
{
    // A cleaner of old sockets (or the user) removed the socket beside one
    // of the running instance's locks: a later start hands over at the
    // socket beside another, whichever of them is left.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");  // short: the socket's path must fit
    ASSERT_TRUE(root.isValid());
    const QString run = privateFolder(root, "run"), home = root.filePath("home");
    ASSERT_TRUE(QDir().mkpath(home));
    const QString project = root.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                           {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(root.filePath("none"))},
                           {"XDG_CACHE_HOME", {}},
                           {"HOME", QFile::encodeName(home)},
                           {"STELVANO_ACCOUNT_HOME", QFile::encodeName(home)}});
    const QStringList folders = instanceFolders();
    ASSERT_EQ(folders, QStringList({run, home + "/.cache/Tanvek/Stelvano/tmp"}));
    for (const QString& left : folders) {
        SCOPED_TRACE("the socket left: " + left.toStdString());
        std::vector<std::unique_ptr<Tessaro::InstanceLock>> held;
        for (const QString& f : folders) {
            held.push_back(std::make_unique<Tessaro::InstanceLock>(lockPath(f)));
            ASSERT_EQ(held.back()->take(), Tessaro::InstanceLock::State::Taken);
        }
        FakeInstance fake(socketPath(left), takenReply());
        ASSERT_TRUE(fake.listening());
        std::unique_ptr<CappApplicationPrivate_linux> p;
        EXPECT_FALSE(start(QString(), {kProgram, project}, p));
        EXPECT_EQ(fake.received(), block(listStream({project})));
        EXPECT_TRUE(CappApplicationPrivate_linux::handOverAccepted());
    }
}

TEST(InstanceLock, StartsOfAnyEnvironmentShareTheFolderBelowTheAccountsHome)
{
    // From the desktop, from a terminal without $XDG_RUNTIME_DIR, with
    // another $XDG_CACHE_HOME or $HOME (su, sudo -u, cron), or with none
    // that serves: every start locks the one folder below the account's
    // home, which it makes private, so no two of them both run.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");
    ASSERT_TRUE(root.isValid());
    const QString run = privateFolder(root, "run"), account = root.filePath("account");
    for (const char* f : {"account", "home-a", "home-b"})
        ASSERT_TRUE(QDir().mkpath(root.filePath(f)));
    const QString shared = account + "/.cache/Tanvek/Stelvano/tmp";
    struct Case {
        const char* what;
        QString runtime, cache, home;
    };
    const Case cases[] = {
        {"the desktop", run, root.filePath("cache-a"), root.filePath("home-a")},
        {"a terminal without $XDG_RUNTIME_DIR", {}, root.filePath("cache-a"), root.filePath("home-a")},
        {"another $XDG_CACHE_HOME", {}, root.filePath("cache-b"), root.filePath("home-a")},
        {"another $XDG_CACHE_HOME and a runtime folder", run, root.filePath("cache-b"),
         root.filePath("home-a")},
        {"another $HOME", {}, {}, root.filePath("home-b")},
        {"no cache folder that serves", {}, "relative/cache", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(c.runtime)},
                               {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(root.filePath("none"))},
                               {"XDG_CACHE_HOME", QFile::encodeName(c.cache)},
                               {"HOME", QFile::encodeName(c.home)},
                               {"STELVANO_ACCOUNT_HOME", QFile::encodeName(account)}});
        const QStringList folders = instanceFolders();
        EXPECT_TRUE(folders.contains(shared)) << folders.join(' ').toStdString();
        EXPECT_EQ(QFileInfo(shared).permissions() & 0x7777, QFile::ReadOwner | QFile::WriteOwner |
                                                                QFile::ExeOwner | QFile::ReadUser |
                                                                QFile::WriteUser | QFile::ExeUser);
        EXPECT_FALSE(QFileInfo::exists(QDir::currentPath() + "/relative"))
            << "nothing below the working folder";
    }

    // No account's home that serves: none named, one that does not stand
    // (it is never made), a link in the way of the folder.
    ASSERT_TRUE(QDir().mkpath(root.filePath("linked/.cache/Tanvek")));
    ASSERT_TRUE(QFile::link(root.filePath("elsewhere"), root.filePath("linked/.cache/Tanvek/Stelvano")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("elsewhere/tmp")));
    // The process's own account's home comes back at the end: the loop
    // below unsets the variable, and a later test would meet the user's.
    const Environment restored({{"STELVANO_ACCOUNT_HOME", "/unused"}});
    for (const QString& none : {QString(), root.filePath("missing"), root.filePath("linked")}) {
        SCOPED_TRACE(none.toStdString());
        const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                               {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(root.filePath("none"))},
                               {"XDG_CACHE_HOME", QFile::encodeName(root.filePath("cache-a"))},
                               {"HOME", {}}});
        qputenv("STELVANO_ACCOUNT_HOME", QFile::encodeName(none));  // empty: set, naming none
        DebugCapture log(true);
        const QStringList folders = instanceFolders();
        qunsetenv("STELVANO_ACCOUNT_HOME");
        EXPECT_EQ(folders, QStringList({run, root.filePath("cache-a/Tanvek/Stelvano/tmp")}));
        EXPECT_TRUE(anyHolds(log.lines, "no instance folder below the account's home"))
            << log.lines.join('\n').toStdString();
        EXPECT_FALSE(QFileInfo::exists(root.filePath("missing")));
    }
}

TEST(InstanceLock, TheAccountsFolderTakesALockWhereItsSocketDoesNotFitAndTheLogSaysSo)
{
    // A long account's home: every start still meets the others at the lock
    // there, and hands over at a socket it shares with the running instance
    // elsewhere; the log of each says what the long path costs.
    QTemporaryDir root("/tmp/sv-lock-XXXXXX");
    ASSERT_TRUE(root.isValid());
    const QString run = privateFolder(root, "run");
    const QString account = root.filePath(QString(60, 'h'));
    ASSERT_TRUE(QDir().mkpath(account));
    const QString inAccount = account + "/.cache/Tanvek/Stelvano/tmp";
    ASSERT_GT(QFile::encodeName(socketPath(inAccount)).size(), 107);
    const QString project = root.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    const Environment env({{"XDG_RUNTIME_DIR", QFile::encodeName(run)},
                           {"STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(root.filePath("none"))},
                           {"XDG_CACHE_HOME", {}},
                           {"HOME", {}},
                           {"STELVANO_ACCOUNT_HOME", QFile::encodeName(account)}});
    std::unique_ptr<CappApplicationPrivate_linux> running, later;
    {
        DebugCapture log(true);
        ASSERT_TRUE(start(QString(), {kProgram}, running));
        EXPECT_TRUE(
            anyHolds(log.lines, "the instance folder below the account's home takes a lock but no socket"))
            << log.lines.join('\n').toStdString();
    }
    EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath(inAccount)));
    EXPECT_FALSE(QFileInfo::exists(socketPath(inAccount)));
    // The running instance's loop is not run here: a thread stands in for
    // it at the socket in the runtime folder.
    ASSERT_TRUE(QFile::remove(socketPath(run)));
    FakeInstance fake(socketPath(run), takenReply());
    ASSERT_TRUE(fake.listening());
    EXPECT_FALSE(start(QString(), {kProgram, project}, later));
    EXPECT_EQ(fake.received(), block(listStream({project})));
    EXPECT_TRUE(CappApplicationPrivate_linux::handOverAccepted());
}

TEST(InstanceLock, AStartThatFindsTheInstanceEndingWaitsForItAndRunsInItsPlace)
{
    // The running instance's lock says that it is ending: nobody listens
    // any more (its loop has ended); or it marks the lock as it reads the
    // start's block and closes the connection unanswered (its window's
    // thread finds the run ending); or the mark comes while the start waits
    // for an answer that the instance's stopped window's thread never gives
    // (a termination signal marks the lock from its handler); or it accepts,
    // then marks the lock and closes the connection without telling that
    // its window took the names (its run ended first). The later start
    // waits for the lock to go, then takes it and runs; here the lock goes
    // once the start says that it waits.
    enum class Marked { Before, AsItReads, WhileTheStartWaits, AfterAccepting };
    struct Case {
        const char* what;
        Marked marked;
    };
    const Case cases[] = {
        {"its lock says so and nobody listens", Marked::Before},
        {"it marks its lock as it reads and closes the connection unanswered", Marked::AsItReads},
        {"its lock says so while the start waits for an answer that never comes", Marked::WhileTheStartWaits},
        {"it accepts, then marks its lock and closes the connection before its window took the names",
         Marked::AfterAccepting},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString project = folder.filePath("a.svproj");
        ASSERT_TRUE(writeFile(project, "x"));
        auto holder = std::make_unique<Tessaro::InstanceLock>(lockPath(folder.path()));
        ASSERT_EQ(holder->take(), Tessaro::InstanceLock::State::Taken);
        std::unique_ptr<FakeInstance> fake;
        if (c.marked == Marked::Before) {
            holder->markEnding();
        } else {
            Tessaro::InstanceLock* marking = holder.get();
            fake = std::make_unique<FakeInstance>(
                socketPath(folder.path()), c.marked == Marked::AfterAccepting ? acceptReply() : QByteArray(),
                [marking] { marking->markEnding(); }, c.marked == Marked::WhileTheStartWaits);
            ASSERT_TRUE(fake->listening());
        }
        std::unique_ptr<CappApplicationPrivate_linux> p;
        bool running = false;
        DebugCapture log(true);
        {
            const OnLogLine letGo("the running instance is ending", [&holder, &fake] {
                if (fake)
                    fake->received();  // the connection is over: the mark is written
                holder.reset();
            });
            running = start(folder.path(), {kProgram, project}, p);
        }
        EXPECT_FALSE(holder) << "the start did not wait for the holder";
        ASSERT_TRUE(running) << log.lines.join('\n').toStdString();
        EXPECT_FALSE(anyHolds(log.lines, "did not answer")) << log.lines.join('\n').toStdString();
        EXPECT_TRUE(Tessaro::InstanceLock::heldAt(lockPath(folder.path())));
        EXPECT_FALSE(Tessaro::InstanceLock::endingAt(lockPath(folder.path())))
            << "the mark went with its holder";
        if (fake) {
            EXPECT_EQ(fake->received(), block(listStream({project})));
        }
    }
}

TEST(InstanceLock, AnInstanceWhoseWindowsThreadStandsStillIsSeenEndingByItsMark)
{
    // A termination signal comes while the instance's window's thread is
    // busy (here: this thread, which runs no event loop) and a later start
    // waits for its answer. The signal handler marks the locks at once
    // (markAllEnding, as the handler calls it); the start sees the mark,
    // waits for the instance to end rather than giving up, and runs in its
    // place.
    QTemporaryDir folder;
    const QString project = folder.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    std::unique_ptr<CappApplicationPrivate_linux> instance;
    ASSERT_TRUE(start(folder.path(), {kProgram}, instance));
    std::promise<void> waiting;
    std::future<void> seenEnding = waiting.get_future();
    const OnLogLine ending("the running instance is ending", [&waiting] { waiting.set_value(); });
    bool laterRuns = false, laterHeld = false;
    std::unique_ptr<QThread> later(QThread::create([&] {
        std::unique_ptr<CappApplicationPrivate_linux> p;
        laterRuns = start(folder.path(), {kProgram, project}, p);
        laterHeld = Tessaro::InstanceLock::heldAt(lockPath(folder.path()));
    }));
    later->start();
    const QDeadlineTimer connecting(10000);
    while (testutil::connectionsBelow({folder.path()}) == 0 && !connecting.hasExpired())
        QThread::msleep(5);
    ASSERT_GT(testutil::connectionsBelow({folder.path()}), 0) << "the later start never connected";
    Tessaro::InstanceLock::markAllEnding();
    EXPECT_EQ(seenEnding.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    instance.reset();
    later->wait();
    EXPECT_TRUE(laterRuns);
    EXPECT_TRUE(laterHeld);
}

TEST(InstanceLock, AStartWaitsOnlyForTheHolderItMetAndHandsOverToItsSuccessor)
{
    // While the start waits for the ending instance, that instance ends and
    // another start takes the lock at the same path and listens: the
    // waiting start must not wait for the newcomer (a fresh lock, not
    // ending), but decide afresh and hand its files over to it.
    QTemporaryDir folder;
    const QString project = folder.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    auto ending = std::make_unique<Tessaro::InstanceLock>(lockPath(folder.path()));
    ASSERT_EQ(ending->take(), Tessaro::InstanceLock::State::Taken);
    ending->markEnding();
    Tessaro::InstanceLock successor(lockPath(folder.path()));
    std::unique_ptr<FakeInstance> listening;
    std::unique_ptr<CappApplicationPrivate_linux> p;
    DebugCapture log(true);
    bool running = true;
    {
        const OnLogLine replaced("the running instance is ending", [&] {
            ending.reset();
            ASSERT_EQ(successor.take(), Tessaro::InstanceLock::State::Taken);
            listening = std::make_unique<FakeInstance>(socketPath(folder.path()), takenReply());
        });
        running = start(folder.path(), {kProgram, project}, p);
    }
    ASSERT_TRUE(listening);
    EXPECT_FALSE(running) << log.lines.join('\n').toStdString();
    EXPECT_EQ(listening->received(), block(listStream({project})));
    EXPECT_TRUE(CappApplicationPrivate_linux::handOverAccepted());
    EXPECT_FALSE(anyHolds(log.lines, "did not end within")) << log.lines.join('\n').toStdString();
    EXPECT_TRUE(successor.taken());
}

TEST(InstanceLock, AnInstanceThatDoesNotEndWithinTheBoundLeavesTheLaterStartWith255)
{
    QTemporaryDir folder;
    const QString project = folder.filePath("a.svproj");
    ASSERT_TRUE(writeFile(project, "x"));
    Tessaro::InstanceLock holder(lockPath(folder.path()));
    ASSERT_EQ(holder.take(), Tessaro::InstanceLock::State::Taken);
    holder.markEnding();
    std::unique_ptr<CappApplicationPrivate_linux> p;
    DebugCapture log(true);
    EXPECT_FALSE(start(folder.path(), {kProgram, project}, p));
    EXPECT_FALSE(CappApplicationPrivate_linux::handOverAccepted());
    EXPECT_TRUE(anyHolds(log.lines, "the running instance is ending and did not end within 10 s"))
        << log.lines.join('\n').toStdString();
    EXPECT_EQ(startingWith(log.lines, "not opened:"),
              QStringList({"not opened: \"" + project + "\": the running instance did not take it"}));
    EXPECT_TRUE(holder.taken());
}

}  // namespace
