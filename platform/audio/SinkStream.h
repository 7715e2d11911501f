#pragma once
// An output stream whose whole life runs on a thread of its own: the
// output's open, the writes of the pulled blocks and its close. The caller
// waits for that thread only a short, fixed time: open waits
// kOpenQuickAnswer for the output's answer and then lets the thread go on
// opening (an output that answers late is not a missing one: play starts
// when it answers); one that refuses later, or has not answered within
// kOpenAnswerTime, is reported through the stream's failure report and
// given up. Close waits kLetGoTime for the thread and gives it up after
// that. A thread given up owns everything it touches (the output, its block
// buffer) and ends on its own whenever the output comes back; no pull or
// failure report reaches the caller after close. While such a stream still
// holds an output, a new stream of the same output is refused, so two
// writers never share it.
//
// A write that never comes back (a pipe whose reader stopped, any output
// whose write call itself waits) cannot report its own stall: a watchdog on
// a thread of its own sees the write in flight for longer than the sink's
// stallLimit and ends play with a Stalled report. The blocked thread is
// left as it is; it closes the output once its write returns.
//
// SIGPIPE is blocked on the stream's thread: a write into a pipe whose
// reader went away fails with EPIPE there instead of ending the process.
#include "PcmPlayback.h"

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
    // Closes the output, dropping what it still holds.
    virtual void close() = 0;
    // Asks an open in progress to give up as soon as it can (any thread;
    // the open then fails). An open that waits in the system may not see it.
    virtual void cancelOpen() { }
    // How long one write may take no sample before the output counts as
    // stalled; asked once the output is open.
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

// A stream over `sink`; `key` names the output (e.g. the PCM's name). Its
// open, while a given-up stream still holds that output, waits up to
// kLetGoTime for it, then fails.
std::unique_ptr<PcmPlayback> makeSinkPlayback(std::unique_ptr<PcmSink> sink, const QString& key);

// Streams that were given up and still hold an output: in all,
// and those of `key`. Any thread.
int abandonedStreams();
int abandonedStreams(const QString& key);

}  // namespace krm::platform
