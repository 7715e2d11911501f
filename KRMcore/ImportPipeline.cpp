#include "ImportPipeline.h"

#include "BeatGrid.h"
#include "CBeatDetect.h"
#include "CKRMcore.h"
#include "base/AudioFormat.h"
#include "base/IF_audioFileMngr.h"
#include "base/IProgress.h"
#include "base/ObservedSource.h"
#include "base/ResultCode.h"
#include "base/WavSeekerSeq.h"

#include <QDebug>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// The shares of the progress: the working copy shows as 0 to 5 percent,
// the segmenter's own 0..100 (or the beat tracker's, which first reads the
// file, then decodes) as 10 to 80, the onset analysis as 85 to 90.
constexpr uint8_t kSegmenterStarts = 5;
constexpr uint8_t kSegmenterFrom = 10;
constexpr uint8_t kTrackerDecodes = 30;
constexpr uint8_t kSegmenterTo = 80;
constexpr uint8_t kOnsetsFrom = 85;
constexpr uint8_t kOnsetsTo = 90;

// What a step of the import that runs inside the analysis library hears
// and is asked: its progress, 0 to 100, shown in `low` .. `high` percent of
// the file (`low` was shown as the step began and `high` is shown when it
// ends, so the step itself shows only the values between, each once), and
// whether to stop, which is the listener's stop request.
class StepObserver : public RkMir::IProgress {
public:
    StepObserver(ImportListener* listener, uint8_t low, uint8_t high)
        : m_listener(listener), m_low(low), m_high(high), m_shown(low)
    { }
    void progress(unsigned char percent) override
    {
        const int shown = std::min(m_high - 1, m_low + (m_high - m_low) * std::min<int>(percent, 100) / 100);
        if (m_listener && shown > m_shown) {
            m_shown = shown;
            m_listener->progress(uint8_t(shown));
        }
    }
    bool abortRequested() const override { return m_listener && m_listener->stopRequested(); }

private:
    ImportListener* m_listener;
    int m_low, m_high;
    int m_shown;
};

// Beat times in seconds of the working audio by the offline beat tracker,
// empty when it finds none, cannot run or is stopped. The import uses them
// when the section segmenter gives no beats, so the user still gets a beat
// grid. `reading` hears the progress of reading the file, `decoding` that
// of the tempo and phase search after it (about a quarter and three
// quarters of the work); both are asked whether to stop.
std::vector<float> trackBeats(const QString& workPath, RkMir::IProgress& reading, RkMir::IProgress& decoding)
{
    constexpr int kHop = 180;
    std::vector<float> times;
    try {
        WavSeekerSeq file(workPath);
        ObservedSource source(file, &reading);
        if (source.length() <= 0)
            return times;
        RuBeatO::CBeatDetect detector(1024, kHop, float(krm::audio::kSampleRate), 3, 60.0f, 200.0f, false);
        constexpr int kBlock = 4096;
        std::vector<float> stereo(2 * kBlock), mono(kBlock);
        for (;;) {
            const int got = source.read(stereo.data(), kBlock);
            if (got <= 0)
                break;
            const int even = got & ~1;
            for (int i = 0; i < even; ++i)
                mono[size_t(i)] = 0.5f * (stereo[2 * size_t(i)] + stereo[2 * size_t(i) + 1]);
            detector.addData(mono.data(), even);
            if (got < kBlock)
                break;
        }
        decoding.progress(0);
        detector.infer([&decoding](double done) {
            decoding.progress(static_cast<unsigned char>(100.0 * done));
            if (decoding.abortRequested())
                throw std::runtime_error("Aborted");
        });
        std::vector<int> frames;
        detector.getBeatFrames(frames, 1, 0);
        for (int f : frames)
            times.push_back(float(double(f) * kHop / krm::audio::kSampleRate));
    } catch (const std::exception& e) {
        qDebug() << "beat tracker:" << e.what();
        times.clear();
    }
    return times;
}

}  // namespace

ImportPipeline::ImportPipeline(CKRMcore& core, IF_audioFileMngr* files, const AnalysisOptions& options,
                               ImportListener* listener)
    : m_core(core), m_files(files), m_options(options), m_listener(listener)
{ }

bool ImportPipeline::stopped()
{
    return m_listener && m_listener->stopRequested();
}

void ImportPipeline::progress(uint8_t percent)
{
    if (m_listener)
        m_listener->progress(percent);
}

void ImportPipeline::failText(const QString& text)
{
    if (m_core.errorText().isEmpty())
        m_core.setErrorText(text);
}

uint32_t ImportPipeline::fallback(const QString& workPath, uint32_t step, const QString& text)
{
    if (const uint32_t r = forceBeatAs1Bar(workPath)) {
        failText(text);
        return krm::nest(r, step);
    }
    // The failure is mended: its text must not stand for a later one.
    m_core.clearError();
    return 0;
}

bool ImportPipeline::audioUnchanged(const QString& audioPath) const
{
    return m_checked.exists && krm::platform::FileIdentity::of(audioPath) == m_checked;
}

uint32_t ImportPipeline::saveWaveInfo(const ImportPaths& paths, ImportDetails& out)
{
    if (paths.keep) {
        const KeptWaveInfo kept = keepWaveInfo(m_core, paths.audio, m_checked);
        out.waveInfo = kept.path;
        out.waveInfoKept = !kept.path.isEmpty();
    }
    if (!out.waveInfo.isEmpty() || paths.transientWaveInfo.isEmpty())
        return 0;
    QString why;
    if (const uint32_t e = m_core.saveAwi(paths.transientWaveInfo.toStdWString(), 0, &why)) {
        qDebug().noquote() << "analysis not written for this import:" << why;
        return e;
    }
    out.waveInfo = paths.transientWaveInfo;
    return 0;
}

uint32_t ImportPipeline::run(const ImportPaths& paths, ImportDetails* details)
{
    ImportDetails local;
    ImportDetails& out = details ? *details : local;
    out = ImportDetails();
    if (!m_files) {
        failText("error at analyzeFileTh() <no audio file manager>");
        return krm::fail(1);
    }
    const std::wstring path = paths.audio.toStdWString();
    m_checked = krm::platform::FileIdentity::of(paths.audio);
    if (const uint32_t e = m_files->checkAudioFile(path, &out.frames)) {
        m_core.setErrorText("#0057 audio file format error!");
        return krm::nest(e, 2);
    }
    m_core.clearWavList();
    m_core.clearSecInfo();
    m_core.resetComnInfo();
    qDebug() << "create wavInfo started";
    progress(0);
    if (stopped())
        return 0;
    if (const uint32_t e = createWave(path)) {
        failText("#0058 error at doCreateWavInfoTh()");
        return krm::nest(e, 3);
    }
    // The working copy of an hour takes a second or two: it shows 1 to 4
    // percent as it goes.
    StepObserver copying(m_listener, 0, kSegmenterStarts);
    const auto copied = [this, &copying](double share) {
        copying.progress(static_cast<unsigned char>(100.0 * share));
        return stopped();
    };
    if (const uint32_t e = m_files->copyAudioFile(path, paths.work, copied)) {
        if (stopped())
            return 0;
        // The manager says why, for the log.
        failText("#0059 error at analyzeProcTh() copyWorkWav - " + m_files->errorText());
        return krm::nest(e, 3);
    }

    qDebug() << "segmenter started";
    progress(kSegmenterStarts);
    if (stopped())
        return 0;
    out.segmenterRan = segment(paths.work) == 0;
    if (!out.segmenterRan) {
        if (stopped()) {
            // The segmenter ended on the stop; it is no failure.
            m_core.clearError();
            return 0;
        }
        if (const uint32_t r =
                fallback(paths.work, 4, "error at analyzeOnsetTh() doSegmenterTh - forceBeatAs1Bar"))
            return r;
    }

    // Every file starts from an empty beat list: a failed run's beats are
    // never taken, whatever the job still holds.
    std::vector<float>& beats = out.trackedBeats;
    m_core.dumpSegmenter(beats, out.numerator, out.denominator);
    if (!out.segmenterRan) {
        beats.clear();
        // Without the segmenter's beats the beat tracker gives them, shown
        // in the segmenter's share of the progress; the one bar above stays
        // when it finds none.
        if (stopped())
            return 0;
        StepObserver reading(m_listener, kSegmenterFrom, kTrackerDecodes);
        StepObserver decoding(m_listener, kTrackerDecodes, kSegmenterTo);
        beats = trackBeats(paths.work, reading, decoding);
        if (stopped())
            return 0;
    }
    if (const uint32_t e = m_core.setTimeSignature(uint8_t(out.numerator), uint8_t(out.denominator))) {
        failText("#0061 error at getBeatSecondList()");
        return krm::nest(e, 4);
    }

    qDebug() << "onset analyser started";
    progress(85);
    if (stopped())
        return 0;
    if (const uint32_t e = analyzeOnsets(paths.work, out.onsets)) {
        if (stopped()) {
            m_core.clearError();
            return 0;
        }
        failText("#0062 error at doAnalyzeOnsetTh()");
        return krm::nest(e, 5);
    }

    qDebug() << "compensatePoints started";
    progress(90);
    if (stopped())
        return 0;
    out.beats = beats;
    if (!out.beats.empty()) {
        CommonInfo* common = nullptr;
        m_core.getProjectInfo()->getCommonInfo(&common);
        compensatePoints(out.beats, out.onsets, common ? common->tempo : 120);
        qDebug() << "divBeatDnUp started";
        progress(93);
        if (stopped())
            return 0;
        if (updateBeats(out.beats) != 0) {
            if (const uint32_t r =
                    fallback(paths.work, 7, "error at analyzeOnsetTh() doUpdateBeat - forceBeatAs1Bar"))
                return r;
        }
        if (m_core.addLastAdrsAsBeat(0) != 0) {
            if (const uint32_t r =
                    fallback(paths.work, 7, "error at analyzeOnsetTh() addLastAdrsAsBeat - forceBeatAs1Bar"))
                return r;
        }
    }

    uint16_t beatStep = 1;
    QString message;
    m_core.setTempo(1, 0, 3, 0, beatStep, message);
    if (m_options.forceMeter == 1)
        m_core.setTimeSigAndFitSec(m_options.forcedBeatsPerBar, m_options.forcedBeatUnit);

    qDebug() << "segToSec started";
    progress(95);
    if (stopped())
        return 0;
    if (const uint32_t e = m_core.makeInitSecAsgnBySegLbl(0)) {
        failText("#0064 error at makeInitSecAsgnBySegLbl()");
        return krm::nest(e, 8);
    }
    if (const uint32_t e = m_core.updateSecInfoOfWav(0, 3, message)) {
        // The engine's own text, else the step with its code (a file
        // without audio fails here: no beats, so no bar length).
        failText(QString("error at analyzeFileTh() updateSecInfoOfWav [%1]").arg(e, 0, 16));
        return krm::nest(e, 9);
    }

    qDebug() << "writer awi start";
    progress(98);
    if (stopped())
        return 0;
    if (paths.keep || !paths.transientWaveInfo.isEmpty()) {
        // The analysis read the working copy: a file removed or replaced
        // meanwhile must not leave an analysis that a later import of
        // whatever then lies at that path would take for its own.
        if (!audioUnchanged(paths.audio)) {
            failText("The audio file was removed or changed during its analysis.");
            return krm::fail(9);
        }
        if (const uint32_t e = saveWaveInfo(paths, out)) {
            failText("#0065 error at saveAwi()");
            return krm::nest(e, 9);
        }
    }
    progress(100);
    out.completed = true;
    return 0;
}

uint32_t ImportPipeline::createWave(const std::wstring& path)
{
    if (stopped())
        return 0;
    if (path.empty()) {
        failText("#0066 error at doCreateWavInfoTh() <empty file path>");
        return krm::fail(1);
    }
    if (stopped())
        return 0;
    WaveInfoRecord* record = new (std::nothrow) WaveInfoRecord;
    if (!record) {
        failText("#0067 error at doCreateWavInfoTh() <creation wavInfo>");
        return krm::fail(3);
    }
    if (stopped()) {
        delete record;
        return 0;
    }
    record->path = path;
    if (const uint32_t e = m_core.addWavList(record)) {
        delete record;
        failText("#0068 error at doCreateWavInfoTh() addWavList");
        return krm::nest(e, 4);
    }
    return 0;
}

uint32_t ImportPipeline::segment(const QString& workPath)
{
    if (stopped())
        return 0;
    progress(kSegmenterFrom);
    if (m_listener)
        m_listener->segmenterSpan(kSegmenterFrom, kSegmenterTo);
    SegmenterTimeSig ts;
    ts.given = m_options.fixSegmenterMeter;
    ts.numerator = m_options.segmenterBeatsPerBar;
    ts.denominator = m_options.segmenterBeatUnit;
    ts.reserved[0] = m_options.forceMeter;
    ts.reserved[1] = m_options.forcedBeatsPerBar;
    ts.reserved[2] = m_options.forcedBeatUnit;
    QString refusal;
    const uint32_t e = m_core.runSegmenter(
        workPath, ts, [this] { return stopped(); }, &refusal);
    if (!refusal.isEmpty() && m_listener)
        m_listener->notice(refusal);
    if (e)
        return krm::nest(e, 7);
    qDebug() << "doSegmenterTh() segmenter";
    progress(kSegmenterTo);
    if (m_listener)
        m_listener->segmenterSpan(0, 100);
    return 0;
}

uint32_t ImportPipeline::analyzeOnsets(const QString& workPath, std::vector<float>& onsets)
{
    if (stopped())
        return 0;
    qDebug() << "onset analyzer path 1";
    if (stopped())
        return 0;
    uint32_t frames = 0;
    StepObserver observer(m_listener, kOnsetsFrom, kOnsetsTo);
    if (const uint32_t e = m_core.analyzeOnset(workPath, frames, onsets, &observer)) {
        failText(QString("#0069 error at doAnalyzeOnsetTh() analyzeOnset [%1]").arg(e, 0, 16));
        return krm::nest(e, 2);
    }
    try {
        if (onsets.empty())
            onsets.push_back(0.0f);
    } catch (const std::bad_alloc&) {
        return krm::fail(3);
    }
    if (onsets.front() != 0.0f)
        onsets.insert(onsets.begin(), 0.0f);
    const float end = float(frames) / float(krm::audio::kSampleRate);
    try {
        if (onsets.back() != end)
            onsets.push_back(end);
    } catch (const std::bad_alloc&) {
        return krm::fail(4);
    }
    qDebug() << "onset analyzer path 2";
    if (stopped())
        return 0;
    if (const uint32_t e = m_core.updateOnset(0, onsets)) {
        failText(QString("#0070 error at doAnalyzeOnsetTh() updateOnset [%1]").arg(e, 0, 16));
        return krm::nest(e, 5);
    }
    return 0;
}

uint32_t ImportPipeline::updateBeats(const std::vector<float>& beats)
{
    qDebug() << "divide Beat Dn/Up path 1";
    if (stopped())
        return 0;
    if (const uint32_t e = m_core.updateBeat(0, beats)) {
        failText("#0071 error at doUpdateBeat() updateBeat");
        return krm::nest(e, 1);
    }
    qDebug() << "divide Beat Dn/Up path 2";
    if (stopped())
        return 0;
    if (const uint32_t e = m_core.estimateBarLen(0)) {
        failText("#0072 error at doUpdateBeat() estimateBarLen");
        return krm::nest(e, 2);
    }
    qDebug() << "divide Beat Dn/Up path 3";
    for (uint8_t i = 0; i < krm::kSectionCount; ++i) {
        if (stopped())
            return 0;
        SectionRecord* record = nullptr;
        const uint32_t e = m_core.getSecInfo(i, &record);
        if (e != 0 || !record) {
            failText("#0073 error at doUpdateBeat() getSecInfo");
            return krm::nest(e, 3);
        }
        const SectionRecord copy(*record);
        if (const uint32_t u = m_core.updateSecInfo(i, copy)) {
            failText("#0074 error at doUpdateBeat() updateSecInfo");
            return krm::nest(u, 4);
        }
    }
    return 0;
}

uint32_t ImportPipeline::forceBeatAs1Bar(const QString& workPath)
{
    const WavSeekerSeq source(workPath);
    const uint32_t length = uint32_t(std::max(0, source.length()));
    uint8_t beatsPerBar = m_options.forcedBeatsPerBar, beatUnit = m_options.forcedBeatUnit;
    if (m_options.forceMeter != 1) {
        if (const uint32_t e = m_core.getTimeSig(&beatsPerBar, &beatUnit))
            return krm::nest(e, 1);
    }
    std::vector<float> beats {0.0f};
    for (uint32_t i = 1; i < beatsPerBar; ++i)
        beats.push_back(float(uint32_t(uint64_t(i) * length / beatsPerBar)) / float(krm::audio::kSampleRate));
    beats.push_back(float(length) / float(krm::audio::kSampleRate));
    if (const uint32_t e = m_core.updateBeat(0, beats)) {
        failText("error at doUpdateBeat() updateBeat");
        return krm::nest(e, 2);
    }
    return 0;
}
