// "JACK Output Driver": plays through a running JACK server at 44100 Hz.
//
// It never starts a server: init fails when none runs or when it runs at
// another rate, so the driver is listed only where it can play. Two output
// ports are joined to the server's first two playback ports when the stream
// starts. The buffer size is the server's period and every channel carries
// 32-bit little-endian floats. Each process cycle asks the host to fill the
// next half and copies that half to the ports; a period change or a server
// shutdown asks the host for a reset.
//
// Every call into the server (opening and closing the client, activating,
// deactivating) runs on a thread of the driver's own, and the driver waits
// for it at most kAnswerTime of the process's running time (a stop of this
// process stops that thread too, so it is no time the server had to
// answer): a server that stops answering (stopped, hung) never holds the
// host. Such a call fails; the driver refuses further calls
// until it has come back, and a client whose driver was released meanwhile
// is closed by that thread whenever the server answers. A cycle calls the
// host only while it holds the render lock, which stop takes, so once stop
// returns no cycle renders, whether or not the server took the deactivate.
#include "IF_asioDriver.h"
#include "RunningClock.h"

#include <jack/jack.h>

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
// A server that takes longer than this to answer counts as stalled.
constexpr std::chrono::milliseconds kAnswerTime {300};
// How often a wait for the server looks at the running clock.
constexpr std::chrono::milliseconds kAnswerLook {50};

// Waits on `changed` until `done` holds, for kAnswerTime of the process's
// running time at most; whether it holds.
template <typename Done>
bool waitForAnswer(std::unique_lock<std::mutex>& lock, std::condition_variable& changed, Done done)
{
    return krm::platform::waitRunningTime(lock, changed, kAnswerTime, kAnswerLook, done);
}

// libjack's own messages would go to the terminal on every machine without
// a server; the driver's error message says what matters instead.
void quiet(const char*)
{ }

struct Channel {
    int32_t number;
    std::vector<float> halves;
};

// What JACK's threads, the server-call thread and the driver share; alive
// while any of them may touch it.
struct Link {
    // Written by server calls; read by the driver after a call came back
    // (the flags also while one may still come back late).
    jack_client_t* client = nullptr;
    jack_port_t* ports[kOutputs] {};
    std::atomic<int32_t> period {0};
    std::atomic<bool> opened {false};
    std::atomic<bool> activated {false};
    std::string error;

    // Held by a cycle while it calls the host, and by stop to end that.
    std::mutex renderLock;
    std::atomic<bool> streaming {false};
    std::atomic<const ASIOCallbacks*> callbacks {nullptr};
    // Written by the driver only while not streaming.
    std::vector<Channel> channels;
    int32_t next = 0;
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

// JACK's process thread.
int process(jack_nframes_t frames, void* arg)
{
    Link& link = *static_cast<Link*>(arg);
    float* out[kOutputs];
    for (int i = 0; i < kOutputs; ++i) {
        out[i] = static_cast<float*>(jack_port_get_buffer(link.ports[i], frames));
        std::fill_n(out[i], frames, 0.0f);
    }
    std::unique_lock<std::mutex> lock(link.renderLock, std::try_to_lock);
    if (!lock.owns_lock() || !link.streaming)
        return 0;
    if (int32_t(frames) != link.period) {
        askForReset(link);
        return 0;
    }
    const ASIOCallbacks* callbacks = link.callbacks;
    if (!callbacks)
        return 0;
    const int32_t half = link.next;
    callbacks->bufferSwitch(half, true);
    for (const Channel& c : link.channels)
        std::copy_n(c.halves.data() + size_t(half) * frames, frames, out[c.number]);
    link.next = 1 - half;
    return 0;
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

    // Runs `call` and waits for it at most kAnswerTime (running time). False when it did
    // not come back in time (it still runs when the server answers), or
    // when an earlier call has not come back yet.
    bool run(void (*call)(Link&))
    {
        std::unique_lock<std::mutex> lock(m_q->mutex);
        if (m_q->pending > 0)
            return false;
        const uint64_t ticket = ++m_q->issued;
        m_q->jobs.push_back(call);
        ++m_q->pending;
        m_q->changed.notify_all();
        return waitForAnswer(lock, m_q->changed, [&] { return m_q->done >= ticket; });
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
            ended = waitForAnswer(lock, m_q->changed, [&] { return m_q->ended; });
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
        if (!m_calls.run(&openClient)) {
            m_error = "the JACK server does not answer";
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
        if (!l.opened || l.channels.empty() || l.streaming || l.gone)
            return kAsioInvalidMode;
        {
            std::lock_guard<std::mutex> lock(l.renderLock);
            l.next = 0;
            l.resetAsked = false;
            l.streaming = true;
        }
        if (m_calls.run(&activate) && l.activated)
            return kAsioOk;
        stopRendering();
        if (!l.activated)
            m_error = "the JACK server does not answer";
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
        l.callbacks = callbacks;
        return kAsioOk;
    }
    int32_t disposeBuffers() override
    {
        if (m_link->channels.empty())
            return kAsioInvalidMode;
        stop();
        m_link->channels.clear();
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
    // Once it returns no cycle calls the host, and none does until start.
    void stopRendering()
    {
        std::lock_guard<std::mutex> lock(m_link->renderLock);
        m_link->streaming = false;
    }

    std::shared_ptr<Link> m_link;
    ServerCalls m_calls;
    std::string m_error;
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
