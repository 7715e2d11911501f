// Waveform layers: the sample/column/row mappings against the plain
// formulas, what each layer paints into an image, the paint cycle, and the
// peak cache against minima and maxima taken straight from the samples.
#include "LyingFlac.h"
#include "MessageDialog.h"
#include "TestUtil.h"
#include "WavSeeker_libSndFile.h"
#include "wavPainterLayers.h"
#include "wavPainterSeeker.h"
#include "PeakSummary.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <gtest/gtest.h>
#include <sndfile.h>

#include <climits>
#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>

namespace {

// Every layer in these tests has this size. 630 columns make kTotal (6300) fall at 10 samples per
// column at zoom 1.
constexpr int kWidth = 630;
// An odd height. amplitudeToY(0) rounds to row 40, while the centre line the tests look for is at
// kHeight / 2, row 39.
constexpr int kHeight = 79;

// ------------------------------------------------------------- mappings

TEST(WavPainter, MappingsBetweenSamplesColumnsAndRows)
{
    // Says which of the three mappings a case calls.
    enum Kind { ToX, ToSample, ToY };
    struct Case {
        const char* what;
        uint32_t total;
        uint32_t zoom;
        double offset;
        Kind kind;
        double in;
        bool clamp;
        int out;
    };
    // Here 52,920,000 frames at 44.1 kHz. At the ceiling zoom its columns run far outside an int,
    // which the saturating cases need.
    const uint32_t twentyMinutes = 20 * 60 * 44100;
    // At zoom 1 and 44100 frames, a column is 70 samples: 22050 → 315, −4410 → −63, 66150 → 945.
    // At zoom 4 a page is 11025 samples, and offset 3 starts it at 33075, so 44100 lands on column
    // 630, one past the last. At the ceiling zoom, 630 × 42949672 columns overflow an int and must
    // saturate to INT_MAX / INT_MIN instead of wrapping.
    const Case cases[] = {
        {"middle at zoom 1", 44100, 1, 0.0, ToX, 22050, false, 315},
        {"middle clamped", 44100, 1, 0.0, ToX, 22050, true, 315},
        {"left of the view", 44100, 1, 0.0, ToX, -4410, false, -63},
        {"left of the view, clamped", 44100, 1, 0.0, ToX, -4410, true, 0},
        {"right of the view", 44100, 1, 0.0, ToX, 66150, false, 945},
        {"right of the view, clamped", 44100, 1, 0.0, ToX, 66150, true, kWidth - 1},
        {"end on the last page", 44100, 4, 3.0, ToX, 44100, false, kWidth},
        {"end on the last page, clamped", 44100, 4, 3.0, ToX, 44100, true, kWidth - 1},
        {"start of the last page", 44100, 4, 3.0, ToX, 33075, false, 0},
        {"before the last page, clamped", 44100, 4, 3.0, ToX, 22050, true, 0},
        {"no audio", 0, 1, 0.0, ToX, 22050, false, 0},
        {"no audio, clamped", 0, 1, 0.0, ToX, 22050, true, 0},
        {"zoom 0 counts as 1", 44100, 0, 0.0, ToX, 22050, false, 315},
        {"20 min at the ceiling zoom, end", twentyMinutes, 42949672, 0.0, ToX, twentyMinutes, false, INT_MAX},
        {"20 min at the ceiling zoom, last page start", twentyMinutes, 42949672, 42949671.0, ToX, 0, false,
         INT_MIN},
        {"20 min at the ceiling zoom, clamped", twentyMinutes, 42949672, 42949671.0, ToX, 0, true, 0},

        {"column back to the sample", 44100, 1, 0.0, ToSample, 315, false, 22050},
        {"left of the view", 44100, 1, 0.0, ToSample, -10, false, -700},
        {"left of the view, clamped", 44100, 1, 0.0, ToSample, -10, true, 0},
        {"right of the view", 44100, 1, 0.0, ToSample, 700, false, 49000},
        {"right of the view, clamped", 44100, 1, 0.0, ToSample, 700, true, 44099},
        {"last page right edge", 44100, 4, 3.0, ToSample, kWidth, false, 44100},
        {"last page right edge, clamped", 44100, 4, 3.0, ToSample, kWidth, true, 44099},
        {"last page left edge", 44100, 4, 3.0, ToSample, 0, false, 33075},
        {"no audio", 0, 1, 0.0, ToSample, 315, false, 0},
        {"no audio, clamped", 0, 1, 0.0, ToSample, 315, true, 0},
        {"20 min at the ceiling zoom, last column", twentyMinutes, 42949672, 42949671.0, ToSample, kWidth - 1,
         true, int(twentyMinutes - 1)},
        {"far right saturates", UINT32_MAX, 1, 0.0, ToSample, INT_MAX, false, INT_MAX},

        {"top", 44100, 1, 0.0, ToY, 1.0, false, 0},
        {"bottom", 44100, 1, 0.0, ToY, -1.0, false, kHeight},
        {"bottom, clamped", 44100, 1, 0.0, ToY, -1.0, true, kHeight - 1},
        {"centre", 44100, 1, 0.0, ToY, 0.0, false, 40},
        {"above the top, clamped", 44100, 1, 0.0, ToY, 1.5, true, 0},
        {"huge amplitude saturates", 44100, 1, 0.0, ToY, -1e30, false, INT_MAX},
    };
    // Each case gets a fresh layer with no reader. The mappings need only the total, zoom, offset
    // and size.
    for (const Case& c : cases) {
        wavPainterSeeker layer(nullptr, 0, c.total, c.zoom, c.offset);
        // The mappings read the widget's width and height, so the layer is sized before any call.
        layer.resize(kWidth, kHeight);
        int got = 0;
        switch (c.kind) {
        case ToX:
            // The input is held as a double so one table can carry samples, columns and
            // amplitudes. Here it is cut back to the integer type each call takes.
            got = layer.sampleToX(int64_t(c.in), c.clamp);
            break;
        case ToSample:
            got = layer.xToSample(int(c.in), c.clamp);
            break;
        case ToY:
            // Row = floor(h/2 − h·a/2 + 0.5). With h = 79: 1.0 → 0, 0.0 → 40, −1.0 → 79; a clamped
            // call keeps the result within 0 … 78.
            got = layer.amplitudeToY(c.in, c.clamp);
            break;
        }
        EXPECT_EQ(got, c.out) << c.what << " (kind " << c.kind << ")";
    }
}

// The zoom is capped by both the frame count and kZoomCeiling. A file of 0 frames still gets zoom
// 1, and 44100 frames stop at 44100.
TEST(WavPainter, ZoomLimitKeepsTheScrollRangeInsideAnInt)
{
    const std::pair<uint32_t, uint32_t> cases[] = {{0, 1},
                                                   {1, 1},
                                                   {44100, 44100},
                                                   {42949672, 42949672},
                                                   {20 * 60 * 44100, 42949672},
                                                   {UINT32_MAX, 42949672}};
    for (const auto& c : cases)
        EXPECT_EQ(wavPainter::maxZoomFor(c.first), c.second) << c.first;
    // 42949672 × 50 = 2,147,483,600, just under INT_MAX (2,147,483,647). The ceiling times 50 thus
    // stays inside an int.
    EXPECT_LE(int64_t(wavPainter::kZoomCeiling) * 50, int64_t(INT_MAX));
}

// The origin becomes the index of the position nearest the sample. A tie, as at 150 between 100
// and 200, goes to the later one. Past the last position, the last one is taken.
TEST(WavPainter, AccentOriginIsTheNearestPosition)
{
    const std::vector<uint32_t> positions = {100, 200, 300};
    const std::pair<uint32_t, int> cases[] = {{0, 0},   {100, 0}, {149, 0}, {150, 1}, {151, 1},
                                              {200, 1}, {249, 1}, {260, 2}, {300, 2}, {5000, 2}};
    // Constructor order is the positions, total samples, zoom, then offset. The layer keeps the
    // pointer, not a copy, so positions must outlive it.
    wavPainterMetaLine layer(&positions, 1000, 1, 0.0);
    for (const auto& c : cases) {
        layer.setAccentOriginBySample(c.first);
        EXPECT_EQ(layer.accentOrigin, c.second) << c.first;
    }
    const std::vector<uint32_t> none;
    // With an empty list there is nothing to be nearest to, and the origin becomes −1.
    layer.setData(&none);
    layer.setAccentOriginBySample(100);
    EXPECT_EQ(layer.accentOrigin, -1);
}

// ------------------------------------------------------ painted layers

// The layer rendered over a white image of its size.
QImage paintOnWhite(wavPainter& layer)
{
    // The image is the layer's size, so pixel coordinates are the layer's own columns and rows.
    QImage image(layer.size(), QImage::Format_RGB32);
    image.fill(Qt::white);
    // Only DrawChildren is passed, not the window-background flag. The white fill therefore shows
    // wherever the layer itself paints nothing.
    layer.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// 6300 samples over 630 columns: 10 samples per column at zoom 1.
constexpr uint32_t kTotal = 6300;

// Position i lies at sample 300i + 150, which is column 30i + 15. With period 4 and origin 5,
// every fourth marker counted from index 5 is red: indices 1, 5, 9 and 13, i.e. i % 4 == 1. The
// others are in the layer's colour.
TEST(WavPainterMetaLine, AccentsEveryPeriodFromTheOriginInRed)
{
    std::vector<uint32_t> positions;
    // There are 16 markers over 4800 samples, all inside the 6300 shown.
    for (uint32_t i = 0; i < 16; ++i)
        positions.push_back(300 * i + 150);  // columns 15, 45, ...
    wavPainterMetaLine layer(&positions, kTotal, 1, 0.0);
    layer.resize(kWidth, kHeight);
    layer.layerColor = Qt::blue;
    layer.accentPeriod = 4;
    // The origin is an index into positions, not a sample.
    layer.accentOrigin = 5;
    const QImage image = paintOnWhite(layer);
    for (size_t i = 0; i < positions.size(); ++i) {
        const bool red = i % 4 == 1;
        // Each marker is checked at mid-height and on the top row, so the accent colours the whole
        // line and not just a tick.
        EXPECT_EQ(at(image, int(30 * i + 15), kHeight / 2), red ? QColor(Qt::red) : QColor(Qt::blue)) << i;
        EXPECT_EQ(at(image, int(30 * i + 15), 0), red ? QColor(Qt::red) : QColor(Qt::blue)) << i;
    }
    // The column right after marker 0 stays white, so a line is exactly one column wide.
    EXPECT_EQ(at(image, 16, kHeight / 2), QColor(Qt::white));
}

TEST(WavPainterMetaLine, MarkersSharingAColumnGetTheBlackTriangle)
{
    // Samples 3000 and 3004 both fall in column 300, since 10 samples make a column. That column
    // gets the black triangle spanning columns 299 … 301 and rows 0 … 2, whether or not lines are
    // drawn.
    const std::vector<uint32_t> positions = {1000, 3000, 3004};  // columns 100, 300, 300
    for (bool lines : {true, false}) {
        wavPainterMetaLine layer(&positions, kTotal, 1, 0.0);
        layer.resize(kWidth, kHeight);
        layer.layerColor = Qt::blue;
        layer.drawLines = lines;
        const QImage image = paintOnWhite(layer);
        EXPECT_EQ(at(image, 300, 0), QColor(Qt::black)) << lines;
        EXPECT_EQ(at(image, 299, 0), QColor(Qt::black)) << lines;
        EXPECT_EQ(at(image, 301, 0), QColor(Qt::black)) << lines;
        EXPECT_EQ(at(image, 300, 2), QColor(Qt::black)) << lines;
        // Column 100 holds a single marker: a line in the layer colour when drawLines is on, and
        // nothing when it is off.
        EXPECT_EQ(at(image, 100, 0), lines ? QColor(Qt::blue) : QColor(Qt::white)) << lines;
        EXPECT_EQ(at(image, 300, kHeight / 2), lines ? QColor(Qt::blue) : QColor(Qt::white)) << lines;
    }
}

// At zoom 4 a page is 1575 samples. Offset 3 shows 4725 … 6300, where the end maps to column 630
// and is drawn on 629. Offset 2 puts the end at column 1260, and offset 2.5 puts it at column 945.
// Both lie off the view, so nothing is drawn.
TEST(WavPainterMetaLine, AMarkerAtTheEndShowsOnTheLastColumnOfTheLastPageOnly)
{
    const std::vector<uint32_t> positions = {kTotal};
    struct Case {
        double offset;
        bool drawn;
    };
    // The offsets 2.0 and 2.5 are earlier pages. A marker at the very end must not be pulled onto
    // their last column.
    for (const Case& c : {Case {3.0, true}, Case {2.0, false}, Case {2.5, false}}) {
        wavPainterMetaLine layer(&positions, kTotal, 4, c.offset);
        layer.resize(kWidth, kHeight);
        layer.layerColor = Qt::blue;
        const QImage image = paintOnWhite(layer);
        EXPECT_EQ(at(image, kWidth - 1, kHeight / 2), c.drawn ? QColor(Qt::blue) : QColor(Qt::white))
            << c.offset;
    }
}

// True only if no pixel differs from white. A single stray pixel fails it.
bool allWhite(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (at(image, x, y) != QColor(Qt::white))
                return false;
    return true;
}

// Background and centre line are made transparent, so any ink left would have to come from the
// data. A null list must behave like an empty one.
TEST(WavPainterLayers, EmptyListsDrawNothing)
{
    const std::vector<uint32_t> noPositions;
    const std::vector<wavPainterMetaLineDur::Region> noRegions;
    std::vector<std::unique_ptr<wavPainter>> layers;
    layers.emplace_back(new wavPainterMetaLine(&noPositions, kTotal, 1, 0.0));
    layers.emplace_back(new wavPainterMetaLine(nullptr, kTotal, 1, 0.0));
    layers.emplace_back(new wavPainterMetaLineDur(&noRegions, kTotal, 1, 0.0));
    layers.emplace_back(new wavPainterMetaLineDur(nullptr, kTotal, 1, 0.0));
    // A selecter with neither selection nor mark made visible paints nothing either.
    layers.emplace_back(new wavPainterSelecter(kTotal, 1, 0.0));
    for (size_t i = 0; i < layers.size(); ++i) {
        layers[i]->resize(kWidth, kHeight);
        layers[i]->layerColor = Qt::red;
        layers[i]->backgroundColor = Qt::transparent;
        layers[i]->centerLineColor = Qt::transparent;
        EXPECT_TRUE(allWhite(paintOnWhite(*layers[i]))) << i;
    }
}

// Leftmost column with label ink (darker than the region's grey) in the
// rows where labels are written.
int firstLabelColumn(const QImage& image)
{
    // The scan runs column by column from the left and looks only at rows kHeight − 20 … kHeight −
    // 4. A red channel under 180 is darker than the region's grey of 220, so the grey fill itself
    // is not taken for ink.
    for (int x = 0; x < image.width(); ++x)
        for (int y = kHeight - 20; y < kHeight - 3; ++y)
            if (at(image, x, y).red() < 180)
                return x;
    return -1;
}

// At zoom 2 a page is 3150 samples, and offset 0.5 starts it at 1575, giving 5 samples per column.
// A region from 2100 starts at column 105; its label is expected at 107 and its grey at 110. A
// region from 3150 starts at column 315. A region from 0 starts left of the view, so its label and
// fill begin at the edge: columns 2 and 5.
TEST(WavPainterMetaLineDur, RegionsCutByTheViewAreMarkedAndLabelledFromTheEdge)
{
    // Zoom 2 from half a width in: the view shows samples 1575 .. 4725.
    struct Case {
        const char* what;
        uint32_t start, end;
        bool cutLeft, cutRight;
        int labelColumn;
        int triangleColumn;
    };
    // A cut end is marked in black at the top of the view's edge: columns 0 (rows 0 and 2) and 626
    // … 629.
    const Case cases[] = {
        {"cut on the left", 0, 3780, true, false, 2, 5},
        {"inside", 2100, 3780, false, false, 107, 110},
        {"cut on the right", 3150, 6000, false, true, 317, 320},
    };
    for (const Case& c : cases) {
        const std::vector<wavPainterMetaLineDur::Region> regions = {{c.start, c.end, "Main A", 3}};
        // Constructor order is the regions, total samples, zoom, then offset. The layer reads
        // through the pointer.
        wavPainterMetaLineDur layer(&regions, kTotal, 2, 0.5);
        layer.resize(kWidth, kHeight);
        layer.layerColor = Qt::red;
        layer.backgroundColor = Qt::white;
        const QImage image = paintOnWhite(layer);
        EXPECT_EQ(at(image, 0, 0) == QColor(Qt::black), c.cutLeft) << c.what;
        EXPECT_EQ(at(image, 0, 2) == QColor(Qt::black), c.cutLeft) << c.what;
        EXPECT_EQ(at(image, kWidth - 1, 0) == QColor(Qt::black), c.cutRight) << c.what;
        EXPECT_EQ(at(image, kWidth - 4, 0) == QColor(Qt::black), c.cutRight) << c.what;
        // The grey checked here is the region's fill, taken a few columns inside its start, at
        // mid-height.
        EXPECT_EQ(at(image, c.triangleColumn, kHeight / 2), QColor(220, 220, 220)) << c.what;
        const int label = firstLabelColumn(image);
        // Font rendering may shift the first inked pixel, so the label may start up to two columns
        // right of the expected one.
        EXPECT_GE(label, c.labelColumn) << c.what;
        EXPECT_LE(label, c.labelColumn + 2) << c.what;
    }

    // Fully outside the view: nothing at all.
    const std::vector<wavPainterMetaLineDur::Region> outside = {{0, 1000, "Intro 1", 0}};
    // Samples 0 … 1000 end before the view's first sample, 1575.
    wavPainterMetaLineDur layer(&outside, kTotal, 2, 0.5);
    layer.resize(kWidth, kHeight);
    EXPECT_TRUE(allWhite(paintOnWhite(layer)));
}

// Regions of 0 … 3150 and 3150 … 6300 meet at column 315. The highlight matches the second
// exactly, so index 1 is the one highlighted.
TEST(WavPainterMetaLineDur, TheHighlightedRegionIsPinkWithItsLabelInTheLayerColour)
{
    const std::vector<wavPainterMetaLineDur::Region> regions = {{0, 3150, "Intro 1", 0},
                                                                {3150, 6300, "Main A", 3}};
    wavPainterMetaLineDur layer(&regions, kTotal, 1, 0.0);
    layer.resize(kWidth, kHeight);
    layer.layerColor = Qt::red;
    layer.highlightEnabled = true;
    layer.highlightStart = 3150;
    layer.highlightEnd = 6300;
    QImage image = paintOnWhite(layer);
    // highlightedIndex is set during the paint, so it is checked after rendering.
    EXPECT_EQ(layer.highlightedIndex, 1);
    // Column 320 lies inside the highlighted region and gets the pink fill; column 5 keeps the
    // plain grey.
    EXPECT_EQ(at(image, 320, kHeight / 2), QColor(255, 200, 200));
    EXPECT_EQ(at(image, 5, kHeight / 2), QColor(220, 220, 220));

    // Turning the highlight off must both reset the index to −1 and bring back the grey.
    layer.highlightEnabled = false;
    image = paintOnWhite(layer);
    EXPECT_EQ(layer.highlightedIndex, -1);
    EXPECT_EQ(at(image, 320, kHeight / 2), QColor(220, 220, 220));
}

TEST(WavPainterLayers, SelectionMarkCaptionAndPlayLine)
{
    // Samples 2000 … 4000 are columns 200 … 399: the selection is drawn with its ends swapped back
    // into order and its end column excluded (400 is white).
    wavPainterSelecter selecter(kTotal, 1, 0.0);
    selecter.resize(kWidth, kHeight);
    selecter.selectionVisible = true;
    selecter.selectionStart = 4000;  // ends in either order
    selecter.selectionEnd = 2000;
    selecter.markVisible = true;
    selecter.markStart = 5000;
    // The mark runs from column 500 to far past the audio's end, and its drawing must stop at the
    // view's last column.
    selecter.markEnd = 7000000;  // far past the end
    QImage image = paintOnWhite(selecter);
    // Blue around 128 is yellow blended half over the white: (255, 255, 0) and (255, 255, 255)
    // average to about (255, 255, 128).
    const QColor halfYellow = at(image, 300, kHeight - 1);
    EXPECT_EQ(halfYellow.red(), 255);
    EXPECT_EQ(halfYellow.green(), 255);
    EXPECT_NEAR(halfYellow.blue(), 128, 1);
    EXPECT_EQ(at(image, 199, kHeight - 1), QColor(Qt::white));
    EXPECT_EQ(at(image, 400, kHeight - 1), QColor(Qt::white));
    // The mark sits in the upper half. At its last column, row 0 is tinted, while the row just
    // below the middle stays white.
    const QColor halfRed = at(image, kWidth - 1, 0);
    EXPECT_EQ(halfRed.red(), 255);
    EXPECT_NEAR(halfRed.green(), 160, 1);
    EXPECT_EQ(at(image, kWidth - 1, kHeight / 2 + 1), QColor(Qt::white));

    // Constructor order is total samples, zoom, then offset; the position is set directly in
    // columns.
    wavPainterLocation location(kTotal, 1, 0.0);
    location.resize(kWidth, kHeight);
    location.layerColor = Qt::green;
    location.locationX = 123;
    image = paintOnWhite(location);
    // The location line runs the full height of column 123, and column 124 stays white.
    EXPECT_EQ(at(image, 123, 0), QColor(Qt::green));
    EXPECT_EQ(at(image, 123, kHeight - 1), QColor(Qt::green));
    EXPECT_EQ(at(image, 124, kHeight / 2), QColor(Qt::white));

    wavPainterText caption("section assigned", kTotal, 1, 0.0);
    caption.resize(kWidth, kHeight);
    caption.layerColor = Qt::darkGray;
    image = paintOnWhite(caption);
    // The caption is drawn near the top left: there is ink somewhere in columns 10 … 129 of rows 0
    // … 13, and none from row 20 down.
    EXPECT_FALSE(allWhite(image.copy(10, 0, 120, 14)));
    EXPECT_TRUE(allWhite(image.copy(0, 20, kWidth, kHeight - 20)));
}

// Counts rebuilds, so the paint cycle can be watched.
class CountingLayer : public wavPainter {
public:
    // The layer has the usual 10 samples per column but no data. Only the paint cycle around
    // rebuild is watched.
    CountingLayer() : wavPainter(kTotal, 1, 0.0) { }
    // The override replaces the base rebuild entirely, so a paint draws only the background and
    // centre line.
    void rebuild() override { ++rebuilds; }
    int rebuilds = 0;
};

// A paint must skip the rebuild unless dirty is set. It must draw nothing while suspended, and
// draw no background when drawBackgroundEnabled is off.
TEST(WavPainter, PaintRebuildsOnlyWhenDirtyAndHonoursItsFlags)
{
    CountingLayer layer;
    layer.resize(kWidth, kHeight);
    layer.backgroundColor = Qt::black;
    layer.centerLineColor = Qt::red;

    // While suspended the paint leaves the image white and does not rebuild. dirty stays set, so
    // the first paint after resuming rebuilds.
    layer.suspended = true;
    EXPECT_TRUE(allWhite(paintOnWhite(layer)));
    EXPECT_EQ(layer.rebuilds, 0);
    EXPECT_TRUE(layer.dirty);

    // The first paint after resuming rebuilds once and clears dirty. It draws the black background
    // and a red centre line across the full width at kHeight / 2.
    layer.suspended = false;
    QImage image = paintOnWhite(layer);
    EXPECT_EQ(layer.rebuilds, 1);
    EXPECT_FALSE(layer.dirty);
    // The layer has mouse tracking on, which the forwarding of moves below relies on.
    EXPECT_TRUE(layer.hasMouseTracking());
    EXPECT_EQ(at(image, 5, 5), QColor(Qt::black));
    EXPECT_EQ(at(image, 5, kHeight / 2), QColor(Qt::red));
    EXPECT_EQ(at(image, kWidth - 1, kHeight / 2), QColor(Qt::red));

    // A repaint with dirty clear draws from what was built and does not rebuild.
    paintOnWhite(layer);
    EXPECT_EQ(layer.rebuilds, 1);

    // Setting dirty by hand forces the next paint to rebuild. A transparent centre line leaves
    // that row in the background colour.
    layer.centerLineColor = Qt::transparent;
    layer.dirty = true;
    image = paintOnWhite(layer);
    EXPECT_EQ(layer.rebuilds, 2);
    EXPECT_EQ(at(image, 5, kHeight / 2), QColor(Qt::black));

    // With the background off and the centre line transparent, nothing at all reaches the image.
    layer.drawBackgroundEnabled = false;
    EXPECT_TRUE(allWhite(paintOnWhite(layer)));
}

// Records the mouse moves that reach it.
class Container : public QWidget {
public:
    // One recorded move: its position in the container's coordinates, the button that changed, the
    // buttons held and the modifiers.
    struct Move {
        QPointF pos;
        Qt::MouseButton button;
        Qt::MouseButtons buttons;
        Qt::KeyboardModifiers modifiers;
    };
    std::vector<Move> moves;

protected:
    // Only moves are recorded, so any other event that arrives does not count.
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // localPos is the position in the receiving widget's coordinates, here the container's.
        moves.push_back({e->localPos(), e->button(), e->buttons(), e->modifiers()});
    }
};

// A move inside a layer placed at (12, 30) must reach its parent container shifted by that offset,
// with its buttons and modifiers unchanged.
TEST(WavPainter, MouseMovesReachTheContainerInItsCoordinates)
{
    Container container;
    container.resize(800, 200);
    // The container is the parent passed last to the constructor, and it receives the forwarded
    // moves.
    wavPainterSelecter layer(kTotal, 1, 0.0, &container);
    layer.setGeometry(12, 30, kWidth, kHeight);
    // The event's arguments are the local position, the window position, the screen position, the
    // button, the held buttons and the modifiers.
    QMouseEvent move(QEvent::MouseMove, QPointF(5, 7), QPointF(5, 7), QPointF(105, 107), Qt::NoButton,
                     Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&layer, &move);
    ASSERT_EQ(container.moves.size(), 1u);
    // The point (5, 7) in the layer plus the layer's place (12, 30) gives (17, 37) in the
    // container.
    EXPECT_EQ(container.moves[0].pos, QPointF(17, 37));
    EXPECT_EQ(container.moves[0].button, Qt::NoButton);
    EXPECT_EQ(container.moves[0].buttons, Qt::LeftButton);
    EXPECT_EQ(container.moves[0].modifiers, Qt::ShiftModifier);

    // A layer without a parent has nowhere to forward to. Sending it the same move must simply
    // return.
    wavPainterSelecter orphan(kTotal, 1, 0.0);  // no container: nothing to reach
    QApplication::sendEvent(&orphan, &move);
}

// ---------------------------------------------------------- peak cache

// A 16-bit WAV file of `frames` frames; sample(channel, frame) in -1 .. 1.
struct TestWav {
    std::vector<std::vector<int16_t>> channels;  // per channel, the samples written

    // The frames are written interleaved, frame by frame and channel within frame, as libsndfile
    // expects. Each channel's values are also kept for the reference peaks. The function gets
    // (channel, frame).
    TestWav(const QString& path, int channelCount, int frames, const std::function<double(int, int)>& sample)
        : channels(size_t(channelCount))
    {
        std::vector<int16_t> interleaved;
        for (int i = 0; i < frames; ++i)
            for (int c = 0; c < channelCount; ++c) {
                // Scaling by 32767 keeps ±1.0 inside the 16-bit range; lround rounds to the
                // nearest step.
                const int16_t v = int16_t(std::lround(sample(c, i) * 32767.0));
                channels[size_t(c)].push_back(v);
                interleaved.push_back(v);
            }
        // Zero-initialised, as sf_open in write mode needs, with only rate, channels and format
        // set.
        SF_INFO info {};
        info.samplerate = 44100;
        info.channels = channelCount;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        // A failed open is reported without stopping. The test then finds a reader of no length,
        // or peaks that differ.
        SNDFILE* f = sf_open(path.toLocal8Bit().constData(), SFM_WRITE, &info);
        EXPECT_NE(f, nullptr);
        if (f) {
            EXPECT_EQ(sf_writef_short(f, interleaved.data(), frames), frames);
            sf_close(f);
        }
    }
};

// Distinct, asymmetric shapes per channel make a mix-up of channels show in the peaks. Channel 0
// is a 440 Hz sine of amplitude 0.8; channel 1 is a 97 Hz sine of 0.3 shifted down by 0.2, so it
// runs −0.5 … 0.1.
double testSignal(int channel, int frame)
{
    const double t = frame / 44100.0;
    switch (channel) {
    case 0:
        return 0.8 * std::sin(2 * M_PI * 440.0 * t);
    case 1:
        return 0.3 * std::sin(2 * M_PI * 97.0 * t) - 0.2;
    default:
        // Channels past 1 are constant: even ones −0.95, odd ones 0.95.
        return channel % 2 ? 0.95 : -0.95;
    }
}

// The expected cache, from `n` samples given by `sample` (frames past
// their end are silence, NaN samples count for nothing): each column spans
// the frames from the previous to the next column; with `blocks`, a span
// of PeakSummary::kMinSpan frames or more is taken as whole blocks, its
// ends moved to the nearest block boundary. Unread columns are full
// height; so are columns with no sample at all (n < 0).
std::vector<std::pair<int, int>> referencePeaksOf(const std::function<double(int64_t)>& sample, int64_t n,
                                                  uint32_t total, uint32_t zoom, double offset, int width,
                                                  int height, bool blocks = false)
{
    // The same rounding as amplitudeToY, clamped into the image: 1.0 → row 0, and −1.0 → row h −
    // 1.
    const auto row = [height](double v) {
        const int y = int(std::floor(height / 2.0 - height * v / 2.0 + 0.5));
        return std::max(0, std::min(y, height - 1));
    };
    // This is the samples per view width. At zoom 1 with 6300 samples and 630 columns it is 6300,
    // or 10 per column.
    const double spw = double(total) / zoom;
    // A negative n stands for no samples at all. Every column then stays full height and sample is
    // never called.
    const bool any = n >= 0;
    n = std::max<int64_t>(n, 0);
    std::vector<std::pair<int, int>> out;
    for (int x = 0; x < width; ++x) {
        // Frame indices are clamped into 0 … total − 1, so edge columns never ask for frames
        // outside the view's total.
        const auto frame = [&](double v) {
            return std::max<int64_t>(0, std::min<int64_t>(int64_t(v), int64_t(total) - 1));
        };
        // A column spans from its left neighbour to its right neighbour. With 6300 samples over
        // 630 columns, column 10 takes frames ceil(9 / 630 × 6300) = 90 to floor(11 / 630 × 6300)
        // = 110.
        const int64_t a = frame(std::ceil(((x - 1.0) / width + offset) * spw));
        const int64_t b = frame(std::floor(((x + 1.0) / width + offset) * spw));
        // When a column covers less than a frame, the ceiling can pass the floor, for example a =
        // 101 and b = 100. The absolute value still makes it read one frame, from a.
        const int64_t count = std::llabs(b - a);
        int64_t from = a, to = a + count;
        const int64_t block = PeakSummary::kBlock;
        // Only spans of at least kMinSpan frames are taken from whole blocks. Shorter ones are
        // read sample by sample, as the layer reads them.
        if (blocks && count >= PeakSummary::kMinSpan) {
            // The start moves to the nearest block boundary. With 256-frame blocks, a = 300 gives
            // (300 + 128) / 256 × 256 = 256.
            from = (a + block / 2) / block * block;
            // The end is rounded the same way, but kept at least one block past the start, so a
            // long span never ends up covering no block.
            to = std::max(from / block + 1, (a + count + block / 2) / block) * block;
            // Past the samples there is nothing to take from blocks. The silence beyond them is
            // added below.
            to = std::min(to, n);
        }
        // The extremes start inverted. A column that reads nothing keeps low = 1 and high = −1,
        // which come out as rows (0, h − 1): a full-height column.
        double low = 1.0, high = -1.0;
        for (int64_t i = from; any && i < to; ++i) {
            // A NaN sample fails both comparisons below, so it moves neither extreme. That is how
            // NaNs count for nothing.
            const double v = i < n ? sample(i) : 0.0;
            if (v < low)
                low = v;
            if (v > high)
                high = v;
        }
        // When any frame of the span lies past the samples, that part is silence, and 0 joins the
        // extremes.
        if (any && count > 0 && a + count > n) {
            low = std::min(low, 0.0);
            high = std::max(high, 0.0);
        }
        // row(low) is the larger row number, so each pair is (bottom, top) on screen.
        out.push_back({row(low), row(high)});
    }
    return out;
}

// The same for 16-bit samples (none: no samples at all).
std::vector<std::pair<int, int>> referencePeaks(const std::vector<int16_t>* samples, uint32_t total,
                                                uint32_t zoom, double offset, int width, int height,
                                                bool blocks = false)
{
    // Dividing by 32768 matches libsndfile's default scaling when it reads 16-bit samples as
    // floats.
    const auto sample = [samples](int64_t i) { return (*samples)[size_t(i)] / 32768.0; };
    // A null vector becomes n = −1: no samples, so every column is full height.
    return referencePeaksOf(sample, samples ? int64_t(samples->size()) : -1, total, zoom, offset, width,
                            height, blocks);
}

// Index of the first differing column, or -1.
int firstDifference(const std::vector<std::pair<int, int>>& a, const std::vector<std::pair<int, int>>& b)
{
    // When the lengths differ, the first index present in only one of the two is returned.
    if (a.size() != b.size())
        return int(std::min(a.size(), b.size()));
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return int(i);
    return -1;
}

// Each test gets its own temporary folder. path gives a QString, and wpath the wide form the
// reader takes.
class WavPainterSeekerTest : public ::testing::Test {
protected:
    testutil::TempDir dir;
};

TEST_F(WavPainterSeekerTest, PeaksAreTheExtremesOfEachColumnsSpan)
{
    const int frames = 44100;
    const TestWav wav(dir.path("sine.wav"), 2, frames, testSignal);
    WavSeeker_libSndFile reader(dir.wpath("sine.wav"));
    ASSERT_EQ(reader.length(), frames);
    struct View {
        uint32_t zoom;
        double offset;
    };
    // The same peaks with the file's block summary (44100 frames end in a
    // partial block): whole blocks come from it, the ends are read.
    const std::shared_ptr<const PeakSummary> summary = PeakSummary::build(reader);
    ASSERT_TRUE(summary);
    // Every view is built twice: with no summary, and with the file's summary. Both must match the
    // exact reference. At this length no column reaches kMinSpan, so the summary may change
    // nothing.
    for (const auto& blocks : {std::shared_ptr<const PeakSummary>(), summary}) {
        for (const View v :
             {View {1, 0.0}, View {7, 0.0}, View {7, 3.25}, View {7, 6.0}, View {44100, 1234.0}}) {
            for (uint8_t channel : {0, 1}) {
                wavPainterSeeker layer(&reader, channel, frames, v.zoom, v.offset);
                layer.setSummary(blocks);
                layer.resize(kWidth, kHeight);
                // rebuild is called directly, without a paint, so only the peaks are compared.
                layer.rebuild();
                const auto expected =
                    referencePeaks(&wav.channels[channel], frames, v.zoom, v.offset, kWidth, kHeight);
                EXPECT_EQ(firstDifference(layer.peaks, expected), -1)
                    << "zoom " << v.zoom << " offset " << v.offset << " channel " << int(channel)
                    << (blocks ? " with the summary" : "");
            }
        }
    }
    // A view longer than the file: the frames past its end are silence.
    wavPainterSeeker longer(&reader, 0, 2 * frames, 1, 0.0);
    longer.setSummary(summary);
    longer.resize(kWidth, kHeight);
    longer.rebuild();
    wavPainterSeeker direct(&reader, 0, 2 * frames, 1, 0.0);
    direct.resize(kWidth, kHeight);
    direct.rebuild();
    EXPECT_EQ(firstDifference(longer.peaks, direct.peaks), -1);

    // Twenty seconds: at these views a column spans more than
    // PeakSummary::kMinSpan frames, and the summary's blocks stand for them,
    // the span's ends at the nearest block boundaries; zoomed in closer the
    // spans are read again.
    const int longFrames = 20 * 44100;
    // At 882,000 frames, zoom 1 gives columns of 1400 frames, whose spans cover 2800.
    const TestWav longWav(dir.path("long.wav"), 2, longFrames, testSignal);
    WavSeeker_libSndFile longReader(dir.wpath("long.wav"));
    const std::shared_ptr<const PeakSummary> longSummary = PeakSummary::build(longReader);
    ASSERT_TRUE(longSummary);
    for (const View v : {View {1, 0.0}, View {2, 0.5}, View {3, 2.0}, View {20, 7.5}}) {
        for (uint8_t channel : {0, 1}) {
            wavPainterSeeker layer(&longReader, channel, longFrames, v.zoom, v.offset);
            layer.setSummary(longSummary);
            layer.resize(kWidth, kHeight);
            // This counter of frames read on the GUI thread shows whether the layer read audio or
            // took only blocks.
            const uint64_t readBefore = viewFramesReadOnGuiThread();
            layer.rebuild();
            // A span covers two columns' worth of frames, from the left neighbour to the right
            // one. This reproduces the layer's own choice between blocks and reading.
            const bool fromBlocks = 2.0 * longFrames / v.zoom / kWidth >= PeakSummary::kMinSpan;
            // The counter stays unchanged exactly when the spans come from blocks; closer views
            // must read.
            EXPECT_EQ(viewFramesReadOnGuiThread() == readBefore, fromBlocks) << "zoom " << v.zoom;
            const auto expected = referencePeaks(&longWav.channels[channel], longFrames, v.zoom, v.offset,
                                                 kWidth, kHeight, true);
            EXPECT_EQ(firstDifference(layer.peaks, expected), -1)
                << "zoom " << v.zoom << " offset " << v.offset << " channel " << int(channel);
        }
    }

    // At one frame per width a column's span is a frame at most; the one
    // whose span ends on the same frame it starts at reads nothing.
    wavPainterSeeker deep(&reader, 0, frames, 44100, 100.0);
    // At zoom 44100 the view is one frame wide, and offset 100 shows frames 100 … 101 over 630
    // columns.
    deep.resize(kWidth, kHeight);
    deep.rebuild();
    // Column 1 spans from ceil(100 + 0) to floor(100 + 2/630), frame 100 to frame 100. That count
    // of 0 reads nothing and leaves the column full height.
    EXPECT_EQ(deep.peaks[1], std::make_pair(0, kHeight - 1));
    // Column 2 gets a = 101 and b = 100. The absolute difference of 1 reads frame 101, so it has
    // real extremes.
    EXPECT_NE(deep.peaks[2], std::make_pair(0, kHeight - 1));
}

TEST_F(WavPainterSeekerTest, ACutOffFileDrawsAsADirectReadDoesWithTheSummary)
{
    // A file cut off inside its samples (its header still names them all),
    // and one cut inside its header: the view keeps the length it was given.
    const int frames = 20000;
    // The header still announces all 20000 frames after the cut, and each view keeps that total.
    const QString path = dir.path("cut.wav");
    {
        const TestWav wav(path, 2, frames, testSignal);
    }
    // A 16-bit stereo frame is 4 bytes after a 44-byte header. The first size keeps 12345 whole
    // frames plus half of one; the second, 30 bytes, ends inside the header.
    for (const qint64 keep : {qint64(44 + 4 * 12345 + 2), qint64(30)}) {
        QFile file(path);
        // QFile::resize truncates the file in place.
        ASSERT_TRUE(file.resize(keep));
        WavSeeker_libSndFile reader(dir.wpath("cut.wav"));
        const auto summary = PeakSummary::build(reader);
        // A summary is only built when the reader finds frames. Whether it exists or not, the
        // views must draw alike.
        EXPECT_EQ(bool(summary), reader.length() > 0) << keep;
        for (const double offset : {0.0, 1.5}) {
            // Channel 1 at zoom 2 is taken, at offsets 0.0 and 1.5, the latter reaching the cut
            // and the silence past it.
            wavPainterSeeker direct(&reader, 1, frames, 2, offset);
            wavPainterSeeker summarised(&reader, 1, frames, 2, offset);
            summarised.setSummary(summary);
            for (wavPainterSeeker* layer : {&direct, &summarised}) {
                layer->resize(kWidth, kHeight);
                layer->rebuild();
            }
            EXPECT_EQ(firstDifference(summarised.peaks, direct.peaks), -1) << keep << " at " << offset;
        }
    }

    // Long spans over a file cut off inside its samples: the blocks there
    // are, and silence past them.
    const int longFrames = 600000;
    // Here 600,000 frames give columns of about 950 frames at zoom 1, long enough for blocks.
    const QString longPath = dir.path("cutlong.wav");
    std::vector<int16_t> kept;
    {
        const TestWav wav(longPath, 2, longFrames, testSignal);
        // A copy of channel 0 is taken before the writer goes out of scope, then cut to what the
        // file keeps.
        kept = wav.channels[0];
    }
    // Cut after 345,678 frames, the file stops part way through the view.
    const int keepFrames = 345678;
    kept.resize(size_t(keepFrames));
    QFile file(longPath);
    // The same header-plus-4-bytes-per-frame arithmetic as above.
    ASSERT_TRUE(file.resize(44 + 4 * qint64(keepFrames)));
    WavSeeker_libSndFile reader(dir.wpath("cutlong.wav"));
    const auto summary = PeakSummary::build(reader);
    ASSERT_TRUE(summary);
    // The summary covers only the frames actually there, not the count in the header.
    EXPECT_EQ(summary->frames(), keepFrames);
    wavPainterSeeker layer(&reader, 0, longFrames, 1, 0.0);
    layer.setSummary(summary);
    layer.resize(kWidth, kHeight);
    layer.rebuild();
    // The reference takes the kept samples as blocks, then silence up to the view's total of
    // 600,000.
    EXPECT_EQ(firstDifference(layer.peaks, referencePeaks(&kept, longFrames, 1, 0.0, kWidth, kHeight, true)),
              -1);
}

// A short file is summarised during the call itself, so the lookup is never pending. The cache
// keeps the result under its path and hands back the same shared pointer until the file on disk
// changes.
TEST_F(WavPainterSeekerTest, AShortFilesOverviewIsReadAtOnceAndKeptUntilTheFileChanges)
{
    const int frames = 3000;
    const QString path = dir.path("take.wav");
    {
        const TestWav wav(path, 2, frames, testSignal);
    }
    PeakSummaryCache cache;
    WavSeeker_libSndFile first(dir.wpath("take.wav"));
    // The lookup returns the summary if there is one, and a pending flag for one still being read
    // elsewhere.
    const PeakSummaryCache::Lookup a = cache.summaryOf(path, first);
    ASSERT_TRUE(a.summary);
    EXPECT_FALSE(a.pending);
    EXPECT_EQ(a.summary->frames(), frames);
    WavSeeker_libSndFile again(dir.wpath("take.wav"));
    const uint64_t readBefore = viewFramesReadOnGuiThread();
    // The second reader's frames are never read: the cache recognises the unchanged file by its
    // path.
    EXPECT_EQ(cache.summaryOf(path, again).summary, a.summary) << "the same file is not read again";
    EXPECT_EQ(viewFramesReadOnGuiThread(), readBefore);

    // Rewritten with other samples of the same size (a new file under the
    // name, as a save does): a new overview with the new extremes.
    QFile::remove(path);
    {
        const TestWav wav(path, 2, frames, [](int, int) { return 0.5; });
    }
    WavSeeker_libSndFile rewritten(dir.wpath("take.wav"));
    const auto b = cache.summaryOf(path, rewritten).summary;
    ASSERT_TRUE(b);
    EXPECT_NE(b, a.summary);
    double low = 1.0, high = -1.0;
    // The extremes of channel 0 over blocks 0 … 100 come back through low and high, which start
    // inverted.
    b->extremes(0, 0, 100, low, high);
    EXPECT_NEAR(low, 0.5, 1e-3);
    EXPECT_NEAR(high, 0.5, 1e-3);

    // A file that is not there: nothing, and nothing to wait for.
    WavSeeker_libSndFile missing(dir.wpath("gone.wav"));
    // A path with no file gives neither a summary nor a pending read, so the view need not wait
    // for one.
    const PeakSummaryCache::Lookup none = cache.summaryOf(dir.path("gone.wav"), missing);
    EXPECT_FALSE(none.summary);
    EXPECT_FALSE(none.pending);

    // A file the project no longer holds is dropped.
    cache.keepOnly({});
    // keepOnly takes the list of files still wanted; an empty list drops all.
    EXPECT_TRUE(cache.keptFiles().isEmpty());
}

// Long files are read by the cache's thread: asked for, they are pending
// until ready() says they are kept; a project's files are read ahead one
// after the other; none of it reads audio on this thread.
TEST_F(WavPainterSeekerTest, LongFilesAreReadOffThisThreadAndKeptWhileWanted)
{
    // One second more than is read at once, so each file goes to the cache's thread.
    const int frames = int(PeakSummaryCache::kReadAtOnceFrames) + 44100;
    QStringList paths;
    for (const QString name : {"a.wav", "b.wav", "c.wav"}) {
        // A temporary: the file is written in the constructor and nothing more is needed from it.
        TestWav(dir.path(name), 2, frames, testSignal);
        paths << dir.path(name);
    }
    const uint64_t readBefore = viewFramesReadOnGuiThread();
    PeakSummaryCache cache;
    QStringList ready;
    // ready is emitted once per file, with its path, when its summary is kept.
    QObject::connect(&cache, &PeakSummaryCache::ready, [&ready](const QString& p) { ready << p; });
    WavSeeker_libSndFile reader(paths[1].toStdWString());
    // A long file is not read on this thread. The first lookup has no summary yet but is marked
    // pending.
    const PeakSummaryCache::Lookup asked = cache.summaryOf(paths[1], reader);
    EXPECT_FALSE(asked.summary);
    EXPECT_TRUE(asked.pending);
    // The whole project is queued: the file already asked for, plus the two others.
    cache.keepOnly(paths);
    // Wait up to the 60000 given for all three ready signals and an idle thread.
    ASSERT_TRUE(testutil::waitUntil([&] { return ready.size() == 3 && !cache.busy(); }, 60000));
    // The file a view already asked for comes before the read-ahead ones.
    EXPECT_EQ(ready.first(), paths[1]) << "the file asked for is read first";
    QStringList kept = cache.keptFiles();
    kept.sort();
    EXPECT_EQ(kept, paths);
    const PeakSummaryCache::Lookup found = cache.summaryOf(paths[1], reader);
    ASSERT_TRUE(found.summary);
    EXPECT_FALSE(found.pending);
    EXPECT_EQ(found.summary->frames(), frames);
    // The counter spans the construction of the cache through all three reads, and stays
    // unchanged.
    EXPECT_EQ(viewFramesReadOnGuiThread(), readBefore);

    // The project drops one: its overview goes; the others stay.
    cache.keepOnly({paths[0], paths[2]});
    kept = cache.keptFiles();
    kept.sort();
    EXPECT_EQ(kept, (QStringList {paths[0], paths[2]}));
    // A dropped file's summary is gone. Asking for it again starts a new read and reports pending.
    EXPECT_TRUE(cache.summaryOf(paths[1], reader).pending) << "read again when it comes back";

    // Destroyed while reading: the destructor stops its thread (the
    // sanitizer build sees no use after free, and the test does not hang).
    {
        // The cache is destroyed at once, while its thread is still reading the queued files.
        PeakSummaryCache reading;
        reading.keepOnly(paths);
    }
}

// A reader that takes its file for a short one: it announces 1000 frames
// and gives all the file holds.
class Understating : public WavSeeker_libSndFile {
public:
    using WavSeeker_libSndFile::WavSeeker_libSndFile;
    // Both lengths are overridden, while reads still deliver everything the file holds.
    int length() const override { return 1000; }
    int64_t frameCount() const override { return 1000; }
};

// A header's frame count decides nothing that is read on this thread. FLAC
// streams holding twice what is read at once, their headers damaged in
// the ways a reader meets: counts past 2^32 (whose low 32 bits say 1000),
// the whole 36-bit field, 0 (the stream's length unknown: libsndfile then
// reports the largest count), a stream cut short, bits flipped in its frames;
// and a reader that announces 1000 frames and gives them all. The count is
// kept whole, this thread reads at most the bounded first try, and the
// cache's thread reads what the stream really gives.
TEST_F(WavPainterSeekerTest, AHeaderThatMisstatesTheLengthIsReadOffThisThread)
{
    // Twice what is read at once, plus 5000, so a full read cannot happen within the first try.
    const int64_t frames = 2 * PeakSummaryCache::kReadAtOnceFrames + 5000;
    // The low 32 bits of this count are 1000. A count cut to 32 bits would look like a short file.
    const uint64_t pastWord = (uint64_t(1) << 32) + 1000;
    // A marker, not a count: such cases announce the frames actually written.
    const uint64_t written = UINT64_MAX;  // announces the frames written
    // There is one click per second: 0.5 on channel 0, 0.25 on channel 1, and silence elsewhere.
    const auto click = [](int channel, int64_t i) { return i % 44100 == 0 ? 0.5f - channel * 0.25f : 0.0f; };
    enum class Damage { None, Cut, Flipped };
    struct Case {
        const char* what;
        uint64_t announced;
        Damage damage;
        bool understating;
        int64_t frameCount;  // what the reader reports
        int length;
    };
    const Case cases[] = {
        {"announces 2^32 + 1000", pastWord, Damage::None, false, int64_t(pastWord), INT_MAX},
        {"announces 2^36 - 1", testflac::kMostAnnounced, Damage::None, false,
         int64_t(testflac::kMostAnnounced), INT_MAX},
        {"announces 0, unknown", 0, Damage::None, false, INT64_MAX, INT_MAX},
        {"cut short after a third", written, Damage::Cut, false, frames, int(frames)},
        {"bits flipped in its frames", written, Damage::Flipped, false, frames, int(frames)},
        {"a reader that understates", written, Damage::None, true, 1000, 1000},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString path = dir.path(QString("liar%1.flac").arg(n++));
        // A empty QString back means the writer succeeded.
        ASSERT_EQ(testflac::writeLyingFlac(path, frames,
                                           c.announced == written ? uint64_t(frames) : c.announced, click),
                  QString());
        if (c.damage != Damage::None) {
            std::vector<uint8_t> bytes = testutil::readFile(path);
            // Only the first third of the bytes is kept.
            if (c.damage == Damage::Cut)
                bytes.resize(bytes.size() / 3);
            // Starting a quarter of the way in, one bit in every 997 bytes is flipped, which bit
            // depending on the position.
            for (size_t at = bytes.size() / 4; c.damage == Damage::Flipped && at < bytes.size(); at += 997)
                bytes[at] ^= uint8_t(1u << (at % 8));
            ASSERT_TRUE(testutil::writeFile(path, bytes));
        }
        std::unique_ptr<WavSeeker_libSndFile> reader =
            c.understating ? std::make_unique<Understating>(path.toStdWString())
                           : std::make_unique<WavSeeker_libSndFile>(path.toStdWString());
        // Each damaged stream still opens, so the reader has a file.
        ASSERT_TRUE(reader->hasFile());
        // The count as the reader reports it, kept at full width. length() is an int and saturates
        // to INT_MAX.
        EXPECT_EQ(reader->frameCount(), c.frameCount);
        EXPECT_EQ(reader->length(), c.length);

        PeakSummaryCache cache;
        bool ready = false;
        QObject::connect(&cache, &PeakSummaryCache::ready, [&ready](const QString&) { ready = true; });
        const uint64_t readBefore = viewFramesReadOnGuiThread();
        // The lookup is never answered on this thread for these files.
        const PeakSummaryCache::Lookup asked = cache.summaryOf(path, *reader);
        const uint64_t readHere = viewFramesReadOnGuiThread() - readBefore;
        EXPECT_FALSE(asked.summary);
        EXPECT_TRUE(asked.pending);
        if (c.understating) {
            // The understating reader looks short, so the cache tries reading at once. On finding
            // more than kReadAtOnceFrames it stops within one further kReadPiece and hands the
            // file to its thread.
            EXPECT_GT(readHere, uint64_t(PeakSummaryCache::kReadAtOnceFrames)) << "tried, found longer";
            EXPECT_LE(readHere, uint64_t(PeakSummaryCache::kReadAtOnceFrames + PeakSummary::kReadPiece));
        } else {
            // A count this long, or unknown, is not tried here at all.
            EXPECT_EQ(readHere, 0u) << "a long announced count goes to the thread at once";
        }

        // The cache's thread reads the frames there are; of a damaged
        // stream, as many as it gives (then there may be no overview).
        if (c.damage == Damage::None) {
            // An undamaged stream is read to its real end on the cache's thread, whatever the
            // header said.
            ASSERT_TRUE(testutil::waitUntil([&] { return ready; }, 60000));
            WavSeeker_libSndFile again(path.toStdWString());
            const PeakSummaryCache::Lookup found = cache.summaryOf(path, again);
            ASSERT_TRUE(found.summary);
            EXPECT_EQ(found.summary->frames(), frames);
            double low = 1.0, high = -1.0;
            // The extremes over every block must include the clicks' peak of 0.5.
            found.summary->extremes(0, 0, found.summary->blocks(), low, high);
            EXPECT_NEAR(high, 0.5, 1e-3) << "the clicks are in the overview";
        } else {
            WavSeeker_libSndFile again(path.toStdWString());
            // For a damaged stream the summary is built directly. Whatever it gives must stay
            // within the frames written.
            const std::shared_ptr<const PeakSummary> summary = PeakSummary::build(again);
            if (summary) {
                EXPECT_GT(summary->frames(), 0);
                EXPECT_LE(summary->frames(), frames);
            }
        }
    }
}

// In a float file a NaN sample counts for nothing, in the overview as in a
// direct read, wherever it lies in its 256-frame block: a loud burst in a
// block that holds a NaN is drawn the same both ways.
TEST_F(WavPainterSeekerTest, NanSamplesAreSkippedInTheOverviewAsInADirectRead)
{
    // At 882,000 frames at zoom 1, the columns' spans are long enough to come from blocks.
    const int frames = 20 * 44100;
    const int64_t block = PeakSummary::kBlock;
    // The burst lies in block 1000, and the NaNs are placed inside it.
    const int64_t burstBlock = 1000;  // frames 256000 .. 256255
    struct Case {
        const char* what;
        std::vector<int64_t> nanAt;  // offsets in the burst block
        int channels;                // 1 left only, 2 both
    };
    std::vector<int64_t> whole;
    // Offsets 0 … 255, so that the last case fills the block with NaNs entirely.
    for (int64_t i = 0; i < block; ++i)
        whole.push_back(i);
    const Case cases[] = {
        {"first sample of the block", {0}, 2}, {"first sample, left only", {0}, 1},
        {"in the middle", {128}, 2},           {"last sample of the block", {block - 1}, 2},
        {"first and last", {0, block - 1}, 2}, {"the whole block", whole, 2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A quiet sine with a loud burst in one block; the NaNs go into that
        // block (or make it up whole).
        std::vector<float> samples(size_t(frames) * 2);
        for (int i = 0; i < frames; ++i) {
            const bool burst = i / block == burstBlock;
            // Outside the burst, each channel is a sine of amplitude 0.1; inside it, 0.9. The
            // channels are shifted by one radian so they differ.
            for (int ch = 0; ch < 2; ++ch)
                samples[size_t(2 * i + ch)] = float((burst ? 0.9 : 0.1) * std::sin(0.05 * i + ch));
        }
        for (int64_t at : c.nanAt)
            for (int ch = 0; ch < c.channels; ++ch)
                samples[size_t(2 * (burstBlock * block + at) + ch)] = std::nanf("");
        const QString name = QString("nan%1.wav").arg(n++);
        {
            SF_INFO info {};
            info.samplerate = 44100;
            info.channels = 2;
            // Float samples, so the NaNs are stored as they are.
            info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
            SNDFILE* f = sf_open(QFile::encodeName(dir.path(name)).constData(), SFM_WRITE, &info);
            ASSERT_TRUE(f);
            EXPECT_EQ(sf_writef_float(f, samples.data(), frames), frames);
            sf_close(f);
        }
        WavSeeker_libSndFile reader(dir.wpath(name));
        const std::shared_ptr<const PeakSummary> summary = PeakSummary::build(reader);
        ASSERT_TRUE(summary);
        for (uint8_t channel : {0, 1}) {
            // The block's extremes are those of its samples that are numbers.
            double low = 1.0, high = -1.0, wantLow = 1.0, wantHigh = -1.0;
            // The extremes of the burst block alone, straight from the summary.
            summary->extremes(channel, burstBlock, burstBlock + 1, low, high);
            for (int64_t i = burstBlock * block; i < (burstBlock + 1) * block; ++i) {
                const float v = samples[size_t(2 * i + channel)];
                if (!std::isnan(v)) {
                    wantLow = std::min(wantLow, double(v));
                    wantHigh = std::max(wantHigh, double(v));
                }
            }
            // When the whole block is NaN, the expectation keeps its inverted start of 1 and −1.
            // The summary must report that block as having no extremes.
            EXPECT_EQ(low, wantLow) << "channel " << int(channel);
            EXPECT_EQ(high, wantHigh) << "channel " << int(channel);
            // Both views of the burst (the whole file, and zoomed in to
            // columns of a few blocks each), from the overview and read
            // directly.
            const auto sample = [&](int64_t i) { return double(samples[size_t(2 * i + channel)]); };
            for (const uint32_t zoom : {1u, 2u}) {
                wavPainterSeeker direct(&reader, channel, frames, zoom, 0.0);
                wavPainterSeeker summarised(&reader, channel, frames, zoom, 0.0);
                summarised.setSummary(summary);
                for (wavPainterSeeker* layer : {&direct, &summarised}) {
                    layer->resize(kWidth, kHeight);
                    layer->rebuild();
                }
                // The direct read is compared with the exact reference, and the summarised view
                // with the block-based one. Both must get past NaNs the same way.
                EXPECT_EQ(firstDifference(direct.peaks, referencePeaksOf(sample, frames, frames, zoom, 0.0,
                                                                         kWidth, kHeight)),
                          -1)
                    << "read directly, channel " << int(channel) << " at zoom " << zoom;
                EXPECT_EQ(firstDifference(summarised.peaks, referencePeaksOf(sample, frames, frames, zoom,
                                                                             0.0, kWidth, kHeight, true)),
                          -1)
                    << "from the overview, channel " << int(channel) << " at zoom " << zoom;
            }
        }
    }
}

// While the overview is read elsewhere, a view that needs it draws nothing
// and reads nothing; one zoomed in far enough reads its spans itself.
TEST_F(WavPainterSeekerTest, APendingOverviewLeavesTheColumnsEmptyUntilItIsThere)
{
    // At 882,000 frames and zoom 1, columns span more than kMinSpan frames.
    const int frames = 20 * 44100;
    const TestWav wav(dir.path("long.wav"), 2, frames, testSignal);
    WavSeeker_libSndFile reader(dir.wpath("long.wav"));
    wavPainterSeeker layer(&reader, 0, frames, 1, 0.0);
    // No summary yet, and the second argument marks one as being read elsewhere.
    layer.setSummary(nullptr, true);
    layer.resize(kWidth, kHeight);
    const uint64_t readBefore = viewFramesReadOnGuiThread();
    layer.rebuild();
    // The view leaves its columns empty rather than reading long spans on this thread.
    EXPECT_TRUE(layer.peaks.empty());
    EXPECT_EQ(viewFramesReadOnGuiThread(), readBefore);

    // Once the summary is set, the same layer draws from its blocks.
    layer.setSummary(PeakSummary::build(reader));
    layer.rebuild();
    EXPECT_EQ(
        firstDifference(layer.peaks, referencePeaks(&wav.channels[0], frames, 1, 0.0, kWidth, kHeight, true)),
        -1);

    // At zoom 200 a column's span covers about 14 frames. That is short enough to read directly
    // even while the summary is pending.
    wavPainterSeeker close(&reader, 0, frames, 200, 50.0);
    close.setSummary(nullptr, true);
    close.resize(kWidth, kHeight);
    close.rebuild();
    EXPECT_EQ(
        firstDifference(close.peaks, referencePeaks(&wav.channels[0], frames, 200, 50.0, kWidth, kHeight)),
        -1);
}

// Without readable audio, the layer must draw no peaks and not a single pixel of its own colour.
// The background and the centre line are still drawn.
TEST_F(WavPainterSeekerTest, WithoutReadableAudioNothingIsDrawn)
{
    // Unreadable audio is no content: neither peaks nor a single pixel of
    // the layer's colour, only the background and the centre line.
    ASSERT_TRUE(QDir().mkdir(dir.path("folder.wav")));
    WavSeeker_libSndFile missing(dir.wpath("not-there.wav"));
    WavSeeker_libSndFile folder(dir.wpath("folder.wav"));
    // A folder opens as no file, whereas a missing path is checked through the paint below.
    ASSERT_FALSE(folder.hasFile());
    struct Case {
        const char* what;
        WavSeeker_libSndFile* source;
    };
    for (const Case& c : {Case {"no source", nullptr}, Case {"missing file", &missing},
                          Case {"a folder in the file's place", &folder}}) {
        SCOPED_TRACE(c.what);
        // The view is told 44100 frames even though none can be read.
        wavPainterSeeker layer(c.source, 0, 44100, 1, 0.0);
        layer.resize(kWidth, kHeight);
        layer.layerColor = Qt::darkGray;
        layer.backgroundColor = Qt::white;
        layer.centerLineColor = Qt::black;
        const QImage image = paintOnWhite(layer);
        EXPECT_TRUE(layer.peaks.empty());
        int drawn = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                drawn += at(image, x, y) == QColor(Qt::darkGray);
        // Any pixel of the layer's colour would mean columns were drawn from nothing.
        EXPECT_EQ(drawn, 0);
        // The centre line is drawn at kHeight / 2 even with no audio.
        EXPECT_EQ(at(image, 10, kHeight / 2), QColor(Qt::black)) << "the centre line stays";
    }
    // No reader and a total of 0: rebuild produces no columns at all.
    wavPainterSeeker empty(nullptr, 0, 0, 1, 0.0);
    empty.resize(kWidth, kHeight);
    empty.rebuild();
    EXPECT_TRUE(empty.peaks.empty());
}

// The frame width is taken from the file each time, so a file replaced by one with another channel
// count is still read correctly.
TEST_F(WavPainterSeekerTest, ChannelsAreTakenFromFramesOfTheFilesOwnWidth)
{
    // A shown file may have been replaced on disk by one of another width.
    const int frames = 20000;
    // For mono, stereo and four channels, a channel must come from strides of the file's own
    // width.
    for (int channelCount : {1, 2, 4}) {
        const QString name = QString("ch%1.wav").arg(channelCount);
        const TestWav wav(dir.path(name), channelCount, frames, testSignal);
        WavSeeker_libSndFile reader(dir.wpath(name));
        ASSERT_EQ(reader.channels(), channelCount);
        for (uint8_t channel : {0, 1}) {
            // The view is at zoom 3, offset 1, over the file's frames.
            wavPainterSeeker layer(&reader, channel, frames, 3, 1.0);
            layer.resize(kWidth, kHeight);
            layer.rebuild();
            const bool present = channel < channelCount;
            // A channel the file does not have yields the reference for no samples: full height in
            // every column.
            const auto expected =
                referencePeaks(present ? &wav.channels[channel] : nullptr, frames, 3, 1.0, kWidth, kHeight);
            EXPECT_EQ(firstDifference(layer.peaks, expected), -1)
                << channelCount << " channels, channel " << int(channel);
        }
    }
}

// Each column is one vertical line from its top row to its bottom row inclusive, over the
// background.
TEST_F(WavPainterSeekerTest, TheWaveformIsOneLinePerColumnOverTheBackground)
{
    const int frames = 44100;
    TestWav(dir.path("sine.wav"), 2, frames, testSignal);
    WavSeeker_libSndFile reader(dir.wpath("sine.wav"));
    wavPainterSeeker layer(&reader, 1, frames, 1, 0.0);
    layer.resize(kWidth, kHeight);
    layer.layerColor = Qt::darkGray;
    layer.backgroundColor = Qt::white;
    layer.centerLineColor = Qt::black;
    const QImage image = paintOnWhite(layer);
    ASSERT_EQ(layer.peaks.size(), size_t(kWidth));
    const int x = 100;
    // Each pair is (bottom, top), so bottom is the larger row number.
    const auto [bottom, top] = layer.peaks[x];
    ASSERT_LT(top, bottom);
    for (int y = 0; y < kHeight; ++y) {
        const QColor expected = y >= top && y <= bottom ? QColor(Qt::darkGray) : QColor(Qt::white);
        // The centre row is skipped, because the centre line is drawn over the waveform there.
        if (y != kHeight / 2) {
            EXPECT_EQ(at(image, x, y), expected) << y;
        }
    }
}

// A reader whose reads throw for one span.
class ThrowingReader : public WavSeeker_libSndFile {
public:
    // Every read that follows a seek to badFrame throws, until another seek moves away.
    ThrowingReader(const std::wstring& path, int badFrame) : WavSeeker_libSndFile(path), m_badFrame(badFrame)
    { }
    // Remembers the last frame sought, so read can tell which span it is in.
    int seek(int frame) override
    {
        m_at = frame;
        return WavSeeker_libSndFile::seek(frame);
    }
    // Any other span is read as usual.
    int read(float* buffer, int frames) override
    {
        if (m_at == m_badFrame)
            throw std::runtime_error("unreadable span");
        return WavSeeker_libSndFile::read(buffer, frames);
    }

private:
    int m_badFrame;
    int m_at = -1;
};

// Records the boxes shown, with their default button.
class BoxRecorder {
public:
    // One box as shown: its title, text, button labels and whether it has a default button.
    struct Box {
        QString title, text;
        QStringList buttons;
        bool hasDefault;
    };
    std::vector<Box> boxes;

    BoxRecorder()
    {
        // The responder answers each box instead of a user, recording it and returning its first
        // button (null if it has none).
        MessageDialog::setResponder([this](MessageDialog& box) {
            boxes.push_back(
                {box.windowTitle(), box.text(), box.buttonLabels(), box.defaultButton() != nullptr});
            return box.buttons().value(0);
        });
    }
    // Clears the responder, so boxes in later tests are not answered by a destroyed recorder.
    ~BoxRecorder() { MessageDialog::setResponder(nullptr); }
};

// A read that throws leaves its column full height. The error box is posted for after the paint,
// once per round of paints however many layers fail, and again after any later failing rebuild.
TEST_F(WavPainterSeekerTest, AFailingReadLeavesItsColumnFullHeightAndShowsOneBoxAfterThePaint)
{
    const int frames = 44100;
    const TestWav wav(dir.path("sine.wav"), 2, frames, testSignal);
    const int badColumn = 200;
    // Column 200's span starts at ceil(199 / 630 × 44100) = 13930, the frame the layer seeks to
    // for it.
    const int badFrame = int(std::ceil((badColumn - 1.0) / kWidth * frames));
    // The recorder is created before any paint, so a box shown during the paint would be caught
    // too.
    ThrowingReader reader(dir.wpath("sine.wav"), badFrame);
    BoxRecorder recorder;

    // Both channels fail on the same column in one round of paints.
    wavPainterSeeker left(&reader, 0, frames, 1, 0.0);
    wavPainterSeeker right(&reader, 1, frames, 1, 0.0);
    // Both layers share the reader and fail on the same span in one round.
    for (wavPainterSeeker* layer : {&left, &right}) {
        layer->resize(kWidth, kHeight);
        paintOnWhite(*layer);
    }
    // Nothing is shown while the layers paint.
    EXPECT_TRUE(recorder.boxes.empty()) << "no box inside the paint";
    // Delivering the posted events shows the one box for the round.
    QApplication::processEvents();
    ASSERT_EQ(recorder.boxes.size(), 1u);
    EXPECT_EQ(recorder.boxes[0].title, "KRMproto");
    EXPECT_EQ(recorder.boxes[0].text, "Memory error!");
    EXPECT_EQ(recorder.boxes[0].buttons, QStringList {"OK"});
    EXPECT_FALSE(recorder.boxes[0].hasDefault);

    auto expected = referencePeaks(&wav.channels[0], frames, 1, 0.0, kWidth, kHeight);
    // Only the failing column differs from the reference: it stays full height, 0 … kHeight − 1.
    expected[badColumn] = {0, kHeight - 1};
    EXPECT_EQ(firstDifference(left.peaks, expected), -1);

    // A repaint without a rebuild reads nothing and shows nothing.
    paintOnWhite(left);
    // With dirty clear, the repaint draws from the stored peaks, so the reader is not touched.
    QApplication::processEvents();
    EXPECT_EQ(recorder.boxes.size(), 1u);

    // A later rebuild that fails again reports again.
    left.dirty = true;
    // The forced rebuild reads column 200 again and fails again.
    paintOnWhite(left);
    QApplication::processEvents();
    // The new failure brings a second box.
    EXPECT_EQ(recorder.boxes.size(), 2u);
}

}  // namespace
