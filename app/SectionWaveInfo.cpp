#include "SectionWaveInfo.h"

#include "BeatGrid.h"
#include "CKRMcore.h"
#include "SectionAudio.h"
#include "base/TempoUtil.h"

#include <QString>
#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// A beat position moved by its offset, not before the audio's start.
uint32_t playPosition(uint32_t address, int32_t offset)
{
    const int64_t p = int64_t(address) + offset;
    return p < 0 ? 0u : uint32_t(std::min<int64_t>(p, UINT32_MAX));
}

}  // namespace

SectionWaveInfo::SectionWaveInfo(CKRMcore* core, int section) : m_core(core)
{
    clear();
    m_section = section;
    SectionRecord* record = nullptr;
    WaveInfoRecord* wave = nullptr;
    CommonInfo* common = nullptr;
    if (!core || section < 0 || section >= krm::kSectionCount ||
        core->getSecInfo(uint8_t(section), &record) != 0 || !record ||
        core->getWavInfoOfSec(uint8_t(section), &wave) != 0 || !wave ||
        core->getProjectInfo()->getCommonInfo(&common) != 0 || !common) {
        clear();
        return;
    }
    m_bars = record->barCount;
    m_tempo = double(common->tempo);
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    if (core->getTimeSig(&beatsPerBar, &beatUnit) != 0) {
        clear();
        return;
    }
    m_beatsPerBar = beatsPerBar;
    m_beatUnit = beatUnit;
    // The range the section's audio is rendered from: the beat positions
    // with their offsets (a drag with manual bars keeps its unsnapped edges
    // there), so the checks here judge what the export will stretch.
    m_startSample = playPosition(record->startAdrs, record->startOffset);
    m_endSample = playPosition(record->endAdrs, record->endOffset);
    m_startTime = samplesToSeconds(m_startSample);
    m_endTime = samplesToSeconds(m_endSample);
    m_manual = record->manualBars != 0;
    m_used = record->used != 0;
    uint8_t outOfRange = 0;
    std::vector<double> ratios;
    m_judged = core->planSectionStretch(uint8_t(section), outOfRange, ratios) == 0;
    m_outOfRange = m_judged && outOfRange != 0;
    m_worstRatio = m_judged ? worstStretchRatio(ratios) : 1.0;
}

void SectionWaveInfo::clear()
{
    m_section = -1;
    m_bars = 0;
    m_tempo = 0.0;
    m_beatsPerBar = 4;
    m_beatUnit = 4;
    m_startSample = 0;
    m_endSample = 0;
    m_startTime = 0.0;
    m_endTime = 0.0;
    m_manual = false;
    m_used = false;
    m_judged = false;
    m_outOfRange = false;
    m_worstRatio = 1.0;
}

bool SectionWaveInfo::getSection(SectionRecord*& record) const
{
    record = nullptr;
    if (!m_core || m_section < 0 || m_section >= krm::kSectionCount)
        return false;
    return m_core->getSecInfo(uint8_t(m_section), &record) == 0 && record;
}

double SectionWaveInfo::sectionSeconds() const
{
    return secondsOfBars(m_tempo, m_beatsPerBar, m_beatUnit, m_bars);
}

bool SectionWaveInfo::isStretchOutOfRange() const
{
    if (m_judged)
        return m_outOfRange;
    return ::isStretchOutOfRange(stretchPercentage());
}

double SectionWaveInfo::stretchPercentage() const
{
    const double waveLength = std::fabs(m_endTime - m_startTime);
    const double figure = ratioOrZero(sectionSeconds(), waveLength) * 100.0;
    // Judged as the line prints it, with two decimals (49.997 reads 50.00).
    const double printed = QString::asprintf("%.2f", figure).toDouble();
    if (!m_judged || ::isStretchOutOfRange(printed) == m_outOfRange)
        return figure;
    // The engine's figure: input over output length, on its side of the
    // limit at the two decimals shown.
    const double engine = 100.0 / m_worstRatio;
    if (!m_outOfRange)
        return std::clamp(engine, 50.0, 200.0);
    if (engine > 200.0)
        return std::max(std::ceil(engine * 100.0) / 100.0, 200.01);
    return std::min(std::floor(engine * 100.0) / 100.0, 49.99);
}
