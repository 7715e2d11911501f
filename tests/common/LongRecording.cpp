/*
 * Builds long test recordings and a project around them. lengthened() stretches a band song by
 * repeating its middle parts. writeLongRecording() renders such songs chapter by chapter and
 * streams their 16-bit samples to a WAV file whose header already states the final frame count.
 * writeLongProject() writes one file per section, or links to the first, and registers each with
 * the engine together with a fixed beat grid. It then sets four bars of each file as a section and
 * saves the project.
 */
#include "LongRecording.h"

#include "BeatGrid.h"
#include "CKRMcore.h"
#include "TestBytes.h"
#include "TestWav.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cmath>

namespace testsig {

BandSong lengthened(const BandSong& spec, double seconds)
{
    if (spec.parts.size() < 3)
        return spec;
    const double beatSeconds = 60.0 / spec.bpm;
    // The time outside the bars: the lead-in, the held last chord and the pickup beats; only what
    // remains is divided into bars.
    const double around = spec.leadInSeconds + spec.holdSeconds + spec.pickupBeats * beatSeconds;
    const int bars =
        std::max(1, static_cast<int>(std::lround((seconds - around) / (spec.beatsPerBar * beatSeconds))));
    const BandPart& last = spec.parts.back();
    BandSong out = spec;
    out.parts.assign(1, spec.parts.front());
    int at = spec.parts.front().bars;
    // The middle parts (indices 1 to size-2) are cycled until they and the last part fill `bars`.
    // For example, a first part of 2 bars, middle parts of 4 and 8, a last part of 2 and bars 12:
    // at goes to 6, then the 8 is trimmed to 12-2-6 = 4, at reaches 10, and the loop stops. The
    // trim is always at least one bar while the loop runs.
    for (size_t i = 0; at + last.bars < bars; ++i) {
        BandPart p = spec.parts[1 + i % (spec.parts.size() - 2)];
        p.bars = std::min(p.bars, bars - last.bars - at);
        at += p.bars;
        out.parts.push_back(p);
    }
    out.parts.push_back(last);
    return out;
}

bool writeLongRecording(const QString& path, const BandSong& spec, double seconds, double chapterSeconds)
{
    // A negative length gives zero frames, so only the header is written.
    const auto frames = static_cast<uint32_t>(std::lround(std::max(0.0, seconds) * 44100.0));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The data size is frames times 4, two channels of two bytes each. The header is written
    // before any audio, so the count must be known from the start.
    const testbytes::Bytes header = testwav::pcm16Header(frames * 4, 2, 44100);
    if (file.write(reinterpret_cast<const char*>(header.data()), qint64(header.size())) !=
        qint64(header.size()))
        return false;
    uint32_t written = 0;
    std::vector<char> block;
    for (unsigned chapter = 0; written < frames; ++chapter) {
        // Each chapter asks for at most the time still missing plus 4 s, so the last chapter
        // renders little beyond the cut.
        BandSong take = lengthened(spec, std::min(chapterSeconds, (frames - written) / 44100.0 + 4.0));
        take.seed = spec.seed + 7919u * chapter;
        // The offset cycles through -2, -1, 0, +1 and +2 % over the chapters, so chapter 0 of a
        // 120 bpm spec plays at 117.6.
        take.bpm = spec.bpm * (1.0 + 0.01 * static_cast<double>(static_cast<int>(chapter % 5) - 2));
        const Song song = makeBandSong(take);
        const uint32_t n = std::min<uint32_t>(frames - written, static_cast<uint32_t>(song.left.size()));
        // A render with no samples would never advance `written`, so it counts as a failure.
        if (n == 0)
            return false;
        block.resize(4 * size_t(n));
        for (uint32_t i = 0; i < n; ++i)
            for (int c = 0; c < 2; ++c) {
                // Through uint16_t the two's-complement bits split into the low byte and then the
                // high byte, the little-endian order WAV stores.
                const auto v = static_cast<uint16_t>(testwav::toPcm16(c == 0 ? song.left[i] : song.right[i]));
                block[4 * size_t(i) + 2 * size_t(c)] = static_cast<char>(v & 0xFF);
                block[4 * size_t(i) + 2 * size_t(c) + 1] = static_cast<char>(v >> 8);
            }
        const auto bytes = static_cast<qint64>(block.size());
        if (file.write(block.data(), bytes) != bytes)
            return false;
        written += n;
    }
    return file.flush();
}

std::vector<int> sectionsOfLongProject(int files)
{
    // Maps each file index to a section number; files past its fifteen entries get no section.
    static const int order[] = {0, 3, 7, 12, 4, 5, 6, 8, 9, 10, 11, 13, 14, 1, 2};
    std::vector<int> out;
    for (int i = 0; i < files && i < int(std::size(order)); ++i)
        out.push_back(order[i]);
    return out;
}

QString writeLongProject(const QString& folder, const BandSong& spec, double seconds, int files, bool linked,
                         QString& projectPath)
{
    if (files < 1 || files > krm::kSectionCount)
        return QString("%1 files: one to fifteen").arg(files);
    const int beatsPerBar = spec.beatsPerBar;
    const double beatSeconds = 60.0 / spec.bpm;
    // Each beat and the point halfway to the next, as a project keeps them;
    // the beats are the onsets, and the end of the audio the last one.
    std::vector<float> beats, onsets;
    // Each beat is pushed with its half-beat point, so beats[2 k] is beat k. Only beats whose next
    // beat still starts before the end are kept.
    for (double t = spec.leadInSeconds; t + beatSeconds < seconds; t += beatSeconds) {
        beats.push_back(float(t));
        beats.push_back(float(t + beatSeconds / 2));
        onsets.push_back(float(t));
    }
    // The end is rounded to a whole 44100 Hz frame, the length writeLongRecording writes.
    onsets.push_back(float(std::lround(seconds * 44100.0) / 44100.0));
    CKRMcore core;
    core.setManualBarsWithManyWaves(true);
    const std::vector<int> sections = sectionsOfLongProject(files);
    const QString first = QDir(folder).filePath("take1.wav");
    for (int i = 0; i < files; ++i) {
        const QString path = QDir(folder).filePath(QString("take%1.wav").arg(i + 1));
        if (i == 0 || !linked) {
            BandSong take = spec;
            take.seed = spec.seed + 101u * unsigned(i);
            if (!writeLongRecording(path, take, seconds))
                return "cannot write " + path;
        } else {
            // QFile::link does not replace an existing file, so any earlier take is removed first.
            QFile::remove(path);
            if (!QFile::link(first, path))
                return "cannot link " + path;
        }
        auto* wave = new WaveInfoRecord;
        wave->path = path.toStdWString();
        wave->beats = beats;
        wave->onsets = onsets;
        wave->beatStep = 1;
        wave->barLength = float(beatsPerBar * beatSeconds);
        wave->tempo = uint32_t(std::lround(spec.bpm));
        if (core.addWavList(wave) != 0) {
            // Only a refused record is deleted here.
            delete wave;
            return "the engine refused " + path;
        }
        // Four bars on the grid, their bar lines as the section's points.
        const int firstBeat = (3 * i + 3) * beatsPerBar;
        const int lastBeat = firstBeat + 4 * beatsPerBar;
        if (2 * lastBeat >= int(beats.size()))
            return QString("%1 s hold too few bars for file %2").arg(seconds).arg(i + 1);
        SectionRecord s;
        s.used = 1;
        s.waveIndex = uint8_t(i);
        s.manualBars = files > 1 ? 1 : 0;
        s.startAdrs = secondsToSamples(beats[size_t(2 * firstBeat)]);
        s.endAdrs = secondsToSamples(beats[size_t(2 * lastBeat)]);
        s.setPointCount(4);
        // Point k is the bar line k + 1 bars after the section start.
        for (size_t k = 0; k < s.barPoints.size(); ++k)
            s.barPoints[k] = secondsToSamples(beats[size_t(2 * (firstBeat + int(k + 1) * beatsPerBar))]);
        if (const uint32_t e = core.setSecInfo(uint8_t(sections[size_t(i)]), s))
            return QString("section %1 refused [%2]").arg(sections[size_t(i)]).arg(e, 0, 16);
    }
    // The meter and tempo are set once, after every section.
    if (core.setTimeSignature(uint8_t(beatsPerBar), 4) != 0 ||
        core.updateTempo(uint32_t(std::lround(spec.bpm))) != 0)
        return "the engine refused the meter or tempo";
    projectPath = QDir(folder).filePath("long.svproj");
    if (const uint32_t e = core.saveProject(projectPath.toStdWString()))
        return QString("cannot save %1 [%2]").arg(projectPath).arg(e, 0, 16);
    return QString();
}

}  // namespace testsig
