// What the main window says about the project agrees with the project: the
// unsaved mark survives a change of section and follows undo back to the
// saved state, a section without audio is never made used, a beat edit keeps
// the play range inside the audio, every stretch check of the window judges
// what the rendering stretches, each user action is one undo step, and the
// work engine keeps no history.
#include "BeatGrid.h"
#include "JobTestSupport.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "ProjectWindowTest.h"
#include "SectionNames.h"
#include "ResamplingStretch.h"
#include "TestProject.h"
#include "TimeStretcher.h"

#include <QDir>
#include <QRegExp>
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

namespace {

// One section set up through the window's controls, as a user makes it.
struct StretchCase {
    const char* name;
    const char* meter;  // "4/4", "3/4", "6/8"
    int tempo;          // project tempo
    int section;        // 3 Main A, 0 Intro 1 (with a blank start)
    int bars;           // 0: from the beats; else manual bars with this count
    int64_t from, to;   // the dragged range, frames from the section's place in the song
    bool inRange;       // the rendering's verdict
};

// The percentage the status line shows, or -1 when it shows none.
double shownStretch(const QString& line)
{
    QRegExp figure("\\[Time stretch\\]<font color='[a-z]+'> ([0-9.]+) %");
    return figure.indexIn(line) >= 0 ? figure.cap(1).toDouble() : -1.0;
}

// The sections the export check lists under the stretch limits.
QStringList stretchListed(const QString& problems)
{
    QRegExp list("Time stretch ratio of the following sections exceeds the limits.\n  section: ([^\n]*)\\.");
    return list.indexIn(problems) >= 0 ? list.cap(1).split(", ") : QStringList();
}

}  // namespace

// Every check of the window that says whether a section's stretch is in the
// stretcher's range (the export check, the audition, the stretch job, the
// status line's colour and figure) judges what the rendering stretches: the
// play range with its offsets and the silence it adds, at the stretcher's
// own bar length, bar by bar where the section's tempo comes from its
// beats. Rows at and just past the limits, on either side of each; the
// song's beats are 22050 frames apart (120 BPM), its Main A starts on a bar.
TEST_F(WindowStateTest, EveryStretchCheckOfTheWindowJudgesWhatTheRenderingStretches)
{
    QTemporaryDir work;
    // Samples per bar at the project tempo, as the stretcher counts them:
    // 4/4 at 120 88200, at 240 44100, at 60 176400; 3/4 at 100 79380, at 240
    // 33075, at 60 132300; 6/8 at 210 37800, at 120 66150, at 30 264600.
    const StretchCase cases[] = {
        // Manual bars: one stretch of the dragged range, which keeps its
        // unsnapped edges (1000 frames after a beat) as offsets.
        {"4/4 by bars, 3.9 s", "4/4", 120, 3, 1, 0, 171990, true},
        {"4/4 by bars, 4.0 s", "4/4", 120, 3, 1, 0, 176400, true},
        {"4/4 by bars, 4.1 s", "4/4", 120, 3, 1, 0, 180810, false},
        {"4/4 by bars, 4.2 s", "4/4", 120, 3, 1, 0, 185220, false},
        {"4/4 by bars, at 0.5", "4/4", 120, 3, 1, 1000, 1000 + 176400, true},
        {"4/4 by bars, past 0.5", "4/4", 120, 3, 1, 1000, 1000 + 176401, false},
        {"4/4 by bars, at 2.0", "4/4", 120, 3, 1, 1000, 1000 + 44100, true},
        {"4/4 by bars, past 2.0", "4/4", 120, 3, 1, 1000, 1000 + 44099, false},
        {"3/4 by bars, at 0.5", "3/4", 100, 3, 2, 1000, 1000 + 317520, true},
        {"3/4 by bars, past 0.5", "3/4", 100, 3, 2, 1000, 1000 + 317521, false},
        {"3/4 by bars, at 2.0", "3/4", 100, 3, 2, 1000, 1000 + 79380, true},
        {"3/4 by bars, past 2.0", "3/4", 100, 3, 2, 1000, 1000 + 79379, false},
        {"6/8 by bars, at 0.5", "6/8", 210, 3, 2, 1000, 1000 + 151200, true},
        {"6/8 by bars, past 0.5", "6/8", 210, 3, 2, 1000, 1000 + 151201, false},
        {"6/8 by bars, at 2.0", "6/8", 210, 3, 2, 1000, 1000 + 37800, true},
        {"6/8 by bars, past 2.0", "6/8", 210, 3, 2, 1000, 1000 + 37799, false},
        // Bars from the beats: each bar is stretched on its own, the first
        // from the dragged start (its offset) to the next bar line.
        {"4/4 by beats, at 0.5", "4/4", 240, 3, 0, 0, 176400, true},
        {"4/4 by beats, first bar past 0.5", "4/4", 240, 3, 0, -1, 176400, false},
        {"4/4 by beats, first bar past 0.5, the whole inside", "4/4", 230, 3, 0, -5000, 176400, false},
        {"4/4 by beats, at 2.0", "4/4", 60, 3, 0, 0, 176400, true},
        {"4/4 by beats, first bar past 2.0, the whole inside", "4/4", 62, 3, 0, 5000, 176400, false},
        {"3/4 by beats, first bar past 0.5", "3/4", 240, 3, 0, -1, 132300, false},
        {"3/4 by beats, at 2.0", "3/4", 60, 3, 0, 0, 132300, true},
        {"6/8 by beats, at 0.5", "6/8", 120, 3, 0, 0, 264600, true},
        {"6/8 by beats, first bar past 0.5", "6/8", 120, 3, 0, -1, 264600, false},
        {"6/8 by beats, at 2.0", "6/8", 30, 3, 0, 0, 264600, true},
        // An intro with a blank start over 10 beats: 2 beats of silence
        // complete its first bar, so 12 beats are stretched into 3 bars.
        {"Intro 1 with silence, at 2.0", "4/4", 60, 0, 0, 0, 220500, true},
        {"Intro 1 with silence, past 0.5", "4/4", 241, 0, 0, 0, 220500, false},
    };
    for (const StretchCase& c : cases) {
        SCOPED_TRACE(c.name);
        open(song().projectPath);
        core().setResourcePath(0, 255, work.path());
        jobtest::CoreAccess::useStretch(core(), stretchtest::makeResamplingStretch());
        w().mChkTimeStretch->setChecked(false);
        if (QString(c.meter) != "4/4") {
            boxes.answer(QString("Reset"));
            QMetaObject::invokeMethod(&w(), "beatTextChanged", Q_ARG(QString, c.meter));
        }
        w().mSpinTempo->setValue(c.tempo);
        chooseSection(c.section);
        if (c.bars > 0) {
            w().mChkManual->click();
            ASSERT_EQ(record(c.section).manualBars, 1);
        } else if (c.section == 0 && !w().mChkBlank->isChecked()) {
            w().mChkBlank->click();
        }
        const int64_t place = c.section == 0 ? song().introStart : song().mainStart;
        Access::setSelection(w(), int32_t(place + c.from), int32_t(place + c.to));
        ASSERT_EQ(Access::assignArea(w()), 0u);
        if (c.bars > 0) {
            ASSERT_EQ(Access::updateBars(w(), c.bars), 0u);
        }
        const SectionRecord r = record(c.section);
        ASSERT_EQ(r.used, 1);
        ASSERT_EQ(int64_t(r.startAdrs) + r.startOffset, place + c.from);
        ASSERT_EQ(int64_t(r.endAdrs) + r.endOffset, place + c.to);
        ASSERT_EQ(r.tempoFromBeats, c.bars > 0 ? 0 : 1);
        const QString name = QString::fromLatin1(sectionNames[c.section]);

        // The status line: red exactly when out of range, with a figure on
        // the same side of the limit.
        const QString line = Access::statusLabel(w())->text();
        EXPECT_EQ(line.contains("<font color='red'>"), !c.inRange) << line.toStdString();
        const double shown = shownStretch(line);
        EXPECT_EQ(shown >= 50.0 && shown <= 200.0, c.inRange) << line.toStdString();
        // The export check (the song's other section may be listed too).
        const QString problems = Access::checkExportable(w());
        EXPECT_EQ(stretchListed(problems).contains(name), !c.inRange) << problems.toStdString();
        // The audition.
        const int shownBefore = boxes.shown().size();
        Access::playLoop(w());
        if (Access::playing(w()))
            Access::playLoop(w());
        bool refused = false;
        for (int k = shownBefore; k < boxes.shown().size(); ++k)
            refused = refused || boxes.shown()[k].text == "stretch ratio error!";
        EXPECT_EQ(refused, !c.inRange);
        // The stretch job of the time-stretch window, which renders the
        // section when it lets it through.
        TimeStretcher job(&core(), core().sectionWavePath(uint8_t(c.section)), uint32_t(c.section), 0);
        job.doTimeStretch();
        EXPECT_EQ(job.errorStr.isEmpty(), c.inRange) << job.errorStr.toStdString();
        // The rendering itself, as the export runs it.
        bool skipped = false;
        ASSERT_EQ(core().writeTempWave(uint8_t(c.section), skipped), 0u) << core().errorText().toStdString();
        EXPECT_EQ(!skipped, c.inRange) << core().errorText().toStdString();
    }
}

// Only used sections are rendered and exported, so the export check judges
// only those: a section whose range Ctrl+Shift+A cleared keeps its audio
// file but is not used, and the project exports.
TEST_F(WindowStateTest, TheExportCheckJudgesOnlyTheSectionsTheExportRenders)
{
    QTemporaryDir work;
    open(song().projectPath);
    core().setResourcePath(0, 255, work.path());
    core().setResourcePath(1, 255, jobtest::templateFolder());
    jobtest::CoreAccess::useStretch(core(), stretchtest::makeResamplingStretch());
    chooseSection(3);
    QMetaObject::invokeMethod(&w(), "onClearAll");
    ASSERT_EQ(record(3).used, 0);
    ASSERT_EQ(record(3).waveIndex, 0);
    ASSERT_EQ(record(0).used, 1);
    const QString problems = Access::checkExportable(w());
    EXPECT_TRUE(problems.isEmpty()) << problems.toStdString();
    const QString target = work.filePath("out.aus");
    MainWindow::setFileChooser([&target](const MainWindow::FileChoice&) { return target; });
    MessageDialogScript script;
    w().actionExport_as_AudioStyleFile->trigger();
    MainWindow::setFileChooser(nullptr);
    ASSERT_EQ(script.shown().size(), 1);
    EXPECT_EQ(script.shown()[0].text, "Export operation has been finished.");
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
