// Test entry shared by every test executable: a QApplication on the
// offscreen platform, so widget-based classes (QUndoStack, message boxes)
// and queued signals work without a display.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "OwnFolders.h"

#include <cstdio>
#include <memory>
#include <unistd.h>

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

namespace {

// The folder is removed only by the process that made it: a death test's
// child forked from this one (and ending through exit) runs the same static
// destructors, and would otherwise remove the folders its parent goes on in.
class OwnRoot {
public:
    explicit OwnRoot(const QString& pattern) : m_dir(pattern) { }
    ~OwnRoot()
    {
        if (getpid() != m_maker)
            m_dir.setAutoRemove(false);
    }
    OwnRoot(const OwnRoot&) = delete;
    OwnRoot& operator=(const OwnRoot&) = delete;

    QTemporaryDir& dir() { return m_dir; }

private:
    QTemporaryDir m_dir;
    const pid_t m_maker = getpid();
};

QTemporaryDir* g_ownRoot = nullptr;

// Everything the program and its children look at is this process's own
// (OwnFolders.h): the user's running instance, its lock and socket, its
// settings and kept analyses change no result, and test processes run side
// by side never meet. The program's working files have fixed names in its
// temporary folder ("KRM_temp.wav", the rendered sections), so the
// temporary folder is the process's own as well. Made ahead of every static
// object of the tests (some make files or set variables before main), and
// removed after the last of them is gone.
__attribute__((constructor(101))) void useOwnFoldersFirst()
{
    static OwnRoot own(QDir::tempPath() + "/krm-test-XXXXXX");
    QTemporaryDir& root = own.dir();
    if (root.isValid() && testutil::useOwnFolders(root.path()))
        g_ownRoot = &root;
    else
        std::fprintf(stderr, "no folders of this test process's own below %s: %s\n",
                     qPrintable(QDir::tempPath()), qPrintable(root.errorString()));
}

}  // namespace

int main(int argc, char** argv)
{
    if (!g_ownRoot)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const std::unique_ptr<QApplication> app(krmCreateTestApplication(argc, argv));
    ::testing::InitGoogleTest(&argc, argv);
    // Relative names resolve in a folder of the process's own too. After
    // the options are read: a death test's child is started again from the
    // folder this process was started in.
    const QString work = g_ownRoot->path() + "/work";
    if (!QDir().mkpath(work) || !QDir::setCurrent(work)) {
        std::fprintf(stderr, "cannot work in %s\n", qPrintable(work));
        return 2;
    }
    return RUN_ALL_TESTS();
}
