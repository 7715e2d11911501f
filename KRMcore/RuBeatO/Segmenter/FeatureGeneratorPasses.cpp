// The two passes of the toolkit's feature generator (declared in
// RkMir/FeatureGenerator.h); they live here because they drive the chord
// recogniser.
#include "ISeekable.h"
#include "RkMir/FeatureGenerator.h"
#include "RkMir/FrameFeatureMaker.h"
#include "RkMir/Numeric/LeadingVectors.h"
#include "TaviCollector.h"
#include "TaviSemiOffline.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace RkMir {

namespace {

// Samples per push, also passed to initialize as the recogniser's hop, which must be even and
// between 2 and 16384.
constexpr int kTaviBlock = 180;
// Each frame's feature vector holds the band values first, then the pitch classes; summarizeGroup
// relies on this order.
constexpr int kFeatureCount = FrameFeatureMaker::kBands + FrameFeatureMaker::kPitchClasses;
// Percent of the whole analysis: the chord and beat pass rises to 25, the
// frame pass from there to 47, the bar reduction shows 48; the segmenter
// shows 50 when the features are done.
constexpr int kFirstPassShare = 25;
constexpr int kFramePassEnd = 47;
constexpr int kReduction = 48;

// Only mono and stereo sources can be downmixed by both passes; any other count throws before
// anything is read.
void checkChannels(int channels)
{
    if (channels != 1 && channels != 2)
        throw std::runtime_error("Unsupported number of channels");
}

void checkAbort(const IProgress* observer)
{
    if (observer && observer->abortRequested())
        throw std::runtime_error("Aborted");
}

// Progress of the first pass, 0 to 25; -1 when the length is unknown.
int firstPassPercent(int64_t pushed, int32_t length)
{
    // The percent is capped at the pass's share. For example, pushed 220500 of a 441000-frame
    // source gives 25 × 220500 / 441000 = 12.
    if (length <= 0)
        return -1;
    return static_cast<int>(std::min<int64_t>(kFirstPassShare, kFirstPassShare * pushed / length));
}

// Progress of the frame pass, 25 to 47 over the frames of a source of
// `length` frames; 25 when the length is unknown.
int framePassPercent(int64_t framesRead, int32_t length)
{
    if (length <= 0)
        return kFirstPassShare;
    // For example, 500 of 1000 frames gives 22 × 500 / 1000 = 11, so 36 is reported.
    const int64_t share = (kFramePassEnd - kFirstPassShare) * framesRead / length;
    return kFirstPassShare + static_cast<int>(std::min<int64_t>(kFramePassEnd - kFirstPassShare, share));
}

}  // namespace

void FeatureGenerator::reportProgress(int percent)
{
    // Negative percents (unknown length) and a repeat of the last value are dropped, so the
    // observer never sees the same percent twice in a row.
    if (!m_observer || percent < 0 || percent == m_lastProgress)
        return;
    m_lastProgress = percent;
    m_observer->progress(static_cast<unsigned char>(percent));
}

// First pass: pushes the mono source into the recogniser, then turns the collected beat grid into
// bar start times and each bar's beat index. It also maps every grid time to a frame index of the
// second pass (m_gridFrameIndices) and stores the grid points per bar in m_gridStep.
void FeatureGenerator::runTaviPass(ISeekable<float>& source, std::vector<double>& barTimes,
                                   std::vector<uint32_t>& barBeatIndices, int w1, int w2, int w3, int w4)
{
    barTimes.clear();
    barBeatIndices.clear();
    const float rate = source.sampleRate();
    const int channels = source.channels();
    checkChannels(channels);

    auto tavi = std::make_unique<tavi::TaviSemiOffline>();
    // w1 is the most beats per bar; any non-zero status, such as 6 for 0 or above 4, ends the
    // analysis here.
    if (tavi->initialize(0, std::wstring(), kTaviBlock, w1) != 0)
        throw std::runtime_error("TAVI Cannot be initialized");
    tavi->setUpdateInterval(15);
    // w2, w3 and w4 are the level, hypothesis and meter type; a value out of range gives 6 and
    // throws.
    if (tavi->setParams(w2, w3, w4) != 0)
        throw std::runtime_error("TAVI Cannot be initialized");

    TaviCollector collector(rate, m_observer, 4, 4);
    installAnalysisCallbacks(tavi->callbacks(), collector);

    std::vector<float> block(static_cast<size_t>(kTaviBlock) * static_cast<size_t>(channels), 0.0f);
    source.seek(0);
    const int32_t length = source.length();
    int64_t pushed = 0;
    m_lastProgress = -1;
    // Only whole blocks are read, so a final stretch shorter than 180 frames is neither pushed nor
    // counted in `pushed`.
    while (source.read(block.data(), kTaviBlock) == kTaviBlock) {
        if (!m_running)
            break;
        // The downmix is in place. Writing slot k after reading slots 2k and 2k+1 never overwrites
        // a sample still to be read, because 2k ≥ k.
        if (channels == 2)
            for (int k = 0; k < kTaviBlock; ++k)
                block[static_cast<size_t>(k)] =
                    0.5f * (block[2 * static_cast<size_t>(k)] + block[2 * static_cast<size_t>(k) + 1]);
        tavi->pushData(block.data(), kTaviBlock);
        pushed += kTaviBlock;
        if (m_observer && pushed % 4096 != 0)
            reportProgress(firstPassPercent(pushed, length));
        checkAbort(m_observer);
    }
    // Swapping with an empty vector releases the block's memory before the recogniser finishes.
    std::vector<float>().swap(block);
    // After a stop, the pass returns with both outputs empty and the recogniser not finished.
    if (!m_running)
        return;

    if (tavi->finish() != 0)
        throw std::runtime_error("Cannot load TAVI");
    // For example, 2 grid points per beat × 4 beats gives 8 summaries per bar row in reduceToBars.
    const int pointsPerBar = collector.gridPointsPerBeat() * collector.beatsPerBar();
    m_gridStep = pointsPerBar;
    m_indices = collector.beatTimes();
    source.seek(0);

    const std::vector<float>& grid = collector.getGridTimes();
    const std::vector<int>& barBeats = collector.getEventPositions();
    // Only whole bars count. For example, 20 grid points at 8 per bar give 2 bars, and the last 4
    // points start no bar.
    const size_t bars = pointsPerBar > 0 ? grid.size() / static_cast<size_t>(pointsPerBar) : 0;
    for (size_t i = 0; i < bars && i < barBeats.size(); ++i)
        barBeatIndices.push_back(static_cast<uint32_t>(barBeats[i]));
    for (size_t i = 0; i < bars; ++i)
        barTimes.push_back(grid[i * static_cast<size_t>(pointsPerBar)]);
    // barTimes ends with one more entry than there are bars: the end of the pushed audio. The
    // segmenter expects rows = size − 1.
    barTimes.push_back(static_cast<double>(pushed) / static_cast<double>(rate));

    m_gridFrameIndices.clear();
    // Grid time to frame index: the time in samples, truncated, is divided by the hop. For
    // example, 1.0 s at 44100 Hz with hop 1024 gives 43.
    for (float t : grid)
        m_gridFrameIndices.push_back(static_cast<int>(static_cast<double>(t) * m_sampleRate) / m_hopsize);
}

// Averages one group's frames, then replaces the band part with the cosine table (a kBands ×
// kBands row-major matrix) applied to the log band means. The pitch classes stay as plain means.
// An empty group gives zero means, so its bands are the table applied to log(0.0001).
std::vector<double> FeatureGenerator::summarizeGroup(const std::vector<double>& sums, int count,
                                                     const std::vector<double>& cosine)
{
    constexpr int kBands = FrameFeatureMaker::kBands;
    std::vector<double> mean(kFeatureCount, 0.0);
    if (count > 0)
        for (int i = 0; i < kFeatureCount && i < static_cast<int>(sums.size()); ++i)
            mean[static_cast<size_t>(i)] = sums[static_cast<size_t>(i)] / count;
    double logBand[kBands];
    for (int c = 0; c < kBands; ++c)
        logBand[c] = std::log(mean[static_cast<size_t>(c)] + 0.0001);
    for (int r = 0; r < kBands; ++r) {
        double v = 0.0;
        for (int c = 0; c < kBands; ++c)
            v += cosine[static_cast<size_t>(kBands * r + c)] * logBand[c];
        mean[static_cast<size_t>(r)] = v;
    }
    return mean;
}

// Concatenates each run of pointsPerBar consecutive summaries into one bar row and standardizes
// the columns. It then keeps n columns and standardizes again. Summaries past the last whole bar
// are dropped; pointsPerBar 0 gives an empty matrix with n columns.
Numeric::Matrix FeatureGenerator::reduceToBars(const Numeric::Matrix& summaries, int pointsPerBar, int ndim,
                                               const IProgress* observer)
{
    const int n = std::max(ndim, 1);
    const Eigen::Index bars = pointsPerBar > 0 ? summaries.rows() / pointsPerBar : 0;
    if (bars == 0)
        return Numeric::Matrix(0, n);
    const Eigen::Index width = static_cast<Eigen::Index>(pointsPerBar) * summaries.cols();
    Numeric::Matrix barMatrix(bars, width);
    for (Eigen::Index b = 0; b < bars; ++b)
        for (int p = 0; p < pointsPerBar; ++p)
            barMatrix.block(b, p * summaries.cols(), 1, summaries.cols()) =
                summaries.row(b * pointsPerBar + p);
    Numeric::standardizeColumns(barMatrix);
    checkAbort(observer);

    Numeric::Matrix out = Numeric::Matrix::Zero(bars, n);
    if (n < bars) {
        // The leading left singular vectors of the bar matrix (the right
        // ones of its transpose), unscaled: they grow linearly with the
        // bars, where a full decomposition grows with their cube.
        out = Numeric::leadingLeftSingularVectors(barMatrix, n, [observer] { checkAbort(observer); });
    } else {
        // With no more bars than wanted columns, the first columns are kept as they are, and any
        // columns beyond the bar matrix's width stay zero.
        const Eigen::Index cols = std::min<Eigen::Index>(n, width);
        out.leftCols(cols) = barMatrix.leftCols(cols);
    }
    Numeric::standardizeColumns(out);
    return out;
}

// Runs the recogniser pass and then the frame pass. Frame features are summed between consecutive
// grid points, each group is summarized, and the groups are reduced to one row per bar.
void FeatureGenerator::computeFeatures(Numeric::Matrix& features, std::vector<double>& barTimes,
                                       std::vector<uint32_t>& barBeatIndices, ISeekable<float>& source,
                                       int w1, int w2, int w3, int w4)
{
    m_running = 1;
    // Leaves an empty matrix with the right column count when a stop ends the first pass.
    features.resize(0, m_ndim);
    runTaviPass(source, barTimes, barBeatIndices, w1, w2, w3, w4);
    if (!m_running)
        return;

    const int channels = source.channels();
    checkChannels(channels);
    FrameFeatureMaker maker(m_framelen);
    maker.buildFilterBank(source.sampleRate());

    source.seek(0);
    const size_t hop = static_cast<size_t>(m_hopsize);
    std::vector<float> block(hop * static_cast<size_t>(channels), 0.0f);
    std::vector<double> frame(hop, 0.0);
    std::vector<double> sums(kFeatureCount, 0.0);
    int count = 0;
    std::vector<std::vector<double>> summaries;
    const size_t gridPoints = m_gridFrameIndices.size();
    size_t g = 0;
    const auto closeGroup = [&] {
        summaries.push_back(summarizeGroup(sums, count, maker.cosineTable()));
        std::fill(sums.begin(), sums.end(), 0.0);
        count = 0;
    };
    const int32_t length = source.length();
    for (int f = 0; source.read(block.data(), m_hopsize) == m_hopsize; ++f) {
        if (!m_running)
            break;
        // Grid points that share a frame each close a group (the later
        // ones empty), so the grid never stalls behind the frames.
        while (g < gridPoints && m_gridFrameIndices[g] == f) {
            // Frames before the first grid point are summed but then discarded, so each grid point
            // reached opens exactly one group.
            if (g > 0)
                closeGroup();
            std::fill(sums.begin(), sums.end(), 0.0);
            count = 0;
            ++g;
        }
        if (m_observer && g > 0 && g % 4096 != 0)
            reportProgress(framePassPercent(static_cast<int64_t>(f) * m_hopsize, length));
        checkAbort(m_observer);
        for (size_t k = 0; k < hop; ++k)
            frame[k] = channels == 2 ? 0.5 * block[2 * k + 1] + 0.5 * block[2 * k] : block[k];
        const std::vector<double> values = maker.processFrame(frame);
        for (int i = 0; i < kFeatureCount && i < static_cast<int>(values.size()); ++i)
            sums[static_cast<size_t>(i)] += values[static_cast<size_t>(i)];
        ++count;
        std::fill(block.begin(), block.end(), 0.0f);
    }
    // The group opened by the last grid point reached ends at the end of the source.
    if (count > 0 && g > 0)
        closeGroup();

    Numeric::Matrix stacked(static_cast<Eigen::Index>(summaries.size()), kFeatureCount);
    for (size_t s = 0; s < summaries.size(); ++s)
        for (int i = 0; i < kFeatureCount; ++i)
            stacked(static_cast<Eigen::Index>(s), i) = summaries[s][static_cast<size_t>(i)];
    std::vector<std::vector<double>>().swap(summaries);
    if (m_observer)
        reportProgress(kReduction);
    // m_gridStep from the first pass decides how many group summaries make one bar.
    features = reduceToBars(stacked, m_gridStep, m_ndim, m_observer);
}

}  // namespace RkMir
