// "JACK Output Driver": plays through a running JACK server at 44100 Hz.
//
// It never starts a server: init fails when none runs or when it runs at
// another rate, so the driver is listed only where it can play. Two output
// ports are joined to the server's first two playback ports when the stream
// starts. The buffer size is the server's period and every channel carries
// 32-bit little-endian floats. A period change or a server shutdown asks
// the host for a reset.
//
// JACK's process thread waits for nothing: the host's buffer switches (the
// render, which reads the song from disk) run on a render thread of the
// driver's own, a block per switch, in order, alternating halves, and each
// rendered half goes into a ring of blocks kept about kAhead ahead of what
// the server plays. A process cycle only copies the oldest block to the
// ports; when the ring has run dry (the render was late, e.g. a slow disk)
// it plays silence, so the song's frames stay in order, and counts the
// block; the render thread tells the host of the late blocks. The render
// thread looks for room every kLook instead of being woken, so that a cycle
// makes no system call.
//
// Every call into the server (opening and closing the client, activating,
// deactivating) runs on a thread of the driver's own, and the driver waits
// for it a bounded time of the process's running time (a stop of this
// process stops that thread too, so it is no time the server had to
// answer): a server that stops answering (stopped, hung) never holds the
// host. Such a call fails; the driver refuses further calls
// until it has come back, and a client whose driver was released meanwhile
// is closed by that thread whenever the server answers. Stop joins the
// render thread, so once it returns no buffer switch is in flight and none
// follows, whether or not the server took the deactivate.
#include "BlockRing.h"
#include "IF_asioDriver.h"
#include "RunningClock.h"

#include <jack/jack.h>
#include <jack/thread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr jack_nframes_t kRate = 44100;
constexpr int32_t kOutputs = 2;
// A server that takes longer than this to answer a stop or a close counts
// as stalled: those calls come while the user waits for the program.
constexpr std::chrono::milliseconds kAnswerTime {300};
// Opening a client and activating it make the server set up a client
// (shared memory, a thread, the graph); on a loaded machine that can take
// a second or more, and a server that is slow then is no missing server.
constexpr std::chrono::milliseconds kSetUpAnswerTime {3000};
// How often a wait for the server looks at the running clock.
constexpr std::chrono::milliseconds kAnswerLook {50};
// How much rendered audio the ring keeps ahead of the server: a disk that
// stalls a read for 30 ms, and a render thread that the scheduler of a
// busy machine runs late, cost no block.
constexpr std::chrono::milliseconds kAhead {100};
// How often the render thread looks for room in the ring, and how many
// blocks it renders at most at one look: after a stall it refills the ring
// at a few times the server's pace rather than in one burst, which on a
// busy machine would keep a JACK thread without real-time priority from
// the processor.
constexpr std::chrono::milliseconds kLook {4};
constexpr int kBlocksPerLook = 2;

// Waits on `changed` until `done` holds, for `limit` of the process's
// running time at most; whether it holds.
template <typename Done>
bool waitForAnswer(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                   std::chrono::milliseconds limit, Done done)
{
    return krm::platform::waitRunningTime(lock, changed, limit, kAnswerLook, done);
}

// Blocks in the ring for `frames` per period: kAhead's worth, three at least.
int ringDepth(int32_t frames)
{
    const int64_t ahead = int64_t(kAhead.count()) * kRate / 1000;
    return int(std::max<int64_t>(3, (ahead + frames - 1) / frames));
}

// A test's hooks around every process cycle (null: none), to watch what
// the cycle does on JACK's thread.
std::atomic<void (*)()> g_cycleBegins {nullptr};
std::atomic<void (*)()> g_cycleEnds {nullptr};

// libjack's own messages would go to the terminal on every machine without
// a server; the driver's error message says what matters instead.
void quiet(const char*)
{ }

struct Channel {
    int32_t number;
    std::vector<float> halves;
};

// What JACK's threads, the server-call thread, the render thread and the
// driver share; alive while any of them may touch it.
struct Link {
    // Written by server calls; read by the driver after a call came back
    // (the flags also while one may still come back late).
    jack_client_t* client = nullptr;
    jack_port_t* ports[kOutputs] {};
    std::atomic<int32_t> period {0};
    std::atomic<bool> opened {false};
    std::atomic<bool> activated {false};
    std::string error;

    // Cycles take blocks from the ring only while streaming; a cycle that
    // looked counts itself in `inCycle` until it is done with the ring, so
    // that stop can wait for it to leave.
    std::atomic<bool> streaming {false};
    std::atomic<int> inCycle {0};
    // Set by the first cycle that finds the ring full: until then cycles
    // play silence, so that play starts with the whole ring ahead.
    std::atomic<bool> primed {false};
    // Cycles that found the ring dry while streaming.
    std::atomic<uint64_t> late {0};
    BlockRing ring;

    // The render thread runs while rendering.
    std::atomic<bool> rendering {false};
    std::atomic<const ASIOCallbacks*> callbacks {nullptr};
    // Written by the driver only while not streaming.
    std::vector<Channel> channels;
    std::atomic<bool> resetAsked {false};
    std::atomic<bool> gone {false};
};

// Once per stream: the host stops, reloads and restarts on its GUI thread.
void askForReset(Link& link)
{
    const ASIOCallbacks* callbacks = link.callbacks;
    if (callbacks && callbacks->message && !link.resetAsked.exchange(true))
        callbacks->message(AsioResetRequest, 0, nullptr, nullptr);
}

// Copies the oldest block of the ring to the ports of its channels; false
// when there is none to play.
bool playBlock(Link& link, float* const out[kOutputs], jack_nframes_t frames)
{
    BlockRing& ring = link.ring;
    if (int32_t(frames) != ring.frames()) {
        askForReset(link);
        return true;
    }
    if (!link.primed) {
        if (ring.filled() < ring.depth())
            return true;
        link.primed = true;
    }
    if (!ring.toRead(0))
        return false;
    for (int c = 0; c < ring.channels(); ++c)
        std::copy_n(ring.toRead(c), frames, out[link.channels[size_t(c)].number]);
    ring.read();
    return true;
}

// JACK's process thread: no allocation, no lock, no system call.
int process(jack_nframes_t frames, void* arg)
{
    if (void (*begins)() = g_cycleBegins.load(std::memory_order_relaxed))
        begins();
    Link& link = *static_cast<Link*>(arg);
    float* out[kOutputs];
    for (int i = 0; i < kOutputs; ++i) {
        out[i] = static_cast<float*>(jack_port_get_buffer(link.ports[i], frames));
        std::fill_n(out[i], frames, 0.0f);
    }
    ++link.inCycle;
    if (link.streaming && !playBlock(link, out, frames))
        link.late.fetch_add(1, std::memory_order_relaxed);
    --link.inCycle;
    if (void (*ends)() = g_cycleEnds.load(std::memory_order_relaxed))
        ends();
    return 0;
}

// The render thread: keeps the ring full, a buffer switch per block, and
// tells the host of the blocks that came too late.
void renderAhead(std::shared_ptr<Link> shared)
{
    Link& link = *shared;
    const ASIOCallbacks* callbacks = link.callbacks;
    BlockRing& ring = link.ring;
    int32_t half = 0;
    uint64_t told = link.late;
    while (link.rendering) {
        for (int n = 0; n < kBlocksPerLook && link.rendering && ring.toWrite(0); ++n) {
            callbacks->bufferSwitch(half, true);
            for (int c = 0; c < ring.channels(); ++c)
                std::copy_n(link.channels[size_t(c)].halves.data() + size_t(half) * size_t(ring.frames()),
                            ring.frames(), ring.toWrite(c));
            ring.written();
            half = 1 - half;
        }
        const uint64_t late = link.late;
        if (late != told && callbacks->message) {
            callbacks->message(AsioOverload, int32_t(std::min<uint64_t>(late - told, INT32_MAX)), nullptr,
                               nullptr);
            told = late;
        }
        std::this_thread::sleep_for(kLook);
    }
}

int periodChanged(jack_nframes_t frames, void* arg)
{
    Link& link = *static_cast<Link*>(arg);
    if (int32_t(frames) != link.period && link.streaming)
        askForReset(link);
    return 0;
}

void shutdown(void* arg)
{
    Link& link = *static_cast<Link*>(arg);
    link.gone = true;
    askForReset(link);
}

// Server calls, made in order on one thread of their own.
void openClient(Link& l)
{
    jack_status_t status {};
    l.client = jack_client_open("Stelvano", JackNoStartServer, &status);
    if (!l.client) {
        l.error = "no JACK server is running";
        return;
    }
    const jack_nframes_t rate = jack_get_sample_rate(l.client);
    if (rate != kRate) {
        l.error = "the JACK server runs at " + std::to_string(rate) + " Hz, not 44100 Hz";
        return;
    }
    l.period = int32_t(jack_get_buffer_size(l.client));
    for (int i = 0; i < kOutputs; ++i) {
        const std::string name = "out_" + std::to_string(i + 1);
        l.ports[i] = jack_port_register(l.client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    }
    if (!l.ports[0] || !l.ports[1] || jack_set_process_callback(l.client, &process, &l) ||
        jack_set_buffer_size_callback(l.client, &periodChanged, &l)) {
        l.error = "the JACK server refused the driver's ports";
        return;
    }
    jack_on_shutdown(l.client, &shutdown, &l);
    l.error.clear();
    l.opened = true;
}

void deactivate(Link& l)
{
    if (l.activated && !l.gone)
        jack_deactivate(l.client);
    l.activated = false;
}

void closeClient(Link& l)
{
    if (!l.client)
        return;
    deactivate(l);
    jack_client_close(l.client);
    l.client = nullptr;
    l.opened = false;
}

void activate(Link& l)
{
    l.activated = jack_activate(l.client) == 0;
    if (!l.activated)
        return;
    const char** playback =
        jack_get_ports(l.client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    for (int i = 0; playback && i < kOutputs && playback[i]; ++i)
        jack_connect(l.client, jack_port_name(l.ports[i]), playback[i]);
    jack_free(playback);
}

// The thread that makes the server calls. It holds the link, so a client
// whose driver is gone is closed by it, and its callbacks' argument stays
// valid until then.
class ServerCalls {
public:
    explicit ServerCalls(std::shared_ptr<Link> link) : m_q(std::make_shared<Queue>())
    {
        m_q->link = std::move(link);
        m_thread = std::thread(&ServerCalls::serve, m_q);
    }
    ~ServerCalls() { finish(); }
    ServerCalls(const ServerCalls&) = delete;
    ServerCalls& operator=(const ServerCalls&) = delete;

    // Runs `call` and waits for it at most `limit` (running time). False
    // when it did not come back in time (it still runs when the server
    // answers), or when an earlier call has not come back yet.
    bool run(void (*call)(Link&), std::chrono::milliseconds limit = kAnswerTime)
    {
        std::unique_lock<std::mutex> lock(m_q->mutex);
        if (m_q->pending > 0)
            return false;
        const uint64_t ticket = ++m_q->issued;
        m_q->jobs.push_back(call);
        ++m_q->pending;
        m_q->changed.notify_all();
        return waitForAnswer(lock, m_q->changed, limit, [&] { return m_q->done >= ticket; });
    }

    // Closes the client after whatever is queued, and ends the thread: at
    // once when the server answers, else on its own later.
    void finish()
    {
        if (!m_thread.joinable())
            return;
        bool ended = false;
        {
            std::unique_lock<std::mutex> lock(m_q->mutex);
            m_q->jobs.push_back(&closeClient);
            ++m_q->pending;
            m_q->finishing = true;
            m_q->changed.notify_all();
            ended = waitForAnswer(lock, m_q->changed, kAnswerTime, [&] { return m_q->ended; });
        }
        if (ended)
            m_thread.join();
        else
            m_thread.detach();
    }

private:
    struct Queue {
        std::shared_ptr<Link> link;
        std::mutex mutex;
        std::condition_variable changed;
        std::deque<void (*)(Link&)> jobs;
        int pending = 0;
        uint64_t issued = 0;
        uint64_t done = 0;
        bool finishing = false;
        bool ended = false;
    };

    static void serve(std::shared_ptr<Queue> q)
    {
        std::unique_lock<std::mutex> lock(q->mutex);
        for (;;) {
            q->changed.wait(lock, [&] { return !q->jobs.empty() || q->finishing; });
            if (q->jobs.empty())
                break;
            void (*job)(Link&) = q->jobs.front();
            q->jobs.pop_front();
            lock.unlock();
            job(*q->link);
            lock.lock();
            --q->pending;
            ++q->done;
            q->changed.notify_all();
        }
        q->ended = true;
        q->changed.notify_all();
    }

    std::shared_ptr<Queue> m_q;
    std::thread m_thread;
};

class JackOutputDriver final : public IF_asioDriver {
public:
    JackOutputDriver() : m_link(std::make_shared<Link>()), m_calls(m_link) { }

    bool init(void*) override
    {
        if (m_link->opened)
            return true;
        if (!m_calls.run(&openClient, kSetUpAnswerTime)) {
            m_error = "the JACK server does not answer (" + std::to_string(kSetUpAnswerTime.count()) + " ms)";
            return false;
        }
        m_error = m_link->error;
        if (m_link->opened)
            return true;
        m_calls.run(&closeClient);
        return false;
    }
    int32_t getDriverName(char* name) override
    {
        asioCopyText(name, 32, "JACK Output Driver");
        return kAsioOk;
    }
    int32_t getDriverVersion(int32_t* version) override
    {
        *version = 1;
        return kAsioOk;
    }
    int32_t getErrorMessage(char* text) override
    {
        asioCopyText(text, 124, m_error.c_str());
        return kAsioOk;
    }
    int32_t start() override
    {
        Link& l = *m_link;
        if (!l.opened || l.channels.empty() || l.streaming || l.gone || !l.callbacks)
            return kAsioInvalidMode;
        l.ring.clear();
        l.primed = false;
        l.late = 0;
        l.resetAsked = false;
        l.streaming = true;
        l.rendering = true;
        m_render = std::thread(&renderAhead, m_link);
        const bool answered = m_calls.run(&activate, kSetUpAnswerTime);
        if (answered && l.activated) {
            raiseRenderPriority();
            return kAsioOk;
        }
        stopRendering();
        // Not answered also when an earlier call (the last stop's
        // deactivate) has not come back: the server stands or hangs.
        m_error = answered ? "the JACK server did not activate the driver's client"
                           : "the JACK server does not answer";
        return kAsioDeviceFailure;
    }
    int32_t stop() override
    {
        stopRendering();
        if (m_link->activated)
            m_calls.run(&deactivate);  // a server that does not answer is left to it
        return kAsioOk;
    }
    int32_t getChannels(int32_t* inputs, int32_t* outputs) override
    {
        if (!m_link->opened)
            return kAsioNotPresent;
        *inputs = 0;
        *outputs = kOutputs;
        return kAsioOk;
    }
    int32_t getBufferSize(int32_t* minimum, int32_t* maximum, int32_t* preferred,
                          int32_t* granularity) override
    {
        if (!m_link->opened)
            return kAsioNotPresent;
        *minimum = *maximum = *preferred = m_link->period;
        *granularity = 0;
        return kAsioOk;
    }
    int32_t setSampleRate(double sampleRate) override
    {
        return m_link->opened && sampleRate == double(kRate) ? kAsioOk : kAsioInvalidParameter;
    }
    int32_t getChannelInfo(ASIOChannelInfo* info) override
    {
        if (!info || info->isInput || info->channel < 0 || info->channel >= kOutputs)
            return kAsioInvalidParameter;
        info->type = AsioFloat32LSB;
        info->channelGroup = 0;
        const std::vector<Channel>& channels = m_link->channels;
        info->isActive = std::any_of(channels.begin(), channels.end(),
                                     [&](const Channel& c) { return c.number == info->channel; });
        asioCopyText(info->name, 32, ("JACK out " + std::to_string(info->channel + 1)).c_str());
        return kAsioOk;
    }
    int32_t createBuffers(ASIOBufferInfo* infos, int32_t count, int32_t frames,
                          const ASIOCallbacks* callbacks) override
    {
        Link& l = *m_link;
        if (!l.opened || !l.channels.empty())
            return kAsioInvalidMode;
        if (const int32_t bad = asioCheckBufferRequest(infos, count, frames, callbacks, kOutputs, l.period))
            return bad;
        l.channels.reserve(size_t(count));
        for (int32_t i = 0; i < count; ++i) {
            l.channels.push_back({infos[i].channelNum, std::vector<float>(2 * size_t(frames))});
            infos[i].buffers[0] = l.channels.back().halves.data();
            infos[i].buffers[1] = l.channels.back().halves.data() + frames;
        }
        l.ring.allocate(count, frames, ringDepth(frames));
        l.callbacks = callbacks;
        return kAsioOk;
    }
    int32_t disposeBuffers() override
    {
        if (m_link->channels.empty())
            return kAsioInvalidMode;
        stop();
        m_link->channels.clear();
        m_link->ring.release();
        m_link->callbacks = nullptr;
        return kAsioOk;
    }
    int32_t controlPanel() override { return kAsioOk; }
    int32_t outputReady() override { return kAsioInvalidMode; }
    int32_t release() override
    {
        stop();
        m_link->callbacks = nullptr;
        delete this;  // the call thread closes the client
        return kAsioOk;
    }

private:
    // Once it returns no buffer switch is in flight and none follows, and
    // no cycle reads the ring, until start.
    void stopRendering()
    {
        Link& l = *m_link;
        l.rendering = false;
        if (m_render.joinable())
            m_render.join();
        l.streaming = false;
        // A cycle that saw the stream still on is done within its copy.
        while (l.inCycle != 0)
            std::this_thread::yield();
    }

    // Where the server runs its clients in real time, the render thread
    // runs so too, below JACK's own thread: on a busy machine a thread of
    // ordinary priority can wait longer for the processor than the ring
    // keeps ahead. It sleeps while it waits for the disk or for room, so it
    // takes the processor only to render.
    void raiseRenderPriority()
    {
        jack_client_t* client = m_link->client;
        if (!client || !jack_is_realtime(client))
            return;
        const int priority = std::max(1, jack_client_real_time_priority(client) - 10);
        jack_acquire_real_time_scheduling(m_render.native_handle(), priority);
    }

    std::shared_ptr<Link> m_link;
    ServerCalls m_calls;
    std::string m_error;
    std::thread m_render;
};

IF_asioDriver* create(const char*, const char*)
{
    jack_set_error_function(&quiet);
    jack_set_info_function(&quiet);
    return new JackOutputDriver;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const AsioDriverFactory stelvanoDriverFactory;
const AsioDriverFactory stelvanoDriverFactory = {kAsioDriverInterfaceVersion, &create};

// For tests: `begins` and `ends` run on JACK's process thread at the start
// and the end of every process cycle of every driver object (null: none).
extern "C" __attribute__((visibility("default"))) void stelvanoJackCycleHooks(void (*begins)(),
                                                                              void (*ends)())
{
    g_cycleBegins = begins;
    g_cycleEnds = ends;
}
