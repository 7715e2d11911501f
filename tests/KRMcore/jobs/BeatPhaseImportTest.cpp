// The import, exactly as the window's worker runs it, puts the beats on
// the beat in grooves where a grid half a beat off is easily taken for it:
// stabs on the beats with the chord changes pushed an eighth early, a back
// beat with hi-hats on the eighths, four on the floor with off-beat hats
// and bass, loud off-beat guitar chops over a kick on 1 and 3, and piano
// eighths with the off-beats struck almost as hard as the beats. Each
// song starts somewhere in a beat, as a cut from a longer track does, so
// the tracked beats begin on the beat in some cases and on the off-beat in
// others.
#include "CKRMcore.h"
#include "GrooveSong.h"
#include "IF_audioFileMngr.h"
#include "ImportPipeline.h"
#include "Signals.h"
#include "TestWav.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

using testsig::BandChord;
using testsig::Groove;

constexpr double kRate = 44100.0;

struct PhaseCase {
    Groove groove;
    double bpm;
    double startBeats;  // where the audio starts, in beats before the first bar
    std::vector<BandChord> chords;
    int bars = 8;
    int barsPerChord = 1;  // each chord of the list held this many bars
};

std::string caseName(const PhaseCase& c)
{
    std::string name = testsig::grooveName(c.groove);
    std::replace_if(
        name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
    return name + "_" + std::to_string(static_cast<int>(c.bpm)) + "bpm_from_" +
           std::to_string(static_cast<int>(std::lround(c.startBeats * 100))) + "_hundredths";
}

std::vector<int64_t> toSamples(const std::vector<float>& seconds)
{
    std::vector<int64_t> out;
    for (float t : seconds)
        out.push_back(std::llround(t * kRate));
    return out;
}

// Where the detections sit within the true beats: the circular mean of each
// one's position between the true beats around it, in beats, -0.5 to 0.5
// (0 on the beat, 0.5 on the off-beat).
double phaseError(const std::vector<int64_t>& detected, const std::vector<int64_t>& truth)
{
    double c = 0.0, s = 0.0;
    for (int64_t d : detected) {
        const auto next = std::upper_bound(truth.begin(), truth.end(), d);
        if (next == truth.begin() || next == truth.end())
            continue;
        const double phase = static_cast<double>(d - *(next - 1)) / static_cast<double>(*next - *(next - 1));
        c += std::cos(2.0 * M_PI * phase);
        s += std::sin(2.0 * M_PI * phase);
    }
    return std::atan2(s, c) / (2.0 * M_PI);
}

void PrintTo(const PhaseCase& c, std::ostream* os)
{
    *os << caseName(c);
}

class BeatPhaseImport : public ::testing::TestWithParam<PhaseCase> { };

TEST_P(BeatPhaseImport, BeatsLandOnTheBeat)
{
    const PhaseCase& c = GetParam();
    testsig::GrooveSong spec;
    spec.groove = c.groove;
    spec.bpm = c.bpm;
    spec.startBeats = c.startBeats;
    spec.chords.clear();
    for (const BandChord& chord : c.chords)
        spec.chords.insert(spec.chords.end(), static_cast<size_t>(c.barsPerChord), chord);
    spec.bars = c.bars;
    spec.seed = static_cast<unsigned>(c.bpm * 10 + c.startBeats * 4);
    const testsig::Song song = testsig::makeGrooveSong(spec);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ImportPaths paths;
    paths.audio = dir.filePath("groove.wav");
    paths.work = dir.filePath("KRM_temp.wav");
    paths.transientWaveInfo = dir.filePath("groove.awi");
    ASSERT_TRUE(testwav::writeSong(paths.audio, song));

    CKRMcore core;
    const std::unique_ptr<IF_audioFileMngr> files(createAudioFileMngr());
    ImportPipeline pipeline(core, files.get(), AnalysisOptions());
    ImportDetails r;
    ASSERT_EQ(pipeline.run(paths, &r), 0u) << core.errorText().toStdString();
    ASSERT_TRUE(r.segmenterRan);

    // The beats as stored, while the music plays: the grid runs on through
    // the held last chord, where there is no beat to find.
    const double beat = 60.0 / c.bpm * kRate;
    const int64_t first = song.beats.front() - static_cast<int64_t>(0.5 * beat);
    const int64_t last = song.beats.back() + static_cast<int64_t>(0.5 * beat);
    std::vector<int64_t> stored;
    for (int64_t t : toSamples(r.beats))
        if (t >= first && t <= last)
            stored.push_back(t);
    const testsig::EventScore score =
        testsig::scoreEvents(stored, song.beats, static_cast<int64_t>(0.07 * kRate));
    const double phase = phaseError(stored, song.beats);
    EXPECT_GE(score.fMeasure, 0.95) << "matched " << score.matched << " of " << score.truth << " from "
                                    << score.detected << "; the grid sits " << phase << " beats off";
    EXPECT_LT(std::fabs(phase), 0.1) << "the grid sits " << phase << " beats off the beat";
}

const BandChord C {0}, Dm {2, true}, Em {4, true}, F {5}, G {7}, Am {9, true}, Bb {10};

// The piano eighths play 16 bars with each chord held four, as a verse of
// such a song does; over only 8 bars their meter reads as compound, and
// with a change every bar the pushed changes lean the chord model towards
// the off-beats by up to more than a point per beat.

INSTANTIATE_TEST_SUITE_P(
    Grooves, BeatPhaseImport,
    ::testing::Values(PhaseCase {Groove::Stabs, 116, 0.0, {C, Am, F, G}},
                      PhaseCase {Groove::Stabs, 124, 0.5, {Dm, Bb, F, C}},
                      PhaseCase {Groove::Stabs, 132, 0.25, {Am, F, C, G}},
                      PhaseCase {Groove::BackBeat, 110, 0.5, {Em, C, G, Dm}},
                      PhaseCase {Groove::BackBeat, 128, 0.0, {C, G, Am, F}},
                      PhaseCase {Groove::FourOnTheFloor, 126, 0.5, {Am, F, C, G}},
                      PhaseCase {Groove::FourOnTheFloor, 140, 0.25, {Dm, Am, Bb, C}},
                      PhaseCase {Groove::OffBeatChops, 118, 0.75, {C, F, G, F}},
                      PhaseCase {Groove::OffBeatChops, 130, 0.0, {C, F, G, F}},
                      PhaseCase {Groove::OffBeatChops, 145, 0.5, {Am, Dm, G, C}},
                      PhaseCase {Groove::EighthFigures, 110, 0.5, {C, Am, F, G}, 16, 4},
                      PhaseCase {Groove::EighthFigures, 118, 0.0, {Dm, Bb, F, C}, 16, 4},
                      PhaseCase {Groove::EighthFigures, 126, 0.25, {Am, F, C, G}, 16, 4},
                      PhaseCase {Groove::EighthFigures, 134, 0.5, {Em, C, G, Dm}, 16, 4},
                      PhaseCase {Groove::EighthFigures, 140, 0.75, {C, G, Am, F}, 16, 4},
                      PhaseCase {Groove::EighthFigures, 145, 0.0, {Dm, Am, Bb, C}, 16, 4}),
    [](const ::testing::TestParamInfo<PhaseCase>& info) { return caseName(info.param); });

}  // namespace
