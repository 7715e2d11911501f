// The settings file: where it lies, what lands in it, and the fallbacks.
#include "KRMprotoSettings.h"
#include "OwnFolders.h"
#include "../KRMcore/DebugCapture.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A private home and data folder for each test; the old values come back
// afterwards.
class Settings : public ::testing::Test {
protected:
    // Saves each variable before anything changes it. qgetenv gives a null array for an unset
    // variable, and TearDown uses that to unset it again rather than put it back as set but empty.
    void SetUp() override
    {
        for (const char* name : kVariables)
            m_saved[name] = qgetenv(name);
        // Only the home is made. The data folder stays missing, so the settings file and its
        // folders exist only once the code under test writes them.
        QDir(m_root.path()).mkpath("home");
        setDataFolder(path("data"));
        testutil::setHome(path("home"));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(path("home/.config")));
    }
    void TearDown() override
    {
        for (const char* name : kVariables) {
            if (m_saved[name].isNull())
                qunsetenv(name);
            else
                qputenv(name, m_saved[name]);
        }
    }
    // Changes only the environment and makes no folder. The first test passes names that end in
    // extra separators.
    void setDataFolder(const QString& folder) { qputenv("XDG_DATA_HOME", QFile::encodeName(folder)); }
    QString path(const QString& name) const { return m_root.filePath(name); }

    // group/key -> value, read from the file's text.
    QMap<QString, QString> fileEntries() const
    {
        // Reads the file's text directly rather than through the settings class, so the tests
        // check what actually lands on disk.
        QFile f(path("data/Tanvek/Stelvano/Stelvano.ini"));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly | QIODevice::Text));
        QMap<QString, QString> entries;
        QString group;
        // Empty lines are skipped. A line such as "[Audio]" sets the group, and mid(1, size - 2)
        // drops the brackets to give "Audio". Any other line splits at its first '=', so
        // "AudioDeviceName=MME: Speakers" becomes "Audio/AudioDeviceName" -> "MME: Speakers", and
        // later '=' signs stay in the value.
        for (const QString& line : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith('['))
                group = line.mid(1, line.size() - 2);
            else
                entries[group + "/" + line.section('=', 0, 0)] = line.section('=', 1);
        }
        return entries;
    }

private:
    // Every variable that SetUp or a test changes must be listed here, or its value leaks into
    // later tests.
    static constexpr const char* kVariables[] = {"HOME", testutil::kAccountHomeVariable, "XDG_DATA_HOME",
                                                 "XDG_CONFIG_HOME"};
    QTemporaryDir m_root;
    QMap<QString, QByteArray> m_saved;
};

TEST_F(Settings, TheFileLiesUnderTheDataFolderWhateverSeparatorsEndIt)
{
    // "", "/" and "///" must all give the same single-slash path below the data folder.
    for (const char* suffix : {"", "/", "///"}) {
        setDataFolder(path("data") + suffix);
        EXPECT_EQ(KRMprotoSettings::settingsFilePath(), path("data") + "/Tanvek/Stelvano/Stelvano.ini")
            << suffix;
    }
}

TEST_F(Settings, ValuesLandUnderTheirGroupsAndKeys)
{
    QDir().mkpath(path("projects"));
    KRMprotoSettings::setProjectFilePath(path("projects"));
    KRMprotoSettings::setAudioFilePath(path("audio"));
    KRMprotoSettings::setAudioDeviceName("MME: Speakers");
    KRMprotoSettings::setAudioStyleFilePath(path("styles"));
    KRMprotoSettings::setManualDefault(true);
    KRMprotoSettings::setTimeStretchDefault(false);
    KRMprotoSettings::writeInt("MainWindow", "GeometryW", 1024);

    // Compared as a whole map, so any extra entry in the file fails the test. Booleans are stored
    // as the text "true"/"false" and integers as decimals.
    const QMap<QString, QString> expected = {
        {"Project/ProjectFilePath", path("projects")},
        {"Audio/AudioFilePath", path("audio")},
        {"Audio/AudioDeviceName", "MME: Speakers"},
        {"Audio/AudioStyleFilePath", path("styles")},
        {"ParameterInfo/ManualDefault", "true"},
        {"ParameterInfo/TimeStretchDefault", "false"},
        {"MainWindow/GeometryW", "1024"},
    };
    EXPECT_EQ(fileEntries(), expected);

    EXPECT_EQ(KRMprotoSettings::getProjectFilePath(), path("projects"));
    EXPECT_EQ(KRMprotoSettings::getAudioDeviceName(), "MME: Speakers");
    EXPECT_TRUE(KRMprotoSettings::getManualDefault());
    EXPECT_FALSE(KRMprotoSettings::getTimeStretchDefault());
    EXPECT_EQ(KRMprotoSettings::readInt("MainWindow", "GeometryW"), 1024);
}

TEST_F(Settings, MissingValuesAndFoldersFallBack)
{
    // Neither folder is ever made, yet both are expected as the defaults.
    const QString documents = path("home/Documents"), music = path("home/Music");
    EXPECT_FALSE(QFile::exists(KRMprotoSettings::settingsFilePath()));
    EXPECT_EQ(KRMprotoSettings::getProjectFilePath(), documents);
    EXPECT_EQ(KRMprotoSettings::getAudioFilePath(), music);
    EXPECT_EQ(KRMprotoSettings::getAudioStyleFilePath(), documents);
    EXPECT_EQ(KRMprotoSettings::getAudioDeviceName(), QString());
    EXPECT_FALSE(KRMprotoSettings::getManualDefault());
    EXPECT_FALSE(KRMprotoSettings::getTimeStretchDefault());
    EXPECT_EQ(KRMprotoSettings::readInt("MainWindow", "GeometryX"), 0);
    EXPECT_FALSE(KRMprotoSettings::readVariant("MainWindow", "GeometryX").isValid());

    // Three ways a stored folder is unusable: it was made, stored and then removed; it is empty;
    // or it never existed. Each reads back as its default.
    QDir().mkpath(path("gone"));
    KRMprotoSettings::setProjectFilePath(path("gone"));
    QDir().rmdir(path("gone"));
    KRMprotoSettings::setAudioFilePath("");
    KRMprotoSettings::setAudioStyleFilePath(path("home/Documents/missing"));
    EXPECT_EQ(KRMprotoSettings::getProjectFilePath(), documents);
    EXPECT_EQ(KRMprotoSettings::getAudioFilePath(), music);
    EXPECT_EQ(KRMprotoSettings::getAudioStyleFilePath(), documents);
}

TEST_F(Settings, AWindowIsRestoredOnlyOnItsUnchangedScreen)
{
    // The window restore calls `apply` only when the saved screen number names a current screen
    // and that screen's saved available area equals the current one. It returns what `apply`
    // returns, and `context` reaches `apply` unchanged.
    const WindowGeometryKeys keys("TimeStretchWindow");
    const QRect screen = QGuiApplication::screens().at(0)->availableGeometry();
    const QRect window(10, 20, 300, 200);
    int calls = 0;
    auto apply = [&](int* context, const QRect& saved, const QRect& available) {
        ++calls;
        EXPECT_EQ(saved, window);
        EXPECT_EQ(available, screen);
        return *context == 1;
    };
    int result = 1;
    EXPECT_FALSE(KRMprotoSettings::restoreWindowGeometry(&result, keys, apply)) << "no file";
    EXPECT_EQ(calls, 0);

    // Writes every key each time, so each case differs from the others only in the screen number
    // and screen area.
    auto save = [&](int number, const QRect& s) {
        KRMprotoSettings::writeInt(keys.group, keys.screenNumber, number);
        KRMprotoSettings::writeInt(keys.group, keys.screenGeometryX, s.x());
        KRMprotoSettings::writeInt(keys.group, keys.screenGeometryY, s.y());
        KRMprotoSettings::writeInt(keys.group, keys.screenGeometryW, s.width());
        KRMprotoSettings::writeInt(keys.group, keys.screenGeometryH, s.height());
        KRMprotoSettings::writeInt(keys.group, keys.geometryX, window.x());
        KRMprotoSettings::writeInt(keys.group, keys.geometryY, window.y());
        KRMprotoSettings::writeInt(keys.group, keys.geometryW, window.width());
        KRMprotoSettings::writeInt(keys.group, keys.geometryH, window.height());
    };
    const int count = QGuiApplication::screens().size();
    struct Case {
        const char* what;
        int number;
        QRect saved;
    };
    // `count` is one past the last screen's number. The area shrunk 30 pixels at the bottom, or
    // moved 1 pixel right, must also refuse.
    const Case refused[] = {
        {"screen gone", count, screen},
        {"negative screen number", -1, screen},
        {"task bar moved", 0, screen.adjusted(0, 0, 0, -30)},
        {"screen moved", 0, screen.translated(1, 0)},
    };
    for (const Case& c : refused) {
        save(c.number, c.saved);
        EXPECT_FALSE(KRMprotoSettings::restoreWindowGeometry(&result, keys, apply)) << c.what;
        EXPECT_EQ(calls, 0) << c.what;
    }

    save(0, screen);
    EXPECT_EQ(KRMprotoSettings::readRect(keys), window);
    EXPECT_EQ(KRMprotoSettings::readScreenRect(keys), screen);
    // With r = 1 `apply` returns true, and with r = 0 false. The restore's result follows it, and
    // two calls show that `apply` was reached both times.
    for (const int r : {1, 0}) {
        result = r;
        EXPECT_EQ(KRMprotoSettings::restoreWindowGeometry(&result, keys, apply), r == 1);
    }
    EXPECT_EQ(calls, 2);
}

TEST_F(Settings, APreferenceThatCannotBeSavedIsLoggedWithTheReason)
{
    // Never logged as saved when it was not: the log names the key, the
    // file and why. Root writes whatever the mode bits say, so a folder
    // that cannot be written in is an ordinary user's case.
    const QString folder = path("data/Tanvek/Stelvano"), file = folder + "/Stelvano.ini";
    // Taken from the same C library text as the program's message, so the expectation matches on
    // any locale.
    const QString denied = QString::fromLocal8Bit(std::strerror(EACCES));
    struct Case {
        const char* what;
        std::function<bool()> make;
        QString reason;
        bool ordinaryUserOnly;
    };
    const Case cases[] = {
        {"its folder is a file",
         [&] { return QDir().mkpath(path("data/Tanvek")) && QFile(folder).open(QIODevice::WriteOnly); },
         folder + " is not a folder", false},
        {"a folder above it is a file",
         [&] { return QDir().mkpath(path("data")) && QFile(path("data/Tanvek")).open(QIODevice::WriteOnly); },
         path("data/Tanvek") + " is not a folder", false},
        {"its folder cannot be written in",
         [&] {
             // The settings file already exists before the folder loses its write bit. The
             // expected reason is still that no file can be made in the folder.
             return QDir().mkpath(folder) && QFile(file).open(QIODevice::WriteOnly) &&
                    ::chmod(QFile::encodeName(folder).constData(), 0555) == 0;
         },
         "no file can be made in " + folder + ": " + denied, true},
        {"its folder cannot be made",
         [&] {
             return QDir().mkpath(path("data")) &&
                    ::chmod(QFile::encodeName(path("data")).constData(), 0555) == 0;
         },
         path("data/Tanvek/Stelvano") + " cannot be made in " + path("data") + ": " + denied, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.ordinaryUserOnly && ::geteuid() == 0)
            continue;
        // Clears what the previous case left at "data", be it a folder or a file, so each case
        // builds its obstacle from nothing.
        QDir(path("data")).removeRecursively();
        QFile::remove(path("data"));
        ASSERT_TRUE(c.make());
        DebugCapture log(true);
        KRMprotoSettings::setAudioDeviceName("MME: Speakers");
        const QString line = "preference not saved: Audio/AudioDeviceName in " + file + ": " + c.reason;
        // The filtered lines joined must equal exactly the one expected line, so a missing or a
        // second "preference not saved" line fails.
        EXPECT_EQ(log.lines.filter("preference not saved").join('\n').toStdString(), line.toStdString());
        // Puts the write bits back on both folders after each case. Without that, an ordinary user
        // could not remove their contents in the next round or at the temporary folder's clean-up.
        for (const QString& f : {folder, path("data")})
            ::chmod(QFile::encodeName(f).constData(), 0755);
    }
    // With nothing at "data" at all, the write makes the folders it needs. The broader filter "not
    // saved" then must find nothing.
    QDir(path("data")).removeRecursively();
    DebugCapture log(true);
    KRMprotoSettings::setAudioDeviceName("MME: Speakers");
    EXPECT_TRUE(log.lines.filter("not saved").isEmpty()) << log.lines.join('\n').toStdString();
}

}  // namespace
