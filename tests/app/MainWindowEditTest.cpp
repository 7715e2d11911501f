// Section assignment and the editing controls of the main window over a
// project of our making: reassigning and unlinking audio, the dragged area
// on the beat grid (with the pickup of blank intros), and each editing
// control with its check, its message and its undo step.
#include "BeatGrid.h"
#include "KRMprotoSettings.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "ProjectWindowTest.h"
#include "TestProject.h"
#include "WaveInfoStore.h"
#include "WindowDrop.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

using Access = MainWindowTestAccess;

namespace {

using projectwindow::fileBytes;
using projectwindow::song;

// Converts an index into the song's beat list to a sample address. The list holds half beats: even
// indices are beats and odd ones the off-beats between them, so beatSample(16) is beat 8 and
// beatSample(3) the off-beat after beat 1. The index must lie within the list.
uint32_t beatSample(int halfBeat)
{
    return secondsToSamples(song().beats[size_t(halfBeat)]);
}

// Fixture for section edits. It adds helpers that write records straight into the engine, snapshot
// the project as saved bytes, and build a project that uses two audio files.
class SectionEditTest : public projectwindow::ProjectWindowTest {
protected:
    void storeRecord(int section, const SectionRecord& rec)
    {
        // Writes the record through the engine itself, not the window's controls. Tests use this
        // to set up states that no control would produce. A failed assertion here ends only this
        // helper.
        ASSERT_EQ(core().updateSecInfo(uint8_t(section), rec), 0u);
    }
    // The project as the engine would save it now.
    QByteArray savedBytes()
    {
        // Saves a copy instead of the window's engine, so taking a snapshot leaves that engine as
        // it was. Comparing two snapshots then shows whether an edit changed anything the project
        // keeps.
        CKRMcore copy;
        // EXPECT rather than ASSERT, because gtest's ASSERT needs a void function and this one
        // returns the bytes.
        EXPECT_EQ(copy.assignFrom(core()), 0u);
        const QString path = dataPath("snapshot.svproj");
        EXPECT_EQ(copy.saveProject(path.toStdWString()), 0u);
        return fileBytes(path);
    }
    // A project with the song twice: Intro 1 on "a.wav", Main A on "b.wav".
    QString twoFileProject()
    {
        const QString a = dir.filePath("a.wav");
        const QString b = dir.filePath("b.wav");
        QFile::copy(song().wavPath, a);
        QFile::copy(song().wavPath, b);
        // Built in a separate engine from the song's project and saved to disk, so each test that
        // opens it starts from the same file.
        CKRMcore c;
        EXPECT_EQ(c.loadProject(song().projectPath.toStdWString()), 0u);
        EXPECT_EQ(c.setWavPath(0, a.toStdWString()), 0u);
        WaveInfoRecord* first = nullptr;
        c.getWavInfo(0, &first);
        // The second file is a copy of the first file's record with only its path changed, so both
        // files carry the same analysis.
        auto* second = new WaveInfoRecord(*first);
        second->path = b.toStdWString();
        EXPECT_EQ(c.addWavList(second), 0u);
        SectionRecord* main = nullptr;
        c.getSecInfo(3, &main);
        SectionRecord moved = *main;
        // Only Main A moves to the new file; Intro 1 stays on file 0. Unlinking Main A therefore
        // leaves file 1 with no section.
        moved.waveIndex = 1;
        EXPECT_EQ(c.setSecInfo(3, moved), 0u);
        const QString path = dir.filePath("two.svproj");
        EXPECT_EQ(c.saveProject(path.toStdWString()), 0u);
        return path;
    }
};

TEST_F(SectionEditTest, CancelOnTheReassignQuestionPutsTheComboBack)
{
    open(twoFileProject());
    ASSERT_EQ(w().mCmbWav->count(), 2);
    // On opening, the combo shows file 1, the file of Main A.
    ASSERT_EQ(w().mCmbWav->currentIndex(), 1);
    // The answer is set before the change, because the question appears inside setCurrentIndex.
    boxes.answer(QMessageBox::Cancel);
    const QByteArray before = savedBytes();
    w().mCmbWav->setCurrentIndex(0);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text,
              "This section already has a waveform assignment. Are you sure you want to change it?");
    // After Cancel, both the combo and the window's own wave index return to 1, and the saved
    // bytes show that no edit reached the engine.
    EXPECT_EQ(w().mCmbWav->currentIndex(), 1);
    EXPECT_EQ(Access::wave(w()), 1);
    EXPECT_EQ(savedBytes(), before);
}

// Switching a section to another file of the project takes that file's
// kept analysis only when it is the file's own: an ".awi" beside it that no
// import here recorded (another take's, one copied in with the audio) is
// not read, and the section takes the whole file instead.
TEST_F(SectionEditTest, SwitchingTheFileTakesOnlyItsOwnKeptAnalysis)
{
    const QString a = dir.filePath("a.wav"), awi = dir.filePath("a.awi");
    const QString project = twoFileProject();
    {
        CKRMcore c;
        ASSERT_EQ(c.loadProject(song().projectPath.toStdWString()), 0u);
        ASSERT_EQ(c.setWavPath(0, a.toStdWString()), 0u);
        // Writes a.awi from the song's analysis but does not record it as a.wav's own analysis.
        ASSERT_EQ(c.saveAwi(awi.toStdWString(), 0), 0u);
    }
    // Without usable analysis the section takes the whole file, from 0 to the last onset.
    const uint32_t end = secondsToSamples(song().onsets.back());
    struct Step {
        const char* name;
        bool recorded;
        uint32_t start, end;
    } const steps[] = {{"an .awi nobody recorded", false, 0, end},
                       {"the file's own analysis", true, song().mainStart, song().mainEnd}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        // The unrecorded step runs first, so that when it runs no import has recorded a.awi yet.
        if (s.recorded) {
            ASSERT_EQ(recordWaveInfo(a, awi), QString());
        }
        // Each step reopens the saved two-file project, so both steps start with Main A on file 1.
        open(project);
        ASSERT_EQ(w().mCmbWav->currentIndex(), 1);
        boxes.answer(QMessageBox::Ok);  // "already has a waveform assignment"
        w().mCmbWav->setCurrentIndex(0);
        EXPECT_EQ(record(3).waveIndex, 0);
        EXPECT_EQ(record(3).startAdrs, s.start);
        EXPECT_EQ(record(3).endAdrs, s.end);
    }
    // Across both steps, the only message shown was the reassign question.
    for (const auto& box : boxes.shown()) {
        EXPECT_EQ(box.text,
                  "This section already has a waveform assignment. Are you sure you want to change it?");
    }
}

TEST_F(SectionEditTest, UnlinkingTheLastSectionOfAFileRemovesTheFile)
{
    open(twoFileProject());
    boxes.answer(QMessageBox::Ok);
    // Ok confirms the unlink. Main A was the only user of file b, so the file leaves the project
    // and Intro 1 keeps index 0.
    QMetaObject::invokeMethod(&w(), "releasedBtnUnlinkAudio");
    EXPECT_EQ(record(3).used, 0);
    EXPECT_EQ(record(3).waveIndex, krm::kNoWave);
    EXPECT_EQ(core().getProjectInfo()->waveCount(), 1u);
    EXPECT_EQ(w().mCmbWav->count(), 1);
    EXPECT_EQ(record(0).waveIndex, 0);
    // Cancel leaves it.
    Access::showSection(w(), 0);
    // A script of this scope answers Cancel to the unlink question for Intro 1, which must stay in
    // use.
    MessageDialogScript script;
    script.answer(QMessageBox::Cancel);
    QMetaObject::invokeMethod(&w(), "releasedBtnUnlinkAudio");
    EXPECT_EQ(record(0).used, 1);
}

TEST_F(SectionEditTest, TheDraggedAreaLandsOnTheBeatGridWithThePickupOfBlankIntros)
{
    open(song().projectPath);
    // From the off-beat after beat 1 to beat 8: in the pickup case the bars
    // count back from the end (beat 4 starts them, 5 half beats before it
    // the pickup); otherwise the area starts on the off-beat grid.
    for (int section : {0, 1, 2}) {
        SCOPED_TRACE(section);
        Access::showSection(w(), section);
        // Each section is pointed at file 0 with Blank checked before the area is assigned.
        Access::wave(w()) = 0;
        w().mChkBlank->setChecked(true);
        // The selection is passed end first (half beat 16, then 3), and the assigned area still
        // runs from half beat 3 to half beat 16.
        Access::setSelection(w(), int32_t(beatSample(16)), int32_t(beatSample(3)));
        ASSERT_EQ(Access::assignArea(w()), 0u) << Access::statusLabel(w())->text().toStdString();
        const SectionRecord r = record(section);
        EXPECT_EQ(r.used, 1);
        // Sections 0 and 1 take the pickup. The bars run from half beat 8 to 16, which is 8 half
        // beats counted back from the end, and the 8 − 3 = 5 half beats before them become the
        // pickup. Section 2 instead keeps the area on the off-beat grid (toggle 1), with each
        // offset bringing its edge back to the selected point.
        if (section < 2) {
            EXPECT_EQ(r.toggle, 0);
            EXPECT_EQ(r.startAdrs, beatSample(8));
            EXPECT_EQ(r.startOffset, 0);
            EXPECT_EQ(r.pickupHalfBeats, 5);
            EXPECT_EQ(r.endAdrs, beatSample(16));
        } else {
            EXPECT_EQ(r.toggle, 1);
            EXPECT_EQ(r.pickupHalfBeats, 0);
            EXPECT_EQ(int64_t(r.startAdrs) + r.startOffset, int64_t(beatSample(3)));
            EXPECT_EQ(int64_t(r.endAdrs) + r.endOffset, int64_t(beatSample(16)));
        }
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(SectionEditTest, AnAreaTheSectionCannotTakePutsTheSelectionBack)
{
    open(song().projectPath);
    const SectionRecord before = record(3);
    struct Case {
        int32_t start, end;
        const char* status;
    };
    // Two areas the section refuses: an empty one, and one of only 10 samples. Each case checks
    // its own status text.
    const Case cases[] = {
        {int32_t(beatSample(20)), int32_t(beatSample(20)),
         "[Error] Section assigned area should be selected."},
        {int32_t(beatSample(20)), int32_t(beatSample(20)) + 10, "[Error] Wave length is too short."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        Access::setSelection(w(), c.start, c.end);
        Access::assignArea(w());
        EXPECT_TRUE(record(3).equals(before));
        EXPECT_TRUE(Access::statusLabel(w())->text().contains(c.status))
            << Access::statusLabel(w())->text().toStdString();
        // After a refusal the selection returns to the section's stored area.
        EXPECT_EQ(Access::selectionStart(w()), int32_t(before.startAdrs));
        EXPECT_EQ(Access::selectionEnd(w()), int32_t(before.endAdrs));
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(SectionEditTest, TrimFieldsTakeSwappedTimesAndRefuseTimesPastTheAudio)
{
    open(song().projectPath);
    QLineEdit* start = w().mLEditTrimStart;
    QLineEdit* end = w().mLEditTrimEnd;
    // Each pair is the text typed and the text the field then shows.
    const QList<QPair<QString, QString>> typed = {{"007.5", "0"}, {"0.5", "0.5"}, {"00", "0"}, {"12", "12"}};
    for (const auto& t : typed) {
        start->setText(t.first);
        EXPECT_EQ(start->text(), t.second) << t.first.toStdString();
    }
    start->setText("6");
    end->setText("4");
    start->setModified(true);
    end->setModified(true);
    // Start 6 and end 4 are swapped. The fields show 4 and 6 with six decimals, and the record's
    // edges are those times snapped to the window's beat marks.
    QMetaObject::invokeMethod(&w(), "trimEndEditingFinished");
    EXPECT_EQ(start->text(), "4.000000");
    EXPECT_EQ(end->text(), "6.000000");
    const SectionRecord r = record(3);
    EXPECT_EQ(r.startAdrs,
              uint32_t(Access::snap(w(), int32_t(secondsToSamples(4.0f)), Access::beatMarks(w()))));
    EXPECT_EQ(r.endAdrs,
              uint32_t(Access::snap(w(), int32_t(secondsToSamples(6.0f)), Access::beatMarks(w()))));

    // The placeholder holds the last accepted end time. A time past the audio (99 s) is refused,
    // the field shows 6.000000 again, and the record is unchanged.
    end->setPlaceholderText("6.000000");
    end->setText("99");
    end->setModified(true);
    QMetaObject::invokeMethod(&w(), "trimEndEditingFinished");
    EXPECT_EQ(end->text(), "6.000000");
    EXPECT_TRUE(record(3).equals(r));
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(SectionEditTest, BarsNeedManualAndThePickupStaysWithinABar)
{
    open(song().projectPath);
    const SectionRecord main = record(3);
    ASSERT_EQ(main.manualBars, 0);
    // With manual off, a new bar count returns 0, yet it shows Internal Error #0081 and the spin
    // box goes back to the record's count.
    EXPECT_EQ(Access::updateBars(w(), main.barCount + 1), 0u);
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, "Internal Error #0081 ");
    EXPECT_EQ(w().mSpinBars->value(), main.barCount);
    EXPECT_TRUE(record(3).equals(main));

    ASSERT_EQ(Access::setManual(w(), true), 0u);
    ASSERT_EQ(Access::updateBars(w(), 6), 0u);
    EXPECT_EQ(record(3).barCount, 6);

    // Intro 1 over bars 2 to 4 leaves room for a pickup of a whole bar.
    Access::showSection(w(), 0);
    Access::wave(w()) = 0;
    // Half beats 8 to 32 select beats 4 to 16: 12 beats, three 4/4 bars.
    Access::setSelection(w(), int32_t(beatSample(8)), int32_t(beatSample(32)));
    ASSERT_EQ(Access::assignArea(w()), 0u);
    SectionRecord intro = record(0);
    // Pickup is switched on in the engine directly, before the pickup control is used.
    intro.pickupOn = 1;
    storeRecord(0, intro);
    // A pickup of 8 half beats, one whole 4/4 bar, is asked for and 7 is kept.
    ASSERT_EQ(Access::setPickup(w(), 8), 0u);
    EXPECT_EQ(record(0).pickupHalfBeats, 7);
}

TEST_F(SectionEditTest, TheTimeSignatureFieldTakesOnlyMetersTheProjectHas)
{
    open(song().projectPath);
    QLineEdit* beat = w().mLEditBeat;
    beat->clear();
    // Typed one key at a time: after "1", the "3" is refused.
    QTest::keyClicks(beat, "13");
    EXPECT_EQ(beat->text(), "1");

    // Cancel on the question: the field shows the project's meter again.
    boxes.answer(QString("Cancel"));
    beat->clear();
    QTest::keyClicks(beat, "3/4");
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, "Changing the beat will reset all settings of all sections. Continue?");
    EXPECT_EQ(boxes.shown()[0].buttons, QStringList({"Reset", "Cancel"}));
    EXPECT_EQ(beat->text(), "4/4");
    EXPECT_EQ(beat->placeholderText(), "4/4");
    uint8_t n = 0, d = 0;
    core().getTimeSig(&n, &d);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(d, 4);

    // Without a section in use the meter goes to the engine unasked.
    for (int section : {0, 3}) {
        SectionRecord cleared = record(section);
        cleared.clear();
        storeRecord(section, cleared);
    }
    beat->clear();
    QTest::keyClicks(beat, "12/8");
    core().getTimeSig(&n, &d);
    EXPECT_EQ(n, 12);
    EXPECT_EQ(d, 8);
    EXPECT_EQ(beat->text(), "12/8");
    EXPECT_EQ(beat->placeholderText(), "12/8");
    // Still one message: typing "12/8" asked nothing.
    EXPECT_EQ(boxes.shown().size(), 1);
}

TEST_F(SectionEditTest, ManualPutsTheClickAsideInOneStepAndIsRemembered)
{
    open(song().projectPath);
    ASSERT_EQ(Access::clickOn(w()), 1);
    // The undo stack is empty at the start, so after the click canUndo going back to false shows
    // that a single undo step restored manual off and the click.
    ASSERT_FALSE(core().canUndo());
    w().mChkManual->click();
    EXPECT_EQ(record(3).manualBars, 1);
    EXPECT_EQ(Access::clickOn(w()), 0);
    EXPECT_TRUE(KRMprotoSettings::getManualDefault());
    core().undo();
    EXPECT_FALSE(core().canUndo());
    EXPECT_EQ(record(3).manualBars, 0);
    core().redo();
    // Switching manual off applies the trim fields again, on the beats.
    const SectionRecord main = record(3);
    // The trim fields are set to the record's own times, so applying them when manual goes off
    // must land on the same beats.
    w().mLEditTrimStart->setText(QString::number(double(samplesToSeconds(main.startAdrs)), 'f', 6));
    w().mLEditTrimEnd->setText(QString::number(double(samplesToSeconds(main.endAdrs)), 'f', 6));
    // The box is checked before the click, so the click always switches manual off, whatever state
    // redo left the box in.
    w().mChkManual->setChecked(true);
    w().mChkManual->click();
    EXPECT_EQ(record(3).manualBars, 0);
    EXPECT_EQ(record(3).startAdrs, main.startAdrs);
    EXPECT_EQ(record(3).endAdrs, main.endAdrs);
    EXPECT_EQ(Access::clickOn(w()), 1);
    EXPECT_FALSE(KRMprotoSettings::getManualDefault());
    for (const MessageDialogScript::Shown& s : boxes.shown())
        ADD_FAILURE() << s.text.toStdString();
}

TEST_F(SectionEditTest, BeatReanalysisNeedsAFileAndAsksOverLongBeatLists)
{
    // With no project open, beat reanalysis shows Internal Error #0092.
    open(QString());
    QMetaObject::invokeMethod(&w(), "releasedBtnBeatAnaDouble");
    ASSERT_EQ(boxes.shown().size(), 1);
    EXPECT_EQ(boxes.shown()[0].text, "Internal Error #0092 ");

    open(song().projectPath);
    WaveInfoRecord* wave = nullptr;
    ASSERT_EQ(core().getWavInfo(0, &wave), 0u);
    std::vector<float> beats;
    // 2001 beats, from 0 to 10 s in 5 ms steps, bring up the question about a long run.
    for (int i = 0; i < 2001; ++i)
        beats.push_back(float(i) * 0.005f);
    wave->beats = beats;
    MessageDialogScript script;
    script.answer(QMessageBox::Cancel);
    QMetaObject::invokeMethod(&w(), "releasedBtnBeatAnaDouble");
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_EQ(script.shown()[0].text, "It may take much time. are you sure!");
    // Cancel leaves the beat list as it was and pushes no undo step.
    EXPECT_EQ(wave->beats, beats);
    EXPECT_FALSE(core().canUndo());
}

TEST_F(SectionEditTest, TheHalfBeatShiftMovesAlongTheHalfBeats)
{
    open(song().projectPath);
    // Main A starts on beat 8 of the on-beat grid.
    ASSERT_EQ(record(3).startAdrs, beatSample(16));
    // Each forward shift moves both edges one half beat and flips toggle. The area keeps its 32
    // half beats: 16→17→18 at the start, 49→50 at the end.
    ASSERT_EQ(Access::shift(w(), true), 0u);
    EXPECT_EQ(record(3).toggle, 1);
    EXPECT_EQ(record(3).startAdrs, beatSample(17));
    EXPECT_EQ(record(3).endAdrs, beatSample(49));
    ASSERT_EQ(Access::shift(w(), true), 0u);
    EXPECT_EQ(record(3).toggle, 0);
    EXPECT_EQ(record(3).startAdrs, beatSample(18));
    EXPECT_EQ(record(3).endAdrs, beatSample(50));

    // Intro 1 starts on beat 0: half a beat earlier is not there.
    Access::showSection(w(), 0);
    const SectionRecord intro = record(0);
    // The stack is cleared so canUndo afterwards shows only whether the refused backward shift
    // pushed a step.
    core().clearUndoStack();
    EXPECT_EQ(Access::shift(w(), false), 0u);
    EXPECT_TRUE(record(0).equals(intro));
    EXPECT_FALSE(core().canUndo());
}

TEST_F(SectionEditTest, UndoThenRedoOfEachEditGivesTheSameSavedProject)
{
    using Edit = std::function<void(MainWindow&)>;
    const std::pair<const char*, Edit> edits[] = {
        {"tempo", [](MainWindow& w) { Access::updateTempo(w, 100); }},
        {"fade", [](MainWindow& w) { Access::setFade(w, true); }},
        {"manual", [](MainWindow& w) { Access::setManual(w, true); }},
        {"shift", [](MainWindow& w) { Access::shift(w, true); }},
        {"area",
         [](MainWindow& w) {
             Access::setSelection(w, int32_t(beatSample(4)), int32_t(beatSample(20)));
             Access::assignArea(w);
         }},
        {"select all", [](MainWindow& w) { QMetaObject::invokeMethod(&w, "onSelectAll"); }},
        {"blank",
         [](MainWindow& w) {
             Access::showSection(w, 0);
             Access::setBlank(w, true);
         }},
    };
    for (const auto& e : edits) {
        SCOPED_TRACE(e.first);
        // Each edit starts from a freshly opened project. It must push an undo step and change the
        // saved bytes. Undo must give the original bytes, and redo the edited ones.
        open(song().projectPath);
        const QByteArray original = savedBytes();
        e.second(w());
        ASSERT_TRUE(core().canUndo());
        const QByteArray edited = savedBytes();
        EXPECT_NE(edited, original);
        QMetaObject::invokeMethod(&w(), "undo");
        EXPECT_EQ(savedBytes(), original);
        QMetaObject::invokeMethod(&w(), "redo");
        EXPECT_EQ(savedBytes(), edited);
        // No redo is left after one redo, so each edit was exactly one undo step.
        EXPECT_FALSE(core().canRedo());
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

}  // namespace

namespace {

using testutil::dropFile;

TEST_F(SectionEditTest, ADroppedFileOfTheProjectIsOnlySelected)
{
    open(song().projectPath);
    const QByteArray before = savedBytes();
    // The dropped file is already the project's file 0, so it is only selected: no file is added
    // and nothing saved changes.
    dropFile(w(), song().wavPath);
    EXPECT_EQ(core().getProjectInfo()->waveCount(), 1u);
    EXPECT_EQ(w().mCmbWav->count(), 1);
    EXPECT_EQ(w().mCmbWav->currentIndex(), 0);
    EXPECT_EQ(savedBytes(), before);
    EXPECT_TRUE(boxes.shown().isEmpty());
}

TEST_F(SectionEditTest, ASecondDroppedFileIsOneStepAndRefreshesPushNothing)
{
    // A second take with its wave-info file, so no analysis runs.
    const QString b = dir.filePath("b.wav");
    ASSERT_TRUE(QFile::copy(song().wavPath, b));
    {
        CKRMcore c;
        ASSERT_EQ(c.loadProject(song().projectPath.toStdWString()), 0u);
        ASSERT_EQ(c.setWavPath(0, b.toStdWString()), 0u);
        // b.wav gets its own recorded analysis, so the drop takes it without analysing.
        ASSERT_EQ(c.saveAwi(dir.filePath("b.awi").toStdWString(), 0), 0u);
        ASSERT_EQ(recordWaveInfo(b, dir.filePath("b.awi")), QString());
    }
    open(song().projectPath);
    const QByteArray one = savedBytes();
    // Section 7 is shown, so the dropped file is assigned to it as file 1.
    Access::showSection(w(), 7);
    dropFile(w(), b);
    ASSERT_EQ(core().getProjectInfo()->waveCount(), 2u);
    ASSERT_EQ(record(7).waveIndex, 1);
    const QByteArray two = savedBytes();
    QMetaObject::invokeMethod(&w(), "undo");
    EXPECT_EQ(core().getProjectInfo()->waveCount(), 1u);
    EXPECT_EQ(savedBytes(), one);
    // A single undo removes both the file and the assignment.
    EXPECT_FALSE(core().canUndo());
    Access::showSection(w(), 7);
    // Refreshing the view must not push a step, since a new step would remove the pending redo.
    EXPECT_TRUE(core().canRedo()) << "a refresh pushed an undo step";
    QMetaObject::invokeMethod(&w(), "redo");
    EXPECT_EQ(savedBytes(), two);
    for (const MessageDialogScript::Shown& s : boxes.shown())
        ADD_FAILURE() << s.text.toStdString();
}

}  // namespace

namespace {

TEST_F(SectionEditTest, AFilesSettingsComeFromTheNearestSectionOfItsWaveInfo)
{
    open(song().projectPath);
    // A loaded wave-info project whose Main C and Intro 1 use its audio
    // over different ranges: Main A takes Main C's before Intro 1's.
    CKRMcore loaded;
    ASSERT_EQ(loaded.loadProject(song().projectPath.toStdWString()), 0u);
    SectionRecord* intro = nullptr;
    ASSERT_EQ(loaded.getSecInfo(0, &intro), 0u);
    // Main C copies Intro 1's record but covers half beats 32 to 48, with a bar point at 40.
    SectionRecord mainC = *intro;
    mainC.startAdrs = beatSample(32);
    mainC.endAdrs = beatSample(48);
    mainC.barPoints = {beatSample(40)};
    ASSERT_EQ(loaded.setSecInfo(5, mainC), 0u);
    SectionRecord mainA = record(3);
    mainA.clear();
    // Main A is cleared in the loaded project, so its settings must come from another section of
    // that project.
    ASSERT_EQ(loaded.updateSecInfo(3, mainA), 0u);

    Access::showSection(w(), 3);
    Access::applyWaveInfo(w(), loaded, 0);
    // Main A takes Main C's range, not Intro 1's.
    EXPECT_EQ(record(3).startAdrs, beatSample(32));
    EXPECT_EQ(record(3).endAdrs, beatSample(48));

    // Without a section with audio: the whole file, 0 to the last onset.
    CKRMcore none;
    ASSERT_EQ(none.loadProject(song().projectPath.toStdWString()), 0u);
    // A loaded project with no sections: Main A takes the whole file, from 0 to the last onset, as
    // its range and as the selection.
    none.clearSecInfo();
    Access::applyWaveInfo(w(), none, 0);
    EXPECT_EQ(record(3).startAdrs, 0u);
    EXPECT_EQ(record(3).endAdrs, secondsToSamples(song().onsets.back()));
    EXPECT_EQ(Access::selectionEnd(w()), int32_t(secondsToSamples(song().onsets.back())));

    // Without onsets the whole file is 0 to 0.
    WaveInfoRecord* wave = nullptr;
    ASSERT_EQ(core().getWavInfo(0, &wave), 0u);
    // The onsets are cleared in the window's own engine, not in the loaded one, and the whole file
    // then becomes 0 to 0.
    wave->onsets.clear();
    Access::applyWaveInfo(w(), none, 0);
    EXPECT_EQ(Access::selectionStart(w()), 0);
    EXPECT_EQ(Access::selectionEnd(w()), 0);
}

}  // namespace
