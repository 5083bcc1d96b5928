/*
 * Feeds impulses, noise and sines through LayerDelay in place and reads echoes, tails and exact
 * sample values back from the same buffer. The parameter builders choose the settings,
 * SettledDelay prepares a delay and runs silence through it until its ramps are done, and render
 * then passes the test signal through in blocks. A delay keeps its lines and ramps between calls,
 * so several tests render again to see what an earlier call left behind. The tests for block size,
 * missing preparation and allocation build the delay without the settling step.
 */
#include "engine/LayerDelay.h"

#include "support/AllocationCounter.h"
#include "support/AudioMeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

using Quendral::LayerDelay;
using Quendral::LayerParams;
namespace qt = quendral::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;

// The defaults give a fully wet output with no feedback, so an impulse comes back as a single
// echo. Tests that need a tail, a dry part or crossing channels ask for it.
LayerParams freeDelay (float timeMs, float feedback = 0.0f, float mix = 1.0f, bool pingPong = false)
{
    LayerParams params;
    params.delayEnabled = true;
    params.delayTempoSync = false;
    params.delayTime = timeMs;
    params.delayFeedback = feedback;
    params.delayMix = mix;
    params.delayPingPong = pingPong;
    return params;
}

LayerParams syncedDelay (int division, int modifier)
{
    // The 400 ms free time stays set although sync is on. No tempo case expects 0.4 s, so a delay
    // that ignored the sync flag would show up as 19200 samples.
    auto params = freeDelay (400.0f);
    params.delayTempoSync = true;
    params.delayDivision = division;
    params.delayModifier = modifier;
    return params;
}

void render (LayerDelay& delay, juce::AudioBuffer<float>& buffer, const LayerParams& params,
             double bpm = 120.0)
{
    for (int start = 0; start < buffer.getNumSamples(); start += blockSize)
    {
        const int length = std::min (blockSize, buffer.getNumSamples() - start);
        juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), start,
                                       length);
        delay.process (view, params, bpm);
    }
}

// A prepared delay whose time, feedback and mix ramps have reached the given settings.
struct SettledDelay
{
    SettledDelay (const LayerParams& params, double bpm = 120.0, int numChannels = 2)
    {
        delay.prepare (rate);
        // 0.1 s is 4800 frames, four times the 25 ms fade checked in the switch-off test. Silence
        // lets the ramps move while the lines stay at zero, so the first echo a test sees is its
        // own.
        juce::AudioBuffer<float> silence (numChannels, (int) (0.1 * rate));
        silence.clear();
        render (delay, silence, params, bpm);
    }

    LayerDelay delay;
};

juce::AudioBuffer<float> impulse (int numChannels, int numFrames, int at, float height = 1.0f,
                                  int channel = -1)
{
    juce::AudioBuffer<float> buffer (numChannels, numFrames);
    buffer.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        if (channel < 0 || ch == channel)
            buffer.setSample (ch, at, height);
    return buffer;
}

int loudestFrame (const juce::AudioBuffer<float>& buffer, int channel, int from, int to)
{
    // The strict comparison keeps the earliest frame on a tie, and a silent or empty range returns
    // from. The frame at to is not looked at.
    int best = from;
    for (int i = from; i < to; ++i)
        if (std::abs (buffer.getSample (channel, i)) > std::abs (buffer.getSample (channel, best)))
            best = i;
    return best;
}

// Peak of one echo: the frames around where the k-th echo of an impulse at 0 should be.
float echoPeak (const juce::AudioBuffer<float>& buffer, int channel, int delaySamples, int k)
{
    // Five frames centred on the echo allow it to be up to two frames off. With 4800 samples and k
    // = 2 the window is 9598 to 9602; k must be at least 1, as k = 0 would start at frame -2.
    return qt::peakLevel (buffer, qt::Region::frames (k * delaySamples - 2, 5, channel));
}
} // namespace

TEST (LayerDelayTime, MeasuredFromAnImpulse)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct
    {
        const char* name;
        LayerParams params;
        double bpm;
        // Synced times scale a beat of 60 / bpm seconds: 1/2 at 90 BPM is 2 * 0.6667 = 1.333 s,
        // and 1/4 dotted at 120 is 0.5 * 1.5 = 0.75 s. A tempo outside the limits is replaced
        // first, so 1/8 at 10 BPM is worked out at 20, half of 3 s. The 9000 ms case asks for
        // 432000 samples and gets 384002.
        double expectedSeconds;
    } cases[] = {
        { "free 250 ms", freeDelay (250.0f), 120.0, 0.25 },
        { "free 1234 ms", freeDelay (1234.0f), 120.0, 1.234 },
        { "free 0 ms is one sample", freeDelay (0.0f), 120.0, 1.0 / rate },
        { "free beyond the line stops 2 samples short", freeDelay (9000.0f), 120.0,
          (8.0 * rate + 2.0) / rate },
        { "1/8 at 120", syncedDelay (3, 0), 120.0, 0.25 },
        { "1/4 dotted at 120", syncedDelay (2, 1), 120.0, 0.75 },
        { "1/8 triplet at 120", syncedDelay (3, 2), 120.0, 0.25 * 0.6666667 },
        { "1/2 at 90", syncedDelay (1, 0), 90.0, 4.0 / 3.0 },
        { "1/16 dotted at 140", syncedDelay (4, 1), 140.0, 60.0 / 140.0 * 0.25 * 1.5 },
        { "1/1 at 120", syncedDelay (0, 0), 120.0, 2.0 },
        { "1/64 at 120", syncedDelay (6, 0), 120.0, 0.03125 },
        { "division below the list is 1/1", syncedDelay (-3, 0), 120.0, 2.0 },
        { "division above the list is 1/64", syncedDelay (9, 0), 120.0, 0.03125 },
        { "unknown feel is straight", syncedDelay (3, 7), 120.0, 0.25 },
        { "10 BPM counts as 20", syncedDelay (3, 0), 10.0, 1.5 },
        { "1000 BPM counts as 400", syncedDelay (3, 0), 1000.0, 0.075 },
        { "non-finite tempo counts as 120", syncedDelay (3, 0), nan, 0.25 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        SettledDelay settled (c.params, c.bpm);
        const double expected = c.expectedSeconds * rate;
        EXPECT_NEAR (settled.delay.delayTimeSamples (c.params, c.bpm), expected, 0.01);

        const int at = 64;
        auto buffer = impulse (2, at + (int) expected + 256, at);
        render (settled.delay, buffer, c.params, c.bpm);

        // Mix 1: the impulse itself is gone, its echo arrives after the delay time.
        const int echo = loudestFrame (buffer, 0, 0, buffer.getNumSamples());
        // One frame of tolerance covers fractional times: 1/16 dotted at 140 BPM is 7714.29
        // samples, but the peak is found on a whole frame.
        EXPECT_NEAR (echo - at, expected, 1.0);
        EXPECT_GT (buffer.getSample (0, echo), 0.4f);
        EXPECT_EQ (loudestFrame (buffer, 1, 0, buffer.getNumSamples()), echo);
    }
}

TEST (LayerDelayPingPong, EchoesAlternateBetweenChannels)
{
    constexpr int delaySamples = 4800; // 100 ms
    for (const bool pingPong : { true, false })
    {
        SCOPED_TRACE (pingPong);
        SettledDelay settled (freeDelay (100.0f, 0.5f, 1.0f, pingPong));
        // The first echo is tanh (0.5), about 0.46, and roughly halves with each pass, so the
        // fourth is still near 0.06 and clear of the 0.01 bound below.
        auto buffer = impulse (2, 5 * delaySamples, 0, 0.5f, 0); // left only
        render (settled.delay, buffer, freeDelay (100.0f, 0.5f, 1.0f, pingPong));

        for (int k = 1; k <= 4; ++k)
        {
            SCOPED_TRACE (k);
            // The input enters its own line, so the first echo is always on the left.
            const bool onLeft = !pingPong || k % 2 == 1;
            EXPECT_GT (echoPeak (buffer, onLeft ? 0 : 1, delaySamples, k), 0.01f);
            EXPECT_LT (echoPeak (buffer, onLeft ? 1 : 0, delaySamples, k), 1.0e-6f);
        }
    }
}

TEST (LayerDelayFeedback, EchoesDecayByTheFeedback)
{
    constexpr int delaySamples = 2400; // 50 ms
    for (const float feedback : { 0.25f, 0.5f, 0.9f })
    {
        SCOPED_TRACE (feedback);
        const auto params = freeDelay (50.0f, feedback);
        SettledDelay settled (params);

        // Small enough that tanh is linear.
        auto buffer = impulse (2, 6 * delaySamples, 0, 0.001f);
        render (settled.delay, buffer, params);

        // Dividing neighbouring echoes cancels the impulse height and leaves the gain of one trip
        // round the line. k + 1 reaches 5, at frame 12000, which is why the buffer is six delays
        // long.
        for (int k = 1; k < 5; ++k)
            EXPECT_NEAR (echoPeak (buffer, 0, delaySamples, k + 1) / echoPeak (buffer, 0, delaySamples, k),
                         feedback, 0.001);
    }
}

TEST (LayerDelayFeedback, SaturationKeepsLoudFeedbackBounded)
{
    for (const float feedback : { 0.95f, 4.0f })
    {
        SCOPED_TRACE (feedback);
        for (const bool pingPong : { false, true })
        {
            const auto params = freeDelay (20.0f, feedback, 1.0f, pingPong);
            SettledDelay settled (params);

            // Full-scale noise for 3 s, then 2 s of tail.
            auto buffer = qt::makeSignal ({ qt::Signal::noise, 2, (int) (5.0 * rate), rate, 0.0, 1.0f, 11 });
            buffer.clear ((int) (3.0 * rate), (int) (2.0 * rate));
            render (settled.delay, buffer, params);

            EXPECT_EQ (qt::countNonFinite (buffer), 0);
            // Equality is allowed because tanh rounds to exactly 1.0f for large arguments.
            EXPECT_LE (qt::peakLevel (buffer), 1.0f); // every line sample is a tanh
        }
    }
}

TEST (LayerDelayMix, BlendsDryAndWet)
{
    for (const float mix : { 0.0f, 0.25f, 0.5f, 1.0f })
    {
        SCOPED_TRACE (mix);
        const auto params = freeDelay (10.0f, 0.0f, mix);
        SettledDelay settled (params);

        auto buffer = impulse (2, 1024, 0);
        render (settled.delay, buffer, params);

        for (int ch = 0; ch < 2; ++ch)
        {
            // Without feedback each part has a frame of its own: the dry impulse is at 0, its one
            // echo at 480 (10 ms). Mix 0.25 gives 0.75 and 0.25 * 0.7616 = 0.19.
            EXPECT_NEAR (buffer.getSample (ch, 0), 1.0f - mix, 1.0e-6f);
            EXPECT_NEAR (buffer.getSample (ch, 480), mix * std::tanh (1.0f), 1.0e-6f);
        }
    }
}

TEST (LayerDelayMix, MixZeroStillFillsTheLines)
{
    const auto quiet = freeDelay (100.0f, 0.9f, 0.0f);
    SettledDelay settled (quiet);

    // The buffer is exactly one delay long, so the first echo of the impulse is due on the first
    // frame of the next render.
    auto buffer = impulse (2, 4800, 0, 0.5f);
    const auto input = buffer;
    render (settled.delay, buffer, quiet);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        ASSERT_EQ (buffer.getSample (0, i), input.getSample (0, i));

    // Raising the mix later reveals the tail that was building up.
    juce::AudioBuffer<float> later (2, (int) rate);
    later.clear();
    render (settled.delay, later, freeDelay (100.0f, 0.9f, 1.0f));
    EXPECT_GT (qt::peakLevel (later, qt::Region::frames ((int) (0.5 * rate), (int) (0.5 * rate))), 0.05f);
}

// At mix 0 only what the lines take in is computed; the lines must fill exactly as at any
// other mix, in stereo, mono and ping-pong, which the fully wet output shows afterwards.
TEST (LayerDelayMix, LinesFillAlikeAtMixZeroAndAtOtherMixes)
{
    for (const int numChannels : { 1, 2 })
        for (const bool pingPong : { false, true })
        {
            qt::SignalSpec spec;
            spec.signal = qt::Signal::noise;
            spec.numChannels = numChannels;
            spec.numFrames = (int) rate;
            spec.amplitude = 0.7f;
            const auto noise = qt::makeSignal (spec);
            juce::AudioBuffer<float> wet[2];
            for (int k = 0; k < 2; ++k)
            {
                const auto first = freeDelay (37.5f, 0.8f, k == 0 ? 0.0f : 0.4f, pingPong);
                SettledDelay settled (first, 120.0, numChannels);
                auto input = noise;
                render (settled.delay, input, first);

                wet[k].setSize (numChannels, (int) rate);
                wet[k].clear();
                render (settled.delay, wet[k], freeDelay (37.5f, 0.8f, 1.0f, pingPong));
            }

            // The mix climbs from 0 in one run and from 0.4 in the other, so the outputs differ
            // until both ramps have reached 1. From here on they must match exactly.
            const int settledFrom = (int) (0.5 * rate); // after the mix ramp
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = settledFrom; i < (int) rate; ++i)
                    ASSERT_EQ (wet[0].getSample (ch, i), wet[1].getSample (ch, i))
                        << numChannels << " channels, ping-pong " << pingPong << ", frame " << i;
            // Two silent outputs would match as well, so some tail has to be left. Half a second
            // is about 13 passes of 1800 samples, which feedback 0.8 reduces to roughly 5 %.
            EXPECT_GT (qt::peakLevel (wet[0], qt::Region::frames (settledFrom, (int) rate - settledFrom)),
                       0.01f);
        }
}

// Blocks of one frame run every step one value at a time; longer blocks read and saturate
// whole spans, as wide as the processor allows. Loud feedback drives the saturation hard, a
// time change mid-way ramps, and a non-finite sample must leave the lines alike.
TEST (LayerDelayBlocks, OutputDoesNotDependOnBlockSize)
{
    for (const int numChannels : { 1, 2 })
        for (const float mix : { 0.0f, 0.6f })
        {
            qt::SignalSpec spec;
            spec.signal = qt::Signal::noise;
            spec.numChannels = numChannels;
            spec.numFrames = (int) rate;
            spec.amplitude = 2.5f;
            auto input = qt::makeSignal (spec);
            input.setSample (0, 30000, std::numeric_limits<float>::quiet_NaN());

            const auto first = freeDelay (21.3f, 0.95f, mix, true);
            const auto second = freeDelay (47.9f, 0.9f, mix, true);
            juce::AudioBuffer<float> outputs[2];
            for (int k = 0; k < 2; ++k)
            {
                // 509 is odd, so a block does not divide evenly into spans of 4 or 8 samples. The
                // 48000 frames make 94 such blocks and a last one of 154.
                const int size = k == 0 ? 1 : 509;
                LayerDelay delay;
                delay.prepare (rate);
                outputs[k] = input;
                for (int start = 0; start < input.getNumSamples(); start += size)
                {
                    const int length = std::min (size, input.getNumSamples() - start);
                    juce::AudioBuffer<float> view (outputs[k].getArrayOfWritePointers(), numChannels, start,
                                                   length);
                    // The change falls at frame 23923. A frame inside a 509-frame block would
                    // switch the two runs at different points, and their outputs would differ for
                    // that reason alone.
                    delay.process (view, start < 509 * 47 ? first : second, 120.0); // a start of both sizes
                }

                // The lines' contents, through the fully wet output.
                juce::AudioBuffer<float> tail (numChannels, 4096);
                tail.clear();
                delay.process (tail, freeDelay (47.9f, 0.0f, 1.0f), 120.0);
                outputs[k].setSize (numChannels, input.getNumSamples() + 4096, true);
                for (int ch = 0; ch < numChannels; ++ch)
                    outputs[k].copyFrom (ch, input.getNumSamples(), tail, ch, 0, 4096);
            }

            // Bit patterns are compared because a NaN passed on by the dry path would not equal
            // itself. It also means that 0.0f and -0.0f count as different.
            int differing = 0;
            for (int ch = 0; ch < numChannels; ++ch)
                for (int i = 0; i < outputs[0].getNumSamples(); ++i)
                    differing += std::memcmp (outputs[0].getReadPointer (ch, i),
                                              outputs[1].getReadPointer (ch, i), sizeof (float)) != 0;
            EXPECT_EQ (differing, 0) << numChannels << " channels, mix " << mix;
            // Skips the start of the tail, where the mix is still ramping up. The delay is about
            // 2299 frames, so the window opens on samples written during the last 300 frames of
            // noise.
            EXPECT_GT (qt::peakLevel (outputs[1], qt::Region::frames (input.getNumSamples() + 2000, 2000)),
                       0.1f);
        }
}

TEST (LayerDelayOff, FadesOutClearsTheLinesAndStartsClean)
{
    // 100 ms holds 44 whole cycles of the 440 Hz sine, so the echoes add up in phase and the wet
    // part is strong when the switch comes.
    const auto on = freeDelay (100.0f, 0.8f, 0.5f);
    auto off = on;
    off.delayEnabled = false;
    SettledDelay settled (on);

    // Build up a tail under a running sine.
    auto running = qt::makeSine (2, (int) rate, rate, 440.0, 0.25f);
    render (settled.delay, running, on);

    // Switch off mid-signal: the wet part leaves over 25 ms without a click.
    const int fade = (int) (0.025 * rate);
    // The running sine ends after 440 whole cycles, so this one continues it without a jump in
    // phase.
    const auto dry = qt::makeSine (2, 4 * fade, rate, 440.0, 0.25f);
    auto switched = dry;
    render (settled.delay, switched, off);

    // No click: no step larger than the running signal's own.
    const auto runningJump =
        qt::largestJump (running, qt::Region::frames ((int) (0.9 * rate), (int) (0.1 * rate)));
    EXPECT_LT (qt::largestJump (switched).size, 1.2f * runningJump.size);

    // The wet signal is there as the fade begins; once the ramp is down, the input passes untouched.
    float wetEarly = 0.0f, wetLate = 0.0f;
    for (int i = 0; i < switched.getNumSamples(); ++i)
    {
        const float wet = std::abs (switched.getSample (0, i) - dry.getSample (0, i));
        if (i < fade / 4)
            wetEarly = std::max (wetEarly, wet);
        else if (i >= fade)
            wetLate = std::max (wetLate, wet);
    }
    EXPECT_GT (wetEarly, 0.05f);
    EXPECT_EQ (wetLate, 0.0f);

    // Switched on again over silence: nothing of the old tail is left.
    juce::AudioBuffer<float> silence (2, (int) (1.0 * rate));
    silence.clear();
    render (settled.delay, silence, on);
    EXPECT_TRUE (qt::isSilent (silence, qt::Region::all(), 0.0f));

    // And the delay works again from there.
    auto again = impulse (2, 6000, 0);
    render (settled.delay, again, on);
    // The first echo has not been through the feedback, so 0.8 does not enter: 0.5 * 0.7616 =
    // 0.381.
    EXPECT_NEAR (again.getSample (0, 4800), 0.5f * std::tanh (1.0f), 1.0e-4f);
}

TEST (LayerDelayChannels, MonoBufferUsesChannelZeroForBoth)
{
    const auto params = freeDelay (50.0f, 0.5f, 1.0f, true);
    SettledDelay settled (params, 120.0, 1);
    auto buffer = impulse (1, 3 * 2400 + 16, 0, 0.1f);
    render (settled.delay, buffer, params);

    EXPECT_EQ (qt::countNonFinite (buffer), 0);
    EXPECT_NEAR (buffer.getSample (0, 2400), std::tanh (0.1f), 1.0e-6f);
    // In stereo, ping-pong would send the second echo to the right. With one channel it has to
    // come back in channel 0, at about 0.5 * 0.0997 = 0.05.
    EXPECT_GT (std::abs (buffer.getSample (0, 4800)), 0.01f);
}

TEST (LayerDelayFaults, UnpreparedPassesThroughAndNonFiniteInputDoesNotStick)
{
    LayerDelay unprepared;
    auto buffer = impulse (2, 1024, 10);
    render (unprepared, buffer, freeDelay (5.0f, 0.5f, 1.0f));
    // These fully wet settings would remove the impulse and put an echo at frame 250, so the
    // untouched 1.0 shows that the delay did nothing.
    EXPECT_EQ (buffer.getSample (0, 10), 1.0f);
    EXPECT_EQ (qt::peakLevel (buffer), 1.0f);

    const auto params = freeDelay (10.0f, 0.9f, 0.5f);
    SettledDelay settled (params);
    auto poisoned = impulse (2, blockSize, 0);
    // With feedback 0.9 a stored NaN would come round every 480 frames and not fade. The half
    // second of sine that follows gives it 50 chances to show.
    poisoned.setSample (0, 5, std::numeric_limits<float>::quiet_NaN());
    render (settled.delay, poisoned, params);

    auto after = qt::makeSine (2, (int) (0.5 * rate), rate, 300.0, 0.25f);
    render (settled.delay, after, params);
    EXPECT_EQ (qt::countNonFinite (after), 0);
}

TEST (LayerDelayRealTime, ProcessAllocatesNothing)
{
    LayerDelay delay;
    delay.prepare (rate);
    juce::AudioBuffer<float> buffer (2, blockSize);
    auto on = syncedDelay (2, 1);
    on.delayFeedback = 0.95f;
    on.delayPingPong = true;
    on.delayMix = 0.5f;
    auto off = on;
    off.delayEnabled = false;

    const qt::ScopedAllocationCounter counter;
    for (int i = 0; i < 200; ++i)
    {
        buffer.clear();
        buffer.setSample (0, 0, 1.0f);
        // The dotted quarter at 128 BPM is 33750 frames, so echoes are sounding before the switch
        // at frame 51200. The 25 ms fade is over in the third block after it, which leaves the
        // rest for the switched-off state.
        delay.process (buffer, i < 100 ? on : off, 128.0); // covers the fade and the clearing pass
    }

    EXPECT_EQ (counter.allocations(), 0);
    EXPECT_EQ (counter.frees(), 0);
}
