// How the chord recogniser chooses which tracked beat starts the beat grid,
// on the import songs (AnalysisSongs.h: the band songs, with a bass note on
// most beats, and the grooves whose beat is easily taken for the
// off-beat). The tracker lists beats at twice the beat rate; with the
// song's own meter given, the recogniser counts every second one, from the
// first or from the second. Where the onsets tell the two grids apart it
// takes the one they choose (the grid holding the kick and bass onsets,
// else the tracker's own beats where its half beats are clearly weaker);
// else the tracker's own beats, unless its chord model scores the half
// beats higher per beat by a clear margin. Songs up to about two minutes
// are decoded in one pass, as the import's first pass decodes them. Per
// song and grid:
//   onScore, offScore  the chord model's score of the grid on the true
//                      beats and of the grid half a beat off them, each
//                      decoded as a fixed grid
//   pickedOn           1 when the recogniser kept the grid on the beats
//   byOnsets           1 when the onsets chose it, 0 when the chord model
//                      decoded both grids (and its margin chose)
//   onOwn              1 when the grid on the beats holds the tracker's own
//                      beats (0: the tracker took the off-beats for them)
//   chordLead          how much higher the chord model scores, per beat,
//                      the grid of the tracker's half beats than the grid
//                      of its own beats (each decoded as a fixed grid, its
//                      log-likelihood over its own number of beats): where
//                      the onsets decide nothing, the half beats are
//                      counted only when this exceeds the recogniser's
//                      margin
//   onOnset, offOnset  mean onset strength the tracker saw at each grid's
//                      beats (z-scores)
//   onBass, offBass    mean energy rise of the bass bands there
//   onBassChroma, offBassChroma  mean log density of the bass chroma under
//   onTreble, offTreble  the true chord (major or minor) and of the treble
//                      chroma, each slice labelled with the chord at its
//                      middle
#include "AnalysisSongs.h"
#include "BeatSliceFeatureGenerator.h"
#include "BeatSliceFeatures.h"
#include "BuiltinModelTexts.h"
#include "JointHpcpPowPdf.h"
#include "OfflineHmm.h"
#include "Signals.h"
#include "TaviOffline.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace {

constexpr double kRate = 44100.0;
constexpr int kHop = 180;
constexpr int kSimpleMeter = 2;
constexpr int kCompoundMeter = 3;

struct GridFigures {
    double score = 0.0;
    double bass = 0.0;
    double treble = 0.0;
    double beatF = 0.0;
    double onset = 0.0;
    double bassOnset = 0.0;
    double own = 0.0;  // share of the grid's beats that are the tracker's own
};

// One grid's figures: its slices' chroma densities under the true chords,
// and the tracker's onsets at its beats.
GridFigures gridFigures(const testsig::Song& song, double beatSeconds,
                        tavi::BeatSliceFeatureGenerator& generator, int phase,
                        std::vector<tavi::JointHpcpPowPdf>& pdfs)
{
    GridFigures g;
    std::vector<std::vector<double>> features;
    generator.selectChordFeatures(features, tavi::kJointChromaAndSums, phase, 2, tavi::kMedian);
    std::vector<int64_t> times;
    int n = 0;
    for (size_t j = 0; j < features.size(); ++j) {
        const double start = generator.beatTime(static_cast<int>(j));
        times.push_back(static_cast<int64_t>(start * kRate));
        const int64_t middle = static_cast<int64_t>((start + 0.5 * beatSeconds) * kRate);
        const auto next = std::upper_bound(song.beats.begin(), song.beats.end(), middle);
        if (next == song.beats.begin() || next == song.beats.end())
            continue;
        const size_t beat = static_cast<size_t>(next - song.beats.begin()) - 1;
        if (song.beatChordRoot[beat] < 0)
            continue;  // a pickup beat has no chord of its own
        std::vector<double> rotated;
        tavi::rotateBeatFeature(features[j], song.beatChordRoot[beat], rotated);
        const tavi::JointHpcpPowPdf& pdf = pdfs[song.beatChordMinor[beat] ? 1 : 0];
        tavi::VonMisesFisherMixture bass = pdf.bass(), treble = pdf.treble();
        g.bass += bass.logDensity(rotated.data());
        g.treble += treble.logDensity(rotated.data() + 12);
        ++n;
    }
    g.bass /= std::max(n, 1);
    g.treble /= std::max(n, 1);
    g.beatF = testsig::fMeasure(times, song.beats, static_cast<int64_t>(0.07 * kRate));

    // As the recogniser's onsets see the grid's parity.
    const tavi::ParityOnsets parities = tavi::parityOnsets(generator);
    const size_t p = static_cast<size_t>(phase);
    g.onset = parities.onset[p];
    g.bassOnset = parities.bass[p];
    g.own = static_cast<double>(parities.own[p]) / static_cast<double>(std::max(parities.count[p], 1L));
    return g;
}

// The recogniser over the whole song with the song's meter and the given
// hypothesis setting (-1 search).
void recognise(tavi::TaviOffline& recogniser, const importrun::ImportSong& s, const std::vector<float>& mono,
               int hypothesis)
{
    recogniser.initialize(0, std::wstring(), kHop, s.beatsPerBar);
    recogniser.setParams(0, hypothesis, s.compound ? kCompoundMeter : kSimpleMeter);
    recogniser.pushData(mono.data(), static_cast<unsigned>(mono.size()));
    recogniser.run();
}

void BM_BeatPhase(benchmark::State& state)
{
    const importrun::ImportSong s = importrun::importSong(static_cast<size_t>(state.range(0)));
    const std::vector<float> mono = s.song.mono();

    // The built-in major and minor chord densities.
    tavi::buildBuiltinModelTexts();
    std::vector<tavi::JointHpcpPowPdf> pdfs(2);
    for (const char* key : {"0", "8"}) {
        std::istringstream in(tavi::builtinModelTexts().pdfs.at(key));
        pdfs[key[0] == '0' ? 0 : 1].read(in);
    }

    tavi::TaviOffline recogniser;
    for (auto _ : state)
        recognise(recogniser, s, mono, -1);
    GridFigures grids[2];
    for (int k = 0; k < 2; ++k)
        grids[k] = gridFigures(s.song, 60.0 / s.bpm, *recogniser.featureGenerator(), k, pdfs);
    // Each grid's chord score, decoded as a fixed grid.
    for (int k = 0; k < 2; ++k) {
        tavi::TaviOffline fixed;
        recognise(fixed, s, mono, k);
        grids[k].score = fixed.hypothesisScore(k);
    }
    const int on = grids[0].beatF >= grids[1].beatF ? 0 : 1;
    const GridFigures &a = grids[on], &b = grids[1 - on];
    state.counters["onScore"] = a.score;
    state.counters["offScore"] = b.score;
    state.counters["pickedOn"] = recogniser.chosenHypothesis() == on ? 1.0 : 0.0;
    // The chord model decodes both grids only when it chooses.
    state.counters["byOnsets"] =
        recogniser.hypothesisScore(1 - recogniser.chosenHypothesis()) == tavi::TaviOffline::kEmptyPathScore
            ? 1.0
            : 0.0;
    state.counters["onOwn"] = a.own;
    const int own = grids[0].own >= grids[1].own ? 0 : 1;
    state.counters["chordLead"] = grids[1 - own].score - grids[own].score;
    state.counters["onOnset"] = a.onset;
    state.counters["offOnset"] = b.onset;
    state.counters["onBass"] = a.bassOnset;
    state.counters["offBass"] = b.bassOnset;
    state.counters["onBassChroma"] = a.bass;
    state.counters["offBassChroma"] = b.bass;
    state.counters["onTreble"] = a.treble;
    state.counters["offTreble"] = b.treble;
    state.SetLabel(s.name);
}

void allSongs(benchmark::internal::Benchmark* b)
{
    for (size_t i = 0; i < importrun::importSongCount(); ++i)
        b->Arg(static_cast<int64_t>(i));
}

}  // namespace

BENCHMARK(BM_BeatPhase)->Apply(allSongs)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
