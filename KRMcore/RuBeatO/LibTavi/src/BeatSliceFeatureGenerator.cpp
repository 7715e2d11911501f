/*
 * Each block of hop samples goes, in the same order, to the semitone extractor (which appends
 * frames to m_frameFeatures) and to the beat extractor (which feeds the shared tracker). pushData
 * cuts arbitrary input into those blocks and keeps a partial block between calls. finish runs the
 * tracker's inference once and copies its beat list and per-beat flags and onsets.
 * selectChordFeatures then reads only that stored state, so it can be repeated with other phases,
 * steps and reducers.
 */
#include "BeatSliceFeatureGenerator.h"

#include "CBeatDetect.h"
#include "Hpcp/CHpcp.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tavi {

namespace {

// The dimension kind asked of the semitone engine both for the filler width and for the semitone
// count given to reduceSlice, so filler frames and analysed frames have the same length.
constexpr int kSemitoneType = 3;
constexpr float kFillerValue = 1e-20f;

// The beat tracker's settings for chord work: 1024-value frames, three
// frames per decoder step, 60 to 200 beats per minute, beats reported at
// twice the decoded rate.
constexpr int kBeatFrameLength = 1024;
constexpr int kBeatDecimation = 3;
constexpr float kMinBpm = 60.0f;
constexpr float kMaxBpm = 200.0f;

bool knownFeatureType(int type)
{
    // The range check accepts every value from kBassChroma to kJointChromaAndSums, plus
    // kOctavePowers outside that range.
    return (type >= kBassChroma && type <= kJointChromaAndSums) || type == kOctavePowers;
}

}  // namespace

BeatSliceFeatureGenerator::BeatSliceFeatureGenerator(int frameLength, int hop)
    : m_frameLength(frameLength), m_hop(hop)
{
    // An even hop of at least 1 is at least 2. For example, hop 180 with frame length 16384 passes
    // and hop 181 throws, before any engine is built.
    if (hop < 1 || hop % 2 != 0 || frameLength < hop)
        throw std::invalid_argument("BeatSliceFeatureGenerator: hop " + std::to_string(hop) +
                                    " and frame length " + std::to_string(frameLength) +
                                    " (need an even hop of at least 2, at most the frame length)");
    m_hpcp.reset(new Hpcp::CHpcp(12, 6, static_cast<float>(kSampleRate), "C0", 48.0f, frameLength, false, 10,
                                 false, 3, 0, true));
    m_beatDetector.reset(new RuBeatO::CBeatDetect(kBeatFrameLength, hop, static_cast<float>(kSampleRate),
                                                  kBeatDecimation, kMinBpm, kMaxBpm, true));
    m_block.reset(new float[static_cast<size_t>(hop)]());
    // The extractor writes through a pointer to m_frameFeatures, so it must not be used beyond the
    // life of this object.
    m_semitoneExtractor.reset(new SemitoneFrameFeatureExtractor(hop, frameLength, m_hpcp, &m_frameFeatures));
    m_beatExtractor.reset(new BeatFrameFeatureExtractor(hop, m_beatDetector));
}

void BeatSliceFeatureGenerator::processBlock(const float* block)
{
    m_semitoneExtractor->process(block, m_hop);
    m_beatExtractor->process(block, m_hop);
}

void BeatSliceFeatureGenerator::pushData(const float* samples, int n)
{
    if (n < 0 || (n > 0 && samples == nullptr))
        throw std::invalid_argument("BeatSliceFeatureGenerator::pushData: " + std::to_string(n) + " samples");
    int at = 0;
    // Example with hop 180, 100 samples pending and n = 500: 80 samples complete the buffered
    // block. Blocks at 80 and 260 are then read straight from samples, and the last 60 wait,
    // leaving m_blockFill at 60.
    if (m_blockFill > 0) {
        const int take = std::min(m_hop - m_blockFill, n);
        std::copy(samples, samples + take, m_block.get() + m_blockFill);
        m_blockFill += take;
        at = take;
        // Still short of a block, which also covers n = 0, so nothing is analysed yet.
        if (m_blockFill < m_hop)
            return;
        processBlock(m_block.get());
        m_blockFill = 0;
    }
    for (; n - at >= m_hop; at += m_hop)
        processBlock(samples + at);
    // m_blockFill is 0 here, so the remainder goes to the start of the buffer.
    std::copy(samples + at, samples + n, m_block.get());
    m_blockFill = n - at;
}

void BeatSliceFeatureGenerator::finish()
{
    // Inference must run before any beat frames or per-frame info are read.
    m_beatDetector->infer();
    std::vector<int> frames;
    m_beatDetector->getBeatFrames(frames, 1, 0);
    m_beats.assign(frames.begin(), frames.end());
    m_halfBeats.clear();
    m_beatOnsets.clear();
    m_beatBassOnsets.clear();
    for (int frame : frames) {
        m_halfBeats.push_back(m_beatDetector->getInfoAtFrame(frame).halfBeat ? 1 : 0);
        m_beatOnsets.push_back(m_beatDetector->onsetNear(frame));
        m_beatBassOnsets.push_back(m_beatDetector->bassOnsetNear(frame));
    }

    // Enough frames that every beat of a very short recording still has a
    // slice to read.
    const long n = static_cast<long>(m_beats.size());
    const long f = static_cast<long>(m_frameFeatures.size());
    // Integer arithmetic. With 20 beats and no frames, 6 fillers are added. With 1 frame, 2
    // fillers are added. With 2 or more frames, none are added.
    const long fillers = std::max(0L, (n + 4) / 4 - 4 * f);
    const std::vector<double> filler(static_cast<size_t>(m_hpcp->getDimension(kSemitoneType)), kFillerValue);
    for (long i = 0; i < fillers; ++i)
        m_frameFeatures.push_back(filler);
}

void BeatSliceFeatureGenerator::reset()
{
    reset(false);
}

void BeatSliceFeatureGenerator::reset(bool accumulate)
{
    m_semitoneExtractor->reset();
    m_beatExtractor->reset();
    const int32_t count = static_cast<int32_t>(m_beats.size());
    // The count comes from the latest finish. For example, with 10 beats listed and offset 5,
    // reset() gives 10 and reset(true) gives 15.
    m_beatIndexOffset = accumulate ? m_beatIndexOffset + count : count;
}

void BeatSliceFeatureGenerator::selectChordFeatures(std::vector<std::vector<double>>& out, int featureType,
                                                    int phase, int step, int reducer)
{
    if (!knownFeatureType(featureType))
        throw std::invalid_argument("Cannot use feature other than JointHPCP or SemitonePow");
    if (reducer < kMedian || reducer > kRootSumOfSquares)
        throw std::invalid_argument("selectChordFeatures: unknown reducer " + std::to_string(reducer));
    if (step < 1)
        throw std::invalid_argument("selectChordFeatures: step " + std::to_string(step) + " (at least 1)");

    m_selectedBeats.clear();
    m_selectedBeatTimes.clear();
    for (size_t i = 0; i < m_beats.size(); ++i) {
        const long number = static_cast<long>(m_beatIndexOffset) + static_cast<long>(i);
        // For example, with offset 3, step 2 and phase 0, indices 1, 3, 5… are selected (numbers
        // 4, 6, 8…). A phase outside 0 to step - 1 selects no beat.
        if (number % step != phase)
            continue;
        m_selectedBeats.push_back(m_beats[i]);
        // Beat positions are counted in blocks. Example: block 245 at hop 180 is 44100 samples,
        // which is 1.0 s.
        m_selectedBeatTimes.push_back(
            static_cast<float>(m_beats[i] * static_cast<double>(m_hop) / kSampleRate));
    }
    // The frame count includes the filler frames, and the decimation maps beat blocks onto
    // semitone frames.
    m_slices = beatSlices(std::vector<int>(m_selectedBeats.begin(), m_selectedBeats.end()),
                          static_cast<int>(m_frameFeatures.size()), m_frameDecimation);

    out.resize(m_slices.size());
    const int semitones = m_hpcp->getDimension(kSemitoneType);
    std::vector<double> reduced;
    for (size_t k = 0; k < m_slices.size(); ++k) {
        // reduced is reused for every slice, and beatFeature overwrites out[k], so entries from an
        // earlier call do not remain.
        reduceSlice(m_frameFeatures, m_slices[k], reducer, semitones, reduced);
        beatFeature(reduced, featureType, out[k]);
    }
}

double BeatSliceFeatureGenerator::beatTime(int index) const
{
    return m_selectedBeatTimes.at(static_cast<size_t>(index));
}

void BeatSliceFeatureGenerator::getInfoAtFrame(int frame, int& period, int& countdown) const
{
    m_beatDetector->getInfoAtFrame(frame, period, countdown);
}

void BeatSliceFeatureGenerator::getInfoAtLatestFrame(int& period, int& countdown) const
{
    m_beatDetector->getInfoAtFrame(m_beatDetector->getNumFrames() - 1, period, countdown);
}

void BeatSliceFeatureGenerator::setInitialState(int period, int countdown)
{
    m_beatDetector->setInitialState(period, countdown);
}

}  // namespace tavi
