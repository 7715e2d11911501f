/*
 * Hosts one driver of the driver list at a time for the whole process and feeds a stereo client
 * from the driver's buffer switches. CasioHostEngine loads and initialises a driver (loadDriver),
 * makes two output buffers through a CasioBufferSet on start, and on each switch has the client
 * render 16-bit samples that the set converts into the driver's half. A GUI-thread timer logs late
 * blocks, stops a stream whose driver stopped switching, and carries out resets the driver asks
 * for on its own thread. CasioDriverSession loads a driver for a caller and answers its questions
 * through the engine.
 */
#include "CasioHostEngine.h"

#include "AsioDrivers.h"
#include "AsioHostCalls.h"
#include "AsioSampleConversion.h"
#include "CaudioOutIF.h"

#include <QCoreApplication>
#include <QDebug>
#include <QPointer>
#include <QTimer>
#include <algorithm>

namespace {

// Set by the constructor and cleared by the destructor; the driver's plain-function callbacks
// reach the engine only through it, so a switch or message that comes while no engine exists is
// dropped (a message then answers 0).
std::atomic<CasioHostEngine*> g_engine {nullptr};

// The driver calls these plain functions on its own thread.
void onBufferSwitch(int32_t half, bool)
{
    if (CasioHostEngine* e = g_engine)
        e->bufferSwitch(half);
}

void onSampleRateChanged(double)
{ }

int32_t onMessage(int32_t selector, int32_t value, void*, double*)
{
    CasioHostEngine* e = g_engine;
    return e ? e->message(selector, value) : 0;
}

// The time-info variant renders exactly as the plain switch; returning null gives the driver no
// time info back.
void* onBufferSwitchTimeInfo(void*, int32_t half, bool)
{
    onBufferSwitch(half, false);
    return nullptr;
}

// The timer, kept out of the header so that it holds no Qt type but a
// forward declaration; deleted at quit or with the application object.
QPointer<QTimer>& resetTimer()
{
    static QPointer<QTimer> timer;
    return timer;
}

}  // namespace

// ---------------------------------------------------------------- CasioBufferSet

CasioBufferSet::CasioBufferSet(int leftChannel, int rightChannel, int frames, const ASIOCallbacks* callbacks)
    : m_leftChannel(leftChannel), m_rightChannel(rightChannel), m_frames(frames)
{
    m_bufferInfos[0] = {false, leftChannel, {nullptr, nullptr}};
    m_bufferInfos[1] = {false, rightChannel, {nullptr, nullptr}};
    // Both buffers are outputs; on failure the result is kept, the staging vectors stay empty and
    // render and the destructor do nothing.
    m_createResult = ASIOCreateBuffers(m_bufferInfos, 2, frames, callbacks);
    if (m_createResult != kAsioOk)
        return;
    for (int i = 0; i < 2; ++i) {
        m_channelInfos[i].channel = m_bufferInfos[i].channelNum;
        m_channelInfos[i].isInput = false;
        // Fills in each channel's sample type, which render passes to the conversion.
        ASIOGetChannelInfo(&m_channelInfos[i]);
    }
    m_left.assign(size_t(frames), 0);
    m_right.assign(size_t(frames), 0);
}

CasioBufferSet::~CasioBufferSet()
{
    if (m_createResult == kAsioOk)
        ASIODisposeBuffers();
}

// Example: with 256 frames, a client that answers 100 leaves slots 100..255 zeroed, and one that
// answers 300 counts as 256.
void CasioBufferSet::render(Tessaro::CaudioASIOCallback* client, int32_t half)
{
    if (m_createResult != kAsioOk)
        return;
    int rendered = 0;
    // A count outside 0..frames is clamped, so a client's wrong answer can
    // never clear memory outside the staging buffers.
    if (client)
        rendered = std::clamp(client->render(m_left.data(), m_right.data(), m_frames), 0, m_frames);
    std::fill(m_left.begin() + rendered, m_left.end(), int16_t(0));
    std::fill(m_right.begin() + rendered, m_right.end(), int16_t(0));
    // `half` indexes the two-element buffers array, so any other value converts nothing.
    if (half != 0 && half != 1)
        return;
    convertToAsioSamples(m_left.data(), m_frames, m_channelInfos[0].type, m_bufferInfos[0].buffers[half]);
    convertToAsioSamples(m_right.data(), m_frames, m_channelInfos[1].type, m_bufferInfos[1].buffers[half]);
}

// ---------------------------------------------------------------- CasioHostEngine

CasioHostEngine& CasioHostEngine::instance()
{
    // Made on first use and kept to exit; existing() reads the atomic pointer instead and never
    // makes an engine.
    static CasioHostEngine engine;
    return engine;
}

CasioHostEngine* CasioHostEngine::existing()
{
    return g_engine;
}

CasioHostEngine::CasioHostEngine()
{
    m_drivers = std::make_unique<AsioDrivers>();
    if (AsioDrivers::process() != m_drivers.get())
        qWarning() << "driver host: another driver list serves the host calls";
    m_callbacks = {&onBufferSwitch, &onSampleRateChanged, &onMessage, &onBufferSwitchTimeInfo};
    g_engine = this;
    QCoreApplication* app = QCoreApplication::instance();
    QPointer<QTimer>& timer = resetTimer();
    // Made only when an application object exists and no timer does yet; parented to the
    // application, so it goes with it.
    if (app && !timer) {
        timer = new QTimer(app);
        timer->setInterval(kResetTimerMs);
        QObject::connect(timer, &QTimer::timeout, [this] { onTimer(); });
        QObject::connect(app, &QCoreApplication::aboutToQuit, timer, [this] { shutDown(); });
        timer->start();
    }
}

CasioHostEngine::~CasioHostEngine()
{
    // The timer went at quit or with the application object; what is left
    // is the driver.
    if (m_running)
        stop(m_driverIndex);
    // Released only once no stream runs: when stop refused (the list's current driver is not the
    // running one) the driver is left as it is.
    if (m_drivers && m_drivers->currentDriver() >= 0 && !m_running)
        releaseCurrent();
    g_engine = nullptr;
    m_drivers.reset();
    m_bufferSet.reset();
}

void CasioHostEngine::shutDown()
{
    if (m_running)
        stop(m_driverIndex);
    if (m_drivers && m_drivers->currentDriver() >= 0)
        releaseCurrent();
    if (QTimer* timer = resetTimer())
        timer->deleteLater();
    // Cleared so that no later code reaches the timer after deleteLater.
    resetTimer() = nullptr;
}

bool CasioHostEngine::isLoaded(int index) const
{
    // Both must agree: the list's current driver is this index and it was also initialised here,
    // not merely loaded by name.
    return index >= 0 && m_loadedIndex == index && m_drivers && m_drivers->currentDriver() == index;
}

void CasioHostEngine::releaseCurrent()
{
    // Forgets the loaded index too, so isLoaded is false until a later load initialises again.
    ASIOExit();
    m_loadedIndex = -1;
}

bool CasioHostEngine::loadDriver(int index, double sampleRate)
{
    m_loadFailure.clear();
    if (!m_drivers || index < 0) {
        m_loadFailure = QStringLiteral("it is not in the driver list");
        return false;
    }
    // Loading replaces the current driver, which would pull it out from under a running stream.
    if (m_running) {
        m_loadFailure = QStringLiteral("a stream of driver \"%1\" runs").arg(driverName(m_driverIndex));
        return false;
    }
    if (!isLoaded(index)) {
        // Whatever the list holds now is no longer the driver initialised.
        m_loadFailure = QStringLiteral("it does not load");
        m_loadedIndex = -1;
        char name[128];
        if (m_drivers->getDriverName(index, name, sizeof name) != kAsioOk || !m_drivers->loadDriver(name))
            return false;
        if (m_drivers->currentDriver() != index) {
            // The name led to another driver (two of one name): not this one.
            m_loadFailure = QStringLiteral("a driver listed before it has the same name");
            releaseCurrent();
            return false;
        }
        if (ASIOInit(&m_driverInfo) != kAsioOk) {
            m_loadFailure = QString::fromLocal8Bit(m_driverInfo.errorMessage);
            if (m_loadFailure.isEmpty())
                m_loadFailure = QStringLiteral("it does not initialise");
            return false;  // the failed driver is released already
        }
        m_loadFailure.clear();
        m_loadedIndex = index;
    }
    int32_t inputs = 0, outputs = 0, minimum = 0, maximum = 0, preferred = 0, granularity = 0;
    // A rate of 0 keeps the driver's own rate; the channel and buffer-size queries only check that
    // the driver answers.
    if (sampleRate != 0.0 && ASIOSetSampleRate(sampleRate) != kAsioOk)
        m_loadFailure = QStringLiteral("it does not play at %1 Hz").arg(sampleRate);
    else if (ASIOGetChannels(&inputs, &outputs) != kAsioOk)
        m_loadFailure = QStringLiteral("it does not tell its channels");
    else if (ASIOGetBufferSize(&minimum, &maximum, &preferred, &granularity) != kAsioOk)
        m_loadFailure = QStringLiteral("it does not tell its buffer size");
    if (!m_loadFailure.isEmpty()) {
        // Also unloads a driver that was loaded before this call. Example: loadDriver(2, 48000)
        // with driver 2 loaded but refusing 48000 Hz releases it and returns false.
        unloadDriver(index);
        return false;
    }
    return true;
}

bool CasioHostEngine::unloadDriver(int index)
{
    // Refused while a stream runs or when `index` is not the list's current driver.
    if (!m_drivers || index < 0 || m_drivers->currentDriver() != index || m_running)
        return false;
    releaseCurrent();
    return true;
}

QString CasioHostEngine::driverName(int index) const
{
    char name[128];
    if (!m_drivers || m_drivers->getDriverName(index, name, sizeof name) != kAsioOk)
        return {};
    return QString::fromLocal8Bit(name);
}

bool CasioHostEngine::getChannels(int index, int& inputs, int& outputs) const
{
    int32_t in = 0, out = 0;
    // On failure the out-parameters keep their values.
    if (!isLoaded(index) || ASIOGetChannels(&in, &out) != kAsioOk)
        return false;
    inputs = in;
    outputs = out;
    return true;
}

bool CasioHostEngine::getBufferSize(int index, int& minimum, int& maximum, int& preferred) const
{
    int32_t mn = 0, mx = 0, pref = 0, granularity = 0;
    // Only the minimum, maximum and preferred sizes are handed back; the granularity is dropped.
    if (!isLoaded(index) || ASIOGetBufferSize(&mn, &mx, &pref, &granularity) != kAsioOk)
        return false;
    minimum = mn;
    maximum = mx;
    preferred = pref;
    return true;
}

bool CasioHostEngine::start(int index, int leftChannel, int rightChannel, int frames,
                            Tessaro::CaudioASIOCallback* client)
{
    m_startFailure.clear();
    if (!isLoaded(index) || leftChannel == rightChannel || frames <= 0 || m_running) {
        m_startFailure =
            QStringLiteral("it is not loaded, a stream runs, or the channels or size are not valid");
        return false;
    }
    // The state is set before the buffers are made because the driver may switch as soon as they
    // exist, and bufferSwitch reads the client and the set; m_running also lets stop undo a failed
    // start below.
    m_client = client;
    m_leftChannel = leftChannel;
    m_rightChannel = rightChannel;
    m_driverIndex = index;
    m_running = true;
    m_outputReady = false;
    m_resetRequested = false;
    // The stall count starts from the switches seen so far, with no quiet ticks.
    m_switchesSeen = m_switches;
    m_quietTicks = 0;
    m_tickClock = krm::platform::RunningClock(std::chrono::milliseconds(kResetTimerMs));
    auto set = std::make_unique<CasioBufferSet>(leftChannel, rightChannel, frames, &m_callbacks);
    m_bufferSet.swap(set);
    set.reset();
    if (m_bufferSet->createResult() == kAsioOk) {
        // When the driver accepts this call now, bufferSwitch makes it after every half.
        m_outputReady = ASIOOutputReady() == kAsioOk;
        if (ASIOStart() == kAsioOk)
            return true;
        m_startFailure = QStringLiteral("its stream did not start");
    } else {
        m_startFailure = QStringLiteral("its buffers could not be made");
    }
    // What the driver says of it (e.g. that its server does not answer).
    char said[124] = {};
    if (IF_asioDriver* driver = asioCurrentDriver()) {
        driver->getErrorMessage(said);
        if (said[0])
            m_startFailure += QStringLiteral(": ") + QString::fromLocal8Bit(said);
    }
    // Clears the client, index and channels again and drops the buffer set.
    stop(index);
    return false;
}

bool CasioHostEngine::stop(int index)
{
    if (!m_drivers || index < 0 || m_drivers->currentDriver() != index || !m_running)
        return false;
    // The driver stops first: every half it still switches is rendered by
    // the client, so a stream that restarts after a reset plays no half of
    // silence in between. (A driver that renders ahead drops the halves it
    // has not played yet.)
    ASIOStop();
    m_running = false;
    m_outputReady = false;
    m_client = nullptr;
    m_resetRequested = false;
    m_driverIndex = -1;
    m_leftChannel = m_rightChannel = 0;
    auto empty = std::make_unique<CasioBufferSet>();
    // The old set is destroyed after the swap, so its buffers are disposed of only after the
    // driver stopped and the client was cleared.
    m_bufferSet.swap(empty);
    empty.reset();
    return true;
}

// Called on each timer tick: a tick without a new buffer switch counts as quiet, one with a switch
// starts the count over.
bool CasioHostEngine::stopWhenStalled()
{
    if (!m_running || m_resetRequested) {
        m_quietTicks = 0;
        return false;
    }
    // A tick that comes after the process stood still (stopped, held by a
    // debugger) is no quiet tick: the driver's thread stood too.
    m_tickClock.look();
    const uint32_t switches = m_switches;
    if (switches != m_switchesSeen)
        m_quietTicks = 0;
    else if (!m_tickClock.stoodStill())
        ++m_quietTicks;
    m_switchesSeen = switches;
    if (m_quietTicks < kQuietTicks)
        return false;
    // Client and index are taken first because stop clears them.
    m_quietTicks = 0;
    Tessaro::CaudioASIOCallback* client = m_client;
    const int index = m_driverIndex;
    stop(index);
    // The seconds are whole: if there were 5 quiet ticks of 500 ms, the text would say 2 s.
    tellFailed(client, index, Tessaro::kOutputStalled,
               QStringLiteral("has asked for no samples for %1 s").arg(kQuietTicks * kResetTimerMs / 1000));
    return true;
}

void CasioHostEngine::tellFailed(Tessaro::CaudioASIOCallback* client, int index, uint32_t code,
                                 const QString& what)
{
    // The driver's initialisation message is appended except for a stall, which it does not
    // describe.
    const QString said = QString::fromLocal8Bit(m_driverInfo.errorMessage);
    const QString detail =
        QStringLiteral("driver \"%1\" %2%3")
            .arg(driverName(index), what,
                 said.isEmpty() || code == Tessaro::kOutputStalled ? QString() : QStringLiteral(": ") + said);
    qWarning().noquote() << "driver host:" << detail;
    if (client)
        client->failed(code, detail);
}

void CasioHostEngine::tellLateBlocks()
{
    // Taken and zeroed in one step, so overloads reported meanwhile are counted on the next tick.
    const uint32_t late = m_lateBlocks.exchange(0);
    if (late == 0)
        return;
    qWarning().noquote() << QStringLiteral("driver host: driver \"%1\" played %2 block(s) of silence: the "
                                           "render was not ready in time (e.g. the song's disk was slow)")
                                .arg(driverName(m_loadedIndex))
                                .arg(late);
}

void CasioHostEngine::onTimer()
{
    tellLateBlocks();
    // Late blocks are logged first; a stream just stopped for stalling is not also reset.
    if (stopWhenStalled() || !m_resetRequested)
        return;
    // Stream state is saved before stop clears it, to restart on the same driver, channels and
    // client.
    const bool wasRunning = m_running;
    Tessaro::CaudioASIOCallback* client = m_client;
    const int index = m_driverIndex;
    const int left = m_leftChannel;
    const int right = m_rightChannel;
    if (wasRunning)
        stop(index);
    m_resetRequested = false;
    if (m_drivers && index >= 0 && m_drivers->currentDriver() == index && !m_running)
        releaseCurrent();
    // A reload that fails leaves the stream stopped; the client is not told
    // a buffer size that was never read, but hears that its stream failed.
    const bool loaded = loadDriver(index, 0.0);
    if (!wasRunning || !client)
        return;
    int minimum = 0, maximum = 0, preferred = 0;
    if (loaded && getBufferSize(index, minimum, maximum, preferred)) {
        // The client hears the new preferred size before the stream restarts at it.
        client->notify(preferred);
        if (start(index, left, right, preferred, client))
            return;
    }
    tellFailed(client, index, Tessaro::kOutputGone,
               loaded ? QStringLiteral("did not restart after a reset")
                      : QStringLiteral("could not be loaded again after a reset"));
}

int32_t CasioHostEngine::message(int32_t selector, int32_t value)
{
    switch (selector) {
    case AsioSelectorSupported:
        // Answers which of the selectors below this host handles.
        switch (value) {
        case AsioEngineVersion:
        case AsioResetRequest:
        case AsioResyncRequest:
        case AsioLatenciesChanged:
        case AsioSupportsTimeInfo:
        case AsioSupportsTimeCode:
        case AsioSupportsInputMonitor:
            return 1;
        default:
            return 0;
        }
    case AsioEngineVersion:
        return 2;
    case AsioResetRequest:
        // Acted on by the next timer tick on the GUI thread, never here.
        if (m_client.load())
            m_resetRequested = true;
        return 1;
    case AsioResyncRequest:
    case AsioLatenciesChanged:
    case AsioSupportsTimeInfo:
        return 1;
    case AsioOverload:
        // Told in the log by the next timer tick, never on the driver's thread.
        if (value > 0)
            m_lateBlocks += uint32_t(value);
        return 1;
    default:
        return 0;
    }
}

void CasioHostEngine::bufferSwitch(int32_t half)
{
    // The switch count is what stopWhenStalled watches for movement.
    ++m_switches;
    if (CasioBufferSet* set = m_bufferSet.get())
        set->render(m_client, half);
    if (m_outputReady)
        ASIOOutputReady();
}

// ---------------------------------------------------------------- CasioDriverSession

CasioDriverSession::CasioDriverSession(int index)
    : m_driverIndex(index), m_loaded(CasioHostEngine::instance().loadDriver(index, 0.0))
{ }

QString CasioDriverSession::driverName() const
{
    return m_loaded ? CasioHostEngine::instance().driverName(m_driverIndex) : QString();
}

int CasioDriverSession::outputChannels() const
{
    int inputs = 0, outputs = 0;
    return m_loaded && CasioHostEngine::instance().getChannels(m_driverIndex, inputs, outputs) ? outputs : 0;
}

int CasioDriverSession::preferredBufferFrames() const
{
    int minimum = 0, maximum = 0, preferred = 0;
    return m_loaded && CasioHostEngine::instance().getBufferSize(m_driverIndex, minimum, maximum, preferred)
               ? preferred
               : 0;
}

bool CasioDriverSession::showControlPanel() const
{
    CasioHostEngine& engine = CasioHostEngine::instance();
    // Only for this session's driver while it is the loaded one and no stream runs on it.
    return engine.loadedDriver() == m_driverIndex && !engine.isRunning() && ASIOControlPanel() == kAsioOk;
}
