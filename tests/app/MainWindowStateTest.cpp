// What the main window says about the project agrees with the project: the
// unsaved mark survives a change of section and follows undo back to the
// saved state, a section without audio is never made used, a beat edit keeps
// the play range inside the audio, the export check judges the range the
// export renders, each user action is one undo step, and the work engine
// keeps no history.
#include "BeatGrid.h"
#include "JobTestSupport.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "ProjectWindowTest.h"
#include "ResamplingStretch.h"
#include "TestProject.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Access = MainWindowTestAccess;
using projectwindow::song;

namespace {

const QString kSaveQuestion = "Project data have been changed. Do you wish to proceed without saving?";

class WindowStateTest : public projectwindow::ProjectWindowTest {
public:
    // The steps a case takes: choose a section, set the tempo, undo, save.
    void chooseSection(int section) { w().mCmbTrimSec->setCurrentIndex(section); }
    void setTempo(int bpm) { w().mSpinTempo->setValue(bpm); }
    void undo() { w().actionUndo->trigger(); }
    void save() { w().actionSaveAudioStyleProject->trigger(); }

protected:
    SectionRecord record(int section)
    {
        SectionRecord* r = nullptr;
        EXPECT_EQ(core().getSecInfo(uint8_t(section), &r), 0u);
        return r ? *r : SectionRecord();
    }
    // Whether New asks the save question (it is answered Cancel, so the
    // project stays).
    bool newAsks()
    {
        MessageDialogScript script;
        script.answer(QString("Cancel"));
        QMetaObject::invokeMethod(&w(), "newProject");
        return !script.shown().isEmpty() && script.shown()[0].text == kSaveQuestion;
    }
};

}  // namespace

// The unsaved mark means "differs from the saved or opened project": a
// change of section (which empties the undo history) keeps it, and an undo
// back to the saved project clears it.
TEST_F(WindowStateTest, TheUnsavedMarkFollowsTheProjectNotTheUndoHistory)
{
    struct Case {
        const char* name;
        std::function<void(WindowStateTest&)> steps;
        bool modified;
    };
    const Case cases[] = {
        {"tempo, then another section",
         [](WindowStateTest& t) {
             t.setTempo(97);
             t.chooseSection(4);
         },
         true},
        {"another section, tempo, undo",
         [](WindowStateTest& t) {
             t.chooseSection(4);
             t.setTempo(97);
             t.undo();
         },
         false},
        {"save, another section, tempo, undo",
         [](WindowStateTest& t) {
             t.setTempo(101);
             t.save();
             t.chooseSection(4);
             t.setTempo(97);
             t.undo();
         },
         false},
        {"tempo, another section, tempo, undo",
         [](WindowStateTest& t) {
             t.setTempo(97);
             t.chooseSection(4);
             t.setTempo(99);
             t.undo();
         },
         true},
        {"tempo and back by hand",
         [](WindowStateTest& t) {
             t.setTempo(97);
             t.chooseSection(0);
             t.setTempo(120);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy of the song's project, so that Save writes there.
        const QString project = dir.filePath("copy.svproj");
        QFile::remove(project);
        ASSERT_TRUE(QFile::copy(song().projectPath, project));
        open(project);
        ASSERT_FALSE(core().isModified());
        c.steps(*this);
        EXPECT_EQ(core().isModified(), c.modified);
        EXPECT_EQ(newAsks(), c.modified);
    }
}

// Ctrl+A gives a section the whole of the audio shown for it; a section
// without audio stays unused (it could not be exported).
TEST_F(WindowStateTest, SelectAllNeverUsesASectionWithoutAudio)
{
    struct Case {
        int section;
        bool used;
    };
    const Case cases[] = {{4, false}, {12, false}, {3, true}, {0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        open(song().projectPath);
        chooseSection(c.section);
        QMetaObject::invokeMethod(&w(), "onSelectAll");
        const SectionRecord r = record(c.section);
        EXPECT_EQ(r.used, c.used ? 1 : 0);
        EXPECT_EQ(r.waveIndex, c.used ? 0 : krm::kNoWave);
        bool assigned = false;
        core().hasAssignedSec(assigned);
        EXPECT_TRUE(assigned);
        EXPECT_TRUE(Access::checkExportable(w()).isEmpty());
    }
}

// A beat edit keeps the play range of the current section (its positions
// with their offsets) inside the audio, also for a section that ends at the
// audio's end, over songs whose last beat falls on either grid.
TEST_F(WindowStateTest, BeatEditsKeepThePlayRangeInsideTheAudio)
{
    struct Song {
        double seconds, bpm;
        int lastEntries;  // 0: the song's beats; else cut short (testproject::Options::beatEntries)
    };
    const Song songs[] = {{15.0, 120.0, 0}, {15.0, 120.0, 53}, {15.0, 120.0, 54}, {13.0, 140.0, 50}};
    struct Case {
        const char* name;
        const char* slot;
        bool wholeAudio;
    };
    const Case cases[] = {
        {"/2, whole audio", "releasedBtnBeatAnaHalf", true},
        {"x2, whole audio", "releasedBtnBeatAnaDouble", true},
        {"/2, Main A", "releasedBtnBeatAnaHalf", false},
        {"x2, Main A", "releasedBtnBeatAnaDouble", false},
        {"shift, whole audio", "releasedBtnBeatToggleShift", true},
        {"shift, Main A", "releasedBtnBeatToggleShift", false},
    };
    for (const Song& s : songs) {
        QTemporaryDir folder;
        testproject::Made made;
        testproject::Options options;
        options.seconds = s.seconds;
        options.bpm = s.bpm;
        options.beatEntries = size_t(s.lastEntries);
        ASSERT_TRUE(testproject::writeProject(folder.path(), options, made).isEmpty());
        const uint32_t last = secondsToSamples(made.onsets.back());
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << s.seconds << " s at " << s.bpm << " (" << s.lastEntries << "), " << c.name);
            open(made.projectPath);
            chooseSection(3);
            if (c.wholeAudio)
                QMetaObject::invokeMethod(&w(), "onSelectAll");
            QMetaObject::invokeMethod(&w(), c.slot);
            const SectionRecord r = record(3);
            ASSERT_EQ(r.used, 1);
            const int64_t start = int64_t(r.startAdrs) + r.startOffset;
            const int64_t end = int64_t(r.endAdrs) + r.endOffset;
            EXPECT_GE(start, 0);
            EXPECT_LT(start, end);
            EXPECT_LE(end, int64_t(last));
        }
    }
}

// With manual bars a dragged range keeps its unsnapped edges as offsets;
// the export check judges the range with them, as the rendering does, so
// the two agree on either side of the stretch limit.
TEST_F(WindowStateTest, TheExportCheckJudgesTheRangeTheRenderingStretches)
{
    QTemporaryDir work;
    struct Case {
        double seconds;  // of the dragged range; one bar at 120 BPM is 2 s
        bool exportable;
    };
    // The nearest beat lies at 4.0 s (200 %) for both lengths.
    const Case cases[] = {{3.9, true}, {4.0, true}, {4.1, false}, {4.2, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        open(song().projectPath);
        core().setResourcePath(0, 255, work.path());
        jobtest::CoreAccess::useStretch(core(), stretchtest::makeResamplingStretch());
        chooseSection(3);
        w().mChkManual->click();
        ASSERT_EQ(record(3).manualBars, 1);
        const int32_t start = int32_t(song().mainStart);
        Access::setSelection(w(), start, start + int32_t(c.seconds * 44100.0));
        ASSERT_EQ(Access::assignArea(w()), 0u);
        ASSERT_EQ(Access::updateBars(w(), 1), 0u);
        ASSERT_EQ(record(3).barCount, 1);
        const bool windowSays = Access::checkExportable(w()).isEmpty();
        bool skipped = false;
        ASSERT_EQ(core().writeTempWave(3, skipped), 0u) << core().errorText().toStdString();
        EXPECT_EQ(windowSays, c.exportable);
        EXPECT_EQ(!skipped, c.exportable) << core().errorText().toStdString();
    }
}

// An export after an undo or a redo of the tempo holds the audio of the
// tempo it names: the same bytes as the export made at that tempo before.
TEST_F(WindowStateTest, AnExportAfterUndoOrRedoOfTheTempoRendersAgain)
{
    QTemporaryDir work;
    open(song().projectPath);
    w().show();
    core().setResourcePath(0, 255, work.path());
    core().setResourcePath(1, 255, jobtest::templateFolder());
    jobtest::CoreAccess::useStretch(core(), stretchtest::makeResamplingStretch());
    w().mChkTimeStretch->setChecked(false);
    QString target;
    MainWindow::setFileChooser([&target](const MainWindow::FileChoice&) { return target; });
    int count = 0;
    const auto exportNow = [&]() {
        target = work.filePath(QString("out%1.aus").arg(count++));
        MessageDialogScript script;
        w().actionExport_as_AudioStyleFile->trigger();
        EXPECT_EQ(script.shown().size(), 1);
        if (!script.shown().isEmpty()) {
            EXPECT_EQ(script.shown()[0].text, "Export operation has been finished.");
        }
        return projectwindow::fileBytes(target);
    };
    struct Step {
        const char* name;
        std::function<void()> act;
        int sameAs;  // the export this one must equal, -1 for none
    };
    const std::vector<Step> steps = {
        {"at 90", [&] { setTempo(90); }, -1}, {"at 100", [&] { setTempo(100); }, -1},
        {"undo", [&] { undo(); }, 0},         {"redo", [&] { w().actionRedo->trigger(); }, 1},
        {"undo again", [&] { undo(); }, 0},
    };
    std::vector<QByteArray> exports;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        s.act();
        exports.push_back(exportNow());
        ASSERT_FALSE(exports.back().isEmpty());
        if (s.sameAs >= 0) {
            EXPECT_TRUE(exports.back() == exports[size_t(s.sameAs)]);
        }
    }
    EXPECT_FALSE(exports[0] == exports[1]) << "the two tempi give different audio";
    MainWindow::setFileChooser(nullptr);
}

namespace {

// Two songs of our own making, each with its analysis beside it; the window
// opens A's project ("Intro 1" and "Main A" on A) and imports B.
class UndoStepTest : public WindowStateTest {
public:
    // The actions, through the window's own controls.
    void importHere(const testproject::Made& song)
    {
        m_answer = song.wavPath;
        w().mBtnImport->click();
    }
    void importNew(const testproject::Made& song)
    {
        m_answer = song.wavPath;
        boxes.answer(QString("Yes"));  // drop the unsaved manual bars
        w().actionNewAudioStyleProject_with_Import->trigger();
    }
    void chooseFile(const testproject::Made& song)
    {
        w().mCmbWav->setCurrentIndex(Access::waveIndexOf(w(), song.wavPath));
    }
    void unlink() { w().mBtnUnlink->click(); }
    void manual() { w().mChkManual->click(); }

    testproject::Made m_a, m_b;

protected:
    void SetUp() override
    {
        WindowStateTest::SetUp();
        for (auto* song : {&m_a, &m_b}) {
            const QString folder = dir.filePath(song == &m_a ? "a" : "b");
            QDir().mkpath(folder);
            const testproject::Options options {song == &m_a ? 16.0 : 13.0, song == &m_a ? 120.0 : 140.0};
            QString error = testproject::writeProject(folder, options, *song);
            if (error.isEmpty())
                error = testproject::writeWaveInfo(*song);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
        }
        MainWindow::setFileChooser([this](const MainWindow::FileChoice&) { return m_answer; });
    }
    void TearDown() override
    {
        MainWindow::setFileChooser(nullptr);
        WindowStateTest::TearDown();
    }

    QByteArray projectBytes()
    {
        return projectwindow::storedBytes(core(), m_copy, dir.filePath("snapshot.svproj"));
    }
    int workSteps() { return EngineUndoStack::count(Access::work(w())); }

    QString m_answer;
    CKRMcore m_copy;
};

}  // namespace

// One user action is one undo step, whatever it does inside: giving a
// section a file (by import or from the audio-file list) also drops the
// files no section uses any more, unlinking does the same, and an import
// applies the manual-bars preference. Undo gives back exactly the project
// before the action and redo the project after it, with the unsaved mark
// right each time; the work engine the window builds them on keeps no
// history.
TEST_F(UndoStepTest, EachUserActionIsOneUndoStep)
{
    struct Case {
        const char* name;
        std::function<void(UndoStepTest&)> before;
        std::function<void(UndoStepTest&)> action;
        int waves;  // in the project after the action
    };
    const Case cases[] = {
        {"import over the last section that uses a file",
         [](UndoStepTest& t) {
             t.chooseSection(0);
             t.unlink();
             t.chooseSection(3);
         },
         [](UndoStepTest& t) { t.importHere(t.m_b); }, 1},
        {"import beside a file that stays", [](UndoStepTest& t) { t.chooseSection(3); },
         [](UndoStepTest& t) { t.importHere(t.m_b); }, 2},
        {"new project by import with manual bars as the default",
         [](UndoStepTest& t) {
             t.chooseSection(3);
             t.manual();
         },
         [](UndoStepTest& t) { t.importNew(t.m_b); }, 1},
        {"import over the last user with manual bars as the default",
         [](UndoStepTest& t) {
             t.chooseSection(0);
             t.unlink();
             t.chooseSection(3);
             t.manual();
         },
         [](UndoStepTest& t) { t.importHere(t.m_b); }, 1},
        {"the other project file for the last section that uses one",
         [](UndoStepTest& t) {
             t.chooseSection(0);
             t.importHere(t.m_b);
             t.chooseSection(3);
         },
         [](UndoStepTest& t) { t.chooseFile(t.m_b); }, 1},
        {"a project file for a section without audio",
         [](UndoStepTest& t) {
             t.chooseSection(0);
             t.importHere(t.m_b);
             t.chooseSection(5);
         },
         [](UndoStepTest& t) { t.chooseFile(t.m_a); }, 2},
        {"unlink the last section that uses a file",
         [](UndoStepTest& t) {
             t.chooseSection(0);
             t.importHere(t.m_b);
             t.chooseSection(3);
         },
         [](UndoStepTest& t) { t.unlink(); }, 1},
        {"unlink a section whose file stays", [](UndoStepTest& t) { t.chooseSection(0); },
         [](UndoStepTest& t) { t.unlink(); }, 1},
        {"manual bars off",
         [](UndoStepTest& t) {
             t.chooseSection(3);
             t.manual();
         },
         [](UndoStepTest& t) { t.manual(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(m_a.projectPath);
        const QByteArray opened = projectBytes();
        c.before(*this);
        const QByteArray before = projectBytes();
        const int steps = EngineUndoStack::index(core());
        c.action(*this);
        const QByteArray after = projectBytes();
        ASSERT_NE(after, before);
        EXPECT_EQ(int(core().getProjectInfo()->waveCount()), c.waves);
        EXPECT_EQ(EngineUndoStack::index(core()) - steps, 1);
        EXPECT_EQ(workSteps(), 0);
        ASSERT_TRUE(w().actionUndo->isEnabled());
        w().actionUndo->trigger();
        EXPECT_TRUE(projectBytes() == before);
        EXPECT_EQ(core().isModified(), before != opened);
        ASSERT_TRUE(w().actionRedo->isEnabled());
        w().actionRedo->trigger();
        EXPECT_TRUE(projectBytes() == after);
        EXPECT_EQ(core().isModified(), after != opened);
    }
}

// Every use of the work engine (the export check, manual bars, beat x2 and
// /2, the imports) copies the whole project into it; none of those copies
// stays in an undo history there.
TEST_F(UndoStepTest, TheWorkEngineKeepsNoHistoryOfItsUses)
{
    open(m_a.projectPath);
    chooseSection(3);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        Access::checkExportable(w());
        manual();
        manual();
        QMetaObject::invokeMethod(&w(), "releasedBtnBeatAnaDouble");
        QMetaObject::invokeMethod(&w(), "releasedBtnBeatAnaHalf");
        importHere(round % 2 ? m_a : m_b);
        EXPECT_EQ(workSteps(), 0);
    }
    importNew(m_b);
    EXPECT_EQ(workSteps(), 0);
}
