/*
 * Builds per-block low/high overviews of audio files and keeps them per file path. Every read goes
 * through readViewFrames, which hands pieces to a callback and counts the frames read, overall and
 * on the application thread. PeakSummary::build folds each piece into block extremes.
 * PeakSummaryCache answers lookups on its owner's thread from m_kept and m_failed, each checked
 * against a size, modification time and inode stamp. It reads short files at once and queues the
 * rest for its worker thread (run), which posts each result back to finished through a queued
 * call. The queue, m_reading and m_quit are shared only under m_lock.
 */
#include "PeakSummary.h"

#include "WavSeeker_libSndFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>

#include <sys/stat.h>

#include <algorithm>
#include <limits>

namespace {

constexpr int64_t kReadPiece = PeakSummary::kReadPiece;

// Atomic because readViewFrames runs on the cache's worker thread as well as on the application's.
std::atomic<uint64_t> g_guiThreadFrames {0};
std::atomic<uint64_t> g_allFrames {0};

bool onApplicationThread()
{
    // With no application object, no thread counts as the application's, so such reads add to
    // g_allFrames only.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

}  // namespace

// ---------------------------------------------------------------- reading

int64_t readViewFrames(WavSeeker_libSndFile& source, int64_t first, int64_t count, std::vector<float>& buffer,
                       const std::function<bool(const float* frames, int count)>& take)
{
    const int channels = source.channels();
    // The seek takes an int, so a start frame beyond its range is refused rather than truncated.
    if (channels < 1 || count <= 0 || first < 0 || first > std::numeric_limits<int>::max())
        return 0;
    // The buffer never exceeds one piece: build asks for int64 max frames yet gets 16384 ×
    // channels floats.
    const int64_t piece = std::min(count, kReadPiece);
    buffer.resize(size_t(piece) * size_t(channels));
    int64_t done = 0;
    if (source.seek(int(first)) >= 0) {
        while (done < count) {
            const int want = int(std::min(count - done, piece));
            // Clamping the read's result to 0..want keeps a negative or overlong count from
            // corrupting `done` or the piece passed to `take`.
            const int got = std::max(0, std::min(source.read(buffer.data(), want), want));
            done += got;
            // `take` still receives a short final piece before the loop stops; a short read is
            // taken as the end of the file.
            if (got == 0 || !take(buffer.data(), got) || got < want)
                break;
        }
    }
    g_allFrames += uint64_t(done);
    if (onApplicationThread())
        g_guiThreadFrames += uint64_t(done);
    return done;
}

uint64_t viewFramesReadOnGuiThread()
{
    return g_guiThreadFrames.load();
}

uint64_t viewFramesRead()
{
    return g_allFrames.load();
}

// ---------------------------------------------------------------- summary

std::shared_ptr<const PeakSummary> PeakSummary::build(WavSeeker_libSndFile& source,
                                                      const std::atomic<bool>* cancel, int64_t frameLimit,
                                                      bool* overLimit)
{
    if (overLimit)
        *overLimit = false;
    try {
        const int channels = source.channels();
        if (channels < 1)
            return nullptr;
        auto summary = std::make_shared<PeakSummary>();
        summary->m_channels = channels;
        const size_t width = size_t(channels);
        // Grown as blocks are read, not sized from the header's frame
        // count: a damaged header may name far more frames than the file
        // holds, or fewer. A short read ends the file: later frames read as
        // silence, as they do for a direct read.
        std::vector<float> buffer;
        bool over = false;
        // Because each piece is a multiple of kBlock, blocks cut inside a piece line up with the
        // file's blocks. For example, a last read of 300 frames yields blocks of 256 and 44
        // frames.
        const auto take = [&](const float* frames, int count) {
            for (int start = 0; start < count; start += int(kBlock)) {
                const int end = std::min(count, start + int(kBlock));
                for (size_t c = 0; c < width; ++c) {
                    // std::min and std::max keep their first argument when
                    // a comparison with NaN fails: starting from the
                    // infinities rather than from the block's first sample
                    // (which may be NaN), NaN samples are passed over
                    // wherever they lie in the block.
                    float low = std::numeric_limits<float>::infinity();
                    float high = -low;
                    for (int i = start; i < end; ++i) {
                        const float v = frames[size_t(i) * width + c];
                        low = std::min(low, v);
                        high = std::max(high, v);
                    }
                    summary->m_low.push_back(low);
                    summary->m_high.push_back(high);
                }
            }
            summary->m_frames += count;
            // The limit is tested after the piece is counted: with a limit of 1048576, exactly
            // that many frames is not over, and one more piece makes it over.
            over = frameLimit >= 0 && summary->m_frames > frameLimit;
            return !over && !(cancel && cancel->load());
        };
        // An unbounded count reads until the source stops giving frames.
        readViewFrames(source, 0, std::numeric_limits<int64_t>::max(), buffer, take);
        if (over && overLimit)
            *overLimit = true;
        // Cancel is tested again here since it may be set during the last piece, after `take` last
        // looked.
        if (over || summary->m_frames == 0 || (cancel && cancel->load()))
            return nullptr;
        // Summaries stay cached for long, so the growth slack of push_back is released.
        summary->m_low.shrink_to_fit();
        summary->m_high.shrink_to_fit();
        return summary;
    } catch (...) {
        return nullptr;
    }
}

void PeakSummary::extremes(int channel, int64_t firstBlock, int64_t endBlock, double& low, double& high) const
{
    // Callers seed `low` and `high`; an empty or out-of-range block span leaves them unchanged.
    firstBlock = std::max<int64_t>(firstBlock, 0);
    endBlock = std::min(endBlock, blocks());
    for (int64_t b = firstBlock; b < endBlock; ++b) {
        const size_t at = size_t(b) * size_t(m_channels) + size_t(channel);
        low = std::min(low, double(m_low[at]));
        high = std::max(high, double(m_high[at]));
    }
}

// ---------------------------------------------------------------- cache

PeakSummaryCache::PeakSummaryCache(QObject* parent) : QObject(parent)
{
    // Started in the body, once every member the worker touches has been constructed.
    m_thread = std::thread([this] { run(); });
}

PeakSummaryCache::~PeakSummaryCache()
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // Set under the lock so the worker's wait predicate cannot miss it; m_cancel also cuts
        // short a build in progress, before join.
        m_quit = true;
        m_cancel = true;
    }
    m_work.notify_all();
    m_thread.join();
}

bool PeakSummaryCache::stampOf(const QString& path, Stamp& stamp)
{
    struct stat st { };
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    // Nanoseconds since the epoch: 5 s and 20 ns gives 5000000020.
    stamp = {int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
             uint64_t(st.st_ino)};
    return true;
}

PeakSummaryCache::Lookup PeakSummaryCache::summaryOf(const QString& path, WavSeeker_libSndFile& source)
{
    Stamp now;
    if (!stampOf(path, now))
        return {};
    // Marked wanted so that a later result from the worker is accepted by finished.
    m_wanted.insert(path);
    const auto kept = m_kept.find(path);
    if (kept != m_kept.end()) {
        if (kept->second.stamp == now && kept->second.summary->channels() == source.channels())
            return {kept->second.summary, false};
        m_kept.erase(kept);  // the file changed on disk
    }
    const auto failed = m_failed.find(path);
    if (failed != m_failed.end()) {
        // A failed file is not read again until its stamp changes.
        if (failed->second == now)
            return {};
        m_failed.erase(failed);
    }
    // Read here only while it proves short: what this thread reads is
    // bounded by the frames that arrive, never by what the header says.
    bool longer = false;
    // The header count only filters: build itself stops after kReadAtOnceFrames plus one piece.
    if (source.frameCount() <= kReadAtOnceFrames) {
        std::shared_ptr<const PeakSummary> summary =
            PeakSummary::build(source, nullptr, kReadAtOnceFrames, &longer);
        if (!longer) {
            Stamp after;
            // A file that changed while it was read is drawn but not kept.
            if (summary && stampOf(path, after) && after == now)
                m_kept[path] = {now, summary};
            else if (!summary)
                m_failed[path] = now;
            // Returned even when not kept, so the caller can draw it; a null result was recorded
            // as failed.
            return {summary, false};
        }
    }
    // Put at the front of the queue, ahead of read-ahead work.
    enqueue(path, true);
    return {nullptr, true};
}

void PeakSummaryCache::keepOnly(const QStringList& paths)
{
    // The wanted set is replaced, so paths asked for through summaryOf but absent here are dropped
    // too.
    m_wanted = QSet<QString>(paths.begin(), paths.end());
    for (auto it = m_kept.begin(); it != m_kept.end();)
        it = m_wanted.contains(it->first) ? std::next(it) : m_kept.erase(it);
    for (auto it = m_failed.begin(); it != m_failed.end();)
        it = m_wanted.contains(it->first) ? std::next(it) : m_failed.erase(it);
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        m_queue.erase(std::remove_if(m_queue.begin(), m_queue.end(),
                                     [this](const QString& p) { return !m_wanted.contains(p); }),
                      m_queue.end());
        // Only a read under way for an unwanted path is cancelled; run then discards its result.
        if (!m_reading.isEmpty() && !m_wanted.contains(m_reading))
            m_cancel = true;
    }
    // Read ahead, so that a first switch to another file finds it read.
    for (const QString& path : paths) {
        if (m_kept.count(path) == 0 && m_failed.count(path) == 0)
            enqueue(path, false);
    }
}

QStringList PeakSummaryCache::keptFiles() const
{
    QStringList out;
    for (const auto& entry : m_kept)
        out << entry.first;
    return out;
}

bool PeakSummaryCache::busy()
{
    const std::lock_guard<std::mutex> lock(m_lock);
    return !m_queue.empty() || !m_reading.isEmpty();
}

void PeakSummaryCache::enqueue(const QString& path, bool first)
{
    {
        const std::lock_guard<std::mutex> lock(m_lock);
        // The path already being read gets its result through finished, so it is not queued again.
        if (path == m_reading)
            return;
        const auto queued = std::find(m_queue.begin(), m_queue.end(), path);
        if (queued != m_queue.end()) {
            // A read-ahead request leaves an already queued path where it is; a first-in-line
            // request moves it to the front.
            if (!first)
                return;
            m_queue.erase(queued);
        }
        if (first)
            m_queue.push_front(path);
        else
            m_queue.push_back(path);
    }
    m_work.notify_one();
}

void PeakSummaryCache::run()
{
    for (;;) {
        QString path;
        {
            std::unique_lock<std::mutex> lock(m_lock);
            // The predicate covers spurious wakeups and work queued before the wait began.
            m_work.wait(lock, [this] { return m_quit || !m_queue.empty(); });
            if (m_quit)
                return;
            path = m_queue.front();
            m_queue.pop_front();
            m_reading = path;
            // Clearing the flag under the same lock as m_reading drops a cancel meant for an
            // earlier read, while keepOnly's later cancel still applies to this path.
            m_cancel = false;
        }
        Stamp before, after;
        std::shared_ptr<const PeakSummary> summary;
        // A file that has vanished yields a null summary with the default stamp (size -1), which
        // no later stat matches, so it is retried.
        if (stampOf(path, before)) {
            // The worker opens its own reader and never uses a caller's source.
            WavSeeker_libSndFile reader(path.toStdWString());
            summary = PeakSummary::build(reader, &m_cancel);
            // A file that changed while it was read is not kept.
            if (summary && (!stampOf(path, after) || after != before))
                summary.reset();
        }
        bool abandoned = false;
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_reading.clear();
            // Cancelled by keepOnly or the destructor during the read: nothing is posted.
            abandoned = m_cancel.load();
        }
        if (!abandoned) {
            // Runs finished on the cache's own thread, with copies of the path, stamp and shared
            // pointer.
            QMetaObject::invokeMethod(
                this, [this, path, before, summary] { finished(path, before, summary); },
                Qt::QueuedConnection);
        }
    }
}

void PeakSummaryCache::finished(const QString& path, const Stamp& stamp,
                                std::shared_ptr<const PeakSummary> summary)
{
    // Dropped by keepOnly while it was being read.
    if (!m_wanted.contains(path))
        return;
    if (!summary) {
        // The failure is recorded against the stamp taken before the read.
        m_failed[path] = stamp;
        return;
    }
    m_failed.erase(path);
    m_kept[path] = {stamp, std::move(summary)};
    emit ready(path);
}
