#include "engine/OutputLimiter.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
constexpr float gainTolerance = 1.0e-7f;

inline float finiteOrZero (float x) noexcept
{
    return std::isfinite (x) ? x : 0.0f;
}
} // namespace

void OutputLimiter::prepare (double newSampleRate)
{
    sampleRate = std::max (newSampleRate, 1.0);
    lookahead = std::max (1, (int) std::lround (0.0015 * sampleRate));
    ringLength = lookahead + 1;

    delayLeft.assign ((size_t) ringLength, 0.0f);
    delayRight.assign ((size_t) ringLength, 0.0f);
    gainHistory.assign ((size_t) ringLength, 1.0f);

    releaseCoefficient = (float) std::exp (-1.0 / (0.12 * sampleRate));
    reset();
}

void OutputLimiter::reset() noexcept
{
    std::fill (delayLeft.begin(), delayLeft.end(), 0.0f);
    std::fill (delayRight.begin(), delayRight.end(), 0.0f);
    std::fill (gainHistory.begin(), gainHistory.end(), 1.0f);

    writeIndex = 0;
    windowMinimum = 1.0f;
    windowMinimumAge = ringLength - 1;
    currentGain = 1.0f;
    attackTarget = 1.0f;
    attackCountdown = 0;
    gainReductionDb.store (0.0f, std::memory_order_relaxed);
}

float OutputLimiter::softClip (float x) noexcept
{
    const float a = std::abs (x);
    if (a <= threshold)
        return x;

    const float magnitude = [a]
    {
        if (a >= ceiling)
            return ceiling;

        const float u = (a - threshold) / (ceiling - threshold);
        return threshold + (ceiling - threshold) * (u + u * u - u * u * u);
    }();

    return std::copysign (magnitude, x);
}

// Invariant: windowMinimum is the smallest target gain among the ringLength newest entries
// of gainHistory, and windowMinimumAge counts the frames until that entry is overwritten.
// Ties keep the newest entry so that the minimum lives as long as possible.
void OutputLimiter::updateWindowMinimum (float newestGain) noexcept
{
    if (newestGain <= windowMinimum)
    {
        windowMinimum = newestGain;
        windowMinimumAge = ringLength - 1;
        return;
    }

    if (--windowMinimumAge >= 0)
        return;

    float smallest = 1.0f;
    int age = ringLength - 1;
    for (int back = 0, index = writeIndex; back < ringLength; ++back)
    {
        if (gainHistory[(size_t) index] < smallest)
        {
            smallest = gainHistory[(size_t) index];
            age = ringLength - 1 - back;
        }

        index = index == 0 ? ringLength - 1 : index - 1;
    }

    windowMinimum = smallest;
    windowMinimumAge = age;
}

// An attack ramp started when an entry became the window minimum reaches that gain on the
// frame before the entry leaves the ring; release only ever moves towards the window minimum.
float OutputLimiter::advanceGain() noexcept
{
    const float h = windowMinimum;
    float g = currentGain;

    if (h < g - gainTolerance)
    {
        if (attackCountdown <= 0 || h < attackTarget - gainTolerance)
        {
            int length = lookahead;

            // A deeper peak that arrives while a ramp is still heading for an earlier one must
            // not lift the gain above that earlier target by the time the earlier peak leaves:
            // the new ramp is made steep enough to pass below it.
            if (attackCountdown > 0 && g > attackTarget)
            {
                const double passBelow = (double) attackCountdown * ((double) g - (double) h) /
                                         ((double) g - (double) attackTarget);
                length = std::max (1, (int) std::floor (std::min (passBelow, (double) lookahead)));
            }

            attackCountdown = length;
            attackTarget = h;
        }
    }
    else if (h > g + gainTolerance)
    {
        attackCountdown = 0;
        attackTarget = h;
    }

    if (attackCountdown > 0)
    {
        g += (attackTarget - g) / (float) attackCountdown;
        --attackCountdown;
    }
    else if (g <= h)
    {
        g = h + (g - h) * releaseCoefficient;
    }
    else
    {
        g = h;
    }

    currentGain = std::clamp (g, 0.0f, 1.0f);
    return currentGain;
}

void OutputLimiter::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const int numSamples = buffer.getNumSamples();
    if (buffer.getNumChannels() <= 0 || numSamples <= 0 || gainHistory.empty())
        return;

    // Write pointers drop the buffer's clear flag: the ring still holds audio to let out.
    float* left = buffer.getWritePointer (0);
    float* right = buffer.getNumChannels() > 1 ? buffer.getWritePointer (1) : nullptr;

    for (int i = 0; i < numSamples; ++i)
    {
        const float inLeft = finiteOrZero (left[i]);
        const float inRight = right != nullptr ? finiteOrZero (right[i]) : inLeft;

        const float peak = std::max (std::abs (inLeft), std::abs (inRight));
        const float targetGain = peak > threshold ? threshold / peak : 1.0f;

        delayLeft[(size_t) writeIndex] = inLeft;
        delayRight[(size_t) writeIndex] = inRight;
        gainHistory[(size_t) writeIndex] = targetGain;

        updateWindowMinimum (targetGain);
        const float gain = advanceGain();

        const int readIndex = writeIndex + 1 == ringLength ? 0 : writeIndex + 1;
        left[i] = softClip (gain * delayLeft[(size_t) readIndex]);
        if (right != nullptr)
            right[i] = softClip (gain * delayRight[(size_t) readIndex]);

        writeIndex = readIndex;
    }

    const float gainDb = 20.0f * std::log10 (std::max (currentGain, 1.0e-9f));
    gainReductionDb.store (std::max (0.0f, -std::max (gainDb, -100.0f)), std::memory_order_relaxed);
}
} // namespace Quendral
