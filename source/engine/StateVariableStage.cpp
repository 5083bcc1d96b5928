/*
 * Filters audio in place with a two-pole state-variable recursion that yields a low, band or high
 * pass. The setters and prepare go through update, which turns cutoff, resonance and sample rate
 * into the coefficients g, h and R2. process picks the run instance for the response, and run
 * carries two state values per channel from block to block. prepare sizes that state, so it must
 * come before process can filter more than the two default channels.
 */
#include "engine/StateVariableStage.h"

#include <algorithm>
#include <cmath>

namespace Quendral
{
namespace
{
// The framework's snap of a filter state to zero on Intel processors.
inline void snapToZero (float& x) noexcept
{
    // Written as a negated range test so that NaN, which fails both comparisons, becomes zero too.
    if (!(x < -1.0e-8f || x > 1.0e-8f))
        x = 0.0f;
}

template <StateVariableStage::Response response>
inline float pick (float low, float band, float high) noexcept
{
    if constexpr (response == StateVariableStage::Response::bandPass)
        return band;
    else if constexpr (response == StateVariableStage::Response::highPass)
        return high;
    else
        return low;
}

// One sample of one channel, with the framework's operations in its order.
template <StateVariableStage::Response response>
inline float tick (float x, float& s1, float& s2, float g, float h, float R2) noexcept
{
    // Solves the feedback for this sample first, then moves both states by the trapezoidal rule.
    // With g 1, R2 2, h 0.25, empty states and x 1, high, band and low are each 0.25 and both
    // states become 0.5.
    const float high = h * (x - s1 * (g + R2) - s2);
    const float band = high * g + s1;
    s1 = high * g + band;
    const float low = band * g + s2;
    s2 = band * g + low;
    return pick<response> (low, band, high);
}

template <StateVariableStage::Response response>
void run (float* const* channels, int numChannels, int numSamples, float* s1, float* s2, float g, float h,
          float R2) noexcept
{
    int ch = 0;
    for (; ch + 2 <= numChannels; ch += 2)
    {
        float* a = channels[ch];
        float* b = channels[ch + 1];
        // The states live in locals during the loop, since writes through a and b could alias s1
        // and s2 and force reloads.
        float a1 = s1[ch], a2 = s2[ch], b1 = s1[ch + 1], b2 = s2[ch + 1];
        for (int i = 0; i < numSamples; ++i)
        {
            a[i] = tick<response> (a[i], a1, a2, g, h, R2);
            b[i] = tick<response> (b[i], b1, b2, g, h, R2);
        }
        s1[ch] = a1;
        s2[ch] = a2;
        s1[ch + 1] = b1;
        s2[ch + 1] = b2;
    }

    for (; ch < numChannels; ++ch)
    {
        float* a = channels[ch];
        float a1 = s1[ch], a2 = s2[ch];
        for (int i = 0; i < numSamples; ++i)
            a[i] = tick<response> (a[i], a1, a2, g, h, R2);
        s1[ch] = a1;
        s2[ch] = a2;
    }
}
} // namespace

StateVariableStage::StateVariableStage() : resonance (static_cast<float> (1.0 / std::sqrt (2.0)))
{
    update();
}

void StateVariableStage::prepare (double newSampleRate, int numChannels)
{
    sampleRate = newSampleRate;
    s1.assign ((size_t) std::max (1, numChannels), 0.0f);
    s2.assign ((size_t) std::max (1, numChannels), 0.0f);
    update();
}

void StateVariableStage::reset() noexcept
{
    std::fill (s1.begin(), s1.end(), 0.0f);
    std::fill (s2.begin(), s2.end(), 0.0f);
}

void StateVariableStage::setCutoffFrequency (float hz) noexcept
{
    cutoff = hz;
    update();
}

void StateVariableStage::setResonance (float newResonance) noexcept
{
    resonance = newResonance;
    update();
}

void StateVariableStage::update() noexcept
{
    // Holds for a cutoff above 0 and below half of sampleRate, where the tangent is finite and
    // positive, and a resonance above 0. A cutoff at a quarter of the rate gives g 1.
    g = static_cast<float> (std::tan (3.141592653589793238 * cutoff / sampleRate));
    R2 = static_cast<float> (1.0 / resonance);
    h = static_cast<float> (1.0 / (1.0 + R2 * g + g * g));
}

void StateVariableStage::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Channels beyond the prepared state are left unfiltered.
    numChannels = std::min (numChannels, (int) s1.size());
    switch (response)
    {
        case Response::lowPass:
            run<Response::lowPass> (channels, numChannels, numSamples, s1.data(), s2.data(), g, h, R2);
            break;
        case Response::bandPass:
            run<Response::bandPass> (channels, numChannels, numSamples, s1.data(), s2.data(), g, h, R2);
            break;
        case Response::highPass:
            run<Response::highPass> (channels, numChannels, numSamples, s1.data(), s2.data(), g, h, R2);
            break;
    }

    for (auto* states : { &s1, &s2 })
        for (auto& state : *states)
            snapToZero (state);
}
} // namespace Quendral
