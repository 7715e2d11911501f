/*
 * Renders the band songs: it synthesises the instruments, mixes them into a stereo buffer at
 * humanised times, and finishes the mix with a room, a compressor and a noise floor. makeBandSong
 * first lays out a beat grid with the tempo drift, then walks the parts bar by bar, calling the
 * drum, bass and chord generators on a Band while appending the truth (beats, downbeats, chord per
 * beat, part starts). master turns the recorded note starts into onsets. Every timing and
 * drum-noise draw comes from the one generator in Players, so the calls must stay in this order
 * for a spec to render the same way each time.
 */
#include "BandSong.h"

#include "BandSounds.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testsig {

namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

namespace sounds {

std::vector<float> note(double freq, double seconds, const std::vector<double>& partials, double attack,
                        double decay, double sustain)
{
    // At least one sample, so a zero or negative length still yields a buffer.
    const int64_t n = std::max<int64_t>(1, toSample(seconds));
    std::vector<float> out(static_cast<size_t>(n), 0.0f);
    std::vector<double> c, s, x, y, a;
    // Partial k+1 sits at (k+1) times freq; since these only rise, the first one above 18 kHz ends
    // the list.
    for (size_t k = 0; k < partials.size(); ++k) {
        const double f = freq * static_cast<double>(k + 1);
        if (f > 18000.0)
            break;
        // Each partial is a unit phasor (x, y) rotated by w every sample, so y traces sin(w·i)
        // without a sin call per sample.
        const double w = 2.0 * kPi * f / kRate;
        c.push_back(std::cos(w));
        s.push_back(std::sin(w));
        x.push_back(1.0);
        y.push_back(0.0);
        a.push_back(partials[k]);
    }
    const double release = 0.02;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The envelope rises linearly over `attack`, then falls exponentially from the peak of 1
        // toward `sustain` with time constant `decay`; e.g. sustain 0.1 leaves the note near a
        // tenth of its peak after several decays.
        double env = t < attack ? t / attack : sustain + (1.0 - sustain) * std::exp(-(t - attack) / decay);
        const double left = seconds - t;
        // The last 20 ms ramp linearly to zero, so the note ends silent even when it is cut before
        // its decay.
        if (left < release)
            env *= std::max(0.0, left / release);
        double v = 0.0;
        for (size_t k = 0; k < a.size(); ++k) {
            // The sample is read before the rotation, so every partial starts at zero phase.
            v += a[k] * y[k];
            const double nx = x[k] * c[k] - y[k] * s[k];
            y[k] = x[k] * s[k] + y[k] * c[k];
            x[k] = nx;
        }
        out[static_cast<size_t>(i)] = static_cast<float>(env * v);
    }
    return out;
}

std::vector<float> kick()
{
    const int64_t n = toSample(0.3);
    std::vector<float> out(static_cast<size_t>(n));
    double phase = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        // The pitch falls from 148 Hz toward 48 Hz with a 25 ms time constant; accumulating the
        // phase keeps the sweep continuous, while the level decays with 0.11 s.
        phase += 2.0 * kPi * (48.0 + 100.0 * std::exp(-t / 0.025)) / kRate;
        out[static_cast<size_t>(i)] = static_cast<float>(std::exp(-t / 0.11) * std::sin(phase));
    }
    return out;
}

std::vector<float> hit(double seconds, double decay, double bright, double toneHz, double toneAmp,
                       std::mt19937& rng)
{
    const int64_t n = toSample(seconds);
    std::vector<float> out(static_cast<size_t>(n));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double prev = 0.0, phase = 0.0;
    for (int64_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / kRate;
        const double w = u(rng);
        // `bright` blends the halved first difference of the noise, which stays within ±1 and
        // leans toward the highs, with the noise itself.
        const double v = bright * (w - prev) * 0.5 + (1.0 - bright) * w;
        prev = w;
        // The tone starts 40 % sharp and settles with a 20 ms time constant; toneAmp 0, as for
        // hats and the crash, leaves pure noise.
        phase += 2.0 * kPi * toneHz * (1.0 + 0.4 * std::exp(-t / 0.02)) / kRate;
        out[static_cast<size_t>(i)] =
            static_cast<float>(std::exp(-t / decay) * v + toneAmp * std::exp(-t / 0.06) * std::sin(phase));
    }
    return out;
}

void Stereo::add(const std::vector<float>& x, int64_t at, double gain, double pan)
{
    // A sound that would start before zero is dropped whole, not trimmed.
    if (at < 0)
        return;
    const size_t end = static_cast<size_t>(at) + x.size();
    // Both channels grow together, so l and r always have the same length.
    if (l.size() < end) {
        l.resize(end, 0.0f);
        r.resize(end, 0.0f);
    }
    // Equal-power pan: gl² + gr² = gain², so pan 0 gives each side gain × 0.707 and pan -1 puts
    // everything left.
    const float gl = static_cast<float>(gain * std::sqrt(0.5 * (1.0 - pan)));
    const float gr = static_cast<float>(gain * std::sqrt(0.5 * (1.0 + pan)));
    for (size_t i = 0; i < x.size(); ++i) {
        l[static_cast<size_t>(at) + i] += gl * x[i];
        r[static_cast<size_t>(at) + i] += gr * x[i];
    }
}

// Offsets are normal with a standard deviation of humaniseMs and are cut at 2.5 times it: 6 ms
// gives offsets within ±15 ms.
Players::Players(unsigned seed, double humaniseMs)
    : m_rng(seed), m_human(0.0, humaniseMs / 1000.0), m_spread(2.5 * humaniseMs / 1000.0)
{ }

void Players::play(const std::vector<float>& sound, double t, double gain, double pan)
{
    const double when = t + std::clamp(m_human(m_rng), -m_spread, m_spread);
    // A start pushed before zero is moved to zero; the humanised sample, not `t`, goes into the
    // onset truth, so the truth matches the audio.
    const int64_t start = toSample(std::max(0.0, when));
    mix.add(sound, start, gain, pan);
    starts.push_back(start);
}

void Players::kick(double t, double gain)
{
    play(m_kick, t, gain, 0.0);
}

void Players::snare(double t, double gain)
{
    // Each snare is a fresh noise burst from the shared generator, so drum-noise draws interleave
    // with timing draws in play order.
    play(hit(0.25, 0.06, 0.3, 190.0, 0.5, m_rng), t, gain, -0.15);
}

void Players::keys(double t, const std::vector<int>& midi, double seconds, double gain)
{
    // Each chord note is played on its own, so each gets its own timing offset and its own
    // recorded start.
    for (int m : midi)
        play(note(midiToHz(m), seconds, {1.0, 0.4, 0.2, 0.1, 0.05}, 0.003, 0.3, 0.1), t, gain, -0.35);
}

}  // namespace sounds

void addRoom(std::vector<float>& left, std::vector<float>& right, double wet)
{
    if (wet <= 0.0)
        return;
    // Works over the shorter channel's length; master makes both equal before calling this.
    const size_t n = std::min(left.size(), right.size());
    std::vector<float> send(n);
    for (size_t i = 0; i < n; ++i)
        send[i] = 0.5f * (left[i] + right[i]);
    for (int side = 0; side < 2; ++side) {
        std::vector<float> out(n, 0.0f);
        // Four parallel feedback combs: the feedback goes through a one-pole low-pass (damp), so
        // the tail loses its highs, and is scaled by 0.78. The right side's delays are 23 samples
        // longer, so the two channels' tails differ.
        for (size_t d : {size_t(1116), size_t(1188), size_t(1277), size_t(1356)}) {
            const size_t delay = d + static_cast<size_t>(side) * 23;
            std::vector<float> y(n, 0.0f);
            float damp = 0.0f;
            for (size_t i = delay; i < n; ++i) {
                damp = 0.8f * y[i - delay] + 0.2f * damp;
                y[i] = send[i - delay] + 0.78f * damp;
                out[i] += y[i];
            }
        }
        // Two all-passes in series with gain 0.5, y[i] = -0.5·x[i] + x[i-d] + 0.5·y[i-d]; the swap
        // makes each stage's output the next stage's input.
        for (size_t d : {size_t(556), size_t(441)}) {
            const size_t delay = d + static_cast<size_t>(side) * 23;
            std::vector<float> y(n, 0.0f);
            for (size_t i = 0; i < n; ++i) {
                const float back = i >= delay ? y[i - delay] : 0.0f;
                const float in = i >= delay ? out[i - delay] : 0.0f;
                y[i] = -0.5f * out[i] + in + 0.5f * back;
            }
            out.swap(y);
        }
        std::vector<float>& ch = side == 0 ? left : right;
        // The wet signal is added on top of the dry one, scaled by wet / 4 against the sum of four
        // combs.
        for (size_t i = 0; i < n; ++i)
            ch[i] += static_cast<float>(wet * 0.25) * out[i];
    }
}

namespace sounds {

// 3 ms attack, 120 ms release.
void compress(Stereo& mix)
{
    // Starting from a tiny peak keeps the threshold and the final division away from zero on a
    // silent mix.
    float peak = 1e-9f;
    for (size_t i = 0; i < mix.l.size(); ++i)
        peak = std::max({peak, std::fabs(mix.l[i]), std::fabs(mix.r[i])});
    // The threshold is relative to the mix's own peak, so the amount of compression does not
    // depend on the input's absolute level.
    const double threshold = peak / 3.0;
    // One-pole coefficients for 3 ms and 120 ms time constants; the envelope uses the attack one
    // while the level is above it.
    const double attack = std::exp(-1.0 / (0.003 * kRate)), release = std::exp(-1.0 / (0.12 * kRate));
    double env = 0.0;
    float out = 1e-9f;
    for (size_t i = 0; i < mix.l.size(); ++i) {
        const double level = std::max(std::fabs(mix.l[i]), std::fabs(mix.r[i]));
        const double k = level > env ? attack : release;
        env = k * env + (1.0 - k) * level;
        // Above the threshold the gain is (env/threshold)^(-2/3), so the output level is threshold
        // × (env/threshold)^(1/3), a 3:1 ratio: an envelope 8 times the threshold gets gain 1/4
        // and comes out at twice the threshold.
        const float gain =
            env > threshold ? static_cast<float>(std::pow(env / threshold, 1.0 / 3.0 - 1.0)) : 1.0f;
        mix.l[i] *= gain;
        mix.r[i] *= gain;
        // The peak after compression, which the loop below scales to 0.9.
        out = std::max({out, std::fabs(mix.l[i]), std::fabs(mix.r[i])});
    }
    for (size_t i = 0; i < mix.l.size(); ++i) {
        mix.l[i] *= 0.9f / out;
        mix.r[i] *= 0.9f / out;
    }
}

void master(Stereo& mix, std::vector<int64_t> starts, double endSeconds, double reverb, double noiseDb,
            unsigned seed, Song& song)
{
    // Cut or padded to the end time before the room, so the reverb tail has the padding to ring
    // into.
    mix.l.resize(static_cast<size_t>(toSample(endSeconds)), 0.0f);
    mix.r.resize(mix.l.size(), 0.0f);
    addRoom(mix.l, mix.r, reverb);
    compress(mix);
    std::mt19937 noise(seed);
    // Uniform noise in ±a has an RMS of a/√3, so scaling by √3 makes the RMS the requested level:
    // -60 dB gives RMS 0.001 and a peak of about 0.0017.
    const float floorAmp = static_cast<float>(std::pow(10.0, noiseDb / 20.0) * std::sqrt(3.0));
    std::uniform_real_distribution<float> u(-floorAmp, floorAmp);
    for (size_t i = 0; i < mix.l.size(); ++i) {
        // Clamped to ±0.99 after the noise, so no sample reaches full scale.
        mix.l[i] = std::clamp(mix.l[i] + u(noise), -0.99f, 0.99f);
        mix.r[i] = std::clamp(mix.r[i] + u(noise), -0.99f, 0.99f);
    }
    song.left = std::move(mix.l);
    song.right = std::move(mix.r);

    // Note starts within 30 ms of each other are heard as one onset.
    std::sort(starts.begin(), starts.end());
    const int64_t merge = toSample(0.03);
    song.onsets.clear();
    // Starts arrive in play order (drums, bass, chords per bar, each humanised), not in time
    // order, hence the sort. Each start is compared with the last onset kept, not the previous
    // start: starts at 0, 20 and 40 ms give onsets at 0 and 40 ms.
    for (int64_t s : starts)
        if (song.onsets.empty() || s - song.onsets.back() > merge)
            song.onsets.push_back(s);
}

}  // namespace sounds

std::vector<int> voicing(const BandChord& c)
{
    // The root goes to MIDI 60..71 and drops an octave above 66, e.g. A (9) becomes 57, so roots
    // stay within 55..66.
    int root = 60 + c.root;
    if (root > 66)
        root -= 12;
    // A major or minor third and the fifth, plus a minor seventh when flagged.
    std::vector<int> notes {root, root + (c.minor ? 3 : 4), root + 7};
    if (c.seventh)
        notes.push_back(root + 10);
    return notes;
}

int bassRoot(const BandChord& c)
{
    // Pitch class plus 36, so bass roots run from 36 to 47.
    return 36 + c.root;
}

namespace {

using sounds::hit;
using sounds::note;

// The band: the players with a hi-hat, toms, a crash, bass, pad and lead
// of its own, on the song's beats (drifting, swinging).
class Band : public sounds::Players {
public:
    Band(const BandSong& spec, std::vector<double> beatTime)
        : Players(spec.seed, spec.humaniseMs), m_spec(spec), m_beatTime(std::move(beatTime))
    { }

    // Eighths per beat: three in compound time, two otherwise.
    int pulses() const { return m_spec.compound ? 3 : 2; }
    double beatLength(int b) const
    {
        // Needs m_beatTime to hold beat b + 1; the grid makeBandSong builds runs two beats past
        // the last one.
        return m_beatTime[static_cast<size_t>(b) + 1] - m_beatTime[static_cast<size_t>(b)];
    }
    // Time of pulse k of beat b (k may be fractional); the off-beat eighth
    // of a simple meter swings.
    double at(int b, double k) const
    {
        // k counts pulses, so k / pulses is the fraction of the beat; only an exact k of 1 in
        // simple time is swung, e.g. swing 0.12 puts the off-beat at 0.62 of the beat, and this
        // includes the third sixteenth of a drum fill.
        double frac = k / pulses();
        if (!m_spec.compound && k == 1.0)
            frac += m_spec.swing;
        return m_beatTime[static_cast<size_t>(b)] + frac * beatLength(b);
    }
    // Each call consumes one draw from the shared generator, which shifts every later draw.
    bool chance(double p) { return std::uniform_real_distribution<double>(0.0, 1.0)(rng()) < p; }

    void hat(double t, bool open, double gain)
    {
        // bright 1 and no tone: pure differenced noise, closed (60 ms) or open (0.3 s).
        play(hit(open ? 0.3 : 0.06, open ? 0.12 : 0.015, 1.0, 0.0, 0.0, rng()), t, gain, 0.4);
    }
    void tom(double t, double freq, double gain)
    {
        play(hit(0.35, 0.05, 0.2, freq, 1.0, rng()), t, gain, -0.3);
    }
    void crash(double t) { play(hit(1.6, 0.7, 1.0, 0.0, 0.0, rng()), t, 0.12, 0.3); }
    void bass(double t, int midi, double seconds, double gain = 0.55)
    {
        play(note(midiToHz(midi), seconds, {1.0, 0.5, 0.3, 0.15, 0.08}, 0.005, 0.35, 0.3), t, gain, 0.0);
    }
    // Pad (held) or lead voice for a chord's notes.
    void pad(double t, const std::vector<int>& midi, double seconds, double gain)
    {
        for (int m : midi)
            play(note(midiToHz(m), seconds, {1.0, 0.5, 0.33, 0.25, 0.2, 0.16}, 0.08, 2.5, 0.5), t, gain, 0.1);
    }
    void lead(double t, int midi, double seconds)
    {
        play(note(midiToHz(midi), seconds, {1.0, 0.6, 0.3, 0.2}, 0.01, 0.5, 0.4), t, 0.12, 0.35);
    }

private:
    // A reference to the caller's spec: a Band must not outlive the BandSong it was built from.
    const BandSong& m_spec;
    std::vector<double> m_beatTime;
};

// One bar of drums from beat `first`; a fill in place of its last beat(s).
void drumBar(Band& band, const BandSong& spec, int first, int energy, bool fill, bool lastBeatOnly)
{
    const int bpb = spec.beatsPerBar, p = band.pulses();
    // The fill takes the last beat (the last two in a chorus bar of three
    // or more beats).
    const int fillFrom = fill ? bpb - ((energy >= 2 && bpb >= 3 && !lastBeatOnly) ? 2 : 1) : bpb;
    // fillFrom is the first fill beat, or bpb for no fill: a 4/4 chorus bar fills from beat 2, a
    // verse bar from beat 3, a 2/4 bar from beat 1, and a quiet part (lastBeatOnly) only on its
    // last beat.
    for (int k = 0; k < bpb; ++k) {
        const int b = first + k;
        if (k >= fillFrom) {
            // Toms and snare on sixteenths (on eighths in compound time),
            // rising.
            const int hits = spec.compound ? 3 : 4;
            for (int j = 0; j < hits; ++j) {
                // j × p / hits spreads the hits evenly: 0, 0.5, 1 and 1.5 pulses in simple time
                // (sixteenths), and 0, 1 and 2 in compound time (eighths).
                const double t = band.at(b, static_cast<double>(j) * p / hits);
                const double gain = 0.3 + 0.1 * j;
                // A snare where (j + k) % 3 is 2 and toms elsewhere; the even hits' tom drops 15
                // Hz for each later fill beat.
                if ((j + k) % 3 == 2)
                    band.snare(t, gain);
                else
                    band.tom(t, j % 2 == 0 ? 150.0 - 15.0 * (k - fillFrom) : 110.0, gain);
            }
            // A kick marks the start of the fill.
            if (k == fillFrom)
                band.kick(band.at(b, 0));
            continue;
        }
        // A quiet part keeps only a soft closed hat on each beat.
        if (energy == 0) {
            band.hat(band.at(b, 0), false, 0.08);
            continue;
        }
        // Kick on the first beat and the middle of the bar, snare on the
        // others (the back beats); the chorus adds a kick on the last
        // eighth before the middle and open hats.
        const bool kick = k == 0 || (bpb == 4 && k == 2);
        if (kick)
            band.kick(band.at(b, 0));
        else
            band.snare(band.at(b, 0), bpb == 3 ? 0.3 : 0.45);
        // The chorus kick on the last eighth before the middle: the off-beat of beat 1 (0-based)
        // in 4/4, and of beat 0 in 2/4.
        if (energy >= 2 && ((bpb == 4 && k == 1) || (bpb == 2 && k == 0)))
            band.kick(band.at(b, p - 1), 0.6);
        // In compound time the chorus also adds a kick on the third eighth of the first beat.
        if (spec.compound && energy >= 2 && k == 0)
            band.kick(band.at(b, 2), 0.6);
        // A hat on every pulse, louder on the beat; in the chorus the last pulse of each beat is
        // an open hat.
        for (int j = 0; j < p; ++j)
            band.hat(band.at(b, j), energy >= 2 && j == p - 1, j == 0 ? 0.12 : 0.08);
    }
}

// One bar of bass: a note on most beats, the root on the first.
void bassBar(Band& band, const BandSong& spec, int first, const BandChord& chord, const BandChord& next,
             int energy)
{
    const int bpb = spec.beatsPerBar;
    const int root = bassRoot(chord);
    for (int k = 0; k < bpb; ++k) {
        const int b = first + k;
        const double len = band.beatLength(b);
        // chance() runs, and draws from the generator, only for later beats of a non-chorus part.
        if (k > 0 && energy < 2 && band.chance(0.12))
            continue;  // now and then a beat rests
        // The middle beat (bpb / 2) takes the fifth: beat 2 in 4/4, and beat 1 in 3/4 and 2/4;
        // other later beats repeat the root, an octave up in the chorus.
        int midi = root;
        // Only bars of three or more beats approach: the last beat sits a semitone below the next
        // root, or on the fifth when the next chord keeps the root; C to F in 4/4 plays 40 before
        // 41.
        if (k == bpb - 1 && bpb >= 3)
            midi = bassRoot(next) + (next.root == chord.root ? 7 : -1);  // approach the next root
        else if (k == bpb / 2 && k > 0)
            midi = root + 7;
        else if (k > 0)
            midi = root + (energy >= 2 ? 12 : 0);
        // Compound time: the note on the first eighth and, outside quiet parts, the fifth on the
        // third eighth.
        if (spec.compound) {
            band.bass(band.at(b, 0), midi, 0.6 * len);
            if (energy >= 1)
                band.bass(band.at(b, 2), root + 7, 0.3 * len, 0.4);
        } else if (energy >= 2 && bpb != 3) {
            // Chorus in two or four: two eighths per beat, and beat 0's off-beat is an octave
            // above the root.
            band.bass(band.at(b, 0), midi, 0.45 * len);
            band.bass(band.at(b, 1), k == 0 ? root + 12 : midi, 0.4 * len, 0.4);
        } else {
            // Otherwise one note per beat, held 95 % of the beat when quiet and 80 % in a verse.
            band.bass(band.at(b, 0), midi, (energy == 0 ? 0.95 : 0.8) * len);
        }
    }
}

// One bar of keys and pad, and a lead line in the chorus.
void chordsBar(Band& band, const BandSong& spec, int first, const BandChord& chord, int energy, double barLen)
{
    const int bpb = spec.beatsPerBar, p = band.pulses();
    const std::vector<int> v = voicing(chord);
    // The pad plays in quiet parts and choruses but not in verses, at 0.09 when quiet and 0.05 in
    // a chorus.
    if (energy == 0 || energy >= 2)
        band.pad(band.at(first, 0), v, barLen, energy == 0 ? 0.09 : 0.05);
    if (energy >= 1) {
        for (int k = 0; k < bpb; ++k) {
            const int b = first + k;
            const double len = band.beatLength(b);
            // Keys by meter: compound on the second and third eighths, 3/4 on beats 1 and 2, and
            // 2/4 on the off-beats. Other meters play every beat in the chorus; in a verse they
            // play the odd beats and the even beats' off-beats. Both add the off-beat of beat 3.
            if (spec.compound) {
                band.keys(band.at(b, 1), v, 0.25 * len);
                band.keys(band.at(b, 2), v, 0.25 * len);
            } else if (bpb == 3) {
                if (k > 0)
                    band.keys(band.at(b, 0), v, 0.45 * len);  // oom-pah-pah
            } else if (bpb == 2) {
                band.keys(band.at(b, 1), v, 0.35 * len);  // on the "and"
            } else if (energy >= 2 || k % 2 == 1) {
                band.keys(band.at(b, 0), v, 0.4 * len);
                if (k == 3)
                    band.keys(band.at(b, 1), v, 0.3 * len);
            } else {
                band.keys(band.at(b, 1), v, 0.3 * len);
            }
        }
    }
    if (energy >= 2) {
        for (int k = 0; k < bpb; ++k) {
            const int b = first + k;
            const size_t pick = static_cast<size_t>(std::uniform_int_distribution<int>(0, 2)(band.rng()));
            // One draw per beat picks a triad note (never the seventh) an octave up; the passing
            // tone is the next triad note, and compound time never calls chance() for it.
            band.lead(band.at(b, 0), v[pick] + 12, 0.9 * band.beatLength(b));
            // Now and then a passing chord tone on the off-beat.
            if (!spec.compound && band.chance(0.3))
                band.lead(band.at(b, p - 1), v[(pick + 1) % 3] + 12, 0.4 * band.beatLength(b));
        }
    }
}

}  // namespace

Song makeBandSong(const BandSong& spec)
{
    Song song;
    // At least one beat per bar, so bar lengths and the grid stay defined for a zero beatsPerBar.
    const int bpb = std::max(1, spec.beatsPerBar);
    int totalBars = 0;
    for (const BandPart& p : spec.parts)
        totalBars += p.bars;
    // E.g. the pop song: 38 bars of four beats and no pickup put the held chord on beat 152.
    const int lastBeat = spec.pickupBeats + totalBars * bpb;  // the held last chord

    // Beat times with the drift; two more than the last beat so that every
    // beat has a length.
    std::vector<double> beatTime;
    double t = spec.leadInSeconds;
    // The grid holds count + 1 = lastBeat + 3 times, so beatLength works up to lastBeat + 1. The
    // tempo of beat k is bpm × (1 + drift × k / count): with bpm 100 and 4 %, intervals run from
    // 0.6 s to about 0.577 s.
    const int count = lastBeat + 2;
    for (int k = 0; k <= count; ++k) {
        beatTime.push_back(t);
        t += 60.0 / (spec.bpm * (1.0 + spec.driftPercent / 100.0 * k / count));
    }
    Band band(spec, beatTime);
    // Keeps beats, beatChordRoot and beatChordMinor the same length, one entry per beat, at the
    // unhumanised grid time.
    const auto addBeat = [&](int b, int root, bool minor) {
        song.beats.push_back(toSample(beatTime[static_cast<size_t>(b)]));
        song.beatChordRoot.push_back(root);
        song.beatChordMinor.push_back(minor);
    };

    // The pickup: a snare lead-in and the bass walking up to the first root.
    const BandChord firstChord = spec.parts.empty() ? BandChord {} : spec.parts.front().chords.front();
    for (int k = 0; k < spec.pickupBeats; ++k) {
        band.snare(band.at(k, 0), 0.25 + 0.1 * k);
        // The bass walks up in whole tones to the first root: two pickup beats before C (36) play
        // 32 and 34.
        band.bass(band.at(k, 0), bassRoot(firstChord) - (spec.pickupBeats - k) * 2, 0.8 * band.beatLength(k));
        // Pickup beats carry root -1, having no chord of their own.
        addBeat(k, -1, false);
    }

    int b = spec.pickupBeats;
    BandChord lastChord = firstChord;
    for (size_t pi = 0; pi < spec.parts.size(); ++pi) {
        const BandPart& part = spec.parts[pi];
        song.partStarts.push_back(toSample(beatTime[static_cast<size_t>(b)]));
        // A crash opens every later part that is not quiet.
        if (pi > 0 && part.energy > 0)
            band.crash(band.at(b, 0));
        for (int bar = 0; bar < part.bars; ++bar) {
            // Chords cycle by bar: a four-chord list over eight bars plays twice.
            const BandChord& chord = part.chords[static_cast<size_t>(bar) % part.chords.size()];
            const bool lastBar = bar + 1 == part.bars;
            // The chord after this bar: the next one in the part, else the next part's first, else
            // this one at the song's end, so the last bar's bass approaches on the fifth.
            const BandChord& next =
                !lastBar ? part.chords[static_cast<size_t>(bar + 1) % part.chords.size()]
                         : (pi + 1 < spec.parts.size() ? spec.parts[pi + 1].chords.front() : chord);
            // The bar length comes from the drifting grid; b + bpb is at most lastBeat, so it lies
            // inside the grid.
            const double barLen = beatTime[static_cast<size_t>(b + bpb)] - beatTime[static_cast<size_t>(b)];
            song.downbeats.push_back(toSample(beatTime[static_cast<size_t>(b)]));
            for (int k = 0; k < bpb; ++k)
                addBeat(b + k, chord.root, chord.minor);
            // Only a part's last bar fills, and never the last part's, which the held chord
            // follows.
            const bool fill = part.fill && lastBar && pi + 1 < spec.parts.size();
            drumBar(band, spec, b, part.energy, fill, part.energy == 0);
            // Drums, bass, then chords: this order fixes how the random draws are shared out.
            bassBar(band, spec, b, chord, next, part.energy);
            chordsBar(band, spec, b, chord, part.energy, barLen);
            lastChord = chord;
            b += bpb;
        }
    }

    // The held last chord.
    song.downbeats.push_back(toSample(beatTime[static_cast<size_t>(lastBeat)]));
    // The held chord gets its own downbeat and one beat of truth.
    addBeat(lastBeat, lastChord.root, lastChord.minor);
    // at() of pulse 0 is the exact grid time; the players add the humanised offset.
    const double end = band.at(lastBeat, 0);
    band.kick(end);
    band.crash(end);
    band.bass(end, bassRoot(lastChord), spec.holdSeconds, 0.5);
    band.pad(end, voicing(lastChord), spec.holdSeconds, 0.1);
    band.keys(end, voicing(lastChord), spec.holdSeconds);

    // Room, compressor, noise floor, with half a second of air at the end.
    sounds::master(band.mix, std::move(band.starts), end + spec.holdSeconds + 0.5, spec.reverb, spec.noiseDb,
                   spec.seed + 1000, song);
    return song;
}

}  // namespace testsig
