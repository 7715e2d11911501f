// The suite's own set-up: whatever HOME and XDG folders the caller has, a
// test process and the programs it starts use folders of their own. A user
// who runs the tests where the program is in use (running, or run before)
// has its instance lock and socket in the runtime folder, the sessions'
// runtime folder and ~/.cache, its settings and driver registry in ~/.local
// and ~/.config; test processes that reached any of them would hand over to
// that running instance (or to each other through the lock folder that
// stands) and end, or read that user's settings.
//
// Here a made-up user of the machine runs the program twice, once under the
// name of this test program, so that each name has a running instance
// holding its locks in every one of that user's folders; test processes of
// this program are then started side by side with that user's environment.
// Each must pass, neither running program may be handed anything, and
// nothing in that user's folders may change.
#include "DriverRegistryFile.h"
#include "ProgramRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

using testutil::kStartMs;
using testutil::Program;
using testutil::ProgramFolders;

// A user's account as a desktop session has it, below one folder: home
// with the default XDG folders, the runtime folder ($XDG_RUNTIME_DIR) and
// the sessions' runtime folder (/run/user/<uid>), both of mode 0700, and a
// temporary folder.
class UsersAccount {
public:
    UsersAccount()
    {
        for (const char* sub : {"home/.cache", "home/.config/Tanvek/Stelvano",
                                "home/.local/share/Tanvek/Stelvano", "run", "session", "tmp"})
            m_made = m_made && QDir().mkpath(path(sub));
        for (const char* sub : {"run", "session"})
            m_made = m_made && ::chmod(QFile::encodeName(path(sub)).constData(), 0700) == 0;
        // Settings and a driver registry of the user's own.
        m_made = m_made && testutil::writeRegistry(path("home/.config/Tanvek/Stelvano/drivers.ini"),
                                                   {testutil::nullDriverGroup("The User's Own Driver")});
        QFile settings(path("home/.local/share/Tanvek/Stelvano/Stelvano.ini"));
        m_made = m_made && settings.open(QIODevice::WriteOnly) &&
                 settings.write("[Audio]\nAudioDeviceName=ASIO: The User's Own Driver\n") > 0;
    }
    bool made() const { return m_made && m_root.isValid(); }
    QString path(const QString& name) const { return m_root.filePath(name); }

    // `env` as this user's session has it: home, runtime folders and
    // temporary folder of the user's; the cache, configuration and data
    // folders the defaults below the home.
    QProcessEnvironment session(QProcessEnvironment env) const
    {
        for (const char* name : {"XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME"})
            env.remove(name);
        testutil::setHome(env, path("home"));
        env.insert("XDG_RUNTIME_DIR", path("run"));
        env.insert("STELVANO_SESSION_RUNTIME_DIR", path("session"));
        env.insert("TMPDIR", path("tmp"));
        return env;
    }

    // Every entry below the user's own folders (the temporary folder
    // aside, where the tests make folders of their own) with its kind,
    // size and time of change.
    QStringList snapshot() const
    {
        QStringList entries;
        for (const char* sub : {"home", "run", "session"}) {
            QDirIterator it(path(sub), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                const QFileInfo info = it.fileInfo();
                entries << QString("%1 %2 %3 %4")
                               .arg(info.filePath())
                               .arg(info.isDir()       ? "folder"
                                    : info.isSymLink() ? "link"
                                                       : "file")
                               .arg(info.isDir() ? 0 : info.size())
                               .arg(info.lastModified().toMSecsSinceEpoch());
            }
        }
        entries.sort();
        return entries;
    }

private:
    // Short: the sockets' paths in it must fit a local socket's address.
    QTemporaryDir m_root {"/tmp/sv-user-XXXXXX"};
    bool m_made = true;
};

}  // namespace

TEST(SuiteIsolation, EveryFolderTheProgramLooksAtIsThisProcesssOwn)
{
    // Set, whatever the caller had (a variable left unset would fall back
    // to the user's: ~/.cache, /run/user/<uid>, the account's home), and
    // below the folder of this process's own.
    const QString root = testutil::ownFoldersRoot();
    ASSERT_FALSE(root.isEmpty());
    for (const char* name :
         {"HOME", testutil::kAccountHomeVariable, "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
          "XDG_STATE_HOME", "XDG_RUNTIME_DIR", "TMPDIR", "STELVANO_SESSION_RUNTIME_DIR"}) {
        const QString value = qEnvironmentVariable(name);
        EXPECT_TRUE(value.startsWith(root + "/")) << name << "=" << value.toStdString();
    }
    EXPECT_TRUE(QDir::currentPath().startsWith(root + "/")) << QDir::currentPath().toStdString();
    for (const char* name : {"STELVANO_DRIVER_REGISTRY", "STELVANO_AUDIO_CAPTURE"})
        EXPECT_FALSE(qEnvironmentVariableIsSet(name)) << name;
}

// A death test's child forked from this process ends through exit and runs
// its static destructors: the folders this process goes on in stay.
TEST(SuiteIsolationDeathTest, AForkedChildThatExitsLeavesTheProcesssFoldersStanding)
{
    const QString root = testutil::ownFoldersRoot();
    ASSERT_FALSE(root.isEmpty());
    EXPECT_EXIT(std::exit(0), ::testing::ExitedWithCode(0), "");
    EXPECT_TRUE(QFileInfo(root).isDir()) << root.toStdString();
    EXPECT_TRUE(QFileInfo(qEnvironmentVariable("HOME")).isDir());
}

TEST(SuiteIsolation, TestProcessesBesideTheUsersRunningProgramPassAndLeaveItsFoldersAlone)
{
    UsersAccount user;
    ASSERT_TRUE(user.made());
    ProgramFolders folders;  // the leak checker's list for the user's runs
    const QProcessEnvironment usersSession = user.session(folders.environment());

    // The user's program, and the same program under this test program's
    // name, whose lock and socket a test process of this program would
    // find and hand over to.
    const QString testProgram = QCoreApplication::applicationFilePath();
    const QString sameName = user.path(QFileInfo(testProgram).fileName());
    ASSERT_TRUE(QFile::link(STELVANO_BINARY, sameName));
    std::vector<std::unique_ptr<Program>> usersRuns;
    for (const QString& program : {QString(STELVANO_BINARY), sameName}) {
        usersRuns.push_back(
            std::make_unique<Program>(usersSession, QStringList(), program, user.path("home")));
        ASSERT_TRUE(usersRuns.back()->waitForOutput("window shown", kStartMs))
            << usersRuns.back()->output().toStdString();
    }
    for (const char* folder : {"run", "session", "home/.cache/Tanvek/Stelvano/tmp"}) {
        EXPECT_EQ(QDir(user.path(folder)).entryList({"*.mutex"}, QDir::Files).size(), 2)
            << folder << ": a lock of each running program";
    }
    const QStringList before = user.snapshot();

    // Side by side, as ctest runs them: tests that take the application's
    // instance lock, list the outputs, read the settings, keep analyses
    // and start the program.
    const QStringList filters = {
        "SuiteIsolation.EveryFolderTheProgramLooksAtIsThisProcesssOwn",
        "ExportStyle.*",
        "SetupDialog*",
        "AnalysisJobPaths.*:AnalysisJob.OneSongReportsEveryStepAndWritesItsWaveInfo",
        "StartUp.ASecondStartHandsItsExistingFilesToTheRunningOneAndEnds",
        "MainWindowTest.TheAudioSettingTakesTheChosenOutputOnlyOnOk",
    };
    // With variables of the program's own that name files of the user's.
    QProcessEnvironment callers = usersSession;
    callers.insert("STELVANO_DRIVER_REGISTRY", user.path("home/.config/Tanvek/Stelvano/drivers.ini"));
    callers.insert("STELVANO_AUDIO_CAPTURE", user.path("home/played.wav"));
    std::vector<std::unique_ptr<Program>> tests;
    for (const QString& filter : filters)
        tests.push_back(std::make_unique<Program>(callers, QStringList {"--gtest_filter=" + filter},
                                                  testProgram, user.path("home")));
    for (int i = 0; i < int(tests.size()); ++i) {
        SCOPED_TRACE(filters[i].toStdString());
        QProcess& p = tests[i]->process();
        ASSERT_TRUE(p.waitForFinished(5 * kStartMs)) << tests[i]->output().toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << tests[i]->output().toStdString();
        EXPECT_EQ(p.exitCode(), 0) << tests[i]->output().toStdString();
        EXPECT_TRUE(tests[i]->output().contains("[  PASSED  ]")) << tests[i]->output().toStdString();
    }

    for (const auto& run : usersRuns) {
        EXPECT_TRUE(run->running()) << run->output().toStdString();
        EXPECT_FALSE(run->output().contains("hand-over")) << run->output().toStdString();
    }
    EXPECT_EQ(user.snapshot().join('\n').toStdString(), before.join('\n').toStdString());
    for (const auto& run : usersRuns) {
        ::kill(pid_t(run->process().processId()), SIGTERM);
        EXPECT_TRUE(run->process().waitForFinished(kStartMs)) << run->output().toStdString();
    }
}
