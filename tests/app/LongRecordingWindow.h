#pragma once
// What the window's tests and benchmarks over long recordings share, so
// that "drawn" and "stood still" mean the same in both: the band song the
// recordings are made of, whether the view's waveform is drawn, and the
// longest the window's thread went without serving a timer.
#include "AnalysisSongs.h"
#include "MainWindow.h"
#include "MainWindowTestAccess.h"
#include "wavPainterSeeker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>

namespace testutil {

// The band song the long recordings are made of (4/4, with fills).
inline const testsig::BandSong& longRecordingSong()
{
    return importrun::analysisSongs().front().spec;
}

// Whether the left channel shows peaks for the view as it stands, after a
// repaint and the events that were waiting.
inline bool waveformDrawn(MainWindow& w)
{
    w.repaint();
    QCoreApplication::processEvents();
    const auto& layers = MainWindowTestAccess::layers(w);
    const auto* left = layers.empty() ? nullptr : dynamic_cast<const wavPainterSeeker*>(layers[0]);
    return left && !left->dirty && !left->peaks.empty();
}

// The longest wait between two ticks of a 5 ms timer of the window's thread
// while it measures: how long the window stood still. Times are
// milliseconds since construction.
class TickGaps {
public:
    TickGaps()
    {
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            if (m_measuring)
                m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        m_clock.start();
        m_timer.start(5);
    }
    void start()
    {
        m_last = m_clock.elapsed();
        m_longest = 0;
        m_measuring = true;
    }
    // The longest gap since start(), up to now.
    qint64 stop()
    {
        m_measuring = false;
        return std::max(m_longest, m_clock.elapsed() - m_last);
    }
    qint64 now() const { return m_clock.elapsed(); }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    bool m_measuring = false;
};

}  // namespace testutil
