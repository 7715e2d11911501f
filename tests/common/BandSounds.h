#pragma once
// The instruments and the mastering of the songs of our own making
// (BandSong.h, GrooveSong.h): notes with partials, drums, a stereo mix,
// and the room, compressor and noise floor every song goes through.
// Samples are floats at 44100 Hz.
#include "Signals.h"

#include <cstdint>
#include <random>
#include <vector>

namespace testsig {
namespace sounds {

// A pitched note: partial k has amplitude partials[k-1]; attack, then an
// exponential decay towards `sustain` of the peak, a 20 ms release at the
// end. Partials above 18 kHz are left out.
std::vector<float> note(double freq, double seconds, const std::vector<double>& partials, double attack,
                        double decay, double sustain = 0.0);

// A bass drum: a sine falling from about 150 Hz to 48 Hz, 0.3 s long.
std::vector<float> kick();

// Noise through a first difference (`bright` 1) or as it is (0), under a
// decay; a decaying tone of `toneHz` adds the body of a snare or a tom.
std::vector<float> hit(double seconds, double decay, double bright, double toneHz, double toneAmp,
                       std::mt19937& rng);

struct Stereo {
    std::vector<float> l, r;
    // Adds x from sample `at` (nothing when negative), panned -1 (left)
    // to 1 (right) at equal power.
    void add(const std::vector<float>& x, int64_t at, double gain, double pan);
};

// A linked peak compressor (3:1 above a third of the peak), then the mix
// brought to a peak of 0.9.
void compress(Stereo& mix);

// Finishes a song: the mix cut or padded to `endSeconds`, a room of
// `reverb` (addRoom), the compressor and a noise floor `noiseDb` below full
// scale (from `seed`) into song.left and song.right; the note starts, those
// within 30 ms of each other merged into one, become song.onsets.
void master(Stereo& mix, std::vector<int64_t> starts, double endSeconds, double reverb, double noiseDb,
            unsigned seed, Song& song);

}  // namespace sounds
}  // namespace testsig
