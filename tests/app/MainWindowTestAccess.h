/*
 * Gives the window tests reach into MainWindow's members and methods through static forwarding
 * functions, and into a CKRMcore's undo stack through a derived helper. Accessors that return
 * references let a test both read and overwrite state such as worker threads, dialogs, flags and
 * counters, while value accessors only take a snapshot. A few helpers bundle calls in a fixed
 * order: applyRules runs each refresh routine and then the action updates, showSection refreshes
 * before it syncs, and checkExportable copies the main engine into the work engine before
 * checking.
 */
#pragma once
// The main window's private state, for the window tests only.
#include "CKRMcore.h"
#include "KRMAudition.h"
#include "KRMundo.h"
#include "MainWindow.h"
#include "PeakSummary.h"
#include "SectionWaveInfo.h"

// An engine's undo stack: its index (how many steps can be undone) and its
// count (how many steps it holds).
struct EngineUndoStack : CKRMcore {
    // Taking undoStack's address through the derived struct gives a pointer to a member of
    // CKRMcore, which can then be applied to any plain CKRMcore object, so no EngineUndoStack is
    // ever created.
    static int index(CKRMcore& core)
    {
        KRMundo* CKRMcore::*stack = &EngineUndoStack::undoStack;
        // An engine without an undo stack reads as index 0 rather than dereferencing null.
        return (core.*stack) ? (core.*stack)->index() : 0;
    }
    // Same member-pointer route as index; a missing stack gives a count of 0, so a fresh engine
    // reads as 0 of 0.
    static int count(CKRMcore& core)
    {
        KRMundo* CKRMcore::*stack = &EngineUndoStack::undoStack;
        return (core.*stack) ? (core.*stack)->count() : 0;
    }
};

// Every member is static and takes the window (or engine) explicitly, so tests never build an
// instance of this struct.
struct MainWindowTestAccess {
    // mCore is the project engine; work returns mCoreWork, the separate engine that
    // checkExportable fills from mCore.
    static CKRMcore& core(MainWindow& w) { return w.mCore; }
    // How many audio files the open project holds.
    static int waveCount(MainWindow& w) { return int(w.mCore.getProjectInfo()->waveCount()); }
    static CKRMcore& work(MainWindow& w) { return w.mCoreWork; }
    static QLabel* statusLabel(MainWindow& w) { return w.mStatusLabel; }
    static KRMAudition& audition(MainWindow& w) { return w.mAudition; }
    static QString deviceName(MainWindow& w) { return w.mDeviceName; }
    static bool audioEnabled(MainWindow& w) { return w.mAudioEnabled; }
    static uint32_t projectState(MainWindow& w) { return w.mProjectState; }
    // These return references to the window's pointer fields, so a test can plant a fake dialog,
    // worker or thread, or null one out, and the window sees the change.
    static MainWindow::ProgressDialog*& exportDialog(MainWindow& w) { return w.mExportDialog; }
    static QObject*& exportWorker(MainWindow& w) { return w.mExportWorker; }
    static QThread*& exportThread(MainWindow& w) { return w.mExportThread; }
    static QObject*& stretchWorker(MainWindow& w) { return w.mStretchWorker; }
    static QThread*& stretchThread(MainWindow& w) { return w.mStretchThread; }
    static bool applyRect(QWidget* w, const QRect& saved, const QRect& available)
    {
        // Forwards to the static placement routine; no MainWindow is needed, only the widget and
        // the two rectangles.
        return MainWindow::applyWindowRect(w, saved, available);
    }

    // The waveform view.
    static std::vector<wavPainter*>& layers(MainWindow& w) { return w.mLayers; }
    static uint32_t maxZoom(MainWindow& w) { return w.mHorMaxZoom; }
    // Writes the field directly; nothing is recomputed or redrawn until the view is next updated.
    static void setMaxZoom(MainWindow& w, uint32_t samples) { w.mHorMaxZoom = samples; }
    static uint32_t zoom(MainWindow& w) { return w.mHorZoom; }
    // The view's position is read from mHorZoomedWidth.
    static double position(MainWindow& w) { return w.mHorZoomedWidth; }
    static void setView(MainWindow& w, int64_t zoom, double position)
    {
        // Goes through the window's own scroll-range update, with false and 0 fixed for its last
        // two arguments.
        w.updateScrollRange(zoom, position, false, 0);
    }
    // Snapshots by value; use setSelection or selectionExistsRef to change the selection.
    static int32_t selectionStart(MainWindow& w) { return w.m_selectionStart; }
    static int32_t selectionEnd(MainWindow& w) { return w.m_selectionEnd; }
    static bool selectionExists(MainWindow& w) { return w.m_selectionExists; }
    static std::vector<uint32_t>& beatMarks(MainWindow& w) { return w.m_beatMarks; }
    static std::vector<uint32_t>& halfBeatMarks(MainWindow& w) { return w.m_halfBeatMarks; }
    static uint8_t edgeZone(MainWindow& w) { return w.mEdgeZone; }
    static QPoint dragAnchor(MainWindow& w) { return w.mDragAnchor; }
    static bool keyDrag(MainWindow& w) { return w.mKeyDrag; }
    // A reference, so a test can flip the play flag without starting audio.
    static bool& playing(MainWindow& w) { return w.mPlaying; }
    static QRect locationRect(MainWindow& w) { return w.mLocationRect; }
    static int32_t snap(MainWindow& w, int32_t sample, const std::vector<uint32_t>& marks)
    {
        // Forwards to the window's snapping with a caller-chosen list, such as beatMarks or
        // halfBeatMarks.
        return w.snapToMarks(sample, marks);
    }
    static void followPlay(MainWindow& w, int x) { w.followPlayPosition(x); }
    static void refreshSection(MainWindow& w, bool rebuild) { w.refreshSection(rebuild); }
    static int columnOf(MainWindow& w, int64_t sample) { return w.columnOf(sample); }
    static int viewWidth(MainWindow& w) { return w.viewWidth(); }

    // Import and the control state.
    static anaThread*& analysisThread(MainWindow& w) { return w.mAnaThread; }
    // A cancelled analysis while it stops; null once it has.
    static anaThread* endingAnalysis(MainWindow& w) { return w.mEndingAnalysis; }
    static bool busy(MainWindow& w) { return w.isBusy(); }
    // The overviews of the project's files (made with the first view).
    static PeakSummaryCache& peakCache(MainWindow& w) { return w.peakCache(); }
    static MainWindow::ProgressDialog*& importDialog(MainWindow& w) { return w.mImportDialog; }
    static bool& importEnding(MainWindow& w) { return w.mImportEnding; }
    static const QStringList& waitingFiles(MainWindow& w) { return w.mWaitingFiles; }
    static QWidget*& stretchWindow(MainWindow& w) { return w.mStretchWindow; }
    // Writable twin of projectState, which only returns a copy.
    static uint32_t& projectStateRef(MainWindow& w) { return w.mProjectState; }
    static bool& selectionExistsRef(MainWindow& w) { return w.m_selectionExists; }
    // Writable access to mSection; section() returns it by value.
    static int32_t& sectionRef(MainWindow& w) { return w.mSection; }
    static void analyzeErr(MainWindow& w) { w.analyzeErr(); }
    static void analyzed(MainWindow& w) { w.analyzed(); }
    static QString infoLine(const SectionWaveInfo& info) { return MainWindow::sectionInfoLine(info); }
    static void selectSectionIndex(MainWindow& w, int i) { w.selectSectionIndex(i); }
    static int waveIndexOf(MainWindow& w, const QString& path) { return w.waveIndexOf(path); }
    static uint32_t refreshControls(MainWindow& w, int s) { return w.refreshSectionControls(s); }
    static uint32_t refreshTrimFields(MainWindow& w, int s, uint32_t mask)
    {
        return w.refreshTrimFields(s, mask);
    }
    // Both updates run so that the undo and redo actions are refreshed along with the other
    // actions.
    static void updateActions(MainWindow& w)
    {
        w.updateActions();
        w.updateUndoRedoActions();
    }
    // Every per-control rule routine, then the actions.
    static void applyRules(MainWindow& w)
    {
        w.refreshTempoSpin();
        w.refreshTimeSignatureField();
        w.refreshTrimControls();
        w.refreshFadeBox();
        w.refreshManualBox();
        w.refreshBarsControls();
        w.refreshTimeStretchBox();
        w.refreshClickBox();
        w.refreshMetroSlider();
        w.refreshBlankBox();
        w.refreshPickupControls();
        w.refreshWaveButtons();
        updateActions(w);
    }
    // Project workflows, section assignment and editing.
    static QString& projectPath(MainWindow& w) { return w.mProjectPath; }
    // The controls are refreshed before syncSectionControls runs for the same section; the
    // refresh's returned mask is discarded.
    static void showSection(MainWindow& w, int section)
    {
        w.refreshSectionControls(section);
        w.syncSectionControls(section);
    }
    static int section(MainWindow& w) { return w.mSection; }
    static int& wave(MainWindow& w) { return w.mWave; }
    // Export, audition and time stretch.
    static QString checkExportable(MainWindow& w)
    {
        // checkExportable works on mCoreWork, so the main engine is assigned into it first;
        // without this the check would see whatever the work engine last held.
        w.mCoreWork.assignFrom(w.mCore);
        return w.checkExportable();
    }
    static uint32_t maxBarsOfSection(int i) { return MainWindow::maxBarsOfSection(i); }
    static QString sectionMaskText(uint16_t mask) { return MainWindow::sectionMaskText(mask); }
    static void exportSty(MainWindow& w) { w.releasedBtnExportSty(); }
    static void exportErrorOnPreparation(MainWindow& w, ulong code)
    {
        w.releasedBtnExportStyErrorOnPreparation(code);
    }
    static void playLoop(MainWindow& w) { w.releasedBtnPlayLoop(); }
    static void timeStretchDone(MainWindow& w, ulong code, const QString& text)
    {
        w.timeStretchDone(code, text);
    }
    // Only the three fields are written: start and end are neither ordered nor clamped, and
    // nothing is redrawn.
    static void setSelection(MainWindow& w, int32_t start, int32_t end)
    {
        w.m_selectionStart = start;
        w.m_selectionEnd = end;
        w.m_selectionExists = true;
    }
    static uint32_t assignArea(MainWindow& w) { return w.assignAreaToSection(); }
    static uint8_t clickOn(MainWindow& w) { return w.mClickOn; }
    static uint32_t& beatShiftState(MainWindow& w) { return w.m_beatShiftState; }
    // later true calls the half-beat shift, false the unshift; either way the window's returned
    // state value is passed through.
    static uint32_t shift(MainWindow& w, bool later)
    {
        return later ? w.shiftSectionHalfBeat() : w.unshiftSectionHalfBeat();
    }
    static uint32_t setPickup(MainWindow& w, int halfBeats) { return w.setSectionPickup(halfBeats); }
    static uint32_t updateBars(MainWindow& w, int bars) { return w.updateBars(bars); }
    static uint32_t changeMeter(MainWindow& w, uint8_t n, uint8_t d) { return w.changeTimeSignature(n, d); }
    static uint32_t setManual(MainWindow& w, bool on) { return w.setSectionManual(on); }
    static uint32_t setFade(MainWindow& w, bool on) { return w.setSectionFade(on); }
    static uint32_t setBlank(MainWindow& w, bool on) { return w.setSectionBlank(on); }
    static uint32_t updateTempo(MainWindow& w, int bpm) { return w.updateTempo(bpm); }
    static uint32_t& dropKind(MainWindow& w) { return w.mDropKind; }
    static QTimer& dropTimer(MainWindow& w) { return w.mDropTimer; }
    static uint8_t& clickLevel(MainWindow& w) { return w.mClickLevel; }
    static bool& memoryFull(MainWindow& w) { return w.mMemoryFull; }
    static bool& manualDefault(MainWindow& w) { return w.mManualDefault; }
    // The loaded engine is the source and the window's own mCore the target for the given wave's
    // section data.
    static void applyWaveInfo(MainWindow& w, CKRMcore& loaded, int wave)
    {
        w.applyWaveInfoSections(loaded, w.mCore, wave);
    }
};
