#pragma once
// The project engine: owns the project data, the undo stack and the five
// managers, and is what every project operation of the user interface
// calls. Operations return result codes (0 success, 0x80000000 | step on
// failure, nested through krm::nest).
#include "IF_timeStretch.h"
#include "ProjectInfo.h"
#include "base/ErrorState.h"

#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class IF_styMngr;
class IF_timeStretch;
class IF_segmenter;
class IF_onsetAnalyzer;
class QObject;
struct SegmentEntry;      // IF_segmenter.h
struct SegmenterTimeSig;  // IF_segmenter.h
class IF_prjMngr;
class KRMundo;
namespace RkMir {
class IProgress;
}

class CKRMcore {
public:
    CKRMcore();
    virtual ~CKRMcore();
    CKRMcore(const CKRMcore&) = delete;
    CKRMcore& operator=(const CKRMcore&) = delete;

    // Resource paths: 0 temporary folder, 1 template style, 2 and 3 the
    // two click sounds. Location 0..17 is a standard location, 254 the
    // current folder, 255 the text itself as the folder. A standard
    // location this system lacks (7, the temporary files, when no
    // temporary location serves) gives 0x80000002 and keeps the old path.
    // The temporary folder starts as the private working folder, empty
    // when there is none (the working files are then refused).
    uint32_t setResourcePath(int8_t which, uint8_t location, const QString& folder);
    uint32_t getResourcePath(int8_t which, QString& out) const;

    // Error state of the engine together with its managers.
    QString errorText() const;
    void setErrorText(const QString& text);
    void clearError();
    bool hasError();

    // The engine's own project record.
    ProjectInfo* getProjectInfo() { return &projectInfo; }

    // Plain accessors (no undo steps).
    uint32_t getSecInfo(uint8_t i, SectionRecord** out);
    uint32_t getSecAndWavInfo(uint8_t i, SectionRecord** sec, WaveInfoRecord** wave);
    uint32_t getWavInfo(uint8_t w, WaveInfoRecord** out);
    uint32_t getWavInfoOfSec(uint8_t i, WaveInfoRecord** out);
    uint32_t getTimeSig(uint8_t* beatsPerBar, uint8_t* beatUnit) const;
    uint32_t isWavUsed(uint8_t w, uint8_t* flag) const;
    uint32_t setWave(uint8_t w, const WaveInfoRecord& rec);
    void resetComnInfo();
    void clearSecInfo();
    void clearWavList();

    // Undo stack and section audio flags.
    bool canUndo() const;
    bool canRedo() const;
    void undo();
    void redo();
    // True exactly when the project differs (ProjectInfo::sameStoredContent)
    // from the one last saved, loaded or reset to. The undo stack has no say:
    // emptying it (as a change of the current section does) keeps unsaved
    // work marked, and undoing back to the saved state clears the mark.
    // False without an undo stack.
    bool isModified() const;
    void clearUndoStack();
    bool isSecWavReady(uint8_t i) const;
    void clearSecWavReady();
    void setMaxPoints(uint32_t n);
    uint32_t getFadeLength() const { return fadeLength; }
    void setFadeLength(uint32_t frames) { fadeLength = frames; }

    // Commits: each is one undo step.
    uint32_t setAllInfo(const ProjectInfo& src);
    uint32_t setCommonInfo(const CommonInfo& info);
    uint32_t updateTempo(uint32_t tempo);
    uint32_t updateSecInfo(uint8_t i, const SectionRecord& rec);

    // With the switch off, the commits apply their change without recording
    // an undo step, and the undo stack stays empty: for an engine that only
    // serves as a working copy, whose history nobody undoes and which would
    // otherwise keep two copies of the project for every use. On by default;
    // switching it off leaves the steps already recorded.
    void setKeepsUndoHistory(bool on) { m_keepsUndoHistory = on; }

    // With the switch on, every state the engine commits or loads that holds
    // two or more waves has manual bars exactly on its assigned sections,
    // set in the same undo step (a load applies it without one). Off by
    // default; the main window turns it on for its project engine.
    void setManualBarsWithManyWaves(bool on) { m_manualBarsWithManyWaves = on; }

    // Project operations.
    // Appends the record as the last wave in one undo step. The engine
    // takes the record on success; on failure the caller keeps it.
    uint32_t addWavList(WaveInfoRecord* rec);
    uint32_t assignFrom(const CKRMcore& other);
    // Reads the project file at `path` into the engine; a refused file
    // leaves the engine as it was. On a failure `why`, when given, says why
    // the file was refused (cannot be read, not a project file, damaged);
    // the engine's error text is left as it was.
    uint32_t loadProject(const std::wstring& path, QString* why = nullptr);
    uint32_t saveProject(const std::wstring& path);
    // Writes the wave-info file of wave `w`. The file is the program's own:
    // a link, a folder or another user's file at `path` refuses the save and
    // stays as it is. On a failure `why`, when given, names the file and the
    // cause (the engine's error text is left to the caller).
    uint32_t saveAwi(const std::wstring& path, uint8_t w, QString* why = nullptr);
    uint32_t resetProject();

protected:
    IF_styMngr* styMngr = nullptr;
    IF_timeStretch* timeStretch = nullptr;
    IF_segmenter* segmenter = nullptr;
    IF_onsetAnalyzer* onsetAnalyzer = nullptr;
    IF_prjMngr* prjMngr = nullptr;
    KRMundo* undoStack = nullptr;
    ProjectInfo projectInfo;
    // The project as last saved, loaded or reset: what isModified compares
    // with.
    ProjectInfo m_savedProject;
    // Takes the current project as the saved one.
    void markSaved();
    // The addresses of the 15 rendered-section flags, for the undo commands.
    std::array<uint8_t*, krm::kSectionCount> allSecWavFlags();
    uint8_t secWavReady[krm::kSectionCount] = {};
    uint32_t fadeLength = 20;
    std::vector<double> stretchRatios[krm::kSectionCount];
    double beatAppendThreshold = 0.3;
    QString tempFolder;
    QString templatePath;
    QString clickPath1;
    QString clickPath2;
    // The engine's own error text and flag (the flag is set when one of its
    // operations caught an exception).
    krm::ErrorState m_errorState;
    // Set while loadProject lets the file manager fill the project: the
    // commits then apply their values without recording undo steps.
    bool m_loadingProject = false;
    bool m_keepsUndoHistory = true;
    // Whether a commit now records an undo step (not while a project is
    // loaded, nor with the history switched off).
    bool recordsUndoStep() const { return m_keepsUndoHistory && !m_loadingProject; }
    bool m_manualBarsWithManyWaves = false;
    // The rule above on `project` when the switch is on; true when it
    // applies (two or more waves).
    bool applyManualBarsRule(ProjectInfo& project) const;
    void applyManualBarsRule(SectionRecord& rec) const;

    // ---- beat grid, section editing and beat-list edits ----
public:
    // Beat grid of a wave. A toggle grid's beat k is beat-list entry
    // toggle * beatStep + 2 * beatStep * k; addresses are 44100 Hz frames.
    uint32_t beatIndexAtAddress(uint8_t w, uint8_t toggle, uint32_t address, uint32_t& beatIndex);
    uint32_t getBeatAdrs(uint8_t w, uint8_t toggle, uint32_t beatIndex, uint32_t& address);
    uint32_t snapToBeat(uint8_t w, uint8_t toggle, uint32_t address, uint32_t& snapped);
    uint32_t snapSegMarksToBeats(std::vector<SegmentMark>& marks, uint8_t w, uint8_t toggle);
    // Bar-line beat of section i at or before / after beat k.
    uint32_t prevBarBeat(uint8_t i, uint32_t k, uint32_t& barBeat);
    uint32_t nextBarBeat(uint8_t i, uint32_t k, uint32_t& barBeat);
    // Half beats back from beat k to the entry nearest `address`, and the
    // signed distance in frames from the address to that entry.
    uint32_t nearestBeatOffset(uint8_t w, uint8_t toggle, uint32_t k, uint32_t address,
                               uint8_t& halfBeatsBack, int32_t& distance);
    uint32_t estimateBarLen(uint8_t w);
    // Verdict 0 playable, 1 too fast, 2 too slow.
    uint32_t checkBeatRange(uint16_t beatStep, const std::vector<float>& beats, uint8_t& verdict);
    uint32_t updateBeat(uint8_t w, const std::vector<float>& beats);
    uint32_t updateOnset(uint8_t w, const std::vector<float>& onsets);
    // Beat addresses and 16-bit stereo byte buffer of a rendered section.
    uint32_t padLastBeat(uint32_t k, uint32_t x, std::vector<uint32_t>& adrs, std::vector<uint8_t>& buffer);
    uint32_t rebaseBeatAdrs(uint32_t k, uint32_t count, bool insert, uint32_t x, uint32_t y,
                            std::vector<uint32_t>& adrs, std::vector<uint8_t>& buffer);

    // Section editing.
    uint32_t setSecInfo(uint8_t i, const SectionRecord& rec);
    uint32_t setPickup(uint8_t i, SectionRecord& rec);
    uint32_t checkPickup(uint8_t i, int32_t& start, int32_t& end);
    uint32_t getSecStartAdrs(uint8_t i, uint32_t& address);
    uint32_t findToggleBeat(uint8_t w, QString& message);
    uint32_t calcSecTempo(uint8_t i, uint32_t& tempo);
    uint32_t updateSecInfoOfWav(uint8_t w, uint8_t ref, QString& message);
    uint32_t setTimeSignature(uint8_t beatsPerBar, uint8_t beatUnit);
    uint32_t setTimeSigAndFitSec(uint8_t beatsPerBar, uint8_t beatUnit);
    uint32_t removeWav(uint8_t w);
    uint32_t setWavPath(uint8_t w, const std::wstring& path);
    uint32_t hasAssignedSec(bool& assigned);

    // Beat-list edits. setTempo modes: 0 beat twice as long, 1 half as
    // long, 2 three times as long, 3 a third as long.
    uint32_t addLastAdrsAsBeat(uint8_t w);
    uint32_t setTempo(uint8_t mode, uint8_t w, uint8_t sectionIndex, uint8_t update, uint16_t& beatStep,
                      QString& message);
    // Thinning keeps every factor-th entry while the step allows it;
    // subdivision puts 1 or 2 points between neighbours. `flag` is set on a
    // tempo-range failure.
    uint32_t thinBeatsBy2(WaveInfoRecord& wave, uint8_t& flag);
    uint32_t thinBeatsBy3(WaveInfoRecord& wave, uint8_t& flag);
    uint32_t subdivideBeatsBy2(WaveInfoRecord& wave, uint16_t keepStep, uint8_t& flag);
    uint32_t subdivideBeatsBy3(WaveInfoRecord& wave, uint16_t keepStep, uint8_t& flag);

protected:
    // Records of the project, or the failure of `step`: nested when the
    // model refused the index, plain when it handed out no record.
    uint32_t waveAt(uint8_t w, WaveInfoRecord*& wave, uint32_t step);
    uint32_t sectionAt(uint8_t i, SectionRecord*& sec, uint32_t step);
    uint32_t sectionAndWaveAt(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave, uint32_t step);
    // Beat-list entry where a pickup of `halfBeats` half beats before the
    // section's start beat begins (negative when it lies before the list);
    // fails with the code of beatIndexAtAddress for the start.
    uint32_t pickupEntry(const SectionRecord& sec, const WaveInfoRecord& wave, uint8_t halfBeats,
                         int64_t& entry);

    // What prevBarBeat and nextBarBeat read about section i and beat k.
    struct BarGridOfSection;
    uint32_t barGridOfSection(uint8_t i, uint32_t k, BarGridOfSection& out);
    uint32_t projectTempo();
    uint32_t thinBeats(WaveInfoRecord& wave, uint16_t factor, uint8_t& flag);
    uint32_t subdivideBeats(WaveInfoRecord& wave, uint16_t keepStep, uint8_t& flag, int parts);
    // ---- end of beat grid, section editing and beat-list edits ----
    // ---- analysis results and the initial section assignment ----
public:
    // Appends the analysis stored in the ".awi" file at `path` as the last
    // wave, in one undo step. `frames` is the audio's length; a last beat
    // or onset after it rejects the file ("Illegal analyzed file!"). The
    // engine takes the record on success; on failure the caller keeps it
    // and the project is unchanged. A path in the record names the audio
    // the analysis is applied for and stays the wave's path (the file may
    // have been copied beside other audio, or be kept in the cache); only a
    // record without one takes the stored name, placed beside the file.
    uint32_t applyWaveInfo(WaveInfoRecord* rec, const QString& path, uint32_t frames);
    // The onset analyser's result code, unchanged; onsets are appended.
    // `observer` (may be null) hears the analysis's progress (0 to 100) and
    // is asked, as the file is read, whether to stop: a stop ends it as a
    // failure would (0x80000002, error flag raised), so a caller that stops
    // clears the error.
    uint32_t analyzeOnset(const QString& path, uint32_t& frames, std::vector<float>& onsets,
                          RkMir::IProgress* observer = nullptr);
    // Runs the segmenter job and stores its segment starts and labels as
    // the detected and fitted marks of wave 0 (no undo step). `stopQuery`
    // (may be empty) is asked, besides `stopSegmenter`, whether the run
    // should stop; a stop ends it as a failure would (0x80000005, error
    // flag raised). A file the segmenter refuses as too long
    // (RkMir::SourceTooLong) gives 0x80000006 with no error raised (the
    // file is sound, only too long for sections) and the segmenter's own
    // text in `refusal`, when given.
    uint32_t runSegmenter(const QString& path, SegmenterTimeSig ts, std::function<bool()> stopQuery = {},
                          QString* refusal = nullptr);
    // Mask 1 replaces the detected marks, 2 the fitted ones; 1 alone also
    // empties the fitted marks. Wave 0, no undo step.
    uint32_t setSegMarks(const std::vector<SegmentMark>& marks, uint8_t mask);
    QObject* segmenterObject();
    void stopSegmenter();
    void dumpSegmenter(std::vector<float>& beatTimes, uint32_t& numerator, uint32_t& denominator);

    // One distinct label among the unassigned segments.
    struct LabelStats {
        uint32_t label = 0;
        double longest = 0.0;  // seconds, longest segment with the label
        int32_t first = 0;     // lowest and highest index of a segment of
        int32_t last = 0;      // that longest length
    };
    // Fits the detected marks of wave w to the bar grid, stores them as the
    // fitted marks, writes intro, main and ending sections from them and
    // takes the project tempo from "Main A".
    uint32_t makeInitSecAsgnBySegLbl(uint8_t w);
    uint32_t fitSegForTS(uint8_t w, const std::vector<SegmentEntry>& segs, std::vector<SegmentEntry>& fitted,
                         uint8_t toggle);
    uint32_t fitSegEndToBar(uint8_t w, uint8_t toggle, const std::vector<SegmentEntry>& segs,
                            const std::vector<SegmentEntry>& fitted, size_t k, uint32_t& endAdrs);
    // Chooses up to six segments (marking their `section`), in time order.
    static uint32_t assignSections(std::vector<SegmentEntry>& chosen, std::vector<SegmentEntry>& segs);
    static uint32_t collectLabelStats(std::vector<LabelStats>& stats, uint32_t& count,
                                      const std::vector<SegmentEntry>& segs);
    uint32_t doSegToSec(uint8_t w, uint8_t toggle, const std::vector<SegmentEntry>& chosen);
    // New time signature and a fresh assignment of every wave, one step.
    uint32_t changeTimeSignature(uint8_t beatsPerBar, uint8_t beatUnit);
    // Whether the beat-list entry nearest `address` is an even (0) or odd
    // (1) half beat; 0x80000001 for an empty list.
    static uint32_t beatParityAt(const std::vector<float>& beats, uint32_t address, uint16_t beatStep,
                                 uint8_t& toggle);

protected:
    // Sets the engine's error text unless an earlier failure already did.
    void setErrorTextOnce(const QString& text);
    // Marks that an operation caught an exception.
    void raiseErrorFlag();
    // setSegMarks on wave w.
    uint32_t storeSegMarks(uint8_t w, const std::vector<SegmentMark>& marks, uint8_t mask);
    // ---- end of analysis results and the initial section assignment ----

    // ---- section audio rendering and export preparation ----
public:
    // What rendering a section hands the stretcher, worked out from the
    // project alone (no audio is read): the input is `leadFrames` frames of
    // silence, the play range [readStart, readEnd) of the work file and
    // `tailFrames` frames of silence; the stretcher gets `info` and, for a
    // bar-by-bar stretch, the sync positions (frames of that input; a whole
    // stretch spans the input as one segment of `info.barCount` bars).
    struct SectionStretch {
        TimeStretchInfo info;
        bool perBar = false;
        std::vector<uint32_t> positions;
        uint32_t leadFrames = 0;
        int32_t readStart = 0;
        int32_t readEnd = 0;
        uint32_t tailFrames = 0;
        // Frames of the input: silence, play range, silence.
        uint32_t inputFrames() const;
        // The sync positions the stretcher cuts the input at.
        std::vector<uint32_t> syncPositions() const;
    };
    // The stretcher's verdict on section i as it would be rendered now,
    // without reading or rendering audio: the out-of-range flag and the
    // ratios of the stretch that makeSectionAudio would ask for, from the
    // same checks, bar positions, padding and stretch plan as the
    // rendering. So the rendering skips the section for its ratios exactly
    // when the flag is set here. Fails (flag 0, no ratios) where the
    // rendering would fail before its stretch: 0x80000001 without a
    // stretcher, (inner << 4) | 0x80000002 for a section it refuses (not
    // used, no wave, its play range outside the audio, no bars), (inner <<
    // 4) | 0x80000003 when its input cannot be worked out, 0x80000004 when
    // the stretcher would cut no segment from it. Sets no error text.
    uint32_t planSectionStretch(uint8_t i, uint8_t& outOfRange, std::vector<double>& ratios);
    // The stretch of section i by bars (whole) or by beats (bar by bar), as
    // writeSectionWaveByBars and writeSectionWaveByBeats make it, with their
    // failure codes for the steps before the audio is read.
    uint32_t barStretchOf(uint8_t i, SectionStretch& out);
    uint32_t beatStretchOf(uint8_t i, SectionStretch& out);
    // Renders section i to its working file (sectionWavePath) at the
    // project tempo, from the work file "KRM_temp.wav" of the temporary
    // folder. A stretch ratio out of the engine's range writes nothing,
    // sets `skipped` and returns 0 with the section named in the error text.
    uint32_t makeSectionAudio(uint8_t i, bool& skipped);
    // Section i's working audio from scratch: copies its wave to the work
    // file "KRM_temp.wav" of the temporary folder (as 16-bit PCM), then
    // makeSectionAudio. Runs on the caller's thread (a job's worker, or the
    // GUI thread). Lookup failures e give nest(e, 1), a failed copy
    // nest(e, 2), a failed rendering nest(e, 3); `skipped` as there.
    uint32_t writeTempWave(uint8_t i, bool& skipped);
    // Whole-section stretch (bar counts entered by hand) and bar-by-bar
    // stretch (bars from the beat grid); `frames` is the rendered length.
    uint32_t writeSectionWaveByBars(uint8_t i, uint32_t& frames, uint8_t& ratioError);
    uint32_t writeSectionWaveByBeats(uint8_t i, uint32_t& frames, uint8_t& ratioError);
    // Appends the play range of section i, read from the work file, as
    // 16-bit stereo frames. 0x80000004 when the work file cannot be read,
    // 0x80000005 when it ends more than two frames before the range does
    // (a shorter gap is filled with silence).
    uint32_t readSectionAudio(uint8_t i, std::vector<uint8_t>& buffer);
    // Section start, inner bar lines and end (barCount + 1 frame positions);
    // an end up to two frames past `last` (the last onset) is pulled back to
    // last - 1.
    uint32_t buildBarPositions(const SectionRecord& rec, std::vector<uint32_t>& positions, uint32_t last);
    // Silence an intro (before) or an ending (after) with its pickup on
    // needs to fill whole bars; `barLength` is a bar at the project tempo.
    uint32_t calcSectionPadding(uint8_t beatsPerBar, uint8_t i, const SectionRecord& rec, int32_t& leadFrames,
                                uint8_t& extraBar, int32_t barLength, uint32_t& firstBarLength,
                                uint8_t& leadFlag, uint8_t& tailFlag, const std::vector<uint32_t>& positions);
    // Rebases the positions onto an input that starts with `leadFrames` of
    // silence (with `extraBar` one more position for the pickup bar); the
    // caller puts the silence in front of the audio.
    uint32_t padSectionStart(uint32_t bars, int32_t leadFrames, uint8_t extraBar, int32_t barLength,
                             uint32_t firstBarLength, std::vector<uint32_t>& positions);
    // Makes the last bar as long as the one before (one bar: as long as
    // `barLength`) by moving the end position; `silenceFrames` is the
    // silence the caller appends to the audio for it (0 when the end moves
    // back).
    uint32_t padSectionEnd(uint32_t bars, int32_t barLength, std::vector<uint32_t>& positions,
                           uint32_t& silenceFrames);
    // Stretches the input of `plan` (whole, or bar by bar between its
    // positions) and records the ratios; a ratio out of the stretcher's
    // range sets `ratioError` and returns 0.
    uint32_t stretchSection(uint8_t i, const SectionStretch& plan, const std::vector<uint8_t>& input,
                            std::vector<uint8_t>& output, uint8_t& ratioError);
    // The working file of section i: temporary folder + "/KRM_temp_" +
    // section name + ".wav"; empty without a temporary folder.
    QString sectionWavePath(uint8_t i) const;

    // Writes the style file: every used section must have been rendered.
    // The masks (zeroed by the caller) report sections whose point lists
    // were cut at their limits. A failure always leaves an error text (the
    // file that cannot be read or written, the template, else the code);
    // the error flag means that memory ran out.
    uint32_t exportSty(const std::wstring& path, uint32_t& size, uint16_t& attackMask, uint16_t& beatMask,
                       uint16_t& syncMask);
    uint32_t sendAllSectionAudio();
    uint32_t sendSectionAudio(uint8_t i);
    // Raises the rendered files' levels towards full scale (a blend of one
    // gain for all and each file's own); never lowers one.
    uint32_t normalizeSectionLevels();

protected:
    // Records a stretch's ratios for section i and, when they leave the
    // engine's range, appends the section and its worst ratio to the error
    // text. Returns the out-of-range flag.
    uint8_t noteStretchRatios(uint8_t i);
    // The style manager's presence (1), the section with its wave (2) and
    // its used flag (3).
    uint32_t usedSectionForStyle(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave);
    // The stretcher's presence (1) and the section with its wave (2).
    uint32_t renderingSection(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave);
    // The checks makeSectionAudio refuses a section by, with its codes and
    // without its texts: the style manager (1), the section and its wave
    // (2), its used flag (3), its play range inside the audio (4), a bar
    // count (5).
    uint32_t renderableSection(uint8_t i, SectionRecord*& sec, WaveInfoRecord*& wave);
    uint32_t writeRenderedSection(uint8_t i, const std::vector<uint8_t>& output);
    // The step numbers by which a rendering reports its failures: the
    // silence before and after the audio, the read, the stretch, the fade,
    // an empty output (0: not checked) and the write (with the writer's
    // code nested, or not).
    struct RenderSteps {
        uint32_t silenceBefore, read, silenceAfter, stretch, fade, emptyOutput, write;
        bool writeNested;
    };
    // Renders the input of `plan` (silence, the play range read from the
    // work file, silence), stretches it, fades it and writes the section's
    // working file; a ratio out of range sets `ratioError` and writes
    // nothing.
    uint32_t renderSection(uint8_t i, const SectionStretch& plan, const RenderSteps& steps, uint32_t& frames,
                           uint8_t& ratioError);
    // exportSty without its last word on the error text.
    uint32_t writeStyleFile(const std::wstring& path, uint32_t& size, uint16_t& attackMask,
                            uint16_t& beatMask, uint16_t& syncMask);
    // ---- end of section audio rendering and export preparation ----
};
