/*
 * Exercises a look-ahead limiter that works in place and links its first two channels: its delay,
 * linear attack, exponential release, treatment of non-finite samples, reduction readout and final
 * soft clipper. A typical test builds a buffer, prepares a limiter, sends the audio through one of
 * the block-splitting helpers and compares the result with the input or with a second limiter.
 * After prepare, input frame n leaves at frame n plus the look-ahead, hence the index offsets in
 * the checks. Gain and delayed audio carry over between calls, so tests that render repeatedly
 * with one limiter depend on the order of those calls until a reset.
 */
#include "engine/OutputLimiter.h"

#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using Quendral::OutputLimiter;
using namespace quendral::test;

namespace
{
// Both are linear amplitudes that must match the limiter's own levels, or the exact comparisons
// below fail. The clipper's curve lies between them, about 0.047 wide: up to the threshold it
// returns its input, from the ceiling on it returns the ceiling.
constexpr float ceiling = 0.9440609f;
constexpr float threshold = 0.8968578f;

// Runs the limiter over a copy of input in consecutive blocks of the given size.
juce::AudioBuffer<float> render (OutputLimiter& limiter, const juce::AudioBuffer<float>& input, int blockSize)
{
    // The inputs own their samples, so this is a deep copy. The limiter overwrites it while the
    // caller's input stays intact for later comparison.
    juce::AudioBuffer<float> output (input);
    // The block size must be positive, since zero would never advance start. The last block is cut
    // to what remains: 20000 frames in blocks of 333 end with one of 20.
    for (int start = 0; start < output.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, output.getNumSamples() - start);
        // This buffer only refers to a stretch of output, so processing the block writes straight
        // into the result without copying back.
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                        length);
        limiter.process (block);
    }
    return output;
}

// Blocks of random sizes between 1 and 700 samples.
juce::AudioBuffer<float> renderRandomBlocks (OutputLimiter& limiter, const juce::AudioBuffer<float>& input,
                                             juce::int64 seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> output (input);
    for (int start = 0; start < output.getNumSamples();)
    {
        // nextInt (700) gives 0 to 699, so adding one keeps every block at one frame or more and
        // the loop always advances. The fixed seed makes a failing block layout repeatable.
        const int length = std::min (1 + random.nextInt (700), output.getNumSamples() - start);
        juce::AudioBuffer<float> block (output.getArrayOfWritePointers(), output.getNumChannels(), start,
                                        length);
        limiter.process (block);
        start += length;
    }
    return output;
}

juce::AudioBuffer<float> constant (int numChannels, int numFrames, float value)
{
    // A new AudioBuffer does not clear its samples, so each channel has to be filled, even when
    // the wanted value is zero.
    juce::AudioBuffer<float> audio (numChannels, numFrames);
    for (int ch = 0; ch < numChannels; ++ch)
        juce::FloatVectorOperations::fill (audio.getWritePointer (ch), value, numFrames);
    return audio;
}

juce::AudioBuffer<float> noise (int numChannels, int numFrames, float amplitude, juce::int64 seed)
{
    SignalSpec spec;
    spec.signal = Signal::noise;
    spec.numChannels = numChannels;
    spec.numFrames = numFrames;
    spec.amplitude = amplitude;
    spec.seed = seed;
    return makeSignal (spec);
}

// Sine, noise bursts, isolated spikes and steps: every branch of the gain computer.
juce::AudioBuffer<float> hostileMix (int numFrames)
{
    auto audio = makeSine (2, numFrames, 48000.0, 187.0, 0.7f);
    const auto bursts = noise (2, numFrames, 6.0f, 7);
    juce::Random random (11);
    for (int i = 0; i < numFrames; ++i)
    {
        // Bursts last 1500 frames out of every 4500: frames 1500 to 2999, then 6000 to 7499, and
        // so on. They are added to the sine, not put in its place.
        const bool burst = (i / 1500) % 3 == 1;
        for (int ch = 0; ch < 2; ++ch)
            audio.addSample (ch, i, burst ? bursts.getSample (ch, i) : 0.0f);

        // On average one frame in 400 gets a spike between -10 and 10 in a randomly picked
        // channel. It replaces the sample, so sine and burst are lost there.
        if (random.nextInt (400) == 0)
            audio.setSample (random.nextInt (2), i, (random.nextFloat() * 2.0f - 1.0f) * 10.0f);
        // Holds the left channel at 3.0 for 2100 frames out of every 8400, first from 6300 to
        // 8399. Being written last, it overrides bursts and spikes on the left while the right
        // channel keeps them.
        if ((i / 2100) % 4 == 3)
            audio.setSample (0, i, 3.0f);
    }
    return audio;
}
} // namespace

//==============================================================================
TEST (OutputLimiter, LookaheadFollowsTheSampleRate)
{
    // The expected counts are 1.5 ms rounded to the nearest frame, and at least one. At 44100 Hz
    // that is 66.15, so 66; at 11025 Hz it is 16.54, so 17. Zero and negative rates give the
    // minimum of 1.
    const std::pair<double, int> cases[] = {
        { 44100.0, 66 }, { 48000.0, 72 }, { 96000.0, 144 }, { 192000.0, 288 }, { 22050.0, 33 },
        { 11025.0, 17 }, { 37800.0, 57 }, { 0.0, 1 },       { -48000.0, 1 },
    };

    for (const auto& [rate, expected] : cases)
    {
        OutputLimiter limiter;
        limiter.prepare (rate);
        EXPECT_EQ (limiter.getLookaheadSamples(), expected) << rate;

        // The output is the input delayed by exactly the reported look-ahead.
        auto impulse = constant (2, expected + 4, 0.0f);
        // At 0.5 the impulse stays under the threshold, so it must come out bit for bit and exact
        // comparison is valid. The buffer runs four frames past the delay, so the impulse still
        // falls inside it.
        impulse.setSample (0, 0, 0.5f);
        const auto out = render (limiter, impulse, 512);
        EXPECT_EQ (out.getSample (0, expected), 0.5f) << rate;
        EXPECT_EQ (peakLevel (out, Region::frames (0, expected)), 0.0f) << rate;
    }
}

TEST (OutputLimiter, DoesNothingBeforePrepare)
{
    // An unprepared limiter reports a look-ahead of 1, yet passes audio through with no delay at
    // all: the comparison below uses the same index on both sides.
    OutputLimiter limiter;
    EXPECT_EQ (limiter.getLookaheadSamples(), 1);
    EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);

    // An amplitude of 5 is far above the ceiling, so limiting or clipping would show up as a
    // changed sample.
    auto input = noise (2, 256, 5.0f, 3);
    input.setSample (1, 10, std::numeric_limits<float>::quiet_NaN());
    const auto out = render (limiter, input, 64);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 256; ++i)
        {
            // NaN compares unequal even to itself, so its one position is left out here and
            // checked with isnan after the loop.
            if (i != 10 || ch != 1)
            {
                ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i));
            }
        }
    EXPECT_TRUE (std::isnan (out.getSample (1, 10)));
    EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);

    limiter.reset(); // harmless without rings
    juce::AudioBuffer<float> empty (0, 0);
    limiter.process (empty);
}

TEST (OutputLimiter, SignalBelowThresholdPassesUnchangedButDelayed)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
    {
        OutputLimiter limiter;
        limiter.prepare (rate);
        const int lookahead = limiter.getLookaheadSamples();

        // Noise with a sine on top, scaled so that its loudest sample sits exactly on the threshold.
        auto input = noise (2, 20000, 1.0f, 5);
        const auto sine = makeSine (2, 20000, rate, 330.0, 1.0f);
        for (int ch = 0; ch < 2; ++ch)
            input.addFrom (ch, 0, sine, ch, 0, 20000);
        // The scaling is rounded for each sample, so the peak could land a step above the
        // threshold. The assertion that follows catches this as a setup problem before it can look
        // like a limiter error.
        input.applyGain (threshold / peakLevel (input));
        ASSERT_LE (peakLevel (input), threshold);

        const auto out = render (limiter, input, 333);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = lookahead; i < 20000; ++i)
                ASSERT_EQ (out.getSample (ch, i), input.getSample (ch, i - lookahead))
                    << rate << " frame " << i;

        // The first look-ahead frames come from the still empty delay and must be exact zeros.
        EXPECT_TRUE (isSilent (out, Region::frames (0, lookahead), 0.0f));
        EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);
    }
}

TEST (OutputLimiter, SpikeLeavesAtThresholdAfterALinearRampAndReleasesWith120Milliseconds)
{
    const double rate = 48000.0;
    OutputLimiter limiter;
    limiter.prepare (rate);
    const int lookahead = limiter.getLookaheadSamples();

    // A steady 0.5 shows the gain applied to each frame; one full-scale spike in the left channel.
    const int spikeAt = 1000, total = spikeAt + lookahead + 30000;
    auto input = constant (2, total, 0.5f);
    input.setSample (0, spikeAt, 1.0f);

    auto head = juce::AudioBuffer<float> (input);
    // Cuts the input right after the frame on which the spike leaves, 1000 + 72 = 1072, so the
    // head has 1073 frames. The readout then shows the full reduction, about 0.95 dB, before any
    // release has begun.
    head.setSize (2, spikeAt + lookahead + 1, true);
    const auto out = render (limiter, head, 64);
    EXPECT_NEAR (out.getSample (0, spikeAt + lookahead), threshold, 1.0e-6f);
    EXPECT_NEAR (limiter.getGainReductionDb(), -20.0f * std::log10 (threshold), 1.0e-3f);

    // Untouched until the spike enters the look-ahead window.
    for (int i = lookahead; i < spikeAt; ++i)
        ASSERT_EQ (out.getSample (1, i), 0.5f) << i;

    // The frames ahead of the spike fall linearly onto its gain, in both channels.
    for (int k = 0; k < lookahead; ++k)
    {
        // The ramp takes its first step on the very frame the spike enters, hence k + 1. With 72
        // frames of look-ahead the gain is 0.99857 at k = 0 and reaches the threshold at k = 71,
        // one frame before the spike leaves.
        const float expected = 1.0f - (float) (k + 1) * (1.0f - threshold) / (float) lookahead;
        EXPECT_NEAR (out.getSample (0, spikeAt + k) / 0.5f, expected, 1.0e-5f) << k;
        EXPECT_NEAR (out.getSample (1, spikeAt + k) / 0.5f, expected, 1.0e-5f) << k;
    }

    // Release: the remaining reduction decays by 1/e every 120 ms.
    juce::AudioBuffer<float> tail (2, total - head.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        tail.copyFrom (ch, 0, input, ch, head.getNumSamples(), tail.getNumSamples());
    // Uses the same limiter without a reset, so the delayed audio and the reduction carry on from
    // the head. Frame 0 of the result is the first frame of the release.
    const auto released = render (limiter, tail, 64);

    const float startReduction = 1.0f - threshold;
    // Stays at -1 if the reduction never falls far enough, which makes the check after the loop
    // fail.
    int oneTimeConstant = -1;
    for (int j = 0; j < released.getNumSamples(); ++j)
    {
        const float reduction = 1.0f - released.getSample (1, j) / 0.5f;
        if (reduction <= startReduction / std::exp (1.0f))
        {
            // Frame j has already decayed j + 1 times, so the count is one more than the index.
            // The expected value is 0.12 * 48000 = 5760 frames.
            oneTimeConstant = j + 1;
            break;
        }
    }
    EXPECT_NEAR (oneTimeConstant, 0.12 * rate, 2.0);

    for (const double constants : { 0.5, 2.0, 4.0 })
    {
        // Turns a number of decay steps into an index: half a time constant is 2880 steps, found
        // at index 2879, where exp (-0.5) = 0.607 of the reduction should remain.
        const int j = (int) std::lround (constants * 0.12 * rate) - 1;
        const float reduction = 1.0f - released.getSample (0, j) / 0.5f;
        EXPECT_NEAR (reduction / startReduction, std::exp (-constants), 0.002) << constants;
    }
}

// Two peaks inside one look-ahead window: when the deeper one leaves, the gain heads for the
// shallower one's gain, and on the very frame that one leaves, for unity. A window minimum
// held a frame too long or dropped a frame early shows in those steps.
TEST (OutputLimiter, AFadingPeakHandsTheGainOnOnTheFrameItLeaves)
{
    const double rate = 48000.0;
    for (const int blockSize : { 1, 64, 4096 })
    {
        OutputLimiter limiter;
        limiter.prepare (rate);
        // A peak counts from the frame it enters up to and including the frame it leaves, which is
        // one more than the look-ahead: 73 frames at 48 kHz.
        const int window = limiter.getLookaheadSamples() + 1;
        // The factor by which the distance to the target shrinks on each frame, about 0.999826.
        const float release = (float) std::exp (-1.0 / (0.12 * rate));

        // The peaks are in the left channel; the steady 0.1 on the right shows the linked gain
        // applied to each frame.
        const int deep = 1000, shallow = 1030, total = 4000;
        auto input = constant (2, total, 0.1f);
        input.setSample (0, deep, 4.0f);
        input.setSample (0, shallow, 2.0f);
        const auto out = render (limiter, input, blockSize);
        const auto gain = [&] (int frame) { return out.getSample (1, frame) / 0.1f; };

        // The frame after each peak leaves is the first to head elsewhere.
        const float shallowGain = threshold / 2.0f;
        // Covers frames 1073 to 1102. The gain starts near 0.224 and heads for 0.448, moving about
        // 3.9e-5 per frame; heading for unity it would move about 1.35e-4. The tolerance of 2e-6
        // therefore tells the two targets apart on a single frame.
        for (int frame = deep + window; frame < shallow + window; ++frame)
            ASSERT_NEAR (gain (frame) - shallowGain, (gain (frame - 1) - shallowGain) * release, 2.0e-6f)
                << frame << ", blocks of " << blockSize;
        for (int frame = shallow + window; frame < shallow + window + 200; ++frame)
            ASSERT_NEAR (gain (frame) - 1.0f, (gain (frame - 1) - 1.0f) * release, 2.0e-6f)
                << frame << ", blocks of " << blockSize;
        // Confirms that the limiter is still well below unity here. At rest on unity, the
        // recursion above would hold trivially and prove nothing.
        EXPECT_LT (gain (shallow + window), 0.9f);
    }
}

TEST (OutputLimiter, ChannelsAreLinked)
{
    OutputLimiter limiter;
    limiter.prepare (48000.0);
    const int lookahead = limiter.getLookaheadSamples();

    auto input = constant (2, 2000, 0.3f);
    input.setSample (1, 500, 2.0f);
    const auto out = render (limiter, input, 128);

    EXPECT_NEAR (out.getSample (1, 500 + lookahead), threshold, 1.0e-6f);
    // The right channel's peak of 2.0 needs a gain of 0.448, and the left must receive the same
    // gain: 0.3 becomes about 0.135.
    EXPECT_NEAR (out.getSample (0, 500 + lookahead), 0.3f * threshold / 2.0f, 1.0e-6f);
    // On frame 500 the peak has only just entered, but the first step of the ramp already lowers
    // the other channel.
    EXPECT_LT (out.getSample (0, 500), 0.3f);

    // A one-channel buffer is both sides at once.
    OutputLimiter mono;
    mono.prepare (48000.0);
    auto single = constant (1, 2000, 0.3f);
    single.setSample (0, 500, 2.0f);
    const auto monoOut = render (mono, single, 128);
    EXPECT_NEAR (monoOut.getSample (0, 500 + lookahead), threshold, 1.0e-6f);

    // Channels beyond the first two are left alone.
    OutputLimiter wide;
    wide.prepare (48000.0);
    auto four = constant (4, 300, 5.0f);
    const auto fourOut = render (wide, four, 300);
    EXPECT_EQ (peakLevel (fourOut, Region::ofChannel (2)), 5.0f);
    EXPECT_LE (peakLevel (fourOut, Region::ofChannel (1)), ceiling);
}

TEST (OutputLimiter, HostileInputNeverLeavesTheCeiling)
{
    struct HostileCase
    {
        const char* name;
        juce::AudioBuffer<float> audio;
    };

    auto steps = constant (2, 30000, 0.0f);
    for (int i = 0; i < 30000; ++i)
    {
        // Steps through -5, -2.5, 0, 2.5 and 5, holding each for 173 frames. The right channel
        // carries half the level with the opposite sign, so the limiter has to go by magnitude.
        const float level = ((i / 173) % 5) * 2.5f - 5.0f;
        steps.setSample (0, i, level);
        steps.setSample (1, i, -level * 0.5f);
    }

    auto tenTimesFullScale = makeSine (2, 30000, 48000.0, 2500.0, 10.0f);

    auto extremes = noise (2, 30000, 1.0f, 9);
    juce::Random random (13);
    const float big[] = { 1.0e30f, -std::numeric_limits<float>::max(),
                          std::numeric_limits<float>::denorm_min(), 1.0e-30f, 50.0f };
    // The stride is drawn anew on each pass, giving gaps of 1 to 90 frames, so huge and tiny
    // values often share one look-ahead window.
    for (int i = 0; i < 30000; i += 1 + random.nextInt (90))
        extremes.setSample (random.nextInt (2), i, big[random.nextInt (5)]);

    HostileCase cases[] = {
        { "loud noise", noise (2, 30000, 10.0f, 21) },
        { "steps", steps },
        { "ten times full scale", tenTimesFullScale },
        { "mixed", hostileMix (30000) },
        { "extremes", extremes },
    };

    juce::int64 seed = 100;
    for (auto& c : cases)
    {
        for (const double rate : { 44100.0, 96000.0 })
        {
            OutputLimiter limiter;
            limiter.prepare (rate);
            // The seed advances on every run, so each pairing of signal and rate gets its own
            // block layout.
            const auto out = renderRandomBlocks (limiter, c.audio, ++seed);
            EXPECT_EQ (countNonFinite (out), 0) << c.name;
            EXPECT_LE (peakLevel (out), ceiling) << c.name << " at " << rate;
            EXPECT_GE (limiter.getGainReductionDb(), 0.0f);
            // The readout stops at 100 dB, although an input of 1e30 needs a reduction of about
            // 600 dB.
            EXPECT_LE (limiter.getGainReductionDb(), 100.0f);
        }
    }
}

TEST (OutputLimiter, GainStageAloneHoldsPeaksThatArriveDuringAnAttack)
{
    // A deeper peak arriving just before an earlier one leaves restarts the attack; the earlier
    // peak must still leave at the threshold rather than be caught by the clipper.
    OutputLimiter limiter;
    limiter.prepare (48000.0);
    const int lookahead = limiter.getLookaheadSamples();

    // Restarting a ramp only goes wrong when the new target lies close below the old one.
    struct TwoPeaks
    {
        float first, second;
        int gap;
    };
    // Take 2.0 then 2.2 with a gap of 36. When the second peak enters, the gain is about 0.72 on
    // its way to 0.448. A fresh 72-frame ramp to 0.408 would only reach about 0.56 when the first
    // peak leaves, letting it out at 1.12. The steeper slope already under way has to be kept. In
    // the last case the new target is so much lower that its own ramp is the steeper one.
    const TwoPeaks cases[] = {
        { 2.0f, 2.2f, 5 }, { 2.0f, 2.2f, lookahead / 2 }, { 2.0f, 2.1f, lookahead - 1 }, { 1.2f, 1.3f, 40 },
        { 1.2f, 3.0f, 1 },
    };

    for (const auto& c : cases)
    {
        limiter.reset();
        auto input = constant (2, 3000, 0.0f);
        input.setSample (0, 1000, c.first);
        input.setSample (1, 1000 + c.gap, c.second);
        const auto out = render (limiter, input, 100);

        // Only an upper bound holds for the first peak, since the ramp towards the deeper second
        // one may already have taken the gain below what the first needs. The second sets the gain
        // itself and must land on the threshold.
        EXPECT_LE (out.getSample (0, 1000 + lookahead), threshold + 1.0e-6f)
            << c.first << " then " << c.second;
        EXPECT_NEAR (out.getSample (1, 1000 + c.gap + lookahead), threshold, 1.0e-6f) << c.second;
    }

    // Sustained loud noise: every sample stays on the straight part of the clipper.
    limiter.reset();
    const auto out = renderRandomBlocks (limiter, noise (2, 48000, 10.0f, 4), 77);
    // A tighter bound than the ceiling: had the gain stage let a peak through, the clipper would
    // still hold the ceiling and hide it.
    EXPECT_LE (peakLevel (out), threshold + 1.0e-5f);
}

TEST (OutputLimiter, NonFiniteInputLeavesAsSilenceWithoutTouchingTheGain)
{
    OutputLimiter limiter;
    limiter.prepare (44100.0);
    const int lookahead = limiter.getLookaheadSamples();

    auto input = constant (2, 4000, 0.5f);
    // Frames 100 and 101 are adjacent and fall in opposite channels, so two bad samples in a row
    // are covered as well as isolated ones.
    const int positions[] = { 100, 101, 700, 2500 };
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::signaling_NaN() };
    for (int k = 0; k < 4; ++k)
        input.setSample (k % 2, positions[k], bad[k]);

    const auto out = render (limiter, input, 256);
    EXPECT_EQ (countNonFinite (out), 0);
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_EQ (out.getSample (k % 2, positions[k] + lookahead), 0.0f) << k;
        // The other channel must keep its exact 0.5 on the same frame. An infinity counted as a
        // peak would pull the linked gain down and show here.
        EXPECT_EQ (out.getSample (1 - k % 2, positions[k] + lookahead), 0.5f) << k;
    }

    int changed = 0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = lookahead; i < 4000; ++i)
            changed += out.getSample (ch, i) != 0.5f ? 1 : 0;
    // Exactly the four replaced samples may differ. One gain step away from unity, on whichever
    // frame, would raise this count.
    EXPECT_EQ (changed, 4);
    EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);
}

TEST (OutputLimiter, GainReductionReadout)
{
    OutputLimiter limiter;
    limiter.prepare (48000.0);

    // These renders share one limiter, and only its state afterwards matters, so the returned
    // audio is dropped. Each lasts 1000 frames, far more than the 72 of look-ahead, so the attack
    // has finished before the readout.
    render (limiter, constant (2, 1000, 0.5f), 100);
    EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);

    // Twice the threshold holds the gain at one half.
    render (limiter, constant (2, 1000, 2.0f * threshold), 100);
    EXPECT_NEAR (limiter.getGainReductionDb(), 6.0206f, 1.0e-3f);

    render (limiter, constant (2, 1000, 1.0e30f), 100);
    EXPECT_EQ (limiter.getGainReductionDb(), 100.0f);

    render (limiter, constant (2, 1000, -std::numeric_limits<float>::max()), 100);
    EXPECT_EQ (limiter.getGainReductionDb(), 100.0f);

    limiter.reset();
    EXPECT_EQ (limiter.getGainReductionDb(), 0.0f);
    const auto afterReset = render (limiter, constant (2, 500, 0.5f), 100);
    // Zeros here show that reset also empties the delay; otherwise the loud tail of the previous
    // render would come out first.
    EXPECT_EQ (peakLevel (afterReset, Region::frames (0, limiter.getLookaheadSamples())), 0.0f);
    EXPECT_EQ (afterReset.getSample (0, 499), 0.5f);
}

TEST (OutputLimiter, OutputDoesNotDependOnBlockSize)
{
    const auto input = hostileMix (24000);

    OutputLimiter reference;
    reference.prepare (48000.0);
    // The whole signal in one block is the reference. The limiter works frame by frame from
    // carried state, so the split must not alter a single bit and the comparison is exact.
    const auto expected = render (reference, input, 24000);

    for (const int blockSize : { 1, 32, 517 })
    {
        OutputLimiter limiter;
        limiter.prepare (48000.0);
        const auto out = render (limiter, input, blockSize);

        // Counting the differences yields one message per block size instead of thousands of
        // failures.
        int differing = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                differing += out.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;
        EXPECT_EQ (differing, 0) << blockSize;
        EXPECT_EQ (limiter.getGainReductionDb(), reference.getGainReductionDb()) << blockSize;
    }
}

// Quiet passages long enough for the release to come to rest between loud bursts, in mono
// and stereo: blocks that start at rest and stay below the threshold take a shortcut,
// which must leave the same samples and the same state as the limiter's own loop.
TEST (OutputLimiter, QuietBlocksAtRestLeaveWhatTheGainLoopLeaves)
{
    for (const int numChannels : { 1, 2 })
    {
        constexpr int frames = 7 * 48000;
        auto input = noise (numChannels, frames, 0.8f, 3);
        const auto loud = noise (numChannels, frames, 4.0f, 5);
        // The loud parts are frames 14400 to 19199, frames 168000 to 172799 and the single frame
        // 150000. Between the first burst and that frame lie 130800 frames, nearly 23 release time
        // constants of 5760.
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < frames; ++i)
                if (i / 4800 == 3 || i / 4800 == 35 || i == 150000)
                    input.setSample (ch, i, loud.getSample (ch, i));
        // Puts a non-finite sample into a quiet stretch, where its replacement by silence must
        // also come out the same for every block size.
        input.setSample (0, 200000, std::numeric_limits<float>::quiet_NaN());

        OutputLimiter reference;
        reference.prepare (48000.0);
        const auto expected = render (reference, input, frames); // one loud block: the gain loop

        for (const int blockSize : { 1, 64, 517 })
        {
            OutputLimiter limiter;
            limiter.prepare (48000.0);
            const auto out = render (limiter, input, blockSize);

            int differing = 0;
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < frames; ++i)
                    differing += out.getSample (ch, i) != expected.getSample (ch, i) ? 1 : 0;
            EXPECT_EQ (differing, 0) << numChannels << " channels, blocks of " << blockSize;
            EXPECT_EQ (limiter.getGainReductionDb(), reference.getGainReductionDb());

            // The state left behind answers the next loud block alike.
            const auto burst = noise (numChannels, 2000, 5.0f, 9);
            auto referenceCopy = burst, copy = burst;
            // A third limiter replays the input because the burst changes its state. Rendering the
            // burst through the reference would spoil its readout for the next block size.
            OutputLimiter again;
            again.prepare (48000.0);
            render (again, input, frames);
            const auto afterReference = render (again, referenceCopy, 2000);
            // Both limiters take the burst as one block, so a difference can only come from the
            // state they were left in.
            const auto afterBlocks = render (limiter, copy, 2000);
            for (int i = 0; i < 2000; ++i)
                ASSERT_EQ (afterBlocks.getSample (0, i), afterReference.getSample (0, i)) << i;
        }
    }
}

TEST (OutputLimiter, ProcessDoesNotAllocate)
{
    OutputLimiter limiter;
    limiter.prepare (96000.0);
    auto input = hostileMix (4096);

    // Counting starts only after prepare and the test signal, which may allocate. It covers
    // building each block view, process and reset.
    const ScopedAllocationCounter counter;
    for (int start = 0; start < 4096; start += 512)
    {
        juce::AudioBuffer<float> block (input.getArrayOfWritePointers(), 2, start, 512);
        limiter.process (block);
    }
    limiter.reset();
    EXPECT_EQ (counter.allocations(), 0);
}

TEST (OutputLimiter, SoftClipIsTheIdentityBelowThresholdAndFlattensOntoTheCeiling)
{
    EXPECT_EQ (OutputLimiter::softClip (0.0f), 0.0f);
    EXPECT_EQ (OutputLimiter::softClip (0.5f), 0.5f);
    EXPECT_EQ (OutputLimiter::softClip (threshold), threshold);
    EXPECT_EQ (OutputLimiter::softClip (-threshold), -threshold);
    // The curve joins the flat part without a jump: an input equal to the ceiling gives exactly
    // the ceiling.
    EXPECT_EQ (OutputLimiter::softClip (ceiling), ceiling);
    EXPECT_EQ (OutputLimiter::softClip (1.0e30f), ceiling);
    EXPECT_EQ (OutputLimiter::softClip (-7.0f), -ceiling);

    // Between the two: rising, odd, slope 1 where it leaves the line and 0 where it meets the ceiling.
    float previous = threshold;
    for (int k = 1; k <= 100; ++k)
    {
        const float x = threshold + (ceiling - threshold) * (float) k / 100.0f;
        const float y = OutputLimiter::softClip (x);
        // Equality is allowed because the curve flattens towards the ceiling, where neighbouring
        // inputs may round to the same output.
        EXPECT_GE (y, previous);
        EXPECT_LE (y, ceiling);
        EXPECT_EQ (OutputLimiter::softClip (-x), -y);
        previous = y;
    }

    // Small against the 0.047 width of the curve, yet large enough for float differences: rounding
    // near 0.9 is about 6e-8, which shifts the quotient by less than 0.001.
    const float h = 1.0e-4f;
    EXPECT_NEAR ((OutputLimiter::softClip (threshold + h) - threshold) / h, 1.0f, 0.01f);
    // The curve runs from the threshold to the ceiling in both input and output, so its mean slope
    // is 1. Since it ends flat, it lies above the straight line just before the ceiling: the
    // output there exceeds the input but not the ceiling.
    EXPECT_NEAR ((ceiling - OutputLimiter::softClip (ceiling - h)) / h, 0.0f, 0.02f);
}
