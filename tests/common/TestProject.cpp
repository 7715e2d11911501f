/*
 * Builds a test song, writes it as 16-bit stereo PCM into a WAV file, and derives from its beats a
 * half-beat list and a sorted onset list. It registers that wave with a fresh engine core, assigns
 * two sections cut on bar lines, and saves the project, filling `Made` along the way.
 * `writeWaveInfo` needs the saved project, so it runs after `writeProject`. Every function returns
 * an empty string on success, or a message naming the step that failed.
 */
#include "TestProject.h"

#include "BeatGrid.h"
#include "CKRMcore.h"
#include "Signals.h"
#include "WavFile.h"
#include "WaveInfoStore.h"

#include <QDir>

#include <algorithm>
#include <cmath>

namespace testproject {

namespace {

// Little-endian 16-bit stereo frames of `left` and `right`, `frames` long.
std::vector<uint8_t> pcmBytes(const std::vector<float>& left, const std::vector<float>& right,
                              uint32_t frames)
{
    // Four bytes per frame, two channels of two bytes each.
    std::vector<uint8_t> bytes(size_t(frames) * 4);
    const auto put = [&](size_t at, float v) {
        // The sample is clamped, then scaled. For example, 0.5 gives lround(16383.5) = 16384, and
        // -1 gives -32767, which is stored as 0x01 then 0x80.
        const int s = int(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
        bytes[at] = uint8_t(s & 0xFF);
        bytes[at + 1] = uint8_t((s >> 8) & 0xFF);
    };
    for (uint32_t i = 0; i < frames; ++i) {
        // A channel shorter than `frames` is padded with silence.
        put(size_t(i) * 4, i < left.size() ? left[i] : 0.0f);
        put(size_t(i) * 4 + 2, i < right.size() ? right[i] : 0.0f);
    }
    return bytes;
}

float seconds(int64_t sample)
{
    // Dividing in double before narrowing keeps precision for large sample positions.
    return float(double(sample) / krm::kSampleRate);
}

}  // namespace

SectionRecord sectionOver(const std::vector<float>& halfBeats, int firstBeat, int lastBeat, int beatsPerBar)
{
    SectionRecord s;
    s.used = 1;
    s.waveIndex = 0;
    // Beat k is entry 2k of the half-beat list, so beat 8 reads entry 16.
    s.startAdrs = secondsToSamples(halfBeats[size_t(2 * firstBeat)]);
    s.endAdrs = secondsToSamples(halfBeats[size_t(2 * lastBeat)]);
    // One point per whole bar: beats 8 to 24 at 4 per bar give 4. With whole bars, the last bar
    // line falls on `lastBeat` itself.
    s.setPointCount(uint16_t((lastBeat - firstBeat) / beatsPerBar));
    for (size_t k = 0; k < s.barPoints.size(); ++k)
        s.barPoints[k] = secondsToSamples(halfBeats[size_t(2 * (firstBeat + int(k + 1) * beatsPerBar))]);
    return s;
}

namespace {

// Clicks on every beat in both channels, as a song whose beats and onsets
// are the clicks.
testsig::Song clickSong(double bpm, double seconds)
{
    const testsig::Signal clicks = testsig::clickTrack(bpm, seconds, 0.3f, 256);
    testsig::Song song;
    song.left = song.right = clicks.samples;
    song.beats = song.onsets = clicks.events;
    return song;
}

}  // namespace

QString writeProject(const QString& folder, const Options& options, Made& made)
{
    constexpr int kBeatsPerBar = 4;
    // At 120 BPM a bar lasts 2 s.
    const double barSeconds = 60.0 / options.bpm * kBeatsPerBar;
    testsig::SongSpec spec;
    spec.bpm = options.bpm;
    spec.beatsPerBar = kBeatsPerBar;
    spec.tailSeconds = 1.0;
    // The default 20 s song, less the 1 s tail, holds floor(19 / 2) = 9 bars.
    const int bars = int(std::floor((options.seconds - spec.tailSeconds) / barSeconds));
    // Main A ends on the first beat of bar 7.
    if (bars < 7)
        return QString("a song of %1 s holds %2 bars; the sections need 7").arg(options.seconds).arg(bars);
    testsig::SongPart intro;
    intro.name = "intro";
    intro.bars = 2;
    intro.chords = {{9, true, false}, {4, false, false}};
    intro.drums = false;
    testsig::SongPart main;
    main.name = "main";
    // Main fills every bar after the two intro bars.
    main.bars = bars - 2;
    main.chords = {{0, false, false}, {5, false, false}, {7, false, true}, {0, false, false}};
    main.stabs = true;
    spec.parts = {intro, main};
    const testsig::Song song =
        options.clickSong ? clickSong(options.bpm, options.seconds) : testsig::makeSong(spec);

    // Cleared first because the beat and onset lists below are only appended to.
    made = Made();
    made.frames = uint32_t(std::lround(options.seconds * krm::kSampleRate));
    made.wavPath = QDir(folder).filePath("song.wav");
    made.projectPath = QDir(folder).filePath("song.svproj");
    const std::vector<uint8_t> pcm = pcmBytes(song.left, song.right, made.frames);
    if (writeWavFile(made.wavPath, pcm.data(), uint32_t(pcm.size())) != 0)
        return "cannot write " + made.wavPath;

    // The beat list holds half beats: each beat, then the point halfway to
    // the next.
    for (size_t k = 0; k < song.beats.size(); ++k) {
        // n beats give 2n - 1 entries, since the last beat has no halfway point after it.
        made.beats.push_back(seconds(song.beats[k]));
        if (k + 1 < song.beats.size())
            made.beats.push_back(seconds((song.beats[k] + song.beats[k + 1]) / 2));
    }
    for (int64_t onset : song.onsets) {
        // Onsets past the end of the WAV file are dropped.
        if (onset < int64_t(made.frames))
            made.onsets.push_back(seconds(onset));
    }
    std::sort(made.onsets.begin(), made.onsets.end());
    // Duplicates are removed after conversion to seconds, so the list stays strictly ascending.
    made.onsets.erase(std::unique(made.onsets.begin(), made.onsets.end()), made.onsets.end());
    if (options.beatEntries > 0) {
        // The requested count must be strictly below the entries available.
        if (options.beatEntries >= made.beats.size())
            return QString("the song has only %1 beat entries").arg(made.beats.size());
        made.beats.resize(options.beatEntries);
        // The cut-off lies `lastOnsetGap` frames past the last kept entry; at 44100 Hz, 1576
        // frames is about 36 ms. Later onsets are removed, and the cut-off itself becomes the last
        // onset.
        const float end = seconds(int64_t(secondsToSamples(made.beats.back())) + options.lastOnsetGap);
        while (!made.onsets.empty() && made.onsets.back() >= end)
            made.onsets.pop_back();
        made.onsets.push_back(end);
    }

    CKRMcore core;
    // Deleted here only when the core refuses it.
    auto* wave = new WaveInfoRecord;
    wave->path = made.wavPath.toStdWString();
    wave->beats = made.beats;
    wave->onsets = made.onsets;
    wave->beatStep = 1;
    wave->barLength = float(barSeconds);
    wave->tempo = uint32_t(std::lround(options.bpm));
    if (core.addWavList(wave) != 0) {
        delete wave;
        return "the engine refused the wave";
    }
    // A project tempo of 0 falls back to the song's BPM.
    const double tempo = options.projectTempo > 0.0 ? options.projectTempo : options.bpm;
    if (core.setTimeSignature(kBeatsPerBar, 4) != 0 || core.updateTempo(uint32_t(std::lround(tempo))) != 0)
        return "the engine refused the meter or tempo";
    // Intro covers beats 0 to 8 (bars 1 and 2). Main covers beats 8 to 24 and ends on the first
    // beat of bar 7, which is why 7 bars are required above.
    const SectionRecord introSection = sectionOver(made.beats, 0, 2 * kBeatsPerBar, kBeatsPerBar);
    const SectionRecord mainSection =
        sectionOver(made.beats, 2 * kBeatsPerBar, 6 * kBeatsPerBar, kBeatsPerBar);
    // Engine codes are reported in hexadecimal.
    if (const uint32_t r = core.setSecInfo(0, introSection))
        return QString("Intro 1 refused [%1]").arg(r, 0, 16);
    if (const uint32_t r = core.setSecInfo(3, mainSection))
        return QString("Main A refused [%1]").arg(r, 0, 16);
    made.introStart = introSection.startAdrs;
    made.introEnd = introSection.endAdrs;
    made.mainStart = mainSection.startAdrs;
    made.mainEnd = mainSection.endAdrs;
    if (const uint32_t r = core.saveProject(made.projectPath.toStdWString()))
        return QString("cannot save %1 [%2]").arg(made.projectPath).arg(r, 0, 16);
    return QString();
}

QString writeEmptyProject(const QString& path)
{
    CKRMcore core;
    if (const uint32_t r = core.saveProject(path.toStdWString()))
        return QString("cannot save %1 [%2]").arg(path).arg(r, 0, 16);
    return QString();
}

QString writeWaveInfo(const Made& made)
{
    CKRMcore core;
    // The project is reloaded from disk, so the analysis file reflects what was actually saved.
    if (const uint32_t r = core.loadProject(made.projectPath.toStdWString()))
        return QString("cannot open %1 [%2]").arg(made.projectPath).arg(r, 0, 16);
    const QString awi = waveInfoPathOf(made.wavPath);
    if (const uint32_t r = core.saveAwi(awi.toStdWString(), 0))
        return QString("cannot write %1 [%2]").arg(awi).arg(r, 0, 16);
    // Recorded as the song's own analysis, as an import would: an unrecorded
    // one is analysed afresh.
    const QString why = recordWaveInfo(made.wavPath, awi);
    return why.isEmpty() ? QString() : QString("cannot record %1: %2").arg(awi, why);
}

}  // namespace testproject
