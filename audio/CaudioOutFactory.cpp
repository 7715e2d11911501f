/*
 * Merges the host-driver, ALSA and null output families into one Linux manager, and hands out one
 * shared factory and one shared manager. Listing clears the caller's list, then each family
 * appends in that fixed order; creating a device asks each family in turn until one returns a
 * device.
 */
#include "CaudioOutFactory.h"

namespace Tessaro {

CaudioOutDeviceManager_linux::CaudioOutDeviceManager_linux() : m_families {&m_host, &m_alsa, &m_null}
{ }

bool CaudioOutDeviceManager_linux::enumerate(DeviceInfoList& list)
{
    list.clear();
    for (CaudioOutDeviceManagerIF* family : m_families)
        family->enumerate(list);
    return true;
}

bool CaudioOutDeviceManager_linux::enumerateSoFar(DeviceInfoList& list, bool& complete)
{
    list.clear();
    complete = true;
    for (CaudioOutDeviceManagerIF* family : m_families) {
        // Starts true, so a family that never sets it counts as whole.
        bool whole = true;
        family->enumerateSoFar(list, whole);
        // One partial family makes the merged list partial.
        complete = complete && whole;
    }
    return true;
}

QSharedPointer<CaudioOutDeviceIF>
CaudioOutDeviceManager_linux::createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                           QWeakPointer<CaudioOutCallbackIF> callback)
{
    QSharedPointer<CaudioOutDeviceIF> device;
    for (CaudioOutDeviceManagerIF* family : m_families) {
        device = family->createDevice(info, callback);
        // Null means this family does not take `info`; when no family does, null is returned.
        if (device)
            break;
    }
    return device;
}

QSharedPointer<CaudioOutFactory> CaudioOutFactory::instance()
{
    static const QSharedPointer<CaudioOutFactory> factory(new CaudioOutFactory);
    return factory;
}

QSharedPointer<CaudioOutDeviceManagerIF> CaudioOutFactory::createDeviceManager()
{
    static const QSharedPointer<CaudioOutDeviceManagerIF> manager(new CaudioOutDeviceManager_linux);
    return manager;
}

}  // namespace Tessaro
