/*
 * Builds and drives the modal viewer of a stretched file. The constructor wires the controls,
 * builds seven painter layers over the wave frame through buildPainters, selects the whole file
 * and restores the window's placement; exec then starts looped play. Layers 0 and 1 draw the two
 * channels from one libsndfile reader and a shared peak summary, 2 draws the beat grid, 3 and 4
 * are suspended, 5 draws the selection and 6 the play line. The audition player's stop and
 * location signals drive stopped and location. The click box and level slider write the caller's
 * bytes directly, and mUpdating keeps the code's own control changes from being written back.
 */
#include "StretchWindow.h"

#include "AudioDeviceASFF.h"
#include "KRMAudition.h"
#include "KRMprotoSettings.h"
#include "MainWindow.h"
#include "MessageDialog.h"
#include "PeakSummary.h"
#include "WavSeeker_libSndFile.h"
#include "wavPainterSeeker.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>

#include <algorithm>
#include <climits>

namespace {

// Title of the error box that playSelection shows when the player refuses to start.
const QString kTitle = QStringLiteral("Stelvano");
// The code below indexes layers 0 to 6 directly, so the size checks against this count keep those
// indexes in range.
constexpr int kLayerCount = kWaveViewLayerCount;

}  // namespace

TimeStretchWindow::TimeStretchWindow(const std::wstring& filePath, uint8_t, uint8_t, uint32_t totalFrames,
                                     uint8_t beatsPerBar, const std::vector<uint32_t>* beatFrames, int zoom,
                                     double offset, KRMAudition* audition, bool manual, uint8_t* clickOn,
                                     uint8_t* clickLevel, uint8_t*, MainWindow*, QWidget* parent)
    : QDialog(parent),
      mManual(manual),
      mClickOn(clickOn),
      mClickLevel(clickLevel),
      mAudition(audition),
      mFilePath(filePath),
      mBeatFrames(beatFrames),
      mBeatsPerBar(beatsPerBar)
{
    setupUi(this);
    // Held until the end of the constructor, through the file read and summary build in
    // buildPainters; holdCursor and releaseCursor keep it to a single override.
    holdCursor(Qt::WaitCursor);

    connect(mPushButtonPlay, SIGNAL(clicked()), this, SLOT(releasedBtnPlayLoop()));
    connect(mSliderMetro, SIGNAL(valueChanged(int)), this, SLOT(valueChangedSliderMetro(int)));
    connect(mChkClick, SIGNAL(clicked(bool)), this, SLOT(clickedChkClick(bool)));
    connect(mScrollBar, SIGNAL(valueChanged(int)), this, SLOT(valueChangedScrollBar(int)));
    connect(mBtnHorZoomIn, SIGNAL(clicked()), this, SLOT(releasedBtnHorZoomIn()));
    connect(mBtnHorZoomOut, SIGNAL(clicked()), this, SLOT(releasedBtnHorZoomOut()));

    MainWindow::setFontToChildren(this);
    QFont clickFont = mChkClick->font();
    clickFont.setPixelSize(21);
    mChkClick->setFont(clickFont);

    setWindowModality(Qt::ApplicationModal);
    setWindowFlags(Qt::Dialog | Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("wave viewer - after proccessing time stretch"));
    setMouseTracking(true);
    mMiddleVerticalLayoutMiddle->setMouseTracking(true);
    // Lets the wave frame pass its events to this window.
    mFrameWav->m_pReceiver = this;

    for (QObject* w : std::initializer_list<QObject*> {mPushButtonPlay, mSliderMetro, mChkClick,
                                                       mBtnHorZoomIn, mBtnHorZoomOut}) {
        // Each watched control gets a handler that does nothing; eventFilter runs it and then
        // passes the event on, so these widgets behave as unfiltered.
        m_filtered[w] = [](QObject*, QEvent*) {};
        w->installEventFilter(this);
    }

    buildPainters(totalFrames, zoom, offset);
    if (!mLayers.empty()) {
        mSelectionActive = true;
        mSelStart = 0;
        // Selects the whole file, frame 0 to the first channel's length, clamped to INT_MAX
        // because the selection ends are int.
        mSelEnd = int(std::min<uint32_t>(mLayers[0]->totalSamples, INT_MAX));
    }
    applySelectionToPainters();
    updatePainterFlags();
    // Sets the starting view with the zoom and offset that buildPainters clamped, without forcing
    // the selection into view.
    updateSelection(mHorZoom, mHorZoomedWidth, false, 0);

    // With no player or no output device, no signals are connected and the window only shows the
    // file.
    if (mAudition && mAudition->audioDevice()) {
        connect(mAudition, SIGNAL(signalStop()), this, SLOT(stopped()));
        connect(mAudition->audioDevice().data(), SIGNAL(signalLocation()), this, SLOT(location()));
    }
    restoreWindowGeometry();
    refreshControls();
    releaseCursor();
}

TimeStretchWindow::~TimeStretchWindow()
{
    if (mAudition && mAudition->audioDevice()) {
        disconnect(mAudition, SIGNAL(signalStop()), this, SLOT(stopped()));
        disconnect(mAudition->audioDevice().data(), SIGNAL(signalLocation()), this, SLOT(location()));
    }
    // Cleared as they go: nothing may reach a deleted layer or reader.
    while (!mLayers.empty()) {
        // Pops the pointer before deleting it, so mLayers never holds a deleted layer.
        wavPainter* layer = mLayers.back();
        mLayers.pop_back();
        delete layer;
    }
    WavSeeker_libSndFile* seeker = mSeeker;
    // Nulled before the delete for the same reason: the field never points at a freed reader.
    mSeeker = nullptr;
    delete seeker;
    saveWindowGeometry();
    // Stops only this window's play; the player itself lives on with the main window.
    releaseAudition();
    releaseCursor();
}

void TimeStretchWindow::buildPainters(uint32_t totalFrames, int zoom, double offset)
{
    // Frame counts above INT_MAX are clamped, because the view works in int.
    mHorMaxZoom = int(std::min<uint32_t>(totalFrames, INT_MAX));
    // Zoom is clamped to [1, zoomLimit()], and the offset to [0, zoom - 1]; with zoom 4 an offset
    // of 5.5 becomes 3.0, and with zoom 1 every offset becomes 0.
    mHorZoom = std::max(1, std::min(zoom, zoomLimit()));
    mHorZoomedWidth = std::max(0.0, std::min(offset, double(mHorZoom - 1)));
    // Rebuilding drops the old reader; the layers that held it are repointed at the new one
    // further down in this method.
    delete mSeeker;
    mSeeker = new WavSeeker_libSndFile(mFilePath);
    // One read of the file for both channels; zoom and scroll steps then
    // read only the ends of each column's span.
    const std::shared_ptr<const PeakSummary> summary = PeakSummary::build(*mSeeker);

    const uint32_t length = uint32_t(mHorMaxZoom);
    const uint32_t z = uint32_t(mHorZoom);
    const double o = mHorZoomedWidth;
    // The first call creates the layers in their fixed index order; later calls keep the layers
    // and give them new data, length, zoom and offset, marked dirty so they redraw.
    if (mLayers.empty()) {
        mLayers.push_back(new wavPainterSeeker(mSeeker, 0, length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterSeeker(mSeeker, 1, length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterMetaLine(mBeatFrames, length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterMetaLineDur(&mRegions, length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterText(tr("section assigned"), length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterSelecter(length, z, o, mFrameWav));
        mLayers.push_back(new wavPainterLocation(length, z, o, mFrameWav));
        // Both channel layers share one summary, so the file is summarised once and not once per
        // channel.
        static_cast<wavPainterSeeker*>(mLayers[0])->setSummary(summary);
        static_cast<wavPainterSeeker*>(mLayers[1])->setSummary(summary);
    } else {
        static_cast<wavPainterSeeker*>(mLayers[0])->setSource(mSeeker);
        static_cast<wavPainterSeeker*>(mLayers[1])->setSource(mSeeker);
        static_cast<wavPainterSeeker*>(mLayers[0])->setSummary(summary);
        static_cast<wavPainterSeeker*>(mLayers[1])->setSummary(summary);
        static_cast<wavPainterMetaLine*>(mLayers[2])->setData(mBeatFrames);
        static_cast<wavPainterMetaLineDur*>(mLayers[3])->setData(&mRegions);
        for (wavPainter* layer : mLayers) {
            layer->totalSamples = length;
            layer->zoom = z;
            layer->offset = o;
            layer->dirty = true;
        }
    }

    applyWaveViewColours(mLayers);
    auto* beats = static_cast<wavPainterMetaLine*>(mLayers[2]);
    // Every beatsPerBar-th line is drawn as an accent; in manual mode no beat lines are drawn.
    beats->accentPeriod = mBeatsPerBar;
    beats->drawLines = !mManual;
    // The region layer and its caption stay suspended in this window.
    mLayers[3]->suspended = true;
    mLayers[4]->suspended = true;
    // The play line stays hidden until showPlaying(true) turns it on.
    mLayers[6]->drawLayerEnabled = false;
    mLayers[6]->drawBackgroundEnabled = false;
}

int TimeStretchWindow::zoomLimit() const
{
    // A negative maximum is treated as 0 before wavPainter works out the largest zoom for that
    // length.
    return int(wavPainter::maxZoomFor(uint32_t(std::max(0, mHorMaxZoom))));
}

// ---------------------------------------------------------------- controls

void TimeStretchWindow::refreshControls()
{
    const bool saved = mUpdating;
    // Saving and restoring the flag, rather than setting it to false, keeps nested calls inside an
    // outer update guarded.
    mUpdating = true;
    mChkClick->setEnabled(mSelectionActive && !mManual);
    // Manual mode unchecks the click box whatever the shared byte holds.
    const bool clickWanted = *mClickOn != 0 && !mManual;
    if (mChkClick->isChecked() != clickWanted) {
        mChkClick->setChecked(clickWanted);
        // The shared flag is cleared only when the box's state had to change in manual mode, so
        // the player stops clicking too.
        if (*mClickOn != 0 && mManual)
            *mClickOn = 0;
    }
    mSliderMetro->setEnabled(mSelectionActive);
    if (mSliderMetro->value() != *mClickLevel)
        mSliderMetro->setValue(*mClickLevel);
    mUpdating = saved;
    updateSelection(mHorZoom, mHorZoomedWidth, false, 0);
}

void TimeStretchWindow::valueChangedSliderMetro(int val)
{
    // Ignores changes made by refreshControls, values outside a byte, and values the byte already
    // holds.
    if (mUpdating || val < 0 || val > 255 || *mClickLevel == uint8_t(val))
        return;
    *mClickLevel = uint8_t(val);
}

void TimeStretchWindow::clickedChkClick(bool checked)
{
    if (mUpdating)
        return;
    *mClickOn = checked ? 1 : 0;
}

bool TimeStretchWindow::eventFilter(QObject* watched, QEvent* event)
{
    const auto handler = m_filtered.find(watched);
    if (handler != m_filtered.end())
        handler->second(watched, event);
    // The base filter normally lets the event through to the widget after the handler has run.
    return QDialog::eventFilter(watched, event);
}

// ---------------------------------------------------------------- geometry

void TimeStretchWindow::restoreWindowGeometry()
{
    const WindowGeometryKeys keys("TimeStretchWindow");
    KRMprotoSettings::restoreWindowGeometry(static_cast<QWidget*>(this), keys, &MainWindow::applyWindowRect);
    // The maximized state is stored as a string and compared with the translated "true".
    if (KRMprotoSettings::readString(keys.group, keys.maximized) == tr("true"))
        showMaximized();
}

void TimeStretchWindow::saveWindowGeometry()
{
    MainWindow::writeWindowGeometry(this, WindowGeometryKeys("TimeStretchWindow"));
}

// ---------------------------------------------------------------- playback

int TimeStretchWindow::exec()
{
    // Playback starts before the modal loop, so the dialog opens already playing its selection.
    releasedBtnPlayLoop();
    return QDialog::exec();
}

void TimeStretchWindow::closeEvent(QCloseEvent*)
{
    if (mPlaying)
        stopped();
    mPlaying = false;
    // Any close ends as a rejection; the window has no result to accept.
    reject();
}

void TimeStretchWindow::releaseAudition()
{
    // The output is the program's one, opened at start and kept open for
    // the main window's next play: this window only stops its own play and
    // lets go of the player.
    if (!mAudition)
        return;
    if (mPlaying)
        mAudition->stop();
    mPlaying = false;
    disconnect(mAudition, SIGNAL(signalStop()), this, SLOT(stopped()));
}

void TimeStretchWindow::buildClickLists(int start, int end, std::vector<int32_t>& bars,
                                        std::vector<int32_t>& beats) const
{
    bars.clear();
    beats.clear();
    // Without a beat list or with a beat count of 0 per bar there are no clicks, which also avoids
    // dividing by zero.
    if (!mBeatFrames || mBeatsPerBar == 0)
        return;
    const std::vector<uint32_t>& b = *mBeatFrames;
    // Only whole bars count: with 9 entries (8 beats plus the appended last frame) and 4 beats to
    // the bar there are 2 bars, and entry 8 is skipped.
    const size_t barCount = b.size() / mBeatsPerBar;
    for (size_t i = 0; i < barCount; ++i) {
        for (size_t j = 0; j < mBeatsPerBar; ++j) {
            // Widened to int64_t so the comparison with the int range is signed; the offsets are
            // relative to start, so a beat at frame 44100 in [22050, 88200) clicks at 22050.
            const int64_t p = b[i * mBeatsPerBar + j];
            if (p >= start && p < end)
                (j == 0 ? bars : beats).push_back(int32_t(p - start));
        }
    }
}

void TimeStretchWindow::playSelection(bool loop)
{
    // The play button works as a toggle: a second press while playing only stops.
    if (mPlaying) {
        stopped();
        mPlaying = false;
        return;
    }
    // The ends are ordered here, so a selection dragged right to left plays the same as one
    // dragged left to right.
    const int start = std::min(mSelStart, mSelEnd);
    const int end = std::max(mSelStart, mSelEnd);
    if (!mSelectionActive || start >= end || !mAudition)
        return;
    std::vector<int32_t> bars;
    std::vector<int32_t> beats;
    buildClickLists(start, end, bars, beats);
    // A toggle while another play runs would only stop that one.
    const QSharedPointer<AudioDeviceASFF> holder = mAudition->audioDevice();
    if (holder && holder->isPlaying())
        mAudition->stop();
    // A nonzero return is a player error, shown in hex: 26 appears as [1a].
    const uint32_t r = mAudition->togglePlayStretched(mFilePath, start, end, loop, bars, beats);
    if (r != 0) {
        showPlaying(false);
        MessageDialog::showMessage(this, kTitle,
                                   tr("#0077 audition process returns some error! [%1]").arg(r, 0, 16),
                                   QMessageBox::Ok, QMessageBox::Ok);
        return;
    }
    showPlaying(true);
    // Brings the selection into view as play begins.
    scrollToSelection();
}

void TimeStretchWindow::showPlaying(bool playing)
{
    mPushButtonPlay->setIcon(
        QIcon(playing ? QStringLiteral(":/img/btn_stop.png") : QStringLiteral(":/img/btn_play.png")));
    mPlaying = playing;
    if (mLayers.size() >= kLayerCount) {
        // The play line is drawn only while playing, and is repainted at once to show or hide it.
        mLayers[6]->drawLayerEnabled = playing;
        mLayers[6]->update();
    }
}

void TimeStretchWindow::releasedBtnPlayLoop()
{
    playSelection(true);
}

void TimeStretchWindow::releasedBtnPlayOnce()
{
    playSelection(false);
}

void TimeStretchWindow::stopped()
{
    if (mAudition)
        mAudition->stop();
    showPlaying(false);
}

void TimeStretchWindow::location()
{
    if (!mPlaying || mLayers.size() < kLayerCount || !mAudition)
        return;
    auto* line = static_cast<wavPainterLocation*>(mLayers[6]);
    // The player's frame position is turned into an x in the play-line layer, and the view may
    // scroll to follow it.
    const int x = line->sampleToX(mAudition->getLocation(), true);
    followPlayPosition(x);
    // mLocationRect starts one pixel left of the drawn line and is 3 pixels wide, so a line that
    // has not moved triggers no repaint; when it has, both the old and the new strip are
    // repainted.
    if (x - 1 != mLocationRect.x()) {
        line->locationX = x;
        line->update(mLocationRect);
        mLocationRect = QRect(x - 1, 0, 3, line->height());
        line->update(mLocationRect);
    }
}

// ---------------------------------------------------------------- painting

void TimeStretchWindow::paintEvent(QPaintEvent*)
{
    // A new window rect, zoom or offset since the last paint forces a redraw of the data layers.
    if (rect() != mLastViewRect || mHorZoom != mLastZoom || mHorZoomedWidth != mLastOffset)
        mRebuild = true;
    setPaintersDirty(mRebuild);
    mRebuild = false;
    mLastViewRect = rect();
    mLastZoom = mHorZoom;
    mLastOffset = mHorZoomedWidth;
    if (mLayers.size() >= kLayerCount) {
        const QRect f = mFrameWav->geometry();
        const int x = f.x();
        const int y = f.y();
        // Each channel gets half the space left below the frame's top and a 31-pixel margin: with
        // frame y 40 and height 331, h is 130, channel 0 spans y 50 to 180, channel 1 spans 190 to
        // 320, and layers 3 and 4 sit at 330.
        const int h = std::max(0, (f.height() - y - 31) / 2);
        const int w = std::max(0, f.width() - x - 1);
        mLayers[0]->setGeometry(x, y + 10, w, h);
        mLayers[1]->setGeometry(x, y + 20 + h, w, h);
        // The beat, selection and play-line layers overlay both channels, including the 10-pixel
        // gap between them.
        for (int i : {2, 5, 6})
            mLayers[size_t(i)]->setGeometry(x, y + 10, w, 2 * h + 10);
        for (int i : {3, 4})
            mLayers[size_t(i)]->setGeometry(x, y + 2 * (h + 15), w, 0);
    }
    afterPaint();
}

void TimeStretchWindow::afterPaint()
{ }

void TimeStretchWindow::setPaintersDirty(bool dirty)
{
    if (mLayers.size() < kLayerCount)
        return;
    // Only the channel and beat layers carry the dirty flag here, so a false value leaves them as
    // they are.
    for (int i : {0, 1, 2})
        mLayers[size_t(i)]->dirty = dirty;
}

void TimeStretchWindow::updatePainterFlags()
{
    if (mLayers.size() > 2) {
        auto* beats = static_cast<wavPainterMetaLine*>(mLayers[2]);
        beats->accentPeriod = mBeatsPerBar;
        beats->drawLines = !mManual;
    }
    // Changing the beat drawing stops any play running.
    if (mPlaying)
        stopped();
}

// ---------------------------------------------------------------- cursor

void TimeStretchWindow::holdCursor(Qt::CursorShape shape)
{
    if (m_cursorHeld) {
        // While held, the override is only changed, so a single restore in releaseCursor undoes
        // it.
        QApplication::changeOverrideCursor(QCursor(shape));
        return;
    }
    QApplication::setOverrideCursor(QCursor(shape));
    m_cursorHeld = true;
}

void TimeStretchWindow::releaseCursor()
{
    if (!m_cursorHeld)
        return;
    m_cursorHeld = false;
    QApplication::restoreOverrideCursor();
}
