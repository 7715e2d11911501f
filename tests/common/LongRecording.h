#pragma once
// Long recordings of our own making for the window tests and benchmarks
// that need minutes or an hour of music: a 32-second song of drums, bass
// and chords (testsig::makeSong, 120 BPM, two parts) played over and over
// to the length asked for, written as a 16-bit stereo 44100 Hz WAV file in
// pieces (an hour is 635 MB and never held in memory), with its beats and
// onsets repeated alike. Nothing is checked in: every file is made by the
// run that uses it.
#include <QString>

#include <cstdint>
#include <vector>

namespace longrec {

struct Recording {
    QString path;
    uint32_t frames = 0;
    std::vector<float> beats;   // half-beat pulses in seconds (beat step 1), as a project keeps them
    std::vector<float> onsets;  // seconds, ascending; the last is the end of the audio
};

// Writes `seconds` of the repeated song to `path`. An empty result on
// success; otherwise what failed.
QString writeRecording(const QString& path, double seconds, Recording& made);

// A project of `files` recordings of `seconds` each (take1.wav ...) in
// `folder`, saved as `folder`/long.svproj. Recording i (from 0) holds one
// section, four bars from bar 3 i + 3: the sections of sectionsOfProject(),
// in order. With `linked`, takes 2 and up are symbolic links to take 1 (other
// files by their names, one file's bytes on disk). An empty result on
// success; otherwise what failed.
QString writeProject(const QString& folder, double seconds, int files, bool linked, QString& projectPath);

// The section each file of writeProject holds, by file: Intro 1, Main A,
// Fill In A, Ending 1, Main B, Main C, ...
std::vector<int> sectionsOfProject(int files);

}  // namespace longrec
