#pragma once
// A stand-in for the ALSA listing (CaudioOutDeviceManager_alsa::setLister)
// that tells its verdict on the output in use at once and ends only when
// the test lets it go: the tests of what the window does while the rest of
// the listing still runs.
#include "audio/AlsaPlayback.h"

#include <QStringList>
#include <QVector>
#include <condition_variable>
#include <mutex>

namespace audiotest {

// Keeps the order of what happened.
class HeldListing {
public:
    QVector<krm::platform::ListedPcm> run(const QString& pcmInUse, const krm::platform::InUseKnown& known)
    {
        note(QStringLiteral("listing asked for %1 first").arg(pcmInUse));
        known({{pcmInUse, true}});
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_released; });
        m_events << QStringLiteral("listing ended");
        return m_whole;
    }
    void release(QVector<krm::platform::ListedPcm> whole)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_whole = std::move(whole);
            m_released = true;
        }
        m_changed.notify_all();
    }
    void note(const QString& event)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events << event;
    }
    QStringList events()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_released = false;
    QVector<krm::platform::ListedPcm> m_whole;
    QStringList m_events;
};

}  // namespace audiotest
