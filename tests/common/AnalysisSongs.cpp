/*
 * Builds the fixed lists of test songs once, on first use, and renders any one of them by a single
 * index that runs through the band songs first and the groove songs after. The small builders fill
 * testsig spec structs field by field; fields they do not take keep the struct defaults unless a
 * song sets them afterwards. importSong renders the chosen spec and copies out the meter and tempo
 * that the analysis is compared against.
 */
#include "AnalysisSongs.h"

#include <stdexcept>

namespace importrun {

namespace {

using testsig::BandChord;
using testsig::BandPart;
using testsig::BandSong;

// Part builder; `fill` is not a parameter, so every part here keeps the struct's default.
BandPart part(const char* name, int bars, std::vector<BandChord> chords, int energy)
{
    BandPart p;
    p.name = name;
    p.bars = bars;
    p.chords = std::move(chords);
    p.energy = energy;
    return p;
}

BandSong song(double bpm, int beatsPerBar, std::vector<BandPart> parts, unsigned seed)
{
    BandSong s;
    s.bpm = bpm;
    s.beatsPerBar = beatsPerBar;
    s.parts = std::move(parts);
    s.seed = seed;
    return s;
}

// Each chord is {pitch class, minor, seventh}: Bm is root 11 and minor, and G7 and D7 carry the
// seventh, so voicing() gives them a fourth note.
const BandChord C {0}, Dm {2, true}, D {2}, Em {4, true}, E {4}, F {5}, G {7}, G7 {7, false, true},
    Am {9, true}, A {9}, Bm {11, true}, Bb {10}, Eb {3}, Cm {0, true}, Fm {5, true}, Gm {7, true},
    D7 {2, false, true};

std::vector<AnalysisSong> makeSongs()
{
    std::vector<AnalysisSong> songs;
    songs.push_back(
        {"pop 4/4 112", song(112, 4,
                             {part("intro", 4, {C, Am}, 0), part("verse", 8, {C, Am, F, G}, 1),
                              part("chorus", 8, {F, G, Em, Am}, 2), part("verse", 8, {C, Am, F, G}, 1),
                              part("chorus", 8, {F, G, Em, Am}, 2), part("outro", 2, {F, G7}, 0)},
                             21)});
    songs.push_back(
        {"waltz 3/4 96", song(96, 3,
                              {part("intro", 4, {D, G}, 0), part("verse", 8, {D, G, A, D}, 1),
                               part("chorus", 8, {Bm, G, D, A}, 2), part("verse", 8, {D, G, A, D}, 1),
                               part("ending", 4, {G, A, D, A}, 0)},
                              22)});
    // bpm 66 counts dotted quarters; with two beats and compound set, meterNumerator gives 3 × 2 =
    // 6 and meterDenominator 8, so the song is judged as 6/8.
    BandSong jig = song(66, 2,
                        {part("intro", 4, {Em, D}, 0), part("tune A", 8, {Em, D, Em, Bm}, 1),
                         part("tune B", 8, {G, D, C, D}, 2), part("tune A", 8, {Em, D, Em, Bm}, 1),
                         part("ending", 2, {C, D}, 0)},
                        23);
    // song() has no parameter for these fields, so each special song sets them on the returned
    // spec before it is stored.
    jig.compound = true;
    songs.push_back({"jig 6/8 66", jig});
    BandSong march = song(116, 2,
                          {part("intro", 4, {Bb, F}, 0), part("strain A", 8, {Bb, Eb, F, Bb}, 1),
                           part("strain B", 8, {Gm, Cm, F, Bb}, 2), part("strain A", 8, {Bb, Eb, F, Bb}, 1),
                           part("ending", 2, {F, F}, 0)},
                          24);
    songs.push_back({"march 2/4 116", march});
    BandSong drift = song(100, 4,
                          {part("intro", 4, {Am, Dm}, 0), part("verse", 8, {Am, Dm, G, C}, 1),
                           part("chorus", 8, {F, G, C, Am}, 2), part("verse", 8, {Am, Dm, G, C}, 1),
                           part("chorus", 8, {F, G, C, Am}, 2), part("outro", 2, {Dm, E}, 0)},
                          25);
    // The tempo ramps linearly by 4 %, from 100 toward 104 beats per minute at the end.
    drift.driftPercent = 4.0;
    songs.push_back({"drifting 4/4 100-104", drift});
    BandSong pickup = song(132, 4,
                           {part("head", 8, {G, Em, Am, D7}, 1), part("bridge", 8, {C, D, Bm, Em}, 2),
                            part("head", 8, {G, Em, Am, D7}, 1), part("tag", 4, {C, D}, 2)},
                           26);
    // Two beats come before the first bar, and every off-beat eighth is pushed 0.12 of a beat
    // late.
    pickup.pickupBeats = 2;
    pickup.swing = 0.12;
    songs.push_back({"pickup swing 4/4 132", pickup});
    BandSong ballad = song(72, 4,
                           {part("intro", 2, {Eb, Bb}, 0), part("verse", 8, {Eb, Cm, Fm, Bb}, 1),
                            part("chorus", 8, {Cm, Fm, Bb, Eb}, 2), part("ending", 2, {Fm, Bb}, 0)},
                           27);
    // A wider timing spread than the 6 ms default and twice the default room.
    ballad.humaniseMs = 9.0;
    ballad.reverb = 0.3;
    songs.push_back({"ballad 4/4 72", ballad});
    return songs;
}

testsig::GrooveSong groove(testsig::Groove g, double bpm, int beatsPerBar, double startBeats,
                           std::vector<BandChord> chords)
{
    testsig::GrooveSong s;
    s.groove = g;
    s.bpm = bpm;
    s.beatsPerBar = beatsPerBar;
    s.startBeats = startBeats;
    s.chords = std::move(chords);
    // Every groove lasts 16 bars; the seed is the tempo, e.g. 116 for the first stab song, and no
    // two grooves here share a tempo.
    s.bars = 16;
    s.seed = static_cast<unsigned>(bpm);
    return s;
}

std::vector<GrooveAnalysisSong> makeGrooves()
{
    using testsig::Groove;
    return {
        {"stabs 4/4 116", groove(Groove::Stabs, 116, 4, 0.5, {C, Am, F, G, Dm, G, C, C})},
        {"stabs 3/4 132", groove(Groove::Stabs, 132, 3, 0.25, {D, Bm, G, A})},
        {"back beat 4/4 124", groove(Groove::BackBeat, 124, 4, 0.0, {Em, C, G, D})},
        {"four on the floor 4/4 126", groove(Groove::FourOnTheFloor, 126, 4, 0.75, {Am, F, C, G})},
        {"off-beat chops 4/4 138", groove(Groove::OffBeatChops, 138, 4, 0.5, {C, F, G, F})},
        {"off-beat chops 3/4 112", groove(Groove::OffBeatChops, 112, 3, 0.0, {G, C, D, G})},
        {"eighth figures 4/4 122",
         groove(Groove::EighthFigures, 122, 4, 0.5, {C, C, C, C, Am, Am, Am, Am, F, F, F, F, G, G, G, G})},
        {"eighth figures 4/4 140",
         groove(Groove::EighthFigures, 140, 4, 0.75, {G, G, G, G, Em, Em, Em, Em, C, C, C, C, D, D, D, D})},
    };
}

}  // namespace

const std::vector<GrooveAnalysisSong>& grooveSongs()
{
    // A function-local static is built once, on the first call, and the returned reference stays
    // valid for the rest of the program.
    static const std::vector<GrooveAnalysisSong> songs = makeGrooves();
    return songs;
}

const std::vector<AnalysisSong>& analysisSongs()
{
    static const std::vector<AnalysisSong> songs = makeSongs();
    return songs;
}

size_t importSongCount()
{
    return analysisSongs().size() + grooveSongs().size();
}

ImportSong importSong(size_t index)
{
    ImportSong s;
    const std::vector<AnalysisSong>& band = analysisSongs();
    // Indices below the band list's size address band songs; the rest fall through to the grooves.
    if (index < band.size()) {
        const BandSong& spec = band[index].spec;
        s.name = band[index].name;
        s.song = testsig::makeBandSong(spec);
        s.beatsPerBar = spec.beatsPerBar;
        s.compound = spec.compound;
        s.numerator = spec.meterNumerator();
        s.denominator = spec.meterDenominator();
        s.bpm = spec.bpm;
        // The drift ramps the tempo linearly, so the mean is the start tempo raised by half the
        // drift: 100 with 4 % gives 102.
        s.meanBpm = spec.bpm * (1.0 + spec.driftPercent / 200.0);
        return s;
    }
    // index is at least band.size() here, so the subtraction cannot wrap; at() throws
    // std::out_of_range for any index at or beyond importSongCount().
    const GrooveAnalysisSong& g = grooveSongs().at(index - band.size());
    s.name = g.name;
    s.song = testsig::makeGrooveSong(g.spec);
    // Groove songs have no drift and no compound meter: compound and the denominator keep their
    // defaults (false, 4), and the mean tempo equals the start tempo.
    s.beatsPerBar = s.numerator = g.spec.beatsPerBar;
    s.bpm = s.meanBpm = g.spec.bpm;
    return s;
}

}  // namespace importrun
