/*
 * Holds one process-wide audio output, kept in a static shared pointer that create fills and
 * instance returns. It lists outputs through a device manager from CaudioOutFactory, keeps the
 * selected index, and opens and closes one device. Play, stop, loop, range and trigger settings
 * are forwarded to an AudioOutDeviceCallbackSeq that is built on first need. The device holds that
 * callback only through a weak reference. Reports from the device (a late open, a lost output, a
 * failure) are queued to this object's thread, where they are logged or emit signalStop. The
 * failure code and detail are kept under a mutex until takeFailure reads them. An early partial
 * output list can later be replaced by the whole list through completeOutputs.
 */
#include "AudioDeviceASFF.h"

#include "AudioOutDeviceCallbackSeq.h"
#include "CaudioOutFactory.h"
#include "ResultCode.h"
#include "WavSeeker_libSndFile.h"

#include <QDebug>
#include <QPointer>
#include <QStringList>
#include <memory>
#include <utility>

using krm::fail;
using krm::kOk;

namespace {

// A function-local static, so the holder is created on first use.
QSharedPointer<AudioDeviceASFF>& processHolder()
{
    static QSharedPointer<AudioDeviceASFF> holder;
    return holder;
}

}  // namespace

AudioDeviceASFF::AudioDeviceASFF(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1,
                                 WavSeeker_libSndFile* click2, uint8_t* clickFlag, uint8_t* songLevel,
                                 uint8_t* secondClickFlag)
    : m_songReader(song),
      m_clickReader1(click1),
      m_clickReader2(click2),
      m_clickFlag(clickFlag),
      m_songLevel(songLevel),
      m_secondClickFlag(secondClickFlag)
{ }

AudioDeviceASFF::~AudioDeviceASFF()
{
    // No render may emit while the holder goes: stop first, then the device
    // (its close joins the render thread), then the rest.
    stop();
    if (m_device)
        m_device->close();
    m_callback.reset();
    m_device.reset();
    m_devices.clear();
    m_manager.reset();
}

uint32_t AudioDeviceASFF::create(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1,
                                 WavSeeker_libSndFile* click2, uint8_t* clickFlag, uint8_t* songLevel,
                                 uint8_t* secondClickFlag)
{
    QSharedPointer<AudioDeviceASFF>& holder = processHolder();
    // A second call returns kOk and ignores its arguments; setSources is what changes the sources
    // of an existing holder.
    if (holder)
        return kOk;
    holder.reset(new AudioDeviceASFF(song, click1, click2, clickFlag, songLevel, secondClickFlag));
    if (!holder)
        return fail(1);
    // The holder stays set even when init fails. A result that reads as negative is nested under
    // code 2.
    const uint32_t r = holder->init();
    return int32_t(r) < 0 ? krm::nest(r, 2) : kOk;
}

QSharedPointer<AudioDeviceASFF> AudioDeviceASFF::instance()
{
    return processHolder();
}

bool AudioDeviceASFF::prepareOutputs(QObject* context, std::function<void()> ready, const QString& inUse,
                                     bool inUseFirst)
{
    const QSharedPointer<AudioDeviceASFF> holder = processHolder();
    // A holder that already has the whole list needs no listing, and `ready` is not called in that
    // case.
    if (holder && holder->outputsComplete())
        return true;
    const QSharedPointer<Tessaro::CaudioOutFactory> factory = Tessaro::CaudioOutFactory::instance();
    const QSharedPointer<Tessaro::CaudioOutDeviceManagerIF> manager =
        factory ? factory->createDeviceManager() : nullptr;
    auto* platform = dynamic_cast<Tessaro::CaudioOutDeviceManager_linux*>(manager.data());
    // With a manager other than the Linux one there is nothing to wait for: the call returns true
    // without calling `ready`.
    if (!platform)
        return true;
    // Lives on this thread to exit: the listing's thread posts to it.
    static QObject* const notifier = new QObject;
    const QPointer<QObject> guard(context);
    // This is shared by the early and the whole posts, so `ready` runs at most once. `guard` skips
    // it once `context` is gone.
    auto called = std::make_shared<bool>(false);
    // Runs on this thread; `whole`: the listing has ended, and the holder
    // (if made from the early list) takes the whole list before anyone
    // looks at it.
    const auto post = [guard, ready = std::move(ready), called](bool whole) {
        QMetaObject::invokeMethod(
            notifier,
            [guard, ready, called, whole] {
                if (whole) {
                    if (const QSharedPointer<AudioDeviceASFF> made = processHolder())
                        made->completeOutputs();
                }
                if (guard && ready && !std::exchange(*called, true))
                    ready();
            },
            Qt::QueuedConnection);
    };
    std::function<void()> early;
    if (inUseFirst)
        early = [post] { post(false); };
    // The early callback is passed only when inUseFirst is set, so that `ready` can run as soon as
    // the output in use is known.
    const bool listed = platform->startListing([post] { post(true); }, inUse, std::move(early));
    // The listing may already be whole when it starts. completeOutputs does nothing unless
    // enumerateSoFar reports the list complete.
    if (listed && holder)
        holder->completeOutputs();
    return listed;
}

uint32_t AudioDeviceASFF::init()
{
    const QSharedPointer<Tessaro::CaudioOutFactory> factory = Tessaro::CaudioOutFactory::instance();
    if (!factory)
        return fail(1);
    return init(factory->createDeviceManager());
}

uint32_t AudioDeviceASFF::init(QSharedPointer<Tessaro::CaudioOutDeviceManagerIF> manager)
{
    m_manager = std::move(manager);
    if (!m_manager)
        return fail(2);
    bool complete = true;
    m_manager->enumerateSoFar(m_devices, complete);
    // A partial list is kept as it stands when it has entries, and completeOutputs later swaps in
    // the whole list.
    if (!complete && m_devices.isEmpty()) {
        // Nothing is sure yet: the whole list tells what is opened.
        m_manager->enumerate(m_devices);
        complete = true;
    }
    m_complete = complete;
    logOutputs();
    if (m_devices.isEmpty())
        return fail(3);
    int first = 0;
    // The first available output is selected; if none is available, output 0 is selected.
    while (first < m_devices.size() && !(m_devices[first] && m_devices[first]->isAvailable()))
        ++first;
    selectDevice(first < m_devices.size() ? first : 0);
    return kOk;
}

void AudioDeviceASFF::logOutputs() const
{
    QStringList names;
    for (const auto& info : m_devices)
        names << (info ? info->name() : QString());
    // Only the whole list is "audio outputs: [...]": the log is read for it.
    const QString what = m_complete ? QStringLiteral("audio outputs")
                                    : QStringLiteral("audio output in use, before the whole listing");
    // The names are joined as "[a], [b]" inside the outer brackets.
    qDebug().noquote() << QStringLiteral("%1: [%2]").arg(what, names.join(QStringLiteral("], [")));
}

void AudioDeviceASFF::completeOutputs()
{
    if (m_complete || !m_manager)
        return;
    Tessaro::DeviceInfoList all;
    bool complete = true;
    // The list is taken only once the manager reports it complete; until then nothing changes.
    m_manager->enumerateSoFar(all, complete);
    if (!complete)
        return;
    QString selected;
    // The held output's name and entry are read before the list is replaced, because the old index
    // may name a different entry in the new list.
    const bool named = deviceName(m_selected, selected) == kOk;
    const QSharedPointer<Tessaro::CaudioOutDeviceInfoIF> held = named ? m_devices[m_selected] : nullptr;
    m_devices = all;
    m_complete = true;
    // The device held stays as it is (open or not): only the index that
    // names it changes. An output the whole listing missed (its family
    // could not describe it then) stays offered as the early list had it,
    // so that the output in use is always in the list.
    bool found = false;
    int index = 0;
    if (named)
        findDeviceByName(selected, found, index);
    if (named && !found) {
        qWarning().noquote() << QStringLiteral(
                                    "audio output \"%1\" is missing from the whole listing; it stays "
                                    "offered as it was found before")
                                    .arg(selected);
        // Example: an early list [X] with X selected and a whole list [A, B] without X becomes [A,
        // B, X], and the selection is index 2.
        m_devices.append(held);
        index = m_devices.size() - 1;
        found = true;
    }
    logOutputs();
    // If no output was selected by name, the selection falls back to index 0.
    m_selected = found ? index : 0;
}

uint32_t AudioDeviceASFF::deviceCount(int& count) const
{
    count = m_devices.size();
    return kOk;
}

uint32_t AudioDeviceASFF::deviceName(int index, QString& name) const
{
    if (index < 0 || index >= m_devices.size() || !m_devices[index])
        return fail(1);
    name = m_devices[index]->name();
    return kOk;
}

bool AudioDeviceASFF::deviceAvailable(int index) const
{
    return index >= 0 && index < m_devices.size() && m_devices[index] && m_devices[index]->isAvailable();
}

QString AudioDeviceASFF::whyNotAvailable(int index) const
{
    if (index < 0 || index >= m_devices.size() || !m_devices[index] || m_devices[index]->isAvailable())
        return QString();
    return m_devices[index]->whyNotAvailable();
}

// When several entries share a name, the last one wins. With no match, `found` and `index` are
// left untouched, so callers set them first.
uint32_t AudioDeviceASFF::findDeviceByName(const QString& name, bool& found, int& index) const
{
    for (int i = 0; i < m_devices.size(); ++i) {
        if (m_devices[i] && m_devices[i]->name() == name) {
            found = true;
            index = i;
        }
    }
    return kOk;
}

uint32_t AudioDeviceASFF::selectDeviceByName(const QString& name)
{
    bool found = false;
    int index = 0;
    findDeviceByName(name, found, index);
    // An unknown name leaves the selection unchanged and still returns kOk.
    return found ? selectDevice(index) : kOk;
}

uint32_t AudioDeviceASFF::selectDevice(int index, bool unasked)
{
    if (index < 0 || index >= m_devices.size() || !m_manager)
        return fail(1);
    // The index is stored even if createDevice then fails. After that failure m_device is null,
    // and open and close return fail(1).
    m_selected = index;
    // The old device goes first, so that both never hold the output at once.
    if (m_device)
        m_device->close();
    m_open = false;
    m_openAnswerDue = false;
    m_deviceLost = false;
    ensureCallback();
    // The device gets only a weak reference, so releasing m_callback ends the callback's life.
    m_device = m_manager->createDevice(m_devices[index], m_callback.toWeakRef());
    if (!m_device)
        return fail(2);
    m_device->setUnasked(unasked);
    return kOk;
}

bool AudioDeviceASFF::isOpenOn(int index, int frames, double sampleRate) const
{
    // This lets a caller skip reopening when the same output is already open with the same buffer
    // frames and rate and has not been lost.
    return m_device && m_open && index == m_selected && frames == m_openFrames && sampleRate == m_openRate &&
           !m_deviceLost;
}

uint32_t AudioDeviceASFF::open(int frames, double sampleRate)
{
    if (!m_device)
        return fail(1);
    // Clearing the lost flag before opening makes a loss report queued earlier skip its warning
    // when it runs.
    m_deviceLost = false;
    if (!m_device->open(0, 1, frames, sampleRate))
        return fail(2);
    m_open = true;
    m_openFrames = frames;
    m_openRate = sampleRate;
    QString name;
    deviceName(m_selected, name);
    // When the device has not yet answered, the "opened" line is logged later by outputOpenedLate.
    m_openAnswerDue = m_device->isOpening();
    if (m_openAnswerDue)
        qDebug().noquote() << QStringLiteral("audio output waits for its device to answer the open (another "
                                             "program may hold it); it plays once it does: %1")
                                  .arg(name);
    else
        qDebug().noquote() << QStringLiteral("audio output opened: %1").arg(name);
    return kOk;
}

void AudioDeviceASFF::outputOpenedLate()
{
    // The report is moved to this object's thread, where the flags are read and logged.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Only for the open that waited, and only once.
            if (!std::exchange(m_openAnswerDue, false))
                return;
            QString name;
            deviceName(m_selected, name);
            qDebug().noquote() << QStringLiteral("audio output opened: %1").arg(name);
            if (m_playing)
                qDebug().noquote() << QStringLiteral("audio output plays: %1").arg(name);
        },
        Qt::QueuedConnection);
}

uint32_t AudioDeviceASFF::close()
{
    if (!m_device)
        return fail(1);
    m_device->close();
    m_open = false;
    m_openAnswerDue = false;
    return kOk;
}

// "plays" is logged only when playing starts. While an open is still waiting, outputOpenedLate
// logs it instead.
uint32_t AudioDeviceASFF::play()
{
    // While the open waits, "plays" is told once it has opened.
    if (!m_playing && !m_openAnswerDue) {
        QString name;
        deviceName(m_selected, name);
        qDebug().noquote() << QStringLiteral("audio output plays: %1").arg(name);
    }
    if (m_callback)
        m_callback->setPlaying(true);
    m_playing = true;
    return kOk;
}

uint32_t AudioDeviceASFF::stop()
{
    // Only playback stops; the device stays open.
    m_playing = false;
    if (m_callback)
        m_callback->setPlaying(false);
    return kOk;
}

void AudioDeviceASFF::setLoop(bool loop)
{
    if (m_callback)
        m_callback->setLoop(loop);
}

int AudioDeviceASFF::getLocation() const
{
    return m_callback ? m_callback->currentFrame() : 0;
}

void AudioDeviceASFF::ensureCallback()
{
    // The callback is built once with the sources held at that moment. Later source changes reach
    // it through setSources.
    if (!m_callback)
        m_callback.reset(new AudioOutDeviceCallbackSeq(this, m_songReader, m_clickReader1, m_clickReader2,
                                                       m_clickFlag, m_songLevel, m_secondClickFlag));
}

std::unique_lock<std::mutex> AudioDeviceASFF::holdRender()
{
    ensureCallback();
    // The returned lock is held by the caller while it changes state, so no render runs meanwhile.
    // The callback is built first if it does not yet exist.
    return m_callback->holdRender();
}

uint32_t AudioDeviceASFF::prepareCallback(int loopStart, int loopEnd, int startFrame,
                                          const std::vector<int32_t>& triggers1,
                                          const std::vector<int32_t>& triggers2)
{
    ensureCallback();
    if (!m_callback)
        return fail(1);
    // A loop end of -1 means the song's length, or 0 when there is no song reader; for example, a
    // song of 441000 frames gives end 441000.
    const int end = loopEnd == -1 ? (m_songReader ? m_songReader->length() : 0) : loopEnd;
    m_callback->setRange(loopStart, end, startFrame);
    m_callback->setTriggers(triggers1, triggers2);
    return kOk;
}

void AudioDeviceASFF::outputLost(const QString& detail)
{
    // While playing, no warning is queued here.
    m_deviceLost = true;
    // While playing, the end of play tells it (KRMAudition::stopped).
    if (m_playing)
        return;
    QMetaObject::invokeMethod(
        this,
        [this, detail] {
            // Only while no open was made since.
            if (!m_deviceLost)
                return;
            m_openAnswerDue = false;
            QString name;
            deviceName(m_selected, name);
            qWarning().noquote() << QStringLiteral("audio output \"%1\" is not open: %2; %3")
                                        .arg(name,
                                             detail.isEmpty() ? QStringLiteral("its stream ended") : detail,
                                             wayOut());
        },
        Qt::QueuedConnection);
}

QString AudioDeviceASFF::wayOut()
{
    return QStringLiteral("Space opens it again, and Audio setup chooses it or another");
}

void AudioDeviceASFF::outputFailed(uint32_t code, const QString& detail)
{
    // Only the latest failure is kept: a second report before takeFailure replaces the first.
    m_playing = false;
    {
        std::lock_guard<std::mutex> lock(m_failureMutex);
        m_failureCode = code;
        m_failureDetail = detail;
    }
    // Queued on the GUI thread also when the report comes from there, so
    // that no receiver runs inside the device's own call.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // After a loss the waited open will not answer, so its pending "opened" log is
            // dropped.
            if (m_deviceLost)
                m_openAnswerDue = false;
            emit signalStop();
        },
        Qt::QueuedConnection);
}

// The code and detail are read and cleared together under the mutex. A later call returns 0 until
// a new failure is reported.
uint32_t AudioDeviceASFF::takeFailure(QString* detail)
{
    std::lock_guard<std::mutex> lock(m_failureMutex);
    const uint32_t code = m_failureCode;
    if (detail)
        *detail = m_failureDetail;
    m_failureCode = 0;
    m_failureDetail.clear();
    return code;
}

void AudioDeviceASFF::setSources(WavSeeker_libSndFile* song, WavSeeker_libSndFile* click1,
                                 WavSeeker_libSndFile* click2, uint8_t* clickFlag, uint8_t* songLevel,
                                 uint8_t* secondClickFlag)
{
    m_songReader = song;
    m_clickReader1 = click1;
    m_clickReader2 = click2;
    m_clickFlag = clickFlag;
    m_songLevel = songLevel;
    m_secondClickFlag = secondClickFlag;
    // The stored pointers serve a callback not yet built; a callback that already exists is
    // updated here directly.
    if (m_callback)
        m_callback->setSources(song, click1, click2, clickFlag, songLevel, secondClickFlag);
}
