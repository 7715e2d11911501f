#pragma once
// The overview of an audio file for the waveform views: the lowest and
// highest sample of each channel over fixed blocks, read once. The main
// window rebuilds its waveform after every edit, undo, zoom, scroll and
// section switch; a column spanning many blocks is then drawn from the
// blocks alone and reads no audio.
//
// PeakSummaryCache keeps the overviews of the files a project holds, one
// per file, while the project holds it and the file on disk stays the one
// it was read from; a long file is read by the cache's own thread, so that
// the window never waits for it.
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class WavSeeker_libSndFile;

class PeakSummary {
public:
    static constexpr int64_t kBlock = 256;  // frames
    // A column whose span reaches this many frames is drawn from the blocks,
    // its ends moved to the nearest block boundary (at most half a block,
    // 2.9 ms, against a span of 23 ms or more); shorter spans are read.
    static constexpr int64_t kMinSpan = 4 * kBlock;
    // Frames per read of readViewFrames: a whole-file read needs no buffer
    // of its size. A multiple of the block, so that only a file's last
    // block is partial.
    static constexpr int64_t kReadPiece = 64 * kBlock;

    // Reads `source` from frame 0 to the end of the frames it gives, however
    // many its header announces. Null when it gives no frames, the read
    // fails (a reader that throws, or no memory for the summary), or
    // `cancel` (may be null) was set meanwhile. With `frameLimit` at 0 or
    // above, the read also ends as soon as more than that many frames have
    // arrived (so at most one piece of reading past it): the result is then
    // null and `*overLimit` (when given) true.
    static std::shared_ptr<const PeakSummary> build(WavSeeker_libSndFile& source,
                                                    const std::atomic<bool>* cancel = nullptr,
                                                    int64_t frameLimit = -1, bool* overLimit = nullptr);

    int channels() const { return m_channels; }
    int64_t frames() const { return m_frames; }  // frames read
    int64_t blocks() const { return m_channels > 0 ? int64_t(m_low.size()) / m_channels : 0; }
    // Lowers `low` and raises `high` with the blocks first .. end - 1 of
    // `channel` (limited to the blocks there are). NaN samples count for
    // nothing, as in a direct read: a block of nothing but NaN leaves both
    // as they are.
    void extremes(int channel, int64_t firstBlock, int64_t endBlock, double& low, double& high) const;

private:
    int m_channels = 0;
    int64_t m_frames = 0;
    std::vector<float> m_low, m_high;  // [block * channels + channel]
};

// The one way the waveform views read audio: `count` frames from `first`,
// handed to `take` in pieces (interleaved, the source's channel count per
// frame) until `take` returns false; `buffer` is the caller's, kept between
// calls. The frames read, fewer at the end of the file; 0 when the source
// has no channels or the seek fails. What the source throws passes on.
int64_t readViewFrames(WavSeeker_libSndFile& source, int64_t first, int64_t count, std::vector<float>& buffer,
                       const std::function<bool(const float* frames, int count)>& take);

// Frames readViewFrames has read on the application's thread since the
// program started: the measure of how much audio the window itself reads.
uint64_t viewFramesReadOnGuiThread();
// The same on every thread (the overview cache's own among them).
uint64_t viewFramesRead();

class PeakSummaryCache : public QObject {
    Q_OBJECT
public:
    // Files of at most this many frames (24 s) are read at once when first
    // asked for, which takes milliseconds; longer ones by the cache's thread.
    // The header's frame count only sends a file that announces more to the
    // thread at once: the read on the asking thread ends after this many
    // frames (and one piece) whatever the header says, and a file found
    // longer goes to the thread then.
    static constexpr int64_t kReadAtOnceFrames = int64_t(1) << 20;

    explicit PeakSummaryCache(QObject* parent = nullptr);
    // Stops a read under way and waits for the thread, which ends within
    // one piece of reading.
    ~PeakSummaryCache() override;

    struct Lookup {
        std::shared_ptr<const PeakSummary> summary;  // null when there is none yet
        bool pending = false;                        // the cache's thread is reading the file
    };
    // The overview of `path`, `source` being a reader open on it: the one
    // kept while the file on disk is the one it was read from (its size,
    // modification time and inode) and has as many channels. Otherwise a
    // short file is read now through `source`, and a long one is queued
    // first in line (`pending`); ready() follows. Nothing for a file that
    // cannot be found, nor for one whose last read failed while it stays as
    // it was. Call on the cache's own thread.
    Lookup summaryOf(const QString& path, WavSeeker_libSndFile& source);
    // The files whose overviews are kept: every other one is dropped (a
    // read of it under way is abandoned), and those not read yet are queued
    // behind the ones asked for.
    void keepOnly(const QStringList& paths);

    // For tests: the files with an overview kept, and whether the thread has
    // work queued or under way.
    QStringList keptFiles() const;
    bool busy();

signals:
    // The overview of `path` has been read and is kept.
    void ready(const QString& path);

private:
    struct Stamp {
        int64_t size = -1;
        int64_t modifiedNs = 0;
        uint64_t inode = 0;
        bool operator==(const Stamp& o) const
        {
            return size == o.size && modifiedNs == o.modifiedNs && inode == o.inode;
        }
        bool operator!=(const Stamp& o) const { return !(*this == o); }
    };
    struct Entry {
        Stamp stamp;
        std::shared_ptr<const PeakSummary> summary;
    };
    static bool stampOf(const QString& path, Stamp& stamp);
    void enqueue(const QString& path, bool first);
    void run();
    // On the cache's own thread, once the reader thread has read `path`.
    void finished(const QString& path, const Stamp& stamp, std::shared_ptr<const PeakSummary> summary);

    // Touched on the cache's own thread only.
    std::map<QString, Entry> m_kept;
    std::map<QString, Stamp> m_failed;  // the stamp a read failed on
    QSet<QString> m_wanted;

    // Shared with the reader thread, under m_lock.
    std::mutex m_lock;
    std::condition_variable m_work;
    std::deque<QString> m_queue;
    QString m_reading;
    bool m_quit = false;
    std::atomic<bool> m_cancel {false};  // abandons the read under way
    std::thread m_thread;
};
