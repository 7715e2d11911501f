#pragma once
// A JACK client of the test's own beside the program's: it counts the xruns
// its server reports and the cycles it runs after a port it follows.
#include <jack/jack.h>

#include <atomic>
#include <cstdint>

namespace audiotest {

// Counts the xruns the server reports (JACK tells every client of each one)
// and the frames of the cycles it runs. Once it follows another client's
// port, the server runs it after that client in every cycle, so its cycles
// stop while that client's process call has not returned.
class XrunCounter {
public:
    // Joins the server named by JACK_DEFAULT_SERVER; never starts one.
    XrunCounter()
    {
        m_client = jack_client_open("xrun-counter", JackNoStartServer, nullptr);
        if (!m_client)
            return;
        m_input = jack_port_register(m_client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        jack_set_xrun_callback(m_client, &XrunCounter::onXrun, this);
        jack_set_process_callback(m_client, &XrunCounter::onCycle, this);
        m_active = m_input && jack_activate(m_client) == 0;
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
    // Joins the output port `port` ("client:port") to this client's input.
    bool follow(const char* port)
    {
        return m_active && jack_connect(m_client, port, jack_port_name(m_input)) == 0;
    }
    int xruns() const { return m_xruns; }
    // The server's frame clock, which its cycles move on whether or not
    // its clients keep up (wraps around; take differences).
    uint32_t serverFrames() const { return m_active ? jack_frame_time(m_client) : 0; }
    int64_t frames() const { return m_frames; }

private:
    static int onXrun(void* arg)
    {
        ++static_cast<XrunCounter*>(arg)->m_xruns;
        return 0;
    }
    static int onCycle(jack_nframes_t frames, void* arg)
    {
        static_cast<XrunCounter*>(arg)->m_frames += frames;
        return 0;
    }

    jack_client_t* m_client = nullptr;
    jack_port_t* m_input = nullptr;
    bool m_active = false;
    std::atomic<int> m_xruns {0};
    std::atomic<int64_t> m_frames {0};
};

}  // namespace audiotest
