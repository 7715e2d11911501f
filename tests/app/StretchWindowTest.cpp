// The time-stretch result window, offscreen: its form, construction, layer
// layout, click lists, beat snapping, zoom and scroll, playback on the null
// output (checked in its capture file), the pointer and the keys, and the
// stored placement.
#include "AudioDeviceASFF.h"
#include "KRMAudition.h"
#include "KRMprotoSettings.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "ModalDialogs.h"
#include "StretchWindow.h"
#include "StretchWindowForm.h"
#include "TestUtil.h"
#include "wavPainterLayers.h"
#include "wavPainterSeeker.h"

#include <QAbstractButton>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaMethod>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QScreen>
#include <QSettings>
#include <QTest>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <memory>

// Gives the tests direct access to TimeStretchWindow's fields and handlers. The
// reference-returning accessors also let a test write state, such as the selection edges, without
// going through the pointer or keys.
struct TimeStretchWindowTestAccess {
    using W = TimeStretchWindow;
    static std::vector<wavPainter*>& layers(W& w) { return w.mLayers; }
    static int& zoom(W& w) { return w.mHorZoom; }
    // The tests read mHorZoomedWidth as the scroll offset measured in view widths. It always
    // equals the scroll bar value divided by 50, so a value of 52 reads as 1.04.
    static double& offset(W& w) { return w.mHorZoomedWidth; }
    static int& selStart(W& w) { return w.mSelStart; }
    static int& selEnd(W& w) { return w.mSelEnd; }
    static bool selectionActive(W& w) { return w.mSelectionActive; }
    static bool playing(W& w) { return w.mPlaying; }
    static uint8_t edgeZone(W& w) { return w.mEdgeZone; }
    static bool keyDrag(W& w) { return w.mKeyDrag; }
    static Qt::KeyboardModifiers modifiers(W& w) { return w.mKeyModifiers; }
    // Copies only the keys of m_filtered, the objects the window filters events for. The
    // container's order is not relied on, so callers sort the result before comparing.
    static std::vector<QObject*> filtered(W& w)
    {
        std::vector<QObject*> v;
        for (const auto& e : w.m_filtered)
            v.push_back(e.first);
        return v;
    }
    static int sampleAtPoint(W& w, int layer, QPoint p) { return w.sampleAtPoint(layer, p); }
    static int xOfSample(W& w, int64_t f) { return w.xOfSample(f); }
    static QPoint fromWaveFrame(W& w, QPoint p) { return w.fromWaveFrame(p); }
    // Calls paintEvent directly with a rectangle covering the whole window, so layer layout and
    // rebuilding happen at once rather than on a later event-loop pass.
    static void paint(W& w)
    {
        QPaintEvent e(w.rect());
        w.paintEvent(&e);
    }
    static void zoomIn(W& w) { w.releasedBtnHorZoomIn(); }
    static void zoomOut(W& w) { w.releasedBtnHorZoomOut(); }
    static void location(W& w) { w.location(); }
    static void playLoop(W& w) { w.releasedBtnPlayLoop(); }
    static void clickLists(W& w, int a, int b, std::vector<int32_t>& l1, std::vector<int32_t>& l2)
    {
        w.buildClickLists(a, b, l1, l2);
    }
    static int snap(W& w, int f) { return w.snapToMarks(f); }
    static QScrollBar* scroll(W& w) { return w.mScrollBar; }
    // Sets zoom z and offset o through the window's own update path. Every call here passes false
    // and 0 as the last two arguments.
    static void updateSelection(W& w, int z, double o) { w.updateSelection(z, o, false, 0); }
    // Takes a point in wave-frame coordinates and maps it to window coordinates. The event's own
    // button is NoButton for moves and LeftButton otherwise, while `buttons` is the held-button
    // mask, which is why releases pass NoButton.
    static void press(W& w, QEvent::Type type, QPoint framePoint, Qt::MouseButtons buttons)
    {
        const QPoint pos = w.fromWaveFrame(framePoint);
        QMouseEvent e(type, pos, w.mapToGlobal(pos),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(&w, &e);
    }
};
using A = TimeStretchWindowTestAccess;

namespace {

// Half a second at 44100 Hz, so one beat at 120 BPM.
constexpr int kBeat = 22050;
// 176400 frames in all, the test song's length.
constexpr int kFrames = 8 * kBeat;  // 2 bars of 4/4 at 120 BPM

// A stereo 16-bit file; every frame of the song is `value` on both channels.
bool writeConstant(const QString& path, int frames, int16_t value)
{
    // A zero-initialised SF_INFO, with rate, channels and format then set, is what libsndfile
    // needs to open a file for writing.
    SF_INFO info {};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f)
        return false;
    // Samples are interleaved, so each frame takes two int16 values.
    std::vector<int16_t> s(size_t(frames) * 2, value);
    // A short write counts as failure as well as a failed open.
    const bool ok = sf_writef_short(f, s.data(), frames) == frames;
    sf_close(f);
    return ok;
}

// Returns every sample interleaved, as frames times channels values, or an empty vector when the
// file cannot be opened.
std::vector<int16_t> readAll(const QString& path)
{
    SF_INFO info {};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f)
        return {};
    std::vector<int16_t> s(size_t(info.frames) * size_t(info.channels));
    sf_readf_short(f, s.data(), info.frames);
    sf_close(f);
    return s;
}

// Builds eight beat marks from 0 to 154350, one every kBeat frames, then a closing mark at kFrames
// - 1 = 176399. The last mark is the file's final frame, not a ninth beat.
std::vector<uint32_t> twoBarBeats()
{
    std::vector<uint32_t> b;
    for (int i = 0; i < 8; ++i)
        b.push_back(uint32_t(i * kBeat));
    b.push_back(kFrames - 1);
    return b;
}

// Two QIcons cannot be compared directly, so both are rendered at 24 pixels and the images are
// compared.
bool showsIcon(const QAbstractButton* b, const char* path)
{
    return b->icon().pixmap(24).toImage() == QIcon(path).pixmap(24).toImage();
}

// Sends the key event straight to the widget and returns once it is handled, regardless of
// keyboard focus.
void sendKey(QWidget& w, QEvent::Type type, int key, Qt::KeyboardModifiers m)
{
    QKeyEvent e(type, key, m);
    QApplication::sendEvent(&w, &e);
}

class StretchWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removes any stored window placement so every test starts from the form's geometry. The
        // placement test at the end depends on this.
        QSettings(KRMprotoSettings::settingsFilePath(), QSettings::IniFormat).remove("TimeStretchWindow");
        song = dir.path("KRM_temp_Main A.wav");
        ASSERT_TRUE(writeConstant(song, kFrames, 1000));
        // The two 50-frame click sounds hold 3000 and 5000, apart from the song's 1000. The sums
        // in the capture therefore show which click played where.
        ASSERT_TRUE(writeConstant(dir.path("c1.wav"), 50, 3000));
        ASSERT_TRUE(writeConstant(dir.path("c2.wav"), 50, 5000));
        capture = dir.path("capture.wav");
        // Set before the player is built, so its output is written to this capture file.
        qputenv("STELVANO_AUDIO_CAPTURE", QFile::encodeName(capture));
        // The player and every window share the three bytes clickOn, level and second by pointer.
        // Tests check them after driving the window.
        player = std::make_unique<KRMAudition>(&clickOn, &level, &second);
        // openDevice reports success as 0.
        ASSERT_EQ(player->openDevice(QString()), 0u);
        player->setClickSounds(dir.path("c1.wav"), dir.path("c2.wav"));
    }
    void TearDown() override
    {
        // The window was given player.get(), so it is destroyed before the player it points to.
        window.reset();
        player.reset();
        qunsetenv("STELVANO_AUDIO_CAPTURE");
    }

    TimeStretchWindow& open(bool manual = false, uint32_t frames = kFrames, const QString& path = QString())
    {
        // Passes &beats by pointer, so later changes to `beats` are seen by an open window. A new
        // window replaces and destroys any previous one.
        window = std::make_unique<TimeStretchWindow>((path.isEmpty() ? song : path).toStdWString(), 3, 0,
                                                     frames, 4, &beats, 1, 0.0, player.get(), manual,
                                                     &clickOn, &level, &second, nullptr, nullptr);
        window->show();
        // Waits for the window to be exposed and drains pending events, so layout and geometry are
        // settled before tests measure pixels.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QApplication::processEvents();
        return *window;
    }

    // What played, from the capture, after the output is closed.
    std::vector<int16_t> played()
    {
        // Closing the output first lets the capture file be read complete.
        player->closeDevice();
        return readAll(capture);
    }

    // A missing device counts as not playing.
    bool isPlaying() const { return player->audioDevice() && player->audioDevice()->isPlaying(); }

    testutil::TempDir dir;
    QString song;
    QString capture;
    // Two bars by default; a test may replace it before open(), or even after, since the window
    // holds a pointer to it.
    std::vector<uint32_t> beats = twoBarBeats();
    uint8_t clickOn = 1;
    uint8_t level = 100;
    uint8_t second = 1;
    std::unique_ptr<KRMAudition> player;
    std::unique_ptr<TimeStretchWindow> window;
};

// ---------------------------------------------------------------- form

TEST(StretchWindowForm, WidgetsAsTheFormGivesThem)
{
    QDialog dialog;
    Ui::TimeStretchWindow ui;
    ui.setupUi(&dialog);
    EXPECT_EQ(dialog.objectName(), "TimeStretchWindow");
    EXPECT_EQ(dialog.size(), QSize(666, 328));
    EXPECT_EQ(dialog.minimumSize(), QSize(666, 328));
    EXPECT_EQ(dialog.font().family(), "Arial");
    EXPECT_TRUE(dialog.isSizeGripEnabled());
    EXPECT_FALSE(dialog.windowIcon().isNull());
    EXPECT_EQ(dialog.windowTitle(), "wave viewer");

    using P = QSizePolicy;
    // Row sizes use QWIDGETSIZE_MAX to mean "no maximum".
    const int M = QWIDGETSIZE_MAX;
    struct Row {
        QWidget* w;
        const char* name;
        const char* cls;
        P::Policy h, v;
        QSize min, max;
        int points;  // -1: not set
        Qt::FocusPolicy focus;
    };
    // Rows marked with WheelFocus skip the focus-policy check, since no row expects that policy.
    const Qt::FocusPolicy any = Qt::WheelFocus;  // not checked
    // clang-format off
    const std::vector<Row> rows = {
        {ui.mTopFrame, "mTopFrame", "QFrame", P::Expanding, P::Fixed, {0, 46}, {M, M}, -1, any},
        {ui.horizontalFrame, "horizontalFrame", "QFrame", P::Expanding, P::Fixed, {0, 40}, {M, 40}, 14, any},
        {ui.mPushButtonPlay, "mPushButtonPlay", "VPushButton", P::Fixed, P::Fixed, {105, 30}, {105, 30}, 14, Qt::NoFocus},
        {ui.mSliderMetro, "mSliderMetro", "QSlider", P::Expanding, P::Fixed, {0, 28}, {M, 28}, 14, Qt::NoFocus},
        {ui.dummyWidget, "dummyWidget", "QWidget", P::Fixed, P::Preferred, {140, 36}, {M, M}, -1, any},
        {ui.horizontalFrame_2, "horizontalFrame_2", "QFrame", P::Fixed, P::Fixed, {204, 40}, {204, 40}, 14, any},
        {ui.mChkClick, "mChkClick", "VCheckBox", P::Preferred, P::Preferred, {74, 0}, {74, M}, 14, Qt::NoFocus},
        {ui.mMiddleVerticalLayoutMiddle, "mMiddleVerticalLayoutMiddle", "QFrame", P::Preferred, P::Preferred, {0, 0}, {M, M}, 14, any},
        {ui.mFrameWavBase, "mFrameWavBase", "QFrame", P::Preferred, P::Preferred, {630, 195}, {M, M}, -1, any},
        {ui.mFrameWav, "mFrameWav", "VFrame", P::Preferred, P::Preferred, {630, 193}, {M, M}, 9, any},
        {ui.mScrollFrame, "mScrollFrame", "QFrame", P::Expanding, P::Fixed, {0, 0}, {M, M}, -1, any},
        {ui.mScrollBar, "mScrollBar", "QScrollBar", P::Expanding, P::Fixed, {0, 17}, {M, M}, -1, any},
        {ui.mZoomFrame, "mZoomFrame", "QFrame", P::Preferred, P::Preferred, {0, 0}, {M, M}, -1, any},
        {ui.mBtnHorZoomIn, "mBtnHorZoomIn", "VPushButton", P::Minimum, P::Fixed, {24, 24}, {24, 24}, -1, Qt::NoFocus},
        {ui.mBtnHorZoomOut, "mBtnHorZoomOut", "VPushButton", P::Minimum, P::Fixed, {24, 24}, {24, 24}, -1, Qt::NoFocus},
        {ui.mBottomFrame, "mBottomFrame", "QFrame", P::Expanding, P::Fixed, {0, 23}, {M, M}, -1, any},
    };
    // clang-format on
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_NE(r.w, nullptr);
        EXPECT_EQ(r.w->objectName(), r.name);
        EXPECT_STREQ(r.w->metaObject()->className(), r.cls);
        EXPECT_EQ(r.w->sizePolicy().horizontalPolicy(), r.h);
        EXPECT_EQ(r.w->sizePolicy().verticalPolicy(), r.v);
        EXPECT_EQ(r.w->minimumSize(), r.min);
        EXPECT_EQ(r.w->maximumSize(), r.max);
        // Only positive point sizes are checked; -1 marks rows whose font size is not set by the
        // form.
        if (r.points > 0) {
            EXPECT_EQ(r.w->font().pointSize(), r.points);
        }
        if (r.focus != any) {
            EXPECT_EQ(r.w->focusPolicy(), r.focus);
        }
    }
    EXPECT_EQ(ui.mSliderMetro->minimum(), 0);
    EXPECT_EQ(ui.mSliderMetro->maximum(), 100);
    EXPECT_EQ(ui.mSliderMetro->value(), 100);
    EXPECT_TRUE(ui.mChkClick->isChecked());
    EXPECT_EQ(ui.mChkClick->text(), "Click");
    EXPECT_TRUE(ui.mFrameWav->hasMouseTracking());
    EXPECT_FALSE(ui.mFrameWav->autoFillBackground());
    EXPECT_EQ(ui.mFrameWav->cursor().shape(), Qt::ArrowCursor);
    EXPECT_TRUE(ui.mBtnHorZoomIn->isFlat() && ui.mBtnHorZoomOut->isFlat());
    EXPECT_FALSE(ui.mPushButtonPlay->isFlat());
    EXPECT_FALSE(ui.mPushButtonPlay->icon().isNull());
    EXPECT_FALSE(ui.mBtnHorZoomIn->icon().isNull());
    EXPECT_EQ(ui.mFrameWavBase->frameShape(), QFrame::Panel);
    EXPECT_EQ(ui.mFrameWavBase->frameShadow(), QFrame::Sunken);
    EXPECT_EQ(ui.verticalLayout_2->spacing(), 6);
    EXPECT_EQ(ui.mVerticalLayoutMiddle->contentsMargins(), QMargins(6, 6, 6, 1));

    const std::vector<std::pair<QAction*, const char*>> actions = {
        {ui.mActionSelectAll, "Ctrl+A"}, {ui.mActionUndo, "Ctrl+Z"}, {ui.mActionRedo, "Ctrl+Y"}};
    for (const auto& a : actions) {
        EXPECT_EQ(a.first->shortcut(), QKeySequence(a.second));
        EXPECT_EQ(a.first->parent(), &dialog);
        // The shortcuts are parented to the dialog but added to no widget.
        EXPECT_TRUE(a.first->associatedWidgets().isEmpty()) << a.second << " must reach no widget";
    }

    // setupUi must keep an object name the dialog already has instead of overwriting it.
    QDialog named;
    named.setObjectName("kept");
    Ui::TimeStretchWindow other;
    other.setupUi(&named);
    EXPECT_EQ(named.objectName(), "kept");
}

// ---------------------------------------------------------------- construction

TEST_F(StretchWindow, ConstructionSetsTitleFlagsFontsFiltersLayersAndTheWholeSelection)
{
    TimeStretchWindow& w = open();
    EXPECT_EQ(w.windowTitle(), "wave viewer - after proccessing time stretch");
    EXPECT_EQ(w.windowModality(), Qt::ApplicationModal);
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_TRUE((f & Qt::Dialog) && (f & Qt::WindowMaximizeButtonHint) && (f & Qt::WindowCloseButtonHint));
    EXPECT_TRUE(w.hasMouseTracking());
    EXPECT_EQ(w.mFrameWav->m_pReceiver, &w);
    // children() lists only direct children, so the 12-pixel font is checked on the top-level
    // widgets. The click box below, nested deeper, gets 21 pixels.
    for (QObject* child : w.children()) {
        if (auto* cw = qobject_cast<QWidget*>(child)) {
            EXPECT_EQ(cw->font().pixelSize(), 12) << cw->objectName().toStdString();
        }
    }
    EXPECT_EQ(w.mChkClick->font().pixelSize(), 21);

    // The window filters events for exactly these five controls; both sides are sorted because the
    // filter list's order is not fixed.
    std::vector<QObject*> want = {w.mPushButtonPlay, w.mSliderMetro, w.mChkClick, w.mBtnHorZoomIn,
                                  w.mBtnHorZoomOut};
    std::vector<QObject*> got = A::filtered(w);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);

    struct Layer {
        const char* cls;
        Qt::GlobalColor layer, background, centerLine;
    };
    // Indexed by layer position, which is also paint order: two waveform seekers, the beat lines,
    // two layers suspended at start, the selection, and the play-location line.
    const Layer table[7] = {
        {"wavPainterSeeker", Qt::darkGray, Qt::white, Qt::black},
        {"wavPainterSeeker", Qt::darkGray, Qt::white, Qt::black},
        {"wavPainterMetaLine", Qt::blue, Qt::transparent, Qt::transparent},
        {"wavPainterMetaLineDur", Qt::red, Qt::white, Qt::transparent},
        {"wavPainterText", Qt::darkGray, Qt::transparent, Qt::transparent},
        {"wavPainterSelecter", Qt::white, Qt::transparent, Qt::transparent},
        {"wavPainterLocation", Qt::green, Qt::transparent, Qt::transparent},
    };
    auto& layers = A::layers(w);
    ASSERT_EQ(layers.size(), 7u);
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        wavPainter* l = layers[size_t(i)];
        // typeid names may be decorated, so the check only requires the class name to appear
        // somewhere inside.
        EXPECT_NE(std::string(typeid(*l).name()).find(table[i].cls), std::string::npos);
        EXPECT_EQ(l->layerColor, QColor(table[i].layer));
        EXPECT_EQ(l->backgroundColor, QColor(table[i].background));
        EXPECT_EQ(l->centerLineColor, QColor(table[i].centerLine));
        EXPECT_EQ(l->parentWidget(), w.mFrameWav);
        EXPECT_EQ(l->totalSamples, uint32_t(kFrames));
        EXPECT_EQ(l->suspended, i == 3 || i == 4);
    }
    EXPECT_EQ(static_cast<wavPainterSeeker*>(layers[0])->channel, 0);
    EXPECT_EQ(static_cast<wavPainterSeeker*>(layers[1])->channel, 1);
    auto* beatLayer = static_cast<wavPainterMetaLine*>(layers[2]);
    EXPECT_EQ(beatLayer->accentPeriod, 4);
    EXPECT_TRUE(beatLayer->drawLines);
    EXPECT_EQ(beatLayer->data(), &beats);
    EXPECT_EQ(static_cast<wavPainterText*>(layers[4])->text, "section assigned");
    // The location layer is neither drawn nor backgrounded until playback starts; the play test
    // sees it enabled while playing.
    EXPECT_FALSE(layers[6]->drawLayerEnabled);
    EXPECT_FALSE(layers[6]->drawBackgroundEnabled);

    // At construction the whole file is selected, from frame 0 to kFrames.
    auto* sel = static_cast<wavPainterSelecter*>(layers[5]);
    EXPECT_TRUE(A::selectionActive(w));
    EXPECT_EQ(A::selStart(w), 0);
    EXPECT_EQ(A::selEnd(w), kFrames);
    EXPECT_TRUE(sel->selectionVisible);
    EXPECT_EQ(sel->selectionEnd, uint32_t(kFrames));
    EXPECT_TRUE(w.mChkClick->isEnabled() && w.mChkClick->isChecked());
    EXPECT_EQ(w.mSliderMetro->value(), 100);

    // Lists, in declaration order, the methods the class itself adds to its meta-object. The exact
    // count is checked too, so adding or reordering a slot or signal changes this list.
    const QStringList slotNames = {"exec",
                                   "closeEvent",
                                   "onSelectAll",
                                   "onClearAll",
                                   "releasedBtnHorZoomIn",
                                   "releasedBtnHorZoomOut",
                                   "releasedBtnPlayOnce",
                                   "releasedBtnPlayLoop",
                                   "stopped",
                                   "location",
                                   "valueChangedSliderMetro",
                                   "clickedChkClick",
                                   "valueChangedScrollBar"};
    const QMetaObject* mo = w.metaObject();
    ASSERT_EQ(mo->methodCount() - mo->methodOffset(), slotNames.size());
    for (int i = 0; i < slotNames.size(); ++i)
        EXPECT_EQ(QString(mo->method(mo->methodOffset() + i).name()), slotNames[i]);
}

TEST_F(StretchWindow, LayersFollowTheWaveFrameAndRebuildOnlyAfterAViewChange)
{
    TimeStretchWindow& w = open();
    auto& layers = A::layers(w);
    // Fixed at the form's 630 by 193 so the layer rectangles below are exact.
    w.mFrameWav->setGeometry(0, 0, 630, 193);
    A::paint(w);
    // The layers are 629 pixels wide. Each seeker gets 81 of the rows from y 10 to 182, with a
    // 10-row gap at 91 to 101. Full-height layers span 10 to 182, height 172, and the suspended
    // layers collapse to height 0 at y 192, the frame's last row.
    EXPECT_EQ(layers[0]->geometry(), QRect(0, 10, 629, 81));
    EXPECT_EQ(layers[1]->geometry(), QRect(0, 101, 629, 81));
    for (int i : {2, 5, 6})
        EXPECT_EQ(layers[size_t(i)]->geometry(), QRect(0, 10, 629, 172)) << i;
    for (int i : {3, 4})
        EXPECT_EQ(layers[size_t(i)]->geometry(), QRect(0, 192, 629, 0)) << i;

    // Only the two seekers and the beat layer are watched for rebuilding.
    const auto dirty = [&] { return layers[0]->dirty && layers[1]->dirty && layers[2]->dirty; };
    const auto clean = [&] { return !layers[0]->dirty && !layers[1]->dirty && !layers[2]->dirty; };
    A::paint(w);
    EXPECT_TRUE(clean()) << "nothing changed since the last paint";
    // Each view change is followed by a second paint, so the next check starts from clean layers.
    A::updateSelection(w, 2, 0.0);
    A::paint(w);
    EXPECT_TRUE(dirty()) << "zoom changed";
    A::paint(w);
    A::updateSelection(w, 2, 0.5);
    A::paint(w);
    EXPECT_TRUE(dirty()) << "offset changed";
    A::paint(w);
    // A 10-pixel wider window changes the layer widths, which counts as a view change.
    w.resize(w.width() + 10, w.height());
    A::paint(w);
    EXPECT_TRUE(dirty()) << "size changed";
    A::paint(w);

    A::playLoop(w);
    ASSERT_TRUE(A::playing(w));
    // Waits until the player is past frame 4096, so the location tick below has a moved play
    // position to report.
    ASSERT_TRUE(testutil::waitUntil([&] { return player->getLocation() > 2 * 2048; }));
    A::location(w);
    A::paint(w);
    EXPECT_TRUE(clean()) << "a play-position tick rebuilds nothing";
}

// ---------------------------------------------------------------- clicks and snapping

TEST_F(StretchWindow, ClickListsHoldTheBeatsOfWholeBarsInTheSelection)
{
    TimeStretchWindow& w = open();
    struct Case {
        int start, end;
        std::vector<int32_t> bars, beats;
    };
    // Offsets are relative to the selection start. For 30000 to 120000, the beats at 44100, 66150
    // and 110250 become 14100, 36150 and 80250, and the bar line at 88200 becomes 58200. Beats
    // before the start, such as 22050, are dropped. In the whole-file case the closing mark at
    // 176399 appears in neither list.
    const std::vector<Case> cases = {
        {0, kFrames, {0, 88200}, {22050, 44100, 66150, 110250, 132300, 154350}},
        {30000, 120000, {58200}, {14100, 36150, 80250}},
        {44100, 44100, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        // Seeded with a stray 7 so the test proves the lists are replaced, not appended to.
        std::vector<int32_t> bars {7};
        std::vector<int32_t> others {7};
        A::clickLists(w, c.start, c.end, bars, others);
        EXPECT_EQ(bars, c.bars);
        EXPECT_EQ(others, c.beats);
    }
}

TEST_F(StretchWindow, FramesSnapToTheNearestBeatOrTheFileEnds)
{
    beats = {1000, 5000};
    TimeStretchWindow& w = open(false, 10000);
    // Frames snap to the nearest of the beats or the file's ends, 0 and 9999. 400 goes to 0
    // because it is 400 away against 600. A tie goes to the later mark: 3000 lies midway between
    // 1000 and 5000 and becomes 5000. The midpoint of 5000 and 9999 is 7499.5, so 7499 stays with
    // 5000 and 7500 goes to 9999.
    const std::vector<std::pair<int, int>> cases = {{400, 0},     {600, 1000},  {3000, 5000}, {7499, 5000},
                                                    {7500, 9999}, {1000, 1000}, {5000, 5000}};
    for (const auto& c : cases)
        EXPECT_EQ(A::snap(w, c.first), c.second) << c.first;
    // Cleared after open; the window sees this through its pointer to `beats`.
    beats.clear();
    EXPECT_EQ(A::snap(w, 3333), 3333) << "no beats: unchanged";
}

TEST_F(StretchWindow, ManualModeNeitherSnapsNorDrawsBeatsAndSilencesTheClick)
{
    TimeStretchWindow& w = open(true);
    EXPECT_FALSE(static_cast<wavPainterMetaLine*>(A::layers(w)[2])->drawLines);
    EXPECT_FALSE(w.mChkClick->isEnabled());
    EXPECT_FALSE(w.mChkClick->isChecked());
    EXPECT_EQ(clickOn, 0) << "the main window's click byte is cleared";
    // Aims 20 pixels into the first seeker, at the x of frame 30000.
    const QPoint p(A::xOfSample(w, 30000), A::layers(w)[0]->y() + w.mFrameWav->y() + 20);
    const int got = A::sampleAtPoint(w, 0, p);
    EXPECT_NE(got % kBeat, 0) << "manual mode gives the frame under the pointer, not a beat";
    // About 176400 / 629, roughly 280 frames, fall on one pixel, so rounding through the pointer
    // stays well inside 400 frames.
    EXPECT_NEAR(got, 30000, 400);
}

// ---------------------------------------------------------------- zoom and scroll

TEST_F(StretchWindow, ZoomStaysWithinTheFileAndTheScrollRange)
{
    TimeStretchWindow& w = open();
    QScrollBar* bar = A::scroll(w);
    // Each zoom-in doubles the zoom: 1 to 2 to 4.
    A::zoomIn(w);
    A::zoomIn(w);
    EXPECT_EQ(A::zoom(w), 4);
    // The scroll range runs in steps of 50 per view width, so zoom 4 gives (4 - 1) x 50 = 150, and
    // a page is one width, 50.
    EXPECT_EQ(bar->maximum(), 150);
    EXPECT_EQ(bar->pageStep(), 50);

    // At zoom 4 an offset of 3.0 is the last page.
    A::updateSelection(w, 4, 3.0);
    A::zoomOut(w);
    EXPECT_EQ(A::zoom(w), 2);
    // Halving the zoom to 2 clamps the offset to its new largest value, 1.0, with the bar at its
    // maximum of 50.
    EXPECT_DOUBLE_EQ(A::offset(w), 1.0);
    EXPECT_EQ(bar->maximum(), 50);
    EXPECT_EQ(bar->value(), 50);
    A::zoomOut(w);
    A::zoomOut(w);
    // The second zoom-out already reaches 1; the third stays there.
    EXPECT_EQ(A::zoom(w), 1);
    EXPECT_DOUBLE_EQ(A::offset(w), 0.0);
    EXPECT_EQ(bar->maximum(), 0);
}

TEST_F(StretchWindow, ZoomingInKeepsASelectionThatWasInView)
{
    TimeStretchWindow& w = open();
    A::selStart(w) = 30000;
    A::selEnd(w) = 120000;
    A::paint(w);
    ASSERT_EQ(w.selectionVisibility(), 1);
    A::zoomIn(w);
    A::paint(w);
    EXPECT_EQ(A::zoom(w), 2);
    // The end went out of view: it is brought to the right edge, which cut
    // off the start, so the start is brought to the left edge.
    EXPECT_EQ(A::scroll(w)->value(), int(30000.0 / kFrames * 2 * 50));
    EXPECT_DOUBLE_EQ(A::offset(w), A::scroll(w)->value() / 50.0);
}

TEST_F(StretchWindow, TinyEmptyAndHugeFilesKeepZoomAndScrollValid)
{
    struct Case {
        const char* what;
        uint32_t frames;
        int zoomIns;
        int zoom;
    };
    // 3 frames stop at zoom 3, and 0 frames stay at 1. For the huge file the cap is INT_MAX / 50,
    // which rounds down to 42949672. Its scroll maximum, 42949672 x 50 - 50 = 2147483550, still
    // fits an int, while forty doublings would not.
    const std::vector<Case> cases = {
        {"3 frames stop at 3", 3, 4, 3},
        {"0 frames keep 1", 0, 3, 1},
        {"50,000,000 frames stop where the scroll range still fits", 50000000, 40, 42949672},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TimeStretchWindow& w = open(false, c.frames);
        for (int i = 0; i < c.zoomIns; ++i)
            A::zoomIn(w);
        EXPECT_EQ(A::zoom(w), c.zoom);
        QScrollBar* bar = A::scroll(w);
        // Computed in 64 bits so the expected value cannot overflow.
        EXPECT_EQ(int64_t(bar->maximum()), int64_t(c.zoom) * 50 - 50);
        // Moves to the last page, where the offset is zoom - 1.
        A::updateSelection(w, A::zoom(w), double(A::zoom(w) - 1));
        A::paint(w);
        EXPECT_GE(bar->value(), bar->minimum());
        EXPECT_LE(bar->value(), bar->maximum());
        // Keys and follow steps near the end of the range stay inside it.
        for (int k : {Qt::Key_Down, Qt::Key_Right})
            sendKey(w, QEvent::KeyPress, k, Qt::NoModifier);
        EXPECT_EQ(bar->value(), bar->maximum());
        A::zoomOut(w);
        EXPECT_GE(A::zoom(w), 1);
        QApplication::processEvents();
    }
}

TEST_F(StretchWindow, ArrowKeysScrollByAUnitAndAPage)
{
    TimeStretchWindow& w = open();
    A::updateSelection(w, 4, 0.0);
    QScrollBar* bar = A::scroll(w);
    // At zoom 4 Right steps by 1 and Down by a page of 50, so 2 becomes 52. Left goes back to 51,
    // Up takes away a page to reach 1, and a second Up clamps to 0.
    const std::vector<std::pair<int, int>> steps = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2},
                                                    {Qt::Key_Down, 52}, {Qt::Key_Left, 51},
                                                    {Qt::Key_Up, 1},    {Qt::Key_Up, 0}};
    for (const auto& s : steps) {
        sendKey(w, QEvent::KeyPress, s.first, Qt::NoModifier);
        sendKey(w, QEvent::KeyRelease, s.first, Qt::NoModifier);
        EXPECT_EQ(bar->value(), s.second);
        EXPECT_DOUBLE_EQ(A::offset(w), s.second / 50.0);
    }
}

// ---------------------------------------------------------------- playback

TEST_F(StretchWindow, ExecLoopsTheWholeFileWithClicksUntilClosed)
{
    // A 5000-frame beat makes the loop 40000 frames, under a second, so two rounds pass quickly.
    constexpr int kShortBeat = 5000;
    constexpr int kShort = 8 * kShortBeat;
    beats.clear();
    for (int i = 0; i < 8; ++i)
        beats.push_back(uint32_t(i * kShortBeat));
    beats.push_back(kShort - 1);
    const QString shortSong = dir.path("short.wav");
    ASSERT_TRUE(writeConstant(shortSong, kShort, 1000));
    TimeStretchWindow& w = open(false, kShort, shortSong);
    bool playingInside = false;
    bool stopIcon = false;
    // The answer acts on the window while exec() runs; answer.seen() afterwards confirms it ran.
    testutil::ModalAnswer<TimeStretchWindow> answer([&](TimeStretchWindow& d) {
        // Twice round the loop (the output starts the third time round),
        // then close by the title bar.
        int rounds = 0, last = -1;
        EXPECT_TRUE(testutil::waitUntil(
            [&] {
                const int at = player->getLocation();
                // A position lower than the last one means playback wrapped to the loop start,
                // which counts as one round.
                rounds += at < last ? 1 : 0;
                last = at;
                return rounds >= 2;
            },
            30000));
        playingInside = A::playing(d) && isPlaying();
        stopIcon = showsIcon(d.mPushButtonPlay, ":/img/btn_stop.png");
        d.close();
    });
    w.exec();
    EXPECT_TRUE(answer.seen());
    EXPECT_TRUE(playingInside);
    EXPECT_TRUE(stopIcon);
    EXPECT_FALSE(A::playing(w));
    EXPECT_FALSE(isPlaying()) << "closing stops playback";

    const std::vector<int16_t> got = played();
    // Two loops of 40000 frames at two samples per frame.
    ASSERT_GE(got.size(), size_t(2 * kShort) * 2) << "the loop went round twice";
    // From the first sounding frame on: the song (1000) with the first
    // click (+3000) on bar lines and the second (+5000) on the other beats.
    size_t first = 0;
    // Leading zeros are the silence before output began. The song is never zero, so the first
    // non-zero sample starts the loop.
    while (first < got.size() && got[first] == 0)
        ++first;
    // Turns the sample index into a frame index.
    first /= 2;
    for (int pass = 0; pass < 2; ++pass) {
        for (int k = 0; k < 8; ++k) {
            // Frame of beat k in the given pass, times 2 for its left-channel sample.
            const size_t at = (first + size_t(pass * kShort + k * kShortBeat)) * 2;
            // Bar lines, where k % 4 == 0, sound song plus first click, 1000 + 3000 = 4000. The
            // other beats sound 1000 + 5000 = 6000.
            EXPECT_EQ(got[at], k % 4 == 0 ? 4000 : 6000) << "pass " << pass << " beat " << k;
            // 60 frames on, the 50-frame click is over and only the song's 1000 remains.
            EXPECT_EQ(got[at + 2 * 60], 1000) << "pass " << pass << " after beat " << k;
        }
    }
}

// The output is the program's one, opened at start: closing the window,
// idle or playing, stops its play and leaves the output open (the next
// play runs on it as it is).
TEST_F(StretchWindow, ClosingTheWindowLeavesTheOutputOpen)
{
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "idle");
        TimeStretchWindow& w = open();
        ASSERT_TRUE(player->audioDevice() && player->audioDevice()->isOpen());
        if (playing) {
            w.mPushButtonPlay->click();
            ASSERT_TRUE(isPlaying());
        }
        w.close();
        // Destroys the closed window before checking the shared output.
        window.reset();
        EXPECT_FALSE(isPlaying()) << "the window's play ends with it";
        EXPECT_TRUE(player->audioDevice()->isOpen()) << "the output in use stays open";
    }
}

TEST_F(StretchWindow, ButtonSpaceAndSelectionChangesToggleAndRestart)
{
    TimeStretchWindow& w = open();
    w.mPushButtonPlay->click();
    EXPECT_TRUE(A::playing(w) && isPlaying());
    // The location line is drawn only while playing and is hidden again on stop.
    EXPECT_TRUE(A::layers(w)[6]->drawLayerEnabled);
    w.mPushButtonPlay->click();
    EXPECT_FALSE(A::playing(w) || isPlaying());
    EXPECT_FALSE(A::layers(w)[6]->drawLayerEnabled);

    sendKey(w, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    sendKey(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_TRUE(A::playing(w) && isPlaying());

    // A plain drag while playing restarts on the new selection.
    const int y = A::layers(w)[0]->y() + w.mFrameWav->y() + 20;
    // Both ends are on beats, so the selection keeps them exactly.
    A::press(w, QEvent::MouseButtonPress, {A::xOfSample(w, 44100), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseMove, {A::xOfSample(w, 88200), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseButtonRelease, {A::xOfSample(w, 88200), y}, Qt::NoButton);
    EXPECT_EQ(A::selStart(w), 44100);
    EXPECT_EQ(A::selEnd(w), 88200);
    EXPECT_TRUE(A::playing(w) && isPlaying());

    sendKey(w, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(A::selStart(w), 0);
    EXPECT_EQ(A::selEnd(w), kFrames);
    EXPECT_TRUE(A::playing(w) && isPlaying()) << "select-all restarts";

    sendKey(w, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    sendKey(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(A::playing(w) || isPlaying());
    // Ctrl+Shift+A clears the selection rather than selecting all.
    sendKey(w, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_FALSE(A::selectionActive(w));
    sendKey(w, QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
    sendKey(w, QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier);
    EXPECT_FALSE(A::playing(w) || isPlaying()) << "without a selection nothing plays";

    // The same selection with start = end plays nothing.
    sendKey(w, QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    // Start and end are set directly to make an empty selection that is still active.
    A::selStart(w) = A::selEnd(w) = 44100;
    w.mPushButtonPlay->click();
    EXPECT_FALSE(A::playing(w) || isPlaying());
}

TEST_F(StretchWindow, EscapeDoesNotCloseTheWindow)
{
    TimeStretchWindow& w = open();
    // Escape is tried both on the bare window and with a MainWindow filtering its events.
    for (bool withMainFilter : {false, true}) {
        SCOPED_TRACE(withMainFilter);
        MessageDialogScript boxes;
        std::unique_ptr<MainWindow> main;
        if (withMainFilter) {
            main = std::make_unique<MainWindow>(QString());
            // The MainWindow now sees the window's events before the window does.
            w.installEventFilter(main.get());
        }
        testutil::ModalAnswer<TimeStretchWindow> answer([&](TimeStretchWindow& d) {
            QTest::keyClick(&d, Qt::Key_Escape);
            QApplication::processEvents();
            EXPECT_TRUE(d.isVisible());
            d.close();
        });
        w.exec();
        EXPECT_TRUE(answer.seen());
        EXPECT_FALSE(isPlaying());
    }
}

TEST_F(StretchWindow, LevelSliderAndClickBoxWriteTheMainWindowsBytes)
{
    TimeStretchWindow& w = open();
    w.mSliderMetro->setValue(0);
    // The slider writes the level byte shared with the main window directly.
    EXPECT_EQ(level, 0);
    w.mChkClick->click();
    EXPECT_EQ(clickOn, 0);
    w.mChkClick->click();
    EXPECT_EQ(clickOn, 1);

    // Level 0: only the clicks are heard.
    w.mPushButtonPlay->click();
    // Waits for two beats, so both a bar click and a beat click have played.
    ASSERT_TRUE(testutil::waitUntil([&] { return player->getLocation() >= 2 * kBeat; }));
    w.mPushButtonPlay->click();
    const std::vector<int16_t> got = played();
    int64_t nonZero = 0;
    for (int16_t v : got) {
        // At level 0 the song is silent, so a sample is 0 or a lone click value, never a sum.
        EXPECT_TRUE(v == 0 || v == 3000 || v == 5000) << v;
        nonZero += v != 0;
    }
    // Two clicks of 50 frames on two channels give at least 200 non-zero samples.
    EXPECT_GE(nonZero, 2 * 2 * 50) << "the bar click and a beat click were heard";
}

// ---------------------------------------------------------------- pointer and keys

TEST_F(StretchWindow, APlainDragSelectsBeats)
{
    TimeStretchWindow& w = open();
    const int y = A::layers(w)[0]->y() + w.mFrameWav->y() + 20;
    A::press(w, QEvent::MouseButtonPress, {A::xOfSample(w, 30000), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseMove, {A::xOfSample(w, 100000), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseButtonRelease, {A::xOfSample(w, 100000), y}, Qt::NoButton);
    // 30000 snaps to 22050, 7950 away against 14100 to 44100. 100000 snaps to 110250, 10250 away
    // against 11800 to 88200.
    EXPECT_EQ(A::selStart(w), 22050);
    EXPECT_EQ(A::selEnd(w), 110250);
    auto* sel = static_cast<wavPainterSelecter*>(A::layers(w)[5]);
    EXPECT_EQ(sel->selectionStart, 22050u);
    EXPECT_EQ(sel->selectionEnd, 110250u);

    // Dragged right to left, the selection is still ordered.
    A::press(w, QEvent::MouseButtonPress, {A::xOfSample(w, 150000), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseMove, {A::xOfSample(w, 50000), y}, Qt::LeftButton);
    A::press(w, QEvent::MouseButtonRelease, {A::xOfSample(w, 50000), y}, Qt::NoButton);
    // Dragged from 150000 to 50000, the ends snap to 154350 and 44100, then are stored lowest
    // first.
    EXPECT_EQ(A::selStart(w), 44100);
    EXPECT_EQ(A::selEnd(w), 154350);
}

TEST_F(StretchWindow, ShiftArrowsMoveTheEndEdgeAndAShiftReleaseEndsTheDrag)
{
    // Without beats, snapping leaves frames as they are.
    beats.clear();  // unsnapped, so every pixel moves the edge
    TimeStretchWindow& w = open();
    w.mPushButtonPlay->click();
    ASSERT_TRUE(A::playing(w));
    const int y = A::layers(w)[0]->y() + w.mFrameWav->y() + 20;
    const int endX = A::xOfSample(w, kFrames);
    // Puts the real pointer 2 pixels inside the selection's end edge, where the window reads it
    // when Shift goes down.
    QCursor::setPos(w.mapToGlobal(A::fromWaveFrame(w, {endX - 2, y})));
    QApplication::processEvents();
    const int endBefore = A::selEnd(w);

    // As xcb reports them: the Shift press carries no Shift ...
    sendKey(w, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
    EXPECT_EQ(A::modifiers(w), Qt::ShiftModifier);
    EXPECT_EQ(A::edgeZone(w), 0) << "the pointer is on the end edge";
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::SplitHCursor);
    for (int i = 0; i < 10; ++i)
        sendKey(w, QEvent::KeyPress, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_TRUE(A::keyDrag(w));
    EXPECT_LT(A::selEnd(w), endBefore);
    // Ten steps of one pixel move the edge from endX - 2 to about endX - 12, scaled over the
    // file's pixel span. kFrames / 300 is 588 frames, about two pixels of slack.
    EXPECT_NEAR(A::selEnd(w), kFrames * (endX - 12.0 - A::xOfSample(w, 0)) / (endX - A::xOfSample(w, 0)),
                kFrames / 300.0);
    EXPECT_EQ(A::selStart(w), 0);

    // ... and its release still carries it.
    sendKey(w, QEvent::KeyRelease, Qt::Key_Shift, Qt::ShiftModifier);
    EXPECT_EQ(A::modifiers(w), Qt::NoModifier);
    EXPECT_FALSE(A::keyDrag(w));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the split cursor is gone";
    EXPECT_TRUE(A::playing(w) && isPlaying()) << "playback restarts on the new selection";
    A::press(w, QEvent::MouseMove, {A::xOfSample(w, 90000), y}, Qt::NoButton);
    // Zone 3 is what a plain move over the wave reports once Shift is released.
    EXPECT_EQ(A::edgeZone(w), 3) << "a plain pointer move again selects, it does not move edges";
}

TEST_F(StretchWindow, TheViewFollowsThePlayLine)
{
    TimeStretchWindow& w = open();
    // At zoom 4 one view width is 44100 frames, a second of audio, so the bar reaches 50 after
    // about a second of play.
    A::updateSelection(w, 4, 0.0);
    w.mPushButtonPlay->click();
    ASSERT_TRUE(A::playing(w));
    ASSERT_TRUE(testutil::waitUntil([&] { return A::scroll(w)->value() >= 50; }, 5000))
        << "one width is a second of audio at zoom 4";
    EXPECT_LE(A::scroll(w)->value(), A::scroll(w)->maximum());
}

TEST_F(StretchWindow, NoOverrideCursorIsLeftAfterClosing)
{
    {
        TimeStretchWindow& w = open();
        // Pointer over the middle of the file, 60 pixels into the wave frame, so Shift sets the
        // override cursor.
        QCursor::setPos(w.mapToGlobal(A::fromWaveFrame(w, {A::xOfSample(w, kFrames / 2), 60})));
        sendKey(w, QEvent::KeyPress, Qt::Key_Shift, Qt::NoModifier);
        EXPECT_NE(QApplication::overrideCursor(), nullptr);
        // Destroying the window, without a separate close, must restore the cursor.
        window.reset();
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------- placement

TEST_F(StretchWindow, ClosingStoresThePlacementAndTheNextWindowTakesIt)
{
    TimeStretchWindow& w = open();
    const QRect available = w.screen()->availableGeometry();
    // Offset into the available area so the stored position is not the default one.
    w.setGeometry(QRect(available.x() + 40, available.y() + 30, 700, 360));
    // The test compares against the geometry the window actually took, not the one requested.
    const QRect placed = w.geometry();
    // Destroying the window stores its placement.
    window.reset();

    QSettings s(KRMprotoSettings::settingsFilePath(), QSettings::IniFormat);
    s.beginGroup("TimeStretchWindow");
    const std::vector<std::pair<const char*, QVariant>> keys = {
        {"Maximized", QObject::tr("false")},
        {"GeometryX", placed.x()},
        {"GeometryY", placed.y()},
        {"GeometryW", placed.width()},
        {"GeometryH", placed.height()},
        {"ScreenNumber", 0},
        {"ScreenGeometryX", available.x()},
        {"ScreenGeometryY", available.y()},
        {"ScreenGeometryW", available.width()},
        {"ScreenGeometryH", available.height()},
    };
    for (const auto& k : keys)
        EXPECT_EQ(s.value(k.first).toString(), k.second.toString()) << k.first;
    s.endGroup();

    // A new window with matching screen geometry opens exactly where the last one was.
    EXPECT_EQ(open().geometry(), placed);
    window.reset();

    // A screen width that no longer matches makes the stored placement unusable, so the window
    // falls back to the form's 666 by 328.
    s.setValue("TimeStretchWindow/ScreenGeometryW", available.width() + 1);
    s.sync();
    EXPECT_EQ(open().size(), QSize(666, 328)) << "saved on another screen: the form's size";
}

}  // namespace
