// The main window's waveform view: the stack of seven painter layers in
// mFrameWav, zoom and scroll, the marks, labels and selection it draws, the
// play-position line, and the drags and keys that mark a range.
//
// Points are in mFrameWav's coordinates. The layers sit inside the frame at
// the frame's own offset in its parent, so a layer's column is the point's x
// minus the layer's x; every conversion goes through columnOf and
// frameXOfColumn so that pointer, selection and drawing agree.
#include "MainWindow.h"

#include "BeatGrid.h"
#include "KeyModifiers.h"
#include "ResultCode.h"
#include "SectionNames.h"
#include "UpdateGuard.h"
#include "WaveViewRules.h"
#include "PeakSummary.h"
#include "WavSeeker_libSndFile.h"
#include "wavPainterSeeker.h"

#include <QApplication>
#include <QCursor>
#include <QDebug>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Draws one section's audio as seven stacked painter widgets, where a widget's index in mLayers is
// its Layer value, and turns pointer drags and keys into a sample range. rebuildWavView creates
// any layer missing from mLayers and otherwise only pushes the new length, zoom, offset and data
// into the existing ones. paintEvent then places the layers and marks the wave and beat layers
// dirty. Zoom and scroll all pass through updateScrollRange, which the scroll bar's
// valueChangedScrollBar re-enters unless mUpdating is set. The mouse handlers share
// m_selectionStart/End, mDragAnchor, mEdgeZone and mDragDirection, Shift-arrow keys replay those
// handlers with synthesised mouse events, and a finished drag goes to assignAreaToSection.
enum Layer {
    kLeftWave = 0,
    kRightWave = 1,
    kBeatLayer = 2,
    kLabelLayer = 3,
    kCaptionLayer = 4,
    kSelectionLayer = 5,
    kLocationLayer = 6,
    kLayerCount = kWaveViewLayerCount
};

// Columns from the view's edges where a drag scrolls the view.
constexpr int kEdgeColumns = 30;

using Rules = WaveViewRules;

// The whole "no drag" value, compared on both coordinates; the scroll and press paths often reset
// only the x to -1, which is a different state.
const QPoint kNoPoint(-1, 0);

using krm::isIntro;
// The section-index test under a short local name, used wherever an int from a combo or a member
// must be checked before it is narrowed to uint8_t.
constexpr bool (*isSection)(int) = krm::isSectionIndex;

// The two ends of a range in order, as unsigned samples for the layers.
std::pair<uint32_t, uint32_t> orderedRange(int32_t a, int32_t b)
{
    // Negative ends are clamped to 0 after ordering; for example orderedRange(500, -20) gives lo =
    // max(0, -20) = 0 and hi = max(0, 500) = 500, so {0, 500}.
    const int32_t lo = std::max(0, std::min(a, b));
    const int32_t hi = std::max(0, std::max(a, b));
    return {uint32_t(lo), uint32_t(hi)};
}

uint32_t lastOnsetSample(const WaveInfoRecord& wave)
{
    // The view's length is taken from the last onset, converted to samples; a wave with no onsets
    // yields 0, which the rules treat as a view without audio.
    return wave.onsets.empty() ? 0 : secondsToSamples(wave.onsets.back());
}

// Beats of a section's provisional mark list: its bars, plus the pickup bar
// of an intro that starts with a blank pickup.
size_t provisionalBeatCount(int s, const SectionRecord& sec, uint8_t beatsPerBar)
{
    // The pickup bar is added only for an intro whose pickup is on and has a non-zero half-beat
    // count; for example 8 bars, 4 beats per bar and such a pickup give 4 * 9 = 36 marks.
    const size_t bars = size_t(sec.barCount) + (isIntro(s) && sec.pickupOn && sec.pickupHalfBeats ? 1 : 0);
    return size_t(beatsPerBar) * bars;
}

bool isArrowKey(int key)
{
    return key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Up || key == Qt::Key_Down;
}

// Arrow keys may carry the keypad modifier; it does not change their
// meaning.
Qt::KeyboardModifiers withoutKeypad(Qt::KeyboardModifiers m)
{
    return m & ~Qt::KeypadModifier;
}

}  // namespace

// ---------------------------------------------------------------- geometry

int MainWindow::columnOf(int64_t sample) const
{
    // The left channel stands in for every layer, since all seven share the same length, zoom and
    // offset; before the layers exist every sample maps to column 0.
    return mLayers.empty() ? 0 : mLayers[kLeftWave]->sampleToX(sample);
}

int MainWindow::frameXOfColumn(int column) const
{
    // Inverse of the layer offset: with the left layer at x = 12, column 100 is frame x 112.
    return column + (mLayers.empty() ? 0 : mLayers[kLeftWave]->x());
}

int MainWindow::viewWidth() const
{
    // Before the first rebuild there is no layer, so the frame's own width is the best width
    // available.
    return mLayers.empty() ? mFrameWav->width() : mLayers[kLeftWave]->width();
}

bool MainWindow::insideFrame(const QPoint& p) const
{
    // Both ends are inclusive, so a point on the frame's right or bottom border still counts as
    // inside.
    return p.x() >= 0 && p.x() <= mFrameWav->width() && p.y() >= 0 && p.y() <= mFrameWav->height();
}

int MainWindow::painterIndexAt(const QPoint& p) const
{
    // Layers overlap, since the beat, selection and location layers cover both channels. The
    // lowest index whose rectangle holds the point therefore wins, so a point over the left
    // channel returns kLeftWave, not kBeatLayer.
    for (size_t i = 0; i < mLayers.size() && i < size_t(kLayerCount); ++i) {
        if (mLayers[i]->geometry().contains(p, true))
            return int(i);
    }
    // -1 makes sampleAtPoint fall back to unsnapped left-channel sampling.
    return -1;
}

// ---------------------------------------------------------------- the stack

void MainWindow::rebuildWavView(int wave, int section, uint32_t length, const std::vector<int32_t>& marks,
                                int zoom, double position)
{
    mWave = wave;
    mSection = section;
    // This must be computed before mHorMaxZoom is overwritten. It decides below whether the
    // channel layers must drop their cached peaks.
    const bool lengthChanged = length != mHorMaxZoom;
    mHorMaxZoom = length;
    // These marks are kept only if collectWaveMarks fails next, because a section whose audio file
    // exists replaces m_beatMarks with its grid.
    m_beatMarks.assign(marks.begin(), marks.end());
    // The position is clamped against the already clamped zoom, so this order of steps matters.
    mHorZoom = Rules::clampZoom(zoom, mHorMaxZoom);
    mHorZoomedWidth = Rules::clampPosition(position, mHorZoom);

    collectWaveMarks(section);

    bool newReader = false;
    WaveInfoRecord* record = nullptr;
    // Only a section with wave info gets a new reader; otherwise mSeeker and its path stay, and
    // showEmptyWavView drops them.
    if (isSection(section) && mCore.getWavInfoOfSec(uint8_t(section), &record) == 0 && record) {
        mSeeker = std::make_unique<WavSeeker_libSndFile>(record->path);
        mShownWavePath = QString::fromStdWString(record->path);
        newReader = true;
    }
    // The overviews of the project's files, each read once while the
    // project holds it: a switch to another file's section reads nothing.
    // The shown file is asked for first, so that the read-ahead of the rest
    // finds it read (a short one) or first in line (a long one).
    if (newReader) {
        const PeakSummaryCache::Lookup found = peakCache().summaryOf(mShownWavePath, *mSeeker);
        mPeakSummary = found.summary;
        mPeakPending = found.pending;
    }
    // Runs after the lookup, so the shown file's summary is never dropped just before it is asked
    // for.
    peakCache().keepOnly(projectWavePaths());

    // Layers are pushed in Layer order, so the push index equals the enum value that every other
    // method uses to index mLayers.
    for (int i = 0; i < kLayerCount; ++i) {
        if (size_t(i) >= mLayers.size()) {
            wavPainter* layer = nullptr;
            switch (i) {
            case kLeftWave:
            case kRightWave:
                // The loop index doubles as the channel number: 0 for the left channel, 1 for the
                // right.
                layer = new wavPainterSeeker(mSeeker.get(), uint8_t(i), mHorMaxZoom, mHorZoom,
                                             mHorZoomedWidth, mFrameWav);
                static_cast<wavPainterSeeker*>(layer)->setSummary(mPeakSummary, mPeakPending);
                break;
            case kBeatLayer:
                layer =
                    new wavPainterMetaLine(&m_beatMarks, mHorMaxZoom, mHorZoom, mHorZoomedWidth, mFrameWav);
                break;
            case kLabelLayer:
                layer = new wavPainterMetaLineDur(&m_sectionLabels, mHorMaxZoom, mHorZoom, mHorZoomedWidth,
                                                  mFrameWav);
                break;
            case kCaptionLayer:
                layer = new wavPainterText(tr("section assigned"), mHorMaxZoom, mHorZoom, mHorZoomedWidth,
                                           mFrameWav);
                break;
            case kSelectionLayer:
                layer = new wavPainterSelecter(mHorMaxZoom, mHorZoom, mHorZoomedWidth, mFrameWav);
                break;
            default:
                layer = new wavPainterLocation(mHorMaxZoom, mHorZoom, mHorZoomedWidth, mFrameWav);
                break;
            }
            mLayers.push_back(layer);
            layer->show();
            // A newly built layer already received the current values in its constructor, so the
            // update branch is skipped.
            continue;
        }
        wavPainter* layer = mLayers[size_t(i)];
        layer->totalSamples = mHorMaxZoom;
        layer->zoom = mHorZoom;
        layer->offset = mHorZoomedWidth;
        // Each layer type takes its own refresh; dynamic_cast picks it, so the Layer order matters
        // only for construction and geometry.
        if (auto* seeker = dynamic_cast<wavPainterSeeker*>(layer)) {
            seeker->setSource(mSeeker.get());
            seeker->setSummary(mPeakSummary, mPeakPending);
            seeker->channel = uint8_t(i);
            // A new file or length needs new peaks even when the window's
            // size, zoom and scroll stay as they were.
            if (newReader || lengthChanged)
                seeker->dirty = true;
        } else if (auto* beats = dynamic_cast<wavPainterMetaLine*>(layer)) {
            beats->setData(&m_beatMarks);
        } else if (auto* labels = dynamic_cast<wavPainterMetaLineDur*>(layer)) {
            labels->setData(&m_sectionLabels);
        } else if (auto* caption = dynamic_cast<wavPainterText*>(layer)) {
            caption->text = tr("section assigned");
        }
    }

    // The colours and the play-line state below index all seven layers.
    if (mLayers.size() != size_t(kLayerCount))
        return;
    applyWaveViewColours(mLayers);
    for (wavPainter* layer : mLayers)
        layer->suspended = false;
    // The play line shows only while a section plays.
    mLayers[kLocationLayer]->drawLayerEnabled = false;
    mLayers[kLocationLayer]->drawBackgroundEnabled = false;
}

void MainWindow::showEmptyWavView()
{
    // Without this the channels kept the old reader and their cached peaks
    // (a rebuild for a section without audio keeps the reader), so the
    // previous song stayed drawn until something else repainted the view.
    mSeeker.reset();
    mShownWavePath.clear();
    mPeakSummary.reset();
    mPeakPending = false;
    // The length is 0 and the marks are empty at zoom 1; mWave and mSection are kept, so the
    // combos need not change.
    rebuildWavView(mWave, mSection, 0, {}, 1, 0.0);
    // The scroll bar and zoom of a view without audio; this also repaints.
    updateScrollRange(1, 0.0, false, 0);
}

PeakSummaryCache& MainWindow::peakCache()
{
    // Built on first use, so that the ready signal is connected exactly once, however many
    // rebuilds ask for the cache.
    if (!mPeakCache) {
        mPeakCache = std::make_unique<PeakSummaryCache>();
        connect(mPeakCache.get(), &PeakSummaryCache::ready, this, &MainWindow::peakSummaryReady);
    }
    return *mPeakCache;
}

QStringList MainWindow::projectWavePaths()
{
    QStringList paths;
    // Each project wave's name is listed, giving the set that keepOnly keeps; a file missing from
    // it loses its cached summary.
    for (int i = 0; i < waveCount(); ++i)
        paths << waveNameAt(i);
    return paths;
}

void MainWindow::peakSummaryReady(const QString& path)
{
    // Summaries from the read-ahead of other files arrive here too; only the file now shown is
    // drawn.
    if (!mSeeker || path != mShownWavePath)
        return;
    const PeakSummaryCache::Lookup found = peakCache().summaryOf(path, *mSeeker);
    // A ready signal whose lookup still has no summary leaves the pending state as it is.
    if (!found.summary)
        return;
    mPeakSummary = found.summary;
    mPeakPending = false;
    for (wavPainter* layer : mLayers) {
        if (auto* seeker = dynamic_cast<wavPainterSeeker*>(layer)) {
            seeker->setSummary(mPeakSummary);
            // The peaks must be recomputed from the new summary, so each channel is marked dirty
            // and repainted at once.
            seeker->dirty = true;
            seeker->update();
        }
    }
}

void MainWindow::deletePainters()
{
    // mLayers owns these widgets as raw pointers, so they are deleted by hand. After the clear,
    // the next rebuild builds a full new stack.
    for (wavPainter* layer : mLayers)
        delete layer;
    mLayers.clear();
}

void MainWindow::paintEvent(QPaintEvent* event)
{
    Q_UNUSED(event)
    if (rect() != mPrevRect || mHorZoom != mPrevZoom || mHorZoomedWidth != mPrevZoomedWidth)
        mRelayout = true;
    // The layout only ever asks for a rebuild: a rebuild that a refresh or
    // a new file asked for must survive a paint that changes nothing here.
    if (mLayers.size() >= size_t(kLayerCount) && mRelayout) {
        // Only the two channels and the beat lines depend on scale and size; labels, caption,
        // selection and play line are drawn from their fields on each paint.
        for (int i : {kLeftWave, kRightWave, kBeatLayer})
            mLayers[size_t(i)]->dirty = true;
    }
    mRelayout = false;
    mPrevRect = rect();
    mPrevZoom = mHorZoom;
    mPrevZoomedWidth = mHorZoomedWidth;
    if (mLayers.size() != size_t(kLayerCount))
        return;

    const int x = mFrameWav->x();
    const int y = mFrameWav->y();
    // With the frame at (10, 20), 800 by 400: width = 800 - 10 - 1 = 789 and half = (400 - 20 -
    // 69) / 2 = 155. That puts the left channel at y 30, the right channel at y 195, the full area
    // at y 30 with height 320, and the strip at y 360 with height 28.
    const int width = mFrameWav->width() - x - 1;
    const int half = (mFrameWav->height() - y - 69) / 2;
    const QRect left(x, y + 10, width, half);
    const QRect right(x, y + 20 + half, width, half);
    const QRect whole(x, y + 10, width, 2 * half + 10);
    const QRect strip(x, y + 30 + 2 * half, width, 28);
    // One rectangle per Layer value: each channel in its own half, the beat, selection and
    // play-line layers over both halves, and the labels and caption in the strip below.
    const QRect geometries[kLayerCount] = {left, right, whole, strip, strip, whole, whole};
    for (int i = 0; i < kLayerCount; ++i) {
        // setGeometry is called only on a change, so that a paint does not trigger resize work in
        // every layer.
        if (mLayers[size_t(i)]->geometry() != geometries[i])
            mLayers[size_t(i)]->setGeometry(geometries[i]);
    }
}

// ---------------------------------------------------------------- zoom and scroll

void MainWindow::updateScrollRange(int64_t zoom, double position, bool zoomed, uint8_t before)
{
    // Without an open project and a current wave, the bar and zoom buttons are disabled, but the
    // zoom and position below are still clamped and pushed.
    const bool enabled = isProjectOpen() && hasCurrentWave();
    mScrollBar->setEnabled(enabled);
    mBtnHorZoomIn->setEnabled(enabled);
    mBtnHorZoomOut->setEnabled(enabled);
    // Any move of the view ends an edge drag and forgets a right click. Only x is reset, so the
    // anchor does not equal kNoPoint afterwards.
    mDragAnchor.setX(-1);
    mRightClickPoint.setX(-1);
    {
        // The guard holds mUpdating while the bar is set, so valueChangedScrollBar does not call
        // back into this method halfway through.
        UpdateGuard guard(mUpdating);
        // Within the largest zoom the length allows (at least 1, and 50 x
        // zoom still an int), and a position on one of its pages.
        mHorZoom = Rules::clampZoom(zoom, mHorMaxZoom);
        mHorZoomedWidth = Rules::clampPosition(position, mHorZoom);
        mScrollBar->setMinimum(0);
        mScrollBar->setMaximum(Rules::scrollMaximum(mHorZoom));
        mScrollBar->setPageStep(Rules::kStepsPerWidth);
        mScrollBar->setValue(Rules::scrollValue(mHorZoomedWidth));
    }
    for (wavPainter* layer : mLayers) {
        layer->zoom = mHorZoom;
        layer->offset = mHorZoomedWidth;
    }
    // The selection correction runs only after a zoom in with a non-empty length; `before` is the
    // visibility code taken before the zoom.
    if (zoomed && mHorMaxZoom > 0) {
        // Setting the bar runs valueChangedScrollBar, which takes the
        // position and moves the layers.
        const auto setBar = [this](int64_t value) {
            mScrollBar->setValue(
                int(std::clamp<int64_t>(value, mScrollBar->minimum(), mScrollBar->maximum())));
        };
        // Plain variables: C++17 lets no lambda capture a structured binding.
        const std::pair<uint32_t, uint32_t> range = orderedRange(m_selectionStart, m_selectionEnd);
        const uint32_t lo = range.first;
        const uint32_t hi = range.second;
        const auto moveStartToLeft = [&] {
            qDebug() << "should move start to left";
            setBar(Rules::scrollValueShowing(lo, mHorMaxZoom, mHorZoom));
        };
        const uint8_t now = selectionVisibility();
        qDebug().noquote() << QString("Select Condition [%1] -> [%2]").arg(before).arg(now);
        // If the code changed from 1 to 3 or 0 by zooming in, the bar is moved so the selection's
        // end meets the right edge. If the start is then out of view (code 2 or 0), the bar is
        // moved again to show the start.
        if (before == 1 && (now == 3 || now == 0)) {
            qDebug() << "should move end to right";
            setBar(Rules::scrollValueEndingAt(hi, mHorMaxZoom, mHorZoom));
            const uint8_t after = selectionVisibility();
            if (after == 2 || after == 0)
                moveStartToLeft();
        } else if (before == 3 && now == 0) {
            moveStartToLeft();
        }
    }
    update();
}

void MainWindow::releasedBtnHorZoomIn()
{
    // The visibility is read before the zoom changes the columns, so updateScrollRange can compare
    // it with the code after the zoom.
    const uint8_t visibility = selectionVisibility();
    const Rules::View view = Rules::zoomedIn({mHorZoom, mHorZoomedWidth}, mHorMaxZoom);
    updateScrollRange(view.zoom, view.position, true, visibility);
}

void MainWindow::releasedBtnHorZoomOut()
{
    const Rules::View view = Rules::zoomedOut({mHorZoom, mHorZoomedWidth});
    // No correction after a zoom out: `zoomed` is false and `before` is 0.
    updateScrollRange(view.zoom, view.position, false, 0);
}

void MainWindow::valueChangedScrollBar(int val)
{
    // Set by updateScrollRange and fillWaveCombo while they change the bar themselves; without
    // this check each setValue there would recurse.
    if (mUpdating)
        return;
    // The zoom is kept; only the position is derived from the bar value.
    updateScrollRange(mHorZoom, Rules::positionOfScrollValue(val), false, 0);
}

uint8_t MainWindow::selectionVisibility() const
{
    // 0 is returned both without a selection and before the layers exist, since columnOf has no
    // layer to measure with then.
    if (!m_selectionExists || mLayers.empty())
        return 0;
    const auto [lo, hi] = orderedRange(m_selectionStart, m_selectionEnd);
    // The view's edge columns count as in view here.
    return Rules::selectionVisibility(columnOf(lo), columnOf(hi), 0, viewWidth(), Rules::Edges::InView);
}

void MainWindow::bringSelectionIntoView()
{
    if (mHorMaxZoom == 0)
        return;
    const auto [lo, hi] = orderedRange(m_selectionStart, m_selectionEnd);
    // Only the start is scrolled to, and only when Rules::scrollsToSelectionStart finds that worth
    // doing for this visibility and these columns.
    if (Rules::scrollsToSelectionStart(selectionVisibility(), columnOf(lo), columnOf(hi), 0, viewWidth())) {
        const int64_t value = Rules::scrollValueShowing(lo, mHorMaxZoom, mHorZoom);
        // The value is clamped to the bar's range first. The setValue then runs
        // valueChangedScrollBar, which moves the layers.
        mScrollBar->setValue(int(std::clamp<int64_t>(value, mScrollBar->minimum(), mScrollBar->maximum())));
    }
}

void MainWindow::scrollToSelection()
{
    if (mLayers.size() <= size_t(kSelectionLayer))
        return;
    // At zoom 1 no scroll to the selection is tried.
    if (mHorZoom != 1)
        bringSelectionIntoView();
    // Re-applies the current zoom and position, which pushes them into every layer and repaints
    // even if the bar did not move.
    updateScrollRange(mHorZoom, mHorZoomedWidth, false, 0);
}

// ---------------------------------------------------------------- play position

void MainWindow::followPlayPosition(int x)
{
    if (mLayers.size() <= size_t(kSelectionLayer))
        return;
    // A lambda, because the end column must be re-read after each setValue has moved the view.
    const auto end = [this] { return columnOf(orderedRange(m_selectionStart, m_selectionEnd).second); };
    const int xs = columnOf(orderedRange(m_selectionStart, m_selectionEnd).first);
    const int xe = end();
    const int w = viewWidth();
    const int limit = w - 3;
    if (x == 0) {
        // Play started again at the left, e.g. after a loop.
        scrollToSelection();
        return;
    }
    // Nothing to do while the play line is more than 3 columns from the right edge and the
    // selection start column is not past the view.
    if (x < limit && xs <= w)
        return;
    // d is how many columns the selection end lies past the right edge.
    const int d = xe - w;
    if (d < w && x != limit) {
        // A one-step probe: the bar moves by one and the end column's change measures columns per
        // bar step. If the probe does not move the end column, the loop is skipped.
        int b = mScrollBar->value() + 1;
        const int before = end();
        mScrollBar->setValue(b);
        const int step = std::abs(end() - before);
        if (step < 1)
            return;
        while (true) {
            // b + 1 plus ceil(|d| / step) steps. For example d = 250 with 40 columns a step gives
            // (250 + 39) / 40 = 7, so target = b + 8. The result is capped at the bar's maximum.
            const int64_t target = int64_t(b) + 1 + (std::abs(int64_t(d)) + step - 1) / step;
            mScrollBar->setValue(int(std::min<int64_t>(target, mScrollBar->maximum())));
            // The loop stops when the selection end is within limit or the bar cannot move
            // further.
            if (mScrollBar->value() >= mScrollBar->maximum() || end() <= limit)
                break;
            b = mScrollBar->value() + 1;
            mScrollBar->setValue(b);
        }
    } else if (xe > w) {
        // Otherwise, when the end is still past the view, the bar moves by one page.
        mScrollBar->setValue(mScrollBar->value() + mScrollBar->pageStep());
    }
}

void MainWindow::location()
{
    // The play line only moves while playing and once the location layer exists.
    if (!mPlaying || mLayers.size() <= size_t(kLocationLayer))
        return;
    auto* line = static_cast<wavPainterLocation*>(mLayers[kLocationLayer]);
    const int x = line->sampleToX(mAudition.getLocation(), true);
    followPlayPosition(x);
    // The same column as the last drawn line: no repaint.
    if (mLocationRect.x() == x - 1 && mLocationRect.isValid())
        return;
    line->locationX = x;
    // The old 3-column strip is repainted first so the previous line is erased, then the strip
    // around the new column is repainted.
    if (mLocationRect.isValid())
        line->update(mLocationRect);
    mLocationRect = QRect(x - 1, 0, 3, line->height());
    line->update(mLocationRect);
}

// ---------------------------------------------------------------- the whole section

void MainWindow::releasedBtnViewerWav()
{
    // Playback is stopped first, so the rebuild below does not run against a playing section.
    if (mPlaying)
        releasedBtnStopped();
    const int s = mCmbTrimSec->currentIndex();
    if (!isSection(s)) {
        showMessage(tr("#0097 no section is specified!"));
        return;
    }
    WaveInfoRecord* wave = nullptr;
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    if (mCore.getWavInfoOfSec(uint8_t(s), &wave) == 0 && wave &&
        mCore.getTimeSig(&beatsPerBar, &beatUnit) == 0) {
        // The length is the section's last onset in samples; the marks are zero placeholders, one
        // per provisional beat.
        const uint32_t length = lastOnsetSample(*wave);
        // Only drawn when the section's audio file cannot be found.
        std::vector<int32_t> marks;
        SectionRecord* sec = nullptr;
        WaveInfoRecord* secWave = nullptr;
        if (mCore.getSecAndWavInfo(uint8_t(s), &sec, &secWave) == 0 && sec && secWave)
            marks.assign(provisionalBeatCount(s, *sec, beatsPerBar), 0);
        // The view opens at zoom 1, position 0; refreshSection(true) below rebuilds again with
        // that zoom, the section's own wave index and its selection.
        rebuildWavView(mCmbWav->currentIndex(), s, length, marks, 1, 0.0);
        updateScrollRange(mHorZoom, mHorZoomedWidth, false, 0);
        QApplication::restoreOverrideCursor();
    }
    // Runs even when the section's wave or time signature cannot be read, so the controls still
    // reflect the chosen index.
    refreshSection(true);
    refreshWaveButtons();
    m_beatShiftState = 0;
    updateShiftBeatButtonText();
    updateActions();
    updateUndoRedoActions();
}

void MainWindow::refreshSection(bool rebuild)
{
    const int s = mCmbTrimSec->currentIndex();
    WaveInfoRecord* wave = nullptr;
    SectionRecord* sec = nullptr;
    // A file exists for the view only when both the section's wave info and its section record are
    // readable.
    const bool hasFile = isSection(s) && mCore.getWavInfoOfSec(uint8_t(s), &wave) == 0 && wave &&
                         mCore.getSecInfo(uint8_t(s), &sec) == 0 && sec;
    const uint32_t end = hasFile ? lastOnsetSample(*wave) : 0;
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    // A failed read may leave the values changed, so the bar length is reset to 4.
    if (mCore.getTimeSig(&beatsPerBar, &beatUnit) != 0)
        beatsPerBar = 4;

    std::vector<int32_t> marks;
    if (hasFile) {
        marks.assign(provisionalBeatCount(s, *sec, beatsPerBar), 0);
        for (int i : {kLeftWave, kRightWave}) {
            // Both channels are drawn again and marked dirty for new peaks.
            if (size_t(i) < mLayers.size()) {
                mLayers[size_t(i)]->drawLayerEnabled = true;
                mLayers[size_t(i)]->drawBackgroundEnabled = true;
                mLayers[size_t(i)]->dirty = true;
            }
        }
    } else if (isSection(mSection) && mCmbWav->currentIndex() == -1) {
        for (int i : {kLeftWave, kRightWave}) {
            if (size_t(i) < mLayers.size()) {
                mLayers[size_t(i)]->drawLayerEnabled = false;
                mLayers[size_t(i)]->dirty = false;
                mLayers[size_t(i)]->drawBackgroundEnabled = true;
            }
        }
    }

    // The selection is read and pushed into the layers before the rebuild, so the rebuilt view
    // scrolls to the section's range and not the old one.
    selectionFromSection(s);
    applySelectionToPainters();
    if (rebuild)
        rebuildWavView(hasFile ? int(sec->waveIndex) : mCmbWav->currentIndex(), s, end, marks, int(mHorZoom),
                       mHorZoomedWidth);
    // Runs after the rebuild so that columnOf uses the new length.
    scrollToSelection();

    refreshSectionControls(s);
    syncSectionControls(s);
    updateActions();
    updateUndoRedoActions();
}

// ---------------------------------------------------------------- marks and labels

uint32_t MainWindow::collectWaveMarks(int section)
{
    SectionRecord* sec = nullptr;
    WaveInfoRecord* wave = nullptr;
    // fail(1) means no readable section or wave record; fail(2) means the audio file is missing.
    // syncViewMarks treats only fail(1) as an error.
    if (!isSection(section) || mCore.getSecAndWavInfo(uint8_t(section), &sec, &wave) != 0 || !sec || !wave)
        return krm::fail(1);
    if (!QFileInfo::exists(QString::fromStdWString(wave->path)))
        return krm::fail(2);

    // The beat lines come from the section's wave and toggle, while the half-beat marks come from
    // the shown wave.
    m_beatMarks = gridBeatMarks(*wave, sec->toggle);
    // Every beat and off-beat of the audio file shown.
    WaveInfoRecord* shown = nullptr;
    // Falls back to the section's wave when mWave is out of range or unreadable.
    if (mWave < 0 || mWave >= waveCount() || mCore.getWavInfo(uint8_t(mWave), &shown) != 0 || !shown)
        shown = wave;
    m_halfBeatMarks = halfBeatMarksOf(*shown);
    return 0;
}

std::vector<uint32_t> MainWindow::gridBeatMarks(const WaveInfoRecord& wave, uint8_t toggle)
{
    // Every second half beat from the grid's own (on-beat or off-beat)
    // entry.
    const BeatGridLayout grid(wave.beats.size(), wave.beatStep, toggle);
    std::vector<uint32_t> marks;
    // Walks from grid.first in steps of grid.stride while the layout holds the index; each beat
    // time is converted to a sample.
    for (uint64_t i = grid.first; grid.holds(i); i += grid.stride)
        marks.push_back(secondsToSamples(wave.beats[size_t(i)]));
    return marks;
}

std::vector<uint32_t> MainWindow::halfBeatMarksOf(const WaveInfoRecord& wave)
{
    const BeatGridLayout halves(wave.beats.size(), wave.beatStep, 0);
    std::vector<uint32_t> marks;
    // Same walk with toggle 0 and the layout's plain step, starting at index 0.
    for (uint64_t i = 0; halves.holds(i); i += halves.step)
        marks.push_back(secondsToSamples(wave.beats[size_t(i)]));
    return marks;
}

uint32_t MainWindow::syncViewMarks(int section)
{
    SectionRecord* sec = nullptr;
    // A non-section index is allowed through with sec left null; then only the accent period and
    // line drawing are set, and labels are collected.
    if (isSection(section) && (mCore.getSecInfo(uint8_t(section), &sec) != 0 || !sec))
        return krm::fail(1);
    // A section whose audio file is missing keeps the marks it was given.
    if (sec && sec->used && collectWaveMarks(section) == krm::fail(1))
        return krm::fail(1);

    auto* beats = mLayers.size() > size_t(kBeatLayer) ? dynamic_cast<wavPainterMetaLine*>(mLayers[kBeatLayer])
                                                      : nullptr;
    if (beats) {
        uint8_t beatsPerBar = 4;
        uint8_t beatUnit = 4;
        if (mCore.getTimeSig(&beatsPerBar, &beatUnit) != 0)
            beatsPerBar = 4;
        // Every beatsPerBar-th line is accented; time-signature failures fall back to 4.
        beats->accentPeriod = beatsPerBar;
        beats->drawLines = !mChkManual->isChecked();
        if (sec && sec->used) {
            if (isIntro(section) && sec->pickupOn && sec->pickupHalfBeats == 0) {
                // A blank intro counts its bars back from its end.
                uint32_t first = 0;
                uint32_t last = 0;
                uint32_t r = mCore.beatIndexAtAddress(sec->waveIndex, sec->toggle, sec->startAdrs, first);
                if (r == 0)
                    r = mCore.beatIndexAtAddress(sec->waveIndex, sec->toggle, sec->endAdrs, last);
                if (r != 0)
                    return krm::nest(r, 4);
                const int64_t span = int64_t(last) - int64_t(first);
                // The double modulo keeps the origin non-negative when the span is negative. With
                // beatsPerBar 4 and first 10: last 27 gives span 17, 17 % 4 = 1, origin 11; last 7
                // gives span -3, -3 % 4 = -3, (-3 + 4) % 4 = 1, origin again 11.
                beats->accentOrigin = int(first + ((span % beatsPerBar) + beatsPerBar) % beatsPerBar);
            } else {
                beats->setAccentOriginBySample(
                    uint32_t(std::max<int64_t>(0, int64_t(sec->startAdrs) + sec->startOffset)));
            }
        }
    }
    collectSectionLabels();
    return 0;
}

uint32_t MainWindow::collectSectionLabels()
{
    // Cleared first, so a failure below returns with only the regions collected before it.
    m_sectionLabels.clear();
    for (uint8_t i = 0; i < krm::kSectionCount; ++i) {
        SectionRecord* sec = nullptr;
        if (const uint32_t r = mCore.getSecInfo(i, &sec))
            return krm::nest(r, 6);
        if (!sec)
            return krm::fail(7);
        // Only used sections on the wave now shown get a label.
        if (!sec->used || int(sec->waveIndex) != mWave)
            continue;
        wavPainterMetaLineDur::Region region;
        if (sec->pickupOn && sec->pickupHalfBeats) {
            // With a pickup of non-zero length the core computes the start address; otherwise
            // start plus offset is used, clamped at 0.
            if (const uint32_t r = mCore.getSecStartAdrs(i, region.start))
                return krm::nest(r, 6);
        } else {
            region.start = uint32_t(std::max<int64_t>(0, int64_t(sec->startAdrs) + sec->startOffset));
        }
        region.end = uint32_t(std::max<int64_t>(0, int64_t(sec->endAdrs) + sec->endOffset));
        // The label is translated in the MainWindow context, like the tr() strings of this class.
        region.label = QCoreApplication::translate("MainWindow", sectionNames[i]).toStdString();
        m_sectionLabels.push_back(std::move(region));
    }
    return 0;
}

int32_t MainWindow::snapToMarks(int32_t sample, const std::vector<uint32_t>& marks) const
{
    // The snap also gets the view length from mHorMaxZoom.
    return int32_t(Rules::snapToMarks(sample, marks, mHorMaxZoom));
}

void MainWindow::fillWaveCombo()
{
    // mUpdating stays set while the list is cleared and refilled.
    UpdateGuard guard(mUpdating);
    mCmbWav->clear();
    mCmbWav->setCurrentIndex(-1);
    // At most 255 entries, since each index is narrowed to uint8_t for getWavInfo; the list stops
    // at the first unreadable record.
    const int count = std::min(waveCount(), 255);
    for (int i = 0; i < count; ++i) {
        WaveInfoRecord* wave = nullptr;
        if (mCore.getWavInfo(uint8_t(i), &wave) != 0 || !wave)
            break;
        mCmbWav->addItem(QFileInfo(QString::fromStdWString(wave->path)).fileName());
    }
    mCmbWav->setEnabled(isProjectOpen());
}

int MainWindow::selectWaveIndex(int index)
{
    mCmbWav->setCurrentIndex(index);
    // If the combo refused the index (for example out of range), its actual index is returned and
    // the tooltip is left as it was.
    if (mCmbWav->currentIndex() != index)
        return mCmbWav->currentIndex();
    const QString path = waveNameAt(index);
    // An empty path shows a hint instead of a blank tooltip.
    mCmbWav->setToolTip(path.isEmpty() ? tr("select audio file for section assign") : path);
    return index;
}

// ---------------------------------------------------------------- the selection

void MainWindow::selectionFromSection(int section)
{
    m_selectionStart = 0;
    m_selectionEnd = 0;
    m_selectionExists = false;
    SectionRecord* sec = nullptr;
    if (isSection(section) && mCore.getSecInfo(uint8_t(section), &sec) == 0 && sec && sec->used) {
        int32_t start = 0;
        int32_t end = 0;
        if (mCore.checkPickup(uint8_t(section), start, end) == 0) {
            m_selectionStart = start;
            m_selectionEnd = end;
            // A stored range of 0..0 counts as no selection.
            m_selectionExists = start != 0 || end != 0;
        }
    }
    if (mLayers.size() > size_t(kSelectionLayer)) {
        mLayers[kSelectionLayer]->drawBackgroundEnabled = true;
        // The background always draws; the selection band draws only for a selection that exists.
        mLayers[kSelectionLayer]->drawLayerEnabled = m_selectionExists;
    }
}

void MainWindow::clearSelection()
{
    m_selectionStart = 0;
    m_selectionEnd = 0;
    m_selectionExists = false;
    applySelectionToPainters();
}

void MainWindow::applySelectionToPainters()
{
    const auto [lo, hi] = orderedRange(m_selectionStart, m_selectionEnd);
    if (mLayers.size() > size_t(kSelectionLayer)) {
        if (auto* selection = dynamic_cast<wavPainterSelecter*>(mLayers[kSelectionLayer])) {
            // The band and the label highlight always get the same ordered range.
            selection->selectionVisible = true;
            selection->selectionStart = lo;
            selection->selectionEnd = hi;
            selection->drawLayerEnabled = m_selectionExists;
        }
    }
    if (mLayers.size() > size_t(kLabelLayer)) {
        if (auto* labels = dynamic_cast<wavPainterMetaLineDur*>(mLayers[kLabelLayer])) {
            labels->highlightEnabled = true;
            labels->highlightStart = lo;
            labels->highlightEnd = hi;
        }
    }
    update();
}

// ---------------------------------------------------------------- pointer

void MainWindow::updateWaveCursor()
{
    const QPoint p = mFrameWav->mapFromGlobal(QCursor::pos());
    // True only when the current override cursor is one of the two shapes this method sets, so
    // other override cursors are never replaced or popped.
    const bool ours =
        QApplication::overrideCursor() && (QApplication::overrideCursor()->shape() == Qt::SplitHCursor ||
                                           QApplication::overrideCursor()->shape() == Qt::SizeHorCursor);
    // Over the layers: they start at the frame's own offset in its parent.
    const bool over = p.x() >= mFrameWav->x() && p.y() >= mFrameWav->y() && p.x() <= mFrameWav->width() &&
                      p.y() <= mFrameWav->height();
    // The edge grip shows only with Shift alone held, over the layers, with a current wave. Any
    // other state resets the zone to 3 (undecided) and pops the view's own cursor.
    if (!(over && hasCurrentWave() && mKeyModifiers == Qt::ShiftModifier && !mLayers.empty())) {
        mEdgeZone = 3;
        // Only the view's own shapes: a wait cursor stays.
        if (ours)
            QApplication::restoreOverrideCursor();
        return;
    }
    const auto [lo, hi] = orderedRange(m_selectionStart, m_selectionEnd);
    const int xs = columnOf(lo);
    const int xe = columnOf(hi);
    // The grip at each edge is a little wider than one beat.
    int margin = 20;
    if (m_beatMarks.size() >= 2) {
        // The columns of one beat are measured from the first two marks, clamped to the view
        // width. With 40 columns a beat, margin = 60.
        const int64_t beat = int64_t(m_beatMarks[1]) - int64_t(m_beatMarks[0]);
        margin += std::clamp(columnOf(std::llabs(beat)) - columnOf(0), 0, viewWidth() - 1);
    }
    // A selection narrower than the margin gets no grip zone, so a press anywhere except left of
    // its start picks the end.
    const int half = xe - xs >= margin ? margin / 2 : 0;
    // The zone is chosen once and kept until the Shift state ends, so a drag keeps its edge even
    // when the pointer crosses the other one. With xs 100, xe 300 and half 30: x ≤ 130 gives 1
    // (start), x < 270 gives 2 (whole range), anything further right gives 0 (end).
    if (mEdgeZone == 3) {
        const int x = p.x() - frameXOfColumn(0);
        mEdgeZone = x <= xs + half ? 1 : x < xe - half ? 2 : 0;
    }
    const QCursor shape(mEdgeZone == 2 ? Qt::SizeHorCursor : Qt::SplitHCursor);
    if (ours)
        QApplication::changeOverrideCursor(shape);
    else
        QApplication::setOverrideCursor(shape);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
}

int32_t MainWindow::sampleAtPoint(int layer, const QPoint& p)
{
    if (layer >= 0 && layer < kLayerCount && size_t(layer) < mLayers.size() && !mChkManual->isChecked()) {
        const wavPainter* painter = mLayers[size_t(layer)];
        // The column is taken relative to the chosen layer's own x, then snapped to the beat marks
        // unless manual placement is checked.
        return snapToMarks(painter->xToSample(p.x() - painter->x(), true), m_beatMarks);
    }
    if (mLayers.empty())
        return -1;
    // Manual placement, or a point over no layer, gives an unsnapped sample from the left channel;
    // -1 is returned before any layer exists.
    return mLayers[kLeftWave]->xToSample(p.x() - mLayers[kLeftWave]->x(), true);
}

void MainWindow::autoScrollAtEdge(const QPoint& p, int32_t edgeSample)
{
    const int x = p.x() - frameXOfColumn(0);
    const int value = mScrollBar->value();
    // Within kEdgeColumns of either edge the bar moves two steps that way, unless it is already at
    // that end.
    if (x >= viewWidth() - kEdgeColumns && value < mScrollBar->maximum())
        mScrollBar->setValue(value + 2);
    else if (x <= kEdgeColumns && value > mScrollBar->minimum())
        mScrollBar->setValue(value - 2);
    else
        return;
    // The pointer follows the edge it holds.
    const int edge = frameXOfColumn(columnOf(edgeSample));
    QCursor::setPos(mFrameWav->mapToGlobal(QPoint(edge, p.y())));
    mDragAnchor.setX(edge);
}

void MainWindow::autoScrollWhileMoving(uint32_t direction)
{
    const bool right = direction == 0;
    const QPoint anchor = mDragAnchor;
    const auto end = [this] { return columnOf(orderedRange(m_selectionStart, m_selectionEnd).second); };
    const int before = end();
    const int value = mScrollBar->value();
    // The scroll runs updateScrollRange, which sets the anchor's x to -1, so the anchor is saved
    // before and restored after.
    mScrollBar->setValue(right ? value + 2 : std::max(mScrollBar->minimum(), value - 2));
    mDragAnchor = anchor;  // the scroll update cleared it
    // The scroll's effect is measured on the selection end's column, capped at the frame width.
    const int shift = std::min(std::abs(end() - before), mFrameWav->width());
    if (shift == 0)
        return;
    // Against the motion, so the selection stays under the pointer.
    const QPoint pointer = mFrameWav->mapFromGlobal(QCursor::pos());
    const int left = frameXOfColumn(0);
    const int moved = std::clamp(pointer.x() + (right ? -shift : shift), left, left + viewWidth());
    QCursor::setPos(mFrameWav->mapToGlobal(QPoint(moved, pointer.y())));
    // The anchor moves with the pointer, so the next move's dx does not count the pointer warp as
    // a drag.
    mDragAnchor.rx() += moved - pointer.x();
}

void MainWindow::pageToDraggedSelection(uint32_t direction)
{
    const bool left = direction == 1;
    int column = 0;
    // Pages until the dragged edge's column is in view or the bar reaches that end.
    while (true) {
        const int value = mScrollBar->value();
        mScrollBar->setValue(left ? value - mScrollBar->pageStep() : value + mScrollBar->pageStep());
        const auto [lo, hi] = orderedRange(m_selectionStart, m_selectionEnd);
        column = columnOf(left ? lo : hi);
        if (column >= 0 && column <= viewWidth())
            break;
        if (left ? mScrollBar->value() <= mScrollBar->minimum()
                 : mScrollBar->value() >= mScrollBar->maximum())
            break;
    }
    // The anchor is put kEdgeColumns inside the edge, so the next move does not land in the
    // auto-scroll zone again.
    mDragAnchor.setX(frameXOfColumn(column) + (left ? kEdgeColumns : -kEdgeColumns));
}

// ---------------------------------------------------------------- mouse

void MainWindow::mousePressEvent(QMouseEvent* event)
{
    if (!mFrameWav->isEnabled())
        return;
    // From this window's coordinates to the frame's, the space every other pointer method uses.
    const QPoint p = mFrameWav->mapFrom(this, event->pos());
    qDebug().noquote() << QString("mouse[ %1 , %2 ] mFrame[ %3 , %4 ]")
                              .arg(p.x())
                              .arg(p.y())
                              .arg(mFrameWav->width())
                              .arg(mFrameWav->height());
    // No drag runs at a press: the anchor is cleared whole.
    mDragAnchor = kNoPoint;
    mRightClickPoint.setX(-1);
    // 2 means no direction yet; moveDragOfWholeSelection later sets 1 for left and 0 for right.
    mDragDirection = 2;
    if (!insideFrame(p))
        return;
    if (event->button() == Qt::LeftButton) {
        mPressPoint = p;
        // On the end zone (0) the press sets no anchor; mouseMoveEvent sets one from the start
        // column on the first move.
        if (mEdgeZone != 0)
            mDragAnchor = p;
        updateWaveCursor();
    } else if (event->button() == Qt::RightButton) {
        mRightClickPoint = p;
    }
}

bool MainWindow::moveDragOfWholeSelection(const QPoint& p)
{
    // The stored range is reloaded on each move, so dx is always counted from the anchor against
    // the stored position, not added on top of the last move.
    selectionFromSection(mSection);
    const int32_t width = m_selectionEnd - m_selectionStart;
    const int xs = columnOf(m_selectionStart);
    const int xe = columnOf(m_selectionEnd);
    const int w = viewWidth();
    // True when the selection is wider than the view on both sides; then an edge drag pages
    // instead of creeping.
    const bool spanning = xs < 0 && xe > w;
    m_selectionExists = true;
    const int maximum = mScrollBar->maximum();
    // Columns per bar step over the whole length; it is only tested for zero, which disables
    // auto-scroll.
    const int perStep = maximum == 0 ? 0 : (columnOf(mHorMaxZoom) - columnOf(0)) / maximum;

    if (mDragAnchor.x() == -1)
        mDragAnchor = p;
    const int dx = p.x() - mDragAnchor.x();
    const int32_t start = sampleAtPoint(kLeftWave, QPoint(frameXOfColumn(xs + dx), p.y()));
    const int32_t end = sampleAtPoint(kLeftWave, QPoint(frameXOfColumn(xe + dx), p.y()));
    const int32_t last = int32_t(std::max<int64_t>(0, int64_t(mHorMaxZoom) - 1));
    // The width is kept at either end. For example length 48000 (last 47999) and width 1000: a
    // drag past the end gives 46999..47999, and a drag before sample 1 gives 0..1000.
    if (start < 1) {
        m_selectionStart = 0;
        m_selectionEnd = width;
    } else if (end >= last) {
        m_selectionStart = last - width;
        m_selectionEnd = last;
    } else {
        m_selectionStart = start;
        m_selectionEnd = end;
    }

    // On a change of direction the anchor restarts at the pointer, so the reversal is measured
    // from where it began.
    if ((mDragDirection == 1 && dx >= 1) || (mDragDirection == 0 && dx < 0))
        mDragAnchor = p;
    mDragDirection = dx < 1 ? 1 : 0;

    if (perStep == 0)
        return false;
    const bool nearLeft = dx < 0 && xs + dx <= kEdgeColumns && m_selectionStart != 0;
    const bool nearRight = dx >= 1 && xe + dx >= w - kEdgeColumns && m_selectionEnd < last;
    if (!nearLeft && !nearRight)
        return false;
    // true tells mouseMoveEvent that paging has already repainted through the scroll bar.
    if (spanning) {
        pageToDraggedSelection(mDragDirection);
        return true;
    }
    autoScrollWhileMoving(mDragDirection);
    return false;
}

void MainWindow::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint p = mFrameWav->mapFrom(this, event->pos());
    // Without a left-button drag inside an enabled frame, only the pointer shape is updated.
    if (!insideFrame(p) || !(event->buttons() & Qt::LeftButton) || mLayers.empty() ||
        !mFrameWav->isEnabled()) {
        updateWaveCursor();
        return;
    }
    // Every drag makes a selection exist, even one of zero width.
    m_selectionExists = true;
    switch (mEdgeZone) {
    case 1:
        mDragAnchor = p;
        m_selectionStart = sampleAtPoint(painterIndexAt(p), p);
        autoScrollAtEdge(p, m_selectionStart);
        break;
    case 0:
        // The anchor is pinned at the start edge, so the release sees a drag and the start stays
        // fixed.
        mDragAnchor = QPoint(frameXOfColumn(columnOf(m_selectionStart)), p.y());
        m_selectionEnd = sampleAtPoint(painterIndexAt(p), p);
        autoScrollAtEdge(p, m_selectionEnd);
        break;
    case 2:
        // Paging to the selection repaints through the scroll bar.
        if (moveDragOfWholeSelection(p))
            return;
        break;
    // Zone 3, no Shift grip: a plain drag from the anchor set at the press. The end follows the
    // pointer and the start is re-read from the anchor each time.
    default:
        m_selectionEnd = sampleAtPoint(painterIndexAt(p), p);
        if (mDragAnchor.x() != -1)
            m_selectionStart = sampleAtPoint(painterIndexAt(mDragAnchor), mDragAnchor);
        break;
    }
    applySelectionToPainters();
    updateWaveCursor();
    update();
}

void MainWindow::mouseReleaseEvent(QMouseEvent* event)
{
    Q_UNUSED(event)
    if (mDragAnchor != kNoPoint) {
        assignAreaToSection();
        mDragAnchor = kNoPoint;
        m_beatShiftState = 0;
        updateShiftBeatButtonText();
    }
    mPressPoint = kNoPoint;
    mDragDirection = 2;
}

// ---------------------------------------------------------------- keys

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // As they stand after the event: on X11 pressing Shift reports no Shift.
    mKeyModifiers = modifiersAfterKeyEvent(*event);
    updateWaveCursor();
    const int key = event->key();
    const Qt::KeyboardModifiers modifiers = withoutKeypad(mKeyModifiers);
    if (isArrowKey(key) && modifiers == Qt::NoModifier) {
        // Left and Right move one bar step; Up and Down move one page.
        const int step = key == Qt::Key_Left    ? -1
                         : key == Qt::Key_Right ? 1
                         : key == Qt::Key_Up    ? -mScrollBar->pageStep()
                                                : mScrollBar->pageStep();
        mScrollBar->setValue(mScrollBar->value() + step);
    } else if (isArrowKey(key) && modifiers == Qt::ShiftModifier && !mLayers.empty()) {
        // The keyboard starts a drag by replaying a left press at the pointer, and mKeyDrag
        // remembers it for the Shift release.
        if (mDragAnchor == kNoPoint) {
            QMouseEvent press(QEvent::MouseButtonPress, mapFromGlobal(QCursor::pos()), Qt::LeftButton,
                              Qt::LeftButton, Qt::ShiftModifier);
            mousePressEvent(&press);
            mKeyDrag = true;
        }
        // The pointer moves 1 pixel per Left/Right and 10 per Up/Down. The move is then replayed
        // with the left button held.
        const int step = key == Qt::Key_Left ? -1 : key == Qt::Key_Right ? 1 : key == Qt::Key_Up ? -10 : 10;
        QCursor::setPos(QCursor::pos() + QPoint(step, 0));
        QMouseEvent move(QEvent::MouseMove, mapFromGlobal(QCursor::pos()), Qt::NoButton, Qt::LeftButton,
                         Qt::ShiftModifier);
        mouseMoveEvent(&move);
    } else if (key == Qt::Key_A && modifiers == Qt::ControlModifier) {
        selectAllSections(true);
        // Handled: a press that a control handed up travels no further, or
        // it would reach this handler a second time.
        event->accept();
    } else if (key == Qt::Key_A && modifiers == (Qt::ControlModifier | Qt::ShiftModifier)) {
        selectAllSections(false);
        event->accept();
    }
}

void MainWindow::keyReleaseEvent(QKeyEvent* event)
{
    mKeyModifiers = modifiersAfterKeyEvent(*event);
    updateWaveCursor();
    // With no modifier left the pointer shape is already back.
    if (withoutKeypad(mKeyModifiers) != Qt::NoModifier)
        return;
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat()) {
        // Playback toggles without taking the focus from the field in use.
        QWidget* focused = focusWidget();
        releasedBtnPlayLoop();
        if (focused) {
            focused->setFocus(Qt::OtherFocusReason);
            if (auto* edit = qobject_cast<QLineEdit*>(focused))
                edit->selectAll();
            else if (auto* spin = qobject_cast<QSpinBox*>(focused))
                spin->selectAll();
        }
    } else if (event->key() == Qt::Key_Shift && mKeyDrag) {
        // A keyboard drag ends with a synthesised release at the pointer, which runs the same
        // assignment as a mouse drag.
        if (mDragAnchor != kNoPoint) {
            QMouseEvent release(QEvent::MouseButtonRelease, mapFromGlobal(QCursor::pos()), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            mouseReleaseEvent(&release);
        }
        mKeyDrag = false;
    }
}
