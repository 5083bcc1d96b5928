#pragma once

namespace quendral::test
{
// Counts heap allocations and frees made by the current thread while a scope is open, so
// tests can prove that audio-thread code does neither.
class ScopedAllocationCounter
{
public:
    ScopedAllocationCounter();
    ~ScopedAllocationCounter();

    long allocations() const noexcept;
    long frees() const noexcept;
};
} // namespace quendral::test
