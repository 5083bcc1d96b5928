/*
 * Checks the sine table and the playback region arithmetic against hand-worked numbers held in
 * small case tables. A region made from start, end, rate and reloop carries a seam length and a
 * loop span; wrap folds a position back by that span, and the readers then interpolate and blend
 * at that position. The early tests pin these parts one at a time, and the seam and stereo tests
 * run them together on generated sines. The tests share no state, so each builds its own data and
 * region.
 */
#include "core/LayerParams.h"
#include "engine/PlaybackRegion.h"
#include "engine/SineTable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Quendral::PlaybackRegion;

namespace
{
constexpr double twoPi = 6.283185307179586;

// The period is in samples and need not be whole. Each phase is computed from the index rather
// than summed up, so rounding errors do not grow along a long buffer.
std::vector<float> sine (int length, double period)
{
    std::vector<float> data ((size_t) length);
    for (int i = 0; i < length; ++i)
        data[(size_t) i] = (float) std::sin (twoPi * i / period);
    return data;
}
} // namespace

TEST (SineTable, HoldsOneCycleWithAGuardPoint)
{
    ASSERT_EQ (Quendral::sineTable.size(), 4097u);
    // Compared exactly: the guard entry has to be a copy of entry 0, whereas a computed sine of
    // two pi comes out slightly off zero.
    EXPECT_EQ (Quendral::sineTable[4096], Quendral::sineTable[0]);

    // Steps of 7 end at index 4095 (585 x 7), so the guard entry is covered only by the equality
    // check above.
    for (int i = 0; i <= 4096; i += 7)
        EXPECT_NEAR (Quendral::sineTable[(size_t) i], std::sin (twoPi * i / 4096.0), 1.0e-7) << i;

    // Phases count cycles and may lie outside 0..1: 1.25 reads like 0.25, and -0.25 like 0.75. The
    // last row falls at 0.99999 x 4096 = 4095.96, between the final entry and the guard point.
    const struct
    {
        float phase;
        float expected;
    } reads[] = { { 0.0f, 0.0f },
                  { 0.25f, 1.0f },
                  { 0.75f, -1.0f },
                  { 1.25f, 1.0f },
                  { -0.25f, -1.0f },
                  { 0.125f, 0.70710678f },
                  { 0.99999f, (float) std::sin (twoPi * 0.99999) } };

    for (const auto& r : reads)
        EXPECT_NEAR (Quendral::readSineTable (r.phase), r.expected, 2.0e-6f) << r.phase;
}

TEST (PlaybackRegion, SeamLengthFollowsReloop)
{
    const struct
    {
        juce::int64 start, end;
        double rate;
        float reloop;
        juce::int64 crossfade;
        // In each row the span is the region length less the seam: 44100 - 221 = 43879, and 8 - 2
        // = 6. The seam is therefore not replayed when the loop wraps.
        double span;
        // 0 stands for a purely linear blend and 1 for a purely equal-power one; values between
        // weight the two shapes.
        float equalPowerMix;
    } cases[] = {
        { 0, 44100, 44100.0, 0.0f, 221, 43879.0, 0.0f },        // 5 ms, linear
        { 0, 44100, 44100.0, 1.0f, 22050, 22050.0, 1.0f },      // half the region, equal power
        { 0, 44100, 44100.0, 0.5f, 11136, 32964.0, 1.0f },      // 11135.5 rounds away from zero
        { 1000, 5410, 44100.0, 1.0f, 2205, 2205.0, 0.444444f }, // 50 ms: a mix of both shapes
        { 0, 100, 44100.0, 0.0f, 25, 75.0, 0.0f },              // a quarter of a short region
        { 10, 18, 44100.0, 0.0f, 2, 6.0, 0.0f },                // 8 samples: the shortest with a seam
        { 10, 17, 44100.0, 1.0f, 0, 7.0, 0.0f },                // 7 samples: none, wraps on its length
        { 0, 44100, 0.0, 1.0f, 0, 44100.0, 0.0f },              // no rate, no seam
        { 0, 44100, 44100.0, 7.0f, 22050, 22050.0, 1.0f },      // reloop clamped
        { 0, 44100, 44100.0, std::numeric_limits<float>::quiet_NaN(), 221, 43879.0, 0.0f },
    };

    for (const auto& c : cases)
    {
        // The 5 ms minimum is 220.5 samples at 44100 Hz and rounds to 221. Reloop moves from there
        // towards half the region, so 0.5 gives (221 + 22050) / 2 = 11135.5. A NaN reloop gives
        // the same seam as 0.
        const auto r = Quendral::makePlaybackRegion (c.start, c.end, true, c.rate, c.reloop);
        EXPECT_EQ (r.start, c.start);
        EXPECT_EQ (r.end, c.end);
        EXPECT_EQ (r.crossfadeLength, c.crossfade) << c.end - c.start << " reloop " << c.reloop;
        EXPECT_DOUBLE_EQ (r.loopSpan, c.span);
        EXPECT_NEAR (r.equalPowerMix, c.equalPowerMix, 1.0e-5f);
        EXPECT_TRUE (r.looping);
    }

    // An end before the start is raised to start + 1, here 51, so the span stays at 1 and wrap has
    // no zero length to divide by.
    const auto inverted = Quendral::makePlaybackRegion (50, 20, false, 44100.0, 0.0f);
    EXPECT_EQ (inverted.end, 51);
    EXPECT_EQ (inverted.crossfadeLength, 0);
    EXPECT_DOUBLE_EQ (inverted.loopSpan, 1.0);
    EXPECT_FALSE (inverted.looping);
}

TEST (PlaybackRegion, WrapJumpsOverTheSeam)
{
    // Going forwards, 2000 lands on 1500 and not on 1000, because the first 500 samples were
    // already blended in during the seam. Going backwards, 999 lands on 1499. Far positions fold
    // by whole spans: 2600 is 1100 past 1500, which leaves 100 and gives 1600.
    const auto r = Quendral::makePlaybackRegion (1000, 2000, true, 44100.0, 1.0f); // seam 500, span 500
    ASSERT_EQ (r.crossfadeLength, 500);

    const struct
    {
        double in, out;
    } cases[] = {
        { 1000.0, 1000.0 }, { 1999.5, 1999.5 }, { 2000.0, 1500.0 }, { 2000.25, 1500.25 },
        { 2600.0, 1600.0 }, { 999.0, 1499.0 },  { 400.0, 1400.0 },  { 1000.0 - 1.0e6, 1000.0 },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (r.wrap (c.in), c.out, 1.0e-6) << c.in;

    // Positions that are not finite cannot be folded, so they fall back to the region's start.
    EXPECT_EQ (r.wrap (std::numeric_limits<double>::quiet_NaN()), 1000.0);
    EXPECT_EQ (r.wrap (std::numeric_limits<double>::infinity()), 1000.0);
}

TEST (PlaybackRegion, CubicReadInterpolatesAndClampsAtTheEdges)
{
    const std::vector<float> data { 0.0f, 1.0f, 0.0f, -1.0f, 0.5f, 2.0f };
    const auto r = Quendral::makePlaybackRegion (0, 6, false, 44100.0, 0.0f);

    // At a half position the cubic weighs its four samples by -1, 9, 9 and -1 sixteenths: for 1.5
    // that is (0 + 9 + 0 + 1) / 16 = 0.625. For 4.5 the missing neighbour repeats 2, giving (1 +
    // 4.5 + 18 - 2) / 16 = 1.34375.
    const struct
    {
        double position;
        float expected;
    } cases[] = {
        { 1.0, 1.0f }, { 1.5, 0.625f },   // y-1 0, y0 1, y1 0, y2 -1
        { 4.0, 0.5f }, { 4.5, 1.34375f }, // the neighbour past the end repeats the last sample
        { 5.0, 2.0f }, { 7.5, 2.0f },     { -3.0, 0.0f }, { std::numeric_limits<double>::quiet_NaN(), 0.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (Quendral::interpolateCubic (data.data(), c.position, r), c.expected, 1.0e-6f)
            << c.position;

    // A ramp is reproduced exactly between its samples.
    const std::vector<float> ramp { 0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f };
    const auto whole = Quendral::makePlaybackRegion (0, 8, false, 44100.0, 0.0f);
    // The range 1 to just under 6 keeps all four neighbours inside the ramp; nearer the ends a
    // repeated edge sample would bend the line. Steps of 0.125 are exact in binary.
    for (double p = 1.0; p < 6.0; p += 0.125)
        EXPECT_NEAR (Quendral::interpolateCubic (ramp.data(), p, whole), (float) p, 1.0e-5f) << p;

    // Reads inside a sub-region never see samples outside it.
    const auto inner = Quendral::makePlaybackRegion (2, 5, false, 44100.0, 0.0f);
    // With sample 1 hidden, the left neighbour repeats 2: (-2 + 18 + 27 - 4) / 16 = 2.4375. Had
    // the read reached sample 1 outside the region, the result would be 2.5.
    EXPECT_NEAR (Quendral::interpolateCubic (ramp.data(), 2.5, inner), 2.5f - 0.0625f, 1.0e-6f);
}

TEST (PlaybackRegion, CrossfadeBlendShapes)
{
    // The arguments are outgoing value, incoming value, position in the seam and equal-power mix.
    // The linear gains are 1 - t and t, the equal-power gains their square roots; at t = 0.36 the
    // outgoing gains are 0.64 and 0.8, averaged by a mix of 0.5.
    EXPECT_FLOAT_EQ (Quendral::crossfadeBlend (2.0f, 6.0f, 0.25f, 0.0f), 3.0f);
    EXPECT_FLOAT_EQ (Quendral::crossfadeBlend (1.0f, 1.0f, 0.5f, 1.0f), 2.0f * std::sqrt (0.5f));
    EXPECT_FLOAT_EQ (Quendral::crossfadeBlend (1.0f, 0.0f, 0.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ (Quendral::crossfadeBlend (0.0f, 1.0f, 1.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ (Quendral::crossfadeBlend (1.0f, 0.0f, 0.36f, 0.5f), 0.5f * 0.64f + 0.5f * 0.8f);
}

TEST (PlaybackRegion, OneShotReadsAreSilentOutsideTheRegion)
{
    const auto data = sine (1000, 37.3);
    const auto r = Quendral::makePlaybackRegion (100, 200, false, 44100.0, 0.0f);

    EXPECT_EQ (Quendral::readRegionSample (data.data(), 99.9, r, 1.0), 0.0f);
    // Position 199 is the region's last sample, yet a one-shot read is already silent there, so
    // the audible range ends just before it.
    EXPECT_EQ (Quendral::readRegionSample (data.data(), 199.0, r, 1.0), 0.0f);
    EXPECT_EQ (Quendral::readRegionSample (data.data(), 150.0, r, -1.0), data[150]);
    // The cubic and the plain average of two neighbours differ by roughly 0.004 on this sine,
    // hence the wide tolerance.
    EXPECT_NEAR (Quendral::readRegionSample (data.data(), 150.5, r, 1.0), 0.5f * (data[150] + data[151]),
                 0.01f);
}

// Stepping through a looping region across its loop point must not jump further than the
// signal's own slope allows, in either direction and with either seam shape.
TEST (PlaybackRegion, LoopingReadsCrossTheSeamWithoutAJump)
{
    const double period = 37.3; // the region holds no whole number of periods
    const auto data = sine (20000, period);
    // The steepest change of a unit sine per sample, about 0.168 for this period.
    const float slope = (float) (twoPi / period);

    const struct
    {
        juce::int64 start, end;
        float reloop;
        double step;
    } cases[] = {
        { 1000, 9000, 0.0f, 1.0 },   { 1000, 9000, 1.0f, 1.0 }, { 1000, 9000, 0.4f, -1.0 },
        { 1000, 9000, 0.0f, -0.73 }, { 5000, 5300, 1.0f, 2.5 }, { 3, 7, 0.0f, 0.9 }, // no seam: plain wrap
    };

    for (const auto& c : cases)
    {
        const auto r = Quendral::makePlaybackRegion (c.start, c.end, true, 44100.0, c.reloop);
        // Playback starts at the end it moves away from: the first sample when stepping forwards,
        // the last one when stepping backwards.
        double p = c.step > 0.0 ? (double) c.start : (double) c.end - 1.0;
        float previous = Quendral::readRegionSample (data.data(), p, r, c.step);
        float worst = 0.0f;

        // 40000 steps cross the loop point several times even in the 8000-sample regions, at the
        // slowest step of 0.73.
        for (int i = 0; i < 40000; ++i)
        {
            p = r.wrap (p + c.step);
            const float value = Quendral::readRegionSample (data.data(), p, r, c.step);
            ASSERT_TRUE (std::isfinite (value));
            worst = std::max (worst, std::abs (value - previous));
            previous = value;
        }

        // The limit grows with the step: at step 1 it is 1.5 x 0.168 + 0.02, about 0.27. The
        // factor leaves room for the equal-power seam, which can raise the level by up to 1.41.
        // The four-sample region has no seam and may jump by the sine's full range of 2.
        const float allowed = c.end - c.start < 8 ? 2.0f : 1.5f * slope * (float) std::abs (c.step) + 0.02f;
        EXPECT_LE (worst, allowed) << c.start << ".." << c.end << " reloop " << c.reloop << " step "
                                   << c.step;
    }
}

TEST (PlaybackRegion, StereoFrameMatchesTwoChannelReads)
{
    const auto left = sine (5000, 41.0);
    const auto right = sine (5000, 13.7);
    const auto r = Quendral::makePlaybackRegion (100, 4000, true, 44100.0, 0.7f);

    // Positions are deliberately left unwrapped and run from before the region to beyond its end,
    // so edge handling has to agree as well. Equality is exact: the frame reader may not round
    // differently from two single reads.
    for (double p = -300.0; p < 5000.0; p += 3.37)
        for (double direction : { 1.0, -1.0 })
        {
            const auto frame = Quendral::readRegionFrame (left.data(), right.data(), p, r, direction);
            EXPECT_EQ (frame.left, Quendral::readRegionSample (left.data(), p, r, direction));
            EXPECT_EQ (frame.right, Quendral::readRegionSample (right.data(), p, r, direction));

            // A null right pointer means a mono source, whose one channel feeds both outputs.
            const auto mono = Quendral::readRegionFrame (left.data(), nullptr, p, r, direction);
            EXPECT_EQ (mono.left, mono.right);
        }
}

TEST (PlaybackRegion, MarkerBoundsFollowTheLoopSwitch)
{
    Quendral::LayerParams params;

    // Markers are fractions of the sample and apply only while looping; otherwise the whole sample
    // is used. A quarter of 44101 frames gives 11025. Fractions outside 0..1 are clamped and a NaN
    // start counts as 0. Even zero frames give 0..1, so the bounds alone do not reveal an empty
    // sample.
    const struct
    {
        bool loop;
        float start, end;
        juce::int64 length;
        juce::int64 expectedStart, expectedEnd;
    } cases[] = {
        { true, 0.25f, 0.75f, 44101, 11025, 33075 },
        { false, 0.25f, 0.75f, 44101, 0, 44101 },
        { true, 0.5f, 0.5f, 1000, 499, 500 }, // end kept one past the start
        { true, 1.0f, 1.0f, 1000, 999, 1000 },
        { true, -0.5f, 2.0f, 1000, 0, 1000 },
        { true, std::numeric_limits<float>::quiet_NaN(), 1.0f, 1000, 0, 1000 },
        { true, 0.3f, 0.6f, 0, 0, 1 },
    };

    for (const auto& c : cases)
    {
        params.loop = c.loop;
        params.sampleStart = c.start;
        params.sampleEnd = c.end;
        const auto bounds = Quendral::markerBounds (c.length, params);
        EXPECT_EQ (bounds.start, c.expectedStart) << c.start;
        EXPECT_EQ (bounds.end, c.expectedEnd) << c.end;
    }
}
