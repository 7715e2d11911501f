#pragma once
// Long recordings of our own making for measuring and testing what an
// import does over minutes to an hour of music (a live set, a DJ mix): a
// band song (BandSong.h) lengthened, or a run of chapters of it, each its
// own take, written straight to a WAV file so that an hour of audio never
// has to be in memory at once; and a project of several such recordings
// for the window's tests and benchmarks.
#include "BandSong.h"

#include <QString>

#include <vector>

namespace testsig {

// `spec` made about `seconds` long: its first and last parts kept, the
// parts between repeated in order, the last repeat cut short to fit (its
// fill still in its last bar). A spec of fewer than three parts is kept.
BandSong lengthened(const BandSong& spec, double seconds);

// Writes a 16-bit stereo 44100 Hz WAV file of exactly `seconds` (rounded
// to a frame) made of chapters: `spec` lengthened to `chapterSeconds`,
// chapter after chapter, each with a seed of its own and a tempo up to 2 %
// off the spec's, the last one cut where the recording ends. Only one
// chapter is held in memory. False when the file cannot be written.
bool writeLongRecording(const QString& path, const BandSong& spec, double seconds,
                        double chapterSeconds = 240.0);

// A project of `files` recordings of `spec`, `seconds` each (take1.wav ...
// in `folder`), saved as `folder`/long.svproj. Each file carries the beat
// grid of the spec's tempo, with its beats as onsets and the end of the
// audio as the last onset. Recording i (from 0) holds one section, four
// bars from bar 3 i + 3: the sections of sectionsOfLongProject(), in
// order. With `linked`, takes 2 and up are symbolic links to take 1 (other
// files by their names, one file's bytes on disk). An empty result on
// success; otherwise what failed.
QString writeLongProject(const QString& folder, const BandSong& spec, double seconds, int files, bool linked,
                         QString& projectPath);

// The section each file of writeLongProject holds, by file: Intro 1,
// Main A, Fill In A, Ending 1, Main B, Main C, ...
std::vector<int> sectionsOfLongProject(int files);

}  // namespace testsig
