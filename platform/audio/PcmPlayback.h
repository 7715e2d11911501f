#pragma once
// A stereo 16-bit output stream that pulls its samples block by block on a
// thread of its own. Implementations: an ALSA PCM, and a paced null output
// that plays nothing (optionally writing what it was given to a WAV file).
//
// Lifecycle: open (once), start (once, after a successful open), close (any
// time; also by the destructor). Nothing is reused after close.
//
// No call waits on the output for long: an output whose open or whose
// writes do not come back within a short, fixed time is given up (see the
// implementations), so that the caller's thread never freezes with it.
// No stream writes faster than it plays, also on an output that takes
// every block at once (silence too, while the client renders none).
#include <QString>
#include <cstdint>
#include <functional>

namespace krm::platform {

// Why a running stream ended on its own.
enum class PlaybackFailure {
    // A write failed and recovery could not mend it (a full disk, a pipe
    // whose reader went away, a device that reports an error for good).
    WriteFailed = 1,
    // The output stopped taking samples (its server went away, it stalls
    // while reporting nothing).
    Stalled = 2,
    // The output did not open after all: it refused, or it did not answer
    // its open in time (an open that answers late, see open()).
    OpenFailed = 3,
};

class PcmPlayback {
public:
    // Fills `frames` interleaved stereo frames (left, right, left, ...) at
    // `interleaved`. Called on the stream's own thread, one block at a time.
    using Pull = std::function<void(int16_t* interleaved, int frames)>;
    // The stream has ended for good; `detail` names the output and the
    // system's error text. Called at most once, on the stream's thread (or,
    // for a write that does not come back, on the thread that watches it);
    // no pull follows it.
    using Failed = std::function<void(PlaybackFailure failure, const QString& detail)>;

    virtual ~PcmPlayback() = default;

    // Prepares the output for blocks of `frames` frames at `sampleRate` Hz.
    // On success `frames` holds the block size the output really uses (it
    // may differ from the one asked for). False leaves nothing open. An
    // output that has not answered within a short time is waited for off
    // the caller's thread: open returns true with `frames` as asked, play
    // starts when it answers (the pull may then be asked for another block
    // size), and a refusal or no answer at all is reported as OpenFailed.
    virtual bool open(int& frames, double sampleRate) = 0;
    // The open returned before the output answered it, and it has not yet.
    virtual bool opening() const { return false; }

    // Starts the thread that calls `pull` for every block (and `failed`, if
    // given, when the output fails). False when the stream is not open or
    // already started.
    virtual bool start(Pull pull, Failed failed = Failed()) = 0;

    // Stops the stream: once close returns no pull or failure report is in
    // flight and none follows. Closes the output. Safe to call repeatedly.
    virtual void close() = 0;
};

}  // namespace krm::platform
