#pragma once
// ALSA playback: interleaved S16_LE stereo with ALSA's resampling allowed,
// two periods of the block size; silence fills the buffer first, then the
// stream's thread writes the pulled blocks, recovering from underruns. A
// write error that recovery cannot mend, or an output that takes no sample
// for a while (e.g. its server went away), ends the stream with a failure
// report. The stream's whole life runs on its own thread (SinkStream.h), so
// an output whose writes block never holds the caller.
#include "PcmPlayback.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace krm::platform {

// Playback on the PCM of that ALSA name (e.g. "default", "hw:0,0").
std::unique_ptr<PcmPlayback> makeAlsaPlayback(const QString& pcmName);

// The format an output must take to be offered: blocks of 2048 frames of
// 16-bit stereo at 44100 Hz.
constexpr int kProbeFrames = 2048;
constexpr double kProbeRate = 44100.0;

// True when the PCM opens for playback within the open's time limit, takes
// the probe format (directly or through ALSA's conversion) and plays in real
// time (its chain does not end in ALSA's null plugin, which takes samples
// unpaced). The PCM is closed again.
bool alsaPcmCanPlay(const QString& pcmName);

// The PCMs that can play now, in the order they are offered to the user:
// "default" first, then the playback hints of the ALSA configuration, with
// "null" and repeated names left out; each is checked by alsaPcmCanPlay.
QStringList alsaPlaybackPcmNames();

// The ordering rule of alsaPlaybackPcmNames on given hint names and a given
// probe (the probe is asked once per candidate that survives the filters).
QStringList orderPlaybackPcmNames(const QStringList& hintNames,
                                  const std::function<bool(const QString&)>& opens);

}  // namespace krm::platform
