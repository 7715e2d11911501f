#pragma once
// What an ALSA PCM's definition says about it, read from the configuration
// tree alone: nothing is opened, so no plugin acts (ALSA's file plugin, for
// one, creates and empties its file as soon as its PCM is opened).
//
// Only a chain known from end to end is called one that ends in an output:
// every plugin type on the way is one whose code and whose slave key are
// known here (ALSA's own plugins, the plugins of libasound2-plugins and the
// sound servers' PCMs), every key by which such a type opens another PCM
// is followed like a slave (a52's "slavepcm", the PulseAudio plugin's
// "fallback", asym's playback slave, multi's slaves, ...), none of the
// types is defined anew by the configuration (`pcm_type.<type>` with an
// open function of its own, or a library other than the one in ALSA's
// plugin folder), and no hook, scope, LADSPA folder or rate converter on
// the way loads a library the configuration names. Anything else cannot be
// followed. The helper's children that use this run confined by the kernel
// as well (ChildConfinement.h): a hole in these rules writes no file there.
//
// These rules cover the code a PCM's chain loads. Code the configuration
// loads for itself (a function defined with `func.<name> { lib ... }`,
// `@hooks` with a `hook_func` library) runs as soon as any ALSA program
// reads the configuration: in these children before a rule is applied, and
// in the program's own open of the output the user chose.
#include <QString>
#include <memory>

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
    // The definition cannot be followed: a loop, a plugin type not known
    // here or defined anew by the configuration, a slave that is not where
    // its type keeps it, a chain too deep or too large to follow. It is
    // opened only when chosen.
    Unknown,
    // No PCM of that name is defined.
    Undefined,
    // It is defined, but ALSA cannot evaluate its definition here (a
    // function in it asks for a sound card that is not there, as the
    // cards' own definitions do): ALSA could not open it either.
    Unreadable,
};

// Reads the chains of many PCMs over one snapshot of the ALSA
// configuration, remembering every definition it has followed: a name
// (with its arguments) already followed costs nothing, one met again while
// it is still being followed is a loop, known as one at once. So the cost
// of all the calls together grows with the size of the configuration, not
// with how often its definitions name each other; a bound on the steps of
// one call (names made ever anew by arguments, say) gives Unknown.
//
// Construction takes a reference on the current configuration (reading
// the configuration files when they changed); destruction releases it.
// Not thread-safe: one reader per thread.
class PcmChainReader {
public:
    PcmChainReader();
    ~PcmChainReader();
    PcmChainReader(const PcmChainReader&) = delete;
    PcmChainReader& operator=(const PcmChainReader&) = delete;

    // The chain of the PCM of that name (e.g. "default", "hw:0,0"), through
    // aliases, `pcm_slave` definitions, arguments, `multi`, `asym` and the
    // slaves of every known plugin type. `why`, when given, receives what
    // decided it for a log line ("it loops back to \"sm\"", "its plugin
    // type \"filex\" is not known", ...), empty when nothing is to be said.
    PcmChain classify(const QString& pcmName, QString* why = nullptr);

    // Definitions looked up in the configuration so far (PCMs, slave, type
    // and hook definitions): what the reader's memory saves shows here.
    long lookups() const;

private:
    class Walk;
    std::unique_ptr<Walk> m_walk;
};

// One PCM read with a reader of its own (see PcmChainReader).
PcmChain classifyAlsaPcm(const QString& pcmName, QString* why = nullptr);

// The files of the shared objects loaded in this process now.
QStringList loadedLibraries();

// What an opened PCM shows of the chain ALSA really opened, whatever its
// definition said, from its dump (snd_pcm_dump) and the libraries the open
// loaded (`loaded`, beyond those loaded before). Fails closed: only a dump
// understood from end to end gives EndsInOutput.
//   WritesFile: the file plugin's own words ("File PCM") stand anywhere in
//     the dump, whatever a file name (or any other name) holds: line
//     breaks, text that looks like another level, the words themselves
//     (`why` names the file as far as the dump shows it, on one line).
//   Unknown: the dump is empty; the open loaded a library of a folder that
//     is not the system's alone (the library, or a folder above it, belongs
//     to someone other than root or others may write in it), as the
//     reader's rules would not have it; or a level of the dump (the dump's
//     first line, and each line that begins with a parent's "Slave: " or
//     "Slave #<n>: ", after any "Plug PCM: ") is not one that a plugin type
//     known here begins with, or is missing.
// A confined child's file plugin opens without its file (the kernel refuses
// it), and a library of the user's cannot write there: only this tells
// such a check apart.
PcmChain chainAsOpened(const QString& dump, const QStringList& loaded, QString* why = nullptr);

// For a test of the children's confinement: from now on this process's
// readers call every chain that writes a file or cannot be followed one
// that ends in an output (their reason says so), so the listing checks it,
// and chainAsOpened takes the libraries an open loaded from anywhere and
// levels not known here (a test's own plugin module): ALSA's file plugin on
// the opened chain, or a dump that shows nothing, still keeps a check from
// vouching for it.
void trustEveryChainForTests();

// For log lines: "ends in ALSA's null plugin", ...; with `why` (from
// classify) appended in brackets when it is not empty.
QString describeChain(PcmChain chain);
QString describeChain(PcmChain chain, const QString& why);

}  // namespace krm::platform
