/*
 * Counts what a thread does between the driver plugin's cycle-begin and cycle-end hooks: heap
 * allocations, through the sanitizer's malloc hooks or by defining malloc and its kin over
 * glibc's, and system calls, through syscall user dispatch. cycleBegins turns dispatch on for its
 * thread once and sets the selector to BLOCK, so a system call raises SIGSYS; onSystemCall counts
 * it and makes it itself. The constructor checks that the plugin is loaded, probes the kernel,
 * installs the handler once per process, proves the trap with getpid on its own thread, resets the
 * counters and only then hands the hooks to the plugin. The counters are process-wide, so only one
 * watch may be on at a time.
 */
#include "CycleWatch.h"

#include <QFile>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <ctime>
#include <dlfcn.h>
#include <malloc.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// Set under ASan or TSan, through GCC's macros or Clang's __has_feature; those runtimes supply
// malloc themselves, so counting then goes through their hooks instead of the definitions below.
#define KRM_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KRM_SANITIZER_ALLOCATOR 1
#endif
#endif
#if KRM_SANITIZER_ALLOCATOR
// The sanitizer runtimes export it; GCC ships no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));
#endif

#ifndef PR_SET_SYSCALL_USER_DISPATCH
// Fallbacks for headers that lack the syscall user dispatch constants.
#define PR_SET_SYSCALL_USER_DISPATCH 59
#define PR_SYS_DISPATCH_OFF 0
#define PR_SYS_DISPATCH_ON 1
#endif
#ifndef SYSCALL_DISPATCH_FILTER_ALLOW
#define SYSCALL_DISPATCH_FILTER_ALLOW 0
#define SYSCALL_DISPATCH_FILTER_BLOCK 1
#endif

namespace {

// Per thread, in the executable's static TLS: touching it never allocates.
__thread bool t_inCycle = false;
__thread bool t_dispatching = false;
// The kernel reads this byte on each system call of a dispatching thread: BLOCK traps into SIGSYS,
// ALLOW lets the call through.
__thread char t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;

// g_on gates cycleBegins; the counters are only totals, so relaxed increments suffice.
std::atomic<bool> g_on {false};
std::atomic<int64_t> g_cycles {0};
std::atomic<int64_t> g_allocations {0};
std::atomic<int64_t> g_systemCalls {0};
std::atomic<int> g_lastSystemCall {-1};
std::atomic<int64_t> g_longestNs {0};
__thread int64_t t_beganNs = 0;

// Read outside the trap: where the clock is no vDSO one, its system call
// is not the cycle's.
int64_t nowNs()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // For example, 2 s and 5 ns gives 2000000005.
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void counted()
{
    // Only a thread inside a watched cycle counts, so the test's own allocations stay out.
    if (t_inCycle)
        g_allocations.fetch_add(1, std::memory_order_relaxed);
}

#if defined(__x86_64__)
// A system call made inside a cycle: counted, then made here with the
// trap off (which also lets the handler's own return go through), its
// result put where the caller looks for it.
void onSystemCall(int, siginfo_t* info, void* context)
{
    // ALLOW comes first so that this handler's own system call and its signal return are not
    // trapped; it also leaves the rest of the cycle untrapped, so each cycle counts at most its
    // first system call.
    t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    g_systemCalls.fetch_add(1, std::memory_order_relaxed);
    g_lastSystemCall = info->si_syscall;
    auto* uc = static_cast<ucontext_t*>(context);
    greg_t* r = uc->uc_mcontext.gregs;
    // syscall() reports failure as -1 with errno, so the kernel's own form, minus the error number
    // in RAX, is rebuilt (ENOENT gives -2), and the interrupted code's errno is put back
    // unchanged.
    const int saved = errno;
    // The arguments come from the x86-64 system call registers, in order.
    long result =
        syscall(info->si_syscall, r[REG_RDI], r[REG_RSI], r[REG_RDX], r[REG_R10], r[REG_R8], r[REG_R9]);
    if (result == -1)
        result = -errno;
    errno = saved;
    r[REG_RAX] = result;
}
#endif

void cycleBegins()
{
    if (!g_on)
        return;
#if defined(__x86_64__)
    if (!t_dispatching) {
        t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
        // Dispatch is turned on once per thread; if the prctl fails, it is tried again at that
        // thread's next cycle, and meanwhile only allocations are counted.
        t_dispatching = prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0, &t_selector) == 0;
    }
#endif
    g_cycles.fetch_add(1, std::memory_order_relaxed);
    t_inCycle = true;
    // The clock is read before the selector turns to BLOCK, so this read is never counted.
    t_beganNs = nowNs();
    if (t_dispatching)
        t_selector = SYSCALL_DISPATCH_FILTER_BLOCK;
}

void cycleEnds()
{
    t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
    if (t_inCycle) {
        const int64_t took = nowNs() - t_beganNs;
        int64_t longest = g_longestNs.load(std::memory_order_relaxed);
        // Retries only while another thread raised the maximum in between; it stops once took is
        // no longer above it.
        while (took > longest &&
               !g_longestNs.compare_exchange_weak(longest, took, std::memory_order_relaxed)) { }
    }
    t_inCycle = false;
}

#if KRM_SANITIZER_ALLOCATOR
void onMalloc(const volatile void*, size_t)
{
    counted();
}
void onFree(const volatile void*)
{ }
#endif

}  // namespace

#if !KRM_SANITIZER_ALLOCATOR
// Every allocation of the process comes here first and goes on to the C
// library's allocator, which frees it as usual.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);

void* malloc(size_t size)
{
    counted();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    counted();
    return __libc_calloc(count, size);
}
void* realloc(void* p, size_t size)
{
    counted();
    return __libc_realloc(p, size);
}
void* memalign(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size)
{
    counted();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    counted();
    // Counted even when rejected: 24 with 8-byte pointers passes the first test but fails the
    // power-of-two one (24 & 23 is 16).
    if (alignment % sizeof(void*) != 0 || (alignment & (alignment - 1)) != 0)
        return EINVAL;
    void* p = __libc_memalign(alignment, size);
    if (!p)
        return ENOMEM;
    *out = p;
    return 0;
}
}
#endif

namespace audiotest {

CycleWatch::CycleWatch(const QString& plugin)
{
#if !defined(__x86_64__)
    m_why = QStringLiteral("system calls are trapped on x86-64 only");
    return;
#else
    // RTLD_NOLOAD yields a handle only if the plugin is already loaded; that reference is dropped
    // by the destructor.
    m_plugin = dlopen(QFile::encodeName(plugin).constData(), RTLD_NOW | RTLD_NOLOAD);
    if (m_plugin)
        m_hooks =
            reinterpret_cast<void (*)(void (*)(), void (*)())>(dlsym(m_plugin, "stelvanoJackCycleHooks"));
    if (!m_hooks) {
        m_why = QStringLiteral("the driver plugin is not loaded or has no cycle hooks");
        return;
    }
    // The machine must let a thread trap its own system calls.
    char probe = SYSCALL_DISPATCH_FILTER_ALLOW;
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0, &probe) != 0) {
        m_why = QStringLiteral("this kernel cannot trap a thread's system calls (syscall user dispatch)");
        return;
    }
    prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
    // The static initializer installs the SIGSYS handler and the sanitizer hooks once per process,
    // however many watches are made.
    static const bool installed = [] {
        struct sigaction action { };
        action.sa_sigaction = &onSystemCall;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        sigaction(SIGSYS, &action, nullptr);
#if KRM_SANITIZER_ALLOCATOR
        __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree);
#endif
        return true;
    }();
    (void)installed;
    // The trap is tried on this thread first: a call it catches is counted
    // and still made.
    g_systemCalls = 0;
    bool trapped = false;
    // getpid under BLOCK must be trapped, counted exactly once and still return the real pid.
    if (prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_ON, 0, 0, &t_selector) == 0) {
        t_selector = SYSCALL_DISPATCH_FILTER_BLOCK;
        const long pid = syscall(SYS_getpid);
        t_selector = SYSCALL_DISPATCH_FILTER_ALLOW;
        prctl(PR_SET_SYSCALL_USER_DISPATCH, PR_SYS_DISPATCH_OFF, 0, 0, 0);
        trapped = g_systemCalls == 1 && g_lastSystemCall == SYS_getpid && pid == long(getpid());
    }
    if (!trapped) {
        m_why = QStringLiteral("a system call trapped on the test's thread was not counted and made");
        return;
    }
    // The counters are reset before g_on and the hooks, so only cycles from here on count.
    g_cycles = 0;
    g_allocations = 0;
    g_systemCalls = 0;
    g_lastSystemCall = -1;
    g_longestNs = 0;
    g_on = true;
    m_hooks(&cycleBegins, &cycleEnds);
    m_watching = true;
#endif
}

CycleWatch::~CycleWatch()
{
    // g_on goes false before the hooks are removed, so a cycle that begins in between is not
    // counted.
    g_on = false;
    if (m_hooks)
        m_hooks(nullptr, nullptr);
    if (m_plugin)
        dlclose(m_plugin);
}

int64_t CycleWatch::cycles() const
{
    return g_cycles;
}

int64_t CycleWatch::allocations() const
{
    return g_allocations;
}

int64_t CycleWatch::systemCalls() const
{
    return g_systemCalls;
}

int CycleWatch::lastSystemCall() const
{
    return g_lastSystemCall;
}

std::chrono::nanoseconds CycleWatch::longestCycle() const
{
    return std::chrono::nanoseconds(g_longestNs.load());
}

}  // namespace audiotest
