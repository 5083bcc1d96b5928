/*
 * Works out the limits that the engines read a sample within: the marker bounds, the loop's seam
 * and jump distance, and the number of frames that really exist.
 */
#include "engine/PlaybackRegion.h"

#include "core/LayerParams.h"
#include "engine/SampleData.h"

#include <algorithm>

namespace Quendral
{
PlaybackRegion makePlaybackRegion (juce::int64 start, juce::int64 end, bool looping, double sourceSampleRate,
                                   float reloop) noexcept
{
    PlaybackRegion region;
    region.start = start;
    region.end = std::max (end, start + 1);
    region.looping = looping;

    const auto length = region.end - region.start;
    const double rate = std::isfinite (sourceSampleRate) ? sourceSampleRate : 0.0;

    if (length >= 8 && rate > 0.0)
    {
        const juce::int64 half = std::max<juce::int64> (length / 2, 1);
        // Taking the minimum with half first keeps a huge sample rate from overflowing the
        // rounding to an integer.
        const juce::int64 fiveMs =
            std::max<juce::int64> (std::llround (std::min (rate * 0.005, (double) half)), 1);
        const juce::int64 shortest = std::min ({ std::max<juce::int64> (length / 4, 1), fiveMs, half });
        const double amount = reloop > 0.0f ? std::min ((double) reloop, 1.0) : 0.0;
        // At 48000 Hz a region of 48000 samples has a shortest seam of 240 and a half of 24000, so
        // reloop 0.5 gives 240 + 23760 x 0.5 = 12120 and a loopSpan of 35880.
        const auto crossfade = std::llround ((double) shortest + (double) (half - shortest) * amount);
        region.crossfadeLength = std::clamp<juce::int64> (crossfade, 1, half);
    }

    region.loopSpan = std::max ((double) (region.end - region.crossfadeLength - region.start), 1.0);

    if (rate > 0.0)
        region.equalPowerMix =
            (float) std::clamp (((double) region.crossfadeLength / rate - 0.01) / 0.09, 0.0, 1.0);

    return region;
}

RegionBounds markerBounds (juce::int64 length, const LayerParams& params) noexcept
{
    if (length < 1)
        return {};

    if (!params.loop)
        return { 0, length };

    // Truncation toward zero after the float product; a non-finite marker reads as 0.
    const auto truncate = [] (float x) -> juce::int64
    { return std::isfinite (x) ? (juce::int64) std::clamp (x, -1.0e18f, 1.0e18f) : 0; };

    // Start is settled first because end is clamped against it: for length 1000, start 0.5 gives
    // 499 and an end of 0.25, which is 250, is raised to 500.
    const auto start =
        std::clamp<juce::int64> (truncate ((float) (length - 1) * params.sampleStart), 0, length - 1);
    const auto end =
        std::clamp<juce::int64> (truncate ((float) length * params.sampleEnd), start + 1, length);
    return { start, end };
}

juce::int64 readableLength (const SampleData* sample) noexcept
{
    if (sample == nullptr || sample->buffer.getNumChannels() < 1)
        return 0;

    return std::clamp<juce::int64> (sample->lengthInSamples, 0, (juce::int64) sample->buffer.getNumSamples());
}
} // namespace Quendral
