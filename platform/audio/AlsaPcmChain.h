#pragma once
// What an ALSA PCM's definition says about it, read from the configuration
// tree alone: nothing is opened, so no plugin acts (ALSA's file plugin, for
// one, creates and empties its file as soon as its PCM is opened).
#include <QString>

namespace krm::platform {

enum class PcmChain {
    // Ends in a device or a server of some kind: only opening it tells
    // whether it plays (the listing's probe does that in a child process).
    EndsInOutput,
    // Every way through ends in ALSA's null plugin, which takes samples
    // unpaced: it never plays in real time.
    EndsInNull,
    // A `file` plugin lies on the way: opening it creates or empties a file.
    WritesFile,
    // The definition cannot be followed (too deep, a slave that is not
    // there, a plugin without a type): it is opened only when chosen.
    Unknown,
    // No PCM of that name is defined.
    Undefined,
};

// Follows the PCM of that name (e.g. "default", "hw:0,0") through its
// slaves in the current ALSA configuration (aliases, `pcm_slave`
// definitions, arguments, `multi` and `asym` included). Any thread; the
// callers serialise it.
PcmChain classifyAlsaPcm(const QString& pcmName);

// For log lines: "ends in the null plugin", ...
QString describeChain(PcmChain chain);

}  // namespace krm::platform
