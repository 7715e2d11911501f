// The main window's controls after undo and redo, and the trim fields: each
// edit is made through the window's own slots over a project of our making;
// after undo every control shows what it showed before the edit, after redo
// what it showed after it. Editing one trim field applies only that field.
#include "BeatGrid.h"
#include "MainWindowTestAccess.h"
#include "ProjectWindowTest.h"
#include "TestProject.h"

#include <QLineEdit>
#include <QMetaObject>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using Access = MainWindowTestAccess;

namespace {

using projectwindow::song;

uint32_t beatSample(int halfBeat)
{
    return secondsToSamples(song().beats[size_t(halfBeat)]);
}

// What each control that mirrors the project shows, one "name: value" line
// per control.
std::vector<std::string> shownControls(MainWindow& w)
{
    std::vector<std::string> lines;
    const auto add = [&lines](const char* name, const QString& value) {
        lines.push_back(std::string(name) + ": " + value.toStdString());
    };
    const auto state = [](const QWidget* widget) {
        return QString(widget->isEnabled() ? "enabled" : "disabled");
    };
    const auto box = [&](const char* name, const QAbstractButton* b) {
        add(name, QString(b->isChecked() ? "checked " : "unchecked ") + state(b));
    };
    const auto spin = [&](const char* name, const QSpinBox* s) {
        add(name, QString::number(s->value()) + " " + state(s));
    };
    const auto field = [&](const char* name, const QLineEdit* f) {
        add(name, f->text() + " / " + f->placeholderText() + " " + state(f));
    };
    add("section", w.mCmbTrimSec->currentText());
    add("wave", QString::number(w.mCmbWav->currentIndex()));
    spin("tempo", w.mSpinTempo);
    field("meter", w.mLEditBeat);
    field("trim start", w.mLEditTrimStart);
    field("trim end", w.mLEditTrimEnd);
    spin("bars", w.mSpinBars);
    spin("pickup", w.mSpinPickup);
    box("fade", w.mChkFade);
    box("manual", w.mChkManual);
    box("blank", w.mChkBlank);
    box("click", w.mChkClick);
    box("time stretch", w.mChkTimeStretch);
    add("click flag", QString::number(Access::clickOn(w)));
    add("shift", w.mBtnShiftBeatPosition->text() + " " + state(w.mBtnShiftBeatPosition));
    add("beat /2", state(w.mBtnBeatAnaHalf));
    add("beat x2", state(w.mBtnBeatAnaDouble));
    add("play", state(w.mPushButtonPlay));
    add("selection", QString("%1 .. %2 %3")
                         .arg(Access::selectionStart(w))
                         .arg(Access::selectionEnd(w))
                         .arg(Access::selectionExists(w) ? "marked" : "none"));
    add("status", Access::statusLabel(w)->text());
    return lines;
}

// The lines of `got` that differ from `want`, for a failure message.
std::string differences(const std::vector<std::string>& want, const std::vector<std::string>& got)
{
    std::string text;
    for (size_t i = 0; i < std::max(want.size(), got.size()); ++i) {
        const std::string a = i < want.size() ? want[i] : "(none)";
        const std::string b = i < got.size() ? got[i] : "(none)";
        if (a != b)
            text += "\n  want " + a + "\n  got  " + b;
    }
    return text;
}

void invoke(MainWindow& w, const char* slot)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(&w, slot)) << slot;
}

// Types `text` into a trim field as the user would and ends the entry.
void typeTrim(MainWindow& w, bool start, const QString& text)
{
    QLineEdit* field = start ? w.mLEditTrimStart : w.mLEditTrimEnd;
    field->setText(text);
    field->setModified(true);
    invoke(w, start ? "trimStartEditingFinished" : "trimEndEditingFinished");
}

using Step = std::function<void(MainWindow&)>;

void chooseSection(MainWindow& w, int section)
{
    w.mCmbTrimSec->setCurrentIndex(section);
}

using UndoControlsTest = projectwindow::ProjectWindowTest;

TEST_F(UndoControlsTest, AfterUndoAndRedoEveryControlShowsTheProject)
{
    const Step manual = [](MainWindow& w) { w.mChkManual->click(); };
    const Step shift = [](MainWindow& w) { invoke(w, "releasedBtnBeatToggleShift"); };
    const Step area = [](MainWindow& w) {
        Access::setSelection(w, int32_t(beatSample(8)), int32_t(beatSample(32)));
        Access::assignArea(w);
    };
    const Step intro = [area](MainWindow& w) {
        chooseSection(w, 0);
        area(w);
        w.mChkBlank->click();
    };
    struct Case {
        const char* name;
        Step setUp;  // before the edit that is undone (may be empty)
        Step edit;
        Step afterEdit = {};  // checks of what the edit shows (may be empty)
    };
    const Case cases[] = {
        {"tempo", {}, [](MainWindow& w) { w.mSpinTempo->setValue(100); }},
        {"meter",
         {},
         [](MainWindow& w) {
             w.mLEditBeat->clear();
             w.mLEditBeat->setText("3/4");
         }},
        {"fade", {}, [](MainWindow& w) { w.mChkFade->click(); }},
        {"manual", {}, manual},
        {"manual off", manual, manual},
        {"bars", manual, [](MainWindow& w) { w.mSpinBars->setValue(6); }},
        {"shift", {}, shift},
        {"unshift", shift, shift},
        {"fade after a shift", shift, [](MainWindow& w) { w.mChkFade->click(); }},
        {"trim start", {}, [](MainWindow& w) { typeTrim(w, true, "5.1"); }},
        {"trim end", {}, [](MainWindow& w) { typeTrim(w, false, "10.9"); }},
        {"manual trim end", manual, [](MainWindow& w) { typeTrim(w, false, "11.93"); }},
        {"area", {}, area},
        {"select all", {}, [](MainWindow& w) { invoke(w, "onSelectAll"); }},
        {"unlink",
         {},
         [](MainWindow& w) { invoke(w, "releasedBtnUnlinkAudio"); },
         [](MainWindow& w) {
             // A section without audio has no times to show.
             EXPECT_EQ(w.mLEditTrimStart->text().toStdString(), "");
             EXPECT_EQ(w.mLEditTrimEnd->text().toStdString(), "");
         }},
        {"blank", [](MainWindow& w) { chooseSection(w, 0); }, [](MainWindow& w) { w.mChkBlank->click(); }},
        {"pickup", intro, [](MainWindow& w) { w.mSpinPickup->setValue(3); }},
        {"beat /2", {}, [](MainWindow& w) { invoke(w, "releasedBtnBeatAnaHalf"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(song().projectPath);
        boxes.answer(QString("Reset"));  // the meter question
        if (c.setUp)
            c.setUp(w());
        const std::vector<std::string> before = shownControls(w());
        ASSERT_FALSE(core().canRedo());
        c.edit(w());
        ASSERT_TRUE(core().canUndo());
        const std::vector<std::string> after = shownControls(w());
        ASSERT_NE(after, before) << "the edit shows nothing";
        if (c.afterEdit)
            c.afterEdit(w());
        for (int round = 0; round < 2; ++round) {
            invoke(w(), "undo");
            EXPECT_EQ(shownControls(w()), before) << "after undo:" << differences(before, shownControls(w()));
            invoke(w(), "redo");
            EXPECT_EQ(shownControls(w()), after) << "after redo:" << differences(after, shownControls(w()));
        }
    }
}

TEST_F(UndoControlsTest, ARedoneShiftOffersTheUnshiftAndPressingItMovesBack)
{
    open(song().projectPath);
    const SectionRecord unshifted = record(3);
    invoke(w(), "releasedBtnBeatToggleShift");
    const SectionRecord shifted = record(3);
    ASSERT_FALSE(shifted.equals(unshifted));
    invoke(w(), "undo");
    EXPECT_EQ(w().mBtnShiftBeatPosition->text().toStdString(), "Shift Beat Position");
    invoke(w(), "redo");
    EXPECT_EQ(w().mBtnShiftBeatPosition->text().toStdString(), "Unshift Beat Position");
    invoke(w(), "releasedBtnBeatToggleShift");
    EXPECT_TRUE(record(3).equals(unshifted)) << "the button shifted again";
    EXPECT_EQ(w().mBtnShiftBeatPosition->text().toStdString(), "Shift Beat Position");
}

TEST_F(UndoControlsTest, EditingOneTrimFieldLeavesTheOtherEndWhereItIs)
{
    // Section ends of Main A off the beat grid by a sweep of frames, with
    // and without offsets; each edit types a new time into one field.
    struct Case {
        bool manual;
        bool editStart;  // else the end is edited
        int32_t offset;  // of the end that is not edited
    };
    const Case cases[] = {
        {true, false, 0},  {true, true, 0},   {true, false, 37},
        {true, true, -25}, {false, false, 0}, {false, true, 0},
    };
    for (const Case& c : cases) {
        // Without manual bars the ends lie on the beats.
        for (uint32_t step = 0; step < (c.manual ? 12u : 1u); ++step) {
            SCOPED_TRACE(testing::Message() << "manual " << c.manual << " start " << c.editStart << " offset "
                                            << c.offset << " step " << step);
            open(song().projectPath);
            SectionRecord main = record(3);
            main.manualBars = c.manual ? 1 : 0;
            if (c.manual) {
                main.startAdrs += 101 * step;
                main.endAdrs -= 83 * step;
            }
            (c.editStart ? main.endOffset : main.startOffset) = c.offset;
            ASSERT_EQ(core().updateSecInfo(3, main), 0u);
            Access::showSection(w(), 3);
            // Ten edits of the same field, each to another time.
            for (int edit = 0; edit < 10; ++edit) {
                const double seconds = c.editStart ? 3.9 + 0.01 * edit : 12.1 - 0.01 * edit;
                typeTrim(w(), c.editStart, QString::number(seconds, 'f', 6));
                const SectionRecord now = record(3);
                if (c.editStart) {
                    EXPECT_EQ(now.endAdrs, main.endAdrs) << "edit " << edit;
                    EXPECT_EQ(now.endOffset, main.endOffset) << "edit " << edit;
                } else {
                    EXPECT_EQ(now.startAdrs, main.startAdrs) << "edit " << edit;
                    EXPECT_EQ(now.startOffset, main.startOffset) << "edit " << edit;
                }
                if (c.manual) {
                    EXPECT_EQ(c.editStart ? now.startAdrs : now.endAdrs, secondsToSamples(float(seconds)))
                        << "edit " << edit;
                }
            }
            // Ending an entry that shows the last accepted time moves nothing.
            const SectionRecord settled = record(3);
            for (bool start : {true, false}) {
                QLineEdit* field = start ? w().mLEditTrimStart : w().mLEditTrimEnd;
                typeTrim(w(), start, field->placeholderText());
                EXPECT_TRUE(record(3).equals(settled)) << (start ? "start" : "end") << " field retyped";
            }
        }
    }
    EXPECT_TRUE(boxes.shown().isEmpty());
}

}  // namespace
