#pragma once
// The ALSA output family: one description per PCM offered by the listing
// ("ALSA: default" first, see AlsaPlayback.h), each played through the
// common stream device. A PCM whose check passed is available: the program
// may open it unasked. So is the output in use (the stored PCM, else
// "default") when its check could not tell (its device was in use, the
// check did not answer in time or did not run): its open checks it first
// and opens it only when that check vouches for it. Any other PCM (one
// that writes a file, one not read) is offered but not available: the
// program opens it only when the user chooses it. The whole family is
// hidden when STELVANO_AUDIO_ALSA is "0".
#include "CaudioOutStreamDevice.h"

#include "audio/AlsaPlayback.h"

#include <functional>
#include <memory>

namespace Tessaro {

class CaudioOutDeviceInfo_alsa : public CaudioOutStreamDeviceInfo {
public:
    // `available`: the program may open it unasked; otherwise `why` says
    // why not.
    CaudioOutDeviceInfo_alsa(int index, const QString& pcmName, bool available = true,
                             const QString& why = QString());
    QString name() const override;  // "ALSA: <PCM name>"
    bool isAvailable() const override { return m_available; }
    QString whyNotAvailable() const override { return m_available ? QString() : m_why; }
    // Position in the family's list.
    int index() const { return m_index; }
    QString pcmName() const { return m_pcmName; }

private:
    int m_index;
    QString m_pcmName;
    bool m_available;
    QString m_why;
};

class CaudioOutDevice_alsa final : public CaudioOutStreamDevice {
public:
    CaudioOutDevice_alsa(const QString& pcmName, QWeakPointer<CaudioOutCallbackIF> callback);
    void setUnasked(bool unasked) override { m_unasked = unasked; }

protected:
    std::unique_ptr<krm::platform::PcmPlayback> makePlayback() override;

private:
    QString m_pcmName;
    bool m_unasked = false;
};

class CaudioOutDeviceManager_alsa : public CaudioOutDeviceManagerIF {
public:
    // Starts the listing on a thread of its own (it checks every PCM and
    // may take seconds); the next enumerate takes it. True when a listing
    // is ready now (or the family is hidden): `done` is not called then.
    // Otherwise `done` runs on the listing's thread once it is ready.
    // `inUse`: the display name of the output in use (empty: none stored);
    // when it is one of this family's, its PCM is read and checked before
    // all others, else "default" is. `early` (if given) runs on the
    // listing's thread, before `done` (or at once on the calling thread,
    // when a listing started before has settled it), as soon as that
    // verdict settles
    // which output is opened: always when an output is stored, and when
    // none is, only if "default" may play (else the first that may is
    // found only in the whole list, and `early` is not called).
    bool startListing(std::function<void()> done, const QString& inUse = QString(),
                      std::function<void()> early = {});
    // Takes the listing started by startListing (waiting for it), or lists
    // now when none was started.
    bool enumerate(DeviceInfoList& list) override;
    // While the listing runs and its early verdict is there, the outputs
    // sure so far (the output in use alone, or none) with `complete`
    // false, and the listing is kept for the next enumerate; otherwise as
    // enumerate.
    bool enumerateSoFar(DeviceInfoList& list, bool& complete) override;

    // The listing the family runs: alsaPlaybackPcms unless a test gives a
    // stand-in (an empty function restores it). Set it before any listing.
    using PcmLister = std::function<QVector<krm::platform::ListedPcm>(const QString& pcmInUse,
                                                                      const krm::platform::InUseKnown&)>;
    static void setLister(PcmLister lister);
    QSharedPointer<CaudioOutDeviceIF> createDevice(QSharedPointer<CaudioOutDeviceInfoIF> info,
                                                   QWeakPointer<CaudioOutCallbackIF> callback) override;

    struct Listing;

private:
    // Shared with the listing's thread, which may outlive this manager at exit.
    std::shared_ptr<Listing> m_listing;
};

}  // namespace Tessaro
