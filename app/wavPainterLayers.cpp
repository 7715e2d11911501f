/*
 * Draws the overlay layers of the waveform view and sets their colours: marker lines at sample
 * positions, region triangles with labels, a translucent selection and mark band, a caption and a
 * play-position line. Each layer derives from wavPainter and turns sample numbers into pixel
 * columns with sampleToX. Markers and regions are read through pointers kept from construction, so
 * whoever holds those vectors must keep them valid while a layer paints. applyWaveViewColours
 * gives each layer its colours by its position in the list it is passed.
 */
#include "wavPainterLayers.h"

#include <QPolygon>

#include <algorithm>
#include <cstdlib>

namespace {

// Only the brush is set here, and it stays set after the call. The outline uses the current pen,
// so each caller first sets a pen of the same colour.
void fillTriangle(QPainter& painter, const QColor& color, const QPoint& a, const QPoint& b, const QPoint& c)
{
    painter.setBrush(color);
    const QPoint corners[3] = {a, b, c};
    painter.drawPolygon(corners, 3);
}

}  // namespace

// ---------------------------------------------------------------- markers

wavPainterMetaLine::wavPainterMetaLine(const std::vector<uint32_t>* positions, uint32_t totalSamples,
                                       uint32_t zoom, double offset, QWidget* parent, Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags), m_positions(positions)
{ }

// The loop depends on the positions being in ascending order: it stops at the first marker at or
// above `sample`. Example with markers {100, 200, 300}: sample 170 is 70 past 100 and 30 short of
// 200, so the origin is 1; sample 130 gives 0; sample 400 gives 2. With no markers the origin is
// -1.
void wavPainterMetaLine::setAccentOriginBySample(uint32_t sample)
{
    if (!m_positions || m_positions->empty()) {
        accentOrigin = -1;
        return;
    }
    const std::vector<uint32_t>& p = *m_positions;
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == sample) {
            accentOrigin = int(i);
            return;
        }
        if (p[i] > sample) {
            // Both differences are non-negative because p[i] is above `sample` and, in ascending
            // order, p[i - 1] is below it. A tie goes to the later marker because the comparison
            // is strict.
            const bool previousCloser = i > 0 && sample - p[i - 1] < p[i] - sample;
            accentOrigin = int(previousCloser ? i - 1 : i);
            return;
        }
    }
    accentOrigin = int(p.size() - 1);
}

void wavPainterMetaLine::drawLayer(QPainter& painter)
{
    painter.setPen(linePen(layerColor));
    painter.setCompositionMode(compositionMode);
    if (!m_positions || m_positions->empty())
        return;
    const QRect area = rect();
    // On the last page a marker at or past the right edge is drawn on the edge column, so a marker
    // at the very end still shows.
    const bool lastPage = offset >= double(effectiveZoom()) - 1.0;
    // -2 matches no drawn column, so the first marker never gets a triangle.
    int previous = -2;
    // A column holds one mark however many markers share it: the black
    // triangle stays black under every later line (multiply), so drawing it
    // again changes no pixel, and a long recording at zoom 1 has thousands.
    int marked = -2;
    for (size_t i = 0; i < m_positions->size(); ++i) {
        // Every accentPeriod-th marker, counted both ways from accentOrigin, is red. With origin 5
        // and period 4, markers 1, 5 and 9 are accented. A period of 0 or below accents nothing.
        const bool accent =
            accentPeriod > 0 && std::llabs(int64_t(accentOrigin) - int64_t(i)) % accentPeriod == 0;
        int x = sampleToX((*m_positions)[i]);
        if (lastPage && x >= area.right())
            x = area.right();
        if (x >= area.left() && x <= area.right()) {
            painter.setPen(linePen(accent ? QColor(Qt::red) : layerColor));
            if (drawLines)
                painter.drawLine(x, area.top(), x, area.bottom());
            // A triangle marks a column that this marker shares with the marker before it, which
            // shows that the column holds more than one marker.
            if (x == previous && x != marked) {
                marked = x;
                painter.setPen(linePen(Qt::black));
                fillTriangle(painter, Qt::black, {x - 1, area.top()}, {x + 1, area.top()},
                             {x, area.top() + 3});
            }
        }
        // This is updated for off-screen markers too, so the comparison is always with the
        // previous marker in the vector.
        previous = x;
    }
}

// ---------------------------------------------------------------- regions

wavPainterMetaLineDur::wavPainterMetaLineDur(const std::vector<Region>* regions, uint32_t totalSamples,
                                             uint32_t zoom, double offset, QWidget* parent,
                                             Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags), m_regions(regions)
{ }

void wavPainterMetaLineDur::drawLayer(QPainter& painter)
{
    // The incoming brush is kept so that labels are drawn with it after the triangles have changed
    // the brush.
    const QBrush labelBrush = painter.brush();
    painter.setPen(linePen(layerColor));
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    // The index is reset on every paint. It ends as the last region whose start and end equal the
    // highlight range, or -1 if none does.
    highlightedIndex = -1;
    if (!m_regions)
        return;
    const QRect area = rect();
    const int middle = (area.top() + area.bottom()) / 2;
    for (size_t i = 0; i < m_regions->size(); ++i) {
        const Region& region = (*m_regions)[i];
        const bool highlighted =
            highlightEnabled && region.start == highlightStart && region.end == highlightEnd;
        if (highlighted)
            highlightedIndex = int(i);
        int xs = sampleToX(region.start);
        int xe = sampleToX(region.end);
        // The cuts are tested before clamping, so a region that runs past an edge gets a black
        // corner mark there.
        const bool cutLeft = xs < area.left();
        const bool cutRight = xe > area.right();
        if (xs > area.right() || xe < area.left())
            continue;
        xs = std::max(area.left(), std::min(xs, area.right()));
        xe = std::max(area.left(), std::min(xe, area.right()));

        const QColor fill = highlighted ? QColor(255, 200, 200) : QColor(220, 220, 220);
        painter.setPen(linePen(fill));
        // The triangle's base is the full height at the clamped start and its tip is at mid-height
        // of the clamped end. For example, a region from x = -50 to 100 in a 0..799 area is drawn
        // from 0 to 100 with a left-corner mark.
        fillTriangle(painter, fill, {xs, area.top()}, {xs, area.bottom()}, {xe, middle});
        painter.setPen(linePen(Qt::black));
        if (cutLeft)
            fillTriangle(painter, Qt::black, area.topLeft(), {area.left() + 3, area.top()},
                         {area.left(), area.top() + 3});
        if (cutRight)
            fillTriangle(painter, Qt::black, area.topRight(), {area.right() - 3, area.top()},
                         {area.right(), area.top() + 3});

        painter.setPen(linePen(highlighted ? layerColor : textColor));
        painter.setBrush(labelBrush);
        painter.drawText(QPoint(xs + 2, area.bottom() - 4), QString::fromStdString(region.label));
    }
}

// -------------------------------------------------------------- selection

wavPainterSelecter::wavPainterSelecter(uint32_t totalSamples, uint32_t zoom, double offset, QWidget* parent,
                                       Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags)
{ }

// Columns are clamped to -1 .. width + 1, so a span running off-screen keeps its edges just
// outside the widget. The pair is ordered, so start and end may come in either order. For example,
// 900 and 300 at width 800 give (300, 801).
QPair<int, int> wavPainterSelecter::spanColumns(uint32_t start, uint32_t end) const
{
    const auto limit = [this](int x) { return std::max(-1, std::min(x, width() + 1)); };
    const int a = limit(sampleToX(start));
    const int b = limit(sampleToX(end));
    return {std::min(a, b), std::max(a, b)};
}

void wavPainterSelecter::drawLayer(QPainter& painter)
{
    // Both bands are drawn at half opacity: the selection as yellow over the full height, and the
    // mark as red over the top half only.
    painter.setOpacity(0.5);
    if (selectionVisible) {
        const QPair<int, int> span = spanColumns(selectionStart, selectionEnd);
        painter.fillRect(QRect(span.first, 0, span.second - span.first, height()), Qt::yellow);
    }
    if (markVisible) {
        const QPair<int, int> span = spanColumns(markStart, markEnd);
        painter.fillRect(QRect(span.first, 0, span.second - span.first, height() / 2), QColor(255, 64, 64));
    }
}

// ---------------------------------------------------------------- caption

wavPainterText::wavPainterText(const QString& text, uint32_t totalSamples, uint32_t zoom, double offset,
                               QWidget* parent, Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags), text(text)
{ }

void wavPainterText::drawLayer(QPainter& painter)
{
    painter.setPen(linePen(layerColor));
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    painter.drawText(QPoint(rect().left() + 10, rect().top() + 12), text);
}

// ---------------------------------------------------------- play position

wavPainterLocation::wavPainterLocation(uint32_t totalSamples, uint32_t zoom, double offset, QWidget* parent,
                                       Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags)
{ }

void wavPainterLocation::drawLayer(QPainter& painter)
{
    painter.setPen(linePen(layerColor));
    painter.drawLine(locationX, rect().top(), locationX, rect().bottom());
}

// Colours are taken by index from a fixed table. The index order of `layers` decides which entry
// each layer gets.
void applyWaveViewColours(const std::vector<wavPainter*>& layers)
{
    const struct {
        Qt::GlobalColor layer, background, centerLine;
    } colours[kWaveViewLayerCount] = {
        {Qt::darkGray, Qt::white, Qt::black},
        {Qt::darkGray, Qt::white, Qt::black},
        {Qt::blue, Qt::transparent, Qt::transparent},
        {Qt::red, Qt::white, Qt::transparent},
        {Qt::darkGray, Qt::transparent, Qt::transparent},
        {Qt::white, Qt::transparent, Qt::transparent},
        {Qt::green, Qt::transparent, Qt::transparent},
    };
    // Layers past the table are left unchanged, and a shorter vector sets only its own entries.
    // Every pointer in range must be non-null.
    for (size_t i = 0; i < layers.size() && i < size_t(kWaveViewLayerCount); ++i) {
        layers[i]->layerColor = QColor(colours[i].layer);
        layers[i]->backgroundColor = QColor(colours[i].background);
        layers[i]->centerLineColor = QColor(colours[i].centerLine);
    }
}
