#pragma once
// What the JACK driver's process cycles do on JACK's thread: through the
// test hooks the driver plugin exports, every cycle is watched from its
// start to its end for heap allocations (malloc and everything that goes
// through it, operator new included) and system calls (Linux's syscall
// user dispatch on that thread: a system call made meanwhile traps into a
// handler of the test's own, which counts it and then makes it, so the
// cycle goes on as it would have).
//
// The program that links CycleWatch.cpp counts allocations for the whole
// process while a watch is on (under a sanitizer through its allocator's
// hooks, else by defining malloc and its kin itself), only on a thread
// inside a watched cycle.
#include <QString>
#include <chrono>
#include <cstdint>

namespace audiotest {

class CycleWatch {
public:
    // Hooks the cycles of the driver plugin at `plugin` once it is loaded
    // (watching() is false when it is not, or the machine cannot trap
    // system calls). One watch at a time.
    explicit CycleWatch(const QString& plugin);
    ~CycleWatch();
    CycleWatch(const CycleWatch&) = delete;
    CycleWatch& operator=(const CycleWatch&) = delete;

    bool watching() const { return m_watching; }
    // Why not, when not watching.
    QString why() const { return m_why; }
    // Cycles watched, allocations and system calls made inside them (a
    // cycle's system calls are counted up to its first: the trap lets the
    // rest of that cycle go), and the number of the last system call caught
    // (-1: none).
    int64_t cycles() const;
    int64_t allocations() const;
    int64_t systemCalls() const;
    int lastSystemCall() const;
    // The longest a watched cycle took from its start to its end, on the
    // wall clock (time the thread was kept from running included).
    std::chrono::nanoseconds longestCycle() const;

private:
    void* m_plugin = nullptr;
    void (*m_hooks)(void (*)(), void (*)()) = nullptr;
    bool m_watching = false;
    QString m_why;
};

}  // namespace audiotest
