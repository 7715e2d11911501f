/*
 * Runs one section-segmentation job over a WAV file and hands the analysis a SegmenterWriter
 * observer for that run. The writer relays progress as a Qt signal, writes a detected meter into
 * the job's meter words, and turns the job's stop flag or stop query into an abort. Each run
 * builds a new engine from the factory, configures it, seeds it with a meter hint from the
 * caller's time signature, and analyses the file. It then swaps the beat times and segments into
 * the job, where `segments` and `dump` read them.
 */
#include "segmenter.h"

#include "base/ResultCode.h"
#include "base/WavSeekerSeq.h"
#include "Segmenter/SectionSegmenter.h"

#include <QDebug>

SegmenterWriter::SegmenterWriter(uint32_t* numerator, uint32_t* denominator, const std::atomic<uint8_t>* stop,
                                 RkMir::IProgress* listener, std::function<bool()> stopQuery)
    : m_numerator(numerator),
      m_denominator(denominator),
      m_stop(stop),
      m_listener(listener),
      m_stopQuery(std::move(stopQuery))
{ }

bool SegmenterWriter::abortRequested() const
{
    // Any one source is enough to stop: the base request, the job's stop flag, or the stop query.
    // A null flag pointer or an empty query is skipped.
    return IProgress::abortRequested() || (m_stop && m_stop->load() != 0) || (m_stopQuery && m_stopQuery());
}

void SegmenterWriter::notify()
{
    if (m_listener)
        m_listener->notify();
}

void SegmenterWriter::progress(unsigned char percent)
{
    // The abort byte is only ever raised here, never lowered, so once a stop is seen it holds for
    // the rest of the run.
    m_latest = percent;
    emit signalProgress(percent);
    if (m_listener)
        m_listener->progress(percent);
    if (abortRequested())
        abortRequest = 1;
}

void SegmenterWriter::chord(const RkMir::ChordEvent* event)
{
    if (m_listener)
        m_listener->chord(event);
}

void SegmenterWriter::timeSignature(const RkMir::BarEvent* event)
{
    // A null bar event is dropped before the listener sees it. Otherwise the detected meter
    // replaces the caller's in the job's words, and `dump` reports it from then on.
    if (!event)
        return;
    *m_numerator = static_cast<uint32_t>(event->beatsPerBar);
    *m_denominator = static_cast<uint32_t>(event->beatUnit);
    if (m_listener)
        m_listener->timeSignature(event);
}

void SegmenterWriter::beatPosition(const RkMir::BeatPositionEvent* event)
{
    if (m_listener)
        m_listener->beatPosition(event);
}

void SegmenterWriter::beatTime(const RkMir::BeatEvent* event)
{
    if (m_listener)
        m_listener->beatTime(event);
}

void SegmenterWriter::key(const RkMir::KeyEvent* event)
{
    if (m_listener)
        m_listener->key(event);
}

void SegmenterWriter::segment(const RkMir::SegmentRecord* record)
{
    if (m_listener)
        m_listener->segment(record);
}

MeterHint meterHintFor(const SegmenterTimeSig& ts)
{
    const int num = ts.numerator;
    // Only `given == 1` counts. For example, 6/8 gives (2, 0, -1, 3), 3/4 gives (3, 0, -1, 2), and
    // 5/4 falls through to the "unknown" hint.
    if (ts.given == 1) {
        if (ts.denominator == 4 && num >= 2 && num <= 4)
            return {num, 0, -1, 2};
        if (ts.denominator == 8 && (num == 6 || num == 9 || num == 12))
            return {num / 3, 0, -1, 3};
    }
    return {-1, 0, -1, -1};
}

segmenter::segmenter(SectionSegmenterFactory makeEngine) : m_makeEngine(std::move(makeEngine))
{ }

uint32_t segmenter::run(const QString& path, SegmenterTimeSig ts)
{
    // Nothing of an earlier run survives this one, also when it fails: the
    // analysis worker runs one job over every file of a batch, and a
    // failed file must not get the previous file's beats or meter.
    m_segments.clear();
    m_beatTimes.clear();
    m_numerator = ts.numerator;
    m_denominator = ts.denominator;
    if (!m_makeEngine) {
        m_error.setError("segmenter is not available in this build");
        return krm::fail(1);
    }
    // A stop asked for an earlier run must not end this one.
    m_stop.store(0);

    // A new engine is made for every run and given the same fixed settings each time, so nothing
    // carries over from one file to the next.
    WavSeekerSeq source(path);
    std::unique_ptr<ISectionSegmenter> engine = m_makeEngine();
    engine->setHyperParameterC(0.01);
    engine->setPriors(1.0, 0.01, 0.01);
    engine->setNdim(5);
    engine->setHyperParameterB(0.1);
    engine->setHyperParameterA(0.9);
    engine->setEstimatorSizeA(20);
    engine->setEstimatorSizeC(5);

    // The meter words start from the caller's bytes (above) and are
    // overwritten when the analysis reports the meter it detected.
    const MeterHint hint = meterHintFor(ts);
    engine->setTimeSignature(hint.w1, hint.w2, hint.w3, hint.w4);

    // Queued onto the job's thread when the analysis runs on another one.
    SegmenterWriter writer(&m_numerator, &m_denominator, &m_stop, m_listener, m_stopQuery);
    // The writer runs on the analysis thread. AutoConnection queues the signal when the job lives
    // on another thread, and the connection ends when the writer is destroyed at the end of `run`.
    connect(&writer, &SegmenterWriter::signalProgress, this, &segmenter::thruProgress, Qt::AutoConnection);
    engine->setProgress(&writer);
    engine->analyze(source);

    // The results are built in locals and only then swapped in. If an exception is thrown before
    // the swap, the lists stay empty, as they were cleared above.
    std::vector<float> beatTimes = engine->getGeneratorIndices();
    const std::vector<RkMir::SegmentRecord> records = engine->getSegments();
    std::vector<SegmentEntry> entries;
    entries.reserve(records.size());
    for (const RkMir::SegmentRecord& r : records)
        entries.push_back({15, r.start, r.end, r.label});
    m_beatTimes.swap(beatTimes);
    m_segments.swap(entries);
    return krm::kOk;
}

int segmenter::setSegments(const std::vector<SegmentEntry>& entries)
{
    // Replaces the whole list rather than appending, and returns the new count.
    m_segments.assign(entries.begin(), entries.end());
    return static_cast<int>(m_segments.size());
}

void segmenter::dump(std::vector<float>& out, uint32_t& numerator, uint32_t& denominator)
{
    out = m_beatTimes;
    numerator = m_numerator;
    denominator = m_denominator;
    qDebug().noquote() << QString("number of information = %1 beat = %2 feature = %3 time sig. = %4/%5")
                              .arg(m_information.size())
                              .arg(m_beats.size())
                              .arg(m_features.size())
                              .arg(m_numerator)
                              .arg(m_denominator);
}

IF_segmenter* createSegmenter()
{
    // Each run calls this lambda, so every analysis gets its own library segmenter.
    return new segmenter([] { return std::make_unique<LibrarySegmenter<SectionSegmenter>>(); });
}
