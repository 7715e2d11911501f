#include "KRMAudition.h"

#include "AudioDeviceASFF.h"
#include "BeatGrid.h"
#include "CKRMcore.h"
#include "ResultCode.h"
#include "WavSeeker_libSndFile.h"

#include <QDebug>
#include <algorithm>
#include <limits>

using krm::fail;
using krm::kOk;
using krm::nest;
using krm::nestOnFail;

namespace {

int32_t clampToI32(int64_t v)
{
    return int32_t(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// A click file must be read as interleaved stereo frames at the output's
// rate; anything else would be misread, so its click stays silent.
void openClickSound(WavSeeker_libSndFile& reader, const QString& path)
{
    if (!reader.reopen(path.toStdWString())) {
        qDebug() << "click sound cannot be opened:" << path;
        return;
    }
    if (reader.hasFile() &&
        (reader.channels() != 2 || reader.sampleRate() != float(KRMAudition::kSampleRate))) {
        qDebug() << "click sound ignored, it is not 2 channels at 44100 Hz:" << path << reader.channels()
                 << reader.sampleRate();
        reader.reopen(std::wstring());
    }
}

// The audition's one text, with the code in lower-case hexadecimal.
QString failureText(uint32_t code)
{
    return QStringLiteral("#0077 audition process returns some error! [%1]").arg(code, 0, 16);
}

}  // namespace

KRMAudition::KRMAudition(uint8_t* clickFlag, uint8_t* songLevel, uint8_t* secondClickFlag)
    : m_clickFlag(clickFlag),
      m_songLevel(songLevel),
      m_secondClickFlag(secondClickFlag),
      m_songReader(std::make_unique<WavSeeker_libSndFile>()),
      m_clickReader1(std::make_unique<WavSeeker_libSndFile>()),
      m_clickReader2(std::make_unique<WavSeeker_libSndFile>())
{ }

KRMAudition::~KRMAudition()
{
    // The holder outlives this player: it must not keep rendering from the
    // readers and bytes about to go.
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (holder && holder->usesSongReader(m_songReader.get())) {
        holder->stop();
        holder->close();
        holder->setSources(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
}

uint32_t KRMAudition::openDevice(const QString& name)
{
    m_deviceName = name;
    m_unasked = name.isEmpty();
    if (m_songReader && m_clickReader1 && m_clickReader2) {
        const uint32_t r =
            AudioDeviceASFF::create(m_songReader.get(), m_clickReader1.get(), m_clickReader2.get(),
                                    m_clickFlag, m_songLevel, m_secondClickFlag);
        if (r != kOk)
            return nest(r, 1);
    }
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return kOk;
    m_deviceName = resolveDeviceName(*holder);
    // Only the output chosen is opened, never another in its place: not
    // when the stored one is not listed, and not when none is stored and
    // none may be opened unasked.
    bool found = false;
    int index = 0;
    holder->findDeviceByName(m_deviceName, found, index);
    if (found && !m_deviceName.isEmpty()) {
        holder->selectDevice(index, m_unasked);
        if (holder->open(kBufferFrames, kSampleRate) != kOk)
            qWarning().noquote() << QStringLiteral(
                                        "audition: \"%1\" did not open at start (the line before says "
                                        "why); %2")
                                        .arg(m_deviceName, AudioDeviceASFF::wayOut());
    } else {
        qWarning().noquote()
            << QStringLiteral("audition: no output is opened at start: %1").arg(whyNoOutput(*holder));
    }
    connect(holder.data(), &AudioDeviceASFF::signalStop, this, &KRMAudition::stopped, Qt::UniqueConnection);
    return kOk;
}

QString KRMAudition::resolveDeviceName(AudioDeviceASFF& holder) const
{
    if (!m_deviceName.isEmpty())
        return m_deviceName;
    int count = 0;
    holder.deviceCount(count);
    for (int i = 0; i < count; ++i) {
        if (holder.deviceAvailable(i)) {
            QString first;
            holder.deviceName(i, first);
            return first;
        }
    }
    return QString();
}

QString KRMAudition::whyNoOutput(const AudioDeviceASFF& holder) const
{
    if (!m_deviceName.isEmpty())
        return QStringLiteral("the output \"%1\" is not listed; Audio setup chooses another")
            .arg(m_deviceName);
    int count = 0;
    holder.deviceCount(count);
    QString first;
    if (count == 0 || holder.deviceName(0, first) != kOk)
        return QStringLiteral("no output is listed");
    // With none stored the first listed is the output in use ("ALSA:
    // default" ahead of the other ALSA outputs).
    const QString why = holder.whyNotAvailable(0);
    return QStringLiteral(
               "none is stored, and \"%1\" is not opened unasked%2; choose it in Audio setup to play on "
               "it")
        .arg(first, why.isEmpty() ? QString() : QStringLiteral(": ") + why);
}

uint32_t KRMAudition::closeDevice()
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return fail(1);
    disconnect(holder.data(), &AudioDeviceASFF::signalStop, this, &KRMAudition::stopped);
    holder->close();
    return kOk;
}

void KRMAudition::setClickSounds(const QString& first, const QString& second)
{
    m_clickPath1 = first;
    m_clickPath2 = second;
    // The output may be open already, its render reading the readers: the
    // files are opened aside (an open may take long on a slow or network
    // disk, and the render must not wait for it), handed over while the
    // render is held, and the old ones closed after it is let go.
    WavSeeker_libSndFile opened1;
    WavSeeker_libSndFile opened2;
    openClickSound(opened1, first);
    openClickSound(opened2, second);
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    std::unique_lock<std::mutex> hold;
    if (holder)
        hold = holder->holdRender();
    m_clickReader1->swapFile(opened1);
    m_clickReader2->swapFile(opened2);
}

QSharedPointer<AudioDeviceASFF> KRMAudition::audioDevice() const
{
    return AudioDeviceASFF::instance();
}

uint32_t KRMAudition::updateDeviceName()
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return fail(1);
    QString name;
    if (holder->deviceName(holder->selectedDevice(), name) != kOk)
        return fail(2);
    if (!holder->isOpen())
        return fail(3);
    m_deviceName = name;
    m_unasked = false;
    return kOk;
}

uint32_t KRMAudition::play(CKRMcore* core, uint8_t waveIndex, uint8_t sectionIndex, int startFrame,
                           int endFrame, bool loop, uint8_t halfBeat, uint8_t pickup, uint8_t reserved,
                           uint8_t mode)
{
    (void)reserved;
    if (!core)
        return nest(fail(1), 1);
    core->clearError();
    m_failureText.clear();
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (holder && holder->isPlaying()) {
        holder->stop();
        return kOk;
    }
    const uint32_t e =
        startPlayback(*core, waveIndex, sectionIndex, startFrame, endFrame, loop, halfBeat, pickup, mode);
    if (e == kOk)
        return kOk;
    core->setErrorText(failureText(e));
    if (holder)
        holder->stop();
    return nest(e, 1);
}

uint32_t KRMAudition::playLoop(CKRMcore* core, uint8_t waveIndex, uint8_t sectionIndex, int startFrame,
                               int endFrame, uint8_t halfBeat, uint8_t pickup, uint8_t reserved, uint8_t mode)
{
    return play(core, waveIndex, sectionIndex, startFrame, endFrame, true, halfBeat, pickup, reserved, mode);
}

uint32_t KRMAudition::startPlayback(CKRMcore& core, uint8_t waveIndex, uint8_t sectionIndex, int startFrame,
                                    int endFrame, bool loop, uint8_t halfBeat, uint8_t pickup, uint8_t mode)
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return fail(0xb);
    if (holder->isPlaying()) {
        holder->stop();
        return kOk;
    }
    WaveInfoRecord* wave = nullptr;
    if (const uint32_t r = core.getWavInfo(waveIndex, &wave))
        return nest(r, 1);
    if (!wave)
        return fail(1);
    // Without a device the start fails where closing it used to.
    if (!holder->hasDevice()) {
        qWarning().noquote() << QStringLiteral("audition: nothing is played: %1").arg(whyNoOutput(*holder));
        return nest(fail(1), 2);
    }
    holder->takeFailure();  // a failure of an earlier play has been told
    uint8_t beatsPerBar = 4;
    uint8_t beatUnit = 4;
    if (const uint32_t r = core.getTimeSig(&beatsPerBar, &beatUnit))
        return nest(r, 3);

    std::vector<int32_t> list1;
    std::vector<int32_t> list2;
    if (mode == 0) {
        const uint32_t r = buildClickTriggers(core, waveIndex, sectionIndex, *wave, beatsPerBar, halfBeat,
                                              pickup, startFrame, endFrame, list1, list2);
        if (r != kOk)
            return nest(r, 4);
    }
    if (const uint32_t r = program(*holder, wave->path, startFrame, endFrame, list1, list2))
        return nest(r, 7);
    return selectAndStart(*holder, loop, 8);
}

uint32_t KRMAudition::program(AudioDeviceASFF& holder, const std::wstring& song, int startFrame, int endFrame,
                              const std::vector<int32_t>& triggers1, const std::vector<int32_t>& triggers2)
{
    // The output stays open (the one opened at start plays the first
    // audition): the render is held while it is given the new song and
    // triggers, so it never sees them change under it. The song is opened
    // before (the render must not wait for a slow disk) and its old file
    // closed after the render is let go.
    WavSeeker_libSndFile opened(song);
    const std::unique_lock<std::mutex> hold = holder.holdRender();
    m_songReader->swapFile(opened);
    attachSources(holder);
    return holder.prepareCallback(startFrame, endFrame, startFrame, triggers1, triggers2);
}

void KRMAudition::attachSources(AudioDeviceASFF& holder)
{
    holder.setSources(m_songReader.get(), m_clickReader1.get(), m_clickReader2.get(), m_clickFlag,
                      m_songLevel, m_secondClickFlag);
}

uint32_t KRMAudition::selectAndStart(AudioDeviceASFF& holder, bool loop, uint32_t selectStep)
{
    // The output chosen and never another in its place: a stored name that is not
    // listed fails the start. Without a name, the selected output is used
    // when the program may open it unasked.
    bool found = false;
    int index = holder.selectedDevice();
    holder.findDeviceByName(m_deviceName, found, index);
    if (m_deviceName.isEmpty() ? !holder.deviceAvailable(index) : !found) {
        qWarning().noquote() << QStringLiteral("audition: nothing is played: %1").arg(whyNoOutput(holder));
        return fail(selectStep);
    }
    // The output open already (the one opened at start, also while it
    // still opens) is played on as it is: the render was held while it was
    // reprogrammed.
    if (holder.isOpenOn(index, kBufferFrames, kSampleRate)) {
        QString name;
        holder.deviceName(index, name);
        qDebug().noquote() << QStringLiteral("audio output stays open: %1").arg(name);
    } else {
        if (const uint32_t r = holder.selectDevice(index, m_unasked))
            return nest(r, selectStep);
        if (const uint32_t r = holder.open(kBufferFrames, kSampleRate)) {
            qWarning().noquote()
                << QStringLiteral(
                       "audition: nothing is played: \"%1\" did not open (the line before says why); %2")
                       .arg(m_deviceName, AudioDeviceASFF::wayOut());
            return nest(r, selectStep + 1);
        }
    }
    holder.setLoop(loop);
    if (holder.play() != kOk)
        return fail(selectStep + 2);
    return kOk;
}

uint32_t KRMAudition::stop()
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return fail(1);
    holder->stop();
    return kOk;
}

int KRMAudition::getLocation() const
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    return holder ? holder->getLocation() : -1;
}

uint32_t KRMAudition::togglePlayStretched(const std::wstring& path, int startFrame, int endFrame, bool loop,
                                          const std::vector<int32_t>& triggers1,
                                          const std::vector<int32_t>& triggers2)
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (holder && holder->isPlaying()) {
        holder->stop();
        return kOk;
    }
    return nestOnFail(playStretchedFile(path, startFrame, endFrame, loop, triggers1, triggers2), 1);
}

uint32_t KRMAudition::playStretchedFile(const std::wstring& path, int startFrame, int endFrame, bool loop,
                                        const std::vector<int32_t>& triggers1,
                                        const std::vector<int32_t>& triggers2)
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (!holder)
        return fail(6);
    if (holder->isPlaying()) {
        holder->stop();
        return kOk;
    }
    if (!holder->hasDevice()) {
        qWarning().noquote() << QStringLiteral("audition: nothing is played: %1").arg(whyNoOutput(*holder));
        return nest(fail(1), 1);
    }
    holder->takeFailure();
    m_failureText.clear();
    if (const uint32_t r = program(*holder, path, startFrame, endFrame, triggers1, triggers2))
        return nest(r, 2);
    return selectAndStart(*holder, loop, 3);
}

uint32_t KRMAudition::buildClickTriggers(CKRMcore& core, uint8_t waveIndex, uint8_t sectionIndex,
                                         const WaveInfoRecord& wave, uint8_t beatsPerBar, uint8_t halfBeat,
                                         uint8_t pickup, int startFrame, int endFrame,
                                         std::vector<int32_t>& list1, std::vector<int32_t>& list2)
{
    list1.clear();
    list2.clear();
    const uint8_t grid = halfBeat ? 1 : 0;
    uint32_t s = 0;
    uint32_t t = 0;
    // A negative end means "to the end of the wave": the last beat.
    if (const uint32_t r = core.beatIndexAtAddress(waveIndex, grid, uint32_t(std::max(startFrame, 0)), s))
        return nest(r, 1);
    if (const uint32_t r = core.beatIndexAtAddress(waveIndex, grid, uint32_t(endFrame), t))
        return nest(r, 2);
    if (beatsPerBar == 0)
        return fail(3);

    const int64_t b = beatsPerBar;
    const int64_t u = pickup ? (int64_t(t) - int64_t(s)) % b : 0;
    const BeatGridLayout layout(wave.beats.size(), wave.beatStep, grid);
    for (uint64_t k = s, e = layout.entryOf(s); layout.holds(e); ++k, e += layout.stride) {
        const int32_t offset = clampToI32(int64_t(secondsToSamples(wave.beats[size_t(e)])) - startFrame);
        const int64_t fromStart = int64_t(k - s);
        if (krm::isIntro(sectionIndex) && fromStart < u)
            list2.push_back(offset);  // the pickup of an intro
        else if ((fromStart - u) % b != 0)
            list2.push_back(offset);
        else
            list1.push_back(offset);
    }
    return kOk;
}

void KRMAudition::stopped()
{
    if (const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance()) {
        holder->stop();
        QString detail;
        if (const uint32_t code = holder->takeFailure(&detail)) {
            const uint32_t e = nest(code, kOutputFailedStep);
            qWarning().noquote() << QStringLiteral("audition ended: the output failed: %1 %2; %3")
                                        .arg(detail, krm::describeResult(e), AudioDeviceASFF::wayOut());
            m_failureText = failureText(e);
        }
    }
    emit signalStop();
}

QString KRMAudition::takeFailureText()
{
    QString text;
    text.swap(m_failureText);
    return text;
}

void KRMAudition::location()
{
    const QSharedPointer<AudioDeviceASFF> holder = AudioDeviceASFF::instance();
    if (holder && holder->isPlaying())
        emit signalLocation();
}
