// Test entry shared by every test executable: a QApplication on the
// offscreen platform, so widget-based classes (QUndoStack, message boxes)
// and queued signals work without a display.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Qt's offscreen platform plugin never frees its screen and cursor objects,
// and JACK's client library leaves the Berkeley DB allocations of its
// metadata store behind when it finds the store half made (another test's
// JACK server starting or ending at that moment); those leaks are not ours,
// so the leak checker of sanitizer builds is told to pass over them (the
// function is only consulted in such builds).
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libqoffscreen.so\n"
           "leak:libdb-5\n"
           "leak:QScreen::QScreen\n"
           "leak:QPlatformScreen::QPlatformScreen\n"
           "leak:QWindowSystemInterface::handleScreenAdded\n"
           "leak:QtSharedPointer::ExternalRefCountData::getAndRef\n"
           "leak:QObject::QObject\n";
}

extern "C" const char* __lsan_default_options()
{
    return "print_suppressions=0";
}

// The application object of a test run. A test executable whose code needs
// the program's own application class defines this function; this weak
// definition gives the others a plain QApplication.
__attribute__((weak)) QApplication* krmCreateTestApplication(int& argc, char** argv)
{
    return new QApplication(argc, argv);
}

int main(int argc, char** argv)
{
    // The program's working files have fixed names in its temporary folder
    // ("KRM_temp.wav", the rendered sections), and test processes run side
    // by side: each process gets a temporary folder of its own, and a cache
    // folder of its own for the analyses the imports keep. The sessions'
    // runtime folder (/run/user/<uid>, where a running instance of the
    // machine's user may lie) is one of the process's own that does not
    // exist, unless a test makes it. The account's home, where every start
    // of the machine's user would meet, is one of the process's own too.
    QTemporaryDir temp(QDir::tempPath() + "/krm-test-XXXXXX");
    if (temp.isValid()) {
        qputenv("TMPDIR", QFile::encodeName(temp.path()));
        qputenv("XDG_CACHE_HOME", QFile::encodeName(temp.path() + "/cache"));
        qputenv("STELVANO_SESSION_RUNTIME_DIR", QFile::encodeName(temp.path() + "/session-run"));
        QDir().mkpath(temp.path() + "/home");
        qputenv("STELVANO_ACCOUNT_HOME", QFile::encodeName(temp.path() + "/home"));
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QApplication> app(krmCreateTestApplication(argc, argv));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
