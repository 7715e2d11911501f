#pragma once
// An output of the test's making for the stream of platform/audio/SinkStream.h:
// it plays (paced like a sound card or at once), or its open or a write
// blocks until the test releases it (a write that does not come back within
// its stallLimit is the watchdog's to report), or a write fails for good, or it stops
// taking samples; its close may block too, until the test releases it. The test keeps the behaviour; a stream given up keeps the
// sink, and the sink keeps the behaviour, so nothing dangles.
#include "audio/SinkStream.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace testsink {

// A gate the sink's calls wait at until the test opens it.
struct Gate {
    std::mutex mutex;
    std::condition_variable opened;
    bool open = false;

    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex);
        opened.wait(lock, [&] { return open; });
    }
    void release()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            open = true;
        }
        opened.notify_all();
    }
};

// What the sink does, and what was done to it.
struct Behaviour {
    enum Kind { Plays, OpenBlocks, WriteBlocks, WriteFails, StopsTaking };
    Kind kind = Plays;
    bool paced = false;        // Plays: each write takes its block's time at 44100 Hz
    bool waits = false;        // each write says the output made it wait (it keeps time itself)
    int goodWrites = 2;        // writes before the blocking, failing or stalling one
    bool openRefuses = false;  // OpenBlocks: once released, the open fails
    // The sink's stallLimit: how long the stream's watchdog lets a write be.
    std::chrono::milliseconds stallLimit = krm::platform::kStallLimit;
    Gate gate;
    // The close waits at its own gate (a sound server's client that takes
    // long to close).
    bool closeBlocks = false;
    Gate closeGate;
    std::atomic<bool> inClose {false};
    std::function<void()> onOpen;  // called as the open begins, on the stream's thread
    std::atomic<int> opens {0};
    std::atomic<int> writes {0};
    std::atomic<int> closes {0};  // closes that have returned
    std::atomic<bool> inBlockedCall {false};
};

class TestSink : public krm::platform::PcmSink {
public:
    explicit TestSink(std::shared_ptr<Behaviour> b) : m_b(std::move(b)) { }
    QString describe() const override { return QStringLiteral("test output"); }
    bool open(int&, double, QString& error) override
    {
        ++m_b->opens;
        if (m_b->onOpen)
            m_b->onOpen();
        if (m_b->kind == Behaviour::OpenBlocks)
            blockedCall();
        if (m_b->openRefuses) {
            error = QStringLiteral("cannot be opened: Device or resource busy");
            return false;
        }
        return true;
    }
    Write write(const int16_t*, int frames, const std::atomic<bool>& stopping, QString& error) override
    {
        if (++m_b->writes <= m_b->goodWrites || m_b->kind == Behaviour::Plays) {
            if (m_b->paced)
                std::this_thread::sleep_for(std::chrono::microseconds(int64_t(frames) * 1000000 / 44100));
            return stopping ? Write::Stopped : Write::Done;
        }
        switch (m_b->kind) {
        case Behaviour::WriteBlocks:
            blockedCall();
            return Write::Done;
        case Behaviour::WriteFails:
            error = QStringLiteral("writing failed: No space left on device");
            return Write::Failed;
        case Behaviour::StopsTaking:
            error = QStringLiteral("it has taken no samples for 2000 ms");
            return Write::Stalled;
        default:
            return Write::Done;
        }
    }
    bool lastWriteWaited() const override { return m_b->waits; }
    void close() override
    {
        if (m_b->closeBlocks) {
            m_b->inClose = true;
            m_b->closeGate.wait();
            m_b->inClose = false;
        }
        ++m_b->closes;
    }
    std::chrono::milliseconds stallLimit() const override { return m_b->stallLimit; }

private:
    void blockedCall()
    {
        m_b->inBlockedCall = true;
        m_b->gate.wait();
        m_b->inBlockedCall = false;
    }
    std::shared_ptr<Behaviour> m_b;
};

}  // namespace testsink
