// The program's entry: numbers 0 to 2 open before anything else, $HOME and the XDG folders
// kept to this user's own, the log sent to standard error without ever waiting on it, a closed
// output made harmless, platform plugin, style, application object (a second start hands its
// files over and ends here, with 0 once the running window has taken them and -1 when not),
// the working files that ended runs left, the warning boxes, window, event loop (also ended by
// SIGTERM, SIGINT or SIGHUP, and never started when one came while the window was built), then
// the teardown: window, application object, working audio files, and the end of the log.
#include "Application.h"
#include "EndOnSignal.h"
#include "LogOutput.h"
#include "MainWindow.h"
#include "MessageBoxWarningSink.h"
#include "OwnHome.h"
#include "PlatformChoice.h"
#include "RunEnding.h"
#include "TempWavFiles.h"
#include "TerminationSignals.h"

#include <QDebug>
#include <QStyleFactory>

#include <memory>

namespace {

void openStandardNumbersFirst(int, char**, char**)
{
    krm::platform::openStandardNumbers();
}

}  // namespace

// Run by the dynamic loader before any library's initialiser or our own:
// the first file or socket opened (the X connection, the instance lock)
// must not take a closed number 0, 1 or 2 and receive the log.
using Initialiser = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) static const Initialiser s_openStandardNumbers =
    &openStandardNumbersFirst;

int main(int argc, char** argv)
{
    // Only the running instance owns the working files; a second instance
    // must leave them alone.
    bool running = false;
    int result = -1;
    // Before any thread exists (it changes the environment) and before
    // anything reads $HOME: `sudo -E` leaves another user's home there.
    const QStringList ownFolders = krm::platform::keepToOwnFolders();
    // Before the first line is logged: a reader of the output that stalls
    // or goes away must cost that output, never the run and the user's work.
    krm::platform::sendLogToStandardError();
    krm::platform::neverWaitOnStandardStreams();
    krm::platform::keepRunningWhenOutputCloses();
    for (const QString& line : ownFolders)
        qWarning().noquote() << line;
    try {
        choosePlatformPlugin();
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        auto app = std::make_unique<Application>(argc, argv);
        running = true;
        removeEndedRunsTempWavFiles();
        {
            const EndOnSignal endOnSignal(*app);
            // Warnings of the engine and the style writer show as boxes
            // while the window lives (its jobs end with it).
            MessageBoxWarningSink warningBoxes;
            const krm::WarningSinkScope warningScope(&warningBoxes);
            MainWindow window(startFileFromArguments(argc, argv));
            // A later start ends once the window has taken its names.
            QObject::connect(&window, &MainWindow::projectFileTaken, &window,
                             [&app](const QString& name) { app->platform()->fileTaken(name); });
            app->setFileOpenTarget(&window);
            result = runending::showAndRun(window);
            app->fileOpenTarget = nullptr;
        }
        app.reset();
    } catch (...) {
        // A second start leaves through here: 0 when the running instance
        // took its files and -1 when not, so that a caller that trusts the
        // status neither loses them nor opens them twice.
        result = !running && Application::handOverTookFiles() ? 0 : -1;
    }
    if (running) {
        try {
            removeTempWavFiles();
        } catch (...) {
            result = -1;
        }
        qInfo() << "the run has ended";
    }
    const int status = EndOnSignal::exitStatus(result);
    // The log's last lines out, or counted; threads that still run (an
    // output listing) log nothing more while the exit tears down.
    krm::platform::endLog();
    return status;
}
