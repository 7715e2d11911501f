/*
 * Implements the project data: common settings, kSectionCount section records held by value and a
 * vector of owned wave records. Getters hand out pointers into the project and setters write by
 * index, returning kOk or a fail code when the index is out of range. Each section record keeps
 * its inner bar points in arrays sized from its bar count. assign makes a deep copy of a whole
 * project, swap exchanges two, and sameStoredContent compares the stored fields of two projects.
 */
#include "ProjectInfo.h"

#include "base/ResultCode.h"

#include <algorithm>

using krm::fail;
using krm::kOk;
using krm::kSectionCount;

bool CommonInfo::operator==(const CommonInfo& o) const
{
    // Every field listed counts; any difference, such as volume alone, makes two projects differ
    // in sameStoredContent.
    return volume == o.volume && pan == o.pan && reverb == o.reverb && tempo == o.tempo &&
           beatsPerBar == o.beatsPerBar && beatUnit == o.beatUnit && normalizeBlend == o.normalizeBlend &&
           normalizeOn == o.normalizeOn;
}

// ---------------------------------------------------------------- SectionRecord

SectionRecord::SectionRecord(const SectionRecord& o)
{
    *this = o;
}

SectionRecord& SectionRecord::operator=(const SectionRecord& o)
{
    if (this == &o)
        return *this;
    used = o.used;
    waveIndex = o.waveIndex;
    startAdrs = o.startAdrs;
    startOffset = o.startOffset;
    endAdrs = o.endAdrs;
    endOffset = o.endOffset;
    tempoFromBeats = o.tempoFromBeats;
    manualBars = o.manualBars;
    fadeOn = o.fadeOn;
    pickupOn = o.pickupOn;
    pickupHalfBeats = o.pickupHalfBeats;
    pickupOffset = o.pickupOffset;
    toggle = o.toggle;
    renderedFrames = o.renderedFrames;
    // The arrays are first sized from the source's bar count, then filled from the shorter of the
    // two; a source with barCount 5 gives 4 points and 4 offsets here.
    setPointCount(o.barCount);
    // Copy only the entries the source actually holds, so a source whose
    // arrays are short never makes this record read past them.
    std::copy_n(o.barPoints.begin(), std::min(barPoints.size(), o.barPoints.size()), barPoints.begin());
    std::copy_n(o.barPointOffsets.begin(), std::min(barPointOffsets.size(), o.barPointOffsets.size()),
                barPointOffsets.begin());
    return *this;
}

void SectionRecord::clear()
{
    *this = SectionRecord();
}

void SectionRecord::setPointCount(uint16_t n)
{
    barCount = n;
    // A section of n bars has n - 1 inner bar points: 4 bars give 3, and 0 or 1 bar give none.
    const size_t points = n > 1 ? size_t(n) - 1 : 0;
    // Fresh arrays: the leading old values survive, the rest is zero.
    std::vector<uint32_t> newPoints(points, 0u);
    std::vector<int32_t> newOffsets(points, 0);
    std::copy_n(barPoints.begin(), std::min(points, barPoints.size()), newPoints.begin());
    std::copy_n(barPointOffsets.begin(), std::min(points, barPointOffsets.size()), newOffsets.begin());
    barPoints.swap(newPoints);
    barPointOffsets.swap(newOffsets);
}

bool SectionRecord::equals(const SectionRecord& o) const
{
    if (used != o.used || waveIndex != o.waveIndex || startAdrs != o.startAdrs ||
        startOffset != o.startOffset || endAdrs != o.endAdrs || endOffset != o.endOffset ||
        barCount != o.barCount || tempoFromBeats != o.tempoFromBeats || manualBars != o.manualBars ||
        fadeOn != o.fadeOn || pickupOn != o.pickupOn || pickupHalfBeats != o.pickupHalfBeats ||
        pickupOffset != o.pickupOffset || toggle != o.toggle)
        return false;
    // Below two bars there are no bar points, so the arrays are not compared; renderedFrames is
    // never compared.
    if (barCount < 2)
        return true;
    return barPoints == o.barPoints && barPointOffsets == o.barPointOffsets;
}

// ---------------------------------------------------------------- ProjectInfo

ProjectInfo::ProjectInfo() = default;
ProjectInfo::~ProjectInfo() = default;

uint32_t ProjectInfo::getCommonInfo(CommonInfo** out)
{
    if (out)
        *out = &common;
    return kOk;
}

uint32_t ProjectInfo::setCommonInfo(const CommonInfo& info)
{
    common = info;
    return kOk;
}

uint32_t ProjectInfo::resetCommonInfo()
{
    common = CommonInfo();
    return kOk;
}

uint32_t ProjectInfo::getTimeSig(uint8_t* beatsPerBar, uint8_t* beatUnit) const
{
    if (beatsPerBar)
        *beatsPerBar = common.beatsPerBar;
    if (beatUnit)
        *beatUnit = common.beatUnit;
    return kOk;
}

uint32_t ProjectInfo::setTimeSignature(uint8_t beatsPerBar, uint8_t beatUnit)
{
    if (beatsPerBar < 1 || beatsPerBar > 12)
        return fail(1);
    // The count is stored before the unit is checked: (3, 5) stores 3 beats per bar, keeps the old
    // unit and returns code 2.
    common.beatsPerBar = beatsPerBar;
    if (beatUnit != 2 && beatUnit != 4 && beatUnit != 8)
        return fail(2);
    common.beatUnit = beatUnit;
    return kOk;
}

uint32_t ProjectInfo::getSection(uint8_t i, SectionRecord** out)
{
    if (i >= kSectionCount || !out)
        return fail(1);
    *out = &sections[i];
    return kOk;
}

uint32_t ProjectInfo::setSectionInfo(uint8_t i, const SectionRecord& rec)
{
    if (i >= kSectionCount)
        return fail(1);
    sections[i] = rec;
    return kOk;
}

uint32_t ProjectInfo::clearSections()
{
    for (SectionRecord& s : sections)
        s.clear();
    return kOk;
}

uint32_t ProjectInfo::getWave(uint8_t w, WaveInfoRecord** out)
{
    // The output is cleared first, so a failed lookup leaves null rather than an older pointer.
    if (out)
        *out = nullptr;
    if (w >= waves.size() || !out)
        return fail(1);
    *out = waves[w].get();
    return kOk;
}

uint32_t ProjectInfo::getSecAndWave(uint8_t i, SectionRecord** sec, WaveInfoRecord** wave)
{
    if (i >= kSectionCount || !wave)
        return fail(1);
    if (sec)
        *sec = &sections[i];
    *wave = nullptr;
    const uint8_t w = sections[i].waveIndex;
    // When the section's wave index is past the list, *sec is already set, *wave stays null and a
    // code of its own is returned.
    if (w >= waves.size())
        return 0x80000012u;
    *wave = waves[w].get();
    return kOk;
}

uint32_t ProjectInfo::getWaveOfSection(uint8_t i, WaveInfoRecord** wave)
{
    return getSecAndWave(i, nullptr, wave);
}

uint32_t ProjectInfo::addWave(WaveInfoRecord* rec)
{
    // A null entry would later be handed out as a wave that "exists".
    if (!rec)
        return fail(1);
    // The vector takes ownership of rec and deletes it when the wave is removed or the waves are
    // cleared.
    waves.emplace_back(rec);
    return kOk;
}

uint32_t ProjectInfo::detachWave(uint8_t w)
{
    if (w >= waves.size())
        return fail(1);
    // release gives up ownership without deleting, so the record lives on with whoever holds its
    // pointer; erase then shifts each later wave down one index.
    waves[w].release();
    waves.erase(waves.begin() + w);
    return kOk;
}

uint32_t ProjectInfo::removeWave(uint8_t w)
{
    if (w >= waves.size())
        return fail(1);
    // Unlike detachWave, erasing here deletes the record.
    waves.erase(waves.begin() + w);
    return kOk;
}

uint32_t ProjectInfo::clearWaves()
{
    waves.clear();
    return kOk;
}

uint32_t ProjectInfo::isWaveUsed(uint8_t w, uint8_t* flag) const
{
    uint8_t found = 0;
    for (const SectionRecord& s : sections) {
        // Only sections marked used with 1 count; an unused section that still names wave w does
        // not.
        if (s.used == 1 && s.waveIndex == w) {
            found = 1;
            break;
        }
    }
    if (flag)
        *flag = found;
    return kOk;
}

uint32_t ProjectInfo::setWave(uint8_t w, const WaveInfoRecord& rec)
{
    if (w >= waves.size())
        return fail(1);
    *waves[w] = rec;
    return kOk;
}

uint32_t ProjectInfo::setWavePath(uint8_t w, const std::wstring& path)
{
    if (w >= waves.size())
        return fail(1);
    // Assigning a wave's own path back to it is skipped.
    if (&waves[w]->path != &path)
        waves[w]->path = path;
    return kOk;
}

uint32_t ProjectInfo::setBeats(uint8_t w, const std::vector<float>& beats)
{
    if (w >= waves.size())
        return fail(1);
    // The same self-check as for the path; the onsets below do likewise.
    if (&waves[w]->beats != &beats)
        waves[w]->beats.assign(beats.begin(), beats.end());
    return kOk;
}

uint32_t ProjectInfo::setOnsets(uint8_t w, const std::vector<float>& onsets)
{
    if (w >= waves.size())
        return fail(1);
    if (&waves[w]->onsets != &onsets)
        waves[w]->onsets.assign(onsets.begin(), onsets.end());
    return kOk;
}

uint32_t ProjectInfo::setBarLength(uint8_t w, float barLength)
{
    if (w >= waves.size())
        return fail(1);
    waves[w]->barLength = barLength;
    return kOk;
}

uint32_t ProjectInfo::setWaveTempo(uint8_t w, uint32_t tempo)
{
    if (w >= waves.size())
        return fail(1);
    waves[w]->tempo = tempo;
    return kOk;
}

uint32_t ProjectInfo::assign(const ProjectInfo& src)
{
    // Assigning a project to itself must not delete the waves it is about
    // to copy.
    if (&src == this)
        return kOk;
    // Each wave is copied into a new record, so the copy owns its waves and shares none with src.
    waves.clear();
    waves.reserve(src.waves.size());
    for (const auto& w : src.waves)
        waves.push_back(std::make_unique<WaveInfoRecord>(*w));
    for (uint8_t i = 0; i < kSectionCount; ++i)
        sections[i] = src.sections[i];
    common = src.common;
    return kOk;
}

bool ProjectInfo::sameStoredContent(const ProjectInfo& other) const
{
    // The wave count and the common settings must match before the waves are compared field by
    // field; a wave's tempo is not among the compared fields.
    if (waves.size() != other.waves.size() || !(common == other.common))
        return false;
    for (size_t w = 0; w < waves.size(); ++w) {
        const WaveInfoRecord& a = *waves[w];
        const WaveInfoRecord& b = *other.waves[w];
        if (a.path != b.path || a.beats != b.beats || a.onsets != b.onsets || a.barLength != b.barLength ||
            a.beatStep != b.beatStep || a.detectedMarks != b.detectedMarks || a.fittedMarks != b.fittedMarks)
            return false;
    }
    for (uint8_t i = 0; i < kSectionCount; ++i)
        if (!sections[i].equals(other.sections[i]))
            return false;
    return true;
}

void ProjectInfo::swap(ProjectInfo& other) noexcept
{
    // Wave ownership moves between the projects without copying any record; section records and
    // common settings are exchanged in place.
    waves.swap(other.waves);
    for (uint8_t i = 0; i < kSectionCount; ++i)
        std::swap(sections[i], other.sections[i]);
    std::swap(common, other.common);
}
