/*
 * Routes every global new and delete through allocate() and release(), which use malloc and free
 * and, only while the calling thread's Scope is active, update that thread's Counters. A Scope
 * resets the record when built and stops counting when destroyed, and its getters read the same
 * thread_local record, so they report the thread they run on.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <malloc.h>
#include <new>

namespace {

struct Counters {
    bool active = false;
    // 0 or below turns forced failure off.
    int64_t failAt = 0;
    int64_t count = 0;      // asked for, failed ones included
    int64_t allocated = 0;  // handed out
    int64_t released = 0;
    int64_t live = 0;
    int64_t peak = 0;
};
// Per thread, so allocations on other threads never touch this record.
thread_local Counters t_counters;

void* allocate(std::size_t size, bool nothrow)
{
    Counters& c = t_counters;
    if (c.active) {
        ++c.count;
        // With failAt = 3, the first two requests succeed and the third and every later one fail;
        // failed requests raise count only.
        if (c.failAt > 0 && c.count >= c.failAt) {
            if (nothrow)
                return nullptr;
            throw std::bad_alloc();
        }
    }
    // Zero bytes become one, so a successful new always returns a non-null pointer.
    void* p = std::malloc(size ? size : 1);
    if (!p) {
        if (nothrow)
            return nullptr;
        throw std::bad_alloc();
    }
    if (c.active) {
        ++c.allocated;
        // Usable size can exceed the request, so live and peak count the chunk, not the bytes
        // asked for.
        c.live += static_cast<int64_t>(malloc_usable_size(p));
        if (c.live > c.peak)
            c.peak = c.live;
    }
    return p;
}

void release(void* p)
{
    if (!p)
        return;
    Counters& c = t_counters;
    if (c.active) {
        // Freeing a block allocated before the scope also subtracts, so live can drop below zero.
        c.live -= static_cast<int64_t>(malloc_usable_size(p));
        ++c.released;
    }
    std::free(p);
}

}  // namespace

namespace testalloc {

Scope::Scope(int64_t failAt)
{
    // A full reset, so each Scope counts from zero even after an earlier one on this thread.
    t_counters = Counters {};
    t_counters.failAt = failAt;
    t_counters.active = true;
}

Scope::~Scope()
{
    t_counters.active = false;
}

int64_t Scope::peakBytes() const
{
    return t_counters.peak;
}

int64_t Scope::liveBytes() const
{
    return t_counters.live;
}

int64_t Scope::allocations() const
{
    return t_counters.count;
}

int64_t Scope::liveBlocks() const
{
    // Blocks from before the scope that are freed inside it lower this too.
    return t_counters.allocated - t_counters.released;
}

}  // namespace testalloc

// Every plain form of the global allocation functions, so that no form is
// left to another allocator whose memory would then reach std::free.
void* operator new(std::size_t size)
{
    return allocate(size, false);
}
void* operator new[](std::size_t size)
{
    return allocate(size, false);
}
// The nothrow forms report both forced and real failure as nullptr instead of throwing.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, true);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return allocate(size, true);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
// The size is ignored; release() measures the block with malloc_usable_size.
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    release(p);
}
