#pragma once
// Checks of ALSA PCMs in short-lived child processes: opening and setting
// up a PCM runs ALSA's plugins, which may abort (the library's own
// assertions), hang (a server that does not answer, a pipe nobody reads)
// or leave threads behind. A child that crashes costs nothing, and one that
// takes too long is killed: no thread of the program waits in ALSA.
//
// The child is the helper program kPcmProbeProgram beside the running
// executable; it opens the PCM as playback would (interleaved 16-bit
// stereo at 44100 Hz, blocks of 2048 frames), closes it and ends. The same
// program reads the configuration for the list of outputs (AlsaListing.h).
#include "HelperChild.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <limits>

namespace krm::platform {

constexpr const char* kPcmProbeProgram = "stelvano-pcm-probe";

enum class ProbeVerdict {
    Plays,     // it opened and took the format
    Refused,   // it did not (detail: ALSA's reason)
    Busy,      // its device is in use (by another program, another check or
               // this program's own stream): it may well play once free
    Crashed,   // the child died of a signal (detail: which)
    TimedOut,  // it did not answer in time and was killed
    NotRun,    // the helper is missing or could not be started
    // It opened, but the chain ALSA opened holds what no check vouches
    // for, whatever the configuration reader found: ALSA's file plugin (it
    // writes a file), or a library from a folder that is not the system's
    // alone (detail: which). It is opened only when chosen.
    Unvouched,
};

// The helper's exit status for Unvouched.
constexpr int kUnvouchedStatus = 4;

// The last line a check's child writes, on a line of its own: "verdict
// plays", or "verdict refused <reason>" or "verdict unvouched <reason>" with
// the reason as encodeChildText writes it (HelperChild.h). Its exit status
// says the same (0, 1, kUnvouchedStatus). The program takes a verdict only
// when both agree and nothing follows the line: a child that ends with
// status 0 without it (its output cut short, a library that ended the
// process) has vouched for nothing. Only Plays, Refused (Busy is a Refused
// whose reason starts with kDeviceBusyReason) and Unvouched are written.
QByteArray probeVerdictLine(ProbeVerdict verdict, const QString& detail);
// The exit status that goes with the verdict probeVerdictLine writes: 0 for
// Plays, kUnvouchedStatus for Unvouched, 1 for any other.
int probeExitStatus(ProbeVerdict verdict);
// How a check's reason starts when the PCM's device was in use: the child
// writes it, the parent reads the verdict Busy from it.
constexpr const char* kDeviceBusyReason = "its device is in use";

struct ProbeResult {
    ProbeVerdict verdict = ProbeVerdict::NotRun;
    QString detail;
};

// What the child asks of the PCM.
enum class ProbeDemand {
    // Plays in real time: a chain ending in the null plugin is refused.
    RealTime,
    // Opens and takes the format (a capture into a file is fine).
    Opens,
};

// The helper's path: beside the running executable.
QString pcmProbeProgramPath();

// Checks every name in a child of its own, in the order given, at most
// `parallel` at once, each given `limit` before it is killed. Returns a
// result per name. A check is started only while its whole `limit` fits
// before `until`, so none runs past it, and only while fewer than
// `maxTimedOut` checks have not answered; a name whose check has not
// started counts as NotRun. Blocks the calling thread for at most about
// limit x ceil(n / parallel), and never past `until`. Once `cancel` (if
// given) is set, the children still running are killed and their names
// count as TimedOut.
QHash<QString, ProbeResult>
probePcmsInChildren(const QStringList& names, ProbeDemand demand, std::chrono::milliseconds limit,
                    int parallel = 8, const std::atomic<bool>* cancel = nullptr,
                    HelperClock::time_point until = HelperClock::time_point::max(),
                    int maxTimedOut = std::numeric_limits<int>::max());

// The same with the checks run by `helper` (tests give a stand-in that
// answers as a child must not).
QHash<QString, ProbeResult> probePcmsWithHelper(const QString& helper, const QStringList& names,
                                                ProbeDemand demand, std::chrono::milliseconds limit,
                                                int parallel = 8);

// The child's side: checks `pcmName` in this process: Plays, Refused
// (`detail` says why) or Unvouched (`detail` says what no check vouches
// for: which file, which library, which level), as the chain ALSA opened
// shows it (chainAsOpened).
ProbeVerdict probePcmHere(const QString& pcmName, ProbeDemand demand, QString& detail);

}  // namespace krm::platform
