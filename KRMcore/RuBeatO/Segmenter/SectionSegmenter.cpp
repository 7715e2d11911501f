/*
 * Splits a source into labelled sections. The feature generator turns the source into one feature
 * row per bar, and ten estimator runs segment those rows. Their per-bar countdowns and states are
 * merged into consensus segments with clustered labels, then turned into timed segment records.
 * The setters can be chained and ignore out-of-range values. Progress runs from 0, through 50
 * after the features and 50 + 5r for run r, to 100.
 */
#include "SectionSegmenter.h"

#include "ISeekable.h"
#include "RkMir/FeatureGenerator.h"
#include "RkMir/Numeric/HsmmEstimator.h"
#include "SourceTooLong.h"

#include <iostream>
#include <stdexcept>

namespace {

// Hop and frame length given to every fresh feature generator.
constexpr int kHop = 1024;
constexpr int kFrame = 8192;
// Number of estimator runs whose results vote in buildStateModel.
constexpr int kRuns = 10;
// Progress of the runs: run r starts at 50 + 5 r.
constexpr int kRunsFrom = 50;
// Run 9 starts at 95; the iteration hook keeps each run below the next run's start, so progress
// never exceeds 99 before the final 100.
constexpr int kRunShare = 5;
constexpr uint32_t kSeed = 32768;
// clusterSegments receives 1 − 0.9 = 0.1.
constexpr double kAgreement = 0.9;

std::shared_ptr<RkMir::FeatureGenerator> freshGenerator()
{
    return std::make_shared<RkMir::FeatureGenerator>(kHop, kFrame);
}

// Negative values wrap modulo 2^32.
std::vector<uint32_t> unsignedCopy(const std::vector<int32_t>& v)
{
    return std::vector<uint32_t>(v.begin(), v.end());
}

}  // namespace

SectionSegmenter::SectionSegmenter() : m_state(std::make_unique<SegmenterState>())
{
    m_state->generator = freshGenerator();
}

SectionSegmenter::~SectionSegmenter() = default;

// Only positive values are taken; anything else keeps the current setting.
SectionSegmenter& SectionSegmenter::setHyperParameterC(double c)
{
    if (c > 0)
        m_state->hyperC = c;
    return *this;
}

SectionSegmenter& SectionSegmenter::setPriors(double p0, double p1, double p2)
{
    const double given[3] = {p0, p1, p2};
    for (int i = 0; i < 3; ++i)
        if (given[i] > 0)
            m_state->priors[i] = given[i];
    return *this;
}

SectionSegmenter& SectionSegmenter::setNdim(int ndim)
{
    if (ndim >= 1)
        m_state->ndim = ndim;
    return *this;
}

SectionSegmenter& SectionSegmenter::setHyperParameterB(double b)
{
    if (b > 0)
        m_state->hyperB = b;
    return *this;
}

SectionSegmenter& SectionSegmenter::setHyperParameterA(double a)
{
    if (a > 0)
        m_state->hyperA = a;
    return *this;
}

// Sizes outside 1 to 63 are ignored.
SectionSegmenter& SectionSegmenter::setEstimatorSizeA(int size)
{
    if (size >= 1 && size <= 63)
        m_state->sizeA = size;
    return *this;
}

SectionSegmenter& SectionSegmenter::setEstimatorSizeC(int size)
{
    if (size >= 1 && size <= 63)
        m_state->sizeC = size;
    return *this;
}

// Stored unchecked and handed to the recogniser as maxBeatsPerBar, level, hypothesis and meter
// type; bad values throw from analyze.
SectionSegmenter& SectionSegmenter::setTimeSignature(int w1, int w2, int w3, int w4)
{
    m_state->words[0] = w1;
    m_state->words[1] = w2;
    m_state->words[2] = w3;
    m_state->words[3] = w4;
    return *this;
}

SectionSegmenter& SectionSegmenter::setProgress(RkMir::IProgress* observer)
{
    m_state->observer = observer;
    return *this;
}

std::vector<float> SectionSegmenter::getGeneratorIndices() const
{
    return m_state->generatorIndices;
}

std::vector<RkMir::SegmentRecord> SectionSegmenter::getSegments() const
{
    return m_state->segments;
}

// Each reported step is also a point where a requested stop throws.
void SectionSegmenter::report(int percent)
{
    if (RkMir::IProgress* observer = m_state->observer)
        observer->progress(static_cast<unsigned char>(percent));
    checkAbort();
}

void SectionSegmenter::checkAbort() const
{
    if (m_state->observer && m_state->observer->abortRequested())
        throw std::runtime_error("Aborted");
}

void SectionSegmenter::analyze(ISeekable<float>& source)
{
    SegmenterState& s = *m_state;
    s.segments.clear();
    // The estimator draws its random starts from the toolkit's stream;
    // restarting it makes every analysis of an input give the same result.
    Numeric::reseedRandom(kSeed);
    // A fresh generator, also when an earlier analysis ended in an error.
    s.generator = freshGenerator();
    std::shared_ptr<RkMir::FeatureGenerator> generator = s.generator;
    if (s.observer) {
        s.observer->progress(0);
        generator->setProgress(s.observer);
    }

    // Length is in frames, so the limit is maxMinutes of audio at the source's rate, checked
    // before any pass runs.
    const float length = static_cast<float>(source.length());
    if (length > source.sampleRate() * 60.0f * static_cast<float>(maxMinutes))
        throw RkMir::SourceTooLong("Cannot analyze waveform this long");
    generator->setNdim(s.ndim);

    Numeric::Matrix features;
    generator->computeFeatures(features, s.barTimes, s.barBeatIndices, source, s.words[0], s.words[1],
                               s.words[2], s.words[3]);
    s.generatorIndices = generator->getIndexVector();
    report(50);

    // A mismatch is only printed; decodeSegments clips the rows to the bars that have times.
    if (s.barTimes.empty() || static_cast<size_t>(features.rows()) != s.barTimes.size() - 1)
        std::cerr << "BEATLEN != DATA-ROWS" << std::endl;

    s.barLabels.clear();
    s.barRemaining.clear();
    // Without bars there is nothing to train on and nothing to decode.
    if (features.rows() > 0) {
        RunArrays remainingRuns, stateRuns;
        runEstimators(remainingRuns, stateRuns, features);
        buildStateModel(s.barRemaining, s.barLabels, remainingRuns, stateRuns, kAgreement);
        decodeSegments();
    }

    if (s.observer) {
        s.observer->progress(100);
        s.observer->notify();
    }
    // The used generator is dropped, so none of its state is kept until the next analysis.
    s.generator = freshGenerator();
}

void SectionSegmenter::runEstimators(RunArrays& remainingRuns, RunArrays& stateRuns,
                                     const Numeric::Matrix& features)
{
    SegmenterState& s = *m_state;
    s.bestBound = -1e50;
    // Each run uses a new estimator with the same settings; the runs differ by the random starts
    // drawn from the stream reseeded in analyze.
    for (int run = 0; run < kRuns; ++run) {
        const int first = kRunsFrom + kRunShare * run;
        report(first);
        Numeric::HsmmEstimator estimator(s.sizeA, s.sizeB, s.sizeC);
        estimator.setPriors(s.priors[0], s.priors[1], s.priors[2]);
        estimator.setHyperParameterC(s.hyperC);
        estimator.setHyperParameterB(s.hyperB);
        estimator.setHyperParameterA(s.hyperA);
        // Within the run's share, progress follows the iterations (a run
        // over an hour's bars takes about a second), and a stop ends the
        // run at the next iteration.
        int shown = first;
        estimator.setIterationHook([&](int done, int limit) {
            // For example, with first 60, 3 of 10 iterations gives 60 + min(4, 15 / 10) = 61, and
            // 10 of 10 gives 64.
            const int now = first + std::min(kRunShare - 1, kRunShare * done / std::max(limit, 1));
            if (now != shown) {
                shown = now;
                report(now);
            } else {
                checkAbort();
            }
        });
        const double bound = estimator.run(features);
        std::vector<uint32_t> remaining = unsignedCopy(estimator.countdowns());
        std::vector<uint32_t> states = unsignedCopy(estimator.states());
        if (bound > s.bestBound) {
            s.bestBound = bound;
            s.barLabels = states;
            s.barRemaining = remaining;
        }
        remainingRuns.push_back(std::move(remaining));
        stateRuns.push_back(std::move(states));
    }
}

// Turns the runs' countdowns into one row per bar, finds the consensus segments, and takes each
// run's majority state within each segment. It then clusters the segments by those per-run labels
// and writes a countdown and label for every bar. The bar count comes from the first run; no runs
// gives empty outputs.
void SectionSegmenter::buildStateModel(std::vector<uint32_t>& remaining, std::vector<uint32_t>& labels,
                                       const RunArrays& remainingRuns, const RunArrays& stateRuns,
                                       double agreement)
{
    remaining.clear();
    labels.clear();
    if (remainingRuns.empty())
        return;
    const size_t rows = remainingRuns[0].size();
    const size_t runs = remainingRuns.size();
    // Entries a shorter run lacks stay 0.
    RunArrays remainingByRow(rows, std::vector<uint32_t>(runs, 0));
    for (size_t r = 0; r < runs; ++r)
        for (size_t i = 0; i < rows && i < remainingRuns[r].size(); ++i)
            remainingByRow[i][r] = remainingRuns[r][i];

    const std::vector<Segment> segments = findConsensusBoundaries(remainingByRow);
    std::vector<std::vector<int>> runLabels;
    for (const Segment& seg : segments) {
        std::vector<int> perRun;
        for (size_t r = 0; r < runs; ++r) {
            std::vector<int> states;
            for (int i = seg.first; i < seg.second; ++i)
                if (r < stateRuns.size() && static_cast<size_t>(i) < stateRuns[r].size())
                    states.push_back(static_cast<int>(stateRuns[r][static_cast<size_t>(i)]));
            perRun.push_back(majorityLabel(states));
        }
        runLabels.push_back(std::move(perRun));
    }
    const std::vector<uint32_t> segmentLabels = clusterSegments(runLabels, 1.0 - agreement);

    remaining.assign(rows, 0);
    labels.assign(rows, 0);
    for (size_t k = 0; k < segments.size(); ++k)
        for (int i = segments[k].first; i < segments[k].second; ++i) {
            // Countdown = bars left in the segment after this one. For example, segment [4, 7)
            // gives 2, 1, 0; bars in no segment keep countdown 0 and label 0.
            remaining[static_cast<size_t>(i)] = static_cast<uint32_t>(segments[k].second - i - 1);
            labels[static_cast<size_t>(i)] = segmentLabels[k];
        }
}

// Walks the bars and starts a new record when the label changes or the previous bar's countdown
// reached 0. Each record is closed at the next record's start, stored and sent to the observer.
void SectionSegmenter::decodeSegments()
{
    SegmenterState& s = *m_state;
    s.segments.clear();
    if (s.barTimes.empty() || s.barLabels.empty())
        return;
    const std::vector<uint32_t> mapped = relabelSegments(s.barLabels, s.barRemaining);
    // Rows beyond the bars found (a row-count mismatch) have no times.
    const size_t rows = std::min(mapped.size(), s.barTimes.size() - 1);
    if (rows == 0)
        return;
    // A bar without a beat index is given beat 0.
    const auto beatOf = [&](size_t i) { return i < s.barBeatIndices.size() ? s.barBeatIndices[i] : 0u; };
    RkMir::SegmentRecord open {static_cast<float>(s.barTimes[0]), 0.0f, beatOf(0), mapped[0]};
    const auto close = [&](double end) {
        open.end = static_cast<float>(end);
        s.segments.push_back(open);
        if (s.observer)
            s.observer->segment(&s.segments.back());
    };
    for (size_t i = 1; i < rows; ++i)
        if (mapped[i] != mapped[i - 1] || s.barRemaining[i - 1] == 0) {
            close(s.barTimes[i]);
            open = {static_cast<float>(s.barTimes[i]), 0.0f, beatOf(i), mapped[i]};
        }
    // The last record always ends at the end of the pushed audio, even when rows were clipped.
    close(s.barTimes.back());
}
