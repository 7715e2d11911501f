/*
 * Offers each driver of CasioHostEngine's list as an output and plays through the engine's stream.
 * While no stream runs, the manager's describe loads a driver in a short session. Otherwise it
 * reads the running driver live, or falls back to what m_learnt recorded when the driver last
 * loaded. A device opens by loading its driver, reading its buffer size and starting the stream
 * with itself as the engine's callback. The engine's notify, render and failed calls are forwarded
 * to a weakly held client.
 */
#include "CaudioOut_host.h"

#include "AsioDrivers.h"

#include <QDebug>

namespace Tessaro {

CaudioOutDeviceInfo_host::CaudioOutDeviceInfo_host(int index, const QString& driverName, int outputs,
                                                   int bufferFrames, int maxBufferFrames)
    : m_driverIndex(index),
      m_name(QStringLiteral("ASIO: %1").arg(driverName)),
      m_outputs(outputs),
      m_bufferFrames(bufferFrames),
      m_maxBufferFrames(maxBufferFrames)
{ }

bool CaudioOutDeviceInfo_host::showControlPanel()
{
    return CasioDriverSession(m_driverIndex).showControlPanel();
}

CaudioOutDevice_host::CaudioOutDevice_host(int index, QWeakPointer<CaudioOutCallbackIF> callback)
    : m_driverIndex(index), m_callback(std::move(callback))
{ }

CaudioOutDevice_host::~CaudioOutDevice_host()
{
    CaudioOutDevice_host::close();
    m_callback.clear();
}

bool CaudioOutDevice_host::open(int leftChannel, int rightChannel, int frames, double sampleRate)
{
    if (m_opened)
        return false;
    // Set before any step so that the failure path's close gets past its guard, stops the driver
    // and clears the flag again.
    m_opened = true;
    CasioHostEngine& engine = CasioHostEngine::instance();
    int minimum = 0, maximum = 0, preferred = 0;
    QString why;
    if (engine.loadDriver(m_driverIndex, sampleRate) &&
        engine.getBufferSize(m_driverIndex, minimum, maximum, preferred)) {
        int size = frames;
        // Example: frames 1024 with a preferred size of 512 means the client hears notify(512) and
        // the stream starts at 512.
        if (preferred != frames) {
            notify(preferred);
            size = preferred;
        }
        if (engine.start(m_driverIndex, leftChannel, rightChannel, size, this))
            return true;
        why = engine.startFailure();
    } else {
        why = engine.loadFailure();
    }
    // The caller's log line points here for the reason.
    qWarning().noquote() << QStringLiteral("driver host: driver \"%1\" did not open: %2")
                                .arg(engine.driverName(m_driverIndex),
                                     why.isEmpty() ? QStringLiteral("it does not tell its buffer size")
                                                   : why);
    close();
    return false;
}

bool CaudioOutDevice_host::close()
{
    if (!m_opened)
        return false;
    // Cleared first, so a second close returns false and does not stop the driver again.
    m_opened = false;
    // During exit the engine may be gone before the device's holder; its
    // destructor has stopped the stream then.
    if (CasioHostEngine* engine = CasioHostEngine::existing())
        engine->stop(m_driverIndex);
    return true;
}

bool CaudioOutDevice_host::notify(int frames)
{
    const QSharedPointer<CaudioOutCallbackIF> client = m_callback.toStrongRef();
    return client ? client->notify(frames) : false;
}

int CaudioOutDevice_host::render(int16_t left[], int16_t right[], int frames)
{
    // Holding the client for the whole render keeps it alive meanwhile.
    const QSharedPointer<CaudioOutCallbackIF> client = m_callback.toStrongRef();
    // With the client gone, the render reports 0 frames.
    return client ? client->render(left, right, frames) : 0;
}

void CaudioOutDevice_host::failed(uint32_t code, const QString& detail)
{
    if (const QSharedPointer<CaudioOutCallbackIF> client = m_callback.toStrongRef())
        client->failed(code, QStringLiteral("ASIO output: ") + detail);
}

// The source depends on the engine's state. The running driver is read as it is loaded. Another
// driver, while a stream runs, comes from m_learnt or is refused. With no stream, a session loads
// it. Each freshly read description must then have a name, outputs and a buffer size.
CaudioOutDeviceManager_host::Described CaudioOutDeviceManager_host::describe(int index, QString& why)
{
    CasioHostEngine& engine = CasioHostEngine::instance();
    Described d;
    if (engine.isRunning()) {
        if (engine.runningDriver() == index) {
            // The driver in use cannot be loaded again while its stream runs:
            // it is described as it is loaded.
            int inputs = 0, minimum = 0, maximum = 0;
            d.name = engine.driverName(index);
            engine.getChannels(index, inputs, d.outputs);
            engine.getBufferSize(index, minimum, maximum, d.preferred);
        } else if (m_learnt.contains(index)) {
            // Another driver's stream keeps this one from loading: offered as
            // it was found when it last loaded.
            return m_learnt.value(index);
        } else {
            why = QStringLiteral("it was never loaded, and a stream of driver \"%1\" runs")
                      .arg(engine.driverName(engine.runningDriver()));
            return {};
        }
    } else {
        const CasioDriverSession session(index);
        if (!session.loaded()) {
            why = engine.loadFailure();
            // A driver that fails to load loses its cached description, so it is not offered from
            // old values while a later stream runs.
            m_learnt.remove(index);
            return {};
        }
        d = {session.driverName(), session.outputChannels(), session.preferredBufferFrames()};
    }
    // A failed check returns an empty Described and leaves m_learnt as it was.
    if (d.name.isEmpty())
        why = QStringLiteral("it has no name");
    else if (d.outputs == 0)
        why = QStringLiteral("it has no output channels");
    else if (d.preferred == 0)
        why = QStringLiteral("it has no buffer size");
    if (!why.isEmpty())
        return {};
    // Refreshed on each successful description, so the cache holds the last values a driver
    // reported.
    m_learnt.insert(index, d);
    return d;
}

bool CaudioOutDeviceManager_host::enumerate(DeviceInfoList& list)
{
    CasioHostEngine& engine = CasioHostEngine::instance();
    // No driver list means no outputs.
    const int count = engine.drivers() ? engine.drivers()->count() : 0;
    list.reserve(list.size() + count);
    for (int i = 0; i < count; ++i) {
        QString why;
        const Described d = describe(i, why);
        if (!why.isEmpty()) {
            qWarning().noquote() << QStringLiteral("driver host: driver \"%1\" is not listed: %2")
                                        .arg(engine.driverName(i), why);
            continue;
        }
        list.append(QSharedPointer<CaudioOutDeviceInfoIF>(
            new CaudioOutDeviceInfo_host(i, d.name, d.outputs, d.preferred, d.preferred)));
    }
    return true;
}

QSharedPointer<CaudioOutDeviceIF>
CaudioOutDeviceManager_host::createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                          QWeakPointer<CaudioOutCallbackIF> callback)
{
    // An info of another family gives no device.
    const auto* host = dynamic_cast<const CaudioOutDeviceInfo_host*>(info.data());
    if (!host)
        return {};
    return QSharedPointer<CaudioOutDeviceIF>(new CaudioOutDevice_host(host->index(), std::move(callback)));
}

}  // namespace Tessaro
