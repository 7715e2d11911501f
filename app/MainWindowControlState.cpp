// Bringing the main window's controls in step with the project engine after
// every load, edit, undo and redo: the values the controls show, which
// controls and menu actions are enabled, and the section's information line
// in the status label. Every routine sets values under the update guard and
// writes a control only when its value differs.
#include "MainWindow.h"

#include "BeatGrid.h"
#include "ResultCode.h"
#include "SectionNames.h"
#include "SectionWaveInfo.h"
#include "UpdateGuard.h"

#include <QApplication>
#include <QDebug>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

using krm::isEnding;
using krm::isIntro;
using krm::isSectionIndex;

// Converts a sample position to seconds with six decimals; the trim fields show positions this way
// when a section has manual bars.
QString sixDecimals(uint32_t samples)
{
    return QString::number(double(samplesToSeconds(samples)), 'f', 6);
}

}  // namespace

// ---------------------------------------------------------------- conditions

bool MainWindow::isBusy() const
{
    // A cancelled import counts until its analysis has stopped and the user
    // has been told: no second one may start on its heels.
    return mStretchWindow || mImportDialog || mImportEnding || mExportDialog || mStretchDialog;
}

// An index of -1 means no audio file is chosen, and then every control gated by editable() is
// disabled.
bool MainWindow::hasCurrentWave() const
{
    return mCmbWav->currentIndex() != -1;
}

bool MainWindow::editable() const
{
    return isProjectOpen() && hasCurrentWave();
}

// Null for an out-of-range section or an engine error; callers treat null as an unchecked box or a
// zero value rather than failing.
SectionRecord* MainWindow::currentRecord()
{
    SectionRecord* record = nullptr;
    if (!isSectionIndex(mSection) || mCore.getSecInfo(uint8_t(mSection), &record) != 0)
        return nullptr;
    return record;
}

// ---------------------------------------------------------------- the rule routines

void MainWindow::refreshTempoSpin()
{
    mLabelTempo->setEnabled(editable());
    mSpinTempo->setEnabled(editable());
    CommonInfo* common = nullptr;
    if (mCore.getProjectInfo()->getCommonInfo(&common) != 0 || !common)
        return;
    if (mSpinTempo->value() != int(common->tempo)) {
        UpdateGuard guard(mUpdating);
        mSpinTempo->setValue(int(common->tempo));
    }
}

void MainWindow::refreshTimeSignatureField()
{
    mLEditBeat->setEnabled(editable());
    // If the engine cannot report the meter, the routine returns before touching the field, so
    // these 4/4 defaults are never shown.
    uint8_t beatsPerBar = 4, beatUnit = 4;
    if (mCore.getTimeSig(&beatsPerBar, &beatUnit) != 0)
        return;
    const QString text = QString("%1/%2").arg(beatsPerBar).arg(beatUnit);
    // The placeholder holds the meter the project took, also when the
    // field shows it already.
    if (mLEditBeat->text() != text || mLEditBeat->placeholderText() != text) {
        UpdateGuard guard(mUpdating);
        mLEditBeat->setText(text);
        mLEditBeat->setPlaceholderText(text);
    }
}

void MainWindow::refreshTrimControls()
{
    for (QWidget* w :
         std::initializer_list<QWidget*> {mLEditTrimStart, mLEditTrimEnd, mStartTimeLabel, mEndTimeLabel})
        w->setEnabled(editable());
    // A mask of 3 asks for both fields: bit 1 is the start field and bit 2 the end field, as
    // refreshTrimFields reads them.
    if (waveCount() > 0)
        refreshTrimFields(mSection, 3);
}

void MainWindow::refreshFadeBox()
{
    mChkFade->setEnabled(editable());
    const SectionRecord* record = currentRecord();
    const bool checked = record && record->fadeOn != 0;
    if (mChkFade->isChecked() != checked) {
        UpdateGuard guard(mUpdating);
        mChkFade->setChecked(checked);
    }
}

void MainWindow::refreshManualBox()
{
    const int files = waveCount();
    // With two or more audio files the box is disabled and shown checked, because manual bars
    // cannot be switched off in that case.
    mChkManual->setEnabled(editable() && files < 2);
    const SectionRecord* record = currentRecord();
    const bool checked = files >= 2 || (record && record->manualBars == 1);
    if (mChkManual->isChecked() != checked) {
        UpdateGuard guard(mUpdating);
        mChkManual->setChecked(checked);
    }
}

void MainWindow::refreshBarsControls()
{
    const bool on = editable() && mChkManual->isChecked();
    mSpinBars->setEnabled(on);
    mBarLabel->setEnabled(on);
    const SectionRecord* record = currentRecord();
    if (record && mSpinBars->value() != int(record->barCount)) {
        UpdateGuard guard(mUpdating);
        mSpinBars->setValue(int(record->barCount));
    }
}

void MainWindow::refreshTimeStretchBox()
{
    mChkTimeStretch->setEnabled(editable() && m_selectionExists);
    if (mChkTimeStretch->isChecked() != m_timeStretchOn) {
        UpdateGuard guard(mUpdating);
        mChkTimeStretch->setChecked(m_timeStretchOn);
    }
}

void MainWindow::refreshClickBox()
{
    // This reads the manual box as it is shown now, so refreshManualBox has to run first, as it
    // does in refreshSectionControls and resetProjectFields.
    const bool manual = mChkManual->isChecked();
    mChkClick->setEnabled(editable() && m_selectionExists && !manual);
    const bool checked = mClickOn != 0 && !manual;
    if (mChkClick->isChecked() != checked) {
        UpdateGuard guard(mUpdating);
        mChkClick->setChecked(checked);
    }
    // In manual mode the stored click flag is cleared as well, not only the box, so the audition
    // plays without the click.
    if (manual)
        mClickOn = 0;
}

void MainWindow::refreshMetroSlider()
{
    mSliderMetro->setEnabled(editable() && m_selectionExists);
    if (mSliderMetro->value() != int(mClickLevel)) {
        UpdateGuard guard(mUpdating);
        mSliderMetro->setValue(int(mClickLevel));
    }
}

void MainWindow::refreshBlankBox()
{
    const bool manual = mChkManual->isChecked();
    // Blank applies only to intro and ending sections and only with manual bars off.
    mChkBlank->setEnabled(editable() && !manual && (isIntro(mSection) || isEnding(mSection)));
    const SectionRecord* record = currentRecord();
    const bool checked = record && record->pickupOn != 0 && !manual;
    if (mChkBlank->isChecked() != checked) {
        UpdateGuard guard(mUpdating);
        mChkBlank->setChecked(checked);
    }
}

void MainWindow::refreshPickupControls()
{
    const bool manual = mChkManual->isChecked();
    const SectionRecord* record = currentRecord();
    // The pickup spin is enabled only for an intro section whose blank flag is on in the engine
    // record.
    const bool on = editable() && !manual && isIntro(mSection) && record && record->pickupOn != 0;
    for (QWidget* w : std::initializer_list<QWidget*> {mSpinPickup, mPickupLabel, mBeatLabel})
        w->setEnabled(on);
    // In manual mode, or without a record, the spin shows 0 instead of the stored pickup.
    const int value = manual || !record ? 0 : int(record->pickupHalfBeats);
    if (mSpinPickup->value() != value) {
        UpdateGuard guard(mUpdating);
        mSpinPickup->setValue(value);
    }
}

void MainWindow::refreshPlayButton()
{
    mPushButtonPlay->setEnabled(editable() && m_selectionExists);
    mPushButtonPlay->setIcon(QIcon(mPlaying ? ":/img/btn_stop.png" : ":/img/btn_play.png"));
}

void MainWindow::updateShiftBeatButtonText()
{
    mBtnShiftBeatPosition->setEnabled(editable() && !mChkManual->isChecked());
    const QString text = m_beatShiftState == 0 ? tr("Shift Beat Position") : tr("Unshift Beat Position");
    if (mBtnShiftBeatPosition->text() != text)
        mBtnShiftBeatPosition->setText(text);
    // Undo and redo restore earlier records; noting the shift state while they run would file the
    // current button state under the restored record.
    if (!mUndoRedoRunning)
        noteShownBeatShift();
}

void MainWindow::noteShownBeatShift()
{
    const SectionRecord* record = currentRecord();
    if (!record)
        return;
    // One entry per section state; the newest showing counts.
    const auto same = [this, record](const ShownBeatShift& e) {
        // A record counts as the same only when its section matches and its contents compare
        // equal, so one section can hold several entries, one for each distinct state.
        return e.section == mSection && e.record.equals(*record);
    };
    // Older entries for the same state are removed before the append, so each pair of section and
    // record appears at most once and holds the newest state.
    m_shownBeatShifts.erase(std::remove_if(m_shownBeatShifts.begin(), m_shownBeatShifts.end(), same),
                            m_shownBeatShifts.end());
    m_shownBeatShifts.push_back({mSection, *record, m_beatShiftState});
}

uint32_t MainWindow::shownBeatShift()
{
    const SectionRecord* record = currentRecord();
    // Returns the state last shown for a section record equal to the current one, or 0 when
    // nothing matches or the section has no record.
    for (const ShownBeatShift& e : m_shownBeatShifts) {
        if (record && e.section == mSection && e.record.equals(*record))
            return e.state;
    }
    return 0;
}

void MainWindow::refreshBeatDoubleButton()
{
    mBtnBeatAnaDouble->setEnabled(editable() && !mChkManual->isChecked());
}

void MainWindow::refreshBeatHalfButton()
{
    mBtnBeatAnaHalf->setEnabled(editable() && !mChkManual->isChecked());
}

void MainWindow::refreshWaveButtons()
{
    // Off while a cancelled analysis still stops: one at a time.
    mBtnImport->setEnabled(isProjectOpen() && !mImportEnding);
    mBtnUnlink->setEnabled(editable());
    refreshPlayButton();
    updateShiftBeatButtonText();
    refreshBeatDoubleButton();
    refreshBeatHalfButton();
}

void MainWindow::resetBeatShift()
{
    // refreshWaveButtons already rewrites the shift button with the old state; the second call
    // after the reset shows and notes state 0.
    refreshWaveButtons();
    m_beatShiftState = 0;
    updateShiftBeatButtonText();
}

void MainWindow::refreshControls()
{
    refreshSectionControls(mSection);
    syncSectionControls(mSection);
    updateActions();
    updateUndoRedoActions();
}

// ---------------------------------------------------------------- actions

void MainWindow::updateActions()
{
    // While any job or dialog is busy, new, open and quit are all disabled.
    const bool idle = !isBusy();
    for (QAction* a : {actionNewAudioStyleProject, actionNewAudioStyleProject_with_Import,
                       actionOpenAudioStyleProject, actionQuit})
        a->setEnabled(idle);
    actionSaveAudioStyleProject->setEnabled(idle && isProjectOpen());
    actionSaveAudioStyleProject_as->setEnabled(idle && isProjectOpen());
    // Export also needs at least one audio file.
    actionExport_as_AudioStyleFile->setEnabled(idle && waveCount() >= 1);
}

void MainWindow::updateUndoRedoActions()
{
    actionUndo->setEnabled(!isBusy() && mCore.canUndo());
    actionRedo->setEnabled(!isBusy() && mCore.canRedo());
}

// ---------------------------------------------------------------- trim fields

uint32_t MainWindow::refreshTrimFields(int section, uint32_t mask)
{
    // This does nothing and returns 0 unless the section is the one the combo shows, audio exists
    // and the mask is not empty.
    if (section != mCmbTrimSec->currentIndex() || waveCount() == 0 || mask == 0 || !isSectionIndex(section))
        return 0;
    UpdateGuard guard(mUpdating);
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    // Both beat indices start at zero, so an end that is not looked up, or a failed lookup, leaves
    // beat 0.
    m_trimStartBeat = 0;
    m_trimEndBeat = 0;
    if (mCore.getSecAndWavInfo(uint8_t(section), &sec, &wave) == 0 && sec && wave) {
        // Maps each end's sample address to its beat index on the section's grid, on-beats or
        // off-beats according to the toggle.
        if (mask & 1)
            mCore.beatIndexAtAddress(sec->waveIndex, sec->toggle, sec->startAdrs, m_trimStartBeat);
        if (mask & 2)
            mCore.beatIndexAtAddress(sec->waveIndex, sec->toggle, sec->endAdrs, m_trimEndBeat);
    }
    // Without audio the fields are emptied: no times of an earlier state
    // stay behind.
    return resetTrimControls(mask);
}

uint32_t MainWindow::resetTrimControls(uint32_t mask)
{
    if (mask == 0)
        return 0;
    UpdateGuard guard(mUpdating);
    // The fields are emptied first, so every early return below leaves them blank rather than
    // showing values from an earlier state.
    for (QLineEdit* field : {mLEditTrimStart, mLEditTrimEnd}) {
        field->clear();
        field->setPlaceholderText(QString());
    }
    for (QWidget* w :
         std::initializer_list<QWidget*> {mLEditTrimStart, mLEditTrimEnd, mStartTimeLabel, mEndTimeLabel})
        w->setEnabled(editable());
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    const int s = mCmbTrimSec->currentIndex();
    // An invalid combo index counts as failure code 1; any failure is returned nested at level 2.
    const uint32_t r = isSectionIndex(s) ? mCore.getSecAndWavInfo(uint8_t(s), &sec, &wave) : krm::fail(1);
    if (r != 0 || !sec || !wave)
        return krm::nest(r, 2);
    const auto fill = [](QLineEdit* field, const QString& text) {
        field->setText(text);
        field->setPlaceholderText(text);
    };
    // With manual bars the raw addresses are shown, converted to seconds; with beat bars the
    // fields show the time of the chosen beat.
    if (sec->manualBars) {
        fill(mLEditTrimStart, sixDecimals(sec->startAdrs));
        fill(mLEditTrimEnd, sixDecimals(sec->endAdrs));
        return 0;
    }
    // A step of 0 is raised to 1 so the loop always advances.
    const size_t step = std::max<size_t>(1, wave->beatStep);
    // An end outside the mask counts as done from the start; the loop stops once both are filled.
    // A beat index past the list leaves its field empty.
    bool startDone = !(mask & 1), endDone = !(mask & 2);
    uint32_t beat = 0;
    // Beat n sits at index (toggle + 2n) * step; with step 2 and toggle 1 the beats are at indices
    // 2, 6, 10 and so on.
    for (size_t i = size_t(sec->toggle ? 1 : 0) * step; i < wave->beats.size() && !(startDone && endDone);
         i += 2 * step, ++beat) {
        qDebug().noquote() << QString("%1:%2").arg(i).arg(double(wave->beats[i]));
        const QString text = QString::number(double(wave->beats[i]), 'f', 6);
        if (!startDone && beat == m_trimStartBeat) {
            fill(mLEditTrimStart, text);
            startDone = true;
        }
        if (!endDone && beat == m_trimEndBeat) {
            fill(mLEditTrimEnd, text);
            endDone = true;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- information line

QString MainWindow::sectionInfoLine(const SectionWaveInfo& info)
{
    // A section of -1 gives an empty information line.
    if (info.m_section == -1)
        return QString();
    const int limit = int(krm::maxBarsOfSection(info.m_section));
    if (info.m_bars > uint32_t(limit))
        return tr("<font color='red'>Please make the \"Bar\" value equal to or smaller than %1.")
            .arg(tr(limit == 1 ? "1" : "32"));
    const double waveLength = std::fabs(info.m_endTime - info.m_startTime);
    // Spans shorter than 0.0001 seconds are refused here, with the same text the audition shows.
    if (waveLength * 10000.0 < 1.0)
        return tr("<font color='red'>Selected range of waveform is too short.");
    const double sectionLength = info.sectionSeconds();
    // The colour is the engine's verdict on the stretch, as the export and
    // the audition judge it; the figure agrees with it.
    const double stretch = info.stretchPercentage();
    int estimated = 0;
    // Quarter beats per bar times bars, per minute of wave; for 4/4 with 4 bars over 8 seconds, 4
    // * 4 * 60 / 8 = 120.
    if (info.m_beatUnit != 0 && info.m_bars != 0 && waveLength != 0.0)
        estimated = int(double(info.m_beatsPerBar * 4 / info.m_beatUnit) * info.m_bars * 60.0 / waveLength);
    // The estimated tempo is shown only with manual bars, where the bar count is typed by the user
    // rather than taken from the beat grid.
    const QString tempoPart =
        info.m_manual ? QString::asprintf("[Estimated tempo] %d - ", estimated) : QString();
    const QString rest = QString::asprintf(
        "[Section length] %.3f sec. - [Wave length] %.3f sec. - [Time stretch]<font color='%s'> "
        "%.2f %%",
        sectionLength, waveLength, info.isStretchOutOfRange() ? "red" : "black", stretch);
    return tempoPart + rest;
}

QString MainWindow::showSectionInfo(int section)
{
    return sectionInfoLine(SectionWaveInfo(&mCore, section));
}

void MainWindow::setRedStatus(const QString& text)
{
    mStatusLabel->setText("<font color='red'>" + text);
}

// ---------------------------------------------------------------- refresh

uint32_t MainWindow::refreshSectionControls(int section)
{
    // Playback is stopped before the section's controls change and is restarted at the end, except
    // during undo or redo.
    const bool played = mPlaying;
    if (mPlaying)
        releasedBtnStopped();
    // Reads only: the manual-bars rule of several audio files is applied
    // where the project is changed, never by a display refresh.
    SectionRecord* record = nullptr;
    if (isSectionIndex(section)) {
        // An engine error returns at level 4 before any control has changed.
        if (const uint32_t r = mCore.getSecInfo(uint8_t(section), &record))
            return krm::nest(r, 4);
    }
    UpdateGuard guard(mUpdating);
    // With an invalid section the current section and the combo stay as they are, but every
    // control is still refreshed.
    if (isSectionIndex(section)) {
        mSection = section;
        if (mCmbTrimSec->currentIndex() != section)
            mCmbTrimSec->setCurrentIndex(section);
    }
    fillWaveCombo();
    // A stored wave index outside the file count selects no wave.
    selectWaveIndex(record && record->waveIndex < waveCount() ? int(record->waveIndex) : -1);
    refreshTempoSpin();
    refreshTimeSignatureField();
    refreshTrimControls();
    refreshFadeBox();
    mFrameWav->setEnabled(editable());
    refreshManualBox();
    refreshBarsControls();
    refreshTimeStretchBox();
    refreshClickBox();
    refreshMetroSlider();
    refreshBlankBox();
    refreshPickupControls();
    // The line is set black here, while sectionInfoLine adds its own red font tag for its error
    // texts and the stretch figure.
    mStatusLabel->setText("<font color='black'>" + showSectionInfo(mSection));
    updateScrollRange(mHorZoom, mHorZoomedWidth, false, 0);
    refreshWaveButtons();
    if (played && !mUndoRedoRunning)
        releasedBtnPlayLoop();
    return 0;
}

uint32_t MainWindow::syncSectionControls(int section)
{
    UpdateGuard guard(mUpdating);
    // An index past the last section falls back to the current section, or to kSectionCount when
    // that is invalid too, which skips the section part.
    if (section >= krm::kSectionCount)
        section = isSectionIndex(mSection) ? mSection : krm::kSectionCount;
    if (isSectionIndex(section) && mCmbTrimSec->currentIndex() != section)
        mCmbTrimSec->setCurrentIndex(section);
    SectionRecord* record = nullptr;
    // Only flags are written here; enabling the controls is left to refreshSectionControls.
    if (isSectionIndex(section) && mCore.getSecInfo(uint8_t(section), &record) == 0 && record) {
        const bool manual = mChkManual->isChecked();
        if (manual) {
            mChkClick->setChecked(false);
            mBtnBeatAnaHalf->setEnabled(false);
            mBtnBeatAnaDouble->setEnabled(false);
        }
        mChkBlank->setChecked(record->pickupOn != 0 && !manual);
        if (manual) {
            for (QWidget* w : std::initializer_list<QWidget*> {mSpinPickup, mPickupLabel, mBeatLabel})
                w->setEnabled(false);
        }
        mChkFade->setChecked(record->fadeOn != 0);
    }
    const uint32_t r = syncViewMarks(section);
    update();
    // Success and failure code 1 are returned unchanged; any other code is nested at level 2.
    if (r == 0 || r == krm::fail(1))
        return r;
    return krm::nest(r, 2);
}

// ---------------------------------------------------------------- section combo and resets

void MainWindow::fillSectionCombo()
{
    UpdateGuard guard(mUpdating);
    // Under the guard, the index changes from clearing and refilling return early in
    // currentIdxChangedCmbTrimSec.
    mCmbTrimSec->clear();
    for (int i = 0; i < krm::kSectionCount; ++i)
        mCmbTrimSec->addItem(QCoreApplication::translate("MainWindow", sectionNames[i]));
    mCmbTrimSec->setEnabled(isProjectOpen());
}

void MainWindow::selectSectionIndex(int index)
{
    UpdateGuard guard(mUpdating);
    if (waveCount() >= 1) {
        // Passing through -1 makes the combo change its current index even when the new index
        // equals the old one.
        mSection = -1;
        mCmbTrimSec->setCurrentIndex(-1);
        mSection = index;
        mCmbTrimSec->setCurrentIndex(index);
        mCmbTrimSec->setEnabled(isProjectOpen());
    } else {
        // Without audio the combo is parked on section 3 and disabled.
        mSection = 3;
        mCmbTrimSec->setCurrentIndex(3);
        mCmbTrimSec->setEnabled(false);
    }
}

void MainWindow::currentIdxChangedCmbTrimSec(int val)
{
    // Changes made under the guard, or a choice of the section already current, are ignored.
    if (mUpdating || val == mSection)
        return;
    const bool played = mPlaying;
    if (mPlaying)
        releasedBtnStopped();
    // The bars spin gets its full range back before the new section's value is written into it.
    mSpinBars->setRange(1, 999);
    {
        UpdateGuard guard(mUpdating);
        // A false argument keeps the project name and the section choice; only the fields are
        // reset.
        resetProjectFields(false);
        if (QWidget* focused = QApplication::focusWidget())
            focused->clearFocus();
    }
    refreshSectionControls(val);
    refreshSection(true);
    refreshWaveButtons();
    // A new section starts unshifted; the button text follows.
    m_beatShiftState = 0;
    updateShiftBeatButtonText();
    updateActions();
    updateUndoRedoActions();
    // Undo and redo act within one section's editing.
    mCore.clearUndoStack();
    updateUndoRedoActions();
    // Play that was running on the old section resumes on the new one.
    if (played)
        releasedBtnPlayLoop();
}

void MainWindow::resetWindowState()
{
    mProjectPath.clear();
    // Defaults after a reset: section 3, the first wave, the click on at level 100, a zoom of 1
    // and no selection.
    mSection = 3;
    mWave = 0;
    mMemoryFull = false;
    mPlaying = false;
    mClickOn = 1;
    mClickLevel = 100;
    mHorZoom = 1;
    mHorZoomedWidth = 0.0;
    m_beatMarks.clear();
    m_halfBeatMarks.clear();
    m_sectionLabels.clear();
    m_selectionStart = 0;
    m_selectionEnd = 0;
    m_selectionExists = false;
    m_shownBeatShifts.clear();
    mProjectState = 1;
    // Disconnects every connection of the drop timer's signals, so an earlier timeout does not
    // reach the new state.
    mDropTimer.disconnect();
}

uint32_t MainWindow::resetProjectFields(bool clearProjectName)
{
    if (clearProjectName) {
        mLEditProjectFileName->clear();
        // Clearing the project name also returns the section choice to 3, following the rule in
        // selectSectionIndex.
        selectSectionIndex(3);
    }
    refreshTempoSpin();
    refreshTimeSignatureField();
    fillWaveCombo();
    // No wave is selected, so the refresh routines below see editable() as false and disable the
    // editing controls.
    selectWaveIndex(-1);
    for (QWidget* w :
         std::initializer_list<QWidget*> {mLEditTrimStart, mLEditTrimEnd, mStartTimeLabel, mEndTimeLabel})
        w->setEnabled(editable());
    for (QLineEdit* field : {mLEditTrimStart, mLEditTrimEnd}) {
        field->clear();
        field->setPlaceholderText(QString());
    }
    refreshFadeBox();
    clearSelection();
    mFrameWav->setEnabled(editable());
    refreshManualBox();
    refreshBarsControls();
    refreshTimeStretchBox();
    refreshClickBox();
    refreshMetroSlider();
    refreshBlankBox();
    refreshPickupControls();
    updateScrollRange(mHorZoom, mHorZoomedWidth, false, 0);
    refreshWaveButtons();
    m_beatShiftState = 0;
    updateShiftBeatButtonText();
    updateActions();
    updateUndoRedoActions();
    // The information line is cleared instead of being rebuilt for a section.
    mStatusLabel->clear();
    return 0;
}
