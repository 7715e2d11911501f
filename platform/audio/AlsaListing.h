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
//   --defined  when that fails, what that listing would have listed of the
//              configuration's own top-level PCM definitions, judged on the
//              tree as it is written (no function evaluated, no hint code
//              run);
//   --chains   each name's chain (AlsaPcmChain.h), one verdict per name as
//              soon as it is read: a crash or a hang at one name costs only
//              that name, and a fresh child reads the rest.
#include "AlsaPcmChain.h"

#include <QString>
#include <QStringList>
#include <QVector>
#include <chrono>
#include <cstdio>
#include <functional>

namespace krm::platform {

// The whole reading: hint listing (or its stand-in) and chains.
constexpr std::chrono::milliseconds kListReadTime {5000};
// Of that, the hint listing's share, and its stand-in's.
constexpr std::chrono::milliseconds kHintListTime {2000};
constexpr std::chrono::milliseconds kDefinedListTime {1000};
// A test's stand-in for a machine fast enough to read its configuration in
// time: STELVANO_TEST_LISTING_PATIENCE, a whole factor from 2 to 30, makes
// every bound of the reading above and below that many times longer
// (applied inside readAlsaConfigInChildren). The tests that need the
// listing's lines on a loaded machine set it; the program never does.
constexpr const char* kListingPatienceForTests = "STELVANO_TEST_LISTING_PATIENCE";
// 1 unless that variable holds a factor from 2 to 30.
int listingPatience();
// The longest a chain reading may take over one name (a child's start
// and its reading of the configuration included) before it is cut.
constexpr std::chrono::milliseconds kChainStepTime {1500};
// PCM names read from the configuration at most ("default" included): the
// chain of each is read and those that may play are checked, so that the
// ones offered are not cut before those that cannot play are dropped.
constexpr int kMaxReadPcms = 4096;
// PCMs offered at most ("default" and the output in use always among
// them), counted after those that cannot play are dropped.
constexpr int kMaxListedPcms = 256;
// The longest name taken, and how many chain readings may be started in
// one listing.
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
    // "null", repeats, names with control characters, names longer than
    // kMaxPcmNameBytes or names whose bytes are not text in the locale's
    // encoding (each is opened by those very bytes); at most kMaxReadPcms,
    // the output in use always among them when it is up for listing (last
    // when the listing does not hold it).
    QVector<ConfiguredPcm> pcms;
    // What was met on the way, for the log: "the hint listing crashed
    // (Aborted); ...".
    QStringList faults;
};

// Reads the configuration in children of `helper` (the helper program's
// path; tests may give a stand-in that behaves badly). `inUse` is the PCM
// the program plays on (the stored choice, else "default"): its chain is
// read in a child of its own beside the hint listing and the others'
// reading, so no bound cuts it for the sake of the others and its verdict
// waits for none of them; it is up for listing whether the hints list it
// or not, when its name is one a listing would take. Blocks for at most
// `bound` (plus the reaping of a killed child, and what `inUseRead` takes).
// Without the helper only "default" is up for listing, unread. May run on a
// thread that outlives the program's statics: it keeps no data of static
// lifetime. `inUseRead`, when given and `inUse` is up for listing, runs once
// on a thread of the reading with what is known of `inUse` as soon as its
// own reading has ended (the others may still be read); the reading
// returns only after it.
ConfigReading readAlsaConfigInChildren(const QString& helper, std::chrono::milliseconds bound = kListReadTime,
                                       const QString& inUse = QStringLiteral("default"),
                                       const std::function<void(const ConfiguredPcm&)>& inUseRead = {});

// The children's side: each writes its lines to `out`, flushing as it
// goes, and returns the child's exit status.
int writeHintNames(std::FILE* out);                               // --hints
int writeDefinedNames(std::FILE* out);                            // --defined
int writeChains(const QList<QByteArray>& names, std::FILE* out);  // --chains <name>...

}  // namespace krm::platform
