#include "EndOnSignal.h"

#include "RunEnding.h"
#include "TempWavFiles.h"
#include "TerminationSignals.h"

#include <mutex>

namespace {

// The application whose loop a signal ends; guarded so that the quit is
// never posted to one that is going.
std::mutex g_mutex;
QCoreApplication* g_app = nullptr;

void quitApplication()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    runending::end(g_app);
}

}  // namespace

EndOnSignal::EndOnSignal(QCoreApplication& app)
{
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_app = &app;
    }
    krm::platform::handleTerminationSignals(
        &quitApplication, [] { removeTempWavFiles(); }, kGrace);
}

EndOnSignal::~EndOnSignal()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_app = nullptr;
}

int EndOnSignal::exitStatus(int status)
{
    const int signal = krm::platform::terminationSignal();
    return signal ? 128 + signal : status;
}
