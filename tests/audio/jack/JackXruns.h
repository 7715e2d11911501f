#pragma once
// A JACK client of the test's own beside the program's: it counts the xruns
// its server reports and the cycles it runs after a port it follows, and
// can record what reaches its two inputs.
#include <jack/jack.h>

#include <algorithm>
#include <atomic>
#include <sched.h>
#include <cstdint>
#include <vector>

namespace audiotest {

// Counts the xruns the server reports (JACK tells every client of each one)
// and the frames of the cycles it runs. Once it follows another client's
// port, the server runs it after that client in every cycle, so its cycles
// stop while that client's process call has not returned.
class XrunCounter {
public:
    static constexpr int kInputs = 2;

    // Joins the server named by JACK_DEFAULT_SERVER; never starts one.
    XrunCounter()
    {
        m_client = jack_client_open("xrun-counter", JackNoStartServer, nullptr);
        if (!m_client)
            return;
        m_inputs[0] = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        m_inputs[1] = jack_port_register(m_client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_xrun_callback(m_client, &XrunCounter::onXrun, this);
        jack_set_process_callback(m_client, &XrunCounter::onCycle, this);
        m_active = m_inputs[0] && m_inputs[1] && jack_activate(m_client) == 0;
    }
    ~XrunCounter()
    {
        if (!m_client)
            return;
        if (m_active)
            jack_deactivate(m_client);
        jack_client_close(m_client);
    }
    XrunCounter(const XrunCounter&) = delete;
    XrunCounter& operator=(const XrunCounter&) = delete;

    bool running() const { return m_active; }
    // This client's cycles run with real-time priority (as the server's and
    // every client's do where the user may have it: a server asked for it
    // without the right runs without), known once a cycle has run. Without
    // it a busy machine makes the graph late on its own.
    bool realtime() const { return m_realtime; }
    // Joins the output port `port` ("client:port") to input `input` (0, 1).
    bool follow(const char* port, int input = 0)
    {
        return m_active && input >= 0 && input < kInputs &&
               jack_connect(m_client, port, jack_port_name(m_inputs[input])) == 0;
    }
    int xruns() const { return m_xruns; }
    // The server's frame clock, which its cycles move on whether or not
    // its clients keep up (wraps around; take differences).
    uint32_t serverFrames() const { return m_active ? jack_frame_time(m_client) : 0; }
    int64_t frames() const { return m_frames; }

    // From now on, the frame (as frames() counts) of the first sample that
    // is not silence at input 0 is kept (firstSound, -1 until one came).
    void awaitSound()
    {
        m_firstSound = -1;
        m_awaiting = true;
    }
    int64_t firstSound() const { return m_firstSound; }

    // Records both inputs from the next cycle on, up to `frames` frames
    // (the memory is taken here, never in a cycle). Call while not
    // recording.
    void record(size_t frames)
    {
        for (std::vector<float>& r : m_recorded)
            r.assign(frames, 0.0f);
        m_recordedFrames = 0;
        m_sounding = 0;
        m_missed = 0;
        m_lastCycle = -1;
        m_recording = true;
    }
    // Frames recorded so far in which input 0 was not silence.
    int64_t sounding() const { return m_sounding; }
    // Cycles the server ran without this client since record() (a client
    // that is late is left out of a cycle): what they carried is missing
    // from the recording.
    int64_t missed() const { return m_missed; }
    // Ends the recording (a cycle under way may still finish its copy into
    // memory that stays) and gives input `input`'s frames.
    std::vector<float> recorded(int input)
    {
        m_recording = false;
        const size_t n = std::min(m_recordedFrames.load(), m_recorded[input].size());
        return std::vector<float>(m_recorded[input].begin(), m_recorded[input].begin() + long(n));
    }

private:
    static int onXrun(void* arg)
    {
        ++static_cast<XrunCounter*>(arg)->m_xruns;
        return 0;
    }
    static int onCycle(jack_nframes_t frames, void* arg)
    {
        auto& c = *static_cast<XrunCounter*>(arg);
        const int64_t at = c.m_frames.fetch_add(frames);
        if (at == 0)
            c.m_realtime = sched_getscheduler(0) != SCHED_OTHER;
        const float* in[kInputs];
        for (int i = 0; i < kInputs; ++i)
            in[i] = static_cast<const float*>(jack_port_get_buffer(c.m_inputs[i], frames));
        if (c.m_awaiting) {
            const float* sound = std::find_if(in[0], in[0] + frames, [](float v) { return v != 0.0f; });
            if (sound != in[0] + frames) {
                c.m_firstSound = at + (sound - in[0]);
                c.m_awaiting = false;
            }
        }
        if (c.m_recording) {
            const int64_t cycle = jack_last_frame_time(c.m_client);
            if (c.m_lastCycle >= 0 && uint32_t(cycle - c.m_lastCycle) > frames)
                c.m_missed += (uint32_t(cycle - c.m_lastCycle) - frames) / frames;
            c.m_lastCycle = cycle;
            const size_t at = c.m_recordedFrames;
            const size_t n = std::min(size_t(frames), c.m_recorded[0].size() - at);
            for (int i = 0; i < kInputs; ++i)
                std::copy_n(in[i], n, c.m_recorded[i].begin() + long(at));
            c.m_sounding += std::count_if(in[0], in[0] + n, [](float v) { return v != 0.0f; });
            c.m_recordedFrames = at + n;
        }
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_inputs[kInputs] {};
    bool m_active = false;
    std::atomic<int> m_xruns {0};
    std::atomic<int64_t> m_frames {0};
    std::atomic<bool> m_awaiting {false};
    std::atomic<int64_t> m_firstSound {-1};
    std::atomic<bool> m_recording {false};
    std::atomic<size_t> m_recordedFrames {0};
    std::atomic<int64_t> m_sounding {0};
    std::atomic<int64_t> m_missed {0};
    std::atomic<bool> m_realtime {false};
    int64_t m_lastCycle = -1;  // the process thread's own
    std::vector<float> m_recorded[kInputs];
};

}  // namespace audiotest
