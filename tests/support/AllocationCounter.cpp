/*
 * Replaces global operator new and delete so that tests can tally heap use. The new operators go
 * through allocate or allocateAligned and the delete operators through release, so memory from
 * malloc or aligned_alloc ends in free. Depth and tallies are thread-local, so a counter sees its
 * own thread's calls alone, and the tallies move only while at least one ScopedAllocationCounter
 * is open.
 */
#include "support/AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
thread_local int countingDepth = 0;
thread_local long allocationCount = 0;
thread_local long freeCount = 0;

void* allocate (std::size_t size)
{
    if (countingDepth > 0)
        ++allocationCount;

    // malloc may return null for zero bytes, which would look like a failure here, so at least one
    // byte is requested.
    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void* allocateAligned (std::size_t size, std::align_val_t alignment)
{
    if (countingDepth > 0)
        ++allocationCount;

    const auto a = static_cast<std::size_t> (alignment);
    // aligned_alloc expects a multiple of the alignment: 20 bytes aligned to 16 become 32.
    if (void* p = std::aligned_alloc (a, ((size + a - 1) / a) * a))
        return p;

    throw std::bad_alloc();
}

void release (void* p) noexcept
{
    // Deleting null frees nothing, so it is not tallied.
    if (p != nullptr && countingDepth > 0)
        ++freeCount;

    std::free (p);
}
} // namespace

void* operator new (std::size_t size)
{
    return allocate (size);
}
void* operator new[] (std::size_t size)
{
    return allocate (size);
}
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void* operator new[] (std::size_t size, std::align_val_t a)
{
    return allocateAligned (size, a);
}
void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}

namespace quendral::test
{
ScopedAllocationCounter::ScopedAllocationCounter()
{
    // Only the outermost scope clears the tallies; a nested one reports totals since the outer one
    // opened.
    if (countingDepth++ == 0)
        allocationCount = freeCount = 0;
}

ScopedAllocationCounter::~ScopedAllocationCounter()
{
    --countingDepth;
}

long ScopedAllocationCounter::allocations() const noexcept
{
    return allocationCount;
}
long ScopedAllocationCounter::frees() const noexcept
{
    return freeCount;
}
} // namespace quendral::test
