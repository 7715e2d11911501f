#include "LongRecording.h"

#include "CKRMcore.h"
#include "Signals.h"
#include "TestProject.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace longrec {

namespace {

constexpr double kRate = 44100.0;
constexpr double kBpm = 120.0;
constexpr int kBeatsPerBar = 4;
constexpr int kSongBars = 16;  // 32 s at 120 BPM: whole beats, so the grid runs on across repeats

// The repeated song: an intro without drums, then a part with off-beat
// stabs, and no ring-out, so that one play runs into the next.
const testsig::Song& loopSong()
{
    static const testsig::Song song = [] {
        testsig::SongSpec spec;
        spec.bpm = kBpm;
        spec.beatsPerBar = kBeatsPerBar;
        spec.tailSeconds = 0.0;
        testsig::SongPart intro;
        intro.name = "intro";
        intro.bars = 4;
        intro.chords = {{9, true, false}, {4, false, false}};
        intro.drums = false;
        testsig::SongPart main;
        main.name = "main";
        main.bars = kSongBars - intro.bars;
        main.chords = {{0, false, false}, {5, false, false}, {7, false, true}, {0, false, false}};
        main.stabs = true;
        spec.parts = {intro, main};
        testsig::Song s = testsig::makeSong(spec);
        const size_t frames = size_t(std::lround(kSongBars * kBeatsPerBar * 60.0 / kBpm * kRate));
        s.left.resize(frames, 0.0f);
        s.right.resize(frames, 0.0f);
        return s;
    }();
    return song;
}

void putLe16(std::vector<char>& to, size_t at, uint16_t v)
{
    to[at] = char(v & 0xFF);
    to[at + 1] = char(v >> 8);
}

void putLe32(std::vector<char>& to, size_t at, uint32_t v)
{
    for (size_t i = 0; i < 4; ++i)
        to[at + i] = char((v >> (8 * i)) & 0xFF);
}

std::vector<char> canonicalHeader(uint32_t frames)
{
    std::vector<char> h(44, '\0');
    const uint32_t data = frames * 4;
    std::memcpy(h.data(), "RIFF", 4);
    putLe32(h, 4, 36 + data);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putLe32(h, 16, 16);
    putLe16(h, 20, 1);
    putLe16(h, 22, 2);
    putLe32(h, 24, 44100);
    putLe32(h, 28, 44100 * 4);
    putLe16(h, 32, 4);
    putLe16(h, 34, 16);
    std::memcpy(h.data() + 36, "data", 4);
    putLe32(h, 40, data);
    return h;
}

// One play of the song as little-endian 16-bit stereo frames.
const std::vector<char>& loopPcm()
{
    static const std::vector<char> pcm = [] {
        const testsig::Song& s = loopSong();
        std::vector<char> bytes(s.left.size() * 4, '\0');
        const auto sample = [](float v) {
            return uint16_t(int16_t(std::lround(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
        };
        for (size_t i = 0; i < s.left.size(); ++i) {
            putLe16(bytes, 4 * i, sample(s.left[i]));
            putLe16(bytes, 4 * i + 2, sample(s.right[i]));
        }
        return bytes;
    }();
    return pcm;
}

float toSeconds(int64_t frame)
{
    return float(double(frame) / kRate);
}

}  // namespace

QString writeRecording(const QString& path, double seconds, Recording& made)
{
    made = Recording();
    made.path = path;
    made.frames = uint32_t(std::lround(seconds * kRate));
    const testsig::Song& song = loopSong();
    const std::vector<char>& pcm = loopPcm();
    const int64_t loopFrames = int64_t(song.left.size());

    QFile file(path);
    const std::vector<char> header = canonicalHeader(made.frames);
    if (!file.open(QIODevice::WriteOnly) || file.write(header.data(), qint64(header.size())) != 44)
        return "cannot write " + path;
    for (int64_t at = 0; at < int64_t(made.frames); at += loopFrames) {
        const int64_t n = std::min<int64_t>(loopFrames, int64_t(made.frames) - at);
        if (file.write(pcm.data(), n * 4) != n * 4)
            return "cannot write " + path;
    }
    file.close();

    // Beats on the song's grid, which runs on across the repeats; each beat
    // and the point halfway to the next, as a project keeps them.
    std::vector<int64_t> beats;
    for (int64_t at = 0; at < int64_t(made.frames); at += loopFrames) {
        for (int64_t b : song.beats) {
            if (at + b < int64_t(made.frames))
                beats.push_back(at + b);
        }
        for (int64_t o : song.onsets) {
            if (at + o < int64_t(made.frames))
                made.onsets.push_back(toSeconds(at + o));
        }
    }
    for (size_t k = 0; k < beats.size(); ++k) {
        made.beats.push_back(toSeconds(beats[k]));
        if (k + 1 < beats.size())
            made.beats.push_back(toSeconds((beats[k] + beats[k + 1]) / 2));
    }
    std::sort(made.onsets.begin(), made.onsets.end());
    made.onsets.erase(std::unique(made.onsets.begin(), made.onsets.end()), made.onsets.end());
    // The view spans the audio up to its last onset.
    const float end = toSeconds(made.frames);
    if (made.onsets.empty() || made.onsets.back() < end)
        made.onsets.push_back(end);
    return QString();
}

std::vector<int> sectionsOfProject(int files)
{
    static const int order[] = {0, 3, 7, 12, 4, 5, 6, 8, 9, 10, 11, 13, 14, 1, 2};
    std::vector<int> out;
    for (int i = 0; i < files && i < int(std::size(order)); ++i)
        out.push_back(order[i]);
    return out;
}

QString writeProject(const QString& folder, double seconds, int files, bool linked, QString& projectPath)
{
    if (files < 1 || files > krm::kSectionCount)
        return QString("%1 files: one to fifteen").arg(files);
    CKRMcore core;
    core.setManualBarsWithManyWaves(true);
    const std::vector<int> sections = sectionsOfProject(files);
    Recording first;
    for (int i = 0; i < files; ++i) {
        const QString path = QDir(folder).filePath(QString("take%1.wav").arg(i + 1));
        Recording r;
        if (i == 0 || !linked) {
            if (const QString why = writeRecording(path, seconds, r); !why.isEmpty())
                return why;
            if (i == 0)
                first = r;
        } else {
            QFile::remove(path);
            if (!QFile::link(first.path, path))
                return "cannot link " + path;
            r = first;
            r.path = path;
        }
        auto* wave = new WaveInfoRecord;
        wave->path = r.path.toStdWString();
        wave->beats = r.beats;
        wave->onsets = r.onsets;
        wave->beatStep = 1;
        wave->barLength = float(kBeatsPerBar * 60.0 / kBpm);
        wave->tempo = uint32_t(kBpm);
        if (core.addWavList(wave) != 0) {
            delete wave;
            return "the engine refused " + path;
        }
        const int firstBeat = (2 + 3 * i) * kBeatsPerBar;
        if (2 * (firstBeat + 4 * kBeatsPerBar) >= int(r.beats.size()))
            return QString("%1 s hold too few bars for file %2").arg(seconds).arg(i + 1);
        SectionRecord s =
            testproject::sectionOver(r.beats, firstBeat, firstBeat + 4 * kBeatsPerBar, kBeatsPerBar);
        s.waveIndex = uint8_t(i);
        s.manualBars = files > 1 ? 1 : 0;
        if (const uint32_t e = core.setSecInfo(uint8_t(sections[size_t(i)]), s))
            return QString("section %1 refused [%2]").arg(sections[size_t(i)]).arg(e, 0, 16);
    }
    if (core.setTimeSignature(kBeatsPerBar, 4) != 0 || core.updateTempo(uint32_t(kBpm)) != 0)
        return "the engine refused the meter or tempo";
    projectPath = QDir(folder).filePath("long.svproj");
    if (const uint32_t e = core.saveProject(projectPath.toStdWString()))
        return QString("cannot save %1 [%2]").arg(projectPath).arg(e, 0, 16);
    return QString();
}

}  // namespace longrec
