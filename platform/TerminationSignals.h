#pragma once
// A run that the session or the user asks to end (SIGTERM when a session
// ends or by `kill`, SIGINT from the terminal, SIGHUP when the terminal
// goes) ends as at quit, so that its working files are removed.
//
// The signal handler only notes the signal, makes the ending mark (see
// markOnTermination) and writes the signal's number into a pipe (all a
// handler may safely do); a thread of its own reads it and asks `quit` to
// end the event loop. The normal exit then cleans up. Signals that
// follow the first one within kRepeatAfter belong to the same request (a
// session manager sends SIGTERM and SIGHUP together, a terminal SIGHUP with
// the shell's SIGTERM) and let the teardown go on. Should the process still
// run `grace` after the first signal (its event-loop thread does not
// answer), or a signal come later than kRepeatAfter (Ctrl+C pressed again),
// that thread calls `lastResort` and ends the process at once with status
// 128 + the first signal (the one whose handler ran first), whatever the
// other threads do; a `lastResort` still running a second later (waiting on
// a lock a stuck thread holds) is cut off by a timer signal (SIGALRM) that
// ends the process all the same. Both spans count only time in which the
// process ran: signals sent to a stopped process arrive together when it
// goes on, and the time it stood still was no time to end in. The thread
// logs through Qt's debug output, which writes a line only where the
// output takes it at once and queues it otherwise (LogOutput.h): it never
// waits for the output, nor for a thread that logs.
#include <chrono>
#include <functional>

namespace krm::platform {

// How long after the first signal another one still belongs to it.
constexpr std::chrono::milliseconds kRepeatAfter {500};

// Installs the handlers and starts the thread; once per process (a second
// call does nothing and returns false). `quit` and `lastResort` run on the
// thread, so they must be safe there (e.g. a queued call into the event
// loop's thread). Until the call the signals keep their default action; a
// signal that was ignored when the program started stays ignored.
bool handleTerminationSignals(std::function<void()> quit, std::function<void()> lastResort,
                              std::chrono::milliseconds grace);

// The first signal that asked the run to end, 0 for none; set by the signal
// handler itself, before any thread hears of it. Any thread.
int terminationSignal();

// Has the signal handler itself call `mark` at every termination signal,
// before any thread hears of it: what says "this run is ending" to other
// processes is said at once, whatever the program's threads are doing (a
// busy or stopped event-loop thread). `mark` must be async-signal-safe.
// Any thread, any time; null for none.
void markOnTermination(void (*mark)() noexcept);

// The signals handled: SIGTERM, SIGINT, SIGHUP.
extern const int kTerminationSignals[3];

// A write into a pipe or socket whose reader has gone (the terminal of
// `prog | tee log` closed, a launcher that read the output gone) fails with
// EPIPE instead of ending the process with SIGPIPE: what cannot be written
// is dropped, and the run goes on. SIGPIPE gets a handler that does nothing
// rather than being ignored, so that programs this one starts get its
// default action again at exec, as they expect. Call once, early in main.
void keepRunningWhenOutputCloses();

}  // namespace krm::platform
