#pragma once
// ALSA playback: interleaved S16_LE stereo with ALSA's resampling allowed,
// two periods of the block size; silence fills the buffer first, then the
// stream's thread writes the pulled blocks, recovering from underruns. A
// write error that recovery cannot mend, or an output that takes no sample
// for a while (e.g. its server went away), ends the stream with a failure
// report. The stream's whole life runs on its own thread (SinkStream.h), so
// an output whose writes block never holds the caller; a chain that never
// makes a write wait (a file tap in front of the null plugin) is kept to
// real time by the stream.
#include "PcmPlayback.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <functional>
#include <memory>

namespace krm::platform {

// Playback on the PCM of that ALSA name (e.g. "default", "hw:0,0"). A PCM
// whose check has not passed in this run (see alsaPlaybackPcms) is first
// opened in a child process, bounded by kOpenCheckTime, and refused when
// that child fails, crashes or hangs: the library's own failures never
// reach the program.
// A device in use (another program, or a check of another output on the
// same device, holds it) is waited for up to kBusyOpenWait, then refused
// with a reason that says it is in use.
// `chosen`: the user chose the PCM (now, or stored from an earlier run), so
// it is opened whatever that check found on its chain, and also when no
// check can be run. Otherwise the program opens it on its own (the output
// in use with nothing stored): it is refused, with the reason, when the
// check finds what no check vouches for (ALSA's file plugin, a library
// from a folder that is not root's alone) or cannot be run.
std::unique_ptr<PcmPlayback> makeAlsaPlayback(const QString& pcmName, bool chosen = true);

// The format an output must take to be offered: blocks of 2048 frames of
// 16-bit stereo at 44100 Hz.
constexpr int kProbeFrames = 2048;
constexpr double kProbeRate = 44100.0;

// How long a check in a child process may take: at listing, and before a
// PCM not checked yet is opened for play. An output that answers late is
// not a missing one.
constexpr std::chrono::milliseconds kListCheckTime {5000};
constexpr std::chrono::milliseconds kOpenCheckTime {5000};
// How long the program's own open waits for a device in use to come free:
// within the time a stream gives an open (SinkStream.h).
constexpr std::chrono::milliseconds kBusyOpenWait {4000};
// How many checks of one listing run at once.
constexpr int kListChecksAtOnce = 8;
// How many PCMs that may play are checked at listing (the output in use
// aside), in the configuration's order; those after them are listed
// unchecked. Counts, not the time left: the same configuration gives the
// same list at every start, however busy the machine. As many as may be
// offered (kMaxListedPcms). Checks that do not answer cost their whole
// kListCheckTime: after kMaxHungChecks of them no further check is started.
constexpr int kMaxCheckedPcms = 256;
constexpr int kMaxHungChecks = 2 * kListChecksAtOnce;
// The checks of one listing end within this of the listing's start
// whatever the machine's load: a bound for a machine too slow to check
// kMaxCheckedPcms in it, never met otherwise. A check is started only
// while its whole kListCheckTime fits before that bound: none is cut by
// the common bound half-way into a sound server's handshake.
constexpr std::chrono::milliseconds kListProbeTime {60000};

// Why a PCM is offered unchecked.
enum class Unchecked {
    Busy,       // its device was in use at its check
    TimedOut,   // its check did not answer in time (now or earlier in this run)
    NotRun,     // no check of it ran: the helper could not be started, or
                // the listing left it no turn
    Unread,     // its definition was not read: nothing is known of its chain
    Unvouched,  // its chain writes a file or cannot be followed, or its
                // open loaded what no check vouches for
};

// One PCM offered to the user. `checked`: its check in a child process
// passed, so the program may open it on its own (e.g. at first start).
// Otherwise `why`, and `reason` in the log's words (e.g. "its device is in
// use"), say why not.
struct ListedPcm {
    QString name;
    bool checked = false;
    Unchecked why = Unchecked::Unvouched;
    QString reason = QString();

    // Its check passed, or could not tell: its device was in use, or the
    // check did not answer in time or did not run. Such a PCM may well
    // play: as the output in use it is opened unasked, and the check of
    // that open (makeAlsaPlayback, not chosen) decides. One whose
    // definition was not read, or that no check vouches for, is opened
    // only when chosen.
    bool mayPlay() const
    {
        return checked || why == Unchecked::Busy || why == Unchecked::TimedOut || why == Unchecked::NotRun;
    }
};

// The PCMs offered, in order: "default" first, then the playback hints of
// the ALSA configuration, with "null" and repeated names left out. This
// process makes no call into ALSA for it: children of the helper program
// read the configuration (AlsaListing.h), within kListReadTime, and each
// PCM's chain (AlsaPcmChain.h); a PCM whose reading crashes is left out,
// one not read in time is listed unchecked. A chain that ends in the null
// plugin is left out, one that writes a file or cannot be followed is
// listed unchecked, and the others are opened in child processes (the
// first kMaxCheckedPcms of them, kListChecksAtOnce at a time, each bounded
// by kListCheckTime, until kMaxHungChecks did not answer, all within
// kListProbeTime of the listing's start): left out when they refuse or
// crash, listed unchecked when they do not answer (and not tried again in
// this run) or their device is in use. A device in use is an output in
// use, not one that cannot play: those found busy are checked once more,
// one at a time, after the others, so that checks of outputs on one device
// do not decide one another's verdicts. Of what is left, at most
// kMaxListedPcms are offered.
//
// `inUse` (the output the program plays on: the stored choice, else
// "default") is read and checked beside the hint listing and the others'
// reading, and no other PCM is checked before its check has ended; it is
// always offered when it may play (listed by the hints or not). What was
// met on the way goes to the debug output, each PCM left out or listed
// unchecked by name and why. Blocks for about kListReadTime, the checks'
// own time and 2 x kListCheckTime for checks that hang, at most
// kListProbeTime: call it off the window's thread.
//
// `inUseKnown`, when given, runs exactly once before the return, on a
// thread of the listing, as soon as the verdict on `inUse` is there (its
// own reading and check ended; the hint listing and the others' reading
// may still run): with `inUse` as it will be offered (checked or not), or
// nothing when it will not be. It must not block for long.
using InUseKnown = std::function<void(const QVector<ListedPcm>& provisional)>;
QVector<ListedPcm> alsaPlaybackPcms(const QString& inUse = QStringLiteral("default"),
                                    const InUseKnown& inUseKnown = {});
// The names of alsaPlaybackPcms.
QStringList alsaPlaybackPcmNames();

// The ordering rule of alsaPlaybackPcmNames on given hint names and a given
// probe (the probe is asked once per candidate that survives the filters).
QStringList orderPlaybackPcmNames(const QStringList& hintNames,
                                  const std::function<bool(const QString&)>& opens);

}  // namespace krm::platform
