#pragma once

#include <juce_core/juce_core.h>

#include <cmath>

namespace Quendral
{
struct LayerParams;
struct SampleData;

// The playable stretch of the sample for one voice or grain. A looping read wraps inside it
// and crosses its loop point through a seam crossfade of crossfadeLength samples: a forward
// read that reaches end continues at start + crossfadeLength, where the crossfade's incoming
// side has arrived, and a backward read that passes start continues at end - crossfadeLength.
// Regions lie inside the channel data: 0 <= start < end <= the sample's length.
struct PlaybackRegion
{
    juce::int64 start = 0;
    juce::int64 end = 1; // one past the last sample, at least start + 1
    juce::int64 crossfadeLength = 0;
    double loopSpan = 1.0; // max (end - crossfadeLength - start, 1): how far a looping read jumps back
    bool looping = false;
    float equalPowerMix = 0.0f; // 0: linear seam, 1: equal-power seam

    // Folds a position into [start, end) by whole loop spans; a non-finite one becomes start.
    double wrap (double position) const noexcept;
};

// The crossfade grows with reloop from the shorter of a quarter of the region and 5 ms
// (reloop 0) to half the region (reloop 1); regions under 8 samples get none. Seams of 10 ms
// or less are linear, of 100 ms or more equal-power, and mixes of the two in between.
PlaybackRegion makePlaybackRegion (juce::int64 start, juce::int64 end, bool looping, double sourceSampleRate,
                                   float reloop) noexcept;

// Catmull-Rom read at a position clamped to [start, end - 1], neighbours clamped likewise.
inline float interpolateCubic (const float* data, double position, const PlaybackRegion& region) noexcept;

// Shape 0 is a linear crossfade from a to b as x goes 0 .. 1, shape 1 an equal-power one.
inline float crossfadeBlend (float a, float b, float x, float shape) noexcept;

// One channel read through a region: silence outside a region that does not loop, the seam
// crossfade near the loop point on the side the read is heading for (by direction's sign).
inline float readRegionSample (const float* data, double position, const PlaybackRegion& region,
                               double direction) noexcept;

struct StereoSample
{
    float left = 0.0f;
    float right = 0.0f;
};

// readRegionSample of both channels at once; a null right channel repeats the left.
inline StereoSample readRegionFrame (const float* left, const float* right, double position,
                                     const PlaybackRegion& region, double direction) noexcept;

// The bounds that the sample markers give: with the loop switch on, the integer parts of
// (length - 1) x start and length x end in single precision, clamped to 0 .. length - 1 and
// start + 1 .. length; otherwise the whole sample. Start 0, end 1 for a length below 1.
struct RegionBounds
{
    juce::int64 start = 0;
    juce::int64 end = 1;
};

RegionBounds markerBounds (juce::int64 length, const LayerParams& params) noexcept;

// The frames an engine may read: the sample's length, never more than its buffer holds;
// 0 for no sample or one without channels.
juce::int64 readableLength (const SampleData* sample) noexcept;

//==============================================================================
// These run per voice or grain and per output sample, so they are inline.

inline double PlaybackRegion::wrap (double position) const noexcept
{
    const auto first = (double) start;
    const auto last = (double) end;
    if (position >= first && position < last)
        return position;

    if (!std::isfinite (position))
        return first;

    if (position >= last)
        position -= (std::floor ((position - last) / loopSpan) + 1.0) * loopSpan;

    if (position < first)
        position += std::ceil ((first - position) / loopSpan) * loopSpan;

    return position;
}

namespace detail
{
// The four neighbours and the fraction of one Catmull-Rom read.
struct CubicPoint
{
    juce::int64 before, at, after, afterNext;
    float t;
};

inline CubicPoint locateCubic (double position, const PlaybackRegion& region) noexcept
{
    const auto last = region.end - 1;
    if (!(position > (double) region.start)) // also catches NaN
        position = (double) region.start;
    if (position > (double) last)
        position = (double) last;

    // position >= start >= 0 here, so truncation is the floor.
    auto i = (juce::int64) position;
    i = i < region.start ? region.start : (i > last ? last : i);

    return { i > region.start ? i - 1 : region.start, i, i + 1 < last ? i + 1 : last,
             i + 2 < last ? i + 2 : last, (float) (position - (double) i) };
}

// The Catmull-Rom spline written as four tap weights, so that vector code can evaluate it
// with exactly the same operations.
struct CubicWeights
{
    float before, at, after, afterNext;
};

inline CubicWeights cubicWeights (float t) noexcept
{
    const float tt = t * t;
    return { t * (t * (-0.5f * t + 1.0f) - 0.5f), tt * (1.5f * t - 2.5f) + 1.0f,
             t * (t * (-1.5f * t + 2.0f) + 0.5f), tt * (0.5f * t - 0.5f) };
}

inline float evaluateCubic (const float* data, const CubicPoint& c) noexcept
{
    const auto w = cubicWeights (c.t);
    return ((w.before * data[c.before] + w.at * data[c.at]) + w.after * data[c.after]) +
           w.afterNext * data[c.afterNext];
}

inline void crossfadeGains (float x, float shape, float& gainA, float& gainB) noexcept
{
    gainA = (1.0f - x) + shape * (std::sqrt (1.0f - x) - (1.0f - x));
    gainB = x + shape * (std::sqrt (x) - x);
}

// Where a region read takes its samples: nothing, one read, or a seam crossfade of two.
struct RegionTap
{
    int reads = 1;
    double first = 0.0, second = 0.0;
    float firstGain = 1.0f, secondGain = 0.0f;
};

inline float smoothstep (double x) noexcept
{
    const auto f = (float) (x < 0.0 ? 0.0 : (x > 1.0 ? 1.0 : x));
    return (3.0f - 2.0f * f) * f * f;
}

inline RegionTap planRegionRead (double position, const PlaybackRegion& region, double direction) noexcept
{
    RegionTap tap;
    const auto first = (double) region.start;
    const auto last = (double) region.end;

    if (!region.looping)
    {
        if (!(position >= first) || position >= last - 1.0)
            tap.reads = 0;
        else
            tap.first = position;
        return tap;
    }

    const auto length = region.end - region.start;
    if (region.crossfadeLength > 0 && region.crossfadeLength < length)
    {
        const double p = region.wrap (position);
        const auto fade = (double) region.crossfadeLength;
        tap.first = p;

        if (direction >= 0.0)
        {
            if (p >= last - fade)
            {
                const double into = p - (last - fade);
                tap.reads = 2;
                tap.second = first + into;
                crossfadeGains (smoothstep (into / fade), region.equalPowerMix, tap.firstGain,
                                tap.secondGain);
            }
        }
        else if (p < first + fade)
        {
            tap.reads = 2;
            tap.second = (p - first) + (last - fade);
            crossfadeGains (smoothstep ((first + fade - p) / fade), region.equalPowerMix, tap.firstGain,
                            tap.secondGain);
        }
        return tap;
    }

    const auto span = (double) length;
    const double offset = position - first;
    tap.first = first + (offset - std::floor (offset / span) * span);
    return tap;
}
} // namespace detail

inline float interpolateCubic (const float* data, double position, const PlaybackRegion& region) noexcept
{
    return detail::evaluateCubic (data, detail::locateCubic (position, region));
}

inline float crossfadeBlend (float a, float b, float x, float shape) noexcept
{
    float gainA, gainB;
    detail::crossfadeGains (x, shape, gainA, gainB);
    return a * gainA + b * gainB;
}

inline float readRegionSample (const float* data, double position, const PlaybackRegion& region,
                               double direction) noexcept
{
    const auto tap = detail::planRegionRead (position, region, direction);
    if (tap.reads == 0)
        return 0.0f;

    const float a = interpolateCubic (data, tap.first, region);
    if (tap.reads == 1)
        return a;

    return a * tap.firstGain + interpolateCubic (data, tap.second, region) * tap.secondGain;
}

inline StereoSample readRegionFrame (const float* left, const float* right, double position,
                                     const PlaybackRegion& region, double direction) noexcept
{
    const auto tap = detail::planRegionRead (position, region, direction);
    if (tap.reads == 0)
        return {};

    const auto a = detail::locateCubic (tap.first, region);
    StereoSample s;
    s.left = detail::evaluateCubic (left, a);
    s.right = right != nullptr ? detail::evaluateCubic (right, a) : s.left;
    if (tap.reads == 1)
        return s;

    const auto b = detail::locateCubic (tap.second, region);
    const float bl = detail::evaluateCubic (left, b);
    const float br = right != nullptr ? detail::evaluateCubic (right, b) : bl;
    return { s.left * tap.firstGain + bl * tap.secondGain, s.right * tap.firstGain + br * tap.secondGain };
}
} // namespace Quendral
