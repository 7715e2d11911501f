#pragma once
// A snapshot of one project section and its audio: what the export check,
// the audition and the time-stretch job need to know about a section,
// taken from an engine at one moment. It does not follow later edits.
#include <cstdint>

class CKRMcore;
struct SectionRecord;

class SectionWaveInfo {
public:
    // Reads section `section` (0..14) of `core`. When the section, its audio
    // file or the time signature cannot be read, the snapshot is cleared
    // (section -1). `core` is kept, not owned; null gives a cleared snapshot.
    SectionWaveInfo(CKRMcore* core, int section);
    virtual ~SectionWaveInfo() = default;

    // Section -1, every other field 0, beats 4/4; the engine is kept.
    void clear();

    // The section's record from the engine; false (and null) when it cannot
    // be read.
    bool getSection(SectionRecord*& record) const;
    // True when the rendering of the section would be refused for its
    // stretch ratios: the engine's verdict (CKRMcore::planSectionStretch),
    // worked out from the same bar positions, padding and stretch plan as
    // the rendering and the export, bar by bar where the section's tempo
    // comes from its beats. Without that verdict (a cleared snapshot, or a
    // section the engine would refuse before stretching it) the length
    // percentage of the information line decides: outside 50 .. 200 %, as
    // for a cleared snapshot, whose length is 0.
    bool isStretchOutOfRange() const;
    // The time-stretch percentage shown in the information line: the wave
    // length over the section length at the project tempo, each as the line
    // shows it. Where that figure, printed with two decimals, would
    // contradict the engine's verdict (such as 199.95 % for a stretch the
    // engine refuses), the engine's worst ratio as a percentage instead,
    // rounded so that it lies on the verdict's side of the limit.
    double stretchPercentage() const;
    // The section length in seconds as the information line shows it: the
    // bars at the project tempo, cut to four decimals plus 0.0005.
    double sectionSeconds() const;

    CKRMcore* m_core;
    int32_t m_section;       // -1 when the section or its audio file is missing
    uint32_t m_bars;         // the section's bar count
    double m_tempo;          // project tempo, beats per minute
    uint32_t m_beatsPerBar;  // 4 unless read
    uint32_t m_beatUnit;     // 4 unless read
    uint32_t m_startSample;  // start beat position plus its offset (not below 0)
    uint32_t m_endSample;    // end beat position plus its offset
    double m_startTime;      // m_startSample in seconds
    double m_endTime;        // m_endSample in seconds
    bool m_manual;           // manual bars: the tempo shown is an estimate
    bool m_used;             // the section is used (only used sections are rendered)
    bool m_judged;           // the engine worked out the section's stretch
    bool m_outOfRange;       // ... and would refuse it for its ratios
    double m_worstRatio;     // ... whose ratio farthest from 1 (output over input length) is this
};
