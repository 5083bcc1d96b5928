/*
 * Counts the heap and blocking calls a thread makes while a guard is open on it, by defining the C
 * library's functions again in this binary. A replacement reports to note or noteMutex, which
 * update the calling thread's ThreadState, and then forwards to the real function. The guard
 * resets that state when the outermost one opens, and its methods read the counts and turn the
 * first saved backtrace into text. Mutexes learned beforehand are left out of the count. Under
 * ThreadSanitizer none of this is built and the guard reports itself unavailable.
 */
#include "support/RealtimeGuard.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/syscall.h>
#include <time.h>

#if defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through predefined macros and Clang through __has_feature, so both
// forms are tested. The thread macro removes all the replacements; the address macro only changes
// how heap calls are observed.
#define QUENDRAL_GUARD_TSAN 1
#elif defined(__SANITIZE_ADDRESS__)
#define QUENDRAL_GUARD_ASAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDRAL_GUARD_TSAN 1
#elif __has_feature(address_sanitizer)
#define QUENDRAL_GUARD_ASAN 1
#endif
#endif

#if !defined(QUENDRAL_GUARD_TSAN)

namespace
{
// The values index ThreadState::counts, so a new kind also needs a larger array and a reset in the
// guard's constructor.
enum Kind
{
    allocationKind,
    freeKind,
    lockKind
};

// Backtraces go into a fixed array because saving one must not allocate on the guarded thread.
constexpr int maxFrames = 24;

// Plain data with constant initialisation, so the interposed functions can reach it on any
// thread at any time, even before the program's static constructors have run.
struct ThreadState
{
    int depth;        // open guards
    int suspended;    // inside the guard's own bookkeeping, which may allocate and lock
    bool calibrating; // learning the shared_ptr lock pool
    bool exempting;   // learning a scoped exemption
    long counts[3];
    // Only the pointer is kept, so callers of note pass string literals. Null means nothing has
    // been counted since the outermost guard opened.
    const char* firstCall;
    int numFrames;
    void* frames[maxFrames];
};

thread_local ThreadState threadState;

// The mutexes of libstdc++'s atomic shared_ptr lock pool, learned once before any guard opens.
constexpr int maxExemptMutexes = 64;
// Shared by all threads: a mutex learned on one thread is exempt on every other. Fixed arrays are
// used because a lookup runs inside pthread_mutex_lock and must neither allocate nor lock.
const void* exemptMutexes[maxExemptMutexes];
std::atomic<int> numExemptMutexes { 0 };

// Mutexes of a scoped exemption: per instance, so they are forgotten with it (their memory may be
// reused by mutexes that are not exempt).
constexpr int maxScopedMutexes = 4096;
const void* scopedMutexes[maxScopedMutexes];
std::atomic<int> numScopedMutexes { 0 };

bool contains (const void* const* list, const std::atomic<int>& size, const void* mutex) noexcept
{
    // The acquire load pairs with the release store in add, so every slot below n is already
    // written when it is read here.
    const int n = size.load (std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (list[i] == mutex)
            return true;
    return false;
}

bool isExemptMutex (const void* mutex) noexcept
{
    return contains (exemptMutexes, numExemptMutexes, mutex) ||
           contains (scopedMutexes, numScopedMutexes, mutex);
}

// Expects one writer at a time, since two could pick the same slot. A mutex already listed is not
// added twice, and one that no longer fits is dropped, so its locks are counted.
void add (const void** list, std::atomic<int>& size, int capacity, const void* mutex) noexcept
{
    const int n = size.load (std::memory_order_relaxed);
    if (n >= capacity || contains (list, size, mutex))
        return;
    // The slot is filled before the size is published; in the other order a reader could compare
    // against an unwritten entry.
    list[n] = mutex;
    size.store (n + 1, std::memory_order_release);
}

void learnMutex (const void* mutex) noexcept
{
    // A scoped exemption takes precedence, so its mutexes go into the list that is emptied again.
    if (threadState.exempting)
        add (scopedMutexes, numScopedMutexes, maxScopedMutexes, mutex);
    else
        add (exemptMutexes, numExemptMutexes, maxExemptMutexes, mutex);
}

// Kept out of line so that it has a stack frame of its own, because describeFirstViolation drops a
// fixed number of leading frames.
__attribute__ ((noinline)) void note (Kind kind, const char* call) noexcept
{
    auto& state = threadState;
    // Outside a guard this is the whole cost of a replaced call: one look at the thread's state.
    if (state.depth == 0 || state.suspended != 0)
        return;

    ++state.counts[kind];

    if (state.firstCall == nullptr)
    {
        // Taking the backtrace may itself allocate or lock. Raising suspended makes those nested
        // calls return early instead of being counted or recursing.
        ++state.suspended;
        state.firstCall = call;
        state.numFrames = backtrace (state.frames, maxFrames);
        --state.suspended;
    }
}

// While learning, a lock is recorded and not counted, even with a guard open. The exemption lists
// are searched only when a guard is open, which keeps ordinary locking cheap.
void noteMutex (const void* mutex, const char* call) noexcept
{
    auto& state = threadState;
    if (state.calibrating || state.exempting)
        learnMutex (mutex);
    else if (state.depth > 0 && !isExemptMutex (mutex))
        note (lockKind, call);
}

// libstdc++ hashes the shared_ptr's address to pick one of its pool's mutexes; loads from many
// addresses reach every one of them.
void learnSharedPtrLockPool()
{
    // The static initialiser runs once per process, so later guards pay only for a check.
    static const bool learned = []
    {
        // The probes are allocated before the flag goes up, so only the mutexes taken by the loads
        // are learned.
        auto probes = std::make_unique<std::shared_ptr<int>[]> (1024);
        threadState.calibrating = true;
        for (int i = 0; i < 1024; ++i)
            (void) std::atomic_load (&probes[i]);
        threadState.calibrating = false;
        return true;
    }();
    (void) learned;
}

// The next definition of an interposed function: the sanitizer's interceptor when the runtime is
// linked into this binary (its own definition is the one replaced here), else the C library's.
template <typename Fn> Fn nextDefinition (std::atomic<Fn>& cache, Fn interceptor, const char* name) noexcept
{
    // Going through the interceptor keeps the sanitizer informed about locks that pass through
    // here.
    if (interceptor != nullptr)
        return interceptor;

    // Threads that race on the first call look up the same name and store the same pointer, so no
    // lock is needed.
    auto fn = cache.load (std::memory_order_acquire);
    if (fn == nullptr)
    {
        fn = reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
        cache.store (fn, std::memory_order_release);
    }
    return fn;
}
} // namespace

//==============================================================================
// Blocking calls. Each forwards to the next definition after counting.
// Plain function pointer types: the C library's declarations carry attributes that a template
// argument would drop with a warning.
#define QUENDRAL_NEXT(name, Signature)                                                                       \
    using Next = Signature;                                                                                  \
    static std::atomic<Next> cached { nullptr };                                                             \
    const auto next = nextDefinition<Next> (cached, reinterpret_cast<Next> (&__interceptor_##name), #name)

extern "C"
{
    // Weak declarations let the program link without a sanitizer runtime. The addresses are then
    // null, which nextDefinition takes as the sign to look up the next definition by name.
    int __interceptor_pthread_mutex_lock (pthread_mutex_t*) __attribute__ ((weak));
    int __interceptor_pthread_mutex_trylock (pthread_mutex_t*) __attribute__ ((weak));
    int __interceptor_pthread_mutex_timedlock (pthread_mutex_t*, const timespec*) __attribute__ ((weak));
    int __interceptor_pthread_mutex_clocklock (pthread_mutex_t*, clockid_t, const timespec*)
        __attribute__ ((weak));
    int __interceptor_pthread_rwlock_rdlock (pthread_rwlock_t*) __attribute__ ((weak));
    int __interceptor_pthread_rwlock_wrlock (pthread_rwlock_t*) __attribute__ ((weak));
    int __interceptor_pthread_rwlock_tryrdlock (pthread_rwlock_t*) __attribute__ ((weak));
    int __interceptor_pthread_rwlock_trywrlock (pthread_rwlock_t*) __attribute__ ((weak));
    int __interceptor_pthread_rwlock_timedrdlock (pthread_rwlock_t*, const timespec*) __attribute__ ((weak));
    int __interceptor_pthread_rwlock_timedwrlock (pthread_rwlock_t*, const timespec*) __attribute__ ((weak));
    int __interceptor_pthread_spin_lock (pthread_spinlock_t*) __attribute__ ((weak));
    int __interceptor_pthread_spin_trylock (pthread_spinlock_t*) __attribute__ ((weak));
    int __interceptor_sem_wait (sem_t*) __attribute__ ((weak));
    int __interceptor_sem_trywait (sem_t*) __attribute__ ((weak));
    int __interceptor_sem_timedwait (sem_t*, const timespec*) __attribute__ ((weak));
    int __interceptor_sched_yield() __attribute__ ((weak));
    int __interceptor_nanosleep (const timespec*, timespec*) __attribute__ ((weak));
    int __interceptor_clock_nanosleep (clockid_t, int, const timespec*, timespec*) __attribute__ ((weak));
    int __interceptor_usleep (useconds_t) __attribute__ ((weak));
    long __interceptor_syscall (long, ...) __attribute__ ((weak));

    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        // The call is noted before it is forwarded, so it counts whether or not the mutex turns
        // out to be free.
        noteMutex (m, "pthread_mutex_lock");
        // The cached pointer is a local static with constant initialisation, so it needs no
        // initialisation guard, which could itself wait on a futex.
        QUENDRAL_NEXT (pthread_mutex_lock, int (*) (pthread_mutex_t*));
        return next (m);
    }

    // A try counts like a full lock, although it does not wait.
    int pthread_mutex_trylock (pthread_mutex_t* m) noexcept
    {
        noteMutex (m, "pthread_mutex_trylock");
        QUENDRAL_NEXT (pthread_mutex_trylock, int (*) (pthread_mutex_t*));
        return next (m);
    }

    int pthread_mutex_timedlock (pthread_mutex_t* m, const timespec* t) noexcept
    {
        noteMutex (m, "pthread_mutex_timedlock");
        QUENDRAL_NEXT (pthread_mutex_timedlock, int (*) (pthread_mutex_t*, const timespec*));
        return next (m, t);
    }

    int pthread_mutex_clocklock (pthread_mutex_t* m, clockid_t c, const timespec* t) noexcept
    {
        noteMutex (m, "pthread_mutex_clocklock");
        QUENDRAL_NEXT (pthread_mutex_clocklock, int (*) (pthread_mutex_t*, clockid_t, const timespec*));
        return next (m, c, t);
    }

    // Read-write and spin locks go straight to note: the exemption lists cover mutexes only.
    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        note (lockKind, "pthread_rwlock_rdlock");
        QUENDRAL_NEXT (pthread_rwlock_rdlock, int (*) (pthread_rwlock_t*));
        return next (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        note (lockKind, "pthread_rwlock_wrlock");
        QUENDRAL_NEXT (pthread_rwlock_wrlock, int (*) (pthread_rwlock_t*));
        return next (l);
    }

    int pthread_rwlock_tryrdlock (pthread_rwlock_t* l) noexcept
    {
        note (lockKind, "pthread_rwlock_tryrdlock");
        QUENDRAL_NEXT (pthread_rwlock_tryrdlock, int (*) (pthread_rwlock_t*));
        return next (l);
    }

    int pthread_rwlock_trywrlock (pthread_rwlock_t* l) noexcept
    {
        note (lockKind, "pthread_rwlock_trywrlock");
        QUENDRAL_NEXT (pthread_rwlock_trywrlock, int (*) (pthread_rwlock_t*));
        return next (l);
    }

    int pthread_rwlock_timedrdlock (pthread_rwlock_t* l, const timespec* t) noexcept
    {
        note (lockKind, "pthread_rwlock_timedrdlock");
        QUENDRAL_NEXT (pthread_rwlock_timedrdlock, int (*) (pthread_rwlock_t*, const timespec*));
        return next (l, t);
    }

    int pthread_rwlock_timedwrlock (pthread_rwlock_t* l, const timespec* t) noexcept
    {
        note (lockKind, "pthread_rwlock_timedwrlock");
        QUENDRAL_NEXT (pthread_rwlock_timedwrlock, int (*) (pthread_rwlock_t*, const timespec*));
        return next (l, t);
    }

    int pthread_spin_lock (pthread_spinlock_t* l) noexcept
    {
        note (lockKind, "pthread_spin_lock");
        QUENDRAL_NEXT (pthread_spin_lock, int (*) (pthread_spinlock_t*));
        return next (l);
    }

    int pthread_spin_trylock (pthread_spinlock_t* l) noexcept
    {
        note (lockKind, "pthread_spin_trylock");
        QUENDRAL_NEXT (pthread_spin_trylock, int (*) (pthread_spinlock_t*));
        return next (l);
    }

    // Counted even when the semaphore is available and the wait returns at once.
    int sem_wait (sem_t* s)
    {
        note (lockKind, "sem_wait");
        QUENDRAL_NEXT (sem_wait, int (*) (sem_t*));
        return next (s);
    }

    // Never blocks: a semaphore's try is an atomic decrement, which the convolution's audio-side
    // hand-shake with its worker threads relies on. Only waits that can block count.
    int sem_trywait (sem_t* s) noexcept
    {
        QUENDRAL_NEXT (sem_trywait, int (*) (sem_t*));
        return next (s);
    }

    int sem_timedwait (sem_t* s, const timespec* t)
    {
        note (lockKind, "sem_timedwait");
        QUENDRAL_NEXT (sem_timedwait, int (*) (sem_t*, const timespec*));
        return next (s, t);
    }

    // A spin lock that gives up its time slice shows here.
    int sched_yield() noexcept
    {
        note (lockKind, "sched_yield");
        QUENDRAL_NEXT (sched_yield, int (*)());
        return next();
    }

    // Sleeps are filed under locks, because they too hold up the calling thread.
    int nanosleep (const timespec* t, timespec* rest)
    {
        note (lockKind, "nanosleep");
        QUENDRAL_NEXT (nanosleep, int (*) (const timespec*, timespec*));
        return next (t, rest);
    }

    int clock_nanosleep (clockid_t c, int flags, const timespec* t, timespec* rest)
    {
        note (lockKind, "clock_nanosleep");
        QUENDRAL_NEXT (clock_nanosleep, int (*) (clockid_t, int, const timespec*, timespec*));
        return next (c, flags, t, rest);
    }

    int usleep (useconds_t us)
    {
        note (lockKind, "usleep");
        QUENDRAL_NEXT (usleep, int (*) (useconds_t));
        return next (us);
    }

    // libstdc++ waits (call_once, static initialisation, atomic waits) through raw futex calls.
    long syscall (long number, ...) noexcept
    {
        va_list args;
        va_start (args, number);
        // The number of arguments depends on the call and is not known here, so six are always
        // passed on, the most a Linux system call takes.
        long a[6];
        for (auto& arg : a)
            arg = va_arg (args, long);
        va_end (args);

#if defined(SYS_futex_waitv)
        // Only the call number is examined, so waking a futex counts just like waiting on one. The
        // second number exists only in newer kernel headers.
        if (number == SYS_futex || number == SYS_futex_waitv)
#else
        if (number == SYS_futex)
#endif
            note (lockKind, "futex");

        QUENDRAL_NEXT (syscall, long (*) (long, ...));
        return next (number, a[0], a[1], a[2], a[3], a[4], a[5]);
    }
}

#undef QUENDRAL_NEXT

//==============================================================================
// Heap traffic. Under AddressSanitizer its allocator reports every call through hooks; elsewhere
// the C library's allocator is wrapped here, which also covers operator new and JUCE's HeapBlock.
#if defined(QUENDRAL_GUARD_ASAN)

extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));

namespace
{
// The hooks see no function names, so other allocating calls are also reported as malloc.
void mallocHook (const volatile void*, size_t) noexcept
{
    note (allocationKind, "malloc");
}

void freeHook (const volatile void* p) noexcept
{
    if (p != nullptr)
        note (freeKind, "free");
}

// The constant exists for its initialiser, which registers the hooks during static initialisation.
const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (mallocHook, freeHook);
} // namespace

#else

extern "C"
{
    // These are glibc's own entry points. Calling them directly avoids dlsym, which may allocate
    // and would then come back into malloc before the pointer was known.
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void* __libc_valloc (size_t);
    void* __libc_pvalloc (size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        note (allocationKind, "malloc");
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        note (allocationKind, "calloc");
        return __libc_calloc (count, size);
    }

    // Counted by effect: resizing a block is one free and one allocation, a null pointer only an
    // allocation, and size 0 on a live block only a free.
    void* realloc (void* p, size_t size) noexcept
    {
        if (p != nullptr)
            note (freeKind, "realloc");
        if (size != 0 || p == nullptr)
            note (allocationKind, "realloc");
        return __libc_realloc (p, size);
    }

    void* reallocarray (void* p, size_t count, size_t size) noexcept
    {
        size_t bytes = 0;
        // An overflowing product fails with nothing counted and the old block untouched. Otherwise
        // the realloc above does the counting.
        if (__builtin_mul_overflow (count, size, &bytes))
        {
            errno = ENOMEM;
            return nullptr;
        }
        return realloc (p, bytes);
    }

    void free (void* p) noexcept
    {
        // Freeing null does no heap work, so it is not counted.
        if (p != nullptr)
            note (freeKind, "free");
        __libc_free (p);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        note (allocationKind, "memalign");
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        note (allocationKind, "aligned_alloc");
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        note (allocationKind, "posix_memalign");
        // The alignment must be a multiple of the pointer size and a power of two: 24 passes the
        // first test, but 24 & 23 is 16, so it is refused. Errors are returned, and the caller's
        // pointer is written only on success.
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    void* valloc (size_t size) noexcept
    {
        note (allocationKind, "valloc");
        return __libc_valloc (size);
    }

    void* pvalloc (size_t size) noexcept
    {
        note (allocationKind, "pvalloc");
        return __libc_pvalloc (size);
    }
}

#endif

//==============================================================================
namespace
{
// "function at file:line (module+offset)" for each return address: one addr2line run per module
// when it is installed, else the module and offset alone, which addr2line turns into the same.
std::vector<std::string> describeFrames (void* const* frames, int numFrames)
{
    // An empty module marks an address that dladdr could not place; it stays "?" and is left out
    // of the addr2line runs.
    struct Location
    {
        std::string module;
        unsigned long offset = 0;
    };

    std::vector<Location> locations ((size_t) numFrames);
    std::vector<std::string> described ((size_t) numFrames, "?");

    for (int i = 0; i < numFrames; ++i)
    {
        Dl_info info {};
        if (dladdr (frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;

        // A return address points after the call; one byte back is the call's own line.
        auto& location = locations[(size_t) i];
        location.module = info.dli_fname;
        // Subtracting the load base gives an offset within the module: address 0x7f001234 in a
        // module loaded at 0x7f000000 becomes 0x1233 after the step back.
        location.offset = (unsigned long) ((const char*) frames[i] - (const char*) info.dli_fbase) - 1;

        char text[64];
        std::snprintf (text, sizeof (text), "+0x%lx", location.offset);
        described[(size_t) i] = location.module + text;
    }

    // Frames are grouped by module: for modules A, B, A the first run covers frames 0 and 2, the
    // second covers frame 1, and frame 2 is then skipped as done.
    std::vector<bool> done ((size_t) numFrames, false);
    for (int i = 0; i < numFrames; ++i)
    {
        if (done[(size_t) i] || locations[(size_t) i].module.empty())
            continue;

        const auto& module = locations[(size_t) i].module;
        std::vector<int> members;
        std::string command = "addr2line -C -f -e '" + module + "'";
        for (int j = i; j < numFrames; ++j)
            if (!done[(size_t) j] && locations[(size_t) j].module == module)
            {
                done[(size_t) j] = true;
                members.push_back (j);
                char offset[32];
                std::snprintf (offset, sizeof (offset), " 0x%lx", locations[(size_t) j].offset);
                command += offset;
            }
        command += " 2>/dev/null";

        auto* pipe = popen (command.c_str(), "r");
        if (pipe == nullptr)
            continue;

        for (int member : members)
        {
            char function[1024] = {}, line[1024] = {};
            // With -f, addr2line prints two lines per address, function then file and line, in the
            // order given. If the output ends early, for instance because the tool is missing, the
            // remaining frames keep their module and offset.
            if (std::fgets (function, sizeof (function), pipe) == nullptr ||
                std::fgets (line, sizeof (line), pipe) == nullptr)
                break;

            std::string f = function, l = line;
            while (!f.empty() && f.back() == '\n')
                f.pop_back();
            while (!l.empty() && l.back() == '\n')
                l.pop_back();
            if (f != "??")
                described[(size_t) member] = f + " at " + l + "  (" + described[(size_t) member] + ")";
        }
        pclose (pipe);
    }
    return described;
}
} // namespace

namespace quendral::test
{
ScopedRealtimeGuard::ScopedRealtimeGuard()
{
    // Both this and the backtrace below come before the depth is raised, so their own allocations
    // and locks are not charged to the guarded code.
    learnSharedPtrLockPool();

    // The unwinder loads on its first use, which must not happen inside a guarded call.
    void* warmUp[4];
    (void) backtrace (warmUp, 4);

    auto& state = threadState;
    // Only the outermost guard clears the record. A nested guard shares it, so its results include
    // what happened earlier in the outer one.
    if (state.depth++ == 0)
    {
        state.counts[0] = state.counts[1] = state.counts[2] = 0;
        state.firstCall = nullptr;
        state.numFrames = 0;
    }
}

ScopedRealtimeGuard::~ScopedRealtimeGuard()
{
    // The counts stay in place after closing, until the next outermost guard on this thread resets
    // them.
    --threadState.depth;
}

// Reads the calling thread's record, so it must be asked on the thread that opened the guard.
RealtimeViolations ScopedRealtimeGuard::violations() const noexcept
{
    const auto& state = threadState;
    RealtimeViolations v;
    v.allocations = state.counts[allocationKind];
    v.frees = state.counts[freeKind];
    v.locks = state.counts[lockKind];
    return v;
}

std::string ScopedRealtimeGuard::describeFirstViolation() const
{
    const auto& state = threadState;
    if (state.firstCall == nullptr)
        return {};

    // Copied first: describing allocates, and this guard is still open.
    const std::string call = state.firstCall;
    void* frames[maxFrames];
    const int numFrames = state.numFrames;
    for (int i = 0; i < numFrames; ++i)
        frames[i] = state.frames[i];

    // Building the text and running addr2line allocate and lock, so counting is suspended until
    // the text is complete.
    ++threadState.suspended;
    std::string text = call + " on the guarded thread, called from:\n";
    // The first two frames are the guard's own.
    const auto described =
        numFrames > 2 ? describeFrames (frames + 2, numFrames - 2) : std::vector<std::string>();
    // Numbering starts after the dropped frames, so a full backtrace of 24 gives #0 to #21.
    for (size_t i = 0; i < described.size(); ++i)
        text += "  #" + std::to_string (i) + " " + described[i] + "\n";
    --threadState.suspended;
    return text;
}

bool ScopedRealtimeGuard::isAvailable() noexcept
{
    return true;
}

// Runs the action once and exempts each mutex this thread locks during it, up to the list's
// capacity. The list is global and emptied first, so a second exemption forgets the mutexes of one
// still alive.
ScopedRealtimeGuard::MutexExemption::MutexExemption (const std::function<void()>& lockingAction)
{
    // Done first, so the pool's mutexes are in the permanent list and stay exempt after this
    // object is gone.
    learnSharedPtrLockPool();
    numScopedMutexes.store (0, std::memory_order_release);
    threadState.exempting = true;
    lockingAction();
    threadState.exempting = false;
}

ScopedRealtimeGuard::MutexExemption::~MutexExemption()
{
    numScopedMutexes.store (0, std::memory_order_release);
}

// Counts distinct mutexes, however often the action locked each.
int ScopedRealtimeGuard::MutexExemption::size() const noexcept
{
    return numScopedMutexes.load (std::memory_order_acquire);
}
} // namespace quendral::test

#else // ThreadSanitizer: its own interceptors must see every call, so nothing is replaced here.

namespace quendral::test
{
ScopedRealtimeGuard::ScopedRealtimeGuard() = default;
ScopedRealtimeGuard::~ScopedRealtimeGuard() = default;

RealtimeViolations ScopedRealtimeGuard::violations() const noexcept
{
    return {};
}

std::string ScopedRealtimeGuard::describeFirstViolation() const
{
    return {};
}

// Lets callers tell an empty result that means nothing was watched from one that means nothing
// happened.
bool ScopedRealtimeGuard::isAvailable() noexcept
{
    return false;
}

ScopedRealtimeGuard::MutexExemption::MutexExemption (const std::function<void()>& lockingAction)
{
    // The action still runs, so its effects on the program are the same as in the other builds.
    lockingAction();
}

ScopedRealtimeGuard::MutexExemption::~MutexExemption() = default;

int ScopedRealtimeGuard::MutexExemption::size() const noexcept
{
    return 0;
}
} // namespace quendral::test

#endif
