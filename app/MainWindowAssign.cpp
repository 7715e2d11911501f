// Ties audio to the current section: choosing a project audio file for it,
// clearing its audio (and dropping files no section uses any more), taking
// the area dragged on the waveform as its range on the beat grid, and
// select all / clear all. Every change copies the engine's record, changes
// the copy and hands it back; a change of several parts (the section's audio
// and the files dropped with it) is built on the work engine, and the
// project takes it as one undo step.
#include "MainWindow.h"

#include "BeatGrid.h"
#include "MessageDialog.h"
#include "ResultCode.h"
#include "UpdateGuard.h"
#include "WaveInfoStore.h"

#include <QApplication>
#include <QFileInfo>

#include <algorithm>

namespace {

// Each handler reads the current section's record from mCore and reports a failure as a hex code
// built with krm::nest from the engine's code and a step number. Choosing a file runs
// checkAudioFile, then servingWaveInfoOf, then switchSectionWave, which asks before reassigning,
// edits mCoreWork and commits through takeWorkProject; changeSectionWave follows the same copy,
// edit and commit order. mUpdating, held through UpdateGuard, keeps combo changes made by this
// code from running currentIdxChangedCmbWav again. mMemoryFull is set from the failing engine's
// error flag so callers can choose the memory message.
const char* const kTitle = "Stelvano";

QString hex(uint32_t r)
{
    // Codes show as lowercase hex with no prefix: 0x8000000A shows as "8000000a".
    return QString::number(r, 16);
}

void clearFocusedWidget()
{
    // Does nothing when no widget has focus.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

}  // namespace

bool MainWindow::confirmReassign()
{
    // Any answer but Cancel counts as consent, and Ok is the default button.
    return MessageDialog::showMessage(
               this, kTitle,
               tr("This section already has a waveform assignment. Are you sure you want to change it?"),
               QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok) != QMessageBox::Cancel;
}

void MainWindow::showSectionWave()
{
    SectionRecord* rec = nullptr;
    // The combo shows no file (-1) when the section is out of range, its record can't be read, or
    // its waveIndex is not below waveCount().
    const int wave = mSection >= 0 && mSection < krm::kSectionCount &&
                             mCore.getSecInfo(uint8_t(mSection), &rec) == 0 && rec &&
                             rec->waveIndex < waveCount()
                         ? int(rec->waveIndex)
                         : -1;
    // Without the guard, setting the combo here would run currentIdxChangedCmbWav again.
    UpdateGuard guard(mUpdating);
    mWave = selectWaveIndex(wave);
}

void MainWindow::currentIdxChangedCmbWav()
{
    // Ignores index changes made by this code itself.
    if (mUpdating)
        return;
    // Playback stops before the switch and restarts in loop mode only after a full success; every
    // early return leaves it stopped.
    const bool wasPlaying = mPlaying;
    if (wasPlaying)
        releasedBtnStopped();
    const int chosen = mCmbWav->currentIndex();
    WaveInfoRecord* wave = nullptr;
    if (chosen < 0 || mCore.getWavInfo(uint8_t(chosen), &wave) != 0 || !wave)
        return;
    const QString audioPath = QString::fromStdWString(wave->path);
    uint32_t frames = 0;
    if (const uint32_t r = checkAudioFile(audioPath, frames)) {
        showMessage(tr("#0100 opening audio file process returns some error! [%1] ").arg(hex(r)) +
                    mCore.errorText());
        // A file that fails the check puts the combo back on the section's own file.
        showSectionWave();
        return;
    }
    // The file's kept analysis, beside it or in the cache; without one the
    // section takes the whole file.
    const QString waveInfoPath = servingWaveInfoOf(audioPath, frames);
    uint32_t r = 0;
    {
        QApplication::setOverrideCursor(Qt::WaitCursor);
        r = switchSectionWave(waveInfoPath, audioPath, frames);
        QApplication::restoreOverrideCursor();
    }
    if (r != 0) {
        showMessage(mMemoryFull
                        ? tr("#0112 memory full")
                        : tr("#0114 changing wave file process returns some error! [%1]").arg(hex(r)));
        return;
    }
    {
        // resetProjectFields and the focus change run under the guard so the widget updates they
        // cause trigger no handlers.
        UpdateGuard guard(mUpdating);
        resetProjectFields(false);
        clearFocusedWidget();
    }
    refreshSection(true);
    resetBeatShift();
    updateActions();
    updateUndoRedoActions();
    if (wasPlaying)
        releasedBtnPlayLoop();
}

uint32_t MainWindow::switchSectionWave(const QString& waveInfoPath, const QString& audioPath, uint32_t frames)
{
    // A separate engine, emptied first, so only the analysis file's contents reach
    // applyWaveInfoSections.
    CKRMcore loaded;
    loaded.resetComnInfo();
    loaded.clearWavList();
    loaded.clearError();
    // Cleared so a later failure reports memory only when an engine has set its error.
    mMemoryFull = false;
    SectionRecord* rec = nullptr;
    const uint32_t e = mCore.getSecInfo(uint8_t(mSection), &rec);
    if (e != 0 || !rec) {
        mMemoryFull = mCore.hasError();
        return krm::nest(e, 1);
    }
    const int chosen = mCmbWav->currentIndex();
    // Only a used section moving to a different file needs consent; picking the file it already
    // has goes ahead without asking. On Cancel the combo is restored and 0 is returned.
    if (rec->used && int(rec->waveIndex) != chosen) {
        // Override cursors stack, so this shows an arrow over the caller's wait cursor, and
        // restoring brings the wait cursor back.
        QApplication::setOverrideCursor(Qt::ArrowCursor);
        const bool ok = confirmReassign();
        QApplication::restoreOverrideCursor();
        if (!ok) {
            showSectionWave();
            return 0;
        }
    }
    if (!waveInfoPath.isEmpty()) {
        if (const uint32_t r = loadWaveInfoFile(loaded, audioPath, waveInfoPath, frames))
            return r;
    }
    // The section takes the file and the files no section uses any more are
    // dropped on the work engine: the project takes both as one undo step.
    mCoreWork.clearError();
    // mCoreWork begins as a full copy of mCore, so every edit below leaves mCore untouched; a
    // failure at any step leaves the project as it was.
    if (const uint32_t r = mCoreWork.assignFrom(mCore)) {
        mMemoryFull = mCoreWork.hasError();
        return krm::nest(r, 5);
    }
    // Without an analysis file the whole file goes to the current section; with one, the sections
    // read into loaded are applied using the chosen file index.
    if (waveInfoPath.isEmpty())
        assignWholeWave(mCoreWork, mSection, chosen);
    else
        applyWaveInfoSections(loaded, mCoreWork, chosen);
    if (const uint32_t r = removeUnusedWaves(mCoreWork)) {
        mMemoryFull = mCoreWork.hasError();
        return krm::nest(r, 6);
    }
    if (const uint32_t r = takeWorkProject())
        return krm::nest(r, 7);
    // The file's place after the files before it were dropped.
    mWave = waveIndexOf(audioPath);
    refreshSection(true);
    clearFocusedWidget();
    return 0;
}

uint32_t MainWindow::takeWorkProject()
{
    // When the work copy matches what is stored, nothing is handed to mCore and 0 is returned.
    if (mCore.getProjectInfo()->sameStoredContent(*mCoreWork.getProjectInfo()))
        return 0;
    const uint32_t r = mCore.setAllInfo(*mCoreWork.getProjectInfo());
    if (r != 0)
        mMemoryFull = mCore.hasError();
    return r;
}

void MainWindow::releasedBtnUnlinkAudio()
{
    // Refreshes only on 0; a Cancel returns 1 and errors return their code, leaving the view as it
    // is.
    if (changeSectionWave() == 0)
        refreshSection(true);
}

uint32_t MainWindow::changeSectionWave()
{
    // With no files listed there is nothing to clear, and 0 is returned so the caller still
    // refreshes.
    if (mCmbWav->count() == 0)
        return 0;
    SectionRecord* rec = nullptr;
    const uint32_t e = mCore.getSecInfo(uint8_t(mSection), &rec);
    if (e != 0 || !rec) {
        mMemoryFull = mCore.hasError();
        return krm::nest(e, 1);
    }
    // Consent is asked only when the section is used and the combo shows its own file; otherwise
    // it is cleared at once.
    if (int(rec->waveIndex) == mCmbWav->currentIndex() && rec->used && !confirmReassign())
        return 1;
    uint32_t r = 0;
    {
        // The section is cleared and the files no section uses any more are
        // dropped on the work engine: the project takes both as one undo
        // step.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        // Cleared as a copy so mCore's record stays intact until the commit.
        SectionRecord cleared = *rec;
        cleared.clear();
        mCoreWork.clearError();
        r = mCoreWork.assignFrom(mCore);
        // Each step runs only if every earlier one returned 0, and the cursor is restored on every
        // path.
        if (r == 0)
            r = mCoreWork.setSecInfo(uint8_t(mSection), cleared);
        if (r == 0)
            r = removeUnusedWaves(mCoreWork);
        if (r == 0)
            r = takeWorkProject();
        QApplication::restoreOverrideCursor();
    }
    if (r != 0) {
        // Either engine's error flag counts, since the chain uses both.
        mMemoryFull = mCore.hasError() || mCoreWork.hasError();
        if (mMemoryFull)
            showMessage(tr("#0112 memory full"));
        // The work engine's text is preferred because most steps run there; mCore's is the
        // fallback.
        const QString text = mCoreWork.errorText().isEmpty() ? mCore.errorText() : mCoreWork.errorText();
        if (!text.isEmpty())
            showMessage(text + "\r\n[" + hex(r) + "]");
        return r;
    }
    // -1 leaves no file selected for the cleared section.
    mWave = -1;
    selectSectionIndex(mSection);
    clearFocusedWidget();
    return 0;
}

uint32_t MainWindow::assignAreaToSection()
{
    // An out-of-range section is skipped quietly with 0.
    if (mSection < 0 || mSection >= krm::kSectionCount)
        return 0;
    const uint8_t section = uint8_t(mSection);
    const auto fail = [this](uint32_t code) {
        showMessage(tr("#0090 some error occurs [%1]").arg(hex(code)));
        return code;
    };
    SectionRecord* rec = nullptr;
    if (const uint32_t e = mCore.getSecInfo(section, &rec); e != 0 || !rec)
        return fail(krm::nest(e, 1));
    WaveInfoRecord* wave = nullptr;
    // With no file shown, krm::fail(1) stands in for the engine error so the step-2 code is still
    // reported.
    if (const uint32_t e = mWave < 0 ? krm::fail(1) : mCore.getWavInfo(uint8_t(mWave), &wave);
        e != 0 || !wave)
        return fail(krm::nest(e, 2));
    const SectionRecord old = *rec;
    // Puts the drag back to the section's stored range, so a rejected area leaves the old range on
    // screen.
    const auto restoreSelection = [this, &old] {
        m_selectionStart = int32_t(old.startAdrs);
        m_selectionEnd = int32_t(old.endAdrs);
        refreshSection(true);
    };
    SectionRecord next = old;
    next.used = 1;
    next.waveIndex = uint8_t(mWave);
    next.fadeOn = mChkFade->isChecked() ? 1 : 0;
    next.pickupOn = mChkBlank->isChecked() ? 1 : 0;

    // The drag may run either way and negative ends clamp to 0: start 900 and end -50 give lower 0
    // and upper 900.
    const uint32_t lower = uint32_t(std::max(0, std::min(m_selectionStart, m_selectionEnd)));
    const uint32_t upper = uint32_t(std::max(0, std::max(m_selectionStart, m_selectionEnd)));
    if (lower == upper) {
        restoreSelection();
        mStatusLabel->setText(QString("<font color='red'>%1</font>")
                                  .arg(tr("[Error] Section assigned area should be selected.")));
        return 0;
    }
    // A blank intro starts with its pickup: its bars count back from the
    // end, so the parity comes from the end.
    const bool pickup = mChkBlank->isChecked() && (section == 0 || section == 1);
    const uint8_t w = uint8_t(mWave);
    uint8_t parity = 0;
    if (const uint32_t e =
            CKRMcore::beatParityAt(wave->beats, pickup ? upper : lower, wave->beatStep, parity))
        return fail(krm::nest(e, pickup ? 3 : 4));
    uint32_t startBeat = 0;
    uint32_t endBeat = 0;
    if (const uint32_t e = mCore.beatIndexAtAddress(w, parity, lower, startBeat))
        return fail(krm::nest(e, 5));
    if (const uint32_t e = mCore.beatIndexAtAddress(w, parity, upper, endBeat))
        return fail(krm::nest(e, 6));
    if (pickup) {
        uint8_t n = 0;
        uint8_t d = 0;
        if (const uint32_t e = mCore.getTimeSig(&n, &d); e != 0 || n == 0)
            return fail(krm::nest(e, 7));
        // Moves the start forward so whole bars remain: with n 4, startBeat 10 and endBeat 25, r
        // is 15 % 4 = 3 and startBeat becomes 13, leaving 12 beats.
        const uint32_t r = (endBeat - startBeat) % n;
        if (r != 0)
            startBeat += r;
        uint8_t offset = 0;
        int32_t distance = 0;
        if (const uint32_t e = mCore.nearestBeatOffset(w, parity, startBeat, lower, offset, distance))
            return fail(krm::nest(e, 8));
        // A section with no stored pickup whose nearest offset is even drops the shift and stores
        // no pickup; any other case stores the offset and distance found.
        if (old.pickupHalfBeats == 0 && offset % 2 == 0) {
            startBeat -= r;
        } else {
            next.pickupHalfBeats = offset;
            next.pickupOffset = distance;
        }
    }
    // An entry the grid does not hold fails before wave->beats is read.
    const BeatGridLayout grid(wave->beats.size(), wave->beatStep, parity);
    const uint64_t i = grid.entryOf(startBeat);
    if (!grid.holds(i))
        return fail(krm::fail(9));
    // Beat times are seconds, converted to samples; startOffset keeps the gap to the drag's edge:
    // a beat at sample 44100 with lower 44000 gives an offset of -100.
    next.startAdrs = secondsToSamples(wave->beats[size_t(i)]);
    // A section with a stored pickup starts exactly on its beat, with no offset.
    next.startOffset = pickup && next.pickupHalfBeats != 0 ? 0 : int32_t(int64_t(lower) - next.startAdrs);
    const uint64_t j = grid.entryOf(endBeat);
    if (!grid.holds(j))
        return fail(0x8000000A);
    next.endAdrs = secondsToSamples(wave->beats[size_t(j)]);
    next.endOffset = int32_t(int64_t(upper) - next.endAdrs);
    next.toggle = parity;

    // A rejected record is shown as a wave too short, and the drag returns to the old range.
    if (const uint32_t e = mCore.setSecInfo(section, next)) {
        restoreSelection();
        mStatusLabel->setText(
            QString("<font color='red'>%1</font>").arg(tr("[Error] Wave length is too short.")));
        return krm::nest(e, 0xB);
    }
    refreshControls();
    return 0;
}

void MainWindow::selectAllSections(bool select)
{
    WaveInfoRecord* wave = nullptr;
    const int file = mCmbWav->currentIndex();
    if (file >= 0)
        mCore.getWavInfo(uint8_t(file), &wave);
    // The range ends at the last onset's sample, or 0 with no file or no onsets.
    const uint32_t end = wave && !wave->onsets.empty() ? secondsToSamples(wave->onsets.back()) : 0;
    m_selectionStart = 0;
    m_selectionExists = select;
    // Clear all leaves the range at 0 to 0.
    m_selectionEnd = select ? int32_t(end) : 0;
    applySelectionToPainters();
    SectionRecord* rec = nullptr;
    if (mSection >= 0 && mSection < krm::kSectionCount && mCore.getSecInfo(uint8_t(mSection), &rec) == 0 &&
        rec) {
        SectionRecord copy = *rec;
        // A section is used only with audio: one without would pass the
        // export's check and fail the export itself.
        copy.used = select && wave ? 1 : 0;
        // The record is reset to cover 0 to the range end with no offsets; without a file it gets
        // kNoWave.
        copy.waveIndex = wave ? uint8_t(file) : krm::kNoWave;
        copy.startAdrs = 0;
        copy.startOffset = 0;
        copy.endAdrs = uint32_t(m_selectionEnd);
        copy.endOffset = 0;
        mCore.setSecInfo(uint8_t(mSection), copy);
    }
    refreshAfterEdit();
    update();
}

void MainWindow::onSelectAll()
{
    selectAllSections(true);
}

void MainWindow::onClearAll()
{
    selectAllSections(false);
}
