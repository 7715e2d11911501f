/*
 * Lists ALSA PCMs as outputs through a lister that may take seconds, so startListing runs it on a
 * detached thread that shares a Listing with the manager. The lister gets the PCM in use and a
 * callback it may call with a provisional list. When that verdict settles which output opens, it
 * is published with `settled` and `early` runs. When the lister returns, the full list is stored
 * with `ready`, waiters wake and the queued `done` callbacks run. enumerate takes the Listing and
 * waits for it, while enumerateSoFar may return the provisional list and keep the Listing.
 */
#include "CaudioOut_alsa.h"

#include "audio/AlsaPlayback.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace Tessaro {

CaudioOutDeviceInfo_alsa::CaudioOutDeviceInfo_alsa(int index, const QString& pcmName, bool available,
                                                   const QString& why)
    : m_index(index), m_pcmName(pcmName), m_available(available), m_why(why)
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
    // The flag passed is the negation of what setUnasked last stored, so setUnasked must come
    // before open.
    return krm::platform::makeAlsaPlayback(m_pcmName, !m_unasked);
}

// Every field but pcmInUse is guarded by `mutex`; `changed` is notified whenever `ready` or
// `settled` becomes true.
struct CaudioOutDeviceManager_alsa::Listing {
    // The PCM of the output in use (set before the listing's thread starts).
    QString pcmInUse;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;
    QVector<krm::platform::ListedPcm> pcms;
    std::vector<std::function<void()>> waiting;
    // The verdict on the output in use settled which output is opened;
    // `provisional` holds it as it will be offered (or nothing).
    bool settled = false;
    QVector<krm::platform::ListedPcm> provisional;
};

namespace {

bool alsaHidden()
{
    return qgetenv("STELVANO_AUDIO_ALSA") == "0";
}

std::mutex& listerMutex()
{
    // Allocated once and never deleted, so it stays usable for the whole run of the process,
    // whatever order static objects are destroyed in.
    static std::mutex* const mutex = new std::mutex;
    return *mutex;
}

CaudioOutDeviceManager_alsa::PcmLister& lister()
{
    static auto* const lister = new CaudioOutDeviceManager_alsa::PcmLister;
    return *lister;
}

CaudioOutDeviceManager_alsa::PcmLister currentLister()
{
    // Copied under the lock, so a setLister on another thread never changes a lister in use. An
    // empty one falls back to alsaPlaybackPcms.
    std::lock_guard<std::mutex> lock(listerMutex());
    if (lister())
        return lister();
    return [](const QString& inUse, const krm::platform::InUseKnown& known) {
        return krm::platform::alsaPlaybackPcms(inUse, known);
    };
}

// The program opens unasked a PCM whose check passed, and the output in
// use whenever it may play.
bool opensUnasked(const krm::platform::ListedPcm& pcm, const QString& pcmInUse)
{
    // Example: "default" in use, unchecked but able to play, is available. The same PCM while
    // another is in use is available only if its check passed.
    return pcm.checked || (pcm.name == pcmInUse && pcm.mayPlay());
}

void appendInfos(DeviceInfoList& list, const QVector<krm::platform::ListedPcm>& pcms, const QString& pcmInUse)
{
    list.reserve(list.size() + pcms.size());
    for (int i = 0; i < pcms.size(); ++i)
        list.append(QSharedPointer<CaudioOutDeviceInfoIF>(
            new CaudioOutDeviceInfo_alsa(i, pcms[i].name, opensUnasked(pcms[i], pcmInUse), pcms[i].reason)));
}

}  // namespace

void CaudioOutDeviceManager_alsa::setLister(PcmLister replacement)
{
    std::lock_guard<std::mutex> lock(listerMutex());
    lister() = std::move(replacement);
}

bool CaudioOutDeviceManager_alsa::startListing(std::function<void()> done, const QString& inUse,
                                               std::function<void()> early)
{
    if (alsaHidden())
        return true;
    // A listing already exists. A ready one is reported at once and `done` is dropped. Otherwise
    // `done` is queued under the lock the thread swaps the queue under, so either the thread runs
    // it or the listing is seen ready.
    if (m_listing) {
        bool settled = false;
        {
            std::lock_guard<std::mutex> lock(m_listing->mutex);
            if (m_listing->ready)
                return true;
            if (done)
                m_listing->waiting.push_back(std::move(done));
            settled = m_listing->settled;
        }
        // A listing started before: its early verdict is not told again.
        if (settled && early)
            early();
        return false;
    }
    m_listing = std::make_shared<Listing>();
    if (done)
        m_listing->waiting.push_back(std::move(done));
    const QString prefix = QStringLiteral("ALSA: ");
    // Example: "ALSA: hw:0" gives "hw:0"; an empty name or one of another family gives "default".
    const QString pcmInUse = inUse.startsWith(prefix) ? inUse.mid(prefix.size()) : QStringLiteral("default");
    m_listing->pcmInUse = pcmInUse;
    const bool stored = !inUse.isEmpty();
    const bool storedHere = inUse.startsWith(prefix);
    // The thread holds its own reference to the Listing and a copy of the lister. So neither the
    // manager going away nor a later setLister affects a run already under way.
    std::thread([listing = m_listing, pcmInUse, stored, storedHere, list = currentLister(),
                 early = std::move(early)] {
        const auto known = [&](const QVector<krm::platform::ListedPcm>& provisional) {
            // With none stored, "default" is opened when it may play (its
            // device in use or its check unanswered included): it settles
            // it only then; otherwise the whole list tells which is opened.
            // A stored output of this family that will not be offered is
            // told of by the whole list, as before.
            const bool settles = stored ? !storedHere || !provisional.isEmpty()
                                        : !provisional.isEmpty() &&
                                              provisional.front().name == QLatin1String("default") &&
                                              provisional.front().mayPlay();
            if (!settles)
                return;
            {
                std::lock_guard<std::mutex> lock(listing->mutex);
                listing->provisional = provisional;
                listing->settled = true;
            }
            listing->changed.notify_all();
            if (early)
                early();
        };
        QVector<krm::platform::ListedPcm> pcms = list(pcmInUse, known);
        std::vector<std::function<void()>> waiting;
        {
            std::lock_guard<std::mutex> lock(listing->mutex);
            listing->pcms = std::move(pcms);
            listing->ready = true;
            // The callbacks are taken out under the lock and run after it is released, so one that
            // calls startListing again does not block on this mutex.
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
    QString pcmInUse = QStringLiteral("default");
    // Moving out leaves m_listing empty, so the next enumerate lists anew on the calling thread
    // unless startListing runs again. This waits until the thread is ready.
    if (const std::shared_ptr<Listing> listing = std::move(m_listing)) {
        std::unique_lock<std::mutex> lock(listing->mutex);
        listing->changed.wait(lock, [&] { return listing->ready; });
        pcms = listing->pcms;
        pcmInUse = listing->pcmInUse;
    } else {
        // Listed synchronously, with "default" as the PCM in use and a default-constructed
        // InUseKnown.
        pcms = currentLister()(pcmInUse, {});
    }
    appendInfos(list, pcms, pcmInUse);
    return true;
}

bool CaudioOutDeviceManager_alsa::enumerateSoFar(DeviceInfoList& list, bool& complete)
{
    complete = true;
    if (alsaHidden() || !m_listing)
        return enumerate(list);
    QVector<krm::platform::ListedPcm> provisional;
    {
        std::unique_lock<std::mutex> lock(m_listing->mutex);
        // Blocks until either the full list or the early verdict is there. m_listing is not moved,
        // so a later enumerate still takes this listing.
        m_listing->changed.wait(lock, [&] { return m_listing->ready || m_listing->settled; });
        if (!m_listing->ready) {
            complete = false;
            provisional = m_listing->provisional;
        }
    }
    if (complete)
        return enumerate(list);
    // pcmInUse is read without the lock; it is written only before the thread starts.
    appendInfos(list, provisional, m_listing->pcmInUse);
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
