#include "AlsaListing.h"

#include "AlsaPlayback.h"
#include "HelperChild.h"

#include <QFile>
#include <QFileInfo>
#include <alsa/asoundlib.h>
#include <algorithm>
#include <cstdlib>
#include <functional>

namespace krm::platform {

namespace {

// The lines of a name listing: "pcm <name>" per name, percent-encoded so
// that any byte passes; "long <bytes> <start of the name>" for a name too
// long to pass; "more <count>" for names beyond the caps; "error <text>"
// when the listing failed; "end" last. Of the chain reading: "<index>
// <word>" per name, in the order given, followed by " <why>" (what
// decided it, percent-encoded) when the reader says why.
const QByteArray kPcmWord = "pcm ";
const QByteArray kLongWord = "long ";
const QByteArray kMoreWord = "more ";
const QByteArray kErrorWord = "error ";
const QByteArray kEndLine = "end";

// "long" lines a listing writes at most; the start of the name they show.
constexpr int kMaxLongLines = 16;
constexpr int kLongNameShown = 48;
// Bounds on what a listing child may write: every name at its longest,
// percent-encoded.
constexpr qint64 kMaxListingBytes = 4 << 20;
constexpr int kMaxListingLine = 3 * kMaxPcmNameBytes + 64;
// A chain's line may quote a PCM name (its loop, a missing slave) in its
// reason.
constexpr int kMaxChainLine = 3 * kMaxPcmNameBytes + 512;
constexpr qint64 kMaxChainBytes = qint64(kMaxListedPcms) * kMaxChainLine;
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
    }
    return "unknown";
}

bool chainOfWord(const QByteArray& word, PcmChain& chain)
{
    for (const PcmChain c : {PcmChain::EndsInOutput, PcmChain::EndsInNull, PcmChain::WritesFile,
                             PcmChain::Unknown, PcmChain::Undefined}) {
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
                std::fprintf(m_out, "%s%d %s\n", kLongWord.constData(), name.size(),
                             name.left(kLongNameShown).toPercentEncoding().constData());
            else
                ++m_more;
            return;
        }
        if (m_written == kMaxListedPcms) {
            ++m_more;
            return;
        }
        std::fprintf(m_out, "%s%s\n", kPcmWord.constData(), name.toPercentEncoding().constData());
        ++m_written;
    }

    int fail(const char* what, int code)
    {
        std::fprintf(
            m_out, "%s%s\n", kErrorWord.constData(),
            QByteArray(what).append(": ").append(snd_strerror(code)).toPercentEncoding().constData());
        std::fflush(m_out);
        return 1;
    }

    int finish()
    {
        if (m_more > 0)
            std::fprintf(m_out, "%s%d\n", kMoreWord.constData(), m_more);
        std::fprintf(m_out, "%s\n", kEndLine.constData());
        std::fflush(m_out);
        return 0;
    }

private:
    std::FILE* m_out;
    int m_written = 0;
    int m_long = 0;
    int m_more = 0;
};

// A boolean of the configuration as written (a value that is a function
// or a variable is not evaluated, and counts as not set).
bool writtenTrue(snd_config_t* node)
{
    return node && snd_config_get_bool(node) > 0;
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

    bool take(const QByteArray& line)
    {
        if (line == kEndLine) {
            ended = true;
            return false;  // nothing more is waited for
        }
        if (line.startsWith(kPcmWord)) {
            const QByteArray encoded = line.mid(kPcmWord.size());
            const QByteArray name = QByteArray::fromPercentEncoding(encoded);
            if (holdsControlCharacters(name))
                notes << QStringLiteral("a PCM whose name holds control characters is not offered: \"%1\"")
                             .arg(QString::fromLatin1(encoded));
            else if (name.size() > kMaxPcmNameBytes)
                notes << QStringLiteral("a PCM whose name is %1 bytes long is not offered").arg(name.size());
            else if (!name.isEmpty())
                names << QString::fromLocal8Bit(name);
        } else if (line.startsWith(kLongWord)) {
            const QList<QByteArray> parts = line.mid(kLongWord.size()).split(' ');
            notes << QStringLiteral("a PCM whose name is %1 bytes long is not offered: \"%2...\"")
                         .arg(QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1)));
        } else if (line.startsWith(kMoreWord)) {
            more += line.mid(kMoreWord.size()).toInt();
        } else if (line.startsWith(kErrorWord)) {
            error = QString::fromLocal8Bit(QByteArray::fromPercentEncoding(line.mid(kErrorWord.size())));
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

// Names in the order they are offered, each once, as far as they go.
QStringList candidatesOf(const QStringList& listed, QStringList& faults)
{
    QStringList names = orderPlaybackPcmNames(listed, [](const QString&) { return true; });
    if (names.size() > kMaxListedPcms) {
        faults << QStringLiteral("only the first %1 PCMs are offered").arg(kMaxListedPcms);
        names.erase(names.begin() + kMaxListedPcms, names.end());
    }
    return names;
}

// The names up for listing: ALSA's hint listing, or in its place the
// configuration's own definitions, or "default" alone.
QStringList listedNames(const QByteArray& program, HelperClock::time_point deadline, QStringList& faults)
{
    NameListing listing = listNames(program, "--hints", kHintListTime, deadline);
    if (!listing.ended) {
        QString fault = QStringLiteral("the hint listing %1").arg(listing.failure());
        listing = listNames(program, "--defined", kDefinedListTime, deadline);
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
    if (listing.more > 0)
        faults << QStringLiteral("%1 more PCMs are not offered").arg(listing.more);
    return listing.names;
}

// Reads the chain of every name, in children that may crash or hang at any
// name: each verdict is kept as it comes, and the names after one that
// took its child down go to a fresh one.
QVector<ConfiguredPcm> readChains(const QByteArray& program, const QStringList& names,
                                  HelperClock::time_point deadline, std::chrono::milliseconds bound)
{
    QVector<ConfiguredPcm> pcms;
    for (const QString& name : names)
        pcms.append({name, ConfiguredPcm::Read::Unread, PcmChain::Unknown, QString()});
    int next = 0;
    int children = 0;
    while (next < names.size()) {
        if (HelperClock::now() >= deadline) {
            for (; next < names.size(); ++next)
                pcms[next].detail = QStringLiteral("its definition was not read within the listing's %1 ms")
                                        .arg(bound.count());
            break;
        }
        if (children++ == kMaxChainChildren) {
            for (; next < names.size(); ++next)
                pcms[next].detail = QStringLiteral("its definition was not read: too many readings failed");
            break;
        }
        QList<QByteArray> args {"--chains"};
        int bytes = 0;
        for (int i = next; i < names.size(); ++i) {
            const QByteArray arg = names[i].toLocal8Bit();
            if (i > next && bytes + arg.size() + 1 > kChainArgumentBytes)
                break;
            bytes += arg.size() + 1;
            args << arg;
        }
        const int batch = args.size() - 1;
        int got = 0;
        LinesBounds bounds;
        bounds.deadline = deadline;
        bounds.quiet = kChainStepTime;
        bounds.maxBytes = kMaxChainBytes;
        bounds.maxLine = kMaxChainLine;
        const LinesEnd end = runHelperLines(program, args, bounds, [&](const QByteArray& line) {
            const QList<QByteArray> parts = line.split(' ');
            PcmChain chain = PcmChain::Unknown;
            bool number = false;
            if (parts.size() < 2 || parts.size() > 3 || parts[0].toInt(&number) != got || !number ||
                !chainOfWord(parts[1], chain))
                return false;
            pcms[next + got].read = ConfiguredPcm::Read::Done;
            pcms[next + got].chain = chain;
            pcms[next + got].detail = QString::fromLocal8Bit(QByteArray::fromPercentEncoding(parts.value(2)));
            return ++got < batch;  // nothing more is waited for after the last
        });
        next += got;
        if (got == batch)
            continue;
        // The child stopped at `next`.
        ConfiguredPcm& at = pcms[next];
        switch (end.kind) {
        case LinesEnd::Kind::Exited:
        case LinesEnd::Kind::Flooded:
            at.read = ConfiguredPcm::Read::Crashed;
            at.detail = QStringLiteral("reading its definition %1").arg(end.detail);
            ++next;
            break;
        case LinesEnd::Kind::Stopped:
            at.read = ConfiguredPcm::Read::Crashed;
            at.detail = QStringLiteral("reading its definition gave no verdict");
            ++next;
            break;
        case LinesEnd::Kind::TimedOut:
            if (HelperClock::now() < deadline) {
                at.detail = QStringLiteral("reading its definition %1").arg(end.detail);
                ++next;
            }  // else the names left are told at the top
            break;
        case LinesEnd::Kind::NotStarted:
            for (; next < names.size(); ++next)
                pcms[next].detail =
                    QStringLiteral("its definition could not be read (the reading %1)").arg(end.detail);
            break;
        }
    }
    return pcms;
}

}  // namespace

ConfigReading readAlsaConfigInChildren(const QString& helper, std::chrono::milliseconds bound)
{
    const auto deadline = HelperClock::now() + bound;
    ConfigReading reading;
    QStringList listed;
    const QByteArray program = QFile::encodeName(helper);
    const bool present = QFileInfo(helper).isExecutable();
    if (present)
        listed = listedNames(program, deadline, reading.faults);
    else
        reading.faults << QStringLiteral("%1 is missing: only \"default\" is up for listing").arg(helper);
    const QStringList names = candidatesOf(listed, reading.faults);
    if (present) {
        reading.pcms = readChains(program, names, deadline, bound);
    } else {
        for (const QString& name : names)
            reading.pcms.append(
                {name, ConfiguredPcm::Read::Unread, PcmChain::Unknown,
                 QStringLiteral("its definition could not be read (%1 is missing)").arg(helper)});
    }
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

int writeDefinedNames(std::FILE* out)
{
    // What ALSA's hint listing would list of the configuration's own PCMs,
    // judged on the definitions as written: a compound with a type whose
    // hint is not switched off (or, where the configuration says to show
    // all, any such compound). Card devices are not listed.
    NameWriter writer(out);
    snd_config_t* top = nullptr;
    int r = snd_config_update_ref(&top);
    if (r < 0 || !top)
        return writer.fail("the configuration", r < 0 ? r : -ENOENT);
    snd_config_t* showAll = nullptr;
    const bool all =
        snd_config_search(top, "defaults.namehint.showall", &showAll) >= 0 && writtenTrue(showAll);
    snd_config_t* pcms = nullptr;
    if (snd_config_search(top, "pcm", &pcms) >= 0 && snd_config_get_type(pcms) == SND_CONFIG_TYPE_COMPOUND) {
        snd_config_iterator_t i, next;
        snd_config_for_each(i, next, pcms)
        {
            snd_config_t* def = snd_config_iterator_entry(i);
            const char* id = nullptr;
            snd_config_t* hint = nullptr;
            snd_config_t* show = nullptr;
            if (snd_config_get_id(def, &id) < 0 || !id ||
                snd_config_get_type(def) != SND_CONFIG_TYPE_COMPOUND ||
                snd_config_search(def, "type", nullptr) < 0)
                continue;
            const bool hinted = snd_config_search(def, "hint", &hint) >= 0;
            if (hinted ? snd_config_get_type(hint) != SND_CONFIG_TYPE_COMPOUND ||
                             (snd_config_search(hint, "show", &show) >= 0 && !writtenTrue(show))
                       : !all)
                continue;
            writer.add(QByteArray(id));
        }
    }
    snd_config_unref(top);
    return writer.finish();
}

int writeChains(const QStringList& names, std::FILE* out)
{
    // One snapshot of the configuration for all names: what one name's
    // chain followed costs the next ones nothing.
    PcmChainReader reader;
    for (int i = 0; i < names.size(); ++i) {
        QString why;
        const PcmChain chain = reader.classify(names[i], &why);
        std::fprintf(out, "%d %s", i, chainWord(chain));
        if (!why.isEmpty())
            std::fprintf(out, " %s", why.toLocal8Bit().toPercentEncoding().constData());
        std::fputc('\n', out);
        std::fflush(out);
    }
    return 0;
}

}  // namespace krm::platform
