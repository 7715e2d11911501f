#include "wavPainterSeeker.h"

#include "MessageDialog.h"
#include "PeakSummary.h"
#include "WavSeeker_libSndFile.h"

#include <QCoreApplication>
#include <QLine>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cmath>

namespace {

// The "Memory error!" box: queued after a failed rebuild, then shown; while
// it is queued or up, further failures add no box.
enum class ErrorBox { None, Queued, Up };
ErrorBox g_errorBox = ErrorBox::None;

int64_t toFrame(double v, int64_t last)
{
    if (std::isnan(v) || v <= 0.0)
        return 0;
    if (v >= double(last))
        return last;
    return int64_t(v);
}

}  // namespace

wavPainterSeeker::wavPainterSeeker(WavSeeker_libSndFile* source, uint8_t channel, uint32_t totalSamples,
                                   uint32_t zoom, double offset, QWidget* parent, Qt::WindowFlags flags)
    : wavPainter(totalSamples, zoom, offset, parent, flags), channel(channel), m_source(source)
{ }

int wavPainterSeeker::amplitudeToY(double amplitude, bool clamp) const
{
    const double h = height();
    const int row = roundToInt(h * 0.5 - h * amplitude * 0.5);
    if (!clamp)
        return row;
    return std::max(0, std::min(row, height() - 1));
}

void wavPainterSeeker::rebuild()
{
    peaks.clear();
    // Audio that cannot be read (no reader, or a file that did not open: a
    // missing or unreadable file, a folder in its place) has no content to
    // draw; only the background and centre line show.
    if (totalSamples < 1 || !m_source || !m_source->hasFile())
        return;
    const int columns = std::max(0, width());
    const double samplesPerWidth = double(totalSamples) / double(effectiveZoom());
    // A column covers the span from the previous to the next column.
    const double span = 2.0 * samplesPerWidth / std::max(1, columns);
    if (m_summaryPending && span >= double(PeakSummary::kMinSpan))
        return;  // drawn once the overview is there, never read here
    peaks.assign(size_t(columns), {0, 0});
    const int64_t last = int64_t(totalSamples) - 1;
    bool failed = false;
    for (int x = 0; x < columns; ++x) {
        const int64_t a = toFrame(std::ceil((double(x - 1) / columns + offset) * samplesPerWidth), last);
        const int64_t b = toFrame(std::floor((double(x + 1) / columns + offset) * samplesPerWidth), last);
        double low = 1.0, high = -1.0;
        if (a != b && !scanSpan(a, std::llabs(b - a), low, high))
            failed = true;
        peaks[size_t(x)] = {amplitudeToY(low, true), amplitudeToY(high, true)};
    }
    if (failed)
        reportMemoryError();
}

bool wavPainterSeeker::summaryFits() const
{
    return m_summary && m_source && m_summary->channels() == m_source->channels() &&
           channel < m_summary->channels();
}

bool wavPainterSeeker::scanSpan(int64_t first, int64_t count, double& low, double& high)
{
    if (count < PeakSummary::kMinSpan || !summaryFits())
        return readSpan(first, count, low, high);
    constexpr int64_t block = PeakSummary::kBlock;
    const int64_t end = first + count;
    const int64_t firstBlock = (first + block / 2) / block;
    const int64_t endBlock = std::max(firstBlock + 1, (end + block / 2) / block);
    m_summary->extremes(channel, firstBlock, endBlock, low, high);
    if (end > m_summary->frames()) {  // frames past the end read as silence
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    return true;
}

bool wavPainterSeeker::readSpan(int64_t first, int64_t count, double& low, double& high)
{
    const int channels = m_source->channels();
    if (channel >= channels)
        return true;  // a channel the file lacks draws as no source
    try {
        const int64_t done =
            readViewFrames(*m_source, first, count, m_buffer, [&](const float* frames, int got) {
                for (int i = 0; i < got; ++i) {
                    const double v = frames[size_t(i) * size_t(channels) + channel];
                    low = std::min(low, v);
                    high = std::max(high, v);
                }
                return true;
            });
        if (done < count) {  // frames not read count as silence
            low = std::min(low, 0.0);
            high = std::max(high, 0.0);
        }
        return true;
    } catch (...) {
        return false;
    }
}

void wavPainterSeeker::reportMemoryError()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || g_errorBox != ErrorBox::None)
        return;
    g_errorBox = ErrorBox::Queued;
    QMetaObject::invokeMethod(
        app,
        [] {
            g_errorBox = ErrorBox::Up;
            MessageDialog::showMessage(nullptr, QStringLiteral("KRMproto"),
                                       QCoreApplication::translate("wavPainterSeeker", "Memory error!"),
                                       QMessageBox::Ok, QMessageBox::NoButton);
            g_errorBox = ErrorBox::None;
        },
        Qt::QueuedConnection);
}

void wavPainterSeeker::drawLayer(QPainter& painter)
{
    painter.setPen(linePen(layerColor));
    painter.setCompositionMode(QPainter::CompositionMode_Multiply);
    QVector<QLine> lines;
    lines.reserve(int(peaks.size()));
    for (size_t x = 0; x < peaks.size(); ++x)
        lines.append(QLine(int(x), peaks[x].first, int(x), peaks[x].second));
    painter.drawLines(lines);
}
