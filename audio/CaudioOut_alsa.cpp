#include "CaudioOut_alsa.h"

#include "audio/AlsaPlayback.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tessaro {

CaudioOutDeviceInfo_alsa::CaudioOutDeviceInfo_alsa(int index, const QString& pcmName, bool checked)
    : m_index(index), m_pcmName(pcmName), m_checked(checked)
{ }

QString CaudioOutDeviceInfo_alsa::name() const
{
    return QStringLiteral("ALSA: %1").arg(m_pcmName);
}

CaudioOutDevice_alsa::CaudioOutDevice_alsa(const QString& pcmName, QWeakPointer<CaudioOutCallbackIF> callback)
    : CaudioOutStreamDevice(std::move(callback)), m_pcmName(pcmName)
{ }

std::unique_ptr<krm::platform::PcmPlayback> CaudioOutDevice_alsa::makePlayback()
{
    return krm::platform::makeAlsaPlayback(m_pcmName);
}

struct CaudioOutDeviceManager_alsa::Listing {
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    QVector<krm::platform::ListedPcm> pcms;
    std::vector<std::function<void()>> waiting;
};

namespace {

bool alsaHidden()
{
    return qgetenv("STELVANO_AUDIO_ALSA") == "0";
}

}  // namespace

bool CaudioOutDeviceManager_alsa::startListing(std::function<void()> done, const QString& inUse)
{
    if (alsaHidden())
        return true;
    if (m_listing) {
        std::lock_guard<std::mutex> lock(m_listing->mutex);
        if (m_listing->ready)
            return true;
        if (done)
            m_listing->waiting.push_back(std::move(done));
        return false;
    }
    m_listing = std::make_shared<Listing>();
    if (done)
        m_listing->waiting.push_back(std::move(done));
    const QString prefix = QStringLiteral("ALSA: ");
    const QString pcmInUse = inUse.startsWith(prefix) ? inUse.mid(prefix.size()) : QStringLiteral("default");
    std::thread([listing = m_listing, pcmInUse] {
        QVector<krm::platform::ListedPcm> pcms = krm::platform::alsaPlaybackPcms(pcmInUse);
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard<std::mutex> lock(listing->mutex);
            listing->pcms = std::move(pcms);
            listing->ready = true;
            waiting.swap(listing->waiting);
        }
        listing->changed.notify_all();
        for (const auto& callback : waiting)
            callback();
    }).detach();
    return false;
}

bool CaudioOutDeviceManager_alsa::enumerate(DeviceInfoList& list)
{
    if (alsaHidden())
        return true;
    QVector<krm::platform::ListedPcm> pcms;
    if (const std::shared_ptr<Listing> listing = std::move(m_listing)) {
        std::unique_lock<std::mutex> lock(listing->mutex);
        listing->changed.wait(lock, [&] { return listing->ready; });
        pcms = listing->pcms;
    } else {
        pcms = krm::platform::alsaPlaybackPcms();
    }
    list.reserve(list.size() + pcms.size());
    for (int i = 0; i < pcms.size(); ++i)
        list.append(QSharedPointer<CaudioOutDeviceInfoIF>(
            new CaudioOutDeviceInfo_alsa(i, pcms[i].name, pcms[i].checked)));
    return true;
}

QSharedPointer<CaudioOutDeviceIF>
CaudioOutDeviceManager_alsa::createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                          QWeakPointer<CaudioOutCallbackIF> callback)
{
    const auto* alsa = dynamic_cast<const CaudioOutDeviceInfo_alsa*>(info.data());
    if (!alsa)
        return {};
    return QSharedPointer<CaudioOutDeviceIF>(new CaudioOutDevice_alsa(alsa->pcmName(), std::move(callback)));
}

}  // namespace Tessaro
