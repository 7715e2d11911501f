#pragma once
// Where the program's log goes, and that it can never hold up the run nor
// lose its last lines to a crash.
//
// The log (Qt's debug output) goes to standard error, which may be a pipe
// whose reader is slow or has stalled (`| cat`, a pager that stopped
// reading), a terminal held by Ctrl+S, another user's terminal (`su`,
// `sudo -u`), the terminal of a background job under `stty tostop`, a
// socket, a file, or nothing at all. It goes through a QueuedOutput
// (QueuedOutput.h): what the output takes at once is written at once, the
// rest queued for a writer thread, so a thread that logs never waits,
// whatever the output does, and a burst of lines is absorbed. At the end
// of the run the log gets a bounded time to go out, after which the count
// of what did not goes out last where the output takes it. On a fatal
// signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT: also an abort, a
// std::terminate and a fatal message) what is queued is written the same
// way from the signal handler before the signal does what it did before
// (a core dump and that status, or the sanitizers' report).
#include "QueuedOutput.h"

#include <chrono>

namespace krm::platform {

// Makes sure numbers 0, 1 and 2 are open, opening /dev/null on each that is
// closed (the root folder, which takes no writes, where /dev/null cannot be
// opened). Otherwise the first file or socket the program opens takes the
// number, and every log line lands in it: the X connection, the instance
// lock file. Uses raw system calls only, so it may run before any library
// is set up (the program calls it before any initialiser runs).
void openStandardNumbers();

// From now on the program's log goes to standard error through a
// QueuedOutput, in Qt's message format (QT_MESSAGE_PATTERN); SIGTTOU is
// ignored (no write of the program to its terminal stops it); the fatal
// signals get a handler that writes out what the log and the standard
// streams hold queued (within kEndLogTime, and kEndLogStall for an output
// that takes nothing), then lets the signal take its former course. Any
// thread may log. Call once, early in main, after openStandardNumbers.
void sendLogToStandardError();

// From now on the C streams stdout and stderr, and with them std::cout,
// std::cerr and std::clog, write through QueuedOutputs as well
// (line-buffered; standard error shared with the log, and standard output
// too where both are one pipe, file or terminal, so that their lines keep
// their order): what the analysis and stretch code prints on its threads
// cannot hold them up, nor the exit that flushes the streams. Writes made
// to numbers 1 and 2 directly are not covered. Call early in main, before
// anything is printed (what the streams hold then is flushed the old way);
// once per process.
void neverWaitOnStandardStreams();

// How long endLog() gives the outputs by default to take what they were
// given, and how long it waits on one that takes nothing.
constexpr std::chrono::milliseconds kEndLogTime {2000};
constexpr std::chrono::milliseconds kEndLogStall {1000};

// Ends the log and the standard streams set up above: flushes the C
// streams; from then on, a line logged or printed by any thread is dropped
// without being formatted (it touches nothing that the process's exit
// tears down, such as Qt's message pattern), and counted; then waits, at
// most `most` (and kEndLogStall for an output that takes nothing), for
// what was queued to go out, with the count of the lines dropped last (see
// QueuedOutput::finish). Call it right before the process exits, also
// where threads may still log: main calls it as the last thing before it
// returns. Any thread; later calls return at once.
void endLog(std::chrono::milliseconds most = kEndLogTime);

}  // namespace krm::platform
