#pragma once
// While an EndOnSignal lives, SIGTERM, SIGINT and SIGHUP end the run
// (runending::end: from then on nothing is shown or asked, and the event
// loops end), so that the normal teardown saves the preferences and
// removes the working files, whatever question or dialog stood; a run that
// does not end within kGrace of the signal (or gets another one later than
// krm::platform::kRepeatAfter after it) removes them and ends at once
// (platform/TerminationSignals.h). Make one on the GUI thread once the
// application object exists, and let it go before the application goes.
#include <QCoreApplication>
#include <chrono>

class EndOnSignal {
public:
    static constexpr std::chrono::milliseconds kGrace {3000};

    explicit EndOnSignal(QCoreApplication& app);
    ~EndOnSignal();
    EndOnSignal(const EndOnSignal&) = delete;
    EndOnSignal& operator=(const EndOnSignal&) = delete;

    // The exit status of a run that a signal ended (128 + the signal), else
    // `status`.
    static int exitStatus(int status);
};
