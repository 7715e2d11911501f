#pragma once
// Reading the ALSA configuration for the list of outputs, out of the
// program's process. ALSA's own hint code and the evaluation of a PCM's
// definition may abort (a fixed buffer that a long PCM name overflows, an
// assertion that a slip in a configuration function trips), hang (a
// function that reads a named pipe nobody writes) or take long (a chain
// that names itself many times over): in the program any of them would
// end or hold it. So children of the helper program (PcmProbe.h) do the
// reading and tell the parent what they found, line by line, within
// bounds on time and bytes:
//
//   --hints    the playback PCMs of ALSA's hint listing;
//   --defined  when that fails, the configuration's own top-level PCM
//              definitions that show a hint, read from the tree as it is
//              written (no function evaluated, no hint code run);
//   --chains   each name's chain (AlsaPcmChain.h), one verdict per name as
//              soon as it is read: a crash or a hang at one name costs only
//              that name, and a fresh child reads the rest.
#include "AlsaPcmChain.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <cstdio>

namespace krm::platform {

// The whole reading: hint listing (or its stand-in) and chains.
constexpr std::chrono::milliseconds kListReadTime {5000};
// Of that, the hint listing's share, and its stand-in's.
constexpr std::chrono::milliseconds kHintListTime {2000};
constexpr std::chrono::milliseconds kDefinedListTime {1000};
// The longest a chain reading may take over one name (a child's start
// and its reading of the configuration included) before it is cut.
constexpr std::chrono::milliseconds kChainStepTime {1500};
// PCMs offered at most ("default" included), the longest name taken, and
// how many chain readings may be started in one listing.
constexpr int kMaxListedPcms = 256;
constexpr int kMaxPcmNameBytes = 4096;
constexpr int kMaxChainChildren = 16;

// What the configuration says of one PCM up for listing.
struct ConfiguredPcm {
    enum class Read {
        Done,     // `chain` holds its chain
        Crashed,  // reading its definition crashed or went wrong: never offered
        Unread,   // not read in time (or not at all): offered unchecked
    };
    QString name;
    Read read = Read::Unread;
    PcmChain chain = PcmChain::Unknown;
    // For the log: why not Done ("reading its definition crashed
    // (Aborted)"), or for Done what decided the chain ("it loops back to
    // \"sm\""), empty when nothing is to be said.
    QString detail;
};

struct ConfigReading {
    // "default" first, then the listed names in their order, without
    // "null", repeats, names with control characters or names longer than
    // kMaxPcmNameBytes; at most kMaxListedPcms.
    QVector<ConfiguredPcm> pcms;
    // What was met on the way, for the log: "the hint listing crashed
    // (Aborted); ...".
    QStringList faults;
};

// Reads the configuration in children of `helper` (the helper program's
// path; tests may give a stand-in that behaves badly). Blocks for at most
// `bound` (plus the reaping of a killed child). Without the helper only
// "default" is up for listing, unread.
ConfigReading readAlsaConfigInChildren(const QString& helper,
                                       std::chrono::milliseconds bound = kListReadTime);

// The children's side: each writes its lines to `out`, flushing as it
// goes, and returns the child's exit status.
int writeHintNames(std::FILE* out);                         // --hints
int writeDefinedNames(std::FILE* out);                      // --defined
int writeChains(const QStringList& names, std::FILE* out);  // --chains <name>...

}  // namespace krm::platform
