#pragma once
// The instruments and the mastering of the songs of our own making
// (BandSong.h, GrooveSong.h): notes with partials, drums, a stereo mix,
// the humanised players, and the room, compressor and noise floor every
// song goes through.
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

// The players of one song: every sound starts at a humanised time (a
// normal spread of `humaniseMs`, cut at 2.5 times that), and its start goes
// into the onset truth. The timing and the noise of the drums come from the
// one generator seeded with `seed`, so a song is drawn in the order it is
// played. The instruments every song has are here; a song adds its own,
// through play() and rng().
class Players {
public:
    Players(unsigned seed, double humaniseMs);

    // `sound` from about `t` seconds.
    void play(const std::vector<float>& sound, double t, double gain, double pan);
    void kick(double t, double gain = 0.8);
    void snare(double t, double gain);
    // Short comping of a chord's notes (MIDI).
    void keys(double t, const std::vector<int>& midi, double seconds, double gain = 0.13);

    std::mt19937& rng() { return m_rng; }

    Stereo mix;
    std::vector<int64_t> starts;

private:
    std::mt19937 m_rng;
    std::normal_distribution<double> m_human;
    double m_spread;
    std::vector<float> m_kick = sounds::kick();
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
