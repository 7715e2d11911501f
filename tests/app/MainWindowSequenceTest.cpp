// Random sequences of what a user does in the main window (import, section
// choice, audio file choice, unlink, trims, tempo, meter, beat /2 and x2,
// shift, select all, manual, a dragged area, fade, blank, bars, pickup,
// undo, redo, save, open, new, export), run
// through the window's own actions and slots on songs of our own making, with
// what must hold checked after every step:
// - an edit is one undo step, and undo gives back exactly the project before
//   it, redo the project after it;
// - the work engine, which the window copies the project into for its checks
//   and whole-project edits, keeps no undo history;
// - the project is marked modified exactly when it differs, as a project
//   file holds it, from the one last saved, opened or started with New (a
//   new project by import is one undo step away from the old one, which
//   stays the saved one), and New, Open and the import of a new project ask
//   the save question exactly then;
// - the sections the engine holds as rendered hold what the project renders
//   to now, also one undo and one redo after an export;
// - an export equals, byte for byte, the export of the same project saved
//   and opened afresh;
// - a project the window lets through its export check exports, and a
//   section it refuses for its stretch or its short range is one the
//   rendering refuses too.
// The stretch is the quick stand-in of SequenceStretch.h. A failing seed
// prints its shortest failing sequence. STELVANO_SEQUENCES sets the number of
// sequences (a longer local run), STELVANO_SEQUENCE_SEED the first seed,
// STELVANO_SEQUENCE_TRACE=1 marks each step in the debug output.
#include "BeatGrid.h"
#include "CKRMcore.h"
#include "JobTestSupport.h"
#include "MainWindowTestAccess.h"
#include "MessageDialog.h"
#include "PrivateXdgFolders.h"
#include "ProjectWindowTest.h"
#include "ResamplingStretch.h"
#include "SectionNames.h"
#include "TestProject.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegExp>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using Access = MainWindowTestAccess;

namespace {

enum class Kind {
    ImportNew,
    ImportHere,
    Section,
    ChooseFile,
    Unlink,
    TrimStart,
    TrimEnd,
    Tempo,
    Meter,
    BeatHalf,
    BeatDouble,
    Shift,
    SelectAll,
    ClearAll,
    Manual,
    Area,
    Fade,
    Blank,
    Bars,
    Pickup,
    Undo,
    Redo,
    Save,
    SaveAs,
    Open,
    New,
    Export,
};

const char* kindName(Kind k)
{
    static const char* names[] = {
        "import new", "import here", "section", "audio file", "unlink", "trim start", "trim end",
        "tempo",      "meter",       "beat /2", "beat x2",    "shift",  "select all", "clear all",
        "manual",     "area",        "fade",    "blank",      "bars",   "pickup",     "undo",
        "redo",       "save",        "save as", "open",       "new",    "export"};
    return names[int(k)];
}

struct Action {
    Kind kind;
    int a = 0;       // a song, section, tempo, meter, file, bar or half-beat number
    double x = 0.0;  // a time as a share of the song
    double y = 0.0;  // the end of an area as a share of the song
    std::string text() const
    {
        std::ostringstream out;
        out << kindName(kind);
        switch (kind) {
        case Kind::ImportNew:
        case Kind::ImportHere:
        case Kind::Section:
        case Kind::ChooseFile:
        case Kind::Tempo:
        case Kind::Open:
        case Kind::Bars:
        case Kind::Pickup:
            out << " " << a;
            break;
        case Kind::Area:
            out << " " << x << " - " << y;
            break;
        case Kind::Meter:
            out << " " << (a == 0 ? "4/4" : a == 1 ? "3/4" : "6/8");
            break;
        case Kind::TrimStart:
        case Kind::TrimEnd:
            out << " " << x;
            break;
        default:
            break;
        }
        return out.str();
    }
};

std::string sequenceText(const std::vector<Action>& actions)
{
    std::string out;
    for (size_t i = 0; i < actions.size(); ++i)
        out += "  " + std::to_string(i + 1) + ". " + actions[i].text() + "\n";
    return out;
}

int envNumber(const char* name, int fallback)
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok && v > 0 ? v : fallback;
}

// One song of our own making with its analysis beside it.
struct Song {
    QString wav;
    QString project;          // the song's own project ("Intro 1" and "Main A")
    QByteArray projectBytes;  // as written, put back before each sequence
};

class SequenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Short songs at three tempi, each with its ".awi" so that an import
        // reads the analysis instead of running it.
        // The last one ends its beat list early, with the last onset just
        // after its last entry (an onset the analysis does not take as a
        // beat): its sections can end off their grid.
        const struct {
            double seconds, bpm;
            size_t entries;
        } specs[] = {{11.5, 160.0, 0}, {13.0, 140.0, 0}, {15.0, 120.0, 54}};
        for (const auto& spec : specs) {
            const QString folder = m_files.filePath(QString("song%1").arg(m_songs.size()));
            QDir().mkpath(folder);
            testproject::Made made;
            testproject::Options options;
            options.seconds = spec.seconds;
            options.bpm = spec.bpm;
            options.beatEntries = spec.entries;
            const QString error = testproject::writeProject(folder, options, made);
            ASSERT_TRUE(error.isEmpty()) << error.toStdString();
            const QString awiError = testproject::writeWaveInfo(made);
            ASSERT_TRUE(awiError.isEmpty()) << awiError.toStdString();
            m_songs.push_back({made.wavPath, made.projectPath, fileBytes(made.projectPath)});
        }
        MainWindow::setFileChooser([this](const MainWindow::FileChoice&) {
            ++m_choices;
            return m_answer;
        });
        m_window = std::make_unique<MainWindow>(QString());
        m_window->resize(1000, 640);
        core().setResourcePath(0, 255, m_work.path());
        core().setResourcePath(1, 255, jobtest::templateFolder());
        jobtest::CoreAccess::useStretch(core(), stretchtest::makeResamplingStretch());
        w().mChkTimeStretch->setChecked(false);
        MessageDialog::setResponder([this](MessageDialog& box) { return respond(box); });
    }
    void TearDown() override
    {
        MessageDialog::setResponder(nullptr);
        m_window.reset();
        MainWindow::setFileChooser(nullptr);
        while (QApplication::overrideCursor())
            QApplication::restoreOverrideCursor();
    }

    MainWindow& w() { return *m_window; }
    CKRMcore& core() { return Access::core(w()); }

    // Every question is answered so that the action goes on: proceed
    // without saving, change the audio, reset the sections; any other box
    // gets its default (or only) button.
    QAbstractButton* respond(MessageDialog& box)
    {
        m_shown << box.text();
        const QString text = box.text();
        QString label;
        if (text.startsWith("Project data have been changed."))
            label = "Yes";
        else if (text.startsWith("This section already has a waveform assignment."))
            label = "Ok";
        else if (text.startsWith("Changing the beat will reset all settings"))
            label = "Reset";
        for (QAbstractButton* b : box.buttons())
            if (!label.isEmpty() && b->text().remove('&') == label)
                return b;
        const QList<QAbstractButton*> buttons = box.buttons();
        return box.defaultButton() ? box.defaultButton() : buttons.size() == 1 ? buttons.first() : nullptr;
    }

    QByteArray projectBytes(CKRMcore& engine)
    {
        return projectwindow::storedBytes(engine, m_copy, m_work.filePath("snapshot.svproj"));
    }
    static QByteArray fileBytes(const QString& path) { return projectwindow::fileBytes(path); }

    // Opens the project `bytes` afresh in `fresh`, set up as the window's
    // engine is for an export; false (with `why`) when it does not open.
    bool openAfresh(CKRMcore& fresh, const QByteArray& bytes, QString& why)
    {
        const QString project = m_work.filePath("fresh.svproj");
        QFile f(project);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        QDir(m_fresh.path()).removeRecursively();
        QDir().mkpath(m_fresh.path());
        if (fresh.loadProject(project.toStdWString()) != 0) {
            why = "the saved project does not open";
            return false;
        }
        fresh.setResourcePath(0, 255, m_fresh.path());
        fresh.setResourcePath(1, 255, jobtest::templateFolder());
        fresh.setFadeLength(core().getFadeLength());
        jobtest::CoreAccess::useStretch(fresh, stretchtest::makeResamplingStretch());
        fresh.setMaxPoints(256);
        return true;
    }

    // Renders section i of `fresh`; false (with `why`) when that fails.
    static bool renderAfresh(CKRMcore& fresh, uint8_t i, QString& why)
    {
        bool skipped = false;
        if (const uint32_t r = fresh.writeTempWave(i, skipped)) {
            why = QString("rendering section %1 failed [%2]: %3").arg(i).arg(r, 0, 16).arg(fresh.errorText());
            return false;
        }
        return true;
    }

    // The sections the window's engine holds as rendered must hold what the
    // project renders to now (an export takes them as they are): compared
    // with the same project saved, opened afresh and rendered.
    QString staleSection(const QByteArray& bytes)
    {
        std::vector<uint8_t> ready;
        for (uint8_t i = 0; i < krm::kSectionCount; ++i) {
            SectionRecord* rec = nullptr;
            if (core().isSecWavReady(i) && core().getSecInfo(i, &rec) == 0 && rec && rec->used)
                ready.push_back(i);
        }
        if (ready.empty())
            return QString();
        CKRMcore fresh;
        QString why;
        if (!openAfresh(fresh, bytes, why))
            return why;
        for (uint8_t i : ready) {
            if (!renderAfresh(fresh, i, why))
                return "a section held as rendered does not render afresh: " + why;
            if (fileBytes(fresh.sectionWavePath(i)) != fileBytes(core().sectionWavePath(i)))
                return QString("section %1 holds audio rendered for another state of the project").arg(i);
        }
        return QString();
    }

    // The sections the window's export check refused for their stretch
    // ratio or their short range (`said`, the check's message) must be
    // refused by the rendering too: checked on the project `bytes` opened
    // afresh. An empty text when they are.
    QString refusedButRendered(const QByteArray& bytes, const QString& said)
    {
        QStringList names;
        for (const char* heading : {"Time stretch ratio of the following sections exceeds the limits.",
                                    "Selected range of waveform of the following sections is too short."}) {
            QRegExp list(QRegExp::escape(heading) + "\n  section: ([^\n]*)\\.");
            if (list.indexIn(said) >= 0)
                names += list.cap(1).split(", ");
        }
        if (names.isEmpty())
            return QString();
        CKRMcore fresh;
        QString why;
        if (!openAfresh(fresh, bytes, why))
            return why;
        for (const QString& name : names) {
            int i = 0;
            while (i < krm::kSectionCount && name != QLatin1String(sectionNames[i]))
                ++i;
            if (i == krm::kSectionCount)
                return "the export check named an unknown section " + name;
            bool skipped = false;
            if (fresh.writeTempWave(uint8_t(i), skipped) == 0 && !skipped)
                return "the window refused " + name + " for its stretch or range, but it renders";
        }
        return QString();
    }

    // The style file that the project `bytes` exports when it is opened
    // afresh in an engine of its own, with the window's settings for the
    // export; empty when that export fails.
    QByteArray freshExport(const QByteArray& bytes, QString& why)
    {
        CKRMcore fresh;
        if (!openAfresh(fresh, bytes, why))
            return {};
        for (uint8_t i = 0; i < krm::kSectionCount; ++i) {
            SectionRecord* rec = nullptr;
            if (fresh.getSecInfo(i, &rec) != 0 || !rec || !rec->used)
                continue;
            if (!renderAfresh(fresh, i, why))
                return {};
        }
        uint32_t size = 0;
        uint16_t attack = 0, beat = 0, sync = 0;
        const QString out = m_work.filePath("fresh.aus");
        QFile::remove(out);
        if (const uint32_t r = fresh.exportSty(out.toStdWString(), size, attack, beat, sync)) {
            why = QString("export failed [%1]: %2").arg(r, 0, 16).arg(fresh.errorText());
            return {};
        }
        return fileBytes(out);
    }

    std::vector<Action> generate(std::mt19937& rng)
    {
        const auto pick = [&](int n) { return int(std::uniform_int_distribution<int>(0, n - 1)(rng)); };
        std::vector<Action> out;
        out.push_back({Kind::ImportNew, pick(int(m_songs.size()))});
        const int steps = 4 + pick(10);
        // Weights of the kinds after the first import.
        const std::vector<std::pair<Kind, int>> weights = {
            {Kind::ImportNew, 2}, {Kind::ImportHere, 4}, {Kind::Section, 8},    {Kind::ChooseFile, 4},
            {Kind::Unlink, 2},    {Kind::TrimStart, 6},  {Kind::TrimEnd, 6},    {Kind::Tempo, 8},
            {Kind::Meter, 3},     {Kind::BeatHalf, 4},   {Kind::BeatDouble, 3}, {Kind::Shift, 5},
            {Kind::SelectAll, 4}, {Kind::ClearAll, 2},   {Kind::Manual, 4},     {Kind::Area, 4},
            {Kind::Fade, 2},      {Kind::Blank, 2},      {Kind::Bars, 2},       {Kind::Pickup, 2},
            {Kind::Undo, 9},      {Kind::Redo, 5},       {Kind::Save, 4},       {Kind::SaveAs, 1},
            {Kind::Open, 3},      {Kind::New, 1},        {Kind::Export, 3},
        };
        int total = 0;
        for (const auto& p : weights)
            total += p.second;
        for (int i = 0; i < steps; ++i) {
            int r = pick(total);
            Kind k = weights.front().first;
            for (const auto& p : weights) {
                if (r < p.second) {
                    k = p.first;
                    break;
                }
                r -= p.second;
            }
            Action a {k};
            switch (k) {
            case Kind::ImportNew:
            case Kind::ImportHere:
                a.a = pick(int(m_songs.size()));
                break;
            case Kind::Section:
                // Mostly the sections the songs fill (Main A and Intro 1,
                // the one with blank and pickup), now and then another.
                a.a = pick(3) == 0 ? pick(krm::kSectionCount) : (pick(2) ? 3 : pick(2) ? 0 : 1 + pick(6));
                break;
            case Kind::TrimStart:
            case Kind::TrimEnd:
                a.x = double(pick(1000)) / 1000.0;
                break;
            case Kind::Area:
                a.x = double(pick(1000)) / 1000.0;
                a.y = double(pick(1000)) / 1000.0;
                break;
            case Kind::Bars:
                a.a = 1 + pick(8);
                break;
            case Kind::Pickup:
                a.a = pick(8);
                break;
            case Kind::Tempo:
                a.a = pick(3) == 0 ? 40 + pick(200) : 80 + pick(100);
                break;
            case Kind::Meter:
                a.a = pick(3);
                break;
            case Kind::ChooseFile:
            case Kind::Open:
                a.a = pick(3);
                break;
            default:
                break;
            }
            out.push_back(a);
        }
        return out;
    }

    // The song the current section's audio comes from, in seconds.
    double currentSeconds()
    {
        WaveInfoRecord* wave = nullptr;
        const int file = w().mCmbWav->currentIndex();
        if (file < 0 || core().getWavInfo(uint8_t(file), &wave) != 0 || !wave || wave->onsets.empty())
            return 0.0;
        return double(wave->onsets.back());
    }

    bool isEdit(Kind k) const
    {
        switch (k) {
        case Kind::ImportHere:
        case Kind::ChooseFile:
        case Kind::Unlink:
        case Kind::TrimStart:
        case Kind::TrimEnd:
        case Kind::Tempo:
        case Kind::Meter:
        case Kind::BeatHalf:
        case Kind::BeatDouble:
        case Kind::Shift:
        case Kind::SelectAll:
        case Kind::ClearAll:
        case Kind::Manual:
        case Kind::Area:
        case Kind::Fade:
        case Kind::Blank:
        case Kind::Bars:
        case Kind::Pickup:
            return true;
        default:
            return false;
        }
    }

    // The steps that may replace the project or move in its history.
    static bool changesProject(Kind k)
    {
        return k == Kind::ImportNew || k == Kind::Open || k == Kind::New || k == Kind::Undo ||
               k == Kind::Redo;
    }

    void trigger(QAction* action)
    {
        if (action->isEnabled())
            action->trigger();
    }
    void invoke(QWidget* control, const char* slot)
    {
        if (control->isEnabled())
            QMetaObject::invokeMethod(&w(), slot);
    }
    void setTrim(QLineEdit* field, const char* slot, double share)
    {
        if (!field->isEnabled())
            return;
        field->setText(QString::number(share * currentSeconds(), 'f', 3));
        field->setModified(true);
        QMetaObject::invokeMethod(&w(), slot);
    }

    // Runs one action; the file it exports to, when it exports.
    void perform(const Action& a, QString& exported)
    {
        m_answer.clear();
        switch (a.kind) {
        case Kind::ImportNew:
            m_answer = m_songs[size_t(a.a)].wav;
            trigger(w().actionNewAudioStyleProject_with_Import);
            break;
        case Kind::ImportHere:
            m_answer = m_songs[size_t(a.a)].wav;
            if (w().mBtnImport->isEnabled())
                w().mBtnImport->click();
            break;
        case Kind::Section:
            if (w().mCmbTrimSec->isEnabled())
                w().mCmbTrimSec->setCurrentIndex(a.a);
            break;
        case Kind::ChooseFile:
            // Another file than the one shown (the same one changes nothing).
            if (w().mCmbWav->isEnabled() && w().mCmbWav->count() > 0) {
                const int count = w().mCmbWav->count();
                w().mCmbWav->setCurrentIndex((w().mCmbWav->currentIndex() + 1 + a.a % count) % count);
            }
            break;
        case Kind::Unlink:
            if (w().mBtnUnlink->isEnabled())
                w().mBtnUnlink->click();
            break;
        case Kind::TrimStart:
            setTrim(w().mLEditTrimStart, "trimStartEditingFinished", a.x);
            break;
        case Kind::TrimEnd:
            setTrim(w().mLEditTrimEnd, "trimEndEditingFinished", a.x);
            break;
        case Kind::Tempo:
            if (w().mSpinTempo->isEnabled())
                w().mSpinTempo->setValue(a.a);
            break;
        case Kind::Meter:
            if (w().mLEditBeat->isEnabled())
                QMetaObject::invokeMethod(&w(), "beatTextChanged",
                                          Q_ARG(QString, a.a == 0   ? "4/4"
                                                         : a.a == 1 ? "3/4"
                                                                    : "6/8"));
            break;
        case Kind::BeatHalf:
            invoke(w().mBtnBeatAnaHalf, "releasedBtnBeatAnaHalf");
            break;
        case Kind::BeatDouble:
            invoke(w().mBtnBeatAnaDouble, "releasedBtnBeatAnaDouble");
            break;
        case Kind::Shift:
            invoke(w().mBtnShiftBeatPosition, "releasedBtnBeatToggleShift");
            break;
        case Kind::SelectAll:
            QMetaObject::invokeMethod(&w(), "onSelectAll");
            break;
        case Kind::ClearAll:
            QMetaObject::invokeMethod(&w(), "onClearAll");
            break;
        case Kind::Manual:
            // The click also makes manual bars the default of the imports
            // that follow.
            if (w().mChkManual->isEnabled())
                w().mChkManual->click();
            break;
        case Kind::Area:
            // What the end of a drag on the waveform hands over.
            if (w().mFrameWav->isEnabled()) {
                const double seconds = currentSeconds();
                Access::setSelection(w(), int32_t(a.x * seconds * 44100.0), int32_t(a.y * seconds * 44100.0));
                Access::assignArea(w());
            }
            break;
        case Kind::Fade:
            if (w().mChkFade->isEnabled())
                w().mChkFade->click();
            break;
        case Kind::Blank:
            if (w().mChkBlank->isEnabled())
                w().mChkBlank->click();
            break;
        case Kind::Bars:
            if (w().mSpinBars->isEnabled())
                w().mSpinBars->setValue(a.a);
            break;
        case Kind::Pickup:
            if (w().mSpinPickup->isEnabled())
                w().mSpinPickup->setValue(a.a);
            break;
        case Kind::Undo:
            trigger(w().actionUndo);
            break;
        case Kind::Redo:
            trigger(w().actionRedo);
            break;
        case Kind::Save:
            m_answer = m_work.filePath(QString("saved%1.svproj").arg(m_saves++ % 3));
            trigger(w().actionSaveAudioStyleProject);
            break;
        case Kind::SaveAs:
            m_answer = m_work.filePath(QString("saved%1.svproj").arg(m_saves++ % 3));
            trigger(w().actionSaveAudioStyleProject_as);
            break;
        case Kind::Open:
            m_answer = m_work.filePath(QString("saved%1.svproj").arg(a.a));
            if (!QFile::exists(m_answer))
                m_answer = m_songs[size_t(a.a)].project;
            trigger(w().actionOpenAudioStyleProject);
            break;
        case Kind::New:
            trigger(w().actionNewAudioStyleProject);
            break;
        case Kind::Export:
            exported = m_work.filePath("window.aus");
            QFile::remove(exported);
            m_answer = exported;
            trigger(w().actionExport_as_AudioStyleFile);
            break;
        }
    }

    // Runs `actions` from a new project; the first broken rule, or an empty
    // text when all held.
    QString run(const std::vector<Action>& actions)
    {
        m_shown.clear();
        Access::manualDefault(w()) = false;
        w().actionNewAudioStyleProject->trigger();
        for (int i = 0; i < 3; ++i)
            QFile::remove(m_work.filePath(QString("saved%1.svproj").arg(i)));
        // A Save of an opened song project writes over it.
        for (const Song& song : m_songs) {
            QFile f(song.project);
            if (!f.open(QIODevice::WriteOnly) || f.write(song.projectBytes) != song.projectBytes.size())
                return "cannot put back " + song.project;
        }
        m_saves = 0;
        QByteArray saved = projectBytes(core());
        m_emptyProject = saved;
        if (core().isModified() || core().canUndo())
            return "a new project is marked modified or has undo history";
        for (size_t i = 0; i < actions.size(); ++i) {
            const Action& a = actions[i];
            const QString at = QString("step %1 (%2): ").arg(i + 1).arg(QString::fromStdString(a.text()));
            const QByteArray before = projectBytes(core());
            const bool modifiedBefore = before != saved;
            const int shownBefore = m_shown.size();
            const int choicesBefore = m_choices;
            const int stepsBefore = EngineUndoStack::index(core());
            QString exported;
            if (m_trace)
                qDebug().noquote() << "== " + at;
            perform(a, exported);
            if (m_trace)
                qDebug().noquote() << "== done";
            const QByteArray after = projectBytes(core());
            const bool asked =
                m_shown.mid(shownBefore).filter(QRegExp("^Project data have been changed.")).size() > 0;
            if ((a.kind == Kind::ImportNew || a.kind == Kind::Open || a.kind == Kind::New) &&
                w().actionNewAudioStyleProject->isEnabled() && asked != modifiedBefore)
                return at + (asked ? "the save question came for a saved project"
                                   : "the save question did not come for unsaved work");
            // What the model takes as the saved project.
            const bool dialogued = m_choices > choicesBefore;
            if ((a.kind == Kind::Save || a.kind == Kind::SaveAs) &&
                (dialogued ? QFile::exists(m_answer) : Access::projectState(w()) == 2))
                saved = after;
            if (a.kind == Kind::Open && dialogued && Access::projectPath(w()) == m_answer)
                saved = after;
            // A new project by import is one undo step away from the old
            // one, which stays the saved project; only New starts afresh.
            if (a.kind == Kind::New && !core().canUndo() && core().getProjectInfo()->waveCount() == 0) {
                saved = m_emptyProject;
            }
            if (core().isModified() != (after != saved))
                return at + (core().isModified() ? "marked modified though it equals the saved project"
                                                 : "not marked modified though it differs from the saved "
                                                   "project");
            if (EngineUndoStack::count(Access::work(w())) != 0)
                return at + "the work engine keeps undo history";
            if (!isEdit(a.kind) && !changesProject(a.kind) && after != before)
                return at + "a step that is no edit changed the project";
            if (isEdit(a.kind) && after == before && EngineUndoStack::index(core()) != stepsBefore)
                return at + "an edit that changed nothing made an undo step";
            if (isEdit(a.kind) && after != before) {
                if (!w().actionUndo->isEnabled())
                    return at + "the edit cannot be undone";
                const int steps = EngineUndoStack::index(core()) - stepsBefore;
                if (steps != 1)
                    return at + QString("the edit made %1 undo steps").arg(steps);
                w().actionUndo->trigger();
                if (projectBytes(core()) != before)
                    return at + "undo does not give back the project before the step";
                if (core().isModified() != (before != saved))
                    return at + "the modified mark is wrong after undo";
                if (!w().actionRedo->isEnabled())
                    return at + "the undone edit cannot be redone";
                w().actionRedo->trigger();
                if (projectBytes(core()) != after)
                    return at + "redo does not give back the project after the step";
                if (core().isModified() != (after != saved))
                    return at + "the modified mark is wrong after redo";
            }
            if (const QString stale = staleSection(after); !stale.isEmpty())
                return at + stale;
            if (a.kind == Kind::Export && m_choices == choicesBefore) {
                // The window refused the project before asking for a file.
                if (const QString wrong = refusedButRendered(after, m_shown.mid(shownBefore).join("\n"));
                    !wrong.isEmpty())
                    return at + wrong;
            }
            if (a.kind == Kind::Export && m_choices > choicesBefore) {
                // The window let the project through its check: it must export.
                const QStringList said = m_shown.mid(shownBefore);
                const bool finished = said.contains("Export operation has been finished.");
                if (!finished)
                    return at + "the window called the project exportable but the export said: " +
                           said.join(" | ");
                QString why;
                // Projects come back often (the song as imported): their
                // fresh export is made once.
                QByteArray& fresh = m_freshExports[after];
                if (fresh.isEmpty())
                    fresh = freshExport(after, why);
                if (fresh.isEmpty())
                    return at + "the project saved and opened afresh does not export: " + why;
                if (fileBytes(exported) != fresh)
                    return at + "the export differs from the export of the project saved and opened afresh";
                // The sections just rendered stand for this state only: one
                // step back and forth, each must hold the audio of the state
                // it is in or be rendered again.
                if (w().actionUndo->isEnabled()) {
                    w().actionUndo->trigger();
                    if (const QString stale = staleSection(projectBytes(core())); !stale.isEmpty())
                        return at + "after an undo, " + stale;
                    w().actionRedo->trigger();
                    if (projectBytes(core()) != after)
                        return at + "redo does not give back the project after an undo";
                    if (const QString stale = staleSection(after); !stale.isEmpty())
                        return at + "after an undo and a redo, " + stale;
                }
            }
        }
        return QString();
    }

    // The shortest sequence found by leaving out actions one at a time while
    // the same rule still breaks.
    std::vector<Action> shrink(std::vector<Action> actions, const QString& failure)
    {
        const QString rule = failure.section(": ", 1);
        bool shorter = true;
        while (shorter) {
            shorter = false;
            for (size_t i = actions.size(); i-- > 1;) {
                std::vector<Action> fewer = actions;
                fewer.erase(fewer.begin() + long(i));
                if (fewer.empty())
                    continue;
                const QString f = run(fewer);
                if (!f.isEmpty() && f.section(": ", 1) == rule) {
                    actions = fewer;
                    shorter = true;
                }
            }
        }
        return actions;
    }

    bool m_trace = qEnvironmentVariableIsSet("STELVANO_SEQUENCE_TRACE");
    CKRMcore m_copy;
    QByteArray m_emptyProject;
    std::vector<Song> m_songs;
    std::map<QByteArray, QByteArray> m_freshExports;
    QString m_answer;
    int m_choices = 0;
    int m_saves = 0;
    QStringList m_shown;
    QTemporaryDir m_files, m_work, m_fresh;

private:
    PrivateXdgFolders m_folders;
    std::unique_ptr<MainWindow> m_window;
};

}  // namespace

TEST_F(SequenceTest, EveryStepKeepsUndoTheModifiedMarkAndTheExportTrue)
{
    const int sequences = envNumber("STELVANO_SEQUENCES", 40);
    const int firstSeed = envNumber("STELVANO_SEQUENCE_SEED", 1);
    for (int seed = firstSeed; seed < firstSeed + sequences; ++seed) {
        std::mt19937 rng {uint32_t(seed)};
        const std::vector<Action> actions = generate(rng);
        const QString failure = run(actions);
        if (failure.isEmpty())
            continue;
        const std::vector<Action> shortest = shrink(actions, failure);
        const QString again = run(shortest);
        ADD_FAILURE() << "seed " << seed << ": " << failure.toStdString() << "\nshortest sequence ("
                      << again.toStdString() << "):\n"
                      << sequenceText(shortest);
        return;
    }
}
