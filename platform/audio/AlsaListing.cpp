#include "AlsaListing.h"

#include "AlsaPlayback.h"
#include "HelperChild.h"

#include <QFile>
#include <QFileInfo>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <thread>

namespace krm::platform {

namespace {

// The lines of a name listing: "pcm <name>" per name, percent-encoded so
// that any byte passes; "long <bytes> <start of the name>" for a name too
// long to pass; "more <count>" for names beyond the caps; "error <text>"
// when the listing failed; "end" last. Of the chain reading: "<index>
// <word>" per name, in the order given, followed by " <why>" (what
// decided it, percent-encoded) when the reader says why. Before them, the
// child's line on its confinement, which HelperLines takes (HelperChild.h).
//
// Plain character arrays: a listing may still run on its detached thread
// while the process's statics are torn down at exit.
constexpr char kPcmWord[] = "pcm ";
constexpr char kLongWord[] = "long ";
constexpr char kMoreWord[] = "more ";
constexpr char kErrorWord[] = "error ";
constexpr char kEndLine[] = "end";

template <int N> constexpr int wordLength(const char (&)[N])
{
    return N - 1;
}

// "long" lines a listing writes at most, and notes the parent keeps of
// names left out; the start of the name they show.
constexpr int kMaxLongLines = 16;
constexpr int kMaxNotes = 64;
constexpr int kLongNameShown = 48;
// Bounds on what a listing child may write: every name at its longest,
// percent-encoded.
constexpr int kMaxListingLine = 3 * kMaxPcmNameBytes + 64;
constexpr qint64 kMaxListingBytes = 4 << 20;
// What a listing child writes of names at most (the rest are counted in
// "more"): well within kMaxListingBytes with its other lines.
constexpr qint64 kListingNameBytes = 3 << 20;
// A chain's line may quote a PCM name (its loop, a missing slave) in its
// reason.
constexpr int kMaxChainLine = 3 * kMaxPcmNameBytes + 512;
// Names handed to one chain reading at most, in bytes of its arguments.
constexpr int kChainArgumentBytes = 64 << 10;

const char* chainWord(PcmChain chain)
{
    switch (chain) {
    case PcmChain::EndsInOutput:
        return "output";
    case PcmChain::EndsInNull:
        return "null";
    case PcmChain::WritesFile:
        return "file";
    case PcmChain::Unknown:
        return "unknown";
    case PcmChain::Undefined:
        return "undefined";
    case PcmChain::Unreadable:
        return "unreadable";
    }
    return "unknown";
}

bool chainOfWord(const QByteArray& word, PcmChain& chain)
{
    for (const PcmChain c : {PcmChain::EndsInOutput, PcmChain::EndsInNull, PcmChain::WritesFile,
                             PcmChain::Unknown, PcmChain::Undefined, PcmChain::Unreadable}) {
        if (word == chainWord(c)) {
            chain = c;
            return true;
        }
    }
    return false;
}

bool holdsControlCharacters(const QByteArray& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return uchar(c) < 0x20 || uchar(c) == 0x7f; });
}

// The name as text, when its bytes are text in the locale's encoding: the
// PCM is opened by the name's text turned back into bytes, so a name that
// does not come back as the same bytes would open another PCM.
bool nameAsText(const QByteArray& bytes, QString& text)
{
    text = QString::fromLocal8Bit(bytes);
    return text.toLocal8Bit() == bytes;
}

// Whether a name given by the program (the output in use) is one a
// listing would take: text, no control characters, not too long, not
// "null".
bool takenAsName(const QString& name)
{
    const QByteArray bytes = name.toLocal8Bit();
    QString text;
    return !bytes.isEmpty() && name != QLatin1String("null") && !holdsControlCharacters(bytes) &&
           bytes.size() <= kMaxPcmNameBytes && nameAsText(bytes, text) && text == name;
}

// Counts that a stand-in helper may make as large as it likes.
void addSaturating(int& sum, qint64 more)
{
    sum = int(std::min<qint64>(std::numeric_limits<int>::max(), qint64(sum) + std::max<qint64>(0, more)));
}

// The child's side of a name listing: the caps on what it writes.
class NameWriter {
public:
    explicit NameWriter(std::FILE* out) : m_out(out) { }

    void add(const QByteArray& name)
    {
        if (name.isEmpty())
            return;
        if (name.size() > kMaxPcmNameBytes) {
            if (m_long++ < kMaxLongLines)
                std::fprintf(m_out, "%s%d %s\n", kLongWord, name.size(),
                             name.left(kLongNameShown).toPercentEncoding().constData());
            else
                ++m_more;
            return;
        }
        const QByteArray encoded = name.toPercentEncoding();
        if (m_written == kMaxReadPcms || m_bytes + encoded.size() > kListingNameBytes) {
            ++m_more;
            return;
        }
        std::fprintf(m_out, "%s%s\n", kPcmWord, encoded.constData());
        ++m_written;
        m_bytes += encoded.size();
    }

    int fail(const char* what, int code)
    {
        std::fprintf(
            m_out, "%s%s\n", kErrorWord,
            QByteArray(what).append(": ").append(snd_strerror(code)).toPercentEncoding().constData());
        std::fflush(m_out);
        return 1;
    }

    int finish()
    {
        if (m_more > 0)
            std::fprintf(m_out, "%s%d\n", kMoreWord, m_more);
        std::fprintf(m_out, "%s\n", kEndLine);
        std::fflush(m_out);
        return 0;
    }

private:
    std::FILE* m_out;
    int m_written = 0;
    qint64 m_bytes = 0;
    int m_long = 0;
    int m_more = 0;
};

// What a function of the configuration that the stand-in does not run
// counts as.
enum class Unrun { NotSet, Set };

// Whether ALSA's `getenv` function gives a true value: the first of the
// variables named under `vars` that is set and not empty, else `default`.
// False, with `told` false, when that cannot be told from the node as
// written.
bool getenvTrue(snd_config_t* node, bool& told)
{
    told = false;
    snd_config_t* vars = nullptr;
    if (snd_config_search(node, "vars", &vars) < 0 || snd_config_get_type(vars) != SND_CONFIG_TYPE_COMPOUND)
        return false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, vars)
    {
        const char* name = nullptr;
        if (snd_config_get_string(snd_config_iterator_entry(i), &name) < 0 || !name)
            return false;
        const char* value = std::getenv(name);
        if (value && *value) {
            told = true;
            return snd_config_get_bool_ascii(value) > 0;
        }
    }
    snd_config_t* fallback = nullptr;
    if (snd_config_search(node, "default", &fallback) < 0 ||
        snd_config_get_type(fallback) == SND_CONFIG_TYPE_COMPOUND)
        return false;
    told = true;
    return snd_config_get_bool(fallback) > 0;
}

// A boolean of the configuration as written. Of the functions that a
// value may be, the two the configurations' hints use are read without
// running anything: a `refer` to another node by name (`show { @func refer
// name defaults.namehint.basic }`), looked up in `top`, and a `getenv`
// (`show { @func getenv vars [ X ] default on }`); any other function
// counts as `unrun` says, a variable as not set.
bool writtenTrue(snd_config_t* node, snd_config_t* top = nullptr, Unrun unrun = Unrun::NotSet)
{
    if (!node)
        return false;
    if (snd_config_get_type(node) != SND_CONFIG_TYPE_COMPOUND)
        return snd_config_get_bool(node) > 0;
    snd_config_t* func = nullptr;
    const char* funcName = nullptr;
    if (snd_config_search(node, "@func", &func) < 0 || snd_config_get_string(func, &funcName) < 0)
        return false;  // a compound, not a function: no boolean
    if (qstrcmp(funcName, "getenv") == 0) {
        bool told = false;
        const bool value = getenvTrue(node, told);
        if (told)
            return value;
    } else if (qstrcmp(funcName, "refer") == 0 && top) {
        snd_config_t* name = nullptr;
        snd_config_t* referred = nullptr;
        const char* referredName = nullptr;
        if (snd_config_search(node, "file", nullptr) < 0 && snd_config_search(node, "name", &name) >= 0 &&
            snd_config_get_string(name, &referredName) >= 0 &&
            snd_config_search(top, referredName, &referred) >= 0)
            return writtenTrue(referred);  // no function further
    }
    return unrun == Unrun::Set;
}

// The parent's side of a name listing.
struct NameListing {
    bool ended = false;  // it got to its "end": the names are all there
    QStringList names;
    QStringList notes;  // names left out and why
    int more = 0;
    QString error;
    LinesEnd end;

    // For the log: "crashed (Aborted)", "failed: ...".
    QString failure() const
    {
        if (end.kind == LinesEnd::Kind::Stopped)
            return QStringLiteral("wrote what is not a list of PCMs");
        if (end.kind != LinesEnd::Kind::Exited || !WIFEXITED(end.waitStatus))
            return end.detail;
        if (!error.isEmpty())
            return QStringLiteral("failed (%1)").arg(error);
        return end.exitedWith(0) ? QStringLiteral("ended before its end") : end.detail;
    }

    void leaveOut(const QString& note)
    {
        if (notes.size() < kMaxNotes)
            notes << note;
        else
            addSaturating(more, 1);
    }

    // Costs the same small amount per line whatever the line says: a
    // helper that writes more names than are read is only counted.
    bool take(const QByteArray& line)
    {
        if (line == kEndLine) {
            ended = true;
            return false;  // nothing more is waited for
        }
        if (line.startsWith(kPcmWord)) {
            const QByteArray encoded = line.mid(wordLength(kPcmWord));
            if (names.size() == kMaxReadPcms) {
                addSaturating(more, 1);
                return true;
            }
            const QByteArray name = QByteArray::fromPercentEncoding(encoded);
            QString text;
            if (holdsControlCharacters(name))
                leaveOut(QStringLiteral("a PCM whose name holds control characters is not offered: \"%1\"")
                             .arg(QString::fromLatin1(encoded)));
            else if (name.size() > kMaxPcmNameBytes)
                leaveOut(QStringLiteral("a PCM whose name is %1 bytes long is not offered").arg(name.size()));
            else if (!nameAsText(name, text))
                leaveOut(QStringLiteral("a PCM whose name is not text in this locale's encoding is not "
                                        "offered: \"%1\"")
                             .arg(QString::fromLatin1(encoded)));
            else if (!name.isEmpty())
                names << text;
        } else if (line.startsWith(kLongWord)) {
            const QList<QByteArray> parts = line.mid(wordLength(kLongWord)).split(' ');
            leaveOut(QStringLiteral("a PCM whose name is %1 bytes long is not offered: \"%2...\"")
                         .arg(QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1))));
        } else if (line.startsWith(kMoreWord)) {
            addSaturating(more, line.mid(wordLength(kMoreWord)).toLongLong());
        } else if (line.startsWith(kErrorWord)) {
            error = QString::fromLocal8Bit(QByteArray::fromPercentEncoding(line.mid(wordLength(kErrorWord))));
        } else {
            return false;
        }
        return true;
    }
};

// One listing child, given `share` of the time up to `deadline`.
NameListing listNames(const QByteArray& program, const QByteArray& mode, std::chrono::milliseconds share,
                      HelperClock::time_point deadline)
{
    NameListing listing;
    LinesBounds bounds;
    bounds.deadline = deadline;
    bounds.run = share;
    bounds.quiet = share;
    bounds.maxBytes = kMaxListingBytes;
    bounds.maxLine = kMaxListingLine;
    listing.end =
        runHelperLines(program, {mode}, bounds, [&](const QByteArray& line) { return listing.take(line); });
    return listing;
}

// The names up for listing: ALSA's hint listing, or in its place the
// configuration's own definitions, or none ("default" alone). `more`
// counts the names beyond what is read.
QStringList listedNames(const QByteArray& program, HelperClock::time_point deadline, QStringList& faults,
                        int& more)
{
    const int patience = listingPatience();
    NameListing listing = listNames(program, "--hints", kHintListTime * patience, deadline);
    if (!listing.ended) {
        QString fault = QStringLiteral("the hint listing %1").arg(listing.failure());
        listing = listNames(program, "--defined", kDefinedListTime * patience, deadline);
        if (listing.ended)
            faults << fault + QStringLiteral(
                                  "; the PCMs the configuration defines with a hint are listed instead");
        else
            faults << fault + QStringLiteral(
                                  "; the configuration's own PCM definitions could not be read either (the "
                                  "reading %1): only \"default\" is up for listing")
                                  .arg(listing.failure());
    }
    if (!listing.ended)
        return {};
    faults << listing.notes;
    addSaturating(more, listing.more);
    return listing.names;
}

// Names in the order they are offered, each once, as far as they go.
QStringList candidatesOf(const QStringList& listed, int& more)
{
    QStringList names = orderPlaybackPcmNames(listed, [](const QString&) { return true; });
    if (names.size() > kMaxReadPcms) {
        addSaturating(more, names.size() - kMaxReadPcms);
        names.erase(names.begin() + kMaxReadPcms, names.end());
    }
    return names;
}

// The parent's side of one chain reading over `batch` names: a verdict
// per line, in the order the names were given.
struct ChainVerdicts {
    ConfiguredPcm* pcms;  // the batch's first
    int batch;
    const std::function<void(int)>& told;  // a name's verdict came (its index in the batch)
    int got = 0;

    // Takes exactly the lines writeChains writes: the index in decimal as
    // printf writes it, one blank, a word, and the reason only when there
    // is one, percent-encoded.
    bool take(const QByteArray& line)
    {
        const QList<QByteArray> parts = line.split(' ');
        PcmChain chain = PcmChain::Unknown;
        if (parts.size() < 2 || parts.size() > 3 || parts[0] != QByteArray::number(got) ||
            !chainOfWord(parts[1], chain) || (parts.size() == 3 && !isPercentEncoded(parts[2])))
            return false;
        ConfiguredPcm& pcm = pcms[got];
        pcm.read = ConfiguredPcm::Read::Done;
        pcm.chain = chain;
        pcm.detail = QString::fromLocal8Bit(QByteArray::fromPercentEncoding(parts.value(2)));
        told(got);
        return ++got < batch;  // nothing more is waited for after the last
    }
};

// What the name at which a chain reading stopped without its verdict is
// told, by how the reading ended. False when the name is to be read again
// (the whole reading's time is up: the names left are told together).
bool stoppedAt(ConfiguredPcm& at, const LinesEnd& end, HelperClock::time_point deadline)
{
    switch (end.kind) {
    case LinesEnd::Kind::Exited:
    case LinesEnd::Kind::Flooded:
        at.read = ConfiguredPcm::Read::Crashed;
        at.detail = QStringLiteral("reading its definition %1").arg(end.detail);
        return true;
    case LinesEnd::Kind::Stopped:
        at.read = ConfiguredPcm::Read::Crashed;
        at.detail = QStringLiteral("reading its definition gave no verdict");
        return true;
    case LinesEnd::Kind::TimedOut:
        if (HelperClock::now() >= deadline)
            return false;
        at.detail = QStringLiteral("reading its definition %1").arg(end.detail);
        return true;
    case LinesEnd::Kind::NotStarted:
        break;
    }
    return false;
}

// The names of one chain reading from `next` on, as its arguments.
QList<QByteArray> chainArguments(const QVector<ConfiguredPcm>& pcms, int next)
{
    QList<QByteArray> args {"--chains"};
    int bytes = 0;
    for (int i = next; i < pcms.size(); ++i) {
        const QByteArray arg = pcms[i].name.toLocal8Bit();
        if (i > next && bytes + arg.size() + 1 > kChainArgumentBytes)
            break;
        bytes += arg.size() + 1;
        args << arg;
    }
    return args;
}

// Reads the chain of every name, in children that may crash or hang at any
// name: each verdict is kept as it comes, and the names after one that
// took its child down go to a fresh one.
void readChains(const QByteArray& program, QVector<ConfiguredPcm>& pcms, HelperClock::time_point deadline,
                std::chrono::milliseconds bound)
{
    int next = 0;
    int children = 0;
    const std::function<void(int)> told = [](int) {};
    while (next < pcms.size()) {
        if (HelperClock::now() >= deadline) {
            for (; next < pcms.size(); ++next)
                pcms[next].detail = QStringLiteral("its definition was not read within the listing's %1 ms")
                                        .arg(bound.count());
            break;
        }
        if (children++ == kMaxChainChildren) {
            for (; next < pcms.size(); ++next)
                pcms[next].detail = QStringLiteral("its definition was not read: too many readings failed");
            break;
        }
        const QList<QByteArray> args = chainArguments(pcms, next);
        ChainVerdicts verdicts {pcms.data() + next, int(args.size()) - 1, told};
        LinesBounds bounds;
        bounds.deadline = deadline;
        bounds.quiet = kChainStepTime * listingPatience();
        bounds.maxBytes = qint64(verdicts.batch) * kMaxChainLine;
        bounds.maxLine = kMaxChainLine;
        const LinesEnd end = runHelperLines(program, args, bounds,
                                            [&](const QByteArray& line) { return verdicts.take(line); });
        next += verdicts.got;
        if (verdicts.got == verdicts.batch)
            continue;
        if (end.kind == LinesEnd::Kind::NotStarted) {
            for (; next < pcms.size(); ++next)
                pcms[next].detail =
                    QStringLiteral("its definition could not be read (the reading %1)").arg(end.detail);
            break;
        }
        if (stoppedAt(pcms[next], end, deadline))
            ++next;
    }
}

}  // namespace

int listingPatience()
{
    static const int patience = [] {
        bool ok = false;
        const int factor = qEnvironmentVariableIntValue(kListingPatienceForTests, &ok);
        return ok && factor >= 2 && factor <= 30 ? factor : 1;
    }();
    return patience;
}

ConfigReading readAlsaConfigInChildren(const QString& helper, std::chrono::milliseconds bound,
                                       const QString& inUse,
                                       const std::function<void(const ConfiguredPcm&)>& inUseRead)
{
    ConfigReading reading;
    if (listingPatience() > 1) {
        bound *= listingPatience();
        reading.faults << QStringLiteral(
                              "the reading's time bounds are %1 times as long (%2, a test's setting)")
                              .arg(listingPatience())
                              .arg(kListingPatienceForTests);
    }
    const auto deadline = HelperClock::now() + bound;
    const QByteArray program = QFile::encodeName(helper);
    const bool present = QFileInfo(helper).isExecutable();
    // The output in use is read in a child of its own beside the hint
    // listing and the others' reading: its verdict waits for none of them,
    // nor is it cut by their cost. It is up for listing whether the hints
    // list it or not ("default" always is).
    const bool inUseUp = inUse == QLatin1String("default") || (present && takenAsName(inUse));
    ConfiguredPcm used {inUse, ConfiguredPcm::Read::Unread, PcmChain::Unknown, QString()};
    std::thread apart;
    // Joined on every way out: it writes `used`.
    struct Joined {
        std::thread& thread;
        ~Joined()
        {
            if (thread.joinable())
                thread.join();
        }
    } joined {apart};
    if (inUseUp && present) {
        apart = std::thread([&] {
            QVector<ConfiguredPcm> one {used};
            readChains(program, one, deadline, bound);
            used = one[0];
            if (inUseRead)
                inUseRead(used);
        });
    } else if (inUseUp) {
        used.detail = QStringLiteral("its definition could not be read (%1 is missing)").arg(helper);
        if (inUseRead)
            inUseRead(used);
    }
    QStringList listed;
    int more = 0;
    if (present)
        listed = listedNames(program, deadline, reading.faults, more);
    else
        reading.faults << QStringLiteral("%1 is missing: only \"default\" is up for listing").arg(helper);
    QStringList names = candidatesOf(listed, more);
    if (inUseUp && !names.contains(inUse)) {
        if (names.size() == kMaxReadPcms) {
            names.removeLast();
            addSaturating(more, 1);
        }
        names << inUse;
    }
    if (more > 0)
        reading.faults
            << QStringLiteral("%1 more PCMs are not read: only the first %2 are").arg(more).arg(kMaxReadPcms);
    QVector<ConfiguredPcm> others;
    for (const QString& name : names) {
        if (!inUseUp || name != inUse)
            others.append({name, ConfiguredPcm::Read::Unread, PcmChain::Unknown, QString()});
    }
    if (present) {
        readChains(program, others, deadline, bound);
    } else {
        for (ConfiguredPcm& pcm : others)
            pcm.detail = QStringLiteral("its definition could not be read (%1 is missing)").arg(helper);
    }
    if (apart.joinable())
        apart.join();
    // In the configuration's order, the output in use in its place.
    int next = 0;
    for (const QString& name : names)
        reading.pcms.append(inUseUp && name == inUse ? used : others[next++]);
    return reading;
}

int writeHintNames(std::FILE* out)
{
    NameWriter writer(out);
    void** hints = nullptr;
    const int r = snd_device_name_hint(-1, "pcm", &hints);
    if (r < 0 || !hints)
        return writer.fail("no hints", r < 0 ? r : -ENOENT);
    for (void** h = hints; *h; ++h) {
        char* name = snd_device_name_get_hint(*h, "NAME");
        char* io = snd_device_name_get_hint(*h, "IOID");
        // No IOID means the PCM plays and records.
        if (name && (!io || qstrcmp(io, "Output") == 0))
            writer.add(QByteArray(name));
        std::free(name);
        std::free(io);
    }
    snd_device_name_free_hint(hints);
    return writer.finish();
}

namespace {

// Whether ALSA's hint listing, run without a card, would list the PCM
// `def` of the top-level `pcm` compound, judged on the definition as it is
// written: no function is evaluated, so a value that is one counts as not
// set, and a definition that is not a compound (an alias, or a reference
// to another node that only evaluation resolves) is not listed.
bool hintListingShows(snd_config_t* def, snd_config_t* top, bool showAll)
{
    if (snd_config_get_type(def) != SND_CONFIG_TYPE_COMPOUND || snd_config_search(def, "type", nullptr) < 0)
        return false;
    // Down its chain of slaves written in place: the definition's own hint
    // decides whether it is shown; on every level, a hint that is not a
    // compound, one that asks to be left out without arguments, or a
    // device number (which only a card's listing fills in) leave it out.
    snd_config_t* level = def;
    for (int depth = 1; level; ++depth) {
        snd_config_t* node = nullptr;
        const char* type = nullptr;
        if (snd_config_search(level, "type", &node) >= 0 && snd_config_get_string(node, &type) >= 0 &&
            qstrcmp(type, "hw") == 0 && snd_config_search(level, "device", nullptr) >= 0)
            return false;
        snd_config_t* hint = nullptr;
        if (snd_config_search(level, "hint", &hint) >= 0) {
            if (snd_config_get_type(hint) != SND_CONFIG_TYPE_COMPOUND)
                return false;
            if (snd_config_search(hint, "omit_noargs", &node) >= 0 && writtenTrue(node, top))
                return false;
            // A `show` the stand-in cannot tell counts as shown: the chain
            // reading and the check decide on it as on any other.
            if (depth == 1 && snd_config_search(hint, "show", &node) >= 0 &&
                !writtenTrue(node, top, Unrun::Set))
                return false;
            if (snd_config_search(hint, "device", nullptr) >= 0)
                return false;
        } else if (depth == 1 && !showAll) {
            return false;
        }
        snd_config_t* slave = nullptr;
        snd_config_t* next = nullptr;
        level = snd_config_search(level, "slave", &slave) >= 0 &&
                        snd_config_search(slave, "pcm", &next) >= 0 &&
                        snd_config_get_type(next) == SND_CONFIG_TYPE_COMPOUND
                    ? next
                    : nullptr;
    }
    // A definition that takes arguments is listed only when each has a
    // default: the generic ones (`plug`, `file`, ...) need them given.
    snd_config_t* args = nullptr;
    if (snd_config_search(def, "@args", &args) >= 0 &&
        snd_config_get_type(args) == SND_CONFIG_TYPE_COMPOUND) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, args)
        {
            snd_config_t* arg = snd_config_iterator_entry(i);
            const char* id = nullptr;
            if (snd_config_get_id(arg, &id) < 0 || !id)
                continue;
            const bool listEntry =
                *id && std::all_of(id, id + qstrlen(id), [](char c) { return c >= '0' && c <= '9'; });
            if (!listEntry && snd_config_search(arg, "default", nullptr) < 0)
                return false;
        }
    }
    return true;
}

}  // namespace

int writeDefinedNames(std::FILE* out)
{
    // What ALSA's hint listing would list of the configuration's own PCMs
    // (card devices are not listed).
    NameWriter writer(out);
    snd_config_t* top = nullptr;
    int r = snd_config_update_ref(&top);
    if (r < 0 || !top)
        return writer.fail("the configuration", r < 0 ? r : -ENOENT);
    snd_config_t* showAll = nullptr;
    const bool all =
        snd_config_search(top, "defaults.namehint.showall", &showAll) >= 0 && writtenTrue(showAll, top);
    snd_config_t* pcms = nullptr;
    if (snd_config_search(top, "pcm", &pcms) >= 0 && snd_config_get_type(pcms) == SND_CONFIG_TYPE_COMPOUND) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, pcms)
        {
            snd_config_t* def = snd_config_iterator_entry(i);
            const char* id = nullptr;
            if (snd_config_get_id(def, &id) >= 0 && id && hintListingShows(def, top, all))
                writer.add(QByteArray(id));
        }
    }
    snd_config_unref(top);
    return writer.finish();
}

int writeChains(const QList<QByteArray>& names, std::FILE* out)
{
    // One snapshot of the configuration for all names: what one name's
    // chain followed costs the next ones nothing.
    PcmChainReader reader;
    for (int i = 0; i < names.size(); ++i) {
        QString why;
        QString name;
        const PcmChain chain =
            nameAsText(names[i], name)
                ? reader.classify(name, &why)
                : (why = QStringLiteral("its name is not text in this locale's encoding"), PcmChain::Unknown);
        std::fprintf(out, "%d %s", i, chainWord(chain));
        if (!why.isEmpty())
            std::fprintf(out, " %s", why.toLocal8Bit().toPercentEncoding().constData());
        std::fputc('\n', out);
        std::fflush(out);
    }
    return 0;
}

}  // namespace krm::platform
