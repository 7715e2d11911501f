/*
 * Decides where the analysis (wave-info file) of an audio file is kept and whether a kept one
 * still belongs to that audio. keepWaveInfo saves through the engine, beside the audio or else in
 * the cache, then writes a cache record that pins the audio's identity and the identity of the
 * wave-info file as written. servingWaveInfoOf reads that record back, compares both identities
 * with the files as they now stand, and loads the wave-info file in a throwaway engine to check
 * the audio name it stores. The record and the cached analysis share one hashed key from
 * cachePathOf. Failures travel as reason strings, where empty means success.
 */
#include "WaveInfoStore.h"

#include "CKRMcore.h"
#include "OwnFiles.h"
#include "base/FileUtil.h"
#include "prjMngr.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <new>

using krm::platform::FileIdentity;

namespace {

// Nested under the user cache folder, joined with '/' in cachePathOf and created one by one in
// whyNoRecords.
const QStringList kCacheFolders = {QStringLiteral("Tanvek"), QStringLiteral("Stelvano"),
                                   QStringLiteral("analysis")};
// readRecord refuses any file whose first line differs from this.
const QByteArray kRecordHeading = "stelvano analysis record 1";
// More than any record holds, however long its path.
constexpr qint64 kRecordLimit = 64 * 1024;

// The audio's places in the cache, with `suffix`; empty without a cache.
QString cachePathOf(const QString& audioPath, const char* suffix)
{
    // An empty base gives an empty path; keepWaveInfo and recordWaveInfo stop earlier through
    // whyNoRecords.
    const QString base = krm::platform::userCacheFolder();
    if (base.isEmpty())
        return QString();
    // The hash keeps every path, however long or odd, one short legal name.
    const QByteArray key = QFileInfo(audioPath).absoluteFilePath().toUtf8();
    // A SHA-1 hex digest has 40 characters, so with ".awi" every cached name has 44 characters.
    const QString name = QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex());
    return base + QLatin1Char('/') + kCacheFolders.join(QLatin1Char('/')) + QLatin1Char('/') + name +
           QLatin1String(suffix);
}

// An empty reason stays empty, so a check's result can be passed straight through and still be
// tested with isEmpty.
QString named(const QString& path, const QString& why)
{
    return why.isEmpty() ? why : QDir::toNativeSeparators(path) + QLatin1Char(' ') + why;
}

// ---- records ----------------------------------------------------------------

enum class Place { Beside, Cache };

// One per audio path, written by recordText and read back by readRecord.
struct Record {
    QString audioPath;  // absolute
    Place place = Place::Beside;
    FileIdentity audio, waveInfo;
};

// Seven space-separated fields: size, modified, changed, the 0/1 flag, device, inode and the
// sample in hex. With the leading key word the line splits into the eight fields parseIdentity
// requires.
QByteArray identityText(const FileIdentity& id)
{
    return QByteArray::number(qlonglong(id.size)) + ' ' + QByteArray::number(qlonglong(id.modified)) + ' ' +
           QByteArray::number(qlonglong(id.changed)) + ' ' + QByteArray(id.stableNumbers ? "1" : "0") + ' ' +
           QByteArray::number(qulonglong(id.device)) + ' ' + QByteArray::number(qulonglong(id.inode)) + ' ' +
           id.sample.toHex();
}

// fields[0] is the key word, which the caller checks.
bool parseIdentity(const QList<QByteArray>& fields, FileIdentity& id)
{
    if (fields.size() != 8)
        return false;
    bool ok[6] = {};
    id.size = fields[1].toLongLong(&ok[0]);
    id.modified = fields[2].toLongLong(&ok[1]);
    id.changed = fields[3].toLongLong(&ok[2]);
    id.device = fields[5].toULongLong(&ok[3]);
    id.inode = fields[6].toULongLong(&ok[4]);
    // Only "0" or "1" is accepted as the flag.
    ok[5] = fields[4] == "0" || fields[4] == "1";
    id.stableNumbers = fields[4] == "1";
    id.sample = QByteArray::fromHex(fields[7]);
    // Marked existing because writeRecord records only identities of files that exist.
    id.exists = true;
    for (bool b : ok) {
        if (!b)
            return false;
    }
    // The sample must be 20 bytes and must hex back to exactly the stored text. toHex writes
    // lowercase, so a sample stored in uppercase hex is refused.
    return id.size >= 0 && id.sample.size() == 20 && id.sample.toHex() == fields[7];
}

QByteArray recordText(const Record& r)
{
    // The percent-encoding keeps spaces and newlines in the path from breaking readRecord's line
    // and field splits.
    return kRecordHeading + "\naudio-path " + QUrl::toPercentEncoding(r.audioPath) + "\nplace " +
           (r.place == Place::Beside ? "beside" : "cache") + "\naudio " + identityText(r.audio) +
           "\nanalysis " + identityText(r.waveInfo) + '\n';
}

// The record at `path`; false for anything but a whole record of this form.
bool readRecord(const QString& path, Record& r)
{
    QByteArray text;
    // Without the final newline the text counts as a cut-off record.
    if (!krm::platform::readOwnFile(path, kRecordLimit, text) || !text.endsWith('\n'))
        return false;
    text.chop(1);
    const QList<QByteArray> lines = text.split('\n');
    // Exactly the heading line, the path line, the place line, the audio line and the analysis
    // line.
    if (lines.size() != 5 || lines[0] != kRecordHeading)
        return false;
    const QList<QByteArray> pathLine = lines[1].split(' '), placeLine = lines[2].split(' ');
    if (pathLine.size() != 2 || pathLine[0] != "audio-path" || placeLine.size() != 2 ||
        placeLine[0] != "place")
        return false;
    r.audioPath = QUrl::fromPercentEncoding(pathLine[1]);
    if (placeLine[1] != "beside" && placeLine[1] != "cache")
        return false;
    r.place = placeLine[1] == "beside" ? Place::Beside : Place::Cache;
    const QList<QByteArray> audio = lines[3].split(' '), waveInfo = lines[4].split(' ');
    // split always gives at least one element, so index 0 exists; parseIdentity checks for eight
    // fields.
    return audio[0] == "audio" && waveInfo[0] == "analysis" && parseIdentity(audio, r.audio) &&
           parseIdentity(waveInfo, r.waveInfo);
}

// Writes the record of the audio's analysis at `place`; empty on success,
// else the reason.
QString writeRecord(const QString& audioPath, const FileIdentity& audio, Place place)
{
    Record r;
    r.audioPath = QFileInfo(audioPath).absoluteFilePath();
    r.place = place;
    r.audio = audio;
    const QString waveInfo =
        place == Place::Beside ? waveInfoPathOf(audioPath) : cachedWaveInfoPathOf(audioPath);
    // Taken after the save, with links refused, which is the same way servingWaveInfoOf takes the
    // identity it compares.
    r.waveInfo = FileIdentity::of(waveInfo, FileIdentity::Links::Refuse);
    if (!r.audio.exists || !r.waveInfo.exists)
        return named(r.audio.exists ? waveInfo : audioPath, QStringLiteral("cannot be read"));
    const QByteArray text = recordText(r);
    QString why;
    if (krm::saveFileReplacing(waveInfoRecordPathOf(audioPath), {{text.constData(), size_t(text.size())}},
                               &why, krm::SafeSaveFile::Target::Own) != krm::SaveOutcome::Saved)
        return why;
    return QString();
}

// The cache folder made, and nothing but a record of this user at the
// record's name: empty when records can be kept, else the reason.
QString whyNoRecords(const QString& audioPath)
{
    const QString base = krm::platform::userCacheFolder();
    if (base.isEmpty())
        return QStringLiteral("the system names no cache folder");
    // Creates each of the three nested folders as a folder of this user.
    if (const QString why = krm::platform::makeOwnFolders(base, kCacheFolders); !why.isEmpty())
        return why;
    const QString record = waveInfoRecordPathOf(audioPath);
    // Empty when nothing stands at the record's name or a file of this user does.
    return named(record, krm::platform::whyNotOwnFile(record));
}

// ---- wave-info files --------------------------------------------------------

enum class Load { Loads, Refused, OutOfMemory };

// Loads the wave-info file as a project engine loads it for audio of
// `frames` sample frames; the audio file name it holds in `storedName`.
Load probe(const QString& waveInfoPath, uint32_t frames, QString* storedName)
{
    try {
        // A separate engine, so probing leaves the caller's engine untouched.
        CKRMcore engine;
        engine.resetComnInfo();
        engine.clearWavList();
        // Without a path of its own the wave keeps the stored name, placed
        // beside the wave-info file.
        auto record = std::make_unique<WaveInfoRecord>();
        // A nonzero result with the engine's error flag set counts as out of memory; without the
        // flag it counts as refused. On this path the unique_ptr still owns the record and frees
        // it.
        if (engine.applyWaveInfo(record.get(), waveInfoPath, frames) != 0)
            return engine.hasError() ? Load::OutOfMemory : Load::Refused;
        record.release();  // the engine took it over
        WaveInfoRecord* wave = nullptr;
        // The one wave loaded is wave 0.
        if (engine.getWavInfo(0, &wave) != 0 || !wave)
            return Load::Refused;
        *storedName = QFileInfo(QString::fromStdWString(wave->path)).fileName();
        return Load::Loads;
    } catch (const std::bad_alloc&) {
        return Load::OutOfMemory;
    }
}

// Why the place beside the audio cannot take its analysis; empty when it
// can: nothing stands there, or a wave-info file of this user that is
// empty, damaged or of this very audio file.
QString whyNotBeside(const QString& beside, const QString& audioPath)
{
    // Audio named "take.awi" has its own path as its beside path.
    if (QFileInfo(beside).absoluteFilePath() == QFileInfo(audioPath).absoluteFilePath())
        return named(beside, QStringLiteral("is the audio file itself"));
    if (const QString why = krm::platform::whyNotOwnFile(beside); !why.isEmpty())
        return named(beside, why);
    const QFileInfo existing(beside);
    if (!existing.exists() || existing.size() == 0)
        return QString();
    if (!looksLikeWaveInfoFile(beside))
        return named(beside, QStringLiteral("is not a wave-info file"));
    QString stored;
    const QString name = QFileInfo(audioPath).fileName();
    // UINT32_MAX frames lets no beat position rule the file out. Only a file that loads and names
    // another audio file blocks this place; a file that does not load is treated as damaged and
    // overwritten.
    if (probe(beside, UINT32_MAX, &stored) == Load::Loads && stored != name)
        return named(beside, QStringLiteral("holds the analysis of %1").arg(stored));
    return QString();
}

// Writes the analysis at `path`; empty on success, else the reason.
QString save(CKRMcore& core, const QString& path)
{
    QString why;
    // The engine may fill in its own reason; otherwise a generic one is given.
    if (core.saveAwi(path.toStdWString(), 0, &why) != 0)
        return why.isEmpty() ? named(path, QStringLiteral("cannot be written")) : why;
    return QString();
}

}  // namespace

QString waveInfoPathOf(const QString& audioPath)
{
    const QFileInfo info(audioPath);
    // completeBaseName drops only the last suffix: "take.one.wav" gives "take.one".
    return info.path() + "/" + info.completeBaseName() + ".awi";
}

QString cachedWaveInfoPathOf(const QString& audioPath)
{
    return cachePathOf(audioPath, ".awi");
}

QString waveInfoRecordPathOf(const QString& audioPath)
{
    return cachePathOf(audioPath, ".rec");
}

QString servingWaveInfoOf(const QString& audioPath, uint32_t frames)
{
    Record r;
    // The stored path shows that the record, named by a hash, is this audio's.
    if (!readRecord(waveInfoRecordPathOf(audioPath), r) ||
        r.audioPath != QFileInfo(audioPath).absoluteFilePath())
        return QString();
    if (FileIdentity::of(audioPath) != r.audio)
        return QString();
    const QString place =
        r.place == Place::Beside ? waveInfoPathOf(audioPath) : cachedWaveInfoPathOf(audioPath);
    // A link or another user's file at the place, or any change since recording, disqualifies it.
    if (!krm::platform::whyNotOwnFile(place).isEmpty() ||
        FileIdentity::of(place, FileIdentity::Links::Refuse) != r.waveInfo)
        return QString();
    QString stored;
    switch (probe(place, frames, &stored)) {
    case Load::Refused:
        return QString();
    case Load::OutOfMemory:
        // Counted as serving so that the real load reports the memory failure.
        return place;
    case Load::Loads:
        break;
    }
    // The full file name, suffix included, must match the one stored in the analysis.
    return stored == QFileInfo(audioPath).fileName() ? place : QString();
}

KeptWaveInfo keepWaveInfo(CKRMcore& core, const QString& audioPath, const FileIdentity& analysed)
{
    KeptWaveInfo out;
    const QString audio = QDir::toNativeSeparators(audioPath);
    // Fills the result, logs the note and returns a copy.
    const auto done = [&out](const QString& path, const QString& note) {
        out.path = path;
        out.note = note;
        qDebug().noquote() << note;
        return out;
    };
    // Without its record no analysis is ever taken for the audio's own.
    if (const QString why = whyNoRecords(audioPath); !why.isEmpty())
        return done(QString(), QStringLiteral("analysis of %1 not kept: %2").arg(audio, why));
    // The audio was analysed afresh: the old record vouches for nothing.
    const QString record = waveInfoRecordPathOf(audioPath);
    // Removed before any save, so a failure below leaves no record vouching for older files.
    krm::platform::removeOwnFile(record);

    const QString beside = waveInfoPathOf(audioPath), cached = cachedWaveInfoPathOf(audioPath);
    QString besideWhy = whyNotBeside(beside, audioPath);
    if (besideWhy.isEmpty())
        besideWhy = save(core, beside);
    if (besideWhy.isEmpty()) {
        if (const QString why = writeRecord(audioPath, analysed, Place::Beside); !why.isEmpty())
            return done(QString(), QStringLiteral("analysis of %1 not kept: %2").arg(audio, why));
        // The analysis beside the audio now serves, so any cached copy is stale.
        krm::platform::removeOwnFile(cached);
        return done(beside,
                    QStringLiteral("analysis of %1 kept in %2").arg(audio, QDir::toNativeSeparators(beside)));
    }
    // Each step runs only while the previous ones have left no reason.
    QString cacheWhy = named(cached, krm::platform::whyNotOwnFile(cached));
    if (cacheWhy.isEmpty())
        cacheWhy = save(core, cached);
    if (cacheWhy.isEmpty())
        cacheWhy = writeRecord(audioPath, analysed, Place::Cache);
    if (cacheWhy.isEmpty())
        return done(cached, QStringLiteral("analysis of %1 kept in %2 (not beside it: %3)")
                                .arg(audio, QDir::toNativeSeparators(cached), besideWhy));
    return done(QString(), QStringLiteral("analysis of %1 not kept (beside it: %2; in the cache: %3)")
                               .arg(audio, besideWhy, cacheWhy));
}

QString recordWaveInfo(const QString& audioPath, const QString& waveInfoPath)
{
    const QString at = QFileInfo(waveInfoPath).absoluteFilePath();
    Place place = Place::Beside;
    // The place is told by comparing absolute paths with both of the audio's places.
    if (at == QFileInfo(cachedWaveInfoPathOf(audioPath)).absoluteFilePath())
        place = Place::Cache;
    else if (at != QFileInfo(waveInfoPathOf(audioPath)).absoluteFilePath())
        return named(waveInfoPath, QStringLiteral("is no place of the analysis of %1").arg(audioPath));
    if (const QString why = whyNoRecords(audioPath); !why.isEmpty())
        return why;
    // The audio is identified as it is now, not as it was when analysed.
    return writeRecord(audioPath, FileIdentity::of(audioPath), place);
}
