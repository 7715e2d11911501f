#pragma once
// A run that the session or the user asks to end (SIGTERM when a session
// ends or by `kill`, SIGINT from the terminal, SIGHUP when the terminal
// goes) ends as at quit, so that its working files are removed.
//
// The signal handler only writes the signal's number into a pipe (all a
// handler may safely do); a thread of its own reads it and asks `quit` to
// end the event loop. The normal exit then cleans up. Should the process
// still run `grace` later (its event-loop thread does not answer), or
// another of these signals arrive meanwhile, that thread calls
// `lastResort` and ends the process at once with status 128 + the signal.
#include <chrono>
#include <functional>

namespace krm::platform {

// Installs the handlers and starts the thread; once per process (a second
// call does nothing and returns false). `quit` and `lastResort` run on the
// thread, so they must be safe there (e.g. a queued call into the event
// loop's thread). Until the call the signals keep their default action; a
// signal that was ignored when the program started stays ignored.
bool handleTerminationSignals(std::function<void()> quit, std::function<void()> lastResort,
                              std::chrono::milliseconds grace);

// The signal that asked the run to end, 0 for none. Any thread.
int terminationSignal();

// The signals handled: SIGTERM, SIGINT, SIGHUP.
extern const int kTerminationSignals[3];

}  // namespace krm::platform
