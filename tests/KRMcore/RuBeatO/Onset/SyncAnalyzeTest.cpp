/*
 * Checks syncAnalyze, which takes 16-bit samples and a list of marker positions. For each pair of
 * neighbouring markers it returns the sample in between where an activity curve is least; the
 * curve is built from 2048-point transforms at a 64-sample hop. Two slow references written here
 * recompute that curve. referenceCurve keeps every frame's magnitudes and interpolates the whole
 * curve, and doublePrecisionCuts redoes the cut search on double-precision transforms. analyse
 * wraps the C-style call, copies its array out and releases it, so the tests compare plain
 * vectors. Further tests cover edge windows, degenerate inputs, reuse of the caller's array and
 * peak memory on a minute of audio.
 */
#include "AllocationCounter.h"
#include "Onset/SyncAnalyze.h"
#include "Signals.h"
#include "fft/rdft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace {

constexpr int kRate = 44100;
// Same value as syncAnalyzeSettings(44100).margin, which SettingsAt44100 checks. Each window runs
// from a marker plus this margin to the next marker less it.
constexpr int64_t kMargin = 661;

// Clamps to [-1, 1], scales by 32767 and rounds to nearest, so 1.0 gives 32767 and -1.0 gives
// -32767.
std::vector<int16_t> toShort(const std::vector<float>& x)
{
    std::vector<int16_t> s(x.size());
    for (size_t i = 0; i < x.size(); ++i)
        s[i] = static_cast<int16_t>(std::lround(std::clamp(x[i], -1.0f, 1.0f) * 32767.0f));
    return s;
}

// Noise with a slowly changing level and a few tones, so that the activity
// has real minima.
std::vector<int16_t> busySignal(size_t n, unsigned seed = 11)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The squared product of the two slow sines lies in [0, 1], so the noise level wanders
        // between 0.05 and 0.35.
        const double level = 0.05 + 0.3 * std::pow(std::sin(3.1 * t) * std::sin(1.3 * t + 0.4), 2.0);
        // The 440 Hz tone is on only while sin(2.2 t) is positive, which adds on and off stretches
        // to the activity.
        x[i] = static_cast<float>(level * u(rng) +
                                  0.2 * std::sin(2.0 * M_PI * 440.0 * t) * (std::sin(2.2 * t) > 0));
    }
    return toShort(x);
}

// nullArray records that syncAnalyze handed back no array, which the degenerate rows expect;
// otherwise indices holds a copy of the array.
struct Result {
    std::vector<uint32_t> indices;
    bool nullArray = true;
};

Result analyse(const std::vector<int16_t>& x, const std::vector<uint32_t>& markers, int mode = 1,
               int64_t n = -1, int rate = kRate)
{
    uint32_t* out = nullptr;
    // A non-zero start value lets the check below show that syncAnalyze sets count to 0 when it
    // returns no array.
    uint32_t count = 12345;
    // A negative n means the whole vector; a given n passes fewer samples than x holds, as the "no
    // samples" and "one sample" rows do.
    syncAnalyze(&out, &count, x.data(), static_cast<uint32_t>(n < 0 ? static_cast<int64_t>(x.size()) : n),
                markers.data(), static_cast<uint32_t>(markers.size()), rate, mode);
    Result r;
    r.nullArray = out == nullptr;
    if (out)
        r.indices.assign(out, out + count);
    else
        EXPECT_EQ(count, 0u);
    // Called whether or not an array came back.
    syncAnalyzeRelease(&out);
    return r;
}

// Frame t of x, windowed and transformed in double precision into a (2048
// values in the packed layout of rdft; ip and w are its work areas).
void doubleFrame(const std::vector<int16_t>& x, int64_t t, std::vector<double>& a, std::vector<int>& ip,
                 std::vector<double>& w)
{
    // The same frame size and hop as referenceCurve and doublePrecisionCuts use.
    const int N = 2048, H = 64;
    const int64_t n = static_cast<int64_t>(x.size());
    for (int i = 0; i < N; ++i) {
        const double r = i / double(N - 1) - 0.5;
        // Frame t is centred on sample t*64, so s runs from t*64-1024 to t*64+1023. Samples
        // outside x count as zero, so frame 0 is half padding.
        const int64_t s = t * H - N / 2 + i;
        // The weight is a Bartlett–Hann window over r in [-0.5, 0.5], with 6.28318 standing for
        // two pi.
        a[i] = (s >= 0 && s < n ? x[static_cast<size_t>(s)] : 0.0) *
               (0.62 - 0.48 * std::fabs(r) + 0.38 * std::cos(6.28318 * r));
    }
    // This is a forward real transform in place. ip[0] starts at zero, so rdft builds its tables
    // in ip and w on the first call and reuses them after that.
    rdft(N, 1, a.data(), ip.data(), w.data());
}

// The straightforward reading: every frame's magnitudes kept, two-pass
// statistics, the whole curve interpolated to every sample.
std::vector<double> referenceCurve(const std::vector<int16_t>& x, int mode)
{
    const int N = 2048, H = 64, B = N / 2;
    const int64_t n = static_cast<int64_t>(x.size());
    // The frame count is ceil(n/64): 44100 samples give 690 frames.
    const int64_t T = (n + H - 1) / H;
    // W = int(1323/2048 + 1.5) = 2 frames on each side. E = max(2, int(8820/64 + 1.5)) =
    // int(139.31) = 139, matching halfWindow and edge in SettingsAt44100.
    const int W = static_cast<int>(static_cast<int>(kRate * 0.03) / static_cast<double>(N) + 1.5);
    const int E = std::max(W, static_cast<int>(static_cast<int>(kRate * 0.2) / static_cast<double>(H) + 1.5));
    std::vector<std::vector<double>> mag(static_cast<size_t>(T), std::vector<double>(B));
    std::vector<double> a(N), w(N / 2);
    std::vector<int> ip(40, 0);
    for (int64_t t = 0; t < T; ++t) {
        doubleFrame(x, t, a, ip, w);
        for (int k = 0; k < B; ++k)
            mag[t][k] = std::sqrt(a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]);
    }
    // Population mean and variance in two passes, both divided by the count.
    auto meanVar = [](const std::vector<double>& v) {
        double m = 0.0, q = 0.0;
        for (double e : v)
            m += e;
        m /= v.size();
        for (double e : v)
            q += (e - m) * (e - m);
        return std::make_pair(m, q / v.size());
    };
    std::vector<double> c(static_cast<size_t>(T), -1.0);
    double top = -1.0;
    // Only frames with E frames on each side get an activity. Frames t-2 to t+1 (t-W up to t+W-1)
    // enter each one.
    for (int64_t t = E; t <= T - E - 1; ++t) {
        double act = 0.0;
        if (mode == 1) {
            // Mode 1 sums, over those four frames, the standard deviation of each frame's 1024
            // magnitudes.
            for (int64_t u = t - W; u < t + W; ++u)
                act += std::sqrt(meanVar(mag[u]).second);
        } else {
            // Other modes sum over bins the variance across the four frames divided by their mean.
            // A bin that is zero in all four adds its variance, zero, instead of dividing by zero.
            for (int k = 0; k < B; ++k) {
                std::vector<double> bin;
                for (int64_t u = t - W; u < t + W; ++u)
                    bin.push_back(mag[u][k]);
                const auto [m, v] = meanVar(bin);
                act += m != 0.0 ? v / m : v;
            }
        }
        c[t] = act;
        top = std::max(top, act);
    }
    // Edge frames are set one above the largest inner activity. A minimum therefore falls there
    // only when a window sees nothing but edge frames, and then all its values tie.
    for (int64_t t = 0; t < T; ++t)
        if (t < E || t > T - E - 1)
            c[t] = top + 1.0;
    std::vector<double> perSample(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        // p maps sample 0 to frame 0 and sample n-1 to frame T-1. For n = 44100 and T = 690,
        // sample 22050 lands at p ≈ 344.51: about half of frame 344 and half of frame 345.
        const double p = double(i) * double(T - 1) / double(n - 1);
        const double f = p - std::floor(p);
        perSample[i] =
            (1 - f) * c[static_cast<size_t>(std::floor(p))] + f * c[static_cast<size_t>(std::ceil(p))];
    }
    return perSample;
}

// The cut points as the analysis found them on the double-precision
// transform: running-mean spread of every frame's magnitudes, the curve
// flattened at the edges and normalised, interpolated per sample, the first
// least value of each window. The export now runs on the single-precision
// transform; its cut points must not move.
std::vector<uint32_t> doublePrecisionCuts(const std::vector<int16_t>& x, const std::vector<uint32_t>& markers)
{
    const int N = 2048, H = 64, B = N / 2;
    const int64_t n = static_cast<int64_t>(x.size());
    const int64_t T = (n + H - 1) / H;
    // W and E as syncAnalyzeSettings(44100) gives them.
    const int64_t W = 2, E = 139;
    std::vector<double> spreads(static_cast<size_t>(T), 0.0), a(N), w(N / 2);
    std::vector<int> ip(40, 0);
    // Only the spreads that inner frames read are computed, from E-2 to T-E, since frame t uses
    // t-2 to t+1.
    for (int64_t t = E - W; t <= T - E - 2 + W; ++t) {
        doubleFrame(x, t, a, ip, w);
        double mean = 0.0, sumSq = 0.0;
        for (int k = 0; k < B; ++k) {
            const double v = std::sqrt(a[2 * k] * a[2 * k] + a[2 * k + 1] * a[2 * k + 1]);
            // Welford's running mean and sum of squared deviations over the 1024 bins give the
            // population standard deviation in one pass. The max keeps a tiny negative sum from
            // rounding out of the square root.
            const double d = v - mean;
            mean += d / (k + 1);
            sumSq += d * (v - mean);
        }
        spreads[static_cast<size_t>(t)] = std::sqrt(std::max(sumSq / B, 0.0));
    }
    std::vector<double> c(static_cast<size_t>(T), -1.0);
    double largest = -1.0;
    for (int64_t t = E; t <= T - E - 1; ++t) {
        c[t] = spreads[t - 2] + spreads[t - 1] + spreads[t] + spreads[t + 1];
        largest = std::max(largest, c[t]);
    }
    for (int64_t t = 0; t < T; ++t)
        if (t < E || t > T - E - 1)
            c[t] = largest + 1.0;
    // Subtracting the smallest value and dividing by the largest keeps the curve's order when the
    // largest is positive. The cut points therefore depend on this step only through rounding.
    const double smallest = *std::min_element(c.begin(), c.end());
    const double top = *std::max_element(c.begin(), c.end());
    for (double& v : c)
        v = (v - smallest) / top;
    auto value = [&](int64_t i) {
        const double p = double(i) * double(T - 1) / double(n - 1);
        const double f = p - std::floor(p);
        return (1 - f) * c[static_cast<size_t>(std::floor(p))] + f * c[static_cast<size_t>(std::ceil(p))];
    };
    std::vector<uint32_t> cuts;
    for (size_t k = 0; k + 1 < markers.size(); ++k) {
        const int64_t from = markers[k] + kMargin, to = markers[k + 1] - kMargin;
        int64_t best = from;
        // Strict less-than keeps the first of equal values. When to is at most from+1 the loop
        // does not run and the answer is from, the window's first sample, which the edge and
        // degenerate tests expect.
        for (int64_t i = from + 1; i < to; ++i)
            if (value(i) < value(best))
                best = i;
        cuts.push_back(static_cast<uint32_t>(best));
    }
    return cuts;
}

// Mono 16-bit samples of a song of our own making and its beats, with the
// section's start and end, as the export marks a section.
struct MarkedSignal {
    std::string what;
    std::vector<int16_t> samples;
    std::vector<uint32_t> markers;
};

// Markers start at sample 0 and end at the last sample. A beat is kept only when it lies at least
// 2*661+2 = 1324 samples after the previous marker and 1324 before the end, so each window between
// two kept markers holds at least two samples.
MarkedSignal markedSong(const std::string& what, const testsig::SongSpec& spec)
{
    const testsig::Song song = testsig::makeSong(spec);
    MarkedSignal m {what, toShort(song.mono()), {0}};
    for (int64_t b : song.beats)
        if (b - int64_t(m.markers.back()) >= 2 * kMargin + 2 &&
            b + 2 * kMargin + 2 <= int64_t(m.samples.size()))
            m.markers.push_back(static_cast<uint32_t>(b));
    m.markers.push_back(static_cast<uint32_t>(m.samples.size() - 1));
    return m;
}

TEST(SyncAnalyze, SettingsAt44100)
{
    // These are the constants kMargin, W and E above.
    const SyncAnalyzeSettings s = syncAnalyzeSettings(44100);
    EXPECT_EQ(s.margin, 661);
    EXPECT_EQ(s.halfWindow, 2);
    EXPECT_EQ(s.edge, 139);
}

// Indices are the least active samples of the full curve in every window,
// in both activity modes, although only per-frame summaries are kept.
TEST(SyncAnalyze, MatchesTheStraightforwardComputation)
{
    const std::vector<int16_t> x = busySignal(kRate);
    std::vector<uint32_t> markers;
    std::mt19937 rng(4);
    // Steps of 1324 plus at most 5999 samples keep every window at least 1324 - 2*661 = 2 samples
    // wide.
    for (uint32_t m = 0; m < x.size(); m += 1324 + rng() % 6000)
        markers.push_back(m);
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        const Result r = analyse(x, markers, mode);
        const std::vector<double> ref = referenceCurve(x, mode);
        ASSERT_EQ(r.indices.size(), markers.size() - 1);
        for (size_t k = 0; k + 1 < markers.size(); ++k) {
            const int64_t from = markers[k] + kMargin, to = markers[k + 1] - kMargin;
            const uint32_t idx = r.indices[k];
            ASSERT_TRUE(idx >= from && idx < to) << "interval " << k;
            const double least = *std::min_element(ref.begin() + from, ref.begin() + to);
            // Compared by value rather than index, so a tie on the curve may choose either sample.
            // The tolerance absorbs rounding between the per-frame summaries and the full
            // recomputation.
            EXPECT_NEAR(ref[idx], least, 1e-9) << "interval " << k;
        }
    }
}

TEST(SyncAnalyze, CutsFallIntoTheSilentGaps)
{
    // Bursts of 0.4 s with 0.1 s gaps; markers in the middle of each burst.
    const testsig::Signal bursts = testsig::noiseBursts(10, 0.4, 0.1);
    const std::vector<int16_t> x = toShort(bursts.samples);
    std::vector<uint32_t> markers;
    // Markers sit at the centre of each 0.4 s burst, at 0.2 + 0.5 b seconds, so each window spans
    // one 0.1 s gap.
    for (int b = 0; b < 10; ++b)
        markers.push_back(static_cast<uint32_t>(std::lround((0.2 + 0.5 * b) * kRate)));
    const Result r = analyse(x, markers);
    ASSERT_EQ(r.indices.size(), 9u);
    for (size_t k = 0; k < 9; ++k) {
        const int64_t gap = bursts.events[k];
        // events[k] is taken as the start of gap k; 4410 samples is the 0.1 s gap at 44100.
        EXPECT_TRUE(r.indices[k] >= gap && r.indices[k] < gap + 4410) << "gap " << k << " at " << gap;
    }
}

TEST(SyncAnalyze, WindowsAtTheEdgesGiveTheirFirstSample)
{
    const std::vector<int16_t> x = busySignal(3 * kRate);
    const uint32_t n = static_cast<uint32_t>(x.size());
    // With n = 132300 there are 2068 frames. The window [661, 3339) maps below frame 53, and the
    // last window maps above frame 2014, beyond the inner limit of 1928. Both lie on the flat edge
    // of the curve, so each gives its first sample.
    const Result r = analyse(x, {0, 4000, n / 2, n - 4000, n - 1});
    ASSERT_EQ(r.indices.size(), 4u);
    EXPECT_EQ(r.indices[0], kMargin);
    EXPECT_EQ(r.indices[3], n - 4000 + kMargin);
}

TEST(SyncAnalyze, DegenerateInputsGiveClampedResultsOrNothing)
{
    const std::vector<int16_t> x = busySignal(20000);
    // 15000 samples give 235 frames. An inner frame needs at least 2*139+1 = 279 frames, more than
    // 17792 samples, so the whole curve is flat.
    const std::vector<int16_t> shortSection = busySignal(15000);  // under 0.4 s: no inner frame
    struct Row {
        const char* what;
        const std::vector<int16_t>* samples;
        int64_t n;
        std::vector<uint32_t> markers;
        int rate;
        bool none;
        // Only these leading indices are compared; an empty list checks just the count and the
        // range.
        std::vector<uint32_t> forced;  // the leading indices, where the window forces them
    };
    // For "markers 10 apart", from = 5661 exceeds to = 4349, so the window gives from. For
    // "markers past the end", from = 50661 clamps to the last sample, 19999. The short section's
    // flat curve gives each window's first sample, 661 and 7661.
    const std::vector<Row> rows = {
        {"no samples", &x, 0, {0, 5000}, kRate, true, {}},
        {"one sample", &x, 1, {0, 5000}, kRate, true, {}},
        {"no markers", &x, -1, {}, kRate, true, {}},
        {"one marker", &x, -1, {3000}, kRate, true, {}},
        {"no sample rate", &x, -1, {0, 5000}, 0, true, {}},
        {"markers 10 apart", &x, -1, {5000, 5010}, kRate, false, {5661}},
        {"a first window that ends before it starts", &x, -1, {0, 500, 10000}, kRate, false, {661}},
        {"markers past the end", &x, -1, {50000, 90000}, kRate, false, {19999}},
        {"a section under 0.4 s", &shortSection, -1, {0, 7000, 14999}, kRate, false, {661, 7661}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Result r = analyse(*row.samples, row.markers, 1, row.n, row.rate);
        if (row.none) {
            EXPECT_TRUE(r.nullArray);
            continue;
        }
        ASSERT_EQ(r.indices.size(), row.markers.size() - 1);
        EXPECT_TRUE(std::equal(row.forced.begin(), row.forced.end(), r.indices.begin()));
        for (uint32_t i : r.indices)
            EXPECT_LT(i, row.samples->size());
    }

    // A marker past the end counts as the end; indices stay inside.
    const Result r = analyse(x, {1000, 50000});
    ASSERT_EQ(r.indices.size(), 1u);
    // The end at 20000 samples bounds the window like a real marker, so the index falls between
    // 1661 and 19339.
    EXPECT_TRUE(r.indices[0] >= 1000 + kMargin && r.indices[0] < 20000 - kMargin);
}

TEST(SyncAnalyze, AnEarlierArrayIsReleasedAndReplaced)
{
    // Counted in blocks: the bytes of equal requests depend on the chunk
    // the allocator reuses.
    const std::vector<int16_t> x = busySignal(kRate);
    const std::vector<uint32_t> markers {2000, 10000, 20000, 30000};
    const uint32_t n = static_cast<uint32_t>(x.size());
    uint32_t* out = nullptr;
    uint32_t count = 0;
    // This first call, outside the scope, makes the array that the next call has to release.
    syncAnalyze(&out, &count, x.data(), n, markers.data(), 4u, kRate, 1);
    ASSERT_NE(out, nullptr);
    const std::vector<uint32_t> first(out, out + count);
    int64_t afterReplacing = 0, afterNone = 0;
    std::vector<uint32_t> second;
    second.reserve(markers.size());  // no block of the test's own in the count
    {
        testalloc::Scope scope;
        syncAnalyze(&out, &count, x.data(), n, markers.data(), 4u, kRate, 1);
        afterReplacing = scope.liveBlocks();  // the new array less the earlier one
        second.assign(out, out + count);
        // One marker leaves no window, so the earlier array is released and out and count are
        // reset.
        syncAnalyze(&out, &count, x.data(), n, markers.data(), 1u, kRate, 1);
        afterNone = scope.liveBlocks();
    }
    EXPECT_EQ(afterReplacing, 0) << "one array for the earlier one, no more";
    EXPECT_EQ(second, first) << "the same answer, in an array of the same length";
    EXPECT_EQ(afterNone, -1) << "the array is released, none made";
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count, 0u);
}

TEST(SyncAnalyze, SixtySecondSectionStaysWellUnder32MB)
{
    // 60 s is 2,646,000 samples, or 41344 frames. Keeping every frame's 1024 magnitudes as
    // doubles, as referenceCurve does, would take 338,690,048 bytes on its own, so staying under
    // the limit shows that only summaries are kept.
    const std::vector<int16_t> x = busySignal(60 * kRate);
    std::vector<uint32_t> markers;
    // A marker every half second gives 120 markers and 119 windows.
    for (uint32_t m = 0; m < x.size(); m += kRate / 2)
        markers.push_back(m);
    uint32_t* out = nullptr;
    uint32_t count = 0;
    int64_t peak = 0;
    {
        testalloc::Scope scope;
        syncAnalyze(&out, &count, x.data(), static_cast<uint32_t>(x.size()), markers.data(),
                    static_cast<uint32_t>(markers.size()), kRate, 1);
        peak = scope.peakBytes();
    }
    // Printed so the peak can be read from the test log.
    std::printf("syncAnalyze peak allocation for 60 s: %.2f MB\n", peak / 1048576.0);
    EXPECT_LT(peak, 32 * 1024 * 1024);
    EXPECT_EQ(count, markers.size() - 1);
    syncAnalyzeRelease(&out);
}

// The single-precision transform moves no cut point of songs with drums,
// bass and chords, of a drifting song with silence before it, of noise whose
// level wanders, or of bursts with gaps.
TEST(SyncAnalyze, CutPointsOfRealisticSignalsMatchTheDoublePrecisionAnalysis)
{
    std::vector<MarkedSignal> signals;
    {
        testsig::SongSpec spec;
        spec.bpm = 120.0;
        for (int k = 0; k < 4; ++k) {
            testsig::SongPart part;
            part.bars = 2;
            part.chords = {{k * 2, k % 2 == 1, false}, {(k * 2 + 5) % 12, false, true}};
            part.stabs = k % 2 == 0;
            part.pad = k != 3;
            spec.parts.push_back(part);
        }
        signals.push_back(markedSong("song at 120 bpm", spec));
        // The second song reuses the parts with each part's drums flipped, a slower drifting
        // tempo, 1.5 s of lead-in and another seed.
        spec.bpm = 97.0;
        spec.tempoDriftPercent = 3.0;
        spec.leadInSeconds = 1.5;
        spec.seed = 21;
        for (auto& part : spec.parts)
            part.drums = !part.drums;
        signals.push_back(markedSong("drifting song at 97 bpm after silence", spec));
    }
    {
        MarkedSignal busy {"wandering noise with tones", busySignal(6 * kRate, 5), {}};
        std::mt19937 rng(9);
        // Steps of 1324 plus at most 19999 samples keep every window at least two samples wide.
        for (uint32_t m = 0; m < busy.samples.size(); m += 1324 + rng() % 20000)
            busy.markers.push_back(m);
        signals.push_back(busy);
        const testsig::Signal bursts = testsig::noiseBursts(12, 0.3, 0.15, 0.4f, 3);
        MarkedSignal gaps {"bursts with gaps", toShort(bursts.samples), {}};
        for (int b = 0; b < 12; ++b)
            gaps.markers.push_back(static_cast<uint32_t>(std::lround((0.1 + 0.45 * b) * kRate)));
        signals.push_back(gaps);
    }
    for (const MarkedSignal& m : signals) {
        SCOPED_TRACE(m.what);
        // Eight markers or more give at least seven windows to compare.
        ASSERT_GE(m.markers.size(), 8u);
        const Result r = analyse(m.samples, m.markers);
        const std::vector<uint32_t> expected = doublePrecisionCuts(m.samples, m.markers);
        ASSERT_EQ(r.indices.size(), expected.size());
        for (size_t k = 0; k < expected.size(); ++k)
            EXPECT_EQ(r.indices[k], expected[k]) << "interval " << k << " of " << expected.size();
    }
}

}  // namespace
