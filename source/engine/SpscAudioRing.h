#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <vector>

namespace Quendral
{
// A stereo single-producer single-consumer ring of 65536 samples per channel.
//
// Invariant: readCount only ever grows and is written by the consumer alone, writeCount and
// flushMark only ever grow and are written by the producer alone, and
// readCount <= writeCount <= readCount + capacity. Each side publishes its counter with
// release order after touching the samples and reads the other's with acquire order.
// A producer flush stores writeCount into flushMark: whatever lies below it is stale and the
// consumer skips it before its next read.
class SpscAudioRing
{
public:
    static constexpr std::uint64_t capacity = 65536;
    static constexpr std::uint64_t mask = capacity - 1;

    SpscAudioRing() : left (capacity, 0.0f), right (capacity, 0.0f) {}

    //==============================================================================
    // Producer side.

    std::uint64_t freeSpace() const noexcept
    {
        const auto r = readCount.load (std::memory_order_acquire);
        return capacity - (writeCount.load (std::memory_order_relaxed) - r);
    }

    // Writes all count samples, or nothing when they do not fit.
    bool push (const float* l, const float* r, int count) noexcept
    {
        const auto n = (std::uint64_t) std::max (count, 0);
        if (freeSpace() < n)
            return false;

        const auto w = writeCount.load (std::memory_order_relaxed);
        for (std::uint64_t k = 0; k < n; ++k)
        {
            left[(size_t) ((w + k) & mask)] = l[k];
            right[(size_t) ((w + k) & mask)] = r[k];
        }

        writeCount.store (w + n, std::memory_order_release);
        return true;
    }

    // Marks everything pushed so far as stale.
    void flushFromProducer() noexcept
    {
        flushMark.store (writeCount.load (std::memory_order_relaxed), std::memory_order_release);
    }

    // What the producer may count as already waiting for the consumer.
    std::uint64_t producerContent() const noexcept
    {
        const auto r = readCount.load (std::memory_order_acquire);
        const auto w = writeCount.load (std::memory_order_relaxed);
        const auto f = flushMark.load (std::memory_order_relaxed);
        return w - std::max (r, f);
    }

    //==============================================================================
    // Consumer side.

    // Samples ready to be read, stale ones left out. The flush mark is read before the write
    // counter so that the counter is never older than the mark.
    std::uint64_t readable() const noexcept
    {
        const auto f = flushMark.load (std::memory_order_acquire);
        const auto w = writeCount.load (std::memory_order_acquire);
        const auto r = readCount.load (std::memory_order_relaxed);
        return w - std::min (w, std::max (r, f));
    }

    // Moves past samples that the producer has flushed.
    void skipStale() noexcept
    {
        const auto f = flushMark.load (std::memory_order_acquire);
        if (readCount.load (std::memory_order_relaxed) < f)
            readCount.store (f, std::memory_order_release);
    }

    // Sample k after the read position; valid for k < readable() once skipStale has run.
    float leftAt (std::uint64_t k) const noexcept
    {
        return left[(size_t) ((readCount.load (std::memory_order_relaxed) + k) & mask)];
    }

    float rightAt (std::uint64_t k) const noexcept
    {
        return right[(size_t) ((readCount.load (std::memory_order_relaxed) + k) & mask)];
    }

    // Releases count samples back to the producer.
    void commitRead (std::uint64_t count) noexcept
    {
        readCount.store (readCount.load (std::memory_order_relaxed) + count, std::memory_order_release);
    }

    //==============================================================================
    // Any thread: the content for a display. Each counter is read after the one that may
    // not exceed it, so the difference never goes below zero.
    std::uint64_t contentSnapshot() const noexcept
    {
        const auto r = readCount.load (std::memory_order_acquire);
        const auto f = flushMark.load (std::memory_order_acquire);
        const auto w = writeCount.load (std::memory_order_acquire);
        return w - std::min (w, std::max (r, f));
    }

private:
    std::vector<float> left, right;
    alignas (64) std::atomic<std::uint64_t> readCount { 0 };
    alignas (64) std::atomic<std::uint64_t> writeCount { 0 };
    alignas (64) std::atomic<std::uint64_t> flushMark { 0 };

    static_assert (std::atomic<std::uint64_t>::is_always_lock_free, "the ring counters must be lock-free");

    JUCE_DECLARE_NON_COPYABLE (SpscAudioRing)
};
} // namespace Quendral
