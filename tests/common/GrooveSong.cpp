#include "GrooveSong.h"

#include "BandSounds.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace testsig {

namespace {

using sounds::hit;
using sounds::note;

// The players of a groove: the band's, with instruments of their own.
class GroovePlayers : public sounds::Players {
public:
    explicit GroovePlayers(const GrooveSong& spec) : Players(spec.seed, spec.humaniseMs) { }

    void clap(double t, double gain) { play(hit(0.2, 0.035, 0.8, 0.0, 0.0, rng()), t, gain, -0.1); }
    void hat(double t, bool open, double gain)
    {
        play(hit(open ? 0.3 : 0.06, open ? 0.11 : 0.015, 1.0, 0.0, 0.0, rng()), t, gain, 0.4);
    }
    // A held bass note.
    void bass(double t, int midi, double seconds, double gain)
    {
        play(note(midiToHz(midi), seconds, {1.0, 0.6, 0.3, 0.15, 0.08}, 0.01, 0.9, 0.5), t, gain, 0.0);
    }
    // A short plucked bass note.
    void pluck(double t, int midi, double seconds, double gain)
    {
        play(note(midiToHz(midi), seconds, {1.0, 0.7, 0.5, 0.3, 0.2}, 0.003, 0.12, 0.2), t, gain, 0.0);
    }
    void pad(double t, const std::vector<int>& midi, double seconds, double gain)
    {
        for (int m : midi)
            play(note(midiToHz(m), seconds, {1.0, 0.5, 0.33, 0.25, 0.2, 0.16}, 0.12, 2.5, 0.6), t, gain, 0.1);
    }
    // Piano and brass together: many partials, so the attack is bright
    // from 1 to 4 kHz, and a short decay.
    void stab(double t, const std::vector<int>& midi, double gain)
    {
        static const std::vector<double> brass {1.0,  0.9, 0.8,  0.7, 0.6,  0.5,
                                                0.45, 0.4, 0.35, 0.3, 0.25, 0.2};
        for (int m : midi) {
            play(note(midiToHz(m), 0.25, brass, 0.002, 0.09, 0.08), t, gain, -0.25);
            play(note(midiToHz(m + 12), 0.2, {1.0, 0.5, 0.3}, 0.002, 0.06, 0.0), t, 0.5 * gain, 0.3);
        }
    }
    // A muted guitar chop: a bright chord an octave up, gone in a tenth of a
    // second, with the scrape of the pick.
    void chop(double t, const std::vector<int>& midi, double gain)
    {
        static const std::vector<double> guitar {1.0, 0.7, 0.6, 0.5, 0.4, 0.3, 0.25, 0.2};
        for (int m : midi)
            play(note(midiToHz(m + 12), 0.12, guitar, 0.001, 0.04, 0.0), t, gain, 0.45);
        play(hit(0.03, 0.006, 0.9, 0.0, 0.0, rng()), t, 0.6 * gain, 0.45);
    }
};

// One bar from beat time `t0` (beats `beat` seconds long) in the song's
// groove; `next` is the chord of the following bar, null for the last bar
// (the held last chord follows).
void playBar(GroovePlayers& p, const GrooveSong& spec, double t0, double beat, const BandChord& chord,
             const BandChord* next)
{
    const int bpb = spec.beatsPerBar;
    const double bar = bpb * beat;
    const std::vector<int> v = voicing(chord);
    const auto at = [&](int k, double eighth) { return t0 + (k + 0.5 * eighth) * beat; };
    switch (spec.groove) {
    case Groove::Stabs: {
        // The bass and the pad of this bar began with the previous bar's
        // push; the next chord is pushed an eighth early.
        for (int k = 0; k < bpb; ++k)
            p.stab(at(k, 0), v, 0.16);
        if (!next)
            break;
        const std::vector<int> vn = voicing(*next);
        if (next->root != chord.root || next->minor != chord.minor) {
            const double push = at(bpb - 1, 1);
            p.stab(push, vn, 0.1);
            p.bass(push, bassRoot(*next), bar + 0.5 * beat, 0.45);
            p.pad(push, vn, bar + 0.5 * beat, 0.06);
        } else {
            p.bass(t0 + bar, bassRoot(*next), bar, 0.45);
            p.pad(t0 + bar, vn, bar, 0.06);
        }
        break;
    }
    case Groove::BackBeat:
        p.pad(at(0, 0), v, bar, 0.04);
        for (int k = 0; k < bpb; ++k) {
            if (k % 2 == 0)
                p.kick(at(k, 0), 0.75);
            else
                p.snare(at(k, 0), 0.45);
            p.hat(at(k, 0), false, 0.12);
            p.hat(at(k, 1), false, 0.08);
            if (k % 2 == 1)
                p.snare(at(k, 0), 0.2);
            p.bass(at(k, 0), bassRoot(chord) + (k == bpb / 2 ? 7 : 0), 0.8 * beat, 0.5);
            if (k % 2 == 1)
                p.keys(at(k, 0), v, 0.4 * beat, 0.12);
        }
        break;
    case Groove::FourOnTheFloor:
        p.pad(at(0, 0), v, bar, 0.06);
        for (int k = 0; k < bpb; ++k) {
            p.kick(at(k, 0), 0.8);
            if (k % 2 == 1)
                p.clap(at(k, 0), 0.25);
            p.hat(at(k, 1), true, 0.16);
            p.pluck(at(k, 1), bassRoot(chord) + (k % 2 == 1 ? 12 : 0), 0.4 * beat, 0.5);
        }
        break;
    case Groove::OffBeatChops:
        for (int k = 0; k < bpb; ++k) {
            if (k % 2 == 0) {
                p.kick(at(k, 0), 0.45);
                p.bass(at(k, 0), bassRoot(chord) + (k == 0 ? 0 : 7), 1.5 * beat, 0.3);
            }
            p.chop(at(k, 1), v, 0.22);
        }
        break;
    case Groove::EighthFigures: {
        const bool change = next && (next->root != chord.root || next->minor != chord.minor);
        p.kick(at(0, 0), 0.35);
        for (int k = 0; k < bpb; ++k) {
            // The whole chord on the beat, its upper notes between; the
            // next chord arrives on the bar's last off-beat.
            const std::vector<int> right = change && k == bpb - 1 ? voicing(*next) : v;
            p.keys(at(k, 0), v, 0.45 * beat, 0.16);
            p.keys(at(k, 1), std::vector<int>(right.begin() + 1, right.end()), 0.45 * beat, 0.12);
            p.hat(at(k, 0), false, 0.12);
            p.hat(at(k, 1), false, 0.08);
            p.pluck(at(k, 0), bassRoot(chord), 0.45 * beat, 0.5);
            if (k > 0)
                p.pluck(at(k, 1), bassRoot(chord) + 12, 0.4 * beat, 0.4);
        }
        break;
    }
    }
}

}  // namespace

const char* grooveName(Groove g)
{
    switch (g) {
    case Groove::Stabs:
        return "stabs";
    case Groove::BackBeat:
        return "back beat";
    case Groove::FourOnTheFloor:
        return "four on the floor";
    case Groove::OffBeatChops:
        return "off-beat chops";
    case Groove::EighthFigures:
        return "eighth figures";
    }
    return "?";
}

Song makeGrooveSong(const GrooveSong& spec)
{
    const int bpb = std::max(1, spec.beatsPerBar);
    const double beat = 60.0 / spec.bpm;
    const double lead = 0.2;
    const auto beatTime = [&](int b) { return lead + b * beat; };
    const size_t n = std::max<size_t>(1, spec.chords.size());
    const auto chordOf = [&](int bar) {
        // Bar 0 is the bar before the first whole bar; it plays the last
        // chord of the round.
        return spec.chords.empty() ? BandChord {} : spec.chords[(static_cast<size_t>(bar) + n - 1) % n];
    };

    GroovePlayers p(spec);
    const int lastBar = spec.bars;  // bars 0 .. lastBar, then the held chord
    // The pushed changes play their bass and pad from the bar before; the
    // first bar's own begin with it.
    if (spec.groove == Groove::Stabs) {
        const BandChord first = chordOf(0);
        p.bass(beatTime(0), bassRoot(first), bpb * beat, 0.45);
        p.pad(beatTime(0), voicing(first), bpb * beat, 0.06);
    }
    for (int bar = 0; bar <= lastBar; ++bar) {
        const BandChord next = chordOf(bar + 1);
        playBar(p, spec, beatTime(bar * bpb), beat, chordOf(bar), bar < lastBar ? &next : nullptr);
    }
    const int endBeat = (lastBar + 1) * bpb;
    const double end = beatTime(endBeat);
    const BandChord last = chordOf(lastBar);
    p.kick(end, 0.6);
    p.bass(end, bassRoot(last), spec.holdSeconds, 0.45);
    p.pad(end, voicing(last), spec.holdSeconds, 0.08);
    p.keys(end, voicing(last), spec.holdSeconds, 0.1);

    // The cut: the audio starts `startBeats` before bar 1.
    const double cut = beatTime(bpb) - std::clamp(spec.startBeats, 0.0, static_cast<double>(bpb)) * beat;
    const int64_t cutAt = toSample(cut);
    Song song;
    for (int b = 0; b <= endBeat; ++b) {
        const int64_t s = toSample(beatTime(b)) - cutAt;
        if (s < 0)
            continue;
        const BandChord c = chordOf(std::min(b / bpb, lastBar));
        song.beats.push_back(s);
        song.beatChordRoot.push_back(c.root);
        song.beatChordMinor.push_back(c.minor);
        if (b % bpb == 0)
            song.downbeats.push_back(s);
    }
    song.partStarts.push_back(toSample(beatTime(bpb)) - cutAt);

    for (std::vector<float>* ch : {&p.mix.l, &p.mix.r})
        ch->erase(ch->begin(), ch->begin() + std::min<int64_t>(cutAt, static_cast<int64_t>(ch->size())));
    std::vector<int64_t> starts;
    for (int64_t s : p.starts)
        if (s >= cutAt)
            starts.push_back(s - cutAt);
    sounds::master(p.mix, std::move(starts), end - cut + spec.holdSeconds + 0.3, spec.reverb, spec.noiseDb,
                   spec.seed + 1000, song);
    return song;
}

}  // namespace testsig
