#pragma once
// Short songs in the grooves where a beat grid easily lands half a beat
// off the beat: the notes that make the beat are not the loudest, the
// chords change off the beat, or the off-beats are busier than the beats.
// Played with the band's instruments (BandSounds.h), humanised, in a room,
// compressed; the audio may start anywhere in a beat, as a cut from a
// longer track does.
//
// The truth comes with the rendered song (testsig::Song): every beat in the
// audio, the first beat of every bar, the onsets, the start of the first
// whole bar and the chord of every beat. Rendering is deterministic for a
// given spec.
#include "BandSong.h"

#include <vector>

namespace testsig {

enum class Groove {
    // Piano and brass stabs on the beats only, with a bright attack (1 to
    // 4 kHz), over a held bass and pad; nothing is struck on the off-beats
    // except the chord changes, which arrive an eighth early (the bass, the
    // pad and a stab of the next chord on the last off-beat of the bar).
    Stabs,
    // Kick on 1 and 3, snare on 2 and 4, closed hi-hat on the eighths, a
    // bass note on every beat, comping keys; chords change on the bar.
    BackBeat,
    // Kick on every beat, clap on 2 and 4, open hi-hat and a plucked bass on
    // every off-beat, a pad held over the bar.
    FourOnTheFloor,
    // Guitar chops on every off-beat, louder than anything on the beat;
    // kick and bass on 1 and 3, nothing struck on 2 and 4.
    OffBeatChops,
    // Piano eighths: the whole chord on the beat, its upper notes a little
    // softer between; a closed hi-hat on the eighths a little quieter on
    // the off-beats; a plucked bass on every beat and an octave up on every
    // off-beat but the first of the bar; a soft kick on the downbeat. The
    // next chord arrives an eighth early, on the bar's last off-beat. The
    // off-beats are struck almost as hard as the beats.
    EighthFigures,
};

struct GrooveSong {
    Groove groove = Groove::BackBeat;
    double bpm = 120.0;
    int beatsPerBar = 4;
    int bars = 8;                        // whole bars after the start
    std::vector<BandChord> chords {{}};  // one per bar, cycled
    // Where the audio starts, in beats before the first whole bar: 0 on its
    // first beat, 0.5 on the off-beat before it. The groove plays from a bar
    // earlier, so the audio starts in the middle of the music.
    double startBeats = 0.0;
    double humaniseMs = 7.0;
    double reverb = 0.25;
    double noiseDb = -60.0;
    double holdSeconds = 1.5;  // the last chord rings this long
    unsigned seed = 1;
};

Song makeGrooveSong(const GrooveSong& spec);

const char* grooveName(Groove g);

}  // namespace testsig
