#pragma once
// The songs the import analysis is judged on (bench_analysis_quality,
// bench_beat_phase): band songs of our own making (BandSong.h) in 4/4, 3/4,
// 6/8 and 2/4, from a ballad to an up-tempo song, one with a tempo drift,
// one with a pickup and swing. Each has an intro, parts that differ in
// harmony and groove, fills, and a held last chord; the truth comes with
// the rendered song.
#include "BandSong.h"
#include "GrooveSong.h"

#include <string>
#include <vector>

namespace importrun {

struct AnalysisSong {
    std::string name;
    testsig::BandSong spec;
};

const std::vector<AnalysisSong>& analysisSongs();

// Grooves whose beat is easily taken for the off-beat (GrooveSong.h), in
// 4/4 and 3/4, 16 bars each, some starting in the middle of a beat: stabs
// on the beats with the chord changes pushed an eighth early, a back beat,
// four on the floor with off-beat hats and bass, loud off-beat guitar
// chops over a kick on 1 and 3, piano eighths with the off-beats struck
// almost as hard as the beats.
struct GrooveAnalysisSong {
    std::string name;
    testsig::GrooveSong spec;
};

const std::vector<GrooveAnalysisSong>& grooveSongs();

// Every song of both lists, the band songs first, rendered, with the meter
// and tempo it is judged by.
struct ImportSong {
    std::string name;
    testsig::Song song;
    int beatsPerBar = 4;  // counted beats (6/8: 2)
    bool compound = false;
    int numerator = 4, denominator = 4;  // the time signature
    double bpm = 120.0;                  // at the start
    double meanBpm = 120.0;              // over the song
};

size_t importSongCount();
// index below importSongCount(); std::out_of_range otherwise.
ImportSong importSong(size_t index);

}  // namespace importrun
