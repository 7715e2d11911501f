// Stereo through the engine's front door: what each channel holds keeps its
// pitch, whatever the other channel holds, and what both channels share
// keeps their phase and level relation, so that the stereo image stays as
// it was. Input as whole 16-bit samples, one segment, at the ratios of a
// tempo change.
//
// STRETCH_STEREO_SWEEP=1 widens the run of input lengths for a local run;
// STRETCH_STEREO_REPORT=1 prints every case's figures.
#include "BandSong.h"
#include "StretchBuffer.h"
#include "StretchPlan.h"
#include "StretchSound.h"
#include "StretchTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <vector>

namespace {

using namespace stretchsound;
constexpr double kRate = 44100.0;

struct Partial {
    double frequency;  // Hz
    double amplitude;  // 16-bit units
    double phase;      // radians at sample 0
};

// Partials summed and rounded to whole 16-bit samples.
std::vector<float> render(const std::vector<Partial>& partials, int64_t frames)
{
    std::vector<float> x(static_cast<size_t>(frames));
    for (int64_t i = 0; i < frames; ++i) {
        double v = 0.0;
        for (const Partial& p : partials)
            v += p.amplitude * std::sin(2.0 * kPi * p.frequency * static_cast<double>(i) / kRate + p.phase);
        x[static_cast<size_t>(i)] = static_cast<float>(std::lround(std::clamp(v, -32768.0, 32767.0)));
    }
    return x;
}

using Stereo = stretchtest::Stretched;

Stereo stretch(const Stereo& in, double ratio)
{
    return stretchtest::stretch(in.left, in.right, {ratio});
}

double cents(double f, double reference)
{
    return 1200.0 * std::log2(f / reference);
}

// One second from the middle of a channel.
WindowedSpan middle(const std::vector<float>& x)
{
    const auto length = static_cast<int64_t>(kRate);
    return WindowedSpan(x, (static_cast<int64_t>(x.size()) - length) / 2, length);
}

struct Case {
    const char* name;
    std::vector<Partial> left, right;
    double rightBehindDegrees;  // NAN: the channels hold different sounds
    float noise = 0.0f;         // each channel's own noise, 16-bit peak
    // How far the phase relation and each partial's level may move.
    double degrees = 0.5, levelDb = 1.5;
};

const std::vector<Case>& stereoCases()
{
    static const std::vector<Case> cases = {
        {"220 Hz left, 440 Hz right", {{220.0, 10000.0, 0.3}}, {{440.0, 10000.0, 1.1}}, NAN},
        {"C and E left, G and C right",
         {{261.63, 6000.0, 0.2}, {329.63, 6000.0, 1.7}},
         {{392.0, 6000.0, 2.9}, {523.25, 6000.0, 0.6}},
         NAN},
        {"a loud 220 Hz left, a faint 440 Hz right", {{220.0, 12000.0, 0.3}}, {{440.0, 1200.0, 1.1}}, NAN},
        // A unison detuned across the channels: their relation turns slowly
        // (6 Hz), and holding it would pull both pitches toward each other
        // (by some 20 cents at 0.5). Their lobes overlap, and where they
        // cross each channel's flank follows the other's sound, so each may
        // lose up to 3 dB.
        {"440 Hz left, 446 Hz right", {{440.0, 10000.0, 0.3}}, {{446.0, 10000.0, 1.1}}, NAN, 0.0f, 0.5, 3.0},
        {"440 Hz, the right 90 degrees behind",
         {{440.0, 10000.0, 0.4}},
         {{440.0, 10000.0, 0.4 - kPi / 2}},
         90.0},
        {"330 and 495 Hz panned left",
         {{330.0, 10000.0, 0.4}, {495.0, 5000.0, 2.0}},
         {{330.0, 2500.0, 0.4}, {495.0, 1250.0, 2.0}},
         0.0},
        {"440 and 1200 Hz, the right 6 dB down and 90 degrees behind, each channel its own noise",
         {{440.0, 10000.0, 0.4}, {1200.0, 6000.0, 1.3}},
         {{440.0, 5000.0, 0.4 - kPi / 2}, {1200.0, 3000.0, 1.3 - kPi / 2}},
         90.0,
         300.0f},
        // The copy is too close to the louder partial for a pair of its
        // own, so it follows the left channel's.
        {"494 Hz left, its copy 8 dB down on the right beside a louder 523 Hz",
         {{494.0, 8000.0, 0.4}},
         {{494.0, 3200.0, 0.4}, {523.25, 8000.0, 1.0}},
         0.0,
         0.0f,
         5.0,
         2.0},
        // Both sounds sit in both channels, each panned to one side: the
        // quieter copy of each lies in the flank of the other's louder
        // partial, and both copies keep their relation to the channel that
        // carries the sound (the 523 Hz copy on the left is 0.4 ms late).
        {"494 Hz panned left beside 523 Hz panned right, each a quieter copy in the other channel",
         {{494.0, 8000.0, 0.4}, {523.25, 2800.0, 1.0 - 2.0 * kPi * 523.25 * 17.64 / kRate}},
         {{494.0, 3200.0, 0.4}, {523.25, 8000.0, 1.0}},
         0.0,
         0.0f,
         3.0},
        {"identical chords",
         {{261.63, 5000.0, 0.2}, {329.63, 5000.0, 1.7}, {392.0, 5000.0, 2.9}},
         {{261.63, 5000.0, 0.2}, {329.63, 5000.0, 1.7}, {392.0, 5000.0, 2.9}},
         0.0},
    };
    return cases;
}

// The case's two channels, `frames` long, in whole 16-bit samples.
Stereo input(const Case& c, int64_t frames)
{
    Stereo in {render(c.left, frames), render(c.right, frames)};
    if (c.noise > 0.0f) {
        const std::vector<float> a = stretchtest::noise(static_cast<int>(frames), 5, c.noise);
        const std::vector<float> b = stretchtest::noise(static_cast<int>(frames), 6, c.noise);
        for (size_t i = 0; i < a.size(); ++i) {
            in.left[i] = std::round(in.left[i] + a[i]);
            in.right[i] = std::round(in.right[i] + b[i]);
        }
    }
    return in;
}

// Stretches `in` by `ratio` and reads the middle second of each channel:
// every partial of the case within 5 cents and its level, the phase
// relation where the channels carry the same sound, identical channels
// identical.
void expectKept(const Case& c, const Stereo& in, double ratio)
{
    SCOPED_TRACE(ratio);
    const Stereo out = stretch(in, ratio);
    ASSERT_EQ(out.left.size(), static_cast<size_t>(static_cast<double>(in.left.size()) * ratio));
    if (in.left == in.right) {
        EXPECT_EQ(out.left, out.right);
    }
    const WindowedSpan spectra[2] = {middle(out.left), middle(out.right)};
    const std::vector<Partial>* partials[2] = {&c.left, &c.right};
    double worst[2] = {0.0, 0.0};
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch == 0 ? "left" : "right");
        for (const Partial& p : *partials[ch]) {
            SCOPED_TRACE(p.frequency);
            // Within a semitone and a half, away from the channel's other
            // partials.
            double low = p.frequency / std::pow(2.0, 1.5 / 12.0);
            double high = p.frequency * std::pow(2.0, 1.5 / 12.0);
            for (const Partial& q : *partials[ch]) {
                if (q.frequency < p.frequency)
                    low = std::max(low, 0.5 * (p.frequency + q.frequency));
                if (q.frequency > p.frequency)
                    high = std::min(high, 0.5 * (p.frequency + q.frequency));
            }
            const double f = spectra[ch].peak(low, high);
            worst[ch] = std::max(worst[ch], std::fabs(cents(f, p.frequency)));
            EXPECT_LE(std::fabs(cents(f, p.frequency)), 5.0) << "found at " << f << " Hz";
            EXPECT_NEAR(db(std::abs(spectra[ch].at(f)) / p.amplitude), 0.0, c.levelDb);
        }
    }
    // Left to themselves the channels' phases part by about a degree over
    // the stretch.
    double behind = NAN;
    if (!std::isnan(c.rightBehindDegrees)) {
        const double f = c.left.front().frequency;
        behind = std::arg(spectra[0].at(f) / spectra[1].at(f)) * 180.0 / kPi;
        EXPECT_NEAR(behind, c.rightBehindDegrees, c.degrees);
    }
    if (std::getenv("STRETCH_STEREO_REPORT")) {
        std::printf("%-90s %6zu %.2f  cents %.2f %.2f  right behind %.2f (input %.1f)\n", c.name,
                    in.left.size(), ratio, worst[0], worst[1], behind, c.rightBehindDegrees);
    }
}

TEST(StereoLink, EveryChannelKeepsItsPitchAndThePhaseRelationIsKept)
{
    const auto frames = static_cast<int64_t>(2.0 * kRate);
    for (const Case& c : stereoCases()) {
        SCOPED_TRACE(c.name);
        const Stereo in = input(c, frames);
        for (double ratio : {0.5, 0.8, 1.25, 2.0})
            expectKept(c, in, ratio);
    }
}

// Where the frames fall against the input changes which bins carry which
// partial: the channels with different sounds, and the copy that follows
// the other channel, over a run of lengths on both sides of ratio 1.
TEST(StereoLink, ChannelsWithDifferentSoundsHoldAtEveryLength)
{
    const int64_t extra[] = {1, 37, 255, 1000, 4093};
    for (const Case& c : stereoCases()) {
        if (!std::isnan(c.rightBehindDegrees) && c.right.size() == c.left.size())
            continue;  // the same sound in both channels
        SCOPED_TRACE(c.name);
        for (const int64_t e : extra) {
            SCOPED_TRACE(e);
            const Stereo in = input(c, static_cast<int64_t>(2.0 * kRate) + e);
            for (double ratio : {0.8, 1.25})
                expectKept(c, in, ratio);
        }
    }
}

// The stereo image: what both channels share keeps its place and what only
// one channel carries keeps its pitch, on sounds like the parts of a mix.

bool wideSweep()
{
    return std::getenv("STRETCH_STEREO_SWEEP") != nullptr;
}

struct ImageCase {
    const char* name;
    Stereo input;
    // Partials to read in each channel (none: the sound's pitch is not
    // read), and the bass band's side over mid that the output must stay
    // under (NaN: none asked).
    std::vector<Partial> left, right;
    double bassSideToMidDb = NAN;
    // Other sounds' partials (Hz) in both channels: a partial is read only
    // away from them.
    std::vector<double> others;
};

// A note of `harmonics` partials from `frequency` (amplitude `amplitude`,
// each harmonic `rolloff` times the one below) under an attack of 200
// samples, a fall to 40 % over about 0.3 s and a release of 400 samples,
// added to x from `at` for `length` samples.
void addNote(std::vector<double>& x, int64_t at, int64_t length, double frequency, int harmonics,
             double amplitude, double rolloff)
{
    for (int64_t i = 0; i < length && at + i < static_cast<int64_t>(x.size()); ++i) {
        const double t = static_cast<double>(i);
        const double envelope = std::min(1.0, t / 200.0) * (0.4 + 0.6 * std::exp(-t / (0.3 * kRate))) *
                                std::min(1.0, static_cast<double>(length - i) / 400.0);
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += amplitude * std::pow(rolloff, h - 1) *
                 std::sin(2.0 * kPi * frequency * h * t / kRate + 0.3 * h);
        x[static_cast<size_t>(at + i)] += envelope * v;
    }
}

std::vector<Partial> chordPartials(const std::vector<int>& notes, double amplitude, double phase)
{
    std::vector<Partial> partials;
    for (int m : notes) {
        const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
        for (int h = 1; h <= 3; ++h)
            partials.push_back(
                {f * h, amplitude * std::pow(0.5, h - 1), std::fmod(phase * m * h, 2.0 * kPi)});
    }
    return partials;
}

Stereo wholeSamples(const std::vector<double>& left, const std::vector<double>& right)
{
    Stereo out;
    for (size_t i = 0; i < left.size(); ++i) {
        out.left.push_back(static_cast<float>(std::lround(std::clamp(left[i], -32768.0, 32767.0))));
        out.right.push_back(static_cast<float>(std::lround(std::clamp(right[i], -32768.0, 32767.0))));
    }
    return out;
}

// A bass line (A1 A1 E1 D1 F1 A1 G1 A1, half a second a note, four
// harmonics) with the very same samples in both channels, under a
// sustained chord of its own in each channel (C major left, D minor right,
// three harmonics a note), in a light room: its input's bass band holds
// side energy about 44 dB under the mid.
ImageCase bassUnderChords(int64_t frames)
{
    ImageCase c {"a centred bass under a different chord in each channel", {}, {}, {}, -35.0, {}};
    c.left = chordPartials({60, 64, 67}, 2500.0, 0.1);
    c.right = chordPartials({62, 65, 69}, 2500.0, 0.13);
    const std::vector<float> chordLeft = render(c.left, frames), chordRight = render(c.right, frames);
    std::vector<double> bass(static_cast<size_t>(frames), 0.0);
    const int line[] = {33, 33, 28, 26, 29, 33, 31, 33};
    const auto note = static_cast<int64_t>(0.5 * kRate);
    for (int64_t at = 0, k = 0; at < frames; at += note, ++k)
        addNote(bass, at, note, 440.0 * std::pow(2.0, (line[k % 8] - 69) / 12.0), 4, 7000.0, 0.6);
    std::vector<float> left(static_cast<size_t>(frames)), right(static_cast<size_t>(frames));
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = static_cast<float>(chordLeft[i] + bass[i]);
        right[i] = static_cast<float>(chordRight[i] + bass[i]);
    }
    testsig::addRoom(left, right, 0.02);
    c.input = wholeSamples(std::vector<double>(left.begin(), left.end()),
                           std::vector<double>(right.begin(), right.end()));
    return c;
}

// A voice-like tone in the centre (165 Hz, twelve harmonics shaped by two
// formants) over a pad panned left (C E G, four harmonics a note, the right
// channel 9 dB down): the pad's partials are read in both channels.
ImageCase voiceOverPannedPad(int64_t frames)
{
    ImageCase c {"a centred voice over a pad panned left", {}, {}, {}, NAN, {}};
    const double voice = 165.0;
    for (int h = 1; h <= 12; ++h)
        c.others.push_back(voice * h);
    for (int m : {60, 64, 67}) {
        const double f = 440.0 * std::pow(2.0, (m - 69) / 12.0);
        for (int h = 1; h <= 4; ++h) {
            const double a = 1500.0 * std::pow(0.5, h - 1), phase = std::fmod(0.21 * m * h, 2.0 * kPi);
            c.left.push_back({f * h, a, phase});
            c.right.push_back({f * h, 0.35 * a, phase});
        }
    }
    const std::vector<float> padLeft = render(c.left, frames), padRight = render(c.right, frames);
    std::vector<double> left(padLeft.begin(), padLeft.end()), right(padRight.begin(), padRight.end());
    double phase = 0.0;
    for (int64_t i = 0; i < frames; ++i) {
        phase += 2.0 * kPi * voice / kRate;
        double v = 0.0;
        for (int h = 1; h <= 12; ++h) {
            const double f = voice * h;
            const double formants = std::exp(-std::pow((f - 700.0) / 300.0, 2.0)) +
                                    0.6 * std::exp(-std::pow((f - 1200.0) / 400.0, 2.0)) + 0.15;
            v += 5000.0 * formants / std::sqrt(h) * std::sin(h * phase + 0.4 * h);
        }
        left[static_cast<size_t>(i)] += v;
        right[static_cast<size_t>(i)] += v;
    }
    c.input = wholeSamples(left, right);
    return c;
}

// A song like a real mix: drums and bass in the centre, keys, pad, lead and
// hats panned, in a light room (a band song of our making, a verse and a
// chorus of two bars each and a held chord).
ImageCase realMixLikeSong(int64_t extra)
{
    testsig::BandSong spec;
    spec.bpm = 120.0;
    spec.parts = {{"verse", 2, {{9, true, false}, {5, false, false}}, 1, false},
                  {"chorus", 2, {{0, false, false}, {7, false, false}}, 2, false}};
    spec.holdSeconds = 1.5;
    spec.reverb = 0.05;
    const testsig::Song song = testsig::makeBandSong(spec);
    const size_t frames =
        std::min(song.left.size(), static_cast<size_t>(7.0 * kRate) + static_cast<size_t>(extra));
    std::vector<double> left, right;
    for (size_t i = 0; i < frames; ++i) {
        left.push_back(32767.0 * song.left[i]);
        right.push_back(32767.0 * song.right[i]);
    }
    return {"a song like a real mix", wholeSamples(left, right), {}, {}, NAN, {}};
}

// The worst pitch error (cents) of the partials of one channel that lie 30
// Hz or more from every other partial there, read over half a second from
// the middle of its stretch.
double worstCents(const std::vector<float>& x, const std::vector<Partial>& partials,
                  const std::vector<double>& others)
{
    const auto length = static_cast<int64_t>(0.5 * kRate);
    const WindowedSpan span(x, (static_cast<int64_t>(x.size()) - length) / 2, length);
    double worst = 0.0;
    for (const Partial& p : partials) {
        double low = p.frequency / std::pow(2.0, 1.5 / 12.0), high = p.frequency * std::pow(2.0, 1.5 / 12.0);
        bool alone = true;
        const auto neighbour = [&](double q) {
            alone = alone && std::fabs(q - p.frequency) >= 30.0;
            if (q < p.frequency)
                low = std::max(low, 0.5 * (p.frequency + q));
            else
                high = std::min(high, 0.5 * (p.frequency + q));
        };
        for (const Partial& q : partials) {
            if (&q != &p)
                neighbour(q.frequency);
        }
        for (const double q : others)
            neighbour(q);
        if (alone)
            worst = std::max(worst, std::fabs(cents(span.peak(low, high), p.frequency)));
    }
    return worst;
}

// Stretches the case by `ratio` and holds the output's image against the
// input's: every band's side over mid within 1 dB of the input's (and the
// bass band's under the case's bound; a band 40 dB or more centred must stay
// so), the coherence of the bands where
// the channels share their sound (input coherence 0.7 or more, each
// second) on average within 0.05 of the input's, every partial read within
// 5 cents, the length exact.
void expectImageKept(const ImageCase& c, double ratio)
{
    const Stereo out = stretch(c.input, ratio);
    ASSERT_EQ(out.left.size(), static_cast<size_t>(static_cast<double>(c.input.left.size()) * ratio));
    const ImageChange change = imageChange(c.input.left, c.input.right, out.left, out.right, ratio,
                                           static_cast<int64_t>(0.3 * kRate), imageBands(), kRate);
    ASSERT_FALSE(change.sideToMidDb.empty());
    const double bass = change.inputSideToMidDb[0] + change.sideToMidDb[0];
    std::vector<double> shared;
    for (size_t s = 0; s < change.coherence.size(); ++s) {
        for (size_t b = 0; b < change.coherence[s].size(); ++b) {
            if (change.inputCoherence[s][b] >= 0.7)
                shared.push_back(std::fabs(change.coherence[s][b]));
        }
    }
    const double sharedMean = shared.empty() ? 0.0
                                             : std::accumulate(shared.begin(), shared.end(), 0.0) /
                                                   static_cast<double>(shared.size());
    const double centsLeft = worstCents(out.left, c.left, c.others);
    const double centsRight = worstCents(out.right, c.right, c.others);
    if (std::getenv("STRETCH_STEREO_REPORT")) {
        std::printf("%-56s %7zu %.2f  bass S/M in %6.1f out %6.1f  S/M change", c.name, c.input.left.size(),
                    ratio, change.inputSideToMidDb[0], bass);
        for (size_t b = 0; b < change.sideToMidDb.size(); ++b)
            std::printf(" %+5.2f(%.0f)", change.sideToMidDb[b], change.inputSideToMidDb[b]);
        std::printf("  coherence p95 %.3f shared %.3f  cents %.2f %.2f\n", change.coherenceP95(), sharedMean,
                    centsLeft, centsRight);
    }
    // A band whose side lies 40 dB or more under its mid counts as centred
    // (-40 dB): it must stay so.
    const auto centred = [](double db) { return std::max(db, -40.0); };
    for (size_t b = 0; b < change.sideToMidDb.size(); ++b) {
        const double in = change.inputSideToMidDb[b];
        if (!std::isnan(in)) {
            EXPECT_LE(std::fabs(centred(in + change.sideToMidDb[b]) - centred(in)), 1.0)
                << "band from " << imageBands()[b] << " Hz, the input's " << in << " dB";
        }
    }
    if (!std::isnan(c.bassSideToMidDb)) {
        EXPECT_LE(bass, c.bassSideToMidDb) << "the input's " << change.inputSideToMidDb[0];
    }
    EXPECT_LE(sharedMean, 0.05);
    EXPECT_LE(centsLeft, 5.0);
    EXPECT_LE(centsRight, 5.0);
}

// One ratio a test, so that the ratios run side by side.
class StereoImage : public ::testing::TestWithParam<double> { };

TEST_P(StereoImage, CentredBassUnderADifferentChordInEachChannelStaysCentred)
{
    std::vector<int64_t> extra {0, 1000};
    if (wideSweep())
        extra = {0, 1, 37, 255, 1000, 4093, 11025};
    for (const int64_t e : extra) {
        const ImageCase c = bassUnderChords(static_cast<int64_t>(3.0 * kRate) + e);
        SCOPED_TRACE(c.input.left.size());
        expectImageKept(c, GetParam());
    }
}

TEST_P(StereoImage, CentredVoiceOverAPannedPadKeepsItsPlaceAndThePadItsPitch)
{
    expectImageKept(voiceOverPannedPad(static_cast<int64_t>(2.0 * kRate)), GetParam());
}

TEST_P(StereoImage, SongLikeARealMixKeepsItsImageInEveryBand)
{
    std::vector<int64_t> extra {0};
    if (wideSweep())
        extra = {0, 37, 1000, 4093};
    for (const int64_t e : extra) {
        const ImageCase c = realMixLikeSong(e);
        SCOPED_TRACE(c.input.left.size());
        expectImageKept(c, GetParam());
    }
}

INSTANTIATE_TEST_SUITE_P(Ratios, StereoImage, ::testing::Values(0.5, 0.8, 1.25, 2.0));

}  // namespace
