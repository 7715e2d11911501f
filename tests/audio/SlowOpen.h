#pragma once
// Files whose open is held up as on a slow or network disk, for the tests
// and benchmarks that show what waits on an open.
#include <QFile>
#include <QString>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/fanotify.h>
#include <thread>
#include <unistd.h>

namespace audiotest {

// A file whose open is held up, as on a slow or network disk: the kernel
// asks a fanotify listener of the test's own for leave before any open of
// it (by this process too, non-blocking opens included) goes on. The
// listener's thread gives leave to the first open once `until` (called on
// that thread, again and again, from when the open waits) holds, or after
// `limitMs` so that a fault cannot hang the test; later opens go on at
// once. Needs the right to watch the file system (root's CAP_SYS_ADMIN);
// without it the open is not slowed and held() is false.
class SlowOpen {
public:
    SlowOpen(const QString& path, std::function<bool()> until, int limitMs = 20000)
        : m_until(std::move(until)), m_limit(limitMs)
    {
        m_fan = ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY);
        m_held = m_fan >= 0 && ::fanotify_mark(m_fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                               QFile::encodeName(path).constData()) == 0;
        if (m_held)
            m_thread = std::thread([this] { listen(); });
    }
    // Gives leave to every open still waiting (closing the listener does).
    ~SlowOpen()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fan >= 0)
            ::close(m_fan);
    }
    SlowOpen(const SlowOpen&) = delete;
    SlowOpen& operator=(const SlowOpen&) = delete;

    // False where the test may not watch the file system: the open is not
    // slowed.
    bool held() const { return m_held; }
    // An open waited for leave.
    bool waited() const { return m_waited; }
    // `until` held while the open waited (not only the time limit ran out).
    bool metWhileWaiting() const { return m_met; }

private:
    void listen()
    {
        using Clock = std::chrono::steady_clock;
        const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
        while (!m_stop) {
            fanotify_event_metadata event {};
            if (::read(m_fan, &event, sizeof event) < ssize_t(sizeof event) || event.fd < 0) {
                pause();
                continue;
            }
            if (!m_waited.exchange(true)) {
                const auto deadline = Clock::now() + std::chrono::milliseconds(m_limit);
                while (!m_stop && Clock::now() < deadline && !(m_met = m_until()))
                    pause();
            }
            const fanotify_response leave {event.fd, FAN_ALLOW};
            (void)::write(m_fan, &leave, sizeof leave);
            ::close(event.fd);
        }
    }

    std::function<bool()> m_until;
    int m_limit;
    int m_fan = -1;
    bool m_held = false;
    std::atomic<bool> m_stop {false};
    std::atomic<bool> m_waited {false};
    std::atomic<bool> m_met {false};
    std::thread m_thread;
};

}  // namespace audiotest
