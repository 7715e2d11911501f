#pragma once
// Where the analysis of an audio file (its wave-info file, ".awi") is kept,
// and when a kept one is still that audio's own.
//
// Places. Beside the audio: its folder, "/", its complete base name and
// ".awi" ("x/take.one.wav" gives "x/take.one.awi"). In the user's cache
// folder: <generic cache location>/Tanvek/Stelvano/analysis/<key>.awi, the
// key being a hash of the absolute audio path. Both are the program's own
// files, which nobody named: they are never written through a link, nor
// over anything but a regular file of this user (SafeSaveFile::Target::Own),
// and the three cache folders are used only as real folders of this user.
//
// Records. The wave-info file holds the audio's file name but nothing that
// tells one take of that name from another, and its format stays as it is.
// So for every audio path the cache folder holds a small record,
// <key>.rec: the absolute audio path, the audio's identity when it was
// analysed (FileIdentity.h: size, both times, a sample of its contents,
// device and inode where the file system keeps them), the place the
// analysis went to, and the identity of that wave-info file as written. A
// kept analysis serves only when its record says it is this audio's, the
// audio and the wave-info file are still exactly as recorded, and the file
// loads, naming this audio's file name (suffix included). Any doubt means a
// fresh analysis: a wave-info file without a record (written by another
// program version, copied in with the audio, or kept where no record could
// be written) is analysed afresh once and then recorded. Nothing depends on
// the order of times, so audio dated ahead of the clock is reused too.
//
// Keeping. Beside the audio where nothing stands at that name, or a
// wave-info file of this user that is empty, damaged or of this very audio
// file; otherwise (a link, a folder, another user's file, the audio itself,
// another take's analysis, a folder that cannot be written) in the cache;
// and where the cache cannot be used either, nowhere: the import still
// succeeds, and the next one analyses again.
#include <QString>

#include "FileIdentity.h"

#include <cstdint>

class CKRMcore;

// The wave-info file beside the audio.
QString waveInfoPathOf(const QString& audioPath);

// The wave-info file kept for the audio in the user's cache folder (the
// folder may not exist yet); empty when the system names no cache location.
QString cachedWaveInfoPathOf(const QString& audioPath);

// The record of the audio's kept analysis, beside the cached one.
QString waveInfoRecordPathOf(const QString& audioPath);

// The kept wave-info file that serves as the analysis of the audio now,
// given its length in sample frames (no beat or onset may lie past its
// end); empty when none does. Out of memory while reading counts as
// serving: the load that follows reports it.
QString servingWaveInfoOf(const QString& audioPath, uint32_t frames);

struct KeptWaveInfo {
    QString path;  // the wave-info file written and recorded; empty: kept nowhere
    QString note;  // for the log: where it was kept, or that it was not, and why
};

// Keeps the analysis of wave 0 of `core` as that of the audio, whose
// identity was `analysed` when the analysis read it: beside it, else in
// the cache, else nowhere (see above). The note goes to the log as well.
KeptWaveInfo keepWaveInfo(CKRMcore& core, const QString& audioPath,
                          const krm::platform::FileIdentity& analysed);

// Records the wave-info file at `waveInfoPath`, one of the audio's two
// places, as the analysis of the audio as it is now, for tools and tests
// that write one themselves. Empty on success, else the reason.
QString recordWaveInfo(const QString& audioPath, const QString& waveInfoPath);
