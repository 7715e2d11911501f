#pragma once
// An output stream whose whole life runs on a thread of its own: the
// output's open, the writes of the pulled blocks and its close. The caller
// waits for that thread only a short, fixed time: open waits
// kOpenQuickAnswer for the output's answer and then lets the thread go on
// opening (an output that answers late is not a missing one: play starts
// when it answers); one that refuses later, or has not answered within
// kOpenAnswerTime, is reported through the stream's failure report and
// given up. Close does not wait for an open that still runs within that
// bound: the thread closes the output once the open returns, and a new
// stream of the same output waits on its own thread for that (its open then
// answers late). Close waits kLetGoTime for a thread that plays and gives
// it up after that. A thread given up owns everything it touches (the
// output, its block buffer) and ends on its own whenever the output comes
// back; no pull or failure report reaches the caller after close. A thread
// given up while it closes the output (a sound server's client can take a
// second or more to close, e.g. after the output stalled) is waited for in
// the same way as an open, within kCloseAnswerTime of being let go, and so
// is one whose write comes back after it was given up, from that moment.
// While a stream that did not let go still holds an output (its write has
// not come back, or its close ran past its bound), a new stream of the same
// output is refused, so two writers never share it.
//
// The stream keeps to real time itself: an output that takes every block
// at once (ALSA's null plugin behind a file tap, a file, any sink that never
// waits) is written no faster than it plays, silence included (see
// RealTimePace); after a stop of the process it goes on at its rate from
// where it stands, without writing the stop's worth at once.
//
// A write that never comes back (a pipe whose reader stopped, any output
// whose write call itself waits) cannot report its own stall: a watchdog on
// a thread of its own sees the write in flight for longer than the sink's
// stallLimit and ends play with a Stalled report. The blocked thread is
// left as it is; it closes the output once its write returns. The limit
// counts only time in which the process ran (RunningClock.h): a write in
// flight while the process stood stopped has not stalled for that.
//
// SIGPIPE is blocked on the stream's thread: a write into a pipe whose
// reader went away fails with EPIPE there instead of ending the process.
#include "PcmPlayback.h"
#include "RealTimePace.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <memory>

namespace krm::platform {

// The output a stream writes to. Every call runs on the stream's thread.
class PcmSink {
public:
    enum class Write { Done, Stopped, Failed, Stalled };

    virtual ~PcmSink() = default;
    // E.g. `ALSA output "default"`, for log lines.
    virtual QString describe() const = 0;
    // Opens and configures the output for interleaved 16-bit stereo at
    // `sampleRate`, blocks of about `frames` frames; on success `frames`
    // holds the block size granted. On failure `error` says why and
    // nothing is left open.
    virtual bool open(int& frames, double sampleRate, QString& error) = 0;
    // Silent blocks written before the first pulled one.
    virtual int primeBlocks() const { return 0; }
    // Writes one whole block, waiting as the output's pace asks. Stopped
    // once `stopping` is set; Failed or Stalled (with `error`) when the
    // output cannot go on.
    virtual Write write(const int16_t* block, int frames, const std::atomic<bool>& stopping,
                        QString& error) = 0;
    // True when the last write had to wait for the output to take its
    // frames: the output keeps time itself, and the stream's own pacing
    // starts again from that moment.
    virtual bool lastWriteWaited() const { return false; }
    // Closes the output, dropping what it still holds.
    virtual void close() = 0;
    // Asks an open in progress to give up as soon as it can (any thread;
    // the open then fails). An open that waits in the system may not see it.
    virtual void cancelOpen() { }
    // How long one write may take no sample, in time in which the process
    // ran, before the output counts as stalled; asked once the output is
    // open. A sink that watches its own writes counts the same way.
    virtual std::chrono::milliseconds stallLimit() const;
};

// The stall limit of a sink that names none: longer than any wait a working
// output makes for room.
constexpr std::chrono::milliseconds kStallLimit {2000};

// How long open waits on the caller's thread for the output's answer.
constexpr std::chrono::milliseconds kOpenQuickAnswer {400};
// How long an open may take in all before the output is given up.
constexpr std::chrono::milliseconds kOpenAnswerTime {6000};
// How long close waits for the stream's thread to end.
constexpr std::chrono::milliseconds kLetGoTime {200};
// How long a later stream of the output waits for a thread given up while
// it closes the output: as long as an open may take.
constexpr std::chrono::milliseconds kCloseAnswerTime {kOpenAnswerTime};

// A stream over `sink`; `key` names the output (e.g. the PCM's name). Its
// open, while a stream given up (one that did not let go, or whose open or
// close ran past its bound) still holds that output, waits up to
// kLetGoTime for it, then fails; an open or a close of that output still
// running within its bound is waited for on the stream's thread.
std::unique_ptr<PcmPlayback> makeSinkPlayback(std::unique_ptr<PcmSink> sink, const QString& key);

// Streams that were given up and still hold an output: in all,
// and those of `key`. Any thread.
int abandonedStreams();
int abandonedStreams(const QString& key);

}  // namespace krm::platform
