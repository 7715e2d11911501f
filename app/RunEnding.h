#pragma once
// The end of the run as asked from outside the window: SIGTERM, SIGINT or
// SIGHUP (EndOnSignal). That end is a quit posted to the GUI thread, and the
// loop that takes it may be a question's or a dialog's rather than the
// program's own: Qt then ends every loop running at that moment and makes
// each loop started later return at once, until the application's own loop
// starts afresh, which forgets the quit. So once the run is ending nothing
// may wait on a loop: no window, question or dialog is shown (it would
// flash, give no answer, and a question asked again on no answer would
// spin), and `main` starts no loop: the teardown follows at once.
class QCoreApplication;
class QWidget;

namespace runending {

// Marks the run as ending, then posts a quit to `app` (none when null), in
// that order: whichever loop takes the quit finds the mark set. Any thread;
// `app` must live until the call returns.
void end(QCoreApplication* app);

// Whether the run is ending: end() was called, or a termination signal has
// come (from the moment its handler ran). Any thread.
bool ending();

// Shows `window` and runs the application's event loop, returning its
// result; when the run is already ending, neither, and 0. A quit posted
// after the check waits in the queue for the loop, which ends on it.
int showAndRun(QWidget& window);

// For tests: forgets that the run was ending.
void forget();

}  // namespace runending
