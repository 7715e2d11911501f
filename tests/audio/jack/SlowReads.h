#pragma once
// Reads of one file made slow now and then, as on a network share, a USB
// disk that spins up or a cold cache: for the tests and benchmarks that
// show what waits on the song's reads.
//
// The program that links SlowReads.cpp defines read() itself: every read()
// of the process (libsndfile's among them) passes through it on the way to
// the C library's (or a sanitizer's, which is next in the lookup order).
// Only reads of the armed file are slowed; all others go on untouched.
#include <QString>
#include <chrono>
#include <cstdint>

namespace audiotest {

// While it lives, every `every`-th read() of the file at `path` (the same
// file, whatever name or descriptor reaches it) waits `wait` before it
// reads. One at a time.
class SlowReads {
public:
    SlowReads(const QString& path, int every, std::chrono::milliseconds wait);
    ~SlowReads();
    SlowReads(const SlowReads&) = delete;
    SlowReads& operator=(const SlowReads&) = delete;

    // The file could be found (the reads are watched).
    bool armed() const { return m_armed; }
    // Reads of the file so far, and how many of them waited.
    int64_t reads() const;
    int64_t slowed() const;

private:
    bool m_armed = false;
};

}  // namespace audiotest
