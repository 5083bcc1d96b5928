#pragma once

#include <functional>
#include <string>

namespace quendral::test
{
// What real-time code did on the guarded thread that it must not do.
struct RealtimeViolations
{
    long allocations = 0; // malloc family, operator new
    long frees = 0;       // free, operator delete, realloc
    long locks = 0;       // mutexes, read-write locks, spin locks, semaphores, futex calls, yields, sleeps

    long total() const noexcept { return allocations + frees + locks; }
};

// Counts heap traffic and blocking calls made by the current thread while the guard is open.
// The counts come from C library entry points interposed in the test binary, so calls made by
// JUCE and the system libraries count as well as those of project code. The lock pool behind
// libstdc++'s atomic shared_ptr functions is exempt: those locks are held only for a pointer
// copy, and the project hands samples over through them.
class ScopedRealtimeGuard
{
public:
    ScopedRealtimeGuard();
    ~ScopedRealtimeGuard();

    RealtimeViolations violations() const noexcept;

    // The first offending call and where it came from; empty when nothing was counted.
    std::string describeFirstViolation() const;

    // False in builds where the interposition is left out (ThreadSanitizer tracks the same calls).
    static bool isAvailable() noexcept;

    // Lets guarded code lock the mutexes that the given action locks, until the exemption ends;
    // for a framework path the audio thread is meant to take. One exemption at a time.
    class MutexExemption
    {
    public:
        explicit MutexExemption (const std::function<void()>& lockingAction);
        ~MutexExemption();

        // How many distinct mutexes the action locked.
        int size() const noexcept;

        MutexExemption (const MutexExemption&) = delete;
        MutexExemption& operator= (const MutexExemption&) = delete;
    };

    ScopedRealtimeGuard (const ScopedRealtimeGuard&) = delete;
    ScopedRealtimeGuard& operator= (const ScopedRealtimeGuard&) = delete;
};
} // namespace quendral::test
